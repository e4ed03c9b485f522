#pragma once
// Particle records as the kernels and the vertex builders read them, and the
// read-only tables the simulation draws from. Records are built from 16-byte
// rows so each row is one four-lane vector; buffers are 16-byte aligned.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/math/Vec.h"

class Random;

struct alignas(16) ParticleRecord48 {
  vec3 position;  // relative to the emitter's world position
  float age;
  vec3 velocity;
  float rotation;
  float scaleX;
  float scaleY;
  uint32_t key;  // low 7 bits select the particle's signed-table slots
  float inverseLifetime;
};
static_assert(sizeof(ParticleRecord48) == 48, "the small record is three rows");
static_assert(offsetof(ParticleRecord48, age) == 12 && offsetof(ParticleRecord48, velocity) == 16 &&
                  offsetof(ParticleRecord48, scaleX) == 32 &&
                  offsetof(ParticleRecord48, inverseLifetime) == 44,
              "the small record's layout");

struct alignas(16) ParticleRecord64 {
  vec3 position;
  float age;
  vec3 velocity;
  float rotation;
  float scaleX;
  float scaleY;
  uint32_t key;
  float inverseLifetime;
  vec3 axis;  // the emitter's +y at birth, world axes
  uint32_t reserved;
};
static_assert(sizeof(ParticleRecord64) == 64, "the ribbon record is four rows");
static_assert(offsetof(ParticleRecord64, axis) == 48 && offsetof(ParticleRecord64, key) == 40,
              "the ribbon record's layout");

inline constexpr float kParticlePi = 3.1415927f;
inline constexpr float kParticleTwoPi = 6.2831855f;
// v held to [0, 1]; NaN is 1, as the curves read it.
inline float ParticleClamp01(float v) {
  return v >= 0.f ? (v <= 1.f ? v : 1.f) : (v < 0.f ? 0.f : 1.f);
}

constexpr uint32_t kParticleUniformCount = 16384;
constexpr uint32_t kParticleSignedCount = 136;
constexpr uint32_t kParticleNoiseWords = 1024;

// The shared tables: uniform floats in [0, 1), the per-particle signed factors in
// [-1, 1) and the noise table (permutation, 1D gradients, 2D gradient pairs).
// Filled once before any task; read-only afterwards.
struct ParticleTables {
  float uniform[kParticleUniformCount];
  float signedTable[kParticleSignedCount];
  uint32_t noise[kParticleNoiseWords];

  // All three from one generator, in the order uniform, signed, noise.
  void Build(Random& random);
};

// S[i] := next output * 2 / 2^32 - 1.
void FillParticleSignedTable(float* table, Random& random);
// Words 0-255 the permutation, 256-511 the 1D gradients, 512-1023 the 2D pairs
// (as float bits).
void BuildNoiseTable(uint32_t* table, Random& random);
// Square root from the bit estimate and two Babylonian steps. Inline: emission
// takes one a particle.
inline float FastSqrt(float x) {
  const uint32_t bits = (std::bit_cast<uint32_t>(x) >> 1) + 0x1FC00000u;
  float y = std::bit_cast<float>(bits);
  if (!(y > 0.f)) return 0.f;
  y = (y * y + x) / (2.f * y);
  y = (y * y + x) / (2.f * y);
  return y;
}

// Where a task draws its uniform numbers: a table and its own cursor.
struct ParticleRandomState {
  const float* table = nullptr;
  uint32_t size = kParticleUniformCount;  // a power of two
  uint32_t index = 0;
};
// a + u (b - a) for the next table entry u. Inline: a particle takes several.
inline float UniformRandom(ParticleRandomState& state, float a, float b) {
  const float u = state.table[state.index];
  state.index = (state.index + 1) & (state.size - 1);
  return a + u * (b - a);
}
