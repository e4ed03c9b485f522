#include "anim/AnimSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "anim/Rig.h"
#include "support/LogCapture.h"

namespace {

const char kRigText[] =
    "# a small rig\n"
    "joint Root - t 0 0 0\n"
    "joint Pelvis Root t 0 1 0\n"
    "joint Head Pelvis t 0 0.5 0 r 0 0 0 1 s 1 1 1\n"
    "levels 3 2\n"
    "channel Jaw\n"
    "bounds -1 0 -1 1 2 1\n";

Rig* SourceRig() {
  RigBuilder b;
  EXPECT_TRUE(ParseRigSource(kRigText, sizeof kRigText - 1, b, "small"));
  return b.Build("small");
}

TEST(AnimSourceTest, RigTextBuildsTheRig) {
  Rig* rig = SourceRig();
  ASSERT_NE(rig, nullptr);
  EXPECT_EQ(rig->m_jointCount, 3u);
  EXPECT_EQ(rig->m_parents[2], 1);
  EXPECT_EQ(rig->m_jointsPerLevel[1], 2);
  EXPECT_STREQ(rig->ChannelName(0), "Jaw");
  EXPECT_EQ(rig->m_boundsMax.y, 2.0f);
  delete rig;
}

TEST(AnimSourceTest, ClipsCompileBothWays) {
  Rig* rig = SourceRig();
  const char kClip[] =
      "rig Small\nfps 10\nduration 1\nloop 0 1\n"
      "rotation Head 0 0 0 0 1\nrotation Head 10 0 0.7071068 0 0.7071068\n"
      "translation Pelvis 0 0 1 0\ntranslation Pelvis 10 0 1 2\n"
      "float Jaw 0 0\nfloat Jaw 10 1\n"
      "root translation 0 0 0 0\nroot translation 10 0 0 3\n"
      "event 0.5 AnimEvent_LoopWindow{JointName=Head;}\n";
  ClipSource source;
  ASSERT_TRUE(ParseClipSource(kClip, sizeof kClip - 1, source, "clip"));
  EXPECT_EQ(source.FrameCount(), 11u);
  AnimCompressionParams params;
  for (bool uncompressed : {false, true}) {
    ClipReport report;
    AnimResource* r = CompileClip(source, *rig, params, uncompressed, "clip", &report);
    ASSERT_NE(r, nullptr) << uncompressed;
    EXPECT_EQ(r->m_clip->GetKind(), uncompressed ? kAnimKind_Uncompressed : kAnimKind_Compressed);
    EXPECT_EQ(r->m_trackJointCount, 3);
    EXPECT_EQ(r->m_channelCount, 1);
    EXPECT_NEAR(r->m_rootVelocity.z, 3.0f, 1e-5f);
    ASSERT_EQ(r->m_events.Count(), 1u);
    JointTransform pose[3] = {JointTransform::kIdentity, JointTransform::kIdentity,
                              JointTransform::kIdentity};
    r->m_clip->SamplePose(pose, 0.5f, 3);
    EXPECT_NEAR(pose[1].translation.z, 1.0f, 2e-3f) << uncompressed;
    EXPECT_NEAR(pose[2].rotation.y, std::sin(3.14159265f / 8), 4e-3f) << uncompressed;
    float jaw = 0.0f;
    r->m_clip->SampleFloatChannels(&jaw, 0.25f, 1);
    EXPECT_NEAR(jaw, 0.25f, 2e-3f);
    Transform delta;
    r->m_clip->GetRootMotionDelta(delta, 0.0f, 0.5f, 0);
    EXPECT_NEAR(delta.position.z, 1.5f, 2e-3f);
    if (!uncompressed) {
      EXPECT_LE(report.largestError[2], params.m_positionTolerance);
    }
    delete r;
  }
  delete rig;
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
      {true, "# nothing\n", "no joints"},
      {false, "rig A\nrotation Head 0 0 0 0 2\n", "line 2: rotation is not of unit length"},
      {false, "rig A\nfloat Jaw 5 1\nfloat Jaw 5 2\n", "line 3: frames of a channel must rise"},
      {false, "rig A\nfps -3\n", "line 2: fps outside 0-240"},
      {false, "rig A\nduration 1\nfps 10\nfloat Jaw 11 1\n",
       "a key lies past the clip's last frame"},
      {false, "fps 10\n", "no rig named"},
      {false, "rig A\nfloat Jaw 1.5 1\n", "line 2: expected a frame number"},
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
