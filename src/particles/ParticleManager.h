#pragma once
// The one owner of every running particle system: creation and destruction, the
// handle table, the lists a tick walks (live, sim-ticked, deferred), the shared
// read-only tables, the update tasks that spread the simulation over the
// particle task group's workers, and the per-frame render requests.
//
// Threads: the lists, the handle table and every system's creation and
// destruction belong to the main thread. An update task owns the systems of its
// batch exclusively while it runs; render-request tasks read the live list and
// the systems while the frame gathers, and the main thread changes neither until
// the frame's dispatcher is done. The task pool is lock-free because tasks give
// themselves back from the workers.
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/Array.h"
#include "core/LockFreePool.h"
#include "core/SlotArray.h"
#include "core/ThreadPool.h"
#include "core/TaskDispatcher.h"
#include "core/math/Random.h"
#include "particles/ParticleRecords.h"
#include "particles/ParticleSeeds.h"
#include "particles/ParticleSnapshot.h"
#include "particles/ParticleSystemInstance.h"

class GraphicsManager;
class SceneFrame;

// One batch of systems updated on a worker with one time step.
class ParticleUpdateTask : public ThreadPool::Runnable {
 public:
  static constexpr uint32_t kInlineSystems = 32;

  void Run(ThreadPool* pool) override;
  // The systems one after the other, the given cursor into the uniform table.
  void RunAt(uint32_t cursor);

  float timeStep = 0.f;
  ParticleRandomState random;
  const uint32_t* noise = nullptr;
  const float* signedTable = nullptr;
  InlineArray<ParticleSystemInstance*, kInlineSystems> systems{kMem_Container};
};

// One frame's render request for up to 16 live systems, in the frame's memory.
struct ParticleRequestRenderTask {
  static constexpr uint32_t kBatch = 16;

  static void Run(ParticleRequestRenderTask* self, TaskInstance<ParticleRequestRenderTask>*);
  static void Finish(ParticleRequestRenderTask* self, TaskDispatcher*,
                     TaskInstance<ParticleRequestRenderTask>*);

  SceneFrame* frame = nullptr;
  uint32_t count = 0;
  ParticleSystemInstance* const* systems = nullptr;
  uint32_t acceptedCount = 0;
  ParticleSystemInstance* accepted[kBatch] = {};
  TaskInstance<ParticleRequestRenderTask> task;
};

// What a frame's render requests found, for tools and tests.
struct ParticleRenderCounts {
  uint32_t tasks = 0;
  uint32_t batches[8] = {};  // the first eight tasks' sizes
  uint32_t accepted = 0;     // visible in a drawn world
  uint32_t drawn = 0;        // with their albedo resident
  uint32_t waiting = 0;      // textures requested instead
};

class ParticleManager {
 public:
  static constexpr int kPoolBlocks = 100;
  static constexpr uint32_t kFirstBatch = 4;
  static constexpr uint32_t kBatchGrowth = 4;
  static constexpr uint32_t kLargestBatch = 20;
  // The five values every particle snapshot starts from.
  struct SnapshotDefaults {
    float a = 2.0f;
    float b = 0.125f;
    float c = 0.0f;
    float d = 0.0f;
    int32_t e = 1;
  };

  // Creates the manager. Update tasks go to the pool, group and priority of
  // `group`; without one (or without a pool) they run on the ticking thread.
  // `seeds` fixes every random stream (tools and tests); the default reads the
  // time-stamp counter. The group outlives the manager. False when it exists
  // already.
  // With a graphics manager, the two rings are made on its device (taken from the
  // render thread while they are).
  static bool Init(TaskDispatcher* group, const ParticleSeeds& seeds = ParticleSeeds(),
                   GraphicsManager* graphics = nullptr);
  static void Shutdown();
  static ParticleManager* Get();

