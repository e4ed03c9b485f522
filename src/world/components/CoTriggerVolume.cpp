/*
 * Keeps one shape relative to the transform and tests world points against it. m_shapeKind says
 * which of the box, sphere and oriented box fields counts. A change of shape first renews the
 * reach sphere in ShapeFieldsChanged and then calls OnShapeChanged. GetLocalFrame places that
 * sphere in the world as a cheap first test, while the exact answer comes from the signed distance
 * in local space. Triggers and listeners point at each other, and both lists must change together.
 */
#include "world/components/CoTriggerVolume.h"

#include <cmath>
#include <limits>

#include "core/math/Quat.h"
#include "reflect/Attribute.h"
#include "world/Entity.h"

RTTI_DEFINE_ABSTRACT_CLASS(CoTriggerVolume, CoTransform, kMem_Entity)

namespace {

// std::fmax's answers (a NaN loses to a number), inline and without a branch on
// the comparison: the library call, or a mispredicted branch, cost more than the
// rest of a box test. `b > a ? b : a` is one maxss, which answers a for a NaN b.
inline float MaxOf(float a, float b) {
  // True only for a NaN. Two NaNs give a NaN, which ContainsPointExactly takes as outside.
  if (__builtin_expect(a != a, 0)) return b;
  return b > a ? b : a;
}

}  // namespace

void CoTriggerVolume::DeclareAttributes(AttributeList& list) {
  // "AABB" is read from data only: the box it sets is kept as "OBB".
  Attribute* aabb =
      AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Box3, CoTriggerVolume>(
                             "AABB", &CoTriggerVolume::GetAABB, &CoTriggerVolume::SetAABB));
  aabb->SetFlags(aabb->GetFlags() & ~uint32_t(kAF_Persistent));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<OrientedBox3, CoTriggerVolume>(
                         "OBB", &CoTriggerVolume::GetOBB, &CoTriggerVolume::SetOBB));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Sphere, CoTriggerVolume>(
                         "Sphere", &CoTriggerVolume::GetSphere, &CoTriggerVolume::SetSphere));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<vec3, CoTriggerVolume>(
                         "Position", &CoTriggerVolume::GetShapePosition,
                         &CoTriggerVolume::SetShapePosition));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<bool, CoTriggerVolume>(
                         "Active", &CoTriggerVolume::IsActive, &CoTriggerVolume::SetActive))
      ->SetDefault(Any(true));
}

// The loop ends only because each call shortens m_registrations. That needs every record here to
// have its counterpart in the trigger's m_listeners.
ITriggerVolumeListener::~ITriggerVolumeListener() {
  // Each registration is taken off its trigger; Unregister drops our record.
  while (!m_registrations.IsEmpty())
    m_registrations[m_registrations.Count() - 1]->RemoveListener(this);
}

CoTriggerVolume::CoTriggerVolume() {
  m_obb.frame = mat4::kIdentity;
  m_obb.halfExtents = {0.0f, 0.0f, 0.0f};
  ShapeFieldsChanged();
}

CoTriggerVolume::~CoTriggerVolume() { ForgetListeners(); }

// A shape set before attaching is kept; otherwise the trigger gets a cube two units wide around
// its origin.
void CoTriggerVolume::OnAttach() {
  if (m_shapeKind == kShape_Box || m_shapeKind == kShape_Sphere ||
      m_shapeKind == kShape_OrientedBox)
    return;
  SetBox({{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}});
}

// Registrations do not outlast a detach: listeners have to be added again afterwards.
void CoTriggerVolume::OnDetach() { ForgetListeners(); }

// One record is dropped per entry, so a listener added twice loses both. RemoveListener is not
// used because it would change m_listeners during the walk.
void CoTriggerVolume::ForgetListeners() {
  for (ITriggerVolumeListener* listener : m_listeners) {
    const int at = listener->m_registrations.Find(this);
    if (at >= 0) listener->m_registrations.RemoveAtSwap(uint32_t(at));
  }
  m_listeners.Clear();
}

// Goes by the recorded occupants, not by geometry, and compares handle indices only.
bool CoTriggerVolume::ContainsEntity(Entity* entity) {
  const int32_t index = entity ? entity->GetHandleIndex() : -1;
  for (const TriggerOccupant& occupant : GetOccupants())
    if (occupant.entity.Index() == index) return true;
  return false;
}

