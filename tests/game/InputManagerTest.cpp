/*
 * Drives the one InputManager that all tests here share, together with the devices it creates and
 * owns. Key events pass through ForwardKeyEvent into a separate ring for each keyboard, and the
 * last test feeds that path from a window's messages through the installed hook. The fixture's
 * teardown removes hook and devices, even after a failed assertion, so that no test inherits
 * another's.
 */
#include "game/InputManager.h"

#include <gtest/gtest.h>

#include "core/KQApp.h"
#include "core/MemoryManager.h"
#include "platform/Window.h"

namespace {

struct InputManagerTest : ::testing::Test {
  void TearDown() override {
    InputManager::Instance().RemoveHook();
    InputManager::Instance().RemoveAllDevices();
  }
};

TEST_F(InputManagerTest, FullKeyRingDropsFurtherEventsForThatDeviceOnly) {
  InputManager& input = InputManager::Instance();
  KeyboardDevice* full = input.AddKeyboard();
  ASSERT_NE(full, nullptr);
  // The ring holds its full kRingSize events, with no slot kept free. The scan code numbers each
  // event so that the order can be checked later.
  for (uint32_t i = 0; i < KeyboardDevice::kRingSize; ++i)
    EXPECT_TRUE(full->PushKeyEvent(KeyEvent{i, 1, 0, 0, 0}));
  KeyboardDevice* empty = input.AddKeyboard();
  EXPECT_EQ(input.KeyboardCount(), 2);

  input.ForwardKeyEvent(KeyEvent{999, 1, 0, 0, 0});
  EXPECT_EQ(full->EventCount(), KeyboardDevice::kRingSize);
  EXPECT_EQ(empty->EventCount(), 1u);

  // The oldest event is taken first; after taking one, there is room for one more.
  KeyEvent e{};
  ASSERT_TRUE(full->PopKeyEvent(&e));
  EXPECT_EQ(e.scanCode, 0u);
  EXPECT_TRUE(full->PushKeyEvent(KeyEvent{1000, 0, 0, 0, 0}));
  EXPECT_FALSE(full->PushKeyEvent(KeyEvent{1001, 0, 0, 0, 0}));
  // What is left must be 1 up to kRingSize - 1 and then 1000, which also shows that the refused
  // 999 and 1001 overwrote nothing.
  for (uint32_t i = 1; i < KeyboardDevice::kRingSize; ++i) {
    ASSERT_TRUE(full->PopKeyEvent(&e));
    EXPECT_EQ(e.scanCode, i);
  }
  ASSERT_TRUE(full->PopKeyEvent(&e));
  EXPECT_EQ(e.scanCode, 1000u);  // wrapped round the ring's end
  EXPECT_FALSE(full->PopKeyEvent(&e));
}

TEST_F(InputManagerTest, StopAllRumbleResumesEveryGamepad) {
  InputManager& input = InputManager::Instance();
  // A keyboard stands first in the list, so stopping rumble has to cope with a device that has no
  // motors.
  input.AddKeyboard();
  GamepadDevice* running = input.AddGamepad();
  GamepadDevice* finished = input.AddGamepad();
  running->m_rumbleSuspended = true;
  running->m_motors[0] = 0.5f;
  finished->m_rumbleSuspended = true;
  finished->m_effectFinished = true;
  finished->m_motors[1] = 0.7f;
  finished->m_scale = 0.25f;
  input.StopAllRumble();
  EXPECT_FALSE(running->m_rumbleSuspended);
  EXPECT_FLOAT_EQ(running->m_motors[0], 0.5f);  // an effect still playing keeps its levels
  EXPECT_EQ(running->m_applyCount, 1u);
  EXPECT_FALSE(finished->m_rumbleSuspended);
  EXPECT_FLOAT_EQ(finished->m_motors[1], 0.0f);
  EXPECT_FLOAT_EQ(finished->m_scale, 1.0f);
  EXPECT_EQ(finished->m_applyCount, 1u);
}

TEST_F(InputManagerTest, DevicesAreCountedInTheInputCategory) {
  MemoryManager& memory = MemoryManager::Instance();
  const int64_t before = memory.Stats(kMem_Input).count;
  InputManager::Instance().AddKeyboard();
  InputManager::Instance().AddGamepad();
  EXPECT_EQ(memory.Stats(kMem_Input).count, before + 3);  // and the list's storage
  InputManager::Instance().RemoveAllDevices();
  // Reaching the old count needs the list's storage freed too, not just emptied.
  EXPECT_EQ(memory.Stats(kMem_Input).count, before);
  EXPECT_EQ(InputManager::Instance().DeviceCount(), 0);
}

// The window's key messages reach the keyboards through the frame's hook.
class KeyApp : public KQApp {
 public:
  bool Init() override {
    platform::window::Window* w = m_window->window;
    platform::window::InjectKey(w, 82 /* up */, true, 0);
    platform::window::InjectKey(w, 27 /* X */, true, platform::window::kMod_Alt);
    platform::window::InjectKey(w, 41 /* escape */, true, 0);  // closes the window below
    return true;
  }
  void Shutdown() override {}
  // Quits on the first tick, so Run returns by itself; the keys were queued in Init, before it.
  void Tick(float) override { RequestQuit(); }
};

TEST_F(InputManagerTest, WindowKeysArriveInTheRing) {
  // The last argument 0 keeps a video driver already chosen in the environment.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  InputManager& input = InputManager::Instance();
  input.InstallHook();
  KeyboardDevice* keyboard = input.AddKeyboard();
  KeyApp app;
  app.Run();
  ASSERT_EQ(keyboard->EventCount(), 3u);
  KeyEvent e{};
  keyboard->PopKeyEvent(&e);
  // Codes arrive translated: 82 for up becomes 200, 27 for X becomes 0x2D and 41 for escape
  // becomes 0x01. The system flag is set just for the key sent with Alt.
  EXPECT_EQ(e.scanCode, 200u);
  EXPECT_EQ(e.system, 0);
  keyboard->PopKeyEvent(&e);
  EXPECT_EQ(e.scanCode, 0x2Du);
  EXPECT_EQ(e.system, 1);
  keyboard->PopKeyEvent(&e);
  EXPECT_EQ(e.scanCode, 0x01u);
}

}  // namespace
