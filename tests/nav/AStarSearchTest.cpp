/*
 * Checks the generic A* search on small hand-made graphs whose costs, visiting order and iteration
 * counts can be worked out on paper. ListGraph holds the data and its AStarTraits specialization
 * connects it to the search: Seed accepts or refuses the two ends, Estimate gives the heuristic,
 * and Expand feeds each edge back through Visit. The constructor's last two numbers are the
 * iteration limit and the number of records. Search runs to the end in one call, while Start
 * followed by Step does the same work in slices.
 */
#include "nav/AStarSearch.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/LogCapture.h"

namespace {

// Nodes with weighted edges (visited in the order given) and a fixed estimate.
struct ListGraph {
  struct Edge {
    uint32_t to;
    int32_t cost;
  };
  std::vector<std::vector<Edge>> edges;
  std::vector<int32_t> estimates;
  // Cost the start record begins with, so it is part of every path's total.
  int32_t seedCost = 0;
};

// A chain 0 - 1 - ... - (n - 1) with unit costs.
ListGraph Chain(uint32_t n) {
  ListGraph g;
  g.edges.resize(n);
  g.estimates.assign(n, 0);
  // Written as i + 1 < n because n - 1 would wrap round for an unsigned n of 0.
  for (uint32_t i = 0; i + 1 < n; ++i) {
    g.edges[i].push_back({i + 1, 1});
    g.edges[i + 1].push_back({i, 1});
  }
  return g;
}

}  // namespace

// A specialization has to stand in a namespace that encloses the template, so the unnamed
// namespace is closed before it and opened again after it.
template <>
struct AStarTraits<ListGraph> {
  struct State {};
  static uint32_t NodeCount(const ListGraph& g) { return uint32_t(g.edges.size()); }
  static uint32_t MapSize(const ListGraph& g) { return uint32_t(g.edges.size()); }
  static uint32_t MapIndex(const ListGraph&, uint32_t node) { return node; }
  // Runs at the start of a search. Returning false ends it at once, and the range check here keeps
  // Expand and Estimate from indexing past the vectors.
  static bool Seed(AStarSearch<ListGraph>& s, int32_t* g) {
    *g = s.GetGraph()->seedCost;
    return s.GetStart() < s.GetGraph()->edges.size() && s.GetGoal() < s.GetGraph()->edges.size();
  }
  static int32_t Estimate(const AStarSearch<ListGraph>& s, uint32_t node) {
    return s.GetGraph()->estimates[node];
  }
  static void Expand(AStarSearch<ListGraph>& s, uint32_t record) {
    // The node and its cost are copied out before the loop, so the edges use the same base cost
    // whatever Visit does to the records.
    const uint32_t node = s.Record(record).node;
    const int32_t g = s.Record(record).g;
    for (const ListGraph::Edge& e : s.GetGraph()->edges[node])
      s.Visit(e.to, g + e.cost, int32_t(record));
  }
};

