#pragma once
// The scene graph: the one object joining the game side (main thread) to the
// render thread. It owns the frame slots a SceneFrame travels through, the
// device hand-over between threads, the render thread, the render settings and
// feature switches every frame copies, the weighted render modifier sets, the
// registries world code fills (through SceneServices) and the render target set
// with the screen fade. Reached through SceneGraph::Get(), null before Create
// and after Destroy. Threads: main thread unless a comment says otherwise.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/SlotArray.h"
#include "core/math/Mat4.h"
#include "core/math/Vec.h"
#include "platform/Thread.h"
#include "resources/RenderResourceTypes.h"
#include "scene/FrameListSizes.h"
#include "scene/RenderSettings.h"
#include "world/SceneServices.h"

class CoCamera;
class CoRenderMesh;
struct SceneObjectTable;
struct ObjectCacheReport;
class Component;
struct DecalRecord;
class OceanData;
struct Box3;
struct mat4;
struct OccluderFrameRecord;
struct Plane;
class GraphicsManager;
class RenderContext;
class RenderTargetSet;
class SceneFrame;
struct FrameListStorage;
struct SceneResources;
struct ShadowResources;
struct RenderPassInputs;
class TaskDispatcher;
class Thread;
class ThreadPool;
struct SceneView;

// The share of the screen a world box covers: its projection clamped to the
// screen, the diagonal 1 for the whole screen.
float OccluderScreenSize(const Box3& box, const mat4& viewProjection);
// Hands the frame's detail requests to the usage tracker and empties the list (only
// empties it without a tracker). End of frame building and the frame's release.
void ApplyFrameDetailRequests(SceneFrame* frame);

class SceneGraph final : public SceneServices {
 public:
  static constexpr uint64_t kFirstFrameNumber = 0xbeef;
  static constexpr uint32_t kMaxWaitMs = 30;

  // What the hand-off did, for tools and tests. Any thread.
  struct Counters {
    std::atomic<uint32_t> built{0};      // frames submitted
    std::atomic<uint32_t> taken{0};      // taken by the render thread
    std::atomic<uint32_t> dropped{0};    // deleted untaken (replaced, or left at stop)
    std::atomic<uint32_t> skipped{0};    // ticks whose wait ran out: no frame built
    std::atomic<uint32_t> presented{0};  // presents made
    std::atomic<uint32_t> lost{0};       // frames taken while the device was lost
    std::atomic<uint32_t> resets{0};     // device resets made before a submission
    std::atomic<uint32_t> borrows{0};    // device hand-overs made by the render thread
    std::atomic<uint32_t> noArena{0};    // frames built without an arena
  };

  // How the render loop keeps the resource heap moving: while requests wait and
  // their count stops changing, it keeps placing for two passes, rests for three,
  // then flushes the queued reads on the sixth. Render thread.
  struct HeapProgress {
    enum Action : uint8_t { kPlace, kNothing, kFlushThenPlace };
    uint32_t lastCount = 0;
    uint32_t stalled = 0;  // passes without a new request
    Action Step(bool outstanding, uint32_t requestCount);
  };

  // Builds the scene graph (with the graphics manager when there is one; without
  // one only settings and registries, for tools), the render target set and the
  // frame arenas, and installs it as the world's scene services. Null (logged)
  // when one exists already.
  static SceneGraph* Create();
  // Stops the render thread, deletes everything and clears the global pointer.
  static void Destroy();
  static SceneGraph* Get() { return s_instance; }

  // ---- Frame hand-off ----
  // Waits up to maxMs (clamped to 1..30) for the render thread to take the
  // pending frame; with frame replacement on, deletes an untaken frame instead.
  // False when the wait ran out: build no frame this tick.
  bool WaitForPendingFrame(uint32_t maxMs);
  // A new frame in the built slot.
  SceneFrame* BeginFrame();
  // Fills the frame: settings copies, frame number, views from the camera (none:
  // world rendering off, only an overlay can draw).
  void BuildFrame(SceneFrame* frame, CoCamera* camera);
  // Resets a lost device first when it can be, then hands the built frame over.
  // False (logged, nothing changed) without a built frame.
  bool SubmitFrame();
  // Held by the application while it finishes the built frame.
  platform::thread::Mutex& BuiltFrameLock() { return m_builtFrameLock; }
  SceneFrame* BuiltFrame() const { return m_builtFrame; }
  bool IsRenderIdle() const override;
  // Copies the settings into the frame and blends the modifier sets in.
  void ApplyRenderSettings(float timeStep, SceneFrame* frame);
  // The largest occluders on screen (at most 12) as occlusion volumes: for the
  // cull view, and while the frame's switch 72 is on for the sun's shadow view.
  void GatherOccluders(SceneFrame* frame);
  // view 0: the cull view; 1: the sun's whole-range shadow view.
  void GatherOccludersForView(int view, const vec3& eye, const Plane* frustumPlanes,
                              const mat4& viewProjection, Array<Plane>& volumes,
                              Array<OccluderFrameRecord>& records);
  // The includers' world bounds into the frame's arena, padded to a multiple of four.
  void GatherIncluders(SceneFrame* frame);

