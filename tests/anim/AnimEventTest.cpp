/*
 * Checks the defaults, the text form and the cloning of the animation event classes. Events travel
 * through the codec for event pointers, whose text starts with the class name, so Read can create
 * the right class from text alone. The type system must be set up by InitAnimGlobals before an
 * event is read, written or asked for its attributes. Most comparisons are made on written text,
 * which covers the fields of a derived class without naming them.
 */
#include "anim/AnimEvent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "anim/AnimStartup.h"
#include "core/Thread.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"

namespace {

class AnimEventTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitMainThread();
    InitAnimGlobals();
  }
  static std::string Write(const AnimEvent* e) {
    TextOutputDataStream* out = TextOutputDataStream::Create();
    out->Reset();
    // The codec takes a pointer to a non-const event, so the const is cast away for the call.
    ValueCodec<AnimEvent*>::Write(*out, const_cast<AnimEvent*>(e));
    std::string text = out->GetText().CStr();
    delete out;
    return text;
  }
  static std::unique_ptr<AnimEvent> Read(const std::string& text) {
    TextInputDataStream in(text.c_str(), uint32_t(text.size()));
    AnimEvent* e = nullptr;
    ValueCodec<AnimEvent*>::Read(in, e);
    return std::unique_ptr<AnimEvent>(e);
  }
  // Looks in the attributes of the event's runtime type, so the same name can give different
  // results for two classes. Returns null if the name is not there.
  static const Attribute* Find(const AnimEvent& e, const char* name) {
    for (const Attribute* a : e.GetType()->Attributes())
      if (!strcmp(a->GetName().CStr(), name)) return a;
    return nullptr;
  }
};

TEST_F(AnimEventTest, DefaultsOfEveryClass) {
  AnimEvent_LoopWindow loop;
  EXPECT_TRUE(loop.m_jointName.IsEmpty());
  EXPECT_EQ(loop.m_jointIndex, 255);
  EXPECT_FALSE(loop.m_useTransform);
  EXPECT_EQ(loop.m_orient.w, 1.0f);
  EXPECT_EQ(loop.m_firingAnim, 0xFFFFFFF0u);
  AnimEvent_SpawnParticles particles;
  EXPECT_TRUE(particles.m_useTransform);
  EXPECT_TRUE(particles.m_attachToJoint);
  EXPECT_FALSE(particles.m_stopOnAnimEnd);
  ASSERT_NE(Find(particles, "UseTransform"), nullptr);
  // The same attribute differs by class: here the member starts as true and the attribute carries
  // a default, while the loop window's member starts as false and its default is empty.
  EXPECT_FALSE(Find(particles, "UseTransform")->GetDefault().IsEmpty());
  EXPECT_TRUE(Find(loop, "UseTransform")->GetDefault().IsEmpty());
  EXPECT_STREQ(Find(loop, "UseTransform")->GetDescription(),
               "Use the transform from the authoring tool");
  AnimEvent_SpawnEntity spawn;
  EXPECT_TRUE(spawn.m_attachToJoint);
  EXPECT_TRUE(spawn.m_prototype.IsEmpty());
  AnimEvent_HideAttachment hide;
  EXPECT_FALSE(hide.m_unhideAtEnd);  // a new event never hides for good by chance
  AnimEvent_Footstep step;
  EXPECT_TRUE(step.m_playFX);
  EXPECT_TRUE(step.m_playSound);
  AnimEvent_PlaySound sound;
  EXPECT_FALSE(sound.m_stopAtEnd);
}

TEST_F(AnimEventTest, RotationSetsTheStoredOrientation) {
  std::unique_ptr<AnimEvent> e = Read("AnimEvent_Footstep{Rotation=<0,90,0>;PlayFX=0;}");
  ASSERT_NE(e, nullptr);
  // A turn of 90 degrees about y has the half angle 45, so y and w are both sin 45 = cos 45 =
  // sqrt(0.5), about 0.707.
  EXPECT_NEAR(e->m_orient.y, std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(e->m_orient.w, std::sqrt(0.5f), 1e-5f);
  // The angle is computed back from the quaternion and is in degrees, hence the wider tolerance.
  EXPECT_NEAR(e->GetRotation().y, 90.0f, 1e-3f);
  EXPECT_FALSE(static_cast<AnimEvent_Footstep*>(e.get())->m_playFX);
  // Written as "_Orient", never as "Rotation".
  const std::string text = Write(e.get());
  EXPECT_NE(text.find("_Orient="), std::string::npos) << text;
  EXPECT_EQ(text.find("Rotation="), std::string::npos) << text;
}

TEST_F(AnimEventTest, EveryClassReadsWritesAndClonesItsFields) {
  const char* const texts[] = {
      "AnimEvent_PlaySound{JointName=RArm;Sound=Wave_Whoosh;StopAtEnd=1;}",
      "AnimEvent_SpawnParticles{JointName=Head;AttachToJoint=0;StopOnAnimEnd=1;}",
      "AnimEvent_SpawnEntity{JointName=RArm;Prototype=Spark;Position=<0,0,0.1>;"
      "RotOffsetEuler=<0,90,0>;}",
      "AnimEvent_RemoveEntity{JointName=RArm;}",
      "AnimEvent_HideAttachment{JointName=RArm;UnhideAtEnd=1;}",
      "AnimEvent_UnhideAttachment{JointName=RArm;}",
      "AnimEvent_Footstep{JointName=LFoot;PlaySound=0;}",
      "AnimEvent_GoRagdoll{}",
      "AnimEvent_LoopWindow{JointName=Root;}",
  };
  for (const char* text : texts) {
    std::unique_ptr<AnimEvent> e = Read(text);
    ASSERT_NE(e, nullptr) << text;
    // Differs from the default of 255, so a clone that left the index at its default would be
    // noticed.
    e->m_jointIndex = 7;
    std::unique_ptr<AnimEvent> clone(e->Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetType(), e->GetType());
    EXPECT_EQ(clone->m_jointIndex, 7) << text;  // the cache goes with the copy
    EXPECT_EQ(Write(clone.get()), Write(e.get())) << text;
    std::unique_ptr<AnimEvent> back = Read(Write(e.get()));
    ASSERT_NE(back, nullptr);
    // The comparison is with the event's own written text, not with the input string, which leaves
    // out fields and need not match the written form.
    EXPECT_EQ(Write(back.get()), Write(e.get())) << text;
  }
  // A field ignored while reading would be missing on both sides of the text comparisons above, so
  // a few values are checked directly.
  std::unique_ptr<AnimEvent> sound = Read(texts[0]);
  EXPECT_STREQ(static_cast<AnimEvent_PlaySound*>(sound.get())->m_sound.name.CStr(), "Wave_Whoosh");
  std::unique_ptr<AnimEvent> spawn = Read(texts[2]);
  EXPECT_EQ(static_cast<AnimEvent_SpawnEntity*>(spawn.get())->m_rotOffsetEuler.y, 90.0f);
  EXPECT_NEAR(spawn->m_position.z, 0.1f, 1e-6f);
}

}  // namespace
