/*
 * Turns a keyframe timeline over 0..1 into three quartic pieces for value and three for variance,
 * and exposes that packed form to the reflection system. SetTimeline cleans the keys, then stores
 * a constant, a straight line or the result of Fit, which picks two break times and calls FitPiece
 * for each piece. FitPiece samples the timeline through SampleTimeline and solves by least
 * squares. Value coefficients sit in the x, y and z of m_rows, while w carries the breaks and the
 * bounds; variance coefficients sit in m_slots as half-words. The paths that load or set packed
 * data end in RepairNonFinite, which relies on the new data already being in the object.
 */
#include "reflect/AttributeCurve.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "core/Log.h"
#include "reflect/LeastSquares.h"
#include "reflect/Stream.h"

namespace {

// Neighbouring keys closer in time than this are merged by SetTimeline.
constexpr float kMergeDistance = 0.001f;

uint16_t UpperHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return uint16_t(bits >> 16);
}

float Widen(uint16_t slot) { return AttributeCurve::WidenSlot(slot); }

// Slot of the variance coefficient of t^k in piece p (0..2).
uint32_t VarianceSlot(uint32_t k, uint32_t piece) { return k < 4 ? 4 * k + piece : 3 + 4 * piece; }

// Value and variance of the timeline at x. A span too short to divide by holds
// its start value up to its start time and its end value after it.
void SampleTimeline(const Array<CurveSegment>& values, const Array<CurveSegment>& variances,
                    const Array<float>& times, float x, float& value, float& variance) {
  // Needs at least two times and one segment fewer than times. The search stops at the first
  // segment whose end is not before x, and at the last segment if there is none, so i + 1 stays a
  // valid index.
  const uint32_t count = times.Count();
  uint32_t i = 0;
  while (x > times[i + 1] && i + 1 < count - 1) ++i;
  const float length = times[i + 1] - times[i];
  float s;
  if (std::fabs(length) < kMathEpsilon) s = x > times[i] ? 1.f : 0.f;
  else s = (x - times[i]) / length;
  const float s2 = s * s, s3 = s2 * s;
  const float h00 = 2.f * s3 - 3.f * s2 + 1.f;
  const float h01 = -2.f * s3 + 3.f * s2;
  const float h10 = s3 - 2.f * s2 + s;
  const float h11 = s3 - s2;
  const CurveSegment& v = values[i];
  const CurveSegment& w = variances[i];
  value = h00 * v.p0 + h01 * v.p1 + h10 * v.m0 + h11 * v.m1;
  variance = h00 * w.p0 + h01 * w.p1 + h10 * w.m0 + h11 * w.m1;
}

// Coefficients of P(e) rewritten for t with e = k t + f.
void Reparameterise(const Array<double>& c, double k, double f, double (&out)[5]) {
  // Binomial expansion of each (k t + f)^n, gathered by power of t. For a piece from 0.5 to 1, k =
  // 2 and f = -1, so c[1] * e becomes -c[1] + 2 c[1] t.
  const double f2 = f * f, f3 = f2 * f, f4 = f3 * f;
  out[0] = c[0] + c[1] * f + c[2] * f2 + c[3] * f3 + c[4] * f4;
  out[1] = k * (c[1] + 2.0 * c[2] * f + 3.0 * c[3] * f2 + 4.0 * c[4] * f3);
  out[2] = k * k * (c[2] + 3.0 * c[3] * f + 6.0 * c[4] * f2);
  out[3] = k * k * k * (c[3] + 4.0 * c[4] * f);
  out[4] = k * k * k * k * c[4];
}

double Polynomial(const double (&c)[5], double x) {
  return (((c[4] * x + c[3]) * x + c[2]) * x + c[1]) * x + c[0];
}

bool FiniteFloat(float v) { return std::isfinite(v); }

AttributeCurve* CurveOf(Object* object) {
  return attribute_detail::ObjectAs<AttributeCurve>(object);
}

// "_C" and "_V": the fixed arrays over the curve's own bytes. Stored curves come
// from data, so a short run is reported to the stream (the slots it does not
// reach keep their values) and non-finite values are replaced by 0.
template <class T>
class CurveStorageAttribute : public ArrayAttribute<T> {
 public:
  CurveStorageAttribute(const char* name, ptrdiff_t offset, uint32_t count)
      : ArrayAttribute<T>(name, offset, count, nullptr, true) {}

