#include "world/components/CoTriggerVolume.h"

#include <cmath>

#include "core/math/Quat.h"
#include "reflect/Attribute.h"
#include "world/Entity.h"

RTTI_DEFINE_ABSTRACT_CLASS(CoTriggerVolume, CoTransform, kMem_Entity)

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

ITriggerVolumeListener::~ITriggerVolumeListener() {
  // Each registration is taken off its trigger; Unregister drops our record.
  while (!m_registrations.IsEmpty())
    m_registrations[m_registrations.Count() - 1]->RemoveListener(this);
}

CoTriggerVolume::CoTriggerVolume() {
  m_obb.frame = mat4::kIdentity;
  m_obb.halfExtents = {0.0f, 0.0f, 0.0f};
}

CoTriggerVolume::~CoTriggerVolume() { ForgetListeners(); }

void CoTriggerVolume::OnAttach() {
  if (m_shapeKind == kShape_Box || m_shapeKind == kShape_Sphere ||
      m_shapeKind == kShape_OrientedBox)
    return;
  SetBox({{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}});
}

void CoTriggerVolume::OnDetach() { ForgetListeners(); }

void CoTriggerVolume::ForgetListeners() {
  for (ITriggerVolumeListener* listener : m_listeners) {
    const int at = listener->m_registrations.Find(this);
    if (at >= 0) listener->m_registrations.RemoveAtSwap(uint32_t(at));
  }
  m_listeners.Clear();
}

bool CoTriggerVolume::ContainsEntity(Entity* entity) {
  const int32_t index = entity ? entity->GetHandleIndex() : -1;
  for (const TriggerOccupant& occupant : GetOccupants())
    if (occupant.entity.Index() == index) return true;
  return false;
}

void CoTriggerVolume::NotifyListeners(const Array<TriggerOccupant>& entered,
                                      const Array<TriggerOccupant>& left) {
  if (entered.IsEmpty() && left.IsEmpty()) return;
  if (m_listeners.Count() == 1) {
    m_listeners[0]->OnTriggerVolumeChanged(this, entered, left);
    return;
  }
  if (m_listeners.IsEmpty()) return;
  // A listener may take itself or another off while it is told.
  InlineArray<ITriggerVolumeListener*, 4> snapshot(kMem_Entity);
  snapshot.Append(m_listeners.Data(), m_listeners.Count());
  for (ITriggerVolumeListener* listener : snapshot)
    if (m_listeners.Find(listener) >= 0) listener->OnTriggerVolumeChanged(this, entered, left);
}

void CoTriggerVolume::SetBox(const Box3& box) {
  m_obb.frame = mat4::kIdentity;
  m_obb.frame.SetRow3(3, (box.min + box.max) * 0.5f);
  m_obb.halfExtents = (box.max - box.min) * 0.5f;
  m_shapeKind = kShape_OrientedBox;
  OnShapeChanged();
}

void CoTriggerVolume::SetOBB(OrientedBox3 box) {
  m_obb = box;
  m_shapeKind = kShape_OrientedBox;
  OnShapeChanged();
}

void CoTriggerVolume::SetSphere(Sphere sphere) {
  m_sphere = sphere;
  m_shapeKind = kShape_Sphere;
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
  OnShapeChanged();
}

void CoTriggerVolume::SetActive(bool active) {
  if (active == m_active) return;
  m_active = active;
  OnActiveChanged();
}

vec3 CoTriggerVolume::ToLocal(vec3 worldPoint, bool turnSphere) {
  UpdateWorldTransform();
  const Transform frame = GetWorldTransform();
  vec3 d = worldPoint - frame.position;
  if (m_shapeKind == kShape_OrientedBox || (turnSphere && m_shapeKind != kShape_Box)) {
    quat inverse;
    quat::Inverse(inverse, frame.rotation);
    vec3 turned;
    quat::Rotate(turned, d, inverse);
    d = turned;
  }
  return d;
}

bool CoTriggerVolume::ContainsPoint(vec3 worldPoint) {
  return SignedDistance(ToLocal(worldPoint, false)) <= 0.0f;
}

float CoTriggerVolume::SignedDistance(vec3 d) const {
  switch (m_shapeKind) {
    case kShape_Box: {
      const vec3 c = (m_aabb.min + m_aabb.max) * 0.5f;
      const vec3 h = (m_aabb.max - m_aabb.min) * 0.5f;
      const float ex = std::fabs(c.x - d.x) - h.x;
      const float ey = std::fabs(c.y - d.y) - h.y;
      const float ez = std::fabs(c.z - d.z) - h.z;
      return std::fmax(ex, std::fmax(ey, ez));
    }
    case kShape_Sphere:
      return vec3::Length(d - m_sphere.centre) - m_sphere.radius;
    case kShape_OrientedBox: {
      const vec3 v = d - m_obb.frame.Row3(3);
      const float ex = std::fabs(vec3::Dot(v, m_obb.frame.Row3(0))) - m_obb.halfExtents.x;
      const float ey = std::fabs(vec3::Dot(v, m_obb.frame.Row3(1))) - m_obb.halfExtents.y;
      const float ez = std::fabs(vec3::Dot(v, m_obb.frame.Row3(2))) - m_obb.halfExtents.z;
      return std::fmax(ex, std::fmax(ey, ez));
    }
    default:
      return kNoShapeDistance;
  }
}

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
  return vec3::Length((bounds.max - bounds.min) * 0.5f);
}

float CoTriggerVolume::GetInnerRadius() const {
  if (m_shapeKind == kShape_Sphere) return m_sphere.radius;
  if (m_shapeKind == kShape_None) return 0.0f;
  const Box3 bounds = GetLocalBounds();
  const vec3 size = bounds.max - bounds.min;
  return std::fmin(size.x, std::fmin(size.y, size.z)) * 0.5f;
}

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

void CoTriggerVolume::Unregister(ITriggerVolumeListener* listener, uint32_t index) {
  m_listeners.RemoveAtSwap(index);
  const int mine = listener->m_registrations.Find(this);
  if (mine >= 0) listener->m_registrations.RemoveAtSwap(uint32_t(mine));
}
