/*
 * Checks which shader variables a particle system's data turns into, without a render context.
 * Bind parses a text body, runs the binding against a target that writes into a map by name, and
 * hands that map back for the test to read. The shared inputs, such as default textures, fog and
 * light colours, live in the fixture and may be changed by a test before it binds. Whether a name
 * was written at all matters as much as its value, since some variables are set only when a
 * feature is on.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "gfx/Texture.h"
#include "particles/ParticleShaderVars.h"
#include "particles/ParticleSystemData.h"
#include "particles/ParticleTestData.h"

namespace {

// Every write by name; mirrors as the render context keeps them (vectors
// snapped to zero below 0.001).
struct Recorded {
  // One letter for the call that wrote it: bool, float, vector, switch or sampler (t).
  char kind = 0;  // b f v s t
  vec4 value{0.f, 0.f, 0.f, 0.f};
  bool mirrored = false;
  // Holds a meaningful value only for a mirrored bool or vector; a sampler sets just the flag.
  vec4 mirror{0.f, 0.f, 0.f, 0.f};
  Texture* texture = nullptr;
};

class RecordingTarget : public ParticleShaderTarget {
 public:
  void Bool(const char* name, bool value, bool mirror) override {
    Recorded& r = Put(name, 'b', {value ? 1.f : 0.f, 0.f, 0.f, 0.f});
    if (mirror) Mirror(r, r.value);
  }
  void Float(const char* name, float value) override { Put(name, 'f', {value, 0.f, 0.f, 0.f}); }
  // The value is kept as given and only the mirror is snapped, so a test can tell the two apart:
  // 0.0005 stays in the value and becomes 0 in the mirror.
  void Vector(const char* name, vec4 value, bool mirror) override {
    Recorded& r = Put(name, 'v', value);
    if (mirror) {
      vec4 snapped;
      vec4::SnapToZero(value, snapped);
      Mirror(r, snapped);
    }
  }
  void Switch(const char* name, uint32_t value) override {
    Put(name, 's', {float(value), 0.f, 0.f, 0.f});
  }
  void Sampler(const char* name, Texture* texture, bool mirror) override {
    Recorded& r = Put(name, 't', {0.f, 0.f, 0.f, 0.f});
    r.texture = texture;
    r.mirrored = mirror;
  }
  void Technique(const ShaderNameRecord* technique) override { this->technique = technique; }

  bool Has(const std::string& name) const { return vars.count(name) != 0; }
  // Throws for a name that was never written, so a missing variable fails the test instead of
  // reading as zero.
  const Recorded& At(const std::string& name) const { return vars.at(name); }

  std::map<std::string, Recorded> vars;
  const ShaderNameRecord* technique = nullptr;

 private:
  // A second write to the same name replaces the kind and the value, but a mirror left by an
  // earlier write stays.
  Recorded& Put(const char* name, char kind, vec4 value) {
    Recorded& r = vars[name];
    r.kind = kind;
    r.value = value;
    return r;
  }
  static void Mirror(Recorded& r, vec4 value) {
    r.mirrored = true;
    r.mirror = value;
  }
};

class ParticleShaderVarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    white = std::make_unique<Texture>(0, 4, 4, kTEXFMT_8888, 1, kTEXTYPE_Bitmap, false);
    flat = std::make_unique<Texture>(0, 4, 4, kTEXFMT_8888, 1, kTEXTYPE_Bitmap, false);
    inputs.defaultTexture = white.get();
    inputs.defaultNormal = flat.get();
    inputs.fogColour = {0.2f, 0.3f, 0.4f};
  }
  // The parsed data is gone when this returns, so tests compare the recorded pointers and do not
  // follow them. If parsing fails, nothing is bound and the flag keeps its earlier value.
  RecordingTarget Bind(const std::string& body, float time = 0.f, vec3 camera = {0.f, 0.f, 0.f}) {
    auto data = particle_test::Read(body);
    EXPECT_TRUE(data) << body;
    RecordingTarget target;
    if (data) bound = BindParticleShaderVariables(target, inputs, *data, time, camera);
    return target;
  }
  std::unique_ptr<Texture> white, flat;
  ParticleShaderInputs inputs;
  bool bound = false;
};

TEST_F(ParticleShaderVarsTest, WithoutItsOwnTexturesASystemBindsTheDefaults) {
  const RecordingTarget t = Bind("");
  EXPECT_TRUE(bound);
  for (const char* albedo : {"g_samParticleAlbedo", "g_samParticleNormal", "g_samRibbonAlbedo"})
    EXPECT_EQ(t.At(albedo).texture, white.get()) << albedo;
  EXPECT_EQ(t.At("g_samNormal1").texture, flat.get());
  EXPECT_TRUE(t.At("g_samNormal1").mirrored);
  EXPECT_NE(t.technique, nullptr) << "the resolved technique is selected";

  // With neither a texture of its own nor a default one, the binding reports failure through its
  // return value.
  inputs.defaultTexture = nullptr;
  Bind("");
  EXPECT_FALSE(bound) << "no albedo at all";
}

TEST_F(ParticleShaderVarsTest, AnimationFramesComeFromTheAlbedoStrip) {
  struct Case {
    uint16_t width, height;
    float frames;
  };
  // Frames are the width divided by the height: 256 by 64 gives 4. A height of 0 must not be
  // divided by, and 32 by 64, which would give half a frame, is raised to 1.
  for (const Case c :
       {Case{256, 64, 4.f}, Case{64, 64, 1.f}, Case{64, 0, 1.f}, Case{32, 64, 1.f}}) {
    Texture albedo(0, 4, 4, kTEXFMT_8888, 1, kTEXTYPE_Bitmap, false);
    albedo.width = c.width;
    albedo.height = c.height;
    ParticleTechniqueProperties technique;
    technique.AnimationType = ShaderVars::ANIMATION_Looping;
    RecordingTarget t;
    BindParticleTechniqueVariables(t, inputs, technique, 0.f, {0.f, 0.f, 0.f}, &albedo);
    const vec4 v = t.At("g_ParticleAnimFrames").value;
    EXPECT_EQ(v.x, c.frames) << c.width << "x" << c.height;
    // The second component is the reciprocal, a frame's share of the strip: 0.25 for four frames.
    EXPECT_EQ(v.y, 1.f / c.frames);
    EXPECT_TRUE(t.Has("g_fParticleTimeScale"));
  }
  // Default properties have no animation, so the frame variable is left out while the animation
  // type is still written, as 0.
  RecordingTarget still;
  BindParticleTechniqueVariables(still, inputs, ParticleTechniqueProperties(), 0.f, {0.f, 0.f, 0.f},
                                 white.get());
  EXPECT_FALSE(still.Has("g_ParticleAnimFrames"));
  EXPECT_EQ(still.At("g_eAnimationType").value.x, 0.f);
}

TEST_F(ParticleShaderVarsTest, OceanHeightUVParamsAndPivot) {
  struct Case {
    const char* body;
    float cameraY;
    float height;
  };
  // A w of 0 and one of 0.000005 give the same height, 100000 times that for a w of 1. This fits a
  // division by w in which w is held at 0.00001 or more, so that a zero cannot give infinity.
  for (const Case c :
       {Case{"", 30.f, 2000000.f},
        Case{"TechniqueProperties = { UserVec = <0, 0, 0, 1>; };", 30.f, 20.f},
        Case{"TechniqueProperties = { UserVec = <0, 0, 0, 0.000005>; };", 30.f, 2000000.f}}) {
    const RecordingTarget t = Bind(c.body, 0.f, {0.f, c.cameraY, 0.f});
    EXPECT_FLOAT_EQ(t.At("g_fParticleCamScaledOceanHeight").value.x, c.height) << c.body;
  }
  const RecordingTarget t = Bind(
      "TechniqueProperties = { UVDisplacementScrollRate = <0, 1>; UVDisplacementTileRate = <2, 3>; "
      "BottomPivot = true; };",
      2.f);
  // The first two are the tile rates, the last two the scroll: rate times time times tile, so 1 *
  // 2 * 3 = 6 for the second axis and 0 for the first.
  const vec4 uv = t.At("g_vUVDisplacementParams").value;
  EXPECT_EQ(uv.x, 2.f);
  EXPECT_EQ(uv.y, 3.f);
  EXPECT_EQ(uv.z, 0.f);
  EXPECT_EQ(uv.w, 6.f);
  EXPECT_EQ(t.At("g_vPivotCenter").value.y, 0.f);
  EXPECT_EQ(Bind("").At("g_vPivotCenter").value.y, -0.5f);
}

TEST_F(ParticleShaderVarsTest, FogIsBlackForAdditiveBlendsAndTheBuiltInShaders) {
  struct Case {
    const char* body;
    bool black;
  };
  // Where a body states a blend mode, that mode decides; the shader name counts only without one.
  // The first and last rows use the same shader and differ just in the stated mode.
  const Case cases[] = {
      {"ShaderName = \"RenderRibbonAdvanced\";", true},
      {"ShaderName = \"RenderParticleAlpha\";", false},
      {"ShaderName = \"RenderParticleAlpha\"; TechniqueProperties = { BlendMode = kBLEND_Additive; "
       "};",
       true},
      {"ShaderName = \"RenderParticleAlpha\"; TechniqueProperties = { BlendMode = "
       "kBLEND_Subtractive; };",
       true},
      {"ShaderName = \"RenderRibbonAdvanced\"; TechniqueProperties = { BlendMode = kBLEND_Alpha; "
       "};",
       false},
  };
  for (const Case& c : cases) {
    const vec4 fog = Bind(c.body).At("g_vFogColor").value;
    EXPECT_EQ(fog.x, c.black ? 0.f : 0.2f) << c.body;
    EXPECT_EQ(fog.z, c.black ? 0.f : 0.4f) << c.body;
  }
}

TEST_F(ParticleShaderVarsTest, SoftnessOrientationLightingAndEnvironment) {
  {
    const RecordingTarget t =
        Bind("TechniqueProperties = { SoftParticle = true; Opaque = true; };");
    // Opaque wins over the soft setting: the switch is written as off and the softness itself not
    // at all.
    EXPECT_EQ(t.At("g_bSoftParticle").value.x, 0.f);
    EXPECT_EQ(t.At("g_bSoftParticle").mirror.x, 0.f);
    EXPECT_FALSE(t.Has("g_fParticleSoftness"));
    const RecordingTarget s =
        Bind("SoftParticleScale = 3; TechniqueProperties = { SoftParticle = true; };");
    EXPECT_EQ(s.At("g_bSoftParticle").mirror.x, 1.f);
    EXPECT_EQ(s.At("g_fParticleSoftness").value.x, 3.f);
  }
  {
    const RecordingTarget v = Bind(
        "ProportionalVelocity = <2, 5>; TechniqueProperties = { BillboardOrientation = "
        "BILLBOARDORIENTATION_ProportionalVelocity; };");
    EXPECT_EQ(v.At("g_vProportionalVelocity").value.y, 5.f);
    EXPECT_FALSE(v.Has("g_fParticle3DRotation"));
    const RecordingTarget r = Bind(
        "ThreeDRotation = 90; TechniqueProperties = { BillboardOrientation = "
        "BILLBOARDORIENTATION_FreeRotate; };");
    // The data gives degrees and the shader gets radians: 90 becomes half of pi.
    EXPECT_FLOAT_EQ(r.At("g_fParticle3DRotation").value.x, 1.5707963f);
    EXPECT_FALSE(r.Has("g_vProportionalVelocity"));
  }
  {
    inputs.sunColour = {1.f, 2.f, 3.f};
    inputs.skyColour = {1.f, 1.f, 1.f};
    inputs.skyIntensity = 2.f;
    inputs.topDownColour = {4.f, 4.f, 4.f};
    const RecordingTarget mix = Bind(
        "TechniqueProperties = { LightingModel = LIGHTINGMODEL_TopDownMix; TopDownMixLighting = "
        "<0.5, 0.25>; };");
    // The first mix factor scales sun and sky, the second the top-down light: 3 * 0.5 = 1.5 for
    // the sun's blue, 1 * 2 * 0.5 = 1 for the sky with its intensity, and 4 * 0.25 = 1.
    EXPECT_EQ(mix.At("g_vParticleSunLightDiffuseColor").value.z, 1.5f);
    EXPECT_EQ(mix.At("g_vParticleSkyLightDiffuseColor").value.x, 1.f);
    EXPECT_EQ(mix.At("g_vTopDownMixLightColor").value.x, 1.f);
    const RecordingTarget standard =
        Bind("TechniqueProperties = { LightingModel = LIGHTINGMODEL_Standard; };");
    // The standard model uses no mix: the top-down light is written as 0, and the sky keeps its
    // full 1 * 2 = 2.
    EXPECT_EQ(standard.At("g_vTopDownMixLightColor").value.x, 0.f);
    EXPECT_EQ(standard.At("g_vParticleSkyLightDiffuseColor").value.x, 2.f);
    EXPECT_FALSE(Bind("").Has("g_vParticleSunLightDiffuseColor")) << "no lighting keeps them";
  }
  {
    // Two components lie below the 0.001 limit, one of them negative, to show that snapping goes
    // by magnitude.
    inputs.environmentColour = {0.5f, 0.0005f, -0.0009f, 1.f};
    const RecordingTarget t = Bind("");
    const Recorded& e = t.At("g_vEnvironmentMapColor");
    EXPECT_EQ(e.value.y, 0.0005f);
    EXPECT_EQ(e.mirror.y, 0.f);
    EXPECT_EQ(e.mirror.z, 0.f);
    EXPECT_EQ(e.mirror.x, 0.5f);
    // The sampler is written even without a cubemap, with a null texture; had it been left out,
    // the lookup would throw.
    EXPECT_EQ(t.At("g_samEnvironmentCubemap").texture, nullptr);
    EXPECT_TRUE(t.At("g_vSpecularColor").mirrored);
  }
}

}  // namespace
