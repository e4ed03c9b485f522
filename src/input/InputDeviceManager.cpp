/*
 * Turns the state of keyboards, mice and pads into per-frame records and change events.
 * InputDeviceManager::Poll first has the devices read the platform into their current records,
 * then, when asked, has them raise InputEvents through one callback. Keys arrive differently:
 * window messages wait in a Keyboard's ring, Poll applies them to the key state, and UpdateButtons
 * removes them and raises their events. Devices reach back through the singleton for the clock,
 * the modifiers and the rumble settings. A rumble effect is stored on its pad, and a standard
 * controller's poll ages it and sends it to the motors.
 */
#include "input/InputDeviceManager.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "input/InputCodes.h"
#include "platform/Input.h"
#include "platform/Time.h"
#include "core/math/Scalar.h"

namespace {

// Compared with the trigger's byte, not its raw axis: 64 still counts as up and 65 as down, which
// a raw reading of 8353 is the first to reach.
constexpr float kTriggerDownAbove = 64.f;
// Longest time between two presses of one button that still makes a double click; exactly this
// long still counts.
constexpr double kDoubleClickSeconds = 0.4;
// Keyboard scan codes of the modifier keys, left and right.
constexpr uint32_t kShiftKeys[2] = {42, 54};
constexpr uint32_t kCtrlKeys[2] = {29, 157};
constexpr uint32_t kAltKeys[2] = {56, 184};

// Takes an unused pointer so that it has the shape of a TickSource.
uint64_t SystemTicks(void*) { return uint64_t(platform::time::PerfCounter()); }

bool AnyDown(const Keyboard* k, const uint32_t (&keys)[2]) {
  return k->IsDown(keys[0]) || k->IsDown(keys[1]);
}

}  // namespace

// Events

void InputEventInit(InputEvent* event, int deviceIndex, InputDeviceKind kind) {
  // Zeroing everything first means the modifiers read as up when there is no keyboard, and callers
  // need to set only the fields their event uses.
  memset(event, 0, sizeof *event);
  event->deviceIndex = deviceIndex;
  event->deviceKind = kind;
  // The modifiers are those of the first keyboard as it stands now. Since the manager polls all
  // devices before raising events, a mouse click sees the keys of its own frame.
  if (const Keyboard* k = InputDeviceManager::Instance().FirstKeyboard()) {
    event->shift = AnyDown(k, kShiftKeys);
    event->ctrl = AnyDown(k, kCtrlKeys);
    event->alt = AnyDown(k, kAltKeys);
  }
}

InputEvent PhysicalInputDevice::StartEvent() {
  InputEvent event;
  InputEventInit(&event, m_index, m_kind);
  // Raising an event is what ends idleness. UpdateButtons adds the frame time before it starts any
  // event, so a device that raised something ends the frame at 0.
  m_idleTime = 0.f;
  return event;
}

void PhysicalInputDevice::Raise(const InputEvent& event) {
  InputDeviceManager::Instance().RaiseEvent(event);
}

// Keyboard

bool Keyboard::QueueKey(const KeyEvent& key) {
  // A full ring refuses the new message and keeps the older ones, so the order of those already
  // queued is never disturbed.
  if (m_count >= kRingSize) return false;
  // The tail is derived from head and count and wraps: with head 510 and count 3 the new key goes
  // to slot 513 % 512 = 1.
  m_ring[(m_head + m_count) % kRingSize] = key;
  ++m_count;
  return true;
}

// Only reads the ring. The messages stay queued for UpdateButtons, so after a poll without events
// the next one applies them again, which ends in the same key state because the last message for a
// key wins.
void Keyboard::Poll() {
  memcpy(m_previous, m_current, sizeof m_current);
  // The state follows the window's key messages, oldest first.
  for (uint32_t i = 0; i < m_count; ++i) {
    const KeyEvent& key = m_ring[(m_head + i) % kRingSize];
    // Codes of 256 and up have no byte in the state, yet UpdateButtons still raises their events.
    if (key.scanCode < 256) m_current[key.scanCode] = key.down ? 1 : 0;
  }
}

