#include "world/level/ObjectScope.h"

#include "world/Domain.h"
#include "world/Entity.h"
#include "world/level/Level.h"

RTTI_DEFINE_CLASS(ObjectScope, RTTIObject, kMem_Entity)
RTTI_NO_ATTRIBUTES(ObjectScope)

ObjectScope::ObjectScope(const RsRef<ObjectData>& data, const Name& name)
    : m_name(name), m_objectData(data) {
  m_sceneKey[0] = name.IsEmpty() ? -128 : -12;
  m_sceneKey[1] = int32_t(RsHandleIndex(data.GetHandle()));
}

ObjectScope::~ObjectScope() {
  UnloadPlacements();
  UnloadStaticObjects();
  if (m_domain && !m_domain->IsDestroyed()) m_domain->RequestDestroy();
  m_domain = nullptr;
}

void ObjectScope::LoadStaticObjects(const RsRef<CollisionShape>& shape, SimWorld* world,
                                    Domain* domain, const char* nameText) {
  (void)shape;
  (void)world;
  (void)domain;
  (void)nameText;
}

void ObjectScope::UnloadStaticObjects() { m_staticLoaded = false; }

void ObjectScope::LoadPlacements(const char* nameText, Domain* domain) {
  (void)nameText;
  (void)domain;
  if (m_placementsLoaded || !m_objectData.Get()) return;
  m_placementsLoaded = true;
}

void ObjectScope::UnloadPlacements() { m_placementsLoaded = false; }

void ObjectScope::AddToScene() { LoadPlacements(m_name.CStr(), Domain::GetKnown(kKD_Terrain)); }

void ObjectScope::SpawnObjects() {
  if (m_domain || m_objectData.IsNull()) return;
  const ObjectData* data = m_objectData.Get();
  if (!data) return;
  m_domain = new (kMem_Entity) Domain(m_name);
  if (!data->m_placedObjects.IsEmpty())
    Level::SpawnObjects(data->m_placedObjects, m_origin, m_domain, nullptr);
  if (!data->m_occluders.IsEmpty())
    Level::SpawnOccluders(data->m_occluders, m_origin, m_domain, nullptr);
}
