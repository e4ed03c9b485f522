#pragma once
// Heroes for the character locomotion tests: a physics character standing on
// the ground (no physics world: states and velocities are set by hand), a
// skeleton and a CoLocomotionCharacter whose core stances are the installed
// "Ground", "Falling", "Sliding", "Block" and "Tired".
#include "LocomotionWorld.h"
#include "anim/BlendCombinators.h"
#include "player/CoLocomotionCharacter.h"
#include "world/CoPhysicsCharacter.h"

namespace locomotion_test {

class CharacterWorldTest : public LocomotionWorldTest {
 protected:
  // The walking stance of the demo hero: walk and run forward, back, strafes,
  // two turns a side, stops at 0 and 0.5 and a land animation.
  Stance* WalkingStance(const char* name) {
    Stance* s = InstallStance(name);
    s->m_breatheAnim = Anim("Breathe");
    s->m_forwardAnims.Add(Anim("Walk"));
    s->m_forwardAnims.Add(Anim("Run"));
    s->m_backwardAnims.Add(Anim("Back"));
    s->m_strafeLeftAnims.Add(Anim("StrafeL"));
    s->m_strafeRightAnims.Add(Anim("StrafeR"));
    for (const char* t : {"TurnR45", "TurnR90"}) s->m_turnRightAnims.Add(Anim(t));
    for (const char* t : {"TurnL45", "TurnL90"}) s->m_turnLeftAnims.Add(Anim(t));
    s->m_stopAnims.Add({0.f, Anim("StopL")});
    s->m_stopAnims.Add({0.5f, Anim("StopR")});
    s->m_landAnim = Anim("Land");
    return s;
  }
  // A hero whose core stances name the installed stances; `prepare` runs on the
  // component before it joins the entity.
  template <class F>
  CoLocomotionCharacter* Hero(F prepare, bool ready = true) {
    Entity* e = Entity::Create(Name("Hero"), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    auto* body = new (kMem_Entity) CoPhysicsCharacter();
    body->m_initialState = Name("CoPhysicsCharacter::PhysOnGround");
    e->AddComponent(body);
    auto* s = new (kMem_Entity) CoSkeleton;
    s->Init(rig.get());
    e->AddComponent(s);
    auto* l = new (kMem_Entity) CoLocomotionCharacter;
    l->m_coreStances.m_groundStance.SetName("Ground");
    l->m_coreStances.m_fallingStance.SetName("Falling");
    l->m_coreStances.m_blockStance.SetName("Block");
    l->m_coreStances.m_tiredStance.SetName("Tired");
    prepare(*l);
    e->AddComponent(l);
    if (ready) l->OnComponentsReady();
    return l;
  }
  CoLocomotionCharacter* Hero() {
    return Hero([](CoLocomotionCharacter&) {});
  }
  static CoPhysicsCharacter* BodyOf(Component* c) {
    return static_cast<CoPhysicsCharacter*>(c->GetOwner()->GetKnownComponent(kKC_Physics));
  }
  static void GoTo(Component* c, const char* state) { BodyOf(c)->GotoState(Name(state)); }
  // The body faces along `direction` at once (the character applies a pending
  // rotation only in its physics step).
  static void Face(Component* c, vec3 direction) {
    quat q;
    const float yaw = std::atan2(direction.x, direction.z) * 57.29578f;
    quat::FromAxisAngle(q, {0.f, 1.f, 0.f, yaw});
    BodyOf(c)->SetLocalTransformQuiet(q, BodyOf(c)->GetLocalPosition());
  }
  // The body-channel focus toward a world direction.
  static void FaceFocus(CoLocomotionCharacter* l, int32_t& slot, vec3 direction) {
    l->FocusOnPoint(slot, 5, true, direction);
    l->SelectFocusSlots();
  }
  Stance* ground = nullptr;
};

}  // namespace locomotion_test
