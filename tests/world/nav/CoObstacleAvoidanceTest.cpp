// Obstacle avoidance: the neighbour list, the steering pass, the friend wait,
// the goal check and the batching, on bodies placed by hand in world 0.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "physics/PathObstruction.h"
#include "support/CoLocomotionTest.h"
#include "support/PhysicsBodies.h"
#include "world/CoDamageable.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/WorldTestClasses.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/CoObstacleAvoidance.h"

namespace co_obstacle_avoidance_test {

// What the stubbed neighbour search hands back. FoundList is installed as a bare function pointer
// and carries no state, so a test passes its entities through this global. The pointers are raw,
// so an entity must stay alive until the last RebuildNeighbours that reads it.
std::vector<Entity*> g_found;
// Ignores the asking component and the radius, so entities come back at whatever distance, even
// the asker's own. What RebuildNeighbours then leaves out is its own filtering.
void FoundList(CoObstacleAvoidance*, float, Array<Entity*>* out) {
  for (Entity* e : g_found) out->Add(e);
}

class CoObstacleAvoidanceTest : public WorldTest {
 protected:
  // The locomotion classes are registered before Equip creates one. The search hook is static and
  // holds for every avoidance component until TearDown clears it.
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(RegisterLocomotionTestClasses());
    g_found.clear();
    CoObstacleAvoidance::SetNeighbourSearch(&FoundList);
  }
  // The registry is a singleton that outlives the world, so the walls a test made are removed and
  // flushed here. Left in, they would turn up in the next test's probes.
  void TearDown() override {
    CoObstacleAvoidance::SetNeighbourSearch(nullptr);
    physics::PathObstructionRegistry& registry = physics::PathObstructionRegistry::Instance();
    for (const physics::PathObstructionHandle& h : m_obstructions) registry.Remove(h);
    registry.Flush();
    WorldTest::TearDown();
  }
  // A body of the test capsule (bottom 0, top height) moving at v.
  Entity* Body(vec3 at, float radius = 0.5f, vec3 v = {0.f, 0.f, 0.f}, float height = 2.f) {
    Entity* e = MakeEntity("Body");
    auto* capsule = new (kMem_Entity) CoKinematicCapsuleTest;
    capsule->m_radius = radius;
    capsule->m_height = height;
    capsule->SetLocalPosition(at);
    e->AddComponent(capsule);
    capsule->SetVelocity(v);
    return e;
  }
  // A walker with top speed 4 and avoidance.
  CoObstacleAvoidance* Mover(vec3 at, float radius = 0.5f, float height = 2.f) {
    Entity* e = Body(at, radius, vec3{0.f, 0.f, 0.f}, height);
    Equip(e);
    return e->GetComponent<CoObstacleAvoidance>();
  }
  // The entity must already carry its physics body, since the avoidance component takes its query
  // radius from it. Avoidance is attached last, when locomotion and navigation are in place.
  static void Equip(Entity* e) {
    auto* loco = new (kMem_Entity) CoLocomotionTest;
    loco->m_topSpeed = 4.f;
    e->AddComponent(loco);
    e->AddComponent(new (kMem_Entity) CoNavigation);
    e->AddComponent(new (kMem_Entity) CoObstacleAvoidance);
  }
  // Writes a neighbour straight into the list, past the search and its filters, with its extents
  // read from the physics body. The returned reference points into m_neighbours, so it is good
  // only until a rebuild or until the array moves its storage.
  static AvoidanceNeighbour& Record(CoObstacleAvoidance* a, Entity* e, int32_t kind = 2,
                                    bool friendAgent = false) {
    AvoidanceNeighbour n;
    n.entity = EntityRef(e);
    n.kind = kind;
    n.friendAgent = friendAgent;
    auto* physics = GetPhysics(e);
    n.radius = physics->GetCollisionRadius();
    n.bottom = physics->GetLocalBounds().min.y;
    n.top = physics->GetLocalBounds().max.y;
    a->m_neighbours.Add(n);
    return a->m_neighbours.Last();
  }
  // One avoidance step run directly on the calling thread, without Tick or batches. The wish must
  // be set first, as ComputeSteering works from it and uses it up; a second pass therefore sets it
  // again.
  static void Pass(CoObstacleAvoidance* a, vec3 direction, float speed, vec3 goal,
                   Entity* target = nullptr) {
    a->SetDesiredMovement(goal, target, direction, speed, false);
    a->ComputeSteering();
    a->CheckGoal();
  }
  // Makes an outline and flushes the registry so the change is carried out at once. A mover sees
  // it only after its next RebuildNeighbours, which fills m_nearbyObstructions. The handle is kept
  // for TearDown.
  void Obstruction(std::vector<vec3> points) {
    physics::PathObstructionRegistry& registry = physics::PathObstructionRegistry::Instance();
    m_obstructions.push_back(registry.Create(points.data(), uint32_t(points.size()), true));
    registry.Flush();
  }
  std::vector<physics::PathObstructionHandle> m_obstructions;
};

