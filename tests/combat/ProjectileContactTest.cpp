// What a projectile's sweep meets: one contact per entity, passing through,
// destruction on a character without valid joints, ramming damage, armour
// multipliers, and sticking into a wall turned by the stuck angle, with the
// stuck effect on flesh only.
#include <gtest/gtest.h>

#include <cmath>

#include "ProjectileWorld.h"
#include "anim/CoSkeleton.h"
#include "effects/EffectEvents.h"
#include "effects/EffectManager.h"

namespace combat_test {
namespace {

// Bolts meet bodies here in two ways: some tests step the world until a sweep finds the body,
// others hold the projectile fixed and call OnContact with chosen points. The outcome is read from
// the fixture's `events`, which the projectile hook fills, and from each entity's damage log.
// Tests that step the world in a loop clear `events`, destroy their entities and flush the
// deletions before the next row, so that a bolt cannot meet what the last row left. A wall needs
// one step after it is made, before a bolt is launched at it.
class ProjectileContactTest : public ProjectileWorldTest {
 protected:
  // A wooden wall whose face towards -z lies at z = 5.
  Entity* Wall(PhysicalMaterialType material = kPMT_Wood) {
    Entity* wall = Body("Wall", {0, 5, 5.2f}, {40.f, 5.f, 0.2f}, false);
    auto* body = wall->GetComponent<CoPhysicsRigidBody>();
    body->SetCollisionLayer(kLAYER_Fixed);
    body->m_physicalMaterial = material;
    return wall;
  }
  // A bolt launched at `degrees` from the wall's face, facing its flight.
  CoProjectile* BoltAt(float degrees, float minStuckAngle) {
    const float r = degrees * 3.14159265f / 180.f;
    const vec3 d{std::cos(r), 0.f, std::sin(r)};
    // The start lies ten units back along the flight, so the bolt meets the face at x = 0 whatever
    // the angle. At 60 units a second and 30 steps a second that takes about five steps, well
    // within the ten the test runs.
    const vec3 start = vec3{0.f, 5.f, 5.f} - d * 10.f;
    return Launch(start, d * 60.f, [&](CoProjectile& p) {
      quat facing;
      quat::FromDirection(facing, d);
      p.SetLocalRotation(facing);
      p.m_minStuckAngle = minStuckAngle;
      p.m_stuckEffect.SetName("DirtFX");
    });
  }
  static float AngleFromWall(CoProjectile* p) {
    // The wall's normal is the z axis, so the arcsine of the forward axis's z part is the angle to
    // the wall's plane: 0 degrees along the wall, 90 straight into it.
    const vec3 f = quat::GetZAxis(p->GetWorldTransform().rotation);
    return std::asin(std::fabs(f.z)) * 57.29578f;
  }
  void StuckEffectPlays() {
    auto* effect = new (kMem_GameRsrc) Effect;
    // This local array hides the fixture's `events`, the log of projectile events.
    Array<Event*> events(kMem_Effect);
    events.Add(new (kMem_Effect) CameraShakeEvent);
    effect->SetTimeline(events);
    Install("DirtFX", EffectDescriptor(), effect);
  }
};

TEST_F(ProjectileContactTest, APassingBoltHitsEachBodyOnceAndPassesEach) {
  Entity* bodies[] = {Body("G1", {0, 5, 5}), Body("G2", {0, 5, 10}), Body("G3", {0, 5, 15})};
  Launch({0, 5, 0}, {0, 0, 60}, [](CoProjectile& p) {
    // With both flags off the bolt neither sticks nor ends at its first body, so one flight can
    // cross all three.
    p.m_stickOnImpact = false;
    p.m_destroyOnContact = false;
    p.m_damageAmount = 10.f;
  });
  Steps(20);
  std::vector<std::string> passed;
  for (const auto& e : events)
    if (e.event == CoProjectile::kEvent_Passed) passed.push_back(e.on);
  EXPECT_EQ(passed, (std::vector<std::string>{"G1", "G2", "G3"}));
  for (Entity* b : bodies) EXPECT_EQ(Log(b).results.size(), 1u) << b->GetName().CStr();
}

TEST_F(ProjectileContactTest, ACharacterWithoutValidJointsDestroysTheBoltWhateverItSays) {
  for (bool destroyOnContact : {true, false}) {
    SCOPED_TRACE(destroyOnContact);
    events.clear();
    Entity* grunt = Body("Grunt", {0, 5, 5});
    auto* s = new (kMem_Entity) CoSkeleton;
    s->Init(rig.get());
    grunt->AddComponent(s);
    Launch({0, 5, 0}, {0, 0, 60},
           [&](CoProjectile& p) { p.m_destroyOnContact = destroyOnContact; });
    Steps(10);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, CoProjectile::kEvent_Destroyed);
    EXPECT_EQ(events[0].on, "Grunt");
    // The flush removes this grunt before the next bolt flies down the same line.
    grunt->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
}

// The share is (step - min) / (max - min): a step of 2 between 1 and 3 gives half of 10, which is
// 5. Where min equals max there is no slope, only a threshold: 2 deals the full 10 and 1.9 deals
// nothing, though the hit is still logged.
TEST_F(ProjectileContactTest, RammingAddsItsShareOfTheDamageByTheStepsLength) {
  const struct {
    float min, max, step, dealt;
  } rows[] = {{1.f, 3.f, 2.f, 5.f}, {2.f, 2.f, 2.f, 10.f}, {2.f, 2.f, 1.9f, 0.f}};
  float z = 0.f;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.step);
    // The target stands far off the projectile's line, so the direct OnContact call below is its
    // only contact.
    Entity* target = Body("Target", {50.f, 0.f, z});
    CoProjectile* p = Launch({0, 20, z}, {0, 0, 0}, [&](CoProjectile& q) {
      q.SetFixed(true);
      q.m_obstructionRammingDamage = 10.f;
      q.SetMinRammingDamageSpeed(r.min);
      q.SetMaxRammingDamageSpeed(r.max);
    });
    // The projectile is moved by hand and the world is not stepped, so the way from its launch
    // point is exactly the step's length.
    p->SetWorldPosition({0.f, 20.f, z + r.step});
    p->OnContact(target, {0.f, 20.f, z + r.step}, {0, 0, -1}, kPMT_Wood);
    ASSERT_EQ(Log(target).results.size(), 1u);
    EXPECT_NEAR(Log(target).results[0].DamageDealt, r.dealt, 1e-4f);
    z += 10.f;
  }
}

