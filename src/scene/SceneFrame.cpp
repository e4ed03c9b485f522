/*
 * Owns the life of one rendered frame on the CPU side: it borrows an arena and list storage,
 * derives camera views, records lights, submits snapshots and then empties everything for reuse. A
 * frame takes an arena when constructed, and its destructor resets the frame before giving that
 * arena back, because snapshots and copied particle data live in arena memory. While the frame is
 * built, blocks come straight from the arena, or from per-thread chunks between
 * BeginSharedAllocation and EndSharedAllocation. Lights go in after ReserveLights, and
 * PrepareSnapshots thins them out before it submits the snapshots. The pool's lock, the
 * shared-arena lock and the span counter are shared by all frames.
 */
#include "scene/SceneFrame.h"

#include "scene/MeshSnapshot.h"

#include <cmath>

#include "camera/CoCamera.h"
#include "core/FrameArena.h"
#include "core/Log.h"
#include "core/TaskDispatcher.h"
#include "core/math/FixedQuadTree.h"
#include "platform/Thread.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/CoLight.h"
#include "scene/Culling.h"
#include "scene/LocalLights.h"
#include "scene/MeshInstance.h"
#include "scene/SceneObjectCache.h"
#include "world/level/OceanData.h"
#include "ui/FlashRenderSnapshot.h"

namespace {

// A null slot means either that its arena is out with a frame or that none was ever made; created
// tells the two apart, which Give needs when an arena comes back.
struct ArenaPool {
  platform::thread::Mutex lock{false};
  FrameArena* slots[FrameArenaPool::kArenaCount] = {};
  bool created = false;
};
ArenaPool g_pool;

}  // namespace

void FrameArenaPool::Create() {
  platform::thread::LockGuard guard(g_pool.lock);
  // A second call changes nothing. Without this test it would overwrite the slots and leak the
  // arenas in them.
  if (g_pool.created) return;
  for (FrameArena*& slot : g_pool.slots)
    slot = new (kMem_SceneGraph) FrameArena(kArenaBytes, kMem_SceneGraph);
  g_pool.created = true;
}

void FrameArenaPool::Destroy() {
  platform::thread::LockGuard guard(g_pool.lock);
  // Only arenas lying in the pool are deleted here. One still held by a frame lives on until that
  // frame gives it back, and Give then deletes it because created is false.
  for (FrameArena*& slot : g_pool.slots) {
    delete slot;
    slot = nullptr;
  }
  g_pool.created = false;
}

FrameArena* FrameArenaPool::Take() {
  platform::thread::LockGuard guard(g_pool.lock);
  for (FrameArena*& slot : g_pool.slots) {
    if (!slot) continue;
    FrameArena* arena = slot;
    // Emptying the slot is what marks the arena as taken, so two frames can't hold the same one.
    slot = nullptr;
    return arena;
  }
  return nullptr;
}

void FrameArenaPool::Give(FrameArena* arena) {
  if (!arena) return;
  platform::thread::LockGuard guard(g_pool.lock);
  // An arena handed back after the pool went away has nowhere to go.
  if (!g_pool.created) {
    delete arena;
    return;
  }
  for (FrameArena*& slot : g_pool.slots) {
    if (slot) continue;
    slot = arena;
    return;
  }
  // Reached when no slot is empty, for example when the pool was destroyed and created again while
  // a frame still held an old arena: the three new ones fill the slots and the old one is surplus.
  delete arena;
}

int FrameArenaPool::FreeCount() {
  platform::thread::LockGuard guard(g_pool.lock);
  int n = 0;
  for (FrameArena* slot : g_pool.slots) n += slot != nullptr;
  return n;
}

// ---- SceneView ----

SceneView::SceneView() {
  // The header gives these matrices no initialiser, so a matrix added to SceneView has to be added
  // to this list as well.
  for (mat4* m : {&worldToView, &viewToWorld, &viewToProject, &projectToView, &worldToProject,
                  &viewToCameraWorld, &cameraWorldToView, &worldToCameraWorld, &cameraWorldToWorld,
                  &cameraWorldToProject, &previousCameraWorldToProject})
    *m = mat4::kIdentity;
  // Every frame makes its views afresh: the identity frustum is worked out once.
  static const Frustum kIdentityFrustum = [] {
    Frustum f;
    Frustum::FromMatrix(mat4::kIdentity, f);
    return f;
  }();
  worldFrustum = kIdentityFrustum;
  viewFrustum = worldFrustum;
  innerFrustum = worldFrustum;
}

