#pragma once
// One rendered frame: settings copies, the two camera views and every list the
// passes draw, filled on the main thread (and by its workers), then handed whole
// to the render thread, which draws, resets and deletes it. Per-frame records
// live in one of three shared arenas (FrameArenaPool), released in one step.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/Array.h"
#include "core/math/Box3.h"
#include "core/math/Frustum.h"
#include "scene/FlashTextureTable.h"
#include "core/math/Mat4.h"
#include "core/math/Vec.h"
#include "scene/FrameLights.h"
#include "scene/FrameListSizes.h"
#include "scene/RenderSettings.h"
#include "scene/ShadowCascades.h"

class CoCamera;
class CoRenderMesh;
class Component;
class FixedQuadTree;
class FoliageInstance;
class RenderContext;
struct DetailRequest;
struct InstanceGatherRecord;
class MeshInstance;
class MeshSnapshot;
struct ShadowCasterRecord;
struct Sphere;
class FrameArena;
class FlashRenderSnapshot;
class OceanData;
class RenderContext;
class TaskDispatcher;
class RenderContext;
struct SnapshotDraw;
struct DecalRecord;
class DecalSnapshot;
namespace pgpu {
class Device;
}

class DynamicMeshSnapshot;
class GraphicsManager;
class SnapshotStepLog;
class RenderTargetSet;
struct SceneResources;
struct ShadowResources;
class StaticMeshSnapshot;
class TrelenCreatureMeshSnapshot;

// What a snapshot is and where the passes draw it.
enum RenderSnapshotFlag : uint32_t {
  kRSF_DynamicMesh = 0x00000003u,  // bit 0 or 1
  kRSF_StaticMesh = 0x0000000Cu,   // bit 2 or 3
  kRSF_Decal = 1u << 7,
  kRSF_Opaque = 1u << 10,
  kRSF_ExtraPass = 1u << 11,  // drawn once more inside the combined draw
  kRSF_Pass16 = 1u << 12,
  kRSF_Pass32 = 1u << 13,
  kRSF_DepthFirst = 1u << 14,
  kRSF_Fading = 1u << 15,
  kRSF_OwnLights = 1u << 17,
  kRSF_ReceiverDepthOnly = 1u << 19,
  kRSF_Visible = 1u << 24,
  kRSF_Glow = 3u << 25,
  kRSF_WantsLights = 1u << 27,
  kRSF_HasLights = 1u << 28,
  kRSF_AttachedToAncestor = 1u << 29,
  kRSF_Attached = 1u << 30,
};

// The snapshot bits a mesh instance's render-kind bits (0..9) select.
uint32_t SnapshotFlagsFromInstance(uint32_t instanceBits);
// The snapshot bits a per-frame material copy's render-kind bits select.
uint32_t SnapshotFlagsFromMaterial(uint32_t materialBits);

// The base of every per-frame drawable record; made in the frame's arena and
// destroyed (never freed) by SceneFrame::Reset.
class RenderSnapshot {
 public:
  static constexpr int64_t kNoKey = 0x7FFFFFFFFFFFFFFF;

  RenderSnapshot() = default;
  virtual ~RenderSnapshot() = default;
  RenderSnapshot(const RenderSnapshot&) = delete;
  RenderSnapshot& operator=(const RenderSnapshot&) = delete;

  // Game side, once every snapshot of the frame exists: places it in the lists.
  virtual void Submit(SceneFrame& frame, const SceneView& view, TaskDispatcher* dispatcher,
                      FrameArena* arena) = 0;
  // Render thread, from the passes, any number of times.
  virtual void Draw(RenderContext& context, SceneFrame& frame, SnapshotDraw& draw) = 0;
  virtual void DrawDepth(RenderContext& context, SceneFrame& frame, SnapshotDraw& draw) = 0;
  // Render thread, before the passes, for the snapshots of the frame's job lists.
  virtual void RunFrameJob(SceneFrame&, TaskDispatcher*) {}

