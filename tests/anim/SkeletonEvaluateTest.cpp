// The sampling kernels and root-motion extraction of a skeleton's evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "BlendTestClips.h"
#include "anim/CompressedAnimation.h"
#include "anim/CompressedClipWriter.h"
#include "anim/PoseKernels.h"
#include "anim/Skeleton.h"

namespace {

// An uncompressed clip whose tracks hold one constant rotation each and one
// float channel of constant value.
std::unique_ptr<UncompressedSkeletalAnimation> ConstantClip(std::initializer_list<quat> rotations,
                                                            float channel) {
  auto clip = std::make_unique<UncompressedSkeletalAnimation>();
  clip->m_duration = 1.0f;
  for (const quat& q : rotations) {
    AnimTrack& t = *clip->m_tracks.AddDefault();
    t.rotations.Add({q, 0.0f});
  }
  FloatTrack& f = *clip->m_floatTracks.AddDefault();
  f.keys.Add({channel, 0.0f});
  return clip;
}

SampleJob Job(const SkeletalAnimation* clip, const uint8_t* pairs, const float* weights,
              uint8_t count, const uint8_t* channelMap, float claim) {
  SampleJob job;
  job.clip = clip;
  job.kind = int32_t(kAnimKind_Uncompressed);
  job.pairs = pairs;
  job.trackWeights = weights;
  job.pairsAtLevel = job.pairsAtCoarsest = job.pairsAtLevel0 = count;
  job.tracksToDecode = job.trackCount = count;
  job.channelMap = channelMap;
  job.channelCount = 1;
  job.largestClaim = claim;
  return job;
}

const JointTransform kBind[2] = {JointTransform::kIdentity, JointTransform::kIdentity};

TEST(PoseSampleTest, OppositeSignsOfOneRotationAverageToIt) {
  const quat q = {0.0f, 0.6f, 0.0f, 0.8f};
  auto a = ConstantClip({q}, 0.0f);
  auto b = ConstantClip({{-q.x, -q.y, -q.z, -q.w}}, 0.0f);
  const uint8_t pairs[2] = {0, 0}, map[1] = {0};
  const float half[1] = {0.5f};
  const SampleJob jobs[2] = {Job(a.get(), pairs, half, 1, map, 0.5f),
                             Job(b.get(), pairs, half, 1, map, 0.5f)};
  JointTransform out[1];
  Skeleton::SampleAndAccumulate(out, 1, 1, 1, kBind, nullptr, nullptr, 0, jobs, 2);
  const float sign = out[0].rotation.w < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(sign * out[0].rotation.y, 0.6f, 1e-6f);
  EXPECT_NEAR(sign * out[0].rotation.w, 0.8f, 1e-6f);
}

TEST(PoseSampleTest, AWeightAtTheThresholdAddsNothing) {
  auto a = ConstantClip({{0, 0, 0.6f, 0.8f}, {0, 0, 0.6f, 0.8f}}, 0.0f);
  const uint8_t pairs[4] = {0, 0, 1, 1}, map[1] = {0};
  const float weights[2] = {0.00001f, 0.5f};
  const SampleJob job = Job(a.get(), pairs, weights, 2, map, 0.5f);
  const float fill[2] = {1.0f, 0.5f};
  JointTransform out[2];
  Skeleton::SampleAndAccumulate(out, 2, 2, 2, kBind, fill, nullptr, 0, &job, 1);
  EXPECT_FLOAT_EQ(out[0].rotation.z, 0.0f);  // the bind pose alone
  EXPECT_FLOAT_EQ(out[0].rotation.w, 1.0f);
  EXPECT_GT(out[1].rotation.z, 0.3f);
}

TEST(PoseSampleTest, TheChannelValueOfLargestMagnitudeWins) {
  auto a = ConstantClip({{0, 0, 0, 1}}, 0.8f);
  auto b = ConstantClip({{0, 0, 0, 1}}, -0.6f);
  const uint8_t pairs[2] = {0, 0}, map[1] = {0};
  const float half[1] = {0.5f}, whole[1] = {1.0f};
  const SampleJob jobs[2] = {Job(a.get(), pairs, half, 1, map, 0.5f),
                             Job(b.get(), pairs, whole, 1, map, 1.0f)};
  JointTransform out[1];
  float channels[4] = {9, 9, 9, 9};
  Skeleton::SampleAndAccumulate(out, 1, 1, 1, kBind, nullptr, channels, 1, jobs, 2);
  EXPECT_FLOAT_EQ(channels[0], -0.6f);
}

RootMotionJob RootJob(const CompressedSkeletalAnimation& clip, float prev, float time, int loops) {
  RootMotionJob job;
  job.header = clip.Header();
  job.headerSize = clip.Size();
  job.rootWeight = 1.0f;
  job.translationScale = {1, 1, 1};
  job.rotationScale = 1.0f;
  job.previousTime = prev;
  job.time = time;
  job.loopStart = 0.0f;
  job.loopEnd = 1.0f;
  job.loops = loops;
  return job;
}

TEST(PoseSampleTest, RootMotionCountsWholeCyclesAcrossWraps) {
  blend_test::ClipShape shape;
  shape.rootMotion = true;
  std::unique_ptr<CompressedSkeletalAnimation> clip(blend_test::MakeCompressedClip(shape));
  ASSERT_NE(clip, nullptr);
  Transform pose, delta;
  RootMotionJob job = RootJob(*clip, 0.9f, 0.2f, 2);
  EXPECT_EQ(Skeleton::ExtractRootMotion(pose, delta, &job, 1), 2);
  EXPECT_NEAR(delta.position.z, 1.3f, 1e-4f);
  EXPECT_NEAR(pose.position.z, 0.2f, 1e-4f);
  // A root fully claimed by the first job ends the extraction.
  RootMotionJob two[2] = {RootJob(*clip, 0.0f, 0.5f, 0), RootJob(*clip, 0.0f, 1.0f, 0)};
  Skeleton::ExtractRootMotion(pose, delta, two, 2);
  EXPECT_NEAR(delta.position.z, 0.5f, 1e-4f);
  // A million cycles folded into one step stay finite.
  job.loops = 1000000;
  Skeleton::ExtractRootMotion(pose, delta, &job, 1);
  EXPECT_NEAR(delta.position.z, 1000000.0f + 0.3f - 1.0f, 1.0f);
}

// A leaf's steps through its root sample memo, each against the same job
// decoded without one: a sample is taken from the memo only for the clip and
// time bits it was made at.
TEST(PoseSampleTest, RootSamplesKeptFromTheStepBeforeAreTheDecodedOnes) {
  blend_test::ClipShape shape;
  shape.rootMotion = true;
  shape.degreesPerSecond = 40.0f;
  std::unique_ptr<CompressedSkeletalAnimation> walk(blend_test::MakeCompressedClip(shape));
  shape.velocity = {0.5f, 0, -2.0f};
  shape.degreesPerSecond = -25.0f;
  std::unique_ptr<CompressedSkeletalAnimation> other(blend_test::MakeCompressedClip(shape));
  ASSERT_NE(walk, nullptr);
  ASSERT_NE(other, nullptr);
  struct Step {
    const CompressedSkeletalAnimation* clip;
    float prev, time;
    int loops;
  };
  const Step steps[] = {
      {walk.get(), 0.0f, 0.1f, 0},   // nothing held yet
      {walk.get(), 0.1f, 0.2f, 0},   // from the step before
      {walk.get(), 0.2f, 0.3f, 0},   //
      {walk.get(), 0.5f, 0.6f, 0},   // a jump: the held time is another
      {walk.get(), 0.6f, 0.1f, 1},   // a wrap from the held time
      {other.get(), 0.1f, 0.2f, 0},  // another clip at the held time
      {walk.get(), 0.2f, 0.25f, 0},  // back: the held clip is the other
  };
  auto bits = [](const Transform& t) {
    uint32_t b[7];
    std::memcpy(b, &t.position.x, 12);
    std::memcpy(b + 3, &t.rotation.x, 16);
    return std::vector<uint32_t>(b, b + 7);
  };
  RootSampleMemo memo;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.prev << " to " << step.time);
    RootMotionJob job = RootJob(*step.clip, step.prev, step.time, step.loops);
    Transform pose, delta, heldPose, heldDelta;
    const uint8_t flags = Skeleton::ExtractRootMotion(pose, delta, &job, 1);
    job.memo = &memo;
    EXPECT_EQ(Skeleton::ExtractRootMotion(heldPose, heldDelta, &job, 1), flags);
    EXPECT_EQ(bits(heldPose), bits(pose));
    EXPECT_EQ(bits(heldDelta), bits(delta));
  }
}