void SceneView::SetUnitScreen(float fov, float aspectRatio, uint32_t width, uint32_t height) {
  fieldOfView = fov;
  aspect = aspectRatio;
  viewportWidth = width;
  viewportHeight = height;
  // The screen is measured on a plane at distance 1 from the eye, and the constant turns degrees
  // into radians. A field of view of 90 with aspect 1 gives height 2 and width 2, a diagonal of
  // about 2.83 and a size factor of about 0.71.
  unitScreenHeight = 2.0f * std::tan(fov * 0.5f * 0.017453292f);
  unitScreenWidth = unitScreenHeight * aspect;
  unitScreenDiagonal =
      std::sqrt(unitScreenWidth * unitScreenWidth + unitScreenHeight * unitScreenHeight);
  // A diagonal below the float epsilon counts as zero, so the division is skipped and the factor
  // becomes a very large number instead of infinity.
  sizeFactor = unitScreenDiagonal - 1.1920929e-7f < 0.0f ? 1e9f : 2.0f / unitScreenDiagonal;
  pixelAreaFactor =
      width ? unitScreenWidth * unitScreenHeight / (float(width) * float(width)) : 0.0f;
}

void TakeCameraLens(const CoCamera& camera, const FeatureSwitches& features, LensSettings& lens) {
  float* v = lens.values;
  // With a switch off, its slots keep whatever the lens settings already held, so the caller has
  // to fill them beforehand.
  if (features.Get(FeatureSwitches::kDepthOfField)) {
    v[LensSettings::kDOFNearPlane] = camera.GetDOFNearPlane();
    v[LensSettings::kDOFFarPlane] = camera.GetDOFFarPlane();
    v[LensSettings::kDOFFocusPlane] = camera.GetDOFFocusPlane();
    v[LensSettings::kDOFBlurScale] = camera.GetDOFBlurScale();
    v[LensSettings::kDOFFocusedRange] = camera.GetDOFFocusedRange();
  }
  if (features.Get(FeatureSwitches::kMotionBlur)) {
    v[LensSettings::kMotionBlurFilterScale] = camera.m_motionBlurFilterScale;
    v[LensSettings::kMotionBlurCameraVelocityScale] = camera.m_motionBlurCameraVelocityScale;
  }
}

