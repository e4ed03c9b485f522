/*
 * Builds one SceneFrame per step on the calling thread, hands it over through a single pending
 * slot and draws it on a render thread, or on the submitting thread when there is none. The steps
 * run in this order: WaitForPendingFrame, BeginFrame, BuildFrame, SubmitFrame; the taker then
 * calls RenderFrame, DeleteFrame and FinishFrame. Settings, lights, meshes and modifiers are
 * registered on the graph and copied or gathered into the frame, so drawing works from the frame's
 * own state. The graphics device has one owner thread at a time: other threads borrow it through
 * LockDevice and UnlockDevice, and the render thread grants that between frames.
 */
#include "scene/SceneGraph.h"

#include "ui/GTextureKQ.h"

#include <cmath>
#include <cstring>

#include "camera/CoCamera.h"
#include "core/FrameArena.h"
#include "core/Log.h"
#include "core/TaskDispatcher.h"
#include "core/Thread.h"
#include "core/ThreadPool.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ResourceHeap.h"
#include "gfx/ShaderParameters.h"
#include "gfx/Texture.h"
#include "platform/Fpu.h"
#include "platform/Time.h"
#include "reflect/AttributeModifier.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_System.h"
#include "core/math/OcclusionVolume.h"
#include "core/math/OrientedBox3.h"
#include "scene/CoLight.h"
#include "scene/CoRenderMesh.h"
#include "scene/MaterialList.h"
#include "scene/MeshInstance.h"
#include "scene/RenderTargetSet.h"
#include "scene/RsUsageTracker.h"
#include "scene/SceneObjectCache.h"
#include "scene/SceneFrame.h"
#include "scene/Decals.h"
#include "scene/PostProcess.h"
#include "scene/SceneResources.h"
#include "scene/ShadowCascades.h"
#include "scene/VisualTypes.h"
#include "world/CoPhysics.h"
#include "world/CoTransform.h"
#include "world/Component.h"
#include "world/components/CoIncluder.h"
#include "world/components/CoOccluder.h"
#include "world/Entity.h"
#include "world/SessionRules.h"
#include "world/GameSession.h"
#include "world/SimServices.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/stubs/VideoManager.h"

// Set before the rest of Create runs and cleared as the last step of Destroy. The hooks handed to
// other systems look it up at each call and do nothing while it is null.
SceneGraph* SceneGraph::s_instance = nullptr;

namespace {

// Stands for a free slot in m_deviceOwner: the compare-exchange in LockDevice succeeds from this
// value alone, and UnlockDevice puts it back.
constexpr uint64_t kNoThread = ~0ull;
// The least height of the sun above the horizon the shadow reach is worked out with.
constexpr float kMinSunElevation = 0.01f;
// The switches have opposite senses: 19 and 20 stop a gathering step when they are set, while 72
// has to be set for the sun's occluders to be gathered.
constexpr int kNoOccludersSwitch = 19;
constexpr int kNoIncludersSwitch = 20;
constexpr int kShadowOccludersSwitch = 72;
// Cap per view, not per frame: the camera and the sun can each hold twelve. It is also the inline
// capacity of the held list.
constexpr uint32_t kMostOccluders = 12;
// Measured on the 0 to 1 scale of OccluderScreenSize, where 1 is a box filling the screen. 0.05 is
// a diagonal of about 0.14 in clip units, whose full diagonal is about 2.83.
constexpr float kSmallestOccluder = 0.05f;

// An attached component's box in the world: the box's frame then its entity's.
OrientedBox3 WorldBox(const Component* component, const OrientedBox3& local) {
  OrientedBox3 box = local;
  const Entity* owner = component->GetOwner();
  CoTransform* transform = owner ? owner->GetComponent<CoTransform>() : nullptr;
  if (!transform) return box;
  // A dirty transform is brought up to date first, so that the rotation and position read below
  // belong together and are current.
  if (transform->IsDirty()) transform->UpdateWorldTransform();
  mat4 world;
  mat4::FromQuat(transform->GetWorldRotation(), world);
  // Translation sits in row 3, so vectors multiply from the left and local.frame * world applies
  // the box's own frame before the entity's. Only rotation and position enter the matrix; an
  // entity's scale does not change the box.
  world.SetRow3(3, transform->GetWorldPosition());
  world.m[3][3] = 1.0f;
  box.frame = local.frame * world;
  return box;
}

// The render layer a light belongs to: its entity's world.
uint32_t LayerOf(const Component* component) {
  // An attached component whose entity is in no world falls into layer 0. The number is used as a
  // bit index into layerMask, so callers must check its range before shifting by it.
  const Entity* owner = component->GetOwner();
  const SimWorld* world = owner ? owner->GetWorld() : nullptr;
  return world ? uint32_t(world->GetNumber()) : 0u;
}

// Installed as the sceneFades service by Create. It tolerates a missing graph or target set, so it
// may be called at any point of the graph's life.
void SceneFades(SimWorld&, float dt) {
  if (SceneGraph* scene = SceneGraph::Get())
    if (RenderTargetSet* targets = scene->TargetSet()) targets->UpdateScreenFade(dt);
}

// Walks up the parent types, so a class derived from the named one matches too.
bool ClassIs(const Component* component, const char* name) {
  for (const RTTIType* type = component->GetType(); type; type = type->Parent())
    if (strcmp(type->GetName().CStr(), name) == 0) return true;
  return false;
}

}  // namespace

// ---- Creation ----

SceneGraph* SceneGraph::Create() {
  // A second call gives null, not the existing graph, so a caller can't take over a graph it did
  // not make.
  if (s_instance) {
    LOG_ERROR(kLogCh_Render, "SceneGraph::Create: the scene graph exists already");
    return nullptr;
  }
  // The instance is published before the target set is made, because the set is built with a
  // pointer to the graph. That is also why passInputs->targets is filled in here and not in the
  // constructor.
  s_instance = new (kMem_SceneGraph) SceneGraph();
  s_instance->CreateShadowTargets();
  s_instance->m_targetSet = new (kMem_Graphics) RenderTargetSet(s_instance, s_instance->m_graphics);
  s_instance->m_passInputs->targets = s_instance->m_targetSet;
  FrameArenaPool::Create();
  SceneServices::Install(s_instance);
  // The whole service record is read, changed and written back, so hooks installed by others
  // survive.
  SimServices services = SimServices::Get();
  services.sceneFades = &SceneFades;
  SimServices::Set(services);
  // The Flash textures are made on the game thread while the render thread owns
  // the device: they borrow it.
  FlashDeviceAccess flash;
  // The lambdas capture nothing, as plain function hooks need, and so must find the graph through
  // s_instance.
  flash.lock = [] {
    if (s_instance) s_instance->LockDevice();
  };
  flash.unlock = [] {
    if (s_instance) s_instance->UnlockDevice();
  };
  SetFlashDeviceAccess(flash);
  return s_instance;
}

void SceneGraph::Destroy() {
  SceneGraph* scene = s_instance;
  if (!scene) return;
  // The thread goes first: it draws into the target set and uses the frame arenas, both of which
  // are torn down next.
  scene->StopRenderThread();
  delete scene->m_targetSet;
  scene->m_targetSet = nullptr;
  scene->m_passInputs->targets = nullptr;
  FrameArenaPool::Destroy();
  SimServices services = SimServices::Get();
  // The hook is removed only if it is still this one; a replacement installed by someone else
  // stays in place.
  if (services.sceneFades == &SceneFades) {
    services.sceneFades = nullptr;
    SimServices::Set(services);
  }
  SceneServices::Install(nullptr);
  delete scene;
  s_instance = nullptr;
}

