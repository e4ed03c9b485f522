// A frame's main-thread time: N render meshes and a cache of N statics in front of
// a camera, BuildFrame with its render-mesh batches on W pool workers and
// SubmitFrame to the render thread (which gathers the statics beside it), on the
// recording device. The peer is a plain single-threaded loop doing the same
// frustum and distance culling and level choice over the same 2N objects and
// writing one record per drawn object. Neither side issues draws yet: the mesh
// snapshots' draw calls are not built, so the peer issues none either.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "camera/CoCamera.h"
#include "core/KQApp.h"
#include "core/TaskDispatcher.h"
#include "core/ThreadPool.h"
#include "core/math/Frustum.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Mesh.h"
#include "gfx/MeshSet.h"
#include "platform/gpu/RecordingDevice.h"
#include "resources/RenderResourceTypes.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/CoRenderMesh.h"
#include "scene/Culling.h"
#include "scene/MaterialList.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "scene/SceneObjectCache.h"
#include "scene/VisualTypes.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/RenderMeshQuestions.h"
#include "world/SimulationManager.h"
#include "world/level/ObjectData.h"

namespace {

pgpu::RecordingConfig g_config;
pgpu::RecordingTrace g_trace;
pgpu::System* MakeRecording(void*) { return pgpu::CreateRecordingSystem(&g_config, &g_trace); }

const float kDistances[4] = {20.0f, 40.0f, 80.0f, 120.0f};

VisualTypeDefinitions& Table() {
  static VisualTypeDefinitions table = [] {
    VisualTypeDefinitions t;
    for (VisualTypeDefinition& row : t.rows) {
      row.diagonalCullingRange = {0.004f, 0.002f};
      row.distanceCullingRange = {150.0f, 200.0f};
      for (int l = 0; l < 4; ++l) row.distanceLODThresholds[l] = kDistances[l];
    }
    t.DeriveAll();
    return t;
  }();
  return table;
}

vec3 MeshPosition(long i) {
  return {float(i % 40) * 3.0f - 60.0f, 0.0f, i % 7 == 6 ? 30.0f : -6.0f - float(i / 40) * 3.0f};
}
vec3 StaticPosition(long i) {
  return {float(i % 50) * 2.5f - 62.0f, 0.0f, i % 9 == 8 ? 40.0f : -8.0f - float(i / 50) * 2.5f};
}

RsHandle MakeSet() {
  auto* set = new MeshSet();
  set->m_levelCount = 3;
  set->m_boundingBox = Box3{{-1, 0, -1}, {1, 2, 1}};
  set->m_boundingSphere = Sphere{{0, 1, 0}, 1.5f};
  for (int n = 0; n < 3; ++n) {
    auto* mesh = new Mesh();
    mesh->box = set->m_boundingBox;
    RsHandle h = kRsNullHandle;
    rs_ref::SetObject(&h, MeshDescriptor(), mesh);
    set->m_levels[n].mesh.SetHandle(h);
  }
  RsHandle handle = kRsNullHandle;
  rs_ref::SetObject(&handle, MeshSetDescriptor(), set);
  return handle;
}

void FrameCpu_Ours(benchmark::State& state) {
  const long n = long(state.range(0));
  g_trace.SetEnabled(false);
  pgpu::SetSystemFactory(&MakeRecording, nullptr);
  RegisterGraphicsTypes();
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  int w = 320, h = 180;
  GraphicsManager* manager =
      GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
  auto* instances = new Rs_InstanceMgr;
  RegisterObjectDataType();
  if (!MaterialList::IsInitialised()) MaterialList::Init();
  RegisterRenderComponents();
  InstallRenderMeshAnswers();
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  SceneGraph* scene = manager ? SceneGraph::Create() : nullptr;
  if (!scene) {
    state.SkipWithError("no scene graph");
    return;
  }
  ThreadPool pool(int(state.range(1)), nullptr, nullptr, nullptr, "FrameCpu");
  TaskDispatcher prepare(&pool, 1, ThreadPool::kPriorityNormal, 8);
  scene->UsePrepareDispatcher(&prepare);
  VisualTypeDefinitions::Install(&Table());
  const RsHandle set = MakeSet();
  std::vector<Entity*> entities;
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  for (long i = 0; i < n; ++i) {
    Entity* e = Entity::Create(Name("Prop"), world);
    auto* transform = new (kMem_Entity) CoTransform();
    e->AddComponent(transform);
    transform->SetWorldPosition(MeshPosition(i));
    auto* mesh = new (kMem_Entity) CoRenderMesh();
    RsRef<MeshSet> ref;
    ref.SetHandle(set);
    mesh->SetMeshSet(ref);
    e->AddComponent(mesh);
    entities.push_back(e);
  }
  auto* statics = new ObjectData;
  for (long i = 0; i < n; ++i) {
    MeshRecord r;
    r.mesh.SetHandle(set);
    r.position = StaticPosition(i);
    statics->m_meshes[i % 2 ? kVT_Building : kVT_SetDressing].Add(r);
  }
  RsHandle staticsHandle = kRsNullHandle;
  rs_ref::SetObject(&staticsHandle, ObjectDataDescriptor(), statics);
  scene->QueueSharedCache(staticsHandle);
  scene->ProcessCommands(true);
  scene->StartRenderThread();
  CoCamera camera;
  camera.SetWorldPosition({0.0f, 2.0f, 0.0f});
  for (auto _ : state) {
    while (!scene->WaitForPendingFrame(SceneGraph::kMaxWaitMs)) {
    }
    SceneFrame* frame = scene->BeginFrame();
    scene->BuildFrame(frame, &camera);
    scene->SubmitFrame();
  }
  while (!scene->WaitForPendingFrame(SceneGraph::kMaxWaitMs)) {
  }
  scene->StopRenderThread();
  scene->UsePrepareDispatcher(nullptr);
  for (Entity* e : entities) e->Destroy();
  SimulationManager::Instance().Shutdown();
  SceneGraph::Destroy();
  VisualTypeDefinitions::Install(nullptr);
  instances->UnloadTypes(kRsCat_All, false);
  instances->Shutdown();
  delete instances;
  delete manager;
  pgpu::SetSystemFactory(nullptr, nullptr);
}

// The plain loop's object: its world box, centre and radius.
struct PeerObject {
  Box3 box;
  vec3 centre;
  float radius;
};

struct PeerRecord {
  const PeerObject* object;
  float distance;
  int lod;
};

void FrameCpu_Peer(benchmark::State& state) {
  const long n = long(state.range(0));
  std::vector<PeerObject> objects;
  for (long i = 0; i < 2 * n; ++i) {
    const vec3 p = i < n ? MeshPosition(i) : StaticPosition(i - n);
    objects.push_back({{p + vec3{-1, 0, -1}, p + vec3{1, 2, 1}}, p + vec3{0, 1, 0}, 1.5f});
  }
  mat4 look, projection, clipToWorld;
  mat4::MakeLookAt({0, 2, 0}, {0, 2, -1}, {0, 1, 0}, look);
  mat4::MakePerspective(projection, 60.0f, 16.0f / 9.0f, 0.5f, 2000.0f);
  mat4::Inverse(look * projection, nullptr, clipToWorld);
  Frustum frustum;
  Frustum::FromMatrix(clipToWorld, frustum);
  const vec3 eye{0, 2, 0};
  std::vector<PeerRecord> drawn;
  drawn.reserve(size_t(2 * n));
  for (auto _ : state) {
    drawn.clear();
    for (const PeerObject& o : objects) {
      if (!Frustum::TestBox(o.box, frustum.planes)) continue;
      const vec3 d = o.centre - eye;
      const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      if (distance > 200.0f) continue;
      int lod = 0;
      while (lod < 4 && distance > kDistances[lod]) ++lod;
      drawn.push_back({&o, distance, lod});
    }
    benchmark::DoNotOptimize(drawn.data());
  }
}

}  // namespace

BENCHMARK(FrameCpu_Ours)
    ->ArgsProduct({{1000, 10000}, {1, 2, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(FrameCpu_Peer)
    ->ArgsProduct({{1000, 10000}, {1, 2, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
