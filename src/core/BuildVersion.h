#pragma once
// Build numbers scripts can ask for.
#include <cstdint>

constexpr uint32_t kCodeBuildVersion = 1;

// The build number of the loaded data; 0 until the game application stores it
// (main thread, at start-up).
extern uint32_t DataBuildVersion;
