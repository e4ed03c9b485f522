// Skinning matrices of a skeleton: bones above the level, shared results within
// a frame, hidden joints, the bind pose, simulated chains, and the vector
// kernels against the scalar forms.
#include "anim/Skinning.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "BlendTestClips.h"
#include "anim/PoseKernels.h"
#include "anim/SharedRuns.h"
#include "anim/Skeleton.h"
#include "anim/SkeletonPose.h"
#include "core/FrameArena.h"
#include "core/TaskDispatcher.h"
#include "core/Thread.h"
#include "core/ThreadPool.h"
#include "platform/Thread.h"
#include "support/LogCapture.h"

namespace {

// (p, 1) through the three stored columns of bone i.
vec3 Skin(const SkinningResult& r, uint32_t i, vec3 p) {
  const float* m = r.matrices + 12 * i;
  auto dot = [&](int c) {
    return p.x * m[4 * c] + p.y * m[4 * c + 1] + p.z * m[4 * c + 2] + m[4 * c + 3];
  };
  return vec3{dot(0), dot(1), dot(2)};
}

// Keeps a worker busy until released, so requests queue behind it.
struct HeldJob : ThreadPool::Runnable {
  std::atomic<bool> started{false}, released{false};
  void Run(ThreadPool*) override {
    started.store(true);
    while (!released.load()) platform::thread::CpuRelax();
  }
};

struct SkinningTest : ::testing::Test {
  FrameArena arena{1u << 20, kMem_Temp1};
};

TEST_F(SkinningTest, TheBindPoseGivesIdentityMatricesAndCountZeroGivesZeroBounds) {
  auto rig = blend_test::MakeRig(4, {4});
  Skeleton skeleton(rig.get());
  SkinningResult* r = skeleton.RequestSkinningMatrices(1, 1, 4, arena, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->count, 4);
  EXPECT_EQ(r->extra, 0);
  EXPECT_EQ(uintptr_t(r->matrices) % 16, 0u);
  const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  for (uint32_t i = 0; i < 4; ++i)
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(r->matrices[12 * i + k], identity[k], 1e-5f);
  EXPECT_FLOAT_EQ(r->boundsMax.y, 3.0f);
  EXPECT_FLOAT_EQ(r->boundsMin.y, 0.0f);
  SkinningResult* none = skeleton.RequestSkinningMatrices(2, 2, 0, arena, nullptr, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->count, 0);
  EXPECT_EQ(none->boundsMin.x, 0.0f);
  EXPECT_EQ(none->boundsMax.y, 0.0f);
}

TEST_F(SkinningTest, BonesAboveTheLevelAreExtraAndFollowTheirParentsBindPose) {
  auto rig = blend_test::MakeRig(40, {40, 30});
  Skeleton skeleton(rig.get());
  // Joint 2 bent: the chain above it turns with it.
  skeleton.Evaluate();
  skeleton.m_requestedLevel = 1;
  skeleton.Evaluate();
  SkinningResult* low = skeleton.RequestSkinningMatrices(1, 1, 20, arena, nullptr, nullptr);
  EXPECT_EQ(low->extra, 0);
  // Fewer bones in the same frame share it; more make a second job.
  EXPECT_EQ(skeleton.RequestSkinningMatrices(1, 1, 12, arena, nullptr, nullptr), low);
  SkinningResult* high = skeleton.RequestSkinningMatrices(1, 1, 40, arena, nullptr, nullptr);
  EXPECT_NE(high, low);
  EXPECT_EQ(skeleton.SkinningJobCount(), 2u);
  EXPECT_EQ(high->count, 40);
  EXPECT_EQ(high->extra, 10);
  // Bind pose everywhere: the extra bones too are the identity.
  EXPECT_NEAR(Skin(*high, 39, {0, 39, 0}).y, 39.0f, 1e-3f);
  // A new frame starts again with one job.
  skeleton.RequestSkinningMatrices(2, 1, 40, arena, nullptr, nullptr);
  EXPECT_EQ(skeleton.SkinningJobCount(), 1u);
}

TEST_F(SkinningTest, AHiddenJointCollapsesItsSubtreeToItsPosition) {
  auto rig = blend_test::MakeRig(4, {4});
  Skeleton skeleton(rig.get());
  skeleton.Pose().HiddenMarks()[2] = 1;
  skeleton.Pose().m_hiddenCount = 1;
  SkinningResult* r = skeleton.RequestSkinningMatrices(1, 1, 4, arena, nullptr, nullptr);
  for (uint32_t bone : {2u, 3u}) {
    const vec3 p = Skin(*r, bone, {5, 9, -3});
    EXPECT_NEAR(p.x, 0.0f, 1e-5f);
    EXPECT_NEAR(p.y, 2.0f, 1e-5f);  // joint 2's place
    EXPECT_NEAR(p.z, 0.0f, 1e-5f);
  }
  EXPECT_NEAR(Skin(*r, 1, {0, 1, 0}).y, 1.0f, 1e-5f);
}

TEST_F(SkinningTest, ACountPastTheRigIsClampedAndLoggedOnce) {
  auto rig = blend_test::MakeRig(4, {4});
  Skeleton skeleton(rig.get());
  LogCapture log;
  EXPECT_EQ(skeleton.RequestSkinningMatrices(1, 1, 9, arena, nullptr, nullptr)->count, 4);
  EXPECT_EQ(skeleton.RequestSkinningMatrices(2, 1, 9, arena, nullptr, nullptr)->count, 4);
  EXPECT_EQ(log.Count("clamped"), 1u);
}

// A chain over joints 1..3 whose state the test fills.
struct Chain {
  vec4 positions[4], directions[4], rest[4];
  SimulationChainState state;
  Array<SimulationChain> list{kMem_AnimRuntime};
  Chain() {
    for (int i = 0; i < 4; ++i) {
      positions[i] = {float(i), 10, 0, 0};
      directions[i] = rest[i] = {0, 1, 0, 0};
    }
    state.positions = positions;
    state.directions = directions;
    state.restDirections = rest;
    SimulationChain& c = *list.AddDefault();
    c.state = &state;
    c.rootJoint = 1;
    for (uint8_t j : {1, 2, 3}) c.joints.Add(j);
  }
};

TEST_F(SkinningTest, ChainsTakeSimulatedPlacesAndSkipHiddenRoots) {
  auto rig = blend_test::MakeRig(4, {4});
  SkeletonPose pose(rig.get());
  JointTransform t[4];
  for (uint8_t j = 0; j < 4; ++j) t[j] = pose.GetModelTransform(j);
  quat turned;
  quat::FromAxisAngle(turned, {0, 0, 1, 30});
  t[2].rotation = turned;

  // Weight 1, simulated = rest directions: rotations kept, positions taken
  // (links from 1: joints 2 and 3).
  Chain keep;
  JointTransform a[4] = {t[0], t[1], t[2], t[3]};
  skinning::ApplySimulationChains(keep.list, pose, 4, a);
  EXPECT_NEAR(a[2].rotation.z, turned.z, 1e-6f);
  EXPECT_FLOAT_EQ(a[2].translation.x, 1.0f);
  EXPECT_FLOAT_EQ(a[3].translation.y, 10.0f);
  EXPECT_FLOAT_EQ(a[1].translation.y, 1.0f) << "the root link stays";

  // Translation only at 0.5: half-way.
  Chain half;
  half.list[0].translationOnly = true;
  half.list[0].weight = 0.5f;
  JointTransform b[4] = {t[0], t[1], t[2], t[3]};
  skinning::ApplySimulationChains(half.list, pose, 4, b);
  EXPECT_FLOAT_EQ(b[3].translation.y, (3.0f + 10.0f) / 2);
  EXPECT_EQ(b[3].rotation.w, t[3].rotation.w);

  // Links past the bone count stop the walk.
  JointTransform c[4] = {t[0], t[1], t[2], t[3]};
  skinning::ApplySimulationChains(half.list, pose, 3, c);
  EXPECT_FLOAT_EQ(c[2].translation.y, (2.0f + 10.0f) / 2);
  EXPECT_FLOAT_EQ(c[3].translation.y, 3.0f);

  // A root collapsed by hiding: the chain is skipped.
  JointTransform d[4] = {t[0], t[1], t[2], t[3]};
  d[1].scale = vec4{0, 0, 0, 0};
  skinning::ApplySimulationChains(keep.list, pose, 4, d);
  EXPECT_FLOAT_EQ(d[3].translation.y, 3.0f);
}

}  // namespace

