// The combo action: the hit pause, root-motion shaping, the pursuit speed and
// the intercept, the overshoot stop, the record's blend times, parries, the
// breakout point, failure without an animation, and what it gives back at stop.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ComboWorld.h"
#include "anim/BlendNode_Control.h"
#include "combat/CoDamageable.h"
#include "player/combo/ComboAnimAction.h"
#include "world/Action.h"
#include "world/CoLocomotion.h"
#include "world/CoPhysicsCharacter.h"

namespace player_test {
namespace {

// Counts the blows its damageable hears, and their types.
class BlowCounter : public DamageableListener {
 public:
  // `last` is overwritten by each blow, so a test that sends several sees the type of the final
  // one only, while `blows` keeps adding up.
  void OnDamaged(const DamageResult* result, Entity*) override {
    ++blows;
    last = result->Info.Type;
  }
  int blows = 0;
  DamageTypes last = kDAMAGE_None;
};

// Moves at its throttle: speed 1 at full stick.
class ThrottleLocomotion : public CoLocomotion {
 public:
  ThrottleLocomotion() : CoLocomotion(360.f) {}
  float GetMaxSpeed(float factor) override { return factor; }
};

// Plays one combo action at a time on a fighter from the combo world. A record has to be installed
// under its name before Play asks for it, and `root` drives the action: nothing happens to it
// between calls to root.Update.
class ComboAnimActionTest : public ComboWorldTest {
 protected:
  // Runs the action under a root owned by the fighter's skeleton.
  ComboAnimAction* Start(Entity* fighter, ComboAnimAction* action) {
    // The skeleton becomes the root's owner before the action is added, so the action has it from
    // its first update. That update runs here, which is why tests may look at the node, the rate
    // and the root flags as soon as Start returns.
    root.SetOwner(static_cast<CoSkeleton*>(fighter->GetKnownComponent(kKC_Skeleton)));
    root.AddChild(action);
    root.Update(1.f / 30.f);
    return action;
  }
  ComboAnimAction* Play(Entity* fighter, const char* record, Entity* target = nullptr) {
    return Start(fighter, new (kMem_Entity) ComboAnimAction({0.f, 0.f, 1.f}, Ref<ComboAnim>(record),
                                                            target, true, false, false, false));
  }
  // The action has to stop before the base teardown, which takes away the weapon finder, flushes
  // deleted entities and deletes the installed records. `root` is a member and lives longer than
  // all of these. The update of zero length follows ClearChildren here as it does in the tests
  // that check the state after a stop.
  void TearDown() override {
    root.ClearChildren();
    root.Update(0.f);
    ComboWorldTest::TearDown();
  }
  Action root;
};

TEST_F(ComboAnimActionTest, AHitPausesTheMoveForItsTicksAndASecondHitRestartsThem) {
  InstallAnim("A1", "ComboAnim{Animation=@Clip1;PauseTicksOnHit=3;}");
  Entity* hero = Fighter("Hero", {0.f, 0.f, 0.f});
  ComboAnimAction* a = Play(hero, "A1");
  ASSERT_NE(a->GetNode(), nullptr);
  EXPECT_EQ(a->GetRate(), 1.f);
  // The pause begins inside the call, not at the next update, and a null hit is enough to start
  // it.
  a->OnMeleeHit(nullptr);
  EXPECT_EQ(a->GetRate(), 0.f);
  for (int tick = 0; tick < 3; ++tick) {
    root.Update(1.f / 30.f);
    EXPECT_EQ(a->GetRate(), 0.f) << tick;
    // With PauseTicksOnHit=3 the rate stays 0 for three updates after a hit and returns to 1 on
    // the fourth. This second hit comes after two of them. Without a restart the first update
    // below the loop would already bring the rate back to 1; with it, the loop's last pass is the
    // first of three new ticks.
    if (tick == 1) a->OnMeleeHit(nullptr);
  }
  root.Update(1.f / 30.f);  // the restarted count: two more at 0
  root.Update(1.f / 30.f);
  EXPECT_EQ(a->GetRate(), 0.f);
  root.Update(1.f / 30.f);
  EXPECT_EQ(a->GetRate(), 1.f);
  EXPECT_EQ(a->GetNode()->m_rate, 1.f);
}

TEST_F(ComboAnimActionTest, TheRecordsTravelScalesTheRootMotionForward) {
  // Set before Play, because the scale is worked out from the clip's own travel: 4 units asked for
  // over 2 units in the clip gives 2 on z. The clip does not move on x, so there is nothing to
  // divide by and that scale stays 1.
  clips[0]->m_rootVelocity = {0.f, 0.f, 2.f};  // 2 units in its 1 s
  InstallAnim("A1", "ComboAnim{Animation=@Clip1;Translation=<0,0,4>;}");
  InstallAnim("A2", "ComboAnim{Animation=@Clip1;Translation=<0,0,-4>;}");
  Entity* hero = Fighter("Hero", {0.f, 0.f, 0.f});
  ComboAnimAction* a = Play(hero, "A1");
  EXPECT_EQ(a->m_translationScale.z, 2.f);
  EXPECT_EQ(a->m_translationScale.x, 1.f);
  EXPECT_EQ(a->GetNode()->m_translationScale.z, 2.f);
  root.ClearChildren();
  root.Update(0.f);
  ComboAnimAction* b = Play(hero, "A2");
  // A travel of -4 against a clip that moves +2 does not become a scale of -2: travel that points
  // backward leaves the scale at 1.
  EXPECT_EQ(b->m_translationScale.z, 1.f);
}

TEST_F(ComboAnimActionTest, ThePursuitSpeedCoversTheTravelInThePlayingTime) {
  InstallAnim("A1",
              "ComboAnim{Animation=@Clip1;Translation=<0,0,3>;DeadReckon=true;"
              "PlaybackSpeeds=[<0.5,2>];}");
  InstallAnim("A2", "ComboAnim{Animation=@Clip1;Translation=<0,0,3>;DeadReckon=true;}");
  Entity* hero = Fighter("Hero", {0.f, 0.f, 0.f});
  // The clip lasts 1 s and one half of it plays at speed 2, so the playing time is 0.5 + 0.25 =
  // 0.75 s, and 3 units in 0.75 s make 4 units a second. The second record has no playback speeds
  // and covers the same 3 units in the full second.
  EXPECT_FLOAT_EQ(Play(hero, "A1")->GetPursuitSpeed(), 4.f);
  root.ClearChildren();
  root.Update(0.f);
  EXPECT_FLOAT_EQ(Play(hero, "A2")->GetPursuitSpeed(), 3.f);
}

TEST_F(ComboAnimActionTest, PastTheTargetByTheOvershootRootTranslationStops) {
  InstallAnim("A1", "ComboAnim{Animation=@Clip1;MaxOvershoot=0.5;StopOnContact=false;}");
  Entity* hero = Fighter("Hero", {0.f, 0.f, 0.f});
  // The move runs along +z, so a target at a negative z has already been passed. At 0.49 the hero
  // is still inside MaxOvershoot; at exactly 0.5 translation stops, so the limit itself counts as
  // past.
  Entity* dummy = Prop("Dummy", {0.f, 0.f, -0.49f}, kTEAM_Player1, true);
  ComboAnimAction* a = Play(hero, "A1", dummy);
  EXPECT_TRUE(a->m_rootFlags & 2u);
  dummy->GetComponent<CoTransform>()->SetWorldPosition({0.f, 0.f, -0.5f});
  root.Update(1.f / 30.f);
  EXPECT_FALSE(a->m_rootFlags & 2u);
  // The flag has to be cleared on the node as well as on the action.
  EXPECT_FALSE(a->GetNode()->m_rootFlags & 2u);
  dummy->GetComponent<CoTransform>()->SetWorldPosition({0.f, 0.f, -0.4f});
  root.Update(1.f / 30.f);
  // The stop is not final: the distance is compared again on each update, and at 0.4 the flag
  // comes back.
  EXPECT_TRUE(a->m_rootFlags & 2u);
}

TEST_F(ComboAnimActionTest, TheRecordsBlendTimesReplaceTheDefaults) {
  InstallAnim("A1", "ComboAnim{Animation=@Clip1;BlendInTime=0;}");
  InstallAnim("A2", "ComboAnim{Animation=@Clip1;}");
  // Neither action is ever updated, so the constructor alone must read the blend time. A written 0
  // is kept as a real value and is not mistaken for an unset one, which gives 0.1.
  const ComboAnimAction zero({0.f, 0.f, 1.f}, Ref<ComboAnim>("A1"), nullptr, true, false, false,
                             false);
  EXPECT_EQ(zero.m_blendIn, 0.f);
  const ComboAnimAction plain({0.f, 0.f, 1.f}, Ref<ComboAnim>("A2"), nullptr, true, false, false,
                              false);
  EXPECT_EQ(plain.m_blendIn, 0.1f);
}

TEST_F(ComboAnimActionTest, ParriesTakeOnlyHostileNormalToMassiveBlowsInTheWindow) {
  // The parry window spans the whole clip, so in the rows below only the attacker's team and the
  // damage type decide.
  InstallAnim("A1", "ComboAnim{Animation=@Clip1;HotWeapons=[HotWeapon{ParryWindow=<0,1>;}];}");
  Entity* hero = Fighter("Hero", {0.f, 0.f, 0.f});
  RecordingWeapon* axe = weapon;
  Entity* enemy = Prop("Enemy", {0.f, 0.f, 2.f}, kTEAM_Player1, true);
  Entity* neutral = Prop("Neutral", {0.f, 0.f, 2.f}, kTEAM_Neutral, true);
  BlowCounter enemyBlows, neutralBlows;
  enemy->GetComponent<CoDamageable>()->AddListener(&enemyBlows);
  neutral->GetComponent<CoDamageable>()->AddListener(&neutralBlows);
  ComboAnimAction* a = Play(hero, "A1");
  ASSERT_EQ(a->GetHotWeapons().Count(), 1u);
  (void)axe;
  // The expected counts are running totals, because the listeners stay attached through all rows.
  // The Armageddon row therefore expects 2 again, meaning that no further blow was sent back.
  struct Row {
    Entity* from;
    DamageTypes type;
    int enemyBlows, neutralBlows;
  } rows[] = {
      {enemy, kDAMAGE_Weak, 0, 0},       {neutral, kDAMAGE_Normal, 0, 0},
      {enemy, kDAMAGE_Normal, 1, 0},     {enemy, kDAMAGE_Massive, 2, 0},
      {enemy, kDAMAGE_Armageddon, 2, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.type));
    DamageResult blow;
    blow.Info.Attacker = EntityRef(row.from);
    blow.Info.Type = row.type;
    a->OnDamaged(&blow, hero);
    EXPECT_EQ(enemyBlows.blows, row.enemyBlows);
    EXPECT_EQ(neutralBlows.blows, row.neutralBlows);
  }
  // A parry reaches the attacker as a blow of its own type, heard by the attacker's damageable.
  EXPECT_EQ(enemyBlows.last, kDAMAGE_Parry);
  // The listeners live on this function's stack, while the entities last until the teardown, so
  // they must be detached before the test returns.
  enemy->GetComponent<CoDamageable>()->RemoveListener(&enemyBlows);
  neutral->GetComponent<CoDamageable>()->RemoveListener(&neutralBlows);
}

TEST_F(ComboAnimActionTest, WithoutAnAnimationTheMoveFailsAndStopGivesEverythingBack) {
  InstallAnim("A1", "ComboAnim{}");
  InstallAnim("A2",
              "ComboAnim{Animation=@Clip1;BreakoutPoint=0.1;NoInterruptWindow=<0,1>;"
              "HotWeapons=[HotWeapon{DamageWindow=<0,0.5>;}];}");
  Entity* hero = Fighter("Hero", {0.f, 0.f, 0.f});
  {
    // A root of its own lets the failed status be read straight from Update and keeps the failed
    // action away from `root`, where the next one plays.
    Action other;
    other.SetOwner(static_cast<CoSkeleton*>(hero->GetKnownComponent(kKC_Skeleton)));
    other.AddChild(new (kMem_Entity) ComboAnimAction({0.f, 0.f, 1.f}, Ref<ComboAnim>("A1"), nullptr,
                                                     true, false, false, false));
    EXPECT_EQ(other.Update(1.f / 30.f), ActionStatus::Failed);
  }
  ComboAnimAction* a = Play(hero, "A2");
  CoDamageable* health = hero->GetComponent<CoDamageable>();
  // Both windows start at 0, so the first update, made by Play, already opens the weapon and sets
  // the no-interrupt flag.
  EXPECT_TRUE(weapon->active);
  EXPECT_TRUE(health->m_noInterrupt);
  EXPECT_FALSE(a->IsPastBreakout());
  for (int i = 0; i < 4; ++i) root.Update(1.f / 30.f);
  World()->Step();
  root.Update(1.f / 30.f);
  // Stopped in mid-window: six updates of a 30th of a second make 0.2 s, short of the damage
  // window's end at 0.5 and the no-interrupt window's end at 1. What is released below is released
  // by the stop, not by a window running out.
  root.ClearChildren();
  root.Update(0.f);
  EXPECT_FALSE(weapon->active);
  EXPECT_FALSE(health->m_noInterrupt);
  EXPECT_TRUE(weapon->listeners.empty());
}

TEST_F(ComboAnimActionTest, ADeadReckonedMoveLeadsAMovingTargetOrFacesIt) {
  InstallAnim("A1", "ComboAnim{Animation=@Clip1;Translation=<0,0,4>;DeadReckon=true;}");
  Entity* hero = Fighter("Hero", {0.f, 0.f, 0.f});
  hero->AddComponent(new (kMem_Entity) ThrottleLocomotion());
  Entity* target = Entity::Create(Name("Runner"), World());
  Domain::GetKnown(kKD_Debug)->AddEntity(target);
  auto* body = new (kMem_Entity) CoPhysicsCharacter();
  target->AddComponent(body);
  body->SetWorldPosition({0.f, 0.f, 10.f});
  auto* legs = new (kMem_Entity) ThrottleLocomotion();
  target->AddComponent(legs);
  legs->SetMoveInput({1.f, 0.f, 0.f});
  ComboAnimAction* a = Play(hero, "A1", target);
  ASSERT_FLOAT_EQ(a->GetPursuitSpeed(), 4.f);
  vec3 point;
  ASSERT_TRUE(a->PredictIntercept(&point));
  // The target runs sideways at 1 from 10 units away and the pursuit makes 4, so they meet when t²
  // + 100 = 16t². That gives t = √(100/15) = 2.582 s, in which the target has moved 2.582 along x.
  EXPECT_NEAR(point.x, 2.582f, 0.001f);
  EXPECT_NEAR(point.z, 10.f, 0.0001f);
  // As fast as the pursuit (a = 0) or faster (no meeting): no point, no NaN.
  legs->SetMoveInput({0.f, 0.f, 0.f});
  target->GetComponent<CoPhysicsCharacter>()->SetWorldPosition({0.f, 0.f, -10.f});
  EXPECT_TRUE(a->PredictIntercept(&point));
  for (float speed : {4.f, 5.f}) {
    class Fast : public ThrottleLocomotion {
     public:
      explicit Fast(float s) : speed(s) {}
      float GetMaxSpeed(float factor) override { return factor * speed; }
      float speed;
    };
    SCOPED_TRACE(speed);
    Entity* fast = Entity::Create(Name("Fast"), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(fast);
    auto* b = new (kMem_Entity) CoPhysicsCharacter();
    fast->AddComponent(b);
    b->SetWorldPosition({0.f, 0.f, 10.f});
    auto* l = new (kMem_Entity) Fast(speed);
    fast->AddComponent(l);
    l->SetMoveInput({0.f, 0.f, 1.f});  // running away
    // The running action keeps its pursuit speed of 4 and only the target changes. At speed 4 the
    // squared term vanishes and the remaining equation, 80t + 100 = 0, has a negative time; at 5
    // both roots are negative. Neither case may yield a point.
    a->Retarget(fast);
    EXPECT_FALSE(a->PredictIntercept(&point));
  }
}

TEST_F(ComboAnimActionTest, AWeaponChangedMidMoveIsFoundAgain) {
  InstallAnim("A1", "ComboAnim{Animation=@Clip1;HotWeapons=[HotWeapon{DamageWindow=<0.3,0.5>;}];}");
  Entity* hero = Fighter("Hero", {0.f, 0.f, 0.f});
  ComboAnimAction* a = Play(hero, "A1");
  ASSERT_NE(a->GetNode(), nullptr);
  auto at = [&](float fraction) {
    // Clip1 lasts 1 s, so a fraction and a time in seconds are the same number here. The update
    // after it lets the action react to the new time.
    a->GetNode()->SetTime(fraction);
    root.Update(1.f / 30.f);
  };
  at(0.1f);
  // The axe's weapon component is replaced (the old one deleted) before the window.
  Entity* axe = weapon->GetOwner();
  RecordingWeapon* old = weapon;
  axe->DestroyComponent(old);
  // The flush completes the removal while the action is still playing. From here on the test uses
  // `fresh`, since the fixture's `weapon` still holds the old pointer.
  SimulationManager::Instance().FlushDeletedEntities();
  auto* fresh = new (kMem_Entity) RecordingWeapon();
  axe->AddComponent(fresh);
  at(0.35f);
  EXPECT_TRUE(fresh->active) << "the new weapon opens";
  ASSERT_FALSE(fresh->calls.empty());
  EXPECT_EQ(fresh->calls[0], "open");
  // Another finder installed mid-move: the weapon is asked through it.
  SetMeleeWeaponFinder(nullptr);
  // 0.6 is past the window's end at 0.5, yet the weapon stays open because the action cannot look
  // it up. Once the finder is back, the next update closes it, even though the end was passed
  // earlier.
  at(0.6f);
  EXPECT_TRUE(fresh->active) << "no finder: nothing is touched";
  SetMeleeWeaponFinder(&FindRecording);
  at(0.7f);
  EXPECT_FALSE(fresh->active);
}

}  // namespace
}  // namespace player_test