  // Frame building's cascade set-up (SetupShadowCascades) and decal step (each
  // decal's snapshot while layer 0 is on) are called directly; a test may put its
  // own step in their place (null puts the graph's own back).
  using CascadeSetupStep = void (*)(SceneFrame* frame, const SceneView& cullView);
  using DecalStep = void (*)(SceneGraph* graph, SceneFrame* frame);
  void SetCascadeSetupStep(CascadeSetupStep step) { m_cascadeSetup = step; }
  void SetDecalStep(DecalStep step) { m_decalStep = step; }
  // The particle render requests of a frame that draws the world.
  using ParticleStep = void (*)(SceneGraph* graph, SceneFrame* frame);
  void SetParticleStep(ParticleStep step) { m_particleStep = step; }
  ParticleStep GetParticleStep() const { return m_particleStep; }
  // Every decal record into the frame (SceneFrame::AddDecal).
  void AddFrameDecals(SceneFrame* frame);

  // ---- Render thread and device ----
  void StartRenderThread();
  // A taken frame is drawn to completion; a pending one is deleted. The calling
  // thread owns the device afterwards.
  void StopRenderThread();
  bool HasRenderThread() const { return m_hasRenderThread.load(); }
  uint64_t RenderThreadId() const { return m_renderThreadId.load(); }
  // Borrows the device from the render thread (any other thread); nests per
  // thread. Nothing on the render thread or before it exists.
  void LockDevice();
  // Gives the device back at the outermost unlock. False (logged) when the caller
  // holds no lock.
  bool UnlockDevice();
  // The calling thread becomes the device owner (its context current).
  void BindDeviceThread();
  void UnbindDeviceThread();
  // Render thread: vertical sync from the measured frame time (milliseconds).
  void UpdateSyncInterval(float ms, float fadeLevel, bool adaptive);
  float FastTime() const { return m_fastTime; }
  float SlowTime() const { return m_slowTime; }

  // Work that must run on the device thread (a texture's construction): queued
  // from any thread, run by the render thread at most six a pass, or at once on
  // the calling thread when no render thread exists.
  using DeviceWork = void (*)(void* user);
  void QueueDeviceWork(DeviceWork work, void* user);

  // Called on the render thread with each pass step of the frames it draws (tools
  // that print the passes); null for none.
  using PassTrace = void (*)(void* user, SceneFrame* frame, const char* step);
  void SetPassTrace(PassTrace trace, void* user);
  // What the shadow passes draw with: the own atlas, depth and rotation texture.
  ShadowResources& Shadows() { return *m_shadows; }
  // What the passes draw with, and the draws they skipped (render thread).
  const RenderPassInputs& PassInputs() const { return *m_passInputs; }
  // Called on the render thread with each frame it takes, before drawing (tools).
  using TakeHook = void (*)(SceneFrame* frame, void* user);
  void SetTakeHook(TakeHook hook, void* user);