TEST_F(CoObstacleAvoidanceTest, TimeToCollisionAndClosestApproach) {
  // rel and relVel are the other body's position and velocity relative to ours. contact is the
  // earlier time at which the distance in the ground plane equals radius, or -1 when there is
  // none; closest is when that distance is least. Head on from 5 at speed 1 with radius 1, contact
  // comes at 4 and the closest point at 5. In the receding row the roots are -6 and -4, and the
  // earlier one is returned.
  struct Case {
    vec3 rel, relVel;
    float radius, contact, closest;
  };
  const Case cases[] = {
      {{0.f, 0.f, 5.f}, {0.f, 0.f, -1.f}, 1.f, 4.f, 5.f},   // head on: first contact
      {{3.f, 0.f, 5.f}, {0.f, 0.f, -1.f}, 1.f, -1.f, 5.f},  // passes wide: no root
      {{0.f, 0.f, 1.f}, {0.f, 0.f, -1.f}, 1.f, 0.f, 1.f},   // touching: finite 0
      {{1.5f, 0.f, 0.f}, {0.f, 0.f, 0.f}, 1.f, -1.f, 0.f},  // side by side
      {{0.f, 9.f, 5.f}, {0.f, 7.f, 1.f}, 1.f, -6.f, -5.f},  // receding: heights play no part
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(CoObstacleAvoidance::TimeToCollision(c.rel, c.relVel, c.radius), c.contact, 1e-5f)
        << c.rel.x << " " << c.rel.z;
    EXPECT_NEAR(CoObstacleAvoidance::TimeOfClosestApproach(c.rel, c.relVel), c.closest, 1e-5f);
  }
  // Only x and z count: 3 squared plus 4 squared is 25, and the height difference of 8 is left
  // out.
  EXPECT_FLOAT_EQ(DistanceSquaredXZ(vec3{1.f, 5.f, 2.f}, vec3{4.f, -3.f, 6.f}), 25.f);
  // The segment is a start and a displacement, not two end points: from (1, 2) by (-3, 4) it ends
  // at (-2, 6). Grown by 0.5 on each side, that gives x from -2.5 to 1.5 and z from 1.5 to 6.5.
  const physics::Box2 box =
      physics::Box2::FromSegment(physics::MoveSegment{1.f, 2.f, -3.f, 4.f}, 0.5f);
  EXPECT_FLOAT_EQ(box.minX, -2.5f);
  EXPECT_FLOAT_EQ(box.minZ, 1.5f);
  EXPECT_FLOAT_EQ(box.maxX, 1.5f);
  EXPECT_FLOAT_EQ(box.maxZ, 6.5f);
}

TEST_F(CoObstacleAvoidanceTest, TheQueryRadiusAndTheRefreshPhaseComeFromTheBody) {
  CoObstacleAvoidance* a = Mover(vec3{0.f, 0.f, 0.f});
  EXPECT_FLOAT_EQ(a->m_queryRadius, 12.5f);
  const uint32_t now = World()->GetTotalTicks();
  // The first refresh falls in one of the sixteen steps that begin with the current one, so the
  // test checks a range and not an exact step.
  EXPECT_GE(a->m_nextRefreshStep, now);
  EXPECT_LT(a->m_nextRefreshStep, now + 16u);
  EXPECT_TRUE(a->m_neighbours.KeepsCapacity());
  EXPECT_FALSE(a->m_smallCharacter) << "the test capsule is no character";
}

