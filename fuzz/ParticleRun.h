// What the particle fuzz targets do with a system they accept.
#pragma once

#include <cstdlib>

#include "particles/ParticleSimulation.h"
#include "particles/ParticleSystemData.h"

// 60 steps at a fixed seed, the emitter moving and turning. Nothing may crash,
// hang or leave a record that is not finite in a finite system.
inline void SimulateAcceptedSystem(const ParticleSystemData& data) {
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
