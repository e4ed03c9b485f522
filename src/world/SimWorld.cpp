#include "world/SimWorld.h"

#include <cmath>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "core/Log.h"
#include "core/Name.h"
#include "core/TaskDispatcher.h"
#include "core/Thread.h"
#include "core/ThreadPool.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "reflect/Message.h"
#include "world/KQBroadphaseCallback.h"
#include "reflect/RTTIType.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/Component.h"
#include "world/DeletionHold.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/InputStream.h"
#include "world/PlayerGamepads.h"
#include "world/SimServices.h"
#include "world/SimWorldInternal.h"
#include "world/TileFocus.h"
#include "world/SimulationManager.h"
#include "world/StateMachine.h"
#include "world/CoTeam.h"
#include "world/TeamRelation.h"
#include "nav/PathSystem.h"
#include "world/TerrainServices.h"
#include "world/nav/CoNavigation.h"
#include "world/sync/SyncExclusion.h"
#include "world/sync/SyncManager.h"

namespace {

// Broadcasts reach every physical entity a query for all layers finds, whatever its team.
constexpr uint32_t kBroadcastFilter = kQUERY_All;

// The classes that have a component group, in group order. A class registered
// after an ancestor's group receives nothing; classes not (yet) registered get
// no group.
constexpr const char* kGroupClasses[] = {
    "CoPhysicsFixedRigidBody",
    "CoLocator",
    "CoSkeleton",
    "CoPhysicsRigidBody",
    "CoPhysics",
    "CoSimulation",
    "CoTriggerVolume",
    "CoController",
    "CoInteraction",
    "CoNavigation",
    "CoLocomotion",
    "CoObstacleAvoidance",
    "CoCamera",
    "CoCameraController",
    "CoDamageable",
    "CoDamageableBase",
    "CoRenderMesh",
    "CoDebugRender",
    "CoLight",
    "CoTeam",
    "CoTransform",
    "CoSoundData",
    "CoObstacle",
    "CoOccluder",
    "CoIncluder",
    "CoSpline",
    "CoNavWaypoint",
    "CoPlayerStart",
    "CoPathObstruction",
    "CoDummyPhysics",
};

// The groups the tick names, by their place in GroupKind.
constexpr const char* kKindClasses[] = {
    "CoPhysicsRigidBody",      "CoPhysics",    "CoCameraController",  "CoCamera",
    "CoTriggerVolume",         "CoSimulation", "CoController",        "CoInteraction",
    "CoDamageableBase",        "CoNavigation", "CoObstacleAvoidance", "CoLocomotion",
    "CoPhysicsFixedRigidBody", "CoDamageable",
};
enum GroupKind : int {
  kRigidBody,
  kPhysics,
  kCameraController,
  kCamera,
  kTriggerVolume,
  kSimulation,
  kController,
  kInteraction,
  kDamageable,
  kNavigation,
  kAvoidance,
  kLocomotion,
  kFixedRigidBody,
  // The game's damageables, a group of their own so that gathering them takes
  // no type test; kDamageable keeps any other kind of damageable.
  kGameDamageable,
  kKindCount
};
static_assert(std::size(kKindClasses) == kKindCount, "one class a kind");

// Pass tasks jump the queue; background tasks wait behind them. Groups of their
// own, so a pass's wait never waits for background work.
constexpr int kPassGroup = 0;
constexpr int kBackgroundGroup = 1;
constexpr int kBatchedTasks = 8;

int g_simWorkers = 0;
constexpr uint32_t kPrefetchAhead = 16;
SimWorld* g_tickingWorld = nullptr;

// A pass over one of a world's own lists reads the list's storage in place. Just
// before the list first changes, the pass takes that storage over (its level's
// buffer holds it) and the list goes on in a copy: the pass sees the list as it
// was when it began, as a pass over a copy would, without copying every list
// every tick, and its loop never has to look whether its items moved.
struct PassCursor {
  // The list read in place; null for a pass over storage of its own.
  Array<Component*>* source;
  Array<Component*>* spare;
  PassCursor* outer;
};
// The passes running on this thread, innermost first.
constinit thread_local PassCursor* t_innermostPass = nullptr;

void HandOver(Array<Component*>& list, Array<Component*>& spare) {
  // The lists and the level buffers own their storage, so the swap always takes.
  const bool listKeeps = list.KeepsCapacity();
  const bool spareKeeps = spare.KeepsCapacity();
  Array<Component*>::Swap(list, spare);
  list.SetKeepCapacity(listKeeps);
  spare.SetKeepCapacity(spareKeeps);
  list.Clear();
  list.Append(spare.Data(), spare.Count());
}

// Before `list` changes: the passes reading it in place keep its storage. Nested
// passes over one list share it; the outermost one, which ends last, owns it.
[[gnu::noinline]] void BeforeListChangeInPass(Array<Component*>& list) {
  PassCursor* owner = nullptr;
  for (PassCursor* cursor = t_innermostPass; cursor; cursor = cursor->outer) {
    if (cursor->source != &list) continue;
    cursor->source = nullptr;
    owner = cursor;
  }
  if (owner) HandOver(list, *owner->spare);
}
// Outside every pass (entities made and deleted between steps) there is
// nothing to look at.
inline void BeforeListChange(Array<Component*>& list) {
  if (t_innermostPass) BeforeListChangeInPass(list);
}

// Tick, then the state machine, of each member still attached (one detached
// during the pass stays in the pass's storage, without an owner).
template <bool kTraced>
void TickMembers(Component* const* members, uint32_t end, float h, SimWorld::TraceHook hook,
                 void* user) {
  auto tick = [&](Component* component) {
    if (!component->GetOwner()) return;
    component->Tick(h);
    // Components keep their machine in one field: no virtual call needed.
    if (StateMachine* machine = component->Component::GetStateMachine()) machine->Update(h);
    if constexpr (kTraced) hook(user, component);
  };
  // Components made together lie together in their pools, but a group mixes
  // classes of other sizes and churn scatters them: the ones further ahead are
  // fetched, both lines of their first 128 bytes (the pointers the pass reads
  // and the class's own fields), while this one runs.
  uint32_t i = 0;
  for (; i + kPrefetchAhead < end; ++i) {
    const char* ahead = reinterpret_cast<const char*>(members[i + kPrefetchAhead]);
    __builtin_prefetch(ahead);
    __builtin_prefetch(ahead + 64);
    tick(members[i]);
  }
  for (; i < end; ++i) tick(members[i]);
}

constexpr int kMaxClearRounds = 5;
// A list is closed up at once when at least this many places and half of it are empty.
constexpr uint32_t kPackAtHoles = 64;

}  // namespace

