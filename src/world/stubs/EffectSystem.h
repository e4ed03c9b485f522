#pragma once
// Replaced by: the effect system of effect events.
// The effect system as a stand-in until effects play: its start and its release
// are only recorded on the stub log. Main thread.

class EffectSystem {
 public:
  // Records "Init"; true.
  static bool Init();
  // Records "Release" when Init ran.
  static void Release();
  static bool IsInitialised();
};