SceneGraph::SceneGraph() : m_graphics(g_graphicsManager) {
  // Two storages trade places. DeleteFrame fills the spare one with a dead frame's lists, and
  // BeginFrame swaps it out and lets the new frame use its memory, which saves growing the lists
  // again.
  m_spareLists = new (kMem_SceneGraph) FrameListStorage;
  m_takenLists = new (kMem_SceneGraph) FrameListStorage;
  CreateOcean();
  m_resources = new (kMem_SceneGraph) SceneResources();
  m_shadows = new (kMem_SceneGraph) ShadowResources();
  m_passInputs = new (kMem_SceneGraph) RenderPassInputs();
  m_passInputs->shadows = m_shadows;
  m_passInputs->resources = m_resources;
  m_passInputs->graphics = m_graphics;
  m_passInputs->blendShapeBuffer = &m_blendShapeBuffer;
  m_passInputs->blendShapeOffset = &m_blendShapeOffset;
  CreateSceneObjects();
  // Without a graphics manager construction ends here, with no render context, pool or
  // dispatchers. Later code therefore tests these pointers before it uses them.
  if (!m_graphics) return;
  m_renderContext = m_graphics->CreateRenderContext();
  CreateLookupTextures();
  CreateRotationTexture();
  CreateVolumeMeshes();
  CreateScreenMesh();
  CreateOceanGrid();
  CreateBlendShapeBuffer();
  m_renderPool = new (kMem_SceneGraph) ThreadPool(6, 3, "Render");
  // All four dispatchers run on the one pool made above, so they must be deleted before it.
  m_renderDispatcher =
      new (kMem_Thread) TaskDispatcher(m_renderPool, 0, ThreadPool::kPriorityNormal, 3);
  m_thirdDispatcher =
      new (kMem_Thread) TaskDispatcher(m_renderPool, 1, ThreadPool::kPriorityNormal, 3);
  m_prepareDispatcher =
      new (kMem_Thread) TaskDispatcher(m_renderPool, 1, ThreadPool::kPriorityNormal, 8);
  m_particleDispatcher =
      new (kMem_Thread) TaskDispatcher(m_renderPool, 4, ThreadPool::kPriorityHigh, 0);
}

SceneGraph::~SceneGraph() {
  // The Flash hooks are detached before anything else, so no new device borrow enters a graph that
  // is being taken apart.
  SetFlashDeviceAccess(FlashDeviceAccess());
  SetOceanData(0);
  // Returns at once when Destroy has already stopped the thread. It stays here because nothing
  // below may run beside a live render thread.
  StopRenderThread();
  // The device came back to this thread with the graph's wake-up semaphore, which
  // the IO threads release when a mesh or texture arrives: keep the device, drop
  // the semaphore before it goes with the graph.
  if (m_graphics && m_graphics->IsDeviceOwner()) {
    m_graphics->ReleaseDeviceOwnership();
    m_graphics->AcquireDeviceOwnership(nullptr);
  }
  // Meshes outliving the graph must not name places in a later one's list.
  for (CoRenderMesh* mesh : m_renderMeshes) mesh->m_listIndex = -1;
  for (RenderModifierSet* set : m_modifierSets) delete set;
  m_modifierSets.Free();
  FreeDecals();
  // Frames go while m_spareLists still exists, since DeleteFrame may move their list storage into
  // it.
  DeleteFrame(m_currentFrame);
  DeleteFrame(m_pendingFrame);
  DeleteFrame(m_builtFrame);
  DestroySceneObjects();
  // Material lists of the caches' instances stay interned at no reference: let them go.
  if (MaterialList::IsInitialised()) MaterialList::Purge();
  delete m_particleDispatcher;
  delete m_prepareDispatcher;
  delete m_thirdDispatcher;
  delete m_renderDispatcher;
  delete m_renderPool;
  if (m_graphics && m_renderContext) m_graphics->DestroyRenderContext(m_renderContext);
  if (m_graphics) ReleaseOcclusionTargets(m_graphics, *m_shadows);
  ReleaseOwnResources();
  delete m_resources;
  m_resources = nullptr;
  delete m_shadows;
  m_shadows = nullptr;
  delete m_passInputs;
  m_passInputs = nullptr;
  DestroyOcean();
  delete m_spareLists;
  m_spareLists = nullptr;
  delete m_takenLists;
  m_takenLists = nullptr;
}

// Takes the pointer by reference and clears it, so the caller's variable doesn't dangle. Other
// copies of the pointer are the caller's concern.
void SceneGraph::DeleteFrame(SceneFrame*& frame) {
  if (!frame) return;
  frame->Reset();
  {
    // Render thread or main thread: the slot is the one thing they share here.
    platform::thread::LockGuard guard(m_spareListsLock);
    // One set of lists is kept at most. If a second frame dies before BeginFrame has taken the
    // spare, its lists are not saved and go with it.
    if (m_spareLists && !m_spareListsFull) {
      frame->GiveListStorage(*m_spareLists);
      m_spareListsFull = true;
    }
  }
  delete frame;
  frame = nullptr;
}

// ---- Frame hand-off ----

bool SceneGraph::WaitForPendingFrame(uint32_t maxMs) {
  if (maxMs < 1) maxMs = 1;
  if (maxMs > kMaxWaitMs) maxMs = kMaxWaitMs;
  // In this mode the caller doesn't wait: an untaken frame is pulled out of the slot and dropped
  // in favour of the newer one, and the answer is true in each case. Detaching it under the lock
  // means the render thread can't take it as well, and the costly deletion happens outside.
  if (m_viewOptions.frameReplacement) {
    SceneFrame* untaken;
    {
      platform::thread::LockGuard guard(m_frameLock);
      untaken = m_pendingFrame;
      m_pendingFrame = nullptr;
    }
    if (untaken) {
      untaken->ClearJobs();
      DeleteFrame(untaken);
      m_counters.dropped.fetch_add(1);
    }
    return true;
  }
  // The render thread signals each frame it takes; the wait gives up after the
  // budget plus one millisecond.
  const double deadline = platform::time::Seconds() + (maxMs + 1) * 0.001;
  bool freed = false;
  // Announced before each look at the slot, so a take after the look either
  // changes the word the sleep compares or sees the waiter and wakes it.
  m_slotWaiters.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    const uint32_t seen = m_slotsFreed.load(std::memory_order_seq_cst);
    {
      platform::thread::LockGuard guard(m_frameLock);
      freed = m_pendingFrame == nullptr;
    }
    if (freed) break;
    const double left = deadline - platform::time::Seconds();
    if (left <= 0.0) break;
    // Rounded up so that a remainder of 0.4 ms sleeps for 1 ms; rounding to 0 would spin until the
    // deadline. A wake-up proves nothing by itself, so the loop looks at the slot again.
    platform::thread::WaitOnAddress(m_slotsFreed, seen, uint32_t(std::ceil(left * 1000.0)));
  }
  m_slotWaiters.fetch_sub(1, std::memory_order_relaxed);
  if (freed) return true;
  m_counters.skipped.fetch_add(1);
  return false;
}

