// Attribute curves: fitted timelines must land on their keys, stored forms must
// round-trip, and bad timelines must give defined, finite curves with an error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "reflect/AttributeCurve.h"
#include "reflect/Stream.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "reflect/ValueCodec.h"
#include "support/LogCapture.h"

namespace {

// The four numbers of a key are time, value, tangent and variance, in that order.
Array<CurveKeyframe> Keys(std::initializer_list<CurveKeyframe> keys) {
  Array<CurveKeyframe> out(kMem_Container);
  for (const CurveKeyframe& k : keys) out.Add(k);
  return out;
}

AttributeCurve Compiled(const Array<CurveKeyframe>& keys) {
  AttributeCurve curve;
  curve.SetTimeline(keys);
  return curve;
}

// Upper 16 bits of a float, as the variance channel keeps it.
float Truncated(float v) {
  // The mask keeps the sign, the 8 exponent bits and the top 7 mantissa bits, so the result moves
  // towards zero: 0.1 becomes 0.099609375. Going through memcpy reads the bits without breaking
  // the aliasing rules.
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  bits &= 0xFFFF0000u;
  std::memcpy(&v, &bits, 4);
  return v;
}

// The timeline itself, sampled directly: ends pinned to 0 and 1, unscaled tangents.
float Reference(const Array<CurveKeyframe>& keys, float t) {
  const uint32_t n = keys.Count();
  // The first and last keys count as 0 and 1 whatever times they store. Callers need at least two
  // keys and no two neighbours at the same time, since the segment length is a divisor below.
  auto time = [&](uint32_t i) { return i == 0 ? 0.f : i + 1 == n ? 1.f : keys[i].m_time; };
  uint32_t i = 0;
  while (i + 2 < n && t > time(i + 1)) ++i;
  // Position within the segment, 0 at its first key and 1 at its second. A time that falls exactly
  // on an inner key belongs to the segment before it.
  const float s = (t - time(i)) / (time(i + 1) - time(i));
  const CurveKeyframe &a = keys[i], &b = keys[i + 1];
  // Cubic Hermite weights. The tangents are not multiplied by the segment length, so a tangent of
  // 1 over a segment 0.2 long is a slope of 5 in curve time.
  const float h00 = 2 * s * s * s - 3 * s * s + 1, h01 = -2 * s * s * s + 3 * s * s;
  const float h10 = s * s * s - 2 * s * s + s, h11 = s * s * s - s * s;
  return h00 * (a.m_value + a.m_variance) + h01 * (b.m_value + b.m_variance) + h10 * a.m_tangent +
         h11 * b.m_tangent;
}

// Truncating a variance coefficient to its upper 16 bits keeps 7 mantissa bits,
// a relative error below 2^-7 of each term; short pieces have large coefficients
// that cancel, so this is the bound to allow beside the fit's own error.
float VarianceTruncationBound(const AttributeCurve& curve, float t) {
  // A time exactly on a break belongs to the earlier piece. The pieces are the x, y and z
  // components of each coefficient row.
  const uint32_t piece = t <= curve.Break1() ? 0 : t <= curve.Break2() ? 1 : 2;
  const Array<vec4> v = curve.GetVarianceCoefficients();
  float bound = 0.f, power = 1.f;
  for (uint32_t k = 0; k < 5; ++k, power *= t) bound += std::fabs(v[k][piece]) * power;
  // Dividing by 64 allows 2^-6 of each term, twice the truncation error, which leaves room for
  // rounding. Sizes are added without sign because the terms may cancel while their errors do not.
  return bound / 64.f;
}

bool AllFinite(const AttributeCurve& curve) {
  for (uint32_t k = 0; k < AttributeCurve::kRowCount; ++k)
    for (uint32_t j = 0; j < 4; ++j)
      if (!std::isfinite(curve.Row(k)[j])) return false;
  const Array<vec4> variance = curve.GetVarianceCoefficients();
  for (const vec4& v : variance)
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
  // Finite coefficients can still overflow when they are summed, so the curve is sampled as well,
  // and half a unit beyond each end of its range.
  for (float t = -0.5f; t <= 1.5f; t += 0.01f)
    if (!std::isfinite(curve.Evaluate(t))) return false;
  return true;
}

// With both breaks at 1 the first piece covers the whole range. The 112 bytes are five rows of
// four floats, 80, and sixteen 16-bit slots, 32; the memcmp checks below rely on there being
// nothing else.
TEST(AttributeCurveTest, DefaultIsZeroEverywhere) {
  const AttributeCurve curve;
  EXPECT_EQ(curve.Break1(), 1.f);
  EXPECT_EQ(curve.Break2(), 1.f);
  for (float t : {-1.f, 0.f, 0.25f, 1.f, 2.f}) EXPECT_EQ(curve.Evaluate(t), 0.f) << t;
  EXPECT_EQ(sizeof(AttributeCurve), 112u);
}

// Timelines that reduce to a constant or a straight line are stored directly, as one piece. Keys
// 0.0004 apart merge and the first survives, so 0.5 and 0.5004 leave a constant 3. A line needs
// both tangents equal to the rise, here 1.
TEST(AttributeCurveTest, ConstantsAndLinesSkipTheFit) {
  struct Case {
    const char* name;
    Array<CurveKeyframe> keys;
    // Evaluate adds the truncated variance, while the limits use the full one: the single key
    // gives 2.0996 at both ends, but a range of 2 - 0.1 to 2 + 0.1.
    float at0, at1;  // expected Evaluate at 0 and 1
    float minimum, maximum;
  } cases[] = {
      {"single key", Keys({{0.4f, 2.f, 0.5f, 0.1f}}), 2.f + 0.099609375f, 2.f + 0.099609375f, 1.9f,
       2.1f},
      {"near-duplicate times merge into the first",
       Keys({{0.5f, 3.f, 0.f, 0.f}, {0.5004f, 9.f, 1.f, 0.f}}), 3.f, 3.f, 3.f, 3.f},
      {"equal keys", Keys({{0.f, 1.f, 0.f, 0.f}, {0.5f, 1.f, 0.f, 0.f}, {1.f, 1.f, 0.f, 0.f}}), 1.f,
       1.f, 1.f, 1.f},
      {"line", Keys({{0.f, 0.f, 1.f, 0.f}, {1.f, 1.f, 1.f, 0.f}}), 0.f, 1.f, 0.f, 1.f},
      {"line ignores key times", Keys({{0.2f, 0.f, 1.f, 0.f}, {0.7f, 1.f, 1.f, 0.f}}), 0.f, 1.f,
       0.f, 1.f},
  };
  for (Case& c : cases) {
    const AttributeCurve curve = Compiled(c.keys);
    EXPECT_EQ(curve.Break1(), 1.f) << c.name;
    EXPECT_EQ(curve.Break2(), 1.f) << c.name;
    EXPECT_FLOAT_EQ(curve.Evaluate(0.f), c.at0) << c.name;
    EXPECT_FLOAT_EQ(curve.Evaluate(1.f), c.at1) << c.name;
    EXPECT_FLOAT_EQ(curve.Minimum(), c.minimum) << c.name;
    EXPECT_FLOAT_EQ(curve.Maximum(), c.maximum) << c.name;
    // The quadratic and higher coefficients must be exactly zero, which a fit would hardly
    // produce.
    for (uint32_t k = 2; k < 5; ++k) EXPECT_EQ(curve.Row(k).x, 0.f) << c.name;
  }
  // Row 0 is the starting value and row 1 the slope over the whole range. The key times 0.2 and
  // 0.7 do not show, because the ends are pinned to 0 and 1.
  const AttributeCurve line = Compiled(Keys({{0.2f, 0.f, 1.f, 0.f}, {0.7f, 1.f, 1.f, 0.f}}));
  EXPECT_EQ(line.Row(0).x, 0.f);
  EXPECT_EQ(line.Row(1).x, 1.f);
}

TEST(AttributeCurveTest, VarianceKeepsUpperHalfOfItsBits) {
  const AttributeCurve curve = Compiled(Keys({{0.f, 0.f, 0.f, 0.1f}}));
  // Exact comparison is right here: the value is zero, so Evaluate returns the stored variance and
  // nothing else.
  EXPECT_EQ(curve.Evaluate(0.5f), 0.099609375f);
  EXPECT_EQ(curve.GetVarianceCoefficients()[0].x, 0.099609375f);
}

// Two keys split the range into thirds. With three, the inner key is one break and the longer side
// is halved for the other: 0.8 gives 0.4 and 0.8, while 0.3 gives 0.3 and (0.3 + 1) / 2 = 0.65.
// Four keys use both inner times.
TEST(AttributeCurveTest, BreaksFollowTheKeyCount) {
  struct Case {
    const char* name;
    Array<CurveKeyframe> keys;
    float break1, break2;
  } cases[] = {
      {"two keys, not a line", Keys({{0.f, 0.f, 0.f, 0.f}, {1.f, 1.f, 0.f, 0.f}}), 0.33333334f,
       0.6666667f},
      {"three keys, late middle",
       Keys({{0.f, 0.f, 0.f, 0.f}, {0.8f, 1.f, 0.f, 0.f}, {1.f, 0.f, 0.f, 0.f}}), 0.4f, 0.8f},
      {"three keys, early middle",
       Keys({{0.f, 0.f, 0.f, 0.f}, {0.3f, 1.f, 0.f, 0.f}, {1.f, 0.f, 0.f, 0.f}}), 0.3f, 0.65f},
      {"four keys",
       Keys({{0.f, 0.f, 1.f, 0.f},
             {0.2f, 1.f, 0.f, 0.f},
             {0.6f, -1.f, 0.f, 0.f},
             {1.f, 0.f, 0.f, 0.f}}),
       0.2f, 0.6f},
  };
  for (Case& c : cases) {
    const AttributeCurve curve = Compiled(c.keys);
    EXPECT_EQ(curve.Break1(), c.break1) << c.name;
    EXPECT_EQ(curve.Break2(), c.break2) << c.name;
  }
}

// Up to four keys every piece lies inside one Hermite segment, so the quartic fit
// is exact up to float rounding; more keys are approximated.
TEST(AttributeCurveTest, FittedCurvesFollowTheirTimelines) {
  struct Case {
    const char* name;
    Array<CurveKeyframe> keys;
    // Allowed error of the fit alone; the variance truncation bound is added to it in the checks.
    // It grows for five and six keys, where a piece has to span more than one segment.
    float tolerance;  // between keys; keys themselves too
  } cases[] = {
      {"two keys", Keys({{0.f, 0.f, 0.f, 0.f}, {1.f, 1.f, 0.f, 0.2f}}), 1e-4f},
      {"three keys, late middle",
       Keys({{0.f, 0.f, 0.f, 0.f}, {0.8f, 1.f, 0.f, 0.f}, {1.f, 0.f, 0.f, 0.f}}), 1e-4f},
      {"three keys, early middle",
       Keys({{0.f, 0.f, 2.f, 0.1f}, {0.3f, 1.f, -1.f, 0.f}, {1.f, 0.5f, 0.f, 0.3f}}), 1e-4f},
      {"four keys",
       Keys({{0.f, 0.f, 1.f, 0.f},
             {0.2f, 1.f, 0.f, 0.f},
             {0.6f, -1.f, 0.f, 0.f},
             {1.f, 0.f, 0.f, 0.f}}),
       1e-4f},
      {"first and last times pinned",
       Keys({{0.1f, 5.f, 0.f, 0.f}, {0.5f, 6.f, 0.f, 0.f}, {0.9f, 5.f, 0.f, 1.f}}), 1e-3f},
      {"five keys",
       Keys({{0.f, 0.f, 0.f, 0.f},
             {0.25f, 1.f, 0.f, 0.f},
             {0.5f, 0.f, 0.f, 0.f},
             {0.75f, 1.f, 0.f, 0.f},
             {1.f, 0.f, 0.f, 0.f}}),
       0.05f},
      {"six keys, smooth",
       Keys({{0.f, 0.f, 0.6f, 0.f},
             {0.2f, 0.5f, 0.4f, 0.f},
             {0.4f, 0.8f, 0.2f, 0.f},
             {0.6f, 1.f, 0.f, 0.f},
             {0.8f, 0.8f, -0.2f, 0.f},
             {1.f, 0.5f, -0.4f, 0.f}}),
       0.02f},
  };
  for (Case& c : cases) {
    const AttributeCurve curve = Compiled(c.keys);
    // An ASSERT, because the comparisons below would say little about a curve with NaN in it.
    ASSERT_TRUE(AllFinite(curve)) << c.name;
    const uint32_t n = c.keys.Count();
    for (uint32_t i = 0; i < n; ++i) {
      // The same pinning of the ends as in Reference: in the pinned case the keys at 0.1 and 0.9
      // are looked up at 0 and 1.
      const float t = i == 0 ? 0.f : i + 1 == n ? 1.f : c.keys[i].m_time;
      // The curve keeps only the upper half of its variance, so the expected value is truncated as
      // well.
      const float expected = c.keys[i].m_value + Truncated(c.keys[i].m_variance);
      EXPECT_NEAR(curve.Evaluate(t), expected, c.tolerance + VarianceTruncationBound(curve, t))
          << c.name << " key " << i;
    }
    // A step of 1/64 is exact in binary, so the loop takes 65 samples and really reaches t = 1.
    for (float t = 0.f; t <= 1.f; t += 1.f / 64)
      EXPECT_NEAR(curve.Evaluate(t), Reference(c.keys, t),
                  c.tolerance + VarianceTruncationBound(curve, t))
          << c.name << " t " << t;
    EXPECT_LE(curve.Minimum(), curve.Maximum()) << c.name;
  }
}

TEST(AttributeCurveTest, FiveKeysSearchInnerKeyPairs) {
  // A sharp corner at 0.5 must become a break.
  const Array<CurveKeyframe> keys = Keys({{0.f, 0.f, 0.f, 0.f},
                                          {0.3f, 0.3f, 0.f, 0.f},
                                          {0.5f, 2.f, 0.f, 0.f},
                                          {0.7f, 0.3f, 0.f, 0.f},
                                          {1.f, 0.f, 0.f, 0.f}});
  const AttributeCurve curve = Compiled(keys);
  // Breaks are taken from the inner key times only. The checks admit the rising pairs (0.3, 0.5),
  // (0.3, 0.7) and (0.5, 0.7).
  const float inner[] = {0.3f, 0.5f, 0.7f};
  EXPECT_TRUE(curve.Break1() == inner[0] || curve.Break1() == inner[1]);
  EXPECT_TRUE(curve.Break2() == inner[1] || curve.Break2() == inner[2]);
  EXPECT_LT(curve.Break1(), curve.Break2());
}

TEST(AttributeCurveTest, TimelineIsCopiedNotChanged) {
  const Array<CurveKeyframe> keys = Keys({{0.3f, 0.f, 0.f, 0.f},
                                          {0.5f, 1.f, 0.f, 0.f},
                                          {0.5003f, 1.f, 0.f, 0.f},
                                          {0.8f, 0.f, 0.f, 0.f}});
  Compiled(keys);
  ASSERT_EQ(keys.Count(), 4u);
  EXPECT_EQ(keys[0].m_time, 0.3f);
  EXPECT_EQ(keys[3].m_time, 0.8f);
  EXPECT_EQ(AttributeCurve().GetTimeline().Count(), 0u);
}

// Badly ordered or repeated times are accepted without a word, while an empty list, non-finite
// fields and overflow are logged. Whatever comes in, the coefficients, the limits and the sampled
// values must be finite.
TEST(AttributeCurveTest, BadTimelinesGiveFiniteCurves) {
  struct Case {
    const char* name;
    Array<CurveKeyframe> keys;
    const char* logged;  // null: no error expected
  } cases[] = {
      {"no keys", Keys({}), "no keys"},
      {"inner key at the start: zero-length segment and piece",
       Keys({{0.2f, 0.f, 1.f, 0.f}, {0.f, 1.f, 0.f, 0.5f}, {0.6f, 0.f, 0.f, 0.f}}), nullptr},
      {"inner key at the end: zero-length last piece",
       Keys({{0.f, 0.f, 1.f, 0.f}, {1.f, 1.f, 0.f, 0.f}, {0.6f, 0.f, 0.f, 0.f}}), nullptr},
      {"five keys, an inner time repeated",
       Keys({{0.f, 0.f, 1.f, 0.f},
             {0.5f, 1.f, 0.f, 0.f},
             {0.7f, 2.f, 0.f, 0.f},
             {0.5f, 0.f, 0.f, 0.f},
             {1.f, 3.f, 0.f, 0.f}}),
       nullptr},
      {"out of order",
       Keys({{0.9f, 0.f, 0.f, 0.f},
             {0.6f, 1.f, 0.f, 0.f},
             {0.2f, 2.f, 0.f, 0.f},
             {0.4f, 0.f, 1.f, 0.f},
             {0.1f, 1.f, 0.f, 0.f}}),
       nullptr},
      {"repeated inner times",
       Keys({{0.f, 0.f, 0.f, 0.f},
             {0.3f, 1.f, 0.f, 0.f},
             {0.6f, 2.f, 0.f, 0.f},
             {0.3f, 1.f, 0.f, 0.f},
             {0.6f, 2.f, 0.f, 0.f},
             {1.f, 0.f, 0.f, 0.f}}),
       nullptr},
      {"non-finite fields",
       Keys({{0.f, NAN, 0.f, 0.f}, {INFINITY, 1.f, 0.f, 0.f}, {1.f, 0.f, NAN, 0.f}}), "non-finite"},
      {"values past float range",
       Keys({{0.f, 3e38f, 0.f, 3e38f}, {0.5f, -3e38f, 0.f, 0.f}, {1.f, 3e38f, 0.f, 0.f}}),
       "no finite curve"},
  };
  for (Case& c : cases) {
    // The capture has to exist before the curve is compiled, or the messages would be missed. One
    // is made per case, so a message cannot count for the next.
    LogCapture log;
    const AttributeCurve curve = Compiled(c.keys);
    EXPECT_TRUE(AllFinite(curve)) << c.name;
    EXPECT_TRUE(std::isfinite(curve.Minimum()) && std::isfinite(curve.Maximum())) << c.name;
    if (c.logged) EXPECT_TRUE(log.Contains(c.logged)) << c.name;
    else EXPECT_EQ(log.Count(), 0u) << c.name;
  }
  // An empty timeline leaves the zero curve, whatever was there before.
  AttributeCurve curve = AttributeCurve::MakeLinear({1.f, 2.f}, {0.f, 0.f});
  LogCapture log;
  curve.SetTimeline(Keys({}));
  EXPECT_EQ(std::memcmp(&curve, &static_cast<const AttributeCurve&>(AttributeCurve()), 112), 0);
}

TEST(AttributeCurveTest, ZeroLengthPieceHoldsItsValue) {
  // Middle key at time 0: the first piece covers only t = 0.
  const Array<CurveKeyframe> keys =
      Keys({{0.f, 2.f, 0.f, 0.f}, {0.f, 2.f, 0.f, 0.f}, {1.f, 4.f, 0.f, 0.f}});
  LogCapture log;
  // The break lands at 0, so the lookup at t = 0 uses a piece of no length. It must give the key's
  // value 2, and the second piece must still climb to 4.
  const AttributeCurve curve = Compiled(keys);
  EXPECT_EQ(keys.Count(), 3u);
  EXPECT_NEAR(curve.Evaluate(0.f), 2.f, 1e-4f);
  EXPECT_NEAR(curve.Evaluate(1.f), 4.f, 1e-3f);
}

// The first pair holds the values at the two ends, the second their variances. Row 1 is the slope,
// -2 - 2 = -4. The limits are -2 - 1.5 = -3.5 and 2 + 0.5 = 2.5, and at 0.5 the value 0 plus the
// variance 1 gives 1.
TEST(AttributeCurveTest, MakeLinear) {
  const AttributeCurve curve = AttributeCurve::MakeLinear({2.f, -2.f}, {0.5f, 1.5f});
  EXPECT_EQ(curve.Row(0).x, 2.f);
  EXPECT_EQ(curve.Row(1).x, -4.f);
  EXPECT_EQ(curve.Break1(), 1.f);
  EXPECT_EQ(curve.Break2(), 1.f);
  EXPECT_EQ(curve.Minimum(), -3.5f);
  EXPECT_EQ(curve.Maximum(), 2.5f);
  EXPECT_FLOAT_EQ(curve.Evaluate(0.f), 2.5f);
  EXPECT_FLOAT_EQ(curve.Evaluate(0.5f), 1.f);
  EXPECT_FLOAT_EQ(curve.Evaluate(1.f), -0.5f);
}

TEST(AttributeCurveTest, AccessorsExchangeRowsAndSlots) {
  AttributeCurve curve =
      Compiled(Keys({{0.f, 0.f, 1.f, 0.1f}, {0.3f, 1.f, -1.f, 0.2f}, {1.f, 0.5f, 0.f, 0.3f}}));
  const Array<vec4> c = curve.GetValueCoefficients();
  const Array<vec4> v = curve.GetVarianceCoefficients();
  const vec4 times = curve.GetTimesMinMax();
  ASSERT_EQ(c.Count(), 5u);
  ASSERT_EQ(v.Count(), 5u);
  for (uint32_t k = 0; k < 5; ++k) {
    EXPECT_EQ(c[k].x, curve.Row(k).x);
    // The w of a row belongs to the breaks and limits, which GetTimesMinMax returns, so the
    // coefficient getters give 0 there and do not leak those numbers.
    EXPECT_EQ(c[k].w, 0.f);
    EXPECT_EQ(v[k].w, 0.f);
  }
  EXPECT_EQ(times.x, curve.Break1());
  EXPECT_EQ(times.w, curve.Maximum());

  // The three parts together make up the whole curve: setting them on a default one must reproduce
  // all 112 bytes.
  AttributeCurve copy;
  copy.SetValueCoefficients(c);
  copy.SetVarianceCoefficients(v);
  copy.SetTimesMinMax(times);
  EXPECT_EQ(std::memcmp(&copy, &curve, 112), 0);

  // Extra rows are ignored; missing rows keep their values and are reported.
  Array<vec4> six = c;
  six.Add({9.f, 9.f, 9.f, 9.f});
  AttributeCurve extra = curve;
  extra.SetValueCoefficients(six);
  EXPECT_EQ(std::memcmp(&extra, &curve, 112), 0);

  LogCapture log;
  // The w of 4 in these rows must be ignored too. Row 2 takes its z from here but keeps its old w,
  // and row 3 is not touched at all.
  Array<vec4> three(kMem_Container);
  for (uint32_t k = 0; k < 3; ++k) three.Add({1.f, 2.f, 3.f, 4.f});
  AttributeCurve shortened = curve;
  shortened.SetValueCoefficients(three);
  shortened.SetVarianceCoefficients(three);
  EXPECT_TRUE(log.Contains("3 rows given"));
  EXPECT_EQ(shortened.Row(2).z, 3.f);
  EXPECT_EQ(shortened.Row(2).w, curve.Row(2).w);
  EXPECT_EQ(shortened.Row(3).x, curve.Row(3).x);
  EXPECT_EQ(shortened.Slot(14), curve.Slot(14));
  EXPECT_EQ(shortened.Slot(3), curve.Slot(3));
}

TEST(AttributeCurveTest, StoredNonFiniteValuesAreRepaired) {
  // Only the first row is of interest; the other four are small finite numbers that cannot cause a
  // repair themselves.
  auto rows = [](vec4 first) {
    Array<vec4> out(kMem_Container);
    out.Add(first);
    for (uint32_t k = 1; k < 5; ++k) out.Add({0.5f, 0.25f, 0.125f, 0.f});
    return out;
  };
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. It lets each case go
    // through the setter it is about.
    void (*apply)(AttributeCurve&, const Array<vec4>&);
    Array<vec4> values;
    bool zeroCurve;  // a finite but overflowing curve falls back to zero
  } cases[] = {
      {"NaN coefficient",
       [](AttributeCurve& c, const Array<vec4>& v) { c.SetValueCoefficients(v); },
       rows({NAN, 1.f, 2.f, 0.f}), false},
      {"infinite variance",
       [](AttributeCurve& c, const Array<vec4>& v) { c.SetVarianceCoefficients(v); },
       rows({1.f, -INFINITY, 2.f, 0.f}), false},
      {"NaN break", [](AttributeCurve& c, const Array<vec4>& v) { c.SetTimesMinMax(v[0]); },
       rows({NAN, 0.5f, 0.f, 1.f}), false},
      {"overflowing sum",
       [](AttributeCurve& c, const Array<vec4>& v) { c.SetValueCoefficients(v); },
       rows({3e38f, 3e38f, 3e38f, 0.f}), false},
  };
  // Each number fits a float, but at t = 0.5 the first two rows give 3e38 + 1.5e38, past the limit
  // of about 3.4e38. There is no single bad value to repair, so the entire curve is expected to
  // become zero.
  cases[3].values[1] = {3e38f, 3e38f, 3e38f, 0.f};
  cases[3].zeroCurve = true;
  for (Case& c : cases) {
    AttributeCurve curve = AttributeCurve::MakeLinear({1.f, 2.f}, {0.f, 0.f});
    LogCapture log;
    c.apply(curve, c.values);
    EXPECT_TRUE(curve.IsFinite()) << c.name;
    EXPECT_TRUE(AllFinite(curve)) << c.name;
    EXPECT_TRUE(log.Contains("non-finite")) << c.name;
    if (c.zeroCurve) {
      EXPECT_EQ(curve.Evaluate(0.5f), 0.f) << c.name;
    }
  }
}

