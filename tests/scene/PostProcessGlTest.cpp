// The post-processing chain on the OpenGL device with the shipped effects: what
// reaches the back buffer. Fails without a context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderParameters.h"
#include "gfx/Texture.h"
#include "platform/Window.h"
#include "resources/FileSystem.h"
#include "scene/PostProcess.h"
#include "scene/RenderSettings.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneFrame.h"
#include "scene/ShadowCascades.h"
#include "support/GlManager.h"

namespace post_process_gl_test {
namespace {

const ShaderParameterDescriptor& Param(const char* name) { return *FindShaderParameter(name); }

struct PostProcessGlTest : ::testing::Test {
  GlManager gl;
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  RenderTargetSet* targets = nullptr;

  void SetUp() override {
    FrameArenaPool::Create();
    ASSERT_NO_FATAL_FAILURE(gl.Open("post"));
    manager = gl.manager;
    context = manager->CreateRenderContext();
    targets = new RenderTargetSet(nullptr, manager);
    ASSERT_NE(targets->GetTargets().sceneColor, nullptr);
  }
  void TearDown() override {
    delete targets;
    if (manager) manager->DestroyRenderContext(context);
    gl.Close();
    FrameArenaPool::Destroy();
  }
  // Filmic parameters that make the tone curve x, exposure 1, neutral grading.
  void SetIdentityCurve() {
    const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const float p1[4] = {0.0f, 1.0f, 0.0f, 0.0f}, p2[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    const float p3[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    context->SetShaderVec4(p1, Param("g_vFilmicParams1"));
    context->SetShaderVec4(p2, Param("g_vFilmicParams2"));
    context->SetShaderVec4(p3, Param("g_vFilmicParams3"));
    context->SetShaderFloat(Param("g_fExpOverWhitePoint"), 1.0f);
    context->SetShaderVec4(one, Param("g_vColorScale"));
    context->SetShaderVec4(zero, Param("g_vColorBalance"));
    context->SetShaderVec4(zero, Param("g_vColorControls"));
  }
  // The scene colour target filled with one colour (A8R8G8B8).
  void FillScene(uint32_t colour) {
    context->SetRenderTargets(targets->GetTargets().sceneColor, nullptr, nullptr, nullptr, nullptr,
                              false);
    manager->GetDevice()->Clear(0, nullptr, pgpu::kClear_Target, colour, 1.0f, 0);
  }
  uint32_t Pixel(uint32_t x, uint32_t y) {
    void* bits = nullptr;
    int32_t pitch = 0;
    Texture* back = manager->BackBufferTexture();
    EXPECT_EQ(back->Lock(0, &bits, &pitch, 0x8), pgpu::kOk);
    const uint32_t value =
        *reinterpret_cast<const uint32_t*>(static_cast<const char*>(bits) + y * pitch + x * 4);
    back->Unlock(0);
    return value & 0xFFFFFF;
  }
  static FeatureSwitches Switches(bool post) {
    FeatureSwitches s;
    for (int n : {84, 85, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96}) s.Set(n, 0);
    s.Set(post_switch::kPost, post ? 1 : 0);
    return s;
  }
};

TEST_F(PostProcessGlTest, PostOffShowsTheSceneColourUnchanged) {
  ASSERT_TRUE(manager->BeginFrame(context));
  FillScene(0xFF3366CC);
  SceneFrame frame;
  RenderPostProcess(*context, frame, *targets, LensSettings{}, PostSettings{}, Switches(false));
  manager->EndFrame();
  EXPECT_EQ(Pixel(0, 0), 0x3366CCu);
  EXPECT_EQ(Pixel(40, 50), 0x3366CCu);
}

// Filmic parameters that make the curve x: the tone map passes the scene through and
// adds the bloom (black without the bloom switch).
TEST_F(PostProcessGlTest, AnIdentityCurveToneMapsTheSceneToItself) {
  ASSERT_TRUE(manager->BeginFrame(context));
  FillScene(0xFF3366CC);
  SetIdentityCurve();
  SceneFrame frame;
  RenderPostProcess(*context, frame, *targets, LensSettings{}, PostSettings{}, Switches(true));
  manager->EndFrame();
  const uint32_t p = Pixel(32, 32);
  EXPECT_NEAR(int((p >> 16) & 0xFF), 0x33, 2);
  EXPECT_NEAR(int((p >> 8) & 0xFF), 0x66, 2);
  EXPECT_NEAR(int(p & 0xFF), 0xCC, 2);
}

// The bloom adds only what the scene holds above its cutoff: a scene below it comes
// out the same with the bloom on as off (a copying bright pass added the scene again).
TEST_F(PostProcessGlTest, TheBloomLeavesASceneBelowItsCutoffUnchanged) {
  for (const bool bloom : {false, true}) {
    SCOPED_TRACE(bloom ? "bloom on" : "bloom off");
    ASSERT_TRUE(manager->BeginFrame(context));
    FillScene(0xFF3366CC);
    SetIdentityCurve();
    context->SetShaderFloat(Param("g_fBloomCutoff"), 1.2f);
    context->SetShaderFloat(Param("g_fBloomStrength"), 0.75f);
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    context->SetShaderVec4(white, Param("g_vBloomColor"));
    SceneFrame frame;
    FeatureSwitches switches = Switches(true);
    switches.Set(post_switch::kBloom, bloom ? 1 : 0);
    RenderPostProcess(*context, frame, *targets, LensSettings{}, PostSettings{}, switches);
    manager->EndFrame();
    const uint32_t p = Pixel(32, 32);
    EXPECT_NEAR(int((p >> 16) & 0xFF), 0x33, 2);
    EXPECT_NEAR(int((p >> 8) & 0xFF), 0x66, 2);
    EXPECT_NEAR(int(p & 0xFF), 0xCC, 2);
  }
}

// The shadow overlay's shading: a screen at 0.5 units (the screen depth's red) is lit
// while the atlas holds the far value and in shadow once it holds the nearest.
TEST_F(PostProcessGlTest, TheOverlayComparesTheScreenWithTheAtlas) {
  ShadowResources resources;
  ASSERT_TRUE(CreateShadowAtlas(manager->GetTextureList(), resources));
  SceneFrame frame;
  SceneView& view = frame.renderView;
  view.eye = {0.0f, 2.0f, 0.0f};
  view.nearPlane = 0.1f;
  view.farPlane = 500.0f;
  view.SetUnitScreen(60.0f, 1.0f, 64, 64);
  view.viewToWorld.SetRow3(3, view.eye);
  mat4::MakePerspective(view.viewToProject, 60.0f, 1.0f, 0.1f, 500.0f);
  mat4::InverseOrIdentity(view.viewToProject, view.projectToView);
  Frustum::FromMatrix(view.projectToView, view.viewFrustum);
  Frustum::Transform(view.viewToWorld, view.viewFrustum, view.worldFrustum);
  frame.features.Set(shadow_switch::kShadows, 1);
  frame.environment.shadowDirection = {0.3f, -1.0f, 0.2f};
  SetupShadowCascades(frame, view);
  ASSERT_TRUE(frame.shadows.valid);

  const RenderTargetSet::Targets& t = targets->GetTargets();
  const float unitScreen[4] = {view.unitScreenWidth * 0.5f, view.unitScreenHeight * -0.5f, 0, 0};
  context->SetShaderVec4(unitScreen, Param("g_vCameraUnitScreen"));
  pgpu::Device* device = manager->GetDevice();
  auto overlayRed = [&](uint32_t atlasValue) {
    EXPECT_TRUE(manager->BeginFrame(context));
    RenderShadowMaps(frame, *context, resources);
    context->SetRenderTargets(resources.atlas, nullptr, nullptr, nullptr, nullptr, false);
    device->Clear(0, nullptr, pgpu::kClear_Target, atlasValue, 1.0f, 0);
    context->SetRenderTargets(t.gbuffer, nullptr, nullptr, nullptr, nullptr, false);
    device->Clear(0, nullptr, pgpu::kClear_Target, 0xFF800000u, 1.0f, 0);
    RenderShadowOverlay(*context, frame, resources, *targets);
    context->SetRenderTargets(manager->BackBufferTexture(), nullptr, nullptr, nullptr, nullptr,
                              false);
    context->Blit(t.shadowOverlay, manager->BackBufferTexture(), "ImageCopy", nullptr, nullptr,
                  nullptr);
    manager->EndFrame();
    return int((Pixel(32, 32) >> 16) & 0xFF);
  };
  EXPECT_EQ(overlayRed(0xFFFFFFFFu), 255);  // the atlas at the far value: lit
  EXPECT_EQ(overlayRed(0x00000000u), 0);    // a caster nearer than everything: shadow
  ReleaseShadowAtlas(manager, resources);
}

}  // namespace
}  // namespace post_process_gl_test
