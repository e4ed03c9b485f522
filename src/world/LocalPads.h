#pragma once
// This machine's players as the simulation sees them: the pad state each plays
// this frame, which gamepad each reads, and that gamepad's rumble. The layer that
// reads the input devices installs the answers; until then one local player
// plays an empty pad and no gamepad rumbles. Main thread only.
#include "input/PadState.h"

struct LocalPads {
  // The first local player; -1 for none.
  int (*primaryPlayer)() = nullptr;
  int (*playerCount)() = nullptr;
  // The player's pad of this frame (empty when the player has none).
  void (*readPad)(int player, PadState* out) = nullptr;
  // The gamepad the local player reads; -1 for none.
  int (*gamepadOf)(int player) = nullptr;
  // False when no gamepad took it.
  bool (*setRumble)(int gamepad, float low, float high, float duration, float priority) = nullptr;
  bool (*suspendRumble)(int gamepad, bool suspended) = nullptr;

  static void Install(const LocalPads& pads);
  static const LocalPads& Get();

  // The answers, with the defaults above where none is installed.
  static int PrimaryPlayer();
  static int PlayerCount();
  static void ReadPad(int player, PadState* out);
  static int GamepadOf(int player);
  static bool SetRumble(int gamepad, float low, float high, float duration, float priority);
  static bool SuspendRumble(int gamepad, bool suspended);
};
