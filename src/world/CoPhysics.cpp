#include "world/CoPhysics.h"

#include <cmath>

#include "core/Log.h"
#include "physics/BulletHeaders.h"
#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/WorldEnums.h"

RTTI_DEFINE_CLASS(CoPhysics, CoTransform, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoPhysics)
RTTI_DEFINE_CLASS(CoPhysicsVehicleBase, CoPhysics, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoPhysicsVehicleBase)
RTTI_DEFINE_CLASS(CoPhysicsCharacter, CoPhysics, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoPhysicsCharacter)
RTTI_DEFINE_CLASS_EX(CoPhysicsCharacter::BaseState, KQ::State, "CoPhysicsCharacter::BaseState",
                     "class CoPhysicsCharacter::BaseState", kMem_Entity, nullptr)
RTTI_NO_ATTRIBUTES(CoPhysicsCharacter::BaseState)
RTTI_DEFINE_CLASS_EX(CoPhysicsCharacter::PhysFalling, CoPhysicsCharacter::BaseState,
                     "CoPhysicsCharacter::PhysFalling", "class CoPhysicsCharacter::PhysFalling",
                     kMem_Entity, &rtti_detail::Construct<CoPhysicsCharacter::PhysFalling>)
RTTI_NO_ATTRIBUTES(CoPhysicsCharacter::PhysFalling)

void CoPhysics::SetTeam(int team) {
  // Four bits hold the team: anything else would land on another team.
  if (!IsTeamWithRecord(team)) {
    const Entity* owner = GetOwner();
    LOG_WARN(kLogCh_Game, "physics of '%s': team %d has no record, filter kept",
             owner ? owner->GetName().CStr() : "(no entity)", team);
    return;
  }
  m_filter.SetTeam(uint32_t(team));
  if (m_body) m_body->SetFilter(m_filter.word);
}

void CoPhysics::SetCollisionLayer(uint32_t layer) {
  m_filter.SetLayer(layer);
  m_filterRefreshPending = true;
  if (m_body) m_body->SetFilter(m_filter.word);
}

CoPhysics::~CoPhysics() { DestroyBody(); }

void CoPhysics::OnAttach() {
  CoTransform::OnAttach();
  CreateBody();
}

void CoPhysics::OnDetach() {
  DestroyBody();
  CoTransform::OnDetach();
}

bool CoPhysics::SetBoxShape(vec3 halfExtents) {
  if (!physics::IsFinite(halfExtents) || !(halfExtents.x > 0.f) || !(halfExtents.y > 0.f) ||
      !(halfExtents.z > 0.f)) {
    LOG_WARN(kLogCh_Phys, "box of half extents (%g, %g, %g) refused", double(halfExtents.x),
             double(halfExtents.y), double(halfExtents.z));
    return false;
  }
  m_shapeKind = ShapeKind::kBox;
  m_halfExtents = halfExtents;
  m_horizontalRadius = std::sqrt(halfExtents.x * halfExtents.x + halfExtents.z * halfExtents.z);
  return true;
}

bool CoPhysics::SetSphereShape(float radius) {
  if (!std::isfinite(radius) || !(radius > 0.f)) {
    LOG_WARN(kLogCh_Phys, "sphere of radius %g refused", double(radius));
    return false;
  }
  m_shapeKind = ShapeKind::kSphere;
  m_radius = radius;
  m_horizontalRadius = radius;
  return true;
}

bool CoPhysics::SetMass(float mass) {
  if (!std::isfinite(mass) || mass < 0.f) {
    LOG_WARN(kLogCh_Phys, "mass %g refused", double(mass));
    return false;
  }
  m_mass = mass;
  return true;
}

