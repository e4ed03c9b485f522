// A climate's periods in both text forms of their per-type arrays, the faults a
// text is refused for, and the weather pick's walk over absolute probabilities.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "support/LogCapture.h"
#include "world/WorldEnums.h"
#include "world/level/Climate.h"
#include "world/level/LevelFixture.h"

// Gives the climate tests a folder of empty weather files and short ways to parse a text and name
// a reference. Parsing goes through the real reader, so a refused text shows up as a null pointer
// plus lines in the log.
class ClimateTest : public LevelResourceFixture {
 protected:
  static void SetUpTestSuite() {
    LevelResourceFixture::SetUpTestSuite();
    // The texts spell weather types by name, such as kWEATHER_Rain, so the enums have to be
    // registered before anything is read.
    RegisterWorldEnums();
  }
  // References resolve to files that exist.
  void SetUp() override {
    for (const char* name :
         {"Base", "Rain", "HalfA", "HalfB", "Quarter", "Day", "Night", "Dusk", "A"})
      m_dir.Write(std::string("Weathers/") + name + ".Wethr", "");
    // One of the refused texts names @A.Wethr without a folder; with the file there, the bad
    // probability is the fault it shows.
    m_dir.Write("A.Wethr", "");
    LevelResourceFixture::SetUp();
  }
  // The caller owns the climate, and null means the text was refused. "Test.Climt" is the name the
  // log lines carry.
  static std::unique_ptr<Climate> Read(const std::string& text) {
    return std::unique_ptr<Climate>(
        ReadClimateText(text.data(), uint32_t(text.size()), "Test.Climt"));
  }
  // Gives the short name, without the folder and in lower case: "Weathers/Night.Wethr" comes back
  // as "night.wethr". An empty string stands for a null reference.
  static std::string Name(const RsRef<Weather>& weather) {
    return weather.IsNull() ? std::string()
                            : std::string(RsRef<Weather>::GetShortName(weather.GetHandle()));
  }
};

// A list fills the rows by position and a braced block by enum name. The weathers [Night, Rain]
// land in Default and Rain, rows 0 and 1, while the chances name Rain first and still reach the
// right rows. Rows the text leaves out stay null or 0.
TEST_F(ClimateTest, PeriodsReadInBothFormsAndWriteBack) {
  auto climate = Read(
      "Climate { TimesOfDay = [ TimePeriod { StartTime = 21:00:00; EndTime = 3:00:00;"
      "  PossibleWeather = [ @Weathers/Night.Wethr, @Weathers/Rain.Wethr ];"
      "  WeatherChances = { kWEATHER_Rain = 0.3; kWEATHER_Default = 0.7; };"
      "  PossibleWeatherVariations = { kWEATHER_Default = [ <@Weathers/Dusk.Wethr, 0.25> ]; }; },"
      "  TimePeriod { StartTime = 10:00:00; EndTime = 16:00:00; } ]; }");
  ASSERT_TRUE(climate);
  ASSERT_EQ(climate->m_timesOfDay.Count(), 2u);
  const TimePeriod& night = climate->m_timesOfDay[0];
  EXPECT_EQ(night.m_startTime.hours, 21u);
  EXPECT_EQ(night.m_endTime.hours, 3u);
  EXPECT_EQ(Name(night.m_possibleWeather[kWEATHER_Default]), "night.wethr");
  EXPECT_EQ(Name(night.m_possibleWeather[kWEATHER_Rain]), "rain.wethr");
  EXPECT_TRUE(night.m_possibleWeather[kWEATHER_Snow].IsNull());
  EXPECT_FLOAT_EQ(night.m_weatherChances[kWEATHER_Default], 0.7f);
  EXPECT_FLOAT_EQ(night.m_weatherChances[kWEATHER_Rain], 0.3f);
  EXPECT_EQ(night.m_weatherChances[kWEATHER_Vortex], 0.0f);
  ASSERT_EQ(night.m_possibleWeatherVariations[kWEATHER_Default].Count(), 1u);
  EXPECT_FLOAT_EQ(night.m_possibleWeatherVariations[kWEATHER_Default][0].probability, 0.25f);
  // The second period starts from the defaults.
  const TimePeriod& day = climate->m_timesOfDay[1];
  EXPECT_TRUE(day.m_possibleWeather[kWEATHER_Default].IsNull());
  EXPECT_EQ(day.m_weatherChances[kWEATHER_Default], 0.0f);
  EXPECT_EQ(day.m_possibleWeatherVariations[kWEATHER_Default].Count(), 0u);

  const std::string written = WriteClimateText(*climate).CStr();
  EXPECT_NE(written.find("TimePeriod"), std::string::npos) << written;
  auto again = Read(written);
  ASSERT_TRUE(again) << written;
  // Compares the two written texts, not the source, since the writer has its own layout. Equal
  // texts show that a write followed by a read loses nothing the writer puts out.
  EXPECT_EQ(std::string(WriteClimateText(*again).CStr()), written);
  EXPECT_EQ(Name(again->m_timesOfDay[0].m_possibleWeatherVariations[0][0].weather), "dusk.wethr");

  // A copy holds its own variation lists.
  TimePeriod copy = night;
  // Emptying the copy's list must leave the original's count at 1; a shared list would drop to 0.
  copy.m_possibleWeatherVariations[0].Clear();
  EXPECT_EQ(night.m_possibleWeatherVariations[0].Count(), 1u);
}

