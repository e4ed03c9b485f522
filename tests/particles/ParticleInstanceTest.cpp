/*
 * Drives single particle systems through their life and checks state, records, bounds and
 * visibility after each stage. Most tests parse an effect from text, start it in a
 * ParticleSimulation and call Step with a time step, an emitter position and a viewer position; a
 * few construct a bare instance to test buffers, setters or references. Owners write to the
 * command field, and the next step turns it into a state. TestVisibility then works from the
 * bounds the last update left, so tests step a few times before asking for fades or sort keys. The
 * effect data must outlive a run started from a plain pointer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "particles/ParticleSimulation.h"
#include "particles/ParticleSystemData.h"
#include "particles/ParticleSystemInstance.h"
#include "particles/ParticleTestData.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

using particle_test::Constant;
using particle_test::Read;

using particle_test::kOrigin;
using particle_test::kStep;

// A steady fountain: 30 particles a second living 1 s.
std::string Fountain(const std::string& extra = "") {
  // At this rate and lifetime about 30 particles are alive once the first ones begin to die. The
  // extra text goes last and has to consist of complete "Key = value;" entries.
  return "DurationType = kDURATION_Infinite; Duration = 1; ParticleRate = " + Constant(30) +
         "; ParticleLifetime = " + Constant(1) + "; InitialSpeed = " + Constant(1) +
         "; ScaleX = " + Constant(0.1f) + "; ScaleY = " + Constant(1) + "; " + extra;
}

TEST(ParticleInstanceTest, InitTakesItsValuesFromTheData) {
  auto d =
      Read(Fountain("DistanceCull = <5, 50>; FarCullRange = <0.2, -1>; "
                    "BoundingBoxSortScale = 2; Warmup = 0.5;"));
  ASSERT_TRUE(d);
  ParticleSimulation run(3);
  ASSERT_TRUE(run.Start(*d, {1, 2, 3}));
  const ParticleSystemInstance& s = run.System();
  EXPECT_EQ(s.data, d.get());
  // An exact comparison, so a ribbon, goal or turbulence flag set by mistake would fail here too.
  EXPECT_EQ(s.flags, uint32_t(kPSF_Deferrable));
  EXPECT_EQ(s.cullNear, 5.f);
  EXPECT_EQ(s.cullFar, 50.f);
  EXPECT_EQ(s.fadeStart, 0.2f);
  // A negative end in FarCullRange stands for "not given" and is replaced by the default, while
  // the start of 0.2 is taken as it is.
  EXPECT_EQ(s.fadeEnd, kDefaultParticleFadeEnd);
  EXPECT_EQ(s.sortScale, 2.f);
  EXPECT_EQ(s.cycleLength, 1.f);
  // An infinite system has no end time, although its duration of 1 is kept and serves as the cycle
  // length.
  EXPECT_EQ(s.endTime, kParticleNoTime);
  EXPECT_EQ(s.duration, 1.f);
  EXPECT_EQ(s.warmUpLeft, 0.5f);
  // 48 is the size of a small record. The capacity depends on the record size, so a ribbon system
  // would need a different argument.
  EXPECT_EQ(s.capacity, ComputeParticleCapacity(*d, 1.f, 1.f, 48));
  ASSERT_NE(s.smallRecords, nullptr);
  EXPECT_EQ(s.ribbonRecords, nullptr);
  // Before any particle exists the bounds are a single point at the start position, not an empty
  // or inverted box.
  EXPECT_EQ(s.bounds.minimum.xyz(), (vec3{1, 2, 3}));
  EXPECT_EQ(s.bounds.maximum.xyz(), (vec3{1, 2, 3}));
  // Every factor in [-1, 1); the fourth lanes stay 0.
  for (float f : {s.rateFactor, s.lengthFactor, s.heightFactor, s.widthFactor, s.forceFactors[0],
                  s.forceFactors[2], s.dragFactors[1]}) {
    EXPECT_GE(f, -1.f);
    EXPECT_LT(f, 1.f);
  }
  EXPECT_EQ(s.forceFactors[3], 0.f);
  EXPECT_EQ(s.dragFactors[3], 0.f);
}

TEST(ParticleInstanceTest, RecordBuffersAreWholeBlocksWithRoomForSentinels) {
  struct Case {
    bool ribbon;
    uint16_t capacity;
    uint32_t bytes;
  };
  // (((capacity rounded up to 4) + 8) * size) rounded up to 128.
  const Case cases[] = {{false, 8, 768}, {false, 14, 1152}, {false, 5465, 262912},
                        {true, 8, 1024}, {true, 19, 1792},  {true, 4100, 262912}};
  for (const Case& c : cases) {
    ParticleSystemInstance s;
    s.Construct(1);
    // The flag has to be set before the allocation, because it chooses between 48-byte and 64-byte
    // records and which of the two pointers is filled.
    s.flags = c.ribbon ? uint32_t(kPSF_Ribbon) : 0u;
    ASSERT_TRUE(s.AllocateRecords(c.capacity));
    EXPECT_EQ(s.recordBytes, c.bytes) << c.capacity;
    EXPECT_EQ(s.recordBytes % 128, 0u);
    // Leaves at least four whole records beyond the capacity for the sentinels.
    EXPECT_GE(s.recordBytes / s.RecordSize(), uint32_t(c.capacity) + 4u);
    EXPECT_EQ(c.ribbon, s.ribbonRecords != nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.ribbon ? static_cast<void*>(s.ribbonRecords)
                                                   : s.smallRecords) %
                  16,
              0u);
  }
}

// Reset returns a used system to its idle defaults but keeps the record buffer, so it can be
// initialised again without a new allocation.
TEST(ParticleInstanceTest, ResetClearsTheRunState) {
  auto d = Read(Fountain());
  ParticleSimulation run(1);
  ASSERT_TRUE(run.Start(*d));
  // The emitter moves on each step so that position, counters and elapsed time all differ from
  // their defaults before the reset.
  for (int i = 0; i < 10; ++i) run.Step(kStep, {float(i), 0, 0}, kOrigin);
  ParticleSystemInstance& s = run.System();
  ASSERT_GT(s.count, 0);
  const uint16_t capacity = s.capacity;
  s.Reset();
  EXPECT_EQ(s.state, kPSS_Idle);
  EXPECT_EQ(s.command, kPSS_Idle);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.peakCount, 0);
  EXPECT_EQ(s.elapsed, 0.f);
  EXPECT_EQ(s.flags, 0u);
  // The counter starts again at 1, not 0.
  EXPECT_EQ(s.transformChange, 1);
  EXPECT_EQ(s.duration, kParticleNoTime);
  EXPECT_EQ(s.emitterPosition, kOrigin);
  EXPECT_EQ(s.rotation, quat::kIdentity);
  EXPECT_EQ(s.capacity, capacity);  // the buffer stays, zeroed
  EXPECT_EQ(s.smallRecords[0].age, 0.f);
  // Together with the first record this checks both ends of the buffer, beyond the records that
  // were alive.
  EXPECT_EQ(s.smallRecords[capacity - 1].key, 0u);
}

// Follows one system through running, paused, running again, stopping and released, with each
// change asked for through the command field.
TEST(ParticleInstanceTest, CommandsTakeEffectAtThePreUpdate) {
  auto d = Read(Fountain());
  ParticleSimulation run(1);
  ASSERT_TRUE(run.Start(*d));
  ParticleSystemInstance& s = run.System();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(run.Step(kStep, kOrigin, kOrigin));
  const uint16_t before = s.count;
  ASSERT_GT(before, 0);

  // Paused: nothing new, the living go on until they die; then not updated.
  s.command = kPSS_Paused;
  // Writing the command changes nothing yet. The step below moves it into the state and sets the
  // command back to idle, so an order is carried out once.
  EXPECT_EQ(s.state, kPSS_Running);
  EXPECT_TRUE(run.Step(kStep, kOrigin, kOrigin));
  EXPECT_EQ(s.state, kPSS_Paused);
  EXPECT_EQ(s.command, kPSS_Idle);
  // Not an exact count, since a particle may die during this very step.
  EXPECT_LE(s.count, before);
  for (int i = 0; i < 40; ++i) run.Step(kStep, kOrigin, kOrigin);
  EXPECT_EQ(s.count, 0);
  // Step reports whether the system was updated. A paused system keeps updating while particles
  // live and stops once none are left.
  EXPECT_FALSE(run.Step(kStep, kOrigin, kOrigin));
  EXPECT_EQ(s.state, kPSS_Paused);

  // Running again, then stopping: released once the last particle died.
  s.command = kPSS_Running;
  for (int i = 0; i < 5; ++i) run.Step(kStep, kOrigin, kOrigin);
  EXPECT_GT(s.count, 0);
  s.command = kPSS_Stopping;
  int steps = 0;
  // The step limit keeps a system that never finishes from hanging the test.
  while (s.state != kPSS_Released && steps < 100) {
    run.Step(kStep, kOrigin, kOrigin);
    ++steps;
  }
  EXPECT_EQ(s.state, kPSS_Released);
  EXPECT_GT(steps, 20);  // the living lived out their second
  // Reaching the released state also frees the records and lets go of the data, so neither pointer
  // may be used after it.
  EXPECT_EQ(s.smallRecords, nullptr);
  EXPECT_EQ(s.data, nullptr);
}

// Unlike stopping, a release request does not wait for living particles: the same step drops them
// and puts the system into the released state.
TEST(ParticleInstanceTest, ReleaseRequestIsHonouredAtTheNextPreUpdate) {
  auto d = Read(Fountain());
  ParticleSimulation run(1);
  ASSERT_TRUE(run.Start(*d));
  ParticleSystemInstance& s = run.System();
  for (int i = 0; i < 5; ++i) run.Step(kStep, kOrigin, kOrigin);
  s.sizeMultiplier = {2, 2, 2};
  s.command = kPSS_ReleaseRequested;
  EXPECT_FALSE(run.Step(kStep, kOrigin, kOrigin));
  EXPECT_EQ(s.state, kPSS_Released);
  EXPECT_EQ(s.command, kPSS_Idle);
  EXPECT_EQ(s.count, 0);
  // Release restores the multiplier set above, so a later use of the instance does not inherit the
  // old size.
  EXPECT_EQ(s.sizeMultiplier, (vec3{1, 1, 1}));
  EXPECT_EQ(s.bounds.maximum.xyz(), kOrigin);
  // Released stays released, and a second release is harmless.
  s.Release();
  // A released system must refuse to update, as it no longer has data or records.
  EXPECT_FALSE(run.Step(kStep, kOrigin, kOrigin));
  EXPECT_EQ(s.state, kPSS_Released);
}

TEST(ParticleInstanceTest, LimitedSystemIsReleasedAfterItsLastLifetime) {
  // Duration 2 and a longest lifetime of 1.5: released when elapsed passes 3.5,
  // whatever particles remain.
  auto d = Read("Duration = 2; ParticleRate = " + Constant(10) +
                "; ParticleLifetime = " + Constant(1.f, 0.5f) + ";");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->ParticleLifetime.Maximum(), 1.5f);
  ParticleSimulation run(1);
  ASSERT_TRUE(run.Start(*d));
  const ParticleSystemInstance& s = run.System();
  float elapsedBefore = 0.f;
  // Steps of 0.25 add up exactly in floating point. After 14 steps elapsed is 3.5 and the system
  // still runs, because the limit has to be passed; the 15th step reaches 3.75 and releases it.
  // Release leaves elapsed readable, and the bound of 10 ends the loop if no release comes.
  while (s.state != kPSS_Released && s.elapsed < 10.f) {
    elapsedBefore = s.elapsed;
    run.Step(0.25f, kOrigin, kOrigin);
  }
  EXPECT_EQ(s.state, kPSS_Released);
  EXPECT_GT(s.elapsed, 3.5f);
  EXPECT_LE(elapsedBefore, 3.5f);
}

TEST(ParticleInstanceTest, ElapsedWrapsOneCycleAPreUpdate) {
  auto d = Read(Fountain());  // cycle length 1
  ParticleSimulation run(1);
  ASSERT_TRUE(run.Start(*d));
  const ParticleSystemInstance& s = run.System();
  run.Step(0.75f, kOrigin, kOrigin);
  EXPECT_FLOAT_EQ(s.elapsed, 0.75f);
  run.Step(0.5f, kOrigin, kOrigin);
  // 0.75 + 0.5 = 1.25, less one cycle of 1 gives 0.25.
  EXPECT_FLOAT_EQ(s.elapsed, 0.25f);
  // A step of three cycles takes off only one.
  run.Step(3.f, kOrigin, kOrigin);
  // 0.25 + 3 = 3.25, less a single cycle gives 2.25, so elapsed may exceed the cycle length after
  // a long step. The total time is never wrapped: 0.75 + 0.5 + 3 = 4.25.
  EXPECT_FLOAT_EQ(s.elapsed, 2.25f);
  EXPECT_FLOAT_EQ(s.totalTime, 4.25f);
}

TEST(ParticleInstanceTest, InfiniteSystemBeyondCullFarIsFrozen) {
  auto d = Read(Fountain("DistanceCull = <10, 20>;"));
  ParticleSimulation run(1);
  ASSERT_TRUE(run.Start(*d));
  ParticleSystemInstance& s = run.System();
  for (int i = 0; i < 5; ++i) run.Step(kStep, kOrigin, kOrigin);
  const uint16_t count = s.count;
  ASSERT_GT(count, 0);
  // A copy is needed because updates rewrite the records in place.
  const std::vector<ParticleRecord48> before(s.smallRecords, s.smallRecords + count);
  const vec3 far{0, 0, 25};
  // The viewer is 25 away and cullFar is 20, so each step must return false and leave count and
  // positions alone. An infinite system can be frozen like this and simply carry on when the
  // viewer returns to 15.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(run.Step(kStep, kOrigin, far));
  EXPECT_TRUE(s.flags & kPSF_DistanceCulled);
  EXPECT_FALSE(s.TestVisibility(ParticleView{nullptr, far}));
  ASSERT_EQ(s.count, count);
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(s.smallRecords[i].position, before[i].position);
  // Back in range it moves again.
  EXPECT_TRUE(run.Step(kStep, kOrigin, {0, 0, 15}));
  EXPECT_FALSE(s.flags & kPSF_DistanceCulled);
  EXPECT_NE(s.smallRecords[0].position, before[0].position);
}

TEST(ParticleInstanceTest, BoundsAreInWorldSpaceAfterAnUpdate) {
  auto d = Read(Fountain());
  ParticleSimulation run(1);
  const vec3 at{100, 50, -20};
  ASSERT_TRUE(run.Start(*d, at));
  const ParticleSystemInstance& s = run.System();
  for (int i = 0; i < 10; ++i) run.Step(kStep, at, kOrigin);
  ASSERT_GT(s.count, 0);
  for (uint32_t i = 0; i < s.count; ++i) {
    // Records hold positions relative to the emitter while the bounds are in world space, so the
    // emitter position is added before comparing.
    const vec3 p = s.smallRecords[i].position + at;
    for (int k = 0; k < 3; ++k) {
      EXPECT_LE(s.bounds.minimum[k], p[k]);
      EXPECT_GE(s.bounds.maximum[k], p[k]);
    }
  }
  // Containment alone would also hold for a box stretched from the origin to the emitter 100 units
  // away. The size limit rules that out.
  EXPECT_LE(s.bounds.maximum.x - s.bounds.minimum.x, 3.f);
  EXPECT_EQ(s.renderBounds.minimum.xyz(), s.bounds.minimum.xyz());
  EXPECT_GE(s.peakCount, s.count);
}

TEST(ParticleInstanceTest, DistanceAndSizeFades) {
  struct Case {
    float cullNear, cullFar, distance, fade;
  };
  // Between the two distances the fade falls linearly: at 15 in 10 to 20 it is (20 - 15) / 10 =
  // 0.5. Equal ends leave no range to divide by, so the fade is 1 below that distance and 0 from
  // it on.
  const Case cases[] = {
      {10, 20, 5, 1.f},  {10, 20, 15, 0.5f},
      {10, 20, 25, 0.f}, {10, 10, 9.9f, 1.f},  // equal ends: a step
      {10, 10, 10, 0.f},
  };
  auto d = Read(Fountain("FarCullRange = <2, 3>;"));  // coverage never reaches 2
  for (const Case& c : cases) {
    ParticleSimulation run(1);
    ASSERT_TRUE(run.Start(*d));
    ParticleSystemInstance& s = run.System();
    for (int i = 0; i < 3; ++i) run.Step(kStep, kOrigin, kOrigin);
    ASSERT_GT(s.count, 0);
    // Overridden after the steps, so the culling distances cannot freeze the system before it has
    // particles.
    s.OverrideDistanceCull(c.cullNear, c.cullFar);
    s.alpha = 0.5f;
    const bool shown = s.TestVisibility(ParticleView{nullptr, {0, c.distance, 0}});
    EXPECT_EQ(shown, c.fade > 0.f) << c.distance;
    EXPECT_EQ(s.visible, shown ? 1 : 0);
    if (shown) {
      // The system's own alpha multiplies the distance fade: 0.5 * 0.5 = 0.25 at distance 15. A
      // hidden system's fade is not checked.
      EXPECT_NEAR(s.fade, 0.5f * c.fade, 1e-5f) << c.distance;
    }
  }
}

TEST(ParticleInstanceTest, SortKeyAndViewTests) {
  auto d = Read(Fountain());
  ParticleSimulation run(1);
  ASSERT_TRUE(run.Start(*d));
  ParticleSystemInstance& s = run.System();
  for (int i = 0; i < 3; ++i) run.Step(kStep, kOrigin, kOrigin);
  s.sortBias = 1.f;
  s.sortOrder = 10.f;
  s.sortScale = 1.f;
  const vec3 viewer{0, 100, 0};
  ASSERT_TRUE(s.TestVisibility(ParticleView{nullptr, viewer}));
  // The viewer is straight above the system on y, so the distance to the bounds is measured from
  // their top face and not from the centre.
  const float dn = viewer.y - s.renderBounds.maximum.y;
  // The key adds the bias of 1, the distance times a scale of 1, and a small share of the sort
  // order: an order of 10 contributes 0.02, enough to separate systems at nearly equal distance.
  EXPECT_NEAR(s.sortKey, 1.f + dn + 0.02f, 1e-3f);
  s.drawLast = 1;
  ASSERT_TRUE(s.TestVisibility(ParticleView{nullptr, viewer}));
  // drawLast adds 8192, far beyond the distances used here. Floats near that size are about 0.001
  // apart, hence the wider tolerance.
  EXPECT_NEAR(s.sortKey, 1.f + dn + 8192.f + 0.02f, 1e-2f);
  // An include set the bounds miss hides the system; one they overlap does not.
  const Box3 away{{50, 50, 50}, {60, 60, 60}}, around{{-5, -5, -5}, {5, 5, 5}};
  ParticleView view{nullptr, viewer};
  view.include = &away;
  view.includeCount = 1;
  EXPECT_FALSE(s.TestVisibility(view));
  EXPECT_EQ(s.visible, 0);
  view.include = &around;
  EXPECT_TRUE(s.TestVisibility(view));
  // Planes with the particles inside, then outside.
  Plane planes[6];
  // The six planes are identical, so the sign of the distance alone decides between inside and
  // outside.
  for (Plane& p : planes) p = Plane{{0.f, 1.f, 0.f}, -1000.f};
  // The null pointer is what turns the include test off; includeCount is still 1.
  view.include = nullptr;
  view.frustum = planes;
  EXPECT_TRUE(s.TestVisibility(view));
  for (Plane& p : planes) p = Plane{{0.f, 1.f, 0.f}, 1000.f};
  EXPECT_FALSE(s.TestVisibility(view));
}

TEST(ParticleInstanceTest, CopiesForDrawingPadWithTheLastRecord) {
  auto d = Read(Fountain());
  ParticleSimulation run(1);
  ASSERT_TRUE(run.Start(*d));
  ParticleSystemInstance& s = run.System();
  for (int i = 0; i < 4; ++i) run.Step(kStep, kOrigin, kOrigin);
  ASSERT_GT(s.count, 0);
  // Rounds the count up to a multiple of 4, for example 5 to 8, and the copy asks for one more
  // block of 4. The slots after the living records must repeat the last one instead of holding
  // stale data.
  const uint32_t n = (s.count + 3u) & ~3u;
  std::vector<ParticleRecord48> out(n + 4);
  s.CopySmallRecords(n + 4, out.data());
  for (uint32_t i = 0; i < s.count; ++i) EXPECT_EQ(out[i].key, s.smallRecords[i].key);
  for (uint32_t i = s.count; i < n + 4; ++i) EXPECT_EQ(out[i].key, s.smallRecords[s.count - 1].key);
}

TEST(ParticleInstanceTest, RibbonToEmitterEndsAtTheEmitter) {
  auto d = Read(Fountain("Ribbon = true; RibbonToEmitter = true; InitRotation = <0.5, 1>;"));
  ASSERT_TRUE(d);
  ParticleSimulation run(1);
  quat turned;
  // The angle is in degrees. A quarter turn about z takes +y to -x, which is why the axis is
  // expected to have x = -1.
  quat::FromAxisAngle(turned, {0, 0, 1, 90});
  ASSERT_TRUE(run.Start(*d, kOrigin, turned));
  ParticleSystemInstance& s = run.System();
  EXPECT_TRUE(s.flags & kPSF_Ribbon);
  EXPECT_TRUE(s.flags & kPSF_RibbonToEmitter);
  ASSERT_NE(s.ribbonRecords, nullptr);
  // This form of Step also takes the emitter rotation, placed before the viewer position.
  for (int i = 0; i < 4; ++i) run.Step(kStep, kOrigin, turned, kOrigin);
  ASSERT_GT(s.count, 0);
  // New records carry the emitter's +y.
  EXPECT_NEAR(s.ribbonRecords[0].axis.x, -1.f, 1e-5f);
  // Three extra slots: the first holds the added record at the emitter, the others are padding.
  const uint32_t n = s.count + 3;
  std::vector<ParticleRecord64> out(n);
  const float* S = run.Tables().signedTable;
  s.CopyRibbonRecords(out.data(), n, S);
  const ParticleRecord64& last = s.ribbonRecords[s.count - 1];
  const ParticleRecord64& end = out[s.count];
  // The key picks the random factors from the signed table. Its low 7 bits give 0 to 127, and k +
  // 1 is read as well, so the table needs at least 129 entries.
  const uint32_t k = last.key & 127u;
  EXPECT_EQ(end.position, kOrigin);
  EXPECT_EQ(end.age, 0.f);
  EXPECT_NEAR(end.axis.x, -1.f, 1e-5f);
  EXPECT_FLOAT_EQ(end.scaleX, d->ScaleX.Evaluate(0.f, S[k]));
  // InitRotation is base and spread: 0.5 plus 1 times the table value. The added record is
  // evaluated as a newborn one, with age 0, but uses the last record's key so that its random
  // factors match the ribbon's end.
  EXPECT_FLOAT_EQ(end.rotation, 0.5f + S[k + 1]);
  EXPECT_EQ(end.key, last.key);
  EXPECT_EQ(end.velocity, last.velocity);
  EXPECT_EQ(out[n - 1].position, kOrigin);  // the padding repeats the emitter record
}

TEST(ParticleInstanceTest, OwnerSettersPlaceTheEmitter) {
  ParticleSystemInstance s;
  s.Construct(1);
  s.emitterOffset = {1, 0, 0};
  quat q;
  quat::FromAxisAngle(q, {0, 1, 0, 90});
  const int32_t counter = s.transformChange;
  // The offset is rotated before it is added: (1, 0, 0) turned 90 degrees about y becomes (0, 0,
  // -1), so the emitter is at (10, 0, -1).
  s.SetTransform({10, 0, 0}, q);
  EXPECT_EQ(s.basePosition, (vec3{10, 0, 0}));
  EXPECT_NEAR(s.emitterPosition.x, 10.f, 1e-5f);
  EXPECT_NEAR(s.emitterPosition.z, -1.f, 1e-5f);
  EXPECT_EQ(s.transformChange, counter + 1);
  EXPECT_NE(s.previousEmitterPosition, s.emitterPosition);
  // Copies the present transform and counter into the previous ones, so the next update sees no
  // motion from the jump.
  s.ResetHistory();
  EXPECT_EQ(s.previousEmitterPosition, s.emitterPosition);
  EXPECT_EQ(s.previousBasePosition, s.basePosition);
  EXPECT_EQ(s.previousRotation, q);
  EXPECT_EQ(s.previousTransformChange, s.transformChange);

  s.cullNear = 1;
  s.cullFar = 2;
  s.OverrideDistanceCull(-1, 5);
  EXPECT_EQ(s.cullNear, 1.f);
  EXPECT_EQ(s.cullFar, 5.f);
  // Zero is a valid distance and replaces the near value; a negative one keeps the present value,
  // here 5.
  s.OverrideDistanceCull(0, -3);
  EXPECT_EQ(s.cullNear, 0.f);
  EXPECT_EQ(s.cullFar, 5.f);

  // No entity behind the reference: not a goal point.
  s.flags |= kPSF_GoalPoint;
  // The flag is set first to show that SetTarget takes it away. The offset is stored even without
  // an entity.
  s.SetTarget(EntityRef(), {1, 2, 3});
  EXPECT_FALSE(s.flags & kPSF_GoalPoint);
  EXPECT_EQ(s.targetOffset, (vec3{1, 2, 3}));
}

TEST(ParticleInstanceTest, OwnerlessSkeletonAndRagdollEmittersFallBack) {
  auto ragdoll = Read(Fountain("EmitterType = kEMITTER_Ragdoll;"));
  auto skeleton = Read(Fountain("EmitterType = kEMITTER_Skeleton;"));
  ParticleSimulation a(1), b(1);
  ASSERT_TRUE(a.Start(*ragdoll));
  ASSERT_TRUE(b.Start(*skeleton));
  // Without a ragdoll the emitter kind itself changes to a sphere, while the skeleton emitter
  // keeps its kind and works with a null pose.
  EXPECT_EQ(a.System().emitterKind, kEMITTER_Sphere);
  EXPECT_EQ(a.System().ragdollFactor, 1.f);
  EXPECT_EQ(b.System().emitterKind, kEMITTER_Skeleton);
  EXPECT_EQ(b.System().pose, nullptr);
  EXPECT_FALSE(a.System().flags & kPSF_Deferrable);
  // Without a pose a skeleton emitter emits at its origin along its axis.
  for (int i = 0; i < 3; ++i) b.Step(kStep, kOrigin, kOrigin);
  ASSERT_GT(b.System().count, 0);
  const ParticleRecord48& r = b.System().smallRecords[0];
  // Speed times age is the path a particle has flown if it started at the origin, so matching z
  // with x at 0 shows both the start point and the +z axis.
  const float travelled = vec3::Length(r.velocity) * r.age;
  EXPECT_NEAR(r.position.x, 0.f, 1e-4f);
  EXPECT_NEAR(r.position.z, travelled, 1e-3f);
}

TEST(ParticleInstanceTest, DataReferenceIsHeldWhileTheSystemRuns) {
  std::unique_ptr<Rs_InstanceMgr> resources;
  // Made only when no manager exists yet. Being declared before ref, it is destroyed after it.
  if (!Rs_InstanceMgr::Get()) resources = std::make_unique<Rs_InstanceMgr>();
  auto d = Read(Fountain());
  ASSERT_TRUE(d);
  RsRef<ParticleSystemData> ref;
  ref.SetObject(d.release());  // the anonymous instance owns it now
  ASSERT_FALSE(ref.IsNull());
  Rs_InstanceEntry* entry = Rs_InstanceMgr::Get()->GetEntry(RsHandleIndex(ref.GetHandle()));
  // Taken as a baseline, because ref may already count as a holder; the checks below look at
  // differences.
  const uint32_t holders = entry->Holders();
  {
    ParticleSystemInstance s;
    s.Construct(1);
    ParticleSystemPlacement placement;
    placement.dataRef = ref;
    ASSERT_TRUE(s.Init(placement));
    EXPECT_EQ(s.data, ref.Get());
    // Init takes one hold of its own on the resource, and Release gives it back exactly once,
    // however often it is called.
    EXPECT_EQ(entry->Holders(), holders + 1);
    s.Release();
    EXPECT_EQ(entry->Holders(), holders);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_TRUE(s.dataRef.IsNull());
    s.Release();  // twice: nothing more let go
    EXPECT_EQ(entry->Holders(), holders);
  }
}

TEST(ParticleInstanceTest, NoDataNeverRuns) {
  ParticleSystemInstance s;
  s.Construct(1);
  ParticleSystemPlacement placement;
  EXPECT_FALSE(s.Init(placement));
  // Forced to running, so that the refusal comes from the missing data and not from an idle state.
  s.state = kPSS_Running;
  EXPECT_FALSE(s.PreUpdate(kOrigin, kStep));
  ParticleTables tables;
  Random random(1);
  tables.Build(random);
  ParticleRandomState state{tables.uniform, kParticleUniformCount, 0};
  // Update is called directly, without a successful PreUpdate, and must still cope with null data
  // and no record buffer.
  s.Update(tables.noise, tables.signedTable, kStep, state);
  EXPECT_EQ(s.count, 0);
  EXPECT_FALSE(s.TestVisibility(ParticleView{}));
}

TEST(ParticleInstanceTest, SameSeedSameRunOtherSeedOtherRecords) {
  auto d = Read(Fountain("EmitterType = kEMITTER_Sphere; EmitterLength = " + Constant(1) +
                         "; NoiseMagnitude = " + Constant(1) + "; NoiseAccel = 1;"));
  // Each call builds its own simulation, so nothing carries over between runs and the seed is the
  // only difference. The sphere emitter and the noise bring random values into the records, which
  // the hash then compares.
  const auto runOf = [&](uint64_t seed) {
    ParticleSimulation run(seed);
    EXPECT_TRUE(run.Start(*d));
    for (int i = 0; i < 60; ++i) run.Step(kStep, {0.1f * i, 0, 0}, kOrigin);
    return run.RecordsHash();
  };
  EXPECT_EQ(runOf(7), runOf(7));
  EXPECT_NE(runOf(7), runOf(8));
}

}  // namespace
