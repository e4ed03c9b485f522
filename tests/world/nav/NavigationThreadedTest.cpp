// 200 walkers ordered across NavTest with the movement passes as tasks on four
// "Sim" workers and the graph requests on two "Path" workers, 600 steps: the
// walkers end where the inline run on the calling thread leaves them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NavBake.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "support/BuiltPath.h"
#include "support/CoLocomotionTest.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldTestClasses.h"
#include "world/nav/CoNavigation.h"

namespace navigation_threaded_test {

// Rebuilds the simulation, lets 200 walkers cross the level for 600 steps and returns x and z of
// each in order of creation. Apart from the worker counts and the threaded flag, both modes run
// the same code.
std::vector<float> RunWalkers(bool threaded) {
  SimulationManager& sim = SimulationManager::Instance();
  sim.FlushDeletedEntities();
  Domain::ShutdownDomains();
  sim.Shutdown();
  // The old worlds are shut down first and the counts set before Init, so the new simulation
  // starts with the wanted workers.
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
  std::vector<EntityRef> walkers;
  for (int i = 0; i < 200; ++i) {
    Entity* e = Entity::Create(Name("Walker"), world);
    auto* body = new (kMem_Entity) CoKinematicCapsuleTest;
    body->m_radius = 0.5f;
    body->m_braking = -4.f;
    // Twenty walkers per row, 4 units apart, from (10, 10) to (86, 46). The goals are laid out in
    // reverse from 170 downwards, 3 units apart, so the crowd has to cross itself.
    body->SetLocalPosition({10.f + float(i % 20) * 4.f, 0.f, 10.f + float(i / 20) * 4.f});
    e->AddComponent(body);
    auto* loco = new (kMem_Entity) CoLocomotionTest;
    loco->m_topSpeed = 4.f;
    e->AddComponent(loco);
    e->AddComponent(new (kMem_Entity) CoNavigation);
    GetNavigation(e)->PathToPosition(
        {170.f - float(i % 20) * 3.f, 0.f, 170.f - float(i / 20) * 3.f}, -1.f, -1.f, true);
    walkers.push_back(EntityRef(e));
  }
  for (int step = 0; step < 600; ++step) world->Step();
  std::vector<float> places;
  for (EntityRef& w : walkers) {
    Entity* e = w.Get();
    // A walker that no longer exists still adds two values, which keeps the indices of both runs
    // aligned.
    const vec3 p = e ? GetNavigation(e)->GetPosition() : vec3{-1.f, -1.f, -1.f};
    places.push_back(p.x);
    places.push_back(p.z);
    if (e) e->Destroy();
  }
  // Lets the world process the destroyed walkers before the path system and the tiles go away.
  world->Step();
  world->SetThreadedNavigation(false);
  PathSystem::Get().Shutdown();
  NavTileTable::Get().Clear();
  return places;
}

class NavigationThreaded : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(RegisterLocomotionTestClasses());
  }
  // The worker counts are process-wide and RunWalkers leaves them changed, so later tests get the
  // usual ones back.
  void TearDown() override {
    SimWorld::SetSimWorkerCount(0);
    PathSystem::SetWorkerCount(2);
    WorldTest::TearDown();
  }
};

TEST_F(NavigationThreaded, WorkersMoveTheWalkersAsTheCallingThreadDoes) {
  const std::vector<float> inline_ = RunWalkers(false);
  const std::vector<float> threaded = RunWalkers(true);
  ASSERT_EQ(inline_.size(), threaded.size());
  // Equal, not merely near: neither the scheduling of the passes nor the moment a worker finishes
  // a request may influence the movement.
  for (size_t i = 0; i < inline_.size(); ++i) EXPECT_EQ(inline_[i], threaded[i]) << i;
  // They went somewhere.
  EXPECT_GT(inline_[0], 30.f);
}

}  // namespace navigation_threaded_test