TEST(PoseSampleTest, TinyMovementsRaiseNoFlags) {
  blend_test::ClipShape shape;
  shape.rootMotion = true;
  shape.velocity = {0.000005f, 0, 0};
  std::unique_ptr<CompressedSkeletalAnimation> clip(blend_test::MakeCompressedClip(shape));
  Transform pose, delta;
  RootMotionJob job = RootJob(*clip, 0.0f, 1.0f, 0);
  EXPECT_EQ(Skeleton::ExtractRootMotion(pose, delta, &job, 1), 0);
  EXPECT_NEAR(delta.position.x, 0.000005f, 1e-6f);
}

TEST(PoseSampleTest, RotationScalesInterpolateFromTheIdentity) {
  const float s = std::sqrt(0.5f);
  const quat quarter = {0, 0, s, s};  // 90 degrees about z
  auto degrees = [](const quat& q) { return 2.0f * std::atan2(q.z, q.w) * 57.29578f; };
  EXPECT_NEAR(degrees(Skeleton::ScaleRotation(quarter, 0.5f)), 45.0f, 1e-4f);
  EXPECT_NEAR(degrees(Skeleton::ScaleRotation(quarter, 0.25f)), 23.2f, 0.1f);
  const quat none = Skeleton::ScaleRotation(quarter, 0.0f);
  EXPECT_FLOAT_EQ(none.z, 0.0f);
  EXPECT_FLOAT_EQ(none.w, 1.0f);
  const quat all = Skeleton::ScaleRotation(quarter, 1.0f);
  EXPECT_NEAR(all.z, s, 1e-6f);
}

