#pragma once
// The rate of the processor's time-stamp counter, which all fine timing uses.
// Set once before the entry function (core start-up); read from any thread after.
#include <cstdint>

extern int64_t CpuTicksPerSecond;
extern double SecondsPerCpuTick;

// Measures the time-stamp counter against the performance counter over an
// interval of just over 0.05 s, stores both globals and returns seconds per tick.
// Call from one thread at a time.
double CalibrateCpuClock();
