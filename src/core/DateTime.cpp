/*
 * Turns the platform's wall clock into calendar fields through one shared conversion from std::tm.
 */
#include "core/DateTime.h"

#include "platform/Time.h"

void DateTime::Now(DateTime& out) {
  std::tm local{};
  platform::time::LocalTime(platform::time::WallClockSeconds(), &local);
  FromTm(out, &local);
}

void DateTime::FromTm(DateTime& out, const std::tm* time) {
  out = DateTime{};
  if (!time) return;
  // tm counts years from 1900 and months from 0: 112 and 0 become 2012 and 1.
  out.year = time->tm_year + 1900;
  out.month = uint8_t(time->tm_mon + 1);
  out.weekday = uint8_t(time->tm_wday);
  out.day = uint8_t(time->tm_mday);
  out.hour = uint8_t(time->tm_hour);
  out.minute = uint8_t(time->tm_min);
  out.second = uint8_t(time->tm_sec);
}
