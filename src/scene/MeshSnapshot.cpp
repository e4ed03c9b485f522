/*
 * Turns mesh instances into per-frame snapshots, then submits and draws those snapshots. The
 * factories pick a level of detail, fade, distances and sort keys, allocate the snapshot from the
 * frame and list it, or hide the instance when it is culled. Submission settles which level can be
 * drawn, holds its mesh and gathers materials, flags, wind and skinning, so that drawing works
 * from the snapshot. The level has to be settled first, because it fixes the mesh, the level and
 * the opacity that the later steps read. Shared mesh references and modified material copies last
 * for the frame and are given back by ReleaseFrameMeshes and DestroyFrameMaterials.
 */
#include "scene/MeshSnapshot.h"

#include <cmath>
#include <cstring>
#include <new>

#include "anim/CoSkeleton.h"
#include "anim/Rig.h"
#include "anim/Skeleton.h"
#include "clothsim/CoSimulation.h"
#include "core/FrameArena.h"
#include "core/math/Box3.h"
#include "core/math/Sphere.h"
#include "gfx/GpuBuffer.h"
#include "gfx/Material.h"
#include "gfx/MeshSet.h"
#include "gfx/ShaderNames.h"
#include "gfx/ShaderParameters.h"
#include "reflect/AttributeModifier.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/CoRenderMesh.h"
#include "scene/Culling.h"
#include "scene/FrameSkinning.h"
#include "scene/RsUsageTracker.h"
#include "scene/SnapshotSteps.h"
#include "scene/ViewDistances.h"
#include "scene/VisualTypes.h"
#include "world/Entity.h"
#include "core/math/Scalar.h"

namespace {

// Render-kind bits read the same from instances and materials: source bits 1-3
// to 12-14, 4-6 to 24-26 and 8 to 17, moved as three runs.
inline uint32_t CommonRenderKindFlags(uint32_t bits) {
  // For example 0x112 (bits 1, 4 and 8) becomes 0x1000 | 0x1000000 | 0x20000, that is bits 12, 24
  // and 17. Bits 0, 3 and 7 are dropped, because the callers read the extra-pass bit from
  // different places.
  return ((bits & 0xEu) << 11) | ((bits & 0x70u) << 20) | ((bits & 0x100u) << 9);
}

// Constructs a T in memory that belongs to the frame, so nobody deletes it. An object that owns
// something needs a NoteHolding call from whoever fills it.
template <class T>
T* NewInArena(SceneFrame& frame) {
  // The owner thread allocates from the arena itself: one inline bump.
  void* block = !frame.sharedAllocation && frame.arena ? frame.arena->Allocate(sizeof(T))
                                                       : frame.Allocate(sizeof(T));
  // A failed allocation comes back as null and the constructor is not run, so every caller has to
  // test the result.
  return block ? new (block) T : nullptr;
}

}  // namespace

// In instance bits the extra pass is bit 0; in material bits it is bit 3. Passing one kind of bits
// to the other function would lose that pass or add it wrongly.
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
  TrelenCreatureMeshSnapshot* s = NewInArena<TrelenCreatureMeshSnapshot>(*this);
  // Noted at creation, so a failed allocation must be skipped here before the reference is formed.
  if (s) NoteHolding(*s);  // its weather blocks
  return s;
}

// Works the depth out again from the held mesh's own box instead of the instance's world box. An
// invisible snapshot, or one without a mesh, keeps the depth and key it had.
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
  // An attached mesh shares its ancestor's place, so the bias keeps their depths apart: an opaque
  // one is moved further away, a fading one nearer.
  if (flags & kRSF_Attached)
    viewDepth += opacity >= 1.0f ? kAttachedDepthBias : -kAttachedDepthBias;
  // Keys are fixed point with 14 fraction bits, so depths compare as integers: 2.5 becomes 40960.
  // Differences below 1/16384 are lost.
  sortKey = int64_t(viewDepth * 16384.0f);
}

// Describes the caster's shadow as its bounding sphere swept along the light direction for
// `reach`. With the centre at (0, 0, 10), direction (0, 0, -1) and reach 4, the sweep ends at (0,
// 0, 6). On a failed allocation the snapshot simply gets no caster record.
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
  // Record and snapshot point at each other; both lie in frame memory.
  snapshot->shadowCaster = record;
  return record;
}

StaticMeshSnapshot* SceneFrame::CreateStaticMeshSnapshot(const InstanceGatherRecord& record,
                                                         MeshInstance& instance) {
  // Callers that already know whether the instance is foliage can use the other overload and spare
  // the cast. For an ordinary instance the pointer is null, which later means no wind.
  return CreateStaticMeshSnapshot(record, instance, dynamic_cast<FoliageInstance*>(&instance));
}

// Brings the instance's level and texture detail up to date first and makes a snapshot after that.
// A null result can therefore still have changed the instance.
StaticMeshSnapshot* SceneFrame::CreateStaticMeshSnapshot(const InstanceGatherRecord& record,
                                                         MeshInstance& instance,
                                                         FoliageInstance* foliage) {
  const MeshSet* set = instance.meshSet.Get();
  // A negative level in the record means the instance is not to be drawn at all, so it gives up
  // its uses along with its level.
  if (record.lod < 0 || !set || set->m_levelCount == 0) {
    instance.Hide();
    return nullptr;
  }
  const int32_t count = set->m_levelCount;
  // With three levels, a record asking for level 5 gets level 2.
  const int8_t lod = int8_t(record.lod < count - 1 ? record.lod : count - 1);
  const bool changed = lod != instance.requestedLOD;
  if (changed) instance.SetRequestedLOD(lod);
  // The resident search runs only when the drawn level may be out of date. It must return exactly
  // the wanted level: a neighbour does not count, and the old level stays drawn until the wanted
  // one has streamed in.
  if ((changed || instance.requestedLOD != instance.drawnLOD ||
       (instance.flags & kMIF_RefreshDrawn)) &&
      instance.FindResidentLOD(lod) == lod)
    instance.SetCurrentLOD(lod);
  const bool holdUses = (record.flags & InstanceGatherRecord::kShaderLODRange) != 0;
  // Comparing with the flag first means an instance whose state holds does not touch its texture
  // uses again each frame.
  if (holdUses != ((instance.flags & kMIF_TextureUses) != 0)) {
    instance.SetTextureUses(holdUses);
    instance.flags ^= kMIF_TextureUses;
  }
  // RequestDetail with the set in hand; nearly every instance is off every list
  // since the last frame's reset.
  float wanted[2];
  // The wanted detail grows with the square of scale times distance. Scale 2, distance 10 and an
  // area factor of 0.5 give 20 * 20 * 0.5 = 200, which is then multiplied by the set's two mip
  // constants.
  instance.DetailWantedOf(*set, record.nearDistance, cullView.pixelAreaFactor, wanted);
  // The inline path refuses a request that already sits on a list. ListDetail then merges this ask
  // with the earlier one or moves the request to this frame's list.
  if (!instance.ListFirstDetail(resourceUses, frameNumber, wanted, false))
    instance.ListDetail(*this, wanted, false);

  const bool visible = (record.flags & InstanceGatherRecord::kVisible) != 0;
  const bool shadow = (record.flags & InstanceGatherRecord::kShadowVisible) != 0;
  // Levels and texture detail are already asked for at this point, so an instance just out of view
  // keeps streaming without costing a snapshot.
  if (!visible && !shadow) return nullptr;
  StaticMeshSnapshot* s = NewStaticMeshSnapshot();
  if (!s) return nullptr;
  staticMeshSnapshots.Add(s);
  s->instance = &instance;
  s->foliage = foliage;
  // A snapshot made for its shadow alone wants no lights, so the bit is cleared explicitly instead
  // of trusting the constructed default.
  s->flags = visible ? (s->flags | kRSF_WantsLights) : (s->flags & ~uint32_t(kRSF_WantsLights));
  s->bounds = instance.worldBox;
  // Sorting goes by the far corner while texture detail goes by the near distance, so the two keys
  // of one snapshot usually differ.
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
  // Casters below the size cut-off are dropped here, since their shadow would cover too little of
  // the picture.
  if (shadow && s->sizeKey >= MeshSnapshot::kShadowCasterSizeKey)
    AddShadowCaster(s, Sphere{instance.worldCentre, instance.worldRadius}, instance.shadowReach);
  return s;
}

