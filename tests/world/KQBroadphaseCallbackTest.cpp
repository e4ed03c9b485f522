/*
 * Covers what becomes of physics objects at the edge of the world box, and the tile manager's part
 * in it. While the world steps, a body that leaves the box is destroyed or, if its entity is
 * persistent, parked with the tiles until it is back inside; regions are parked and returned in a
 * similar way. Further tests check the active area, ground queries answered by the tiles, the
 * order in which the tick streams them, and a change of world extents. The fixture supplies
 * weightless bodies and flat test tiles.
 */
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
#include "support/FlatGroundTiles.h"

namespace broadphase_callback_test {

class KQBroadphaseCallbackTest : public WorldTest {
 protected:
  CoPhysicsRigidBody* Body(const char* name, vec3 at, float mass) {
    Entity* e = MakeEntity(name);
    CoPhysicsRigidBody* body = test_bodies::Box(vec3{0.5f, 0.5f, 0.5f}, mass, at);
    e->AddComponent(body);
    // Bullet writes the world's gravity into a body when it is added to a dynamics world, so it is
    // zeroed after AddComponent. From then on only the velocity a test sets moves the body.
    body->GetRigidBodyObject()->setGravity(btVector3(0, 0, 0));
    return body;
  }
  FlatGroundTiles* Tiles() {
    auto* tiles = new (kMem_Level) FlatGroundTiles();
    // Installed on the world at once; the returned pointer is for the test's own queries.
    World()->SetTileManager(tiles);
    return tiles;
  }
  void TearDown() override {
    // Detached while the world still exists, before the base class tears it down. This also covers
    // tests that never installed any tiles.
    World()->SetTileManager(nullptr);
    WorldTest::TearDown();
  }
};

TEST_F(KQBroadphaseCallbackTest, LeavingBodiesAreDestroyedOnceOrParkedByPersistence) {
  FlatGroundTiles* tiles = Tiles();
  CoPhysicsRigidBody* loose = Body("Loose", vec3{0.f, 0.f, 250.f}, 1.f);
  // This flag is what separates the two bodies: both fly outwards, but only the one that is not
  // persistent is destroyed.
  loose->GetOwner()->SetPersistent(false);
  CoPhysicsRigidBody* keeper = Body("Keeper", vec3{0.f, 0.f, -250.f}, 1.f);
  loose->GetRigidBodyObject()->setLinearVelocity(btVector3(0, 0, 90));
  keeper->GetRigidBodyObject()->setLinearVelocity(btVector3(0, 0, -90));
  // The entity is destroyed during the steps, so its fate is read through a reference that turns
  // null. The loose pointer must not be used after the loop.
  EntityRef looseRef(loose->GetOwner());
  // The tiles know a parked object by its Bullet body, which outlives its removal from the world,
  // so the pointer is fetched once and reused.
  btRigidBody* keeperBody = keeper->GetRigidBodyObject();
  for (int i = 0; i < 6; ++i) World()->Step();
  EXPECT_EQ(looseRef.Get(), nullptr);
  EXPECT_TRUE(tiles->IsParked(keeperBody));
  EXPECT_EQ(keeperBody->getBroadphaseHandle(), nullptr) << "taken out of the world";
  const vec3 velocity = keeper->GetVelocity();
  // Parking stops the body: its velocity along z was -90.
  EXPECT_EQ(velocity.z, 0.f);
  EXPECT_EQ(tiles->GetParkedCount(), 1u);
  // Not back while its box lies outside; back once moved in.
  EXPECT_FALSE(tiles->RestoreParkedObject(keeperBody));
  keeperBody->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, 0, 0)));
  EXPECT_TRUE(tiles->UnparkEntity(keeper->GetOwner()));
  // A second call finds nothing parked and returns false.
  EXPECT_FALSE(tiles->UnparkEntity(keeper->GetOwner()));
}

