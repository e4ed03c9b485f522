#pragma once
// SplinePath: a smooth path through control points, cubic Hermite segments with
// Catmull-Rom tangents, parameterised by the chord distance between points.
// Not synchronised: one owner.
#include "core/Array.h"
#include "core/math/Vec.h"

struct SplineSegment {
  vec3 start, end, startTangent, endTangent;

  // The Catmull-Rom segment from point to next.
  static void SetFromPoints(vec3 next, vec3 point, vec3 previous, SplineSegment& out,
                            vec3 afterNext);
  // Cubic Hermite position at t in [0, 1].
  static void Evaluate(vec3& out, const SplineSegment& segment, float t);
};

class SplinePath {
 public:
  struct Point {
    vec3 position;
    vec3 tangent;
    float distance;  // chord distance from the first point
  };

  explicit SplinePath(MemoryCategory category = kMem_Container)
      : m_points(category), m_segments(category) {}

  // Empties the path; the arrays keep their storage and category.
  void Clear() {
    m_points.Clear();
    m_segments.Clear();
    m_totalLength = 0;
  }
  // Appends a control point (and from the second on, the segment to it); the
  // reference lasts until the next append.
  Point& AddPoint(vec3 position, vec3 tangent);
  // Recomputes segment index's tangents from its neighbours; nothing out of range.
  void UpdateSegment(int index);
  // Index of the control point at or before distance (the start of the segment
  // that holds it), with the distance into that segment; -1 off the path.
  int FindPoint(float distance, float& intoSegment) const;
  // Position at a distance along the path, clamped to its ends.
  void GetPosition(float distance, vec3& out) const;
  // The segment nearest p and its nearest point; -1 (out untouched) with none.
  int FindClosestSegment(vec3 p, vec3& out) const;

  const Array<Point>& Points() const { return m_points; }
  const Array<SplineSegment>& Segments() const { return m_segments; }
  float TotalLength() const { return m_totalLength; }

 private:
  Array<Point> m_points;
  Array<SplineSegment> m_segments;
  float m_totalLength = 0;
};
