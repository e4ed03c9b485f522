/*
 * Runs one particle system from placement to release. Init binds the emitter's data, resolves its
 * shape and sizes the record buffer. Each frame PreUpdate applies the waiting command, advances
 * the clocks and answers whether there is work, then Update moves living particles, warms up,
 * emits and rebuilds the bounds. TestVisibility and the two copy methods read what Update left
 * behind. Particle positions are relative to the emitter, while bounds and the previous-transform
 * history are in world space, so the history may be closed only once a frame's deltas have been
 * taken.
 */
#include "particles/ParticleSystemInstance.h"

#include <cmath>
#include <cstring>

#include "anim/CoSkeleton.h"
#include "anim/Rig.h"
#include "anim/Skeleton.h"
#include "anim/SkeletonPose.h"
#include "camera/ScreenCoverage.h"
#include "core/MemoryManager.h"
#include "core/math/Frustum.h"
#include "core/math/Random.h"
#include "core/math/SplinePath.h"
#include "particles/ParticleGoal.h"
#include "particles/ParticleKernels.h"
#include "particles/ParticleSystemData.h"
#include "platform/Time.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/Culling.h"
#include "scene/RsUsageTracker.h"
#include "world/CoTransform.h"
#include "world/Entity.h"

namespace {

constexpr float kBoundsFar = 100000.f;

// Collapses the box to one point; both w components keep what they held.
void SetCorners(ParticleBounds& b, vec3 p) {
  b.minimum = {p.x, p.y, p.z, b.minimum.w};
  b.maximum = {p.x, p.y, p.z, b.maximum.w};
}

// Grows the box to take in p. A NaN coordinate fails both comparisons and leaves the box
// unchanged.
void AddPoint(ParticleBounds& b, const vec4& p) {
  b.minimum.x = p.x < b.minimum.x ? p.x : b.minimum.x;
  b.minimum.y = p.y < b.minimum.y ? p.y : b.minimum.y;
  b.minimum.z = p.z < b.minimum.z ? p.z : b.minimum.z;
  b.maximum.x = p.x > b.maximum.x ? p.x : b.maximum.x;
  b.maximum.y = p.y > b.maximum.y ? p.y : b.maximum.y;
  b.maximum.z = p.z > b.maximum.z ? p.z : b.maximum.z;
}

Box3 BoxOf(const ParticleBounds& b) { return {b.minimum.xyz(), b.maximum.xyz()}; }

// 1 - (x - start) / (end - start), held to [0, 1]; equal ends make a step at start.
float Fade(float x, float start, float end) {
  // The ends may be reversed, which makes the result rise with x: from 0.4 to 0.2, x = 0.3 gives q
  // = 0.5 and a result of 0.5, while 0.4 and above give 1.
  const float range = end - start;
  float q;
  // Equal ends would divide by zero, so q is forced far outside [0, 1]: the clamp then gives 0
  // from start on and 1 before it.
  if (std::fabs(range) < kFloatEpsilon) q = x >= start ? kHugeReciprocal : -kHugeReciprocal;
  else q = (x - start) / range;
  return ParticleClamp01(1.f - q);
}

}  // namespace

// Maps 32 random bits to a signed factor: 0 gives -1 and 2147483648 gives 0. The arithmetic is
// done in double, which holds every 32-bit value exactly; the final rounding to float can reach 1
// itself.
float ParticleFactor(Random& random) {
  return float(double(random.NextUInt32()) * (2.0 / 4294967296.0) - 1.0);
}

// --- life

