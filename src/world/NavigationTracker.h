#pragma once
// NavigationTracker: keeps a path over the level's waypoint graph from the first
// player's position to a goal a script gave, marks the path's waypoints in the
// graph, and knows which path waypoint the player heads for next. The game rules
// own one while their level names a graph and feed it the first player's position
// every step. Main thread, simulation side: it depends only on the graph and the
// positions it is given.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "nav/AStarSearch.h"
#include "nav/NavigationSystemGraph.h"
#include "resources/RsRef.h"

class SessionRules;
class LevelData;

class NavigationTracker {
 public:
  // Beyond this squared distance from the stored start the start segment is found anew.
  static constexpr float kStartMoveSq = 16.f;
  // A goal this close to the current one is the same goal.
  static constexpr float kSameGoal = 0.00001f;

  // Loads the graph now (and waits); a graph that does not load leaves the tracker
  // without one (IsUsable false).
  explicit NavigationTracker(const RsRef<NavigationSystemGraph>& graph);
  // Over a graph that the caller keeps alive and prepared (tools, tests).
  explicit NavigationTracker(NavigationSystemGraph* graph);
  ~NavigationTracker();
  NavigationTracker(const NavigationTracker&) = delete;
  NavigationTracker& operator=(const NavigationTracker&) = delete;

  // The level's tracker: null when the level names no graph or its graph does not
  // load (logged on "Game" with the graph's name).
  static NavigationTracker* CreateForLevel(const LevelData& level);
  // One step of the rules: Update with the first player's world position, when
  // that player's handle resolves to an entity with a transform.
  void UpdateFromRules(SessionRules& rules);

  bool IsUsable() const { return m_loaded != nullptr; }

  void SetGoal(vec3 position);
  void ClearGoal();
  void Update(vec3 playerPosition);

  // The segment nearest the point (see the scoring in the .cpp); -1 when none.
  int32_t NearestSegment(vec3 point) const;

  bool HasGoal() const { return m_goalSet; }
  vec3 GetGoalPosition() const { return m_goalPosition; }
  int32_t GetGoalSegment() const { return m_goalSegment; }
  vec3 GetStartPosition() const { return m_startPosition; }
  int32_t GetStartSegment() const { return m_startSegment; }
  // Index into GetPath of the waypoint to head for; -1 when none.
  int32_t GetNextPathIndex() const { return m_nextPathIndex; }
  // One waypoint a junction, in walking order.
  const Array<int32_t>& GetPath() const { return m_path; }
  // Path waypoints that share a junction with the waypoint before them.
  const Array<int32_t>& GetFoldedWaypoints() const { return m_folded; }
  const NavigationSystemGraph* GetGraph() const { return m_loaded; }

 private:
  void ClearPath();
  bool SamePlace(int32_t a, int32_t b) const {
    return NavigationSystemGraph::SameJunction(a, b, *m_loaded);
  }

  RsRef<NavigationSystemGraph> m_graph;
  NavigationSystemGraph* m_loaded = nullptr;
  // Made with the graph; null without one.
  AStarSearch<NavigationSystemGraph>* m_search = nullptr;
  Array<int32_t> m_found{kMem_Container};
  vec3 m_startPosition{0.f, 0.f, 0.f};
  int32_t m_startSegment = -1;
  vec3 m_goalPosition{0.f, 0.f, 0.f};
  int32_t m_goalSegment = -1;
  bool m_goalSet = false;
  int32_t m_nextPathIndex = -1;
  Array<int32_t> m_path{kMem_Container};
  Array<int32_t> m_folded{kMem_Container};
};
