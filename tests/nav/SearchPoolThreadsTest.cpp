// Searches taken from the graphs' pools by several threads at once: each answer
// equals the one a single thread gets, and the pools hand a search to one thread
// at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NavSource.h"
#include "nav/NavGraphSearch.h"
#include "nav/NavMeshGraph.h"
#include "nav/TerrainGraph.h"

namespace {

// The graph is borrowed and must outlive the threads that ask.
struct Query {
  const NavigationGraph* graph;
  uint32_t start, end;
};

// (found, cost, node count) of one search, or (false, 0, iterations).
struct Answer {
  bool found;
  int32_t cost;
  uint32_t count;
  bool operator==(const Answer& o) const {
    return found == o.found && cost == o.cost && count == o.count;
  }
};

// The path belongs to the caller, but the iteration count is read from the search itself. It has
// to be read before the release, after which another thread may take that search.
Answer Ask(const Query& q) {
  NavGraphSearch* search = q.graph->AcquireSearch();
  std::unique_ptr<NavGraphPath> path(search->FindPathBetweenNodes(q.start, q.end, nullptr));
  const Answer a = path ? Answer{true, path->points.Last().cost, path->points.Count()}
                        : Answer{false, 0, search->GetIterations()};
  q.graph->ReleaseSearch(search);
  return a;
}

TEST(SearchPoolThreads, EveryThreadGetsTheSingleThreadAnswers) {
  uint8_t open[1024], walled[1024];
  memset(open, 29, sizeof open);
  memset(walled, 29, sizeof walled);
  // Column 12 is blocked in rows 0 to 27, so a way round remains through rows 28 to 31.
  for (int row = 0; row < 28; ++row) walled[row * 32 + 12] = 30;
  TerrainGraph a(open, 0, 0, vec3{0.f, 0.f, 0.f}), b(walled, 1, 0, vec3{0.f, 0.f, 0.f});
  a.Place(0, 0, vec2{0.f, 0.f});
  b.Place(32, 0, vec2{0.f, 0.f});
  NavMeshSource strip;
  // Seven pairs of points make six squares of two triangles each, 36 indices in total.
  for (int i = 0; i <= 6; ++i) {
    strip.positions.push_back(vec3{3.f * i, 0.f, 0.f});
    strip.positions.push_back(vec3{3.f * i, 0.f, 3.f});
  }
  for (uint32_t i = 0; i < 6; ++i)
    for (uint32_t v : {2 * i, 2 * i + 2, 2 * i + 3, 2 * i, 2 * i + 3, 2 * i + 1})
      strip.indices.push_back(v);
  NavMeshGraph mesh;
  std::string error;
  ASSERT_TRUE(BuildNavMesh(strip, NavMeshBuildOptions{"Strip"}, &mesh, &error)) << error;

  // The fifth query ends on cell 12, which is in the wall, so a failed search is compared too. The
  // fourth starts and ends on the same cell.
  const std::vector<Query> queries = {
      {&a, 0, 40},          {&a, 5 * 32 + 2, 9 * 32 + 6},
      {&b, 2, 4 * 32 + 20}, {&b, 33, 33},
      {&b, 0, 12},          {&mesh, 0, 11},
      {&mesh, 3, 8},        {&mesh, 11, 0},
  };
  std::vector<Answer> expected;
  for (const Query& q : queries) expected.push_back(Ask(q));
  ASSERT_TRUE(expected[0].found);
  ASSERT_FALSE(expected[4].found);

  constexpr int kThreads = 8, kRounds = 10000;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // 5 and 8 share no factor, so each thread goes through all eight queries: thread 0 asks 0,
        // 5, 2, 7, 4, 1, 6, 3. In a given round the eight threads ask eight different ones.
        const size_t k = size_t(i * 5 + t) % queries.size();
        // Threads just count mismatches; the check is made once, after the joins.
        if (!(Ask(queries[k]) == expected[k])) mismatches.fetch_add(1);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
