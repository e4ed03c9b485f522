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
  // The output NextUInt32 would answer next, without advancing.
  uint32_t PeekUInt32() const { return Temper(m_state[m_index]); }
  // NextUInt32 scaled into [0, 1].
  float NextUnit() { return static_cast<float>(NextUInt32()) * kRandomScale; }
  // The effective seed last applied.
  uint32_t GetSeed() const { return m_seed; }
  // The whole state (kStateSize words) and the position in it, for hashes.
  const uint32_t* GetState() const { return m_state; }
  uint32_t GetIndex() const { return m_index; }

  // The engine's three shared generators (index 0-2), each seeded with 1 at
  // start-up; main thread only. 0 serves scripts and components outside any
  // world; 1 is the second generator, drawn by simulation code only (the climate)
  // because the lockstep checks compare it between peers; 2 serves presentation.
  static Random& Global(int index);
  // Shared generator 2: for what one machine alone may run (cameras, their
  // shakes), so it never moves a sequence the lockstep simulation draws from.
  static Random& Presentation() { return Global(2); }

  static constexpr uint32_t Temper(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
  }

 private:
  void Regenerate();

  uint32_t m_state[kStateSize];
  uint32_t m_index;
  uint32_t m_seed;
};