  void Read(Object* object, InputDataStream& stream) const override {
    // Without a bracket there is no array to count, so the base class deals with the input and the
    // checks below are skipped.
    if (!stream.PeekOpenBracket()) {
      ArrayAttribute<T>::Read(object, stream);  // reports the missing "[" and skips
      return;
    }
    // Read into a temporary first, because the number of elements given is needed for the
    // short-run report after Set.
    InlineArray<T, 24> value(kMem_Container);
    ValueCodec<Array<T>>::Read(stream, value);
    this->Set(object, value);
    ReportShort(value.Count(), stream);
    // Must follow Set, since it inspects the object itself. It checks the whole curve, so reading
    // one of the two arrays can also change the other.
    if (!CurveOf(object)->RepairNonFinite())
      stream.ReportError(String::Formatted("curve '%s' held non-finite values; replaced by 0",
                                           this->GetName().CStr()));
  }
  bool Compile(CompiledWords& words, Array<uint8_t>& bytes,
               InputDataStream& stream) const override {
    // Remembered before the base class appends its output, so that the header of this array can be
    // found in bytes afterwards.
    const uint32_t start = bytes.Count();
    if (!ArrayAttribute<T>::Compile(words, bytes, stream)) return false;
    // Form byte, then the element count.
    return !ReportShort(codec_detail::LoadBytes<uint32_t>(bytes.Data() + start + 1), stream);
  }
  CompiledUse ApplyCompiled(Object* object, const CompiledWord* words,
                            const uint8_t* bytes) const override {
    // Compile checks only the element count, so non-finite values in compiled data are first
    // caught here, once they are in the object.
    const CompiledUse use = ArrayAttribute<T>::ApplyCompiled(object, words, bytes);
    if (!CurveOf(object)->RepairNonFinite())
      LOG_ERROR(kLogCh_Rsrc, "compiled curve '%s' held non-finite values; replaced by 0",
                this->GetName().CStr());
    return use;
  }

 private:
  // True (reported) when fewer than all elements were given.
  bool ReportShort(uint32_t given, InputDataStream& stream) const {
    // Surplus elements are not reported here; only a shortfall is.
    if (given >= this->Count()) return false;
    stream.ReportError(String::Formatted("curve '%s' holds %u elements, %u expected",
                                         this->GetName().CStr(), given, this->Count()));
    return true;
  }
};

}  // namespace

REFLECT_DEFINE_STRUCT(CurveKeyframe, "struct CurveKeyframe")
void CurveKeyframe::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CurveKeyframe, m_time, "Time");
  REFLECT_MEMBER(list, CurveKeyframe, m_value, "Value");
  REFLECT_MEMBER(list, CurveKeyframe, m_tangent, "Tangent");
  REFLECT_MEMBER(list, CurveKeyframe, m_variance, "Variance");
}

REFLECT_DEFINE_STRUCT(AttributeCurve, "class AttributeCurve")
void AttributeCurve::DeclareAttributes(AttributeList& list) {
  auto* timeline = AddAttribute(
      list, new (kMem_Attribute) AccessorAttribute<Array<CurveKeyframe>, AttributeCurve>(
                "Timeline", &AttributeCurve::GetTimeline, &AttributeCurve::SetTimeline));
  // The curve does not keep its keys, so GetTimeline returns an empty array. Feeding that back to
  // SetTimeline would zero the curve, hence this attribute must not be persistent.
  timeline->SetFlags(timeline->GetFlags() & ~uint32_t(kAF_Persistent));
  const uint32_t hidden = kAF_Persistent | kAF_Reserved02;
  auto* c = AddAttribute(
      list, new (kMem_Attribute) AccessorAttribute<Array<vec4>, AttributeCurve>(
                "C", &AttributeCurve::GetValueCoefficients, &AttributeCurve::SetValueCoefficients));
  // "C", "V" and "TimesMinMax" are views of the same data that "_C" and "_V" cover raw, so they
  // drop kAF_Persistent while the raw arrays drop only kAF_Reserved02.
  c->SetFlags(c->GetFlags() & ~hidden);
  auto* v = AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<vec4>, AttributeCurve>(
                                   "V", &AttributeCurve::GetVarianceCoefficients,
                                   &AttributeCurve::SetVarianceCoefficients));
  v->SetFlags(v->GetFlags() & ~hidden);
  auto* times = AddAttribute(
      list, new (kMem_Attribute) AccessorAttribute<vec4, AttributeCurve>(
                "TimesMinMax", &AttributeCurve::GetTimesMinMax, &AttributeCurve::SetTimesMinMax));
  times->SetFlags(times->GetFlags() & ~hidden);
  auto* rows = AddAttribute(list, new (kMem_Attribute) CurveStorageAttribute<vec4>(
                                      "_C", REFLECT_OFFSET(AttributeCurve, m_rows), kRowCount));
  rows->SetFlags(rows->GetFlags() & ~uint32_t(kAF_Reserved02));
  auto* slots = AddAttribute(list, new (kMem_Attribute) CurveStorageAttribute<uint16_t>(
                                       "_V", REFLECT_OFFSET(AttributeCurve, m_slots), kSlotCount));
  slots->SetFlags(slots->GetFlags() & ~uint32_t(kAF_Reserved02));
}

