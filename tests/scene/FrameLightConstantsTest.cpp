// The shader constants of local lights, the bound-light cache of mesh snapshots
// and the deferred light volumes, on the recording device with an effect that
// declares every light parameter and the deferred-light passes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/FrameArena.h"
#include "core/math/Mat4.h"
#include "core/math/Frustum.h"
#include "gfx/EffectWriter.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Mesh.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "gfx/Texture.h"
#include "platform/gpu/ShaderPayload.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsDemoTypes.h"
#include "scene/FrameLights.h"
#include "scene/MeshSnapshot.h"
#include "scene/SceneFrame.h"
#include "support/RecordingGpu.h"

namespace frame_light_constants_test {

using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

// Feeds frame lights through the constant setters, the snapshots' light binding and the deferred
// volume draws, then reads back what reached the context's parameter slots or the recorded call
// trace. The fixture builds an effect from the tables below, so a parameter or pass is declared by
// adding its name there. Slot values stay in place between calls, and several checks use leftovers
// on purpose to tell "written again" from "left alone". The trace helpers clear the trace as they
// read it, so each reading covers just the calls since the previous one.
const char* const kVectors[] = {
    "g_vPointLightColorA",
    "g_vPointLightColorB",
    "g_vPointLightColorC",
    "g_vPointLightColorD",
    "g_vPointLightInnerColorA",
    "g_vPointLightInnerColorB",
    "g_vPointLightInnerColorC",
    "g_vPointLightInnerColorD",
    "g_vPointLightPosA",
    "g_vPointLightPosB",
    "g_vPointLightPosC",
    "g_vPointLightPosD",
    "g_vPointLightInnerRadius",
    "g_vPointLightInvInnerRadius",
    "g_vPointLightOuterRadius",
    "g_vPointLightInvRadiusDelta",
    "g_vPointLightShadowing",
    "g_vPointLightSpecularIntensity",
    "g_vProjectedLightColor",
    "g_vProjectedLightDir",
    "g_vProjectedLightPos",
    "g_vProjectedLightAttenuation",
    "g_fProjectedLightSpecularIntensity",
    "g_fDeferredLightShadowAttenuation",
    "g_fDeferredLightSpecularIntensity",
};
// Kept apart from the vectors because these are declared as bool parameters and read back through
// the slot's boolValue, not its value words.
const char* const kBools[] = {"g_bPointLightA", "g_bPointLightB", "g_bPointLightC",
                              "g_bPointLightD", "g_bProjectedLight"};
// Each pass marks its draws with its own stencil reference.
const struct {
  const char* name;
  // Has to differ from pass to pass: Marks() returns nothing but these numbers, and the tests
  // compare them with literals such as {29, 27}.
  uint32_t mark;
} kPasses[] = {{"RenderDeferredPointLight", 27},
               {"RenderDeferredProjectedLight", 28},
               {"RenderDeferredLightStencil", 29},
               {"RenderDeferredLightStencilStaticOnly", 30},
               {"RenderDeferredProjectedWet", 40}};

// Installs process-wide hooks and builds the manager, context, texture instances and frame on top
// of them. TearDown undoes this largely in reverse, so a new member that uses the manager or the
// arena pool must be released before they are.
struct FrameLightConstantsTest : ::testing::Test {
  void SetUp() override {
    // The arena pool brackets everything else: it is there before the frame is made and is
    // destroyed after the frame is deleted.
    FrameArenaPool::Create();
    RegisterGraphicsTypes();
    // The recording and the system factory are set before Create, so the manager is made on the
    // recording device. TearDown clears both after deleting the manager.
    test_support::g_recording = &rec;
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
    int w = 64, h = 64;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
    const std::string file = WriteEffectFile(Effect());
    ASSERT_TRUE(manager->AddEffectFile("Win/Shaders/Lights.fxo", file.data(), file.size()));
    context = manager->CreateRenderContext();
    ASSERT_NE(context, nullptr);
    context->depthTarget = context->defaultTextures[kDefTex_Gray];
    // The camera at (10, 0, 0): camera-world space is the world moved by -10 in x.
    context->worldToCamWorld[12] = -10.0f;
    // A resident texture for the projected lights.
    types = &RegisterRsDemoTypes();
    instances = std::make_unique<Rs_InstanceMgr>();
    instances->CreateAnonymous(&texture, types->anim, context->defaultTextures[kDefTex_Gray]);
    // This handle has an entry whose object is null, which exercises the "not resident" path
    // without passing a null handle.
    instances->CreateAnonymous(&missing, types->anim, nullptr);
    frame = new SceneFrame;
  }
  void TearDown() override {
    delete frame;
    // The textures in the entries are borrowed from the context's defaults, so the entries are
    // emptied before the instance manager goes.
    for (uint32_t i = 0; i < instances->GetEntryCount(); ++i)
      instances->GetEntry(i)->object.store(0);
    instances.reset();
    // The volumes' buffers were created by the manager, so the meshes are deleted while it still
    // exists.
    for (Mesh* m : meshes) delete m;
    manager->DestroyRenderContext(context);
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    test_support::g_recording = nullptr;
    FrameArenaPool::Destroy();
  }

