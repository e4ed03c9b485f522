#pragma once
// Mersenne Twister (MT19937) with multiplicative seeding (69069). Each owner
// keeps its own generator so a sequence is reproducible from its seed; the same
// seed gives the same sequence on every machine. Not synchronised: one owner.
#include <cstdint>

// Turns a 32-bit output into a float in [0, 1).
inline constexpr float kRandomScale = 2.3283064e-10f;

class Random {
 public:
  static constexpr int kStateSize = 624;

  // Seeded with 1.
  Random() { Seed(1); }
  explicit Random(uint32_t seed) { Seed(seed); }

  // Refills the state from seed (0 counts as 1) and restarts the sequence.
  void Seed(uint32_t seed);
  uint32_t NextUInt32();
  // NextUInt32 scaled into [0, 1].
  float NextUnit() { return static_cast<float>(NextUInt32()) * kRandomScale; }
  // The effective seed last applied.
  uint32_t GetSeed() const { return m_seed; }

  // The engine's three shared generators (index 0-2), each seeded with 1 at
  // start-up; main thread only.
  static Random& Global(int index);
  // Shared generator 2: for what one machine alone may run (cameras, their
  // shakes), so it never moves a sequence the lockstep simulation draws from.
  static Random& Presentation() { return Global(2); }

 private:
  void Regenerate();

  uint32_t m_state[kStateSize];
  uint32_t m_index;
  uint32_t m_seed;
};
