#include "anim/CompressedAnimation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "anim/CompressedClipWriter.h"
#include "anim/PoseKernels.h"
#include "core/MemoryManager.h"
#include "core/math/HalfFloat.h"
#include "support/LogCapture.h"

namespace {

using Source = CompressedClipSource;

Source::Channel Channel(uint16_t target, std::initializer_list<float> values,
                        std::initializer_list<uint32_t> keyedFrames = {}, uint32_t frames = 0) {
  Source::Channel c;
  c.target = target;
  for (float v : values) c.values.Add(v);
  if (frames) {
    c.keyed.Resize(frames);
    memset(c.keyed.Data(), 0, frames);
    for (uint32_t f : keyedFrames) c.keyed[f] = 1;
  }
  return c;
}

CompressedSkeletalAnimation* Build(const Source& s) {
  Array<uint8_t> bytes(kMem_Temp1);
  if (!WriteCompressedClip(s, bytes)) return nullptr;
  return CompressedSkeletalAnimation::Load(bytes.Data(), bytes.Count(), "test");
}

// One float channel over one block of five inner frames (frames 0 to 6): start 0,
// keys 10 at inner frame 2 and 40 at inner frame 4, end 60.
Source FloatBlock(uint8_t encoding) {
  Source s;
  s.fps = 1.0f;
  s.duration = 6.0f;
  s.frameCount = 7;
  s.blockFrames = 6;
  s.floatCount = 1;
  s.encodings[Source::kFloat] = encoding;
  s.channels[Source::kFloat].Add(Channel(0, {0, 99, 10, 99, 40, 99, 60}, {2, 4}, 7));
  return s;
}

TEST(CompressedClipTest, FloatKeysInterpolateBetweenStartKeysAndEnd) {
  for (uint8_t enc : {uint8_t(Anim::kACT_None), uint8_t(Anim::kACT_Half)}) {
    CompressedSkeletalAnimation* clip = Build(FloatBlock(enc));
    ASSERT_NE(clip, nullptr);
    struct Case {
      float time, want;
    } cases[] = {{0.5f, 2.5f},  {2.0f, 10.0f}, {3.5f, 32.5f},  {5.5f, 55.0f},    {40.0f, 60.0f},
                 {-3.0f, 0.0f}, {NAN, 0.0f},   {1e30f, 60.0f}, {-INFINITY, 0.0f}};
    for (const Case& c : cases) {
      float v = -1.0f;
      clip->SampleFloatChannels(&v, c.time, 1);
      // A half zero decodes to 2^-15.
      EXPECT_NEAR(v, c.want, enc == Anim::kACT_Half ? 4e-5f : 1e-5f)
          << c.time << " enc " << int(enc);
    }
    delete clip;
  }
}

TEST(CompressedClipTest, MaskBitsNameTheKeyFrames) {
  // Mask 01001 over five inner frames: keys at inner frames 2 and 5.
  Source s = FloatBlock(Anim::kACT_None);
  s.channels[Source::kFloat][0] = Channel(0, {0, 99, 20, 99, 99, 50, 60}, {2, 5}, 7);
  CompressedSkeletalAnimation* clip = Build(s);
  ASSERT_NE(clip, nullptr);
  const uint8_t* h = clip->Header();
  uint32_t blockAt;
  memcpy(&blockAt,
         h + compressed_layout::kBlockTable + 4 + *reinterpret_cast<const uint32_t*>(h + 68), 4);
  const uint8_t* block = h + blockAt;
  const uint16_t masksAfter = uint16_t(block[34] + block[6] + block[0] + block[2] + block[4]);
  EXPECT_EQ(block[16], 1);                    // one byte of float masks
  EXPECT_EQ(block[masksAfter] & 0xF8, 0x48);  // 01001
  struct Case {
    float time, want;
  } cases[] = {{2.0f, 20.0f}, {3.0f, 30.0f}, {5.0f, 50.0f}, {5.5f, 55.0f}, {1.0f, 10.0f}};
  for (const Case& c : cases) {
    float v = 0.0f;
    clip->SampleFloatChannels(&v, c.time, 1);
    EXPECT_NEAR(v, c.want, 1e-4f) << c.time;
  }
  delete clip;
}

TEST(CompressedClipTest, ChannelsWithoutKeysSpanTheWholeBlock) {
  // Three inner frames and no keys: at inner frame 2 plus a quarter, t = 2.25 / 4.
  Source s;
  s.fps = 1.0f;
  s.duration = 4.0f;
  s.frameCount = 5;
  s.blockFrames = 4;
  s.floatCount = 1;
  s.channels[Source::kFloat].Add(Channel(0, {0, 0, 0, 0, 4}, {}, 5));
  CompressedSkeletalAnimation* clip = Build(s);
  ASSERT_NE(clip, nullptr);
  float v = 0.0f;
  clip->SampleFloatChannels(&v, 2.25f, 1);
  EXPECT_NEAR(v, 4.0f * 2.25f / 4.0f, 1e-6f);
  delete clip;
  // No inner frames at all: t is the fraction of the frame.
  s.frameCount = 3;
  s.duration = 2.0f;
  s.blockFrames = 1;
  s.channels[Source::kFloat][0] = Channel(0, {0, 8, 10}, {}, 3);
  clip = Build(s);
  ASSERT_NE(clip, nullptr);
  clip->SampleFloatChannels(&v, 0.25f, 1);
  EXPECT_NEAR(v, 2.0f, 1e-6f);
  clip->SampleFloatChannels(&v, 1.5f, 1);
  EXPECT_NEAR(v, 9.0f, 1e-6f);
  delete clip;
}

TEST(CompressedClipTest, BlocksAreFoundByFirstFrame) {
  alignas(16) uint8_t header[160] = {};
  auto put16 = [&](uint32_t at, uint16_t v) { memcpy(header + at, &v, 2); };
  const uint32_t table = 120;
  const uint32_t rel = table - compressed_layout::kFrameTable;
  memcpy(header + compressed_layout::kFrameTable, &rel, 4);
  put16(compressed_layout::kFrameEntries, 2);
  put16(table, 0);
  put16(table + 2, 30);
  for (float f : {0.0f, 15.0f, 31.0f, 500.0f}) EXPECT_EQ(FindBlockForFrame(header, f), 0u) << f;
  put16(compressed_layout::kFrameEntries, 4);
  const uint16_t frames[4][2] = {{0, 19}, {20, 20}, {41, 20}, {62, 0}};
  for (int k = 0; k < 4; ++k)
    put16(table + 4 * k, frames[k][0]), put16(table + 4 * k + 2, frames[k][1]);
  struct Case {
    float frame;
    uint32_t block;
  } cases[] = {{0, 0}, {19.9f, 0}, {20.0f, 1}, {20.9f, 1}, {41.0f, 2}, {99.0f, 2}};
  for (const Case& c : cases) EXPECT_EQ(FindBlockForFrame(header, c.frame), c.block) << c.frame;
}

TEST(CompressedClipTest, ValueDecoders) {
  struct Half {
    uint16_t h;
    float want;
  } halves[] = {{0x3C00, 1.0f}, {0xC000, -2.0f}, {0x0000, 3.0517578e-05f}, {0x3800, 0.5f}};
  for (const Half& c : halves) EXPECT_EQ(FastHalfToFloat(c.h), c.want) << std::hex << c.h;

  const uint8_t identity[6] = {0x3F, 0xFF, 0x7F, 0xFE, 0xFF, 0xFF};
  quat q = FromSmallest3_48(identity);
  EXPECT_NEAR(q.x, -0.0000216f, 1e-6f);
  EXPECT_NEAR(q.y, -0.0000216f, 1e-6f);
  EXPECT_NEAR(q.z, -0.0000216f, 1e-6f);
  EXPECT_NEAR(q.w, 1.0f, 1e-6f);
  const uint8_t diagonal[6] = {0x7F, 0xFF, 0x80, 0x01, 0x00, 0x01};
  q = FromSmallest3_48(diagonal);
  EXPECT_NEAR(q.x, 0.70711f, 1e-5f);
  EXPECT_NEAR(q.y, 0.70711f, 1e-5f);
  EXPECT_NEAR(q.z, 0.0000216f, 1e-6f);
  EXPECT_NEAR(q.w, 0.0000216f, 1e-6f);

  for (float t : {0.0f, 0.3f, 1.0f}) {
    const quat r = FastSlerp({0, 0, 0, 1}, {0, 0, 0, -1}, t);
    EXPECT_EQ(r, (quat{0, 0, 0, 1})) << t;
  }
  // Above a cosine of 0.999 the blend is linear and not normalised.
  const float s = std::sqrt(1.0f - 0.9995f * 0.9995f);
  const quat near = FastSlerp({0, 0, 0, 1}, {s, 0, 0, 0.9995f}, 0.5f);
  EXPECT_NEAR(near.x, 0.5f * s, 1e-7f);
  EXPECT_NEAR(near.w, 0.5f + 0.5f * 0.9995f, 1e-7f);
  // A quarter turn halfway: close to the exact eighth turn.
  const float h = std::sqrt(0.5f);
  const quat half = FastSlerp({0, 0, 0, 1}, {0, 0, h, h}, 0.5f);
  EXPECT_NEAR(half.z, std::sin(M_PI / 8), 3e-3f);
  EXPECT_NEAR(half.w, std::cos(M_PI / 8), 3e-3f);
}

TEST(CompressedClipTest, SampleMemoryRanges) {
  alignas(128) static uint8_t memory[1024];
  struct Case {
    uint32_t at, length, wantOffset, wantSize;
  } cases[] = {{4, 100, 4, 112}, {128 + 8, 300, 8, 384}, {16, 16, 0, 16}, {256, 128, 0, 128}};
  for (const Case& c : cases) {
    const SampleMemoryRange r = SampleMemoryRange::For(memory + c.at, c.length);
    EXPECT_EQ(r.start, reinterpret_cast<uintptr_t>(memory + c.at) - c.wantOffset) << c.at;
    EXPECT_EQ(r.sizeAndOffset, c.wantSize * 256 + c.wantOffset) << c.at;
    EXPECT_EQ(r.Data(), memory + c.at);
  }
}

// A two-joint clip with every kind: joint 0 rotates about z and moves, joint 1 has
// constant channels, one float channel, root motion along z.
Source FullClip(uint8_t rotationEncoding, uint32_t frames = 31) {
  Source s;
  s.frameCount = frames;
  s.fps = 30.0f;
  s.duration = float(frames - 1) / 30.0f;
  s.blockFrames = 8;
  s.jointCount = 2;
  s.floatCount = 1;
  s.encodings[0] = rotationEncoding;
  Source::Channel rot, trans, scale, f, rootT, rootR;
  rot.target = trans.target = f.target = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    const float a = 0.05f * float(i);
    rot.values.Append(std::initializer_list<float>{0, 0, std::sin(a), std::cos(a)}.begin(), 4);
    trans.values.Append(std::initializer_list<float>{float(i) * 0.1f, std::sin(a), 0}.begin(), 3);
    f.values.Add(std::sin(2 * a));
    rootT.values.Append(std::initializer_list<float>{0, 0, float(i) * 0.05f}.begin(), 3);
    rootR.values.Append(
        std::initializer_list<float>{0, std::sin(a / 4), 0, std::cos(a / 4)}.begin(), 4);
  }
  s.channels[Source::kRotation].Add(rot);
  s.channels[Source::kTranslation].Add(trans);
  s.channels[Source::kFloat].Add(f);
  Source::Channel cr = Channel(1, {0, 0.6f, 0, 0.8f});
  cr.constant = true;
  s.channels[Source::kRotation].Add(cr);
  Source::Channel cs = Channel(1, {2, 2, 2});
  cs.constant = true;
  s.channels[Source::kScale].Add(cs);
  s.hasRootTranslation = s.hasRootRotation = true;
  s.rootTranslation = rootT;
  s.rootRotation = rootR;
  for (int k = 0; k < 4; ++k)
    for (Source::Channel& c : s.channels[k])
      if (!c.constant) ChooseKeys(s, k, s.encodings[k], 0.0005f, c);
  ChooseKeys(s, Source::kRotation, Anim::kACT_None, 0.0001f, s.rootRotation);
  ChooseKeys(s, Source::kTranslation, Anim::kACT_None, 0.0001f, s.rootTranslation);
  return s;
}