  // Describes an effect with empty shader bodies. Nothing is rendered, so what counts is which
  // parameters exist and which states each pass sets.
  static EffectDescription Effect() {
    EffectDescription d;
    for (const char* v : kVectors) d.parameters.push_back({v, kEffectParam_Float, 1});
    for (const char* b : kBools) d.parameters.push_back({b, kEffectParam_Bool, 1});
    d.parameters.push_back({"g_mCamWorldToProjectedLight", kEffectParam_Float, 4});
    d.parameters.push_back({"g_samProjectedLight", kEffectParam_Sampler, 1});
    EffectDescription::Shader vs, ps;
    vs.payload = pgpu::MakeShaderPayload(pgpu::kStage_Vertex, 330, "void main() {}");
    ps.payload = pgpu::MakeShaderPayload(pgpu::kStage_Pixel, 330, "void main() {}");
    d.vertexShaders = {vs};
    d.pixelShaders = {ps};
    for (const auto& p : kPasses) {
      EffectDescription::Pass pass;
      pass.name = p.name;
      pass.states[kRSI_StencilRef] = p.mark;
      // As the shipped passes: no culling of their own.
      pass.states[kRSI_CullMode] = pgpu::kCull_None;
      d.passes.push_back(pass);
    }
    return d;
  }
  // Makes a mesh with one submesh whose eight vertices all lie at the origin. The shape doesn't
  // matter because the draws are only recorded. The fixture keeps the pointer and deletes the mesh
  // in TearDown, so callers must not.
  Mesh* Volume() {
    auto* mesh = new Mesh();
    auto* sub = new SubMesh();
    std::vector<float> positions(8 * 3, 0.f);
    sub->streams.Add(manager->CreateVertexBufferFromData(
        BufferDescription{positions.data(), 8, 0, kVERTTYPE_Position}, kVBKind_Static, kMem_Mesh));
    std::vector<uint16_t> indices(36);
    // Wraps the indices to stay within the eight vertices: index 8 becomes 0 and the last, 35,
    // becomes 3.
    for (uint32_t i = 0; i < 36; ++i) indices[i] = uint16_t(i % 8);
    sub->indices = manager->CreateIndexBufferFromData(
        BufferDescription{indices.data(), 36, 0, kPRIM_TriangleList});
    sub->declaration = manager->GetVertexDeclaration(kVERTTYPE_Position);
    sub->vertexCount = 8;
    mesh->subMeshes.Add(sub);
    meshes.push_back(mesh);
    return mesh;
  }

  // Reads the slot's raw words as floats. The pointer leads into the live slot, so a later setter
  // changes what it shows. The name must be a known shader parameter, because the lookup result is
  // dereferenced at once.
  const float* Values(const char* name) {
    return reinterpret_cast<const float*>(context->Slot(*FindShaderParameter(name)).values);
  }
  int32_t Bool(const char* name) { return context->Slot(*FindShaderParameter(name)).boolValue; }
  // The cull mode in force at each draw since the last call.
  std::vector<uint32_t> CullAtDraws() {
    std::vector<uint32_t> out;
    // If the trace holds no cull change, the mode cached by the context applied to its draws, so
    // the scan starts from that value.
    uint32_t cull = context->cache->applied[kRSI_CullMode];
    const std::string set = "SetRenderState(" + std::to_string(pgpu::kRS_CullMode) + ", ";
    for (const std::string& l : rec.trace.Lines()) {
      // The prefix ends right before the value, and stoul stops at the first character that is not
      // a digit, so a line ending in "2)" gives 2.
      if (l.compare(0, set.size(), set) == 0) cull = uint32_t(std::stoul(l.substr(set.size())));
      // 20 is the length of the call's name, so the line matches whatever its arguments are.
      if (l.compare(0, 20, "DrawIndexedPrimitive") == 0) out.push_back(cull);
    }
    rec.trace.Clear();
    return out;
  }
  // The stencil marks of the passes drawn since the last call, and the draws.
  std::vector<uint32_t> Marks(int* draws) {
    // Collects a mark when a stencil reference is set, not when a draw happens. Two draws under
    // one reference would give one mark, which is why the draws are counted separately.
    std::vector<uint32_t> out;
    *draws = 0;
    const std::string stencil = "SetRenderState(" + std::to_string(pgpu::kRS_StencilRef) + ", ";
    for (const std::string& l : rec.trace.Lines()) {
      if (l.compare(0, stencil.size(), stencil) == 0)
        out.push_back(uint32_t(std::stoul(l.substr(stencil.size()))));
      if (l.compare(0, 20, "DrawIndexedPrimitive") == 0) ++*draws;
    }
    rec.trace.Clear();
    return out;
  }