// The record is a 4-byte length of 112, then 80 bytes of rows and 32 bytes of slots: 116 in all.
TEST(AttributeCurveTest, WriteBinaryInBothByteOrders) {
  const AttributeCurve curve = AttributeCurve::MakeLinear({0.25f, 1.f}, {0.5f, 0.75f});
  for (bool swap : {false, true}) {
    Array<uint8_t> bytes;
    ArrayWriter writer(&bytes);
    curve.WriteBinary(writer, swap);
    ASSERT_EQ(bytes.Count(), 116u);
    // Rebuilds a number byte by byte, highest byte first for swapped output and lowest first
    // otherwise, so the test does not depend on the byte order of the machine it runs on.
    auto word = [&](uint32_t at) {
      return swap ? uint32_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
                        bytes[at + 3]
                  : uint32_t(bytes[at]) | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                        uint32_t(bytes[at + 3]) << 24;
    };
    auto half = [&](uint32_t at) {
      return swap ? uint16_t(bytes[at] << 8 | bytes[at + 1])
                  : uint16_t(bytes[at] | bytes[at + 1] << 8);
    };
    EXPECT_EQ(word(0), 112u);
    for (uint32_t k = 0; k < 5; ++k)
      for (uint32_t j = 0; j < 4; ++j) {
        const float f = curve.Row(k)[j];
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        // Rows follow the length word, so row 2, component 1 is at 4 + 32 + 4 = 40. Bits are
        // compared, not values, so even the sign of a zero must match.
        EXPECT_EQ(word(4 + 16 * k + 4 * j), bits) << swap << " r" << k << "." << j;
      }
    for (uint32_t s = 0; s < 16; ++s)
      EXPECT_EQ(half(84 + 2 * s), curve.Slot(s)) << swap << " s" << s;
  }
}

