/*
 * Ties the fields of three settings structs to named attributes and sets the starting values of
 * the environment block and the feature switches. Each DeclareAttributes fills the list it is
 * given, pairing a text name with a member or, in one case, with a getter and setter.
 * RegisterRenderSettings asks the three reflected structs for their attributes; EnvironmentBlock
 * and FeatureSwitches take no part in that and are set up by plain code. The two Clear methods
 * first restore defaults and then zero the numeric fields, so a cleared object differs from a
 * default one.
 */
#include "scene/RenderSettings.h"

#include <cmath>
#include <cstring>

#include "reflect/MathText.h"

namespace {
constexpr float kEpsilon = 1.1920929e-7f;

// Inputs closer to zero than kEpsilon give 1e9 instead of a division by zero, and the sign is
// dropped: both 0 and -1e-8 return +1e9. An input of 4 returns 0.25.
float Reciprocal(float v) { return std::fabs(v) < kEpsilon ? 1e9f : 1.0f / v; }
}  // namespace

REFLECT_DEFINE_STRUCT(FogSettings, "struct FogSettings")

void FogSettings::DeclareAttributes(AttributeList& list) {
  using S = FogSettings;
  // The quoted name is separate from the C++ member name, so renaming the member leaves the
  // attribute name as it was, while editing the string changes it.
  REFLECT_MEMBER(list, S, m_fogColor, "FogColor");
  REFLECT_MEMBER(list, S, m_fogBrightness, "FogBrightness");
  REFLECT_MEMBER(list, S, m_fogDensity, "FogDensity");
  REFLECT_MEMBER(list, S, m_fogHeightMinDensity, "FogHeightMinDensity");
  REFLECT_MEMBER(list, S, m_fogRange, "FogRange");
  REFLECT_MEMBER(list, S, m_fogHeightFade, "FogHeightFade");
}

REFLECT_DEFINE_STRUCT(PostSettings, "struct PostSettings")

void PostSettings::DeclareAttributes(AttributeList& list) {
  using S = PostSettings;
  REFLECT_MEMBER(list, S, m_exposure, "Exposure");
  REFLECT_MEMBER(list, S, m_whitePoint, "WhitePoint");
  REFLECT_MEMBER(list, S, m_bloomRangeDelta, "BloomRangeDelta");
  REFLECT_MEMBER(list, S, m_bloomStrengthDelta, "BloomStrengthDelta");
  REFLECT_MEMBER(list, S, m_bloomColorMask, "BloomColorMask");
  REFLECT_MEMBER(list, S, m_dofBlurMultiplier, "DOFBlurMultiplier");
  REFLECT_MEMBER(list, S, m_dofPlaneOffsets, "DOFPlaneOffsets");
  REFLECT_MEMBER(list, S, m_dofFocusRangeOffset, "DOFFocusRangeOffset");
  REFLECT_MEMBER(list, S, m_saturation, "Saturation");
  REFLECT_MEMBER(list, S, m_brightness, "Brightness");
  REFLECT_MEMBER(list, S, m_contrast, "Contrast");
  REFLECT_MEMBER(list, S, m_postVignetteTexture, "PostVignetteTexture");
  REFLECT_MEMBER(list, S, m_postColor, "PostColor");
  REFLECT_MEMBER(list, S, m_postIntensity, "PostIntensity");
  REFLECT_MEMBER(list, S, m_postColorBalance, "PostColorBalance");
  // The struct stores only the reciprocal of this value, so the attribute goes through the
  // accessor pair. Binding the member directly would expose the inverse under this name.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, S>(
                         "PostDepthControl", &S::GetPostDepthControl, &S::SetPostDepthControl));
  REFLECT_MEMBER(list, S, m_postNoiseTexture, "PostNoiseTexture");
  REFLECT_MEMBER(list, S, m_postNoiseTiling, "PostNoiseTiling");
  REFLECT_MEMBER(list, S, m_postNoiseIntensity, "PostNoiseIntensity");
  REFLECT_MEMBER(list, S, m_radialBlurRadius, "RadialBlurRadius");
  REFLECT_MEMBER(list, S, m_radialBlurStretch, "RadialBlurStretch");
  REFLECT_MEMBER(list, S, m_lensReflectionStrength, "LensReflectionStrength");
  REFLECT_MEMBER(list, S, m_filmicShoulderStrength, "FilmicShoulderStrength");
  REFLECT_MEMBER(list, S, m_filmicLinearStrength, "FilmicLinearStrength");
  REFLECT_MEMBER(list, S, m_filmicLinearAngle, "FilmicLinearAngle");
  REFLECT_MEMBER(list, S, m_filmicToeStrength, "FilmicToeStrength");
  REFLECT_MEMBER(list, S, m_filmicToeNumerator, "FilmicToeNumerator");
  REFLECT_MEMBER(list, S, m_filmicToeDenominator, "FilmicToeDenominator");
  REFLECT_MEMBER(list, S, m_filmicWhitePoint, "FilmicWhitePoint");
  REFLECT_MEMBER(list, S, m_skyStrengthMultiplier, "SkyStrengthMultiplier");
  REFLECT_MEMBER(list, S, m_sunStrengthMultiplier, "SunStrengthMultiplier");
  REFLECT_MEMBER(list, S, m_shStrengthMultiplier, "SHStrengthMultiplier");
}

