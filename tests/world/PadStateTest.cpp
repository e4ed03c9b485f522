/*
 * Exercises InputState by hand: a test writes raw buttons, axes or mouse values into state.pad,
 * calls Update with a frame time, then reads the flags, timers and deltas derived from them. The
 * pad must be written before the Update that is to see it, and its values stay until the test
 * changes them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/PadState.h"

namespace {

TEST(PadStateTest, AHeldButtonRepeatsAfterTheDelayFourTimesASecond) {
  InputState state;
  std::vector<int> triggered;
  const float t = 1.f / 30.f;
  for (int update = 1; update <= 50; ++update) {
    state.pad.buttons[BUTTON_A] = 255;
    state.Update(t);
    // The held time already counts this update, so the press itself passes t. Fifty updates last
    // about 1.67 s: the press, then repeats near 0.5, 0.75, 1.0, 1.25 and 1.5 s make six.
    if (ButtonRepeatTriggered(state.heldTime[BUTTON_A], t, 0.5f, 4.f)) triggered.push_back(update);
  }
  // The first update; the one crossing 0.5 s (15 updates hold 0.5 s); then every
  // 0.25 s, 7.5 updates apart.
  std::string text;
  for (int n : triggered) text += std::to_string(n) + " ";
  SCOPED_TRACE(text);
  ASSERT_EQ(triggered.size(), 6u);
  EXPECT_EQ(triggered[0], 1);
  // Float rounding in the summed steps can put the crossing of 0.5 s one update later.
  EXPECT_TRUE(triggered[1] == 15 || triggered[1] == 16) << triggered[1];
  for (size_t i = 2; i < triggered.size(); ++i) {
    const int gap = triggered[i] - triggered[i - 1];
    EXPECT_TRUE(gap == 7 || gap == 8) << i << ": " << gap;
  }
  // With a rate of zero a long hold gives no repeat, yet the press still triggers.
  EXPECT_FALSE(ButtonRepeatTriggered(2.f, t, 0.5f, 0.f));
  EXPECT_TRUE(ButtonRepeatTriggered(t, t, 0.5f, 0.f));
}

TEST(PadStateTest, UpdatesDeriveFlagsTimersAndMouseMotion) {
  InputState state;
  state.pad.buttons[BUTTON_B] = 255;
  state.pad.mouseX = 10.f;
  state.Update(0.1f);
  EXPECT_TRUE(state.justPressed[BUTTON_B]);
  EXPECT_FLOAT_EQ(state.heldTime[BUTTON_B], 0.1f);
  EXPECT_EQ(state.mouseDelta[0], 0.f);  // no previous position yet
  state.pad.mouseX = 12.f;
  state.Update(0.1f);
  EXPECT_FALSE(state.justPressed[BUTTON_B]);
  EXPECT_FLOAT_EQ(state.heldTime[BUTTON_B], 0.2f);
  EXPECT_EQ(state.mouseDelta[0], 2.f);
  state.pad.buttons[BUTTON_B] = 0;
  state.Update(0.1f);
  EXPECT_TRUE(state.justReleased[BUTTON_B]);
  EXPECT_EQ(state.updates, 3);
  // A stick pushed right: x's timer runs, the moved flag only on leaving rest.
  state.pad.axes[0] = 127;
  state.Update(0.1f);
  EXPECT_TRUE(state.stickMoved[0]);
  state.Update(0.1f);
  EXPECT_FALSE(state.stickMoved[0]);
  EXPECT_FLOAT_EQ(state.stickTimers[0][0], 0.2f);
  EXPECT_EQ(state.stickTimers[0][1], 0.f);
  EXPECT_FALSE(IsStickAtRest(state.previousStick[0]));
  state.pad.axes[0] = 0;
  state.Update(0.1f);
  EXPECT_TRUE(IsStickAtRest(state.previousStick[0]));
}

TEST(PadStateTest, ASecondPadDirectionPressedWhileOneIsHeldIsIgnored) {
  InputState state;
  state.pad.buttons[BUTTON_DPadRight] = 255;
  state.Update(0.1f);
  state.pad.buttons[BUTTON_DPadUp] = 255;
  state.Update(0.1f);
  EXPECT_FALSE(state.previousDown[BUTTON_DPadUp]);
  EXPECT_TRUE(state.previousDown[BUTTON_DPadRight]);
  state.pad.buttons[BUTTON_DPadRight] = 0;
  state.Update(0.1f);
  // Up was kept out of previousDown while Right was held, so it counts as newly pressed once Right
  // is let go.
  EXPECT_TRUE(state.justPressed[BUTTON_DPadUp]);
}

}  // namespace
