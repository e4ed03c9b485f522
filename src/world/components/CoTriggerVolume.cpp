#include "world/components/CoTriggerVolume.h"

#include "reflect/Attribute.h"
#include "world/Entity.h"

RTTI_DEFINE_CLASS_EX(CoTriggerVolume, CoTransform, "CoTriggerVolume", "class CoTriggerVolume",
                     kMem_Entity, nullptr)
RTTI_NO_ATTRIBUTES(CoTriggerVolume)

void CoTriggerVolume::OnAttach() {
  CoTransform::OnAttach();
  if (m_shapeKind == kShape_AABB || m_shapeKind == kShape_Sphere || m_shapeKind == kShape_OBB)
    return;
  SetBox(Box3{{-1.f, -1.f, -1.f}, {1.f, 1.f, 1.f}});
}

void CoTriggerVolume::OnDetach() {
  m_listeners.Clear();
  CoTransform::OnDetach();
}

bool CoTriggerVolume::ContainsEntity(Entity* entity) const {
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
  // A listener may take itself or another off the list while being told.
  InlineArray<ITriggerVolumeListener*, 4> copy(kMem_Entity);
  copy.Append(m_listeners.Data(), m_listeners.Count());
  for (ITriggerVolumeListener* listener : copy)
    if (m_listeners.Find(listener) >= 0) listener->OnTriggerVolumeChanged(this, entered, left);
}

void CoTriggerVolume::SetBox(const Box3& box) {
  OrientedBox3 obb{mat4::kIdentity, (box.max - box.min) * 0.5f};
  const vec3 centre = (box.min + box.max) * 0.5f;
  obb.frame.SetRow3(3, centre);
  m_aabb = box;
  SetOrientedBox(obb);
}

void CoTriggerVolume::SetOrientedBox(const OrientedBox3& box) {
  m_obb = box;
  m_shapeKind = kShape_OBB;
  OnShapeChanged();
}

void CoTriggerVolume::SetSphere(const Sphere& sphere) {
  m_sphere = sphere;
  m_shapeKind = kShape_Sphere;
  OnShapeChanged();
}

void CoTriggerVolume::SetActive(bool active) {
  if (active == m_active) return;
  m_active = active;
  OnActiveChanged();
}

Box3 CoTriggerVolume::GetLocalBounds() const {
  switch (m_shapeKind) {
    case kShape_AABB:
      return m_aabb;
    case kShape_Sphere: {
      const vec3 r{m_sphere.radius, m_sphere.radius, m_sphere.radius};
      return Box3{m_sphere.centre - r, m_sphere.centre + r};
    }
    case kShape_OBB: {
      Box3 out;
      OrientedBox3::GetBounds(out, m_obb);
      return out;
    }
    default:
      return Box3{{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}};
  }
}
