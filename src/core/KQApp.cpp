/*
 * Takes one window through its life: Run opens it, calls Init, alternates messages and frames,
 * then calls Shutdown and frees the window record. Messages arrive in the static WndProc, which
 * finds the object through g_app. A close message destroys the window, the destroy message posts
 * quit, and quit ends the loop. The command line sits in a static buffer that has to be filled
 * before ParseCommandLine reads it. The crash filter works from static buffers too, with the dump
 * name written when the filter is installed.
 */
#include "core/KQApp.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/InputHook.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "platform/Crash.h"
#include "platform/Fpu.h"
#include "platform/Time.h"
#include "platform/Window.h"

KQApp* g_app = nullptr;
KQApp::WindowRecord* g_windowRecord = nullptr;

namespace {

// While the user drags the window frame, size changes are only noted; the frame
// resizes once when the drag ends.
bool g_insideSizeMove = false;
bool g_resizeHappened = false;

char g_commandLine[KQApp::kCommandLineSize];

const KQApp::FrameClock kSystemClock{&platform::time::PerfCounter, &platform::time::PerfFrequency,
                                     &platform::time::SleepMs, &platform::time::ProcessorCount};
const KQApp::FrameClock* g_clock = &kSystemClock;

// Filled before any crash can reach the filter, so the filter formats nothing.
char g_dumpName[32];
char g_crashText[32];
char g_crashReport[1] = "";  // nothing fills the crash report text
void (*g_crashFlush)() = nullptr;

void StopAllRumble() {
  if (void (*stop)() = GetInputHook().stopAllRumble) stop();
}

// A window size from the command line: digits only, 1 to 16384. atoi would turn
// "abc" into 0, and a window of width 0 cannot be made.
bool ParseSize(const char* text, int32_t* out) {
  if (!*text) return false;
  long value = 0;
  // The range test inside the loop also prevents overflow: value is at most 16384 before each
  // step, so "99999999999" is refused at its fifth digit.
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > 16384) return false;
  }
  if (value < 1) return false;
  *out = int32_t(value);
  return true;
}

// A frame length in seconds: a plain decimal above 0 and at most 1.
bool ParseFrameTime(const char* text, float* out) {
  char* end = nullptr;
  const double value = strtod(text, &end);
  // The whole token has to be a number: "0.02" passes, while "0.02s" leaves end at the "s" and is
  // refused. On refusal *out keeps its old value.
  if (end == text || *end || !std::isfinite(value) || value <= 0.0 || value > 1.0) return false;
  *out = float(value);
  return true;
}

// Writes exactly eight lower-case digits from the last to the first and no terminator: 0xC0000005
// gives "c0000005". It calls no library function, so the crash filter can use it.
void WriteHex32(char* out, uint32_t value) {
  for (int i = 7; i >= 0; --i) {
    out[i] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  }
}

}  // namespace

KQApp::KQApp()
    : m_name("TALVEK"),
      m_window(nullptr),
      m_dt(0.0f),
      m_totalTime(0.0),
      m_requestedWidth(1280),
      m_requestedHeight(720),
      m_running(1),
      m_active(1),
      m_frameBudget(0.05f),
      m_clientWidth(1280),
      m_clientHeight(720),
      m_appFlags(0xB3),
      m_optionFlags(0),
      m_fixedFrameTime(0.0f) {}

KQApp::~KQApp() {
  // Compared first, so destroying another instance leaves the current application in place.
  if (g_app == this) g_app = nullptr;
}

// With this default nothing is rendered, and the loop sleeps 1 ms after each Tick.
bool KQApp::PrepareFrame(float) { return false; }
void KQApp::Render() {}
void KQApp::OnResize() {}
void KQApp::Reserved1() {}
void KQApp::Reserved2() {}
void KQApp::OnDeactivate() {}
void KQApp::OnActivate() {}
void KQApp::Reserved3() {}
bool KQApp::HandleWindowMessage(uint32_t, uint64_t, int64_t) { return false; }

// The close message goes through WndProc, which destroys the window. The loop sees the resulting
// quit only on a later pass, so a Tick that calls this still runs to its end.
int64_t KQApp::RequestQuit() {
  return platform::window::SendMessage(m_window ? m_window->window : nullptr,
                                       platform::window::kMsg_Close, 0, 0);
}

