#include "platform/Window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

std::vector<pwin::Message> g_seen;

int64_t Record(pwin::Window* w, uint32_t message, uint64_t wParam, int64_t lParam) {
  g_seen.push_back(pwin::Message{w, message, wParam, lParam});
  return pwin::DefWindowProc(w, message, wParam, lParam);
}

struct WindowTest : ::testing::Test {
  pwin::Window* window = nullptr;
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    g_seen.clear();
    window = pwin::CreateWindow("test", 320, 200, &Record);
    ASSERT_NE(window, nullptr) << pwin::LastError();
    Pump();
    g_seen.clear();
  }
  void TearDown() override {
    pwin::DestroyWindow(window);
    Pump();
    pwin::Shutdown();
  }
  std::vector<uint32_t> Pump() {
    std::vector<uint32_t> taken;
    pwin::Message m;
    while (pwin::PeekMessage(&m, true)) {
      taken.push_back(m.message);
      pwin::DispatchMessage(m);
    }
    return taken;
  }
};

TEST_F(WindowTest, SizeChangesOfOneGatheringAreFramedOnce) {
  pwin::InjectResize(window, 400, 300);
  pwin::InjectFocus(window, false);
  pwin::InjectResize(window, 500, 350);
  const std::vector<uint32_t> expected = {pwin::kMsg_EnterSizeMove, pwin::kMsg_Size,
                                          pwin::kMsg_ActivateApp, pwin::kMsg_Size,
                                          pwin::kMsg_ExitSizeMove};
  EXPECT_EQ(Pump(), expected);
  ASSERT_EQ(g_seen.size(), 5u);
  EXPECT_EQ(g_seen[3].lParam, (350 << 16) | 500);
  EXPECT_EQ(g_seen[2].wParam, 0u);
  // The next gathering frames its own.
  pwin::InjectResize(window, 320, 200);
  EXPECT_EQ(Pump().size(), 3u);
}

TEST_F(WindowTest, KeysBecomeVirtualKeyMessages) {
  struct Case {
    uint32_t usage, modifiers;
    bool down;
    uint32_t message, vk;
  } cases[] = {
      {4, 0, true, pwin::kMsg_KeyDown, 'A'},
      {4, 0, false, pwin::kMsg_KeyUp, 'A'},
      {27, pwin::kMod_Alt, true, pwin::kMsg_SysKeyDown, 'X'},
      {27, pwin::kMod_Alt, false, pwin::kMsg_SysKeyUp, 'X'},
      {27, pwin::kMod_Alt | pwin::kMod_Ctrl, true, pwin::kMsg_KeyDown, 'X'},  // AltGr
      {226, 0, true, pwin::kMsg_SysKeyDown, pwin::kVK_LMenu},
      {230, pwin::kMod_Alt, false, pwin::kMsg_SysKeyUp, pwin::kVK_RMenu},
      {67, 0, true, pwin::kMsg_SysKeyDown, pwin::kVK_F10},
      {82, 0, true, pwin::kMsg_KeyDown, pwin::kVK_Up},
      {84, 0, true, pwin::kMsg_KeyDown, pwin::kVK_Divide},
      {228, pwin::kMod_Ctrl, true, pwin::kMsg_KeyDown, pwin::kVK_RControl},
      {39, 0, true, pwin::kMsg_KeyDown, '0'},
      {30, 0, true, pwin::kMsg_KeyDown, '1'},
  };
  for (const Case& c : cases) {
    g_seen.clear();
    pwin::InjectKey(window, c.usage, c.down, c.modifiers);
    Pump();
    ASSERT_EQ(g_seen.size(), 1u) << "usage " << c.usage;
    EXPECT_EQ(g_seen[0].message, c.message) << "usage " << c.usage;
    EXPECT_EQ(g_seen[0].wParam, c.vk) << "usage " << c.usage;
    EXPECT_EQ((g_seen[0].lParam >> 31) & 1, c.down ? 0 : 1);
  }
  EXPECT_EQ((g_seen.back().lParam >> 16) & 0xFF, 0x02);  // the scan code of '1'
}

TEST_F(WindowTest, KeyStateFollowsTakenMessages) {
  pwin::InjectKey(window, 229 /* right shift */, true, pwin::kMod_Shift);
  Pump();
  EXPECT_TRUE(pwin::KeyIsDown(pwin::kVK_Shift));
  EXPECT_TRUE(pwin::KeyIsDown(pwin::kVK_RShift));
  EXPECT_FALSE(pwin::KeyIsDown(pwin::kVK_Control));
  pwin::InjectKey(window, 229, false, 0);
  Pump();
  EXPECT_FALSE(pwin::KeyIsDown(pwin::kVK_Shift));
}

