// One frame's tick of 500 running systems of about 200 particles each through the
// particle manager on 4 and on 1 "Render" workers, against the plain scalar update
// loop of the kernel's benchmark run on one thread over the same systems' records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/TaskDispatcher.h"
#include "core/ThreadPool.h"
#include "particles/ParticleManager.h"
#include "particles/ParticleSystemData.h"
#include "world/SimServices.h"

namespace {

// Times one fixed 30 Hz tick of many particle systems, through the manager and through a scalar
// loop. One fixture serves both: it starts the process-wide manager, fills it with systems that
// share one data record, and ticks until births balance deaths before timing begins. The manager's
// row then times the tick with its PostUpdate. The peer copies the live records once and restores
// its working copy before each timed pass. Since everything goes through the singleton, one
// fixture may live at a time, and it must outlive all pointers taken from the manager.
constexpr float kStep = 1.f / 30.f;

// Builds a curve from a at time 0 to b at time 1 with flat tangents. The fixed text takes about
// 170 of the 240 characters, which leaves room for both numbers; snprintf would cut a longer text
// short and leave the curve unclosed.
std::string Line(float a, float b) {
  char text[240];
  std::snprintf(text, sizeof text,
                "AttributeCurve { Timeline = [ CurveKeyframe { Time = 0; Value = %g; Tangent = 0; "
                "Variance = 0.1; }, CurveKeyframe { Time = 1; Value = %g; Tangent = 0; Variance = "
                "0.2; } ]; }",
                double(a), double(b));
  return text;
}

// A steady fountain: `per` new particles a second that live a second.
std::unique_ptr<ParticleSystemData> Fountain(int per) {
  RegisterParticleSystemResource();
  // The steady count is rate times lifetime: 200 a second for about one second gives about 200
  // particles a system, or 100,000 in 500 systems.
  const std::string text =
      "ParticleSystemData { DurationType = kDURATION_Infinite; Duration = 1; "
      "DistanceCull = <0, 10000>; ParticleRate = " +
      Line(float(per), float(per)) + "; ParticleLifetime = " + Line(1.f, 1.f) +
      "; InitialSpeed = " + Line(2.f, 2.f) + "; GlobalForceY = " + Line(-9.8f, -5.f) +
      "; GlobalDragX = " + Line(0.5f, 0.2f) + "; GlobalDragY = " + Line(0.5f, 0.2f) +
      "; GlobalDragZ = " + Line(0.5f, 0.2f) + "; ScaleX = " + Line(0.1f, 1.f) +
      "; ScaleY = " + Line(1.f, 2.f) + "; RotationSpeed = " + Line(1.f, 0.f) + "; }";
  return std::unique_ptr<ParticleSystemData>(
      ReadParticleSystemText(text.data(), uint32_t(text.size()), "bench"));
}

struct Systems {
  std::unique_ptr<ThreadPool> pool;
  std::unique_ptr<TaskDispatcher> group;
  std::unique_ptr<ParticleSystemData> data;
  // Copied before the constructor body starts the manager, so the destructor can put back what was
  // there.
  SimServices saved = SimServices::Get();

