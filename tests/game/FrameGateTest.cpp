#include "game/FrameGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(FrameGate, OnlyAMovedStampBuildsAFrameWhileTheSimulationRuns) {
  FrameGate gate;
  EXPECT_FALSE(gate.Decide(true, false, 5, 0, 0));  // unchanged from the start
  EXPECT_TRUE(gate.Decide(true, false, 5, 1, 0));
  EXPECT_FALSE(gate.Decide(true, false, 5, 1, 0));
  EXPECT_TRUE(gate.Decide(true, false, 6, 1, 1));
  // Paused or without a running simulation every pass builds.
  EXPECT_TRUE(gate.Decide(true, true, 6, 1, 1));
  EXPECT_TRUE(gate.Decide(false, false, -1, 1, 1));
}

TEST(FrameGate, AKilledFrameWaitsForTheWorldToMove) {
  FrameGate gate;
  gate.KillCurrentFrame(7);
  EXPECT_FALSE(gate.Decide(true, false, 7, 1, 0));
  EXPECT_FALSE(gate.Decide(true, false, 7, 2, 0));  // still at the killed tick
  EXPECT_TRUE(gate.Decide(true, false, 8, 3, 0));
  EXPECT_EQ(gate.killFrameTick, -1);
  // Without a running world only the next decision is skipped.
  gate.KillCurrentFrame(-1);
  EXPECT_FALSE(gate.Decide(false, false, -1, 3, 0));
  EXPECT_TRUE(gate.Decide(false, false, -1, 3, 0));
}

TEST(FrameGate, WaitBudgetStaysWithinOneToThirtyMilliseconds) {
  struct Case {
    double step, submit, prepare, tick;
    uint32_t budget;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {1.0 / 30.0, 0.0, 0.0, 0.0, 30},
      {1.0 / 30.0, 0.0105, 0.0, 0.0, 22},
      {1.0 / 30.0, 0.010, 0.010, 0.010, 2},
      {1.0 / 30.0, 0.02, 0.02, 0.02, 1},
      {1.0, 0.0, 0.0, 0.0, 30},
      {1.0 / 30.0, nan, 0.0, 0.0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FrameWaitBudgetMs(c.step, c.submit, c.prepare, c.tick), c.budget)
        << c.submit << " " << c.prepare << " " << c.tick;
}

TEST(VolumeFade, TheFadeTurnsVolumesDownAndMusicFollowsAgainAfterAFade) {
  VolumeFade fade;
  const VolumeFade::Volumes full{1.0f, 1.0f, 1.0f};
  VolumeFade::Volumes v = fade.Apply(0.0f, true, full);
  EXPECT_FLOAT_EQ(v.voice, std::pow(0.9f / 0.9f, 0.6f));
  v = fade.Apply(1.0f, true, full);
  EXPECT_EQ(v.voice, 0.0f);
  EXPECT_EQ(v.music, 0.0f);
  v = fade.Apply(0.5f, true, full);
  EXPECT_NEAR(v.effects, std::pow(0.4 / 0.9, 0.6), 1e-6);

  fade.EnableMusicFade(false);
  v = fade.Apply(0.0f, true, full);  // no fade yet
  EXPECT_EQ(v.music, 1.0f);
  EXPECT_FALSE(fade.fadeSeen);
  v = fade.Apply(0.8f, true, full);  // a fade begins: music stays up
  EXPECT_EQ(v.music, 1.0f);
  EXPECT_TRUE(fade.fadeSeen);
  v = fade.Apply(0.0f, true, full);  // back at g = 1: music follows again
  EXPECT_TRUE(fade.musicFollowsFade);
  v = fade.Apply(0.8f, true, full);
  EXPECT_LT(v.music, 1.0f);

  fade.EnableMusicFade(false);
  v = fade.Apply(0.8f, false, full);  // no game: everything at full, music follows
  EXPECT_EQ(v.voice, 1.0f);
  EXPECT_TRUE(fade.musicFollowsFade);
}

}  // namespace