// There are seven rows, 0 to 6. The seventh value puts 7 in row 6 and the eighth replaces it with
// 8; the text is still accepted, with just a warning.
TEST_F(ClimateTest, AnEighthValueOverwritesTheSeventhWithAWarning) {
  LogCapture log;
  auto climate = Read(
      "Climate { TimesOfDay = [ TimePeriod { WeatherChances = [ 1, 2, 3, 4, 5, 6, 7, 8 ]; } ]; }");
  ASSERT_TRUE(climate);
  const TimePeriod& p = climate->m_timesOfDay[0];
  EXPECT_EQ(p.m_weatherChances[5], 6.0f);
  EXPECT_EQ(p.m_weatherChances[6], 8.0f);
  EXPECT_TRUE(log.Contains("8 values for 7 weather types"));
}

// An unknown name such as kWEATHER_Hail reads as -1 and is refused like kWEATHER_Invalid. 1e40 is
// beyond what a float can hold, and negative chances or probabilities are refused too. For bad
// values the message gives the path, so TimesOfDay[1].WeatherChances[1] points at the second value
// of the second period.
TEST_F(ClimateTest, BadTextsAreRefusedNamingTheFault) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"Climate { TimesOfDay = [ TimePeriod { WeatherChances = { kWEATHER_Invalid = 1; }; } ]; }",
       "invalid enum value (kWEATHER_Invalid = -1, limit 7)"},
      {"Climate { TimesOfDay = [ TimePeriod { WeatherChances = { kWEATHER_Hail = 1; }; } ]; }",
       "invalid enum value (kWEATHER_Hail = -1, limit 7)"},
      {"Climate { TimesOfDay = [ TimePeriod { WeatherChances = 0.5; } ]; }", "Test.Climt"},
      {"Climate { TimesOfDay = [ TimePeriod { WeatherChances = [ 1e40 ]; } ]; }",
       "TimesOfDay[0].WeatherChances[0]"},
      {"Climate { TimesOfDay = [ TimePeriod {}, TimePeriod { WeatherChances = [ 0, -0.5 ]; } ]; }",
       "TimesOfDay[1].WeatherChances[1] is -0.5"},
      {"Climate { TimesOfDay = [ TimePeriod { PossibleWeatherVariations = [ [ <@A.Wethr, -1> ] ]; "
       "} ]; }",
       "PossibleWeatherVariations[0][0] has the probability -1"},
      {"Climate { TimesOfDay = [ TimePeriod { StartTime = nan; } ]; }", "Test.Climt"},
      {"Effect { }", "Test.Climt"},
  };
  for (const auto& c : cases) {
    // A fresh capture per row, so that a line logged for one text cannot satisfy the check of the
    // next.
    LogCapture log;
    EXPECT_FALSE(Read(c.text)) << c.text;
    EXPECT_TRUE(log.Contains(c.line)) << c.text;
    EXPECT_TRUE(log.Contains("Test.Climt")) << c.text;
  }
}

TEST_F(ClimateTest, AnEmptyClimateHasNoPeriods) {
  auto climate = Read("Climate { }");
  ASSERT_TRUE(climate);
  EXPECT_EQ(climate->m_timesOfDay.Count(), 0u);
}