TEST(CompressedClipTest, ChosenKeysKeepEveryFrameWithinTolerance) {
  for (uint8_t enc : {uint8_t(Anim::kACT_None), uint8_t(Anim::kACT_Smallest3_48)}) {
    Source s = FullClip(enc);
    Array<uint8_t> bytes(kMem_Temp1);
    ASSERT_TRUE(WriteCompressedClip(s, bytes));
    CompressedSkeletalAnimation* clip =
        CompressedSkeletalAnimation::Load(bytes.Data(), bytes.Count(), "full");
    ASSERT_NE(clip, nullptr);
    float error[5];
    MeasureError(s, clip->Header(), error);
    EXPECT_LT(error[0], enc == Anim::kACT_None ? 0.004f : 0.001f);  // the polynomial slerp
    EXPECT_LT(error[2], 0.0006f);
    EXPECT_LT(error[3], 0.0006f);
    EXPECT_LT(error[4], 0.0002f);
    // The clip's own answers: constants, untouched components, root motion.
    JointTransform pose[2] = {JointTransform::kIdentity, JointTransform::kIdentity};
    pose[0].scale = {3, 3, 3, 3};
    pose[1].translation = {7, 7, 7, 0};
    clip->SamplePose(pose, 0.5f, 2);
    EXPECT_EQ(pose[0].scale.x, 3.0f);  // no scale channel for joint 0
    EXPECT_EQ(pose[1].translation.x, 7.0f);
    EXPECT_EQ(pose[1].scale.y, 2.0f);
    EXPECT_NEAR(pose[1].rotation.y, 0.6f, 1e-4f);
    EXPECT_NEAR(pose[0].translation.x, 1.5f, 1e-3f);
    EXPECT_TRUE(clip->HasRootMotion());
    Transform delta;
    clip->GetRootMotionDelta(delta, 0.25f, 0.75f, 0);
    EXPECT_NEAR(std::hypot(delta.position.x, delta.position.z), 0.75f, 2e-3f);
    SampleMemoryRange range;
    ASSERT_TRUE(clip->GetSampleMemory(range, 2));
    EXPECT_EQ(range.Data(), clip->Header());
    delete clip;
  }
}

