// Post-processing: the depth-of-field constants, the letterbox bars and the overlay
// opacity, and the chain's draws on the recording device.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gfx/EffectWriter.h"
#include "gfx/GraphicsManager.h"
#include "gfx/TestEffects.h"
#include "gfx/RenderContext.h"
#include "gfx/Texture.h"
#include "scene/PostProcess.h"
#include "scene/RenderSettings.h"
#include "scene/RenderTargetSet.h"
#include "resources/FileSystem.h"
#include "scene/SceneFrame.h"
#include "support/LogCapture.h"
#include "support/RecordingGpu.h"
#include "support/TempDir.h"

namespace post_process_test {
namespace {

// The first tests call the settings helpers directly and compare their numbers, while the
// PostChainTest ones run the chain on a recording device and judge it by the indexed draws in its
// trace. There SetUp installs the device factory, the test calls Start with a screen size, and Run
// clears the trace and counts the draws of one frame. TearDown frees what was made through the
// manager before the manager itself, then clears the globals. ExpectVec compares just the elements
// listed, so a three-value list leaves a fourth element unchecked.
void ExpectVec(const float* got, std::initializer_list<float> want, const char* what) {
  int i = 0;
  for (float w : want) {
    EXPECT_NEAR(got[i], w, 1e-6f) << what << "[" << i << "]";
    ++i;
  }
}

TEST(PostProcessTest, TheDepthOfFieldTableOfTheDefaultLens) {
  LensSettings lens;  // 2.5, 450, 8, 0.5, 1.5, 2.2, 2.2 ...
  PostSettings post;  // multiplier 1, no offsets
  // The focus edges are 8 - 1.5 = 6.5 and 8 + 1.5 = 9.5. The plane ratios are reciprocals of gaps
  // between planes: 1 / (6.5 - 2.5) = 0.25, 1 / (450 - 9.5) and 1 / (450 - 2.5).
  const DepthOfFieldConstants c = ComputeDepthOfFieldConstants(lens, post, true);
  ExpectVec(c.planes, {6.5f, 9.5f, 2.5f, 450.0f}, "planes");
  ExpectVec(c.blendRatios, {0.6f, 0.5f, 0.0f}, "blend ratios");
  ExpectVec(c.blurCoC, {1.1f, 1.1f, 1.1f, 0.5f}, "blur circle");
  ExpectVec(c.planeRatios, {0.25f, 1.0f / 440.5f, 1.0f / 447.5f}, "plane ratios");
  EXPECT_EQ(c.motionBlurFilterScale, 40.0f);
  EXPECT_EQ(c.motionBlurCameraVelocityScale, 1.0f);
}

TEST(PostProcessTest, AFocusCloserThanItsRangeClampsTheNearEdge) {
  LensSettings lens;
  // Unclamped, the near edge would be 0.5 - 1.5 = -1. The default near plane of 2.5 would also lie
  // beyond the clamped edge of 0.3, so it has to move as well. The first plane ratio divides by
  // the gap between the two, which must not be zero.
  lens.values[LensSettings::kDOFFocusPlane] = 0.5f;
  lens.values[LensSettings::kDOFFocusedRange] = 1.5f;
  const DepthOfFieldConstants c = ComputeDepthOfFieldConstants(lens, PostSettings{}, true);
  EXPECT_FLOAT_EQ(c.planes[0], 0.3f);  // near focus edge
  EXPECT_FLOAT_EQ(c.planes[2], 0.0f);  // near plane: the 0.1 bound comes first
  EXPECT_TRUE(std::isfinite(c.planeRatios[0]));
}

TEST(PostProcessTest, MotionBlurAloneZeroesTheBlurButSetsThePlanes) {
  const DepthOfFieldConstants c =
      ComputeDepthOfFieldConstants(LensSettings{}, PostSettings{}, false);
  // With the last argument false the blur has no strength, yet the planes must equal those of the
  // default lens with depth of field on.
  ExpectVec(c.blendRatios, {0.0f, 0.0f, 0.0f}, "blend ratios");
  ExpectVec(c.blurCoC, {0.0f, 0.0f, 0.0f, 0.0f}, "blur circle");
  ExpectVec(c.planes, {6.5f, 9.5f, 2.5f, 450.0f}, "planes");
}

TEST(PostProcessTest, NonFiniteValuesTakeTheirDefaultsAndAreNamedOnce) {
  LogCapture log;
  LensSettings lens;
  lens.values[LensSettings::kDOFFocusPlane] = NAN;
  PostSettings post;
  post.m_dofFocusRangeOffset = INFINITY;
  for (int frame = 0; frame < 3; ++frame) {
    const DepthOfFieldConstants c = ComputeDepthOfFieldConstants(lens, post, true);
    // This looks at all four elements of each vector, including those the shorter ExpectVec lists
    // pass over.
    for (const float* v : {c.planes, c.blendRatios, c.blurCoC, c.planeRatios})
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(v[i]));
    ExpectVec(c.planes, {6.5f, 9.5f, 2.5f, 450.0f}, "planes");
  }
  // Three calls with the same bad values may log each field once, so the record of what was named
  // has to outlive a single call.
  EXPECT_EQ(log.Count("LensSettings \"DOFFocusPlane\""), 1);
  EXPECT_EQ(log.Count("PostSettings \"DOFFocusRangeOffset\""), 1);
}

TEST(PostProcessTest, LetterboxBarsLeaveASixteenByNinePicture) {
  struct Case {
    uint32_t w, h;
    float bar;
  };
  // A 1024-wide 16:9 picture is 576 high, which leaves 192 of 768 lines, or 96 per bar: 96 / 768 =
  // 0.125. For 1280x800 it is 40 / 800 = 0.05. Wider screens get no bars, and a height of 0 must
  // give 0 rather than a division by zero.
  const Case cases[] = {{1024, 768, 0.125f},
                        {1280, 800, 0.05f},
                        {1280, 720, 0.0f},
                        {2560, 1080, 0.0f},
                        {640, 0, 0.0f}};
  for (const Case& c : cases)
    EXPECT_NEAR(LetterboxBarFraction(c.w, c.h), c.bar, 1e-6f) << c.w << "x" << c.h;
}

TEST(PostProcessTest, OverlayOpacityIsTheClampedStrengthToThePowerOf1_3) {
  EXPECT_NEAR(OverlayOpacity(0.5f), 0.406f, 0.001f);
  EXPECT_EQ(OverlayOpacity(2.0f), 1.0f);
  // The clamp has to come before the power, since a negative base with a fractional exponent gives
  // NaN.
  EXPECT_EQ(OverlayOpacity(-1.0f), 0.0f);
}

// The chain on the recording device.
using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

struct PostChainTest : ::testing::Test {
  void SetUp() override {
    FrameArenaPool::Create();
    RegisterGraphicsTypes();
    // The recording, the factory and the fatal handler are process-wide. They must be in place
    // before Start creates a manager and are cleared after it is deleted, so that no later test
    // reaches this fixture's rec.
    test_support::g_recording = &rec;
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
  }
  void Start(int w, int h) {
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
    manager->CreateBackBufferTextures();  // headless managers make none
    context = manager->CreateRenderContext();
    targets = new RenderTargetSet(nullptr, manager);
    black = manager->GetTextureList()->Create(kTEXFMT_8888, 4, 4, 1, 0);
    context->defaultTextures[kDefTex_Black] = black;
  }
  void TearDown() override {
    // The manager is null if Start was never called or the test already freed everything itself.
    if (manager) {
      manager->ReleaseTexture(black);
      delete targets;
      manager->DestroyRenderContext(context);
      delete manager;
    }
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    test_support::g_recording = nullptr;
    FrameArenaPool::Destroy();
  }
  // Draws the chain made (each blit is one indexed draw).
  size_t Draws() { return rec.trace.Matching("DrawIndexedPrimitive").size(); }
  size_t Run(FeatureSwitches switches, float letterbox = 0.0f) {
    SceneFrame frame;
    frame.letterboxAmount = letterbox;
    // Clearing here keeps draws from setup or an earlier Run out of the count, so one test can
    // call Run repeatedly and compare the results.
    rec.trace.Clear();
    RenderPostProcess(*context, frame, *targets, LensSettings{}, PostSettings{}, switches);
    return Draws();
  }
  static FeatureSwitches Switches(std::initializer_list<int> on) {
    FeatureSwitches s;
    // Every listed switch is first forced to 0, so a case depends on the numbers it names and not
    // on the defaults of FeatureSwitches.
    for (int n : {84, 85, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96}) s.Set(n, 0);
    for (int n : on) s.Set(n, 1);
    return s;
  }

  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  RenderTargetSet* targets = nullptr;
  Texture* black = nullptr;
};

TEST_F(PostChainTest, PostOffCopiesTheSceneColourAndNothingElse) {
  Start(320, 180);
  EXPECT_EQ(Run(Switches({}), 1.0f), 1u);
  EXPECT_EQ(context->targets[0], manager->BackBufferTexture());
}

TEST_F(PostChainTest, EachBranchDrawsItsSteps) {
  Start(320, 180);
  struct Case {
    const char* what;
    std::initializer_list<int> on;
    // The tone map adds one draw to the 12 of the bloom or to the single copy, giving 13 or 2.
    // Motion blur and FXAA each add one more to the 2, while the depth-of-field combine takes the
    // tone map's place and leaves the count at 2.
    size_t draws;
  };
  // Bloom: the depth reduction, the filter into the half size, one step into level 1,
  // two at each of levels 2 to 4 and three up = 12; without bloom one copy into level 4.
  const Case cases[] = {
      {"no bloom, tone map", {84}, 2},
      {"bloom, tone map", {84, 85}, 13},
      {"bloom only", {84, 85, 87}, 13},
      {"copy transform", {84, 88}, 2},
      {"motion blur", {84, 91}, 3},
      {"depth of field, combine", {84, 89}, 2},
      {"anti-aliasing: combine then FXAA", {84, 92}, 3},
      {"depth debug ends the chain", {84, 89, 94}, 1},
      {"focus debug with 90 on draws nothing", {84, 89, 95, 90}, 0},
      {"motion debug", {84, 92, 96}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(Switches(c.on)), c.draws) << c.what;
}

TEST_F(PostChainTest, TheLetterboxDrawsTwoBarsOnlyOnScreensNarrowerThanSixteenByNine) {
  struct Case {
    int w, h;
    size_t bars;
  };
  for (const Case& c : {Case{320, 240, 2}, Case{320, 200, 2}, Case{320, 180, 0}}) {
    Start(c.w, c.h);
    // The frame without bars is the baseline, so the difference counts bars alone. 320x240 and
    // 320x200 are narrower than 16:9 and get two; 320x180 is exactly 16:9 and gets none.
    const size_t plain = Run(Switches({84}));
    EXPECT_EQ(Run(Switches({84}), 1.0f) - plain, c.bars) << c.w << "x" << c.h;
    EXPECT_EQ(Run(Switches({84}), 0.0f), plain);
    // Start overwrites the fixture's pointers, so each pass frees its own objects first. Setting
    // manager to null keeps TearDown from freeing the last set twice.
    manager->ReleaseTexture(black);
    delete targets;
    manager->DestroyRenderContext(context);
    delete manager;
    manager = nullptr;
  }
}

TEST_F(PostChainTest, AnIncompleteTargetIsNamedAndItsStepSkipped) {
  Start(320, 180);
  // The failure is set after Start, so the manager and its targets are created normally and the
  // chain alone meets it.
  rec.config.failures["CheckRenderTargets"] = pgpu::kErr_InvalidCall;
  LogCapture log;
  SceneFrame frame;
  // The processor is built directly, not through Run, because the test needs its SkippedSteps
  // count. With no switches on, the chain is a single copy, so skipping it leaves no draws at all.
  PostProcessor processor(*context, frame, *targets);
  rec.trace.Clear();
  processor.Run(LensSettings{}, PostSettings{}, Switches({}));
  EXPECT_EQ(Draws(), 0u);
  EXPECT_EQ(processor.SkippedSteps(), 1u);
  EXPECT_TRUE(
      log.Contains("post step \"ImageCopy\" skipped: target \"back buffer\" is incomplete"));
}

// A workspace file without the motion blur: the step is named once with the file and
// skipped, and the rest of the chain still reaches the back buffer.
TEST_F(PostChainTest, AMissingTechniqueIsNamedOnceAndItsStepSkipped) {
  TempDir data;
  EffectDescription effects = test_effects::TestEffects();
  // These three names are the ones this test gives to passes, and ImageMotionBlur is deliberately
  // not among them.
  effects.passes[0].name = "ImageCopy";
  effects.passes[1].name = "ImageAddToneMapLDR";
  effects.passes[2].name = "ImageDOFCombineLDR";
  data.Write("Win/Shaders/Workspace.fxo", WriteEffectFile(effects));
  // The root is copied into a string before it is replaced. It is put back right after
  // LoadEffects, so later reads do not go to the temporary directory.
  const std::string oldRoot = FileSystem::ReadRoot();
  FileSystem::SetReadRoot(data.Path().c_str());
  Start(320, 180);
  manager->LoadEffects();
  FileSystem::SetReadRoot(oldRoot.c_str());
  // Capture starts after loading, so the counts below cover messages from the two frames alone.
  LogCapture log;
  for (int frame = 0; frame < 2; ++frame) {
    // Without bloom: the copy into level 4 and the tone map; the motion blur is gone.
    EXPECT_EQ(Run(Switches({84, 91})), 2u);
    EXPECT_EQ(context->targets[0], manager->BackBufferTexture());
  }
  EXPECT_EQ(log.Count("\"Win/Shaders/Workspace.fxo\" has no technique \"ImageMotionBlur\""), 1);
  // The wider match also counts one, so no other technique was reported missing.
  EXPECT_EQ(log.Count("has no technique"), 1);
}

TEST(PostNoiseTest, TheRenderThreadKeepsItsOwnGenerator) {
  // Comparing peeked values works because peeking does not advance the generator. If both names
  // shared one state, the NextUInt32 call would move it on.
  const uint32_t shared = Random::Presentation().PeekUInt32();
  RenderThreadPostNoise().NextUInt32();
  EXPECT_EQ(Random::Presentation().PeekUInt32(), shared);
  EXPECT_NE(&RenderThreadPostNoise(), &Random::Presentation());
}

}  // namespace
}  // namespace post_process_test
