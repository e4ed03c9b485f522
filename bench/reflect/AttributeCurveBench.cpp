// Curve evaluation from the compiled quartic pieces against sampling the same
// keyframe timeline directly (segment search, then the Hermite basis).
#include <benchmark/benchmark.h>

#include "reflect/AttributeCurve.h"

namespace {

// Times 1,000 curve lookups per iteration, through AttributeCurve on one side and SampleKeys on
// the other. Both use the keys in kKeys and the times in kTimes, and both sum the results so that
// no lookup can be dropped. The curve is built from the keys before the timed loop, so just the
// evaluation is measured.
constexpr int kSamples = 1000;

const CurveKeyframe kKeys[] = {
    {0.f, 0.f, 0.6f, 0.1f}, {0.2f, 0.5f, 0.4f, 0.f},   {0.4f, 0.8f, 0.2f, 0.2f},
    {0.6f, 1.f, 0.f, 0.f},  {0.8f, 0.8f, -0.2f, 0.1f}, {1.f, 0.5f, -0.4f, 0.f},
};
constexpr int kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

// Times spread over 0..1 in no order, the same for both sides.
struct Times {
  float t[kSamples];
  Times() {
    float x = 0.f;
    for (float& v : t) {
      // Adding 0.618034 and wrapping gives 0.618, 0.236, 0.854 and so on, all in 0..1.
      // Neighbouring lookups land in different segments.
      x += 0.618034f;
      if (x >= 1.f) x -= 1.f;
      v = x;
    }
  }
};
const Times kTimes;

float SampleKeys(float t) {
  int i = 0;
  while (i + 2 < kKeyCount && t > kKeys[i + 1].m_time) ++i;
  const CurveKeyframe &a = kKeys[i], &b = kKeys[i + 1];
  const float s = (t - a.m_time) / (b.m_time - a.m_time);
  const float s2 = s * s, s3 = s2 * s;
  const float h00 = 2.f * s3 - 3.f * s2 + 1.f, h01 = -2.f * s3 + 3.f * s2;
  const float h10 = s3 - 2.f * s2 + s, h11 = s3 - s2;
  // The tangents are not multiplied by the segment length, so they count as change per segment,
  // not per unit of time. The variance is added in full at both ends.
  return h00 * (a.m_value + a.m_variance) + h01 * (b.m_value + b.m_variance) + h10 * a.m_tangent +
         h11 * b.m_tangent;
}

void CurveEvaluate_Ours(benchmark::State& state) {
  Array<CurveKeyframe> keys(kMem_Container);
  for (const CurveKeyframe& k : kKeys) keys.Add(k);
  AttributeCurve curve;
  curve.SetTimeline(keys);
  for (auto _ : state) {
    float sum = 0.f;
    for (float t : kTimes.t) sum += curve.Evaluate(t);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}

void CurveEvaluate_Peer(benchmark::State& state) {
  for (auto _ : state) {
    float sum = 0.f;
    for (float t : kTimes.t) sum += SampleKeys(t);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}

}  // namespace

BENCHMARK(CurveEvaluate_Ours);
BENCHMARK(CurveEvaluate_Peer);
