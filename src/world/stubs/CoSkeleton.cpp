/*
 * Holds a rig of joint names and a pose of transforms that share the joint index, and follows
 * master links from one entity's skeleton to the next. The two arrays grow separately, so the pose
 * may be shorter than the rig.
 */
#include "world/stubs/CoSkeleton.h"

#include "core/Log.h"
#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/stubs/StubLog.h"

RTTI_DEFINE_CLASS(CoSkeleton, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoSkeleton)

uint8_t CoSkeleton::Rig::FindJoint(const Name& name) const {
  for (uint32_t i = 0; i < m_names.Count(); ++i)
    if (m_names[i] == name) return uint8_t(i);
  return kNoJoint;
}

bool CoSkeleton::Rig::AddJoint(const Name& name) {
  // Index 255 is kNoJoint, so joints take 0 to 254 and every index fits the uint8_t that FindJoint
  // returns.
  if (m_names.Count() >= kNoJoint) {
    LOG_WARN(kLogCh_Anim, "rig: joint '%s' refused, a rig holds 255 joints", name.CStr());
    return false;
  }
  m_names.Add(name);
  return true;
}

const Transform& CoSkeleton::Pose::GetModelTransform(uint8_t joint) const {
  static const Transform identity{vec3{0.f, 0.f, 0.f}, quat::kIdentity};
  return joint < model.Count() ? model[joint] : identity;
}

CoSkeleton::CoSkeleton() {
  StubLog::Record("CoSkeleton (until the animation subsystem)", "CoSkeleton made");
}

void CoSkeleton::SetModelTransform(uint8_t joint, const Transform& transform) {
  // Fills the gap below a new index: setting joint 3 on an empty pose adds four identities, then
  // replaces the last.
  static const Transform identity{vec3{0.f, 0.f, 0.f}, quat::kIdentity};
  while (m_pose.model.Count() <= joint) m_pose.model.Add(identity);
  m_pose.model[joint] = transform;
}

CoSkeleton* CoSkeleton::GetMasterSkeleton() {
  CoSkeleton* skeleton = this;
  // A chain that loops back stops where it started.
  for (int guard = 0; guard < 64; ++guard) {
    Entity* master = skeleton->m_master.Get();
    if (!master) break;
    auto* next = static_cast<CoSkeleton*>(master->GetKnownComponent(kKC_Skeleton));
    // With A following B and B following A, a call on A returns B. A loop that does not contain
    // the start is ended by the 64-step guard.
    if (!next || next == this) break;
    skeleton = next;
  }
  return skeleton;
}
