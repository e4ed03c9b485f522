// One step of the fur grid (20 diffusion and 20 projection sweeps, vorticity
// 0.5) on a square of N cells a side, beside the method written out plainly
// (separate std::vector arrays, one array a relaxation pass, coordinates worked
// out in the innermost loop). Both start from the same swirling field, and each
// timed round steps it on from where the last left it.
#include <benchmark/benchmark.h>

#include "clothsim/FurVelocityGrid.h"
#include "support/FurGridTranscription.h"

namespace {

constexpr float kDt = 1.0f / 30.0f;

template <class Sources>
void Swirl(int n, Sources set) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const float dx = float(j) - 0.5f * float(n), dy = float(i) - 0.5f * float(n);
      set(i * n + j, -dy * 0.05f, dx * 0.05f, dx * dx + dy * dy < 16.f ? 5.f : 0.f);
    }
}

void FurGridStep_Ours(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  FurGridSetup setup;
  setup.columns = setup.rows = n;
  setup.rowStride = setup.rowsPerArray = int32_t(n) + 2;
  setup.viscosity = 0.0001f;
  setup.densityDiffusion = 0.0002f;
  setup.vorticityStrength = 0.5f;
  FurVelocityGrid grid;
  if (!grid.Init(setup)) {
    state.SkipWithError("grid refused");
    return;
  }
  Swirl(int(n), [&](int k, float fx, float fy, float d) {
    grid.m_forceSources[2 * k] = fx;
    grid.m_forceSources[2 * k + 1] = fy;
    grid.m_densitySources[k] = d;
  });
  for (int warm = 0; warm < 5; ++warm) grid.Step(kDt);
  for (auto _ : state) {
    grid.Step(kDt);
    benchmark::DoNotOptimize(grid.m_density[grid.Cell(int32_t(n) / 2, int32_t(n) / 2)]);
  }
}
BENCHMARK(FurGridStep_Ours)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

void FurGridStep_Peer(benchmark::State& state) {
  const int n = int(state.range(0));
  FurGridTranscription plain(n, n);
  plain.viscosity = 0.0001f;
  plain.densityDiffusion = 0.0002f;
  plain.vorticity = 0.5f;
  Swirl(n, [&](int k, float fx, float fy, float d) {
    plain.forceSources[2 * k] = fx;
    plain.forceSources[2 * k + 1] = fy;
    plain.densitySources[k] = d;
  });
  for (int warm = 0; warm < 5; ++warm) plain.Step(kDt);
  for (auto _ : state) {
    plain.Step(kDt);
    benchmark::DoNotOptimize(plain.density[plain.At(n / 2, n / 2)]);
  }
}
BENCHMARK(FurGridStep_Peer)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace
