/*
 * Exercises CoSimulation, the component that runs Verlet chains and hair on a skeleton's joints,
 * using rigs built in memory and a real simulation world. The usual path is MakeRig, then Make for
 * an entity with its transform, skeleton and simulation, then AddChain or AddHair, then Start.
 * After that a test drives the component directly with Tick, or through the whole world with Step,
 * and reads the particle, pin, collider and blend node state back. The last test builds its chains
 * from Lua and initialises the component there instead of through Start.
 */
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "anim/AnimStartup.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "anim/Rig.h"
#include "anim/RigBuilder.h"
#include "anim/Skeleton.h"
#include "clothsim/CoSimulation.h"
#include "clothsim/Verlet.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/math/Random.h"
#include "core/Thread.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptState.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptArgs.h"
#include "support/LogCapture.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

// One joint of a test rig. A null parent marks the root, and at is the offset from the parent, not
// a model position. A parent has to come earlier in the list than its children, because MakeRig
// searches the joints added so far.
struct JointSpec {
  const char* name;
  const char* parent;
  vec3 at;
};

// A collision shape given in its joint's space as the segment from a to b with a radius. Equal
// ends make a sphere, and several shapes may name the same joint.
struct Shape {
  const char* joint;
  vec3 a, b;
  float radius;
};

// A small body: Pelvis 1 m up with a ten-joint tail behind it, a strap and a
// head with two hair strands, plus joints named for the lookup cases.
std::vector<JointSpec> BodyJoints() {
  std::vector<JointSpec> j = {{"Root", nullptr, {0, 0, 0}}, {"Pelvis", "Root", {0, 1, 0}}};
  // JointSpec holds bare character pointers, so the tail names need storage that outlives this
  // call. Each call clears and refills it, which ends the life of the names in a list returned
  // earlier.
  static std::vector<std::string> tails;
  tails.clear();
  // The vector is filled completely before any c_str is taken. A later push_back could reallocate,
  // and short strings keep their characters inside the moved object, leaving the pointers
  // dangling.
  for (int i = 1; i <= 10; ++i) tails.push_back("Tail" + std::to_string(i));
  // Tail1 hangs from Pelvis and each later joint from the one before, so offsets add up: Tail1
  // sits at y 0.98, z -0.1 and Tail10 at y 0.8, z -1.0 in model space.
  for (int i = 0; i < 10; ++i)
    j.push_back({tails[i].c_str(), i ? tails[i - 1].c_str() : "Pelvis", {0, -0.02f, -0.1f}});
  // Positions the tests expect are sums down the parents: Spine1 is at 1 + 0.3 = 1.3 and Head at
  // 1.3 + 0.5 = 1.8.
  const std::vector<JointSpec> rest = {
      {"Spine1", "Pelvis", {0, 0.3f, 0}},     {"Strap", "Spine1", {0.1f, 0, 0.1f}},
      {"StrapTip", "Strap", {0, -0.3f, 0}},   {"Solo", "Spine1", {-0.1f, 0, 0.1f}},
      {"Braid01", "Spine1", {0, 0, -0.1f}},   {"Braid02", "Braid01", {0, -0.1f, 0}},
      {"Braid03", "Braid02", {0, -0.1f, 0}},  {"FringeA", "Spine1", {0.1f, 0, 0}},
      {"FringeB", "FringeA", {0, -0.1f, 0}},  {"FringeC", "FringeB", {0, -0.1f, 0}},
      {"Gap1", "Spine1", {0, 0, 0.1f}},       {"Gap2", "Gap1", {0, -0.1f, 0}},
      {"Gap4", "Gap2", {0, -0.1f, 0}},        {"Lone1", "Spine1", {0, 0, 0.2f}},
      {"Head", "Spine1", {0, 0.5f, 0}},       {"HairRoot", "Head", {0, 0.1f, 0}},
      {"HairA1", "HairRoot", {0, 0, -0.05f}}, {"HairA2", "HairA1", {0, -0.05f, 0}},
      {"HairA3", "HairA2", {0, -0.05f, 0}},   {"HairB1", "HairRoot", {0.05f, 0, 0}},
      {"HairB2", "HairB1", {0, -0.05f, 0}},
  };
  j.insert(j.end(), rest.begin(), rest.end());
  return j;
}

// Builds a one-level rig from the joint list, or a two-level one when coarse is nonzero, the
// second level then covering the first coarse joints. The caller owns the result.
std::unique_ptr<Rig> MakeRig(const std::vector<JointSpec>& joints,
                             const std::vector<Shape>& shapes = {}, uint8_t coarse = 0) {
  RigBuilder b;
  for (const JointSpec& s : joints) {
    RigBuilder::Joint j;
    j.name.Assign(s.name);
    j.parent = -1;
    // Parents are matched by name among the joints already added. A null parent ends the loop at
    // once, and a name that isn't found leaves -1, which makes the joint a root.
    for (uint32_t k = 0; s.parent && k < b.joints.Count(); ++k)
      if (strcmp(b.joints[k].name.CStr(), s.parent) == 0) j.parent = int16_t(k);
    j.bind = JointTransform::kIdentity;
    j.bind.translation = {s.at.x, s.at.y, s.at.z, 0};
    b.joints.Add(j);
  }
  b.levelCount = coarse ? 2 : 1;
  b.levels[0] = uint8_t(b.joints.Count());
  b.levels[1] = coarse;
  if (!shapes.empty()) {
    b.hasExtension = true;
    for (const Shape& s : shapes) {
      // A joint name that doesn't match falls back to joint 0, so a misspelt shape ends up on the
      // root without an error.
      uint32_t joint = 0;
      for (uint32_t k = 0; k < b.joints.Count(); ++k)
        if (strcmp(b.joints[k].name.CStr(), s.joint) == 0) joint = k;
      const float f[7] = {s.a.x, s.a.y, s.a.z, s.b.x, s.b.y, s.b.z, s.radius};
      // Each shape takes eight words: the joint index, then the two ends and the radius as seven
      // floats.
      b.extensionWords.Add(joint);
      for (float v : f) {
        uint32_t w;
        // Copies the float's bits rather than converting its value: 1.0f is stored as 0x3F800000,
        // not as 1.
        memcpy(&w, &v, 4);
        b.extensionWords.Add(w);
      }
    }
  }
  return std::unique_ptr<Rig>(b.Build("body"));
}