  Systems(int systems, int particles, int workers) {
    data = Fountain(particles);
    // With 0 workers there is neither pool nor group, and the manager is given a null dispatcher;
    // the peer warms up this way.
    if (workers > 0) {
      pool = std::make_unique<ThreadPool>(workers, nullptr, nullptr, nullptr, "Render");
      group = std::make_unique<TaskDispatcher>(pool.get(), 1, ThreadPool::kPriorityHigh, 0);
    }
    ParticleManager::Init(group.get(), ParticleSeeds(9));
    ParticleManager& m = *ParticleManager::Get();
    for (int i = 0; i < systems; ++i) {
      ParticleSystemPlacement p;
      // All systems borrow this one record, so the manager has to shut down before the data member
      // is destroyed.
      p.borrowedData = data.get();
      p.position = {float(i % 25), 0.f, float(i / 25)};
      // World 2 is never deferred: every system updates in the tick.
      p.worldIndex = 2;
      if (ParticleSystemInstance* s = m.Resolve(*m.CreateSystem(p))) s->state = kPSS_Running;
    }
    // Two seconds to reach the steady count.
    for (int k = 0; k < 60; ++k) Tick();
  }
  ~Systems() {
    ParticleManager::Shutdown();
    // The group was made on the pool's raw pointer, so it goes first.
    group.reset();
    pool.reset();
    SimServices::Set(saved);
  }
  void Tick() {
    ParticleManager& m = *ParticleManager::Get();
    TickParticleSystems(m.LiveSystems(), kStep, false, true);
    m.PostUpdate();
  }
  uint64_t Particles() {
    uint64_t n = 0;
    for (const ParticleSystemInstance* s : ParticleManager::Get()->LiveSystems()) n += s->count;
    return n;
  }
};

void ParticleTick_Ours(benchmark::State& state) {
  Systems systems(int(state.range(0)), int(state.range(1)), int(state.range(2)));
  const uint64_t n = systems.Particles();
  for (auto _ : state) systems.Tick();
  // n was counted once after the warm-up, so the rate relies on the count staying steady.
  state.SetItemsProcessed(int64_t(state.iterations() * n));
  state.counters["particles"] = double(n);
}

void ParticleTick_Peer(benchmark::State& state) {
  // The same systems' records after the warm-up, stepped by the plain loop.
  Systems systems(int(state.range(0)), int(state.range(1)), 0);
  const ParticleSystemData& d = *systems.data;
  const float* S = ParticleManager::Get()->Tables().signedTable;
  std::vector<std::vector<ParticleRecord48>> start, work;
  uint64_t n = 0;
  for (const ParticleSystemInstance* s : ParticleManager::Get()->LiveSystems()) {
    start.emplace_back(s->smallRecords, s->smallRecords + s->count);
    n += s->count;
  }
  const vec3 e{-0.1f, 0.f, 0.f};
  for (auto _ : state) {
    // The loop ages and erases records, so each pass needs a fresh copy, made off the clock.
    state.PauseTiming();
    work = start;
    state.ResumeTiming();
    const float te = 0.4f;
    for (std::vector<ParticleRecord48>& records : work) {
      for (ParticleRecord48& r : records) {
        // The mask gives 0 to 127, and the offsets below reach 5 further: key 200 becomes 72 and
        // reads entries 75 to 77.
        const uint32_t k = r.key & 127u;
        const vec3 f{d.GlobalForceX.Evaluate(te, 0.f), d.GlobalForceY.Evaluate(te, 0.f),
                     d.GlobalForceZ.Evaluate(te, 0.f)};
        const vec3 g{d.GlobalDragX.Evaluate(te, 0.f), d.GlobalDragY.Evaluate(te, 0.f),
                     d.GlobalDragZ.Evaluate(te, 0.f)};
        // Normalised age at the end of the step, taken before r.age moves on.
        const float w = (r.age + kStep) * r.inverseLifetime;
        const float w6 = (w * w * w) * (w * w * w);
        // Falloff 0 leaves w and falloff 1 gives its sixth power, 0.016 for w = 0.5. The clamp
        // holds a particle that passes the end of its life in this step.
        float s = w + d.InheritTransformFalloff * (w6 - w);
        s = std::clamp(s, 0.f, 1.f);
        const float inherit = 1.f + (d.InheritTransformScale - 1.f) * s;
        // Force comes before drag, and the position below uses the new velocity. Velocity 2, force
        // -9.8 and drag 0.5 give (2 - 0.327) * 0.983 = 1.645.
        r.velocity.x = (r.velocity.x + f.x * kStep) * (1.f - g.x * kStep);
        r.velocity.y = (r.velocity.y + f.y * kStep) * (1.f - g.y * kStep);
        r.velocity.z = (r.velocity.z + f.z * kStep) * (1.f - g.z * kStep);
        r.position = r.position + r.velocity * kStep + e * (1.f - inherit);
        r.age += kStep;
        r.rotation += d.RotationSpeed.Evaluate(w, S[k + 5]) * kStep;
        r.scaleX = d.ScaleX.Evaluate(w, S[k + 3]);
        r.scaleY = d.ScaleY.Evaluate(w, S[k + 4]);
      }
      records.erase(std::remove_if(records.begin(), records.end(),
                                   [](const ParticleRecord48& r) {
                                     // The negated test also drops a NaN age, which a plain >= 1
                                     // would keep.
                                     return !(std::fabs(r.age * r.inverseLifetime) < 1.f);
                                   }),
                    records.end());
    }
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
  state.counters["particles"] = double(n);
}

}  // namespace

// Arguments are systems, particles a second and workers. Wall time is used because the calling
// thread's CPU time leaves out the workers.
BENCHMARK(ParticleTick_Ours)->Args({500, 200, 4})->Args({500, 200, 1})->UseRealTime();
// The peer runs on one thread whatever the third argument: one row beside each of ours.
BENCHMARK(ParticleTick_Peer)->Args({500, 200, 4})->Args({500, 200, 1})->UseRealTime();
