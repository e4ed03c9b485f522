/*
 * Checks VerletSim, and HairSim where it differs, from the layout of the particle block to long
 * runs of steps, mostly with so few particles that results can be worked out by hand. Chains are
 * added before Reset, which packs them; tests then set particles or fields directly and call Step,
 * or SolveConstraints to leave integration out. Root motion comes from a two-joint rig: PlaceBase
 * moves its second joint and UpdateRoot reads it. The last two tests run the same scene with
 * Verlet::s_overlapSweeps on and off and compare the bits.
 */
#include "clothsim/Verlet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "anim/Rig.h"
#include "anim/RigBuilder.h"
#include "anim/SkeletonPose.h"
#include "core/math/Random.h"

namespace {

const Transform kIdentityFrame = {{0, 0, 0}, {0, 0, 0, 1}};

// Root with one child, the simulation's base joint, at the origin.
std::unique_ptr<Rig> BaseRig() {
  RigBuilder b;
  for (int16_t i = 0; i < 2; ++i) {
    RigBuilder::Joint j;
    j.name.Assign(i == 0 ? "Root" : "Base");
    // The first joint gets parent -1, which makes it the root, and the second gets parent 0.
    j.parent = int16_t(i - 1);
    j.bind = JointTransform::kIdentity;
    b.joints.Add(j);
  }
  b.levelCount = 1;
  b.levels[0] = 2;
  return std::unique_ptr<Rig>(b.Build("base"));
}

// Moves the base joint of the pose to (position, rotation).
void PlaceBase(SkeletonPose& pose, vec3 position, const quat& rotation) {
  // Only translation and rotation are written, so a scale set earlier on this joint stays in
  // force.
  pose.Locals()[1].translation = {position.x, position.y, position.z, 0.0f};
  pose.Locals()[1].rotation = rotation;
  pose.MarkEvaluated(pose.JointCount());
}

quat TurnY(float degrees) {
  quat q;
  // The fourth component of the axis is the angle, in degrees.
  quat::FromAxisAngle(q, {0, 1, 0, degrees});
  return q;
}

float AngleFromY(vec4 d) {
  // The vector is measured from the origin, so for a particle this is the segment's angle only
  // while its parent sits there. 57.29578 turns radians into degrees.
  return std::acos(d.y / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z)) * 57.29578f;
}

std::unique_ptr<VerletSim> Chain(std::vector<vec3> points) {
  auto sim = std::make_unique<VerletSim>(kIdentityFrame, uint32_t(points.size()), points.data());
  return sim;
}

TEST(VerletTest, ParticleBlockIsFiveArraysOfRoundedCountPlusFour) {
  // The count is rounded up to a multiple of four and four more are added: 5 gives 8 + 4 = 12, and
  // 4 gives 4 + 4 = 8.
  const struct { uint32_t n, c; } cases[] = {{1, 8}, {4, 8}, {5, 12}, {10, 16}};
  for (const auto& c : cases) {
    std::vector<vec3> points(c.n, vec3{0, 0, 0});
    auto sim = Chain(points);
    EXPECT_EQ(sim->Capacity(), c.c) << c.n;
    EXPECT_EQ(sim->PrevPositions() - sim->Positions(), ptrdiff_t(c.c));
    // The directions are the last of the five arrays, four capacities after the positions.
    EXPECT_EQ(sim->ParticleDirections() - sim->Positions(), ptrdiff_t(4 * c.c));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(sim->Positions()) % 16, 0u);
  }
}

TEST(VerletTest, FreeParticleFallsWithDefaultMassAndDamping) {
  auto sim = Chain({{0, 0, 0}});
  sim->Reset();
  // A step adds 9.8 / 900 / 4 = 0.0027222 and keeps 0.98 of the last displacement. The second step
  // therefore moves 0.98 * 0.0027222 + 0.0027222 = 0.00539, which brings y to -0.0081122.
  const float expected[] = {-0.0027222f, -0.0081122f, -0.0161166f};
  for (float y : expected) {
    sim->Step(1.0f / 30.0f);
    EXPECT_NEAR(sim->Positions()[0].y, y, 1e-6f);
    EXPECT_EQ(sim->Positions()[0].w, 0.0f);
  }
}

TEST(VerletTest, DisplacementAtTheSpeedLimitIsDampedHarder) {
  // Below the limit a displacement keeps 0.98: 0.1499 gives 0.146902. At the limit it keeps only a
  // fifth of that: 0.15 * 0.98 * 0.2 = 0.0294. The limit itself already counts as too fast.
  const struct { float displacement, next; } cases[] = {{0.15f, 0.0294f}, {0.1499f, 0.146902f}};
  for (const auto& c : cases) {
    auto sim = Chain({{0, 0, 0}});
    sim->Reset();
    sim->m_gravity = sim->m_effectiveGravity = {0, 0, 0};
    // Written as the same float product that squaring the displacement gives, so the first case
    // meets the limit exactly.
    sim->m_maxParticleSpeedSq = 0.15f * 0.15f;
    // Only the current position moves. The gap to the previous one is what the next step takes as
    // velocity.
    sim->Positions()[0].x = c.displacement;
    const float before = sim->Positions()[0].x;
    sim->Step(1.0f / 30.0f);
    EXPECT_NEAR(sim->Positions()[0].x - before, c.next, 1e-6f) << c.displacement;
  }
}

