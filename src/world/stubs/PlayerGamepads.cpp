#include "world/stubs/PlayerGamepads.h"

#include "core/Log.h"
#include "world/stubs/StubLog.h"

void PlayerGamepads::RumblePlayer(int player, float low, float high, float duration,
                                  float priority) {
  if (player < 0) {
    LOG_WARN(kLogCh_Input, "PlayerGamepads: rumble for no player (%d) dropped", player);
    return;
  }
  StubLog::Record("PlayerGamepads", "PlayerGamepads::RumblePlayer %d low %g high %g for %g s at %g",
                  player, double(low), double(high), double(duration), double(priority));
}
