#pragma once
// What a running system takes from its resource before it starts: its flag bits,
// its cycle times and the number of records it needs. Pure functions of the
// data; any thread.
#include <cstdint>

class ParticleSystemData;

enum ParticleSystemFlags : uint32_t {
  kPSF_Goal = 0x1,
  kPSF_GoalPoint = 0x2,
  kPSF_GoalSpline = 0x4,
  kPSF_Turbulence = 0x8,
  kPSF_Ribbon = 0x20,
  kPSF_RibbonToEmitter = 0x40,
  kPSF_SimTicked = 0x80,
  kPSF_Linked = 0x100,
  kPSF_DistanceCulled = 0x10000,
  kPSF_Deferrable = 0x20000,
};

constexpr float kParticleNoTime = 3.4028235e38f;

struct ParticleCycle {
  float endTime = kParticleNoTime;
  float cycleLength = kParticleNoTime;
  float duration = kParticleNoTime;  // the smaller of the two
};

// The flags the data decides (goal, goal spline, turbulence, ribbon, ribbon to
// emitter, deferrable).
uint32_t ParticleDataFlags(const ParticleSystemData& data);
// The cycle of a system of that data started with `timeScale`.
ParticleCycle ParticleCycleOf(const ParticleSystemData& data, float timeScale);
// Records a system needs: its estimate plus four, at least 8; the estimate is
// held to 262144 / record size. `ragdollFactor` scales the rate of a ragdoll
// emitter. Values that are not numbers, or too large, are held before they
// become integers.
uint16_t ComputeParticleCapacity(const ParticleSystemData& data, float duration,
                                 float ragdollFactor, uint32_t recordSize);

// The skydome shell's radius: about 4096 less a tenth of the largest particle.
float ParticleSkydomeRadius(const ParticleSystemData& data);

// One step of a system's emission generator: x := x * 16708 mod 2^31 - 1 (the
// multiplication wrapping in 64 bits); answers the low word folded with its top
// half. A state of 0 stays 0.
uint32_t StepEmissionGenerator(uint64_t& state);