// Variations are not scaled to add up to 1. The two halves of Rain use up the whole range, so its
// base weather is not picked. Snow has a single variation at 0.25 and no base, so about three
// draws in four give a null reference.
TEST_F(ClimateTest, PickWalksTheVariationsAsAbsoluteProbabilities) {
  TimePeriod p;
  p.m_possibleWeather[kWEATHER_Default] = Ref<Weather>("Weathers/Base.Wethr");
  p.m_possibleWeather[kWEATHER_Rain] = Ref<Weather>("Weathers/Rain.Wethr");
  p.m_possibleWeatherVariations[kWEATHER_Rain].Add({Ref<Weather>("Weathers/HalfA.Wethr"), 0.5f});
  p.m_possibleWeatherVariations[kWEATHER_Rain].Add({Ref<Weather>("Weathers/HalfB.Wethr"), 0.5f});
  p.m_possibleWeatherVariations[kWEATHER_Snow].Add({Ref<Weather>("Weathers/Quarter.Wethr"), 0.25f});
  Random random(7);
  int halfA = 0, quarter = 0, none = 0;
  constexpr int kDraws = 4000;
  for (int i = 0; i < kDraws; ++i) {
    EXPECT_EQ(Name(p.PickWeather(kWEATHER_Default, random)), "base.wethr");
    const std::string rain = Name(p.PickWeather(kWEATHER_Rain, random));
    ASSERT_TRUE(rain == "halfa.wethr" || rain == "halfb.wethr") << rain;
    halfA += rain == "halfa.wethr";
    const std::string snow = Name(p.PickWeather(kWEATHER_Snow, random));
    quarter += snow == "quarter.wethr";
    none += snow.empty();
  }
  // The fixed seed makes the counts repeatable. The tolerance is 400 of 4000 draws, around the
  // expected 2000 here and 1000 below.
  EXPECT_NEAR(halfA, kDraws / 2, kDraws / 10);
  EXPECT_NEAR(quarter, kDraws / 4, kDraws / 10);
  EXPECT_EQ(quarter + none, kDraws);
  // Out-of-range types pick nothing and draw nothing.
  const uint32_t next = random.PeekUInt32();
  EXPECT_TRUE(p.PickWeather(kWEATHER_Invalid, random).IsNull());
  // 7 is one past the last row. The peeked value stays the same across both calls, which shows
  // that neither consumed a random number.
  EXPECT_TRUE(p.PickWeather(7, random).IsNull());
  EXPECT_EQ(random.PeekUInt32(), next);
}

namespace {

// Whole hours are enough here. An end before the start, as in Period(21, 3), means a period that
// runs across midnight.
TimePeriod Period(uint32_t startHours, uint32_t endHours) {
  TimePeriod p;
  p.m_startTime.hours = startHours;
  p.m_endTime.hours = endHours;
  return p;
}

}  // namespace

// Inside a period, both ends included, current and next are the same and the blend is 0. In a gap
// the blend is the share of it that has passed: at 23:00 the gap from 18:00 to 08:00 is 5 of 14
// hours in, and at 07:30 it is 13.5 of 14. At 17:30 the second climate is 1.5 of 2 hours past
// 16:00, so 0.75.
TEST_F(ClimateTest, TheTimeFallsInAPeriodOrFadesAcrossTheGapAfterIt) {
  Climate two;  // 08-12 and 14-18: the gap across midnight runs 18:00 to 08:00
  two.m_timesOfDay.Add(Period(8, 12));
  two.m_timesOfDay.Add(Period(14, 18));
  Climate vale;  // dawn, day, dusk, and a night across midnight
  vale.m_timesOfDay.Add(Period(5, 8));
  vale.m_timesOfDay.Add(Period(10, 16));
  vale.m_timesOfDay.Add(Period(18, 19));
  vale.m_timesOfDay.Add(Period(21, 3));
  const struct {
    const Climate* climate;
    float hours;
    int current, next;
    float blend;
  } cases[] = {
      {&two, 13, 0, 1, 0.5f},
      {&two, 12, 0, 0, 0.0f},
      {&two, 14, 1, 1, 0.0f},
      {&two, 8, 0, 0, 0.0f},
      {&two, 1, 1, 0, 0.5f},
      {&two, 23, 1, 0, 5.0f / 14.0f},
      {&two, 18.5f, 1, 0, 0.5f / 14.0f},
      {&two, 7.5f, 1, 0, 13.5f / 14.0f},
      {&vale, 23, 3, 3, 0.0f},
      {&vale, 2, 3, 3, 0.0f},
      {&vale, 4, 3, 0, 0.5f},
      {&vale, 9, 0, 1, 0.5f},
      {&vale, 17.5f, 1, 2, 0.75f},
  };
  for (const auto& c : cases) {
    ClimatePeriodPosition at;
    // FindClimatePeriod takes the time of day in seconds, hence the 3600.
    ASSERT_TRUE(FindClimatePeriod(*c.climate, c.hours * 3600.0f, at)) << c.hours;
    EXPECT_EQ(at.current, c.current) << c.hours;
    EXPECT_EQ(at.next, c.next) << c.hours;
    EXPECT_NEAR(at.blend, c.blend, 1e-4f) << c.hours;
  }
  Climate none;
  // Filled with values beforehand to show that a climate without periods returns false and leaves
  // the result as it was.
  ClimatePeriodPosition kept{2, 3, 0.25f};
  EXPECT_FALSE(FindClimatePeriod(none, 0.0f, kept));
  EXPECT_EQ(kept.current, 2);
  EXPECT_EQ(kept.blend, 0.25f);
}