  // ---- Settings ----
  ViewOptions& Options() { return m_viewOptions; }
  FeatureSwitches& Features() { return m_features; }
  EnvironmentBlock& Environment() { return m_environment; }
  PostSettings& Post() { return m_post; }
  FogSettings& Fog() { return m_fog; }
  PerfSettings& Perf() { return m_perf; }
  LensSettings& Lens() { return m_lens; }
  RenderTargetSet* TargetSet() const { return m_targetSet; }
  // Whether the camera manager's override camera is in use (post modifiers of sets
  // without the keep flag are left out then).
  void SetOverrideCamera(bool on) { m_overrideCamera = on; }
  void SetFocus(vec3 position, vec3 vector, float value);
  // End of every game tick: the focus from the local player's physics (its world
  // position, velocity and horizontal radius; zeros without a player) and the view
  // camera's position. Nothing without a view camera.
  void UpdateFocus(CoCamera* viewCamera);
  vec3 FocusPosition() const { return m_focusPosition; }
  vec3 FocusVector() const { return m_focusVector; }
  float FocusValue() const { return m_focusValue; }
  vec3 CameraPosition() const { return m_cameraPosition; }
  // The level's ocean resource (handle 0 for none): loaded when needed, its three
  // textures held while it is the level's. The scene graph's own ocean record
  // (written by the climate) is what frames copy.
  void SetOceanData(uint32_t oceanHandle) override;
  uint32_t OceanHandle() const { return m_oceanHandle; }
  OceanData& Ocean() { return *m_ocean; }
  void SetCameraPosition(vec3 position) { m_cameraPosition = position; }
  // Until the climate exists: a fixed environment, sun and shadow along
  // (-0.45, -0.8, -0.4). Once a tick.
  void UpdateClimateStandIn();
  uint64_t FrameNumber() const { return m_frameNumber; }
  vec3 SunDirection() const { return m_sunDirection; }

  // ---- Registries ----
  // A light component; point and projected lights are counted by class. Frames
  // take them in the order they were added.
  void AddLight(Component* light);
  void RemoveLight(Component* light);
  uint32_t PointLightCount() const { return m_pointLightCount; }
  uint32_t ProjectedLightCount() const { return m_projectedLightCount; }
  const Array<Component*>& Lights() const { return m_lights; }
  const Array<RenderModifierSet*>& ModifierSets() const { return m_modifierSets; }
  // The attached render meshes, in no lasting order (removal swaps the last in).
  void AddRenderMesh(CoRenderMesh* mesh);
  void RemoveRenderMesh(CoRenderMesh* mesh);
  const Array<CoRenderMesh*>& RenderMeshes() const { return m_renderMeshes; }
  // A decal of the material (refused, false, until the material and its diffuse
  // texture are in memory); past 256 records the oldest goes.
  bool AddDecal(RsHandle material, vec3 position, vec3 normal, float life, float fadeInTime,
                float fadeOutTime, vec2 scale, float rotation, float strength);
  // Ages every record by `step`, freeing those whose life is over (order kept).
  void AgeDecals(float step);
  void FreeDecals();
  const Array<DecalRecord*>& Decals() const { return m_decals; }

  // SceneServices.
  Array<CoIncluder*>& Includers() override { return m_includers; }
  Array<CoOccluder*>& Occluders() override { return m_occluders; }
  void AddRenderModifiers(const Array<AttributeModifier*>& post,
                          const Array<AttributeModifier*>& fog,
                          const Array<AttributeModifier*>& perf, ModifierHandle& handle,
                          float weight, int32_t priority, bool keepUnderOverride = false) override;
  void RemoveRenderModifiers(ModifierHandle& handle) override;
  void EnableWorldDrawing() override;
  void SetWaterPlaneHeight(float height) override;
  // Under the device lock: the level's terrain renderer and patch pool (Level
  // load and unload).
  void CreateTerrain(const TerrainDescription& terrain) override;
  void DestroyTerrain() override;
  void ResetRenderMeshCache() override;
  void AddSceneObject(const int32_t key[2], uint32_t dataHandle, vec3 origin) override;
  void RemoveSceneObject(const int32_t key[2]) override;
  void SetSharedSceneObjects(uint32_t dataHandle) override;
  void ClearSceneObjects() override;

