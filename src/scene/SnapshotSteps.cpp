/*
 * Each function here either acts at once on the mesh or frame, when the log is null, or packs its
 * arguments into a SnapshotStep that Replay later unpacks by kind. Because arg, value and value2
 * mean something different for each kind, a function and its case in Replay must change together.
 * Logging leaves the mesh's flags and requested level as they were, so later calls for the same
 * mesh see the old state until the replay.
 */
#include "scene/SnapshotSteps.h"

#include "resources/RsRef.h"
#include "scene/CoRenderMesh.h"
#include "scene/MeshSnapshot.h"
#include "scene/SceneFrame.h"

namespace snapshot_steps {

void HideHolding(SnapshotStepLog* log, CoRenderMesh& mesh) {
  if (log) {
    SnapshotStep step;
    step.kind = SnapshotStep::kHide;
    step.target = &mesh;
    log->Add(step);
  } else {
    mesh.Hide();
  }
}

void HoldUses(SnapshotStepLog* log, CoRenderMesh& mesh, bool on) {
  // Replay comes back through this test with a null log, so the same hold logged twice takes
  // effect once: the first replay sets the flag and the second returns here.
  if (on == ((mesh.flags & kMIF_TextureUses) != 0)) return;
  if (log) {
    SnapshotStep step;
    step.kind = SnapshotStep::kHoldUses;
    step.target = &mesh;
    step.arg = on ? 1 : 0;
    log->Add(step);
    return;
  }
  mesh.SetTextureUses(on);
  // The flag is known to differ from `on` at this point, so the toggle sets it to `on`; without
  // the early return it could flip the wrong way.
  mesh.flags ^= kMIF_TextureUses;
}

void RequestLOD(SnapshotStepLog* log, CoRenderMesh& mesh, int8_t lod) {
  // Without a loaded set a level of 0 or above is dropped, while a negative one still passes.
  // Replay calls the setter directly and does not repeat this test.
  if (lod == mesh.requestedLOD || (!mesh.loadedSet && lod >= 0)) return;
  if (log) {
    SnapshotStep step;
    step.kind = SnapshotStep::kRequestLOD;
    step.target = &mesh;
    step.arg = lod;
    log->Add(step);
    return;
  }
  mesh.SetRequestedLOD(lod);
}

void RequestDetail(SnapshotStepLog* log, SceneFrame& frame, CoRenderMesh& mesh, float distance,
                   int64_t detailKey, int64_t overrideKey, const SceneView& view) {
  if (log) {
    SnapshotStep step;
    step.target = &mesh;
    // The detail wanted reads the mesh alone and is worked out here; only the ask
    // itself waits for the owner. A set not yet loaded is left to the owner whole.
    if (const void* set = rs_ref::Loaded(mesh.meshSet.GetHandle())) {
      float wanted[2];
      mesh.DetailWantedOf(*static_cast<const MeshSet*>(set), distance, view.pixelAreaFactor,
                          wanted);
      step.kind = SnapshotStep::kListDetail;
      step.value = wanted[0];
      step.value2 = wanted[1];
      step.arg = overrideKey > detailKey ? 1 : 0;
      log->Add(step);
      return;
    }
    // The view is not stored in the step, so the request is made with the view that Replay is
    // given.
    step.kind = SnapshotStep::kRequestDetail;
    step.target = &mesh;
    step.value = distance;
    step.key = detailKey;
    step.overrideKey = overrideKey;
    log->Add(step);
    return;
  }
  mesh.RequestDetail(frame, distance, detailKey, overrideKey, view);
}

void List(SnapshotStepLog* log, SceneFrame& frame, DynamicMeshSnapshot* snapshot) {
  if (log) {
    SnapshotStep step;
    step.kind = SnapshotStep::kList;
    step.target = snapshot;
    log->Add(step);
    return;
  }
  frame.dynamicMeshSnapshots.Add(snapshot);
}

void Replay(const SnapshotStep& step, SceneFrame& frame, const SceneView& view) {
  switch (step.kind) {
    case SnapshotStep::kList:
      frame.dynamicMeshSnapshots.Add(static_cast<DynamicMeshSnapshot*>(step.target));
      break;
    case SnapshotStep::kHide:
      static_cast<CoRenderMesh*>(step.target)->Hide();
      break;
    case SnapshotStep::kHoldUses:
      HoldUses(nullptr, *static_cast<CoRenderMesh*>(step.target), step.arg != 0);
      break;
    case SnapshotStep::kRequestLOD:
      static_cast<CoRenderMesh*>(step.target)->SetRequestedLOD(step.arg);
      break;
    case SnapshotStep::kRequestDetail:
      static_cast<CoRenderMesh*>(step.target)
          ->RequestDetail(frame, step.value, step.key, step.overrideKey, view);
      break;
    case SnapshotStep::kListDetail: {
      const float wanted[2] = {step.value, step.value2};
      static_cast<CoRenderMesh*>(step.target)->ListDetail(frame, wanted, step.arg != 0);
      break;
    }
    case SnapshotStep::kOwnerThread:
      break;  // the merge makes the mesh's snapshot itself
  }
}

}  // namespace snapshot_steps