TEST_F(ClimateTest, TheChoiceFollowsTheChancesAndPassesOverRowsWithoutAWeather) {
  TimePeriod p;
  p.m_possibleWeather[kWEATHER_Default] = Ref<Weather>("Weathers/Day.Wethr");
  p.m_possibleWeather[kWEATHER_Rain] = Ref<Weather>("Weathers/Rain.Wethr");
  p.m_weatherChances[kWEATHER_Default] = 0.7f;
  p.m_weatherChances[kWEATHER_Rain] = 0.3f;
  // The chance of such a row must not count. Rain is expected in 0.3 of 2000 draws, 600 give or
  // take 100; if Snow's 0.5 were part of the total, Rain would fall to 0.3 / 1.5, about 400, and
  // fail the check.
  p.m_weatherChances[kWEATHER_Snow] = 0.5f;  // a row whose weather is none
  Random random(11);
  int rain = 0;
  constexpr int kDraws = 2000;
  for (int i = 0; i < kDraws; ++i) {
    // -1 forces no row, so the chances decide.
    const WeatherChoice c = ChooseWeather(p, -1, random);
    ASSERT_TRUE(c.row == kWEATHER_Default || c.row == kWEATHER_Rain) << c.row;
    EXPECT_FALSE(c.weather.IsNull());
    rain += c.row == kWEATHER_Rain;
  }
  EXPECT_NEAR(rain, kDraws * 3 / 10, kDraws / 20);
  // A forced row with a weather wins; one without falls back to the chances.
  EXPECT_EQ(ChooseWeather(p, kWEATHER_Rain, random).row, kWEATHER_Rain);
  const WeatherChoice fell = ChooseWeather(p, kWEATHER_Snow, random);
  EXPECT_TRUE(fell.row == kWEATHER_Default || fell.row == kWEATHER_Rain);
  // Chances that miss every row with a weather take the first one that has one.
  TimePeriod onlyRain;
  onlyRain.m_possibleWeather[kWEATHER_Rain] = Ref<Weather>("Weathers/Rain.Wethr");
  onlyRain.m_weatherChances[kWEATHER_Default] = 1.0f;
  // All the chance lies on Default, which has no weather, so the choice falls through to Rain
  // although its own chance is 0.
  EXPECT_EQ(ChooseWeather(onlyRain, -1, random).row, kWEATHER_Rain);
  const WeatherChoice nothing = ChooseWeather(TimePeriod(), -1, random);
  // Row 0 is also kWEATHER_Default, so a caller has to look at the weather, not the row, to see
  // that nothing was chosen.
  EXPECT_EQ(nothing.row, 0);
  EXPECT_TRUE(nothing.weather.IsNull());
  // The same seed chooses the same rows.
  Random a(5), b(5);
  // Both generators have to be drawn from equally often, so each pass makes one choice with each.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ChooseWeather(p, -1, a).row, ChooseWeather(p, -1, b).row);
}
