// The damageable's attributes and small operations: health, resistance, the
// regeneration delay in whole steps, drowning rates, invulnerability as a
// counter, heals and listeners.
#include "combat/CoDamageable.h"

#include <gtest/gtest.h>

#include <vector>

#include "CombatWorld.h"
#include "combat/CombatEnums.h"
#include "world/EntityMessages.h"
#include "world/SimWorld.h"
#include "reflect/EnumRegistry.h"
#include "support/LogCapture.h"

namespace {

using combat_test::CombatWorldTest;
using combat_test::CountingListener;

// Sets one attribute or runs one operation on a grunt and reads the outcome through getters,
// listeners, messages or the state's name. Tests about time move it on with World()->Step(), while
// the others act within a single step. CountingListener adds up what the damageable tells, which
// keeps quiet changes apart from announced ones. The enumeration test stands outside the fixture:
// it needs no world, but must initialize the globals and register the enumerations before asking
// the registry.
class DamageableTest : public CombatWorldTest {};

TEST(CombatEnumTest, TablesHaveTheirCountsValuesAndRegistrationOrder) {
  InitCombatGlobals();
  RegisterCombatEnumerations();
  // Counts and names run parallel to kCombatEnumTables, so a table added or moved there must move
  // here too. The 27 of InventorySlots takes in kSLOT_Num and kSLOT_Invalid.
  const uint32_t counts[] = {5, 4, 27, 4, 5, 27, 34, 22};
  const char* names[] = {"Directions", "AvatarOrders",   "DamageTypes",     "ArmorTypes",
                         "BuffSlots",  "InventorySlots", "PlayerAbilities", "OrderAbilities"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_STREQ(kCombatEnumTables[i].name, names[i]);
    EXPECT_EQ(EnumRegistry::CountOf(kCombatEnumTables[i].key), counts[i]) << names[i];
  }
  struct Row {
    EnumKey key;
    const char* name;
    int value;
  };
  // The rows favour values that an entry's position would not give: the negative ones, and
  // 4194305, which is 2^22 + 1 in a table of 34 entries.
  const Row rows[] = {
      {EnumRegistry::KeyOf<InventorySlots>(), "kSLOT_Relic", 15},
      {EnumRegistry::KeyOf<InventorySlots>(), "kSLOT_Num", 25},
      {EnumRegistry::KeyOf<InventorySlots>(), "kSLOT_Invalid", -1},
      {EnumRegistry::KeyOf<OrderAbilities>(), "kOA_All", -1},
      {EnumRegistry::KeyOf<PlayerAbilities>(), "kPA_All", -1},
      {EnumRegistry::KeyOf<PlayerAbilities>(), "kPA_HandBreak", 4194305},
      {EnumRegistry::KeyOf<DamageTypes>(), "kDAMAGE_Scorcher", 26},
      {EnumRegistry::KeyOf<Directions>(), "kDIRECTION_None", 4},
  };
  for (const Row& r : rows) {
    int value = 0;
    // A failed lookup ends the test, so the starting 0 is never compared as if it had been found.
    ASSERT_TRUE(EnumRegistry::TryValueOf(r.key, r.name, &value)) << r.name;
    EXPECT_EQ(value, r.value) << r.name;
  }
  // kSLOT_Relic comes after kSLOT_Flag, though its value is lower.
  Array<const char*> all(kMem_Temp1);
  Array<int> values(kMem_Temp1);
  EnumRegistry::GetAll(all, values);
  // If neither name turned up, the check below would compare -1 with 0 and fail.
  int flag = -1, relic = -1;
  for (uint32_t i = 0; i < all.Count(); ++i) {
    if (strcmp(all[i], "kSLOT_Flag") == 0) flag = int(i);
    if (strcmp(all[i], "kSLOT_Relic") == 0) relic = int(i);
  }
  EXPECT_EQ(relic, flag + 1);
}

TEST_F(DamageableTest, AttributesKeepTheirRulesWhenSet) {
  CoDamageable* d = Grunt("G", nullptr);
  // The regeneration delay is kept in whole steps of 1/30 s, truncated.
  struct DelayRow {
    float seconds;
    uint32_t steps;
  };
  // With 30 steps a second, 0.05 s is 1.5 steps and keeps 1. One second falls just short of 30 in
  // float arithmetic and keeps 29.
  for (const DelayRow& r : {DelayRow{1.0f, 29}, DelayRow{0.05f, 1}, DelayRow{0.f, 0}}) {
    d->SetRegenDelayFromDamage(r.seconds);
    EXPECT_EQ(d->GetRegenDelaySteps(), r.steps) << r.seconds;
  }
  d->SetRegenDelayFromDamage(1.f);
  // Reading back gives the whole steps in seconds, 29/30, not the 1 s that was set.
  EXPECT_NEAR(d->GetRegenDelayFromDamage(), 0.966667f, 1e-5f);

  // A new maximum keeps the share of health: 50 of 100 becomes 100 of 200. The health therefore
  // has to be set first.
  d->SetCurrentHealth(50.f);
  d->SetMaxHealth(200.f);
  EXPECT_EQ(d->GetCurrentHealth(), 100.f);
  {
    // The capture covers just these two calls. Zero and NaN are each refused with one log line,
    // and the maximum stays 200.
    LogCapture log;
    d->SetMaxHealth(0.f);
    d->SetMaxHealth(std::nanf(""));
    EXPECT_EQ(d->GetMaxHealth(), 200.f);
    EXPECT_EQ(log.Count("MaxHealth"), 2);
  }

  // Resistances combine by what they let through: 0.5 times 0.5 leaves 0.25 of the damage, so the
  // result is 0.75 and not 1.
  d->Resistance().Add(0.5f);
  d->Resistance().Add(0.5f);
  EXPECT_EQ(d->GetDamageResistance(), 0.75f);

  // Two calls with true need two with false; after the first false the count is still 1.
  d->SetInvulnerable(true);
  d->SetInvulnerable(true);
  d->SetInvulnerable(false);
  EXPECT_TRUE(d->GetInvulnerable());
  d->SetInvulnerable(false);
  d->SetInvulnerable(false);  // not below 0
  EXPECT_FALSE(d->GetInvulnerable());
  // Had the extra false above taken the count to -1, this call would only bring it to 0 and the
  // grunt would stay vulnerable.
  d->SetInvulnerable(true);
  EXPECT_TRUE(d->GetInvulnerable());
}

TEST_F(DamageableTest, DrowningRateGrowsWithDepthUpToItsMaximum) {
  CoDamageable* d = Grunt("G", nullptr);
  struct Row {
    float depth;
    float rate;
  };
  // The rate is 0 up to a depth of 0.5 and 300 from 8 on. Halfway between, at 4.25, it is half the
  // maximum, 150.
  for (const Row& r :
       {Row{4.25f, 150.f}, Row{8.5f, 300.f}, Row{8.f, 300.f}, Row{0.5f, 0.f}, Row{0.f, 0.f}})
    EXPECT_FLOAT_EQ(d->DrowningRateAt(r.depth), r.rate) << r.depth;
}

TEST_F(DamageableTest, RegenerationWaitsItsDelayHealsQuietlyAndADrainKills) {
  CoDamageable* d = Grunt("G", nullptr);
  CountingListener listener;
  d->AddListener(&listener);
  d->SetRegenRatePerSec(30.f);       // one a step
  d->SetRegenDelayFromDamage(0.1f);  // 3 steps
  Hit(d, 10.f);
  EXPECT_EQ(d->GetCurrentHealth(), 90.f);
  // Two steps are within the delay of three, so nothing heals yet.
  for (int i = 0; i < 2; ++i) World()->Step();
  EXPECT_EQ(d->GetCurrentHealth(), 90.f);
  // Healing begins with the third step after the hit. Steps three, four and five add one each, 90
  // to 93.
  for (int i = 0; i < 3; ++i) World()->Step();
  EXPECT_NEAR(d->GetCurrentHealth(), 93.f, 1e-3f);
  EXPECT_EQ(listener.healed, 0.f);  // regeneration tells nobody
  // This rate takes 100 a step, more than the 93 that are left.
  d->SetRegenRatePerSec(-3000.f);
  World()->Step();
  World()->Step();
  EXPECT_TRUE(d->IsDead());
  d->SetRegenRatePerSec(0.f);
  EXPECT_EQ(d->GetRegenRatePerSec(), 0.f);
}

TEST_F(DamageableTest, TheDamageTextureFollowsHealthAndTheHeartLiesAboveTheBody) {
  CoDamageable* d = Grunt("G", nullptr, {1, 2, 3});
  // A quarter of the health is left, so three quarters are missing; that is the amount expected
  // once the texture is there.
  d->SetCurrentHealth(25.f);
  EXPECT_EQ(d->GetDamageTextureAmount(), 0.f);  // no damage texture
  d->m_hasDamageTexture = true;
  EXPECT_FLOAT_EQ(d->GetDamageTextureAmount(), 0.75f);
  // The health share of 0.25 lies below the lower end of this range, which gives the full amount.
  d->m_damageTextureDisplayRange = {0.5f, 1.f};
  EXPECT_FLOAT_EQ(d->GetDamageTextureAmount(), 1.f);  // clamped
  CoDamageable::SetGoreEnabled(false);
  EXPECT_EQ(d->GetDamageTextureAmount(), 0.f);
  // The switch is static and shared by all damageables, so leaving it off would reach into later
  // tests.
  CoDamageable::SetGoreEnabled(true);
  // Without physics: the transform's place plus the override, turned with the body.
  d->m_heartOverride = {0, 1, 2};
  vec3 heart;
  // This body is not turned, so the place is the plain sum: (1, 2, 3) and (0, 1, 2) give (1, 3,
  // 5).
  d->GetHeartPosition(heart);
  EXPECT_FLOAT_EQ(heart.x, 1.f);
  EXPECT_FLOAT_EQ(heart.y, 3.f);
  EXPECT_FLOAT_EQ(heart.z, 5.f);
}

TEST_F(DamageableTest, HealsScaleByTheHealRateAndTellListenersOnlyWhenAsked) {
  CoDamageable* d = Grunt("G", nullptr);
  CountingListener listener;
  d->AddListener(&listener);
  d->SetCurrentHealth(50.f);
  // The added 1 comes on top of a base rate of 1, so a heal of 10 gives 20 and takes 50 to 70.
  d->HealRate().Add(1.f);  // twice as much
  d->Heal(10.f, false);
  EXPECT_EQ(d->GetCurrentHealth(), 70.f);
  EXPECT_EQ(listener.healed, 0.f);
  d->Heal(40.f, true);  // 80 before the cap
  EXPECT_EQ(d->GetCurrentHealth(), 100.f);
  // The listener hears the scaled heal of 80, not the 30 that fitted under the maximum.
  EXPECT_EQ(listener.healed, 80.f);
}

TEST_F(DamageableTest, AListenerThatGoesAwayLeavesEveryDamageableItJoined) {
  CoDamageable* a = Grunt("A", nullptr);
  CoDamageable* b = Grunt("B", nullptr);
  CountingListener stays;
  {
    // This listener ends with the inner block and has to take itself off both damageables, with
    // both of its entries on the first.
    CountingListener leaves;
    a->AddListener(&leaves);
    a->AddListener(&leaves);  // duplicates allowed
    b->AddListener(&leaves);
    a->AddListener(&stays);
    EXPECT_EQ(a->GetListeners().Count(), 3u);
  }
  EXPECT_EQ(a->GetListeners().Count(), 1u);
  EXPECT_TRUE(b->GetListeners().IsEmpty());
  // A pointer left in the list would be called here after its listener is gone.
  Hit(a, 10.f);
  EXPECT_EQ(stays.damaged, 1);
}

// The world keeps the game's damageables in a group of their own, in the order
// they joined: gathering them is reading the group.
TEST_F(DamageableTest, DamageablesHaveAGroupOfTheirOwnInJoinOrder) {
  // The group is there before this test makes any grunt.
  const int group = World()->FindComponentGroup(CachedTypeOf<CoDamageable>());
  ASSERT_GE(group, 0);
  EXPECT_EQ(World()->GetGroupClass(uint32_t(group)), CachedTypeOf<CoDamageable>());
  EXPECT_NE(group, World()->FindComponentGroup(CoDamageableBase::StaticType()));
  std::vector<Component*> made;
  for (const char* name : {"A", "B", "C"}) made.push_back(Grunt(name, nullptr));
  // Only the component of B is destroyed, so the gathering must skip it and keep A before C.
  made[1]->GetOwner()->DestroyComponent(made[1]);
  Array<Component*> found(kMem_Temp1);
  SimWorld::CollectComponents(found, *World(), CachedTypeOf<CoDamageable>());
  ASSERT_EQ(found.Count(), 2u);
  EXPECT_EQ(found[0], made[0]);
  EXPECT_EQ(found[1], made[2]);
  // Emptied so that the next count belongs to the base class search alone.
  found.Clear();
  SimWorld::CollectComponents(found, *World(), CoDamageableBase::StaticType());
  EXPECT_EQ(found.Count(), 2u) << "the base class still finds them";
}

TEST_F(DamageableTest, StartsIdleAndStunnedEntitiesCannotInteract) {
  CoDamageable* d = Grunt("G", nullptr);
  EXPECT_STREQ(StateName(d), "CoDamageable::Idle");
  EXPECT_TRUE(d->CanInteract());
  d->m_allowInteractionWhenStunned = false;
  d->Kill(kDAMAGE_Ranged, nullptr);
  EXPECT_TRUE(d->IsDead());
  EXPECT_FALSE(d->CanInteract());
}

TEST_F(DamageableTest, DyingTellsTheEntityWhoKilledItOnce) {
  struct Listener : RTTIObject {
    void OnMessage(Message* m) override {
      // The last killer heard is kept, so a second message would replace B with A and show in the
      // check below.
      if (IsMessage<KilledMessage>(m)) killer = static_cast<KilledMessage*>(m)->m_killer.Get();
      if (IsMessage<EndImpactReflexMessage>(m)) ++ends;
    }
    Entity* killer = nullptr;
    int ends = 0;
  } listener;
  CoDamageable* d = Grunt("G", nullptr);
  CoDamageable* a = Grunt("A", nullptr);
  CoDamageable* b = Grunt("B", nullptr);
  d->GetOwner()->AddMessageListener(&listener);
  d->Kill(kDAMAGE_Normal, b->GetOwner());
  d->Kill(kDAMAGE_Normal, a->GetOwner());  // once only
  // The listener is local and must leave the entity before it ends.
  d->GetOwner()->RemoveMessageListener(&listener);
  EXPECT_EQ(listener.killer, b->GetOwner());
  EXPECT_EQ(listener.ends, 1);
  EXPECT_TRUE(d->IsDead());
  EXPECT_FALSE(d->CanInteract());
}

}  // namespace
