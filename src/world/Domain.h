#pragma once
// Domain: a named group of entities destroyed together (the player's, the
// terrain's, the persistent world state, the mission's, debug objects).
// Registered by name in one table, optionally in a tree, deleted in a deferred
// way after each world step. Simulation thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "reflect/RTTIType.h"
#include "world/EntityRef.h"

class Entity;
struct lua_State;

// The standard domain slots.
enum KnownDomain : int {
  kKD_Player = 0,
  kKD_Terrain = 1,
  kKD_WorldState = 2,
  kKD_GameMission = 3,
  kKD_Debug = 4,
  kKnownDomainCount = 5,
};

class Domain : public RTTIObject {
  RTTI_DECLARE_CLASS(Domain)

 public:
  // Unregistered, named "DefaultDomain": the way data makes one.
  Domain();
  // Named and registered.
  explicit Domain(const Name& name);
  ~Domain() override;
  Domain(const Domain&) = delete;
  Domain& operator=(const Domain&) = delete;

  // Maps the name to this domain unless the name is already taken.
  void Register();
  // Drops the mapping when it is this domain's; a destroyed domain then waits
  // (once) on the deleted-domain list.
  void Unregister();
  // The entity leaves its old domain and joins this one, taking its persistent
  // flag from this domain. Null does nothing.
  void AddEntity(Entity* entity);
  // Releases the entity's first handle among the members (the last member moves
  // into its place). The entity's own domain is left as it is.
  void RemoveEntity(Entity* entity);
  // While the domain system runs: queues every live member for destruction and
  // releases every handle, in member order.
  void DestroyAllEntities();
  void SetParent(Domain* parent);
  // The script "Destroy": marks the domain destroyed and unregisters it, so the
  // next cleanup deletes it. False (logged) for a domain its owner deletes.
  bool RequestDestroy();

  // Deletes the domains waiting on the deleted-domain list in list order; true
  // when any was deleted.
  static bool CleanupDeletedDomains();
  static void CreateStandardDomains();
  // Deletes the domains waiting on the deleted-domain list, the domains handed to
  // the system and the standard domains, empties the table and stops the domain
  // system. Domains other owners keep (levels, scopes, the rules' mission) are
  // theirs to delete.
  static void ShutdownDomains();
  static Domain* Find(const Name& name);
  // How script methods read their object from the stack; the script layer installs
  // it at start-up (null: script methods do nothing). Start-up thread only.
  using ScriptObjectReader = RTTIObject* (*)(lua_State* L, int index, const RTTIType* required);
  static void SetScriptObjectReader(ScriptObjectReader reader);
  static Domain* GetKnown(KnownDomain slot);
  // The mission slot is the game rules' to fill.
  static void SetKnown(KnownDomain slot, Domain* domain);
  static bool IsSystemRunning();
  static uint32_t DeletedCount();

  const Name& GetDomainName() const { return m_name; }
  Domain* GetParent() const { return m_parent; }
  const Array<Domain*>& GetChildren() const { return m_children; }
  uint32_t GetEntityCount() const { return m_entities.Count(); }
  const EntityRef& GetEntityRef(uint32_t index) const { return m_entities[index]; }
  bool IsDestroyed() const { return m_destroyed; }
  bool ContainsPersistentEntities() const { return m_persistent; }
  void SetContainsPersistentEntities(bool persistent) { m_persistent = persistent; }
  // Set for a domain its owner deletes directly: script may not destroy it.
  void SetDeletedByOwner(bool owned) { m_deletedByOwner = owned; }
  // For domains nobody else keeps (made by scripts): the domain system deletes
  // it at shutdown unless it is deleted before.
  void HandToDomainSystem();
  bool IsDeletedByOwner() const { return m_deletedByOwner; }

 private:
  friend class DomainAttributes;
  void RemoveChild(Domain* child);

  Name m_name;
  Array<EntityRef> m_entities{kMem_Entity};
  Domain* m_parent = nullptr;
  Array<Domain*> m_children{kMem_Entity};
  bool m_destroyed = false;
  bool m_persistent = true;
  bool m_deletedByOwner = false;
};