  uint32_t flags = kRSF_Opaque | kRSF_WantsLights;
  Box3 bounds{};
  // Set (SceneFrame::NoteHolding) once a mesh snapshot takes something its
  // destructor must let go of (a mesh reference of its own, a list grown onto the
  // heap, a side record): the reset runs only such snapshots' destructors, and
  // none at all in a frame where nothing was taken; the rest go with the arena.
  bool mayHold = false;
  int64_t sortKey = kNoKey;  // view depth x 16384; sorted lists ascend by it
  int64_t detailKey = kNoKey;
  float viewDepth = 1e9f;
  float opacity = 1.0f;
  float shaderLODFactor = 1.0f;
  FramePointLight* localLights[4] = {};  // nearest first
  FrameProjectedLight* projectedLight = nullptr;
};

// The three frame arenas every frame takes one of. Frames construct and destroy
// on any thread; the pool's lock is held only while an arena changes hands.
class FrameArenaPool {
 public:
  static constexpr int kArenaCount = 3;
  static constexpr size_t kArenaBytes = 2621440;

  static void Create();
  static void Destroy();
  // The first free arena (taken out of the pool), or null when all are in use.
  static FrameArena* Take();
  // Into the first empty slot.
  static void Give(FrameArena* arena);
  static int FreeCount();
};

// One camera's view of a frame.
struct SceneView {
  SceneView();
  // From the camera's world placement and lens; the viewport is the back buffer's
  // size, the exposure 1. Brings the camera's transform and matrices up to date.
  void FromCamera(CoCamera* camera, uint32_t viewportWidth, uint32_t viewportHeight);
  // The unit-screen values of a lens (a zero field of view gives size factor 1e9).
  void SetUnitScreen(float fieldOfView, float aspect, uint32_t width, uint32_t height);
  // View to project moved by (x, y) in clip space, then scaled by (sx, sy); the
  // matrices made from it follow.
  void ApplyScreenOffset(float x, float y, float sx, float sy);

  vec3 eye{0.0f, 0.0f, 0.0f};
  vec3 forward{0.0f, 0.0f, 1.0f};
  vec3 up{0.0f, 1.0f, 0.0f};
  vec3 right{-1.0f, 0.0f, 0.0f};
  mat4 worldToView, viewToWorld, viewToProject, projectToView, worldToProject;
  mat4 viewToCameraWorld, cameraWorldToView, worldToCameraWorld, cameraWorldToWorld;
  mat4 cameraWorldToProject, previousCameraWorldToProject;
  float fieldOfView = 0.0f;
  float aspect = 0.0f;
  float unitScreenWidth = 0.0f;
  float unitScreenHeight = 0.0f;
  float unitScreenDiagonal = 0.0f;
  float sizeFactor = 1e9f;
  float pixelAreaFactor = 0.0f;
  uint32_t viewportWidth = 0;
  uint32_t viewportHeight = 0;
  float nearPlane = 0.0f;
  float farPlane = 0.0f;
  Frustum worldFrustum, viewFrustum, innerFrustum;
  bool flags[2] = {false, false};
  float exposure = 1.0f;
};

// A render mesh's distance from a view's eye and its projected size there. No
// initialisers: a batch record's array of them is filled by its coding, not
// cleared first.
struct MeshMeasure {
  float distance;
  float size;
};

// Whether two views measure every mesh alike: the same eye and size factor.
inline bool MeasureAlike(const SceneView& a, const SceneView& b) {
  return std::memcmp(&a.eye, &b.eye, sizeof a.eye) == 0 &&
         std::memcmp(&a.sizeFactor, &b.sizeFactor, sizeof a.sizeFactor) == 0;
}

// The drawn camera's depth-of-field values replace the lens settings' first five
// while that switch is on, its motion-blur values the last two while that one is.
void TakeCameraLens(const CoCamera& camera, const FeatureSwitches& features, LensSettings& lens);

// One occluder kept for a view: its world box and how much of the screen it covers.
struct OccluderFrameRecord {
  mat4 matrix = mat4::kIdentity;   // the box's world frame (unit axes, centre)
  vec3 extents{0.0f, 0.0f, 0.0f};  // half extents along the frame's axes
  float size = 0.0f;
};

// The sun's whole-range shadow view, for which shadow occluders are gathered; the
// shadow cascade set-up writes it, and without it no shadow occluder is gathered.
struct SunShadowView {
  bool valid = false;
  vec3 eye{0.0f, 0.0f, 0.0f};  // the light position the occlusion volumes are seen from
  mat4 viewProjection = mat4::kIdentity;
  Frustum frustum{};
};