// Looks at four components of each particle's position and direction, so a bad w counts as a
// failure as well as a bad x, y or z.
bool AllFinite(const VerletSim& sim) {
  for (uint32_t i = 0; i < sim.ParticleCount(); ++i)
    for (int k = 0; k < 4; ++k)
      if (!std::isfinite(sim.Positions()[i][k]) || !std::isfinite(sim.ParticleDirections()[i][k]))
        return false;
  return true;
}

// Gives each test a fresh simulation manager and world. The entity, transform and skeleton
// pointers describe the latest Make call, so a test that calls Make again loses its handles on the
// earlier entity.
struct CoSimulationTest : ::testing::Test {
  // Runs once before the suite's first test, while SetUp and TearDown surround each one.
  static void SetUpTestSuite() {
    InitMainThread();
    InitAnimGlobals();
  }
  void SetUp() override {
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    world = SimulationManager::Instance().GetWorld(0);
  }
  // Entities awaiting deletion are flushed while the domains and the manager are still up. The
  // manager, which created the worlds, goes last.
  void TearDown() override {
    SimulationManager::Instance().FlushDeletedEntities();
    Domain::ShutdownDomains();
    SimulationManager::Instance().Shutdown();
  }
  // Leaves the simulation component uninitialised so that a test can add chains and set their
  // fields before Start. The skeleton is given the caller's rig by pointer, and ownership stays
  // with the caller.
  CoSimulation* Make(const Rig* rig, const char* name = "DrapedWalker") {
    entity = Entity::Create(Name(name), world);
    Domain::GetKnown(kKD_Debug)->AddEntity(entity);
    transform = new (kMem_Entity) CoTransform;
    entity->AddComponent(transform);
    skeleton = new (kMem_Entity) CoSkeleton;
    skeleton->Init(rig);
    entity->AddComponent(skeleton);
    auto* sim = new (kMem_Entity) CoSimulation;
    entity->AddComponent(sim);
    return sim;
  }
  // Built, initialised and activated as a configured component would be.
  void Start(CoSimulation* sim) {
    // Activate gets the fixture's current transform and skeleton, so sim has to be the component
    // from the latest Make.
    sim->Initialise();
    sim->Activate(transform, skeleton);
  }
  // Turns a chain's joint indices into names. The index isn't checked, and -1 would become a huge
  // unsigned value, so callers first assert that adding the chain succeeded.
  std::vector<std::string> JointNames(CoSimulation* sim, int32_t chain) {
    std::vector<std::string> out;
    const Rig& rig = *skeleton->GetRig();
    for (uint8_t j : sim->Chains()[uint32_t(chain)]->joints) out.push_back(rig.JointName(j));
    return out;
  }
  SimWorld* world = nullptr;
  Entity* entity = nullptr;
  CoTransform* transform = nullptr;
  CoSkeleton* skeleton = nullptr;
};

// Covers the naming schemes a chain is found by: plain numbers, zero-padded numbers, letters
// counted from A as 1, and a base joint with a Tip when first and last are both 0.
TEST_F(CoSimulationTest, ChainsFindTheirJointsByNumberTipOrLetter) {
  auto rig = MakeRig(BodyJoints());
  CoSimulation* sim = Make(rig.get());
  struct Case {
    const char* base;
    int32_t first, last;
    std::vector<std::string> joints;  // empty: no chain
  };
  const Case cases[] = {
      {"Tail",
       1,
       10,
       {"Tail1", "Tail2", "Tail3", "Tail4", "Tail5", "Tail6", "Tail7", "Tail8", "Tail9", "Tail10"}},
      {"Strap", 0, 0, {"Strap", "StrapTip"}},
      {"Solo", 1, 1, {}},  // no "SoloTip"
      {"Braid", 1, 3, {"Braid01", "Braid02", "Braid03"}},
      {"Fringe", 1, 3, {"FringeA", "FringeB", "FringeC"}},
      {"Gap", 1, 4, {"Gap1", "Gap2"}},  // stops at the missing 3
      {"Lone", 1, 3, {}},               // one joint is no chain
      {"Nothing", 1, 3, {}},
  };
  for (const Case& c : cases) {
    // Taken before the call, so a failed AddChain can be shown to leave the list at its old
    // length, not just to return -1.
    const uint32_t before = sim->Chains().Count();
    const int32_t index = sim->AddChain(Name(c.base), c.first, c.last, 0.25f, 0.9f, 0.5f, 0.0f);
    if (c.joints.empty()) {
      EXPECT_EQ(index, -1) << c.base;
      EXPECT_EQ(sim->Chains().Count(), before) << c.base << ": a record was left behind";
      continue;
    }
    ASSERT_GE(index, 0) << c.base;
    EXPECT_EQ(JointNames(sim, index), c.joints) << c.base;
    const CoSimulation::Chain& chain = *sim->Chains()[uint32_t(index)];
    EXPECT_EQ(chain.baseJoint, chain.joints[0]);
    // Each joint gets one particle, the base included.
    EXPECT_EQ(chain.sim->ParticleCount(), c.joints.size());
  }
}