// Assigning a fresh object first covers the fields that are not zeroed afterwards, such as the
// vignette and noise textures, which end up with their default-constructed values.
void PostSettings::Clear() {
  *this = PostSettings();
  m_exposure = m_whitePoint = m_bloomStrengthDelta = 0.0f;
  m_bloomRangeDelta = {0.0f, 0.0f};
  m_bloomColorMask = {0.0f, 0.0f, 0.0f, 0.0f};
  m_saturation = m_brightness = m_contrast = 0.0f;
  m_postColorBalance = m_postColor = {0.0f, 0.0f, 0.0f};
  // A stored inverse of 0 reads back through GetPostDepthControl as 1e9, not as 0.
  m_postDepthControlInverse = 0.0f;
  m_skyStrengthMultiplier = m_sunStrengthMultiplier = m_shStrengthMultiplier = 0.0f;
  m_postIntensity = m_radialBlurRadius = m_radialBlurStretch = m_lensReflectionStrength = 0.0f;
  m_filmicShoulderStrength = m_filmicLinearStrength = m_filmicLinearAngle = 0.0f;
  m_filmicToeStrength = m_filmicToeNumerator = m_filmicToeDenominator = 0.0f;
  m_filmicWhitePoint = m_dofBlurMultiplier = m_dofFocusRangeOffset = 0.0f;
  m_dofPlaneOffsets = m_postNoiseTiling = {0.0f, 0.0f};
  m_postNoiseIntensity = 0.0f;
}

float PostSettings::GetPostDepthControl() const { return Reciprocal(m_postDepthControlInverse); }
// Setting 2 stores 0.5 and reads back as 2. Setting 0 stores 1e9, which reads back as about 1e-9,
// so zero returns as a tiny positive number.
void PostSettings::SetPostDepthControl(float value) {
  m_postDepthControlInverse = Reciprocal(value);
}

REFLECT_DEFINE_STRUCT(PerfSettings, "struct PerfSettings")

void PerfSettings::DeclareAttributes(AttributeList& list) {
  using S = PerfSettings;
  REFLECT_MEMBER(list, S, m_detailCullingScale, "DetailCullingScale");
  REFLECT_MEMBER(list, S, m_shaderLODScale, "ShaderLODScale");
  REFLECT_MEMBER(list, S, m_shadowRangeScale, "ShadowRangeScale");
  REFLECT_MEMBER(list, S, m_ambMeshDensityScale, "AmbMeshDensityScale");
}