namespace {

TEST_F(SkinningTest, JobsOnAPoolGiveWhatTheRequestComputesAtOnce) {
  auto rig = blend_test::MakeRig(12, {12, 6});
  ThreadPool pool(2, Thread::kDefaultPriority, "Skin");
  TaskDispatcher dispatcher(&pool, 0, 0, 0);
  std::vector<std::unique_ptr<Skeleton>> skeletons;
  std::vector<SkinningResult*> queued;
  for (int i = 0; i < 6; ++i) {
    skeletons.push_back(std::make_unique<Skeleton>(rig.get()));
    skeletons.back()->Pose().HiddenMarks()[uint32_t(3 + i)] = 1;
    skeletons.back()->Pose().m_hiddenCount = 1;
    queued.push_back(
        skeletons.back()->RequestSkinningMatrices(7, 7, 12, arena, &dispatcher, nullptr));
  }
  dispatcher.Wait(true);
  for (int i = 0; i < 6; ++i) {
    SkinningResult* now =
        skeletons[size_t(i)]->RequestSkinningMatrices(8, 8, 12, arena, nullptr, nullptr);
    ASSERT_NE(queued[size_t(i)], nullptr);
    EXPECT_EQ(std::memcmp(queued[size_t(i)]->matrices, now->matrices, 12 * 12 * sizeof(float)), 0);
    EXPECT_EQ(queued[size_t(i)]->boundsMax.y, now->boundsMax.y);
  }
}

TEST_F(SkinningTest, RequestsMadeWhileThePoolIsBusyRideOnOneTaskAndMatchTheirOwnJobs) {
  // The only worker is held until every request is made, so the first job
  // waits queued and takes the next ones as followers up to its limit. Two
  // requests of one skeleton (other keys) share a job run in request order.
  auto rig = blend_test::MakeRig(12, {12, 6});
  ThreadPool pool(1, nullptr, nullptr, nullptr, "Skin");
  TaskDispatcher dispatcher(&pool, 0, ThreadPool::kPriorityNormal, 8);
  HeldJob hold;
  hold.m_group = 1;
  pool.Submit(&hold);
  while (!hold.started.load()) platform::thread::CpuRelax();
  constexpr int kSkeletons = int(SkinningMatricesJob::kFollowers) + 4;
  std::vector<std::unique_ptr<Skeleton>> skeletons;
  std::vector<SkinningResult*> queued;
  for (int i = 0; i < kSkeletons; ++i) {
    skeletons.push_back(std::make_unique<Skeleton>(rig.get()));
    skeletons.back()->Pose().HiddenMarks()[uint32_t(1 + i % 11)] = 1;
    skeletons.back()->Pose().m_hiddenCount = 1;
    queued.push_back(
        skeletons.back()->RequestSkinningMatrices(3, 1, 12, arena, &dispatcher, nullptr));
  }
  SkinningResult* coarse =
      skeletons[0]->RequestSkinningMatrices(3, 2, 6, arena, &dispatcher, nullptr);
  // One task for the first sixteen, one for the rest.
  EXPECT_EQ(dispatcher.TaskCount(), 2);
  hold.released.store(true);
  dispatcher.Wait(true);
  pool.WaitGroup(1);
  FrameArena other(1u << 16, kMem_Temp1);
  for (int i = 0; i < kSkeletons; ++i) {
    Skeleton reference(rig.get());
    reference.Pose().HiddenMarks()[uint32_t(1 + i % 11)] = 1;
    reference.Pose().m_hiddenCount = 1;
    SkinningResult* now = reference.RequestSkinningMatrices(1, 1, 12, other, nullptr, nullptr);
    ASSERT_NE(queued[size_t(i)], nullptr);
    EXPECT_EQ(std::memcmp(queued[size_t(i)]->matrices, now->matrices, 12 * 12 * sizeof(float)), 0)
        << i;
    EXPECT_EQ(std::memcmp(&queued[size_t(i)]->boundsMin, &now->boundsMin, sizeof(vec4)), 0) << i;
    if (i == 0) {
      SkinningResult* six = reference.RequestSkinningMatrices(1, 2, 6, other, nullptr, nullptr);
      ASSERT_NE(coarse, nullptr);
      EXPECT_EQ(std::memcmp(coarse->matrices, six->matrices, 6 * 12 * sizeof(float)), 0);
    }
    other.Reset();
  }
  // The next frame starts a task of its own.
  skeletons[0]->RequestSkinningMatrices(4, 1, 12, arena, &dispatcher, nullptr);
  EXPECT_EQ(dispatcher.TaskCount(), 1);
  dispatcher.Wait(true);
}

TEST_F(SkinningTest, FollowersSharedAmongThreadsAreEachFilledEveryFrame) {
  // Both workers are held while three jobs gather their followers, then let go
  // together with the waiting thread: each job's followers go to whichever of
  // the threads begins them first. The poses change every frame, so a frame
  // whose followers were passed over keeps the last frame's matrices.
  auto rig = blend_test::MakeRig(12, {12, 6});
  constexpr int kWorkers = 2;
  ThreadPool pool(kWorkers, nullptr, nullptr, nullptr, "Skin");
  TaskDispatcher dispatcher(&pool, 0, ThreadPool::kPriorityNormal, 8);
  constexpr int kSkeletons = 3 * int(SkinningMatricesJob::kFollowers + 1);
  std::vector<std::unique_ptr<Skeleton>> skeletons;
  for (int i = 0; i < kSkeletons; ++i) skeletons.push_back(std::make_unique<Skeleton>(rig.get()));
  for (uint32_t frame = 0; frame < 3; ++frame) {
    HeldJob holds[kWorkers];
    for (HeldJob& hold : holds) {
      hold.m_group = 1;
      pool.Submit(&hold);
      while (!hold.started.load()) platform::thread::CpuRelax();
    }
    arena.Reset();
    std::vector<SkinningResult*> results;
    for (int i = 0; i < kSkeletons; ++i) {
      SkeletonPose& pose = skeletons[size_t(i)]->Pose();
      for (uint32_t j = 0; j < 12; ++j) pose.HiddenMarks()[j] = 0;
      pose.HiddenMarks()[1 + (uint32_t(i) + frame) % 11] = 1;
      pose.m_hiddenCount = 1;
      results.push_back(
          skeletons[size_t(i)]->RequestSkinningMatrices(frame, 1, 12, arena, &dispatcher, nullptr));
    }
    EXPECT_EQ(dispatcher.TaskCount(), 3) << frame;
    for (HeldJob& hold : holds) hold.released.store(true);
    dispatcher.Wait(true);
    pool.WaitGroup(1);
    FrameArena other(1u << 16, kMem_Temp1);
    for (int i = 0; i < kSkeletons; ++i) {
      Skeleton reference(rig.get());
      reference.Pose().HiddenMarks()[1 + (uint32_t(i) + frame) % 11] = 1;
      reference.Pose().m_hiddenCount = 1;
      SkinningResult* now = reference.RequestSkinningMatrices(1, 1, 12, other, nullptr, nullptr);
      ASSERT_NE(results[size_t(i)], nullptr);
      EXPECT_EQ(std::memcmp(results[size_t(i)]->matrices, now->matrices, 12 * 12 * sizeof(float)),
                0)
          << "frame " << frame << ", skeleton " << i;
      other.Reset();
    }
  }
}

TEST_F(SkinningTest, RequestsOfOtherKeysInOneFrameEachGetTheirMatricesOnAPool) {
  // Two meshes of one skeleton drawn at different levels ask with different
  // keys before the frame waits: the first job must not be taken over by the
  // second while the pool still has it.
  auto rig = blend_test::MakeRig(12, {12, 6});
  ThreadPool pool(2, Thread::kDefaultPriority, "Skin");
  TaskDispatcher dispatcher(&pool, 0, 0, 0);
  Skeleton skeleton(rig.get());
  skeleton.Pose().HiddenMarks()[5] = 1;
  skeleton.Pose().m_hiddenCount = 1;
  Skeleton reference(rig.get());
  reference.Pose().HiddenMarks()[5] = 1;
  reference.Pose().m_hiddenCount = 1;
  FrameArena other(1u << 16, kMem_Temp1);
  SkinningResult* first = skeleton.RequestSkinningMatrices(5, 1, 12, arena, &dispatcher, nullptr);
  SkinningResult* second = skeleton.RequestSkinningMatrices(5, 2, 12, arena, &dispatcher, nullptr);
  SkinningResult* third = skeleton.RequestSkinningMatrices(5, 3, 6, arena, &dispatcher, nullptr);
  // The first keys again share the first result.
  EXPECT_EQ(skeleton.RequestSkinningMatrices(5, 1, 8, arena, &dispatcher, nullptr), first);
  dispatcher.Wait(true);
  SkinningResult* whole = reference.RequestSkinningMatrices(1, 1, 12, other, nullptr, nullptr);
  SkinningResult* six = reference.RequestSkinningMatrices(1, 2, 6, other, nullptr, nullptr);
  for (SkinningResult* r : {first, second}) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::memcmp(r->matrices, whole->matrices, 12 * 12 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(&r->boundsMax, &whole->boundsMax, sizeof(vec4)), 0);
  }
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(std::memcmp(third->matrices, six->matrices, 6 * 12 * sizeof(float)), 0);
  // The next frame lets the finished jobs go.
  skeleton.RequestSkinningMatrices(6, 1, 12, arena, nullptr, nullptr);
  EXPECT_EQ(skeleton.SkinningJobCount(), 1u);
}

