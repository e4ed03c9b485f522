#pragma once
// A calendar date and time of day in local time. Plain value; any thread.
#include <cstdint>
#include <ctime>

#include "core/String.h"

struct DateTime {
  int32_t year = 0;     // full year, e.g. 2012
  uint8_t month = 0;    // 1 to 12
  uint8_t weekday = 0;  // 0 = Sunday
  uint8_t day = 0;      // day of the month, 1 to 31
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint32_t reserved = 0;
  String text;  // empty; for callers that keep a formatted form beside the fields

  // The local time now.
  static void Now(DateTime& out);
  // Clears `out`, then fills it from a broken-down time when one is given.
  static void FromTm(DateTime& out, const std::tm* time);
};