void CoPhysics::CreateBody() {
  Entity* owner = GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  if (m_body || !physicsWorld || m_shapeKind == ShapeKind::kNone) return;
  btCollisionShape* shape = nullptr;
  if (m_shapeKind == ShapeKind::kBox)
    shape = new btBoxShape(btVector3(m_halfExtents.x, m_halfExtents.y, m_halfExtents.z));
  else shape = new btSphereShape(m_radius);
  m_body = physicsWorld->CreateBody(shape, m_mass, GetWorldTransform(), m_filter.word,
                                    owner->GetHandleIndex());
  if (!m_body) return;
  // Hits on the body name this component's entity and materials.
  m_body->GetRecord().ownerHasPhysics = true;
  m_bodyWorld = physicsWorld;
  m_stepListener.owner = this;
  physicsWorld->AddStepObserver(&m_stepListener);
}

void CoPhysics::DestroyBody() {
  if (!m_body) return;
  m_bodyWorld->RemoveStepObserver(&m_stepListener);
  m_bodyWorld->DestroyBody(m_body);
  m_body = nullptr;
  m_bodyWorld = nullptr;
}

void CoPhysics::OnTransformChanged(bool positionChanged, bool rotationChanged) {
  CoTransform::OnTransformChanged(positionChanged, rotationChanged);
  if (m_body && !m_writingBack) m_body->SetPlacement(GetWorldTransform());
}

void CoPhysics::StepListener::OnPhysicsStep() { owner->WriteBack(); }

void CoPhysics::WriteBack() {
  // Static and sleeping bodies have not moved: writing back would count as a change.
  const btRigidBody* body = m_body->GetBody();
  if (body->getInvMass() == btScalar(0) || !body->isActive()) return;
  const Transform placement = m_body->GetPlacement();
  m_velocity = m_body->GetLinearVelocity();
  m_writingBack = true;
  SetWorldTransformQuiet(placement.rotation, placement.position);
  m_writingBack = false;
}

void CoPhysics::AddImpulse(vec3 impulse) {
  if (m_body) m_body->ApplyImpulse(impulse);
  else if (!physics::IsFinite(impulse)) LOG_WARN(kLogCh_Phys, "non-finite impulse refused");
}

void CoPhysics::AddImpulseAtPoint(vec3 impulse, vec3 point) {
  if (!physics::IsFinite(impulse) || !physics::IsFinite(point)) {
    LOG_WARN(kLogCh_Phys, "non-finite impulse or point refused");
    return;
  }
  AddImpulse(impulse);
  if (!m_body) return;
  const vec3 arm = point - m_body->GetPlacement().position;
  // Too near the centre of mass to turn anything.
  if (std::fabs(arm.x) <= 0.00001f && std::fabs(arm.y) <= 0.00001f && std::fabs(arm.z) <= 0.00001f)
    return;
  m_body->ApplyAngularImpulse(vec3{arm.y * impulse.z - arm.z * impulse.y,
                                   arm.z * impulse.x - arm.x * impulse.z,
                                   arm.x * impulse.y - arm.y * impulse.x});
}

void CoPhysics::AddAngularImpulse(vec3 impulse) {
  if (m_body) m_body->ApplyAngularImpulse(impulse);
  else if (!physics::IsFinite(impulse)) LOG_WARN(kLogCh_Phys, "non-finite impulse refused");
}

void CoPhysics::SetPendingAngularVelocity(vec3 velocity) {
  if (m_body) m_body->SetAngularVelocity(velocity);
  else if (!physics::IsFinite(velocity))
    LOG_WARN(kLogCh_Phys, "non-finite angular velocity refused");
}

bool CoPhysicsCharacter::IsFalling() const {
  const KQ::State* state = GetCurrentState();
  const RTTIType* falling =
      PhysFalling::CachedType ? PhysFalling::CachedType : PhysFalling::StaticType();
  return state && state->GetType()->IsA(falling);
}

CoPhysicsCharacter* GetPhysicsCharacter(const Entity* entity) {
  if (!entity) return nullptr;
  Component* physics = entity->GetKnownComponent(kKC_Physics);
  const RTTIType* character = CoPhysicsCharacter::CachedType ? CoPhysicsCharacter::CachedType
                                                             : CoPhysicsCharacter::StaticType();
  if (!physics || !physics->GetType()->IsA(character)) return nullptr;
  return static_cast<CoPhysicsCharacter*>(physics);
}
