/*
 * Queues path requests and answers them in order through listeners, one EndOfStep at a time.
 * High-level requests take turns on the single HLGSearch, on the calling thread and under a node
 * budget per step. Graph requests stay inside one patch and run in tasks on the worker pool, or
 * inline when there are no workers. Tasks address m_graph by index, so its entries are compacted
 * after the tasks have been waited for. Cancelling sets a flag, and the entry is freed later.
 * Requests are accepted between Init and Shutdown, and Shutdown frees what is still queued without
 * delivering it.
 */
#include "nav/PathSystem.h"

#include <cmath>
#include <new>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/ThreadPool.h"
#include "core/Thread.h"
#include "nav/HighLevelGraph.h"
#include "nav/NavGraphCostModifier.h"
#include "nav/NavGraphSearch.h"
#include "nav/NavTile.h"
#include "nav/NavTileTable.h"
#include "nav/NavigationGraph.h"
#include "nav/Patch.h"
#include "physics/PathObstruction.h"

namespace {

// NaN or infinite coordinates are stopped at the entry points, because one would spoil every later
// comparison and distance made with it.
bool FinitePoint(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Read by Init when the system has no worker count of its own, so a change takes effect at the
// next Init.
int g_workers = 2;
// Atomic because several workers can hit the expansion limit at once; the exchange lets one of
// them log, until Init clears the flag.
std::atomic<bool> g_unfinishedLogged{false};
// Every path system alive, newest first; the current one (null: the process's).
PathSystem* g_systems = nullptr;
// Not owned: the destructor of the system it points to sets it back to null.
PathSystem* g_current = nullptr;

// Builds all n items up front, so a slot can be assigned to without constructing it first. The
// alignment is at least 16, or that of T if larger. The memory must go back through Unreserve with
// the same n.
template <class T>
T* Reserve(uint32_t n) {
  void* at = AllocOrDie(sizeof(T) * n, alignof(T) > 16 ? alignof(T) : 16, kMem_Navigation);
  T* items = static_cast<T*>(at);
  for (uint32_t i = 0; i < n; ++i) new (&items[i]) T;
  return items;
}

// Destroys all n slots, used or not, which matches Reserve having constructed them all. A null
// pointer is accepted, and the pointer is nulled afterwards, so a second call does nothing.
template <class T>
void Unreserve(T*& items, uint32_t n) {
  if (!items) return;
  for (uint32_t i = 0; i < n; ++i) items[i].~T();
  MemoryManager::Instance().Free(items);
  items = nullptr;
}

}  // namespace

// Written out because std::atomic cannot be copied by assignment. The copy is shallow: result and
// modifier end up in both requests, so whoever compacts the queue must treat the source slot as
// dead and free through the destination alone. A new field has to be added here too, or it is lost
// when a request moves.
GraphPathRequest& GraphPathRequest::operator=(const GraphPathRequest& o) {
  listener = o.listener;
  id = o.id;
  patch = o.patch;
  start = o.start;
  end = o.end;
  startNode = o.startNode;
  endNode = o.endNode;
  modifier = o.modifier;
  tag = o.tag;
  costOnly = o.costOnly;
  done = o.done;
  success = o.success;
  cancelled.store(o.cancelled.load(std::memory_order_relaxed), std::memory_order_relaxed);
  result = o.result;
  cost = o.cost;
  return *this;
}

// Requests hold a bare listener pointer, and the listener may have queued in several systems, so
// each living one is told to drop it.
PathResultListener::~PathResultListener() { PathSystem::CancelEverywhere(this); }

// Entry point of a task on a worker thread. The task carries indices into m_graph, which hold good
// because the queue is not compacted while tasks run.
void NavGraphTask::RunRequests(NavGraphTask* task, TaskInstance<NavGraphTask>*) {
  PathSystem& paths = *task->owner;
  for (uint32_t i = 0; i < task->count; ++i) paths.RunGraphRequest(task->requests[i]);
}

// Returns the system chosen by MakeCurrent, else the one belonging to the process, which is built
// on first use.
PathSystem& PathSystem::Get() {
  if (g_current) return *g_current;
  // Never destroyed: a program that ends without Shutdown must not join the
  // pool's threads while the process tears down its statics.
  alignas(PathSystem) static unsigned char storage[sizeof(PathSystem)];
  static PathSystem* const system = ::new (static_cast<void*>(storage)) PathSystem;
  return *system;
}

// Returns the previous choice, so a caller can put it back afterwards. Ownership does not change
// hands.
PathSystem* PathSystem::MakeCurrent(PathSystem* system) {
  PathSystem* was = g_current;
  g_current = system;
  return was;
}

// Returns the sum over the systems of requests newly marked as cancelled.
int32_t PathSystem::CancelEverywhere(PathResultListener* listener) {
  int32_t n = 0;
  for (PathSystem* s = g_systems; s; s = s->m_nextSystem) n += s->CancelRequests(listener);
  return n;
}

// The call to Get is for its side effect: with no current system it constructs the one of the
// process, which links itself into g_systems and so receives the notice as well.
void PathSystem::NotifyHighLevelGraphSuspended() {
  Get();
  for (PathSystem* s = g_systems; s; s = s->m_nextSystem) s->OnHighLevelGraphSuspended();
}

void PathSystem::NotifyHighLevelGraphResumed() {
  Get();
  for (PathSystem* s = g_systems; s; s = s->m_nextSystem) s->OnHighLevelGraphResumed();
}

void PathSystem::NotifyHighLevelGraphForgotten() {
  Get();
  for (PathSystem* s = g_systems; s; s = s->m_nextSystem) s->ForgetHighLevelGraph();
}

PathSystem::PathSystem() {
  m_nextSystem = g_systems;
  g_systems = this;
}

// Shutdown leaves the search and its graph alive for a following Init, so they are deleted here.
// The walk uses the address of each link, which lets the head of the list be unlinked like any
// other entry.
PathSystem::~PathSystem() {
  if (m_initialised) Shutdown();
  DeleteSearch();
  for (PathSystem** at = &g_systems; *at; at = &(*at)->m_nextSystem)
    if (*at == this) {
      *at = m_nextSystem;
      break;
    }
  if (g_current == this) g_current = nullptr;
}

// Negative counts become 0, and 0 means no pool: DispatchGraphRequests then runs the searches
// itself.
void PathSystem::SetWorkerCount(int workers) { g_workers = workers < 0 ? 0 : workers; }
int PathSystem::GetWorkerCount() { return g_workers; }

// Calling it while initialised shuts down first, which drops the queued requests. The arrays are
// reserved at full size, and a request beyond that size is refused with -1.
void PathSystem::Init() {
  if (m_initialised) Shutdown();
  // Reserved once while initialised: appending never moves a request a worker reads.
  m_highLevel = Reserve<HighLevelPathRequest>(kMaxHighLevel);
  m_graph = Reserve<GraphPathRequest>(kMaxGraph);
  m_tasks = Reserve<NavGraphTask>(kMaxTasks);
  m_regions = Reserve<physics::Box2>(kMaxRegionsPerStep);
  m_highLevelCount = m_graphCount = 0;
  m_inProgress = -1;
  m_taskCount = 0;
  m_regionCount = 0;
  m_regionsMerged = false;
  // A count of its own, 0 included, wins over the shared one; a negative value means none was set.
  const int workers = m_ownWorkers >= 0 ? m_ownWorkers : g_workers;
  for (uint32_t i = 0; i < kMaxTasks; ++i) m_tasks[i].owner = this;
  if (workers > 0) {
    // Idle is nice 19, not SCHED_IDLE: the main thread's wait may need a job a
    // starved worker holds.
    m_pool = new (kMem_Thread) ThreadPool(1, workers, 0, "Path");
    m_dispatcher = new (kMem_Thread) TaskDispatcher(m_pool, 0, ThreadPool::kPriorityNormal, 8);
  }
  // A system made after the tiles were linked has missed the tile table's notice.
  const NavTileTable& table = NavTileTable::Get();
  if (!m_search && !table.IsSuspended() && !table.HighLevelTiles().IsEmpty()) MakeSearch();
  m_initialised = true;
  m_disabled = m_disabledSetting;
  g_unfinishedLogged.store(false, std::memory_order_relaxed);
}

// Waiting comes first because workers write into the requests that are freed below. Listeners hear
// nothing about requests dropped here. The dispatcher goes before the pool it was built on.
void PathSystem::Shutdown() {
  if (!m_initialised) return;
  WaitForTasks();
  if (m_search) m_search->Reset();
  m_inProgress = -1;
  physics::PathObstructionRegistry& registry = physics::PathObstructionRegistry::Instance();
  registry.SetPatches(&NavTileTable::Get());
  registry.Flush();
  for (uint32_t i = 0; i < m_highLevelCount; ++i) ReleaseHighLevel(m_highLevel[i]);
  for (uint32_t i = 0; i < m_graphCount; ++i) ReleaseGraph(m_graph[i]);
  m_highLevelCount = m_graphCount = 0;
  m_taskCount = 0;
  m_regionCount = 0;
  delete m_dispatcher;
  m_dispatcher = nullptr;
  delete m_pool;
  m_pool = nullptr;
  Unreserve(m_highLevel, kMaxHighLevel);
  Unreserve(m_graph, kMaxGraph);
  Unreserve(m_tasks, kMaxTasks);
  Unreserve(m_regions, kMaxRegionsPerStep);
  // Ids start again from 1 after the next Init, so an id from before a Shutdown can reappear.
  m_lastId = 0;
  m_initialised = false;
}

// Frees what a request owns, its result and its modifier. Delivery nulls the result beforehand
// when it hands it over, so the listener's path survives this call.
void PathSystem::ReleaseHighLevel(HighLevelPathRequest& r) {
  delete r.result;
  r.result = nullptr;
  // The modifier's destructor would cancel through the queue being emptied.
  HLGCostModifier* m = r.modifier;
  r.modifier = nullptr;
  delete m;
}

void PathSystem::ReleaseGraph(GraphPathRequest& r) {
  delete r.result;
  r.result = nullptr;
  delete r.modifier;
  r.modifier = nullptr;
}

// Returns a positive id, or -1 when refused. The queue takes over the modifier only on success;
// after -1 it still belongs to the caller.
int32_t PathSystem::RequestHighLevelPath(PathResultListener* listener, vec3 start, vec3 end,
                                         HLGCostModifier* modifier) {
  if (!m_initialised || !modifier) return -1;
  if (!FinitePoint(start) || !FinitePoint(end)) {
    LOG_ERROR(kLogCh_SAI, "Nav: a path request between points that are not finite is refused");
    return -1;
  }
  if (m_highLevelCount >= kMaxHighLevel) return -1;
  modifier->ResetRequest();
  HighLevelPathRequest& r = m_highLevel[m_highLevelCount++];
  r = HighLevelPathRequest{};
  r.listener = listener;
  r.id = ++m_lastId;
  r.start = start;
  r.end = end;
  r.modifier = modifier;
  // While disabled, the request is marked done at once, and the next delivery still reports it to
  // the listener.
  if (m_disabled) r.done = 1;
  return r.id;
}

// Looks up the nodes under both points now, so the workers need no point lookup. If the patch is
// absent or either point has no node, the request is queued as already done, so its answer still
// arrives through the listener in its turn and not as a return value of -1.
int32_t PathSystem::RequestGraphPath(PathResultListener* listener, uint32_t patch, vec3 start,
                                     vec3 end, NavGraphCostModifier* modifier) {
  if (!m_initialised) return -1;
  if (!FinitePoint(start) || !FinitePoint(end)) {
    LOG_ERROR(kLogCh_SAI,
              "Nav: a graph path request between points that are not finite is refused");
    return -1;
  }
  if (m_graphCount >= kMaxGraph) return -1;
  GraphPathRequest& r = m_graph[m_graphCount];
  r = GraphPathRequest{};
  r.listener = listener;
  r.id = ++m_lastId;
  r.patch = patch;
  r.start = start;
  r.end = end;
  r.modifier = modifier;
  bool nodes = false;
  if (const Patch* p = NavTileTable::Get().GetPatch(patch)) {
    uint32_t n = 0;
    if (p->GetGraph()->FindNode(start, &n)) {
      r.startNode = n;
      if (p->GetGraph()->FindNode(end, &n)) {
        r.endNode = n;
        nodes = true;
      }
    }
  }
  if (m_disabled || !nodes) r.done = 1;
  ++m_graphCount;
  return r.id;
}

// The caller supplies the nodes, so nothing is looked up; RunGraphRequest checks them against the
// node count. The tag comes back unchanged in the result, letting the listener match a cost to its
// question.
int32_t PathSystem::RequestGraphCost(HLGCostModifier* listener, uint32_t patch, uint32_t startNode,
                                     uint32_t endNode, vec3 start, vec3 end, uint32_t tag,
                                     NavGraphCostModifier* modifier) {
  if (!m_initialised || m_graphCount >= kMaxGraph) return -1;
  GraphPathRequest& r = m_graph[m_graphCount];
  r = GraphPathRequest{};
  r.listener = listener;
  r.id = ++m_lastId;
  r.patch = patch;
  r.start = start;
  r.end = end;
  r.startNode = startNode;
  r.endNode = endNode;
  r.modifier = modifier;
  r.tag = tag;
  r.costOnly = 1;
  if (m_disabled) r.done = 1;
  ++m_graphCount;
  return r.id;
}

// Entries are flagged and left in place, since workers and delivery loops may be holding their
// indices. Returns the number newly flagged, so a repeated call for the same listener gives 0.
int32_t PathSystem::CancelRequests(PathResultListener* listener) {
  // Also while disabled: disabled requests are still delivered.
  if (!m_initialised || !listener) return 0;
  // The search may be paused in the middle of this listener's request. Resetting it here frees it
  // for the next request in the queue.
  if (m_inProgress >= 0 && m_highLevel[m_inProgress].listener == listener) {
    if (m_search) m_search->Reset();
    m_inProgress = -1;
  }
  int32_t count = 0;
  for (uint32_t i = 0; i < m_highLevelCount; ++i) {
    HighLevelPathRequest& r = m_highLevel[i];
    if (r.listener != listener || r.cancelled) continue;
    r.cancelled = 1;
    ++count;
  }
  for (uint32_t i = 0; i < m_graphCount; ++i) {
    GraphPathRequest& r = m_graph[i];
    if (r.listener != listener || r.cancelled.load(std::memory_order_relaxed)) continue;
    // Pairs with the acquire load in RunGraphRequest: a worker that sees the flag before starting
    // skips the search.
    r.cancelled.store(1, std::memory_order_release);
    ++count;
  }
  return count;
}

const physics::Box2& PathSystem::QueuedRegionAt(uint32_t i) const { return m_regions[i]; }

// Collects boxes until EndOfStep rebuilds the patches they touch. Boxes that are not finite are
// dropped one by one, and the rest of the batch is kept.
void PathSystem::QueuePathRegions(const physics::Box2* boxes, uint32_t count) {
  if (!m_initialised) return;
  for (uint32_t i = 0; i < count; ++i) {
    const physics::Box2& b = boxes[i];
    if (!std::isfinite(b.minX) || !std::isfinite(b.minZ) || !std::isfinite(b.maxX) ||
        !std::isfinite(b.maxZ)) {
      LOG_ERROR(kLogCh_SAI, "Nav: a path region that is not finite is refused");
      continue;
    }
    // The merged flag is tested as well as the count, because merging sets the count back to 1 and
    // there would seem to be room again.
    if (!m_regionsMerged && m_regionCount < kMaxRegionsPerStep) {
      m_regions[m_regionCount++] = b;
      continue;
    }
    // Past the step's room every box joins one enclosing box.
    if (!m_regionsMerged) {
      LOG_WARN(kLogCh_SAI, "Nav: more than %u path regions in one step are merged into one box",
               kMaxRegionsPerStep);
      m_regionsMerged = true;
      physics::Box2 all = m_regions[0];
      for (uint32_t k = 1; k < m_regionCount; ++k) {
        const physics::Box2& o = m_regions[k];
        // The enclosing box also covers the gaps: x ranges 0 to 2 and 5 to 6 become 0 to 6. More
        // patches may be rebuilt than needed, but none of the queued area is lost.
        all = physics::Box2{std::fmin(all.minX, o.minX), std::fmin(all.minZ, o.minZ),
                            std::fmax(all.maxX, o.maxX), std::fmax(all.maxZ, o.maxZ)};
      }
      m_regions[0] = all;
      m_regionCount = 1;
    }
    physics::Box2& all = m_regions[0];
    all = physics::Box2{std::fmin(all.minX, b.minX), std::fmin(all.minZ, b.minZ),
                        std::fmax(all.maxX, b.maxX), std::fmax(all.maxZ, b.maxZ)};
  }
}

// Used after the high-level graph was rebuilt, when answers not yet delivered may rest on old
// data. Graph requests that are done but held behind an unfinished one are put back to run again.
// High-level requests already done keep their result.
void PathSystem::RestartRequests() {
  WaitForTasks();
  if (m_inProgress >= 0 && m_search) m_search->Reset();
  m_inProgress = -1;
  for (uint32_t i = 0; i < m_highLevelCount; ++i)
    if (m_highLevel[i].modifier) m_highLevel[i].modifier->ResetRequest();
  for (uint32_t i = 0; i < m_graphCount; ++i) {
    GraphPathRequest& r = m_graph[i];
    if (!r.done || r.cancelled.load(std::memory_order_relaxed)) continue;
    delete r.result;
    r.result = nullptr;
    r.cost = -1;
    r.done = r.success = 0;
  }
}

// ------------------------------------------------------------------- purging

void PathSystem::PurgeHighLevel() {
  // Compacts in place and keeps the order, which delivery relies on.
  uint32_t out = 0;
  int32_t inProgress = m_inProgress;
  for (uint32_t i = 0; i < m_highLevelCount; ++i) {
    HighLevelPathRequest& r = m_highLevel[i];
    if (r.cancelled) {
      ReleaseHighLevel(r);
      // Compares with the unchanged m_inProgress because i is an old index. With 5 in progress and
      // entries 1 and 3 cancelled, the new index is 3.
      if (m_inProgress >= 0 && int32_t(i) < m_inProgress) --inProgress;
      continue;
    }
    if (out != i) m_highLevel[out] = r;
    ++out;
  }
  m_highLevelCount = out;
  m_inProgress = inProgress;
}

// Must not run while tasks are out, since they hold indices that the compaction would shift.
void PathSystem::PurgeGraph() {
  uint32_t out = 0;
  for (uint32_t i = 0; i < m_graphCount; ++i) {
    GraphPathRequest& r = m_graph[i];
    if (r.cancelled.load(std::memory_order_acquire)) {
      ReleaseGraph(r);
      continue;
    }
    if (out != i) m_graph[out] = r;
    ++out;
  }
  m_graphCount = out;
}

// The index in progress moves with its entry: removing 2 turns 5 into 3, while an index of 1
// belonged to a removed entry and becomes -1.
void PathSystem::RemoveHighLevelFront(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) ReleaseHighLevel(m_highLevel[i]);
  for (uint32_t i = n; i < m_highLevelCount; ++i) m_highLevel[i - n] = m_highLevel[i];
  m_highLevelCount -= n;
  if (m_inProgress >= 0) m_inProgress = m_inProgress >= int32_t(n) ? m_inProgress - int32_t(n) : -1;
}