void CoTriggerVolume::NotifyListeners(const Array<TriggerOccupant>& entered,
                                      const Array<TriggerOccupant>& left) {
  if (entered.IsEmpty() && left.IsEmpty()) return;
  // A single listener needs no copy, as the list is not read again after the call.
  if (m_listeners.Count() == 1) {
    m_listeners[0]->OnTriggerVolumeChanged(this, entered, left);
    return;
  }
  if (m_listeners.IsEmpty()) return;
  // A listener may take itself or another off while it is told.
  InlineArray<ITriggerVolumeListener*, 4> snapshot(kMem_Entity);
  snapshot.Append(m_listeners.Data(), m_listeners.Count());
  // The search skips a listener taken off by an earlier one, whose pointer may no longer be valid.
  // One added during the walk is not told of this change.
  for (ITriggerVolumeListener* listener : snapshot)
    if (m_listeners.Find(listener) >= 0) listener->OnTriggerVolumeChanged(this, entered, left);
}

// Stored as an oriented box, so it turns with the transform. Corners (0,0,0) and (4,2,6) become
// the centre (2,1,3) and half extents (2,1,3).
void CoTriggerVolume::SetBox(const Box3& box) {
  m_obb.frame = mat4::kIdentity;
  m_obb.frame.SetRow3(3, (box.min + box.max) * 0.5f);
  m_obb.halfExtents = (box.max - box.min) * 0.5f;
  m_shapeKind = kShape_OrientedBox;
  ShapeFieldsChanged();
  OnShapeChanged();
}

void CoTriggerVolume::SetOBB(OrientedBox3 box) {
  m_obb = box;
  m_shapeKind = kShape_OrientedBox;
  // The reach sphere is renewed before the hook, so an override of OnShapeChanged already tests
  // against the new shape.
  ShapeFieldsChanged();
  OnShapeChanged();
}

void CoTriggerVolume::SetSphere(Sphere sphere) {
  m_sphere = sphere;
  m_shapeKind = kShape_Sphere;
  ShapeFieldsChanged();
  OnShapeChanged();
}

vec3 CoTriggerVolume::GetShapePosition() const {
  switch (m_shapeKind) {
    case kShape_Box:
      return (m_aabb.min + m_aabb.max) * 0.5f;
    case kShape_Sphere:
      return m_sphere.centre;
    case kShape_OrientedBox:
      return m_obb.frame.Row3(3);
    default:
      return {0.0f, 0.0f, 0.0f};
  }
}

void CoTriggerVolume::SetShapePosition(vec3 position) {
  switch (m_shapeKind) {
    case kShape_Box: {
      // Both corners move by the same shift, which keeps the size.
      const vec3 shift = position - (m_aabb.min + m_aabb.max) * 0.5f;
      m_aabb.min = m_aabb.min + shift;
      m_aabb.max = m_aabb.max + shift;
      break;
    }
    case kShape_Sphere:
      m_sphere.centre = position;
      break;
    case kShape_OrientedBox:
      m_obb.frame.SetRow3(3, position);
      break;
    default:
      break;
  }
  ShapeFieldsChanged();
  OnShapeChanged();
}

void CoTriggerVolume::SetActive(bool active) {
  if (active == m_active) return;
  // Set before the hook, so that OnActiveChanged reads the new state.
  m_active = active;
  OnActiveChanged();
}

// Negative inside, zero on the surface, positive outside. For boxes it is the largest excess over
// the three axes. With half extents (2,1,3), an offset of (1,0,0) gives -1, -1 and -3, so -1: the
// depth to the nearest face. An offset of (5,4,0) gives 3, less than the straight distance to the
// edge, though the sign is right.
inline float CoTriggerVolume::SignedDistanceInline(vec3 d) const {
  switch (m_shapeKind) {
    case kShape_Box: {
      const vec3 c = (m_aabb.min + m_aabb.max) * 0.5f;
      const vec3 h = (m_aabb.max - m_aabb.min) * 0.5f;
      const float ex = std::fabs(c.x - d.x) - h.x;
      const float ey = std::fabs(c.y - d.y) - h.y;
      const float ez = std::fabs(c.z - d.z) - h.z;
      return MaxOf(ex, MaxOf(ey, ez));
    }
    case kShape_Sphere:
      return vec3::Length(d - m_sphere.centre) - m_sphere.radius;
    case kShape_OrientedBox: {
      // Row 3 is the centre and rows 0 to 2 are the axes. The dot products measure lengths only
      // for unit rows: a row of length 2 halves the box along that axis.
      const vec3 v = d - m_obb.frame.Row3(3);
      const float ex = std::fabs(vec3::Dot(v, m_obb.frame.Row3(0))) - m_obb.halfExtents.x;
      const float ey = std::fabs(vec3::Dot(v, m_obb.frame.Row3(1))) - m_obb.halfExtents.y;
      const float ez = std::fabs(vec3::Dot(v, m_obb.frame.Row3(2))) - m_obb.halfExtents.z;
      return MaxOf(ex, MaxOf(ey, ez));
    }
    default:
      return kNoShapeDistance;
  }
}