void Keyboard::UpdateButtons(float frameTime) {
  m_idleTime += frameTime;
  while (m_count > 0) {
    // Copied and taken off the ring before the event goes out, so a handler that queues another
    // key finds the ring consistent and cannot overwrite this one.
    const KeyEvent key = m_ring[m_head];
    m_head = (m_head + 1) % kRingSize;
    --m_count;
    InputEvent event = StartEvent();
    event.type = kInputEvent_Button;
    event.code = int32_t(key.scanCode);
    event.transition = key.down ? kTransition_Pressed : kTransition_Released;
    // The message's own modifiers replace those StartEvent filled in. Poll has already applied the
    // whole frame, so if shift went down, A was pressed and shift came up in one frame, the key
    // state says no shift while the message for A still carries it.
    event.alt = key.system;
    event.shift = key.shift;
    event.ctrl = key.ctrl;
    Raise(event);
  }
}

bool Keyboard::OwnsCode(int32_t code) const {
  return code >= kInputCode_FirstKey && code <= kInputCode_LastKey;
}

uint8_t Keyboard::GetValue(int32_t code) const {
  return code >= 0 && code < 256 && m_current[code] ? 255 : 0;
}

// Mouse

void Mouse::Poll() {
  platform::input::MouseFrame frame;
  platform::input::TakeMouse(&frame);
  m_previous = m_current;
  // The deltas cover one poll, while x and y keep adding up from poll to poll and are not limited
  // to any screen area.
  m_current.dx = m_current.dy = 0.f;
  // Maps the sensitivity to a factor that never reaches 0 for settings from 0 up: 0 gives 0.25,
  // the default 0.5 gives 2.125 and 1 gives 4. At the default, a movement of 4 becomes 8.5.
  const float scale = m_sensitivity * 3.75f + 0.25f;
  m_current.x += scale * frame.dx;
  m_current.dx += scale * frame.dx;
  m_current.y += scale * frame.dy;
  m_current.dy += scale * frame.dy;
  for (int b = 0; b < kButtons; ++b) m_current.buttons[b] = (frame.buttons >> b) & 1;
  // Only the wheel's direction is kept, not how far it turned.
  m_current.wheel = frame.wheel > 0 ? 1 : (frame.wheel < 0 ? 2 : 0);
}

// Keeps one candidate button and the time of its first press. Pressing button 0 makes it the
// candidate, releasing it changes nothing, and pressing it again within the limit sets
// doubleClick[0] and drops the candidate, so a third quick press starts a new pair. It compares
// the current and previous records, so it must run once after each Poll. The fifth button takes no
// part.
void Mouse::DetectDoubleClick() {
  int down = 0;
  int changed = 0;
  int lastChanged = -1;
  for (int b = 0; b < 4; ++b) {
    down += m_current.buttons[b] != 0;
    if ((m_current.buttons[b] != 0) != (m_previous.buttons[b] != 0)) {
      ++changed;
      lastChanged = b;
    }
  }
  const InputDeviceManager& manager = InputDeviceManager::Instance();
  const uint64_t now = manager.Ticks();
  // Two buttons held, or two changing in one frame, cancel a pending click. Without a candidate a
  // frame with no change has nothing to track; with one, it falls through and the candidate waits.
  if (down >= 2 || changed >= 2 || (changed == 0 && m_clickButton < 0)) {
    m_clickButton = -1;
    return;
  }
  // Lets through a press with no other button held. A release that leaves another button down also
  // has one down and one changed, and the last test rejects it.
  if (down == 1 && changed == 1 && m_current.buttons[lastChanged]) {
    // A candidate that is too old is dropped first, so the same button then counts as a new first
    // press instead of a double click.
    if (m_clickButton >= 0 &&
        double(now - m_clickStamp) * manager.SecondsPerTick() > kDoubleClickSeconds)
      m_clickButton = -1;
    if (lastChanged != m_clickButton) {
      m_clickButton = lastChanged;
      m_clickStamp = now;
    } else {
      m_current.doubleClick[lastChanged] = 1;
      m_clickButton = -1;
    }
  }
}