void SceneView::FromCamera(CoCamera* camera, uint32_t width, uint32_t height) {
  // The transform and matrices are refreshed first because the placement, view matrix and
  // projection read below come from them. previousCameraWorldToProject is not written here and
  // keeps its earlier value.
  camera->UpdateWorldTransform();
  camera->UpdateMatrices();
  const Transform world = camera->GetWorldTransform();
  mat4 rotation;
  mat4::FromQuat(world.rotation, rotation);
  eye = world.position;
  // The drawn eye carries the controller's view offset (a shake) in the camera's
  // own frame; the camera's gameplay matrices do not.
  const quat& turn = camera->m_viewOffsetRotation;
  // The comparison is exact: only a zero position with the identity rotation skips the offset
  // work. Both uses of this flag must agree, or viewToWorld and worldToView would describe
  // different eyes.
  const bool offset = !(camera->m_viewOffsetPosition == vec3{0.0f, 0.0f, 0.0f}) || turn.x != 0.0f ||
                      turn.y != 0.0f || turn.z != 0.0f || turn.w != 1.0f;
  mat4 local;
  if (offset) {
    mat4::FromQuat(turn, local);
    local.SetRow3(3, camera->m_viewOffsetPosition);
    mat4 placement = rotation;
    placement.SetRow3(3, eye);
    // Vectors are rows, so the left matrix applies first: the offset acts in the camera's frame
    // and the camera's placement follows. An unrotated camera at (10, 0, 0) with offset (0, 1, 0)
    // gives an eye at (10, 1, 0).
    matrix::Multiply(placement, local, placement);
    eye = placement.Row3(3);
    rotation = placement;
    // The translation now lives in eye. rotation has to stay a pure rotation, since it serves as
    // the view to camera-world matrix and is inverted for the way back.
    rotation.SetRow3(3, {0.0f, 0.0f, 0.0f});
  }
  // View space looks down its negative z axis, with y up and x to the right.
  mat4::TransformDirection(forward, {0.0f, 0.0f, -1.0f}, rotation);
  mat4::TransformDirection(up, {0.0f, 1.0f, 0.0f}, rotation);
  mat4::TransformDirection(right, {1.0f, 0.0f, 0.0f}, rotation);
  nearPlane = camera->GetNearPlane();
  farPlane = camera->GetFarPlane();
  SetUnitScreen(camera->GetEffectiveFieldOfView(), height ? float(width) / float(height) : 0.0f,
                width, height);
  viewToWorld = rotation;
  viewToWorld.SetRow3(3, eye);
  worldToView = camera->GetViewMatrix();
  if (offset) {
    mat4 undo;
    // The camera's own view matrix knows nothing of the offset, so the inverse offset is appended
    // after it: world to camera view, then to the offset view. This keeps worldToView the inverse
    // of viewToWorld.
    mat4::InverseRigid(undo, local);
    matrix::Multiply(worldToView, worldToView, undo);
  }
  viewToProject = camera->GetProjection();
  mat4::InverseOrIdentity(viewToProject, projectToView);
  matrix::Multiply(worldToProject, worldToView, viewToProject);
  viewToCameraWorld = rotation;
  mat4::InverseRigid(cameraWorldToView, rotation);
  // Camera world keeps the world's axes but has its origin at the eye. With the eye at (100, 0,
  // 50), the world point (103, 0, 50) becomes (3, 0, 0), so coordinates near the camera stay small
  // and keep their float precision.
  worldToCameraWorld = mat4::kIdentity;
  worldToCameraWorld.SetRow3(3, -eye);
  cameraWorldToWorld = mat4::kIdentity;
  cameraWorldToWorld.SetRow3(3, eye);
  matrix::Multiply(cameraWorldToProject, cameraWorldToView, viewToProject);
  // The view frustum from the inverse projection; the world one through the placement.
  Frustum::FromMatrix(projectToView, viewFrustum);
  // viewToWorld already carries the offset, so culling against the world frustum follows the drawn
  // eye.
  Frustum::Transform(viewToWorld, viewFrustum, worldFrustum);
  // The range stops 0.01 short of the near-to-far depth: near 0.1 and far 1000 pass 0.01 and
  // 999.89.
  Frustum::Slice(worldFrustum, innerFrustum, 0.01f, farPlane - nearPlane - 0.01f);
  exposure = 1.0f;
}

// ---- SceneFrame ----

namespace {

// The lists whose storage passes from frame to frame.
Array<RenderSnapshot*> SceneFrame::*const kStoredLists[] = {
    &SceneFrame::earlyJobs,
    &SceneFrame::postSceneJobs,
    &SceneFrame::lateJobs,
    &SceneFrame::otherSnapshots,
    &SceneFrame::dynamicMeshSnapshots,
    &SceneFrame::staticMeshSnapshots,
    &SceneFrame::particleSnapshots,
    &SceneFrame::visibleList,
    &SceneFrame::depthList,
    &SceneFrame::dynamicTiles,
    &SceneFrame::ambientMeshes,
    &SceneFrame::glowList,
    &SceneFrame::skyList,
    &SceneFrame::staticOpaque,
    &SceneFrame::dynamicOpaque,
    &SceneFrame::pass14,
    &SceneFrame::pass16,
    &SceneFrame::pass32,
    &SceneFrame::decalDraws,
};
// The index pairs a list with its place in the storage, so the array and kSnapshotLists have to
// change together. A list missing from both still works but allocates afresh in each frame.
static_assert(sizeof kStoredLists / sizeof kStoredLists[0] == FrameListStorage::kSnapshotLists,
              "every stored list has its place");

}  // namespace

