#include "anim/Skeleton.h"

#include "world/CoTransform.h"

Skeleton::Skeleton(const Rig* rig) : m_rig(rig), m_pose(rig) {
  // Rounded up to four, so channel kernels may work in fours.
  m_channels.Resize((rig->m_channelCount + 3) & ~3u);
  for (float& v : m_channels) v = 0.0f;
}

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
  GetJointWorldTransform(joint, out);
  const vec4& s = m_pose.Models()[joint].scale;
  scale = {s.x, s.y, s.z};
}

bool Skeleton::GetJointWorldTransformByName(const Name& name, Transform& out) {
  const uint8_t joint = m_rig->FindJoint(name, 0);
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
    if (d < best) {
      best = d;
      found = uint8_t(j);
    }
  }
  return found;
}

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
    const float d = SquaredDistance(m_pose.GetModelTransform(joint).translation, p);
    if (d < best) {
      best = d;
      found = joint;
    }
  }
  if (found != kNoJoint && squaredDistance) *squaredDistance = best;
  return found;
}