SimWorld::SimWorld(WorldType number) : m_number(number) {
  // Lists that empty and fill again every step keep their storage.
  m_deletionQueue.SetKeepCapacity(true);
  m_ungrouped.members.SetKeepCapacity(true);
  m_physicsCopy.SetKeepCapacity(true);
  m_rigidCopy.SetKeepCapacity(true);
  for (PassCopy& copy : m_passCopies) copy.members.SetKeepCapacity(true);
  // The lockstep world simulates; world 3 answers queries with nothing.
  for (int& g : m_groupOfKind) g = -1;
  if (number == WorldType(0) || number == WorldType(3)) {
    // The level's extents once it gives them, a box of 512 until then.
    const float e = physics::PhysicsWorld::kDefaultExtent;
    Box3 box = SimulationManager::Instance().GetWorldExtents();
    if (!(box.max.x > box.min.x && box.max.y > box.min.y && box.max.z > box.min.z))
      box = Box3{{-e, -e, -e}, {e, e, e}};
    m_physics =
        new (kMem_PhysicsRuntime) physics::PhysicsWorld(box.min, box.max, number == WorldType(3));
    m_physics->SetBoundsHandler(new (kMem_PhysicsRuntime) KQBroadphaseCallback(this));
  }
}

SimWorld::~SimWorld() {
  {
    // Worlds are deleted one after another: a flush their entities ask for
    // must not reach a world deleted before this one.
    DeletionHold hold;
    DestroyAllEntities();
    FlushDeletedEntities();
    DiscardDeferredFlush();
  }
  delete m_partition;
  m_partition = nullptr;
  // Tasks still listed finish first (their objects are gone, so nothing applies).
  if (m_passDispatcher) m_passDispatcher->Wait(false);
  if (m_backgroundDispatcher) m_backgroundDispatcher->Wait(false);
  delete m_passDispatcher;
  delete m_backgroundDispatcher;
  delete m_pool;
  // After the entities: their bodies and regions leave it as they go.
  delete m_physics;
  delete m_tileManager;
}

void SimWorld::SetTileManager(LevelTerrain* manager) {
  if (manager == m_tileManager) return;
  if (m_physics) m_physics->SetTerrain(manager);
  if (m_tileManager) m_tileManager->SetEntityPartition(nullptr);
  if (manager) manager->SetPhysicsWorld(m_physics);
  delete m_tileManager;
  m_tileManager = manager;
  // The partition lies over the live tiles and moves with them.
  if (manager && m_physics) {
    CentreEntityPartition(manager->LiveSquareCentre(), manager->LiveSquareSize());
    manager->SetEntityPartition(m_partition);
  }
}

SimWorld* SimWorld::GetTickingWorld() { return g_tickingWorld; }

void SimWorld::SetSimWorkerCount(int workers) { g_simWorkers = workers < 0 ? 0 : workers; }

int SimWorld::GetSimWorkerCount() { return g_simWorkers; }

namespace {
// The step's passes reach the workers in bursts, with gaps where the stepping
// thread works alone (a crowd's post pass, tens of microseconds a hundred
// skeletons), and the frame's skinning requests follow the step. A worker
// asleep in such a gap runs again tens of microseconds after it is woken on a
// virtual machine, and the burst's first jobs wait for it or fall to the
// stepping thread: every worker looks for work through gaps this long.
constexpr int64_t kStepGapUs = 200;

void StartSimWorker(ThreadPool*, void*) { ThreadScratch::Create(); }
void EndSimWorker(ThreadPool*, void*) { ThreadScratch::Destroy(); }
}  // namespace