TEST(CompressedClipTest, PosesOfFewerJointsKeepTheCallersOtherEntries) {
  // Padding targets of the lists land in scratch, never past the caller's entries.
  Source s = FullClip(Anim::kACT_None);
  CompressedSkeletalAnimation* clip = Build(s);
  ASSERT_NE(clip, nullptr);
  JointTransform pose[2] = {JointTransform::kIdentity, JointTransform::kIdentity};
  pose[1].translation = {9, 9, 9, 9};
  clip->SamplePose(pose, 0.4f, 1);
  EXPECT_EQ(pose[1].translation.x, 9.0f);
  EXPECT_EQ(pose[1].rotation, quat::kIdentity);
  delete clip;
}

TEST(CompressedClipTest, RootWithoutFlagsIsIdentity) {
  Source s = FloatBlock(Anim::kACT_None);
  CompressedSkeletalAnimation* clip = Build(s);
  ASSERT_NE(clip, nullptr);
  JointTransform root;
  root.translation = {5, 5, 5, 5};
  // A hint that is not a block: nothing may read it.
  SampleCompressedRoot(root, 1.0f, reinterpret_cast<const uint8_t*>(16), clip->Header());
  EXPECT_EQ(root.translation, (vec4{0, 0, 0, 0}));
  EXPECT_EQ(root.rotation, quat::kIdentity);
  EXPECT_FALSE(clip->HasRootMotion());
  delete clip;
}

void Put16(Array<uint8_t>& b, uint32_t at, uint16_t v) { memcpy(b.Data() + at, &v, 2); }
void Put32(Array<uint8_t>& b, uint32_t at, uint32_t v) { memcpy(b.Data() + at, &v, 4); }
uint32_t Get32(const Array<uint8_t>& b, uint32_t at) {
  uint32_t v;
  memcpy(&v, b.Data() + at, 4);
  return v;
}
uint16_t Get16(const Array<uint8_t>& b, uint32_t at) {
  uint16_t v;
  memcpy(&v, b.Data() + at, 2);
  return v;
}
uint32_t FrameTable(const Array<uint8_t>& b) { return 72 + Get32(b, 72); }
uint32_t BlockAt(const Array<uint8_t>& b, uint32_t k) {
  return Get32(b, 72 + Get32(b, 68) + 8 * k);
}

