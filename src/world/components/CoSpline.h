#pragma once
// CoSpline: a smooth path through control points that other components read
// (sound emitters follow its nearest point, effects hand it to their instances).
// It changes only through its control points and when a transform joins its
// entity. Main thread.
#include "core/Array.h"
#include "core/math/SplinePath.h"
#include "world/Component.h"

class CoSpline : public Component {
  RTTI_DECLARE_CLASS(CoSpline)

 public:
  CoSpline();

  // The control points' positions in order (category Container).
  Array<vec3> GetControlPoints() const;
  // Rebuilds the path through the points. A list holding a non-finite point is
  // refused with a log line and the path stays as it was.
  void SetControlPoints(const Array<vec3>& points);
  // With PointsAreRelative, a joining transform moves every control point by its
  // world position (again for every further transform).
  void OnComponentAdded(Component* other) override;

  const SplinePath& GetPath() const { return m_path; }

  SplinePath m_path;
  bool m_pointsAreRelative = false;
  // Carried in data; nothing reads it.
  bool m_lockToTransform = true;

 private:
  void Rebuild(const vec3* points, uint32_t count);
};
