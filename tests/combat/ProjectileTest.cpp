// The projectile's flight: the range, the sweep's reach for ghost and solid
// bodies, the collision groups each world hands out, the summoning indicator
// and refused numbers.
#include <gtest/gtest.h>

#include <cmath>

#include "ProjectileWorld.h"
#include "physics/PhysicsWorld.h"
#include "scene/CoLight.h"
#include "support/LogCapture.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"

namespace combat_test {
namespace {

using ProjectileTest = ProjectileWorldTest;

// Single projectiles are launched in the shared world, and their flight is read back through sweep
// counts, sweep ends, collision groups and the indicator's light. Killed messages are counted in a
// global, because the delivery hook is a plain function with no access to the test; the count is
// reset for each case and the hook removed at the end. The last test goes through the prototype
// parser instead, to see which numbers a projectile refuses.
int g_killedMessages = 0;
void CountKilled(Message* message, RTTIObject&) {
  if (message->GetType()->IsA(KilledMessage::StaticType())) ++g_killedMessages;
}

TEST_F(ProjectileTest, RangeZeroEndsTheFlightBeforeAnySweepAndANegativeRangeNever) {
  // Range 0 ends the flight in both cases, but only the one with m_explodeOnRange set sends a
  // killed message. A range of -1 means no limit, so there the flag has no effect.
  const struct {
    float range;
    bool explode;
    bool ends;
    int killed;
  } cases[] = {{0.f, true, true, 1}, {0.f, false, true, 0}, {-1.f, true, false, 0}};
  Message::SetDeliveryHook(&CountKilled);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    events.clear();
    g_killedMessages = 0;
    CoProjectile* p = Launch({0, 0, 0}, {0, 0, 10}, [&](CoProjectile& q) {
      q.SetRange(c.range);
      q.m_explodeOnRange = c.explode;
    });
    // The flight may delete the entity, so it is watched through a reference; the raw `p` is used
    // again only in the case that does not end.
    EntityRef e(p->GetOwner());
    World()->Step();
    if (c.ends) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].event, CoProjectile::kEvent_Range);
      // The hook stores the sweep count at the moment of the event, so zero shows that the range
      // is checked before the first sweep.
      EXPECT_EQ(events[0].sweeps, 0u) << "no sweep first";
    } else {
      Steps(30);
      EXPECT_TRUE(events.empty());
      EXPECT_NE(e.Get(), nullptr);
      EXPECT_GT(p->GetSweepCount(), 0u);
      e.Get()->Destroy();
    }
    EXPECT_EQ(g_killedMessages, c.killed);
    SimulationManager::Instance().FlushDeletedEntities();
  }
  Message::SetDeliveryHook(nullptr);
}

TEST_F(ProjectileTest, AGhostSweepsToWhereItIsAndASolidOneAQuarterStepFurther) {
  CoProjectile* ghost = Launch({0, 5, 0}, {0, 0, 30});
  CoProjectile* solid = Launch(
      {3, 5, 0}, {0, 0, 30}, [](CoProjectile&) {}, kLAYER_Debris);
  Steps(3);
  const float dt = 1.f / 30.f;
  EXPECT_NEAR(ghost->GetLastSweepEnd().z, ghost->GetWorldPosition().z, 1e-4f);
  const vec3 v = solid->GetVelocity();
  // At 30 units a second a step covers one unit, so the solid body's sweep ends 1.25 units ahead
  // of its position. The velocity is read after the steps because the solid body's may have
  // changed.
  EXPECT_NEAR(solid->GetLastSweepEnd().z, solid->GetWorldPosition().z + 1.25f * v.z * dt, 1e-3f);
  EXPECT_EQ(ghost->GetCollisionFilter().Group(), 0u);
  EXPECT_GE(solid->GetCollisionFilter().Group(), 13u);
}

