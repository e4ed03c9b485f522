/*
 * Runs particle systems from creation to drawing: they enter a handle table and a live list, are
 * updated in batches by pool tasks, tidied after each full tick and copied into per-frame
 * snapshots. FrameTick walks the live list, waits, then lets PostUpdate destroy released systems.
 * Unmoved systems may be put off to StepDeferred, which submits them without waiting, so
 * FrameTick, StepSimTicked, RequestRender and ReleaseAll wait for the workers before they touch
 * systems. Tasks find the manager through the global pointer to give themselves back, so that
 * pointer has to stay set until the last one has finished.
 */
#include "particles/ParticleManager.h"

#include <atomic>
#include <cstring>
#include <new>

#include "core/Log.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/VertexFormat.h"
#include "particles/ParticleSizing.h"
#include "resources/RsRef.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "world/SimServices.h"
#include "world/SimWorld.h"

namespace {

ParticleManager* g_manager = nullptr;
// CreateSystem returns the address of this on refusal, so its callers get a handle to test and not
// a null pointer.
const ParticleSystemHandle kNullHandle{};
// Filled by the first manager and kept: a frame still drawing after the manager
// went reads it.
float g_drawRandom[kParticleSignedCount];
bool g_drawRandomFilled = false;

// The owner is cast unchecked, so callers compare it with their own table first, as Resolve and
// DestroySystem do.
SlotHandle<ParticleSystemInstance> ToSlot(const ParticleSystemHandle& h) {
  return SlotHandle<ParticleSystemInstance>{
      static_cast<SlotArray<ParticleSystemInstance>*>(h.owner), uint32_t(h.index),
      uint32_t(h.serial)};
}

// Takes the first occurrence; the last element moves into its place.
void RemoveFirst(Array<ParticleSystemInstance*>& list, ParticleSystemInstance* system) {
  for (uint32_t i = 0; i < list.Count(); ++i) {
    if (list[i] != system) continue;
    list.RemoveAtSwap(i);
    return;
  }
}

// Only x, y and z are merged; w keeps what the caller put there. A NaN in b loses its comparison,
// so the old bound stays.
void Merge(ParticleBounds& into, const ParticleBounds& b) {
  into.minimum.x = b.minimum.x < into.minimum.x ? b.minimum.x : into.minimum.x;
  into.minimum.y = b.minimum.y < into.minimum.y ? b.minimum.y : into.minimum.y;
  into.minimum.z = b.minimum.z < into.minimum.z ? b.minimum.z : into.minimum.z;
  into.maximum.x = b.maximum.x > into.maximum.x ? b.maximum.x : into.maximum.x;
  into.maximum.y = b.maximum.y > into.maximum.y ? b.maximum.y : into.maximum.y;
  into.maximum.z = b.maximum.z > into.maximum.z ? b.maximum.z : into.maximum.z;
}

}  // namespace

// --- update tasks

void ParticleUpdateTask::RunAt(uint32_t cursor) {
  // The mask wraps the cursor only if the table size is a power of two: with 256 entries, cursor
  // 300 becomes 44.
  random.index = cursor & (random.size - 1);
  for (ParticleSystemInstance* system : systems) {
    // The data pointer is looked up once and cached in the system; one whose data is still missing
    // is asked for again at its next update.
    if (!system->data && !system->dataRef.IsNull())
      system->data = GetParticleSystemData(system->dataRef);
    system->Update(noise, signedTable, timeStep, random);
  }
  // No fence of its own: the group's completion, which every reader waits for,
  // publishes these writes.
}

void ParticleUpdateTask::Run(ThreadPool*) {
  // The cursor was drawn on the submitting thread, so fixed seeds give the same
  // streams whichever worker runs the task.
  RunAt(random.index);
  // The task destroys itself here, so nothing may use it after this call.
  ParticleManager* manager = ParticleManager::Get();
  if (manager) manager->FreeUpdateTask(this);
}

// --- the manager