TEST_F(CoObstacleAvoidanceTest, HeightGapsBeyondTenAreIgnored) {
  struct Case {
    float dy;
    bool avoided;
  };
  // The gap is measured between the facing ends of the bodies, not their origins. Both are 2 high,
  // so an offset of 12 leaves a gap of exactly 10, which still counts, while 13 leaves 11. The
  // same holds downwards.
  for (const Case c :
       {Case{13.f, false}, Case{12.f, true}, Case{-12.f, true}, Case{-13.f, false}}) {
    CoObstacleAvoidance* a = Mover(vec3{0.f, 0.f, 0.f});
    // In the ground plane the two overlap, 0.5 apart with radii adding to 1, so height alone
    // decides. Category 6 is the mark of a neighbour that is not avoided.
    AvoidanceNeighbour& n = Record(a, Body(vec3{0.f, c.dy, 0.5f}));
    Pass(a, vec3{0.f, 0.f, 1.f}, 4.f, vec3{0.f, 0.f, 20.f});
    EXPECT_EQ(n.category != 6, c.avoided) << c.dy;
    EXPECT_TRUE(a->m_steeringReady);
  }
}

TEST_F(CoObstacleAvoidanceTest, TheProbeSeesHardOutlinesAheadOnly) {
  // A thin hard wall across the way 10 ahead, and one just behind.
  Obstruction({{-5.f, 0.f, 10.f}, {5.f, 0.f, 10.f}, {5.f, 0.f, 10.2f}, {-5.f, 0.f, 10.2f}});
  CoObstacleAvoidance* a = Mover(vec3{0.f, 0.f, 0.f});
  // Pass does not gather outlines itself; without this rebuild m_nearbyObstructions would be empty
  // and nothing could block.
  a->RebuildNeighbours();
  ASSERT_EQ(a->m_nearbyObstructions.Count(), 1u);
  Pass(a, vec3{0.f, 0.f, 1.f}, 4.f, vec3{0.f, 0.f, 30.f});
  EXPECT_TRUE(a->m_blocked) << "probe 12";
  EXPECT_TRUE(a->m_steeringReady);
  EXPECT_EQ(a->GetSteering().z, 0.f);
  // The probe reaches three times the speed: 12 at speed 4, past the wall at 10, but 9 at speed 3,
  // short of it.
  Pass(a, vec3{0.f, 0.f, 1.f}, 3.f, vec3{0.f, 0.f, 30.f});
  EXPECT_FALSE(a->m_blocked) << "probe 9";
  Obstruction({{-5.f, 0.f, -0.8f}, {5.f, 0.f, -0.8f}, {5.f, 0.f, -1.f}, {-5.f, 0.f, -1.f}});
  CoObstacleAvoidance* b = Mover(vec3{0.f, 0.f, 20.f});
  b->RebuildNeighbours();
  CoObstacleAvoidance* c = Mover(vec3{0.f, 0.f, 0.f});
  c->RebuildNeighbours();
  Pass(c, vec3{0.f, 0.f, -1.f}, 4.f, vec3{0.f, 0.f, -30.f});
  EXPECT_TRUE(c->m_blocked) << "the behind wall, walked towards";
  // Speed 3 keeps the probe short of the wall at 10, so only the wall behind could block here, and
  // it must not.
  Pass(c, vec3{0.f, 0.f, 1.f}, 3.f, vec3{0.f, 0.f, 30.f});
  EXPECT_FALSE(c->m_blocked) << "behind";
  Pass(b, vec3{0.f, 0.f, 1.f}, 4.f, vec3{0.f, 0.f, 50.f});
  EXPECT_FALSE(b->m_blocked) << "the wall at 10 lies behind";
}

TEST_F(CoObstacleAvoidanceTest, StopOnlyStopsAtAnOverlapAndKnowsNoHostiles) {
  CoObstacleAvoidance* a = Mover(vec3{0.f, 0.f, 0.f});
  a->m_useStopOnlyAvoidance = true;
  // About 0.71 away with radii adding to 1, so the bodies overlap already. In this mode that
  // blocks the mover and adds no sideways steering.
  Entity* other = Body(vec3{0.5f, 0.f, 0.5f});
  Record(a, other);
  Pass(a, vec3{0.f, 0.f, 1.f}, 4.f, vec3{0.f, 0.f, 20.f});
  EXPECT_TRUE(a->m_blocked);
  EXPECT_EQ(a->m_steeringWeight, 0.f);
  // Classify is asked directly with the mode still on: kind 2 gives 0, while kinds 1 and 0 both
  // give 2.
  EXPECT_EQ(a->Classify(other, 2), 0);
  EXPECT_EQ(a->Classify(other, 1), 2);
  EXPECT_EQ(a->Classify(other, 0), 2);
}