void ParticleSystemInstance::Construct(uint64_t generatorSeed) {
  // Must come first: it gives back the buffer, the pose and the resource hold through members that
  // the lines below overwrite.
  Release();
  dataRef = RsRef<ParticleSystemData>();
  data = nullptr;
  flags = 0;
  capacity = count = peakCount = 0;
  worldIndex = scheduled = 0;
  bounds = renderBounds = kernelBounds = ParticleBounds{};
  updateCost = 0;
  emitterKind = kEMITTER_Point;
  rateFactor = lengthFactor = heightFactor = widthFactor = 0.f;
  sizeMultiplier = {1.f, 1.f, 1.f};
  skydomeRadius = 0.f;
  spline = nullptr;
  splineLength = 0.f;
  jointCount = 0;
  for (int i = 0; i < 4; ++i) forceFactors[i] = dragFactors[i] = 0.f;
  owner.Release();
  target.Release();
  sortOrder = sortBias = 0.f;
  sortScale = 1.f;
  nextInChain = previousInChain = nullptr;
  timeScale = 1.f;
  handle = ParticleSystemHandle{};
  generator = generatorSeed;
  worldTimeAtStart = 0.f;
  ragdollWeight = 0;
  ragdollFactor = 1.f;
  ragdollJoint = 0;
  capsules.Clear();
  colour = {1.f, 1.f, 1.f, 1.f};
  alpha = 1.f;
  visible = 0;
  Reset();
}

// Returns to idle with no particles but keeps the record buffer, the data and the owner. All flags
// are dropped, including those derived from the data and the target, which is why Init sets both
// up again afterwards.
void ParticleSystemInstance::Reset() {
  if (smallRecords) std::memset(smallRecords, 0, size_t(capacity) * sizeof(ParticleRecord48));
  if (ribbonRecords) std::memset(ribbonRecords, 0, size_t(capacity) * sizeof(ParticleRecord64));
  pendingSpawn = 0;
  elapsed = totalTime = warmUpLeft = spawnRemainder = 0.f;
  previousTransformChange = 0;
  flags = 0;
  updateCost = 0;
  scheduled = 0;
  // Differs from previousTransformChange, so the transform counts as changed until ResetHistory
  // makes the two equal.
  transformChange = 1;
  endTime = cycleLength = duration = kParticleNoTime;
  count = peakCount = 0;
  goalPoint = targetOffset = vec3{0.f, 0.f, 0.f};
  emitterPosition = basePosition = previousEmitterPosition = previousBasePosition =
      vec3{0.f, 0.f, 0.f};
  emitterDelta = baseDelta = vec3{0.f, 0.f, 0.f};
  rotation = previousRotation = quat::kIdentity;
  state = kPSS_Idle;
  command = kPSS_Idle;
}