ParticleManager::ParticleManager(TaskDispatcher* group, const ParticleSeeds& seeds)
    : m_tables(new ParticleTables), m_group(group), m_seeds(seeds) {
  // The tables take the first generator seed, the factor stream the second, and each created
  // system one more. With fixed seeds, reordering these draws changes all the streams that follow.
  Random tables(uint32_t(m_seeds.NextGeneratorSeed()));
  m_tables->Build(tables);
  // Only the first manager fills the drawing copy. A later one simulates with its own signed table
  // while drawing keeps the first, so the values never change under a frame in flight.
  if (!g_drawRandomFilled) {
    std::memcpy(g_drawRandom, m_tables->signedTable, sizeof g_drawRandom);
    g_drawRandomFilled = true;
  }
  m_factors.Seed(uint32_t(m_seeds.NextGeneratorSeed()));
  m_live.SetCapacityExact(1024);
  m_pool.Init(16, sizeof(ParticleUpdateTask), kPoolBlocks, true, true, kMem_Particle);
  // Counts the preallocated blocks only; a block that came from the heap is not in it.
  m_poolFree.store(kPoolBlocks, std::memory_order_relaxed);
}

// ReleaseAll waits for the workers, so no task still holds a block when the pool is reset.
ParticleManager::~ParticleManager() {
  ReleaseAll();
  ReleaseBuffers();
  m_pool.Reset();
}

const float* ParticleManager::DrawRandomTable() { return g_drawRandom; }

bool ParticleManager::Init(TaskDispatcher* group, const ParticleSeeds& seeds,
                           GraphicsManager* graphics) {
  if (g_manager) {
    LOG_ERROR(kLogCh_Particle, "ParticleManager::Init: the particle manager exists already");
    return false;
  }
  g_manager = new (kMem_Particle) ParticleManager(group, seeds);
  // A failure here does not fail Init: the simulation runs without rings.
  if (graphics) g_manager->CreateBuffers(graphics);
  InstallParticleHooks(true);
  return true;
}

bool ParticleManager::CreateBuffers(GraphicsManager* graphics) {
  ReleaseBuffers();
  // This exit comes before the device is locked, so there is nothing to unlock.
  if (!graphics || !graphics->GetDevice()) return false;
  SceneGraph* scene = SceneGraph::Get();
  if (scene) scene->LockDevice();
  ParticleRenderBuffers& b = m_buffers;
  b.graphics = graphics;
  b.particles = graphics->CreateVertexBufferFromData(
      BufferDescription{nullptr, ParticleRenderBuffers::kParticleVertices, 0, kVERTTYPE_Particle},
      kVBKind_Dynamic, kMem_Particle);
  b.ribbons = graphics->CreateVertexBufferFromData(
      BufferDescription{nullptr, ParticleRenderBuffers::kRibbonVertices, 0, kVERTTYPE_Ribbon},
      kVBKind_Dynamic, kMem_Particle);
  // The quad buffer belongs to the graphics manager and may exist already, so it is made only when
  // absent and ReleaseBuffers leaves it alone.
  if (!graphics->QuadVertexBuffer()) graphics->CreateQuadBuffers();
  const VertexFormatType instanced[2] = {kVERTTYPE_Position, kVERTTYPE_Particle};
  b.particleDeclaration = graphics->GetVertexDeclarationForTypes(instanced, 2, nullptr);
  b.ribbonDeclaration = graphics->GetVertexDeclaration(kVERTTYPE_Ribbon);
  if (scene) scene->UnlockDevice();
  if (b.particles && b.ribbons) return true;
  LOG_ERROR(kLogCh_Particle, "Particles: the device refused the particle vertex rings");
  // One ring may have been made while the other failed; both go, so the snapshots never see half a
  // set.
  ReleaseBuffers();
  return false;
}

void ParticleManager::ReleaseBuffers() {
  ParticleRenderBuffers& b = m_buffers;
  if (b.graphics) {
    b.graphics->ReleaseVertexBuffer(b.particles);
    b.graphics->ReleaseVertexBuffer(b.ribbons);
  }
  // Clearing the graphics pointer makes a second call do nothing, which lets CreateBuffers and the
  // destructor call this unconditionally.
  b = ParticleRenderBuffers{};
}

void ParticleManager::Shutdown() {
  if (!g_manager) return;
  InstallParticleHooks(false);
  // The global pointer is cleared only after the destructor has waited: tasks finishing meanwhile
  // still need Get to return the manager so they can go back to its pool.
  delete g_manager;
  g_manager = nullptr;
}

