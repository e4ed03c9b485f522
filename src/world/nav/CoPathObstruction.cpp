/*
 * Turns an entity's physics box or a set of marker entities into ground points and registers them
 * as one path obstruction. Attaching, or the arrival of a physics component, leads to SetActive,
 * which collects the points through GatherPoints and keeps the registry's handle for the later
 * removal. Points are read only at activation, so an entity that moves afterwards does not move
 * its obstruction until it is switched off and on again.
 */
#include "world/nav/CoPathObstruction.h"

#include "reflect/Any.h"
#include "reflect/Attribute.h"
#include "world/CoPhysics.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityRefText.h"
#include "world/SimulationManager.h"

RTTI_DEFINE_CLASS(CoPathObstruction, Component, kMem_Entity)
void CoPathObstruction::DeclareAttributes(AttributeList& list) {
  using C = CoPathObstruction;
  REFLECT_MEMBER(list, C, m_startActive, "StartActive")->SetDefault(Any(true));
  Describe(REFLECT_MEMBER(list, C, m_hardObstruction, "HardObstruction"),
           "A 'hard' obstruction will actually prevent movement through it.       "
           "                 A soft obstruction will only make the path cost more "
           "expensive,                        making it more likely to be avoided.")
      ->SetDefault(Any(true));
  REFLECT_MEMBER(list, C, m_usePhysics, "UsePhysics")->SetDefault(Any(false));
  REFLECT_MEMBER(list, C, m_obstructionPoints, "ObstructionPoints");
  REFLECT_MEMBER(list, C, m_obstructionPointNames, "ObstructionPointNames");
}

namespace {

bool IsPhysics(const Component* component) {
  const RTTIType* physics = CoPhysics::CachedType ? CoPhysics::CachedType : CoPhysics::StaticType();
  return component && component->GetType()->IsA(physics);
}

}  // namespace

void CoPathObstruction::OnAttach() {
  // A physics-based obstruction waits for OnComponentAdded, since its points come from the physics
  // component.
  if (m_startActive && !m_usePhysics) SetActive(true);
}

void CoPathObstruction::OnDetach() { SetActive(false); }

void CoPathObstruction::OnComponentAdded(Component* other) {
  if (IsPhysics(other) && m_startActive && m_usePhysics) SetActive(true);
}

void CoPathObstruction::GatherPoints(Array<vec3>* points) {
  Entity* owner = GetOwner();
  if (!owner) return;
  if (m_usePhysics) {
    auto* physics = static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics));
    if (!physics) return;
    // The box is the body's own: its transform, brought up to date first.
    const Transform t = physics->GetWorldTransform();
    // Only the bottom face is used, its corners listed in order around the edge. With min
    // (-1,0,-3), max (1,2,3), no rotation and position (10,0,0), the points are (11,0,3),
    // (11,0,-3), (9,0,-3), (9,0,3).
    const Box3 box = physics->GetLocalBounds();
    const vec3 corners[4] = {{box.max.x, box.min.y, box.max.z},
                             {box.max.x, box.min.y, box.min.z},
                             {box.min.x, box.min.y, box.min.z},
                             {box.min.x, box.min.y, box.max.z}};
    for (const vec3& c : corners) {
      vec3 turned;
      quat::Rotate(turned, c, t.rotation);
      points->Add(turned + t.position);
    }
    return;
  }
  // Names are read only while no reference is held.
  if (m_obstructionPoints.IsEmpty())
    for (const Name& name : m_obstructionPointNames)
      if (Entity* e = SimulationManager::Instance().FindEntityByName(name))
        m_obstructionPoints.Add(EntityRef(e));
  // References found by name stay in the list, so later activations skip the lookup. Entities that
  // no longer resolve or lack a transform add no point.
  for (EntityRef& ref : m_obstructionPoints) {
    Entity* e = ref.Get();
    if (!e) continue;
    auto* transform = static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform));
    if (transform) points->Add(transform->GetWorldPosition());
  }
}

void CoPathObstruction::SetActive(bool active) {
  if (active == m_active) return;
  // Records the request, not the outcome: it stays true even when no points are found and nothing
  // is registered.
  m_active = active;
  physics::PathObstructionRegistry& registry = physics::PathObstructionRegistry::Instance();
  if (!active) {
    // The handle is kept, so a reactivation can still ask the registry about the old obstruction.
    registry.Remove(m_handle);
    return;
  }
  // One queued to go at the next update counts as gone: a deactivation and an
  // activation in one step register afresh.
  if (registry.Resolve(m_handle) && !registry.IsGoing(m_handle)) return;
  Array<vec3> points(kMem_Entity);
  GatherPoints(&points);
  if (points.IsEmpty()) return;
  m_handle = registry.Create(points.Data(), points.Count(), m_hardObstruction);
}
