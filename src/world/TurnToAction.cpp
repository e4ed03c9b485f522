/*
 * Works out a flat heading each tick and either asks the locomotion to turn that way or sets the
 * rotation directly. While a locomotion turns, the action stays in progress and keeps its focus
 * slot in m_focusSlot; deactivation gives the slot back and sends the formation message. Nothing
 * is cached between ticks but the slot, so a moving target is followed.
 */
#include "world/TurnToAction.h"

#include <cmath>

#include "core/math/Angle.h"
#include "reflect/Attribute.h"
#include "world/CoLocomotion.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/NavigationMessages.h"

RTTI_DEFINE_CLASS(TurnToAction, Action, kMem_Entity)
RTTI_NO_ATTRIBUTES(TurnToAction)

ActionStatus TurnToAction::OnTick(float) {
  Entity* self = GetEntity();
  auto* own = self ? static_cast<CoTransform*>(self->GetKnownComponent(kKC_Transform)) : nullptr;
  // Without an entity or a transform there is nothing to turn, and the action counts as done
  // rather than failed.
  if (!own) return ActionStatus::Succeeded;
  const vec3 up{0.f, 1.f, 0.f};
  const vec3 forward = own->GetWorldZAxis();
  const vec3 position = own->GetWorldPosition();
  Entity* target = m_target.Get();
  const auto* aim =
      target ? static_cast<CoTransform*>(target->GetKnownComponent(kKC_Transform)) : nullptr;
  // An entity at the origin with a target at (3, 2, 4) and a zero m_vector gets d = (3, 2, 4).
  // Flattened that is (3, 0, 4), and normalised (0.6, 0, 0.8). A target without a transform is
  // treated like no target, so m_vector is then used alone.
  vec3 d = aim             ? aim->GetWorldPosition() + m_vector - position
           : m_isDirection ? m_vector
                           : m_vector - position;
  // Height is dropped before normalising, so the check below measures horizontal distance only.
  // That check is written as a negated >= so that a NaN length fails it too.
  d.y = 0.f;
  // A target straight above, below or at the entity gives no heading: done.
  if (!(vec3::Normalize(d) >= 0.00001f) || !std::isfinite(d.x + d.z))
    return ActionStatus::Succeeded;
  quat::Rotate(d, d, m_extraRotation);
  if (CoLocomotion* locomotion = GetLocomotion(self)) {
    // The sign of the angle only tells the side, so its size alone decides: 0.8 degrees off either
    // way is done, 1.2 is not.
    if (std::fabs(SignedAngleAroundAxis(d, up, forward)) <= kDoneDegrees)
      return ActionStatus::Succeeded;
    // Asked for again on each unfinished tick with the same m_focusSlot. What is passed is the
    // direction d, not a world position.
    locomotion->FocusOnPoint(m_focusSlot, kFocusPriority, true, d);
    return ActionStatus::InProgress;
  }
  quat facing;
  // The heading is measured from world +Z about the vertical, so d = (1, 0, 0) is a quarter turn.
  // The new rotation is yaw alone and replaces whatever pitch and roll the entity had.
  quat::FromAxisAngle(facing, vec4{0.f, 1.f, 0.f, SignedAngleAroundAxis({0.f, 0.f, 1.f}, up, d)});
  own->SetWorldRotation(facing);
  return ActionStatus::Succeeded;
}

void TurnToAction::OnDeactivated() {
  Entity* self = GetEntity();
  if (!self) return;
  CoLocomotion* locomotion = GetLocomotion(self);
  // Setting the slot back to -1 keeps a second deactivation from releasing it again, and lets the
  // action run anew without a stale slot.
  if (locomotion && m_focusSlot != -1) {
    locomotion->ReleaseFocus(m_focusSlot);
    m_focusSlot = -1;
  }
  // Sent however the action ended, and also when the entity has no locomotion or no slot was
  // taken.
  Message* message = new (kMem_Entity) UpdateFormationMessage();
  Message::Deliver(message, *self);
}