ParticleManager* ParticleManager::Get() { return g_manager; }

const ParticleSystemHandle* ParticleManager::CreateSystem(const RsRef<ParticleSystemData>& data,
                                                          vec3 position, const quat& rotation,
                                                          vec3 offset, const quat& orientation,
                                                          int32_t sortOrder, float sortBias,
                                                          float timeScale, int32_t worldIndex,
                                                          Entity* owner) {
  ParticleSystemPlacement p;
  p.eventOrientation = orientation;
  p.dataRef = data;
  p.position = position;
  p.rotation = rotation;
  p.emitterOffset = offset;
  p.sortOrder = sortOrder;
  p.sortBias = sortBias;
  p.timeScale = timeScale;
  // The index is cut to eight bits: -1 becomes 255, and the render requests skip every index from
  // 32 up.
  p.worldIndex = uint8_t(worldIndex);
  p.owner = owner;
  return CreateSystem(p);
}

const ParticleSystemHandle* ParticleManager::CreateSystem(const ParticleSystemPlacement& given) {
  // Borrowed data comes without a reference, so only the other case has to prove that its
  // reference yields data.
  if (!given.borrowedData) {
    if (given.dataRef.IsNull() || !GetParticleSystemData(given.dataRef)) return &kNullHandle;
  }
  auto* system = new (kMem_Particle) ParticleSystemInstance;
  system->Construct(m_seeds.NextGeneratorSeed());
  m_live.Add(system);
  const SlotHandle<ParticleSystemInstance> slot = m_handles.Add(system);
  ParticleSystemPlacement p = given;
  // Index and generation are stored signed here and cast back to unsigned in ToSlot, so the bits
  // survive the round trip.
  p.handle = ParticleSystemHandle{slot.array, int32_t(slot.index), int32_t(slot.generation)};
  p.factors = &m_factors;
  system->Init(p);
  // Points into the system itself, so the pointer dies with it; a copied handle can still be
  // checked through Resolve.
  return &system->handle;
}

ParticleSystemInstance* ParticleManager::Resolve(const ParticleSystemHandle& h) const {
  // A handle of another table, or a null one, is turned away before its owner is cast and
  // followed.
  if (h.owner != &m_handles) return nullptr;
  return SlotArray<ParticleSystemInstance>::Get(ToSlot(h));
}

void ParticleManager::RegisterSimTicked(const ParticleSystemHandle& h) {
  ParticleSystemInstance* system = Resolve(h);
  // The flag doubles as the list's membership test: it stops a second entry here and tells
  // DestroySystem whether there is one to remove. The system also stays in the live list, whose
  // pass skips it.
  if (!system || (system->flags & kPSF_SimTicked)) return;
  system->flags |= kPSF_SimTicked;
  m_simTicked.Add(system);
}

void ParticleManager::LinkForSorting(const ParticleSystemHandle& first,
                                     const ParticleSystemHandle& second) {
  ParticleSystemInstance* a = Resolve(first);
  ParticleSystemInstance* b = Resolve(second);
  // Linking a system to itself would make a loop. A chain A, B, C is built by linking A to B and
  // then B to C, which leaves A as the head without a predecessor.
  if (!a || !b || a == b) return;
  a->nextInChain = b;
  b->previousInChain = a;
  a->flags |= kPSF_Linked;
  b->flags |= kPSF_Linked;
}

void ParticleManager::DestroySystem(ParticleSystemInstance* system) {
  if (!system) return;
  // The neighbours are joined to each other before the system goes: removing B from A, B, C leaves
  // A linked to C. They keep their linked flag even when left alone, so PostUpdate also checks the
  // pointers.
  if (system->previousInChain) system->previousInChain->nextInChain = system->nextInChain;
  if (system->nextInChain) system->nextInChain->previousInChain = system->previousInChain;
  system->nextInChain = system->previousInChain = nullptr;
  system->flags &= ~uint32_t(kPSF_Linked);
  if (system->flags & kPSF_SimTicked) RemoveFirst(m_simTicked, system);
  // No flag marks membership of the deferred list, so it is searched each time; a pointer left
  // there would be updated by StepDeferred after the delete.
  RemoveFirst(m_deferred, system);
  if (system->handle.owner == &m_handles) m_handles.Remove(ToSlot(system->handle));
  // The handle is cleared after the table entry is removed, because the removal reads it.
  system->handle = ParticleSystemHandle{};
  system->Destroy();
  delete system;
}