  // The values are exact in binary, so most results can be compared with EXPECT_EQ. The outer
  // colour times 2 is {2, 1, 0.5} and the inner colour times |-4| is {0, 4, 0}. The negative inner
  // brightness shows that the magnitude is what scales the colour.
  static FramePointLight Point(vec3 at, float inner, float outer) {
    FramePointLight l;
    l.position = at;
    l.colour = {1.0f, 0.5f, 0.25f};
    l.brightness = 2.0f;
    l.innerColour = {0.0f, 1.0f, 0.0f};
    l.innerBrightness = -4.0f;
    l.innerRadius = inner;
    l.outerRadius = outer;
    l.shadowAttenuation = 0.3f;
    l.specularIntensity = 0.7f;
    l.volumeMatrix.m[3][0] = at.x;
    return l;
  }
  // Sits at the camera's x, so its camera-world x is 0. Its negative brightness and half fade give
  // a blue of 0.5 x 2 x 0.5 = 0.5.
  FrameProjectedLight Projected() const {
    FrameProjectedLight l;
    l.texture = texture;
    l.colour = {1.0f, 1.0f, 0.5f};
    l.brightness = -2.0f;
    l.fade = 0.5f;
    l.position = {10.0f, 5.0f, 0.0f};
    l.direction = {0.0f, -1.0f, 0.0f};
    l.specularIntensity = 0.25f;
    return l;
  }

  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  const RsDemoTypes* types = nullptr;
  std::unique_ptr<Rs_InstanceMgr> instances;
  RsHandle texture = kRsNullHandle, missing = kRsNullHandle;
  // A plain pointer, so that TearDown can delete it ahead of the arena pool.
  SceneFrame* frame = nullptr;
  std::vector<Mesh*> meshes;
};

TEST_F(FrameLightConstantsTest, PointLightsSetTheirSwitchesColoursAndRadii) {
  // Both lights are degenerate on purpose: a has inner radius 0 and b has equal radii. Their
  // reciprocals 1/0 and 1/(1 - 1) would be infinite, and the expected value is the cap of 100000
  // instead.
  const FramePointLight a = Point({12, 1, 2}, 0.0f, 4.0f), b = Point({0, 0, 0}, 1.0f, 1.0f);
  // The list ends at the null pointer; no count is passed.
  const FramePointLight* list[3] = {&a, &b, nullptr};
  EXPECT_EQ(SetPointLightConstants(*context, list), 2u);
  EXPECT_EQ(Bool("g_bPointLightA"), 1);
  EXPECT_EQ(Bool("g_bPointLightB"), 1);
  EXPECT_EQ(Bool("g_bPointLightC"), 0);             // the one after the last
  // World x 12 less the camera's 10 gives 2, while z keeps its 2 because the camera is moved along
  // x alone.
  EXPECT_EQ(Values("g_vPointLightPosA")[0], 2.0f);  // in camera-world space
  EXPECT_EQ(Values("g_vPointLightPosA")[2], 2.0f);
  EXPECT_EQ(Values("g_vPointLightColorA")[1], 1.0f);  // colour x |brightness|
  // Inner colour x |inner brightness| less the outer colour.
  EXPECT_EQ(Values("g_vPointLightInnerColorA")[0], -2.0f);
  // Green is 1 x 4 for the inner colour less 0.5 x 2 for the outer, so 3; red is 0 less 2.
  // Negative results are kept, not clamped.
  EXPECT_EQ(Values("g_vPointLightInnerColorA")[1], 3.0f);
  // Each light owns one component of these shared vectors, x for A and y for B. The components of
  // the unused C and D are expected to be 0.
  const float inner[4] = {0.0f, 1.0f, 0.0f, 0.0f}, invInner[4] = {100000.0f, 1.0f, 0.0f, 0.0f};
  const float outer[4] = {4.0f, 1.0f, 0.0f, 0.0f}, invDelta[4] = {0.25f, 100000.0f, 0.0f, 0.0f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Values("g_vPointLightInnerRadius")[i], inner[i]) << i;
    EXPECT_FLOAT_EQ(Values("g_vPointLightInvInnerRadius")[i], invInner[i]) << i;
    EXPECT_EQ(Values("g_vPointLightOuterRadius")[i], outer[i]) << i;
    EXPECT_FLOAT_EQ(Values("g_vPointLightInvRadiusDelta")[i], invDelta[i]) << i;
  }
  EXPECT_FLOAT_EQ(Values("g_vPointLightShadowing")[1], 0.3f);
  // No light: A off and dark, nothing else touched.
  const FramePointLight* none[1] = {nullptr};
  // Just the first switch is cleared. B keeps its 1 from the call before, so a later switch that
  // is on does not prove that a light is bound there.
  EXPECT_EQ(SetPointLightConstants(*context, none), 0u);
  EXPECT_EQ(Bool("g_bPointLightA"), 0);
  EXPECT_EQ(Values("g_vPointLightColorA")[1], 0.0f);
  EXPECT_EQ(Bool("g_bPointLightB"), 1);
  EXPECT_EQ(Values("g_vPointLightOuterRadius")[0], 4.0f);
}

