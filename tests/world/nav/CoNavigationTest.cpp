// The navigation component, its states, the speed plan and the NavCore actions,
// on walkers in world 0 over a flat 64 x 64 terrain tile (or over nothing, where
// every position is off valid ground).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "world/WorldTestClasses.h"
#include "core/Log.h"
#include "NavBake.h"
#include "nav/NavTile.h"
#include "nav/NavigationGraph.h"
#include "nav/Patch.h"
#include "support/BuiltPath.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "support/CoLocomotionTest.h"
#include "support/LogCapture.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/NavigationMessages.h"
#include "world/SimWorld.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/NavCoreActions.h"

namespace co_navigation_test {

// Every NavigationEndMessage's result and every StuckEntityMessage an entity gets.
class EndTally : public RTTIObject {
 public:
  // Tallies without answering. Results keep their order of arrival, because several tests check
  // which ending came first or that there was just one.
  void OnMessage(Message* message) override {
    if (IsMessage<NavigationEndMessage>(message))
      results.push_back(static_cast<NavigationEndMessage*>(message)->m_result);
    stuck += IsMessage<StuckEntityMessage>(message);
  }
  std::vector<int32_t> results;
  int stuck = 0;
};

// NavTest's baked tiles with the path system on them (no workers: graph
// requests run at dispatch, with the same deliveries).
struct NavTestGround {
  NavWorld world;
  bool loaded = false;
  explicit NavTestGround(int workers = 0) {
    PathSystem::SetWorkerCount(workers);
    std::string error;
    loaded = world.Load(BuiltPath(WORLD_DATA_DIR) + "/Worlds/NavTest", &error);
    // Init comes after the tiles are loaded, and the destructor undoes this in reverse: the path
    // system stops before the tile table it searches is cleared.
    PathSystem::Get().Init();
  }
  ~NavTestGround() {
    PathSystem::Get().Shutdown();
    NavTileTable::Get().Clear();
    PathSystem::SetWorkerCount(2);
  }
};

// The ground height under a point of the graphs; the point's own off them.
float GroundAt(vec3 p) {
  // A null graph counts as no ground, just like a point that no patch covers, and p.y comes back
  // unchanged.
  Patch* patch = nullptr;
  uint32_t node = 0;
  if (!NavTileTable::Get().FindPatchAndNode(p, &patch, &node) || !patch->GetGraph()) return p.y;
  return patch->GetGraph()->GetHeight(node, p);
}

class CoNavigationTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(RegisterLocomotionTestClasses());
  }
  void TearDown() override {
    // The ground goes first, so the path system and the tiles are gone before the base class takes
    // the world down.
    m_ground.reset();
    WorldTest::TearDown();
  }
  // Must be called before the walkers are made, since Walker takes its height from the tiles only
  // when they are already there. Tests that leave it out run on no valid ground at all.
  void Ground() {
    m_ground = std::make_unique<NavTestGround>();
    ASSERT_TRUE(m_ground->loaded);
  }
  // A walker: a capsule of radius 0.5 braking at -4, top speed 4, a navigation.
  Entity* Walker(vec3 at, bool physics = true) {
    Entity* e = MakeEntity("Walker");
    CoTransform* body;
    if (physics) {
      auto* capsule = new (kMem_Entity) CoKinematicCapsuleTest;
      capsule->m_radius = 0.5f;
      capsule->m_braking = -4.f;
      body = capsule;
    } else {
      body = new (kMem_Entity) CoTransform;
    }
    // With tiles loaded, the height passed in is replaced by the ground's, so tests can give y = 0
    // everywhere.
    if (m_ground) at.y = GroundAt(vec3{at.x, 1000.f, at.z});
    body->SetLocalPosition(at);
    e->AddComponent(body);
    auto* loco = new (kMem_Entity) CoLocomotionTest;
    loco->m_topSpeed = 4.f;
    e->AddComponent(loco);
    e->AddComponent(new (kMem_Entity) CoNavigation);
    // All walkers of a test report to the same tally. A test with several walkers therefore sees
    // their endings in one list, without knowing whose each was.
    e->AddMessageListener(&m_tally);
    return e;
  }
  static CoNavigation* Nav(Entity* e) { return GetNavigation(e); }
  static vec3 Pos(Entity* e) { return Nav(e)->GetPosition(); }
  static const char* StateName(Entity* e) {
    return e->GetComponent<CoNavigation>()
        ->GetStateMachine()
        ->GetCurrent()
        ->GetType()
        ->GetName()
        .CStr();
  }
  static Action& Root(Entity* e) { return Nav(e)->GetStateMachine()->GetRootAction(); }
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) World()->Step();
  }
  // Steps until the tally has a result (at most `limit` steps); the steps taken.
  int StepUntilEnded(int limit = 900) {
    // Counts from the results already there, so an earlier ending does not stop the wait. At the
    // limit it returns without a new result, and the caller's check of the tally then fails.
    const size_t before = m_tally.results.size();
    int steps = 0;
    while (m_tally.results.size() == before && steps < limit) {
      Step();
      ++steps;
    }
    return steps;
  }
  EndTally m_tally;
  std::unique_ptr<NavTestGround> m_ground;
};