void SimWorld::CreateWorkers(bool main) {
  const int workers = main ? g_simWorkers : 0;
  m_pool = new (kMem_Thread) ThreadPool(workers, workers ? &StartSimWorker : nullptr,
                                        workers ? &EndSimWorker : nullptr, nullptr, "Sim");
  if (workers) m_pool->SetIdleSpin(kStepGapUs, workers);
  m_backgroundDispatcher = new (kMem_Thread)
      TaskDispatcher(m_pool, kBackgroundGroup, ThreadPool::kPriorityNormal, kBatchedTasks, this);
  m_passDispatcher = new (kMem_Thread)
      TaskDispatcher(m_pool, kPassGroup, ThreadPool::kPriorityHigh, kBatchedTasks, this);
}

void SimWorld::Init() {
  // Only now is the object whole, so its class can be asked.
  m_plainLists = typeid(*this) == typeid(SimWorld);
  m_listsBusy = (m_plainLists ? 0 : 1) + uint32_t(m_passDepth);
  if (!m_groups.IsEmpty()) return;
  if (!m_pool) CreateWorkers(m_number == WorldType(0));
  for (const char* name : kGroupClasses) {
    const RTTIType* type = RTTITypeRegistry::FindByName(name);
    if (!type) continue;
    for (int kind = 0; kind < kKindCount; ++kind)
      if (strcmp(kKindClasses[kind], name) == 0) m_groupOfKind[kind] = int(m_groups.Count());
    Group* group = m_groups.AddDefault();
    group->type = type;
    group->list.members.SetKeepCapacity(true);
  }
  for (GroupCacheEntry& e : m_groupCache) e = GroupCacheEntry{};
}

void SimWorld::Clear() {
  // One round always (unnamed entities leave no trace in the name table), more
  // while named ones remain.
  for (int round = 0; round < kMaxClearRounds && (round == 0 || GetNamedCount() > 0); ++round) {
    DestroyAllEntities();
    FlushDeletedEntities();
  }
}

void SimWorld::Reset() {
  Clear();
  m_passDispatcher->Wait(false);
  m_backgroundDispatcher->Wait(false);
  SetTileManager(nullptr);
  delete m_partition;
  m_partition = nullptr;
  // A new run pairs bodies from the first group again.
  if (m_physics) m_physics->ResetPairGroups();
  m_traceHook = nullptr;
  m_traceUser = nullptr;
  m_random = Random();
  ResetCombatState(kNoWater);
  m_totalTicks = 0;
  m_nameCounter = 0;
  m_stepPeriod = kStepLength;
  m_stepRate = 1.f / kStepLength;
  m_maxTicks = -1;
  m_stepCap = kStepCap;
  m_ticksThisFrame = 0;
  m_stepLength = kStepLength;
  m_ticksPerSecond = 30.f;
  m_timeRate = 1.f;
  m_accumulator = 0.f;
  m_timeScales[kTimeDilation] = 1.f;
  m_timeScales[kTimeSpeed] = 1.f;
  m_timeScaleChanged = false;
  m_lockedToFrameRate = false;
  m_longFrame = false;
  m_simulationTime = 0.0;
}

bool SimWorld::SetTimeScale(int slot, float scale) {
  if (slot < 0 || slot >= kTimeScaleSlots || !std::isfinite(scale) || !(scale > 0.f)) {
    LOG_WARN(kLogCh_Sim, "time scale %g for slot %d of world %d refused", double(scale), slot,
             int(m_number));
    return false;
  }
  m_timeScales[slot] = scale;
  m_timeScaleChanged = true;
  return true;
}

void SimWorld::ApplyTimeScale() {
  if (!m_timeScaleChanged) return;
  m_timeScaleChanged = false;
  const float dilation = m_timeScales[kTimeDilation];
  const float speed = m_timeScales[kTimeSpeed];
  m_stepLength = dilation * m_stepPeriod;
  m_ticksPerSecond = m_stepRate / dilation;
  m_timeRate = dilation * speed;
  m_stepCap = speed > kFastSpeed ? kFastStepCap : kStepCap;
}

void SimWorld::Advance(float t) {
  if (!(t > 0.f)) t = 0.f;
  m_ticksThisFrame = 0;
  const float most = 1.5f * m_stepLength;
  if (m_accumulator > most) m_accumulator = most;
  m_longFrame = t > kLongFrame;
  m_accumulator += t * m_timeRate;
}

InputStream* SimWorld::GetInputStream() const {
  return m_inputStream ? m_inputStream : PlayerGamepads::GetStream(int(m_number));
}

bool SimWorld::IsReady() {
  InputStream* stream = GetInputStream();
  return !stream || stream->IsReady();
}

bool SimWorld::ShouldStep() {
  const uint32_t cap = m_lockedToFrameRate || m_longFrame ? 1u : m_stepCap;
  if (m_ticksThisFrame >= cap) return false;
  if (m_maxTicks >= 0 && m_totalTicks >= uint32_t(m_maxTicks)) return false;
  if (!IsReady()) return false;
  return m_accumulator + 0.1f * m_stepLength >= m_stepLength;
}

void SimWorld::Step() {
  // Paths asked during the step go to this world's own system when it has one.
  PathSystem* outerPaths = m_pathSystem ? PathSystem::MakeCurrent(m_pathSystem) : nullptr;
  StepInner();
  if (m_pathSystem) PathSystem::MakeCurrent(outerPaths);
}

