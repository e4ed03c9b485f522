/*
 * Reads, checks and writes the weather of a day, and answers which weather applies at a given
 * time. Text read through ReadClimateText or the registered resource reader ends in
 * ReadClimateResource, which accepts an object only when CheckClimate finds no fault. The lookups
 * lean on that check, as they add up chances without testing them. FindClimatePeriod turns a time
 * into periods and a blend; ChooseWeather then draws a row of a period and has PickWeather draw
 * among that row's variations.
 */
#include "world/level/Climate.h"

#include <algorithm>
#include <cmath>

#include "core/Log.h"
#include "reflect/MathText.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/RsManager.h"
#include "world/level/LevelData.h"

// ---- WeatherVariation

void ValueCodec<WeatherVariation>::Write(OutputDataStream& stream, const WeatherVariation& value) {
  stream.WriteToken(kToken_OpenAngle);
  ValueCodec<RsRef<Weather>>::Write(stream, value.weather);
  ValueCodec<float>::Write(stream, value.probability);
  stream.WriteToken(kToken_CloseAngle);
}

void ValueCodec<WeatherVariation>::Read(InputDataStream& stream, WeatherVariation& value) {
  if (!stream.ExpectToken(kToken_OpenAngle)) {
    // The value keeps what it held before; only the malformed input is passed over.
    stream.SkipValue();
    return;
  }
  ValueCodec<RsRef<Weather>>::Read(stream, value.weather);
  ValueCodec<float>::Read(stream, value.probability);
  stream.ExpectToken(kToken_CloseAngle);
}

// Emits the weather first and the probability second. Apply consumes them in the same order, so
// the two functions must change together.
bool ValueCodec<WeatherVariation>::Compile(CompiledWords& words, Array<uint8_t>& bytes,
                                           InputDataStream& stream) {
  if (!stream.ExpectToken(kToken_OpenAngle)) return false;
  if (!ValueCodec<RsRef<Weather>>::Compile(words, bytes, stream)) return false;
  if (!ValueCodec<float>::Compile(words, bytes, stream)) return false;
  return stream.ExpectToken(kToken_CloseAngle) && !stream.HasError();
}

CompiledUse ValueCodec<WeatherVariation>::Apply(WeatherVariation& value, const CompiledWord* words,
                                                const uint8_t* bytes) {
  // Each codec reports how much it used, and the next one starts there. If the weather took 1 word
  // and 8 bytes, the probability is read from words + 1 and bytes + 8, and the sum tells the
  // caller where the pair ends.
  CompiledUse use = ValueCodec<RsRef<Weather>>::Apply(value.weather, words, bytes);
  use += ValueCodec<float>::Apply(value.probability, words + use.words, bytes + use.bytes);
  return use;
}

// ---- TimePeriod

namespace {

// Seven values by weather type. A bracketed list longer than seven lands its
// extra values in the last slot, which data rarely means: it is warned about.
template <class T>
class WeatherTypeArrayAttribute : public ArrayAttribute<T> {
 public:
  WeatherTypeArrayAttribute(const char* name, ptrdiff_t offset)
      : ArrayAttribute<T>(name, offset, TimePeriod::kWeatherTypes,
                          EnumRegistry::KeyOf<TypesOfWeather>()) {}
  void Read(Object* object, InputDataStream& stream) const override {
    // The bracket is only peeked at, so any other form reaches the base class unread. A list is
    // read whole into a temporary array because its length must be known for the warning.
    if (stream.PeekOpenBracket()) {
      Array<T> values(kMem_Temp1);
      ValueCodec<Array<T>>::Read(stream, values);
      if (values.Count() > uint32_t(TimePeriod::kWeatherTypes))
        LOG_WARN(kLogCh_Rsrc, "%s: %u values for %u weather types; the last ones overwrite '%s'",
                 this->GetName().CStr(), values.Count(), uint32_t(TimePeriod::kWeatherTypes),
                 EnumRegistry::NameOf(EnumRegistry::KeyOf<TypesOfWeather>(), kWEATHER_Vortex));
      this->Set(object, values);
      return;
    }
    ArrayAttribute<T>::Read(object, stream);
  }
};

template <class T>
void AddWeatherTypeArray(AttributeList& list, const char* name, ptrdiff_t offset,
                         const char* help) {
  AddAttribute(list, new (kMem_Attribute) WeatherTypeArrayAttribute<T>(name, offset))
      ->SetDescription(help);
}

}  // namespace

