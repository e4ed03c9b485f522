// Ranged fire: the pacing of shots, rays that stop or pierce, the instant hit,
// the fan of a multi-bullet shot, the lead on a moving target, the clamp to the
// range, the shot's message and refused ranged numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "WeaponWorld.h"
#include "combat/CombatMessages.h"
#include "combat/CoProjectile.h"
#include "support/LogCapture.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"

namespace combat_test {
namespace {

// Weapons are fired at points and bodies, either directly with FireWeapon or paced by StartFiring
// and world steps. Each shot's FiredWeaponMessage passes through the delivery hook, which turns it
// into a record of tick, projectile and end points in `shots`; the weapon's own getters supply the
// ray, the lead and the pending count. SetUp points the hook's globals at this test's vector and
// world before the hook is installed, and TearDown removes the hook before clearing the vector's
// pointer.
struct ShotRecord {
  uint32_t tick;
  Entity* projectile;
  vec3 from, to;
};
std::vector<ShotRecord>* g_rangedShots = nullptr;
SimWorld* g_rangedWorld = nullptr;

void RecordRangedShot(Message* message, RTTIObject&) {
  // The hook is called for messages of other kinds as well, so the type test must come before the
  // static_cast below.
  if (!g_rangedShots || !message->GetType()->IsA(FiredWeaponMessage::StaticType())) return;
  auto* fired = static_cast<FiredWeaponMessage*>(message);
  g_rangedShots->push_back({g_rangedWorld->GetTotalTicks(), fired->m_projectile.Get(),
                            fired->m_firePosition, fired->m_targetPosition});
}

class RangedFireTest : public WeaponWorldTest {
 protected:
  void SetUp() override {
    WeaponWorldTest::SetUp();
    g_rangedShots = &shots;
    g_rangedWorld = World();
    Message::SetDeliveryHook(&RecordRangedShot);
  }
  void TearDown() override {
    Message::SetDeliveryHook(nullptr);
    g_rangedShots = nullptr;
    // A test that parses a prototype keeps its list here, so the list is freed even if an
    // assertion ends the test early.
    if (list) PrototypeRsMgr::DeleteList(list);
    WeaponWorldTest::TearDown();
  }
  // A holder at the origin facing +z with a weapon of range 30 firing every 0.5 s.
  CoWeapon* Bow() {
    // Each call makes a new holder, and `holder` then names the latest one.
    holder = Holder("Archer");
    CoWeapon* w = Weapon(holder);
    w->SetRange(30.f);
    w->SetFireInterval(0.5f);
    w->m_rangedDamage = 10.f;
    return w;
  }
  void Steps(int n) {
    for (int i = 0; i < n; ++i) World()->Step();
  }
  void LoadDart() {
    const char text[] = "Prototype Dart : BaseEntity { Add CoTransform; }";
    // The length leaves out the string's closing zero.
    list = PrototypeRsMgr::ParseList(text, uint32_t(sizeof text - 1), "dart.proto", true);
  }
  Entity* holder = nullptr;
  std::vector<ShotRecord> shots;
  PrototypeFileList* list = nullptr;
};

TEST_F(RangedFireTest, ShotsComeNoSoonerThanTheIntervalAndNeverWithoutRangeOrInterval) {
  // Gaps are in ticks, 30 to the second. Half a second is 15 ticks, with one more allowed for
  // rounding up to a whole tick. One second with 20 % jitter lies between 0.8 and 1.2 s, which is
  // 24 to 36 ticks.
  struct Case {
    const char* what;
    float range, interval, jitter;
    int shots;
    uint32_t minGap, maxGap;  // 0, 0: no shot at all
  } cases[] = {
      {"range 0", 0.f, 0.5f, 0.f, 3, 0, 0},
      {"interval -1", 30.f, -1.f, 0.f, 3, 0, 0},
      {"every 0.5 s", 30.f, 0.5f, 0.f, 3, 15, 16},
      {"1 s, 20 % jitter", 30.f, 1.f, 0.2f, 6, 24, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shots.clear();
    CoWeapon* w = Bow();
    w->SetRange(c.range);
    w->SetFireInterval(c.interval);
    w->m_fireIntervalPercentOffset = c.jitter;
    Entity* target = Body("Target", {0, 0, 10});
    w->SetTargetEntity(target);
    w->StartFiring(c.shots);
    // Forty ticks a shot is more than the longest gap of 36, so every requested shot has time to
    // come.
    Steps(40 * c.shots);
    if (c.maxGap == 0) {
      EXPECT_TRUE(shots.empty());
      // A weapon that cannot fire keeps its requested shots pending and does not drop them.
      EXPECT_EQ(w->GetPendingShots(), c.shots);
    } else {
      ASSERT_EQ(shots.size(), size_t(c.shots));
      for (size_t i = 1; i < shots.size(); ++i) {
        const uint32_t gap = shots[i].tick - shots[i - 1].tick;
        EXPECT_GE(gap, c.minGap);
        EXPECT_LE(gap, c.maxGap);
      }
      EXPECT_EQ(w->GetPendingShots(), 0);
    }
    target->Destroy();
  }
}

TEST_F(RangedFireTest, ARayEndsAMetreBehindItsAimButNeverBeyondTheRange) {
  for (float distance : {10.f, 50.f}) {
    SCOPED_TRACE(distance);
    CoWeapon* w = Bow();
    w->SetTargetPoint({0.f, 0.f, distance}, false);
    w->FireWeapon();
    // The aim at 10 gives a ray of 11. The aim at 50 would give 51 and is cut to the range of 30;
    // the two rules meet at 29, where the extra metre just reaches the range.
    EXPECT_NEAR(w->GetLastRayLength(), distance < 29.f ? distance + 1.f : 30.f, 1e-4f);
  }
}

TEST_F(RangedFireTest, AStoppingRayHitsTheFirstBodyAndAPiercingOneEveryBodyInOrder) {
  CoWeapon* w = Bow();
  Entity* bodies[] = {Body("G1", {0, 0, 5}), Body("G2", {0, 0, 10}), Body("Crate", {0, 0, 15}),
                      Body("G3", {0, 0, 20})};
  std::vector<Entity*> hit;
  // The hook's lambda captures nothing, so it reaches the local vector through this static
  // pointer, which is set anew on each run.
  static std::vector<Entity*>* heard;
  heard = &hit;
  CoWeapon::SetHitHook(
      [](CoWeapon*, Entity* e, const DamageResult&, vec3) { heard->push_back(e); });
  // Aiming at the last body makes the ray long enough to cross all four.
  w->SetTargetEntity(bodies[3]);
  w->FireWeapon();
  ASSERT_EQ(hit.size(), 1u);
  EXPECT_EQ(hit[0], bodies[0]);
  EXPECT_EQ(Log(bodies[0]).results.size(), 1u);
  // The ray ends on the front face of the first body, 0.4 in front of its centre at z = 5.
  EXPECT_NEAR(w->GetLastRayEnd().z, 4.6f, 1e-3f);
  hit.clear();
  Steps(15);  // past the repeat guard
  w->m_stopAtFirstHit = false;
  w->FireWeapon();
  ASSERT_EQ(hit.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(hit[size_t(i)], bodies[i]) << i;
  ASSERT_EQ(shots.size(), 2u);
  // Even when the ray pierces, the message gives the first contact as its end and not the last.
  EXPECT_NEAR(shots[1].to.z, 4.6f, 1e-3f);  // the first body the ray met
  CoWeapon::SetHitHook(nullptr);
}

TEST_F(RangedFireTest, AHostileOnlyRayStopsAtANearerWallAndDealsNothingThere) {
  CoWeapon* w = Bow();
  holder->AddComponent(new (kMem_Entity) CoTeam(TeamType(1)));
  w->m_rangedAttackHitsHostileOnly = true;
  // The wall has no team and so is no hostile target, yet it still blocks the ray. Its near face
  // is at 5 - 0.2 = 4.8, where both the ray and the message must end, and the enemy at z = 10
  // stays unhurt.
  Entity* wall = Body("Wall", {0, 0, 5}, {2.f, 2.f, 0.2f}, false);
  wall->GetComponent<CoPhysicsRigidBody>()->SetCollisionLayer(kLAYER_Fixed);
  Entity* enemy = Body("Enemy", {0, 0, 10});
  enemy->AddComponent(new (kMem_Entity) CoTeam(TeamType(2)));
  w->SetTargetEntity(enemy);
  Steps(1);  // the wall's new layer reaches its body
  w->FireWeapon();
  EXPECT_TRUE(Log(enemy).results.empty());
  EXPECT_NEAR(w->GetLastRayEnd().z, 4.8f, 1e-3f);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_NEAR(shots[0].to.z, 4.8f, 1e-3f);
}

TEST_F(RangedFireTest, AnInstantHitLandsOnTheTargetAtTheMuzzleAndSparesAllies) {
  CoWeapon* w = Bow();
  w->m_rangedWeaponMode = kRWM_Instant;
  holder->AddComponent(new (kMem_Entity) CoTeam(TeamType(1)));
  // The last argument is the team: the foe is on 2 and the friend on 1, the holder's own.
  CoDamageable* foe = Grunt("Foe", nullptr, {0, 0, 8}, 2);
  CoDamageable* friendly = Grunt("Friend", nullptr, {3, 0, 8}, 1);
  w->SetTargetEntity(foe->GetOwner());
  w->FireWeapon();
  EXPECT_EQ(foe->GetCurrentHealth(), foe->GetMaxHealth() - 10.f);
  ASSERT_EQ(shots.size(), 1u);
  // No ray is drawn in this mode, so the message carries the muzzle position as both of its
  // points.
  EXPECT_EQ(shots[0].to, shots[0].from);
  w->SetTargetEntity(friendly->GetOwner());
  w->FireWeapon();
  // The shot at the friend goes through the same call, but the shared team keeps the damage off.
  EXPECT_EQ(friendly->GetCurrentHealth(), friendly->GetMaxHealth());
}

TEST_F(RangedFireTest, FiveBulletsFanOutEvenlyAcrossTheSpreadAngle) {
  LoadDart();
  CoWeapon* w = Bow();
  w->m_rangedWeaponMode = kRWM_Projectile;
  RTTIPrototype* dart = RTTIPrototype::Find("Dart");
  ASSERT_NE(dart, nullptr);
  dart->AddRef();  // the weapon holds a reference on each entry
  w->m_projectiles.Add(dart);
  w->SetMuzzleVelocity(20.f);
  w->SetNumBulletsPerShot(5);
  w->SetSpreadAngle(40.f);
  w->SetTargetPoint({0.f, 0.f, 10.f}, false);
  w->FireWeapon();
  // Every bullet sends its own message, so one shot gives five records.
  ASSERT_EQ(shots.size(), 5u);
  // Five bullets leave four gaps, so 40 degrees are divided into steps of 10, from -20 to 20
  // around the aim.
  const float expected[] = {-20.f, -10.f, 0.f, 10.f, 20.f};
  for (size_t i = 0; i < 5; ++i) {
    ASSERT_NE(shots[i].projectile, nullptr);
    auto* t = static_cast<CoTransform*>(shots[i].projectile->GetKnownComponent(kKC_Transform));
    const vec3 z = quat::GetZAxis(t->GetWorldTransform().rotation);
    // The angle is measured from +z towards +x, and no step is run, so this is the heading the
    // dart was launched with.
    EXPECT_NEAR(std::atan2(z.x, z.z) * 57.29578f, expected[i], 1e-2f) << i;
  }
}

TEST_F(RangedFireTest, ALaunchedProjectileLearnsItsShooterAimAndTheWeaponsModifiers) {
  const char text[] = "Prototype Quarrel : BaseEntity { Add CoProjectile; }";
  list = PrototypeRsMgr::ParseList(text, uint32_t(sizeof text - 1), "quarrel.proto", true);
  CoWeapon* w = Bow();
  w->m_rangedWeaponMode = kRWM_Projectile;
  RTTIPrototype* quarrel = RTTIPrototype::Find("Quarrel");
  ASSERT_NE(quarrel, nullptr);
  quarrel->AddRef();
  w->m_projectiles.Add(quarrel);
  w->SetMuzzleVelocity(20.f);
  // The modifier is set before the shot because the projectile receives its multipliers when it is
  // launched.
  w->m_damageModifiers[kARMOR_Vehicle] = 0.25f;
  w->SetTargetPoint({0.f, 0.f, 10.f}, false);
  w->FireWeapon();
  ASSERT_EQ(shots.size(), 1u);
  ASSERT_NE(shots[0].projectile, nullptr);
  auto* p = shots[0].projectile->GetComponent<CoProjectile>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetShooter(), holder);
  EXPECT_EQ(p->m_armorMultipliers[kARMOR_Vehicle], 0.25f);
  EXPECT_EQ(p->m_damageScale, w->GetDamageMultiplier());
  EXPECT_NEAR(p->m_targetPosition.z, 11.f, 1e-4f);  // a metre past the aim
}

TEST_F(RangedFireTest, AMovingTargetIsLedByItsSpeedTimesTheFlightTime) {
  CoWeapon* w = Bow();
  w->SetMuzzleVelocity(40.f);
  Entity* runner = Body("Runner", {0, 0, 20}, {0.4f, 1.f, 0.4f}, false, false, 1.f);
  runner->GetComponent<CoPhysicsRigidBody>()->SetVelocity({5.f, 0.f, 0.f});
  w->SetTargetEntity(runner);
  vec3 muzzle, aim, velocity;
  w->GetMuzzlePosition(muzzle);
  w->ComputeLaunchVelocity(velocity, muzzle, aim);
  // The runner is 20 units away and the shot flies at 40 a second, so the flight takes 0.5 s, in
  // which the runner covers 5 * 0.5 = 2.5.
  EXPECT_NEAR(w->GetLastLead(), 2.5f, 0.01f);
  // The led point is about 20.16 away, so a metre more gives x = 2.5 * 21.16 / 20.16 = 2.624. The
  // simpler 21 / 20 gives 2.625, well within the tolerance.
  EXPECT_NEAR(aim.x, 2.5f * 21.f / 20.f, 0.01f);  // a metre past the led point
  // The lead changes only the direction; the launch speed stays the muzzle velocity.
  EXPECT_NEAR(vec3::Length(velocity), 40.f, 1e-3f);
  // A still target is not led.
  runner->GetComponent<CoPhysicsRigidBody>()->SetVelocity({0.f, 0.f, 0.f});
  w->ComputeLaunchVelocity(velocity, muzzle, aim);
  EXPECT_EQ(w->GetLastLead(), 0.f);
}

TEST_F(RangedFireTest, AProjectileWeaponRefusesAPointInsideItsMinimumRange) {
  CoWeapon* w = Bow();
  w->m_rangedWeaponMode = kRWM_Projectile;
  w->SetMinRange(5.f);
  w->SetTargetPoint({0.f, 0.f, 4.f}, false);
  EXPECT_FALSE(w->CanFire());
  w->SetTargetPoint({0.f, 0.f, 6.f}, false);
  EXPECT_TRUE(w->CanFire());
}

TEST_F(RangedFireTest, AFiredWeaponMessageNamesItsWeaponUntilTheWeaponGoes) {
  CoWeapon* w = Bow();
  FiredWeaponMessage message;
  message.m_weapon.Set(w->GetOwner());
  // The name is that of the weapon entity's type, not of the entity itself. A message with no
  // weapon set gives an empty name.
  EXPECT_EQ(message.GetSourceName(), w->GetOwner()->GetType()->GetName());
  FiredWeaponMessage none;
  EXPECT_TRUE(none.GetSourceName().IsEmpty());
}

TEST_F(RangedFireTest, NonFiniteRangedNumbersAndTooManyBulletsAreRefusedByName) {
  // 1e39 does not fit in a float and becomes infinity. The bullet count has a limit of its own:
  // 256 is the highest allowed, so 257 is the first refused. Where a line names a kept value, it
  // is the weapon's default.
  const struct {
    const char* value;
    const char* line;
  } cases[] = {
      {"Range = 1e39;", "Archer: Range inf refused (not a finite number); 0 kept"},
      {"MinRange = 1e39;", "Archer: MinRange inf refused"},
      {"FireInterval = 1e39;", "Archer: FireInterval inf refused (not a finite number); -1 kept"},
      {"MuzzleVelocity = 1e39;", "Archer: MuzzleVelocity inf refused"},
      {"MuzzleAngle = 1e39;", "Archer: MuzzleAngle inf refused (not a finite number); 25 kept"},
      {"SpreadAngle = 1e39;", "Archer: SpreadAngle inf refused"},
      {"TargetOffsetDist = 1e39;", "Archer: TargetOffsetDist inf refused"},
      {"NumBulletsPerShot = 257;", "Archer: NumBulletsPerShot 257 refused (above 256); 1 kept"},
  };
  for (const auto& c : cases) {
    const std::string text =
        std::string("Prototype Archer : BaseEntity { Add CoTransform; Add CoWeapon { ") + c.value +
        " } }";
    LogCapture log;
    PrototypeFileList* parsed =
        PrototypeRsMgr::ParseList(text.c_str(), uint32_t(text.size()), "archer.proto", true);
    Entity* e = Prototype::SpawnEntity(RTTIPrototype::Find("Archer"), Domain::GetKnown(kKD_Debug),
                                       true, {0, 0, 0}, quat{0, 0, 0, 1}, 1.f);
    CoWeapon* w = GetWeapon(e);
    ASSERT_NE(w, nullptr) << c.value;
    EXPECT_TRUE(log.Contains(c.line)) << c.value;
    // These hold in every row, whichever attribute was refused: a bad value must leave no trace in
    // the weapon.
    EXPECT_TRUE(std::isfinite(w->GetRange()) && std::isfinite(w->GetMuzzleAngle()));
    EXPECT_EQ(w->GetNumBulletsPerShot(), 1u);
    e->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
    // The list is freed after its entity is gone, and each row then defines Archer afresh.
    PrototypeRsMgr::DeleteList(parsed);
  }
}

}  // namespace
}  // namespace combat_test