TEST_F(FrameLightConstantsTest, ProjectedLightAttenuation) {
  struct Case {
    float nearD, farD, fadeIn, fov, diameter;
    float expected[4];
  } cases[] = {
      {1000.0f, 1000.0f, 0.0f, 0.0f, 1.0f, {999.9f, 1.0f / (1000.0f - 999.9f), 10000.0f, 0.0f}},
      {10.0f, 110.0f, 4.0f, 90.0f, 2.0f, {10.0f, 0.01f, 0.25f, 111.0f}},
      {2000.0f, 50.0f, 0.00005f, 0.0f, 1.0f, {49.9f, 1.0f / (50.0f - 49.9f), 10000.0f, 0.0f}},
  };
  // The first case has near equal to far and the third has near beyond far; both pull near back to
  // 0.1 short of far, 999.9 and 49.9, so the reciprocal of the range stays finite. Fade-in
  // distances of 0 and 0.00005 both end at the cap of 10000, while 4 gives 0.25. The last
  // component is 0 in the cases without a field of view.
  for (const Case& c : cases) {
    FrameProjectedLight l = Projected();
    l.nearDistance = c.nearD;
    l.farDistance = c.farD;
    l.fadeInDistance = c.fadeIn;
    l.fieldOfView = c.fov;
    l.diameter = c.diameter;
    const FrameProjectedLight* list[2] = {&l, nullptr};
    ASSERT_EQ(SetProjectedLightConstants(*context, list), 1u);
    // The expected values run from 0 to 10000, so the tolerance is relative with a small absolute
    // floor; without the floor an expected 0 would demand an exact match.
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(Values("g_vProjectedLightAttenuation")[i], c.expected[i],
                  std::fabs(c.expected[i]) * 1e-4f + 1e-4f)
          << c.nearD << " " << c.farD << " " << i;
  }
  EXPECT_EQ(Bool("g_bProjectedLight"), 1);
  // Blue is 0.5 x |-2| x 0.5.
  EXPECT_EQ(Values("g_vProjectedLightColor")[2], 0.5f);  // colour x |brightness| x fade
  EXPECT_EQ(Values("g_vProjectedLightPos")[0], 0.0f);
  EXPECT_EQ(context->Slot(*FindShaderParameter("g_samProjectedLight")).texture,
            context->defaultTextures[kDefTex_Gray]->internal);
  // A texture that is not resident sets nothing.
  FrameProjectedLight absent = Projected();
  absent.texture = missing;
  // A near distance of 5 would show up in the attenuation if this light were written. The 49.9
  // found below is still that of the last case.
  absent.nearDistance = 5.0f;
  const FrameProjectedLight* list[2] = {&absent, nullptr};
  // A result of 0 does not mean that the light is off: here the switch stays at 1 from the earlier
  // light, while the empty list further down clears it.
  EXPECT_EQ(SetProjectedLightConstants(*context, list), 0u);
  EXPECT_EQ(Bool("g_bProjectedLight"), 1);
  EXPECT_NEAR(Values("g_vProjectedLightAttenuation")[0], 49.9f, 1e-3f);
  // An empty list: off, dark and the default texture.
  const FrameProjectedLight* none[1] = {nullptr};
  EXPECT_EQ(SetProjectedLightConstants(*context, none), 0u);
  EXPECT_EQ(Bool("g_bProjectedLight"), 0);
  EXPECT_EQ(Values("g_vProjectedLightColor")[2], 0.0f);
  EXPECT_EQ(context->Slot(*FindShaderParameter("g_samProjectedLight")).texture,
            context->defaultTextures[kDefTex_White]->internal);
}