AttributeCurve::AttributeCurve() {
  // Clears the unused fields too, since WriteBinary copies the object's bytes as they are.
  std::memset(this, 0, sizeof(*this));
  // Both breaks at 1 leave the whole range 0..1 to piece 0, so a constant or linear curve needs
  // coefficients in that piece only.
  m_rows[0].w = 1.f;
  m_rows[1].w = 1.f;
}

bool AttributeCurve::IsFinite() const {
  // Unused fields too: the bytes are stored and sent as they are.
  bool finite = FiniteFloat(Widen(m_slots[15]));
  for (uint32_t k = 0; k < kRowCount; ++k) finite = finite && FiniteFloat(m_rows[k].w);
  // Finite coefficients are not enough: a finite sum of their magnitudes per
  // piece keeps every evaluation in 0..1 finite.
  for (uint32_t piece = 0; piece < 3; ++piece) {
    // Large coefficients can each be finite and still overflow when added: two of 3e38 sum to
    // infinity in a float. For t in 0..1 no power of t exceeds 1, so the sum of magnitudes limits
    // every partial result.
    float bound = 0.f;
    for (uint32_t k = 0; k < kRowCount; ++k)
      bound += std::fabs(m_rows[k][piece]) + std::fabs(Widen(m_slots[VarianceSlot(k, piece)]));
    finite = finite && FiniteFloat(bound);
  }
  return finite;
}

bool AttributeCurve::RepairNonFinite() {
  if (IsFinite()) return true;
  // First only the bad fields are zeroed, which keeps the rest of the curve. If the sum of a piece
  // still overflows, no single field is to blame and the whole curve is reset.
  for (vec4& row : m_rows)
    for (uint32_t j = 0; j < 4; ++j)
      if (!FiniteFloat(row[j])) row[j] = 0.f;
  for (uint16_t& slot : m_slots)
    if (!FiniteFloat(Widen(slot))) slot = 0;
  if (!IsFinite()) *this = AttributeCurve();
  // False means that something was changed, even though the curve is finite now; callers use it to
  // decide whether to report.
  return false;
}

// Relies on the constructor for breaks at 1 and zeroes elsewhere. Value and variance are both
// linear, so value minus variance and value plus variance have their extremes at the ends. Values
// 2 to 6 with variances 1 to 0 give coefficients 2 and 4, variance coefficients 1 and -1, and
// bounds 1 and 6.
AttributeCurve AttributeCurve::MakeLinear(vec2 value, vec2 variance) {
  AttributeCurve curve;
  curve.m_rows[0].x = value.x;
  curve.m_rows[1].x = value.y - value.x;
  curve.m_slots[0] = UpperHalf(variance.x);
  curve.m_slots[4] = UpperHalf(variance.y - variance.x);
  const float lowA = value.x - variance.x, lowB = value.y - variance.y;
  const float highA = value.x + variance.x, highB = value.y + variance.y;
  curve.m_rows[2].w = lowA < lowB ? lowA : lowB;
  curve.m_rows[3].w = highA > highB ? highA : highB;
  return curve;
}

