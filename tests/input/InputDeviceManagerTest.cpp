/*
 * Feeds keys, mouse input and virtual pads to the device manager and reads back events, device
 * values and motor levels. Keys are queued directly or arrive from a window through the hook; the
 * other tests go through VirtualPadRig. Input shows up in device state and events only after a
 * poll, so tests set their input, run a frame and then look. The manager is a singleton that
 * outlives each test, and the fixture shuts it down.
 */
#include "input/InputDeviceManager.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/KQApp.h"
#include "core/MemoryManager.h"
#include "input/InputCodes.h"
#include "input/VirtualPadRig.h"
#include "platform/Input.h"
#include "platform/Window.h"

namespace {

using namespace platform::input;

struct InputDeviceManagerTest : ::testing::Test {
  void TearDown() override {
    InputDeviceManager::Instance().RemoveHook();
    InputDeviceManager::Instance().Shutdown();
  }
};

// A full ring refuses the newest key and keeps the older ones. With 512 slots the last key kept
// has i = 511 and code 511 % 200 + 1 = 112; the refused one would have had code 113.
TEST_F(InputDeviceManagerTest, TheKeyRingDropsThe513thKeyOfAFrame) {
  InputDeviceManager& manager = InputDeviceManager::Instance();
  manager.Init({true, false, false});
  std::vector<InputEvent> events;
  // The lambda captures nothing, so it can be passed as a plain function; the vector travels in
  // the user pointer.
  manager.SetEventCallback(
      [](const InputEvent& e, void* user) {
        static_cast<std::vector<InputEvent>*>(user)->push_back(e);
      },
      &events);
  for (uint32_t i = 0; i < Keyboard::kRingSize + 1; ++i)
    manager.QueueKeyMessage(KeyEvent{uint32_t(i % 200 + 1), uint8_t(i % 2 == 0), 0, 0, 0});
  EXPECT_EQ(manager.FirstKeyboard()->QueuedCount(), Keyboard::kRingSize);
  manager.Poll(1.f / 30.f, true);
  ASSERT_EQ(events.size(), size_t(Keyboard::kRingSize));
  EXPECT_EQ(events.front().code, 1);
  EXPECT_EQ(events.front().transition, kTransition_Pressed);
  EXPECT_EQ(events.back().code, int32_t((Keyboard::kRingSize - 1) % 200 + 1));
  // Room again on the next frame.
  manager.QueueKeyMessage(KeyEvent{30, 1, 1, 1, 0});
  manager.Poll(1.f / 30.f, true);
  ASSERT_EQ(events.size(), size_t(Keyboard::kRingSize) + 1);
  EXPECT_EQ(events.back().code, 30);
  EXPECT_EQ(events.back().alt, 1);
  EXPECT_EQ(events.back().shift, 1);
  EXPECT_EQ(manager.FirstKeyboard()->GetValue(30), 255);
  // The manager would otherwise keep a pointer to the local vector after the test has returned.
  manager.SetEventCallback(nullptr, nullptr);
}

// The window's key messages reach the keyboards through the frame's hook.
class KeyApp : public KQApp {
 public:
  // The keys are injected with the window's own codes and come out as input codes: 82 as 200, 27
  // as 0x2D and 41 as 0x01. Tick asks to quit at once, so the run ends by itself.
  bool Init() override {
    platform::window::Window* w = m_window->window;
    platform::window::InjectKey(w, 82 /* up */, true, 0);
    platform::window::InjectKey(w, 27 /* X */, true, platform::window::kMod_Alt);
    platform::window::InjectKey(w, 41 /* escape */, true, 0);  // closes the window below
    return true;
  }
  void Shutdown() override {}
  void Tick(float) override { RequestQuit(); }
};

TEST_F(InputDeviceManagerTest, WindowKeysArriveInTheRing) {
  // The last argument of 0 leaves a driver already chosen in the environment in place. The call
  // has to come before Run, where the window is made.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  InputDeviceManager& manager = InputDeviceManager::Instance();
  manager.InstallHook();
  manager.Init({true, false, false});
  KeyApp app;
  app.Run();
  Keyboard* keyboard = manager.FirstKeyboard();
  // Running the app only fills the ring. The three keys wait there until the Poll below turns them
  // into events.
  ASSERT_EQ(keyboard->QueuedCount(), 3u);
  std::vector<InputEvent> events;
  manager.SetEventCallback(
      [](const InputEvent& e, void* user) {
        static_cast<std::vector<InputEvent>*>(user)->push_back(e);
      },
      &events);
  manager.Poll(0.f, true);
  manager.SetEventCallback(nullptr, nullptr);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].code, 200);
  EXPECT_EQ(events[0].alt, 0);
  EXPECT_EQ(events[1].code, 0x2D);
  EXPECT_EQ(events[1].alt, 1);
  EXPECT_EQ(events[2].code, 0x01);
}

