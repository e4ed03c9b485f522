// The movement of the character: the movement nodes a stance builds, speeds
// and weights by facing mode, stops chosen by the cycle's phase, turn
// animations chosen by angle and played at the rate that makes the turn, and
// the two cues.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "CharacterWorld.h"
#include "anim/BlendCombinators.h"
#include "anim/BlendNode_FootIK.h"
#include "player/CoLocomotionCharacter.h"

namespace {

using locomotion_test::CharacterWorldTest;

constexpr float kStep = 1.f / 30.f;

class CharacterMovementTest : public CharacterWorldTest {
 protected:
  // A standing hero whose body the physics leaves alone (no physics world: the
  // velocity is what the test sets).
  CoLocomotionCharacter* Standing() {
    return Hero(
        [](CoLocomotionCharacter& l) { l.m_coreStances.m_fallingStance = RsRef<Stance>(); });
  }
  void Prepare() { WalkingStance("Ground"); }
  // One world step with the body moving at `velocity`.
  void Step(CoLocomotionCharacter* hero, vec3 velocity, int steps = 1) {
    for (int i = 0; i < steps; ++i) {
      BodyOf(hero)->SetCharacterVelocity(velocity);
      World()->Step();
      BodyOf(hero)->SetCharacterVelocity(velocity);
    }
  }
  void SetUp() override {
    CharacterWorldTest::SetUp();
    Prepare();
  }
  static const char* ClipName(BlendNode_Control* node) { return node ? node->AnimName() : ""; }
};

TEST_F(CharacterMovementTest, TheStanceBuildsMotionNodesOrFallsBackToBreathing) {
  struct Row {
    const char* what;
    bool forward, backward, strafeLeft, strafeRight;
    bool forwardMotion, strafeMotion;
  };
  const Row rows[] = {
      {"all lists", true, true, true, true, true, true},
      {"only backward", false, true, true, true, true, true},
      {"no forward movement", false, false, true, true, false, true},
      {"one strafe list", true, true, false, true, true, false},
  };
  // Nothing that plays: no movement node, and the component stays.
  {
    Stance* bare = InstallStance("Sliding");
    CoLocomotionCharacter* hero = Standing();
    hero->SetStance(bare, 0.f);
    EXPECT_EQ(hero->GetMovementNode(), nullptr);
    Entity* owner = hero->GetOwner();
    hero->SetMoveInput({0.f, 0.f, 1.f});
    for (int i = 0; i < 10; ++i) World()->Step();
    EXPECT_EQ(GetLocomotion(owner), hero);
    owner->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Stance* s = InstallStance("Other");
    s->m_breatheAnim = Anim("Breathe");
    if (row.forward) s->m_forwardAnims.Add(Anim("Walk"));
    if (row.backward) s->m_backwardAnims.Add(Anim("Back"));
    if (row.strafeLeft) s->m_strafeLeftAnims.Add(Anim("StrafeL"));
    if (row.strafeRight) s->m_strafeRightAnims.Add(Anim("StrafeR"));
    CoLocomotionCharacter* hero = Standing();
    hero->SetStance(s, 0.2f);
    BlendNode_CrossFade* movement = hero->GetMovementNode();
    ASSERT_NE(movement, nullptr);
    EXPECT_EQ(LayerNodes(hero, kAP_Movement), 1u);
    EXPECT_EQ(hero->GetForwardMotionNode() != nullptr, row.forwardMotion);
    EXPECT_EQ(hero->GetStrafeMotionNode() != nullptr, row.strafeMotion);
    ASSERT_EQ(movement->ChildCount(), 2u);
    EXPECT_FLOAT_EQ(movement->ChildAt(0).weight, 0.5f);
    EXPECT_FLOAT_EQ(movement->ChildAt(1).weight, 0.5f);
    // A stance with breathing starts its movement silent.
    EXPECT_EQ(StackOf(hero)->GetNodeWeight(movement), 0.f);
    if (!row.forwardMotion) {
      EXPECT_EQ(hero->GetTopSpeed(), 0.f);
    }
    hero->GetOwner()->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
}

TEST_F(CharacterMovementTest, GroundSpeedsScaleTheRootMotionOfBackAndStrafes) {
  CoLocomotionCharacter* hero = Hero([](CoLocomotionCharacter& l) {
    const float speeds[4] = {4.f, 2.f, 3.f, 3.f};
    for (int d = 0; d < 4; ++d) l.m_groundSpeeds[d] = speeds[d];
  });
  BlendNode_Motion* forward = hero->GetForwardMotionNode();
  BlendNode_Motion* strafe = hero->GetStrafeMotionNode();
  ASSERT_NE(forward, nullptr);
  ASSERT_NE(strafe, nullptr);
  ASSERT_EQ(forward->Forward().Count(), 2u);
  ASSERT_EQ(forward->Backward().Count(), 1u);
  EXPECT_FLOAT_EQ(forward->Forward()[0].node->m_translationScale.x, 1.f);
  EXPECT_FLOAT_EQ(forward->Backward()[0].node->m_translationScale.z, 0.5f);
  EXPECT_FLOAT_EQ(strafe->Forward()[0].node->m_translationScale.y, 0.75f);
  EXPECT_FLOAT_EQ(strafe->Backward()[0].node->m_translationScale.x, 0.75f);
  // Each clip rests at the start fraction until it plays.
  EXPECT_NEAR(forward->Forward()[1].node->GetTime(), 0.25f, 1e-5f);
  // The data's speeds are the current ones.
  EXPECT_FLOAT_EQ(hero->GetCurrentSpeeds()[kDIRECTION_Backward], 2.f);
  EXPECT_FLOAT_EQ(hero->GetTopSpeed(), 4.f);
}

TEST_F(CharacterMovementTest, FullInputRunsAtTheTopSpeedWithWeightsByFacingMode) {
  CoLocomotionCharacter* hero = Standing();
  hero->SetMoveInput({0.f, 0.f, 1.f});
  Step(hero, {0.f, 0.f, 4.f}, 10);
  BlendNode_CrossFade* movement = hero->GetMovementNode();
  ASSERT_NE(movement, nullptr);
  EXPECT_NEAR(hero->GetLastForwardSpeed(), 4.f, 1e-4f);  // Run's
  EXPECT_NEAR(StackOf(hero)->GetNodeWeight(movement), 1.f, 1e-5f);
  // Facing the movement: forward only, at |V|, whatever the input's side.
  EXPECT_FLOAT_EQ(movement->ChildAt(0).weight, 1.f);
  EXPECT_FLOAT_EQ(movement->ChildAt(1).weight, 0.f);
  hero->SetMoveInput({0.f, 0.f, 0.5f});
  Step(hero, {0.f, 0.f, 2.f});
  EXPECT_FLOAT_EQ(hero->GetLastForwardSpeed(), 2.f);

  // Facing a fixed direction: backward speeds are negative and strafes blend in.
  int32_t slot = -1;
  FaceFocus(hero, slot, {0.f, 0.f, 1.f});
  struct Row {
    vec3 input;
    float forwardSpeed;
    float strafeShare;
  };
  const Row rows[] = {
      {{0.f, 0.f, -1.f}, -4.f, 0.f},
      {{-1.f, 0.f, 0.f}, 4.f, 1.f},  // right: f = 0
      {{-0.6f, 0.f, 0.8f}, 4.f, 0.2f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input.x);
    hero->SetMoveInput(row.input);
    hero->UpdateMovement(kStep, StackOf(hero));
    EXPECT_NEAR(hero->GetLastForwardSpeed(), row.forwardSpeed, 1e-4f);
    EXPECT_NEAR(movement->ChildAt(1).weight, row.strafeShare, 1e-4f);
  }
}

TEST_F(CharacterMovementTest, LettingGoStopsByThePhaseOfTheCycle) {
  struct Row {
    float phase;
    const char* stop;  // "" for none
  };
  const Row rows[] = {
      {0.52f, "StopR"},  // within (-0.05, 0.1) of 0.5
      {0.45f, ""},       // -0.05 is outside
      {0.05f, "StopL"}, {0.59f, "StopR"}, {0.62f, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.phase);
    CoLocomotionCharacter* hero = Standing();
    hero->SetMoveInput({0.f, 0.f, 1.f});
    Step(hero, {0.f, 0.f, 4.f}, 10);
    ASSERT_NE(hero->GetForwardMotionNode(), nullptr);
    hero->SetMoveInput({0.f, 0.f, 0.f});
    hero->GetForwardMotionNode()->SetTime(row.phase);
    hero->UpdateMovement(kStep, StackOf(hero));
    EXPECT_STREQ(ClipName(hero->GetStopNode()), row.stop);
    EXPECT_EQ(LayerNodes(hero, kAP_Turn), *row.stop ? 1u : 0u);
    hero->GetOwner()->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
  // Slower than half the top speed: the movement fades out without a stop.
  CoLocomotionCharacter* hero = Standing();
  hero->SetMoveInput({0.f, 0.f, 0.4f});
  Step(hero, {0.f, 0.f, 1.6f}, 10);
  hero->SetMoveInput({0.f, 0.f, 0.f});
  hero->GetForwardMotionNode()->SetTime(0.5f);
  hero->UpdateMovement(kStep, StackOf(hero));
  EXPECT_EQ(hero->GetStopNode(), nullptr);
}

TEST_F(CharacterMovementTest, StandingTurnsPickTheFirstAnimationThatTurnsFarEnough) {
  struct Row {
    float degrees;  // to the right of forward
    const char* anim;
    float rate;
    Directions dir;
  };
  const Row rows[] = {
      {90.f, "TurnR90", 750.f / 90.f, kDIRECTION_Right},  // TurnR45 turns too little
      {20.f, "TurnR45", 600.f / 45.f, kDIRECTION_Right},  // 20 × 30 per second
      {-90.f, "TurnL90", 750.f / 90.f, kDIRECTION_Left},
      {5.f, "", 0.f, kDIRECTION_None},     // within acos 0.99
      {120.f, "", 0.f, kDIRECTION_Right},  // nothing turns 120
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.degrees);
    CoLocomotionCharacter* hero = Standing();
    const float a = row.degrees / 57.29578f;
    int32_t slot = -1;
    // Right is -x for a body facing +z.
    FaceFocus(hero, slot, {-std::sin(a), 0.f, std::cos(a)});
    hero->UpdateMovement(kStep, StackOf(hero));
    EXPECT_STREQ(ClipName(hero->GetTurnNode()), row.anim);
    if (*row.anim) {
      EXPECT_NEAR(hero->GetTurnNode()->m_rate, row.rate, 1e-3f);
      EXPECT_TRUE(hero->IsTurnAnimActive());
      // Only the rotation of a turn moves the body.
      EXPECT_EQ(hero->GetTurnNode()->m_rootFlags, BlendNode_Control::kRootRotation);
    }
    EXPECT_EQ(hero->GetLastTurnDirection(), row.dir);
    // Facing forward again ends the turn.
    FaceFocus(hero, slot, {0.f, 0.f, 1.f});
    hero->UpdateMovement(kStep, StackOf(hero));
    EXPECT_EQ(hero->GetTurnNode(), nullptr);
    hero->GetOwner()->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
  // Turn animations switched off: the body is turned by the locomotion itself.
  CoLocomotionCharacter* hero = Standing();
  hero->m_turnAnimsDisabled = true;
  int32_t slot = -1;
  FaceFocus(hero, slot, {-1.f, 0.f, 0.f});
  hero->UpdateMovement(kStep, StackOf(hero));
  EXPECT_EQ(hero->GetTurnNode(), nullptr);
}

TEST_F(CharacterMovementTest, AStoppedCharacterTurnsBeforeItSetsOffTowardAFarFacing) {
  CoLocomotionCharacter* hero = Standing();
  hero->SetMaxMovingTurnAngle(180.f);  // no turning in place
  int32_t slot = -1;
  FaceFocus(hero, slot, {-1.f, 0.f, 0.f});  // 90 degrees away; the limit is 60
  hero->SetMoveInput({-1.f, 0.f, 0.f});
  hero->UpdateMovement(kStep, StackOf(hero));
  EXPECT_FLOAT_EQ(hero->GetLastForwardSpeed(), 0.f);
  EXPECT_STREQ(ClipName(hero->GetTurnNode()), "TurnR90");
  // With no limit it sets off at once.
  CoLocomotionCharacter* free = Standing();
  free->SetMaxMovingTurnAngle(180.f);
  free->SetMaxMovementAngle(-1.f);
  int32_t other = -1;
  FaceFocus(free, other, {-1.f, 0.f, 0.f});
  free->SetMoveInput({-1.f, 0.f, 0.f});
  free->UpdateMovement(kStep, StackOf(free));
  EXPECT_NEAR(free->GetLastForwardSpeed(), 4.f, 1e-4f);
}

TEST_F(CharacterMovementTest, ANonFiniteFacingTurnsNothingAndPutsNoNaNAnywhere) {
  CoLocomotionCharacter* hero = Standing();
  const float nan = std::nanf("");
  int32_t slot = -1;
  FaceFocus(hero, slot, {nan, 0.f, 1.f});
  hero->SetMoveInput({nan, 0.f, 1.f});  // refused: zero
  for (int i = 0; i < 5; ++i) hero->UpdateMovement(kStep, StackOf(hero));
  const quat r = BodyOf(hero)->GetWorldRotation();
  EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z) && std::isfinite(r.w));
  EXPECT_TRUE(std::isfinite(hero->GetLastForwardSpeed()));
  EXPECT_EQ(hero->GetTurnNode(), nullptr);
  BlendStack* stack = StackOf(hero);
  for (uint32_t l = 0; l < stack->LayerCount(); ++l)
    for (const BlendStack::Entry& e : stack->GetLayer(int32_t(l))->entries)
      if (e.node) {
        EXPECT_TRUE(std::isfinite(e.weight) && std::isfinite(e.node->GetTime())) << l;
      }
}

TEST_F(CharacterMovementTest, TheStartCueNeedsEightStillTicksAndHardTurnsCueEveryStep) {
  struct Row {
    int still;
    uint32_t cues;
  };
  // The step that moves again is the still steps' count + 1 after the last
  // moving one.
  const Row rows[] = {{7, 1}, {6, 0}, {20, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.still);
    CoLocomotionCharacter* hero = Standing();
    hero->SetMoveInput({0.f, 0.f, 1.f});
    Step(hero, {0.f, 0.f, 4.f}, 20);  // moving from the start: no cue yet past the first
    const uint32_t before = hero->GetStartCueCount();
    hero->SetMoveInput({0.f, 0.f, 0.f});
    Step(hero, {0.f, 0.f, 0.f}, row.still);
    hero->SetMoveInput({0.f, 0.f, 1.f});
    Step(hero, {0.f, 0.f, 4.f});
    EXPECT_EQ(hero->GetStartCueCount() - before, row.cues);
    hero->GetOwner()->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
  // Facing beyond the moving-turn limit cues a hard turn at every step of it.
  CoLocomotionCharacter* hero = Standing();
  int32_t slot = -1;
  FaceFocus(hero, slot, {0.f, 0.f, -1.f});
  const uint32_t before = hero->GetHardTurnCueCount();
  for (int i = 0; i < 3; ++i) hero->UpdateMovement(kStep, StackOf(hero));
  EXPECT_EQ(hero->GetHardTurnCueCount() - before, 3u);
}

TEST_F(CharacterMovementTest, LockedFeetAreToldWhenTheBodySetsOffAndWhenItStops) {
  LegSetup leg;
  leg.m_hipJoint = Name("J1");
  leg.m_kneeJoint = Name("J2");
  leg.m_ankleJoint = Name("J3");
  for (const bool lock : {false, true}) {
    SCOPED_TRACE(lock);
    CoLocomotionCharacter* hero = Hero([&](CoLocomotionCharacter& l) {
      l.m_coreStances.m_fallingStance = RsRef<Stance>();
      l.m_legIKs.Add(leg);
      l.m_disableFootIK = false;
      l.m_lockPlantedFoot = lock;
    });
    BlendNode_FootIK* feet = hero->GetFootIKNode();
    ASSERT_NE(feet, nullptr);
    hero->SetMoveInput({0.f, 0.f, 1.f});
    Step(hero, {0.f, 0.f, 4.f}, 3);
    // Without the lock the node never hears of the walk.
    EXPECT_EQ(feet->IsLocomoting(), lock);
    hero->SetMoveInput({0.f, 0.f, 0.f});
    Step(hero, {0.f, 0.f, 0.f}, 3);
    EXPECT_FALSE(feet->IsLocomoting());
    hero->GetOwner()->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
}

}  // namespace
