// The per-frame pass over the attached render meshes: on the prepare dispatcher's
// workers (batches of 32) each mesh's transform and shadow reach, one code byte
// and its snapshot; what reaches shared state waits in the batch's log, replayed
// on the waiting thread in the last batch's finish, batch by batch in order.
// Without a dispatcher one thread makes them in the same order, nothing logged.
#include "scene/RenderMeshUpdate.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/FrameArena.h"
#include "core/Log.h"
#include "core/TaskDispatcher.h"
#include "core/math/Capsule.h"
#include "core/math/Frustum.h"
#include "scene/CoLight.h"
#include "scene/CoRenderMesh.h"
#include "scene/Culling.h"
#include "scene/MeshSnapshot.h"
#include "scene/SceneFrame.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimWorld.h"

namespace {

// The lines of a component the pass reads of every mesh: the flags and bounds,
// the link and switches. The matrix is read only for a snapshot, and most meshes
// are out of view: it is asked for once a mesh is coded as seen.
inline void PrefetchMesh(const CoRenderMesh* r) {
  __builtin_prefetch(&r->flags);
  __builtin_prefetch(&r->shadowReach);
  __builtin_prefetch(&r->m_cutsceneUses);
  __builtin_prefetch(&r->m_previousIsCurrent);
}

// The transform a component follows: the stamp check reads its flag, parent link
// and change counter.
inline void PrefetchTransform(const CoRenderMesh* r) {
  if (const CoTransform* t = r->m_transform) t->PrefetchStamp();
}

// The line a logged step's replay reads and writes first.
inline void PrefetchStep(const SnapshotStep& step) {
  switch (step.kind) {
    case SnapshotStep::kList:
      break;
    case SnapshotStep::kListDetail:
    case SnapshotStep::kRequestDetail:
      __builtin_prefetch(&static_cast<const CoRenderMesh*>(step.target)->detailRequest, 1);
      break;
    default:
      __builtin_prefetch(step.target);
  }
}

// A still mesh's transform and shadow update done in one look at its fields: what
// UpdateTransform and the shadow reach steps do for a mesh whose clean chain kept
// its stamp, whose layer is known and whose eye lies outside its shadow margin
// (or no reach is asked for). False, nothing changed: the mesh takes the full path.
inline bool UpdateStillMesh(CoRenderMesh* r, bool shadows, vec3 eye) {
  const CoTransform* t = r->m_transform;
  if (!r->m_active || !t || r->m_layer == CoRenderMesh::kWorldLayer ||
      !(r->flags & kMIF_BoundsValid) || t->IsDirty() ||
      TransformChainStamp(t) != r->m_transformStamp)
    return false;
  if (shadows && r->BoundsContainPoint(eye)) return false;
  if (!r->m_previousIsCurrent) r->previousTransform = r->transform;
  r->m_previousIsCurrent = true;
  if (shadows) r->flags &= ~kMIF_ShadowReachValid;
  return true;
}

// Loops over components fetch this many entries ahead.
constexpr uint32_t kPrefetchAhead = 4;

// Batches (some 150 microseconds of work) that make one more worker worth waking:
// it comes tens of microseconds after its wake-up at best.
constexpr uint32_t kBatchesPerRousedWorker = 32;

uint64_t g_lastArenaWarning = 0;
bool g_arenaWarned = false;
const RenderMeshUpdateTask* g_lastBatches = nullptr;
uint32_t g_lastBatchCount = 0;
// The log of the batch a thread runs.
thread_local SnapshotStepLog t_stepLog;
static_assert(SnapshotStepLog::kCapacity >= 3 * RenderMeshUpdateTask::kBatchSize,
              "a mesh logs at most three steps");

// The snapshot of one mesh of a batch, made on the owner thread.
void MakeSnapshot(SceneFrame& f, CoRenderMesh& r, uint8_t code) {
  f.CreateMeshSnapshot(r, code == kCodeOutsideIncluders, (code & 1) != 0, (code & 2) != 0,
                       uint8_t(code >> 4), f.cullView);
}

// What every mesh's code reads of the frame, read once a batch: the cull view's
// box and shadow capsule tests with their planes arranged, the visual-type table,
// the occluders, includers, layers and the render view's eye.
struct BatchView {
  explicit BatchView(const SceneFrame& f)
      : box(f.cullView.worldFrustum.planes),
        capsule(f.cullView.worldFrustum.planes),
        types(VisualTypeDefinitions::Get()),
        occluderPlanes(f.occluderVolumes.Data()),
        shadowOccluderPlanes(f.shadowOccluderVolumes.Data()),
        includers(f.includerCount ? f.includerBoxes : nullptr),
        occluders(f.occluderVolumes.Count() / kOccluderVolumePlanes),
        shadowOccluders(f.shadowOccluderVolumes.Count() / kOccluderVolumePlanes),
        includerCount(f.includerCount),
        layerMask(f.layerMask),
        direction(f.environment.shadowDirection),
        eye(f.renderView.eye),
        sizeFactor(f.renderView.sizeFactor) {}
  FrustumBoxTest box;
  FrustumCapsuleTest capsule;
  const VisualTypeDefinitions& types;
  const Plane* occluderPlanes;
  const Plane* shadowOccluderPlanes;
  const Box3* includers;  // null: no includers
  uint32_t occluders;
  uint32_t shadowOccluders;
  uint32_t includerCount;
  uint32_t layerMask;
  vec3 direction;
  vec3 eye;
  float sizeFactor;
};

// A mesh's code byte (its transform up to date) from its distance and size from
// the render view and its box test, taken from p (the mesh itself or the root
// that measures it); layerOn: its layer is switched on; measure: the distance and
// size, unless outside the includers.
[[gnu::always_inline]] inline uint8_t CodeMeasured(const BatchView& v, CoRenderMesh* r,
                                                   const CoRenderMesh* p, float d, float size,
                                                   bool inBox, bool* layerOn,
                                                   MeshMeasure* measure) {
  uint32_t layer = r->m_layer;
  if (layer == CoRenderMesh::kWorldLayer)
    if (Entity* owner = r->GetOwner(); owner && owner->GetWorld())
      layer = uint32_t(owner->GetWorld()->GetNumber());
  *layerOn = layer < 32 && (v.layerMask & (1u << layer));
  if (v.includers && !AABBOverlapMask(r->worldBox, v.includers, v.includerCount))
    return kCodeOutsideIncluders;
  const int64_t distanceKey = int64_t(d * 16384.0f);
  const int64_t sizeKey = int64_t(size * 16384.0f);
  const bool visible = r->GetActive() && p->GetActive() && (p->flags & kMIF_BoundsValid) && inBox &&
                       !(v.occluders && AnyBoxPasses(v.occluderPlanes, r->worldBox, v.occluders));
  // Most meshes cast no shadow this frame: their capsule is never built.
  bool shadow = false;
  if (r->flags & kMIF_ShadowReachValid) {
    const Capsule volume{r->worldCentre, r->worldCentre + v.direction * r->shadowReach,
                         r->worldRadius};
    shadow = v.capsule(volume) &&
             !(v.occluders && AnyCapsulePasses(v.occluderPlanes, volume, v.occluders)) &&
             !(v.shadowOccluders &&
               AnyBoxPasses(v.shadowOccluderPlanes, r->worldBox, v.shadowOccluders));
  }
  const int32_t lod = SelectMeshLODNoHysteresis(v.types.Row(r->visualType), sizeKey, distanceKey);
  // Stored last: a store before the mesh's reads would have them read again.
  measure->distance = d;
  measure->size = size;
  return uint8_t((lod << 4) | (shadow ? 2 : 0) | (visible ? 1 : 0));
}

// One mesh's code, measured here (the owner thread's meshes).
uint8_t MeshCode(const BatchView& v, CoRenderMesh* r, bool* layerOn, MeshMeasure* measure) {
  const CoRenderMesh* p = r;
  if (r->flags & kMIF_FromAncestor)
    if (const CoRenderMesh* root = r->FindRootRenderMesh()) p = root;
  const vec3 to = p->worldCentre - v.eye;
  const float d = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
  const float size = ProjectedSizeRatio(p->worldRadius, d, v.sizeFactor);
  return CodeMeasured(v, r, p, d, size, v.box(p->worldBox), layerOn, measure);
}

// The batch's own code and snapshot of a mesh it left to the merge.
void MakeOwnerSnapshot(RenderMeshUpdateTask& batch, uint32_t k) {
  SceneFrame& f = *batch.frame;
  CoRenderMesh* r = batch.first[k];
  bool layerOn = false;
  const BatchView view(f);
  batch.codes[k] = MeshCode(view, r, &layerOn, &batch.measures[k]);
  if (layerOn) batch.layersOn |= 1u << k;
  else batch.layersOn &= ~(1u << k);
  if (layerOn) MakeSnapshot(f, *r, batch.codes[k]);
}

// A batch's logged steps on the owner thread, in order; the listings and detail
// asks, most of them, without the general replay's call.
void ReplaySteps(RenderMeshUpdateTask& batch, SceneFrame& f) {
  for (uint32_t i = 0; i < batch.stepCount; ++i) {
    const SnapshotStep& step = batch.steps[i];
    // The steps touch their meshes' request and level fields, far apart; a
    // listing only copies its pointer.
    if (i + kPrefetchAhead < batch.stepCount) PrefetchStep(batch.steps[i + kPrefetchAhead]);
    switch (step.kind) {
      case SnapshotStep::kList:
        f.dynamicMeshSnapshots.Add(static_cast<DynamicMeshSnapshot*>(step.target));
        break;
      case SnapshotStep::kListDetail: {
        const float wanted[2] = {step.value, step.value2};
        auto* mesh = static_cast<CoRenderMesh*>(step.target);
        if (!mesh->ListFirstDetail(f.resourceUses, f.frameNumber, wanted, step.arg != 0))
          mesh->ListDetail(f, wanted, step.arg != 0);
        break;
      }
      case SnapshotStep::kOwnerThread:
        if (step.key < 0) MakeOwnerSnapshot(batch, uint32_t(step.arg));
        else MakeSnapshot(f, *static_cast<CoRenderMesh*>(step.target), uint8_t(step.key));
        break;
      default:
        snapshot_steps::Replay(step, f, f.cullView);
    }
  }
  if (batch.stepsOnHeap) std::free(batch.steps);
  batch.steps = nullptr;
  batch.stepCount = 0;
  batch.stepsOnHeap = false;
}

// On the owner thread once every batch ran: what the workers left (transforms of
// moved chains and shadow reach that looks for the ground first, then each
// batch's logged steps and left meshes, batch by batch), so the frame's lists and
// every shared record come out as a pass on one thread makes them. Batches
// replayed already left nothing.
void MergeBatches(RenderMeshUpdateTask* records, uint32_t count) {
  SceneFrame& f = *records[0].frame;
  for (uint32_t b = 0; b < count; ++b) {
    const RenderMeshUpdateTask& batch = records[b];
    for (uint32_t bits = batch.ownerTransforms | batch.ownerShadows; bits; bits &= bits - 1) {
      const uint32_t k = uint32_t(__builtin_ctz(bits));
      CoRenderMesh* r = batch.first[k];
      const bool moved = (batch.ownerTransforms & (1u << k)) ? r->UpdateTransform() : true;
      if (moved && batch.shadows) r->UpdateShadowReach(f.cullView, f);
    }
  }
  for (uint32_t b = 0; b < count; ++b) {
    RenderMeshUpdateTask& batch = records[b];
    if (batch.replayed) continue;
    if (batch.stepsLost) {
      // The worker's snapshots were never listed: the batch again, here.
      for (uint32_t k = 0; k < batch.count; ++k) {
        if (batch.ownerMeshes & (1u << k)) MakeOwnerSnapshot(batch, k);
        else if (batch.layersOn & (1u << k)) MakeSnapshot(f, *batch.first[k], batch.codes[k]);
      }
      continue;
    }
    ReplaySteps(batch, f);
  }
}

}  // namespace