// ------------------------------------------------------------ component

TEST_F(CoNavigationTest, TolerancesTakeTheDefaultAndKeepTheArrivalInside) {
  Entity* w = Walker({5.f, 0.f, 5.f});
  CoNavigation* nav = Nav(w);
  ASSERT_FLOAT_EQ(nav->m_defaultDistanceTolerance, 0.4f);
  struct Case {
    float tolerance, arrival, wantTolerance, wantArrival;
  };
  // A tolerance below the default of 0.4 is raised to it, so 0.2 becomes 0.4. The arrival distance
  // is three quarters of the tolerance when it is negative or larger than that: 0.4 gives 0.3, and
  // 2 with an arrival of 3 gives 1.5. An arrival of 1 within a tolerance of 2 is kept.
  const Case cases[] = {{-1.f, -1.f, 0.4f, 0.3f},
                        {0.2f, -1.f, 0.4f, 0.3f},
                        {2.f, 3.f, 2.f, 1.5f},
                        {2.f, 1.f, 2.f, 1.f}};
  for (const Case& c : cases) {
    nav->SetMoveTolerances(c.tolerance, c.arrival, true);
    EXPECT_FLOAT_EQ(nav->m_tolerance, c.wantTolerance) << c.tolerance << " " << c.arrival;
    EXPECT_FLOAT_EQ(nav->m_arrivalDistance, c.wantArrival) << c.tolerance << " " << c.arrival;
  }
}

TEST_F(CoNavigationTest, AttachFixesTheDefaultsAndPhysicsTheInvalidDistance) {
  Entity* w = Walker({5.f, 0.f, 5.f});
  CoNavigation* nav = Nav(w);
  EXPECT_FLOAT_EQ(nav->m_followDistance, 1.0f);
  EXPECT_FLOAT_EQ(nav->GetMovementWidth(), 0.5f);
  EXPECT_FLOAT_EQ(nav->m_desiredInvalidDistance, 6.5f);
  EXPECT_STREQ(StateName(w), "CoNavigation::Idle");
  EXPECT_EQ(nav->GetStateMachine()->GetStates().Count(), 8u);

  // Without the capsule there is no body to take a radius from: the width is 0 and the invalid
  // distance stays at -1.
  Entity* bare = Walker({5.f, 0.f, 5.f}, false);
  EXPECT_FLOAT_EQ(Nav(bare)->m_desiredInvalidDistance, -1.f);
  EXPECT_FLOAT_EQ(Nav(bare)->GetMovementWidth(), 0.f);
}

TEST_F(CoNavigationTest, AnOrderWithinTheToleranceSucceedsAtOnceWithoutActions) {
  Entity* w = Walker({5.f, 0.f, 5.f});
  // The point is 0.2 away, inside the default tolerance of 0.4. The result must arrive during the
  // call itself, as no step follows.
  Nav(w)->MoveToPosition({5.2f, 0.f, 5.f}, -1.f, -1.f, true, false, true);
  ASSERT_EQ(m_tally.results, std::vector<int32_t>{0});
  EXPECT_FALSE(Root(w).HasChildren());
  EXPECT_STREQ(StateName(w), "CoNavigation::Idle");
}

