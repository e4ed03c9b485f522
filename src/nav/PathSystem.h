#pragma once
// PathSystem: the service the simulation asks for paths. Two first-in-
// first-out queues: high-level requests (world position to world position over
// patch exits, searched on the main thread in slices of a node budget) and
// graph requests (a path or a cost inside one patch, run as tasks on the
// "Path" pool between one step's dispatch and the next step's collection).
// Answers reach their listeners only in world 0's end-of-step phases, in queue
// order, so every peer delivers the same answers in the same step whatever the
// workers' timing. Also the point queries over the tile table. Main thread,
// except RunGraphRequest, which the pool's workers call.
//
// The process has one of its own; a world may be given another (peers of one
// game inside a process each keep their queues apart), current while that
// world steps. All of them read the one tile table.
#include <atomic>
#include <cstdint>

#include "core/TaskDispatcher.h"
#include "core/math/Vec.h"

struct NavAgentParams;
struct NavGraphPath;
struct HighLevelPath;
class HighLevelGraph;
class HLGCostModifier;
class HLGSearch;
class NavGraphCostModifier;
class ThreadPool;
namespace physics {
class PhysicsWorld;
struct Box2;
}  // namespace physics

class PathResultListener;
class PathSystem;

// What a listener is handed. A delivered path belongs to the listener.
struct PathResult {
  PathResultListener* listener = nullptr;
  int32_t id = -1;
  HighLevelPath* highLevelPath = nullptr;  // high-level requests
  NavGraphPath* graphPath = nullptr;       // graph path requests
  // A cost request's cost; for a path request 1 when found, -1 otherwise.
  int32_t cost = -1;
  uint32_t tag = 0;
  uint8_t success = 0;
};

// Requests hold their listener by plain pointer: the destructor cancels them.
class PathResultListener {
 public:
  PathResultListener() = default;
  PathResultListener(const PathResultListener&) = delete;
  PathResultListener& operator=(const PathResultListener&) = delete;
  virtual ~PathResultListener();
  virtual void OnHighLevelPathResult(const PathResult&) {}
  virtual void OnGraphPathResult(const PathResult&) {}
};

struct HighLevelPathRequest {
  PathResultListener* listener = nullptr;
  int32_t id = 0;
  vec3 start{0.f, 0.f, 0.f};
  vec3 end{0.f, 0.f, 0.f};
  HLGCostModifier* modifier = nullptr;  // owned
  uint32_t tag = 0;
  uint8_t done = 0, success = 0, cancelled = 0;
  HighLevelPath* result = nullptr;
  int32_t cost = -1;
};

struct GraphPathRequest {
  PathResultListener* listener = nullptr;
  int32_t id = 0;
  uint32_t patch = 0;
  vec3 start{0.f, 0.f, 0.f};
  vec3 end{0.f, 0.f, 0.f};
  uint32_t startNode = 0xFFFFFFFFu, endNode = 0xFFFFFFFFu;
  NavGraphCostModifier* modifier = nullptr;  // owned
  uint32_t tag = 0;
  uint8_t costOnly = 0;
  // Written by the workers; the main thread reads them only after the wait.
  uint8_t done = 0, success = 0;
  // The main thread may set it while a worker reads it.
  std::atomic<uint8_t> cancelled{0};
  NavGraphPath* result = nullptr;
  int32_t cost = -1;

  GraphPathRequest() = default;
  GraphPathRequest(const GraphPathRequest& o) { *this = o; }
  GraphPathRequest& operator=(const GraphPathRequest& o);
};

// One patch's graph requests (at most five, in queue order) run on a worker.
class NavGraphTask : public TaskInstance<NavGraphTask> {
 public:
  static constexpr uint32_t kMaxRequests = 5;
  NavGraphTask() { Set(this, &NavGraphTask::RunRequests); }
  PathSystem* owner = nullptr;
  uint32_t patch = 0;
  uint32_t count = 0;
  uint32_t requests[kMaxRequests] = {};

 private:
  static void RunRequests(NavGraphTask* task, TaskInstance<NavGraphTask>*);
};