// Fits both quartics over a..b and returns the mean squared error of the value alone; variance
// does not influence the choice of breaks. The coefficients are in timeline time t, not in time
// local to the piece.
double AttributeCurve::FitPiece(const Array<CurveSegment>& values,
                                const Array<CurveSegment>& variances, const Array<float>& times,
                                double (&outValue)[5], double (&outVariance)[5], double a,
                                double b) {
  const double span = b - a;
  if (std::fabs(span) < kMathEpsilon) {
    // No time to fit over: hold the timeline's value at a.
    float value, variance;
    // Inner key times are not limited to 0..1, so a and b can lie outside it; sampling is clamped
    // to the range.
    const float x = std::fmin(std::fmax(float(a), 0.f), 1.f);
    SampleTimeline(values, variances, times, x, value, variance);
    for (uint32_t k = 0; k < 5; ++k) outValue[k] = outVariance[k] = 0.0;
    outValue[0] = value;
    outVariance[0] = variance;
    // Infinite error makes the break search in Fit reject a split with an empty piece, while the
    // final pass ignores the result and uses the held value.
    return INFINITY;
  }
  Array<double> valuePoints(kMem_Container), variancePoints(kMem_Container);
  valuePoints.SetCapacityExact(2 * kFitSamples);
  variancePoints.SetCapacityExact(2 * kFitSamples);
  for (uint32_t i = 0; i < kFitSamples; ++i) {
    // The solve runs on e in 0..1 whatever the span. Points are stored as flat pairs: e, then the
    // sample.
    const double e = double(i) / double(kFitSamples - 1);
    const float x = std::fmin(std::fmax(float(a + e * span), 0.f), 1.f);
    float value, variance;
    SampleTimeline(values, variances, times, x, value, variance);
    valuePoints.Add(e);
    valuePoints.Add(value);
    variancePoints.Add(e);
    variancePoints.Add(variance);
  }
  Array<double> c(kMem_Container);
  FitQuarticLeastSquares(valuePoints, c);
  // Maps t back to e = (t - a) / span. The value result is rewritten before c is reused for the
  // variance.
  const double k = 1.0 / span, f = -a * k;
  Reparameterise(c, k, f, outValue);
  FitQuarticLeastSquares(variancePoints, c);
  Reparameterise(c, k, f, outVariance);

  double error = 0.0;
  for (uint32_t i = 0; i < kFitSamples; ++i) {
    // Measured on the rewritten polynomial in t, still in double, so the later narrowing to float
    // is not part of the error.
    const double d = Polynomial(outValue, a + valuePoints[2 * i] * span) - valuePoints[2 * i + 1];
    error += d * d;
  }
  return error / double(kFitSamples);
}

void AttributeCurve::SetTimeline(const Array<CurveKeyframe>& source) {
  // The cleaning below edits and removes keys, so it works on a copy.
  Array<CurveKeyframe> keys(source.Category());
  keys = source;

  // Non-finite keys would poison every coefficient of their piece.
  bool nonFinite = false;
  for (CurveKeyframe& key : keys)
    for (float* field : {&key.m_time, &key.m_value, &key.m_tangent, &key.m_variance})
      if (!FiniteFloat(*field)) *field = 0.f, nonFinite = true;
  if (nonFinite) LOG_ERROR(kLogCh_Rsrc, "curve timeline: non-finite key fields taken as 0");

  // Each key is compared with the last one kept, and the earlier key wins. Times 0, 0.0005 and
  // 0.0012 become 0 and 0.0012, because the third is measured against 0. Keys are not sorted, so
  // only neighbours in the array can merge.
  for (uint32_t i = 0; i + 1 < keys.Count(); ++i)
    while (i + 1 < keys.Count() && std::fabs(keys[i].m_time - keys[i + 1].m_time) < kMergeDistance)
      keys.RemoveAt(i + 1);

  std::memset(this, 0, sizeof(*this));
  const uint32_t count = keys.Count();
  if (count == 0) {
    LOG_ERROR(kLogCh_Rsrc, "curve timeline has no keys; the curve is zero");
    *this = AttributeCurve();
    return;
  }

  const CurveKeyframe& first = keys[0];
  bool constant = true;
  for (const CurveKeyframe& key : keys)
    constant = constant && key.m_value == first.m_value && key.m_tangent == first.m_tangent &&
               key.m_variance == first.m_variance;
  // A single key always lands here, so Fit gets at least two. The fields are set by hand after the
  // memset, including the breaks at 1 that the constructor would otherwise give.
  if (constant) {
    m_rows[0].x = first.m_value;
    m_slots[0] = UpperHalf(first.m_variance);
    m_rows[0].w = m_rows[1].w = 1.f;
    m_rows[2].w = first.m_value - first.m_variance;
    m_rows[3].w = first.m_variance + first.m_value;
  } else if (count == 2 && std::fabs(first.m_tangent - keys[1].m_tangent) < kMathEpsilon &&
             std::fabs(keys[1].m_value - first.m_value - first.m_tangent) < kMathEpsilon) {
    *this = MakeLinear({first.m_value, keys[1].m_value}, {first.m_variance, keys[1].m_variance});
  } else {
    Fit(keys);
  }

  // Finite keys can still overflow in the fit or in the bounds. The curve is reset whole here,
  // since zeroing single coefficients would leave a shape unrelated to the keys.
  if (!IsFinite()) {
    LOG_ERROR(kLogCh_Rsrc, "curve timeline of %u keys fits no finite curve; the curve is zero",
              count);
    *this = AttributeCurve();
  }
}

