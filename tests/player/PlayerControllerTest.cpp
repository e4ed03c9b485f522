// The player controller's own rules, without a world: stamina bounds, the
// ability gates, the display's weapon icon, the controls' range check and the
// tuning that does not read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "player/control/CoControllerTrelPlayer.h"
#include "input/PadState.h"
#include "support/LogCapture.h"
#include "player/control/PlayerControlStartup.h"

namespace {

// Each test starts from InitPlayerControlGlobals and builds its controllers and configs as locals,
// so no entity owns them and no world ticks them. The rules are reached through direct calls
// alone.
class PlayerControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { InitPlayerControlGlobals(); }
};

TEST_F(PlayerControllerTest, StaminaStaysBetweenZeroAndTheLiteralHundred) {
  CoControllerTrelPlayer p;
  p.m_stamina = 250.f;  // an attribute above 100 is clamped at the first change
  // A change of 0 still runs the clamp, which brings 250 down to 100.
  p.AddStamina(0.f);
  EXPECT_EQ(p.m_stamina, 100.f);
  p.AddStamina(-30.f);
  EXPECT_EQ(p.m_stamina, 70.f);
  // 70 less 1000 stops at 0, so a large cost leaves no debt to recover from.
  p.AddStamina(-1000.f);
  EXPECT_EQ(p.m_stamina, 0.f);
  // Attacks and evades cost their tuning; movement costs nothing.
  p.m_stamina = 50.f;
  // From 50 the three actions leave 30, so the attack and the evade cost 20 between them. The
  // split between the two is not checked.
  p.OnActionPerformed(kPA_MeleeAttack);
  p.OnActionPerformed(kPA_Evade);
  p.OnActionPerformed(kPA_Movement);
  EXPECT_EQ(p.m_stamina, 30.f);
}

TEST_F(PlayerControllerTest, AnAbilityNeedsBothMasksAndControls) {
  CoControllerTrelPlayer p;
  EXPECT_TRUE(p.IsAbilityAllowed(kPA_Boost));
  // The cast comes before the inversion, so the mask is built in unsigned bits and only the
  // boost's are cleared.
  p.m_enabledAbilities &= ~uint32_t(kPA_Boost);
  EXPECT_FALSE(p.IsAbilityAllowed(kPA_Boost));
  // One allowed bit is enough for a combined mask: boost is off here, but movement still answers
  // for both.
  EXPECT_TRUE(p.IsAbilityAllowed(kPA_Boost | kPA_Movement));
  p.m_learnedAbilities = 0;
  EXPECT_FALSE(p.IsAbilityAllowed(kPA_Movement));
  // The learned mask is filled again so that the next refusal can come from the suspended controls
  // alone.
  p.m_learnedAbilities = ~0u;
  p.m_controlsSuspended = true;
  EXPECT_FALSE(p.IsAbilityAllowed(kPA_Movement));
}

