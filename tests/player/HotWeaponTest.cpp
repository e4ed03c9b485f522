// A hot weapon while its move plays: the damage window opened and closed over the
// ticks' spans (wrapping, jumped over, open at the start), the sweep fractions,
// the effect window, the damage bonus against the current weapon, the weapon's
// values while open and after, the swing sound, and the state given back at
// the end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PlayerWorld.h"
#include "gameplay/inventory/CoInventory.h"
#include "gameplay/inventory/CoPickup.h"
#include "player/combo/HotWeaponInstance.h"
#include "RecordingWeapon.h"

namespace player_test {
namespace {

// One object plays both roles: it owns the hot weapon and hands itself out as the hit listener. It
// offers no target and ignores hits, so what a test observes comes from the weapon's recorded
// calls and values.
class Owner : public HotWeaponOwner, public MeleeHitListener {
 public:
  Entity* GetHotWeaponHolder() override { return holder; }
  Entity* GetHotWeaponTarget() override { return nullptr; }
  bool IsFinalMove() const override { return finalMove; }
  MeleeHitListener* GetHitListener() override { return this; }
  void OnMeleeHit(Entity*) override {}
  Entity* holder = nullptr;
  bool finalMove = false;
};

class HotWeaponTest : public PlayerWorldTest {
 protected:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    // The finder is global to the process, so the installed one is remembered before it is
    // replaced and put back in TearDown.
    installedFinder = GetMeleeWeaponFinder();
    SetMeleeWeaponFinder(&FindRecording);
    owner.holder = Prop("Hero", {0.f, 0.f, 0.f});
    inventory = new (kMem_Entity) CoInventory();
    owner.holder->AddComponent(inventory);
    // The loop order fixes the indices: weapons[0] sits in the melee slot, which is equipped below
    // and so is the current weapon, and weapons[1] waits in the alternate slot.
    for (int32_t slot : {kSLOT_Melee, kSLOT_MeleeAlt1}) {
      Entity* w = Prop("Axe", {0.f, 1.f, 0.f});
      auto* weapon = new (kMem_Entity) RecordingWeapon();
      w->AddComponent(weapon);
      inventory->SetSlot(slot, w);
      weapons.push_back(weapon);
    }
    inventory->EquipSlot(kSLOT_Melee, false);
  }
  void TearDown() override {
    SetMeleeWeaponFinder(installedFinder);
    PlayerWorldTest::TearDown();
  }
  static HotWeapon Window(float lo, float hi) {
    HotWeapon w;
    w.m_damageWindow = {lo, hi};
    return w;
  }
  Owner owner;
  CoInventory* inventory = nullptr;
  std::vector<RecordingWeapon*> weapons;
  MeleeWeaponFinder installedFinder = nullptr;  // the library's, put back at the end
};

TEST_F(HotWeaponTest, TheDamageWindowOpensOverTheTicksThatReachIt) {
  RecordingWeapon* axe = weapons[0];
  {
    // Activation alone opens this window, before any Update, and Deactivate has to close it on the
    // weapon as well.
    HotWeaponInstance open(&owner, Window(0.f, 0.3f));
    open.Activate();
    EXPECT_TRUE(open.IsDamageActive()) << "a window from 0 opens at the start";
    open.Deactivate();
    EXPECT_FALSE(axe->active);
  }
  // A tick covers the move from p to c. The sweep values say at which parts of that span the
  // window's overlap begins and ends: going from 0.1 to 0.5 over a window of 0.2 to 0.3 gives
  // 0.1/0.4 = 0.25 and 0.2/0.4 = 0.5.
  struct Tick {
    float p, c;
    bool open;
    float sweepStart, sweepEnd;
  };
  // In the wrapped row the span from 0.95 round to 0.05 is 0.1 long. The window start at 0.0001
  // lies 0.0501 into it, giving 0.501, and its end at 0.03 lies 0.08 in, giving 0.8. A span that
  // merely touches an end of the window still counts as open, with both sweep values equal.
  struct Row {
    const char* what;
    float lo, hi;
    std::vector<Tick> ticks;
  } rows[] = {
      {"reached", 0.2f, 0.3f, {{0.1f, 0.15f, false, -1, -1}, {0.15f, 0.25f, true, 0.5f, 1.f}}},
      {"jumped over", 0.2f, 0.3f, {{0.1f, 0.5f, true, 0.25f, 0.5f}, {0.5f, 0.6f, false, -1, -1}}},
      {"wrapped", 0.0001f, 0.03f, {{0.95f, 0.05f, true, 0.501f, 0.8f}}},
      {"ends included", 0.2f, 0.3f, {{0.1f, 0.2f, true, 1.f, 1.f}, {0.3f, 0.4f, true, 0.f, 0.f}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HotWeaponInstance hot(&owner, Window(row.lo, row.hi));
    hot.Activate();
    for (const Tick& t : row.ticks) {
      // Both values are reset to -1 before each update, so a closed tick that expects -1 proves
      // that no sweep was set; otherwise the last tick's numbers would linger.
      axe->sweep[0] = axe->sweep[1] = -1.f;
      hot.Update(t.p, t.c);
      EXPECT_EQ(hot.IsDamageActive(), t.open) << t.p << " " << t.c;
      EXPECT_EQ(axe->active, t.open);
      EXPECT_NEAR(axe->sweep[0], t.sweepStart, 0.0001f);
      EXPECT_NEAR(axe->sweep[1], t.sweepEnd, 0.0001f);
    }
    // Some rows end with the window open, and all rows share the same axe, so it is closed before
    // the next row begins.
    hot.Deactivate();
  }
}

TEST_F(HotWeaponTest, TheMovesValuesHoldWhileOpenAndTheFlinchAndScaleComeBack) {
  RecordingWeapon* axe = weapons[0];
  HotWeapon data = Window(0.2f, 0.3f);
  data.m_damageType = kDAMAGE_Strong;
  // The direction is normalised: {0, 3, 4} has length 5, so y is expected as 0.6 on the weapon.
  data.SetImpulseDir({0.f, 3.f, 4.f});
  data.m_impulseMag = 5.f;
  data.m_flinchTime = 0.5f;
  data.m_flinchDistance = 1.5f;
  data.m_damageMultiplier = 1.5f;
  owner.finalMove = true;
  HotWeaponInstance hot(&owner, data);
  hot.Activate();
  EXPECT_FLOAT_EQ(hot.GetDamageBonus(), 0.5f) << "the current weapon: multiplier - 1";
  hot.Update(0.1f, 0.25f);
  EXPECT_EQ(axe->damageType, kDAMAGE_Strong);
  EXPECT_FLOAT_EQ(axe->impulseDir.y, 0.6f);
  EXPECT_EQ(axe->impulseMag, 5.f);
  EXPECT_EQ(axe->flinchTime, 0.5f);
  EXPECT_FLOAT_EQ(axe->scale, 1.5f);
  // This tick stays inside the window and must not open it a second time. The next one starts at
  // 0.31, past the end, and closes it.
  hot.Update(0.25f, 0.28f);
  hot.Update(0.31f, 0.4f);
  EXPECT_EQ(axe->flinchTime, 7.f);
  EXPECT_EQ(axe->flinchDistance, 8.f);
  EXPECT_FLOAT_EQ(axe->scale, 1.f);
  EXPECT_EQ(axe->damageType, kDAMAGE_Strong) << "kept after the window";
  hot.Deactivate();
  // The whole sequence is compared, so a repeated opening or a missing clean-up call fails even
  // when the final values are right.
  const std::vector<std::string> expected = {
      "warmup",        "trail", "hit effect", "open final", "trail cleared",
      "trail cleared", "close", "trail end",  "warmup off", "hit effect"};
  EXPECT_EQ(axe->calls, expected);
  EXPECT_TRUE(hot.GetWeaponEntity() == nullptr);
}

TEST_F(HotWeaponTest, AWeaponNotInHandTakesTheCurrentOnesMultiplier) {
  weapons[0]->multiplier = 2.f;
  HotWeapon data = Window(0.2f, 0.3f);
  data.m_damageMultiplier = 1.5f;
  data.m_slot = kSLOT_MeleeAlt1;
  HotWeaponInstance other(&owner, data);
  other.Activate();
  // The result is the current weapon's multiplier of 2 as it stands, not the move's 1.5 less 1.
  EXPECT_FLOAT_EQ(other.GetDamageBonus(), 2.f);
  EXPECT_EQ(weapons[1]->listeners.size(), 1u);
  other.Deactivate();
  data.m_slot = InventorySlots(-1);  // the current weapon's slot
  HotWeaponInstance current(&owner, data);
  current.Activate();
  // With the weapon in hand the bonus is 1.5 - 1 = 0.5 again, and the weapon's own multiplier of 2
  // plays no part.
  EXPECT_FLOAT_EQ(current.GetDamageBonus(), 0.5f);
  current.Deactivate();
}

TEST_F(HotWeaponTest, TheEffectWindowFollowsTheDamageWindowUnlessItHasItsOwn) {
  RecordingWeapon* axe = weapons[0];
  HotWeapon follows = Window(0.2f, 0.3f);
  HotWeaponInstance a(&owner, follows);
  a.Activate();
  a.Update(0.1f, 0.25f);
  EXPECT_TRUE(axe->trailPlaying);
  // The trail goes by where the tick ends. This one still overlaps the window up to 0.3, but it
  // ends at 0.35, so the trail stops.
  a.Update(0.25f, 0.35f);
  EXPECT_FALSE(axe->trailPlaying);
  a.Deactivate();
  HotWeapon own = Window(0.2f, 0.3f);
  own.m_effectWindow = {-1.f, 0.5f};
  HotWeaponInstance b(&owner, own);
  b.Activate();
  // This tick lies wholly past the damage window, so only the move's own effect window, which
  // lasts to 0.5, can keep the trail playing.
  b.Update(0.35f, 0.45f);
  EXPECT_TRUE(axe->trailPlaying);
  b.Update(0.45f, 0.55f);
  EXPECT_FALSE(axe->trailPlaying);
  b.Deactivate();
}

TEST_F(HotWeaponTest, WithoutAWeaponTheWindowsStillRunAndNothingIsTouched) {
  SetMeleeWeaponFinder(nullptr);
  HotWeaponInstance hot(&owner, Window(0.f, 0.3f));
  hot.Activate();
  EXPECT_TRUE(hot.IsDamageActive());
  hot.Update(0.1f, 0.5f);  // no weapon: the update does nothing
  EXPECT_TRUE(hot.IsDamageActive());
  hot.Deactivate();
  EXPECT_FALSE(hot.IsDamageActive());
  // The axe is still equipped in the inventory; without a finder the instance never reaches it.
  EXPECT_TRUE(weapons[0]->calls.empty());
}

TEST_F(HotWeaponTest, TheSwingSoundStartsOnceAMoveFromItsFraction) {
  SoundManager& sound = SoundManager::Instance();
  sound.Init();
  sound.AddCue(Name("Axe_Swing"), 0.f, nullptr, 0);
  sound.ClearKitCalls();
  // Counts the plays recorded since the last call and clears the record, so each expectation sees
  // only the update just before it.
  auto started = [&] {
    int n = 0;
    for (const String& call : sound.KitCalls()) n += strncmp(call.CStr(), "play ", 5) == 0;
    sound.ClearKitCalls();
    return n;
  };
  HotWeapon data = Window(0.2f, 0.3f);
  data.m_swingSound.name = Name("Axe_Swing");
  data.m_swingSoundStartFraction = 0.4f;
  HotWeaponInstance hot(&owner, data);
  hot.Activate();
  // The tick ends at 0.39, just short of the start fraction of 0.4; the next one crosses it.
  hot.Update(0.3f, 0.39f);
  EXPECT_FALSE(hot.SwingSoundStarted());
  EXPECT_EQ(started(), 0);
  hot.Update(0.39f, 0.45f);
  EXPECT_TRUE(hot.SwingSoundStarted());
  EXPECT_EQ(started(), 1);
  hot.Update(0.95f, 0.5f);  // looped past the fraction again: once a move
  EXPECT_EQ(started(), 0);
  hot.Deactivate();
  sound.StopAllSounds();
  sound.Update(0.f);
  sound.Shutdown();
}

}  // namespace
}  // namespace player_test
