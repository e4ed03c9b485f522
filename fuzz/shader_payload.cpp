// Any bytes as a shader payload of either stage: the reader must stay inside the
// buffer and hand back text that ends where it says.
#include <cstdint>
#include <cstring>

#include "platform/gpu/ShaderPayload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (uint32_t stage : {pgpu::kStage_Vertex, pgpu::kStage_Pixel}) {
    pgpu::ShaderSource source{};
    const char* reason = nullptr;
    if (pgpu::ReadShaderPayload(data, size, stage, &source, &reason)) {
      if (strlen(source.text) != source.length) __builtin_trap();
      if (source.text + source.length >= reinterpret_cast<const char*>(data) + size)
        __builtin_trap();
    } else if (!reason) {
      __builtin_trap();
    }
  }
  return 0;
}
