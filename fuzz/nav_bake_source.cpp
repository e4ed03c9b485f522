// Arbitrary text as a navigation bake source. A source that parses and stays
// small (one tile, no files named, a few boxes) is baked in memory: every tile
// line it prints names a tile of the source.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "NavBake.h"
#include "core/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready =
      (Log::Get().SetThreshold(kLogCh_Rsrc, -1), Log::Get().SetThreshold(kLogCh_SAI, -1),
       Log::Get().SetThreshold(kLogCh_Phys, -1), true);
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);
  NavBakeSource source;
  std::string error;
  if (!ParseNavBakeSource("fuzz.navsrc", text, &source, &error)) {
    if (error.rfind("fuzz.navsrc:", 0) != 0) __builtin_trap();
    return 0;
  }
  if (source.Columns() * source.Rows() != 1 || source.tileWidth * source.tileHeight > 64 * 64 ||
      !source.heightfield.empty() || !source.meshes.empty() || source.boxes.size() > 8)
    return 0;
  NavWorld world;
  std::vector<std::string> lines;
  if (world.Bake(source, "/nonexistent", &lines, &error) && lines.size() != 1) __builtin_trap();
  return 0;
}
