// The game program: opens the window and runs the frame loop until it is closed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/FrameworkConfig.h"
#include "core/KQApp.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/Thread.h"
#include "game/InputManager.h"
#include "platform/Window.h"
#include "reflect/Language.h"
#include "resources/File.h"

namespace {

void StderrListener(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

int ConsoleReport(void*, const char* text, const char* caption, unsigned) {
  fprintf(stderr, "CONSOLE APP MSG BOX: %s: %s\n", caption, text);
  return 0;
}

class TalvekApp : public KQApp {
 public:
  void ParseCommandLine() override {
    KQApp::ParseCommandLine();
    char buffer[kCommandLineSize];
    buffer[0] = 0;
    strncat(buffer, CommandLine(), sizeof buffer - 1);
    char* save = nullptr;
    for (char* t = strtok_r(buffer, " \t", &save); t; t = strtok_r(nullptr, " \t", &save)) {
      if (strcasecmp(t, "-quitafterframes") != 0) continue;
      const char* value = strtok_r(nullptr, " \t", &save);
      if (!value) break;
      char* end = nullptr;
      const long frames = strtol(value, &end, 10);
      if (*end || frames < 1)
        LOG_WARN(kLogCh_Default, "Ignoring \"-quitafterframes %s\": not a frame count", value);
      else
        m_quitAfterFrames = frames;
    }
  }

  bool Init() override {
    m_initialised = true;
    InputManager::Instance().AddKeyboard();
    platform::window::ShowWindow(m_window->window);
    UpdateClientSize();
    Log::Get().Printf(kLogCh_All, kLogLevel_Info, "Window \"%s\" open, %dx%d", m_name,
                      m_clientWidth, m_clientHeight);
    return true;
  }

  void Shutdown() override {
    InputManager::Instance().RemoveAllDevices();
    Log::Get().Printf(kLogCh_All, kLogLevel_Info, "Closed after %ld frames, %.2f s", m_frames,
                      m_totalTime);
  }

  void Tick(float) override {
    // An automatic run closes the window the way a user does.
    if (++m_frames == m_quitAfterFrames) platform::window::InjectClose(m_window->window);
  }

  bool Initialised() const { return m_initialised; }

 private:
  long m_frames = 0;
  long m_quitAfterFrames = 0;
  bool m_initialised = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Before any other engine service: the thread records and the float mode.
  InitMainThread();
  Log& log = Log::Init();
  log.AddListener(&StderrListener, nullptr);
  log.SetReportHandler(&ConsoleReport);

  // The video system and its graphics driver first: the driver keeps blocks of its
  // own (through the global new) for the life of the process.
  platform::window::Startup();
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
  MemoryManager& memory = MemoryManager::Instance();
  int64_t countsAtStart[kMemoryCategoryCount];
  for (int c = 0; c < kMemoryCategoryCount; ++c)
    countsAtStart[c] = memory.Stats(MemoryCategory(c)).count;

  InputManager::Instance().InstallHook();
  KQApp::SetCommandLine(argc, argv);
  TalvekApp* app = new (kMem_App) TalvekApp();
  app->ParseCommandLine();
  app->Run();
  const bool ran = app->Initialised();
  delete app;
  InputManager::Instance().RemoveHook();

  for (int c = 0; c < kMemoryCategoryCount; ++c) {
    const MemoryCategoryStats now = memory.Stats(MemoryCategory(c));
    if (now.count != countsAtStart[c])
      LOG_WARN(kLogCh_Default, "Memory category \"%s\": %lld blocks at exit, %lld at start",
               now.name, static_cast<long long>(now.count),
               static_cast<long long>(countsAtStart[c]));
  }

  log.RemoveListener(nullptr, &StderrListener);
  return ran ? 0 : 1;
}