void PathSystem::RemoveGraphFront(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) ReleaseGraph(m_graph[i]);
  for (uint32_t i = n; i < m_graphCount; ++i) m_graph[i - n] = m_graph[i];
  m_graphCount -= n;
}

// -------------------------------------------------------------- the phases

int32_t PathSystem::NodeBudget(uint32_t n) {
  if (n <= 128) return 512;
  if (n <= 192) return int32_t(n - 96) * 16;
  return kUnlimited;
}

// Graph requests to send in one step: 32 queued give 16, 64 give 32, 96 give 48, and more have no
// limit. Over 192 high-level requests also lift the limit, but only when more than 32 graph
// requests are queued.
int32_t PathSystem::DispatchLimit(uint32_t n, uint32_t highLevel) {
  if (n <= 32) return 16;
  if (n <= 96 && highLevel <= 192) return int32_t(n - 32) / 2 + 16;
  return kUnlimited;
}

// The order matters. Collecting first waits for the workers, so patches can then be rebuilt;
// searches follow the rebuild and see the new graph; dispatching comes after that. Results of
// pooled graph requests therefore arrive in a later call. While disabled or suspended the middle
// part is skipped, but finished requests are still delivered.
void PathSystem::EndOfStep(physics::PhysicsWorld* world) {
  CollectGraphResults();
  if (m_initialised && !m_disabled && !NavTileTable::Get().IsSuspended()) {
    physics::PathObstructionRegistry& registry = physics::PathObstructionRegistry::Instance();
    registry.SetPatches(&NavTileTable::Get());
    registry.Flush();
    if (m_regionCount > 0) {
      UpdatePathRegions(m_regions, m_regionCount, world);
      m_regionCount = 0;
      m_regionsMerged = false;
    }
    UpdateHighLevelSearches();
    DispatchGraphRequests();
  }
  DeliverHighLevelResults();
}

