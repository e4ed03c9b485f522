// The frame's shader constants as worked out from its settings: tone mapping,
// fade, fog, terrain lighting and the environment map choice, and the finite
// values that degenerate settings give.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/FrameConstants.h"
#include "scene/RenderSettings.h"
#include "support/LogCapture.h"

namespace {

using frame_constants::ComputeFog;
using frame_constants::ComputePost;

// Warnings about bad settings are remembered between calls so that each is logged once. Clearing
// that memory on both sides keeps one test from silencing the warnings another test counts.
struct FrameConstantsTest : ::testing::Test {
  void SetUp() override { frame_constants::ResetWarnings(); }
  void TearDown() override { frame_constants::ResetWarnings(); }
};

TEST_F(FrameConstantsTest, ExposureAndWhitePoint) {
  PostSettings post;
  post.m_exposure = 2.0f;
  struct Case {
    float whitePoint, viewExposure;
    float expOverWhite, colorFactor;
  };
  // The expected ratio is exposure times the view exposure, raised to at least 0.7, over the white
  // point, raised to at least 0.00001. In the fourth row 2 * 0.7 = 1.4 and the colour factor is
  // 0.5 / 0.7, so their product is still 2 * 0.5 = 1.
  const Case cases[] = {
      {1.0f, 1.0f, 2.0f, 1.0f},
      {0.0f, 1.0f, 2.0f / 0.00001f, 1.0f},  // a zero white point acts as 0.00001
      {-3.0f, 1.0f, 2.0f / 0.00001f, 1.0f},
      {1.0f, 0.5f, 2.0f * 0.7f, 0.5f / 0.7f},  // raised to 0.7; the colour keeps E / 0.7
      {1.0f, 0.7f, 2.0f * 0.7f, 1.0f},
  };
  for (const Case& c : cases) {
    post.m_whitePoint = c.whitePoint;
    const auto p = ComputePost(post, c.viewExposure, 0.0f, false, 320, 180);
    // The tolerance is relative because the floored white point gives 200000, where a fixed 1e-5
    // is finer than a float can resolve.
    EXPECT_NEAR(p.expOverWhitePoint, c.expOverWhite, c.expOverWhite * 1e-5f) << c.whitePoint;
    EXPECT_NEAR(p.colorScale.x, c.colorFactor, 1e-5f) << c.viewExposure;
    EXPECT_NEAR(p.bloomCutoff, (c.whitePoint > 0.00001f ? c.whitePoint : 0.00001f) * 1.2f, 1e-6f);
  }
}

TEST_F(FrameConstantsTest, TheScreenFadeDarkensTheColourAndTheBloom) {
  PostSettings post;
  post.m_postColor = {0.5f, 1.0f, 2.0f};
  post.m_postIntensity = 2.0f;
  struct Case {
    float fade;
    bool toBlack;
    float k;
  };
  // The two fade curves agree at 0 and 1, so only the 0.25 rows tell them apart: 0.5 when fading
  // to black, about 0.165 otherwise. For the former, colorScale.x is 0.5 * 2 * (1 - 0.5) = 0.5.
  const Case cases[] = {{0.0f, false, 0.0f},
                        {1.0f, false, 1.0f},
                        {1.0f, true, 1.0f},
                        {0.25f, true, 0.5f},
                        {0.25f, false, std::pow(0.25f, 1.3f)}};
  for (const Case& c : cases) {
    const auto p = ComputePost(post, 1.0f, c.fade, c.toBlack, 320, 180);
    EXPECT_NEAR(p.directToBloomStrength, 1.0f - c.k, 1e-6f) << c.fade;
    EXPECT_NEAR(p.colorScale.x, 0.5f * 2.0f * (1.0f - c.k), 1e-6f) << c.fade;
    EXPECT_NEAR(p.colorScale.z, 2.0f * 2.0f * (1.0f - c.k), 1e-6f) << c.fade;
  }
}

TEST_F(FrameConstantsTest, NeutralGradingIsTheIdentityAndFxaaFollowsTheScreen) {
  const PostSettings post;
  // Width and height differ so that a mix-up of the two shows in the FXAA values, one of which
  // divides by 320 and the other by 200.
  const auto p = ComputePost(post, 1.0f, 0.0f, false, 320, 200);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(p.colorMatrix.m[r][c], r == c ? 1.0f : 0.0f, 1e-5f);
  EXPECT_EQ(p.colorControlsRange.x, 0.0f);
  EXPECT_EQ(p.colorControlsRange.y, 1.0f);
  EXPECT_FLOAT_EQ(p.fxaaRcpFrameOpt.x, -0.5f / 320);
  EXPECT_FLOAT_EQ(p.fxaa360RcpFrameOpt2.w, -4.0f / 200);
  // The default filmic curve: F from the record's values.
  const float A = 0.22f, B = 0.3f, C = 0.1f, D = 0.2f, E = 0.01f, N = 0.3f, W = 1.1f;
  // F is the curve at the white point less its toe offset E / N, here about 0.459 - 0.033 = 0.426.
  // Scaling by 1 / F and shifting by -(E / N) / F, as filmic3 does, maps the white point to 1.
  const float F = (W * (A * W + C * B) + D * E) / (W * (A * W + B) + D * N) - E / N;
  EXPECT_NEAR(p.filmic3.x, 1.0f / F, 1e-4f);
  EXPECT_NEAR(p.filmic3.y, -(E / N) / F, 1e-5f);
  EXPECT_FLOAT_EQ(p.filmic1.y, C * B);
  EXPECT_FLOAT_EQ(p.filmic2.z, D * N);
  // A brightness of 0.5 moves every channel by 0.5 (vectors as rows).
  PostSettings bright;
  bright.m_brightness = 0.5f;
  const auto b = ComputePost(bright, 1.0f, 0.0f, false, 320, 200);
  EXPECT_NEAR(b.colorMatrix.m[3][0], 0.5f, 1e-5f);
  EXPECT_EQ(b.colorControlsRange.x, 0.5f);
  // The low end of the range moves up with the brightness, while the high end stays at 1 rather
  // than reaching 1.5.
  EXPECT_EQ(b.colorControlsRange.y, 1.0f);
}

TEST_F(FrameConstantsTest, DegeneratePostValuesStayFiniteAndAreNamedOnce) {
  struct Case {
    const char* attribute;
    void (*spoil)(PostSettings&);
  };
  // The name in a row is the one the warning must carry, which need not be the field that was
  // spoiled. In the second row the white point keeps its default, but the curve there becomes 0 /
  // (D * N) - 0 / N = 0, and 1 / F would be infinite.
  const Case cases[] = {
      {"FilmicToeDenominator", [](PostSettings& p) { p.m_filmicToeDenominator = 0.0f; }},
      {"FilmicWhitePoint",
       [](PostSettings& p) {
         // No shoulder, no linear angle and no toe numerator: F is exactly 0.
         p.m_filmicShoulderStrength = p.m_filmicLinearAngle = p.m_filmicToeNumerator = 0.0f;
       }},
      {"Exposure", [](PostSettings& p) { p.m_exposure = std::nanf(""); }},
      {"PostColor", [](PostSettings& p) { p.m_postColor.y = INFINITY; }},
      {"Saturation", [](PostSettings& p) { p.m_saturation = -INFINITY; }},
  };
  for (const Case& c : cases) {
    // Without this reset a later case would depend on what earlier ones had already reported. The
    // log capture is also new for each case, so its count starts at zero.
    frame_constants::ResetWarnings();
    LogCapture log;
    PostSettings post;
    c.spoil(post);
    // Every frame must give finite values, although only the first may log.
    for (int frame = 0; frame < 3; ++frame) {
      const auto p = ComputePost(post, 1.0f, 0.0f, false, 320, 180);
      const float values[] = {p.expOverWhitePoint,   p.colorScale.x,       p.colorScale.y,
                              p.filmic2.z,           p.filmic3.x,          p.filmic3.y,
                              p.colorMatrix.m[0][0], p.colorMatrix.m[1][2]};
      for (float v : values) EXPECT_TRUE(std::isfinite(v)) << c.attribute;
    }
    EXPECT_EQ(log.Count(std::string("PostSettings ") + c.attribute), 1) << c.attribute;
  }
}

TEST_F(FrameConstantsTest, FogOffKeepsRangeAndColourButNoDensity) {
  FogSettings fog;
  fog.m_fogDensity = 0.02f;
  fog.m_fogColor = {0.5f, 0.25f, 1.0f};
  fog.m_fogBrightness = 2.0f;
  // The second argument scales the colour: 0.5 * 2 * 0.5 = 0.5 for red and 1 * 2 * 0.5 = 1 for
  // blue. The range and height values checked below are the record's defaults, as the test leaves
  // them alone.
  const auto on = ComputeFog(fog, 0.5f, true);
  const auto off = ComputeFog(fog, 0.5f, false);
  EXPECT_FLOAT_EQ(on.range.z, 0.02f);
  EXPECT_EQ(off.range.z, 0.0f);
  EXPECT_EQ(off.range.x, 500.0f);
  EXPECT_EQ(off.range.y, 1000.0f);
  EXPECT_EQ(off.heightFade.y, 600.0f);
  EXPECT_FLOAT_EQ(off.color.x, 0.5f);
  EXPECT_FLOAT_EQ(off.color.z, 1.0f);
}

TEST_F(FrameConstantsTest, NonFiniteFogFallsBackToTheRecordDefaults) {
  LogCapture log;
  FogSettings fog;
  fog.m_fogDensity = std::nanf("");
  fog.m_fogRange.max = INFINITY;
  // Fog is switched on here, so the zero density comes from the default that replaces the NaN and
  // not from the switch.
  const auto f = ComputeFog(fog, 1.0f, true);
  EXPECT_EQ(f.range.z, 0.0f);
  EXPECT_EQ(f.range.y, 1000.0f);
  EXPECT_EQ(log.Count("FogSettings FogDensity"), 1);
  EXPECT_EQ(log.Count("FogSettings FogRange"), 1);
  // The same bad record goes in again; the total of two shows that the second call logged nothing.
  ComputeFog(fog, 1.0f, true);
  EXPECT_EQ(log.Count("FogSettings"), 2);  // named once
}

TEST_F(FrameConstantsTest, NonFiniteLensValuesGoBackToTheirDefaults) {
  LogCapture log;
  LensSettings lens;
  lens.values[LensSettings::kDOFFocusPlane] = std::nanf("");
  lens.values[LensSettings::kMotionBlurFilterScale] = -INFINITY;
  // The record is corrected in place, and each value gets its own default back instead of a shared
  // zero.
  frame_constants::SanitizeLens(lens);
  EXPECT_EQ(lens.values[LensSettings::kDOFFocusPlane], 8.0f);
  EXPECT_EQ(lens.values[LensSettings::kMotionBlurFilterScale], 40.0f);
  EXPECT_EQ(log.Count("LensSettings DOFFocusPlane"), 1);
  EXPECT_EQ(log.Count("LensSettings MotionBlurFilterScale"), 1);
}

TEST_F(FrameConstantsTest, TheSunAngleFoldsAndClamps) {
  struct Case {
    float angle, folded;
  };
  // Angles wrap at 360 and mirror about 180 before they are clamped to 5..175: 190 becomes 360 -
  // 190 = 170, and 540 wraps to 180 and is then held at 175.
  const Case cases[] = {{190, 170}, {2, 5}, {90, 90}, {178, 175}, {-10, 10}, {370, 10}, {540, 175}};
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(frame_constants::TerrainSunAngle(c.angle), c.folded) << c.angle;
  // Right on a basis angle that basis leads; the weights have unit length.
  const vec4 basis = frame_constants::TerrainBasis(20.0f);
  EXPECT_GT(basis.x, basis.y);
  EXPECT_EQ(basis.w, 0.0f);
  // The squares of the weights add up to 1, not the weights themselves.
  EXPECT_NEAR(basis.x * basis.x + basis.y * basis.y + basis.z * basis.z + basis.w * basis.w, 1.0f,
              1e-5f);
}

TEST_F(FrameConstantsTest, OneFullWeightPicksItsMap) {
  struct Case {
    float weights[4];
    int single;
  };
  // The test for a full weight has no tolerance, so 0.99999 gives -1, as does an even blend. When
  // two weights are full the lower index wins.
  const Case cases[] = {{{1, 0, 0, 0}, 0},
                        {{0, 0, 1, 0}, 2},
                        {{0.5f, 0.5f, 0, 0}, -1},
                        {{0, 0, 0, 0.99999f}, -1},
                        {{0.2f, 1.0f, 1.0f, 0}, 1}};
  for (const Case& c : cases) EXPECT_EQ(frame_constants::SingleMap(c.weights), c.single);
}

}  // namespace

