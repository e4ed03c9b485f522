// scenedemo passes: a frame whose every list holds one probe snapshot, drawn on the
// recording device. Each pass step prints as it runs; the device's viewports come
// before the step that set them.
#include "passdemo.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "camera/CoCamera.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "platform/gpu/RecordingDevice.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/CoRenderMesh.h"
#include "scene/MaterialList.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "scene/SnapshotDraw.h"
#include "scene/VisualTypes.h"
#include "world/SimulationManager.h"

namespace passdemo {
namespace {

// Config and trace sit at file scope because MakeRecording ignores its user pointer and PrintStep
// reads the trace. The created system is handed their addresses, not copies.
pgpu::RecordingConfig g_config;
pgpu::RecordingTrace g_trace;
pgpu::System* MakeRecording(void*) { return pgpu::CreateRecordingSystem(&g_config, &g_trace); }

// Prints what the pass asks of it.
class Probe : public RenderSnapshot {
 public:
  // Only the pointer to the name is kept, so the text must outlive the probe; FillLists passes
  // string literals.
  Probe(const char* name, uint32_t probeFlags) : m_name(name) { flags = probeFlags; }
  void Submit(SceneFrame&, const SceneView&, TaskDispatcher*, FrameArena*) override {}
  void Draw(RenderContext& context, SceneFrame&, SnapshotDraw&) override {
    printf("  draw %s\n", m_name);
    (void)context;
  }
  void DrawDepth(RenderContext&, SceneFrame&, SnapshotDraw&) override {
    printf("  depth %s\n", m_name);
  }

 private:
  const char* m_name;
};

struct Printer {
  // An index into g_trace.Lines() that only grows, so a recorded line is looked at once however
  // many steps follow.
  size_t seen = 0;       // recording lines already looked at
  std::string viewport;  // the last printed
};

// The device's viewports since the last step, then the step.
void PrintStep(void* user, SceneFrame*, const char* step) {
  auto& p = *static_cast<Printer*>(user);
  const std::vector<std::string> lines = g_trace.Lines();
  for (; p.seen < lines.size(); ++p.seen)
    if (lines[p.seen].rfind("SetViewport(", 0) == 0 && lines[p.seen] != p.viewport) {
      // The last viewport is remembered across steps, so setting the same one again prints
      // nothing. Skipping 11 characters drops the word SetViewport and keeps the opening bracket
      // and the numbers.
      p.viewport = lines[p.seen];
      printf("viewport %s\n", p.viewport.c_str() + 11);
    }
  printf("%s\n", step);
}

Probe* Add(SceneFrame& frame, Array<RenderSnapshot*>& list, const char* name, uint32_t flags) {
  // The probe is built with placement new in memory taken from the frame. If that allocation
  // fails, neither list is touched and null comes back, so the pass simply has no probe.
  void* block = frame.Allocate(sizeof(Probe));
  if (!block) return nullptr;
  auto* probe = new (block) Probe(name, flags);
  frame.otherSnapshots.Add(probe);
  list.Add(probe);
  return probe;
}

// On the render thread, as the frame is taken: one probe in every list.
void FillLists(SceneFrame* frame, void*) {
  SceneFrame& f = *frame;
  constexpr uint32_t kLit = kRSF_Opaque | kRSF_WantsLights;
  Add(f, f.depthList, "depth-list", kLit);
  Add(f, f.dynamicTiles, "dynamic-tile", kLit);
  Add(f, f.nearStaticTiles, "near-static-tile", kLit);
  Add(f, f.farStaticTiles, "far-static-tile", kLit);
  Add(f, f.ambientMeshes, "ambient-mesh", kLit);
  Add(f, f.skyList, "sky", kLit);
  Add(f, f.glowList, "glow", kLit | kRSF_Glow);
  // Six probes share visibleList, and their flags alone tell the passes which of them to draw.
  Add(f, f.visibleList, "static-opaque", kLit | 4u);
  Add(f, f.visibleList, "dynamic-opaque", kLit | 1u);
  Add(f, f.visibleList, "translucent", kRSF_Fading | 1u);
  Add(f, f.visibleList, "pass-16", kRSF_Pass16 | 1u);
  Add(f, f.visibleList, "pass-32", kRSF_Pass32 | 1u);
  Add(f, f.visibleList, "decal", kRSF_Decal | kRSF_ExtraPass);
  for (int i = 0; i < 2; ++i) {
    FramePointLight light;
    light.brightness = 1.0f;
    light.outerRadius = 4.0f;
    // The lights lie at z -6 and -10, and only the first is marked staticOnly, so both kinds are
    // in the frame.
    light.position = vec3{0.0f, 1.0f, -6.0f - 4.0f * float(i)};
    light.staticOnly = uint8_t(i == 0);
    f.pointLights.Add(light);
  }
}

}  // namespace

int Run(bool world) {
  g_trace.SetEnabled(true);
  // The factory must be in place before GraphicsManager::Create, or the manager would not be made
  // on the recording device.
  pgpu::SetSystemFactory(&MakeRecording, nullptr);
  RegisterGraphicsTypes();
  int w = 320, h = 180;
  KQApp::WindowRecord record{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* graphics =
      GraphicsManager::Create(&w, &h, uint32_t(GraphicsManager::kFlag_Headless), &record);
  if (!graphics) return tool::Fail("no graphics device");
  auto* instances = new Rs_InstanceMgr;
  if (!MaterialList::IsInitialised()) MaterialList::Init();
  RegisterRenderComponents();
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  // A fixed table: no file is read.
  VisualTypeDefinitions table;
  table.DeriveAll();
  // Install is given the address of a local, so it is called again with null before this function
  // returns.
  VisualTypeDefinitions::Install(&table);
  SceneGraph* scene = SceneGraph::Create();
  if (!world) scene->Options().worldRendering = 0;
  Printer printer;
  scene->SetTakeHook(&FillLists, nullptr);
  scene->SetPassTrace(&PrintStep, &printer);

  CoCamera camera;
  camera.SetWorldPosition({0.0f, 2.0f, 0.0f});
  SceneFrame* frame = scene->BeginFrame();
  scene->BuildFrame(frame, &camera);
  // Lines recorded during setup and frame building are skipped, so the first viewport printed
  // belongs to this frame's passes.
  printer.seen = g_trace.Lines().size();
  scene->SubmitFrame();
  const SceneGraph::Counters& c = scene->Stats();
  printf("presented %u\n", c.presented.load());

  // Both hooks are cleared before teardown, since the pass trace points at the local printer.
  scene->SetPassTrace(nullptr, nullptr);
  scene->SetTakeHook(nullptr, nullptr);
  SimulationManager::Instance().Shutdown();
  SceneGraph::Destroy();
  VisualTypeDefinitions::Install(nullptr);
  // Resources are unloaded and their manager deleted while the graphics manager still exists,
  // because they may hold device objects.
  instances->UnloadTypes(kRsCat_All, false);
  instances->Shutdown();
  delete instances;
  delete graphics;
  pgpu::SetSystemFactory(nullptr, nullptr);
  return 0;
}

}  // namespace passdemo
