#pragma once
// The machine's keyboards, mice and gamepads as objects the game polls once a
// frame. Devices are found once, at Init; each frame Poll reads them, raises an
// InputEvent for every change and keeps the gamepads' timed, prioritised rumble
// going. A standard (mapped) controller plays the role of the console pad: ten
// buttons, the triggers as buttons 10 and 11, the d-pad, two sticks and rumble; any
// other joystick gives 32 buttons, its first hat, its axes and its sliders, without
// rumble. Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/InputHook.h"
#include "input/InputEvent.h"

namespace platform::input {
struct Pad;
}

class PhysicalInputDevice {
 public:
  PhysicalInputDevice(InputDeviceKind kind, int index) : m_kind(kind), m_index(index) {}
  virtual ~PhysicalInputDevice() = default;
  virtual void Init() {}
  // Gives the platform object back.
  virtual void Release() {}
  // Reads the platform state into the current record.
  virtual void Poll() = 0;
  // Adds the frame time to the idle time and raises an event for every change.
  virtual void UpdateButtons(float frameTime) = 0;
  virtual bool OwnsCode(int32_t code) const = 0;
  // The code's value as a byte.
  virtual uint8_t GetValue(int32_t code) const = 0;
  virtual int GetIndex() const { return m_index; }
  // Whether the device still answers; a pad that went away reads neutral.
  virtual bool IsConnected() const { return true; }

  InputDeviceKind Kind() const { return m_kind; }
  float IdleTime() const { return m_idleTime; }
  uint64_t PollStamp() const { return m_pollStamp; }
  void SetPollStamp(uint64_t ticks) { m_pollStamp = ticks; }

 protected:
  // Starts an event for this device (InputEvent::Init) and resets the idle time.
  InputEvent StartEvent();
  void Raise(const InputEvent& event);

  InputDeviceKind m_kind;
  int m_index;
  float m_idleTime = 0.f;
  uint64_t m_pollStamp = 0;
};

// Fills the event's device fields and the modifiers from the first keyboard.
void InputEventInit(InputEvent* event, int deviceIndex, InputDeviceKind kind);

class Keyboard : public PhysicalInputDevice {
 public:
  static constexpr uint32_t kRingSize = 512;
  explicit Keyboard(int index) : PhysicalInputDevice(kInputDevice_Keyboard, index) {}
  void Poll() override;
  void UpdateButtons(float frameTime) override;
  bool OwnsCode(int32_t code) const override;
  uint8_t GetValue(int32_t code) const override;

  // False (the message dropped) when the ring already holds kRingSize messages.
  bool QueueKey(const KeyEvent& key);
  uint32_t QueuedCount() const { return m_count; }
  bool IsDown(uint32_t scanCode) const { return scanCode < 256 && m_current[scanCode]; }

 private:
  uint8_t m_current[256] = {};
  uint8_t m_previous[256] = {};
  KeyEvent m_ring[kRingSize];
  uint32_t m_head = 0;
  uint32_t m_count = 0;
};

class Mouse : public PhysicalInputDevice {
 public:
  enum : int { kButtons = 5 };
  struct Record {
    float x, y;
    float dx, dy;
    uint8_t buttons[kButtons];  // the fifth has a byte of its own
    uint8_t doubleClick[4];
    int32_t wheel;  // 0 none, 1 up, 2 down
  };
  explicit Mouse(int index) : PhysicalInputDevice(kInputDevice_Mouse, index) {}
  void Poll() override;
  void UpdateButtons(float frameTime) override;
  bool OwnsCode(int32_t code) const override;
  uint8_t GetValue(int32_t code) const override;
  void GetPosition(float* x, float* y) const {
    *x = m_current.x;
    *y = m_current.y;
  }
  void GetDelta(float* dx, float* dy) const {
    *dx = m_current.dx;
    *dy = m_current.dy;
  }
  const Record& Current() const { return m_current; }

  float m_sensitivity = 0.5f;

 private:
  void DetectDoubleClick();
  Record m_current{};
  Record m_previous{};
  uint64_t m_clickStamp = 0;
  int32_t m_clickButton = -1;
};

class Gamepad : public PhysicalInputDevice {
 public:
  enum : int { kButtons = 32 };
  static constexpr float kEndless = 3.40282347e+38f;
  struct Record {
    float left[3];
    float right[3];
    float sliders[3];
    uint8_t down[kButtons];
    uint8_t value[kButtons];
    int32_t direction;  // 0 or kINPUT_DPadUp..kINPUT_DPadUpLeft
  };
  struct Rumble {
    float left, right, duration, priority;
  };
  Gamepad(int index, platform::input::Pad* pad);
  ~Gamepad() override;
  void Init() override;
  void Release() override;
  void UpdateButtons(float frameTime) override;
  bool OwnsCode(int32_t code) const override;
  uint8_t GetValue(int32_t code) const override;
  bool IsConnected() const override;
  // Builds and keeps the pad's name.
  virtual const char* GetName();
  // Sends the current effect to the motors; true when sent.
  virtual bool ApplyRumble() { return false; }
  // The effect's motor speeds (0..65535) after the intensity, the suspension and
  // the mute flag.
  void ScaledMotors(uint16_t* low, uint16_t* high) const;
  const char* Name() const { return m_name; }
  const Record& Current() const { return m_current; }
  const Rumble& Effect() const { return m_rumble; }