TEST(CompressedClipTest, RefusesMalformedBlocks) {
  using Fix = std::function<void(Array<uint8_t>&)>;
  struct Case {
    const char* what;
    Fix fix;
    const char* message;
  } cases[] = {
      {"96 bytes", [](auto& b) { b.Resize(96); }, "header: size too small: 96"},
      {"below fixed size", [](auto& b) { Put16(b, 12, uint16_t(b.Count() + 1)); },
       "buffer shorter than the fixed size"},
      {"one entry", [](auto& b) { Put16(b, 22, 1); }, "frame table: entry count 1"},
      {"64 inner frames", [](auto& b) { Put16(b, FrameTable(b) + 2, 64); },
       "inner frame count above 63: 64"},
      {"frames not following", [](auto& b) { Put16(b, FrameTable(b) + 4, 9); },
       "first frame does not follow, block 1"},
      {"block past the buffer", [](auto& b) { Put32(b, 72 + Get32(b, 68) + 8, b.Count() + 8); },
       "block offset past the buffer"},
      {"next block", [](auto& b) { Put16(b, BlockAt(b, 0) + 32, 16); },
       "next-block offset does not name the next block, block 0"},
      {"short keys",
       [](auto& b) { Put16(b, BlockAt(b, 0) + 26, Get16(b, BlockAt(b, 0) + 26) - 2); },
       "keys shorter than the mask bits need, block 0"},
      {"short start values", [](auto& b) { Put16(b, BlockAt(b, 1) + 0, 8); },
       "rotations: start values shorter"},
      {"sections past", [](auto& b) { Put16(b, BlockAt(b, 3) + 28, 0xFFF0); },
       "sections past the buffer, block 3"},
      {"index entry", [](auto& b) { Put16(b, 96, 9); }, "rotations: index entry 9"},
      {"float index entry", [](auto& b) { Put16(b, 96 + 16 + 8 + 16 + 8, 5); },
       "floats: index entry 5"},
      {"duration", [](auto& b) { Put32(b, 4, 0x7FC00000); }, "duration is not a positive time"},
      {"fps", [](auto& b) { Put32(b, 8, 0); }, "frames per second not positive"},
      {"constant values", [](auto& b) { Put32(b, 80, b.Count()); },
       "scales: constant values past the buffer"},
  };
  Source s = FullClip(Anim::kACT_None);
  Array<uint8_t> good(kMem_Temp1);
  ASSERT_TRUE(WriteCompressedClip(s, good));
  for (const Case& c : cases) {
    Array<uint8_t> bytes = good;
    c.fix(bytes);
    const int64_t before = MemoryManager::Instance().Stats(kMem_AnimData).count;
    LogCapture log;
    CompressedSkeletalAnimation* clip =
        CompressedSkeletalAnimation::Load(bytes.Data(), bytes.Count(), "Walk.Anim");
    EXPECT_EQ(clip, nullptr) << c.what;
    delete clip;
    EXPECT_TRUE(log.Contains(c.message))
        << c.what << ": " << (log.Count() ? log.Lines()[0].text : "nothing logged");
    EXPECT_TRUE(log.Contains("\"Walk.Anim\"")) << c.what;
    EXPECT_EQ(MemoryManager::Instance().Stats(kMem_AnimData).count, before) << c.what;
  }
}

}  // namespace

namespace {

// Keys of every kind and encoding at the same frames, laid out in blocks of 32
// frames (31 inner: the four-lane search) and of 64 (63 inner: one lane at a
// time). Frames 32 and 96 start blocks in the first and are keys in the second,
// so both interpolate between the same values and must agree bit for bit.
// Fewer joints leave the vector lists more padding entries (all one target).
Source SameKeysInBlocksOf(uint32_t blockFrames, uint8_t rotation, uint8_t vectors,
                          uint32_t joints = 11) {
  Source s;
  s.fps = 30.0f;
  s.frameCount = 129;
  s.duration = 128.0f / 30.0f;
  s.blockFrames = blockFrames;
  s.jointCount = joints;
  s.floatCount = 6;
  s.encodings[Source::kRotation] = rotation;
  s.encodings[Source::kScale] = s.encodings[Source::kTranslation] = s.encodings[Source::kFloat] =
      vectors;
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int kind = 0; kind < 4; ++kind) {
    const uint32_t channels = kind == Source::kFloat ? 6 : joints;
    for (uint32_t c = 0; c < channels; ++c) {
      Source::Channel ch;
      ch.target = uint16_t(c);
      const float phase = float(next() % 1000) * 0.00628f;
      for (uint32_t f = 0; f < s.frameCount; ++f) {
        const float a = 1.4f * std::sin(0.09f * float(f) * float(c % 4 + 1) + phase);
        const float v[4] = {std::sin(a) * 0.6f, std::sin(a) * 0.8f, 0.0f, std::cos(a)};
        if (kind == Source::kRotation) ch.values.Append(v, 4);
        else ch.values.Append(v, Source::Components(kind));
      }
      // Channel 0 has no keys but the boundaries; the others a share of frames.
      const uint32_t share = c == 0 ? 0 : 1 + c % 5;
      ch.keyed.Resize(s.frameCount);
      for (uint32_t f = 0; f < s.frameCount; ++f)
        ch.keyed[f] = uint8_t(f == 32 || f == 96 || next() % 6 < share);
      s.channels[kind].Add(ch);
    }
  }
  return s;
}

}  // namespace

TEST(CompressedClipTest, NarrowAndWideBlocksAgreeBitForBit) {
  for (uint8_t rotation : {uint8_t(Anim::kACT_None), uint8_t(Anim::kACT_Smallest3_48)})
    for (uint8_t vectors : {uint8_t(Anim::kACT_None), uint8_t(Anim::kACT_Half)}) {
      CompressedSkeletalAnimation* narrow = Build(SameKeysInBlocksOf(32, rotation, vectors));
      CompressedSkeletalAnimation* wide = Build(SameKeysInBlocksOf(64, rotation, vectors));
      ASSERT_NE(narrow, nullptr);
      ASSERT_NE(wide, nullptr);
      for (uint32_t k = 0; k <= 1300; ++k) {
        const float time = float(k) * (4.3f / 1300.0f) - 0.02f;
        JointTransform a[16], b[16];
        float fa[8] = {}, fb[8] = {};
        for (uint32_t j = 0; j < 16; ++j) a[j] = b[j] = JointTransform::kIdentity;
        SampleCompressed(a, fa, 11, 6, time, nullptr, narrow->Header());
        SampleCompressed(b, fb, 11, 6, time, nullptr, wide->Header());
        ASSERT_EQ(memcmp(a, b, sizeof(JointTransform) * 11), 0)
            << "time " << time << " rotation " << int(rotation) << " vectors " << int(vectors);
        ASSERT_EQ(memcmp(fa, fb, sizeof(float) * 6), 0) << "time " << time;
      }
      delete narrow;
      delete wide;
    }
}

