// The locomotion base: focus selection by priority, the direction each focus kind
// gives, the look target, the turn step, move input and braking.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/LogCapture.h"
#include "WorldTestClasses.h"
#include "core/math/Angle.h"
#include "support/CoLocomotionTest.h"
#include "world/CoTransform.h"
#include "world/Entity.h"

namespace {

// An absolute tolerance, applied to x, y and z separately by ExpectNearVec.
constexpr float kLocoTolerance = 1e-4f;

// Gives the tests a walker whose locomotion drives a kinematic capsule. The test classes are
// registered in SetUp with an ASSERT, so a failed registration skips the test body.
class LocomotionTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(RegisterLocomotionTestClasses());
  }
  // A body at `at` facing +z with a test locomotion.
  CoLocomotionTest* Walker(vec3 at = {0.f, 0.f, 0.f}, float braking = 0.f) {
    Entity* e = MakeEntity("Walker");
    auto* body = new (kMem_Entity) CoKinematicCapsuleTest;
    body->m_braking = braking;
    body->SetLocalPosition(at);
    e->AddComponent(body);
    auto* locomotion = new (kMem_Entity) CoLocomotionTest;
    e->AddComponent(locomotion);
    return locomotion;
  }
  // The capsule fills the owner's transform slot, which is how it is found again. The cast relies
  // on the owner having such a component, as a Walker does.
  static CoTransform* Body(CoLocomotion* l) {
    return static_cast<CoTransform*>(l->GetOwner()->GetKnownComponent(kKC_Transform));
  }
};

void ExpectNearVec(vec3 got, vec3 want) {
  EXPECT_NEAR(got.x, want.x, kLocoTolerance);
  EXPECT_NEAR(got.y, want.y, kLocoTolerance);
  EXPECT_NEAR(got.z, want.z, kLocoTolerance);
}

