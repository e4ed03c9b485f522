#pragma once
// Sphere: centre and radius; 16 bytes, so batches load it as one SSE vector.
// Plain value: any thread.
#include "core/math/Vec.h"

struct Box3;

struct Sphere {
  vec3 centre;
  float radius;

  // Bounding sphere of the points' box; the zero sphere for count 0.
  static void FromPoints(const vec3* points, int count, Sphere& out);
  // Distance from p to the surface, 0 inside.
  static float DistanceToSurface(const Sphere& sphere, vec3 p);
  // True when they overlap or touch.
  static bool OverlapsBox(const Sphere& sphere, const Box3& box);
};