TEST_F(SkinningTest, TheDrawnLevelCoarsensSkinningButNeverThePose) {
  auto rig = blend_test::MakeRig(40, {40, 30});
  Skeleton skeleton(rig.get());
  skeleton.Evaluate();
  // The local view draws the coarse level: skinning makes the top ten bones
  // follow their parents, while the pose the simulation reads stays whole.
  skeleton.m_drawLevel = 1;
  skeleton.Evaluate();
  EXPECT_EQ(skeleton.m_currentLevel, 0);
  EXPECT_EQ(skeleton.CurrentLevelJointCount(), 40u);
  SkinningResult* r = skeleton.RequestSkinningMatrices(1, 1, 40, arena, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->extra, 10);
  // A level past the rig's draws its coarsest; back at 0 every bone is skinned.
  skeleton.m_drawLevel = 7;
  EXPECT_EQ(skeleton.RequestSkinningMatrices(2, 1, 40, arena, nullptr, nullptr)->extra, 10);
  skeleton.m_drawLevel = 0;
  EXPECT_EQ(skeleton.RequestSkinningMatrices(3, 1, 40, arena, nullptr, nullptr)->extra, 0);
}

}  // namespace

// The vector kernels must give the scalar forms' bits: poses feed lockstep, and
// which path made a model transform must not show. Values that round, signed
// zeros, tiny and large ones and unnormalised rotations are all in the table.
namespace {

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

const float kAwkward[] = {0.0f,        -0.0f,   1.0f,   -1.0f, 0.1f, -0.7071068f,
                          0.33333334f, 3.0e-8f, 1.0e7f, -2.5f, 0.5f, 0.9999999f};

float Pick(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  const uint32_t k = state >> 28;
  if (k < 12) return kAwkward[k];
  return float(int32_t(state >> 8) % 20000) / 7919.0f - 1.2f;
}

JointTransform AwkwardTransform(uint32_t& state) {
  JointTransform t;
  float* f = &t.translation.x;
  for (int i = 0; i < 12; ++i) f[i] = Pick(state);
  return t;
}

void ExpectSameBits(const float* a, const float* b, int n, const char* what, int round) {
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(Bits(a[i]), Bits(b[i])) << what << " round " << round << " float " << i;
}

TEST(SkinningKernelTest, VectorProductsGiveTheScalarBits) {
  uint32_t state = 12345u;
  for (int round = 0; round < 4000; ++round) {
    const JointTransform c = AwkwardTransform(state), p = AwkwardTransform(state);
    JointTransform scalar, vector;
    JointTransform::MultiplyHierarchical(c, scalar, p);
    pose_kernels::MultiplyHierarchical(c, vector, p);
    ExpectSameBits(&scalar.translation.x, &vector.translation.x, 12, "hierarchical", round);

    mat4 inverseBind;
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) inverseBind.m[r][k] = Pick(state);
    mat4 model;
    JointTransform::ToMatrix(c, model);
    const mat4 s = inverseBind * model;
    float expected[12], got[12];
    for (int col = 0; col < 3; ++col)
      for (int r = 0; r < 4; ++r) expected[4 * col + r] = s.m[r][col];
    pose_kernels::SkinColumns(c, inverseBind, got);
    ExpectSameBits(expected, got, 12, "skin", round);

    // Four at once, each lane its own joint and bind.
    JointTransform four[4];
    mat4 binds[4];
    float expected4[48], got4[48];
    for (int j = 0; j < 4; ++j) {
      four[j] = AwkwardTransform(state);
      for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) binds[j].m[r][k] = Pick(state);
      pose_kernels::SkinColumns(four[j], binds[j], expected4 + 12 * j);
    }
    // In the upper half of a block of lanes, as a group after the first four.
    alignas(16) float lanes[pose_kernels::kBindLaneFloats];
    mat4 block[8] = {};
    for (int j = 0; j < 4; ++j) block[4 + j] = binds[j];
    pose_kernels::LayBindLanes(block, 8, lanes);
    pose_kernels::SkinColumns4(four, pose_kernels::BindLanesAt(lanes, 4), got4);
    ExpectSameBits(expected4, got4, 48, "skin four", round);
  }
}

