// The navigation goal tracker over a 2,000-waypoint graph (40 polylines of 50,
// 300 junctions): each iteration sets a new goal and updates from a new player
// position, so both nearest-segment scans and one A* search run. The peer finds
// the same two segments with a plain scan and searches the same nodes and edges
// (waypoints, junction hubs) with Boost Graph's astar_search.
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "world/NavigationTracker.h"

namespace {

// One static scene, generated from a fixed seed, supplies the graph and the query points for both
// benchmarks. The engine side hands goal and player to a tracker that lives through the whole run;
// the peer copies the prepared graph into Boost's form before timing, then finds its two end nodes
// and searches between them in each iteration. Both pick queries by the same index formula and
// report the average number of waypoints per path, so the two counters show whether the routes are
// of similar length.
constexpr int kPolylines = 40;
constexpr int kPerPolyline = 50;
constexpr int kJunctions = 300;
constexpr int kQueries = 64;

struct Scene {
  NavigationSystemGraph graph;
  std::vector<vec3> players, goals;
};

// Random walks across a 1 km square; each junction pins a waypoint of one
// polyline onto a waypoint of another, the first 39 chaining every polyline to
// the next so that most goals are reachable.
Scene& GetScene() {
  static Scene* scene = [] {
    auto* s = new Scene();
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> coordinate(0.f, 1000.f), step(-30.f, 30.f);
    for (int p = 0; p < kPolylines; ++p) {
      // Add returns the new index, which is looked up at once. The reference is used only within
      // this pass, before the next Add can move the array's elements.
      NavPolyline& polyline = s->graph.m_polylines[s->graph.m_polylines.Add(NavPolyline())];
      vec3 at{coordinate(random), 0.f, coordinate(random)};
      for (int k = 0; k < kPerPolyline; ++k) {
        NavWaypoint w;
        w.m_position = at;
        polyline.m_waypoints.Add(w);
        at = at + vec3{step(random), 0.f, step(random)};
      }
    }
    std::uniform_int_distribution<int> polylinePick(0, kPolylines - 1),
        waypointPick(0, kPerPolyline - 1);
    for (int j = 0; j < kJunctions; ++j) {
      int pa = j < kPolylines - 1 ? j : polylinePick(random);
      int pb = j < kPolylines - 1 ? j + 1 : polylinePick(random);
      // Keeps a junction from joining a polyline to itself by taking the next one, with 39
      // wrapping round to 0.
      if (pa == pb) pb = (pb + 1) % kPolylines;
      NavWaypoint* a = nullptr;
      NavWaypoint* b = nullptr;
      // Draws again until it hits a waypoint without a junction, so no waypoint belongs to two and
      // the 300 junctions use 600 different waypoints.
      while (!a || a->m_junction >= 0)
        a = &s->graph.m_polylines[pa].m_waypoints[waypointPick(random)];
      while (!b || b->m_junction >= 0)
        b = &s->graph.m_polylines[pb].m_waypoints[waypointPick(random)];
      // Both ends get the same id and b moves onto a. Such moves must all be done before Prepare,
      // which works on the final positions.
      a->m_junction = b->m_junction = j;
      b->m_position = a->m_position;
    }
    String error;
    if (!s->graph.Prepare(&error)) abort();
    for (int i = 0; i < kQueries; ++i) {
      s->players.push_back({coordinate(random), 0.f, coordinate(random)});
      s->goals.push_back({coordinate(random), 0.f, coordinate(random)});
    }
    return s;
  }();
  return *scene;
}

void NavTrackerUpdate_Ours(benchmark::State& state) {
  Scene& scene = GetScene();
  NavigationTracker tracker(&scene.graph);
  size_t i = 0, found = 0;
  for (auto _ : state) {
    tracker.SetGoal(scene.goals[i % kQueries]);
    // 7 shares no factor with 64, so the players are all visited, in another order than the goals:
    // goal 0 meets player 3, goal 1 player 10. The 64 pairings then repeat.
    tracker.Update(scene.players[(i * 7 + 3) % kQueries]);
    found += tracker.GetPath().Count();
    benchmark::DoNotOptimize(tracker.GetNextPathIndex());
    ++i;
  }
  state.counters["waypoints/path"] = double(found) / double(i);
}
BENCHMARK(NavTrackerUpdate_Ours);

// ---- The peer ----

using BoostGraph =
    boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                          boost::property<boost::edge_weight_t, float>>;
using Vertex = boost::graph_traits<BoostGraph>::vertex_descriptor;

// Carries no data; throwing it is the way out of astar_search once the goal is reached.
struct FoundGoal {};

class StopAtGoal : public boost::default_astar_visitor {
 public:
  explicit StopAtGoal(Vertex goal) : m_goal(goal) {}
  // Called when a vertex is taken from the queue, not when it is first seen. Stopping at first
  // sight could accept a parent that a cheaper route would still replace.
  void examine_vertex(Vertex v, const BoostGraph&) {
    if (v == m_goal) throw FoundGoal();
  }

