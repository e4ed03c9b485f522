// A weather's defaults, the two converted fields, the member blocks and their
// field entries over one storage, the written form, and the texts refused.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "scene/Weather.h"
#include "support/LogCapture.h"
#include "world/WorldEnums.h"
#include "world/level/Climate.h"
#include "world/level/LevelFixture.h"

class WeatherTest : public LevelResourceFixture {
 protected:
  // The enumerations and the weather type are registered once for the whole suite, before any test
  // reads a text that names them.
  static void SetUpTestSuite() {
    LevelResourceFixture::SetUpTestSuite();
    RegisterWorldEnums();
    RegisterWeatherType();
  }
  // Files for the loads in their stored form, there before the registry looks
  // names up.
  void SetUp() override {
    // Fog and Moor form a chain, a climate whose only period refers to the weather by path. Broken
    // holds a number too large for a float, so its load must fail.
    m_dir.Write("Weathers/Fog.Wethr", Stored("Weather { FogDensity = 0.75; Tags = [ Grey ]; }"));
    m_dir.Write("Places/Moor.Climt",
                Stored("Climate { TimesOfDay = [ TimePeriod { PossibleWeather = [ "
                       "@Weathers/Fog.Wethr ]; WeatherChances = [ 1 ]; } ]; }"));
    m_dir.Write("Weathers/Broken.Wethr", Stored("Weather { FogColor = <1e40, 0, 0>; }"));
    LevelResourceFixture::SetUp();
  }
  // A length word, then the text behind its version number.
  static std::string Stored(const std::string& text) {
    // The length counts the version number and the space after it, but not its own four bytes.
    // They are written lowest byte first: "Weather { }" has 11 characters, so its body has 13 and
    // the word is 13, 0, 0, 0.
    const std::string body = "1 " + text;
    const uint32_t n = uint32_t(body.size());
    const char length[4] = {char(n & 255), char(n >> 8 & 255), char(n >> 16 & 255),
                            char(n >> 24 & 255)};
    // The explicit count of 4 matters, since the length word usually contains zero bytes and a
    // plain C string would end at the first of them.
    return std::string(length, 4) + body;
  }
  // Takes bare text, without length word or version, and owns the result. A refused text gives a
  // null pointer. The fixed name is what the refusal test looks for in the log.
  static std::unique_ptr<Weather> Read(const std::string& text) {
    return std::unique_ptr<Weather>(
        ReadWeatherText(text.data(), uint32_t(text.size()), "Test.Wethr"));
  }
};

TEST_F(WeatherTest, ANewWeatherHasTheDefaults) {
  // The body is empty, so every value checked below comes from the weather's construction and none
  // from the text.
  auto read = Read("Weather { }");
  ASSERT_TRUE(read);
  for (const Weather* w : {read.get()}) {
    EXPECT_EQ(w->m_fog.m_fogRange.min, 500.0f);
    EXPECT_EQ(w->m_fog.m_fogRange.max, 1000.0f);
    EXPECT_EQ(w->m_fog.m_fogHeightFade.min, 500.0f);
    EXPECT_EQ(w->m_fog.m_fogHeightFade.max, 600.0f);
    EXPECT_EQ(w->m_windDirection.z, 1.0f);
    EXPECT_EQ(w->m_windDirection.x, 0.0f);
    EXPECT_EQ(w->m_lighting.sunDeclination, 30.0f);
    EXPECT_EQ(w->m_lighting.sunRotation, -90.0f);
    EXPECT_EQ(w->m_lighting.shadowColor.w, 0.45f);
    EXPECT_EQ(w->m_lighting.shadowColor.x, 0.0f);
    EXPECT_EQ(w->m_post.m_bloomRangeDelta.x, 0.0f);
    EXPECT_EQ(w->m_post.m_bloomRangeDelta.y, 0.0f);
    EXPECT_EQ(w->m_post.m_bloomStrengthDelta, 0.0f);
    EXPECT_TRUE(w->m_post.m_postNoiseTexture.IsNull());
    EXPECT_EQ(w->m_sunLight.intensity, 1.0f);
    EXPECT_EQ(w->m_perf.m_shadowRangeScale, 1.0f);
    EXPECT_TRUE(w->m_skyEffect.IsNull());
    EXPECT_TRUE(w->m_precipitationEffect.IsNull());
    EXPECT_TRUE(w->m_randomEffect.IsNull());
    EXPECT_TRUE(w->m_worldSpaceEffects.IsEmpty());
    EXPECT_TRUE(w->m_tags.IsEmpty());
    EXPECT_EQ(w->GetSunScale(), 1.0f);
    EXPECT_EQ(w->GetPostDepthControl(), 1.0f);
  }
}