SceneFrame* SceneGraph::BeginFrame() {
  if (m_builtFrame) {
    LOG_ERROR(kLogCh_Render, "SceneGraph::BeginFrame: a built frame was never submitted");
    // The abandoned frame is deleted, not reused, so the new one starts from a clean state.
    DeleteFrame(m_builtFrame);
  }
  // The spare storage changes places with the empty one under the lock; the frame
  // takes it after.
  bool reused = false;
  {
    platform::thread::LockGuard guard(m_spareListsLock);
    if (m_spareListsFull) {
      FrameListStorage* spare = m_spareLists;
      m_spareLists = m_takenLists;
      m_takenLists = spare;
      m_spareListsFull = false;
      reused = true;
    }
  }
  // m_takenLists is read without the lock because the render thread touches only the spare side.
  // The counts in m_listSizes come from earlier frames and serve to size the lists up front.
  m_builtFrame = new (kMem_SceneGraph) SceneFrame(m_listSizes, reused ? m_takenLists : nullptr);
  // Until the table loads the frame culls with the built-in rows; asked again each second.
  if (!VisualTypeDefinitions::IsLoaded()) VisualTypeDefinitions::Load(platform::time::Seconds());
  // fetch_add returns the old count, so each frame without an arena is counted but only the first
  // one is logged.
  if (!m_builtFrame->arena && m_counters.noArena.fetch_add(1) == 0)
    LOG_WARN(kLogCh_Render, "A frame has no arena: three frames hold them; it draws no snapshots");
  return m_builtFrame;
}

// Copies the graph's settings into the frame, then masks and blends the copy. The graph's own
// values stay as the game set them, so nothing done for one frame builds up in the next.
void SceneGraph::ApplyRenderSettings(float timeStep, SceneFrame* frame) {
  frame->viewOptions = m_viewOptions;
  frame->environment = m_environment;
  frame->post = m_post;
  frame->fog = m_fog;
  frame->perf = m_perf;
  frame->lens = m_lens;
  frame->features = m_features;
  // Bit n stands for layer n: with switches 0 and 2 on, the mask is 5.
  frame->layerMask = 0;
  for (int n = 0; n < kLayerCount; ++n)
    if (m_viewOptions.layerSwitches[n]) frame->layerMask |= 1u << n;
  const uint8_t w = m_viewOptions.worldRendering ? 1 : 0;
  // Feature 8 acts as a master off switch: set, it clears the switches below that are combined
  // with !f8. Its value is read from the graph's settings, not from the copy being changed.
  const uint8_t f8 = m_features.Get(8) ? 1 : 0;
  FeatureSwitches& out = frame->features;
  ViewOptions& view = frame->viewOptions;
  out.Set(0, out.Get(0) && w);
  view.drawTerrain = view.drawTerrain && w;
  view.drawSky = view.drawSky && w;
  view.terrainFocusFollowsView = view.terrainFocusFollowsView && m_cutsceneBlock == 0;
  view.drawAmbientMeshes = view.drawAmbientMeshes && m_features.Get(4) && w && !f8;
  out.Set(81, out.Get(81) && w && !f8);
  out.Set(72, out.Get(72) && w && !f8 && !m_features.Get(12));
  out.Set(113, out.Get(113) && w && !f8);
  // These depend on feature 8 alone and keep their value when world rendering is off, unlike the
  // ones above.
  for (int n : {9, 85, 89, 91, 92}) out.Set(n, out.Get(n) && !f8);
  // Comes last because the modifiers write into the post, fog and perf copies made at the top.
  BlendModifiers(timeStep, frame);
}

// Gives each of the three settings groups a total share of 1 and lets the sets use it up in order
// of rank. Sets that come after the share is spent have no effect on that group.
void SceneGraph::BlendModifiers(float timeStep, SceneFrame* frame) {
  // Latest first, higher priorities before lower ones.
  InlineArray<RenderModifierSet*, 16> order(kMem_SceneGraph);
  // Walking backwards and inserting behind equal priorities puts the latest first. Sets registered
  // as A (priority 0), B (5) and C (0) end up as B, C, A.
  for (uint32_t i = m_modifierSets.Count(); i-- > 0;) {
    RenderModifierSet* set = m_modifierSets[i];
    uint32_t at = order.Count();
    while (at > 0 && order[at - 1]->priority < set->priority) --at;
    order.InsertAt(at, set);
  }
  float shares[3] = {0.0f, 0.0f, 0.0f};
  for (RenderModifierSet* set : order) {
    const float w = set->weight;
    Array<AttributeModifier*>* lists[3] = {&set->post, &set->fog, &set->perf};
    // The targets must stand in the same order as the lists: each modifier was bound to the
    // attribute table of its own settings type and writes by that layout.
    Object* targets[3] = {reinterpret_cast<Object*>(&frame->post),
                          reinterpret_cast<Object*>(&frame->fog),
                          reinterpret_cast<Object*>(&frame->perf)};
    for (int kind = 0; kind < 3; ++kind) {
      const float room = 1.0f - shares[kind];
      // With weights 0.6 and 0.7 the first set takes a share of 0.6 and blends at 0.36; the second
      // gets the remaining 0.4 and blends at 0.28. A third set finds no room and is skipped.
      const float a = w < room ? w : room;
      // An override camera mutes only post modifiers; the set's fog and perf lists still apply. A
      // muted set uses up no share, so lower ones move up.
      if (kind == 0 && m_overrideCamera && !set->keepUnderOverride) continue;
      if (!(a > 0.0f)) continue;
      for (AttributeModifier* m : *lists[kind]) {
        // Post modifiers advance with world time and stand still when it does; fog and perf ones
        // take a fixed step per frame. A modifier skipped above is not advanced at all.
        m->Update(kind == 0 ? timeStep : 0.033f);
        m->m_blendWeight = w * a;
        m->Apply(targets[kind]);
      }
      shares[kind] += a;
    }
  }
}

