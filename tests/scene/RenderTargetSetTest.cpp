// The screen fade, the overlay strength and the letterbox over time.
#include <gtest/gtest.h>

#include "scene/RenderTargetSet.h"

TEST(RenderTargetSetTest, FadingBackFromBlackHoldsThenFalls) {
  RenderTargetSet set;
  EXPECT_EQ(set.fadeRate, -0.8f);  // constructed fading to the scene
  set.StartScreenFade(true);
  set.UpdateScreenFade(0.6f);
  EXPECT_EQ(set.fadeLevel, 1.0f);
  set.StartScreenFade(false);
  EXPECT_FLOAT_EQ(set.holdTime, 0.05f);
  struct Step {
    float dt, level;
  };
  const Step steps[] = {
      {0.03f, 1.0f}, {0.03f, 1.0f - 0.8f * 0.03f}, {0.5f, 1.0f - 0.8f * 0.53f}, {1.0f, 0.0f}};
  for (const Step& s : steps) {
    set.UpdateScreenFade(s.dt);
    EXPECT_NEAR(set.fadeLevel, s.level, 1e-5f) << s.dt;
  }
  EXPECT_EQ(set.holdTime, 0.0f);
}

TEST(RenderTargetSetTest, GetScreenFadeLooksAhead) {
  RenderTargetSet set;
  set.fadeLevel = 1.0f;
  set.StartScreenFade(false);
  EXPECT_EQ(set.GetScreenFade(0.01f), 1.0f);  // still holding
  EXPECT_NEAR(set.GetScreenFade(0.5f), 0.6f, 1e-6f);
  EXPECT_EQ(set.GetScreenFade(10.0f), 0.0f);
}

TEST(RenderTargetSetTest, LetterboxJumpsBehindBlackAndMovesOtherwise) {
  RenderTargetSet set;
  set.letterbox = true;
  set.letterboxRate = 2.0f;
  set.UpdateScreenFade(0.25f);
  EXPECT_FLOAT_EQ(set.letterboxAmount, 0.5f);
  set.fadeLevel = 1.0f;
  set.fadeRate = 0.0f;
  set.UpdateScreenFade(0.01f);
  EXPECT_EQ(set.letterboxAmount, 1.0f);
  set.letterbox = false;
  set.UpdateScreenFade(0.01f);
  EXPECT_EQ(set.letterboxAmount, 0.0f);
}
