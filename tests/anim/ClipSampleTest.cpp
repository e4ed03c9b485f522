/*
 * Checks sampling of uncompressed and pose clips, the root motion of a time span, and the stored
 * form of a clip. Most tests start from one small hand-made clip and change it as needed. For the
 * stored form, one helper writes a clip to bytes and another reads bytes back, so a test can
 * compare round trips or damage the bytes in between. The damage is done at fixed offsets, which
 * hold only while the hand-made clip keeps its names and key counts.
 */
#include "anim/SkeletalAnimation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "resources/BinaryStreamWriter.h"
#include "resources/MemFile.h"
#include "support/LogCapture.h"

namespace {

// The caller deletes the clip. The first track has two translation keys but a single rotation key,
// and the second has no keys, so one clip covers interpolation, holding and empty lists.
UncompressedSkeletalAnimation* LinearClip() {
  auto* clip = new (kMem_AnimData) UncompressedSkeletalAnimation;
  clip->m_duration = 1.0f;
  clip->m_tracks.Resize(2);
  AnimTrack& t = clip->m_tracks[0];
  t.name = Name("Pelvis");
  t.translations.Add({{0, 0, 0}, 0.0f});
  t.translations.Add({{10, 20, 30}, 1.0f});
  t.rotations.Add({{0, 0, 0.6f, 0.8f}, 0.5f});
  clip->m_tracks[1].name = Name("Spine");
  clip->m_floatTracks.Resize(1);
  clip->m_floatTracks[0].keys.Add({0.0f, 0.0f});
  clip->m_floatTracks[0].keys.Add({10.0f, 1.0f});
  clip->m_rigName.Assign("Walker");
  return clip;
}

TEST(ClipSampleTest, KeyListsInterpolateAndHoldTheLastKey) {
  UncompressedSkeletalAnimation* clip = LinearClip();
  // Between keys the value is linear: 0.25 s of the way from 0 to 10 gives 2.5. A time outside the
  // keys gives the last key on either side, so -0.5 yields 10, not 0.
  struct Case {
    float time, x;
  } cases[] = {{0.25f, 2.5f}, {1.5f, 10.0f}, {-0.5f, 10.0f}, {0.0f, 0.0f}, {1.0f, 10.0f}};
  for (const Case& c : cases) {
    JointTransform pose[2] = {JointTransform::kIdentity, JointTransform::kIdentity};
    clip->SamplePose(pose, c.time, 2);
    EXPECT_FLOAT_EQ(pose[0].translation.x, c.x) << c.time;
    EXPECT_EQ(pose[0].rotation, (quat{0, 0, 0.6f, 0.8f})) << c.time;  // one key holds
    EXPECT_EQ(pose[0].scale, (vec4{1, 1, 1, 1}));                     // no scale keys
    EXPECT_EQ(pose[1].translation, (vec4{0, 0, 0, 0}));
    float f = -1.0f;
    clip->SampleFloatChannels(&f, c.time, 1);
    EXPECT_FLOAT_EQ(f, c.x) << c.time;
  }
  EXPECT_FALSE(clip->HasRootMotion());
  SampleMemoryRange range;
  EXPECT_FALSE(clip->GetSampleMemory(range, 2));
  delete clip;
}

TEST(ClipSampleTest, RootMotionDeltaFollowsLoops) {
  UncompressedSkeletalAnimation* clip = LinearClip();
  clip->m_duration = 2.0f;
  clip->m_root.translations.Add({{0, 0, 0}, 0.0f});
  clip->m_root.translations.Add({{0, 0, 4}, 2.0f});
  ASSERT_TRUE(clip->HasRootMotion());
  // The root moves 4 in 2 s, so the delta is z(t1) - z(t0) + 4 * loops. From 1.5 to 0.5 with one
  // loop that is 1 - 3 + 4 = 2; from 0.5 to 1.5 with -1 loops it is 3 - 1 - 4 = -2.
  struct Case {
    float t0, t1;
    int32_t loops;
    float z;
  } cases[] = {{0.7f, 0.7f, 0, 0.0f}, {1.5f, 0.5f, 1, 2.0f},   {0.0f, 2.0f, 0, 4.0f},
               {0.5f, 1.5f, 0, 2.0f}, {0.5f, 1.5f, -1, -2.0f}, {0.0f, 0.0f, 2, 8.0f}};
  for (const Case& c : cases) {
    Transform d;
    clip->GetRootMotionDelta(d, c.t0, c.t1, c.loops);
    EXPECT_NEAR(d.position.z, c.z, 1e-5f) << c.t0 << " " << c.t1 << " " << c.loops;
    EXPECT_EQ(d.rotation, quat::kIdentity);
  }
  delete clip;
}

TEST(ClipSampleTest, PoseClipsCopyAtMostTheirJoints) {
  JointTransform source[30];
  for (int i = 0; i < 30; ++i) {
    source[i] = JointTransform::kIdentity;
    source[i].translation.x = float(i);
  }
  PoseAnimation clip(source, 30);
  JointTransform out[40];
  // The 7 marks joints the clip has not written: joint 29 loses it, as the whole transform is
  // replaced, and joint 30, past the clip's 30, keeps it.
  for (JointTransform& j : out) j = JointTransform::kIdentity, j.translation.y = 7.0f;
  clip.SamplePose(out, 0.3f, 40);
  EXPECT_EQ(out[29].translation.x, 29.0f);
  EXPECT_EQ(out[29].translation.y, 0.0f);
  EXPECT_EQ(out[30].translation.y, 7.0f);
  EXPECT_EQ(clip.GetDuration(), 1.0f);
  float floats[3] = {1, 2, 3};
  // A pose clip has no float channels, yet it zeroes the outputs asked for instead of leaving
  // them.
  clip.SampleFloatChannels(floats, 0.0f, 3);
  EXPECT_EQ(floats[2], 0.0f);
  SampleMemoryRange range;
  ASSERT_TRUE(clip.GetSampleMemory(range, 40));
  EXPECT_EQ(range.Size() >= 30 * 48, true);
  Transform d;
  // Even three loops give no movement, as a pose has no root motion.
  clip.GetRootMotionDelta(d, 0.0f, 1.0f, 3);
  EXPECT_EQ(d.position, (vec3{0, 0, 0}));
}

// The stored form of a clip: the kind word and the uncompressed form.
Array<uint8_t> Stored(const SkeletalAnimation& clip, ByteOrder order) {
  MemFile* h = MemFile::Create("clip");
  MemFile* d = MemFile::Create("data");
  BinaryStreamWriter hw(h, order), dw(d, order);
  EXPECT_TRUE(clip.Write(hw, dw));
  Array<uint8_t> out(kMem_Temp1);
  // The bytes are copied before the file that holds them is deleted. Only the first stream is
  // returned; the second is dropped, and ReadBack passes null in its place.
  out.Append(h->Data(), uint32_t(h->GetSize()));
  delete h;
  delete d;
  return out;
}

// Gives null when the form is refused; otherwise the caller deletes the clip. The name passed here
// is the one expected in the log messages.
SkeletalAnimation* ReadBack(const Array<uint8_t>& bytes, ByteOrder order) {
  MemFile file("clip", bytes.Data(), bytes.Count(), true);
  BinaryStreamReader reader(&file, order);
  return ReadSkeletalAnimation(reader, order, nullptr, false, "Idle.Anim");
}

TEST(ClipSampleTest, UncompressedFormRoundTripsInEitherByteOrder) {
  UncompressedSkeletalAnimation* clip = LinearClip();
  clip->m_floatPairs.Add(1.5f);
  clip->m_floatPairs.Add(2.5f);
  clip->m_objects.Resize(1);
  clip->m_objects[0].value = 77;
  for (ByteOrder order : {ByteOrder::kLittleEndian, ByteOrder::kBigEndian}) {
    const Array<uint8_t> bytes = Stored(*clip, order);
    SkeletalAnimation* back = ReadBack(bytes, order);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetKind(), kAnimKind_Uncompressed);
    auto* u = static_cast<UncompressedSkeletalAnimation*>(back);
    EXPECT_EQ(u->m_tracks[0].name, Name("Pelvis"));
    EXPECT_EQ(u->m_tracks[0].translations[1].value, (vec3{10, 20, 30}));
    EXPECT_EQ(u->m_floatPairs[1], 2.5f);
    EXPECT_EQ(u->m_objects[0].value, 77u);
    // Only the stored value comes back; the pointer beside it stays null after reading.
    EXPECT_EQ(u->m_objects[0].object, nullptr);
    EXPECT_STREQ(u->m_rigName.CStr(), "Walker");
    // Writing the clip read back must give the same bytes, which also covers fields not compared
    // one by one above.
    const Array<uint8_t> again = Stored(*u, order);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.Data()), again.Count()),
              std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
    delete back;
  }
  // Swapped bytes read in our own order fail at the first tag.
  LogCapture log;
  EXPECT_EQ(ReadBack(Stored(*clip, ByteOrder::kBigEndian), ByteOrder::kLittleEndian), nullptr);
  // The number is 0x61736375, the same word that the malformed-form test puts over the start tag.
  EXPECT_TRUE(log.Contains("start tag: wrong value 1634952053"));
  delete clip;
}

