/*
 * Drives a KQApp through a real window, on SDL's offscreen driver by default, and checks
 * command-line options, activation, key forwarding, resizing and frame timing; the last tests
 * crash a child process and inspect its dump. TestApp runs a test's body as Init, so checks happen
 * while the window is open and injected input takes effect when Pump dispatches it. Keys and
 * rumble stops arrive in globals through the input hook that SetUp installs. A body that returns
 * false skips the frame loop; the timing tests return true and replace the clock. The crash tests
 * read the minidump by byte offsets and through lldb.
 */
#include "core/KQApp.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/InputHook.h"
#include "platform/Crash.h"
#include "platform/Window.h"
#include "support/BuiltPath.h"
#include "support/LogCapture.h"

namespace {

// What the frame hands to the input devices.
std::vector<KeyEvent> g_keys;
// The hook takes plain function pointers, which cannot carry a test object, so the records are
// globals that SetUp clears.
int g_rumbleStops = 0;
void RecordKey(const KeyEvent& e) { g_keys.push_back(e); }
void RecordStop() { ++g_rumbleStops; }

class TestApp : public KQApp {
 public:
  std::function<bool(TestApp&)> body;  // runs as Init, with the window open
  int activations = 0, deactivations = 0, resizes = 0;
  std::vector<float> dts;
  std::vector<uint32_t> hookMessages;
  int quitAfterTicks = 0;

  bool Init() override { return body ? body(*this) : false; }
  void Shutdown() override {}
  void Tick(float dt) override {
    dts.push_back(dt);
    // Runs after the push, so the size is at least 1 and a quitAfterTicks of 0 means that no quit
    // is requested here.
    if (int(dts.size()) == quitAfterTicks) RequestQuit();
  }
  void OnActivate() override { ++activations; }
  void OnDeactivate() override { ++deactivations; }
  void OnResize() override { ++resizes; }
  bool HandleWindowMessage(uint32_t message, uint64_t, int64_t) override {
    hookMessages.push_back(message);
    return false;
  }
  platform::window::Window* Win() const { return m_window->window; }
  // Writes the flag directly: unlike an injected focus change it leads to no OnActivate or
  // OnDeactivate call and no rumble stop.
  void SetActive(bool active) { m_active = active ? 1 : 0; }
  // Handles every waiting message, as the loop does before a frame; true when a
  // quit message came by.
  bool Pump() {
    platform::window::Message m;
    bool quit = false;
    while (platform::window::PeekMessage(&m, true)) {
      // Uses |= because draining goes on after the quit message, and a later message must not
      // reset the answer.
      quit |= m.message == platform::window::kMsg_Quit;
      platform::window::DispatchMessage(m);
    }
    return quit;
  }
  bool Saw(uint32_t message) const {
    for (uint32_t m : hookMessages)
      if (m == message) return true;
    return false;
  }
};

class KQAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The final 0 keeps a driver already chosen in the environment; the crash child passes 1 and
    // forces its own.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    g_keys.clear();
    g_rumbleStops = 0;
    const InputHook hook{&RecordKey, &RecordStop};
    SetInputHook(&hook);
  }
  void TearDown() override {
    // Hook, clock and command line belong to the process, not to one app, so a setting left here
    // would carry over into the next test.
    SetInputHook(nullptr);
    KQApp::SetFrameClock(nullptr);
    KQApp::SetCommandLineText("");
  }
  // Runs the app with `body` as its Init; the window is freed afterwards.
  void RunWith(TestApp& app, std::function<bool(TestApp&)> body) {
    app.body = std::move(body);
    app.Run();
  }
};

TEST_F(KQAppTest, CommandLineSetsWindowOptions) {
  // Seven characters for "talvek " and 1,015 of padding make 1,022; the blank after them is the
  // 1,023rd, so "-width 800" starts just past the limit and has no effect.
  const std::string longPadding(1015, 'x');
  struct Case {
    std::string line;
    int width, height;
    // Bit 1 stands for -syncframerate and 4 for -fullscreen, so both together give 5. Option names
    // match in either case, and a size that is not a positive number leaves the default of 1280 or
    // 720.
    uint32_t options;
  } cases[] = {
      {"talvek", 1280, 720, 0},
      {"", 1280, 720, 0},
      {"talvek -WIDTH 800 -Height 600", 800, 600, 0},
      {"talvek -fullscreen -syncframerate", 1280, 720, 5},
      {"talvek -FullScreen", 1280, 720, 4},
      {"talvek  -SyncFrameRate\t-width 1024", 1024, 720, 1},
      {"talvek -height 600 -width", 1280, 600, 0},  // "-width" last: ignored
      {"talvek -width abc -height 600", 1280, 600, 0},
      {"talvek -width 0 -height -5", 1280, 720, 0},
      {"talvek -bogus 7 -width 640 extra", 640, 720, 0},
      {"talvek " + longPadding + " -width 800", 1280, 720, 0},  // beyond 1,023 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    KQApp::SetCommandLineText(c.line.c_str());
    TestApp app;
    app.ParseCommandLine();
    EXPECT_EQ(app.RequestedWidth(), c.width);
    EXPECT_EQ(app.RequestedHeight(), c.height);
    EXPECT_EQ(app.OptionFlags(), c.options);
  }
}

