#pragma once
// The input devices the window feeds: keyboards keep a ring of key events for the
// game to read; gamepads keep their rumble state. The bindings script runs in a
// script state of its own, apart from the game's main state. Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/InputHook.h"

struct lua_State;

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
  static constexpr const char* kBindingsScript = "Data/Config/input.lua";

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

  // Creates the bindings state (base, table, string, math and debug; the host's
  // print, loadfile and dofile; the globals BindButton and BindAxis of the "input"
  // library) and runs the bindings script in it. A script that is missing, does
  // not compile or raises is logged on the Lua channel with its file and line; the
  // state stays, with an empty stack. False only when no state could be made; a
  // second call keeps the state it has.
  bool LoadBindings();
  // Closes the bindings state; nothing when there is none.
  void CloseBindings();
  lua_State* BindingsState() const { return m_bindingsState; }

 private:
  Array<InputDevice*> m_devices{kMem_Input};
  lua_State* m_bindingsState = nullptr;
  int m_keyboardCount = 0;
};