// Checks the numbers AddChain derives from the bind pose. The mass argument is 0.3 and the
// smallest segment length is 0.9 of the bind length.
TEST_F(CoSimulationTest, ChainRestsFollowTheBindPoseAndItsLimits) {
  auto rig = MakeRig(BodyJoints());
  CoSimulation* sim = Make(rig.get());
  const int32_t tail = sim->AddChain(Name("Tail"), 1, 10, 0.3f, 0.9f, 0.5f, 0.5f);
  ASSERT_EQ(tail, 0);
  const CoSimulation::Chain& chain = *sim->Chains()[0];
  // Each tail offset is (0, -0.02, -0.1), so a segment is about 0.10198 long. Ten joints have nine
  // segments between them, giving a rest length near 0.9178.
  const float segment = std::sqrt(0.02f * 0.02f + 0.1f * 0.1f);
  EXPECT_NEAR(chain.restLength, 9 * segment, 1e-5f);
  EXPECT_NEAR(chain.rootRestPosition.y, 0.98f, 1e-6f);
  EXPECT_NEAR(chain.rootRestPosition.z, -0.1f, 1e-6f);
  // Rest positions are measured from the model origin, not from the chain's root: particle 9 is
  // Tail10, at y 1 - 10 * 0.02 and z -10 * 0.1.
  const vec4* rest = chain.sim->RestPositions();
  EXPECT_NEAR(rest[9].z, -1.0f, 1e-5f);
  EXPECT_NEAR(rest[9].y, 0.8f, 1e-5f);
  EXPECT_FLOAT_EQ(chain.sim->m_particleMass, 0.3f);
  ASSERT_EQ(chain.sim->m_chains.Count(), 1u);
  // The packed chain buffer keeps the taut length in z of its first vector, and the segment length
  // ranges begin at index 2. Segment 0 may shrink to 0.9 * 0.10198, about 0.0918, but not stretch
  // past 0.10198.
  const vec4* buffer = chain.sim->m_chains[0];
  EXPECT_EQ(verlet_chain::Count(buffer), 10);
  EXPECT_NEAR(buffer[0].z, chain.restLength, 1e-5f);  // taut length
  EXPECT_NEAR(buffer[2].x, 0.9f * segment, 1e-6f);    // min, max of segment 0
  EXPECT_NEAR(buffer[2].y, segment, 1e-6f);
  // AddChain itself creates this pin, which holds the first particle. Tests that add pins later
  // count from one, not zero.
  ASSERT_EQ(chain.sim->m_pins.Count(), 1u);
  EXPECT_EQ(chain.sim->m_pins[0].particle, 0);
}

TEST_F(CoSimulationTest, HairStrandsHangFromTheRootAndSkipMissingStrands) {
  auto rig = MakeRig(BodyJoints());
  CoSimulation* sim = Make(rig.get());
  // No joint belongs to HairZ. It sits between two real strands to show that a missing strand is
  // passed over without ending the search.
  const Name strands[] = {Name("HairA"), Name("HairZ"), Name("HairB")};
  const int32_t hair = sim->AddHair(Name("HairRoot"), strands, 3, 0.1f, 1.5f, 0.3f, 0.7f);
  ASSERT_EQ(hair, 0);
  EXPECT_EQ(JointNames(sim, hair), (std::vector<std::string>{"HairRoot", "HairA1", "HairA2",
                                                             "HairA3", "HairB1", "HairB2"}));
  const CoSimulation::Chain& chain = *sim->Chains()[0];
  ASSERT_NE(chain.hair, nullptr);
  EXPECT_EQ(chain.hair->StrandCount(), 2u);
  EXPECT_EQ(chain.hair->StrandLengths()[0], 3u);
  EXPECT_EQ(chain.hair->StrandLengths()[1], 2u);
  // The second strand starts beside the root, not below the first strand.
  const vec4* rest = chain.sim->RestPositions();
  // Particles follow the joint list, with the root at 0, HairA at 1 to 3 and HairB at 4 and 5.
  // Particle 4 is therefore HairB1, level with the root and 0.05 to its side.
  EXPECT_NEAR(rest[4].x - rest[0].x, 0.05f, 1e-6f);
  EXPECT_NEAR(rest[4].y - rest[0].y, 0.0f, 1e-6f);
  // The longest strand, HairA, measures 3 * 0.05 = 0.15 from the root, and the length factor of
  // 1.5 brings that to 0.225.
  EXPECT_NEAR(chain.restLength, 0.15f * 1.5f, 1e-5f);
  // This isn't the lowest joint by height, since HairA3 hangs 0.1 below the root. HairA1 comes
  // first among the strand joints in the rig's joint order.
  EXPECT_EQ(rig->JointName(chain.lowestJoint), std::string("HairA1"));
  EXPECT_FLOAT_EQ(chain.sim->m_hairStiff, 0.3f);
  EXPECT_FLOAT_EQ(chain.sim->m_hairStraight, 0.7f);

  // With no strand found at all the call fails and the earlier hair stays the sole record.
  const Name none[] = {Name("HairZ")};
  EXPECT_EQ(sim->AddHair(Name("HairRoot"), none, 1, 0.1f, 1.0f, 0.0f, 1.0f), -1);
  EXPECT_EQ(sim->Chains().Count(), 1u);
}

