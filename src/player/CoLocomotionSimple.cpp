/*
 * Moves a body straight from its move input, without animation: each tick settles the focus slots,
 * turns the body, then sets a horizontal velocity capped by the physics state's speed limit. The
 * animated variant shares the same very high turn rate and picks its default stance when a
 * skeleton joins the entity.
 */
#include "player/CoLocomotionSimple.h"

#include <cmath>

#include "anim/CoSkeleton.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/Entity.h"

RTTI_DEFINE_CLASS(CoLocomotionSimple, CoLocomotion, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoLocomotionSimple)
RTTI_DEFINE_CLASS(CoLocomotionSimpleAnimation, CoLocomotionAnimation, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoLocomotionSimpleAnimation)

namespace {
// Either turns the body to its focus within a step or two.
constexpr float kSimpleTurnRate = 10000.f;
}  // namespace

CoLocomotionSimple::CoLocomotionSimple() : CoLocomotion(kSimpleTurnRate) {}

float CoLocomotionSimple::GetMaxSpeed(float factor) {
  const Entity* owner = GetOwner();
  auto* physics = owner ? static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics)) : nullptr;
  // Guards the cast below; with any other physics component the limit is 0, so Tick still turns
  // the body but gives it zero velocity.
  if (!physics || !physics->GetType()->IsA(CoPhysicsCharacter::StaticType())) return 0.f;
  const CoPhysicsCharacter::BaseState* state =
      static_cast<CoPhysicsCharacter*>(physics)->GetPhysicsState();
  return state ? state->GetSpeedLimit(factor) : 0.f;
}

void CoLocomotionSimple::Tick(float dt) {
  SelectFocusSlots();
  const Entity* owner = GetOwner();
  auto* physics = owner ? static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics)) : nullptr;
  if (!physics) return;
  quat rotation = physics->GetWorldRotation();
  float angle = 0.f;
  if (ComputeTurn(dt, rotation, angle)) physics->SetRotation(rotation);
  vec3 input = GetMoveInput();
  input.y = 0.f;
  const float length = vec3::Length(input);
  // Input (0.3, 0, 0.4) gives throttle 0.5, while (3, 0, 4) is capped at 1; both share direction
  // (0.6, 0, 0.8).
  const float throttle = length < 1.f ? length : 1.f;
  const vec3 direction = length > 0.f ? input * (1.f / length) : vec3{0.f, 0.f, 0.f};
  const float speed = GetMaxSpeed(throttle);
  physics->SetVelocity({direction.x * speed, 0.f, direction.z * speed});
}

CoLocomotionSimpleAnimation::CoLocomotionSimpleAnimation()
    : CoLocomotionAnimation(kSimpleTurnRate) {}

void CoLocomotionSimpleAnimation::OnComponentAdded(Component* other) {
  if (!other || !other->GetType()->IsA(CoSkeleton::StaticType())) return;
  const Stance* before = GetCurrentStance();
  SetDefaultStance(0.f);
  // Forces an update only if the stance pointer changed.
  if (GetCurrentStance() != before) static_cast<CoSkeleton*>(other)->ForceUpdate(true);
}
