/*
 * Describes a weather's members as named attributes, reads and writes it as text through them, and
 * refuses a text whose numbers break its rules. RegisterWeatherType hands the real settings to the
 * weather descriptor and puts LoadWeatherFile in place of the plain text loader.
 * ReadWeatherResource builds a separate object, runs CheckWeather on it, and then either stores it
 * in an empty slot or copies it into the weather already there; ReadWeatherText goes through the
 * same function. A thread-local pointer carries the name used in the log lines and is set around a
 * read.
 */
#include "scene/Weather.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "reflect/MathText.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/RsManager.h"
#include "world/level/LevelData.h"
#include "world/level/OceanData.h"

// ---- WSWeatherEffect

REFLECT_DEFINE_STRUCT(WSWeatherEffect, "class WSWeatherEffect")

void WSWeatherEffect::DeclareAttributes(AttributeList& list) {
  using E = WSWeatherEffect;
  // CheckWeather tests the four numeric members below by name, because its attribute loop does not
  // reach into array elements. A numeric member added here needs a test there as well.
  REFLECT_MEMBER(list, E, m_effect, "Effect")->SetDescription("The effect to start");
  REFLECT_MEMBER(list, E, m_triggerInterval, "TriggerInterval")
      ->SetDescription("Seconds between two starts, drawn from the range each time");
  REFLECT_MEMBER(list, E, m_position, "Position")
      ->SetDescription("World position at which the effect starts");
  REFLECT_MEMBER(list, E, m_orientation, "Orientation")
      ->SetDescription("Orientation of the started effect");
  REFLECT_MEMBER(list, E, m_color, "Color")
      ->SetDescription("Colour of the started effect; its alpha follows the weather's weight");
}

// ---- Weather

RTTI_DEFINE_CLASS(Weather, RTTIObject, kMem_GameRsrc)

Weather::Weather() {
  // A weather adds its bloom changes to the scene's; the record's own defaults
  // are a whole bloom setting.
  m_post.m_bloomRangeDelta = {0.0f, 0.0f};
  m_post.m_bloomStrengthDelta = 0.0f;
}

// Stores the reciprocal: a scale of 4 becomes 0.25. Zero and negative values are raised to 0.001,
// so the stored inverse is at most about 1000 and the division never meets zero.
void Weather::SetSunScale(float value) {
  m_lighting.sunScaleInverse = 1.0f / std::max(value, 0.001f);
  // The clamp lets a NaN through, because std::max returns its first argument when the comparison
  // is false; its reciprocal is NaN too and becomes a neutral 1.
  if (!std::isfinite(m_lighting.sunScaleInverse)) m_lighting.sunScaleInverse = 1.0f;
}