// Fills the frame from the current world, camera and registries. Without a camera it still gets
// its settings, but world rendering is switched off and the gathering is skipped.
void SceneGraph::BuildFrame(SceneFrame* frame, CoCamera* camera) {
  if (!frame) return;
  // A dispatcher set in m_usedPrepare takes precedence over the graph's own.
  frame->prepareDispatcher = m_usedPrepare ? m_usedPrepare : m_prepareDispatcher;
  frame->renderDispatcher = m_renderDispatcher;
  frame->thirdDispatcher = m_thirdDispatcher;
  float timeStep = 1.0f / 30.0f;
  float worldTime = 0.0f;
  if (SimWorld* world = SimulationManager::Instance().GetWorld(0)) {
    worldTime = float(world->GetSimulationTime());
    // Going from 10.0 to 10.033 gives about 0.03299. With a paused world the small subtraction
    // makes the step negative, and the test below turns that, or time running backwards, into 0.
    timeStep = worldTime - m_lastWorldTime - 0.00001f;
    if (!(timeStep > 0.0f)) timeStep = 0.0f;
    m_lastWorldTime = worldTime;
  }
  ApplyRenderSettings(timeStep, frame);
  m_sunDirection = m_environment.sunDirection;
  // What the render thread reads of the graph itself travels with the frame.
  frame->graphWorldRendering = m_viewOptions.worldRendering != 0;
  if (m_targetSet) {
    frame->fadeLevel = m_targetSet->fadeLevel;
    frame->fadeToBlack = m_targetSet->fadeToBlack;
    frame->letterboxAmount = m_targetSet->letterboxAmount;
    frame->overlayTexture = m_targetSet->overlayTexture;
    frame->overlayStrength = m_targetSet->overlayStrength;
  }
  if (!camera) {
    frame->viewOptions.worldRendering = 0;
  } else {
    if (m_viewOptions.layerSwitches[0]) {
      frame->terrainRenderer = m_resources->terrain;
      frame->terrainPatches = m_resources->patches;
      CopyOceanInto(frame);
      frame->oceanFrameIndex = -1;
    }
    frame->frameNumber = ++m_frameNumber;
    frame->gameTime = worldTime;
    frame->buildTime = m_graphics ? float(m_graphics->GetTime()) : 0.0f;
    frame->frameStep = timeStep;
    uint32_t width = 0, height = 0;
    if (m_graphics && m_graphics->DeviceRecord()) {
      width = m_graphics->DeviceRecord()->settings.present.backBufferWidth;
      height = m_graphics->DeviceRecord()->settings.present.backBufferHeight;
    }
    frame->renderView.FromCamera(camera, width, height);
    // Camera-world space moves with the eye: the last projection is taken from this
    // frame's space, and the first frame has no motion.
    SceneView& view = frame->renderView;
    if (m_hasPreviousView) {
      mat4 shift = mat4::kIdentity;
      // Moves a point from the space around this eye to the space around the last one. If the eye
      // went from x = 10 to 12, a point at world x = 15 is at 3 now; adding 2 gives 5, its place
      // relative to the old eye.
      shift.SetRow3(3, view.eye - m_previousEye);
      view.previousCameraWorldToProject = shift * m_previousViewProjection;
    } else {
      view.previousCameraWorldToProject = view.cameraWorldToProject;
    }
    // Stored after the last view has been used above; moved further up, each frame would compare
    // itself with itself and show no motion.
    m_previousViewProjection = view.cameraWorldToProject;
    m_previousEye = view.eye;
    m_hasPreviousView = true;
    frame->focusPosition = m_focusPosition;
    frame->focusVector = m_focusVector;
    frame->focusValue = m_focusValue;
    const vec3 d = m_focusPosition - frame->renderView.eye;
    frame->focusDistance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    TakeCameraLens(*camera, frame->features, frame->lens);
    // The same camera and viewport make the same view: the cull view is a copy,
    // without the render view's last projection.
    frame->cullView = frame->renderView;
    frame->cullView.previousCameraWorldToProject = mat4::kIdentity;
    if (FlashTextureTable* flash = m_targetSet ? m_targetSet->FlashTable() : nullptr)
      flash->Update(frame->cullView.worldFrustum, &frame->flashCaptures);
    // A sun at or below the horizon would give an endless or negative reach.
    const vec3 sun = frame->environment.sunDirection;
    const float down = -sun.y > kMinSunElevation ? -sun.y : kMinSunElevation;
    // For a sun direction of (-0.6, -0.8, 0) this is (0.75 + 1.25 + 1) * 1.75 = 5.25. With the sun
    // at the horizon the lower limit on down keeps it to about 352.
    frame->sunElevationFactor =
        (std::sqrt(sun.x * sun.x + sun.z * sun.z) / down + 1.0f / down + 1.0f) * 1.75f;
    // An installed hook replaces the built-in setup entirely. Either one must run before
    // GatherOccluders, which reads the frame's sunShadowView.
    if (m_cascadeSetup) {
      m_cascadeSetup(frame, frame->cullView);
    } else {
      SetupShadowCascades(*frame, frame->cullView);
    }
    if (!frame->features.Get(kNoOccludersSwitch)) GatherOccluders(frame);
    if (!frame->features.Get(kNoIncludersSwitch)) GatherIncluders(frame);
    const bool world = frame->viewOptions.worldRendering != 0;
    // Meshes are updated even when the world isn't drawn, so their state keeps up with time; the
    // null frame tells the update that there is nothing to add to.
    UpdateRenderMeshes(timeStep, world ? frame : nullptr);
    if (world) AddFrameLights(frame);
  }
  // Prepare tasks must have finished before shared allocation ends below, as they may still be
  // working on this frame.
  if (frame->prepareDispatcher && frame->prepareDispatcher->TaskCount() > 0)
    frame->prepareDispatcher->Wait(true);
  frame->EndSharedAllocation();
  // Remembered so that the next frame can size its list from this one.
  m_listSizes.resourceUses = frame->resourceUses.Count();
  ApplyFrameDetailRequests(frame);
}

void ApplyFrameDetailRequests(SceneFrame* frame) {
  // Runs twice in a frame's life, at the end of BuildFrame and again near the end of RenderFrame.
  // Without a tracker the requests are dropped so that they don't stay on the frame.
  if (RsUsageTracker* tracker = RsUsageTracker::Get())
    tracker->ApplyDetailRequests(frame->resourceUses);
  else DetailRequest::DropAll(frame->resourceUses);
}

float OccluderScreenSize(const Box3& box, const mat4& viewProjection) {
  Box3 projected;
  Box3::Project(box, viewProjection, projected);
  auto clamp = [](float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); };
  const float dx = clamp(projected.max.x) - clamp(projected.min.x);
  const float dy = clamp(projected.max.y) - clamp(projected.min.y);
  // The factor is 1 / sqrt(8), so a box covering the whole -1 to 1 square scores 1. One covering
  // the left half has dx = 1 and dy = 2 and scores about 0.79. A box entirely beyond one side has
  // both ends clamped to the same edge and gets no extent from that axis.
  const float size = std::sqrt(dx * dx + dy * dy) * 0.353553f;
  return size > 0.0f ? (size < 1.0f ? size : 1.0f) : 0.0f;
}

void SceneGraph::GatherOccluders(SceneFrame* frame) {
  // The camera's view is gathered without condition; the sun's needs both the switch and a valid
  // shadow view, and otherwise its lists aren't touched here.
  const SceneView& cull = frame->cullView;
  GatherOccludersForView(0, cull.eye, cull.worldFrustum.planes, cull.worldToProject,
                         frame->occluderVolumes, frame->occluderRecords);
  const SunShadowView& sun = frame->sunShadowView;
  if (m_features.Get(kShadowOccludersSwitch) && sun.valid)
    GatherOccludersForView(1, sun.eye, sun.frustum.planes, sun.viewProjection,
                           frame->shadowOccluderVolumes, frame->shadowOccluderRecords);
}

// Keeps the largest occluders of one view, then turns each into a volume as seen from the eye. The
// candidates are ranked by the screen size of their world-aligned bounds, while the volumes are
// made from the oriented boxes.
void SceneGraph::GatherOccludersForView(int view, const vec3& eye, const Plane* frustumPlanes,
                                        const mat4& viewProjection, Array<Plane>& volumes,
                                        Array<OccluderFrameRecord>& records) {
  struct Held {
    OrientedBox3 box;
    float size;
  };
  InlineArray<Held, kMostOccluders> held(kMem_SceneGraph);
  float smallest = 0.0f;  // of those held
  for (CoOccluder* occluder : m_occluders) {
    // View 0 is the camera, the other the sun. An occluder with neither flag, or with both, serves
    // both views; the shadow flag alone limits it to the sun, the object flag alone to the camera.
    const bool take = view == 0 ? (!occluder->m_shadowOccluder || occluder->m_objectOccluder)
                                : (occluder->m_shadowOccluder || !occluder->m_objectOccluder);
    if (!take) continue;
    const OrientedBox3 box = WorldBox(occluder, occluder->m_obb);
    Box3 bounds;
    OrientedBox3::GetBounds(bounds, box);
    if (!Frustum::TestBox(bounds, frustumPlanes)) continue;
    const float size = OccluderScreenSize(bounds, viewProjection);
    if (size < kSmallestOccluder) continue;
    if (held.Count() < kMostOccluders) {
      held.Add({box, size});
    } else {
      // Once the list is full, a candidate as large as the smallest held one still replaces it, so
      // among equals the later registered wins.
      if (size < smallest) continue;
      uint32_t at = 0;
      for (uint32_t i = 1; i < held.Count(); ++i)
        if (held[i].size < held[at].size) at = i;
      held[at] = {box, size};
    }
    // Worked out afresh after each change, since the replaced entry may have been the smallest.
    // The value matters only once the list is full.
    smallest = held[0].size;
    for (const Held& h : held) smallest = h.size < smallest ? h.size : smallest;
  }
  // Cleared even when nothing is held, so results of an earlier gathering can't remain.
  volumes.Clear();
  records.Clear();
  volumes.SetCapacityExact(held.Count() * OcclusionVolume::kPlaneCount);
  records.SetCapacityExact(held.Count());
  for (const Held& h : held) {
    OcclusionVolume volume;
    // The eye inside or on the box: it hides nothing from there.
    if (!OcclusionVolume::FromOrientedBox(h.box, eye, volume)) continue;
    // Volumes and records are added together and must stay in step: record i owns the kPlaneCount
    // planes starting at i * kPlaneCount. A box skipped above adds to neither.
    volumes.Append(volume.planes, OcclusionVolume::kPlaneCount);
    records.Add({h.box.frame, h.box.halfExtents, h.size});
  }
}

