#pragma once
// A time of day on the 24-hour clock, with its "h:m:s" text. Plain value: any thread.
#include <cstdint>

struct TimeOfDay {
  uint32_t hours = 0;    // 0-23
  uint32_t minutes = 0;  // 0-59
  float seconds = 0;     // [0, 60)

  // The time `seconds` after baseHours:baseMinutes, wrapped to the day; negative
  // seconds count back (not finite: 0).
  static void FromSeconds(uint32_t baseMinutes, uint32_t baseHours, TimeOfDay& out, float seconds);
  // Reads "hours:minutes:seconds", each field decimal (leading zeros allowed) and
  // wrapped as by FromSeconds, so "25:70:90" is 2:11:30; missing fields are 0. A
  // malformed or out-of-range field reads as 0 and counts one error. Returns the
  // error count.
  static int Parse(const char* text, TimeOfDay& out);
};
