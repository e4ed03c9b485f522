/*
 * Sets up a device environment for one test and undoes it in the destructor. The singleton manager
 * gets pointers to the rig as callback data, so a rig must stay at one address and outlive the
 * manager's run. A test changes buttons and axes, calls Frame, and then reads the manager or the
 * recorded lists.
 */
#pragma once
// SDL virtual controllers behind the device manager, on a frame clock of 1/30 s a
// poll, with every event and every motor change recorded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "input/InputDeviceManager.h"
#include "platform/Input.h"

struct VirtualPadRig {
  struct Motors {
    int pad;
    uint16_t low;
    uint16_t high;
  };
  // Tells OnRumble which rig and which pad a motor change belongs to, as the callback receives a
  // single pointer.
  struct Target {
    VirtualPadRig* rig;
    int pad;
  };

  // Attaches `pads` virtual controllers, then starts the manager.
  explicit VirtualPadRig(int pads, InputDeviceOptions options = {false, false, true}) {
    // SDL reads its hints from the environment, so this comes before Startup. The last argument,
    // 0, lets a value that is already set stand.
    setenv("SDL_JOYSTICK_HIDAPI", "0", 0);
    EXPECT_TRUE(platform::input::Startup()) << platform::input::LastError();
    // Sized once before the loop because the address of each element is given away as callback
    // data; growing the vector later would move the elements.
    targets.resize(size_t(pads));
    for (int i = 0; i < pads; ++i) {
      targets[size_t(i)] = Target{this, i};
      const int index =
          platform::input::AttachVirtualPad("Virtual", &OnRumble, &targets[size_t(i)]);
      EXPECT_GE(index, 0) << platform::input::LastError();
      indices.push_back(index);
      handles.push_back(platform::input::OpenVirtual(index));
    }
    InputDeviceManager& manager = InputDeviceManager::Instance();
    manager.SetClock(&Clock, this, 1.0 / 30.0);
    manager.SetEventCallback(&OnEvent, this);
    manager.Init(options);
  }
  ~VirtualPadRig() {
    InputDeviceManager& manager = InputDeviceManager::Instance();
    // The manager stops while the rig and its pads still exist. Only then are the pointers to the
    // rig removed and the pads closed.
    manager.Shutdown();
    manager.SetEventCallback(nullptr, nullptr);
    manager.SetClock(nullptr, nullptr, 0.0);
    manager.SetRumbleIntensity(1.f);
    for (platform::input::VirtualPad* handle : handles) platform::input::CloseVirtual(handle);
    // Goes from the last index to the first, so that removing a pad cannot shift the index of one
    // still to be detached.
    for (auto it = indices.rbegin(); it != indices.rend(); ++it)
      platform::input::DetachVirtualPad(*it);
    platform::input::Shutdown();
  }

  // One frame: the clock moves on, then the manager polls and raises events.
  void Frame() {
    // Counted up before the poll: Init sees 1 and the first Frame polls at 2, which is 2/30 s.
    ++frame;
    InputDeviceManager::Instance().Poll(1.f / 30.f, true);
  }
  void Button(int pad, platform::input::StandardButton button, bool down) {
    platform::input::SetVirtualButton(handles[size_t(pad)], button, down);
  }
  void Axis(int pad, platform::input::StandardAxis axis, float value) {
    // The value must lie in -1 to 1 to fit 16 bits. Full left gives -32767, and 0.65 gives 21298,
    // as the fraction is cut off.
    platform::input::SetVirtualAxis(handles[size_t(pad)], axis, int16_t(value * 32767.f));
  }
  Gamepad* Pad(int n) const { return InputDeviceManager::Instance().FindGamepad(n); }

  static uint64_t Clock(void* user) { return static_cast<VirtualPadRig*>(user)->frame; }
  static void OnEvent(const InputEvent& event, void* user) {
    static_cast<VirtualPadRig*>(user)->events.push_back(event);
  }
  static void OnRumble(void* user, uint16_t low, uint16_t high) {
    Target* target = static_cast<Target*>(user);
    target->rig->motors.push_back(Motors{target->pad, low, high});
  }

  uint64_t frame = 1;
  std::vector<Target> targets;
  std::vector<int> indices;
  std::vector<platform::input::VirtualPad*> handles;
  std::vector<InputEvent> events;
  std::vector<Motors> motors;
};