TEST(VerletTest, CatchUpSubStepsFollowTheRootsMotion) {
  auto rig = BaseRig();
  const struct {
    const char* what;
    vec3 move;
    float turn;
    uint32_t forced;
    bool hair;
    std::vector<uint32_t> substeps;  // one a frame, same target
  } cases[] = {
      {"moved 0.4", {0.4f, 0, 0}, 0, 0, false, {29}},
      {"turned 100", {0, 0, 0}, 100, 0, false, {29}},
      {"turned 45", {0, 0, 0}, 45, 0, false, {14}},
      {"still", {0, 0, 0}, 0, 0, false, {1}},
      {"forced 20", {0, 0, 0}, 0, 20, false, {19, 9}},
      {"hair still", {0, 0, 0}, 0, 0, true, {3}},
  };
  for (const auto& c : cases) {
    SkeletonPose pose(rig.get());
    std::vector<vec3> points = {{0, 0, 0}, {0, -0.1f, 0}};
    const uint32_t strand[] = {1};
    std::unique_ptr<VerletSim> sim;
    if (c.hair) sim = std::make_unique<HairSim>(points.data(), 2, strand, 1, kIdentityFrame);
    else sim = std::make_unique<VerletSim>(kIdentityFrame, 2, points.data());
    sim->Reset();
    // Forced steps are paid off over several frames: 20 gives 19 sub-steps in the first frame and
    // 9 in the second, with the pose unchanged.
    sim->m_forcedSteps = c.forced;
    PlaceBase(pose, c.move, TurnY(c.turn));
    for (uint32_t want : c.substeps) {
      // The last argument lets root motion earn catch-up steps. It is off for the forced case, so
      // the count there comes from m_forcedSteps alone.
      EXPECT_EQ(sim->UpdateRoot(pose, 1, c.forced == 0), want) << c.what;
      sim->Step(1.0f / 30.0f);
    }
    // Once owed steps are paid, an unforced frame runs none.
    EXPECT_EQ(sim->UpdateRoot(pose, 1, false), 0u) << c.what;
    EXPECT_EQ(sim->m_forcedSteps, 0u);
  }
}

TEST(VerletTest, RootMotionCarriesTheUndampedShareAndGravityStaysWorldward) {
  auto rig = BaseRig();
  SkeletonPose pose(rig.get());
  const vec3 points[] = {{0, 0, 0}, {0, -0.5f, 0}};
  VerletSim sim(kIdentityFrame, 2, points);
  sim.Reset();
  PlaceBase(pose, {1.0f, 0, 0}, TurnY(90));
  EXPECT_EQ(sim.UpdateRoot(pose, 1, false), 0u);
  // Of the root's move of 1.0, 0.9 is carried over to the particles.
  EXPECT_NEAR(sim.m_carryOffset.x, 0.9f, 1e-6f);
  // A turn about Y can't show whether gravity follows the joint, since gravity lies along that
  // axis. The tilt about Z further down can.
  EXPECT_NEAR(sim.m_effectiveGravity.y, -9.8f, 1e-5f);
  EXPECT_NEAR(sim.m_rootPosition.x, 1.0f, 1e-6f);
  // Local gravity 1 turns with the base joint; -1 reverses it.
  for (float local : {1.0f, -1.0f}) {
    sim.m_localGravity = local;
    quat tilt;
    quat::FromAxisAngle(tilt, {0, 0, 1, 90});
    PlaceBase(pose, {1.0f, 0, 0}, tilt);
    sim.UpdateRoot(pose, 1, false);
    // Turning (0, -9.8, 0) by 90 degrees about Z gives (9.8, 0, 0), and a local gravity of -1
    // flips the sign.
    EXPECT_NEAR(sim.m_effectiveGravity.x, local * 9.8f, 1e-4f) << local;
  }
}