namespace {

// The fields a frame reads of a render mesh lie in one run (the instance's
// per-frame fields, then the component's); asking for all its lines at once lets
// their misses overlap instead of following one another.
void PrefetchFrameFields(const CoRenderMesh& mesh) {
  // The range starts at a field of the base instance and ends with the second shader vector of the
  // component. Moving fields in either class changes what gets fetched, though not the results.
  const char* first = reinterpret_cast<const char*>(&mesh.meshSet);
  const char* last = reinterpret_cast<const char*>(&mesh.m_instanceShaderVectors[2]) - 1;
  for (const char* p = first; p < last; p += 64) __builtin_prefetch(p);
  __builtin_prefetch(last);
}

}  // namespace

namespace {

// The factory; knownFade: the detail fade the caller worked out from `measure`.
DynamicMeshSnapshot* MakeMeshSnapshot(SceneFrame& frame, CoRenderMesh& owner, bool hide,
                                      bool visible, bool shadow, uint8_t maxLOD,
                                      const SceneView& view, SnapshotStepLog* log,
                                      const MeshMeasure* measure, const float* knownFade) {
  // Changes to the owner that other code may depend on go through snapshot_steps, which takes the
  // log as its first argument, so the caller decides by passing a log how they are carried out.
  if (hide) {
    snapshot_steps::Hide(log, owner);
    return nullptr;
  }
  // Meshes used by a cutscene skip detail culling while full detail is forced, and get the texture
  // override further down.
  const bool fullDetail = frame.viewOptions.forcedDetailCount > 0 && owner.m_cutsceneUses > 0;
  // Inventory and damage code mark meshes that take distance and level from the
  // topmost ancestor's render mesh; others measure themselves.
  CoRenderMesh* root = (owner.flags & kMIF_FromAncestor) ? owner.FindRootRenderMesh() : nullptr;
  // When no ancestor render mesh is found, the owner measures itself, so `measured` is usable in
  // every case below.
  CoRenderMesh& measured = root ? *root : owner;
  DynamicMeshSnapshot* s = nullptr;
  float shaderBlend = 0.0f;
  if (visible || shadow) {
    // The code pass measured distance and size already when its view measures
    // alike. Most meshes in view are too far to draw: the fade, which needs no
    // more than these, is settled before the box distances and the shader level.
    const float d = measure ? measure->distance : vec3::Distance(view.eye, measured.worldCentre);
    // `measure` must come from the same mesh and an equivalent view, because its values are used
    // unchecked.
    const float size =
        measure ? measure->size : ProjectedSizeRatio(measured.worldRadius, d, view.sizeFactor);
    const int64_t distanceKey = int64_t(d * 16384.0f);
    const int64_t sizeKey = int64_t(size * 16384.0f);
    // One read of the installed table answers both which rows hold and whether
    // they are meant to be read.
    const VisualTypeDefinitions* loadedTable = VisualTypeDefinitions::Loaded();
    // The built-in rows stand in when no table is installed, so `row` can be read either way.
    // `loadedTable` stays null in that case, which switches culling off below.
    const VisualTypeDefinition& row =
        (loadedTable ? *loadedTable : VisualTypeDefinitions::Get()).Row(owner.visualType);
    float fade = 1.0f;
    // The built-in rows cull nothing: their ranges are not meant to be read.
    if (knownFade) {
      // A fade handed in is not tested for zero here. The caller has to drop fully faded meshes
      // itself, or it gets a snapshot with opacity 0.
      fade = *knownFade;
    } else if (frame.viewOptions.detailCulling && !fullDetail && loadedTable) {
      fade = DetailCullingFade(row, size, d, frame.DetailCullingScale(owner.visualType));
      // Exactly zero means culled. Returning here also skips the texture requests at the end, so a
      // culled mesh asks for no detail.
      if (fade == 0.0f) {
        snapshot_steps::Hide(log, owner);
        return nullptr;
      }
    }
    // The level too needs no more than these: a mesh past its last level is
    // hidden before the box distances.
    const int32_t lod =
        SelectMeshLOD(frame.viewOptions, frame.features, loadedTable, owner.visualType,
                      owner.drawnLOD, sizeKey, distanceKey, fullDetail);
    const MeshSet* set = owner.loadedSet;
    // A chosen level equal to the level count still passes and is clamped to the last level when
    // the snapshot is filled. With three levels, 3 draws level 2 and 4 hides the mesh.
    if (!set || int32_t(set->m_levelCount) < lod || set->m_levelCount == 0) {
      snapshot_steps::Hide(log, owner);
      return nullptr;
    }
    // Fetched after the tests that reject a mesh, so culled meshes do not pull these lines into
    // the cache.
    PrefetchFrameFields(owner);
    if (!frame.sharedAllocation && frame.arena)
      frame.arena->PrefetchNext(sizeof(DynamicMeshSnapshot));
    else frame.PrefetchAllocation(sizeof(DynamicMeshSnapshot));
    float nearDistance = 0.0f, depth = 0.0f;
    view_distances::Instance(view, measured, &nearDistance, &depth);
    // A larger scale makes the mesh count as bigger and closer for shader detail: with n2 = 2,
    // size 0.1 and distance 30 are judged as 0.2 and 15.
    const float n2 = frame.viewOptions.shaderLODScale * frame.viewOptions.configShaderLODScale *
                     frame.perf.m_shaderLODScale;
    const vec2 q = row.diagonalShaderLODRange, t = row.distanceShaderLODRange;
    // The range ends are swapped on the way in. The smaller of the two ratios wins, so a mesh
    // needs both the size and the nearness for full shader detail.
    const float r1 = CullingRangeRatio(size * n2, vec2{q.y, q.x});
    const float r2 = CullingRangeRatio(nearDistance / n2, vec2{t.y, t.x});
    shaderBlend = Clamp01(r1 < r2 ? r1 : r2);
    // The handle is tested before GetWeather is called. An attached mesh takes the weather of the
    // ancestor it is measured by.
    Weather* weather =
        RsHandleIsValid(measured.m_creatureWeather.GetHandle()) ? measured.GetWeather() : nullptr;
    s = weather ? frame.NewTrelenCreatureMeshSnapshot() : frame.NewDynamicMeshSnapshot();
    // With no memory for a snapshot the mesh is hidden like a culled one, so its instance does not
    // keep uses for a level nobody draws.
    if (!s) {
      snapshot_steps::Hide(log, owner);
      return nullptr;
    }
    // The cast holds because a non-null `weather` is exactly the condition under which the larger
    // snapshot type was made.
    if (weather) static_cast<TrelenCreatureMeshSnapshot*>(s)->SetWeather(weather);
    s->owner = &owner;
    float opacity = owner.fade * fade;
    // 0x50000 is 20 units in 14-bit fixed point. Beyond that the matrix inverse and box distance
    // are not worth computing, as the fade ends close to the near plane.
    if (owner.m_cameraAlpha && !view.flags[0] && distanceKey < 0x50000) {
      // Fade out meshes the camera comes close to, measured in the mesh's own space.
      mat4 inverse;
      float det = 0.0f;
      float boxDistance = d;
      // A transform that cannot be inverted leaves the distance to the world centre in place.
      if (mat4::Inverse(measured.transform, &det, inverse)) {
        vec3 local;
        mat4::TransformPoint(local, view.eye, inverse);
        boxDistance = std::sqrt(Box3::DistanceSquared(local, set->m_boundingBox));
        // The inverse removed the scale from the distance, and multiplying by it returns to world
        // units, in which the near plane is given.
        if (!(measured.flags & kMIF_UnitScale)) boxDistance *= measured.scale;
      }
      // The factor is 1 / 0.6: alpha is 0 at the near plane and reaches 1 at 0.6 units beyond it.
      // With the near plane at 0.1, a box distance of 0.4 gives 0.5.
      const float y = Clamp01((boxDistance - view.nearPlane) * 1.6666666f);
      owner.SetAlpha(y);
      // The camera fade caps the opacity instead of multiplying it, so a mesh already fainter from
      // distance is not dimmed twice.
      if (y < opacity) opacity = y;
    } else if (measured.m_cameraAlpha) {
      // Puts back the alpha that an earlier, closer frame may have lowered.
      owner.SetAlpha(1.0f);
    }
    uint32_t flags = s->flags;
    if (&measured != &owner) {
      flags |= kRSF_Attached;
      // Distance and depth were taken from the ancestor, so without the bias both meshes would
      // share one depth and have no defined order.
      depth += MeshSnapshot::kAttachedDepthBias;
      if ((owner.flags & kMIF_FromAncestor) && (owner.flags & 0x9u))
        flags |= kRSF_AttachedToAncestor;
    }
    if (visible) flags |= kRSF_WantsLights;
    else flags &= ~uint32_t(kRSF_WantsLights);
    s->flags = flags;
    s->distance = nearDistance;
    s->viewDepth = depth;
    s->sortKey = int64_t(depth * 16384.0f);
    s->detailKey = int64_t(nearDistance * 16384.0f);
    s->projectedSize = size;
    s->sizeKey = sizeKey;
    s->opacity = opacity;
    s->visible = visible;
    s->near = nearDistance < MeshSnapshot::kNearDistance;
    s->shaderLODFactor = shaderBlend;
    s->lodCount = set->m_levelCount;
    s->lod = uint8_t(lod < set->m_levelCount - 1 ? lod : set->m_levelCount - 1);
    s->instanceScale = owner.scale;
    // Has to be set before SetPreviousWorldMatrix, which compares the previous transform with this
    // matrix.
    s->worldMatrix = owner.transform;
    // A mesh that did not move holds a copy of its transform as the previous one.
    if (owner.m_previousIsCurrent) s->previousWorldMatrix = nullptr;
    else s->SetPreviousWorldMatrix(frame, owner.previousTransform);
    s->bounds = owner.worldBox;
    // Given a log, the frame's list is not touched directly here; listing becomes one more step
    // like the changes to the owner.
    if (log) snapshot_steps::List(log, frame, s);
    else frame.dynamicMeshSnapshots.Add(s);
    // The sphere and reach are the owner's own, even where the size that decides came from the
    // ancestor.
    if (shadow && sizeKey >= MeshSnapshot::kShadowCasterSizeKey)
      frame.AddShadowCaster(s, Sphere{owner.worldCentre, owner.worldRadius}, owner.shadowReach);
  }

  auto holdUses = [&](bool on) {
    if (on != ((owner.flags & kMIF_TextureUses) != 0)) snapshot_steps::HoldUses(log, owner, on);
  };
  // Does not depend on a snapshot: a cutscene mesh out of view still holds its texture uses and
  // asks for detail as if seen from distance 1.
  if (fullDetail) {
    holdUses(true);
    snapshot_steps::RequestDetail(log, frame, owner, 1.0f, 0, 0, view);
  } else if (s) {
    // Zero means the owner has no distance of its own, and the measured mesh's value applies.
    const int64_t overrideKey =
        owner.highMipDistance != 0 ? owner.highMipDistance : measured.highMipDistance;
    // A mesh drawn for its shadow alone, or one at zero shader detail, gives up its texture uses.
    holdUses(s->visible && shaderBlend > 0.0f);
    if (log) {
      snapshot_steps::RequestDetail(log, frame, owner, s->distance, s->detailKey, overrideKey,
                                    view);
    } else {
      // RequestDetail with the set in hand (a snapshot means it is loaded); nearly
      // every instance is off every list since the last frame's reset.
      float wanted[2];
      owner.DetailWantedOf(*owner.loadedSet, s->distance, view.pixelAreaFactor, wanted);
      // Both sides are in 1/16384 units. An override distance of 10 is 163840; a mesh at distance
      // 8 has key 131072, so it gets full texture detail.
      const bool override = overrideKey > s->detailKey;
      if (!owner.ListFirstDetail(frame.resourceUses, frame.frameNumber, wanted, override))
        owner.ListDetail(frame, wanted, override);
    }
  } else if (const MeshSet* set = owner.loadedSet; set && set->m_levelCount > 0) {
    // Neither seen nor casting, yet loaded: the mesh keeps asking for a level limited by the
    // caller's `maxLOD`, so something can be in memory when it comes into view.
    snapshot_steps::RequestLOD(log, owner, snapshot_steps::HiddenLevel(*set, maxLOD));
    holdUses(false);
  }
  return s;
}

}  // namespace

