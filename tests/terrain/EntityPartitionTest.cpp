// The entity partition over physics entities of world 0: placement, the serial
// and batched updates, pruning, recentring with suspension, removal and the
// sphere query with its filter and ordering.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/TaskDispatcher.h"
#include "core/ThreadPool.h"
#include "core/Thread.h"
#include "physics/CollisionFilter.h"
#include "support/PhysicsBodies.h"
#include "terrain/EntityPartition.h"
#include "terrain/TileManager.h"
#include "world/EntityMessages.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldTestClasses.h"

namespace {

// Checks terrain::EntityPartition by moving sphere bodies and comparing what its queries return.
// The first group of tests builds a partition of its own, so entities enter and leave it through
// explicit Add and Remove calls. Later tests give world 0 a tile manager, after which entities
// join and leave the world's partition by themselves and the world's step refreshes it. The last
// test follows a body through parking and restoring by recording the status messages sent to its
// entity.
class EntityPartitionTest : public WorldTest {
 protected:
  Entity* Body(const char* name, vec3 at, float radius = 0.5f) {
    Entity* e = MakeEntity(name, 0);
    CoPhysicsRigidBody* body = test_bodies::Sphere(radius, 1.f, at);
    e->AddComponent(body);
    return e;
  }
  // The cast is unchecked, so this is for entities whose physics component came from Body.
  static CoPhysics* PhysicsOf(Entity* e) {
    return static_cast<CoPhysics*>(e->GetKnownComponent(kKC_Physics));
  }
  // Keeps the query's order, so comparing the result with a vector checks the order as well as the
  // members.
  std::vector<Entity*> Found(terrain::EntityPartition& p, vec3 at, float r,
                             uint32_t filter = kQUERY_All, bool exact = false) {
    Array<Entity*> out(kMem_Temp1);
    p.Query(at, r, out, filter, exact);
    return std::vector<Entity*>(out.begin(), out.end());
  }
};

// Going parallel takes both a dispatcher and more than 16 entries. The batch size is the entry
// count divided by three, rounded up: 17 gives 6 and 20 gives 7. Batch counts are nominal, so the
// last one may reach past the end, as 12 + 6 = 18 does for 17 entries.
TEST_F(EntityPartitionTest, UpdatesRunSeriallyUpTo16EntriesAndInThreeBatchesFrom17) {
  ThreadPool pool(2, Thread::kDefaultPriority, "Partition");
  TaskDispatcher dispatcher(&pool, 0, 0, 0);
  struct Case {
    int entries;
    bool dispatcherGiven;
    uint32_t parallel;
    int firsts[3];
    int counts[3];
  } cases[] = {{16, true, 0, {}, {}},
               {17, false, 0, {}, {}},
               {17, true, 1, {0, 6, 12}, {6, 6, 6}},
               {20, true, 1, {0, 7, 14}, {7, 7, 7}}};
  for (const Case& c : cases) {
    // A new partition for each case starts ParallelUpdates at zero, so the expected value is 0 or
    // 1 and not a running total.
    terrain::EntityPartition p(0.f, 0.f, 512.f);
    std::vector<Entity*> made;
    for (int i = 0; i < c.entries; ++i) made.push_back(Body("E", {float(i * 3), 0.f, 0.f}));
    for (Entity* e : made) p.Add(e);
    for (Entity* e : made)
      PhysicsOf(e)->SetLocalPosition({PhysicsOf(e)->GetWorldPosition().x, 0.f, 10.f});
    p.Update(c.dispatcherGiven ? &dispatcher : nullptr);
    EXPECT_EQ(p.ParallelUpdates(), c.parallel) << c.entries;
    if (c.parallel)
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.Batch(i).first, c.firsts[i]) << c.entries;
        EXPECT_EQ(p.Batch(i).count, c.counts[i]) << c.entries;
      }
    // Wherever the update ran, every body is found where it moved.
    EXPECT_EQ(Found(p, {30.f, 0.f, 10.f}, 100.f).size(), size_t(c.entries));
    EXPECT_TRUE(Found(p, {30.f, 0.f, -30.f}, 5.f).empty());
    // Nothing else takes these entities out of `p`, so they leave it before they are destroyed.
    // The flush then completes the deletion, and the next case starts without them.
    for (Entity* e : made) p.Remove(e);
    for (Entity* e : made) e->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
}

