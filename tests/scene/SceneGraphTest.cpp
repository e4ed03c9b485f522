// The scene graph without a render thread or a device (the tools' form): render
// modifier sets, the settings a frame copies, the frame numbers, the world-side
// services and the hand-off's refusals.
#include <gtest/gtest.h>

#include "camera/CoCamera.h"
#include "reflect/AttributeModifier.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "support/LogCapture.h"
#include "world/SceneServices.h"
#include "world/level/OceanData.h"

namespace scene_graph_test {

struct SceneGraphTest : ::testing::Test {
  SceneGraph* scene = nullptr;
  Array<AttributeModifier*> owned{kMem_Container};

  void SetUp() override { scene = SceneGraph::Create(); }
  void TearDown() override {
    SceneGraph::Destroy();
    for (AttributeModifier* m : owned) delete m;
  }
  // An unbound template the caller keeps, as a trigger does.
  AttributeModifier* Exposure(float value) {
    auto* m = new FloatAttributeModifier;
    m->m_attributeName = Name("Exposure");
    m->m_value = value;
    owned.Add(m);
    return m;
  }
  AttributeModifier* FogDensity(float value) {
    auto* m = new FloatAttributeModifier;
    m->m_attributeName = Name("FogDensity");
    m->m_value = value;
    owned.Add(m);
    return m;
  }
  static Array<AttributeModifier*> List(AttributeModifier* m) {
    Array<AttributeModifier*> list(kMem_Container);
    if (m) list.Add(m);
    return list;
  }
};

TEST_F(SceneGraphTest, CreateInstallsTheWorldServicesAndDestroyTakesThemBack) {
  EXPECT_EQ(SceneGraph::Get(), scene);
  EXPECT_EQ(&SceneServices::Get(), static_cast<SceneServices*>(scene));
  EXPECT_EQ(SceneGraph::Create(), nullptr);  // one at a time
  SceneServices::Get().EnableWorldDrawing();
  SceneServices::Get().SetWaterPlaneHeight(-5.0f);
  EXPECT_EQ(scene->Options().seaLevel, -5.0f);
  EXPECT_EQ(scene->FrameNumber(), 0xbeefu);
  // Without a graphics manager only settings and registries exist.
  EXPECT_EQ(scene->RenderPool(), nullptr);
  EXPECT_EQ(scene->Context(), nullptr);
  SceneGraph::Destroy();
  EXPECT_EQ(SceneGraph::Get(), nullptr);
  EXPECT_NE(&SceneServices::Get(), static_cast<SceneServices*>(nullptr));
  EXPECT_FALSE(SceneServices::IsInstalled());
  scene = SceneGraph::Create();
}

TEST_F(SceneGraphTest, LaterSetsTakePrecedenceAndSharesStopAtOne) {
  ModifierHandle first, second;
  scene->AddRenderModifiers(List(Exposure(2.0f)), List(nullptr), List(nullptr), first, 0.6f, 0);
  scene->AddRenderModifiers(List(Exposure(4.0f)), List(nullptr), List(nullptr), second, 0.7f, 0);
  SceneFrame frame;
  scene->ApplyRenderSettings(0.0f, &frame);
  const RenderModifierSet* a = SceneServices::Resolve(first);
  const RenderModifierSet* b = SceneServices::Resolve(second);
  ASSERT_TRUE(a && b);
  EXPECT_FLOAT_EQ(b->post[0]->m_blendWeight, 0.49f);  // a = 0.7
  EXPECT_FLOAT_EQ(a->post[0]->m_blendWeight, 0.18f);  // a = 0.3
  // 1 toward 4 by 0.49, then toward 2 by 0.18.
  const float afterB = 1.0f + (4.0f - 1.0f) * 0.49f;
  EXPECT_FLOAT_EQ(frame.post.m_exposure, afterB + (2.0f - afterB) * 0.18f);
  // The scene graph's own record is untouched; the frame has the blend.
  EXPECT_EQ(scene->Post().m_exposure, 1.0f);
}

TEST_F(SceneGraphTest, AddingWithTheHandleReplacesAndEmptyListsRemove) {
  ModifierHandle handle;
  scene->AddRenderModifiers(List(Exposure(2.0f)), List(nullptr), List(nullptr), handle, 1.0f, 0);
  const RenderModifierSet* old = SceneServices::Resolve(handle);
  ASSERT_NE(old, nullptr);
  const ModifierHandle oldHandle = handle;
  scene->AddRenderModifiers(List(nullptr), List(FogDensity(0.5f)), List(nullptr), handle, 0.5f, 0);
  EXPECT_EQ(scene->ModifierSets().Count(), 1u);
  EXPECT_EQ(SceneServices::Resolve(oldHandle), nullptr);
  ASSERT_NE(SceneServices::Resolve(handle), nullptr);
  EXPECT_EQ(SceneServices::Resolve(handle)->fog.Count(), 1u);
  EXPECT_EQ(SceneServices::Resolve(handle)->weight, 0.5f);
  // Three empty lists with a live handle take its set away.
  scene->AddRenderModifiers(List(nullptr), List(nullptr), List(nullptr), handle, 1.0f, 0);
  EXPECT_TRUE(scene->ModifierSets().IsEmpty());
  EXPECT_EQ(SceneServices::Resolve(handle), nullptr);
}

TEST_F(SceneGraphTest, AStaleHandleRemovesNothing) {
  ModifierHandle first, second;
  scene->AddRenderModifiers(List(Exposure(2.0f)), List(nullptr), List(nullptr), first, 1.0f, 0);
  ModifierHandle stale = first;
  scene->RemoveRenderModifiers(first);
  // The slot is reused by the next owner.
  scene->AddRenderModifiers(List(Exposure(3.0f)), List(nullptr), List(nullptr), second, 1.0f, 0);
  EXPECT_EQ(second.index, stale.index);
  scene->RemoveRenderModifiers(stale);
  EXPECT_EQ(scene->ModifierSets().Count(), 1u);
  EXPECT_NE(SceneServices::Resolve(second), nullptr);
}

TEST_F(SceneGraphTest, UnderTheOverrideCameraOnlyKeptPostModifiersApply) {
  struct Case {
    bool keep;
    float exposure;
  };
  for (const Case c : {Case{false, 1.0f}, Case{true, 3.0f}}) {
    ModifierHandle handle;
    scene->AddRenderModifiers(List(Exposure(3.0f)), List(FogDensity(0.25f)), List(nullptr), handle,
                              1.0f, 0, c.keep);
    scene->SetOverrideCamera(true);
    SceneFrame frame;
    scene->ApplyRenderSettings(0.0f, &frame);
    EXPECT_EQ(frame.post.m_exposure, c.exposure) << c.keep;
    EXPECT_EQ(frame.fog.m_fogDensity, 0.25f) << c.keep;
    scene->SetOverrideCamera(false);
    scene->RemoveRenderModifiers(handle);
  }
}

TEST_F(SceneGraphTest, HigherPrioritiesBlendFirst) {
  ModifierHandle low, high;
  scene->AddRenderModifiers(List(Exposure(2.0f)), List(nullptr), List(nullptr), high, 1.0f, 5);
  scene->AddRenderModifiers(List(Exposure(4.0f)), List(nullptr), List(nullptr), low, 1.0f, 0);
  SceneFrame frame;
  scene->ApplyRenderSettings(0.0f, &frame);
  // The later set of lower priority finds the share spent.
  EXPECT_EQ(frame.post.m_exposure, 2.0f);
}

TEST_F(SceneGraphTest, SwitchEightTurnsItsSwitchesOffInEveryFrame) {
  scene->Features().Set(8, 1);
  scene->Features().Set(12, 0);
  scene->Options().layerSwitches[5] = 0;
  SceneFrame frame;
  scene->ApplyRenderSettings(0.0f, &frame);
  for (int n : {9, 72, 81, 85, 89, 91, 92, 113}) EXPECT_EQ(frame.features.Get(n), 0) << n;
  EXPECT_EQ(frame.viewOptions.drawAmbientMeshes, 0);
  EXPECT_EQ(frame.features.Get(0), 1);
  EXPECT_EQ(frame.layerMask, 0xDFu);
  // World rendering off takes terrain, sky and switch 0 with it.
  scene->Features().Set(8, 0);
  scene->Options().worldRendering = 0;
  scene->ApplyRenderSettings(0.0f, &frame);
  EXPECT_EQ(frame.features.Get(0), 0);
  EXPECT_EQ(frame.viewOptions.drawTerrain, 0);
  EXPECT_EQ(frame.viewOptions.drawSky, 0);
  EXPECT_EQ(frame.features.Get(9), 1);
}

TEST_F(SceneGraphTest, FramesAreNumberedFrom48880AndRenderedInlineWithoutAThread) {
  CoCamera camera;
  for (uint64_t expected : {48880u, 48881u}) {
    ASSERT_TRUE(scene->WaitForPendingFrame(5));
    SceneFrame* frame = scene->BeginFrame();
    scene->BuildFrame(frame, &camera);
    EXPECT_EQ(frame->frameNumber, expected);
    EXPECT_FLOAT_EQ(frame->frameStep, 1.0f / 30.0f);  // no world
    EXPECT_TRUE(scene->SubmitFrame());
  }
  EXPECT_EQ(scene->Stats().taken.load(), 2u);
  // Without a camera the frame renders no world and takes no number.
  SceneFrame* frame = scene->BeginFrame();
  scene->BuildFrame(frame, nullptr);
  EXPECT_EQ(frame->viewOptions.worldRendering, 0);
  EXPECT_EQ(frame->frameNumber, 0u);
  EXPECT_TRUE(scene->SubmitFrame());
}

TEST_F(SceneGraphTest, TheDrawnCamerasLensReplacesTheSettingsOnlyWhileItsSwitchIsOn) {
  CoCamera camera;
  ASSERT_TRUE(camera.SetDOFFarPlane(600.0f));
  ASSERT_TRUE(camera.SetDOFFocusPlane(20.0f));
  ASSERT_TRUE(camera.SetDOFBlurScale(3.0f));
  camera.m_dofFocusedRange = 2.0f;
  camera.m_motionBlurFilterScale = 12.0f;
  camera.m_motionBlurCameraVelocityScale = 0.5f;
  const LensSettings settings;
  struct Case {
    uint8_t dof, blur;
    float expected[7];  // the first five values, then the last two
  } cases[] = {
      {0, 0, {2.5f, 450.0f, 8.0f, 0.5f, 1.5f, 40.0f, 1.0f}},
      {1, 0, {2.5f, 600.0f, 20.0f, 3.0f, 2.0f, 40.0f, 1.0f}},
      {0, 1, {2.5f, 450.0f, 8.0f, 0.5f, 1.5f, 12.0f, 0.5f}},
  };
  for (const Case& c : cases) {
    scene->Features().Set(FeatureSwitches::kDepthOfField, c.dof);
    scene->Features().Set(FeatureSwitches::kMotionBlur, c.blur);
    SceneFrame* frame = scene->BeginFrame();
    scene->BuildFrame(frame, &camera);
    const float* v = frame->lens.values;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], c.expected[i]) << int(c.dof) << " " << i;
    EXPECT_EQ(v[11], c.expected[5]) << int(c.blur);
    EXPECT_EQ(v[12], c.expected[6]) << int(c.blur);
    // The values between the two groups are never the camera's.
    for (int i = 5; i < 11; ++i) EXPECT_EQ(v[i], settings.values[i]);
    // The graph's own settings stay as they were for the next frame.
    EXPECT_EQ(scene->Lens().values[1], 450.0f);
    scene->SubmitFrame();
  }
}

