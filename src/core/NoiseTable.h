#pragma once
// The permutation and gradient table of the particle noise: 1,024 32-bit words
// that the caller owns. Filling is deterministic for a given generator state.
#include <cmath>
#include <cstdint>
#include <utility>

struct NoiseTable {
  uint32_t permutation[256];
  float gradient1[256];     // in [-1, 1)
  float gradient2[256][2];  // unit length unless too short to normalise
};
static_assert(sizeof(NoiseTable) == 1024 * 4, "the table is 1,024 words");

// Unit interval scale of a 32-bit draw, then onto [-1, 1).
inline float NoiseSignedUnit(uint32_t draw) {
  return float(double(draw) * (1.0 / 4294967296.0) * 2.0 - 1.0);
}

// Fills the table from a generator with NextUInt32(): three draws a slot for the
// gradients, then one a slot to shuffle the permutation.
template <class Generator>
void InitNoiseTable(NoiseTable& table, Generator& random) {
  for (uint32_t i = 0; i < 256; ++i) {
    table.permutation[i] = i;
    const uint32_t r1 = random.NextUInt32();
    const uint32_t r2 = random.NextUInt32();
    const uint32_t r3 = random.NextUInt32();
    table.gradient1[i] = NoiseSignedUnit(r1);
    float x = NoiseSignedUnit(r2);
    float y = NoiseSignedUnit(r3);
    const float length = std::sqrt(x * x + y * y);
    if (length >= 0.00001f) {
      x /= length;
      y /= length;
    }
    table.gradient2[i][0] = x;
    table.gradient2[i][1] = y;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t j = random.NextUInt32() & 0xFF;
    std::swap(table.permutation[j], table.permutation[i]);
  }
}
