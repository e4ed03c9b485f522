#pragma once
// MeshInstance: the render-side state of one placed mesh set. Which set it shows,
// the drawn and the requested level of detail (kept apart so levels stream: the
// requested one holds uses until its data is resident, then becomes the drawn one),
// each level's interned material list after per-instance remaps, the material
// modifiers bound per material, its transform, world bounds and shadow reach.
//
// No lock of its own: the owner's thread changes set, remaps and modifiers, and the
// frame hand-off keeps the snapshot code's level switches apart from them. The
// usage tracker, the material-list table and the instance table lock themselves.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/math/Box3.h"
#include "core/math/Mat4.h"
#include "core/math/Vec.h"
#include "gfx/Mesh.h"
#include "gfx/MeshSet.h"
#include "gfx/Texture.h"
#include "platform/Thread.h"
#include "reflect/RTTIType.h"
#include "reflect/TypeSpelling.h"
#include "resources/RenderResourceTypes.h"
#include "resources/RsRef.h"
#include "resources/TextureType.h"
#include "scene/MaterialList.h"

class AttributeModifier;
class MeshInstance;
class SceneFrame;
struct SceneView;

// How much texture detail an instance's materials want this frame, kept by the
// instance and listed once per frame for the usage tracker to apply.
//
// A list entry points into its instance, so an instance leaving while listed takes
// its entry out first (the slot becomes null). Unlisting, dropping and walking a
// list take one process-wide lock, since the render thread may apply a frame's list
// while the main thread destroys instances. Asking needs the lock only while the
// request still sits on another frame's list: one on no list is read by no other
// thread. A frame's list is filled by one thread at a time, and only that thread
// takes requests off it meanwhile (render meshes ask and leave on the main thread,
// and their asks are applied before the frame moves on; the object caches' static
// instances ask and leave on the render thread).
struct DetailRequest {
  static constexpr uint32_t kOverride = 0x80000000u;  // full detail wanted

  uint64_t frameNumber = ~uint64_t(0);
  uint32_t flags = 0;
  // The slot on `list` that names this request.
  uint32_t listIndex = 0;
  float wanted[2] = {0.0f, 0.0f};
  // Nothing applied yet: any finite request lies below.
  float applied[2] = {__builtin_inff(), __builtin_inff()};
  MeshInstance* owner = nullptr;
  // The list this request sits on, null when on none. Whoever takes a request off
  // a list stores null last (release), after its final read of the request.
  std::atomic<Array<DetailRequest*>*> list{nullptr};

  static platform::thread::Mutex& ListLock();
  // Puts the request on `list` (taking it off another list first); the caller holds
  // ListLock, or is the only thread that can reach the request and the list.
  static void ListLocked(Array<DetailRequest*>& list, DetailRequest& request);
  // Takes the request off its list, if any.
  static void Unlist(DetailRequest& request);
  // Empties the list, taking every request off it, without applying anything.
  static void DropAll(Array<DetailRequest*>& list);
};

// The modifiers of one material, as an owner hands them over.
struct MaterialModifierEntry {
  RsHandle material = kRsNullHandle;
  Array<AttributeModifier*> modifiers{kMem_SceneGraph};
};
// Sorted by the material's resource index.
using MaterialModifierList = Array<MaterialModifierEntry>;

enum MeshInstanceFlag : uint32_t {
  kMIF_RenderFlags = 0x000007FFu,
  kMIF_BoundsValid = 0x00010000u,
  kMIF_ShadowCaster = 0x00020000u,
  kMIF_TextureUses = 0x00040000u,
  kMIF_RefreshDrawn = 0x00080000u,
  kMIF_UnitScale = 0x00100000u,
  kMIF_Waiting = 0x00200000u,
  kMIF_FadeIn = 0x00400000u,
  kMIF_ModifyAll = 0x00800000u,
  kMIF_MaterialsDirty = 0x01000000u,
  kMIF_MaterialFlagsDirty = 0x02000000u,
  kMIF_ShadowReachValid = 0x08000000u,
  kMIF_HasSkeleton = 0x10000000u,
  kMIF_HasFur = 0x20000000u,
  kMIF_FromAncestor = 0x40000000u,
  kMIF_GroundKnown = 0x80000000u,
};