SceneFrame::SceneFrame(const FrameListSizes& sizes, FrameListStorage* storage) {
  if (storage) {
    for (uint32_t i = 0; i < FrameListStorage::kSnapshotLists; ++i)
      this->*kStoredLists[i] = static_cast<Array<RenderSnapshot*>&&>(storage->snapshots[i]);
    shadowTiles = static_cast<Array<void*>&&>(storage->shadowTiles);
    resourceUses = static_cast<Array<DetailRequest*>&&>(storage->resourceUses);
  }
  // A little over last time's length, for a scene that grows.
  auto room = [](uint32_t least, uint32_t last) {
    // The sum is made in 64 bits so that a huge last length can't wrap, and the result is capped
    // at 16,777,216. With a least of 512, a last length of 4000 gives 4500, while 400 gives 450
    // and so falls back to 512.
    const uint64_t wanted = uint64_t(last) + last / 8;
    return wanted > least ? uint32_t(wanted < (1u << 24) ? wanted : (1u << 24)) : least;
  };
  // Taken storage that is larger already stays as it is.
  auto atLeast = [](auto& list, uint32_t n) {
    if (list.Capacity() < n) list.SetCapacityExact(n);
  };
  atLeast(otherSnapshots, 256);
  atLeast(dynamicMeshSnapshots, room(512, sizes.dynamicMeshes));
  atLeast(staticMeshSnapshots, 1024);
  atLeast(particleSnapshots, 256);
  atLeast(visibleList, room(1024, sizes.visible));
  atLeast(depthList, room(1024, sizes.depth));
  atLeast(dynamicTiles, 256);
  atLeast(ambientMeshes, 48);
  atLeast(shadowTiles, 512);
  atLeast(resourceUses, room(256, sizes.resourceUses));
  // This may be null when the pool is empty or was never created. The frame still works as an
  // object, but Allocate then returns null for every request.
  arena = FrameArenaPool::Take();
}

void SceneFrame::GiveListStorage(FrameListStorage& storage) {
  for (uint32_t i = 0; i < FrameListStorage::kSnapshotLists; ++i) {
    Array<RenderSnapshot*>& list = this->*kStoredLists[i];
    list.Clear();
    storage.snapshots[i] = static_cast<Array<RenderSnapshot*>&&>(list);
  }
  shadowTiles.Clear();
  storage.shadowTiles = static_cast<Array<void*>&&>(shadowTiles);
  // Unlike the other lists, this one is moved with no Clear before it; Reset has to have run
  // first, since DetailRequest::DropAll there is what deals with the entries.
  storage.resourceUses = static_cast<Array<DetailRequest*>&&>(resourceUses);
}

SceneFrame::~SceneFrame() {
  // Reset comes first because it runs destructors of objects in the arena and of the light tasks,
  // whose raw storage is freed just below. The arena goes back last, as another frame may take it
  // at once.
  Reset();
  delete pointLightGrid;
  ::operator delete(localLightsTasks, std::align_val_t(alignof(LocalLightsTask)));
  delete ocean;
  FrameArenaPool::Give(arena);
}

namespace {

// A worker's run of the arena while the arena is shared: blocks are cut from it
// without a lock; a new chunk is taken under the lock when it runs out.
struct ArenaChunk {
  const SceneFrame* frame = nullptr;
  // The frame's address alone can't show that a chunk is current: the arena may have been reset
  // since, or a new frame may sit at the same address. The span number tells these cases apart.
  uint64_t span = 0;
  char* next = nullptr;
  char* end = nullptr;
};
thread_local ArenaChunk t_chunk;

constexpr size_t kArenaChunkBytes = 8192;
// One counter serves all frames. Counting per frame would let a new frame at an old address repeat
// a number that some thread's chunk still carries.
std::atomic<uint64_t> g_allocationSpans{0};
platform::thread::SpinLock g_sharedArenaLock;

}  // namespace

