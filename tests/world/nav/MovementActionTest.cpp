// The actions that give the navigation an order from an action queue and end on
// its end message, on walkers with a queue over NavTest's baked tiles.
#include "world/nav/MovementAction.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NavBake.h"
#include "nav/NavTileTable.h"
#include "nav/NavigationGraph.h"
#include "nav/Patch.h"
#include "nav/PathSystem.h"
#include "reflect/RTTIType.h"
#include "support/BuiltPath.h"
#include "support/CoLocomotionTest.h"
#include "world/CoActionQueue.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/NavigationMessages.h"
#include "world/SimWorld.h"
#include "world/SleepAction.h"
#include "world/StateMachine.h"
#include "world/WorldTestClasses.h"
#include "world/nav/CoNavigation.h"

namespace movement_action_test {

// Listener that keeps the m_result of each NavigationEndMessage in the order of arrival, so a test
// can check how many orders ended as well as how. Messages of other types are ignored.
class Ends : public RTTIObject {
 public:
  void OnMessage(Message* message) override {
    if (IsMessage<NavigationEndMessage>(message))
      results.push_back(static_cast<NavigationEndMessage*>(message)->m_result);
  }
  std::vector<int32_t> results;
};

// What became of an action the queue may already have deleted: its status when
// it was deactivated, and whether it is gone.
struct Outcome {
  // Stays Inactive unless OnDeactivated writes it, so an action deleted without being deactivated
  // leaves this value behind.
  ActionStatus status = ActionStatus::Inactive;
  bool gone = false;
  const MovementAction* live = nullptr;
  // Follows live only while the action exists; once gone is set the pointer dangles and the
  // recorded status answers instead.
  ActionStatus Now() const { return gone ? status : live->GetStatus(); }
};

// Wraps an action class so that its end can be seen after the queue has deleted it. The Outcome
// must outlive the action, because the destructor still writes to it.
template <class T>
class Watched : public T {
 public:
  template <class... Args>
  explicit Watched(Outcome* out, Args&&... args) : T(std::forward<Args>(args)...), m_out(out) {
    out->live = this;
  }
  ~Watched() override { m_out->gone = true; }
  // The status is copied before the base handler runs, so the record shows how the action ended
  // whatever T::OnDeactivated does afterwards.
  void OnDeactivated() override {
    m_out->status = this->GetStatus();
    T::OnDeactivated();
  }