// The near and far distances from the view's eye to the box (0 inside it); far is
// the distance to the corner furthest along the view's forward axis, or near when
// not wanted.
void BoxViewDistances(const SceneView& view, const Box3& box, float* nearOut, float* farOut,
                      bool wantFar);

class MeshInstance {
 public:
  static constexpr uint32_t kMaxLevels = MeshSet::kMaxLevels;
  // Instances whose scaled radius is below this cast no shadow.
  static constexpr float kMinShadowRadius = 0.031622775f;

  MeshInstance();
  virtual ~MeshInstance();
  MeshInstance(const MeshInstance&) = delete;
  MeshInstance& operator=(const MeshInstance&) = delete;

  // Shows another set (loaded now, waiting); the same set does nothing. A
  // remembered requested level is clamped to the new set's levels.
  void SetMeshSet(RsHandle meshSet);
  // A second set whose level follows the requested level.
  void SetSecondaryMeshSet(RsHandle meshSet);
  // -1 releases; a level without a loaded set is ignored.
  void SetRequestedLOD(int8_t lod);
  void SetCurrentLOD(int8_t lod);
  // The nearest level from `start` on (coarser first, then finer) whose mesh is
  // loaded and whose materials are ready; -1 when none.
  int32_t FindResidentLOD(int32_t start) const;
  void SetTextureUses(bool on);
  // Binds each modifier to the material class; `consume` deletes the caller's
  // modifiers. The same list and flag twice does nothing.
  void SetMaterialModifiers(MaterialModifierList* list, bool modifyAll, bool consume);
  void ClearMaterialModifiers();
  // Remaps every pair in order (a null list does nothing), then refreshes.
  void SetMaterialRemaps(const Array<MaterialRemap>* list);
  // Replaces `material` by `replacement`; none removes the remap.
  void RemapMaterial(RsHandle material, RsHandle replacement);
  void RefreshMaterials();
  void UpdateBounds();
  void GetViewDistances(const SceneView& view, float* nearOut, float* farOut) const;
  // Not drawn this frame: gives up its texture uses and its requested level, and
  // draws that (no) level from now on.
  void Hide();
  // Asks for the texture detail of this instance seen at `distance` in `view`:
  // within one frame the finest ask wins, and the override bit, once set, stays.
  // The first ask of a frame lists the instance's request in the frame. Nothing
  // while the set is not loaded.
  void RequestDetail(SceneFrame& frame, float distance, int64_t detailKey, int64_t overrideKey,
                     const SceneView& view);
  // The two halves of RequestDetail: the texture detail wanted at `distance` (false
  // while the set is not loaded), which reads the instance alone, and the frame's
  // ask for it, which reaches the frame's list.
  bool DetailWanted(float distance, const SceneView& view, float wanted[2]) const;
  void ListDetail(SceneFrame& frame, const float wanted[2], bool fullDetail);
  // DetailWanted for a caller holding the loaded set and the view's pixel area factor.
  void DetailWantedOf(const MeshSet& set, float distance, float pixelAreaFactor,
                      float wanted[2]) const {
    const float d = scale * distance;
    const float h = d * d * pixelAreaFactor;
    wanted[0] = set.m_mipConstantUV0 * h;
    wanted[1] = set.m_mipConstantUV1 * h;
  }
  // ListDetail's usual first ask of a frame, on `uses` (the frame's list) inline;
  // false, nothing done, while the request is on a list: ListDetail settles that.
  bool ListFirstDetail(Array<DetailRequest*>& uses, uint64_t frameNumber, const float wanted[2],
                       bool fullDetail) {
    DetailRequest& r = detailRequest;
    if (r.list.load(std::memory_order_acquire)) return false;
    // The last frame's reset took the request off its list: no other thread can
    // reach it.
    r.frameNumber = frameNumber;
    r.wanted[0] = wanted[0];
    r.wanted[1] = wanted[1];
    r.flags = fullDetail ? DetailRequest::kOverride : 0u;
    r.listIndex = uses.Count();
    uses.Add(&r);
    r.list.store(&uses, std::memory_order_relaxed);
    return true;
  }

  // The scale folded into the transform's rows; flags follow (unit scale, bounds).
  void SetScale(float scale);

