/*
 * Forwards each question about local players to the installed function table, testing every
 * pointer on its own, so a partly filled table still works. Install copies the whole table,
 * replacing all earlier answers.
 */
#include "world/LocalPads.h"

namespace {
LocalPads g_pads;
}  // namespace

void LocalPads::Install(const LocalPads& pads) { g_pads = pads; }
const LocalPads& LocalPads::Get() { return g_pads; }

int LocalPads::PrimaryPlayer() { return g_pads.primaryPlayer ? g_pads.primaryPlayer() : 0; }

int LocalPads::PlayerCount() { return g_pads.playerCount ? g_pads.playerCount() : 1; }

// The pad is emptied first, so a reader that writes nothing still yields an empty pad.
void LocalPads::ReadPad(int player, PadState* out) {
  *out = PadState::Empty();
  if (g_pads.readPad) g_pads.readPad(player, out);
}

int LocalPads::GamepadOf(int player) { return g_pads.gamepadOf ? g_pads.gamepadOf(player) : -1; }

bool LocalPads::SetRumble(int gamepad, float low, float high, float duration, float priority) {
  return g_pads.setRumble && g_pads.setRumble(gamepad, low, high, duration, priority);
}

bool LocalPads::SuspendRumble(int gamepad, bool suspended) {
  return g_pads.suspendRumble && g_pads.suspendRumble(gamepad, suspended);
}
