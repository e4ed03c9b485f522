// Skeleton and ragdoll emitters on an owner entity in a world: the pose copy,
// the capsules and their weights, the points sampled on them, and what happens
// when the owner goes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/AnimStartup.h"
#include "anim/CoSkeleton.h"
#include "anim/Rig.h"
#include "anim/RigBuilder.h"
#include "anim/SkeletonPose.h"
#include "core/Thread.h"
#include "particles/ParticleEmission.h"
#include "particles/ParticleSimulation.h"
#include "particles/ParticleSystemInstance.h"
#include "particles/ParticleTestData.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

using particle_test::Constant;
using particle_test::kOrigin;
using particle_test::kStep;
using particle_test::Read;

// The ends are in the space of the joint. MakeRig packs a capsule into eight 32-bit words: the
// joint, the six coordinates and the radius.
struct Capsule {
  uint32_t joint;
  vec3 a, b;
  float radius;
};

class ParticleOwnerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitMainThread();
    InitAnimGlobals();
  }
  void SetUp() override {
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
  }
  void TearDown() override {
    // Systems go first, while their owners still exist; then the deleted entities are flushed, the
    // domains closed and the manager shut down. The rigs are members and outlive all of this.
    m_systems.clear();
    SimulationManager::Instance().FlushDeletedEntities();
    Domain::ShutdownDomains();
    SimulationManager::Instance().Shutdown();
  }

  // A chain of three joints one unit apart up y, with the capsules given.
  const Rig* MakeRig(const std::vector<Capsule>& capsules) {
    RigBuilder b;
    for (int16_t j = 0; j < 3; ++j) {
      RigBuilder::Joint joint;
      joint.name.Assign(("J" + std::to_string(j)).c_str());
      // Joint 0 gets parent -1 and is the root. Translations are relative to the parent, so the
      // joints end up at y = 0, 1 and 2.
      joint.parent = int16_t(j - 1);
      joint.bind = JointTransform::kIdentity;
      if (j > 0) joint.bind.translation = vec4{0.f, 1.f, 0.f, 0.f};
      b.joints.Add(joint);
    }
    b.levelCount = 1;
    b.levels[0] = 3;
    b.hasExtension = !capsules.empty();
    for (const Capsule& c : capsules) {
      const float f[7] = {c.a.x, c.a.y, c.a.z, c.b.x, c.b.y, c.b.z, c.radius};
      b.extensionWords.Add(c.joint);
      for (float v : f) {
        uint32_t w;
        // Copies the bits of the float; a conversion to an integer would turn a radius of 0.1 into
        // 0.
        std::memcpy(&w, &v, sizeof w);
        b.extensionWords.Add(w);
      }
    }
    m_rigs.emplace_back(b.Build("chain"));
    return m_rigs.back().get();
  }
  Entity* MakeOwner(const Rig* rig) {
    Entity* e = Entity::Create(Name("Walker"), SimulationManager::Instance().GetWorld(0));
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    // The transform is there for any owner, but the skeleton only when a rig is given, which lets
    // a test ask for an owner without one.
    e->AddComponent(new (kMem_Entity) CoTransform);
    if (rig) {
      auto* skeleton = new (kMem_Entity) CoSkeleton;
      skeleton->Init(rig);
      e->AddComponent(skeleton);
    }
    return e;
  }
  // A started system on `d` owned by `owner`.
  ParticleSystemInstance& Start(const ParticleSystemData& d, Entity* owner) {
    m_systems.push_back(std::make_unique<ParticleSimulation>(1));
    ParticleSimulation& run = *m_systems.back();
    ParticleSystemInstance& s = run.System();
    s.Construct(11);
    ParticleSystemPlacement placement;
    placement.borrowedData = &d;
    placement.owner = owner;
    // The emitter kind, the pose and the capsules are settled by the time Start returns, so the
    // owner must have its components before this call.
    EXPECT_TRUE(s.Init(placement));
    s.state = kPSS_Running;
    s.ResetHistory();
    return s;
  }
  // Gives the simulation started last; a system started earlier is no longer stepped through it.
  ParticleSimulation& Run() { return *m_systems.back(); }

  std::vector<std::unique_ptr<Rig>> m_rigs;
  std::vector<std::unique_ptr<ParticleSimulation>> m_systems;
};