// Normalising four joints at a time gives each joint the bits of the one-by-one
// formula, whatever its neighbours: a zero sum becomes the identity.
TEST(PoseSampleTest, NormalisedRotationsMatchTheJointByJointFormula) {
  const quat kRotations[] = {{0.1f, -0.2f, 0.3f, 0.9f},
                             {0, 0, 0, 0},
                             {3, 4, 0, 0},
                             {-1e-3f, 2e-3f, 0, 5e-3f},
                             {0.5f, 0.5f, 0.5f, 0.5f},
                             {0, 0, 0, -2},
                             {1e20f, 0, 0, 1e20f},
                             {0.7f, 0, -0.7f, 0.1f},
                             {0, 0, 0, 0}};
  for (uint32_t n = 0; n <= 9; ++n) {
    JointTransform pose[9] = {};
    for (uint32_t j = 0; j < n; ++j) {
      pose[j] = JointTransform::kIdentity;
      pose[j].rotation = kRotations[(j * 5 + n) % 9];
    }
    JointTransform expected[9];
    memcpy(static_cast<void*>(expected), pose, sizeof(pose));
    for (uint32_t j = 0; j < n; ++j) {
      quat& q = expected[j].rotation;
      const float l = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
      if (l == 0.0f) {
        q = {0, 0, 0, 1};
        continue;
      }
      const float r = anim_math::RefinedInvSqrt(l);
      q = {q.x * r, q.y * r, q.z * r, q.w * r};
    }
    // Both built forms.
    for (bool avx2 : {false, true}) {
      JointTransform normalised[9];
      memcpy(static_cast<void*>(normalised), pose, sizeof(pose));
      pose_kernels::AllowAvx2(avx2);
      Skeleton::NormalizeRotations(n, normalised, n, n);
      EXPECT_EQ(memcmp(normalised, expected, sizeof(JointTransform) * n), 0)
          << n << " joints, avx2 " << avx2;
    }
    pose_kernels::AllowAvx2(true);
  }
}

// Both built forms of the weighted sum give the same bits: weights at and past
// the threshold, rotations pointing away from the sum, joints named twice.
TEST(PoseSampleTest, AccumulationFormsGiveTheSameBits) {
  const uint8_t kPairs[] = {0, 0, 1, 1, 2, 2, 3, 1, 4, 3, 5, 0, 6, 4};
  const float kWeights[] = {0.7f, 0.3f, 1e-5f, 0.25f, 1.0f, 0.0f, 0.5f};
  JointTransform scratch[7];
  for (uint32_t k = 0; k < 7; ++k) {
    const float f = float(k);
    scratch[k] = {{f, -0.5f * f, 0.0f, 1.0f},
                  {0.1f * f - 0.3f, -0.2f, 0.3f * f, k % 2 ? -0.9f : 0.9f},
                  {1.0f, 1.0f + f, -0.0f, 1.0f}};
  }
  JointTransform out[2][5];
  for (uint32_t form = 0; form < 2; ++form) {
    for (JointTransform& j : out[form]) JointTransform::SetZero(j);
    pose_kernels::AllowAvx2(form == 1);
    Skeleton::AccumulateMapped(7, 7, 7, kWeights, scratch, kPairs, out[form]);
    Skeleton::AccumulateMapped(6, 6, 6, kWeights + 1, scratch, kPairs + 2, out[form]);
  }
  pose_kernels::AllowAvx2(true);
  EXPECT_EQ(memcmp(out[0], out[1], sizeof(out[0])), 0);
}

