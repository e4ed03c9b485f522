#pragma once
// SimulationManager: the one owner of the simulation worlds, indexed by
// WorldType, and of the entity handle table's life. Callers create the worlds
// and step them; there is no frame timing here yet. Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "world/WorldType.h"

class Entity;
class SimWorld;

class SimulationManager {
 public:
  static SimulationManager& Instance();

  // Sizes the entity handle table.
  virtual void Init();
  // Runs the shutdown hooks, destroys every entity, deletes them and the queued
  // components, releases the handle table, then deletes the worlds.
  virtual void Shutdown();
  // Adds a function that every Shutdown calls first, in the order added: holders
  // of entity handles outside any entity let them go there, before the table
  // their indices point into is released. Start-up only; at most kMaxShutdownHooks.
  static constexpr int kMaxShutdownHooks = 8;
  static void AddShutdownHook(void (*hook)());
  // Worlds 0 to 3, each initialised; nothing when they exist.
  virtual void CreateWorlds();
  // Destroys every world's entities and deletes the worlds, the last first.
  virtual void UnloadWorlds();

  // The world of that number, or null.
  SimWorld* GetWorld(int number) const;
  uint32_t GetWorldCount() const { return m_worlds.Count(); }
  // The first live entity of the name in worlds 0 to 3, or null.
  Entity* FindEntityByName(const Name& name) const;
  // Every world's FlushDeletedEntities, then the queued components.
  void FlushDeletedEntities();

  virtual ~SimulationManager() = default;

 protected:
  SimulationManager() = default;

 private:
  Array<SimWorld*> m_worlds{kMem_Container};
};
