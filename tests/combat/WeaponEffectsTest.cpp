// The weapon's own effects and the activation event: an attack clip's event
// fires the current weapon once and moves it to the event's joint only after a
// shot; the event reads and clones its two flags.
#include <gtest/gtest.h>

#include "WeaponWorld.h"
#include "anim/CoSkeleton.h"
#include "combat/WeaponActivation.h"
#include "gameplay/inventory/CoInventory.h"

namespace combat_test {
namespace {

class WeaponEffectsTest : public WeaponWorldTest {
 protected:
  // An archer at the origin with a current weapon of range 30 aimed 10 m ahead.
  CoWeapon* Archer() {
    CoDamageable* d = Grunt("Archer", nullptr);
    archer = d->GetOwner();
    auto* inventory = new (kMem_Entity) CoInventory;
    archer->AddComponent(inventory);
    CoWeapon* w = Weapon(nullptr);
    inventory->SetSlot(kSLOT_Melee, w->GetOwner());
    inventory->EquipSlot(kSLOT_Melee, false);
    w->SetRange(30.f);
    w->SetFireInterval(0.5f);
    w->SetTargetPoint({0.f, 0.f, 10.f}, false);
    return w;
  }
  void FireEvent(bool reparent, const char* joint) {
    AnimEvent_WeaponActivation authored;
    authored.m_reparentWeapon = reparent;
    authored.m_jointName = Name(joint);
    AnimEvent* instance = authored.Clone();
    auto* skeleton = static_cast<CoSkeleton*>(archer->GetKnownComponent(kKC_Skeleton));
    instance->Fire(*skeleton->GetSkeleton(), archer);
    delete instance;
  }
  Entity* archer = nullptr;
};

TEST_F(WeaponEffectsTest, TheActivationEventFiresOneShotOnTheNextTickItMay) {
  CoWeapon* w = Archer();
  ASSERT_EQ(GetWeapon(archer->GetComponent<CoInventory>()->GetCurrentWeaponEntity()), w);
  FireEvent(false, "");
  EXPECT_EQ(w->GetPendingShots(), 1);
  World()->Step();
  EXPECT_EQ(w->GetPendingShots(), 0);
  EXPECT_NEAR(w->GetLastRayLength(), 11.f, 1e-3f);
  // An inventory without a weapon, and an entity without one: nothing.
  AnimEvent_WeaponActivation authored;
  auto* skeleton = static_cast<CoSkeleton*>(archer->GetKnownComponent(kKC_Skeleton));
  authored.Fire(*skeleton->GetSkeleton(), nullptr);
}

TEST_F(WeaponEffectsTest, APendingReparentWaitsForAShot) {
  CoWeapon* w = Archer();
  w->SetRange(5.f);
  w->SetTargetEntity(nullptr);  // no target: the weapon cannot fire
  FireEvent(true, "Rt_Wrist");
  EXPECT_EQ(w->GetReparentJoint(), Name("Rt_Wrist"));
  for (int i = 0; i < 20; ++i) World()->Step();
  EXPECT_EQ(w->GetReparentJoint(), Name("Rt_Wrist")) << "no shot, still pending";
  w->SetTargetPoint({0.f, 0.f, 3.f}, false);
  World()->Step();
  EXPECT_TRUE(w->GetReparentJoint().IsEmpty()) << "the shot reattached the weapon";
}

TEST_F(WeaponEffectsTest, TheEventReadsAndClonesBothFlags) {
  AnimEvent_WeaponActivation authored;
  authored.m_enable = true;
  authored.m_reparentWeapon = true;
  AnimEvent* copy = authored.Clone();
  auto* clone = static_cast<AnimEvent_WeaponActivation*>(copy);
  EXPECT_TRUE(clone->m_enable);
  EXPECT_TRUE(clone->m_reparentWeapon);
  EXPECT_TRUE(clone->m_instance);
  EXPECT_STREQ(clone->GetType()->GetName().CStr(), "AnimEvent_WeaponActivation");
  EXPECT_NE(AnimEvent_WeaponActivation::StaticType()->FindAttributeByName(Name("ReparentWeapon")),
            nullptr);
  delete copy;
}

}  // namespace
}  // namespace combat_test
