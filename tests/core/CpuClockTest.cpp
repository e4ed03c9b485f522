#include "core/CpuClock.h"

#include <gtest/gtest.h>

namespace {

TEST(CpuClock, CalibrationStoresConsistentRate) {
  const double secondsPerTick = CalibrateCpuClock();
  EXPECT_EQ(secondsPerTick, SecondsPerCpuTick);
  // Any x86-64 time-stamp counter runs between 100 MHz and 10 GHz.
  EXPECT_GT(CpuTicksPerSecond, 100000000);
  EXPECT_LT(CpuTicksPerSecond, 10000000000);
  EXPECT_DOUBLE_EQ(SecondsPerCpuTick * double(CpuTicksPerSecond), 1.0);
}

}  // namespace
