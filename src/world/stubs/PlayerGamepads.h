#pragma once
// Replaced by: gamepad input.
// The local players' gamepads as a stand-in until gamepad input exists: rumble
// requests are recorded on the stub log (StubLog), nothing vibrates. Main thread.

class PlayerGamepads {
 public:
  // Rumble on the gamepad of the local player `player` (motor levels 0 to 1,
  // seconds, priority); refused with a log line for a negative player.
  static void RumblePlayer(int player, float low, float high, float duration, float priority);
};

// The input manager as far as rumble goes: one scale every rumble's motor levels
// are multiplied by (the player's vibration setting). Main thread.
class InputManager {
 public:
  // Refused (logged) outside 0 to 1 or not finite.
  static bool SetRumbleScale(float scale);
  static float GetRumbleScale();
};