// Stored forms through the data streams.
class AttributeCurveTextTest : public ::testing::Test {
 protected:
  static constexpr const char* kAuthored =
      "AttributeCurve { Timeline = [ "
      "CurveKeyframe { Time = 0; Value = 0; Tangent = 2; Variance = 0.1; }, "
      "CurveKeyframe { Time = 0.3; Value = 1; Tangent = -1; Variance = 0; }, "
      "CurveKeyframe { Time = 1; Value = 0.5; Tangent = 0; Variance = 0.3; } ]; }";

  // The same keys as in kAuthored. The two have to change together, because tests compare a curve
  // read from the text with one compiled from these.
  static Array<CurveKeyframe> AuthoredKeys() {
    return Keys({{0.f, 0.f, 2.f, 0.1f}, {0.3f, 1.f, -1.f, 0.f}, {1.f, 0.5f, 0.f, 0.3f}});
  }
  static std::string Write(const AttributeCurve& curve) {
    TextOutputDataStream out;
    ValueCodec<AttributeCurve>::Write(out, curve);
    return std::string(out.GetText().CStr());
  }
  // Reads `text` over `curve`; gives the stream's error count.
  static int Read(const std::string& text, AttributeCurve& curve) {
    // The curve is not reset first, so parts the text does not name keep what the caller put
    // there. Tests use this by starting from a curve that is not the default.
    TextInputDataStream in(text.c_str(), uint32_t(text.size()));
    ValueCodec<AttributeCurve>::Read(in, curve);
    return in.ErrorCount();
  }
  // Compiles `text` as an embedded curve is compiled (one word holding a nested
  // record) and applies it over `curve`; false when the text does not compile.
  static bool CompileAndApply(const std::string& text, AttributeCurve& curve) {
    CompiledWords words;
    Array<uint8_t> bytes;
    TextInputDataStream in(text.c_str(), uint32_t(text.size()));
    // Giving up here leaves the curve untouched, so a caller may try any text and look only at
    // those that compile.
    if (!ValueCodec<AttributeCurve>::Compile(words, bytes, in)) return false;
    EXPECT_EQ(words.Count(), 1u);
    EXPECT_EQ(bytes.Count(), 0u);
    // Apply reports how many words it used. It must be the one word that was compiled, or a field
    // stored after an embedded curve would be read from the wrong place.
    const CompiledUse use = ValueCodec<AttributeCurve>::Apply(curve, words.Data(), bytes.Data());
    EXPECT_EQ(use.words, 1u);
    return true;
  }
  static bool Same(const AttributeCurve& a, const AttributeCurve& b) {
    return std::memcmp(&a, &b, AttributeCurve::kByteSize) == 0;
  }
  // Floats are written with 8 significant digits, which can miss a float by one
  // unit in the last place; slots are integers and come back exactly.
  static void ExpectWithinOneUlp(const AttributeCurve& a, const AttributeCurve& b) {
    for (uint32_t k = 0; k < AttributeCurve::kRowCount; ++k)
      for (uint32_t j = 0; j < 4; ++j) {
        // Read as integers, neighbouring floats of one sign differ by 1. The subtraction is done
        // in 64 bits so it cannot overflow. Zero and minus zero count as far apart, so the sign of
        // a zero must survive as well.
        int32_t x, y;
        const float fa = a.Row(k)[j], fb = b.Row(k)[j];
        std::memcpy(&x, &fa, 4);
        std::memcpy(&y, &fb, 4);
        EXPECT_LE(std::abs(int64_t(x) - int64_t(y)), 1) << "r" << k << "." << j;
      }
    for (uint32_t i = 0; i < AttributeCurve::kSlotCount; ++i)
      EXPECT_EQ(a.Slot(i), b.Slot(i)) << "s" << i;
  }
};