void Mouse::UpdateButtons(float frameTime) {
  m_idleTime += frameTime;
  // Must come before the button loop, which copies the flag into the press event.
  DetectDoubleClick();
  auto start = [this] {
    InputEvent event = StartEvent();
    event.value[0] = m_current.x;
    event.value[1] = m_current.y;
    event.delta[0] = m_current.dx;
    event.delta[1] = m_current.dy;
    return event;
  };
  for (int b = 0; b < kButtons; ++b) {
    if (m_current.buttons[b] == m_previous.buttons[b]) continue;
    InputEvent event = start();
    event.type = kInputEvent_Button;
    event.code = kINPUT_MouseButton0 + b;
    if (m_current.buttons[b]) {
      event.transition = kTransition_Pressed;
      // doubleClick has four entries, so the fifth button must not index it.
      event.doubleClick = b < 4 ? m_current.doubleClick[b] : 0;
    } else {
      event.transition = kTransition_Released;
    }
    Raise(event);
  }
  // A wheel turning the same way in consecutive polls raises one event, at the start. There is no
  // release event when it stops.
  if (m_current.wheel != m_previous.wheel && m_current.wheel != 0) {
    InputEvent event = start();
    event.type = kInputEvent_Wheel;
    event.code = m_current.wheel == 1 ? kINPUT_MouseWheelUp : kINPUT_MouseWheelDown;
    event.transition = kTransition_Pressed;
    Raise(event);
  }
  // Motion raises an event in each frame that has any, with the position in value and this frame's
  // movement in delta.
  if (std::sqrt(m_current.dx * m_current.dx + m_current.dy * m_current.dy) > 0.f) {
    InputEvent event = start();
    event.type = kInputEvent_Axis;
    event.code = kINPUT_MouseMove;
    Raise(event);
  }
  // Poll does not reset these flags, so they are cleared once the events have carried them;
  // otherwise the next press would be reported as a double click too.
  memset(m_current.doubleClick, 0, sizeof m_current.doubleClick);
}

bool Mouse::OwnsCode(int32_t code) const {
  return code >= kInputCode_FirstMouse && code <= kInputCode_LastMouse;
}

uint8_t Mouse::GetValue(int32_t code) const {
  // The fifth button answers too: it has a byte of its own here.
  if (code >= kINPUT_MouseButton0 && code <= kINPUT_MouseButton4)
    return m_current.buttons[code - kINPUT_MouseButton0] ? 255 : 0;
  if (code == kINPUT_MouseWheelUp) return m_current.wheel == 1 ? 255 : 0;
  if (code == kINPUT_MouseWheelDown) return m_current.wheel == 2 ? 255 : 0;
  return 0;
}

// Gamepads

Gamepad::Gamepad(int index, platform::input::Pad* pad)
    : PhysicalInputDevice(kInputDevice_Gamepad, index), m_pad(pad) {}

Gamepad::~Gamepad() {
  // In a destructor this call resolves to Gamepad::Release, not to an override. Stopping the
  // motors in StandardGamepad::Release therefore depends on Shutdown releasing the devices before
  // it deletes them.
  Release();
  MemoryManager::Instance().Free(m_name);
}

// Builds the name here and not in the constructor, where the virtual call could not reach
// StandardGamepad::GetName. Name() returns null until this has run.
void Gamepad::Init() { GetName(); }

void Gamepad::Release() {
  platform::input::ClosePad(m_pad);
  m_pad = nullptr;
}

bool Gamepad::IsConnected() const { return platform::input::PadIsAttached(m_pad); }

const char* Gamepad::GetName() {
  if (m_name) return m_name;
  const char* name = platform::input::PadName(m_pad);
  const size_t length = strlen(name);
  // One byte more for the terminator, which the copy below includes. If the allocation fails,
  // m_name stays null, callers get an empty string and the next call tries again.
  m_name = static_cast<char*>(MemoryManager::Instance().Alloc(length + 1, 1, kMem_Input));
  if (m_name) memcpy(m_name, name, length + 1);
  return m_name ? m_name : "";
}

// Cuts the dead zone off each axis by itself and stretches the rest back to the full range, so
// values start from 0 at its edge without a jump. With 0.3, an input of 0.2 gives 0, 0.65 gives
// 0.35 / 0.7 = 0.5 and -1 gives -1. The dead zone must stay below 1, since 1 - d is the divisor.
void Gamepad::ApplyDeadZone() {
  const float d = m_deadZone;
  float* axes[3] = {m_current.left, m_current.right, m_current.sliders};
  for (float* v : axes)
    for (int i = 0; i < 3; ++i) {
      const float c = v[i];
      const float magnitude = std::fabs(c) - d;
      v[i] = (c < 0.f ? -1.f : 1.f) * (magnitude > 0.f ? magnitude : 0.f) / (1.f - d);
    }
}

