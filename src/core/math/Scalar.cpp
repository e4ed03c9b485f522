/*
 * Converts and scales numbers with explicit range tests, negated where a NaN has to land on a
 * defined result instead of slipping through.
 */
#include "core/math/Scalar.h"

#include <cmath>

int32_t RoundToInt(float x) {
  const float r = x >= 0.f ? x + 0.5f : x - 0.5f;
  // A conversion out of range is undefined; the nearest end is what callers mean.
  if (!(r > -2147483648.f)) return r != r ? 0 : INT32_MIN;
  if (r >= 2147483648.f) return INT32_MAX;
  return int32_t(r);
}

uint32_t IntSqrt(uint32_t a) {
  // By the AM-GM inequality a / 32 + 8 is never below sqrt(a), so the search starts with the root
  // in range.
  uint32_t low = 1, high = a / 32 + 8;
  if (high > 65536) high = 65536;
  while (low <= high) {
    const uint32_t mid = (low + high) / 2;
    if (uint64_t(mid) * mid > a) high = mid - 1;
    else low = mid + 1;
  }
  return low - 1;
}

float GainToDecibels(float gain) {
  if (gain - 0.00001f < 0.f) return -60.f;
  const float db = 20.f * std::log10(gain);
  if (!(db > -60.f)) return -60.f;
  if (!(db < 0.f)) return 0.f;
  return db;
}

float DecibelsToGain(float decibels) {
  const float gain = std::pow(10.f, decibels / 20.f);
  if (!(gain > 0.f)) return 0.f;
  return gain > 1.f ? 1.f : gain;
}