// Without workers there is no dispatcher and nothing to wait for.
void PathSystem::WaitForTasks() {
  if (m_dispatcher) m_dispatcher->Wait(true);
}

// Delivers in queue order and stops at the first request that is neither done nor cancelled. If
// request 0 is done, 1 is not and 2 is, only 0 is delivered now.
void PathSystem::CollectGraphResults() {
  if (!m_initialised) return;
  WaitForTasks();
  const NavTileTable& table = NavTileTable::Get();
  uint32_t counted = 0;
  for (uint32_t i = 0; i < m_graphCount; ++i) {
    GraphPathRequest& r = m_graph[i];
    // A request whose patch has gone is failed here, so it cannot hold up those behind it.
    if (!r.done && !table.GetPatch(r.patch)) r.done = 1, r.success = 0;
    if (r.cancelled.load(std::memory_order_acquire)) {
      delete r.result;
      r.result = nullptr;
      ++counted;
      continue;
    }
    if (!r.done) break;
    PathResult result;
    result.listener = r.listener;
    result.id = r.id;
    result.graphPath = r.result;
    // For a path request the cost only says whether one was found, 1 or -1; a cost request reports
    // its real cost.
    result.cost = r.costOnly ? r.cost : (r.success ? 1 : -1);
    result.tag = r.tag;
    result.success = r.success;
    // The listener now owns the path; with the pointer nulled, RemoveGraphFront will not free it
    // as well.
    r.result = nullptr;
    ++counted;
    // A listener may queue or cancel requests here: only appends and flags.
    if (r.listener) r.listener->OnGraphPathResult(result);
    else delete result.graphPath;
  }
  // Removal waits until the loop is over, so callbacks never see entries move. The purge after it
  // catches requests further back that a callback cancelled.
  RemoveGraphFront(counted);
  PurgeGraph();
}

