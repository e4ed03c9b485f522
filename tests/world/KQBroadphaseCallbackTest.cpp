#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "WorldTestClasses.h"
#include "support/PhysicsBodies.h"
#include "physics/PhysicalSurfaceMap.h"
#include "physics/PhysicsWorld.h"
#include "physics/RegionListener.h"
#include "world/CoTransform.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "world/SimulationManager.h"
#include "world/stubs/StubLog.h"
#include "world/stubs/TerrainServices.h"

namespace broadphase_callback_test {

class KQBroadphaseCallbackTest : public WorldTest {
 protected:
  CoPhysicsRigidBody* Body(const char* name, vec3 at, float mass) {
    Entity* e = MakeEntity(name);
    CoPhysicsRigidBody* body = test_bodies::Box(vec3{0.5f, 0.5f, 0.5f}, mass, at);
    e->AddComponent(body);
    body->GetRigidBodyObject()->setGravity(btVector3(0, 0, 0));
    return body;
  }
  TileManager* Tiles() {
    auto* tiles = new (kMem_Level) TileManager(vec3{256.f, 200.f, 256.f}, true, nullptr, 1, 2);
    World()->SetTileManager(tiles);
    return tiles;
  }
  void TearDown() override {
    World()->SetTileManager(nullptr);
    WorldTest::TearDown();
  }
};

TEST_F(KQBroadphaseCallbackTest, LeavingBodiesAreDestroyedOnceOrParkedByPersistence) {
  TileManager* tiles = Tiles();
  CoPhysicsRigidBody* loose = Body("Loose", vec3{0.f, 0.f, 250.f}, 1.f);
  loose->GetOwner()->SetPersistent(false);
  CoPhysicsRigidBody* keeper = Body("Keeper", vec3{0.f, 0.f, -250.f}, 1.f);
  loose->GetRigidBodyObject()->setLinearVelocity(btVector3(0, 0, 90));
  keeper->GetRigidBodyObject()->setLinearVelocity(btVector3(0, 0, -90));
  EntityRef looseRef(loose->GetOwner());
  btRigidBody* keeperBody = keeper->GetRigidBodyObject();
  for (int i = 0; i < 6; ++i) World()->Step();
  EXPECT_EQ(looseRef.Get(), nullptr);
  EXPECT_TRUE(tiles->IsParked(keeperBody));
  EXPECT_EQ(keeperBody->getBroadphaseHandle(), nullptr) << "taken out of the world";
  const vec3 velocity = keeper->GetVelocity();
  EXPECT_EQ(velocity.z, 0.f);
  EXPECT_EQ(tiles->GetParkedCount(), 1u);
  // Not back while its box lies outside; back once moved in.
  EXPECT_FALSE(tiles->RestoreParkedObject(keeperBody));
  keeperBody->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, 0, 0)));
  EXPECT_TRUE(tiles->UnparkEntity(keeper->GetOwner()));
  EXPECT_FALSE(tiles->UnparkEntity(keeper->GetOwner()));
}

TEST_F(KQBroadphaseCallbackTest, WithoutTilesNothingIsParked) {
  CoPhysicsRigidBody* keeper = Body("Keeper", vec3{0.f, 0.f, -250.f}, 1.f);
  keeper->GetRigidBodyObject()->setLinearVelocity(btVector3(0, 0, -90));
  for (int i = 0; i < 6; ++i) World()->Step();
  EXPECT_NE(keeper->GetRigidBodyObject()->getBroadphaseHandle(), nullptr);
}