// The strings passed as names are the keys of the text form, so renaming one changes which texts
// can be read. A member added here also needs a line in TakeWeather, and one that holds numbers in
// a type HoldsFloatsOnly does not list needs its own test in CheckWeather.
void Weather::DeclareAttributes(AttributeList& list) {
  using W = Weather;
  auto field = [](Attribute* a, const char* help) {
    a->SetDescription(help);
    return a;
  };
// The member argument may be a path into a nested record: m_lighting.sunColor becomes an attribute
// of Weather itself, with its offset counted from the start of the Weather.
#define WEATHER_FIELD(member, name, help) field(REFLECT_MEMBER(list, W, member, name), help)
  WEATHER_FIELD(m_lighting.sunDeclination, "SunDeclination", "Declination of the sun's path");
  WEATHER_FIELD(m_lighting.sunRotation, "SunRotation", "Rotation of the sun's path");
  WEATHER_FIELD(m_lighting.skyColorZenith, "SkyColorZenith", "Sky colour at the zenith");
  WEATHER_FIELD(m_lighting.skyIntensityZenith, "SkyIntensityZenith", "Sky intensity at the zenith");
  WEATHER_FIELD(m_lighting.skyColorHorizon, "SkyColorHorizon", "Sky colour at the horizon");
  WEATHER_FIELD(m_lighting.skyIntensityHorizon, "SkyIntensityHorizon",
                "Sky intensity at the horizon");
  WEATHER_FIELD(m_lighting.skyBoxFogAmount, "SkyBoxFogAmount", "Fog applied to the sky box");
  WEATHER_FIELD(m_lighting.skyDitherScale, "SkyDitherScale", "Scale of the sky's dithering");
  WEATHER_FIELD(m_lighting.skyDitherStrength, "SkyDitherStrength",
                "Strength of the sky's dithering");
  WEATHER_FIELD(m_lighting.sunTexture, "SunTexture", "Texture of the sun");
  WEATHER_FIELD(m_lighting.sunIntensity, "SunIntensity", "Intensity of the sun");
  WEATHER_FIELD(m_lighting.sunColor, "SunColor", "Colour of the sun");
  // The stored value is the inverse, so the scale in the text goes through the accessor pair:
  // reading a SunScale of 2 leaves 0.5 in m_lighting.
  field(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, W>(
                               "SunScale", &W::GetSunScale, &W::SetSunScale)),
        "Scale of the sun (at least 0.001)");
  WEATHER_FIELD(m_lighting.horizonFogAngle, "HorizonFogAngle", "Angle of the fog at the horizon");
  WEATHER_FIELD(m_sunLight, "SunLight", "The sun's light");
  WEATHER_FIELD(m_skyLight, "SkyLight", "The sky's light");
  WEATHER_FIELD(m_lighting.rimLightColor, "RimLightColor", "Colour of the rim light");
  WEATHER_FIELD(m_lighting.rimLightIntensity, "RimLightIntensity", "Intensity of the rim light");
  WEATHER_FIELD(m_lighting.rimLightWidth, "RimLightWidth", "Width of the rim light");
  WEATHER_FIELD(m_lighting.rimLightShadowFactor, "RimLightShadowFactor",
                "Shadowing of the rim light");
  WEATHER_FIELD(m_lighting.shadowColor, "ShadowColor", "Colour of shadows");
  WEATHER_FIELD(m_lighting.terrainAOStrength, "TerrainAOStrength",
                "Strength of the terrain's ambient occlusion");
  WEATHER_FIELD(m_lighting.ssaoSampleWidth, "SSAOSampleWidth",
                "Sample width of the screen-space ambient occlusion");
  WEATHER_FIELD(m_lighting.ssaoSampleDepth, "SSAOSampleDepth",
                "Sample depth of the screen-space ambient occlusion");
  WEATHER_FIELD(m_lighting.ssaoSampleCutoff, "SSAOSampleCutoff",
                "Sample cutoff of the screen-space ambient occlusion");
  WEATHER_FIELD(m_lighting.ssaoSampleCutoffSlope, "SSAOSampleCutoffSlope", "Slope of that cutoff");
  WEATHER_FIELD(m_lighting.environmentMap, "EnvironmentMap", "Environment map");
  WEATHER_FIELD(m_lighting.environmentMapColor, "EnvironmentMapColor",
                "Colour of the environment map");
  WEATHER_FIELD(m_lighting.environmentMapIntensity, "EnvironmentMapIntensity",
                "Intensity of the environment map");
  WEATHER_FIELD(m_lighting.environmentMapShadowFactor, "EnvironmentMapShadowFactor",
                "Shadowing of the environment map");
  WEATHER_FIELD(m_lighting.averageEnvironmentColor, "AverageEnvironmentColor",
                "Average colour of the environment");
  WEATHER_FIELD(m_lighting.averageEnvironmentIntensity, "AverageEnvironmentIntensity",
                "Average intensity of the environment");
  WEATHER_FIELD(m_lighting.averageLightColor, "AverageLightColor", "Average colour of the light");
  WEATHER_FIELD(m_lighting.averageLightIntensity, "AverageLightIntensity",
                "Average intensity of the light");

  // The record as a whole and its members, listed one by one below, cover the same memory. The
  // loop in CheckWeather passes over the record and tests the members, so a float in it is tested
  // through its own line. The post-processing and performance records are listed in the same way.
  WEATHER_FIELD(m_fog, "FogSettings", "The fog as a whole");
  WEATHER_FIELD(m_fog.m_fogColor, "FogColor", "Fog colour");
  WEATHER_FIELD(m_fog.m_fogBrightness, "FogBrightness", "Fog brightness");
  WEATHER_FIELD(m_fog.m_fogDensity, "FogDensity", "Fog density");
  WEATHER_FIELD(m_fog.m_fogHeightMinDensity, "FogHeightMinDensity",
                "Minimum density of the height fog");
  WEATHER_FIELD(m_fog.m_fogRange, "FogRange", "Distance range of the fog");
  WEATHER_FIELD(m_fog.m_fogHeightFade, "FogHeightFade", "Height range over which the fog fades");

  WEATHER_FIELD(m_post, "PostSettings", "The post-processing as a whole");
  WEATHER_FIELD(m_post.m_exposure, "Exposure", "Exposure");
  WEATHER_FIELD(m_post.m_whitePoint, "WhitePoint", "White point");
  WEATHER_FIELD(m_post.m_bloomRangeDelta, "BloomRangeDelta", "Change of the bloom range");
  WEATHER_FIELD(m_post.m_bloomStrengthDelta, "BloomStrengthDelta", "Change of the bloom strength");
  WEATHER_FIELD(m_post.m_bloomColorMask, "BloomColorMask", "Colour mask of the bloom");
  WEATHER_FIELD(m_post.m_dofBlurMultiplier, "DOFBlurMultiplier",
                "Multiplier of the depth-of-field blur");
  WEATHER_FIELD(m_post.m_dofPlaneOffsets, "DOFPlaneOffsets",
                "Offsets of the depth-of-field planes");
  WEATHER_FIELD(m_post.m_dofFocusRangeOffset, "DOFFocusRangeOffset",
                "Offset of the depth-of-field focus range");
  WEATHER_FIELD(m_post.m_saturation, "Saturation", "Saturation change");
  WEATHER_FIELD(m_post.m_brightness, "Brightness", "Brightness change");
  WEATHER_FIELD(m_post.m_contrast, "Contrast", "Contrast");
  WEATHER_FIELD(m_post.m_postColor, "PostColor", "Colour applied in post-processing");
  WEATHER_FIELD(m_post.m_postIntensity, "PostIntensity", "Intensity of that colour");
  WEATHER_FIELD(m_post.m_postColorBalance, "PostColorBalance", "Colour balance");
  field(
      AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, W>(
                             "PostDepthControl", &W::GetPostDepthControl, &W::SetPostDepthControl)),
      "Depth control");
  WEATHER_FIELD(m_post.m_postNoiseTexture, "PostNoiseTexture", "Noise texture");
  WEATHER_FIELD(m_post.m_postNoiseTiling, "PostNoiseTiling", "Tiling of the noise texture");
  WEATHER_FIELD(m_post.m_postNoiseIntensity, "PostNoiseIntensity", "Intensity of the noise");
  WEATHER_FIELD(m_post.m_radialBlurRadius, "RadialBlurRadius", "Radius of the radial blur");
  WEATHER_FIELD(m_post.m_radialBlurStretch, "RadialBlurStretch", "Stretch of the radial blur");
  WEATHER_FIELD(m_post.m_lensReflectionStrength, "LensReflectionStrength",
                "Strength of lens reflections");
  WEATHER_FIELD(m_post.m_filmicShoulderStrength, "FilmicShoulderStrength",
                "Shoulder strength of the filmic tone curve");
  WEATHER_FIELD(m_post.m_filmicLinearStrength, "FilmicLinearStrength",
                "Linear strength of the filmic tone curve");
  WEATHER_FIELD(m_post.m_filmicLinearAngle, "FilmicLinearAngle",
                "Linear angle of the filmic tone curve");
  WEATHER_FIELD(m_post.m_filmicToeStrength, "FilmicToeStrength",
                "Toe strength of the filmic tone curve");
  WEATHER_FIELD(m_post.m_filmicToeNumerator, "FilmicToeNumerator",
                "Toe numerator of the filmic tone curve");
  WEATHER_FIELD(m_post.m_filmicToeDenominator, "FilmicToeDenominator",
                "Toe denominator of the filmic tone curve");
  WEATHER_FIELD(m_post.m_filmicWhitePoint, "FilmicWhitePoint",
                "White point of the filmic tone curve");
  WEATHER_FIELD(m_post.m_postVignetteTexture, "PostVignetteTexture", "Vignette texture");
  WEATHER_FIELD(m_post.m_skyStrengthMultiplier, "SkyStrengthMultiplier",
                "Multiplier of the sky's strength");
  WEATHER_FIELD(m_post.m_sunStrengthMultiplier, "SunStrengthMultiplier",
                "Multiplier of the sun's strength");
  WEATHER_FIELD(m_post.m_shStrengthMultiplier, "SHStrengthMultiplier",
                "Multiplier of the spherical-harmonics lighting");

  WEATHER_FIELD(m_solarEffect, "SolarEffect", "Effect kept at the sun's place in the sky");
  WEATHER_FIELD(m_solarEffectDistance, "SolarEffectDistance",
                "Distance from the viewer towards the sun at which SolarEffect stands");
  WEATHER_FIELD(m_solarEffectColor, "SolarEffectColor", "Colour of SolarEffect");
  WEATHER_FIELD(m_lunarEffect, "LunarEffect", "Effect kept opposite the sun");
  WEATHER_FIELD(m_lunarEffectDistance, "LunarEffectDistance",
                "Distance from the viewer, opposite the sun, at which LunarEffect stands");
  WEATHER_FIELD(m_lunarEffectColor, "LunarEffectColor", "Colour of LunarEffect");
  WEATHER_FIELD(m_skyEffect, "SkyEffect", "Effect kept at the viewer");
  WEATHER_FIELD(m_skyEffectColor, "SkyEffectColor", "Colour of SkyEffect");
  WEATHER_FIELD(m_precipitationEffect, "PrecipitationEffect",
                "Precipitation kept around the viewer");
  WEATHER_FIELD(m_precipitationEffectColor, "PrecipitationEffectColor",
                "Colour of the precipitation");
  WEATHER_FIELD(m_precipitationEffectVelocityScale, "PrecipitationEffectVelocityScale",
                "Factor on the viewer's movement by which the precipitation leads");
  WEATHER_FIELD(m_snapPrecipitationToGround, "SnapPrecipitationToGround",
                "Place the precipitation at ground height");
  WEATHER_FIELD(m_randomEffect, "RandomEffect",
                "Effect started from time to time somewhere around the viewer");
  WEATHER_FIELD(m_randomEffectDistance, "RandomEffectDistance",
                "Distance from the viewer of each start");
  WEATHER_FIELD(m_randomEffectInterval, "RandomEffectInterval", "Seconds until the next start");
  WEATHER_FIELD(m_randomEffectColor, "RandomEffectColor", "Colour of each RandomEffect");
  WEATHER_FIELD(m_worldSpaceEffects, "WorldSpaceEffects", "Effects at fixed places in the world");
  WEATHER_FIELD(m_windDirection, "WindDirection", "Wind direction");
  WEATHER_FIELD(m_windDirectionRandomScale, "WindDirectionRandomScale",
                "Random variation of the wind direction");
  WEATHER_FIELD(m_windDirectionRandomRate, "WindDirectionRandomRate", "Rate of that variation");
  WEATHER_FIELD(m_windStrength, "WindStrength", "Wind strength");
  WEATHER_FIELD(m_windStrengthRandomScale, "WindStrengthRandomScale",
                "Random variation of the wind strength");
  WEATHER_FIELD(m_windStrengthRandomRate, "WindStrengthRandomRate", "Rate of that variation");
  WEATHER_FIELD(m_oceanData, "OceanData", "Ocean surface settings");

  WEATHER_FIELD(m_perf, "PerfSettings", "The performance scales as a whole");
  WEATHER_FIELD(m_perf.m_detailCullingScale, "DetailCullingScale",
                "Scale of detail culling distances");
  WEATHER_FIELD(m_perf.m_shaderLODScale, "ShaderLODScale",
                "Scale of shader level-of-detail distances");
  WEATHER_FIELD(m_perf.m_shadowRangeScale, "ShadowRangeScale", "Scale of the shadow range");
  WEATHER_FIELD(m_perf.m_ambMeshDensityScale, "AmbMeshDensityScale",
                "Scale of the ambient-mesh density");
  WEATHER_FIELD(m_tags, "Tags", "Tags of the weather");