// What the passes draw with besides the frame: the scene graph's targets and own
// resources, its blend-shape ring (read and written back by PrepareRender), and
// an optional listener for the passes' steps (tools).
struct RenderPassInputs {
  RenderTargetSet* targets = nullptr;
  ShadowResources* shadows = nullptr;
  const SceneResources* resources = nullptr;
  GraphicsManager* graphics = nullptr;
  void** blendShapeBuffer = nullptr;
  uint32_t* blendShapeOffset = nullptr;
  void (*trace)(void* user, SceneFrame* frame, const char* step) = nullptr;
  void* traceUser = nullptr;
  // Draws skipped because their technique is missing from the loaded effects.
  uint32_t skippedDraws = 0;
};

// Ascending by sort key; `scratch` holds count + 1 pointers. Equal keys keep their
// order through a merge, not inside a selection-sorted run of fewer than seven.
void SortSnapshotsByKey(RenderSnapshot** list, uint32_t count, RenderSnapshot** scratch);
// The shadow tiles by their own key; selection sort below 16 entries.
void SortTilesByKey(void** list, uint32_t count);

// The emptied lists of a frame that went, their storage kept for a later frame:
// frames that take it neither allocate their lists nor grow them again, and the
// heap is not given back and asked for anew each frame.
struct FrameListStorage {
  static constexpr uint32_t kSnapshotLists = 19;
  Array<RenderSnapshot*> snapshots[kSnapshotLists];
  Array<void*> shadowTiles;
  Array<DetailRequest*> resourceUses;
};

class SceneFrame {
 public:
  // Takes an arena from the pool (none when all three are in use).
  SceneFrame() : SceneFrame(FrameListSizes{}) {}
  // With room for lists of those lengths; with `storage`, its lists' storage is
  // taken first (and `storage` left empty).
  explicit SceneFrame(const FrameListSizes& sizes, FrameListStorage* storage = nullptr);
  // After Reset: the lists' storage goes to `storage` (which must be empty).
  void GiveListStorage(FrameListStorage& storage);
  // Resets, then gives the arena back.
  ~SceneFrame();
  SceneFrame(const SceneFrame&) = delete;
  SceneFrame& operator=(const SceneFrame&) = delete;

  // A 16-aligned block of the frame's arena; null without an arena or room. While
  // workers share the arena, each takes blocks out of chunks of its own.
  void* Allocate(size_t bytes);
  // Asks for the lines the next block of that size will take.
  void PrefetchAllocation(size_t bytes) const;
  // Owner thread: between the two, any thread may allocate.
  void BeginSharedAllocation();
  void EndSharedAllocation();
  // Snapshots constructed in the arena; null without room. Reset destroys them.
  StaticMeshSnapshot* NewStaticMeshSnapshot();
  DynamicMeshSnapshot* NewDynamicMeshSnapshot();
  TrelenCreatureMeshSnapshot* NewTrelenCreatureMeshSnapshot();
  // A render mesh whose update finished: decides whether and at which level it is
  // drawn and with which fades; null when it is not drawn (hidden, culled, out
  // of room, or casting a shadow only). Settles its texture uses either way. With
  // a log (a worker) the steps that reach shared state wait in it for the owner.
  // measure: the mesh's distance and projected size from this view, when the
  // caller has them already.
  DynamicMeshSnapshot* CreateMeshSnapshot(CoRenderMesh& owner, bool hide, bool visible, bool shadow,
                                          uint8_t maxLOD, const SceneView& view,
                                          SnapshotStepLog* log = nullptr,
                                          const MeshMeasure* measure = nullptr);
  // What a visual type's detail-culling ranges are scaled by this frame.
  float DetailCullingScale(uint32_t visualType) const {
    return DetailCullingScale(DetailCullingBase(), visualType);
  }
  // The same with the frame's own factors multiplied once, for a loop over meshes.
  float DetailCullingBase() const {
    return viewOptions.detailCullingScale * viewOptions.configDetailCullingScale *
           perf.m_detailCullingScale;
  }
  float DetailCullingScale(float base, uint32_t visualType) const {
    const float typeScale = visualType < uint32_t(kVisualTypeCount)
                                ? viewOptions.visualTypeCullingScale[visualType]
                                : 1.0f;
    return base * typeScale;
  }
  // A static instance the gathering visited, drawn or not: settles its level,
  // texture uses and detail, then makes its snapshot when it is seen at all.
  StaticMeshSnapshot* CreateStaticMeshSnapshot(const InstanceGatherRecord& record,
                                               MeshInstance& instance);
  // The same for a caller that knows the instance's kind: `foliage` is the
  // instance itself when it is foliage, null when it is not.
  StaticMeshSnapshot* CreateStaticMeshSnapshot(const InstanceGatherRecord& record,
                                               MeshInstance& instance, FoliageInstance* foliage);
  // A caster record of the snapshot's sphere pushed `reach` along the shadow
  // direction; null without room.
  ShadowCasterRecord* AddShadowCaster(MeshSnapshot* snapshot, const Sphere& sphere, float reach);
  // The decal's snapshot when its box meets the cull view; null outside it or
  // without room.
  DecalSnapshot* AddDecal(const DecalRecord& record);
  // Exactly the counts, fixed: records never move while snapshots point at them.
  void ReserveLights(uint32_t pointCount, uint32_t projectedCount);
  // A record for a point or projected light component (any other class, one
  // outside every includer, a disabled projected light or one whose texture is not
  // resident yet adds nothing: null). Main thread, after ReserveLights.
  FrameLightHead* AddLight(Component* light);
  // Game side, after gathering: drops the lights that fade out against the render
  // view, then waits for the dispatcher (the frame's prepare dispatcher when null).
  void PrepareSnapshots(TaskDispatcher* dispatcher);
  // The render-mesh snapshots' part of PrepareSnapshots, in list order.
  void SubmitMeshSnapshots(TaskDispatcher* dispatcher);

