/*
 * Hangs a pendulum from a small rig and steps its world to see how far it swings. CageRig builds
 * the rig, Make puts a transform, a skeleton and the simulation on a new entity, and Swing
 * measures the angle between the present and the rest direction. The tests cover settling under
 * gravity, lagging behind a turn and a stride, and a rig lacking the joint the pendulum needs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "anim/AnimStartup.h"
#include "anim/CoSkeleton.h"
#include "anim/Rig.h"
#include "anim/RigBuilder.h"
#include "clothsim/CoSimulation_D23_Tall.h"
#include "clothsim/Verlet.h"
#include "core/Thread.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

// Root, Spine1 1 m up, Cage 0.5 m above that and Cage_Prop hanging 1 m from it,
// tilted `tilt` degrees off the vertical about z.
std::unique_ptr<Rig> CageRig(float tilt, bool withProp = true) {
  RigBuilder b;
  auto joint = [&](const char* name, int16_t parent, vec4 t) {
    RigBuilder::Joint j;
    j.name.Assign(name);
    j.parent = parent;
    j.bind = JointTransform::kIdentity;
    j.bind.translation = t;
    b.joints.Add(j);
  };
  joint("Root", -1, {0, 0, 0, 0});
  joint("Spine1", 0, {0, 1, 0, 0});
  joint("Cage", 1, {0, 0.5f, 0, 0});
  // Degrees to radians; at 20 degrees the prop hangs at (0.34, -0.94) from the cage, a unit length
  // away.
  const float r = tilt * 0.017453292f;
  if (withProp) joint("Cage_Prop", 2, {std::sin(r), -std::cos(r), 0, 0});
  b.levelCount = 1;
  b.levels[0] = uint8_t(b.joints.Count());
  return std::unique_ptr<Rig>(b.Build("cage"));
}

float Degrees(vec3 a, vec3 b) {
  const float c = vec3::Dot(a, b) / (vec3::Length(a) * vec3::Length(b));
  // Rounding can push the cosine of parallel vectors just past 1, where acos gives NaN, hence the
  // clamp.
  return std::acos(c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c)) * 57.29578f;
}

struct CagePendulumTest : ::testing::Test {
  static void SetUpTestSuite() {
    InitMainThread();
    InitAnimGlobals();
  }
  void SetUp() override {
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
  }
  void TearDown() override {
    // Deleted entities go first, while the domains and worlds they belong to still exist.
    SimulationManager::Instance().FlushDeletedEntities();
    Domain::ShutdownDomains();
    SimulationManager::Instance().Shutdown();
  }
  CoSimulation_D23_Tall* Make(const Rig* rig) {
    Entity* e = Entity::Create(Name("CageBearer"), SimulationManager::Instance().GetWorld(0));
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    transform = new (kMem_Entity) CoTransform;
    e->AddComponent(transform);
    auto* skeleton = new (kMem_Entity) CoSkeleton;
    skeleton->Init(rig);
    e->AddComponent(skeleton);
    auto* cage = new (kMem_Entity) CoSimulation_D23_Tall;
    // The skeleton must already be on the entity: the pendulum is built from its joints by the
    // time this call returns.
    e->AddComponent(cage);
    return cage;
  }
  // The pendulum's swing from its rest direction, in degrees.
  float Swing(const CoSimulation_D23_Tall* cage) {
    // Particle 0 is the pivot and particle 1 the hanging end.
    const vec4* p = cage->GetSim()->Positions();
    const vec4* rest = cage->GetSim()->RestPositions();
    return Degrees(p[1].xyz() - p[0].xyz(), rest[1].xyz() - rest[0].xyz());
  }
  CoTransform* transform = nullptr;
};

TEST_F(CagePendulumTest, StandingCageSettlesTowardGravityWithinItsCone) {
  auto rig = CageRig(20.0f);
  CoSimulation_D23_Tall* cage = Make(rig.get());
  ASSERT_NE(cage->GetSim(), nullptr);
  for (int t = 0; t < 300; ++t) {
    SimulationManager::Instance().GetWorld(0)->Step();
    EXPECT_LE(Swing(cage), 35.0f + 0.05f) << t;
  }
  // Hanging straight down: 20 degrees from the tilted rest.
  EXPECT_NEAR(Swing(cage), 20.0f, 1.0f);
  vec3 down;
  // The adjustment turns the rest direction to the simulated one, so the tilted rest vector must
  // come out vertical, with x near 0.
  quat::Rotate(down, {std::sin(20.0f * 0.017453292f), -std::cos(20.0f * 0.017453292f), 0},
               cage->GetAdjustment());
  EXPECT_NEAR(down.x, 0.0f, 0.02f);
}

TEST_F(CagePendulumTest, TurningSwingsTheCageAgainstTheTurnButNotPastItsCone) {
  auto rig = CageRig(0.0f);
  CoSimulation_D23_Tall* cage = Make(rig.get());
  ASSERT_NE(cage->GetSim(), nullptr);
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  for (int t = 0; t < 60; ++t) world->Step();
  EXPECT_LT(Swing(cage), 0.5f);
  float most = 0.0f;
  for (int t = 0; t < 120; ++t) {
    // A quarter turn over the first six ticks, then a stride forward.
    quat turn;
    // 15 degrees at t = 0 up to 90 at t = 5, then held; the stride adds 0.2 m a tick until z = 2
    // at t = 10.
    quat::FromAxisAngle(turn, {0, 1, 0, 15.0f * float(t < 6 ? t + 1 : 6)});
    transform->SetWorldRotation(turn);
    transform->SetWorldPosition({0, 0, 0.2f * float(t < 10 ? t : 10)});
    world->Step();
    most = std::fmax(most, Swing(cage));
    const vec4* p = cage->GetSim()->Positions();
    if (t == 10) {
      EXPECT_LT(p[1].z - p[0].z, 0.0f);  // trails the stride
    }
    EXPECT_LE(Swing(cage), 35.0f + 0.05f) << t;
  }
  // Without a lower bound, a pendulum that never moved would pass.
  EXPECT_GT(most, 1.0f);
}

TEST_F(CagePendulumTest, RigWithoutTheCageJointsGetsNoPendulum) {
  auto rig = CageRig(0.0f, false);
  CoSimulation_D23_Tall* cage = Make(rig.get());
  EXPECT_EQ(cage->GetSim(), nullptr);
  cage->Tick(1.0f / 30.0f);  // nothing to do, nothing broken
}

}  // namespace