void SimWorld::StepInner() {
  const SimServices& services = SimServices::Get();
  const bool lockstep = m_number == WorldType(0);
  if (lockstep && services.beginLockstepStep) services.beginLockstepStep(*this, m_stepLength);
  InputStream* stream = GetInputStream();
  // The gateway's checksum and trace take the state this tick starts from.
  if (stream) stream->OnStep(*this);
  ApplyTimeScale();
  FlushDeletedEntities();
  const float h = m_stepLength;
  m_simulationTime += double(h);
  ++m_ticksThisFrame;
  ++m_totalTicks;
  m_accumulator -= h;
  SimWorld* outer = g_tickingWorld;
  g_tickingWorld = this;
  PlayerGamepads::Update(int(m_number), h, stream);
  Tick(h);
  g_tickingWorld = outer;
  // Their entities are queued now and deleted by the flush.
  Domain::CleanupDeletedDomains();
  FlushDeletedEntities();
  // What a script asked to delete at once during the passes (other worlds too).
  RunDeferredFlush();
  if (lockstep && services.endLockstepStep) services.endLockstepStep(*this, h);
}

void SimWorld::TickList(const Array<Component*>& list, float h) {
  // Components joining or leaving during the pass do not disturb it; none is
  // deleted before the pass ends (deletion waits for the flush). A nested pass
  // uses the next level's buffer, leaving this one's intact.
  const uint32_t count = list.Count();
  if (count == 0) return;
  Array<Component*> deep(kMem_Entity);
  Array<Component*>& spare =
      m_passDepth < kKeptPassLevels ? m_passCopies[m_passDepth].members : deep;
  ++m_passDepth;
  ++m_listsBusy;
  // The world's own lists hand their storage to their passes before they
  // change; any other list is copied now.
  Array<Component*>* own = nullptr;
  if (&list == &m_ungrouped.members) {
    own = &m_ungrouped.members;
  } else if (!m_groups.IsEmpty()) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(&m_groups[0].list.members);
    const uintptr_t offset = reinterpret_cast<uintptr_t>(&list) - first;
    if (offset % sizeof(Group) == 0 && offset / sizeof(Group) < m_groups.Count())
      own = &m_groups[uint32_t(offset / sizeof(Group))].list.members;
  }
  Component* const* members = list.Data();
  if (!own) {
    spare.Clear();
    spare.Append(list.Data(), count);
    members = spare.Data();
  }
  PassCursor cursor{own, &spare, t_innermostPass};
  t_innermostPass = &cursor;
  // The trace hook is switched between steps, never inside a pass.
  if (m_traceHook) TickMembers<true>(members, count, h, m_traceHook, m_traceUser);
  else TickMembers<false>(members, count, h, nullptr, nullptr);
  t_innermostPass = cursor.outer;
  --m_passDepth;
  --m_listsBusy;
}

void SimWorld::UpdateComponentGroup(void (*before)(SimWorld&, float), float h,
                                    const Array<Component*>& group,
                                    void (*after)(SimWorld&, float)) {
  if (before) before(*this, h);
  TickList(group, h);
  if (after) after(*this, h);
  m_backgroundDispatcher->SubmitBatch();
  m_passDispatcher->Wait(true);
}

void SimWorld::UpdateGroup(int kind, float h) {
  static const Array<Component*> none(kMem_Entity);
  const Array<Component*>* group = GroupOf(kind);
  UpdateComponentGroup(nullptr, h, group ? *group : none, nullptr);
}

void SimWorld::StepPhysics(float h) {
  // The bodies take the components' queued changes before this, and the
  // components read them back in their own pass after it.
  if (m_physics) m_physics->Step(h);
}