class PathSystem {
 public:
  static constexpr uint32_t kMaxHighLevel = 256;
  static constexpr uint32_t kMaxGraph = 128;
  static constexpr uint32_t kMaxTasks = 64;
  static constexpr int32_t kGraphExpansions = 10000;
  static constexpr uint32_t kMaxRegionsPerStep = 256;
  static constexpr int32_t kUnlimited = 0x7FFFFFFF;

  // The current path system: the stepping world's own, else the process's.
  static PathSystem& Get();
  // Makes `system` current (null: the process's own); answers the one before.
  static PathSystem* MakeCurrent(PathSystem* system);
  // The listener's requests are cancelled in every path system.
  static int32_t CancelEverywhere(PathResultListener* listener);
  // The tile table's notices reach every path system: they all read it.
  static void NotifyHighLevelGraphSuspended();
  static void NotifyHighLevelGraphResumed();
  static void NotifyHighLevelGraphForgotten();

  // A path system of a world's own; the process keeps one made on first use.
  PathSystem();
  ~PathSystem();
  PathSystem(const PathSystem&) = delete;
  PathSystem& operator=(const PathSystem&) = delete;

  // Level load (after the tile grid is set) and unload (before it is cleared).
  void Init();
  void Shutdown();
  bool IsInitialised() const { return m_initialised; }
  // The "Path" pool's workers from the next Init: 2 by default; 0 runs every
  // graph request on the main thread at dispatch, with the same deliveries.
  static void SetWorkerCount(int workers);
  static int GetWorkerCount();
  // This system's own count from its next Init; -1 takes the process's.
  void SetOwnWorkerCount(int workers) { m_ownWorkers = workers < 0 ? -1 : workers; }

  // Ids from 1, shared by both queues; -1 when the queue is full or a position
  // is not finite (the caller keeps its modifier then).
  int32_t RequestHighLevelPath(PathResultListener* listener, vec3 start, vec3 end,
                               HLGCostModifier* modifier);
  int32_t RequestGraphPath(PathResultListener* listener, uint32_t patch, vec3 start, vec3 end,
                           NavGraphCostModifier* modifier);
  int32_t RequestGraphCost(HLGCostModifier* listener, uint32_t patch, uint32_t startNode,
                           uint32_t endNode, vec3 start, vec3 end, uint32_t tag,
                           NavGraphCostModifier* modifier);
  // The listener's requests not yet cancelled are marked so; how many.
  int32_t CancelRequests(PathResultListener* listener);
  // Boxes (min x, min z, max x, max z) re-evaluated at the end of the step.
  void QueuePathRegions(const physics::Box2* boxes, uint32_t count);
  // Every queued request starts again (the graphs changed).
  void RestartRequests();

  // World 0's end of step: the three phases in order.
  void EndOfStep(physics::PhysicsWorld* world);
  void CollectGraphResults();
  void UpdateHighLevelSearches();
  void DispatchGraphRequests();
  void DeliverHighLevelResults();

  // On a worker, or the main thread without workers.
  void RunGraphRequest(uint32_t index);
  // Blocks until every dispatched task ran (their results stay queued).
  void WaitForTasks();

  // The high-level graph's bracket, from the tile table.
  void OnHighLevelGraphSuspended();
  void OnHighLevelGraphResumed();
  // The tile table was cleared: no search until tiles are linked again.
  void ForgetHighLevelGraph() { DeleteSearch(); }
  // Re-evaluates the patches under the boxes and rebuilds the high-level graph.
  void UpdatePathRegions(const physics::Box2* boxes, uint32_t count, physics::PhysicsWorld* world);
  HLGSearch* GetSearch() const { return m_search; }

  // What the tools and tests look at.
  uint32_t HighLevelCount() const { return m_highLevelCount; }
  uint32_t GraphCount() const { return m_graphCount; }
  const HighLevelPathRequest& HighLevelAt(uint32_t i) const { return m_highLevel[i]; }
  const GraphPathRequest& GraphAt(uint32_t i) const { return m_graph[i]; }
  int32_t GetInProgress() const { return m_inProgress; }
  uint32_t QueuedRegionCount() const { return m_regionCount; }
  // The i-th box queued for the end of this step (i below QueuedRegionCount).
  const physics::Box2& QueuedRegionAt(uint32_t i) const;
  // The budget and limit the phases use for a backlog.
  static int32_t NodeBudget(uint32_t highLevelQueued);
  static int32_t DispatchLimit(uint32_t graphQueued, uint32_t highLevelQueued);
  // Tasks the last dispatch made and requests it handed out.
  uint32_t LastTaskCount() const { return m_taskCount; }
  uint32_t LastDispatched() const { return m_lastDispatched; }
  ThreadPool* GetPool() const { return m_pool; }

