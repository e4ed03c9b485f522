/*
 * Lets a test write a graph's polylines as nested braces, replacing whatever the graph held
 * before.
 */
#pragma once
// Builds prepared waypoint graphs from lists of {x, y, z, junction} per polyline.
#include <initializer_list>

#include "nav/NavigationSystemGraph.h"

struct TestWaypoint {
  float x, y, z;
  int junction;
};
using TestPolyline = std::initializer_list<TestWaypoint>;

inline void FillGraph(NavigationSystemGraph& graph, std::initializer_list<TestPolyline> polylines) {
  graph.m_polylines.Clear();
  for (const TestPolyline& line : polylines) {
    // Add returns the new element's index. The reference is used only until the next polyline is
    // added, so it never outlives a change to the array.
    NavPolyline& polyline = graph.m_polylines[graph.m_polylines.Add(NavPolyline())];
    for (const TestWaypoint& w : line) {
      NavWaypoint waypoint;
      waypoint.m_position = vec3{w.x, w.y, w.z};
      waypoint.m_junction = w.junction;
      polyline.m_waypoints.Add(waypoint);
    }
  }
}
