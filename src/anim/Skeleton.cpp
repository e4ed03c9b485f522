/*
 * Answers joint queries, moves attached transforms, runs animation events and copies the animation
 * of another skeleton. Joint queries take model transforms from m_pose and combine them with the
 * owner's transform, while attached transforms hang under one follower per joint. Events are
 * started and stopped through queues that UpdateEventInstances works through in the order fire,
 * update, stop. UpdatePoseSource mirrors the leaves of a source skeleton, so the source's m_leaves
 * has to be filled before it runs; the nodes it makes belong to m_mirrored or m_fading, and the
 * merged lists just borrow them.
 */
#include "anim/Skeleton.h"

#include <cmath>
#include <cstddef>

#include "anim/AnimEvent.h"
#include "anim/BlendNode.h"
#include "core/Log.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimWorld.h"

// The rig is read right away, so it must not be null, and it has to outlive the skeleton, which
// keeps the pointer.
Skeleton::Skeleton(const Rig* rig)
    : m_rig(rig), m_pose(rig), m_skinJoints(uint16_t(rig->m_jointCount)) {
  m_skinJob.Set(this, &RunSkinningJobs);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  // A request reads and writes one line: the job's request fields, the drawn
  // level, the joint count and the job list (the skeleton starts a line).
  static_assert(alignof(Skeleton) == 64);
  // The post-step pass reads the root's line and the next, and empties the
  // step's lists on the third.
  static_assert(offsetof(Skeleton, m_owner) == 64 &&
                offsetof(Skeleton, m_rig) + sizeof(m_rig) <= 128);
  static_assert(offsetof(Skeleton, m_leaves) == 128 &&
                offsetof(Skeleton, m_rootJobs) + sizeof(m_rootJobs) <= 192);
  static_assert((offsetof(Skeleton, m_skinJob) + offsetof(SkinningMatricesJob, result)) % 64 == 0);
  static_assert(offsetof(Skeleton, m_skinJobs) + sizeof(m_skinJobs) <=
                offsetof(Skeleton, m_skinJob) + offsetof(SkinningMatricesJob, result) + 64);
#pragma GCC diagnostic pop
  // Rounded up to four, so channel kernels may work in fours.
  m_channels.Resize((rig->m_channelCount + 3) & ~3u);
  // The padding is zeroed as well: a rig with 5 channels gets 8 zeros.
  for (float& v : m_channels) v = 0.0f;
  // A rig without levels gets empty weight arrays.
  const uint32_t level0 = rig->m_levelCount ? rig->LevelCount(0) : 0;
  m_proceduralWeights.Resize(level0);
  m_bindFill.Resize(level0);
  for (uint32_t j = 0; j < level0; ++j) m_proceduralWeights[j] = m_bindFill[j] = 0.0f;
}

// Takes a hold on the rig through the manager before building the skeleton on it. Returns null,
// with a log entry, when there is no manager, the handle is not valid or the rig does not load.
Skeleton* Skeleton::Create(const RsRef<Rig>& rig) {
  Rs_InstanceMgr* manager = Rs_InstanceMgr::Get();
  const RsHandle handle = rig.GetHandle();
  const Rig* held = nullptr;
  if (manager && RsHandleIsValid(handle))
    held =
        static_cast<const Rig*>(manager->Acquire(RsHandleIndex(handle), RsRef<Rig>::Descriptor()));
  if (!held) {
    // Acquire counts a holder even when nothing loads.
    if (manager && RsHandleIsValid(handle))
      manager->Release(RsHandleIndex(handle), RsRef<Rig>::Descriptor());
    const char* name = RsHandleIsValid(handle) ? RsRef<Rig>::GetShortName(handle) : nullptr;
    LOG_ERROR(kLogCh_Anim, "skeleton not made: rig '%s' does not load", name ? name : "(none)");
    return nullptr;
  }
  auto* skeleton = new (kMem_AnimRuntime) Skeleton(held);
  // Recording the handle is what makes the destructor give the hold back; the constructor knows
  // nothing of it.
  skeleton->m_heldRig = handle;
  return skeleton;
}

