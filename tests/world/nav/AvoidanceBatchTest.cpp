// 200 walkers with obstacle avoidance crossing NavTest in two groups, their
// steering passes in batches on four "Sim" workers, 600 steps: every walker
// ends where the inline run on the calling thread leaves it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NavBake.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "support/BuiltPath.h"
#include "support/CoLocomotionTest.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldTestClasses.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/CoObstacleAvoidance.h"

namespace avoidance_batch_test {

// What one run leaves behind for comparison: places holds x and z in turn for each walker,
// mostBatches is the highest count seen after any step, and neighbours is a sum over the crowd at
// a single step.
struct BatchRun {
  std::vector<float> places;
  int32_t mostBatches = 0;
  uint32_t neighbours = 0;
};

// Lifts a position at the feet to the capsule's centre, half of the 1.8 height.
Transform BodyAt(vec3 feet) {
  return Transform{vec3{feet.x, feet.y + 0.9f, feet.z}, quat{0, 0, 0, 1}};
}

// Runs the whole scene from a newly built world and returns where everyone ended. The two runs
// differ only in their worker counts and in whether navigation is threaded, so any difference in
// the result comes from the threading.
BatchRun RunCrowd(bool threaded) {
  SimulationManager& sim = SimulationManager::Instance();
  sim.FlushDeletedEntities();
  Domain::ShutdownDomains();
  sim.Shutdown();
  // Worker counts are set while the simulation and the path system are down, before the Init calls
  // further on.
  SimWorld::SetSimWorkerCount(threaded ? 4 : 0);
  PathSystem::SetWorkerCount(threaded ? 2 : 0);
  sim.Init();
  sim.CreateWorlds();
  NavWorld level;
  std::string error;
  EXPECT_TRUE(level.Load(BuiltPath(WORLD_DATA_DIR) + "/Worlds/NavTest", &error)) << error;
  PathSystem::Get().Init();
  SimWorld* world = sim.GetWorld(0);
  world->SetThreadedNavigation(threaded);
  physics::PhysicsWorld* physics = world->GetPhysicsWorld();
  EXPECT_TRUE(physics && physics->HasBulletWorld());
  std::vector<Entity*> walkers;
  std::vector<physics::PhysicsBody*> bodies;
  for (int i = 0; i < 200; ++i) {
    // Two groups of 100 in 8 columns, walking head on.
    const bool east = i < 100;
    // Within a group the column is k % 8 and the row is k / 8 in whole numbers: k = 13 stands in
    // column 5, row 1, at x = 20, z = 50.5 for the east group. The other group's rows lie 1 unit
    // further in z, so walkers meet slightly offset.
    const int k = east ? i : i - 100;
    const vec3 at = east ? vec3{10.f + 2.f * float(k % 8), 0.f, 48.f + 2.5f * float(k / 8)}
                         : vec3{60.f + 2.f * float(k % 8), 0.f, 49.f + 2.5f * float(k / 8)};
    Entity* e = Entity::Create(Name("Walker"), world);
    auto* body = new (kMem_Entity) CoKinematicCapsuleTest;
    body->m_radius = 0.5f;
    body->m_height = 1.8f;
    body->m_braking = -4.f;
    body->SetLocalPosition(at);
    e->AddComponent(body);
    auto* loco = new (kMem_Entity) CoLocomotionTest;
    loco->m_topSpeed = 4.f;
    e->AddComponent(loco);
    e->AddComponent(new (kMem_Entity) CoNavigation);
    e->AddComponent(new (kMem_Entity) CoObstacleAvoidance);
    // The shape's 0.8 is the straight part alone; with two caps of radius 0.5 it is 1.8 high, like
    // the walker's own capsule. Mass 0 keeps the physics from moving it.
    bodies.push_back(physics ? physics->CreateBody(new btCapsuleShape(0.5f, 0.8f), 0.f, BodyAt(at),
                                                   kLAYER_Character, e->GetHandleIndex())
                             : nullptr);
    // The goals are 46 units away, so the groups must pass through each other: x = 10 walks to 56
    // while x = 60 walks to 14.
    GetNavigation(e)->PathToPosition({east ? at.x + 46.f : at.x - 46.f, 0.f, at.z}, -1.f, -1.f,
                                     true);
    walkers.push_back(e);
  }
  BatchRun run;
  for (int step = 0; step < 600; ++step) {
    world->Step();
    const int32_t batches = CoObstacleAvoidance::BatchCount(*world, nullptr);
    if (batches > run.mostBatches) run.mostBatches = batches;
    for (size_t i = 0; i < walkers.size(); ++i) {
      // The bodies do not follow the walkers by themselves. They are placed after each step, so
      // the next step finds neighbours where the walkers now stand.
      if (bodies[i]) bodies[i]->SetPlacement(BodyAt(GetNavigation(walkers[i])->GetPosition()));
      // Sampled once, so the sum counts neighbours at one moment and does not grow with the number
      // of steps.
      if (step == 150)
        run.neighbours += walkers[i]->GetComponent<CoObstacleAvoidance>()->m_neighbours.Count();
    }
  }
  for (size_t i = 0; i < walkers.size(); ++i) {
    const vec3 p = GetNavigation(walkers[i])->GetPosition();
    run.places.push_back(p.x);
    run.places.push_back(p.z);
    if (bodies[i]) physics->DestroyBody(bodies[i]);
    walkers[i]->Destroy();
  }
  // One more step after the Destroy calls lets the walkers leave the world before navigation is
  // shut down.
  world->Step();
  world->SetThreadedNavigation(false);
  PathSystem::Get().Shutdown();
  NavTileTable::Get().Clear();
  return run;
}

class AvoidanceBatch : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(RegisterLocomotionTestClasses());
    // Other tests of the process may have left the world's hooks or the search seam.
    CoObstacleAvoidance::Install();
    CoObstacleAvoidance::SetNeighbourSearch(nullptr);
  }
  void TearDown() override {
    // The worker counts outlast a test, so they are put back for whatever runs next in the
    // process.
    SimWorld::SetSimWorkerCount(0);
    PathSystem::SetWorkerCount(2);
    WorldTest::TearDown();
  }
};

// The places are compared for exact equality, without a tolerance: which thread runs a batch, and
// in what order, must not change a single bit. The checks on neighbours and distance guard against
// two runs that agree only because nobody moved or avoided anyone.
TEST_F(AvoidanceBatch, WorkersSteerTheCrowdAsTheCallingThreadDoes) {
  const BatchRun inline_ = RunCrowd(false);
  const BatchRun threaded = RunCrowd(true);
  ASSERT_EQ(inline_.places.size(), threaded.places.size());
  for (size_t i = 0; i < inline_.places.size(); ++i)
    EXPECT_EQ(inline_.places[i], threaded.places[i]) << i;
  EXPECT_GT(inline_.neighbours, 200u) << "the bodies were found";
  EXPECT_EQ(inline_.neighbours, threaded.neighbours);
  // 200 components in batches of at most nine.
  EXPECT_GE(threaded.mostBatches, 23);
  // The first walker started at x = 10, so this asks for more than 20 units of progress.
  EXPECT_GT(inline_.places[0], 30.f) << "they went somewhere";
}

}  // namespace avoidance_batch_test
