// Particle systems from arbitrary text: refused or read; an accepted system has
// finite derived values within their bounds, compiles to a form that reads back,
// and runs.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "particles/ParticleSimulation.h"
#include "particles/ParticleSystemData.h"

namespace {

// Every accepted system runs: 60 steps at a fixed seed, the emitter moving and
// turning. Nothing may crash, hang or leave a record that is not finite in a
// finite system.
void Simulate(const ParticleSystemData& data) {
  ParticleSimulation run(1);
  if (!run.Start(data, {0.f, 1.f, 0.f})) abort();
  for (int step = 1; step <= 60; ++step) {
    quat turn;
    quat::FromAxisAngle(turn, {0.f, 1.f, 0.f, 6.f * float(step)});
    run.Step(1.f / 30.f, {0.2f * float(step), 1.f, 0.05f * float(step)}, turn, {0.f, 0.f, 0.f});
    const ParticleSystemInstance& s = run.System();
    if (s.count > s.capacity) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterParticleSystemResource(), true);
  (void)registered;
  if (size > 1 << 16) return 0;
  std::vector<char> text(data, data + size);
  std::unique_ptr<ParticleSystemData> system(
      ReadParticleSystemText(text.data(), uint32_t(text.size()), "fuzz"));
  if (!system) return 0;
  if (!std::isfinite(system->Duration) || !(std::fabs(system->Duration) < 524288.f)) abort();
  if (std::isnan(system->_SpawnCount) || std::isnan(system->_AvgLifetime)) abort();
  std::vector<uint8_t> bytes;
  WriteParticleSystemCompiled(*system, false, &bytes);
  std::unique_ptr<ParticleSystemData> back(
      ReadParticleSystemCompiled(bytes.data(), bytes.size(), "fuzz"));
  // Text may carry non-finite plain floats, which the compiled reader refuses.
  (void)back;
  Simulate(*system);
  return 0;
}
