// The best target by distance and facing, and the three weapon sets the weapon
// buttons move between.
#include <gtest/gtest.h>

#include "PlayerWorld.h"
#include "gameplay/inventory/CoInventory.h"
#include "gameplay/inventory/CoPickup.h"
#include "input/PadState.h"
#include "reflect/ReflectRegistration.h"

namespace player_test {
namespace {

class TargetPickingTest : public PlayerWorldTest {
 protected:
  // Entries keep the order of the arguments, which matters because PickTarget settles ties by list
  // position. One range goes to each entry. Its default of 100 equals the maximum distance the
  // scoring tests pass, so it limits nothing there unless a test lowers it.
  Array<TargetCandidate> Candidates(std::initializer_list<Entity*> entities, float range = 100.f) {
    Array<TargetCandidate> out(kMem_Temp1);
    for (Entity* e : entities) out.Add(TargetCandidate{EntityRef(e), range});
    return out;
  }
};

// A damageable that is already dead.
class DeadDamageable : public CoDamageable {
 public:
  // The flag is set directly, so the component is dead from the start and no kill has to run
  // first.
  DeadDamageable() { m_dead = true; }
};

// The second call hands over the same props in the other order, so Ahead has to win by its score
// and not by its place in the list. Aside stands sqrt(36 + 4) = 6.32 away and faces 2 / 6.32 =
// 0.32.
TEST_F(TargetPickingTest, AheadAndFarBeatsNearAndAside) {
  CoControllerTrelPlayer* p = Player();
  Entity* ahead = Prop("Ahead", {0.f, 0.f, 8.f});
  Entity* aside = Prop("Aside", {6.f, 0.f, 2.f});
  const vec3 forward{0.f, 0.f, 1.f};
  // Scores 1.0 (distance 8 of 8, facing 1) and 0.53 (6.32 of 8, facing 0.32).
  EXPECT_EQ(p->PickTarget(&forward, Candidates({aside, ahead}), 0, 100.f, nullptr, false, false),
            ahead);
  EXPECT_EQ(p->PickTarget(&forward, Candidates({ahead, aside}), 0, 100.f, nullptr, false, false),
            ahead);
}

// With a null direction no facing is asked for. Far wins at 90 because it is alone and still
// inside the limit of 100.
TEST_F(TargetPickingTest, OneCandidateWinsAtAnyDistanceAndTiesGoToTheEarlier) {
  CoControllerTrelPlayer* p = Player();
  Entity* far = Prop("Far", {0.f, 0.f, 90.f});
  EXPECT_EQ(p->PickTarget(nullptr, Candidates({far}), 0, 100.f, nullptr, false, false), far);
  // Left and Right mirror each other in x, both sqrt(9 + 9) = 4.24 away, so their scores are equal
  // and swapping the list must swap the winner.
  Entity* left = Prop("Left", {-3.f, 0.f, 3.f});
  Entity* right = Prop("Right", {3.f, 0.f, 3.f});
  EXPECT_EQ(p->PickTarget(nullptr, Candidates({left, right}), 0, 100.f, nullptr, false, false),
            left);
  EXPECT_EQ(p->PickTarget(nullptr, Candidates({right, left}), 0, 100.f, nullptr, false, false),
            right);
}

TEST_F(TargetPickingTest, WhatIsNeverPicked) {
  CoControllerTrelPlayer* p = Player();
  Entity* self = p->GetOwner();
  Entity* behind = Prop("Behind", {0.f, 0.f, -4.f});
  Entity* beyond = Prop("Beyond", {0.f, 0.f, 20.f});
  // The last argument gives the prop its CoDamageable, which the next line dereferences without a
  // null check.
  Entity* invalid = Prop("Invalid", {0.f, 0.f, 4.f}, kTEAM_Neutral, true);
  invalid->GetComponent<CoDamageable>()->m_invalidPlayerTarget = true;
  Entity* dead = Prop("Dead", {0.f, 0.f, 4.f});
  // Dead was made without the damageable argument, so this component is the one a lookup finds on
  // it.
  dead->AddComponent(new (kMem_Entity) DeadDamageable());
  const vec3 forward{0.f, 0.f, 1.f};
  // A null direction means the caller gives none: Behind is refused with forward set and taken
  // without it.
  struct Case {
    const char* what;
    Entity* candidate;
    const vec3* direction;
    float maxDistance;
    bool skipInvalid;
    Entity* expected;
  } cases[] = {
      {"the player itself", self, nullptr, 100.f, false, nullptr},
      {"behind a given direction", behind, &forward, 100.f, false, nullptr},
      {"behind without a direction", behind, nullptr, 100.f, false, behind},
      {"beyond the maximum distance", beyond, &forward, 10.f, false, nullptr},
      {"invalid when asked", invalid, &forward, 100.f, true, nullptr},
      {"invalid when not asked", invalid, &forward, 100.f, false, invalid},
      {"dead", dead, &forward, 100.f, false, nullptr},
  };
  // Each candidate is alone in its list, so a refusal shows as null and cannot be hidden by
  // another entity winning.
  for (const Case& c : cases)
    EXPECT_EQ(p->PickTarget(c.direction, Candidates({c.candidate}), 0, c.maxDistance, nullptr,
                            c.skipInvalid, false),
              c.expected)
        << c.what;
  // A candidate's own range limits it too, and a destroyed one is skipped.
  EXPECT_EQ(p->PickTarget(&forward, Candidates({beyond}, 5.f), 0, 100.f, nullptr, false, false),
            nullptr);
  // Hostile only: the neutral prop is not an enemy of the player's team, the
  // other player's team is.
  EXPECT_EQ(p->PickTarget(&forward, Candidates({beyond}), 2, 100.f, nullptr, false, false),
            nullptr);
  // Added only now, so the hostile-only call before it saw just the neutral prop. It also has no
  // CoDamageable, which the last check needs: the same enemy, picked a moment ago, is refused once
  // that class is required.
  Entity* enemy = Prop("Enemy", {1.f, 0.f, 6.f}, kTEAM_Player1);
  EXPECT_EQ(p->PickTarget(&forward, Candidates({beyond, enemy}), 2, 100.f, nullptr, false, false),
            enemy);
  // A required class the candidate lacks.
  EXPECT_EQ(p->PickTarget(&forward, Candidates({enemy}), 0, 100.f, CachedTypeOf<CoDamageable>(),
                          false, false),
            nullptr);
}

// Melee slots move to melee slots and ranged to ranged. The ranged rows show Ranged and RangedAlt1
// acting as set 0, RangedAlt4 and RangedAlt5 as set 1, RangedAlt7 and RangedAlt8 as set 2. A move
// lands on the first ranged slot of the next set, whichever slot it left, and wraps: up from set 2
// gives 0, down from set 0 gives 2.
TEST(WeaponSets, CyclingMovesBetweenTheThreeSets) {
  struct Case {
    int32_t from;
    bool up;
    int32_t equip, set;
  } cases[] = {
      {kSLOT_Melee, true, kSLOT_MeleeAlt1, 1},       {kSLOT_Melee, false, kSLOT_MeleeAlt2, 2},
      {kSLOT_MeleeAlt1, true, kSLOT_MeleeAlt2, 2},   {kSLOT_MeleeAlt1, false, kSLOT_Melee, 0},
      {kSLOT_MeleeAlt2, true, kSLOT_Melee, 0},       {kSLOT_MeleeAlt2, false, kSLOT_MeleeAlt1, 1},
      {kSLOT_RangedAlt1, true, kSLOT_RangedAlt3, 1}, {kSLOT_Ranged, false, kSLOT_RangedAlt6, 2},
      {kSLOT_RangedAlt4, true, kSLOT_RangedAlt6, 2}, {kSLOT_RangedAlt5, false, kSLOT_Ranged, 0},
      {kSLOT_RangedAlt8, true, kSLOT_Ranged, 0},     {kSLOT_RangedAlt7, false, kSLOT_RangedAlt3, 1},
  };
  for (const Case& c : cases) {
    // Starting at -1 exposes a call that returns true without writing its outputs.
    int32_t equip = -1, set = -1;
    ASSERT_TRUE(WeaponCycle(c.from, c.up, &equip, &set)) << c.from;
    EXPECT_EQ(equip, c.equip) << c.from << (c.up ? " up" : " down");
    EXPECT_EQ(set, c.set) << c.from << (c.up ? " up" : " down");
  }
  // A slot outside the three sets is refused, and the 7 shows that a refusal leaves the equip
  // output untouched.
  int32_t equip = 7, set = 7;
  EXPECT_FALSE(WeaponCycle(kSLOT_Relic, true, &equip, &set));
  EXPECT_EQ(equip, 7);
  // The charge chain stays inside its set: RangedAlt5 ends set 1, so the answer is -1 and not
  // RangedAlt6, where set 2 begins.
  EXPECT_EQ(NextChargeSlot(kSLOT_RangedAlt4), kSLOT_RangedAlt5);
  EXPECT_EQ(NextChargeSlot(kSLOT_RangedAlt5), -1);
}

}  // namespace
}  // namespace player_test