// Both built forms of the skinning loop give the same bits, with and without
// bones above the level (where the model transforms are copied first).
TEST(SkinningKernelTest, TheAvx2FormGivesTheBaselineBits) {
  auto rig = blend_test::MakeRig(40, {40, 30});
  Skeleton skeleton(rig.get());
  SkeletonPose& pose = skeleton.Pose();
  uint32_t state = 777u;
  for (int round = 0; round < 50; ++round) {
    for (JointTransform& t : pose.Models()) t = AwkwardTransform(state);
    for (uint32_t extra : {0u, 10u}) {
      const uint32_t n = 40 - extra;
      alignas(16) float baseline[40 * 12], avx2[40 * 12];
      vec4 boundsBaseline[2], boundsAvx2[2];
      pose_kernels::AllowAvx2(false);
      skinning::ComputeSkinningMatrices(pose, baseline, rig->m_inverseBind, nullptr, n, extra,
                                        boundsBaseline);
      pose_kernels::AllowAvx2(true);
      skinning::ComputeSkinningMatrices(pose, avx2, rig->m_inverseBind, nullptr, n, extra,
                                        boundsAvx2);
      ExpectSameBits(baseline, avx2, 40 * 12, "matrices", round);
      ExpectSameBits(&boundsBaseline[0].x, &boundsAvx2[0].x, 8, "bounds", round);
    }
  }
}