// Advances the search set up for request i. If it is unfinished, the index is remembered and the
// caller stops, since the single search cannot serve another request meanwhile. The path is built
// before Reset, while the search still holds its state.
void PathSystem::StepHighLevel(uint32_t i, int32_t* budget, bool* stop) {
  HighLevelPathRequest& r = m_highLevel[i];
  if (m_search->GetState() == HLGSearch::kSearching && *budget > 0) m_search->Step(budget);
  if (m_search->GetState() != HLGSearch::kFinished) {
    m_inProgress = int32_t(i);
    *stop = true;
    return;
  }
  r.done = 1;
  r.success = m_search->IsFound() ? 1 : 0;
  if (r.success) {
    r.cost = m_search->GetPathCost();
    r.result = m_search->BuildHighLevelPath();
  }
  m_search->Reset();
}

// Works through the queue in order until the budget is spent or a request has to wait.
void PathSystem::UpdateHighLevelSearches() {
  if (!m_initialised) return;
  PurgeHighLevel();
  int32_t budget = NodeBudget(m_highLevelCount);
  bool startedThisStep = false;
  const NavTileTable& table = NavTileTable::Get();
  for (uint32_t i = 0; i < m_highLevelCount && budget > 0; ++i) {
    bool stop = false;
    if (m_inProgress >= 0) {
      // Jumps straight to the paused request, since those before it are already settled, and then
      // goes on behind it with the budget left.
      i = uint32_t(m_inProgress);
      m_inProgress = -1;
      if (m_highLevel[i].cancelled) continue;
      if (m_search) StepHighLevel(i, &budget, &stop);
      if (stop) break;
      continue;
    }
    HighLevelPathRequest& r = m_highLevel[i];
    if (r.cancelled || r.done) continue;
    HLGCostModifier* m = r.modifier;
    if (!m->IsStarted()) {
      // New requests are held back while more than 64 graph requests are queued. The count is read
      // again for each request, so what BeginRequest adds to the queue is taken into account.
      if (m_graphCount > 64) break;
      m->BeginRequest(r.start, r.end);
      startedThisStep = true;
      continue;
    }
    // Several requests may be started in one step, but once one was, no new search begins until a
    // later step. Breaking rather than skipping keeps the order.
    if (m->IsWaiting() || startedThisStep) break;
    if (m_search && table.GetPatch(m->StartPatch()) && table.GetPatch(m->EndPatch()) &&
        m_search->SetupRequest(r.end, r.start, m)) {
      StepHighLevel(i, &budget, &stop);
      if (stop) break;
    } else {
      // A missing patch or a failed setup ends the request as failed, so that it does not block
      // the queue.
      if (m_search) m_search->Reset();
      r.done = 1;
      r.success = 0;
    }
  }
}