namespace {

// Unbinds while the node is still whole, then deletes it. Null is accepted because
// UpdatePoseSource leaves nulls in its scratch list for nodes it has reused.
void DropLeaf(BlendNode* node) {
  if (!node) return;
  node->Unbind();
  delete node;
}

}  // namespace

Skeleton::~Skeleton() {
  for (BlendNode* node : m_mirrored) DropLeaf(node);
  for (BlendNode* node : m_fading) DropLeaf(node);
  m_mirrored.Free();
  m_fading.Free();
  // Stopping an event passes it this skeleton, so this comes before the jobs, the followers and
  // the rig are let go.
  DestroyEventInstances();
  // The list can hold the built-in m_skinJob, which is a member and must not be deleted.
  for (SkinningMatricesJob* job : m_skinJobs)
    if (job != &m_skinJob) delete job;
  for (JointFollower& follower : m_followers) delete follower.transform;
  m_followers.Free();
  // The manager may already be gone, in which case there is nothing to give the hold back to.
  if (RsHandleIsValid(m_heldRig))
    if (Rs_InstanceMgr* manager = Rs_InstanceMgr::Get())
      manager->Release(RsHandleIndex(m_heldRig), RsRef<Rig>::Descriptor());
}

// Without an owner the world transform is identity, so world and model space coincide.
void Skeleton::GetOwnerTransform(Transform& out) const {
  out = m_owner ? m_owner->GetWorldTransform() : Transform{{0, 0, 0}, {0, 0, 0, 1}};
}

void Skeleton::GetJointModelTransform(uint8_t joint, Transform& out) {
  out = JointTransform::ToTransform(m_pose.GetModelTransform(joint));
}

void Skeleton::GetJointWorldTransform(uint8_t joint, Transform& out) {
  Transform owner, model;
  GetOwnerTransform(owner);
  GetJointModelTransform(joint, model);
  Transform::Multiply(owner, out, model);
}

void Skeleton::GetJointWorldTransformAndScale(uint8_t joint, Transform& out, vec3& scale) {
  // This call comes first because it asks the pose for the joint's model transform; the scale is
  // then read directly from the pose's array. It is the model-space scale, without anything from
  // the owner.
  GetJointWorldTransform(joint, out);
  const vec4& s = m_pose.Models()[joint].scale;
  scale = {s.x, s.y, s.z};
}

bool Skeleton::GetJointWorldTransformByName(const Name& name, Transform& out) {
  const uint8_t joint = m_rig->FindJoint(name, 0);
  // The rig can know a joint that the current level leaves out. In both cases out is left
  // unwritten.
  if (joint == kNoJoint || joint >= CurrentLevelJointCount()) return false;
  GetJointWorldTransform(joint, out);
  return true;
}