// Needs every update of the full tick finished, since it reads costs, states and bounds that
// workers write and deletes systems. FrameTick calls it right after a waiting tick.
void ParticleManager::PostUpdate() {
  uint32_t prev = 0xFFFFFFFFu;
  for (uint32_t j = 0; j < m_live.Count();) {
    ParticleSystemInstance* system = m_live[j];
    system->ResetHistory();
    if (system->state == kPSS_Released) {
      DestroySystem(system);
      // The last system moves into slot j and has not been visited yet, so j stays where it is.
      m_live.RemoveAtSwap(j);
      continue;
    }
    // One pass towards descending cost, with prev holding the cost now at slot j. Costs 3, 9, 5
    // become 9, 3, 5 and then 9, 5, 3: the cheapest travels to the end while a dearer one climbs
    // one place per tick. After a swap prev stays, because the cheaper system is now the one at j.
    if (j > 0 && system->updateCost > prev) {
      m_live[j] = m_live[j - 1];
      m_live[j - 1] = system;
    } else {
      prev = system->updateCost;
    }
    // Only the head of a chain starts the merge, so each chain is measured once and not once per
    // member.
    if ((system->flags & kPSF_Linked) && system->nextInChain && !system->previousInChain)
      UpdateGroupBounds(system);
    ++j;
  }
}

void ParticleManager::UpdateGroupBounds(ParticleSystemInstance* head) {
  ParticleBounds box;
  // Starts inside out so that the first merged box replaces it. If no member contributes, it stays
  // inverted, with minimum above maximum.
  box.minimum = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 0.f};
  box.maximum = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f, 0.f};
  // A chain is short; the guard only stops a malformed loop.
  uint32_t guard = 0;
  for (ParticleSystemInstance* s = head; s && guard < m_live.Count() + 1;
       s = s->nextInChain, ++guard)
    if (s->state <= kPSS_Stopping && s->count > 0 && !(s->flags & kPSF_DistanceCulled))
      Merge(box, s->bounds);
  guard = 0;
  // Every member gets the joint box, including those that added nothing to it, so the whole chain
  // can be sorted by the same bounds.
  for (ParticleSystemInstance* s = head; s && guard < m_live.Count() + 1;
       s = s->nextInChain, ++guard)
    s->groupBounds = box;
}

void ParticleManager::ReleaseAll() {
  // Workers may still own these systems; deleting one during its update would leave the task with
  // a dangling pointer.
  WaitForUpdates();
  // DestroySystem leaves the live list alone, so walking it here is valid; the list is emptied
  // afterwards in one go.
  for (ParticleSystemInstance* system : m_live) DestroySystem(system);
  m_live.Free();
  m_deferred.Clear();
  m_simTicked.Clear();
}

ParticleUpdateTask* ParticleManager::AllocUpdateTask(float dt) {
  void* block = m_pool.Alloc();
  if (!block) return nullptr;
  if (m_pool.InArea(block)) m_poolFree.fetch_sub(1, std::memory_order_relaxed);
  auto* task = new (block) ParticleUpdateTask;
  task->m_group = 0;
  task->m_priority = ThreadPool::kPriorityHigh;
  task->timeStep = dt;
  task->random.table = m_tables->uniform;
  task->random.size = kParticleUniformCount;
  // A placeholder: the real cursor is drawn at submission, so a task that ends up empty uses none.
  task->random.index = 0;
  task->noise = m_tables->noise;
  task->signedTable = m_tables->signedTable;
  return task;
}

void ParticleManager::FreeUpdateTask(ParticleUpdateTask* task) {
  if (!task) return;
  // Asked before the block goes back, because another thread may take it the moment Free returns.
  const bool inArea = m_pool.InArea(task);
  task->~ParticleUpdateTask();
  m_pool.Free(task);
  if (inArea) m_poolFree.fetch_add(1, std::memory_order_relaxed);
}

// A momentary reading: the counter changes just after the pool does and orders no other memory.
int ParticleManager::FreeBlocks() const { return m_poolFree.load(std::memory_order_relaxed); }