void RenderMeshUpdateTask::Run(RenderMeshUpdateTask* batch, TaskInstance<RenderMeshUpdateTask>*) {
  SceneFrame& f = *batch->frame;
  const vec3 eye = f.cullView.eye;
  const BatchView view(f);
  CoRenderMesh* const* meshes = batch->first;
  const uint32_t count = batch->count;
  const bool shadows = batch->shadows;
  uint32_t layersOn = 0, ownerTransforms = 0, ownerShadows = 0, ownerMeshes = 0;
  uint8_t coded[kBatchSize];
  uint32_t codedCount = 0;
  // Each batch starts cold and a still mesh's check does too little between its
  // loads for a look-ahead to hide them: every component's lines are asked for at
  // once, then every transform's as the links come in.
  for (uint32_t k = 0; k < count; ++k) PrefetchMesh(meshes[k]);
  for (uint32_t k = 0; k < count; ++k) PrefetchTransform(meshes[k]);
  for (uint32_t k = 0; k < count; ++k) {
    CoRenderMesh* r = meshes[k];
    const uint32_t bit = 1u << k;
    if (!UpdateStillMesh(r, shadows, eye)) {
      // A moved chain's cache is shared with other meshes and lights: the owner
      // thread brings it up to date, and with it this mesh.
      if (!r->TransformIsLocal()) {
        ownerTransforms |= bit;
        ownerMeshes |= bit;
        continue;
      }
      if (r->UpdateTransform() && shadows) {
        if (r->ShadowReachIsLocal(eye)) {
          r->UpdateShadowReach(f.cullView, f);
        } else {
          ownerShadows |= bit;
          ownerMeshes |= bit;
          continue;
        }
      }
    }
    // Measured by an ancestor, whose batch may not have moved it yet.
    if (r->flags & kMIF_FromAncestor) {
      ownerMeshes |= bit;
      continue;
    }
    coded[codedCount++] = uint8_t(k);
  }
  // The meshes measuring themselves, coded four at a time (the last lanes
  // repeating the last mesh): their boxes' tests, distances and sizes in lanes.
  const FrustumBoxTest4 boxes(f.cullView.worldFrustum.planes);
  for (uint32_t i = 0; i < codedCount; i += 4) {
    const uint32_t lanes = codedCount - i < 4 ? codedCount - i : 4;
    CoRenderMesh* lane[4];
    for (uint32_t j = 0; j < 4; ++j) lane[j] = meshes[coded[i + (j < lanes ? j : lanes - 1)]];
    BoundsLanes bounds;
    LoadBoundsLanes(lane, &bounds);
    const uint32_t inBox = boxes(bounds.box);
    float distance[4], size[4];
    MeasureLanes(bounds, view.eye, view.sizeFactor, distance, size);
    for (uint32_t j = 0; j < lanes; ++j) {
      const uint32_t k = coded[i + j];
      bool on = false;
      const uint8_t code = CodeMeasured(view, lane[j], lane[j], distance[j], size[j],
                                        (inBox >> j) & 1, &on, &batch->measures[k]);
      batch->codes[k] = code;
      if (on) layersOn |= 1u << k;
      if (on && (code & 3)) __builtin_prefetch(&lane[j]->transform);
    }
  }
  batch->layersOn = layersOn;
  batch->ownerTransforms = ownerTransforms;
  batch->ownerShadows = ownerShadows;
  batch->ownerMeshes = ownerMeshes;

  // The snapshots; a mesh left to the owner, or reaching what a log cannot hold,
  // keeps its place in the log.
  SnapshotStepLog& log = t_stepLog;
  log.Clear();
  const bool measured = MeasureAlike(f.renderView, f.cullView);
  // Most meshes in view are too far to draw: with the distance and size measured
  // already, the factory's detail fade is settled here, without its call.
  const VisualTypeDefinitions* loaded = VisualTypeDefinitions::Loaded();
  const bool cullHere = measured && loaded && f.viewOptions.detailCulling;
  const bool forcedDetail = f.viewOptions.forcedDetailCount > 0;
  const float cullBase = f.DetailCullingBase();
  // The coding loop fetched the meshes' first lines a moment ago: no fetching ahead.
  for (uint32_t k = 0; k < count; ++k) {
    CoRenderMesh* r = meshes[k];
    const bool left = (ownerMeshes & (1u << k)) != 0;
    if (!left && !(layersOn & (1u << k))) continue;
    // A left mesh has no code yet.
    const uint8_t code = left ? 0 : batch->codes[k];
    if (left || (code != kCodeOutsideIncluders && snapshot_steps::NeedsOwnerThread(*r, nullptr))) {
      SnapshotStep step;
      step.kind = SnapshotStep::kOwnerThread;
      step.target = r;
      step.arg = int8_t(k);
      step.key = left ? -1 : code;
      log.Add(step);
      continue;
    }
    if (code == kCodeOutsideIncluders) {
      snapshot_steps::Hide(&log, *r);
      continue;
    }
    const bool fullDetail = forcedDetail && r->m_cutsceneUses > 0;
    if (!(code & 3)) {
      // Out of view and casting nothing: most such meshes hold the level the
      // factory would ask for and no texture uses, and it would do nothing.
      if (!fullDetail && snapshot_steps::HiddenSettled(*r, uint8_t(code >> 4))) continue;
    } else if (cullHere && !fullDetail) {
      const MeshMeasure& m = batch->measures[k];
      const float fade = DetailCullingFade(loaded->Row(r->visualType), m.size, m.distance,
                                           f.DetailCullingScale(cullBase, r->visualType));
      if (fade == 0.0f) {
        snapshot_steps::Hide(&log, *r);
        continue;
      }
      CreateFadedMeshSnapshot(f, *r, (code & 1) != 0, (code & 2) != 0, uint8_t(code >> 4),
                              f.cullView, &log, m, fade);
      continue;
    }
    f.CreateMeshSnapshot(*r, code == kCodeOutsideIncluders, (code & 1) != 0, (code & 2) != 0,
                         uint8_t(code >> 4), f.cullView, &log,
                         measured ? &batch->measures[k] : nullptr);
  }
  batch->stepCount = log.Count();
  if (!log.Count()) {
    batch->listsOnly = !ownerMeshes;
    return;
  }
  const size_t bytes = sizeof(SnapshotStep) * log.Count();
  void* block = f.Allocate(bytes);
  if (!block) {
    block = std::malloc(bytes);
    batch->stepsOnHeap = block != nullptr;
  }
  if (!block) {
    batch->stepsLost = true;
    batch->stepCount = 0;
    return;
  }
  std::memcpy(block, log.Steps(), bytes);
  batch->steps = static_cast<SnapshotStep*>(block);
  // With the log kept, its snapshots are the frame's: what of their submit reaches
  // nothing shared is done here, while their meshes are still near, rather than
  // one by one on the owner thread.
  bool listsOnly = !ownerMeshes;
  for (uint32_t i = 0; i < batch->stepCount; ++i) {
    const SnapshotStep& step = batch->steps[i];
    if (step.kind == SnapshotStep::kList)
      static_cast<DynamicMeshSnapshot*>(step.target)->SubmitEarly(f);
    else if (step.kind != SnapshotStep::kListDetail) listsOnly = false;
  }
  batch->listsOnly = listsOnly;
}