TEST_F(KQAppTest, CommandLineWarnsAboutBadSizeAndJoinsArguments) {
  LogCapture log;
  const char* argv[] = {"/usr/bin/talvek", "-width", "abc", "-height", "480"};
  KQApp::SetCommandLine(5, argv);
  EXPECT_STREQ(KQApp::CommandLine(), "/usr/bin/talvek -width abc -height 480");
  TestApp app;
  app.ParseCommandLine();
  EXPECT_EQ(app.RequestedWidth(), 1280);
  EXPECT_EQ(app.RequestedHeight(), 480);
  EXPECT_TRUE(log.Contains("-width abc"));
}

TEST_F(KQAppTest, DefaultsAndWindowLifetime) {
  TestApp app;
  EXPECT_STREQ(app.Name(), "TALVEK");
  EXPECT_EQ(app.AppFlags(), 0xB3u);
  EXPECT_TRUE(app.IsRunning());
  EXPECT_TRUE(app.IsActive());
  EXPECT_FLOAT_EQ(app.FrameBudget(), 0.05f);
  bool sawWindow = false;
  RunWith(app, [&](TestApp& a) {
    sawWindow = a.GetWindowRecord() && a.GetWindowRecord() == g_windowRecord &&
                platform::window::IsWindow(a.Win()) && g_app == &a;
    int w = 0, h = 0;
    platform::window::GetClientSize(a.Win(), &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    return false;  // no loop, no Shutdown
  });
  EXPECT_TRUE(sawWindow);
  EXPECT_EQ(app.GetWindowRecord(), nullptr);
  EXPECT_EQ(g_windowRecord, nullptr);
  EXPECT_TRUE(app.IsRunning());  // cleared only after a loop
}

TEST_F(KQAppTest, ActivationCallsEachTransitionOnce) {
  TestApp app;
  RunWith(app, [](TestApp& a) {
    platform::window::InjectFocus(a.Win(), true);  // already active since construction
    a.Pump();
    EXPECT_EQ(a.activations, 0);
    // The second loss finds the app inactive already, so a single OnDeactivate and a single rumble
    // stop are expected for the two messages.
    platform::window::InjectFocus(a.Win(), false);
    platform::window::InjectFocus(a.Win(), false);
    a.Pump();
    EXPECT_EQ(a.deactivations, 1);
    EXPECT_EQ(g_rumbleStops, 1);
    EXPECT_FALSE(a.IsActive());
    platform::window::InjectFocus(a.Win(), true);
    platform::window::InjectFocus(a.Win(), true);
    a.Pump();
    EXPECT_EQ(a.activations, 1);
    EXPECT_TRUE(a.IsActive());
    EXPECT_EQ(g_rumbleStops, 1);
    EXPECT_TRUE(
        a.Saw(platform::window::kMsg_ActivateApp));  // the hook sees every activation message
    return false;
  });
}

TEST_F(KQAppTest, SystemKeysAreForwardedButOnlyEnterAndF4GetDefaultHandling) {
  TestApp app;
  RunWith(app, [](TestApp& a) {
    platform::window::InjectKey(a.Win(), 27 /* X */, true, platform::window::kMod_Alt);
    a.Pump();
    EXPECT_TRUE(platform::window::IsWindow(a.Win()));
    EXPECT_FALSE(a.Saw(platform::window::kMsg_SysKeyDown));  // no hook, no default
    // The key still reaches the input devices: forwarding does not depend on whether the message
    // goes on to the hook.
    EXPECT_EQ(g_keys.size(), 1u);
    // An ASSERT macro returns without a value, which does not compile in a lambda returning bool,
    // so the size is checked by hand before indexing.
    if (!g_keys.empty()) {
      EXPECT_EQ(g_keys[0].scanCode, 0x2Du);
      EXPECT_EQ(g_keys[0].down, 1);
      EXPECT_EQ(g_keys[0].system, 1);
    }
    platform::window::InjectKey(a.Win(), 40 /* Return */, true, platform::window::kMod_Alt);
    platform::window::InjectKey(a.Win(), 27 /* X */, true, 0);
    a.Pump();
    EXPECT_TRUE(a.Saw(platform::window::kMsg_SysKeyDown));  // Alt+Enter goes on
    EXPECT_TRUE(a.Saw(platform::window::kMsg_KeyDown));
    EXPECT_EQ(g_keys.size(), 3u);
    EXPECT_TRUE(platform::window::IsWindow(a.Win()));

    // Zeroed so that the count below holds the stops of the closing window alone.
    g_rumbleStops = 0;
    platform::window::InjectKey(a.Win(), 61 /* F4 */, true, platform::window::kMod_Alt);
    EXPECT_TRUE(a.Pump());                              // the loop would end
    EXPECT_FALSE(platform::window::IsWindow(a.Win()));  // Alt+F4 closed it
    EXPECT_EQ(g_rumbleStops, 1);
    EXPECT_TRUE(a.Saw(platform::window::kMsg_Destroy));
    return false;
  });
}

TEST_F(KQAppTest, ForwardedKeysCarryTheirScanCodesAndModifiers) {
  struct Case {
    // Extended keys add 128 to the code of their plain twin: Up is 200, which is 0x48 of keypad 8
    // plus 128, and right Alt is 184, which is 56 of left Alt plus 128.
    uint32_t vk, scan;
  } cases[] = {
      {platform::window::kVK_Up, 200},
      {platform::window::kVK_Down, 208},
      {platform::window::kVK_Left, 203},
      {platform::window::kVK_Right, 205},
      {platform::window::kVK_Insert, 210},
      {platform::window::kVK_Home, 199},
      {platform::window::kVK_Prior, 201},
      {platform::window::kVK_Delete, 211},
      {platform::window::kVK_End, 207},
      {platform::window::kVK_Next, 209},
      {platform::window::kVK_LMenu, 56},
      {platform::window::kVK_RMenu, 184},
      {platform::window::kVK_LControl, 29},
      {platform::window::kVK_RControl, 157},
      {platform::window::kVK_Divide, 181},
      {'A', 0x1E},
      {'1', 0x02},
      {platform::window::kVK_Return, 0x1C},
      {platform::window::kVK_Escape, 0x01},
      {platform::window::kVK_Numpad0 + 8, 0x48},
  };
  for (const Case& c : cases) {
    g_keys.clear();
    // Called without a window or an app, so the scan code has to come from the virtual key alone.
    ForwardKeyMessage(c.vk, platform::window::kMsg_KeyUp);
    ASSERT_EQ(g_keys.size(), 1u);
    EXPECT_EQ(g_keys[0].scanCode, c.scan) << "virtual key " << c.vk;
    EXPECT_EQ(g_keys[0].down, 0);
    EXPECT_EQ(g_keys[0].system, 0);
  }
  TestApp app;
  RunWith(app, [](TestApp& a) {
    g_keys.clear();
    // Five events are queued before one pump, so each must carry the modifiers of its own moment:
    // A goes down with Shift and Ctrl held, index 2, and comes up after Shift was released, index
    // 4.
    platform::window::InjectKey(a.Win(), 225 /* left shift */, true, platform::window::kMod_Shift);
    platform::window::InjectKey(a.Win(), 224 /* left ctrl */, true,
                                platform::window::kMod_Shift | platform::window::kMod_Ctrl);
    platform::window::InjectKey(a.Win(), 4 /* A */, true,
                                platform::window::kMod_Shift | platform::window::kMod_Ctrl);
    platform::window::InjectKey(a.Win(), 225, false, platform::window::kMod_Ctrl);
    platform::window::InjectKey(a.Win(), 4, false, platform::window::kMod_Ctrl);
    a.Pump();
    EXPECT_EQ(g_keys.size(), 5u);
    if (g_keys.size() == 5) {
      EXPECT_EQ(g_keys[2].scanCode, 0x1Eu);
      EXPECT_EQ(g_keys[2].shift, 1);
      EXPECT_EQ(g_keys[2].ctrl, 1);
      EXPECT_EQ(g_keys[4].shift, 0);  // released before
      EXPECT_EQ(g_keys[4].ctrl, 1);
    }
    platform::window::InjectKey(a.Win(), 224, false, 0);
    a.Pump();
    return false;
  });
}

// Every key SDL can send, through the window's messages to the input devices: each
// arrives with its DirectInput key code, and keys the game has no name for send nothing.
TEST_F(KQAppTest, EveryKeyArrivesWithItsKeyCode) {
  // Zero means that the key sends nothing, and the 512 entries match the range the loop below
  // injects.
  uint8_t expected[512] = {};  // by USB HID usage (SDL's scan code)
  const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                               0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                               0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (int i = 0; i < 26; ++i) expected[4 + i] = letters[i];       // A..Z
  for (int i = 0; i < 10; ++i) expected[30 + i] = uint8_t(2 + i);  // 1..9, 0
  const struct {
    uint16_t usage;
    uint8_t code;
  } keys[] = {
      {40, 0x1C},                                        // Enter
      {41, 0x01}, {42, 0x0E},  {43, 0x0F},  {44, 0x39},  // Escape, Backspace, Tab, Space
      {45, 0x0C}, {46, 0x0D},  {47, 0x1A},  {48, 0x1B},  // - = [ ]
      {49, 0x2B}, {50, 0x2B},  {51, 0x27},  {52, 0x28},  // backslash, non-US #, ; '
      {53, 0x29}, {54, 0x33},  {55, 0x34},  {56, 0x35},  // ` , . /
      {57, 0x3A},                                        // Caps Lock
      {58, 0x3B}, {59, 0x3C},  {60, 0x3D},  {61, 0x3E},  {62, 0x3F}, {63, 0x40},  // F1..F6
      {64, 0x41}, {65, 0x42},  {66, 0x43},  {67, 0x44},  {68, 0x57}, {69, 0x58},  // F7..F12
      {70, 0x54}, {71, 0x46},  {72, 0x45},              // Print Screen, Scroll Lock, Pause
      {73, 210},  {74, 199},   {75, 201},               // Insert, Home, Page Up
      {76, 211},  {77, 207},   {78, 209},               // Delete, End, Page Down
      {79, 205},  {80, 203},   {81, 208},   {82, 200},  // Right, Left, Down, Up
      {83, 0x45}, {84, 181},   {85, 0x37},              // Num Lock, keypad / *
      {86, 0x4A}, {87, 0x4E},  {88, 0x1C},              // keypad - + Enter (as Enter)
      {89, 0x4F}, {90, 0x50},  {91, 0x51},  {92, 0x4B},  {93, 0x4C},  // keypad 1..5
      {94, 0x4D}, {95, 0x47},  {96, 0x48},  {97, 0x49},  {98, 0x52},  // keypad 6..9, 0
      {99, 0x53}, {100, 0x56}, {101, 0x5D},                           // keypad ., non-US \, Menu
      {224, 29},  {225, 0x2A}, {226, 56},   {227, 0x5B},              // left Ctrl, Shift, Alt, GUI
      {228, 157}, {229, 0x36}, {230, 184},  {231, 0x5C},              // right Ctrl, Shift, Alt, GUI
  };
  // Usages may share a code, such as 72 and 83 with 0x45 or 40 and 88 with 0x1C, so the table runs
  // from usage to code and cannot be turned round.
  for (const auto& k : keys) expected[k.usage] = k.code;

  TestApp app;
  RunWith(app, [&expected](TestApp& a) {
    for (uint32_t usage = 0; usage < 512; ++usage) {
      g_keys.clear();
      platform::window::InjectKey(a.Win(), usage, true, 0);
      platform::window::InjectKey(a.Win(), usage, false, 0);
      a.Pump();
      if (!expected[usage]) {
        EXPECT_TRUE(g_keys.empty()) << "usage " << usage;
        continue;
      }
      // Reports the wrong count and moves on, which protects the indexing below and still tests
      // the remaining keys.
      if (g_keys.size() != 2) {
        ADD_FAILURE() << "usage " << usage << " sent " << g_keys.size() << " events";
        continue;
      }
      EXPECT_EQ(g_keys[0].scanCode, expected[usage]) << "usage " << usage;
      EXPECT_EQ(g_keys[1].scanCode, expected[usage]) << "usage " << usage;
      EXPECT_EQ(g_keys[0].down, 1) << "usage " << usage;
      EXPECT_EQ(g_keys[1].down, 0) << "usage " << usage;
    }
    return false;
  });
}

TEST_F(KQAppTest, SizeChangesOfOnePumpResizeOnce) {
  TestApp app;
  RunWith(app, [](TestApp& a) {
    platform::window::SetClientSize(a.Win(), 800, 600);
    platform::window::InjectResize(a.Win(), 640, 480);
    platform::window::InjectResize(a.Win(), 700, 500);
    platform::window::InjectResize(a.Win(), 800, 600);
    a.Pump();
    // Four size requests precede the pump, and one OnResize follows with the last size in force.
    EXPECT_EQ(a.resizes, 1);
    EXPECT_EQ(a.ClientWidth(), 800);
    EXPECT_EQ(a.ClientHeight(), 600);
    // A size message outside a drag resizes at once.
    platform::window::SendMessage(a.Win(), platform::window::kMsg_Size, 0, 0);
    EXPECT_EQ(a.resizes, 2);
    // A drag without size changes does not resize.
    platform::window::SendMessage(a.Win(), platform::window::kMsg_EnterSizeMove, 0, 0);
    platform::window::SendMessage(a.Win(), platform::window::kMsg_ExitSizeMove, 0, 0);
    EXPECT_EQ(a.resizes, 2);
    return false;
  });
}

// A clock that gives the first frame `work` nanoseconds and advances on sleeps.
struct FakeClock {
  // FrameClock is filled with plain function pointers, so the clock's state is static and has to
  // be reset for each row.
  static int64_t now, work;
  static int calls, processors;
  static std::vector<uint32_t> sleeps;
  static int64_t Counter() {
    // The old value is returned before the work is added, so the work appears as the difference to
    // the next reading.
    const int64_t v = now;
    if (calls++ == 1) now += work;  // after the loop's first reading
    return v;
  }
  // A billion ticks a second, so the counter runs in nanoseconds and Sleep adds a million for each
  // millisecond without really waiting.
  static int64_t Frequency() { return 1000000000; }
  static void Sleep(uint32_t ms) {
    sleeps.push_back(ms);
    now += int64_t(ms) * 1000000;
  }
  static int Processors() { return processors; }
};
int64_t FakeClock::now, FakeClock::work;
int FakeClock::calls, FakeClock::processors;
std::vector<uint32_t> FakeClock::sleeps;

TEST_F(KQAppTest, InactiveSingleProcessorLoopSleepsUpToTheBudget) {
  // An inactive app on one processor sleeps for the rest of the 50 ms budget, rounded to whole
  // milliseconds: 20 ms of work gives 30, 49.4 leaves 0.6 and gives 1 for a frame of 50.4, 49.6
  // leaves 0.4 and gives no sleep. An active app, a second processor or work past the budget also
  // adds none. PrepareFrame's own millisecond falls outside the measured frame time.
  struct Case {
    bool active;
    int processors;
    double workMs;
    std::vector<uint32_t> sleeps;  // the last is PrepareFrame's 1 ms
    double dtMs;
  } cases[] = {
      {false, 1, 20, {30, 1}, 50}, {true, 1, 20, {1}, 20},      {false, 2, 20, {1}, 20},
      {false, 1, 60, {1}, 60},     {false, 1, 49.6, {1}, 49.6}, {false, 1, 49.4, {1, 1}, 50.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "active " << c.active << " cpus " << c.processors << " work " << c.workMs);
    FakeClock::now = 0;
    FakeClock::calls = 0;
    // Rounded instead of cut, since a product such as 49.4 * 1e6 need not be exact in binary.
    FakeClock::work = int64_t(std::llround(c.workMs * 1e6));
    FakeClock::processors = c.processors;
    FakeClock::sleeps.clear();
    // The loop's first reading is the second call: the first one marks the start.
    FakeClock::calls = 1;
    const KQApp::FrameClock clock{&FakeClock::Counter, &FakeClock::Frequency, &FakeClock::Sleep,
                                  &FakeClock::Processors};
    KQApp::SetFrameClock(&clock);
    TestApp app;
    app.quitAfterTicks = 1;
    RunWith(app, [&](TestApp& a) {
      a.Pump();  // leave nothing from the window's start for the loop
      a.SetActive(c.active);
      return true;
    });
    ASSERT_EQ(app.dts.size(), 1u);
    EXPECT_NEAR(app.dts[0], c.dtMs / 1000.0, 1e-6);
    EXPECT_NEAR(app.TotalTime(), c.dtMs / 1000.0, 1e-6);
    EXPECT_EQ(FakeClock::sleeps, c.sleeps);
    EXPECT_FALSE(app.IsRunning());
  }
}

TEST_F(KQAppTest, FixedFrameTimeReplacesTheClockOnEveryPass) {
  struct Case {
    const char* line;
    // Accepted values lie above 0 and go up to 1 second. A refused or absent value falls back to
    // the fake clock's 20 ms, and the warning appears when a value is present but unusable.
    double dtMs;  // of every pass
    bool warned;
  } cases[] = {
      {"-fixedframetime 0.05", 50, false}, {"-FIXEDFRAMETIME 1", 1000, false},
      {"-fixedframetime 0", 20, true},     {"-fixedframetime abc", 20, true},
      {"-fixedframetime 1.5", 20, true},   {"-fixedframetime nan", 20, true},
      {"-fixedframetime", 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeClock::now = 0;
    FakeClock::calls = 1;
    FakeClock::work = 20000000;
    FakeClock::processors = 4;
    FakeClock::sleeps.clear();
    const KQApp::FrameClock clock{&FakeClock::Counter, &FakeClock::Frequency, &FakeClock::Sleep,
                                  &FakeClock::Processors};
    KQApp::SetFrameClock(&clock);
    // The option is the first word here, with no program name in front, so parsing must look at
    // that word too.
    KQApp::SetCommandLineText(c.line);
    LogCapture log;
    TestApp app;
    app.ParseCommandLine();
    EXPECT_EQ(log.Contains("not a frame time"), c.warned);
    app.quitAfterTicks = 1;
    RunWith(app, [&](TestApp& a) {
      a.Pump();
      return true;
    });
    ASSERT_EQ(app.dts.size(), 1u);
    EXPECT_NEAR(app.dts[0], c.dtMs / 1000.0, 1e-6);
    EXPECT_NEAR(app.TotalTime(), c.dtMs / 1000.0, 1e-6);
  }
}

// ---- crash filter, in a child process ----

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, which the callers' size and text checks
  // then catch.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

uint32_t U32(const std::string& d, size_t at) {
  // Copied bytewise, since fields need not be aligned; a field that reaches past the end reads as
  // 0.
  uint32_t v = 0;
  if (at + 4 <= d.size()) memcpy(&v, d.data() + at, 4);
  return v;
}
uint64_t U64(const std::string& d, size_t at) {
  uint64_t v = 0;
  if (at + 8 <= d.size()) memcpy(&v, d.data() + at, 8);
  return v;
}

// Offset of a stream's data, or 0.
size_t FindStream(const std::string& d, uint32_t type, uint32_t* size = nullptr) {
  // The header holds the number of streams at byte 8 and the place of their directory at 12; a
  // directory entry is 12 bytes of type, size and offset. Offset 0 can mean "not found" because
  // the header itself is there.
  const uint32_t count = U32(d, 8), dir = U32(d, 12);
  for (uint32_t i = 0; i < count; ++i) {
    if (U32(d, dir + i * 12) == type) {
      if (size) *size = U32(d, dir + i * 12 + 4);
      return U32(d, dir + i * 12 + 8);
    }
  }
  return 0;
}

std::string MinidumpString(const std::string& d, size_t rva) {
  // The text is UTF-16 behind a length in bytes, so there are bytes / 2 characters; the low byte
  // of each is kept, which is enough for ASCII names. The loop also stops at the end of the file
  // if the length claims more.
  const uint32_t bytes = U32(d, rva);
  std::string out;
  for (uint32_t i = 0; i < bytes / 2 && rva + 4 + i * 2 + 2 <= d.size(); ++i)
    out += char(d[rva + 4 + i * 2]);
  return out;
}

// Runs the crash child in a fresh folder (or in `workDir` when given), its standard
// error into "stderr.txt" of that fresh folder. With `signalWhenReady`, the child is
// sent that signal once it has written "ready". Gives the fresh folder.
std::string RunCrashChild(const char* mode, int* status, const char* workDir = nullptr,
                          int signalWhenReady = 0) {
  char dir[] = "/tmp/talvek_crash_XXXXXX";
  if (!mkdtemp(dir)) return "";
  const std::string errPath = std::string(dir) + "/stderr.txt";
  const std::string child = BuiltPath(CRASH_CHILD_PATH);
  const pid_t pid = fork();
  if (pid == 0) {
    // Opened by its full path before the chdir, so the text lands in the fresh folder even when
    // the child works elsewhere.
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, 2);
    // _exit leaves the forked copy without running the test program's exit handlers. The codes 90
    // and 91 count as a normal exit, so the callers' WIFSIGNALED check fails and prints the
    // status.
    if (chdir(workDir ? workDir : dir) != 0) _exit(90);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // Leave the faults to the engine's own handler.
    const char* sanitizer =
        "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
        "handle_abort=0:allow_user_segv_handler=1:detect_leaks=0";
    setenv("ASAN_OPTIONS", sanitizer, 1);
    setenv("TSAN_OPTIONS", sanitizer, 1);
    setenv("UBSAN_OPTIONS", sanitizer, 1);
    execl(child.c_str(), "crash_child", mode, static_cast<char*>(nullptr));
    _exit(91);
  }
  if (signalWhenReady) {
    const std::string ready = std::string(dir) + "/ready";
    // Looks for the file every 10 ms for up to 30 seconds; after that the signal is sent
    // regardless, and waitpid below still collects the child.
    for (int waited = 0; waited < 30000 && access(ready.c_str(), F_OK) != 0; waited += 10)
      usleep(10000);
    usleep(50000);  // into the loop's sleeping
    kill(pid, signalWhenReady);
  }
  waitpid(pid, status, 0);
  return dir;
}

// lldb's "bt all" over the folder's dump with the crash child as the program.
std::string DebuggerBacktraces(const std::string& dir) {
  const std::string cmd = "cd " + dir + " && timeout 120 /usr/bin/lldb -b -c KQDumpR1-1.dmp " +
                          BuiltPath(CRASH_CHILD_PATH) + " -o 'bt all' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

TEST(CrashFilterTest, FaultingChildWritesDumpAndReports) {
  struct Case {
    const char* mode;
    int signal;
    uint32_t code;
    const char* context;
  } cases[] = {
      {"segv", SIGSEGV, 0xC0000005, "Crash: 0xc0000005"},
      {"abort", SIGABRT, 0x40000015, "Crash: 0x40000015"},
      // The handler runs on its own stack, so an exhausted one still gets its dump.
      {"overflow", SIGSEGV, 0xC0000005, "Crash: 0xc0000005"},
      // Start-up before the window: the filter is the program's first call.
      {"early", SIGSEGV, 0xC0000005, "Crash: 0xc0000005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    int status = 0;
    const std::string dir = RunCrashChild(c.mode, &status);
    ASSERT_FALSE(dir.empty());
    // The filter must let the signal end the process once the dump is written; an exit with a code
    // would fail here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);

    EXPECT_EQ(ReadFile(dir + "/report.txt"),
              std::string("Callstack\n\n") + c.context + "\nbuttons 1\n");

    const std::string d = ReadFile(dir + "/KQDumpR1-1.dmp");
    ASSERT_GT(d.size(), 32u);
    EXPECT_EQ(d.substr(0, 4), "MDMP");
    // Stream types used here: 7 system information, 6 exception, 3 thread list, 4 module list.
    const size_t sys = FindStream(d, 7);
    ASSERT_NE(sys, 0u);
    EXPECT_EQ(U32(d, sys) & 0xFFFF, 9u);   // AMD64
    EXPECT_EQ(U32(d, sys + 20), 0x8201u);  // Linux: module names are paths on this disk
    const size_t ex = FindStream(d, 6);
    ASSERT_NE(ex, 0u);
    EXPECT_EQ(U32(d, ex + 8), uint32_t(c.signal));  // the signal, as Linux dumps have it
    EXPECT_EQ(U32(d, ex + 12), c.code);
    const uint32_t crashThread = U32(d, ex);
    const uint64_t exceptionAddress = U64(d, ex + 24);

    const size_t threads = FindStream(d, 3);
    ASSERT_NE(threads, 0u);
    ASSERT_GE(U32(d, threads), 1u);
    // A thread list is a 4-byte count followed by 48-byte records, so the first record starts at +
    // 4. Within it lie the stack's address at 24, its size at 32 and its place in the file at 36,
    // and the register context's place at 44.
    EXPECT_EQ(U32(d, threads + 4), crashThread);  // the crashing thread comes first
    const uint64_t stackStart = U64(d, threads + 4 + 24);
    const uint32_t stackSize = U32(d, threads + 4 + 32);
    const uint32_t contextRva = U32(d, threads + 4 + 44);
    EXPECT_EQ(U32(d, contextRva + 48) & 0x00100003u, 0x00100003u);  // AMD64, control, integer
    const uint64_t rsp = U64(d, contextRva + 152), rip = U64(d, contextRva + 248);
    EXPECT_EQ(rip, exceptionAddress);
    const bool overflow = strcmp(c.mode, "overflow") == 0;
    if (!overflow) {  // an overflowed stack pointer lies below every mapping
      EXPECT_GT(stackSize, 0u);
      EXPECT_LE(stackStart, rsp);
      EXPECT_GT(stackStart + stackSize, rsp);
    }
    EXPECT_LE(U32(d, threads + 4 + 36) + size_t(stackSize), d.size());

    const size_t modules = FindStream(d, 4);
    ASSERT_NE(modules, 0u);
    bool sawChild = false, childHoldsRip = false;
    for (uint32_t i = 0; i < U32(d, modules); ++i) {
      // Module records are 108 bytes after a 4-byte count, with the base address at 0, the size at
      // 8 and the name's place at 20. Names are full paths, so the last 11 characters are
      // compared, the length of "crash_child".
      const size_t m = modules + 4 + i * 108;
      const std::string name = MinidumpString(d, U32(d, m + 20));
      if (name.size() >= 11 && name.compare(name.size() - 11, 11, "crash_child") == 0) {
        sawChild = true;
        const uint64_t base = U64(d, m);
        // abort raises its signal inside the C library, so for SIGABRT the instruction pointer
        // lies outside the child's own module and the range test is waived.
        childHoldsRip = c.signal == SIGABRT || (rip >= base && rip < base + U32(d, m + 8));
        EXPECT_NE(U32(d, m + 76), 0u) << "build id record";
      }
    }
    EXPECT_TRUE(sawChild);
    EXPECT_TRUE(childHoldsRip);

    if (!overflow) {
      // The debugger reads the dump back, through the C library's frames too.
      ASSERT_EQ(access("/usr/bin/lldb", X_OK), 0) << "lldb is needed to check the dump";
      const std::string out = DebuggerBacktraces(dir);
      EXPECT_NE(out.find("CrashChildFaultingFunction"), std::string::npos) << out;
      // lldb prints a frame as module, backtick, function, so the backtick ties the match to the
      // start of a function name.
      EXPECT_NE(out.find("`main"), std::string::npos) << out;
    }
    // An ASSERT that fails above returns before this, and the folder with its dump stays on disk.
    std::system(("rm -rf " + dir).c_str());
  }
}

TEST(CrashFilterTest, DumpHoldsEveryThreadOfASleepingProcess) {
  ASSERT_EQ(access("/usr/bin/lldb", X_OK), 0) << "lldb is needed to check the dump";
  int status = 0;
  // The signal comes from outside while the child sleeps in its loop, so no instruction of its own
  // has faulted; the dump must still hold the other threads.
  const std::string dir = RunCrashChild("sleep", &status, nullptr, SIGSEGV);
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::string d = ReadFile(dir + "/KQDumpR1-1.dmp");
  ASSERT_GT(d.size(), 32u);
  const size_t threads = FindStream(d, 3);
  ASSERT_NE(threads, 0u);
  EXPECT_GE(U32(d, threads), 2u);
  // Each thread's stack lies inside the file.
  for (uint32_t i = 0; i < U32(d, threads); ++i) {
    const size_t t = threads + 4 + i * 48;
    EXPECT_GT(U32(d, t + 32), 0u) << "thread " << i;
    EXPECT_LE(U32(d, t + 36) + size_t(U32(d, t + 32)), d.size()) << "thread " << i;
  }
  const std::string out = DebuggerBacktraces(dir);
  EXPECT_NE(out.find("KQApp::MainLoop"), std::string::npos) << out;  // up from the sleep
  EXPECT_NE(out.find("CrashChildHelperThread"), std::string::npos) << out;
  std::system(("rm -rf " + dir).c_str());
}

TEST(CrashFilterTest, DumpThatCannotBeWrittenWholeIsReportedAndNotLeft) {
  struct Case {
    const char* what;
    const char* mode;
    const char* workDir;  // null: the fresh folder
  } cases[] = {
      {"full disk", "full", nullptr},
      {"folder that takes no files", "segv", "/proc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int status = 0;
    const std::string dir = RunCrashChild(c.mode, &status, c.workDir);
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    // The message goes to standard error, which RunCrashChild redirects into the fresh folder, so
    // it can be read even when the child works in /proc.
    EXPECT_NE(
        ReadFile(dir + "/stderr.txt").find("Crash dump \"KQDumpR1-1.dmp\" could not be written"),
        std::string::npos)
        << ReadFile(dir + "/stderr.txt");
    const std::string where = c.workDir ? c.workDir : dir;
    EXPECT_NE(access((where + "/KQDumpR1-1.dmp").c_str(), F_OK), 0);
    // Both names are checked, the final one and the ".partial" one, since a dump cut short must
    // not remain under either.
    EXPECT_NE(access((where + "/KQDumpR1-1.dmp.partial").c_str(), F_OK), 0);
    std::system(("rm -rf " + dir).c_str());
  }
}

}  // namespace