void SceneGraph::GatherIncluders(SceneFrame* frame) {
  const uint32_t count = m_includers.Count();
  if (count == 0) return;
  // Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8. The extra places are filled with
  // the first box at the end, so the test doesn't read unset memory.
  const uint32_t padded = (count + 3) & ~3u;
  auto* boxes = static_cast<Box3*>(frame->Allocate(sizeof(Box3) * padded));
  // Without room the frame has no includers: nothing is held back by them.
  if (!boxes) return;
  // The real number without the padding; readers that go four at a time rely on the boxes beyond
  // it being there.
  frame->includerCount = count;
  frame->includerBoxes = boxes;
  for (uint32_t i = 0; i < count; ++i) {
    const OrientedBox3 box = WorldBox(m_includers[i], m_includers[i]->m_obb);
    OrientedBox3::GetBounds(boxes[i], box);
  }
  // The overlap test reads four at a time.
  for (uint32_t i = count; i < padded; ++i) boxes[i] = boxes[0];
}

// Adds particles, decals and lights in that order. Particles go through an optional hook; decals
// use a hook if there is one and the graph's own list otherwise.
void SceneGraph::AddFrameLights(SceneFrame* frame) {
  if (m_particleStep) m_particleStep(this, frame);
  // Decals carry no layer test of their own here and are all tied to layer 0.
  if (frame->layerMask & 1u) {
    if (m_decalStep) {
      m_decalStep(this, frame);
    } else {
      AddFrameDecals(frame);
    }
  }
  // The counts cover registered lights, hidden ones included, so they are an upper bound for those
  // two kinds.
  frame->ReserveLights(m_pointLightCount, m_projectedLightCount);
  for (Component* component : m_lights) {
    // Unchecked cast: AddLight accepts a plain Component, so whoever registers one must make sure
    // that it is a CoLight.
    auto* light = static_cast<CoLight*>(component);
    if (!light->m_enabled || !light->IsVisible(*frame)) continue;
    const uint32_t layer = LayerOf(light);
    // The range is tested before the shift, because shifting by the width of the type or more is
    // undefined.
    if (layer >= uint32_t(kLayerCount) || !(frame->layerMask & (1u << layer))) continue;
    frame->AddLight(light);
  }
}

void SceneGraph::AddFrameDecals(SceneFrame* frame) {
  for (const DecalRecord* decal : m_decals) frame->AddDecal(*decal);
}

// Moves the built frame into the pending slot, or renders it on the spot when there is no render
// thread. It returns false only when BeginFrame left nothing to submit.
bool SceneGraph::SubmitFrame() {
  if (!m_builtFrame) {
    LOG_ERROR(kLogCh_Render, "SceneGraph::SubmitFrame: no built frame (thread \"%s\")",
              platform::thread::CurrentName());
    return false;
  }
  if (m_graphics && m_deviceLost.load()) {
    // The device is borrowed for the reset, so the render thread can't be in the middle of a frame
    // while the targets are made again.
    LockDevice();
    pgpu::Device* device = m_graphics->GetDevice();
    // The reset re-makes the render targets with the device.
    if (device && device->TestCooperativeLevel() == pgpu::kErr_DeviceNotReset && m_targetSet &&
        m_targetSet->OnDeviceReset()) {
      // Cleared only after a successful reset; until then each submit tries again, and frames
      // taken meanwhile are deleted undrawn.
      m_deviceLost.store(false);
      m_counters.resets.fetch_add(1);
    }
    UnlockDevice();
  }
  // The main thread's share of the lists; the render thread adds the statics later.
  m_listSizes.dynamicMeshes = m_builtFrame->dynamicMeshSnapshots.Count();
  // The counts are read before the frame enters the slot. After that the render thread may take
  // and delete it at any moment.
  m_listSizes.visible = m_builtFrame->visibleList.Count();
  m_listSizes.depth = m_builtFrame->depthList.Count();
  SceneFrame* dropped = nullptr;
  {
    platform::thread::LockGuard guard(m_frameLock);
    // The caller waits for the slot first; a frame still there is not overwritten
    // but dropped.
    dropped = m_pendingFrame;
    m_pendingFrame = m_builtFrame;
    m_builtFrame = nullptr;
  }
  // Deleted outside the lock, so the render thread isn't held up at the slot meanwhile.
  if (dropped) {
    DeleteFrame(dropped);
    m_counters.dropped.fetch_add(1);
  }
  m_counters.built.fetch_add(1);
  if (m_hasRenderThread.load()) {
    // Ends the render thread's sleep early; without it the frame would wait for the timeout.
    m_wake.Release();
    return true;
  }
  // Without a render thread the calling thread renders.
  SceneFrame* frame;
  {
    platform::thread::LockGuard guard(m_frameLock);
    frame = m_pendingFrame;
    m_pendingFrame = nullptr;
  }
  if (frame) {
    m_counters.taken.fetch_add(1);
    ProcessCommands(false);
    RenderFrame(frame);
    // Read before the frame is deleted, as FinishFrame still needs it afterwards.
    const bool world = frame->viewOptions.worldRendering != 0;
    DeleteFrame(frame);
    FinishFrame(world);
  }
  return true;
}

// True when no frame is waiting or being drawn. It is a snapshot: the answer can be out of date as
// soon as the lock is released. Without a render thread it is false.
bool SceneGraph::IsRenderIdle() const {
  if (!m_hasRenderThread.load()) return false;
  platform::thread::LockGuard guard(m_frameLock);
  if (m_pendingFrame) return false;
  // The render thread takes this lock while it still holds m_frameLock, so there is no moment when
  // the slot is empty and a taken frame looks like no frame. TryLock keeps the caller from waiting
  // for a whole frame.
  if (!m_renderLock.TryLock()) return false;
  m_renderLock.Unlock();
  return true;
}

// ---- Render thread ----

void SceneGraph::StartRenderThread() {
  if (m_renderThread) return;
  // The calling thread must give the device up here, because the new thread claims it as its first
  // act.
  UnbindDeviceThread();
  m_stopRequests.store(0);
  // The thread does nothing until Resume, which leaves time to set its priority and publish its
  // id.
  m_renderThread = new (kMem_Thread)
      Thread(new (kMem_Thread)
                 Thread::BoundStartClosureImpl<SceneGraph>(this, &SceneGraph::RenderThreadMain),
             "Render Thread", 0x20000);
  m_renderThread->SetPriority(3);
  // Known before anyone can borrow the device.
  m_renderThreadId.store(m_renderThread->Id());
  m_hasRenderThread.store(true);
  m_renderThread->Resume();
}

// Ends the loop, joins the thread and brings the device back to the caller. A call with no thread
// running does nothing.
void SceneGraph::StopRenderThread() {
  if (!m_renderThread) return;
  // The request is counted before the wake-up, so the woken thread finds it at its loop test.
  m_stopRequests.fetch_add(1);
  m_wake.Release();
  m_renderThread->Wait(platform::thread::kInfinite);
  delete m_renderThread;
  m_renderThread = nullptr;
  // Cleared only after the join. From here on LockDevice returns at once and QueueDeviceWork runs
  // its work directly.
  m_hasRenderThread.store(false);
  m_renderThreadId.store(kNoThread);
  BindDeviceThread();
  // Work queued after the last pass runs here, on the device's new owner.
  RunDeviceWork(~0u);
}