// FindJointSlot does more than look up: a known joint gets the next free slot on its first use and
// the same slot afterwards. Slot 0 is the identity, reached with an empty name, and an unknown
// joint gives -1 without using up a slot.
TEST_F(CoSimulationTest, JointSlotsNumberTheJointListAfterTheIdentity) {
  auto rig = MakeRig(BodyJoints());
  CoSimulation* sim = Make(rig.get());
  ASSERT_EQ(sim->AddChain(Name("Tail"), 1, 10, 0.25f, 0.9f, 0.5f, 0.0f), 0);
  EXPECT_EQ(sim->FindJointSlot(Name()), 0);
  EXPECT_EQ(sim->FindJointSlot(Name("NoSuchJoint")), -1);
  EXPECT_EQ(sim->FindJointSlot(Name("Head")), 1);
  EXPECT_EQ(sim->FindJointSlot(Name("Spine1")), 2);
  EXPECT_EQ(sim->FindJointSlot(Name("Head")), 1);
  // Highest refers to the joint index, not the slot number. Head follows Spine1 in the rig
  // although it was asked for first.
  EXPECT_EQ(sim->HighestPoseJoint(), rig->FindJoint(Name("Head")));

  VerletSim& chain = *sim->Chains()[0]->sim;
  sim->AddPinByJoint(Name("NoSuchJoint"), 0, 9, {0, 0, 0}, 1.0f);
  sim->AddPlaneConstraintByJoint(Name("NoSuchJoint"), 0, 9, {0, 1, 0, 0}, 1.0f);
  sim->AddPinByJoint(Name("Spine1"), 7, 9, {0, 0, 0}, 1.0f);  // no such chain
  // The three calls above name a missing joint or chain and have no effect. The one pin left is
  // the chain's own root pin.
  EXPECT_EQ(chain.m_pins.Count(), 1u);
  EXPECT_EQ(chain.m_planeConstraints.Count(), 0u);
  sim->AddPinByJoint(Name("Spine1"), 0, 9, {0, -0.5f, 0}, 0.5f);
  sim->AddPlaneConstraintByJoint(Name("Head"), 0, 5, {0, 0, 1, 0.2f}, 0.8f);
  ASSERT_EQ(chain.m_pins.Count(), 2u);
  // A pin's frame is the joint's slot, so Spine1 gives 2 here, and the plane on Head gives 1
  // below.
  EXPECT_EQ(chain.m_pins[1].frame, 2);
  EXPECT_EQ(chain.m_pins[1].particle, 9);
  EXPECT_FLOAT_EQ(chain.m_pins[1].invWeight, 0.5f);
  ASSERT_EQ(chain.m_planeConstraints.Count(), 1u);
  EXPECT_EQ(chain.m_planeConstraints[0].frame, 1);

  Start(sim);
  // Entry 0 the identity, then each listed joint's model matrix.
  ASSERT_EQ(sim->JointMatrices().Count(), 3u);
  EXPECT_EQ(sim->JointMatrices()[0].Row3(3).y, 0.0f);
  EXPECT_NEAR(sim->JointMatrices()[1].Row3(3).y, 1.8f, 1e-6f);
  EXPECT_NEAR(sim->JointMatrices()[2].Row3(3).y, 1.3f, 1e-6f);
}

// The expected count is steps minus two per level, raised to minSteps and to at least 1. For
// example 10 steps at level 2 leave 6, which a floor of 7 raises to 7, and 5 steps at level 3 fall
// to -1 and become 1.
TEST_F(CoSimulationTest, IterationsDropTwoALevelDownToTheFloor) {
  struct Case {
    int32_t steps, minSteps, lod, expected;
  };
  const Case cases[] = {{5, 0, 0, 5}, {5, 0, 1, 3}, {5, 0, 3, 1}, {5, 2, 3, 2},
                        {5, 4, 0, 5}, {1, 0, 0, 1}, {0, 0, 2, 1}, {10, 7, 2, 7}};
  for (const Case& c : cases)
    EXPECT_EQ(CoSimulation::IterationsFor(c.steps, c.minSteps, c.lod), c.expected)
        << c.steps << " " << c.minSteps << " " << c.lod;
}

TEST_F(CoSimulationTest, CulledChainsRestUnlessTheyKeepMinimumSteps) {
  // The coarse level animates the first two joints only.
  auto rig = MakeRig(BodyJoints(), {}, 2);
  CoSimulation* sim = Make(rig.get());
  ASSERT_EQ(sim->AddChain(Name("Tail"), 1, 10, 0.25f, 0.9f, 0.5f, 0.0f), 0);
  ASSERT_EQ(sim->AddChain(Name("Strap"), 0, 0, 0.25f, 0.9f, 0.5f, 0.0f), 1);
  Start(sim);
  Skeleton* s = skeleton->GetMasterSkeleton();
  // Sets the level by hand so the test doesn't depend on how a level is normally chosen. Neither
  // chain has its joints among the two that this level animates.
  s->m_currentLevel = 1;
  // A nonzero minimum keeps the strap running at the coarse level, while the tail has none and
  // rests.
  sim->Chains()[1]->minSteps = 2;
  transform->SetWorldPosition({0, 0, 0.3f});
  // Copied by value, because the tick writes into the same particle buffer.
  const vec4 tailBefore = sim->Chains()[0]->sim->Positions()[9];
  const vec4 strapBefore = sim->Chains()[1]->sim->Positions()[1];
  sim->Tick(1.0f / 30.0f);
  EXPECT_EQ(sim->GetLodLevel(), 1);
  // Compared exactly on purpose: a resting chain's particles aren't touched, so not even rounding
  // may differ.
  EXPECT_EQ(sim->Chains()[0]->sim->Positions()[9].z, tailBefore.z);
  EXPECT_NE(sim->Chains()[1]->sim->Positions()[1].z, strapBefore.z);
  EXPECT_EQ(sim->Chains()[1]->sim->m_iterations, 3u);  // 5 − 2, above its floor of 2

  // With every chain culled nothing steps and no motion is stored up.
  sim->Chains()[1]->minSteps = 0;
  transform->SetWorldPosition({0, 0, 3.0f});
  const vec4 strapNow = sim->Chains()[1]->sim->Positions()[1];
  sim->Tick(1.0f / 30.0f);
  EXPECT_EQ(sim->Chains()[1]->sim->Positions()[1].z, strapNow.z);
}