// Groups requests by patch into tasks: requests 0, 1 and 2 for patches 7, 9 and 7 give one task
// with 0 and 2 and another with 1. What does not fit the limit or the task array stays queued for
// a later step.
void PathSystem::DispatchGraphRequests() {
  if (!m_initialised) return;
  PurgeGraph();
  const int32_t limit = DispatchLimit(m_graphCount, m_highLevelCount);
  m_taskCount = 0;
  m_lastDispatched = 0;
  const NavTileTable& table = NavTileTable::Get();
  int32_t counted = 0;
  bool full = false;
  for (uint32_t i = 0; i < m_graphCount && !full; ++i) {
    GraphPathRequest& r = m_graph[i];
    if (r.done) continue;  // keeps its place for in-order delivery
    if (!table.GetPatch(r.patch)) {
      r.done = 1;
      r.success = 0;
      continue;
    }
    if (r.cancelled.load(std::memory_order_relaxed)) continue;
    if (!m_dispatcher) {
      RunGraphRequest(i);
    } else {
      NavGraphTask* task = nullptr;
      // Searching backwards finds the newest task for the patch, the only one that can have room,
      // because another is opened only when it is full.
      for (uint32_t t = m_taskCount; t-- > 0;)
        if (m_tasks[t].patch == r.patch) {
          task = &m_tasks[t];
          break;
        }
      if (!task || task->count >= NavGraphTask::kMaxRequests) {
        if (m_taskCount >= kMaxTasks) {
          full = true;
          break;
        }
        task = &m_tasks[m_taskCount++];
        task->patch = r.patch;
        task->count = 0;
      }
      task->requests[task->count++] = i;
    }
    ++m_lastDispatched;
    if (++counted >= limit) break;
  }
  // Tasks are handed over after the loop, when their request lists are complete and no longer
  // change.
  if (m_dispatcher) {
    for (uint32_t t = 0; t < m_taskCount; ++t) m_dispatcher->Add(&m_tasks[t]);
    m_dispatcher->SubmitBatch();
  }
}

