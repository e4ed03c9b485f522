/*
 * Advances particles by Verlet integration and relaxes them back to pins, colliders and segment
 * lengths, in the model space of the pose. A simulation is built, given constraints, then Reset,
 * which fills the positions and packs the chains the solver reads. For a frame, UpdateRoot turns
 * the base joint's motion into offsets that Integrate consumes; Step, or BeginStep, SolveStep
 * until false and FinishStep, does the rest. The plain loop in SolveConstraints defines the
 * result; the sweep, wave and strand solvers reorder that work, so a change to its arithmetic must
 * be made in all of them.
 */
#include "clothsim/Verlet.h"

#include <emmintrin.h>

#include <cstring>
#include <type_traits>

#include "anim/JointTransform.h"
#include "anim/SkeletonPose.h"
#include "core/math/Random.h"

namespace {

// Corrections across a distance below this are skipped: coincident points have
// no direction to push along.
constexpr float kMinDistance = 1e-6f;
constexpr float kMinDistanceSq = kMinDistance * kMinDistance;

// vec4 carries no alignment of its own; the particle block is aligned, records
// and members need not be.
inline __m128 Load(const vec4& v) { return _mm_loadu_ps(&v.x); }
inline void Store(vec4& v, __m128 r) { _mm_storeu_ps(&v.x, r); }
inline __m128 Splat(float f) { return _mm_set1_ps(f); }
inline __m128 FromVec3(vec3 v) { return _mm_setr_ps(v.x, v.y, v.z, 0.0f); }
inline __m128 Select(__m128 mask, __m128 a, __m128 b) {  // mask ? a : b
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
// x·x + y·y + z·z in every lane.
inline __m128 Dot3(__m128 a, __m128 b) {
  __m128 m = _mm_mul_ps(a, b);
  __m128 x = _mm_shuffle_ps(m, m, _MM_SHUFFLE(0, 0, 0, 0));
  __m128 y = _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1));
  __m128 z = _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 2, 2, 2));
  return _mm_add_ps(_mm_add_ps(x, y), z);
}
// Clears w, so nothing a vector carries there can leak into a position.
inline __m128 ZeroW(__m128 v) {
  const __m128 mask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  return _mm_and_ps(v, mask);
}

// The share of a segment's error each end takes, from its squared length and its limits:
// zero within the limits or for ends too close to give a direction.
inline __m128 LimitFactor(__m128 l2, __m128 mn, __m128 mx) {
  const __m128 len = _mm_sqrt_ps(l2);
  // With limits 0.9 and 1.0, a length of 1.25 gets target 1.0 and factor 1 - 1/1.25 = 0.2, which
  // pulls the ends together by 0.25 in all. A length of 0.8 gets target 0.9 and factor -0.125,
  // which pushes them apart by 0.1. The maximum is chosen last, so it wins if the two limits
  // cross.
  __m128 target = Select(_mm_cmplt_ps(l2, _mm_mul_ps(mn, mn)), mn, len);
  target = Select(_mm_cmpgt_ps(l2, _mm_mul_ps(mx, mx)), mx, target);
  const __m128 apart = _mm_cmpgt_ps(l2, Splat(kMinDistanceSq));
  // Within the limits the target is the length itself and the quotient is exactly 1, so the factor
  // is exactly 0 and the segment does not drift. The max keeps the division finite for lanes the
  // mask then zeroes.
  return _mm_and_ps(
      apart, _mm_sub_ps(Splat(1.0f), _mm_div_ps(target, _mm_max_ps(len, Splat(kMinDistance)))));
}

// The move, along p1 - p0, that brings a segment back within its limits (min in
// lane 0, max in lane 1); coincident ends get none.
inline __m128 SegmentCorrection(__m128 p0, __m128 p1, __m128 limits) {
  const __m128 d = _mm_sub_ps(p1, p0);
  const __m128 mn = _mm_shuffle_ps(limits, limits, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128 mx = _mm_shuffle_ps(limits, limits, _MM_SHUFFLE(1, 1, 1, 1));
  return _mm_mul_ps(LimitFactor(Dot3(d, d), mn, mx), d);
}

// LimitFactor for four segments, one a lane.
inline __m128 LaneSegmentFactor(__m128 mn, __m128 mx, __m128 dx, __m128 dy, __m128 dz) {
  return LimitFactor(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz)), mn, mx);
}

// The integer-seeded roots, four lanes; lanes of l² 0 give garbage that callers
// mask away.
inline __m128 FastInvSqrt4(__m128 l2) {
  // Halving the float's bits and subtracting them from the constant roughly halves and negates the
  // exponent, which gives a first guess. The two Newton steps, y(1.5 - 0.5 l2 y²), then refine it,
  // so the result is close but not exact.
  __m128i bits = _mm_castps_si128(l2);
  __m128 y = _mm_castsi128_ps(_mm_sub_epi32(_mm_set1_epi32(0x5f375a86), _mm_srli_epi32(bits, 1)));
  const __m128 half = Splat(0.5f), threeHalves = Splat(1.5f);
  for (int i = 0; i < 2; ++i)
    y = _mm_mul_ps(y, _mm_sub_ps(threeHalves, _mm_mul_ps(_mm_mul_ps(half, l2), _mm_mul_ps(y, y))));
  return y;
}
inline __m128 FastSqrt4(__m128 l2) {
  __m128i bits = _mm_castps_si128(l2);
  // Halving the bits halves the exponent and the constant restores its bias. For 2 the guess is
  // 1.5, the first averaging step gives 1.41667 and the second 1.414216.
  __m128 s = _mm_castsi128_ps(_mm_add_epi32(_mm_srli_epi32(bits, 1), _mm_set1_epi32(0x1fc00000)));
  for (int i = 0; i < 2; ++i) s = _mm_div_ps(_mm_add_ps(_mm_mul_ps(s, s), l2), _mm_add_ps(s, s));
  return s;
}
inline float Lane0(__m128 v) { return _mm_cvtss_f32(v); }

inline vec3 RotateVec(vec3 v, const quat& q) {
  vec3 out;
  quat::Rotate(out, v, q);
  return out;
}
inline vec3 InverseRotateVec(vec3 v, const quat& q) {
  vec3 out;
  quat::InverseRotate(out, v, q);
  return out;
}
// The rotated +z axis of q.
inline vec3 ZAxis(const quat& q) {
  return {2.0f * (q.y * q.w + q.x * q.z), 2.0f * (q.y * q.z - q.x * q.w),
          q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z};
}
inline vec3 Mul(vec3 a, vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline vec3 OneMinus(vec3 a) { return {1.0f - a.x, 1.0f - a.y, 1.0f - a.z}; }

// Rows 0-2 the rotation's axes times scale, row 3 the position with 1.
void MakeFrame(const quat& rotation, vec3 scale, vec3 position, mat4& out) {
  // Points are multiplied as rows, so scaling a whole row stretches along the frame's own axis and
  // leaves the position row alone.
  mat4::FromQuat(rotation, out);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.m[r][c] *= scale[r];
  out.m[3][0] = position.x;
  out.m[3][1] = position.y;
  out.m[3][2] = position.z;
  out.m[3][3] = 1.0f;
}

// The rotation part of the inverse of M (identity when singular), as a matrix
// without translation.
mat4 InverseRotationPart(const mat4& M) {
  mat4 inv;
  mat4::InverseOrIdentity(M, inv);
  inv.m[3][0] = inv.m[3][1] = inv.m[3][2] = 0.0f;
  inv.m[3][3] = 1.0f;
  return inv;
}

// Infinity minus infinity and NaN minus NaN are both NaN, which equals nothing, so the test fails
// for them. It depends on the compiler keeping IEEE rules; a finite-math mode could fold it to
// true.
inline bool Finite(float f) { return f - f == 0.0f; }

// Blends towards the target: weight 1 with inverse 0 lands on it, 0.5 goes half way. The inverse
// is passed in because pins store it beside the weight.
void PointToTarget(__m128& p, __m128 target, __m128 w, __m128 invW) {
  p = _mm_add_ps(_mm_mul_ps(w, target), _mm_mul_ps(invW, p));
}

// Pushes p out of the sphere (c, r) when inside it, four particles in lanes.
inline void SphereKernel(__m128& px, __m128& py, __m128& pz, __m128 cx, __m128 cy, __m128 cz,
                         __m128 r) {
  __m128 dx = _mm_sub_ps(px, cx), dy = _mm_sub_ps(py, cy), dz = _mm_sub_ps(pz, cz);
  __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
  __m128 inside =
      _mm_and_ps(_mm_cmplt_ps(d2, _mm_mul_ps(r, r)), _mm_cmpgt_ps(d2, Splat(kMinDistanceSq)));
  // A point 0.3 from the centre of a sphere of radius 0.5 has its offset scaled by 0.5 / 0.3,
  // which puts it on the surface. The max keeps the root's argument above zero for a point at the
  // centre; that lane is not inside by the mask, so it keeps its old place.
  __m128 scale = _mm_mul_ps(r, FastInvSqrt4(_mm_max_ps(d2, Splat(kMinDistanceSq))));
  px = Select(inside, _mm_add_ps(cx, _mm_mul_ps(dx, scale)), px);
  py = Select(inside, _mm_add_ps(cy, _mm_mul_ps(dy, scale)), py);
  pz = Select(inside, _mm_add_ps(cz, _mm_mul_ps(dz, scale)), pz);
}

// A capsule placed by its frame for one solve. The radius is stored in all four lanes, ready for
// the kernel.
struct GatheredCapsule {
  vec4 a, b, axis, radius;
};
struct GatheredSphere {
  vec4 centre, radius;
};

}  // namespace

namespace verlet_math {
// The scalar forms run the lane code in lane 0, so a scalar caller gets the same bits as the
// solver.
float FastSqrt(float lengthSq) { return Lane0(FastSqrt4(_mm_set_ss(lengthSq))); }
float FastInvSqrt(float lengthSq) { return Lane0(FastInvSqrt4(_mm_set_ss(lengthSq))); }
}  // namespace verlet_math

// Records the construction frame; its inverse later turns rest offsets into offsets local to the
// root. No particle memory is made here: VerletSim passes a count of 0 and a null array, then
// allocates and sets the count itself.
Verlet::Verlet(uint32_t count, const vec4* positions, const Transform& transform) : m_count(count) {
  m_rootRestPosition = count ? positions[0].xyz() : vec3{0, 0, 0};
  m_rootPosition = m_relRootPosition = transform.position;
  m_rootRotation = m_relRootRotation = m_constructionRotation = transform.rotation;
  MakeFrame(transform.rotation, {1, 1, 1}, transform.position, m_rootFrame);
  mat4::InverseOrIdentity(m_rootFrame, m_invInitialFrame);
}

Verlet::~Verlet() {
  for (vec4* chain : m_chains) MemoryManager::Instance().Free(chain);
  if (m_packedChains) MemoryManager::Instance().Free(m_packedChains);
  // The five particle arrays are slices of this block, so this one call frees them all.
  if (m_block) MemoryManager::Instance().Free(m_block);
  // The strand lengths share the rest segments' block.
  if (m_restSegments) MemoryManager::Instance().Free(m_restSegments);
  // The strand sways are the second half of this block.
  if (m_strandPhases) MemoryManager::Instance().Free(m_strandPhases);
}

// Turns an offset from a particle's rest place into one local to the root. With the root at
// (0,0,1), a particle at (0,0,0.6), no offset and an unrotated frame, the result is (0,0,-0.4). It
// is transformed as a direction, so the frame's translation plays no part. A particle index out of
// range leaves the given offset to count from the root itself.
vec3 Verlet::ConstructionOffset(vec3 offset, int32_t particle) const {
  vec3 rel = offset;
  if (particle >= 0 && uint32_t(particle) < m_count)
    rel += m_restPositions[particle].xyz() - m_restPositions[0].xyz();
  vec3 local;
  mat4::TransformDirection(local, rel, m_invInitialFrame);
  return local;
}