TEST_F(SceneGraphTest, SubmittingWithoutABuiltFrameIsRefused) {
  LogCapture log;
  EXPECT_FALSE(scene->SubmitFrame());
  EXPECT_TRUE(log.Contains("SceneGraph::SubmitFrame: no built frame (thread \""));
  EXPECT_EQ(scene->Stats().built.load(), 0u);
}

TEST_F(SceneGraphTest, TheClimateStandInWritesAFixedSun) {
  scene->UpdateClimateStandIn();
  const vec3 sun = scene->Environment().sunDirection;
  EXPECT_NEAR(sun.x / sun.y, 0.45f / 0.5f, 1e-5f);
  EXPECT_NEAR(sun.z / sun.y, 0.4f / 0.5f, 1e-5f);
  EXPECT_LT(sun.y, 0.0f);
  CoCamera camera;
  SceneFrame* frame = scene->BeginFrame();
  scene->BuildFrame(frame, &camera);
  EXPECT_EQ(scene->SunDirection().x, sun.x);
  EXPECT_GT(frame->sunElevationFactor, 1.75f);
  scene->SubmitFrame();
}

// A white surface facing up, in full sun and sky light, stays below the filmic white
// point (1.1) in every channel, so the sun's shadows show on it; the sky shades from
// horizon to zenith.
TEST_F(SceneGraphTest, TheClimateStandInLightsAWhiteGroundBelowTheWhitePoint) {
  scene->UpdateClimateStandIn();
  const EnvironmentBlock& e = scene->Environment();
  const float up = -e.sunDirection.y;
  const vec3 sun = e.sunColor * e.sunIntensity;
  const vec3 sky = e.skyColorZenith * e.skyColorZenithIntensity;
  const float lit[3] = {sun.x * up + sky.x, sun.y * up + sky.y, sun.z * up + sky.z};
  const float shade[3] = {sky.x, sky.y, sky.z};
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(lit[i], 1.1f) << i;
    EXPECT_GT(lit[i], 1.5f * shade[i]) << i;
  }
  const vec3 horizon = e.skyColorHorizon * e.skyColorHorizonIntensity;
  EXPECT_GT(horizon.x - sky.x, 0.2f);
}