void KQApp::SetCommandLine(int argc, const char* const* argv) {
  size_t used = 0;
  for (int i = 0; i < argc && argv[i]; ++i) {
    // The bound leaves the last byte of the buffer free for the terminator written at the end.
    if (i > 0 && used < sizeof g_commandLine - 1) g_commandLine[used++] = ' ';
    // An argument with blanks or quotes stays one token for the game's splitter:
    // quoted, with its own quotes and backslashes escaped by a backslash.
    const bool quote = strpbrk(argv[i], " \t\"") != nullptr;
    if (quote && used < sizeof g_commandLine - 1) g_commandLine[used++] = '"';
    for (const char* p = argv[i]; *p && used < sizeof g_commandLine - 1; ++p) {
      if (quote && (*p == '"' || *p == '\\')) {
        // An escape needs two bytes besides the terminator. Without room for both it is dropped
        // whole, so the text never ends in a lone backslash.
        if (used + 2 >= sizeof g_commandLine) break;
        g_commandLine[used++] = '\\';
      }
      g_commandLine[used++] = *p;
    }
    if (quote && used < sizeof g_commandLine - 1) g_commandLine[used++] = '"';
  }
  g_commandLine[used] = 0;
}

void KQApp::SetCommandLineText(const char* text) {
  // strncat appends, so the old text has to go first; null text therefore leaves an empty command
  // line.
  g_commandLine[0] = 0;
  if (text) strncat(g_commandLine, text, sizeof g_commandLine - 1);
}

const char* KQApp::CommandLine() { return g_commandLine; }

// Only the pointer is kept, so the clock has to outlive its use. MainLoop fetches it once at its
// start, and a change made during the loop has no effect on that run.
void KQApp::SetFrameClock(const FrameClock* clock) { g_clock = clock ? clock : &kSystemClock; }

void KQApp::ParseCommandLine() {
  if (!g_commandLine[0]) return;
  char buffer[kCommandLineSize];
  // strtok_r writes terminators into the text it splits, so it works on a copy and CommandLine
  // still returns the full line.
  memcpy(buffer, g_commandLine, sizeof buffer);
  // 1,023 characters hold at most 512 tokens, single characters with one blank between them, so
  // the 513 entries cannot overflow.
  const char* tokens[kCommandLineSize / 2 + 1];
  int count = 0;
  char* save = nullptr;
  for (char* t = strtok_r(buffer, " \t", &save); t; t = strtok_r(nullptr, " \t", &save))
    tokens[count++] = t;
  for (int i = 0; i < count; ++i) {
    const char* t = tokens[i];
    const bool width = strcasecmp(t, "-width") == 0;
    if (width || strcasecmp(t, "-height") == 0) {
      if (i + 1 >= count) continue;  // nothing follows: ignored
      // The next token is consumed as the value whatever it is: "-width -fullscreen" warns and
      // does not turn full screen on. A refused value leaves the earlier size, and of two valid
      // ones the later wins.
      const char* value = tokens[++i];
      if (!ParseSize(value, width ? &m_requestedWidth : &m_requestedHeight))
        LOG_WARN(kLogCh_Default, "Ignoring \"%s %s\": not a window size from 1 to 16384", t, value);
    } else if (strcasecmp(t, "-fullscreen") == 0) {
      m_optionFlags |= kOption_Fullscreen;
    } else if (strcasecmp(t, "-syncframerate") == 0) {
      m_optionFlags |= kOption_SyncFrameRate;
    } else if (strcasecmp(t, "-fixedframetime") == 0) {
      if (i + 1 >= count) continue;
      const char* value = tokens[++i];
      if (!ParseFrameTime(value, &m_fixedFrameTime))
        LOG_WARN(kLogCh_Default, "Ignoring \"%s %s\": not a frame time above 0 and at most 1 s", t,
                 value);
    }
  }
}

void KQApp::InstallCrashFilter() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  memcpy(g_dumpName, "KQDumpR1-1.dmp", sizeof "KQDumpR1-1.dmp");
  Log::Get();  // built now, never first inside the filter
  platform::crash::InstallFilter(&CrashFilter);
}