void ParticleManager::WaitForUpdates() {
  // Without a pool the tasks ran inside Submit, so nothing can be pending.
  if (!m_group || !m_group->Pool()) return;
  m_group->Pool()->HelpUntilGroupDone(m_group->Group(), m_group->Priority());
}

void ParticleManager::Submit(ParticleUpdateTask* task) { SubmitParticleUpdateTask(m_group, task); }

void SubmitParticleUpdateTask(TaskDispatcher* group, ParticleUpdateTask* task) {
  ParticleManager* manager = ParticleManager::Get();
  // TickParticleSystems passes null when no task could be allocated.
  if (!task || !manager) return;
  if (task->systems.Count() == 0) {
    manager->FreeUpdateTask(task);
    return;
  }
  // The size is noted before the hand-over, since a submitted task may already have run and freed
  // itself.
  manager->SubmittedBatches().Add(task->systems.Count());
  task->random.index = manager->NextTaskCursor();
  ThreadPool* pool = group ? group->Pool() : nullptr;
  if (!pool) {
    // Run gives the task back itself, on this path as on a worker.
    task->Run(nullptr);
    return;
  }
  task->m_group = uint8_t(group->Group());
  task->m_priority = uint8_t(group->Priority());
  pool->Submit(task);
}

void TickParticleSystems(Array<ParticleSystemInstance*>& list, float dt, bool simTickedPass,
                         bool wait) {
  ParticleManager* manager = ParticleManager::Get();
  if (!manager) return;
  if (SceneGraph* scene = SceneGraph::Get()) manager->SetViewer(scene->CameraPosition());
  const vec3 viewer = manager->Viewer();
  Array<ParticleSystemInstance*>& deferred = manager->DeferredSystems();
  // The deferred list must not defer again: each system would be appended to the very list being
  // walked, whose count is read at every step, and the loop would not end.
  const bool mayDefer = !simTickedPass && &list != &deferred;
  // Batch sizes grow 4, 8, 12, 16, 20 and then stay at 20, below the 32 systems a task holds
  // inline. Thirty ready systems give tasks of 4, 8, 12 and 6.
  uint32_t batch = ParticleManager::kFirstBatch;
  ParticleUpdateTask* task = manager->AllocUpdateTask(dt);
  for (uint32_t i = 0; i < list.Count(); ++i) {
    ParticleSystemInstance* system = list[i];
    if (i + 3 < list.Count()) __builtin_prefetch(list[i + 3]);
    if (((system->flags & kPSF_SimTicked) != 0) != simTickedPass) continue;
    // A deferred system skips PreUpdate as well; StepDeferred does both later, with the time step
    // of this tick.
    if (mayDefer && system->worldIndex <= 1 && (system->flags & kPSF_Deferrable) &&
        system->transformChange == system->previousTransformChange &&
        system->state <= kPSS_Stopping) {
      deferred.Add(system);
      continue;
    }
    // Runs on the ticking thread before the system is handed to a task; a system it turns down
    // takes no place in a batch.
    if (!system->PreUpdate(viewer, dt)) continue;
    if (!task) {
      // The heap failed too (the hook has spoken): this system waits a tick.
      task = manager->AllocUpdateTask(dt);
      if (!task) continue;
    }
    task->systems.Add(system);
    if (task->systems.Count() >= batch) {
      batch = batch + ParticleManager::kBatchGrowth < ParticleManager::kLargestBatch
                  ? batch + ParticleManager::kBatchGrowth
                  : ParticleManager::kLargestBatch;
      manager->Submit(task);
      task = manager->AllocUpdateTask(dt);
    }
  }
  // Sends the last, partly filled batch; an empty task goes back to the pool there.
  manager->Submit(task);
  if (wait) {
    manager->WaitForUpdates();
    // Overflow blocks may be released only when no task uses one, hence after the wait and not in
    // the deferred pass.
    manager->Pool().ReleaseOverflow();
  }
}

// --- render requests

