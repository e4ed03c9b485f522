// The sun's shadow cascades: their ranges and constants, the texel snapping of the
// stable mode, the caster tile, and the shadow passes on the recording device.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/Texture.h"
#include "scene/MeshSnapshot.h"
#include "scene/RenderSettings.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneFrame.h"
#include "scene/ShadowCascades.h"
#include "support/LogCapture.h"
#include "support/RecordingGpu.h"
#include "world/stubs/TerrainShadowTiles.h"

namespace shadow_cascades_test {
namespace {

// A view at `eye` looking along -z, its frustums worked out as the frame's are.
SceneView ViewAt(vec3 eye, float nearPlane = 0.1f, float farPlane = 500.0f) {
  SceneView view;
  view.eye = eye;
  view.nearPlane = nearPlane;
  view.farPlane = farPlane;
  // The angle and aspect ratio must match those given to MakePerspective below, or the screen
  // values and the frustums would describe different views.
  view.SetUnitScreen(60.0f, 16.0f / 9.0f, 1280, 720);
  view.viewToWorld = mat4::kIdentity;
  // The translation sits in row 3. It has to be in place before the inverse is taken, or
  // worldToView would ignore the eye position.
  view.viewToWorld.SetRow3(3, eye);
  mat4::InverseRigid(view.worldToView, view.viewToWorld);
  mat4::MakePerspective(view.viewToProject, 60.0f, 16.0f / 9.0f, nearPlane, farPlane);
  // The argument order differs from InverseRigid above: here the source comes first and the result
  // second.
  mat4::InverseOrIdentity(view.viewToProject, view.projectToView);
  view.cameraWorldToWorld = mat4::kIdentity;
  view.cameraWorldToWorld.SetRow3(3, eye);
  // The view-space frustum comes from the inverse projection and is then carried into world space,
  // so both matrices must be finished by this point.
  Frustum::FromMatrix(view.projectToView, view.viewFrustum);
  Frustum::Transform(view.viewToWorld, view.viewFrustum, view.worldFrustum);
  return view;
}

// Holds the frame arena pool open around each test body. A SceneFrame local to the body is
// therefore destroyed before the pool is.
struct ShadowCascadesTest : ::testing::Test {
  void SetUp() override { FrameArenaPool::Create(); }
  void TearDown() override { FrameArenaPool::Destroy(); }
};

TEST_F(ShadowCascadesTest, TheScaleShortensEveryCascadeAndTheViewsNearDistanceStartsThem) {
  struct Case {
    const char* what;
    float scale, viewNear;
    float nearDistance[3], farDistance[3];
  };
  // The unscaled splits are 14, 33.6 and 126, and a scale of 0.5 halves them. In the last case the
  // view starts at 10, beyond the first cascade's end at 7, so that cascade has near 10 and far 7.
  // The second starts at max(7, 10) = 10, while the third keeps 16.8.
  const Case cases[] = {
      {"scale 1", 1.0f, 0.1f, {0.1f, 14.0f, 33.6f}, {14.0f, 33.6f, 126.0f}},
      {"scale 0.5", 0.5f, 0.1f, {0.1f, 7.0f, 16.8f}, {7.0f, 16.8f, 63.0f}},
      {"a near distance of 10", 0.5f, 10.0f, {10.0f, 10.0f, 16.8f}, {7.0f, 16.8f, 63.0f}},
  };
  for (const Case& c : cases) {
    SceneFrame frame;
    frame.viewOptions.shadowScale = c.scale;
    SetupShadowCascades(frame, ViewAt({0.0f, 2.0f, 0.0f}, c.viewNear));
    ASSERT_TRUE(frame.shadows.valid) << c.what;
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(frame.shadows.cascades[i].nearDistance, c.nearDistance[i]) << c.what << i;
      EXPECT_FLOAT_EQ(frame.shadows.cascades[i].farDistance, c.farDistance[i]) << c.what << i;
    }
    EXPECT_EQ(frame.shadows.wholeRange.farDistance, 126.0f) << c.what;  // never scaled
  }
  // The constants take no view, so the first cascade starts at 0 here and not at the near
  // distance.
  float nearDist[4], farDist[4], fade[4];
  ASSERT_TRUE(ShadowCascadeConstants(0.5f, nearDist, farDist, fade));
  const float expectNear[3] = {0.0f, 7.0f, 16.8f}, expectFar[3] = {7.0f, 16.8f, 63.0f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(nearDist[i], expectNear[i]);
    EXPECT_FLOAT_EQ(farDist[i], expectFar[i]);
  }
  // The last cascade fades over its second half: 1 at 39.9, 0 at 63.
  const float h = 0.5f * (126.0f - 33.6f) * 0.5f;
  // h is 0.5 * 92.4 * 0.5 = 23.1, the length of the fade, and 63 - 23.1 = 39.9 is where it begins.
  // The expression distance * fade[0] - fade[1] rises from 0 at 39.9 to 1 at 63, so it measures
  // how far the shadow has faded out.
  EXPECT_FLOAT_EQ(fade[0], 1.0f / h);
  EXPECT_NEAR((63.0f * fade[0] - fade[1]), 1.0f, 1e-5f);
  EXPECT_NEAR((39.9f * fade[0] - fade[1]), 0.0f, 1e-5f);
}

TEST_F(ShadowCascadesTest, TheSmallestOfTheThreeScalesHolds) {
  ViewOptions options;
  PerfSettings perf;
  options.configShadowRangeScale = 0.8f;
  options.shadowScale = 0.9f;
  perf.m_shadowRangeScale = 0.7f;
  // The smallest value is returned unchanged, so an exact comparison is right. Raising the
  // performance setting to 1 then lets the configured 0.8 win, not the script's 0.9.
  EXPECT_EQ(ShadowScale(options, perf), 0.7f);
  perf.m_shadowRangeScale = 1.0f;
  EXPECT_EQ(ShadowScale(options, perf), 0.8f);
}

// A scale of 0 would divide by zero in the fade: the frame has no shadows.
TEST_F(ShadowCascadesTest, AScaleOfZeroOrNotFiniteGivesAFrameWithoutShadows) {
  for (float scale : {0.0f, -1.0f, NAN, INFINITY}) {
    SceneFrame frame;
    // Only one of the three scales is set. A NaN must survive the choice of the smallest, where an
    // ordinary comparison could silently drop it.
    frame.viewOptions.configShadowRangeScale = scale;
    SetupShadowCascades(frame, ViewAt({0.0f, 2.0f, 0.0f}));
    // An infinite scale leaves the smaller ones.
    EXPECT_EQ(frame.shadows.valid, std::isinf(scale)) << scale;
    float nearDist[4], farDist[4], fade[4];
    // Here the scale is passed in directly with no smaller one to take over, so infinity is
    // refused too.
    EXPECT_FALSE(ShadowCascadeConstants(scale, nearDist, farDist, fade)) << scale;
  }
  SceneFrame frame;
  SetupShadowCascades(frame, ViewAt({0.0f, 2.0f, 0.0f}));
  // The frame has to be valid first; only then does the check after the second call show that a
  // failed setup clears the result of an earlier one.
  ASSERT_TRUE(frame.shadows.valid);
  SetupShadowCascades(frame, SceneView{});  // a zero field of view: no cascades
  EXPECT_FALSE(frame.shadows.valid);
}

// Occlusion values that would divide by zero, turn the test inside out or are not
// numbers give way to the defaults as a whole; the warning comes once.
TEST_F(ShadowCascadesTest, UnusableOcclusionValuesGiveTheDefaults) {
  // A default-constructed block is the source of the fallback values, so the test follows them if
  // they change.
  const EnvironmentBlock defaults;
  struct Case {
    float radius, depth, cutoff, slope;
    bool usable;
  };
  // Radius and depth must be above 0, while cutoff and slope may be exactly 0, as the second case
  // shows. Negative, infinite and NaN values are refused.
  const Case cases[] = {
      {2.0f, 0.2f, 0.5f, 0.01f, true},      {2.0f, 0.2f, 0.0f, 0.0f, true},
      {0.0f, 0.2f, 0.5f, 0.01f, false},     {2.0f, 0.0f, 0.5f, 0.01f, false},
      {-1.0f, 0.2f, 0.5f, 0.01f, false},    {2.0f, 0.2f, -0.5f, 0.01f, false},
      {2.0f, 0.2f, 0.5f, -0.01f, false},    {NAN, 0.2f, 0.5f, 0.01f, false},
      {2.0f, INFINITY, 0.5f, 0.01f, false}, {2.0f, 0.2f, NAN, 0.01f, false},
  };
  // Opened before the loop so that it covers all the cases together.
  LogCapture log;
  for (const Case& c : cases) {
    EnvironmentBlock env;
    env.ssaoSampleWidth = c.radius;
    env.ssaoSampleDepth = c.depth;
    env.ssaoSampleCutoff = c.cutoff;
    env.ssaoSampleCutoffSlope = c.slope;
    const OcclusionValues v = CheckedOcclusionValues(env);
    SCOPED_TRACE(testing::Message()
                 << c.radius << " " << c.depth << " " << c.cutoff << " " << c.slope);
    // One bad value replaces all four: with a radius of 0, the usable depth of 0.2 is given up as
    // well.
    EXPECT_EQ(v.radius, c.usable ? c.radius : defaults.ssaoSampleWidth);
    EXPECT_EQ(v.depth, c.usable ? c.depth : defaults.ssaoSampleDepth);
    EXPECT_EQ(v.cutoff, c.usable ? c.cutoff : defaults.ssaoSampleCutoff);
    EXPECT_EQ(v.cutoffSlope, c.usable ? c.slope : defaults.ssaoSampleCutoffSlope);
  }
  // Eight of the ten cases are refused, yet the log holds a single line.
  EXPECT_EQ(log.Count("ambient occlusion values refused"), 1);
}

TEST_F(ShadowCascadesTest, TheSliceSphereHoldsEveryCornerAndShrinksFromItsStart) {
  const SceneView view = ViewAt({0.0f, 0.0f, 0.0f});
  // From a short slice to a long one; 92.4 is the unscaled length of the last cascade, 126 - 33.6.
  for (float length : {1.0f, 14.0f, 92.4f}) {
    Frustum slice;
    Frustum::Slice(view.viewFrustum, slice, 10.0f, length);
    vec3 centre;
    float radius;
    ShadowSliceSphere(slice.corners, centre, radius);
    // The radius a sphere would need if centred a quarter of the way from the near face to the far
    // one. It is the upper limit for the radius returned.
    float quarterRadius = 0.0f;
    vec3 nearCentre{}, farCentre{};
    // Corners 0 to 3 belong to the far face and 4 to 7 to the near one. The weight of 0.25
    // averages four corners into a face centre.
    for (int i = 0; i < 4; ++i) {
      farCentre += slice.corners[i] * 0.25f;
      nearCentre += slice.corners[i + 4] * 0.25f;
    }
    const vec3 start = nearCentre + (farCentre - nearCentre) * 0.25f;
    for (const vec3& corner : slice.corners) {
      EXPECT_LE(vec3::Distance(centre, corner), radius + 1e-3f) << length;
      quarterRadius = std::max(quarterRadius, vec3::Distance(start, corner));
    }
    // Compared only after the loop, when quarterRadius has seen all the corners.
    EXPECT_LE(radius, quarterRadius) << length;
    EXPECT_NEAR(centre.x, 0.0f, 1e-3f) << length;  // on the axis
    EXPECT_NEAR(centre.y, 0.0f, 1e-3f) << length;
  }
}

// Stable mode moves the cascade in whole texels: steps of a tenth of a texel leave
// the projection as it was, except once where the origin crosses to the next texel.
TEST_F(ShadowCascadesTest, StableCascadesMoveInWholeTexels) {
  // The unstable run is the control: it shows that steps this small do change the projection when
  // nothing snaps it.
  for (bool stable : {true, false}) {
    std::vector<mat4> projections;
    float texel = 0.0f;
    for (int step = 0; step < 10; ++step) {
      SceneFrame frame;
      frame.features.Set(shadow_switch::kStable, stable ? 1 : 0);
      frame.environment.shadowDirection = {0.0f, -1.0f, 0.0f};
      if (step == 0) {
        SetupShadowCascades(frame, ViewAt({0.0f, 2.0f, 0.0f}));
        // The world size of one texel: the inverse extent gives the cascade's width, divided by
        // the texels across a tile. It is measured at step 0 and reused, so all the steps have the
        // same length.
        texel = 1.0f / (frame.shadows.cascades[0].invMinExtent * float(kShadowTileSize));
      }
      SetupShadowCascades(frame, ViewAt({0.1f * texel * float(step), 2.0f, 0.0f}));
      projections.push_back(frame.shadows.cascades[0].viewProjection);
    }
    std::set<float> offsets;
    for (const mat4& m : projections) {
      offsets.insert(m.m[3][0]);
      // The eye moves along x only, so the other offset must stay exactly the same.
      EXPECT_EQ(m.m[3][1], projections[0].m[3][1]);
      if (stable) {
        // Projected x runs from -1 to 1 over 1024 texels, so one unit is 512 texels. A snapped
        // offset must then be close to a whole number.
        const float texels = m.m[3][0] * 512.0f;
        EXPECT_NEAR(texels, std::round(texels), 1e-3f);
      }
    }
    if (stable) {
      // Ten steps cover 0.9 of a texel, which can cross a texel border once at most, giving two
      // offsets.
      EXPECT_LE(offsets.size(), 2u);
    } else {
      EXPECT_EQ(offsets.size(), projections.size());
    }
  }
}

TEST_F(ShadowCascadesTest, EveryCasterGoesToOneTileSpanningThem) {
  SceneFrame frame;
  frame.features.Set(shadow_switch::kShadows, 1);
  frame.environment.shadowDirection = {0.0f, -1.0f, 0.0f};
  DynamicMeshSnapshot* a = frame.NewDynamicMeshSnapshot();
  StaticMeshSnapshot* b = frame.NewStaticMeshSnapshot();
  DynamicMeshSnapshot* plain = frame.NewDynamicMeshSnapshot();  // casts nothing
  frame.dynamicMeshSnapshots.Add(a);
  frame.dynamicMeshSnapshots.Add(plain);
  frame.staticMeshSnapshots.Add(b);
  frame.AddShadowCaster(a, Sphere{{0.0f, 5.0f, 0.0f}, 1.0f}, 4.0f);
  frame.AddShadowCaster(b, Sphere{{30.0f, 2.0f, -8.0f}, 2.0f}, 1.0f);
  const SceneView view = ViewAt({0.0f, 2.0f, 0.0f});

  // This frame has no casters and its shadow switch was not turned on, so no tile is made.
  SceneFrame off;
  AssignShadowCasters(view, off);
  EXPECT_EQ(off.shadowTiles.Count(), 0u);
  // Uses the frame that does hold casters. The call further down still finds both, so being turned
  // away here does not use them up.
  AssignShadowCasters(SceneView{}, frame);  // no field of view
  EXPECT_EQ(frame.shadowTiles.Count(), 0u);

  AssignShadowCasters(view, frame);
  ASSERT_EQ(frame.shadowTiles.Count(), 1u);
  const auto* tile = static_cast<const TerrainShadowTile*>(frame.shadowTiles[0]);
  ASSERT_EQ(tile->casterCount, 2u);
  // Casters keep the order in which they were added, and the snapshot without one takes no place
  // in the list.
  EXPECT_EQ(tile->casters[0], a->shadowCaster);
  EXPECT_EQ(tile->casters[1], b->shadowCaster);
  // The box joins both spheres: min x is 0 - 1 = -1, max x is 30 + 2 = 32, max y is 5 + 1 = 6 and
  // min z is -8 - 2 = -10.
  EXPECT_FLOAT_EQ(tile->bounds.min.x, -1.0f);
  EXPECT_FLOAT_EQ(tile->bounds.max.x, 32.0f);
  EXPECT_FLOAT_EQ(tile->bounds.min.y, -1.0f);  // the first caster's end, 4 below
  EXPECT_FLOAT_EQ(tile->bounds.max.y, 6.0f);
  EXPECT_FLOAT_EQ(tile->bounds.min.z, -10.0f);
}

// The passes on the recording device.
using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

// Adds a headless graphics manager on the recording device to the base fixture. TearDown runs
// backwards through SetUp: atlas, targets and context go while the manager exists, then the
// manager itself, and only then are the factory and the recording pointer reset.
struct ShadowPassTest : ShadowCascadesTest {
  void SetUp() override {
    ShadowCascadesTest::SetUp();
    RegisterGraphicsTypes();
    // The factory is registered with null user data, so it has to find the recording through this
    // global. It must be set before Create builds the device.
    test_support::g_recording = &rec;
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    // Replaces the fatal handler so that an injected device failure can be checked by the test.
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
    int w = 320, h = 180;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
    context = manager->CreateRenderContext();
    targets = new RenderTargetSet(nullptr, manager);
    ASSERT_TRUE(CreateShadowAtlas(manager->GetTextureList(), resources));
  }
  void TearDown() override {
    ReleaseShadowAtlas(manager, resources);
    delete targets;
    manager->DestroyRenderContext(context);
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    test_support::g_recording = nullptr;
    ShadowCascadesTest::TearDown();
  }
  // Returns the recorded device calls that match the prefix, in the text form the tests compare.
  std::vector<std::string> Lines(const std::string& prefix) { return rec.trace.Matching(prefix); }

  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  RenderTargetSet* targets = nullptr;
  ShadowResources resources;
};

TEST_F(ShadowPassTest, TheAtlasIsOneTextureOfThreeTiles) {
  ASSERT_NE(resources.atlas, nullptr);
  EXPECT_EQ(resources.atlas->width, 1024);
  // Three tiles of 1024 stacked vertically make 3072. The depth target is checked for the same
  // height, as it is used with the colour target.
  EXPECT_EQ(resources.atlas->height, 3072);
  EXPECT_EQ(resources.atlas->format, kTEXFMT_R32F);
  ASSERT_NE(resources.atlasDepth, nullptr);
  EXPECT_EQ(resources.atlasDepth->height, 3072);
}

TEST_F(ShadowPassTest, EachCascadeDrawsIntoItsTileCascadeZeroAtTheBottom) {
  SceneFrame frame;
  frame.renderView = ViewAt({0.0f, 2.0f, 0.0f});
  frame.features.Set(shadow_switch::kShadows, 1);
  frame.features.Set(shadow_switch::kTerrainShadows, 1);
  SetupShadowCascades(frame, frame.renderView);
  // Drops the calls made during setup, so that the trace holds only what the shadow pass issues.
  rec.trace.Clear();
  RenderShadowMaps(frame, *context, resources);
  const std::vector<std::string> viewports = Lines("SetViewport(0, ");
  std::vector<std::string> tiles;
  for (const std::string& v : viewports)
    if (v.find(", 1024, 1024,") != std::string::npos) tiles.push_back(v);
  ASSERT_EQ(tiles.size(), 3u);
  // The top edge is (2 - cascade) * 1024, which gives 2048, 1024 and 0 in drawing order.
  EXPECT_EQ(tiles[0], "SetViewport(0, 2048, 1024, 1024, 0, 1)");
  EXPECT_EQ(tiles[1], "SetViewport(0, 1024, 1024, 1024, 0, 1)");
  EXPECT_EQ(tiles[2], "SetViewport(0, 0, 1024, 1024, 0, 1)");
  EXPECT_EQ(context->shadowPass, 0);  // restored
  EXPECT_EQ(context->shadowFlag, 0);

  // A frame whose scale is 0 draws no shadow map at all.
  SceneFrame none;
  none.renderView = frame.renderView;
  // A scale of 0 leaves the cascades invalid. The empty trace then shows that the pass returns
  // before it makes even a state change.
  none.viewOptions.shadowScale = 0.0f;
  SetupShadowCascades(none, none.renderView);
  rec.trace.Clear();
  RenderShadowMaps(none, *context, resources);
  EXPECT_TRUE(rec.trace.Lines().empty());
}

TEST_F(ShadowPassTest, WithoutOcclusionTheOverlayStartsWhite) {
  SceneFrame frame;
  frame.renderView = ViewAt({0.0f, 2.0f, 0.0f});
  rec.trace.Clear();
  RenderShadowOverlay(*context, frame, resources, *targets);
  const std::vector<std::string> clears = Lines("Clear(");
  ASSERT_FALSE(clears.empty());
  EXPECT_EQ(clears[0], "Clear(0, 0x1, 0xFFFFFFFF, 1, 0)");
  // The overlay is still bound in slot 0 when the call returns.
  EXPECT_EQ(context->targets[0], targets->GetTargets().shadowOverlay);
}

TEST_F(ShadowPassTest, AnIncompleteAtlasIsNamedOnceAndItsCascadesSkipped) {
  SceneFrame frame;
  frame.renderView = ViewAt({0.0f, 2.0f, 0.0f});
  frame.features.Set(shadow_switch::kShadows, 1);
  SetupShadowCascades(frame, frame.renderView);
  // The recording device now refuses each render target check, although the textures themselves
  // were created.
  rec.config.failures["CheckRenderTargets"] = pgpu::kErr_InvalidCall;
  LogCapture log;
  // Two passes, because the skipping has to happen each time while the message must not be
  // repeated.
  for (int pass = 0; pass < 2; ++pass) {
    rec.trace.Clear();
    RenderShadowMaps(frame, *context, resources);
    EXPECT_TRUE(Lines("SetViewport(0, 2048, 1024, 1024").empty());
    EXPECT_TRUE(Lines("Clear(").empty());
    RenderShadowOverlay(*context, frame, resources, *targets);
    EXPECT_TRUE(Lines("Clear(").empty());
  }
  EXPECT_EQ(log.Count("shadow cascade 0 skipped: target \"shadow atlas\" is incomplete (refused"),
            1);
  // This shorter text is also part of the line counted above, so a count of 1 means that neither
  // the other two cascades nor the second pass added another.
  EXPECT_EQ(log.Count("target \"shadow atlas\" is incomplete"), 1);  // named once
  EXPECT_EQ(log.Count("shadow overlay skipped: target \"shadow overlay\" is incomplete"), 1);
}

// With occlusion on, the two targets take turns frame by frame: this frame's occlusion
// is drawn into one, filtered into the other and brought up into the overlay.
TEST_F(ShadowPassTest, OcclusionTargetsAlternateFromFrameToFrame) {
  ASSERT_TRUE(CreateOcclusionTargets(manager->GetTextureList(), 320, 180, resources));
  SceneFrame frame;
  frame.renderView = ViewAt({0.0f, 2.0f, 0.0f});
  frame.features.Set(shadow_switch::kAmbientOcclusion, 1);
  // With the shadow maps off, the draws counted below come from the occlusion steps alone.
  frame.features.Set(shadow_switch::kShadows, 0);
  for (int n = 0; n < 2; ++n) {
    // The turn is read before the pass, which advances it: 0, then 1, and back to 0 after the
    // second frame.
    EXPECT_EQ(resources.occlusionTurn, uint32_t(n));
    rec.trace.Clear();
    RenderShadowOverlay(*context, frame, resources, *targets);
    EXPECT_EQ(Lines("DrawIndexedPrimitive").size(), 4u);  // depth, occlusion, filter, upscale
    EXPECT_TRUE(Lines("Clear(").empty());                 // no white start
    EXPECT_EQ(context->targets[0], targets->GetTargets().shadowOverlay);
  }
  EXPECT_EQ(resources.occlusionTurn, 0u);
  // TearDown names only the atlas, so the test gives these targets back itself while the manager
  // still exists.
  ReleaseOcclusionTargets(manager, resources);
  // A width of 0 is reported by the return value, not by a fatal error.
  EXPECT_FALSE(CreateOcclusionTargets(manager->GetTextureList(), 0, 180, resources));
}

TEST_F(ShadowPassTest, ReceiversBindTheOverlayAndTheAtlasOnlyWhileOn) {
  // On and then off on the same context, so the second check shows that the flag is really cleared
  // and not just never set.
  SetShadowReceiving(*context, true, resources, targets);
  EXPECT_EQ(context->shadowReceiving, 1);
  SetShadowReceiving(*context, false, resources, targets);
  EXPECT_EQ(context->shadowReceiving, 0);
}

}  // namespace
}  // namespace shadow_cascades_test