void SceneGraph::BindDeviceThread() {
  // The device record gets the graph's wake semaphore along with the owner, so it must let go of
  // it before the graph dies.
  if (m_graphics) m_graphics->AcquireDeviceOwnership(&m_wake);
}

void SceneGraph::UnbindDeviceThread() {
  if (m_graphics) m_graphics->ReleaseDeviceOwnership();
}

// Blocks until the render thread reaches HandDeviceOver, so a borrow can cost the rest of a frame.
// It returns at once without a render thread, on the render thread itself, and on a thread that
// holds the device already.
void SceneGraph::LockDevice() {
  if (!m_hasRenderThread.load()) return;
  const uint64_t self = platform::thread::CurrentId();
  if (self == m_renderThreadId.load()) return;
  if (m_deviceOwner.load() == self) {
    // Nested locks only count up, and the device goes back with the matching last UnlockDevice.
    // Asking again instead would deadlock, as the render thread is waiting for this one.
    ++m_deviceLockDepth;
    return;
  }
  // Counted before the wake-up, so that the render thread sees the request when it looks.
  m_deviceRequests.fetch_add(1);
  m_wake.Release();
  m_deviceGranted.Wait();
  uint64_t none = kNoThread;
  m_deviceOwner.compare_exchange_strong(none, self);
  m_deviceLockDepth = 1;
  BindDeviceThread();
}

bool SceneGraph::UnlockDevice() {
  if (!m_hasRenderThread.load()) return true;
  const uint64_t self = platform::thread::CurrentId();
  if (self == m_renderThreadId.load()) return true;
  // Without a lock of its own the caller would hand the device back for someone else.
  if (m_deviceOwner.load() != self || m_deviceLockDepth <= 0) {
    LOG_ERROR(kLogCh_Render, "SceneGraph::UnlockDevice: thread \"%s\" holds no device lock",
              platform::thread::CurrentName());
    return false;
  }
  if (--m_deviceLockDepth > 0) return true;
  uint64_t expected = self;
  // Ownership is cleared and the device unbound before the semaphore is released: after that the
  // render thread or the next borrower may claim it immediately.
  m_deviceOwner.compare_exchange_strong(expected, kNoThread);
  UnbindDeviceThread();
  m_deviceReturned.Release();
  return true;
}

// Called at the top of each pass of the render loop, when no frame is in work, so a borrower can't
// get hold of the device in the middle of a frame.
void SceneGraph::HandDeviceOver() {
  if (m_deviceRequests.load() < 1) return;
  UnbindDeviceThread();
  // Serves one borrower per turn and waits for the device to come back. With two requests,
  // fetch_sub returns 2 and the loop goes on, then 1 and it ends. Requests made meanwhile are
  // served in the same loop.
  do {
    m_counters.borrows.fetch_add(1);
    m_deviceGranted.Release();
    m_deviceReturned.Wait();
  } while (m_deviceRequests.fetch_sub(1) - 1 > 0);
  BindDeviceThread();
}

// Switches vertical sync off after a long slow stretch and back on after a short fast one. Outside
// adaptive mode, or during a fade, sync is forced on and both sums start again.
void SceneGraph::UpdateSyncInterval(float ms, float fadeLevel, bool adaptive) {
  if (!m_graphics) return;
  if (!adaptive || fadeLevel != 0.0f) {
    m_graphics->SetVerticalSync(true);
    m_fastTime = m_slowTime = 0.0f;
    return;
  }
  // This makes 36 ms. Frames between 33.3 and 36 ms change neither sum, so times hovering around
  // the limit don't flip the setting.
  const float slowLimit = 33.333332f + 2.6666665f;
  if (ms > slowLimit) {
    m_slowTime += ms;
    m_fastTime = 0.0f;
  }
  if (ms <= 33.333332f) {
    m_fastTime += ms;
    m_slowTime = 0.0f;
  }
  // At 16 ms a frame, the 13th fast frame passes 200 and turns sync on; at 50 ms, it takes 41 slow
  // frames to pass 2000 and turn it off. One fast frame clears the slow sum, so the slow stretch
  // must be unbroken by one.
  if (m_fastTime > 200.0f) {
    m_graphics->SetVerticalSync(true);
    m_fastTime = 0.0f;
  } else if (m_slowTime > 2000.0f) {
    m_graphics->SetVerticalSync(false);
    m_slowTime = 0.0f;
  }
}

namespace {

void DrawGlow(RenderContext& rc, SceneFrame& frame, void*) { frame.DrawGlowPass(rc); }

}  // namespace

// Points the shared shadow record at the graph's resources for each drawn frame and makes the
// occlusion pair again when the screen size has changed.
void SceneGraph::PrepareShadowResources() {
  // The shadow passes draw into the graph's own atlas; the occlusion pair follows
  // the screen's size.
  ShadowResources& shadows = *m_shadows;
  shadows.atlas = m_resources->shadowAtlas;
  shadows.atlasDepth = m_resources->shadowDepth;
  shadows.rotation = m_resources->rotation;
  if (!m_graphics || !m_targetSet || !m_targetSet->Width() || !m_targetSet->Height()) return;
  // Checking one of the pair is enough, as both are made in a single call with the same size.
  Texture* first = shadows.occlusion[0];
  if (first && first->width == m_targetSet->Width() && first->height == m_targetSet->Height())
    return;
  ReleaseOcclusionTargets(m_graphics, shadows);
  CreateOcclusionTargets(m_graphics->GetTextureList(), m_targetSet->Width(), m_targetSet->Height(),
                         shadows);
}

