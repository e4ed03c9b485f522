#include "core/CpuClock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CpuClock, CalibrationStoresConsistentRate) {
  const double secondsPerTick = CalibrateCpuClock();
  EXPECT_EQ(secondsPerTick, SecondsPerCpuTick);
  // Any x86-64 time-stamp counter runs between 100 MHz and 10 GHz.
  EXPECT_GT(CpuTicksPerSecond, 100000000);
  EXPECT_LT(CpuTicksPerSecond, 10000000000);
  EXPECT_DOUBLE_EQ(SecondsPerCpuTick * double(CpuTicksPerSecond), 1.0);
}

// Threads that time things first at the same moment share one calibration, and
// no later call measures again (a rate that moved under running timers).
TEST(CpuClock, EnsureCalibratesOnceWhicheverThreadAsksFirst) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { EnsureCpuClock(); });
  for (std::thread& t : threads) t.join();
  EXPECT_GT(CpuTicksPerSecond, 100000000);
  EXPECT_DOUBLE_EQ(SecondsPerCpuTick * double(CpuTicksPerSecond), 1.0);
  const int64_t rate = CpuTicksPerSecond;
  CpuTicksPerSecond = 12345;
  EnsureCpuClock();
  EXPECT_EQ(CpuTicksPerSecond, 12345);
  CpuTicksPerSecond = rate;
}

}  // namespace