TEST_F(AttributeCurveTextTest, AuthoredTimelineIsFittedAndWrittenAsStorage) {
  AttributeCurve curve;
  ASSERT_EQ(Read(kAuthored, curve), 0);
  EXPECT_TRUE(Same(curve, Compiled(AuthoredKeys())));

  const std::string text = Write(curve);
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with the type name.
  EXPECT_EQ(text.rfind("AttributeCurve", 0), 0u) << text;
  EXPECT_NE(text.find("_C"), std::string::npos) << text;
  EXPECT_NE(text.find("_V"), std::string::npos) << text;
  // A curve does not keep its timeline, so the text holds the fitted coefficients, and reading it
  // back needs no second fit.
  EXPECT_EQ(text.find("Timeline"), std::string::npos) << text;
  EXPECT_EQ(text.find("TimesMinMax"), std::string::npos) << text;

  // Begins with unrelated values, so anything the text failed to restore would show up in the
  // comparison.
  AttributeCurve back = AttributeCurve::MakeLinear({5.f, 6.f}, {1.f, 1.f});
  ASSERT_EQ(Read(text, back), 0);
  ExpectWithinOneUlp(back, curve);
  // Once written, a curve's text is a fixed point: the bytes come back equal.
  const std::string again = Write(back);
  EXPECT_EQ(again, text);
  AttributeCurve third;
  ASSERT_EQ(Read(again, third), 0);
  EXPECT_TRUE(Same(third, back));
}

