#pragma once
// Where the particle simulation's random streams start: each system's emission
// generator and each update task's cursor into the uniform table. Live systems
// read the time-stamp counter (particles are presentation; nothing the lockstep
// simulation reads depends on them); tools and tests fix a seed, and the streams
// are then the same on every run. One owner (the ticking thread).
#include <cstdint>

class ParticleSeeds {
 public:
  // From the time-stamp counter.
  ParticleSeeds() = default;
  // A fixed sequence from `seed`.
  explicit ParticleSeeds(uint64_t seed) : m_fixed(true), m_state(seed) {}

  // A new system's generator state.
  uint64_t NextGeneratorSeed();
  // A task's starting index into a table of `tableSize` entries (a power of two).
  uint32_t NextTaskCursor(uint32_t tableSize);
  bool IsFixed() const { return m_fixed; }

 private:
  uint64_t Next();

  bool m_fixed = false;
  uint64_t m_state = 0;
};