TEST_F(CoNavigationTest, ANewOrderEndsTheRunningOneWithResultTwoFirst) {
  Ground();
  Entity* w = Walker({5.f, 0.f, 5.f});
  Nav(w)->MoveToPosition({30.f, 0.f, 5.f}, -1.f, -1.f, true, false, true);
  Step(2);
  ASSERT_TRUE(m_tally.results.empty());
  // No step runs between this order and the check, so the old order's ending is sent from inside
  // the call.
  Nav(w)->PathToPosition({5.f, 0.f, 30.f}, -1.f, -1.f, true);
  EXPECT_EQ(m_tally.results, std::vector<int32_t>{2});
  EXPECT_STREQ(StateName(w), "CoNavigation::PathToPointState");
}

TEST_F(CoNavigationTest, AScriptStateChangeAwayFromAnOrderEndsItWithResultTwo) {
  Ground();
  Entity* w = Walker({5.f, 0.f, 5.f});
  Nav(w)->MoveToPosition({30.f, 0.f, 5.f}, -1.f, -1.f, true, false, true);
  Step(2);
  // Changing the state by name goes round the order methods, yet the running order must still
  // report its end exactly once.
  ASSERT_NE(Nav(w)->GotoState(Name("CoNavigation::Idle")), nullptr);
  EXPECT_EQ(m_tally.results, std::vector<int32_t>{2});
  // Entering the get-back state on valid ground returns to Idle: one result, not two.
  m_tally.results.clear();
  ASSERT_NE(Nav(w)->GotoState(Name("CoNavigation::GetBackOnPath")), nullptr);
  Step();
  EXPECT_STREQ(StateName(w), "CoNavigation::Idle");
  EXPECT_EQ(m_tally.results, std::vector<int32_t>{2});
}

TEST_F(CoNavigationTest, BetweenArrivalAndToleranceAPointMoveFailsAndAPathSucceeds) {
  struct Case {
    bool path;
    int32_t result;
  };
  for (const Case c : {Case{false, 1}, Case{true, 0}}) {
    m_tally.results.clear();
    Entity* w = Walker({5.f, 0.f, 5.f});
    CoNavigation* nav = Nav(w);
    // Tolerance 2, arrival 1; the walker stands 1.5 from the point once the action is gone.
    if (c.path) nav->PathToPosition({6.5f, 0.f, 5.f}, 2.f, 1.f, true);
    else nav->MoveToPosition({6.5f, 0.f, 5.f}, 2.f, 1.f, true, false, true);
    // The order methods succeed at once from 1.5 away with tolerance 2, which would hide the case
    // under test.
    EXPECT_EQ(m_tally.results, std::vector<int32_t>{0}) << "within the tolerance at the start";
    m_tally.results.clear();
    // Sets up by hand what an order would have stored and enters the state directly, past that
    // early success. The walker is then at 1.5, beyond the arrival distance of 1 but within the
    // tolerance of 2, and the state alone decides the result.
    nav->SetMoveTolerances(2.f, 1.f, true);
    nav->m_targetOffset = {6.5f, 0.f, 5.f};
    ASSERT_TRUE(nav->ChangeStateNow(c.path ? CachedTypeOf<CoNavigation::PathToPointState>()
                                           : CachedTypeOf<CoNavigation::MoveToPointState>()));
    Step();
    EXPECT_EQ(m_tally.results, std::vector<int32_t>{c.result}) << c.path;
    w->Destroy();
    Step();
  }
}

TEST_F(CoNavigationTest, ProbesReachHalfTheSpeedWithinTwoAndFifteen) {
  Entity* w = Walker({5.f, 0.f, 5.f});
  // The sevens are a marker: if out still holds them, the probe did not write to it.
  vec3 out{7.f, 7.f, 7.f};
  EXPECT_TRUE(Nav(w)->ProbeAhead({1.f, 0.f, 0.f}, 0.0005f, &out));
  EXPECT_FLOAT_EQ(out.x, 7.f) << "no probe below 0.001";
  // Half the speed, held between 2 and 15: speed 2 gives 1, raised to 2; speed 10 gives 5; speed
  // 100 gives 50, cut to 15.
  EXPECT_FLOAT_EQ(CoNavigation::ProbeDistance(2.f), 2.f);
  EXPECT_FLOAT_EQ(CoNavigation::ProbeDistance(10.f), 5.f);
  EXPECT_FLOAT_EQ(CoNavigation::ProbeDistance(100.f), 15.f);
  // Off any navigation ground the probe stops where the walker stands.
  EXPECT_FALSE(Nav(w)->ProbeAhead({1.f, 0.f, 0.f}, 4.f, &out));
  EXPECT_FLOAT_EQ(out.x, 5.f);
}

