#pragma once
// One change of one input device, as handed to the application's event handler.
#include <cstdint>

enum InputDeviceKind : int32_t {
  kInputDevice_Keyboard = 0,
  kInputDevice_Mouse = 1,
  kInputDevice_Gamepad = 2,
};

enum InputEventType : int32_t {
  kInputEvent_Axis = 0,  // axis or motion
  kInputEvent_Button = 1,
  kInputEvent_PadDirection = 2,
  kInputEvent_Wheel = 3,
};

enum InputTransition : int32_t {
  kTransition_None = 0,
  kTransition_Pressed = 1,
  kTransition_Released = 2,
};

struct InputEvent {
  int32_t deviceIndex;  // within its kind
  int32_t deviceKind;
  int32_t type;
  int32_t code;
  int32_t transition;
  float value[3];
  float delta[3];
  uint8_t shift;
  uint8_t ctrl;
  uint8_t alt;
  uint8_t doubleClick;
};
