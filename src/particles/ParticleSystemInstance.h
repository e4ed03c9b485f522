#pragma once
// One running particle system: the live state of one ParticleSystemData placed
// in the world, and its particle records. A plain record: the manager owns it;
// the ticking thread (construction, Init, PreUpdate, Release, Destroy) and one
// worker (Update) take turns on it, never at once. Particles are presentation:
// nothing the lockstep simulation reads depends on them.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Box3.h"
#include "core/math/Mat4.h"
#include "core/math/Plane.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "particles/ParticleRecords.h"
#include "particles/ParticleSizing.h"
#include "particles/ParticleSystemData.h"
#include "resources/RsHandle.h"
#include "resources/RsRef.h"
#include "world/EntityRef.h"

class ParticleSystemData;
class Random;
class SkeletonPose;
class SplinePath;
struct SplineSegment;

// Minimum and maximum rows; x, y, z used.
struct ParticleBounds {
  vec4 minimum{0.f, 0.f, 0.f, 0.f};
  vec4 maximum{0.f, 0.f, 0.f, 0.f};
};

// The manager's name for a system.
struct ParticleSystemHandle {
  void* owner = nullptr;
  int32_t index = -1;
  int32_t serial = -1;
};

// One sampling shape of a ragdoll emitter.
struct RagdollCapsule {
  vec3 start{0.f, 0.f, 0.f};
  vec3 end{0.f, 0.f, 0.f};
  float radius = 0.f;
  uint16_t joint = 0;
  vec3 axis{0.f, 1.f, 0.f};
  vec3 side{-1.f, 0.f, 0.f};
  float length = 0.f;
  float inverseLength = 1.f;
  int32_t weight = 0;
};

// The states of a system; commands use the same values, 3 meaning none.
enum ParticleSystemState : int32_t {
  kPSS_Running = 0,
  kPSS_Paused = 1,
  kPSS_Stopping = 2,
  kPSS_Idle = 3,  // constructed or reset; as a command: none
  kPSS_ReleaseRequested = 4,
  kPSS_Released = 5,
};

// The screen-size fade used where a system's FarCullRange is negative.
inline constexpr float kDefaultParticleFadeStart = 0.75f;
inline constexpr float kDefaultParticleFadeEnd = 1.0f;
// One step of the warm-up: eight frames of 1/30 s.
inline constexpr float kParticleWarmUpStep = 0.26666668f;

// What Init takes.
struct ParticleSystemPlacement {
  quat eventOrientation = quat::kIdentity;
  ParticleSystemHandle handle;
  RsRef<ParticleSystemData> dataRef;
  // A loaded object to play instead of resolving dataRef (tools and tests); the
  // caller keeps it alive for the system's life.
  const ParticleSystemData* borrowedData = nullptr;
  vec3 position{0.f, 0.f, 0.f};
  quat rotation = quat::kIdentity;
  vec3 emitterOffset{0.f, 0.f, 0.f};
  int32_t sortOrder = 0;
  float sortBias = 0.f;
  float timeScale = 1.f;
  uint8_t worldIndex = 0;
  Entity* owner = nullptr;
  // The owning world's simulation time now (passed on to the snapshot).
  float worldTime = 0.f;
  // Where the ten per-system factors come from (the presentation generator in
  // the game; a seeded one in tools).
  Random* factors = nullptr;
};

// What the visibility test sees of the frame's view.
struct ParticleView {
  const Plane* frustum = nullptr;  // six planes; null: everything passes
  vec3 viewer{0.f, 0.f, 0.f};
  mat4 viewProjection = mat4::kIdentity;
  const Box3* include = nullptr;  // with includeCount: the bounds must overlap one
  uint32_t includeCount = 0;
  const Plane* exclude = nullptr;  // excludeCount volumes of nine planes
  uint32_t excludeCount = 0;
};

struct ParticleSystemInstance {
  ParticleSystemInstance() = default;
  ~ParticleSystemInstance() { Destroy(); }
  ParticleSystemInstance(const ParticleSystemInstance&) = delete;
  ParticleSystemInstance& operator=(const ParticleSystemInstance&) = delete;

  // --- life
  // The initial values, the generator seeded from `generatorSeed`, then Reset.
  void Construct(uint64_t generatorSeed);
  // Prepares a constructed system to run. False when its data did not resolve
  // (it then never updates nor draws).
  bool Init(const ParticleSystemPlacement& placement);
  void Reset();
  void SetupFromData(const ParticleSystemData& data);
  uint16_t ComputeCapacity(const ParticleSystemData& data) const;
  // False (no buffer) when the memory was not had.
  bool AllocateRecords(uint16_t capacity);
  bool SetupRagdoll(const ParticleSystemData& data);
  bool SetupSkeleton();
  // Ticking thread: whether the system is to be updated this tick.
  bool PreUpdate(vec3 viewer, float dt);
  // Worker: one step of dt.
  void Update(const uint32_t* noise, const float* signedTable, float dt,
              ParticleRandomState& random);
  bool TestVisibility(const ParticleView& view);
  // `n` at least the count; both need a particle.
  void CopySmallRecords(uint32_t n, ParticleRecord48* destination) const;
  void CopyRibbonRecords(ParticleRecord64* destination, uint32_t n, const float* signedTable) const;
  void Release();
  void Destroy();

