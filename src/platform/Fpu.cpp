#include "platform/Fpu.h"

#include <xmmintrin.h>

namespace platform::fpu {

namespace {
// All six exception masks set, round-to-nearest, flush-to-zero and
// denormals-are-zero off: the power-on default of MXCSR.
constexpr uint32_t kGameMode = 0x1F80;
constexpr uint32_t kModeMask = 0xFFC0;  // everything but the sticky exception flags
}  // namespace

void SetGameMode() { _mm_setcsr(kGameMode); }

bool IsGameMode() { return (_mm_getcsr() & kModeMask) == kGameMode; }

uint32_t ReadControl() { return _mm_getcsr(); }

}  // namespace platform::fpu
