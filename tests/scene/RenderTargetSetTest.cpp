// The screen fade, the overlay strength and the letterbox over time; the targets
// and their resize.
#include <gtest/gtest.h>

#include "gfx/GraphicsManager.h"
#include "gfx/Texture.h"
#include "gfx/TextureFormat.h"
#include "scene/RenderTargetSet.h"
#include "support/RecordingGpu.h"

// Follows one fade to black and back, checking that black is held briefly before the scene
// returns.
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
  // The first 0.03 s leaves 0.02 s of the 0.05 s hold. The second step outlasts the hold and
  // counts in full, not just its last 0.01 s, giving 1 - 0.024 = 0.976. After 0.5 s more the level
  // is 0.576, and the last step would pass zero, so it stops at 0.
  const Step steps[] = {
      {0.03f, 1.0f}, {0.03f, 1.0f - 0.8f * 0.03f}, {0.5f, 1.0f - 0.8f * 0.53f}, {1.0f, 0.0f}};
  for (const Step& s : steps) {
    set.UpdateScreenFade(s.dt);
    EXPECT_NEAR(set.fadeLevel, s.level, 1e-5f) << s.dt;
  }
  // The hold ends at exactly zero, although the steps ran past it.
  EXPECT_EQ(set.holdTime, 0.0f);
}

// The query predicts the level after a given time without advancing the fade, so the three calls
// below start from the same state.
TEST(RenderTargetSetTest, GetScreenFadeLooksAhead) {
  RenderTargetSet set;
  set.fadeLevel = 1.0f;
  set.StartScreenFade(false);
  EXPECT_EQ(set.GetScreenFade(0.01f), 1.0f);  // still holding
  // 1 - 0.8 * 0.5 = 0.6: once the time asked for exceeds the hold, the hold is not subtracted from
  // it.
  EXPECT_NEAR(set.GetScreenFade(0.5f), 0.6f, 1e-6f);
  EXPECT_EQ(set.GetScreenFade(10.0f), 0.0f);
}

// The letterbox normally moves at its rate, here 2 * 0.25 = 0.5, but under a fully black screen it
// goes straight to its end value.
TEST(RenderTargetSetTest, LetterboxJumpsBehindBlackAndMovesOtherwise) {
  RenderTargetSet set;
  set.letterbox = true;
  set.letterboxRate = 2.0f;
  set.UpdateScreenFade(0.25f);
  EXPECT_FLOAT_EQ(set.letterboxAmount, 0.5f);
  set.fadeLevel = 1.0f;
  // A zero rate keeps the screen black through the update. Moving at its rate, the letterbox would
  // get to just 0.52 in the 0.01 s below.
  set.fadeRate = 0.0f;
  set.UpdateScreenFade(0.01f);
  EXPECT_EQ(set.letterboxAmount, 1.0f);
  set.letterbox = false;
  set.UpdateScreenFade(0.01f);
  EXPECT_EQ(set.letterboxAmount, 0.0f);
}

// The targets over the recording device: their sizes, the resize of a windowed
// device and the re-made targets after a reset.
namespace render_target_test {

using test_support::g_recording;
using test_support::MakeRecordingSystem;
using test_support::Recording;

// Creates a headless manager of 1280 x 720 for each test. The sets are locals of the test bodies,
// so they are gone before TearDown deletes the manager they use.
struct RenderTargetsTest : ::testing::Test {
  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;