bool ParticleSystemInstance::Init(const ParticleSystemPlacement& p) {
  // The old hold is given back while dataRef still names it. Only data acquired from the manager
  // is counted this way; m_holdsData stays false for borrowed data.
  if (m_holdsData && Rs_InstanceMgr::Get())
    Rs_InstanceMgr::Get()->Release(RsHandleIndex(dataRef.GetHandle()),
                                   RsRef<ParticleSystemData>::Descriptor());
  m_holdsData = false;
  Reset();
  dataRef = p.dataRef;
  data = nullptr;
  // Borrowed data takes precedence over the reference and is kept as a bare pointer, so its owner
  // must keep it alive as long as this instance uses it.
  if (p.borrowedData) {
    data = p.borrowedData;
  } else if (!dataRef.IsNull()) {
    if (Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get()) {
      data = static_cast<const ParticleSystemData*>(mgr->Acquire(
          RsHandleIndex(dataRef.GetHandle()), RsRef<ParticleSystemData>::Descriptor()));
      m_holdsData = data != nullptr;
    }
  }
  handle = p.handle;
  owner.Set(p.owner);
  emitterOffset = p.emitterOffset;
  eventOrientation = p.eventOrientation;
  nextInChain = previousInChain = nullptr;
  spline = nullptr;
  sortOrder = float(p.sortOrder);
  worldIndex = p.worldIndex;
  sortBias = p.sortBias;
  timeScale = p.timeScale;
  worldTimeAtStart = p.worldTime;
  SetTransform(p.position, p.rotation);
  ResetHistory();
  emitterDelta = baseDelta = vec3{0.f, 0.f, 0.f};
  // ResetHistory has just made the two counters equal; zeroing this one marks the first frame as
  // moved although both deltas are zero.
  previousTransformChange = 0;
  {
    // Reset cleared the goal flag, so the target already held is set again to have the flag worked
    // out afresh. The local copy keeps SetTarget from reading the member it assigns.
    const EntityRef own = target;
    SetTarget(own, targetOffset);
  }
  // Ten draws in a fixed order: rate, length, height, width, three forces, three drags. Reordering
  // them would give a different system for the same generator state. Without a generator the
  // earlier factors stay.
  if (p.factors) {
    Random& r = *p.factors;
    rateFactor = ParticleFactor(r);
    lengthFactor = ParticleFactor(r);
    heightFactor = ParticleFactor(r);
    widthFactor = ParticleFactor(r);
    for (int i = 0; i < 3; ++i) forceFactors[i] = ParticleFactor(r);
    for (int i = 0; i < 3; ++i) dragFactors[i] = ParticleFactor(r);
  }
  forceFactors[3] = dragFactors[3] = 0.f;
  if (!data) return false;
  // Must precede the allocation: the capacity depends on the duration and the ragdoll factor set
  // here.
  SetupFromData(*data);
  AllocateRecords(ComputeCapacity(*data));
  SetCorners(bounds, emitterPosition);
  renderBounds = bounds;
  warmUpLeft = data->Warmup < endTime ? data->Warmup : endTime;
  // Written as a negated test so that NaN becomes 0 along with negative values.
  if (!(warmUpLeft > 0.f)) warmUpLeft = 0.f;
  // Only the last lifetime of a warm-up leaves particles alive, and the emitter's
  // time stands still through it: a longer one ends in the same state, and a long
  // enough one would never end (its steps no longer change the time left).
  const float lifetime = data->ParticleLifetime.Maximum();
  // With a longest lifetime of 2 s, a warm-up of 60 s is cut to 2 s plus one step.
  const float longest = (lifetime > 0.f ? lifetime : 0.f) + kParticleWarmUpStep;
  if (warmUpLeft > longest) warmUpLeft = longest;

  RsUsageTracker* tracker = RsUsageTracker::Get();
  // A repeated Init gives back the uses of the previous textures before the list is refilled; the
  // list must match what was added, since Release hands the same array back.
  if (tracker && textureUses.Count())
    tracker->ReleaseUses(textureUses.Data(), int32_t(textureUses.Count()));
  textureUses.Clear();
  const RsRef<Texture>* textures[3] = {&data->Albedo, &data->Normal, &data->Sparkle};
  for (const RsRef<Texture>* t : textures) {
    if (!t->IsNull() && Rs_InstanceMgr::Get()) RsRef<Texture>::Request(t->GetHandle(), 1);
    // Null references are listed too, so the list has three entries whichever textures are set.
    textureUses.Add(t->GetHandle());
  }
  if (tracker) tracker->AddUses(int32_t(textureUses.Count()), textureUses.Data());
  return true;
}

void ParticleSystemInstance::SetupFromData(const ParticleSystemData& d) {
  // Merged rather than assigned, to keep the goal flag that SetTarget has already decided.
  flags |= ParticleDataFlags(d);
  cullNear = d.DistanceCull.x;
  cullFar = d.DistanceCull.y;
  // A negative end of the range, the data's initial value, selects the default for that end alone.
  fadeStart = d.FarCullRange.x < 0.f ? kDefaultParticleFadeStart : d.FarCullRange.x;
  fadeEnd = d.FarCullRange.y < 0.f ? kDefaultParticleFadeEnd : d.FarCullRange.y;
  // A type beyond the last enumerator falls back to a point emitter.
  emitterKind = d.emitterType <= kEMITTER_Weather ? d.emitterType : kEMITTER_Point;
  sortScale = d.BoundingBoxSortScale;
  effectsPass = d.EffectsPass ? 1 : 0;
  drawLast = (d.TechniqueProperties.Opaque || emitterKind == kEMITTER_Skydome) ? 1 : 0;
  // Uses timeScale, so Init stores the placement's value before coming here.
  const ParticleCycle cycle = ParticleCycleOf(d, timeScale);
  endTime = cycle.endTime;
  cycleLength = cycle.cycleLength;
  duration = cycle.duration;
  // The order matters: a ragdoll emitter without usable bodies turns into a skeleton emitter, and
  // SetupSkeleton then has to see the new kind.
  SetupRagdoll(d);
  SetupSkeleton();
  if (emitterKind == kEMITTER_Skydome) skydomeRadius = ParticleSkydomeRadius(d);
}