TEST_F(WindowTest, ScanCodesOfVirtualKeys) {
  struct Case {
    uint32_t vk, scan;
  } cases[] = {{'Q', 0x10}, {'Z', 0x2C}, {'M', 0x32}, {'0', 0x0B}, {pwin::kVK_Escape, 0x01},
               {pwin::kVK_Space, 0x39}, {pwin::kVK_F1, 0x3B}, {pwin::kVK_F12, 0x58},
               {pwin::kVK_Up, 0x48}, {pwin::kVK_LShift, 0x2A}, {pwin::kVK_RShift, 0x36},
               {pwin::kVK_Shift, 0x2A}, {pwin::kVK_Divide, 0x35}, {0xFF, 0}, {1000, 0}};
  for (const Case& c : cases) EXPECT_EQ(pwin::VirtualKeyToScanCode(c.vk), c.scan) << c.vk;
}

TEST_F(WindowTest, CloseDestroysAndAltF4Closes) {
  pwin::InjectKey(window, 61 /* F4 */, true, 0);
  Pump();
  EXPECT_TRUE(pwin::IsWindow(window));  // F4 alone is just a key
  g_seen.clear();
  pwin::InjectKey(window, 61, true, pwin::kMod_Alt);
  Pump();
  EXPECT_FALSE(pwin::IsWindow(window));
  const std::vector<uint32_t> order = {pwin::kMsg_SysKeyDown, pwin::kMsg_Close,
                                       pwin::kMsg_Destroy};
  std::vector<uint32_t> seen;
  for (const pwin::Message& m : g_seen) seen.push_back(m.message);
  EXPECT_EQ(seen, order);
  EXPECT_EQ(pwin::SendMessage(window, pwin::kMsg_Close, 0, 0), 0);  // dead windows answer 0
}

TEST_F(WindowTest, PostedMessagesKeepOrderAndQuitIsNotDispatched) {
  pwin::PostMessage(window, 0x400, 1, 2);
  pwin::PostQuitMessage(7);
  pwin::Message m{};
  ASSERT_TRUE(pwin::PeekMessage(&m, false));
  EXPECT_EQ(m.message, 0x400u);
  ASSERT_TRUE(pwin::PeekMessage(&m, true));
  EXPECT_EQ(m.lParam, 2);
  ASSERT_TRUE(pwin::PeekMessage(&m, true));
  EXPECT_EQ(m.message, pwin::kMsg_Quit);
  EXPECT_EQ(m.wParam, 7u);
  g_seen.clear();
  EXPECT_EQ(pwin::DispatchMessage(m), 0);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_FALSE(pwin::PeekMessage(&m, true));
}

TEST_F(WindowTest, FullQueueDropsOrdinaryMessagesButNeverQuitOrClose) {
  const uint32_t droppedBefore = pwin::DroppedMessageCount();
  int accepted = 0;
  while (accepted < 100000 && pwin::PostMessage(window, 0x400, uint64_t(accepted), 0)) ++accepted;
  ASSERT_LT(accepted, 100000);  // the queue has an end
  struct Post {
    uint32_t message;
    bool accepted;
  } posts[] = {{0x401, false}, {pwin::kMsg_Close, true}, {pwin::kMsg_Quit, true}, {0x402, false}};
  for (const Post& p : posts) {
    const bool ok = p.message == pwin::kMsg_Quit ? (pwin::PostQuitMessage(9), true)
                                                 : pwin::PostMessage(window, p.message, 0, 0);
    EXPECT_EQ(ok, p.accepted) << std::hex << p.message;
  }
  EXPECT_EQ(pwin::DroppedMessageCount() - droppedBefore, 3u);  // the first refusal and the two above

  std::vector<pwin::Message> taken;
  pwin::Message m;
  while (pwin::PeekMessage(&m, true)) taken.push_back(m);
  ASSERT_GE(taken.size(), size_t(accepted) + 2);  // the system may add its own at the end
  for (int i = 0; i < accepted; ++i) ASSERT_EQ(taken[size_t(i)].wParam, uint64_t(i));
  EXPECT_EQ(taken[size_t(accepted)].message, pwin::kMsg_Close);
  EXPECT_EQ(taken[size_t(accepted)].window, window);
  EXPECT_EQ(taken[size_t(accepted) + 1].message, pwin::kMsg_Quit);
  EXPECT_EQ(taken[size_t(accepted) + 1].wParam, 9u);
}

}  // namespace