void Gamepad::UpdateButtons(float frameTime) {
  m_idleTime += frameTime;
  for (int b = 0; b < kButtons; ++b) {
    if (m_current.down[b] == m_previous.down[b]) continue;
    InputEvent event = StartEvent();
    event.type = kInputEvent_Button;
    event.code = kINPUT_GamepadButton1 + b;
    event.transition = m_current.down[b] ? kTransition_Pressed : kTransition_Released;
    Raise(event);
  }
  // A change of direction raises the release of the old one before the press of the new one: going
  // from up to up-right releases up, then presses up-right. Direction 0 means centred and has no
  // event of its own.
  if (m_current.direction != m_previous.direction) {
    if (m_previous.direction != 0) {
      InputEvent event = StartEvent();
      event.type = kInputEvent_PadDirection;
      event.code = m_previous.direction;
      event.transition = kTransition_Released;
      Raise(event);
    }
    if (m_current.direction != 0) {
      InputEvent event = StartEvent();
      event.type = kInputEvent_PadDirection;
      event.code = m_current.direction;
      event.transition = kTransition_Pressed;
      Raise(event);
    }
  }
  const float* now[3] = {m_current.left, m_current.right, m_current.sliders};
  const float* before[3] = {m_previous.left, m_previous.right, m_previous.sliders};
  for (int v = 0; v < 3; ++v) {
    const float* c = now[v];
    // A vector outside the dead zone raises an event every frame, even when held still with a
    // delta of 0. One at zero raises nothing.
    if (c[0] * c[0] + c[1] * c[1] + c[2] * c[2] <= 0.f) continue;
    InputEvent event = StartEvent();
    event.type = kInputEvent_Axis;
    // Relies on the codes of the left stick, right stick and sliders following one another in the
    // order of the arrays above.
    event.code = kINPUT_GamepadLeftStick + v;
    for (int i = 0; i < 3; ++i) {
      event.value[i] = c[i];
      event.delta[i] = c[i] - before[v][i];
    }
    Raise(event);
  }
}

bool Gamepad::OwnsCode(int32_t code) const {
  return code >= kInputCode_FirstGamepad && code <= kInputCode_LastGamepad;
}

uint8_t Gamepad::GetValue(int32_t code) const {
  if (code >= kINPUT_GamepadButton1 && code <= kINPUT_GamepadButton32)
    return m_current.value[code - kINPUT_GamepadButton1];
  // The eight directions are numbered around the circle, straight ones at even offsets. With the
  // pad at up-right, asking for up, right or up-right gives 255. With the pad at up, asking for
  // up-right gives 0, since a diagonal answers only to itself.
  if (code >= kINPUT_DPadUp && code <= kINPUT_DPadUpLeft) {
    const int d = m_current.direction;
    if (d == 0) return 0;
    // A straight direction also holds its two neighbouring diagonals.
    const bool straight = (code - kINPUT_DPadUp) % 2 == 0;
    if (d == code) return 255;
    if (!straight) return 0;
    // Up is the first code, so its neighbour on the left is the last one. The other side needs no
    // wrap, because the last straight direction is followed by up-left.
    const int previous = code == kINPUT_DPadUp ? kINPUT_DPadUpLeft : code - 1;
    const int next = code + 1;
    return d == previous || d == next ? 255 : 0;
  }
  if (code >= kINPUT_GamepadLeftStickX && code <= kINPUT_GamepadSlider1) {
    const int i = code - kINPUT_GamepadLeftStickX;
    const float axes[8] = {m_current.left[0],    m_current.left[1],   m_current.left[2],
                           m_current.right[0],   m_current.right[1],  m_current.right[2],
                           m_current.sliders[0], m_current.sliders[1]};
    float v = axes[i];
    // Clamped first: nothing outside the byte's range, and no NaN, reaches a pad.
    if (!(v >= -1.f)) v = -1.f;
    if (v > 1.f) v = 1.f;
    // Maps -1 to 1, 0 to 128 and 1 to 255, so a centred axis reads exactly 128 and an axis never
    // reads 0.
    return uint8_t(int((v + 1.f) * 127.f + 1.f));
  }
  // Codes without a case above read like a centred axis, not like a released button.
  return 128;
}