// The spelling says "class" although the type is a struct; it is the same string as in the
// header's DECLARE_CLASS_SPELLING, and the two must stay equal.
REFLECT_DEFINE_STRUCT(TimePeriod, "class TimePeriod")

void TimePeriod::DeclareAttributes(AttributeList& list) {
  using P = TimePeriod;
  AddWeatherTypeArray<RsRef<Weather>>(list, "PossibleWeather", REFLECT_OFFSET(P, m_possibleWeather),
                                      "The weather used for each weather type");
  AddWeatherTypeArray<WeatherVariations>(
      list, "PossibleWeatherVariations", REFLECT_OFFSET(P, m_possibleWeatherVariations),
      "Per weather type, alternative weathers with their probabilities");
  AddWeatherTypeArray<float>(list, "WeatherChances", REFLECT_OFFSET(P, m_weatherChances),
                             "Per weather type, the chance that it is picked");
  REFLECT_MEMBER(list, P, m_startTime, "StartTime")
      ->SetDescription("Start of the span in which the period applies fully");
  REFLECT_MEMBER(list, P, m_endTime, "EndTime")
      ->SetDescription("End of that span; earlier than StartTime runs past midnight");
}

const RsRef<Weather>& TimePeriod::PickWeather(int type, Random& random) const {
  // Static because a reference to it is returned and must outlive the call.
  static const RsRef<Weather> kNone;
  if (type < 0 || type >= kWeatherTypes) return kNone;
  // The factor is 2^-32, which brings the draw into 0 to 1. The largest draws round up to exactly
  // 1 as floats.
  const float r = float(random.NextUInt32()) * 2.3283064e-10f;
  float sum = 0.0f;
  // Each variation owns the stretch from the running sum up to that sum plus its probability. With
  // 0.3 and 0.2, a draw of 0.4 lands in 0.3 to 0.5, the second; 0.7 lands in none and gives the
  // type's own weather. A variation that is hit but holds a null weather is returned as it is.
  for (const WeatherVariation& v : m_possibleWeatherVariations[type]) {
    if (sum <= r && r < sum + v.probability) return v.weather;
    sum += v.probability;
  }
  return m_possibleWeather[type];
}

bool FindClimatePeriod(const Climate& climate, float t, ClimatePeriodPosition& out) {
  const Array<TimePeriod>& periods = climate.m_timesOfDay;
  const int n = int(periods.Count());
  if (!n) return false;
  constexpr float kDay = 86400.0f;
  // Each step tests a period and then the gap behind it, and the first match wins, so where
  // periods overlap the earlier in the list is used.
  for (int i = 0; i < n; ++i) {
    const float start = SecondsOfDay(periods[i].m_startTime);
    const float end = SecondsOfDay(periods[i].m_endTime);
    const float nextStart = SecondsOfDay(periods[(i + 1) % n].m_startTime);
    // The second half serves periods that run past midnight: 22:00 to 04:00 is 79200 to 14400, and
    // 01:00 (3600) matches through t <= end. Equal start and end cover the whole day.
    if ((start <= t && t <= end) || (start >= end && (t <= end || t >= start))) {
      out = {i, i, 0.0f};
      return true;
    }
    // The condition implies nextStart > end, so the division is never by zero. With end 36000,
    // nextStart 43200 and t 37800, k is 5400 / 7200 = 0.75 and the blend 0.25.
    if (t > end && t < nextStart) {
      const float k = std::clamp((nextStart - t) / (nextStart - end), 0.0f, 1.0f);
      out = {i, (i + 1) % n, 1.0f - k};
      return true;
    }
  }
  // The gap across midnight, from the last period's end to the first's start.
  const float end = SecondsOfDay(periods[n - 1].m_endTime);
  const float nextStart = SecondsOfDay(periods[0].m_startTime);
  // The added day keeps the differences from going negative for times within a day. From an end at
  // 22:00 to a start at 06:00 the length is 28800; at midnight 7200 have elapsed, so the blend is
  // 0.25. A zero length gives 0 instead of a division by zero.
  const float length = std::fmod(nextStart - end + kDay, kDay);
  const float elapsed = std::fmod(t - end + kDay, kDay);
  out = {n - 1, 0, length > 0.0f ? std::clamp(elapsed / length, 0.0f, 1.0f) : 0.0f};
  return true;
}

