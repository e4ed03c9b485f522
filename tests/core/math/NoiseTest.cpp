/*
 * Checks the noise generator through its samples and through the two tables behind them, gradients
 * and permutation. Both tables must follow from seed and dimension alone and repeat their first
 * entries past index 255. Sampling is pinned to exact values, so a change in table filling or
 * rounding shows up here.
 */
#include "core/math/Noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

TEST(Noise, ZeroAtIntegersAndGoldenSamples) {
  // A new object is usable at once: it is already seeded with 12345 and set to one dimension.
  Noise n(kMem_Misc);
  EXPECT_TRUE(n.IsInitialised());
  EXPECT_EQ(n.GetSeed(), 12345u);
  EXPECT_EQ(n.Dimension(), 1u);
  for (float x : {-4000.0f, -17.0f, -1.0f, 0.0f, 1.0f, 2.0f, 255.0f, 256.0f, 9999.0f})
    EXPECT_EQ(n.Sample1D(x), 0.0f) << x;
  struct Case {
    float x, value;
  } cases[] = {{0.25f, -0.0897277594f},
               {0.5f, -0.197567254f},
               {1.75f, 0.301702619f},
               {-3.3f, 0.160959363f},
               {100.1f, -0.109941244f}};
  for (const Case& c : cases) EXPECT_EQ(n.Sample1D(c.x), c.value) << c.x;
  for (float x = -50; x < 50; x += 0.37f) EXPECT_LE(std::fabs(n.Sample1D(x)), 1.0f);
  // NaN and values far too large for an integer cell index yield 0.
  EXPECT_EQ(n.Sample1D(std::nanf("")), 0.0f);
  EXPECT_EQ(n.Sample1D(1e20f), 0.0f);
}

TEST(Noise, TablesDependOnlyOnSeedAndDimension) {
  for (uint32_t dim : {1u, 2u, 3u}) {
    Noise a(kMem_Misc), b(kMem_Misc);
    a.SetDimension(dim);
    b.SetDimension(dim);
    a.Seed(42);
    Random::Global(0).NextUInt32();  // unrelated generators must not matter
    // Seeding with 7 first shows that a later Seed replaces the earlier state entirely.
    b.Seed(7);
    b.Seed(42);
    EXPECT_EQ(std::memcmp(a.Gradients(), b.Gradients(), Noise::kGradientCount * sizeof(float)), 0);
    EXPECT_EQ(
        std::memcmp(a.Permutation(), b.Permutation(), Noise::kPermutationCount * sizeof(int32_t)),
        0);
  }
}

TEST(Noise, TableShapes) {
  for (uint32_t dim : {1u, 2u, 3u}) {
    Noise n(kMem_Misc);
    n.SetDimension(dim);
    n.Seed(1234);
    const float* g = n.Gradients();
    // Steps by whole gradients. In three dimensions the last one starts at 252, and slot 255
    // belongs to none.
    for (int i = 0; i + int(dim) <= 256; i += dim) {
      float len2 = 0;
      for (uint32_t k = 0; k < dim; ++k) len2 += g[i + k] * g[i + k];
      if (dim == 1) EXPECT_LE(std::fabs(g[i]), 1.0f);
      else EXPECT_NEAR(len2, 1.0f, 1e-5f) << "dim " << dim << " slot " << i;
    }
    // The wrapped copy lets lookups run past 255 without masking.
    for (int j = 0; j < int(dim); ++j) EXPECT_EQ(g[256 + j], g[j]);
    const int32_t* p = n.Permutation();
    int seen[256] = {};
    for (int i = 0; i < 256; ++i) {
      ASSERT_TRUE(p[i] >= 0 && p[i] < 256);
      ++seen[p[i]];
    }
    // Each value from 0 to 255 occurs exactly once, so the table is a true permutation.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(seen[i], 1);
    // The copy has 258 entries, so indices up to 513 are valid.
    for (int k = 0; k < 258; ++k) EXPECT_EQ(p[256 + k], p[k]);
  }
}

TEST(Noise, GradientTableIsTaggedWithItsCategory) {
  Noise n(kMem_Particle);
  EXPECT_EQ(MemoryManager::BlockCategory(n.Gradients()), kMem_Particle);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(n.Gradients()) % 16, 0u);
}

}  // namespace