// The controller in the console pad's role.

const char* StandardGamepad::GetName() {
  if (!m_name) {
    static constexpr char kStandardName[] = "StandardPad";
    m_name =
        static_cast<char*>(MemoryManager::Instance().Alloc(sizeof kStandardName, 1, kMem_Input));
    if (m_name) memcpy(m_name, kStandardName, sizeof kStandardName);
  }
  return m_name ? m_name : "";
}

void StandardGamepad::Poll() {
  using namespace platform::input;
  StandardState state;
  // A pad that does not answer reads neutral and its rumble timer stands still. The stamp keeps
  // its old value, so the first good poll afterwards ages a timed effect by the whole gap.
  if (!PadIsAttached(m_pad) || !ReadStandardPad(m_pad, &state)) {
    memset(&m_current, 0, sizeof m_current);
    return;
  }
  m_previous = m_current;
  memset(&m_current, 0, sizeof m_current);
  // Fills the slots up to kPad_RightStick; slots 10 and 11 belong to the triggers below.
  for (int b = 0; b <= kPad_RightStick; ++b)
    if (state.buttons[b]) {
      m_current.down[b] = 1;
      m_current.value[b] = 255;
    }
  const int triggers[2] = {state.axes[kPad_LeftTrigger], state.axes[kPad_RightTrigger]};
  for (int t = 0; t < 2; ++t) {
    const int raw = triggers[t] < 0 ? 0 : triggers[t];
    // Negative readings were raised to 0 above, so 0 to 32767 maps onto 0 to 255 and fits the
    // byte.
    const uint8_t value = uint8_t(raw * 255 / 32767);
    m_current.value[10 + t] = value;
    m_current.down[10 + t] = float(value) > kTriggerDownAbove;
  }
  const bool up = state.buttons[kPad_DPadUp], down = state.buttons[kPad_DPadDown];
  const bool left = state.buttons[kPad_DPadLeft], right = state.buttons[kPad_DPadRight];
  // When opposite directions are both held, up wins over down and left over right. With none held,
  // the direction stays 0 from the memset.
  if (up)
    m_current.direction = left ? kINPUT_DPadUpLeft : (right ? kINPUT_DPadUpRight : kINPUT_DPadUp);
  else if (down)
    m_current.direction =
        left ? kINPUT_DPadDownLeft : (right ? kINPUT_DPadDownRight : kINPUT_DPadDown);
  else if (left) m_current.direction = kINPUT_DPadLeft;
  else if (right) m_current.direction = kINPUT_DPadRight;
  // Down and right positive, as the sticks of the other pads read.
  m_current.left[0] = float(state.axes[kPad_LeftX]) / 32768.f;
  // Dividing by 32768 makes the lowest reading exactly -1 and keeps the highest just under 1, so
  // no clamp is needed. The third component of each stick stays 0.
  m_current.left[1] = float(state.axes[kPad_LeftY]) / 32768.f;
  m_current.right[0] = float(state.axes[kPad_RightX]) / 32768.f;
  m_current.right[1] = float(state.axes[kPad_RightY]) / 32768.f;
  ApplyDeadZone();
  // Runs before ApplyRumble so that an effect expiring in this poll has its motors stopped in the
  // same poll.
  UpdateRumbleTimer();
  ApplyRumble();
}

void StandardGamepad::UpdateRumbleTimer() {
  // An exact comparison works because kEndless is assigned and never computed. Clearing the stamp
  // makes a timed effect that follows start with an elapsed time of 0 at its first poll.
  if (m_rumble.duration == kEndless) {
    m_rumbleStamp = 0;
    return;
  }
  const InputDeviceManager& manager = InputDeviceManager::Instance();
  const uint64_t now = manager.Ticks();
  const uint64_t elapsed = m_rumbleStamp ? now - m_rumbleStamp : 0;
  // The stamp moves on even while suspended, so the suspended time is not charged to the effect
  // after it resumes.
  m_rumbleStamp = now;
  if (m_rumbleSuspended) return;
  m_rumble.duration -= float(double(elapsed) * manager.SecondsPerTick());
  // Only a duration below 0 ends the effect: 0.05 s polled every 0.02 s goes 0.05, 0.03, 0.01,
  // -0.01 and then stops. The silent effect left behind has priority 0.1, so later requests below
  // that are turned down.
  if (m_rumble.duration < 0.f) m_rumble = Rumble{0.f, 0.f, kEndless, 0.1f};
}

