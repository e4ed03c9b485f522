#pragma once
// Distances and crossings between points, segments and lines in the plane and in
// space, a point-in-triangle test and a rectangle clamp. Plain values, no
// allocation: any thread.
#include "core/math/Vec.h"

// Runs from origin (parameter 0) to origin + direction (parameter 1).
struct Segment2D {
  vec2 origin, direction;
};

struct Rect2D {
  float minX, minY, maxX, maxY;
};

struct Triangle2D {
  vec2 p[3];
};

void ClampPointToRect2D(const Rect2D& rect, vec2 p, vec2& out);
// Squared distance from p to the segment; *t (when given) the closest point's parameter.
float DistanceSqPointSegment2D(const Segment2D& segment, vec2 p, float* t);
// Squared distance between two segments, 0 when they cross or touch.
float DistanceSqSegmentSegment2D(const Segment2D& a, const Segment2D& b);
// Parameter along a where the infinite lines of a and b cross; false (t
// untouched) when they are parallel. Inline: the nav mesh walks call it per side.
inline bool IntersectLines2D(const Segment2D& a, const Segment2D& b, float& t) {
  const float k = b.direction.x * a.direction.y - a.direction.x * b.direction.y;
  if (__builtin_fabsf(k) <= kMathEpsilon) return false;
  t = (b.direction.x * (b.origin.y - a.origin.y) - b.direction.y * (b.origin.x - a.origin.x)) / k;
  return true;
}
// Ray parameter where the ray crosses the line through p1 and p2; false when parallel.
bool IntersectRayLine2D(vec2 p1, vec2 p2, const Segment2D& ray, float& t);
// True when p is on the same side of all three edges, for either winding; an
// edge value of exactly zero counts as the positive side.
inline bool PointInTriangle2D(vec2 p, const Triangle2D& tri) {
  int positive = 0;
  for (int i = 0; i < 3; ++i) {
    const vec2 a = tri.p[i], b = tri.p[(i + 1) % 3];
    const float e = (a.y - b.y) * (a.x - p.x) - (a.x - b.x) * (a.y - p.y);
    positive += e >= 0;
  }
  return positive == 0 || positive == 3;
}
// Squared distance from p to the infinite line through p0 and p1.
float DistanceSqPointLine(vec3 p0, vec3 p1, vec3 p);