// Decoding only some targets (those that carry weight) gives those targets the
// bits of a whole decode, whichever neighbours share their groups; the others
// keep what the caller had.
TEST(CompressedClipTest, WantedTargetsDecodeAsInTheWholePose) {
  const uint64_t kMasks[] = {0x7FF, 0x001, 0x400, 0x555, 0x2AA, 0x0F0, 0x40F, 0x3C3, 0x000};
  for (uint8_t rotation : {uint8_t(Anim::kACT_None), uint8_t(Anim::kACT_Smallest3_48)})
    for (uint8_t vectors : {uint8_t(Anim::kACT_None), uint8_t(Anim::kACT_Half)})
      for (uint32_t blockFrames : {32u, 64u}) {
        CompressedSkeletalAnimation* clip =
            Build(SameKeysInBlocksOf(blockFrames, rotation, vectors));
        ASSERT_NE(clip, nullptr);
        for (uint32_t k = 0; k <= 260; ++k) {
          const float time = float(k) * (4.3f / 260.0f) - 0.02f;
          JointTransform whole[16];
          for (JointTransform& j : whole) j = JointTransform::kIdentity;
          SampleCompressed(whole, nullptr, 11, 0, time, nullptr, clip->Header());
          for (uint64_t mask : kMasks) {
            const uint64_t wanted[4] = {mask, 0, 0, 0};
            JointTransform some[16];
            for (JointTransform& j : some) j = {{7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}};
            const JointTransform before = some[0];
            SampleCompressed(some, nullptr, 11, 0, time, nullptr, clip->Header(), wanted);
            for (uint32_t j = 0; j < 11; ++j) {
              // Every channel of this clip is animated: an unwanted target is
              // never written.
              const JointTransform& expected = (mask >> j) & 1 ? whole[j] : before;
              ASSERT_EQ(memcmp(&some[j], &expected, sizeof(JointTransform)), 0)
                  << "joint " << j << " mask " << mask << " time " << time << " rotation "
                  << int(rotation) << " vectors " << int(vectors) << " block " << blockFrames;
            }
          }
        }
        delete clip;
      }
}

// The clip's key index finds the keys the masks name: every kind and encoding,
// whole and partial decodes (lists of rising targets and lists whose padding
// repeats a target), blocks short enough for it and too long (which it leaves
// to the masks), and an index handed the wrong clip is not used.
TEST(CompressedClipTest, KeyIndexSamplesAsTheMasksDo) {
  const uint64_t kMasks[] = {~0ull, 0x7FF, 0x555, 0x2AA, 0x40F, 0x1FF};
  for (uint8_t rotation : {uint8_t(Anim::kACT_None), uint8_t(Anim::kACT_Smallest3_48)})
    for (uint8_t vectors : {uint8_t(Anim::kACT_None), uint8_t(Anim::kACT_Half)})
      for (uint32_t blockFrames : {5u, 32u, 64u})
        for (uint32_t joints : {11u, 9u}) {
          CompressedSkeletalAnimation* clip =
              Build(SameKeysInBlocksOf(blockFrames, rotation, vectors, joints));
          CompressedSkeletalAnimation* other = Build(SameKeysInBlocksOf(32, rotation, vectors));
          ASSERT_NE(clip, nullptr);
          ASSERT_NE(other, nullptr);
          EXPECT_EQ(clip->KeyIndex() == nullptr, blockFrames == 64) << "block " << blockFrames;
          for (uint32_t k = 0; k <= 700; ++k) {
            const float time = float(k) * (4.4f / 700.0f) - 0.02f;
            for (uint64_t mask : kMasks) {
              const uint64_t wanted[4] = {mask, 0, 0, 0};
              const uint64_t* want = mask == ~0ull ? nullptr : wanted;
              JointTransform plain[16], indexed[16], foreign[16];
              float fp[8] = {}, fi[8] = {}, ff[8] = {};
              for (uint32_t j = 0; j < 16; ++j)
                plain[j] = indexed[j] = foreign[j] = {{7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}};
              const uint8_t* h = clip->Header();
              SampleCompressed(plain, fp, 11, 6, time, nullptr, h, want);
              SampleCompressed(indexed, fi, 11, 6, time, nullptr, h, want, clip->KeyIndex());
              SampleCompressed(foreign, ff, 11, 6, time, nullptr, h, want, other->KeyIndex());
              ASSERT_EQ(memcmp(plain, indexed, sizeof(JointTransform) * 11), 0)
                  << "time " << time << " mask " << mask << " rotation " << int(rotation)
                  << " vectors " << int(vectors) << " block " << blockFrames << " joints "
                  << joints;
              ASSERT_EQ(memcmp(fp, fi, sizeof(float) * 6), 0) << "time " << time;
              ASSERT_EQ(memcmp(plain, foreign, sizeof(JointTransform) * 11), 0) << "time " << time;
              ASSERT_EQ(memcmp(fp, ff, sizeof(float) * 6), 0) << "time " << time;
            }
          }
          delete clip;
          delete other;
        }
}

