#pragma once
// A world for the combat tests: the locomotion tests' world with the response
// clips registered, and grunts made of a transform, a skeleton, a stance-only
// locomotion and a damageable answering from a table read from text.
#include <gtest/gtest.h>

#include "combat/CoDamageable.h"
#include "combat/CombatStartup.h"
#include "combat/DamageResponseStates.h"
#include "combat/DamageResponseTable.h"
#include "player/CoLocomotionSimple.h"
#include "player/LocomotionWorld.h"
#include "world/CoTeam.h"

namespace combat_test {

class CombatWorldTest : public locomotion_test::LocomotionWorldTest {
 public:
  static void SetUpTestSuite() {
    LocomotionWorldTest::SetUpTestSuite();
    InitCombatGlobals();
  }
  void SetUp() override {
    LocomotionWorldTest::SetUp();
    // Idle2 (1 s, a loop window) stands in for every response clip.
    stance = InstallStance("Base");
    for (AnimRef& a : stance->m_flinchAnims) a = Anim("Idle2");
    stance->m_stunnedAnim = Anim("Idle1");
  }
  // A table read from text (null when it does not read).
  static DamageResponseTable* Table(const char* text) {
    return ReadDamageResponseTable(text, uint32_t(strlen(text)), "test.DmgRT");
  }
  // Every death answered by standing dead, so the body stays to be looked at.
  static constexpr const char* kDeathIdleTable =
      "DamageResponseTable{DamagePairs=[DamagePair{Response=CoDamageable::DeathIdle{};}];}";
  // A grunt at the position facing +z, answering from `table` (taken; may be
  // null) and dying into DeathIdle.
  CoDamageable* Grunt(const char* name, DamageResponseTable* table, vec3 at = {0, 0, 0},
                      int team = -1) {
    Entity* e = Entity::Create(Name(name), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    auto* t = new (kMem_Entity) CoTransform;
    e->AddComponent(t);
    t->SetWorldPosition(at);
    auto* s = new (kMem_Entity) CoSkeleton;
    s->Init(rig.get());
    e->AddComponent(s);
    auto* l = new (kMem_Entity) CoLocomotionSimpleAnimation;
    l->m_baseStance.SetName("Base");
    e->AddComponent(l);
    if (team >= 0) e->AddComponent(new (kMem_Entity) CoTeam(TeamType(team)));
    auto* d = new (kMem_Entity) CoDamageable;
    if (table) d->DamageResponses().SetObject(table);
    d->DeathResponses() = RsRef<DamageResponseTable>();
    d->DeathResponses().SetObject(Table(kDeathIdleTable));
    e->AddComponent(d);
    return d;
  }
  static const char* StateName(CoDamageable* d) {
    KQ::State* s = d->GetCurrentResponse();
    return s ? s->GetType()->GetName().CStr() : "none";
  }
  // A hit of `damage` and `type` from the attacker (or from `direction` without one).
  static DamageResult Hit(CoDamageable* d, float damage, DamageTypes type = kDAMAGE_Normal,
                          Entity* attacker = nullptr, vec3 direction = {0, 0, 1}) {
    DamageInfo info(nullptr, attacker, damage, 0.f, type, {0, 0, 0}, direction, {0, 0, 0}, -1.f,
                    -1.f, false);
    DamageResult r;
    d->TakeDamage(r, info);
    return r;
  }

  Stance* stance = nullptr;
};

// Counts what it hears.
struct CountingListener : DamageableListener {
  void OnDamaged(const DamageResult* result, Entity*) override {
    ++damaged;
    lastDealt = result->DamageDealt;
  }
  void OnHealed(float amount) override { healed += amount; }
  int damaged = 0;
  float lastDealt = -1.f;
  float healed = 0.f;
};

}  // namespace combat_test
