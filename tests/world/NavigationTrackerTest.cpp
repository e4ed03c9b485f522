// The navigation goal tracker over small waypoint graphs: when the path is kept
// or found again, the start segment's hysteresis, the next waypoint, and the pull
// of a marked path.
#include "world/NavigationTracker.h"

#include <gtest/gtest.h>

#include <vector>

#include "nav/NavGraphTestSupport.h"

namespace {

std::vector<int32_t> Ids(const Array<int32_t>& ids) { return {ids.begin(), ids.end()}; }

}  // namespace

// Polyline 0 runs along x through junction 7 at x = 10; polyline 1 leaves the
// junction northwards.
struct NavigationTrackerTee : ::testing::Test {
  void SetUp() override {
    FillGraph(graph, {{{0, 0, 0, -1}, {10, 0, 0, 7}, {20, 0, 0, -1}},
                      {{10, 0, 0, 7}, {10, 0, 10, -1}, {10, 0, 20, -1}}});
    String error;
    ASSERT_TRUE(graph.Prepare(&error));
  }
  NavigationSystemGraph graph;
  const int32_t north = NavigationSystemGraph::MakeId(1, 0);
};

TEST_F(NavigationTrackerTee, AGoalFindsAMarkedPathFoldedAtJunctions) {
  NavigationTracker tracker(&graph);
  ASSERT_TRUE(tracker.IsUsable());
  tracker.SetGoal({10, 0, 15});
  EXPECT_EQ(tracker.GetGoalSegment(), north + 1);
  tracker.Update({2, 0, 0});
  EXPECT_EQ(tracker.GetStartSegment(), 0);
  // 0 -> 1 -> (junction) north -> north + 1: the junction's second waypoint folds.
  EXPECT_EQ(Ids(tracker.GetPath()), (std::vector<int32_t>{0, 1, north + 1}));
  EXPECT_EQ(Ids(tracker.GetFoldedWaypoints()), (std::vector<int32_t>{north}));
  for (int32_t id : {0, 1, north, north + 1}) EXPECT_EQ(graph.Find(id)->m_onPath, 1) << id;
  EXPECT_EQ(graph.Find(2)->m_onPath, 0);
  // Standing past the first waypoint along the path: head for the second.
  EXPECT_EQ(tracker.GetNextPathIndex(), 1);

  tracker.ClearGoal();
  EXPECT_FALSE(tracker.HasGoal());
  EXPECT_EQ(tracker.GetGoalSegment(), -1);
  EXPECT_TRUE(tracker.GetPath().IsEmpty());
  for (int32_t id : {0, 1, north, north + 1}) EXPECT_EQ(graph.Find(id)->m_onPath, 0) << id;
}

TEST_F(NavigationTrackerTee, TheSameGoalKeepsThePathAndAMovedOneRecomputes) {
  NavigationTracker tracker(&graph);
  tracker.SetGoal({10, 0, 15});
  tracker.Update({2, 0, 0});
  const std::vector<int32_t> path = Ids(tracker.GetPath());
  ASSERT_FALSE(path.empty());
  tracker.SetGoal({10, 0, 15.000001f});
  EXPECT_EQ(Ids(tracker.GetPath()), path);
  tracker.SetGoal({10, 0, 16});
  EXPECT_TRUE(tracker.GetPath().IsEmpty());
  EXPECT_EQ(graph.Find(0)->m_onPath, 0);
  tracker.Update({2, 0, 0});
  EXPECT_EQ(Ids(tracker.GetPath()), path);
}

TEST_F(NavigationTrackerTee, OnThePathsLastJunctionThereIsNoNextWaypoint) {
  NavigationTracker tracker(&graph);
  // The goal's segment starts at the junction: the path ends on it.
  tracker.SetGoal({10, 0, 8});
  tracker.Update({2, 0, 0});
  EXPECT_EQ(Ids(tracker.GetPath()), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(tracker.GetNextPathIndex(), 1);
  tracker.Update({14, 0, 0});
  EXPECT_EQ(tracker.GetStartSegment(), 1);
  EXPECT_EQ(Ids(tracker.GetPath()), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(tracker.GetNextPathIndex(), -1);
}

TEST(NavigationTrackerTest, TheStartSegmentMovesOnlyBeyondFourUnits) {
  NavigationSystemGraph graph;
  FillGraph(graph, {{{0, 0, 0, -1}, {2, 0, 0, -1}, {4, 0, 0, -1}, {6, 0, 0, -1}, {8, 0, 0, -1}}});
  String error;
  ASSERT_TRUE(graph.Prepare(&error));
  NavigationTracker tracker(&graph);
  tracker.Update({0, 0, 0});
  EXPECT_EQ(tracker.GetStartSegment(), 0);
  tracker.Update({3, 0, 0});  // nearer segment 1, but only 3 units walked
  EXPECT_EQ(tracker.GetStartSegment(), 0);
  tracker.Update({5, 0, 0});
  EXPECT_EQ(tracker.GetStartSegment(), 2);
  EXPECT_FLOAT_EQ(tracker.GetStartPosition().x, 5.f);
}

TEST(NavigationTrackerTest, AMarkedSegmentWithinFortyUnitsWins) {
  NavigationSystemGraph graph;
  FillGraph(graph, {{{0, 0, 0, -1}, {100, 0, 0, -1}}, {{0, 0, 40, -1}, {100, 0, 40, -1}}});
  String error;
  ASSERT_TRUE(graph.Prepare(&error));
  NavigationTracker tracker(&graph);
  const int32_t far = NavigationSystemGraph::MakeId(1, 0);
  // Unmarked: 30 units (900) against 10 units (100).
  EXPECT_EQ(tracker.NearestSegment({50, 0, 30}), far);
  tracker.SetGoal({90, 0, 0});
  tracker.Update({0, 0, 0});
  ASSERT_EQ(graph.Find(0)->m_onPath, 1);
  // Marked: (30 / 4 - 10)^2 taken negative, -6.25, against 100.
  EXPECT_EQ(tracker.NearestSegment({50, 0, 30}), 0);
}

TEST(NavigationTrackerTest, NothingHappensWithoutAGraphOrAPath) {
  NavigationTracker none(static_cast<NavigationSystemGraph*>(nullptr));
  EXPECT_FALSE(none.IsUsable());
  none.SetGoal({1, 2, 3});
  none.Update({0, 0, 0});
  EXPECT_FALSE(none.HasGoal());
  EXPECT_EQ(none.NearestSegment({0, 0, 0}), -1);

  // Two polylines that never meet: no path, no next waypoint.
  NavigationSystemGraph graph;
  FillGraph(graph, {{{0, 0, 0, -1}, {10, 0, 0, -1}}, {{0, 0, 50, -1}, {10, 0, 50, -1}}});
  String error;
  ASSERT_TRUE(graph.Prepare(&error));
  NavigationTracker tracker(&graph);
  tracker.SetGoal({5, 0, 50});
  tracker.Update({5, 0, 0});
  EXPECT_TRUE(tracker.GetPath().IsEmpty());
  EXPECT_EQ(tracker.GetNextPathIndex(), -1);
  // Farther than any segment can score: no start segment, nothing searched.
  NavigationTracker lost(&graph);
  lost.SetGoal({5, 0, 50});
  lost.Update({1e6f, 0, 0});
  EXPECT_EQ(lost.GetStartSegment(), -1);
}
