/*
 * Compares raw pads and derives motion and timing from them. The owner fills `pad` and then calls
 * Update once per step, which compares it with the previous values kept in the same object and
 * stores the new ones for next time. The hold times suit ButtonRepeatTriggered, which knows a
 * fresh hold by its time being exactly one frame time.
 */
#include "input/PadState.h"

#include <cmath>
#include <cstring>

bool PadState::operator==(const PadState& other) const {
  return memcmp(axes, other.axes, sizeof axes) == 0 &&
         memcmp(buttons, other.buttons, sizeof buttons) == 0 && mouseX == other.mouseX &&
         mouseY == other.mouseY &&
         memcmp(mouseButtons, other.mouseButtons, sizeof mouseButtons) == 0 &&
         mouseValid == other.mouseValid;
}

namespace {

constexpr float kEps = InputState::kEpsilon;

// Maps -127, 0 and 127 to -1, 0 and 1; rounding residue near zero is flattened to exactly 0.
float AxisValue(int8_t b) {
  const float v = (float(b) + 127.f) / 127.f - 1.f;
  return std::fabs(v) < kEps ? 0.f : v;
}

bool Positive(float v) { return v > kEps; }
bool Negative(float v) { return v < -kEps; }

}  // namespace

void InputState::Update(float t) {
  ++updates;
  frameTime = t;
  for (int stick = 0; stick < kPadStickCount; ++stick) {
    const float x = AxisValue(pad.axes[stick * 2]);
    const float y = AxisValue(pad.axes[stick * 2 + 1]);
    const float px = previousStick[stick][0], py = previousStick[stick][1];
    const float now[4] = {x, y, y - x, x + y};
    const float before[4] = {px, py, py - px, px + py};
    for (int i = 0; i < 4; ++i) {
      // A change of side restarts the timer at t, not 0: x going from 0.5 to -0.5 counts as a new
      // hold.
      float& timer = stickTimers[stick][i];
      if (std::fabs(now[i]) <= kEps) timer = 0.f;
      else if ((Positive(now[i]) && Positive(before[i])) ||
               (Negative(now[i]) && Negative(before[i])))
        timer += t;
      else timer = t;
    }
    const float wasLarger = std::fmax(std::fabs(px), std::fabs(py));
    const float isLarger = std::fmax(std::fabs(x), std::fabs(y));
    stickMoved[stick] = wasLarger < kEps && isLarger >= kEps;
    previousStick[stick][0] = x;
    previousStick[stick][1] = y;
  }
  // Two or more pad directions down at once: a direction that was not down
  // before does not count (a rolled thumb presses its neighbour).
  int directionsDown = 0;
  for (int b = BUTTON_DPadUp; b <= BUTTON_DPadLeft; ++b) directionsDown += pad.buttons[b] != 0;
  for (int b = 0; b < BUTTON_Count; ++b) {
    // With Up held and Right added, Right reads as 0 and stays out of previousDown; once Up is
    // released, Right counts as just pressed.
    uint8_t raw = pad.buttons[b];
    if (directionsDown >= 2 && b >= BUTTON_DPadUp && b <= BUTTON_DPadLeft && !previousDown[b])
      raw = 0;
    values[b] = float(raw) / 255.f;
    const bool down = raw != 0;
    justPressed[b] = down && !previousDown[b];
    justReleased[b] = !down && previousDown[b];
    if (justPressed[b] || justReleased[b]) heldTime[b] = 0.f;
    previousDown[b] = down;
    heldTime[b] += t;
  }
  // A first update has no earlier position, so it gives no motion instead of a jump from 0,0.
  if (pad.mouseValid && previousMouseValid) {
    mouseDelta[0] = pad.mouseX - previousMouse[0];
    mouseDelta[1] = pad.mouseY - previousMouse[1];
  } else {
    mouseDelta[0] = mouseDelta[1] = 0.f;
  }
  previousMouseValid = pad.mouseValid;
  previousMouse[0] = pad.mouseX;
  previousMouse[1] = pad.mouseY;
  for (int m = 0; m < kMouseButtonCount; ++m) {
    const bool down = pad.mouseButtons[m] != 0;
    mouseJustPressed[m] = down && !previousMouseButtons[m];
    previousMouseButtons[m] = down;
  }
}

bool IsStickAtRest(const float stick[2]) {
  return std::fmax(std::fabs(stick[0]), std::fabs(stick[1])) < kEps;
}

bool ButtonRepeatTriggered(float held, float frameTime, float delay, float rate) {
  if (std::fabs(held - frameTime) <= kEps) return true;
  if (!(std::fabs(rate) > kEps) || !(held > delay)) return false;
  // "At or below": a hold whose time lands exactly on the delay (15 updates of
  // 1/30 s on 0.5 s) would otherwise pass it without triggering.
  if (held - frameTime <= delay) return true;
  // Fires when the number of whole periods grows. With delay 0.5, rate 4 and frame time 0.1, a
  // hold of 0.8 compares 1.2 with 0.8 and is true; one of 0.9 compares 1.6 with 1.2 and is false.
  return std::trunc(rate * (held - delay)) != std::trunc(rate * (held - frameTime - delay));
}