// Frame -1 makes the target follow the root frame. An iteration applies pins twice, so a weight of
// 0.5 leaves a quarter of the error if nothing moves the particle in between.
void Verlet::AddPin(vec3 offset, int32_t particle, float weight) {
  const vec3 local = ConstructionOffset(offset, particle);
  VerletPin pin{};
  pin.offset = {local.x, local.y, local.z, 0.0f};
  pin.weight = weight;
  pin.invWeight = 1.0f - weight;
  pin.particle = particle;
  pin.frame = -1;
  m_pins.Add(pin);
}

// A leash rather than a pin: the solver leaves the particle alone until it is farther than
// maxDistance from the offset's place under the root frame.
void Verlet::AddAnchor(vec3 offset, int32_t particle, float maxDistance) {
  m_anchorConstraints.Add({ConstructionOffset(offset, particle), particle, maxDistance});
}

// Limits the direction of the first segment around its rest direction, so it needs two particles.
// The limit is kept as a cosine, which the solver can compare without an arc cosine: 60 degrees is
// stored as 0.5, and the cone acts when the segment's cosine falls below that.
void Verlet::AddCone(float maxAngleDegrees) {
  if (m_count < 2) return;
  vec3 axis = m_restPositions[1].xyz() - m_restPositions[0].xyz();
  vec3::Normalize(axis);
  m_coneConstraints.Add(
      {{axis.x, axis.y, axis.z, __builtin_cosf(maxAngleDegrees * 0.017453292f)}, 0});
}

void Verlet::AddSphereCollider(vec4 centreAndRadius, int32_t frame) {
  float r = centreAndRadius.w + m_particleRadius;
  m_sphereColliders.Add({centreAndRadius.xyz(), r < 0.01f ? 0.01f : r, frame});
}

// Grown by the particle radius like a sphere. Coincident ends store an inverse length of 0 instead
// of dividing by zero.
void Verlet::AddCapsuleCollider(vec3 p0, vec3 p1, float radius, int32_t frame) {
  float r = radius + m_particleRadius;
  VerletCapsule c{};
  c.p0 = {p0.x, p0.y, p0.z, 0.0f};
  c.p1 = {p1.x, p1.y, p1.z, 0.0f};
  c.frame = frame;
  c.radius = r < 0.01f ? 0.01f : r;
  c.length = vec3::Distance(p0, p1);
  c.invLengthSq = c.length > 0.0f ? 1.0f / (c.length * c.length) : 0.0f;
  m_capsuleColliders.Add(c);
}

// The offset is measured along the normal from the origin of the frame. After the particle radius
// is added, a sum still below zero is raised to 0, which puts the plane through that origin.
void Verlet::AddPlaneCollider(vec4 normalAndOffset, int32_t frame) {
  float offset = normalAndOffset.w + m_particleRadius;
  VerletPlane p{};
  p.normal = normalAndOffset.xyz();
  p.offset = offset < 0.0f ? 0.0f : offset;
  p.frame = frame;
  m_planeColliders.Add(p);
}

void Verlet::SetGroundPlane(vec4 normalAndOffset) {
  float lift = m_particleRadius + 0.01f;
  float offset = normalAndOffset.w + (lift > 0.01f ? lift : 0.01f);
  vec3 n = normalAndOffset.xyz();
  m_groundPlaneCount = 1;
  m_groundPlane.normal = n;
  m_groundPlane.offset = offset;
  m_groundPlane.frame = 0;
  m_groundPlane.friction = 1;
  m_groundPlane.worldPoint = {n.x * offset, n.y * offset, n.z * offset, 0.0f};
  m_groundPlane.worldNormal = {n.x, n.y, n.z, 0.0f};
}

// Stores a chain of consecutive particles as one run of vec4. The two length arrays must hold
// count - 1 entries, one for each segment. The solver reads the packed copy, so a chain takes
// effect at the next PackChains.
void Verlet::AddChain(int32_t first, int32_t count, const float* minLengths,
                      const float* maxLengths, float strength, float parentShare, float tautLength,
                      float tautFraction) {
  // Both values are known to be non-negative when they are added as unsigned, so the sum cannot
  // wrap past the comparison.
  if (count < 1 || first < 0 || uint32_t(first) + uint32_t(count) > m_count) return;
  const uint32_t units = verlet_chain::Units(count);
  auto* c = static_cast<vec4*>(AllocOrDie(units * sizeof(vec4), 16, kMem_VerletSim));
  memset(c, 0, units * sizeof(vec4));
  // The two integers are stored as raw bits in float lanes and must be read back as bits, not
  // converted. A taut length of 0 switches the straightening pass off for this chain.
  c[0] = {__builtin_bit_cast(float, first), __builtin_bit_cast(float, count),
          tautLength > 0.0f ? tautLength : 0.0f, tautFraction};
  // Holds the strength, the parent's share s and s - 1. With s = 0.2 the parent end moves 0.2 of a
  // correction towards the child and the child moves 0.8 back, which together close the whole
  // error.
  c[1] = {strength, parentShare, parentShare - 1.0f, 0.0f};
  // Each segment stores its limits twice: x and y are the working pair the solver reads, z and w
  // the authored pair that RescaleChainLengths scales from.
  for (int32_t k = 0; k + 1 < count; ++k)
    c[2 + k] = {minLengths[k], maxLengths[k], minLengths[k], maxLengths[k]};
  m_chains.Add(c);
}

// Copies the chains end to end into one block that the solvers walk by adding each chain's unit
// count. Scaling touches the packed copy alone, so packing again brings back the authored lengths.
void Verlet::PackChains() {
  if (m_packedChains) MemoryManager::Instance().Free(m_packedChains);
  m_packedChains = nullptr;
  m_packedChainCount = m_chains.Count();
  uint32_t units = 0;
  for (const vec4* c : m_chains) units += verlet_chain::Units(verlet_chain::Count(c));
  if (units == 0) return;
  m_packedChains = static_cast<vec4*>(AllocOrDie(units * sizeof(vec4), 16, kMem_VerletSim));
  vec4* out = m_packedChains;
  for (const vec4* c : m_chains) {
    const uint32_t n = verlet_chain::Units(verlet_chain::Count(c));
    memcpy(out, c, n * sizeof(vec4));
    out += n;
  }
  SolveTable();
  const uint32_t k = m_chains.Count();
  // The strand solver gives each chain a lane, so it needs two to four chains of equal length, at
  // least one segment each, that share no particle. Ranges [1,5) and [5,9) pass the overlap test
  // because 5 < 5 is false; [1,5) and [4,8) fail it.
  m_alikeChains = k >= 2 && k <= 4;
  for (uint32_t a = 0; a < k && m_alikeChains; ++a) {
    const int32_t fa = verlet_chain::First(m_chains[a]), ma = verlet_chain::Count(m_chains[a]);
    if (ma < 2 || ma != verlet_chain::Count(m_chains[0])) m_alikeChains = false;
    for (uint32_t b = 0; b < a && m_alikeChains; ++b) {
      const int32_t fb = verlet_chain::First(m_chains[b]);
      if (fa < fb + ma && fb < fa + ma) m_alikeChains = false;
    }
  }
}

// Index -1, or an index past the matrices, gives the root frame. Index 0 gives the identity when
// no matrices are set, and joint matrix 0 when they are.
const mat4& Verlet::Frame(int32_t index) const {
  if (index < 0 || !m_jointMatrices || uint32_t(index) >= m_jointMatrixCount) {
    return index == 0 ? mat4::kIdentity : m_rootFrame;
  }
  return m_jointMatrices[index];
}

// Turns the owner's motion into the one-step inertia offset that Integrate subtracts from the
// velocity. By length of the damped motion: up to about 0.39 it is blended in, from there to about
// 1.41 the previous value is kept, and beyond that the particles return to rest as after a jump. A
// non-finite input also keeps the previous value.
void Verlet::FilterInertia(vec3 axisChange, vec3 displacement) {
  vec3 raw = (Mul(m_transDamping, displacement) + Mul(m_rotationDamping, axisChange)) * 1.5f;
  const float rawSq = vec3::LengthSq(raw);
  vec3 result = m_motionVector;
  if (!Finite(rawSq)) {
    // Nothing sensible to inject.
  } else if (rawSq > 0.15f) {
    if (rawSq > 2.0f) {
      ReturnToRest();
      result = {0, 0, 0};
    }
  } else {
    // Growing motion follows the tunable filter, while shrinking motion closes 0.9 of the gap at
    // once, so the effect dies away quickly when the owner stops.
    const float t = rawSq >= vec3::LengthSq(m_motionVector) ? m_motionFilter : 0.9f;
    result = m_motionVector + (raw - m_motionVector) * t;
  }
  m_motionVector = result;
  m_inertiaOffset = {result.x, result.y, result.z, 0.0f};
}

// Equal current and previous positions mean zero velocity, and clearing the motion offsets stops
// the next Integrate from kicking the particles. The directions come from those saved by Reset,
// which must have run before. Whole capacities are copied, so the spare entries return to rest as
// well.
void Verlet::ReturnToRest() {
  memcpy(m_positions, m_restPositions, m_capacity * sizeof(vec4));
  memcpy(m_prevPositions, m_restPositions, m_capacity * sizeof(vec4));
  memcpy(m_particleDirections, m_resetDirections, m_capacity * sizeof(vec4));
  m_motionVector = m_rootMotionVector = {0, 0, 0};
  m_inertiaOffset = m_carryOffset = {0, 0, 0, 0};
}

// UpdateRoot reads these for gravity and for the world-space share, so they must be set before it
// runs for the frame.
void Verlet::SetEntityFrames(const Transform& current, const Transform& previous) {
  m_entityPosition = current.position;
  m_entityRotation = current.rotation;
  m_prevEntityPosition = previous.position;
  m_prevEntityRotation = previous.rotation;
}

// Splits a move of the root into the part particles follow and works out gravity for the new pose.
// A damping of 1 on an axis removes that axis from the motion and 0 passes it whole. The result
// goes into m_carryOffset, which Integrate adds to both current and previous positions, so it
// moves particles without giving them speed.
void Verlet::ComputeRootMotion(vec3 fromPosition, const quat& fromRotation, vec3 toPosition,
                               const quat& toRotation, const quat& gravityRotation, vec3 linear,
                               vec3 rotational) {
  const vec3 delta = toPosition - fromPosition;
  const float lever = m_rootRestPosition.z;
  // Treats the root as the end of a lever half its rest height long. If the z axis turns from
  // (0,0,1) to (1,0,0) with a rest height of 1.6, the swing is (0.8, 0, -0.8).
  const vec3 swing = (ZAxis(toRotation) - ZAxis(fromRotation)) * (0.5f * lever);
  m_rootMotionVector = Mul(OneMinus(linear), delta) + Mul(OneMinus(rotational), swing);
  m_carryOffset = {m_rootMotionVector.x, m_rootMotionVector.y, m_rootMotionVector.z, 0.0f};

  const vec3 gLocal = InverseRotateVec(m_gravity, m_entityRotation);
  quat invC, t, q;
  quat::Inverse(invC, m_constructionRotation);
  quat::Multiply(t, invC, gravityRotation);      // gravityRotation ⊗ C⁻¹
  quat::Multiply(q, t, m_constructionRotation);  // C ⊗ that
  // The size of m_localGravity is how much of gravity turns with the root, and its sign is the way
  // that part points. At 0.25, three quarters stay fixed in the entity's space and one quarter is
  // rotated by q; at -0.25 that quarter is reversed.
  const float sigma = m_localGravity >= 0.0f ? 1.0f : -1.0f;
  const float lambda = __builtin_fabsf(m_localGravity);
  m_effectiveGravity = gLocal * (1.0f - lambda) + RotateVec(gLocal, q) * (sigma * lambda);
}