// Uses memcpy because offsets such as 67 and 99 are not multiples of 4. The word goes in with the
// machine's own byte order, so it suits the little-endian form on a little-endian machine.
void PutWord(Array<uint8_t>& b, uint32_t at, uint32_t v) { memcpy(b.Data() + at, &v, 4); }

TEST(ClipSampleTest, RefusesMalformedUncompressedForms) {
  UncompressedSkeletalAnimation* clip = LinearClip();
  const Array<uint8_t> good = Stored(*clip, ByteOrder::kLittleEndian);
  delete clip;
  // Offsets: kind 0, tag 4, duration 8, second float 12, value 16, track count 20,
  // first name's length 24, "Pelvis" 28, value 35, rotation count 39, the key 43,
  // scale count 63, translation count 67, its keys 71 (time of the second at 99).
  using Fix = std::function<void(Array<uint8_t>&)>;
  // A translation key is three floats and a time, 16 bytes, so the second key's time lies at 71 +
  // 16 + 12 = 99; zeroing it makes both times equal. The key count 0x10000000 times 16 is 2^32,
  // which wraps to 0 in 32 bits, so a size check using such a product would let it through.
  // 0xBF800000 is the float -1.
  struct Case {
    const char* what;
    Fix fix;
    const char* message;
  } cases[] = {
      {"kind", [](auto& b) { PutWord(b, 0, 2); }, "kind: 2 is not a stored clip kind"},
      {"start tag", [](auto& b) { PutWord(b, 4, 0x61736375); }, "start tag: wrong value"},
      {"end tag", [](auto& b) { b[b.Count() - 1] ^= 1; }, "end tag: wrong value"},
      {"track count", [](auto& b) { PutWord(b, 20, 1000000); },
       "joint tracks: count past the remaining bytes: 1000000"},
      {"key count", [](auto& b) { PutWord(b, 67, 0x10000000); },
       "joint tracks: key count past the remaining bytes: 268435456"},
      {"equal times", [](auto& b) { PutWord(b, 99, 0); },
       "keys of joint track 0 do not rise in time"},
      {"duration", [](auto& b) { PutWord(b, 8, 0xBF800000); },
       "duration -1 is not a positive time"},
      {"cut", [](auto& b) { b.Resize(b.Count() - 6); }, "rig name: cut short"},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy, so the first fault met is the one under test.
    Array<uint8_t> bytes = good;
    c.fix(bytes);
    // Created anew for each case, so a message from an earlier one cannot satisfy the checks
    // below.
    LogCapture log;
    SkeletalAnimation* back = ReadBack(bytes, ByteOrder::kLittleEndian);
    EXPECT_EQ(back, nullptr) << c.what;
    delete back;
    EXPECT_TRUE(log.Contains(c.message))
        << c.what << ": " << (log.Count() ? log.Lines()[0].text : "nothing logged");
    EXPECT_TRUE(log.Contains("\"Idle.Anim\"")) << c.what;
  }
}

}  // namespace
