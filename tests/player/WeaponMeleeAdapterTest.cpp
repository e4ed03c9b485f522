// The weapons' component under a combo move: the finder hands out one adapter a
// weapon, a hot weapon's window opens and closes the real weapon's sweep with the
// move's values and gives the weapon back as it was, and the move's hit listener
// goes on and off the weapon's own list.
#include <gtest/gtest.h>

#include "PlayerWorld.h"
#include "combat/CoWeapon.h"
#include "gameplay/inventory/CoInventory.h"
#include "player/combo/HotWeaponInstance.h"
#include "player/combo/WeaponMeleeAdapter.h"

namespace player_test {
namespace {

// Plays both roles a hot weapon needs, the move's owner and its hit listener. GetHitListener
// returns the object itself, so a test can compare the entry on the weapon's list with the address
// of its own Listener.
class Listener : public HotWeaponOwner, public MeleeHitListener {
 public:
  Entity* GetHotWeaponHolder() override { return holder; }
  Entity* GetHotWeaponTarget() override { return nullptr; }
  bool IsFinalMove() const override { return false; }
  MeleeHitListener* GetHitListener() override { return this; }
  void OnMeleeHit(Entity*) override { ++hits; }
  Entity* holder = nullptr;
  int hits = 0;
};

class WeaponMeleeAdapterTest : public PlayerWorldTest {
 protected:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    // FindMeleeWeapon is expected to work through this installed finder; with another one in place
    // the adapter casts in the tests would be wrong, so the setup stops here.
    ASSERT_EQ(GetMeleeWeaponFinder(), &FindWeaponMelee);
    owner.holder = Prop("Hero", {0.f, 0.f, 0.f});
    auto* inventory = new (kMem_Entity) CoInventory();
    owner.holder->AddComponent(inventory);
    axe = Prop("Axe", {0.f, 1.f, 0.f});
    weapon = new (kMem_Entity) CoWeapon();
    axe->AddComponent(weapon);
    // The axe already carries its CoWeapon when it goes into the slot and is equipped, so the
    // holder has a real weapon in hand before a window opens.
    inventory->SetSlot(kSLOT_Melee, axe);
    inventory->EquipSlot(kSLOT_Melee, false);
  }
  Listener owner;
  Entity* axe = nullptr;
  CoWeapon* weapon = nullptr;
};

// A second lookup must return the same pointer, since listeners are added and removed through
// separately fetched adapters. The holder has an inventory but no CoWeapon, so it gives null, as a
// null entity does.
TEST_F(WeaponMeleeAdapterTest, EachWeaponHasOneAdapterAndOtherEntitiesNone) {
  MeleeWeapon* first = FindMeleeWeapon(axe);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(FindMeleeWeapon(axe), first);
  EXPECT_EQ(static_cast<WeaponMeleeAdapter*>(first)->GetCoWeapon(), weapon);
  EXPECT_EQ(FindMeleeWeapon(owner.holder), nullptr);
  EXPECT_EQ(FindMeleeWeapon(nullptr), nullptr);
}

TEST_F(WeaponMeleeAdapterTest, TheWindowOpensTheWeaponWithTheMovesValuesAndGivesItBack) {
  // Values unlike the move's 0.5 and 1, so the checks after the window can tell restored values
  // from ones left behind.
  weapon->m_meleeFlinchTime = 7.f;
  weapon->m_meleeFlinchDistance = 8.f;
  HotWeapon data;
  data.m_damageWindow = {0.f, 0.3f};
  data.m_damageMultiplier = 1.5f;
  data.m_damageType = kDAMAGE_Heavy;
  // The direction is given with length 5 and read back from the weapon as z = 1: it is normalised
  // on the way, and the strength travels separately in m_impulseMag.
  data.SetImpulseDir({0.f, 0.f, 5.f});
  data.m_impulseMag = 4.f;
  data.m_flinchTime = 0.5f;
  data.m_flinchDistance = 1.f;
  HotWeaponInstance hot(&owner, data);
  hot.Activate();  // a window from 0 opens at once
  EXPECT_TRUE(weapon->IsActive());
  EXPECT_EQ(weapon->m_meleeDamageType, kDAMAGE_Heavy);
  EXPECT_EQ(weapon->m_meleeDamageImpulseDir.z, 1.f);
  EXPECT_EQ(weapon->m_meleeDamageImpulseMag, 4.f);
  EXPECT_EQ(weapon->m_meleeFlinchTime, 0.5f);
  EXPECT_EQ(weapon->m_meleeFlinchDistance, 1.f);
  EXPECT_FLOAT_EQ(weapon->GetDamageMultiplier(), 1.5f);
  ASSERT_EQ(weapon->GetMeleeHitListeners().Count(), 1u);
  EXPECT_EQ(weapon->GetMeleeHitListeners()[0], static_cast<MeleeHitListener*>(&owner));
  // This step runs from 0.2 to 0.4 and still overlaps a window that ends at 0.3, so the sweep
  // stays on. Only the next step, which starts at 0.4, lies wholly past it.
  hot.Update(0.2f, 0.4f);
  EXPECT_TRUE(weapon->IsActive());
  hot.Update(0.4f, 0.5f);  // past the window: closed
  EXPECT_FALSE(weapon->IsActive());
  EXPECT_EQ(weapon->m_meleeFlinchTime, 7.f);
  EXPECT_EQ(weapon->m_meleeFlinchDistance, 8.f);
  EXPECT_FLOAT_EQ(weapon->GetDamageMultiplier(), 1.f);
  // Type and impulse keep the move's values after the window.
  EXPECT_EQ(weapon->m_meleeDamageType, kDAMAGE_Heavy);
  EXPECT_EQ(weapon->m_meleeDamageImpulseMag, 4.f);
  // The window has closed by itself already; ending the move afterwards must leave the weapon
  // inactive.
  hot.Deactivate();
  EXPECT_FALSE(weapon->IsActive());
}

TEST_F(WeaponMeleeAdapterTest, ListenersGoOnOnceAndComeOffInOrder) {
  MeleeWeapon* melee = FindMeleeWeapon(axe);
  ASSERT_NE(melee, nullptr);
  Listener a, b, c;
  // The list names a twice, yet three entries are expected: adding a listener that is already
  // there does nothing.
  for (Listener* l : {&a, &b, &a, &c}) melee->AddMeleeHitListener(l);
  ASSERT_EQ(weapon->GetMeleeHitListeners().Count(), 3u);
  melee->RemoveMeleeHitListener(&b);
  melee->RemoveMeleeHitListener(&b);  // gone already: nothing
  ASSERT_EQ(weapon->GetMeleeHitListeners().Count(), 2u);
  EXPECT_EQ(weapon->GetMeleeHitListeners()[0], static_cast<MeleeHitListener*>(&a));
  EXPECT_EQ(weapon->GetMeleeHitListeners()[1], static_cast<MeleeHitListener*>(&c));
}

// The values are written to the weapon's own fields and read through the adapter. The three parry
// numbers differ, so a getter that returns the wrong field fails.
TEST_F(WeaponMeleeAdapterTest, TheGraphRootUpgradesAndParryValuesAreTheWeaponsAttributes) {
  weapon->m_basePose.SetName("Combat/Axe/Root");
  weapon->m_comboMoveUpgrades.Add(Name("Heavy"));
  weapon->m_parryAnimTime = 0.4f;
  weapon->m_parryFlinchTime = 0.6f;
  weapon->m_parryFlinchDistance = 1.5f;
  MeleeWeapon* melee = FindMeleeWeapon(axe);
  ASSERT_NE(melee, nullptr);
  EXPECT_TRUE(melee->GetBasePose() == weapon->m_basePose);
  // An upgrade is granted only when its name is in the weapon's list: Heavy was added, Light was
  // not.
  EXPECT_TRUE(melee->GrantsUpgrade(Name("Heavy")));
  EXPECT_FALSE(melee->GrantsUpgrade(Name("Light")));
  EXPECT_EQ(melee->GetParryAnimTime(), 0.4f);
  EXPECT_EQ(melee->GetParryFlinchTime(), 0.6f);
  EXPECT_EQ(melee->GetParryFlinchDistance(), 1.5f);
}

}  // namespace
}  // namespace player_test
