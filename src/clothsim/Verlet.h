#pragma once
// Position-based particle solver for joint chains hung on a skeleton: a damped
// Verlet step, a fixed set of constraint and collider passes relaxed a number of
// iterations, then one unit direction a particle from its successor. Particle 0
// is the root. One owner; every operation runs on the thread of the owner's
// simulation task and nothing is locked. Memory in "VerletSim", aligned 16.
#include <cstdint>

#include "core/Array.h"
#include "core/MemoryManager.h"
#include "core/math/Mat4.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"

class SkeletonPose;

struct VerletPin {
  vec4 offset;  // in the frame's space, w 0
  vec4 target;  // filled every solve
  float weight;
  float invWeight;
  int32_t particle;
  int32_t frame;  // -1: the root frame, else a joint-matrix index
};
struct VerletWorldPin {
  vec4 position;
  vec4 target;
  float weight;
  float invWeight;
  int32_t particle;
  int32_t frame;  // not read
};
struct VerletStick {
  int16_t a, b;
  float rest;
  float stiffness;
};
struct VerletRange {
  int16_t a, b;
  float minLength, maxLength;
  float stiffness;
};
struct VerletAnchor {
  vec3 offset;  // in root-frame space
  int32_t particle;
  float maxDistance;
};
struct VerletPlaneConstraint {
  vec3 normal;  // in the frame's space
  float offset;
  int32_t particle;
  float stiffness;
  int32_t frame;
  vec4 worldPoint;
  vec4 worldNormal;
};
struct VerletCone {
  vec4 axisLimit;    // unit axis, cosine limit in w
  int32_t particle;  // holds segment particle → particle + 1
};
struct VerletSphere {
  vec3 centre;
  float radius;
  int32_t frame;
};
struct VerletCapsule {
  vec4 p0, p1;
  int32_t frame;
  float radius;
  float length;
  float invLengthSq;
};
struct VerletPlane {
  vec3 normal;
  float offset;
  int32_t frame;
  int32_t friction;  // 0: none
  vec4 worldPoint;
  vec4 worldNormal;
};

// A chain buffer in vec4 units: two header units (first, m, taut length, taut
// fraction | strength, parent share, share − 1, 0), m − 1 segments (min, max, rest
// min, rest max), a zero unit and a spare one: m + 3 units in all.
namespace verlet_chain {
inline int32_t First(const vec4* c) { return __builtin_bit_cast(int32_t, c[0].x); }
inline int32_t Count(const vec4* c) { return __builtin_bit_cast(int32_t, c[0].y); }
inline uint32_t Units(int32_t m) { return uint32_t(m) + 3; }
}  // namespace verlet_chain

class alignas(16) Verlet {
 public:
  // positions: count vec4 in the construction space; transform: the base joint
  // at construction.
  Verlet(uint32_t count, const vec4* positions, const Transform& transform);
  ~Verlet();
  Verlet(const Verlet&) = delete;
  Verlet& operator=(const Verlet&) = delete;

  // Offsets are given in construction space, relative to particle 0's rest.
  void AddPin(vec3 offset, int32_t particle, float weight);
  void AddAnchor(vec3 offset, int32_t particle, float maxDistance);
  // Holds segment 0 → 1 within maxAngle of its rest direction.
  void AddCone(float maxAngleDegrees);
  void AddSphereCollider(vec4 centreAndRadius, int32_t frame);
  void AddCapsuleCollider(vec3 p0, vec3 p1, float radius, int32_t frame);
  void AddPlaneCollider(vec4 normalAndOffset, int32_t frame);
  // In simulation space, not transformed; active until GroundPlaneCount is cleared.
  void SetGroundPlane(vec4 normalAndOffset);
  void AddChain(int32_t first, int32_t count, const float* minLengths, const float* maxLengths,
                float strength, float parentShare, float tautLength, float tautFraction);

  // The owner's table for this frame: entry 0 identity, k + 1 its k-th joint.
  void SetJointMatrices(const mat4* matrices, uint32_t count) {
    m_jointMatrices = matrices;
    m_jointMatrixCount = count;
  }

