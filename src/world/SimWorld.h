#pragma once
// SimWorld: one simulation world. It holds its entities' components in groups by
// class, names its entities, owns its deterministic generator and deletes
// destroyed entities between steps. It keeps its own clock: each frame Advance
// feeds the accumulator and ShouldStep says whether another fixed step is due;
// Step runs one. Main (simulation) thread only; tasks queued on its dispatchers
// run on its "Sim" pool and apply their results in their finish, in queue order.
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Name.h"
#include "core/math/Random.h"
#include "core/math/Vec.h"
#include "world/EntityRef.h"
#include "world/WorldType.h"

class Component;
class CoPhysics;
class Entity;
class InputStream;
class Message;
class RTTIType;
class TaskDispatcher;
class ThreadPool;
class LevelTerrain;
class PathSystem;
class EntityPartitionAccess;
namespace physics {
class PhysicsWorld;
}

class SimWorld {
 public:
  static constexpr float kStepLength = 1.f / 30.f;
  // Ticks a frame at most; with the speed factor above kFastSpeed, kFastStepCap.
  static constexpr uint32_t kStepCap = 2;
  static constexpr uint32_t kFastStepCap = 8;
  static constexpr float kFastSpeed = 1.00001f;
  // A frame longer than this runs one tick at most.
  static constexpr float kLongFrame = 0.5f;
  // World 0's "Sim" workers in the program.
  static constexpr int kDefaultSimWorkers = 2;

  explicit SimWorld(WorldType number);
  // Destroys and deletes every entity still named here.
  virtual ~SimWorld();
  SimWorld(const SimWorld&) = delete;
  SimWorld& operator=(const SimWorld&) = delete;

  // Creates the task pool (world 0 gets the "Sim" workers, the others none, so
  // their tasks run inline) and its dispatchers, then registers the component
  // groups of the classes that exist.
  virtual void Init();
  // Destroys and deletes entities while any stay named (at most five rounds).
  virtual void Clear();
  // Clear, then back to what Init left: clock, tick count, time scales, limits,
  // generator, name numbers, no grid, tile manager or trace hook. The task pool,
  // groups and physics world stay, so one world serves many runs cheaply.
  void Reset();
  // A new frame of t seconds: ticks this frame back to 0, the accumulator cut to
  // 1.5 steps and then fed t times the time rate. A t below 0 or NaN counts as 0.
  virtual void Advance(float t);
  // Whether the world's input stream lets it step (no stream: yes).
  virtual bool IsReady();
  // A stream of this world alone (not owned; null: the world's pad slots' stream),
  // so in-process peers each step through their own gateway.
  void SetInputStream(InputStream* stream) { m_inputStream = stream; }
  InputStream* GetInputStream() const;
  // Whether another step is due this frame: below the cap (1 while locked to the
  // frame rate or after a long frame), below the tick limit, ready, and the
  // accumulator within a tenth of a step of a whole step. Readiness is asked only
  // while below the cap.
  virtual bool ShouldStep();
  // One tick: time scale, flush, clock, the players' input, Tick, flush.
  virtual void Step();
  // The passes of one tick, in their fixed order (see SimWorld.cpp).
  virtual void Tick(float h);
  // Deletes the queued entities and the queued components until none is left.
  virtual void FlushDeletedEntities();
  // Destroy on every entity of the world, in handle order.
  virtual void DestroyAllEntities();
  // Into the first group whose class the component's class is or derives from,
  // else the ungrouped list.
  virtual void AddComponent(Component* component);
  // Out of that list, the others keeping their order; nothing when absent. The
  // place is emptied now and the list closed up before anything reads it, so
  // deleting many entities closes each list once rather than once an entity.
  virtual void RemoveComponent(Component* component);
  // The two above without the virtual call when this class's own are the ones
  // (known from Init on), as they are for every world but a test's.
  void AddComponentDirect(Component* component) {
    if (m_plainLists) SimWorld::AddComponent(component);
    else AddComponent(component);
  }
  // AddComponentDirect's common case, where the world's own files can inline it
  // (SimWorldInternal.h): false, with nothing done, when it does not apply.
  bool AddNewest(Component* component);
  // AddNewest for an entity's quick attach, of a component whose factory set
  // its record (given), while the lists are quiet (no pass of this world runs,
  // the class keeps SimWorld's own list calls): the slot to write into the
  // component's word, or Component::kNotListed with nothing done.
  uint32_t TakeNewestPlace(Component* component, const RTTIType* type);
  void RemoveComponentDirect(Component* component) {
    if (m_plainLists) SimWorld::RemoveComponent(component);
    else RemoveComponent(component);
  }
  // Whether this class's own AddComponent and RemoveComponent are the ones.
  bool HasPlainLists() const { return m_plainLists; }
  // SimWorld::RemoveComponent on each, from the last to the first.
  void RemoveComponentsPlain(Component* const* components, uint32_t count);
  // SimWorld::RemoveComponent on each, from the last to the first, for a deleted
  // entity's parts, each then let go of by its entity (owner cleared, `mark` set
  // in its word). Inline where they leave: while the lists are quiet, parts that
  // end one list leave it with one change of its count.
  void LeaveParts(Component* const* parts, uint32_t count, uint32_t mark);