void RenderMeshUpdateTask::Finish(RenderMeshUpdateTask* batch, TaskDispatcher*,
                                  TaskInstance<RenderMeshUpdateTask>*) {
  // The owner finishes tasks in their order: the last batch's finish comes after
  // every batch ran.
  RenderMeshUpdateTask* records = batch->records;
  if (batch == records + batch->recordCount - 1) {
    MergeBatches(records, batch->recordCount);
    return;
  }
  // A log that only lists reaches nothing the later batches' workers or the
  // merge's transforms touch: replayed now, in order, while those workers run.
  if (batch->listsOnly && (batch == records || batch[-1].replayed)) {
    ReplaySteps(*batch, *batch->frame);
    batch->replayed = true;
  }
}

uint32_t RenderMeshBatchCount(uint32_t meshes) {
  return (meshes + RenderMeshUpdateTask::kBatchSize - 1) / RenderMeshUpdateTask::kBatchSize;
}

const RenderMeshUpdateTask* LastRenderMeshBatches(uint32_t* count) {
  if (count) *count = g_lastBatchCount;
  return g_lastBatches;
}

void ResetRenderMeshArenaWarning() { g_arenaWarned = false; }

void SceneGraph::UpdateRenderMeshes(float timeStep, SceneFrame* frame) {
  ground_height_cache::Maintain();
  const uint32_t n = m_renderMeshes.Count();
  if (!frame) {
    // World rendering off: the meshes and lights still follow their entities.
    for (CoRenderMesh* r : m_renderMeshes) r->UpdateTransform();
  } else if (n) {
    const uint32_t batches = RenderMeshBatchCount(n);
    void* block = frame->Allocate(sizeof(RenderMeshUpdateTask) * batches);
    if (!block) {
      if (!g_arenaWarned || frame->frameNumber - g_lastArenaWarning >= 100) {
        g_arenaWarned = true;
        g_lastArenaWarning = frame->frameNumber;
        LOG_WARN(kLogCh_Render,
                 "Frame %llu: no room in the frame's arena for %u render-mesh batches; no "
                 "render meshes, light updates or decal ages this frame",
                 static_cast<unsigned long long>(frame->frameNumber), batches);
      }
      return;
    }
    auto* records = static_cast<RenderMeshUpdateTask*>(block);
    g_lastBatches = records;
    g_lastBatchCount = batches;
    const bool shadows = m_features.Get(73) != 0;
    for (uint32_t b = 0; b < batches; ++b) {
      const uint32_t first = b * RenderMeshUpdateTask::kBatchSize;
      auto* batch = new (&records[b]) RenderMeshUpdateTask;
      batch->frame = frame;
      batch->records = records;
      batch->recordCount = batches;
      batch->first = m_renderMeshes.Data() + first;
      batch->count = n - first < RenderMeshUpdateTask::kBatchSize
                         ? n - first
                         : RenderMeshUpdateTask::kBatchSize;
      batch->shadows = shadows;
      batch->task.Set(batch, &RenderMeshUpdateTask::Run, &RenderMeshUpdateTask::Finish);
    }
    if (frame->prepareDispatcher) {
      // The workers make snapshots: they share the arena until the frame's wait
      // is over. All batches go to the pool at once, and the workers they are
      // worth are woken together (the submit wakes the first): woken one by
      // another, the last would come several wake-up delays late.
      frame->BeginSharedAllocation();
      frame->prepareDispatcher->Add(int(batches), &records[0].task, sizeof(RenderMeshUpdateTask));
      frame->prepareDispatcher->SubmitBatch();
      if (batches >= 2 * kBatchesPerRousedWorker)
        frame->prepareDispatcher->Pool()->RouseNow(int(batches / kBatchesPerRousedWorker));
    } else {
      // One thread: every transform, then each batch's codes and snapshots.
      for (CoRenderMesh* r : m_renderMeshes)
        if (r->UpdateTransform() && shadows) r->UpdateShadowReach(frame->cullView, *frame);
      for (uint32_t b = 0; b < batches; ++b)
        for (uint32_t k = 0; k < records[b].count; ++k) MakeOwnerSnapshot(records[b], k);
    }
  }
  for (Component* light : m_lights) static_cast<CoLight*>(light)->Update(timeStep);
  AgeDecals(timeStep);
}
