#pragma once
// WaypointRouteSearch: the A* route search over the waypoint graph's numbered nodes. The graph
// answers NodeCount(), NodeOf(id), IdOf(node) (-1 for nodes that carry no identifier),
// NodePosition(node) and ForEachEdge(node, visit(neighbour, cost)); costs are
// lengths, and the straight-line distance to the goal is the estimate. Ties go to
// the lower node, so a search depends on nothing but the graph. One search at a
// time; the object keeps its buffers between searches. Not thread-safe.
#include <algorithm>
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"

template <class Graph>
class WaypointRouteSearch {
 public:
  explicit WaypointRouteSearch(const Graph* graph, MemoryCategory category = kMem_Navigation)
      : m_graph(graph),
        m_cost(category),
        m_parent(category),
        m_stamp(category),
        m_open(category),
        m_path(category) {}

  // Searches from the start identifier to the goal identifier. True when a path
  // exists; GetPath then holds it. An unknown identifier finds nothing.
  bool FindPath(int32_t start, int32_t goal) {
    m_path.Clear();
    if (!m_graph) return false;
    const int32_t from = m_graph->NodeOf(start);
    const int32_t to = m_graph->NodeOf(goal);
    if (from < 0 || to < 0) return false;
    Reset();
    const vec3 target = m_graph->NodePosition(uint32_t(to));
    Open(uint32_t(from), 0.f, -1, target);
    while (!m_open.IsEmpty()) {
      std::pop_heap(m_open.begin(), m_open.end(), Later);
      const Entry top = m_open.Last();
      m_open.Resize(m_open.Count() - 1);
      const uint32_t node = top.node;
      if (m_stamp[node] == m_closedStamp) continue;  // a stale entry
      m_stamp[node] = m_closedStamp;
      if (node == uint32_t(to)) {
        BuildPath(node);
        return true;
      }
      const float base = m_cost[node];
      m_graph->ForEachEdge(node, [&](uint32_t next, float cost) {
        if (m_stamp[next] == m_closedStamp) return;
        const float g = base + cost;
        if (m_stamp[next] == m_openStamp && !(g < m_cost[next])) return;
        Open(next, g, int32_t(node), target);
      });
    }
    return false;
  }

  // The identifiers from the start to the goal of the last search that found one.
  const Array<int32_t>& GetPath() const { return m_path; }

 private:
  struct Entry {
    float f;
    uint32_t node;
  };
  // The heap's order: the lowest estimate first, then the lowest node.
  static bool Later(const Entry& a, const Entry& b) {
    return a.f != b.f ? a.f > b.f : a.node > b.node;
  }

  void Reset() {
    const uint32_t n = m_graph->NodeCount();
    if (m_stamp.Count() != n) {
      m_cost.Resize(n);
      m_parent.Resize(n);
      m_stamp.Resize(n);
      for (uint32_t i = 0; i < n; ++i) m_stamp[i] = 0;
      m_openStamp = 0;
    }
    // Two fresh stamps a search: no clearing of the per-node tables.
    if (m_openStamp > 0xFFFFFFF0u) {
      for (uint32_t i = 0; i < n; ++i) m_stamp[i] = 0;
      m_openStamp = 0;
    }
    m_openStamp += 2;
    m_closedStamp = m_openStamp + 1;
    m_open.Clear();
  }

  void Open(uint32_t node, float g, int32_t parent, vec3 target) {
    m_stamp[node] = m_openStamp;
    m_cost[node] = g;
    m_parent[node] = parent;
    m_open.Add(Entry{g + vec3::Distance(m_graph->NodePosition(node), target), node});
    std::push_heap(m_open.begin(), m_open.end(), Later);
  }

  void BuildPath(uint32_t goal) {
    for (int32_t node = int32_t(goal); node >= 0; node = m_parent[uint32_t(node)]) {
      const int32_t id = m_graph->IdOf(uint32_t(node));
      if (id >= 0) m_path.Add(id);
    }
    std::reverse(m_path.begin(), m_path.end());
  }

  const Graph* m_graph;
  Array<float> m_cost;
  Array<int32_t> m_parent;
  Array<uint32_t> m_stamp;
  uint32_t m_openStamp = 0;
  uint32_t m_closedStamp = 0;
  Array<Entry> m_open;
  Array<int32_t> m_path;
};