// Channels are bits: 1 look, 2 aim, 4 body, and a result of -1 means no slot serves that channel.
// In "channels apart" slot 0 asks for look and aim at priority 3 and slot 1 for aim and body at 4,
// so slot 0 keeps look while slot 1 takes aim and body.
TEST_F(LocomotionTest, SelectionTakesTheHighestPriorityPerChannelAndTiesKeepTheLowerIndex) {
  struct Slot {
    int32_t priority;
    uint32_t channels;
    bool active;
  };
  struct Case {
    const char* what;
    std::vector<Slot> slots;
    int32_t look, aim, body;
  };
  const Case cases[] = {
      {"tie", {{5, 4, true}, {5, 4, true}}, -1, -1, 0},
      {"higher later", {{5, 4, true}, {6, 4, true}}, -1, -1, 1},
      {"higher first", {{6, 4, true}, {5, 4, true}}, -1, -1, 0},
      {"negative never", {{-1, 7, true}}, -1, -1, -1},
      {"zero competes", {{0, 1, true}}, 0, -1, -1},
      {"inactive skipped", {{9, 4, false}, {1, 4, true}}, -1, -1, 1},
      {"channels apart", {{3, 1 | 2, true}, {4, 2 | 4, true}}, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new walker for each case starts with an empty slot table, so a slot's index equals its
    // position in the case's list.
    CoLocomotionTest* l = Walker();
    for (const Slot& s : c.slots) {
      int32_t index = -1;
      l->FocusOnEntity(index, nullptr, s.channels, s.priority, vec3{0.f, 0.f, 0.f});
    }
    // Inactive slots are released only after the whole list is in. Released earlier, their index
    // would be handed to the next slot and the expected numbers would shift.
    for (uint32_t i = 0; i < c.slots.size(); ++i)
      if (!c.slots[i].active) l->ReleaseFocus(int32_t(i));
    l->SelectFocusSlots();
    EXPECT_EQ(l->GetSelectedSlot(kFocusChannel_Look), c.look);
    EXPECT_EQ(l->GetSelectedSlot(kFocusChannel_Aim), c.aim);
    EXPECT_EQ(l->GetSelectedSlot(kFocusChannel_Body), c.body);
  }
}

TEST_F(LocomotionTest, EachKindGivesItsDirection) {
  CoLocomotionTest* l = Walker({1.f, 0.f, 1.f});
  Entity* target = MakeEntity("Target");
  auto* t = new (kMem_Entity) CoTransform;
  quat turned;
  // The angle is in degrees. A quarter turn about +y carries +z onto +x, which the offset cases
  // below depend on.
  quat::FromAxisAngle(turned, vec4{0.f, 1.f, 0.f, 90.f});
  t->SetLocalTransform(turned, vec3{1.f, 5.f, 11.f});
  target->AddComponent(t);
  Entity* doomed = MakeEntity("Doomed");
  doomed->AddComponent(new (kMem_Entity) CoTransform);

  struct Case {
    const char* what;
    void (*focus)(CoLocomotion* l, Entity* target, Entity* doomed);
    vec3 moveInput;
    uint32_t channel;
    vec3 direction;
  };
  const Case cases[] = {
      {"none: forward",
       [](CoLocomotion* l, Entity*, Entity*) {
         // A slot with no target ignores the move input of (1, 0, 0) and gives the body's own
         // forward, +z.
         int32_t s = -1;
         l->FocusOnEntity(s, nullptr, 4, 1, vec3{});
       },
       {1.f, 0.f, 0.f},
       4,
       {0.f, 0.f, 1.f}},
      {"self: the move input",
       [](CoLocomotion* l, Entity*, Entity*) {
         // The input is normalised, so half a unit toward -z becomes a full unit.
         int32_t s = -1;
         l->FocusOnEntity(s, l->GetOwner(), 4, 1, vec3{});
       },
       {0.f, 0.f, -0.5f},
       4,
       {0.f, 0.f, -1.f}},
      {"self below 0.00001 squared: forward",
       [](CoLocomotion* l, Entity*, Entity*) {
         // 0.003 squared is 0.000009, just under the 0.00001 limit, so the input is too short to
         // give a direction.
         int32_t s = -1;
         l->FocusOnEntity(s, l->GetOwner(), 4, 1, vec3{});
       },
       {0.003f, 0.f, 0.f},
       4,
       {0.f, 0.f, 1.f}},
      {"point",
       [](CoLocomotion* l, Entity*, Entity*) {
         // From the walker at (1, 0, 1) to (4, 0, 5) is (3, 0, 4), of length 5, hence (0.6, 0,
         // 0.8).
         int32_t s = -1;
         l->FocusOnPoint(s, 1, false, vec3{4.f, 0.f, 5.f});
       },
       {},
       4,
       {0.6f, 0.f, 0.8f}},
      {"direction, normalised",
       [](CoLocomotion* l, Entity*, Entity*) {
         int32_t s = -1;
         l->FocusOnPoint(s, 1, true, vec3{-3.f, 0.f, 0.f});
       },
       {},
       4,
       {-1.f, 0.f, 0.f}},
      {"zero direction: none",
       [](CoLocomotion* l, Entity*, Entity*) {
         // A zero vector cannot be normalised, so the slot is stored as kFocus_None and the
         // direction falls back to forward.
         int32_t s = -1;
         l->FocusOnPoint(s, 1, true, vec3{0.f, 0.f, 0.f});
         EXPECT_EQ(l->GetFocusSlot(uint32_t(s)).kind, kFocus_None);
       },
       {},
       4,
       {0.f, 0.f, 1.f}},
      // The target's 90 degrees turn its offsets: (0, 0, 3) becomes (3, 0, 0).
      {"entity with offset, look keeps y",
       [](CoLocomotion* l, Entity* target, Entity*) {
         // The turned offset puts the aim point at (4, 5, 11). Seen from (1, 0, 1) that is (3, 5,
         // 10), of length about 11.576, which gives the three values expected.
         int32_t s = -1;
         l->FocusOnEntity(s, target, 1, 1, vec3{0.f, 0.f, 3.f});
       },
       {},
       1,
       {0.259161f, 0.431934f, 0.863868f}},
      {"entity, body drops y",
       [](CoLocomotion* l, Entity* target, Entity*) {
         // The offset (0, -5, -10) turns into (-10, -5, 0), so the point is (-9, 0, 11) and the
         // difference from the walker is (-10, 0, 10).
         int32_t s = -1;
         l->FocusOnEntity(s, target, 4, 1, vec3{0.f, -5.f, -10.f});
       },
       {},
       4,
       {-0.707107f, 0.f, 0.707107f}},
      {"destroyed entity: as self",
       [](CoLocomotion* l, Entity*, Entity* doomed) {
         // The slot is set while the entity still exists and the step in the loop below removes
         // it. The direction then follows the move input, as for the walker's own entity.
         int32_t s = -1;
         l->FocusOnEntity(s, doomed, 4, 1, vec3{});
         doomed->Destroy();
       },
       {-1.f, 0.f, 0.f},
       4,
       {-1.f, 0.f, 0.f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The walker is shared by the cases, so earlier slots are freed first; otherwise they would
    // compete with this case's focus at the same priority.
    for (uint32_t i = 0; i < l->GetFocusSlotCount(); ++i) l->ReleaseFocus(int32_t(i));
    c.focus(l, target, doomed);
    l->SetMoveInput(c.moveInput);
    // A step ends the doomed entity's life (and moves the walker, put back here).
    World()->Step();
    // The rotation is reset as well as the position, because the step may have turned the body and
    // the cases that expect forward count on +z.
    Body(l)->SetWorldTransform(Transform{{1.f, 0.f, 1.f}, quat::kIdentity});
    // Set a second time so that the direction read below does not depend on what the step left of
    // the input.
    l->SetMoveInput(c.moveInput);
    l->SelectFocusSlots();
    ExpectNearVec(l->GetFocusDirection(c.channel), c.direction);
  }
}

TEST_F(LocomotionTest, FocusOnTheOwnEntityIsSelfAndANullTargetIsNone) {
  CoLocomotionTest* l = Walker();
  int32_t own = -1, none = -1;
  // Focusing on the owner is turned into kFocus_Self and drops the offset (1, 2, 3), which is why
  // the stored vector is zero.
  l->FocusOnEntity(own, l->GetOwner(), 4, 2, vec3{1.f, 2.f, 3.f});
  l->FocusOnEntity(none, nullptr, 4, 2, vec3{1.f, 2.f, 3.f});
  EXPECT_EQ(l->GetFocusSlot(uint32_t(own)).kind, kFocus_Self);
  EXPECT_EQ(l->GetFocusSlot(uint32_t(none)).kind, kFocus_None);
  ExpectNearVec(l->GetFocusSlot(uint32_t(own)).vector, vec3{0.f, 0.f, 0.f});
  EXPECT_EQ(l->GetFocusSlot(uint32_t(none)).target.Index(), -1);
}

TEST_F(LocomotionTest, LookTargetByKind) {
  CoLocomotionTest* l = Walker({0.f, 1.f, 0.f});
  Entity* target = MakeEntity("Target");
  auto* t = new (kMem_Entity) CoTransform;
  t->SetLocalPosition(vec3{5.f, 0.f, 0.f});
  target->AddComponent(t);

  int32_t s = -1;
  l->FocusOnEntity(s, target, kFocusChannel_Look, 1, vec3{0.f, 2.f, 0.f});
  l->SelectFocusSlots();
  // The target is not rotated, so its offset is simply added: (5, 0, 0) plus (0, 2, 0).
  ExpectNearVec(l->GetLookTarget(), vec3{5.f, 2.f, 0.f});

  // A point slot serves the body channel only: the look falls back to 10 ahead.
  l->ReleaseFocus(s);
  int32_t p = -1;
  l->FocusOnPoint(p, 1, false, vec3{7.f, 7.f, 7.f});
  l->SelectFocusSlots();
  ExpectNearVec(l->GetLookTarget(), vec3{0.f, 1.f, 10.f});
  // Editing the slot's channels has no effect until SelectFocusSlots runs again, so selection is
  // repeated before the look target is read.
  l->GetFocusSlot(uint32_t(p)).channels = kFocusChannel_Look;
  l->SelectFocusSlots();
  ExpectNearVec(l->GetLookTarget(), vec3{7.f, 7.f, 7.f});
}

TEST_F(LocomotionTest, TurnStepsAreClampedToTheAngularVelocity) {
  CoLocomotionTest* l = Walker();
  int32_t s = -1;
  l->FocusOnPoint(s, 1, true, vec3{1.f, 0.f, 0.f});
  l->SelectFocusSlots();
  quat q = quat::kIdentity;
  float angle = 0.f;
  // At 180 degrees per second a step of 1/30 s may turn 6 degrees, and the goal at +x is 90
  // degrees away.
  ASSERT_TRUE(l->ComputeTurn(1.f / 30.f, q, angle));
  EXPECT_NEAR(angle, 6.f, kLocoTolerance);
  vec3 forward;
  quat::Rotate(forward, vec3{0.f, 0.f, 1.f}, q);
  EXPECT_NEAR(SignedAngleAroundAxis({0.f, 0.f, 1.f}, {0.f, 1.f, 0.f}, forward), 6.f, 1e-3f);
  // Starts at 1 because the asserted call above already made the first step. 90 degrees in steps
  // of 6 takes 15, after which ComputeTurn returns false.
  int steps = 1;
  while (l->ComputeTurn(1.f / 30.f, q, angle)) ++steps;
  EXPECT_EQ(steps, 15);
  quat::Rotate(forward, vec3{0.f, 0.f, 1.f}, q);
  ExpectNearVec(forward, vec3{1.f, 0.f, 0.f});
  EXPECT_FALSE(l->ComputeTurn(1.f / 30.f, q, angle));
  EXPECT_LT(std::fabs(angle), 0.00001f);

  // A step of another length, a slower body, and a turn the other way.
  struct Case {
    float dt, degreesPerSecond, from, want;
  };
  // The goal stays at 90 degrees. From 180 the body turns back by the full 6; from 92 only 2
  // remain, so the step is -2 and does not overshoot; from -60 it turns by +6. A step of zero
  // length turns nothing and returns false.
  const Case cases[] = {{1.f / 60.f, 180.f, 0.f, 3.f},    {1.f / 30.f, 90.f, 0.f, 3.f},
                        {1.f / 30.f, 180.f, 180.f, -6.f}, {1.f / 30.f, 180.f, 92.f, -2.f},
                        {0.f, 180.f, 0.f, 0.f},           {1.f / 30.f, 180.f, -60.f, 6.f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dt << " " << c.degreesPerSecond << " " << c.from);
    l->SetMaxAngularVelocity(c.degreesPerSecond);
    quat::FromAxisAngle(q, vec4{0.f, 1.f, 0.f, c.from});
    EXPECT_EQ(l->ComputeTurn(c.dt, q, angle), c.want != 0.f);
    EXPECT_NEAR(angle, c.want, 1e-3f);
    quat::Rotate(forward, vec3{0.f, 0.f, 1.f}, q);
    // The difference is wrapped so that a heading read on the other side of 180 degrees still
    // compares as a small turn.
    EXPECT_NEAR(
        WrapDegrees(SignedAngleAroundAxis({0.f, 0.f, 1.f}, {0.f, 1.f, 0.f}, forward) - c.from),
        c.want, 1e-3f);
  }
}

TEST_F(LocomotionTest, MoveInputIsCappedAtLengthOneAndNonFiniteInputStops) {
  CoLocomotionTest* l = Walker();
  l->SetMoveInput(vec3{0.3f, 0.f, 0.4f});
  ExpectNearVec(l->GetMoveInput(), vec3{0.3f, 0.f, 0.4f});
  // The length is 5, so the vector is scaled to length one with its direction kept. The shorter
  // input above, of length 0.5, passes unchanged.
  l->SetMoveInput(vec3{3.f, 0.f, 4.f});
  ExpectNearVec(l->GetMoveInput(), vec3{0.6f, 0.f, 0.8f});
  LogCapture log;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  l->SetMoveInput(vec3{nan, 0.f, 1.f});
  l->SetMoveInput(vec3{std::numeric_limits<float>::infinity(), 0.f, 1.f});
  // A non-finite input does not keep the previous (0.6, 0, 0.8) but clears it, so the walker
  // stops. Two bad inputs still give a single log line.
  ExpectNearVec(l->GetMoveInput(), vec3{0.f, 0.f, 0.f});
  EXPECT_EQ(log.Count("is not finite"), 1) << "one line per locomotion";
}

TEST_F(LocomotionTest, MoveVelocityIsAFractionOfTheTopSpeed) {
  CoLocomotionTest* l = Walker();
  l->m_topSpeed = 4.f;
  // The vector supplies just the direction and the second argument the speed: 2 of a top speed of
  // 4 gives 0.5, whatever the vector's length of 10.
  l->SetMoveVelocity(vec3{0.f, 0.f, 10.f}, 2.f);
  ExpectNearVec(l->GetMoveInput(), vec3{0.f, 0.f, 0.5f});
  // 8 over 4 gives a fraction of 2, so the result has length 2. Unlike SetMoveInput, this path
  // does not cap the length at one.
  l->SetMoveVelocity(vec3{3.f, 0.f, 4.f}, 8.f);
  ExpectNearVec(l->GetMoveInput(), vec3{1.2f, 0.f, 1.6f});
  // With a top speed this close to zero the fraction would be 400000, so the input becomes zero
  // instead.
  l->m_topSpeed = 0.000005f;
  l->SetMoveVelocity(vec3{0.f, 0.f, 10.f}, 2.f);
  ExpectNearVec(l->GetMoveInput(), vec3{0.f, 0.f, 0.f});
}

// The expected speeds follow the square root of endSpeed² + 2 · |braking| · distance · factor. For
// -2, 4, 3 and 1 that is sqrt(9 + 16) = 5, and a factor of 0.25 halves 8 to 4. A factor of 5 gives
// the same 8 as a factor of 1. Without braking, or with a negative distance, the result is the end
// speed.
TEST_F(LocomotionTest, BrakingSpeed) {
  struct Case {
    float braking, distance, endSpeed, factor, want;
  };
  const Case cases[] = {
      {-4.f, -1.f, 0.f, 1.f, 0.f}, {-4.f, 8.f, 0.f, 1.f, 8.f}, {-4.f, 8.f, 0.f, 0.25f, 4.f},
      {-4.f, 8.f, 0.f, 5.f, 8.f},  // capped by the multiplier
      {0.f, 8.f, 3.f, 1.f, 3.f},   {0.f, -1.f, 2.f, 1.f, 2.f}, {-2.f, 4.f, 3.f, 1.f, 5.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.braking);
    CoLocomotionTest* l = Walker({0.f, 0.f, 0.f}, c.braking);
    EXPECT_NEAR(l->GetBrakingSpeed(c.distance, c.endSpeed, c.factor), c.want, kLocoTolerance);
  }
}

TEST_F(LocomotionTest, SlotsAreReusedAndTheTableStopsAtItsLimit) {
  CoLocomotionTest* l = Walker();
  // AllocateFocus finds a free slot without claiming it, so repeated calls keep returning 0 until
  // a focus is stored there.
  for (uint32_t i = 0; i < CoLocomotion::kMaxFocusSlots; ++i) EXPECT_EQ(l->AllocateFocus(), 0);
  for (uint32_t i = 0; i < CoLocomotion::kMaxFocusSlots; ++i) {
    int32_t s = -1;
    l->FocusOnEntity(s, nullptr, 4, 1, vec3{});
    EXPECT_EQ(s, int32_t(i));
  }
  int32_t full = -1;
  // With the table full the caller's index is left at -1 and the table does not grow.
  l->FocusOnEntity(full, nullptr, 4, 1, vec3{});
  EXPECT_EQ(full, -1);
  EXPECT_EQ(l->GetFocusSlotCount(), CoLocomotion::kMaxFocusSlots);
  l->ReleaseFocus(7);
  // -1 and the index one past the end are outside the table and are ignored, so slot 7 is the one
  // free slot afterwards.
  l->ReleaseFocus(-1);
  l->ReleaseFocus(int32_t(CoLocomotion::kMaxFocusSlots));
  EXPECT_EQ(l->AllocateFocus(), 7);
}

TEST_F(LocomotionTest, SpeedScalerSumIsNeverClamped) {
  struct Case {
    std::vector<float> deltas;
    float value;
  };
  // The value is 1 plus the sum, limited to 0.1 to 10 when it is read. 20 followed by -20 returns
  // to 1; had the sum itself been limited on the way, the second delta would have pulled the value
  // down to 0.1.
  const Case cases[] = {
      {{20.f}, 10.f}, {{20.f, -20.f}, 1.f}, {{-5.f}, 0.1f}, {{0.5f, 0.25f}, 1.75f}, {{}, 1.f}};
  for (const Case& c : cases) {
    CoLocomotionTest* l = Walker();
    for (float d : c.deltas) l->GetSpeedScaler().Add(d);
    EXPECT_NEAR(l->GetSpeedScale(), c.value, kLocoTolerance);
    EXPECT_NEAR(l->GetMaxSpeed(1.f), 2.f * c.value, kLocoTolerance);
  }
}

TEST_F(LocomotionTest, TheTestLocomotionTurnsAndMovesItsBodyEachStep) {
  CoLocomotionTest* l = Walker();
  int32_t s = -1;
  l->FocusOnPoint(s, 1, true, vec3{-1.f, 0.f, 0.f});
  l->SetMoveInput(vec3{0.f, 0.f, 1.f});
  World()->Step();
  const Transform world = Body(l)->GetWorldTransform();
  // One step of 1/30 s at speed 2 moves the body 2/30 along world +z although it turns in the same
  // step. If the input followed the new heading, z would be about 0.0663, outside the tolerance.
  EXPECT_NEAR(world.position.z, 2.f / 30.f, kLocoTolerance);
  vec3 forward;
  quat::Rotate(forward, vec3{0.f, 0.f, 1.f}, world.rotation);
  EXPECT_NEAR(SignedAngleAroundAxis({0.f, 0.f, 1.f}, {0.f, 1.f, 0.f}, forward), -6.f, 1e-3f);
}

}  // namespace
