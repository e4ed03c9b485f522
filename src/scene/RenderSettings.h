#pragma once
// The settings every frame carries as copies: fog, post-processing and
// performance records (reflected, so render modifier sets can drive them by
// attribute name), the lighting environment block, the view options, the lens
// values and the feature switches. Plain data; the scene graph writes them on the
// main thread and each frame takes its own copy.
#include <cstdint>

#include "core/math/Range.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "resources/RsRef.h"
#include "resources/TextureType.h"

struct FogSettings {
  REFLECT_DECLARE_STRUCT(FogSettings)

 public:
  vec3 m_fogColor{1.0f, 1.0f, 1.0f};
  float m_fogDensity = 0.0f;
  float m_fogHeightMinDensity = 0.0f;
  float m_fogBrightness = 1.0f;
  Range<float> m_fogRange{500.0f, 1000.0f};
  Range<float> m_fogHeightFade{500.0f, 600.0f};
};
DECLARE_CLASS_SPELLING(FogSettings, "struct FogSettings");

struct PostSettings {
  REFLECT_DECLARE_STRUCT(PostSettings)

 public:
  // Every field 0 (the start of a weighted sum).
  void Clear();
  // Writing v stores 1 / v; reading gives 1 / the stored value (1e9 near zero).
  float GetPostDepthControl() const;
  void SetPostDepthControl(float value);

  float m_exposure = 1.0f;
  float m_whitePoint = 1.0f;
  vec2 m_bloomRangeDelta{1.2f, 10.0f};
  float m_bloomStrengthDelta = 0.75f;
  vec4 m_bloomColorMask{1.0f, 1.0f, 1.0f, 1.0f};
  float m_saturation = 0.0f;
  float m_brightness = 0.0f;
  float m_contrast = 1.0f;
  vec3 m_postColorBalance{0.0f, 0.0f, 0.0f};
  float m_postDepthControlInverse = 1.0f;  // stored as its reciprocal
  float m_skyStrengthMultiplier = 1.0f;
  float m_sunStrengthMultiplier = 1.0f;
  float m_shStrengthMultiplier = 1.0f;
  vec3 m_postColor{1.0f, 1.0f, 1.0f};
  float m_postIntensity = 1.0f;
  float m_radialBlurRadius = 0.0f;
  float m_radialBlurStretch = 0.0f;
  float m_lensReflectionStrength = 0.055f;
  float m_filmicShoulderStrength = 0.22f;
  float m_filmicLinearStrength = 0.3f;
  float m_filmicLinearAngle = 0.1f;
  float m_filmicToeStrength = 0.2f;
  float m_filmicToeNumerator = 0.01f;
  float m_filmicToeDenominator = 0.3f;
  float m_filmicWhitePoint = 1.1f;
  float m_dofBlurMultiplier = 1.0f;
  vec2 m_dofPlaneOffsets{0.0f, 0.0f};
  float m_dofFocusRangeOffset = 0.0f;
  // None until the record's holder sets them; the frame falls back to defaults.
  RsRef<Texture> m_postVignetteTexture;
  RsRef<Texture> m_postNoiseTexture;
  vec2 m_postNoiseTiling{7.623f, 4.123f};
  float m_postNoiseIntensity = 0.0f;
};
DECLARE_CLASS_SPELLING(PostSettings, "struct PostSettings");

struct PerfSettings {
  REFLECT_DECLARE_STRUCT(PerfSettings)

 public:
  float m_detailCullingScale = 1.0f;
  float m_shaderLODScale = 1.0f;
  float m_shadowRangeScale = 1.0f;
  float m_ambMeshDensityScale = 1.0f;
};
DECLARE_CLASS_SPELLING(PerfSettings, "struct PerfSettings");

// The weather's sky, sun and light settings that frames carry.
struct EnvironmentBlock {
  static constexpr int kTextureSets = 4;
  struct TextureSet {
    uint32_t textures[4];
    float weights[4];
  };

  EnvironmentBlock() { SetDefaults(); }
  void SetDefaults();
  // The defaults with every weight, colour and value zero and no textures.
  void Clear();