TEST_F(CoSimulationTest, SettleFramesCountDownOnePerRunThenStraightToZero) {
  auto rig = MakeRig(BodyJoints());
  CoSimulation* sim = Make(rig.get());
  ASSERT_EQ(sim->AddChain(Name("Tail"), 1, 10, 0.25f, 0.9f, 0.5f, 0.0f), 0);
  Start(sim);
  sim->SetSettleFrames(5);
  std::vector<int32_t> seen;
  for (int t = 0; t < 5; ++t) {
    sim->Tick(1.0f / 30.0f);
    seen.push_back(sim->GetSettleFrames());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{4, 3, 2, 1, 0}));
  sim->SetSettleFrames(1);
  // FinishSimulate takes one off the count by itself, without a Tick around it.
  sim->FinishSimulate();
  EXPECT_EQ(sim->GetSettleFrames(), 0);

  // While settling, a jump of the entity gives the chain no inertia: it lands
  // where it hung.
  const VerletSim& tail = *sim->Chains()[0]->sim;
  for (int t = 0; t < 90; ++t) sim->Tick(1.0f / 30.0f);  // hanging
  const vec4 tip = tail.Positions()[9];
  // One settle frame covers exactly the next tick, the one that sees the jump.
  sim->SetSettleFrames(1);
  transform->SetWorldPosition({0, 0, 0.3f});
  sim->Tick(1.0f / 30.0f);
  EXPECT_EQ(vec3::LengthSq(tail.m_motionVector), 0.0f);
  // Particle positions are relative to the entity. Had they been in world space, or had the chain
  // lagged behind, the 0.3 m jump would show up here and break the 0.03 limit.
  EXPECT_LT(vec3::Distance(tail.Positions()[9].xyz(), tip.xyz()), 0.03f);
  transform->SetWorldPosition({0, 0, 0.0f});  // the same jump back, not settling
  sim->Tick(1.0f / 30.0f);
  // The settle count is back at 0, so the same distance now reaches the chain as motion.
  EXPECT_GT(vec3::LengthSq(tail.m_motionVector), 0.0f);
}

TEST_F(CoSimulationTest, GroundComesFromTheEntityPlaneOrARayOrIsSwitchedOff) {
  auto rig = MakeRig(BodyJoints());
  CoSimulation* sim = Make(rig.get());
  ASSERT_EQ(sim->AddChain(Name("Tail"), 1, 10, 0.25f, 0.9f, 0.5f, 0.0f), 0);
  Start(sim);
  CoSimulation::Chain& chain = *sim->Chains()[0];
  chain.groundRadius = 0.05f;
  VerletSim& tail = *chain.sim;

  // The entity's own up plane, turned with it.
  chain.groundKind = 1;
  quat turn;
  quat::FromAxisAngle(turn, {0, 0, 1, 30.0f});
  transform->SetWorldRotation(turn);
  sim->Tick(1.0f / 30.0f);
  ASSERT_EQ(tail.m_groundPlaneCount, 1);
  // The plane is stored in the entity's space. An up plane that turns with the entity therefore
  // keeps the normal (0, 1, 0) whatever the rotation.
  EXPECT_NEAR(tail.m_groundPlane.normal.y, 1.0f, 1e-5f);
  // The offset is the chain's ground radius plus a margin of 0.01.
  EXPECT_NEAR(tail.m_groundPlane.offset, 0.05f + 0.01f, 1e-5f);
  transform->SetWorldRotation(quat::kIdentity);

  // A floor 1 m below the entity, found by the ray.
  chain.groundKind = 3;
  physics::PhysicsWorld* physics = world->GetPhysicsWorld();
  ASSERT_NE(physics, nullptr);
  // Bullet takes half extents, so this box is 1 m thick and its top lies at -1.5 + 0.5 = -1.0. The
  // entity stands at the origin, 1 m above it.
  physics::PhysicsBody* floor =
      physics->CreateBody(new btBoxShape(btVector3(5, 0.5f, 5)), 0.f,
                          Transform{vec3{0.f, -1.5f, 0.f}, quat::kIdentity}, kLAYER_Fixed, -1);
  ASSERT_NE(floor, nullptr);
  world->Step();
  sim->Tick(1.0f / 30.0f);
  EXPECT_TRUE(sim->GroundKnown() || sim->GroundHeight() > 0.0f);
  // The height is the distance down to the ground, so a floor below the entity reads as positive.
  EXPECT_NEAR(sim->GroundHeight(), 1.0f, 1e-4f);
  ASSERT_EQ(tail.m_groundPlaneCount, 1);
  // The same sum as for the entity plane with the floor's height taken off: 0.05 - 1.0 + 0.01 =
  // -0.94.
  EXPECT_NEAR(tail.m_groundPlane.offset, 0.05f - 1.0f + 0.01f, 1e-4f);

  // Walked off the floor: the plane goes for that frame.
  transform->SetWorldPosition({20, 0, 0});
  sim->Tick(1.0f / 30.0f);
  EXPECT_EQ(tail.m_groundPlaneCount, 0);
  physics->DestroyBody(floor);
}