// The AVX2 skinning leaves out the rotated axes' products with 0 and 1 only for
// eight joints whose rotations are all normal numbers: x * 0 of an infinite or
// NaN x is NaN, and a zero or subnormal component gives zeros whose signs may
// reach a matrix. Each odd rotation on one joint of a group of eight whose
// others are ordinary, or on all sixteen, skins to the baseline's bits (a NaN
// only to a NaN: the forms' operand orders give its sign), under the rig's
// inverse binds and under binds without zeros, which pass an infinity on.
TEST(SkinningKernelTest, OddRotationsSkinToTheBaselineBits) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const quat kOdd[] = {{1, 0, 0, 0},
                       {0, -0.0f, 0, 1},
                       {-0.0f, 1, 0, -0.0f},
                       {0.6f, 0, -0.8f, 0},
                       {0, 0, 0, 0},
                       {-0.0f, -0.0f, -0.0f, -0.0f},
                       {1.0e-40f, 0.6f, 0.8f, 0.5f},
                       {inf, 0.5f, 0.5f, 0.5f},
                       {0.5f, -inf, 0.5f, 0.5f},
                       {0.5f, 0.5f, nan, 0.5f},
                       {0.5f, 0.5f, 0.5f, inf}};
  auto rig = blend_test::MakeRig(16, {16});
  Skeleton skeleton(rig.get());
  SkeletonPose& pose = skeleton.Pose();
  std::vector<mat4> signs(16);
  for (mat4& b : signs)
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) b.m[r][k] = (r * 5 + k * 3) % 4 == 1 ? -1.0f : 1.0f;
  const mat4* const bindSets[] = {rig->m_inverseBind, signs.data()};
  for (const mat4* binds : bindSets)
    for (const quat& odd : kOdd)
      for (int32_t at : {3, 8, 15, -1}) {
        for (uint32_t j = 0; j < 16; ++j) {
          JointTransform& t = pose.Models()[j];
          t.translation = {0.1f * float(j), -0.0f, 0.25f, 0.0f};
          t.rotation = at < 0 || int32_t(j) == at ? odd : quat{0.5f, -0.5f, 0.5f, 0.5f};
          t.scale = {1.0f, 2.0f, 0.5f, 0.0f};
        }
        alignas(16) float forms[2][16 * 12];
        vec4 bounds[2][2];
        for (int form = 0; form < 2; ++form) {
          pose_kernels::AllowAvx2(form == 1);
          skinning::ComputeSkinningMatrices(pose, forms[form], binds, nullptr, 16, 0, bounds[form]);
        }
        pose_kernels::AllowAvx2(true);
        for (int i = 0; i < 16 * 12; ++i)
          ASSERT_TRUE(Bits(forms[0][i]) == Bits(forms[1][i]) ||
                      (std::isnan(forms[0][i]) && std::isnan(forms[1][i])))
              << forms[0][i] << " and " << forms[1][i] << ", rotation " << odd.x << " " << odd.y
              << " " << odd.z << " " << odd.w << " at joint " << at << " float " << i;
      }
}

// Every joint's matrix is the one-joint product's with its own inverse bind,
// whether the rig's laid-out copy or the caller's matrices feed the groups of
// eight and four, in both built forms.
TEST(SkinningKernelTest, EachJointGetsItsOwnInverseBind) {
  uint32_t state = 4242u;
  for (uint32_t joints : {43u, 16u, 12u, 5u, 1u}) {
    auto rig = blend_test::MakeRig(joints, {uint8_t(joints)});
    ASSERT_NE(rig->m_inverseBindLanes, nullptr);
    Skeleton skeleton(rig.get());
    SkeletonPose& pose = skeleton.Pose();
    for (JointTransform& t : pose.Models()) t = AwkwardTransform(state);
    std::vector<mat4> own(rig->m_inverseBind, rig->m_inverseBind + joints);
    for (mat4& m : own)
      for (auto& row : m.m)
        for (float& f : row) f = Pick(state);
    for (const mat4* binds : {rig->m_inverseBind, static_cast<const mat4*>(own.data())}) {
      std::vector<float> expected(size_t(joints) * 12);
      for (uint32_t j = 0; j < joints; ++j)
        pose_kernels::SkinColumns(pose.Models()[j], binds[j], expected.data() + 12 * j);
      for (bool avx2 : {false, true}) {
        std::vector<float> got(size_t(joints) * 12);
        vec4 bounds[2];
        pose_kernels::AllowAvx2(avx2);
        skinning::ComputeSkinningMatrices(pose, got.data(), binds, nullptr, joints, 0, bounds);
        pose_kernels::AllowAvx2(true);
        ExpectSameBits(expected.data(), got.data(), int(joints) * 12,
                       binds == rig->m_inverseBind ? "rig's binds" : "own binds",
                       int(joints) * 2 + avx2);
      }
    }
  }
}