  TextureSet sets[kTextureSets];  // sun gradient, sky gradient, environment map, sun texture
  float sunDeclination;
  float sunRotation;
  vec3 skyColorZenith, skyColorHorizon, sunColor, rimLightColor, environmentMapColor,
      averageEnvironmentColor, averageLightColor;
  float skyColorZenithIntensity, skyColorHorizonIntensity, sunIntensity, rimLightColorIntensity,
      environmentMapIntensity, averageEnvironmentIntensity, averageLightIntensity;
  float skyBoxFogAmount, skyDitherScale, skyDitherStrength, horizonFogAngle;
  float rimLightIntensity, rimLightWidth, rimLightShadowFactor, environmentMapShadowFactor;
  vec4 shadowColor;
  vec3 shadowDirection;
  vec3 sunDirection;  // the sun visuals' direction, toward the ground
  float ssaoSampleWidth, ssaoSampleDepth, ssaoSampleCutoff, ssaoSampleCutoffSlope;
  float terrainAOStrength;
  // The frame constants' lighting: an overall multiplier, the sun's specular
  // share, the sun's fourth direction value and its angle across the sky (degrees).
  float lightMultiplier, sunSpecularFactor, sunDirectionW, sunAngle;
};

constexpr int kVisualTypeCount = 14;
constexpr int kLayerCount = 8;

// Switches are bytes holding 0 or 1.
struct ViewOptions {
  uint8_t worldRendering = 1;
  uint8_t drawOverlay = 1;
  uint8_t drawTerrain = 1;
  uint8_t drawAmbientMeshes = 1;
  uint8_t drawSky = 1;
  uint8_t frameReplacement = 0;
  uint8_t layerSwitches[kLayerCount] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint8_t terrainFocusFollowsView = 1;
  uint8_t suppressOverlay = 0;
  uint8_t screenshotIncludesHUD = 0;
  uint8_t useVisualTypeLOD = 1;
  uint8_t detailCulling = 1;
  int32_t forcedDetailCount = 0;
  float visualTypeCullingScale[kVisualTypeCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  uint8_t visualTypeLOD[kVisualTypeCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  float seaLevel = 10.0f;
  float clearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  float displayGamma = 0.0f;
  float configDetailCullingScale = 1.0f;
  float configShaderLODScale = 1.0f;
  float configShadowRangeScale = 1.0f;
  float configAmbMeshDensityScale = 1.0f;
  float detailCullingScale = 1.0f;
  float shaderLODScale = 1.0f;
  float shadowScale = 1.0f;
};

// Thirteen lens values read by post-processing.
struct LensSettings {
  // Depth of field: near plane, far plane, focus distance, blur scale, focused
  // range; motion blur: filter scale and camera-velocity scale.
  enum : int {
    kDOFNearPlane = 0,
    kDOFFarPlane = 1,
    kDOFFocusPlane = 2,
    kDOFBlurScale = 3,
    kDOFFocusedRange = 4,
    kMotionBlurFilterScale = 11,
    kMotionBlurCameraVelocityScale = 12,
  };
  float values[13] = {2.5f,  450.0f, 8.0f,   0.5f,   1.5f,  2.2f, 2.2f,
                      13.0f, 1.001f, 0.004f, 0.005f, 40.0f, 1.0f};
};

// The 120 numbered feature switches; 36 to 39 hold forcedLOD, one int32.
struct FeatureSwitches {
  static constexpr int kCount = 120;
  static constexpr int kForcedLOD = 36;
  static constexpr int kAdaptiveSync = 11;
  static constexpr int kFog = 9;
  static constexpr int kSimpleOcean = 83;
  // While on, the drawn camera's lens replaces the settings' (depth of field:
  // the first five values; motion blur: the last two).
  static constexpr int kDepthOfField = 89;
  static constexpr int kMotionBlur = 91;
  static constexpr int kLODControl = 33;

  FeatureSwitches();
  uint8_t Get(int n) const { return bytes[n]; }
  void Set(int n, uint8_t value) { bytes[n] = value; }
  int32_t ForcedLOD() const;
  void SetForcedLOD(int32_t level);

  uint8_t bytes[kCount];
};

// Registers the settings records' attribute lists (start-up, once).
void RegisterRenderSettings();