// A first job whose pairs name every joint in order is stored over the pose
// instead of added to a zeroed one: the bits stay the sum's from zeros in both
// built forms, with signed zeros, a rotation whose components are all negative
// (a -0 cosine with zero), weights at the threshold and bind fill. A first job
// leaving a joint out, or naming joints out of order, is summed from zeros.
TEST(PoseSampleTest, AFirstJobOverEveryJointGivesTheBitsOfASumFromZero) {
  auto a = ConstantClip(
      {{-0.6f, -0.0f, -0.8f, -0.0f}, {0.0f, 0.6f, 0.0f, 0.8f}, {-0.0f, 0.0f, -0.6f, 0.8f}}, 0.0f);
  auto b = ConstantClip(
      {{0.0f, 0.0f, 0.6f, -0.8f}, {-0.0f, -0.6f, -0.0f, -0.8f}, {0.6f, 0.0f, 0.0f, 0.8f}}, 0.0f);
  const JointTransform bind[3] = {{{1, -0.0f, 2, 1}, {0, 0, 0, 1}, {1, 2, -0.0f, 1}},
                                  {{-0.0f, 0, 0, 1}, {0, 0, 0.6f, 0.8f}, {1, 1, 1, 1}},
                                  {{0, 3, -0.0f, 1}, {0, 0, 0, 1}, {-0.0f, 1, 2, 1}}};
  const uint8_t kInOrder[6] = {0, 0, 1, 1, 2, 2}, kSwapped[6] = {0, 1, 1, 0, 2, 2};
  const uint8_t map[1] = {0};
  const struct {
    const uint8_t* firstPairs;
    uint8_t firstCount;
    float first[3], second[3];
    bool fill;
  } kCases[] = {
      {kInOrder, 3, {0.7f, kBlendEpsilon, 0.5f}, {0.3f, 1.0f, 0.5f}, false},
      {kInOrder, 3, {1.0f, 0.25f, 0.0f}, {0.0f, 0.0f, 0.0f}, true},
      {kInOrder, 3, {0.0f, -0.0f, kBlendEpsilon}, {0.5f, 0.5f, 0.5f}, true},
      {kInOrder, 2, {0.6f, 0.4f, 0.0f}, {0.4f, 0.6f, 1.0f}, false},
      {kSwapped, 3, {0.6f, 0.4f, 0.2f}, {0.4f, 0.6f, 0.8f}, false},
  };
  for (const auto& c : kCases) {
    const SampleJob jobs[2] = {Job(a.get(), c.firstPairs, c.first, c.firstCount, map, 0.0f),
                               Job(b.get(), kInOrder, c.second, 3, map, 0.0f)};
    const float fill[3] = {0.25f, 0.0f, 0.5f};
    for (uint32_t form = 0; form < 2; ++form) {
      pose_kernels::AllowAvx2(form == 1);
      JointTransform expected[3], out[3];
      for (JointTransform& j : expected) JointTransform::SetZero(j);
      for (const SampleJob& job : jobs) {
        // What the clip leaves is its joint's bind value.
        JointTransform scratch[3];
        for (uint32_t k = 0; k < job.pairsAtLevel; ++k)
          scratch[job.pairs[2 * k]] = bind[job.pairs[2 * k + 1]];
        job.clip->SamplePose(scratch, 0.0f, 3);
        Skeleton::AccumulateMapped(job.pairsAtLevel, job.pairsAtLevel, job.pairsAtLevel,
                                   job.trackWeights, scratch, job.pairs, expected);
      }
      if (c.fill) Skeleton::AccumulateBindFill(3, 3, 3, fill, bind, expected);
      Skeleton::NormalizeRotations(3, expected, 3, 3);
      memset(out, 0x7F, sizeof(out));
      Skeleton::SampleAndAccumulate(out, 3, 3, 3, bind, c.fill ? fill : nullptr, nullptr, 0, jobs,
                                    2);
      EXPECT_EQ(memcmp(out, expected, sizeof(out)), 0)
          << "form " << form << " first weight " << c.first[0] << " pairs " << int(c.firstCount);
    }
    pose_kernels::AllowAvx2(true);
  }
}

