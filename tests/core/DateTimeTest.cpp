/*
 * Checks the conversion from the C library's broken-down time, and that the current time gives
 * plausible fields.
 */
#include "core/DateTime.h"

#include <gtest/gtest.h>

namespace {

TEST(DateTime, FromTmConvertsFields) {
  std::tm monday{};
  monday.tm_year = 112;  // 2012
  monday.tm_mon = 2;     // March
  monday.tm_mday = 5;
  monday.tm_wday = 1;
  monday.tm_hour = 14;
  monday.tm_min = 7;
  monday.tm_sec = 9;
  DateTime d;
  // Stale values go in first, to show that FromTm resets these two fields as well.
  d.reserved = 77;
  d.text = String("stale");
  DateTime::FromTm(d, &monday);
  EXPECT_EQ(d.text.Length(), 0u);
  // tm_year counts from 1900 and tm_mon from 0, so 112 becomes 2012 and 2 becomes 3.
  EXPECT_EQ(d.year, 2012);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.weekday, 1);
  EXPECT_EQ(d.day, 5);
  EXPECT_EQ(d.hour, 14);
  EXPECT_EQ(d.minute, 7);
  EXPECT_EQ(d.second, 9);
  EXPECT_EQ(d.reserved, 0u);

  // A null tm zeroes the date left by the call above.
  DateTime::FromTm(d, nullptr);
  EXPECT_EQ(d.year, 0);
  EXPECT_EQ(d.month, 0);
  EXPECT_EQ(d.day, 0);
}

TEST(DateTime, NowIsAPlausibleLocalDate) {
  DateTime d;
  DateTime::Now(d);
  EXPECT_GE(d.year, 2024);
  EXPECT_GE(d.month, 1);
  EXPECT_LE(d.month, 12);
  EXPECT_GE(d.day, 1);
  EXPECT_LE(d.day, 31);
  EXPECT_LE(d.weekday, 6);
  EXPECT_LE(d.hour, 23);
}

}  // namespace