void EnvironmentBlock::SetDefaults() {
  for (TextureSet& set : sets) {
    for (uint32_t& t : set.textures) t = 0;
    // The whole blend weight goes to the first entry, so the weights of each set add up to 1.
    set.weights[0] = 1.0f;
    set.weights[1] = set.weights[2] = set.weights[3] = 0.0f;
  }
  sunDeclination = 30.0f;
  sunRotation = -90.0f;
  const vec3 white{1.0f, 1.0f, 1.0f};
  skyColorZenith = skyColorHorizon = sunColor = rimLightColor = environmentMapColor =
      averageEnvironmentColor = averageLightColor = white;
  skyColorZenithIntensity = skyColorHorizonIntensity = sunIntensity = rimLightColorIntensity =
      environmentMapIntensity = averageEnvironmentIntensity = averageLightIntensity = 1.0f;
  skyBoxFogAmount = 1.0f;
  skyDitherScale = skyDitherStrength = horizonFogAngle = 0.0f;
  rimLightIntensity = 0.0f;
  rimLightWidth = 1.0f;
  rimLightShadowFactor = 0.5f;
  environmentMapShadowFactor = 1.0f;
  shadowColor = {0.0f, 0.0f, 0.0f, 0.45f};
  shadowDirection = {0.0f, -1.0f, 0.0f};
  // The direction is a fixed vector here; it is not computed from the declination and rotation set
  // above.
  sunDirection = {0.0f, -1.0f, 0.0f};
  ssaoSampleWidth = 1.25f;
  ssaoSampleDepth = 0.112f;
  ssaoSampleCutoff = 0.33f;
  ssaoSampleCutoffSlope = 0.025f;
  terrainAOStrength = 0.6f;
  lightMultiplier = sunSpecularFactor = 1.0f;
  sunDirectionW = 0.0f;
  sunAngle = 90.0f;
}

// Zeroes the block, weights included, so they add up to 0 rather than 1. A numeric field added to
// the block needs a line both here and in SetDefaults, or it will keep its default value after a
// clear.
void EnvironmentBlock::Clear() {
  // This call is what resets the texture entries to 0; the lines below never touch them.
  SetDefaults();
  for (TextureSet& set : sets)
    for (float& w : set.weights) w = 0.0f;
  sunDeclination = sunRotation = 0.0f;
  const vec3 zero{0.0f, 0.0f, 0.0f};
  skyColorZenith = skyColorHorizon = sunColor = rimLightColor = environmentMapColor =
      averageEnvironmentColor = averageLightColor = zero;
  skyColorZenithIntensity = skyColorHorizonIntensity = sunIntensity = rimLightColorIntensity =
      environmentMapIntensity = averageEnvironmentIntensity = averageLightIntensity = 0.0f;
  skyBoxFogAmount = skyDitherScale = skyDitherStrength = horizonFogAngle = 0.0f;
  rimLightIntensity = rimLightWidth = rimLightShadowFactor = environmentMapShadowFactor = 0.0f;
  shadowColor = {0.0f, 0.0f, 0.0f, 0.0f};
  shadowDirection = sunDirection = zero;
  ssaoSampleWidth = ssaoSampleDepth = ssaoSampleCutoff = ssaoSampleCutoffSlope = 0.0f;
  terrainAOStrength = 0.0f;
  lightMultiplier = sunSpecularFactor = sunDirectionW = sunAngle = 0.0f;
}

FeatureSwitches::FeatureSwitches() {
  memset(bytes, 0, sizeof bytes);
  // These are indices into bytes, not values: bytes[6] becomes 1 while bytes[7] stays 0. The loop
  // does no range check, so each entry must be smaller than the array.
  static const uint8_t kOn[] = {0,  1,  2,  3,  4,  5,  6,  9,  10, 11, 14, 15,
                                17, 32, 33, 56, 58, 64, 66, 67, 68, 72, 73, 80,
                                81, 83, 84, 85, 89, 90, 91, 92, 93, 113};
  for (uint8_t n : kOn) bytes[n] = 1;
  // This entry holds 2, so the array can't be treated as plain true or false flags.
  bytes[28] = 2;
  // Has to come after the memset, which would otherwise leave the level at 0 instead of -1.
  SetForcedLOD(-1);
}

// The level occupies four consecutive bytes starting at kForcedLOD, in the machine's own byte
// order. Copying with memcpy avoids the alignment and aliasing trouble of casting the byte pointer
// to an int32_t pointer.
int32_t FeatureSwitches::ForcedLOD() const {
  int32_t level;
  memcpy(&level, &bytes[kForcedLOD], sizeof level);
  return level;
}

void FeatureSwitches::SetForcedLOD(int32_t level) {
  memcpy(&bytes[kForcedLOD], &level, sizeof level);
}

// The results are discarded, so the calls matter only for what GetAttributes does along the way. A
// new reflected settings struct needs its own call here to be included.
void RegisterRenderSettings() {
  FogSettings::GetAttributes();
  PostSettings::GetAttributes();
  PerfSettings::GetAttributes();
}