  // --- the owner's setters
  void SetTransform(vec3 position, const quat& rotation);
  void ResetHistory();
  void SetTarget(const EntityRef& target, vec3 offset);
  void OverrideDistanceCull(float nearDistance, float farDistance);
  // Clears the deferrable flag for a spline emitter.
  void SetSpline(const SplinePath* path);

  // --- emission
  int32_t SpawnCount(float dt);
  int32_t LimitEmitPerMeter(int32_t n) const;
  void EmitStep(int32_t n, float dt, ParticleRandomState& random, const float* signedTable);
  void EmitParticles(int32_t n, float interval, ParticleRandomState& random,
                     const float* signedTable);
  // Position p and direction d (in: the emission axis) in the emission frame.
  void SampleEmitterShape(uint32_t key, vec3& p, float age0, vec3 size, float batchFraction,
                          const quat& Q, ParticleRandomState& random, vec3& d,
                          const float* signedTable);
  void BuildSmoothPath(SplineSegment& out) const;
  void WarmUp(const uint32_t* noise, const float* signedTable, ParticleRandomState& random);

  // Record i of whichever buffer exists.
  ParticleRecord48& RecordAt(uint32_t i) {
    return smallRecords ? smallRecords[i] : *reinterpret_cast<ParticleRecord48*>(&ribbonRecords[i]);
  }
  uint32_t RecordSize() const { return (flags & kPSF_Ribbon) ? 64u : 48u; }
  // Room for new particles: emission never takes the last free record.
  int32_t FreeRoom() const {
    return capacity - count < 2 ? 0 : int32_t(capacity) - int32_t(count) - 1;
  }

  RsRef<ParticleSystemData> dataRef;
  const ParticleSystemData* data = nullptr;
  int32_t state = kPSS_Idle;
  uint32_t flags = 0;
  uint16_t capacity = 0;
  uint16_t count = 0;
  uint16_t peakCount = 0;
  uint8_t worldIndex = 0;
  uint8_t scheduled = 0;
  ParticleBounds bounds;
  ParticleBounds renderBounds;
  uint32_t updateCost = 0;
  EmitterType emitterKind = kEMITTER_Point;
  int32_t transformChange = 1;
  int32_t previousTransformChange = 0;

  vec3 baseDelta{0.f, 0.f, 0.f};
  vec3 emitterDelta{0.f, 0.f, 0.f};
  vec3 previousEmitterPosition{0.f, 0.f, 0.f};
  vec3 previousBasePosition{0.f, 0.f, 0.f};
  quat previousRotation = quat::kIdentity;
  vec3 emitterPosition{0.f, 0.f, 0.f};
  vec3 basePosition{0.f, 0.f, 0.f};
  quat rotation = quat::kIdentity;
  vec3 emitterOffset{0.f, 0.f, 0.f};
  quat eventOrientation = quat::kIdentity;

  float elapsed = 0.f;
  float endTime = kParticleNoTime;
  float cycleLength = kParticleNoTime;
  float duration = kParticleNoTime;
  float totalTime = 0.f;

  ParticleRecord48* smallRecords = nullptr;
  ParticleRecord64* ribbonRecords = nullptr;
  uint32_t recordBytes = 0;

  float warmUpLeft = 0.f;
  float spawnRemainder = 0.f;
  int32_t pendingSpawn = 0;
  ParticleBounds kernelBounds;
  float rateFactor = 0.f;
  vec3 sizeMultiplier{1.f, 1.f, 1.f};
  float lengthFactor = 0.f, heightFactor = 0.f, widthFactor = 0.f;
  float skydomeRadius = 0.f;
  const SplinePath* spline = nullptr;
  float splineLength = 0.f;
  SkeletonPose* pose = nullptr;
  int32_t jointCount = 0;
  float forceFactors[4] = {0.f, 0.f, 0.f, 0.f};
  float dragFactors[4] = {0.f, 0.f, 0.f, 0.f};
  EntityRef owner;
  float sortOrder = 0.f;
  float sortBias = 0.f;
  float sortScale = 1.f;
  ParticleSystemInstance* nextInChain = nullptr;
  ParticleSystemInstance* previousInChain = nullptr;
  float timeScale = 1.f;
  ParticleSystemHandle handle;
  uint64_t generator = 0;
  float worldTimeAtStart = 0.f;
  int32_t ragdollWeight = 0;
  float ragdollFactor = 1.f;
  int32_t ragdollJoint = 0;
  Array<RagdollCapsule> capsules{kMem_Container};
  int32_t command = kPSS_Idle;
  float cullNear = 0.f, cullFar = 0.f;
  float fadeStart = 0.f, fadeEnd = 0.f;
  vec4 colour{1.f, 1.f, 1.f, 1.f};
  float alpha = 1.f;
  EntityRef target;
  vec3 targetOffset{0.f, 0.f, 0.f};
  // The goal relative to the emitter's world position.
  vec3 goalPoint{0.f, 0.f, 0.f};
  uint8_t drawLast = 0;
  uint8_t effectsPass = 0;
  uint8_t visible = 0;
  float fade = 0.f;
  float screenCoverage = 0.f;
  float sortKey = 0.f;
  Array<RsHandle> textureUses{kMem_SceneGraph};

 private:
  void FreeRecords();
  bool m_holdsData = false;  // dataRef acquired
};

// Ten factors in [-1, 1) from the generator: r = u * 2 / 2^32 - 1.
float ParticleFactor(Random& random);
