#pragma once
// Floating-point mode. x86-64 does its float math on SSE, so the only mode to set
// is MXCSR: round to nearest, denormals kept, exceptions masked. Every engine
// thread sets it at start and the main loop every frame, so all copies of a
// lockstep match round alike.
#include <cstdint>

namespace platform::fpu {

void SetGameMode();
// True when this thread's MXCSR is in the game mode.
bool IsGameMode();
uint32_t ReadControl();

}  // namespace platform::fpu