WeatherChoice ChooseWeather(const TimePeriod& period, int forcedRow, Random& random) {
  constexpr int kRows = TimePeriod::kWeatherTypes;
  // A row outside 0 to 6, such as -1, means that none is forced. A forced row that picks nothing
  // falls through to the draw.
  if (forcedRow >= 0 && forcedRow < kRows) {
    const RsRef<Weather>& pick = period.PickWeather(forcedRow, random);
    if (!pick.IsNull()) return {forcedRow, pick};
  }
  const float r = float(random.NextUInt32()) * 2.3283064e-10f;
  float sum = 0.0f;
  // The chances are absolute, so when they add up to less than 1 a draw may land in no row. If the
  // row that is hit picks nothing, no later row can match, as the draw lies below the new sum, and
  // the loop below decides.
  for (int k = 0; k < kRows; ++k) {
    const float chance = period.m_weatherChances[k];
    if (sum <= r && r < sum + chance) {
      const RsRef<Weather>& pick = period.PickWeather(k, random);
      if (!pick.IsNull()) return {k, pick};
    }
    sum += chance;
  }
  // The chances no longer count here, so even a row with chance 0 can be returned. Every pick
  // draws anew, so a row that gave nothing above may still give one of its other variations.
  for (int k = 0; k < kRows; ++k) {
    const RsRef<Weather>& pick = period.PickWeather(k, random);
    if (!pick.IsNull()) return {k, pick};
  }
  return {};
}

// ---- Climate

RTTI_DEFINE_CLASS(Climate, RTTIObject, kMem_GameRsrc)

void Climate::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, Climate, m_timesOfDay, "TimesOfDay")
      ->SetDescription("The time periods, in order through the day");
}

// Stops at the first fault, taking each period's chances and variations before its times. Zeros
// pass, and so do sums other than 1.
String CheckClimate(const Climate& climate) {
  String why;
  const char* const kTypes[TimePeriod::kWeatherTypes] = {"0", "1", "2", "3", "4", "5", "6"};
  for (uint32_t i = 0; i < climate.m_timesOfDay.Count(); ++i) {
    const TimePeriod& p = climate.m_timesOfDay[i];
    for (int t = 0; t < TimePeriod::kWeatherTypes; ++t) {
      const float c = p.m_weatherChances[t];
      // ChooseWeather needs a running sum that never falls, or the stretches of the rows would
      // overlap; a NaN would make all later comparisons false.
      if (!std::isfinite(c) || c < 0.0f) {
        why.Format("TimesOfDay[%u].WeatherChances[%s] is %g", i, kTypes[t], double(c));
        return why;
      }
      const WeatherVariations& vs = p.m_possibleWeatherVariations[t];
      for (uint32_t k = 0; k < vs.Count(); ++k)
        if (!std::isfinite(vs[k].probability) || vs[k].probability < 0.0f) {
          why.Format("TimesOfDay[%u].PossibleWeatherVariations[%s][%u] has the probability %g", i,
                     kTypes[t], k, double(vs[k].probability));
          return why;
        }
    }
    // A NaN time would fail the comparisons in FindClimatePeriod, so the period would never be
    // found to hold a time.
    if (!std::isfinite(p.m_startTime.seconds) || !std::isfinite(p.m_endTime.seconds)) {
      why.Format("TimesOfDay[%u] has a StartTime or EndTime that is not finite", i);
      return why;
    }
  }
  return why;
}

