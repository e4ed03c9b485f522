#pragma once
// Debug shape entities: lines and spheres made as entities named
// "DebugRenderEntity" in the debug world and the Debug domain, each with a
// transform and a CoDebugRender, and kept in one list until cleared. They are
// never part of the lockstep world. Main thread.
#include <cstdint>

#include "core/math/Vec.h"

class Entity;

class DebugShapeEntities {
 public:
  // A line from start to end placed at start. Null (logged) for a non-finite
  // end point or when there is no debug world.
  static Entity* CreateLine(vec3 start, vec3 end, vec3 colour);
  // A sphere placed at its centre. Null (logged) for a non-finite centre or
  // radius, or when there is no debug world.
  static Entity* CreateSphere(vec3 centre, float radius, vec3 colour, float alpha);
  // Queues every live listed entity for destruction (once) and empties the list.
  static void Clear();
  // Entries in the list, live or not.
  static uint32_t Count();
};
