/*
 * Decides how many particles a system gives birth to in a step and fills in their records.
 * SpawnCount turns the rate into a whole number, LimitEmitPerMeter caps it by the distance moved,
 * and EmitParticles makes the records, calling SampleEmitterShape for a place and direction and
 * InitParticle for the rest. Births are spread over the step, so each particle starts with the age
 * and motion it would have gained since its moment. Positions and bounds are relative to the
 * current emitter position. WarmUp runs the same path in a loop together with the simulation
 * passes.
 */
#include "particles/ParticleEmission.h"

#include <cmath>

#include "anim/Rig.h"
#include "anim/SkeletonPose.h"
#include "core/math/Quat.h"
#include "core/math/SplinePath.h"
#include "particles/ParticleGoal.h"
#include "particles/ParticleKernels.h"
#include "particles/ParticleSystemData.h"
#include "particles/ParticleSystemInstance.h"

namespace {

constexpr float kWarmUpStep = kParticleWarmUpStep;

float Draw(ParticleRandomState& random) { return UniformRandom(random, 0.f, 1.f); }

// A count held to [0, 65535] before it becomes an integer; NaN is 0.
int32_t HeldCount(double v) {
  if (!(v > 0.0)) return 0;
  return v < 65535.0 ? int32_t(v) : 65535;
}

vec3 Mul(vec3 a, vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

// A zero or NaN vector comes back unchanged instead of being divided by its length.
vec3 FastNormalized(vec3 v) {
  const float l2 = vec3::LengthSq(v);
  if (!(l2 > 0.f)) return v;
  vec3::FastNormalize(v);
  return v;
}

// A direction over the whole sphere from two draws, and the shell radius.
vec3 SphereDirection(float u1, float u2) {
  const float theta = kParticleTwoPi * u1;
  // Bands of equal height on a sphere have equal area, so an even draw of z covers it without
  // crowding the poles. The fmax keeps rounding from putting a negative under the root.
  const float z = 2.f * u2 - 1.f;
  const float s = std::sqrt(std::fmax(1.f - z * z, 0.f));
  return {std::cos(theta) * s, std::sin(theta) * s, z};
}

// vec3::GetNormalizedSafe, and quat::FromTo below, step for step, where the
// compiler can see them: emission takes one of each a particle.
vec3 NormalizedSafe(vec3 v) {
  const float len = __builtin_sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
  return len < kMathEpsilon ? vec3{0.f, 0.f, -1.f} : v / len;
}

quat FromTo(vec3 from, vec3 to) {
  const vec3 c{from.y * to.z - from.z * to.y, from.z * to.x - from.x * to.z,
               from.x * to.y - from.y * to.x};
  float d = from.x * to.x + from.y * to.y + from.z * to.z;
  d = d < -1.f ? -1.f : (d > 1.f ? 1.f : d);
  quat out;
  // Within about 2.2 degrees of opposite the divisor below nears zero and the cross product no
  // longer gives a usable axis, so the library version takes over with a fallback axis.
  if (d < -0.99925f) {
    quat::FromTo(from, to, out, {-1.f, 0.f, 0.f});
    return out;
  }
  // For unit inputs s is twice the cosine of half the angle, so c / s has the length of its sine
  // and s / 2 is w. At 90 degrees d is 0, s is 1.414 and w is 0.707.
  const float s = __builtin_sqrtf(2.f * (d + 1.f));
  out = {c.x / s, c.y / s, c.z / s, s * 0.5f};
  const float len =
      __builtin_sqrtf(((out.x * out.x + out.y * out.y) + out.z * out.z) + out.w * out.w);
  if (len < kMathEpsilon) return quat{0.f, 0.f, 0.f, 1.f};
  out = {out.x / len, out.y / len, out.z / len, out.w / len};
  out.w = 1.f < out.w ? 1.f : out.w;
  out.w = -1.f > out.w ? -1.f : out.w;
  return out;
}

}  // namespace

// Fills every field set at birth except the position, which EmitParticles adds once it has the
// final velocity. The random stream is shared with the shape sampling and the particles that
// follow, so adding, dropping or reordering a draw changes all later ones.
void InitParticle(const ParticleSystemData& data, ParticleRecord48& r, vec3 A, vec3 N, float age0,
                  float te, uint32_t key, ParticleRandomState& random, const float* S) {
  te = ParticleClamp01(te);
  // The low seven bits of the key pick this particle's place in S. Reads go up to k + 5 here, so S
  // needs at least 133 entries.
  const uint32_t k = key & 127u;
  const float u1 = Draw(random);
  const float L = data.ParticleLifetime.Evaluate(te, 2.f * u1 - 1.f);
  const float u2 = Draw(random);
  const float speed = data.InitialSpeed.Evaluate(te, 2.f * u2 - 1.f);
  r.age = age0;
  // A particle born older than its drawn lifetime gets its age as the lifetime, which keeps t0
  // from passing 1: age 0.5 with lifetime 0.4 gives t0 = 1.
  r.inverseLifetime = 1.f / (age0 > L ? age0 : L);
  const float t0 = age0 * r.inverseLifetime;
  const float u3 = Draw(random);
  const float rotation0 = data.InitRotation.x + data.InitRotation.y * (2.f * u3 - 1.f);
  r.rotation = rotation0 + data.RotationSpeed.Evaluate(t0, S[k + 5]) * age0;
  r.scaleX = data.ScaleX.Evaluate(t0, S[k + 3]);
  r.scaleY = data.ScaleY.Evaluate(t0, S[k + 4]);
  r.key = key;
  // UseEmitterNormal blends from the emitter's axis at 0 to the shape's direction at 1. Should the
  // two cancel out, NormalizedSafe falls back to -Z.
  const vec3 B = NormalizedSafe(A * (1.f - data.UseEmitterNormal) + N * data.UseEmitterNormal);
  const float u4 = Draw(random), u5 = Draw(random);
  const float theta = kParticleTwoPi * u4;
  const float cx = data.ConeCosX(), cy = data.ConeCosY();
  // Drawing the cosine evenly between the two cone limits spreads directions evenly over the solid
  // angle. Limits of 1 and 0.5 fill a cone reaching 60 degrees from B.
  const float z = cx + (cy - cx) * u5;
  const float s = FastSqrt(1.f - z * z);
  const vec3 local{std::cos(theta) * s, std::sin(theta) * s, z};
  const quat cone = FromTo({0.f, 0.f, 1.f}, B);
  vec3 v;
  quat::Rotate(v, local, cone);
  r.velocity = v * speed;
}

// Picks a point on the bone between a random joint and its parent, with d pointing from parent to
// joint. On an early return p and d stay as the caller set them.
void SampleSkeletonPoint(ParticleSystemInstance& system, ParticleRandomState& random, vec3& p,
                         vec3& d) {
  if (!system.pose || system.jointCount <= 2) return;
  SkeletonPose& pose = *system.pose;
  const uint32_t v = StepEmissionGenerator(system.generator);
  // Joint 0 and the last one are never picked: with 10 joints the remainder is 0 to 7 and j is 1
  // to 8. The generator is the one that also makes the particle keys, so this step shifts the keys
  // that follow.
  const uint32_t j = v % uint32_t(system.jointCount - 2) + 1u;
  const Rig* rig = pose.GetRig();
  if (j >= pose.JointCount() || !rig || !rig->m_parents) return;
  const int16_t parent = rig->m_parents[j];
  if (parent < 0 || uint32_t(parent) >= pose.JointCount()) return;
  const vec4 pj = pose.GetModelTransform(uint8_t(j)).translation;
  const vec4 pp = pose.GetModelTransform(uint8_t(parent)).translation;
  const float u = Draw(random);
  p = pj.xyz() * (1.f - u) + pp.xyz() * u;
  d = FastNormalized(pj.xyz() - pp.xyz());
}

// Picks a capsule by weight, then a point on its surface with n as the outward normal, first in
// the space of the capsule's joint and then in model space. Like the skeleton version, it leaves p
// and d alone when there is nothing to sample.
void SampleRagdollPoint(ParticleSystemInstance& system, ParticleRandomState& random, vec3& p,
                        vec3& d) {
  if (system.capsules.Count() == 0 || !system.pose || system.ragdollWeight <= 0) return;
  const uint32_t v = StepEmissionGenerator(system.generator);
  const int64_t w = int64_t(v % uint32_t(system.ragdollWeight));
  uint32_t chosen = system.capsules.Count() - 1;
  int64_t sum = 0;
  for (uint32_t i = 0; i < system.capsules.Count(); ++i) {
    sum += system.capsules[i].weight;
    if (sum >= w) {
      chosen = i;
      break;
    }
  }
  const RagdollCapsule& c = system.capsules[chosen];
  const float u1 = Draw(random);
  const float theta = kParticleTwoPi * Draw(random);
  const float u3 = Draw(random);
  vec3 n;
  if (u3 < c.radius * 0.5f * c.inverseLength) {
    const float z = 2.f * u1 - 1.f;
    const float s = std::sqrt(std::fmax(1.f - z * z, 0.f));
    n = {std::cos(theta) * s, std::sin(theta) * s, z};
    p = c.start + n * c.radius;
    // The point was placed on a whole sphere around the start; the half facing along the axis
    // moves to the far end, so one sphere serves as both caps.
    if (vec3::Dot(n, c.axis) >= 0.f) p = p + c.axis * c.length;
  } else {
    n = c.side * std::cos(theta) + vec3::Cross(c.side, c.axis) * std::sin(theta);
    p = c.start + c.axis * (c.length * u1) + n * c.radius;
  }
  if (c.joint >= system.pose->JointCount()) {
    d = n;
    return;
  }
  const JointTransform& model = system.pose->GetModelTransform(uint8_t(c.joint));
  quat::Rotate(d, n, model.rotation);
  vec3 turned;
  quat::Rotate(turned, p, model.rotation);
  p = turned + model.translation.xyz();
}

// Kochanek-Bartels tangents for the piece from p1 to p2, with y acting as continuity and z as
// bias. With all three at 0 they are (p2 - p0) / 2 and (p3 - p1) / 2, as in a Catmull-Rom spline;
// tension 1 makes both zero.
void ComputeTCBTangents(vec3 p0, vec3 p1, vec3 p2, vec3 p3, SplineSegment& out, float tension,
                        float y, float z) {
  const float m = (1.f - tension) * 0.5f;
  out.start = p1;
  out.end = p2;
  out.startTangent =
      ((p2 - p1) * ((1.f - y) * (1.f - z)) + (p1 - p0) * ((1.f + z) * (1.f + y))) * m;
  out.endTangent = ((p3 - p2) * ((1.f - z) * (1.f + y)) + (p2 - p1) * ((1.f - y) * (1.f + z))) * m;
}

// --- the system's steps

int32_t ParticleSystemInstance::SpawnCount(float dt) {
  if (state != kPSS_Running || !data) return 0;
  const ParticleSystemData& d = *data;
  if (d.DurationType == kDURATION_Limited && !(duration > elapsed)) return 0;
  float f = 1.f;
  if (emitterKind == kEMITTER_Spline) {
    // Short splines emit in proportion to their length, up to the full rate at 200: a length of 50
    // gives a factor of 0.25.
    if (spline) f = (splineLength < 200.f ? splineLength : 200.f) * 0.005f;
    else if (flags & kPSF_GoalSpline) f = 1.f;
    else return 0;
  } else if (emitterKind == kEMITTER_Ragdoll) {
    f = ragdollFactor;
  }
  float t = 0.f;
  if (d.DurationType != kDURATION_Burst) {
    t = elapsed / duration;
    const float most = endTime - elapsed;
    const float step = dt < 0.f ? 0.f : (dt > most ? most : dt);
    f *= step;
  }
  const float rate = d.ParticleRate.Evaluate(t, rateFactor);
  float acc = rate * f + spawnRemainder;
  // A rate that is not a number would otherwise stay in the remainder for good.
  if (!std::isfinite(acc)) acc = 0.f;
  const float whole = std::floor(acc);
  // The fraction carries over so low rates still emit: a rate of 50 with steps of 0.03 gives 1.5,
  // so 1 now and 0.5 kept, then 2. Whole particles that find no room below are not carried.
  spawnRemainder = acc - whole;
  // A burst takes its rate as a plain count, with no step time in it, and happens once. Leaving
  // the running state blocks a second one, and clearing warmUpLeft ends the WarmUp loop after this
  // pass.
  if (d.DurationType == kDURATION_Burst) {
    state = kPSS_Stopping;
    warmUpLeft = 0.f;
  }
  const int32_t n = whole < 1.f ? 0 : HeldCount(whole);
  const int32_t room = FreeRoom();
  return n < room ? n : room;
}

int32_t ParticleSystemInstance::LimitEmitPerMeter(int32_t n) const {
  double m = 100000.0;
  // A negative MaxEmitPerMeter means no distance limit, and HeldCount then brings the 100000 down
  // to 65535.
  if (data && data->MaxEmitPerMeter >= 0.f) {
    const float d2 = vec3::LengthSq(emitterPosition - previousEmitterPosition);
    // With a limit of 10, a move of 0.5 allows 5 particles. The small term under the root and the
    // floor of 1 let an emitter at rest still emit one a step.
    const float limit = data->MaxEmitPerMeter * FastSqrt(d2 + 0.001f);
    m = limit > 1.f ? limit : 1.0;
  }
  const int32_t most = HeldCount(m);
  return n < most ? n : most;
}

void ParticleSystemInstance::EmitStep(int32_t n, float dt, ParticleRandomState& random,
                                      const float* S) {
  if (!data) return;
  float interval = 0.f;
  // The same cut at endTime as in SpawnCount, so births are spread over the time they were counted
  // for. A burst keeps 0, which makes all its particles age 0.
  if (data->DurationType != kDURATION_Burst) {
    const float most = endTime - elapsed;
    interval = dt < most ? dt : most;
  }
  EmitParticles(LimitEmitPerMeter(n), interval, random, S);
}

// Builds the curve the base followed this step, from its previous position to the current one. The
// point after it is a guess: this step repeated, turned by the angle between the last emitter
// movement and this one, with tcb.w blending from unturned at 0 to turned at 1. It reads
// emitterDelta and baseDelta, so it has to run before EmitParticles overwrites them.
void ParticleSystemInstance::BuildSmoothPath(SplineSegment& out) const {
  const vec3 d = basePosition - previousBasePosition;
  vec3 a = emitterDelta;
  vec3 b = emitterPosition - previousEmitterPosition;
  const float la = vec3::Normalize(a), lb = vec3::Normalize(b);
  vec3 turned = d;
  if (la > kMathEpsilon && lb > kMathEpsilon) {
    quat q;
    quat::FromTo(a, b, q, {-1.f, 0.f, 0.f});
    quat::Rotate(turned, d, q);
  }
  const vec4& tcb = data->SmoothTCBX;
  const vec3 e = d * (1.f - tcb.w) + turned * tcb.w;
  ComputeTCBTangents(previousBasePosition - baseDelta, previousBasePosition, basePosition,
                     basePosition + e, out, tcb.x, tcb.y, tcb.z);
}

void ParticleSystemInstance::SampleEmitterShape(uint32_t key, vec3& p, float age0, vec3 size,
                                                float c, const quat& Q, ParticleRandomState& random,
                                                vec3& d, const float* S) {
  const ParticleSystemData& data = *this->data;
  const float sx = size.x, sy = size.y, sz = size.z;
  const auto sphere = [&](vec3& offset, vec3& direction) {
    const float u0 = Draw(random), u1 = Draw(random), u2 = Draw(random);
    // The x size is the outer radius and z the inner one. The root favours the outside: with radii
    // 2 and 1, a draw of 0.25 lands at about 1.5, not 1.25.
    const float r = sz + std::sqrt(0.999f * u0 + 0.001f) * (sx - sz);
    direction = SphereDirection(u1, u2);
    offset = direction * r;
  };
  switch (emitterKind) {
    case kEMITTER_Box: {
      const float x = UniformRandom(random, -1.f, 1.f) * sx;
      const float y = UniformRandom(random, -1.f, 1.f) * sy;
      // A ribbon takes its depth from the particle's order in the batch, from -sz to sz, so
      // neighbouring records are neighbours in space. It also uses one draw fewer.
      const float z =
          (flags & kPSF_Ribbon) ? (2.f * c - 1.f) * sz : UniformRandom(random, -1.f, 1.f) * sz;
      p = {x, y, z};
      break;
    }
    case kEMITTER_Sphere:
      sphere(p, d);
      break;
    case kEMITTER_Spline: {
      vec3 point{0.f, 0.f, 0.f};
      if (spline && splineLength > 0.f) {
        vec3 world;
        spline->GetPosition(UniformRandom(random, 0.f, splineLength), world);
        // A world point has to be taken back into the emitter's space, because the turn by Q at
        // the end applies to every shape.
        quat::InverseRotate(point, world - emitterPosition, Q);
      } else if (!spline && (flags & kPSF_GoalSpline)) {
        const uint32_t k = key & 127u;
        const float t = ParticleClamp01(data.DurationType == kDURATION_Burst ? c : elapsed + age0);
        const float T = ParticleClamp01(data.GoalSplineT.Evaluate(t, S[k]));
        point = {data.GoalSplineX.Evaluate(T, S[k + 1]), data.GoalSplineY.Evaluate(T, S[k + 2]),
                 data.GoalSplineZ.Evaluate(T, S[k + 3])};
      }
      vec3 offset;
      sphere(offset, d);
      p = point + offset;
      break;
    }
    case kEMITTER_Cylinder: {
      const float theta = UniformRandom(random, 0.f, kParticleTwoPi);
      const float h = UniformRandom(random, 0.f, 1.f) * sy;
      const float r = sz + std::sqrt(UniformRandom(random, 0.001f, 1.f)) * (sx - sz);
      p = {std::cos(theta) * r, std::sin(theta) * r, h};
      d = {std::cos(theta), std::sin(theta), h};
      break;
    }
    case kEMITTER_Skeleton:
      SampleSkeletonPoint(*this, random, p, d);
      break;
    case kEMITTER_Ragdoll:
      SampleRagdollPoint(*this, random, p, d);
      break;
    case kEMITTER_Skydome: {
      const float u = UniformRandom(random, 0.01f, 1.f);
      // Squaring u gathers particles near the dome: with radius 1000 and sx 100, u = 0.5 gives 975
      // and u = 1 gives 900. Here sy and sz bound the height on the unit sphere, and particles
      // head inward.
      const float rho = skydomeRadius - u * u * sx;
      const float theta = kParticleTwoPi * Draw(random);
      const float z = UniformRandom(random, sy, sz);
      const float s = std::sqrt(std::fmax(1.f - z * z, 0.f));
      const vec3 w{std::cos(theta) * s, std::sin(theta) * s, z};
      p = w * rho;
      d = -w;
      break;
    }
    default:  // point, weather
      break;
  }
  vec3 turned;
  quat::Rotate(turned, p, Q);
  p = turned;
  quat::Rotate(turned, d, Q);
  d = turned;
}

void ParticleSystemInstance::EmitParticles(int32_t n, float T, ParticleRandomState& random,
                                           const float* S) {
  if (!data || n <= 0) return;
  // RecordAt is used without a check in the loop, so the count is held to the free room even
  // though SpawnCount has already done so.
  if (n > FreeRoom()) n = FreeRoom();
  if (n <= 0) return;
  const ParticleSystemData& d = *data;
  const float te = elapsed / duration;
  const vec3 D = emitterPosition - previousEmitterPosition;
  const vec3 Db = basePosition - previousBasePosition;
  const vec3 D0 = emitterDelta;
  const float nf = float(n);
  const vec3 dD = (D - D0) / nf;
  const float keep = 1.f - d.InheritTransformScale;
  const vec3 spread = D * keep / nf;
  const vec3 back = D * keep;
  const bool smooth = d.SmoothOrient;
  SplineSegment path{};
  if (smooth) BuildSmoothPath(path);
  quat Q;
  quat::Multiply(Q, eventOrientation, rotation);
  vec3 A;
  quat::Rotate(A, {0.f, 0.f, 1.f}, Q);
  const float tc = ParticleClamp01(te);
  const vec3 F{d.GlobalForceX.Evaluate(tc, forceFactors[0]),
               d.GlobalForceY.Evaluate(tc, forceFactors[1]),
               d.GlobalForceZ.Evaluate(tc, forceFactors[2])};
  const vec3 G{d.GlobalDragX.Evaluate(tc, dragFactors[0]),
               d.GlobalDragY.Evaluate(tc, dragFactors[1]),
               d.GlobalDragZ.Evaluate(tc, dragFactors[2])};
  const vec3 size{d.EmitterLength.Evaluate(tc, lengthFactor) * sizeMultiplier.x,
                  d.EmitterHeight.Evaluate(tc, heightFactor) * sizeMultiplier.y,
                  d.EmitterWidth.Evaluate(tc, widthFactor) * sizeMultiplier.z};
  const uint32_t first = count;
  vec3 previousBirth = previousEmitterPosition;
  vec3 lastStep = D;
  for (int32_t i = 1; i <= n; ++i) {
    ParticleRecord48& r = RecordAt(count);
    ++count;
    const uint32_t key = StepEmissionGenerator(generator);
    // The first particle is the oldest and the last is born now: T = 0.1 and n = 4 give ages
    // 0.075, 0.05, 0.025 and 0.
    const float age0 = T - float(i) * T / nf;
    vec3 p{0.f, 0.f, 0.f};
    vec3 dir = A;
    const float c = float(i - 1) / float(n - 1 > 1 ? n - 1 : 1);
    SampleEmitterShape(key, p, age0, size, c, Q, random, dir, S);
    InitParticle(d, r, A, dir, age0, te, key, random, S);
    vec3 v = r.velocity;
    // Catches up on drag and force for the time since birth in a single step. Inherited velocity
    // is added afterwards, so this drag does not touch it.
    v = v - Mul(v, G) * age0 + F * age0;
    vec3 offset;
    if (!smooth) {
      // Inherited motion runs from last step's movement towards this one's: with n = 4 the shares
      // of the change are 0, 1/4, 2/4 and 3/4.
      v = v + Mul(d.InheritVelocity, D0 + dD * float(i - 1));
      // Trails births back along the movement and reaches zero at the last particle. An
      // InheritTransformScale of 1 makes keep 0, so all are born at the emitter; the smooth branch
      // does not use this scale.
      offset = spread * float(i) - back;
    } else {
      const float s = float(i) / nf;
      vec3 birth;
      SplineSegment::Evaluate(birth, path, s);
      quat between;
      quat::Slerp(between, previousRotation, rotation, s);
      vec3 turned;
      quat::Rotate(turned, emitterOffset, between);
      birth = birth + turned;
      lastStep = birth - previousBirth;
      v = v + Mul(d.InheritVelocity, lastStep);
      previousBirth = birth;
      offset = birth - emitterPosition;
    }
    r.position = p + offset + v * age0;
    r.velocity = v;
    // Half the larger of |scaleX * scaleY| and |scaleX| pads the bounds: scales 2 and 3 give 3,
    // scales 2 and 0.5 give 1. The bounds only grow here.
    const float a = std::fabs(r.scaleX * r.scaleY), b = std::fabs(r.scaleX);
    const float e = 0.5f * (a > b ? a : b);
    for (int k = 0; k < 3; ++k) {
      const float lo = r.position[k] - e, hi = r.position[k] + e;
      if (lo < bounds.minimum[k]) bounds.minimum[k] = lo;
      if (hi > bounds.maximum[k]) bounds.maximum[k] = hi;
    }
  }
  // Kept for the next batch's velocity blend and smooth path. Calls that emit nothing return
  // earlier and leave both as they were.
  emitterDelta = smooth ? lastStep : D;
  baseDelta = Db;
  if (!ribbonRecords) return;
  vec3 axis;
  quat::Rotate(axis, {0.f, 1.f, 0.f}, Q);
  if (!smooth) {
    for (uint32_t i = first; i < count; ++i) ribbonRecords[i].axis = axis;
    return;
  }
  quat before;
  quat::Multiply(before, eventOrientation, previousRotation);
  vec3 previousAxis;
  quat::Rotate(previousAxis, {0.f, 1.f, 0.f}, before);
  // Turns the ribbon axis gradually from the previous orientation, starting exactly there; the
  // last of 4 records is three quarters of the way to the new axis.
  for (uint32_t j = 0; first + j < count; ++j) {
    vec3 blended = previousAxis + (axis - previousAxis) * (float(j) / nf);
    vec3::Normalize(blended);
    ribbonRecords[first + j].axis = blended;
  }
}

// Runs the system ahead in fixed steps before it is seen, each one emitting first and then moving
// all live particles, the new ones included. The record pointer is taken once, so the arrays have
// to stay in place during the loop.
void ParticleSystemInstance::WarmUp(const uint32_t* noise, const float* S,
                                    ParticleRandomState& random) {
  if (!data) return;
  const ParticleSystemData& d = *data;
  void* records = smallRecords ? static_cast<void*>(smallRecords) : ribbonRecords;
  const uint32_t size = RecordSize();
  while (warmUpLeft > 0.f) {
    const float step = warmUpLeft < kWarmUpStep ? warmUpLeft : kWarmUpStep;
    const int32_t n = SpawnCount(step);
    // Runs after SpawnCount, which may have set warmUpLeft to 0 for a burst. Otherwise two and a
    // half steps of time run as two full steps and a half one.
    warmUpLeft = warmUpLeft - kWarmUpStep > 0.f ? warmUpLeft - kWarmUpStep : 0.f;
    float interval = 0.f;
    if (d.DurationType != kDURATION_Burst) {
      const float most = endTime - elapsed;
      interval = step < most ? step : most;
    }
    EmitParticles(LimitEmitPerMeter(n), interval, random, S);
    if (flags & kPSF_Goal) GoalPass(d, *this, records, size, S);
    TurbulencePass(noise, *this, d, records, size, step, S);
    if (count > 0) {
      if (smallRecords) ParticleKernel48(*this, d, smallRecords, step, S);
      else ParticleKernel64(*this, d, ribbonRecords, step, S);
    }
  }
}