TEST(VerletTest, InertiaFilterTreatsJumpsAsTeleports) {
  auto sim = Chain({{0, 0, 0}, {0, -0.5f, 0}});
  sim->Reset();
  sim->m_transDamping = {1, 1, 1};
  sim->m_rotationDamping = {0, 0, 0};
  // A displacement whose raw square is exactly the threshold.
  float x = std::sqrt(0.15f) / 1.5f;
  while ((x * 1.5f) * (x * 1.5f) > 0.15f) x = std::nextafter(x, 0.0f);
  while ((x * 1.5f) * (x * 1.5f) < 0.15f) x = std::nextafter(x, 1.0f);
  ASSERT_EQ((x * 1.5f) * (x * 1.5f), 0.15f);

  sim->FilterInertia({0, 0, 0}, {x, 0, 0});
  // A growing motion is followed with 0.6: from rest, 0.6 of 1.5x, about 0.232. Landing exactly on
  // the threshold still counts as motion.
  EXPECT_NEAR(sim->m_motionVector.x, 0.6f * 1.5f * x, 1e-6f);
  EXPECT_EQ(sim->m_inertiaOffset.x, sim->m_motionVector.x);
  const float kept = sim->m_motionVector.x;
  // Just past the threshold the displacement is ignored and the motion vector keeps its value.
  sim->FilterInertia({0, 0, 0}, {std::sqrt(0.1501f) / 1.5f, 0, 0});
  EXPECT_EQ(sim->m_motionVector.x, kept);
  // Shrinking follows with 0.9.
  sim->FilterInertia({0, 0, 0}, {0, 0, 0});
  // Following a drop to zero with 0.9 leaves a tenth of the old value.
  EXPECT_NEAR(sim->m_motionVector.x, kept * 0.1f, 1e-6f);

  // Moved off its rest place first, so that the return to rest caused by the large jump can be
  // seen.
  sim->Positions()[1] = {3, 3, 3, 0};
  sim->FilterInertia({0, 0, 0}, {1.0f, 0, 0});
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sim->Positions()[i], sim->RestPositions()[i]);
    EXPECT_EQ(sim->PrevPositions()[i], sim->RestPositions()[i]);
  }
  EXPECT_EQ(sim->m_motionVector, (vec3{0, 0, 0}));
}

TEST(VerletTest, GroundFrictionEatsSlowSlidesAndShavesFastOnes) {
  // A slow slide keeps a tenth, 0.005 to 0.0005. A fast one loses 0.2 divided by the iteration
  // count: a twentieth with four iterations, so 0.05 becomes 0.0475, and a fifth with one, so it
  // becomes 0.04.
  const struct {
    float slide;
    uint32_t iterations;
    float after;
  } cases[] = {
      {0.005f, 4, 0.0005f},       // ≤ 0.0075: loses 90 %
      {0.05f, 4, 0.05f * 0.95f},  // faster: 0.2/4 once (then it rests on the plane)
      {0.05f, 1, 0.05f * 0.8f},
  };
  for (const auto& c : cases) {
    auto sim = Chain({{0, 0, 0}});
    sim->Reset();
    sim->SetGroundPlane({0, 1, 0, 0});
    sim->m_iterations = c.iterations;
    // The ground holds particles 0.01 above its plane. This one starts at that height and has sunk
    // by 0.001, enough for a contact, while its x displacement is the slide that friction works
    // on.
    sim->PrevPositions()[0] = {0, 0.01f, 0, 0};
    sim->Positions()[0] = {c.slide, 0.009f, 0, 0};
    sim->SolveConstraints();
    EXPECT_NEAR(sim->Positions()[0].x, c.after, 1e-6f) << c.slide;
    EXPECT_NEAR(sim->Positions()[0].y, 0.01f, 1e-6f);
  }
}

TEST(VerletTest, CollidersPushParticlesOutAndOnlyPlanesMoveTheRoot) {
  enum Kind { kSphere, kCapsule, kPlane, kGround };
  const struct {
    Kind kind;
    bool rootMoves;
  } cases[] = {{kSphere, false}, {kCapsule, false}, {kPlane, true}, {kGround, true}};
  for (const auto& c : cases) {
    // The root lies only 0.1 from the sphere's centre and the capsule's axis, well inside their
    // radius of 0.3, so it would move if those colliders acted on it.
    auto sim = Chain({{0, 0, 0}, {0, -0.1f, 0}, {0, -0.2f, 0}});
    sim->Reset();
    switch (c.kind) {
      case kSphere:
        sim->AddSphereCollider({0, -0.1f, 0, 0.3f}, -1);
        break;
      case kCapsule:
        sim->AddCapsuleCollider({-1, -0.1f, 0}, {1, -0.1f, 0}, 0.3f, -1);
        break;
      case kPlane:
        sim->AddPlaneCollider({0, 1, 0, 0.5f}, -1);
        break;
      case kGround:
        sim->SetGroundPlane({0, 1, 0, 0.5f});
        break;
    }
    // Bounds as an integration would leave them.
    sim->m_boundsMin = {-1, -1, -1, -1e7f};
    sim->m_boundsMax = {1, 1, 1, 1e7f};
    sim->m_iterations = 1;
    sim->SolveConstraints();
    EXPECT_EQ(sim->Positions()[0].y != 0.0f, c.rootMoves) << c.kind;
    if (c.kind == kSphere || c.kind == kCapsule) {
      // The last particle is 0.1 below the centre and leaves straight down, to -0.1 - 0.3 = -0.4.
      // The capsule runs along x at the same height and gives the same result.
      EXPECT_NEAR(sim->Positions()[2].y, -0.4f, 2e-5f) << c.kind;
    } else if (c.kind == kPlane) {
      EXPECT_NEAR(sim->Positions()[2].y, 0.5f, 1e-6f);
    } else {
      // Lifted to the raised offset, then the fast slide's share taken back.
      EXPECT_NEAR(sim->Positions()[2].y, 0.51f - 0.2f * 0.71f, 1e-5f);
    }
  }
  // Radii and offsets are raised to their floors when added.
  auto sim = Chain({{0, 0, 0}});
  sim->AddSphereCollider({0, 0, 0, -1.0f}, -1);
  sim->AddCapsuleCollider({0, 0, 0}, {0, 0, 0}, 0.0f, -1);
  sim->AddPlaneCollider({0, 1, 0, -2.0f}, -1);
  EXPECT_EQ(sim->m_sphereColliders[0].radius, 0.01f);
  EXPECT_EQ(sim->m_capsuleColliders[0].radius, 0.01f);
  EXPECT_EQ(sim->m_planeColliders[0].offset, 0.0f);
}