// A stick at 0.2 still reads as centred, and the travel beyond the dead zone is stretched to the
// full range: 0.65 becomes 0.5, which fits (0.65 - 0.3) / 0.7. As a byte the centre is 128 and the
// ends are 254 and 1. A trigger reports its value before it counts as down: 0.25 gives 63 and is
// up, 0.26 gives 66 and is down.
TEST_F(InputDeviceManagerTest, StickDeadZoneAndTriggers) {
  VirtualPadRig rig(1);
  ASSERT_EQ(InputDeviceManager::Instance().CountDevices(kInputDevice_Gamepad), 1);
  Gamepad* pad = rig.Pad(0);
  EXPECT_STREQ(pad->Name(), "StandardPad");
  struct Case {
    float stick;
    float trigger;
    uint8_t stickByte;    // left stick x through GetValue
    uint8_t triggerByte;  // button 11's value
    bool triggerDown;
  } cases[] = {
      {0.f, 0.f, 128, 0, false},     {0.2f, 0.1f, 128, 25, false}, {0.65f, 0.25f, 191, 63, false},
      {-0.65f, 0.26f, 64, 66, true}, {1.f, 1.f, 254, 255, true},   {-1.f, 0.f, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stick);
    rig.Axis(0, kPad_LeftX, c.stick);
    rig.Axis(0, kPad_RightTrigger, c.trigger);
    rig.Frame();
    EXPECT_EQ(pad->GetValue(kINPUT_GamepadLeftStickX), c.stickByte);
    EXPECT_EQ(pad->GetValue(kINPUT_GamepadButton1 + 11), c.triggerByte);
    EXPECT_EQ(pad->Current().down[11], c.triggerDown);
  }
  // Reads the rescaled value itself, which the byte can show only roughly.
  rig.Axis(0, kPad_LeftX, 0.65f);
  rig.Frame();
  EXPECT_NEAR(pad->Current().left[0], 0.5f, 0.001f);
  // Codes the pad does not have read as centred.
  EXPECT_EQ(pad->GetValue(kINPUT_GamepadSlider), 128);
  EXPECT_EQ(pad->GetValue(kINPUT_GamepadButton1 + 20), 0);
}

TEST_F(InputDeviceManagerTest, PadDirectionHoldsItsNeighbouringDiagonals) {
  VirtualPadRig rig(1);
  Gamepad* pad = rig.Pad(0);
  rig.Button(0, kPad_DPadUp, true);
  rig.Button(0, kPad_DPadRight, true);
  rig.Frame();
  EXPECT_EQ(pad->Current().direction, kINPUT_DPadUpRight);
  // The loop relies on the direction codes being consecutive. On a diagonal, that code and the two
  // straight directions beside it read as held.
  for (int32_t code = kINPUT_DPadUp; code <= kINPUT_DPadUpLeft; ++code) {
    const bool held =
        code == kINPUT_DPadUp || code == kINPUT_DPadRight || code == kINPUT_DPadUpRight;
    EXPECT_EQ(pad->GetValue(code), held ? 255 : 0) << KeyName(code);
  }
  // Clearing the list leaves only the events of the change. Going from up-right to right is
  // reported as a release of the old direction followed by a press of the new one.
  rig.events.clear();
  rig.Button(0, kPad_DPadUp, false);
  rig.Frame();
  ASSERT_EQ(rig.events.size(), 2u);
  EXPECT_EQ(rig.events[0].type, kInputEvent_PadDirection);
  EXPECT_EQ(rig.events[0].code, kINPUT_DPadUpRight);
  EXPECT_EQ(rig.events[0].transition, kTransition_Released);
  EXPECT_EQ(rig.events[1].code, kINPUT_DPadRight);
  EXPECT_EQ(rig.events[1].transition, kTransition_Pressed);
}

