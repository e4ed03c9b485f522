#pragma once
// SimulationManager: the one owner of the simulation worlds, indexed by
// WorldType, and of the entity handle table's life. Callers create the worlds
// and step them; there is no frame timing here yet. Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Box3.h"
#include "core/math/Vec.h"
#include "resources/RsRef.h"
#include "world/WorldType.h"

class Entity;
class Level;
class LevelData;
class SimWorld;
class TileManager;

class SimulationManager {
 public:
  static SimulationManager& Instance();

  // Sizes the entity handle table.
  virtual void Init();
  // Unloads a loaded level; then destroys every entity, deletes them and the
  // queued components, releases the handle table, then deletes the worlds.
  virtual void Shutdown();
  // Worlds 0 to 3, each initialised; nothing when they exist.
  virtual void CreateWorlds();
  // Destroys every world's entities and deletes the worlds, the last first.
  virtual void UnloadWorlds();

  // A new current level (an old one is unloaded first), loaded from the level
  // data: Level::Load's result. `start` (may be null) is a restored game's
  // player position.
  bool LoadLevel(RsRef<LevelData> level, const vec3* start);
  // Unloads and deletes the current level; nothing without one.
  void UnloadLevel();
  Level* GetLevel() const { return m_level; }
  // The box the physics worlds of worlds 0 and 3 span; the level load sets it.
  void SetWorldExtents(const Box3& extents) { m_worldExtents = extents; }
  const Box3& GetWorldExtents() const { return m_worldExtents; }
  // World 0's tile manager, or null.
  TileManager* GetTileManager() const;

  // The world of that number, or null.
  SimWorld* GetWorld(int number) const;
  uint32_t GetWorldCount() const { return m_worlds.Count(); }
  // The first live entity of the name in worlds 0 to 3, or null.
  Entity* FindEntityByName(const Name& name) const;
  // False while a world's step runs its components: deleting must then wait for
  // the world's own flush.
  static bool IsOutsideWorldTick();
  static void SetOutsideWorldTick(bool outside);
  // Every world's FlushDeletedEntities, then the queued components.
  void FlushDeletedEntities();

  virtual ~SimulationManager() = default;

 protected:
  SimulationManager() = default;

 private:
  Array<SimWorld*> m_worlds{kMem_Container};
  Level* m_level = nullptr;
  Box3 m_worldExtents{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
};
