#pragma once
// A plain chunk builder to hold the specialised one against: every vertex looks up
// its nine samples one by one through the side tests, with the same sums. The
// normalisation is the caller's (the engine's for exact agreement, glm's as a peer).
#include <cstddef>
#include <cstdint>

#include "core/math/Vec.h"
#include "scene/QuadChunkBuilder.h"

// The sample at (x, z) by plain side tests, inline.
inline uint16_t PlainChunkSample(uint32_t w, const uint16_t* samples, const uint16_t* const* strips,
                                 int32_t x, int32_t z) {
  const int32_t W = int32_t(w);
  if (z < 0) return x < 0 ? strips[4][0] : x >= W ? strips[5][x - W] : strips[0][x];
  if (z >= W)
    return x < 0    ? strips[7][z - W]
           : x >= W ? strips[6][(z - W) * 2 + x - W]
                    : strips[1][(z - W) * W + x];
  if (x < 0) return strips[3][z];
  if (x >= W) return strips[2][z * 2 + x - W];
  return samples[size_t(z) * w + size_t(x)];
}

template <class Normalize>
void BuildQuadChunkPlainly(uint32_t w, uint32_t detail, uint32_t x0, uint32_t z0,
                           const uint16_t* samples, const uint16_t* const* strips,
                           float heightRange, QuadTerrainVertex* out, uint16_t& lowest,
                           uint16_t& highest, Normalize normalize) {
  const uint32_t n = 64u >> detail, s = 1u << detail;
  const float k = heightRange / 524280.0f;
  auto at = [&](int32_t x, int32_t z) -> int32_t {
    return PlainChunkSample(w, samples, strips, x, z);
  };
  for (uint32_t j = 0; j <= n; ++j)
    for (uint32_t i = 0; i <= n; ++i) {
      const int32_t x = int32_t(x0 + i * s), z = int32_t(z0 + j * s);
      const int32_t gx = 2 * (at(x + 1, z) - at(x - 1, z)) + (at(x + 1, z - 1) - at(x - 1, z - 1)) +
                         (at(x + 1, z + 1) - at(x - 1, z + 1));
      const int32_t gz = 2 * (at(x, z + 1) - at(x, z - 1)) + (at(x - 1, z + 1) - at(x - 1, z - 1)) +
                         (at(x + 1, z + 1) - at(x + 1, z - 1));
      vec3 normal{-k * float(gx), 1.0f, -k * float(gz)};
      normalize(normal);
      const uint16_t sample = uint16_t(at(x, z));
      QuadTerrainVertex& v = out[j * (n + 1) + i];
      v.column = uint8_t(i);
      v.row = uint8_t(j);
      v.high = uint8_t(sample >> 8);
      v.low = uint8_t(sample & 0xFF);
      v.normal[0] = normal.x;
      v.normal[1] = normal.y;
      v.normal[2] = normal.z;
      if (sample < lowest) lowest = sample;
      if (sample > highest) highest = sample;
    }
}
