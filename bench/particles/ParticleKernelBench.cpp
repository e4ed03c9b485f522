// One step of 100,000 particles through the update kernel against a plain scalar
// loop over the same records: per-particle curve evaluations, the same
// arithmetic, and compaction by std::remove_if.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/math/Random.h"
#include "particles/ParticleKernels.h"
#include "particles/ParticleRecords.h"
#include "particles/ParticleSystemData.h"
#include "particles/ParticleSystemInstance.h"

namespace {

constexpr float kStep = 1.f / 30.f;

std::string Line(float a, float b) {
  char text[240];
  std::snprintf(text, sizeof text,
                "AttributeCurve { Timeline = [ CurveKeyframe { Time = 0; Value = %g; Tangent = 0; "
                "Variance = 0.1; }, CurveKeyframe { Time = 1; Value = %g; Tangent = 0; Variance = "
                "0.2; } ]; }",
                double(a), double(b));
  return text;
}

// Both rows build this with the same fixed seed, so they step identical particles and tables.
struct Setup {
  std::unique_ptr<ParticleSystemData> data;
  ParticleTables* tables = new ParticleTables;
  std::vector<ParticleRecord48> records;

  explicit Setup(uint32_t n) {
    RegisterParticleSystemResource();
    const std::string text =
        "ParticleSystemData { Duration = 1; GlobalForceY = " + Line(-9.8f, -5.f) +
        "; GlobalDragX = " + Line(0.5f, 0.2f) + "; GlobalDragY = " + Line(0.5f, 0.2f) +
        "; GlobalDragZ = " + Line(0.5f, 0.2f) + "; ScaleX = " + Line(0.1f, 1.f) +
        "; ScaleY = " + Line(1.f, 2.f) + "; RotationSpeed = " + Line(1.f, 0.f) +
        "; InheritTransformScale = 0.5; }";
    data.reset(ReadParticleSystemText(text.data(), uint32_t(text.size()), "bench"));
    Random random(3);
    tables->Build(random);
    // Rounds up to a multiple of four and adds eight spare records: 100,000 gives 100,008, and 5
    // would give 16. Only the first n are filled in.
    records.resize((n + 3) / 4 * 4 + 8);
    for (uint32_t i = 0; i < n; ++i) {
      ParticleRecord48& r = records[i];
      r.position = {random.NextUnit(), random.NextUnit(), random.NextUnit()};
      r.velocity = {random.NextUnit() - 0.5f, random.NextUnit(), random.NextUnit() - 0.5f};
      r.key = random.NextUInt32();
      // Every 50th particle dies in the step, the rest live on.
      r.inverseLifetime = 1.f / 3.f;
      // An age of 3 is already a full lifetime, so the step takes it past the end. The others
      // start at 2 at most and reach about 0.68 of their life. With 100,000 records, 2,000 die.
      r.age = i % 50 == 0 ? 3.f : random.NextUnit() * 2.f;
    }
  }
  ~Setup() { delete tables; }
};

void ParticleKernel48_Ours(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  Setup setup(n);
  // Counts are 16-bit per system: the records are stepped as systems of 4,096,
  // each buffer with the room for its sentinels.
  constexpr uint32_t kChunk = 4096, kStride = kChunk + 8;
  // Rounded up: 100,000 records make 25 systems, the last one holding 1,696.
  const uint32_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<ParticleRecord48> work(size_t(chunks) * kStride);
  ParticleSystemInstance system;
  system.duration = 1.f;
  system.elapsed = 0.4f;
  system.emitterPosition = {0.1f, 0.f, 0.f};
  for (auto _ : state) {
    // The step changes the records in place, so every pass starts from a fresh copy, made while
    // the clock is stopped.
    state.PauseTiming();
    for (uint32_t c = 0; c < chunks; ++c) {
      const uint32_t first = c * kChunk, count = std::min(kChunk, n - first);
      std::copy(setup.records.begin() + first, setup.records.begin() + first + count,
                work.begin() + size_t(c) * kStride);
    }
    state.ResumeTiming();
    for (uint32_t c = 0; c < chunks; ++c) {
      // One system object serves all chunks, so its count is set again before each call. A full
      // chunk of 4,096 fits in 16 bits.
      system.count = uint16_t(std::min(kChunk, n - c * kChunk));
      ParticleKernel48(system, *setup.data, work.data() + size_t(c) * kStride, kStep,
                       setup.tables->signedTable);
    }
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void ParticleKernel48_Peer(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  Setup setup(n);
  const ParticleSystemData& d = *setup.data;
  const float* S = setup.tables->signedTable;
  std::vector<ParticleRecord48> work;
  // The opposite of the 0.1 emitter displacement set up in the other row.
  const vec3 e{-0.1f, 0.f, 0.f};
  for (auto _ : state) {
    state.PauseTiming();
    // Restores the dead particles as well, since the erase below shortens the vector in every
    // pass.
    work.assign(setup.records.begin(), setup.records.begin() + n);
    state.ResumeTiming();
    const float te = 0.4f;
    for (ParticleRecord48& r : work) {
      const uint32_t k = r.key & 127u;
      const vec3 f{d.GlobalForceX.Evaluate(te, 0.f), d.GlobalForceY.Evaluate(te, 0.f),
                   d.GlobalForceZ.Evaluate(te, 0.f)};
      const vec3 g{d.GlobalDragX.Evaluate(te, 0.f), d.GlobalDragY.Evaluate(te, 0.f),
                   d.GlobalDragZ.Evaluate(te, 0.f)};
      // The life fraction at the end of the step, taken before the age is advanced below.
      const float w = (r.age + kStep) * r.inverseLifetime;
      const float w6 = (w * w * w) * (w * w * w);
      // A falloff of 0 leaves s equal to w, and 1 gives the sixth power, which stays small until
      // late in life: 0.5 becomes about 0.016.
      float s = w + d.InheritTransformFalloff * (w6 - w);
      s = std::clamp(s, 0.f, 1.f);
      // Goes from 1 at birth to the transform scale at the end of life, here 0.5, where the
      // position shift becomes (-0.05, 0, 0).
      const float inherit = 1.f + (d.InheritTransformScale - 1.f) * s;
      // Force is added first and drag then scales the sum. The position below uses the new
      // velocity, so the order of these lines affects the result.
      r.velocity.x = (r.velocity.x + f.x * kStep) * (1.f - g.x * kStep);
      r.velocity.y = (r.velocity.y + f.y * kStep) * (1.f - g.y * kStep);
      r.velocity.z = (r.velocity.z + f.z * kStep) * (1.f - g.z * kStep);
      r.position = r.position + r.velocity * kStep + e * (1.f - inherit);
      r.age += kStep;
      r.rotation += d.RotationSpeed.Evaluate(w, S[k + 5]) * kStep;
      r.scaleX = d.ScaleX.Evaluate(w, S[k + 3]);
      r.scaleY = d.ScaleY.Evaluate(w, S[k + 4]);
    }
    // Survivors keep their order. Negating the comparison, rather than testing for >= 1, also
    // removes a record whose fraction is not a number.
    work.erase(std::remove_if(work.begin(), work.end(),
                              [](const ParticleRecord48& r) {
                                return !(std::fabs(r.age * r.inverseLifetime) < 1.f);
                              }),
               work.end());
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(ParticleKernel48_Ours)->Arg(100000);
BENCHMARK(ParticleKernel48_Peer)->Arg(100000);