// The AVX2 form meets its bounds lane by lane: a zero bound must still take the
// sign of the last zero in bone order, and NaNs be passed over, as one by one.
TEST(SkinningKernelTest, TheAvx2BoundsKeepTheBaselineZeroSignsAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Fill {
    const char* name;
    float (*at)(uint32_t joint, uint32_t lane, float nan);
  };
  const Fill fills[] = {
      {"zeros, the last one negative",
       [](uint32_t j, uint32_t, float) { return j % 9 == 4 ? -0.0f : 0.0f; }},
      {"zeros, the last one positive",
       [](uint32_t j, uint32_t l, float) { return (j + l) % 7 == 3 && j < 40 ? -0.0f : 0.0f; }},
      {"zeros and positives, negative zeros early",
       [](uint32_t j, uint32_t l, float) { return j < 5 ? -0.0f : float((j * (l + 1)) % 3); }},
      {"zeros and negatives, a negative zero in a late lane",
       [](uint32_t j, uint32_t l, float) { return j == 38 - l ? -0.0f : -float((j + l) % 4); }},
      {"NaNs among values",
       [](uint32_t j, uint32_t l, float n) { return (j + l) % 5 == 0 ? n : float(j) - 20.0f; }},
      {"NaN first, then zeros",
       [](uint32_t j, uint32_t l, float n) { return j == 0        ? n
                                                    : (j + l) % 3 ? 0.0f
                                                                  : -0.0f; }},
      {"NaN everywhere", [](uint32_t, uint32_t, float n) { return n; }},
      {"equal values", [](uint32_t, uint32_t l, float) { return float(l) - 1.5f; }},
  };
  for (uint32_t joints : {40u, 43u, 8u, 5u}) {
    auto rig = blend_test::MakeRig(joints, {uint8_t(joints)});
    Skeleton skeleton(rig.get());
    SkeletonPose& pose = skeleton.Pose();
    for (const Fill& fill : fills) {
      for (uint32_t j = 0; j < joints; ++j) {
        pose.Models()[j] = rig->m_bindPose[j];
        for (uint32_t l = 0; l < 4; ++l) pose.Models()[j].translation[l] = fill.at(j, l, nan);
      }
      std::vector<float> matrices[2];
      vec4 bounds[2][2];
      for (int form = 0; form < 2; ++form) {
        pose_kernels::AllowAvx2(form == 1);
        matrices[form].resize(size_t(joints) * 12);
        skinning::ComputeSkinningMatrices(pose, matrices[form].data(), rig->m_inverseBind, nullptr,
                                          joints, 0, bounds[form]);
      }
      pose_kernels::AllowAvx2(true);
      for (int b = 0; b < 2; ++b)
        for (int l = 0; l < 4; ++l)
          EXPECT_EQ(Bits(bounds[0][b][l]), Bits(bounds[1][b][l]))
              << fill.name << ", " << joints << " joints, " << (b ? "max" : "min") << " lane " << l;
    }
  }
}

// Both built forms of the model pass give the same bits, over the whole pose
// and over a prefix (the rest left stale for a later pass).
TEST(SkinningKernelTest, TheAvx2ModelPassGivesTheBaselineBits) {
  auto rig = blend_test::MakeRig(40, {40, 30});
  Skeleton skeleton(rig.get());
  SkeletonPose& pose = skeleton.Pose();
  uint32_t state = 4242u;
  for (int round = 0; round < 50; ++round) {
    for (JointTransform& t : pose.Locals()) t = AwkwardTransform(state);
    for (int32_t end : {-1, 17}) {
      std::vector<JointTransform> forms[2];
      for (int form = 0; form < 2; ++form) {
        pose_kernels::AllowAvx2(form == 1);
        pose.MarkEvaluated(40);
        pose.UpdateModelTransforms(end);
        forms[form].assign(pose.Models().begin(), pose.Models().end());
      }
      pose_kernels::AllowAvx2(true);
      const size_t floats = forms[0].size() * sizeof(JointTransform) / sizeof(float);
      ExpectSameBits(&forms[0][0].translation.x, &forms[1][0].translation.x, int(floats), "models",
                     round);
    }
  }
}

// A rig of `joints` joints, joint j under (j - 1) / 2, `coarse` of them at the
// second level.
std::unique_ptr<Rig> BranchingRig(uint32_t joints, uint8_t coarse) {
  RigBuilder b;
  for (uint32_t i = 0; i < joints; ++i) {
    RigBuilder::Joint j;
    j.name.Assign(i == 0 ? std::string("Root").c_str() : ("J" + std::to_string(i)).c_str());
    j.parent = int16_t(i == 0 ? -1 : int(i - 1) / 2);
    j.bind = JointTransform::kIdentity;
    if (i) j.bind.translation = {0.1f * float(i % 3), 1, 0, 0};
    b.joints.Add(j);
  }
  b.levels[b.levelCount++] = uint8_t(joints);
  b.levels[b.levelCount++] = coarse;
  return std::unique_ptr<Rig>(b.Build("branching"));
}

// A pose the step left just evaluated is skinned from models the job works out
// and does not store; any other pose from its own stored models. Either way the
// matrices, and the models a reader brings up to date afterwards, must be the
// bits the model pass would have stored first.
TEST_F(SkinningTest, AJobSkinsAnyPoseAsItsModelPassWould) {
  // A chain, and a branching rig whose wide levels take eight joints at once
  // (the first eight and the last three one by one).
  struct RigCase {
    std::unique_ptr<Rig> rig;
    uint32_t joints;
    const char* what;
  };
  RigCase rigs[] = {{blend_test::MakeRig(40, {40, 30}), 40, "a chain"},
                    {BranchingRig(43, 30), 43, "a branching rig"}};
  enum Shape { kEvaluated, kModelEdited, kPartlyUpToDate, kHidden, kDrawnCoarser };
  const struct {
    Shape shape;
    const char* what;
  } kCases[] = {
      {kEvaluated, "just evaluated"},
      {kModelEdited, "a joint's model written over a stale local"},
      {kPartlyUpToDate, "models up to date below a joint"},
      {kHidden, "a hidden joint"},
      {kDrawnCoarser, "bones above the drawn level"},
  };
  uint32_t state = 99u;
  uint32_t frame = 0;
  for (const RigCase& shape : rigs)
    for (const auto& c : kCases)
      for (int form = 0; form < 2; ++form) {
        const Rig* rig = shape.rig.get();
        const uint32_t n = shape.joints;
        SCOPED_TRACE(shape.what);
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(form ? "avx2" : "baseline");
        pose_kernels::AllowAvx2(form == 1);
        Skeleton skeleton(rig);
        SkeletonPose& pose = skeleton.Pose();
        for (JointTransform& t : pose.Locals()) t = AwkwardTransform(state);
        pose.MarkEvaluated(n);
        if (c.shape == kModelEdited) {
          pose.InvalidateDescendants(12);
          pose.GetModelTransform(11);
          pose.Models()[12] = AwkwardTransform(state);
          pose.Flags()[12] = SkeletonPose::kLocalStale;
          pose.LowerLocalStale(12);
        } else if (c.shape == kPartlyUpToDate) {
          pose.UpdateModelTransforms(17);
        } else if (c.shape == kHidden) {
          pose.HiddenMarks()[20] = 1;
          pose.m_hiddenCount = 1;
        } else if (c.shape == kDrawnCoarser) {
          skeleton.m_drawLevel = 1;
        }
        Skeleton reference(rig);
        reference.Pose() = pose;
        reference.Pose().m_hiddenCount = pose.m_hiddenCount;
        const uint32_t extra = c.shape == kDrawnCoarser ? n - 30 : 0;
        reference.Pose().UpdateModelTransforms(int32_t(n - extra));
        alignas(16) float expected[43 * 12];
        vec4 bounds[2];
        skinning::ComputeSkinningMatrices(reference.Pose(), expected, rig->m_inverseBind, nullptr,
                                          n - extra, extra, bounds);

        SkinningResult* r =
            skeleton.RequestSkinningMatrices(++frame, 1, n, arena, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->extra, extra);
        ExpectSameBits(expected, r->matrices, n * 12, "matrices", form);
        ExpectSameBits(&bounds[0].x, &r->boundsMin.x, 4, "lower bounds", form);
        ExpectSameBits(&bounds[1].x, &r->boundsMax.x, 4, "upper bounds", form);
        for (uint32_t j = 0; j < n - extra; ++j)
          ExpectSameBits(&reference.Pose().Models()[j].translation.x,
                         &pose.GetModelTransform(uint8_t(j)).translation.x, 12, "model", int(j));
      }
  pose_kernels::AllowAvx2(true);
}