TEST(VerletTest, ChainPassRestoresOnlyViolatedLimits) {
  // The limits are 0.2 and 0.5. A gap of 0.3 lies between them and stays, 0.05 is pushed out to
  // 0.2 and 0.9 is pulled in to 0.5.
  const struct { float gap, after; } cases[] = {{0.3f, 0.3f}, {0.05f, 0.2f}, {0.9f, 0.5f}};
  for (const auto& c : cases) {
    auto sim = Chain({{0, 0, 0}, {0, -0.3f, 0}});
    const float mn = 0.2f, mx = 0.5f;
    sim->AddChain(0, 2, &mn, &mx, 1.0f, 0.0f, 0.0f, 0.0f);
    sim->Reset();
    sim->Positions()[1].y = -c.gap;
    sim->m_iterations = 1;
    sim->SolveConstraints();
    EXPECT_EQ(sim->Positions()[0].y, 0.0f);  // share 0: the parent holds
    EXPECT_NEAR(sim->Positions()[1].y, -c.after, 1e-6f) << c.gap;
  }
}

TEST(VerletTest, ChainsArePackedBackToBack) {
  auto sim = Chain({{0, 0, 0}, {0, -1, 0}, {0, -2, 0}, {0, -3, 0}});
  const float mn[] = {0.5f, 0.5f, 0.5f}, mx[] = {1, 1, 1};
  sim->AddChain(0, 4, mn, mx, 1, 0.5f, -3, 0.75f);
  sim->AddChain(1, 2, mn, mx, 1, 0.5f, 2, 0.75f);
  sim->Reset();
  ASSERT_EQ(sim->PackedChainCount(), 2u);
  const vec4* p = sim->PackedChains();
  EXPECT_EQ(verlet_chain::First(p), 0);
  EXPECT_EQ(verlet_chain::Count(p), 4);
  EXPECT_EQ(p[0].z, 0.0f);  // a negative taut length is none
  EXPECT_EQ(p[1].z, -0.5f);
  // A segment's entry holds the limits in use and then the same two as they were given, which is
  // what lets RescaleChainLengths scale from the originals each time.
  EXPECT_EQ(p[2], (vec4{0.5f, 1, 0.5f, 1}));
  EXPECT_EQ(p[5], (vec4{0, 0, 0, 0}));
  // The four-particle chain fills seven entries, so the next header follows directly.
  const vec4* q = p + 7;
  EXPECT_EQ(verlet_chain::First(q), 1);
  EXPECT_EQ(q[0].z, 2.0f);
}

TEST(VerletTest, TautChainPullsInnerParticlesTowardTheLine) {
  auto sim = Chain({{0, 0, 0}, {0.3f, -1, 0}, {0, -2, 0}});
  // The limits are wide enough that neither segment, each about 1.04 long, touches them, which
  // leaves the pull toward the line as the only force on x.
  const float mn[] = {0, 0}, mx[] = {10, 10};
  sim->AddChain(0, 3, mn, mx, 0.5f, 0.5f, 1.0f, 0.5f);
  sim->Reset();
  sim->m_iterations = 1;
  sim->SolveConstraints();
  // Full pull (2 − 0.5 > 0.5): k 0.5 plus 0.03·k.
  EXPECT_NEAR(sim->Positions()[1].x, 0.3f * (1.0f - 0.515f), 1e-5f);
}