// Draws one frame and presents it. The caller keeps ownership and must delete the frame
// afterwards, whether it was drawn or not.
void SceneGraph::RenderFrame(SceneFrame* frame) {
  if (m_takeHook) m_takeHook(frame, m_takeUser);
  // Kept on the graph because the render loop reads it after the frame is gone, to choose the
  // loading budget.
  m_renderFadeLevel = frame->fadeLevel;
  bool began = false;
  if (m_graphics) {
    if (m_renderContext) m_graphics->SetDisplayGamma(frame->viewOptions.displayGamma + 1.0f);
    began = m_graphics->BeginFrame(m_renderContext);
  }
  if (!began) {
    // A frame taken while the device is lost is deleted undrawn.
    if (m_graphics && m_graphics->IsDeviceLost()) m_counters.lost.fetch_add(1);
  } else {
    RenderContext& rc = *m_renderContext;
    PrepareShadowResources();
    // Lent for the time of drawing and taken back before EndFrame; the record itself belongs to
    // the graph.
    frame->passInputs = m_passInputs;
    const bool world = frame->viewOptions.worldRendering != 0;
    // The statics are added here and not in BuildFrame, so they cost the render thread's time.
    // They must be in before PrepareRender.
    if (world) AddSceneObjectSnapshots(frame);
    frame->PrepareRender(rc);
    frame->PrepareLighting(rc);
    frame->ClearTargets(rc);
    if (world && m_targetSet) RenderShadowOverlay(rc, *frame, *m_shadows, *m_targetSet);
    frame->RenderTextureRequests(rc);
    frame->RenderScene(rc);
    if (world) {
      // Outstanding render tasks are drained before post-processing reads the finished scene.
      if (frame->renderDispatcher && frame->renderDispatcher->TaskCount() > 0)
        frame->renderDispatcher->Wait(true);
      // Looked up once, at the first world frame. The result is dereferenced at once, so the
      // parameter must be registered by then.
      static const ShaderParameterDescriptor& expand =
          *FindShaderParameter("g_vScreenTargetExpand");
      rc.SetShaderVec2(1.0f, 1.0f, expand);
      if (m_targetSet) {
        PostProcessHooks hooks;
        hooks.drawGlowPass = &DrawGlow;
        frame->TracePass("post");
        RenderPostProcess(rc, *frame, *m_targetSet, frame->lens, frame->post, frame->features,
                          hooks);
      }
    }
    const bool overlayDrawn = frame->DrawOverlay(rc);
    pgpu::Device* device = m_graphics->GetDevice();
    FlushObjectCaches(*frame);
    // Both dispatchers must be empty before passInputs is cleared and the caller deletes the
    // frame, as tasks may still refer to either.
    if (frame->thirdDispatcher && frame->thirdDispatcher->TaskCount() > 0)
      frame->thirdDispatcher->Wait(true);
    if (frame->renderDispatcher && frame->renderDispatcher->TaskCount() > 0)
      frame->renderDispatcher->Wait(true);
    VideoManager::Get().FrameShown();
    ApplyFrameDetailRequests(frame);
    frame->passInputs = nullptr;
    m_graphics->EndFrame();
    // A frame with neither world nor overlay isn't presented, so the last picture stays on the
    // screen.
    if (frame->graphWorldRendering || overlayDrawn) {
      m_graphics->CallPrePresentHook();
      if (device->Present() == pgpu::kErr_DeviceLost) {
        // The device objects are released here on the owning thread; the flag then makes the next
        // SubmitFrame attempt the reset.
        m_graphics->ReleaseDeviceObjects();
        m_deviceLost.store(true);
      } else {
        m_counters.presented.fetch_add(1);
      }
      m_graphics->CountFrame();
    }
  }
  // Runs for undrawn frames as well. A frame of a graph with world rendering off turns sync on
  // without touching the sums.
  if (frame->graphWorldRendering)
    UpdateSyncInterval(m_graphics ? m_graphics->MillisecondsPerFrame() : 0.0f, frame->fadeLevel,
                       frame->features.Get(FeatureSwitches::kAdaptiveSync) != 0);
  else if (m_graphics) m_graphics->SetVerticalSync(true);
}

// Each pass serves borrowers, draws a waiting frame, then services resources, heap and queued
// work. These last steps run without a frame too, so loading goes on while the game submits
// nothing.
int SceneGraph::RenderThreadMain() {
  platform::fpu::SetGameMode();
  m_renderThreadId.store(platform::thread::CurrentId());
  BindDeviceThread();
  // Asked once, so the resource system has to be up before the thread starts.
  const bool resources = Rs_IsResourceSystemInitialized() && Rs_InstanceMgr::Get();
  // The program makes the tracker before the scene graph; without one its steps are skipped.
  RsUsageTracker* tracker = RsUsageTracker::Get();
  HeapProgress heap;
  if (g_resourceHeap) heap.lastCount = g_resourceHeap->RequestCount();
  while (m_stopRequests.load() == 0) {
    HandDeviceOver();
    // Taken from the last drawn frame. Behind a fully faded screen a long loading pass isn't seen,
    // so the budget below rises from 100 to 1000.
    const bool fadedOut = m_renderFadeLevel == 1.0f;
    ProcessCommands(false);
    SceneFrame* frame;
    {
      platform::thread::LockGuard guard(m_frameLock);
      frame = m_pendingFrame;
      m_pendingFrame = nullptr;
      // Held until the frame is deleted, so that IsRenderIdle stays false through the servicing
      // between drawing and deletion.
      if (frame) m_renderLock.Lock();
    }
    if (frame) {
      // The counter is raised before the waiters are read, the mirror image of the order in
      // WaitForPendingFrame. Either this side sees the waiter or the waiter sees the new count, so
      // no wake-up is lost.
      m_slotsFreed.fetch_add(1, std::memory_order_seq_cst);
      if (m_slotWaiters.load(std::memory_order_seq_cst) > 0)
        platform::thread::WakeByAddress(m_slotsFreed, 1);
      m_counters.taken.fetch_add(1);
      m_currentFrame = frame;
      RenderFrame(frame);
    }
    if (tracker) tracker->ProcessEvents();
    if (resources)
      Rs_InstanceMgr::Get()->ServiceOwnerThread(nullptr, 0, fadedOut ? 1000 : 100, false, -1);
    if (tracker) tracker->Service();
    if (frame) {
      const bool world = frame->viewOptions.worldRendering != 0;
      // Cleared first because DeleteFrame resets only the local pointer.
      m_currentFrame = nullptr;
      DeleteFrame(frame);
      m_renderLock.Unlock();
      FinishFrame(world);
    }
    ServiceHeap(heap);
    if (resources) Rs_InstanceMgr::Get()->ServiceOwnerThread(nullptr, 6, 0, false, -1);
    RunDeviceWork(6);
    if (tracker) tracker->Service();
    // A submitted frame, a borrow, queued work or a stop request ends the sleep early; otherwise
    // the timeout keeps the servicing going.
    m_wake.Wait(10);
  }
  {
    platform::thread::LockGuard guard(m_frameLock);
    // A frame submitted just before the stop is still in the slot and is dropped undrawn.
    if (m_pendingFrame) {
      DeleteFrame(m_pendingFrame);
      m_counters.dropped.fetch_add(1);
    }
  }
  // Given up before the thread ends, so that StopRenderThread can claim the device after the join.
  UnbindDeviceThread();
  return 0;
}

void SceneGraph::FinishFrame(bool world) {
  if (g_resourceHeap) g_resourceHeap->EndFrame();
  // The heap closes its frame each time, but usage tracking and the global frame number advance
  // only with world frames.
  if (!world) return;
  if (RsUsageTracker* tracker = RsUsageTracker::Get()) {
    tracker->ProcessEvents();
    tracker->AdvanceFrame();
  }
  ::FrameNumber.fetch_add(1, std::memory_order_relaxed);
}

// Decides how hard to push the heap's requests. If the count stays the same, the first two calls
// still place, the next three do nothing, and the sixth flushes and starts over. Any change in the
// count, or nothing outstanding, starts it over sooner.
SceneGraph::HeapProgress::Action SceneGraph::HeapProgress::Step(bool outstanding,
                                                                uint32_t requestCount) {
  if (!outstanding) {
    stalled = 0;
    return kPlace;
  }
  if (requestCount != lastCount) {
    lastCount = requestCount;
    stalled = 0;
    return kPlace;
  }
  ++stalled;
  if (stalled <= 2) return kPlace;
  if (stalled <= 5) return kNothing;
  stalled = 0;
  return kFlushThenPlace;
}

void SceneGraph::ServiceHeap(HeapProgress& progress) {
  // Buffers, texture deletions and the heap's delayed frees.
  if (m_graphics) m_graphics->FlushDeferredReleases();
  ResourceHeap* heap = g_resourceHeap;
  if (!heap) return;
  heap->Compact(false);
  const HeapProgress::Action action =
      progress.Step(heap->HasOutstandingRequests(), heap->RequestCount());
  // Requests that stopped moving are issued without waiting for a frame's end.
  if (action == HeapProgress::kFlushThenPlace) heap->EndFrame();
  // Skipped during the pause of a stall, and run after the flush, which may have let requests
  // through.
  if (action != HeapProgress::kNothing) heap->Maintain();
}

