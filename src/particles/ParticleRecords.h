#pragma once
// Particle records as the kernels and the vertex builders read them, and the
// read-only tables the simulation draws from. Records are built from 16-byte
// rows so each row is one four-lane vector; buffers are 16-byte aligned.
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
// Square root from the bit estimate and two Babylonian steps.
float FastSqrt(float x);

// Where a task draws its uniform numbers: a table and its own cursor.
struct ParticleRandomState {
  const float* table = nullptr;
  uint32_t size = kParticleUniformCount;  // a power of two
  uint32_t index = 0;
};
float UniformRandom(ParticleRandomState& state, float a, float b);