TEST_F(ProjectileContactTest, ArmourMultipliersScaleTheDamageAndEachEntityGetsOneContact) {
  Entity* foot = Body("Foot", {20, 0, 0});
  Entity* tank = Body("Tank", {30, 0, 0});
  tank->GetComponent<CoDamageable>()->m_armorType = kARMOR_Vehicle;
  CoProjectile* p = Launch({0, 20, 0}, {0, 0, 0}, [](CoProjectile& q) {
    q.SetFixed(true);
    q.m_damageAmount = 40.f;
    // The entity's armour type picks the entry: the foot soldier takes 40 * 0.5 = 20 and the
    // vehicle 40 * 0 = 0. A result of zero is still logged.
    const float m[4] = {1.f, 0.5f, 0.f, 1.f};
    for (int i = 0; i < 4; ++i) q.m_armorMultipliers[i] = m[i];
  });
  // The second round meets entities already in the contacted list, so it adds neither a result nor
  // an entry.
  for (int twice = 0; twice < 2; ++twice) {
    p->OnContact(foot, {20, 0, 0}, {0, 0, -1}, kPMT_Flesh);
    p->OnContact(tank, {30, 0, 0}, {0, 0, -1}, kPMT_Metal);
  }
  ASSERT_EQ(Log(foot).results.size(), 1u);
  EXPECT_EQ(Log(foot).results[0].DamageDealt, 20.f);
  ASSERT_EQ(Log(tank).results.size(), 1u);
  EXPECT_EQ(Log(tank).results[0].DamageDealt, 0.f);
  EXPECT_EQ(p->GetContactedEntities().Count(), 2u);
}

TEST_F(ProjectileContactTest, AShallowBoltIsTurnedIntoTheWallAndASteepOneKept) {
  StuckEffectPlays();
  // The minimum angle is 30 degrees: 10 lies below it and the bolt is turned, 60 lies above it and
  // the bolt keeps its heading to within a degree.
  const struct {
    float degrees;
    bool turned;
  } rows[] = {{10.f, true}, {60.f, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.degrees);
    events.clear();
    Entity* wall = Wall();
    Steps(1);
    CoProjectile* p = BoltAt(r.degrees, 30.f);
    Steps(10);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, CoProjectile::kEvent_Stuck);
    EXPECT_EQ(events[0].on, "Wall");
    ASSERT_TRUE(p->IsStuck());
    if (r.turned) EXPECT_GT(AngleFromWall(p), 20.f);
    else EXPECT_NEAR(AngleFromWall(p), r.degrees, 1.f);
    EXPECT_EQ(p->GetStuckEffectHandle().Resolve(), nullptr) << "no stuck effect in wood";
    EXPECT_NE(p->GetOwner()->GetComponent<CoDerez>(), nullptr);
    wall->Destroy();
    p->GetOwner()->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
  // Flesh plays the stuck effect.
  events.clear();
  Wall(kPMT_Flesh);
  Steps(1);
  // A minimum of -180 lies below the bolt's 60 degrees, so turning plays no part in this case.
  CoProjectile* p = BoltAt(60.f, -180.f);
  Steps(10);
  ASSERT_TRUE(p->IsStuck());
  EXPECT_NE(p->GetStuckEffectHandle().Resolve(), nullptr);
  EffectManager::Instance().ClearAll();
}

}  // namespace
}  // namespace combat_test