// A sampler's key cache gives the bits of sampling without it, step after step:
// times moving on by a frame, by less and by more, backwards and jumping across
// blocks, the wanted targets and the last joint changing between steps, short
// and padded lists, lists longer than sixteen channels, and eights of channels
// that run on from past the first or break after four (the wide search reads a
// run's index lanes at once). A cache made for another clip is not used.
TEST(CompressedClipTest, KeyCacheSamplesAsWithout) {
  const uint64_t kMasks[] = {~0ull, ~0ull, 0x7FF, 0x555,      0x555,
                             0x2AA, 0x40F, 0x1FF, 0xFFFFFF00, 0xF0F0F0F0F};
  const float kSteps[] = {1.0f, 1.0f, 1.0f, 0.5f,  1.0f, -1.0f,
                          2.7f, 1.0f, 0.0f, 31.0f, 1.0f, -40.0f};
  for (uint8_t rotation : {uint8_t(Anim::kACT_None), uint8_t(Anim::kACT_Smallest3_48)})
    for (uint8_t vectors : {uint8_t(Anim::kACT_None), uint8_t(Anim::kACT_Half)})
      for (uint32_t blockFrames : {5u, 32u})
        for (uint32_t joints : {11u, 9u, 37u}) {
          // Poses as long as the lists, padding included.
          const uint32_t checked = joints > 11 ? joints : 11;
          CompressedSkeletalAnimation* clip =
              Build(SameKeysInBlocksOf(blockFrames, rotation, vectors, joints));
          CompressedSkeletalAnimation* other = Build(SameKeysInBlocksOf(32, rotation, vectors));
          ASSERT_NE(clip, nullptr);
          ASSERT_NE(other, nullptr);
          CompressedKeyCache* cache = CreateKeyCache(*clip);
          CompressedKeyCache* foreign = CreateKeyCache(*other);
          ASSERT_NE(cache, nullptr);
          ASSERT_NE(foreign, nullptr);
          float time = -0.02f;
          for (uint32_t k = 0; k < 900; ++k) {
            time += kSteps[k % 12] / 30.0f;
            if (time < -0.02f || time > 4.4f) time = float(k % 7) * 0.3f;
            const uint64_t mask = kMasks[(k / 5) % std::size(kMasks)];
            const uint64_t wanted[4] = {mask, 0, 0, 0};
            const uint64_t* want = k % 16 == 3 ? nullptr : wanted;
            const uint8_t count = uint8_t(k % 40 < 30 ? checked : 4 + k % 5);
            JointTransform plain[40], cached[40], other16[40];
            float fp[8] = {}, fc[8] = {}, fo[8] = {};
            for (uint32_t j = 0; j < 40; ++j)
              plain[j] = cached[j] = other16[j] = {{7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}};
            const uint8_t* h = clip->Header();
            SampleCompressed(plain, fp, count, 6, time, nullptr, h, want, clip->KeyIndex());
            SampleCompressed(cached, fc, count, 6, time, nullptr, h, want, clip->KeyIndex(), cache);
            SampleCompressed(other16, fo, count, 6, time, nullptr, h, want, clip->KeyIndex(),
                             foreign);
            ASSERT_EQ(memcmp(plain, cached, sizeof(JointTransform) * checked), 0)
                << "step " << k << " time " << time << " mask " << mask << " count " << int(count)
                << " rotation " << int(rotation) << " vectors " << int(vectors) << " block "
                << blockFrames << " joints " << joints;
            ASSERT_EQ(memcmp(fp, fc, sizeof(float) * 6), 0) << "step " << k;
            ASSERT_EQ(memcmp(plain, other16, sizeof(JointTransform) * checked), 0) << "step " << k;
          }
          FreeKeyCache(cache);
          FreeKeyCache(foreign);
          delete clip;
          delete other;
        }
}

// Both built forms of the cached decode give the same bits, step after step,
// over rotations of mixed arcs and vectors of either encoding. The wanted sets
// end the list on a full pair of fours, a lone four and part of one (the wide
// rotation form computes eight channels and stores only those listed; the wide
// vector blend takes eight while eight are listed, the rest four at a time);
// others run on from past the first channel or break after four.
TEST(CompressedClipTest, KeyCacheFormsGiveTheSameBits) {
  constexpr uint64_t kWanted[] = {0x1FFFFFFFFFull, 0xFFFFFFFFFull, 0x1555555555ull,
                                  0x16ull,         0xFFFFFF00ull,  0xF0F0F0F0Full};
  for (uint8_t vectors : {uint8_t(Anim::kACT_None), uint8_t(Anim::kACT_Half)})
    for (uint64_t mask : kWanted) {
      CompressedSkeletalAnimation* clip =
          Build(SameKeysInBlocksOf(32, Anim::kACT_Smallest3_48, vectors, 37));
      ASSERT_NE(clip, nullptr);
      CompressedKeyCache* forms[2] = {CreateKeyCache(*clip), CreateKeyCache(*clip)};
      ASSERT_NE(forms[0], nullptr);
      ASSERT_NE(forms[1], nullptr);
      const uint64_t wanted[4] = {mask, 0, 0, 0};
      for (uint32_t k = 0; k < 300; ++k) {
        const float time = float(k) * (1.0f / 30.0f) + (k % 3 == 0 ? 0.004f : 0.0f);
        JointTransform pose[2][40];
        for (uint32_t f = 0; f < 2; ++f) {
          for (JointTransform& j : pose[f]) j = JointTransform::kIdentity;
          pose_kernels::AllowAvx2(f == 1);
          SampleCompressed(pose[f], nullptr, 37, 0, time, nullptr, clip->Header(), wanted,
                           clip->KeyIndex(), forms[f]);
        }
        pose_kernels::AllowAvx2(true);
        ASSERT_EQ(memcmp(pose[0], pose[1], sizeof(pose[0])), 0)
            << "step " << k << " vectors " << int(vectors) << " wanted " << mask;
      }
      FreeKeyCache(forms[0]);
      FreeKeyCache(forms[1]);
      delete clip;
    }
}