// A compressed clip without scales over `slots` slots: slot j turned by
// rotation(j) and, below `translated`, moved to translation(j); keyed every
// frame when `keyed`, so that only the wanted slots are decoded.
std::unique_ptr<CompressedSkeletalAnimation> NoScaleClip(uint16_t slots, quat (*rotation)(uint16_t),
                                                         vec3 (*translation)(uint16_t),
                                                         uint16_t translated, bool keyed) {
  using Source = CompressedClipSource;
  Source source;
  source.fps = 30.0f;
  source.duration = 1.0f;
  source.frameCount = 31;
  source.blockFrames = 32;
  source.jointCount = slots;
  for (uint16_t j = 0; j < slots; ++j) {
    Source::Channel r, t;
    r.target = t.target = j;
    r.constant = true;
    t.constant = !keyed;
    const quat q = rotation(j);
    const vec3 v = translation(j);
    r.values.Append(&q.x, 4);
    for (uint32_t f = 0; f < (keyed ? source.frameCount : 1); ++f) t.values.Append(&v.x, 3);
    source.channels[Source::kRotation].Add(r);
    if (j < translated) source.channels[Source::kTranslation].Add(t);
  }
  Array<uint8_t> bytes(kMem_Temp1);
  if (!WriteCompressedClip(source, bytes)) return nullptr;
  return std::unique_ptr<CompressedSkeletalAnimation>(
      CompressedSkeletalAnimation::Load(bytes.Data(), bytes.Count(), "no scales"));
}

quat Unturned(uint16_t) { return {0, 0, 0, 1}; }
vec3 Raised(uint16_t) { return {0, 2, 0}; }
vec3 RaisedAlongX(uint16_t j) { return {float(j), 2, 0}; }
vec3 RaisedAcross(uint16_t j) { return {float(j), 2, -float(j)}; }

// A compressed clip without scales blends each joint's bind scale, the joint
// the pair names rather than the clip's slot; a slot without a translation
// takes its joint's bind translation. Weights at the threshold add nothing.
TEST(PoseSampleTest, ClipsWithoutScalesBlendTheBindScalesOfTheirJoints) {
  // Slot 2 has no translation.
  std::unique_ptr<CompressedSkeletalAnimation> clip = NoScaleClip(3, Unturned, Raised, 2, false);
  ASSERT_TRUE(clip);
  ASSERT_TRUE(clip->WritesNoScales());
  JointTransform bind[3];
  for (uint32_t j = 0; j < 3; ++j) {
    const float f = float(j + 1);
    bind[j] = {{10 * f, 0, 0, 1}, {0, 0, 0, 1}, {f, 2 * f, 3 * f, 1}};
  }
  // (slot, joint) pairs: slot 0 drives joint 2, slot 1 joint 0, slot 2 joint 1.
  const uint8_t kPairs[] = {0, 2, 1, 0, 2, 1};
  const struct {
    float weights[3];
  } kCases[] = {{{1.0f, 1.0f, 1.0f}}, {{0.5f, kBlendEpsilon, 0.25f}}};
  for (const auto& c : kCases) {
    SampleJob job;
    job.clip = clip.get();
    job.kind = int32_t(kAnimKind_Compressed);
    job.pairs = kPairs;
    job.trackWeights = c.weights;
    job.pairsAtLevel = job.pairsAtCoarsest = job.pairsAtLevel0 = 3;
    job.tracksToDecode = job.trackCount = 3;
    for (uint32_t form = 0; form < 2; ++form) {
      pose_kernels::AllowAvx2(form == 1);
      JointTransform out[3];
      Skeleton::SampleAndAccumulate(out, 3, 3, 3, bind, nullptr, nullptr, 0, &job, 1);
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t slot = kPairs[2 * k], joint = kPairs[2 * k + 1];
        const float w = c.weights[k] > kBlendEpsilon ? c.weights[k] : 0.0f;
        const vec4& scale = bind[joint].scale;
        EXPECT_EQ(out[joint].scale.x, w * scale.x) << "joint " << joint << " weight " << w;
        EXPECT_EQ(out[joint].scale.y, w * scale.y) << "joint " << joint << " weight " << w;
        EXPECT_EQ(out[joint].scale.z, w * scale.z) << "joint " << joint << " weight " << w;
        const float x = slot == 2 ? bind[joint].translation.x : 0.0f;
        const float y = slot == 2 ? 0.0f : 2.0f;
        EXPECT_EQ(out[joint].translation.x, w * x) << "joint " << joint << " weight " << w;
        EXPECT_EQ(out[joint].translation.y, w * y) << "joint " << joint << " weight " << w;
      }
    }
    pose_kernels::AllowAvx2(true);
  }
}

