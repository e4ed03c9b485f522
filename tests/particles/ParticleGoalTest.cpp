/*
 * Runs the goal and turbulence steps on hand-made particle records and compares the results with
 * worked values, without emitting anything. The pass functions take a system, a record pointer and
 * a stride, and walk as many records as the system's count says; SeekGoal handles a single record
 * with the goal given directly. Effect settings are parsed from short property texts, and
 * kNoFactors is passed wherever factors are expected. Flags and count must be set on the system
 * before a pass, since they decide whether and how far it runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/math/Random.h"
#include "particles/ParticleGoal.h"
#include "particles/ParticleRecords.h"
#include "particles/ParticleSystemData.h"
#include "particles/ParticleSystemInstance.h"
#include "particles/ParticleTestData.h"

namespace {

using particle_test::Constant;
using particle_test::kNoFactors;
using particle_test::Read;

// Fields not set here are zero, the key included. The lifetime is stored as its inverse, so it
// must not be 0.
ParticleRecord48 At(vec3 position, vec3 velocity, float age, float lifetime) {
  ParticleRecord48 r{};
  r.position = position;
  r.velocity = velocity;
  r.age = age;
  r.inverseLifetime = 1.f / lifetime;
  return r;
}

// Killing means raising the age to the lifetime, so the usual ageing removes the particle later.
// The goal is at the origin, which makes each x the distance to it, and the zero velocities leave
// the orientation seeking nothing to turn.
TEST(ParticleGoalTest, KillRadiusAgesParticlesNearTheGoal) {
  auto d = Read("GoalSeekOri = " + Constant(0.001f) + "; GoalKillRadius = 1;");
  ASSERT_TRUE(d);
  ParticleSystemInstance system;
  system.flags = kPSF_Goal | kPSF_GoalPoint;
  system.count = 3;
  std::vector<ParticleRecord48> records = {At({0.5f, 0, 0}, {}, 0.2f, 2.f),
                                           At({1.2f, 0, 0}, {}, 0.2f, 2.f),
                                           At({2.f, 0, 0}, {}, 0.2f, 2.f)};
  GoalPass(*d, system, records.data(), sizeof(ParticleRecord48), kNoFactors);
  EXPECT_FLOAT_EQ(records[0].age, 2.f);
  // Outside the radius the effect fades instead of ending abruptly: at 1.2 the age becomes 0.648
  // of the lifetime, 0.648 * 2 = 1.296. At distance 2 the age is untouched.
  EXPECT_NEAR(records[1].age, 1.296f, 1e-5f);
  EXPECT_FLOAT_EQ(records[2].age, 0.2f);

  // Radius 0 never kills.
  auto none = Read("GoalSeekOri = " + Constant(0.001f) + ";");
  ASSERT_TRUE(none);
  // Placed exactly on the goal, where a distance of 0 would pass a plain "not farther than the
  // radius" comparison with radius 0.
  std::vector<ParticleRecord48> near = {At({0.f, 0, 0}, {}, 0.2f, 2.f)};
  system.count = 1;
  GoalPass(*none, system, near.data(), sizeof(ParticleRecord48), kNoFactors);
  EXPECT_FLOAT_EQ(near[0].age, 0.2f);
}

TEST(ParticleGoalTest, SeekingMovesTowardsTheGoal) {
  auto d = Read("GoalSeekPos = " + Constant(1) + ";");
  ASSERT_TRUE(d);
  struct Case {
    float age, lifetime, x;
  };
  // Both records are halfway through life, yet the one living 0.5 s covers all 10 units and the
  // one living 1 s covers 5. The move therefore depends on the lifetime itself and not just on the
  // fraction lived.
  for (const Case& k : {Case{0.5f, 1.f, 5.f}, Case{0.25f, 0.5f, 10.f}}) {
    ParticleRecord48 r = At({0, 0, 0}, {}, k.age, k.lifetime);
    SeekGoal(*d, r, 0.f, 0.f, {10, 0, 0}, kNoFactors);
    EXPECT_FLOAT_EQ(r.position.x, k.x) << k.age;
  }
}

TEST(ParticleGoalTest, OrientationSeekingTurnsTheVelocity) {
  struct Case {
    float strength;
    vec3 velocity;
  };
  const float h = 0.70710677f;
  // Velocity +z and goal +x are 90 degrees apart, and the strength scales that angle: 0.5 turns by
  // 45 degrees, 1 points at the goal, 2 overshoots to 180 and a negative value turns away. The
  // speed stays 1.
  const Case cases[] = {
      {0.5f, {h, 0, h}}, {1.f, {1, 0, 0}}, {2.f, {0, 0, -1}}, {-0.5f, {-h, 0, h}}};
  for (const Case& k : cases) {
    auto d = Read("GoalSeekOri = " + Constant(k.strength) + ";");
    ASSERT_TRUE(d);
    ParticleRecord48 r = At({0, 0, 0}, {0, 0, 1}, 0.f, 1.f);
    SeekGoal(*d, r, 0.f, 0.f, {10, 0, 0}, kNoFactors);
    EXPECT_NEAR(r.velocity.x, k.velocity.x, 1e-5f) << k.strength;
    EXPECT_NEAR(r.velocity.y, k.velocity.y, 1e-5f) << k.strength;
    EXPECT_NEAR(r.velocity.z, k.velocity.z, 1e-5f) << k.strength;
  }
  // Already heading to the goal (within arccos 0.98): not turned.
  auto d = Read("GoalSeekOri = " + Constant(1) + ";");
  ASSERT_TRUE(d);
  // The cosine here is 1 / sqrt(1.01), about 0.995 and above 0.98, so the velocity must come back
  // bit for bit.
  ParticleRecord48 r = At({0, 0, 0}, {1, 0, 0.1f}, 0.f, 1.f);
  SeekGoal(*d, r, 0.f, 0.f, {10, 0, 0}, kNoFactors);
  EXPECT_EQ(r.velocity.z, 0.1f);
}

// An arccosine of a value above 1 is NaN and would spread to the whole velocity. The goal lies
// along the velocity, and the different scales make the rounding fall differently.
TEST(ParticleGoalTest, ParallelVelocityNeverTurnsIntoNaN) {
  // The rounded cosine of a velocity along the goal direction may exceed 1.
  auto d = Read("GoalSeekOri = " + Constant(-1) + ";");
  ASSERT_TRUE(d);
  for (float s : {1.f, 3.f, 7.3f, 1e-3f, 123.456f}) {
    ParticleRecord48 r = At({0, 0, 0}, {0.3f * s, 0.7f * s, 0.1f * s}, 0.f, 1.f);
    SeekGoal(*d, r, 0.f, 0.f, {0.3f * 9, 0.7f * 9, 0.1f * 9}, kNoFactors);
    EXPECT_TRUE(std::isfinite(r.velocity.x) && std::isfinite(r.velocity.y) &&
                std::isfinite(r.velocity.z))
        << s;
  }
}

TEST(ParticleGoalTest, TurbulenceNeedsItsFlagAndMagnitude) {
  Random random(7);
  static ParticleTables tables;
  tables.Build(random);
  auto d = Read("NoiseMagnitude = " + Constant(2) + "; NoiseAccel = 1;");
  ASSERT_TRUE(d);
  ParticleSystemInstance system;
  system.count = 1;
  system.totalTime = 0.37f;
  const ParticleRecord48 start = At({0.3f, 0.6f, 0.9f}, {1, 0, 0}, 0.1f, 1.f);
  // A working copy, so that each run can be compared bytewise with the start; that catches a
  // change to any field.
  ParticleRecord48 r = start;
  TurbulencePass(tables.noise, system, *d, &r, sizeof r, 0.1f, tables.signedTable);
  EXPECT_EQ(std::memcmp(&r, &start, sizeof r), 0);  // flag clear: nothing
  // The flag is the one thing changed between the two calls, so it alone explains the different
  // outcome.
  system.flags = kPSF_Turbulence;
  TurbulencePass(tables.noise, system, *d, &r, sizeof r, 0.1f, tables.signedTable);
  EXPECT_NE(std::memcmp(&r, &start, sizeof r), 0);
  EXPECT_TRUE(std::isfinite(r.position.x) && std::isfinite(r.velocity.y));
  // Magnitude 0: nothing moves, even with the flag set.
  auto quiet = Read("NoiseAccel = 1;");
  ASSERT_TRUE(quiet);
  ParticleRecord48 q = start;
  TurbulencePass(tables.noise, system, *quiet, &q, sizeof q, 0.1f, tables.signedTable);
  EXPECT_EQ(std::memcmp(&q, &start, sizeof q), 0);
}

}  // namespace
