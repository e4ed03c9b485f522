// Explosions: the record's defaults, setters and copies, its text form when a
// weapon owns it, and what one explosion does to the bodies around its centre.
#include <gtest/gtest.h>

#include <string>

#include <cmath>
#include <cstring>

#include "WeaponWorld.h"
#include "support/LogCapture.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"

namespace combat_test {
namespace {

using ExplosionTest = WeaponWorldTest;

// Each setter leaves the old value standing when it refuses a new one and notes the refusal for
// later, so the test checks the value kept, the pending flag and the log in turn. Radius is set to
// 6 first, to tell a kept value from the default 0.
TEST_F(ExplosionTest, TheRecordNormalisesItsDirectionRefusesNonFiniteNumbersAndCopiesWhole) {
  ExplosionData d;
  EXPECT_EQ(d.m_radius, 0.f);
  EXPECT_EQ(d.m_damageType, kDAMAGE_Explosion);
  EXPECT_EQ(d.m_damageResponseTime, -1.f);
  EXPECT_LE(d.m_cameraShake.m_strength, 0.f);
  // A length of 5 is divided out, so {0, 0, 5} is stored as {0, 0, 1}.
  d.SetImpulseDir({0.f, 0.f, 5.f});
  EXPECT_EQ(d.m_impulseDir, (vec3{0.f, 0.f, 1.f}));
  d.SetImpulseDir({0.f, 0.000001f, 0.f});  // too short to normalise: kept as given
  EXPECT_EQ(d.m_impulseDir.y, 0.000001f);
  d.SetRadius(6.f);
  EXPECT_FALSE(d.HasRefusals());
  // Four setters get one bad number each, which is where the count of 4 below comes from. For the
  // direction a single NaN component is enough to refuse the whole vector, leaving the tiny y of
  // 0.000001 from before.
  d.SetRadius(NAN);
  d.SetDamageAmount(INFINITY);
  d.SetImpulseMag(NAN);
  d.SetImpulseDir({NAN, 0.f, 1.f});
  EXPECT_TRUE(d.HasRefusals());
  {
    // The capture lives only in this block, so the count takes in nothing but the lines of this
    // one report.
    LogCapture log;
    d.ReportRefusals("Owner", "Blast");
    EXPECT_EQ(log.Count("refused"), 4);
    EXPECT_TRUE(log.Contains("Owner: Blast.Radius nan refused (not a finite number); 6 kept"));
  }
  // Reporting also empties the pending refusals, so the same ones are not logged twice.
  EXPECT_FALSE(d.HasRefusals());
  EXPECT_EQ(d.m_radius, 6.f);
  EXPECT_EQ(d.m_damageAmount, 0.f);
  EXPECT_EQ(d.m_impulseMag, 0.f);
  EXPECT_EQ(d.m_impulseDir.y, 0.000001f);

  // These fields are moved off their defaults before copying, so a copy that missed one would show
  // the default instead. The shake strength is nested in its own record and is checked for both
  // the copy constructor and the assignment.
  d.m_cameraShake.m_strength = 2.f;
  d.m_allowFriendlyFire = true;
  d.m_effect.SetName("DirtFX");
  ExplosionData copy(d);
  EXPECT_EQ(copy.m_radius, 6.f);
  EXPECT_TRUE(copy.m_allowFriendlyFire);
  EXPECT_EQ(copy.m_cameraShake.m_strength, 2.f);
  EXPECT_EQ(copy.m_effect, d.m_effect);
  ExplosionData assigned;
  assigned = d;
  EXPECT_EQ(assigned.m_cameraShake.m_strength, 2.f);

  const AttributeList& list = ExplosionData::StaticAttributes();
  for (const char* name :
       {"Radius", "DamageAmount", "DamageType", "ImpulseDir", "ImpulseMag", "Buff", "Effect",
        "AllowFriendlyFire", "DamageResponseTime", "DamageResponseDistance", "CameraShake"})
    EXPECT_NE(FindAttribute(name, list), nullptr) << name;
  // Eleven names are looked up above, and the total is the inherited attributes plus 11. An
  // attribute added or dropped therefore fails here until the list of names is brought up to date.
  EXPECT_EQ(list.Count(), Object::GetAttributes().Count() + 11);
  // The leading space is part of the description and must match exactly.
  EXPECT_STREQ(FindAttribute("DamageResponseDistance", list)->GetDescription(),
               " For flinch damage");
}

// The attribute is read three times on one weapon, because the second and third reads must replace
// what the one before left: first a full record, then a sparse one, then null.
TEST_F(ExplosionTest, AWeaponOwnsItsExplosionReadFromTextAndNullFreesIt) {
  CoWeapon* w = Weapon(nullptr);
  Attribute* a = FindAttribute("MeleeAttackExplosion", CoWeapon::GetAttributes());
  ASSERT_NE(a, nullptr);
  const char* text = "ExplosionData { Radius = 6; DamageAmount = 40; ImpulseDir = <0, 0, 3>; }";
  // The stream is given the length without the terminating zero.
  TextInputDataStream in(text, uint32_t(strlen(text)));
  a->Read(static_cast<Object*>(static_cast<RTTIObject*>(w)), in);
  ASSERT_NE(w->GetMeleeAttackExplosion(), nullptr);
  EXPECT_EQ(w->GetMeleeAttackExplosion()->m_radius, 6.f);
  // The text says <0, 0, 3> and the record holds {0, 0, 1}, so a direction read from text is
  // normalised just as one given to the setter.
  EXPECT_EQ(w->GetMeleeAttackExplosion()->m_impulseDir, (vec3{0.f, 0.f, 1.f}));
  // A value read again is a fresh record with the defaults.
  const char* again = "ExplosionData { ImpulseMag = 5; }";
  TextInputDataStream in2(again, uint32_t(strlen(again)));
  a->Read(static_cast<Object*>(static_cast<RTTIObject*>(w)), in2);
  // The radius of 6 from the first read is gone, since nothing is merged from the old record into
  // the new one.
  EXPECT_EQ(w->GetMeleeAttackExplosion()->m_radius, 0.f);
  EXPECT_EQ(w->GetMeleeAttackExplosion()->m_impulseMag, 5.f);
  const char* none = ";";  // an empty value is the null token
  TextInputDataStream in3(none, uint32_t(strlen(none)));
  a->Read(static_cast<Object*>(static_cast<RTTIObject*>(w)), in3);
  EXPECT_EQ(w->GetMeleeAttackExplosion(), nullptr);
}

TEST_F(ExplosionTest, APrototypesNonFiniteNumbersAreRefusedOnLinesNamingIt) {
  // 1e39 is beyond the largest float, about 3.4e38, so it turns into infinity on the way in. That
  // is why the log lines expected below say "inf" and not the number written here.
  const char text[] =
      "Prototype BadBomb : BaseEntity { Add CoTransform; Add CoWeapon {"
      " Subdivide = -3; MeleeAttackAngle = 1e39; BasePose = @\"Combat/Axe/Root\";"
      " MeleeAttackExplosion = ExplosionData { Radius = 1e39; DamageAmount = 3; };"
      " RangedAttackExplosion = ExplosionData { ImpulseDir = <0, 1e39, 0>; }; } }";
  // The capture opens before the parse and stays open through the spawn, so a refusal is caught
  // whichever of the two steps logs it.
  LogCapture log;
  // The array's size counts the terminating zero, hence the minus one.
  PrototypeFileList* list =
      PrototypeRsMgr::ParseList(text, uint32_t(sizeof text - 1), "bad.proto", true);
  Entity* e = Prototype::SpawnEntity(RTTIPrototype::Find("BadBomb"), Domain::GetKnown(kKD_Debug),
                                     true, {0, 0, 0}, quat{0, 0, 0, 1}, 1.f);
  ASSERT_NE(GetWeapon(e), nullptr);
  CoWeapon* w = GetWeapon(e);
  // A refused value leaves the field at its default: 0 for Subdivide and 90 for the angle.
  EXPECT_EQ(w->GetSubdivide(), 0.f);
  EXPECT_EQ(w->GetMeleeAttackAngle(), 90.f);
  ASSERT_NE(w->GetMeleeAttackExplosion(), nullptr);
  EXPECT_EQ(w->GetMeleeAttackExplosion()->m_radius, 0.f);
  // One refused field does not cost the record its others: Radius falls back to 0 while
  // DamageAmount = 3 beside it is taken.
  EXPECT_EQ(w->GetMeleeAttackExplosion()->m_damageAmount, 3.f);
  EXPECT_EQ(w->GetRangedAttackExplosion()->m_impulseDir, (vec3{0.f, 0.f, 1.f}));
  // Until the combo code registers its pose type, a pose reference is none.
  EXPECT_TRUE(w->m_basePose.IsNull());
  EXPECT_TRUE(log.Contains("BadBomb: Subdivide -3 refused (negative); 0 kept"));
  EXPECT_TRUE(log.Contains("BadBomb: MeleeAttackAngle inf refused"));
  EXPECT_TRUE(log.Contains("BadBomb: MeleeAttackExplosion.Radius inf refused"));
  EXPECT_TRUE(log.Contains("BadBomb: RangedAttackExplosion.ImpulseDir with inf refused"));
  // The entity is destroyed and flushed before the list is deleted, so that no spawned entity
  // outlives the prototype it was made from.
  e->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  PrototypeRsMgr::DeleteList(list);
}

// Both fractions must lie from 0 to 1 and the reset must not come before the release. When the
// pair is reversed, as with 0.9 and 0.3, both go back to their defaults 0.5 and 0.98, although the
// log line names only the reset.
TEST_F(ExplosionTest, FiringFractionsOutsideAPassOrReversedAreRefusedByName) {
  const struct {
    // Pasted as it stands into the weapon's block of the prototype text.
    const char* values;
    float release, reset;
    // Null means that the values are accepted and no refusal may be logged. Otherwise this is a
    // part of the line expected, so it need not run to the line's end.
    const char* line;
  } cases[] = {
      {"FiringAnimReleaseFraction = 0.4; FiringAnimResetFraction = 0.8;", 0.4f, 0.8f, nullptr},
      {"FiringAnimReleaseFraction = 1e39;", 0.5f, 0.98f,
       "Thrower: FiringAnimReleaseFraction inf refused (not a fraction from 0 to 1); 0.5 kept"},
      {"FiringAnimResetFraction = -2;", 0.5f, 0.98f,
       "Thrower: FiringAnimResetFraction -2 refused (not a fraction from 0 to 1); 0.98 kept"},
      {"FiringAnimReleaseFraction = 0.9; FiringAnimResetFraction = 0.3;", 0.5f, 0.98f,
       "Thrower: FiringAnimResetFraction 0.3 refused (before FiringAnimReleaseFraction)"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("Prototype Thrower : BaseEntity { Add CoTransform; ") +
                             "Add CoWeapon { " + c.values + " } }";
    LogCapture log;
    PrototypeFileList* list =
        PrototypeRsMgr::ParseList(text.c_str(), uint32_t(text.size()), "thrower.proto", true);
    Entity* e = Prototype::SpawnEntity(RTTIPrototype::Find("Thrower"), Domain::GetKnown(kKD_Debug),
                                       true, {0, 0, 0}, quat{0, 0, 0, 1}, 1.f);
    CoWeapon* w = GetWeapon(e);
    ASSERT_NE(w, nullptr) << c.values;
    EXPECT_FLOAT_EQ(w->m_firingAnimReleaseFraction, c.release) << c.values;
    EXPECT_FLOAT_EQ(w->m_firingAnimResetFraction, c.reset) << c.values;
    if (c.line) EXPECT_TRUE(log.Contains(c.line)) << c.values;
    else EXPECT_EQ(log.Count("refused"), 0) << c.values;
    // Each round parses a prototype of the same name, so the entity and then its list are removed
    // before the next round looks "Thrower" up again.
    e->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
    PrototypeRsMgr::DeleteList(list);
  }
}

// The bodies of the cases: a source, an ignored body, targets at 1 and 5 units,
// one above, one without a damageable, one out of range.
struct Scene {
  Entity* source;
  Entity* ignored;
  Entity* near;
  Entity* far;
  Entity* above;
  Entity* plain;
  Entity* outside;
};

// The sizes are half extents, so a box reaches nearer the centre than its position says: Near
// begins at 1.5 - 0.4 = 1.1 and Far at 4.6, both inside a radius of 6, while Outside begins at
// 8.6.
Scene MakeScene(WeaponWorldTest& t) {
  Scene s;
  s.source = t.Body("Source", {0.f, 0.f, 0.f}, {0.2f, 0.2f, 0.2f});
  s.ignored = t.Body("Ignored", {-2.f, 0.f, 0.f}, {0.4f, 1.f, 0.4f}, true, true);
  s.near = t.Body("Near", {1.5f, 0.f, 0.f}, {0.4f, 1.f, 0.4f}, true, true);
  s.far = t.Body("Far", {5.f, 0.f, 0.f}, {0.4f, 1.f, 0.4f}, true, true);
  s.above = t.Body("Above", {0.f, 3.f, 0.f}, {0.4f, 0.4f, 0.4f}, true, true);
  s.plain = t.Body("Plain", {0.f, 0.f, -3.f}, {0.4f, 0.4f, 0.4f}, false);
  s.outside = t.Body("Outside", {9.f, 0.f, 0.f}, {0.4f, 1.f, 0.4f}, true, true);
  return s;
}

// The impulse direction is left at its default {0, 0, 1}, which stands for straight away from the
// centre and not for the world's z axis.
ExplosionData Blast() {
  ExplosionData d;
  d.SetRadius(6.f);
  d.SetDamageAmount(40.f);
  d.SetImpulseMag(5.f);
  return d;
}

TEST_F(ExplosionTest, EveryDamageableInsideTakesTheFullAmountPushedOutwards) {
  Scene s = MakeScene(*this);
  const ExplosionData d = Blast();
  // The 3 are Near, Far and Above. The ignored body is passed as the fifth argument, Plain has
  // nothing to damage and Outside is beyond the radius.
  EXPECT_EQ(ApplyExplosion({0, 0, 0}, d, s.source, nullptr, s.ignored, 1.f, nullptr), 3);
  EXPECT_EQ(LastExplosionReport().descriptions, 3);
  EXPECT_TRUE(Log(s.source).results.empty());
  EXPECT_TRUE(Log(s.ignored).results.empty());
  EXPECT_TRUE(Log(s.outside).results.empty());
  // The sizes are asserted before indexing, because reading results[0] of an empty list would be
  // undefined.
  ASSERT_EQ(Log(s.near).results.size(), 1u);
  ASSERT_EQ(Log(s.far).results.size(), 1u);
  EXPECT_EQ(Log(s.near).results[0].DamageDealt, 40.f);  // no falloff
  EXPECT_EQ(Log(s.far).results[0].DamageDealt, 40.f);
  const vec3 push = Log(s.near).results[0].Info.Impulse;
  // The whole impulse of 5 points along x, the way from the centre to this body. For Above,
  // further down, the same default direction comes out along y.
  EXPECT_NEAR(push.x, 5.f, 1e-4f);
  EXPECT_NEAR(push.z, 0.f, 1e-4f);
  // The hit point is the box's point nearest the centre.
  EXPECT_NEAR(Log(s.near).results[0].Info.Position.x, 1.1f, 1e-4f);
  const vec3 up = Log(s.above).results[0].Info.Impulse;
  EXPECT_NEAR(up.y, 5.f, 1e-4f);
}

// The direction is turned into a frame of each target whose z axis points outwards. For Near,
// outwards is +x and the frame's y is still the world's up, so {0, 1, 0} lifts it. For Above,
// outwards is already up, and the frame's y falls on the world's minus z.
TEST_F(ExplosionTest, AnUpwardDirectionLiftsLevelTargetsAndPushesOnesAboveAlongMinusZ) {
  Scene s = MakeScene(*this);
  ExplosionData d = Blast();
  d.SetImpulseDir({0.f, 1.f, 0.f});
  ApplyExplosion({0, 0, 0}, d, s.source, nullptr, nullptr, 1.f, nullptr);
  const vec3 level = Log(s.near).results[0].Info.Impulse;
  const vec3 over = Log(s.above).results[0].Info.Impulse;
  EXPECT_NEAR(level.y, 5.f, 1e-4f);
  EXPECT_NEAR(over.z, -5.f, 1e-4f);
  EXPECT_NEAR(over.y, 0.f, 1e-4f);
}

TEST_F(ExplosionTest, TheCasesOfTypeAmountRadiusAndArmour) {
  // The first of the five numbers is what the call returns, the bodies that took damage; the other
  // four are compared with the report. They differ on purpose: a body can be described, buffed or
  // shaken without being hurt.
  struct Case {
    const char* what;
    float radius, amount, impulse;
    DamageTypes type;
    const float* armour;
    int count, descriptions, effects, buffs, shakes;
  };
  // Each armour array holds factors for the damage, and the zero sits at index 1. With 40 * 0 = 0
  // nobody counts as hurt, yet the four targets are still described.
  static const float kZeroInfantry[4] = {1.f, 0.f, 1.f, 1.f};
  static const float kOnes[4] = {1.f, 1.f, 1.f, 1.f};
  // Only a radius of 0 stops everything. With amount and impulse both 0, the explosion type skips
  // the descriptions but still plays its effect, buff and shake, while the sonic type describes
  // its 4 targets all the same.
  const Case cases[] = {
      {"radius 0: nothing at all", 0.f, 40.f, 5.f, kDAMAGE_Explosion, nullptr, 0, 0, 0, 0, 0},
      {"sonic of nothing still describes", 6.f, 0.f, 0.f, kDAMAGE_Sonic, nullptr, 0, 4, 1, 5, 1},
      {"explosion of nothing describes none", 6.f, 0.f, 0.f, kDAMAGE_Explosion, nullptr, 0, 0, 1, 5,
       1},
      {"an impulse alone describes", 6.f, 0.f, 5.f, kDAMAGE_Explosion, nullptr, 0, 4, 1, 5, 1},
      {"ones change nothing", 6.f, 40.f, 5.f, kDAMAGE_Explosion, kOnes, 4, 4, 1, 5, 1},
      {"a zero for infantry", 6.f, 40.f, 5.f, kDAMAGE_Explosion, kZeroInfantry, 0, 4, 1, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s = MakeScene(*this);
    ExplosionData d;
    d.SetRadius(c.radius);
    d.SetDamageAmount(c.amount);
    d.SetImpulseMag(c.impulse);
    d.m_damageType = c.type;
    d.m_effect.SetName("DirtFX");
    d.m_buff.SetName("Stagger");
    // Were either name not to resolve, the effect or buff counts would be 0 for a reason that has
    // nothing to do with the case.
    ASSERT_FALSE(d.m_effect.IsNull());
    ASSERT_FALSE(d.m_buff.IsNull());
    // The default strength is not above 0, so it is raised here for a shake to be counted.
    d.m_cameraShake.m_strength = 1.f;
    // The stand-in buff records the entities it is asked to reach.
    StubLog::Clear();
    // No body is passed as ignored, so the one named Ignored is a target too: with Near, Far and
    // Above that makes 4.
    EXPECT_EQ(ApplyExplosion({0, 0, 0}, d, s.source, s.near, nullptr, 1.f, c.armour), c.count);
    // The report is that of the latest explosion, so it is read right after the call.
    const ExplosionReport r = LastExplosionReport();
    EXPECT_EQ(r.descriptions, c.descriptions);
    EXPECT_EQ(r.shakes, c.shakes);
    EXPECT_EQ(r.effects, c.effects);
    EXPECT_EQ(r.buffs, c.buffs);
    // The stand-in logs one line per entity it is asked to reach.
    EXPECT_EQ(int(StubLog::Lines().Count()), c.buffs);
    // The bodies of one case must be gone before the next scene is made in the same place, or they
    // would be counted again.
    for (Entity* e : {s.source, s.ignored, s.near, s.far, s.above, s.plain, s.outside})
      e->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
}

TEST_F(ExplosionTest, AGoneTargetIsLeftOutAndTheAttackerIsHitLikeAnyOther) {
  Scene s = MakeScene(*this);
  const ExplosionData d = Blast();
  // The attacker inside the radius takes the hit unless it is also the ignored one.
  ApplyExplosion({0, 0, 0}, d, s.source, s.near, nullptr, 0.5f, nullptr);
  ASSERT_EQ(Log(s.near).results.size(), 1u);
  // The scale of 0.5 is applied to the amount: 40 * 0.5 = 20.
  EXPECT_EQ(Log(s.near).results[0].DamageDealt, 20.f);
  s.far->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  // Far is gone and Near is both attacker and ignored, so Ignored and Above are the 2 left.
  EXPECT_EQ(ApplyExplosion({0, 0, 0}, d, s.source, s.near, s.near, 1.f, nullptr), 2);
}

}  // namespace
}  // namespace combat_test