TEST_F(PlayerControllerTest, TheWeaponIconFollowsTheSpawnChoiceAndTheWeaponSet) {
  // With choice 1 the icon depends on the slot: 1, 3 or 2 for the three weapon sets, and 6 for the
  // relic or for no slot (-1). For the same kSLOT_MeleeAlt1, choice 0 gives 4, choice 2 gives 5
  // and the unknown choice 7 falls back to 6.
  struct Case {
    int32_t choice, slot, icon;
  } cases[] = {
      {1, kSLOT_Melee, 1},     {1, kSLOT_RangedAlt2, 1},
      {1, kSLOT_MeleeAlt1, 3}, {1, kSLOT_RangedAlt5, 3},
      {1, kSLOT_MeleeAlt2, 2}, {1, kSLOT_RangedAlt8, 2},
      {1, kSLOT_Relic, 6},     {1, -1, 6},
      {0, kSLOT_MeleeAlt1, 4}, {2, kSLOT_MeleeAlt1, 5},
      {7, kSLOT_MeleeAlt1, 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WeaponIconFor(c.choice, c.slot), c.icon) << c.choice << " " << c.slot;
}

TEST_F(PlayerControllerTest, ControlsOutsideThePadAreUnboundWithALine) {
  ControllerConfig config;
  // The values sit on both sides of each limit: stick 0 and button 15 are kept, while stick 4,
  // button 16 and button -2 are refused. Only -1 may stand for an unbound role.
  config.m_stickInputs[kSI_Move] = 0;
  config.m_stickInputs[kSI_Look] = 4;
  config.m_buttonInputs[kBI_Run] = 15;
  config.m_buttonInputs[kBI_Use] = 16;
  config.m_buttonInputs[kBI_Item] = -2;
  int lines = 0;
  // The lambda captures nothing, so the counter reaches it through the context pointer.
  auto count = [](const char* line, void* context) {
    EXPECT_NE(strstr(line, "stays unbound"), nullptr) << line;
    ++*static_cast<int*>(context);
  };
  // The return value counts the refused controls, and each of them gives one line: Look, Use and
  // Item make 3. The roles left unset add none.
  EXPECT_EQ(config.Check(count, &lines), 3);
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(config.m_stickInputs[kSI_Move], 0);
  EXPECT_EQ(config.m_stickInputs[kSI_Look], -1);
  EXPECT_EQ(config.m_buttonInputs[kBI_Run], 15);
  EXPECT_EQ(config.m_buttonInputs[kBI_Use], -1);
  EXPECT_EQ(config.m_buttonInputs[kBI_Item], -1);
}

TEST_F(PlayerControllerTest, AnUnboundRoleIsNeverPressedHeldOrReleased) {
  ControllerConfig config;
  config.m_buttonInputs[kBI_Run] = BUTTON_ShoulderLeft;
  config.m_stickInputs[kSI_Move] = 0;
  InputState in;
  // The state is filled by hand without Update, so the held byte and the press flag must both be
  // set here.
  in.pad.buttons[BUTTON_ShoulderLeft] = 255;
  in.justPressed[BUTTON_ShoulderLeft] = 1;
  // The pad's y byte is negative when the stick is up. Stick turns the sign and scales by 127, so
  // -127 becomes 1.
  in.pad.axes[1] = -127;  // up
  EXPECT_TRUE(CoControllerTrelPlayer::Held(&config, in, kBI_Run));
  EXPECT_TRUE(CoControllerTrelPlayer::Pressed(&config, in, kBI_Run));
  EXPECT_FALSE(CoControllerTrelPlayer::Held(&config, in, kBI_Use));
  EXPECT_FALSE(CoControllerTrelPlayer::Held(nullptr, in, kBI_Run));
  float stick[2];
  CoControllerTrelPlayer::Stick(&config, in, kSI_Move, stick);
  EXPECT_FLOAT_EQ(stick[1], 1.f);
  // The array still holds the 1 from the call before, so the zeros show that an unbound stick
  // overwrites its output.
  CoControllerTrelPlayer::Stick(&config, in, kSI_Look, stick);
  EXPECT_EQ(stick[0], 0.f);
  EXPECT_EQ(stick[1], 0.f);
}

TEST_F(PlayerControllerTest, NonFiniteTuningKeepsItsDefault) {
  CoControllerTrelPlayer p;
  p.m_runMultiplier = std::numeric_limits<float>::infinity();
  p.m_staminaTiredPoint = std::nanf("");
  p.m_coOpDistance = 12.f;
  // Zero is finite but no use as a duration, so it is refused by a separate rule with its own
  // message.
  p.m_potionUseDuration = 0.f;
  // The capture has to exist before RefuseUnsoundTuning runs, or the lines would be missed.
  LogCapture log;
  p.RefuseUnsoundTuning();
  EXPECT_TRUE(log.Contains("RunMultiplier is not a finite number"));
  EXPECT_TRUE(log.Contains("StaminaTiredPoint is not a finite number"));
  EXPECT_TRUE(log.Contains("PotionUseDuration 0 is not above 0"));
  EXPECT_EQ(p.m_runMultiplier, 1.f);
  EXPECT_EQ(p.m_staminaTiredPoint, 25.f);
  // A sound value beside the refused ones is left alone.
  EXPECT_EQ(p.m_coOpDistance, 12.f);
}

TEST_F(PlayerControllerTest, AStartingStaminaOutsideItsRangeIsHeldToIt) {
  const struct { float given, held; } cases[] = {{1000.f, 100.f}, {-5.f, 0.f}, {40.f, 40.f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    CoControllerTrelPlayer p;
    p.m_stamina = c.given;
    LogCapture log;
    p.RefuseUnsoundTuning();
    EXPECT_EQ(p.m_stamina, c.held);
    // The line appears only when the value had to change: 1000 and -5 are reported, 40 passes in
    // silence.
    EXPECT_EQ(log.Contains("StartingStamina"), c.given != c.held);
  }
}

}  // namespace

namespace {

// Controls texts that go wrong: each names the file, and an out-of-range index
// names its role and value and leaves the role unbound.
TEST_F(PlayerControllerTest, BadControlsTextIsReportedAndLeavesItsRolesUnbound) {
  // `reads` tells whether a config comes back at all. An index out of range still gives one, with
  // that role unbound, while an unknown role, too many entries or a cut text give null.
  struct Case {
    const char* what;
    const char* text;
    bool reads;
    const char* line;
  } cases[] = {
      {"a stick past 3", "ControllerConfig { StickInputs = { kSI_Look = 4; }; }", true,
       "kSI_Look = 4"},
      {"a button past 15", "ControllerConfig { ButtonInputs = { kBI_Use = 16; }; }", true,
       "kBI_Use = 16"},
      {"a button below -1", "ControllerConfig { ButtonInputs = { kBI_Run = -2; }; }", true,
       "kBI_Run = -2"},
      {"an unknown role", "ControllerConfig { ButtonInputs = { kBI_Jump = 2; }; }", false,
       "test.Ctrls"},
      {"more entries than roles", "ControllerConfig { StickInputs = [0, 1, 1, -1, 0]; }", false,
       "test.Ctrls"},
      {"truncated", "ControllerConfig { ButtonInputs = { kBI_Run = ", false, "test.Ctrls"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    ControllerConfig* config =
        ReadControllerConfigText(c.text, uint32_t(strlen(c.text)), "test.Ctrls");
    EXPECT_EQ(config != nullptr, c.reads) << c.what;
    EXPECT_TRUE(log.Contains(c.line)) << c.what;
    EXPECT_TRUE(log.Contains("test.Ctrls")) << c.what;
    // A text that was refused gives null, so the ranges are checked only on a config that was
    // read.
    if (config) {
      for (int32_t s : config->m_stickInputs) EXPECT_GE(s, -1) << c.what;
      for (int32_t s : config->m_stickInputs) EXPECT_LE(s, 3) << c.what;
      for (int32_t b : config->m_buttonInputs) EXPECT_GE(b, -1) << c.what;
      for (int32_t b : config->m_buttonInputs) EXPECT_LE(b, 15) << c.what;
    }
    // The caller owns the config that was read; deleting null does nothing.
    delete config;
  }
  const char* good =
      "ControllerConfig { StickInputs = { kSI_Move = 0; }; ButtonInputs = { kBI_Run = 6; }; }";
  ControllerConfig* config = ReadControllerConfigText(good, uint32_t(strlen(good)), "good.Ctrls");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->m_stickInputs[kSI_Move], 0);
  EXPECT_EQ(config->m_buttonInputs[kBI_Run], 6);
  // A role the text does not mention stays at -1.
  EXPECT_EQ(config->m_buttonInputs[kBI_Use], -1);
  delete config;
}

}  // namespace