// Runs on a worker or inline. An index is put into one task only, so a request has a single
// writer. Unless it was cancelled, the request leaves here done, because an undone one would block
// delivery.
void PathSystem::RunGraphRequest(uint32_t index) {
  GraphPathRequest& r = m_graph[index];
  if (r.cancelled.load(std::memory_order_acquire)) return;
  const Patch* patch = NavTileTable::Get().GetPatch(r.patch);
  delete r.result;
  r.result = nullptr;
  if (!patch) {
    r.done = 1;
    r.success = 0;
    return;
  }
  const NavigationGraph* graph = patch->GetGraph();
  // Node numbers were fixed when the request was made, and the patch may have been rebuilt with
  // fewer nodes since.
  if (r.startNode >= graph->GetNodeCount() || r.endNode >= graph->GetNodeCount()) {
    r.done = 1;
    r.success = 0;
    r.cost = -1;
    return;
  }
  // The search is borrowed from the graph, and each branch below must reach ReleaseSearch to give
  // it back.
  NavGraphSearch* search = graph->AcquireSearch();
  if (r.costOnly) {
    int32_t cost = -1;
    r.success = search->FindCostBetweenNodes(r.startNode, r.endNode, r.modifier, &cost) ? 1 : 0;
    r.cost = r.success ? cost : -1;
    r.done = 1;
  } else if (search->StartSearch(r.startNode, r.endNode, r.start, r.end, r.modifier)) {
    int32_t budget = kGraphExpansions;
    if (search->StepSearch(&budget)) {
      r.success = search->IsFound() ? 1 : 0;
      if (r.success) {
        r.result = search->BuildPath();
        r.cost = search->IsFoundValue();
      }
    } else {
      // It would stop at the same point on every run and hold back every
      // later delivery: it ends here as failed.
      if (!g_unfinishedLogged.exchange(true))
        LOG_WARN(kLogCh_SAI, "Nav: a graph search unfinished after %d expansions fails",
                 kGraphExpansions);
      r.success = 0;
    }
    r.done = 1;
  } else {
    r.success = 0;
    r.done = 1;
  }
  graph->ReleaseSearch(search);
}

