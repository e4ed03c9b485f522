// Skinning matrices in a frame's arena: shared within the frame and draw, gone
// with the frame's reset, none without an arena.
#include "scene/FrameSkinning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "anim/BlendTestClips.h"
#include "anim/Skeleton.h"
#include "core/FrameArena.h"
#include "scene/SceneFrame.h"

namespace frame_skinning_test {

struct FrameSkinningTest : ::testing::Test {
  void SetUp() override { FrameArenaPool::Create(); }
  void TearDown() override { FrameArenaPool::Destroy(); }
  std::unique_ptr<Rig> rig = blend_test::MakeRig(4, {4, 2});
};

TEST_F(FrameSkinningTest, MatricesLiveInTheFramesArenaAndAreSharedWithinTheFrame) {
  Skeleton skeleton(rig.get());
  auto* frame = new SceneFrame;
  ASSERT_NE(frame->arena, nullptr);
  frame->frameNumber = 7;
  SkinningResult* first = RequestFrameSkinning(*frame, skeleton, 1, 4);
  ASSERT_NE(first, nullptr);
  EXPECT_GT(frame->arena->UsedSize(), 4u * 48u);
  // The bind pose skins to the identity.
  for (uint32_t b = 0; b < 4; ++b)
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 4; ++r)
        EXPECT_NEAR(first->matrices[12 * b + 4 * c + r], c == r ? 1.0f : 0.0f, 1e-5f);
  const size_t used = frame->arena->UsedSize();
  // Fewer bones in the same frame and draw: the same result, nothing new.
  EXPECT_EQ(RequestFrameSkinning(*frame, skeleton, 1, 3), first);
  EXPECT_EQ(frame->arena->UsedSize(), used);
  // Another draw asks anew.
  EXPECT_NE(RequestFrameSkinning(*frame, skeleton, 2, 4), first);
  frame->Reset();
  EXPECT_EQ(frame->arena->UsedSize(), 0u);
  // The next frame never reuses what the reset dropped.
  frame->frameNumber = 8;
  SkinningResult* next = RequestFrameSkinning(*frame, skeleton, 2, 4);
  ASSERT_NE(next, nullptr);
  EXPECT_GT(frame->arena->UsedSize(), 0u);
  delete frame;
}

TEST_F(FrameSkinningTest, AFrameWithoutAnArenaGetsNoMatrices) {
  Skeleton skeleton(rig.get());
  SceneFrame a, b, c;
  SceneFrame fourth;
  ASSERT_EQ(fourth.arena, nullptr);
  EXPECT_EQ(RequestFrameSkinning(fourth, skeleton, 1, 4), nullptr);
}

}  // namespace frame_skinning_test