#include "scene/SceneFrame.h"

namespace frame_constants_offset_test {

TEST(SceneViewOffset, TheProjectionMovesThenScalesAndTheMatricesFollow) {
  SceneView v;
  // Only this matrix carries a translation and the camera's stays identity, so a result built from
  // the wrong one of the two shows up.
  v.worldToView = mat4::kIdentity;
  v.worldToView.SetRow3(3, {0.0f, 0.0f, -5.0f});
  v.cameraWorldToView = mat4::kIdentity;
  v.viewToProject = mat4::kIdentity;
  // The combined matrices and the inverse are not set beforehand, so the checks below read what
  // this call derives. Moving before scaling gives x = (1 + 0.25) * 2 = 2.5; scaling first would
  // give 2.25.
  v.ApplyScreenOffset(0.25f, -0.5f, 2.0f, 1.0f);
  vec4 p;
  mat4::Transform(p, {1.0f, 1.0f, 0.0f, 1.0f}, v.viewToProject);
  EXPECT_FLOAT_EQ(p.x, (1.0f + 0.25f) * 2.0f);
  EXPECT_FLOAT_EQ(p.y, 1.0f - 0.5f);
  mat4::Transform(p, {1.0f, 1.0f, 0.0f, 1.0f}, v.worldToProject);
  EXPECT_FLOAT_EQ(p.x, 2.5f);
  EXPECT_FLOAT_EQ(p.z, -5.0f);
  // The way back undoes both steps: 2.5 / 2 - 0.25 = 1 and 0.5 / 1 + 0.5 = 1.
  mat4::Transform(p, {2.5f, 0.5f, 0.0f, 1.0f}, v.projectToView);
  EXPECT_NEAR(p.x, 1.0f, 1e-6f);
  EXPECT_NEAR(p.y, 1.0f, 1e-6f);
  // The offset reaches the translation row already scaled, 0.25 * 2 = 0.5.
  EXPECT_FLOAT_EQ(v.cameraWorldToProject.m[3][0], 0.5f);
}

}  // namespace frame_constants_offset_test
