// The render thread's work for one frame of N mesh snapshots, 16 point lights and the
// sun's shadows, on the recording device with its trace off: the passes from
// PrepareRender to DrawOverlay (sorting, bucketing, depth and opaque passes, deferred
// lights, post-processing). Each snapshot draws one small mesh through the render
// context. The peer is a hand-written loop that sorts the same draw records by depth
// (std::sort), sets the same frame and light constants (its lights chosen beforehand),
// and makes the same depth, opaque and light draws, and the same fixed work of the
// frame (shadow atlas and overlay, sky, post-processing) through the same render
// context; both sides' sub-mesh draws are counted and must
// agree.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "camera/CoCamera.h"
#include "core/KQApp.h"
#include "core/math/Random.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/RenderContext.h"
#include "platform/gpu/RecordingDevice.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/FrameLights.h"
#include "scene/MaterialList.h"
#include "scene/PostProcess.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "scene/SceneResources.h"
#include "scene/ShadowCascades.h"
#include "scene/SnapshotDraw.h"

namespace {

pgpu::RecordingConfig g_config;
pgpu::RecordingTrace g_trace;
pgpu::System* MakeRecording(void*) { return pgpu::CreateRecordingSystem(&g_config, &g_trace); }

constexpr int kLights = 16;

// One small mesh drawn at its place.
class BenchSnapshot : public RenderSnapshot {
 public:
  void Submit(SceneFrame&, const SceneView&, TaskDispatcher*, FrameArena*) override {}
  void Draw(RenderContext& context, SceneFrame&, SnapshotDraw& draw) override {
    Fill(draw.params);
    context.DrawMesh(mesh, draw.params);
  }
  void DrawDepth(RenderContext& context, SceneFrame&, SnapshotDraw& draw) override {
    Fill(draw.params);
    context.DrawMeshDepth(mesh, draw.params);
  }
  void Fill(MeshDrawParams& p) const {
    for (int i = 0; i < 16; ++i) p.model[i] = p.previousModel[i] = model[i];
    p.materials.Clear();
    p.materials.Add(material);
    p.useMaterials = 1;
  }
  Material* material = nullptr;
  const Mesh* mesh = nullptr;
  float model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct Bench {
  GraphicsManager* graphics = nullptr;
  Rs_InstanceMgr* instances = nullptr;
  SceneGraph* scene = nullptr;
  Mesh* mesh = nullptr;
  Material* material = nullptr;
  SceneFrame* frame = nullptr;  // built once, its lists refilled for every run
  std::vector<std::unique_ptr<BenchSnapshot>> snapshots;
  std::vector<FramePointLight> lights;
  TaskDispatcher* renderDispatcher = nullptr;
  TaskDispatcher* prepareDispatcher = nullptr;
  TaskDispatcher* thirdDispatcher = nullptr;
  RenderPassInputs inputs;
};

void Count(void* user, const SubMeshDrawInfo&) { ++*static_cast<uint64_t*>(user); }

// Made for each run and taken down after it: the other benchmarks of this binary
// make scene graphs of their own, and there is one at a time.
Bench* OpenBench(int count) {
  Bench* b = [] {
    auto* bench = new Bench;
    g_trace.SetEnabled(false);
    pgpu::SetSystemFactory(&MakeRecording, nullptr);
    RegisterGraphicsTypes();
    int w = 1280, h = 720;
    static KQApp::WindowRecord record{nullptr, {0, 0}, nullptr, nullptr, nullptr};
    bench->graphics =
        GraphicsManager::Create(&w, &h, uint32_t(GraphicsManager::kFlag_Headless), &record);
    bench->instances = new Rs_InstanceMgr;
    if (!MaterialList::IsInitialised()) MaterialList::Init();
    bench->scene = SceneGraph::Create();
    auto* material = new Material();
    material->SetShaderName(String("RenderMesh"));
    bench->material = material;
    const RsHandle materialHandle = Material::RegisterInstance(material);
    // A box's eight corners and twelve triangles.
    static const float kCorners[8][4] = {{-1, 0, -1, 0}, {1, 0, -1, 0}, {-1, 2, -1, 0},
                                         {1, 2, -1, 0},  {-1, 0, 1, 0}, {1, 0, 1, 0},
                                         {-1, 2, 1, 0},  {1, 2, 1, 0}};
    static const uint16_t kIndices[36] = {0, 1, 2, 2, 1, 3, 4, 6, 5, 5, 6, 7, 0, 2, 4, 4, 2, 6,
                                          1, 5, 3, 3, 5, 7, 0, 4, 1, 1, 4, 5, 2, 3, 6, 6, 3, 7};
    bench->mesh = bench->graphics->CreateProceduralMesh();
    const Box3 box{{-1, 0, -1}, {1, 2, 1}};
    const Sphere sphere{{0, 1, 0}, 1.8f};
    bench->graphics->AddProceduralSubMesh(
        bench->mesh, box, sphere, materialHandle,
        BufferDescription{kCorners, 8, 0, kVERTTYPE_DeferredLight},
        BufferDescription{kIndices, 36, 0, kPRIM_TriangleList});
    CoCamera camera;
    camera.SetWorldPosition({0.0f, 2.0f, 0.0f});
    bench->frame = bench->scene->BeginFrame();
    bench->scene->BuildFrame(bench->frame, &camera);
    bench->renderDispatcher = bench->frame->renderDispatcher;
    bench->prepareDispatcher = bench->frame->prepareDispatcher;
    bench->thirdDispatcher = bench->frame->thirdDispatcher;
    bench->inputs = bench->scene->PassInputs();
    bench->inputs.trace = nullptr;
    Random random(11);
    for (int i = 0; i < kLights; ++i) {
      FramePointLight light;
      light.brightness = 1.0f;
      light.innerRadius = 2.0f;
      light.outerRadius = 8.0f;
      light.position = vec3{float(i % 4) * 8.0f - 12.0f, 2.0f, -10.0f - float(i / 4) * 10.0f};
      light.staticOnly = uint8_t(i % 3 == 0);
      bench->lights.push_back(light);
    }
    return bench;
  }();
  if (int(b->snapshots.size()) != count) {
    Random random(5);
    b->snapshots.clear();
    for (int i = 0; i < count; ++i) b->snapshots.push_back(std::make_unique<BenchSnapshot>());
    for (auto& owned : b->snapshots) {
      BenchSnapshot& s = *owned;
      s.mesh = b->mesh;
      s.material = b->material;
      // Inside the view, so the depth pass's culling keeps every one.
      const float z = -8.0f - float(random.NextUInt32() % 400) * 0.5f;
      const float x = (float(random.NextUInt32() % 1000) / 1000.0f - 0.5f) * 0.5f * -z;
      s.model[12] = x;
      s.model[14] = z;
      s.viewDepth = -z;
      s.sortKey = int64_t(s.viewDepth * 16384.0f);
      s.flags = kRSF_Opaque | kRSF_Visible | 4u;
    }
  }
  return b;
}

void CloseBench(Bench* b) {
  b->frame->Reset();
  b->snapshots.clear();
  b->scene->SubmitFrame();
  SceneGraph::Destroy();
  b->graphics->DestroyProceduralMesh(b->mesh);
  b->instances->UnloadTypes(kRsCat_All, false);
  b->instances->Shutdown();
  delete b->instances;
  delete b->graphics;
  pgpu::SetSystemFactory(nullptr, nullptr);
  delete b;
}

// The frame as the render thread finds it: every snapshot visible and in the depth
// list, in their unsorted order, and the lights.
void Refill(Bench& b) {
  SceneFrame& f = *b.frame;
  f.Reset();
  f.renderDispatcher = b.renderDispatcher;
  f.prepareDispatcher = b.prepareDispatcher;
  f.thirdDispatcher = b.thirdDispatcher;
  f.passInputs = &b.inputs;
  for (auto& s : b.snapshots) {
    f.visibleList.Add(s.get());
    f.depthList.Add(s.get());
  }
  for (const FramePointLight& l : b.lights) f.pointLights.Add(l);
}

void PostAndOverlay(Bench& b, RenderContext& rc) {
  SceneFrame& f = *b.frame;
  rc.SetShaderVec2(1.0f, 1.0f, *FindShaderParameter("g_vScreenTargetExpand"));
  PostProcessHooks hooks;
  hooks.drawGlowPass = [](RenderContext& c, SceneFrame& frame, void*) { frame.DrawGlowPass(c); };
  RenderPostProcess(rc, f, *b.scene->TargetSet(), f.lens, f.post, f.features, hooks);
  f.DrawOverlay(rc);
}

// Both sides draw each snapshot twice (depth, then opaque): a run that drew
// otherwise measured something else.
void Settle(benchmark::State& state, uint64_t draws, uint64_t runs) {
  const double each = double(draws) / double(runs ? runs : 1);
  state.counters["draws"] = each;
  if (each != 2.0 * double(state.range(0))) state.SkipWithError("the draws differ from 2 N");
}

void RenderSubmit_Ours(benchmark::State& state) {
  Bench* bench = OpenBench(int(state.range(0)));
  Bench& b = *bench;
  RenderContext& rc = *b.scene->Context();
  uint64_t draws = 0;
  rc.SetSubMeshDrawObserver(&Count, &draws);
  uint64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Refill(b);
    state.ResumeTiming();
    SceneFrame& f = *b.frame;
    f.PrepareRender(rc);
    f.PrepareLighting(rc);
    f.ClearTargets(rc);
    RenderShadowOverlay(rc, f, b.scene->Shadows(), *b.scene->TargetSet());
    f.RenderTextureRequests(rc);
    f.RenderScene(rc);
    PostAndOverlay(b, rc);
    ++runs;
  }
  rc.SetSubMeshDrawObserver(nullptr, nullptr);
  Settle(state, draws, runs);
  CloseBench(bench);
}

struct Record {
  float depth;
  const Mesh* mesh;
  const float* model;
};

void RenderSubmit_Peer(benchmark::State& state) {
  Bench* bench = OpenBench(int(state.range(0)));
  Bench& b = *bench;
  RenderContext& rc = *b.scene->Context();
  SceneFrame& f = *b.frame;
  Refill(b);
  std::vector<Record> source, records;
  for (const auto& s : b.snapshots) source.push_back({s->viewDepth, s->mesh, s->model});
  const Mesh* sphere = b.scene->Resources().sphereVolume;
  uint64_t draws = 0;
  rc.SetSubMeshDrawObserver(&Count, &draws);
  uint64_t runs = 0;
  for (auto _ : state) {
    records = source;
    std::sort(records.begin(), records.end(),
              [](const Record& x, const Record& y) { return x.depth < y.depth; });
    // The frame's fixed work, as the passes do it: constants, environment, shadow
    // atlas and overlay, sky.
    f.SetFrameConstants(&rc);
    f.BlendEnvironmentLights(&rc);
    RenderShadowMaps(f, rc, b.scene->Shadows());
    RenderShadowOverlay(rc, f, b.scene->Shadows(), *b.scene->TargetSet());
    f.DrawSky(rc);
    const RenderTargetSet::Targets& t = b.scene->TargetSet()->GetTargets();
    rc.SetRenderTargets(t.gbuffer, nullptr, nullptr, nullptr, t.sceneDepth, false);
    MeshDrawParams params;
    params.materials.Add(b.material);
    params.useMaterials = 1;
    for (const Record& r : records) {
      for (int i = 0; i < 16; ++i) params.model[i] = params.previousModel[i] = r.model[i];
      rc.DrawMeshDepth(r.mesh, params);
    }
    rc.SetRenderTargets(t.sceneColor, t.normal, nullptr, nullptr, t.sceneDepth, false);
    for (const Record& r : records) {
      for (int i = 0; i < 16; ++i) params.model[i] = params.previousModel[i] = r.model[i];
      rc.DrawMesh(r.mesh, params);
    }
    rc.SetRenderTargets(t.normal, nullptr, nullptr, nullptr, t.sceneDepth, true);
    for (const FramePointLight& l : b.lights)
      DrawDeferredPointLight(l, rc, f, l.staticOnly != 0, sphere);
    rc.SetRenderTargets(t.sceneColor, nullptr, nullptr, nullptr, t.sceneDepth, false);
    PostAndOverlay(b, rc);
    ++runs;
  }
  rc.SetSubMeshDrawObserver(nullptr, nullptr);
  Settle(state, draws, runs);
  CloseBench(bench);
}

// The program drawing the demo level headless on llvmpipe for the given frames, in
// seconds of wall time; a negative value when it could not run or failed.
double RunDemo(int frames) {
  const std::string count = std::to_string(frames);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return -1.0;
  if (child == 0) {
    if (chdir(DEMO_DATA_DIR) != 0) _exit(127);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    if (FILE* quiet = freopen("/dev/null", "w", stdout)) (void)quiet;
    if (FILE* quiet = freopen("/dev/null", "w", stderr)) (void)quiet;
    execl(TALVEK_PATH, TALVEK_PATH, "-fixedframetime", "0.0333334", "-quitafterframes",
          count.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Not a speed goal: the demo level's whole frame on llvmpipe, in its own row beside
// RenderSubmit/2000 (the argument only pairs the rows). Two runs that differ by 60
// frames cancel the start-up and the level load; what is left over 60 is one frame
// (main thread, render thread and llvmpipe).
void RenderSubmit_PeerDemoFrameLlvmpipe(benchmark::State& state) {
  for (auto _ : state) {
    const double shortRun = RunDemo(60), longRun = RunDemo(120);
    if (shortRun < 0.0 || longRun < 0.0) {
      state.SkipWithError("the program did not run the demo level");
      return;
    }
    const double frame = (longRun - shortRun) / 60.0;
    state.SetIterationTime(frame > 0.0 ? frame : 0.0);
  }
}

BENCHMARK(RenderSubmit_Ours)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RenderSubmit_Peer)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RenderSubmit_PeerDemoFrameLlvmpipe)
    ->Arg(2000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
