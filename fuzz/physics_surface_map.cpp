// Arbitrary bytes as a surface map's body, then lookups over and beyond the
// grid. Nothing may crash; a refused body leaves an empty map, and every answer
// is a material type or none.
#include <cstddef>
#include <cstdint>

#include "core/Log.h"
#include "physics/PhysicalSurfaceMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (Log::Get().SetThreshold(kLogCh_Rsrc, -1), true);
  (void)quiet;
  physics::PhysicalSurfaceMap map;
  const bool ok = map.Read(data, size, "FuzzTile");
  const auto& tree = map.m_coverage;
  if (!ok && (!tree.m_nodes.IsEmpty() || tree.m_width || tree.m_height)) __builtin_trap();
  const uint32_t w = tree.m_width ? tree.m_width : 1, h = tree.m_height ? tree.m_height : 1;
  const uint32_t xs[] = {0, w / 2, w - 1, w, 0xffffffffu};
  const uint32_t ys[] = {0, h / 3, h - 1, h, 0x80000000u};
  for (uint32_t x : xs)
    for (uint32_t y : ys) {
      const int type = map.GetSurfaceType(x, y);
      if (type < 0 || type >= kPMT_Num) __builtin_trap();
    }
  return 0;
}