void Gamepad::ScaledMotors(uint16_t* low, uint16_t* high) const {
  const InputDeviceManager& manager = InputDeviceManager::Instance();
  // Suspension and muting silence the motors without touching the stored effect, so it comes back
  // by itself. An effect of 0.5 at intensity 0.5 gives 0.25 * 65535, cut to 16383.
  const float scale = m_rumbleSuspended || manager.RumbleMuted() ? 0.f : manager.RumbleIntensity();
  *low = uint16_t(Clamp01(m_rumble.left * scale) * 65535.f);
  *high = uint16_t(Clamp01(m_rumble.right * scale) * 65535.f);
}

// Calls the platform only when the speeds differ from the last ones it accepted, so running this
// every poll costs little. m_sent lets the first call through even when both speeds are 0.
bool StandardGamepad::ApplyRumble() {
  uint16_t low = 0;
  uint16_t high = 0;
  ScaledMotors(&low, &high);
  // Sent without an end of its own: the timer above ends the effect.
  if (!m_sent || low != m_sentLow || high != m_sentHigh) {
    if (!platform::input::Rumble(m_pad, low, high, 0)) return true;
    // Recorded only after the platform took the values, so a refused call is tried again the next
    // time.
    m_sentLow = low;
    m_sentHigh = high;
    m_sent = true;
  }
  return true;
}

void StandardGamepad::Release() {
  if (m_pad) {
    m_rumble.left = m_rumble.right = 0.f;
    m_rumble.priority = 0.1f;
    // The motors must be stopped while the pad is still open; Gamepad::Release closes it and
    // clears m_pad.
    ApplyRumble();
  }
  Gamepad::Release();
}

// Any other joystick.

void JoystickGamepad::Poll() {
  using namespace platform::input;
  JoystickState state;
  // A pad that went away keeps its last state, as a failed read does.
  if (!PadIsAttached(m_pad) || !ReadJoystick(m_pad, &state)) return;
  m_previous = m_current;
  memset(&m_current, 0, sizeof m_current);
  for (int b = 0; b < kButtons; ++b)
    if (state.buttons[b]) {
      m_current.down[b] = 1;
      m_current.value[b] = 255;
    }
  switch (state.hat) {
    case kHat_Up:
      m_current.direction = kINPUT_DPadUp;
      break;
    case kHat_Up | kHat_Right:
      m_current.direction = kINPUT_DPadUpRight;
      break;
    case kHat_Right:
      m_current.direction = kINPUT_DPadRight;
      break;
    case kHat_Down | kHat_Right:
      m_current.direction = kINPUT_DPadDownRight;
      break;
    case kHat_Down:
      m_current.direction = kINPUT_DPadDown;
      break;
    case kHat_Down | kHat_Left:
      m_current.direction = kINPUT_DPadDownLeft;
      break;
    case kHat_Left:
      m_current.direction = kINPUT_DPadLeft;
      break;
    case kHat_Up | kHat_Left:
      m_current.direction = kINPUT_DPadUpLeft;
      break;
    // A centred hat, or a combination not listed, leaves the direction at 0.
    default:
      break;
  }
  // Axes in order: the left stick's three, the right stick's three, two sliders.
  float* targets[8] = {&m_current.left[0],    &m_current.left[1],   &m_current.left[2],
                       &m_current.right[0],   &m_current.right[1],  &m_current.right[2],
                       &m_current.sliders[0], &m_current.sliders[1]};
  // Axes the joystick does not have keep the 0 from the memset.
  for (int a = 0; a < state.axisCount; ++a) {
    // Dividing by 32767 lets the highest reading reach exactly 1, but takes -32768 just past -1,
    // hence the clamp on that side.
    float v = float(state.axes[a]) / 32767.f;
    *targets[a] = v < -1.f ? -1.f : v;
  }
  ApplyDeadZone();
}

// The manager

InputDeviceManager& InputDeviceManager::Instance() {
  static InputDeviceManager manager;
  return manager;
}

