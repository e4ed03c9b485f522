/*
 * Turns SDL's joystick, controller and clipboard calls into the engine's pad handles and plain
 * value structs, and gathers mouse input between frames. Startup is counted and gates the device
 * calls: until it succeeds, no pad can be listed, opened or attached. A frame calls UpdatePads
 * first, then the read functions, which return what that update fetched. Virtual pads are attached
 * by index, driven through their own handle and read back through an ordinary Pad. The mouse
 * totals live in file-level variables and work without Startup.
 */
#include "platform/Input.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>

namespace platform::input {

// controller is null for a plain joystick, and that is how the rest of the code tells the two
// kinds apart. joystick is set in any Pad that OpenPad returns; for a standard pad it belongs to
// the controller and must not be closed by itself.
struct Pad {
  SDL_GameController* controller;
  SDL_Joystick* joystick;
};

struct VirtualPad {
  SDL_Joystick* joystick;
};

namespace {

// Successful Startup calls not yet matched by Shutdown; zero means the SDL systems are not ours to
// use.
int g_startups = 0;
// Success does not clear this, so read it only right after a call that failed and records a
// reason.
const char* g_lastError = "";

float g_mouseDx = 0.f;
float g_mouseDy = 0.f;
int g_mouseWheel = 0;
uint32_t g_mouseButtons = 0;

// Indexed by StandardButton, so the rows must keep that enum's order; a swapped row would silently
// remap both real and virtual pads.
constexpr SDL_GameControllerButton kSdlButtons[kPad_ButtonCount] = {
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_DPAD_UP,
    SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
};
constexpr SDL_GameControllerAxis kSdlAxes[kPad_AxisCount] = {
    SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,       SDL_CONTROLLER_AXIS_RIGHTX,
    SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
};

// A virtual pad's raw controls are SDL's controller controls in SDL's order; its
// triggers rest at the low end of a full-range axis.
constexpr int kVirtualButtons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
constexpr int kVirtualAxes = SDL_CONTROLLER_AXIS_MAX;

// SDL keeps a pointer to the entry as the pad's user data, so entries sit in a fixed array whose
// addresses don't move.
struct RumbleTarget {
  VirtualRumble callback;
  void* user;
  bool used;
};
constexpr int kMaxVirtualPads = 16;
RumbleTarget g_rumbleTargets[kMaxVirtualPads];

int SDLCALL VirtualRumbleThunk(void* user, Uint16 low, Uint16 high) {
  RumbleTarget* target = static_cast<RumbleTarget*>(user);
  // The callback is null when the caller passed none, and also until AttachVirtualPad fills the
  // entry after SDL has accepted the pad.
  if (target->callback) target->callback(target->user, low, high);
  return 0;
}

}  // namespace

bool Startup() {
  if (g_startups > 0) {
    ++g_startups;
    return true;
  }
  // Hints go in before the subsystems start, since SDL reads them while starting. This one keeps
  // SDL from taking over the process's interrupt and terminate signals.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Pads keep reporting while the window is in the background; the frame decides
  // whether it reads them.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // On failure the count stays zero, so a Shutdown that follows does nothing.
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) {
    g_lastError = SDL_GetError();
    return false;
  }
  // Read on demand: a queue nobody empties would only fill.
  SDL_JoystickEventState(SDL_IGNORE);
  SDL_GameControllerEventState(SDL_IGNORE);
  ++g_startups;
  return true;
}

void Shutdown() {
  // An unmatched Shutdown is ignored rather than driving the count negative. After two Startups,
  // the first Shutdown only lowers the count to 1 and the second stops SDL.
  if (g_startups == 0 || --g_startups > 0) return;
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
}

const char* LastError() { return g_lastError; }

int PadCount() { return g_startups > 0 ? SDL_NumJoysticks() : 0; }

bool IsStandardPad(int deviceIndex) {
  return g_startups > 0 && SDL_IsGameController(deviceIndex) == SDL_TRUE;
}

