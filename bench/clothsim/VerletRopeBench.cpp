// A 32-particle rope pinned at one end, 10 relaxation iterations, stepped 300
// times at 1/30 s, beside Bullet's soft-body rope of as many nodes with 10
// position iterations, the same gravity and the same pinned end.
#pragma push_macro("DEBUG")
#pragma push_macro("_DEBUG")
#undef DEBUG
#undef _DEBUG
#include <BulletSoftBody/btSoftBody.h>
#include <BulletSoftBody/btSoftBodyHelpers.h>
#pragma pop_macro("_DEBUG")
#pragma pop_macro("DEBUG")
#include <benchmark/benchmark.h>

#include <vector>

#include "clothsim/Verlet.h"

namespace {

constexpr float kDt = 1.0f / 30.0f;
constexpr int kSteps = 300;
constexpr float kSegment = 0.1f;

void VerletRope_Ours(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<vec3> points(n);
  for (int i = 0; i < n; ++i) points[i] = {float(i) * kSegment, 0.0f, 0.0f};
  std::vector<float> mins(n, kSegment * 0.95f), maxs(n, kSegment);
  for (auto _ : state) {
    state.PauseTiming();
    VerletSim sim({{0, 0, 0}, {0, 0, 0, 1}}, uint32_t(n), points.data());
    sim.AddPin({0, 0, 0}, 0, 1.0f);
    sim.AddChain(0, n, mins.data(), maxs.data(), 1.0f, 0.5f, 0.0f, 0.0f);
    sim.m_iterations = 10;
    sim.Reset();
    state.ResumeTiming();
    for (int s = 0; s < kSteps; ++s) sim.Step(kDt);
    benchmark::DoNotOptimize(sim.Positions()[n - 1]);
  }
}
BENCHMARK(VerletRope_Ours)->Arg(32)->Unit(benchmark::kMicrosecond);

void VerletRope_Peer(benchmark::State& state) {
  const int n = int(state.range(0));
  btSoftBodyWorldInfo info;
  info.m_gravity = btVector3(0, -9.8f, 0);
  info.m_sparsesdf.Initialize();
  for (auto _ : state) {
    state.PauseTiming();
    // CreateRope makes res + 2 nodes; fixeds 1 pins the first.
    btSoftBody* rope = btSoftBodyHelpers::CreateRope(
        info, btVector3(0, 0, 0), btVector3(float(n - 1) * kSegment, 0, 0), n - 2, 1);
    rope->m_cfg.piterations = 10;
    rope->setTotalMass(0.25f * float(n));
    state.ResumeTiming();
    for (int s = 0; s < kSteps; ++s) {
      rope->predictMotion(kDt);
      rope->solveConstraints();
    }
    benchmark::DoNotOptimize(rope->m_nodes[n - 1].m_x);
    state.PauseTiming();
    delete rope;
    state.ResumeTiming();
  }
}
BENCHMARK(VerletRope_Peer)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace
