#include "core/NoiseTable.h"

#include <cmath>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// A small generator with the interface the table needs; any state-only stream serves.
struct XorShift {
  uint32_t state;
  uint32_t NextUInt32() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// Fixed draws, for the exact arithmetic of one slot.
struct Scripted {
  const uint32_t* draws;
  size_t at = 0;
  uint32_t NextUInt32() { return draws[at++]; }
};

TEST(NoiseTable, SameGeneratorStateSameTable) {
  NoiseTable a, b;
  XorShift ra{12345}, rb{12345};
  InitNoiseTable(a, ra);
  InitNoiseTable(b, rb);
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(ra.state, rb.state);

  XorShift rc{999};
  NoiseTable c;
  InitNoiseTable(c, rc);
  EXPECT_NE(memcmp(&a, &c, sizeof a), 0);
}

TEST(NoiseTable, PermutationAndGradientRanges) {
  NoiseTable t;
  XorShift r{42};
  InitNoiseTable(t, r);
  bool seen[256] = {};
  for (int i = 0; i < 256; ++i) {
    ASSERT_LT(t.permutation[i], 256u);
    EXPECT_FALSE(seen[t.permutation[i]]) << "repeated " << t.permutation[i];
    seen[t.permutation[i]] = true;
    EXPECT_GE(t.gradient1[i], -1.0f);
    EXPECT_LT(t.gradient1[i], 1.0f);
    const float len =
        std::sqrt(t.gradient2[i][0] * t.gradient2[i][0] + t.gradient2[i][1] * t.gradient2[i][1]);
    EXPECT_NEAR(len, 1.0f, 1e-5f);
  }
}

TEST(NoiseTable, DrawOrderAndShortGradientKept) {
  // Slot 0 draws 0, 2^31, 2^31: gradients -1 and (0, 0), too short to normalise.
  uint32_t draws[256 * 3 + 256] = {};
  draws[0] = 0;
  draws[1] = 0x80000000u;
  draws[2] = 0x80000000u;
  for (int i = 1; i < 256; ++i) {
    draws[i * 3] = 0xC0000000u;  // 0.5
    draws[i * 3 + 1] = 0xC0000000u;
    draws[i * 3 + 2] = 0x80000000u;  // 0: (0.5, 0) normalises to (1, 0)
  }
  // Shuffle draws whose low byte is 0: slot i exchanges with slot 0 each time.
  for (int i = 0; i < 256; ++i) draws[768 + i] = 0x1200;
  Scripted r{draws};
  NoiseTable t;
  InitNoiseTable(t, r);
  EXPECT_EQ(r.at, sizeof draws / sizeof draws[0]);
  EXPECT_EQ(t.gradient1[0], -1.0f);
  EXPECT_EQ(t.gradient2[0][0], 0.0f);
  EXPECT_EQ(t.gradient2[0][1], 0.0f);
  EXPECT_EQ(t.gradient1[7], 0.5f);
  EXPECT_EQ(t.gradient2[7][0], 1.0f);
  EXPECT_EQ(t.gradient2[7][1], 0.0f);
  // Each exchange moves the newest index to the front: a rotation by one.
  EXPECT_EQ(t.permutation[0], 255u);
  for (uint32_t i = 1; i < 256; ++i) EXPECT_EQ(t.permutation[i], i - 1);
}

}  // namespace