TEST(VerletTest, ConeTurnsTheSegmentTowardItsAxisKeepingItsLength) {
  auto sim = Chain({{0, 0, 0}, {0, 1, 0}});
  sim->AddPin({0, 0, 0}, 0, 1.0f);
  sim->AddCone(35.0f);
  sim->Reset();
  // The cone's limit is kept as a cosine: cos 35° = 0.81915.
  EXPECT_NEAR(sim->m_coneConstraints[0].axisLimit.w, 0.81915f, 1e-5f);
  sim->m_gravity = sim->m_effectiveGravity = {0, 0, 0};
  const float start = 50.0f * 0.017453292f;
  // The segment starts at 50 degrees and each iteration turns it only part of the way. One
  // iteration reaches 43.08 and five reach 36.27; it takes repeated solves to settle at 35.
  const struct {
    uint32_t iterations, solves;
    float angle;
  } cases[] = {{1, 1, 43.08f}, {5, 1, 36.27f}, {5, 20, 35.0f}};
  for (const auto& c : cases) {
    // Every case starts again from the same pose, since the solve before it left the segment
    // turned.
    sim->Positions()[0] = {0, 0, 0, 0};
    sim->Positions()[1] = {std::sin(start), std::cos(start), 0, 0};
    sim->m_iterations = c.iterations;
    float previous = 50.0f;
    for (uint32_t s = 0; s < c.solves; ++s) {
      sim->SolveConstraints();
      const float a = AngleFromY(sim->Positions()[1]);
      // The angle may only shrink and must not pass the limit, so a solve that overshoots and
      // swings back fails even if it ends at the right angle.
      EXPECT_LE(a, previous + 1e-4f);
      EXPECT_GE(a, 35.0f - 1e-3f);
      previous = a;
    }
    EXPECT_NEAR(AngleFromY(sim->Positions()[1]), c.angle, 0.01f) << c.iterations;
    const vec4 p = sim->Positions()[1];
    EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 1.0f, 1e-5f);
  }
}

TEST(VerletTest, WorldspaceOneKeepsWorldPositionsAndDropsInertia) {
  auto rig = BaseRig();
  SkeletonPose pose(rig.get());
  auto sim = Chain({{0, 0, 0}, {0, -0.5f, 0}, {0.2f, -1, 0}});
  sim->Reset();
  sim->m_worldspace = 1.0f;
  sim->FilterInertia({0, 0, 0}, {0.2f, 0, 0});
  // Without an offset to begin with, the check at the end that UpdateRoot drops it would prove
  // nothing. The move of 0.2 stays below the teleport threshold: (0.2 * 1.5)² = 0.09.
  ASSERT_NE(sim->m_inertiaOffset.x, 0.0f);
  const Transform before = {{0, 0, 0}, {0, 0, 0, 1}};
  const Transform after = {{1, 0, 0}, TurnY(30)};
  sim->SetEntityFrames(after, before);
  // The earlier entity frame is the identity, so these local positions are also the world
  // positions to be kept. They have to be copied before UpdateRoot rewrites them.
  std::vector<vec4> was(sim->Positions(), sim->Positions() + 3);
  sim->UpdateRoot(pose, 1, false);
  for (uint32_t i = 0; i < 3; ++i) {
    vec3 world;
    // Taking the new local positions through the new frame, first the rotation and then the
    // offset, must give back the old world positions.
    quat::Rotate(world, sim->Positions()[i].xyz(), after.rotation);
    world += after.position;
    EXPECT_NEAR(world.x, was[i].x, 1e-5f);
    EXPECT_NEAR(world.y, was[i].y, 1e-5f);
    EXPECT_NEAR(world.z, was[i].z, 1e-5f);
  }
  EXPECT_EQ(sim->m_inertiaOffset, (vec4{0, 0, 0, 0}));
}

TEST(VerletTest, FastRootsHoldTheirPrecisionOverTheRangeOfLengths) {
  // Stepping the exponent spreads about 8000 samples evenly over eight decades of squared length.
  for (float e = -4.0f; e <= 4.0f; e += 0.001f) {
    const float l2 = std::pow(10.0f, e);
    // The reference is worked out in double so that its own rounding doesn't use up the tolerance.
    // Both checks are ratios to it, so the bounds are relative.
    const double exact = std::sqrt(double(l2));
    EXPECT_NEAR(verlet_math::FastInvSqrt(l2) * exact, 1.0, 5e-6) << l2;
    EXPECT_NEAR(verlet_math::FastSqrt(l2) / exact, 1.0, 2e-6) << l2;
  }
}