TEST_F(CoNavigationTest, PositionChecksRunOnTheFirstTickAndEveryThirtieth) {
  Ground();
  Entity* w = Walker({5.f, 0.f, 5.f});
  auto* body = static_cast<CoTransform*>(w->GetKnownComponent(kKC_Transform));
  std::vector<int> checks;
  for (int tick = 1; tick <= 70; ++tick) {
    // The body moves a little on every tick, so each check stores a new x and can be told from a
    // tick without one. Standing still, a check would leave no trace.
    body->SetWorldPosition({5.f + 0.1f * float(tick), 0.f, 5.f});
    const float before = Nav(w)->m_lastValidPosition.x;
    Step();
    if (Nav(w)->m_lastValidPosition.x != before) checks.push_back(tick);
  }
  EXPECT_EQ(checks, (std::vector<int>{1, 31, 61}));
}

TEST_F(CoNavigationTest, OrdersThatAreNotFiniteAreRefusedAndTheOrderKept) {
  Ground();
  Entity* w = Walker({5.f, 0.f, 5.f});
  Nav(w)->MoveToPosition({30.f, 0.f, 5.f}, -1.f, -1.f, true, false, true);
  LogCapture log;
  // Three orders, each bad in its own way: a NaN coordinate, a coordinate that is finite but far
  // too large, and an infinite tolerance. Each logs one message, and none may end the running
  // order or send a result.
  Nav(w)->MoveToPosition({NAN, 0.f, 5.f}, -1.f, -1.f, true, false, true);
  Nav(w)->PathToPosition({2.0e6f, 0.f, 5.f}, -1.f, -1.f, true);
  Nav(w)->FollowEntity(w, {0.f, 0.f, 0.f}, false, INFINITY, -1.f, false);
  EXPECT_EQ(log.Count("Nav: "), 3);
  EXPECT_TRUE(m_tally.results.empty());
  EXPECT_STREQ(StateName(w), "CoNavigation::MoveToPointState");
}

TEST_F(CoNavigationTest, ATargetGoneEndsTheOrderWithResultTwo) {
  Ground();
  Entity* w = Walker({5.f, 0.f, 5.f});
  Entity* t = Walker({20.f, 0.f, 5.f});
  Nav(w)->MoveToEntity(t, {0.f, 0.f, 0.f}, false, -1.f, -1.f, true, true);
  Step(2);
  t->Destroy();
  // The target is looked at again while the order runs, so its loss shows up within these steps
  // and not in the Destroy call.
  Step(2);
  EXPECT_EQ(m_tally.results, std::vector<int32_t>{2});
  EXPECT_STREQ(StateName(w), "CoNavigation::Idle");
  // An order for an entity already gone ends the same way at the next tick.
  m_tally.results.clear();
  // A null entity is accepted as an order. Its failure comes with the next step, not from inside
  // the call.
  Nav(w)->PathToEntity(nullptr, {0.f, 0.f, 0.f}, false, -1.f, -1.f, true);
  Step();
  EXPECT_EQ(m_tally.results, std::vector<int32_t>{2});
}

TEST_F(CoNavigationTest, ALockedMachineStaysIdleWithTheTolerancesStored) {
  Entity* w = Walker({5.f, 0.f, 5.f});
  Nav(w)->GetStateMachine()->SetLocked(true);
  // The tolerances are stored before the change of state is tried, so they stay although the
  // locked machine refuses it. The caller gets no result message for such an order.
  Nav(w)->MoveToPosition({30.f, 0.f, 5.f}, 3.f, -1.f, true, false, true);
  EXPECT_STREQ(StateName(w), "CoNavigation::Idle");
  EXPECT_FLOAT_EQ(Nav(w)->m_tolerance, 3.f);
  EXPECT_FALSE(Root(w).HasChildren());
  EXPECT_TRUE(m_tally.results.empty());
}

// ------------------------------------------------------------ walking

