// A level's navigation tracker: made over the graph its level data names, loaded
// from a file; none, with a "Game" line naming the graph, when the graph does not
// load; none when the level names no graph.
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "world/NavigationTracker.h"
#include "world/level/LevelFixture.h"

class NavigationTrackerLoad : public LevelResourceFixture {};

TEST_F(NavigationTrackerLoad, TheLevelsGraphLoadsOrTheLevelHasNoTracker) {
  m_dir.Write(
      "w/good.NavGraph",
      "NavigationSystemGraph{Polylines=[NavPolyline{Waypoints=[NavWaypoint{Position=<0,0,0>;"
      "},NavWaypoint{Position=<10,0,0>;}];}];}");
  m_dir.Write("w/bad.NavGraph",
              "NavigationSystemGraph{Polylines=[NavPolyline{Waypoints=[NavWaypoint{Junction=-2;}];}"
              "];}");
  LevelData level;
  EXPECT_EQ(NavigationTracker::CreateForLevel(level), nullptr);

  level.m_navigationSystemGraph = Ref<NavigationSystemGraph>("w/good.NavGraph");
  NavigationTracker* tracker = NavigationTracker::CreateForLevel(level);
  ASSERT_NE(tracker, nullptr);
  ASSERT_TRUE(tracker->IsUsable());
  tracker->SetGoal({9, 0, 1});
  tracker->Update({1, 0, 1});
  EXPECT_EQ(tracker->GetPath().Count(), 1u);
  delete tracker;

  // A malformed graph is named by the graph's reader and by the tracker's maker.
  LogCapture log;
  level.m_navigationSystemGraph = Ref<NavigationSystemGraph>("w/bad.NavGraph");
  EXPECT_EQ(NavigationTracker::CreateForLevel(level), nullptr);
  EXPECT_TRUE(log.Contains("NavigationSystemGraph: waypoint 0 of polyline 0 has junction -2"));
  EXPECT_TRUE(log.Contains("navigation graph 'bad.navgraph' did not load"));
  // A name that resolves to no file is no graph at all.
  level.m_navigationSystemGraph = Ref<NavigationSystemGraph>("w/missing.NavGraph");
  EXPECT_EQ(NavigationTracker::CreateForLevel(level), nullptr);
}