#undef WEATHER_FIELD
}

namespace {

// Steps through the bytes as floats; memcpy reads each one without requiring alignment. Twelve
// bytes give three tests, a tail shorter than a float is ignored, and a size below 4 passes. The
// caller must know that the bytes are floats.
bool AllFinite(const void* at, size_t bytes) {
  const char* p = static_cast<const char*>(at);
  for (size_t i = 0; i + sizeof(float) <= bytes; i += sizeof(float)) {
    float f;
    memcpy(&f, p + i, sizeof f);
    if (!std::isfinite(f)) return false;
  }
  return true;
}

// Attributes whose values are nothing but floats.
bool HoldsFloatsOnly(std::type_index type) {
  // A type belongs here only if its bytes are floats throughout, with no other members or padding.
  // AllFinite would misread anything else: a 32-bit integer -1 has the bit pattern of a NaN, so a
  // good weather would be refused.
  return type == TypeIdOf<float>() || type == TypeIdOf<vec2>() || type == TypeIdOf<vec3>() ||
         type == TypeIdOf<vec4>() || type == TypeIdOf<Color>() ||
         type == TypeIdOf<Range<float>>() || type == TypeIdOf<Euler>();
}

}  // namespace

// Returns an empty string for an accepted weather, otherwise a sentence about the first fault
// found, so a text with several faults shows them one at a time. The weather is not changed.
String CheckWeather(const Weather& weather) {
  String why;
  const AttributeList& list = Weather::GetAttributes();
  const char* base = reinterpret_cast<const char*>(&weather);
  for (uint32_t i = 0; i < list.Count(); ++i) {
    const Attribute* a = list[i];
    // An attribute with member size 0 has no bytes to look at. Records and arrays are skipped by
    // type; the lights and the world-space effects get their own tests below.
    if (!a->GetMemberSize() || !HoldsFloatsOnly(a->GetValueType())) continue;
    if (!AllFinite(base + a->GetMemberOffset(), a->GetMemberSize())) {
      why.Format("%s is not finite", a->GetName().CStr());
      return why;
    }
  }
  // Both values are declared through accessors, so what the getters return is tested here, not the
  // stored fields.
  if (!std::isfinite(weather.GetSunScale()) || !std::isfinite(weather.GetPostDepthControl())) {
    why = "SunScale or PostDepthControl is not finite";
    return why;
  }
  const struct {
    const char* name;
    const RSALight& light;
  } lights[] = {{"SunLight", weather.m_sunLight}, {"SkyLight", weather.m_skyLight}};
  for (const auto& l : lights)
    if (!AllFinite(&l.light.color, sizeof l.light.color) || !std::isfinite(l.light.intensity) ||
        !std::isfinite(l.light.specularIntensity) || !std::isfinite(l.light.specularShadowFactor)) {
      why.Format("%s is not finite", l.name);
      return why;
    }
  for (uint32_t i = 0; i < weather.m_worldSpaceEffects.Count(); ++i) {
    const WSWeatherEffect& e = weather.m_worldSpaceEffects[i];
    // The numbers are tested before the order of the interval, because comparisons with a NaN are
    // false and would let it through the range test.
    if (!AllFinite(&e.m_triggerInterval, sizeof e.m_triggerInterval) ||
        !AllFinite(&e.m_position, sizeof e.m_position) ||
        !AllFinite(&e.m_orientation, sizeof e.m_orientation) ||
        !AllFinite(&e.m_color, sizeof e.m_color)) {
      why.Format("WorldSpaceEffects[%u] is not finite", i);
      return why;
    }
    // Equal ends are allowed: 3 to 3 and 0 to 0 pass, while 5 to 2 and -1 to 4 are refused.
    if (e.m_triggerInterval.min < 0.0f || e.m_triggerInterval.max < e.m_triggerInterval.min) {
      why.Format("WorldSpaceEffects[%u].TriggerInterval is not an ordered range of seconds", i);
      return why;
    }
  }
  // The same rule as for the effects' intervals; a weather with no random effect is held to it
  // too.
  if (weather.m_randomEffectInterval.min < 0.0f ||
      weather.m_randomEffectInterval.max < weather.m_randomEffectInterval.min) {
    why = "RandomEffectInterval is not an ordered range of seconds";
    return why;
  }
  return why;
}

