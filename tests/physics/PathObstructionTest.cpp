#include "physics/PathObstruction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/LogCapture.h"

using physics::Box2;
using physics::MoveSegment;
using physics::NavigationPatches;
using physics::PathObstruction;
using physics::PathObstructionHandle;
using physics::PathObstructionRegistry;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Patches by box; every attach and detach is written down.
class FakePatches : public NavigationPatches {
 public:
  int32_t Add(Box2 box) {
    boxes.push_back(box);
    live.push_back(true);
    return int32_t(boxes.size() - 1);
  }
  void QueryPatches(const Box2& box, Array<int32_t>& out) override {
    for (size_t i = 0; i < boxes.size(); ++i)
      if (live[i] && boxes[i].Intersects(box)) out.Add(int32_t(i));
  }
  void AttachObstruction(int32_t patch, PathObstruction*) override {
    calls.push_back("attach " + std::to_string(patch));
  }
  void DetachObstruction(int32_t patch, PathObstruction*) override {
    if (live[size_t(patch)]) calls.push_back("detach " + std::to_string(patch));
  }
  std::vector<Box2> boxes;
  std::vector<bool> live;
  std::vector<std::string> calls;
};

const vec3 kTriangle[] = {{0.f, 0.f, 0.f}, {2.f, 0.f, 0.f}, {0.f, 0.f, 2.f}};

}  // namespace

TEST(PathObstructionTest, ATriangleHasItsEdgesInOrderAndItsBounds) {
  PathObstruction triangle(kTriangle, 3, true);
  const Array<MoveSegment>& s = triangle.GetSegments();
  ASSERT_EQ(s.Count(), 3u);
  const float want[3][4] = {{0, 0, 2, 0}, {2, 0, -2, 2}, {0, 2, 0, -2}};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s[i].x, want[i][0]) << i;
    EXPECT_EQ(s[i].z, want[i][1]) << i;
    EXPECT_EQ(s[i].dx, want[i][2]) << i;
    EXPECT_EQ(s[i].dz, want[i][3]) << i;
  }
  const Box2& b = triangle.GetBounds();
  EXPECT_EQ(b.minX, 0.f);
  EXPECT_EQ(b.minZ, 0.f);
  EXPECT_EQ(b.maxX, 2.f);
  EXPECT_EQ(b.maxZ, 2.f);
  // One point: a single edge of no length, bounds the point itself.
  const vec3 one{3.f, 9.f, -1.f};
  PathObstruction dot(&one, 1, false);
  ASSERT_EQ(dot.GetSegments().Count(), 1u);
  EXPECT_EQ(dot.GetSegments()[0].dx, 0.f);
  EXPECT_EQ(dot.GetBounds().maxX, 3.f);
  EXPECT_EQ(dot.GetBounds().minZ, -1.f);
}

