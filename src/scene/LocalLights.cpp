/*
 * Prepares a frame's local lighting: it files the point lights by index in a quad tree around the
 * eye, then has AssignLocalLights run over the static and dynamic mesh snapshots. With a pooled
 * dispatcher the snapshots are cut into slices that run as tasks, submitted together; otherwise
 * the calling thread does the work. The tasks read the light arrays, the grid and the snapshot
 * lists in place, so these must be filled before the dispatch and stay unchanged until the tasks
 * are done. A separate step puts the light shader constants back to an unlit state.
 */
#include "scene/LocalLights.h"

#include <new>

#include "core/math/FixedQuadTree.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderParameters.h"
#include "scene/FrameLights.h"

namespace {

// Side of the square in world units: the grid reaches 512 from the eye each way in x and z.
constexpr float kGridSize = 1024.0f;
constexpr int kGridDepth = 5;
constexpr int kPointLightSwitch = 67;
constexpr int kProjectedLightSwitch = 68;

void Assign(SceneFrame& frame, RenderSnapshot& snapshot) {
  AssignLocalLights(snapshot, frame.pointLights.Data(), frame.pointLights.Count(),
                    frame.projectedLights.Count(), frame.projectedLights.Data(),
                    frame.pointLightGrid);
}

}  // namespace

void SceneFrame::LocalLightsTask::Process(LocalLightsTask* task, TaskInstance<LocalLightsTask>*) {
  for (uint32_t i = 0; i < task->count; ++i) Assign(*task->frame, *task->first[i]);
}

const SceneFrame::LocalLightsTask* SceneFrame::LocalLightsTaskAt(uint32_t i) const {
  return i < localLightsTaskCount ? &localLightsTasks[i] : nullptr;
}

void SceneFrame::BuildPointLightGrid() {
  const vec2 origin{cullView.eye.x - kGridSize * 0.5f, cullView.eye.z - kGridSize * 0.5f};
  if (!pointLightGrid) {
    pointLightGrid =
        new (kMem_SceneGraph) FixedQuadTree(origin, kGridSize, kGridDepth, kMem_SceneGraph);
  } else {
    // The tree is made once and then moves with the eye. Its old elements must go, since they are
    // indices into the light array of an earlier build.
    pointLightGrid->ClearElements();
    pointLightGrid->Relocate(origin, kGridSize);
  }
  const int32_t side = FixedQuadTree::ToFixed(kGridSize);
  for (uint32_t i = 0; i < pointLights.Count(); ++i) {
    const FramePointLight& light = pointLights[i];
    // The origin is a vec2, so its y holds a world z. With the eye at x = 100 the origin is -412,
    // and a light at x = 90 lands at 502 of 1024.
    const int32_t x = FixedQuadTree::ToFixed(light.position.x - origin.x);
    const int32_t z = FixedQuadTree::ToFixed(light.position.z - origin.y);
    // A light whose centre lies outside the square is filed nowhere (the tree
    // would keep it in the root).
    if (x < 0 || z < 0 || x >= side || z >= side) continue;
    const uint16_t node =
        pointLightGrid->FindCell(x, z, FixedQuadTree::ToFixed(light.outerRadius), false);
    // The element is the light's index cast to a pointer, not an address, so light 0 is stored as
    // null and must not be read as "nothing".
    if (node != FixedQuadTree::kNoNode)
      pointLightGrid->AddElement(node, reinterpret_cast<void*>(uintptr_t(i)));
  }
  pointLightGrid->Prune(0);
}

void SceneFrame::DispatchLocalLights() {
  if (!features.Get(kPointLightSwitch) && !features.Get(kProjectedLightSwitch)) return;
  // The dispatcher must be done with the previous tasks before this point, because their storage
  // is reused or freed below.
  for (uint32_t i = 0; i < localLightsTaskCount; ++i) localLightsTasks[i].~LocalLightsTask();
  localLightsTaskCount = 0;
  // Each list may end in a part slice, which the spare 4 covers: 130 static and 70 dynamic
  // snapshots give 200 / 64 + 4 = 7 places, while 3 + 2 = 5 tasks are made.
  const uint32_t want =
      (staticMeshSnapshots.Count() + dynamicMeshSnapshots.Count()) / LocalLightsTask::kSliceSize +
      4;
  // Tasks are made in place and never move while the dispatcher holds them.
  if (want > localLightsTaskCapacity) {
    ::operator delete(localLightsTasks, std::align_val_t(alignof(LocalLightsTask)));
    // Raw storage only: the old block held no live task when it was freed, and the new tasks are
    // constructed one by one as they are scheduled.
    localLightsTasks = static_cast<LocalLightsTask*>(
        ::operator new(sizeof(LocalLightsTask) * want, std::align_val_t(alignof(LocalLightsTask))));
    localLightsTaskCapacity = want;
  }
  ScheduleLocalLights(staticMeshSnapshots.Data(), staticMeshSnapshots.Count());
  ScheduleLocalLights(dynamicMeshSnapshots.Data(), dynamicMeshSnapshots.Count());
  if (renderDispatcher && renderDispatcher->Pool()) renderDispatcher->SubmitBatch();
}