  // ---- Local lights (render thread) ----
  class LocalLightsTask;
  // The point lights filed by their circles in a 1024-unit square around the cull
  // view's eye.
  void BuildPointLightGrid();
  // Spreads the light choice of every mesh snapshot over tasks of 64 on the render
  // dispatcher (inline without one); nothing while both local-light switches are off.
  void DispatchLocalLights();
  // Schedules (or runs) the choice for count snapshots; returns how many it handled.
  uint32_t ScheduleLocalLights(RenderSnapshot* const* list, uint32_t count);
  void AddLocalLightsTask(LocalLightsTask* task, TaskDispatcher* dispatcher);
  // No local light bound: the switches off, the colours zero, the cache forgotten.
  void ResetLocalLightConstants(RenderContext& context);
  uint32_t LocalLightsTaskCount() const { return localLightsTaskCount; }
  const LocalLightsTask* LocalLightsTaskAt(uint32_t i) const;
  // The frame's copy of a particle system's data, made by `copy` into `bytes` of
  // frame memory the first time the frame asks for `source`; every later call of
  // the frame returns the same copy. Null for a null source or without room. The
  // copy's destructor never runs. Owner thread.
  const void* GetParticleSystemData(const void* source, size_t bytes,
                                    void (*copy)(void* destination, const void* source));
  // Empties the post-scene and late job lists (a frame dropped before it was taken).
  void ClearJobs();
  // Every list empty, the arena's used size 0, the bound-light cache -1.
  void Reset();
  // The reset must run the mesh snapshot's destructor. Any thread that owns the
  // snapshot; cheap after the first call.
  void NoteHolding(RenderSnapshot& snapshot) {
    if (snapshot.mayHold) return;
    snapshot.mayHold = true;
    holdingSnapshots.fetch_add(1, std::memory_order_relaxed);
  }
  void SetOverlay(FlashRenderSnapshot* overlay);

