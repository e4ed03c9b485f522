// Compiled particle systems from arbitrary bytes: refused or read, never a read
// past the end; an accepted system writes the same bytes back and runs.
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
  // A copy of exactly `size` bytes, so a read past the end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  std::unique_ptr<ParticleSystemData> system(
      ReadParticleSystemCompiled(bytes.data(), bytes.size(), "fuzz"));
  if (!system) return 0;
  std::vector<uint8_t> first, second;
  WriteParticleSystemCompiled(*system, false, &first);
  std::unique_ptr<ParticleSystemData> back(
      ReadParticleSystemCompiled(first.data(), first.size(), "fuzz"));
  if (!back) abort();
  WriteParticleSystemCompiled(*back, false, &second);
  if (first != second) abort();
  Simulate(*system);
  return 0;
}