  // Per frame, in this order.
  void FilterInertia(vec3 axisChange, vec3 displacement);
  void SetEntityFrames(const Transform& current, const Transform& previous);
  // Follows the base joint; returns the catch-up sub-steps it ran.
  uint32_t UpdateRoot(SkeletonPose& pose, uint8_t baseJoint, bool force);
  void RescaleChainLengths(const SkeletonPose& pose, uint32_t jointLimit,
                           const uint8_t* chainJoints);
  void Step(float dt);
  // Step in three parts, for owners that run several simulations' solves side
  // by side: BeginStep up to the relaxation, SolveStep a part of it at a time
  // (false once nothing is left), FinishStep after it. The bits are Step's.
  void BeginStep(float dt);
  bool SolveStep();
  void FinishStep();
  void SolveConstraints();
  // Off: every iteration sweeps alone (the result is the same; tests compare).
  static bool s_overlapSweeps;
  // Back to the rest state, motion cleared.
  void ReturnToRest();

  uint32_t ParticleCount() const { return m_count; }
  uint32_t Capacity() const { return m_capacity; }
  vec4* Positions() { return m_positions; }
  vec4* PrevPositions() { return m_prevPositions; }
  vec4* ResetDirections() { return m_resetDirections; }
  vec4* RestPositions() { return m_restPositions; }
  vec4* ParticleDirections() { return m_particleDirections; }
  const vec4* Positions() const { return m_positions; }
  const vec4* ParticleDirections() const { return m_particleDirections; }
  const vec4* ResetDirections() const { return m_resetDirections; }
  const vec4* RestPositions() const { return m_restPositions; }
  const vec4* PackedChains() const { return m_packedChains; }
  uint32_t PackedChainCount() const { return m_packedChainCount; }
  // Set when a step found a non-finite particle and returned to rest; the owner
  // reports it and clears it.
  bool m_nonFiniteSeen = false;

  // Parameters.
  float m_timeStep = 1.0f / 30.0f;
  float m_time = 0.0f;
  uint32_t m_iterations = 5;
  float m_invIterations = 0.2f;
  float m_damping = 0.98f;
  float m_maxParticleSpeedSq = 1.0f;
  float m_motionFilter = 0.6f;
  float m_particleMass = 0.25f;
  float m_particleRadius = 0.0f;
  vec3 m_rootDamping = {0.1f, 0.15f, 0.1f};
  vec3 m_rootRotationDamping = {0.1f, 0.15f, 0.1f};
  vec3 m_transDamping = {0.01f, 0.02f, 0.01f};
  vec3 m_rotationDamping = {0.01f, 0.02f, 0.01f};
  vec3 m_gravity = {0.0f, -9.8f, 0.0f};
  float m_localGravity = 0.0f;
  vec3 m_effectiveGravity = {0.0f, -9.8f, 0.0f};
  float m_worldspace = 0.0f;
  float m_lengthScale = 1.0f;
  float m_hairStiff = 0.0f;
  float m_hairStraight = 1.0f;
  vec4 m_swayVector = {0, 0, 0, 0};
  float m_swayFrequencyX = 0.0f, m_swayFrequencyY = 0.0f;
  float m_swayMotionScale = 0.0f, m_swayRootScale = 0.0f;
  float m_strandSlack = 0.0f;
  uint8_t m_rescaleLengths = 0;
  uint32_t m_forcedSteps = 0;
  int32_t m_groundPlaneCount = 0;

  // Frames and vectors.
  vec3 m_rootRestPosition;
  mat4 m_invInitialFrame;
  mat4 m_rootFrame;
  quat m_constructionRotation;
  vec3 m_rootPosition;
  quat m_rootRotation;
  vec3 m_relRootPosition;
  quat m_relRootRotation;
  vec3 m_prevEntityPosition = {0, 0, 0}, m_entityPosition = {0, 0, 0};
  quat m_prevEntityRotation = {0, 0, 0, 1}, m_entityRotation = {0, 0, 0, 1};
  vec4 m_carryOffset = {0, 0, 0, 0};
  vec4 m_inertiaOffset = {0, 0, 0, 0};
  vec3 m_motionVector = {0, 0, 0};
  vec3 m_rootMotionVector = {0, 0, 0};
  vec4 m_boundsMin = {0, 0, 0, -10000000.0f}, m_boundsMax = {0, 0, 0, 10000000.0f};
  VerletPlane m_groundPlane{};