TEST_F(KQBroadphaseCallbackTest, TheActiveAreaIsTheWorldBoxShrunkAnEighth) {
  TileManager* tiles = Tiles();
  const float e = physics::PhysicsWorld::kDefaultExtent - 0.125f;
  struct Case {
    vec3 lo, hi;
    bool inside;
  };
  const Case cases[] = {
      {{-e, -e, -e}, {e, e, e}, true},
      {{-e - 0.01f, 0.f, 0.f}, {0.f, 0.f, 0.f}, false},
      {{0.f, 0.f, 0.f}, {0.f, e + 0.01f, 0.f}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(tiles->IsInsideActiveArea(c.lo, c.hi), c.inside);
  tiles->SetPhysicsOrigin(vec3{100.f, 0.f, 0.f});
  EXPECT_TRUE(tiles->IsInsideActiveArea(vec3{-e + 100.f, 0.f, 0.f}, vec3{e + 100.f, 0.f, 0.f}));
  tiles->SetPlacementMode(2);
  EXPECT_FALSE(tiles->IsInsideActiveArea(vec3{-e + 100.f, 0.f, 0.f}, vec3{e + 100.f, 0.f, 0.f}));
}

TEST_F(KQBroadphaseCallbackTest, TilesAnswerGroundAndSurfaces) {
  TileManager* tiles = Tiles();
  int32_t column = 9, row = 9;
  tiles->GetTileCoord(vec3{300.f, 0.f, 10.f}, &column, &row);
  EXPECT_EQ(column, 1);
  EXPECT_EQ(row, 0);
  TerrainTile* tile = tiles->AddTile(1, 0);
  EXPECT_EQ(tiles->GetTile(1, 0), tile);
  EXPECT_EQ(tiles->GetTile(vec3{300.f, 0.f, 10.f}), tile);
  physics::PhysicsWorld* physicsWorld = World()->GetPhysicsWorld();
  EXPECT_EQ(physicsWorld->GetSurfaceTypeAt(vec3{300.f, 0.f, 10.f}), kPMT_Dirt) << "no map";
  EXPECT_EQ(physicsWorld->GetSurfaceTypeAt(vec3{-300.f, 0.f, 10.f}), kPMT_Dirt) << "no tile";

  physics::PhysicalSurfaceMap map;
  const uint8_t body[] = {4, 0, 0,    0,    4,    0,    0,    0,    1,    0,
                          0, 0, 0x05, 0x40, 0x09, 0x40, 0x0C, 0x40, 0xFF, 0x40};
  ASSERT_TRUE(map.Read(body, sizeof body, "Tile_1_0"));
  tile->SetSurfaceMap(&map);
  EXPECT_EQ(physicsWorld->GetSurfaceTypeAt(vec3{260.f, 0.f, 10.f}), kPMT_Rock);
  EXPECT_EQ(physicsWorld->GetSurfaceTypeAt(vec3{500.f, 0.f, 10.f}), kPMT_Wood);
  EXPECT_EQ(physicsWorld->GetSurfaceTypeAt(vec3{260.f, 0.f, 200.f}), kPMT_Concrete);
  EXPECT_EQ(physicsWorld->GetSurfaceTypeAt(vec3{500.f, 0.f, 200.f}), kPMT_None) << "no data";
  tile->SetSurfaceMap(nullptr);

  terrain::SetFlatGround(3.f);
  float h = 0.f;
  EXPECT_TRUE(physicsWorld->GetGroundHeight(vec3{300.f, 10.f, 10.f}, &h, true));
  EXPECT_EQ(h, 3.f);
  terrain::ClearGround();
  EXPECT_FALSE(physicsWorld->GetGroundHeight(vec3{300.f, 10.f, 10.f}, &h, true))
      << "a tile without ground cannot answer";
}

TEST_F(KQBroadphaseCallbackTest, AParkedRegionIsToldAndOverlapsNothing) {
  TileManager* tiles = Tiles();
  physics::PhysicsWorld* physicsWorld = World()->GetPhysicsWorld();
  btBoxShape cube(btVector3(1.f, 1.f, 1.f));
  physics::RegionListener region(physicsWorld, 23, 0, 0,
                                 Transform{vec3{0.f, 0.f, 0.f}, quat{0.f, 0.f, 0.f, 1.f}}, &cube,
                                 false);
  ASSERT_FALSE(region.IsParked());
  tiles->ParkObject(region.GetGhost(), vec3{-1.f, -1.f, -1.f}, vec3{1.f, 1.f, 1.f}, physicsWorld);
  EXPECT_FALSE(region.IsInWorld());
  EXPECT_EQ(region.GetGhost()->getBroadphaseHandle(), nullptr);
  EXPECT_TRUE(region.GetOverlappingEntities().IsEmpty());
  // Moved out of the active area it stays with the tiles; moved back it returns.
  ASSERT_TRUE(region.SetTransform(Transform{vec3{0.f, 0.f, 300.f}, quat{0.f, 0.f, 0.f, 1.f}}));
  EXPECT_TRUE(tiles->IsParked(region.GetGhost()));
  region.SetActive(false);
  EXPECT_FALSE(tiles->IsParked(region.GetGhost()));
  region.SetActive(true);
  EXPECT_TRUE(region.IsParked()) << "still outside: back to the tiles";
  ASSERT_TRUE(region.SetTransform(Transform{vec3{0.f, 0.f, 2.f}, quat{0.f, 0.f, 0.f, 1.f}}));
  EXPECT_FALSE(region.IsParked());
  EXPECT_TRUE(region.IsInWorld());
  EXPECT_FALSE(tiles->IsParked(region.GetGhost()));
}

TEST_F(KQBroadphaseCallbackTest, TheTickStreamsAroundTheLocalPlayer) {
  TileManager* tiles = Tiles();
  GameRules rules;
  GameSession session(&rules);
  Entity* player = MakeEntity("Player");
  auto* transform = new (kMem_Entity) CoTransform();
  transform->SetLocalPosition(vec3{12.f, 1.f, -5.f});
  player->AddComponent(transform);
  auto lines = [] {
    std::vector<std::string> out;
    for (const String& line : StubLog::Lines())
      if (strstr(line.CStr(), "TileManager::")) out.push_back(line.CStr());
    return out;
  };
  StubLog::Clear();
  World()->Step();
  EXPECT_TRUE(lines().empty()) << "no session, no focus";
  SessionManager::Instance().AddSession(&session);
  World()->Step();
  EXPECT_TRUE(lines().empty()) << "no player, no focus";
  rules.GetPlayers().AddDefault()->Set(player);
  World()->Step();
  EXPECT_EQ(lines(), (std::vector<std::string>{"TileManager::Update (12, 1, -5) force 1",
                                               "TileManager::FlushPendingTiles",
                                               "TileManager::ReleaseTileResources"}));
  StubLog::Clear();
  tiles->SetPlacementMode(2);
  World()->Step();
  EXPECT_EQ(lines().size(), 2u) << "placement mode 2 keeps its tiles";
  SessionManager::Instance().RemoveSession(&session);
  rules.GetPlayers().Clear();
}

TEST_F(KQBroadphaseCallbackTest, ALevelsExtentsReachAnExistingLockstepWorld) {
  SimulationManager& sim = SimulationManager::Instance();
  const Box3 before = sim.GetWorldExtents();
  sim.SetWorldExtents(Box3{{0.f, 0.f, 0.f}, {1000.f, 200.f, 1000.f}});
  btVector3 lo, hi;
  World()->GetPhysicsWorld()->GetBulletWorld()->broadphase->getBroadphaseAabb(lo, hi);
  EXPECT_EQ(lo, btVector3(-500, -100, -500));
  EXPECT_EQ(hi, btVector3(500, 100, 500));
  sim.SetWorldExtents(before);
}

}  // namespace broadphase_callback_test
