// The per-frame pass over the attached render meshes: transforms and shadow reach
// on the main thread, one code byte per mesh on the prepare dispatcher's workers
// (batches of 32), the snapshots in the batches' finish on the waiting thread.
#include "scene/RenderMeshUpdate.h"

#include <cmath>
#include <new>

#include "core/FrameArena.h"
#include "core/Log.h"
#include "core/TaskDispatcher.h"
#include "core/math/Capsule.h"
#include "core/math/Frustum.h"
#include "scene/CoLight.h"
#include "scene/CoRenderMesh.h"
#include "scene/Culling.h"
#include "scene/SceneFrame.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimWorld.h"

namespace {

// The lines of a component the pass and the snapshot factory read first.
inline void PrefetchMesh(const CoRenderMesh* r) {
  __builtin_prefetch(r);
  __builtin_prefetch(&r->flags);
  __builtin_prefetch(&r->transform);
  __builtin_prefetch(&r->worldBox);
  __builtin_prefetch(&r->m_transform);
  __builtin_prefetch(&r->m_active);
}

// The transform a component follows: the stamp check reads its parent link and
// change counter.
inline void PrefetchTransform(const CoRenderMesh* r) {
  if (const CoTransform* t = r->m_transform) {
    const char* at = reinterpret_cast<const char*>(t);
    for (size_t offset = 0; offset < sizeof(CoTransform); offset += 64)
      __builtin_prefetch(at + offset);
  }
}

// Loops over components fetch this many entries ahead.
constexpr uint32_t kPrefetchAhead = 4;

uint64_t g_lastArenaWarning = 0;
bool g_arenaWarned = false;
const RenderMeshUpdateTask* g_lastBatches = nullptr;
uint32_t g_lastBatchCount = 0;

}  // namespace

void RenderMeshUpdateTask::Run(RenderMeshUpdateTask* batch, TaskInstance<RenderMeshUpdateTask>*) {
  const SceneFrame& f = *batch->frame;
  const Plane* planes = f.cullView.worldFrustum.planes;
  const uint32_t occluders = f.occluderVolumes.Count() / kOccluderVolumePlanes;
  const uint32_t shadowOccluders = f.shadowOccluderVolumes.Count() / kOccluderVolumePlanes;
  const vec3 direction = f.environment.shadowDirection;
  uint32_t layersOn = 0;
  for (uint32_t k = 0; k < batch->count; ++k) {
    CoRenderMesh* r = batch->first[k];
    if (k + kPrefetchAhead < batch->count) PrefetchMesh(batch->first[k + kPrefetchAhead]);
    uint32_t layer = r->m_layer;
    if (layer == CoRenderMesh::kWorldLayer)
      if (Entity* owner = r->GetOwner(); owner && owner->GetWorld())
        layer = uint32_t(owner->GetWorld()->GetNumber());
    if (layer < 32 && (f.layerMask & (1u << layer))) layersOn |= 1u << k;
    if (f.includerBoxes && f.includerCount &&
        !AABBOverlapMask(r->worldBox, f.includerBoxes, f.includerCount)) {
      batch->codes[k] = kCodeOutsideIncluders;
      continue;
    }
    const Capsule volume{r->worldCentre, r->worldCentre + direction * r->shadowReach,
                         r->worldRadius};
    const CoRenderMesh* p = r;
    if (r->flags & kMIF_FromAncestor)
      if (const CoRenderMesh* root = r->FindRootRenderMesh()) p = root;
    const vec3 to = p->worldCentre - f.renderView.eye;
    const float d = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
    const int64_t distanceKey = int64_t(d * 16384.0f);
    const int64_t sizeKey =
        int64_t(ProjectedSizeRatio(p->worldRadius, d, f.renderView.sizeFactor) * 16384.0f);
    const bool visible = r->GetActive() && p->GetActive() && (p->flags & kMIF_BoundsValid) &&
                         Frustum::TestBox(p->worldBox, planes) &&
                         !AnyBoxPasses(f.occluderVolumes.Data(), r->worldBox, occluders);
    const bool shadow = (r->flags & kMIF_ShadowReachValid) &&
                        Frustum::TestCapsule(volume, planes) &&
                        !AnyCapsulePasses(f.occluderVolumes.Data(), volume, occluders) &&
                        !AnyBoxPasses(f.shadowOccluderVolumes.Data(), r->worldBox, shadowOccluders);
    const int32_t lod = SelectMeshLODNoHysteresis(r->visualType, sizeKey, distanceKey);
    batch->codes[k] = uint8_t((lod << 4) | (shadow ? 2 : 0) | (visible ? 1 : 0));
  }
  batch->layersOn = layersOn;
}

void RenderMeshUpdateTask::Finish(RenderMeshUpdateTask* batch, TaskDispatcher*,
                                  TaskInstance<RenderMeshUpdateTask>*) {
  SceneFrame& f = *batch->frame;
  for (uint32_t k = 0; k < batch->count; ++k) {
    if (k + kPrefetchAhead < batch->count) PrefetchMesh(batch->first[k + kPrefetchAhead]);
    if (batch->layersOn & (1u << k)) {
      CoRenderMesh* r = batch->first[k];
      const uint8_t code = batch->codes[k];
      f.CreateMeshSnapshot(*r, code == kCodeOutsideIncluders, (code & 1) != 0, (code & 2) != 0,
                           uint8_t(code >> 4), f.cullView);
    }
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
      const uint32_t count = n - first < RenderMeshUpdateTask::kBatchSize
                                 ? n - first
                                 : RenderMeshUpdateTask::kBatchSize;
      for (uint32_t k = 0; k < count; ++k) {
        // The component's lines first, its transform's once the link is in.
        if (first + k + 2 * kPrefetchAhead < n)
          PrefetchMesh(m_renderMeshes[first + k + 2 * kPrefetchAhead]);
        if (first + k + kPrefetchAhead < n)
          PrefetchTransform(m_renderMeshes[first + k + kPrefetchAhead]);
        CoRenderMesh* r = m_renderMeshes[first + k];
        if (r->UpdateTransform() && shadows) r->UpdateShadowReach(frame->cullView, *frame);
      }
      auto* batch = new (&records[b]) RenderMeshUpdateTask;
      batch->frame = frame;
      batch->first = m_renderMeshes.Data() + first;
      batch->count = count;
      batch->task.Set(batch, &RenderMeshUpdateTask::Run, &RenderMeshUpdateTask::Finish);
      if (frame->prepareDispatcher) {
        frame->prepareDispatcher->Add(&batch->task);
      } else {
        RenderMeshUpdateTask::Run(batch, &batch->task);
        RenderMeshUpdateTask::Finish(batch, nullptr, &batch->task);
      }
    }
  }
  for (Component* light : m_lights) static_cast<CoLight*>(light)->Update(timeStep);
  AgeDecals(timeStep);
}