TEST_F(FrameLightConstantsTest, TheSameLightsOnConsecutiveSnapshotsAreBoundOnce) {
  // The snapshots and the cache hold the addresses of the lights, so room for all of them is taken
  // before the first is added.
  frame->ReserveLights(5, 1);
  // Each light's x is its index, which lets a bound position tell which light it came from.
  for (int i = 0; i < 5; ++i) *frame->pointLights.AddDefault() = Point({float(i), 0, 0}, 0, 2);
  *frame->projectedLights.AddDefault() = Projected();
  StaticMeshSnapshot first, second, third, dark;
  for (StaticMeshSnapshot* s : {&first, &second, &third}) {
    s->flags |= kRSF_HasLights;
    for (int i = 0; i < 4; ++i) s->localLights[i] = &frame->pointLights[uint32_t(i)];
    s->projectedLight = &frame->projectedLights[0];
  }
  // The result says whether lights were bound by this call. It is false when the cache already
  // matches, and also for a snapshot without lights, even though that call switches everything
  // off.
  EXPECT_TRUE(first.BindLocalLights(*context, *frame));
  EXPECT_EQ(frame->boundLights[0], reinterpret_cast<intptr_t>(&frame->pointLights[0]));
  // Light 3 would put 3 - 10 = -7 here, so the marker survives just as long as the point lights
  // are not written again.
  context->Slot(*FindShaderParameter("g_vPointLightPosD")).values[0] = 0x7F7FFFFF;  // a marker
  EXPECT_FALSE(second.BindLocalLights(*context, *frame));
  EXPECT_EQ(context->Slot(*FindShaderParameter("g_vPointLightPosD")).values[0], 0x7F7FFFFFu);
  // Another level of detail binds the projected light again, not the points.
  third.lod = 2;
  // The projected light alone accounts for the true result, since the marker in D is still there.
  EXPECT_TRUE(third.BindLocalLights(*context, *frame));
  EXPECT_EQ(context->Slot(*FindShaderParameter("g_vPointLightPosD")).values[0], 0x7F7FFFFFu);
  // A fifth light in place of the fourth rebinds the points.
  third.localLights[3] = &frame->pointLights[4];
  EXPECT_TRUE(third.BindLocalLights(*context, *frame));
  // Light 4 has world x 4, so the slot now holds -6 and the marker is gone.
  EXPECT_EQ(Values("g_vPointLightPosD")[0], 4.0f - 10.0f);
  // No lights: everything off and the cache forgotten.
  EXPECT_FALSE(dark.BindLocalLights(*context, *frame));
  EXPECT_EQ(Bool("g_bPointLightA"), 0);
  EXPECT_EQ(Bool("g_bProjectedLight"), 0);
  // -1 is the value of a forgotten entry, so the next bind can't take it for a light bound
  // earlier.
  for (intptr_t word : frame->boundLights) EXPECT_EQ(word, -1);
  // These are lights that were bound before, yet they bind again because the cache was emptied in
  // between.
  EXPECT_TRUE(first.BindLocalLights(*context, *frame));
}