uint16_t ParticleSystemInstance::ComputeCapacity(const ParticleSystemData& d) const {
  return ComputeParticleCapacity(d, duration, ragdollFactor, RecordSize());
}

void ParticleSystemInstance::FreeRecords() {
  MemoryManager::Instance().Free(smallRecords);
  MemoryManager::Instance().Free(ribbonRecords);
  smallRecords = nullptr;
  ribbonRecords = nullptr;
  recordBytes = 0;
}

// Replaces the buffer, losing any particles in it. At most one of the two record pointers is set
// afterwards, and the other methods tell the record layout from that.
bool ParticleSystemInstance::AllocateRecords(uint16_t n) {
  FreeRecords();
  const uint32_t s = RecordSize();
  capacity = n;
  count = 0;
  // Rounds the count up to a multiple of four, adds eight spare records and rounds the bytes up to
  // 128. For 100 records of 48 bytes: 108 * 48 = 5184, giving 5248. The 64-bit product cannot
  // overflow, and a count of 0 still gets a block.
  const uint64_t bytes = ((uint64_t((n + 3u) & ~3u) + 8u) * s + 127u) & ~uint64_t(127);
  void* block = MemoryManager::Instance().Alloc(size_t(bytes), 16, kMem_Particle);
  if (!block) {
    if (OutOfMemoryHandler) OutOfMemoryHandler();
    // Without a buffer nothing is ever emitted, so nothing touches records.
    capacity = 0;
    return false;
  }
  std::memset(block, 0, size_t(bytes));
  recordBytes = uint32_t(bytes);
  if (s == 64) ribbonRecords = static_cast<ParticleRecord64*>(block);
  else smallRecords = static_cast<ParticleRecord48*>(block);
  return true;
}

// Turns the rig's bodies into capsules weighted by surface area. When that is impossible the kind
// is downgraded: to a sphere without an owner, to a skeleton without bodies or without any weight.
bool ParticleSystemInstance::SetupRagdoll(const ParticleSystemData& d) {
  if (emitterKind != kEMITTER_Ragdoll) return false;
  ragdollWeight = 0;
  ragdollJoint = 0;
  capsules.Clear();
  ragdollFactor = 1.f;
  Entity* entity = owner.Get();
  if (!entity) {
    emitterKind = kEMITTER_Sphere;
    return false;
  }
  CoSkeleton* component = SkeletonComponentOf(entity);
  Skeleton* skeleton = CoSkeleton::GetSkeleton(component);
  const Rig* rig = skeleton ? skeleton->GetRig() : nullptr;
  if (!rig || !rig->m_extension || rig->m_extension->records.Count() == 0) {
    emitterKind = kEMITTER_Skeleton;
    return false;
  }
  const auto& bodies = rig->m_extension->records;
  // Each weight is capped so their sum stays a 32-bit value.
  const int64_t cap = int64_t(0x7FFFFFFF) / int64_t(bodies.Count());
  int64_t total = 0;
  double area = 0.0;
  for (const RigExtensionRecord& body : bodies) {
    const uint32_t joint = body.words[0];
    // Skips bodies whose joint the rig does not have, so a capsule's joint is always a valid index
    // into that rig.
    if (joint >= rig->m_jointCount) continue;
    float f[7];
    std::memcpy(f, &body.words[1], sizeof f);
    RagdollCapsule c;
    c.start = {f[0], f[1], f[2]};
    c.end = {f[3], f[4], f[5]};
    c.radius = f[6];
    c.joint = uint16_t(joint);
    const float length = vec3::Distance(c.start, c.end);
    // Side surface of the cylinder plus one disc. A radius of 0.1 and a length of 0.4 give about
    // 0.2827, hence a weight of 2827.
    const float a = 2.f * kParticlePi * c.radius * length + kParticlePi * c.radius * c.radius;
    const double w = double(a) * 10000.0;
    if (!(w >= 1.0)) continue;  // also NaN
    c.weight = int32_t(w < double(cap) ? int64_t(w) : cap);
    if (c.weight == 0) continue;
    if (length > kMathEpsilon) {
      c.axis = (c.end - c.start) / length;
      if (!OrthogonalizeTo(c.axis, {c.axis.y, c.axis.z, c.axis.x}, c.side))
        vec3::CrossNormalized(c.axis, {c.axis.z, c.axis.x, c.axis.y}, c.side);
    }
    c.length = length;
    // A body whose ends coincide keeps its default axis and takes 1 here instead of dividing by
    // zero.
    c.inverseLength = length > kMathEpsilon ? 1.f / length : 1.f;
    total += c.weight;
    if (int32_t(joint) > ragdollJoint) ragdollJoint = int32_t(joint);
    area += a;
    capsules.Add(c);
  }
  ragdollWeight = int32_t(total);
  if (ragdollWeight > 0) {
    // The area is summed unrounded and uncapped, apart from the integer weights; the factor then
    // enters the capacity.
    ragdollFactor = float(double(d.RagdollAreaRate) * area);
    return true;
  }
  emitterKind = kEMITTER_Skeleton;
  return false;
}

