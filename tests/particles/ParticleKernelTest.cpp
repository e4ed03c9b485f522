/*
 * Runs the particle kernels on small hand-built record buffers and compares the results with
 * values worked out beforehand. A kernel test parses its data from a text body, sets the system's
 * count and duration itself, fills the records and then calls the kernel for one step. The kernel
 * works in place: it ages and moves the records, packs the living ones to the front and writes
 * their number back to the system's count. The last tests cover curve evaluation in fours, the
 * emission generator and the seed source.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "particles/ParticleKernels.h"
#include "particles/ParticleSeeds.h"
#include "particles/ParticleSizing.h"
#include "particles/ParticleSystemData.h"
#include "particles/ParticleSystemInstance.h"
#include "particles/ParticleTestData.h"

namespace {

using particle_test::Constant;
using particle_test::kNoFactors;
using particle_test::Read;

// A buffer with room for the sentinels, as a system allocates it.
template <class Record>
std::vector<Record> Buffer(uint32_t n) {
  // Rounds n up to a whole group of four and adds eight records: 1 gives 12, 9 gives 20. A partial
  // last group thus still lies inside the buffer.
  return std::vector<Record>((n + 3) / 4 * 4 + 8);
}

// Stores the reciprocal of the lifetime, so the lifetime must not be zero. Fields not set here,
// the key among them, start at zero.
ParticleRecord48 Particle(vec3 position, vec3 velocity, float age, float lifetime) {
  ParticleRecord48 r{};
  r.position = position;
  r.velocity = velocity;
  r.age = age;
  r.inverseLifetime = 1.f / lifetime;
  return r;
}

TEST(ParticleKernelTest, ForceAndDragMoveTheVelocityThenThePosition) {
  auto d = Read("GlobalForceX = " + Constant(1) + "; GlobalForceY = " + Constant(2) +
                "; GlobalForceZ = " + Constant(3) + "; GlobalDragX = " + Constant(0.5f) + ";");
  ASSERT_TRUE(d);
  ParticleSystemInstance system;
  system.count = 1;
  system.duration = 1.f;
  auto records = Buffer<ParticleRecord48>(1);
  records[0] = Particle({0, 0, 0}, {1, 1, 1}, 0.f, 10.f);
  ParticleKernel48(system, *d, records.data(), 0.1f, kNoFactors);
  ASSERT_EQ(system.count, 1u);
  const ParticleRecord48& r = records[0];
  // Force goes in before drag: 1 + 1 * 0.1 = 1.1, times 1 - 0.5 * 0.1 = 0.95, gives 1.045. The
  // other order would give 1.05.
  EXPECT_FLOAT_EQ(r.velocity.x, 1.045f);
  EXPECT_FLOAT_EQ(r.velocity.y, 1.2f);
  EXPECT_FLOAT_EQ(r.velocity.z, 1.3f);
  // The position moves by the new velocity, 1.045 * 0.1; the old velocity would give 0.1.
  EXPECT_FLOAT_EQ(r.position.x, 0.1045f);
  EXPECT_FLOAT_EQ(r.position.y, 0.12f);
  EXPECT_FLOAT_EQ(r.position.z, 0.13f);
  EXPECT_FLOAT_EQ(r.age, 0.1f);
}

TEST(ParticleKernelTest, InheritanceOfTheEmitterMotion) {
  struct Case {
    const char* name;
    std::string body;
    // Positions are relative to the emitter, so a particle that inherits nothing falls back by the
    // whole move, and one that inherits all of it stays at 0.
    float dx;
  };
  const Case cases[] = {
      {"no inheritance", "InheritTransformScale = 0;", -1.f},
      // Normalised age 0.3 after the step: inherits 1 - 0.5 * 0.3.
      {"half, no falloff", "InheritTransformScale = 0.5; InheritTransformFalloff = 0;", -0.15f},
      {"full", "InheritTransformScale = 1;", 0.f},
  };
  for (const Case& k : cases) {
    auto d = Read(k.body);
    ASSERT_TRUE(d) << k.name;
    ParticleSystemInstance system;
    system.count = 1;
    system.duration = 1.f;
    system.emitterPosition = {1, 0, 0};  // moved by (1, 0, 0) this step
    auto records = Buffer<ParticleRecord48>(1);
    records[0] = Particle({0, 0, 0}, {0, 0, 0}, 0.2f, 1.f);
    ParticleKernel48(system, *d, records.data(), 0.1f, kNoFactors);
    EXPECT_NEAR(records[0].position.x, k.dx, 1e-6f) << k.name;
  }
}

TEST(ParticleKernelTest, CompactionKeepsTheOrderOfTheLiving) {
  auto d = Read("");
  ASSERT_TRUE(d);
  ParticleSystemInstance system;
  system.duration = 1.f;
  const float ages[] = {0.05f, 0.3f, 0.55f, 0.8f, 1.05f, 0.3f};  // after a step of 0.05
  system.count = 6;
  auto records = Buffer<ParticleRecord48>(6);
  for (uint32_t i = 0; i < 6; ++i) {
    // Ages start one step back, so the kernel brings them to the listed values. Only index 4
    // passes its lifetime of 1, and record 5 closes the gap.
    records[i] = Particle({float(i), 0, 0}, {0, 0, 0}, ages[i] - 0.05f, 1.f);
    records[i].key = i;
  }
  ParticleKernel48(system, *d, records.data(), 0.05f, kNoFactors);
  ASSERT_EQ(system.count, 5u);
  const uint32_t expected[] = {0, 1, 2, 3, 5};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(records[i].key, expected[i]) << i;
}

TEST(ParticleKernelTest, EveryPatternOfDeathsCompactsAndBounds) {
  auto d = Read("ScaleX = " + Constant(1) + "; ScaleY = " + Constant(1) + ";");
  ASSERT_TRUE(d);
  // Nine particles: two whole groups of four and a partial one.
  for (uint32_t pattern = 0; pattern < 512; ++pattern) {
    // Bit i set means that particle i is dead: pattern 256 kills only the last one, alone in its
    // partial group, and 511 leaves none.
    ParticleSystemInstance system;
    system.duration = 1.f;
    system.count = 9;
    auto records = Buffer<ParticleRecord64>(9);
    std::vector<uint32_t> alive;
    for (uint32_t i = 0; i < 9; ++i) {
      ParticleRecord64& r = records[i];
      r.position = {10.f + float(i), 0, 0};
      r.age = (pattern >> i) & 1 ? 2.f : -0.5f;  // a negative age lives
      r.inverseLifetime = 1.f;
      r.key = i;
      // The axis repeats the index, so a compaction that moved only part of a record would show.
      r.axis = {0, float(i), 0};
      if (!((pattern >> i) & 1)) alive.push_back(i);
    }
    ParticleKernel64(system, *d, records.data(), 0.f, kNoFactors);
    ASSERT_EQ(system.count, alive.size()) << pattern;
    for (size_t i = 0; i < alive.size(); ++i) {
      EXPECT_EQ(records[i].key, alive[i]) << pattern;
      EXPECT_EQ(records[i].axis.y, float(alive[i])) << pattern;
    }
    // The bounds hold the emitter (the origin) and every living particle's reach.
    EXPECT_LE(system.kernelBounds.minimum.x, 0.f) << pattern;
    // The reach is 1 at this scale. With pattern 256 the last living particle is number 7 at x =
    // 17, so the box ends at 18; with none alive only the emitter's 0 remains.
    EXPECT_EQ(system.kernelBounds.maximum.x, alive.empty() ? 0.f : 11.f + float(alive.back()))
        << pattern;
  }
}

TEST(ParticleKernelTest, EvaluateCurves4MatchesEachCurve) {
  const AttributeCurve a = AttributeCurve::MakeLinear({0.f, 1.f}, {1.f, 1.f});
  const AttributeCurve b = AttributeCurve::MakeLinear({2.f, -2.f}, {0.f, 0.5f});
  const AttributeCurve* curves[4] = {&a, &b, &a, &b};
  // The times run past both ends of 0 to 1, and the factors include a negative one and zero. The
  // comparison below is exact, with no tolerance between the two ways of evaluating.
  const float times[4] = {0.f, 0.5f, 2.f, -1.f}, factors[4] = {1.f, -1.f, 0.5f, 0.f};
  float out[4];
  EvaluateCurves4(curves, times, factors, out);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], curves[k]->Evaluate(times[k], factors[k])) << k;
}

TEST(ParticleKernelTest, EmissionGenerator) {
  uint64_t state = 12345;
  EXPECT_EQ(StepEmissionGenerator(state), 206259311u);
  EXPECT_EQ(state, 206260260u);
  // Zero is a fixed point of the generator: it yields 0 and stays 0, so a state has to start
  // nonzero to give varying numbers.
  uint64_t zero = 0;
  EXPECT_EQ(StepEmissionGenerator(zero), 0u);
  EXPECT_EQ(zero, 0u);
}

TEST(ParticleKernelTest, FixedSeedsRepeatAndDiffer) {
  ParticleSeeds a(1), b(1), c(2);
  for (int i = 0; i < 4; ++i) {
    // The sources a and b must be drawn from equally often, or the cursor comparison after the
    // loop would look at different places in their sequences.
    const uint64_t x = a.NextGeneratorSeed();
    EXPECT_EQ(x, b.NextGeneratorSeed());
    EXPECT_NE(x, c.NextGeneratorSeed());
  }
  const uint32_t cursor = a.NextTaskCursor(kParticleUniformCount);
  EXPECT_LT(cursor, kParticleUniformCount);
  EXPECT_EQ(cursor, b.NextTaskCursor(kParticleUniformCount));
  EXPECT_TRUE(a.IsFixed());
  EXPECT_FALSE(ParticleSeeds().IsFixed());
}

}  // namespace
