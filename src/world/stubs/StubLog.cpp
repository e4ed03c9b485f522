#include "world/stubs/StubLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Stand-ins are called from the render thread too (the terrain levels' moves).
std::mutex g_lock;

Array<String>& LineArray() {
  static Array<String> lines(kMem_Debug);
  return lines;
}

// Services already announced (their texts are literals).
Array<const char*>& Announced() {
  static Array<const char*> services(kMem_Debug);
  return services;
}

}  // namespace

void StubLog::Record(const char* service, const char* format, ...) {
  std::lock_guard<std::mutex> guard(g_lock);
  bool known = false;
  for (const char* s : Announced()) known = known || strcmp(s, service) == 0;
  if (!known) {
    Announced().Add(service);
    LOG_WARN(kLogCh_Default, "%s is a stand-in: calls are recorded, nothing more", service);
  }
  // A stand-in called every step would grow without end in a long run.
  constexpr uint32_t kMaxLines = 100000;
  if (LineArray().Count() >= kMaxLines) return;
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  LineArray().Add(String(text));
}

const Array<String>& StubLog::Lines() { return LineArray(); }

void StubLog::Clear() {
  std::lock_guard<std::mutex> guard(g_lock);
  LineArray().Free();
}

void StubLog::Shutdown() {
  std::lock_guard<std::mutex> guard(g_lock);
  LineArray().Free();
  Announced().Free();
}
