/*
 * Checks searches over one 32 x 32 terrain patch and over a small triangle mesh: the paths and
 * costs they return, the ends they refuse, and the pool they are borrowed from. A test fills the
 * cells or builds the strip, borrows a search from the graph, runs it between two nodes and owns
 * the path that comes back. The terrain graph reads the cell bytes in place, so a test may alter
 * them between two searches. Each graph is declared before the wrapper that borrows from it, so
 * the search goes back while the graph still exists.
 */
#include "nav/NavGraphSearch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NavSource.h"
#include "nav/NavGraphCostModifier.h"
#include "nav/NavMeshGraph.h"
#include "nav/TerrainGraph.h"

namespace {

uint32_t Cell(int column, int row) { return uint32_t(row * 32 + column); }

struct Cells {
  uint8_t bytes[1024];
  TerrainGraph graph;
  // Class 29 is open ground that adds nothing to a step, while cells of class 30 and 31 cannot be
  // entered.
  explicit Cells(uint8_t fill = 29) : graph(bytes, 0, 0, vec3{0.f, 0.f, 0.f}) {
    memset(bytes, fill, sizeof bytes);
    graph.Place(0, 0, vec2{0.f, 0.f});
  }
};

// Releases what the graph lent when the test ends.
struct Lent {
  const NavigationGraph* graph;
  NavGraphSearch* search;
  explicit Lent(const NavigationGraph& g) : graph(&g), search(g.AcquireSearch()) {}
  ~Lent() { graph->ReleaseSearch(search); }
  NavGraphSearch* operator->() { return search; }
};

std::vector<uint32_t> Nodes(NavGraphSearch* search) {
  Array<uint32_t> nodes(kMem_Navigation);
  search->GetPathNodes(&nodes);
  return std::vector<uint32_t>(nodes.begin(), nodes.end());
}

TEST(TerrainGraphSearch, OpenGroundKeepsToTheLine) {
  Cells open;
  Lent search(open.graph);
  std::unique_ptr<NavGraphPath> path(
      search->FindPathBetweenNodes(Cell(0, 5), Cell(20, 5), nullptr));
  ASSERT_TRUE(path);
  // The 21 points are the start and 20 steps of 16384 each. As many iterations as points means
  // that no cell off the row was expanded.
  EXPECT_EQ(path->points.Count(), 21u);
  EXPECT_EQ(path->points.Last().cost, 20 * 16384);
  EXPECT_EQ(search->GetIterations(), 21u);
  std::vector<uint32_t> row;
  for (int i = 0; i <= 20; ++i) row.push_back(Cell(i, 5));
  EXPECT_EQ(Nodes(search.search), row);
  EXPECT_EQ(path->points[0].position, open.graph.GetNodePosition(Cell(0, 5)));
}

TEST(TerrainGraphSearch, SlicedSearchFindsTheSamePath) {
  Cells open;
  // Rows 0 to 19 of column 10 are shut, so the way has to bend down to row 20 and back, which
  // makes the search outlast several small budgets.
  for (int row = 0; row < 20; ++row) open.bytes[Cell(10, row)] = 30;
  Lent whole(open.graph);
  std::unique_ptr<NavGraphPath> expected(
      whole->FindPathBetweenNodes(Cell(2, 3), Cell(25, 4), nullptr));
  ASSERT_TRUE(expected);
  Lent sliced(open.graph);
  ASSERT_TRUE(sliced->StartSearchBetweenNodes(Cell(2, 3), Cell(25, 4), nullptr));
  int steps = 0;
  // The search uses up the budget through the pointer, so it is refilled to 3 before each further
  // call. The counter holds the calls that ended unfinished.
  for (int32_t budget = 3; !sliced->StepSearch(&budget); budget = 3) ++steps;
  EXPECT_GT(steps, 2);
  std::unique_ptr<NavGraphPath> path(sliced->BuildPath());
  ASSERT_TRUE(path);
  ASSERT_EQ(path->points.Count(), expected->points.Count());
  for (uint32_t i = 0; i < path->points.Count(); ++i) {
    EXPECT_EQ(path->points[i].node, expected->points[i].node);
    EXPECT_EQ(path->points[i].cost, expected->points[i].cost);
  }
}

TEST(TerrainGraphSearch, EndsThatCannotBeEntered) {
  Cells cells;
  cells.bytes[Cell(30, 0)] = 30;
  cells.bytes[Cell(5, 5)] = 1;
  // The radius is held against the class of the cell: class 1 admits radius 1 and turns radius 2
  // away. Node 1024 is one past the last cell, 31 * 32 + 31 = 1023.
  struct Case {
    const char* name;
    uint32_t start, end;
    float radius;
    bool found;
  } cases[] = {{"blocked goal", Cell(0, 0), Cell(30, 0), 0, false},
               {"narrow start", Cell(5, 5), Cell(9, 9), 2, false},
               {"narrow start, narrow mover", Cell(5, 5), Cell(9, 9), 1, true},
               {"past the patch", 1024, Cell(9, 9), 0, false}};
  for (const Case& c : cases) {
    Lent search(cells.graph);
    std::unique_ptr<NavGraphCostModifier> m(cells.graph.CreateCostModifier(c.radius, 8));
    std::unique_ptr<NavGraphPath> path(search->FindPathBetweenNodes(c.start, c.end, m.get()));
    EXPECT_EQ(bool(path), c.found) << c.name;
    // A refused end must be noticed before any node is expanded. Searches are reused, so a count
    // left by an earlier case must not show here either.
    if (!c.found) {
      EXPECT_EQ(search->GetIterations(), 0u) << c.name;
    }
  }
}

TEST(TerrainGraphSearch, OneCellAndCostsBothWays) {
  Cells steps;
  // The classes climb from 0 to 29 along the row, so the two ends are charged differently. A sum
  // over entered cells alone would miss class 1 one way and class 29 the other, and the two costs
  // would not match.
  for (int c = 0; c < 30; ++c) steps.bytes[Cell(c, 0)] = uint8_t(c);
  Lent search(steps.graph);
  std::unique_ptr<NavGraphPath> one(search->FindPathBetweenNodes(Cell(3, 0), Cell(3, 0), nullptr));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->points.Count(), 1u);
  EXPECT_EQ(one->points[0].cost, 51200);  // class 3 under the default modifier
  // The start values differ, so the comparison below cannot pass on outputs that neither search
  // wrote.
  int32_t there = -1, back = -2;
  ASSERT_TRUE(search->FindCostBetweenNodes(Cell(1, 0), Cell(29, 0), nullptr, &there));
  ASSERT_TRUE(search->FindCostBetweenNodes(Cell(29, 0), Cell(1, 0), nullptr, &back));
  EXPECT_EQ(there, back);
  int32_t untouched = 123;
  steps.bytes[Cell(29, 0)] = 31;
  EXPECT_FALSE(search->FindCostBetweenNodes(Cell(1, 0), Cell(29, 0), nullptr, &untouched));
  EXPECT_EQ(untouched, 123);
}

