#pragma once
// The rules a 64-unit terrain chunk of the dynamic level draws by: its detail from
// the camera's distance, and which edges stitch to a coarser neighbour.
#include <cstdint>

class QuadChunk {
 public:
  // Detail 0..5 of the chunk centred at (x, z) seen from (cx, cz), all relative to
  // the terrain origin: floor(log2(d + 1)) − 6 for the whole distance d. The squares
  // are summed in 64 bits, so distances past 46,340 units do not wrap.
  static uint32_t SelectLod(int32_t cx, int32_t cz, int32_t x, int32_t z);
  // The stitch mask for a chunk of detail `detail` from its neighbours' details at
  // z − 64, z + 64, x + 64 and x − 64; a neighbour without geometry (−1) counts as
  // one detail coarser.
  static uint32_t ComputeStitchMask(int32_t detail, int32_t lowZ, int32_t highZ, int32_t highX,
                                    int32_t lowX);
};
