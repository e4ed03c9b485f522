/*
 * Pins the conversions between 16-bit and 32-bit floats to exact results, with chosen edge values
 * in both directions and then a round trip over the finite halves. FloatToHalf takes the raw bits
 * of a float, so inputs pass through FloatBits first.
 */
#include "core/math/HalfFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// memcpy reads the bits without breaking the aliasing rules.
uint32_t FloatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(HalfFloatTest, HalfToFloat) {
  struct Case {
    uint16_t half;
    float expect;
  };
  const Case cases[] = {
      {0x3C00, 1.0f},
      {0xBC00, -1.0f},
      {0x7BFF, 65504.0f},
      {0x0001, std::ldexp(1.0f, -24)},
      {0x8001, -std::ldexp(1.0f, -24)},
      {0x03FF, std::ldexp(1023.0f, -24)},
      {0x0400, std::ldexp(1.0f, -14)},
      {0x3555, 0.333251953125f},
      {0x7C00, std::numeric_limits<float>::infinity()},
      {0xFC00, -std::numeric_limits<float>::infinity()},
  };
  for (const Case& c : cases) EXPECT_EQ(HalfToFloat(c.half), c.expect) << std::hex << c.half;
  // Zeros are compared as bits because 0.0f == -0.0f would hide a lost sign.
  EXPECT_EQ(FloatBits(HalfToFloat(0x0000)), 0u);
  EXPECT_EQ(FloatBits(HalfToFloat(0x8000)), 0x80000000u);
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
  // The mantissa 0x201 moves up 13 bits to 0x402000, below the sign and full exponent 0xFF800000.
  EXPECT_EQ(FloatBits(HalfToFloat(0xFE01)), 0xFFC02000u);  // sign and mantissa kept
}

TEST(HalfFloatTest, FloatToHalf) {
  struct Case {
    float value;
    uint16_t expect;
  };
  // 65520 lies midway between 65504 and 65536, the next step, so it becomes infinity while 65519
  // still rounds down.
  const Case cases[] = {
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {65504.0f, 0x7BFF},
      {65519.0f, 0x7BFF},
      {65520.0f, 0x7C00},  // rounds past the largest half
      {1e10f, 0x7C00},
      {-1e10f, 0xFC00},
      {std::ldexp(1.0f, -24), 0x0001},
      {std::ldexp(1.0f, -25), 0x0001},   // rounded up
      {std::ldexp(1.0f, -26), 0x0000},   // below 2^-25
      {-std::ldexp(1.0f, -26), 0x0000},  // the sign is not kept there
      {std::ldexp(1.0f, -14), 0x0400},
      {std::ldexp(1023.0f, -24), 0x03FF},
      {std::ldexp(1023.5f, -24), 0x0400},  // a subnormal rounding into the smallest normal
      {-std::ldexp(1.0f, -25), 0x8001},
      {1.0f + std::ldexp(1.0f, -11), 0x3C01},  // exactly half an ulp: away from zero
      {1.0f + std::ldexp(1.0f, -12), 0x3C00},
      {0.0f, 0x0000},
      {-0.0f, 0x0000},  // below 2^-25: no sign
      {std::numeric_limits<float>::infinity(), 0x7C00},
      {-std::numeric_limits<float>::infinity(), 0xFC00},
      {std::numeric_limits<float>::quiet_NaN(), 0x7C01},
      {-std::numeric_limits<float>::quiet_NaN(), 0xFC01},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToHalf(FloatBits(c.value)), c.expect) << c.value;
}

TEST(HalfFloatTest, EveryFiniteHalfRoundTrips) {
  for (uint32_t h = 0; h < 0x10000; ++h) {
    // NaN payloads collapse to one value and negative zero loses its sign, so these cannot
    // round-trip; the mask also skips the infinities.
    if ((h & 0x7C00) == 0x7C00 || h == 0x8000) continue;
    EXPECT_EQ(FloatToHalf(FloatBits(HalfToFloat(uint16_t(h)))), h) << std::hex << h;
  }
}

}  // namespace
