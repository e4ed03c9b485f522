/*
 * Shares joints of the sampled pose between nodes that change it, and holds the nodes that set or
 * offset named joints. Bind resolves names to joint indices through SetJoints, ClaimWeights
 * reserves a share of each joint in the shared totals, and Apply later writes the pose.
 * BlendFactor turns a claim into a lerp factor and takes it back out of the totals, so it must be
 * called once per listed joint, in application order. A write to a joint marks its other space
 * stale, so that local and model transforms agree again when next read.
 */
#include "anim/BlendNode_Procedural.h"

#include <cmath>

#include "anim/Skeleton.h"
#include "core/Log.h"

BlendNode_Procedural::~BlendNode_Procedural() { FreeJoints(); }

bool BlendNode_Procedural::Advance(float weight, float dt) {
  (void)dt;
  if (!std::isfinite(weight)) {
    LOG_ERROR(kLogCh_Anim, "procedural node %d: weight %g refused", GetId(), double(weight));
    return true;
  }
  m_weight = weight;
  if (weight > kBlendEpsilon) RegisterWithSkeleton(m_skeleton, this, m_priority, weight);
  return true;
}

void BlendNode_Procedural::FreeJoints() {
  FreeAnimObject(m_joints);
  FreeAnimObject(m_claims);
  m_joints = nullptr;
  m_claims = nullptr;
  m_jointCount = 0;
  // With no joints, or none the rig knows, the order key stays at 254.
  m_orderKey = 254;
}

void BlendNode_Procedural::Unbind() {
  FreeJoints();
  m_skeleton = nullptr;
}

void BlendNode_Procedural::SetJoints(const uint8_t* joints, uint32_t count) {
  FreeJoints();
  if (count == 0) return;
  // Rounds the lists up to a multiple of four, so 5 joints get 8 slots; the spare slots hold
  // kNoJoint and no claim.
  const uint32_t room = (count + 3) / 4 * 4;
  m_joints = static_cast<uint8_t*>(AllocAnimObject(room));
  m_claims = static_cast<float*>(AllocAnimObject(room * sizeof(float)));
  if (!m_joints || !m_claims) {
    FreeJoints();
    return;
  }
  for (uint32_t i = 0; i < room; ++i) {
    m_joints[i] = i < count ? joints[i] : kNoJoint;
    m_claims[i] = 0.0f;
  }
  m_jointCount = count;
  for (uint32_t i = 0; i < count; ++i)
    if (joints[i] < m_orderKey) m_orderKey = joints[i];
}

bool BlendNode_Procedural::ClaimWeights(BlendNode_Procedural* node, float* totals,
                                        float weightScale, uint32_t levelJoints,
                                        const float* remaining) {
  const float c = node->m_weight * weightScale;
  bool any = false;
  for (uint32_t i = 0; i < node->m_jointCount; ++i) {
    const uint8_t j = node->m_joints[i];
    if (j >= levelJoints) {
      // A joint outside the level, or missing from the rig, loses the claim left from an earlier
      // step.
      node->m_claims[i] = 0.0f;
      continue;
    }
    any = true;
    // The claim is the least of what the procedural nodes have left, what remains of the joint and
    // the node's own weight. With a total of 0.7, 0.5 remaining and a weight of 0.6, it is 0.3 and
    // the total becomes 1.
    float claimed = 1.0f - totals[j];
    if (remaining[j] < claimed) claimed = remaining[j];
    if (c < claimed) claimed = c;
    if (claimed < 0.0f) claimed = 0.0f;
    totals[j] += claimed;
    node->m_claims[i] = claimed;
  }
  return any;
}

float BlendNode_Procedural::BlendFactor(float* totals, uint32_t index) const {
  const uint8_t j = m_joints[index];
  const float claimed = m_claims[index];
  const float a = totals[j];
  totals[j] = a - claimed;
  // Claims that fill the joint leave nothing of the sampled pose, so the node replaces it; this
  // also keeps the division away from 0 / 0.
  if (1.0f - a >= kBlendEpsilon) return claimed / (claimed + 1.0f - a);
  return 1.0f;
}

void BlendNode_OneJointProc::Bind(Skeleton* skeleton) {
  m_skeleton = skeleton;
  if (!skeleton) return;
  const uint8_t joint = skeleton->GetRig()->FindJoint(m_jointName, 0);
  SetJoints(&joint, 1);
}

BlendNode_Manual::BlendNode_Manual(const Name* names, uint32_t count) {
  for (uint32_t i = 0; i < count && i < 2; ++i) {
    Record& r = *m_records.AddDefault();
    r.joint = names[i];
  }
}

void BlendNode_Manual::SetJointTransform(const Transform& transform, const Name& joint) {
  for (Record& r : m_records)
    if (r.joint == joint) {
      r.translation = {transform.position.x, transform.position.y, transform.position.z, 0.0f};
      r.rotation = transform.rotation;
      r.scale = {1, 1, 1};
      r.localSpace = false;
      r.childrenFollow = true;
      return;
    }
}

