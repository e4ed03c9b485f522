// particledemo draw: the four demo systems run by the particle manager and drawn
// through their snapshots, on the recording device or OpenGL.
#include "drawdemo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "core/math/Frustum.h"
#include "core/math/Mat4.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ResourceServices.h"
#include "gfx/Texture.h"
#include "particles/ParticleManager.h"
#include "particles/ParticleSnapshot.h"
#include "particles/ParticleSystemData.h"
#include "platform/Window.h"
#include "platform/gpu/Gpu.h"
#include "platform/gpu/RecordingDevice.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "scene/SceneFrame.h"
#include "scene/SnapshotDraw.h"
#include "world/SimServices.h"

namespace {

// Runs four particle systems in fixed steps of a thirtieth of a second, draws each frame, and
// prints what the last one held. DrawDemo starts the resource system, then the graphics manager,
// then the particle manager, and takes them down in roughly the reverse order. In a frame the live
// systems are ticked, turned into snapshots, sorted far to near and drawn. The draw observer and
// the recording trace gather their lines from the last frame, and printing waits until the loop
// has ended.
constexpr int kWidth = 320, kHeight = 240;
constexpr float kStep = 1.f / 30.f;

// At file scope because the system factory is registered with a null user pointer, and because
// DrawDemo reads the trace that the recording system fills.
pgpu::RecordingConfig g_config;
pgpu::RecordingTrace g_trace;
pgpu::System* MakeRecording(void*) { return pgpu::CreateRecordingSystem(&g_config, &g_trace); }

int64_t Proc(platform::window::Window* w, uint32_t m, uint64_t wp, int64_t lp) {
  return platform::window::DefWindowProc(w, m, wp, lp);
}

struct Resources {
  Rs_InstanceMgr* instances = nullptr;
  // The read root and the classes are in place before the manager exists, and its openers and
  // munging are set before its threads start, so the first load already sees them.
  void Start(const char* root) {
    InitPlatformFileSystem();
    File::SetReadRoot(root);
    RegisterResourceClasses();
    RegisterGraphicsTypes();
    Rs_CreateAssetFilePool(true);
    instances = new Rs_InstanceMgr;
    instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
    instances->SetMungingEnabled(true);
    instances->GetIoMgr()->Start();
    instances->StartResourceThread();
    SetGfxResourceServices(ResourceSystemGfxServices());
  }
  // Does nothing when Start has not run or Stop already has, since instances is then null.
  void Stop() {
    if (!instances) return;
    instances->UnloadTypes(kRsCat_All, false);
    instances->Shutdown();
    delete instances;
    instances = nullptr;
    // Puts an empty set of services back, so the graphics code keeps no way to the deleted
    // manager.
    SetGfxResourceServices(GfxResourceServices{});
    Rs_FreeAssetFilePool();
  }
};

struct Graphics {
  platform::window::Window* window = nullptr;
  KQApp::WindowRecord record{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;

  // On failure the members stay as far as they got. The caller then runs Close, which copes with a
  // null manager and a null window.
  bool Open(bool gl) {
    int w = kWidth, h = kHeight;
    if (gl) {
      // The last argument 0 keeps a value already in the environment, so a user can choose another
      // driver. Both are set before Startup, as SDL reads its driver when video starts.
      setenv("SDL_VIDEODRIVER", "offscreen", 0);
      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
      platform::window::Startup();
      window = platform::window::CreateWindow("particledemo", w, h, &Proc);
      if (!window) return false;
      record.window = window;
    } else {
      // The factory has to be registered before GraphicsManager::Create, which otherwise has no
      // recording system to make its device from.
      pgpu::SetSystemFactory(&MakeRecording, nullptr);
    }
    manager = GraphicsManager::Create(&w, &h, gl ? 0u : uint32_t(GraphicsManager::kFlag_Headless),
                                      &record);
    if (manager && !gl) manager->LoadEffects();
    return manager != nullptr;
  }
  void Close() {
    // The manager goes before the window, because it was created with a record that points to that
    // window.
    delete manager;
    manager = nullptr;
    pgpu::SetSystemFactory(nullptr, nullptr);
    if (window) platform::window::DestroyWindow(window);
    window = nullptr;
  }
};

// The snapshots' draws of the last frame, in draw order.
struct DrawLines {
  // False until the last frame, so the reports of earlier frames are dropped in Take.
  bool keep = false;
  std::vector<ParticleDrawReport> reports;
  static void Take(void* user, const ParticleDrawReport& r) {
    auto* self = static_cast<DrawLines*>(user);
    if (self->keep) self->reports.push_back(r);
  }
};

// One demo system: where it stands, the frame it starts at and whether it circles.
struct DemoSystem {
  const char* name;
  // The centre of the circle when circles is set, else the fixed place.
  vec3 at;
  int startBeforeEnd;  // frames before the last; 0: from the first
  bool circles;
};

// DrawDemo's refs and handles use the same index as this table, so its order ties the three
// together.
const DemoSystem kDemo[] = {
    {"Particles/Smoke", {-1.3f, 0.f, 0.f}, 0, false},
    {"Particles/Dust", {1.3f, 0.2f, 0.f}, 12, false},
    {"Particles/Spark", {0.f, 1.2f, 0.f}, 6, false},
    {"Particles/Trail", {0.f, 0.6f, 0.5f}, 0, true},
};

// The radius is 0.9 in x and z, with one turn in about 2.09 seconds, while y swings by 0.3 twice a
// turn. At t = 0 the point is the centre plus (0.9, 0, 0).
vec3 CirclePoint(vec3 centre, float t) {
  return {centre.x + 0.9f * std::cos(t * 3.f), centre.y + 0.3f * std::sin(t * 6.f),
          centre.z + 0.9f * std::sin(t * 3.f)};
}

std::string Num(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", double(v));
  return text;
}

}  // namespace

// Needs o.frames of at least 1, or no frame counts as the last. A missing device returns early
// after undoing its own start; a failed load or picture sets status and runs through the common
// teardown.
int DrawDemo(const DrawOptions& o) {
  Resources resources;
  resources.Start(o.root.c_str());
  Graphics graphics;
  if (!graphics.Open(o.gl)) {
    graphics.Close();
    resources.Stop();
    return tool::Fail("no %s device", o.gl ? "OpenGL" : "recording");
  }
  GraphicsManager* manager = graphics.manager;
  RenderContext* context = manager->CreateRenderContext();
  // Put back after the particle manager has shut down, so services changed during the run do not
  // outlast it.
  const SimServices saved = SimServices::Get();
  ParticleManager::Init(nullptr, ParticleSeeds(o.seed), manager);
  ParticleManager& particles = *ParticleManager::Get();
  int status = 0;
  // The systems and their textures, loaded before the first frame so that every
  // run draws from the same frame on.
  std::vector<RsRef<ParticleSystemData>> refs;
  for (const DemoSystem& d : kDemo) {
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, d.name, RsRef<ParticleSystemData>::Descriptor());
    RsRef<ParticleSystemData> ref;
    ref.SetHandle(h);
    const ParticleSystemData* data = RsHandleIsValid(h)
                                         ? static_cast<const ParticleSystemData*>(rs_ref::Load(
                                               h, RsRef<ParticleSystemData>::Descriptor()))
                                         : nullptr;
    // The break leaves refs with just the systems loaded so far, which is what the unload loop at
    // the end walks. The non-zero status skips the frame loop.
    if (!data) {
      status = tool::Fail("%s did not load under %s", d.name, o.root.c_str());
      break;
    }
    for (const RsRef<Texture>* t : {&data->Albedo, &data->Normal, &data->Sparkle})
      if (!t->IsNull()) rs_ref::Load(t->GetHandle(), RsRef<Texture>::Descriptor());
    refs.push_back(ref);
  }
  const vec3 eye{0.f, 1.6f, 5.f}, target{0.f, 0.7f, 0.f};
  mat4 view, projection, camWorldToProject;
  // The view starts at the origin and holds the rotation alone; moving by the eye is left to
  // toCamWorld.
  mat4::MakeLookAt(vec3{0, 0, 0}, target - eye, vec3{0, 1, 0}, view);
  mat4::MakePerspective(projection, 50.f, float(kWidth) / float(kHeight), 0.1f, 100.f);
  matrix::Multiply(camWorldToProject, view, projection);
  mat4 toCamWorld = mat4::kIdentity;
  // Translation sits in row 3, and the products below apply their left matrix first. The target
  // (0, 0.7, 0) becomes (0, -0.9, -5), which is target minus eye.
  toCamWorld.SetRow(3, vec4{-eye.x, -eye.y, -eye.z, 1.f});
  mat4 worldToProject;
  matrix::Multiply(worldToProject, toCamWorld, camWorldToProject);
  mat4 projectToWorld;
  mat4::InverseOrIdentity(worldToProject, projectToWorld);
  SceneFrameValues values;
  std::memcpy(values.worldToCamWorld, toCamWorld.m, sizeof values.worldToCamWorld);
  std::memcpy(values.camWorldToProject, camWorldToProject.m, sizeof values.camWorldToProject);
  values.cameraPosition[0] = eye.x;
  values.cameraPosition[1] = eye.y;
  values.cameraPosition[2] = eye.z;

