#pragma once
// ObjectScope: one block of placed world content (an ObjectData resource) brought
// to life and taken away again. Its placed objects and occluders are spawned into
// a domain of its own; static collision, effects, lights and sounds belong to
// systems that do not exist yet, so those groups only keep their loaded flags.
// Main thread.
#include <cstdint>

#include "core/Name.h"
#include "core/math/Vec.h"
#include "reflect/RTTIType.h"
#include "resources/RsRef.h"
#include "world/EntityRef.h"
#include "world/level/LevelPlaceholders.h"
#include "world/level/ObjectData.h"

class Domain;
class SimWorld;

class ObjectScope : public RTTIObject {
  RTTI_DECLARE_CLASS(ObjectScope)

 public:
  ObjectScope() = default;
  ObjectScope(const RsRef<ObjectData>& data, const Name& name);
  // Unloads the placements and static objects; marks its domain destroyed and
  // unregisters it (once). The domain's entities are the owner's to destroy first.
  ~ObjectScope() override;
  ObjectScope(const ObjectScope&) = delete;
  ObjectScope& operator=(const ObjectScope&) = delete;

  // Static collision waits for physics: nothing is made and the flag stays clear.
  void LoadStaticObjects(const RsRef<CollisionShape>& shape, SimWorld* world, Domain* domain,
                         const char* nameText);
  void UnloadStaticObjects();
  // Lights become "Light%i_%s" entities in world 0; effects and sounds wait for
  // their systems. Records with a number that is not finite are skipped (logged).
  void LoadPlacements(const char* nameText, Domain* domain);
  void UnloadPlacements();
  // Registers the scope's area (nothing to register yet), then its placements.
  void AddToScene();
  // Makes the scope's domain, named after it, and spawns the placed objects and
  // occluders into it at the origin offset. Nothing for data that does not load
  // or when the domain exists.
  void SpawnObjects();

  const Name& GetName() const { return m_name; }
  vec3 m_origin{0.0f, 0.0f, 0.0f};
  const RsRef<ObjectData>& GetObjectData() const { return m_objectData; }
  // Another block of content for the same place (a world-state change); what
  // was spawned from the old one stays until the owner takes it away.
  void SetObjectData(const RsRef<ObjectData>& data);
  bool AreStaticObjectsLoaded() const { return m_staticLoaded; }
  bool ArePlacementsLoaded() const { return m_placementsLoaded; }
  Domain* GetDomain() const { return m_domain; }
  // The owner destroyed the domain.
  void ForgetDomain() { m_domain = nullptr; }
  // The light entities spawned by the placements.
  Array<EntityRef>& Lights() { return m_lights; }

 private:
  uint32_t SpawnLights(const ObjectData& data, const char* nameText, Domain* domain);

  Name m_name;
  int32_t m_sceneKey[2] = {-128, -128};
  RsRef<ObjectData> m_objectData;
  bool m_staticLoaded = false;
  Domain* m_domain = nullptr;
  bool m_placementsLoaded = false;
  bool m_inScene = false;  // its object and cache posted to the scene
  Array<EntityRef> m_lights{kMem_Entity};
};
