// The stance-driven locomotion: the nodes a stance puts on the blend stack, the
// override protocol, idles and blinks drawn from the world generator, the
// listeners, the geometry helpers and "SetOverrideStance".
#include "player/CoLocomotionAnimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <lua.hpp>

#include "LocomotionWorld.h"
#include "anim/BlendNode_LookAt.h"
#include "core/math/Box3.h"
#include "core/math/Random.h"
#include "script/ScriptCatalogue.h"

namespace {

// The smallest concrete kind: no movement of its own.
class StillLocomotion : public CoLocomotionAnimation {
 public:
  StillLocomotion() : CoLocomotionAnimation(180.f) {}
  // The maximum is 0 for any argument, so the tests supply movement themselves through
  // SetMoveInput.
  float GetMaxSpeed(float) override { return 0.f; }
};

class LocomotionAnimationTest : public locomotion_test::LocomotionWorldTest {
 protected:
  // Returns the fixture's single stance, so a second call gives the same object, with whatever
  // fields the test has set on it since.
  Stance* Breathing() {
    stance.m_breatheAnim = Anim("Breathe");
    return &stance;
  }
  // The head joint is named before the component goes onto its entity. Passing false builds the
  // hero without a skeleton, for the case where nothing can be played.
  StillLocomotion* Hero(bool skeleton = true) {
    auto* l = new (kMem_Entity) StillLocomotion;
    l->m_headJoint = Name("J3");
    return Make("Hero", l, skeleton);
  }
  // Steps until the world's time reaches `seconds`.
  void RunUntil(float seconds) {
    while (float(World()->GetSimulationTime()) < seconds) World()->Step();
  }
  // The next draw of the world generator as a value in [0, 1).
  float NextDraw() { return float(World()->GetRandom().PeekUInt32()) * kRandomScale; }

