#pragma once
// Target candidates as prototypes make them: a placed entity of a team with the
// damageable given, known to the debug domain.

#include "combat/CoDamageable.h"
#include "core/math/Vec.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"

inline Entity* MakeTeamDummy(SimWorld* world, const char* name, vec3 at, TeamType team,
                             CoDamageable* health) {
  Entity* e = Entity::Create(Name(name), world);
  Domain::GetKnown(kKD_Debug)->AddEntity(e);
  auto* t = static_cast<CoTransform*>(CoTransform::StaticType()->Create());
  e->AddComponent(t);
  t->SetWorldPosition(at);
  auto* side = static_cast<CoTeam*>(CoTeam::StaticType()->Create());
  side->SetTeam(team, true);
  e->AddComponent(side);
  e->AddComponent(health);
  return e;
}