namespace {

float SquaredDistance(const vec4& a, vec3 b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

// Moves the point into model space once instead of moving every joint into the world. Searches
// just the joints of the last level, and returns kNoJoint when the rig has no levels.
uint8_t Skeleton::FindNearestJoint(vec3 point) {
  Transform owner;
  GetOwnerTransform(owner);
  vec3 p;
  Transform::InverseTransformPoint(owner, point, p);
  const uint32_t coarsest = m_rig->m_levelCount ? m_rig->LevelCount(m_rig->m_levelCount - 1) : 0;
  m_pose.UpdateModelTransforms(int32_t(coarsest));
  float best = 3.4028235e38f;
  uint8_t found = kNoJoint;
  for (uint32_t j = 0; j < coarsest; ++j) {
    const float d = SquaredDistance(m_pose.Models()[j].translation, p);
    // The strict comparison keeps the lower joint index when two are equally near.
    if (d < best) {
      best = d;
      found = uint8_t(j);
    }
  }
  return found;
}

// Works like FindNearestJoint, but over the given names; names the rig does not know are skipped.
uint8_t Skeleton::FindNearestNamedJoint(vec3 point, const Array<Name>& names,
                                        float* squaredDistance) {
  Transform owner;
  GetOwnerTransform(owner);
  vec3 p;
  Transform::InverseTransformPoint(owner, point, p);
  const uint32_t coarsest = m_rig->m_levelCount ? m_rig->LevelCount(m_rig->m_levelCount - 1) : 0;
  m_pose.UpdateModelTransforms(int32_t(coarsest));
  float best = 3.4028235e38f;
  uint8_t found = kNoJoint;
  for (const Name& name : names) {
    const uint8_t joint = m_rig->FindJoint(name, 0);
    if (joint == kNoJoint) continue;
    // A named joint may lie past the range updated above, so its transform is asked for singly
    // rather than read from Models().
    const float d = SquaredDistance(m_pose.GetModelTransform(joint).translation, p);
    if (d < best) {
      best = d;
      found = joint;
    }
  }
  // The result is squared: a joint 3 units away gives 9. When nothing is found the caller's value
  // stays.
  if (found != kNoJoint && squaredDistance) *squaredDistance = best;
  return found;
}

// The pointer leads into m_followers, so use it before anything is added to or removed from that
// array.
JointFollower* Skeleton::FindFollower(uint8_t joint) {
  for (JointFollower& follower : m_followers)
    if (follower.joint == joint) return &follower;
  return nullptr;
}

// All transforms attached to one joint share a follower, which is created on first use as a child
// of the owner. The joint is checked against the whole rig, not the current level, so attaching to
// a joint that is not drawn at present works.
bool Skeleton::AttachTransformToJoint(CoTransform* transform, uint8_t joint,
                                      const Transform& local) {
  if (!m_owner || !transform) return false;
  if (joint >= m_rig->m_jointCount) {
    LOG_ERROR(kLogCh_Anim, "cannot attach to joint %u: the rig has %u joints", unsigned(joint),
              unsigned(m_rig->m_jointCount));
    return false;
  }
  if (JointFollower* follower = FindFollower(joint)) {
    // A transform of another simulation world is placed by that world's own
    // step; refreshing here would move world 0's follower on its behalf.
    const Entity* entity = transform->GetOwner();
    const SimWorld* world = entity ? entity->GetWorld() : nullptr;
    if (!world || world->GetNumber() == WORLD_Game) RefreshFollower(*follower);
    transform->SetParent(follower->transform, &local);
    return true;
  }
  JointFollower follower;
  follower.joint = joint;
  follower.fallbackJoint = joint;
  follower.transform = new (kMem_Entity) CoTransform;
  const Transform identity = {{0, 0, 0}, {0, 0, 0, 1}};
  follower.transform->SetParent(m_owner, &identity);
  // The array gets a copy of the follower, but both copies point to the same transform, which the
  // destructor deletes.
  m_followers.Add(follower);
  // Placing the follower before the transform is parented to it means the child does not start out
  // at the owner's origin.
  RefreshFollower(m_followers.Last());
  transform->SetParent(follower.transform, &local);
  return true;
}

bool Skeleton::AttachTransformToJointByName(const Name& name, CoTransform* transform,
                                            const Transform& local) {
  const uint8_t joint = m_rig->FindJoint(name, 0);
  if (joint == kNoJoint) return false;
  return AttachTransformToJoint(transform, joint, local);
}

// Uses the joint itself while the current level has it, otherwise the fallback joint with its
// offset. With 30 joints in the level, a follower of joint 42 falling back on joint 12 gets the
// model transform of 12 times the offset.
void Skeleton::RefreshFollower(JointFollower& follower) {
  Transform t;
  if (follower.joint < CurrentLevelJointCount()) {
    GetJointModelTransform(follower.joint, t);
  } else {
    Transform fallback;
    GetJointModelTransform(follower.fallbackJoint, fallback);
    Transform::Multiply(fallback, t, follower.fallbackOffset);
  }
  // The follower's parent is the owner, so a model-space transform can be set directly as its
  // local one.
  follower.transform->SetLocalTransform(t.rotation, t.position);
}

void Skeleton::RefreshFollowers() {
  // Followers without children stay in the list but are not moved. That is why
  // AttachTransformToJoint refreshes an existing one before reusing it.
  for (JointFollower& follower : m_followers)
    if (follower.transform->GetFirstChild()) RefreshFollower(follower);
}

// The instance is owned from here on and deleted in FreeEventSlot. Fire is not called yet; that
// waits for the next UpdateEventInstances.
AnimEventHandle Skeleton::AddEventInstance(AnimEvent* instance) {
  const AnimEventHandle handle = m_events.Add(instance);
  m_fired.Add(handle);
  return handle;
}

// Just queues the stop. An instance stopped before its first update is therefore still fired and
// updated once before Stop is called.
void Skeleton::StopEventInstance(const AnimEventHandle& handle) { m_toStop.Add(handle); }

void Skeleton::FreeEventSlot(const AnimEventHandle& handle) {
  AnimEvent* instance = SlotArray<AnimEvent>::Get(handle);
  // A handle whose instance is already gone gives null, so freeing it twice does nothing.
  if (!instance) return;
  m_events.Remove(handle);
  delete instance;
}

void Skeleton::UpdateEventInstances(Entity* entity, float stepSeconds) {
  // The count is read afresh each round, so an event that Fire adds is fired in this same pass.
  // Handles whose instance is gone are skipped.
  for (uint32_t i = 0; i < m_fired.Count(); ++i)
    if (AnimEvent* instance = SlotArray<AnimEvent>::Get(m_fired[i])) {
      instance->Fire(*this, entity);
      if (m_trace) m_trace(m_traceUser, kEvent_Fire, *instance, *this);
    }
  m_fired.Clear();
  for (uint32_t index = 0;; ++index) {
    // The generation returned here, together with index, makes up a valid handle; a negative one
    // ends the walk.
    const int32_t generation = m_events.NextUsed(index);
    if (generation < 0) break;
    const AnimEventHandle handle{&m_events, index, uint32_t(generation)};
    AnimEvent* instance = SlotArray<AnimEvent>::Get(handle);
    const bool running = instance->UpdateFired(*this, entity, stepSeconds);
    if (m_trace) m_trace(m_traceUser, kEvent_Update, *instance, *this);
    // Finished instances are queued rather than freed, so no slot is emptied during the walk.
    if (!running) m_toStop.Add(handle);
  }
  for (uint32_t i = 0; i < m_toStop.Count(); ++i) {
    AnimEvent* instance = SlotArray<AnimEvent>::Get(m_toStop[i]);
    // The same handle can be queued twice, by a caller and by the walk above. The first round
    // frees the slot and the second finds null, so Stop runs once.
    if (!instance) continue;
    if (m_trace) m_trace(m_traceUser, kEvent_Stop, *instance, *this);
    instance->Stop(*this);
    FreeEventSlot(m_toStop[i]);
  }
  m_toStop.Clear();
}

// Stops and frees every instance at once, without the queue. Instances still waiting to be fired
// get Stop without Fire, and both queues are emptied since their handles are now stale.
void Skeleton::DestroyEventInstances() {
  for (uint32_t index = 0;; ++index) {
    const int32_t generation = m_events.NextUsed(index);
    if (generation < 0) break;
    const AnimEventHandle handle{&m_events, index, uint32_t(generation)};
    AnimEvent* instance = SlotArray<AnimEvent>::Get(handle);
    if (m_trace) m_trace(m_traceUser, kEvent_Stop, *instance, *this);
    instance->Stop(*this);
    FreeEventSlot(handle);
  }
  m_fired.Clear();
  m_toStop.Clear();
}

// With a positive blendTime the nodes move to m_fading, each with a rate in weight per second:
// 0.25 s gives 4. Otherwise they are dropped at once.
void Skeleton::StopMirroring(float blendTime) {
  if (blendTime > 0.0f) {
    for (BlendNode* node : m_mirrored) {
      m_fading.Add(node);
      m_fadeRates.Add(1.0f / blendTime);
    }
  } else {
    for (BlendNode* node : m_mirrored) DropLeaf(node);
  }
  m_mirrored.Clear();
  // A negative rate marks that no mirroring is under way, so the next source starts a new blend.
  m_mirrorBlendRate = -1.0f;
  m_mirrorBlendWeight = 0.0f;
}

// Call once per step. Ages the fading nodes, matches the mirrored nodes to the source's leaves,
// then merges both sets into this skeleton's lists.
void Skeleton::UpdatePoseSource(Skeleton* source, const AnimMap* map, float dt, float blendTime) {
  if (!source && m_mirrored.Count() != 0) StopMirroring(0.0f);
  for (uint32_t i = 0; i < m_fading.Count();) {
    // Rates and nodes are parallel arrays and must be removed at the same index. After a removal i
    // stays, because the next node has moved into its place.
    if (m_fading[i]->ConsumeWeight(m_fadeRates[i] * dt)) {
      DropLeaf(m_fading[i]);
      m_fading.RemoveAt(i);
      m_fadeRates.RemoveAt(i);
    } else {
      ++i;
    }
  }
  if (source) {
    // blendTime counts only at the start of a blend. With 0.5 s the rate is 2, so steps of 0.1 s
    // raise the weight by 0.2 and reach 1 after five. A rate of 0 with weight 1 means full weight
    // from the start, and being not negative it is not set up again.
    if (m_mirrorBlendRate < 0.0f) {
      if (blendTime > 0.0f) {
        m_mirrorBlendRate = 1.0f / blendTime;
        m_mirrorBlendWeight = 0.0f;
      } else {
        m_mirrorBlendRate = 0.0f;
        m_mirrorBlendWeight = 1.0f;
      }
    }
    m_mirrorBlendWeight = std::fmin(1.0f, m_mirrorBlendWeight + m_mirrorBlendRate * dt);
    const float weight = m_mirrorBlendWeight;
    // Last step's nodes move to scratch so they can be reused, which keeps their state, before new
    // ones are made.
    InlineArray<BlendNode*, 20> scratch{kMem_AnimRuntime};
    for (BlendNode* node : m_mirrored) scratch.Add(node);
    m_mirrored.Clear();
    uint32_t from = 0;
    for (BlendNode* leaf : source->m_leaves) {
      if (!leaf->HasTimeline()) continue;
      BlendNode* taken = nullptr;
      // The search starts after the last match, so matches keep the order of the source's leaves.
      // If scratch holds A, B, C and the leaves match B and then C, A is passed over and dropped
      // below.
      for (uint32_t k = from; k < scratch.Count(); ++k)
        if (scratch[k] && scratch[k]->SyncFrom(*leaf, weight)) {
          taken = scratch[k];
          scratch[k] = nullptr;
          from = k + 1;
          break;
        }
      if (!taken) taken = leaf->CreateRemapped(this, map, weight);
      if (taken) m_mirrored.Add(taken);
    }
    // Whatever is still in scratch matches no leaf of the source any more.
    for (BlendNode* node : scratch) DropLeaf(node);
  }
  // The source's breathing replaces this skeleton's own.
  if (m_mirrored.Count() != 0 && m_mirrored.Last()->m_priority == kAP_Breathe)
    while (m_leaves.Count() != 0 && m_leaves.Last()->m_priority == kAP_Breathe)
      m_leaves.RemoveAt(m_leaves.Count() - 1);
  // The mirrored nodes go in last, which puts them ahead of fading and own leaves of equal
  // priority. Fading nodes do not enter m_eventNodes.
  MergeLeaves(m_leaves, m_fading);
  MergeLeaves(m_leaves, m_mirrored);
  MergeLeaves(m_eventNodes, m_mirrored);
}

// Both lists must already be sorted by falling m_priority, and the result is too. On equal
// priority, other's nodes come first: priorities 5, 3 merged with 4, 3 give 5, 4, 3 from other, 3
// from target.
void Skeleton::MergeLeaves(Array<BlendNode*>& target, const Array<BlendNode*>& other) {
  const uint32_t n = target.Count(), m = other.Count();
  if (m == 0) return;
  target.Resize(n + m);
  // Filling from the back keeps target's entries from being overwritten before they are moved, so
  // no second buffer is needed. The indices are signed so they can reach -1.
  int64_t i = int64_t(n) - 1, j = int64_t(m) - 1, k = int64_t(n + m) - 1;
  // Once other is used up, the rest of target is already in place.
  while (j >= 0) {
    if (i >= 0 && other[uint32_t(j)]->m_priority >= target[uint32_t(i)]->m_priority)
      target[uint32_t(k--)] = target[uint32_t(i--)];
    else target[uint32_t(k--)] = other[uint32_t(j--)];
  }
}
