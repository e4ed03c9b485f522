#pragma once
// Small float and integer helpers with exact, documented edge behaviour (NaN,
// ties, ranges), shared by gameplay, physics and audio code. Pure functions.
#include <cstdint>

// a when test >= 0, else b (a NaN test gives b).
inline float FloatSelect(float test, float a, float b) { return test >= 0.f ? a : b; }
// The nearest integer, halves away from zero; past the 32-bit range it saturates
// (NaN gives 0).
int32_t RoundToInt(float x);
// floor(sqrt(a)) for every 32-bit a.
uint32_t IntSqrt(uint32_t a);
// |a - b| <= tolerance; false when any is NaN.
inline bool IsNearlyEqual(float a, float b, float tolerance) {
  const float d = a - b;
  return (d < 0.f ? -d : d) <= tolerance;
}
// a when b < a, else b (ties and NaN give b).
inline float Max(float a, float b) { return b < a ? a : b; }
// b when b <= a or unordered, else a.
inline float Min(float a, float b) { return a < b ? a : b; }
inline float Max3(float a, float b, float c) {
  const float ab = Max(a, b);
  return c < ab ? ab : c;
}
inline uint32_t MinUInt(uint32_t a, uint32_t b) { return a < b ? a : b; }
// v limited to [0, 1]; NaN passes through.
inline float Clamp01(float v) { return v < 0.f ? 0.f : (v > 1.f ? 1.f : v); }
// n rounded up to a multiple of m (m > 0).
inline uint32_t RoundUpToMultiple(uint32_t n, uint32_t m) { return (n + m - 1) / m * m; }
// A linear gain in decibels: -60 at or below 0.00001, limited to -60..0.
float GainToDecibels(float gain);
// 10^(dB / 20), 0 when that is not above 0, at most 1.
float DecibelsToGain(float decibels);
