#include "core/CpuClock.h"

#include <cmath>

#include "core/Thread.h"
#include "platform/Time.h"

int64_t CpuTicksPerSecond = 0;
double SecondsPerCpuTick = 0.0;

namespace {

// The loop's result is stored where the compiler must assume someone reads it,
// so the square roots cannot be dropped or folded away.
volatile double g_calibrationSink = 0.0;

void SpinSquareRoots(uint32_t steps) {
  double x = g_calibrationSink + 2.0;
  for (uint32_t i = 0; i < steps; ++i) x = std::sqrt(x + 1.0);
  g_calibrationSink = x;
}

}  // namespace

void EnsureCpuClock() {
  static const bool calibrated = (CalibrateCpuClock(), true);
  (void)calibrated;
}

double CalibrateCpuClock() {
  // The per-thread slots exist before anything times itself.
  (void)ThreadCounter();
  const double perfPerSecond = double(platform::time::PerfFrequency());
  double seconds = 0.0;
  uint64_t ticks = 0;
  // Longer and longer spins until the interval is long enough to trust.
  for (int d = 0; d <= 28; d += 2) {
    const int64_t perf0 = platform::time::PerfCounter();
    const uint64_t tsc0 = platform::time::ReadTsc();
    SpinSquareRoots(uint32_t(1) << d);
    const int64_t perf1 = platform::time::PerfCounter();
    const uint64_t tsc1 = platform::time::ReadTsc();
    seconds = double(perf1 - perf0) / perfPerSecond;
    ticks = tsc1 - tsc0;
    if (seconds > 0.05) break;
  }
  if (seconds <= 0.0 || ticks == 0) {
    // A counter that does not move: keep fine timing usable at nanosecond scale.
    seconds = 1.0;
    ticks = 1000000000;
  }
  CpuTicksPerSecond = int64_t(double(ticks) / seconds);
  SecondsPerCpuTick = 1.0 / double(CpuTicksPerSecond);
  return SecondsPerCpuTick;
}