void BlendNode_Manual::Bind(Skeleton* skeleton) {
  m_skeleton = skeleton;
  if (!skeleton) return;
  const Rig& rig = *skeleton->GetRig();
  // Ancestors first, so a parent is set before the child placed under it.
  for (uint32_t i = 0; i < m_records.Count(); ++i)
    for (uint32_t k = i + 1; k < m_records.Count(); ++k)
      if (rig.IsAncestorJointByName(m_records[i].joint, m_records[k].joint)) {
        // Only the names trade places; the loop below looks up each index and transform afresh.
        Name held = m_records[i].joint;
        m_records[i].joint = m_records[k].joint;
        m_records[k].joint = held;
      }
  uint8_t joints[2];
  SkeletonPose& pose = skeleton->Pose();
  for (uint32_t i = 0; i < m_records.Count(); ++i) {
    Record& r = m_records[i];
    r.index = rig.FindJoint(r.joint, 0);
    // Starts from the pose at bind time, so a joint holds that place until SetJointTransform gives
    // it another.
    if (r.index != kNoJoint && r.index < pose.JointCount()) {
      const JointTransform& model = pose.GetModelTransform(r.index);
      r.translation = model.translation;
      r.rotation = model.rotation;
      r.scale = {model.scale.x, model.scale.y, model.scale.z};
    }
    r.localSpace = false;
    r.childrenFollow = false;
    joints[i] = r.index;
  }
  SetJoints(joints, m_records.Count());
}

void BlendNode_Manual::Apply(float* totals, Skeleton& skeleton) {
  SkeletonPose& pose = skeleton.Pose();
  const uint32_t level = skeleton.CurrentLevelJointCount();
  for (uint32_t i = 0; i < m_records.Count() && i < m_jointCount; ++i) {
    const Record& r = m_records[i];
    const uint8_t j = m_joints[i];
    if (j >= level) break;
    // The factor only decides whether the joint is set: a share above zero replaces the transform
    // whole. The call is still needed to take the claim out of the totals.
    if (!(BlendFactor(totals, i) > 0.0f)) continue;
    JointTransform t = JointTransform::Make(r.translation, r.rotation);
    t.scale = {r.scale.x, r.scale.y, r.scale.z, 1.0f};
    if (r.localSpace) {
      pose.InvalidateDescendants(j);
      pose.Locals()[j] = t;
      pose.Flags()[j] = SkeletonPose::kModelStale;
      pose.LowerModelStale(j);
    } else {
      // Children either move with the joint or are pinned before its model transform changes.
      if (r.childrenFollow) pose.InvalidateDescendants(j);
      else pose.PinChildren(j);
      const int16_t parent = skeleton.GetRig()->m_parents[j];
      // The joint's local transform will be derived from its parent's model transform, so that one
      // is fetched first.
      if (parent >= 0) pose.GetModelTransform(uint8_t(parent));
      pose.Models()[j] = t;
      pose.Flags()[j] = SkeletonPose::kLocalStale;
      pose.LowerLocalStale(j);
    }
  }
}

BlendNode_Adjust::BlendNode_Adjust(uint32_t maxCount, const Name* names, uint32_t count) {
  for (uint32_t i = 0; i < count && i < maxCount; ++i) {
    Record& r = *m_records.AddDefault();
    r.joint = names[i];
  }
}

void BlendNode_Adjust::SetAdjustment(const Transform& offset, const Name& joint) {
  for (Record& r : m_records)
    if (r.joint == joint) {
      r.translation = offset.position;
      r.rotation = offset.rotation;
      r.set = true;
      return;
    }
}

void BlendNode_Adjust::Bind(Skeleton* skeleton) {
  m_skeleton = skeleton;
  if (!skeleton) return;
  InlineArray<uint8_t, 8> joints{kMem_AnimRuntime};
  for (Record& r : m_records) {
    r.index = skeleton->GetRig()->FindJoint(r.joint, 0);
    joints.Add(r.index);
  }
  SetJoints(joints.Data(), joints.Count());
}

// Applies the offsets in full, without scaling them by the claims.
void BlendNode_Adjust::Apply(float* totals, Skeleton& skeleton) {
  (void)totals;
  SkeletonPose& pose = skeleton.Pose();
  const uint32_t level = skeleton.CurrentLevelJointCount();
  for (const Record& r : m_records) {
    const uint8_t j = r.index;
    if (j >= level || j >= pose.JointCount()) continue;
    JointTransform offset =
        JointTransform::Make({r.translation.x, r.translation.y, r.translation.z, 0.0f}, r.rotation);
    if (r.set) {
      // The offset is multiplied onto the current local transform, so that is fetched before it is
      // edited in place.
      pose.GetLocalTransform(j);
      pose.InvalidateDescendants(j);
      JointTransform& local = pose.Locals()[j];
      JointTransform::Multiply(offset, local, local);
      JointTransform::NormalizeRotation(local);
      pose.Flags()[j] = SkeletonPose::kModelStale;
      pose.LowerModelStale(j);
    } else {
      pose.GetModelTransform(j);
      pose.InvalidateDescendants(j);
      JointTransform& model = pose.Models()[j];
      JointTransform::Multiply(offset, model, model);
      JointTransform::NormalizeRotation(model);
      pose.Flags()[j] = SkeletonPose::kLocalStale;
      pose.LowerLocalStale(j);
    }
  }
}