// Moves the root to the base joint of the pose and returns how many full simulation steps it ran
// on the way. Without forcing it runs none and leaves one offset for the owner's step. An empty or
// non-finite pose returns 0 and leaves the root where it was; a joint index out of range falls
// back to joint 0.
uint32_t Verlet::UpdateRoot(SkeletonPose& pose, uint8_t baseJoint, bool force) {
  if (pose.JointCount() == 0) return 0;
  if (baseJoint >= pose.JointCount()) baseJoint = 0;
  JointTransform J = pose.GetModelTransform(baseJoint);
  // A scale near zero or non-finite becomes 1, because the transform is inverted just below.
  for (int i = 0; i < 3; ++i)
    if (__builtin_fabsf(J.scale[i]) < 0.00001f || !Finite(J.scale[i])) J.scale[i] = 1.0f;
  quat::SafeNormalize(J.rotation);
  JointTransform invJ, R;
  JointTransform::Inverse(J, invJ);
  // Joint 0 as seen from the base joint. The catch-up steps take their felt motion from this
  // relative transform, not from the base joint's own path.
  JointTransform::Multiply(invJ, R, pose.GetModelTransform(0));
  quat::SafeNormalize(R.rotation);
  const vec3 jPos = J.translation.xyz(), rPos = R.translation.xyz();
  // One bad component makes the whole sum non-finite, so a single test covers both transforms.
  const float all = jPos.x + jPos.y + jPos.z + rPos.x + rPos.y + rPos.z +
                    quat::Dot(J.rotation, J.rotation) + quat::Dot(R.rotation, R.rotation);
  if (!Finite(all)) return 0;

  uint32_t substeps = 0;
  if (!force && m_forcedSteps == 0) {
    ComputeRootMotion(m_rootPosition, m_rootRotation, jPos, J.rotation, J.rotation, m_rootDamping,
                      m_rootRotationDamping);
  } else {
    // Picks the number of catch-up steps from how far the root jumped. A move of 0.15 asks for 15
    // and an alpha of 9 asks for 6; with a base of 4 the largest, 15, is taken. Both scales stop
    // at 30, and forced steps can raise the count further.
    const float d = vec3::Distance(m_rootPosition, jPos);
    // For unit quaternions this is the cosine of half the turn, so the 45 in the scale below
    // corresponds to a turn of 90 degrees. It is clamped because rounding can push it just past 1,
    // where the arc cosine is NaN.
    float dot = quat::Dot(m_rootRotation, J.rotation);
    dot = dot < -1.0f ? -1.0f : (dot > 1.0f ? 1.0f : dot);
    const float alpha = __builtin_fabsf(__builtin_acosf(dot) * 57.29578f);
    auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
    float want = float(m_catchUpBase);
    want = __builtin_fmaxf(want, 30.0f * clamp01(alpha / 45.0f));
    want = __builtin_fmaxf(want, 30.0f * clamp01(d / 0.3f));
    uint32_t steps = uint32_t(want);
    if (m_forcedSteps > steps) steps = m_forcedSteps;
    const vec3 j0 = m_rootPosition, r0 = m_relRootPosition;
    const quat jq0 = m_rootRotation, rq0 = m_relRootRotation;
    const vec3 linear = m_rootDamping * 0.65f;
    // The last segment (t = 1) is carried by the owner's final step.
    for (uint32_t s = 1; s <= steps; ++s) {
      // Interpolates from the old root to the new one, so constraints meet a series of small moves
      // instead of one jump. With ten steps, nine are simulated here and reported; the tenth sets
      // the root and offsets, and the owner's own step simulates it.
      const float t = float(s) / float(steps);
      const vec3 jt = j0 + (jPos - j0) * t, rt = r0 + (rPos - r0) * t;
      quat jqt, rqt;
      quat::Slerp(jqt, jq0, J.rotation, t);
      quat::Slerp(rqt, rq0, R.rotation, t);
      ComputeRootMotion(m_relRootPosition, m_relRootRotation, rt, rqt, jqt, linear, vec3::kOne);
      // Replaces the carry that ComputeRootMotion has just stored: the particles ride along with
      // the root's move except for the motion they are meant to feel. It needs the previous
      // m_rootPosition, so it must come before the assignment below.
      const vec3 carry = (jt - m_rootPosition) - m_rootMotionVector;
      m_carryOffset = {carry.x, carry.y, carry.z, 0.0f};
      m_rootPosition = jt;
      m_rootRotation = jqt;
      m_relRootPosition = rt;
      m_relRootRotation = rqt;
      MakeFrame(jqt, {1, 1, 1}, jt, m_rootFrame);
      if (s == steps) break;
      RunHairForces(m_timeStep);
      Integrate(m_timeStep);
      // The solve is not deferred here, so it runs to its end before the next interpolated root is
      // set.
      SolveConstraints();
      ++substeps;
    }
    // Forced steps run down by up to ten a call, so 25 becomes 15, 5 and then 0, and the unsigned
    // count cannot go below zero.
    m_forcedSteps -= m_forcedSteps < 10 ? m_forcedSteps : 10;
  }

  // Lets the particles lag behind the entity by this share: at 1 they keep their world place while
  // the entity moves, at 0.25 they make up a quarter of the difference. Current and previous
  // positions are both shifted, so the shift itself adds little false speed. The inertia offset is
  // reduced by the same share, since it stands for the same motion.
  if (m_worldspace > 0.0f) {
    for (uint32_t i = 0; i < m_count; ++i) {
      for (vec4* arr : {m_positions, m_prevPositions}) {
        const vec3 p = arr[i].xyz();
        const vec3 was = RotateVec(p, m_prevEntityRotation) + m_prevEntityPosition;
        const vec3 now = RotateVec(p, m_entityRotation) + m_entityPosition;
        const vec3 moved = p + InverseRotateVec(was - now, m_entityRotation) * m_worldspace;
        arr[i] = {moved.x, moved.y, moved.z, arr[i].w};
      }
    }
    m_inertiaOffset = m_inertiaOffset * (1.0f - m_worldspace);
  }

  m_rootPosition = jPos;
  m_rootRotation = J.rotation;
  m_relRootPosition = rPos;
  m_relRootRotation = R.rotation;
  // The final frame carries the joint's scale, which the interpolated frames above do not. Pin
  // offsets are scaled through it.
  MakeFrame(J.rotation, J.scale.xyz(), jPos, m_rootFrame);
  return substeps;
}

// Fits the segment limits to the pose's joint scales. The joint table is indexed by particle, and
// the parent particle of a segment decides its joint. A joint beyond the limit or the pose leaves
// the segment's working lengths as they are.
void Verlet::RescaleChainLengths(const SkeletonPose& pose, uint32_t jointLimit,
                                 const uint8_t* chainJoints) {
  if (!m_packedChains || !chainJoints) return;
  vec4* c = m_packedChains;
  for (uint32_t k = 0; k < m_packedChainCount; ++k) {
    const int32_t first = verlet_chain::First(c), m = verlet_chain::Count(c);
    for (int32_t s = 0; s + 1 < m; ++s) {
      const uint8_t joint = chainJoints[first + s];
      if (joint >= jointLimit || joint >= pose.JointCount()) continue;
      const vec4 sc = pose.Locals()[joint].scale;
      // The smallest axis counts: authored limits 0.09 and 0.1 under a scale of (1, 0.5, 1) become
      // 0.045 and 0.05. Scaling starts from the authored pair in z and w, so repeated calls do not
      // compound.
      const float w = __builtin_fminf(sc.x, __builtin_fminf(sc.y, sc.z));
      vec4& seg = c[2 + s];
      seg.x = seg.z * w;
      seg.y = seg.w * w;
    }
    c += verlet_chain::Units(m);
  }
}

void Verlet::Step(float dt) {
  BeginStep(dt);
  while (SolveStep()) {
  }
  FinishStep();
}

// Runs the forces and the integration, then starts the solve. A wave or strand solve is merely set
// up and waits for SolveStep, while the other solvers finish inside this call. Until SolveStep
// returns false the positions are partly relaxed and the solver's table describes the current
// pins, so pins and chains must not change in between.
void Verlet::BeginStep(float dt) {
  m_timeStep = dt;
  m_time += dt;
  RunHairForces(dt);
  Integrate(dt);
  m_deferSolve = true;
  SolveConstraints();
  m_deferSolve = false;
}

// Must come after the last SolveStep, since the directions are derived from the solved positions.
void Verlet::FinishStep() {
  ComputeDirections();
  // A caller's bad value (a non-finite frame or parameter) must not stay in the
  // particles skinning reads.
  __m128 acc = _mm_setzero_ps();
  // Subtracting a value from itself gives 0 unless it is infinite or NaN, and the unequal
  // comparison is true for NaN. The results are gathered over all particles, so one bad lane sends
  // the whole set back to rest.
  for (uint32_t i = 0; i < m_count; ++i) {
    __m128 p = Load(m_positions[i]);
    acc = _mm_or_ps(acc, _mm_cmpneq_ps(_mm_sub_ps(p, p), _mm_setzero_ps()));
    __m128 d = Load(m_particleDirections[i]);
    acc = _mm_or_ps(acc, _mm_cmpneq_ps(_mm_sub_ps(d, d), _mm_setzero_ps()));
  }
  if (_mm_movemask_ps(acc)) {
    ReturnToRest();
    m_nonFiniteSeen = true;
  }
}

// Moves each particle by its damped last displacement, gravity and the carry, and gathers the box
// that the solver culls colliders against. Gravity is scaled by dt squared because positions, not
// speeds, are integrated.
void Verlet::Integrate(float dt) {
  if (m_count == 0) return;
  __builtin_prefetch(m_positions);
  __builtin_prefetch(m_prevPositions);
  const __m128 gravity = _mm_mul_ps(FromVec3(m_effectiveGravity), Splat(dt * dt * m_particleMass));
  const __m128 inertia = Load(m_inertiaOffset), carry = ZeroW(Load(m_carryOffset));
  const __m128 maxSq = Splat(m_maxParticleSpeedSq);
  const __m128 damping = Splat(m_damping), strong = Splat(m_damping * 0.2f);
  __m128 lo = Load(m_positions[0]), hi = lo;
  for (uint32_t i = 0; i < m_count; ++i) {
    const __m128 p = Load(m_positions[i]);
    // The implied velocity is the displacement since the last step less the inertia offset. A
    // displacement at or above the limit keeps a fifth of the usual factor; the limit is squared,
    // so 0.0225 means 0.15 a step and 0.0009 means 0.03.
    const __m128 v = _mm_sub_ps(p, _mm_add_ps(Load(m_prevPositions[i]), inertia));
    const __m128 fast = _mm_cmpge_ps(Dot3(v, v), maxSq);
    const __m128 factor = Select(fast, strong, damping);
    const __m128 next =
        ZeroW(_mm_add_ps(_mm_add_ps(p, _mm_mul_ps(factor, v)), _mm_add_ps(gravity, carry)));
    // The carry goes into both positions, so it cancels out of the next step's velocity.
    Store(m_prevPositions[i], _mm_add_ps(p, carry));
    Store(m_positions[i], next);
    lo = _mm_min_ps(lo, next);
    hi = _mm_max_ps(hi, next);
  }
  Store(m_boundsMin, lo);
  Store(m_boundsMax, hi);
  // A wide w range makes the four-lane overlap test depend on x, y and z alone.
  m_boundsMin.w = -10000000.0f;
  m_boundsMax.w = 10000000.0f;
  // Inertia acts for a single step; FilterInertia has to supply it again.
  m_inertiaOffset = {0, 0, 0, 0};
}