uint32_t SceneFrame::ScheduleLocalLights(RenderSnapshot* const* list, uint32_t count) {
  if (count == 0) return 0;
  if (pointLights.IsEmpty() && projectedLights.IsEmpty()) {
    // Without lights there is nothing to choose, but the wanted bit is still cleared, just as
    // AssignLocalLights would do.
    for (uint32_t i = 0; i < count; ++i) list[i]->flags &= ~uint32_t(kRSF_WantsLights);
    return count;
  }
  if (renderDispatcher && renderDispatcher->Pool()) {
    for (uint32_t at = 0; at < count; at += LocalLightsTask::kSliceSize) {
      if (localLightsTaskCount >= localLightsTaskCapacity) {
        // Never reached: the capacity covers both lists; the rest is chosen here.
        for (uint32_t i = at; i < count; ++i) Assign(*this, *list[i]);
        break;
      }
      LocalLightsTask* task = new (&localLightsTasks[localLightsTaskCount++]) LocalLightsTask();
      task->Set(task, &LocalLightsTask::Process);
      task->frame = this;
      // Points into the snapshot list itself, so that list must not grow or move before the task
      // has run.
      task->first = list + at;
      // The last slice takes what is left: 130 snapshots make slices of 64, 64 and 2.
      task->count =
          count - at < LocalLightsTask::kSliceSize ? count - at : LocalLightsTask::kSliceSize;
      AddLocalLightsTask(task, renderDispatcher);
    }
    return count;
  }
  for (uint32_t i = 0; i < count; ++i) Assign(*this, *list[i]);
  return count;
}

void SceneFrame::AddLocalLightsTask(LocalLightsTask* task, TaskDispatcher* dispatcher) {
  // Attaching copies the dispatcher's group and priority and pulls in dependents.
  dispatcher->Add(1, task, sizeof(LocalLightsTask));
}

void SceneFrame::ResetLocalLightConstants(RenderContext& context) {
  // Called before draws: the names are looked up once.
  static const ShaderParameterDescriptor* const kSwitches[4] = {
      FindShaderParameter("g_bPointLightA"), FindShaderParameter("g_bPointLightB"),
      FindShaderParameter("g_bPointLightC"), FindShaderParameter("g_bPointLightD")};
  // The lookups are dereferenced without a test, so these names must exist in the parameter table
  // by the first call.
  static const ShaderParameterDescriptor& colour = *FindShaderParameter("g_vPointLightColorA");
  static const ShaderParameterDescriptor& inner = *FindShaderParameter("g_vPointLightInnerColorA");
  static const ShaderParameterDescriptor& projected = *FindShaderParameter("g_bProjectedLight");
  static const ShaderParameterDescriptor& projectedSampler =
      *FindShaderParameter("g_samProjectedLight");
  static const ShaderParameterDescriptor& projectedColour =
      *FindShaderParameter("g_vProjectedLightColor");
  for (const ShaderParameterDescriptor* d : kSwitches) context.SetShaderBoolCached(false, *d);
  context.SetShaderVec3(0.0f, 0.0f, 0.0f, colour);
  context.SetShaderVec3(0.0f, 0.0f, 0.0f, inner);
  context.SetShaderBoolCached(false, projected);
  context.SetShaderTexture(context.defaultTextures[kDefTex_White], projectedSampler);
  context.SetShaderVec3(0.0f, 0.0f, 0.0f, projectedColour);
  // -1 is neither null nor the address of a light record, so no entry still names a light bound
  // before the reset.
  for (intptr_t& word : boundLights) word = -1;
}
