// Fuzzed tile samples, edge strips, chunk offsets, detail and height range through
// the specialised chunk builder, held against the plain per-vertex builder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scene/QuadChunkBuilder.h"
#include "support/QuadChunkReference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Byte 0: the width in chunks (1..4); 1: detail; 2, 3: the chunk's place.
  const uint32_t chunks = 1 + data[0] % 4, width = 64 * chunks;
  const uint32_t detail = data[1] % 6;
  const uint32_t x0 = 64 * (data[2] % chunks), z0 = 64 * (data[3] % chunks);
  const float heights[4] = {0.0f, 1.0f, 300.0f, 65535.0f};
  const float range = heights[(data[1] / 6) % 4];
  data += 4;
  size -= 4;
  // The rest repeats over the samples and then the strips.
  std::vector<uint16_t> samples(size_t(width) * width), edges(6 * size_t(width) + 9);
  size_t at = 0;
  auto next = [&]() -> uint16_t {
    if (size < 2) return uint16_t(at++ * 2654435761u >> 16);
    const uint16_t v = uint16_t(data[at % (size - 1)] | data[(at + 1) % size] << 8);
    ++at;
    return v;
  };
  for (uint16_t& s : samples) s = next();
  for (uint16_t& s : edges) s = next();
  const uint16_t* strips[kStripCount];
  for (int i = 0; i < kStripCount; ++i) strips[i] = edges.data() + QuadEdgeStripOffset(i, width);
  const uint32_t n = QuadChunkBuilder::QuadsAt(detail);
  std::vector<QuadTerrainVertex> got((n + 1) * (n + 1)), want(got.size());
  uint16_t lo = 65535, hi = 0, refLo = 65535, refHi = 0;
  QuadChunkBuilder::Build(width, detail, x0, z0, samples.data(), strips, range, n, got.data(), lo,
                          hi);
  BuildQuadChunkPlainly(width, detail, x0, z0, samples.data(), strips, range, want.data(), refLo,
                        refHi, [](vec3& v) { vec3::FastNormalize(v); });
  if (memcmp(got.data(), want.data(), got.size() * sizeof got[0]) != 0 || lo != refLo ||
      hi != refHi)
    abort();
  return 0;
}