// One tick, in this order:
//  1. world 0: cutscenes;  2. the tick flag cleared;  3. the physics components'
//  queued changes (roots before children);  4. world 0: physics listeners;
//  5. the physics step;  6. skeletons;  7. characters;  8. physics, rigid bodies;
//  9. world 0: physics events;  10. attachments;  11. camera controllers, cameras,
//  trigger volumes;  12. background tasks;  13. world 0: particles;  14. the
//  spatial grid;  15. simulations, controllers, interactions, damageables;
//  16. navigation and avoidance;  17. locomotion;  18. the ungrouped;  19. background
//  tasks;  20. the tick flag set;  21. world 0: sim-ticked particles, the rules, deleted domains
//  and entities, path jobs finished;  22. the tile focus;  23. world 0: navigation service.
void SimWorld::Tick(float h) {
  const SimServices& s = SimServices::Get();
  const bool lockstep = m_number == WorldType(0);
  if (lockstep && s.cutscenes) s.cutscenes(*this, h);
  // A tick run from inside another world's passes must leave the flag as that
  // tick set it: the outer passes are still running when this one ends.
  const bool wasOutside = SimulationManager::IsOutsideWorldTick();
  SimulationManager::SetOutsideWorldTick(false);

  m_rigidCopy.Clear();
  if (const Array<Component*>* rigid = GroupOf(kRigidBody))
    m_rigidCopy.Append(rigid->Data(), rigid->Count());
  m_physicsCopy.Clear();
  if (m_groupOfKind[kPhysics] >= 0) {
    Array<Component*>& group = PackedMembers(m_groups[uint32_t(m_groupOfKind[kPhysics])].list);
    BeforeListChange(group);
    OrderPhysicsByParent(group);
    // The places moved: each component learns its new one.
    for (uint32_t i = 0; i < group.Count(); ++i) SetListSlot(group[i], i);
    m_physicsCopy.Append(group.Data(), group.Count());
  }
  for (Component* c : m_physicsCopy) static_cast<CoPhysics*>(c)->ApplyPendingChanges();
  for (Component* c : m_rigidCopy) static_cast<CoPhysics*>(c)->ApplyPendingChanges();
  // Fixed bodies have a group of their own: moved or refiltered, they too
  // take their changes before the step (they are never read back).
  m_rigidCopy.Clear();
  if (const Array<Component*>* fixed = GroupOf(kFixedRigidBody))
    m_rigidCopy.Append(fixed->Data(), fixed->Count());
  for (Component* c : m_rigidCopy) static_cast<CoPhysics*>(c)->ApplyPendingChanges();

  // Only the lockstep world serves the physics listeners.
  if (lockstep && m_physics) physics::PhysicsListener::UpdateAll();
  StepPhysics(h);
  if (s.updateSkeletons) s.updateSkeletons(*this, h, *m_passDispatcher);
  UpdateCharacters(*this, m_physicsCopy, h);
  m_passDispatcher->Wait(false);
  m_passDispatcher->Wait(true);
  UpdateGroup(kPhysics, h);
  UpdateGroup(kRigidBody, h);
  if (lockstep && m_physics) physics::PhysicsListener::DispatchAll();
  if (s.updateAttachments) s.updateAttachments(*this, h, *m_passDispatcher);
  m_passDispatcher->Wait(true);
  UpdateGroup(kCameraController, h);
  UpdateGroup(kCamera, h);
  UpdateGroup(kTriggerVolume, h);
  m_backgroundDispatcher->Wait(true);

  if (lockstep && s.particles) s.particles(*this, h);
  if (m_partition) m_partition->Update(m_passDispatcher);
  UpdateGroup(kSimulation, h);
  UpdateGroup(kController, h);
  UpdateGroup(kInteraction, h);
  UpdateGroup(kGameDamageable, h);
  if (const Array<Component*>* others = GroupOf(kDamageable); others && !others->IsEmpty())
    UpdateGroup(kDamageable, h);

  UpdateGroup(kNavigation, h);
  {
    static const Array<Component*> none(kMem_Entity);
    const Array<Component*>* avoidance = GroupOf(kAvoidance);
    UpdateComponentGroup(s.avoidanceBegin, h, avoidance ? *avoidance : none, s.avoidanceEnd);
  }
  CoNavigation::RunMovementPasses(*this, h);
  if (s.navigationBegin) s.navigationBegin(*this, h);
  if (s.navigationPathJobs) s.navigationPathJobs(*this, h, *m_passDispatcher);
  m_passDispatcher->Wait(true);
  UpdateGroup(kLocomotion, h);
  UpdateComponentGroup(nullptr, h, Packed(m_ungrouped), nullptr);
  m_backgroundDispatcher->Wait(true);
  SimulationManager::SetOutsideWorldTick(wasOutside);

  if (lockstep) {
    if (s.particlesEnd) s.particlesEnd(*this, h);
    if (s.rulesTick) s.rulesTick(*this, h);
    Domain::CleanupDeletedDomains();
    FlushDeletedEntities();
    if (s.navigationFinish) s.navigationFinish(*this, h);
  }
  if (m_physics) {
    vec3 focus{0.f, 0.f, 0.f};
    m_physics->UpdateTileFocus(FindTileFocus(&focus) ? &focus : nullptr);
  }
  if (lockstep) PathSystem::Get().EndOfStep(m_physics);
  if (lockstep && s.navigationService) s.navigationService(*this, h);
}

void SimWorld::OrderPhysicsByParent(Array<Component*>& group) {
  auto parentOf = [](Component* c) { return static_cast<CoTransform*>(c)->GetParent(); };
  const uint32_t count = group.Count();
  // Roots to the front: a component with a parent goes just before the end mark.
  uint32_t mark = count;
  for (uint32_t i = 0; i < mark;) {
    if (parentOf(group[i])) {
      --mark;
      std::swap(group[i], group[mark]);
    } else {
      ++i;
    }
  }
  // Behind each component with children, towards the end, its children.
  uint32_t limit = count;
  for (uint32_t k = mark; k < count; ++k) {
    CoTransform* parent = static_cast<CoTransform*>(group[k]);
    if (!parent->GetFirstChild()) continue;
    for (uint32_t j = mark; j < limit;) {
      if (parentOf(group[j]) == parent) {
        --limit;
        std::swap(group[j], group[limit]);
      } else {
        ++j;
      }
    }
  }
}

