// The values ApplyMaterial sets for three kinds of material, against a golden text:
// a pass declaring every vector it sets gives each parameter its registers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gfx/EffectWriter.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/RenderContext.h"
#include "gfx/Texture.h"
#include "platform/gpu/RecordingDevice.h"
#include "platform/gpu/ShaderPayload.h"
#include "support/TempDir.h"

namespace apply_material_test {
namespace {

using namespace pgpu;

// The position in this list is both the parameter's index in the effect and its vertex shader
// register, and it sets the line order of the golden text. Adding or moving a name therefore means
// writing the golden file again.
const char* const kVectors[] = {
    "g_vMapTilingVertex",
    "g_vMapTilingPixel",
    "g_vMapScaleFloats",
    "g_vSecondUVVertex",
    "g_vSecondUVPixel",
    "g_vBufferStrengths",
    "g_vDiffuseColor",
    "g_vSpecularColor",
    "g_vSpecularConstants",
    "g_vEnvironmentMapColor",
    "g_vRimLightColor",
    "g_vRimLightConstants",
    "g_vGlowColor",
    "g_vTransparencyFloats",
    "g_vLayerFloats",
    "g_vLayerBlendFloats",
    "g_vLayerSpecularFloats",
    "g_vSunLightDiffuseColor",
    "g_vSunLightSpecularColor",
    "g_vSkyLightDiffuseColor",
    "g_vFogColor",
    "g_vCustomVector1",
    "g_vCustomVector2",
};
const char* const kBools[] = {"g_bTextureAlpha", "g_bBinaryAlpha", "g_bAdditiveUseSpec"};

// Builds a one-pass effect on a recording device and a render context over it. The tests read the
// values back from the context's parameter slots, so nothing has to be drawn.
struct ApplyMaterialTest : ::testing::Test {
  RecordingConfig config;
  RecordingTrace trace;
  System* system = nullptr;
  Device* device = nullptr;
  EffectRegistry registry;
  EffectNameTable names;
  RenderContext* context = nullptr;

  void SetUp() override {
    RegisterGraphicsTypes();
    ShaderNameTable::Init();
    // The system is given the addresses of config and trace, which as members of the fixture
    // outlive it.
    system = CreateRecordingSystem(&config, &trace);
    PresentParameters params{};
    params.backBufferWidth = params.backBufferHeight = 64;
    params.windowed = 1;
    ASSERT_EQ(kOk, system->CreateDevice(0, kDevType_Hal, nullptr, kCreate_HardwareVertexProcessing,
                                        &params, &device));
    EffectDescription d;
    EffectDescription::Shader vs;
    // An empty body is enough, because the constants listed below, not the shader's source, tell
    // which registers it uses.
    vs.payload = MakeShaderPayload(kStage_Vertex, 330, "void main() {}");
    uint16_t i = 0;
    for (const char* v : kVectors) {
      d.parameters.push_back({v, kEffectParam_Float, 1});
      vs.constants.push_back({i, i});
      ++i;
    }
    for (const char* b : kBools) {
      d.parameters.push_back({b, kEffectParam_Bool, 1});
      // Parameter indices run on after the 23 vectors, but bool registers count from 0 again:
      // index 23 gets register 0 and index 25 gets register 2.
      vs.constants.push_back({i, uint16_t(i - std::size(kVectors))});
      ++i;
    }
    EffectDescription::Shader ps;
    ps.payload = MakeShaderPayload(kStage_Pixel, 330, "void main() {}");
    d.vertexShaders = {vs};
    d.pixelShaders = {ps};
    EffectDescription::Pass pass;
    pass.name = "RenderMesh";
    d.passes = {pass};
    const std::string file = WriteEffectFile(d);
    ASSERT_TRUE(registry.LoadFile("Mesh.fxo", file.data(), file.size(), device));
    // The name table is built from what the registry holds, so the effect must be loaded first.
    // The context then keeps using both.
    BuildEffectNameTable(&names, registry);
    context = new RenderContext(nullptr, device, &registry, &names);
  }
  void TearDown() override {
    // Released in the reverse order of creation: the context uses the registry and the device, and
    // the registry's effect was loaded on the device.
    delete context;
    registry.Release();
    // Teardown also runs when an assertion ends SetUp early, and the device may then still be
    // null.
    if (device) device->Release();
    system->Release();
  }