TEST(SkinningKernelTest, BoundsTakeFminAndFmaxAnswersWithZerosAndNaN) {
  // The library's answers, as the optimised scalar bounds called them: a
  // compiler that expands the calls itself may order equal zeros otherwise.
  float (*volatile fmin)(float, float) = &::fminf;
  float (*volatile fmax)(float, float) = &::fmaxf;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float cases[][2] = {{0.0f, -0.0f}, {-0.0f, 0.0f}, {1.0f, nan}, {nan, 1.0f},
                            {-3.0f, 2.0f}, {2.0f, -3.0f}, {nan, nan},  {5.0f, 5.0f}};
  for (const auto& c : cases) {
    const __m128 a = _mm_set1_ps(c[0]), b = _mm_set1_ps(c[1]);
    float lo[4], hi[4];
    _mm_storeu_ps(lo, pose_kernels::Min(a, b));
    _mm_storeu_ps(hi, pose_kernels::Max(a, b));
    const float wantLo = fmin(c[0], c[1]), wantHi = fmax(c[0], c[1]);
    if (std::isnan(wantLo)) {
      EXPECT_TRUE(std::isnan(lo[0]));
      EXPECT_TRUE(std::isnan(hi[0]));
      continue;
    }
    EXPECT_EQ(Bits(lo[0]), Bits(wantLo)) << c[0] << " " << c[1];
    EXPECT_EQ(Bits(hi[0]), Bits(wantHi)) << c[0] << " " << c[1];
  }
}

}  // namespace