namespace {

inline float MaxAbs(vec3 v) { return MaxOf(std::fabs(v.x), MaxOf(std::fabs(v.y), std::fabs(v.z))); }

// Rows 0 to 2 of unit length and at right angles, within a small tolerance.
bool HasOrthonormalAxes(const mat4& frame) {
  constexpr float kTolerance = 1e-4f;
  // Starting j at i covers the three lengths and the three right angles once each.
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) {
      const float dot = vec3::Dot(frame.Row3(i), frame.Row3(j));
      // Written as a negated <= so that a NaN fails the test as well.
      if (!(std::fabs(dot - (i == j ? 1.0f : 0.0f)) <= kTolerance)) return false;
    }
  return true;
}

inline vec3 PointInFrame(const CoTriggerVolume::LocalFrame& frame, vec3 worldPoint) {
  vec3 d = worldPoint - frame.origin;
  if (frame.turn) {
    // Only for points within reach, so the inverse is not taken for every trigger.
    quat inverse;
    // The rotation takes local to world, so the inverse brings the offset into local space.
    quat::Inverse(inverse, frame.rotation);
    vec3 turned;
    quat::Rotate(turned, d, inverse);
    d = turned;
  }
  return d;
}

}  // namespace

// Must run after every write to the shape fields, or the reach sphere would turn away points that
// are inside the new shape. The sphere is in local space: half extents (2,1,3) give a radius of
// about 3.74. An infinite radius stands for no sphere, which leaves every point to the exact test.
void CoTriggerVolume::ShapeFieldsChanged() {
  m_reachCentre = GetShapePosition();
  m_reachRadius = std::numeric_limits<float>::infinity();
  switch (m_shapeKind) {
    case kShape_Box:
      m_reachRadius = vec3::Length((m_aabb.max - m_aabb.min) * 0.5f);
      break;
    case kShape_Sphere:
      m_reachRadius = std::fabs(m_sphere.radius);
      break;
    case kShape_OrientedBox:
      // The half extents bound the box only while its axes are unit and square.
      if (HasOrthonormalAxes(m_obb.frame)) m_reachRadius = vec3::Length(m_obb.halfExtents);
      break;
    default:
      // Every point is outside: the exact test answers that at once.
      break;
  }
  // A NaN radius fails the comparison too and becomes infinite, so it cannot reject points by
  // itself.
  if (!(m_reachRadius < std::numeric_limits<float>::infinity()))
    m_reachRadius = std::numeric_limits<float>::infinity();
}

CoTriggerVolume::LocalFrame CoTriggerVolume::GetLocalFrame(bool turnSphere) {
  // A clean cache holds what an update would compute again.
  if (IsDirty()) UpdateWorldTransform();
  const Transform world = GetCleanWorldTransform();
  LocalFrame frame;
  frame.origin = world.position;
  frame.rotation = world.rotation;
  // An oriented box always turns with the transform, an axis-aligned box never does, and a sphere
  // does only on request.
  frame.turn = m_shapeKind == kShape_OrientedBox || (turnSphere && m_shapeKind != kShape_Box);
  // Points are rarely near a trigger: most are turned away by the reach sphere.
  frame.reachCentre = frame.origin;
  frame.reachSq = std::numeric_limits<float>::infinity();
  // An infinite reach returns early with reachSq infinite, so no point is turned away.
  if (!(m_reachRadius < frame.reachSq)) return frame;
  vec3 centre = m_reachCentre;
  if (frame.turn) {
    // A rotation far from unit scales the turned point: no sphere then.
    const float norm = quat::Dot(world.rotation, world.rotation);
    if (!(std::fabs(norm - 1.0f) <= 1e-4f)) return frame;
    // A centre at the origin stays there under any rotation, so the turn is skipped.
    if (centre.x != 0.0f || centre.y != 0.0f || centre.z != 0.0f) {
      vec3 turned;
      quat::Rotate(turned, centre, world.rotation);
      centre = turned;
    }
  }
  frame.reachCentre = frame.origin + centre;
  // Generous against the rounding of both tests, which grows with the size of the
  // coordinates, and against a rotation not quite unit.
  const float reach =
      m_reachRadius * 1.01f + 1e-3f * (1.0f + MaxAbs(centre)) + 1e-5f * MaxAbs(frame.origin);
  // Squared so that a distance can be compared without a root. With a radius of 3.74, a centre of
  // (2,1,3) and the origin at (100,0,0), the reach is about 3.784 and its square about 14.32.
  frame.reachSq = reach * reach;
  return frame;
}