void* SceneFrame::Allocate(size_t bytes) {
  if (!arena) return nullptr;
  if (!sharedAllocation) return arena->Allocate(bytes);
  // Rounds up to the arena's alignment, so the next block cut from the chunk starts aligned too:
  // at 16 bytes, a request for 40 takes 48.
  bytes = (bytes + FrameArena::kAlignment - 1) & ~(FrameArena::kAlignment - 1);
  ArenaChunk& chunk = t_chunk;
  // A chunk from another frame or span is forgotten, not returned. The assignment leaves next and
  // end null, so the room left is 0 and the request goes on to the locked path.
  if (chunk.frame != this || chunk.span != allocationSpan) chunk = {this, allocationSpan};
  if (size_t(chunk.end - chunk.next) < bytes) {
    // Blocks larger than a chunk go straight to the arena; a fresh chunk otherwise
    // (the rest of the old one is left unused).
    g_sharedArenaLock.Lock();
    void* block = nullptr;
    // Applies only to a request that doesn't fit the current chunk. Above 2048 bytes, a quarter of
    // a chunk, it gets its own arena block and the current chunk stays in use for later small
    // requests; at 2048 or less a fresh chunk is started.
    if (bytes * 4 > kArenaChunkBytes) {
      block = arena->Allocate(bytes);
    } else if (void* fresh = arena->Allocate(kArenaChunkBytes)) {
      chunk.next = static_cast<char*>(fresh);
      chunk.end = chunk.next + kArenaChunkBytes;
    } else {
      block = arena->Allocate(bytes);  // the arena's last room, exact
    }
    g_sharedArenaLock.Unlock();
    // A fresh chunk has room by now and falls through to the cut below. In the other two cases the
    // chunk is still too short, and the block taken under the lock is returned, null if the arena
    // was full.
    if (size_t(chunk.end - chunk.next) < bytes) return block;
  }
  void* block = chunk.next;
  chunk.next += bytes;
  return block;
}

void SceneFrame::PrefetchAllocation(size_t bytes) const {
  if (!sharedAllocation) {
    if (arena) arena->PrefetchNext(bytes);
    return;
  }
  const ArenaChunk& chunk = t_chunk;
  // A stale chunk is left alone: its memory may belong to another frame, and the next Allocate
  // replaces it anyway.
  if (chunk.frame != this || chunk.span != allocationSpan) return;
  const char* at = chunk.next;
  // The prefetch stops at the chunk's end. From there it steps one 64-byte line at a time, with
  // intent to write: 200 bytes touch offsets 0, 64, 128 and 192.
  const char* end = size_t(chunk.end - at) < bytes ? chunk.end : at + bytes;
  for (; at < end; at += 64) __builtin_prefetch(at, 1);
}

void SceneFrame::BeginSharedAllocation() {
  // Adding 1 keeps every span number above 0, the value an unused chunk holds. sharedAllocation is
  // a plain bool, so it must be set before workers start allocating and cleared only after they
  // have finished.
  allocationSpan = g_allocationSpans.fetch_add(1, std::memory_order_relaxed) + 1;
  sharedAllocation = true;
}

void SceneFrame::EndSharedAllocation() { sharedAllocation = false; }

void SceneFrame::ReserveLights(uint32_t pointCount, uint32_t projectedCount) {
  // These capacities are hard limits: AddLight returns null once a list is full instead of growing
  // it, because growth would move records that others point at.
  pointLights.SetCapacityExact(pointCount);
  projectedLights.SetCapacityExact(projectedCount);
  pointLights.SetKeepCapacity(true);
  projectedLights.SetKeepCapacity(true);
}

namespace {

bool IsA(const Component* component, const RTTIType* type) {
  return component && component->GetType()->IsA(type);
}

// Asks for a projected light's texture unless it is asked for already.
void RequestTexture(RsHandle handle) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr || !RsHandleIsValid(handle) || !mgr->IsValidIndex(RsHandleIndex(handle))) return;
  const uint32_t index = RsHandleIndex(handle);
  const Rs_InstanceEntry* entry = mgr->GetEntry(index);
  // An instance made in memory has no file to read it from.
  if (entry->FileSlot() == 0) return;
  // A requested texture is left to arrive on its own, unless its unload is pending; then it is
  // asked for again.
  if (entry->Has(Rs_InstanceEntry::kRequested) && !entry->Has(Rs_InstanceEntry::kUnloadDeferred))
    return;
  mgr->Load(index, mgr->GetDescriptorOf(index), 100, false, false, false);
}