// Places pins, planes and colliders once, straightens taut chains, then relaxes with the quickest
// solver whose order gives the plain loop's result. A stored iteration count of 0 is treated as 1.
void Verlet::SolveConstraints() {
  if (m_count == 0) return;
  const uint32_t iterations = m_iterations ? m_iterations : 1;
  m_invIterations = 1.0f / float(iterations);

  // Frames do not change during a solve, so a target computed here holds for every iteration.
  for (VerletPin& pin : m_pins) {
    vec3 t;
    mat4::TransformPoint(t, pin.offset.xyz(), Frame(pin.frame));
    pin.target = {t.x, t.y, t.z, 0.0f};
  }
  for (VerletWorldPin& pin : m_worldPins) pin.target = pin.position;
  auto placePlane = [this](vec3 normal, float offset, int32_t frame, vec4& point,
                           vec4& worldNormal) {
    // The plane's point is the frame's origin moved along the turned normal, so the offset is
    // measured from the joint and follows it.
    const mat4& F = Frame(frame);
    vec3 n;
    mat4::TransformDirection(n, normal, F);
    const vec3 p = F.Row3(3) + n * offset;
    point = {p.x, p.y, p.z, 0.0f};
    worldNormal = {n.x, n.y, n.z, 0.0f};
  };
  for (VerletPlane& p : m_planeColliders)
    placePlane(p.normal, p.offset, p.frame, p.worldPoint, p.worldNormal);
  for (VerletPlaneConstraint& p : m_planeConstraints)
    placePlane(p.normal, p.offset, p.frame, p.worldPoint, p.worldNormal);

  // Colliders placed and culled against the particle box once a solve.
  const __m128 boxLo = Load(m_boundsMin), boxHi = Load(m_boundsMax);
  // A collider is dropped when the boxes are apart on some axis; touching boxes are kept. The
  // particle box is the one Integrate left, so the choice is made once and holds for the whole
  // solve.
  auto overlaps = [&](__m128 lo, __m128 hi) {
    __m128 apart = _mm_or_ps(_mm_cmpgt_ps(lo, boxHi), _mm_cmplt_ps(hi, boxLo));
    return _mm_movemask_ps(apart) == 0;
  };
  const uint32_t capsuleRoom = m_capsuleColliders.Count(), sphereRoom = m_sphereColliders.Count();
  GatheredCapsule* capsules =
      static_cast<GatheredCapsule*>(__builtin_alloca(sizeof(GatheredCapsule) * capsuleRoom + 16));
  // The 16 extra bytes requested above are the room for rounding the address up to a 16-byte
  // boundary.
  capsules = reinterpret_cast<GatheredCapsule*>((uintptr_t(capsules) + 15) & ~uintptr_t(15));
  GatheredSphere* spheres =
      static_cast<GatheredSphere*>(__builtin_alloca(sizeof(GatheredSphere) * sphereRoom + 16));
  spheres = reinterpret_cast<GatheredSphere*>((uintptr_t(spheres) + 15) & ~uintptr_t(15));
  uint32_t capsuleCount = 0, sphereCount = 0;
  for (const VerletCapsule& c : m_capsuleColliders) {
    const mat4& F = Frame(c.frame);
    vec3 a, b;
    mat4::TransformPoint(a, c.p0.xyz(), F);
    mat4::TransformPoint(b, c.p1.xyz(), F);
    const __m128 va = FromVec3(a), vb = FromVec3(b), r = Splat(c.radius);
    // The box of a capsule is that of its two ends grown by the radius on every side.
    if (!overlaps(_mm_sub_ps(_mm_min_ps(va, vb), r), _mm_add_ps(_mm_max_ps(va, vb), r))) continue;
    GatheredCapsule& g = capsules[capsuleCount++];
    Store(g.a, va);
    Store(g.b, vb);
    Store(g.axis, _mm_sub_ps(vb, va));
    Store(g.radius, r);
  }
  for (const VerletSphere& s : m_sphereColliders) {
    vec3 c;
    mat4::TransformPoint(c, s.centre, Frame(s.frame));
    const __m128 vc = FromVec3(c), r = Splat(s.radius);
    if (!overlaps(_mm_sub_ps(vc, r), _mm_add_ps(vc, r))) continue;
    GatheredSphere& g = spheres[sphereCount++];
    Store(g.centre, vc);
    Store(g.radius, r);
  }

  if (m_packedChains) {
    const vec4* c = m_packedChains;
    for (uint32_t k = 0; k < m_packedChainCount; ++k) {
      const int32_t first = verlet_chain::First(c), m = verlet_chain::Count(c);
      const float taut = c[0].z, tau = c[0].w;
      // Straightens a chain whose ends are pulled nearly as far apart as its taut length. With a
      // taut length of 1, a fraction of 0.75 and ends 0.85 apart, the excess is 0.1 of a span of
      // 0.25, so f is 0.4. It needs an inner particle to act on, hence more than two, and runs
      // once before the iterations, whichever solver follows.
      if (taut != 0.0f && tau != 0.0f && m > 2) {
        const float T = taut * m_lengthScale;
        const __m128 p0 = Load(m_positions[first]);
        const __m128 D = _mm_sub_ps(Load(m_positions[first + m - 1]), p0);
        const __m128 l2 = Dot3(D, D);
        const float len = Lane0(FastSqrt4(l2));
        const float over = len - tau * T;
        if (over > 0.0f && Lane0(l2) > kMinDistanceSq) {
          const float span = (1.0f - tau) * T;
          float f = span > 0.0f ? over / span : 1.0f;
          if (f > 1.0f) f = 1.0f;
          const float k2 = c[1].x * f, h = 0.03f * k2;
          const __m128 axis = _mm_mul_ps(D, FastInvSqrt4(l2));
          // Each inner particle moves towards the line between the ends, with a share that
          // alternates by 3 percent: for a strength of 1 and f of 0.4 the shares are 0.412, 0.388
          // and so on.
          float sign = 1.0f;
          for (int32_t i = first + 1; i < first + m - 1; ++i) {
            const __m128 p = Load(m_positions[i]);
            const __m128 q = _mm_add_ps(p0, _mm_mul_ps(axis, Dot3(_mm_sub_ps(p, p0), axis)));
            Store(m_positions[i],
                  _mm_add_ps(p, _mm_mul_ps(_mm_sub_ps(q, p), Splat(k2 + sign * h))));
            sign = -sign;
          }
        }
      }
      c += verlet_chain::Units(m);
    }
  }

  auto runPins = [this]() {
    // Pins act in the order they were added and world pins come last, so of several pins on one
    // particle the later ones weigh more.
    for (const VerletPin& pin : m_pins) {
      if (pin.particle < 0 || uint32_t(pin.particle) >= m_count) continue;
      __m128 p = Load(m_positions[pin.particle]);
      PointToTarget(p, Load(pin.target), Splat(pin.weight), Splat(pin.invWeight));
      Store(m_positions[pin.particle], p);
    }
    for (const VerletWorldPin& pin : m_worldPins) {
      if (pin.particle < 0 || uint32_t(pin.particle) >= m_count) continue;
      __m128 p = Load(m_positions[pin.particle]);
      PointToTarget(p, Load(pin.target), Splat(pin.weight), Splat(pin.invWeight));
      Store(m_positions[pin.particle], p);
    }
  };
  auto runPlane = [this](const VerletPlane& plane) {
    const __m128 w = Load(plane.worldPoint), n = Load(plane.worldNormal);
    const __m128 zero = _mm_setzero_ps();
    const __m128 slow = Splat(0.00005625f), still = Splat(0.9f),
                 moving = Splat(0.2f * m_invIterations);
    const __m128 friction = plane.friction ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : zero;
    for (uint32_t i = 0; i < m_count; ++i) {
      __m128 p = Load(m_positions[i]);
      // How deep the particle lies behind the plane, or 0 in front of it. Adding that much of the
      // normal brings it to the surface and leaves particles in front where they are.
      const __m128 f = _mm_max_ps(zero, _mm_sub_ps(zero, Dot3(_mm_sub_ps(p, w), n)));
      p = _mm_add_ps(p, _mm_mul_ps(f, n));
      const __m128 delta = _mm_sub_ps(p, Load(m_prevPositions[i]));
      // Friction takes back part of the displacement since the previous position, for particles
      // the plane has just pushed. Displacements up to 0.0075 lose 0.9 of it, which lets a resting
      // particle settle. Longer ones lose 0.2 divided by the iteration count, because this runs
      // once an iteration: 0.05 each time with four.
      const __m128 share = Select(_mm_cmple_ps(Dot3(delta, delta), slow), still, moving);
      const __m128 pushed = _mm_and_ps(friction, _mm_cmpgt_ps(f, zero));
      p = _mm_sub_ps(p, _mm_and_ps(pushed, _mm_mul_ps(share, delta)));
      Store(m_positions[i], p);
    }
  };

  // One chain and nothing after it but per-particle passes: several
  // iterations sweep the chain at once, each a segment behind the one before.
  // Every particle meets the same operations in the same order as below, so the
  // result is the same to the bit; the sweeps only overlap in time.
  const bool pointwiseOnly =
      m_packedChains && sphereCount == 0 && capsuleCount == 0 && m_stickConstraints.IsEmpty() &&
      m_rangeConstraints.IsEmpty() &&
      (m_groundPlaneCount != 0 || (m_anchorConstraints.IsEmpty() && m_coneConstraints.IsEmpty() &&
                                   m_planeConstraints.IsEmpty()));
  if (pointwiseOnly && s_overlapSweeps && m_packedChainCount == 1 &&
      verlet_chain::Count(m_packedChains) >= 2) {
    const bool planes = m_groundPlaneCount == 1 || !m_planeColliders.IsEmpty();
    const uint32_t segments = uint32_t(verlet_chain::Count(m_packedChains) - 1);
    // Planes, more than eight iterations or a long chain go to the grouped sweeps, which finish
    // here. With four iterations, eight segments still take the wave and nine do not. The wave
    // runs all iterations as one group and keeps a carried particle for each.
    if (planes || iterations > 8 || segments > 2 * iterations) {
      SolveChainSweeps(iterations);
      return;
    }
    StartWave(iterations);
    // Callers outside BeginStep, such as the catch-up steps, need the finished positions at once.
    if (!m_deferSolve)
      while (SolveStep()) {
      }
    return;
  }
  // Chains alike (hair strands) take the lanes side by side instead.
  if (pointwiseOnly && s_overlapSweeps && m_alikeChains) {
    StartStrands(iterations);
    if (!m_deferSolve)
      while (SolveStep()) {
      }
    return;
  }

  for (uint32_t it = 0; it < iterations; ++it) {
    // Pins run before the colliders and again after them, so a pinned particle that was pushed is
    // drawn back before the chain reads it.
    runPins();
    // Spheres and capsules, four particles a pass from particle 1; the spare
    // entries past the last particle take the same arithmetic.
    if (m_count > 1 && (sphereCount || capsuleCount)) {
      // Particle 0 is the root and is not collided with spheres or capsules. The last pass may
      // read and write past the count: with 6 particles it covers entries 5 to 8, and the capacity
      // of 12 has room for them.
      for (uint32_t i = 1; i < m_count; i += 4) {
        __m128 px = Load(m_positions[i]), py = Load(m_positions[i + 1]);
        __m128 pz = Load(m_positions[i + 2]), pw = Load(m_positions[i + 3]);
        _MM_TRANSPOSE4_PS(px, py, pz, pw);
        for (uint32_t s = 0; s < sphereCount; ++s) {
          const vec4& c = spheres[s].centre;
          SphereKernel(px, py, pz, Splat(c.x), Splat(c.y), Splat(c.z), Load(spheres[s].radius));
        }
        for (uint32_t k = 0; k < capsuleCount; ++k) {
          const GatheredCapsule& g = capsules[k];
          const __m128 ax = Splat(g.a.x), ay = Splat(g.a.y), az = Splat(g.a.z);
          const __m128 ux = Splat(g.axis.x), uy = Splat(g.axis.y), uz = Splat(g.axis.z);
          const __m128 uu = Splat(g.axis.x * g.axis.x + g.axis.y * g.axis.y + g.axis.z * g.axis.z);
          const __m128 t = _mm_add_ps(
              _mm_add_ps(_mm_mul_ps(_mm_sub_ps(px, ax), ux), _mm_mul_ps(_mm_sub_ps(py, ay), uy)),
              _mm_mul_ps(_mm_sub_ps(pz, az), uz));
          // t/|u|² clamped to [0, 1]: the ends below 0 and above |u|².
          const __m128 safeUu = _mm_max_ps(uu, Splat(1e-30f));
          // Finds the nearest point on the capsule's axis. For an axis 2 long and a particle level
          // with 3 along it, t is 6 and the squared length 4, so 1.5 is clamped to 1 and the far
          // end is used. A zero-length axis has t = 0, so the capsule acts as a sphere at its
          // first end.
          __m128 s = _mm_div_ps(t, safeUu);
          s = _mm_and_ps(_mm_cmpgt_ps(t, _mm_setzero_ps()), _mm_min_ps(s, Splat(1.0f)));
          SphereKernel(px, py, pz, _mm_add_ps(ax, _mm_mul_ps(ux, s)),
                       _mm_add_ps(ay, _mm_mul_ps(uy, s)), _mm_add_ps(az, _mm_mul_ps(uz, s)),
                       Load(g.radius));
        }
        _MM_TRANSPOSE4_PS(px, py, pz, pw);
        Store(m_positions[i], px);
        Store(m_positions[i + 1], py);
        Store(m_positions[i + 2], pz);
        Store(m_positions[i + 3], pw);
      }
    }
    for (const VerletPlane& plane : m_planeColliders) runPlane(plane);
    if (m_groundPlaneCount == 1) runPlane(m_groundPlane);
    runPins();

    if (m_packedChains) {
      const vec4* c = m_packedChains;
      for (uint32_t k = 0; k < m_packedChainCount; ++k) {
        const int32_t first = verlet_chain::First(c), m = verlet_chain::Count(c);
        const __m128 s = Splat(c[1].y), s1 = Splat(c[1].z);
        // The child of one segment, already corrected, is the parent of the next and stays in a
        // register. A correction therefore travels down the chain within a single iteration.
        __m128 p0 = Load(m_positions[first]);
        // Branch-free: the target length is the violated limit, or the length
        // itself (no correction); coincident points get none.
        for (int32_t j = 0; j + 1 < m; ++j) {
          __m128 p1 = Load(m_positions[first + j + 1]);
          const __m128 fd = SegmentCorrection(p0, p1, Load(c[2 + j]));
          p0 = _mm_add_ps(p0, _mm_mul_ps(s, fd));
          p1 = _mm_add_ps(p1, _mm_mul_ps(s1, fd));
          Store(m_positions[first + j], p0);
          Store(m_positions[first + j + 1], p1);
          p0 = p1;
        }
        c += verlet_chain::Units(m);
      }
    }

    // Brings two particles back to a length range, each taking half of the correction. A stick
    // passes its rest length as both limits, so the two comparisons together cover any length. At
    // rest length 1, distance 1.2 and stiffness 1, each end moves 0.1.
    auto pairFix = [this](int16_t ia, int16_t ib, float minLength, float maxLength,
                          float stiffness) {
      if (ia < 0 || ib < 0 || uint32_t(ia) >= m_count || uint32_t(ib) >= m_count) return;
      __m128 a = Load(m_positions[ia]), b = Load(m_positions[ib]);
      const __m128 d = _mm_sub_ps(b, a);
      const __m128 l2 = Dot3(d, d);
      const float lsq = Lane0(l2);
      // Written as a negated comparison so that a NaN distance is skipped along with coincident
      // points.
      if (!(lsq > kMinDistanceSq)) return;
      float target;
      if (lsq >= maxLength * maxLength) target = maxLength;
      else if (lsq < minLength * minLength) target = minLength;
      else return;
      const float len = Lane0(FastSqrt4(l2)), inv = Lane0(FastInvSqrt4(l2));
      const __m128 fd = _mm_mul_ps(Splat(stiffness * (len - target) * inv * 0.5f), d);
      Store(m_positions[ia], _mm_add_ps(a, fd));
      Store(m_positions[ib], _mm_sub_ps(b, fd));
    };
    for (const VerletStick& s : m_stickConstraints) pairFix(s.a, s.b, s.rest, s.rest, s.stiffness);
    for (const VerletRange& r : m_rangeConstraints)
      pairFix(r.a, r.b, r.minLength, r.maxLength, r.stiffness);

    // With a ground plane the remaining passes are left out. The pointwiseOnly test above relies
    // on this when it ignores their lists, so the two conditions must change together.
    if (m_groundPlaneCount != 0) continue;
    for (const VerletAnchor& a : m_anchorConstraints) {
      if (a.particle < 0 || uint32_t(a.particle) >= m_count) continue;
      vec3 t;
      mat4::TransformPoint(t, a.offset, m_rootFrame);
      const __m128 p = Load(m_positions[a.particle]);
      const __m128 d = _mm_sub_ps(FromVec3(t), ZeroW(p));
      const float l2 = Lane0(Dot3(d, d));
      if (l2 <= a.maxDistance * a.maxDistance || l2 <= kMinDistanceSq) continue;
      const float len = __builtin_sqrtf(l2);
      // Pulls the particle back onto the sphere of maxDistance around the target. At distance 0.8
      // with a limit of 0.5 the factor is 1 - 0.625 = 0.375, a move of 0.3.
      Store(m_positions[a.particle],
            _mm_add_ps(p, _mm_mul_ps(d, Splat(1.0f - a.maxDistance / len))));
    }
    for (const VerletCone& cone : m_coneConstraints) {
      const int32_t i = cone.particle;
      if (i < 0 || uint32_t(i) + 1 >= m_count) continue;
      const __m128 p0 = Load(m_positions[i]), axis = ZeroW(Load(cone.axisLimit));
      const __m128 d = _mm_sub_ps(Load(m_positions[i + 1]), p0);
      const float l2 = Lane0(Dot3(d, d));
      if (l2 <= kMinDistanceSq) continue;
      const float len = __builtin_sqrtf(l2);
      const float c = Lane0(Dot3(d, axis)) / len;
      if (!(c < cone.axisLimit.w)) continue;
      // Leans the segment towards the axis; the store below then restores its length, so the turn
      // does not stretch it. This is a step and not an exact solution: a segment of length 1 at
      // right angles to the axis, with a limit of 0.5, ends at a cosine of 0.447, and further
      // iterations close the rest.
      const __m128 turned = _mm_add_ps(d, _mm_mul_ps(Splat(cone.axisLimit.w - c), axis));
      const float t2 = Lane0(Dot3(turned, turned));
      // A segment pointing against the axis can cancel against the added part and leave no
      // direction to scale.
      if (t2 <= kMinDistanceSq) continue;
      Store(m_positions[i + 1],
            _mm_add_ps(p0, _mm_mul_ps(turned, Splat(len / __builtin_sqrtf(t2)))));
    }
    for (const VerletPlaneConstraint& pc : m_planeConstraints) {
      if (pc.particle < 0 || uint32_t(pc.particle) >= m_count) continue;
      const __m128 p = Load(m_positions[pc.particle]), n = Load(pc.worldNormal);
      // The distance is signed, so this pulls the particle to the plane from either side, unlike a
      // plane collider, which pushes from behind.
      const __m128 dist = Dot3(_mm_sub_ps(p, Load(pc.worldPoint)), n);
      Store(m_positions[pc.particle],
            _mm_sub_ps(p, _mm_mul_ps(_mm_mul_ps(Splat(pc.stiffness), dist), n)));
    }
  }
}

