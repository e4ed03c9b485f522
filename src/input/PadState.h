#pragma once
// One player's virtual gamepad: its raw state at one moment (PadState) and what
// is derived from it update by update (InputState): buttons just pressed and
// released, how long each button and stick direction has been held, mouse motion.
// The pad is what travels through the lockstep simulation. Plain data; its owner's
// thread.
#include <cstdint>

enum ButtonID : int32_t {
  BUTTON_Invalid = -1,
  BUTTON_StickLeft = 0,
  BUTTON_StickRight,
  BUTTON_A,
  BUTTON_B,
  BUTTON_X,
  BUTTON_Y,
  BUTTON_ShoulderLeft,
  BUTTON_ShoulderRight,
  BUTTON_Start,
  BUTTON_Back,
  BUTTON_TriggerLeft,
  BUTTON_TriggerRight,
  BUTTON_DPadUp,
  BUTTON_DPadRight,
  BUTTON_DPadDown,
  BUTTON_DPadLeft,
  BUTTON_Count
};

// Axis index = stick x 2 + axis (x 0, y 1); up is negative.
enum : int { kPadAxisCount = 4, kPadStickCount = 2, kMouseButtonCount = 3 };

struct PadState {
  int8_t axes[kPadAxisCount] = {};     // -127..127
  uint8_t buttons[BUTTON_Count] = {};  // 0 released .. 255
  float mouseX = 0.f;
  float mouseY = 0.f;
  uint8_t mouseButtons[kMouseButtonCount] = {};  // left, right, middle
  uint8_t mouseValid = 1;

  // All zero, mouse valid.
  static PadState Empty() { return PadState(); }
  bool operator==(const PadState& other) const;
};

struct InputState {
  static constexpr float kEpsilon = 0.00001f;

  PadState pad;
  float previousStick[kPadStickCount][2] = {};
  // Per stick: seconds x, y, y - x and x + y stayed on one side of zero.
  float stickTimers[kPadStickCount][4] = {};
  uint8_t stickMoved[kPadStickCount] = {};
  float frameTime = 0.f;
  int32_t updates = 0;
  float previousMouse[2] = {};
  float mouseDelta[2] = {};
  uint8_t previousMouseValid = 0;
  uint8_t justPressed[BUTTON_Count] = {};
  uint8_t justReleased[BUTTON_Count] = {};
  uint8_t previousDown[BUTTON_Count] = {};
  float values[BUTTON_Count] = {};    // 0..1
  float heldTime[BUTTON_Count] = {};  // seconds since the button last changed
  uint8_t previousMouseButtons[kMouseButtonCount] = {};
  uint8_t mouseJustPressed[kMouseButtonCount] = {};

  // Derives this update's flags and timers from `pad` (already copied in) and the
  // frame time t.
  void Update(float t);
  // Back to a fresh state.
  void Reset() { *this = InputState(); }
};

// True when the larger of |x| and |y| is below 1e-5.
bool IsStickAtRest(const float stick[2]);
// The auto-repeat test of a held button or stick direction: true on the first
// update of a hold, on the update that passes the delay, then `rate` times a
// second; a rate of 0 never repeats.
bool ButtonRepeatTriggered(float held, float frameTime, float delay, float rate);
