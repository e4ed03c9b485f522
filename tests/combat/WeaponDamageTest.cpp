// A weapon's damage path and impact effects: the repeat guard, the armour
// modifier (of a carrier for a carried body), vampiric heals, a target without
// a damageable, and which impact effect a hit's material selects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WeaponWorld.h"
#include "effects/CoEffect.h"

namespace combat_test {
namespace {

using WeaponDamageTest = WeaponWorldTest;

// Sends one hit through DealDamage with fixed vectors and damage type, so only the weapon, the
// target and the amount vary between tests. A hit that goes through overwrites the -7 with the
// damage dealt and a held-back one leaves it, which tells a refused hit from one that dealt 0.
DamageResult Deal(CoWeapon* w, Entity* target, float damage) {
  DamageResult r;
  r.DamageDealt = -7.f;  // a value the guard must leave alone
  w->DealDamage(target, damage, kDAMAGE_Normal, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, -1.f, -1.f, &r);
  return r;
}

TEST_F(WeaponDamageTest, TheSameHolderHitsOneDamageableAtMostOnceIn15Steps) {
  // The two gaps sit on either side of the limit: 14 steps after the first hit the second is
  // dropped and -7 comes back, 15 steps after it the full 10 lands. Each round builds its own
  // holder and target, so the earlier round has no effect on it.
  for (int gap : {14, 15}) {
    SCOPED_TRACE(gap);
    Entity* holder = Holder("Holder");
    CoWeapon* w = Weapon(holder);
    Entity* target = Body("Target", {0, 0, 2});
    EXPECT_EQ(Deal(w, target, 10.f).DamageDealt, 10.f);
    for (int i = 0; i < gap; ++i) World()->Step();
    const DamageResult again = Deal(w, target, 10.f);
    EXPECT_EQ(again.DamageDealt, gap < 15 ? -7.f : 10.f);
    // Another holder is not held back.
    CoWeapon* other = Weapon(Holder("Other"));
    // With gap 14 the target is still inside the first holder's window here, and with gap 15 it
    // was hit in this very step. The guard therefore has to compare the holder as well as the
    // time.
    EXPECT_EQ(Deal(other, target, 10.f).DamageDealt, 10.f);
  }
}

TEST_F(WeaponDamageTest, TheArmourModifierIsTheReceiversAndACarriedBodyPassesItsHitsOn) {
  CoWeapon* w = Weapon(Holder("Holder"));
  w->m_damageModifiers[kARMOR_Vehicle] = 0.5f;
  Entity* carrier = Body("Carrier", {0, 0, 4}, {1.f, 1.f, 1.f});
  carrier->GetComponent<CoDamageable>()->m_armorType = kARMOR_Vehicle;
  Entity* rider = Body("Rider", {0, 2, 4}, {0.3f, 0.3f, 0.3f});
  auto* riderBody = static_cast<CoPhysics*>(rider->GetKnownComponent(kKC_Physics));
  auto* carrierBody = static_cast<CoTransform*>(carrier->GetKnownComponent(kKC_Transform));
  const Transform local{{0.f, 2.f, 0.f}, {0.f, 0.f, 0.f, 1.f}};
  // The local offset (0, 2, 0) is the distance already between the two bodies, so parenting leaves
  // the rider in place and changes only who answers for its hits.
  riderBody->SetParent(carrierBody, &local);
  // The rider is struck with 40, but the carrier's vehicle entry applies: 40 * 0.5 = 20. The logs
  // below confirm the route, with one result at the carrier and none at the rider.
  EXPECT_EQ(Deal(w, rider, 40.f).DamageDealt, 20.f);
  EXPECT_EQ(Log(carrier).results.size(), 1u);
  EXPECT_TRUE(Log(rider).results.empty());
  Entity* foot = Body("Foot", {3, 0, 0});
  EXPECT_EQ(Deal(w, foot, 40.f).DamageDealt, 40.f);  // infantry: modifier 1
  // The target bias is read by the same armour type; nothing to damage, no bias.
  w->m_targetBias[kARMOR_Vehicle] = 0.9f;
  EXPECT_EQ(w->GetTargetBias(carrier), 0.9f);
  // Only the vehicle entry was written, so this body's armour type still reads the default bias of
  // 0.5.
  EXPECT_EQ(w->GetTargetBias(foot), 0.5f);
  EXPECT_EQ(w->GetTargetBias(Body("Stone", {6, 0, 0}, {0.5f, 0.5f, 0.5f}, false)), 0.f);
}

TEST_F(WeaponDamageTest, AVampiricWeaponHealsItsHolderByTheShareOfWhatItDealt) {
  Entity* holder = Holder("Holder", {0, 0, 0}, true);
  auto* own = holder->GetComponent<CoDamageable>();
  own->SetCurrentHealth(50.f);
  CoWeapon* w = Weapon(holder);
  w->SetVampiricHealMultiplier(0.5f);
  Entity* target = Body("Target", {0, 0, 2});
  // The share is taken from the damage dealt: 40 * 0.5 = 20 takes the holder from 50 to 70. The
  // heal needs a damageable on the holder, so this one is created with it.
  EXPECT_EQ(Deal(w, target, 40.f).DamageDealt, 40.f);
  EXPECT_EQ(own->GetCurrentHealth(), 70.f);
  // Without a holder there is nobody to heal, and the hit still lands (once the
  // fresh damageable's "last hit at step 0 by nobody" lies 15 steps back).
  for (int i = 0; i < 15; ++i) World()->Step();
  CoWeapon* loose = Weapon(nullptr);
  loose->SetVampiricHealMultiplier(0.5f);
  EXPECT_EQ(Deal(loose, Body("Other", {3, 0, 0}), 40.f).DamageDealt, 40.f);
}

TEST_F(WeaponDamageTest, ATargetWithoutADamageableTakesNothingAndTheResultStaysReset) {
  CoWeapon* w = Weapon(Holder("Holder"));
  Entity* wall = Body("Wall", {0, 0, 2}, {2.f, 2.f, 0.1f}, false);
  DamageResult r;
  w->DealDamage(wall, 50.f, kDAMAGE_Normal, {0, 1, 2}, {0, 0, -1}, {0, 0, 2}, -1.f, -1.f, &r);
  EXPECT_FALSE(r.Intake);
  EXPECT_EQ(r.DamageDealt, 0.f);
}

struct Impact {
  RsHandle effect;
  std::string cue;
};
std::vector<Impact> g_impacts;
// The hook is a plain function without a context argument, so it reports through the file-level
// list. A test that installs it has to clear the list first and remove the hook afterwards.
void HearImpact(CoWeapon*, const CoWeapon::ImpactHit&, const RsRef<Effect>& effect,
                const SoundCue& cue) {
  g_impacts.push_back({effect.GetHandle(), cue.name.IsEmpty() ? "" : cue.name.CStr()});
}

TEST_F(WeaponDamageTest, TheMaterialsEntryPlaysAndAnEmptyOneFallsBackToDirt) {
  // Only dirt and rock get an entry, so flesh has to fall back. The two effects differ in name,
  // which lets the handles show which entry was chosen.
  auto* table = new (kMem_GameRsrc) EffectTable();
  table->m_effects[kPMT_Dirt].SetName("DirtFX");
  table->m_effects[kPMT_Rock].SetName("WoodFX");
  Install("Steps", EffectTableDescriptor(), table);
  CoWeapon* w = Weapon(Holder("Holder"));
  w->m_meleeImpactEffectTable.SetName("Steps");
  RsRef<Effect> dirt, wood;
  dirt.SetName("DirtFX");
  wood.SetName("WoodFX");
  CoWeapon::SetImpactHook(&HearImpact);
  g_impacts.clear();
  CoWeapon::ImpactHit hit;
  hit.position = {0, 1, 2};
  w->PlayImpactEffects(hit, nullptr, kPMT_Flesh);
  w->PlayImpactEffects(hit, nullptr, kPMT_Rock);
  // Shown only when no intake ran, or it dealt damage and shows hit effects.
  DamageResult ignored;
  ignored.Intake = true;
  ignored.ShowHitEffects = true;
  // Intake ran and the flag is set, but the damage is 0, so nothing plays and the list stays at
  // two impacts.
  w->PlayImpactEffects(hit, &ignored, kPMT_Dirt);
  DamageResult dealt = ignored;
  dealt.DamageDealt = 5.f;
  w->PlayImpactEffects(hit, &dealt, kPMT_Dirt);
  dealt.ShowHitEffects = false;
  w->PlayImpactEffects(hit, &dealt, kPMT_Dirt);
  DamageResult noIntake;
  // Without an intake neither the damage nor the flag is consulted: both are at their defaults
  // here, yet the rock effect plays as the fourth impact.
  w->PlayImpactEffects(hit, &noIntake, kPMT_Rock);
  // Removed ahead of the ASSERT below, which returns from the test on failure and would leave the
  // hook installed for later tests.
  CoWeapon::SetImpactHook(nullptr);
  ASSERT_EQ(g_impacts.size(), 4u);
  EXPECT_EQ(g_impacts[0].effect, dirt.GetHandle());
  EXPECT_EQ(g_impacts[1].effect, wood.GetHandle());
  EXPECT_EQ(g_impacts[2].effect, dirt.GetHandle());
  EXPECT_EQ(g_impacts[3].effect, wood.GetHandle());
}

TEST_F(WeaponDamageTest, AnAttachedImpactRidesOnAnEntityParentedToTheTarget) {
  auto* table = new (kMem_GameRsrc) EffectTable();
  table->m_effects[kPMT_Dirt].SetName("DirtFX");
  Install("Steps", EffectTableDescriptor(), table);
  CoWeapon* w = Weapon(Holder("Holder"));
  w->m_meleeImpactEffectTable.SetName("Steps");
  w->m_attachImpactFXToTarget = true;
  Entity* target = Body("Target", {0, 1, 3});
  CoWeapon::ImpactHit hit;
  hit.entity = target;
  hit.position = {0, 1.5f, 2.6f};
  hit.normal = {0, 0, -1};
  // A null result counts like one without an intake, so the effect is shown, and flesh falls back
  // to the dirt entry.
  w->PlayImpactEffects(hit, nullptr, kPMT_Flesh);
  Array<Component*> effects(kMem_Temp1);
  SimWorld* second = SimulationManager::Instance().GetWorld(1);
  SimWorld::CollectComponents(effects, *second, CoEffect::StaticType());
  ASSERT_EQ(effects.Count(), 1u);
  Entity* attachment = effects[0]->GetOwner();
  EXPECT_STREQ(attachment->GetBaseName().CStr(), "AttachImpactFX");
  auto* t = static_cast<CoTransform*>(attachment->GetKnownComponent(kKC_Transform));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetParent(), target->GetKnownComponent(kKC_Transform));
  // Parenting must not shift the effect: its world position stays at the hit, half a metre above
  // and 0.4 m in front of the target's origin at (0, 1, 3).
  const vec3 at = t->GetWorldPosition();
  EXPECT_NEAR(at.y, 1.5f, 1e-5f);
  EXPECT_NEAR(at.z, 2.6f, 1e-5f);
}

TEST_F(WeaponDamageTest, DroppingEndsTheSwingAndAnUnkeptDropClearsPersistence) {
  Entity* holder = Holder("Holder");
  CoWeapon* w = Weapon(holder, Blade());
  w->GetOwner()->SetPersistent(true);
  w->SetActive(true, 0, nullptr);
  w->Drop(true);
  EXPECT_FALSE(w->IsActive());
  EXPECT_TRUE(w->GetOwner()->IsPersistent());
  // The first drop let go of the weapon, so it is picked up again to give the second drop a holder
  // to release.
  w->PickUp(holder);
  w->Drop(false);
  EXPECT_FALSE(w->GetOwner()->IsPersistent());
  EXPECT_EQ(w->GetHolder(), nullptr);
}

}  // namespace
}  // namespace combat_test
