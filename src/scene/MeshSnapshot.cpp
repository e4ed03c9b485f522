#include "scene/MeshSnapshot.h"

#include <new>

#include "core/math/Box3.h"
#include "core/math/Sphere.h"
#include "gfx/MeshSet.h"
#include "scene/MeshInstance.h"

namespace {

// Render-kind bits read the same from instances and materials.
constexpr struct {
  uint32_t source, snapshot;
} kRenderKindBits[] = {
    {1, 12}, {2, 13}, {3, 14}, {4, 24}, {5, 25}, {6, 26}, {8, 17},
};

uint32_t CommonRenderKindFlags(uint32_t bits) {
  uint32_t out = 0;
  for (const auto& m : kRenderKindBits)
    if (bits & (1u << m.source)) out |= 1u << m.snapshot;
  return out;
}

template <class T>
T* NewInArena(SceneFrame& frame) {
  void* block = frame.Allocate(sizeof(T));
  return block ? new (block) T : nullptr;
}

}  // namespace

uint32_t SnapshotFlagsFromInstance(uint32_t instanceBits) {
  return CommonRenderKindFlags(instanceBits) | ((instanceBits & 1u) ? kRSF_ExtraPass : 0u);
}

uint32_t SnapshotFlagsFromMaterial(uint32_t materialBits) {
  return CommonRenderKindFlags(materialBits) | ((materialBits & 8u) ? kRSF_ExtraPass : 0u);
}

StaticMeshSnapshot* SceneFrame::NewStaticMeshSnapshot() {
  return NewInArena<StaticMeshSnapshot>(*this);
}

DynamicMeshSnapshot* SceneFrame::NewDynamicMeshSnapshot() {
  return NewInArena<DynamicMeshSnapshot>(*this);
}

TrelenCreatureMeshSnapshot* SceneFrame::NewTrelenCreatureMeshSnapshot() {
  return NewInArena<TrelenCreatureMeshSnapshot>(*this);
}

void MeshSnapshot::ComputeViewDepth(const SceneView& view) {
  if (!visible) return;
  const Mesh* drawn = mesh.Get();
  if (!drawn) return;
  Box3 box;
  Box3::TransformedBy(drawn->box, box, worldMatrix);
  // The instance bits that ask for the far corner arrive here as these two.
  const bool wantFar = (flags & (kRSF_ExtraPass | kRSF_DepthFirst)) != 0;
  float nearDepth = 0.0f;
  BoxViewDistances(view, box, &nearDepth, &viewDepth, wantFar);
  if (flags & kRSF_Attached)
    viewDepth += opacity >= 1.0f ? kAttachedDepthBias : -kAttachedDepthBias;
  sortKey = int64_t(viewDepth * 16384.0f);
}

ShadowCasterRecord* SceneFrame::AddShadowCaster(MeshSnapshot* snapshot, const Sphere& sphere,
                                                float reach) {
  ShadowCasterRecord* record = NewInArena<ShadowCasterRecord>(*this);
  if (!record) return nullptr;
  const vec3 d = environment.shadowDirection;
  record->snapshot = snapshot;
  record->centre = sphere.centre;
  record->end = vec3{sphere.centre.x + d.x * reach, sphere.centre.y + d.y * reach,
                     sphere.centre.z + d.z * reach};
  record->radius = sphere.radius;
  snapshot->shadowCaster = record;
  return record;
}

StaticMeshSnapshot* SceneFrame::CreateStaticMeshSnapshot(const InstanceGatherRecord& record,
                                                         MeshInstance& instance) {
  const MeshSet* set = instance.meshSet.Get();
  if (record.lod < 0 || !set || set->m_levelCount == 0) {
    instance.Hide();
    return nullptr;
  }
  const int32_t count = set->m_levelCount;
  const int8_t lod = int8_t(record.lod < count - 1 ? record.lod : count - 1);
  const bool changed = lod != instance.requestedLOD;
  if (changed) instance.SetRequestedLOD(lod);
  if ((changed || instance.requestedLOD != instance.drawnLOD ||
       (instance.flags & kMIF_RefreshDrawn)) &&
      instance.FindResidentLOD(lod) == lod)
    instance.SetCurrentLOD(lod);
  const bool holdUses = (record.flags & InstanceGatherRecord::kShaderLODRange) != 0;
  if (holdUses != ((instance.flags & kMIF_TextureUses) != 0)) {
    instance.SetTextureUses(holdUses);
    instance.flags ^= kMIF_TextureUses;
  }
  instance.RequestDetail(*this, record.nearDistance, 0, 0, cullView);

  const bool visible = (record.flags & InstanceGatherRecord::kVisible) != 0;
  const bool shadow = (record.flags & InstanceGatherRecord::kShadowVisible) != 0;
  if (!visible && !shadow) return nullptr;
  StaticMeshSnapshot* s = NewStaticMeshSnapshot();
  if (!s) return nullptr;
  staticMeshSnapshots.Add(s);
  s->instance = &instance;
  s->flags = visible ? (s->flags | kRSF_WantsLights) : (s->flags & ~uint32_t(kRSF_WantsLights));
  s->bounds = instance.worldBox;
  s->sortKey = int64_t(record.farCornerDistance * 16384.0f);
  s->detailKey = int64_t(record.nearDistance * 16384.0f);
  s->viewDepth = record.farCornerDistance;
  s->opacity = record.alpha;
  s->shaderLODFactor = record.shaderLODFactor;
  s->visible = visible;
  s->near = (record.flags & InstanceGatherRecord::kNear) != 0;
  s->lod = uint8_t(lod);
  s->lodCount = uint8_t(count);
  s->instanceScale = instance.scale;
  s->distance = record.nearDistance;
  s->projectedSize = record.projectedSize;
  s->worldMatrix = instance.transform;
  s->sizeKey = int64_t(record.projectedSize * 16384.0f);
  s->tint = record.tint;
  if (shadow && s->sizeKey >= MeshSnapshot::kShadowCasterSizeKey)
    AddShadowCaster(s, Sphere{instance.worldCentre, instance.worldRadius}, instance.shadowReach);
  return s;
}