 private:
  Outcome* m_out;
};

class MovementActionTest : public WorldTest {
 protected:
  // The worker count is set before Init, and with zero workers path requests are worked off on the
  // calling thread. That keeps the step in which an answer arrives the same from run to run.
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(RegisterLocomotionTestClasses());
    PathSystem::SetWorkerCount(0);
    std::string error;
    ASSERT_TRUE(m_level.Load(BuiltPath(WORLD_DATA_DIR) + "/Worlds/NavTest", &error)) << error;
    PathSystem::Get().Init();
  }
  // The path system and the tile table are shared by the whole process, so each setting a test may
  // have changed is put back here: the disabled flag, the tiles and the two workers.
  void TearDown() override {
    PathSystem::Get().SetDisabled(false);
    PathSystem::Get().Shutdown();
    NavTileTable::Get().Clear();
    PathSystem::SetWorkerCount(2);
    WorldTest::TearDown();
  }
  // Height of the navigation graph under p. Where no patch with a graph lies there it returns p.y
  // unchanged, so the caller picks the fallback through the height it passes in.
  static float GroundAt(vec3 p) {
    Patch* patch = nullptr;
    uint32_t node = 0;
    if (!NavTileTable::Get().FindPatchAndNode(p, &patch, &node) || !patch->GetGraph()) return p.y;
    return patch->GetGraph()->GetHeight(node, p);
  }
  // A capsule of radius 0.5 braking at -4, top speed 4, a navigation and a queue.
  Entity* Walker(vec3 at, bool navigation = true) {
    // The y of `at` is ignored: the ground is looked up from a height of 1000. A point off the
    // baked tiles would therefore leave the walker standing at 1000, so callers have to pick
    // places on NavTest's ground.
    Entity* e = MakeEntity("Walker");
    auto* capsule = new (kMem_Entity) CoKinematicCapsuleTest;
    capsule->m_radius = 0.5f;
    capsule->m_braking = -4.f;
    capsule->SetLocalPosition({at.x, GroundAt({at.x, 1000.f, at.z}), at.z});
    e->AddComponent(capsule);
    auto* loco = new (kMem_Entity) CoLocomotionTest;
    loco->m_topSpeed = 4.f;
    e->AddComponent(loco);
    if (navigation) e->AddComponent(new (kMem_Entity) CoNavigation);
    auto* queue = new (kMem_Entity) CoActionQueue;
    e->AddComponent(queue);
    // All walkers of a test report to the one listener, so with two of them the results are mixed
    // in a single list.
    e->AddMessageListener(&m_ends);
    return e;
  }
  // Actions added as children of this root wait their turn: a second child starts only when the
  // first has ended, which the sleeping action further down relies on.
  static Action& Queue(Entity* e) {
    return e->GetComponent<CoActionQueue>()->GetStateMachine()->GetRootAction();
  }
  // Needs an entity with a navigation, as nothing here checks for null.
  static const char* NavState(Entity* e) {
    return GetNavigation(e)->GetStateMachine()->GetCurrent()->GetType()->GetName().CStr();
  }
  // Steps until the action leaves InProgress (at most `limit` steps); the steps.
  int StepWhileRunning(const Outcome& action, int limit) {
    int steps = 0;
    // The loop ends when the action has been deleted, not when its status changes. Running into
    // the limit is no failure here, so callers check the outcome themselves.
    while (steps < limit && !action.gone) {
      World()->Step();
      ++steps;
    }
    return steps;
  }

  // Destroyed with the fixture, which comes after TearDown has cleared the tile table.
  NavWorld m_level;
  Ends m_ends;
};

// Looks each class up by name, as data would, and creates it without arguments. The created
// defaults are zeros and false, so tests that want a tolerance of -1 or a stop at the goal have to
// set them.
TEST_F(MovementActionTest, TheClassesAreRegisteredUnderTheirNames) {
  const RTTIType* base = RTTITypeRegistry::FindByName(Name("MovementAction"));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->Parent(), Action::StaticType());
  EXPECT_TRUE(base->IsAbstract());
  for (const char* name : {"MoveToPointAction", "MoveToEntityAction", "PathToPointAction",
                           "PathToEntityAction", "FollowEntityAction"}) {
    SCOPED_TRACE(name);
    const RTTIType* type = RTTITypeRegistry::FindByName(Name(name));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->Parent(), base);
    // Create hands over a plain heap object that no queue owns, hence the delete at the end of the
    // loop body.
    RTTIObject* made = type->Create();
    ASSERT_NE(made, nullptr);
    auto* action = static_cast<MovementAction*>(made);
    EXPECT_FALSE(action->m_orderGiven);
    EXPECT_EQ(action->m_tolerance, 0.f);
    EXPECT_EQ(action->m_arrivalDistance, 0.f);
    EXPECT_FALSE(action->m_stopAtGoal);
    delete made;
  }
  // The steering actions keep their own names.
  EXPECT_NE(RTTITypeRegistry::FindByName(Name("NavCore::MoveToPointAction")),
            RTTITypeRegistry::FindByName(Name("MoveToPointAction")));
}