DynamicMeshSnapshot* SceneFrame::CreateMeshSnapshot(CoRenderMesh& owner, bool hide, bool visible,
                                                    bool shadow, uint8_t maxLOD,
                                                    const SceneView& view, SnapshotStepLog* log,
                                                    const MeshMeasure* measure) {
  return MakeMeshSnapshot(*this, owner, hide, visible, shadow, maxLOD, view, log, measure, nullptr);
}

// For callers that worked the fade out from `measure` already, so that it is not computed a second
// time. Hiding is also left to them: `hide` is passed as false.
DynamicMeshSnapshot* CreateFadedMeshSnapshot(SceneFrame& frame, CoRenderMesh& owner, bool visible,
                                             bool shadow, uint8_t maxLOD, const SceneView& view,
                                             SnapshotStepLog* log, const MeshMeasure& measure,
                                             float fade) {
  return MakeMeshSnapshot(frame, owner, false, visible, shadow, maxLOD, view, log, &measure, &fade);
}

// ---- submit and draw

namespace {

// The lookup result is dereferenced unchecked, so the name must be one the shader parameter table
// knows.
const ShaderParameterDescriptor& D(const char* name) { return *FindShaderParameter(name); }

// Each call site looks its descriptor up once.
#define SNAPSHOT_PARAM(name)                                      \
  ([]() -> const ShaderParameterDescriptor& {                     \
    static const ShaderParameterDescriptor& descriptor = D(name); \
    return descriptor;                                            \
  }())

// Looks the mesh up again at each use, and callers test for null before reading it.
const Mesh* LoadedMesh(const RsWeakRef<Mesh>& ref) {
  return static_cast<const Mesh*>(rs_ref::Loaded(ref.GetHandle()));
}

// The level's mesh is in memory and its materials are ready.
bool LevelReady(const MeshInstance& instance, int32_t lod) {
  // Uses the loaded set, so a set still streaming has no ready level. Without a usage tracker the
  // materials count as ready and the mesh alone decides.
  const MeshSet* set = instance.loadedSet;
  if (!set || lod < 0 || lod >= int32_t(set->m_levelCount) || lod >= int32_t(MeshSet::kMaxLevels))
    return false;
  const RsHandle mesh = set->m_levels[lod].mesh.GetHandle();
  if (!RsHandleIsValid(mesh) || !rs_ref::IsLoaded(mesh)) return false;
  RsUsageTracker* tracker = RsUsageTracker::Get();
  return !tracker || tracker->IsMaterialListReady(instance.lodMaterials[lod]);
}

// Same order as the mesh instance's modifier list: by the material's index.
const MaterialModifierEntry* FindEntry(const MaterialModifierList& list, RsHandle material) {
  // Finds the first entry whose index is not below the wanted one, so the list must be sorted by
  // index. The low four bits of a handle are ignored: 0x123 and 0x12F both have index 0x12 and
  // match.
  uint32_t lo = 0, hi = list.Count();
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if ((list[mid].material >> 4) < (material >> 4)) lo = mid + 1;
    else hi = mid;
  }
  if (lo < list.Count() && (list[lo].material >> 4) == (material >> 4)) return &list[lo];
  return nullptr;
}