// Gives skeleton and ragdoll emitters their own copy of the master's pose, which PreUpdate
// refreshes before particles are spawned. Without a master the answer is whether a pose is already
// there.
bool ParticleSystemInstance::SetupSkeleton() {
  if (emitterKind != kEMITTER_Skeleton && emitterKind != kEMITTER_Ragdoll) return false;
  Entity* entity = owner.Get();
  CoSkeleton* component = entity ? SkeletonComponentOf(entity) : nullptr;
  Skeleton* master = component ? component->GetMasterSkeleton() : nullptr;
  if (!master || !master->GetRig()) return pose != nullptr;
  SkeletonPose& source = master->Pose();
  jointCount = int32_t(source.JointCount());
  delete pose;
  pose = new SkeletonPose(master->GetRig());
  *pose = source;
  // Locals from whatever the master held valid (the master itself is not
  // touched); then model transforms are computed only for the joints sampled.
  pose->UpdateLocalTransforms(0, pose->JointCount());
  Array<uint8_t>& marks = pose->Flags();
  // Every model transform in the copy is marked stale, since only the locals were brought up to
  // date above.
  for (uint32_t i = 0; i < marks.Count(); ++i) marks[i] = SkeletonPose::kModelStale;
  pose->LowerModelStale(0);
  return true;
}