// Neither action is queued; only the constructors' effect on the fields is read. Tolerance and
// arrival distance get different values, 0.5 and 0.25, so swapped arguments would show. The path
// to a point stops at its goal, the path to an entity does not.
TEST_F(MovementActionTest, TheCutsceneAndBossConstructorsSetTheirStops) {
  PathToPointAction walk({1.f, 2.f, 3.f}, 0.5f, 0.25f);
  EXPECT_TRUE(walk.m_stopAtGoal);
  EXPECT_EQ(walk.m_tolerance, 0.5f);
  EXPECT_EQ(walk.m_arrivalDistance, 0.25f);
  Entity* player = Walker({20.f, 0.f, 20.f});
  PathToEntityAction chase(player, {0.f, 0.f, 2.f}, 1.f, 0.5f);
  EXPECT_FALSE(chase.m_stopAtGoal);
  EXPECT_FALSE(chase.m_offsetInTargetFrame);
  EXPECT_EQ(chase.m_target.Get(), player);
  EXPECT_EQ(chase.m_offset.z, 2.f);
}

TEST_F(MovementActionTest, APathToAPointSucceedsWhenTheWalkerArrives) {
  Entity* w = Walker({10.f, 0.f, 10.f});
  Outcome walk;
  Queue(w).AddChild(new (kMem_Entity)
                        Watched<PathToPointAction>(&walk, vec3{40.f, 0.f, 14.f}, -1.f, -1.f));
  // One step is enough for the queue to start the action and for the action to give its order, but
  // not to cover the 30 units to the goal.
  World()->Step();
  ASSERT_EQ(walk.Now(), ActionStatus::InProgress);
  EXPECT_STREQ(NavState(w), "CoNavigation::PathToPointState");
  StepWhileRunning(walk, 1500);
  EXPECT_EQ(walk.status, ActionStatus::Succeeded);
  // Exactly one end message with result 0: the order ended once, by arrival.
  EXPECT_EQ(m_ends.results, std::vector<int32_t>{0});
  const vec3 p = GetNavigation(w)->GetPosition();
  EXPECT_NEAR(p.x, 40.f, 0.5f);
  EXPECT_NEAR(p.z, 14.f, 0.5f);
}

// The old order's result 2, sent by the stop before the new order, is not this
// action's end.
TEST_F(MovementActionTest, APointWithinTheToleranceSucceedsInTheFirstUpdate) {
  Entity* w = Walker({10.f, 0.f, 10.f});
  // This order has to be running when the action starts, so that giving the new one stops it and
  // sends a result 2 first.
  GetNavigation(w)->MoveToPosition({30.f, 0.f, 10.f}, -1.f, -1.f, true, false, true);
  Outcome near;
  auto* action = new (kMem_Entity) Watched<MoveToPointAction>(&near);
  // Measured from where the walker really stands, 0.2 units away, so the new order is fulfilled as
  // soon as it is given.
  action->m_point = GetNavigation(w)->GetPosition() + vec3{0.2f, 0.f, 0.f};
  action->m_tolerance = action->m_arrivalDistance = -1.f;
  action->m_stopAtGoal = true;
  Queue(w).AddChild(action);
  World()->Step();
  EXPECT_TRUE(near.gone);
  EXPECT_EQ(near.status, ActionStatus::Succeeded);
  // The sequence matters: 2 closes the old order, then 0 closes the action's own. An action that
  // took the first message for its own end would not report success.
  EXPECT_EQ(m_ends.results, (std::vector<int32_t>{2, 0}));
}

TEST_F(MovementActionTest, AnotherOrderWhileAPathRunsFailsIt) {
  Entity* w = Walker({10.f, 0.f, 10.f});
  Outcome walk;
  Queue(w).AddChild(new (kMem_Entity)
                        Watched<PathToPointAction>(&walk, vec3{40.f, 0.f, 14.f}, -1.f, -1.f));
  for (int i = 0; i < 5; ++i) World()->Step();
  ASSERT_EQ(walk.Now(), ActionStatus::InProgress);
  // Given straight to the navigation between two steps. The action turns Failed inside this call,
  // while its deletion waits for the next step, so Now() still reads the live object on the
  // following line.
  GetNavigation(w)->MoveToPosition({10.f, 0.f, 30.f}, -1.f, -1.f, true, false, true);
  EXPECT_EQ(walk.Now(), ActionStatus::Failed);
  World()->Step();
  EXPECT_TRUE(walk.gone);
  // The new order is not stopped by the failed action's removal.
  EXPECT_STREQ(NavState(w), "CoNavigation::MoveToPointState");
}

