/*
 * Brings an ObjectData to life as entities and takes it away again, by two separate paths.
 * AddToScene spawns the lights and posts the data to the scene, and UnloadPlacements undoes both;
 * SpawnObjects creates a domain and fills it with placed objects and occluders. Flags and the
 * domain pointer keep each path from running twice. Spawned positions are offset by m_origin, so
 * it must be set before either path runs.
 */
#include "world/level/ObjectScope.h"

#include <cmath>
#include <cstdio>

#include "core/Log.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/LightPlacement.h"
#include "world/SceneServices.h"
#include "world/SimulationManager.h"
#include "world/level/Level.h"

RTTI_DEFINE_CLASS(ObjectScope, RTTIObject, kMem_Entity)
RTTI_NO_ATTRIBUTES(ObjectScope)

ObjectScope::ObjectScope(const RsRef<ObjectData>& data, const Name& name)
    : m_name(name), m_objectData(data) {
  // The first half tells unnamed scopes from named ones, the second is the resource index.
  // AddToScene posts the scene object under this pair.
  m_sceneKey[0] = name.IsEmpty() ? -128 : -12;
  m_sceneKey[1] = int32_t(RsHandleIndex(data.GetHandle()));
}

void ObjectScope::SetObjectData(const RsRef<ObjectData>& data) {
  m_objectData = data;
  m_sceneKey[1] = int32_t(RsHandleIndex(data.GetHandle()));
}

ObjectScope::~ObjectScope() {
  // AddToScene puts the lights into the terrain domain, not m_domain, so they have to be destroyed
  // separately from it.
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

namespace {

bool FiniteVec(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Every number of the record finite.
bool IsFinite(const LightRecord& r) {
  const float numbers[] = {
      r.rotation.x,      r.rotation.y,  r.rotation.z,   r.rotation.w,        r.scale,
      r.brightness,      r.flickerRate, r.flickerScale, r.shadowAttenuation, r.lodScale,
      r.innerBrightness, r.innerRadius, r.outerRadius,  r.diameter,          r.farDistance,
      r.nearDistance,    r.fieldOfView};
  for (float f : numbers)
    if (!std::isfinite(f)) return false;
  return FiniteVec(r.position) && FiniteVec(r.lightPosition) && FiniteVec(r.color) &&
         FiniteVec(r.innerColor) && FiniteVec(r.projectionVector) && FiniteVec(r.upVector);
}

}  // namespace

void ObjectScope::LoadPlacements(const char* nameText, Domain* domain) {
  if (m_placementsLoaded) return;
  const ObjectData* data = m_objectData.Get();
  if (!data) return;
  // Set only once the data is there, so a call that comes too early can be repeated later. It is
  // set even if no light gets spawned.
  m_placementsLoaded = true;
  SpawnLights(*data, nameText ? nameText : "", domain);
}

uint32_t ObjectScope::SpawnLights(const ObjectData& data, const char* nameText, Domain* domain) {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  uint32_t count = 0;
  for (uint32_t i = 0; i < data.m_lights.Count(); ++i) {
    const LightRecord& r = data.m_lights[i];
    if (!IsFinite(r)) {
      const char* dataName = RsRef<ObjectData>::GetShortName(m_objectData.GetHandle());
      LOG_WARN(kLogCh_Tile, "%s: light record %u has a value that is not finite; skipped",
               dataName ? dataName : "(unnamed object data)", i);
      continue;
    }
    // The component is made before its entity, so a record that yields none leaves no empty entity
    // behind; if the entity fails instead, the component must be deleted by hand.
    Component* light = MakePlacedLight(r);
    if (!light) continue;
    char base[64];
    // Object 7 with nameText "dock" becomes "Light7_dock"; longer names are cut to 63 characters.
    snprintf(base, sizeof base, "Light%i_%s", int(r.objectId), nameText);
    Entity* entity = Entity::Create(Name(base), world, domain);
    if (!entity) {
      delete light;
      continue;
    }
    auto* transform = new (kMem_Entity) CoTransform();
    entity->AddComponent(transform);
    transform->SetWorldTransform(Transform{m_origin + r.position, r.rotation});
    entity->AddComponent(light);
    m_lights.Add(EntityRef(entity));
    ++count;
  }
  return count;
}

void ObjectScope::UnloadPlacements() {
  // Comes before the placements test because AddToScene can post the scene object while the data
  // is still unavailable and no placements are loaded.
  if (m_inScene) SceneServices::Get().RemoveSceneObject(m_sceneKey);
  m_inScene = false;
  if (!m_placementsLoaded) return;
  m_placementsLoaded = false;
  for (EntityRef& ref : m_lights)
    if (Entity* e = ref.Get(); e && !e->IsPendingDestruction()) e->Destroy();
  m_lights.Clear();
}

void ObjectScope::AddToScene() {
  LoadPlacements(m_name.CStr(), Domain::GetKnown(kKD_Terrain));
  if (m_inScene || m_objectData.IsNull()) return;
  SceneServices::Get().AddSceneObject(m_sceneKey, m_objectData.GetHandle(), m_origin);
  m_inScene = true;
}

void ObjectScope::SpawnObjects() {
  if (m_domain || m_objectData.IsNull()) return;
  const ObjectData* data = m_objectData.Get();
  if (!data) return;
  // Created only after the data was obtained, since an existing domain blocks later calls. Data
  // with neither placed objects nor occluders still gets one.
  m_domain = new (kMem_Entity) Domain(m_name);
  if (!data->m_placedObjects.IsEmpty())
    Level::SpawnObjects(data->m_placedObjects, m_origin, m_domain, nullptr);
  if (!data->m_occluders.IsEmpty())
    Level::SpawnOccluders(data->m_occluders, m_origin, m_domain, nullptr);
}
