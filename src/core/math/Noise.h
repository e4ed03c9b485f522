#pragma once
// Seeded gradient-noise table (1, 2 or 3 dimensional gradients and a shuffled
// permutation, both wrapped for lookups past 255) with a 1D sampler, for shakes
// and wobbles. Not synchronised: one owner.
#include <cstdint>

#include "core/MemoryManager.h"
#include "core/math/Random.h"

class Noise {
 public:
  static constexpr int kTableSize = 256;
  static constexpr int kGradientCount = 514;
  static constexpr int kPermutationCount = 514;

  // Dimension 1, seeded with 12345; the gradient table lives in `category`.
  explicit Noise(MemoryCategory category);
  ~Noise();
  Noise(const Noise&) = delete;
  Noise& operator=(const Noise&) = delete;

  // Refills gradients and permutation for the current dimension.
  void Seed(uint32_t seed);
  // 1D gradient noise, roughly within ±0.5; 0 at every integer.
  float Sample1D(float x) const;

  // 1, 2 or 3; takes effect at the next Seed.
  void SetDimension(uint32_t dimension) { m_dimension = dimension; }
  uint32_t Dimension() const { return m_dimension; }
  uint32_t GetSeed() const { return m_seed; }
  bool IsInitialised() const { return m_initialised; }
  const float* Gradients() const { return m_gradients; }
  const int32_t* Permutation() const { return m_permutation; }

 private:
  float Draw() { return static_cast<float>(m_random.NextUInt32()) * (2.0f * kRandomScale) - 1.0f; }
  // Fills `dim` gradient components at g, a unit vector drawn inside the unit ball.
  void DrawUnit(float* g, int dim);

  Random m_random;
  uint32_t m_dimension = 1;
  uint32_t m_seed = 12345;
  int32_t m_permutation[kPermutationCount];
  float* m_gradients;
  bool m_initialised = false;
};