  float m_deadZone = 0.3f;
  Rumble m_rumble{0.f, 0.f, kEndless, 0.f};
  uint64_t m_rumbleStamp = 0;
  bool m_rumbleSuspended = false;

 protected:
  void ApplyDeadZone();
  platform::input::Pad* m_pad;
  Record m_current{};
  Record m_previous{};
  char* m_name = nullptr;
};

// A mapped controller.
class StandardGamepad : public Gamepad {
 public:
  using Gamepad::Gamepad;
  void Poll() override;
  const char* GetName() override;
  bool ApplyRumble() override;
  void Release() override;
  // Ages the effect by the time since the last poll; an expired effect ends.
  void UpdateRumbleTimer();

 private:
  uint16_t m_sentLow = 0;
  uint16_t m_sentHigh = 0;
  bool m_sent = false;
};

// Any other joystick.
class JoystickGamepad : public Gamepad {
 public:
  using Gamepad::Gamepad;
  void Poll() override;
};

struct InputDeviceOptions {
  bool keyboard = true;
  bool mouse = true;
  bool gamepads = true;
};

class InputDeviceManager {
 public:
  using EventCallback = void (*)(const InputEvent& event, void* user);
  using TickSource = uint64_t (*)(void* user);

  static InputDeviceManager& Instance();
  // A fatal exit skips the application's shutdown: the devices still go.
  ~InputDeviceManager() { Shutdown(); }

  // Finds the devices: the keyboard and mouse when asked, then the plain joysticks
  // and then the controllers, each in the system's order. False when the pads
  // could not be reached (the keyboard and mouse are made regardless). A second
  // Init without Shutdown does nothing.
  bool Init(const InputDeviceOptions& options = InputDeviceOptions());
  // Stamps and reads every device; with raiseEvents raises their events; clears
  // the mute flag.
  void Poll(float frameTime, bool raiseEvents);
  PhysicalInputDevice* FindDevice(int kind, int n) const;
  int CountDevices(int kind) const;
  Gamepad* FindGamepad(int n) const;
  Keyboard* FirstKeyboard() const;

  // Replaces the pad's effect unless a running one has a higher priority; then
  // applies it. False when the pad does not exist or cannot rumble.
  bool SetRumble(int pad, float left, float right, float duration, float priority);
  bool SetRumbleSuspended(int pad, bool suspended);
  // Resumes every pad and ends every effect of priority 1 or less with a
  // zero-length stop effect. Answers the gamepad count.
  int StopAllRumble();
  // Refused (an "Input" line) outside 0 to 1 or not finite.
  bool SetRumbleIntensity(float intensity);
  float RumbleIntensity() const { return m_intensity; }
  void SetRumbleMute(bool mute) { m_mute = mute; }
  bool RumbleMuted() const { return m_mute; }

  // Appends the key to every keyboard's ring (dropped where full).
  void QueueKeyMessage(const KeyEvent& key);
  void SetEventCallback(EventCallback callback, void* user);
  void RaiseEvent(const InputEvent& event);

  // The clock the poll stamps, double clicks and rumble timers read; null restores
  // the system's monotonic clock.
  void SetClock(TickSource source, void* user, double secondsPerTick);
  uint64_t Ticks() const;
  double SecondsPerTick() const { return m_secondsPerTick; }

  // Takes a device made elsewhere (fakes in tests and tools); it must carry
  // NextIndex of its kind. The manager owns it from here on.
  void Adopt(PhysicalInputDevice* device);
  int NextIndex(InputDeviceKind kind) const { return m_counts[kind]; }

  // Releases and destroys every device; the counts become 0.
  void Shutdown();
  bool Initialized() const { return m_initialized; }

  // Hands the window's key messages and rumble stops to this manager.
  void InstallHook();
  void RemoveHook();

 private:
  template <class T>
  T* Add(InputDeviceKind kind, platform::input::Pad* pad = nullptr);

  Array<PhysicalInputDevice*> m_devices{kMem_Input};
  int m_counts[3] = {};
  float m_intensity = 1.f;
  bool m_mute = false;
  bool m_initialized = false;
  bool m_platformStarted = false;
  EventCallback m_callback = nullptr;
  void* m_callbackUser = nullptr;
  TickSource m_clock = nullptr;
  void* m_clockUser = nullptr;
  double m_secondsPerTick = 1e-9;
};