Pad* OpenPad(int deviceIndex) {
  if (g_startups == 0 || deviceIndex < 0 || deviceIndex >= SDL_NumJoysticks()) return nullptr;
  Pad* pad = static_cast<Pad*>(calloc(1, sizeof(Pad)));
  if (!pad) return nullptr;
  if (SDL_IsGameController(deviceIndex)) {
    pad->controller = SDL_GameControllerOpen(deviceIndex);
    if (pad->controller) pad->joystick = SDL_GameControllerGetJoystick(pad->controller);
  } else {
    pad->joystick = SDL_JoystickOpen(deviceIndex);
  }
  // Covers a failed open on either path: both leave joystick null in the zeroed record.
  if (!pad->joystick) {
    g_lastError = SDL_GetError();
    free(pad);
    return nullptr;
  }
  return pad;
}

void ClosePad(Pad* pad) {
  if (!pad) return;
  // Closing the controller also releases the joystick it opened, so exactly one of the two closes
  // runs.
  if (pad->controller) SDL_GameControllerClose(pad->controller);
  else if (pad->joystick) SDL_JoystickClose(pad->joystick);
  free(pad);
}

bool PadIsStandard(const Pad* pad) { return pad && pad->controller; }

bool PadIsAttached(const Pad* pad) {
  return pad && pad->joystick && SDL_JoystickGetAttached(pad->joystick) == SDL_TRUE;
}

const char* PadName(const Pad* pad) {
  const char* name = pad && pad->joystick ? SDL_JoystickName(pad->joystick) : nullptr;
  return name ? name : "";
}

void UpdatePads() {
  // SDL's controller update refreshes all open joysticks too, so plain pads need no second call.
  if (g_startups > 0) SDL_GameControllerUpdate();
}

bool ReadStandardPad(const Pad* pad, StandardState* out) {
  // Cleared before the checks, so a caller that ignores the result still sees a pad at rest.
  memset(out, 0, sizeof *out);
  if (!pad || !pad->controller) return false;
  for (int i = 0; i < kPad_ButtonCount; ++i)
    out->buttons[i] = SDL_GameControllerGetButton(pad->controller, kSdlButtons[i]);
  for (int i = 0; i < kPad_AxisCount; ++i)
    out->axes[i] = SDL_GameControllerGetAxis(pad->controller, kSdlAxes[i]);
  return true;
}

bool StandardButtonDown(const Pad* pad, StandardButton button) {
  return pad && pad->controller && button >= 0 && button < kPad_ButtonCount &&
         SDL_GameControllerGetButton(pad->controller, kSdlButtons[button]);
}

int16_t StandardAxisValue(const Pad* pad, StandardAxis axis) {
  if (!pad || !pad->controller || axis < 0 || axis >= kPad_AxisCount) return 0;
  return SDL_GameControllerGetAxis(pad->controller, kSdlAxes[axis]);
}

bool ReadJoystick(const Pad* pad, JoystickState* out) {
  memset(out, 0, sizeof *out);
  if (!pad || !pad->joystick) return false;
  // SDL answers a negative count on error, and then the loop does not run; buttons past the
  // array's end are dropped.
  const int buttons = SDL_JoystickNumButtons(pad->joystick);
  for (int i = 0; i < buttons && i < kJoystickButtons; ++i)
    out->buttons[i] = SDL_JoystickGetButton(pad->joystick, i);
  if (SDL_JoystickNumHats(pad->joystick) > 0) {
    // Diagonals set two bits: up and right together give 1 | 2 = 3.
    const Uint8 hat = SDL_JoystickGetHat(pad->joystick, 0);
    out->hat = uint8_t((hat & SDL_HAT_UP ? kHat_Up : 0) | (hat & SDL_HAT_RIGHT ? kHat_Right : 0) |
                       (hat & SDL_HAT_DOWN ? kHat_Down : 0) | (hat & SDL_HAT_LEFT ? kHat_Left : 0));
  }
  const int axes = SDL_JoystickNumAxes(pad->joystick);
  // Clamped to 0..kJoystickAxes: 12 axes give 8, an error's -1 gives 0.
  out->axisCount = axes < kJoystickAxes ? (axes > 0 ? axes : 0) : kJoystickAxes;
  for (int i = 0; i < out->axisCount; ++i) out->axes[i] = SDL_JoystickGetAxis(pad->joystick, i);
  return true;
}

bool Rumble(Pad* pad, uint16_t low, uint16_t high, uint32_t milliseconds) {
  if (!pad || !pad->controller) return false;
  return SDL_GameControllerRumble(pad->controller, low, high, milliseconds) == 0;
}

