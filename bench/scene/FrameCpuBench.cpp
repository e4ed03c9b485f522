// A frame's main-thread time: N render meshes and a cache of N statics in front of
// a camera; the time of BuildFrame with its render-mesh batches on W pool workers,
// PrepareSnapshots and SubmitFrame, with the render thread beside it running the
// whole pass loop (the statics gathered and drawn with the render meshes) on the
// recording device. The wait for the render thread to take the previous frame is
// not the main thread's work and is left out of the time; the whole loop's time a
// frame, wait included, is the "wall_us" counter. The peer is a plain
// single-threaded loop doing the same frustum and distance culling and level choice
// over the same 2N objects and issuing the same draws through a render context on
// the recording device: a depth draw for each opaque object (not fading), tested
// by sub-mesh box as the depth pass does, and a colour draw for each drawn one, at
// the level ours draws (a render mesh's 5% level band, a faint fade not drawn). Both
// sides count their sub-mesh draws a frame, and a run whose count differs from
// another run's at the same N fails.
#include <benchmark/benchmark.h>

#include <cmath>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "camera/CoCamera.h"
#include "core/KQApp.h"
#include "core/TaskDispatcher.h"
#include "core/ThreadPool.h"
#include "core/math/Frustum.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/MeshSet.h"
#include "gfx/RenderContext.h"
#include "platform/gpu/RecordingDevice.h"
#include "resources/RenderResourceTypes.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/CoRenderMesh.h"
#include "scene/Culling.h"
#include "scene/MaterialList.h"
#include "scene/MeshSnapshot.h"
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

const float kBand = 0.05f;  // the rows' default level hysteresis

