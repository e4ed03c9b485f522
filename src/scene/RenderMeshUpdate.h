#pragma once
// One batch of up to 32 render meshes of a frame's component pass: made in the
// frame's arena, its Run on a worker of the prepare dispatcher (its own meshes'
// transforms, code bytes and snapshots, the steps that reach shared state logged,
// meshes that need another's state left whole), the last batch's Finish on the
// waiting thread merging every batch in order.
#include <cstdint>

#include "core/TaskDispatcher.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "scene/SnapshotSteps.h"

class CoRenderMesh;
class SceneFrame;

struct RenderMeshUpdateTask {
  static constexpr uint32_t kBatchSize = 32;

  SceneFrame* frame = nullptr;
  RenderMeshUpdateTask* records = nullptr;  // the frame's batches
  uint32_t recordCount = 0;
  CoRenderMesh** first = nullptr;
  uint32_t count = 0;
  bool shadows = false;  // the frame asks for shadow reach
  // Bit 0 visible, bit 1 shadow visible, bits 4..7 the level; 4 alone: outside
  // every includer box. Set only for coded meshes (a mesh left to the owner is
  // coded there), so the record is not cleared first.
  uint8_t codes[kBatchSize];
  // Each coded mesh's distance and projected size from the render view, which the
  // snapshot takes when the cull view measures alike.
  MeshMeasure measures[kBatchSize];
  // Bit k: component k's layer is switched on in the frame (read on the worker, so
  // the finish need not reach the entity and its world).
  uint32_t layersOn = 0;
  // Bit k: left to the owner thread: the transform (a moved chain), the shadow
  // reach alone (the ground to look up), the code and snapshot (either, or
  // measured by an ancestor).
  uint32_t ownerTransforms = 0;
  uint32_t ownerShadows = 0;
  uint32_t ownerMeshes = 0;
  // The snapshot factories' logged steps, in the arena (or on the heap when the
  // arena is full); lost: no room anywhere, the finish makes the batch itself.
  SnapshotStep* steps = nullptr;
  uint32_t stepCount = 0;
  bool stepsOnHeap = false;
  bool stepsLost = false;
  // The log only lists snapshots and detail asks (nothing left to the owner): the
  // batch's finish may replay it before the last batch ran, once every earlier
  // batch is replayed.
  bool listsOnly = false;
  bool replayed = false;
  TaskInstance<RenderMeshUpdateTask> task;

  static void Run(RenderMeshUpdateTask* batch, TaskInstance<RenderMeshUpdateTask>* task);
  static void Finish(RenderMeshUpdateTask* batch, TaskDispatcher* dispatcher,
                     TaskInstance<RenderMeshUpdateTask>* task);
};

constexpr uint8_t kCodeOutsideIncluders = 4;

uint32_t RenderMeshBatchCount(uint32_t meshes);
// The batch records of the last frame pass and their count (tests and tools).
const RenderMeshUpdateTask* LastRenderMeshBatches(uint32_t* count);
// Lets the next arena shortage warn at once (tests).
void ResetRenderMeshArenaWarning();