std::string Emitter(const char* kind) {
  return std::string("DurationType = kDURATION_Infinite; Duration = 1; ParticleRate = ") +
         Constant(300) + "; ParticleLifetime = " + Constant(1) + "; EmitterType = " + kind +
         "; RagdollAreaRate = 2;";
}

// The distance from p to the segment a-b.
float SegmentDistance(vec3 p, vec3 a, vec3 b) {
  // Projects p on the line and holds t within 0 to 1, so a point past an end is measured to that
  // end: (2, 0, 0) against the segment from 0 to 1 on x gives t = 2, held at 1, and a distance of
  // 1. With a and b equal, t is 0 and the result is the distance to a.
  const vec3 ab = b - a;
  const float l2 = vec3::LengthSq(ab);
  float t = l2 > 0.f ? vec3::Dot(p - a, ab) / l2 : 0.f;
  t = t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
  return vec3::Distance(p, a + ab * t);
}

TEST_F(ParticleOwnerTest, RagdollCapsulesAreBuiltAndSampledOnTheirSurfaces) {
  const std::vector<Capsule> capsules = {
      {0, {0, 0, 0}, {1, 0, 0}, 0.1f},  // along x
      {1, {0, 0, 0}, {0, 0, 0}, 0.2f},  // no length: a sphere
      {7, {0, 0, 0}, {0, 1, 0}, 0.5f},  // no such joint: skipped
      {2, {0, 0, 0}, {0, 0, 2}, 0.f},   // no area: skipped
  };
  auto d = Read(Emitter("kEMITTER_Ragdoll"));
  ParticleSystemInstance& s = Start(*d, MakeOwner(MakeRig(capsules)));
  EXPECT_EQ(s.emitterKind, kEMITTER_Ragdoll);
  ASSERT_EQ(s.capsules.Count(), 2u);
  const float pi = 3.1415927f;
  // The expected area is the side, 2 pi r L, plus pi r squared: about 0.6283 + 0.0314 for the
  // first capsule, and 0.1257 for the sphere, which has no side.
  const float a0 = 2.f * pi * 0.1f * 1.f + pi * 0.01f, a1 = pi * 0.04f;
  // Weights are whole numbers, the area times 10000 cut off: 6597 and 1256 here.
  EXPECT_EQ(s.capsules[0].weight, int32_t(a0 * 10000.f));
  EXPECT_EQ(s.capsules[1].weight, int32_t(a1 * 10000.f));
  EXPECT_EQ(s.ragdollWeight, s.capsules[0].weight + s.capsules[1].weight);
  EXPECT_EQ(s.ragdollJoint, 1);
  // The 2 is the RagdollAreaRate from Emitter, so the factor is that rate times the total area,
  // about 1.57.
  EXPECT_NEAR(s.ragdollFactor, 2.f * (a0 + a1), 1e-4f);
  EXPECT_EQ(s.capsules[0].axis, (vec3{1, 0, 0}));
  EXPECT_NEAR(vec3::Dot(s.capsules[0].side, s.capsules[0].axis), 0.f, 1e-6f);
  EXPECT_NEAR(vec3::Length(s.capsules[0].side), 1.f, 1e-6f);
  // A capsule without length gets 1 here instead of the result of a division by zero.
  EXPECT_EQ(s.capsules[1].inverseLength, 1.f);
  ASSERT_NE(s.pose, nullptr);

  // Each point lies on the surface of a capsule placed at its joint (joint 1 at
  // y = 1); its direction is the surface normal.
  ParticleRandomState random{Run().Tables().uniform, kParticleUniformCount, 0};
  for (int i = 0; i < 200; ++i) {
    vec3 p{0, 0, 0}, dir{0, 0, 1};
    SampleRagdollPoint(s, random, p, dir);
    // The arm hangs on joint 0 at the origin, so its segment needs no shift, while the ball is
    // measured from joint 1. A point passes when it lies on either surface.
    const float onArm = std::fabs(SegmentDistance(p, {0, 0, 0}, {1, 0, 0}) - 0.1f);
    const float onBall = std::fabs(vec3::Distance(p, {0, 1, 0}) - 0.2f);
    EXPECT_LT(std::fmin(onArm, onBall), 1e-4f) << i;
    EXPECT_NEAR(vec3::Length(dir), 1.f, 1e-4f);
  }
}

