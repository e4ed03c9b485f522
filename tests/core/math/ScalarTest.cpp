/*
 * Checks the scalar helpers and the box distance against small tables that include NaN, infinities
 * and values beyond the integer range. No test depends on another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/math/Box3.h"
#include "core/math/Scalar.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ScalarTest, RoundingSelectingAndComparing) {
  struct Round {
    float x;
    int32_t expected;
  };
  // Halves round away from zero, so 2.5 gives 3 and -1.5 gives -2. Values beyond int32_t clamp to
  // its limits, and NaN gives 0.
  const Round rounds[] = {{2.5f, 3},  {-2.5f, -3},          {-0.4f, 0},        {0.f, 0},
                          {1.49f, 1}, {-1.5f, -2},          {3e9f, INT32_MAX}, {-3e9f, INT32_MIN},
                          {kNaN, 0},  {INFINITY, INT32_MAX}};
  for (const Round& r : rounds) EXPECT_EQ(RoundToInt(r.x), r.expected) << r.x;
  // Zero counts as the non-negative side. NaN fails the comparison and takes the last argument.
  EXPECT_EQ(FloatSelect(0.f, 1.f, 2.f), 1.f);
  EXPECT_EQ(FloatSelect(-0.001f, 1.f, 2.f), 2.f);
  EXPECT_EQ(FloatSelect(kNaN, 1.f, 2.f), 2.f);
  EXPECT_TRUE(IsNearlyEqual(1.f, 1.05f, 0.1f));
  EXPECT_FALSE(IsNearlyEqual(1.f, 1.2f, 0.1f));
  EXPECT_FALSE(IsNearlyEqual(kNaN, 1.f, 10.f));
  EXPECT_TRUE(std::isnan(Max(1.f, kNaN)));  // the NaN b wins
  // A comparison with NaN is false, so the second argument comes back whichever side the NaN is
  // on.
  EXPECT_EQ(Max(kNaN, 1.f), 1.f);
  EXPECT_EQ(Min(kNaN, 1.f), 1.f);
  EXPECT_EQ(Min(1.f, 2.f), 1.f);
  EXPECT_EQ(Max3(1.f, 3.f, 2.f), 3.f);
  EXPECT_EQ(Max3(1.f, 2.f, 3.f), 3.f);
  EXPECT_EQ(MinUInt(7u, 4000000000u), 7u);
}

TEST(ScalarTest, IntSqrtIsTheFloorOfTheRootOverTheWholeRange) {
  // 65535 squared is 4294836225, so that input and the one below it sit on either side of the last
  // step in the result.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},
                                                 {1, 1},
                                                 {15, 3},
                                                 {16, 4},
                                                 {17, 4},
                                                 {4294967295u, 65535},
                                                 {4294836225u, 65535},
                                                 {4294836224u, 65534}};
  for (const auto& [a, root] : cases) EXPECT_EQ(IntSqrt(a), root) << a;
  for (uint32_t a = 0; a < 200000; a += 7)
    EXPECT_EQ(IntSqrt(a), uint32_t(std::floor(std::sqrt(double(a))))) << a;
}

TEST(ScalarTest, DecibelsAndBoxDistances) {
  // Results stay within -60 and 0: a gain of 1e-9 would be -180 dB but gives -60.
  const std::pair<float, float> gains[] = {
      {1.f, 0.f}, {0.1f, -20.f}, {0.f, -60.f}, {2.f, 0.f}, {1e-9f, -60.f}};
  for (const auto& [gain, db] : gains) EXPECT_NEAR(GainToDecibels(gain), db, 1e-4f) << gain;
  EXPECT_NEAR(DecibelsToGain(-6.f), 0.501187f, 1e-5f);
  EXPECT_EQ(DecibelsToGain(6.f), 1.f);
  const Box3 box{{0.f, 0.f, 0.f}, {1.f, 1.f, 1.f}};
  EXPECT_EQ(Box3::DistanceSquared({0.5f, 0.5f, 0.5f}, box), 0.f);
  EXPECT_EQ(Box3::DistanceSquared({3.f, 0.f, 0.f}, box), 4.f);
  // One unit outside on x, one on y and inside on z: 1 + 1 + 0 = 2.
  EXPECT_EQ(Box3::DistanceSquared({-1.f, 2.f, 0.5f}, box), 2.f);
}

}  // namespace
