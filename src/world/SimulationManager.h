#pragma once
// SimulationManager: the one owner of the simulation worlds, indexed by
// WorldType, and of the entity handle table's life. Once a game runs, Tick
// decides each frame how many fixed ticks each world runs: world 0 (lockstep)
// by its own clock and stepping mode, worlds 1 and 3 on the game time world 0
// consumed, world 2 on the raw frame time. Main thread only.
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
class LevelTerrain;

class SimulationManager {
 public:
  static SimulationManager& Instance();

  // Catch-up counter and tick count to 0, the standard domains created.
  virtual void Init();
  // Runs the shutdown hooks, unloads a loaded level, destroys every entity, deletes
  // them and the queued components, releases the handle table, then deletes the worlds.
  virtual void Shutdown();
  // Adds a function that every Shutdown calls first, in the order added: holders
  // of entity handles outside any entity let them go there, before the table
  // their indices point into is released. Start-up only; at most kMaxShutdownHooks.
  static constexpr int kMaxShutdownHooks = 8;
  static void AddShutdownHook(void (*hook)());
  // Worlds 0 to 3, each initialised; nothing when they exist.
  virtual void CreateWorlds();
  // The input slots let go and the streams go, the standard domains' entities
  // are destroyed, every world's entities are destroyed and deleted, the worlds
  // deleted (the last first); not running.
  virtual void UnloadWorlds();

  // One frame of t seconds (below 0 or NaN: 0); nothing while not running.
  virtual void Tick(float t);
  // Worlds 0, 1 and 3 for one frame; counts[n] gets world n's ticks. Nothing
  // while the game is paused.
  void StepWorlds(float t, uint32_t counts[4]);

  // 0 free-running; 1 every frame a pair of world-0 ticks, each after its input;
  // 2 as 1, but the game's first frame a single tick.
  void SetSteppingMode(int mode) { m_steppingMode = mode; }
  int GetSteppingMode() const { return m_steppingMode; }
  void SetRunning(bool running) { m_running = running; }
  bool IsRunning() const { return m_running; }
  // Ticks of worlds 0, 1 and 2 since Init (the renderer's stamps).
  uint64_t GetTickCount() const { return m_tickCount; }
  int GetCatchUpCounter() const { return m_catchUp; }
  void SetWorkerCount(int count) { m_workerCount = count; }
  int GetWorkerCount() const { return m_workerCount; }
  // Slot 0 (dilation) or 1 (speed) of worlds 0, 1 and 3; refused with a "Sim"
  // line for another slot or a factor not finite or not above 0.
  bool SetTimeScale(int slot, float factor);
  // How long a paired step waits for world 0's input before the frame is given up.
  static constexpr double kReadyWaitSeconds = 0.25;
  // The clock the wait reads (seconds); null restores the platform's.
  static void SetWaitClock(double (*clock)());

  // A new current level (an old one is unloaded first), loaded from the level
  // data: Level::Load's result. `start` (may be null) is a restored game's
  // player position.
  bool LoadLevel(RsRef<LevelData> level, const vec3* start);
  // Unloads and deletes the current level; nothing without one.
  void UnloadLevel();
  Level* GetLevel() const { return m_level; }
  // The box the physics worlds of worlds 0 and 3 span; the level load sets it.
  // World 0's physics, when it already exists, takes the new box at once.
  void SetWorldExtents(const Box3& extents);
  const Box3& GetWorldExtents() const { return m_worldExtents; }
  // World 0's tile manager, or null.
  LevelTerrain* GetTileManager() const;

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
  // Steps world 0 until it is ready and steps it, `steps` times; false (logged
  // once a stall) when the wait ran out, with the steps left kept for next frame.
  bool StepPaired(SimWorld& world, uint32_t steps, uint32_t& count);
  static bool IsGamePaused();

  Array<SimWorld*> m_worlds{kMem_Container};
  Level* m_level = nullptr;
  Box3 m_worldExtents{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
  int m_workerCount = 1;
  bool m_running = false;
  int m_steppingMode = 0;
  uint64_t m_tickCount = 0;
  int m_catchUp = 0;
  // Ticks of a pair a stalled frame left for the next.
  uint32_t m_pairLeft = 0;
  bool m_stalled = false;
};