  // Ticks the group's members (a copy) between the hooks, then submits the
  // background batch and empties the pass dispatcher.
  void UpdateComponentGroup(void (*before)(SimWorld&, float), float h,
                            const Array<Component*>& group, void (*after)(SimWorld&, float));
  // Reorders the physics group in place: roots first, then each parent's
  // children behind it.
  static void OrderPhysicsByParent(Array<Component*>& group);

  // The partition of the world's physical entities over a square of the side
  // given (made through the terrain's services, with every physical entity the
  // world has); a second call centres it again. Nothing without terrain services.
  void CentreEntityPartition(vec3 centre, float size);
  bool HasEntityPartition() const { return m_partition != nullptr; }
  EntityPartitionAccess* GetEntityPartition() const { return m_partition; }
  // Every physical entity the partition finds in the sphere gets the message,
  // in the order entities joined the world; the message is deleted. Answers
  // how many got it (0 without a partition).
  static int BroadcastInSphere(vec3 centre, float radius, Message* message, SimWorld& world);
  // As above, only to entities with a team component whose relation towards
  // `team` is `relation`; answers 0.
  static int BroadcastInSphereByRelation(vec3 centre, float radius, Message* message,
                                         SimWorld& world, int team, int relation);

  // A hash of what the simulation holds: the checked components in group and
  // list order (class, current state's class, a transform's world placement
  // bits), then the tick count, the simulation time and the generator's state.
  uint32_t ComputeStateHash() const;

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
  // Appends a handle of every live named entity, in the name tables' order.
  void CollectNamedEntities(Array<EntityRef>& out) const;
  // Called after each component's tick and state update while set (the sync
  // trace records the simulation through it); null removes it.
  using TraceHook = void (*)(void* user, const Component* component);
  void SetTraceHook(TraceHook hook, void* user) {
    m_traceHook = hook;
    m_traceUser = user;
  }
  TraceHook GetTraceHook() const { return m_traceHook; }
  // Appends the entity to the deletion queue (Entity::Destroy does it). With
  // room, inline and with nothing to save for a call.
  void QueueDeletion(Entity* entity) {
    if (m_deletionQueue.Count() < m_deletionQueue.Capacity()) [[likely]]
      m_deletionQueue.Add(entity);
    else QueueDeletionGrowing(entity);
  }

  // The terrain's tile manager, owned (world 0 holds the level's).
  void SetTileManager(LevelTerrain* manager);
  LevelTerrain* GetTileManager() const { return m_tileManager; }
  // A path system of this world's own (not owned), current while it steps;
  // null: the process's.
  void SetPathSystem(PathSystem* system) { m_pathSystem = system; }
  PathSystem* GetPathSystem() const { return m_pathSystem; }

  // Worlds 0 and 3 simulate physics; the others answer null.
  physics::PhysicsWorld* GetPhysicsWorld() const { return m_physics; }
  // The base step period (1/30 s unless a debug command changes it), and its
  // rate; the step length is the base times the dilation, from the next step on.
  // Stored as given; the caller keeps it within its bounds.
  void SetStepPeriod(float period) {
    m_stepPeriod = period;
    m_stepRate = 1.f / period;
    m_timeScaleChanged = true;
  }
  float GetStepPeriod() const { return m_stepPeriod; }
  float GetStepRate() const { return m_stepRate; }
  // The world stops stepping once its total ticks reach the limit (-1: none).
  void SetMaxTicks(int32_t limit) { m_maxTicks = limit; }
  int32_t GetMaxTicks() const { return m_maxTicks; }
  // Slot 0 the time dilation, slot 1 the speed factor; they apply at the next
  // step. Refused (a "Sim" line, false) for another slot or a factor that is not
  // finite or not above 0.
  enum : int { kTimeDilation = 0, kTimeSpeed = 1, kTimeScaleSlots = 2 };
  bool SetTimeScale(int slot, float scale);
  float GetTimeScale(int slot) const { return m_timeScales[slot]; }
  // Dilation times speed: the time rate from the next step on.
  float GetTimeScale() const { return m_timeScales[0] * m_timeScales[1]; }

