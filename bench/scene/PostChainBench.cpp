// The screen passes of one frame at 1280 x 720 with every step on: ambient occlusion,
// the shadow stencil and overlay, motion blur, bloom (reductions, way up), depth of
// field's combine and FXAA. Ours draws the shipped effects; the peer draws the same
// steps, targets and states with every one of those techniques a plain copy of its
// source (the chain before its filters existed), built here from the same effect
// sources. On the GL device (llvmpipe) the time is the calling thread's CPU time of a
// frame, waited for; on the recording device the CPU side alone.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/KQApp.h"
#include "core/math/Frustum.h"
#include "core/math/Mat4.h"
#include "gfx/EffectSource.h"
#include "gfx/EffectWriter.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/Texture.h"
#include "platform/Window.h"
#include "platform/gpu/Gpu.h"
#include "platform/gpu/RecordingDevice.h"
#include "resources/FileSystem.h"
#include "scene/PostProcess.h"
#include "scene/RenderSettings.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneFrame.h"
#include "scene/SceneResources.h"
#include "scene/ShadowCascades.h"

namespace {

namespace fs = std::filesystem;

// The window, the targets and the view's aspect ratio (1280 / 720, about 1.78) all come from these
// two numbers; the benchmark names at the end spell the size out and have to be changed with them.
constexpr int kWidth = 1280, kHeight = 720;

// The techniques the peer draws as copies.
const char* const kCopied[] = {"ImageMotionBlur",
                               "ImageMotionBlurDebug",
                               "ImageDOFDebug",
                               "ImageBloomFilterLDR",
                               "ImageBoxFilter4",
                               "ImageBoxFilter4ToGamma",
                               "ImageDiamondFilter4",
                               "ImageMax",
                               "ImageMaxToLinear",
                               "ImageDownsampleDepth",
                               "RenderSSAODepth",
                               "RenderSSAO",
                               "ImageBilateralFilterWide",
                               "ImageBilateralUpscale",
                               "ImageShadowGenerateStencil"};

// One texture read at the interpolated coordinate, written out unchanged, so a copied pass costs a
// single sample per pixel.
const char kCopyStage[] =
    "in vec2 vSource;\nuniform sampler2D g_samSourceA;\n"
    "void main() { oC0 = texture(g_samSourceA, vSource); }\n";

// A file that cannot be opened gives an empty string rather than an error; ReadStage relies on
// that to notice a missing stage.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Callback for ReadEffectSource: the copy stage comes from memory under a name that CopyingSource
// writes into the source, and other names are read from the shipped shaders. False means the stage
// was missing or empty.
bool ReadStage(const std::string& path, std::string* text, void*) {
  if (path == "BenchCopy.frag") {
    *text = kCopyStage;
    return true;
  }
  *text = ReadText(fs::path(DEMO_DATA_DIR) / "Win/Shaders" / path);
  return !text->empty();
}

// The effect source with the copied techniques' pixel stages replaced by the copy.
std::string CopyingSource(const std::string& source) {
  std::istringstream lines(source);
  std::string out, line;
  bool copied = false;
  while (std::getline(lines, line)) {
    // An unindented pass line opens a new technique, so the flag is cleared first and a listed
    // technique cannot leak into the next. The name after the five characters of "pass " must
    // match whole: "pass ImageMax" matches ImageMax, and ImageMaxToLinear needs its own entry.
    if (line.rfind("pass ", 0) == 0) {
      copied = false;
      for (const char* name : kCopied)
        if (line.substr(5) == name) copied = true;
    }
    // Only the pixel line of a listed technique changes; its other lines pass through as they are,
    // which keeps the peer's remaining stages and states equal to ours.
    if (copied && line.rfind("  pixel ", 0) == 0) line = "  pixel BenchCopy.frag";
    out += line + "\n";
  }
  return out;
}

// A read root whose effects are the shipped ones but for the copying Shadow and
// Workspace files; empty on failure.
std::string PlainCopyRoot() {
  // The process id keeps two benchmark processes running at once out of each other's directory.
  const fs::path root =
      fs::temp_directory_path() / ("post_chain_bench_" + std::to_string(getpid()));
  const fs::path shaders = root / "Win/Shaders";
  std::error_code error;
  fs::create_directories(shaders, error);
  // The compiled effects are copied first and the two rebuilt ones written over them afterwards;
  // in the other order the shipped files would replace the copies.
  for (const auto& entry : fs::directory_iterator(fs::path(DEMO_DATA_DIR) / "Win/Shaders"))
    if (entry.path().extension() == ".fxo")
      fs::copy_file(entry.path(), shaders / entry.path().filename(),
                    fs::copy_options::overwrite_existing, error);
  for (const char* effect : {"Shadow", "Workspace"}) {
    const std::string source = CopyingSource(
        ReadText(fs::path(DEMO_DATA_DIR) / "Win/Shaders" / (std::string(effect) + ".fxs")));
    EffectSourceResult result;
    std::string message;
    if (!ReadEffectSource(effect, source, &ReadStage, nullptr, &result, &message)) return {};
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything loads it.
    std::ofstream(shaders / (std::string(effect) + ".fxo"), std::ios::binary)
        << WriteEffectFile(result.description);
  }
  return root.string();
}

// The recording system is handed the addresses of these two, so they live at namespace scope and
// outlast each Chain.
pgpu::RecordingConfig g_config;
pgpu::RecordingTrace g_trace;
pgpu::System* MakeRecording(void*) { return pgpu::CreateRecordingSystem(&g_config, &g_trace); }

int64_t Proc(platform::window::Window* w, uint32_t m, uint64_t wp, int64_t lp) {
  return platform::window::DefWindowProc(w, m, wp, lp);
}

// Time spent asleep and work done on other threads do not count. Seconds and nanoseconds are
// joined into one number: 2 s and 500,000,000 ns give 2.5.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Everything one run needs, used in the order Open, Draw and Finish, Close. The pointers start
// null so that Close can also take down a chain whose Open stopped halfway.
struct Chain {
  platform::window::Window* window = nullptr;
  KQApp::WindowRecord record{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  RenderTargetSet* targets = nullptr;
  ShadowResources shadows;
  SceneFrame* frame = nullptr;
  std::string oldRoot;

  bool Open(bool gl, const std::string& root) {
    // The old root is kept for Close to put back. The new one must be in place before effects are
    // loaded, since the root alone decides whether shipped or copied techniques are drawn.
    oldRoot = FileSystem::ReadRoot();
    FileSystem::SetReadRoot(root.c_str());
    FrameArenaPool::Create();
    int w = kWidth, h = kHeight;
    if (gl) {
      // The last argument, 0, leaves a value already in the environment alone, so another driver
      // can be chosen from outside. Both must be set before the window brings up SDL and GL.
      setenv("SDL_VIDEODRIVER", "offscreen", 0);
      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
      window = platform::window::CreateWindow("bench", w, h, &Proc);
      if (!window) return false;
      record.window = window;
    } else {
      g_trace.SetEnabled(false);
      // Has to come before GraphicsManager::Create, which would otherwise not find the recording
      // system.
      pgpu::SetSystemFactory(&MakeRecording, nullptr);
    }
    manager = GraphicsManager::Create(&w, &h, gl ? 0 : uint32_t(GraphicsManager::kFlag_Headless),
                                      &record);
    if (!manager) return false;
    if (!gl) manager->LoadEffects();
    context = manager->CreateRenderContext();
    targets = new RenderTargetSet(nullptr, manager);
    TextureList* list = manager->GetTextureList();
    shadows.rotation = list->Create(kTEXFMT_8888, 4, 4, 1, 0);
    if (!targets->GetTargets().sceneColor || !CreateShadowAtlas(list, shadows) ||
        !CreateOcclusionTargets(list, targets->Width(), targets->Height(), shadows))
      return false;
    frame = new SceneFrame;
    SceneView& view = frame->renderView;
    // The order matters from here: the eye goes into viewToWorld, the projection is inverted, the
    // view frustum is taken from that inverse, and the world frustum from both. The planes 0.1 and
    // 500 appear again in MakePerspective and must stay equal to nearPlane and farPlane.
    view.eye = {0.0f, 1.6f, 0.0f};
    view.nearPlane = 0.1f;
    view.farPlane = 500.0f;
    view.SetUnitScreen(60.0f, float(kWidth) / float(kHeight), kWidth, kHeight);
    view.viewToWorld.SetRow3(3, view.eye);
    mat4::MakePerspective(view.viewToProject, 60.0f, float(kWidth) / float(kHeight), 0.1f, 500.0f);
    mat4::InverseOrIdentity(view.viewToProject, view.projectToView);
    Frustum::FromMatrix(view.projectToView, view.viewFrustum);
    Frustum::Transform(view.viewToWorld, view.viewFrustum, view.worldFrustum);
    // The switches are set outright, on here and off in the next line, so the measured work does
    // not hang on a new frame's defaults.
    for (int n : {73, 80, 84, 85, 89, 91, 92, 93}) frame->features.Set(n, 1);
    for (int n : {87, 88, 94, 95, 96}) frame->features.Set(n, 0);
    frame->environment.shadowDirection = {0.3f, -1.0f, 0.2f};
    // Needs the light direction and the finished view, and must run before RenderShadowMaps.
    SetupShadowCascades(*frame, view);
    // The frame begun here stays open until Close, so all the draws of a run fall within one
    // frame. The shadow maps are drawn once, outside the timing, and the overlay reuses them.
    if (!manager->BeginFrame(context)) return false;
    RenderShadowMaps(*frame, *context, shadows);
    return frame->shadows.valid;
  }
  void Draw() {
    RenderShadowOverlay(*context, *frame, shadows, *targets);
    RenderPostProcess(*context, *frame, *targets, frame->lens, frame->post, frame->features,
                      PostProcessHooks{});
  }
  // Waits for the device to finish the frame: reading a pixel back.
  void Finish() {
    // A lock for reading cannot return before the device has produced the pixels, which forces the
    // queued work to end. Unlock is called only after a lock that succeeded.
    void* bits = nullptr;
    int32_t pitch = 0;
    Texture* back = manager->BackBufferTexture();
    if (back && !pgpu::Failed(back->Lock(0, &bits, &pitch, 0x8))) back->Unlock(0);
  }
  // Takes things down against the order of Open: the frame and the textures go while the manager
  // still exists, the manager before the factory is cleared, and the window after the device that
  // drew to it.
  void Close() {
    if (manager) manager->EndFrame();
    delete frame;
    if (manager) {
      ReleaseShadowAtlas(manager, shadows);
      ReleaseOcclusionTargets(manager, shadows);
      manager->ReleaseTexture(shadows.rotation);
    }
    delete targets;
    if (manager) manager->DestroyRenderContext(context);
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
    if (window) {
      platform::window::DestroyWindow(window);
      platform::window::Shutdown();
    }
    FrameArenaPool::Destroy();
    FileSystem::SetReadRoot(oldRoot.c_str());
  }
};

// The gl flag picks the device and plain picks the effects; the timed loop is otherwise the same
// for all four benchmarks.
void Run(benchmark::State& state, bool gl, bool plain) {
  const std::string root = plain ? PlainCopyRoot() : std::string(DEMO_DATA_DIR);
  Chain chain;
  if (root.empty() || !chain.Open(gl, root)) {
    chain.Close();
    state.SkipWithError("the chain could not be set up");
    return;
  }
  chain.Draw();  // shaders compiled and targets touched before timing
  chain.Finish();
  for (auto _ : state) {
    const double start = ThreadSeconds();
    chain.Draw();
    // Waiting inside the timed span charges the GL frame to its own iteration; the recording
    // device has no pixels to wait for.
    if (gl) chain.Finish();
    state.SetIterationTime(ThreadSeconds() - start);
  }
  chain.Close();
  // Only the temporary copy is removed, and only after Close has let go of it; without plain, root
  // is the real data directory.
  if (plain) fs::remove_all(root);
}

void PostChain_Ours(benchmark::State& state) { Run(state, true, false); }
void PostChain_PeerPlainCopies(benchmark::State& state) { Run(state, true, true); }
void PostChainRecording_Ours(benchmark::State& state) { Run(state, false, false); }
void PostChainRecording_PeerPlainCopies(benchmark::State& state) { Run(state, false, true); }

}  // namespace

// UseManualTime makes the library report the values given to SetIterationTime instead of its own
// clock.
BENCHMARK(PostChain_Ours)
    ->Name("PostChain_Ours/1280x720")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PostChain_PeerPlainCopies)
    ->Name("PostChain_PeerPlainCopies/1280x720")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Reported in microseconds, as no pixels are drawn here.
BENCHMARK(PostChainRecording_Ours)
    ->Name("PostChainRecording_Ours/1280x720")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(PostChainRecording_PeerPlainCopies)
    ->Name("PostChainRecording_PeerPlainCopies/1280x720")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