// Returns true when Update has work to do this frame. It may release the instance, after which
// data is null and the records are gone.
bool ParticleSystemInstance::PreUpdate(vec3 viewer, float dt) {
  // A command waits in its own field until here, so the state does not change between a frame's
  // PreUpdate and the next through it.
  if (command != kPSS_Idle) {
    state = command;
    command = kPSS_Idle;
  }
  flags &= ~uint32_t(kPSF_DistanceCulled);
  scheduled = 0;
  if (state > kPSS_Stopping || (state == kPSS_Paused && count == 0)) {
    if (state == kPSS_ReleaseRequested) Release();
    return false;
  }
  if (!data) return false;
  // Shrinks the bounds to the emitter, so a system that gets no full update this frame is left
  // with a point and not last frame's box.
  SetCorners(bounds, emitterPosition);
  renderBounds = bounds;
  const float d2 = vec3::LengthSq(viewer - emitterPosition);
  elapsed += dt;
  // Keeps the remainder when a cycle ends: with a cycle of 2 s, 1.95 + 0.1 becomes 0.05.
  if (elapsed > cycleLength) elapsed -= cycleLength;
  totalTime += dt;
  if (state == kPSS_Stopping && count == 0) {
    Release();
    return false;
  }
  // Waits for the longest lifetime after emission ends: a duration of 2 s and lifetimes up to 1 s
  // release the system once elapsed passes 3 s.
  if (data->DurationType == kDURATION_Limited &&
      elapsed > duration + data->ParticleLifetime.Maximum()) {
    Release();
    return false;
  }
  // Compares squares to spare a root: a far distance of 350 is tested as 122500. A stopping system
  // is let through, because it must run down to zero particles before the test above can release
  // it.
  if (state != kPSS_Stopping && data->DurationType == kDURATION_Infinite &&
      cullFar * cullFar < d2) {
    flags |= kPSF_DistanceCulled;
    return false;
  }
  if ((flags & kPSF_Goal) && (flags & kPSF_GoalPoint)) {
    vec3 goal = targetOffset;
    if (target.Index() == -1) {
      flags &= ~uint32_t(kPSF_GoalPoint);
    } else if (Entity* entity = target.Get()) {
      if (CoTransform* t = entity->GetComponent<CoTransform>()) {
        vec3 turned;
        quat::Rotate(turned, data->GoalOffset, t->GetWorldRotation());
        goal = goal + t->GetWorldPosition() + turned;
      }
    } else {
      flags &= ~uint32_t(kPSF_GoalPoint);
    }
    // Made relative to the emitter, like the particle positions it is used with.
    goalPoint = goal - emitterPosition;
  }
  splineLength = spline ? spline->TotalLength() : 0.f;
  // Posed emitters count their spawns here and not in Update, so the master's pose is copied only
  // on frames that emit.
  if (pose) {
    pendingSpawn = SpawnCount(dt);
    if (pendingSpawn > 0) {
      Entity* entity = owner.Get();
      CoSkeleton* component = entity ? SkeletonComponentOf(entity) : nullptr;
      Skeleton* master = component ? component->GetMasterSkeleton() : nullptr;
      // Joint indices hold for one rig only. If the owner's skeleton has gone or changed rig, the
      // pose is dropped and the system stops emitting, while its living particles finish.
      if (master && master->GetRig() == pose->GetRig()) {
        pose->CopyFrom(master->Pose(), uint32_t(jointCount));
      } else {
        delete pose;
        pose = nullptr;
        pendingSpawn = 0;
        state = kPSS_Stopping;
      }
    }
  }
  scheduled = state < kPSS_Idle ? 1 : 0;
  return scheduled != 0;
}

void ParticleSystemInstance::Update(const uint32_t* noise, const float* S, float dt,
                                    ParticleRandomState& random) {
  if (state > kPSS_Stopping || !data) {
    scheduled = 0;
    return;
  }
  // Emitters with a pose already have their count from PreUpdate; counting again would spend the
  // same time step twice.
  if (!pose) {
    pendingSpawn = SpawnCount(dt);
    if (count == 0 && pendingSpawn == 0 && warmUpLeft == 0.f) {
      // Nothing to simulate, but the history still has to follow the emitter, or the first later
      // spawn would see all the movement made meanwhile as one frame's.
      ResetHistory();
      scheduled = 0;
      return;
    }
  }
  const uint64_t started = platform::time::ReadTsc();
  // Starts with an inverted box, so the first point added replaces both corners.
  bounds.minimum = {kBoundsFar, kBoundsFar, kBoundsFar, bounds.minimum.w};
  bounds.maximum = {-kBoundsFar, -kBoundsFar, -kBoundsFar, bounds.maximum.w};
  kernelBounds = ParticleBounds{};
  const uint32_t size = RecordSize();
  void* records = smallRecords ? static_cast<void*>(smallRecords) : ribbonRecords;
  if (count > 0) {
    if (flags & kPSF_Goal) GoalPass(*data, *this, records, size, S);
    TurbulencePass(noise, *this, *data, records, size, dt, S);
    if (count > 0) {
      if (smallRecords) ParticleKernel48(*this, *data, smallRecords, dt, S);
      else ParticleKernel64(*this, *data, ribbonRecords, dt, S);
    }
  } else if (warmUpLeft != 0.f) {
    WarmUp(noise, S, random);
    warmUpLeft = 0.f;
    // The spawn was counted before the warm-up filled part of the buffer, so it is cut to the room
    // that remains.
    if (pendingSpawn > FreeRoom()) pendingSpawn = FreeRoom();
  }
  if (pendingSpawn > 0) {
    EmitStep(pendingSpawn, dt, random, S);
    pendingSpawn = 0;
  } else {
    emitterDelta = emitterPosition - previousEmitterPosition;
    baseDelta = basePosition - previousBasePosition;
  }
  if (count > 0) {
    AddPoint(bounds, kernelBounds.minimum);
    AddPoint(bounds, kernelBounds.maximum);
    // The kernels' bounds are relative to the emitter; this moves them into world space.
    for (int i = 0; i < 3; ++i) {
      bounds.minimum[i] += emitterPosition[i];
      bounds.maximum[i] += emitterPosition[i];
    }
  } else {
    SetCorners(bounds, emitterPosition);
  }
  renderBounds = bounds;
  // Must follow the emission and the deltas above, which need the previous positions; afterwards
  // previous and current are equal.
  ResetHistory();
  if (count > peakCount) peakCount = count;
  scheduled = 0;
  const int64_t spent = int64_t(platform::time::ReadTsc() - started);
  // A running average that halves the weight of older frames: 1000 followed by 3000 gives 2000.
  // The sign is dropped in case the counter reads lower at the end than at the start.
  updateCost = (updateCost + uint32_t(spent < 0 ? -spent : spent)) >> 1;
}

