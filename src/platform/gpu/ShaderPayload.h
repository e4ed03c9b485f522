#pragma once
// Shader payloads of the OpenGL device: "GLSL", then little-endian u32 stage, GLSL
// version and text length, the text, a NUL, and zero padding to a multiple of 4.
#include <cstddef>
#include <cstdint>
#include <string>

namespace pgpu {

enum ShaderStage : uint32_t { kStage_Vertex = 0, kStage_Pixel = 1 };

struct ShaderSource {
  uint32_t stage;
  uint32_t version;
  const char* text;  // inside the payload, NUL-terminated
  uint32_t length;
};

// False with a reason when the payload is not one of the given stage.
bool ReadShaderPayload(const void* payload, size_t size, uint32_t stage, ShaderSource* out,
                       const char** reason);
std::string MakeShaderPayload(uint32_t stage, uint32_t version, const char* text);

// Where the device layer reports errors (the engine sends them to its log). The
// default writes to the error stream. Any thread.
using ErrorSink = void (*)(const char* text);
void SetErrorSink(ErrorSink sink);
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While one lives, errors reported on its thread are kept in it instead of reaching
// the sink, so a caller can put them into a message of its own.
class ErrorCapture {
 public:
  ErrorCapture();
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;
  const std::string& Text() const { return m_text; }
  void Clear() { m_text.clear(); }

 private:
  friend void ReportError(const char* format, ...);
  ErrorCapture* m_outer;
  std::string m_text;
};

}  // namespace pgpu
