/*
 * Counts m_delayFrames down by one per update, then unparents the entity's transform and succeeds,
 * even when there is no entity or transform. With a delay of 2, the third OnThink detaches.
 */
#include "world/DetachAction.h"

#include "core/math/Angle.h"
#include "core/math/Quat.h"
#include "reflect/Attribute.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTransform.h"
#include "world/Entity.h"

RTTI_DEFINE_CLASS(DetachAction, Action, kMem_Entity)
RTTI_NO_ATTRIBUTES(DetachAction)

ActionStatus DetachAction::OnThink(float) {
  if (m_delayFrames > 0) {
    --m_delayFrames;
    return ActionStatus::InProgress;
  }
  Entity* self = GetEntity();
  if (self) Detach(static_cast<CoTransform*>(self->GetKnownComponent(kKC_Transform)));
  return ActionStatus::Succeeded;
}

void DetachAction::Detach(CoTransform* transform) {
  if (!transform) return;
  transform->SetParent(nullptr, nullptr);
  const Entity* owner = transform->GetOwner();
  CoPhysicsCharacter* character = owner ? GetPhysicsCharacter(owner) : nullptr;
  // The rest applies only when the physics character is itself the given transform; other entities
  // are finished once unparented.
  if (!character || static_cast<CoTransform*>(character) != transform) return;
  character->GotoState(m_physicsState.IsEmpty()
                           ? CachedTypeOf<CoPhysicsCharacter::PhysFalling>()->GetName()
                           : m_physicsState);
  transform->UpdateWorldTransform();
  transform->SetWorldPosition(transform->GetWorldPosition());
  // Upright, keeping the heading: a body that hung face down faces +z.
  const quat rotation = transform->GetWorldRotation();
  vec3 heading;
  quat::Rotate(heading, vec3{0.f, 0.f, 1.f}, rotation);
  // Dropping y removes the tilt: a forward of (0.6, -0.8, 0) becomes (0.6, 0, 0), a quarter turn
  // about y.
  heading.y = 0.f;
  // A body pointing straight up or down has no horizontal part to measure an angle from.
  if (vec3::Length(heading) < 0.00001f) heading = vec3{0.f, 0.f, 1.f};
  const float yaw = SignedAngleAroundAxis(vec3{0.f, 0.f, 1.f}, vec3{0.f, 1.f, 0.f}, heading);
  quat upright;
  quat::FromAxisAngle(upright, vec4{0.f, 1.f, 0.f, yaw});
  transform->SetWorldRotation(upright);
}