TEST_F(CoObstacleAvoidanceTest, ANeighbourBeyondTheGoalIsNotAvoided) {
  CoObstacleAvoidance* a = Mover(vec3{0.f, 0.f, 0.f});
  // 0.6 to the side is inside the summed radii of 1, so the body would be in the way if the walk
  // went on to 7. The goal at 5 comes first. The second half changes only the z of the body, to 3.
  AvoidanceNeighbour& beyond = Record(a, Body(vec3{0.6f, 0.f, 7.f}));
  Pass(a, vec3{0.f, 0.f, 1.f}, 4.f, vec3{0.f, 0.f, 5.f});
  EXPECT_EQ(beyond.category, 6);
  // The same body short of the goal is in the way.
  CoObstacleAvoidance* b = Mover(vec3{0.f, 0.f, 0.f});
  AvoidanceNeighbour& before = Record(b, Body(vec3{0.6f, 0.f, 3.f}));
  Pass(b, vec3{0.f, 0.f, 1.f}, 4.f, vec3{0.f, 0.f, 5.f});
  EXPECT_NE(before.category, 6);
}

TEST_F(CoObstacleAvoidanceTest, SideBySideAtOneVelocityGivesNoEntry) {
  CoObstacleAvoidance* a = Mover(vec3{0.f, 0.f, 0.f});
  // Our own motion comes from the wish, 4 along z, as our capsule stands still. The other moves
  // the same way, so the relative velocity is zero and no contact time exists; 1.5 apart, they do
  // not touch either.
  AvoidanceNeighbour& n = Record(a, Body(vec3{1.5f, 0.f, 0.f}, 0.5f, vec3{0.f, 0.f, 4.f}));
  Pass(a, vec3{0.f, 0.f, 1.f}, 4.f, vec3{0.f, 0.f, 20.f});
  EXPECT_EQ(n.category, 6);
  EXPECT_EQ(a->m_steeringWeight, 0.f);
}

TEST_F(CoObstacleAvoidanceTest, AWalkerMovedByItsLocomotionShowsItsMotionToNeighbours) {
  // A body placed by its locomotion has no physics body to measure its motion;
  // read as standing still, a walker beside us at our own pace looks like a
  // near miss and bends our way.
  CoObstacleAvoidance* a = Mover(vec3{0.f, 0.f, 0.f});
  Entity* beside = Body(vec3{1.5f, 0.f, 0.f});
  Equip(beside);
  auto* loco = beside->GetComponent<CoLocomotionTest>();
  loco->SetMoveVelocity(vec3{0.f, 0.f, 1.f}, 4.f);
  // At speed 4 for 0.1 the walker advances 0.4. The capsule must report that motion as its
  // velocity, or the pass below would take the neighbour for a standing one.
  loco->Tick(0.1f);
  const vec3 v = GetPhysics(beside)->GetVelocity();
  EXPECT_NEAR(v.z, 4.f, 1e-4f);
  EXPECT_NEAR(GetPhysics(beside)->GetWorldPosition().z, 0.4f, 1e-4f);
  AvoidanceNeighbour& n = Record(a, beside);
  Pass(a, vec3{0.f, 0.f, 1.f}, 4.f, vec3{0.f, 0.f, 20.f});
  EXPECT_EQ(n.category, 6);
  EXPECT_EQ(a->m_steeringWeight, 0.f);
  // A tick with no input has to bring the reported velocity back to zero; a left-over value would
  // make a standing body look like a moving one.
  loco->SetMoveInput(vec3{0.f, 0.f, 0.f});
  loco->Tick(0.1f);
  EXPECT_EQ(GetPhysics(beside)->GetVelocity().z, 0.f) << "stopped, it reports no motion";
}

