#pragma once
// The atmospherics of one time of day under one kind of weather: sun and sky,
// the lighting environment, fog, post-processing, performance scales, wind, the
// sun and sky lights and the effects that show the weather. A resource ("Wethr")
// in the text form of reflected data; climates name weathers per period and type
// and the climate manager blends their numbers into the scene's settings. The fog,
// post and performance records are members, reachable both as whole blocks and
// field by field, so data may address either. Main thread.
#include "core/Array.h"
#include "core/Name.h"
#include "core/String.h"
#include "core/math/Color.h"
#include "core/math/Euler.h"
#include "core/math/Range.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "resources/RsRef.h"
#include "resources/TextureType.h"
#include "scene/RenderSettings.h"
#include "world/level/LevelPlaceholders.h"
#include "world/level/RSALight.h"

// An effect started at a fixed place in the world, again and again, while its
// weather is current.
struct WSWeatherEffect {
  REFLECT_DECLARE_STRUCT(WSWeatherEffect)

 public:
  RsRef<Effect> m_effect;
  Range<float> m_triggerInterval{0.0f, 0.0f};  // seconds between starts, drawn uniformly
  vec3 m_position{0.0f, 0.0f, 0.0f};
  Euler m_orientation{0.0f, 0.0f, 0.0f};
  Color m_color{1.0f, 1.0f, 1.0f, 1.0f};  // alpha scaled by the weather's weight
};
DECLARE_CLASS_SPELLING(WSWeatherEffect, "class WSWeatherEffect");

// The sky, sun and lighting values a weather gives; blended field by field.
struct WeatherLighting {
  float sunDeclination = 30.0f;
  float sunRotation = -90.0f;
  vec3 skyColorZenith{1.0f, 1.0f, 1.0f};
  float skyIntensityZenith = 1.0f;
  vec3 skyColorHorizon{1.0f, 1.0f, 1.0f};
  float skyIntensityHorizon = 1.0f;
  float skyBoxFogAmount = 1.0f;
  float skyDitherScale = 0.0f;
  float skyDitherStrength = 0.0f;
  float sunIntensity = 1.0f;
  vec3 sunColor{1.0f, 1.0f, 1.0f};
  float sunScaleInverse = 1.0f;  // the sun's scale, stored as its reciprocal
  float horizonFogAngle = 0.0f;
  vec3 rimLightColor{1.0f, 1.0f, 1.0f};
  float rimLightIntensity = 0.0f;
  float rimLightWidth = 1.0f;
  float rimLightShadowFactor = 0.5f;
  vec4 shadowColor{0.0f, 0.0f, 0.0f, 0.45f};
  float terrainAOStrength = 0.6f;
  float ssaoSampleWidth = 1.25f;
  float ssaoSampleDepth = 0.112f;
  float ssaoSampleCutoff = 0.33f;
  float ssaoSampleCutoffSlope = 0.025f;
  vec3 environmentMapColor{1.0f, 1.0f, 1.0f};
  float environmentMapIntensity = 1.0f;
  float environmentMapShadowFactor = 1.0f;
  vec3 averageEnvironmentColor{1.0f, 1.0f, 1.0f};
  float averageEnvironmentIntensity = 1.0f;
  vec3 averageLightColor{1.0f, 1.0f, 1.0f};
  float averageLightIntensity = 1.0f;
  RsRef<Texture> sunTexture;
  RsRef<Texture> environmentMap;
};

class Weather : public RTTIObject {
  RTTI_DECLARE_CLASS(Weather)

 public:
  Weather();

  // Stored as 1 / max(value, 0.001): what reads back is never below 0.001.
  float GetSunScale() const { return 1.0f / m_lighting.sunScaleInverse; }
  void SetSunScale(float value);
  // The post-processing record's own conversion (1e9 stored near zero).
  float GetPostDepthControl() const { return m_post.GetPostDepthControl(); }
  void SetPostDepthControl(float value) { m_post.SetPostDepthControl(value); }

  // Wind.
  vec3 m_windDirection{0.0f, 0.0f, 1.0f};
  vec3 m_windDirectionRandomScale{0.0f, 0.0f, 0.0f};
  float m_windDirectionRandomRate = 0.0f;
  float m_windStrength = 0.0f;
  float m_windStrengthRandomScale = 0.0f;
  float m_windStrengthRandomRate = 0.0f;

  FogSettings m_fog;
  WeatherLighting m_lighting;
  PostSettings m_post;
  PerfSettings m_perf;
  RSALight m_sunLight;
  RSALight m_skyLight;

  // Effects around the viewer.
  RsRef<Effect> m_solarEffect;
  float m_solarEffectDistance = 1.0f;
  Color m_solarEffectColor{1.0f, 1.0f, 1.0f, 1.0f};
  RsRef<Effect> m_lunarEffect;
  float m_lunarEffectDistance = 1.0f;
  Color m_lunarEffectColor{1.0f, 1.0f, 1.0f, 1.0f};
  RsRef<Effect> m_skyEffect;
  Color m_skyEffectColor{1.0f, 1.0f, 1.0f, 1.0f};
  RsRef<Effect> m_precipitationEffect;
  Color m_precipitationEffectColor{1.0f, 1.0f, 1.0f, 1.0f};
  float m_precipitationEffectVelocityScale = 0.0f;
  bool m_snapPrecipitationToGround = false;
  RsRef<Effect> m_randomEffect;
  Range<float> m_randomEffectDistance{0.0f, 0.0f};
  Range<float> m_randomEffectInterval{0.0f, 0.0f};
  Color m_randomEffectColor{1.0f, 1.0f, 1.0f, 1.0f};

  Array<WSWeatherEffect> m_worldSpaceEffects{kMem_Container};
  RsRef<OceanData> m_oceanData;
  Array<Name> m_tags{kMem_Container};
};

// Empty when every number and colour is finite and every range ordered; else the
// first fault, naming its attribute.
String CheckWeather(const Weather& weather);

// Hands the type its manager and text form (start-up, once; repeating is harmless).
void RegisterWeatherType();

// A weather from text, or null after logging why on "Rsrc" (`source` names the
// text in the messages). Tests, tools and fuzzing.
Weather* ReadWeatherText(const char* text, uint32_t length, const char* source);
String WriteWeatherText(const Weather& weather);