  // ---- Render passes (render thread, in this order) ----
  void PrepareRender(RenderContext& context);
  void PrepareLighting(RenderContext& context);
  void ClearTargets(RenderContext& context);
  void RenderTextureRequests(RenderContext& context);
  void RenderScene(RenderContext& context);
  // True when the overlay drew.
  bool DrawOverlay(RenderContext& context);
  // Post-processing's bloom step: the glow list with mask 192.
  void DrawGlowPass(RenderContext& context);
  void DrawDepthPass(RenderContext& context);
  void DrawSky(RenderContext& context);
  void RenderMainPasses(RenderContext& context);
  void DrawDeferredLights(RenderContext& context);
  void DrawList(uint32_t mask, RenderContext& context, RenderSnapshot* const* list, uint32_t count);
  void DrawDepthList(uint32_t count, RenderContext& context, RenderSnapshot* const* list);
  // The visible list into the opaque, pass-14, -16, -32 and decal draw lists.
  void BucketSnapshots();
  void SortOpaqueLists();
  void SortTileLists();
  // Each entry's frame job, then the render dispatcher's batch; the list empties.
  void RunJobs(Array<RenderSnapshot*>& jobs);
  // Whether the loaded effects hold the technique (true while none are loaded);
  // the first miss of each name is one "Render" error naming it and the pass.
  bool TechniqueLoaded(const char* technique, const char* pass);
  // The listener's step line, formatted only when there is one.
  void TracePass(const char* format, ...) __attribute__((format(printf, 2, 3)));
  RenderPassInputs* passInputs = nullptr;

  // ---- Frame shader constants (render thread) ----
  // Player, camera, lighting, post, fog, terrain lighting, projection helpers,
  // shadow samplers and time, in that order; non-finite lens values are mended first.
  void SetFrameConstants(RenderContext* context);
  void SetCameraConstants(RenderContext* context);
  void SetFogConstants(RenderContext* context);
  // The environment cube map (one map as it is, or the four blended) and the RSA
  // light blend; waits, keeping the last result, while a weighted input is missing.
  void BlendEnvironmentLights(RenderContext* context);
  void SetPlayerConstants(RenderContext* context);
  void SetLightingConstants(RenderContext* context);
  void SetPostConstants(RenderContext* context);
  void SetTerrainLightingConstants(RenderContext* context);
  void SetAlbedoProjectionConstants(RenderContext* context);

