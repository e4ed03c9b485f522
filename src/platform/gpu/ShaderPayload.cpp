/*
 * Packs GLSL text into a tagged byte string and checks such a string before handing its text back;
 * the reader accepts what the packer writes when asked for the same stage. It also formats error
 * messages and passes them to the calling thread's innermost capture, or to a process-wide sink
 * when that thread has none.
 */
#include "platform/gpu/ShaderPayload.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace pgpu {

namespace {

uint32_t ReadLE32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StderrSink(const char* text) { fprintf(stderr, "%s\n", text); }

std::atomic<ErrorSink> g_sink{&StderrSink};

}  // namespace

bool ReadShaderPayload(const void* payload, size_t size, uint32_t stage, ShaderSource* out,
                       const char** reason) {
  const auto* p = static_cast<const unsigned char*>(payload);
  constexpr size_t kHeader = 16;
  if (!p || size < kHeader || memcmp(p, "GLSL", 4) != 0) {
    *reason = "no \"GLSL\" tag";
    return false;
  }
  const uint32_t payloadStage = ReadLE32(p + 4);
  if (payloadStage != stage) {
    *reason = payloadStage > kStage_Pixel ? "unknown stage" : "wrong stage";
    return false;
  }
  // The test below is strict because the NUL needs a byte too: a 24-byte payload has 8 after the
  // header, so length can be at most 7. The subtraction cannot wrap, as size is at least 16 here.
  const uint32_t length = ReadLE32(p + 12);
  // The text and its NUL must lie inside the payload.
  if (length >= size - kHeader) {
    *reason = "length runs past the payload";
    return false;
  }
  const char* text = reinterpret_cast<const char*>(p + kHeader);
  if (text[length] != 0) {
    *reason = "text not NUL-terminated";
    return false;
  }
  if (memchr(text, 0, length)) {
    *reason = "NUL inside the text";
    return false;
  }
  out->stage = payloadStage;
  out->version = ReadLE32(p + 8);
  // Not a copy, so the payload must outlive any use of the text.
  out->text = text;
  out->length = length;
  return true;
}

std::string MakeShaderPayload(uint32_t stage, uint32_t version, const char* text) {
  std::string out("GLSL");
  const uint32_t length = uint32_t(strlen(text));
  for (uint32_t v : {stage, version, length})
    for (int b = 0; b < 4; ++b) out.push_back(char(v >> (8 * b)));
  out.append(text, length);
  out.push_back('\0');
  while (out.size() % 4) out.push_back('\0');
  return out;
}

void SetErrorSink(ErrorSink sink) { g_sink.store(sink ? sink : &StderrSink); }

namespace {
thread_local ErrorCapture* t_capture = nullptr;
}

// Captures form a stack through m_outer, so they must end on their own thread, in reverse order of
// creation.
ErrorCapture::ErrorCapture() : m_outer(t_capture) { t_capture = this; }
ErrorCapture::~ErrorCapture() { t_capture = m_outer; }

void ReportError(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  // A longer message is cut to 1023 characters and the NUL.
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (t_capture) {
    if (!t_capture->m_text.empty()) t_capture->m_text += '\n';
    t_capture->m_text += line;
    return;
  }
  g_sink.load()(line);
}

}  // namespace pgpu
