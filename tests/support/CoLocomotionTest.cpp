/*
 * Moves an entity for tests by writing its transform directly, then hands the velocity to the
 * capsule component beside it, if there is one.
 */
#include "CoLocomotionTest.h"

#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "world/CoTransform.h"
#include "world/Entity.h"

RTTI_DEFINE_CLASS(CoLocomotionTest, CoLocomotion, kMem_Entity)
void CoLocomotionTest::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoLocomotionTest, m_topSpeed, "TopSpeed")->SetDefault(Any(2.f));
}

RTTI_DEFINE_CLASS(CoKinematicCapsuleTest, CoPhysics, kMem_Entity)
void CoKinematicCapsuleTest::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoKinematicCapsuleTest, m_radius, "Radius");
  REFLECT_MEMBER(list, CoKinematicCapsuleTest, m_height, "Height");
  REFLECT_MEMBER(list, CoKinematicCapsuleTest, m_braking, "BrakingAcceleration");
}

// Without a transform the step does nothing, not even report a velocity. With top speed 2, speed
// scale 1, a move input of length 1 and dt 0.5, the entity moves 1 unit.
void CoLocomotionTest::Tick(float dt) {
  CoTransform* body = OwnerTransform();
  if (!body) return;
  SelectFocusSlots();
  quat orientation = body->GetWorldRotation();
  float angle = 0.f;
  if (ComputeTurn(dt, orientation, angle)) body->SetWorldRotation(orientation);
  const vec3 velocity = GetMoveInput() * GetMaxSpeed(1.f);
  const vec3 step = velocity * dt;
  // A zero step leaves the position unwritten, but the zero velocity is still reported below, so a
  // stopped entity does not keep its old motion.
  if (vec3::LengthSq(step) > 0.f) body->SetWorldPosition(body->GetWorldPosition() + step);
  // Neighbours steering round this entity read its motion from its body.
  if (auto* capsule = GetOwner()->GetComponent<CoKinematicCapsuleTest>())
    capsule->m_movedVelocity = velocity;
}

bool RegisterLocomotionTestClasses() {
  // Registration runs on the first call, and its result is kept for later ones.
  static const bool ok = [] {
    static const RTTIClassEntry entries[] = {
        RTTI_CLASS_ENTRY(CoLocomotionTest),
        RTTI_CLASS_ENTRY(CoKinematicCapsuleTest),
    };
    return RegisterClasses("locomotion tests", entries);
  }();
  return ok;
}