  void SetUp() override {
    g_recording = &rec;
    // These tests look at texture sizes and device settings, not at the recorded calls.
    rec.trace.SetEnabled(false);
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    int w = 1280, h = 720;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
    g_recording = nullptr;
  }
  static void ExpectSize(const Texture* t, uint32_t w, uint32_t h, const char* what) {
    // A failed ASSERT leaves this helper alone, which avoids reading a null texture; the calling
    // test goes on.
    ASSERT_NE(t, nullptr) << what;
    EXPECT_EQ(t->width, w) << what;
    EXPECT_EQ(t->height, h) << what;
  }
  // Every target at the sizes a back buffer of w x h asks for.
  static void ExpectTargets(const RenderTargetSet& set, uint32_t w, uint32_t h) {
    const RenderTargetSet::Targets& t = set.GetTargets();
    EXPECT_EQ(set.Width(), w);
    EXPECT_EQ(set.Height(), h);
    for (const Texture* full : {t.sceneColor, t.sceneLight, t.sceneDepth, t.gbuffer, t.normal,
                                t.albedo, t.shadowOverlay, t.screenCopy})
      ExpectSize(full, w, h, "screen target");
    // The lights add straight into the scene colour, so what post-processing (or its
    // absence) shows already holds them.
    EXPECT_EQ(t.sceneLight, t.sceneColor);
    ExpectSize(t.halfDepth, w / 2, h / 2, "half depth");
    ExpectSize(t.halfColor, w / 2, h / 2, "half colour");
    EXPECT_NE(t.sceneDepth->flags & kTEXFLAG_DepthUsage, 0u);
  }
};

TEST_F(RenderTargetsTest, TheReducedChainHalvesAndRoundsUpFromTheThirdLevel) {
  RenderTargetSet set(nullptr, manager);
  ExpectTargets(set, 1280, 720);
  struct Level {
    int level;
    uint32_t w, h;
  };
  // 160 x 90, 80 x 45 and 40 x 22 rounded up to powers of two.
  const Level levels[] = {{1, 640, 360}, {2, 320, 180}, {3, 256, 128}, {4, 128, 64}, {5, 64, 32}};
  // Each level has two textures handed out in turn, so one can be read while the other is written.
  // The third request returns the first texture again.
  for (const Level& l : levels) {
    const Texture* first = set.NextReduced(l.level);
    const Texture* second = set.NextReduced(l.level);
    EXPECT_NE(first, second) << l.level;
    EXPECT_EQ(set.NextReduced(l.level), first) << l.level;  // the pair alternates
    ExpectSize(first, l.w, l.h, "reduced");
    ExpectSize(second, l.w, l.h, "reduced");
  }
  // Levels run from 1 to 5; a level outside that range gives null.
  EXPECT_EQ(set.NextReduced(0), nullptr);
  EXPECT_EQ(set.NextReduced(6), nullptr);
}

// A set built without a manager has null targets and zero width, and refuses a resize or reset by
// returning false.
TEST_F(RenderTargetsTest, WithoutADeviceThereAreNoTargets) {
  RenderTargetSet set;
  EXPECT_EQ(set.GetTargets().sceneColor, nullptr);
  EXPECT_EQ(set.Width(), 0u);
  EXPECT_FALSE(set.Resize(640, 360));
  EXPECT_FALSE(set.OnDeviceReset());
}

TEST_F(RenderTargetsTest, AWindowedDeviceIsResetToTheNewSizeWithNewTargets) {
  RenderTargetSet set(nullptr, manager);
  // A reference into the live device record, so the checks below see what each Resize wrote.
  const pgpu::PresentParameters& present = manager->DeviceRecord()->settings.present;
  struct Case {
    const char* what;
    bool windowed;
    uint32_t w, h;
    bool changed;
    uint32_t backW, backH;
  };
  // The order matters, as each case starts from the back buffer the one before left. The
  // full-screen request for 800 x 600 is refused, so 640 x 360 remains until the last case.
  const Case cases[] = {
      {"a smaller window", true, 640, 360, true, 640, 360},
      {"the same size", true, 640, 360, false, 640, 360},
      {"a zero size (minimised)", true, 0, 0, false, 640, 360},
      {"full screen", false, 800, 600, false, 640, 360},
      {"windowed again", true, 1024, 768, true, 1024, 768},
  };
  for (const Case& c : cases) {
    manager->DeviceRecord()->settings.present.windowed = c.windowed ? 1 : 0;
    EXPECT_EQ(set.Resize(c.w, c.h), c.changed) << c.what;
    EXPECT_EQ(present.backBufferWidth, c.backW) << c.what;
    EXPECT_EQ(present.backBufferHeight, c.backH) << c.what;
    // Checked for refused sizes too: the targets must go on matching the back buffer.
    ExpectTargets(set, c.backW, c.backH);
  }
  // The targets released on the way are freed by the device thread's flush.
  manager->FlushDeferredReleases();
  EXPECT_EQ(manager->GetTextureList()->PendingDeletions(), 0u);
}

TEST_F(RenderTargetsTest, AResetAfterALostDeviceMakesTheTargetsAgain) {
  RenderTargetSet set(nullptr, manager);
  manager->ReleaseDeviceObjects();
  ASSERT_TRUE(set.OnDeviceReset());
  ExpectTargets(set, 1280, 720);
  // The sizes alone would not show that a device texture stands behind the target again.
  EXPECT_NE(set.GetTargets().sceneColor->D3DTexture(), nullptr);
}

TEST_F(RenderTargetsTest, AResetWhileTheWindowHasNoSizeKeepsTheTargets) {
  RenderTargetSet set(nullptr, manager);
  const Texture* colour = set.GetTargets().sceneColor;
  pgpu::PresentParameters& present = manager->DeviceRecord()->settings.present;
  // Writes the zero size straight into the device's own settings, the state this reset has to cope
  // with.
  present.backBufferWidth = 0;
  present.backBufferHeight = 0;
  set.OnDeviceReset();
  // The same pointer means the targets were kept, not made again at an equal size.
  EXPECT_EQ(set.GetTargets().sceneColor, colour);
  ExpectTargets(set, 1280, 720);
}

}  // namespace render_target_test
