/*
 * Builds debug lines and spheres as entities and remembers them for a later clear. CreateLine and
 * CreateSphere check their numbers, let MakeShapeEntity build and list the entity, then fill in
 * the returned shape component. Clear and Count work on that same list.
 */
#include "world/components/DebugShapeEntities.h"

#include <cmath>

#include "core/Array.h"
#include "core/Log.h"
#include "core/Name.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityRef.h"
#include "world/SimulationManager.h"
#include "world/WorldType.h"
#include "world/components/CoDebugRender.h"

namespace {

// Built on first use; each entry is a handle, so an entity destroyed elsewhere reads as null
// through Get.
Array<EntityRef>& List() {
  static Array<EntityRef> list(kMem_Debug);
  return list;
}

bool IsFinite(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The entity with its transform at `at` and its (default) shape component.
CoDebugRender* MakeShapeEntity(vec3 at) {
  SimWorld* world = SimulationManager::Instance().GetWorld(WORLD_Debug);
  if (!world) {
    LOG_ERROR(kLogCh_Render, "debug shape: no debug world");
    return nullptr;
  }
  static const Name kBaseName = Name::Static("DebugRenderEntity");
  Entity* entity = Entity::Create(kBaseName, world, Domain::GetKnown(kKD_Debug));
  if (!entity) return nullptr;
  auto* transform = new (kMem_Entity) CoTransform();
  auto* shape = new (kMem_Entity) CoDebugRender();
  // Neither component is attached to the entity yet, so both are deleted here by hand; deleting a
  // null one does nothing.
  if (!transform || !shape) {
    delete transform;
    delete shape;
    entity->Destroy();
    return nullptr;
  }
  entity->AddComponent(transform);
  entity->AddComponent(shape);
  transform->SetWorldPosition(at);
  // Listed only once complete, so a failed build never leaves an entry behind.
  List().Add(EntityRef(entity));
  return shape;
}

}  // namespace

Entity* DebugShapeEntities::CreateLine(vec3 start, vec3 end, vec3 colour) {
  if (!IsFinite(start) || !IsFinite(end)) {
    LOG_ERROR(kLogCh_Render, "debug line: non-finite end point refused");
    return nullptr;
  }
  CoDebugRender* shape = MakeShapeEntity(start);
  if (!shape) return nullptr;
  shape->SetRenderType(RT_Line);
  shape->m_lineStart = {0.0f, 0.0f, 0.0f};
  // The transform carries the start, so the end is stored relative to it: from (10, 0, 0) to (13,
  // 4, 0) it is (3, 4, 0).
  shape->m_lineEnd = end - start;
  shape->SetColor(colour);
  return shape->GetOwner();
}

Entity* DebugShapeEntities::CreateSphere(vec3 centre, float radius, vec3 colour, float alpha) {
  if (!IsFinite(centre) || !std::isfinite(radius)) {
    LOG_ERROR(kLogCh_Render, "debug sphere: non-finite centre or radius refused");
    return nullptr;
  }
  CoDebugRender* shape = MakeShapeEntity(centre);
  if (!shape) return nullptr;
  shape->SetRenderType(RT_Sphere);
  shape->m_sphere = {{0.0f, 0.0f, 0.0f}, radius};
  shape->SetColor(colour);
  shape->SetAlpha(alpha);
  return shape->GetOwner();
}

void DebugShapeEntities::Clear() {
  Array<EntityRef>& list = List();
  // Entities already gone or queued for destruction are passed over, so none is destroyed twice.
  for (EntityRef& ref : list)
    if (Entity* entity = ref.Get(); entity && !entity->IsPendingDestruction()) entity->Destroy();
  list.Free();
}

uint32_t DebugShapeEntities::Count() { return List().Count(); }
