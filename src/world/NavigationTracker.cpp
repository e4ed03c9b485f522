/*
 * Keeps a walkable path between the player's nearest graph segment and the goal's. Update
 * refreshes the start segment, searches again only when the kept path no longer fits, then picks
 * the waypoint ahead. The path is also written into the shared graph as m_onPath marks, which
 * NearestSegment reads back to favour the current path. ClearPath must therefore run before the id
 * lists are dropped or replaced.
 */
#include "world/NavigationTracker.h"

#include "core/Log.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SessionRules.h"
#include "world/level/LevelData.h"

namespace {

// The best score a segment must beat: farther than this nothing is near.
constexpr float kNoSegmentScore = 1000000000.f;

}  // namespace

namespace {

// Loads at the resource system's priority 1000 and waits; null unless it loaded.
NavigationSystemGraph* LoadGraph(const RsRef<NavigationSystemGraph>& graph) {
  NavigationSystemGraph* loaded = graph.IsNull() ? nullptr : graph.Get();
  return loaded && loaded->IsPrepared() ? loaded : nullptr;
}

}  // namespace

NavigationTracker::NavigationTracker(const RsRef<NavigationSystemGraph>& graph)
    : m_graph(graph), m_loaded(LoadGraph(m_graph)) {
  if (m_loaded) m_search = MakeRouteSearch(m_loaded);
}

NavigationTracker::NavigationTracker(NavigationSystemGraph* graph)
    : m_loaded(graph && graph->IsPrepared() ? graph : nullptr) {
  if (m_loaded) m_search = MakeRouteSearch(m_loaded);
}

NavigationTracker::~NavigationTracker() {
  // The graph may live on after the tracker, so its marks are taken off first.
  if (m_loaded) ClearPath();
  delete m_search;
}

NavigationTracker* NavigationTracker::CreateForLevel(const LevelData& level) {
  const RsRef<NavigationSystemGraph>& graph = level.m_navigationSystemGraph;
  if (graph.IsNull()) return nullptr;
  auto* tracker = new (kMem_Gameplay) NavigationTracker(graph);
  if (tracker->IsUsable()) return tracker;
  const char* name = RsRef<NavigationSystemGraph>::GetShortName(graph.GetHandle());
  LOG_ERROR(kLogCh_Game, "navigation graph '%s' did not load: the level has no navigation tracker",
            name ? name : "");
  delete tracker;
  return nullptr;
}

void NavigationTracker::UpdateFromRules(SessionRules& rules) {
  Entity* player = rules.GetPlayerEntity(0);
  if (!player) return;
  if (const CoTransform* transform = player->GetComponent<CoTransform>())
    Update(transform->GetWorldPosition());
}

int32_t NavigationTracker::NearestSegment(vec3 point) const {
  if (!m_loaded) return -1;
  float best = kNoSegmentScore;
  int32_t bestId = -1;
  const Array<NavPolyline>& polylines = m_loaded->m_polylines;
  for (uint32_t p = 0; p < polylines.Count(); ++p) {
    const Array<NavWaypoint>& waypoints = polylines[p].m_waypoints;
    // The last waypoint starts no segment, and writing k + 1 < Count avoids unsigned wrap-around
    // on an empty polyline.
    for (uint32_t k = 0; k + 1 < waypoints.Count(); ++k) {
      const NavWaypoint& w = waypoints[k];
      float t = vec3::Dot(point - w.m_position, w.m_direction);
      // Clamping to the segment's ends measures the distance to the segment, not to the endless
      // line through it.
      t = t < 0.f ? 0.f : (t > w.m_length ? w.m_length : t);
      const vec3 offset = point - (w.m_position + w.m_direction * t);
      float score = vec3::LengthSq(offset);
      if (w.m_onPath) {
        // A marked segment scores below zero within 40 units: the walker keeps to
        // the path rather than to whatever lies nearer.
        const float d = __builtin_sqrtf(score) * 0.25f - 10.f;
        // At 20 units d is 5 - 10 = -5 and the score -25, which beats an unmarked segment at
        // distance 0. At 60 units the score is 25, level with an unmarked segment 5 units away.
        score = d < 0.f ? -(d * d) : d * d;
      }
      if (score < best) {
        best = score;
        bestId = NavigationSystemGraph::MakeId(p, k);
      }
    }
  }
  return bestId;
}

