/*
 * Checks a physics component against the Bullet body it drives. Setters such as SetVelocity,
 * AddImpulse and SetTeam change the component's own fields and raise a pending bit;
 * ApplyPendingChanges pushes them to the body and its record, and Tick reads the body's state
 * back. The tests therefore compare both sides before and after a push, and the order of those
 * calls matters. Further tests cover bodies outside the active area, ignore pairs that draw a
 * group from their physics world, and ray, overlap and ground queries, which follow a world step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "WorldTestClasses.h"
#include "physics/BulletHeaders.h"
#include "physics/PhysicsWorld.h"
#include "support/LogCapture.h"
#include "support/PhysicsBodies.h"
#include "world/level/Level.h"
#include "support/FlatGroundTiles.h"

namespace co_physics_test {

class CoPhysicsTest : public WorldTest {
 protected:
  // The vector holds half extents, so the cube is one unit wide and its faces lie 0.5 from the
  // centre. A mass of 0 makes the Bullet body static.
  CoPhysicsRigidBody* Box(const char* name, vec3 at, float mass = 1.f, int world = 0) {
    CoPhysicsRigidBody* body = test_bodies::Box(vec3{0.5f, 0.5f, 0.5f}, mass, at);
    MakeEntity(name, world)->AddComponent(body);
    return body;
  }
  // Reads the Bullet body and not the component's field, so a test can tell a pushed velocity from
  // one that is still queued.
  static vec3 BodyVelocity(const CoPhysicsRigidBody* body) {
    const btVector3 v = body->GetRigidBodyObject()->getLinearVelocity();
    return vec3{v.x(), v.y(), v.z()};
  }
  static vec3 BodySpin(const CoPhysicsRigidBody* body) {
    const btVector3 w = body->GetRigidBodyObject()->getAngularVelocity();
    return vec3{w.x(), w.y(), w.z()};
  }
  // Googletest runs this even after a failed ASSERT has ended the test early, so a tile manager
  // set by a test is detached before the base fixture shuts down.
  void TearDown() override {
    World()->SetTileManager(nullptr);
    WorldTest::TearDown();
  }
};

TEST_F(CoPhysicsTest, SettingTheSameFilterAgainQueuesNothing) {
  // The "same" rows rely on a body from Box starting on the dressing layer, in the neutral team
  // and in mode 0. If those defaults change, the rows have to change with them.
  struct Case {
    const char* what;
    std::function<void(CoPhysics*)> set;
    bool changes;
  };
  const Case cases[] = {
      {"same layer", [](CoPhysics* p) { p->SetCollisionLayer(kLAYER_Dressing); }, false},
      {"same team", [](CoPhysics* p) { p->SetTeam(kTEAM_Neutral); }, false},
      {"same mode", [](CoPhysics* p) { p->SetTeamCollisionMode(0); }, false},
      {"new layer", [](CoPhysics* p) { p->SetCollisionLayer(kLAYER_Debris); }, true},
      {"new team", [](CoPhysics* p) { p->SetTeam(kTEAM_Player1); }, true},
      {"new mode", [](CoPhysics* p) { p->SetTeamCollisionMode(2); }, true},
      {"team without a record", [](CoPhysics* p) { p->SetTeam(13); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CoPhysicsRigidBody* body = Box("Filtered", vec3{0.f, 0.f, 0.f});
    // Pushes whatever construction and attachment queued, so a filter bit seen below can come only
    // from the setter under test.
    body->ApplyPendingChanges();
    ASSERT_EQ(body->GetPendingChanges(), 0u);
    LogCapture log;
    c.set(body);
    EXPECT_EQ((body->GetPendingChanges() & kPending_Filter) != 0, c.changes);
    // The body's record learns the word only when the change is pushed.
    const uint32_t word = body->GetCollisionFilter().word;
    body->ApplyPendingChanges();
    // Holds for the unchanged rows too: their push carries no filter bit, and the record already
    // has the same word.
    EXPECT_EQ(physics::RecordOf(body->GetBody())->filter, word);
  }
}

TEST_F(CoPhysicsTest, ImpulsesAddUpAndArePushedOnceAroundTheCentreOfMass) {
  CoPhysicsRigidBody* body = Box("Pushed", vec3{0.f, 100.f, 0.f}, 2.f);
  body->ApplyPendingChanges();
  // At the centre (within 0.00001 on every axis): no turn queued.
  body->AddImpulseAtPoint(vec3{0.f, 0.f, 1.f}, vec3{0.f, 100.f + 5e-6f, 0.f});
  // Compares the whole mask, which also proves that no angular bit is set. Floats near 100 are
  // about 7.6e-6 apart, so the point lands one step above the centre, still inside the tolerance.
  EXPECT_EQ(body->GetPendingChanges(), uint32_t(kPending_Impulse));
  body->AddImpulse(vec3{2.f, 0.f, 0.f});
  body->ApplyPendingChanges();
  // The two impulses sum to (2, 0, 1); divided by the mass of 2 that gives (1, 0, 0.5).
  ExpectVec3Eq(BodyVelocity(body), vec3{1.f, 0.f, 0.5f});
  ExpectVec3Eq(BodySpin(body), vec3{0.f, 0.f, 0.f});
  // Pushed once: a second push adds nothing.
  body->ApplyPendingChanges();
  ExpectVec3Eq(BodyVelocity(body), vec3{1.f, 0.f, 0.5f});
  // Off the centre it turns.
  body->AddImpulseAtPoint(vec3{0.f, 0.f, 1.f}, vec3{0.f, 101.f, 0.f});
  EXPECT_EQ(body->GetPendingChanges(), uint32_t(kPending_Impulse | kPending_AngularImpulse));
  body->ApplyPendingChanges();
  // The arm is (0, 1, 0) and the impulse (0, 0, 1), so their cross product lies along x. No step
  // has run, so the centre is still at height 100.
  EXPECT_GT(std::fabs(BodySpin(body).x), 0.f);
}

TEST_F(CoPhysicsTest, AQueuedVelocitySurvivesTheReadBackAndIsZeroOncePushed) {
  CoPhysicsRigidBody* body = Box("Thrown", vec3{0.f, 50.f, 0.f});
  World()->Step();
  // Set between two steps, read back before it was pushed: kept.
  body->SetVelocity(vec3{3.f, 0.f, 0.f});
  // The read-back would normally overwrite the field with the body's velocity; the pending change
  // has to win, or a velocity set between steps would be lost.
  body->Tick(0.f);
  ExpectVec3Eq(body->GetVelocity(), vec3{3.f, 0.f, 0.f});
  // Pushed: the field reads 0 until the next read-back brings the body's.
  body->ApplyPendingChanges();
  ExpectVec3Eq(body->GetVelocity(), vec3{0.f, 0.f, 0.f});
  // No step follows the push, so nothing has integrated the body and exactly 3 comes back.
  ExpectVec3Eq(BodyVelocity(body), vec3{3.f, 0.f, 0.f});
  body->Tick(0.f);
  ExpectVec3Eq(body->GetVelocity(), vec3{3.f, 0.f, 0.f});
  // A position set between steps survives the read-back too.
  body->SetWorldPosition(vec3{7.f, 50.f, 0.f});
  body->Tick(0.f);
  EXPECT_EQ(body->GetWorldPosition().x, 7.f);
}

TEST_F(CoPhysicsTest, MovingStartsAboveOneAndStopsBelowATenthAndIgnoresHeight) {
  auto* probe = static_cast<CoPhysics*>(TestPhysics::StaticType()->Create());
  MakeEntity("Probe")->AddComponent(probe);
  struct Case {
    vec3 velocity;
    bool moving;
  };
  // One probe keeps its flag from row to row, so the order is part of the test. The fourth and
  // last rows both have a horizontal speed of 0.5 but differ in result, because the first of them
  // starts moving and the other starts at rest.
  const Case steps[] = {
      {{0.5f, 0.f, 0.f}, false},                             // from rest, 0.5 is not enough
      {{0.f, -30.f, 0.f}, false},                            // falling alone never counts
      {{1.2f, 0.f, 0.f}, true},   {{0.f, 0.f, 0.5f}, true},  // once moving, 0.5 still counts
      {{0.11f, 0.f, 0.f}, true},  {{0.f, 30.f, 0.f}, false}, {{0.5f, 0.f, 0.f}, false},
  };
  for (const Case& c : steps) {
    SCOPED_TRACE(testing::Message() << c.velocity.x << " " << c.velocity.y << " " << c.velocity.z);
    probe->SetVelocity(c.velocity);
    // The update has to come first: it works out the flag from the new velocity, and the getter
    // below must then agree with it.
    EXPECT_EQ(probe->UpdateMovingFlag(), c.moving);
    EXPECT_EQ(probe->IsMovingHorizontally(), c.moving);
  }
}

TEST_F(CoPhysicsTest, SpawnedOutsideTheActiveAreaIsParkedDestroyedOrAddedByItsFlags) {
  auto* tiles = new (kMem_Level) FlatGroundTiles();
  World()->SetTileManager(tiles);
  // Has to lie outside the active area of the flat tiles, while the origin used further down has
  // to lie inside it.
  const vec3 outside{0.f, 0.f, 300.f};
  struct Case {
    const char* name;
    bool persistent;
    bool allowOutside;
    bool parked, destroyed, inWorld;
  };
  const Case cases[] = {
      {"Kept", true, false, true, false, false},
      {"Lost", false, false, false, true, false},
      {"Free", false, true, false, false, true},
  };
  CoPhysics* kept = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entity* e = MakeEntity(c.name);
    // Both flags are set before AddComponent, because the body is expected to be parked, marked
    // for destruction or added by the time that call returns.
    e->SetPersistent(c.persistent);
    CoPhysicsRigidBody* body = test_bodies::Box(vec3{0.5f, 0.5f, 0.5f}, 1.f, outside);
    body->m_allowOutsideBroadphase = c.allowOutside;
    e->AddComponent(body);
    EXPECT_EQ(tiles->IsParked(body->GetBody()), c.parked);
    EXPECT_EQ(e->IsPendingDestruction(), c.destroyed);
    // Bullet gives an object a broadphase handle when it joins a collision world, so a null handle
    // means the body is in none.
    EXPECT_EQ(body->GetBody()->getBroadphaseHandle() != nullptr, c.inWorld);
    EXPECT_EQ(body->GetWorld() != nullptr, c.inWorld);
    if (c.parked) kept = body;
  }
  // The parked one comes back once moved inside.
  ASSERT_NE(kept, nullptr);
  kept->SetWorldPosition(vec3{0.f, 0.f, 0.f});
  // Coming back needs no push: the body is in the world as soon as the position is set. Leaving is
  // different, as it only raises the park bit and waits for ApplyPendingChanges.
  EXPECT_NE(kept->GetBody()->getBroadphaseHandle(), nullptr);
  EXPECT_FALSE(tiles->IsParked(kept->GetBody()));
  // And leaves again at the next push once moved out.
  kept->SetWorldPosition(outside);
  EXPECT_TRUE(kept->GetPendingChanges() & kPending_Park);
  kept->ApplyPendingChanges();
  EXPECT_TRUE(tiles->IsParked(kept->GetBody()));
  EXPECT_EQ(kept->GetWorld(), nullptr);
}

// --- ignore pairs -----------------------------------------------------------

TEST_F(CoPhysicsTest, PairsTakeTheLowestFreeGroupAndGiveItBack) {
  CoPhysicsRigidBody* a = Box("A", vec3{0.f, 0.f, 0.f});
  CoPhysicsRigidBody* b = Box("B", vec3{3.f, 0.f, 0.f});
  CoPhysicsRigidBody* c = Box("C", vec3{6.f, 0.f, 0.f});
  CoPhysicsRigidBody* d = Box("D", vec3{9.f, 0.f, 0.f});
  a->SetTeam(kTEAM_Player1);
  a->SetCollisionLayer(kLAYER_Debris);
  // Taken after team and layer are set but before pairing, so the unlink below can be checked to
  // restore this exact word.
  const uint32_t kept = a->GetCollisionFilter().word;
  a->SetIgnorePartner(b);
  EXPECT_EQ(a->GetCollisionFilter().Group(), 13u);
  EXPECT_EQ(b->GetCollisionFilter().Group(), 13u);
  // The ids mirror each other: what one body carries as its own id, the other carries as the id to
  // ignore. One call on either side writes both words.
  EXPECT_EQ(a->GetCollisionFilter().ObjectId(), b->GetCollisionFilter().IgnoredId());
  EXPECT_EQ(b->GetCollisionFilter().ObjectId(), a->GetCollisionFilter().IgnoredId());
  // The same pair again takes no group.
  a->SetIgnorePartner(b);
  b->SetIgnorePartner(a);
  c->SetIgnorePartner(d);
  // Getting 14 and no higher number proves that the two repeated calls above took no group.
  EXPECT_EQ(c->GetCollisionFilter().Group(), 14u);
  // Unlinked: ids and group gone, the rest kept; its group is free again.
  a->SetIgnorePartner(nullptr);
  EXPECT_EQ(a->GetCollisionFilter().word, kept);
  // Masks out the bits that pairing leaves alone; the ids and the group in what remains must be
  // zero.
  EXPECT_EQ(b->GetCollisionFilter().word & ~CollisionFilter::kKeptByPairing, 0u);
  EXPECT_EQ(b->GetIgnorePartner(), nullptr);
  b->SetIgnorePartner(a);
  EXPECT_EQ(b->GetCollisionFilter().Group(), 13u);
  // The pair's bodies pass through each other once the words are pushed.
  for (CoPhysics* p : {static_cast<CoPhysics*>(a), static_cast<CoPhysics*>(b)})
    p->ApplyPendingChanges();
  // Reads the words in the bodies' records and not those in the components, so it depends on the
  // pushes just above.
  EXPECT_FALSE(physics::CheckCollisionFilterEitherOrder(physics::RecordOf(a->GetBody())->filter,
                                                        physics::RecordOf(b->GetBody())->filter));
}

TEST_F(CoPhysicsTest, RelinkingAndDetachingLeaveNoPartnerPointingBack) {
  CoPhysicsRigidBody* a = Box("A", vec3{0.f, 0.f, 0.f});
  CoPhysicsRigidBody* b = Box("B", vec3{3.f, 0.f, 0.f});
  CoPhysicsRigidBody* c = Box("C", vec3{6.f, 0.f, 0.f});
  a->SetIgnorePartner(b);
  a->SetIgnorePartner(c);
  EXPECT_EQ(b->GetIgnorePartner(), nullptr);
  EXPECT_EQ(b->GetCollisionFilter().Group(), 0u);
  EXPECT_EQ(c->GetIgnorePartner(), a);
  // The relink gave the first group back.
  EXPECT_EQ(c->GetCollisionFilter().Group(), 13u);
  // After this c must not be touched. Destroying it has to clear the link held by its partner, or
  // that pointer would dangle.
  c->GetOwner()->DestroyComponent(c);
  EXPECT_EQ(a->GetIgnorePartner(), nullptr);
  EXPECT_EQ(a->GetCollisionFilter().Group(), 0u);
  b->SetIgnorePartner(a);
  EXPECT_EQ(b->GetCollisionFilter().Group(), 13u);
}

TEST_F(CoPhysicsTest, GroupsAreCountedPerWorldAndRefusedWhenNoneIsFree) {
  physics::PhysicsWorld* world = World()->GetPhysicsWorld();
  // Groups taken in another world do not shift this one's.
  for (int i = 0; i < 3; ++i) World(3)->GetPhysicsWorld()->TakePairGroup();
  CoPhysicsRigidBody* a = Box("A", vec3{0.f, 0.f, 0.f});
  CoPhysicsRigidBody* b = Box("B", vec3{3.f, 0.f, 0.f});
  // A return of 0 means no group is free, so the condition alone drains the pool and the body
  // stays empty.
  while (world->TakePairGroup() != 0) {
  }
  // Created after the drain, so the take that ended the loop is not in the count checked below.
  LogCapture log;
  a->SetIgnorePartner(b);
  // A refused take leaves no half-made link: neither the partner nor the group is set.
  EXPECT_EQ(a->GetIgnorePartner(), nullptr);
  EXPECT_EQ(a->GetCollisionFilter().Group(), 0u);
  EXPECT_EQ(log.Count(), 1u) << "the refused take alone";
  world->ResetPairGroups();
  a->SetIgnorePartner(b);
  EXPECT_EQ(a->GetCollisionFilter().Group(), 13u);
}

// A level start frees every world's groups, but not one a pair that outlived
// the last level holds: unlinking it later would free a group in use twice.
TEST_F(CoPhysicsTest, ALevelStartFreesTheGroupsNoLivePairHolds) {
  CoPhysicsRigidBody* a = Box("A", vec3{0.f, 0.f, 0.f});
  CoPhysicsRigidBody* b = Box("B", vec3{3.f, 0.f, 0.f});
  a->SetIgnorePartner(b);
  ASSERT_EQ(a->GetCollisionFilter().Group(), 13u);
  // Strays taken in world 0 and another world.
  for (int i = 0; i < 3; ++i) World()->GetPhysicsWorld()->TakePairGroup();
  World(3)->GetPhysicsWorld()->TakePairGroup();
  // Loading with no level data fails, yet the groups are expected to be reset all the same.
  EXPECT_FALSE(SimulationManager::Instance().LoadLevel(RsRef<LevelData>(), nullptr));
  // The pair still holds 13, so 14 is the lowest free group here. World 3 has no pair, so its
  // count starts at 13 again.
  EXPECT_EQ(World()->GetPhysicsWorld()->TakePairGroup(), 14u);
  EXPECT_EQ(World(3)->GetPhysicsWorld()->TakePairGroup(), 13u);
  // The surviving pair gives its own group back, and only that.
  a->SetIgnorePartner(nullptr);
  EXPECT_EQ(World()->GetPhysicsWorld()->TakePairGroup(), 13u);
  // 13 was taken again one line up and 14 before the unlink, which leaves 15.
  EXPECT_EQ(World()->GetPhysicsWorld()->TakePairGroup(), 15u);
}

// --- per-object queries -----------------------------------------------------

TEST_F(CoPhysicsTest, RayAndOverlapTestsSeeThisBodyAlone) {
  CoPhysicsRigidBody* box = Box("Box", vec3{0.f, 0.f, 0.f}, 0.f);
  CoPhysicsRigidBody* other = Box("Other", vec3{5.f, 0.f, 0.f}, 0.f);
  // The step comes before the queries. Both boxes have mass 0, so it does not move them.
  World()->Step();
  physics::PhysicsHit hit;
  EXPECT_TRUE(box->RayTest(vec3{0.f, 5.f, 0.f}, vec3{0.f, -5.f, 0.f}, &hit));
  EXPECT_NEAR(hit.point.y, 0.5f, 1e-4f);
  EXPECT_EQ(hit.entity, box->GetOwner()->GetHandleIndex());
  // This ray passes straight through the other box, yet the test asks only the body it is called
  // on.
  EXPECT_FALSE(box->RayTest(vec3{5.f, 5.f, 0.f}, vec3{5.f, -5.f, 0.f}, &hit)) << "another body";
  struct Case {
    float x;
    bool overlaps;
  };
  // The face at x = 0.5; a sphere of radius 1.
  const Case cases[] = {{1.51f, false}, {1.49f, true}, {0.f, true}, {3.f, false}};
  for (const Case& c : cases)
    EXPECT_EQ(box->OverlapsSphere(vec3{c.x, 0.f, 0.f}, 1.f), c.overlaps) << c.x;
  EXPECT_FALSE(box->OverlapsObject(other, nullptr));
  mat4 near = mat4::kIdentity;
  // Row 3 holds the translation. The matrix stands in for the other box's own placement at x = 5:
  // with centres 0.9 apart, two unit cubes overlap by 0.1.
  near.m[3][0] = 0.9f;
  EXPECT_TRUE(box->OverlapsObject(other, &near));
}

TEST_F(CoPhysicsTest, SnappingPutsTheTransformOnTheGroundBelow) {
  // Terrain far below; the floor is what the ground query finds.
  World()->GetPhysicsWorld()->SetTerrainHeightSource([](vec3, float* height) {
    *height = -10.f;
    return true;
  });
  // Centred at -0.5 with a half height of 0.5, the floor has its top at exactly 0, the height
  // expected after the snap.
  Box("Floor", vec3{0.f, -0.5f, 0.f}, 0.f)->SetCollisionLayer(kLAYER_Fixed);
  World()->Step();
  Entity* e = MakeEntity("Pickup");
  auto* transform = new (kMem_Entity) CoTransform();
  transform->SetLocalPosition(vec3{0.f, 0.1f, 0.f});
  e->AddComponent(transform);
  SnapTransformToGround(transform);
  EXPECT_NEAR(transform->GetWorldPosition().y, 0.f, 1e-4f);
  World()->GetPhysicsWorld()->SetTerrainHeightSource(nullptr);
}

}  // namespace co_physics_test