void AttributeCurve::Fit(const Array<CurveKeyframe>& keys) {
  const uint32_t count = keys.Count();
  Array<float> times(kMem_Container);
  Array<CurveSegment> values(kMem_Container), variances(kMem_Container);
  times.SetCapacityExact(count);
  values.SetCapacityExact(count - 1);
  variances.SetCapacityExact(count - 1);
  // The bounds come from the keys, as value minus and plus variance, not from the fitted pieces.
  float lowest = keys[0].m_value - keys[0].m_variance;
  float highest = keys[0].m_value + keys[0].m_variance;
  for (uint32_t i = 0; i < count; ++i) {
    const CurveKeyframe& key = keys[i];
    // The ends are pinned to 0 and 1; inner times stay as authored, unsorted.
    times.Add(i == 0 ? 0.f : i + 1 == count ? 1.f : key.m_time);
    if (i + 1 < count) {
      const CurveKeyframe& next = keys[i + 1];
      values.Add({key.m_value, next.m_value, key.m_tangent, next.m_tangent});
      variances.Add({key.m_variance, next.m_variance, 0.f, 0.f});
    }
    const float low = key.m_value - key.m_variance, high = key.m_value + key.m_variance;
    if (low < lowest) lowest = low;
    if (high > highest) highest = high;
  }

  // Two keys form one cubic, so thirds serve as well as other breaks. They also remain in use if
  // the search below finds no split under its starting limit.
  float break1 = 1.f / 3.f, break2 = 2.f / 3.f;
  if (count == 3) {
    const float m = times[1];
    // One break goes on the middle key and the other halves the longer side: m = 0.8 gives 0.4 and
    // 0.8, m = 0.2 gives 0.2 and 0.6.
    if (m > 0.5f) break1 = m / 2.f, break2 = m;
    else break1 = m, break2 = (m + 1.f) / 2.f;
  } else if (count == 4) {
    // Three segments match three pieces, so each inner key becomes a break.
    break1 = times[1], break2 = times[2];
  } else if (count >= 5) {
    // Tries every pair of inner keys with i before j; five keys give (1,2), (1,3) and (2,3). The
    // cost grows with the square of the key count, with six least-squares fits for a pair of
    // non-empty splits. The coefficients are scratch here and are computed again below.
    double best = 10000.0;
    double value[5], variance[5];
    for (uint32_t i = 1; i + 2 < count; ++i)
      for (uint32_t j = i + 1; j + 1 < count; ++j) {
        const double error =
            FitPiece(values, variances, times, value, variance, 0.0, times[i]) +
            FitPiece(values, variances, times, value, variance, times[i], times[j]) +
            FitPiece(values, variances, times, value, variance, times[j], 1.0);
        // An infinite or NaN error fails this comparison, so such a split is never chosen.
        if (error < best) best = error, break1 = times[i], break2 = times[j];
      }
  }

  const double ends[4] = {0.0, break1, break2, 1.0};
  for (uint32_t piece = 0; piece < 3; ++piece) {
    double value[5], variance[5];
    FitPiece(values, variances, times, value, variance, ends[piece], ends[piece + 1]);
    // Variance slots for powers 0 to 3 run in rows of four with the piece as column, and power 4
    // fills the fourth column: t^2 of piece 1 is slot 9, t^4 of piece 1 is slot 7. Slot 15 is left
    // over.
    for (uint32_t k = 0; k < 5; ++k) {
      m_rows[k][piece] = float(value[k]);
      m_slots[VarianceSlot(k, piece)] = UpperHalf(float(variance[k]));
    }
  }
  m_rows[0].w = break1;
  m_rows[1].w = break2;
  m_rows[2].w = lowest;
  m_rows[3].w = highest;
}

