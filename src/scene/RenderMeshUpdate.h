#pragma once
// One batch of up to 32 render meshes of a frame's component pass: made in the
// frame's arena, its Run on a worker of the prepare dispatcher (reading only its
// own meshes, writing only its own code bytes), its Finish on the waiting thread.
#include <cstdint>

#include "core/TaskDispatcher.h"
#include "scene/SceneGraph.h"

class CoRenderMesh;
class SceneFrame;

struct RenderMeshUpdateTask {
  static constexpr uint32_t kBatchSize = 32;

  SceneFrame* frame = nullptr;
  CoRenderMesh** first = nullptr;
  uint32_t count = 0;
  // Bit 0 visible, bit 1 shadow visible, bits 4..7 the level; 4 alone: outside
  // every includer box.
  uint8_t codes[kBatchSize] = {};
  // Bit k: component k's layer is switched on in the frame (read on the worker, so
  // the finish need not reach the entity and its world).
  uint32_t layersOn = 0;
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