TEST_F(CoObstacleAvoidanceTest, WaitingForAFriendStopsRaisingAdjacentAtNinety) {
  CoObstacleAvoidance* a = Mover(vec3{0.f, 0.f, 0.f});
  a->m_stopForFriends = true;
  Record(a, Body(vec3{0.f, 0.f, 2.f}), 2, true);
  int lastAdjacent = 0;
  // The friend stands 2 ahead and nothing moves between passes, so each pass waits and adds one to
  // the count. From a count of 90 on, m_friendAdjacent is no longer raised, though the wait itself
  // goes on, which is why pass 89 is the last to show it.
  for (int pass = 1; pass <= 95; ++pass) {
    Pass(a, vec3{0.f, 0.f, 1.f}, 4.f, vec3{0.f, 0.f, 50.f});
    ASSERT_TRUE(a->m_waitingForFriend) << pass;
    if (a->m_friendAdjacent) lastAdjacent = pass;
  }
  EXPECT_EQ(lastAdjacent, 89);
  EXPECT_EQ(a->m_friendWaitCount, 95u);
  // A tick without a wish clears the wait count at once, so the next wait starts again from zero.
  a->Tick(0.f);  // no desired movement this step
  EXPECT_EQ(a->m_friendWaitCount, 0u);
  EXPECT_EQ(a->GetSteering().x, 0.f);
}

TEST_F(CoObstacleAvoidanceTest, WithNothingLeftTheWeightFadesByATenth) {
  CoObstacleAvoidance* a = Mover(vec3{0.f, 0.f, 0.f});
  // Weight and direction are set by hand as if an earlier pass had steered. With no neighbours
  // each pass keeps nine tenths of the weight, 0.5 to 0.45 to 0.405, so it shrinks by a share and
  // not by a fixed step.
  a->m_steeringWeight = 0.5f;
  a->m_steeringDirection = vec3{1.f, 0.f, 0.f};
  Pass(a, vec3{0.f, 0.f, 1.f}, 4.f, vec3{0.f, 0.f, 20.f});
  EXPECT_FLOAT_EQ(a->m_steeringWeight, 0.45f);
  Pass(a, vec3{0.f, 0.f, 1.f}, 4.f, vec3{0.f, 0.f, 20.f});
  EXPECT_FLOAT_EQ(a->m_steeringWeight, 0.405f);
  EXPECT_EQ(a->GetSteering().x, 0.f) << "the direction stays zero";
}

TEST_F(CoObstacleAvoidanceTest, SteeringPushesAwayAndItsWeightMovesByAtMostAPassRate) {
  CoObstacleAvoidance* a = Mover(vec3{0.f, 0.f, 0.f});
  // About 1.24 away with radii adding to 1: close enough to steer around, but not an overlap.
  Record(a, Body(vec3{0.3f, 0.f, 1.2f}));
  float before = 0.f;
  for (int pass = 0; pass < 5; ++pass) {
    Pass(a, vec3{0.f, 0.f, 1.f}, 4.f, vec3{0.f, 0.f, 20.f});
    // The weight may rise by 0.05 a pass. The scene is the same in all five passes and the cap is
    // reached each time, hence 0.25 at the end. The direction has unit length from the first pass;
    // only the weight is eased in.
    EXPECT_LE(a->m_steeringWeight - before, 0.05f + 1e-6f);
    before = a->m_steeringWeight;
    const vec3 d = a->m_steeringDirection;
    EXPECT_NEAR(d.x * d.x + d.z * d.z, 1.f, 1e-3f);
    EXPECT_LT(d.x, 0.f) << "away from the body on our right";
  }
  EXPECT_NEAR(a->m_steeringWeight, 0.25f, 1e-5f);
}

TEST_F(CoObstacleAvoidanceTest, BrokenNeighboursAndAStillWishAreSkipped) {
  CoObstacleAvoidance* a = Mover(vec3{0.f, 0.f, 0.f});
  AvoidanceNeighbour& broken = Record(a, Body(vec3{0.f, 0.f, 1.f}));
  // A radius that is not a number must drop this one entry, without spreading into the summed
  // steering.
  broken.radius = std::numeric_limits<float>::quiet_NaN();
  Entity* gone = Body(vec3{0.2f, 0.f, 1.f});
  AvoidanceNeighbour& destroyed = Record(a, gone);
  // Destroyed after it was recorded, so the list still holds an entry whose entity is gone. The
  // pass has to cope with that between two rebuilds.
  gone->Destroy();
  Pass(a, vec3{0.f, 0.f, 1.f}, 4.f, vec3{0.f, 0.f, 20.f});
  EXPECT_EQ(broken.category, 6);
  EXPECT_EQ(destroyed.category, 6);
  EXPECT_EQ(a->m_steeringWeight, 0.f);
  Record(a, Body(vec3{0.f, 0.f, 0.8f}));
  // The body added above overlaps ours, yet at speed 0 no steering comes of it. The pass still
  // counts as done: the result is ready and the wish is used up.
  Pass(a, vec3{0.f, 0.f, 1.f}, 0.f, vec3{0.f, 0.f, 20.f});
  EXPECT_TRUE(a->m_steeringReady);
  EXPECT_EQ(a->m_steeringWeight, 0.f);
  EXPECT_FALSE(a->m_hasDesiredMovement);
}