TEST_F(AttributeCurveTextTest, AccessorsReadBackTheirParts) {
  const AttributeCurve source = Compiled(AuthoredKeys());
  std::string text = "AttributeCurve { C = [";
  auto vec = [](const vec4& v) {
    char buffer[160];
    // Nine significant digits are enough to give back any float exactly. That is why this test can
    // compare bytes, where the stream's own output needs the allowance of one unit.
    std::snprintf(buffer, sizeof buffer, "<%.9g, %.9g, %.9g, %.9g>", v.x, v.y, v.z, v.w);
    return std::string(buffer);
  };
  const Array<vec4> c = source.GetValueCoefficients(), v = source.GetVarianceCoefficients();
  for (uint32_t k = 0; k < 5; ++k) text += (k ? ", " : "") + vec(c[k]);
  text += "]; V = [";
  for (uint32_t k = 0; k < 5; ++k) text += (k ? ", " : "") + vec(v[k]);
  // The breaks and limits come last in the text, after both coefficient lists. Together the three
  // attributes must rebuild each byte of the source.
  text += "]; TimesMinMax = " + vec(source.GetTimesMinMax()) + "; }";
  AttributeCurve curve;
  ASSERT_EQ(Read(text, curve), 0) << text;
  EXPECT_TRUE(Same(curve, source)) << text;
}