// High-level counterpart of CollectGraphResults, with the same in-order stop and the same handover
// of the path to the listener.
void PathSystem::DeliverHighLevelResults() {
  if (!m_initialised) return;
  uint32_t counted = 0;
  for (uint32_t i = 0; i < m_highLevelCount; ++i) {
    HighLevelPathRequest& r = m_highLevel[i];
    if (r.cancelled) {
      delete r.result;
      r.result = nullptr;
      ++counted;
      continue;
    }
    if (!r.done) break;
    PathResult result;
    result.listener = r.listener;
    result.id = r.id;
    result.highLevelPath = r.result;
    result.cost = r.cost;
    result.success = r.success;
    r.result = nullptr;
    ++counted;
    if (r.listener) r.listener->OnHighLevelPathResult(result);
    else delete result.highLevelPath;
  }
  RemoveHighLevelFront(counted);
  PurgeHighLevel();
}

// ------------------------------------------------- the high-level graph

void PathSystem::MakeSearch() {
  DeleteSearch();
  m_graphOfSearch = new (kMem_HLG) HighLevelGraph;
  m_graphOfSearch->Build(NavTileTable::Get().HighLevelTiles());
  m_search = new (kMem_HLG) HLGSearch(m_graphOfSearch);
}

// The search was created on the graph, so it goes first.
void PathSystem::DeleteSearch() {
  delete m_search;
  m_search = nullptr;
  delete m_graphOfSearch;
  m_graphOfSearch = nullptr;
}

// Queued requests are kept; OnHighLevelGraphResumed restarts them on the new graph.
void PathSystem::OnHighLevelGraphSuspended() {
  WaitForTasks();
  m_inProgress = -1;
  DeleteSearch();
  m_suspended = true;
}

void PathSystem::OnHighLevelGraphResumed() {
  WaitForTasks();
  MakeSearch();
  RestartRequests();
  m_suspended = false;
}

// Workers read the patches, so they are waited for, and the search built over the old tiles is
// removed before the rebuild. Tiles with no patch in the boxes are left alone. The new search must
// exist before the requests restart.
void PathSystem::UpdatePathRegions(const physics::Box2* boxes, uint32_t count,
                                   physics::PhysicsWorld* world) {
  WaitForTasks();
  m_inProgress = -1;
  DeleteSearch();
  for (NavTile* t : NavTileTable::Get().HighLevelTiles()) {
    Array<uint32_t> ids(kMem_HLG);
    t->CollectPatchesInBoxes(boxes, count, &ids);
    if (!ids.IsEmpty()) t->RebuildPatches(ids, world, nullptr);
  }
  MakeSearch();
  RestartRequests();
}