float Clamp01(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

VisualTypeDefinitions& Table() {
  static VisualTypeDefinitions table = [] {
    VisualTypeDefinitions t;
    for (VisualTypeDefinition& row : t.rows) {
      row.diagonalCullingRange = {0.004f, 0.002f};
      row.distanceCullingRange = {150.0f, 200.0f};
      // Levels by distance alone: every projected size passes the size thresholds.
      for (int l = 0; l < 4; ++l) {
        row.distanceLODThresholds[l] = kDistances[l];
        row.diagonalLODThresholds[l] = 0.00002f;
      }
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

// One drawable level: a single sub-mesh of a dozen triangles.
Mesh* MakeMesh(GraphicsManager* manager, const Box3& box) {
  constexpr uint32_t kVertices = 36;
  auto* mesh = new Mesh();
  auto* sub = new SubMesh();
  std::vector<float> positions(kVertices * 3, 0.0f);
  sub->streams.Add(manager->CreateVertexBufferFromData(
      BufferDescription{positions.data(), kVertices, 0, kVERTTYPE_Position}, kVBKind_Static,
      kMem_Mesh));
  std::vector<uint16_t> indices(kVertices);
  for (uint32_t i = 0; i < kVertices; ++i) indices[i] = uint16_t(i);
  sub->indices = manager->CreateIndexBufferFromData(
      BufferDescription{indices.data(), kVertices, 0, kPRIM_TriangleList});
  sub->declaration = manager->GetVertexDeclaration(kVERTTYPE_Position);
  sub->vertexCount = kVertices;
  sub->box = box;
  mesh->subMeshes.Add(sub);
  mesh->box = box;
  return mesh;
}

// A three-level set drawn in the scene passes, one material a level; `levels`
// receives the meshes.
RsHandle MakeSet(GraphicsManager* manager, Material** material, Mesh* levels[3]) {
  *material = new Material();
  (*material)->SetShaderName(String("RenderMesh"));
  const RsHandle materialHandle = Material::RegisterInstance(*material);
  auto* set = new MeshSet();
  set->m_levelCount = 3;
  set->m_boundingBox = Box3{{-1, 0, -1}, {1, 2, 1}};
  set->m_boundingSphere = Sphere{{0, 1, 0}, 1.5f};
  for (int n = 0; n < 3; ++n) {
    levels[n] = MakeMesh(manager, set->m_boundingBox);
    RsHandle h = kRsNullHandle;
    rs_ref::SetObject(&h, MeshDescriptor(), levels[n]);
    set->m_levels[n].mesh.SetHandle(h);
    set->m_levels[n].flags = 0x10;  // the visible list
    RsRef<Material> m;
    m.SetHandle(materialHandle);
    set->m_levels[n].materials.Add(m);
  }
  RsHandle handle = kRsNullHandle;
  rs_ref::SetObject(&handle, MeshSetDescriptor(), set);
  return handle;
}

// The pass loop's trace, on the render thread: the visible list as the passes see it.
void CountVisible(void* drawnCount, SceneFrame* frame, const char*) {
  auto* drawn = static_cast<uint32_t*>(drawnCount);
  if (frame->visibleList.Count() > *drawn) *drawn = frame->visibleList.Count();
}

void CountDraw(void* user, const SubMeshDrawInfo&) { ++*static_cast<uint64_t*>(user); }

// Sub-mesh draws a frame by N, from whichever run came first.
std::map<long, double> g_draws;

void Settle(benchmark::State& state, uint64_t draws, uint64_t frames) {
  const double each = double(draws) / double(frames ? frames : 1);
  state.counters["draws"] = each;
  const auto [it, first] = g_draws.emplace(long(state.range(0)), each);
  if (!first && it->second != each) state.SkipWithError("the draws differ between runs");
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
  Material* material = nullptr;
  Mesh* levels[3] = {};
  const RsHandle set = MakeSet(manager, &material, levels);
  uint32_t drawn = 0;
  scene->SetPassTrace(&CountVisible, &drawn);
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
  // Built whole before timing: a pass is one slice of the machine's speed and
  // builds at least one chunk.
  for (int pass = 0; pass < 1000 && scene->PendingCacheBuilds() > 0; ++pass)
    scene->ProcessCommands(true);
  // Counted on the render thread, read after it stops.
  uint64_t draws = 0;
  scene->Context()->SetSubMeshDrawObserver(&CountDraw, &draws);
  CoCamera camera;
  camera.SetWorldPosition({0.0f, 2.0f, 0.0f});
  // The first frames of a process draw before the levels they ask for are placed:
  // untimed frames, drawn at once on this thread, until eight in a row make the
  // same draws, so that every run counts the same draws a frame.
  for (uint64_t k = 0, last = ~0ull, same = 0; k < 300 && same < 8; ++k) {
    draws = 0;
    SceneFrame* frame = scene->BeginFrame();
    scene->BuildFrame(frame, &camera);
    frame->PrepareSnapshots(nullptr);
    scene->SubmitFrame();
    same = draws == last ? same + 1 : 0;
    last = draws;
  }
  draws = 0;
  scene->StartRenderThread();
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    while (!scene->WaitForPendingFrame(SceneGraph::kMaxWaitMs)) {
    }
    const Clock::time_point begin = Clock::now();
    SceneFrame* frame = scene->BeginFrame();
    scene->BuildFrame(frame, &camera);
    frame->PrepareSnapshots(nullptr);
    scene->SubmitFrame();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
  }
  const double wall = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  while (!scene->WaitForPendingFrame(SceneGraph::kMaxWaitMs)) {
  }
  scene->StopRenderThread();
  scene->Context()->SetSubMeshDrawObserver(nullptr, nullptr);
  state.counters["wall_us"] = wall / double(state.iterations() ? state.iterations() : 1);
  Settle(state, draws, uint64_t(state.iterations()));
  scene->SetPassTrace(nullptr, nullptr);
  state.counters["drawn"] = double(drawn);
  scene->UsePrepareDispatcher(nullptr);
  // Only its own entities: the binary's other benchmarks keep theirs in world 0.
  for (Entity* e : entities) e->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  SceneGraph::Destroy();
  VisualTypeDefinitions::Install(nullptr);
  instances->UnloadTypes(kRsCat_All, false);
  instances->Shutdown();
  delete instances;
  delete manager;
  pgpu::SetSystemFactory(nullptr, nullptr);
}

// The plain loop's object: its world box, centre, radius and matrix.
struct PeerObject {
  Box3 box;
  vec3 centre;
  float radius;
  mat4 model;
  bool placed;  // a static: past the last threshold it keeps its coarsest level
};

void FrameCpu_Peer(benchmark::State& state) {
  const long n = long(state.range(0));
  g_trace.SetEnabled(false);
  pgpu::SetSystemFactory(&MakeRecording, nullptr);
  RegisterGraphicsTypes();
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  int w = 320, h = 180;
  GraphicsManager* manager =
      GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
  RenderContext* context = manager ? manager->CreateRenderContext() : nullptr;
  if (!context) {
    state.SkipWithError("no render context");
    return;
  }
  auto* material = new Material();
  material->SetShaderName(String("RenderMesh"));
  const Box3 box{{-1, 0, -1}, {1, 2, 1}};
  Mesh* levels[3] = {MakeMesh(manager, box), MakeMesh(manager, box), MakeMesh(manager, box)};
  std::vector<PeerObject> objects;
  for (long i = 0; i < 2 * n; ++i) {
    const vec3 p = i < n ? MeshPosition(i) : StaticPosition(i - n);
    mat4 model = mat4::kIdentity;
    model.SetRow3(3, p);
    objects.push_back(
        {{p + vec3{-1, 0, -1}, p + vec3{1, 2, 1}}, p + vec3{0, 1, 0}, 1.5f, model, i >= n});
  }
  // The same camera as ours gives the frustum, made once.
  CoCamera camera;
  camera.SetWorldPosition({0.0f, 2.0f, 0.0f});
  SceneView view;
  view.FromCamera(&camera, uint32_t(w), uint32_t(h));
  const Frustum& frustum = view.worldFrustum;
  const vec3 eye = view.eye;
  MeshDrawParams params;
  params.useMaterials = 1;
  uint32_t drawn = 0;
  uint64_t draws = 0;
  context->SetSubMeshDrawObserver(&CountDraw, &draws);
  for (auto _ : state) {
    drawn = 0;
    for (const PeerObject& o : objects) {
      if (!Frustum::TestBox(o.box, frustum.planes)) continue;
      const vec3 d = o.centre - eye;
      const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      // The culling ranges' fade: by projected size, then by distance.
      const float size = ProjectedSizeRatio(o.radius, distance, view.sizeFactor);
      // The cache's statics multiply by the ranges' reciprocals, render meshes divide.
      const float sizeRatio = o.placed ? (size - 0.004f) * (1.0f / (0.002f - 0.004f))
                                       : (size - 0.004f) / (0.002f - 0.004f);
      const float distanceRatio = o.placed ? (distance - 150.0f) * (1.0f / (200.0f - 150.0f))
                                           : (distance - 150.0f) / (200.0f - 150.0f);
      const float fade = std::fmin(1.0f - Clamp01(sizeRatio), 1.0f - Clamp01(distanceRatio));
      if (fade < 0.001f) continue;  // too faint to draw
      // A render mesh's level keeps the finer one through a 5% band past each
      // threshold (it starts at the finest); a static's has no band.
      int lod = 0;
      if (o.placed) {
        while (lod < 4 && distance > kDistances[lod]) ++lod;
      } else {
        while (lod < 4 && distance >= kDistances[lod] * (1.0f + kBand)) ++lod;
      }
      if (lod > 3 && !o.placed) continue;  // a render mesh past the last threshold: no level
      if (lod > 2) lod = 2;
      std::memcpy(params.model, &o.model, sizeof params.model);
      std::memcpy(params.previousModel, &o.model, sizeof params.previousModel);
      params.materials.Clear();
      params.materials.Add(material);
      // A fading object is not opaque: no depth draw.
      if (fade >= 1.0f) {
        params.cullingVolume = &frustum;  // the depth pass tests each sub-mesh's box
        context->DrawMeshDepth(levels[lod], params);
        params.cullingVolume = nullptr;
      }
      context->DrawMesh(levels[lod], params);
      ++drawn;
    }
    benchmark::DoNotOptimize(drawn);
  }
  context->SetSubMeshDrawObserver(nullptr, nullptr);
  state.counters["drawn"] = double(drawn);
  Settle(state, draws, uint64_t(state.iterations()));
  for (Mesh* m : levels) delete m;
  delete material;
  manager->DestroyRenderContext(context);
  delete manager;
  pgpu::SetSystemFactory(nullptr, nullptr);
}

}  // namespace

BENCHMARK(FrameCpu_Ours)
    ->ArgsProduct({{1000, 10000}, {1, 2, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK(FrameCpu_Peer)
    ->ArgsProduct({{1000, 10000}, {1, 2, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
