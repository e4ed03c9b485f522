/*
 * Runs HairSim on a five-point hairdo and checks what the constructor and Reset build from it and
 * what Step then does. The fixture gives each test a fresh simulation. Rest segments can be read
 * straight after construction, while pins, chains, phases and directions are read after Reset.
 * Tests that step change fields or particles between Reset and Step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "clothsim/Verlet.h"

namespace {

const Transform kHairFrame = {{0, 0, 0}, {0, 0, 0, 1}};

// A root and two strands hanging from it: one of three particles, one of one.
struct HairFixture : ::testing::Test {
  std::vector<vec3> points = {
      {0, 0, 0}, {0.1f, -0.1f, 0}, {0.1f, -0.3f, 0}, {0.1f, -0.5f, 0}, {-0.1f, -0.1f, 0}};
  // The counts leave out the root: 1 + 3 + 1 makes the five points.
  const uint32_t strands[2] = {3, 1};
  // Members are initialised in declaration order, so this has to stay below the points and strands
  // it reads.
  HairSim hair{points.data(), 5, strands, 2, kHairFrame};
};

using HairSimTest = HairFixture;

TEST_F(HairSimTest, RestSegmentsRunFromEachStrandsPreviousParticle) {
  // Each particle after the root takes three entries, so particle 4 starts at 9. The first holds
  // the segment and one over its squared length (0.01 + 0.01 = 0.02 for particle 1); the second
  // holds the unit direction and the length.
  const vec4* seg = hair.RestSegments();
  EXPECT_NEAR(seg[0].x, 0.1f, 1e-7f);  // strand 0 starts at the root
  EXPECT_NEAR(seg[0].w, 1.0f / 0.02f, 1e-3f);
  EXPECT_NEAR(seg[3].y, -0.2f, 1e-7f);  // particle 2 from particle 1
  EXPECT_NEAR(seg[4].w, 0.2f, 1e-7f);
  EXPECT_NEAR(seg[4].y, -1.0f, 1e-6f);
  EXPECT_NEAR(seg[9].x, -0.1f, 1e-7f);  // strand 1 from the root again
}

TEST_F(HairSimTest, ResetBuildsStrandConstraintsOnce) {
  hair.Reset();
  // One pin holds the root and one the first particle of each strand, at half weight.
  ASSERT_EQ(hair.m_pins.Count(), 3u);
  EXPECT_EQ(hair.m_pins[0].particle, 0);
  EXPECT_EQ(hair.m_pins[0].weight, 1.0f);
  EXPECT_EQ(hair.m_pins[2].particle, 4);
  EXPECT_EQ(hair.m_pins[2].weight, 0.5f);
  EXPECT_NEAR(hair.m_pins[2].offset.x, -0.1f, 1e-7f);
  ASSERT_EQ(hair.PackedChainCount(), 2u);
  const vec4* c = hair.PackedChains();
  EXPECT_EQ(verlet_chain::Count(c), 3);
  EXPECT_EQ(c[1].y, 0.2f);  // parent share
  EXPECT_EQ(c[0].w, 0.75f);
  EXPECT_NEAR(c[2].y, 0.2f, 1e-6f);
  // The shortest allowed length is 95 % of the rest length, here 0.19 for 0.2.
  EXPECT_NEAR(c[2].x, 0.95f * 0.2f, 1e-6f);
  const vec4* single = c + verlet_chain::Units(3);
  EXPECT_EQ(verlet_chain::First(single), 4);
  EXPECT_EQ(verlet_chain::Count(single), 1);  // a chain without segments

  // A second Reset must not append the strand constraints again.
  hair.Reset();
  EXPECT_EQ(hair.m_pins.Count(), 3u);
  EXPECT_EQ(hair.PackedChainCount(), 2u);
}

TEST_F(HairSimTest, PhasesComeFromTheSeedAlone) {
  hair.SetPhaseSeed(42);
  hair.Reset();
  HairSim other{points.data(), 5, strands, 2, kHairFrame};
  other.SetPhaseSeed(42);
  other.Reset();
  for (uint32_t s = 0; s < 2; ++s) {
    EXPECT_EQ(hair.StrandPhases()[s], other.StrandPhases()[s]);
    EXPECT_GE(hair.StrandPhases()[s].x, 0.0f);
    EXPECT_LT(hair.StrandPhases()[s].z, 1.0f);
    EXPECT_EQ(hair.StrandPhases()[s].w, 0.0f);
  }
}

TEST_F(HairSimTest, SwayNeedsIterationsAndNoGround) {
  const struct {
    uint32_t iterations;
    bool ground;
    bool sways;
  } cases[] = {{5, false, true}, {3, false, true}, {2, false, false}, {5, true, false}};
  for (const auto& c : cases) {
    HairSim h{points.data(), 5, strands, 2, kHairFrame};
    h.Reset();
    h.m_iterations = c.iterations;
    // The plane lies far below the hair, so its presence alone stops the sway, not a contact.
    if (c.ground) h.SetGroundPlane({0, 1, 0, -10.0f});
    h.Step(1.0f / 30.0f);
    const vec4 sway = h.StrandSway()[0];
    EXPECT_EQ(sway.x != 0.0f || sway.y != 0.0f, c.sways) << c.iterations << " " << c.ground;
    EXPECT_EQ(h.StrandSway()[1], (vec4{0, 0, 0, 0}));  // one particle: nothing sways
  }
}

TEST_F(HairSimTest, DirectionsStartUpAndFollowEachStrand) {
  hair.Reset();
  EXPECT_EQ(hair.ParticleDirections()[0], (vec4{0, 1, 0, 0}));
  EXPECT_NEAR(hair.ParticleDirections()[1].y, -1.0f, 1e-6f);
  // A strand's last particle has no successor and takes the direction before it; a strand of one
  // has none to take.
  EXPECT_EQ(hair.ParticleDirections()[3], hair.ParticleDirections()[2]);
  EXPECT_EQ(hair.ParticleDirections()[4], (vec4{0, 0, 0, 0}));
}

TEST_F(HairSimTest, StiffnessAndStraighteningPullTowardTheRestShape) {
  hair.Reset();
  hair.m_gravity = hair.m_effectiveGravity = {0, 0, 0};
  hair.m_swayVector = {0, 0, 0, 0};
  hair.m_hairStiff = 1.0f;
  // Bend the strand's tip sideways; the solve alone leaves the chain's length.
  hair.Positions()[3] = hair.PrevPositions()[3] = {0.3f, -0.3f, 0, 0};
  const float bent = hair.Positions()[3].x;
  for (int i = 0; i < 60; ++i) hair.Step(1.0f / 30.0f);
  EXPECT_LT(std::fabs(hair.Positions()[3].x - 0.1f), std::fabs(bent - 0.1f) * 0.5f);
}

}  // namespace
