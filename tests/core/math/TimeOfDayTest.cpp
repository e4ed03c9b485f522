/*
 * Checks that a time of day stays within 24 hours, 60 minutes and 60 seconds, whether it is built
 * from a base time plus signed seconds or parsed from text. Both routes carry excess seconds and
 * minutes upwards and wrap the hours.
 */
#include "core/math/TimeOfDay.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(TimeOfDayTest, FromSecondsWrapsBothWays) {
  struct Case {
    uint32_t baseHours, baseMinutes;
    float seconds;
    uint32_t hours, minutes;
    float secondsOut;
  };
  // For 25:70 plus 90 seconds, the 90 seconds leave 30 and carry a minute, 71 minutes leave 11 and
  // carry an hour, and 26 hours wrap to 2.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},           {25, 70, 90, 2, 11, 30},
      {23, 59, 61.5f, 0, 0, 1.5f},  {1, 0, -30, 0, 59, 30},  // back across the hour
      {0, 0, -1, 23, 59, 59},                                // back across midnight
      {5, 10, -3600, 4, 10, 0},     {0, 0, -86400 * 3 - 60, 23, 59, 0},
      {12, 0, 86400 * 2, 12, 0, 0},
  };
  for (const Case& c : cases) {
    TimeOfDay t;
    // Minutes come before hours in this call. Both are uint32_t, so swapping them would still
    // compile.
    TimeOfDay::FromSeconds(c.baseMinutes, c.baseHours, t, c.seconds);
    EXPECT_EQ(t.hours, c.hours) << c.seconds;
    EXPECT_EQ(t.minutes, c.minutes) << c.seconds;
    EXPECT_FLOAT_EQ(t.seconds, c.secondsOut) << c.seconds;
  }
  // Far past a day, or not a number: still a time of day.
  for (float s : {1e30f, -1e30f, 3e9f, -3e9f, NAN, INFINITY}) {
    TimeOfDay t;
    TimeOfDay::FromSeconds(4000000000u, 4000000000u, t, s);
    EXPECT_LT(t.hours, 24u) << s;
    EXPECT_LT(t.minutes, 60u) << s;
    EXPECT_GE(t.seconds, 0) << s;
    EXPECT_LT(t.seconds, 60) << s;
  }
}

TEST(TimeOfDayTest, ParseReadsDecimalFieldsAndCountsBadOnes) {
  struct Case {
    const char* text;
    uint32_t hours, minutes;
    float seconds;
    int errors;
  };
  // A bad field reads as 0 and adds one error while the others keep their values. Absent fields
  // are 0 without an error, and a fourth field only adds an error.
  const Case cases[] = {
      {"08:30:00", 8, 30, 0, 0},  // a leading zero is not octal
      {"09:05", 9, 5, 0, 0},
      {"25:70:90", 2, 11, 30, 0},
      {"12:00:15.5", 12, 0, 15.5f, 0},
      {"7", 7, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"0x10:5", 0, 5, 0, 1},  // no other bases
      {"ab:cd:ef", 0, 0, 0, 3},
      {"-3:00", 0, 0, 0, 1},
      {"99999999999:1", 0, 1, 0, 1},  // out of range
      {"1:2:3:4", 1, 2, 3, 1},
      {"10:20:1e999", 10, 20, 0, 1},
      {"10:20:3x", 10, 20, 0, 1},
  };
  for (const Case& c : cases) {
    TimeOfDay t;
    EXPECT_EQ(TimeOfDay::Parse(c.text, t), c.errors) << c.text;
    EXPECT_EQ(t.hours, c.hours) << c.text;
    EXPECT_EQ(t.minutes, c.minutes) << c.text;
    EXPECT_FLOAT_EQ(t.seconds, c.seconds) << c.text;
  }
}

}  // namespace
