// The two small locomotions: velocity straight from the input at the physics
// state's speed, and a stance-only locomotion that never moves.
#include "player/CoLocomotionSimple.h"

#include <gtest/gtest.h>

#include "LocomotionWorld.h"
#include "world/CoPhysicsCharacter.h"

namespace {

class SimpleLocomotionTest : public locomotion_test::LocomotionWorldTest {
 protected:
  // A physics character with the locomotion; without a floor it falls, so the air
  // speed is the one that counts.
  CoLocomotionSimple* Mover(float groundSpeed, float airSpeed) {
    Entity* e = Entity::Create(Name("Mover"), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    auto* body = new (kMem_Entity) CoPhysicsCharacter();
    body->m_initialState = Name("CoPhysicsCharacter::PhysOnGround");
    body->SetMaxGroundSpeed(groundSpeed);
    body->SetMaxAirSpeed(airSpeed);
    e->AddComponent(body);
    auto* l = new (kMem_Entity) CoLocomotionSimple;
    e->AddComponent(l);
    return l;
  }
  static CoPhysics* BodyOf(Component* c) {
    return static_cast<CoPhysics*>(c->GetOwner()->GetKnownComponent(kKC_Physics));
  }
};

TEST_F(SimpleLocomotionTest, TheInputSetsTheHorizontalVelocityAtTheStatesSpeed) {
  CoLocomotionSimple* l = Mover(2.f, 5.f);
  EXPECT_EQ(l->GetMaxSpeed(1.f), 2.f);  // the ground state it starts in
  World()->Step();                      // falls: the air state's speed
  ASSERT_FLOAT_EQ(l->GetMaxSpeed(1.f), 5.f);
  struct Row {
    vec3 input;
    vec3 velocity;
  };
  const Row rows[] = {
      {{0, 1, 2}, {0, 0, 5}},             // vertical ignored, longer than 1: full speed
      {{0, 0, 0}, {0, 0, 0}},             // zero input: zero velocity
      {{0.3f, 0, 0.4f}, {1.5f, 0, 2.f}},  // half throttle
  };
  for (const Row& row : rows) {
    BodyOf(l)->SetVelocity({7.f, 3.f, -2.f});
    // As a movement action writes it: not capped at length 1.
    l->SetMoveVelocity(row.input, vec3::Length(row.input) * l->GetMaxSpeed(1.f));
    l->Tick(1.f / 30.f);
    const vec3 v = static_cast<CoPhysicsCharacter*>(BodyOf(l))->GetRequestedVelocity();
    EXPECT_NEAR(v.x, row.velocity.x, 1e-4f) << row.input.x << " " << row.input.z;
    EXPECT_NEAR(v.y, row.velocity.y, 1e-4f);
    EXPECT_NEAR(v.z, row.velocity.z, 1e-4f);
  }
  // Without a physics character there is no speed.
  auto* bare = Make("Bare", new (kMem_Entity) CoLocomotionSimple, false);
  EXPECT_EQ(bare->GetMaxSpeed(1.f), 0.f);
}

TEST_F(SimpleLocomotionTest, TheAnimatedKindNeverMovesAndAppliesItsStanceWhenASkeletonArrives) {
  Stance* base = InstallStance("Base");
  base->m_breatheAnim = Anim("Breathe");
  auto* l = new (kMem_Entity) CoLocomotionSimpleAnimation;
  l->m_baseStance.SetName("Base");
  Make("Still", l, false);
  EXPECT_EQ(l->GetMaxSpeed(1.f), 0.f);
  EXPECT_EQ(l->GetCurrentStance(), nullptr);
  auto* skeleton = new (kMem_Entity) CoSkeleton;
  skeleton->Init(rig.get());
  l->GetOwner()->AddComponent(skeleton);
  EXPECT_EQ(l->GetCurrentStance(), base);
  EXPECT_NE(l->GetBreatheNode(), nullptr);
  EXPECT_STREQ(l->GetType()->GetName().CStr(), "CoLocomotionSimpleAnimation");
}

}  // namespace
