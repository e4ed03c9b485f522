/*
 * Scales rumble requests by one process-wide factor and records the result on the stub log. The
 * factor starts at 1, which leaves the motor levels as given.
 */
#include "world/stubs/PlayerGamepads.h"

#include <cmath>

#include "core/Log.h"
#include "world/stubs/StubLog.h"

namespace {
float g_rumbleScale = 1.f;
}  // namespace

bool InputManager::SetRumbleScale(float scale) {
  // NaN compares false with both bounds, so only the isfinite test catches it. A refused value
  // leaves the former scale in force.
  if (!std::isfinite(scale) || scale < 0.f || scale > 1.f) {
    LOG_WARN(kLogCh_Input, "rumble scale %g outside 0 to 1 refused", double(scale));
    return false;
  }
  g_rumbleScale = scale;
  return true;
}

float InputManager::GetRumbleScale() { return g_rumbleScale; }

void PlayerGamepads::RumblePlayer(int player, float low, float high, float duration,
                                  float priority) {
  if (player < 0) {
    LOG_WARN(kLogCh_Input, "PlayerGamepads: rumble for no player (%d) dropped", player);
    return;
  }
  // At a scale of 0.5, a low level of 0.8 is recorded as 0.4.
  low *= g_rumbleScale;
  high *= g_rumbleScale;
  StubLog::Record("PlayerGamepads", "PlayerGamepads::RumblePlayer %d low %g high %g for %g s at %g",
                  player, double(low), double(high), double(duration), double(priority));
}
