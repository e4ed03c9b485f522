// Arbitrary bytes as a terrain tile's render data. An accepted one is written
// again, read back and written once more to the same bytes, and its quadtree,
// blend layers and strips are walked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/Log.h"
#include "core/Thread.h"
#include "world/level/TileRenderData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (InitMainThread(), Log::Get().SetThreshold(kLogCh_Rsrc, -1), true);
  if (!ready) abort();
  RndTileData* tile = RndTileData::Read(data, size, "fuzz.rtd");
  if (!tile) return 0;
  uint32_t sum = 0;
  for (uint32_t depth = 0; depth < tile->m_levels; ++depth)
    for (uint32_t code = 0; code < (1u << (2 * depth)); ++code) {
      const RndTileNode* node = tile->Node(depth, code);
      if (!node || node->MaterialCount() > 4) abort();
      for (uint32_t i = 0; i < node->MaterialCount(); ++i)
        sum += uint32_t(tile->m_blendLayers[node->Material(i)].m_diffuseExtent != 0.0f);
    }
  const uint32_t m = tile->m_stripLength;
  sum += tile->m_strips[0][m - 1] + tile->m_strips[1][2 * m - 1] + tile->m_strips[2][2 * m - 1] +
         tile->m_strips[3][m - 1] + tile->m_strips[4][0] + tile->m_strips[5][1] +
         tile->m_strips[6][3] + tile->m_strips[7][1];
  Array<uint8_t> once(kMem_Temp1), twice(kMem_Temp1);
  if (!RndTileData::Write(*tile, once)) abort();
  RndTileData* back = RndTileData::Read(once.Data(), once.Count(), "again.rtd");
  if (!back || !RndTileData::Write(*back, twice) || once.Count() != twice.Count() ||
      memcmp(once.Data(), twice.Data(), once.Count()) != 0)
    abort();
  delete back;
  delete tile;
  return int(sum & 0);
}
