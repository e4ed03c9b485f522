/*
 * Checks how a running particle system decides how many particles to add, and where and with what
 * age and velocity they begin. SpawnCount turns rate, state and elapsed time into a number, and
 * EmitParticles then writes that many records. The Emitter helper calls these directly on a
 * started system, so a test sets positions, rotations and time by hand; the burst and warm-up
 * tests go through ParticleSimulation::Step instead. Record positions are relative to the emitter.
 * Within a batch the oldest particle comes first, with ages spread over the interval, so an
 * interval of 0 makes them all 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/math/SplinePath.h"
#include "particles/ParticleEmission.h"
#include "particles/ParticleSimulation.h"
#include "particles/ParticleSystemData.h"
#include "particles/ParticleSystemInstance.h"
#include "particles/ParticleTestData.h"

namespace {

using particle_test::Constant;
using particle_test::Read;

using particle_test::kOrigin;
using particle_test::kStep;

std::string Infinite(float rate, const std::string& extra = "") {
  return "DurationType = kDURATION_Infinite; Duration = 1; ParticleRate = " + Constant(rate) +
         "; ParticleLifetime = " + Constant(2) + "; " + extra;
}

// A started system on `d` and a random state at index 0 of its table.
struct Emitter {
  // EXPECT is used since a fatal assertion returns from its function and is not allowed in a
  // constructor. The draws start at index 0 of the table, so a test's results depend on the seed
  // and on the number of draws before.
  explicit Emitter(const ParticleSystemData& d, uint64_t seed = 1) : run(seed) {
    EXPECT_TRUE(run.Start(d));
    random = {run.Tables().uniform, kParticleUniformCount, 0};
  }
  ParticleSystemInstance& s() { return run.System(); }
  const float* S() const { return run.Tables().signedTable; }
  void Emit(int32_t n, float interval) { s().EmitParticles(n, interval, random, S()); }

  ParticleSimulation run;
  ParticleRandomState random;
};

TEST(ParticleEmissionTest, UniformDrawsWalkTheTableAndWrap) {
  float table[4] = {0.f, 0.25f, 0.5f, 0.75f};
  // Index 2 of four gives 0.5 and index 3 gives 0.75, mapped to -1 + 2 * 0.75 = 0.5. The index
  // then wraps to 0, whose value 0 maps to the lower bound 2.
  ParticleRandomState state{table, 4, 2};
  EXPECT_EQ(UniformRandom(state, 0.f, 1.f), 0.5f);
  EXPECT_EQ(UniformRandom(state, -1.f, 1.f), 0.5f);
  EXPECT_EQ(state.index, 0u);
  EXPECT_EQ(UniformRandom(state, 2.f, 4.f), 2.f);
}

TEST(ParticleEmissionTest, SpawnCountCarriesItsRemainder) {
  // 10 a second over steps of 1/30 s: one particle every third step.
  auto d = Read(Infinite(10));
  Emitter e(*d);
  // Each step adds 1/3 to the remainder; the whole part is returned once it reaches 1 and the
  // fraction is kept.
  std::string pattern;
  for (int i = 0; i < 9; ++i) pattern += std::to_string(e.s().SpawnCount(kStep));
  EXPECT_EQ(pattern, "001001001");
}

TEST(ParticleEmissionTest, SpawnCountRules) {
  struct Case {
    const char* what;
    std::string body;
    int32_t state;
    float elapsed;
    int32_t expected;
    float dt = kStep;
  };
  // In the last part step 0.25 s of the duration is left out of dt = 0.5, so 40 * 0.25 = 10
  // particles are due, not 20. A spline emitter needs a spline or a goal spline as its source;
  // with one, 300 a second over 1/30 s gives 10.
  const Case cases[] = {
      {"paused", Infinite(300), kPSS_Paused, 0.f, 0},
      {"limited past its duration", "Duration = 1; ParticleRate = " + Constant(300) + ";",
       kPSS_Running, 1.f, 0},
      {"limited in its last part step",
       "Duration = 1; ParticleRate = " + Constant(40) + "; ParticleLifetime = " + Constant(1) + ";",
       kPSS_Running, 0.75f, 10, 0.5f},
      {"spline emitter with neither spline", Infinite(300, "EmitterType = kEMITTER_Spline;"),
       kPSS_Running, 0.f, 0},
      {"spline emitter with a goal spline",
       Infinite(300, "EmitterType = kEMITTER_Spline; GoalSplineT = " + Constant(1) +
                         "; GoalSplineX = " + Constant(1) + ";"),
       kPSS_Running, 0.f, 10},
  };
  for (const Case& c : cases) {
    auto d = Read(c.body);
    ASSERT_TRUE(d) << c.what;
    Emitter e(*d);
    e.s().state = c.state;
    e.s().elapsed = c.elapsed;
    EXPECT_EQ(e.s().SpawnCount(c.dt), c.expected) << c.what;
  }
}

TEST(ParticleEmissionTest, EmissionNeverTakesTheLastFreeRecord) {
  auto d = Read(Infinite(100000));
  Emitter e(*d);
  ParticleSystemInstance& s = e.s();
  // SpawnCount adds no records itself. It holds the number to the free room, which keeps one
  // record back, and the room shrinks once Emit has run.
  const int32_t first = s.SpawnCount(1.f);
  EXPECT_EQ(first, s.capacity - 1);
  e.Emit(first, kStep);
  EXPECT_EQ(s.count, s.capacity - 1);
  EXPECT_EQ(s.SpawnCount(1.f), 0);
  e.Emit(5, kStep);  // asked for more than there is room: nothing
  EXPECT_EQ(s.count, s.capacity - 1);
}

TEST(ParticleEmissionTest, NonFiniteRateEmitsNothingAndLeavesNoRemainder) {
  auto d = Read(Infinite(1e30f));
  Emitter e(*d);
  e.s().rateFactor = 0.f;
  EXPECT_EQ(e.s().SpawnCount(kParticleNoTime), 0);
  // The remainder is carried into later steps, so a NaN or infinity stored here would spoil each
  // following count.
  EXPECT_TRUE(std::isfinite(e.s().spawnRemainder));
  EXPECT_EQ(e.s().SpawnCount(kStep), e.s().FreeRoom());  // a huge count is held to the room
}

TEST(ParticleEmissionTest, BurstEmitsOnceThenStops) {
  auto d = Read("DurationType = kDURATION_Burst; ParticleRate = " + Constant(10) +
                "; ParticleLifetime = " + Constant(1) + ";");
  ParticleSimulation run(1);
  ASSERT_TRUE(run.Start(*d));
  const ParticleSystemInstance& s = run.System();
  run.Step(kStep, kOrigin, kOrigin);
  // For a burst the rate curve's value is the number of particles, not a rate per second: 10
  // appear in one step of 1/30 s. With a lifetime of 1 they are still there after the second step.
  EXPECT_EQ(s.count, 10);
  EXPECT_EQ(s.state, kPSS_Stopping);
  // New particles are not moved in the step that makes them: their ages are 0.
  for (uint32_t i = 0; i < s.count; ++i) EXPECT_EQ(s.smallRecords[i].age, 0.f);
  run.Step(kStep, kOrigin, kOrigin);
  EXPECT_EQ(s.count, 10);
}

TEST(ParticleEmissionTest, EmitPerMeterLimit) {
  struct Case {
    float perMeter;
    float moved;
    int32_t asked, allowed;
  };
  const Case cases[] = {
      {0.f, 0.f, 5, 1},    {0.f, 10.f, 5, 1},  {-1.f, 0.f, 5, 5},
      {10.f, 1.f, 50, 10}, {2.f, 3.f, 100, 6}, {100.f, 0.f, 50, 3},
  };
  // A negative setting means no limit. Otherwise the limit is the distance moved times the
  // setting, as in 2 * 3 = 6, and a setting of 0 still lets one particle through. At 100 per unit
  // a resting emitter still gets 3.
  for (const Case& c : cases) {
    char body[64];
    std::snprintf(body, sizeof body, "MaxEmitPerMeter = %g;", double(c.perMeter));
    auto d = Read(Infinite(1, body));
    Emitter e(*d);
    e.s().emitterPosition = {c.moved, 0, 0};
    EXPECT_EQ(e.s().LimitEmitPerMeter(c.asked), c.allowed) << c.perMeter << " " << c.moved;
  }
}

TEST(ParticleEmissionTest, MovingEmitterSpreadsItsParticlesAlongThePath) {
  struct Case {
    float inherit;
    float offsets[4];
  };
  const Case cases[] = {{0.f, {-0.75f, -0.5f, -0.25f, 0.f}},
                        {1.f, {0.f, 0.f, 0.f, 0.f}},
                        {0.5f, {-0.375f, -0.25f, -0.125f, 0.f}}};
  for (const Case& c : cases) {
    char body[64];
    std::snprintf(body, sizeof body, "InheritTransformScale = %g;", double(c.inherit));
    auto d = Read(Infinite(4, body));
    Emitter e(*d);
    e.s().emitterPosition = {2, 0, 0};
    e.s().previousEmitterPosition = {1, 0, 0};
    e.Emit(4, 1.f);
    ASSERT_EQ(e.s().count, 4);
    // The ages for an interval of 1 are 0.75, 0.5, 0.25 and 0. The emitter moved by 1, so a
    // particle lies behind it by its age times 1 - inherit: the oldest, with inherit 0.5, at -0.75
    // * 0.5 = -0.375.
    for (int i = 0; i < 4; ++i) {
      const ParticleRecord48& r = e.s().smallRecords[i];
      EXPECT_FLOAT_EQ(r.age, 0.75f - 0.25f * i);
      EXPECT_NEAR(r.position.x, c.offsets[i], 1e-6f) << c.inherit << " " << i;
    }
    EXPECT_EQ(e.s().emitterDelta, (vec3{1, 0, 0}));
  }
}

TEST(ParticleEmissionTest, InheritedVelocityIsInterpolatedAcrossTheStep) {
  auto d = Read(Infinite(4, "InheritVelocity = <1, 0, 2>;"));
  Emitter e(*d);
  e.s().emitterPosition = {1, 0, 0.5f};
  e.s().emitterDelta = {0.5f, 0, 0};
  e.Emit(4, 0.f);
  // The emitter's last delta was 0.5 along x and its new one is 1, so particle i gets 0.5 + 0.5 *
  // i / 4, and the newest stays at 0.875. Along z the delta goes from 0 to 0.5 and the factor 2
  // doubles it.
  const float x[] = {0.5f, 0.625f, 0.75f, 0.875f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(e.s().smallRecords[i].velocity.x, x[i]);
    EXPECT_FLOAT_EQ(e.s().smallRecords[i].velocity.z, 2.f * 0.125f * i);
  }
}

TEST(ParticleEmissionTest, ForceAndDragApplyOverTheBirthAge) {
  auto d = Read(Infinite(1, "InitialSpeed = " + Constant(2) + "; GlobalForceY = " + Constant(-10) +
                                "; GlobalDragZ = " + Constant(0.5f) + ";"));
  Emitter e(*d);
  e.Emit(2, 0.5f);
  const ParticleRecord48& oldest = e.s().smallRecords[0];  // age 0.25
  EXPECT_FLOAT_EQ(oldest.age, 0.25f);
  // Along +z at speed 2: 2 - 2 * 0.5 * 0.25 = 1.75; y gets -10 * 0.25.
  EXPECT_NEAR(oldest.velocity.z, 1.75f, 1e-5f);
  EXPECT_NEAR(oldest.velocity.y, -2.5f, 1e-5f);
  // The position uses the velocity after force and drag, 1.75, not the initial speed of 2.
  EXPECT_NEAR(oldest.position.z, 1.75f * 0.25f, 1e-5f);
  EXPECT_NEAR(oldest.position.y, -2.5f * 0.25f, 1e-5f);
}

TEST(ParticleEmissionTest, ConeBands) {
  struct Case {
    const char* cone;
    float cosine;  // of the angle to the axis
  };
  const Case cases[] = {{"<0, 0>", 1.f}, {"<90, 90>", 0.f}, {"<60, 60>", 0.5f}};
  for (const Case& c : cases) {
    auto d = Read(Infinite(
        1, std::string("InitialSpeed = ") + Constant(3) + "; DirectionCone = " + c.cone + ";"));
    Emitter e(*d);
    quat q;
    quat::FromAxisAngle(q, {1, 0, 0, 90});  // the axis becomes -y
    // Equal rotations mean the emitter does not turn within the step, so one axis serves the
    // batch. With both cone angles equal the band has no width, and -v.y / 3 is the cosine of that
    // angle.
    e.s().rotation = e.s().previousRotation = q;
    e.Emit(20, 0.f);
    for (uint32_t i = 0; i < e.s().count; ++i) {
      const vec3 v = e.s().smallRecords[i].velocity;
      EXPECT_NEAR(vec3::Length(v), 3.f, 1e-3f);
      EXPECT_NEAR(-v.y / 3.f, c.cosine, 1e-3f) << c.cone;
    }
  }
}

TEST(ParticleEmissionTest, InitParticleDrawsFiveInOrder) {
  auto d = Read(Infinite(1, "ParticleLifetime = " + Constant(2, 1) + "; InitialSpeed = " +
                                Constant(1, 0.5f) + "; InitRotation = <1, 0.5>;"));
  // Each draw u becomes 2u - 1: 0.75 gives the lifetime +0.5, 0.25 gives the speed -0.5, so 1 -
  // 0.5 * 0.5 = 0.75, and 1 gives the rotation +1. A changed order of draws would hand these
  // values to other properties.
  float table[8] = {0.75f, 0.25f, 1.f, 0.f, 0.5f, 0.3f, 0.3f, 0.3f};
  ParticleRandomState random{table, 8, 0};
  ParticleRecord48 r{};
  const float S[136] = {};
  InitParticle(*d, r, {0, 0, 1}, {0, 0, 1}, 0.f, 0.f, 77, random, S);
  EXPECT_EQ(random.index, 5u);
  EXPECT_FLOAT_EQ(1.f / r.inverseLifetime, d->ParticleLifetime.Evaluate(0.f, 0.5f));
  EXPECT_FLOAT_EQ(r.rotation, 1.5f);  // 1 + 0.5 * (2 * 1 - 1)
  EXPECT_FLOAT_EQ(vec3::Length(r.velocity), d->InitialSpeed.Evaluate(0.f, -0.5f));
  EXPECT_EQ(r.key, 77u);
}

TEST(ParticleEmissionTest, ShapesPlaceTheirParticles) {
  // Sphere shell with equal radii: on its surface, moving outwards.
  {
    auto d = Read(Infinite(1, "EmitterType = kEMITTER_Sphere; EmitterLength = " + Constant(2) +
                                  "; EmitterWidth = " + Constant(2) +
                                  "; UseEmitterNormal = 1;"
                                  "InitialSpeed = " +
                                  Constant(1) + ";"));
    Emitter e(*d);
    e.Emit(30, 0.f);
    for (uint32_t i = 0; i < e.s().count; ++i) {
      const ParticleRecord48& r = e.s().smallRecords[i];
      EXPECT_NEAR(vec3::Length(r.position), 2.f, 1e-4f);
      EXPECT_NEAR(vec3::Dot(r.position, r.velocity), 2.f, 1e-3f);
    }
  }
  // Cylinder: radius between inner and outer, height in [0, sy]; the direction
  // keeps the height as its z.
  {
    auto d = Read(Infinite(1, "EmitterType = kEMITTER_Cylinder; EmitterLength = " + Constant(3) +
                                  "; EmitterWidth = " + Constant(1) +
                                  "; EmitterHeight = " + Constant(4) + ";"));
    Emitter e(*d);
    for (int i = 0; i < 20; ++i) {
      vec3 p{0, 0, 0}, dir{0, 0, 1};
      e.s().SampleEmitterShape(0, p, 0.f, {3, 4, 1}, 0.f, quat::kIdentity, e.random, dir, e.S());
      const float r = std::sqrt(p.x * p.x + p.y * p.y);
      EXPECT_GE(r, 1.f - 1e-4f);
      EXPECT_LE(r, 3.f + 1e-4f);
      EXPECT_GE(p.z, 0.f);
      EXPECT_LE(p.z, 4.f);
      // The direction is not of unit length: its x and y part has length 1 and the height is added
      // as z, so at height 4 its length is the root of 17, about 4.12.
      EXPECT_EQ(dir.z, p.z);
      EXPECT_NEAR(dir.x * dir.x + dir.y * dir.y, 1.f, 1e-5f);
    }
  }
  // Box: within its half sizes; a ribbon spreads z evenly over the batch.
  {
    auto d = Read(Infinite(1, "EmitterType = kEMITTER_Box; Ribbon = true;"));
    Emitter e(*d);
    const float c[] = {0.f, 0.5f, 1.f};
    // The fraction is the place in the batch: 0 gives z = -3, 0.5 gives 0 and 1 gives 3, while x
    // and y stay random.
    for (float fraction : c) {
      vec3 p{0, 0, 0}, dir{0, 0, 1};
      e.s().SampleEmitterShape(0, p, 0.f, {1, 2, 3}, fraction, quat::kIdentity, e.random, dir,
                               e.S());
      EXPECT_LE(std::fabs(p.x), 1.f);
      EXPECT_LE(std::fabs(p.y), 2.f);
      EXPECT_FLOAT_EQ(p.z, (2.f * fraction - 1.f) * 3.f);
      EXPECT_EQ(dir, (vec3{0, 0, 1}));
    }
  }
  // Skydome: on the shell, pointing at its centre, the vertical part from sy to sz.
  {
    auto d =
        Read(Infinite(1, "EmitterType = kEMITTER_Skydome; EmitterWidth = " + Constant(1) + ";"));
    Emitter e(*d);
    const float radius = e.s().skydomeRadius;
    EXPECT_NEAR(radius, 4096.f, 1e-2f);
    for (int i = 0; i < 20; ++i) {
      vec3 p{0, 0, 0}, dir{0, 0, 1};
      e.s().SampleEmitterShape(0, p, 0.f, {0, 0, 1}, 0.f, quat::kIdentity, e.random, dir, e.S());
      EXPECT_NEAR(vec3::Length(p), radius, 0.05f);
      EXPECT_GE(p.z, -1e-3f);
      EXPECT_NEAR(vec3::Dot(dir, p) / radius, -1.f, 1e-4f);
    }
  }
  // Point and weather: at the origin along the axis, turned by the emission frame.
  for (const char* kind : {"kEMITTER_Point", "kEMITTER_Weather"}) {
    auto d = Read(Infinite(1, std::string("EmitterType = ") + kind + ";"));
    Emitter e(*d);
    quat q;
    quat::FromAxisAngle(q, {0, 1, 0, 90});
    vec3 p{0, 0, 0}, dir{0, 0, 1};
    // No draw may happen here: one more would shift the values that the next properties take from
    // the table.
    const uint32_t index = e.random.index;
    e.s().SampleEmitterShape(0, p, 0.f, {1, 1, 1}, 0.f, q, e.random, dir, e.S());
    EXPECT_EQ(p, kOrigin);
    EXPECT_NEAR(dir.x, 1.f, 1e-5f);
    EXPECT_EQ(e.random.index, index);  // no draws
  }
}

TEST(ParticleEmissionTest, SplineEmitterSamplesItsPath) {
  auto d = Read(Infinite(100, "EmitterType = kEMITTER_Spline;"));
  // Declared before the emitter, so it is destroyed after the system that was given its address.
  SplinePath path;
  path.AddPoint({0, 0, 0}, {10, 0, 0});
  path.AddPoint({10, 0, 0}, {10, 0, 0});
  Emitter e(*d);
  ParticleSystemInstance& s = e.s();
  s.SetSpline(&path);
  EXPECT_FALSE(s.flags & kPSF_Deferrable);
  s.SetTransform({5, 1, 0}, quat::kIdentity);
  // Without this the jump from the origin to (5, 1, 0) would count as movement during the step.
  s.ResetHistory();
  // The rate scaling reads this length: 100 * 0.3 * 10 * 0.005 = 1.5, and SpawnCount returns the
  // whole 1.
  s.splineLength = path.TotalLength();
  // A length of 10 is a twentieth of the full rate.
  EXPECT_EQ(s.SpawnCount(0.3f), int32_t(100 * 0.3f * 10 * 0.005f));
  e.Emit(10, 0.f);
  for (uint32_t i = 0; i < s.count; ++i) {
    const vec3 world = s.smallRecords[i].position + s.emitterPosition;
    EXPECT_GE(world.x, -1e-3f);
    EXPECT_LE(world.x, 10.001f);
    EXPECT_NEAR(world.y, 0.f, 1e-3f);
  }
}

TEST(ParticleEmissionTest, SplineEmitterWithoutASplineFollowsItsGoalSpline) {
  // Constant goal curves: every particle starts at (1, 2, 3) in the emission frame.
  auto d =
      Read(Infinite(30, "EmitterType = kEMITTER_Spline; GoalSplineT = " + Constant(0.5f) +
                            "; GoalSplineX = " + Constant(1) + "; GoalSplineY = " + Constant(2) +
                            "; GoalSplineZ = " + Constant(3) + ";"));
  Emitter e(*d);
  ASSERT_TRUE(e.s().flags & kPSF_GoalSpline);
  quat q;
  quat::FromAxisAngle(q, {0, 0, 1, 90});  // x becomes y
  e.s().rotation = e.s().previousRotation = q;
  e.Emit(5, 0.f);
  ASSERT_EQ(e.s().count, 5);
  for (uint32_t i = 0; i < 5; ++i) {
    const vec3 p = e.s().smallRecords[i].position;
    // The quarter turn takes (x, y, z) to (-y, x, z), so (1, 2, 3) becomes (-2, 1, 3).
    EXPECT_NEAR(p.x, -2.f, 1e-5f);
    EXPECT_NEAR(p.y, 1.f, 1e-5f);
    EXPECT_NEAR(p.z, 3.f, 1e-5f);
  }
}

TEST(ParticleEmissionTest, SmoothRibbonAxesTurnWithTheEmitter) {
  auto d = Read(Infinite(30, "Ribbon = true; SmoothOrient = true;"));
  auto plain = Read(Infinite(30, "Ribbon = true;"));
  quat q;
  quat::FromAxisAngle(q, {0, 0, 1, 90});  // +y becomes -x
  for (const ParticleSystemData* data : {d.get(), plain.get()}) {
    Emitter e(*data);
    ParticleSystemInstance& s = e.s();
    ASSERT_NE(s.ribbonRecords, nullptr);
    s.rotation = q;  // turned during the step; the previous rotation is the identity
    e.Emit(4, 0.f);
    ASSERT_EQ(s.count, 4);
    for (int j = 0; j < 4; ++j) {
      // Smoothly: from the previous axis towards the current one by j / 4.
      vec3 expected =
          data->SmoothOrient ? vec3{-0.25f * j, 1.f - 0.25f * j, 0.f} : vec3{-1.f, 0.f, 0.f};
      // The blend shortens the axis, so it has to be normalised: j = 2 gives (-0.5, 0.5, 0), which
      // becomes about (-0.707, 0.707, 0).
      vec3::Normalize(expected);
      const vec3 axis = s.ribbonRecords[j].axis;
      EXPECT_NEAR(axis.x, expected.x, 1e-5f) << j;
      EXPECT_NEAR(axis.y, expected.y, 1e-5f) << j;
      EXPECT_NEAR(axis.z, 0.f, 1e-6f);
    }
  }
}

TEST(ParticleEmissionTest, TCBTangents) {
  SplineSegment segment;
  const vec3 p0{0, 0, 0}, p1{1, 0, 0}, p2{2, 1, 0}, p3{3, 1, 0};
  // Tension, bias and continuity 0: Catmull-Rom.
  ComputeTCBTangents(p0, p1, p2, p3, segment, 0.f, 0.f, 0.f);
  EXPECT_EQ(segment.start, p1);
  EXPECT_EQ(segment.end, p2);
  EXPECT_EQ(segment.startTangent, (p2 - p0) * 0.5f);
  EXPECT_EQ(segment.endTangent, (p3 - p1) * 0.5f);
  // Tension 1 flattens both.
  ComputeTCBTangents(p0, p1, p2, p3, segment, 1.f, 0.3f, -0.2f);
  EXPECT_EQ(segment.startTangent, kOrigin);
  EXPECT_EQ(segment.endTangent, kOrigin);
  // Bias 1 takes only the incoming chord at the start.
  ComputeTCBTangents(p0, p1, p2, p3, segment, -1.f, 1.f, 0.f);
  // The incoming chord's weight is (1 - tension)(1 + bias)(1 + continuity) / 2 = 2 * 2 * 1 / 2 =
  // 2; the outgoing one's has the factor 1 - bias = 0.
  EXPECT_EQ(segment.startTangent, (p1 - p0) * 2.f);
}

TEST(ParticleEmissionTest, SmoothOrientBirthsFollowTheTravelledPath) {
  auto d = Read(Infinite(4,
                         "SmoothOrient = true; SmoothTCBX = <0, 0, 0, 0>; InheritVelocity = "
                         "<1, 1, 1>;"));
  ASSERT_TRUE(d);
  Emitter e(*d);
  ParticleSystemInstance& s = e.s();
  // Moving steadily along x by 1 a step.
  s.previousBasePosition = s.previousEmitterPosition = {1, 0, 0};
  s.basePosition = s.emitterPosition = {2, 0, 0};
  // The history has to agree with the positions: equal deltas and spacing give a straight path of
  // even speed, so the births lie 0.25 apart.
  s.emitterDelta = s.baseDelta = {1, 0, 0};
  e.Emit(4, 0.f);
  ASSERT_EQ(s.count, 4);
  for (int i = 0; i < 4; ++i) {
    const ParticleRecord48& r = s.smallRecords[i];
    EXPECT_NEAR(r.position.x, -0.75f + 0.25f * i, 1e-5f);
    EXPECT_NEAR(r.position.y, 0.f, 1e-6f);
    // Each inherits its birth-to-birth step (the first from the previous position).
    EXPECT_NEAR(r.velocity.x, 0.25f, 1e-5f);
  }
  // Emit leaves the last birth-to-birth step here, 0.25, where the plain path above leaves the
  // whole step's movement of 1.
  EXPECT_NEAR(s.emitterDelta.x, 0.25f, 1e-5f);
}

TEST(ParticleEmissionTest, WarmUpFillsANewSystemWithoutAdvancingItsTime) {
  auto d = Read(Infinite(30, "Warmup = 1;"));
  ParticleSimulation run(1);
  ASSERT_TRUE(run.Start(*d));
  const ParticleSystemInstance& s = run.System();
  EXPECT_EQ(s.warmUpLeft, 1.f);
  run.Step(kStep, kOrigin, kOrigin);
  EXPECT_EQ(s.warmUpLeft, 0.f);
  EXPECT_GE(s.count, 29);  // a second's worth, plus this step's
  // The warm-up is used up within the first step, and the clock counts the step alone.
  EXPECT_FLOAT_EQ(s.elapsed, kStep);
  // The oldest are about as old as the warm-up.
  float oldest = 0.f;
  for (uint32_t i = 0; i < s.count; ++i) oldest = std::fmax(oldest, s.smallRecords[i].age);
  EXPECT_GT(oldest, 0.7f);
}

TEST(ParticleEmissionTest, WarmUpIsHeldToTheLongestLifetime) {
  struct Case {
    float warmup, expected;
  };
  // Lifetime 2: beyond 2 + one warm-up step nothing more survives.
  const Case cases[] = {{1.f, 1.f}, {2.2f, 2.2f}, {1e30f, 2.f + kParticleWarmUpStep}};
  // The cap keeps a huge setting from simulating time whose particles have died before the end.
  // 2.2 passes unchanged, as it lies under 2 + kParticleWarmUpStep.
  for (const Case& c : cases) {
    char body[64];
    std::snprintf(body, sizeof body, "Warmup = %g;", double(c.warmup));
    auto d = Read(Infinite(30, body));
    ParticleSimulation run(1);
    ASSERT_TRUE(run.Start(*d));
    EXPECT_FLOAT_EQ(run.System().warmUpLeft, c.expected) << c.warmup;
    run.Step(kStep, kOrigin, kOrigin);  // ends
    EXPECT_EQ(run.System().warmUpLeft, 0.f);
  }
}

}  // namespace