void NavigationTracker::ClearPath() {
  for (int32_t id : m_path)
    if (NavWaypoint* w = m_loaded->Find(id)) w->m_onPath = 0;
  for (int32_t id : m_folded)
    if (NavWaypoint* w = m_loaded->Find(id)) w->m_onPath = 0;
  m_path.Clear();
  m_folded.Clear();
}

void NavigationTracker::SetGoal(vec3 position) {
  if (!m_loaded) return;
  if (m_goalSet && vec3::Distance(position, m_goalPosition) <= kSameGoal) return;
  // Clear before the search below: old marks would pull the new goal's segment onto the old path.
  ClearPath();
  m_goalPosition = position;
  m_goalSegment = NearestSegment(position);
  m_goalSet = true;
}

void NavigationTracker::ClearGoal() {
  if (!m_loaded || !m_goalSet) return;
  ClearPath();
  m_goalSet = false;
  m_goalSegment = -1;
}

void NavigationTracker::Update(vec3 playerPosition) {
  if (!m_loaded) return;
  // The squared limit 16 means 4 units; smaller moves keep both the stored position and its
  // segment.
  if (m_startSegment == -1 || vec3::LengthSq(playerPosition - m_startPosition) > kStartMoveSq) {
    m_startPosition = playerPosition;
    m_startSegment = NearestSegment(playerPosition);
  }
  if (!m_goalSet || m_startSegment == -1 || m_goalSegment == -1) return;

  bool startOnPath = false;
  for (int32_t id : m_path)
    if (SamePlace(id, m_startSegment)) {
      startOnPath = true;
      break;
    }
  // startOnPath also proves that m_path is not empty, so Last is reached only when there is one.
  const bool keep = startOnPath && SamePlace(m_path.Last(), m_goalSegment);
  if (!keep) {
    ClearPath();
    if (m_search->Search(uint32_t(m_startSegment), uint32_t(m_goalSegment), nullptr)) {
      m_found.Clear();
      for (uint32_t record : m_search->GetPath())
        m_found.Add(int32_t(m_search->Record(record).node));
      const Array<int32_t>& found = m_found;
      uint32_t first = 0;
      uint32_t end = found.Count();
      // When both of the first two waypoints lie at the start's junction, the first is dropped,
      // and likewise the last at the goal's end. The count test leaves at least one waypoint.
      if (end - first >= 2 && SamePlace(found[first], found[first + 1])) ++first;
      if (end - first >= 2 && SamePlace(found[end - 1], found[end - 2])) --end;
      for (uint32_t i = first; i < end; ++i) {
        NavWaypoint* w = m_loaded->Find(found[i]);
        w->m_onPath = 1;
        const NavWaypoint* last = m_path.IsEmpty() ? nullptr : m_loaded->Find(m_path.Last());
        // Junction -1 is never folded. Junctions -1, 3, 3, 7 put the first, second and fourth
        // waypoints in m_path and the third in m_folded, which ClearPath needs to unmark it.
        if (w->m_junction == -1 || !last || w->m_junction != last->m_junction) m_path.Add(found[i]);
        else m_folded.Add(found[i]);
      }
    }
  }

  m_nextPathIndex = -1;
  for (uint32_t i = 0; i < m_path.Count(); ++i) {
    if (!SamePlace(m_path[i], m_startSegment)) continue;
    if (i + 1 < m_path.Count()) {
      const vec3 at = m_loaded->Find(m_path[i])->m_position;
      const vec3 ahead = m_loaded->Find(m_path[i + 1])->m_position - at;
      // A positive dot product means the player is already past this waypoint towards the next.
      // With waypoints at x = 0 and x = 10, a player at 3 gives 30 and heads for i + 1; at -2 it
      // gives -20 and heads for i.
      m_nextPathIndex = vec3::Dot(ahead, m_startPosition - at) > 0.f ? int32_t(i + 1) : int32_t(i);
    }
    break;
  }
}