// When false, every solve goes through the plain loop in SolveConstraints.
bool Verlet::s_overlapSweeps = true;

// The passes of one relaxation iteration that act on one particle at a time,
// in their order: its pins, the plane colliders and the ground, its pins again.
struct Verlet::PointPasses {
  // Fills the table before use. The other constructor, given false, reuses a table filled earlier,
  // as the wave and strand steps do between calls.
  PointPasses(const Verlet& v, uint8_t* pinnedRoom) : PointPasses(v, pinnedRoom, true) {}
  // Over a table BuildTable filled.
  PointPasses(const Verlet& v, uint8_t* table, bool build)
      : verlet(v),
        pinned(table),
        ground(v.m_groundPlaneCount == 1),
        planes(ground || !v.m_planeColliders.IsEmpty()),
        slow(Splat(0.00005625f)),
        still(Splat(0.9f)),
        moving(Splat(0.2f * v.m_invIterations)) {
    if (build) BuildTable(v, pinned);
  }
  // Writes one byte a particle, so the common unpinned case costs a single look-up. If pin 0 holds
  // particle 0 and pin 1 particle 1, their entries are 1 and 2; a second pin or a world pin on
  // either makes its entry 255. Pins whose number would not fit below 255 are marked 255 too. A
  // change of pins needs a new table.
  static void BuildTable(const Verlet& v, uint8_t* pinned) {
    memset(pinned, 0, v.m_count + 1);
    for (uint32_t k = 0; k < v.m_pins.Count(); ++k) {
      const int32_t i = v.m_pins[k].particle;
      if (i >= 0 && uint32_t(i) < v.m_count)
        pinned[i] = pinned[i] == 0 && k < kSeveralPins - 1 ? uint8_t(k + 1) : kSeveralPins;
    }
    for (const VerletWorldPin& pin : v.m_worldPins)
      if (pin.particle >= 0 && uint32_t(pin.particle) < v.m_count)
        pinned[pin.particle] = kSeveralPins;
  }
  // The arithmetic of runPlane for one particle, operation for operation; the two must stay the
  // same.
  __m128 Plane(const VerletPlane& plane, uint32_t i, __m128 p) const {
    const __m128 zero = _mm_setzero_ps();
    const __m128 w = Load(plane.worldPoint), n = Load(plane.worldNormal);
    const __m128 friction = plane.friction ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : zero;
    const __m128 f = _mm_max_ps(zero, _mm_sub_ps(zero, Dot3(_mm_sub_ps(p, w), n)));
    p = _mm_add_ps(p, _mm_mul_ps(f, n));
    const __m128 delta = _mm_sub_ps(p, Load(verlet.m_prevPositions[i]));
    const __m128 share = Select(_mm_cmple_ps(Dot3(delta, delta), slow), still, moving);
    const __m128 pushed = _mm_and_ps(friction, _mm_cmpgt_ps(f, zero));
    return _mm_sub_ps(p, _mm_and_ps(pushed, _mm_mul_ps(share, delta)));
  }
  __m128 Pins(uint32_t i, __m128 p) const {
    if (pinned[i] == 0) return p;
    if (pinned[i] != kSeveralPins) {
      // The entry is the pin's index plus one, so the single pin is read directly without walking
      // the list.
      const VerletPin& pin = verlet.m_pins[pinned[i] - 1u];
      PointToTarget(p, Load(pin.target), Splat(pin.weight), Splat(pin.invWeight));
      return p;
    }
    // With several pins the lists are walked in the order runPins uses, because blending towards
    // two targets gives a different result in the other order.
    for (const VerletPin& pin : verlet.m_pins)
      if (pin.particle == int32_t(i))
        PointToTarget(p, Load(pin.target), Splat(pin.weight), Splat(pin.invWeight));
    for (const VerletWorldPin& pin : verlet.m_worldPins)
      if (pin.particle == int32_t(i))
        PointToTarget(p, Load(pin.target), Splat(pin.weight), Splat(pin.invWeight));
    return p;
  }
  __m128 operator()(uint32_t i, __m128 p) const {
    // With neither pins nor planes the passes would change nothing, so the particle is returned at
    // once.
    if (!pinned[i] && !planes) return p;
    p = Pins(i, p);
    if (planes) {
      for (const VerletPlane& pl : verlet.m_planeColliders) p = Plane(pl, i, p);
      if (ground) p = Plane(verlet.m_groundPlane, i, p);
    }
    return Pins(i, p);
  }

  // A particle's entry: 0 unpinned, k + 1 its one pin m_pins[k] and no other.
  static constexpr uint8_t kSeveralPins = 255;
  const Verlet& verlet;
  // Borrowed memory, from the caller's stack or m_solveTable, which must outlive this object.
  uint8_t* pinned;
  // The order matters: members are initialised as declared, and planes is computed from ground.
  const bool ground, planes;
  const __m128 slow, still, moving;
};