TEST_F(SceneGraphTest, FramesCarryTheOceanWhileLayerZeroIsOn) {
  scene->Ocean().m_waveHeight = 2.5f;
  scene->Ocean().m_height = 7.0f;
  CoCamera camera;
  for (const uint8_t layer : {uint8_t(1), uint8_t(0)}) {
    scene->Options().layerSwitches[0] = layer;
    SceneFrame* frame = scene->BeginFrame();
    scene->BuildFrame(frame, &camera);
    if (layer) {
      ASSERT_NE(frame->ocean, nullptr);
      EXPECT_EQ(frame->ocean->m_waveHeight, 2.5f);
      EXPECT_EQ(frame->ocean->m_height, 7.0f);
      EXPECT_EQ(frame->oceanFrameIndex, -1);
    } else {
      EXPECT_EQ(frame->ocean, nullptr);
    }
    scene->SubmitFrame();
  }
  scene->SetOceanData(0);
  EXPECT_EQ(scene->OceanHandle(), 0u);
}

}  // namespace scene_graph_test

namespace scene_graph_test {

TEST(SceneGraphHeapProgressTest, StalledRequestsArePlacedRestedAndFlushedInTurn) {
  // Each pass: whether requests wait, their count, and what the loop does.
  struct Pass {
    bool outstanding;
    uint32_t count;
    SceneGraph::HeapProgress::Action action;
  };
  using H = SceneGraph::HeapProgress;
  const Pass passes[] = {
      {false, 0, H::kPlace},         {true, 1, H::kPlace},  // a new request
      {true, 1, H::kPlace},          {true, 1, H::kPlace},  // no progress: 1, 2
      {true, 1, H::kNothing},        {true, 1, H::kNothing}, {true, 1, H::kNothing},  // 3..5
      {true, 1, H::kFlushThenPlace},                                                  // 6
      {true, 1, H::kPlace},                                 // counting again from 1
      {true, 2, H::kPlace},          {true, 2, H::kPlace},  // progress restarts the count
      {true, 2, H::kPlace},          {true, 2, H::kNothing}, {false, 2, H::kPlace},
      {true, 2, H::kPlace},  // nothing waited in between: the count starts over
  };
  H progress;
  int n = 0;
  for (const Pass& p : passes) {
    EXPECT_EQ(progress.Step(p.outstanding, p.count), p.action) << "pass " << n;
    ++n;
  }
}

TEST_F(SceneGraphTest, TheFocusComesFromTheTickWithTheViewCamera) {
  scene->SetFocus(vec3{1.0f, 2.0f, 3.0f}, vec3{4.0f, 5.0f, 6.0f}, 7.0f);
  // Without a view camera nothing changes.
  scene->UpdateFocus(nullptr);
  EXPECT_EQ(scene->FocusValue(), 7.0f);
  CoCamera camera;
  camera.SetWorldPosition(vec3{10.0f, 20.0f, 30.0f});
  // Without a game the focus is the origin at rest, radius 0.
  scene->UpdateFocus(&camera);
  EXPECT_EQ(scene->FocusPosition().x, 0.0f);
  EXPECT_EQ(scene->FocusVector().z, 0.0f);
  EXPECT_EQ(scene->FocusValue(), 0.0f);
  EXPECT_EQ(scene->CameraPosition().y, 20.0f);
}

}  // namespace scene_graph_test
