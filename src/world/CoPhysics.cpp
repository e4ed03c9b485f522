#include "world/CoPhysics.h"

#include "core/Log.h"
#include "reflect/Attribute.h"
#include "world/Entity.h"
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
}

void CoPhysics::SetCollisionLayer(uint32_t layer) {
  m_filter.SetLayer(layer);
  m_filterRefreshPending = true;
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