namespace {

// The frame's snapshot of a system whose albedo is resident; none without room.
void AddParticleSnapshot(SceneFrame& frame, const ParticleSystemInstance& system,
                         const ParticleManager* manager) {
  void* memory = frame.Allocate(sizeof(ParticleSnapshot));
  if (!memory) return;
  // The same four values as the manager's defaults, used when there is no manager; the buffers
  // then stay empty.
  float specular[4] = {2.f, 0.125f, 0.f, 0.f};
  ParticleRenderBuffers buffers;
  if (manager) {
    manager->SpecularConstants(specular);
    buffers = manager->Buffers();
  }
  auto* snapshot = new (memory) ParticleSnapshot(system, buffers, specular);
  // This table has static storage, so a snapshot may read it even after the manager is gone.
  snapshot->randomTable = ParticleManager::DrawRandomTable();
  snapshot->name = system.dataRef.IsNull()
                       ? nullptr
                       : RsRef<ParticleSystemData>::GetShortName(system.dataRef.GetHandle());
  frame.particleSnapshots.Add(snapshot);
}

}  // namespace

void ParticleRequestRenderTask::Run(ParticleRequestRenderTask* self,
                                    TaskInstance<ParticleRequestRenderTask>*) {
  SceneFrame& frame = *self->frame;
  ParticleView view;
  view.frustum = frame.cullView.worldFrustum.planes;
  view.viewer = frame.cullView.eye;
  view.viewProjection = frame.cullView.worldToProject;
  view.include = frame.includerBoxes;
  view.includeCount = frame.includerCount;
  view.exclude = frame.occluderVolumes.Count() ? frame.occluderVolumes.Data() : nullptr;
  // Nine array entries make one volume: 27 entries give a count of 3.
  view.excludeCount = frame.occluderVolumes.Count() / 9;
  uint32_t accepted = 0;
  for (uint32_t i = 0; i < self->count; ++i) {
    ParticleSystemInstance* system = self->systems[i];
    if (i + 4 < self->count) __builtin_prefetch(self->systems[i + 4]);
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
    if (system->worldIndex >= 32 || !(frame.layerMask & (1u << system->worldIndex))) continue;
    // Written before the test and kept only if the count advances; a rejected system is
    // overwritten by the next one.
    self->accepted[accepted] = system;
    if (system->TestVisibility(view)) ++accepted;
  }
  self->acceptedCount = accepted;
}

void ParticleRequestRenderTask::Finish(ParticleRequestRenderTask* self, TaskDispatcher*,
                                       TaskInstance<ParticleRequestRenderTask>*) {
  ParticleManager* manager = ParticleManager::Get();
  // The counters are plain integers shared by all requests, so two Finish calls must not overlap.
  ParticleRenderCounts* counts = manager ? &manager->RenderCountsForUpdate() : nullptr;
  for (uint32_t i = 0; i < self->acceptedCount; ++i) {
    const ParticleSystemInstance* system = self->accepted[i];
    if (counts) ++counts->accepted;
    const ParticleSystemData* data = system->data;
    if (!data) continue;
    if (!data->Albedo.IsNull() && data->Albedo.IsLoaded()) {
      if (counts) ++counts->drawn;
      AddParticleSnapshot(*self->frame, *system, manager);
      continue;
    }
    bool requested = false;
    // Reached only while the albedo is absent or not resident. The other textures are requested
    // along with it, but a missing normal or sparkle texture alone does not hold back drawing.
    for (const RsRef<Texture>* t : {&data->Albedo, &data->Normal, &data->Sparkle}) {
      if (t->IsNull() || t->IsLoaded()) continue;
      RsRef<Texture>::Request(t->GetHandle(), 1);
      requested = true;
    }
    if (counts && requested) ++counts->waiting;
  }
  // The request lives in frame memory and is never deleted, so its destructor is called by hand,
  // as the last step.
  self->~ParticleRequestRenderTask();
}