// The iteration body of SolveConstraints for one chain whose other passes all
// act on one particle at a time: pins, planes and the ground, pins again, then
// the chain's segments in order. Up to four iterations run together, iteration
// g sweeping segment j after iteration g − 1 swept segment j + 1, the last
// that touches the particles of segment j before g does.
void Verlet::SolveChainSweeps(uint32_t iterations) {
  const vec4* c = m_packedChains;
  const int32_t first = verlet_chain::First(c), m = verlet_chain::Count(c);
  const __m128 s = Splat(c[1].y), s1 = Splat(c[1].z);
  const __m128 zero = _mm_setzero_ps();
  auto* pinned = static_cast<uint8_t*>(__builtin_alloca(m_count + 1));
  const PointPasses passes(*this, pinned);
  const bool planes = passes.planes;
  auto pointwise = [&](uint32_t i, __m128 p) { return passes(i, p); };
  auto segment = [&](int32_t j, __m128& p0, __m128& p1) {
    const __m128 fd = SegmentCorrection(p0, p1, Load(c[2 + j]));
    p0 = _mm_add_ps(p0, _mm_mul_ps(s, fd));
    p1 = _mm_add_ps(p1, _mm_mul_ps(s1, fd));
  };
  const uint32_t last = uint32_t(first + m);  // past the chain
  // Groups of four iterations, which fill the lanes, then what is left; with
  // planes, whose passes the lanes do not take, groups as even as they come.
  constexpr uint32_t kWays = 4;
  const uint32_t groups = (iterations + kWays - 1) / kWays;
  // Five iterations without planes run as 4 and 1, since four fill the lanes. With planes they run
  // as 3 and 2, because there the sweeps merely overlap.
  const uint32_t even = planes ? (iterations + groups - 1) / groups : kWays;
  const bool loose = first > 0 || last < m_count;
  for (uint32_t done = 0; done < iterations;) {
    const uint32_t ways = iterations - done < even ? iterations - done : even;
    // Particles the chain never touches take their passes here.
    for (uint32_t g = 0; g < ways && loose; ++g)
      for (uint32_t i = 0; i < m_count; ++i)
        if (i < uint32_t(first) || i >= last)
          Store(m_positions[i], pointwise(i, Load(m_positions[i])));
    // For each iteration of the group, the particle its sweep reached last, which its next segment
    // takes as the parent.
    __m128 carry[kWays];
    // Step t: iteration g sweeps segment t − 2g, which iteration g − 1 left a
    // step before; the sweeps of one step depend on none of each other, so the
    // processor runs them side by side.
    auto sweep = [&](uint32_t g, int32_t j) {
      const uint32_t a = uint32_t(first + j);
      // A sweep takes its first particle from memory with its passes applied; after that the
      // parent comes from the carry. Each child gets its passes when the sweep reaches it, and by
      // then the iteration before has finished with it.
      if (j == 0) carry[g] = pointwise(a, Load(m_positions[a]));
      __m128 p1 = pointwise(a + 1, Load(m_positions[a + 1]));
      segment(j, carry[g], p1);
      Store(m_positions[a], carry[g]);
      Store(m_positions[a + 1], p1);
      carry[g] = p1;
    };
    // The iterations with a segment at step t: t − 2g within [0, m − 2].
    auto anyStep = [&](int32_t t) {
      // For a chain of 5 particles and 3 iterations, step 4 gives lo = 1 and hi = 2: iteration 1
      // sweeps segment 2 and iteration 2 begins segment 0, while iteration 0 has run out of
      // segments.
      const int32_t lo = t > m - 2 ? (t - (m - 2) + 1) / 2 : 0;
      const int32_t hi = t / 2 < int32_t(ways) - 1 ? t / 2 : int32_t(ways) - 1;
      for (int32_t g = lo; g <= hi; ++g) sweep(uint32_t(g), t - 2 * g);
    };
    // While every iteration of the group has a segment, the same steps with the
    // group's size known to the compiler.
    auto fullSteps = [&](auto size, int32_t from, int32_t to) {
      // The size arrives as a type, so it is a constant here and the inner loop can be unrolled.
      // There is no case for segment 0, so each iteration must have begun before this runs.
      constexpr uint32_t k = decltype(size)::value;
      for (int32_t t = from; t < to; ++t) {
#pragma GCC unroll 8
        for (uint32_t g = 0; g < k; ++g) {
          const int32_t j = t - 2 * int32_t(g);
          const uint32_t a = uint32_t(first + j);
          __m128 p1 = pointwise(a + 1, Load(m_positions[a + 1]));
          segment(j, carry[g], p1);
          Store(m_positions[a], carry[g]);
          Store(m_positions[a + 1], p1);
          carry[g] = p1;
        }
      }
    };
    // Four iterations in the four lanes, x, y, z and w a register each: lane g
    // sweeps segment t − 2g with the lane arithmetic of the sweep above, and
    // what lane g − 1 left of a particle moves into lane g for the next step
    // without a trip through memory. Only lane 3's particle is final; the
    // others go back to memory when the lanes end.
    auto lanes = [&](int32_t from, int32_t to) {
      vec4* const pos = m_positions;
      // Turns the four carried particles into one register for each component. The first children
      // are read from memory below without their passes; those are applied at the head of the
      // loop.
      __m128 cx = carry[0], cy = carry[1], cz = carry[2], cw = carry[3];
      _MM_TRANSPOSE4_PS(cx, cy, cz, cw);
      auto particleOf = [&](int32_t t, uint32_t g) { return uint32_t(first + t - 2 * int32_t(g)); };
      __m128 qx = Load(pos[particleOf(from, 0) + 1]), qy = Load(pos[particleOf(from, 1) + 1]);
      __m128 qz = Load(pos[particleOf(from, 2) + 1]), qw = Load(pos[particleOf(from, 3) + 1]);
      _MM_TRANSPOSE4_PS(qx, qy, qz, qw);
      __m128 ox = zero, oy = zero, oz = zero, ow = zero;
      for (int32_t t = from; t < to; ++t) {
        const uint32_t a0 = particleOf(t, 0);
        // Planes do not come this way, so pins are the only passes to apply. The four children of
        // a step lie two particles apart, and a zero entry for all of them saves two transposes.
        if (pinned[a0 + 1] || pinned[a0 - 1] || pinned[a0 - 3] || pinned[a0 - 5]) {
          _MM_TRANSPOSE4_PS(qx, qy, qz, qw);
          qx = pointwise(a0 + 1, qx);
          qy = pointwise(a0 - 1, qy);
          qz = pointwise(a0 - 3, qz);
          qw = pointwise(a0 - 5, qw);
          _MM_TRANSPOSE4_PS(qx, qy, qz, qw);
        }
        const int32_t j = t;  // the segment of lane 0
        const vec4 &l0 = c[2 + j], &l1 = c[2 + j - 2], &l2v = c[2 + j - 4], &l3 = c[2 + j - 6];
        // Each lane has its own segment, two behind its neighbour's, so the limits are collected
        // from four records.
        const __m128 mn = _mm_setr_ps(l0.x, l1.x, l2v.x, l3.x);
        const __m128 mx = _mm_setr_ps(l0.y, l1.y, l2v.y, l3.y);
        const __m128 dx = _mm_sub_ps(qx, cx), dy = _mm_sub_ps(qy, cy);
        const __m128 dz = _mm_sub_ps(qz, cz), dw = _mm_sub_ps(qw, cw);
        const __m128 f = LaneSegmentFactor(mn, mx, dx, dy, dz);
        const __m128 fx = _mm_mul_ps(f, dx), fy = _mm_mul_ps(f, dy);
        const __m128 fz = _mm_mul_ps(f, dz), fw = _mm_mul_ps(f, dw);
        // o is the corrected parent, finished for its lane's iteration, and c the corrected child,
        // which is the parent in the next step.
        ox = _mm_add_ps(cx, _mm_mul_ps(s, fx));
        oy = _mm_add_ps(cy, _mm_mul_ps(s, fy));
        oz = _mm_add_ps(cz, _mm_mul_ps(s, fz));
        ow = _mm_add_ps(cw, _mm_mul_ps(s, fw));
        cx = _mm_add_ps(qx, _mm_mul_ps(s1, fx));
        cy = _mm_add_ps(qy, _mm_mul_ps(s1, fy));
        cz = _mm_add_ps(qz, _mm_mul_ps(s1, fz));
        cw = _mm_add_ps(qw, _mm_mul_ps(s1, fw));
        // Lane 3's particle is done with this group.
        const __m128 hxy = _mm_unpackhi_ps(ox, oy), hzw = _mm_unpackhi_ps(oz, ow);
        Store(pos[particleOf(t, 3)], _mm_movehl_ps(hzw, hxy));
        // Lanes 0-2 hand theirs on; lane 0 takes the next particle from memory.
        const __m128 next = Load(pos[particleOf(t + 1, 0) + 1]);
        // Moves lane g - 1 into lane g. The parent lane g - 1 has just finished, particle t - 2g +
        // 2 of the chain, is the child lane g needs at step t + 1. On the last step, the particle
        // loaded for lane 0 lies one past the chain; spare capacity covers the read and the value
        // is not used.
        auto shifted = [](__m128 v) {
          return _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4));
        };
        qx = _mm_move_ss(shifted(ox), next);
        qy = _mm_move_ss(shifted(oy), _mm_shuffle_ps(next, next, _MM_SHUFFLE(1, 1, 1, 1)));
        qz = _mm_move_ss(shifted(oz), _mm_shuffle_ps(next, next, _MM_SHUFFLE(2, 2, 2, 2)));
        qw = _mm_move_ss(shifted(ow), _mm_shuffle_ps(next, next, _MM_SHUFFLE(3, 3, 3, 3)));
      }
      // What the lanes hold goes back where the sweeps above look for it.
      _MM_TRANSPOSE4_PS(ox, oy, oz, ow);
      // Lane 3's particle was stored inside the loop, so three remain.
      Store(pos[particleOf(to - 1, 0)], ox);
      Store(pos[particleOf(to - 1, 1)], oy);
      Store(pos[particleOf(to - 1, 2)], oz);
      _MM_TRANSPOSE4_PS(cx, cy, cz, cw);
      carry[0] = cx, carry[1] = cy, carry[2] = cz, carry[3] = cw;
      // A lane whose sweep has ended leaves its last particle to the next lane.
      for (uint32_t g = 0; g < 4; ++g) Store(pos[particleOf(to - 1, g) + 1], carry[g]);
    };
    const int32_t steps = (m - 1) + 2 * (int32_t(ways) - 1);
    // Steps where iteration ways − 1 has begun and iteration 0 has not ended.
    const int32_t fullFrom = 2 * (int32_t(ways) - 1) + 1, fullTo = m - 1;
    int32_t t = 0;
    // A chain too short to have full steps, or a group of one, takes all its steps through anyStep
    // below.
    if (fullFrom < fullTo && ways >= 2) {
      for (; t < fullFrom; ++t) anyStep(t);
      switch (ways) {
        case 4:
          if (!planes) {
            lanes(t, fullTo);
            break;
          }
          fullSteps(std::integral_constant<uint32_t, 4>{}, t, fullTo);
          break;
        case 2:
          fullSteps(std::integral_constant<uint32_t, 2>{}, t, fullTo);
          break;
        default:
          fullSteps(std::integral_constant<uint32_t, 3>{}, t, fullTo);
          break;
      }
      t = fullTo;
    }
    for (; t < steps; ++t) anyStep(t);
    done += ways;
  }
}

// A short chain: all its iterations sweep as one group, iteration g two
// segments behind iteration g − 1, which takes the fewest steps (the four
// lanes above would have few steps in which every iteration of a group has a
// segment). One step of the group a call.
void Verlet::StartWave(uint32_t iterations) {
  const int32_t first = verlet_chain::First(m_packedChains),
                m = verlet_chain::Count(m_packedChains);
  uint8_t* table = SolveTable();
  const PointPasses passes(*this, table);
  // Particles the chain never touches take their passes here.
  if (first > 0 || uint32_t(first + m) < m_count)
    for (uint32_t g = 0; g < iterations; ++g)
      for (uint32_t i = 0; i < m_count; ++i)
        if (i < uint32_t(first) || i >= uint32_t(first + m))
          Store(m_positions[i], passes(i, Load(m_positions[i])));
  // From here the solve lives in m_solve, so it can be advanced one call at a time.
  m_solve.kind = SolveState::kWave;
  m_solve.ways = iterations;
  m_solve.step = 0;
  // The last iteration starts 2(iterations - 1) steps late and then has m - 1 segments to do. Four
  // particles and six iterations take 3 + 10 = 13 steps.
  m_solve.steps = (m - 1) + 2 * (int32_t(iterations) - 1);
}

