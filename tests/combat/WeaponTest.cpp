// The weapon component: its attributes, activation (the melee attack explosion,
// the mesh uses, the exclusion list), the pacing of pending shots over muzzles,
// dropping, and "SetWeaponActive" as scripts call it.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstring>
#include <string>

#include "WeaponWorld.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "script/LuaScriptState.h"

namespace combat_test {
namespace {

using WeaponTest = WeaponWorldTest;

// A weapon that may always fire and counts its shots and their muzzles.
class FiringWeapon : public CoWeapon {
 public:
  // Takes target and range out of the decision, so the pacing test sees only the pending count and
  // the muzzle order.
  bool CanFire() override { return true; }
  // Notes the muzzle index as it stands at the moment of the shot. The base version is not called,
  // so no ray is cast and no tracer is spawned.
  void FireWeapon() override { muzzles.push_back(GetMuzzleIndex()); }
  std::vector<int32_t> muzzles;
};

TEST_F(WeaponTest, EveryAttributeIsRegisteredWithItsDefault) {
  const AttributeList& all = CoWeapon::GetAttributes();
  // The weapon's list includes the attributes inherited from the pickup, so these are subtracted.
  // Adding or removing a weapon attribute changes this number.
  EXPECT_EQ(all.Count() - CoPickup::GetAttributes().Count(), 110u);
  CoWeapon* w = Weapon(nullptr);
  Object* o = static_cast<Object*>(static_cast<RTTIObject*>(w));
  struct Default {
    const char* name;
    const char* text;  // the value written back
  };
  // The texts are what the attribute writer produces: angles in degrees, enums by name and a true
  // flag as 1.
  const Default defaults[] = {
      {"MeleeDamage", "50"},
      {"MeleeDamageImpulseMag", "2"},
      {"MeleeAttackAngle", "90"},
      {"FireConeAngle", "360"},
      {"MuzzleAngle", "25"},
      {"AttackRangeBuffer", "2"},
      {"FireInterval", "-1"},
      {"TurningSpeed", "50"},
      {"StopAtFirstHit", "1"},
      {"MeleeDamageType", "kDAMAGE_Normal"},
      {"RangedDamageType", "kDAMAGE_Ranged"},
      {"RangedWeaponMode", "kRWM_Ray"},
      {"TrajectoryAffinity", "kTA_None"},
      {"DamageMultiplier", "1"},
      {"AutoHolsterTime", "-1"},
      {"NumBulletsPerShot", "1"},
  };
  for (const Default& d : defaults) {
    Attribute* a = FindAttribute(d.name, all);
    ASSERT_NE(a, nullptr) << d.name;
    TextOutputDataStream out;
    a->Write(o, out);
    EXPECT_STREQ(out.GetText().CStr(), d.text) << d.name;
  }
  // The angles are compared with a tolerance, unlike the plain floats around them, and the getters
  // answer in degrees too.
  EXPECT_NEAR(w->GetMeleeAttackAngle(), 90.f, 1e-4f);
  EXPECT_NEAR(w->GetFireConeAngle(), 360.f, 1e-3f);
  EXPECT_STREQ(FindAttribute("Subdivide", all)->GetDescription(),
               "Weapon swings that rotate more than this limit will be subdivided");
  EXPECT_TRUE(FindAttribute("DamageMultiplier", all)->GetFlags() & kAF_ReadOnly);
  // The damage scaler is the first factor; hot weapons add to it.
  w->DamageScaler().Add(1.f);
  EXPECT_EQ(w->GetDamageMultiplier(), 2.f);
  w->DamageScaler().Add(-1.f);
  EXPECT_EQ(w->GetDamageMultiplier(), 1.f);
}

TEST_F(WeaponTest, NonFiniteAngleAndSubdivisionAndNegativeSubdivisionAreRefused) {
  CoWeapon* w = Weapon(nullptr);
  // A valid value goes in first, so the two refused calls have something to preserve: the limit
  // must still read 30 and not fall back to a default.
  w->SetSubdivide(30.f);
  w->SetSubdivide(NAN);
  w->SetSubdivide(-1.f);
  w->SetMeleeAttackAngle(INFINITY);
  w->SetMeleeDamageImpulseDir({NAN, 0.f, 0.f});
  EXPECT_EQ(w->GetSubdivide(), 30.f);
  EXPECT_EQ(w->GetMeleeAttackAngle(), 90.f);
  EXPECT_EQ(w->GetMeleeDamageImpulseDir(), (vec3{0.f, 0.f, 1.f}));
  // An accepted direction is stored at unit length: (0, 0, -4) becomes (0, 0, -1). The NaN vector
  // before it left the default +z in place.
  w->SetMeleeDamageImpulseDir({0.f, 0.f, -4.f});
  EXPECT_EQ(w->GetMeleeDamageImpulseDir(), (vec3{0.f, 0.f, -1.f}));
}

TEST_F(WeaponTest, ActivatingTwiceExplodesOnceAndHoldsTheMeshUsesOnce) {
  Entity* holder = Holder("Holder");
  CoWeapon* w = Weapon(holder, Blade());
  Entity* target = Body("Target", {2.f, 0.f, 0.f});
  // The target stands 2 m away, well inside the blast radius of 5, so each explosion would add one
  // result to its log.
  auto* blast = new (kMem_Entity) ExplosionData;
  blast->SetRadius(5.f);
  blast->SetDamageAmount(10.f);
  w->SetMeleeAttackExplosion(blast);
  Array<RsRef<MeshSet>> meshes(kMem_Temp1);
  meshes.Resize(2);
  meshes[0].SetName("Hilt");
  meshes[1].SetName("Guard");
  w->SetMeshReferences(meshes);
  EXPECT_EQ(w->GetMeshUsesHeld(), 0);
  w->SetActive(true, 0, nullptr);
  // The second call finds the weapon already active and must change nothing: one result instead of
  // two, and 2 mesh uses held instead of 4.
  w->SetActive(true, 0, nullptr);
  EXPECT_EQ(Log(target).results.size(), 1u);
  EXPECT_EQ(Log(target).results[0].Info.Attacker.Get(), holder);
  EXPECT_EQ(w->GetMeshUsesHeld(), 2);
  // Changing the list while active moves the uses with it.
  meshes.Resize(1);
  // The uses follow the new list at once, from 2 to 1. If the old ones were kept, the count would
  // not return to 0 on deactivation.
  w->SetMeshReferences(meshes);
  EXPECT_EQ(w->GetMeshUsesHeld(), 1);
  w->SetActive(false, 0, nullptr);
  // Deactivating twice must release the uses only once, so the count ends at 0 and not below it.
  w->SetActive(false, 0, nullptr);
  EXPECT_EQ(w->GetMeshUsesHeld(), 0);
}

TEST_F(WeaponTest, WithTheHolderGoneTheExplosionHasNoAttacker) {
  Entity* holder = Holder("Holder");
  CoWeapon* w = Weapon(holder, Blade());
  Entity* target = Body("Target", {2.f, 0.f, 0.f});
  auto* blast = new (kMem_Entity) ExplosionData;
  blast->SetRadius(5.f);
  blast->SetDamageAmount(10.f);
  w->SetMeleeAttackExplosion(blast);
  holder->Destroy();
  // The flush finishes the destruction before the weapon is activated, so its reference to the
  // holder reads null. The blast still goes off, with the weapon's entity as its source.
  SimulationManager::Instance().FlushDeletedEntities();
  w->SetActive(true, 0, nullptr);
  ASSERT_EQ(Log(target).results.size(), 1u);
  EXPECT_EQ(Log(target).results[0].Info.Attacker.Get(), nullptr);
  EXPECT_EQ(Log(target).results[0].Info.Source.Get(), w->GetOwner());
}

TEST_F(WeaponTest, ActivationResetsTheExclusionsAndTargetOnlyWithARigidBody) {
  Entity* holder = Holder("Holder");
  Entity* extra = Holder("Extra");
  Entity* aim = Holder("Aim");
  // No rigid body record is given here, so activation leaves the aim alone and builds no exclusion
  // list, even though an extra entity is passed.
  CoWeapon* plain = Weapon(holder);
  plain->SetTargetEntity(aim);
  plain->SetActive(true, 0, extra);
  EXPECT_EQ(plain->GetTargetEntity(), aim);
  EXPECT_TRUE(plain->GetSweepExclusions().IsEmpty());
  CoWeapon* sword = Weapon(holder, Blade());
  sword->SetTargetEntity(aim);
  sword->SetActive(true, 0, extra);
  EXPECT_EQ(sword->GetTargetEntity(), nullptr);
  EXPECT_EQ(sword->GetTargetMode(), CoWeapon::kTarget_None);
  // With a record, activation drops the aim and rebuilds the list in this order: the weapon's own
  // entity, its holder, then the extra entity passed in.
  ASSERT_EQ(sword->GetSweepExclusions().Count(), 3u);
  EntityRef first = sword->GetSweepExclusions()[0], second = sword->GetSweepExclusions()[1],
            third = sword->GetSweepExclusions()[2];
  EXPECT_EQ(first.Get(), sword->GetOwner());
  EXPECT_EQ(second.Get(), holder);
  EXPECT_EQ(third.Get(), extra);
  // Dropping ends the swing.
  sword->Drop(true);
  EXPECT_FALSE(sword->IsActive());
}

TEST_F(WeaponTest, PendingShotsWalkTheMuzzlesAndCountDown) {
  struct Case {
    int muzzles;
    int32_t shots;
    int ticks;
    std::vector<int32_t> fired;
  };
  // The index moves on before the shot is recorded, so three muzzles start at 1 and wrap: 1, 2, 0,
  // 1. The two ticks left over fire nothing. With one muzzle or none the index stays 0, and a
  // count of -1 keeps firing on every tick.
  const Case cases[] = {
      {1, 3, 5, {0, 0, 0}},
      {3, 4, 6, {1, 2, 0, 1}},
      {0, -1, 4, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    FiringWeapon* w = Weapon<FiringWeapon>(nullptr);
    for (int i = 0; i < c.muzzles; ++i) w->m_muzzleOffsets.Add(vec3{float(i), 0.f, 0.f});
    w->StartFiring(c.shots);
    // The weapon is ticked directly and the world is not stepped, so the number of ticks is exact.
    // At the default fire interval of -1 each tick can take one shot.
    for (int i = 0; i < c.ticks; ++i) w->Tick(1.f / 30.f);
    EXPECT_EQ(w->muzzles, c.fired) << c.muzzles << " muzzles";
    EXPECT_EQ(w->GetPendingShots(), c.shots < 0 ? -1 : 0);
    w->StopFiring();
    w->Tick(1.f / 30.f);
    EXPECT_EQ(w->muzzles.size(), c.fired.size());
  }
}

class WeaponScriptTest : public WeaponWorldTest {
 protected:
  void SetUp() override {
    WeaponWorldTest::SetUp();
    L = LuaNewEngineState();
    LuaOpenMainStateLibraries(L);
  }
  void TearDown() override {
    // The Lua state is closed before the world goes down, the reverse of the order in SetUp.
    lua_close(L);
    WeaponWorldTest::TearDown();
  }
  // A Lua error is reported as a test failure together with the code that raised it, so a call
  // that is merely ignored must also return without an error.
  void Run(const std::string& code) {
    if (luaL_dostring(L, code.c_str()) != 0) ADD_FAILURE() << lua_tostring(L, -1) << " in " << code;
  }
  lua_State* L = nullptr;
};

TEST_F(WeaponScriptTest, SetWeaponActiveTakesExactlyAnObjectAndAValue) {
  CoWeapon* w = Weapon(Holder("Holder"), Blade());
  // Weapon() names its entities "Weapon"; the scripts look this one up by the name given here.
  w->GetOwner()->SetName(Name("Blade"));
  struct Step {
    const char* code;
    bool active;
  };
  // The rows build on each other, as each starts from the state the last one left. A call with one
  // or three arguments is ignored, which is tried both while inactive and while active. The number
  // 1 counts as true, and an explicit nil is a value that switches the weapon off, unlike a
  // missing argument.
  const Step steps[] = {
      {"game.SetWeaponActive('Blade')", false},
      {"game.SetWeaponActive('Blade', true, 1)", false},
      {"game.SetWeaponActive('Blade', 1)", true},
      {"game.SetWeaponActive('Blade', true, 1)", true},
      {"game.SetWeaponActive('Blade', nil)", false},
      {"game.SetWeaponActive('Blade', true)", true},
      {"game.SetWeaponActive('Blade', false)", false},
      {"game.SetWeaponActive('Nobody', true)", false},
  };
  for (const Step& s : steps) {
    Run(s.code);
    EXPECT_EQ(w->IsActive(), s.active) << s.code;
  }
}

}  // namespace
}  // namespace combat_test
