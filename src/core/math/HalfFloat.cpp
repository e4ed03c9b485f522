/*
 * Converts between half and float by moving bit fields, with separate branches for zeros,
 * subnormals, infinities and NaNs.
 */
#include "core/math/HalfFloat.h"

#include <cstring>

namespace {

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Rounds away from zero on the 13 bits about to be dropped.
uint32_t RoundForShift(uint32_t v) { return v + 2 * (v & 0x1000); }

}  // namespace

float HalfToFloat(uint16_t half) {
  const uint32_t sign = uint32_t(half >> 15) << 31;
  const uint32_t e = (half >> 10) & 0x1F;
  const uint32_t m = half & 0x3FF;
  if (e == 0) {
    if (m == 0) return FromBits(sign);
    const float magnitude = float(m) * (1.0f / 1024.0f) * (1.0f / 16384.0f);
    return sign ? -magnitude : magnitude;
  }
  if (e == 31) return FromBits(sign | 0x7F800000u | (m << 13));
  // Rebiases the exponent by 127 - 15 = 112: 0x3C00 has e = 15, giving 127, which is 1.0.
  return FromBits(sign | ((e + 112) << 23) | (m << 13));
}

uint16_t FloatToHalf(uint32_t bits) {
  const uint16_t sign = uint16_t((bits >> 31) << 15);
  int e = int((bits >> 23) & 0xFF) - 127;
  const uint32_t m = bits & 0x7FFFFF;
  if (e < -25) return 0;
  if (e <= -15) {
    // Restores the implicit bit before shifting; 2^-25 becomes 0x1000, rounds to 0x3000 and yields
    // 1.
    const uint32_t r = RoundForShift((m | 0x800000) >> (-14 - e));
    if (r >= 0x800000) return uint16_t(sign | 0x0400);  // rounded up to the smallest normal
    return uint16_t(sign | (r >> 13));
  }
  if (e == 128) return uint16_t(sign | 0x7C00 | (m ? 1 : 0));
  uint32_t r = RoundForShift(m);
  // A carry out of the mantissa raises the exponent, so the overflow test must follow: 65520 has e
  // = 15, carries to 16 and becomes infinity.
  if (r & 0x800000) {
    ++e;
    r = 0;
  }
  if (e > 15) return uint16_t(sign | 0x7C00);
  return uint16_t(sign | uint32_t(e + 15) << 10 | ((r >> 13) & 0x3FF));
}
