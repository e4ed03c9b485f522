#pragma once
// Attribute curves: a function of normalised time t in 0..1, value plus variance,
// authored as a keyframe timeline and kept only as three quartic pieces per
// channel. Setting a timeline fits the pieces (costly); evaluating is a few
// multiply-adds. Plain values: one writer at a time, any number of readers.
#include <cstdint>
#include <emmintrin.h>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"

class Stream;

// One authored key; tangents are slopes in value units per segment, used on both
// sides of the key.
struct CurveKeyframe {
  REFLECT_DECLARE_STRUCT(CurveKeyframe)
  float m_time = 0.f;
  float m_value = 0.f;
  float m_tangent = 0.f;
  float m_variance = 0.f;
};

// A cubic Hermite span between two keys: end values p0, p1 and unscaled tangents
// m0, m1.
struct CurveSegment {
  float p0, p1, m0, m1;
};

// 112 bytes, copied bytewise, stored as they are in binary data:
// bytes 0-79 five rows r0..r4; r_k.x/.y/.z are the t^k value coefficients of
// pieces 1/2/3; r0.w = break 1, r1.w = break 2, r2.w = minimum, r3.w = maximum.
// bytes 80-111 sixteen slots, each the upper half of a float's bits: variance
// coefficients s[4k + piece] for t^k (k < 4), s[3 + 4 * piece] for t^4.
class AttributeCurve {
  REFLECT_DECLARE_STRUCT(AttributeCurve)

 public:
  static constexpr uint32_t kRowCount = 5;
  static constexpr uint32_t kSlotCount = 16;
  static constexpr uint32_t kByteSize = 112;
  // Samples per piece when fitting.
  static constexpr uint32_t kFitSamples = 30;

  // Zero everywhere: all coefficients 0, both breaks 1.
  AttributeCurve();

  // Value channel plus variance channel at t (expected in 0..1). Inline: it runs
  // every frame for every animated attribute.
  float Evaluate(float t) const;
  // Value plus `r` times the variance at t, t clamped to 0..1 (a NaN t counts as
  // 1); r is the caller's random factor, usually in -1..1.
  float Evaluate(float t, float r) const;

  // Compiles `keys` into the pieces; the caller's array is untouched. Non-finite
  // key fields count as 0; an empty timeline, or one that fits no finite curve,
  // is logged and leaves the zero curve.
  void SetTimeline(const Array<CurveKeyframe>& keys);
  // Curves keep no keys: always an empty array (category Container).
  Array<CurveKeyframe> GetTimeline() const;

  // A straight line from value.x at t = 0 to value.y at t = 1, variance likewise;
  // no fitting.
  static AttributeCurve MakeLinear(vec2 value, vec2 variance);

  // 116 bytes through the stream: the size 112, the five rows, the sixteen slots;
  // little-endian, byte-reversed when `byteSwap`.
  void WriteBinary(Stream& stream, bool byteSwap) const;

  // Value coefficients as five vec4 (piece 1, 2, 3, 0) for t^0..t^4.
  Array<vec4> GetValueCoefficients() const;
  // Sets the x, y, z of the rows from the first five elements; w stays.
  void SetValueCoefficients(const Array<vec4>& rows);
  // Variance slots widened to floats, arranged like the value coefficients.
  Array<vec4> GetVarianceCoefficients() const;
  // The inverse of the getter; each float loses its low 16 bits.
  void SetVarianceCoefficients(const Array<vec4>& rows);
  // (break 1, break 2, minimum, maximum).
  vec4 GetTimesMinMax() const;
  void SetTimesMinMax(const vec4& times);

  // True when every field (unused ones too) is finite and no evaluation in 0..1
  // can overflow.
  bool IsFinite() const;
  // Zeroes non-finite fields, and falls back to the zero curve when evaluations
  // could still overflow. True when nothing needed changing.
  bool RepairNonFinite();

  float Break1() const { return m_rows[0].w; }
  float Break2() const { return m_rows[1].w; }
  float Minimum() const { return m_rows[2].w; }
  float Maximum() const { return m_rows[3].w; }
  const vec4& Row(uint32_t k) const { return m_rows[k]; }
  uint16_t Slot(uint32_t i) const { return m_slots[i]; }
  // The float whose upper half a variance slot holds. Inserted straight into a
  // vector register: the plain shift-and-move costs Evaluate a third of its time.
  static float WidenSlot(uint16_t slot) {
    return _mm_cvtss_f32(_mm_castsi128_ps(_mm_insert_epi16(_mm_setzero_si128(), slot, 1)));
  }

  // Fits the timeline span a..b (given as its Hermite segments and key times,
  // the last time 1) with one quartic per channel in the curve's time; returns
  // the mean squared value error over the samples. A span shorter than
  // kMathEpsilon fits a constant and answers +infinity, so searches skip it.
  static double FitPiece(const Array<CurveSegment>& values, const Array<CurveSegment>& variances,
                         const Array<float>& times, double (&outValue)[5], double (&outVariance)[5],
                         double a, double b);

 private:
  // The general case of SetTimeline: two or more keys, breaks chosen, pieces fitted.
  void Fit(const Array<CurveKeyframe>& keys);
  // RepairNonFinite, logging what was repaired.
  void ReportRepair(const char* what);

  vec4 m_rows[kRowCount];
  uint16_t m_slots[kSlotCount];
};

static_assert(sizeof(AttributeCurve) == AttributeCurve::kByteSize,
              "the curve's bytes are its stored form");

inline float AttributeCurve::Evaluate(float t) const {
  // Branch-free piece choice: callers sample at scattered times, which a branch
  // would mispredict. A NaN t selects piece 3, as the comparisons fail.
  const uint32_t after1 = !(t <= m_rows[0].w), after2 = !(t <= m_rows[1].w);
  const uint32_t piece = after1 + (after1 & after2);
  const float* c = &m_rows[0].x + piece;  // c[4 k] is the t^k coefficient
  const uint16_t* v = m_slots + piece;    // v[4 k] for k < 4; t^4 sits at s[3 + 4 piece]
  // Value and variance share the powers of t: one polynomial of summed
  // coefficients, powers first for a short dependency chain.
  const float k0 = c[0] + WidenSlot(v[0]), k1 = c[4] + WidenSlot(v[4]);
  const float k2 = c[8] + WidenSlot(v[8]), k3 = c[12] + WidenSlot(v[12]);
  const float k4 = c[16] + WidenSlot(m_slots[3 + 4 * piece]);
  const float t2 = t * t;
  return (k0 + k1 * t) + (k2 + k3 * t) * t2 + k4 * (t2 * t2);
}

inline float AttributeCurve::Evaluate(float t, float r) const {
  t = t >= 0.f ? (t <= 1.f ? t : 1.f) : (t < 0.f ? 0.f : 1.f);
  const uint32_t after1 = !(t <= m_rows[0].w), after2 = !(t <= m_rows[1].w);
  const uint32_t piece = after1 + (after1 & after2);
  const float* c = &m_rows[0].x + piece;
  const uint16_t* v = m_slots + piece;
  const float t2 = t * t;
  const float base = (c[0] + c[4] * t) + (c[8] + c[12] * t) * t2 + c[16] * (t2 * t2);
  const float variance = (WidenSlot(v[0]) + WidenSlot(v[4]) * t) +
                         (WidenSlot(v[8]) + WidenSlot(v[12]) * t) * t2 +
                         WidenSlot(m_slots[3 + 4 * piece]) * (t2 * t2);
  return base + r * variance;
}
