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
#include "particles/ParticleManager.h"
#include "rules/GameProfile.h"
#include "game/GameApp.h"
#include "game/GameCommandLine.h"
#include "game/GameGraphics.h"
#include "game/GameLevel.h"
#include "game/GameLevelList.h"
#include "game/GameEnumerations.h"
#include "game/GameScene.h"
#include "game/ProgramTypes.h"
#include "game/ResourceBuildStamp.h"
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
#include "scene/RenderDemo.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "script/ConfigScript.h"
#include "cutscene/TutorialCardSet.h"

namespace {

void StderrListener(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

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
      if (strcasecmp(t, "-debugcamera") == 0) {
        SetDebugCameraForced(true);
        continue;
      }
      if (strcasecmp(t, "-camtrace") == 0) {
        SetCameraTrace(true);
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
    m_initResult = TrelApp::Init();
    if (m_initResult && m_graphics.scene)
      Log::Get().Printf(kLogCh_All, kLogLevel_Info, "Window \"%s\" open, %dx%d", m_name,
                        m_clientWidth, m_clientHeight);
    return m_initResult;
  }

  void BeforeInputDevices() override {
    // Virtual pads stand beside the real ones before the devices are found.
    if (m_padsRead && !m_pads.AttachPads(nullptr, nullptr))
      LOG_WARN(kLogCh_Input, "-virtualpad: no virtual pads could be made; going on without them");
  }

  void Shutdown() override {
    TrelApp::Shutdown();
    m_pads.DetachPads();
    Log::Get().Printf(kLogCh_All, kLogLevel_Info, "Closed after %ld frames, %.2f s", m_frames,
                      m_totalTime);
  }

  void Tick(float dt) override {
    if (m_padsRead) m_pads.Apply(uint32_t(m_frames + 1));
    TrelApp::Tick(dt);
    // An automatic run closes the window the way a user does; its screenshot is of
    // the frame built now.
    if (m_graphics.screenshotArmed) {
      const double now = platform::time::Seconds();
      m_graphics.screenshotWaitedSeconds = now - m_graphics.screenshotArmedAt;
      if (now - m_graphics.screenshotLastFrameAt > kScreenshotStallSeconds) {
        // No frame was prepared to take: the picture last presented is read at exit.
        LOG_WARN(kLogCh_Render,
                 "-screenshot: no frame was prepared within %.0f s: the picture last "
                 "presented is taken",
                 kScreenshotStallSeconds);
        m_graphics.screenshotArmed = false;
        platform::window::InjectClose(m_window->window);
      }
    }
    if (++m_frames == m_quitAfterFrames) {
      if (m_graphics.screenshotPath[0] && m_graphics.scene) {
        // The frame prepared next (or a later, settled one) is taken; it closes then.
        m_graphics.screenshotArmed = true;
        m_graphics.screenshotWaited = 0;
        m_graphics.screenshotArmedAt = platform::time::Seconds();
        m_graphics.screenshotLastFrameAt = m_graphics.screenshotArmedAt;
        m_graphics.screenshotWaitedSeconds = 0.0;
      } else {
        m_graphics.screenshotDue.store(true);
        platform::window::InjectClose(m_window->window);
      }
    }
  }

  bool HandleWindowMessage(uint32_t message, uint64_t, int64_t) override {
    // The device goes while its window still exists, so the take-down's steps
    // that lead to it run here, in their order: the render thread stops, the game
    // ends, the level's objects go, then the scene graph and the device.
    if (message == platform::window::kMsg_Destroy && m_graphics.manager) {
      Log::Get().Printf(kLogCh_All, kLogLevel_Info,
                        "take-down at the window's close: render thread, game, simulation "
                        "manager, scene graph and graphics device");
      // The particle systems go before the render workers and the entities, after
      // the render thread's last frame (its snapshots draw into their rings).
      StopRendering(&m_graphics);
      ParticleManager::Shutdown();
      EndGameSession();
      StopSimulation();
      DestroyGraphics(&m_graphics);
    }
    return false;
  }
  // The run failed: start-up stopped short without the configuration asking.
  bool StartupFailed() const { return m_initialised && !m_initResult && !EndReason(); }
  bool Initialised() const { return m_initialised; }
  // An automatic run whose requested output was not written has failed.
  bool OutputFailed() const { return m_graphics.screenshotFailed; }

 private:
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
  bool m_initialised = false;
  bool m_initResult = false;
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
  // Asked for the options: nothing starts.
  if (WantsUsage(argc, argv)) {
    fputs(ProgramUsage(), stdout);
    return 0;
  }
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
  RegisterProgramTypes();
  GameLevel::PrepareProcessCaches();
  PrepareProfileSaveTypes();
  MemoryManager& memory = MemoryManager::Instance();
  int64_t countsAtStart[kMemoryCategoryCount];
  for (int c = 0; c < kMemoryCategoryCount; ++c)
    countsAtStart[c] = ProgramBlocks(memory, MemoryCategory(c));

  InputDeviceManager::Instance().InstallHook();
  KQApp::SetCommandLine(argc, argv);
  TalvekApp* app = new (kMem_App) TalvekApp();
  app->ParseCommandLine();
  app->Run();
  const bool ran = app->Initialised() && !app->StartupFailed() && !app->OutputFailed();
  const int fatalExitCode = app->FatalExitCode();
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

  log.Printf(kLogCh_All, kLogLevel_Info, "engine threads running at exit: %d",
             Thread::RunningCount());
  log.RemoveListener(nullptr, &StderrListener);
  if (fatalExitCode) return fatalExitCode & 0xFF;
  return ran ? 0 : 1;
}