Array<CurveKeyframe> AttributeCurve::GetTimeline() const {
  return Array<CurveKeyframe>(kMem_Container);
}

Array<vec4> AttributeCurve::GetValueCoefficients() const {
  Array<vec4> rows(kMem_Container);
  rows.SetCapacityExact(kRowCount);
  // The w fields hold breaks and bounds, so they are masked with 0 here; GetTimesMinMax returns
  // them.
  for (const vec4& r : m_rows) rows.Add({r.x, r.y, r.z, 0.f});
  return rows;
}

Array<vec4> AttributeCurve::GetVarianceCoefficients() const {
  Array<vec4> rows(kMem_Container);
  rows.SetCapacityExact(kRowCount);
  for (uint32_t k = 0; k < kRowCount; ++k)
    rows.Add({Widen(m_slots[VarianceSlot(k, 0)]), Widen(m_slots[VarianceSlot(k, 1)]),
              Widen(m_slots[VarianceSlot(k, 2)]), 0.f});
  return rows;
}

namespace {
// Rows beyond the given ones keep their values; say so, since the data is short.
uint32_t UsableRows(const Array<vec4>& rows, const char* what) {
  // Rows past kRowCount are ignored without a message.
  const uint32_t n =
      rows.Count() < AttributeCurve::kRowCount ? rows.Count() : AttributeCurve::kRowCount;
  if (n < AttributeCurve::kRowCount)
    LOG_ERROR(kLogCh_Rsrc, "curve %s: %u rows given, %u expected; the others keep their values",
              what, rows.Count(), AttributeCurve::kRowCount);
  return n;
}
}  // namespace

void AttributeCurve::SetValueCoefficients(const Array<vec4>& rows) {
  const uint32_t n = UsableRows(rows, "coefficients");
  // Leaves w alone, so setting coefficients does not disturb the breaks and bounds directly; only
  // a full reset by the repair would.
  for (uint32_t k = 0; k < n; ++k)
    for (uint32_t piece = 0; piece < 3; ++piece) m_rows[k][piece] = rows[k][piece];
  ReportRepair("coefficients");
}

void AttributeCurve::SetVarianceCoefficients(const Array<vec4>& rows) {
  const uint32_t n = UsableRows(rows, "variance");
  // Values are narrowed by UpperHalf, so reading them back can give slightly smaller magnitudes.
  for (uint32_t k = 0; k < n; ++k)
    for (uint32_t piece = 0; piece < 3; ++piece)
      m_slots[VarianceSlot(k, piece)] = UpperHalf(rows[k][piece]);
  ReportRepair("variance");
}

void AttributeCurve::ReportRepair(const char* what) {
  if (!RepairNonFinite()) LOG_ERROR(kLogCh_Rsrc, "curve %s: non-finite values replaced by 0", what);
}

vec4 AttributeCurve::GetTimesMinMax() const {
  return {m_rows[0].w, m_rows[1].w, m_rows[2].w, m_rows[3].w};
}

void AttributeCurve::SetTimesMinMax(const vec4& times) {
  // Order is first break, second break, lowest, highest, as GetTimesMinMax returns them.
  for (uint32_t k = 0; k < 4; ++k) m_rows[k].w = times[k];
  ReportRepair("times and bounds");
}

void AttributeCurve::WriteBinary(Stream& stream, bool byteSwap) const {
  // A size word followed by the raw object bytes. The size counts the curve only, not itself, and
  // is swapped along with the data.
  uint8_t bytes[4 + kByteSize];
  const uint32_t size = kByteSize;
  std::memcpy(bytes, &size, 4);
  std::memcpy(bytes + 4, this, kByteSize);
  if (byteSwap) {
    // Every item reversed on its own: 29 words, then 16 half-words.
    for (uint32_t at = 0; at < 84; at += 4)
      std::swap(bytes[at], bytes[at + 3]), std::swap(bytes[at + 1], bytes[at + 2]);
    // The first 84 bytes are the size word and five rows of four floats; the rest are the
    // half-word slots, which need their two bytes exchanged rather than four reversed.
    for (uint32_t at = 84; at < sizeof(bytes); at += 2) std::swap(bytes[at], bytes[at + 1]);
  }
  stream.Transfer(bytes, sizeof(bytes));
}