  DrawLines lines;
  // The observer keeps a pointer to this local, so it is cleared again before the function
  // returns.
  SetParticleDrawObserver(&DrawLines::Take, &lines);
  FrameArenaPool::Create();
  // A null handle marks a system that has not started yet.
  std::vector<const ParticleSystemHandle*> handles(refs.size(), nullptr);
  std::vector<std::string> snapshotLines;
  std::vector<std::string> traceLines;
  particles.SetViewer(eye);
  for (int f = 0; status == 0 && f < o.frames; ++f) {
    const float t = float(f) * kStep;
    for (size_t i = 0; i < refs.size(); ++i) {
      const DemoSystem& d = kDemo[i];
      // With 30 frames Dust starts at frame 18 and Spark at 24. With 10 frames Dust would give -2,
      // which the test below raises to 0.
      const int start = d.startBeforeEnd ? o.frames - d.startBeforeEnd : 0;
      if (f == (start > 0 ? start : 0) && !handles[i]) {
        handles[i] = particles.CreateSystem(refs[i], d.at, quat::kIdentity, {0.f, 0.f, 0.f},
                                            quat::kIdentity, 0, 0.f, 1.f, 0, nullptr);
        if (ParticleSystemInstance* s = particles.Resolve(*handles[i])) s->state = kPSS_Running;
      }
      // Runs in the starting frame too: Trail is created at its centre (0, 0.6, 0.5) and moved to
      // (0.9, 0.6, 0.5) before its first tick.
      if (handles[i] && d.circles)
        if (ParticleSystemInstance* s = particles.Resolve(*handles[i]))
          s->SetTransform(CirclePoint(d.at, t), s->rotation);
    }
    // As a game frame: the full tick, then the unmoved systems it left for the step.
    TickParticleSystems(particles.LiveSystems(), kStep, false, true);
    particles.SetLastTimeStep(kStep);
    particles.PostUpdate();
    TickParticleSystems(particles.DeferredSystems(), kStep, false, true);
    // Emptied once ticked, so the next frame does not step the same entries again.
    particles.DeferredSystems().Clear();

    const bool last = f + 1 == o.frames;
    SceneFrame frame;
    frame.layerMask = 1;
    frame.gameTime = t;
    frame.renderView.eye = eye;
    frame.renderView.worldToProject = worldToProject;
    Frustum::FromMatrix(projectToWorld, frame.renderView.worldFrustum);
    frame.cullView = frame.renderView;
    particles.RequestRender(frame);
    for (RenderSnapshot* s : frame.particleSnapshots)
      s->Submit(frame, frame.renderView, nullptr, frame.arena);
    // Far to near: the passes draw blended particles back to front.
    std::stable_sort(
        frame.visibleList.begin(), frame.visibleList.end(),
        [](const RenderSnapshot* a, const RenderSnapshot* b) { return a->sortKey > b->sortKey; });
    // Walks the snapshots requested, not the visible list, so one that did not become visible
    // still gets its line.
    if (last)
      for (RenderSnapshot* s : frame.particleSnapshots) {
        const auto* p = static_cast<const ParticleSnapshot*>(s);
        char line[256];
        std::snprintf(line, sizeof line, "snapshot %s flags 0x%x count %u rounded %u technique %s",
                      p->name ? p->name : "(unnamed)", p->flags, unsigned(p->count),
                      ParticleSnapshotRounded(p->count),
                      p->data && p->data->Shader() ? p->data->Shader()->name : "none");
        snapshotLines.push_back(line);
      }
    lines.keep = last;
    // Cleared just before BeginFrame, so the trace holds this frame's calls and none from loading
    // or earlier frames.
    if (last) g_trace.Clear();
    manager->BeginFrame(context);
    manager->GetDevice()->Clear(0, nullptr, pgpu::kClear_Target | pgpu::kClear_ZBuffer, 0xFF283038u,
                                1.f, 0);
    context->SetFrameValues(values);
    for (RenderSnapshot* s : frame.visibleList) {
      SnapshotDraw draw;
      s->Draw(*context, frame, draw);
    }
    // The picture is read before EndFrame, while the back buffer still holds what was just drawn.
    if (last && !o.out.empty() && o.gl && !manager->SaveBackBufferPng(o.out.c_str()))
      status = tool::Fail("cannot write \"%s\"", o.out.c_str());
    manager->EndFrame();
    // Keeps draws, stream frequencies and locks. The match is case-sensitive, so "Unlock(" does
    // not pass for "Lock(".
    if (last && !o.gl)
      for (const std::string& l : g_trace.Lines())
        if (l.rfind("Draw", 0) == 0 || l.rfind("SetStreamSourceFreq", 0) == 0 ||
            l.rfind("Lock", 0) == 0 || l.find("Lock(") != std::string::npos)
          traceLines.push_back(l);
    frame.Reset();
  }
  // The live list's order follows measured costs: the lines go by name.
  std::sort(snapshotLines.begin(), snapshotLines.end());
  for (const std::string& l : snapshotLines) std::printf("%s\n", l.c_str());
  for (const ParticleDrawReport& r : lines.reports) {
    if (!r.ribbon) continue;
    std::printf("ribbon %s vertices %u primitives %u inverse length %s\n",
                r.name ? r.name : "(unnamed)", r.vertices, r.primitives,
                Num(r.inverseLength).c_str());
  }
  for (const std::string& l : traceLines) std::printf("trace %s\n", l.c_str());
  SetParticleDrawObserver(nullptr, nullptr);
  FrameArenaPool::Destroy();
  // The manager and its instances go before the system data they were created from is unloaded.
  ParticleManager::Shutdown();
  SimServices::Set(saved);
  for (RsRef<ParticleSystemData>& ref : refs)
    rs_ref::Unload(ref.GetHandle(), RsRef<ParticleSystemData>::Descriptor());
  manager->DestroyRenderContext(context);
  // Resources are unloaded while the graphics manager still lives, so the releases this defers can
  // be flushed before Close deletes it.
  resources.instances->UnloadTypes(kRsCat_All, false);
  manager->FlushDeferredReleases();
  graphics.Close();
  resources.Stop();
  return status;
}
