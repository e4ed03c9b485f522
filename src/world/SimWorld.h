#pragma once
// SimWorld: one simulation world. It holds its entities' components in groups by
// class, names its entities, owns its deterministic generator and deletes
// destroyed entities between steps. The caller steps it (one fixed step a call).
// Main (simulation) thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Name.h"
#include "core/math/Random.h"
#include "world/EntityRef.h"
#include "world/WorldType.h"

class Component;
class Entity;
class RTTIType;
class TileManager;
namespace physics {
class PhysicsWorld;
}

class SimWorld {
 public:
  static constexpr float kStepLength = 1.f / 30.f;

  explicit SimWorld(WorldType number);
  // Destroys and deletes every entity still named here.
  virtual ~SimWorld();
  SimWorld(const SimWorld&) = delete;
  SimWorld& operator=(const SimWorld&) = delete;

  // Registers the component groups of the classes that exist.
  virtual void Init();
  // Destroys and deletes entities while any stay named (at most five rounds).
  virtual void Clear();
  // One step: flush, count, step physics, tick the components, flush.
  virtual void Step();
  // The component passes of one step, in their fixed order of groups.
  virtual void Tick(float h);
  // Deletes the queued entities and the queued components until none is left.
  virtual void FlushDeletedEntities();
  // Destroy on every entity of the world, in handle order.
  virtual void DestroyAllEntities();
  // Into the first group whose class the component's class is or derives from,
  // else the ungrouped list.
  virtual void AddComponent(Component* component);
  // Out of that list, the others keeping their order; nothing when absent.
  virtual void RemoveComponent(Component* component);

  // Index of the first group taking the class, or -1.
  int FindComponentGroup(const RTTIType* type) const;
  // Appends every component of the world of that class or a class derived from it.
  static void CollectComponents(Array<Component*>& out, const SimWorld& world,
                                const RTTIType* type);

  // Maps the entity's name to its handle, replacing an older mapping. An
  // automatic name takes the next number of this world whose "%s_%04X" text is
  // unused; the text itself is made only when asked for (Entity::GetName).
  void RegisterEntityName(Entity* entity);
  // Removes the entity's name, only while it maps to this entity.
  void UnregisterEntityName(Entity* entity);
  // The live entity of that name here, or null.
  Entity* FindEntityByName(const Name& name) const;
  // Called after each component's tick and state update while set (the sync
  // trace records the simulation through it); null removes it.
  using TraceHook = void (*)(void* user, const Component* component);
  void SetTraceHook(TraceHook hook, void* user) {
    m_traceHook = hook;
    m_traceUser = user;
  }
  TraceHook GetTraceHook() const { return m_traceHook; }
  // Appends the entity to the deletion queue (Entity::Destroy does it).
  void QueueDeletion(Entity* entity) { m_deletionQueue.Add(entity); }

  // The terrain's tile manager, owned (world 0 holds the level's).
  void SetTileManager(TileManager* manager);
  TileManager* GetTileManager() const { return m_tileManager; }

  // Worlds 0 and 3 simulate physics; the others answer null.
  physics::PhysicsWorld* GetPhysicsWorld() const { return m_physics; }
  // The step period the game loop steps this world by, and its rate. Stored as
  // given; the caller keeps it within its bounds.
  void SetStepPeriod(float period) {
    m_stepPeriod = period;
    m_stepRate = 1.f / period;
  }
  float GetStepPeriod() const { return m_stepPeriod; }
  float GetStepRate() const { return m_stepRate; }
  // The tick limit (-1: none).
  void SetMaxTicks(int32_t limit) { m_maxTicks = limit; }
  int32_t GetMaxTicks() const { return m_maxTicks; }
  // Time-scale slots multiply into the world's time scale, recomputed on next use.
  static constexpr int kTimeScaleSlots = 4;
  void SetTimeScale(int slot, float scale);
  float GetTimeScale(int slot) const { return m_timeScales[slot]; }
  // The product of the slots.
  float GetTimeScale();

  Random& GetRandom() { return m_random; }
  WorldType GetNumber() const { return m_number; }
  uint32_t GetTotalTicks() const { return m_totalTicks; }
  double GetSimulationTime() const { return m_simulationTime; }
  uint32_t GetNamedCount() const { return m_names.Count() + m_automaticNames.Count(); }
  uint32_t GetGroupCount() const { return m_groups.Count(); }
  const RTTIType* GetGroupClass(uint32_t group) const { return m_groups[group].type; }
  const Array<Component*>& GetGroup(uint32_t group) const { return m_groups[group].members; }
  const Array<Component*>& GetUngrouped() const { return m_ungrouped; }
  uint32_t GetDeletionQueueCount() const { return m_deletionQueue.Count(); }

 private:
  struct Group {
    const RTTIType* type = nullptr;
    Array<Component*> members{kMem_Entity};
  };
  Array<Component*>* ListFor(const RTTIType* type);
  bool AutomaticNameTaken(const Name& base, uint32_t number);
  void CountExplicitNumber(const Name& name, bool added);
  // The automatically named entity whose name has this text, or null.
  Entity* FindAutomaticName(const Name& name) const;
  // FindComponentGroup through a direct-mapped cache (a pure function of the type).
  int CachedGroupOf(const RTTIType* type);
  // Ticks a copy of the list: Tick, then the state machine, for attached members.
  // The copy lives in this world's buffer for the current nesting level, so a
  // step allocates nothing once the buffers have grown to the groups.
  void UpdateComponentGroup(const Array<Component*>& list, float h);
  void UpdateGroupByName(const Name& className, float h);

  Random m_random;
  WorldType m_number;
  physics::PhysicsWorld* m_physics = nullptr;
  Array<Entity*> m_deletionQueue{kMem_Entity};
  // Explicit names. Automatic ones are filed by number, so that naming a spawn
  // interns no text; a lookup by text splits it into base and number.
  HashTable<Name, EntityRef> m_names{kMem_Entity, 1};
  HashTable<uint32_t, EntityRef> m_automaticNames{kMem_Entity, 1};
  // How many explicit names end as the automatic name of each number would:
  // only those numbers need their text checked before they are handed out.
  HashTable<uint32_t, uint32_t> m_explicitNumbers{kMem_Entity};
  Array<Component*> m_ungrouped{kMem_Entity};
  Array<Group> m_groups{kMem_Entity};
  struct GroupCacheEntry {
    const RTTIType* type = nullptr;
    const RTTIType* parent = nullptr;
    int group = -1;
  };
  GroupCacheEntry m_groupCache[32];
  // One copy buffer a nesting level of passes (a component's tick may step this
  // world again); deeper levels copy into a buffer of their own.
  static constexpr int kKeptPassLevels = 4;
  struct PassCopy {
    Array<Component*> members{kMem_Entity};
  };
  PassCopy m_passCopies[kKeptPassLevels];
  int m_passDepth = 0;
  TileManager* m_tileManager = nullptr;
  TraceHook m_traceHook = nullptr;
  void* m_traceUser = nullptr;
  uint32_t m_totalTicks = 0;
  uint32_t m_nameCounter = 0;
  float m_stepPeriod = kStepLength;
  float m_stepRate = 1.f / kStepLength;
  int32_t m_maxTicks = -1;
  float m_timeScales[kTimeScaleSlots] = {1.f, 1.f, 1.f, 1.f};
  float m_timeScale = 1.f;
  bool m_timeScaleDirty = false;
  double m_simulationTime = 0.0;
};