float Clamp01f(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

// The word the kind bits choose from: whether the level's mesh is skinned.
bool MeshKindWord(const Mesh* mesh) { return mesh && mesh->endValues[1] >= 0; }

void CopyMatrix(float out[16], const mat4& m) { std::memcpy(out, m.m, sizeof(float) * 16); }

}  // namespace

// Computes what depends on time and the eye once per submission; Bind then applies the size of
// each draw. `w` is the instance scale, and `cx` and `cy` are the eye's x and y.
void wind_block::Fill(float* b, const FoliageInstance::SimParams& p, float w, float t, float cx,
                      float cy, vec3 wind) {
  // The offset scrolls with time and with the eye. With wavelength 0.1, an eye at x = 20, time 10
  // and frequency 0.5 it is 2 + 1.5 + 0.5 = 4. The second axis scrolls four times as fast.
  b[kFoliageOffset + 0] = p.branchWavelength * cx + 0.3f * t * p.branchFreq + 0.5f;
  b[kFoliageOffset + 1] = p.branchWavelength * cy + 1.2f * t * p.branchFreq;
  b[kFoliageOffset + 2] = p.leafWavelength * cx + 0.3f * t * p.leafFreq + 0.5f;
  b[kFoliageOffset + 3] = p.leafWavelength * cy + 1.2f * t * p.leafFreq;
  b[kWind + 0] = w * wind.x;
  b[kWind + 1] = w * wind.y;
  b[kWind + 2] = w * wind.z;
  b[kWind + 3] = 0.0f;
  b[kBranchBendRange + 0] = w * p.branchBendRange.x;
  // Ranges are stored as start and width, not as two ends: -1 to 1 at scale 2 becomes -2 and 4.
  b[kBranchBendRange + 1] = w * (p.branchBendRange.y - p.branchBendRange.x);
  b[kLeafBendRange + 0] = w * p.leafBendRange.x;
  b[kLeafBendRange + 1] = w * (p.leafBendRange.y - p.leafBendRange.x);
  b[kBranchParams + 0] = p.branchFreq;
  // Flutter below 1 is raised to 1, here and for the leaves.
  b[kBranchParams + 1] = p.branchFlutter > 1.0f ? p.branchFlutter : 1.0f;
  b[kBranchParams + 2] = p.branchWavelength;
  b[kBranchParams + 3] = w * p.branchWindResponseMag;
  b[kLeafParams + 0] = p.leafFreq;
  b[kLeafParams + 1] = p.leafFlutter > 1.0f ? p.leafFlutter : 1.0f;
  b[kLeafParams + 2] = p.leafWavelength;
  b[kLeafParams + 3] = 0.0f;
  // The assignments above write twenty floats; clearing the rest leaves no float of the block with
  // stale memory.
  for (uint32_t i = 20; i < kFloats; ++i) b[i] = 0.0f;
}

void wind_block::Bind(RenderContext& c, const float* b, float size) {
  // Small meshes sway less, and their leaves not at all, so they do not shimmer.
  const float a = Clamp01f((size - 0.05f) / (0.1f - 0.05f));
  // Leaves start to move after the branches have reached full strength. Size 0.075 gives a = 0.5
  // and l = 0, while size 0.1425 gives a = 1 and l = 0.5.
  const float l = Clamp01f((size - 0.125f) / (0.16f - 0.125f));
  const float strength[4] = {a, l, l, 0.0f};
  c.SetShaderVec4Cached(strength, SNAPSHOT_PARAM("g_vFoliageMotionStrength"));
  c.SetShaderVec4(b + kFoliageOffset, SNAPSHOT_PARAM("g_vFoliageOffset"));
  // The size factor is applied to the values sent and not written back, since the same block may
  // be bound again for a draw at another size.
  c.SetShaderVec3(b[kWind] * a, b[kWind + 1] * a, b[kWind + 2] * a, SNAPSHOT_PARAM("g_vWind"));
  c.SetShaderVec2(b[kBranchBendRange], b[kBranchBendRange + 1],
                  SNAPSHOT_PARAM("g_vBranchBendRange"));
  c.SetShaderVec2(b[kLeafBendRange], b[kLeafBendRange + 1], SNAPSHOT_PARAM("g_vLeafBendRange"));
  c.SetShaderVec4(b + kBranchParams, SNAPSHOT_PARAM("g_vBranchParams"));
  c.SetShaderVec4(b + kLeafParams, SNAPSHOT_PARAM("g_vLeafParams"));
}

// The copies were built by placement new in frame memory, so just their destructors are run. This
// has to happen before that memory is handed out again.
void DestroyFrameMaterials(SceneFrame& frame) {
  for (void* m : frame.frameMaterials) static_cast<Material*>(m)->~Material();
  frame.frameMaterials.Clear();
}

// Gives back the one reference per filled slot that HoldMesh took. No snapshot may use its mesh
// through a slot after this.
void ReleaseFrameMeshes(SceneFrame& frame) {
  RsHandle held[SceneFrame::kHeldMeshSlots];
  uint32_t count = 0;
  // The reset runs alone: most slots are empty and need no locked exchange.
  for (std::atomic<uint32_t>& slot : frame.heldMeshes)
    if (slot.load(std::memory_order_relaxed) != 0)
      if (const RsHandle h = slot.exchange(0, std::memory_order_relaxed)) held[count++] = h;
  // The handles are collected first so that all counts drop in one call. `held` cannot overflow,
  // as each slot adds at most one handle.
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (mgr && count > 0) mgr->AdjustRefs(held, count, -1);
}

void MeshSnapshot::HoldMesh(SceneFrame& frame, RsHandle handle) {
  // Called again for another level, the snapshot first drops the reference it took for itself.
  // References counted in the frame's slots stay until the reset.
  if (RsHandleIsValid(ownMeshRef)) {
    rs_ref::RemoveRef(ownMeshRef);
    ownMeshRef = kRsNullHandle;
  }
  mesh.SetHandle(handle);
  if (!RsHandleIsValid(handle)) return;
  // Most drawn meshes are shared: a frame counts each once instead of taking
  // and dropping the table lock per snapshot. The instance still holds the mesh
  // while this runs, so a racing submitter that finds the slot taken is covered.
  std::atomic<uint32_t>& slot =
      frame.heldMeshes[RsHandleIndex(handle) % SceneFrame::kHeldMeshSlots];
  uint32_t seen = slot.load(std::memory_order_relaxed);
  if (seen == handle) return;
  // A failed exchange writes the slot's present value into `seen`. The test that follows thus
  // catches a thread that stored this same mesh in between.
  if (seen == 0 && slot.compare_exchange_strong(seen, handle, std::memory_order_relaxed)) {
    rs_ref::AddRef(handle);
    return;
  }
  if (seen == handle) return;
  // Reached when another mesh with the same index remainder holds the slot. The snapshot then
  // takes a reference of its own, and the frame is told so that it can be dropped later.
  rs_ref::AddRef(handle);
  ownMeshRef = handle;
  frame.NoteHolding(*this);
}