TEST(PathObstructionTest, TouchesAndDistanceAnswerByTheEdges) {
  PathObstruction triangle(kTriangle, 3, true);
  struct Case {
    const char* what;
    MoveSegment m;
    float radius;
    bool aheadOnly;
    bool touches;
  };
  const Case cases[] = {
      // Crossing the bottom edge from below: a touch at any radius, 0 too.
      {"crossing, radius 0", {1.f, -1.f, 0.f, 2.f}, 0.f, false, true},
      {"crossing, ahead only", {1.f, -1.f, 0.f, 2.f}, 0.f, true, true},
      // Moving away from the triangle, starting 0.5 below it: the nearest point
      // of the bottom edge lies behind the mover.
      {"near, behind", {1.f, -0.5f, 0.f, -3.f}, 0.6f, false, true},
      {"near, behind, ahead only", {1.f, -0.5f, 0.f, -3.f}, 0.6f, true, false},
      {"too far", {1.f, -0.5f, 0.f, -3.f}, 0.4f, false, false},
      {"NaN radius", {1.f, -1.f, 0.f, 2.f}, kNaN, false, false},
  };
  for (const Case& c : cases) {
    const Box2 box = c.m.QueryBox(c.radius);
    EXPECT_EQ(PathObstruction::Touches(box, triangle, c.m, c.radius, c.aheadOnly), c.touches)
        << c.what;
  }

  // Inside the triangle, 0.5 from the nearest edges: no edge within D answers
  // exactly D, not the root of its square.
  const MoveSegment inside{0.5f, 0.5f, 0.1f, 0.f};
  for (float d : {0.3f, 0.1f, 0.37f})
    EXPECT_EQ(PathObstruction::Distance(inside.QueryBox(d), triangle, inside, d, false), d);
  const MoveSegment away{1.f, -0.5f, 0.f, -3.f};
  EXPECT_FLOAT_EQ(PathObstruction::Distance(away.QueryBox(4.f), triangle, away, 4.f, false), 0.5f);
  EXPECT_EQ(PathObstruction::Distance(away.QueryBox(4.f), triangle, away, 4.f, true), 4.f);
  // Bounds that miss the box answer D without looking at the edges, even for
  // an edge that the movement crosses.
  const MoveSegment crossing{1.f, -1.f, 0.f, 2.f};
  const Box2 elsewhere{50.f, 50.f, 60.f, 60.f};
  EXPECT_EQ(PathObstruction::Distance(elsewhere, triangle, crossing, 2.f, false), 2.f);
  EXPECT_FALSE(PathObstruction::Touches(elsewhere, triangle, crossing, 2.f, false));
  EXPECT_TRUE(std::isnan(
      PathObstruction::Distance(crossing.QueryBox(kNaN), triangle, crossing, kNaN, false)));
}

TEST(PathObstructionTest, SegmentDistancesCoverCrossingTouchingAndApart) {
  struct Case {
    MoveSegment a, b;
    float distanceSq;
  };
  const Case cases[] = {
      {{0, 0, 2, 2}, {0, 2, 2, -2}, 0.f},  // crossing
      {{0, 0, 2, 0}, {2, 0, 0, 3}, 0.f},   // end on end
      {{0, 0, 4, 0}, {1, 0, 2, 0}, 0.f},   // collinear, overlapping
      {{0, 0, 2, 0}, {1, 1, 0, 3}, 1.f},   // a T one unit short
      {{0, 0, 0, 0}, {3, 4, 0, 0}, 25.f},  // two points
      {{0, 0, 1, 0}, {3, -1, 0, 2}, 4.f},  // apart, end to middle
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(physics::DistanceSqSegmentSegment2D(c.a, c.b), c.distanceSq);
    EXPECT_FLOAT_EQ(physics::DistanceSqSegmentSegment2D(c.b, c.a), c.distanceSq);
  }
}

