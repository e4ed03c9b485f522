#include "scene/MeshSnapshot.h"

#include <cmath>
#include <new>

#include "core/math/Box3.h"
#include "core/math/Sphere.h"
#include "gfx/MeshSet.h"
#include "scene/CoRenderMesh.h"
#include "scene/Culling.h"
#include "scene/VisualTypes.h"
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

namespace {

// Where x lies between the range's ends; a range without width cuts hard.
float RangeRatio(float x, vec2 range) {
  const float width = range.y - range.x;
  if (std::fabs(width) < 1.1920929e-7f) return x - range.x >= 0.0f ? 1e9f : -1e9f;
  return (x - range.x) / width;
}

float Clamp01(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

}  // namespace

DynamicMeshSnapshot* SceneFrame::CreateMeshSnapshot(CoRenderMesh& owner, bool hide, bool visible,
                                                    bool shadow, uint8_t maxLOD,
                                                    const SceneView& view) {
  if (hide) {
    owner.Hide();
    return nullptr;
  }
  const bool fullDetail = viewOptions.forcedDetailCount > 0 && owner.m_cutsceneUses > 0;
  CoRenderMesh* root = owner.FindRootRenderMesh();
  CoRenderMesh& measured = root ? *root : owner;
  DynamicMeshSnapshot* s = nullptr;
  float shaderBlend = 0.0f;
  if (visible || shadow) {
    const float d = vec3::Distance(view.eye, measured.worldCentre);
    const float size = ProjectedSizeRatio(measured.worldRadius, d, view.sizeFactor);
    const int64_t distanceKey = int64_t(d * 16384.0f);
    const int64_t sizeKey = int64_t(size * 16384.0f);
    const VisualTypeDefinition& row = VisualTypeDefinitions::Get().Row(owner.visualType);
    float fade = 1.0f;
    // The built-in rows cull nothing: their ranges are not meant to be read.
    if (viewOptions.detailCulling && !fullDetail && VisualTypeDefinitions::IsLoaded()) {
      const float typeScale = owner.visualType < uint32_t(kVisualTypeCount)
                                  ? viewOptions.visualTypeCullingScale[owner.visualType]
                                  : 1.0f;
      const float n = viewOptions.detailCullingScale * viewOptions.configDetailCullingScale *
                      perf.m_detailCullingScale * typeScale;
      const float a = RangeRatio(size * n, row.diagonalCullingRange);
      const float b = RangeRatio(d / n, row.distanceCullingRange);
      const float fa = 1.0f - Clamp01(a), fb = 1.0f - Clamp01(b);
      fade = fa < fb ? fa : fb;
      if (fade == 0.0f) {
        owner.Hide();
        return nullptr;
      }
    }
    const int32_t lod = SelectMeshLOD(owner, *this, sizeKey, distanceKey, fullDetail);
    const MeshSet* set = owner.loadedSet;
    if (!set || int32_t(set->m_levelCount) < lod || set->m_levelCount == 0) {
      owner.Hide();
      return nullptr;
    }
    s = measured.GetWeather() ? NewTrelenCreatureMeshSnapshot() : NewDynamicMeshSnapshot();
    if (!s) {
      owner.Hide();
      return nullptr;
    }
    s->owner = &owner;
    float opacity = owner.fade * fade;
    if (owner.m_cameraAlpha && !view.flags[0] && distanceKey < 0x50000) {
      // Fade out meshes the camera comes close to, measured in the mesh's own space.
      mat4 inverse;
      float det = 0.0f;
      float boxDistance = d;
      if (mat4::Inverse(measured.transform, &det, inverse)) {
        vec3 local;
        mat4::TransformPoint(local, view.eye, inverse);
        boxDistance = std::sqrt(Box3::DistanceSquared(local, set->m_boundingBox));
        if (!(measured.flags & kMIF_UnitScale)) boxDistance *= measured.scale;
      }
      const float y = Clamp01((boxDistance - view.nearPlane) * 1.6666666f);
      owner.SetAlpha(y);
      if (y < opacity) opacity = y;
    } else if (measured.m_cameraAlpha) {
      owner.SetAlpha(1.0f);
    }
    float nearDistance = 0.0f, depth = 0.0f;
    measured.GetViewDistances(view, &nearDistance, &depth);
    s->distance = nearDistance;
    s->viewDepth = depth;
    if (&measured != &owner) {
      s->flags |= kRSF_Attached;
      s->viewDepth += MeshSnapshot::kAttachedDepthBias;
      if ((owner.flags & kMIF_FromAncestor) && (owner.flags & 0x9u))
        s->flags |= kRSF_AttachedToAncestor;
    }
    if (visible) s->flags |= kRSF_WantsLights;
    else s->flags &= ~uint32_t(kRSF_WantsLights);
    s->sortKey = int64_t(s->viewDepth * 16384.0f);
    s->detailKey = int64_t(s->distance * 16384.0f);
    s->projectedSize = size;
    s->sizeKey = sizeKey;
    s->opacity = opacity;
    s->visible = visible;
    s->near = s->distance < MeshSnapshot::kNearDistance;
    const float n2 =
        viewOptions.shaderLODScale * viewOptions.configShaderLODScale * perf.m_shaderLODScale;
    const vec2 q = row.diagonalShaderLODRange, t = row.distanceShaderLODRange;
    const float r1 = RangeRatio(size * n2, vec2{q.y, q.x});
    const float r2 = RangeRatio(s->distance / n2, vec2{t.y, t.x});
    shaderBlend = Clamp01(r1 < r2 ? r1 : r2);
    s->shaderLODFactor = shaderBlend;
    s->lodCount = set->m_levelCount;
    s->lod = uint8_t(lod < set->m_levelCount - 1 ? lod : set->m_levelCount - 1);
    s->instanceScale = owner.scale;
    s->worldMatrix = owner.transform;
    s->previousWorldMatrix = owner.previousTransform;
    s->bounds = owner.worldBox;
    dynamicMeshSnapshots.Add(s);
    if (shadow && sizeKey >= MeshSnapshot::kShadowCasterSizeKey)
      AddShadowCaster(s, Sphere{owner.worldCentre, owner.worldRadius}, owner.shadowReach);
  }

  auto holdUses = [&](bool on) {
    if (on == ((owner.flags & kMIF_TextureUses) != 0)) return;
    owner.SetTextureUses(on);
    owner.flags ^= kMIF_TextureUses;
  };
  if (fullDetail) {
    holdUses(true);
    owner.RequestDetail(*this, 1.0f, 0, 0, view);
  } else if (s) {
    const int64_t overrideKey =
        owner.highMipDistance != 0 ? owner.highMipDistance : measured.highMipDistance;
    holdUses(s->visible && shaderBlend > 0.0f);
    owner.RequestDetail(*this, s->distance, s->detailKey, overrideKey, view);
  } else if (const MeshSet* set = owner.loadedSet; set && set->m_levelCount > 0) {
    int32_t lod = maxLOD;
    if (set->m_levelCount > 1 && lod < 1) lod = 1;
    if (lod > set->m_levelCount - 1) lod = set->m_levelCount - 1;
    owner.SetRequestedLOD(int8_t(lod));
    holdUses(false);
  }
  return s;
}