// The index keeps a block's key pairs by frame only where its keys are dense
// enough to pay for them: a clip whose blocks are keyed on every frame and on
// none but their boundaries in turn samples, step by step through a key cache,
// as without the index, in either built form. Forty joints: runs of eight
// channels, a lone four, and wanted sets that break the runs.
TEST(CompressedClipTest, FrameRowsServeTheBlocksThatHoldThem) {
  struct Case {
    uint64_t wanted;  // ~0: every joint
    float step;       // frames a sample
  };
  const Case kCases[] = {{~0ull, 1.0f},
                         {~0ull, 0.37f},
                         {0xFFFFFF00F0ull, 1.0f},
                         {0x5555555555ull, 2.5f},
                         {0x8000000001ull, 1.0f}};
  constexpr uint32_t kJoints = 40, kBlock = 16;
  Source s;
  s.fps = 30.0f;
  s.frameCount = 4 * kBlock + 1;
  s.duration = float(s.frameCount - 1) / s.fps;
  s.blockFrames = kBlock;
  s.jointCount = kJoints;
  s.encodings[Source::kRotation] = Anim::kACT_Smallest3_48;
  s.encodings[Source::kTranslation] = Anim::kACT_Half;
  for (int kind : {Source::kRotation, Source::kTranslation})
    for (uint32_t j = 0; j < kJoints; ++j) {
      Source::Channel ch;
      ch.target = uint16_t(j);
      ch.keyed.Resize(s.frameCount);
      for (uint32_t f = 0; f < s.frameCount; ++f) {
        const float a = 0.9f * std::sin(0.21f * float(f) + 0.5f * float(j));
        const float v[4] = {std::sin(a) * 0.6f, std::sin(a) * 0.8f, 0.0f, std::cos(a)};
        ch.values.Append(v, Source::Components(kind));
        // Blocks 0 and 2 keyed on every frame, 1 and 3 at their boundaries only.
        ch.keyed[f] = uint8_t(f % kBlock == 0 || (f / kBlock) % 2 == 0);
      }
      s.channels[kind].Add(ch);
    }
  CompressedSkeletalAnimation* clip = Build(s);
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(clip->KeyIndex(), nullptr);
  for (const Case& c : kCases) {
    const uint64_t wanted[4] = {c.wanted, 0, 0, 0};
    const uint64_t* want = c.wanted == ~0ull ? nullptr : wanted;
    CompressedKeyCache* forms[2] = {CreateKeyCache(*clip), CreateKeyCache(*clip)};
    ASSERT_NE(forms[0], nullptr);
    ASSERT_NE(forms[1], nullptr);
    for (uint32_t k = 0; float(k) * c.step <= float(s.frameCount); ++k) {
      const float time = float(k) * c.step / s.fps;
      JointTransform plain[kJoints], pose[2][kJoints];
      for (JointTransform& j : plain) j = JointTransform::kIdentity;
      SampleCompressed(plain, nullptr, kJoints, 0, time, nullptr, clip->Header(), want);
      for (uint32_t f = 0; f < 2; ++f) {
        for (JointTransform& j : pose[f]) j = JointTransform::kIdentity;
        pose_kernels::AllowAvx2(f == 1);
        SampleCompressed(pose[f], nullptr, kJoints, 0, time, nullptr, clip->Header(), want,
                         clip->KeyIndex(), forms[f]);
      }
      pose_kernels::AllowAvx2(true);
      for (uint32_t f = 0; f < 2; ++f)
        ASSERT_EQ(memcmp(plain, pose[f], sizeof(plain)), 0)
            << "step " << k << " time " << time << " wanted " << c.wanted << " avx2 " << f;
    }
    FreeKeyCache(forms[0]);
    FreeKeyCache(forms[1]);
  }
  delete clip;
}

// Half-float translations decode each key as FastHalfToFloat reads its bits
// (sign, exponent and mantissa fields at their edges, the largest exponent and
// the smallest too), then blend as a + (b - a) t: without the index, with it,
// through a key cache, in either built form. Twelve joints: the wide blend takes
// eight and leaves four.
TEST(CompressedClipTest, HalfKeysDecodeAsTheScalarConversion) {
  const uint16_t kHalves[] = {0x0001, 0x8001, 0x03FF, 0x83FF, 0x0400, 0x8400, 0x3C00, 0xBC00,
                              0x3555, 0xC2AA, 0x7BFF, 0xFBFF, 0x7C00, 0xFC00, 0x0000, 0x5A5A};
  constexpr uint32_t kJoints = 12;
  Source s;
  s.fps = 1.0f;
  s.duration = 1.0f;
  s.frameCount = 2;
  s.blockFrames = 1;
  s.jointCount = kJoints;
  s.encodings[Source::kTranslation] = Anim::kACT_Half;
  auto half = [&kHalves](uint32_t j, uint32_t c, uint32_t f) {
    return kHalves[(3 * j + c + 5 * f) % 16];
  };
  for (uint32_t j = 0; j < kJoints; ++j) {
    Source::Channel ch;
    ch.target = uint16_t(j);
    for (uint32_t f = 0; f < 2; ++f)
      for (uint32_t c = 0; c < 3; ++c) {
        const float v = HalfToFloat(half(j, c, f));
        uint32_t bits;
        memcpy(&bits, &v, 4);
        ASSERT_EQ(FloatToHalf(bits), half(j, c, f));
        ch.values.Add(v);
      }
    s.channels[Source::kTranslation].Add(ch);
  }
  CompressedSkeletalAnimation* clip = Build(s);
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(clip->KeyIndex(), nullptr);
  for (float t : {0.0f, 0.25f, 0.5f, 0.75f}) {
    JointTransform want[16];
    for (uint32_t j = 0; j < kJoints; ++j)
      for (uint32_t c = 0; c < 3; ++c) {
        const float a = FastHalfToFloat(half(j, c, 0)), b = FastHalfToFloat(half(j, c, 1));
        want[j].translation[c] = a + (b - a) * t;
      }
    for (bool avx2 : {false, true})
      for (int path = 0; path < 3; ++path) {
        CompressedKeyCache* cache = path == 2 ? CreateKeyCache(*clip) : nullptr;
        const CompressedKeyIndex* index = path != 0 ? clip->KeyIndex() : nullptr;
        JointTransform got[16];
        pose_kernels::AllowAvx2(avx2);
        // Twice: the second sample finds its pairs held.
        for (int pass = 0; pass < 2; ++pass)
          SampleCompressed(got, nullptr, kJoints, 0, t, nullptr, clip->Header(), nullptr, index,
                           cache);
        pose_kernels::AllowAvx2(true);
        for (uint32_t j = 0; j < kJoints; ++j)
          for (uint32_t c = 0; c < 3; ++c)
            EXPECT_EQ(std::bit_cast<uint32_t>(got[j].translation[c]),
                      std::bit_cast<uint32_t>(want[j].translation[c]))
                << "joint " << j << " component " << c << " t " << t << " avx2 " << avx2 << " path "
                << path;
        FreeKeyCache(cache);
      }
  }
  delete clip;
}

