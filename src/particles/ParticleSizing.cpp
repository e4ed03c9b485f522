/*
 * Works out what a system needs from its data before it runs: flags, cycle times, record capacity
 * and skydome radius. The capacity starts from the curves' maxima and is then lowered by an
 * estimate from the average lifetime and spawn count. Nothing is stored here; the emission
 * generator advances a state that its caller owns.
 */
#include "particles/ParticleSizing.h"

#include <cmath>

#include "particles/ParticleSystemData.h"

namespace {

constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

// Truncation of a value held to [0, 2^32 - 1]; NaN counts as 0.
uint32_t Truncated(double v) {
  // Converting an out-of-range floating value to an integer is undefined in C++, so both ends are
  // tested before the cast.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return kNoLimit;
  return uint32_t(v);
}

bool Above(float v) { return std::fabs(v) > 0.00001f; }

}  // namespace

uint32_t ParticleDataFlags(const ParticleSystemData& d) {
  uint32_t flags = 0;
  if (d.Ribbon) flags |= kPSF_Ribbon;
  if (d.Ribbon && d.RibbonToEmitter) flags |= kPSF_RibbonToEmitter;
  if (!CurveIsZero(d.GoalSeekPos) || !CurveIsZero(d.GoalSeekOri)) flags |= kPSF_Goal;
  // A spline goal needs its T curve and at least one axis curve that is not zero.
  if (!CurveIsZero(d.GoalSplineT) &&
      (!CurveIsZero(d.GoalSplineX) || !CurveIsZero(d.GoalSplineY) || !CurveIsZero(d.GoalSplineZ)))
    flags |= kPSF_GoalSpline;
  if (!CurveIsZero(d.NoiseMagnitude) &&
      (Above(d.NoiseForce) || Above(d.NoiseAccel) || Above(d.NoiseRotation)))
    flags |= kPSF_Turbulence;
  if (d.emitterType != kEMITTER_Skeleton && d.emitterType != kEMITTER_Ragdoll)
    flags |= kPSF_Deferrable;
  return flags;
}

ParticleCycle ParticleCycleOf(const ParticleSystemData& d, float timeScale) {
  ParticleCycle c;
  // Only one of the two times is set; the other keeps kParticleNoTime, so the minimum below picks
  // the one that was set.
  if (d.DurationType == kDURATION_Infinite) c.cycleLength = timeScale * d.Duration;
  else c.endTime = timeScale * d.Duration;
  c.duration = c.endTime < c.cycleLength ? c.endTime : c.cycleLength;
  return c;
}

uint16_t ComputeParticleCapacity(const ParticleSystemData& d, float duration, float ragdollFactor,
                                 uint32_t recordSize) {
  double rmax = d.ParticleRate.Maximum();
  double n = d._SpawnCount;
  const double lmax = d.ParticleLifetime.Maximum();
  const double a = d._AvgLifetime;
  if (d.emitterType == kEMITTER_Ragdoll) {
    rmax *= ragdollFactor;
    n *= ragdollFactor;
  }
  uint32_t t = 0, u = kNoLimit;
  if (d.DurationType == kDURATION_Burst) {
    t = Truncated(float(rmax + 0.5));
  } else if (d.DurationType == kDURATION_Limited) {
    // With a longest lifetime of 2, duration 5 and rate 10, t is 20. An average lifetime of 1.5
    // and a spawn count of 50 give u = 0.3 * 1.01 * 50 + 0.5, cut to 15; the smaller wins and the
    // capacity is 19.
    t = Truncated(float((lmax < duration ? lmax : duration) * rmax));
    const double share = a / duration < 1.0 ? a / duration : 1.0;
    u = Truncated(float(share * 1.01 * n + 0.5));
  } else {
    t = Truncated(float(rmax * lmax + 0.5));
    // Unlike the limited case, the share is not capped at 1: when particles outlive a cycle,
    // several cycles' spawns are alive together.
    u = Truncated(float(a / duration * 1.02 * n + 0.5));
  }
  if (u < t) t = u;
  // Gives 5461 records of 48 bytes or 4096 of 64, so for both record types the result fits in 16
  // bits.
  const uint32_t most = 262144u / (recordSize ? recordSize : 48u);
  if (t > most) t = most;
  return uint16_t(t < 4 ? 8 : t + 4);
}

float ParticleSkydomeRadius(const ParticleSystemData& d) {
  const float x = d.ScaleX.Maximum(), xy = d.ScaleX.Maximum() * d.ScaleY.Maximum();
  float c = x > xy ? x : xy;
  // The root needs C below 8192; a larger particle leaves a flat shell at 0.
  if (!(c * c < 67108864.f)) c = 8192.f;
  // For a largest particle of 100 the root term takes off about 0.6 and the last term 10, leaving
  // about 4085.4.
  return 4096.f - 2.f * (4096.f - 0.5f * std::sqrt(67108864.f - c * c)) - 0.1f * c;
}

uint32_t StepEmissionGenerator(uint64_t& state) {
  // The fold shapes the answer, not the stored state. From state 1 the next state is 16708, whose
  // top half is zero, so the answer is 16708 too.
  state = (state * 16708u) % 2147483647u;
  const uint32_t low = uint32_t(state);
  return low ^ (low >> 16);
}