  // --- state (read by the snapshot and gather code)
  // What changes with the set, its levels and remaps, first; what every frame's
  // snapshot reads last, in a run with the owner's per-frame fields that follow.

  // Alpha, bound modifiers per material, the textures they name and their source.
  struct ModifierRecord {
    float alpha = 1.0f;
    MaterialModifierList bound{kMem_SceneGraph};
    Array<RsHandle> textures{kMem_SceneGraph};
    const MaterialModifierList* source = nullptr;
  };
  RsRef<Mesh> requestedMesh;
  RsRef<MeshSet> drawnUseSet;
  int32_t drawnUseLOD = -1;
  RsRef<MeshSet> requestedUseSet;
  int32_t requestedUseLOD = -1;
  MaterialList* requestedMaterials = nullptr;
  float inverseScale = 1.0f;
  float shadowScale = 1.0f;
  uint32_t materialEventMask = 0;
  int32_t materialEventBase = 0;
  // Material to replacement, sorted by the material's index; both referenced.
  Array<MaterialRemap> remaps{kMem_SceneGraph};
  uint32_t materialFlagBits = 0;
  RsRef<MeshSet> secondaryUseSet;
  MaterialList* secondaryLodMaterials[kMaxLevels] = {};
  int32_t secondaryUseLOD = -1;
  MaterialList* secondaryMaterials = nullptr;
  // Held while kMIF_TextureUses is set.
  Array<RsHandle> textureUses{kMem_SceneGraph};

  // Per frame from here on.
  RsRef<MeshSet> meshSet;
  RsRef<Mesh> drawnMesh;
  MaterialList* drawnMaterials = nullptr;
  ModifierRecord* modifiers = nullptr;
  MaterialList* lodMaterials[kMaxLevels] = {};
  int64_t highMipDistance = 0;
  float fade = 1.0f;
  float scale = 1.0f;
  float waitStart = 0.0f;
  float fadeInRate = 4.0f;
  DetailRequest detailRequest;
  mat4 transform;
  mat4 previousTransform;
  // The flags and bounds last, beside a render mesh's link and switches: a still
  // mesh's check and coding read these and nothing else of it, in one run.
  uint32_t flags = kMIF_FadeIn | kMIF_UnitScale;
  int8_t drawnLOD = -1;
  int8_t requestedLOD = -1;
  uint8_t visualType = 0;
  uint8_t drawnOnce = 0;
  MeshSet* loadedSet = nullptr;
  Box3 worldBox{};
  vec3 worldCentre{0.0f, 0.0f, 0.0f};
  float worldRadius = 0.0f;
  float shadowReach = 0.0f;

 private:
  void LoadMeshSet();
  // Fills the five slots from the set's levels (remaps applied); min(lod, count - 1).
  int32_t BuildMaterialLists(MeshSet* set, MaterialList** slots, int32_t lod);
  static void SwitchMaterialList(int32_t lod, MaterialList** slots, MaterialList*& target);
  static void SwitchLODUse(RsRef<MeshSet>& useSet, int32_t& useLOD, RsHandle set, int32_t lod);
  void Release();
};

// A mesh instance with the wind parameters of foliage.
class FoliageInstance : public MeshInstance {
 public:
  // How the plant and its branches and leaves sway (17 floats).
  struct SimParams {
    REFLECT_DECLARE_STRUCT(SimParams)
    // How far the wind pushes a plant at `position` at `time`.
    vec3 ComputeWindOffset(float time, vec3 position) const;

    vec3 windDirection{1.0f, 0.0f, 0.0f};
    float windResponseMag = 1.0f;
    float branchWindResponseMag = 0.3f;
    vec2 windResponseFreq{0.4f, 0.9f};
    float branchFlutter = 1.0f;
    float leafFlutter = 1.5f;
    float branchFreq = 0.5f;
    float leafFreq = 1.0f;
    vec2 branchBendRange{-1.0f, 1.0f};
    vec2 leafBendRange{-0.2f, 0.0f};
    float branchWavelength = 0.1f;
    float leafWavelength = 1.0f;
  };
  SimParams sim;
};
DECLARE_TYPE_SPELLING(FoliageInstance::SimParams, "struct FoliageInstance::SimParams");