vec3 CoTriggerVolume::ToLocal(const LocalFrame& frame, vec3 worldPoint) {
  return PointInFrame(frame, worldPoint);
}

vec3 CoTriggerVolume::ToLocal(vec3 worldPoint, bool turnSphere) {
  return ToLocal(GetLocalFrame(turnSphere), worldPoint);
}

bool CoTriggerVolume::ContainsPoint(vec3 worldPoint) {
  // Builds a frame for each call; for many points, take GetLocalFrame once and pass it in. A
  // sphere's centre is not turned here.
  return ContainsPoint(GetLocalFrame(false), worldPoint);
}

bool CoTriggerVolume::ContainsPointExactly(const LocalFrame& frame, vec3 worldPoint) const {
  // A point exactly on the surface is inside; a NaN distance is outside.
  return SignedDistanceInline(PointInFrame(frame, worldPoint)) <= 0.0f;
}

float CoTriggerVolume::SignedDistance(vec3 d) const { return SignedDistanceInline(d); }

// Relative to the transform's position and before its rotation, so callers have to add the
// position themselves.
Box3 CoTriggerVolume::GetLocalBounds() const {
  switch (m_shapeKind) {
    case kShape_Box:
      return m_aabb;
    case kShape_Sphere: {
      const vec3 r{m_sphere.radius, m_sphere.radius, m_sphere.radius};
      return {m_sphere.centre - r, m_sphere.centre + r};
    }
    case kShape_OrientedBox: {
      Box3 bounds;
      OrientedBox3::GetBounds(bounds, m_obb);
      return bounds;
    }
    default:
      return {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
  }
}

float CoTriggerVolume::GetBoundingRadius() const {
  if (m_shapeKind == kShape_Sphere) return m_sphere.radius;
  if (m_shapeKind == kShape_None) return 0.0f;
  const Box3 bounds = GetLocalBounds();
  // Measured from the centre of the bounds, which need not be the transform's position. Sides of
  // 4, 2 and 6 give about 3.74.
  return vec3::Length((bounds.max - bounds.min) * 0.5f);
}

float CoTriggerVolume::GetInnerRadius() const {
  if (m_shapeKind == kShape_Sphere) return m_sphere.radius;
  if (m_shapeKind == kShape_None) return 0.0f;
  const Box3 bounds = GetLocalBounds();
  const vec3 size = bounds.max - bounds.min;
  // Half the shortest side: sides of 4, 2 and 6 give 1.
  return std::fmin(size.x, std::fmin(size.y, size.z)) * 0.5f;
}

// Duplicates are not filtered: a listener added twice is told twice and has to be removed twice.
void CoTriggerVolume::AddListener(ITriggerVolumeListener* listener) {
  if (!listener) return;
  m_listeners.Add(listener);
  listener->m_registrations.Add(this);
}

void CoTriggerVolume::RemoveListener(ITriggerVolumeListener* listener) {
  const int at = m_listeners.Find(listener);
  if (at < 0) return;
  Unregister(listener, uint32_t(at));
}

// The index must come from the current list. Swapping in the last entry changes the order in which
// the remaining listeners are told.
void CoTriggerVolume::Unregister(ITriggerVolumeListener* listener, uint32_t index) {
  m_listeners.RemoveAtSwap(index);
  const int mine = listener->m_registrations.Find(this);
  if (mine >= 0) listener->m_registrations.RemoveAtSwap(uint32_t(mine));
}
