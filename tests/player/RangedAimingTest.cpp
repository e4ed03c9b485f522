// The ranged aim: held, the charge reaches level 1 strictly past 1.35 s and
// level 2 past 3.5 s, each swapping to the next ranged slot and shaking the
// camera; released, the throw fires along the camera's view at the weapon's
// release fraction; a tap fires uncharged; the stamina drains by level and a
// drained charge resets without ending the aim; any damage ends it.
#include <gtest/gtest.h>

#include "DefenceWorld.h"
#include "combat/CoWeapon.h"
#include "gameplay/inventory/CoInventory.h"
#include "world/stubs/TrelHUD.h"

namespace player_test {
namespace {

// Gives each test a hero with a weapon in all three ranged slots, so a change of charge level has
// something to swap to. The tests drive the aim with Tick, holding BUTTON_TriggerRight or leaving
// it out, and read the results from the controller's fields and its m_defenceLog.
class RangedAimingTest : public DefenceWorldTest {
 protected:
  // The base SetUp must run first, because hero and its inventory are used right after it. Each
  // slot gets its own entity, so SlotOf can tell the three apart. The release fraction 0.4 sets
  // the tick on which the first test expects the throw.
  void SetUp() override {
    DefenceWorldTest::SetUp();
    CoInventory* inventory = GetInventory(hero);
    for (int32_t slot :
         {int32_t(kSLOT_Ranged), int32_t(kSLOT_RangedAlt1), int32_t(kSLOT_RangedAlt2)}) {
      Entity* e = Prop("Hammer", {0.f, 1.f, 0.f});
      auto* w = new (kMem_Entity) CoWeapon();
      w->m_firingAnimReleaseFraction = 0.4f;
      w->m_firingAnimResetFraction = 0.8f;
      e->AddComponent(w);
      inventory->SetSlot(slot, e);
    }
  }
  // Goes from the weapon in hand back to its slot, so a swap is checked by what the inventory
  // really holds.
  int32_t HeldSlot() {
    CoInventory* inventory = GetInventory(hero);
    return inventory->SlotOf(inventory->GetCurrentWeaponEntity());
  }
  static constexpr const char* kAiming = "CoControllerTrelPlayer::PlayerRangedAiming";
  static constexpr const char* kGround = "CoControllerTrelPlayer::PlayerOnGround";
};

// Holds the trigger for 120 ticks, enough to pass both levels, then lets go and counts the ticks
// up to the throw.
TEST_F(RangedAimingTest, AHeldThrowChargesTwiceThenFiresAlongTheView) {
  int level1 = -1, level2 = -1;
  int32_t slotAt1 = -1, slotAt2 = -1;
  float shake1 = 0.f, rumble1[4] = {}, shake2 = 0.f, rumble2[4] = {};
  for (int tick = 1; tick <= 120; ++tick) {
    Tick({BUTTON_TriggerRight});
    if (tick == 1) {
      ASSERT_STREQ(State(), kAiming);
      EXPECT_EQ(gameCamera->GetProfile(), 8);
      EXPECT_TRUE(p->m_aiming);
    }
    // The level1 < 0 guard lets this block run once, on the first tick that shows the level. Shake
    // and rumble are copied here because the log keeps only the last values, and level 2
    // overwrites them.
    if (level1 < 0 && p->m_chargeLevel[0]) {
      level1 = tick;
      slotAt1 = HeldSlot();
      shake1 = p->m_defenceLog.lastShakeStrength;
      for (int i = 0; i < 4; ++i) rumble1[i] = p->m_defenceLog.lastRumble[i];
      EXPECT_FLOAT_EQ(p->m_defenceLog.lastChargeOffset.z, 0.f);
    }
    if (level2 < 0 && p->m_chargeLevel[1]) {
      level2 = tick;
      slotAt2 = HeldSlot();
      shake2 = p->m_defenceLog.lastShakeStrength;
      for (int i = 0; i < 4; ++i) rumble2[i] = p->m_defenceLog.lastRumble[i];
      EXPECT_FLOAT_EQ(p->m_defenceLog.lastChargeOffset.z, -0.2f);
    }
  }
  // The tick that enters the aim adds no charge, so tick 42 holds 41 additions, about 1.367 s,
  // while 40 give only 1.333 s.
  EXPECT_EQ(level1, 42) << "41 additions of 1/30 pass 1.35";
  // 105 additions come to a nominal 3.5 s, which is not past the limit; the 106th, on tick 107,
  // is.
  EXPECT_EQ(level2, 107);
  EXPECT_EQ(slotAt1, kSLOT_RangedAlt1);
  EXPECT_EQ(slotAt2, kSLOT_RangedAlt2);
  EXPECT_FLOAT_EQ(shake1, 0.03f);
  EXPECT_FLOAT_EQ(rumble1[0], 0.1f);
  EXPECT_FLOAT_EQ(rumble1[1], 0.05f);
  EXPECT_FLOAT_EQ(rumble1[2], 0.15f);
  EXPECT_FLOAT_EQ(rumble1[3], 0.5f);
  EXPECT_FLOAT_EQ(shake2, 0.08f);
  EXPECT_FLOAT_EQ(rumble2[1], 0.15f);
  EXPECT_FLOAT_EQ(rumble2[2], 0.3f);
  EXPECT_EQ(p->m_defenceLog.fires, 0u);
  int firedAt = -1;
  // The loop stops when the aim ends, and the bound of 40 keeps a throw that never finishes from
  // hanging the test.
  for (int tick = 1; tick <= 40 && p->IsInState(kAiming); ++tick) {
    Tick();
    if (firedAt < 0 && p->m_defenceLog.fires) firedAt = tick;
  }
  // The throw starts on the release; 0.4 of its second is its 12th update.
  EXPECT_EQ(firedAt, 13);
  EXPECT_EQ(p->m_defenceLog.fires, 1u);
  const vec3 d = p->m_defenceLog.lastFireDirection;
  EXPECT_NEAR(d.x, 0.f, 1e-5f);
  EXPECT_NEAR(d.z, 1.f, 1e-5f) << "the camera looks along +z";
  EXPECT_STREQ(State(), kGround);
  EXPECT_FALSE(p->m_aiming);
  EXPECT_FALSE(SlotActive(8));
  EXPECT_EQ(p->m_rangedChargeTime, 0.f);
}

// Five held ticks add at most 5/30 s, about 0.17 s, far below the 1.35 s of level 1, so no effect,
// shake or level may appear.
TEST_F(RangedAimingTest, ATapThrowsUncharged) {
  for (int tick = 0; tick < 5; ++tick) Tick({BUTTON_TriggerRight});
  for (int tick = 0; tick < 40 && p->IsInState(kAiming); ++tick) Tick();
  EXPECT_EQ(p->m_defenceLog.fires, 1u);
  EXPECT_EQ(p->m_defenceLog.chargeEffects, 0u);
  EXPECT_EQ(p->m_defenceLog.shakes, 0u);
  EXPECT_EQ(p->m_chargeLevel[0], 0);
}

TEST_F(RangedAimingTest, TheStaminaDrainsByLevelAndADrainedChargeResets) {
  Tick({BUTTON_TriggerRight});
  // Set after the tick that enters the aim, so the 30 ticks that follow drain exactly one second's
  // worth: 50 - 6 = 44.
  p->m_stamina = 50.f;
  for (int tick = 0; tick < 30; ++tick) Tick({BUTTON_TriggerRight});
  EXPECT_NEAR(p->m_stamina, 44.f, 1e-3f) << "6 a second uncharged";
  // With these 20 the trigger has been held for 51 ticks, past tick 42 where level 1 starts and
  // well short of level 2.
  for (int tick = 0; tick < 20; ++tick) Tick({BUTTON_TriggerRight});
  ASSERT_EQ(p->m_chargeLevel[0], 1);
  const float charged = p->m_stamina;
  Tick({BUTTON_TriggerRight});
  EXPECT_NEAR(p->m_stamina, charged - 12.f / 30.f, 1e-3f) << "12 a second at level 1";
  // One tick at level 1 costs 12/30 = 0.4, more than the 0.2 left, so this tick must run the
  // stamina out.
  p->m_stamina = 0.2f;
  Tick({BUTTON_TriggerRight});
  EXPECT_EQ(p->m_chargeLevel[0], 0);
  EXPECT_NEAR(p->m_rangedChargeTime, 1.f / 30.f, 1e-6f) << "reset, then this tick's charge";
  EXPECT_EQ(HeldSlot(), kSLOT_Ranged) << "the selected ranged slot again";
  EXPECT_STREQ(State(), kAiming) << "the aim itself goes on";
}

TEST_F(RangedAimingTest, AnyDamageEndsTheAim) {
  // 50 ticks give about 1.63 s of charge, so the blow lands at level 1 with a charge there to
  // lose.
  for (int tick = 0; tick < 50; ++tick) Tick({BUTTON_TriggerRight});
  ASSERT_EQ(p->m_chargeLevel[0], 1);
  Blow(hero, kDAMAGE_Weak, 1.f);
  EXPECT_STREQ(State(), kGround);
  EXPECT_EQ(p->m_chargeLevel[0], 0);
  EXPECT_EQ(p->m_rangedChargeTime, 0.f);
}

TEST_F(RangedAimingTest, TheAimShowsTheCrosshairAndTheThrowWithoutAClipFiresAtOnce) {
  // With no ranged attack clip there is no release fraction to wait for: the single released tick
  // below must both fire and leave the aim, where the clip in the first test delays the throw to
  // tick 13.
  blockStance->m_rangedAttackAnims.Clear();
  p->CreateHUD();
  Tick({BUTTON_TriggerRight});
  TrelHUD* hud = p->GetTrelHUD();
  ASSERT_NE(hud, nullptr);
  EXPECT_NE(hud->m_elementFlags & TrelHUD::kElement_Crosshair, 0u);
  Tick();
  EXPECT_EQ(p->m_defenceLog.fires, 1u);
  EXPECT_STREQ(State(), kGround);
  EXPECT_EQ(hud->m_elementFlags & TrelHUD::kElement_Crosshair, 0u);
}

}  // namespace
}  // namespace player_test
