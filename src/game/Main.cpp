// The game program: opens the window, sets up the main script state and runs the
// frame loop until the window is closed.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "anim/AnimEventList.h"
#include "anim/AnimStartup.h"
#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "core/FrameworkConfig.h"
#include "core/KQApp.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/Name.h"
#include "core/Thread.h"
#include "game/GameApp.h"
#include "game/GameLevel.h"
#include "game/GameScene.h"
#include "gfx/DebugTriangle.h"
#include "gfx/GraphicsManager.h"
#include "input/InputDeviceManager.h"
#include "input/InputManager.h"
#include "input/PadTimeline.h"
#include "platform/File.h"
#include "script/Console.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "reflect/Language.h"
#include "resources/Blob.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_HdInstall.h"
#include "scene/AutoSwap.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "script/ConfigScript.h"
#include "world/stubs/FlashManager.h"

namespace {

void StderrListener(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

// The graphics of the program: the manager, the scene graph whose render thread
// draws and presents, the start-up triangle as each frame's picture and the
// optional screenshot of the last frame.
struct GameGraphics {
  GraphicsManager* manager = nullptr;
  SceneGraph* scene = nullptr;
  DebugTriangle triangle;
  // The view when no player camera exists.
  CoCamera* defaultCamera = nullptr;
  char screenshotPath[512] = "";
  // Set by the main thread for the last frame; the render thread writes the file
  // just before presenting it.
  std::atomic<bool> screenshotDue{false};
  std::atomic<bool> screenshotWritten{false};
  bool screenshotFailed = false;  // asked for and not written: the run fails
};

constexpr uint32_t kFrameClearColor = 0xFF203040;
// The game closes its uber shaders without the performance branches.
constexpr uint32_t kGraphicsOptimizedShaders = 0x10;

// Reads "-screenshot FILE" from the command line.
void ParseGraphicsOptions(const char* commandLine, GameGraphics* graphics) {
  char buffer[KQApp::kCommandLineSize];
  buffer[0] = 0;
  strncat(buffer, commandLine, sizeof buffer - 1);
  char* save = nullptr;
  for (char* t = strtok_r(buffer, " \t", &save); t; t = strtok_r(nullptr, " \t", &save)) {
    if (strcasecmp(t, "-screenshot") != 0) continue;
    const char* path = strtok_r(nullptr, " \t", &save);
    if (!path) {
      LOG_WARN(kLogCh_Default, "Ignoring \"-screenshot\" without a file name");
      break;
    }
    snprintf(graphics->screenshotPath, sizeof graphics->screenshotPath, "%s", path);
  }
}

// The frame's picture until the render passes exist. Render thread.
void DrawPicture(SceneFrame*, RenderContext*, void* user) {
  static_cast<GameGraphics*>(user)->triangle.Draw(kFrameClearColor);
}

// Render thread, before the present of the last frame.
void WriteScreenshot(void* user) {
  auto* graphics = static_cast<GameGraphics*>(user);
  if (!graphics->screenshotPath[0] || !graphics->screenshotDue.exchange(false)) return;
  if (graphics->manager->SaveBackBufferPng(graphics->screenshotPath))
    graphics->screenshotWritten.store(true);
}

bool CreateGraphics(KQApp* app, GameGraphics* graphics) {
  int width = app->RequestedWidth(), height = app->RequestedHeight();
  graphics->manager = GraphicsManager::Create(
      &width, &height, app->OptionFlags() | kGraphicsOptimizedShaders, app->GetWindowRecord());
  if (!graphics->manager) return false;
  if (!graphics->triangle.Init(graphics->manager)) return false;
  // The scene graph after the graphics manager; its render thread starts last.
  graphics->scene = SceneGraph::Create();
  if (!graphics->scene) return false;
  ConfigScript config;
  GameApp::RunConfigFiles(&config);
  ReadSceneConfig(config, &graphics->scene->Options());
  ApplyFeatureOptions(KQApp::CommandLine(), &graphics->scene->Features());
  graphics->scene->SetPassHook(&DrawPicture, graphics);
  graphics->manager->SetPrePresentHook(&WriteScreenshot, graphics);
  graphics->defaultCamera = new (kMem_App) CoCamera();
  return true;
}

// The view camera: player 0's active camera, else the program's own.
CoCamera* ViewCamera(GameGraphics* graphics) {
  if (Entity* entity = CameraManager::Instance().GetActiveCamera(0))
    if (CoCamera* camera = CameraManager::FindCamera(entity)) return camera;
  return graphics->defaultCamera;
}

// The graphics driver keeps blocks of its own once it has drawn; its probe draws
// before the program counts its blocks.
void WarmUpGraphicsDriver() {
  pgpu::System* system = pgpu::CreateSystem();
  pgpu::Caps caps{};
  system->GetDeviceCaps(0, pgpu::kDevType_Hal, &caps);
  system->Release();
}

void DestroyGraphics(GameGraphics* graphics) {
  if (!graphics->manager) return;
  if (SceneGraph* scene = graphics->scene) {
    // The last frame is taken, and so drawn, before the render thread stops.
    for (int i = 0; i < 10 && !scene->WaitForPendingFrame(SceneGraph::kMaxWaitMs); ++i) {
    }
    SceneGraph::Destroy();
    graphics->scene = nullptr;
  }
  // The device is this thread's again. A screenshot the render thread did not
  // write is read from the last picture presented.
  if (graphics->screenshotPath[0] && !graphics->screenshotWritten.load() &&
      !graphics->manager->SaveBackBufferPng(graphics->screenshotPath))
    graphics->screenshotFailed = true;
  graphics->manager->SetPrePresentHook(nullptr, nullptr);
  delete graphics->defaultCamera;
  graphics->defaultCamera = nullptr;
  graphics->triangle.Release();
  delete graphics->manager;
  graphics->manager = nullptr;
}

int ConsoleReport(void*, const char* text, const char* caption, unsigned) {
  fprintf(stderr, "CONSOLE APP MSG BOX: %s: %s\n", caption, text);
  return 0;
}

class TalvekApp : public TrelApp {
 public:
  void ParseCommandLine() override {
    TrelApp::ParseCommandLine();
    char buffer[kCommandLineSize];
    buffer[0] = 0;
    strncat(buffer, CommandLine(), sizeof buffer - 1);
    char* save = nullptr;
    for (char* t = strtok_r(buffer, " \t", &save); t; t = strtok_r(nullptr, " \t", &save)) {
      if (strcasecmp(t, "-virtualpad") == 0) {
        if (const char* path = strtok_r(nullptr, " \t", &save)) ReadVirtualPads(path);
        continue;
      }
      if (strcasecmp(t, "-quitafterframes") != 0) continue;
      const char* value = strtok_r(nullptr, " \t", &save);
      if (!value) break;
      char* end = nullptr;
      const long frames = strtol(value, &end, 10);
      if (*end || frames < 1)
        LOG_WARN(kLogCh_Default, "Ignoring \"-quitafterframes %s\": not a frame count", value);
      else m_quitAfterFrames = frames;
    }
    ParseGraphicsOptions(CommandLine(), &m_graphics);
  }

  bool Init() override {
    m_initialised = true;
    // Packs are mounted and the IO threads run before anything reads data: the
    // prototypes, the effect files and the level come through the resource system.
    StartResources();
    // A termination signal during start-up skips what is left of it; the frame
    // loop then closes the window and Shutdown takes down what did start.
    if (platform::window::TerminationRequested()) return true;
    StartScripts();
    if (platform::window::TerminationRequested()) return true;
    // Virtual pads stand beside the real ones before the devices are found.
    if (m_padsRead && !m_pads.AttachPads(nullptr, nullptr))
      LOG_WARN(kLogCh_Input, "-virtualpad: no virtual pads could be made; going on without them");
    // The console sees every device event before anything else does.
    InputDeviceManager::Instance().SetEventCallback(
        [](const InputEvent& event, void*) { Console::Instance().HandleKey(event); }, nullptr);
    InputDeviceManager::Instance().Init();
    InputManager::Instance().LoadBindings();
    platform::window::ShowWindow(m_window->window);
    UpdateClientSize();
    if (!CreateGraphics(this, &m_graphics)) {
      DestroyGraphics(&m_graphics);
      return false;
    }
    Log::Get().Printf(kLogCh_All, kLogLevel_Info, "Window \"%s\" open, %dx%d", m_name,
                      m_clientWidth, m_clientHeight);
    if (platform::window::TerminationRequested()) return true;
    // Playback asks the global event list from the first step on.
    MergeStartupEventList("Seed");
    m_graphics.scene->StartRenderThread();
    // The blocking load: the heartbeat keeps the render thread's device hand-over alive.
    AutoSwap heartbeat;
    m_level.Start(GameLevel::kDefaultLevel);
    heartbeat.Stop();
    return true;
  }

  void Shutdown() override {
    // The entities go while their prototypes and scripts still exist.
    m_level.Stop();
    ShutdownScripts();
    // The merged lists' events go with their resources.
    AnimEventList::ResetGlobal();
    ShutdownResources();
    DestroyGraphics(&m_graphics);
    InputManager::Instance().Shutdown();
    InputDeviceManager::Instance().Shutdown();
    m_pads.DetachPads();
    Log::Get().Printf(kLogCh_All, kLogLevel_Info, "Closed after %ld frames, %.2f s", m_frames,
                      m_totalTime);
  }

  void Tick(float dt) override {
    const double start = platform::time::Seconds();
    ServeResources();
    // The devices are read only while the window is active.
    if (m_padsRead) m_pads.Apply(uint32_t(m_frames + 1));
    if (IsActive()) {
      InputDeviceManager::Instance().Poll(dt, true);
      InputManager::Instance().Update(dt);
    }
    Console::Instance().Update(dt);
    if (m_graphics.scene) m_graphics.scene->UpdateClimateStandIn();
    if (m_graphics.scene) m_graphics.scene->UpdateFocus(ViewCamera(&m_graphics));
    // An automatic run closes the window the way a user does; its screenshot is of
    // the frame built now.
    if (++m_frames == m_quitAfterFrames) {
      m_graphics.screenshotDue.store(true);
      platform::window::InjectClose(m_window->window);
    }
    m_tickTime = Smooth(m_tickTime, platform::time::Seconds() - start);
  }

  // The render targets follow the window's size.
  void OnResize() override {
    if (m_graphics.scene && m_graphics.scene->TargetSet())
      m_graphics.scene->TargetSet()->Resize(uint32_t(m_clientWidth), uint32_t(m_clientHeight));
  }

  bool HandleWindowMessage(uint32_t message, uint64_t, int64_t) override {
    // The device goes while its window still exists.
    if (message == platform::window::kMsg_Destroy) DestroyGraphics(&m_graphics);
    return false;
  }
  // Waits for the render thread to take the previous frame, within what is left
  // of a 30-a-second frame, then builds the next one from the view camera.
  bool PrepareFrame(float) override {
    SceneGraph* scene = m_graphics.scene;
    if (!scene) return false;
    const double start = platform::time::Seconds();
    const double spent = (m_prepareTime + m_submitTime + m_tickTime) * 1000.0;
    const double left = 1000.0 / 30.0 - spent - 1.0;
    const uint32_t budget = left < 3.0 ? 1u : left > 30.0 ? 30u : uint32_t(left);
    if (!scene->WaitForPendingFrame(budget)) return false;
    scene->BuildFrame(scene->BeginFrame(), ViewCamera(&m_graphics));
    m_prepareTime = Smooth(m_prepareTime, platform::time::Seconds() - start);
    return true;
  }
  void Render() override {
    SceneGraph* scene = m_graphics.scene;
    if (!scene) return;
    const double start = platform::time::Seconds();
    {
      platform::thread::LockGuard guard(scene->BuiltFrameLock());
      if (SceneFrame* frame = scene->BuiltFrame())
        frame->SetOverlay(FlashManager::Get().CaptureRenderSnapshot());
    }
    scene->SubmitFrame();
    m_submitTime = Smooth(m_submitTime, platform::time::Seconds() - start);
  }

  bool Initialised() const { return m_initialised; }
  // An automatic run whose requested output was not written has failed.
  bool OutputFailed() const { return m_graphics.screenshotFailed; }

 private:
  static double Smooth(double average, double sample) { return average * 0.9 + sample * 0.1; }

  // "-virtualpad FILE": a timeline of pad and key changes played frame by frame. A
  // file that does not read is reported and the program goes on without it.
  void ReadVirtualPads(const char* path) {
    if (!platform::file::IsRegularFile(path)) {
      LOG_WARN(kLogCh_Input, "-virtualpad %s: not a readable file; going on without it", path);
      return;
    }
    platform::file::Handle file =
        platform::file::Open(path, platform::file::kOpenExisting, platform::file::kAccessRead);
    const int64_t size = file == platform::file::kInvalidHandle ? -1 : platform::file::Size(file);
    constexpr int64_t kLargest = 64 << 20;
    Array<char> text(kMem_Input);
    if (size >= 0 && size <= kLargest) {
      text.Resize(uint32_t(size));
      if (platform::file::ReadAt(file, text.Data(), uint64_t(size), 0) != size) text.Clear();
      else m_padsRead = true;
    }
    if (file != platform::file::kInvalidHandle) platform::file::Close(file);
    if (!m_padsRead) {
      LOG_WARN(kLogCh_Input, "-virtualpad %s: not read; going on without it", path);
      return;
    }
    String error;
    if (!m_pads.Parse(text.Data(), text.Count(), path, &error)) {
      LOG_WARN(kLogCh_Input, "%s; going on without it", error.CStr());
      m_padsRead = false;
    }
  }

  PadTimeline m_pads;
  bool m_padsRead = false;
  long m_frames = 0;
  long m_quitAfterFrames = 0;
  double m_prepareTime = 0.0, m_submitTime = 0.0, m_tickTime = 0.0;  // seconds
  bool m_initialised = false;
  GameGraphics m_graphics;
  GameLevel m_level;
};

// Live blocks of the category the program holds. A graphics driver's compiler
// keeps some "Title Misc" blocks for the life of the process (a cold shader
// cache makes it compile), so blocks that libraries took are left out.
int64_t ProgramBlocks(const MemoryManager& memory, MemoryCategory category) {
  const int64_t count = memory.Stats(category).count;
  return category == kMem_TitleMisc ? count - memory.LibraryBlocks() : count;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, so a crash anywhere in start-up (roots, KQCONFIG, the command
  // line) still leaves a dump.
  KQApp::InstallCrashFilter();
  // Before any other engine service: the thread records and the float mode.
  InitMainThread();
  Log& log = Log::Init();
  log.AddListener(&StderrListener, nullptr);
  log.SetReportHandler(&ConsoleReport);

  // The video system and its graphics driver first: the driver keeps blocks of its
  // own (through the global new) for the life of the process.
  platform::window::Startup();
  WarmUpGraphicsDriver();
  // The data and save folders come from the nearest KQCONFIG.
  InitFrameworkRoots();
  const FrameworkRoots& roots = GetFrameworkRoots();
  File::SetReadRoot(roots.read);
  File::SetWriteRoot(roots.write);
  File::SetUserRoot(roots.user);
  log.Printf(kLogCh_All, kLogLevel_Info, "Roots: read \"%s\", write \"%s\", user \"%s\"",
             roots.read, roots.write, roots.user);
  // Registries that live as long as the process.
  RegisterLanguageEnum();
  RegisterGraphicsTypes();
  RegisterBlobType();
  RegisterResourceClasses();
  RegisterInstallManifestClass();
  InitAnimGlobals();
  // The resource types' schema hashes build attribute lists kept for the process.
  Rs_DescriptorRegistry::Instance().FinalizeSchemas();
  GameLevel::PrepareProcessCaches();
  MemoryManager& memory = MemoryManager::Instance();
  int64_t countsAtStart[kMemoryCategoryCount];
  for (int c = 0; c < kMemoryCategoryCount; ++c)
    countsAtStart[c] = ProgramBlocks(memory, MemoryCategory(c));

  InputDeviceManager::Instance().InstallHook();
  KQApp::SetCommandLine(argc, argv);
  TalvekApp* app = new (kMem_App) TalvekApp();
  app->ParseCommandLine();
  app->Run();
  const bool ran = app->Initialised() && !app->OutputFailed();
  delete app;
  InputDeviceManager::Instance().RemoveHook();
  // Names the run interned and no longer holds (prototype names among them) go
  // before the blocks are counted: a whole pass of the table.
  for (uint32_t i = 0; i < NameTable::kSlotCount / NameTable::kPurgeStride; ++i)
    NameTable::Instance().Purge();

  // Blocks can still be let go just after the run: a joined thread's exit
  // destructors run after the join. Only blocks that stay count as left behind.
  auto unsettled = [&] {
    for (int c = 0; c < kMemoryCategoryCount; ++c)
      if (ProgramBlocks(memory, MemoryCategory(c)) != countsAtStart[c]) return true;
    return false;
  };
  for (int waited = 0; waited < 50 && unsettled(); ++waited) platform::time::SleepMs(10);
  for (int c = 0; c < kMemoryCategoryCount; ++c) {
    const int64_t now = ProgramBlocks(memory, MemoryCategory(c));
    if (now != countsAtStart[c])
      LOG_WARN(kLogCh_Default, "Memory category \"%s\": %lld blocks at exit, %lld at start",
               MemoryManager::CategoryName(MemoryCategory(c)), static_cast<long long>(now),
               static_cast<long long>(countsAtStart[c]));
  }

  log.RemoveListener(nullptr, &StderrListener);
  return ran ? 0 : 1;
}