// Collects the drawn level's materials and replaces those with bound modifiers by private copies.
// Returns the extra snapshot flags the copies ask for, or 0 when no modifiers are bound. It
// advances the modifiers, so it must run once per instance and frame.
uint32_t MeshSnapshot::TakeMaterials(SceneFrame& frame, MeshInstance& instance) {
  materials.Clear();
  // A material that is not loaded keeps its place as null, because the index into this list must
  // match the index into drawnMaterials below.
  if (const MaterialList* list = instance.drawnMaterials)
    for (uint32_t i = 0; i < list->Count(); ++i)
      materials.Add(static_cast<Material*>(rs_ref::Loaded((*list)[i])));
  if (materials.IsOwned()) frame.NoteHolding(*this);
  MeshInstance::ModifierRecord* record = instance.modifiers;
  if (!record || record->bound.IsEmpty()) return 0;
  for (MaterialModifierEntry& entry : record->bound)
    for (AttributeModifier* m : entry.modifiers) {
      // All modifiers are advanced before any is applied, including those of materials the drawn
      // level does not use, so their time keeps running across level changes.
      m->Update(frame.frameStep);
      m->m_blendWeight = record->alpha;
    }
  uint32_t bits = 0;
  for (uint32_t i = 0; i < materials.Count(); ++i) {
    if (!materials[i]) continue;
    const MaterialModifierEntry* entry = FindEntry(record->bound, (*instance.drawnMaterials)[i]);
    if (!entry || entry->modifiers.IsEmpty()) continue;
    void* block = frame.Allocate(sizeof(Material));
    if (!block) continue;  // the shared material draws unmodified
    // Other instances share the loaded material, so modifiers are applied to a copy that lives for
    // this frame.
    Material* copy = new (block) Material(*materials[i]);
    for (AttributeModifier* m : entry->modifiers) m->Apply(reinterpret_cast<Object*>(copy));
    // Listed because the copy's destructor has to be run by hand when the frame ends.
    frame.frameMaterials.Add(copy);
    materials[i] = copy;
    // Read from the copy after the modifiers have run, so a change they make to the material's
    // flags counts.
    bits |= SnapshotFlagsFromMaterial(MeshSet::GetMaterialFlags(copy));
    if (instance.highMipDistance > detailKey) copy->MarkAllTexturesHighMip();
  }
  return bits;
}

