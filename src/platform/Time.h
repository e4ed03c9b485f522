#pragma once
// Clocks and sleeping. Every function is thread-safe.
#include <cstdint>
#include <ctime>

namespace platform::time {

// Monotonic counter in ticks of PerfFrequency() per second (nanoseconds here).
int64_t PerfCounter();
int64_t PerfFrequency();
// Wall-clock-free seconds since an arbitrary start, from the same clock.
double Seconds();
void SleepMs(uint32_t milliseconds);
// For short polls: the system may sleep somewhat longer.
void SleepUs(uint32_t microseconds);
// Gives the rest of the time slice to another ready thread.
void YieldThread();
// The processor's time-stamp counter: cheap, but its rate is not known here.
uint64_t ReadTsc();
// Seconds since 1970 (UTC) and their local broken-down time.
int64_t WallClockSeconds();
void LocalTime(int64_t seconds, std::tm* out);
// Online processors.
int ProcessorCount();

}  // namespace platform::time
