/*
 * Checks sine, cosine and tangent in two ways: closeness to the double-precision library result,
 * and exact bits for chosen inputs. The bit helpers serve both, and the single functions are also
 * held to the paired SinCos so that either form can be used without changing a result.
 */
#include "core/math/Trig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Floats between a and the float nearest the double reference.
int64_t UlpsFrom(float a, double reference) {
  float r = static_cast<float>(reference);
  int64_t ia = Bits(a), ir = Bits(r);
  // Negative floats have bit patterns that grow with magnitude, so they are mirrored below zero to
  // put all values in numeric order. Negative zero becomes 0, the same as positive zero, and
  // 0x80000001 becomes -1. The 64-bit type keeps the difference from overflowing.
  if (ia & 0x80000000) ia = 0x80000000 - ia;
  if (ir & 0x80000000) ir = 0x80000000 - ir;
  return ia > ir ? ia - ir : ir - ia;
}

TEST(Trig, WithinAnUlpOfTheDoubleResult) {
  // Across the range rotation code uses and beyond, quadrant edges included.
  for (float x = -1000.0f; x <= 1000.0f; x += 0.0371f) {
    float s, c;
    SinCos(x, s, c);
    ASSERT_LE(UlpsFrom(s, std::sin(double(x))), 1) << x;
    ASSERT_LE(UlpsFrom(c, std::cos(double(x))), 1) << x;
    ASSERT_EQ(Bits(Sin(x)), Bits(s));
    ASSERT_EQ(Bits(Cos(x)), Bits(c));
  }
  for (float x : {1e-20f, 1e-5f, 0.5f, 1.5707963f, 3.1415927f, 1e5f, 3e7f}) {
    EXPECT_LE(UlpsFrom(Sin(x), std::sin(double(x))), 1) << x;
    EXPECT_LE(UlpsFrom(Tan(x * 0.25f), std::tan(double(x * 0.25f))), 1) << x;
  }
}

TEST(Trig, ExactValuesAndSpecialInputs) {
  EXPECT_EQ(Bits(Sin(0.0f)), Bits(0.0f));
  // Compared as bits because -0.0f == 0.0f would hide a lost sign.
  EXPECT_EQ(Bits(Sin(-0.0f)), Bits(-0.0f));
  EXPECT_EQ(Cos(0.0f), 1.0f);
  EXPECT_EQ(Sin(1e-20f), 1e-20f);
  EXPECT_TRUE(std::isnan(Sin(INFINITY)));
  EXPECT_TRUE(std::isnan(Cos(std::nanf(""))));
  // The paired form takes the same small-angle, folding and refusal paths.
  for (float x : {0.0f, -0.0f, 1e-20f, -2.4e-4f, 2.5e-4f, 70000.0f, -3e7f}) {
    float s, c;
    SinCos(x, s, c);
    EXPECT_EQ(Bits(Sin(x)), Bits(s)) << x;
    EXPECT_EQ(Bits(Cos(x)), Bits(c)) << x;
  }
  for (float x : {INFINITY, -INFINITY, std::nanf("")}) {
    float s, c;
    SinCos(x, s, c);
    EXPECT_TRUE(std::isnan(s) && std::isnan(c)) << x;
  }
}

TEST(Trig, GoldenBits) {
  // Lockstep peers must agree to the bit; these pin the rounding.
  struct Case {
    float x;
    // Expected bit patterns. The float 1.57079637 lies slightly above half of pi, so its cosine is
    // a tiny negative number, not zero.
    uint32_t sin, cos;
  } cases[] = {
      {0.5f, 0x3EF57744u, 0x3F60A940u},        {1.0f, 0x3F576AA4u, 0x3F0A5140u},
      {-2.5f, 0xBF193578u, 0xBF4D17BFu},       {0.785398185f, 0x3F3504F3u, 0x3F3504F3u},
      {1.57079637f, 0x3F800000u, 0xB33BBD2Eu}, {3.14159274f, 0xB3BBBD2Eu, 0xBF800000u},
      {100.0f, 0xBF01A12Eu, 0x3F5CC0EEu},      {-12345.6777f, 0x3F344B08u, 0x3F35BE20u},
      {1000000.0f, 0xBEB33259u, 0x3F6FCEFDu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(Sin(c.x)), c.sin) << c.x;
    EXPECT_EQ(Bits(Cos(c.x)), c.cos) << c.x;
  }
}

}  // namespace
