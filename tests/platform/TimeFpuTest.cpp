/*
 * Checks the performance counter against a sleep, and that setting game mode brings back
 * round-to-nearest after truncation was switched on.
 */
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include "platform/Fpu.h"
#include "platform/Time.h"

namespace {

TEST(TimeTest, CounterIsMonotonicAndSleepWaits) {
  const int64_t a = platform::time::PerfCounter();
  platform::time::SleepMs(5);
  const int64_t b = platform::time::PerfCounter();
  // Five milliseconds in counter ticks, multiplied before dividing to keep precision.
  EXPECT_GE(b - a, 5 * platform::time::PerfFrequency() / 1000);
  EXPECT_GE(platform::time::ProcessorCount(), 1);
}

TEST(FpuTest, GameModeRestoresRoundToNearest) {
  _mm_setcsr((_mm_getcsr() & ~0x6000u) | 0x6000u | 0x8040u);  // truncate, FTZ, DAZ
  EXPECT_FALSE(platform::fpu::IsGameMode());
  platform::fpu::SetGameMode();
  EXPECT_TRUE(platform::fpu::IsGameMode());
  // Volatile keeps the division at run time, where the rounding mode applies.
  volatile float third = 1.0f;
  third = third / 3.0f;
  EXPECT_EQ(third, 0x1.555556p-2f);  // rounded up, as round-to-nearest gives
}

}  // namespace