  FrameArena* arena = nullptr;
  // Set while workers share the arena; each sharing span has its own number.
  bool sharedAllocation = false;
  uint64_t allocationSpan = 0;
  TaskDispatcher* prepareDispatcher = nullptr;
  TaskDispatcher* renderDispatcher = nullptr;
  TaskDispatcher* thirdDispatcher = nullptr;
  Array<RenderSnapshot*> earlyJobs{kMem_Container};
  Array<RenderSnapshot*> postSceneJobs{kMem_Container};
  Array<RenderSnapshot*> lateJobs{kMem_Container};
  ViewOptions viewOptions;
  EnvironmentBlock environment;
  FogSettings fog;
  PostSettings post;
  PerfSettings perf;
  LensSettings lens;
  FeatureSwitches features;
  uint32_t layerMask = 0;
  // How far shadows reach per unit of a caster's height above its ground.
  float shadowLengthFactor = 1.0f;
  float sunElevationFactor = 0.0f;
  OceanData* ocean = nullptr;  // the level's ocean, copied while layer 0 is on; owned
  uint32_t oceanRefs[2] = {0, 0};
  int32_t oceanFrameIndex = -1;
  SceneView renderView;
  SceneView cullView;
  // Nine planes a volume.
  Array<Plane> occluderVolumes{kMem_SceneGraph};
  Array<OccluderFrameRecord> occluderRecords{kMem_SceneGraph};
  Array<Plane> shadowOccluderVolumes{kMem_SceneGraph};
  Array<OccluderFrameRecord> shadowOccluderRecords{kMem_SceneGraph};
  SunShadowView sunShadowView;
  Box3* includerBoxes = nullptr;
  uint32_t includerCount = 0;
  vec3 focusPosition{0.0f, 0.0f, 0.0f};
  vec3 focusVector{0.0f, 0.0f, 0.0f};
  float focusDistance = 0.0f;
  float focusValue = 0.0f;
  void* terrainRenderer = nullptr;
  void* terrainPatches = nullptr;
  void* blendShapeBuffer = nullptr;
  uint32_t blendShapeOffset = 0;
  uint32_t previousBlendShapeOffset = 0;
  Array<RenderSnapshot*> otherSnapshots{kMem_SceneGraph};
  Array<RenderSnapshot*> dynamicMeshSnapshots{kMem_SceneGraph};
  Array<RenderSnapshot*> staticMeshSnapshots{kMem_SceneGraph};
  Array<RenderSnapshot*> particleSnapshots{kMem_SceneGraph};
  Array<FramePointLight> pointLights{kMem_SceneGraph};
  Array<FrameProjectedLight> projectedLights{kMem_SceneGraph};
  Array<RenderSnapshot*> visibleList{kMem_SceneGraph};
  Array<RenderSnapshot*> depthList{kMem_SceneGraph};
  Array<RenderSnapshot*> dynamicTiles{kMem_SceneGraph};
  InlineArray<RenderSnapshot*, 20> nearStaticTiles{kMem_SceneGraph};
  InlineArray<RenderSnapshot*, 8> farStaticTiles{kMem_SceneGraph};
  Array<RenderSnapshot*> ambientMeshes{kMem_SceneGraph};
  Array<void*> shadowTiles{kMem_SceneGraph};
  Array<RenderSnapshot*> glowList{kMem_SceneGraph};  // also the particles' bloom list
  // Particle snapshots drawn again into the scene image, the opaque ones apart.
  Array<RenderSnapshot*> sceneImageList{kMem_SceneGraph};
  Array<RenderSnapshot*> opaqueSceneImageList{kMem_SceneGraph};
  Array<RenderSnapshot*> skyList{kMem_SceneGraph};
  Array<RenderSnapshot*> staticOpaque{kMem_SceneGraph};
  Array<RenderSnapshot*> dynamicOpaque{kMem_SceneGraph};
  Array<RenderSnapshot*> pass14{kMem_SceneGraph};
  Array<RenderSnapshot*> pass16{kMem_SceneGraph};
  Array<RenderSnapshot*> pass32{kMem_SceneGraph};
  Array<RenderSnapshot*> decalDraws{kMem_SceneGraph};
  Array<void*> frameMaterials{kMem_SceneGraph};
  Array<DetailRequest*> resourceUses{kMem_SceneGraph};
  // The meshes this frame's snapshots draw, one reference each for the frame's
  // life, so a snapshot need not count its own; a slot by the handle's index
  // (0: free). Released at the reset.
  static constexpr uint32_t kHeldMeshSlots = 256;
  std::atomic<uint32_t> heldMeshes[kHeldMeshSlots] = {};
  FixedQuadTree* pointLightGrid = nullptr;  // owned
  // The particle data copies of the frame: a resource and its copy.
  struct ParticleDataCopy {
    const void* source;
    const void* copy;
  };
  Array<ParticleDataCopy> particleData{kMem_SceneGraph};
  FlashRenderSnapshot* overlay = nullptr;
  // The Flash movies drawn into world textures this frame; released at the reset.
  FlashCaptures flashCaptures;
  Array<void*> objectCaches{kMem_SceneGraph};
  uint64_t frameNumber = 0;
  float gameTime = 0.0f;
  float buildTime = 0.0f;
  float frameStep = 0.0f;
  // Constructed in place (tasks never move while the dispatcher holds them).
  LocalLightsTask* localLightsTasks = nullptr;
  // Instances submitted this frame that wait for a level or fade one in (any
  // thread of the submission); a frame with none shows each at its level.
  std::atomic<uint32_t> settlingInstances{0};
  // Mesh snapshots whose destructor the reset runs (NoteHolding).
  std::atomic<uint32_t> holdingSnapshots{0};
  uint32_t localLightsTaskCount = 0;
  uint32_t localLightsTaskCapacity = 0;
  // The four point lights and the projected light whose constants are set (-1:
  // unknown), and the snapshot state bound with the projected light.
  intptr_t boundLights[5] = {-1, -1, -1, -1, -1};
  uint32_t boundLightState = 0;

  // Copies made at build time of what the render thread reads of the scene graph
  // and its render target set, so it never reads them while the main thread writes.
  bool graphWorldRendering = true;
  float fadeLevel = 0.0f;
  float letterboxAmount = 0.0f;
  uint32_t overlayTexture = 0;
  float overlayStrength = 0.0f;
  bool fadeToBlack = false;
  // Kept by the camera constants for the projection helpers.
  mat4 cameraWorldToWorld = mat4::kIdentity;
  // The environment blend's last choice: a map index, -1 blended, -2 waiting.
  int32_t environmentMapChoice = -2;
  // Whether the environment-light blend target was drawn this frame.
  bool environmentLightsBlended = false;

  // The sun's shadow cascades, set up while the frame is built.
  ShadowCascadeSet shadows;
};
