// Chunk vertices from a tile's samples and its edge strips: grid spacing by detail,
// flat and zero-range normals, the far edge read from the strips, the form chosen
// by the sides crossed, and every form against the plain builder on random tiles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "support/QuadChunkReference.h"
#include "core/math/Vec.h"
#include "scene/QuadChunkBuilder.h"

namespace {

// A W × W tile with its 6W + 9 edge samples and the strips into them.
struct ChunkTile {
  uint32_t width;
  std::vector<uint16_t> samples, edges;
  const uint16_t* strips[kStripCount];

  ChunkTile(uint32_t w, uint32_t seed, uint16_t flat = 0) : width(w) {
    samples.assign(size_t(w) * w, flat);
    edges.assign(6 * size_t(w) + 9, flat);
    if (!flat) {
      std::mt19937 random(seed);
      for (uint16_t& s : samples) s = uint16_t(random());
      for (uint16_t& s : edges) s = uint16_t(random());
    }
    for (int i = 0; i < kStripCount; ++i) strips[i] = edges.data() + QuadEdgeStripOffset(i, w);
  }
  std::vector<QuadTerrainVertex> Build(uint32_t detail, uint32_t x0, uint32_t z0, float h,
                                       uint16_t& lo, uint16_t& hi) const {
    const uint32_t n = QuadChunkBuilder::QuadsAt(detail);
    std::vector<QuadTerrainVertex> out((n + 1) * (n + 1));
    lo = 65535;
    hi = 0;
    QuadChunkBuilder::Build(width, detail, x0, z0, samples.data(), strips, h, n, out.data(), lo,
                            hi);
    return out;
  }
};

uint16_t ChunkVertexSample(const QuadTerrainVertex& v) { return uint16_t(v.high << 8 | v.low); }

TEST(QuadChunkBuilderTest, TheDetailSetsTheGridAndItsSpacing) {
  const ChunkTile tile(128, 7);
  const struct { uint32_t detail, side, spacing; } cases[] = {{0, 65, 1}, {3, 9, 8}, {5, 3, 32}};
  for (const auto& c : cases) {
    uint16_t lo, hi;
    const auto v = tile.Build(c.detail, 0, 64, 1000.0f, lo, hi);
    ASSERT_EQ(v.size(), size_t(c.side) * c.side);
    uint16_t expectLo = 65535, expectHi = 0;
    for (uint32_t j = 0; j < c.side; ++j)
      for (uint32_t i = 0; i < c.side; ++i) {
        const QuadTerrainVertex& x = v[j * c.side + i];
        EXPECT_EQ(x.column, i);
        EXPECT_EQ(x.row, j);
        const uint16_t s = QuadEdgeSample(128, tile.samples.data(), tile.strips,
                                          int32_t(i * c.spacing), int32_t(64 + j * c.spacing));
        EXPECT_EQ(ChunkVertexSample(x), s) << c.detail << " " << i << "," << j;
        expectLo = std::min(expectLo, s);
        expectHi = std::max(expectHi, s);
      }
    EXPECT_EQ(lo, expectLo);
    EXPECT_EQ(hi, expectHi);
  }
}

TEST(QuadChunkBuilderTest, FlatGroundOrNoHeightRangePointsStraightUp) {
  const ChunkTile flat(128, 0, 4000), rough(128, 3);
  for (uint32_t detail = 0; detail <= 5; ++detail) {
    uint16_t lo, hi;
    for (const auto& [tile, h] : {std::pair{&flat, 500.0f}, std::pair{&rough, 0.0f}}) {
      for (const QuadTerrainVertex& v : tile->Build(detail, 64, 0, h, lo, hi)) {
        EXPECT_EQ(v.normal[0], 0.0f);
        EXPECT_NEAR(v.normal[1], 1.0f, 1e-5f);  // the fast square root's own error
        EXPECT_EQ(v.normal[2], 0.0f);
      }
    }
    flat.Build(detail, 0, 0, 500.0f, lo, hi);
    EXPECT_EQ(lo, 4000);
    EXPECT_EQ(hi, 4000);
  }
}

// The last vertex column of a chunk at the far x edge is the column x = W, which
// only the strips hold; its normal reads x = W + 1 from them too.
TEST(QuadChunkBuilderTest, TheFarEdgeComesFromTheStrips) {
  ChunkTile tile(128, 0, 100);
  // Columns W and W + 1 of the strips rise steeply; the tile itself stays flat.
  for (uint32_t z = 0; z < 128; ++z) {
    tile.edges[3 * 128 + 2 * z] = 3000;
    tile.edges[3 * 128 + 2 * z + 1] = 9000;
  }
  uint16_t lo, hi;
  const auto v = tile.Build(0, 64, 64, 1000.0f, lo, hi);
  for (uint32_t j = 0; j < 64; ++j) {
    EXPECT_EQ(ChunkVertexSample(v[j * 65 + 64]), 3000) << j;
    EXPECT_LT(v[j * 65 + 64].normal[0], -0.5f) << j;  // slopes up toward +x
    EXPECT_EQ(ChunkVertexSample(v[j * 65 + 63]), 100) << j;
  }
  EXPECT_EQ(hi, 3000);
}

TEST(QuadChunkBuilderTest, TheSidesCrossedChooseTheForm) {
  const struct {
    uint32_t width, x0, z0;
    int form;
  } cases[] = {{64, 0, 0, 1},      {192, 0, 0, 2},  {192, 128, 0, 3},  {192, 0, 128, 4},
               {192, 128, 128, 5}, {192, 64, 0, 6}, {192, 64, 128, 7}, {192, 128, 64, 8},
               {192, 64, 64, 9},   {192, 0, 64, 10}};
  for (const auto& c : cases)
    for (uint32_t detail = 0; detail <= 5; ++detail)
      EXPECT_EQ(QuadChunkBuilder::VariantOf(c.width, detail, c.x0, c.z0), c.form)
          << c.width << " " << c.x0 << "," << c.z0 << " detail " << detail;
}

TEST(QuadChunkBuilderTest, EveryFormAgreesWithThePlainBuilder) {
  for (uint32_t width : {64u, 192u, 256u})
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const ChunkTile tile(width, seed * 31 + width);
      for (uint32_t detail = 0; detail <= 5; ++detail)
        for (uint32_t z0 = 0; z0 < width; z0 += 64)
          for (uint32_t x0 = 0; x0 < width; x0 += 64) {
            const float h = 200.0f + 100.0f * float(seed);
            uint16_t lo, hi, refLo = 65535, refHi = 0;
            const auto got = tile.Build(detail, x0, z0, h, lo, hi);
            std::vector<QuadTerrainVertex> want(got.size());
            BuildQuadChunkPlainly(width, detail, x0, z0, tile.samples.data(), tile.strips, h,
                                  want.data(), refLo, refHi,
                                  [](vec3& v) { vec3::FastNormalize(v); });
            ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof got[0]), 0)
                << width << " detail " << detail << " at " << x0 << "," << z0;
            EXPECT_EQ(lo, refLo);
            EXPECT_EQ(hi, refHi);
          }
    }
}

}  // namespace