// Follows the blend node through disabling and enabling. The component gives up its pointer at
// once, the stack fades the old entry out, and the chains stay available for skinning throughout.
TEST_F(CoSimulationTest, DisablingRemovesTheNodeButSkinningKeepsTheChains) {
  auto rig = MakeRig(BodyJoints());
  CoSimulation* sim = Make(rig.get());
  EXPECT_EQ(sim->GetSkinningChains(), nullptr);  // nothing to hand over yet
  ASSERT_EQ(sim->AddChain(Name("Tail"), 1, 10, 0.25f, 0.9f, 0.5f, 0.0f), 0);
  const Name strands[] = {Name("HairA"), Name("HairB")};
  ASSERT_EQ(sim->AddHair(Name("HairRoot"), strands, 2, 0.1f, 1.0f, 0.0f, 1.0f), 1);
  Start(sim);
  EXPECT_FALSE(sim->IsInactive());
  BlendNode_Simulation* node = sim->GetBlendNode();
  ASSERT_NE(node, nullptr);
  // Every joint but each chain's base: nine of the tail, five of the hair.
  ASSERT_EQ(node->JointCount(), 14u);
  // Joints are listed chain by chain: entries 0 to 8 are Tail2 to Tail10, and entry 9 opens the
  // hair with HairA1.
  EXPECT_EQ(rig->JointName(node->JointAt(0)), std::string("Tail2"));
  EXPECT_EQ(rig->JointName(node->JointAt(9)), std::string("HairA1"));

  BlendStack* stack = skeleton->GetMasterBlendStack();
  uint32_t layer = 0, entry = 0;
  // The entry index is looked up while the component still has its node. Afterwards it's the way
  // to reach the fading entry.
  ASSERT_TRUE(stack->FindNode(node, &layer, &entry));
  EXPECT_EQ(layer, 20u);
  sim->SetSimulationEnabled(false);
  EXPECT_EQ(sim->GetBlendNode(), nullptr);
  EXPECT_FLOAT_EQ(stack->GetLayer(20)->entries[entry].blendOutTime, 0.1f);
  EXPECT_TRUE(stack->GetLayer(20)->entries[entry].fadingOut);

  const Array<SimulationChain>* chains = sim->GetSkinningChains();
  ASSERT_NE(chains, nullptr);
  ASSERT_EQ(chains->Count(), 2u);
  const SimulationChain& tail = (*chains)[0];
  EXPECT_EQ(tail.joints.Count(), 10u);
  EXPECT_TRUE(tail.orientation);
  // Equal pointers show that skinning reads the simulation's own particle buffer, not a copy.
  EXPECT_EQ(tail.state->positions, sim->Chains()[0]->sim->Positions());
  // A plain chain reports no sub-chains, while hair reports one for each strand found.
  EXPECT_EQ(tail.state->subChainCount, 0u);
  EXPECT_EQ((*chains)[1].state->subChainCount, 2u);
  sim->Chains()[0]->weight = 0.25f;
  sim->Chains()[0]->positionOnlyPose = true;
  // Weight and pose flags are passed on when the list is asked for, so it has to be fetched again
  // after a change.
  chains = sim->GetSkinningChains();
  EXPECT_FLOAT_EQ((*chains)[0].weight, 0.25f);
  EXPECT_TRUE((*chains)[0].translationOnly);

  // The node fades out over the following steps and goes, the component intact.
  // (The node is deleted with its entry, so the layer is asked, not the node.)
  for (int t = 0; t < 10; ++t) world->Step();
  const BlendStack::Layer* adjust = stack->GetLayer(20);
  // The layer may have been removed along with its last entry or may remain empty, and either
  // outcome is accepted.
  EXPECT_TRUE(!adjust || adjust->entries.Count() == 0u);
  sim->SetSimulationEnabled(true);
  EXPECT_NE(sim->GetBlendNode(), nullptr);
  for (int t = 0; t < 5; ++t) world->Step();
  EXPECT_TRUE(sim->WasSimulated());
}

