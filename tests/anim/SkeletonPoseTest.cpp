#include "anim/SkeletonPose.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "anim/PoseKernels.h"
#include "anim/Rig.h"
#include "anim/RigBuilder.h"

namespace {

// A chain Root - A - B - C with a side child D under A; every joint one unit up
// from its parent, A also scaled by 2.
std::unique_ptr<Rig> ChainRig() {
  RigBuilder b;
  auto joint = [&](const char* name, int16_t parent, vec4 t, float scale) {
    RigBuilder::Joint j;
    j.name.Assign(name);
    j.parent = parent;
    j.bind = JointTransform::kIdentity;
    j.bind.translation = t;
    j.bind.scale = {scale, scale, scale, 1.0f};
    b.joints.Add(j);
  };
  joint("Root", -1, {0, 0, 0, 0}, 1.0f);
  joint("A", 0, {0, 1, 0, 0}, 2.0f);
  joint("B", 1, {0, 1, 0, 0}, 1.0f);
  joint("C", 2, {0, 1, 0, 0}, 1.0f);
  joint("D", 1, {1, 0, 0, 0}, 1.0f);
  b.levelCount = 1;
  b.levels[0] = 5;
  return std::unique_ptr<Rig>(b.Build("chain"));
}

void ExpectNear(vec4 a, vec4 b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

struct Fixture : ::testing::Test {
  std::unique_ptr<Rig> rig = ChainRig();
  void SetUp() override { ASSERT_NE(rig, nullptr); }
};

using SkeletonPoseTest = Fixture;

TEST_F(SkeletonPoseTest, OneBlockSizedFromTheJointCountRoundedToFour) {
  SkeletonPose pose(rig.get());
  EXPECT_EQ(pose.JointCount(), 5u);
  EXPECT_EQ(pose.BlockSize(), 784u);  // 98 x 8
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pose.Block()) % 16, 0u);
  EXPECT_EQ(pose.Locals().Count(), 5u);
  EXPECT_FALSE(pose.Locals().IsOwned());
  EXPECT_EQ(pose.FirstModelStale(), 0u);
  EXPECT_EQ(pose.FirstLocalStale(), 5u);
  for (uint32_t j = 0; j < 5; ++j) EXPECT_EQ(pose.Flags()[j], SkeletonPose::kModelStale);
}

TEST_F(SkeletonPoseTest, ModelOfADeepJointClearsItsStaleChainOnly) {
  SkeletonPose pose(rig.get());
  const JointTransform& c = pose.GetModelTransform(3);
  // A's scale of 2 stretches B's offset, B keeps its own scale: 1 + 2 + 1.
  ExpectNear(c.translation, {0, 4, 0, 0});
  for (uint8_t j : {0, 1, 2, 3}) EXPECT_EQ(pose.Flags()[j], 0) << int(j);
  EXPECT_EQ(pose.Flags()[4], SkeletonPose::kModelStale);
  EXPECT_EQ(pose.FirstModelStale(), 0u);  // the getter moves no index
  pose.UpdateModelTransforms();
  EXPECT_EQ(pose.Flags()[4], 0);
  ExpectNear(pose.Models()[4].translation, {2, 1, 0, 0});
  EXPECT_EQ(pose.FirstModelStale(), 5u);
}

TEST_F(SkeletonPoseTest, ModelWriteAfterInvalidateDescendantsCarriesTheSubtree) {
  SkeletonPose pose(rig.get());
  pose.UpdateModelTransforms();
  const JointTransform bLocal = pose.GetLocalTransform(2);
  pose.InvalidateDescendants(1);
  pose.Models()[1].translation = {5, 1, 0, 0};
  pose.Flags()[1] = SkeletonPose::kLocalStale;
  pose.LowerLocalStale(1);
  // Descendants keep their locals and follow A.
  EXPECT_EQ(pose.Flags()[2], SkeletonPose::kModelStale);
  EXPECT_EQ(pose.Flags()[3], SkeletonPose::kModelStale);
  EXPECT_EQ(pose.Flags()[4], SkeletonPose::kModelStale);
  EXPECT_EQ(pose.FirstModelStale(), 2u);
  ExpectNear(pose.Locals()[2].translation, bLocal.translation);
  ExpectNear(pose.GetModelTransform(3).translation, {5, 4, 0, 0});
  ExpectNear(pose.GetModelTransform(4).translation, {7, 1, 0, 0});
  ExpectNear(pose.GetLocalTransform(1).translation, {5, 1, 0, 0});
  EXPECT_EQ(pose.FirstLocalStale(), 1u);
}