// A job over a run of slots (here 70, the run crossing a word of the wanted
// set, also within a group of sixteen weights) decodes up to its last slot with
// weight, whatever the run's start, and blends each joint's bind scale; weights
// at the threshold add nothing.
TEST(PoseSampleTest, ARunOfSlotsDecodesEverySlotItWants) {
  constexpr uint16_t kSlots = 70;
  std::unique_ptr<CompressedSkeletalAnimation> clip =
      NoScaleClip(kSlots, Unturned, RaisedAlongX, kSlots, true);
  ASSERT_TRUE(clip);
  ASSERT_TRUE(clip->WritesNoScales());
  constexpr uint32_t kJoints = 20;
  JointTransform bind[kJoints];
  for (uint32_t j = 0; j < kJoints; ++j) {
    const float f = float(j + 1);
    bind[j] = {{-1, -1, -1, 1}, {0, 0, 0, 1}, {f, 2 * f, 3 * f, 1}};
  }
  const float e = kBlendEpsilon;
  const struct {
    uint8_t firstSlot, count;
    float weights[kJoints];
  } kCases[] = {
      {57, 13, {0.5f, 1, 1, 1, 1, 1, 1, 0.25f, 1, 1, 1, 1, 0.75f}},
      {57, 13, {1, 1, 1, 1, 1, 1, 0.5f, e, 0, e, 0, e, 0}},
      {0, 6, {0.5f, 1, 0.5f, 1, 0.5f, e}},
      {61, 5, {e, 0, 0, 1, 1}},
      {60, 9, {0.5f, 1, 1, 1, 1, 1, 1, 1, 0.5f}},
      {50, 20, {1, e, 1, 1, 0.5f, 1, 1, 1, 1, 1, 1, 1, 1, 0.25f, 1, 0, 1, 1, 1, 0.5f}},
      {49, 17, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, e, 1, 0.5f}},
      {48, 16, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : kCases) {
    uint8_t pairs[2 * kJoints];
    for (uint32_t k = 0; k < c.count; ++k)
      pairs[2 * k] = uint8_t(c.firstSlot + k), pairs[2 * k + 1] = uint8_t(k);
    SampleJob job;
    job.clip = clip.get();
    job.kind = int32_t(kAnimKind_Compressed);
    job.pairs = pairs;
    job.trackWeights = c.weights;
    job.pairsAtLevel = job.pairsAtCoarsest = job.pairsAtLevel0 = c.count;
    job.tracksToDecode = job.trackCount = kSlots;
    for (uint32_t form = 0; form < 2; ++form) {
      pose_kernels::AllowAvx2(form == 1);
      JointTransform out[kJoints];
      Skeleton::SampleAndAccumulate(out, c.count, c.count, c.count, bind, nullptr, nullptr, 0, &job,
                                    1);
      for (uint32_t k = 0; k < c.count; ++k) {
        const float w = c.weights[k] > kBlendEpsilon ? c.weights[k] : 0.0f;
        EXPECT_EQ(out[k].scale.y, w * bind[k].scale.y) << "slot " << c.firstSlot + k;
        EXPECT_EQ(out[k].translation.x, w * float(c.firstSlot + k)) << "slot " << c.firstSlot + k;
        EXPECT_EQ(out[k].translation.y, w * 2.0f) << "slot " << c.firstSlot + k;
      }
    }
    pose_kernels::AllowAvx2(true);
  }
}

// A clip without scales over `slots` slots, slot j turned by rotation(j) and
// moved to (j, 2, -j).
std::unique_ptr<CompressedSkeletalAnimation> RunClip(uint16_t slots, quat (*rotation)(uint16_t)) {
  return NoScaleClip(slots, rotation, RaisedAcross, slots, false);
}

