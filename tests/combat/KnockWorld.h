#pragma once
// A world for the knock-down tests: the weapon tests' world with a fixed floor
// and grunts that stand on it as physics characters, whose stance has every
// clip a fall, a get-up, a death and a carried body play.
#include <gtest/gtest.h>

#include "WeaponWorld.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "anim/PlayAnimAction.h"
#include "combat/Impalement.h"
#include "world/CoPhysicsCharacter.h"

namespace combat_test {

class KnockWorldTest : public WeaponWorldTest {
 public:
  void SetUp() override {
    WeaponWorldTest::SetUp();
    stance->m_breatheAnim = Anim("Breathe");
    stance->m_deathAnims.Add(Anim("Over"));
    stance->m_flailForwardAnim = Anim("Walk");
    stance->m_flailForwardTransitionAnim = Anim("StopL");
    stance->m_flailBackwardAnim = Anim("Back");
    stance->m_flailBackwardTransitionAnim = Anim("StopR");
    stance->m_getUpFromBackAnim = Anim("Land");
    stance->m_getUpFromBellyAnim = Anim("Blink");
    const char* sides[] = {"TurnR45", "TurnR90", "TurnL45", "TurnL90"};
    for (int i = 0; i < 4; ++i) stance->m_directionalImpaledAnims[i] = Anim(sides[i]);
    Entity* floor = Body("Floor", {0.f, -0.5f, 0.f}, {50.f, 0.5f, 50.f}, false);
    floor->GetComponent<CoPhysicsRigidBody>()->SetCollisionLayer(kLAYER_Fixed);
  }
  // A grunt standing at `at` facing +z as a physics character, answering hits
  // from `table` (text; none for null) and deaths from `death`.
  CoDamageable* Standing(const char* name, const char* table, vec3 at = {0, 0, 0},
                         const char* death = kDeathIdleTable) {
    Entity* e = Entity::Create(Name(name), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    auto* body = new (kMem_Entity) CoPhysicsCharacter();
    body->m_initialState = Name("CoPhysicsCharacter::PhysOnGround");
    e->AddComponent(body);
    body->SetWorldPosition(at);
    auto* s = new (kMem_Entity) CoSkeleton;
    s->Init(rig.get());
    e->AddComponent(s);
    auto* l = new (kMem_Entity) CoLocomotionSimpleAnimation;
    l->m_baseStance.SetName("Base");
    e->AddComponent(l);
    auto* d = new (kMem_Entity) CoDamageable;
    if (table) d->DamageResponses().SetObject(Table(table));
    d->DeathResponses() = RsRef<DamageResponseTable>();
    d->DeathResponses().SetObject(Table(death));
    e->AddComponent(d);
    return d;
  }
  static CoPhysicsCharacter* CharacterOf(CoDamageable* d) {
    return GetPhysicsCharacter(d->GetOwner());
  }
  static const char* PhysicsState(CoDamageable* d) {
    StateMachine* m = CharacterOf(d)->GetStateMachine();
    KQ::State* s = m ? m->GetCurrent() : nullptr;
    return s ? s->GetType()->GetName().CStr() : "none";
  }
  // The clip the response's first running action plays, or "".
  static std::string PlayingClip(CoDamageable* d) {
    auto* state = static_cast<CoDamageable::BaseState*>(d->GetCurrentResponse());
    Action* first = state ? state->FirstActiveAction() : nullptr;
    if (!first || !first->GetType()->IsA(PlayAnimAction::StaticType())) return "";
    return rs_ref::GetShortName(static_cast<PlayAnimAction*>(first)->GetAnim().GetHandle());
  }
  // The clip names on one layer of the body's blend stack, fading ones too.
  static std::string LayerClips(Entity* e, int32_t priority) {
    auto* s = static_cast<CoSkeleton*>(e->GetKnownComponent(kKC_Skeleton));
    BlendStack::Layer* layer = s->GetMasterBlendStack()->GetLayer(priority);
    std::string out;
    if (layer)
      for (const BlendStack::Entry& en : layer->entries)
        if (en.node && !en.fadingOut && en.node->GetKind() == kBNK_Animation)
          out += std::string(out.empty() ? "" : " ") +
                 static_cast<BlendNode_Control*>(en.node)->AnimName();
    return out;
  }
  // A hit with an impulse.
  static DamageResult Push(CoDamageable* d, float damage, vec3 impulse,
                           DamageTypes type = kDAMAGE_Normal, Entity* source = nullptr,
                           vec3 direction = {0, 0, 1}) {
    DamageInfo info(source, nullptr, damage, 0.f, type, {0, 0, 0}, direction, impulse, -1.f, -1.f,
                    false);
    DamageResult r;
    d->TakeDamage(r, info);
    return r;
  }
};

}  // namespace combat_test