// With path finding disabled the three actions that need a path fail, while a plain move still
// runs and is marked to ignore the graphs.
TEST_F(MovementActionTest, WithPathFindingDisabledPathsFailAndMovesIgnoreTheGraphs) {
  PathSystem::Get().SetDisabled(true);
  Entity* w = Walker({10.f, 0.f, 10.f});
  Entity* other = Walker({14.f, 0.f, 10.f});
  Outcome path, chase, follow;
  Queue(w).AddChild(new (kMem_Entity)
                        Watched<PathToPointAction>(&path, vec3{40.f, 0.f, 14.f}, -1.f, -1.f));
  Queue(other).AddChild(
      new (kMem_Entity) Watched<PathToEntityAction>(&chase, w, vec3{0.f, 0.f, 0.f}, -1.f, -1.f));
  auto* following = new (kMem_Entity) Watched<FollowEntityAction>(&follow);
  following->m_target.Set(w);
  // Queued behind the chase, so it gets its turn only after the chase has failed. The three steps
  // below leave room for both.
  Queue(other).AddChild(following);
  for (int i = 0; i < 3; ++i) World()->Step();
  EXPECT_EQ(path.status, ActionStatus::Failed);
  EXPECT_EQ(chase.status, ActionStatus::Failed);
  EXPECT_EQ(follow.status, ActionStatus::Failed);
  EXPECT_STREQ(NavState(w), "CoNavigation::Idle");
  EXPECT_STREQ(NavState(other), "CoNavigation::Idle");

  Outcome move;
  auto* moving = new (kMem_Entity) Watched<MoveToPointAction>(&move);
  moving->m_point = {20.f, GroundAt({20.f, 1000.f, 10.f}), 10.f};
  moving->m_tolerance = moving->m_arrivalDistance = -1.f;
  moving->m_stopAtGoal = true;
  Queue(w).AddChild(moving);
  // The goal is 10 units ahead: thirty steps must carry the walker more than 1 unit but not all
  // the way, or the action would no longer be InProgress.
  const float before = GetNavigation(w)->GetPosition().x;
  for (int i = 0; i < 30; ++i) World()->Step();
  EXPECT_EQ(move.Now(), ActionStatus::InProgress);
  EXPECT_STREQ(NavState(w), "CoNavigation::MoveToPointState");
  EXPECT_TRUE(static_cast<CoNavigation::MoveToPointState*>(GetNavigation(w)->GetNavState())
                  ->m_ignoreGraphs);
  EXPECT_GT(GetNavigation(w)->GetPosition().x, before + 1.f);
  // The running action is removed while its Outcome is still in scope; the step lets the queue
  // finish the deletion.
  Queue(w).ClearChildren();
  World()->Step();
  EXPECT_TRUE(move.gone);
}