TEST_F(CoSimulationTest, RagdollShapesNearTheChainBecomeColliders) {
  // Thigh capsule beside the tail root, a head sphere above it, a foot sphere
  // out of reach, a capsule cut to the end near the chain.
  const std::vector<Shape> shapes = {
      {"Pelvis", {-0.2f, 0, 0}, {0.2f, 0, 0}, 0.1f},
      {"Head", {0, 0, 0}, {0, 0, 0}, 0.1f},
      {"Root", {3, 0, 0}, {3, 0, 0}, 0.1f},
      {"Spine1", {0, -0.3f, -0.2f}, {0, -0.3f, -2.5f}, 0.05f},
  };
  // Expected collider counts for one choice of excluded and included joints. Inclusion brings in a
  // shape that the reach tests would leave out, and outranks exclusion when both name the same
  // joint.
  struct Case {
    std::vector<const char*> excluded, included;
    uint32_t spheres, capsules;
  };
  const Case cases[] = {
      {{}, {}, 1, 1},              // the pelvis capsule, the spine capsule's near end
      {{"Pelvis"}, {}, 1, 0},      // excluded
      {{}, {"Head"}, 2, 1},        // included skips the tests
      {{"Head"}, {"Head"}, 2, 1},  // included wins
  };
  for (const Case& c : cases) {
    auto rig = MakeRig(BodyJoints(), shapes);
    CoSimulation* sim = Make(rig.get());
    ASSERT_EQ(sim->AddChain(Name("Tail"), 1, 10, 0.25f, 0.9f, 0.5f, 0.0f), 0);
    CoSimulation::Chain& chain = *sim->Chains()[0];
    // The lists are filled before Start because the colliders are gathered there.
    for (const char* j : c.excluded) chain.ragdollExcluded.Add(rig->FindJoint(Name(j)));
    for (const char* j : c.included) chain.ragdollIncluded.Add(rig->FindJoint(Name(j)));
    Start(sim);
    EXPECT_EQ(chain.sim->m_sphereColliders.Count(), c.spheres);
    EXPECT_EQ(chain.sim->m_capsuleColliders.Count(), c.capsules);
    // Frame 0 is the identity, so a frame of at least 1 means the sphere follows a joint.
    for (const VerletSphere& s : chain.sim->m_sphereColliders) EXPECT_GE(s.frame, 1);
    // The entity is destroyed and flushed inside the loop, while this case's rig still exists and
    // before the next case builds its own.
    entity->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
}

TEST_F(CoSimulationTest, ContainedSpheresAreDropped) {
  // The second centre is 0.05 from the first, and 0.05 + 0.1 = 0.15 stays within the radius of
  // 0.3, so that sphere adds nothing. The third is 0.5 away, more than 0.3 + 0.1, and is kept.
  const std::vector<Shape> shapes = {
      {"Pelvis", {0, 0, -0.1f}, {0, 0, -0.1f}, 0.3f},
      {"Pelvis", {0, 0, -0.15f}, {0, 0, -0.15f}, 0.1f},  // inside the first
      {"Pelvis", {0, 0, -0.6f}, {0, 0, -0.6f}, 0.1f},    // outside
  };
  auto rig = MakeRig(BodyJoints(), shapes);
  CoSimulation* sim = Make(rig.get());
  ASSERT_EQ(sim->AddChain(Name("Tail"), 1, 10, 0.25f, 0.9f, 0.5f, 0.0f), 0);
  Start(sim);
  EXPECT_EQ(sim->Chains()[0]->sim->m_sphereColliders.Count(), 2u);
}

TEST_F(CoSimulationTest, WalkingDragsTheTailAndStoppingSettlesIt) {
  auto rig = MakeRig(BodyJoints());
  CoSimulation* sim = Make(rig.get());
  ASSERT_EQ(sim->AddChain(Name("Tail"), 1, 10, 0.25f, 0.8f, 0.5f, 0.0f), 0);
  Start(sim);
  const VerletSim& tail = *sim->Chains()[0]->sim;
  for (int t = 0; t < 30; ++t) world->Step();
  const float restTip = tail.Positions()[9].y;
  // Forward along -z... the tail points -z, so walk +z: the tip trails behind.
  for (int t = 0; t < 60; ++t) {
    transform->SetWorldPosition({0, 0, 0.05f * float(t)});
    world->Step();
  }
  // Tip positions are relative to the entity, which has walked to z = 2.95 by now. Below -0.5 the
  // tail still streams out behind instead of folding under the body.
  EXPECT_LT(tail.Positions()[9].z, -0.5f);
  float low = 1e9f, high = -1e9f;
  for (int t = 0; t < 120; ++t) {
    world->Step();
    // Leaves 106 steps for the swing to die down, then takes the tip's height range over the last
    // 14, which must stay within 1 cm.
    if (t > 105) {
      low = std::fmin(low, tail.Positions()[9].y);
      high = std::fmax(high, tail.Positions()[9].y);
    }
  }
  EXPECT_LT(high - low, 0.01f);
  EXPECT_TRUE(std::isfinite(restTip));
}

// Feeds degenerate input to the solver: coincident joints, zero mass, a minimum length of 0, a
// negative ground radius and violent motion. The sole demand is that the numbers stay finite.
TEST_F(CoSimulationTest, HostileRigsAndMotionNeverGiveNaN) {
  // Coincident joints, zero-length segments, a base joint of scale 0.
  std::vector<JointSpec> joints = {{"Root", nullptr, {0, 0, 0}},  {"Pelvis", "Root", {0, 1, 0}},
                                   {"Bad1", "Pelvis", {0, 0, 0}}, {"Bad2", "Bad1", {0, 0, 0}},
                                   {"Bad3", "Bad2", {0, 0, 0}},   {"Bad4", "Bad3", {0, -0.1f, 0}}};
  // The rig is assembled by hand because MakeRig has no way to set a joint's scale.
  RigBuilder b;
  for (const JointSpec& s : joints) {
    RigBuilder::Joint j;
    j.name.Assign(s.name);
    j.parent = -1;
    for (uint32_t k = 0; s.parent && k < b.joints.Count(); ++k)
      if (strcmp(b.joints[k].name.CStr(), s.parent) == 0) j.parent = int16_t(k);
    j.bind = JointTransform::kIdentity;
    j.bind.translation = {s.at.x, s.at.y, s.at.z, 0};
    if (strcmp(s.name, "Bad1") == 0) j.bind.scale = {0, 0, 0, 0};
    b.joints.Add(j);
  }
  b.levelCount = 1;
  b.levels[0] = uint8_t(b.joints.Count());
  std::unique_ptr<Rig> rig(b.Build("hostile"));
  ASSERT_NE(rig, nullptr);
  CoSimulation* sim = Make(rig.get());
  ASSERT_EQ(sim->AddChain(Name("Bad"), 1, 4, 0.0f, 0.0f, 0.5f, 1.0f), 0);
  sim->Chains()[0]->groundKind = 1;
  sim->Chains()[0]->groundRadius = -1.0f;
  Start(sim);
  // A fixed seed repeats the same motion each run, so a failing tick number can be reproduced.
  Random random(1234);
  for (int t = 0; t < 10000; ++t) {
    // About one tick in a hundred may throw the entity hundreds of metres, while the others keep
    // it within half a metre of the origin on each axis.
    const float jump = random.NextUnit() < 0.01f ? 1000.0f : 1.0f;
    transform->SetWorldPosition(
        {jump * (random.NextUnit() - 0.5f), jump * (random.NextUnit() - 0.5f), 0});
    quat q = {random.NextUnit() - 0.5f, random.NextUnit() - 0.5f, random.NextUnit() - 0.5f,
              random.NextUnit() - 0.5f};
    quat::SafeNormalize(q);
    transform->SetWorldRotation(q);
    if (t % 97 == 0) sim->SetSettleFrames(3);
    // Every thirteenth tick has a zero time step, which would expose a division by it. The settle
    // calls come every 97 ticks, so both meet every 1261 ticks, starting with the first.
    sim->Tick(t % 13 == 0 ? 0.0f : 1.0f / 30.0f);
    // Stops at the first bad tick and prints its number, since a NaN would carry over into the
    // ticks after it.
    ASSERT_TRUE(AllFinite(*sim->Chains()[0]->sim)) << t;
  }
}

}  // namespace