TEST(TerrainGraphSearch, LineTermIsZeroOnTheLine) {
  Cells open;
  AStarSearch<TerrainGraph> search(&open.graph, new TerrainGraphCostModifier(0.f, 8.f), 2048, 1024);
  ASSERT_TRUE(search.Start(Cell(2, 2), Cell(10, 10), nullptr, nullptr));
  using Traits = AStarTraits<TerrainGraph>;
  // On the diagonal only the Manhattan part remains; off it the line term adds.
  EXPECT_EQ(Traits::Estimate(search, Cell(6, 6)), 16384 * 8);
  EXPECT_EQ(Traits::Estimate(search, Cell(10, 10)), 0);
  // From (6, 4) the Manhattan part is 4 + 6 = 10 steps, and the cell lies off the line from (2, 2)
  // to (10, 10), so the estimate has to exceed it.
  EXPECT_GT(Traits::Estimate(search, Cell(6, 4)), 16384 * 10);
  // Here the Manhattan part is 21 + 10 = 31 steps, and the line term may add at most 131072, the
  // price of 8 steps.
  EXPECT_LE(Traits::Estimate(search, Cell(31, 0)), 16384 * 31 + 131072);
  EXPECT_EQ(IntegerSqrt(0), 0u);
  // Roots are rounded down; the last case is the largest root a 64-bit value can have.
  EXPECT_EQ(IntegerSqrt(63), 7u);
  EXPECT_EQ(IntegerSqrt(64), 8u);
  EXPECT_EQ(IntegerSqrt(uint64_t(0xFFFFFFFF) * 0xFFFFFFFF), 0xFFFFFFFFu);
}

