// Any text as an effect compiler source: refused with a message, or read into a
// description whose written file the loader takes. Stage files "a.vert" and "a.frag"
// exist; every other name is missing.
#include <cstdint>
#include <string>

#include "gfx/EffectSource.h"

namespace {

bool Read(const std::string& path, std::string* text, void*) {
  if (path == "a.vert") *text = "void main() { gl_Position = g_vDebugColor * g_fWorldTime; }\n";
  else if (path == "a.frag")
    *text = "uniform sampler2D g_samAlbedo;\nvoid main() { oC0 = g_vDebugColor; }\n";
  else return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EffectSourceResult result;
  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!ReadEffectSource("fuzz.fxs", text, &Read, nullptr, &result, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  const std::string bytes = WriteEffectFile(result.description);
  if (!CheckEffectFile("fuzz.fxo", bytes.data(), bytes.size()).empty()) __builtin_trap();
  return 0;
}