  Array<VerletPin> m_pins{kMem_VerletSim};
  Array<VerletWorldPin> m_worldPins{kMem_VerletSim};
  Array<VerletStick> m_stickConstraints{kMem_VerletSim};
  Array<VerletRange> m_rangeConstraints{kMem_VerletSim};
  Array<VerletAnchor> m_anchorConstraints{kMem_VerletSim};
  Array<VerletPlaneConstraint> m_planeConstraints{kMem_VerletSim};
  Array<VerletCone> m_coneConstraints{kMem_VerletSim};
  Array<vec4*> m_chains{kMem_VerletSim};
  Array<VerletSphere> m_sphereColliders{kMem_VerletSim};
  Array<VerletCapsule> m_capsuleColliders{kMem_VerletSim};
  Array<VerletPlane> m_planeColliders{kMem_VerletSim};

 protected:
  // Copies every chain buffer into one block, replacing an earlier packing.
  void PackChains();
  void Integrate(float dt);
  // Hair has its own; the chain of a plain simulation has none.
  void RunHairForces(float dt);
  void ComputeDirections();
  void SolveChainSweeps(uint32_t iterations);
  void StartWave(uint32_t iterations);
  void WaveStep();
  void StartStrands(uint32_t iterations);
  void StrandStep();
  uint8_t* SolveTable();
  struct PointPasses;
  // A relaxation run a step at a time.
  struct SolveState {
    enum Kind : uint8_t { kNone, kWave, kStrands };
    Kind kind = kNone;
    uint32_t ways = 0;
    int32_t step = 0, steps = 0;
    vec4 carry[8];
    const vec4* chain[4] = {};  // strands: the chain of each lane
  };
  SolveState m_solve;
  bool m_deferSolve = false;
  Array<uint8_t> m_solveTable{kMem_VerletSim};
  // Root motion from a to b; rotation turns the gravity.
  void ComputeRootMotion(vec3 fromPosition, const quat& fromRotation, vec3 toPosition,
                         const quat& toRotation, const quat& gravityRotation, vec3 linear,
                         vec3 rotational);
  const mat4& Frame(int32_t index) const;
  // offset plus the particle's rest offset from particle 0, in construction space.
  vec3 ConstructionOffset(vec3 offset, int32_t particle) const;

  uint32_t m_count = 0;
  uint32_t m_capacity = 0;  // entries of each array
  vec4* m_block = nullptr;
  vec4* m_positions = nullptr;
  vec4* m_prevPositions = nullptr;
  vec4* m_resetDirections = nullptr;
  vec4* m_restPositions = nullptr;
  vec4* m_particleDirections = nullptr;
  vec4* m_packedChains = nullptr;
  uint32_t m_packedChainCount = 0;
  // Two to four packed chains of one particle count, no particle in two.
  bool m_alikeChains = false;
  const mat4* m_jointMatrices = nullptr;
  uint32_t m_jointMatrixCount = 0;
  uint32_t m_catchUpBase = 2;

  // Hair data, empty for a plain simulation.
  uint32_t m_strandCount = 0;
  uint32_t* m_strandLengths = nullptr;
  vec4* m_restSegments = nullptr;  // three a non-root particle
  vec4* m_strandPhases = nullptr;
  vec4* m_strandSway = nullptr;
};

class VerletSim : public Verlet {
 public:
  // count packed vec3 in model space.
  VerletSim(const Transform& transform, uint32_t count, const vec3* positions);
  virtual ~VerletSim();
  // Rest state into the live arrays, directions, chains packed.
  virtual void Reset();
};

class HairSim : public VerletSim {
 public:
  // Particle 0 the root, then strandCount strands of strandLengths[i] particles.
  HairSim(const vec3* positions, uint32_t count, const uint32_t* strandLengths,
          uint32_t strandCount, const Transform& transform);
  ~HairSim() override;
  // Draws the strand phases from the seed and adds the strand constraints once.
  void Reset() override;
  void SetPhaseSeed(uint32_t seed) { m_phaseSeed = seed; }

  uint32_t StrandCount() const { return m_strandCount; }
  const uint32_t* StrandLengths() const { return m_strandLengths; }
  const vec4* RestSegments() const { return m_restSegments; }
  const vec4* StrandPhases() const { return m_strandPhases; }
  const vec4* StrandSway() const { return m_strandSway; }

 private:
  uint32_t m_phaseSeed = 1;
  bool m_strandConstraintsBuilt = false;
};

namespace verlet_math {
// ℓ and 1/ℓ of l² > 0 from the integer seeds, two refinement steps each.
float FastSqrt(float lengthSq);
float FastInvSqrt(float lengthSq);
}  // namespace verlet_math