TEST_F(ParticleOwnerTest, HugeCapsuleWeightsAreCappedSoTheirSumFits) {
  // Each weight alone is past 2^31; their sum would wrap a 32-bit total.
  const std::vector<Capsule> capsules = {{0, {0, 0, 0}, {0, 1000, 0}, 1000.f},
                                         {1, {0, 0, 0}, {1000, 0, 0}, 1000.f},
                                         {2, {0, 0, 0}, {0, 0, 1000}, 500.f}};
  auto d = Read(Emitter("kEMITTER_Ragdoll"));
  ParticleSystemInstance& s = Start(*d, MakeOwner(MakeRig(capsules)));
  ASSERT_EQ(s.capsules.Count(), 3u);
  // Added up in 64 bits, so the sum in the test cannot wrap and hide a wrapped total in the
  // system.
  int64_t sum = 0;
  for (const RagdollCapsule& c : s.capsules) {
    // The cap is the largest 32-bit integer divided by the number of capsules: 715827882 each,
    // which adds up to 2147483646, one below the limit. Capped weights no longer show the
    // difference in size, so the third capsule weighs as much as the others.
    EXPECT_EQ(c.weight, 0x7FFFFFFF / 3);
    sum += c.weight;
  }
  EXPECT_EQ(int64_t(s.ragdollWeight), sum);
  EXPECT_GT(s.ragdollWeight, 0);
  // Every capsule is still chosen now and then.
  ParticleRandomState random{Run().Tables().uniform, kParticleUniformCount, 0};
  bool near[3] = {};
  for (int i = 0; i < 300; ++i) {
    vec3 p{0, 0, 0}, dir{0, 0, 1};
    SampleRagdollPoint(s, random, p, dir);
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    // The tolerance is half a unit because the surfaces lie up to 1000 units out. The second and
    // third segments start at y = 1 and y = 2, where their joints are.
    if (std::fabs(SegmentDistance(p, {0, 0, 0}, {0, 1000, 0}) - 1000.f) < 0.5f) near[0] = true;
    if (std::fabs(SegmentDistance(p, {0, 1, 0}, {1000, 1, 0}) - 1000.f) < 0.5f) near[1] = true;
    if (std::fabs(SegmentDistance(p, {0, 2, 0}, {0, 2, 1000}) - 500.f) < 0.5f) near[2] = true;
  }
  EXPECT_TRUE(near[0] && near[1] && near[2]);
}

TEST_F(ParticleOwnerTest, SkeletonEmitterSamplesItsBones) {
  auto d = Read(Emitter("kEMITTER_Skeleton"));
  ParticleSystemInstance& s = Start(*d, MakeOwner(MakeRig({})));
  ASSERT_NE(s.pose, nullptr);
  EXPECT_EQ(s.jointCount, 3);
  // A full tick must not leave this system for the later deferred pass.
  EXPECT_FALSE(s.flags & kPSF_Deferrable);
  // Three joints: only joint 1 may be chosen, its bone runs to joint 0.
  ParticleRandomState random{Run().Tables().uniform, kParticleUniformCount, 0};
  for (int i = 0; i < 50; ++i) {
    // The start values lie off the bone and have no direction, so a call that wrote nothing would
    // fail the checks below.
    vec3 p{9, 9, 9}, dir{0, 0, 0};
    SampleSkeletonPoint(s, random, p, dir);
    EXPECT_NEAR(p.x, 0.f, 1e-6f);
    EXPECT_NEAR(p.z, 0.f, 1e-6f);
    EXPECT_GE(p.y, 0.f);
    EXPECT_LE(p.y, 1.f);
    EXPECT_NEAR(dir.y, 1.f, 1e-3f);
  }
  // A run emits along the bone.
  for (int i = 0; i < 3; ++i) Run().Step(kStep, kOrigin, kOrigin);
  ASSERT_GT(s.count, 0);
  EXPECT_EQ(s.state, kPSS_Running);
}