TEST_F(EntityPartitionTest, EmptyNodesArePrunedEveryThirtiethUpdateNotWhileSuspended) {
  terrain::EntityPartition p(0.f, 0.f, 512.f);
  Entity* e = Body("E", {100.f, 0.f, 100.f}, 0.1f);
  p.Add(e);
  for (int i = 0; i < 29; ++i) p.Update(nullptr);
  EXPECT_EQ(p.Prunes(), 0u);
  p.Suspend();
  // Would be the thirtieth update, but a suspended one leaves the countdown where it was; the
  // Resume below takes that step instead.
  p.Update(nullptr);
  EXPECT_EQ(p.Prunes(), 0u);
  p.Resume();  // a resume steps the countdown too
  EXPECT_EQ(p.Prunes(), 1u);
  for (int i = 0; i < 30; ++i) p.Update(nullptr);
  EXPECT_EQ(p.Prunes(), 2u);
  p.Remove(e);
}

TEST_F(EntityPartitionTest, ASphereTouchingExactlyIsFoundAndOneShortIsNot) {
  terrain::EntityPartition p(0.f, 0.f, 512.f);
  Entity* e = Body("E", {10.f, 0.f, 0.f}, 1.f);
  p.Add(e);
  const terrain::EntityPartition::Entry* entry = p.Find(e);
  ASSERT_NE(entry, nullptr);
  // Repeats the partition's own arithmetic: each position is made relative to the corner, then
  // converted, then subtracted. At 16384 steps to the unit, 10 units come to 163840 steps.
  const int32_t dx =
      FixedQuadTree::ToFixed(10.f - p.Corner().x) - FixedQuadTree::ToFixed(0.f - p.Corner().x);
  // The largest query radius, in steps, that still has to reach the body. The radius comes from
  // the entry, so whatever rounding it was stored with is accounted for. The value is small enough
  // for a float to hold exactly, and dividing by 16384 loses nothing, so one step less is a true
  // near miss.
  const int32_t reach = dx - entry->radius;
  ASSERT_GT(reach, 1);
  EXPECT_EQ(Found(p, {0.f, 0.f, 0.f}, float(reach) / 16384.f).size(), 1u);
  EXPECT_TRUE(Found(p, {0.f, 0.f, 0.f}, float(reach - 1) / 16384.f).empty());
  p.Remove(e);
}

TEST_F(EntityPartitionTest, AFilterThatRejectsTheLayerNeverFindsIt) {
  terrain::EntityPartition p(0.f, 0.f, 512.f);
  Entity* e = Body("E", {0.f, 0.f, 0.f}, 1.f);
  p.Add(e);
  const uint32_t word = PhysicsOf(e)->GetCollisionFilter().word;
  // Searches for the filters instead of naming them, so the test does not depend on the layer the
  // body was given. It keeps the last filter that accepts and the first that rejects, and the
  // asserts below stop the test if either is missing.
  int rejecting = -1, accepting = -1;
  for (int q = kQUERY_Static; q <= kQUERY_All; ++q) {
    if (physics::CheckCollisionFilter(uint32_t(q), word)) accepting = q;
    else if (rejecting < 0) rejecting = q;
  }
  ASSERT_GE(rejecting, 0);
  ASSERT_GE(accepting, 0);
  EXPECT_TRUE(Found(p, {0.f, 0.f, 0.f}, 50.f, uint32_t(rejecting)).empty());
  EXPECT_EQ(Found(p, {0.f, 0.f, 0.f}, 50.f, uint32_t(accepting)).size(), 1u);
  p.Remove(e);
}

TEST_F(EntityPartitionTest, ResultsComeInTheOrderEntitiesJoinedTheirWorld) {
  terrain::EntityPartition p(0.f, 0.f, 512.f);
  std::vector<Entity*> made;
  // Placed so the tree holds them in nodes other than their joining order.
  const vec3 at[] = {
      {200.f, 0.f, 200.f}, {-1.f, 0.f, -1.f}, {0.3f, 0.f, 0.2f}, {-200.f, 0.f, 100.f}};
  for (vec3 v : at) made.push_back(Body("E", v, 0.25f));
  // Added in reverse, so neither the order of Add nor the tree's layout can produce the expected
  // result by chance. The farthest body is about 283 units out, well inside the radius of 400.
  for (int i = 3; i >= 0; --i) p.Add(made[size_t(i)]);
  EXPECT_EQ(Found(p, {0.f, 0.f, 0.f}, 400.f), made);
  for (Entity* e : made) p.Remove(e);
}

TEST_F(EntityPartitionTest, AnEntityOutsideTheSquareLivesInTheRootAndIsStillMeasured) {
  terrain::EntityPartition p(0.f, 0.f, 64.f);
  Entity* e = Body("Far", {500.f, 0.f, 0.f}, 0.5f);
  p.Add(e);
  EXPECT_EQ(p.Find(e)->node, 0);
  // Being in the root does not make an entity a match: this one is 500 units away and the sphere
  // reaches 10. The next query is 1 unit away with a radius of 2.
  EXPECT_TRUE(Found(p, {0.f, 0.f, 0.f}, 10.f).empty());
  EXPECT_EQ(Found(p, {499.f, 0.f, 0.f}, 2.f).size(), 1u);
  p.Remove(e);
}

