/*
 * Drives the shared PathSystem over NavTest's tiles and checks how requests are accepted,
 * searched, delivered, cancelled and restarted. Tests queue requests for a RecordingListener, then
 * either advance whole steps with Step or call the phases by hand (collect, update searches,
 * dispatch, deliver) to stop between two of them. NavTestPaths runs with no workers here, and its
 * step counter dates the deliveries. The path system is a singleton, so listeners and obstructions
 * are declared after the fixture and are therefore destroyed before it shuts the system down.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "PathRequestTestSupport.h"
#include "nav/NavTile.h"
#include "nav/Patch.h"
#include "physics/PathObstruction.h"

namespace path_requests_test {

constexpr vec3 kFar{180.5f, 0.f, 170.5f};
constexpr vec3 kNear{10.5f, 0.f, 5.5f};

// A refused request leaves the modifier with the caller, which is why the capacity test can offer
// its spare a second time.
HLGCostModifier* Mover() { return new HLGCostModifier(0.f, 8.f, false); }

// FindPatch's result is dereferenced unchecked, so p has to lie on a patch of the loaded tiles.
uint32_t PatchAt(vec3 p) { return NavTileTable::Get().FindPatch(p)->GetId(); }

TEST(PathRequests, TheQueuesHoldTheirCapacityAndAcceptAgainAfterADelivery) {
  NavTestPaths paths;
  ASSERT_TRUE(paths.loaded);
  PathSystem& ps = PathSystem::Get();
  RecordingListener l(&paths.step);
  for (int i = 0; i < 256; ++i) ASSERT_GT(ps.RequestHighLevelPath(&l, kNear, kFar, Mover()), 0);
  auto* spare = Mover();
  EXPECT_EQ(ps.RequestHighLevelPath(&l, kNear, kFar, spare), -1);
  // A single delivery frees a slot, and one slot is enough for the spare to be accepted.
  ASSERT_TRUE(paths.StepUntil(l, 1));
  EXPECT_GT(ps.RequestHighLevelPath(&l, kNear, kFar, spare), 0);

  // The 128 graph requests below must all fit, so nothing from the high-level requests may still
  // occupy the graph queue by then.
  ps.CancelRequests(&l);
  paths.Step();
  RecordingListener g(&paths.step);
  const uint32_t patch = PatchAt(kNear);
  for (int i = 0; i < 128; ++i)
    ASSERT_GT(ps.RequestGraphPath(&g, patch, kNear, {12.5f, 0.f, 7.5f}, nullptr), 0);
  EXPECT_EQ(ps.RequestGraphPath(&g, patch, kNear, {12.5f, 0.f, 7.5f}, nullptr), -1);
}

TEST(PathRequests, AFailedRequestIsDeliveredRightAfterTheOneBeforeIt) {
  NavTestPaths paths;
  PathSystem& ps = PathSystem::Get();
  RecordingListener l(&paths.step);
  const uint32_t patch = PatchAt(kNear);
  const int32_t a = ps.RequestGraphPath(&l, patch, kNear, {20.5f, 0.f, 9.5f}, nullptr);
  const int32_t b = ps.RequestGraphPath(&l, patch, kNear, {50.5f, 0.f, 9.5f}, nullptr);
  // The first step starts the work and delivers nothing. The second runs while the counter still
  // reads 1, because Step increments it after EndOfStep, so both deliveries are dated 1.
  paths.Step();
  EXPECT_TRUE(l.deliveries.empty());
  paths.Step();
  ASSERT_EQ(l.deliveries.size(), 2u);
  EXPECT_EQ(l.deliveries[0].id, a);
  EXPECT_EQ(l.deliveries[0].step, 1u);
  EXPECT_EQ(l.deliveries[0].success, 1);
  // For a graph result this field counts points, so a successful path has at least a start and an
  // end. The failed one below has 0.
  EXPECT_GT(l.deliveries[0].segments, 1u);
  EXPECT_EQ(l.deliveries[1].id, b);
  EXPECT_EQ(l.deliveries[1].step, 1u);
  EXPECT_EQ(l.deliveries[1].success, 0);
  EXPECT_EQ(l.deliveries[1].segments, 0u);
}

TEST(PathRequests, BudgetAndDispatchLimitGrowWithTheBacklog) {
  struct Case {
    uint32_t queued, highLevel;
    int32_t limit;
  } limits[] = {{32, 0, 16},
                {40, 0, 20},
                {96, 0, 48},
                {96, 193, PathSystem::kUnlimited},
                {97, 0, PathSystem::kUnlimited}};
  // Up to 96 queued graph requests, these cases dispatch half the queue: 40 gives 20. One more
  // lifts the limit, and so does a high-level backlog of 193 even when the graph queue is still at
  // 96.
  for (const Case& c : limits)
    EXPECT_EQ(PathSystem::DispatchLimit(c.queued, c.highLevel), c.limit) << c.queued;
  struct Budget {
    uint32_t queued;
    int32_t budget;
  } budgets[] = {{0, 512}, {128, 512}, {150, 864}, {192, 1536}, {193, PathSystem::kUnlimited}};
  // The budget stays at 512 up to 128 queued requests, then grows by 16 for each one beyond that:
  // 150 gives 512 + 22 * 16 = 864, and 192 gives 512 + 64 * 16 = 1536. From 193 on there is no
  // limit.
  for (const Budget& b : budgets) EXPECT_EQ(PathSystem::NodeBudget(b.queued), b.budget) << b.queued;

  NavTestPaths paths;
  PathSystem& ps = PathSystem::Get();
  RecordingListener l(&paths.step);
  const uint32_t patch = PatchAt(kNear);
  for (int i = 0; i < 40; ++i) ps.RequestGraphPath(&l, patch, kNear, {20.5f, 0.f, 9.5f}, nullptr);
  ps.CollectGraphResults();
  ps.DispatchGraphRequests();
  // With 40 requests queued, half of them go out in this one dispatch.
  EXPECT_EQ(ps.LastDispatched(), 20u);
}

// Requests enough to spend a step's budget: one is left in progress.
int32_t LeaveOneInProgress(NavTestPaths& paths,
                           std::vector<std::unique_ptr<RecordingListener>>& ls) {
  PathSystem& ps = PathSystem::Get();
  for (int i = 0; i < 24; ++i) {
    // CancelRequests works by listener, so one listener per request lets a test cancel a single
    // request. The system holds raw pointers to them, and the unique_ptrs keep those addresses
    // fixed while the vector grows.
    ls.emplace_back(new RecordingListener(&paths.step));
    ps.RequestHighLevelPath(ls.back().get(), {10.5f + float(i), 0.f, 5.5f}, kFar, Mover());
  }
  // Stops at the first step that ends with a search unfinished. If 8 steps pass without one, the
  // result is negative, and callers must check for that.
  for (int i = 0; i < 8 && ps.GetInProgress() < 0; ++i) paths.Step();
  return ps.GetInProgress();
}

TEST(PathRequests, CancellingTheSearchInProgressStartsTheNextInTheSameStep) {
  NavTestPaths paths;
  PathSystem& ps = PathSystem::Get();
  std::vector<std::unique_ptr<RecordingListener>> ls;
  const int32_t at = LeaveOneInProgress(paths, ls);
  ASSERT_EQ(at, 0) << "the request in progress is the first undelivered one";
  const int32_t cancelled = ps.HighLevelAt(0).id;
  const int32_t next = ps.HighLevelAt(1).id;
  RecordingListener* owner = nullptr;
  // Requests were queued in listener order, so the first listener without a delivery owns the
  // request at index 0.
  for (auto& l : ls)
    if (l->deliveries.empty()) {
      owner = l.get();
      break;
    }
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(ps.CancelRequests(owner), 1);
  EXPECT_EQ(ps.GetInProgress(), -1);
  EXPECT_EQ(ps.GetSearch()->GetState(), HLGSearch::kIdle) << "search reset";
  paths.Step();
  for (auto& l : ls)
    for (const Delivery& d : l->deliveries) EXPECT_NE(d.id, cancelled);
  bool nextDone = false;
  for (auto& l : ls)
    for (const Delivery& d : l->deliveries)
      if (d.id == next) nextDone = true;
  // The step's budget may or may not be enough to finish the next search, so either outcome
  // passes: already delivered, or now in progress at the front of the queue.
  EXPECT_TRUE(nextDone || (ps.GetInProgress() == 0 && ps.HighLevelAt(0).id == next));
}

TEST(PathRequests, ACancelAfterTheSearchIsDoneIsNeverDelivered) {
  NavTestPaths paths;
  PathSystem& ps = PathSystem::Get();
  RecordingListener l(&paths.step);
  ps.RequestHighLevelPath(&l, kNear, kFar, Mover());
  paths.Step();
  // Running the phases by hand stops after the search has finished but before its delivery, a
  // point that a whole Step would run past.
  ps.CollectGraphResults();
  ps.UpdateHighLevelSearches();
  ASSERT_TRUE(ps.HighLevelAt(0).done);
  // A finished request still counts as cancellable until it is delivered, hence the 1.
  EXPECT_EQ(ps.CancelRequests(&l), 1);
  ps.DeliverHighLevelResults();
  for (int i = 0; i < 3; ++i) paths.Step();
  EXPECT_TRUE(l.deliveries.empty());
  EXPECT_EQ(ps.HighLevelCount(), 0u);
}

TEST(PathRequests, StartAndEndInOnePatchTryTheStraightLineFirst) {
  NavTestPaths paths;
  PathSystem& ps = PathSystem::Get();
  RecordingListener l(&paths.step);
  HLGCostModifier* m = Mover();
  const vec3 end{28.5f, 0.f, 5.5f};
  ps.RequestHighLevelPath(&l, kNear, end, m);
  paths.Step();
  EXPECT_TRUE(m->IsDirect());
  // The straight line needs one cost request, from start to end, where planning over the exits
  // needs more.
  EXPECT_EQ(m->CostRequestsMade(), 1u);
  ps.CollectGraphResults();
  // Read between collecting and delivering, while the request still holds the modifier. The
  // delivered cost must equal this measurement, since the path is that one segment.
  const int32_t measured = m->EndCosts()[0];
  EXPECT_GT(measured, 0);
  ps.UpdateHighLevelSearches();
  ps.DispatchGraphRequests();
  ps.DeliverHighLevelResults();
  ASSERT_EQ(l.deliveries.size(), 1u);
  EXPECT_EQ(l.deliveries[0].success, 1);
  EXPECT_EQ(l.deliveries[0].segments, 1u);
  EXPECT_EQ(l.deliveries[0].cost, measured);
}

// Keeps an obstruction registered for its own lifetime. It must not be copied, because each copy's
// destructor would remove the same handle.
struct Obstruction {
  physics::PathObstructionHandle handle;
  Obstruction(float x0, float z0, float x1, float z1, bool hard) {
    const vec3 square[] = {{x0, 0.f, z0}, {x1, 0.f, z0}, {x1, 0.f, z1}, {x0, 0.f, z1}};
    handle = physics::PathObstructionRegistry::Instance().Create(square, 4, hard);
  }
  ~Obstruction() {
    physics::PathObstructionRegistry::Instance().Remove(handle);
    physics::PathObstructionRegistry::Instance().Flush();
  }
};

TEST(PathRequests, AHardObstructionNearTheLinePlansOverTheExits) {
  NavTestPaths paths;
  PathSystem& ps = PathSystem::Get();
  // The line runs along z = 5.5 and the wall starts at z = 7, so it is 1.5 away and does not cross
  // the line. Being near is enough to rule out the direct path.
  Obstruction wall(19.f, 7.f, 20.f, 8.f, true);
  paths.Step();  // the registry's update attaches it
  RecordingListener l(&paths.step);
  HLGCostModifier* m = Mover();
  ps.RequestHighLevelPath(&l, kNear, {28.5f, 0.f, 5.5f}, m);
  paths.Step();
  EXPECT_FALSE(m->IsDirect());
  EXPECT_GT(m->CostRequestsMade(), 1u);
  ASSERT_TRUE(paths.StepUntil(l, 1));
  EXPECT_EQ(l.deliveries[0].success, 1);
}

TEST(PathRequests, ASoftObstructionNearAnExitMultipliesItsStartCostByFour) {
  std::vector<int32_t> open, soft;
  std::vector<int16_t> factors;
  for (int pass = 0; pass < 2; ++pass) {
    NavTestPaths paths;
    PathSystem& ps = PathSystem::Get();
    std::unique_ptr<Obstruction> o;
    if (pass == 1) o.reset(new Obstruction(13.f, 4.f, 14.f, 7.f, false));
    // Pass 1 needs this step to attach the obstruction. Pass 0 takes it as well, so both passes
    // measure after the same number of steps.
    paths.Step();
    RecordingListener l(&paths.step);
    HLGCostModifier* m = Mover();
    ps.RequestHighLevelPath(&l, kNear, kFar, m);
    paths.Step();
    ps.CollectGraphResults();
    std::vector<int32_t>& costs = pass ? soft : open;
    for (uint32_t i = 0; i < m->StartCosts().Count(); ++i) costs.push_back(m->StartCosts()[i]);
    if (pass == 1)
      for (uint32_t i = 0; i < m->StartFactors().Count(); ++i)
        factors.push_back(m->StartFactors()[i]);
    ps.UpdateHighLevelSearches();
    ps.DeliverHighLevelResults();
  }
  // Both passes must list the same number of exits, because the loop compares costs by index.
  ASSERT_EQ(open.size(), soft.size());
  int fours = 0;
  for (size_t i = 0; i < open.size(); ++i) {
    if (factors[i] == 4) {
      ++fours;
      // An exit that costs 100 in the open must cost 400 here, while exits with another factor
      // keep their open cost.
      EXPECT_EQ(soft[i], 4 * open[i]) << "exit " << i;
    } else {
      EXPECT_EQ(soft[i], open[i]) << "exit " << i;
    }
  }
  // Without this the test would also pass if the obstruction touched no exit.
  EXPECT_GT(fours, 0);
}

TEST(PathRequests, NarrowExitsCostUpToFiveTimesAndTooNarrowOnesNothing) {
  // Clearances are in 1/16384 of a unit, so the limits 1 and 8 become 16384 and 131072. Below the
  // lower one the edge is refused with -1; from the upper one on the cost is unchanged. In between
  // a surcharge of up to four times the cost is added with integer division: at clearance 4, 256 /
  // 7 = 36 and 100 * 36 / 16 = 225, so the cost is 325.
  HLGCostModifier m(1.f, 8.f, false);
  struct Case {
    int32_t clearance, cost;
  } cases[] = {{16384 * 1 - 1, -1},
               {16384 * 1, 500},
               {16384 * 8, 100},
               {16384 * 20, 100},
               {16384 * 4, 100 + (100 * ((4 * 16384 * 64) / (7 * 16384))) / 16}};
  for (const Case& c : cases) EXPECT_EQ(m.EdgeCost(100, c.clearance), c.cost) << c.clearance;
}

TEST(PathRequests, ARegionUpdateRestartsTheSearchInProgress) {
  NavTestPaths paths;
  PathSystem& ps = PathSystem::Get();
  std::vector<std::unique_ptr<RecordingListener>> ls;
  ASSERT_EQ(LeaveOneInProgress(paths, ls), 0);
  HLGCostModifier* m = ps.HighLevelAt(0).modifier;
  // The search must be past waiting for its costs, otherwise the checks after the update could not
  // tell a restart from a search that never got going.
  ASSERT_TRUE(m->IsStarted() && !m->IsWaiting());
  const physics::Box2 box{40.f, 40.f, 44.f, 44.f};
  ps.QueuePathRegions(&box, 1);
  ps.CollectGraphResults();
  ps.UpdatePathRegions(&box, 1, paths.world.Physics());
  EXPECT_EQ(ps.GetInProgress(), -1);
  EXPECT_FALSE(m->IsStarted()) << "its cost requests are made again";
  // The request kept its place in the queue, so the next update starts it over, and it waits for
  // costs once more.
  ps.UpdateHighLevelSearches();
  EXPECT_TRUE(m->IsStarted());
  EXPECT_TRUE(m->IsWaiting());
}

TEST(PathRequests, NonFinitePointsAndBoxesAreRefused) {
  NavTestPaths paths;
  PathSystem& ps = PathSystem::Get();
  RecordingListener l(&paths.step);
  const float nan = std::nanf("");
  // Both requests here are refused, so the test keeps ownership of the modifier and frees it.
  std::unique_ptr<HLGCostModifier> m(Mover());
  EXPECT_EQ(ps.RequestHighLevelPath(&l, {nan, 0.f, 0.f}, kFar, m.get()), -1);
  EXPECT_EQ(ps.RequestGraphPath(&l, PatchAt(kNear), kNear, {0.f, nan, 0.f}, nullptr), -1);
  const physics::Box2 bad{nan, 0.f, 1.f, 1.f};
  ps.QueuePathRegions(&bad, 1);
  EXPECT_EQ(ps.QueuedRegionCount(), 0u);
  std::vector<physics::Box2> many(300, physics::Box2{1.f, 1.f, 2.f, 2.f});
  // The last box lies apart from the 299 identical ones, yet the queue must still end up with a
  // single region.
  many.back() = physics::Box2{100.f, 100.f, 101.f, 101.f};
  ps.QueuePathRegions(many.data(), uint32_t(many.size()));
  EXPECT_EQ(ps.QueuedRegionCount(), 1u);
}

// Disabled, requests are answered in the next delivery phases as failed, so a
// requester waiting for them is not left waiting and the queues do not fill.
TEST(PathRequests, DisabledRequestsAreDeliveredAsFailed) {
  NavTestPaths paths;
  PathSystem& ps = PathSystem::Get();
  ps.SetDisabled(true);
  RecordingListener l(&paths.step);
  // 300 rounds exceed both queue capacities, 256 and 128, so unanswered requests would soon be
  // refused. The total of 600 right after the loop also shows that the last round was answered
  // within its own step.
  for (int i = 0; i < 300; ++i) {
    ps.RequestHighLevelPath(&l, kNear, kFar, Mover());
    ps.RequestGraphPath(&l, PatchAt(kNear), kNear, {12.5f, 0.f, 7.5f}, nullptr);
    paths.Step();
  }
  // The flag lives in the singleton, so it is cleared before the assertion, which could leave the
  // test early.
  ps.SetDisabled(false);
  ASSERT_EQ(l.deliveries.size(), 600u);
  for (const Delivery& d : l.deliveries) EXPECT_EQ(d.success, 0);
}

// A listener destroyed with requests queued takes them with it.
TEST(PathRequests, ADestroyedListenerIsNeverCalled) {
  NavTestPaths paths;
  PathSystem& ps = PathSystem::Get();
  {
    RecordingListener gone(&paths.step);
    ps.RequestHighLevelPath(&gone, kNear, kFar, Mover());
    ps.RequestGraphPath(&gone, PatchAt(kNear), kNear, {12.5f, 0.f, 7.5f}, nullptr);
    // One step runs first, so the listener is destroyed after work on its requests has begun.
    paths.Step();
  }
  for (int i = 0; i < 4; ++i) paths.Step();
  EXPECT_EQ(ps.HighLevelCount(), 0u);
  EXPECT_EQ(ps.GraphCount(), 0u);
}

}  // namespace path_requests_test