TEST_F(FrameLightConstantsTest, DeferredVolumesDrawTheStencilThenTheLight) {
  Mesh* sphere = Volume();
  int draws = 0;
  // Throws away what setup and the creation of the mesh recorded.
  Marks(&draws);
  FramePointLight point = Point({10, 0, -5}, 1, 3);
  // The bool picks the stencil pass: false gives mark 29, true gives the static-only 30. The
  // light's own pass follows in either case.
  DrawDeferredPointLight(point, *context, *frame, false, sphere);
  EXPECT_EQ(Marks(&draws), (std::vector<uint32_t>{29, 27}));
  EXPECT_EQ(draws, 2);
  EXPECT_FLOAT_EQ(Values("g_fDeferredLightShadowAttenuation")[0], 0.3f);
  EXPECT_EQ(Values("g_vProjectedLightAttenuation")[0], 0.0f);
  // Taken with an outer brightness of +2. The inner brightness is -4 for this draw and the next,
  // so it can't be what changes the blend operation.
  const uint32_t additive = context->cache->applied[kRSI_BlendOp];
  // Static-only stencil, and a subtractive light's own blend.
  point.brightness = -2.0f;
  DrawDeferredPointLight(point, *context, *frame, true, sphere);
  EXPECT_EQ(Marks(&draws), (std::vector<uint32_t>{30, 27}));
  EXPECT_NE(context->cache->applied[kRSI_BlendOp], additive);
  // Too dim to see: nothing.
  point.brightness = 0.0005f;
  // Both brightnesses are now tiny in magnitude, one of them negative. The stencil pass is skipped
  // along with the light.
  point.innerBrightness = -0.0005f;
  DrawDeferredPointLight(point, *context, *frame, false, sphere);
  Marks(&draws);
  EXPECT_EQ(draws, 0);

  FrameProjectedLight projected = Projected();
  DrawDeferredProjectedLight(projected, *context, *frame, false, sphere);
  EXPECT_EQ(Marks(&draws), (std::vector<uint32_t>{29, 28}));
  EXPECT_EQ(draws, 2);
  // The light's own shader name replaces the standard pass, so 40 appears instead of 28. The
  // stencil pass before it is still chosen by the bool.
  projected.shader = InternShaderName("RenderDeferredProjectedWet", false);
  DrawDeferredProjectedLight(projected, *context, *frame, true, sphere);
  EXPECT_EQ(Marks(&draws), (std::vector<uint32_t>{30, 40}));
  projected.brightness = 0.0f;
  DrawDeferredProjectedLight(projected, *context, *frame, false, sphere);
  Marks(&draws);
  EXPECT_EQ(draws, 0);
}

// A volume is drawn by one side of its faces: the side towards the eye while the eye is
// outside, the far side once it may be inside (the near faces are then cut away by the
// near plane), for the stencil mark and the light alike.
TEST_F(FrameLightConstantsTest, DeferredVolumesCullTheFacesTheEyeCannotUse) {
  Mesh* sphere = Volume();
  // The eye at the origin looks down -z: near plane at 1, far at 100.
  mat4 view, projection, clipToWorld;
  // Inverting view x projection gives the clip-to-world matrix from which the frustum planes are
  // built. The frame's cull view has to be filled in before the draws, since it tells where the
  // eye and near plane are.
  mat4::MakeLookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, view);
  mat4::MakePerspective(projection, 60.0f, 1.0f, 1.0f, 100.0f);
  ASSERT_TRUE(mat4::Inverse(view * projection, nullptr, clipToWorld));
  Frustum::FromMatrix(clipToWorld, frame->cullView.worldFrustum);
  const Plane* planes = frame->cullView.worldFrustum.planes;
  // With radius 3 this volume spans z -47 to -53, far beyond the near plane at 1. The second light
  // is centred on the eye, so the near plane cuts through it.
  FramePointLight away = Point({0, 0, -50}, 1, 3);
  FramePointLight around = Point({0, 0, 0}, 1, 3);
  // Makes sure that the distant volume is really in view, so the two draws differ in how they lie
  // to the near plane and not in being visible.
  ASSERT_TRUE(Frustum::TestSphere(planes, away.position, away.outerRadius));
  rec.trace.Clear();
  DrawDeferredPointLight(away, *context, *frame, false, sphere);
  const std::vector<uint32_t> outside = CullAtDraws();
  ASSERT_EQ(outside.size(), 2u);
  // The passes themselves ask for no culling, so any other mode comes from the draw function.
  EXPECT_NE(outside[0], uint32_t(pgpu::kCull_None));
  EXPECT_EQ(outside[1], outside[0]);
  // Uses the static-only stencil, so both stencil passes are checked for their cull mode.
  DrawDeferredPointLight(around, *context, *frame, true, sphere);
  const std::vector<uint32_t> inside = CullAtDraws();
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_NE(inside[0], uint32_t(pgpu::kCull_None));
  // The modes are compared with each other instead of with a named winding, so the test holds
  // whichever winding counts as the front.
  EXPECT_NE(inside[0], outside[0]);
  EXPECT_EQ(inside[1], inside[0]);
}

}  // namespace frame_light_constants_test