TEST_F(CoNavigationTest, AStraightMoveArrivesWithinTheTolerance) {
  Ground();
  Entity* w = Walker({5.f, 0.f, 5.f});
  Nav(w)->MoveToPosition({40.f, 0.f, 20.f}, -1.f, -1.f, true, false, false);
  StepUntilEnded();
  ASSERT_EQ(m_tally.results, std::vector<int32_t>{0});
  const vec3 p = Pos(w);
  // Measured on the ground plane only, so the difference between the goal's y = 0 and the terrain
  // does not count.
  EXPECT_LE(std::hypot(p.x - 40.f, p.z - 20.f), 0.4f);
}

TEST_F(CoNavigationTest, APathedOrderArrivesWithinTheTolerance) {
  Ground();
  Entity* w = Walker({5.f, 0.f, 5.f});
  Nav(w)->PathToPosition({58.f, 0.f, 50.f}, -1.f, -1.f, true);
  StepUntilEnded();
  ASSERT_EQ(m_tally.results, std::vector<int32_t>{0});
  const vec3 p = Pos(w);
  EXPECT_LE(std::hypot(p.x - 58.f, p.z - 50.f), 0.4f);
  // The path is let go when the order ends, so nobody can go on following a finished one.
  EXPECT_EQ(Nav(w)->GetPath(), nullptr);
}

