#include "particles/ParticleSeeds.h"

#include "platform/Time.h"

uint64_t ParticleSeeds::Next() {
  if (!m_fixed) return platform::time::ReadTsc();
  // SplitMix64: well spread from any seed, so neighbouring seeds differ at once.
  uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t ParticleSeeds::NextGeneratorSeed() { return Next(); }

uint32_t ParticleSeeds::NextTaskCursor(uint32_t tableSize) {
  return uint32_t(Next()) & (tableSize - 1);
}
