// The framework configuration reader on arbitrary text: it must never read or
// write outside its fixed path buffers, and every root it resolves fits them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/FrameworkConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrameworkConfig config;
  strcpy(config.file, "/data/tree/KQCONFIG");
  strcpy(config.folder, "/data/tree");
  ParseFrameworkConfig(std::string_view(reinterpret_cast<const char*>(data), size), config);
  FrameworkRoots roots;
  ResolveFrameworkRoots(config, roots);
  if (strnlen(roots.read, kFrameworkPathMax) == kFrameworkPathMax ||
      strnlen(roots.write, kFrameworkPathMax) == kFrameworkPathMax || !roots.read[0])
    abort();
  return 0;
}