namespace {

// Name for the log lines of ReadWeatherResource, whose signature has no room for it. There is one
// pointer per thread, so parallel loads do not mix their names. It borrows the caller's string and
// is put back when the call ends, so it must not be kept.
thread_local const char* t_weatherSource = nullptr;

// Copies member by member into an object that stays where it is, so pointers to the weather in the
// slot remain valid and see the new values. A member left out of this list would keep its old
// value after a reload. SunScale needs no line, since it lives in m_lighting as its inverse.
void TakeWeather(Weather& to, Weather& from) {
  to.m_windDirection = from.m_windDirection;
  to.m_windDirectionRandomScale = from.m_windDirectionRandomScale;
  to.m_windDirectionRandomRate = from.m_windDirectionRandomRate;
  to.m_windStrength = from.m_windStrength;
  to.m_windStrengthRandomScale = from.m_windStrengthRandomScale;
  to.m_windStrengthRandomRate = from.m_windStrengthRandomRate;
  to.m_fog = from.m_fog;
  to.m_lighting = from.m_lighting;
  to.m_post = from.m_post;
  to.m_perf = from.m_perf;
  to.m_sunLight = from.m_sunLight;
  to.m_skyLight = from.m_skyLight;
  to.m_solarEffect = from.m_solarEffect;
  to.m_solarEffectDistance = from.m_solarEffectDistance;
  to.m_solarEffectColor = from.m_solarEffectColor;
  to.m_lunarEffect = from.m_lunarEffect;
  to.m_lunarEffectDistance = from.m_lunarEffectDistance;
  to.m_lunarEffectColor = from.m_lunarEffectColor;
  to.m_skyEffect = from.m_skyEffect;
  to.m_skyEffectColor = from.m_skyEffectColor;
  to.m_precipitationEffect = from.m_precipitationEffect;
  to.m_precipitationEffectColor = from.m_precipitationEffectColor;
  to.m_precipitationEffectVelocityScale = from.m_precipitationEffectVelocityScale;
  to.m_snapPrecipitationToGround = from.m_snapPrecipitationToGround;
  to.m_randomEffect = from.m_randomEffect;
  to.m_randomEffectDistance = from.m_randomEffectDistance;
  to.m_randomEffectInterval = from.m_randomEffectInterval;
  to.m_randomEffectColor = from.m_randomEffectColor;
  to.m_worldSpaceEffects = from.m_worldSpaceEffects;
  to.m_oceanData = from.m_oceanData;
  to.m_tags = from.m_tags;
}

// On entry the slot is empty or holds a weather to be refreshed. On return it holds a checked
// weather or null, except after a written null, which leaves it as it was. The new text is read
// into a separate object, so a refused one never leaves the held weather half changed.
void ReadWeatherResource(void** slot, InputDataStream& stream) {
  const char* source = t_weatherSource ? t_weatherSource : "Weather";
  // A written null is a valid text and logs nothing. The end test comes first, so an empty text is
  // not asked for a null and goes on to the read below.
  if (!stream.AtEnd() && stream.ReadNull()) return;
  RTTIObject* object = nullptr;
  ReadObject(stream, object);
  // A wrong class is only reported on the stream here, so that the one branch below logs and
  // deletes for this cause and for a failed read alike.
  if (object && !object->GetType()->IsA(Weather::StaticType()))
    stream.ReportError(
        String::Formatted("'%s' is not a Weather", object->GetType()->GetName().CStr()));
  if (!object || stream.HasError()) {
    LOG_ERROR(kLogCh_Rsrc, "%s: the weather text was refused", source);
    delete object;
    *slot = nullptr;  // a refused text loads as nothing, never as defaults
    return;
  }
  Weather* fresh = static_cast<Weather*>(object);
  const String why = CheckWeather(*fresh);
  if (!why.IsEmpty()) {
    LOG_ERROR(kLogCh_Rsrc, "%s: refused: %s", source, why.CStr());
    delete fresh;
    *slot = nullptr;
    return;
  }
  // On a reload the values go into the held object and the new one is deleted. With an empty slot,
  // fresh itself becomes the slot's object and lives on.
  if (auto* held = static_cast<Weather*>(*slot)) {
    TakeWeather(*held, *fresh);
    delete fresh;
    return;
  }
  *slot = fresh;
}

void WriteWeatherResource(const void* object, TextOutputDataStream& stream) {
  if (!object) {
    stream.WriteNull();
    return;
  }
  WriteObject(stream, static_cast<const Weather*>(object));
}

// Takes the place of Rs_LoadTextResourceFile in the extension list, so it must keep that
// function's signature. The previous name is saved and put back, so a load started inside another
// restores the outer file's name.
void* LoadWeatherFile(const char* path, const Rs_Descriptor* descriptor) {
  const char* outer = t_weatherSource;
  t_weatherSource = path;
  void* object = Rs_LoadTextResourceFile(path, descriptor);
  t_weatherSource = outer;
  return object;
}

RsObjectManager<Weather> g_weatherManager(kMem_GameRsrc);
Rs_Descriptor g_realWeather("Weather", "Wethr",
                            "A complete description of the atmospherics at a particular time of "
                            "day",
                            uint32_t(sizeof(Weather)), kRsCat_World, kRsFlag_KeepExtension, 0, 1,
                            &g_weatherManager);
const RTTIClassEntry kWeatherClasses[] = {RTTI_CLASS_ENTRY(Weather)};

}  // namespace