TEST_F(EntityPartitionTest, ARecentredTreeIsEmptyUntilResumePlacesEveryEntry) {
  terrain::EntityPartition p(0.f, 0.f, 512.f);
  Entity* a = Body("A", {600.f, 0.f, 10.f});
  p.Add(a);
  p.Suspend();
  p.Recentre({512.f, 0.f, 0.f});
  Entity* b = Body("B", {610.f, 0.f, 10.f});
  p.Add(b);
  // An entity added while suspended gets an entry but no node, so queries cannot reach it until
  // Resume.
  EXPECT_EQ(p.Find(b)->node, FixedQuadTree::kNoNode);
  EXPECT_TRUE(Found(p, {605.f, 0.f, 10.f}, 20.f).empty());
  p.Update(nullptr);  // nothing while suspended
  EXPECT_TRUE(Found(p, {605.f, 0.f, 10.f}, 20.f).empty());
  p.Resume();
  EXPECT_EQ(Found(p, {605.f, 0.f, 10.f}, 20.f).size(), 2u);
  p.Remove(a);
  p.Remove(b);
}

TEST_F(EntityPartitionTest, ARemovedEntityGoesAtOnceAndItsSlotAtTheNextUpdate) {
  terrain::EntityPartition p(0.f, 0.f, 512.f);
  Entity* a = Body("A", {1.f, 0.f, 1.f});
  Entity* b = Body("B", {2.f, 0.f, 1.f});
  p.Add(a);
  p.Add(b);
  p.Remove(a);
  EXPECT_EQ(Found(p, {1.f, 0.f, 1.f}, 10.f), std::vector<Entity*>{b});
  // EntryCount still includes the removed entity's slot, so between updates it is not a count of
  // live entities.
  EXPECT_EQ(p.EntryCount(), 2u);
  p.Update(nullptr);
  EXPECT_EQ(p.EntryCount(), 1u);
  p.Remove(b);
}

TEST_F(EntityPartitionTest, FarFromTheOriginAndPastThreeThousandEntriesItStillFindsThem) {
  // 200,000 units out: absolute fixed point would overflow 32 bits there.
  terrain::EntityPartition p(200000.f, -200000.f, 1024.f);
  std::vector<Entity*> made;
  for (int i = 0; i < 3100; ++i)
    made.push_back(Body(
        "E",
        {200000.f + float(i % 100) * 4.f - 200.f, 0.f, -200000.f + float(i / 100) * 4.f - 60.f},
        0.1f));
  for (Entity* e : made) p.Add(e);
  const terrain::EntityPartition::Entry* first = p.Find(made[0]);
  EXPECT_EQ(Found(p, {200000.f, 0.f, -200000.f}, 2000.f).size(), made.size());
  // The grid's spacing is 4 units, so a radius of 0.5 around the first body can reach no
  // neighbour.
  EXPECT_EQ(Found(p, {200000.f - 200.f, 0.f, -200000.f - 60.f}, 0.5f),
            std::vector<Entity*>{made[0]});
  EXPECT_EQ(p.Find(made[0]), first);  // entries never move
  for (Entity* e : made) p.Remove(e);
}

}  // namespace