namespace {

TEST(SharedRunsTest, EveryItemIsWorkedOnOnceWhateverTheTakeAndThreads) {
  ThreadPool pool(3, Thread::kDefaultPriority, "Runs");
  TaskDispatcher dispatcher(&pool, 0, 0, 8);
  struct Tally {
    std::vector<std::atomic<int>> hits;
    explicit Tally(uint32_t n) : hits(n) {}
  };
  struct Case {
    uint32_t count, take;
    bool pool;
  };
  for (const Case& c : {Case{0, 1, true}, Case{1, 4, true}, Case{7, 1, true}, Case{7, 100, true},
                        Case{1000, 3, true}, Case{1000, 0, true}, Case{50, 2, false}}) {
    SCOPED_TRACE(testing::Message() << c.count << " items, take " << c.take);
    Tally tally(c.count);
    SharedRuns runs;
    runs.Run(
        c.pool ? &dispatcher : nullptr, c.count, c.take,
        [](void* context, uint32_t first, uint32_t end) {
          auto* t = static_cast<Tally*>(context);
          for (uint32_t i = first; i < end; ++i) t->hits[i].fetch_add(1);
        },
        &tally);
    dispatcher.Wait(true);
    uint32_t wrong = 0;
    for (auto& h : tally.hits) wrong += h.load() != 1;
    EXPECT_EQ(wrong, 0u);
  }
  // A list made after the workers were asked: they wait for it, then share it.
  {
    constexpr uint32_t kMade = 300;
    struct List {
      std::vector<uint32_t> values;
      std::vector<std::atomic<int>> hits = std::vector<std::atomic<int>>(kMade);
    } list;
    SharedRuns runs;
    runs.Start(
        &dispatcher, kMade, 4,
        [](void* context, uint32_t first, uint32_t end) {
          auto* l = static_cast<List*>(context);
          for (uint32_t i = first; i < end; ++i) l->hits[l->values[i]].fetch_add(1);
        },
        &list);
    for (uint32_t i = 0; i < kMade; ++i) list.values.push_back(kMade - 1 - i);
    runs.Close(kMade);
    dispatcher.Wait(true);
    uint32_t wrong = 0;
    for (auto& h : list.hits) wrong += h.load() != 1;
    EXPECT_EQ(wrong, 0u);
  }
  // Takes: several a thread, none far above 50 us, never 0.
  EXPECT_EQ(SharedRuns::TakeSize(1000, 5, 6000), 8u);
  EXPECT_EQ(SharedRuns::TakeSize(1000, 5, 600), 25u);
  EXPECT_EQ(SharedRuns::TakeSize(10, 5, 6000), 1u);
  EXPECT_EQ(SharedRuns::TakeSize(0, 0, 0), 1u);
}

TEST(SharedRunsTest, RangesFollowAnySplitAndStillCoverEveryItemOnce) {
  // Splits however lopsided, learned for another count of threads, or never
  // learned: each run covers every item once, and what it learns still adds up
  // to the whole list.
  ThreadPool pool(3, Thread::kDefaultPriority, "Runs");
  TaskDispatcher dispatcher(&pool, 0, 0, 8);
  constexpr uint32_t kWhole = SharedRuns::Split::kWhole;
  struct Case {
    uint32_t count, take;
    SharedRuns::Split split;
  };
  const Case cases[] = {
      {1000, 3, {}},
      {1000, 3, {4, {kWhole, 0, 0, 0}}},
      {1000, 3, {4, {0, 0, 0, kWhole}}},
      {1000, 3, {4, {0, 0, 0, 0}}},
      {1000, 3, {4, {kWhole, kWhole, kWhole, kWhole}}},
      {1000, 3, {2, {kWhole / 2, kWhole / 2}}},
      {5, 1, {4, {0, kWhole, 0, 0}}},
      {3, 1, {4, {0, 0, 0, kWhole}}},
      {0, 1, {4, {kWhole, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items, split of " << c.split.takers);
    SharedRuns::Split split = c.split;
    // A few runs in a row, each learning from the one before.
    for (int run = 0; run < 3; ++run) {
      std::vector<std::atomic<int>> hits(c.count);
      SharedRuns runs;
      runs.Run(
          &dispatcher, c.count, c.take,
          [](void* context, uint32_t first, uint32_t end) {
            auto* h = static_cast<std::vector<std::atomic<int>>*>(context);
            for (uint32_t i = first; i < end; ++i) (*h)[i].fetch_add(1);
          },
          &hits, &split);
      dispatcher.Wait(true);
      runs.Learn();
      uint32_t wrong = 0;
      for (auto& h : hits) wrong += h.load() != 1;
      EXPECT_EQ(wrong, 0u) << "run " << run;
    }
    if (c.count == 0) continue;
    uint64_t sum = 0;
    for (uint32_t r = 0; r < split.takers; ++r) sum += split.part[r];
    EXPECT_NEAR(double(sum), double(kWhole), 2.0 * split.takers);
  }
}

TEST(SharedRunsTest, TheCallerWorksOnEveryItemWhenNoWorkerComes) {
  // Both workers held by jobs of another group until the list is done: the
  // caller must not wait for them, and must do every item once, whatever the
  // take, before it returns.
  ThreadPool pool(3, Thread::kDefaultPriority, "Runs");
  TaskDispatcher dispatcher(&pool, 0, 0, 8);
  struct Hold : ThreadPool::Runnable {
    std::atomic<int>* started = nullptr;
    std::atomic<bool>* release = nullptr;
    void Run(ThreadPool*) override {
      started->fetch_add(1);
      while (!release->load()) platform::thread::CpuRelax();
    }
  };
  for (uint32_t take : {1u, 3u, 50u}) {
    SCOPED_TRACE(testing::Message() << "take " << take);
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    Hold holds[2];
    for (Hold& h : holds) {
      h.started = &started;
      h.release = &release;
      h.m_group = 1;
      pool.Submit(&h);
    }
    while (started.load() < 2) platform::thread::CpuRelax();
    constexpr uint32_t kCount = 101;
    std::vector<std::atomic<int>> hits(kCount);
    SharedRuns::Split split;
    SharedRuns runs;
    runs.Run(
        &dispatcher, kCount, take,
        [](void* context, uint32_t first, uint32_t end) {
          auto* h = static_cast<std::vector<std::atomic<int>>*>(context);
          for (uint32_t i = first; i < end; ++i) (*h)[i].fetch_add(1);
        },
        &hits, &split);
    uint32_t wrong = 0;
    for (auto& h : hits) wrong += h.load() != 1;
    EXPECT_EQ(wrong, 0u);
    release.store(true);
    pool.WaitGroup(1);
    dispatcher.Wait(true);
    wrong = 0;
    for (auto& h : hits) wrong += h.load() != 1;
    EXPECT_EQ(wrong, 0u);
    // The next run's ranges give the caller what it did: all of it.
    runs.Learn();
    ASSERT_NE(split.takers, 0u);
    EXPECT_EQ(split.part[0], SharedRuns::Split::kWhole);
    for (uint32_t r = 1; r < split.takers; ++r) EXPECT_EQ(split.part[r], 0u) << "range " << r;
  }
}

TEST(SharedRunsTest, TakesShrinkTowardsTheEndOfTheList) {
  // On this thread alone: whole takes while plenty is left, then ever smaller
  // ones, so that the last thread to finish holds the others back by little.
  std::vector<uint32_t> takes;
  SharedRuns runs;
  runs.Run(
      nullptr, 100, 8,
      [](void* context, uint32_t first, uint32_t end) {
        auto* t = static_cast<std::vector<uint32_t>*>(context);
        uint32_t done = 0;
        for (uint32_t take : *t) done += take;
        EXPECT_EQ(first, done);
        t->push_back(end - first);
      },
      &takes);
  EXPECT_EQ(takes, (std::vector<uint32_t>{8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 6, 3, 1, 1, 1}));
  struct Case {
    uint32_t left, takers, take, expected;
  };
  for (const Case& c : {Case{1000, 5, 8, 8}, Case{80, 5, 8, 8}, Case{79, 5, 8, 7},
                        Case{25, 5, 8, 2}, Case{9, 5, 8, 1}, Case{1, 5, 8, 1}, Case{3, 0, 8, 1},
                        Case{4, 1, 0, 1}, Case{5, 1, 100, 2}}) {
    SCOPED_TRACE(testing::Message() << c.left << " left among " << c.takers << ", take " << c.take);
    EXPECT_EQ(SharedRuns::TakeAt(c.left, c.takers, c.take), c.expected);
  }
}

}  // namespace
