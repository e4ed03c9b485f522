/*
 * Thin calls into the system's clocks and scheduler; PerfCounter, PerfFrequency and Seconds share
 * one nanosecond scale and must change together.
 */
#include "platform/Time.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <cerrno>

namespace platform::time {

int64_t PerfCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t PerfFrequency() { return 1000000000; }

double Seconds() { return double(PerfCounter()) * 1e-9; }

void SleepMs(uint32_t milliseconds) {
  // nanosleep refuses a nanosecond part of a full second or more: 1500 ms splits into 1 s and
  // 500000000 ns.
  timespec ts{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  // A signal leaves the unslept time in ts, so the retry sleeps only the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void SleepUs(uint32_t microseconds) {
  timespec ts{time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void YieldThread() { sched_yield(); }

uint64_t ReadTsc() { return __rdtsc(); }

int64_t WallClockSeconds() { return int64_t(::time(nullptr)); }

void LocalTime(int64_t seconds, std::tm* out) {
  const time_t t = time_t(seconds);
  localtime_r(&t, out);
}

int ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure; callers still get at least 1.
  return n > 0 ? int(n) : 1;
}

}  // namespace platform::time