void Verlet::WaveStep() {
  const vec4* c = m_packedChains;
  const int32_t first = verlet_chain::First(c), m = verlet_chain::Count(c);
  const __m128 s = Splat(c[1].y), s1 = Splat(c[1].z);
  // Passes false, so the table filled by StartWave is read as it stands.
  const PointPasses passes(*this, m_solveTable.Data(), false);
  const int32_t t = m_solve.step;
  // The iterations with a segment at step t: t − 2g within [0, m − 2]; the
  // sweeps of one step depend on none of each other.
  const int32_t lo = t > m - 2 ? (t - (m - 2) + 1) / 2 : 0;
  const int32_t hi = t / 2 < int32_t(m_solve.ways) - 1 ? t / 2 : int32_t(m_solve.ways) - 1;
  for (int32_t g = lo; g <= hi; ++g) {
    const int32_t j = t - 2 * g;
    const uint32_t a = uint32_t(first + j);
    // The carry is indexed by iteration and kept in m_solve, because the sweep's next segment is
    // handled by a later call.
    __m128 p0 = j == 0 ? passes(a, Load(m_positions[a])) : Load(m_solve.carry[g]);
    __m128 p1 = passes(a + 1, Load(m_positions[a + 1]));
    const __m128 fd = SegmentCorrection(p0, p1, Load(c[2 + j]));
    p0 = _mm_add_ps(p0, _mm_mul_ps(s, fd));
    p1 = _mm_add_ps(p1, _mm_mul_ps(s1, fd));
    Store(m_positions[a], p0);
    Store(m_positions[a + 1], p1);
    Store(m_solve.carry[g], p1);
  }
  // After the last step the kind is cleared, so the next SolveStep finds nothing to do and returns
  // false.
  if (++m_solve.step == m_solve.steps) m_solve.kind = SolveState::kNone;
}

// Several chains of one particle count, each particle in one at most, whose
// other passes act on one particle at a time: chain l in lane l, particle j of
// every chain a register set. Each particle meets the operations of the
// iteration body in its order (a particle's passes only read itself, and the
// chains share no particle), so the bits are those of the body. One segment of
// every chain a call.
void Verlet::StartStrands(uint32_t iterations) {
  uint8_t* table = SolveTable();
  PointPasses::BuildTable(*this, table);
  // The second half of the table marks the particles of a chain.
  uint8_t* inChain = table + m_count + 1;
  memset(inChain, 0, m_count + 1);
  const int32_t m = verlet_chain::Count(m_packedChains);
  const vec4* c = m_packedChains;
  for (uint32_t l = 0; l < m_packedChainCount; ++l, c += verlet_chain::Units(m))
    memset(inChain + verlet_chain::First(c), 1, uint32_t(m));
  c = m_packedChains;
  for (uint32_t l = 0; l < 4; ++l) {
    // Lanes without a chain repeat chain 0. Their arithmetic then runs on valid particles, and the
    // results are not stored.
    m_solve.chain[l] = l < m_packedChainCount ? c : m_solve.chain[0];
    if (l < m_packedChainCount) c += verlet_chain::Units(m);
  }
  m_solve.kind = SolveState::kStrands;
  m_solve.step = 0;
  // Iterations follow one another here, with the chains side by side: four iterations over five
  // particles take 16 calls.
  m_solve.steps = int32_t(iterations) * (m - 1);
}

void Verlet::StrandStep() {
  const uint32_t k = m_packedChainCount;
  const int32_t m = verlet_chain::Count(m_packedChains);
  uint8_t* table = m_solveTable.Data();
  const PointPasses passes(*this, table, false);
  const vec4* const* chain = m_solve.chain;
  const uint32_t first[4] = {
      uint32_t(verlet_chain::First(chain[0])), uint32_t(verlet_chain::First(chain[1])),
      uint32_t(verlet_chain::First(chain[2])), uint32_t(verlet_chain::First(chain[3]))};
  vec4* const pos = m_positions;
  // Particle j of every chain, its passes taken, across the lanes.
  auto gather = [&](int32_t j, __m128& x, __m128& y, __m128& z, __m128& w) {
    // Applies the passes while the data is still one particle a register, then transposes. The
    // spare lanes copy the first particle instead of running its passes again.
    x = passes(first[0] + uint32_t(j), Load(pos[first[0] + uint32_t(j)]));
    y = k > 1 ? passes(first[1] + uint32_t(j), Load(pos[first[1] + uint32_t(j)])) : x;
    z = k > 2 ? passes(first[2] + uint32_t(j), Load(pos[first[2] + uint32_t(j)])) : x;
    w = k > 3 ? passes(first[3] + uint32_t(j), Load(pos[first[3] + uint32_t(j)])) : x;
    _MM_TRANSPOSE4_PS(x, y, z, w);
  };
  auto scatter = [&](int32_t j, __m128 x, __m128 y, __m128 z, __m128 w) {
    _MM_TRANSPOSE4_PS(x, y, z, w);
    const __m128 lanes[4] = {x, y, z, w};
    // Writes the real chains alone, so a lane that repeats chain 0 stores nothing.
    for (uint32_t l = 0; l < k; ++l) Store(pos[first[l] + uint32_t(j)], lanes[l]);
  };
  // The step number holds both the iteration and the segment: with five particles, step 6 is
  // segment 2 of the second iteration.
  const int32_t j = m_solve.step % (m - 1);
  __m128 cx, cy, cz, cw;
  if (j == 0) {
    // At the start of each iteration, particles outside the chains take their passes, once as in
    // the plain loop.
    const uint8_t* inChain = table + m_count + 1;
    for (uint32_t i = 0; i < m_count; ++i)
      if (!inChain[i]) Store(pos[i], passes(i, Load(pos[i])));
    gather(0, cx, cy, cz, cw);
  } else {
    // Here each carry entry holds one component across the four chains; in the wave an entry holds
    // one iteration's particle.
    cx = Load(m_solve.carry[0]), cy = Load(m_solve.carry[1]);
    cz = Load(m_solve.carry[2]), cw = Load(m_solve.carry[3]);
  }
  const __m128 s = _mm_setr_ps(chain[0][1].y, chain[1][1].y, chain[2][1].y, chain[3][1].y);
  const __m128 s1 = _mm_setr_ps(chain[0][1].z, chain[1][1].z, chain[2][1].z, chain[3][1].z);
  __m128 qx, qy, qz, qw;
  gather(j + 1, qx, qy, qz, qw);
  const vec4 &l0 = chain[0][2 + j], &l1 = chain[1][2 + j], &l2v = chain[2][2 + j],
             &l3 = chain[3][2 + j];
  const __m128 mn = _mm_setr_ps(l0.x, l1.x, l2v.x, l3.x);
  const __m128 mx = _mm_setr_ps(l0.y, l1.y, l2v.y, l3.y);
  const __m128 dx = _mm_sub_ps(qx, cx), dy = _mm_sub_ps(qy, cy);
  const __m128 dz = _mm_sub_ps(qz, cz), dw = _mm_sub_ps(qw, cw);
  const __m128 f = LaneSegmentFactor(mn, mx, dx, dy, dz);
  const __m128 fx = _mm_mul_ps(f, dx), fy = _mm_mul_ps(f, dy);
  const __m128 fz = _mm_mul_ps(f, dz), fw = _mm_mul_ps(f, dw);
  scatter(j, _mm_add_ps(cx, _mm_mul_ps(s, fx)), _mm_add_ps(cy, _mm_mul_ps(s, fy)),
          _mm_add_ps(cz, _mm_mul_ps(s, fz)), _mm_add_ps(cw, _mm_mul_ps(s, fw)));
  cx = _mm_add_ps(qx, _mm_mul_ps(s1, fx));
  cy = _mm_add_ps(qy, _mm_mul_ps(s1, fy));
  cz = _mm_add_ps(qz, _mm_mul_ps(s1, fz));
  cw = _mm_add_ps(qw, _mm_mul_ps(s1, fw));
  // The last segment also writes its child, as no further segment will. Otherwise the child stays
  // in the carry, and its position in memory is out of date until the next call stores it.
  if (j + 2 == m) {
    scatter(m - 1, cx, cy, cz, cw);
  } else {
    Store(m_solve.carry[0], cx), Store(m_solve.carry[1], cy);
    Store(m_solve.carry[2], cz), Store(m_solve.carry[3], cw);
  }
  if (++m_solve.step == m_solve.steps) m_solve.kind = SolveState::kNone;
}

// Does one step of a pending solve. True means a step was done, even the last one, so a caller
// loops until false.
bool Verlet::SolveStep() {
  switch (m_solve.kind) {
    case SolveState::kWave:
      WaveStep();
      return true;
    case SolveState::kStrands:
      StrandStep();
      return true;
    default:
      return false;
  }
}

// Holds two halves of m_count + 1 bytes: the pin entries, then the marks for particles that belong
// to a chain.
uint8_t* Verlet::SolveTable() {
  // Sized when the chains are packed; a later particle count grows it here.
  const uint32_t room = 2 * (m_count + 1);
  while (m_solveTable.Count() < room) m_solveTable.Add(0);
  return m_solveTable.Data();
}

void Verlet::ComputeDirections() {
  auto direction = [this](uint32_t i) {
    const __m128 d = ZeroW(_mm_sub_ps(Load(m_positions[i + 1]), Load(m_positions[i])));
    const __m128 l2 = Dot3(d, d);
    // A segment shorter than 0.01 has no dependable direction and keeps the one saved by Reset; a
    // NaN length takes the same way out.
    if (!(Lane0(l2) > 0.0001f)) {
      m_particleDirections[i] = m_resetDirections[i];
      return;
    }
    // The hardware estimate is coarse, so one Newton step sharpens it.
    __m128 y = _mm_rsqrt_ps(l2);
    y = _mm_add_ps(y, _mm_mul_ps(_mm_mul_ps(Splat(0.5f), y),
                                 _mm_sub_ps(Splat(1.0f), _mm_mul_ps(l2, _mm_mul_ps(y, y)))));
    const __m128 unit = _mm_mul_ps(d, y);
    // A segment too long for its square keeps its reset direction too.
    const __m128 bad = _mm_cmpneq_ps(_mm_sub_ps(unit, unit), _mm_setzero_ps());
    Store(m_particleDirections[i], _mm_movemask_ps(bad) ? Load(m_resetDirections[i]) : unit);
  };
  if (m_strandCount == 0) {
    if (m_count == 0) return;
    for (uint32_t i = 0; i + 1 < m_count; ++i) direction(i);
    // The last particle has no segment after it and repeats the direction before it; a lone
    // particle gets zero.
    m_particleDirections[m_count - 1] =
        m_count > 1 ? m_particleDirections[m_count - 2] : vec4{0, 0, 0, 0};
    return;
  }
  // With strands, particle 0 is the shared root and belongs to none of them, so it gets a fixed
  // direction.
  m_particleDirections[0] = {0, 1, 0, 0};
  uint32_t first = 1;
  for (uint32_t s = 0; s < m_strandCount; ++s) {
    const uint32_t m = m_strandLengths[s];
    if (m == 0) continue;
    for (uint32_t j = 0; j + 1 < m; ++j) direction(first + j);
    // Copied before the sway is added below, so the tip keeps the plain direction while the
    // particle before it is tilted.
    m_particleDirections[first + m - 1] =
        m > 1 ? m_particleDirections[first + m - 2] : vec4{0, 0, 0, 0};
    if (m > 2) {
      vec4& d = m_particleDirections[first + m - 2];
      const vec4 sway = m_strandSway[s];
      // Leans the last segment by a tenth of the sway that RunHairForces stored for the tip, then
      // brings it back to unit length unless the sum is nearly zero.
      d = {d.x + 0.1f * sway.x, d.y + 0.1f * sway.y, d.z + 0.1f * sway.z, d.w + 0.1f * sway.w};
      const float l = vec3::Length(d.xyz());
      if (l >= 0.00001f) d = d * (1.0f / l);
    }
    first += m;
  }
}

