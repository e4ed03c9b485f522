#include "core/math/Noise.h"

#include <cmath>

#include "core/math/Vec.h"

Noise::Noise(MemoryCategory category) {
  m_gradients = static_cast<float*>(AllocOrDie(kGradientCount * sizeof(float), 16, category));
  Seed(12345);
}

Noise::~Noise() { MemoryManager::Instance().Free(m_gradients); }

void Noise::DrawUnit(float* g, int dim) {
  for (;;) {
    float v[3];
    for (int k = 0; k < dim; ++k) v[k] = Draw();
    float len = dim == 2 ? std::sqrt(v[0] * v[0] + v[1] * v[1])
                         : std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Outside the unit ball the directions would bunch towards the corners.
    if (len > 1.0f) continue;
    float inv = len < kMathEpsilon ? 1.0f : 1.0f / len;
    for (int k = 0; k < dim; ++k) g[k] = v[dim == 3 ? 2 - k : k] * inv;
    return;
  }
}

void Noise::Seed(uint32_t seed) {
  m_random.Seed(seed);
  m_seed = seed;
  const int dim = m_dimension == 2 ? 2 : m_dimension == 3 ? 3 : 1;
  float* g = m_gradients;
  if (dim == 1) {
    for (int i = 0; i < kTableSize; ++i) g[i] = Draw();
  } else {
    for (int i = 0; i < kTableSize; i += dim) DrawUnit(g + i, dim);
  }
  for (int j = 0; j < kTableSize + 2; j += dim)
    for (int k = 0; k < dim; ++k) g[kTableSize + j + k] = g[j + k];

  for (int i = 0; i < kTableSize; ++i) m_permutation[i] = i;
  for (int i = kTableSize - 1; i >= 1; --i) {
    // j spans the whole table, not just 0..i: the shuffle keeps this bias so
    // tables match from machine to machine.
    int j = static_cast<int>(m_random.NextUInt32() & 255u);
    int32_t t = m_permutation[i];
    m_permutation[i] = m_permutation[j];
    m_permutation[j] = t;
  }
  for (int k = 0; k < kTableSize + 2; ++k) m_permutation[kTableSize + k] = m_permutation[k];
  m_initialised = true;
}

float Noise::Sample1D(float x) const {
  // The offset keeps a positive for x > -4096, so truncation floors.
  float a = x + 4096.0f;
  if (!(a > -2147483520.0f && a < 2147483520.0f)) return 0.0f;  // NaN or beyond int range
  int i = static_cast<int>(a);
  float t = a - static_cast<float>(i);
  float s = (3.0f - 2.0f * t) * t * t;
  float g0 = m_gradients[m_permutation[i & 255]];
  float g1 = m_gradients[m_permutation[(i + 1) & 255]];
  return g1 * (t - 1.0f) * s + g0 * t * (1.0f - s);
}