TEST(VerletTest, DirectionsPointAtTheSuccessorAndShortSegmentsKeepTheirReset) {
  auto sim = Chain({{0, 0, 0}, {0, -2, 0}, {3, -2, 0}});
  sim->Reset();
  EXPECT_NEAR(sim->ParticleDirections()[0].y, -1.0f, 1e-6f);
  EXPECT_NEAR(sim->ParticleDirections()[1].x, 1.0f, 1e-6f);
  // The last particle has no successor and takes the direction of the one before it.
  EXPECT_EQ(sim->ParticleDirections()[2], sim->ParticleDirections()[1]);
  sim->m_gravity = sim->m_effectiveGravity = {0, 0, 0};
  // A segment of 0.005 is too short to give a direction, so particle 1 falls back to the one
  // stored at Reset. Both positions are set, and gravity is off, so that the step doesn't stretch
  // the segment again.
  sim->Positions()[2] = sim->PrevPositions()[2] = {0.005f, -2, 0, 0};
  sim->Step(1.0f / 30.0f);
  EXPECT_EQ(sim->ParticleDirections()[1], sim->ResetDirections()[1]);

  auto single = Chain({{1, 2, 3}});
  single->Reset();
  EXPECT_EQ(single->ParticleDirections()[0], (vec4{0, 0, 0, 0}));
}

TEST(VerletTest, RescaledChainsFollowTheJointsSmallestScale) {
  auto rig = BaseRig();
  SkeletonPose pose(rig.get());
  // The smallest of the three axes counts, here 0.5, which turns the limits 0.8 and 1.0 into 0.4
  // and 0.5.
  pose.Locals()[1].scale = {2.0f, 0.5f, 3.0f, 1.0f};
  auto sim = Chain({{0, 0, 0}, {0, -1, 0}});
  const float mn = 0.8f, mx = 1.0f;
  sim->AddChain(0, 2, &mn, &mx, 1, 0, 0, 0);
  sim->Reset();
  const uint8_t joints[] = {1, 1};
  sim->RescaleChainLengths(pose, 2, joints);
  EXPECT_EQ(sim->PackedChains()[2], (vec4{0.4f, 0.5f, 0.8f, 1.0f}));
  pose.Locals()[1].scale = {1, 1, 1, 1};
  // The scale is back to 1 but only one joint is passed, so the chain isn't rescaled and its upper
  // limit stays at 0.5.
  sim->RescaleChainLengths(pose, 1, joints);  // culled: keeps its last limits
  EXPECT_EQ(sim->PackedChains()[2].y, 0.5f);
}

// What reaches the solver from rigs and callers can be anything: no step may
// leave a particle that is not a number.
TEST(VerletTest, HostileSetUpsNeverLeaveANonFiniteParticle) {
  auto rig = BaseRig();
  // A fixed seed makes each failure repeat with the same round, step and particle.
  Random random(7);
  const float nan = std::nanf(""), inf = 1.0f / 0.0f;
  auto pick = [&](float a, float b) { return a + (b - a) * random.NextUnit(); };
  for (int round = 0; round < 20; ++round) {
    SkeletonPose pose(rig.get());
    const uint32_t n = 2 + random.NextUInt32() % 9;
    std::vector<vec3> points(n);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t r = random.NextUInt32() % 8;
      points[i] = r == 0   ? points[i ? i - 1 : 0]  // coincident
                  : r == 1 ? vec3{nan, 0, inf}      // not a number
                           : vec3{pick(-1, 1), pick(-1, 1), pick(-1, 1)};
    }
    VerletSim sim(kIdentityFrame, n, points.data());
    std::vector<float> zero(n, 0.0f);
    // Limits of zero ask every segment to shrink to nothing, the case where dividing by a length
    // would go wrong.
    sim.AddChain(0, int32_t(n), zero.data(), zero.data(), 1, 0.5f, 0, 1.0f);
    sim.AddSphereCollider({0, 0, 0, -1}, -1);
    sim.AddCapsuleCollider({0, 0, 0}, {0, 0, 0}, 0, 0);
    // The normal is zero, so the plane has no direction to push in.
    sim.AddPlaneCollider({0, 0, 0, 0}, 5);
    sim.AddPin({0, 0, 0}, 0, 1);
    sim.AddAnchor({0, 0, 0}, int32_t(n - 1), 0);
    sim.AddCone(0);
    // These go straight into the lists, past the Add methods. The stick asks for length zero
    // between the first and last particles, and the range constraint names particle 1 twice.
    sim.m_stickConstraints.Add({0, int16_t(n - 1), 0.0f, 1.0f});
    sim.m_rangeConstraints.Add({1, 1, 0.0f, 0.0f, 1.0f});
    sim.m_planeConstraints.Add({{0, 0, 0}, 0, 1, 1, -1, {}, {}});
    sim.Reset();
    for (int step = 0; step < 500; ++step) {
      // One draw picks at most one disturbance per step. Values 9 to 15 leave the step ordinary,
      // so the simulation also has to carry on from what earlier steps left behind.
      const uint32_t r = random.NextUInt32() % 16;
      vec3 base = {pick(-2, 2), pick(-2, 2), pick(-2, 2)};
      if (r == 0) base = {inf, 0, 0};
      PlaceBase(pose, base, TurnY(pick(-180, 180)));
      // PlaceBase doesn't write the scale, so once it is zero it stays zero for the rest of the
      // round.
      if (r == 1) pose.Locals()[1].scale = {0, 0, 0, 0};
      if (r == 2) pose.Locals()[1].rotation = {0, 0, 0, 0};
      if (r == 3) pose.Locals()[1].rotation = {nan, 0, 0, 1};
      // The ground stays gone until a draw of 5 sets a new plane.
      sim.m_groundPlaneCount = r == 4 ? 0 : sim.m_groundPlaneCount;
      if (r == 5) sim.SetGroundPlane({0, 1, 0, pick(-1, 1)});
      sim.FilterInertia({pick(-1, 1), 0, 0}, {r == 6 ? nan : pick(-0.3f, 0.3f), 0, 0});
      sim.UpdateRoot(pose, 1, r == 7);
      sim.Step(r == 8 ? 0.0f : 1.0f / 30.0f);
      // Checking after every step makes the message name the step where the bad value first
      // appears, before it spreads to other particles.
      for (uint32_t i = 0; i < n; ++i) {
        const vec4 p = sim.Positions()[i], d = sim.ParticleDirections()[i];
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) &&
                    std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z))
            << "round " << round << " step " << step << " particle " << i;
      }
    }
  }
}

}  // namespace