// Eight walkers cross each other's lines from x = 4..46 to x = 60..18. The path system has no
// workers in either run, so only the movement passes differ. The positions are taken after 120
// steps, while they are still walking, and must be exactly equal.
TEST_F(CoNavigationTest, ThreadedMovementPassesMatchTheInlineOnes) {
  std::vector<vec3> runs[2];
  for (int threaded = 0; threaded < 2; ++threaded) {
    Ground();
    World()->SetThreadedNavigation(threaded == 1);
    std::vector<Entity*> walkers;
    for (int i = 0; i < 8; ++i) {
      Entity* w = Walker({4.f + 6.f * float(i), 0.f, 4.f});
      Nav(w)->PathToPosition({60.f - 6.f * float(i), 0.f, 58.f}, -1.f, -1.f, true);
      walkers.push_back(w);
    }
    Step(120);
    for (Entity* w : walkers) {
      runs[threaded].push_back(Pos(w));
      w->Destroy();
    }
    Step();
    World()->SetThreadedNavigation(false);
    // Dropping the ground here makes the second run load its own, so nothing is carried over from
    // the first.
    m_ground.reset();
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (size_t i = 0; i < runs[0].size(); ++i) {
    EXPECT_EQ(runs[0][i].x, runs[1][i].x) << i;
    EXPECT_EQ(runs[0][i].z, runs[1][i].z) << i;
  }
}

TEST_F(CoNavigationTest, FifteenThinksOffValidGroundAppendAGetBackChild) {
  Entity* w = Walker({500.f, 0.f, 500.f});
  Nav(w)->MoveToPosition({520.f, 0.f, 500.f}, -1.f, -1.f, true, false, false);
  int found = 0;
  // One think runs in each step, so the number of the update that first shows the child is the
  // number of thinks. The child hangs under the move action, which means the move is kept and not
  // replaced.
  for (int update = 1; update <= 20 && !found; ++update) {
    Step();
    Action* move = Root(w).GetFirstChild();
    if (move && ActionAs<NavCore::GetBackOnPathAction>(move->GetFirstChild())) found = update;
  }
  EXPECT_EQ(found, 15);
}

TEST_F(CoNavigationTest, AStuckWalkerThatMayNotTeleportFailsSixSecondsLater) {
  Entity* w = Walker({500.f, 0.f, 500.f});
  Nav(w)->m_allowTeleportBackToPath = false;
  // Far enough that the walk back takes longer than the six seconds.
  Nav(w)->m_lastValidPosition = {1000.f, 0.f, 500.f};
  // The state is entered directly, without an order, from a place where no ground is valid. At top
  // speed 4 the walker covers about 24 units in six seconds, far less than the 500 to its last
  // valid position.
  ASSERT_TRUE(Nav(w)->ChangeStateNow(CachedTypeOf<CoNavigation::GetBackOnPath>()));
  int failedAt = 0;
  for (int tick = 1; tick <= 200 && !failedAt; ++tick) {
    Step();
    if (m_tally.stuck) failedAt = tick;
  }
  EXPECT_EQ(m_tally.stuck, 1);
  // The action starts in the first step and ends 180 steps (6 s) after it.
  EXPECT_EQ(failedAt, 181);
}

// The entity has no locomotion component, so it cannot move and every direction the action tries
// is bound to fail.
TEST_F(CoNavigationTest, NoProgressTriesTheEscapeDirectionsThenTurnsThem) {
  Entity* w = MakeEntity("Post");
  auto* body = new (kMem_Entity) CoKinematicCapsuleTest;
  body->SetLocalPosition({500.f, 0.f, 500.f});
  w->AddComponent(body);
  w->AddComponent(new (kMem_Entity) CoNavigation);
  // Always seen, so it never teleports.
  CoNavigation::SetCameraSeesSphere([](SimWorld*, vec3, float) { return true; });
  // The goal lies straight along +z, which is why the first escape direction has z = 1.
  auto* action = new (kMem_Entity) NavCore::GetBackOnPathAction({500.f, 0.f, 510.f});
  Root(w).AddChild(action);
  Step();
  ASSERT_EQ(action->m_escapeDirections.Count(), 6u);
  const vec3 first = action->m_escapeDirections[0];
  EXPECT_NEAR(first.z, 1.f, 1e-5f);
  // Standing still, a new direction each second; the seventh wraps.
  Step(30 * 6 + 6);
  // Six changes over six directions lead back to index 0. The wrap turns the whole set, so the
  // first direction goes from +z to 45 degrees off it, where x is the square root of 0.5.
  EXPECT_EQ(action->m_directionIndex, 0);
  EXPECT_FLOAT_EQ(action->m_coneAngle, 35.f);
  EXPECT_NEAR(action->m_escapeDirections[0].x, std::sqrt(0.5f), 1e-5f);
  // The hook is shared by all walkers of the process and must not stay set for later tests.
  CoNavigation::SetCameraSeesSphere(nullptr);
}

// ------------------------------------------------------------ speed plan

// A body whose velocity the test sets.
class MovingCapsule : public CoKinematicCapsuleTest {
 public:
  vec3 GetVelocity() const override { return velocity; }
  vec3 velocity{0.f, 0.f, 0.f};
};

TEST_F(CoNavigationTest, DesiredSpeedIsTheSmallestOfTopBrakingAndFollowing) {
  Entity* w = Walker({5.f, 0.f, 5.f});
  Entity* t = MakeEntity("Target");
  auto* body = new (kMem_Entity) MovingCapsule;
  t->AddComponent(body);
  CoNavigation* nav = Nav(w);
  const vec3 x{1.f, 0.f, 0.f};
  EXPECT_FLOAT_EQ(nav->GetDesiredSpeed(x, x, CoNavigation::kNoEnd, 0.f), 4.f);
  // Braking over 1: sqrt(8), never below min(0.25 × 4, 5) = 1.
  EXPECT_NEAR(nav->GetDesiredSpeed(x, x, 1.f, 0.f), std::sqrt(8.f), 1e-5f);
  EXPECT_FLOAT_EQ(nav->GetDesiredSpeed(x, x, 0.f, 0.f), 1.f);

  nav->m_following = true;
  nav->m_target.Set(t);
  struct Case {
    float lag, vt, want;
  };
  // A following walker that lags 4 behind a target at rest may go as fast as it can still brake
  // over that distance: sqrt(2 × 4 × 4) = sqrt(32), about 5.66. With a negative lag it goes slower
  // than the target's 6, and slower still at -5 than at -3.
  const Case cases[] = {{-3.f, 6.f, 2.f}, {-5.f, 6.f, 1.f}, {4.f, 0.f, std::sqrt(32.f)}};
  auto* loco = static_cast<CoLocomotionTest*>(GetLocomotion(w));
  // Raised out of the way, since the old top speed of 4 would cut the 5.66 of the last case.
  loco->m_topSpeed = 100.f;
  for (const Case& c : cases) {
    nav->m_followingLag = c.lag;
    body->velocity = {c.vt, 0.f, 0.f};
    EXPECT_NEAR(nav->GetDesiredSpeed(x, x, CoNavigation::kNoEnd, 0.f), c.want, 1e-3f) << c.lag;
  }
}

// Two limits keep a follower at the edge from switching back and forth. With a follow distance of
// 1.0 it comes in place only within 0.95 but leaves only beyond 1.0, so at 0.97 the answer depends
// on the state it is already in.
TEST_F(CoNavigationTest, AFollowerComesInPlaceAtNinetyFivePercentAndLeavesBeyondTheWhole) {
  Entity* w = Walker({5.f, 0.f, 5.f});
  Entity* t = Walker({5.97f, 0.f, 5.f});
  t->GetComponent<CoNavigation>()->m_inCharge = false;
  CoNavigation* nav = Nav(w);
  nav->FollowEntity(t, {0.f, 0.f, 0.f}, false, -1.f, -1.f, false);
  auto* state = nav->FindNavState<CoNavigation::FollowInFormationState>();
  ASSERT_TRUE(nav->UpdateGoal());
  EXPECT_FALSE(state->IsInPlace()) << "0.97 is out of place from out of place";
  // The flag is set by hand to ask the same distance from the other side.
  state->m_inPlace = true;
  EXPECT_TRUE(state->IsInPlace()) << "once in place, 0.97 stays in";
  static_cast<CoTransform*>(t->GetKnownComponent(kKC_Transform))->SetWorldPosition({6.f, 0.f, 5.f});
  // The distance is refreshed by UpdateGoal, so it has to run again after the target was moved.
  ASSERT_TRUE(nav->UpdateGoal());
  EXPECT_TRUE(state->IsInPlace()) << "1.0 still in";
  state->m_inPlace = false;
  EXPECT_FALSE(state->IsInPlace());
}

TEST_F(CoNavigationTest, FollowersInARingAreNotAskedForEver) {
  Entity* a = Walker({5.f, 0.f, 5.f});
  Entity* b = Walker({9.f, 0.f, 5.f});
  Nav(a)->FollowEntity(b, {0.f, 0.f, 0.f}, false, -1.f, -1.f, false);
  Nav(b)->FollowEntity(a, {0.f, 0.f, 0.f}, false, -1.f, -1.f, false);
  Entity* self = Walker({20.f, 0.f, 5.f});
  Nav(self)->FollowEntity(self, {2.f, 0.f, 0.f}, false, -1.f, -1.f, false);
  // Whether a follower moves can depend on the one it follows. With a following b and b following
  // a, the question has to stop by itself instead of going round, and the same holds for an entity
  // that follows itself.
  EXPECT_FALSE(CoNavigation::IsEntityMoving(a));
  Step(3);
  EXPECT_STREQ(StateName(self), "CoNavigation::FollowInFormationState");
}

TEST_F(CoNavigationTest, LookAheadAndDirectRangeFollowTheirRules) {
  // The results here run from 2 for a short look ahead to 30 for a very long one.
  EXPECT_FLOAT_EQ(NavCore::FollowPathAction::LookAheadLength(6.f, 1.f), 2.f);
  EXPECT_FLOAT_EQ(NavCore::FollowPathAction::LookAheadLength(6.f, 5.f), 2.4f);
  EXPECT_FLOAT_EQ(NavCore::FollowPathAction::LookAheadLength(100.f, 50.f), 30.f);
  EXPECT_FLOAT_EQ(NavCore::PathToEntityAction::DirectRange(false, 15.f), 18.f);
  EXPECT_FLOAT_EQ(NavCore::PathToEntityAction::DirectRange(false, 3.f), 12.f);
  // For the same second argument of 3, true doubles the range from 12 to 24.
  EXPECT_FLOAT_EQ(NavCore::PathToEntityAction::DirectRange(true, 3.f), 24.f);
}

TEST_F(CoNavigationTest, AFollowerWalksToItsPlaceAndWaitsThere) {
  Ground();
  Entity* w = Walker({5.f, 0.f, 5.f});
  Entity* t = Walker({30.f, 0.f, 20.f});
  Nav(w)->FollowEntity(t, {2.f, 0.f, 0.f}, false, -1.f, -1.f, false);
  Step(600);
  const vec3 p = Pos(w);
  // Its place is the target's position plus the offset, (32, 20), and the follow distance of 1.0
  // is the slack. The way is about 31 units, some eight seconds at speed 4, so most of the 600
  // steps test the waiting.
  EXPECT_LE(std::hypot(p.x - 32.f, p.z - 20.f), 1.0f);
  EXPECT_TRUE(m_tally.results.empty()) << "following never ends by itself";
  EXPECT_STREQ(StateName(w), "CoNavigation::FollowInFormationState");
}

}  // namespace co_navigation_test
