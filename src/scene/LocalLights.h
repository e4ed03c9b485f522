#pragma once
// The render thread's spread of local-light choice over worker tasks: one task
// chooses the lights of up to 64 mesh snapshots of one list.
#include <cstdint>

#include "core/TaskDispatcher.h"
#include "scene/SceneFrame.h"

class SceneFrame::LocalLightsTask : public TaskInstance<SceneFrame::LocalLightsTask> {
 public:
  static constexpr uint32_t kSliceSize = 64;

  // Runs AssignLocalLights for each snapshot of the slice (a worker, or the thread
  // that waits on the dispatcher).
  static void Process(LocalLightsTask* task, TaskInstance<LocalLightsTask>* instance);

  SceneFrame* frame = nullptr;
  RenderSnapshot* const* first = nullptr;
  uint32_t count = 0;
};