namespace {
// Deleting may queue more entities: the queue is taken out whole and deleted.
// Out of line, so the common flush of a lone entity keeps a small frame.
[[gnu::noinline]] void DeleteEntityBatch(Array<Entity*>& queue) {
  InlineArray<Entity*, 64> batch(kMem_Entity);
  batch.Append(queue.Data(), queue.Count());
  queue.Clear();
  for (Entity* entity : batch) delete entity;
}
}  // namespace

void SimWorld::QueueDeletionGrowing(Entity* entity) { m_deletionQueue.Add(entity); }

void SimWorld::FlushDeletedEntities() {
  // Destructors run script handlers; a flush they ask for waits for this one.
  DeletionHold hold;
  while (!m_deletionQueue.IsEmpty() || Component::QueuedCount() > 0) {
    // A lone one (the common case between steps) needs no batch.
    if (m_deletionQueue.Count() == 1) {
      Entity* only = m_deletionQueue[0];
      m_deletionQueue.Clear();
      Entity::DeleteAlone(only);
    } else if (!m_deletionQueue.IsEmpty()) {
      DeleteEntityBatch(m_deletionQueue);
    }
    if (Component::QueuedCount() > 0) Component::DeleteQueued();
  }
}

void SimWorld::DestroyAllEntities() {
  // Every entity of this world, found through the handle table in slot order
  // (the same on every machine): the name table would miss unnamed entities and
  // all but the newest of several sharing one name.
  const EntityHandleTable& table = EntityHandleTable::Instance();
  const int32_t mark = table.HighWaterMark();
  for (int32_t i = 0; i <= mark; ++i) {
    Entity* entity = table.Resolve(i);
    if (entity && entity->GetWorld() == this) entity->Destroy();
  }
}

int SimWorld::FindComponentGroup(const RTTIType* type) const {
  for (uint32_t g = 0; g < m_groups.Count(); ++g)
    if (type->IsA(m_groups[g].type)) return int(g);
  return -1;
}

SimWorld::OrderedList* SimWorld::FillGroupCache(const RTTIType* type) {
  GroupCacheEntry& e = m_groupCache[(uintptr_t(type) >> 4) & 31];
  const int g = FindComponentGroup(type);
  e = GroupCacheEntry{type, type->Parent(), g >= 0 ? &m_groups[uint32_t(g)].list : &m_ungrouped};
  return e.list;
}

inline SimWorld::OrderedList* SimWorld::ListFor(const RTTIType* type) {
  const GroupCacheEntry& e = m_groupCache[(uintptr_t(type) >> 4) & 31];
  if (e.type == type && e.parent == type->Parent()) [[likely]]
    return e.list;
  return FillGroupCache(type);
}

void SimWorld::ClearListSlot(Component* component) {
  component->SetListSlotBits(Component::kNotListed);
}

const Array<Component*>& SimWorld::Packed(OrderedList& list) {
  if (list.holes == 0) return list.members;
  BeforeListChange(list.members);
  Component** const members = list.members.Data();
  const uint32_t count = list.members.Count();
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Component* component = members[i];
    if (!component) continue;
    if (kept != i) {
      members[kept] = component;
      SetListSlot(component, kept);
    }
    ++kept;
  }
  list.members.Resize(kept);
  list.holes = 0;
  return list.members;
}

void SimWorld::AddComponent(Component* component) {
  if (!AddNewest(component)) AddListed(component);
}

void SimWorld::AddListed(Component* component) {
  OrderedList* list = ListFor(component->GetTypeFast());
  BeforeListChange(list->members);
  SetListSlot(component, list->members.Add(component));
}

inline bool SimWorld::RemoveNewest(Component* component) {
  // The common case, with no call on its way: a component its factory made, of
  // a class the cache knows, outside every pass. The list first: the component's
  // word could be its count as far as the compiler knows, which it would read again.
  if (t_innermostPass || !PopNewest(component)) [[unlikely]]
    return false;
  ClearListSlot(component);
  return true;
}

void SimWorld::RemoveComponent(Component* component) {
  if (!RemoveNewest(component)) RemoveListed(*ListFor(component->GetTypeFast()), component);
}

void SimWorld::RemoveComponentsPlain(Component* const* components, uint32_t count) {
  for (uint32_t i = count; i-- > 0;) {
    Component* component = components[i];
    if (!RemoveNewest(component)) RemoveListed(*ListFor(component->GetTypeFast()), component);
  }
}

inline void SimWorld::RemoveListed(OrderedList& list, Component* component) {
  uint32_t at = component->ListSlot();
  if (at == Component::kNotListed) return;
  Array<Component*>& members = list.members;
  // A place past what the slot holds, or a component listed in another world,
  // is searched for.
  if (at >= members.Count() || members[at] != component) {
    const int found = members.Find(component);
    if (found < 0) return;
    at = uint32_t(found);
  }
  // The lists are the tick order: a component removed on one peer only (a local
  // sound, a view) must leave the others' order as every peer has it, so the
  // place stays empty until the list is closed up in order.
  BeforeListChange(members);
  ClearListSlot(component);
  // The newest place goes at once, with the empty places before it: the order
  // of the rest is the same either way, and a component that comes and goes
  // leaves the list as it found it.
  uint32_t count = members.Count();
  if (at + 1 == count) {
    --count;
    while (count && !members[count - 1]) {
      --count;
      --list.holes;
    }
    members.Resize(count);
    return;
  }
  members[at] = nullptr;
  ++list.holes;
  // Bounds the holes of a list nobody reads, at a pass over the list for every
  // half of it emptied.
  if (list.holes >= kPackAtHoles && list.holes * 2 >= members.Count()) Packed(list);
}