// The compiled words hold the keys, and the fit happens in Apply, so its result must match a
// direct SetTimeline byte for byte.
TEST_F(AttributeCurveTextTest, CompiledTimelineIsFittedWhenApplied) {
  AttributeCurve curve;
  ASSERT_TRUE(CompileAndApply(kAuthored, curve));
  EXPECT_TRUE(Same(curve, Compiled(AuthoredKeys())));

  // The written storage compiles too, and applies without fitting.
  const std::string text = Write(curve);
  AttributeCurve applied;
  ASSERT_TRUE(CompileAndApply(text, applied)) << text;
  AttributeCurve read;
  ASSERT_EQ(Read(text, read), 0);
  // Reading a text and compiling it then applying it are two separate ways in. Both parse the same
  // digits, so they must agree exactly, while either may differ from the written curve by one
  // unit.
  EXPECT_TRUE(Same(applied, read));
  ExpectWithinOneUlp(applied, curve);
}

// Each text must raise the stream's error count and still leave a usable curve. 1e39 is past float
// range, and 32640 is 0x7F80, the upper half of the bits of infinity, so both arrive as
// well-formed text with a non-finite meaning.
TEST_F(AttributeCurveTextTest, BadStoredCurvesAreCountedAndDefined) {
  const AttributeCurve source = Compiled(AuthoredKeys());
  struct Case {
    const char* name;
    const char* text;
    // False for the two infinite cases, whose curves may change as a whole when they are repaired.
    // Elsewhere the text gives at most three rows, or none, so the last two rows must survive.
    bool rowsKept;  // rows 3 and 4 keep their values
  } cases[] = {
      {"three rows", "AttributeCurve { _C = [<1,2,3,4>, <1,2,3,4>, <1,2,3,4>]; }", true},
      {"few slots", "AttributeCurve { _V = [1, 2, 3]; }", true},
      {"infinite row",
       "AttributeCurve { _C = [<1e39,0,0,0>, <0,0,0,0>, <0,0,0,0>, <0,0,0,0>, "
       "<0,0,0,0>]; }",
       false},
      {"infinite slot",
       "AttributeCurve { _V = [32640, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]; }", false},
      {"no bracket", "AttributeCurve { _C = <1,2,3,4>; }", true},
      // A stray ">" is no element and is never consumed; the list must stop.
      {"stray angle in slots", "AttributeCurve { _V = [1, 2>, 3]; }", true},
      {"stray angle in rows", "AttributeCurve { C = [<1,2,3,4>>, <1,2,3,4>]; }", true},
  };
  for (Case& c : cases) {
    // Each case works on a fresh copy of a fitted curve, so the rows left over can be recognised
    // by their values.
    AttributeCurve curve = source;
    LogCapture log;
    EXPECT_GT(Read(c.text, curve), 0) << c.name;
    EXPECT_TRUE(curve.IsFinite()) << c.name;
    EXPECT_TRUE(AllFinite(curve)) << c.name;
    if (c.rowsKept) {
      EXPECT_EQ(curve.Row(3).x, source.Row(3).x) << c.name;
      EXPECT_EQ(curve.Row(4).z, source.Row(4).z) << c.name;
    }

    // Only non-finite values compile; applying repairs them.
    AttributeCurve applied = source;
    // Texts with a broken shape do not compile and are skipped. For the rest the bad number
    // travels inside the words and is met only in Apply.
    if (CompileAndApply(c.text, applied)) {
      EXPECT_TRUE(applied.IsFinite()) << c.name;
      EXPECT_TRUE(log.Contains("non-finite")) << c.name;
    }
  }
}