TEST_F(CoObstacleAvoidanceTest, TheGoalIsTakenOnlyByAStillBodyThatIsNotTheTarget) {
  // Real boxes: the goal check places our own body at the goal.
  auto box = [&](vec3 at) {
    CoPhysicsRigidBody* body = test_bodies::Box(vec3{0.5f, 0.5f, 0.5f}, 0.f, at);
    Entity* e = MakeEntity("Box");
    e->AddComponent(body);
    return e;
  };
  // free is the expected m_goalFree. A standing body on the goal takes it, a walking one does not,
  // and the target itself never counts as blocking its own position.
  struct Case {
    const char* what;
    vec3 velocity;
    bool target;
    bool free;
  };
  const Case cases[] = {{"still", {0.f, 0.f, 0.f}, false, false},
                        {"walking", {1.f, 0.f, 0.f}, false, true},
                        {"target", {0.f, 0.f, 0.f}, true, true}};
  for (const Case& c : cases) {
    Entity* self = box(vec3{0.f, 0.5f, 0.f});
    Equip(self);
    self->GetComponent<CoNavigation>()->m_movementWidthOverride = 0.5f;
    auto* a = self->GetComponent<CoObstacleAvoidance>();
    Entity* blocker = box(vec3{0.f, 0.5f, 5.f});
    AvoidanceNeighbour& n = Record(a, blocker);
    // Replaces the radius read from the box, so the steering pass works with a known size of 0.5.
    n.radius = 0.5f;
    World()->Step();
    // Set after the step, so the blocker is still on the goal when CheckGoal looks.
    GetPhysics(blocker)->SetVelocity(c.velocity);
    Pass(a, vec3{0.f, 0.f, 1.f}, 4.f, vec3{0.f, 0.5f, 5.f}, c.target ? blocker : nullptr);
    EXPECT_EQ(a->m_goalFree, c.free) << c.what;
    EXPECT_EQ(n.category, 6) << c.what << ": a body on the goal is not steered around";
    self->Destroy();
    blocker->Destroy();
    // The next case puts new boxes in the same places, so the old ones are destroyed and a step is
    // run first.
    World()->Step();
  }
}

TEST_F(CoObstacleAvoidanceTest, TheNeighbourListFollowsTheClassification) {
  CoObstacleAvoidance* a = Mover(vec3{0.f, 0.f, 0.f});
  Entity* walker = Body(vec3{2.f, 0.f, 0.f});
  Entity* crate = Body(vec3{-2.f, 0.f, 0.f});
  crate->AddComponent(new (kMem_Entity) CoObstacle);
  Entity* far = Body(vec3{-40.f, 0.f, 0.f});
  far->AddComponent(new (kMem_Entity) CoObstacle);
  // The search returns the mover itself, which must be left out, and not the crate, which gets in
  // through its CoObstacle. The far crate has one too, but at 40 it lies outside the query radius
  // of 12.5.
  g_found = {a->GetOwner(), walker};
  a->RebuildNeighbours();
  ASSERT_EQ(a->m_neighbours.Count(), 2u) << "the walker found, the crate added";
  EXPECT_EQ(a->m_neighbours[0].entity.Get(), walker);
  EXPECT_EQ(a->m_neighbours[1].entity.Get(), crate);
  EXPECT_EQ(a->m_neighbours[1].kind, 2);
  // A fresh entry starts as not avoided, with weight -1, until a pass judges it.
  EXPECT_EQ(a->m_neighbours[1].category, 6);
  EXPECT_EQ(a->m_neighbours[1].weight, -1.f);

  // The search still returns the walker; it is the rebuild that now drops it.
  a->m_onlyAvoidNonPhysical = true;
  a->RebuildNeighbours();
  ASSERT_EQ(a->m_neighbours.Count(), 1u) << "obstacles only";
  EXPECT_EQ(a->m_neighbours[0].entity.Get(), crate);

  // An entity that is no neighbour is not remembered; one that is, is skipped.
  Entity* ghost = MakeEntity("Ghost");
  a->AddIgnored(ghost);
  EXPECT_TRUE(a->m_ignored.IsEmpty());
  // At this moment the list holds the crate alone, yet the walker is accepted, so AddIgnored does
  // not go by the current contents of m_neighbours.
  a->AddIgnored(walker);
  ASSERT_EQ(a->m_ignored.Count(), 1u);
  a->m_onlyAvoidNonPhysical = false;
  a->RebuildNeighbours();
  EXPECT_EQ(a->m_neighbours.Count(), 1u);
  a->RemoveIgnored(walker);
  EXPECT_TRUE(a->m_ignored.IsEmpty());
}