// Hands work to the device's owner, in the order queued. Without a render thread it runs before
// this returns, so the caller must not hold a lock that the work needs.
void SceneGraph::QueueDeviceWork(DeviceWork work, void* user) {
  if (!work) return;
  if (!m_hasRenderThread.load()) {
    work(user);
    return;
  }
  {
    platform::thread::LockGuard guard(m_workLock);
    m_deviceWork.Add({work, user});
  }
  m_wake.Release();
}

void SceneGraph::RunDeviceWork(uint32_t most) {
  for (uint32_t n = 0; n < most; ++n) {
    QueuedWork next;
    {
      // The lock covers only the removal. The work runs outside it and may itself queue more.
      platform::thread::LockGuard guard(m_workLock);
      if (m_deviceWork.IsEmpty()) return;
      next = m_deviceWork[0];
      m_deviceWork.RemoveAt(0);
    }
    next.work(next.user);
  }
}

void SceneGraph::SetPassTrace(PassTrace trace, void* user) {
  m_passInputs->trace = trace;
  m_passInputs->traceUser = user;
}

void SceneGraph::SetTakeHook(TakeHook hook, void* user) {
  m_takeHook = hook;
  m_takeUser = user;
}

// ---- Settings and registries ----

void SceneGraph::SetFocus(vec3 position, vec3 vector, float value) {
  m_focusPosition = position;
  m_focusVector = vector;
  m_focusValue = value;
}

// The focus is the local player's physics position, velocity and horizontal radius. With no rules,
// player or physics it falls back to zeros, while the camera position is set in either case.
void SceneGraph::UpdateFocus(CoCamera* viewCamera) {
  if (!viewCamera) return;
  vec3 position{0.0f, 0.0f, 0.0f}, velocity{0.0f, 0.0f, 0.0f};
  float radius = 0.0f;
  SessionRules* rules = SessionManager::Instance().GetActiveRules();
  if (rules && !rules->GetPlayers().IsEmpty())
    if (Entity* player = rules->GetLocalPlayerEntity())
      if (CoPhysics* physics = player->GetComponent<CoPhysics>()) {
        // Computed afresh when the cached transform is dirty.
        position = physics->GetWorldTransform().position;
        velocity = physics->GetVelocity();
        radius = physics->GetHorizontalRadius();
      }
  SetFocus(position, velocity, radius);
  SetCameraPosition(viewCamera->GetWorldPosition());
}

void SceneGraph::UpdateClimateStandIn() {
  if (!m_climateAnnounced) {
    m_climateAnnounced = true;
    LOG_WARN(kLogCh_Render,
             "The climate is a stand-in: a fixed sun until the weather and climate blending");
  }
  // An afternoon sun about 40 degrees up: props cast shadows about their own height long.
  vec3 sun{-0.45f, -0.5f, -0.4f};
  const float length = std::sqrt(sun.x * sun.x + sun.y * sun.y + sun.z * sun.z);
  // The vector is about 0.783 long, so y becomes about -0.64, an elevation near 40 degrees.
  // Negative y means the direction runs from the sun down to the ground, as the reach in
  // BuildFrame expects.
  sun = sun * (1.0f / length);
  m_environment.sunDirection = sun;
  m_environment.shadowDirection = sun;
  // A clear afternoon: a warm sun and a blue sky, weighed so that a white surface in
  // full sun stays below the filmic white point and one in shadow keeps the sky's
  // light. The record's white defaults would clip every lit surface.
  m_environment.sunColor = {1.0f, 0.92f, 0.78f};
  m_environment.sunIntensity = 0.7f;
  m_environment.skyColorZenith = {0.34f, 0.46f, 0.64f};
  m_environment.skyColorZenithIntensity = 1.0f;
  m_environment.skyColorHorizon = {0.72f, 0.8f, 0.9f};
  m_environment.skyColorHorizonIntensity = 1.0f;
}

void SceneGraph::AddLight(Component* light) {
  if (!light) return;
  // There is no test for duplicates: a light added twice is listed, counted and drawn twice, and
  // needs two removals.
  m_lights.Add(light);
  if (ClassIs(light, "CoPointLight")) ++m_pointLightCount;
  else if (ClassIs(light, "CoProjectedLight")) ++m_projectedLightCount;
}

void SceneGraph::RemoveLight(Component* light) {
  const int at = m_lights.Find(light);
  if (at < 0) return;
  // Frames add lights in registration order, so the rest keep their places.
  m_lights.RemoveAt(uint32_t(at));
  // Mirrors the counting in AddLight and asks the light for its type, so the light must still be
  // alive when it is removed.
  if (ClassIs(light, "CoPointLight")) --m_pointLightCount;
  else if (ClassIs(light, "CoProjectedLight")) --m_projectedLightCount;
}

void SceneGraph::AddRenderMesh(CoRenderMesh* mesh) {
  // An index of 0 or more means listed, which makes a repeated add harmless.
  if (!mesh || mesh->m_listIndex >= 0) return;
  mesh->m_listIndex = int32_t(m_renderMeshes.Count());
  m_renderMeshes.Add(mesh);
}

void SceneGraph::RemoveRenderMesh(CoRenderMesh* mesh) {
  if (!mesh || mesh->m_listIndex < 0) return;
  const uint32_t at = uint32_t(mesh->m_listIndex);
  // Checks that the stored place really holds this mesh before anything is moved; an index that
  // doesn't fit leaves the list alone.
  if (at >= m_renderMeshes.Count() || m_renderMeshes[at] != mesh) return;
  m_renderMeshes.RemoveAtSwap(at);
  // The last mesh has moved into the gap and must learn its new place: removing B from A, B, C, D
  // leaves A, D, C, and D's index becomes 1. If the removed mesh was the last, there is nothing to
  // correct.
  if (at < m_renderMeshes.Count()) m_renderMeshes[at]->m_listIndex = int32_t(at);
  mesh->m_listIndex = -1;
}

void SceneGraph::AddRenderModifiers(const Array<AttributeModifier*>& post,
                                    const Array<AttributeModifier*>& fog,
                                    const Array<AttributeModifier*>& perf, ModifierHandle& handle,
                                    float weight, int32_t priority, bool keepUnderOverride) {
  // Calling again with the same handle replaces the set; three empty lists only
  // take the old one away.
  RemoveRenderModifiers(handle);
  if (post.IsEmpty() && fog.IsEmpty() && perf.IsEmpty()) return;
  auto* set = new (kMem_SceneGraph) RenderModifierSet;
  // The set holds the bound modifiers made below, not the caller's, and is marked as their owner.
  set->ownsModifiers = true;
  auto bind = [](const Array<AttributeModifier*>& from, const AttributeList& list,
                 Array<AttributeModifier*>& to) {
    // Null entries, and modifiers that don't bind to this settings type, are left out without a
    // message.
    for (AttributeModifier* m : from)
      if (AttributeModifier* bound = m ? m->Bind(list) : nullptr) to.Add(bound);
  };
  bind(post, PostSettings::GetAttributes(), set->post);
  bind(fog, FogSettings::GetAttributes(), set->fog);
  bind(perf, PerfSettings::GetAttributes(), set->perf);
  AdoptModifierSet(m_modifierSlots, m_modifierSets, set, handle, weight, priority,
                   keepUnderOverride);
}

void SceneGraph::RemoveRenderModifiers(ModifierHandle& handle) {
  RemoveModifierSet(m_modifierSlots, m_modifierSets, handle);
}

void SceneGraph::EnableWorldDrawing() {
  // Turns on layers 0 to 3 and leaves the other switches as they are. The change shows with the
  // next built frame, which copies the options.
  for (int n = 0; n < 4; ++n) m_viewOptions.layerSwitches[n] = 1;
}

void SceneGraph::SetWaterPlaneHeight(float height) { m_viewOptions.seaLevel = height; }