namespace {

// A chain of n particles with `extra` loose ones after it, under the scene's
// pins and planes, stepped with the sweeps overlapped or one at a time.
std::vector<vec4> SweptPositions(bool overlap, uint32_t n, uint32_t extra, uint32_t iterations,
                                 uint32_t seed, bool ground, bool planes, bool worldPin) {
  // Both runs of a case pass the same seed and so start from the same points. Draws inside braces
  // are evaluated left to right, which keeps their order fixed.
  Random random(seed);
  std::vector<vec3> points;
  for (uint32_t i = 0; i < n + extra; ++i)
    points.push_back({0.1f * float(i) + 0.01f * random.NextUnit(), 0.02f * random.NextUnit(),
                      0.01f * random.NextUnit()});
  VerletSim sim({{0, 0, 0}, {0, 0, 0, 1}}, uint32_t(points.size()), points.data());
  sim.AddPin({0, 0, 0}, 0, 1.0f);
  sim.AddPin({0, 0, 0}, int32_t(n / 2), 0.3f);
  // Index n is the first particle after the chain, so this pin acts on one that no chain moves.
  if (extra) sim.AddPin({0, 0, 0}, int32_t(n), 0.5f);
  if (worldPin) {
    VerletWorldPin pin{};
    pin.position = {0.1f * float(n - 1), 0.2f, 0.0f, 0.0f};
    pin.weight = 0.25f;
    // The two weights have to add up to 1, because they are set here by hand.
    pin.invWeight = 0.75f;
    pin.particle = int32_t(n - 1);
    sim.m_worldPins.Add(pin);
  }
  // The points start roughly 0.09 to 0.11 apart, so some segments begin beyond the upper limit and
  // the chain has work to do from the first step.
  std::vector<float> mins(n, 0.08f), maxs(n, 0.1f);
  sim.AddChain(0, int32_t(n), mins.data(), maxs.data(), 1.0f, 0.4f, 0.0f, 0.0f);
  if (planes) sim.AddPlaneCollider({0.2f, 1.0f, 0.0f, -0.3f}, 0);
  sim.m_iterations = iterations;
  sim.Reset();
  if (ground) sim.SetGroundPlane({0, 1, 0, -0.25f});
  Verlet::s_overlapSweeps = overlap;
  for (int s = 0; s < 60; ++s) sim.Step(1.0f / 30.0f);
  // The switch is static and shared by every simulation, so it is put back on before returning.
  // Otherwise the tests that run later would use the other path.
  Verlet::s_overlapSweeps = true;
  return std::vector<vec4>(sim.Positions(), sim.Positions() + sim.ParticleCount());
}

}  // namespace

TEST(VerletTest, OverlappedSweepsGiveTheSameBitsAsOneSweepAtATime) {
  struct Case {
    uint32_t n, extra, iterations;
    bool ground, planes, worldPin;
  };
  const Case cases[] = {
      {32, 0, 10, false, false, false},
      {3, 0, 1, false, false, false},
      {5, 2, 7, true, false, true},
      {17, 3, 4, true, true, false},
      {9, 0, 3, false, true, true},
      {4, 1, 9, true, true, true},
      {64, 2, 8, false, false, true},
      {20, 0, 12, false, false, false},
      {40, 1, 4, true, false, false},
      {33, 0, 11, false, true, false},
      // Short chains: every iteration in one group.
      {10, 0, 5, false, false, false},
      {10, 0, 5, false, false, true},
      {6, 1, 8, false, false, false},
      {2, 0, 5, false, false, false},
      {2, 1, 3, true, false, true},
      {11, 0, 5, false, false, false},
      {15, 2, 7, false, false, true},
  };
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const std::vector<vec4> a =
          SweptPositions(true, c.n, c.extra, c.iterations, seed, c.ground, c.planes, c.worldPin);
      const std::vector<vec4> b =
          SweptPositions(false, c.n, c.extra, c.iterations, seed, c.ground, c.planes, c.worldPin);
      ASSERT_EQ(a.size(), b.size());
      // The bytes are compared, not values within a tolerance: a different order of additions, or
      // even a zero of the other sign, fails. Sixty steps give a single differing bit time to
      // spread.
      EXPECT_EQ(memcmp(a.data(), b.data(), a.size() * sizeof(vec4)), 0)
          << c.n << " particles, " << c.iterations << " iterations, seed " << seed;
    }
  }
}

