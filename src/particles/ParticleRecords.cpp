/*
 * Fills the particle tables from one generator in a fixed order, so the same seed gives the same
 * tables and an added or moved draw changes all that follow.
 */
#include "particles/ParticleRecords.h"

#include <cmath>
#include <cstring>

#include "core/math/Random.h"

namespace {

float Unit(Random& random) { return float(double(random.NextUInt32()) * (1.0 / 4294967296.0)); }

}  // namespace

void FillParticleSignedTable(float* table, Random& random) {
  for (uint32_t i = 0; i < kParticleSignedCount; ++i)
    table[i] = float(double(random.NextUInt32()) * (2.0 / 4294967296.0) - 1.0);
}

void BuildNoiseTable(uint32_t* table, Random& random) {
  float gradient1[256], gradient2[512];
  for (uint32_t i = 0; i < 256; ++i) {
    table[i] = i;
    gradient1[i] = 2.f * Unit(random) - 1.f;
    float x = 2.f * Unit(random) - 1.f;
    float y = 2.f * Unit(random) - 1.f;
    const float length = std::sqrt(x * x + y * y);
    // A near-zero vector stays unnormalised, which avoids a division by zero.
    if (length >= 0.00001f) {
      x /= length;
      y /= length;
    }
    gradient2[2 * i] = x;
    gradient2[2 * i + 1] = y;
  }
  // Swapping entries keeps the first 256 words a permutation of 0 to 255.
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t j = random.NextUInt32() & 255u;
    const uint32_t t = table[j];
    table[j] = table[i];
    table[i] = t;
  }
  // The float bits are copied unchanged into the integer table, so readers must reinterpret them,
  // not convert.
  std::memcpy(table + 256, gradient1, sizeof gradient1);
  std::memcpy(table + 512, gradient2, sizeof gradient2);
}

void ParticleTables::Build(Random& random) {
  for (float& u : uniform) u = Unit(random);
  FillParticleSignedTable(signedTable, random);
  BuildNoiseTable(noise, random);
}
