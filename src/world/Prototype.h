#pragma once
// Prototype: the entity recipe. Adds the world an entity joins and the debug and
// compile switches to RTTIPrototype, and fills its build steps for entities:
// existing components collected, transforms placed, new components attached and
// a failed build taken apart. SpawnEntity makes an entity of the chain's concrete
// class in a domain, through the compiled record when there is one. Spawning runs
// on the simulation thread; loading (which only copies settings) on any one.
#include <cstdint>

#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "reflect/RTTIPrototype.h"
#include "world/WorldType.h"

class Domain;
class Entity;

class Prototype : public RTTIPrototype {
  RTTI_DECLARE_CLASS(Prototype)

 public:
  // The root every entity prototype derives from; concrete class Entity.
  static constexpr const char* kBaseEntityName = "BaseEntity";

  // Also takes the other's world and switches when it is a Prototype.
  void CopyFrom(const RTTIPrototype& other, bool copyBody) override;
  // Through the compiled record when there is one (always succeeds), else from text.
  bool Instantiate(RTTIObject* instance, bool placed, const vec3& position, const quat& orientation,
                   float scale) override;
  using RTTIPrototype::Instantiate;
  // A plain Entity takes the class record and base name of the nearest prototype
  // that has one; then its components go in the list.
  void CollectComponents(RTTIObject* instance, PrototypePartList& parts) override;
  void FinishInstance(RTTIObject* instance) override;
  // Parts the entity holds are taken apart (state exited, detached, queued); the
  // others deleted. An entity is queued for destruction (joining the leaf's world
  // first when it has none, so that it is deleted at all).
  void DestroyPartial(RTTIObject* object, PrototypePartList& parts) override;
  // Joins the leaf's world when the entity has none, then attaches every part the
  // entity does not hold yet, in list order.
  void AddComponents(RTTIObject* instance, PrototypePartList& parts) override;
  void PlaceInstance(RTTIObject* instance, PrototypePartList& parts, const vec3& position,
                     const quat& orientation, float scale) override;
  // A component the entity holds is taken apart instead of deleted while attached.
  void RemovePart(RTTIObject* instance, RTTIObject* part) override;

  // Null for a null domain, an abstract prototype or chain, or a failed build
  // (the partly built entity is then destroyed after the tick).
  static Entity* SpawnEntity(RTTIPrototype* prototype, Domain* domain, bool place,
                             const vec3& position, const quat& rotation, float scale);
  static Entity* SpawnEntity(RTTIPrototype* prototype, Domain* domain);

  // Makes Prototype the class of new prototypes and registers "BaseEntity" (once).
  static void RegisterBaseEntity();
  // Called with each entity built from a prototype with RegisterForDebug set; none
  // until a debug entity registry installs one.
  using DebugRegistrar = void (*)(Entity* entity);
  static void SetDebugRegistrar(DebugRegistrar registrar);

  WorldType GetWorld() const { return m_world; }
  bool GetRegisterForDebug() const { return m_registerForDebug; }
  bool GetCompile() const { return m_compile; }

  WorldType m_world = WORLD_Game;
  bool m_registerForDebug = false;
  bool m_noOptimize = false;
  bool m_compile = true;
};

// Takes apart a component an entity holds: exits its current state, empties its
// action queue, detaches it and queues it for deletion.
class Component;
void TakeComponentApart(Entity* entity, Component* component);
