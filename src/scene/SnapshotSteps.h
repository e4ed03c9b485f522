#pragma once
// Render-mesh snapshots made on a pool worker: the factory's steps that change
// shared state (resource uses, level references, the frame's detail and snapshot
// lists) are written to the batch's log instead and replayed in order on the
// owner thread, so the frame ends up exactly as if the owner had made them one by
// one. Steps that would change nothing shared run at once. A null log means the
// caller is the owner thread: every step runs at once.
#include <cstdint>

#include "scene/CoRenderMesh.h"

class DynamicMeshSnapshot;
class SceneFrame;
struct SceneView;

struct SnapshotStep {
  enum Kind : uint8_t {
    kList,           // target: the snapshot, into the frame's dynamic list
    kHide,           // target: the mesh
    kHoldUses,       // arg: 1 holds the texture uses, 0 lets them go
    kRequestLOD,     // arg: the level
    kRequestDetail,  // value, key, overrideKey: the request's distance and keys
    kListDetail,     // value, value2: the detail wanted; arg: full detail
    kOwnerThread,    // arg: the batch code; the whole factory runs on the owner
  };
  void* target = nullptr;
  Kind kind = kList;
  int8_t arg = 0;
  float value = 0.0f;
  float value2 = 0.0f;
  int64_t key = 0;
  int64_t overrideKey = 0;
};

// One worker's log for the batch it runs; a mesh logs at most three steps.
class SnapshotStepLog {
 public:
  static constexpr uint32_t kCapacity = 128;

  const SnapshotStep* Steps() const { return m_steps; }
  uint32_t Count() const { return m_count; }
  void Add(const SnapshotStep& step) { m_steps[m_count++] = step; }
  void Clear() { m_count = 0; }

 private:
  SnapshotStep m_steps[kCapacity];
  uint32_t m_count = 0;
};

namespace snapshot_steps {

// Hide's step for a mesh that holds uses or a level, or without a log.
void HideHolding(SnapshotStepLog* log, CoRenderMesh& mesh);

// The factory's steps; each runs now without a log.
// Hiding a mesh that holds no uses and no level only forgets that it was drawn:
// inline, as most meshes the frame passes are hidden so.
inline void Hide(SnapshotStepLog* log, CoRenderMesh& mesh) {
  const bool holdsNothing =
      !(mesh.flags & kMIF_TextureUses) && mesh.requestedLOD == -1 &&
      (!mesh.loadedSet || (mesh.drawnLOD == -1 && !(mesh.flags & kMIF_RefreshDrawn)));
  if (log && holdsNothing) mesh.drawnOnce = 0;
  else HideHolding(log, mesh);
}
void HoldUses(SnapshotStepLog* log, CoRenderMesh& mesh, bool on);
void RequestLOD(SnapshotStepLog* log, CoRenderMesh& mesh, int8_t lod);
void RequestDetail(SnapshotStepLog* log, SceneFrame& frame, CoRenderMesh& mesh, float distance,
                   int64_t detailKey, int64_t overrideKey, const SceneView& view);
void List(SnapshotStepLog* log, SceneFrame& frame, DynamicMeshSnapshot* snapshot);

// The level the factory asks for a mesh that is neither seen nor casts a shadow:
// `maxLOD`, at least the second of several levels, at most the last.
inline int8_t HiddenLevel(const MeshSet& set, uint8_t maxLOD) {
  int32_t lod = maxLOD;
  if (set.m_levelCount > 1 && lod < 1) lod = 1;
  if (lod > set.m_levelCount - 1) lod = set.m_levelCount - 1;
  return int8_t(lod);
}

// Whether the factory's steps for such a mesh (not at full detail) change
// nothing: without levels, or asking for the level it asks for already and
// holding no texture uses.
inline bool HiddenSettled(const CoRenderMesh& mesh, uint8_t maxLOD) {
  const MeshSet* set = mesh.loadedSet;
  if (!set || set->m_levelCount == 0) return true;
  return HiddenLevel(*set, maxLOD) == mesh.requestedLOD && !(mesh.flags & kMIF_TextureUses);
}

// Whether a mesh's factory would reach shared state a log cannot hold (a creature
// weather to load, the camera fade's notice): such a mesh is made on the owner.
inline bool NeedsOwnerThread(const CoRenderMesh& mesh, const CoRenderMesh* measured) {
  if (mesh.m_cameraAlpha || (measured && measured->m_cameraAlpha)) return true;
  const RsHandle weather = (measured ? measured : &mesh)->m_creatureWeather.GetHandle();
  return RsHandleIsValid(weather) && !rs_ref::Loaded(weather);
}

// Runs a logged step on the owner thread.
void Replay(const SnapshotStep& step, SceneFrame& frame, const SceneView& view);

}  // namespace snapshot_steps
