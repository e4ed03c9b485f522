/*
 * Builds a SplinePath from control points and makes it anew whenever they are set or moved. The
 * path is the only store of the points, so once a transform has shifted them, GetControlPoints
 * returns the shifted positions.
 */
#include "world/components/CoSpline.h"

#include <cmath>

#include "core/Log.h"
#include "reflect/Attribute.h"
#include "world/CoTransform.h"

RTTI_DEFINE_CLASS(CoSpline, Component, kMem_Entity)

void CoSpline::DeclareAttributes(AttributeList& list) {
  AddAttribute(list,
               new (kMem_Attribute) AccessorAttribute<Array<vec3>, CoSpline>(
                   "ControlPoints", &CoSpline::GetControlPoints, &CoSpline::SetControlPoints));
  REFLECT_MEMBER(list, CoSpline, m_pointsAreRelative, "PointsAreRelative");
  REFLECT_MEMBER(list, CoSpline, m_lockToTransform, "LockToTransform");
}

CoSpline::CoSpline() : m_path(kMem_Effect) {}

Array<vec3> CoSpline::GetControlPoints() const {
  Array<vec3> out(kMem_Container);
  out.Reserve(m_path.Points().Count());
  for (const SplinePath::Point& p : m_path.Points()) out.Add(p.position);
  return out;
}

void CoSpline::SetControlPoints(const Array<vec3>& points) {
  for (uint32_t i = 0; i < points.Count(); ++i) {
    const vec3& p = points[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      LOG_ERROR(kLogCh_Game, "CoSpline: control point %u is not finite; points refused", i);
      return;
    }
  }
  Rebuild(points.Data(), points.Count());
}

// The path is cleared first, so the points must not lie in its own storage; OnComponentAdded
// passes a copy for that reason.
void CoSpline::Rebuild(const vec3* points, uint32_t count) {
  m_path.Clear();
  for (uint32_t i = 0; i < count; ++i) {
    m_path.AddPoint(points[i], vec3{0.0f, 0.0f, 0.0f});
    const int segments = int(m_path.Segments().Count());
    // Each new point bends the segment before the last one too.
    if (segments >= 1) m_path.UpdateSegment(segments - 1);
    if (segments >= 2) m_path.UpdateSegment(segments - 2);
  }
}

void CoSpline::OnComponentAdded(Component* other) {
  const RTTIType* transformType =
      CoTransform::CachedType ? CoTransform::CachedType : CoTransform::StaticType();
  // Only points present when the transform joins are moved; points set later stay as given.
  if (!m_pointsAreRelative || !other || !other->GetType()->IsA(transformType)) return;
  auto* transform = static_cast<CoTransform*>(other);
  transform->UpdateWorldTransform();
  const vec3 origin = transform->GetWorldPosition();
  Array<vec3> moved = GetControlPoints();
  // Only the position is applied, not the transform's rotation or scale.
  for (vec3& p : moved) p = p + origin;
  Rebuild(moved.Data(), moved.Count());
}