  // The shared null handle when the reference is empty or no data results.
  const ParticleSystemHandle* CreateSystem(const RsRef<ParticleSystemData>& data, vec3 position,
                                           const quat& rotation, vec3 offset,
                                           const quat& orientation, int32_t sortOrder,
                                           float sortBias, float timeScale, int32_t worldIndex,
                                           Entity* owner);
  // The same from a whole placement (its handle and factors are the manager's);
  // a borrowed data object plays without a reference.
  const ParticleSystemHandle* CreateSystem(const ParticleSystemPlacement& placement);
  // Null for a null or stale handle.
  ParticleSystemInstance* Resolve(const ParticleSystemHandle& handle) const;
  void RegisterSimTicked(const ParticleSystemHandle& handle);
  void LinkForSorting(const ParticleSystemHandle& first, const ParticleSystemHandle& second);
  // After a full tick: history committed, released systems destroyed, one
  // bubble step of the cost order, the sorting chains' bounds.
  void PostUpdate();
  void UpdateGroupBounds(ParticleSystemInstance* head);
  // The frame's request tasks on its prepare dispatcher (inline without one);
  // waits for the update tasks first.
  void RequestRender(SceneFrame& frame);
  void ReleaseAll();
  // The caller takes it out of the live list.
  void DestroySystem(ParticleSystemInstance* system);
  // From the pool (the heap when it is used up); null when that failed too.
  ParticleUpdateTask* AllocUpdateTask(float dt);
  // Back to the pool without running.
  void FreeUpdateTask(ParticleUpdateTask* task);
  // Until the group has no pending update task (this thread helps).
  void WaitForUpdates();

  // The three lists a tick takes.
  Array<ParticleSystemInstance*>& LiveSystems() { return m_live; }
  Array<ParticleSystemInstance*>& SimTickedSystems() { return m_simTicked; }
  Array<ParticleSystemInstance*>& DeferredSystems() { return m_deferred; }
  float LastTimeStep() const { return m_lastTimeStep; }
  void SetLastTimeStep(float dt) { m_lastTimeStep = dt; }
  void SetViewer(vec3 viewer) { m_viewer = viewer; }
  vec3 Viewer() const { return m_viewer; }
  const ParticleTables& Tables() const { return *m_tables; }
  const SnapshotDefaults& Defaults() const { return m_defaults; }
  // The specular vector every snapshot copies: the first two defaults, then 0, 0.
  void SpecularConstants(float out[4]) const {
    out[0] = m_defaults.a;
    out[1] = m_defaults.b;
    out[2] = m_defaults.c;
    out[3] = m_defaults.d;
  }
  const ParticleRenderBuffers& Buffers() const { return m_buffers; }
  // False (logged) when the device refused a ring; the snapshots then draw nothing.
  bool CreateBuffers(GraphicsManager* graphics);
  void ReleaseBuffers();
  // The particle's random entries the vertex builders read; never changes while
  // frames draw.
  static const float* DrawRandomTable();
  TaskDispatcher* Group() const { return m_group; }
  // Blocks on the pool's free list (the preallocated ones not handed out).
  int FreeBlocks() const;
  LockFreePool& Pool() { return m_pool; }
  // Sizes of the tasks the last ticks submitted, oldest first (tools and tests;
  // cleared by the caller).
  Array<uint32_t>& SubmittedBatches() { return m_submitted; }
  const ParticleRenderCounts& RenderCounts() const { return m_render; }
  ParticleRenderCounts& RenderCountsForUpdate() { return m_render; }
  uint32_t NextTaskCursor() { return m_seeds.NextTaskCursor(kParticleUniformCount); }
  void Submit(ParticleUpdateTask* task);

 private:
  ParticleManager(TaskDispatcher* group, const ParticleSeeds& seeds);
  ~ParticleManager();

  SlotArray<ParticleSystemInstance> m_handles{kMem_Particle};
  Array<ParticleSystemInstance*> m_live{kMem_Particle};
  Array<ParticleSystemInstance*> m_simTicked{kMem_Particle};
  Array<ParticleSystemInstance*> m_deferred{kMem_Particle};
  float m_lastTimeStep = 0.f;
  vec3 m_viewer{0.f, 0.f, 0.f};
  std::unique_ptr<ParticleTables> m_tables;
  TaskDispatcher* m_group = nullptr;
  ParticleSeeds m_seeds;
  Random m_factors;
  SnapshotDefaults m_defaults;
  LockFreePool m_pool;
  std::atomic<int> m_poolFree{0};
  Array<uint32_t> m_submitted{kMem_Particle};
  ParticleRenderCounts m_render;
  ParticleRenderBuffers m_buffers;
};

// Updates the systems of `list` whose sim-ticked flag equals simTickedPass, in
// batches of 4, 8, ... 20 on the manager's group; full ticks (not the deferred
// list, not sim-ticked) leave unmoved deferrable systems of worlds 0 and 1 on
// the deferred list instead. With wait, returns once every task has run.
void TickParticleSystems(Array<ParticleSystemInstance*>& list, float dt, bool simTickedPass,
                         bool wait);
// Queues a task that holds a system; gives an empty one back to the pool.
void SubmitParticleUpdateTask(TaskDispatcher* group, ParticleUpdateTask* task);

// The world hooks and the frame's request step, installed by Init and taken out
// by Shutdown.
void InstallParticleHooks(bool install);
