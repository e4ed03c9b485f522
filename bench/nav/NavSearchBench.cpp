// Path searches beside their peers on the same graphs and pairs.
// TerrainSearch: 1,000 seeded pairs a round, 250 on each of Maze.cells and three
// patches with random obstacles, against Boost Graph's astar_search over the same
// 32 x 32 grid (an edge into a cell costs 16384 plus the cell's cost under the
// default modifier; a Manhattan estimate of 16384 a cell; stopped at the goal).
// NavMeshSearch: 1,000 seeded pairs on the 10,000-triangle bench mesh against
// Detour's findPath, whose polygons are found outside the timing. Ours has no
// estimate (f = g) and expands every triangle cheaper than the goal; Detour's
// estimate narrows its search, and its row counts the polygons it opened.
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <recastnavigation/DetourNode.h>
#include <vector>

#include "NavBenchMesh.h"
#include "NavSource.h"
#include "nav/NavGraphCostModifier.h"
#include "nav/NavGraphSearch.h"
#include "nav/TerrainGraph.h"

namespace {

using namespace navbench;

constexpr int kPatches = 4, kPairsPerPatch = 250, kMeshPairs = 1000;

// One 32 x 32 terrain, stored row by row: cell 33 is column 1 of row 1. pairs holds start and goal
// cells.
struct Patch {
  uint8_t cells[1024];
  std::unique_ptr<TerrainGraph> graph;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
};

// A cell can be entered when its class is below the blocked one. This picks the pairs and also
// decides which cells get edges in the Boost grids.
bool Passable(uint8_t cell) { return TerrainGraph::ClassOf(cell) < TerrainGraph::kClassBlocked; }

std::vector<Patch>* MakePatches() {
  auto* patches = new std::vector<Patch>(kPatches);
  std::ifstream in(std::string(NAV_CASES_DIR) + "/Maze.cells", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  // Fills patch 0 from the file; without it the benchmark has no input, so a parse failure aborts.
  if (!ParseTerrainCells("Maze.cells", text, (*patches)[0].cells, &error)) {
    fprintf(stderr, "nav search bench: %s\n", error.c_str());
    abort();
  }
  uint32_t seed = 77u;
  for (int p = 1; p < kPatches; ++p)
    for (uint8_t& c : (*patches)[p].cells) {
      const float u = Uniform(seed);
      // About 22 cells in 100 get the value 30 and the rest a value from 0 to 29. The second
      // random number is drawn just for the rest, so changing the threshold shifts all later
      // values and pairs.
      c = u < 0.22f ? 30 : uint8_t(Next(seed) % 30);
    }
  for (Patch& patch : *patches) {
    patch.graph = std::make_unique<TerrainGraph>(patch.cells, 0, 0, vec3{0.f, 0.f, 0.f});
    patch.graph->Place(0, 0, vec2{0.f, 0.f});
    // Both ends are passable, but nothing checks that a path joins them or that they differ; found
    // shows how many pairs had a path.
    while (patch.pairs.size() < kPairsPerPatch) {
      const uint32_t a = Next(seed) % 1024, b = Next(seed) % 1024;
      if (Passable(patch.cells[a]) && Passable(patch.cells[b])) patch.pairs.push_back({a, b});
    }
  }
  return patches;
}

std::vector<Patch>& Patches() {
  static std::vector<Patch>* patches = MakePatches();
  return *patches;
}

void TerrainSearch_Ours(benchmark::State& state) {
  std::vector<Patch>& patches = Patches();
  int64_t cost = 0;
  uint32_t found = 0;
  for (auto _ : state)
    for (Patch& patch : patches) {
      // One search object serves all pairs of a patch and is given back afterwards; taking and
      // returning it is timed.
      NavGraphSearch* search = patch.graph->AcquireSearch();
      for (const auto& [a, b] : patch.pairs) {
        // The caller owns the returned path. Null means that none was found, and the pair is then
        // left out of both totals.
        std::unique_ptr<NavGraphPath> path(search->FindPathBetweenNodes(a, b, nullptr));
        if (!path) continue;
        ++found;
        // The last point's cost is the total for the path, the counterpart of distance[b] in the
        // peer.
        cost += path->points.Last().cost;
      }
      patch.graph->ReleaseSearch(search);
    }
  benchmark::DoNotOptimize(cost);
  state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(TerrainSearch_Ours)->Unit(benchmark::kMillisecond);

using Grid = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                   boost::property<boost::edge_weight_t, int32_t>>;
using Vertex = boost::graph_traits<Grid>::vertex_descriptor;

// Thrown to leave astar_search, which offers no other way to stop early.
struct FoundGoal {};

class StopAtGoal : public boost::default_astar_visitor {
 public:
  explicit StopAtGoal(Vertex goal) : m_goal(goal) {}
  // Called when a vertex is taken off the queue, not when it is first seen. With a consistent
  // estimate its distance is final by then, so stopping here still gives the cheapest path.
  void examine_vertex(Vertex v, const Grid&) {
    if (v == m_goal) throw FoundGoal();
  }

 private:
  Vertex m_goal;
};

class Manhattan : public boost::astar_heuristic<Grid, int32_t> {
 public:
  explicit Manhattan(Vertex goal) : m_goal(goal) {}
  // Columns plus rows to the goal, times the base cost of a step. From cell 33 (1, 1) to cell 100
  // (4, 3) that is 3 + 2 = 5 steps, or 81,920. The casts come before the subtraction because
  // Vertex is unsigned and would wrap.
  int32_t operator()(Vertex v) const {
    const int32_t dx = int32_t(v % 32) - int32_t(m_goal % 32);
    const int32_t dz = int32_t(v / 32) - int32_t(m_goal / 32);
    return 16384 * ((dx < 0 ? -dx : dx) + (dz < 0 ? -dz : dz));
  }

 private:
  Vertex m_goal;
};

// Turns each patch into a Boost graph before the timing starts, then searches the same pairs as
// TerrainSearch_Ours.
void TerrainSearch_PeerBoostAStar(benchmark::State& state) {
  std::vector<Patch>& patches = Patches();
  const TerrainGraphCostModifier& m = TerrainGraphCostModifier::Default();
  std::vector<Grid> grids;
  for (const Patch& patch : patches) {
    Grid g(1024);
    for (uint32_t cell = 0; cell < 1024; ++cell)
      for (uint32_t d = 0; d < 4; ++d) {
        if (!patch.graph->HasEdge(cell, d)) continue;
        const uint32_t n = patch.graph->GetNeighbour(cell, d);
        int32_t c = 0;
        // No edge leaves an impassable cell or enters one the modifier refuses. An edge into a
        // cell of cost 100 weighs 16,484.
        if (Passable(patch.cells[cell]) && m.CellCost(patch.cells[n], &c))
          boost::add_edge(cell, n, 16384 + c, g);
      }
    grids.push_back(std::move(g));
  }
  // Shared by all searches: astar_search initialises both maps at the start of each call, so
  // nothing carries over.
  std::vector<Vertex> parent(1024);
  std::vector<int32_t> distance(1024), path;
  int64_t cost = 0;
  uint32_t found = 0;
  for (auto _ : state)
    for (size_t p = 0; p < patches.size(); ++p)
      for (const auto& [a, b] : patches[p].pairs) {
        try {
          // If the goal cannot be reached the call returns normally, and the pair counts as not
          // found.
          boost::astar_search(grids[p], Vertex(a), Manhattan(Vertex(b)),
                              boost::predecessor_map(&parent[0])
                                  .distance_map(&distance[0])
                                  .visitor(StopAtGoal(Vertex(b))));
        } catch (const FoundGoal&) {
          path.clear();
          // Follows the parents from goal to start, so path is in reverse order. It makes the peer
          // produce a path too, as our search does. When a equals b it holds one cell.
          for (Vertex v = Vertex(b);; v = parent[v]) {
            path.push_back(int32_t(v));
            if (v == Vertex(a)) break;
          }
          ++found;
          cost += distance[b];
        }
      }
  benchmark::DoNotOptimize(cost);
  state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(TerrainSearch_PeerBoostAStar)->Unit(benchmark::kMillisecond);

// The same two points in both forms: a and b are our graph's nodes, ra and rb Detour's polygons.
struct MeshPair {
  vec3 from, to;
  uint32_t a, b;
  dtPolyRef ra, rb;
};

std::vector<MeshPair>& MeshPairs() {
  static std::vector<MeshPair>* pairs = [] {
    auto* out = new std::vector<MeshPair>();
    const Mesh& mesh = SharedMesh();
    uint32_t seed = 99u;
    while (out->size() < kMeshPairs) {
      MeshPair p{};
      p.from = vec3{Uniform(seed) * kColumns * kSquare, 0.f, Uniform(seed) * kRows * kSquare};
      p.to = vec3{Uniform(seed) * kColumns * kSquare, 0.f, Uniform(seed) * kRows * kSquare};
      // A pair is kept only if both libraries can place both of its points; the others are drawn
      // again, so exactly kMeshPairs remain.
      if (!mesh.graph.FindNode(p.from, &p.a) || !mesh.graph.FindNode(p.to, &p.b)) continue;
      p.ra = DetourPoly(mesh, p.from);
      p.rb = DetourPoly(mesh, p.to);
      if (p.ra && p.rb) out->push_back(p);
    }
    return out;
  }();
  return *pairs;
}

void NavMeshSearch_Ours(benchmark::State& state) {
  Mesh& mesh = SharedMesh();
  std::vector<MeshPair>& pairs = MeshPairs();
  // A single search object is reused for all pairs and iterations and returned after the loop, so
  // acquiring it is not timed.
  NavGraphSearch* search = mesh.graph.AcquireSearch();
  uint32_t nodes = 0;
  uint64_t expansions = 0;
  for (auto _ : state)
    for (const MeshPair& p : pairs) {
      std::unique_ptr<NavGraphPath> path(search->FindPath(p.a, p.b, p.from, p.to, nullptr));
      nodes += path ? path->points.Count() : 0;
      // Read straight after each search, before the next one runs on the same object.
      expansions += search->GetIterations();
    }
  mesh.graph.ReleaseSearch(search);
  // Averaged over iterations and pairs, so it reads as points per search; a failed search adds 0.
  state.counters["nodes/path"] = double(nodes) / double(state.iterations()) / kMeshPairs;
  state.counters["expansions"] = double(expansions) / double(state.iterations()) / kMeshPairs;
}
BENCHMARK(NavMeshSearch_Ours)->Unit(benchmark::kMillisecond);

void NavMeshSearch_PeerDetour(benchmark::State& state) {
  Mesh& mesh = SharedMesh();
  std::vector<MeshPair>& pairs = MeshPairs();
  // Allocated once outside the loop. findPath writes at most this many polygons, so count never
  // exceeds 4,096.
  std::vector<dtPolyRef> path(4096);
  uint32_t nodes = 0;
  uint64_t touched = 0;
  for (auto _ : state)
    for (const MeshPair& p : pairs) {
      int count = 0;
      mesh.query->findPath(p.ra, p.rb, &p.from.x, &p.to.x, &mesh.filter, path.data(), &count,
                           int(path.size()));
      nodes += uint32_t(count);
      // Every polygon its search opened: at least those it expanded.
      touched += uint64_t(mesh.query->getNodePool()->getNodeCount());
    }
  state.counters["nodes/path"] = double(nodes) / double(state.iterations()) / kMeshPairs;
  // Set beside our expansions counter, this shows how much of the time difference comes from
  // searching less of the mesh.
  state.counters["opened"] = double(touched) / double(state.iterations()) / kMeshPairs;
}
BENCHMARK(NavMeshSearch_PeerDetour)->Unit(benchmark::kMillisecond);

}  // namespace