void TakeMouse(MouseFrame* out) {
  out->dx = g_mouseDx;
  out->dy = g_mouseDy;
  out->wheel = g_mouseWheel;
  out->buttons = g_mouseButtons;
  // Motion and wheel are amounts, so taking them resets them; buttons are a held state and stay
  // until SetMouseButton changes them.
  g_mouseDx = g_mouseDy = 0.f;
  g_mouseWheel = 0;
}

void AddMouseMotion(float dx, float dy) {
  g_mouseDx += dx;
  g_mouseDy += dy;
}

void SetMouseButton(int button, bool down) {
  // Shifting a 32-bit value by 32 or more, or by a negative amount, is undefined.
  if (button < 0 || button >= 32) return;
  if (down) g_mouseButtons |= 1u << button;
  else g_mouseButtons &= ~(1u << button);
}

void AddMouseWheel(int notches) { g_mouseWheel += notches; }

bool GetClipboardText(char* out, uint32_t size) {
  if (size == 0) return false;
  out[0] = 0;
  // The clipboard belongs to SDL's video system, which Startup here does not start.
  if (!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_HasClipboardText()) return false;
  char* text = SDL_GetClipboardText();
  if (!text) return false;
  // One byte is kept for the terminator: with size 8, at most 7 bytes are copied. Empty text gives
  // length 0 and so false.
  const size_t length = strnlen(text, size - 1);
  memcpy(out, text, length);
  out[length] = 0;
  SDL_free(text);
  return length > 0;
}

int AttachVirtualPad(const char* name, VirtualRumble onRumble, void* user) {
  if (g_startups == 0) {
    g_lastError = "input not started";
    return -1;
  }
  RumbleTarget* target = nullptr;
  for (RumbleTarget& t : g_rumbleTargets)
    if (!t.used) {
      target = &t;
      break;
    }
  if (!target) {
    g_lastError = "too many virtual pads";
    return -1;
  }
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = kVirtualAxes;
  desc.nbuttons = kVirtualButtons;
  desc.name = name;
  desc.userdata = target;
  desc.Rumble = &VirtualRumbleThunk;
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  // The entry is marked used only after this check, so a refused attach does not use one up.
  if (index < 0) {
    g_lastError = SDL_GetError();
    return -1;
  }
  *target = RumbleTarget{onRumble, user, true};
  return index;
}

bool DetachVirtualPad(int deviceIndex) {
  return g_startups > 0 && SDL_JoystickDetachVirtual(deviceIndex) == 0;
}

VirtualPad* OpenVirtual(int deviceIndex) {
  if (g_startups == 0 || !SDL_JoystickIsVirtual(deviceIndex)) return nullptr;
  // SDL counts opens of the same device, so this handle and a Pad on the same index each close
  // their own reference.
  SDL_Joystick* joystick = SDL_JoystickOpen(deviceIndex);
  if (!joystick) return nullptr;
  VirtualPad* pad = static_cast<VirtualPad*>(calloc(1, sizeof(VirtualPad)));
  if (!pad) {
    SDL_JoystickClose(joystick);
    return nullptr;
  }
  pad->joystick = joystick;
  // Triggers rest released.
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
  return pad;
}

void CloseVirtual(VirtualPad* pad) {
  if (!pad) return;
  SDL_JoystickClose(pad->joystick);
  free(pad);
}

bool SetVirtualButton(VirtualPad* pad, StandardButton button, bool down) {
  if (!pad || button < 0 || button >= kPad_ButtonCount) return false;
  return SDL_JoystickSetVirtualButton(pad->joystick, kSdlButtons[button],
                                      down ? SDL_PRESSED : SDL_RELEASED) == 0;
}

bool SetVirtualAxis(VirtualPad* pad, StandardAxis axis, int16_t value) {
  if (!pad || axis < 0 || axis >= kPad_AxisCount) return false;
  // Sticks pass through unchanged. For a trigger at 16384, 16384 * 65535 / 32767 is 32768, which
  // gives raw 0, the axis middle; 32767 gives 32767, and zero or less gives the released end.
  int raw = value;
  // Triggers travel the whole raw axis: 0..32767 becomes -32768..32767.
  if (axis == kPad_LeftTrigger || axis == kPad_RightTrigger)
    raw = value <= 0 ? -32768 : -32768 + int((int64_t(value) * 65535) / 32767);
  return SDL_JoystickSetVirtualAxis(pad->joystick, kSdlAxes[axis], Sint16(raw)) == 0;
}

}  // namespace platform::input
