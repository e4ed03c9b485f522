#pragma once
// The application frame: the one window and its message handling, the frame loop and
// its timing, the window options of the command line, and the crash filter. An
// abstract base; the game's application class fills Init, Shutdown and Tick.
// Everything runs on the main thread, except CrashFilter (the crashing thread).
#include <cstdint>

namespace platform::window {
struct Window;
}
namespace platform::crash {
struct CrashInfo;
}
namespace pgpu {
class Device;
struct PresentParameters;
}  // namespace pgpu

class KQApp {
 public:
  // Allocated in category "App", alignment 16.
  struct WindowRecord {
    platform::window::Window* window;
    uint32_t reserved[2];  // zero
    // A device made by someone else for the graphics manager to use (null in the game).
    pgpu::Device* externalDevice;
    // Published by the graphics manager for renderers that draw beside it.
    pgpu::Device* device;
    pgpu::PresentParameters* presentParameters;
  };

  // The clock the frame loop reads and sleeps on; tests replace it.
  struct FrameClock {
    int64_t (*counter)();
    int64_t (*frequency)();
    void (*sleepMs)(uint32_t milliseconds);
    int (*processorCount)();
  };

  enum : uint32_t { kOption_SyncFrameRate = 1u << 0, kOption_Fullscreen = 1u << 2 };
  static constexpr int kCommandLineSize = 1024;

  KQApp();
  virtual ~KQApp();

  // True when the main loop shall run.
  virtual bool Init() = 0;
  virtual void Shutdown() = 0;
  virtual void Tick(float dt) = 0;
  // True when a frame shall be rendered now.
  virtual bool PrepareFrame(float dt);
  virtual void Render();
  // After the client size changed (ClientWidth/ClientHeight are fresh).
  virtual void OnResize();
  // Free for subclasses; the frame never calls these.
  virtual void Reserved1();
  virtual void Reserved2();
  virtual void OnDeactivate();
  virtual void OnActivate();
  // Sends the close message to the window; returns what the window answers.
  virtual int64_t RequestQuit();
  virtual void Reserved3();
  // Sees every message the frame passes on to the default handling; the frame
  // ignores the answer.
  virtual bool HandleWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam);
  // Reads "-width", "-height", "-fullscreen", "-syncframerate" from the command line
  // (SetCommandLine); subclasses call this first, then read their own options.
  virtual void ParseCommandLine();

  // Creates the window; when Init agrees, runs the loop until the window has closed,
  // then Shutdown. Frees the window record either way.
  void Run();
  // False when the window cannot be made.
  bool CreateAppWindow();
  void MainLoop();
  void UpdateClientSize();
  static int64_t WndProc(platform::window::Window* window, uint32_t message, uint64_t wParam,
                         int64_t lParam);

  // The process command line: argv joined with blanks; only the first 1,023
  // characters are kept.
  // Installs the crash filter that writes the dump and reports; the program's first
  // call, so a crash anywhere in start-up leaves a dump. Later calls change nothing.
  static void InstallCrashFilter();
  static void SetCommandLine(int argc, const char* const* argv);
  static void SetCommandLineText(const char* text);
  static const char* CommandLine();
  // Null restores the system clock.
  static void SetFrameClock(const FrameClock* clock);

  const char* Name() const { return m_name; }
  WindowRecord* GetWindowRecord() const { return m_window; }
  float Dt() const { return m_dt; }
  double TotalTime() const { return m_totalTime; }
  int RequestedWidth() const { return m_requestedWidth; }
  int RequestedHeight() const { return m_requestedHeight; }
  bool IsRunning() const { return m_running != 0; }
  bool IsActive() const { return m_active != 0; }
  float FrameBudget() const { return m_frameBudget; }
  int ClientWidth() const { return m_clientWidth; }
  int ClientHeight() const { return m_clientHeight; }
  uint32_t AppFlags() const { return m_appFlags; }
  uint32_t OptionFlags() const { return m_optionFlags; }
  // "-fixedframetime S": every pass advances the frame clock S seconds; 0 when off.
  float FixedFrameTime() const { return m_fixedFrameTime; }

 protected:
  const char* m_name;  // also the window title
  WindowRecord* m_window;
  float m_dt;
  double m_totalTime;
  int32_t m_requestedWidth;
  int32_t m_requestedHeight;
  uint8_t m_running;
  uint8_t m_active;
  float m_frameBudget;  // seconds; an inactive single-processor loop sleeps up to it
  int32_t m_clientWidth;
  int32_t m_clientHeight;
  uint32_t m_appFlags;  // read by subclasses only
  uint32_t m_optionFlags;
  float m_fixedFrameTime;  // seconds a pass; 0 follows the clock
};

// The one application object, set by CreateAppWindow; the window procedure uses it.
extern KQApp* g_app;
// The current window record; null when there is none.
extern KQApp::WindowRecord* g_windowRecord;

// Turns a key message into a key event for every keyboard device.
void ForwardKeyMessage(uint32_t virtualKey, uint32_t message);

// The crash filter: records the crash on the context stack, writes "KQDumpR1-1.dmp"
// in the current folder, calls the report handler (caption "Callstack"). Returns 1:
// the process ends. Runs on the crashing thread, in a signal handler.
int CrashFilter(const platform::crash::CrashInfo& info);
// Called first by the crash filter, so files being written (input recordings) are
// flushed and closed before the process ends. Null removes it. Start-up only.
void SetCrashFlush(void (*flush)());