namespace {

// A root particle and `chains` chains of n particles each (hair strands), each
// chain's first particle pinned, stepped with the chains in lanes or one after
// another.
std::vector<vec4> StrandPositions(bool overlap, uint32_t chains, uint32_t n, uint32_t iterations,
                                  uint32_t seed, bool ground, bool worldPin, bool loose) {
  Random random(seed);
  std::vector<vec3> points{{0, 0, 0}};
  for (uint32_t c = 0; c < chains; ++c)
    for (uint32_t i = 0; i < n; ++i)
      points.push_back({0.05f * float(c) + 0.01f * random.NextUnit(),
                        -0.1f * float(i + 1) + 0.01f * random.NextUnit(),
                        0.01f * random.NextUnit()});
  // The loose particle comes last and belongs to no chain, so it is stepped next to the lanes
  // without being part of them.
  if (loose) points.push_back({0.3f, 0.1f, 0.0f});
  VerletSim sim({{0, 0, 0}, {0, 0, 0, 1}}, uint32_t(points.size()), points.data());
  sim.AddPin({0, 0, 0}, 0, 1.0f);
  std::vector<float> mins(n, 0.08f), maxs(n, 0.1f);
  for (uint32_t c = 0; c < chains; ++c) {
    // Particle 0 is the root, so with n = 5 the chains start at 1, 6 and 11.
    const int32_t first = int32_t(1 + c * n);
    sim.AddPin({0, 0, 0}, first, 0.5f);
    // Two pins on one particle take the scan over every pin.
    if (c == 1) sim.AddPin({0.01f, 0, 0}, first, 0.2f);
    // The share differs from chain to chain (0.2, 0.3, 0.4 and so on), so a value taken from a
    // neighbouring lane changes the result.
    sim.AddChain(first, int32_t(n), mins.data(), maxs.data(), 1.0f, 0.2f + 0.1f * float(c), 0.0f,
                 0.0f);
  }
  if (worldPin) {
    VerletWorldPin pin{};
    pin.position = {0.0f, -0.2f, 0.1f, 0.0f};
    pin.weight = 0.25f;
    pin.invWeight = 0.75f;
    // Index n is the last particle of the first chain, so that chain carries a world pin that the
    // others lack.
    pin.particle = int32_t(n);
    sim.m_worldPins.Add(pin);
  }
  sim.m_iterations = iterations;
  sim.Reset();
  if (ground) sim.SetGroundPlane({0, 1, 0, -0.25f});
  Verlet::s_overlapSweeps = overlap;
  for (int s = 0; s < 60; ++s) sim.Step(1.0f / 30.0f);
  Verlet::s_overlapSweeps = true;
  return std::vector<vec4>(sim.Positions(), sim.Positions() + sim.ParticleCount());
}

}  // namespace

TEST(VerletTest, ChainsAlikeInLanesGiveTheSameBitsAsOneChainAtATime) {
  struct Case {
    uint32_t chains, n, iterations;
    bool ground, worldPin, loose;
  };
  // The cases vary the number of chains from two to four, and their length, with ground, world pin
  // and loose particle switched on in different mixtures, so the lanes are also tested next to
  // work that isn't alike for every chain.
  const Case cases[] = {
      {3, 3, 5, false, false, false}, {2, 2, 1, false, true, false}, {4, 5, 7, true, false, true},
      {3, 4, 3, true, true, false},   {2, 6, 9, false, false, true},
  };
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const std::vector<vec4> a =
          StrandPositions(true, c.chains, c.n, c.iterations, seed, c.ground, c.worldPin, c.loose);
      const std::vector<vec4> b =
          StrandPositions(false, c.chains, c.n, c.iterations, seed, c.ground, c.worldPin, c.loose);
      ASSERT_EQ(a.size(), b.size());
      EXPECT_EQ(memcmp(a.data(), b.data(), a.size() * sizeof(vec4)), 0)
          << c.chains << " chains of " << c.n << ", " << c.iterations << " iterations, seed "
          << seed;
    }
  }
}