float LargestDifference(const FrameProjectedLight& record, const CoProjectedLight& light) {
  // The diameters compare by size: a wider light is no copy of a narrower one.
  const float diameter = std::fabs(record.diameter - light.GetDiameter());
  // Colour, direction and position are squared lengths, while the diameter is a plain difference.
  // Against AddLight's limit of 0.01, a light moved by 0.05 scores 0.0025 and counts as the same,
  // while one moved by 0.2 scores 0.04 and is kept.
  const float colour = vec3::LengthSq(record.colour - light.m_color);
  const float direction = vec3::LengthSq(record.direction - light.m_worldDirection);
  const float position = vec3::LengthSq(record.position - light.m_worldPosition);
  float largest = colour;
  for (float v : {diameter, direction, position}) largest = v > largest ? v : largest;
  return largest;
}

}  // namespace

FrameLightHead* SceneFrame::AddLight(Component* component) {
  if (IsA(component, CoPointLight::StaticType())) {
    auto* light = static_cast<CoPointLight*>(component);
    const float r = light->m_outerRadius;
    const vec3 p = light->m_worldPosition;
    const Box3 bounds{p - vec3{r, r, r}, p + vec3{r, r, r}};
    // With no includers the test is skipped and every point light passes it.
    if (includerCount && !AABBOverlapMask(bounds, includerBoxes, includerCount)) return nullptr;
    // Records never move once snapshots may point at them.
    if (pointLights.Count() >= pointLights.Capacity()) return nullptr;
    FramePointLight* record = pointLights.AddDefault();
    FrameLight::FillPoint(*record, *light);
    return record;
  }
  if (IsA(component, CoProjectedLight::StaticType())) {
    auto* light = static_cast<CoProjectedLight*>(component);
    if (includerCount && !AABBOverlapMask(light->m_frustumBounds, includerBoxes, includerCount))
      return nullptr;
    const RsHandle texture = light->m_texture.GetHandle();
    // A disabled light also asks for its texture, so it can be resident by the time the light is
    // switched on. The includer test comes earlier, so a light outside every includer asks for
    // nothing.
    if (!light->m_enabled || !RsHandleIsValid(texture) || !rs_ref::IsLoaded(texture)) {
      RequestTexture(texture);
      return nullptr;
    }
    // A near copy with the same texture is dropped, so stacked duplicates don't light the scene
    // twice. The first one added wins.
    for (const FrameProjectedLight& other : projectedLights)
      if (other.texture == texture && LargestDifference(other, *light) < 0.01f) return nullptr;
    if (projectedLights.Count() >= projectedLights.Capacity()) return nullptr;
    FrameProjectedLight* record = projectedLights.AddDefault();
    FrameLight::FillProjected(*record, *light);
    return record;
  }
  return nullptr;
}

void SceneFrame::PrepareSnapshots(TaskDispatcher* dispatcher) {
  // Last to first, each dropped light replaced by the last: nothing moves twice.
  for (uint32_t i = pointLights.Count(); i-- > 0;) {
    // Going backwards, the record moved into the gap has already passed its test. With A, B, C, D
    // where B and D fade out: D is cut, C stays, C replaces B, and A, C remain. Records move here,
    // so no snapshot may point at a light yet.
    if (FrameLight::FadePoint(pointLights[i], *this, renderView)) continue;
    const uint32_t last = pointLights.Count() - 1;
    if (i != last) pointLights[i] = pointLights[last];
    pointLights.Resize(last);
  }
  for (uint32_t i = projectedLights.Count(); i-- > 0;) {
    if (FrameLight::FadeProjected(renderView, projectedLights[i])) continue;
    const uint32_t last = projectedLights.Count() - 1;
    if (i != last) projectedLights[i] = projectedLights[last];
    projectedLights.Resize(last);
  }
  // The caller's dispatcher takes precedence. If the frame has none either, Submit receives null
  // and there is nothing to wait for at the end.
  if (!dispatcher) dispatcher = prepareDispatcher;
  for (RenderSnapshot* s : particleSnapshots) s->Submit(*this, renderView, dispatcher, arena);
  SubmitMeshSnapshots(dispatcher);
  for (RenderSnapshot* s : otherSnapshots) s->Submit(*this, renderView, dispatcher, arena);
  // Tasks queued by the Submit calls still work on this frame, so they have to finish before it is
  // handed on.
  if (dispatcher && dispatcher->TaskCount() > 0) dispatcher->Wait(true);
}

