#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "anim/RigBuilder.h"
#include "anim/Skeleton.h"
#include "world/CoTransform.h"

namespace {

// Root at (1, 0, 0); A and B one unit either side of it along x under the root;
// C under A. The coarsest level keeps Root, A and B.
std::unique_ptr<Rig> JointQueryRig() {
  RigBuilder b;
  auto joint = [&](const char* name, int16_t parent, vec4 t) {
    RigBuilder::Joint j;
    j.name.Assign(name);
    j.parent = parent;
    j.bind = JointTransform::kIdentity;
    j.bind.translation = t;
    b.joints.Add(j);
  };
  joint("Root", -1, {1, 0, 0, 0});
  joint("A", 0, {0, 0, 1, 0});
  joint("B", 0, {0, 0, -1, 0});
  joint("C", 1, {0, 2, 0, 0});
  String jaw;
  jaw.Assign("Jaw");
  b.channels.Add(jaw);
  b.levelCount = 2;
  b.levels[0] = 4;
  b.levels[1] = 3;
  return std::unique_ptr<Rig>(b.Build("small"));
}

void ExpectNear(vec3 a, vec3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

struct SkeletonJointsTest : ::testing::Test {
  std::unique_ptr<Rig> rig = JointQueryRig();
  CoTransform owner;
  void SetUp() override {
    ASSERT_NE(rig, nullptr);
    quat turn;
    quat::FromAxisAngle(turn, {0, 1, 0, 90});
    owner.SetLocalTransform(turn, {10, 0, 0});
  }
};

TEST_F(SkeletonJointsTest, StartsFromTheBindPoseWithChannelsAtZero) {
  Skeleton s(rig.get());
  EXPECT_EQ(s.ChannelValues().Count(), 4u);
  for (float v : s.ChannelValues()) EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(s.m_postEvents);
  Transform t;
  s.GetOwnerTransform(t);  // no owner: the identity
  ExpectNear(t.position, {0, 0, 0});
  s.GetJointWorldTransform(3, t);
  ExpectNear(t.position, {1, 2, 1});
}

TEST_F(SkeletonJointsTest, JointsInTheWorldFollowTheOwner) {
  Skeleton s(rig.get());
  s.SetOwnerTransform(&owner);
  Transform t;
  s.GetJointWorldTransform(0, t);
  ExpectNear(t.position, {10, 0, -1});
  vec3 scale;
  s.GetJointWorldTransformAndScale(1, t, scale);
  ExpectNear(t.position, {11, 0, -1});
  ExpectNear(scale, {1, 1, 1});
  EXPECT_TRUE(s.GetJointWorldTransformByName(Name("C"), t));
  ExpectNear(t.position, {11, 2, -1});
  EXPECT_FALSE(s.GetJointWorldTransformByName(Name("Tail"), t));
  s.m_currentLevel = 1;  // C is not evaluated at the coarse level
  EXPECT_FALSE(s.GetJointWorldTransformByName(Name("C"), t));
}

TEST_F(SkeletonJointsTest, NearestJointsOfTheCoarsestLevelAndOfNames) {
  Skeleton s(rig.get());
  s.SetOwnerTransform(&owner);
  // The world point is taken into the owner's space: (10, 0, -1) is the root.
  EXPECT_EQ(s.FindNearestJoint({10, 0, -1}), 0);
  Skeleton bare(rig.get());  // no owner: the world is model space
  EXPECT_EQ(bare.FindNearestJoint({1, 0, 0.9f}), 1);
  // C (1, 2, 1) is finer than the coarsest level: never a candidate.
  EXPECT_EQ(bare.FindNearestJoint({1, 2, 1}), 1);

  Array<Name> names;
  names.Add(Name("B"));
  names.Add(Name("A"));
  float d = -1.0f;
  // A point on the x axis far out: A and B tie, the first named (B) wins.
  EXPECT_EQ(bare.FindNearestNamedJoint({100, 0, 0}, names, &d), 2);
  EXPECT_NEAR(d, 99.0f * 99.0f + 1.0f, 1e-2f);
  Array<Name> none;
  none.Add(Name("Tail"));
  d = -1.0f;
  EXPECT_EQ(bare.FindNearestNamedJoint({0, 0, 0}, none, &d), kNoJoint);
  EXPECT_EQ(d, -1.0f);
  // Named joints are searched over the whole rig, finer levels included.
  Array<Name> fine;
  fine.Add(Name("C"));
  EXPECT_EQ(bare.FindNearestNamedJoint({0, 0, 0}, fine), 3);
}

TEST_F(SkeletonJointsTest, NearestJointTieGivesTheLowerIndex) {
  // Two joints at the same place: the lower index wins.
  RigBuilder b;
  for (int i = 0; i < 3; ++i) {
    RigBuilder::Joint j;
    j.name.Assign(i == 0 ? "Root" : i == 1 ? "L" : "R");
    j.parent = int16_t(i == 0 ? -1 : 0);
    j.bind = JointTransform::kIdentity;
    j.bind.translation = {0, i ? 1.0f : 0.0f, 0, 0};
    b.joints.Add(j);
  }
  b.levelCount = 1;
  b.levels[0] = 3;
  std::unique_ptr<Rig> twins(b.Build("twins"));
  ASSERT_NE(twins, nullptr);
  Skeleton s(twins.get());
  EXPECT_EQ(s.FindNearestJoint({0, 5, 0}), 1);
  EXPECT_EQ(s.FindNearestJoint({0, -5, 0}), 0);
}

}  // namespace
