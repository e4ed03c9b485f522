/*
 * Asks the PathSystem for high-level paths and checks the segments that come back. Requests are
 * asynchronous: a RecordingListener collects the deliveries while the test advances the system
 * step by step. The first two tests use the level that NavTestPaths provides, and the last one
 * bakes a wider level of its own.
 */
#include "nav/HighLevelGraph.h"

#include <gtest/gtest.h>

#include <cmath>

#include "PathRequestTestSupport.h"
#include "nav/NavTile.h"
#include "nav/NavigationGraph.h"
#include "nav/Patch.h"

namespace high_level_graph_test {

TEST(HighLevelGraph, APathAcrossTheLevelCrossesAPatchASegment) {
  NavTestPaths paths;
  ASSERT_TRUE(paths.loaded);
  // The listener gets the address of the step counter, so each delivery can be stamped with the
  // step it arrived in.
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
  // Set before the request because this test looks into the path itself and not just at the
  // delivery record.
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
  // The path's two ends are free points and not exits between patches, so they carry the virtual
  // node numbers.
  EXPECT_EQ(path.segments[0]->entryNode, HighLevelGraph::kVirtualStart);
  EXPECT_EQ(path.segments[2]->exitNode, HighLevelGraph::kVirtualEnd);
  // The patch and node numbers stored in a segment are looked up again from its points. A node
  // number has meaning only in its own patch's graph, so that graph is the one asked.
  for (uint32_t i = 0; i < 3; ++i) {
    const PathSegment& s = *path.segments[i];
    EXPECT_EQ(table.FindPatch(s.entry)->GetId(), s.patch) << i;
    EXPECT_EQ(table.FindPatch(s.exit)->GetId(), s.patch) << i;
    const NavigationGraph* g = table.GetPatch(s.patch)->GetGraph();
    EXPECT_EQ(g->GetNodeAtPoint(s.entry), s.entryGraphNode) << i;
    EXPECT_EQ(g->GetNodeAtPoint(s.exit), s.exitGraphNode) << i;
    if (i > 0) {
      const vec3 a = path.segments[i - 1]->exit, b = s.entry;
      // Each point must lie inside its own segment's patch, so an exit and the next entry need not
      // be the same point. They may be one unit apart, measured along x plus z, with 0.01 for
      // rounding.
      EXPECT_LE(std::fabs(a.x - b.x) + std::fabs(a.z - b.z), 1.01f) << "joined across border " << i;
    }
  }
}

// Twenty tiles take part: the search's visited map has room for all their exits.
TEST(HighLevelGraph, MoreThanSixteenTilesAreSearched) {
  NavBakeSource source;
  std::string error;
  // The tile ranges include both ends: 0 to 4 by 0 to 3 makes 5 x 4 = 20 tiles. At 32 units each
  // they cover 160 x 128, so the request below runs between opposite corner tiles.
  ASSERT_TRUE(ParseNavBakeSource("wide.navsrc", "origin 0 0\ntilesize 32 32\ntiles 0 4 0 3\n",
                                 &source, &error))
      << error;
  // Chosen before Init and put back to 2 at the end, after the block has destroyed the world.
  PathSystem::SetWorkerCount(0);
  {
    NavWorld world;
    std::vector<std::string> lines;
    ASSERT_TRUE(world.Bake(source, "/nonexistent", &lines, &error)) << error;
    ASSERT_EQ(NavTileTable::Get().HighLevelTiles().Count(), 20u);
    // The bake cuts the exits after linking: the graph is made again, as after
    // any change of tiles.
    NavTileTable::Get().SuspendHighLevelGraph();
    NavTileTable::Get().ResumeHighLevelGraph();
    PathSystem& ps = PathSystem::Get();
    ps.Init();
    uint32_t step = 0;
    RecordingListener l(&step);
    ps.RequestHighLevelPath(&l, {2.5f, 0.f, 2.5f}, {157.5f, 0.f, 125.5f},
                            new HLGCostModifier(0.f, 8.f, false));
    // Stops at the first delivery or after 20 steps, so a request that is never answered fails the
    // check below and does not hang.
    for (; step < 20 && l.deliveries.empty(); ++step) ps.EndOfStep(world.Physics());
    ASSERT_EQ(l.deliveries.size(), 1u);
    EXPECT_EQ(l.deliveries[0].success, 1);
    // Going from the first corner tile to the last takes at least 4 moves in x and 3 in z, which
    // passes through 8 tiles.
    EXPECT_GE(l.deliveries[0].segments, 8u);
    // The path system is shut down and the tile table cleared while the world they were used with
    // still exists.
    ps.Shutdown();
    NavTileTable::Get().Clear();
  }
  PathSystem::SetWorkerCount(2);
}

}  // namespace high_level_graph_test