namespace {

// World 0 with the terrain's tile manager: its partition, the physics entities
// that join and leave it, and the broadcasts that ask it.
class WorldPartitionTest : public EntityPartitionTest {
 protected:
  // Detaches the tile manager before the base teardown runs, so the tests that install one need
  // not do it themselves.
  void TearDown() override {
    World()->SetTileManager(nullptr);
    EntityPartitionTest::TearDown();
  }
};

TEST_F(WorldPartitionTest, ATileManagerBringsAPartitionThatPhysicalEntitiesJoinAndLeave) {
  Entity* before = Body("Before", {5.f, 0.f, 5.f});
  EXPECT_FALSE(World()->HasEntityPartition());
  // The tests hand over a new manager and never delete it. Installing it also takes in physical
  // entities that were already in the world.
  World()->SetTileManager(new (kMem_Level)
                              terrain::TileManager(nullptr, vec3{256.f, 200.f, 256.f}, 1, 2, 1));
  ASSERT_TRUE(World()->HasEntityPartition());
  EntityPartitionAccess* partition = World()->GetEntityPartition();
  Entity* after = Body("After", {-5.f, 0.f, 5.f});
  Entity* far = Body("Far", {200.f, 0.f, 200.f});
  Array<Entity*> out(kMem_Temp1);
  partition->Query({0.f, 0.f, 5.f}, 10.f, out, kQUERY_All, false);
  // In the order they joined the world, the one there before the tiles too.
  EXPECT_EQ(std::vector<Entity*>(out.begin(), out.end()), (std::vector<Entity*>{before, after}));
  // The return value is the number of entities reached. Each call is given a message of its own.
  EXPECT_EQ(
      SimWorld::BroadcastInSphere({0.f, 0.f, 5.f}, 10.f, new (kMem_Entity) DummyMessage, *World()),
      2);
  EXPECT_EQ(SimWorld::BroadcastInSphere({200.f, 0.f, 200.f}, 1.f, new (kMem_Entity) DummyMessage,
                                        *World()),
            1);
  // Destroy alone does not finish the removal; the flush does, and the entity leaves the partition
  // without a Remove call.
  after->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  // `out` still holds the earlier result here. Query replaces the contents and does not append, or
  // `before` would appear twice.
  partition->Query({0.f, 0.f, 5.f}, 10.f, out, kQUERY_All, false);
  EXPECT_EQ(std::vector<Entity*>(out.begin(), out.end()), (std::vector<Entity*>{before}));
  (void)far;
}

TEST_F(WorldPartitionTest, MovedBodiesAreFoundAfterTheTick) {
  World()->SetTileManager(new (kMem_Level)
                              terrain::TileManager(nullptr, vec3{256.f, 200.f, 256.f}, 1, 2, 1));
  Entity* e = Body("Mover", {0.f, 0.f, 0.f});
  PhysicsOf(e)->SetLocalPosition({100.f, 0.f, 100.f});
  // No explicit partition update is needed: the world's step brings the entry to the body's new
  // place.
  World()->Step();
  Array<Entity*> out(kMem_Temp1);
  World()->GetEntityPartition()->Query({100.f, 0.f, 100.f}, 2.f, out, kQUERY_All, false);
  EXPECT_EQ(out.Count(), 1u);
  World()->GetEntityPartition()->Query({0.f, 0.f, 0.f}, 2.f, out, kQUERY_All, false);
  EXPECT_EQ(out.Count(), 0u);
}

}  // namespace

namespace {

// At file scope because the delivery hook is a plain function with no context argument. A test
// clears it before installing the hook.
std::vector<int32_t> g_statuses;

void RecordStatus(Message* message, RTTIObject&) {
  // The hook sees other message types too, and the cast below is valid for this one alone.
  if (message->GetType() == SimulationStatusMessage::StaticType())
    g_statuses.push_back(static_cast<SimulationStatusMessage*>(message)->m_status);
}

TEST_F(WorldPartitionTest, AParkedEntityIsToldWhenItLeavesAndWhenItComesBack) {
  auto* tiles = new (kMem_Level) terrain::TileManager(nullptr, vec3{256.f, 200.f, 256.f}, 1, 2, 1);
  World()->SetTileManager(tiles);
  Entity* e = Body("Crate", {0.f, 0.f, 0.f});
  e->SetPersistent(true);
  btCollisionObject* body = PhysicsOf(e)->GetBody();
  g_statuses.clear();
  Message::SetDeliveryHook(&RecordStatus);
  // The box passed in, not the body's own position, decides whether the body counts as outside:
  // the body was made at the origin, yet this box at x = 300 keeps it parked. Parking also takes
  // it out of the broadphase.
  tiles->ParkEntity(e, body, {300.f, 0.f, 0.f}, {301.f, 1.f, 1.f}, World()->GetPhysicsWorld());
  EXPECT_TRUE(tiles->IsParked(body));
  EXPECT_EQ(body->getBroadphaseHandle(), nullptr);
  tiles->ParkEntity(e, body, {300.f, 0.f, 0.f}, {301.f, 1.f, 1.f}, World()->GetPhysicsWorld());
  EXPECT_EQ(tiles->GetParkedCount(), 1u) << "parked once";
  EXPECT_FALSE(tiles->RestoreParkedObject(body)) << "its box is still outside";
  // Null arguments are accepted and ignored, adding no status.
  tiles->ParkEntity(nullptr, nullptr, {}, {}, nullptr);
  EXPECT_TRUE(tiles->UnparkEntity(e));
  // The same body is parked again with a box inside the terrain, so the restore that failed before
  // now succeeds and puts it back in the broadphase.
  tiles->ParkEntity(e, body, {0.f, 0.f, 0.f}, {1.f, 1.f, 1.f}, World()->GetPhysicsWorld());
  EXPECT_TRUE(tiles->RestoreParkedObject(body));
  EXPECT_NE(body->getBroadphaseHandle(), nullptr);
  // The hook is global and would go on recording into later tests. The checks since it was set are
  // all EXPECTs, because a failed ASSERT would return before this line.
  Message::SetDeliveryHook(nullptr);
  // One status 1 for each of the two real parkings and a 0 for the restore. The repeated parking
  // and UnparkEntity send none.
  EXPECT_EQ(g_statuses, (std::vector<int32_t>{1, 1, 0}));
}

}  // namespace