void SimWorld::CollectComponents(Array<Component*>& out, const SimWorld& world,
                                 const RTTIType* type) {
  bool exact = false, filtered = false;
  auto filter = [&](const Array<Component*>& list) {
    for (Component* c : list)
      if (c->GetType()->IsA(type)) out.Add(c);
  };
  for (Group& group : world.m_groups) {
    if (group.type->IsA(type)) {
      const Array<Component*>& members = Packed(group.list);
      out.Append(members.Data(), members.Count());
      if (group.type == type) {
        exact = true;
        break;
      }
    } else if (type->IsA(group.type)) {
      filter(Packed(group.list));
      filtered = true;
      break;
    }
  }
  if (!exact && !filtered) filter(Packed(world.m_ungrouped));
}

bool SimWorld::AutomaticNameTaken(const Name& base, uint32_t number) {
  // A live number is seen again only once the counter has wrapped.
  if (m_automaticNames.Find(number)) return true;
  if (!m_explicitNumbers.Find(number)) return false;
  return m_names.Find(SpellAutomaticEntityName(base, number)) != nullptr;
}

void SimWorld::CountExplicitNumber(const Name& name, bool added) {
  size_t baseLength;
  uint32_t number;
  const char* text = name.CStr();
  if (!SplitAutomaticEntityName(text, strlen(text), &baseLength, &number)) return;
  uint32_t* count = m_explicitNumbers.FindOrInsert(number, 0);
  *count += added ? 1 : uint32_t(-1);
  if (*count == 0) m_explicitNumbers.Remove(number);
}

Entity* SimWorld::FindAutomaticName(const Name& name) const {
  if (m_automaticNames.Count() == 0) return nullptr;
  size_t baseLength;
  uint32_t number;
  const char* text = name.CStr();
  if (!SplitAutomaticEntityName(text, strlen(text), &baseLength, &number)) return nullptr;
  auto* entry = const_cast<HashTable<uint32_t, EntityRef>&>(m_automaticNames).Find(number);
  Entity* entity = entry ? entry->value.Get() : nullptr;
  if (!entity) return nullptr;
  const char* base = entity->NumberedBase().CStr();
  return strlen(base) == baseLength && memcmp(base, text, baseLength) == 0 ? entity : nullptr;
}

void SimWorld::RegisterEntityName(Entity* entity) {
  if (entity->HasAutomaticName()) {
    const Name& base = entity->NextNumberedBase();
    uint32_t number = m_nameCounter++;
    while (AutomaticNameTaken(base, number)) number = m_nameCounter++;
    entity->SetNameNumber(number);
    m_automaticNames.FindOrInsert(number, EntityRef())->Set(entity);
    return;
  }
  // A numbered name kept while not automatic is an explicit name from now on.
  if (entity->m_numbered) {
    entity->GetName();
    entity->ClearNameNumber();
  }
  // An unnamed entity has nothing to be found by.
  const Name& name = entity->GetName();
  if (name.IsEmpty()) return;
  if (auto* entry = m_names.Find(name)) {
    entry->value.Set(entity);
    return;
  }
  // An automatic name of the same text loses its mapping, as an older explicit
  // one would.
  if (Entity* shadowed = FindAutomaticName(name)) m_automaticNames.Remove(shadowed->m_nameNumber);
  CountExplicitNumber(name, true);
  m_names.FindOrInsert(name, EntityRef())->Set(entity);
}

void SimWorld::UnregisterEntityName(Entity* entity) {
  if (entity->m_numbered) {
    auto* entry = m_automaticNames.Find(entity->m_nameNumber);
    if (entry && entry->value.Index() == entity->GetHandleIndex())
      m_automaticNames.Remove(entity->m_nameNumber);
    return;
  }
  // An unnamed entity was never mapped.
  const Name& name = entity->GetName();
  if (name.IsEmpty()) return;
  auto* entry = m_names.Find(name);
  if (!entry || entry->value.Index() != entity->GetHandleIndex()) return;
  m_names.Remove(name);
  CountExplicitNumber(name, false);
}

Entity* SimWorld::FindEntityByName(const Name& name) const {
  auto* entry = const_cast<HashTable<Name, EntityRef>&>(m_names).Find(name);
  if (entry) return entry->value.Get();
  return name.IsEmpty() ? nullptr : FindAutomaticName(name);
}

// Grid and broadcasts

void SimWorld::CentreEntityPartition(vec3 centre, float size) {
  if (m_partition) {
    m_partition->Recentre(centre);
    return;
  }
  TerrainServices* services = TerrainServices::Get();
  if (!services || !(size > 0.f)) return;
  m_partition = services->CreateEntityPartition(centre.x, centre.z, size);
  if (!m_partition) return;
  Array<Component*> physical(kMem_Temp1);
  CollectComponents(physical, *this, CoPhysics::StaticType());
  for (Component* c : physical)
    if (Entity* owner = c->GetOwner()) m_partition->Add(owner);
}