TEST(TerrainGraphSearch, ThePoolIsSharedByEveryTerrainGraph) {
  Cells a, b;
  NavGraphSearch* first = a.graph.AcquireSearch();
  a.graph.ReleaseSearch(first);
  // The pointer from the first loan is kept just for comparison. The search must come back bound
  // to the new borrower, not to the graph that released it.
  NavGraphSearch* again = b.graph.AcquireSearch();
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->GetGraph(), &b.graph);
  b.graph.ReleaseSearch(again);
}

NavMeshGraph* Strip(NavMeshGraph* graph) {
  // Three 4 x 2 quads along x.
  NavMeshSource s;
  for (int i = 0; i <= 3; ++i) {
    s.positions.push_back(vec3{4.f * i, 0.f, 0.f});
    s.positions.push_back(vec3{4.f * i, 0.f, 2.f});
  }
  for (uint32_t i = 0; i < 3; ++i) {
    // Even vertices lie at z 0 and odd ones at z 2. Neighbouring quads name the same two vertices,
    // b and c of one being a and d of the next, which is what joins them.
    const uint32_t a = 2 * i, b = 2 * i + 2, c = 2 * i + 3, d = 2 * i + 1;
    for (uint32_t v : {a, b, c, a, c, d}) s.indices.push_back(v);
  }
  std::string error;
  EXPECT_TRUE(BuildNavMesh(s, NavMeshBuildOptions{"Strip"}, graph, &error)) << error;
  return graph;
}

TEST(NavMeshSearch, PathsAcrossTheStrip) {
  NavMeshGraph mesh;
  Strip(&mesh);
  Lent search(mesh);
  const vec3 from{0.5f, 0.f, 1.f}, to{11.5f, 0.f, 1.f};
  uint32_t a = 0, b = 0;
  ASSERT_TRUE(mesh.FindNode(from, &a));
  ASSERT_TRUE(mesh.FindNode(to, &b));
  // The start lies above the first quad's diagonal and the goal below the last one's. These are
  // the two ends of the chain of six triangles, so the route crosses all of them.
  std::unique_ptr<NavGraphPath> path(search->FindPath(a, b, from, to, nullptr));
  ASSERT_TRUE(path);
  EXPECT_EQ(path->points[0].position, from);
  EXPECT_EQ(path->points.Last().position, to);
  EXPECT_EQ(path->points[0].node, a);
  EXPECT_EQ(path->points.Last().node, b);
  for (uint32_t i = 1; i < path->points.Count(); ++i)
    EXPECT_GT(path->points[i].cost, path->points[i - 1].cost);
  // A mover wider than the strip finds no way.
  std::unique_ptr<NavGraphCostModifier> wide(mesh.CreateCostModifier(1.5f, 8));
  EXPECT_FALSE(std::unique_ptr<NavGraphPath>(search->FindPath(a, b, from, to, wide.get())));
  // Within one triangle: one point carrying the end position.
  const vec3 near{0.6f, 0.f, 1.1f};
  std::unique_ptr<NavGraphPath> one(search->FindPath(a, a, from, near, nullptr));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->points.Count(), 1u);
  EXPECT_EQ(one->points[0].position, near);
  EXPECT_FALSE(std::unique_ptr<NavGraphPath>(
      search->FindPath(a, NavigationGraph::kNoNode, from, to, nullptr)));
}

}  // namespace