TEST_F(WeatherTest, SunScaleAndDepthControlConvertWhatTheyStore) {
  const struct {
    float set, sunScale, depthControl;
  } cases[] = {{2.0f, 2.0f, 2.0f},
               {4.0f, 4.0f, 4.0f},
               {0.0f, 0.001f, 1e-9f},
               {-5.0f, 0.001f, -5.0f},
               {1e-8f, 0.001f, 1e-9f}};
  for (const auto& c : cases) {
    Weather w;
    w.SetSunScale(c.set);
    w.SetPostDepthControl(c.set);
    EXPECT_FLOAT_EQ(w.GetSunScale(), c.sunScale) << c.set;
    EXPECT_FLOAT_EQ(w.GetPostDepthControl(), c.depthControl) << c.set;
  }
  // Reading a text must convert exactly as the setters do: 0 is raised to the floor and 4 is
  // stored as 1 / 4 = 0.25.
  auto read = Read("Weather { SunScale = 0; PostDepthControl = 4; }");
  ASSERT_TRUE(read);
  EXPECT_FLOAT_EQ(read->GetSunScale(), 0.001f);
  EXPECT_FLOAT_EQ(read->m_post.m_postDepthControlInverse, 0.25f);
}

TEST_F(WeatherTest, BlocksAndFieldsReachOneStorageInFileOrder) {
  // A block and a single field write the same member, so whichever stands later in the text wins.
  // The later FogColor replaces the block's colour but leaves the density the block set.
  auto later = Read(
      "Weather { FogSettings = FogSettings { FogColor = <0.1,0.2,0.3>; FogDensity = 0.5; };"
      " FogColor = <0.7,0.8,0.9>; }");
  ASSERT_TRUE(later);
  EXPECT_FLOAT_EQ(later->m_fog.m_fogColor.x, 0.7f);
  EXPECT_FLOAT_EQ(later->m_fog.m_fogDensity, 0.5f);
  // The same rule the other way round: the block comes second, so its exposure of 3 replaces the 2
  // before it. A field the block does not name, such as the culling scale, has its default.
  auto earlier = Read(
      "Weather { Exposure = 2; PostSettings = PostSettings { Exposure = 3; };"
      " PerfSettings = PerfSettings { ShadowRangeScale = 0.5; }; }");
  ASSERT_TRUE(earlier);
  EXPECT_EQ(earlier->m_post.m_exposure, 3.0f);
  EXPECT_EQ(earlier->m_perf.m_shadowRangeScale, 0.5f);
  EXPECT_EQ(earlier->m_perf.m_detailCullingScale, 1.0f);
}

TEST_F(WeatherTest, EveryAttributeIsWrittenAndReadsBack) {
  auto w = Read(
      "Weather { SunColor = <1,0.5,0.25>; SunLight = RSALight { Intensity = 2; };"
      " PrecipitationEffect = @Effects/Rain.Effect; SnapPrecipitationToGround = true;"
      " RandomEffectInterval = <5,15>; Tags = [ Wet, Dark ];"
      " WorldSpaceEffects = [ WSWeatherEffect { Position = <1,2,3>; TriggerInterval = <1,2>; } ]; "
      "}");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->m_sunLight.intensity, 2.0f);
  EXPECT_TRUE(w->m_snapPrecipitationToGround);
  ASSERT_EQ(w->m_tags.Count(), 2u);
  ASSERT_EQ(w->m_worldSpaceEffects.Count(), 1u);
  EXPECT_EQ(w->m_worldSpaceEffects[0].m_position.y, 2.0f);
  // The text gives this effect no colour, so its alpha is the default.
  EXPECT_EQ(w->m_worldSpaceEffects[0].m_color.a, 1.0f);
  const std::string text = WriteWeatherText(*w).CStr();
  // The list mixes block names, single fields inside those blocks and attributes the input never
  // set, such as OceanData: default values are written out too.
  for (const char* name : {"FogSettings", "FogColor", "PostSettings", "Exposure", "PerfSettings",
                           "DetailCullingScale", "SunScale", "PostDepthControl", "SunDeclination",
                           "WSWeatherEffect", "Tags", "OceanData", "SkyLight"})
    EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
  auto again = Read(text);
  ASSERT_TRUE(again) << text;
  // Comparing the two texts covers every written attribute at once, with no need to list the
  // members here.
  EXPECT_EQ(std::string(WriteWeatherText(*again).CStr()), text);
}