TEST_F(ProjectileTest, EachWorldHandsOutGroupsUpTo2047ThenFromThirteenAgain) {
  physics::PhysicsWorld* world = World()->GetPhysicsWorld();
  ASSERT_NE(world, nullptr);
  // The count may have moved on already in this world, so the test first puts it back to its
  // start.
  world->ResetProjectileGroups();
  EXPECT_EQ(world->NextProjectileGroup(), 13u);
  for (uint32_t g = 14; g < 2047; ++g) ASSERT_EQ(world->NextProjectileGroup(), g);
  EXPECT_EQ(world->NextProjectileGroup(), 2047u);
  EXPECT_EQ(world->NextProjectileGroup(), 13u);
  // A new level starts the count again; another world keeps its own.
  physics::PhysicsWorld other;
  EXPECT_EQ(other.NextProjectileGroup(), 13u);
  // The wrap above has just handed out 13, so the next would be 14; getting 13 again shows that
  // this reset restarts the projectile groups too.
  world->ResetPairGroups();
  EXPECT_EQ(world->NextProjectileGroup(), 13u);
}

TEST_F(ProjectileTest, TheSummonIndicatorGrowsWithTheSquareOfTheWayGone) {
  CoProjectile* p = Launch({0, 5, 0}, {0, 0, 0}, [](CoProjectile& q) {
    q.m_summonTexture.SetName("Glyph");
    q.m_summonIndicatorSize = {2.f, 6.f};
    q.m_targetPosition = {0.f, 5.f, 10.f};
    q.SetFixed(true);
  });
  Entity* indicator = p->GetSummonIndicator();
  ASSERT_NE(indicator, nullptr);
  auto* light = indicator->GetComponent<CoProjectedLight>();
  ASSERT_NE(light, nullptr);
  EXPECT_FLOAT_EQ(light->GetDiameter(), 2.f);
  // The diameter is 2 + (6 - 2) * f * f, where f is the part of the ten units covered: halfway
  // gives 2 + 4 * 0.25 = 3. Past the target f stays at 1, so z = 12 still gives 6.
  const struct { float z, diameter; } rows[] = {{0.f, 2.f}, {5.f, 3.f}, {10.f, 6.f}, {12.f, 6.f}};
  for (const auto& r : rows) {
    p->SetWorldPosition({0.f, 5.f, r.z});
    World()->Step();
    EXPECT_NEAR(light->GetDiameter(), r.diameter, 1e-4f) << r.z;
  }
  EntityRef kept(indicator);
  p->GetOwner()->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  // A second flush is run because the indicator may be queued for deletion only while the first
  // one deletes its projectile.
  SimulationManager::Instance().FlushDeletedEntities();
  EXPECT_EQ(kept.Get(), nullptr) << "the indicator goes with its projectile";
}

TEST_F(ProjectileTest, NonFiniteNumbersAreRefusedOnLinesNamingThePrototype) {
  // 1e39 is above the largest float, so it arrives as infinity.
  const char* values[] = {"Range = 1e39;", "ImpulseMagnitude = 1e39;", "StuckTime = <1, 1e39>;",
                          "MinRammingDamageSpeed = 1e39;", "MaxRammingDamageSpeed = 1e39;"};
  for (const char* value : values) {
    const std::string text =
        std::string("Prototype BadBolt : BaseEntity { Add CoProjectile { ") + value + " } }";
    LogCapture log;
    PrototypeFileList* list =
        PrototypeRsMgr::ParseList(text.c_str(), uint32_t(text.size()), "bolt.proto", true);
    Entity* e = Prototype::SpawnEntity(RTTIPrototype::Find("BadBolt"), Domain::GetKnown(kKD_Debug),
                                       true, {0, 5, 0}, quat{0, 0, 0, 1}, 1.f);
    ASSERT_NE(e, nullptr) << value;
    auto* p = e->GetComponent<CoProjectile>();
    ASSERT_NE(p, nullptr) << value;
    // This constructor takes the characters before the first space, which is the attribute's name.
    const std::string attribute(value, std::string(value).find(' '));
    EXPECT_TRUE(log.Contains(("BadBolt: " + attribute + " inf refused").c_str())) << value;
    // Every row checks both defaults: the refused value must leave them at -1 and 2.
    EXPECT_EQ(p->GetRange(), -1.f);
    EXPECT_EQ(p->GetStuckTime().max, 2.f);
    e->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
    PrototypeRsMgr::DeleteList(list);
  }
}

}  // namespace
}  // namespace combat_test