  Stance stance;
};

TEST_F(LocomotionAnimationTest, AStancePutsBreathingOverlayAndHeadTrackingOnTheStack) {
  StillLocomotion* hero = Hero();
  Stance* s = Breathing();
  s->m_overlayAnim = Anim("Over");
  s->m_overlayJoint = Name("J2");
  s->m_breatheScale = 0.15f;
  hero->SetStance(s, 0.2f);
  ASSERT_EQ(hero->GetCurrentStance(), s);
  ASSERT_NE(hero->GetBreatheNode(), nullptr);
  ASSERT_NE(hero->GetOverlayNode(), nullptr);
  EXPECT_EQ(LayerNodes(hero, kAP_Breathe), 1u);
  EXPECT_EQ(LayerNodes(hero, kAP_Overlay), 1u);
  // A breathe scale of 0.15 lets the rate vary by that much around 1, from 0.85 up to but not
  // including 1.15.
  const float rate = hero->GetBreatheNode()->m_rate;
  EXPECT_GE(rate, 0.85f);
  EXPECT_LT(rate, 1.15f);
  // One offset and one rate for both loops.
  EXPECT_EQ(hero->GetOverlayNode()->m_rate, rate);
  EXPECT_EQ(hero->GetOverlayNode()->GetTime(), hero->GetBreatheNode()->GetTime());

  BlendNode_LookAt* look = hero->GetLookAtNode();
  ASSERT_NE(look, nullptr);
  EXPECT_NEAR(look->m_blendStep, 0.11111f, 1e-5f);
  EXPECT_FLOAT_EQ(look->m_maxTurn, 0.07853982f);
  EXPECT_FLOAT_EQ(look->m_maxYaw, 65.f);
  EXPECT_FLOAT_EQ(look->m_maxPitch, 65.f);

  // The same stance again changes nothing, whatever the blend time.
  BlendNode_Control* breathe = hero->GetBreatheNode();
  // The node pointer must be the very same one afterwards: a restart would give a new node and
  // make the breathing jump.
  hero->SetStance(s, 0.5f);
  EXPECT_EQ(hero->GetBreatheNode(), breathe);
  // Cleared, the stance stays current: setting it again brings nothing back.
  hero->ClearStance();
  EXPECT_EQ(hero->GetCurrentStance(), s);
  EXPECT_EQ(hero->GetBreatheNode(), nullptr);
  EXPECT_EQ(LayerNodes(hero, kAP_Breathe), 0u);
  hero->SetStance(s, 0.f);
  EXPECT_EQ(hero->GetBreatheNode(), nullptr);
}

TEST_F(LocomotionAnimationTest, HeadTrackingNeedsAHeadJointAndAStanceThatAllowsIt) {
  struct Row {
    const char* joint;
    bool stanceAllows;
    bool yawOnly;
    bool tracks;
  };
  const Row rows[] = {{"J3", true, false, true},
                      {"", true, false, false},
                      {"J3", false, false, false},
                      {"J3", true, true, true}};
  for (const Row& row : rows) {
    auto* hero = new (kMem_Entity) StillLocomotion;
    hero->m_headJoint = Name(row.joint);
    hero->m_headYawOnly = row.yawOnly;
    Make("Looker", hero);
    Stance s;
    s.m_enableHeadTracking = row.stanceAllows;
    hero->SetStance(&s, 0.f);
    ASSERT_EQ(hero->GetLookAtNode() != nullptr, row.tracks) << row.joint << row.stanceAllows;
    // Yaw-only tracking still creates the node but allows it no pitch.
    if (row.yawOnly) {
      EXPECT_EQ(hero->GetLookAtNode()->m_maxPitch, 0.f);
    }
    hero->ClearStance();
  }
}

TEST_F(LocomotionAnimationTest, WithoutASkeletonNothingIsPlayedAndTheOverrideWaits) {
  StillLocomotion* hero = Hero(false);
  // A plain stance set without a skeleton is dropped and does not become current, whereas the
  // override below is remembered although it cannot be applied yet.
  hero->SetStance(Breathing(), 0.f);
  EXPECT_EQ(hero->GetCurrentStance(), nullptr);
  // Suspended until components are ready with a skeleton: the override is stored.
  Stance other;
  hero->SetOverrideStance(&other);
  EXPECT_EQ(hero->GetOverrideStance(), &other);
  EXPECT_EQ(hero->GetCurrentStance(), nullptr);
  EXPECT_TRUE(hero->IsStanceSuspended());
}

TEST_F(LocomotionAnimationTest, ComponentsReadyAppliesTheOverrideOrTheBaseStance) {
  Stance* base = InstallStance("Base");
  base->m_breatheAnim = Anim("Breathe");
  auto* hero = new (kMem_Entity) StillLocomotion;
  hero->m_baseStance.SetName("Base");
  Make("Hero", hero);
  // This call ends the suspension and, with no override stored, applies the stance named as the
  // base.
  hero->OnComponentsReady();
  EXPECT_FALSE(hero->IsStanceSuspended());
  EXPECT_EQ(hero->GetCurrentStance(), base);
  Stance* other = InstallStance("Other");
  hero->SetOverrideStance(other);
  EXPECT_EQ(hero->GetCurrentStance(), other);
  // A null override removes the current one, and the base stance takes over again.
  hero->SetOverrideStance(nullptr);
  EXPECT_EQ(hero->GetCurrentStance(), base);
}

TEST_F(LocomotionAnimationTest, IdlesAreDrawnByWeightAndADrawPastTheSumWaits) {
  StillLocomotion* hero = Hero();
  Stance* s = Breathing();
  // The weights add up to 0.6. A draw below 0.3 picks Idle1, one from 0.3 up to 0.6 picks Idle2,
  // and anything higher starts nothing and waits. Only Idle1 keeps head tracking on, which is how
  // the test tells the two apart.
  s->m_idleAnims.Add(StanceIdleAnim{0.3f, Anim("Idle1"), true});
  s->m_idleAnims.Add(StanceIdleAnim{0.3f, Anim("Idle2"), false});
  World()->GetRandom().Seed(11);
  hero->SetStance(s, 0.f);
  const float first = hero->GetNextIdleTime();
  EXPECT_GE(first, 5.f);
  EXPECT_LT(first, 9.f + 1e-3f);
  // The first check after a stance only waits "MinInitialIdleTime".
  RunUntil(first + 0.05f);
  EXPECT_EQ(hero->GetIdleNode(), nullptr);
  // The check that fell due started no idle and only moved the next one about 5 seconds on.
  EXPECT_NEAR(hero->GetNextIdleTime() - first, 5.f, 0.05f);
  int started = 0, waited = 0;
  // Runs until three starts and three waits have been seen, with 40 checks as the limit so that an
  // unlucky sequence fails and does not hang.
  for (int check = 0; check < 40 && (started < 3 || waited < 3); ++check) {
    float draw = 0.f, before = 0.f;
    do {
      // The draw is peeked, not taken, before each step. When the loop ends, it therefore holds
      // the value that the check in the last step used.
      draw = NextDraw();
      before = hero->GetNextIdleTime();
      World()->Step();
    } while (hero->GetNextIdleTime() == before && !hero->GetIdleNode());
    const float now = float(World()->GetSimulationTime());
    if (hero->GetIdleNode()) {
      EXPECT_LT(draw, 0.6f);
      EXPECT_EQ(hero->IsIdleHeadTracking(), draw < 0.3f) << draw;
      ++started;
      // A playing idle would hold up the next check, so it is stopped by hand.
      hero->StopIdle();
    } else {
      EXPECT_GE(draw, 0.6f);
      EXPECT_NEAR(hero->GetNextIdleTime() - now, 4.f, 0.05f);
      ++waited;
    }
  }
  EXPECT_GE(started, 3);
  EXPECT_GE(waited, 3);
}

TEST_F(LocomotionAnimationTest, AnIdleWithoutALoopWindowPlaysOnceAndMovementFadesItOut) {
  StillLocomotion* hero = Hero();
  hero->SetStance(Breathing(), 0.f);
  hero->PlayIdleAnim(Anim("Idle1"), 3, hero->GetOwner(), 1.f, 0.f, 0.1f, false);
  ASSERT_NE(hero->GetIdleNode(), nullptr);
  // Three loops were asked for, but Idle1 has no loop window, so none are left to play. Idle2
  // below, started with the same arguments, keeps all three.
  EXPECT_EQ(hero->GetIdleLoopsLeft(), 0);
  EXPECT_FALSE(hero->GetIdleNode()->m_loopWindowActive);
  // A second idle is refused while one plays.
  BlendNode_Control* first = hero->GetIdleNode();
  hero->PlayIdleAnim(Anim("Idle2"), 3, hero->GetOwner(), 1.f, 0.f, 0.1f, false);
  EXPECT_EQ(hero->GetIdleNode(), first);
  hero->StopIdle();
  World()->Step();

  hero->PlayIdleAnim(Anim("Idle2"), 3, hero->GetOwner(), 1.f, 0.f, 0.1f, false);
  ASSERT_NE(hero->GetIdleNode(), nullptr);
  EXPECT_EQ(hero->GetIdleLoopsLeft(), 3);
  EXPECT_TRUE(hero->GetIdleNode()->m_loopWindowActive);
  // The callback is called directly here: it returns true to go on looping and takes one from the
  // count, 3 to 2.
  EXPECT_TRUE(hero->OnLoop(hero->GetIdleNode(), 0.f, true));
  EXPECT_EQ(hero->GetIdleLoopsLeft(), 2);

  // Movement just below the threshold leaves the idle alone; at it, it fades.
  hero->SetMoveInput({0.f, 0.f, 0.0044f});
  World()->Step();
  EXPECT_EQ(LayerNodes(hero, kAP_Idle), 1u);
  hero->SetMoveInput({0.f, 0.f, 0.00448f});
  World()->Step();
  EXPECT_EQ(LayerNodes(hero, kAP_Idle), 0u);
}

TEST_F(LocomotionAnimationTest, BlinksComeEveryHalfToFiveSecondsAndNeverDuringAnIdle) {
  StillLocomotion* hero = Hero();
  hero->m_eyeBlinkJoints.Add(Name("J2"));
  hero->m_eyeBlinkJoints.Add(Name("J3"));
  hero->m_eyeBlinkAnim = Anim("Blink");
  hero->SetStance(Breathing(), 0.f);
  hero->m_minInitialIdleTime = 1e6f;  // no idle unless asked
  World()->GetRandom().Seed(7);
  // A changed next-blink time is the sign that a blink has just happened, so the interval is
  // measured from that step. Forty of them give the random range a fair sample.
  for (int blink = 0; blink < 40; ++blink) {
    const float before = hero->GetNextBlinkTime();
    while (hero->GetNextBlinkTime() == before) World()->Step();
    const float interval = hero->GetNextBlinkTime() - float(World()->GetSimulationTime());
    EXPECT_GE(interval, 0.5f - 1e-4f);
    EXPECT_LT(interval, 5.0f);
  }
  EXPECT_GE(LayerNodes(hero, kAP_EyeBlink), 1u);
  hero->PlayIdleAnim(Anim("Idle2"), 4, hero->GetOwner(), 1.f, 0.f, 0.1f, false);
  ASSERT_NE(hero->GetIdleNode(), nullptr);
  const float next = hero->GetNextBlinkTime();
  int steps = 0;
  // The step limit keeps the test from hanging if the idle never ends; the check after the loop
  // then fails.
  while (hero->GetIdleNode() && steps < 600) {
    World()->Step();
    ++steps;
    // The scheduled time must stand still for the whole idle, not merely lack a visible blink.
    ASSERT_EQ(hero->GetNextBlinkTime(), next) << "a blink during the idle";
  }
  // The idle ends (its node deleted in the step it retires) and blinks resume.
  ASSERT_EQ(hero->GetIdleNode(), nullptr);
  // 5.1 seconds is more than the longest interval of 5, so at least one blink must have come by
  // then.
  RunUntil(float(World()->GetSimulationTime()) + 5.1f);
  EXPECT_NE(hero->GetNextBlinkTime(), next);
}

TEST_F(LocomotionAnimationTest, ANodeRemovedByAnotherPartyMakesTheComponentLeave) {
  StillLocomotion* hero = Hero();
  hero->SetStance(Breathing(), 0.f);
  // The entity is fetched first because the component is about to leave it, and the last check
  // goes through the entity alone.
  Entity* owner = hero->GetOwner();
  BlendStack* stack = StackOf(hero);
  // The idle's removal by another party only ends the idle.
  hero->PlayIdleAnim(Anim("Idle1"), 0, owner, 1.f, 0.f, 0.f, false);
  // The node is taken from the stack behind the component's back, not through StopIdle, so the
  // component has to notice the loss itself. The steps that follow give it time to do so.
  stack->RemoveNode(hero->GetIdleNode(), 0.f);
  for (int i = 0; i < 3; ++i) World()->Step();
  EXPECT_EQ(hero->GetIdleNode(), nullptr);
  EXPECT_EQ(owner->GetComponent<CoLocomotionAnimation>(), hero);
  // The breathing loop's removal: the component leaves its entity.
  stack->RemoveNode(hero->GetBreatheNode(), 0.f);
  for (int i = 0; i < 3; ++i) World()->Step();
  EXPECT_EQ(owner->GetComponent<CoLocomotionAnimation>(), nullptr);
}

TEST(LocomotionGeometryTest, SphericalDegreesDistancesAndCornerBoxes) {
  struct Row {
    vec3 v;
    float length, yaw, pitch;
  };
  // Pitch is -90 straight up and 90 straight down, and yaw is 90 along +x. The zero vector has no
  // direction and is given the pitch of straight up, while a vector as short as 1e-9 must still
  // keep its own direction.
  const Row rows[] = {{{0, 1, 0}, 1.f, 0.f, -90.f},
                      {{1, 0, 0}, 1.f, 90.f, 0.f},
                      {{0, -2, 0}, 2.f, 0.f, 90.f},
                      {{0, 0, 0}, 0.f, 0.f, -90.f},
                      {{0, -1e-9f, 0}, 1e-9f, 0.f, 90.f}};
  for (const Row& r : rows) {
    const vec3 s = ToSphericalDegrees(r.v);
    EXPECT_NEAR(s.x, r.length, 1e-6f);
    EXPECT_NEAR(s.y, r.yaw, 1e-4f);
    EXPECT_NEAR(s.z, r.pitch, 1e-4f) << r.v.x << " " << r.v.y << " " << r.v.z;
  }
  Box3 box;
  // The corner becomes the minimum and the edge length is added on each axis, so {1, 2, 3} with 2
  // reaches {3, 4, 5}.
  Box3::FromCorner(box, {1, 2, 3}, 2.f);
  EXPECT_EQ(box.max, (vec3{3, 4, 5}));
  EXPECT_EQ(box.min, (vec3{1, 2, 3}));
  // Missing entities give a distance of 0 and no crash.
  EXPECT_EQ(EntityDistanceSq(nullptr, nullptr), 0.f);
}

TEST_F(LocomotionAnimationTest, SetOverrideStanceActsOnlyWithTwoOrThreeArguments) {
  Stance* other = InstallStance("Other");
  StillLocomotion* hero = Hero();
  // Readiness ends the suspension, so an override set by the script further down also becomes the
  // current stance at once.
  hero->OnComponentsReady();
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  ASSERT_TRUE(OpenScriptLibrary(L, "game"));
  // Scripts refer to an entity by its name, so the global holds the hero's name as a string.
  lua_pushstring(L, hero->GetOwner()->GetName().CStr());
  lua_setglobal(L, "Hero");
  // One argument, four arguments and an unknown entity: each chunk must run without a Lua error
  // and still leave the override unset.
  for (const char* chunk :
       {"game.SetOverrideStance(Hero)", "game.SetOverrideStance(Hero, 'Other', 0.1, 1)",
        "game.SetOverrideStance('Nobody', 'Other')"}) {
    ASSERT_EQ(luaL_dostring(L, chunk), 0) << chunk;
    EXPECT_EQ(hero->GetOverrideStance(), nullptr) << chunk;
  }
  ASSERT_EQ(luaL_dostring(L, "game.SetOverrideStance(Hero, 'Other')"), 0);
  EXPECT_EQ(hero->GetOverrideStance(), other);
  EXPECT_EQ(hero->GetCurrentStance(), other);
  // The third argument counts even when it is nil, so this call is accepted as one with three.
  ASSERT_EQ(luaL_dostring(L, "game.SetOverrideStance(Hero, '', nil)"), 0);
  EXPECT_EQ(hero->GetOverrideStance(), nullptr);
  lua_close(L);
}

}  // namespace
