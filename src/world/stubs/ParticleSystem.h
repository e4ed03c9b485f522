#pragma once
// Replaced by: the particle systems.
// The particle system as a stand-in until particles exist: its start and its
// release are only recorded on the stub log. Main thread.

class ParticleSystem {
 public:
  // Records "Init"; true.
  static bool Init();
  // Records "Release" when Init ran.
  static void Release();
  static bool IsInitialised();
};