bool KQApp::CreateAppWindow() {
  // Set before the window exists, because messages sent while it is being created already reach
  // WndProc. m_window is still null then, which UpdateClientSize checks for.
  g_app = this;
  InstallCrashFilter();
  platform::fpu::SetGameMode();
  platform::window::Window* window =
      platform::window::CreateWindow(m_name, m_requestedWidth, m_requestedHeight, &KQApp::WndProc);
  FAIL_IF_V(!window, false, kLogCh_Default, "Cannot create the %dx%d window: %s", m_requestedWidth,
            m_requestedHeight, platform::window::LastError());
  // Out of memory here ends the program with a message: there is no frame without it.
  WindowRecord* record = new (kMem_App) WindowRecord{window, {0, 0}, nullptr, nullptr, nullptr};
  m_window = record;
  g_windowRecord = record;
  return true;
}

void KQApp::Run() {
  if (!CreateAppWindow()) return;
  // Terminated before anything started: nothing to shut down, but say so.
  if (platform::window::TerminationRequested())
    Log::Get().Printf(kLogCh_All, kLogLevel_Info,
                      "start-up not begun: termination requested while the window opened");
  else if (Init()) {
    // Shutdown is paired with a successful Init; when Init returns false neither the loop nor
    // Shutdown runs.
    MainLoop();
    m_running = 0;
    Shutdown();
  }
  if (m_window) {
    platform::window::DestroyWindow(m_window->window);  // still open when Init refused
    // Freed only after Shutdown, so the game's own clean-up can still read the record. Both
    // pointers to it are cleared together.
    delete m_window;
    m_window = nullptr;
    g_windowRecord = nullptr;
  }
  platform::window::Shutdown();
}

void KQApp::UpdateClientSize() {
  int w = 0, h = 0;
  // If the size cannot be read, the previous client size stays.
  if (m_window && platform::window::GetClientSize(m_window->window, &w, &h)) {
    m_clientWidth = w;
    m_clientHeight = h;
  }
}

void KQApp::MainLoop() {
  const FrameClock& clock = *g_clock;
  const double secondsPerTick = 1.0 / double(clock.frequency());
  // Timing starts here, so the time spent in Init does not count towards the first frame.
  int64_t previous = clock.counter();
  m_dt = 0.0f;
  m_totalTime = 0.0;
  platform::window::Message msg{nullptr, platform::window::kMsg_None, 0, 0};
  platform::window::PeekMessage(&msg, false);
  while (msg.message != platform::window::kMsg_Quit) {
    // Every waiting message is handled before the next frame.
    if (platform::window::PeekMessage(&msg, true)) {
      platform::window::DispatchMessage(msg);
      // Going back to the loop condition lets a quit message end the loop before another Tick.
      continue;
    }
    // Repeated on each pass, so a floating-point mode changed by a message handler or by the last
    // frame does not carry over into Tick.
    platform::fpu::SetGameMode();
    int64_t current = clock.counter();
    int64_t delta = current - previous;
    m_dt = float(double(delta) * secondsPerTick);
    // A background window on a single processor leaves the processor to others.
    if (!m_active && clock.processorCount() == 1) {
      // With the 0.05 s budget, a pass of 0.010 s sleeps 40 ms. At 0.0497 s the remainder rounds
      // to 0 and there is no sleep; past the budget it is negative.
      const int ms = int(roundf((m_frameBudget - m_dt) * 1000.0f));
      if (ms >= 1) {
        clock.sleepMs(uint32_t(ms));
        // The clock is read again so that the sleep counts as part of this pass.
        current = clock.counter();
        delta = current - previous;
        m_dt = float(double(delta) * secondsPerTick);
      }
    }
    // An automatic run's clock: every pass the same length, whatever the machine.
    if (m_fixedFrameTime > 0.0f) m_dt = m_fixedFrameTime;
    Tick(m_dt);
    // Asked after Tick, so the decision sees this pass's state. A pass without a frame gives up
    // the processor for 1 ms instead of spinning.
    if (PrepareFrame(m_dt)) Render();
    else clock.sleepMs(1);
    // Added after Tick and Render, so during a pass TotalTime still excludes that pass. The sum
    // uses the double value, not m_dt, to avoid piling up float rounding.
    m_totalTime +=
        m_fixedFrameTime > 0.0f ? double(m_fixedFrameTime) : double(delta) * secondsPerTick;
    // The reading taken before Tick becomes the new base, so the time spent in Tick, Render and
    // the short sleep falls into the next delta and none is lost.
    previous = current;
  }
}