// Makes sure some level can be drawn and takes it; false means nothing can be drawn yet and the
// snapshot is to be left out. Static instances had their level switched when the snapshot was
// created, so the first block is for dynamic ones.
bool MeshSnapshot::SettleLevel(SceneFrame& frame, MeshInstance& instance, bool dynamic) {
  if (dynamic) {
    int32_t chosen = lod;
    if (!instance.drawnOnce && instance.requestedLOD < 0) {
      // A first sight draws what is in memory rather than waiting a level away.
      const int32_t resident = instance.FindResidentLOD(chosen);
      // At most one level coarser is accepted, while any finer one will do. With level 1 chosen, a
      // resident 2 or 0 is taken, but for 3 the mesh waits.
      if (resident >= 0 && resident <= chosen + 1) chosen = resident;
    }
    if (chosen != instance.requestedLOD) instance.SetRequestedLOD(int8_t(chosen));
    // An unready level changes nothing here: the request keeps it streaming and the old level
    // stays drawn.
    if ((chosen != instance.drawnLOD || (instance.flags & kMIF_RefreshDrawn)) &&
        LevelReady(instance, chosen))
      instance.SetCurrentLOD(int8_t(chosen));
  }
  if (!LevelReady(instance, instance.drawnLOD)) {
    bool drawable = false;
    // An instance drawn before falls back to whatever is resident instead of vanishing. One that
    // was not drawn yet waits for its level and fades in.
    if (instance.drawnOnce) {
      const int8_t wanted = instance.requestedLOD;
      const int32_t resident = instance.FindResidentLOD(wanted);
      if (resident >= 0) {
        // The fallback is requested, made the drawn level, and then the wanted level is requested
        // again. Leaving out the last step would stop the wanted level from streaming in.
        instance.SetRequestedLOD(int8_t(resident));
        instance.SetCurrentLOD(int8_t(resident));
        instance.SetRequestedLOD(wanted);
        drawable = LevelReady(instance, instance.drawnLOD);
      }
    }
    if (!drawable) {
      // The fade-in starts when it is first drawn.
      instance.waitStart = frame.gameTime;
      instance.flags |= kMIF_Waiting;
      // Counts this instance among those whose picture can still change.
      frame.settlingInstances.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
  }
  TakeDrawnLevel(frame, instance);
  return true;
}

void MeshSnapshot::TakeDrawnLevel(SceneFrame& frame, MeshInstance& instance) {
  // Drawn at another level than the one asked for, it still changes once that one
  // is in memory: the frame is not yet the settled picture.
  bool settling = instance.requestedLOD >= 0 && instance.requestedLOD != instance.drawnLOD;
  instance.drawnOnce = 1;
  // Needs the drawn level to be ready. It comes before the flags are placed, since those read the
  // held mesh to tell skinned from rigid.
  HoldMesh(frame, instance.drawnMesh.GetHandle());
  // Overwrites the level the factory chose; a caller that still needs the choice must save it
  // before this.
  lod = uint8_t(instance.drawnLOD);
  if ((instance.flags & kMIF_FadeIn) && (instance.flags & kMIF_Waiting)) {
    // With waitStart 12.0 and rate 4, time 12.1 gives 0.4, and the fade is complete 0.25 after the
    // start.
    float f = (frame.gameTime - instance.waitStart) * instance.fadeInRate;
    if (!(f > 0.0f)) {
      f = 0.0f;
    } else if (f >= 1.0f) {
      f = 1.0f;
      // Clearing the bit ends the fade for good; from then on the opacity is left as the factory
      // set it.
      instance.flags &= ~uint32_t(kMIF_Waiting);
    }
    settling = settling || f < 1.0f;
    // Multiplies the distance and camera fades already in `opacity`. PlaceFlags and FillConstants
    // read the product, so they have to come later.
    opacity *= f;
  }
  if (settling) frame.settlingInstances.fetch_add(1, std::memory_order_relaxed);
}

// Combines instance and material bits into the snapshot's flags and returns whether it is still
// worth drawing. Mesh and opacity must be final by now.
bool MeshSnapshot::PlaceFlags(const MeshInstance& instance, uint32_t materialBits, bool dynamic) {
  const uint32_t kinds = instance.flags & 0x3FFu;
  flags |= CommonRenderKindFlags(kinds) | ((kinds & 1u) ? kRSF_ExtraPass : 0u) | materialBits;
  if (opacity < 1.0f) flags |= kRSF_Fading;
  if (instance.flags & (1u << 10)) flags |= kRSF_ReceiverDepthOnly;
  const bool word = MeshKindWord(LoadedMesh(mesh));
  // One of the low four bits names the kind: 1 dynamic skinned, 2 dynamic rigid, 4 static skinned,
  // 8 static rigid.
  flags |= dynamic ? (word ? 1u : 2u) : (word ? 4u : 8u);
  // Fainter than a thousandth cannot be seen, so the snapshot is dropped from the visible ones
  // altogether.
  if (visible && (flags & kRSF_Fading) && opacity < 0.001f) visible = false;
  return visible;
}

void StaticMeshSnapshot::Submit(SceneFrame& frame, const SceneView& view, TaskDispatcher*,
                                FrameArena*) {
  if (!instance || !SettleLevel(frame, *instance, false)) return;
  instanceScale = instance->scale;
  if (foliage) {
    // Without memory for the block the plant is drawn still, because drawing tests the pointer.
    windBlock = static_cast<float*>(frame.Allocate(sizeof(float) * wind_block::kFloats));
    if (windBlock) {
      const vec3 at = worldMatrix.Row3(3);
      // The push is worked out at the plant's own position, the matrix's translation row, whereas
      // the scrolling offsets follow the eye.
      wind_block::Fill(windBlock, foliage->sim, instanceScale, frame.gameTime, view.eye.x,
                       view.eye.y, foliage->sim.ComputeWindOffset(frame.gameTime, at));
    }
  }
  Place(frame, *instance, TakeMaterials(frame, *instance), false);
}

void DynamicMeshSnapshot::Submit(SceneFrame& frame, const SceneView& view,
                                 TaskDispatcher* dispatcher, FrameArena*) {
  // SubmitEarly did everything except the listing, which changes the frame's shared lists and is
  // left for this call.
  if (submittedEarly) {
    if (visible) List(frame);
    return;
  }
  if (!owner) return;
  CoRenderMesh& o = *owner;
  // SubmitMeshSnapshots asked for the owner's lines some snapshots ahead.
  litByStaticOnlyLights = o.m_litByStaticOnlyLights ? 1 : 0;
  // Saved because SettleLevel replaces `lod` by the drawn level; the skeleton's level at the end
  // needs both.
  const int32_t chosen = lod;
  if (!SettleLevel(frame, o, true)) return;
  if (o.m_swaysInWind) {
    // The cast is unchecked: m_swaysInWind may be set on foliage components alone.
    auto* foliageOwner = static_cast<CoRenderFoliage*>(owner);
    windBlock = static_cast<float*>(frame.Allocate(sizeof(float) * wind_block::kFloats));
    if (windBlock) {
      const vec3 at = worldMatrix.Row3(3);
      const FoliageInstance::SimParams& p = foliageOwner->m_params;
      wind_block::Fill(windBlock, p, instanceScale, frame.gameTime, view.eye.x, view.eye.y,
                       p.ComputeWindOffset(frame.gameTime, at));
    }
  }

  // Skinning: the matrices come from the frame's arena, computed on its workers.
  CoSkeleton* skeletonComponent = static_cast<CoSkeleton*>(o.m_skeleton);
  Skeleton* skeleton = skeletonComponent ? skeletonComponent->GetSkeleton() : nullptr;
  const Mesh* drawn = LoadedMesh(mesh);
  // endValues[1] is the mesh's highest joint and negative for a rigid mesh, which needs no
  // matrices even if its owner has a skeleton.
  if (skeleton && drawn && drawn->endValues[1] >= 0) {
    // A highest joint of 57 asks for 58 matrices, so a coarse level can compute fewer than the rig
    // has. A level that names no joint falls back to the rig's full count.
    int32_t bones = o.loadedSet ? o.loadedSet->m_levels[lod].maxJoint + 1 : 0;
    if (bones <= 0 && skeleton->GetRig()) bones = int32_t(skeleton->GetRig()->m_jointCount);
    (void)dispatcher;
    // An active simulation's chains pose the simulated joints; the gameplay
    // pose stays as the animation left it.
    const Array<SimulationChain>* chains = nullptr;
    if (Entity* entity = o.GetOwner())
      if (auto* simulation = entity->GetComponent<CoSimulation>())
        chains = simulation->GetSkinningChains();
    skinning = RequestFrameSkinning(frame, *skeleton, uint32_t(lod) + 1, uint32_t(bones), chains);
    // Blend shapes are set up only once skinning was granted; without it the mesh is not drawn,
    // and the job would be wasted.
    if (skinning && drawn->endValues[0] >= 0) {
      if (BlendShapeRecord* shapes = TakeBlendShapes(frame)) {
        frame.earlyJobs.Add(this);
        // The job reads the record's weights, not the skeleton, so they have to be stored before
        // the early jobs run.
        shapes->weights = skeleton->ChannelValues();
      }
    }
  }

  Place(frame, o, TakeMaterials(frame, o), true);
  if (visible) FillConstants(o);
  // What this machine sees picks the level skinning draws at; the pose the
  // simulation reads (attachments, root motion, events) keeps its own level, or
  // peers that see the creature from elsewhere would drift apart.
  if (skeleton && skeleton->GetRig() && skeleton->GetRig()->m_levelCount > 0 &&
      !skeletonComponent->SkeletonMaster().IsValid()) {
    // Takes the finer of drawn and chosen level, then clamps it to the rig: drawn 3 and chosen 4
    // on a rig with two levels give 1. A drawn level of -1 becomes 0.
    int32_t level = o.drawnLOD < chosen ? o.drawnLOD : chosen;
    const int32_t top = int32_t(skeleton->GetRig()->m_levelCount) - 1;
    if (level > top) level = top;
    if (level < 0) level = 0;
    skeleton->m_drawLevel = uint8_t(level);
  }
}

void SceneFrame::SubmitMeshSnapshots(TaskDispatcher* dispatcher) {
  // The snapshots lie in the arena and their meshes far apart, long out of the
  // near caches by now: each snapshot's lines are asked for well ahead, its mesh's
  // once the link to it is in.
  constexpr uint32_t kSnapshotAhead = 16, kMeshAhead = 8;
  // Pointer and count are read once, so no Submit may add to this list while the loop runs.
  RenderSnapshot* const* list = dynamicMeshSnapshots.Data();
  const uint32_t count = dynamicMeshSnapshots.Count();
  for (uint32_t i = 0; i < count; ++i) {
    if (i + kSnapshotAhead < count) {
      const auto* ahead = static_cast<const DynamicMeshSnapshot*>(list[i + kSnapshotAhead]);
      // The second argument asks for the line for writing, since Submit fills the snapshot in.
      __builtin_prefetch(ahead, 1);
      __builtin_prefetch(&ahead->owner, 1);
      __builtin_prefetch(&ahead->constants, 1);
      __builtin_prefetch(&ahead->submittedEarly, 1);
    }
    // A snapshot its worker submitted early is only listed: its mesh is not read.
    if (i + kMeshAhead < count) {
      const auto* near = static_cast<const DynamicMeshSnapshot*>(list[i + kMeshAhead]);
      if (near->owner && !near->submittedEarly) PrefetchFrameFields(*near->owner);
    }
    list[i]->Submit(*this, renderView, dispatcher, arena);
  }
}

// Does the submission on a worker when it touches little beyond the mesh itself. False is returned
// before anything has changed, so Submit can do the whole work later.
bool DynamicMeshSnapshot::SubmitEarly(SceneFrame& frame) {
  if (!owner) return false;
  CoRenderMesh& o = *owner;
  const MeshInstance::ModifierRecord* record = o.modifiers;
  // Skinning, wind and modifiers allocate, queue jobs or advance shared modifiers, so these meshes
  // stay with the ordinary path.
  if (o.m_skeleton || o.m_swaysInWind || (record && !record->bound.IsEmpty())) return false;
  // SettleLevel changes nothing here but what is the mesh's own: the level chosen
  // is asked for and drawn, and stays drawable.
  if (!o.drawnOnce || lod != o.requestedLOD || lod != o.drawnLOD || (o.flags & kMIF_RefreshDrawn) ||
      !LevelReady(o, o.drawnLOD))
    return false;
  litByStaticOnlyLights = o.m_litByStaticOnlyLights ? 1 : 0;
  TakeDrawnLevel(frame, o);
  // Places the flags without listing the snapshot; Submit does that later, and only if it is still
  // visible.
  if (PlaceFlags(o, TakeMaterials(frame, o), true)) FillConstants(o);
  submittedEarly = true;
  return true;
}

// Copies the component's draw values so that drawing does not read the component. It must follow
// TakeDrawnLevel, which may lower the opacity.
void DynamicMeshSnapshot::FillConstants(const CoRenderMesh& o) {
  const vec4 t = o.m_tintColour, k = o.m_tintIntensity;
  const float colour[3] = {t.x * k.x, t.y * k.y, t.z * k.z};
  std::memcpy(constants.colour0, colour, sizeof colour);
  std::memcpy(constants.colour1, colour, sizeof colour);
  constants.shaderFloat = o.m_instanceShaderFloat;
  constants.opacity = opacity;
  // A mask with all bits set or none, so it can select by bitwise AND.
  constants.fadeMask = opacity < 1.0f ? 0xFFFFFFFFu : 0u;
  constants.shaderFloats[0] = o.m_instanceShaderFloats[0];
  constants.shaderFloats[1] = o.m_instanceShaderFloats[1];
  for (int v = 0; v < 2; ++v) {
    const vec4 x = o.m_instanceShaderVectors[v];
    const float words[4] = {x.x, x.y, x.z, x.w};
    std::memcpy(constants.shaderVectors[v], words, sizeof words);
  }
}

void DynamicMeshSnapshot::SetPreviousWorldMatrix(SceneFrame& frame, const mat4& previous) {
  previousWorldMatrix = nullptr;
  // Compares bytes, so a null pointer stands for an unmoved mesh and costs no memory. A failed
  // allocation ends the same way: the mesh counts as unmoved.
  if (std::memcmp(previous.m, worldMatrix.m, sizeof previous.m) == 0) return;
  if (void* block = frame.Allocate(sizeof(mat4))) previousWorldMatrix = new (block) mat4(previous);
}

// Creates the record on first use and returns the same one afterwards; null means out of frame
// memory. The record holds arrays, which is why the frame has to know of it.
BlendShapeRecord* DynamicMeshSnapshot::TakeBlendShapes(SceneFrame& frame) {
  if (!blendShapes) {
    if (void* block = frame.Allocate(sizeof(BlendShapeRecord))) {
      blendShapes = new (block) BlendShapeRecord;
      frame.NoteHolding(*this);  // the weights, and what a frame job places
    }
  }
  return blendShapes;
}

// Finds room in the frame's shared vertex buffer for each submesh with active blend shapes, then
// copies vertices there. The buffer position is read and advanced in separate steps, so these jobs
// must not overlap.
void DynamicMeshSnapshot::RunFrameJob(SceneFrame& frame, TaskDispatcher*) {
  const Mesh* drawn = LoadedMesh(mesh);
  if (!drawn || !blendShapes) return;
  const Array<float>& blendWeights = blendShapes->weights;
  auto* buffer = static_cast<VertexBuffer*>(frame.blendShapeBuffer);
  for (uint32_t i = 0; i < drawn->subMeshes.Count(); ++i) {
    const SubMesh& sub = *drawn->subMeshes[i];
    if (sub.morphTargets.IsEmpty() || sub.morphTargetValues.IsEmpty()) continue;
    float largest = 0.0f;
    for (uint16_t index : sub.morphTargetValues)
      if (index < blendWeights.Count() && std::fabs(blendWeights[index]) > largest)
        largest = std::fabs(blendWeights[index]);
    // A submesh whose strongest weight is no more than 0.001 is skipped and draws from its own
    // vertices. Weight indices beyond the channel count were ignored above.
    if (largest <= 0.001f || !buffer) continue;
    const uint32_t size = sub.vertexCount;
    if (size == 0 || size > buffer->count) continue;
    // The buffer is used as a ring and a range is not split: in a buffer of 1000, a block of 200
    // at offset 900 starts again at 0.
    if (frame.blendShapeOffset + size > buffer->count) frame.blendShapeOffset = 0;
    // The previous frame may still be drawing from there.
    const uint32_t stillRead = frame.previousBlendShapeOffset;
    // A range that would run over the previous frame's position is not taken. With that position
    // at 120, a block of 50 at offset 100 is skipped, and the submesh keeps its own vertices.
    if (stillRead >= frame.blendShapeOffset && stillRead < frame.blendShapeOffset + size) continue;
    blendShapes->placed.Add({int32_t(i), frame.blendShapeOffset});
    frame.blendShapeOffset += size;
  }
  if (blendShapes->placed.IsEmpty()) return;
  // Set once at least one range exists; FillDraw takes a null buffer to mean that nothing is
  // replaced.
  blendShapes->buffer = buffer;
  for (const auto& placed : blendShapes->placed) {
    const SubMesh& sub = *drawn->subMeshes[uint32_t(placed.first)];
    if (!sub.streams.IsEmpty()) VertexBuffer::CopyRange(sub.streams[0], buffer, placed.second);
  }
}

// Writes the draw's fields afresh, because one SnapshotDraw serves many draws and would otherwise
// carry over a palette or replacement buffer.
void MeshSnapshot::FillDraw(RenderContext& context, SnapshotDraw& draw,
                            const MaterialModifier* constants) {
  MeshDrawParams& p = draw.params;
  CopyMatrix(p.model, worldMatrix);
  CopyMatrix(p.previousModel, worldMatrix);
  // Depends on the pass being drawn, which is one reason the parameters are filled again for each
  // pass.
  draw.lightIndex = (context.passMask & lightPassMask) ? lightIndex : -1;
  p.materials.Clear();
  for (Material* m : materials) p.materials.Add(m);
  draw.shaderLODFactor = shaderLODFactor;
  draw.windBlock = windBlock;
  if (windBlock) wind_block::Bind(context, windBlock, projectedSize * draw.sizeScale);
  draw.cameraFade = false;
  draw.inDepthList = !(flags & kRSF_ReceiverDepthOnly) || near;
  p.palette = p.previousPalette = nullptr;
  p.paletteSize = 0;
  p.replacement = nullptr;
  p.replacementOffsets.Clear();
  p.modifier = constants;
  p.materialFade = constants ? opacity : 1.0f;
  draw.constants = constants;
}

void DynamicMeshSnapshot::FillDraw(RenderContext& context, SnapshotDraw& draw,
                                   const MaterialModifier* constants) {
  // Has to run first: it clears the palette and replacement that are set below and fills the
  // previous matrix with the current one.
  MeshSnapshot::FillDraw(context, draw, constants);
  MeshDrawParams& p = draw.params;
  CopyMatrix(p.previousModel, PreviousWorldMatrix());
  if (skinning) {
    // Both palettes are the same matrices, so the two poses differ by the model matrix alone.
    p.palette = p.previousPalette = skinning->matrices;
    p.paletteSize = skinning->count;
  }
  if (blendShapes && blendShapes->buffer) {
    p.replacement = static_cast<VertexBuffer*>(blendShapes->buffer);
    for (const auto& placed : blendShapes->placed)
      p.replacementOffsets.Add(ReplacementOffset{uint32_t(placed.first), placed.second});
  }
  // Lit by every light: the stencil value the draw writes goes up by 32.
  p.stencilSalt = litByStaticOnlyLights ? 0 : 1;
}

// True when a skinned mesh lacks the matrices it indexes. A highest joint of 40 needs 41 of them;
// with 40 the vertices would read past the palette.
bool DynamicMeshSnapshot::SkinnedLevelMissing() const {
  const Mesh* drawn = LoadedMesh(mesh);
  if (!drawn || drawn->endValues[1] < 0) return false;
  return !skinning || drawn->endValues[1] >= int32_t(skinning->count);
}

void MeshSnapshot::DrawOnce(RenderContext& context, SnapshotDraw& draw,
                            const MaterialModifier* constants) {
  const Mesh* drawn = LoadedMesh(mesh);
  if (!drawn) return;
  FillDraw(context, draw, constants);
  context.DrawMesh(drawn, draw.params);
}

void MeshSnapshot::BindForDraw(RenderContext& context, SceneFrame& frame) {
  const RenderPassInputs* in = frame.passInputs;
  if (in && in->shadows) {
    SetShadowReceiving(context, near, *in->shadows, in->targets);
  } else {
    // Set even without shadow inputs, so that the value of the previous draw does not stay bound.
    context.SetShaderBoolCached(near, SNAPSHOT_PARAM("g_bShadowRec"));
  }
  if ((context.passMask & 6u) || (flags & kRSF_OwnLights)) {
    BindLocalLights(context, frame);
  } else {
    // Other passes put the light constants back, or the mesh would be lit by the lights of the one
    // drawn before it.
    frame.ResetLocalLightConstants(context);
  }
}

void MeshSnapshot::DrawPasses(RenderContext& context, SnapshotDraw& draw,
                              const MaterialModifier* constants) {
  const uint32_t pass = context.passMask;
  // Mask 14 is 8 and 6 together, the full draw. Any other mask is drawn once as it stands.
  if (pass != 14) {
    DrawOnce(context, draw, constants);
    return;
  }
  if (flags & (kRSF_DepthFirst | kRSF_Fading)) {
    // Depth first, so a fading or layered mesh hides its own back parts.
    const ShaderNameRecord* savedOverride = context.overrideShader;
    context.passMask = 8;
    context.overrideShader = &g_builtInShaders[0];
    context.SetShaderBoolCached(true, SNAPSHOT_PARAM("g_bDepth"));
    draw.depthOnly = true;
    // Drawn without modifier constants, so the depth is written as for an unfaded mesh.
    DrawOnce(context, draw, nullptr);
    draw.depthOnly = false;
    context.SetShaderBoolCached(false, SNAPSHOT_PARAM("g_bDepth"));
    context.overrideShader = savedOverride;
    // Mask, override shader and depth switch are all put back, since the colour draw that follows
    // depends on them.
    context.passMask = pass;
  }
  DrawOnce(context, draw, constants);
  if (flags & kRSF_ExtraPass) {
    context.passMask = 6;
    DrawOnce(context, draw, constants);
  }
  context.passMask = pass;
}

void StaticMeshSnapshot::Draw(RenderContext& context, SceneFrame& frame, SnapshotDraw& draw) {
  if (!LoadedMesh(mesh)) return;
  BindForDraw(context, frame);
  // Fresh per-draw constants carry the fade of a fading mesh.
  MaterialModifier fade;
  fade.transparency = opacity;
  // The fade is left out for depth draws and under an override shader; the null pointer then makes
  // FillDraw use a material fade of 1.
  const bool fades = (flags & kRSF_Fading) && !draw.depthOnly && !context.overrideShader;
  DrawPasses(context, draw, fades ? &fade : nullptr);
  // The pointer refers to a local of this function and must not outlive it.
  draw.constants = nullptr;
}

void DynamicMeshSnapshot::Draw(RenderContext& context, SceneFrame& frame, SnapshotDraw& draw) {
  // A skinned mesh whose matrices were not granted is left out for this draw.
  if (!LoadedMesh(mesh) || SkinnedLevelMissing()) return;
  BindForDraw(context, frame);
  MaterialModifier own;
  std::memcpy(own.diffuse, constants.colour0, sizeof own.diffuse);
  std::memcpy(own.specular, constants.colour1, sizeof own.specular);
  own.incandescenceAddend = constants.shaderFloat;
  own.transparency = constants.opacity;
  own.customAddends[0] = constants.shaderFloats[0];
  own.customAddends[1] = constants.shaderFloats[1];
  // The eight addends are two floats followed by x, y and z of each vector. The vectors' w values
  // are not passed on.
  for (int i = 0; i < 3; ++i) own.customAddends[2 + i] = constants.shaderVectors[0][i];
  for (int i = 0; i < 3; ++i) own.customAddends[5 + i] = constants.shaderVectors[1][i];
  DrawPasses(context, draw, &own);
  draw.constants = nullptr;
}

void StaticMeshSnapshot::DrawDepth(RenderContext& context, SceneFrame&, SnapshotDraw& draw) {
  // In an opaque-only pass a mesh must have the opaque bit and not the fading one: a fading opaque
  // mesh would hide what should show through it.
  if (draw.opaqueOnly && (flags & (kRSF_Opaque | kRSF_Fading)) != kRSF_Opaque) return;
  const Mesh* drawn = LoadedMesh(mesh);
  if (!drawn) return;
  draw.fullMaterialList = materials.Count() == drawn->materials.Count();
  FillDraw(context, draw, nullptr);
  // Set after FillDraw, so that the fill cannot undo it.
  draw.params.useMaterials = 1;
  context.DrawMeshDepth(drawn, draw.params);
}

void DynamicMeshSnapshot::DrawDepth(RenderContext& context, SceneFrame&, SnapshotDraw& draw) {
  if (draw.opaqueOnly && (flags & (kRSF_Opaque | kRSF_Fading)) != kRSF_Opaque) return;
  const Mesh* drawn = LoadedMesh(mesh);
  if (!drawn || SkinnedLevelMissing()) return;
  FillDraw(context, draw, nullptr);
  draw.params.useMaterials = 1;
  // Velocity is switched on for skinned meshes in the opaque pass and off right after the draw, so
  // the next mesh does not inherit it.
  const bool velocity = draw.opaqueOnly && drawn->endValues[1] >= 0;
  if (velocity) context.SetShaderBoolCached(true, SNAPSHOT_PARAM("g_bVelocity"));
  context.DrawMeshDepth(drawn, draw.params);
  if (velocity) context.SetShaderBoolCached(false, SNAPSHOT_PARAM("g_bVelocity"));
}

void TrelenCreatureMeshSnapshot::SetWeather(const Weather*) {
  creatureFog = FogSettings();
  creatureEnvironment = EnvironmentBlock();
}

void TrelenCreatureMeshSnapshot::Draw(RenderContext& context, SceneFrame& frame,
                                      SnapshotDraw& draw) {
  // A snapshot kept for its shadow alone is drawn with the frame's own fog and environment.
  if (!visible) {
    DynamicMeshSnapshot::Draw(context, frame, draw);
    return;
  }
  // The creature's own weather for its draw, the frame's back after it.
  savedFog = frame.fog;
  savedEnvironment = frame.environment;
  // The frame itself is changed for the length of the draw, so no other thread may read its fog or
  // environment meanwhile.
  frame.fog = creatureFog;
  frame.environment = creatureEnvironment;
  DynamicMeshSnapshot::Draw(context, frame, draw);
  // The base draw can return early without drawing, but the frame's values are put back here in
  // either case.
  frame.fog = savedFog;
  frame.environment = savedEnvironment;
}
