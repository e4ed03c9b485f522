/*
 * Drives the window layer with injected input and posted messages and checks what comes out of its
 * queue. The fixture opens a window whose procedure records what it receives in a shared list and
 * passes it on to the default handling. Pump empties the queue and dispatches, so a test can
 * compare the messages taken from the queue with those that reached the procedure. That list is
 * global and must be cleared before a step whose messages are to be counted. Cases that end the
 * process run in a child process.
 */
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <vector>

namespace {

std::vector<platform::window::Message> g_seen;

int64_t Record(platform::window::Window* w, uint32_t message, uint64_t wParam, int64_t lParam) {
  g_seen.push_back(platform::window::Message{w, message, wParam, lParam});
  return platform::window::DefWindowProc(w, message, wParam, lParam);
}

// Gives each test a fresh window and an empty record, and shuts the layer down afterwards so that
// queue and key state do not carry over by way of a live window.
struct WindowTest : ::testing::Test {
  platform::window::Window* window = nullptr;
  void SetUp() override {
    // The last argument keeps a driver already chosen in the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    g_seen.clear();
    window = platform::window::CreateWindow("test", 320, 200, &Record);
    ASSERT_NE(window, nullptr) << platform::window::LastError();
    // Messages caused by the creation itself are taken and forgotten here, so the tests see just
    // their own.
    Pump();
    g_seen.clear();
  }
  void TearDown() override {
    // Some tests have closed the window by now, so this also runs with a handle that is no longer
    // a window.
    platform::window::DestroyWindow(window);
    Pump();
    platform::window::Shutdown();
  }
  // Returns the messages taken from the queue, in order. The procedure's record can differ: a quit
  // message is taken but does not reach it, and default handling can send further messages to it
  // directly.
  std::vector<uint32_t> Pump() {
    std::vector<uint32_t> taken;
    platform::window::Message m;
    while (platform::window::PeekMessage(&m, true)) {
      taken.push_back(m.message);
      platform::window::DispatchMessage(m);
    }
    return taken;
  }
};

// Both size changes are kept, with the focus change in its place between them; one enter and exit
// pair surrounds the lot.
TEST_F(WindowTest, SizeChangesOfOneGatheringAreFramedOnce) {
  platform::window::InjectResize(window, 400, 300);
  platform::window::InjectFocus(window, false);
  platform::window::InjectResize(window, 500, 350);
  const std::vector<uint32_t> expected = {
      platform::window::kMsg_EnterSizeMove, platform::window::kMsg_Size,
      platform::window::kMsg_ActivateApp, platform::window::kMsg_Size,
      platform::window::kMsg_ExitSizeMove};
  EXPECT_EQ(Pump(), expected);
  ASSERT_EQ(g_seen.size(), 5u);
  // Height sits in the high 16 bits and width in the low 16: 350 * 65536 + 500 = 22938100.
  EXPECT_EQ(g_seen[3].lParam, (350 << 16) | 500);
  EXPECT_EQ(g_seen[2].wParam, 0u);
  // The next gathering frames its own.
  platform::window::InjectResize(window, 320, 200);
  EXPECT_EQ(Pump().size(), 3u);
}

TEST_F(WindowTest, KeysBecomeVirtualKeyMessages) {
  // Usages are USB HID keyboard codes, where 4 is A and 27 is X. Alt turns a key into a system key
  // message, but Alt with Ctrl does not. The Alt keys themselves and F10 are system keys even
  // without a modifier.
  struct Case {
    uint32_t usage, modifiers;
    bool down;
    uint32_t message, vk;
  } cases[] = {
      {4, 0, true, platform::window::kMsg_KeyDown, 'A'},
      {4, 0, false, platform::window::kMsg_KeyUp, 'A'},
      {27, platform::window::kMod_Alt, true, platform::window::kMsg_SysKeyDown, 'X'},
      {27, platform::window::kMod_Alt, false, platform::window::kMsg_SysKeyUp, 'X'},
      {27, platform::window::kMod_Alt | platform::window::kMod_Ctrl, true,
       platform::window::kMsg_KeyDown, 'X'},  // AltGr
      {226, 0, true, platform::window::kMsg_SysKeyDown, platform::window::kVK_LMenu},
      {230, platform::window::kMod_Alt, false, platform::window::kMsg_SysKeyUp,
       platform::window::kVK_RMenu},
      {67, 0, true, platform::window::kMsg_SysKeyDown, platform::window::kVK_F10},
      {82, 0, true, platform::window::kMsg_KeyDown, platform::window::kVK_Up},
      {84, 0, true, platform::window::kMsg_KeyDown, platform::window::kVK_Divide},
      {228, platform::window::kMod_Ctrl, true, platform::window::kMsg_KeyDown,
       platform::window::kVK_RControl},
      {39, 0, true, platform::window::kMsg_KeyDown, '0'},
      {30, 0, true, platform::window::kMsg_KeyDown, '1'},
  };
  for (const Case& c : cases) {
    g_seen.clear();
    platform::window::InjectKey(window, c.usage, c.down, c.modifiers);
    Pump();
    ASSERT_EQ(g_seen.size(), 1u) << "usage " << c.usage;
    EXPECT_EQ(g_seen[0].message, c.message) << "usage " << c.usage;
    EXPECT_EQ(g_seen[0].wParam, c.vk) << "usage " << c.usage;
    // Bit 31 marks a release.
    EXPECT_EQ((g_seen[0].lParam >> 31) & 1, c.down ? 0 : 1);
  }
  // The record is cleared for every case, so this looks at the last one, usage 30.
  EXPECT_EQ((g_seen.back().lParam >> 16) & 0xFF, 0x02);  // the scan code of '1'
}

TEST_F(WindowTest, KeyStateFollowsTakenMessages) {
  platform::window::InjectKey(window, 229 /* right shift */, true, platform::window::kMod_Shift);
  Pump();
  // One right shift press sets both the general key and its right-hand one. The release must clear
  // the general key again.
  EXPECT_TRUE(platform::window::KeyIsDown(platform::window::kVK_Shift));
  EXPECT_TRUE(platform::window::KeyIsDown(platform::window::kVK_RShift));
  EXPECT_FALSE(platform::window::KeyIsDown(platform::window::kVK_Control));
  platform::window::InjectKey(window, 229, false, 0);
  Pump();
  EXPECT_FALSE(platform::window::KeyIsDown(platform::window::kVK_Shift));
}

TEST_F(WindowTest, ScanCodesOfVirtualKeys) {
  // The general shift key answers with the left one's code. Keys without a scan code give 0, and
  // so does 1000, which lies beyond the 8-bit range of virtual keys.
  struct Case {
    uint32_t vk, scan;
  } cases[] = {{'Q', 0x10},
               {'Z', 0x2C},
               {'M', 0x32},
               {'0', 0x0B},
               {platform::window::kVK_Escape, 0x01},
               {platform::window::kVK_Space, 0x39},
               {platform::window::kVK_F1, 0x3B},
               {platform::window::kVK_F12, 0x58},
               {platform::window::kVK_Up, 0x48},
               {platform::window::kVK_LShift, 0x2A},
               {platform::window::kVK_RShift, 0x36},
               {platform::window::kVK_Shift, 0x2A},
               {platform::window::kVK_Divide, 0x35},
               {0xFF, 0},
               {1000, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(platform::window::VirtualKeyToScanCode(c.vk), c.scan) << c.vk;
}

TEST_F(WindowTest, CloseDestroysAndAltF4Closes) {
  platform::window::InjectKey(window, 61 /* F4 */, true, 0);
  Pump();
  EXPECT_TRUE(platform::window::IsWindow(window));  // F4 alone is just a key
  // Drops the plain F4 press, so that the order below starts with the Alt press.
  g_seen.clear();
  platform::window::InjectKey(window, 61, true, platform::window::kMod_Alt);
  Pump();
  EXPECT_FALSE(platform::window::IsWindow(window));
  // The key press goes through the default handling, which leads to the close and then the
  // destroy; the test itself asks for neither.
  const std::vector<uint32_t> order = {platform::window::kMsg_SysKeyDown,
                                       platform::window::kMsg_Close,
                                       platform::window::kMsg_Destroy};
  std::vector<uint32_t> seen;
  for (const platform::window::Message& m : g_seen) seen.push_back(m.message);
  EXPECT_EQ(seen, order);
  EXPECT_EQ(platform::window::SendMessage(window, platform::window::kMsg_Close, 0, 0),
            0);  // dead windows answer 0
}

TEST_F(WindowTest, PostedMessagesKeepOrderAndQuitIsNotDispatched) {
  platform::window::PostMessage(window, 0x400, 1, 2);
  platform::window::PostQuitMessage(7);
  platform::window::Message m{};
  // Peeking with false leaves the message queued, so the next call returns the same one.
  ASSERT_TRUE(platform::window::PeekMessage(&m, false));
  EXPECT_EQ(m.message, 0x400u);
  ASSERT_TRUE(platform::window::PeekMessage(&m, true));
  EXPECT_EQ(m.lParam, 2);
  ASSERT_TRUE(platform::window::PeekMessage(&m, true));
  EXPECT_EQ(m.message, platform::window::kMsg_Quit);
  EXPECT_EQ(m.wParam, 7u);
  g_seen.clear();
  EXPECT_EQ(platform::window::DispatchMessage(m), 0);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_FALSE(platform::window::PeekMessage(&m, true));
}

TEST_F(WindowTest, FullQueueDropsOrdinaryMessagesButNeverQuitOrClose) {
  const uint32_t droppedBefore = platform::window::DroppedMessageCount();
  int accepted = 0;
  // Numbers the messages through wParam to check their order later. The bound ends the loop if the
  // queue never fills, and the post that ends it already counts as one drop.
  while (accepted < 100000 && platform::window::PostMessage(window, 0x400, uint64_t(accepted), 0))
    ++accepted;
  ASSERT_LT(accepted, 100000);  // the queue has an end
  struct Post {
    uint32_t message;
    bool accepted;
  } posts[] = {{0x401, false},
               {platform::window::kMsg_Close, true},
               {platform::window::kMsg_Quit, true},
               {0x402, false}};
  for (const Post& p : posts) {
    // The comma expression makes the quit entry count as accepted whatever happens; that it really
    // was queued is proved further down, when it is taken out.
    const bool ok = p.message == platform::window::kMsg_Quit
                        ? (platform::window::PostQuitMessage(9), true)
                        : platform::window::PostMessage(window, p.message, 0, 0);
    EXPECT_EQ(ok, p.accepted) << std::hex << p.message;
  }
  EXPECT_EQ(platform::window::DroppedMessageCount() - droppedBefore,
            3u);  // the first refusal and the two above

  std::vector<platform::window::Message> taken;
  platform::window::Message m;
  while (platform::window::PeekMessage(&m, true)) taken.push_back(m);
  ASSERT_GE(taken.size(), size_t(accepted) + 2);  // the system may add its own at the end
  // Refused posts leave no gap: the accepted ones come out in order, followed by the close and the
  // quit.
  for (int i = 0; i < accepted; ++i) ASSERT_EQ(taken[size_t(i)].wParam, uint64_t(i));
  EXPECT_EQ(taken[size_t(accepted)].message, platform::window::kMsg_Close);
  EXPECT_EQ(taken[size_t(accepted)].window, window);
  EXPECT_EQ(taken[size_t(accepted) + 1].message, platform::window::kMsg_Quit);
  EXPECT_EQ(taken[size_t(accepted) + 1].wParam, 9u);
}

}  // namespace

namespace {

// The argument is evaluated before the body, so with Pump() as the argument the record is already
// filled when it is read here. True needs the request flag, exactly one close followed by one
// destroy, and something taken from the queue.
bool ClosedByTermination(std::vector<uint32_t> taken) {
  const std::vector<uint32_t> order = {platform::window::kMsg_Close,
                                       platform::window::kMsg_Destroy};
  std::vector<uint32_t> seen;
  for (const platform::window::Message& m : g_seen) seen.push_back(m.message);
  return platform::window::TerminationRequested() && seen == order && !taken.empty();
}

// A termination signal at any point, even before a frame loop reads messages,
// closes every window at the next gathering, once, as a user closing them would.
TEST_F(WindowTest, TerminationSignalsCloseEveryWindowOnce) {
  ASSERT_TRUE(platform::window::Startup());
  EXPECT_FALSE(platform::window::TerminationRequested());
  // SIGINT in a process of its own: the first signal is remembered for good.
  EXPECT_EXIT(
      {
        raise(SIGINT);
        std::_Exit(ClosedByTermination(Pump()) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The child's signal left this process untouched, so this is its first. The final check relies
  // on it: a second signal kills, and therefore it is raised in a child.
  raise(SIGTERM);
  EXPECT_TRUE(ClosedByTermination(Pump()));
  EXPECT_FALSE(platform::window::IsWindow(window));
  // Answered once: later gatherings bring nothing more.
  EXPECT_TRUE(Pump().empty());
  // A second signal means now.
  EXPECT_EXIT(raise(SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