TEST_F(SkeletonPoseTest, PinChildrenKeepsDirectChildrenInPlaceGrandchildrenFollow) {
  SkeletonPose pose(rig.get());
  pose.UpdateModelTransforms();
  const vec4 bBefore = pose.Models()[2].translation;  // (0, 3, 0)
  pose.PinChildren(1);
  EXPECT_EQ(pose.Flags()[2], SkeletonPose::kLocalStale);
  EXPECT_EQ(pose.Flags()[4], SkeletonPose::kLocalStale);
  EXPECT_EQ(pose.Flags()[3], 0);
  EXPECT_EQ(pose.FirstLocalStale(), 2u);
  pose.Locals()[1].translation = {0, 4, 0, 0};  // A moves up by 3
  pose.Flags()[1] = SkeletonPose::kModelStale;
  pose.LowerModelStale(1);
  ExpectNear(pose.GetModelTransform(1).translation, {0, 4, 0, 0});
  ExpectNear(pose.Models()[2].translation, bBefore);
  // B's local now undoes A's move; C keeps its local under B and stays put.
  ExpectNear(pose.GetLocalTransform(2).translation, {0, -1, 0, 0});
  pose.UpdateModelTransforms();
  ExpectNear(pose.Models()[3].translation, {0, 4, 0, 0});
}

TEST_F(SkeletonPoseTest, CopiesFallBackToAFullCopy) {
  SkeletonPose a(rig.get()), b(rig.get());
  a.UpdateModelTransforms();
  a.Locals()[3].translation = {9, 9, 9, 0};
  a.HiddenMarks()[3] = 1;
  // n equal to the joint count is a full copy: every transform and mark.
  b.CopyFrom(a, 5);
  EXPECT_EQ(b.Locals()[3].translation.x, 9.0f);
  EXPECT_EQ(b.HiddenMarks()[3], 1);
  EXPECT_EQ(b.FirstModelStale(), 5u);
  EXPECT_EQ(b.m_hiddenCount, 0u);

  // A partial copy takes flags and indices, transforms below n only.
  SkeletonPose c(rig.get());
  a.Locals()[0].translation = {1, 2, 3, 0};
  c.CopyFrom(a, 2);
  EXPECT_EQ(c.Locals()[0].translation.y, 2.0f);
  EXPECT_NE(c.Locals()[3].translation.x, 9.0f);
  EXPECT_EQ(c.HiddenMarks()[3], 0);
  EXPECT_EQ(c.Flags()[4], a.Flags()[4]);
  EXPECT_EQ(c.FirstModelStale(), 5u);

  // A pose of another rig is rebuilt for this one.
  RigBuilder single;
  RigBuilder::Joint j{};
  j.name.Assign("Only");
  j.parent = -1;
  j.bind = JointTransform::kIdentity;
  single.joints.Add(j);
  single.levelCount = 1;
  single.levels[0] = 1;
  std::unique_ptr<Rig> other(single.Build("single"));
  ASSERT_NE(other, nullptr);
  SkeletonPose d(other.get());
  d = a;
  EXPECT_EQ(d.GetRig(), rig.get());
  EXPECT_EQ(d.JointCount(), 5u);
  EXPECT_EQ(d.Locals()[3].translation.x, 9.0f);
}

TEST_F(SkeletonPoseTest, LocalUpdatesKeepTheirOwnComposition) {
  SkeletonPose pose(rig.get());
  pose.UpdateModelTransforms();
  for (uint32_t j = 0; j < 5; ++j) pose.Flags()[j] = SkeletonPose::kLocalStale;
  pose.LowerLocalStale(0);
  pose.UpdateLocalTransforms(0, 5);
  EXPECT_EQ(pose.FirstLocalStale(), 5u);
  // The range update composes hierarchically: under A's scale of 2 it halves
  // B's offset from A, where the single-joint getter would not.
  ExpectNear(pose.Locals()[2].translation, {0, 0.5f, 0, 0});
  pose.Flags()[2] = SkeletonPose::kLocalStale;
  ExpectNear(pose.GetLocalTransform(2).translation, {0, 2, 0, 0});

  // A range that starts above the first stale joint leaves the index alone:
  // the joints below the range are still stale.
  pose.Flags()[1] = SkeletonPose::kLocalStale;
  pose.Flags()[3] = SkeletonPose::kLocalStale;
  pose.LowerLocalStale(1);
  pose.UpdateLocalTransforms(3, 5);
  EXPECT_EQ(pose.Flags()[3], 0);
  EXPECT_EQ(pose.Flags()[1], SkeletonPose::kLocalStale);
  EXPECT_EQ(pose.FirstLocalStale(), 1u);
}