bool ParticleSystemInstance::TestVisibility(const ParticleView& view) {
  visible = 0;
  if (state > kPSS_Stopping || count == 0 || (flags & kPSF_DistanceCulled)) return false;
  const Box3 box = BoxOf(bounds);
  if (view.frustum && !Frustum::TestBox(box, view.frustum)) return false;
  if (view.include && !AABBOverlapMask(box, view.include, view.includeCount)) return false;
  if (view.exclude && view.excludeCount && AnyBoxPasses(view.exclude, box, view.excludeCount))
    return false;
  const Box3 drawn = BoxOf(renderBounds);
  const vec3 centre = (drawn.min + drawn.max) * 0.5f;
  // Scales the box used for sorting only. With scale 0 the nearest point is the centre; a span of
  // 6 to 14 with scale 0.5 becomes 8 to 12, so a viewer at 0 sorts by 8. The absolute values below
  // allow for a negative scale.
  const vec3 half = (drawn.max - drawn.min) * (0.5f * sortScale);
  vec3 nearest = view.viewer;
  for (int i = 0; i < 3; ++i) {
    const float lo = centre[i] - std::fabs(half[i]), hi = centre[i] + std::fabs(half[i]);
    nearest[i] = nearest[i] < lo ? lo : (nearest[i] > hi ? hi : nearest[i]);
  }
  const float dn = vec3::Distance(view.viewer, nearest);
  const float de = vec3::Distance(view.viewer, emitterPosition);
  const float c = ScreenCoverage(box, view.viewProjection);
  const float g = Fade(de, cullNear, cullFar);
  const float h = Fade(c, fadeStart, fadeEnd);
  // The 8192 puts drawLast systems behind ordinary ones at usual distances, while a sort order of
  // 5 adds only 0.01 and so mostly settles near ties.
  sortKey = sortBias + (drawLast ? dn + 8192.f : dn) + sortOrder * 0.002f;
  fade = alpha * (g < h ? g : h);
  // The negated comparison also rejects a NaN fade; visible is still 0 at this point.
  if (!(fade >= 0.00001f)) return false;
  screenCoverage = c;
  visible = 1;
  return true;
}

void ParticleSystemInstance::CopySmallRecords(uint32_t n, ParticleRecord48* out) const {
  if (!smallRecords || count == 0 || n == 0) return;
  const uint32_t copied = count < n ? count : n;
  std::memcpy(out, smallRecords, size_t(copied) * sizeof(ParticleRecord48));
  // Fills the rest with the last particle, so all n records are defined: with 3 alive and n = 5,
  // entries 3 and 4 repeat entry 2. With no particles, out is left untouched.
  for (uint32_t i = copied; i < n; ++i) out[i] = out[copied - 1];
}