TEST_F(WeatherTest, TextsWithUnusableValuesAreRefused) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"Weather { FogColor = <1e40,0,0>; }", "FogColor is not finite"},
      {"Weather { FogSettings = FogSettings { FogDensity = -1e40; }; }",
       "FogDensity is not finite"},
      {"Weather { SkyEffectColor = <1,1,1,1e39>; }", "SkyEffectColor is not finite"},
      {"Weather { SkyLight = RSALight { Intensity = 1e40; }; }", "SkyLight is not finite"},
      {"Weather { WorldSpaceEffects = [ WSWeatherEffect { Color = <1,1,1e40,1>; } ]; }",
       "WorldSpaceEffects[0] is not finite"},
      {"Weather { RandomEffectInterval = <5,-1>; }", "RandomEffectInterval"},
      {"Weather { FogColor = ; }", "Test.Wethr"},
      {"Climate { }", "is not a Weather"},
  };
  for (const auto& c : cases) {
    // Each case gets a new capture, so a line logged for an earlier text cannot satisfy a later
    // check.
    LogCapture log;
    EXPECT_FALSE(Read(c.text)) << c.text;
    EXPECT_TRUE(log.Contains(c.line)) << c.text;
    EXPECT_TRUE(log.Contains("Test.Wethr")) << c.text;
  }
}

namespace {

// A file that cannot be opened gives an empty string and no error, so the loop below checks for
// that before reading. Binary mode keeps the bytes exactly as stored.
std::string DataFile(const std::string& name) {
  std::ifstream in(std::string(SCENE_DATA_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(WeatherTest, TheDemoWeathersAndClimatesRead) {
  RegisterWorldEnums();
  for (const char* name : {"Dawn", "Day", "Dusk", "Night", "Rain"}) {
    const std::string file = std::string("Unmunged/Worlds/Vale/Weathers/") + name + ".Wethr";
    const std::string text = DataFile(file);
    ASSERT_FALSE(text.empty()) << file;
    EXPECT_TRUE(Read(text)) << file;
  }
  // The loop above has already shown that this file exists and reads, so only its values are
  // checked here.
  auto rain = Read(DataFile("Unmunged/Worlds/Vale/Weathers/Rain.Wethr"));
  ASSERT_TRUE(rain);
  EXPECT_TRUE(rain->m_snapPrecipitationToGround);
  EXPECT_EQ(rain->m_randomEffectDistance.min, 200.0f);
  EXPECT_EQ(rain->m_randomEffectInterval.max, 15.0f);
  const struct {
    const char* file;
    uint32_t periods;
  } climates[] = {{"Unmunged/Worlds/Vale/Vale.Climt", 4},
                  {"Unmunged/Worlds/Vale/Storm.Climt", 1},
                  {"Unmunged/Demo/Terrain/TwoPeriods.Climt", 2},
                  {"Unmunged/Worlds/Trelen/Cave.Climt", 1}};
  for (const auto& c : climates) {
    const std::string text = DataFile(c.file);
    // The reader hands over a plain pointer, which the unique_ptr owns; the path is passed as the
    // name of the text.
    std::unique_ptr<Climate> climate(ReadClimateText(text.data(), uint32_t(text.size()), c.file));
    ASSERT_TRUE(climate) << c.file;
    EXPECT_EQ(climate->m_timesOfDay.Count(), c.periods) << c.file;
  }
}

TEST_F(WeatherTest, WeathersAndClimatesLoadFromTheirFiles) {
  // This goes through the stored form, length word and version included, and through the registry.
  // Getting the climate must also make the weather it refers to available.
  RsRef<Climate> moor = Ref<Climate>("Places/Moor.Climt");
  const Climate* climate = moor.Get();
  ASSERT_NE(climate, nullptr);
  ASSERT_EQ(climate->m_timesOfDay.Count(), 1u);
  const Weather* fog = climate->m_timesOfDay[0].m_possibleWeather[0].Get();
  ASSERT_NE(fog, nullptr);
  EXPECT_EQ(fog->m_fog.m_fogDensity, 0.75f);
  // The capture starts after the good loads, so the line it finds can only come from the broken
  // file, whose reference gives null.
  LogCapture log;
  EXPECT_EQ(Ref<Weather>("Weathers/Broken.Wethr").Get(), nullptr);
  EXPECT_TRUE(log.Contains("FogColor is not finite"));
}