namespace player_test {
namespace {

class WeaponButtonsTest : public PlayerWorldTest {
 protected:
  // The base SetUp comes first, before Player() is asked for. The loop fills each slot from
  // kSLOT_Melee through kSLOT_RangedAlt8, so a weapon button finds a weapon wherever it lands;
  // this relies on those slot values being consecutive.
  void SetUp() override {
    PlayerWorldTest::SetUp();
    p = Player();
    inventory = new (kMem_Entity) CoInventory();
    p->GetOwner()->AddComponent(inventory);
    for (int32_t slot = kSLOT_Melee; slot <= kSLOT_RangedAlt8; ++slot) {
      Entity* w = Prop("Weapon", {0.f, 0.f, 0.f});
      // The weapons' class by name: its header and the combo code's both declare
      // the combo pose and the melee-hit listener.
      w->AddComponent(static_cast<Component*>(RTTITypeRegistry::FindByName("CoWeapon")->Create()));
      inventory->SetSlot(slot, w);
    }
    config.m_buttonInputs[kBI_CycleWeaponUp] = BUTTON_DPadRight;
    config.m_buttonInputs[kBI_CycleWeaponDown] = BUTTON_DPadLeft;
    config.m_buttonInputs[kBI_SelectItem0] = BUTTON_X;
  }
  // Each call builds a fresh InputState and marks the buttons both held and just pressed, so two
  // calls in a row count as two presses with no release between them.
  void Press(std::initializer_list<int> buttons) {
    InputState in;
    for (int b : buttons) in.justPressed[b] = in.pad.buttons[b] = 1;
    p->HandleWeaponInputWith(&config, in);
  }
  CoControllerTrelPlayer* p = nullptr;
  CoInventory* inventory = nullptr;
  ControllerConfig config;
};

// Besides the equipped slot, both remembered selections move to set 2, the melee one too, although
// a ranged weapon was in hand.
TEST_F(WeaponButtonsTest, UpFromTheSecondChargeOfSetOneEquipsSetTwo) {
  inventory->EquipSlot(kSLOT_RangedAlt4, false);
  Press({BUTTON_DPadRight});
  EXPECT_EQ(inventory->GetCurrentWeaponSlot(), kSLOT_RangedAlt6);
  EXPECT_EQ(p->m_selectedWeaponSlot, kSLOT_MeleeAlt2);
  EXPECT_EQ(p->m_selectedRangedSlot, kSLOT_RangedAlt6);
}

// From set 0 the two directions end apart, MeleeAlt1 for up and MeleeAlt2 for down, so the result
// tells which button won.
TEST_F(WeaponButtonsTest, UpAndDownInOneTickCyclesDown) {
  inventory->EquipSlot(kSLOT_Melee, false);
  Press({BUTTON_DPadRight, BUTTON_DPadLeft});
  EXPECT_EQ(inventory->GetCurrentWeaponSlot(), kSLOT_MeleeAlt2);
}

// The first press moves from Melee to RangedAlt3 and counts one switch. The second finds that set
// already chosen and must leave the counter at 1.
TEST_F(WeaponButtonsTest, ASecondSelectOfTheSameSetIsSilent) {
  inventory->EquipSlot(kSLOT_Melee, false);
  Press({BUTTON_X});
  EXPECT_EQ(inventory->GetCurrentWeaponSlot(), kSLOT_RangedAlt3);
  EXPECT_EQ(p->m_weaponSwitches, 1u);
  Press({BUTTON_X});
  EXPECT_EQ(p->m_weaponSwitches, 1u);
}

// MeleeAlt1 belongs to set 1, so asking for 1 and for 0 with the same weapon in hand must give
// different icons.
TEST_F(WeaponButtonsTest, TheIconFollowsTheCurrentWeaponsSet) {
  inventory->EquipSlot(kSLOT_MeleeAlt1, false);
  EXPECT_EQ(WeaponIconFor(1, inventory->GetCurrentWeaponSlot()), 3);
  EXPECT_EQ(WeaponIconFor(0, inventory->GetCurrentWeaponSlot()), 4);
}

}  // namespace
}  // namespace player_test