// Shifts current positions without touching the previous ones, so Integrate, which must run
// afterwards, sees the shifts as velocity. Three effects are applied strand by strand: sway, a
// pull towards straightness and a pull towards the rest shape.
void Verlet::RunHairForces(float dt) {
  if (m_strandCount == 0 || m_groundPlaneCount != 0) return;
  const bool sway =
      m_iterations > 2 &&
      (__builtin_fabsf(m_swayVector.x) >= 0.00001f || __builtin_fabsf(m_swayVector.y) >= 0.00001f ||
       __builtin_fabsf(m_swayVector.z) >= 0.00001f || __builtin_fabsf(m_swayVector.w) >= 0.00001f);
  uint32_t first = 1;
  for (uint32_t s = 0; s < m_strandCount; ++s) {
    const uint32_t m = m_strandLengths[s];
    // Rest data has three vec4 for each particle except the root, so particle i starts at 3(i -
    // 1).
    const vec4* rest = m_restSegments + 3 * (first - 1);
    if (sway && m > 1) {
      // The sway grows with the motion of the owner and of the root, on top of the constant part
      // in m_swayVector.
      const float a = vec3::Length(m_motionVector) * m_swayMotionScale +
                      vec3::Length(m_rootMotionVector) * m_swayRootScale;
      const float phx = 1.1f * m_time * m_swayFrequencyX + m_strandPhases[s].x;
      const float phy = 1.1f * m_time * m_swayFrequencyY + m_strandPhases[s].y;
      const float inv = 1.0f / float((m - 1) * (m - 1));
      float sx = 0.0f, sy = 0.0f;
      for (uint32_t j = 1; j < m; ++j) {
        const uint32_t k = first + j;
        // The weight rises with the square of the distance along the strand: in a strand of five,
        // particle 2 gets 4/16 = 0.25 and the tip 1. The first particle would get 0, so the loop
        // starts after it.
        const float u = float(j * j) * inv;
        sx = __builtin_sinf(1.7f * float(k) + phx);
        sy = __builtin_sinf(1.2f * float(k) + phy);
        m_positions[k].x += u * (a + dt * m_swayVector.x) * sx;
        m_positions[k].y += u * (a + dt * m_swayVector.y) * sy;
      }
      // After the loop sx and sy are the tip's values, which ComputeDirections uses to tilt the
      // end of the strand.
      m_strandSway[s] = {sx, sy, 0.0f, 0.0f};
    }
    if (m_hairStraight > 0.0f && m > 1) {
      const float k = dt * dt * m_hairStraight;
      // Starts from the rest direction of the strand's first segment; after that each segment is
      // compared with the current direction of the one before.
      vec3 reference = rest[1].xyz();
      vec3 previous = m_positions[first].xyz();
      for (uint32_t j = 1; j < m; ++j) {
        vec4& P = m_positions[first + j];
        vec3 e = P.xyz() - previous;
        const float l = vec3::Length(e);
        if (l > kMinDistance) {
          e = e * (1.0f / l);
          // Pushes along the reference direction by how far the segment strays from it: nothing
          // when aligned, k at a right angle and 2k when reversed.
          const vec3 moved = P.xyz() + reference * (k * (1.0f - vec3::Dot(reference, e)));
          P = {moved.x, moved.y, moved.z, P.w};
          reference = e;
        }
        previous = P.xyz();
      }
    }
    if (m_hairStiff > 0.0f) {
      vec3 previous = m_positions[0].xyz();
      for (uint32_t j = 0; j < m; ++j) {
        vec4& P = m_positions[first + j];
        const vec4* seg = rest + 3 * j;
        const vec3 before = P.xyz();
        // Where the particle would be if its segment still had its rest offset, less where it is.
        const vec3 delta = previous + seg[0].xyz() - before;
        // The pull strengthens with the error relative to the segment's length. An error of half
        // the length gives 0.25 + 0.95 = 1.2, squared to 1.44, and the cap of 16 keeps a large
        // error from throwing the particle.
        float w = vec3::LengthSq(delta) * seg[0].w + 0.95f;
        w = w * w;
        if (w > 16.0f) w = 16.0f;
        const vec3 moved = before + delta * (w * m_hairStiff * 0.0005f);
        P = {moved.x, moved.y, moved.z, P.w};
        // The next segment measures from the place before this move, so corrections do not add up
        // along the strand.
        previous = before;
      }
    }
    first += m;
  }
}

// Allocates one block for five arrays and cleans the rest points. The positions stay zero until
// Reset copies the rest points into them.
VerletSim::VerletSim(const Transform& transform, uint32_t count, const vec3* positions)
    : Verlet(0, nullptr, transform) {
  m_count = count;
  // Rounds up to a multiple of four and adds four, so 5 particles get 12 entries. The passes that
  // work on four particles at a time, and the lanes that read one ahead, rely on this room.
  m_capacity = ((count + 3) & ~3u) + 4;
  const size_t bytes = size_t(m_capacity) * 5 * sizeof(vec4);
  m_block = static_cast<vec4*>(AllocOrDie(bytes, 16, kMem_VerletSim));
  memset(m_block, 0, bytes);
  m_positions = m_block;
  m_prevPositions = m_block + m_capacity;
  m_resetDirections = m_block + 2 * m_capacity;
  m_restPositions = m_block + 3 * m_capacity;
  m_particleDirections = m_block + 4 * m_capacity;
  for (uint32_t i = 0; i < count; ++i) {
    // Components beyond a million are clamped to it with their sign; infinite ones and NaN become
    // 0.
    vec3 p = positions[i];
    // A caller's non-finite or absurd rest point would poison every pass.
    for (int k = 0; k < 3; ++k)
      if (!(__builtin_fabsf(p[k]) <= 1e6f)) p[k] = Finite(p[k]) ? (p[k] > 0 ? 1e6f : -1e6f) : 0.0f;
    m_restPositions[i] = {p.x, p.y, p.z, 0.0f};
  }
  m_rootRestPosition = count ? m_restPositions[0].xyz() : vec3{0, 0, 0};
  m_maxParticleSpeedSq = 0.0225f;
  m_particleMass = 0.25f;
}

VerletSim::~VerletSim() = default;

// Puts the particles at rest with no velocity. The directions are computed from the rest positions
// and then saved as the fallback for short segments. Packing comes last, so chains added before
// this call are included.
void VerletSim::Reset() {
  memcpy(m_positions, m_restPositions, m_capacity * sizeof(vec4));
  memcpy(m_prevPositions, m_restPositions, m_capacity * sizeof(vec4));
  ComputeDirections();
  memcpy(m_resetDirections, m_particleDirections, m_capacity * sizeof(vec4));
  PackChains();
}

// Lays out a shared root, particle 0, followed by the strands one after another, and precomputes
// the rest data of each segment.
HairSim::HairSim(const vec3* positions, uint32_t count, const uint32_t* strandLengths,
                 uint32_t strandCount, const Transform& transform)
    : VerletSim(transform, count, positions) {
  m_maxParticleSpeedSq = 0.0009f;
  m_transDamping = m_rotationDamping = {0.005f, 0.015f, 0.005f};
  m_swayVector = {0.03f, 0.025f, 0.0f, 0.0f};
  m_swayFrequencyX = 7.0f;
  m_swayFrequencyY = 9.0f;
  m_swayMotionScale = 0.15f;
  m_swayRootScale = 0.02f;
  m_strandSlack = 0.05f;
  m_catchUpBase = 4;
  // Strands that run past the particles are cut where the particles end.
  uint32_t used = 1, kept = 0;
  // Keeps whole strands: with 10 particles and lengths 4, 4 and 4, the first two use particles 1
  // to 8 and the third, which needs four of the one left, is dropped together with any after it.
  for (; kept < strandCount && count > 0; ++kept) {
    if (strandLengths[kept] > count - used) break;
    used += strandLengths[kept];
  }
  m_strandCount = kept;
  const uint32_t segments = count > 0 ? count - 1 : 0;
  const size_t restBytes = size_t(segments) * 3 * sizeof(vec4);
  // The lengths follow the rest data in the same block and are rounded up to 16 bytes.
  const size_t lengthBytes = (size_t(kept) * sizeof(uint32_t) + 15) & ~size_t(15);
  auto* block = static_cast<uint8_t*>(AllocOrDie(restBytes + lengthBytes + 16, 16, kMem_VerletSim));
  memset(block, 0, restBytes + lengthBytes + 16);
  m_restSegments = reinterpret_cast<vec4*>(block);
  m_strandLengths = reinterpret_cast<uint32_t*>(block + restBytes);
  for (uint32_t s = 0; s < kept; ++s) m_strandLengths[s] = strandLengths[s];
  auto* phases =
      static_cast<vec4*>(AllocOrDie(size_t(kept) * 2 * sizeof(vec4) + 16, 16, kMem_VerletSim));
  memset(phases, 0, size_t(kept) * 2 * sizeof(vec4) + 16);
  m_strandPhases = phases;
  m_strandSway = phases + kept;
  uint32_t first = 1;
  for (uint32_t s = 0; s < kept; ++s) {
    for (uint32_t j = 0; j < m_strandLengths[s]; ++j) {
      const uint32_t i = first + j;
      // The first particle of a strand hangs from the root and the others from the particle
      // before, so each strand's first segment starts at particle 0.
      const vec3 from = m_restPositions[j == 0 ? 0 : i - 1].xyz();
      const vec3 v = m_restPositions[i].xyz() - from;
      const float l2 = vec3::LengthSq(v);
      const float l = __builtin_sqrtf(l2);
      vec4* seg = m_restSegments + 3 * (i - 1);
      // Holds the rest offset and its inverse squared length, then the unit direction and the
      // length. A zero-length segment stores zeros instead of dividing.
      seg[0] = {v.x, v.y, v.z, l2 > 0.0f ? 1.0f / l2 : 0.0f};
      const vec3 u = l > 0.0f ? v * (1.0f / l) : vec3{0, 0, 0};
      seg[1] = {u.x, u.y, u.z, l};
      seg[2] = {0, 0, 0, 0};
    }
    first += m_strandLengths[s];
  }
}

HairSim::~HairSim() = default;

// Builds the strand constraints the first time and draws new sway phases each time. The base Reset
// comes last, because it packs the chains added here.
void HairSim::Reset() {
  // Seeded anew on each call, so the same seed repeats the same phases as long as the draws keep
  // their order.
  Random random(m_phaseSeed);
  for (uint32_t s = 0; s < m_strandCount; ++s) {
    const float x = random.NextUnit(), y = random.NextUnit(), z = random.NextUnit();
    m_strandPhases[s] = {x, y, z, 0.0f};
    m_strandSway[s] = {0, 0, 0, 0};
  }
  // Done once, as a second Reset would otherwise add the same pins and chains again.
  if (!m_strandConstraintsBuilt && m_count > 0) {
    m_strandConstraintsBuilt = true;
    // Zero offset, particle 0 and weight 1 with inverse 0 hold the root exactly at the origin of
    // the root frame.
    VerletPin root{};
    root.weight = 1.0f;
    root.frame = -1;
    m_pins.Add(root);
    const mat4 inv = InverseRotationPart(m_rootFrame);
    uint32_t first = 1;
    Array<float> minLengths{kMem_VerletSim}, maxLengths{kMem_VerletSim};
    for (uint32_t s = 0; s < m_strandCount; ++s) {
      const uint32_t m = m_strandLengths[s];
      vec3 local;
      mat4::TransformDirection(local, m_restPositions[first].xyz() - m_restPositions[0].xyz(), inv);
      VerletPin pin{};
      pin.offset = {local.x, local.y, local.z, 0.0f};
      // A half weight holds the first particle of a strand near its rest offset from the root
      // while leaving it some give.
      pin.weight = 0.5f;
      pin.invWeight = 0.5f;
      pin.particle = int32_t(first);
      pin.frame = -1;
      m_pins.Add(pin);
      minLengths.Clear();
      maxLengths.Clear();
      for (uint32_t j = 1; j < m; ++j) {
        // Limits come from the rest length: with a slack of 0.05, a segment of 0.1 may shrink to
        // 0.095 but not stretch beyond 0.1.
        const float l = m_restSegments[3 * (first + j - 1) + 1].w;
        maxLengths.Add(l);
        minLengths.Add((1.0f - m_strandSlack) * l);
      }
      // The child end takes 0.8 of each correction, and the taut length of 0 leaves the
      // straightening pass off for hair.
      AddChain(int32_t(first), int32_t(m), minLengths.Data(), maxLengths.Data(), 1.0f, 0.2f, 0.0f,
               0.75f);
      first += m;
    }
  }
  VerletSim::Reset();
}