TEST_F(SkeletonPoseTest, BindModelTransformComposesHierarchically) {
  SkeletonPose pose(rig.get());
  JointTransform out;
  pose.GetBindModelTransform(out, 3);
  ExpectNear(out.translation, {0, 5, 0, 0});  // A's scale stretches B and C together
  rig->GetBindModelTransform(out, 3);         // the plain product never stretches
  ExpectNear(out.translation, {0, 3, 0, 0});
}

// The model pass gives the joint-by-joint product's bits in both built forms,
// whether or not eight joints at once may go together: parents in the group
// itself, a chain, a tail short of eight, signed zeros and
// fourth lanes that are not 0 or 1.
TEST(SkeletonPoseModelPassTest, BothFormsGiveTheJointByJointBits) {
  const struct {
    const char* name;
    uint32_t joints;
    int16_t (*parent)(uint32_t);
  } kRigs[] = {
      {"tree", 64, [](uint32_t j) { return int16_t(j == 0 ? -1 : int32_t(j - 1) / 2); }},
      {"tree with a tail", 29,
       [](uint32_t j) { return int16_t(j == 0 ? -1 : int32_t(j - 1) / 2); }},
      // Joint 13 hangs under joint 9 of its own group of eight.
      {"parent in the group", 24,
       [](uint32_t j) {
         return int16_t(j == 0 ? -1 : j == 13 ? 9 : int32_t(j - 1) / 2);
       }},
      // Joint 18's parent comes last in the group before it.
      {"parent just before", 24,
       [](uint32_t j) {
         return int16_t(j == 0 ? -1 : j == 18 ? 15 : int32_t(j - 1) / 2);
       }},
      {"chain", 19, [](uint32_t j) { return int16_t(int32_t(j) - 1); }},
  };
  for (const auto& r : kRigs) {
    RigBuilder b;
    for (uint32_t j = 0; j < r.joints; ++j) {
      RigBuilder::Joint joint;
      char name[16];
      snprintf(name, sizeof name, "J%u", j);
      joint.name.Assign(name);
      joint.parent = r.parent(j);
      joint.bind = JointTransform::kIdentity;
      b.joints.Add(joint);
    }
    b.levelCount = 1;
    b.levels[0] = uint8_t(r.joints);
    std::unique_ptr<Rig> rig(b.Build("model pass"));
    ASSERT_NE(rig, nullptr) << r.name;
    std::vector<JointTransform> locals(r.joints);
    for (uint32_t j = 0; j < r.joints; ++j) {
      const float f = float(j);
      locals[j] = {{0.1f * f - 1.0f, j % 3 ? 0.5f : -0.0f, 0.25f * float(j % 5), 0.5f - 0.1f * f},
                   {0.3f - 0.05f * f, j % 2 ? -0.4f : 0.4f, 0.01f * f, 0.8f + 0.01f * f},
                   {1.0f + 0.1f * float(j % 4), j % 7 ? 0.9f : -0.0f, 1.5f, 1.0f + 0.5f * f}};
    }
    // Each joint from its parent's model, as the pose's getter composes it.
    std::vector<JointTransform> expected(r.joints);
    for (uint32_t j = 0; j < r.joints; ++j) {
      const int16_t parent = r.parent(j);
      if (parent < 0) expected[j] = locals[j];
      else JointTransform::MultiplyHierarchical(locals[j], expected[j], expected[size_t(parent)]);
    }
    for (bool avx2 : {false, true}) {
      SkeletonPose pose(rig.get());
      for (uint32_t j = 0; j < r.joints; ++j) pose.Locals()[j] = locals[j];
      pose.MarkEvaluated(r.joints);
      pose_kernels::AllowAvx2(avx2);
      pose.UpdateModelTransforms();
      pose_kernels::AllowAvx2(true);
      EXPECT_EQ(memcmp(pose.Models().Data(), expected.data(), sizeof(JointTransform) * r.joints), 0)
          << r.name << ", avx2 " << avx2;
    }
  }
}

}  // namespace