  std::string Values(const char* title) { return Values(title, context); }
  std::string Values(const char* title, RenderContext* c) {
    std::string out = std::string("[") + title + "]\n";
    char line[160];
    for (const char* v : kVectors) {
      const ShaderParameterSlot& s = c->Slot(*FindShaderParameter(v));
      // A slot without values prints as four zeros, the same as one that was set to zero.
      float f[4] = {};
      if (s.values) memcpy(f, s.values, 16);
      // %g keeps six significant digits, so smaller differences do not show in this text.
      snprintf(line, sizeof line, "%s = %g %g %g %g\n", v, f[0], f[1], f[2], f[3]);
      out += line;
    }
    for (const char* b : kBools) {
      snprintf(line, sizeof line, "%s = %d\n", b, c->Slot(*FindShaderParameter(b)).boolValue);
      out += line;
    }
    snprintf(line, sizeof line, "shader = %s\n", c->shaderName ? c->shaderName->name : "(none)");
    return out + line;
  }
  // The values and what variant selection reads, the textures' records included.
  std::string State(RenderContext* c) {
    std::string out = Values("state", c);
    char byte[4];
    for (uint32_t i = 0; i < kCachedValuesSize; ++i) {
      // The cached bytes are written in full as hex, so a difference too small for %g still shows
      // if it reaches them.
      snprintf(byte, sizeof byte, "%02x", c->cachedValues[i]);
      out += byte;
    }
    return out;
  }
};

TEST_F(ApplyMaterialTest, ThreeMaterialsMatchTheGolden) {
  // Set once for all three materials, which then go through this same context in order. A value
  // that one material fails to set would show what the one before it left.
  context->fogColor[0] = 0.25f, context->fogColor[1] = 0.5f, context->fogColor[2] = 0.75f;
  context->lighting.sunDiffuse[0] = 2.f;
  context->lighting.skyIntensity = 0.5f;
  context->lighting.defaultCubeMapColor[1] = 0.5f;
  std::string text;

  Material plain;
  ASSERT_TRUE(context->ApplyMaterial(nullptr, &plain, 0.5f));
  text += Values("default");

  Material layered;
  layered.SetShaderName(String("RenderMesh"));
  layered.m_layer1Strength = 0.8f;
  layered.m_layer2Strength = 0.4f;
  layered.m_layer1Blend = kLBM_LinearLightDecal;
  layered.m_normal1Scale = 1.5f;
  layered.m_normal2Scale = 0.5f;
  layered.m_environmentMapIntensity = 0.6f;
  layered.m_environmentMapColor = vec3{1, 0.5f, 0.25f};
  layered.m_rimLightIntensity = 0.3f;
  layered.m_rimLightWidth = 0.5f;
  layered.m_diffuseTiling = 2.f;
  layered.m_layer1Tiling = 4.f;
  layered.SetStateFlag<kMatState_Normal1UseLayerAlpha>(true);
  layered.SetSpecularColor(vec3{0.2f, 0.3f, 0.4f});
  layered.m_customVector1 = vec4{1, 2, 3, 4};
  MaterialModifier tint;
  tint.diffuse[0] = 0.5f;
  // Only entries 0 and 7 are set, so an addend that lands on the wrong component changes the text.
  tint.customAddends[0] = 1.f;
  tint.customAddends[7] = 2.f;
  ASSERT_TRUE(context->ApplyMaterial(&tint, &layered, 0.5f));
  text += Values("layered normal-mapped with environment");

  Material hair;
  hair.SetShaderName(String("RenderHair"));
  hair.SetBlendMode(kBLEND_Additive);
  hair.SetStateFlag<kMatState_AdditiveUseSpec>(true);
  hair.m_translucenceIntensity = 0.5f;
  hair.m_incandescence = 0.2f;
  hair.SetTransparency(0.7f);
  ASSERT_TRUE(context->ApplyMaterial(nullptr, &hair, 0.5f));
  text += Values("additive hair");

  const char* source = getenv("TALVEK_SOURCE_DIR");
  // Must stop here when the variable is unset, since a std::string cannot be built from null.
  ASSERT_NE(nullptr, source);
  const std::string golden = std::string(source) + "/tests/gfx/data/ApplyMaterial.golden";
  // The temporary stream is closed at the end of this statement, so the comparison below reads the
  // finished file. A run that updates the golden compares the text with itself, so the new file
  // has to be looked over by hand.
  if (getenv("TALVEK_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << text;
  EXPECT_EQ(TempDir::ReadAll(golden), text);
}

// A material applied, changed, and applied again after another one: it sets what a
// context that never met it sets, whether the change came through a setter, a field
// written directly, the same modifier's values, the fade, or the context's lighting,
// fog and default textures.
TEST_F(ApplyMaterialTest, ChangesBetweenAppliesAreSeen) {
  ::Texture otherWhite(0, 1, 1, kTEXFMT_8888, 1, kTEXTYPE_Bitmap, false);
  Material a, b;
  a.SetShaderName(String("RenderMesh"));
  b.SetShaderName(String("RenderMesh"));
  // Unlike a at first, so that applying b in between really replaces some of a's values.
  b.SetTransparency(0.5f);
  MaterialModifier modifier;
  const MaterialModifier* mod = nullptr;
  float fade = 1.f;
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // The changes add up from case to case and the order matters: the case that edits the modifier's
  // values needs the modifier given just before it, and the last case takes it away again.
  const Case cases[] = {
      {"diffuse colour written directly", [&] { a.m_diffuseColor.x = 0.25f; }},
      {"transparency written directly", [&] { a.m_transparency = 0.5f; }},
      {"specular colour through its setter",
       [&] {
         a.SetSpecularColor(vec3{1, 0.5f, 0});
       }},
      {"rim light written directly", [&] { a.m_rimLightIntensity = 0.3f; }},
      {"a state flag", [&] { a.SetStateFlag<kMatState_Normal2UseLayerAlpha>(true); }},
      {"a modifier given",
       [&] {
         modifier.transparency = 0.5f;
         // From here on the pointer stays the same while its contents change, so comparing
         // pointers alone would miss the next case.
         mod = &modifier;
       }},
      {"the same modifier's values", [&] { modifier.diffuse[1] = 0.5f; }},
      {"the fade", [&] { fade = 0.25f; }},
      {"the sun's colour", [&] { context->lighting.sunDiffuse[2] = 3.f; }},
      {"the fog colour", [&] { context->fogColor[1] = 0.75f; }},
      {"the white default", [&] { context->defaultTextures[kDefTex_White] = &otherWhite; }},
      {"the modifier taken away", [&] { mod = nullptr; }},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(context->ApplyMaterial(mod, &a, fade));
    const std::string before = State(context);
    ASSERT_TRUE(context->ApplyMaterial(mod, &b, fade));
    k.change();
    // b takes up the change first. A change shared by both, such as the fog colour, is then
    // already in the context when a returns, and a must still end up with the right values.
    ASSERT_TRUE(context->ApplyMaterial(mod, &b, fade));
    ASSERT_TRUE(context->ApplyMaterial(mod, &a, fade));
    const std::string after = State(context);
    // Shows that the change affects a at all; without this the comparison with the fresh context
    // could pass on a case that tests nothing.
    EXPECT_NE(before, after) << k.what;

    // The reference has applied no material before, so it has nothing old to reuse. Lighting, fog
    // and default textures are inputs that earlier cases changed, so they are copied over before
    // it applies a.
    RenderContext fresh(nullptr, device, &registry, &names);
    fresh.lighting = context->lighting;
    memcpy(fresh.fogColor, context->fogColor, sizeof fresh.fogColor);
    memcpy(fresh.defaultTextures, context->defaultTextures, sizeof fresh.defaultTextures);
    ASSERT_TRUE(fresh.ApplyMaterial(mod, &a, fade));
    EXPECT_EQ(State(&fresh), after) << k.what;
  }
}

// Two materials alike but for one row, and a value set between them through the
// setters: applying the first again sets every row it has, the ones it shares with
// the second included.
TEST_F(ApplyMaterialTest, ValuesSetBetweenMaterialsAreSetAgain) {
  Material a, b;
  a.SetShaderName(String("RenderMesh"));
  b.SetShaderName(String("RenderMesh"));
  // The only row in which a and b differ; the cases below overwrite values on which the two agree.
  b.m_diffuseColor = vec3{0.5f, 0.5f, 0.5f};
  const float v[4] = {0.25f, 0.5f, 0.75f, 1.f};
  struct Case {
    const char* what;
    std::function<void()> set;
  };
  const Case cases[] = {
      {"a shared row", [&] { context->SetShaderVec4(v, *FindShaderParameter("g_vFogColor")); }},
      {"a shared cached row",
       [&] { context->SetShaderVec4Cached(v, *FindShaderParameter("g_vTransparencyFloats")); }},
      {"a shared bool",
       [&] { context->SetShaderBoolCached(true, *FindShaderParameter("g_bTextureAlpha")); }},
  };
  // One reference serves all the cases, because neither a nor the inputs of this context change
  // between them.
  RenderContext fresh(nullptr, device, &registry, &names);
  ASSERT_TRUE(fresh.ApplyMaterial(nullptr, &a, 1.f));
  for (const Case& k : cases) {
    // In the second round both materials have been met before and follow each other, so anything
    // remembered from the first round is in use when the value is set.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(context->ApplyMaterial(nullptr, &a, 1.f));
      ASSERT_TRUE(context->ApplyMaterial(nullptr, &b, 1.f));
    }
    // b was applied last and agrees with a on this value. Setting only the rows where a differs
    // from b would restore the diffuse colour and leave, for example, the fog at 0.25 0.5 0.75 1.
    k.set();
    ASSERT_TRUE(context->ApplyMaterial(nullptr, &a, 1.f));
    EXPECT_EQ(State(&fresh), State(context)) << k.what;
  }
}

}  // namespace
}  // namespace apply_material_test
