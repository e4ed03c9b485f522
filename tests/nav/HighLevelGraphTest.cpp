#include "nav/HighLevelGraph.h"

#include <gtest/gtest.h>

#include <cmath>

#include "PathRequestTestSupport.h"
#include "nav/NavigationGraph.h"
#include "nav/Patch.h"

namespace high_level_graph_test {

TEST(HighLevelGraph, APathAcrossTheLevelCrossesAPatchASegment) {
  NavTestPaths paths;
  ASSERT_TRUE(paths.loaded);
  RecordingListener l(&paths.step);
  PathSystem& ps = PathSystem::Get();
  auto* m = new HLGCostModifier(0.f, 8.f, false);
  const int32_t id = ps.RequestHighLevelPath(&l, {10.5f, 0.f, 10.5f}, {180.5f, 0.f, 170.5f}, m);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(paths.StepUntil(l, 1));
  EXPECT_EQ(l.deliveries[0].success, 1);
  EXPECT_EQ(l.deliveries[0].step, 1u) << "costs in step 1's collection, searched the same step";
  EXPECT_GE(l.deliveries[0].segments, 6u) << "corner to corner over the 6 x 6 patches";
}

// Through three patches in a row: a segment each, joined across the borders,
// from the start to the end, each inside its own patch.
TEST(HighLevelGraph, ThreePatchesInARowGiveThreeJoinedSegments) {
  NavTestPaths paths;
  RecordingListener l(&paths.step);
  l.keepPaths = true;
  const vec3 start{5.5f, 0.f, 12.5f}, end{80.5f, 0.f, 12.5f};
  PathSystem::Get().RequestHighLevelPath(&l, start, end, new HLGCostModifier(0.f, 8.f, false));
  ASSERT_TRUE(paths.StepUntil(l, 1));
  ASSERT_EQ(l.paths.size(), 1u);
  const HighLevelPath& path = *l.paths[0];
  ASSERT_EQ(path.segments.Count(), 3u);
  const NavTileTable& table = NavTileTable::Get();
  EXPECT_EQ(path.segments[0]->entry.x, start.x);
  EXPECT_EQ(path.segments[0]->entry.z, start.z);
  EXPECT_EQ(path.segments[2]->exit.x, end.x);
  EXPECT_EQ(path.segments[2]->exit.z, end.z);
  EXPECT_EQ(path.segments[0]->entryNode, HighLevelGraph::kVirtualStart);
  EXPECT_EQ(path.segments[2]->exitNode, HighLevelGraph::kVirtualEnd);
  for (uint32_t i = 0; i < 3; ++i) {
    const PathSegment& s = *path.segments[i];
    EXPECT_EQ(table.FindPatch(s.entry)->GetId(), s.patch) << i;
    EXPECT_EQ(table.FindPatch(s.exit)->GetId(), s.patch) << i;
    const NavigationGraph* g = table.GetPatch(s.patch)->GetGraph();
    EXPECT_EQ(g->GetNodeAtPoint(s.entry), s.entryGraphNode) << i;
    EXPECT_EQ(g->GetNodeAtPoint(s.exit), s.exitGraphNode) << i;
    if (i > 0) {
      const vec3 a = path.segments[i - 1]->exit, b = s.entry;
      EXPECT_LE(std::fabs(a.x - b.x) + std::fabs(a.z - b.z), 1.01f) << "joined across border " << i;
    }
  }
}

}  // namespace high_level_graph_test
