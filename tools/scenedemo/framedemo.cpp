// scenedemo frame: N render meshes and a shared cache of N statics in front of a
// camera, one frame built on the main thread and drawn inline on the recording
// device; prints what the frame gathered.
#include "framedemo.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ToolCli.h"
#include "camera/CoCamera.h"
#include "core/TaskDispatcher.h"
#include "core/ThreadPool.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Mesh.h"
#include "gfx/MeshSet.h"
#include "platform/gpu/RecordingDevice.h"
#include "resources/RenderResourceTypes.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/CoLight.h"
#include "scene/CoRenderMesh.h"
#include "scene/Culling.h"
#include "scene/MaterialList.h"
#include "scene/MeshSnapshot.h"
#include "scene/RenderMeshUpdate.h"
#include "scene/SceneCommands.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "scene/SceneObjectCache.h"
#include "scene/VisualTypes.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/RenderMeshQuestions.h"
#include "world/SimulationManager.h"
#include "world/level/ObjectData.h"

namespace framedemo {
namespace {

pgpu::RecordingConfig g_config;
pgpu::RecordingTrace g_trace;
pgpu::System* MakeRecording(void*) { return pgpu::CreateRecordingSystem(&g_config, &g_trace); }

struct Counts {
  uint32_t snapshots = 0, casters = 0, occluders = 0, lights = 0, lightTasks = 0;
};

// Read on the thread that draws the frame, once its caches were gathered and its
// local lights chosen (the frame constants follow).
void CountPass(void* user, SceneFrame* frame, const char* step) {
  if (std::strcmp(step, "frame constants") != 0) return;
  Counts& c = *static_cast<Counts*>(user);
  c.snapshots = frame->staticMeshSnapshots.Count() + frame->dynamicMeshSnapshots.Count();
  c.casters = 0;
  for (const Array<RenderSnapshot*>* list :
       {&frame->staticMeshSnapshots, &frame->dynamicMeshSnapshots})
    for (RenderSnapshot* s : *list)
      if (static_cast<MeshSnapshot*>(s)->shadowCaster) ++c.casters;
  c.occluders = frame->occluderVolumes.Count() / kOccluderVolumePlanes;
  c.lights = frame->pointLights.Count() + frame->projectedLights.Count();
  // The local-light tasks are scheduled on the render side, just before the passes.
  c.lightTasks = frame->LocalLightsTaskCount();
}

// A loaded three-level set of the visual type, as an anonymous instance.
struct DemoSet {
  RsHandle handle = kRsNullHandle;
  MeshSet* set = nullptr;
  Mesh* meshes[3] = {};
};

DemoSet MakeSet(VisualType type, float radius) {
  DemoSet d;
  d.set = new MeshSet();
  d.set->m_levelCount = 3;
  d.set->m_visualType = uint8_t(type);
  d.set->m_boundingBox = Box3{{-radius, 0, -radius}, {radius, 2 * radius, radius}};
  d.set->m_boundingSphere = Sphere{{0, radius, 0}, radius * 1.5f};
  for (int n = 0; n < 3; ++n) {
    d.meshes[n] = new Mesh();
    d.meshes[n]->box = d.set->m_boundingBox;
    RsHandle mesh = kRsNullHandle;
    rs_ref::SetObject(&mesh, MeshDescriptor(), d.meshes[n]);
    d.set->m_levels[n].mesh.SetHandle(mesh);
  }
  rs_ref::SetObject(&d.handle, MeshSetDescriptor(), d.set);
  return d;
}

}  // namespace

int Run(long n, int workers, int lights) {
  g_trace.SetEnabled(false);
  pgpu::SetSystemFactory(&MakeRecording, nullptr);
  RegisterGraphicsTypes();
  int w = 320, h = 180;
  KQApp::WindowRecord record{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* graphics =
      GraphicsManager::Create(&w, &h, uint32_t(GraphicsManager::kFlag_Headless), &record);
  if (!graphics) return tool::Fail("no graphics device");
  auto* instances = new Rs_InstanceMgr;
  RegisterObjectDataType();
  if (!MaterialList::IsInitialised()) MaterialList::Init();
  RegisterRenderComponents();
  InstallRenderMeshAnswers();
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  SceneGraph* scene = SceneGraph::Create();
  ThreadPool pool(workers, nullptr, nullptr, nullptr, "FrameDemo");
  TaskDispatcher prepare(&pool, 1, ThreadPool::kPriorityNormal, 8);
  scene->UsePrepareDispatcher(&prepare);
  // The data folder's table is not read here: a fixed one keeps the output fixed.
  VisualTypeDefinitions table;
  for (VisualTypeDefinition& row : table.rows) {
    row.diagonalCullingRange = {0.004f, 0.002f};
    row.distanceCullingRange = {150.0f, 200.0f};
    const float steps[4] = {20.0f, 40.0f, 80.0f, 120.0f};
    for (int l = 0; l < 4; ++l) row.distanceLODThresholds[l] = steps[l];
  }
  table.DeriveAll();
  VisualTypeDefinitions::Install(&table);

  DemoSet crate = MakeSet(kVT_SetDressing, 0.5f), pillar = MakeSet(kVT_Building, 1.0f);
  std::vector<Entity*> entities;
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  for (long i = 0; i < n; ++i) {
    Entity* e = Entity::Create(Name("Prop"), world);
    auto* transform = new (kMem_Entity) CoTransform();
    e->AddComponent(transform);
    // Rows of 40 going away from the camera, every seventh behind it.
    const float z = i % 7 == 6 ? 30.0f : -6.0f - float(i / 40) * 3.0f;
    transform->SetWorldPosition({float(i % 40) * 3.0f - 60.0f, 0.0f, z});
    auto* mesh = new (kMem_Entity) CoRenderMesh();
    RsRef<MeshSet> ref;
    ref.SetHandle(i % 2 ? pillar.handle : crate.handle);
    mesh->SetMeshSet(ref);
    mesh->SetShadowCaster(i % 3 == 0);
    e->AddComponent(mesh);
    entities.push_back(e);
  }
  for (int i = 0; i < lights; ++i) {
    Entity* e = Entity::Create(Name("Lamp"), world);
    auto* transform = new (kMem_Entity) CoTransform();
    e->AddComponent(transform);
    transform->SetWorldPosition({float(i) * 6.0f - 45.0f, 3.0f, -12.0f - float(i % 4) * 10.0f});
    e->AddComponent(new (kMem_Entity) CoPointLight());
    entities.push_back(e);
  }
  auto* statics = new ObjectData;
  for (long i = 0; i < n; ++i) {
    MeshRecord r;
    r.mesh.SetHandle(i % 2 ? pillar.handle : crate.handle);
    r.position = {float(i % 50) * 2.5f - 62.0f, 0.0f,
                  i % 9 == 8 ? 40.0f : -8.0f - float(i / 50) * 2.5f};
    r.value = i % 4 == 0 ? 1u : 0u;
    statics->m_meshes[i % 2 ? kVT_Building : kVT_SetDressing].Add(r);
  }
  RsHandle staticsHandle = kRsNullHandle;
  rs_ref::SetObject(&staticsHandle, ObjectDataDescriptor(), statics);
  scene->QueueSharedCache(staticsHandle);
  // The whole build before the frame: a pass is a slice of the machine's speed, so
  // their count stays out of the output. Each pass builds at least one chunk.
  const long chunks = n / long(object_cache::kMeshChunk) + long(ObjectData::kGroupCount);
  long passes = 0;
  for (; passes <= chunks && scene->PendingCacheBuilds() > 0; ++passes)
    scene->ProcessCommands(true);
  const bool built = scene->PendingCacheBuilds() == 0;
  if (!built) tool::Fail("the statics' cache was still building after %ld passes", passes);

  Counts counts;
  scene->SetPassTrace(&CountPass, &counts);
  CoCamera camera;
  camera.SetWorldPosition({0.0f, 2.0f, 0.0f});
  if (built) {
    SceneFrame* frame = scene->BeginFrame();
    scene->BuildFrame(frame, &camera);
    uint32_t batches = 0;
    LastRenderMeshBatches(&batches);
    const uint32_t lightsBefore = frame->pointLights.Count() + frame->projectedLights.Count();
    scene->SubmitFrame();
    printf("batches %u snapshots %u casters %u occluders %u lights %u faded %u tasks %u\n", batches,
           counts.snapshots, counts.casters, counts.occluders, counts.lights,
           lightsBefore - counts.lights, batches + counts.lightTasks);
  }

  scene->SetPassTrace(nullptr, nullptr);
  scene->UsePrepareDispatcher(nullptr);
  for (Entity* e : entities) e->Destroy();
  SimulationManager::Instance().Shutdown();
  SceneGraph::Destroy();
  VisualTypeDefinitions::Install(nullptr);
  instances->UnloadTypes(kRsCat_All, false);
  instances->Shutdown();
  delete instances;
  delete graphics;
  pgpu::SetSystemFactory(nullptr, nullptr);
  return built ? 0 : 1;
}

}  // namespace framedemo
