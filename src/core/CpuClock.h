#pragma once
// The rate of the processor's time-stamp counter, which all fine timing uses.
// Calibrated by the first EnsureCpuClock; a reader calls that before it reads.
#include <cstdint>

extern int64_t CpuTicksPerSecond;
extern double SecondsPerCpuTick;

// Measures the time-stamp counter against the performance counter over an
// interval of just over 0.05 s, stores both globals and returns seconds per tick.
// Call from one thread at a time.
double CalibrateCpuClock();

// Calibrates once, on the first call from any thread (the others wait for it);
// later calls cost a load. The measurement spins for 0.07 to 0.27 s, which a tool
// or test process that never times anything should not pay at every start.
void EnsureCpuClock();