TEST_F(InputDeviceManagerTest, RumblePrioritiesTimerAndStop) {
  VirtualPadRig rig(1);
  InputDeviceManager& manager = InputDeviceManager::Instance();
  rig.Frame();
  // A priority-1 effect of 0.09 s.
  EXPECT_TRUE(manager.SetRumble(0, 1.f, 0.5f, 0.09f, 1.f));
  ASSERT_FALSE(rig.motors.empty());
  EXPECT_EQ(rig.motors.back().low, 65535);
  EXPECT_EQ(rig.motors.back().high, 32767);
  // The return value does not tell whether a request won over the running effect, so the stored
  // priority is checked instead.
  EXPECT_TRUE(manager.SetRumble(0, 0.2f, 0.2f, 1.f, 0.5f));  // refused, still applied
  EXPECT_FLOAT_EQ(rig.Pad(0)->Effect().priority, 1.f);
  int frames = 0;
  // The limit of 10 keeps the loop from running forever if the effect did not end. An idle pad has
  // priority 0.1, which lets the later request with 0.5 through.
  while (rig.Pad(0)->Effect().priority == 1.f && frames < 10) {
    rig.Frame();
    ++frames;
  }
  EXPECT_EQ(frames, 4);  // the first poll starts the timer; 0.09 s is over three polls later
  EXPECT_FLOAT_EQ(rig.Pad(0)->Effect().priority, 0.1f);
  EXPECT_EQ(rig.motors.back().low, 0);
  rig.Frame();  // an idle poll forgets the timer's stamp
  EXPECT_TRUE(manager.SetRumble(0, 0.2f, 0.2f, 1.f, 0.5f));
  EXPECT_FLOAT_EQ(rig.Pad(0)->Effect().priority, 0.5f);

  // The stop effect refuses requests below 1 until its two polls are done.
  EXPECT_EQ(manager.StopAllRumble(), 1);
  EXPECT_EQ(rig.motors.back().low, 0);
  EXPECT_FLOAT_EQ(rig.Pad(0)->Effect().priority, 1.f);
  manager.SetRumble(0, 0.2f, 0.2f, 1.f, 0.5f);
  EXPECT_FLOAT_EQ(rig.Pad(0)->Effect().priority, 1.f);
  rig.Frame();
  EXPECT_FLOAT_EQ(rig.Pad(0)->Effect().priority, 1.f);
  rig.Frame();
  EXPECT_FLOAT_EQ(rig.Pad(0)->Effect().priority, 0.1f);

  // Intensity, suspension and the one-frame mute scale what is sent.
  manager.SetRumble(0, 1.f, 1.f, 5.f, 0.5f);
  // Values above 1 and NaN are refused and leave the earlier 0.5 in force: the next frame sends
  // 65535 * 0.5, cut to 32767.
  EXPECT_TRUE(manager.SetRumbleIntensity(0.5f));
  EXPECT_FALSE(manager.SetRumbleIntensity(1.5f));
  EXPECT_FALSE(manager.SetRumbleIntensity(NAN));
  rig.Frame();
  EXPECT_EQ(rig.motors.back().low, 32767);
  // Suspending silences the motors at once, without waiting for a frame.
  manager.SetRumbleSuspended(0, true);
  EXPECT_EQ(rig.motors.back().low, 0);
  manager.SetRumbleSuspended(0, false);
  manager.SetRumbleMute(true);
  manager.SetRumble(0, 1.f, 1.f, 5.f, 0.5f);
  EXPECT_EQ(rig.motors.back().low, 0);
  rig.Frame();  // the poll clears the mute after the pads are read
  manager.SetRumble(0, 1.f, 1.f, 5.f, 0.5f);
  EXPECT_EQ(rig.motors.back().low, 32767);
  EXPECT_FALSE(manager.SetRumble(3, 1.f, 1.f, 1.f, 1.f));  // no such pad
}