namespace {

// Path entries are record numbers, not nodes, so each one is looked up before comparing.
std::vector<uint32_t> PathNodes(AStarSearch<ListGraph>& s) {
  std::vector<uint32_t> nodes;
  for (uint32_t r : s.GetPath()) nodes.push_back(s.Record(r).node);
  return nodes;
}

TEST(AStarSearch, BudgetsSliceASearchWithoutChangingIt) {
  const ListGraph g = Chain(10);
  AStarSearch<ListGraph> whole(&g, nullptr, 100, 10);
  ASSERT_TRUE(whole.Search(0, 9, nullptr));
  EXPECT_EQ(whole.GetIterations(), 10u);

  AStarSearch<ListGraph> sliced(&g, nullptr, 100, 10);
  ASSERT_TRUE(sliced.Start(0, 9, nullptr, nullptr));
  std::vector<int32_t> left;
  int steps = 0;
  for (;;) {
    // Step writes back what is left of the budget, so it is filled again each round. Ten
    // iterations in slices of three are 3 + 3 + 3 + 1: four steps, the last leaving 2.
    int32_t budget = 3;
    ++steps;
    const bool done = sliced.Step(&budget);
    left.push_back(budget);
    if (done) break;
    EXPECT_EQ(sliced.GetState(), AStarSearch<ListGraph>::kSearching);
  }
  EXPECT_EQ(steps, 4);
  EXPECT_EQ(left, (std::vector<int32_t>{0, 0, 0, 2}));
  EXPECT_TRUE(sliced.IsFound());
  EXPECT_EQ(sliced.GetPathCost(), whole.GetPathCost());
  EXPECT_EQ(PathNodes(sliced), PathNodes(whole));

  // A budget of 0 runs to the end.
  AStarSearch<ListGraph> unlimited(&g, nullptr, 100, 10);
  ASSERT_TRUE(unlimited.Start(0, 9, nullptr, nullptr));
  int32_t budget = 0;
  EXPECT_TRUE(unlimited.Step(&budget));
  EXPECT_TRUE(unlimited.IsFound());
  EXPECT_EQ(unlimited.GetPathCost(), 9);
}

TEST(AStarSearch, TheIterationLimitEndsASearchNotFound) {
  const ListGraph g = Chain(10);
  AStarSearch<ListGraph> s(&g, nullptr, 5, 10);
  EXPECT_FALSE(s.Search(0, 9, nullptr));
  EXPECT_EQ(s.GetState(), AStarSearch<ListGraph>::kFinished);
  EXPECT_TRUE(s.GetPath().IsEmpty());
  // The limit is inclusive: reaching node 4 takes exactly five iterations, 0 to 4. The same object
  // can search again after a failure.
  EXPECT_TRUE(s.Search(0, 4, nullptr));
}

TEST(AStarSearch, TheLaterOfTwoEqualRecordsComesOutFirst) {
  // From 0, nodes 1 and 2 are pushed in turn at the same f.
  ListGraph g;
  g.edges = {{{1, 5}, {2, 5}}, {}, {}};
  g.estimates = {0, 0, 0};
  AStarSearch<ListGraph> s(&g, nullptr, 10, 3);
  ASSERT_TRUE(s.Search(0, 2, nullptr));
  // Both nodes wait at f = 5. Node 2 was pushed later and comes out first, so the goal 2 takes two
  // iterations, and the goal 1 takes three: 0, 2, 1.
  EXPECT_EQ(s.GetIterations(), 2u);
  ASSERT_TRUE(s.Search(0, 1, nullptr));
  EXPECT_EQ(s.GetIterations(), 3u);
}

TEST(AStarSearch, AClosedNodeReachedCheaperIsReopened) {
  // Node 1's estimate is too high, so 2 is closed at cost 5 before 1 finds it at 2.
  ListGraph g;
  g.edges = {{{1, 1}, {2, 5}}, {{2, 1}}, {{3, 20}}, {}};
  g.estimates = {0, 10, 0, 0};
  AStarSearch<ListGraph> s(&g, nullptr, 10, 4);
  // Node 0 opens 1 at f = 1 + 10 and 2 at f = 5. Node 2 is taken first and puts 3 at 25. Then 1
  // reaches 2 at cost 2, below 5, so 2 is opened again and lowers 3 to 22.
  ASSERT_TRUE(s.Search(0, 3, nullptr));
  EXPECT_EQ(s.GetPathCost(), 22);
  EXPECT_EQ(PathNodes(s), (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(s.GetIterations(), 5u);  // 0, 2, 1, 2 again, 3
}

TEST(AStarSearch, ThePathIsCachedUntilReset) {
  const ListGraph g = Chain(4);
  AStarSearch<ListGraph> s(&g, nullptr, 10, 4);
  ASSERT_TRUE(s.Search(0, 3, nullptr));
  // Both the array's address and its data pointer are compared, so a path rebuilt into the same
  // array with new storage would also be noticed.
  const Array<uint32_t>* first = &s.GetPath();
  const uint32_t* data = first->Data();
  EXPECT_EQ(&s.GetPath(), first);
  EXPECT_EQ(s.GetPath().Data(), data);
  EXPECT_EQ(PathNodes(s), (std::vector<uint32_t>{0, 1, 2, 3}));
  s.Reset();
  EXPECT_TRUE(s.GetPath().IsEmpty());
  ASSERT_TRUE(s.Search(2, 0, nullptr));
  EXPECT_EQ(PathNodes(s), (std::vector<uint32_t>{2, 1, 0}));
}

TEST(AStarSearch, StartAtTheGoalAndRefusedStarts) {
  ListGraph g = Chain(3);
  g.seedCost = 7;
  AStarSearch<ListGraph> s(&g, nullptr, 10, 3);
  ASSERT_TRUE(s.Search(1, 1, nullptr));
  // With start and goal the same, the path is the start record alone and its cost is just the
  // seed's 7.
  EXPECT_EQ(s.GetPath().Count(), 1u);
  EXPECT_EQ(s.GetPathCost(), 7);
  // The seed refuses a node past the graph: finished, not found, at once.
  EXPECT_FALSE(s.Start(0, 9, nullptr, nullptr));
  EXPECT_EQ(s.GetState(), AStarSearch<ListGraph>::kFinished);
  EXPECT_FALSE(s.IsFound());
  // More nodes than records: no search at all.
  const ListGraph big = Chain(8);
  AStarSearch<ListGraph> small(&big, nullptr, 10, 4);
  // Made after the constructor, so the captured line must come from Search and not from setting up
  // too few records.
  LogCapture log;
  EXPECT_FALSE(small.Search(0, 1, nullptr));
  EXPECT_TRUE(log.Contains("8 nodes do not fit a search of 4 records"));
}

}  // namespace
