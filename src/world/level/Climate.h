#pragma once
// The weather of a place across the day: time periods, each with the weather to
// use per weather type, alternative weathers with their chances and the chance of
// each type. A resource ("Climt") in the text form of reflected data; the climate
// manager walks its periods and picks their weathers. Main thread.
#include "core/Array.h"
#include "core/String.h"
#include "core/math/Random.h"
#include "core/math/TimeOfDay.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "resources/RsRef.h"
#include "world/WorldEnums.h"
#include "world/level/LevelPlaceholders.h"

// One alternative weather and its absolute probability. Text: "<" @name number ">".
struct WeatherVariation {
  RsRef<Weather> weather;
  float probability = 0.0f;
};
DECLARE_TYPE_SPELLING(WeatherVariation, "class Tuple<class RsRef<class Weather>,float>");
template <>
struct ValueCodec<WeatherVariation> {
  static void Write(OutputDataStream& stream, const WeatherVariation& value);
  static void Read(InputDataStream& stream, WeatherVariation& value);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(WeatherVariation& value, const CompiledWord* words,
                           const uint8_t* bytes);
};
using WeatherVariations = Array<WeatherVariation>;

struct TimePeriod {
  REFLECT_DECLARE_STRUCT(TimePeriod)

 public:
  static constexpr int kWeatherTypes = 7;

  // The weather of `type` (0 to 6): one of its variations when a draw from
  // `random` lands in one (their probabilities taken as absolute), else the
  // type's own weather.
  const RsRef<Weather>& PickWeather(int type, Random& random) const;

  RsRef<Weather> m_possibleWeather[kWeatherTypes];
  WeatherVariations m_possibleWeatherVariations[kWeatherTypes] = {
      WeatherVariations(kMem_Gameplay), WeatherVariations(kMem_Gameplay),
      WeatherVariations(kMem_Gameplay), WeatherVariations(kMem_Gameplay),
      WeatherVariations(kMem_Gameplay), WeatherVariations(kMem_Gameplay),
      WeatherVariations(kMem_Gameplay)};
  float m_weatherChances[kWeatherTypes] = {};
  TimeOfDay m_startTime;
  TimeOfDay m_endTime;
};
DECLARE_CLASS_SPELLING(TimePeriod, "class TimePeriod");

class Climate : public RTTIObject {
  RTTI_DECLARE_CLASS(Climate)

 public:
  Array<TimePeriod> m_timesOfDay{kMem_Gameplay};
};

// Seconds since midnight: seconds + 60 minutes + 3600 hours.
inline float SecondsOfDay(const TimeOfDay& time) {
  return time.seconds + 60.0f * float(time.minutes) + 3600.0f * float(time.hours);
}

// Where a time of day falls among a climate's periods: fully in `current`
// (next == current, blend 0), or in the gap after `current`, fading towards
// `next` as blend runs from 0 at current's end to 1 at next's start.
struct ClimatePeriodPosition {
  int current = -1;
  int next = -1;
  float blend = 0.0f;
};
// False (position unchanged) for a climate without periods. A period whose end
// is earlier than its start runs past midnight; the gap that spans midnight
// blends like any other, its times taken modulo a day.
bool FindClimatePeriod(const Climate& climate, float secondsOfDay, ClimatePeriodPosition& out);

// The weather row (0 to 6) and weather chosen for a period: the forced row's
// pick when it gives a weather; else the row a draw lands in by the chances,
// passing over rows that pick nothing; else the first row that picks a weather;
// else row 0 and none. Each pick draws once from `random`, as does the chance.
struct WeatherChoice {
  int row = 0;
  RsRef<Weather> weather;
};
WeatherChoice ChooseWeather(const TimePeriod& period, int forcedRow, Random& random);

// Empty when every chance, probability and time is usable; else the first fault,
// naming its attribute.
String CheckClimate(const Climate& climate);

// The class and its resource type, in the place the type's index calls for
// (start-up, once; repeating is harmless).
void RegisterClimateType();
Rs_Descriptor* ClimateDescriptor();

// A climate from text, or null after logging why on "Rsrc" (`source` names the
// text in the messages). Tests, tools and fuzzing.
Climate* ReadClimateText(const char* text, uint32_t length, const char* source);
String WriteClimateText(const Climate& climate);