// Saving writes only the persistent attributes, so marking Timeline, C, V or TimesMinMax
// persistent as well would store one curve twice. The total of six means a new attribute has to be
// added to this table too.
TEST_F(AttributeCurveTextTest, OnlyStorageIsPersistentAndItIsReadOnly) {
  struct Case {
    const char* name;
    bool persistent, readOnly, bit2;
  } cases[] = {
      {"Timeline", false, false, true},     {"C", false, false, false}, {"V", false, false, false},
      {"TimesMinMax", false, false, false}, {"_C", true, true, false},  {"_V", true, true, false},
  };
  const AttributeList& list = AttributeCurve::GetAttributes();
  EXPECT_EQ(list.Count(), 6u);
  for (const Case& c : cases) {
    const Attribute* a = FindAttribute(c.name, list);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ((a->GetFlags() & kAF_Persistent) != 0, c.persistent) << c.name;
    EXPECT_EQ((a->GetFlags() & kAF_ReadOnly) != 0, c.readOnly) << c.name;
    // The mask picks one flag bit, which only Timeline carries.
    EXPECT_EQ((a->GetFlags() & 0x2) != 0, c.bit2) << c.name;
  }
  const AttributeList& keyList = CurveKeyframe::GetAttributes();
  for (const char* name : {"Time", "Value", "Tangent", "Variance"})
    EXPECT_NE(FindAttribute(name, keyList), nullptr) << name;
}

TEST_F(AttributeCurveTextTest, EmptyTimelineIsLoggedAndZero) {
  AttributeCurve curve = AttributeCurve::MakeLinear({1.f, 2.f}, {0.f, 0.f});
  LogCapture log;
  // The error count is not looked at here. What matters is the log message and that the old line
  // is replaced by the zero curve, just as with a direct SetTimeline of no keys.
  Read("AttributeCurve { Timeline = []; }", curve);
  EXPECT_TRUE(log.Contains("no keys"));
  EXPECT_TRUE(Same(curve, AttributeCurve()));
}

}  // namespace
