#pragma once
// Gamepads, the mouse and the clipboard over SDL2, in the engine's own terms: the
// input devices read pads through handles and the mouse through what the window
// gathered; nothing above this layer sees SDL. Virtual pads stand in for real ones
// in tests and automatic runs. Main thread only.
#include <cstdint>

namespace platform::input {

// Starts SDL's joystick and game-controller systems; false (LastError says why)
// when they cannot start. Pads are read only when asked (UpdatePads), never
// queued as events.
bool Startup();
// Closes nothing that is still open; stops the systems once the last Startup is
// matched.
void Shutdown();
const char* LastError();

// Pads in the system's order at the moment of the call.
int PadCount();
// True when SDL knows a controller mapping for the pad (it reads as a standard pad).
bool IsStandardPad(int deviceIndex);

struct Pad;
// Opens the pad as a standard pad when it is one, else as a plain joystick; null
// when it cannot be opened.
Pad* OpenPad(int deviceIndex);
void ClosePad(Pad* pad);
bool PadIsStandard(const Pad* pad);
bool PadIsAttached(const Pad* pad);
// SDL's name of the joystick ("" when it has none).
const char* PadName(const Pad* pad);

// Reads every open pad's platform state into the values below. Once a frame.
void UpdatePads();

// Standard pad controls, in this order.
enum StandardButton : int {
  kPad_A,
  kPad_B,
  kPad_X,
  kPad_Y,
  kPad_LeftShoulder,
  kPad_RightShoulder,
  kPad_Back,
  kPad_Start,
  kPad_LeftStick,
  kPad_RightStick,
  kPad_DPadUp,
  kPad_DPadDown,
  kPad_DPadLeft,
  kPad_DPadRight,
  kPad_ButtonCount
};
enum StandardAxis : int {
  kPad_LeftX,
  kPad_LeftY,
  kPad_RightX,
  kPad_RightY,
  kPad_LeftTrigger,
  kPad_RightTrigger,
  kPad_AxisCount
};

// Sticks -32768..32767 (down and right positive), triggers 0..32767.
struct StandardState {
  uint8_t buttons[kPad_ButtonCount];
  int16_t axes[kPad_AxisCount];
};
bool ReadStandardPad(const Pad* pad, StandardState* out);
// A single button or axis of a standard pad (0 for a plain joystick).
bool StandardButtonDown(const Pad* pad, StandardButton button);
int16_t StandardAxisValue(const Pad* pad, StandardAxis axis);

// Plain joysticks: up to 32 buttons, the first hat and up to 8 axes.
enum : int { kJoystickButtons = 32, kJoystickAxes = 8 };
enum HatDirection : uint8_t {
  kHat_Centred = 0,
  kHat_Up = 1,
  kHat_Right = 2,
  kHat_Down = 4,
  kHat_Left = 8,
};
struct JoystickState {
  uint8_t buttons[kJoystickButtons];
  uint8_t hat;  // HatDirection bits
  int axisCount;
  int16_t axes[kJoystickAxes];
};
bool ReadJoystick(const Pad* pad, JoystickState* out);

// Motor speeds 0..65535 for the given milliseconds; false when the pad cannot rumble.
bool Rumble(Pad* pad, uint16_t low, uint16_t high, uint32_t milliseconds);

// The mouse, as the window gathered it since the last TakeMouse: relative motion,
// the wheel and the five buttons' current state (bit n for button n: left, right,
// middle, fourth, fifth).
struct MouseFrame {
  float dx;
  float dy;
  int wheel;  // notches, up positive
  uint32_t buttons;
};
void TakeMouse(MouseFrame* out);
// Fed by the window layer (and tests).
void AddMouseMotion(float dx, float dy);
void SetMouseButton(int button, bool down);
void AddMouseWheel(int notches);

// The clipboard's text into out (at most size - 1 bytes, always terminated); false,
// with out empty, when there is none or it cannot be read.
bool GetClipboardText(char* out, uint32_t size);

// A virtual standard pad that reads as a real one from the next PadCount on.
// `onRumble` receives its motor speeds whenever they change. Answers the device
// index, or -1 (LastError says why).
using VirtualRumble = void (*)(void* user, uint16_t low, uint16_t high);
int AttachVirtualPad(const char* name, VirtualRumble onRumble, void* user);
bool DetachVirtualPad(int deviceIndex);
// Sets a control of a virtual pad opened through OpenVirtual; values take effect
// at the next UpdatePads. Sticks -32768..32767, triggers 0..32767.
struct VirtualPad;
VirtualPad* OpenVirtual(int deviceIndex);
void CloseVirtual(VirtualPad* pad);
bool SetVirtualButton(VirtualPad* pad, StandardButton button, bool down);
bool SetVirtualAxis(VirtualPad* pad, StandardAxis axis, int16_t value);

}  // namespace platform::input