const void* SceneFrame::GetParticleSystemData(const void* source, size_t bytes,
                                              void (*copy)(void*, const void*)) {
  if (!source || !copy) return nullptr;
  // A frame draws few distinct systems: a walk beats a table.
  for (const ParticleDataCopy& entry : particleData)
    if (entry.source == source) return entry.copy;
  void* memory = Allocate(bytes);
  if (!memory) return nullptr;
  copy(memory, source);
  // Recorded only after the copy succeeded. When the arena has no room nothing is stored, and a
  // later call tries again.
  particleData.Add({source, memory});
  return memory;
}

void SceneFrame::ClearJobs() {
  postSceneJobs.Clear();
  lateJobs.Clear();
}

void SceneFrame::Reset() {
  flashCaptures.Release();
  settlingInstances.store(0, std::memory_order_relaxed);
  sharedAllocation = false;  // the chunks workers hold die with the blocks
  // The destructors are called by hand because the memory belongs to the arena; delete would be
  // wrong here. This must happen before the lists are cleared and the arena is reset.
  for (RenderSnapshot* s : otherSnapshots) s->~RenderSnapshot();
  // Most frames' mesh snapshots hold nothing: their storage goes with the arena
  // without a visit.
  if (holdingSnapshots.exchange(0, std::memory_order_relaxed) != 0)
    for (const Array<RenderSnapshot*>* list : {&staticMeshSnapshots, &dynamicMeshSnapshots})
      for (RenderSnapshot* s : *list)
        if (s->mayHold) s->~RenderSnapshot();
  particleData.Clear();
  terrainRenderer = nullptr;
  // The grid object is kept for reuse. Its elements go before the point lights they were filed
  // from.
  if (pointLightGrid) pointLightGrid->ClearElements();
  pointLights.Clear();
  projectedLights.Clear();
  // Only the tasks are destroyed; their storage stays for later use and is freed by the frame's
  // destructor.
  for (uint32_t i = 0; i < localLightsTaskCount; ++i) localLightsTasks[i].~LocalLightsTask();
  localLightsTaskCount = 0;
  for (Array<RenderSnapshot*>* list : {&earlyJobs,
                                       &postSceneJobs,
                                       &lateJobs,
                                       &otherSnapshots,
                                       &dynamicMeshSnapshots,
                                       &staticMeshSnapshots,
                                       &particleSnapshots,
                                       &visibleList,
                                       &depthList,
                                       &dynamicTiles,
                                       static_cast<Array<RenderSnapshot*>*>(&nearStaticTiles),
                                       static_cast<Array<RenderSnapshot*>*>(&farStaticTiles),
                                       &ambientMeshes,
                                       &glowList,
                                       &sceneImageList,
                                       &opaqueSceneImageList,
                                       &skyList,
                                       &staticOpaque,
                                       &dynamicOpaque,
                                       &pass14,
                                       &pass16,
                                       &pass32,
                                       &decalDraws})
    list->Clear();
  shadowTiles.Clear();
  DestroyFrameMaterials(*this);  // per-frame material copies
  ReleaseFrameMeshes(*this);
  DetailRequest::DropAll(resourceUses);
  ReleaseFrameObjectCaches(*this);
  SetOverlay(nullptr);
  // The frame only forgets the boxes and doesn't free them.
  includerBoxes = nullptr;
  includerCount = 0;
  occluderVolumes.Clear();
  occluderRecords.Clear();
  shadowOccluderVolumes.Clear();
  shadowOccluderRecords.Clear();
  sunShadowView.valid = false;
  // Everything that lives in the arena has to be finished with by this point, since its memory is
  // handed out again from here on.
  if (arena) arena->Reset();
  prepareDispatcher = nullptr;
  renderDispatcher = nullptr;
  // The value -1 matches no bound light, so constants left from before can't be taken for current
  // ones.
  for (intptr_t& word : boundLights) word = -1;
}

void SceneFrame::SetOverlay(FlashRenderSnapshot* snapshot) {
  // Setting the same overlay again must not release it. Otherwise the frame takes over the
  // caller's reference without adding one, and releases it when the overlay is replaced or the
  // frame is reset.
  if (overlay == snapshot) return;
  if (overlay) overlay->Release();
  overlay = snapshot;
}