  // ---- Render-side objects and their command queue ----
  // Static world content that object scopes and the terrain place: posted as
  // commands from any thread, applied by the render thread at the start of a
  // loop pass (at most 1/30 s of work a pass, the rest carried over in order).
  class ObjectCache;
  template <class T>
  class MeshInstanceList;
  // Type 1: adds the object (key, sub-key 0), or updates the one there in place.
  // False (logged, nothing posted) when the object cannot be allocated.
  bool QueueAddObject(const uint32_t words[3], const int32_t key[2], const mat4& placement);
  // Type 3: a new cache of the object data for the object (key, sub-key layer);
  // nothing for an invalid handle.
  bool QueueAttachCache(uint32_t dataHandle, const int32_t key[2], vec3 position,
                        int32_t layer = 0);
  // Type 4: the object's cache goes.
  bool QueueDetachCache(const int32_t key[2]);
  // Type 5: replaces the shared caches of layer 0 by one of the data (none for an
  // invalid handle).
  bool QueueSharedCache(uint32_t dataHandle);
  // Type 6: every object goes.
  bool QueueClearObjects();
  // Types 8 and 9: the object into, or its key out of, the terrain patch table.
  bool QueueAddToPatches(const int32_t key[2]);
  bool QueueRemoveFromPatches(const int32_t key[2]);
  // Runs the queued commands in order; with the budget, stops after 1/30 s and
  // puts the rest back ahead of newer posts. Render thread (or a drain at shutdown).
  void ProcessCommands(bool noBudget);
  // The frame's reference to each built cache of an enabled layer (the frame's own
  // layer mask), shared caches first. Render thread.
  void AddSceneObjectSnapshots(SceneFrame* frame);
  // Every render mesh's transform and shadow reach, then batches of 32 on the
  // frame's prepare dispatcher; lights and decal ages follow. Without a frame only
  // transforms, lights and ages are updated. Main thread.
  void UpdateRenderMeshes(float timeStep, SceneFrame* frame);
  SceneObjectTable& SceneObjects() { return *m_sceneObjects; }
  // Caches waiting in the queue to be built or to finish building. Any thread.
  uint32_t PendingCacheBuilds();
  // Moves the reports of shared caches built since the last call into `out`.
  void TakeBuiltSharedCaches(Array<ObjectCacheReport>* out);
  // Frames get this dispatcher for their preparation instead of the graph's own
  // (tools and benchmarks that size the pool); null puts the own one back.
  void UsePrepareDispatcher(TaskDispatcher* dispatcher) { m_usedPrepare = dispatcher; }

  Counters& Stats() { return m_counters; }
  ThreadPool* RenderPool() const { return m_renderPool; }
  TaskDispatcher* ParticleDispatcher() const { return m_particleDispatcher; }
  RenderContext* Context() const { return m_renderContext; }

  // ---- The graph's own render resources (device thread) ----
  // The textures and meshes the passes share; never null while the graph lives.
  const SceneResources& Resources() const { return *m_resources; }
  // The shadow atlas and its depth buffer (at creation), released at destruction.
  void CreateShadowTargets();
  void ReleaseTargets();
  // The constructor's, in this order; each releases what it replaces.
  void CreateLookupTextures();
  void ReleaseEnvironmentCube();
  void CreateRotationTexture();
  void CreateVolumeMeshes();
  void CreateScreenMesh();
  void CreateOceanGrid();
  // The ring blend-shaped meshes copy their vertices into, which frames carry
  // (the graph owns it; released with the graph).
  static constexpr uint32_t kBlendShapeRingVertices = 32768;
  void CreateBlendShapeBuffer();
  // Releases the decal mesh (destruction).
  void FreeDecalMesh();

 private:
  SceneGraph();
  ~SceneGraph() override;
  int RenderThreadMain();
  void HandDeviceOver();
  void RenderFrame(SceneFrame* frame);
  void PrepareShadowResources();
  void ReleaseDeviceTypes();
  void BlendModifiers(float timeStep, SceneFrame* frame);
  // The world-rendering tail of a frame's build: particle tasks, decals and lights.
  void AddFrameLights(SceneFrame* frame);
  void DeleteFrame(SceneFrame*& frame);
  // After a taken frame is deleted: the heap's frame end, and for a frame that drew
  // the world the usage tracker's events and the frame counters.
  void FinishFrame(bool world);
  // The device thread's housekeeping and heap progress of a loop pass.
  void ServiceHeap(HeapProgress& progress);
  // The ocean record into the frame (layer 0 on); in the file that knows the level types.
  void CopyOceanInto(SceneFrame* frame);
  void CreateOcean();
  void DestroyOcean();
  // Every own resource and the terrain (destruction).
  void ReleaseOwnResources();
  SceneResources* m_resources = nullptr;

  static SceneGraph* s_instance;