namespace {

// The object glue's script, from the source tree.
bool ServeGlue(const char* path, char** bytes, size_t* size) {
  // Without this variable the glue script can't be found, and the test stops at its assertion on
  // RTTIObjectGlue::Init.
  const char* source = getenv("TALVEK_SOURCE_DIR");
  if (!source || strcmp(path, RTTIObjectGlue::kScriptPath) != 0) return false;
  std::ifstream file(std::string(source) + "/data/" + path, std::ios::binary);
  if (!file) return false;
  std::ostringstream all;
  all << file.rdbuf();
  const std::string text = all.str();
  *bytes = static_cast<char*>(MemoryManager::Instance().Alloc(text.size() + 1, 16, kMem_Lua));
  // The terminating zero is copied too, but the reported size leaves it out.
  memcpy(*bytes, text.c_str(), text.size() + 1);
  *size = text.size();
  return true;
}

TEST_F(CoSimulationTest, ScriptsBuildChainsAndHairAndStartTheComponent) {
  auto rig = MakeRig(BodyJoints());
  CoSimulation* sim = Make(rig.get());
  lua_State* L = LuaNewEngineState();
  LuaOpenMainStateLibraries(L);
  // Installed before Init, which gets the glue script through this reader.
  SetScriptResourceReader(&ServeGlue);
  ASSERT_TRUE(RTTIObjectGlue::Init(L));
  ResetScriptMisuseReports();
  RTTIObjectGlue::PushToScript(sim, L);
  lua_setglobal(L, "sim");
  // Evaluates a Lua expression and returns its number. A script error is recorded as a failure and
  // gives -99, while a call that returns no number gives -98, which keeps bad arguments apart from
  // the -1 of a chain that wasn't found.
  auto number = [&](const char* code) {
    if (luaL_dostring(L, (std::string("return ") + code).c_str()) != 0) {
      ADD_FAILURE() << lua_tostring(L, -1) << " in " << code;
      lua_pop(L, 1);
      return -99.0;
    }
    const double n = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : -98.0;
    // Empties the stack so that results don't pile up and the next call finds its own value on
    // top.
    lua_settop(L, 0);
    return n;
  };
  LogCapture log;
  EXPECT_EQ(number("sim:AddChain('Tail', 1, 10)"), 0.0);
  EXPECT_EQ(number("sim:AddChain('Strap', 0, 0, 0.25, 0.9, 0.5, 0)"), 1.0);
  EXPECT_EQ(number("sim:AddChain('Nothing', 1, 3)"), -1.0);
  EXPECT_EQ(number("sim:AddHair('HairRoot', {'HairA', 'HairB'}, 0.1, 1.0, 0.2, 0.8)"), 2.0);
  ASSERT_EQ(sim->Chains().Count(), 3u);
  EXPECT_EQ(JointNames(sim, 0).size(), 10u);
  EXPECT_NE(sim->Chains()[2]->hair, nullptr);
  // Bad arguments: nothing built, nothing answered, one line each.
  EXPECT_EQ(number("sim:AddChain(7, 1, 10)"), -98.0);
  // In Lua 0/0 is NaN, which has the right type but is no usable joint number.
  EXPECT_EQ(number("sim:AddChain('Tail', 0/0, 10)"), -98.0);
  EXPECT_EQ(number("sim:AddHair('HairRoot', 'HairA')"), -98.0);
  // One entry of the wrong type rejects the whole call, although HairA alone would have made a
  // valid strand.
  EXPECT_EQ(number("sim:AddHair('HairRoot', {'HairA', 3})"), -98.0);
  EXPECT_EQ(sim->Chains().Count(), 3u);
  EXPECT_TRUE(log.Contains("CoSimulation:AddChain")) << log.Count("CoSimulation");
  EXPECT_TRUE(log.Contains("CoSimulation:AddHair"));
  // Initialise enables the blend node on its entity's skeleton.
  EXPECT_EQ(sim->GetBlendNode(), nullptr);
  // Initialise alone brings up the blend node and leaves the component active, with no call to
  // Activate from the test.
  ASSERT_EQ(luaL_dostring(L, "return sim:Initialise()"), 0);
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_settop(L, 0);
  EXPECT_FALSE(sim->IsInactive());
  EXPECT_NE(sim->GetBlendNode(), nullptr);
  // The glue is shut down while its Lua state is still open, and the state is closed after that.
  RTTIObjectGlue::Shutdown();
  lua_close(L);
  // The reader is set globally, so it's cleared to keep later tests from reaching ServeGlue.
  SetScriptResourceReader(nullptr);
}

}  // namespace