TEST_F(InputDeviceManagerTest, DoubleClickWithinTheWindowAndRestartedByAnotherButton) {
  VirtualPadRig rig(0, {false, true, false});
  // Press and release each get a frame of their own, because a poll has to see the button in both
  // states to report both changes.
  auto click = [&rig](int button) {
    SetMouseButton(button, true);
    rig.Frame();
    SetMouseButton(button, false);
    rig.Frame();
  };
  // Searches from the newest event back and skips releases and motion. If there was no press, the
  // empty event has code 0 and no double click.
  auto lastPress = [&rig]() {
    for (auto it = rig.events.rbegin(); it != rig.events.rend(); ++it)
      if (it->type == kInputEvent_Button && it->transition == kTransition_Pressed) return *it;
    return InputEvent{};
  };
  click(0);
  EXPECT_EQ(lastPress().doubleClick, 0);
  click(0);  // two frames later: well within 0.4 s
  EXPECT_EQ(lastPress().doubleClick, 1);
  EXPECT_EQ(lastPress().code, kINPUT_MouseButton0);
  click(0);  // a third click starts a new pair
  EXPECT_EQ(lastPress().doubleClick, 0);
  // The third click had opened a new pair, so without the other button the next click would have
  // been reported as its second half.
  click(1);  // another button between restarts the timing
  click(0);
  EXPECT_EQ(lastPress().doubleClick, 0);
  click(0);
  EXPECT_EQ(lastPress().doubleClick, 1);
  // Opens another pair, so only the wait below keeps the following click from being a double
  // click.
  click(0);
  for (int i = 0; i < 13; ++i) rig.Frame();  // past 0.4 s
  click(0);
  EXPECT_EQ(lastPress().doubleClick, 0);
  // The fifth button, the wheel and motion.
  rig.events.clear();
  // All three inputs are given before a single frame, and their events come in a fixed order:
  // button, wheel, motion. Motion is scaled, so 2 becomes 4.25.
  SetMouseButton(4, true);
  AddMouseWheel(-1);
  AddMouseMotion(2.f, 0.f);
  rig.Frame();
  const Mouse* mouse =
      static_cast<const Mouse*>(InputDeviceManager::Instance().FindDevice(kInputDevice_Mouse, 0));
  EXPECT_EQ(mouse->GetValue(kINPUT_MouseButton4), 255);
  EXPECT_EQ(mouse->GetValue(kINPUT_MouseWheelDown), 255);
  EXPECT_FLOAT_EQ(mouse->Current().dx, 2.f * 2.125f);
  ASSERT_EQ(rig.events.size(), 3u);
  EXPECT_EQ(rig.events[0].code, kINPUT_MouseButton4);
  EXPECT_EQ(rig.events[1].code, kINPUT_MouseWheelDown);
  EXPECT_EQ(rig.events[2].code, kINPUT_MouseMove);
  // The button was pressed through the platform functions and not through the rig, so it is
  // released here for the tests that follow.
  SetMouseButton(4, false);
  rig.Frame();
}

TEST_F(InputDeviceManagerTest, DevicesAreCountedInTheInputCategory) {
  MemoryManager& memory = MemoryManager::Instance();
  // The baseline is taken before any device exists. The inner block then destroys the rig before
  // the last line, which expects every block to have been returned.
  const int64_t before = memory.Stats(kMem_Input).count;
  {
    VirtualPadRig rig(2, {true, true, true});
    EXPECT_EQ(InputDeviceManager::Instance().CountDevices(kInputDevice_Keyboard), 1);
    EXPECT_EQ(InputDeviceManager::Instance().CountDevices(kInputDevice_Mouse), 1);
    EXPECT_EQ(InputDeviceManager::Instance().CountDevices(kInputDevice_Gamepad), 2);
    // An unknown device type counts as 0, and a pad index past the last one gives null.
    EXPECT_EQ(InputDeviceManager::Instance().CountDevices(7), 0);
    EXPECT_GT(memory.Stats(kMem_Input).count, before);
    EXPECT_EQ(rig.Pad(1)->GetIndex(), 1);
    EXPECT_EQ(rig.Pad(2), nullptr);
  }
  EXPECT_EQ(memory.Stats(kMem_Input).count, before);
}

}  // namespace