TEST_F(ParticleOwnerTest, FallbacksWhenTheOwnerLacksWhatTheEmitterNeeds) {
  auto ragdoll = Read(Emitter("kEMITTER_Ragdoll"));
  // No skeleton component: a skeleton emitter (which then has no pose either).
  ParticleSystemInstance& a = Start(*ragdoll, MakeOwner(nullptr));
  EXPECT_EQ(a.emitterKind, kEMITTER_Skeleton);
  EXPECT_EQ(a.pose, nullptr);
  // A skeleton without capsules: the same.
  ParticleSystemInstance& b = Start(*ragdoll, MakeOwner(MakeRig({})));
  EXPECT_EQ(b.emitterKind, kEMITTER_Skeleton);
  EXPECT_NE(b.pose, nullptr);
  // Without capsules there is no area to scale by, so the factor stays 1 although the data asks
  // for an area rate of 2.
  EXPECT_EQ(b.ragdollFactor, 1.f);
}

TEST_F(ParticleOwnerTest, SystemStopsWhenItsOwnerGoesWhileItSpawns) {
  auto d = Read(Emitter("kEMITTER_Skeleton"));
  Entity* owner = MakeOwner(MakeRig({}));
  ParticleSystemInstance& s = Start(*d, owner);
  // A few steps first, so that the system has a pose and is emitting when the owner goes.
  for (int i = 0; i < 3; ++i) Run().Step(kStep, kOrigin, kOrigin);
  ASSERT_NE(s.pose, nullptr);
  owner->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  Run().Step(kStep, kOrigin, kOrigin);
  // Losing the owner stops the spawning but does not release the system at once; the pose is
  // dropped because it belonged to the owner's skeleton.
  EXPECT_EQ(s.state, kPSS_Stopping);
  EXPECT_EQ(s.pose, nullptr);
  // The living die out and the system is released.
  for (int i = 0; i < 60 && s.state != kPSS_Released; ++i) Run().Step(kStep, kOrigin, kOrigin);
  EXPECT_EQ(s.state, kPSS_Released);
}

TEST_F(ParticleOwnerTest, GoalPointFollowsTheTargetUntilItGoes) {
  auto d = Read(std::string("DurationType = kDURATION_Infinite; Duration = 1; ParticleRate = ") +
                Constant(30) + "; ParticleLifetime = " + Constant(1) +
                "; GoalSeekPos = " + Constant(1) + "; GoalOffset = <0, 0, 1>;");
  Entity* target = MakeOwner(nullptr);
  quat turned;
  // The angle is in degrees, as the fourth component.
  quat::FromAxisAngle(turned, {0, 1, 0, 90});  // the offset's +z becomes +x
  target->GetComponent<CoTransform>()->SetLocalTransform(turned, {10, 0, 0});
  ParticleSystemInstance& s = Start(*d, nullptr);
  ASSERT_TRUE(s.flags & kPSF_Goal);
  s.SetTarget(EntityRef(target), {0, 2, 0});
  ASSERT_TRUE(s.flags & kPSF_GoalPoint);
  const vec3 at{1, 0, 0};
  Run().Step(kStep, at, kOrigin);
  // Offset + the target's position + the goal offset turned with it, from the emitter.
  EXPECT_NEAR(s.goalPoint.x, 10.f, 1e-4f);
  EXPECT_NEAR(s.goalPoint.y, 2.f, 1e-4f);
  EXPECT_NEAR(s.goalPoint.z, 0.f, 1e-4f);
  target->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  Run().Step(kStep, at, kOrigin);
  // Once the target is gone both the flag and the reference are cleared, so no later step can look
  // it up.
  EXPECT_FALSE(s.flags & kPSF_GoalPoint);
  EXPECT_EQ(s.target.Index(), -1);
}

}  // namespace
