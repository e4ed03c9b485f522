#include "core/math/Random.h"

void Random::Seed(uint32_t seed) {
  if (seed == 0) seed = 1;
  m_state[0] = seed;
  for (int i = 1; i < kStateSize; ++i) m_state[i] = m_state[i - 1] * 69069u;
  m_index = 0;
  m_seed = seed;
}

void Random::Regenerate() {
  for (int k = 0; k < kStateSize; ++k) {
    uint32_t v = (m_state[k] & 0x80000000u) | (m_state[(k + 1) % kStateSize] & 0x7fffffffu);
    m_state[k] = m_state[(k + 397) % kStateSize] ^ (v >> 1) ^ ((v & 1u) ? 2567483615u : 0u);
  }
}

uint32_t Random::NextUInt32() {
  // The word is taken before the state is renewed, so the first outputs after
  // seeding are the seeding words themselves, tempered.
  uint32_t y = m_state[m_index++];
  if (m_index == kStateSize) {
    Regenerate();
    m_index = 0;
  }
  return Temper(y);
}

Random& Random::Global(int index) {
  static Random generators[3];
  return generators[index];
}
