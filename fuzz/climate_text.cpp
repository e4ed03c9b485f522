// Any bytes as a climate's text and as a weather's: read, and when accepted
// written and read back to the same text; every period of a climate picks and
// chooses a weather for every type, and the climate places every half hour among
// its periods. Must end, stay inside its buffers and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Log.h"
#include "core/Thread.h"
#include "core/math/Random.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/Weather.h"
#include "world/WorldEnums.h"
#include "world/level/Climate.h"
#include "world/level/LevelData.h"

namespace {

void RoundTrip(const String& text, const char* (*again)(const char*, uint32_t)) {
  const char* back = again(text.CStr(), text.Length());
  if (!back || strcmp(back, text.CStr()) != 0) abort();
}

String g_written;

const char* ClimateAgain(const char* text, uint32_t length) {
  Climate* climate = ReadClimateText(text, length, "fuzz");
  if (!climate) return nullptr;
  g_written = WriteClimateText(*climate);
  delete climate;
  return g_written.CStr();
}

const char* WeatherAgain(const char* text, uint32_t length) {
  Weather* weather = ReadWeatherText(text, length, "fuzz");
  if (!weather) return nullptr;
  g_written = WriteWeatherText(*weather);
  delete weather;
  return g_written.CStr();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    InitMainThread();
    // Weather and effect names are looked up in a registry that opens no files.
    new Rs_InstanceMgr;
    RegisterWorldEnums();
    RegisterLevelTypes();
    RegisterWeatherType();
    return true;
  }();
  (void)ready;
  if (size > 1 << 16) return 0;
  // An exact-size copy so ASan sees any read past the end.
  std::vector<char> bytes(data, data + size);
  const char* text = bytes.data();
  if (Climate* climate = ReadClimateText(text, uint32_t(size), "fuzz")) {
    Random draws{uint32_t(size)};
    for (const TimePeriod& period : climate->m_timesOfDay)
      for (int type = kWEATHER_Invalid; type <= TimePeriod::kWeatherTypes; ++type) {
        (void)period.PickWeather(type, draws);
        if (ChooseWeather(period, type, draws).row < 0) abort();
      }
    ClimatePeriodPosition at;
    for (float hours = 0.0f; hours < 24.0f; hours += 0.5f)
      if (FindClimatePeriod(*climate, hours * 3600.0f, at) &&
          (at.current < 0 || at.next < 0 || !(at.blend >= 0.0f && at.blend <= 1.0f)))
        abort();
    RoundTrip(WriteClimateText(*climate), &ClimateAgain);
    delete climate;
  }
  if (Weather* weather = ReadWeatherText(text, uint32_t(size), "fuzz")) {
    RoundTrip(WriteWeatherText(*weather), &WeatherAgain);
    delete weather;
  }
  g_written.Free();
  return 0;
}