namespace {

// Names the text being read, for messages only. The pointer is borrowed from whoever started the
// load and is per thread, so parallel loads don't mix their names.
thread_local const char* t_climateSource = nullptr;

void ReadClimateResource(void** slot, InputDataStream& stream) {
  const char* source = t_climateSource ? t_climateSource : "Climate";
  // A null in the text is not an error: the slot stays as the caller passed it.
  if (!stream.AtEnd() && stream.ReadNull()) return;
  RTTIObject* object = nullptr;
  ReadObject(stream, object);
  // The object may be of another reflected class, so its type is checked before the cast below.
  // The error reported here leads straight into the refusal that follows.
  if (object && !object->GetType()->IsA(Climate::StaticType()))
    stream.ReportError(
        String::Formatted("'%s' is not a Climate", object->GetType()->GetName().CStr()));
  if (!object || stream.HasError()) {
    LOG_ERROR(kLogCh_Rsrc, "%s: the climate text was refused", source);
    delete object;
    *slot = nullptr;  // a refused text loads as nothing, never as defaults
    return;
  }
  Climate* fresh = static_cast<Climate*>(object);
  const String why = CheckClimate(*fresh);
  if (!why.IsEmpty()) {
    LOG_ERROR(kLogCh_Rsrc, "%s: refused: %s", source, why.CStr());
    delete fresh;
    *slot = nullptr;
    return;
  }
  // A reload copies the periods into the object already in the slot, so pointers to it stay valid.
  // This comes after the checks, so a refused text never alters the held periods.
  if (auto* held = static_cast<Climate*>(*slot)) {
    held->m_timesOfDay = fresh->m_timesOfDay;
    delete fresh;
    return;
  }
  *slot = fresh;
}

void* LoadClimateFile(const char* path, const Rs_Descriptor* descriptor) {
  // The former name is put back afterwards, so a load nested in another leaves the outer one's
  // messages right.
  const char* outer = t_climateSource;
  t_climateSource = path;
  void* object = Rs_LoadTextResourceFile(path, descriptor);
  t_climateSource = outer;
  return object;
}

RsObjectManager<Climate> g_climateManager(kMem_GameRsrc);
Rs_Descriptor g_climateDescriptor("Climate", "Climt",
                                  "Describes the atmospherics and weather across different times "
                                  "of day",
                                  uint32_t(sizeof(Climate)), kRsCat_World, kRsFlag_KeepExtension, 0,
                                  1, &g_climateManager);
const RTTIClassEntry kClimateClasses[] = {RTTI_CLASS_ENTRY(Climate)};

}  // namespace

Rs_Descriptor* ClimateDescriptor() { return &g_climateDescriptor; }

void RegisterClimateType() {
  // The initialiser of a local static runs once, however often this is called; a descriptor that
  // already has a type index is left alone.
  static const bool done = [] {
    RegisterClasses("climate", kClimateClasses);
    if (g_climateDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex &&
        Rs_Descriptor::Register(&g_climateDescriptor, &Climate::GetAttributes,
                                &RsTextFunctions<Climate>::Write, &ReadClimateResource)) {
      // Only entries with the plain text loader are swapped. LoadClimateFile does the same load
      // but sets the path first, so that a refusal names the file.
      for (const RsExtensionEntry* e = g_climateDescriptor.GetExtensionLoaders(); e; e = e->next)
        if (e->loader == &Rs_LoadTextResourceFile)
          const_cast<RsExtensionEntry*>(e)->loader = &LoadClimateFile;
    }
    return true;
  }();
  (void)done;
}

Climate* ReadClimateText(const char* text, uint32_t length, const char* source) {
  RegisterLevelTypes();  // the type in its place in the type order
  const char* outer = t_climateSource;
  t_climateSource = source;
  static const char kEmpty[1] = {0};
  // An empty text may come with a null pointer, so the stream gets a real address in that case.
  TextInputDataStream stream(length ? text : kEmpty, length);
  // Starting from null makes the reader hand over the new object itself; nothing here keeps it, so
  // the caller owns the result.
  void* slot = nullptr;
  ReadClimateResource(&slot, stream);
  t_climateSource = outer;
  return static_cast<Climate*>(slot);
}

String WriteClimateText(const Climate& climate) {
  TextOutputDataStream out;
  WriteObject(out, &climate);
  return out.GetText();
}