void RegisterWeatherType() {
  static const bool done = [] {
    RegisterLevelTypes();  // the placeholder's place in the type order
    RegisterClasses("weather", kWeatherClasses);
    Rs_Descriptor* type = WeatherDescriptor();
    if (type->GetManager() != &g_weatherManager &&
        type->TakeSettingsFrom(g_realWeather, &Weather::GetAttributes, &WriteWeatherResource,
                               &ReadWeatherResource)) {
      // Only entries with the plain text loader are replaced; an entry with another loader keeps
      // it. The list is handed out as const, hence the cast.
      for (const RsExtensionEntry* e = type->GetExtensionLoaders(); e; e = e->next)
        if (e->loader == &Rs_LoadTextResourceFile)
          const_cast<RsExtensionEntry*>(e)->loader = &LoadWeatherFile;
    }
    return true;
  }();
  (void)done;
}

// Returns a new weather that the caller owns, or null when the text was refused or is a written
// null. The slot starts empty, so TakeWeather is never reached from here. A null source is logged
// as "Weather".
Weather* ReadWeatherText(const char* text, uint32_t length, const char* source) {
  RegisterWeatherType();
  const char* outer = t_weatherSource;
  t_weatherSource = source;
  static const char kEmpty[1] = {0};
  // With length 0 the text pointer is not used and may be null; the stream then gets a valid
  // pointer to an empty string.
  TextInputDataStream stream(length ? text : kEmpty, length);
  void* slot = nullptr;
  ReadWeatherResource(&slot, stream);
  t_weatherSource = outer;
  return static_cast<Weather*>(slot);
}

// Takes a reference, so unlike WriteWeatherResource it has no null case. The values are not
// checked here; CheckWeather applies when a text is read.
String WriteWeatherText(const Weather& weather) {
  TextOutputDataStream out;
  WriteObject(out, &weather);
  return out.GetText();
}
