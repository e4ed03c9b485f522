#include "world/stubs/StubLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/Thread.h"

namespace {

// Stand-ins record from the render thread too (the terrain's levels).
platform::thread::Mutex& RecordLock() {
  static platform::thread::Mutex lock;
  return lock;
}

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
  platform::thread::LockGuard guard(RecordLock());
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
  platform::thread::LockGuard guard(RecordLock());
  LineArray().Free();
}

void StubLog::Shutdown() {
  Clear();
  platform::thread::LockGuard guard(RecordLock());
  Announced().Free();
}