template <class T>
T* InputDeviceManager::Add(InputDeviceKind kind, platform::input::Pad* pad) {
  // The count before the increment becomes the index, so indexes run 0, 1, 2 within each kind.
  // Init runs on the finished object, where its virtual calls reach the derived class.
  T* device;
  if constexpr (std::is_base_of_v<Gamepad, T>) device = new (kMem_Input) T(m_counts[kind], pad);
  else device = new (kMem_Input) T(m_counts[kind]);
  ++m_counts[kind];
  device->Init();
  m_devices.Add(device);
  return device;
}

bool InputDeviceManager::Init(const InputDeviceOptions& options) {
  if (m_initialized) return true;
  // Set before the pads are tried. If Startup fails, the keyboard and mouse stay in use, and
  // further Init calls return true without trying the pads again until Shutdown clears the flag.
  m_initialized = true;
  if (options.keyboard) Add<Keyboard>(kInputDevice_Keyboard);
  if (options.mouse) Add<Mouse>(kInputDevice_Mouse);
  if (!options.gamepads) return true;
  if (!platform::input::Startup()) {
    LOG_WARN(kLogCh_Input, "gamepads not reachable: %s", platform::input::LastError());
    return false;
  }
  m_platformStarted = true;
  const int pads = platform::input::PadCount();
  // Plain joysticks first, then the controllers, each in the system's order.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < pads; ++i) {
      // With a controller, a joystick and a controller in system order, the joystick becomes
      // gamepad 0 and the controllers 1 and 2. A pad that fails to open uses up no index.
      const bool standard = platform::input::IsStandardPad(i);
      if (standard != (pass == 1)) continue;
      platform::input::Pad* pad = platform::input::OpenPad(i);
      if (!pad) continue;  // skipped, as any device that cannot be opened
      if (standard) Add<StandardGamepad>(kInputDevice_Gamepad, pad);
      else Add<JoystickGamepad>(kInputDevice_Gamepad, pad);
    }
  return true;
}

void InputDeviceManager::Poll(float frameTime, bool raiseEvents) {
  if (m_platformStarted) platform::input::UpdatePads();
  // All devices are read before any raises an event, so a handler that asks about another device
  // gets this frame's state.
  for (PhysicalInputDevice* device : m_devices) {
    device->SetPollStamp(Ticks());
    device->Poll();
  }
  if (raiseEvents)
    for (PhysicalInputDevice* device : m_devices) device->UpdateButtons(frameTime);
  // A mute lasts for one Poll only, so whoever wants silence must set it again before each one.
  m_mute = false;
}

// Counts n down on devices of the wanted kind only, so n is the position within the kind. Null
// when there are fewer.
PhysicalInputDevice* InputDeviceManager::FindDevice(int kind, int n) const {
  if (n < 0) return nullptr;
  for (PhysicalInputDevice* device : m_devices)
    if (device->Kind() == kind && n-- == 0) return device;
  return nullptr;
}

int InputDeviceManager::CountDevices(int kind) const {
  // The kind indexes m_counts, so values outside the three kinds must be turned away.
  return kind >= 0 && kind < 3 ? m_counts[kind] : 0;
}

Gamepad* InputDeviceManager::FindGamepad(int n) const {
  // The cast trusts Kind(), so a device adopted as a gamepad must derive from Gamepad.
  return static_cast<Gamepad*>(FindDevice(kInputDevice_Gamepad, n));
}

Keyboard* InputDeviceManager::FirstKeyboard() const {
  return static_cast<Keyboard*>(FindDevice(kInputDevice_Keyboard, 0));
}

bool InputDeviceManager::SetRumble(int pad, float left, float right, float duration,
                                   float priority) {
  Gamepad* gamepad = FindGamepad(pad);
  if (!gamepad) return false;
  // Equal priority replaces, so the latest request wins: against a running 0.5, a new 0.5 is taken
  // and 0.4 is not. A request turned down still returns ApplyRumble's answer for the effect that
  // stays.
  if (!(gamepad->m_rumble.priority > priority))
    gamepad->m_rumble = Gamepad::Rumble{left, right, duration, priority};
  return gamepad->ApplyRumble();
}