int SimWorld::BroadcastInSphere(vec3 centre, float radius, Message* message, SimWorld& world) {
  int found = 0;
  if (world.m_partition && message) {
    Array<Entity*> near(kMem_Temp1);
    world.m_partition->Query(centre, radius, near, kBroadcastFilter, false);
    for (Entity* entity : near) entity->OnMessage(message);
    found = int(near.Count());
  }
  delete message;
  return found;
}

int SimWorld::BroadcastInSphereByRelation(vec3 centre, float radius, Message* message,
                                          SimWorld& world, int team, int relation) {
  if (world.m_partition && message) {
    Array<Entity*> near(kMem_Temp1);
    world.m_partition->Query(centre, radius, near, kBroadcastFilter, false);
    for (Entity* entity : near) {
      auto* teamed = static_cast<CoTeam*>(entity->GetKnownComponent(kKC_Team));
      if (teamed && TeamRelationOfTeams(team, int(teamed->GetTeam())) == relation)
        entity->OnMessage(message);
    }
  }
  delete message;
  return 0;
}

// State hash

namespace {

struct StateHasher {
  uint32_t value = 0x811c9dc5u;
  void Bytes(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) value = (value ^ p[i]) * 16777619u;
  }
  void Text(const char* text) { Bytes(text, strlen(text) + 1); }
  void Word(uint32_t word) { Bytes(&word, 4); }
  void Float(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    Word(bits);
  }
};

}  // namespace

uint32_t SimWorld::ComputeStateHash() const {
  StateHasher h;
  auto add = [&](const Array<Component*>& list) {
    for (Component* c : list) {
      // Presentation, and entities that may exist on one peer only, stay out.
      if (!IsComponentSyncChecked(c)) continue;
      const RTTIType* type = c->GetType();
      h.Text(type->GetName().CStr());
      StateMachine* machine = c->GetStateMachine();
      KQ::State* state = machine ? machine->GetCurrent() : nullptr;
      h.Text(state ? state->GetType()->GetName().CStr() : "");
      if (type->IsA(CoTransform::StaticType())) {
        const auto* t = static_cast<const CoTransform*>(c);
        const vec3 p = t->GetWorldPosition();
        const quat q = t->GetWorldRotation();
        h.Float(p.x);
        h.Float(p.y);
        h.Float(p.z);
        h.Float(q.x);
        h.Float(q.y);
        h.Float(q.z);
        h.Float(q.w);
      }
    }
  };
  for (Group& group : m_groups) add(Packed(group.list));
  add(Packed(m_ungrouped));
  h.Word(m_totalTicks);
  uint64_t time;
  memcpy(&time, &m_simulationTime, 8);
  h.Word(uint32_t(time));
  h.Word(uint32_t(time >> 32));
  h.Bytes(m_random.GetState(), sizeof(uint32_t) * Random::kStateSize);
  h.Word(m_random.GetIndex());
  return h.value;
}

void SimWorld::CollectNamedEntities(Array<EntityRef>& out) const {
  auto collect = [&](const auto& table) {
    for (int32_t i = table.NextIndex(-1); i >= 0; i = table.NextIndex(i)) {
      EntityRef ref = table.EntryAt(uint32_t(i)).value;
      if (ref.Get()) out.Add(ref);
    }
  };
  collect(m_names);
  collect(m_automaticNames);
}

void SimWorld::BroadcastByRelation(vec3 position, Message* message, float radius, int senderTeam,
                                   int relation) {
  if (!message) return;
  message->AddRef();  // kept across the deliveries
  Array<physics::EntityInfo> found{kMem_Container};
  if (physics::PhysicsWorld* physics = GetPhysicsWorld())
    physics->QuerySphere(found, position, radius, kQUERY_All);
  // Handle order, each entity once: the physics' own order is not the peers'.
  Array<int32_t> handles{kMem_Temp1};
  for (const physics::EntityInfo& info : found) {
    bool seen = false;
    for (int32_t h : handles) seen |= h == info.entity;
    if (!seen && info.entity >= 0) handles.Add(info.entity);
  }
  for (uint32_t i = 1; i < handles.Count(); ++i)
    for (uint32_t j = i; j > 0 && handles[j - 1] > handles[j]; --j) {
      const int32_t t = handles[j];
      handles[j] = handles[j - 1];
      handles[j - 1] = t;
    }
  for (int32_t h : handles) {
    Entity* e = EntityHandleTable::Instance().Resolve(h);
    auto* team = e ? e->GetComponent<CoTeam>() : nullptr;
    if (!team || TeamRelationOfTeams(senderTeam, int(team->GetTeam())) != relation) continue;
    // The query meets shapes; the entity's own place must be inside too.
    auto* body = static_cast<CoPhysics*>(e->GetKnownComponent(kKC_Physics));
    if (!body) continue;
    const vec3 at = body->GetWorldPosition();
    const float dx = at.x - position.x, dy = at.y - position.y, dz = at.z - position.z;
    if (dx * dx + dy * dy + dz * dz > radius * radius) continue;
    Message* held = message;
    Message::Deliver(held, *e);
  }
  Message::Release(message);
}
