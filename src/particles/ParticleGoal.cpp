/*
 * Adjusts particle records in place, either steering them to a goal or pushing them through moving
 * noise. GoalPass works out the goal and the kill terms, then hands each record to SeekGoal, which
 * may raise its age, shift its position and turn its velocity. TurbulencePass sets up the time
 * part of the noise once and takes three slopes per record to build a swirling push. Both read the
 * signed table from the low seven bits of the record's key, so a particle keeps the same random
 * factors from call to call. The highest index used is 127 + 7, so the table needs at least 135
 * entries.
 */
#include "particles/ParticleGoal.h"

#include <cmath>
#include <cstring>

#include "core/math/Quat.h"
#include "particles/ParticleRecords.h"
#include "particles/ParticleSystemData.h"
#include "particles/ParticleSystemInstance.h"

namespace {

float Dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec3 Cross(vec3 a, vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

ParticleRecord48& RecordAt(void* records, uint32_t recordSize, uint32_t i) {
  return *reinterpret_cast<ParticleRecord48*>(static_cast<uint8_t*>(records) +
                                              size_t(i) * recordSize);
}

// The noise along one coordinate with the time blend h and fraction f.
struct NoiseLine {
  const uint32_t* P;
  const float* G;  // pairs
  uint32_t base;
  float f, h;

  float Dot2(uint32_t g, float x, float y) const { return G[2 * g] * x + G[2 * g + 1] * y; }
  // Two-dimensional gradient noise, with the coordinate on one axis and time on the other. n0
  // belongs to the current time cell and n1 to the next, and h blends them. Masking after the
  // unsigned conversion makes negative sums wrap: cell 0 with offset -19 reads entry 237.
  float Value(int32_t i, int32_t offset, float x) const {
    const uint32_t a0 = base + P[uint32_t(i + offset) & 255u];
    const uint32_t a1 = base + P[uint32_t(i + offset + 1) & 255u];
    const uint32_t g00 = P[a0 & 255u], g10 = P[a1 & 255u];
    const uint32_t g01 = P[(a0 + 1) & 255u], g11 = P[(a1 + 1) & 255u];
    const float s = x * x * (3.f - 2.f * x);
    const float n0 = (1.f - s) * Dot2(g00, x, f) + s * Dot2(g10, x - 1.f, f);
    const float n1 = (1.f - s) * Dot2(g01, x, f - 1.f) + s * Dot2(g11, x - 1.f, f - 1.f);
    return (1.f - h) * n0 + h * n1;
  }
  // The derivative on the coordinate's own cell.
  float Slope(float c, int32_t offset) const {
    const int32_t i = int32_t(c) & 255;  // truncation toward zero
    const float x = c - std::floor(c);
    // A central difference: the samples lie 0.0002 apart, and dividing by that is multiplying by
    // 5000.
    return (Value(i, offset, x + 0.0001f) - Value(i, offset, x - 0.0001f)) * 5000.f;
  }
};

}  // namespace

void SeekGoal(const ParticleSystemData& data, ParticleRecord48& r, float a, float b, vec3 goal,
              const float* S) {
  const uint32_t k = r.key & 127u;
  const float t = r.age * r.inverseLifetime;
  const float tc = ParticleClamp01(t);
  const float lifetime = 1.f / r.inverseLifetime;
  const float P = data.GoalSeekPos.Evaluate(tc, S[k + 6]);
  const float O = data.GoalSeekOri.Evaluate(tc, S[k + 7]);
  const vec3 delta = goal - r.position;
  const float d2 = Dot(delta, delta);
  // With GoalPass's terms this runs from about 0 at 1.5 radii to a whole lifetime at the radius.
  // For radius 2, a is about 9 and b about 0.2, so a squared distance of 6.5 gives half the
  // lifetime. Farther out it is negative, and since age is only ever raised, nothing happens
  // there.
  float aged = (a - d2) * b * lifetime;
  if (aged > lifetime) aged = lifetime;
  if (aged > r.age) r.age = aged;
  // Uses t from before the age was raised. With P = 1 and age 1 of a lifetime of 2, the record
  // covers 0.5 * 0.5 = 0.25 of the way.
  r.position = r.position + delta * (P * t * r.inverseLifetime);
  const float v2 = Dot(r.velocity, r.velocity);
  // Written as a negation so that NaN also returns; it also keeps the division below away from
  // zero lengths.
  if (!(v2 > 0.00001f && d2 > 0.00001f && std::fabs(O) > 0.00001f)) return;
  float c = Dot(r.velocity, delta) / std::sqrt(v2 * d2);
  // A rounded cosine past 1 would make the angle, and the velocity, NaN.
  c = c > 1.f ? 1.f : (c < -1.f ? -1.f : c);
  const float theta = std::acos(c);
  float turn;
  // Stops correcting within about 11 degrees of the goal direction. With O = 0.5 and the goal at
  // 90 degrees, the velocity turns by 45.
  if (O >= 0.f) turn = c >= 0.98f ? 0.f : O * theta;
  else turn = c < -0.98f ? 0.f : O * theta;  // negative: away from the goal
  if (turn > kParticleTwoPi) turn = kParticleTwoPi;
  if (turn < -kParticleTwoPi) turn = -kParticleTwoPi;
  if (turn == 0.f) return;
  vec3 axis = Cross(r.velocity, delta);
  const float axisLength = std::sqrt(Dot(axis, axis));
  // Velocity pointing straight away from the goal gives no unique axis to turn about, so it is
  // left as it is.
  if (!(axisLength > 0.f)) return;
  axis = axis / axisLength;
  const float half = 0.5f * turn;
  const float sh = std::sin(half);
  const quat q{axis.x * sh, axis.y * sh, axis.z * sh, std::cos(half)};
  vec3 turned;
  quat::Rotate(turned, r.velocity, q);
  r.velocity = turned;
}

void GoalPass(const ParticleSystemData& data, ParticleSystemInstance& system, void* records,
              uint32_t recordSize, const float* S) {
  if (!(system.flags & (kPSF_GoalPoint | kPSF_GoalSpline))) return;
  // The spline takes precedence when both flags are set.
  if (!(system.flags & kPSF_GoalSpline)) {
    const float R = data.GoalKillRadius;
    const float a = (1.5f * R) * (1.5f * R) - 0.00001f;
    const float room = a - R * R;
    // The floor avoids dividing by zero for a zero radius; a is then negative, so nothing is
    // killed.
    const float b = 1.f / (room > 0.00001f ? room : 0.00001f);
    for (uint32_t i = 0; i < system.count; ++i)
      SeekGoal(data, RecordAt(records, recordSize, i), a, b, system.goalPoint, S);
    return;
  }
  quat frame;
  quat::Multiply(frame, system.eventOrientation, system.rotation);
  for (uint32_t i = 0; i < system.count; ++i) {
    ParticleRecord48& r = RecordAt(records, recordSize, i);
    const uint32_t k = r.key & 127u;
    const float t = ParticleClamp01(r.age * r.inverseLifetime);
    // Age is first mapped to a place T on the spline, and the three axes are then read at T. The
    // clamp keeps T in range whatever the random factor did.
    const float T = ParticleClamp01(data.GoalSplineT.Evaluate(t, S[k]));
    const vec3 local{data.GoalSplineX.Evaluate(T, S[k + 1]), data.GoalSplineY.Evaluate(T, S[k + 2]),
                     data.GoalSplineZ.Evaluate(T, S[k + 3])};
    vec3 goal;
    quat::Rotate(goal, local, frame);
    SeekGoal(data, r, 0.f, 0.f, goal, S);
  }
}

void TurbulencePass(const uint32_t* noise, ParticleSystemInstance& system,
                    const ParticleSystemData& data, void* records, uint32_t recordSize, float dt,
                    const float* S) {
  if (!(system.flags & kPSF_Turbulence)) return;
  const float tau = data.NoiseParam.x * system.totalTime;
  const float f = tau - std::floor(tau);
  NoiseLine line;
  line.P = noise;
  line.G = reinterpret_cast<const float*>(noise + 512);
  line.f = f;
  line.h = f * f * (3.f - 2.f * f);
  // Held before the conversion: a time past the int range would be undefined.
  const float held = std::fabs(tau) < 2e9f ? tau : 0.f;
  // For tau = 3.25, f is 0.25, h is 0.15625 and base is 3 + 65 = 68.
  line.base = (uint32_t(int32_t(held)) + 65u) & 255u;
  const vec3 e = system.emitterPosition;
  const vec3 res = data.NoiseResolution, gain = data.NoiseGain;
  for (uint32_t i = 0; i < system.count; ++i) {
    ParticleRecord48& r = RecordAt(records, recordSize, i);
    const uint32_t k = r.key & 127u;
    const float X = r.position.x * res.x + e.x + S[k + 3] * data.NoiseParam.y * res.x;
    const float Y = r.position.y * res.y + e.y;
    const float Z = r.position.z * res.z + e.z + S[k + 6] * data.NoiseParam.z * res.z;
    const float A =
        data.NoiseMagnitude.Evaluate(ParticleClamp01(r.age * r.inverseLifetime), S[k + 3]);
    auto held2 = [](float c) { return std::fabs(c) < 2e9f ? c : 0.f; };
    const float dx = line.Slope(held2(X), 19), dy = line.Slope(held2(Y), 41),
                dz = line.Slope(held2(Z), -19);
    // Differences of slopes, as in a curl: slopes 1, 2, 3 give (-1, 2, -1). The three always
    // cancel in sum, so equal slopes push nowhere.
    const float cx = dy - dz, cy = dz - dx, cz = dx - dy;
    const vec3 delta{gain.x * A * cx, gain.y * A * cy, gain.z * A * cz};
    r.position = r.position + delta * (data.NoiseForce * dt);
    r.velocity = r.velocity + delta * (data.NoiseAccel * dt);
    // Uses the squared length, so the spin's direction depends on the signs of A and
    // NoiseRotation, not on the swirl.
    r.rotation += (cx * cx + cy * cy + cz * cz) * A * data.NoiseRotation * dt;
  }
}