  // The clock as the last step left it.
  float GetStepLength() const { return m_stepLength; }
  float GetTicksPerSecond() const { return m_ticksPerSecond; }
  float GetTimeRate() const { return m_timeRate; }
  float GetAccumulator() const { return m_accumulator; }
  void SetAccumulator(float seconds) { m_accumulator = seconds; }
  uint32_t GetStepCap() const { return m_stepCap; }
  uint32_t GetTicksThisFrame() const { return m_ticksThisFrame; }
  bool IsLongFrame() const { return m_longFrame; }
  // At most one tick a frame while locked.
  void SetLockedToFrameRate(bool locked) { m_lockedToFrameRate = locked; }
  bool IsLockedToFrameRate() const { return m_lockedToFrameRate; }

  // The world whose tick is running on this (the main) thread, or null.
  static SimWorld* GetTickingWorld();

  // The "Sim" workers world 0 gets at Init (0: tasks run on the main thread).
  static void SetSimWorkerCount(int workers);
  static int GetSimWorkerCount();
  ThreadPool* GetPool() const { return m_pool; }
  TaskDispatcher& GetPassDispatcher() const { return *m_passDispatcher; }
  TaskDispatcher& GetBackgroundDispatcher() const { return *m_backgroundDispatcher; }

  // Navigation movement passes as tasks on the pass dispatcher, or inline.
  void SetThreadedNavigation(bool threaded) { m_threadedNavigation = threaded; }
  bool IsThreadedNavigation() const { return m_threadedNavigation; }

  Random& GetRandom() { return m_random; }
  // Combat's part of the world, back to its start at each level load: the state
  // of the get-hit sound generator (kept apart from the lockstep generator),
  // whether friendly fire is on, and the level's water plane.
  uint64_t& GetHitSoundState() { return m_getHitSoundState; }
  bool IsFriendlyFireAllowed() const { return m_friendlyFireAllowed; }
  void SetFriendlyFireAllowed(bool allowed) { m_friendlyFireAllowed = allowed; }
  float GetWaterPlaneHeight() const { return m_waterPlaneHeight; }
  void ResetCombatState(float waterPlaneHeight) {
    m_getHitSoundState = 1;
    m_friendlyFireAllowed = false;
    m_waterPlaneHeight = waterPlaneHeight;
  }
  static constexpr float kNoWater = -3.402823466e38f;
  WorldType GetNumber() const { return m_number; }
  uint32_t GetTotalTicks() const { return m_totalTicks; }
  double GetSimulationTime() const { return m_simulationTime; }
  // Hands the message to every entity whose physics lies within the radius of
  // the position (found by the physics world's sphere query; its position inside
  // the radius; in entity-handle order) and whose team relation from the
  // sender's team is `relation` (1 allied, 2 hostile); then releases the
  // message. Nothing reaches anyone without physics.
  void BroadcastByRelation(vec3 position, Message* message, float radius, int senderTeam,
                           int relation);
  uint32_t GetNamedCount() const { return m_names.Count() + m_automaticNames.Count(); }
  uint32_t GetGroupCount() const { return m_groups.Count(); }
  const RTTIType* GetGroupClass(uint32_t group) const { return m_groups[group].type; }
  // The lists in tick order, closed up first. A reference stays valid until the
  // world next adds or removes a component.
  const Array<Component*>& GetGroup(uint32_t group) const { return Packed(m_groups[group].list); }
  const Array<Component*>& GetUngrouped() const { return Packed(m_ungrouped); }
  uint32_t GetDeletionQueueCount() const { return m_deletionQueue.Count(); }

 private:
  // A tick-order list. A component leaving it leaves an empty place (null);
  // Packed closes the places up, keeping the order, before anybody reads it.
  struct OrderedList {
    Array<Component*> members{kMem_Entity};
    uint32_t holes = 0;
  };
  struct Group {
    const RTTIType* type = nullptr;
    OrderedList list;
  };
  // The list of the first group taking the class, else the ungrouped one,
  // through a direct-mapped cache (a pure function of the type).
  OrderedList* ListFor(const RTTIType* type);
  void RemoveListed(OrderedList& list, Component* component);
  // Removes a component found at the end of its list (false, untouched, otherwise).
  bool RemoveNewest(Component* component);
  // The inline additions' and removals' shared steps (SimWorldInternal.h).
  bool AppendNewest(Component* component, const RTTIType* type, uint32_t* at);
  bool PopNewest(Component* component);
  [[gnu::noinline]] void AddListed(Component* component);
  // The list without holes; each moved component learns its new place.
  static const Array<Component*>& Packed(OrderedList& list);
  static Array<Component*>& PackedMembers(OrderedList& list) {
    Packed(list);
    return list.members;
  }
  [[gnu::noinline]] void QueueDeletionGrowing(Entity* entity);
  static void SetListSlot(Component* component, uint32_t slot);
  static void ClearListSlot(Component* component);
  bool AutomaticNameTaken(const Name& base, uint32_t number);
  void CountExplicitNumber(const Name& name, bool added);
  // The automatically named entity whose name has this text, or null.
  Entity* FindAutomaticName(const Name& name) const;
  // The type's list when the cache knows the type, else null.
  OrderedList* CachedList(const RTTIType* type);
  Array<Component*>* CachedMembers(const RTTIType* type) {
    OrderedList* list = CachedList(type);
    return list ? &list->members : nullptr;
  }
  [[gnu::noinline]] OrderedList* FillGroupCache(const RTTIType* type);
  // Ticks the list as it stood when the pass began: Tick, then the state machine.
  // A group read in place hands its storage to this level's buffer only when it
  // changes mid-pass, so a step neither copies nor allocates in the common case.
  void TickList(const Array<Component*>& list, float h);
  // The group of that class (found at Init), or null when the class does not exist.
  const Array<Component*>* GroupOf(int kind) const {
    return m_groupOfKind[kind] >= 0 ? &Packed(m_groups[uint32_t(m_groupOfKind[kind])].list)
                                    : nullptr;
  }
  void UpdateGroup(int kind, float h);
  void ApplyTimeScale();
  void CreateWorkers(bool main);
  void StepPhysics(float h);

