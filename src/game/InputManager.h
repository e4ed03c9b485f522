#pragma once
// The input devices the window feeds: keyboards keep a ring of key events for the
// game to read; gamepads keep their rumble state. Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/InputHook.h"

enum InputDeviceType : uint32_t { kInputDevice_Keyboard = 0, kInputDevice_Gamepad = 2 };

class InputDevice {
 public:
  explicit InputDevice(InputDeviceType type) : m_type(type) {}
  virtual ~InputDevice() = default;
  InputDeviceType Type() const { return m_type; }

 private:
  InputDeviceType m_type;
};

class KeyboardDevice : public InputDevice {
 public:
  static constexpr uint32_t kRingSize = 512;
  KeyboardDevice() : InputDevice(kInputDevice_Keyboard) {}
  // False (the event dropped) when the ring already holds kRingSize events.
  bool PushKeyEvent(const KeyEvent& event);
  // Takes the oldest event; false when none waits.
  bool PopKeyEvent(KeyEvent* out);
  uint32_t EventCount() const { return m_count; }

 private:
  KeyEvent m_ring[kRingSize];
  uint32_t m_head = 0;
  uint32_t m_count = 0;
};

class GamepadDevice : public InputDevice {
 public:
  GamepadDevice() : InputDevice(kInputDevice_Gamepad) {}
  // Clears the suspension, resets a finished effect (motors 0, scale 1) and applies
  // the vibration again.
  void StopRumble();

  bool m_rumbleSuspended = false;
  bool m_effectFinished = false;
  float m_motors[2] = {0.0f, 0.0f};
  float m_scale = 1.0f;
  uint32_t m_applyCount = 0;  // vibration applications, until a pad backend exists
};

class InputManager {
 public:
  static InputManager& Instance();
  ~InputManager();

  // Hands key events and rumble stops from the window to this manager.
  void InstallHook();
  void RemoveHook();

  // Devices and the list live in category "Input".
  KeyboardDevice* AddKeyboard();
  GamepadDevice* AddGamepad();
  void RemoveAllDevices();

  int DeviceCount() const { return int(m_devices.Count()); }
  InputDevice* Device(int index) const;
  int KeyboardCount() const { return m_keyboardCount; }

  // Appends the event to every keyboard's ring.
  void ForwardKeyEvent(const KeyEvent& event);
  void StopAllRumble();

 private:
  Array<InputDevice*> m_devices{kMem_Input};
  int m_keyboardCount = 0;
};