 private:
  Vertex m_goal;
};

class Straight : public boost::astar_heuristic<BoostGraph, float> {
 public:
  Straight(const std::vector<vec3>* positions, Vertex goal)
      : m_positions(positions), m_goal(goal) {}
  // The straight line to the goal does not overestimate as long as no edge costs less than the
  // distance between its ends.
  float operator()(Vertex v) const {
    return vec3::Distance((*m_positions)[v], (*m_positions)[m_goal]);
  }

 private:
  const std::vector<vec3>* m_positions;
  Vertex m_goal;
};

// The nearest segment by plain squared distance; its start node.
int NearestNode(const NavigationSystemGraph& graph, vec3 point) {
  float best = 1e9f;
  int node = -1, at = 0;
  for (const NavPolyline& polyline : graph.m_polylines) {
    const Array<NavWaypoint>& w = polyline.m_waypoints;
    for (uint32_t k = 0; k < w.Count(); ++k, ++at) {
      // The last waypoint starts no segment but still has to advance at, which counts nodes across
      // polylines: the first waypoint of the second polyline is node 50.
      if (k + 1 == w.Count()) continue;
      float t = vec3::Dot(point - w[k].m_position, w[k].m_direction);
      // Clamps the projection to the segment, so a point past the end is measured to the end
      // itself: on a length of 20, a t of 25 becomes 20.
      t = t < 0.f ? 0.f : (t > w[k].m_length ? w[k].m_length : t);
      const float score = vec3::LengthSq(point - (w[k].m_position + w[k].m_direction * t));
      if (score < best) {
        best = score;
        node = at;
      }
    }
  }
  return node;
}

void NavTrackerUpdate_PeerBoostAStar(benchmark::State& state) {
  Scene& scene = GetScene();
  const NavigationSystemGraph& graph = scene.graph;
  const uint32_t n = graph.NodeCount();
  BoostGraph g(n);
  std::vector<vec3> positions(n);
  for (uint32_t v = 0; v < n; ++v) {
    positions[v] = graph.NodePosition(v);
    graph.ForEachEdge(v, [&](uint32_t w, float cost) {
      // The graph is undirected, so an edge reported from both of its ends is added only from the
      // lower-numbered one; otherwise it would be there twice.
      if (w > v) boost::add_edge(v, w, cost, g);
    });
  }
  // Sized once and reused, since astar_search resets both maps at the start of each search. vecS
  // vertices are plain indices, so they address these arrays directly.
  std::vector<Vertex> parent(n);
  std::vector<float> distance(n);
  std::vector<int32_t> path;
  size_t i = 0, found = 0;
  for (auto _ : state) {
    const int goal = NearestNode(graph, scene.goals[i % kQueries]);
    const int start = NearestNode(graph, scene.players[(i * 7 + 3) % kQueries]);
    path.clear();
    try {
      boost::astar_search(g, Vertex(start), Straight(&positions, Vertex(goal)),
                          boost::predecessor_map(&parent[0])
                              .distance_map(&distance[0])
                              .visitor(StopAtGoal(Vertex(goal))));
    } catch (const FoundGoal&) {
      // Follows the parents back from the goal, so the path is listed goal first. Nodes with a
      // negative id are passed over and only the others counted. When the goal cannot be reached,
      // nothing is thrown, this block is skipped and the path stays empty.
      for (Vertex v = Vertex(goal);; v = parent[v]) {
        if (graph.IdOf(uint32_t(v)) >= 0) path.push_back(graph.IdOf(uint32_t(v)));
        if (v == Vertex(start)) break;
      }
    }
    found += path.size();
    benchmark::DoNotOptimize(path.data());
    ++i;
  }
  state.counters["waypoints/path"] = double(found) / double(i);
}
BENCHMARK(NavTrackerUpdate_PeerBoostAStar);

}  // namespace