TEST(PathObstructionRegistryTest, ObstructionsLinkAtTheFlushAndDetachAtTheFlushAfterRemoval) {
  PathObstructionRegistry registry;
  FakePatches patches;
  registry.SetPatches(&patches);
  // Within the bounds grown by 4 but outside the bounds; and one beyond.
  const int32_t near = patches.Add(Box2{5.5f, 0.f, 7.f, 1.f});
  const int32_t far = patches.Add(Box2{6.5f, 0.f, 8.f, 1.f});
  (void)far;

  const PathObstructionHandle h = registry.Create(kTriangle, 3, false);
  ASSERT_NE(registry.Resolve(h), nullptr);
  EXPECT_FALSE(registry.Resolve(h)->IsLinked());
  EXPECT_TRUE(patches.calls.empty());
  const MoveSegment crossing{1.f, -1.f, 0.f, 2.f};
  EXPECT_FALSE(registry.AnyNear(crossing, 0.f)) << "not linked before the flush";

  registry.Flush();
  EXPECT_EQ(patches.calls, std::vector<std::string>{"attach " + std::to_string(near)});
  EXPECT_TRUE(registry.Resolve(h)->IsLinked());
  EXPECT_TRUE(registry.AnyNear(crossing, 0.f));
  Array<PathObstruction*> found(kMem_HLG);
  registry.Collect(found, Box2{2.f, 2.f, 3.f, 3.f});  // corners touching count
  EXPECT_EQ(found.Count(), 1u);

  patches.calls.clear();
  registry.Remove(h);
  registry.Remove(h);
  EXPECT_EQ(registry.PendingRemovalCount(), 1u);
  EXPECT_TRUE(patches.calls.empty());
  registry.Flush();
  EXPECT_EQ(patches.calls, std::vector<std::string>{"detach " + std::to_string(near)});
  EXPECT_EQ(registry.Resolve(h), nullptr);
  EXPECT_EQ(registry.LiveCount(), 0u);
  EXPECT_FALSE(registry.AnyNear(crossing, 0.f));

  // The stale handle, a foreign one and the null one do nothing.
  registry.Remove(h);
  PathObstructionRegistry other;
  const PathObstructionHandle foreign = other.Create(kTriangle, 3, false);
  const PathObstructionHandle kept = registry.Create(kTriangle, 3, true);
  registry.Remove(foreign);
  registry.Remove(PathObstructionHandle{});
  EXPECT_EQ(registry.PendingRemovalCount() + registry.PendingDeletionCount(), 0u);
  EXPECT_NE(registry.Resolve(kept), nullptr);
  // A slot used again has a new generation: the old handle stays stale.
  EXPECT_EQ(kept.index, h.index);
  EXPECT_NE(kept.generation, h.generation);
}

TEST(PathObstructionRegistryTest, RemovedBeforeItsFirstFlushItIsNeverAttached) {
  PathObstructionRegistry registry;
  FakePatches patches;
  registry.SetPatches(&patches);
  patches.Add(Box2{0.f, 0.f, 1.f, 1.f});
  const PathObstructionHandle h = registry.Create(kTriangle, 3, false);
  registry.Remove(h);
  registry.Remove(h);
  EXPECT_EQ(registry.PendingNewCount(), 0u);
  EXPECT_EQ(registry.PendingDeletionCount(), 1u);
  EXPECT_NE(registry.Resolve(h), nullptr) << "the handle lasts until the flush";
  registry.Flush();
  EXPECT_TRUE(patches.calls.empty());
  EXPECT_EQ(registry.Resolve(h), nullptr);
  EXPECT_EQ(registry.LiveCount(), 0u);
}

TEST(PathObstructionRegistryTest, AGraphSetUpLaterGetsTheLinkedObstructions) {
  PathObstructionRegistry registry;
  const PathObstructionHandle linked = registry.Create(kTriangle, 3, false);
  registry.Flush();                      // no patches: linked to nothing
  registry.Create(kTriangle, 3, false);  // still pending: not given to the graph
  FakePatches graph;
  graph.Add(Box2{-3.f, -3.f, -2.5f, -2.5f});
  registry.LinkToGraph(graph);
  EXPECT_EQ(graph.calls, std::vector<std::string>{"attach 0"});
  EXPECT_EQ(registry.Resolve(linked)->GetPatchIds().Count(), 1u);
}

TEST(PathObstructionRegistryTest, BadPolygonsAreRefusedWithALine) {
  PathObstructionRegistry registry;
  const vec3 bad[] = {{0.f, 0.f, 0.f}, {kNaN, 0.f, 1.f}};
  const vec3 huge[] = {{0.f, 0.f, 0.f}, {std::numeric_limits<float>::infinity(), 0.f, 1.f}};
  LogCapture log;
  EXPECT_EQ(registry.Create(kTriangle, 0, false).array, nullptr);
  EXPECT_EQ(registry.Create(nullptr, 3, false).array, nullptr);
  EXPECT_EQ(registry.Create(bad, 2, false).array, nullptr);
  EXPECT_EQ(registry.Create(huge, 2, false).array, nullptr);
  EXPECT_EQ(log.Count("path obstruction of"), 4);
  for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.channel, kLogCh_Phys);
  EXPECT_EQ(registry.LiveCount(), 0u);
  EXPECT_EQ(registry.PendingNewCount(), 0u);
}