bool InputDeviceManager::SetRumbleSuspended(int pad, bool suspended) {
  Gamepad* gamepad = FindGamepad(pad);
  if (!gamepad) return false;
  gamepad->m_rumbleSuspended = suspended;
  return gamepad->ApplyRumble();
}

int InputDeviceManager::StopAllRumble() {
  for (int i = 0; i < m_counts[kInputDevice_Gamepad]; ++i) {
    Gamepad* gamepad = FindGamepad(i);
    if (!gamepad) break;
    // Every pad is resumed, so an effect above priority 1 that was only suspended starts again
    // here.
    gamepad->m_rumbleSuspended = false;
    gamepad->ApplyRumble();
    if (gamepad->m_rumble.priority <= 1.f) {
      // Keeps priority 1 until the timer takes its duration below 0 in a later poll; until then
      // weaker requests are turned down.
      gamepad->m_rumble = Gamepad::Rumble{0.f, 0.f, 0.f, 1.f};
      gamepad->ApplyRumble();
    }
  }
  return m_counts[kInputDevice_Gamepad];
}

bool InputDeviceManager::SetRumbleIntensity(float intensity) {
  // A refused value leaves the old intensity in place. An accepted one reaches the motors the next
  // time ApplyRumble runs.
  if (!std::isfinite(intensity) || intensity < 0.f || intensity > 1.f) {
    LOG_WARN(kLogCh_Input, "rumble intensity %g outside 0 to 1 refused", double(intensity));
    return false;
  }
  m_intensity = intensity;
  return true;
}

void InputDeviceManager::QueueKeyMessage(const KeyEvent& key) {
  for (PhysicalInputDevice* device : m_devices)
    if (device->Kind() == kInputDevice_Keyboard) static_cast<Keyboard*>(device)->QueueKey(key);
}

void InputDeviceManager::SetEventCallback(EventCallback callback, void* user) {
  m_callback = callback;
  m_callbackUser = user;
}

void InputDeviceManager::RaiseEvent(const InputEvent& event) {
  // Runs the handler at once, inside the device's UpdateButtons. It must not call Shutdown, which
  // would delete the device that is still raising the event.
  if (m_callback) m_callback(event, m_callbackUser);
}

// Without a source, secondsPerTick is ignored and taken from the system counter's frequency. Click
// and rumble stamps already held are not converted to the new clock.
void InputDeviceManager::SetClock(TickSource source, void* user, double secondsPerTick) {
  m_clock = source;
  m_clockUser = user;
  m_secondsPerTick = source ? secondsPerTick : 1.0 / double(platform::time::PerfFrequency());
}

uint64_t InputDeviceManager::Ticks() const {
  return m_clock ? m_clock(m_clockUser) : SystemTicks(nullptr);
}

void InputDeviceManager::Adopt(PhysicalInputDevice* device) {
  // The device already carries its index, so NextIndex has to be read before this raises the
  // count. Init is called here, not by the caller.
  ++m_counts[device->Kind()];
  device->Init();
  m_devices.Add(device);
}

void InputDeviceManager::Shutdown() {
  // All devices are released while still whole objects, so overrides such as the motor stop run;
  // then they are deleted, and only then does the pad platform shut down. A second call finds an
  // empty list and cleared flags and does nothing. The callback, clock and intensity are kept for
  // a later Init.
  for (PhysicalInputDevice* device : m_devices) device->Release();
  for (PhysicalInputDevice* device : m_devices) delete device;
  m_devices.Free();
  m_counts[0] = m_counts[1] = m_counts[2] = 0;
  if (m_platformStarted) platform::input::Shutdown();
  m_platformStarted = false;
  m_initialized = false;
}

namespace {
// The hook holds plain function pointers, so these free functions pass the calls on to the
// singleton.
void HookKey(const KeyEvent& key) { InputDeviceManager::Instance().QueueKeyMessage(key); }
void HookStopAllRumble() { InputDeviceManager::Instance().StopAllRumble(); }
}  // namespace

void InputDeviceManager::InstallHook() {
  const InputHook hook{&HookKey, &HookStopAllRumble};
  SetInputHook(&hook);
}

void InputDeviceManager::RemoveHook() {
  // Removes the hook only while it is still this one, so a hook installed later by someone else
  // stays.
  if (GetInputHook().keyEvent == &HookKey) SetInputHook(nullptr);
}
