#include "nav/HighLevelGraph.h"

#include <gtest/gtest.h>

#include "PathRequestTestSupport.h"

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

}  // namespace high_level_graph_test