int64_t KQApp::WndProc(platform::window::Window* window, uint32_t message, uint64_t wParam,
                       int64_t lParam) {
  // Null for messages that arrive before CreateAppWindow; the cases below that use the object
  // check for it.
  KQApp* app = g_app;
  switch (message) {
    case platform::window::kMsg_Destroy:
      platform::window::PostQuitMessage(0);
      break;
    case platform::window::kMsg_Size:
      if (g_insideSizeMove) {
        g_resizeHappened = true;
      } else if (app) {
        app->UpdateClientSize();
        app->OnResize();
      }
      break;
    case platform::window::kMsg_EnterSizeMove:
      g_insideSizeMove = true;
      g_resizeHappened = false;
      break;
    case platform::window::kMsg_ExitSizeMove:
      g_insideSizeMove = false;
      // A drag that only moved the window leaves the flag false, so OnResize is not called.
      if (g_resizeHappened && app) {
        app->UpdateClientSize();
        app->OnResize();
      }
      break;
    case platform::window::kMsg_Close:
      StopAllRumble();
      platform::window::ClipCursor(nullptr);
      platform::window::DestroyWindow(window);
      // The window is already destroyed here, so the message goes neither to HandleWindowMessage
      // nor to the default handling.
      return 0;
    case platform::window::kMsg_ActivateApp:
      if (!app) break;
      // Acts only on a change of state, so a repeated message does not call OnActivate twice.
      // m_active starts at 1, so an activation at start-up does nothing here.
      if (wParam != 0 && !app->m_active) {
        app->m_active = 1;
        app->OnActivate();
        platform::window::ShowCursor(false);
        platform::window::ClipCursor(window);
      } else if (wParam == 0 && app->m_active) {
        // Changed before the call, so IsActive is already false inside OnDeactivate.
        app->m_active = 0;
        app->OnDeactivate();
        platform::window::ShowCursor(true);
        platform::window::ClipCursor(nullptr);
        StopAllRumble();
      }
      break;
    case platform::window::kMsg_KeyDown:
    case platform::window::kMsg_KeyUp:
      ForwardKeyMessage(uint32_t(wParam), message);
      break;
    case platform::window::kMsg_SysKeyDown:
    case platform::window::kMsg_SysKeyUp:
      ForwardKeyMessage(uint32_t(wParam), message);
      // Only Alt+Enter and Alt+F4 reach the default handling (Alt+F4 closes).
      if (wParam != platform::window::kVK_Return && wParam != platform::window::kVK_F4) return 0;
      break;
    default:
      break;
  }
  // Messages that returned above, the close message and most system keys, do not get here.
  if (app) app->HandleWindowMessage(message, wParam, lParam);
  return platform::window::DefWindowProc(window, message, wParam, lParam);
}

void ForwardKeyMessage(uint32_t virtualKey, uint32_t message) {
  KeyEvent event;
  event.scanCode = platform::window::VirtualKeyToKeyCode(virtualKey);
  event.down =
      message == platform::window::kMsg_KeyDown || message == platform::window::kMsg_SysKeyDown;
  event.system =
      message == platform::window::kMsg_SysKeyDown || message == platform::window::kMsg_SysKeyUp;
  // The message names only its own key, so the state of Shift and Ctrl is asked for separately.
  event.shift = platform::window::KeyIsDown(platform::window::kVK_Shift);
  event.ctrl = platform::window::KeyIsDown(platform::window::kVK_Control);
  if (void (*forward)(const KeyEvent&) = GetInputHook().keyEvent) forward(event);
}

void SetCrashFlush(void (*flush)()) { g_crashFlush = flush; }

int CrashFilter(const platform::crash::CrashInfo& info) {
  // Runs before the dump and the report, so a failure in either cannot cost the files being
  // flushed.
  if (g_crashFlush) g_crashFlush();
  memcpy(g_crashText, "Crash: 0x", 9);
  WriteHex32(g_crashText + 9, info.code);
  // Nine characters of prefix and eight digits fill indices 0 to 16, as in "Crash: 0xc0000005".
  g_crashText[17] = 0;
  CrashContextStack::Push(g_crashText);  // refused when four entries are there
  // The name is empty until InstallCrashFilter has run; then no dump is written.
  if (g_dumpName[0]) platform::crash::WriteMinidump(g_dumpName, info);
  Log::Get().Report(g_crashReport, "Callstack", kReport_Ok, nullptr);
  CrashContextStack::Pop();
  platform::time::SleepMs(250);
  return 1;
}