// Samples the 40-joint, two-frame clip of `s` at 64 times between its keys: every
// joint's rotation has the bits `blend` gives for its keys, without the index,
// with it and through a key cache, in either built form.
template <class Blend>
void ExpectRotationsBlendAs(const Source& s, const quat* start, const quat* end, Blend blend) {
  CompressedSkeletalAnimation* clip = Build(s);
  ASSERT_NE(clip, nullptr);
  for (bool avx2 : {false, true})
    for (int path = 0; path < 3; ++path) {
      CompressedKeyCache* cache = path == 2 ? CreateKeyCache(*clip) : nullptr;
      const CompressedKeyIndex* index = path != 0 ? clip->KeyIndex() : nullptr;
      pose_kernels::AllowAvx2(avx2);
      uint32_t apart = 0;
      std::string first;
      for (uint32_t k = 0; k < 64; ++k) {
        const float time = float(k) * (s.duration / 64.0f);
        const float frame = time * s.fps;
        const float t = frame - std::floor(frame);
        JointTransform pose[40];
        for (JointTransform& p : pose) p = JointTransform::kIdentity;
        SampleCompressed(pose, nullptr, 40, 0, time, nullptr, clip->Header(), nullptr, index,
                         cache);
        for (uint32_t j = 0; j < 40; ++j) {
          const quat expected = blend(start[j], end[j], t);
          if (memcmp(&pose[j].rotation, &expected, sizeof(quat)) == 0) continue;
          if (apart++ == 0) first = "joint " + std::to_string(j) + " time " + std::to_string(time);
        }
      }
      pose_kernels::AllowAvx2(true);
      EXPECT_EQ(apart, 0u) << "first " << first << ", avx2 " << avx2 << " path " << path;
      FreeKeyCache(cache);
    }
  delete clip;
}

// Smallest-three rotations blend exactly as quat::Slerp does, over arcs from
// none to nearly half a turn (both arc cosine forms and the linear blend).
TEST(CompressedClipTest, SmallestThreeBlendsMatchTheScalarSlerp) {
  Source s;
  s.fps = 30.0f;
  s.frameCount = 2;
  s.duration = 1.0f / 30.0f;
  s.jointCount = 40;
  s.encodings[Source::kRotation] = Anim::kACT_Smallest3_48;
  quat start[40], end[40];
  for (uint32_t j = 0; j < 40; ++j) {
    const float half = 0.5f * float(j) * (3.1f / 39.0f);
    const float from[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const float to[4] = {std::sin(half) * 0.6f, 0.0f, std::sin(half) * 0.8f, std::cos(half)};
    Source::Channel ch;
    ch.target = uint16_t(j);
    ch.values.Append(from, 4);
    ch.values.Append(to, 4);
    s.channels[Source::kRotation].Add(ch);
    quat::Unpack48(quat::Pack48({from[0], from[1], from[2], from[3]}), start[j]);
    quat::Unpack48(quat::Pack48({to[0], to[1], to[2], to[3]}), end[j]);
  }
  ExpectRotationsBlendAs(s, start, end, [](quat a, quat b, float t) {
    quat q;
    quat::Slerp(q, a, b, t);
    return q;
  });
}

// Float rotations blend exactly as FastSlerp does, over arcs from none past a
// half turn (the shorter arc then flips the next key) and the linear blend.
TEST(CompressedClipTest, FloatRotationBlendsMatchFastSlerp) {
  Source s;
  s.fps = 30.0f;
  s.frameCount = 2;
  s.duration = 1.0f / 30.0f;
  s.jointCount = 40;
  s.encodings[Source::kRotation] = Anim::kACT_None;
  quat start[40], end[40];
  for (uint32_t j = 0; j < 40; ++j) {
    const float half = float(j) * (3.0f / 39.0f);
    start[j] = {0.0f, std::sin(0.1f * float(j)), 0.0f, std::cos(0.1f * float(j))};
    end[j] = {std::sin(half) * 0.6f, 0.0f, std::sin(half) * 0.8f, std::cos(half)};
    Source::Channel ch;
    ch.target = uint16_t(j);
    ch.values.Append(&start[j].x, 4);
    ch.values.Append(&end[j].x, 4);
    s.channels[Source::kRotation].Add(ch);
  }
  ExpectRotationsBlendAs(s, start, end, FastSlerp);
}
