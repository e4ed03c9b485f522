/*
 * Counts down in OnThink, then moves the entity's transform under its target in Attach. Attach
 * looks up both entities, refuses a loop of parents, and only then changes any state. A joint is
 * tried first, with the target's own transform as the fallback.
 */
#include "world/AttachAction.h"

#include "core/Log.h"
#include "core/math/Quat.h"
#include "reflect/Attribute.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SkeletonJoints.h"

RTTI_DEFINE_CLASS(AttachAction, Action, kMem_Entity)
RTTI_NO_ATTRIBUTES(AttachAction)

AttachAction::AttachAction(Entity* target, const Name& joint, vec3 localPosition,
                           const Euler& localRotation)
    : m_target(target),
      m_joint(joint),
      m_localPosition(localPosition),
      m_localRotation(localRotation) {}

// With m_delayFrames at 2, two calls answer InProgress and the third attaches.
ActionStatus AttachAction::OnThink(float) {
  if (m_delayFrames > 0) {
    --m_delayFrames;
    return ActionStatus::InProgress;
  }
  Attach();
  return ActionStatus::Succeeded;
}

void AttachAction::Attach() {
  Entity* target = m_target.Get();
  Entity* self = GetEntity();
  if (!target || !self) return;
  auto* own = static_cast<CoTransform*>(self->GetKnownComponent(kKC_Transform));
  auto* parent = static_cast<CoTransform*>(target->GetKnownComponent(kKC_Transform));
  if (!own) return;
  // The target hanging below the entity would close a loop of parents.
  for (const CoTransform* t = parent; t; t = t->GetParent()) {
    if (t != own) continue;
    LOG_WARN(kLogCh_Sim, "AttachAction: '%s' cannot attach to '%s', which hangs below it",
             self->GetName().CStr(), target->GetName().CStr());
    return;
  }
  // Done after the loop check, so a refused attach leaves the character's state alone. It applies
  // only when the character component is itself the entity's transform.
  CoPhysicsCharacter* character = GetPhysicsCharacter(self);
  if (character && static_cast<CoTransform*>(character) == own)
    character->GotoState(CachedTypeOf<CoPhysicsCharacter::PhysStatic>()->GetName());
  Transform local{m_localPosition, quat::kIdentity};
  quat::FromEuler(m_localRotation, local.rotation);
  if (!m_joint.IsEmpty()) {
    SkeletonJoints* joints = SkeletonJoints::OfEntity(target);
    SkeletonJoints* master = joints ? joints->GetMasterJoints() : nullptr;
    // The index is looked up in the master joints and must be used with that same set.
    const uint8_t joint = master ? master->FindJoint(m_joint) : SkeletonJoints::kNoJoint;
    if (joint != SkeletonJoints::kNoJoint && master->AttachTransformToJoint(own, joint, local))
      return;
  }
  // Reached for an empty name, a target without joints, an unknown joint or a joint attach that
  // did not succeed. The same local offset then counts from the target's transform.
  if (parent) own->SetParent(parent, &local);
}
