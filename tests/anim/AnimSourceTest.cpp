/*
 * Turns rig and clip text into runtime objects and compares what they hold or play back with the
 * text. Rig text goes through ParseRigSource into a RigBuilder, whose Build makes the Rig; clip
 * text goes through ParseClipSource into a ClipSource, which CompileClip joins with that rig into
 * an AnimResource. The rig has to exist before the compile, because track names are resolved
 * against its joints and channels. Sampled poses, channels and root motion are then checked
 * against hand-worked values or against ClipSource::Evaluate. The last test feeds broken text and
 * looks for the message and, where there is one, the line number.
 */
#include "anim/AnimSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/Rig.h"
#include "support/LogCapture.h"

namespace {

// The joint's parent follows its name, with '-' for the root, and must be defined earlier. Bounds
// list the minimum corner and then the maximum, so the largest y is 2. The second level keeps the
// first two joints, Root and Pelvis.
const char kRigText[] =
    "# a small rig\n"
    "joint Root - t 0 0 0\n"
    "joint Pelvis Root t 0 1 0\n"
    "joint Head Pelvis t 0 0.5 0 r 0 0 0 1 s 1 1 1\n"
    "levels 3 2\n"
    "channel Jaw\n"
    "bounds -1 0 -1 1 2 1\n";

// The caller deletes the rig. The check is an EXPECT because a gtest ASSERT returns without a
// value and cannot stand in a function that returns one. The length leaves out the literal's
// closing zero byte, which is not part of the text.
Rig* SourceRig() {
  RigBuilder b;
  EXPECT_TRUE(ParseRigSource(kRigText, sizeof kRigText - 1, b, "small"));
  return b.Build("small");
}

TEST(AnimSourceTest, RigTextCarriesRagdollCapsulesAndSpheres) {
  const char text[] =
      "joint Root -\njoint Leg Root t 0 1 0\nlevels 2\n"
      "capsule Leg 0 0 0 0 -0.5 0 0.08\nsphere Root 0 0.2 0 0.12\n";
  RigBuilder b;
  ASSERT_TRUE(ParseRigSource(text, sizeof text - 1, b, "shapes"));
  ASSERT_TRUE(b.hasExtension);
  // Two shapes of 8 words: one leading integer, then seven floats for the first end, the second
  // end and the radius. The capsule fills words 0 to 7 and the sphere words 8 to 15.
  ASSERT_EQ(b.extensionWords.Count(), 16u);
  float f[7];
  EXPECT_EQ(b.extensionWords[0], 1u);
  // The words are integers that carry float bits, so they are copied as bytes; a conversion by
  // value would give other numbers. f[4] is the y of the second end and f[6] the radius.
  memcpy(f, &b.extensionWords[1], sizeof f);
  EXPECT_FLOAT_EQ(f[4], -0.5f);
  EXPECT_FLOAT_EQ(f[6], 0.08f);
  EXPECT_EQ(b.extensionWords[8], 0u);
  memcpy(f, &b.extensionWords[9], sizeof f);
  // A sphere's two ends are its centre.
  EXPECT_FLOAT_EQ(f[1], 0.2f);
  EXPECT_FLOAT_EQ(f[4], 0.2f);
  EXPECT_FLOAT_EQ(f[6], 0.12f);
  std::unique_ptr<Rig> rig(b.Build("shapes"));
  ASSERT_NE(rig, nullptr);
  ASSERT_NE(rig->m_extension, nullptr);
  // One record for each shape, so Build has split the 16 words again.
  EXPECT_EQ(rig->m_extension->records.Count(), 2u);
}

TEST(AnimSourceTest, RigTextBuildsTheRig) {
  Rig* rig = SourceRig();
  ASSERT_NE(rig, nullptr);
  EXPECT_EQ(rig->m_jointCount, 3u);
  // Head is joint 2 and its parent Pelvis is joint 1, the order of the lines in the text.
  EXPECT_EQ(rig->m_parents[2], 1);
  EXPECT_EQ(rig->m_jointsPerLevel[1], 2);
  EXPECT_STREQ(rig->ChannelName(0), "Jaw");
  EXPECT_EQ(rig->m_boundsMax.y, 2.0f);
  delete rig;
}

TEST(AnimSourceTest, ClipsCompileBothWays) {
  Rig* rig = SourceRig();
  // Tracks are keyed at frames 0 and 10 alone, so the samples taken below at half and quarter time
  // test interpolation. The duration is 1, which makes a time in seconds and a share of the clip
  // the same number.
  const char kClip[] =
      "rig Small\nfps 10\nduration 1\nloop 0 1\n"
      "rotation Head 0 0 0 0 1\nrotation Head 10 0 0.7071068 0 0.7071068\n"
      "translation Pelvis 0 0 1 0\ntranslation Pelvis 10 0 1 2\n"
      "float Jaw 0 0\nfloat Jaw 10 1\n"
      "root translation 0 0 0 0\nroot translation 10 0 0 3\n"
      "event 0.5 AnimEvent_LoopWindow{JointName=Head;}\n";
  ClipSource source;
  ASSERT_TRUE(ParseClipSource(kClip, sizeof kClip - 1, source, "clip"));
  // Ten intervals of 0.1 s need 11 frames, because both ends of the clip count.
  EXPECT_EQ(source.FrameCount(), 11u);
  AnimCompressionParams params;
  // The same checks run on both encodings, so their tolerances are wide enough for the compressed
  // one.
  for (bool uncompressed : {false, true}) {
    ClipReport report;
    AnimResource* r = CompileClip(source, *rig, params, uncompressed, "clip", &report);
    ASSERT_NE(r, nullptr) << uncompressed;
    EXPECT_EQ(r->m_clip->GetKind(), uncompressed ? kAnimKind_Uncompressed : kAnimKind_Compressed);
    // The count covers all 3 joints of the rig, although Root has no joint track of its own.
    EXPECT_EQ(r->m_trackJointCount, 3);
    EXPECT_EQ(r->m_channelCount, 1);
    // The root moves 3 along z in 1 s.
    EXPECT_NEAR(r->m_rootVelocity.z, 3.0f, 1e-5f);
    ASSERT_EQ(r->m_events.Count(), 1u);
    JointTransform pose[3] = {JointTransform::kIdentity, JointTransform::kIdentity,
                              JointTransform::kIdentity};
    r->m_clip->SamplePose(pose, 0.5f, 3);
    // Pelvis goes from z 0 to 2, so it stands at 1 halfway.
    EXPECT_NEAR(pose[1].translation.z, 1.0f, 2e-3f) << uncompressed;
    // Head turns from 0 to 90 degrees about y. Halfway that is 45 degrees, and a quaternion holds
    // the sine of half the angle: sin(22.5 degrees), or sin(pi / 8), about 0.383.
    EXPECT_NEAR(pose[2].rotation.y, std::sin(3.14159265f / 8), 4e-3f) << uncompressed;
    float jaw = 0.0f;
    r->m_clip->SampleFloatChannels(&jaw, 0.25f, 1);
    // Time 0.25 falls on frame 2.5, between two stored frames, and the channel rises from 0 to 1
    // over the clip.
    EXPECT_NEAR(jaw, 0.25f, 2e-3f);
    Transform delta;
    r->m_clip->GetRootMotionDelta(delta, 0.0f, 0.5f, 0);
    // Half the clip covers half of the root's 3 units.
    EXPECT_NEAR(delta.position.z, 1.5f, 2e-3f);
    if (!uncompressed) {
      EXPECT_LE(report.largestError[2], params.m_positionTolerance);
    }
    delete r;
  }
  delete rig;
}

// A chain of `joints` joints with `floats` channels, and a clip that fills every
// channel list short of its padding multiple: two of three joints rotate, the
// third holds a constant rotation, even joints move, joint 0 has a constant scale,
// one float channel holds still and the others change.
std::string ChainRig(uint32_t joints, uint32_t floats) {
  std::string text = "joint J0 - t 0 0 0\n";
  for (uint32_t j = 1; j < joints; ++j)
    text += "joint J" + std::to_string(j) + " J" + std::to_string(j - 1) + " t 0 0.1 0\n";
  // A single detail level that holds the whole chain.
  text += "levels " + std::to_string(joints) + "\n";
  for (uint32_t c = 0; c < floats; ++c) text += "channel C" + std::to_string(c) + "\n";
  return text;
}

std::string ChainClip(uint32_t joints, uint32_t floats) {
  std::string text = "rig Chain\nfps 10\nduration 1\n";
  auto num = [](float v) { return std::to_string(v); };
  for (uint32_t j = 0; j < joints; ++j) {
    const std::string name = "J" + std::to_string(j);
    // The keys are unevenly spaced, 4 and then 6 frames apart, so frames between them have to be
    // interpolated by the compiler.
    for (uint32_t f : {0u, 4u, 10u}) {
      // Half the rotation angle, which makes (0, sin a, 0, cos a) a unit quaternion, as the parser
      // demands. J4 reaches 0.05 * 10 * 5 = 2.5 at frame 10, while J2, J5 and so on hold 0.3.
      const float a = j % 3 == 2 ? 0.3f : 0.05f * float(f) * float(j % 5 + 1);
      text += "rotation " + name + " " + std::to_string(f) + " 0 " + num(std::sin(a)) + " 0 " +
              num(std::cos(a)) + "\n";
      // J2 moves to x = 0.01 * 10 * 2 = 0.2 by frame 10; J0 gets keys too, but its x stays 0.
      if (j % 2 == 0)
        text += "translation " + name + " " + std::to_string(f) + " " + num(0.01f * float(f * j)) +
                " 0.1 0\n";
    }
  }
  // A single key holds for the whole clip, which gives the constant scale.
  text += "scale J0 0 2 2 2\n";
  for (uint32_t c = 0; c < floats; ++c)
    for (uint32_t f : {0u, 10u})
      text += "float C" + std::to_string(c) + " " + std::to_string(f) + " " +
              num(c == 0 ? 0.5f : 0.1f * float(f * c)) + "\n";
  return text;
}

TEST(AnimSourceTest, RigsOfEverySizeCompressAndDecodeWithinTolerance) {
  // A whole rig of 8 joints (or 4 channels) leaves padding only the entry past
  // the rounded-up count; the caller's pose holds exactly the rig's joints.
  for (uint32_t joints : {1u, 7u, 8u, 9u, 16u, 63u, 64u}) {
    // Sizes 8, 16 and 64 go with 4 channels and the others with 3, so that the runs cover both
    // filled and part-filled groups.
    const uint32_t floats = joints % 8 == 0 ? 4 : 3;
    SCOPED_TRACE("joints " + std::to_string(joints));
    const std::string rigText = ChainRig(joints, floats), clipText = ChainClip(joints, floats);
    RigBuilder b;
    // Opened before parsing, so that a failed ASSERT below can print the first logged reason.
    LogCapture log;
    ASSERT_TRUE(ParseRigSource(rigText.data(), rigText.size(), b, "chain.rigtext"));
    Rig* rig = b.Build("chain");
    ASSERT_NE(rig, nullptr) << (log.Count() ? log.Lines()[0].text : "nothing logged");
    ClipSource source;
    ASSERT_TRUE(ParseClipSource(clipText.data(), clipText.size(), source, "chain.cliptext"));
    AnimCompressionParams params;
    ClipReport report;
    AnimResource* r = CompileClip(source, *rig, params, false, "chain.cliptext", &report);
    ASSERT_NE(r, nullptr) << (log.Count() ? log.Lines()[0].text : "nothing logged");
    ASSERT_EQ(r->m_clip->GetKind(), kAnimKind_Compressed);
    // The report's four errors are rotation, scale, position and a last one that shares the
    // position tolerance, as the float channels do further down.
    EXPECT_LE(report.largestError[0], params.m_rotationTolerance);
    EXPECT_LE(report.largestError[1], params.m_scaleTolerance);
    EXPECT_LE(report.largestError[2], params.m_positionTolerance);
    EXPECT_LE(report.largestError[3], params.m_positionTolerance);
    // Frames 0 and 10 carry keys; 3 and 7 lie inside the two gaps between keys.
    for (uint32_t frame : {0u, 3u, 7u, 10u}) {
      // Sized to exactly the rig's joints, so decoding that writes whole padded groups would run
      // past the end of the vector.
      std::vector<JointTransform> pose(joints, JointTransform::kIdentity);
      std::vector<float> values(floats, 0.0f);
      r->m_clip->SamplePose(pose.data(), float(frame) / 10.0f, joints);
      r->m_clip->SampleFloatChannels(values.data(), float(frame) / 10.0f, floats);
      float worst = 0.0f;
      for (const ClipSource::Track& t : source.rotations) {
        float want[4] = {0, 0, 0, 1};
        // The source track itself, evaluated at the frame, is the reference that the decoded clip
        // is held to.
        ClipSource::Evaluate(t, true, frame, want);
        // Skips the 'J', so that the rest of the name is the joint's index: \"J12\" gives 12.
        const quat& got = pose[uint32_t(atoi(t.name.CStr() + 1))].rotation;
        const float dot = got.x * want[0] + got.y * want[1] + got.z * want[2] + got.w * want[3];
        // A quaternion and its negative are the same rotation, hence the absolute value. For a
        // rotation error of e radians the result is about e * e / 8, so the limit of 1e-6 below
        // allows about 0.0028 radians.
        worst = std::fmax(worst, 1.0f - std::fabs(dot));
      }
      EXPECT_LT(worst, 1e-6f) << "frame " << frame;
      for (const ClipSource::Track& t : source.translations) {
        float want[4] = {0, 0, 0, 0};
        ClipSource::Evaluate(t, false, frame, want);
        const vec4& got = pose[uint32_t(atoi(t.name.CStr() + 1))].translation;
        // One percent above the tolerance leaves room for float rounding in the comparison itself.
        EXPECT_NEAR(got.x, want[0], 1.01f * params.m_positionTolerance) << t.name.CStr();
        EXPECT_NEAR(got.y, want[1], 1.01f * params.m_positionTolerance) << t.name.CStr();
      }
      EXPECT_NEAR(pose[0].scale.x, 2.0f, params.m_scaleTolerance);
      for (uint32_t c = 0; c < floats; ++c) {
        float want[4] = {0, 0, 0, 0};
        ClipSource::Evaluate(source.floats[c], false, frame, want);
        EXPECT_NEAR(values[c], want[0], 1.01f * params.m_positionTolerance) << "channel " << c;
      }
    }
    delete r;
    delete rig;
  }
}

TEST(AnimSourceTest, BadTextNamesItsLine) {
  struct Case {
    bool rig;
    const char* text;
    const char* message;
  } cases[] = {
      {true, "joint Root - t 0 0\n", "line 1: expected a number"},
      {true, "joint Root -\njoint A Nowhere\n", "line 2: parent is not a joint defined before"},
      {true, "joint Root -\njoint B -\n", "line 2: only the first joint is a root"},
      {true, "levels 1 2 3 4 5 6 7 8 9\n", "line 1: levels takes 1 to 8 counts"},
      {true, "bones 3\n", "line 1: unknown statement"},
      {true, "joint Root -\ncapsule Root 0 0 0 0 1 0\n",
       "line 2: capsule takes a joint, two ends and a radius"},
      {true, "joint Root -\nsphere Root 0 0 0 0.1 7\n",
       "line 2: sphere takes a joint, a centre and a radius"},
      {true, "joint Root -\nsphere Head 0 0 0 0.1\n",
       "line 2: the shape's joint is not a joint defined before"},
      {true, "joint Root -\nsphere Root 0 0 0 0\n", "line 2: a shape's radius is above 0"},
      {true, "joint Root -\ncapsule Root 0 0 0 0 x 0 0.1\n", "line 2: expected a number"},
      {true, "# nothing\n", "no joints"},
      {false, "rig A\nrotation Head 0 0 0 0 2\n", "line 2: rotation is not of unit length"},
      {false, "rig A\nfloat Jaw 5 1\nfloat Jaw 5 2\n", "line 3: frames of a channel must rise"},
      {false, "rig A\nfps -3\n", "line 2: fps outside 0-240"},
      {false, "rig A\nduration 1\nfps 10\nfloat Jaw 11 1\n",
       "a key lies past the clip's last frame"},
      {false, "fps 10\n", "no rig named"},
      {false, "rig A\nfloat Jaw 1.5 1\n", "line 2: expected a frame number"},
      // Loop ranges the loader refuses: empty, reversed, before the start, past the end.
      {false, "rig A\nloop 0.5 0.5\n",
       "line 2: loop 0.5 to 0.5 is not a range inside the clip's 1 s"},
      {false, "rig A\nloop 0.8 0.2\n", "line 2: loop 0.8 to 0.2"},
      {false, "rig A\nloop -0.1 0.5\n", "line 2: loop -0.1 to 0.5"},
      {false, "rig A\nloop 0 1.5\nduration 1\n", "line 2: loop 0 to 1.5"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    bool ok;
    if (c.rig) {
      RigBuilder b;
      ok = ParseRigSource(c.text, strlen(c.text), b, "bad.rigtext");
    } else {
      ClipSource s;
      ok = ParseClipSource(c.text, strlen(c.text), s, "bad.cliptext");
    }
    EXPECT_FALSE(ok) << c.text;
    EXPECT_TRUE(log.Contains(c.message))
        << c.text << ": " << (log.Count() ? log.Lines()[0].text : "nothing logged");
  }
  // Names the rig lacks, and events that are not events, stop the compile.
  Rig* rig = SourceRig();
  AnimCompressionParams params;
  // These texts parse without error, because the parser has no rig to look names up in. The
  // compile is the first step that can tell that Tail and Blink are absent, or that the named type
  // is not an event.
  for (const char* text : {"rig Small\nrotation Tail 0 0 0 0 1\n", "rig Small\nfloat Blink 0 1\n",
                           "rig Small\nevent 0.1 AnimCompressionParams{}\n"}) {
    ClipSource s;
    ASSERT_TRUE(ParseClipSource(text, strlen(text), s, "bad.cliptext")) << text;
    LogCapture log;
    EXPECT_EQ(CompileClip(s, *rig, params, false, "bad.cliptext"), nullptr) << text;
    EXPECT_TRUE(log.Contains("bad.cliptext")) << text;
  }
  delete rig;
}

}  // namespace
