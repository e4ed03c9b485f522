// Category volumes, muting and ducks, on the manager's call record (no kit) and
// on the offline kit's buses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/SoundManager.h"

namespace {

class SoundCategoryTest : public ::testing::Test {
 protected:
  void SetUp() override { sound.Init(); }
  void TearDown() override { sound.Shutdown(); }
  // The kit volume calls of one category, oldest first.
  std::vector<float> VolumeCalls(const char* category) {
    std::vector<float> out;
    const std::string head = std::string("category volume ") + category + " ";
    for (const String& line : sound.KitCalls())
      if (std::string(line.CStr()).rfind(head, 0) == 0)
        out.push_back(std::stof(std::string(line.CStr()).substr(head.size())));
    return out;
  }
  int32_t Duck(const char* category, float volume, float seconds) {
    Array<Name> names;
    names.Add(Name(category));
    Array<float> volumes;
    volumes.Add(volume);
    int32_t id = -1;
    sound.DuckCategories(names, id, volumes, seconds);
    return id;
  }
  void Steps(int n) {
    for (int i = 0; i < n; ++i) sound.UpdateDucking(SoundManager::kStepTime);
  }
  float DuckOf(const char* category) { return sound.FindCategory(Name(category))->duck; }
  SoundManager& sound = SoundManager::Instance();
};

TEST_F(SoundCategoryTest, TheLowestActiveDuckWinsAndRemovingItFadesBack) {
  const int32_t first = Duck("music", 0.5f, -1.f);
  int32_t second = Duck("music", 0.2f, -1.f);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  Steps(30);
  EXPECT_NEAR(DuckOf("music"), 0.2f, 1e-5f);
  sound.UnduckCategories(second);
  EXPECT_EQ(second, -1);
  Steps(30);
  EXPECT_NEAR(DuckOf("music"), 0.5f, 1e-5f);
  // An id no longer listed only resets the id.
  int32_t gone = 1;
  sound.UnduckCategories(gone);
  EXPECT_EQ(gone, -1);
  EXPECT_EQ(sound.Ducks().Count(), 1u);
}

TEST_F(SoundCategoryTest, ATimedDuckFadesDownHoldsAndFadesBackUp) {
  Duck("FX", 0.0f, 1.0f);
  std::vector<float> levels;
  for (int i = 0; i < 60; ++i) {
    Steps(1);
    levels.push_back(DuckOf("FX"));
  }
  // 2.5 a second: 0.0833 a step, down in 12 steps (0.4 s).
  EXPECT_NEAR(levels[0], 1.f - 2.5f / 30.f, 1e-5f);
  EXPECT_GT(levels[10], 0.f);
  EXPECT_NEAR(levels[11], 0.f, 1e-5f);
  // It acts while its time is above 0: 30 steps, then the fade back.
  EXPECT_NEAR(levels[29], 0.f, 1e-5f);
  EXPECT_GT(levels[31], 0.f);
  EXPECT_NEAR(levels[45], 1.f, 1e-5f);
  EXPECT_EQ(sound.Ducks().Count(), 0u);
  // A duck of no time goes at the next step before it acts.
  Duck("FX", 0.f, 0.f);
  Steps(1);
  EXPECT_NEAR(DuckOf("FX"), 1.f, 1e-5f);
  EXPECT_EQ(sound.Ducks().Count(), 0u);
}

TEST_F(SoundCategoryTest, MuteAndVolumeGiveTheKitTheProductAtOnce) {
  SoundCategory* music = sound.FindCategory(Name("music"));
  ASSERT_NE(music, nullptr);
  music->designVolume = 0.8f;
  music->emphasis = 0.5f;
  sound.SetCategoryVolume(Name("music"), 0.5f);
  Duck("music", 0.5f, -1.f);
  Steps(30);
  sound.ClearKitCalls();
  sound.SetCategoryMuted(Name("music"), true);
  EXPECT_TRUE(sound.IsCategoryMuted(Name("music")));
  sound.SetCategoryMuted(Name("music"), false);
  const std::vector<float> calls = VolumeCalls("music");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FLOAT_EQ(calls[0], 0.f);
  EXPECT_NEAR(calls[1], 0.5f * 0.5f * 0.8f * 0.5f, 1e-5f);
  // The same volume again makes no call; an untouched category is not muted.
  sound.ClearKitCalls();
  sound.SetCategoryVolume(Name("FX"), 0.7f);
  sound.SetCategoryVolume(Name("FX"), 0.7f);
  EXPECT_EQ(VolumeCalls("FX").size(), 1u);
  EXPECT_FALSE(sound.IsCategoryMuted(Name("Master")));
  EXPECT_FALSE(sound.IsCategoryMuted(Name("Nowhere")));
}

TEST_F(SoundCategoryTest, StartUpSetsTheMasterAndConfiguredVolumes) {
  SoundMixSettings mix;
  mix.masterVolume = 0.9f;
  // FX at -6 dB and GUI at +3 dB as the configuration reader gives them.
  mix.categories.Add(Name("FX"));
  mix.volumes.Add(0.501187f);
  mix.categories.Add(Name("GUI"));
  mix.volumes.Add(1.f);
  mix.distantLowpassStart = 10.f;
  sound.ApplyMixSettings(mix);
  EXPECT_FLOAT_EQ(sound.FindCategory(Name("Master"))->volume, 0.9f);
  EXPECT_NEAR(sound.FindCategory(Name("FX"))->volume, 0.501f, 0.001f);
  EXPECT_FLOAT_EQ(sound.FindCategory(Name("GUI"))->volume, 1.f);
  EXPECT_TRUE(VolumeCalls("GUI").empty());
  EXPECT_FLOAT_EQ(sound.Distance().lowpassStart, 10.f);
}

TEST_F(SoundCategoryTest, ASoundDucksItsCategoriesForAsLongAsItPlays) {
  AudioProgrammerReport report;
  SoundProperties& p = *report.events.AddDefault();
  p.name = Name("Boom");
  p.id = 1;
  p.categoriesToDuck.Add(Name("music"));
  p.duckingVolumes.Add(0.3f);
  sound.RegisterProgrammerReport(report, 0);
  SoundCue boom{Name("Boom")};
  const SoundHandle h = sound.PlayCue(boom, false);
  ASSERT_NE(h.Resolve(), nullptr);
  ASSERT_EQ(sound.Ducks().Count(), 1u);
  EXPECT_EQ(sound.Ducks()[0].seconds, -1.f);
  EXPECT_EQ(h.Resolve()->duckId, sound.Ducks()[0].id);
  std::vector<float> levels;
  for (int i = 0; i < 20; ++i) {
    sound.Update(SoundManager::kStepTime);
    levels.push_back(DuckOf("music"));
  }
  // 1.0 to 0.3 in 9 steps, then held.
  EXPECT_GT(levels[7], 0.3f);
  EXPECT_NEAR(levels[8], 0.3f, 1e-5f);
  EXPECT_NEAR(levels[19], 0.3f, 1e-5f);
  sound.FinishSound(h);
  EXPECT_EQ(sound.Ducks().Count(), 0u);
  for (int i = 0; i < 9; ++i) sound.Update(SoundManager::kStepTime);
  EXPECT_NEAR(DuckOf("music"), 1.f, 1e-5f);
}

TEST_F(SoundCategoryTest, WhileNotRunningNoRecordIsMade) {
  sound.Shutdown();
  EXPECT_EQ(sound.FindCategory(Name("music")), nullptr);
  sound.SetCategoryMuted(Name("music"), true);
  EXPECT_FALSE(sound.IsCategoryMuted(Name("music")));
  sound.Init();
}

}  // namespace
