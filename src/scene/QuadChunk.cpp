/*
 * Picks a terrain chunk's detail from a whole-number distance and packs its coarser neighbours
 * into four edge bits, all in integer arithmetic.
 */
#include "scene/QuadChunk.h"

namespace {
// Floor of the square root, found one binary digit at a time from the top: 10 gives 3.
uint64_t ChunkDistanceRoot(uint64_t v) {
  uint64_t r = 0;
  for (uint64_t bit = uint64_t(1) << 62; bit; bit >>= 2) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return r;
}
}  // namespace

uint32_t QuadChunk::SelectLod(int32_t cx, int32_t cz, int32_t x, int32_t z) {
  const int64_t dx = int64_t(x) - cx, dz = int64_t(z) - cz;
  const uint64_t ax = uint64_t(dx < 0 ? -dx : dx), az = uint64_t(dz < 0 ? -dz : dz);
  // Far past the coarsest distance, and the squares would not fit.
  if (ax >= (uint64_t(1) << 31) || az >= (uint64_t(1) << 31)) return 5;
  const uint64_t d = ChunkDistanceRoot(ax * ax + az * az);
  uint32_t log = 0;
  // Counts floor(log2(d + 1)): d = 126 gives 6, so detail 0; d = 127 gives 7, so detail 1.
  for (uint64_t v = d + 1; v > 1; v >>= 1) ++log;
  return log <= 6 ? 0 : log - 6 > 5 ? 5 : log - 6;
}

uint32_t QuadChunk::ComputeStitchMask(int32_t detail, int32_t lowZ, int32_t highZ, int32_t highX,
                                      int32_t lowX) {
  auto coarser = [detail](int32_t neighbour) {
    return (neighbour < 0 ? detail + 1 : neighbour) > detail;
  };
  return (coarser(lowZ) ? 1u : 0u) | (coarser(highZ) ? 2u : 0u) | (coarser(highX) ? 4u : 0u) |
         (coarser(lowX) ? 8u : 0u);
}