  // The configuration key "bDisablePathFinding": copied at Init; with it, every
  // point is pathable and requests answer at once, without success.
  bool IsDisabled() const { return m_disabled; }
  void SetDisabled(bool disabled) { m_disabled = m_disabledSetting = disabled; }
  // Kept for the level code: whether Init ran.
  bool IsRunning() const { return m_initialised; }
  bool IsSuspended() const { return m_suspended; }

  bool IsClearAt(vec3 position, float radius) const;
  // False, with the stop point at `from`, where no patch holds `from`.
  bool WalkStraight(vec3 to, vec3 from, const NavAgentParams* agent, int32_t* cost, vec3* stop,
                    bool flag) const;
  // Tests `from`, then points `step` apart towards `towards` while the step
  // fits in what is left. A step of 0 or less, or a zero length, tests `from`
  // only; non-finite arguments answer false.
  bool FindClearPointAlong(vec3 towards, vec3 from, vec3* out, float radius, float step) const;
  // Rings from `firstRing` (doubling, the first one at least 1) to `lastRing`,
  // angles 0, a, -a, 2a, -2a ... up to `largestAngle` degrees turned from
  // `facing`. An angle step of 0 or less tries angle 0 only; non-finite
  // arguments answer false with the centre.
  bool FindClearPointNear(vec3 facing, vec3 centre, vec3* out, float radius, float firstRing,
                          float lastRing, float angleStep, float heightTolerance,
                          float largestAngle) const;
  // Each candidate tried by the last FindClearPointNear: ring and angle, for
  // tools that show the search.
  using NearTrace = void (*)(void* user, float ring, float angle, bool clear);
  void SetNearTrace(NearTrace trace, void* user) {
    m_trace = trace;
    m_traceUser = user;
  }
  // Points tested by the last FindClearPointAlong.
  uint32_t GetAlongTested() const { return m_alongTested; }

 private:
  void PurgeHighLevel();
  void PurgeGraph();
  void ReleaseHighLevel(HighLevelPathRequest& r);
  void ReleaseGraph(GraphPathRequest& r);
  void RemoveHighLevelFront(uint32_t n);
  void RemoveGraphFront(uint32_t n);
  void StepHighLevel(uint32_t i, int32_t* budget, bool* stop);
  void MakeSearch();
  void DeleteSearch();

  bool m_initialised = false;
  bool m_disabled = false;
  bool m_disabledSetting = false;
  bool m_suspended = false;
  int32_t m_lastId = 0;
  HighLevelPathRequest* m_highLevel = nullptr;  // kMaxHighLevel while initialised
  uint32_t m_highLevelCount = 0;
  GraphPathRequest* m_graph = nullptr;  // kMaxGraph
  uint32_t m_graphCount = 0;
  int32_t m_inProgress = -1;
  ThreadPool* m_pool = nullptr;
  TaskDispatcher* m_dispatcher = nullptr;
  NavGraphTask* m_tasks = nullptr;  // kMaxTasks
  uint32_t m_taskCount = 0;
  uint32_t m_lastDispatched = 0;
  physics::Box2* m_regions = nullptr;  // kMaxRegionsPerStep
  uint32_t m_regionCount = 0;
  bool m_regionsMerged = false;
  HLGSearch* m_search = nullptr;
  // The graph the high-level search walks, as the tile list stood when it was made.
  HighLevelGraph* m_graphOfSearch = nullptr;
  int m_ownWorkers = -1;
  PathSystem* m_nextSystem = nullptr;
  NearTrace m_trace = nullptr;
  void* m_traceUser = nullptr;
  mutable uint32_t m_alongTested = 0;
};