TEST_F(KQBroadphaseCallbackTest, WithoutTilesNothingIsParked) {
  CoPhysicsRigidBody* keeper = Body("Keeper", vec3{0.f, 0.f, -250.f}, 1.f);
  keeper->GetRigidBodyObject()->setLinearVelocity(btVector3(0, 0, -90));
  for (int i = 0; i < 6; ++i) World()->Step();
  // The same flight as the keeper's above, but with no tile manager to take the body it stays in
  // the broadphase.
  EXPECT_NE(keeper->GetRigidBodyObject()->getBroadphaseHandle(), nullptr);
}

TEST_F(KQBroadphaseCallbackTest, TheActiveAreaIsTheWorldBoxShrunkAnEighth) {
  FlatGroundTiles* tiles = Tiles();
  const float e = physics::PhysicsWorld::kDefaultExtent - 0.125f;
  struct Case {
    vec3 lo, hi;
    bool inside;
  };
  // A box that touches the limits exactly is inside; going 0.01 over on a single axis is enough to
  // be outside.
  const Case cases[] = {
      {{-e, -e, -e}, {e, e, e}, true},
      {{-e - 0.01f, 0.f, 0.f}, {0.f, 0.f, 0.f}, false},
      {{0.f, 0.f, 0.f}, {0.f, e + 0.01f, 0.f}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(tiles->IsInsideActiveArea(c.lo, c.hi), c.inside);
  tiles->SetWorldOffset(vec3{100.f, 0.f, 0.f});
  // The area moves with the offset: this box reaches 100 past the unshifted limit on x and still
  // counts as inside. In mode 2 the same box is refused.
  EXPECT_TRUE(tiles->IsInsideActiveArea(vec3{-e + 100.f, 0.f, 0.f}, vec3{e + 100.f, 0.f, 0.f}));
  tiles->SetMode(2);
  EXPECT_FALSE(tiles->IsInsideActiveArea(vec3{-e + 100.f, 0.f, 0.f}, vec3{e + 100.f, 0.f, 0.f}));
}

TEST_F(KQBroadphaseCallbackTest, TheTerrainAnswersGroundAndSurfacesThroughThePhysicsWorld) {
  FlatGroundTiles* tiles = Tiles();
  physics::PhysicsWorld* physicsWorld = World()->GetPhysicsWorld();
  // Without a tile at the position the surface falls back to dirt.
  EXPECT_EQ(physicsWorld->GetSurfaceTypeAt(vec3{300.f, 0.f, 10.f}), kPMT_Dirt) << "no tile";
  tiles->SetFlatGround(3.f);
  float h = 0.f;
  EXPECT_TRUE(physicsWorld->GetGroundHeight(vec3{300.f, 10.f, 10.f}, &h, true));
  EXPECT_EQ(h, 3.f);
  EXPECT_TRUE(GetTerrainGroundHeight(vec3{300.f, 10.f, 10.f}, &h));
  EXPECT_EQ(h, 3.f);
  tiles->ClearGround();
  EXPECT_FALSE(GetTerrainGroundHeight(vec3{300.f, 10.f, 10.f}, &h)) << "no live tile there";
}

TEST_F(KQBroadphaseCallbackTest, AParkedRegionIsToldAndOverlapsNothing) {
  FlatGroundTiles* tiles = Tiles();
  physics::PhysicsWorld* physicsWorld = World()->GetPhysicsWorld();
  // Declared before the region that uses it, so the shape is destroyed after it.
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
  // Deactivating takes the region away from the tiles as well. Activating it again checks where it
  // is: at z = 300 it is parked once more and does not enter the world.
  region.SetActive(false);
  EXPECT_FALSE(tiles->IsParked(region.GetGhost()));
  region.SetActive(true);
  EXPECT_TRUE(region.IsParked()) << "still outside: back to the tiles";
  // At z = 2 the box is inside the active area, so setting the transform is enough to bring the
  // region back.
  ASSERT_TRUE(region.SetTransform(Transform{vec3{0.f, 0.f, 2.f}, quat{0.f, 0.f, 0.f, 1.f}}));
  EXPECT_FALSE(region.IsParked());
  EXPECT_TRUE(region.IsInWorld());
  EXPECT_FALSE(tiles->IsParked(region.GetGhost()));
}

// The tile manager as the tick's focus step calls it.
struct FocusTiles : FlatGroundTiles {
  // A static grid (mode 0), whose resources go after each flush.
  FocusTiles() : FlatGroundTiles(vec3{256.f, 200.f, 256.f}, nullptr, 0, 0) {}
  // One list for all three overrides, so comparing it checks the order across them as well as the
  // arguments. Each override still forwards to the base class, so the tiles behave as usual.
  std::vector<std::string> calls;
  void Update(vec3 focus, bool force) override {
    char text[96];
    snprintf(text, sizeof text, "Update (%g, %g, %g) force %d", double(focus.x), double(focus.y),
             double(focus.z), int(force));
    calls.push_back(text);
    FlatGroundTiles::Update(focus, force);
  }
  void FlushPendingTiles() override {
    calls.push_back("FlushPendingTiles");
    FlatGroundTiles::FlushPendingTiles();
  }
  void ReleaseTileResources() override {
    calls.push_back("ReleaseTileResources");
    FlatGroundTiles::ReleaseTileResources();
  }
};

TEST_F(KQBroadphaseCallbackTest, TheTickStreamsAroundTheLocalPlayer) {
  auto* tiles = new (kMem_Level) FocusTiles();
  World()->SetTileManager(tiles);
  GameRules rules;
  GameSession session(&rules);
  Entity* player = MakeEntity("Player");
  auto* transform = new (kMem_Entity) CoTransform();
  transform->SetLocalPosition(vec3{12.f, 1.f, -5.f});
  player->AddComponent(transform);
  // Focus needs both a registered session and a player in its rules. The steps add one at a time,
  // and no call may be recorded until both are there.
  World()->Step();
  EXPECT_TRUE(tiles->calls.empty()) << "no session, no focus";
  SessionManager::Instance().AddSession(&session);
  World()->Step();
  EXPECT_TRUE(tiles->calls.empty()) << "no player, no focus";
  rules.GetPlayers().AddDefault()->Set(player);
  World()->Step();
  // The focus is the position of the player's transform. Tiles are updated first, then flushed,
  // and their resources are released last.
  EXPECT_EQ(tiles->calls, (std::vector<std::string>{"Update (12, 1, -5) force 1",
                                                    "FlushPendingTiles", "ReleaseTileResources"}));
  tiles->calls.clear();
  tiles->SetMode(2);
  World()->Step();
  // One call fewer than the three in mode 0.
  EXPECT_EQ(tiles->calls.size(), 2u) << "placement mode 2 keeps its tiles";
  // The session and its rules are locals, so the session is unregistered before they go out of
  // scope.
  SessionManager::Instance().RemoveSession(&session);
  rules.GetPlayers().Clear();
}

TEST_F(KQBroadphaseCallbackTest, ALevelsExtentsReachAnExistingLockstepWorld) {
  SimulationManager& sim = SimulationManager::Instance();
  // The simulation manager is shared, so its extents are saved here and put back at the end.
  const Box3 before = sim.GetWorldExtents();
  sim.SetWorldExtents(Box3{{0.f, 0.f, 0.f}, {1000.f, 200.f, 1000.f}});
  btVector3 lo, hi;
  World()->GetPhysicsWorld()->GetBulletWorld()->broadphase->getBroadphaseAabb(lo, hi);
  // Only the size of the box carries over, centred on the origin: 1000 x 200 x 1000 starting at 0
  // becomes plus and minus 500, 100 and 500. The world already exists, so the change has to reach
  // its live broadphase.
  EXPECT_EQ(lo, btVector3(-500, -100, -500));
  EXPECT_EQ(hi, btVector3(500, 100, 500));
  sim.SetWorldExtents(before);
}

}  // namespace broadphase_callback_test