void ParticleSystemInstance::CopyRibbonRecords(ParticleRecord64* out, uint32_t n,
                                               const float* S) const {
  if (!ribbonRecords || count == 0 || n == 0) return;
  uint32_t written = count < n ? count : n;
  std::memcpy(out, ribbonRecords, size_t(written) * sizeof(ParticleRecord64));
  if ((flags & kPSF_RibbonToEmitter) && written < n && data) {
    ParticleRecord64 end = out[written - 1];
    // Picks the random values from the particle's key. k reaches 127 and k + 1 is read below, so S
    // needs at least 129 entries.
    const uint32_t k = end.key & 127u;
    // Zero is the emitter itself in relative coordinates, so this extra record joins the ribbon's
    // end to it. It is added only when n leaves room.
    end.position = {0.f, 0.f, 0.f};
    end.age = 0.f;
    quat::Rotate(end.axis, {0.f, 1.f, 0.f}, rotation);
    end.scaleX = data->ScaleX.Evaluate(0.f, S[k]);
    end.rotation = data->InitRotation.x + S[k + 1] * data->InitRotation.y;
    out[written++] = end;
  }
  for (uint32_t i = written; i < n; ++i) out[i] = out[written - 1];
}

void ParticleSystemInstance::Release() {
  // Makes repeated calls harmless: the buffer, pose and data hold are given back once, while the
  // references and texture uses below are empty the second time.
  if (state != kPSS_Released) {
    FreeRecords();
    delete pose;
    pose = nullptr;
    state = kPSS_Released;
    command = kPSS_Idle;
    for (ParticleBounds* b : {&bounds, &renderBounds}) {
      b->minimum = {0.f, 0.f, 0.f, b->minimum.w};
      b->maximum = {0.f, 0.f, 0.f, b->maximum.w};
    }
    sizeMultiplier = {1.f, 1.f, 1.f};
    capsules.Clear();
    if (m_holdsData && Rs_InstanceMgr::Get())
      Rs_InstanceMgr::Get()->Release(RsHandleIndex(dataRef.GetHandle()),
                                     RsRef<ParticleSystemData>::Descriptor());
    m_holdsData = false;
    dataRef = RsRef<ParticleSystemData>();
    data = nullptr;
    count = 0;
    capacity = 0;
  }
  owner.Release();
  target.Release();
  if (textureUses.Count()) {
    if (RsUsageTracker* tracker = RsUsageTracker::Get())
      tracker->ReleaseUses(textureUses.Data(), int32_t(textureUses.Count()));
    textureUses.Clear();
  }
}

void ParticleSystemInstance::Destroy() {
  Release();
  textureUses.Free();
  capsules.Free();
  owner.Release();
  target.Release();
}

// --- the owner's setters

void ParticleSystemInstance::SetTransform(vec3 position, const quat& r) {
  basePosition = position;
  vec3 offset;
  quat::Rotate(offset, emitterOffset, r);
  // The offset turns with the emitter. The previous transform is left alone, so the next Update
  // sees the movement.
  emitterPosition = position + offset;
  rotation = r;
  ++transformChange;
}

void ParticleSystemInstance::ResetHistory() {
  previousEmitterPosition = emitterPosition;
  previousBasePosition = basePosition;
  previousRotation = rotation;
  previousTransformChange = transformChange;
}

void ParticleSystemInstance::SetTarget(const EntityRef& t, vec3 offset) {
  EntityRef given = t;
  // The flag is set only if the target resolves now. PreUpdate can clear it but not set it, so a
  // target lost there needs another call to this method.
  if (given.Index() != -1 && given.Get()) flags |= kPSF_GoalPoint;
  else flags &= ~uint32_t(kPSF_GoalPoint);
  target = given;
  targetOffset = offset;
}

// A negative distance keeps the present value. Init reloads both from the data, so an override has
// to follow it.
void ParticleSystemInstance::OverrideDistanceCull(float nearDistance, float farDistance) {
  if (nearDistance >= 0.f) cullNear = nearDistance;
  if (farDistance >= 0.f) cullFar = farDistance;
}

// The path is not owned and PreUpdate reads it on later frames, so it must outlive its use here.
// Init clears it, and the kind tested below is known only after Init.
void ParticleSystemInstance::SetSpline(const SplinePath* path) {
  spline = path;
  if (emitterKind == kEMITTER_Spline) flags &= ~uint32_t(kPSF_Deferrable);
}