TEST_F(MovementActionTest, ClearingARunningFollowStopsItAndAnUnstartedOneChangesNothing) {
  Entity* leader = Walker({20.f, 0.f, 20.f});
  Entity* w = Walker({10.f, 0.f, 10.f});
  Outcome follow;
  auto* following = new (kMem_Entity) Watched<FollowEntityAction>(&follow);
  following->m_target.Set(leader);
  following->m_tolerance = following->m_arrivalDistance = -1.f;
  Queue(w).AddChild(following);
  for (int i = 0; i < 3; ++i) World()->Step();
  ASSERT_EQ(follow.Now(), ActionStatus::InProgress);
  ASSERT_STREQ(NavState(w), "CoNavigation::FollowInFormationState");
  // Drops whatever was sent while the follow was starting, so the single 2 expected below can come
  // only from the clearing.
  m_ends.results.clear();
  Queue(w).ClearChildren();
  // Checked before any further step: clearing a running follow idles the navigation and sends the
  // end message within the call.
  EXPECT_STREQ(NavState(w), "CoNavigation::Idle");
  EXPECT_EQ(m_ends.results, std::vector<int32_t>{2});
  World()->Step();

  // Behind a sleeping first action the follow never starts; clearing the queue
  // leaves the order the walker was given meanwhile alone.
  GetNavigation(w)->MoveToPosition({30.f, 0.f, 10.f}, -1.f, -1.f, true, false, true);
  auto* sleep = new (kMem_Entity) SleepAction;
  // Far more frames than the test steps, so the sleep holds the head of the queue and the follow
  // behind it stays Inactive.
  sleep->m_frames = 1000;
  Outcome later;
  auto* waiting = new (kMem_Entity) Watched<FollowEntityAction>(&later);
  waiting->m_target.Set(leader);
  Queue(w).AddChild(sleep);
  Queue(w).AddChild(waiting);
  World()->Step();
  ASSERT_EQ(later.Now(), ActionStatus::Inactive);
  m_ends.results.clear();
  Queue(w).ClearChildren();
  // An action that never started is deleted within ClearChildren, with no step in between. It gave
  // no order, so it must neither stop the current one nor cause an end message.
  EXPECT_TRUE(later.gone);
  EXPECT_STREQ(NavState(w), "CoNavigation::MoveToPointState");
  EXPECT_TRUE(m_ends.results.empty());
}

TEST_F(MovementActionTest, MissingTargetsNavigationsAndRefusedOrdersFailAtOnce) {
  Entity* gone = Walker({20.f, 0.f, 20.f});
  // Taken while the entity exists, so that after the destruction and a step it is a reference that
  // once resolved, unlike the unset target of the second case.
  EntityRef goneRef(gone);
  gone->Destroy();
  World()->Step();
  Entity* w = Walker({10.f, 0.f, 10.f});
  Entity* bare = Walker({12.f, 0.f, 10.f}, false);
  Outcome outcomes[5];
  auto* toGone = new (kMem_Entity) Watched<MoveToEntityAction>(&outcomes[0]);
  toGone->m_target = goneRef;
  auto* unset = new (kMem_Entity) Watched<PathToEntityAction>(&outcomes[1]);
  auto* follow = new (kMem_Entity) Watched<FollowEntityAction>(&outcomes[2]);
  auto* nowhere = new (kMem_Entity) Watched<MoveToPointAction>(&outcomes[3]);
  // A coordinate that is not a number makes the navigation refuse the order, which must fail the
  // action instead of leaving it waiting for an end message.
  nowhere->m_point = {NAN, 0.f, 0.f};
  auto* noNav = new (kMem_Entity) Watched<MoveToPointAction>(&outcomes[4]);
  // The rows follow the order of `outcomes`, since one index is used for both.
  const struct {
    Entity* entity;
    Action* action;
    const char* what;
  } cases[] = {{w, toGone, "target gone"},
               {w, unset, "target unset"},
               {w, follow, "follow nobody"},
               {w, nowhere, "order refused"},
               {bare, noNav, "no navigation"}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(cases[i].what);
    Queue(cases[i].entity).AddChild(cases[i].action);
    // Each action has to fail and be removed in this one step; if it lingered, the next case on
    // the same walker would wait behind it.
    World()->Step();
    EXPECT_TRUE(outcomes[i].gone);
    EXPECT_EQ(outcomes[i].status, ActionStatus::Failed);
    // Reads the first walker in the last case too, because the bare one has no navigation to ask.
    EXPECT_STREQ(NavState(w), "CoNavigation::Idle");
  }
}

}  // namespace movement_action_test