// Two jobs over runs of slots and joints give the same bits in both built
// forms (the AVX2 one blends two joints a register): rotations on opposite
// sides of the sum, weights at the threshold, odd runs, runs from joint 2, a
// second run shorter than the first.
TEST(PoseSampleTest, RunsOfJointsGiveTheSameBitsInBothForms) {
  auto a = RunClip(12, [](uint16_t j) {
    return j % 3 ? quat{0.0f, 0.0f, 0.6f, 0.8f} : quat{0.0f, 0.6f, 0.0f, 0.8f};
  });
  auto b = RunClip(12, [](uint16_t j) {
    return j % 2 ? quat{0.8f, 0.0f, 0.0f, -0.6f} : quat{0.0f, -0.8f, 0.0f, 0.6f};
  });
  ASSERT_TRUE(a && b && a->WritesNoScales() && b->WritesNoScales());
  constexpr uint32_t kJoints = 9;
  JointTransform bind[kJoints];
  for (uint32_t j = 0; j < kJoints; ++j) {
    const float f = float(j + 1);
    bind[j] = {{-1, -0.0f, 1, 1}, {0, 0, 0, 1}, {f, -0.0f, 3 * f, 1}};
  }
  const float e = kBlendEpsilon;
  const struct {
    uint8_t firstSlot[2], firstJoint[2], count[2];
    float weights[2][kJoints];
  } kCases[] = {
      {{0, 3},
       {0, 0},
       {9, 9},
       {{0.5f, 1, e, 0.25f, 1, 0.75f, 0, 0.5f, 0.5f},
        {0.5f, 0, 1, 0.75f, e, 0.25f, 1, 0.5f, 0.5f}}},
      {{2, 0},
       {0, 2},
       {8, 7},
       {{1, 0.5f, 0.5f, e, 0, 1, 0.5f, 0.25f}, {0.5f, 0.5f, 1, 1, e, 0.5f, 0.75f}}},
      {{1, 1},
       {2, 0},
       {7, 9},
       {{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
        {0.5f, 0.5f, 0.5f, e, 0.5f, 0.5f, 0.5f, 0.5f, 1}}},
      {{2, 1},
       {0, 0},
       {9, 9},
       {{e, 1, 0.25f, 0, 0.5f, 1, e, 0.75f, 0}, {e, 0, 0.75f, 1, 0.5f, 0, 1, 0.25f, 0.5f}}},
      {{0, 3},
       {0, 0},
       {9, 8},
       {{0.5f, 1, 0.5f, e, 1, 0.25f, 1, 0.5f, 1}, {0.5f, 0, 0.5f, 1, e, 0.75f, 0, 0.5f}}},
  };
  for (const auto& c : kCases) {
    uint8_t pairs[2][2 * kJoints];
    SampleJob jobs[2];
    for (uint32_t i = 0; i < 2; ++i) {
      for (uint32_t k = 0; k < c.count[i]; ++k) {
        pairs[i][2 * k] = uint8_t(c.firstSlot[i] + k);
        pairs[i][2 * k + 1] = uint8_t(c.firstJoint[i] + k);
      }
      jobs[i].clip = i ? b.get() : a.get();
      jobs[i].kind = int32_t(kAnimKind_Compressed);
      jobs[i].pairs = pairs[i];
      jobs[i].trackWeights = c.weights[i];
      jobs[i].pairsAtLevel = jobs[i].pairsAtCoarsest = jobs[i].pairsAtLevel0 = c.count[i];
      jobs[i].tracksToDecode = jobs[i].trackCount = 12;
    }
    JointTransform out[2][kJoints];
    for (uint32_t form = 0; form < 2; ++form) {
      pose_kernels::AllowAvx2(form == 1);
      Skeleton::SampleAndAccumulate(out[form], kJoints, kJoints, kJoints, bind, nullptr, nullptr, 0,
                                    jobs, 2);
    }
    pose_kernels::AllowAvx2(true);
    EXPECT_EQ(memcmp(out[0], out[1], sizeof(out[0])), 0)
        << "runs of " << int(c.count[0]) << " and " << int(c.count[1]);
    // Joint 0 of the first case: both clips' translations in their shares.
    if (c.firstSlot[1] == 3) {
      EXPECT_EQ(out[0][0].translation.x, 0.5f * 0.0f + 0.5f * 3.0f);
    }
  }
}

}  // namespace