  GraphicsManager* m_graphics = nullptr;
  RenderContext* m_renderContext = nullptr;
  ThreadPool* m_renderPool = nullptr;
  TaskDispatcher* m_particleDispatcher = nullptr;
  TaskDispatcher* m_prepareDispatcher = nullptr;
  TaskDispatcher* m_renderDispatcher = nullptr;
  TaskDispatcher* m_thirdDispatcher = nullptr;
  ViewOptions m_viewOptions;
  EnvironmentBlock m_environment;
  PostSettings m_post;
  FogSettings m_fog;
  PerfSettings m_perf;
  LensSettings m_lens;
  FeatureSwitches m_features;
  SlotArray<RenderModifierSet> m_modifierSlots{kMem_SceneGraph};
  Array<RenderModifierSet*> m_modifierSets{kMem_Container};
  vec3 m_sunDirection{0.0f, -1.0f, 0.0f};
  SceneFrame* m_currentFrame = nullptr;
  SceneFrame* m_pendingFrame = nullptr;  // under m_frameLock
  SceneFrame* m_builtFrame = nullptr;
  // The lengths the main thread's lists reached in the last built frame.
  FrameListSizes m_listSizes;
  // The lists' storage of the last deleted frame, for the next built one.
  platform::thread::Mutex m_spareListsLock{false};
  FrameListStorage* m_spareLists = nullptr;  // under m_spareListsLock
  bool m_spareListsFull = false;
  FrameListStorage* m_takenLists = nullptr;  // emptied by the frame that took it
  Thread* m_renderThread = nullptr;          // the creating thread's
  std::atomic<bool> m_hasRenderThread{false};
  std::atomic<bool> m_deviceLost{false};  // set by the render thread at a lost present
  std::atomic<uint64_t> m_renderThreadId{~0ull};
  std::atomic<int32_t> m_stopRequests{0};
  std::atomic<int32_t> m_deviceRequests{0};
  std::atomic<uint64_t> m_deviceOwner{~0ull};
  int32_t m_deviceLockDepth = 0;  // the owner's alone
  platform::thread::Semaphore m_deviceGranted{0, 1};
  platform::thread::Semaphore m_deviceReturned{0, 1};
  mutable platform::thread::Mutex m_frameLock{false};
  mutable platform::thread::Mutex m_renderLock{false};
  platform::thread::Mutex m_builtFrameLock{false};
  platform::thread::Mutex m_commandProcessLock{false};
  platform::thread::Semaphore m_wake{0, 0x7fffffff};
  // Counts the frames the render thread took: the budgeted wait sleeps on the word,
  // woken without a lock on either side when someone waits.
  std::atomic<uint32_t> m_slotsFreed{0};
  std::atomic<int32_t> m_slotWaiters{0};
  Array<Component*> m_lights{kMem_SceneGraph};
  Array<CoRenderMesh*> m_renderMeshes{kMem_SceneGraph};
  Array<DecalRecord*> m_decals{kMem_SceneGraph};
  Array<CoOccluder*> m_occluders{kMem_Container};
  Array<CoIncluder*> m_includers{kMem_Container};
  uint32_t m_pointLightCount = 0;
  uint32_t m_projectedLightCount = 0;
  float m_fastTime = 0.0f;  // render thread
  float m_slowTime = 0.0f;
  vec3 m_cameraPosition{0.0f, 0.0f, 0.0f};
  vec3 m_focusPosition{0.0f, 0.0f, 0.0f};
  vec3 m_focusVector{0.0f, 0.0f, 0.0f};
  float m_focusValue = 0.0f;
  uint64_t m_frameNumber = kFirstFrameNumber;
  mat4 m_previousViewProjection = mat4::kIdentity;
  vec3 m_previousEye{0.0f, 0.0f, 0.0f};
  bool m_hasPreviousView = false;
  uint8_t m_cutsceneBlock = 0;
  float m_lastWorldTime = 0.0f;
  bool m_overrideCamera = false;
  RenderTargetSet* m_targetSet = nullptr;
  CascadeSetupStep m_cascadeSetup = nullptr;
  DecalStep m_decalStep = nullptr;
  ParticleStep m_particleStep = nullptr;
  ShadowResources* m_shadows = nullptr;
  RenderPassInputs* m_passInputs = nullptr;
  void* m_blendShapeBuffer = nullptr;  // the blend-shape ring (a VertexBuffer), or null
  uint32_t m_blendShapeOffset = 0;
  TakeHook m_takeHook = nullptr;
  void* m_takeUser = nullptr;
  float m_renderFadeLevel = 0.0f;  // render thread: the last taken frame's fade
  bool m_climateAnnounced = false;
  OceanData* m_ocean = nullptr;
  uint32_t m_oceanHandle = 0;
  Counters m_counters;
  SceneObjectTable* m_sceneObjects = nullptr;  // SceneCommands.cpp
  TaskDispatcher* m_usedPrepare = nullptr;
  void CreateSceneObjects();
  void DestroySceneObjects();
  struct QueuedWork {
    DeviceWork work;
    void* user;
  };
  platform::thread::Mutex m_workLock{false};
  Array<QueuedWork> m_deviceWork{kMem_SceneGraph};
  void RunDeviceWork(uint32_t most);
};
