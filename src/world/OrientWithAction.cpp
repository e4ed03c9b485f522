/*
 * Compares the entity's facing with the target's horizontal heading on each think and adds a
 * TurnToAction child when the angle is too wide.
 */
#include "world/OrientWithAction.h"

#include <cmath>

#include "reflect/Attribute.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/TurnToAction.h"

RTTI_DEFINE_CLASS(OrientWithAction, Action, kMem_Entity)
RTTI_NO_ATTRIBUTES(OrientWithAction)

ActionStatus OrientWithAction::OnThink(float) {
  Entity* target = m_target.Get();
  if (!target) return ActionStatus::Failed;
  Entity* self = GetEntity();
  auto* own = self ? static_cast<CoTransform*>(self->GetKnownComponent(kKC_Transform)) : nullptr;
  const auto* other = static_cast<CoTransform*>(target->GetKnownComponent(kKC_Transform));
  // A missing transform is waited out rather than failed, unlike a missing target.
  if (!own || !other) return ActionStatus::InProgress;
  vec3 heading = other->GetWorldZAxis();
  // Height is dropped so that the target's pitch does not affect the heading copied.
  heading.y = 0.f;
  // A target facing straight up or down has no heading to copy.
  if (!(vec3::Normalize(heading) >= 0.00001f)) return ActionStatus::InProgress;
  if (vec3::AngleBetween(heading, own->GetWorldZAxis()) > m_threshold) {
    auto* turn = new (kMem_Entity) TurnToAction();
    turn->m_isDirection = true;
    turn->m_vector = heading;
    AddChild(turn);
  }
  return ActionStatus::InProgress;
}