  Random m_random;
  WorldType m_number;
  // Group index by the ticked classes' place in the tick (kGroupKinds), -1 none.
  int m_groupOfKind[16];
  Array<Component*> m_physicsCopy{kMem_Entity};
  Array<Component*> m_rigidCopy{kMem_Entity};
  ThreadPool* m_pool = nullptr;
  TaskDispatcher* m_passDispatcher = nullptr;
  TaskDispatcher* m_backgroundDispatcher = nullptr;
  EntityPartitionAccess* m_partition = nullptr;
  physics::PhysicsWorld* m_physics = nullptr;
  Array<Entity*> m_deletionQueue{kMem_Entity};
  // Explicit names. Automatic ones are filed by number, so that naming a spawn
  // interns no text; a lookup by text splits it into base and number.
  HashTable<Name, EntityRef> m_names{kMem_Entity, 1};
  HashTable<uint32_t, EntityRef> m_automaticNames{kMem_Entity, 1};
  // How many explicit names end as the automatic name of each number would:
  // only those numbers need their text checked before they are handed out.
  HashTable<uint32_t, uint32_t> m_explicitNumbers{kMem_Entity};
  // Mutable: closing a list's holes up changes nothing a reader sees.
  mutable OrderedList m_ungrouped;
  mutable Array<Group> m_groups{kMem_Entity};
  // The list itself, not the group's number: the groups are made once, at
  // Init, which empties the cache, so a list never moves under an entry.
  struct GroupCacheEntry {
    const RTTIType* type = nullptr;
    const RTTIType* parent = nullptr;
    OrderedList* list = nullptr;
  };
  GroupCacheEntry m_groupCache[32];
  // One buffer a nesting level of passes, holding the storage of a group changed
  // mid-pass or the copy of a list not the world's (a tick may step this world
  // again); deeper levels use a buffer of their own.
  static constexpr int kKeptPassLevels = 4;
  struct PassCopy {
    Array<Component*> members{kMem_Entity};
  };
  PassCopy m_passCopies[kKeptPassLevels];
  int m_passDepth = 0;
  // Zero while the lists may change in place with no call: the class keeps
  // SimWorld's own list calls and none of its passes runs.
  uint32_t m_listsBusy = 1;
  LevelTerrain* m_tileManager = nullptr;
  PathSystem* m_pathSystem = nullptr;
  // The step itself, inside the path system's scope.
  void StepInner();
  InputStream* m_inputStream = nullptr;
  TraceHook m_traceHook = nullptr;
  void* m_traceUser = nullptr;
  uint32_t m_totalTicks = 0;
  uint32_t m_nameCounter = 0;
  float m_stepPeriod = kStepLength;
  float m_stepRate = 1.f / kStepLength;
  int32_t m_maxTicks = -1;
  uint32_t m_stepCap = kStepCap;
  uint32_t m_ticksThisFrame = 0;
  float m_stepLength = kStepLength;
  float m_ticksPerSecond = 30.f;
  float m_timeRate = 1.f;
  float m_accumulator = 0.f;
  float m_timeScales[kTimeScaleSlots] = {1.f, 1.f};
  bool m_timeScaleChanged = false;
  bool m_lockedToFrameRate = false;
  bool m_longFrame = false;
  bool m_plainLists = false;
  bool m_threadedNavigation = false;
  double m_simulationTime = 0.0;
  uint64_t m_getHitSoundState = 1;
  bool m_friendlyFireAllowed = false;
  float m_waterPlaneHeight = kNoWater;
};