TEST_F(CoObstacleAvoidanceTest, SmallCharactersAvoidBreakablesLargerOnesWalkThrough) {
  auto character = [&](float radius) {
    auto* c = new (kMem_Entity) CoPhysicsCharacter;
    // Only the capsule height is set, to twice the argument: 1.6 for the small character and 2.4
    // for the large. The limit for m_smallCharacter lies between them.
    c->SetCapsuleHeight(2.f * radius);
    c->SetLocalPosition(vec3{0.f, 0.f, 0.f});
    Entity* e = MakeEntity("Character");
    e->AddComponent(c);
    Equip(e);
    return e->GetComponent<CoObstacleAvoidance>();
  };
  Entity* crate = Body(vec3{1.5f, 0.f, 0.f});
  auto* breakable = new (kMem_Entity) CoDamageableBase;
  breakable->SetContactBreakCondition(kBCC_AnyContact);
  crate->AddComponent(breakable);
  // Both characters get the same search result and stand in the same place, so a difference
  // between their lists comes from their size.
  g_found = {crate};
  CoObstacleAvoidance* small = character(0.8f);
  CoObstacleAvoidance* large = character(1.2f);
  EXPECT_TRUE(small->m_smallCharacter);
  EXPECT_FALSE(large->m_smallCharacter);
  small->RebuildNeighbours();
  large->RebuildNeighbours();
  EXPECT_EQ(small->m_neighbours.Count(), 1u);
  EXPECT_EQ(large->m_neighbours.Count(), 0u);
}

TEST_F(CoObstacleAvoidanceTest, ASweepBatchesNineComponentsATask) {
  SimWorld* world = World();
  world->SetThreadedNavigation(true);
  // 9 fills one batch exactly, 10 leaves one over and 19 makes two full batches and one more: {9},
  // {9, 1} and {9, 9, 1}.
  for (const uint32_t count : {9u, 10u, 19u}) {
    std::vector<CoObstacleAvoidance*> movers;
    for (uint32_t i = 0; i < count; ++i) movers.push_back(Mover(vec3{4.f * float(i), 0.f, 0.f}));
    // The ticks must fall between BeginBatches and EndBatches, which closes the last batch even
    // when it is not full. The wish is set before each Tick, since a tick without one only resets
    // the component.
    CoObstacleAvoidance::BeginBatches(*world, 0.f);
    for (CoObstacleAvoidance* m : movers) {
      m->SetDesiredMovement(vec3{0.f, 0.f, 20.f}, nullptr, vec3{0.f, 0.f, 1.f}, 4.f, false);
      m->Tick(0.f);
    }
    CoObstacleAvoidance::EndBatches(*world, 0.f);
    // The steering is worked out in tasks, so the flags of the movers may be read only after this
    // wait.
    world->GetPassDispatcher().Wait(true);
    Array<uint32_t> sizes(kMem_Entity);
    CoObstacleAvoidance::BatchCount(*world, &sizes);
    std::vector<uint32_t> got(sizes.begin(), sizes.end());
    std::vector<uint32_t> want;
    for (uint32_t left = count; left; left -= left < 9u ? left : 9u)
      want.push_back(left < 9u ? left : 9u);
    EXPECT_EQ(got, want) << count;
    for (CoObstacleAvoidance* m : movers) {
      EXPECT_TRUE(m->m_steeringReady);
      EXPECT_FALSE(m->m_hasDesiredMovement);
      // This round's movers are destroyed before the next count, so they cannot add to its
      // batches.
      m->GetOwner()->Destroy();
    }
    world->Step();
  }
  world->SetThreadedNavigation(false);
}

}  // namespace co_obstacle_avoidance_test
