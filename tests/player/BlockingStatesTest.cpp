// The block, the mega block and the evade: the block is raised while its
// button is held and pushes the block camera; a hostile blow soon after raising
// it is parried (strictly younger than MaxParryTime, once per raise, hostile
// attackers and the four melee types only); a block held into an empty stamina
// breaks; the mega block costs its entry, recovers twice as fast, keeps its
// entry clip and answers an Armageddon blow that dealt nothing with a blast.
#include <gtest/gtest.h>

#include <vector>

#include "DefenceWorld.h"
#include "anim/PlayAnimAction.h"
#include "combat/CoDamageable.h"

namespace player_test {
namespace {

// Writes down the damage types its damageable takes.
class DamageTypesHeard : public DamageableListener {
 public:
  // Records what a damage result carries, not what it does to health: the type, and the response
  // distance that a parry fills with the weapon's flinch value.
  void OnDamaged(const DamageResult* result, Entity*) override {
    types.push_back(result->Info.Type);
    flinch.push_back(result->Info.ResponseDistance);
  }
  std::vector<DamageTypes> types;
  std::vector<float> flinch;
};

class BlockingStatesTest : public DefenceWorldTest {
 protected:
  // The listener sits on the attacker's damageable, so heard collects what the hero sends back and
  // never the blows the hero takes. The attacker starts on kTEAM_Player1, which the parry rows
  // treat as hostile.
  void SetUp() override {
    DefenceWorldTest::SetUp();
    attacker = Prop("Dummy1", {0.f, 0.f, 1.5f}, kTEAM_Player1, true);
    attacker->GetComponent<CoDamageable>()->AddListener(&heard);
    weapon->parryFlinch = 2.5f;
  }
  void TearDown() override {
    // The damageable holds a pointer to a member of this fixture, so it is unhooked while the
    // attacker is still there, before the base class tears its world down.
    attacker->GetComponent<CoDamageable>()->RemoveListener(&heard);
    DefenceWorldTest::TearDown();
  }
  // Raised for `ticks` ticks from the ground.
  P::PlayerBlocking* Raise(int ticks) {
    // Waits up to three ticks with no button for the ground state, then holds the button. The
    // result is the state after the last held tick, and null if that is not a block, so callers
    // that use it must check.
    for (int i = 0; i < 3 && !p->IsInState(kGround); ++i) Tick();
    for (int i = 0; i < ticks; ++i) Tick({BUTTON_ShoulderLeft});
    return dynamic_cast<P::PlayerBlocking*>(p->CurrentState());
  }
  static constexpr const char* kGround = "CoControllerTrelPlayer::PlayerOnGround";
  static constexpr const char* kBlocking = "CoControllerTrelPlayer::PlayerBlocking";
  static constexpr const char* kMega = "CoControllerTrelPlayer::PlayerMegaBlocking";
  Entity* attacker = nullptr;
  DamageTypesHeard heard;
};

TEST_F(BlockingStatesTest, TheHeldButtonBlocksBehindTheBlockCamera) {
  ASSERT_NE(Raise(1), nullptr);
  EXPECT_TRUE(p->m_blocking);
  EXPECT_TRUE(p->GetDamageable()->m_blockFlag);
  EXPECT_EQ(gameCamera->GetProfile(), 6);
  EXPECT_EQ(locomotion->GetCurrentStance(), blockStance);
  EXPECT_TRUE(locomotion->m_turningDisabled);
  // One tick without the button is enough to leave the block and undo the flags, the camera slot
  // and the turning lock together.
  Tick();
  EXPECT_STREQ(State(), kGround);
  EXPECT_FALSE(p->m_blocking);
  EXPECT_FALSE(p->GetDamageable()->m_blockFlag);
  EXPECT_FALSE(SlotActive(6));
  EXPECT_FALSE(locomotion->m_turningDisabled);
}

TEST_F(BlockingStatesTest, AStartClipLeadsIntoTheBlockStance) {
  blockStance->m_startAnim = Ref<AnimResource>("MegaEnter");
  // After nine ticks, 0.3 s at 30 ticks a second, the start clip is still running; the stance
  // changes only within the next thirty.
  Raise(9);
  EXPECT_NE(locomotion->GetCurrentStance(), blockStance) << "the start clip plays first";
  for (int i = 0; i < 30; ++i) Tick({BUTTON_ShoulderLeft});
  EXPECT_STREQ(State(), kBlocking);
  EXPECT_EQ(locomotion->GetCurrentStance(), blockStance);
}

TEST_F(BlockingStatesTest, OnlyAYoungBlockAgainstAHostileMeleeBlowParries) {
  struct Case {
    const char* what;
    TeamType team;
    DamageTypes type;
    bool exactlyMaxParryTime;
    bool parried;
  };
  const Case cases[] = {
      {"hostile normal blow 0.3 s after raising", kTEAM_Player1, kDAMAGE_Normal, false, true},
      {"heavy", kTEAM_Player1, kDAMAGE_Heavy, false, true},
      {"weak", kTEAM_Player1, kDAMAGE_Weak, false, false},
      {"ranged", kTEAM_Player1, kDAMAGE_Ranged, false, false},
      {"allied attacker", kTEAM_Player0, kDAMAGE_Normal, false, false},
      {"neutral attacker", kTEAM_Neutral, kDAMAGE_Normal, false, false},
      {"raised exactly MaxParryTime before", kTEAM_Player1, kDAMAGE_Normal, true, false},
  };
  // The log counts over the whole test, so each row compares against the count taken before its
  // own blow.
  for (const Case& c : cases) {
    attacker->GetComponent<CoTeam>()->SetTeam(c.team, false);
    heard.types.clear();
    p->m_maxParryTime = 0.5f;
    const uint32_t parries = p->m_defenceLog.parries;
    P::PlayerBlocking* block = Raise(9);
    ASSERT_NE(block, nullptr) << c.what;
    // Sets the limit to the block's exact age at this moment. Since the age must be strictly less
    // than the limit, equality has to fail.
    if (c.exactlyMaxParryTime) p->m_maxParryTime = p->Now() - block->m_blockStartTime;
    Blow(attacker, c.type);
    EXPECT_EQ(p->m_defenceLog.parries - parries, c.parried ? 1u : 0u) << c.what;
    EXPECT_EQ(block->m_parried, c.parried) << c.what;
    if (c.parried) {
      ASSERT_EQ(heard.types.size(), 1u) << c.what;
      EXPECT_EQ(heard.types[0], kDAMAGE_Parry);
      EXPECT_FLOAT_EQ(heard.flinch[0], 2.5f) << "the weapon's parry flinch distance";
      // A parry zeroes the start time, which makes the block look as old as the clock and so uses
      // up this raise's parry.
      EXPECT_EQ(block->m_blockStartTime, 0.f);
    } else {
      EXPECT_TRUE(heard.types.empty()) << c.what;
    }
    // Raise waits only three ticks for the ground, so the parry clip has to finish here before the
    // next row.
    for (int i = 0; i < 40; ++i) Tick();  // parry clip over, button up
  }
}

TEST_F(BlockingStatesTest, ASecondHitDuringTheParryIsNotParried) {
  // With the start time zeroed by the first parry, the block's age equals the clock. If the clock
  // were still below the parry limit, the second blow would count as young too.
  for (int i = 0; i < 20; ++i) Tick();  // the clock past MaxParryTime
  Raise(9);
  Blow(attacker, kDAMAGE_Normal);
  Blow(attacker, kDAMAGE_Normal);
  EXPECT_EQ(p->m_defenceLog.parries, 1u);
  Tick();
  EXPECT_STREQ(State(), kBlocking) << "the parry keeps the block up with the button released";
}

TEST_F(BlockingStatesTest, AHeldBlockThatEmptiesTheStaminaBreaks) {
  p->m_stamina = 10.f;
  Raise(20);  // past the parry time
  // Stamina recovers during the twenty held ticks, so it is put back to 10 just before the blow.
  // The blow deals 0 damage and still empties it.
  p->m_stamina = 10.f;
  Blow(attacker, kDAMAGE_Normal, 0.f);
  EXPECT_EQ(p->m_defenceLog.parries, 0u);
  EXPECT_EQ(p->m_defenceLog.guardBreaks, 1u);
  EXPECT_TRUE(p->m_blockLatch);
  PlayAnimAction* stagger = dynamic_cast<P::BaseState*>(p->CurrentState())->RunningAnim();
  ASSERT_NE(stagger, nullptr);
  EXPECT_EQ(stagger->GetAnim(), Ref<AnimResource>("Stagger"));
  Tick();  // the button released: ignored while broken
  EXPECT_STREQ(State(), kBlocking);
  // The bound makes a block that never ends fail the check below instead of looping forever.
  for (int i = 0; i < 40 && p->IsInState(kBlocking); ++i) Tick();
  EXPECT_STREQ(State(), kGround) << "idle with the block broken";
  // The button was up all through the stagger, yet the latch still holds: releases while broken do
  // not clear it. The released tick on the ground that follows does, and the next press blocks
  // again.
  Tick({BUTTON_ShoulderLeft});
  EXPECT_STREQ(State(), kGround) << "latched until the button is let go";
  Tick();
  Tick({BUTTON_ShoulderLeft});
  EXPECT_STREQ(State(), kBlocking);
}

TEST_F(BlockingStatesTest, EvadeWhileBlockingMegaBlocksAndItsEntryClipHoldsIt) {
  p->m_megaBlockEnterAnim = Ref<AnimResource>("MegaEnter");
  p->m_megaBlockIdleAnim = Ref<AnimResource>("MegaIdle");
  Raise(2);
  const float before = p->m_stamina;
  Tick({BUTTON_ShoulderLeft, BUTTON_A});
  ASSERT_STREQ(State(), kMega);
  // The entry takes 10 and the same tick already recovers 2/30, so 100 would become about 90.07.
  EXPECT_NEAR(p->m_stamina, before - 10.f + 2.f / 30.f, 1e-3f) << "the entry's cost";
  EXPECT_TRUE(p->m_megaBlocking);
  // Both blocks use slot 6, so the field of view is what shows that the mega block's settings
  // replaced the plain block's 40.
  EXPECT_FLOAT_EQ(gameCamera->m_settings[6].m_fieldOfView, 45.f) << "Camera/MegaBlock";
  const float entered = p->m_stamina;
  for (int i = 0; i < 10; ++i) Tick();  // released during the entry clip
  EXPECT_STREQ(State(), kMega);
  EXPECT_NEAR(p->m_stamina, entered + 2.f * 10.f / 30.f, 1e-3f) << "twice the block's recovery";
  // Holds the button long enough for the entry clip to give way to the idle loop, where a release
  // is no longer ignored.
  for (int i = 0; i < 40 && p->IsInState(kMega); ++i) Tick({BUTTON_ShoulderLeft});
  EXPECT_STREQ(State(), kMega) << "the idle loop holds while the button is down";
  Tick();
  EXPECT_STREQ(State(), kGround) << "released in the idle loop: over at once";
  EXPECT_FALSE(p->m_megaBlocking);
  EXPECT_FALSE(SlotActive(6));
}

// Both rows end the mega block; only the blow that dealt 0 adds a blast, while the one that dealt
// 5 adds none.
TEST_F(BlockingStatesTest, AnArmageddonBlowThatDealtNothingIsAnsweredWithABlast) {
  const struct {
    float dealt;
    uint32_t blasts;
  } cases[] = {{0.f, 1u}, {5.f, 0u}};
  for (const auto& c : cases) {
    Raise(2);
    Tick({BUTTON_ShoulderLeft, BUTTON_A});
    ASSERT_STREQ(State(), kMega);
    const uint32_t blasts = p->m_defenceLog.counterBlasts;
    Blow(attacker, kDAMAGE_Armageddon, c.dealt);
    EXPECT_EQ(p->m_defenceLog.counterBlasts - blasts, c.blasts) << c.dealt;
    EXPECT_STREQ(State(), kGround) << "any damage ends the mega block";
    // Refills what the entry and the blow took, so the next row can pay for its own entry.
    p->m_stamina = 100.f;
  }
}

}  // namespace
}  // namespace player_test
