#include <gtest/gtest.h>

#include <limits>

#include "audio/SoundManager.h"
#include "support/LogCapture.h"

namespace {

class SoundManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SoundManager::Instance().Init();
    SoundManager::Instance().AddCue(Name("Bell"), 0.f, nullptr, 0);
  }
  void TearDown() override { SoundManager::Instance().Shutdown(); }
  SoundManager& sound = SoundManager::Instance();
};

TEST_F(SoundManagerTest, ARetiredSlotNeverAnswersAnOldHandle) {
  SoundCue bell{Name("Bell")};
  const SoundHandle first = sound.PlayCueAt(bell, vec3{}, true);
  ASSERT_NE(first.Resolve(), nullptr);
  sound.FinishSound(first);
  sound.Update(0.f);
  EXPECT_EQ(first.Resolve(), nullptr);
  // The slot is used again, under a new serial.
  const SoundHandle second = sound.PlayCueAt(bell, vec3{}, true);
  EXPECT_EQ(second.index, first.index);
  EXPECT_EQ(first.Resolve(), nullptr);
  EXPECT_NE(second.Resolve(), nullptr);
  // Handles from nowhere resolve to nothing.
  EXPECT_EQ((SoundHandle{&sound, 99, 1}).Resolve(), nullptr);
  EXPECT_EQ((SoundHandle{nullptr, 0, second.serial}).Resolve(), nullptr);
  EXPECT_EQ((SoundHandle{&sound, -5, second.serial}).Resolve(), nullptr);
}

TEST_F(SoundManagerTest, StopAllSoundsAndANonFinitePosition) {
  SoundCue bell{Name("Bell")};
  const SoundHandle a = sound.PlayCueAt(bell, vec3{}, true);
  const SoundHandle b = sound.PlayCueAt(bell, vec3{1.f, 0.f, 0.f}, true);
  sound.StopAllSounds();
  EXPECT_FALSE(a.Resolve()->IsPlaying());
  EXPECT_FALSE(b.Resolve()->IsPlaying());
  sound.Update(0.f);
  EXPECT_EQ(sound.LiveInstanceCount(), 0u);
  LogCapture log;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(sound.PlayCueAt(bell, vec3{nan, 0.f, 0.f}, true).IsValid());
  EXPECT_TRUE(log.Contains("not finite"));
}

TEST(SoundCueTest, AssignmentSharesTheNameAndCopiesIndexAndFlag) {
  SoundCue from;
  from.name = Name("cue.test.from");
  from.eventIndex = 7;
  from.flag = 2;
  SoundCue to;
  to.name = Name("cue.test.to");
  const Name old = to.name;
  const int32_t oldRefs = old.RefCount();
  const int32_t fromRefs = from.name.RefCount();
  to = from;
  EXPECT_EQ(to.name, from.name);
  EXPECT_EQ(from.name.RefCount(), fromRefs + 1);
  EXPECT_EQ(old.RefCount(), oldRefs - 1);
  EXPECT_EQ(to.eventIndex, 7);
  EXPECT_EQ(to.flag, 2);
}

}  // namespace