// With path finding disabled everywhere counts as clear; otherwise a position outside the known
// patches does not.
bool PathSystem::IsClearAt(vec3 position, float radius) const {
  if (m_disabled) return true;
  Patch* patch = nullptr;
  uint32_t node = 0;
  if (!NavTileTable::Get().FindPatchAndNode(position, &patch, &node)) return false;
  return patch->GetGraph()->IsClearAt(position, radius, node);
}

// The walk is confined to the patch under from. Without one it ends where it began and cost is
// left untouched. The graph takes from before to, the reverse of the order here.
bool PathSystem::WalkStraight(vec3 to, vec3 from, const NavAgentParams* agent, int32_t* cost,
                              vec3* stop, bool) const {
  Patch* patch = NavTileTable::Get().FindPatch(from);
  if (!patch) {
    *stop = from;
    return false;
  }
  return patch->GetGraph()->WalkStraight(from, to, agent, cost, stop);
}

// Tests from first and then moves on by step. Over a distance of 5 with step 2 it tests at 0 and
// 2; at 4 just 1 remains, less than a step, so it gives up. On failure out holds from.
bool PathSystem::FindClearPointAlong(vec3 towards, vec3 from, vec3* out, float radius,
                                     float step) const {
  m_alongTested = 0;
  *out = from;
  if (m_disabled) {
    *out = from;
    return true;
  }
  if (!FinitePoint(towards) || !FinitePoint(from) || !std::isfinite(radius) || !std::isfinite(step))
    return false;
  float d = vec3::Length(towards - from);
  const vec3 u = d > 0.f ? (towards - from) * (1.f / d) : vec3{0.f, 0.f, 0.f};
  vec3 p = from;
  for (;;) {
    ++m_alongTested;
    if (IsClearAt(p, radius)) {
      *out = p;
      return true;
    }
    // A step that does not advance would test the same point for ever.
    if (!(step > 0.f) || !(d > 0.f)) return false;
    p = p + u * step;
    d -= step;
    if (!(step <= d)) return false;
  }
}

// Tries rings of growing distance around centre, fanning out from facing on each. On failure out
// holds centre. Both loops have fixed caps, so tiny steps cannot keep them running for ever.
bool PathSystem::FindClearPointNear(vec3 facing, vec3 centre, vec3* out, float radius,
                                    float firstRing, float lastRing, float angleStep,
                                    float heightTolerance, float largestAngle) const {
  *out = centre;
  if (!FinitePoint(facing) || !FinitePoint(centre) || !std::isfinite(radius) ||
      !std::isfinite(firstRing) || !std::isfinite(lastRing) || !std::isfinite(angleStep) ||
      !std::isfinite(heightTolerance) || !std::isfinite(largestAngle))
    return false;
  float h = firstRing;
  for (int rings = 0; rings < 64 && h <= lastRing; ++rings) {
    bool remembered = false;
    float bestDifference = 0.f;
    vec3 best = centre;
    float v = 0.f;
    for (int angles = 0; angles < 100000 && v <= largestAngle; ++angles) {
      const float r = v * 0.017453292519943295f;
      const float c = std::cos(r), s = std::sin(r);
      // Turns facing about the y axis: (0, 0, 1) at 90 degrees becomes (1, 0, 0). The candidate
      // lies h + radius from centre only if facing has length one.
      const vec3 turned{facing.x * c + facing.z * s, facing.y, facing.z * c - facing.x * s};
      const vec3 candidate = centre + turned * (h + radius);
      const bool clear = m_disabled || IsClearAt(candidate, radius);
      if (m_trace) m_trace(m_traceUser, h, v, clear);
      if (clear) {
        // The turn leaves y alone, so the difference is the same around a ring, and the first
        // clear candidate is the one remembered.
        const float difference = std::fabs(candidate.y - centre.y);
        if (difference < heightTolerance) {
          *out = candidate;
          return true;
        }
        if (!remembered || difference < bestDifference) {
          remembered = true;
          bestDifference = difference;
          best = candidate;
        }
      }
      // An angle step that does not advance tries angle 0 alone.
      if (!(angleStep > 0.f)) break;
      // The angles alternate sides: with a step of 45 they run 0, 45, -45, 90, -90, so directions
      // close to facing are tried first.
      v = -v;
      if (v >= 0.f) v += angleStep;
    }
    // A clear point outside the height tolerance on this ring is preferred to looking further out.
    if (remembered) {
      *out = best;
      return true;
    }
    // Rings below 1 go to 1 and the others double: 0.5, 1, 2, 4.
    h = h < 1.f ? 1.f : 2.f * h;
  }
  *out = centre;
  return false;
}