void ParticleManager::RequestRender(SceneFrame& frame) {
  // Reset before the early return, so a frame without systems reports zeros.
  m_render = ParticleRenderCounts{};
  const uint32_t n = m_live.Count();
  if (n == 0) return;
  // Deferred updates may still run: the requests read what they write.
  WaitForUpdates();
  // Rounds up: 33 systems need (33 + 15) / 16 = 3 tasks, holding 16, 16 and 1.
  const uint32_t k =
      (n + ParticleRequestRenderTask::kBatch - 1) / ParticleRequestRenderTask::kBatch;
  auto* tasks = static_cast<ParticleRequestRenderTask*>(
      frame.Allocate(sizeof(ParticleRequestRenderTask) * k));
  if (!tasks) {
    static uint32_t s_misses = 0;
    // Logs the first miss and then every hundredth, so a lasting shortage does not flood the log.
    if (s_misses++ % 100 == 0)
      LOG_WARN(kLogCh_Particle, "Particles: no frame memory for %u render requests; none drawn", k);
    return;
  }
  TaskDispatcher* dispatcher = frame.prepareDispatcher;
  for (uint32_t i = 0; i < k; ++i) {
    auto* request = new (&tasks[i]) ParticleRequestRenderTask;
    request->frame = &frame;
    const uint32_t left = n - i * ParticleRequestRenderTask::kBatch;
    request->count =
        left < ParticleRequestRenderTask::kBatch ? left : ParticleRequestRenderTask::kBatch;
    // Points straight into the live list's storage, so the list must not change until the requests
    // are done.
    request->systems = m_live.Data() + i * ParticleRequestRenderTask::kBatch;
    request->task.Set(request, &ParticleRequestRenderTask::Run, &ParticleRequestRenderTask::Finish);
    if (i < 8) m_render.batches[i] = request->count;
    ++m_render.tasks;
    if (dispatcher) {
      dispatcher->Add(1, &request->task, 0);
    } else {
      ParticleRequestRenderTask::Run(request, &request->task);
      ParticleRequestRenderTask::Finish(request, nullptr, &request->task);
    }
  }
}

// --- hooks

namespace {

// World 0's step, after the physics update: the systems a frame's tick left,
// without waiting for them.
void StepDeferred(SimWorld&, float) {
  ParticleManager* manager = ParticleManager::Get();
  if (!manager || manager->DeferredSystems().Count() == 0) return;
  // Uses the step of the frame tick that put these systems off, not the step this hook receives.
  // Each task copies the pointers it needs, so the list can be cleared while workers still run.
  TickParticleSystems(manager->DeferredSystems(), manager->LastTimeStep(), false, false);
  manager->DeferredSystems().Clear();
}

// The end of world 0's step, before the rules (whose effect tick places and
// reads systems): every update done, then the sim-ticked systems.
void StepSimTicked(SimWorld&, float h) {
  ParticleManager* manager = ParticleManager::Get();
  if (!manager) return;
  manager->WaitForUpdates();
  TickParticleSystems(manager->SimTickedSystems(), h, true, true);
}

void FrameTick(SimWorld&, float game) {
  ParticleManager* manager = ParticleManager::Get();
  if (!manager) return;
  // StepDeferred does not wait, so its tasks may still own systems this walk is about to touch.
  manager->WaitForUpdates();
  TickParticleSystems(manager->LiveSystems(), game, false, true);
  manager->SetLastTimeStep(game);
  manager->PostUpdate();
}

void LevelChange() {
  // The manager, its tables and its rings survive a level change; only the systems go.
  if (ParticleManager* manager = ParticleManager::Get()) manager->ReleaseAll();
}

void FrameRequests(SceneGraph*, SceneFrame* frame) {
  ParticleManager* manager = ParticleManager::Get();
  if (manager && frame && frame->features.Get(113)) manager->RequestRender(*frame);
}

}  // namespace

void InstallParticleHooks(bool install) {
  // The whole set is read, edited and written back, so the hooks of other services stay as they
  // were.
  SimServices services = SimServices::Get();
  if (install) {
    services.particles = &StepDeferred;
    services.particlesEnd = &StepSimTicked;
    services.frameParticles = &FrameTick;
    services.levelChange = &LevelChange;
  } else {
    // Only a hook that is still ours is taken out; one installed over it since is kept.
    if (services.particles == &StepDeferred) services.particles = nullptr;
    if (services.particlesEnd == &StepSimTicked) services.particlesEnd = nullptr;
    if (services.frameParticles == &FrameTick) services.frameParticles = nullptr;
    if (services.levelChange == &LevelChange) services.levelChange = nullptr;
  }
  SimServices::Set(services);
  if (SceneGraph* scene = SceneGraph::Get()) {
    if (install) scene->SetParticleStep(&FrameRequests);
    else if (scene->GetParticleStep() == &FrameRequests) scene->SetParticleStep(nullptr);
  }
}
