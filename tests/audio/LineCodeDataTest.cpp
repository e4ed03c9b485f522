// Line records (text, volume, cue slot, copies) and the shared line cue table.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "audio/LineCodeData.h"
#include "audio/LineCueTable.h"

namespace {

SoundCue NamedCue(const std::string& name) {
  SoundCue cue;
  cue.name = Name(name.c_str());
  return cue;
}

class LineCodeDataTest : public ::testing::Test {
 protected:
  // The cue table is shared by the whole process, so it is emptied to keep slots taken by one test
  // out of the next.
  void TearDown() override { LineCueTable::Clear(); }
};

TEST_F(LineCodeDataTest, TextAndVolumeReadBackAsStored) {
  LineCodeData line;
  EXPECT_STREQ(line.GetText().CStr(), "");
  EXPECT_EQ(line.TextOrNull(), nullptr);
  line.SetText(String("Hold the gate"));
  EXPECT_STREQ(line.GetText().CStr(), "Hold the gate");
  // An empty text is stored as no text at all, so TextOrNull gives null just as it does for a new
  // line.
  line.SetText(String(""));
  EXPECT_EQ(line.TextOrNull(), nullptr);
  EXPECT_EQ(line.GetVolumeDB(), 0.f);
  // Volumes are held to the range -60 to 0 dB: 6 reads back as 0 and -100 as -60, both exactly. -6
  // lies inside the range and may come back with a small rounding error.
  const struct {
    float set, read, tolerance;
  } volumes[] = {{6.f, 0.f, 0.f},
                 {-6.f, -6.f, 0.01f},
                 {-100.f, -60.f, 0.f},
                 {4.f, 0.f, 0.f},
                 {-60.f, -60.f, 0.01f}};
  for (const auto& v : volumes) {
    line.SetVolumeDB(v.set);
    EXPECT_NEAR(line.GetVolumeDB(), v.read, v.tolerance) << v.set;
  }
}

TEST_F(LineCodeDataTest, ANonFiniteVolumeIsRefusedAndKeepsTheOldOne) {
  LineCodeData line;
  line.SetVolumeDB(-6.f);
  EXPECT_FALSE(LineCodeData::TakeRefusedVolume());
  line.SetVolumeDB(std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(LineCodeData::TakeRefusedVolume());
  // Taking the refusal also clears it, so a second call finds nothing.
  EXPECT_FALSE(LineCodeData::TakeRefusedVolume());
  EXPECT_NEAR(line.GetVolumeDB(), -6.f, 0.01f);
}

TEST_F(LineCodeDataTest, CopiesOwnTheirTextAndMovesTakeIt) {
  LineCodeData a;
  a.SetText(String("Onward"));
  a.SetSoundCue(NamedCue("Horn"));
  LineCodeData b(a);
  EXPECT_NE(b.TextOrNull(), a.TextOrNull());
  EXPECT_STREQ(b.GetText().CStr(), "Onward");
  EXPECT_EQ(b.GetSoundCueIndex(), a.GetSoundCueIndex());
  a.SetText(String("Back"));
  EXPECT_STREQ(b.GetText().CStr(), "Onward");
  LineCodeData c(std::move(b));
  // Moving hands over the text itself, leaving the source with none; the copy above had its own
  // buffer.
  EXPECT_EQ(b.TextOrNull(), nullptr);
  EXPECT_STREQ(c.GetText().CStr(), "Onward");
  c = a;
  EXPECT_STREQ(c.GetText().CStr(), "Back");
}

class LineCueTableTest : public ::testing::Test {
 protected:
  void TearDown() override { LineCueTable::Clear(); }
};

// Slot 0 stands for no cue, so names fill slots 1 to kSize - 1. A new name after that gets 0, and
// a line given such a cue ends up with an empty one.
TEST_F(LineCueTableTest, EqualNamesShareASlotAndThe64thCueGetsNone) {
  EXPECT_EQ(LineCueTable::Intern(SoundCue()), 0);
  EXPECT_EQ(LineCueTable::Intern(NamedCue("Wind")), 1);
  EXPECT_EQ(LineCueTable::Intern(NamedCue("Wind")), 1);
  EXPECT_STREQ(LineCueTable::Get(1).name.CStr(), "Wind");
  for (int i = 2; i < LineCueTable::kSize; ++i)
    EXPECT_EQ(LineCueTable::Intern(NamedCue("Cue" + std::to_string(i))), i);
  EXPECT_EQ(LineCueTable::Intern(NamedCue("Late")), 0);
  EXPECT_EQ(LineCueTable::Intern(NamedCue("Wind")), 1);  // present names still found
  EXPECT_TRUE(LineCueTable::Get(0).name.IsEmpty());
  EXPECT_TRUE(LineCueTable::Get(LineCueTable::kSize).name.IsEmpty());
  LineCodeData line;
  line.SetSoundCue(NamedCue("Late"));
  EXPECT_EQ(line.GetSoundCueIndex(), 0);
  EXPECT_TRUE(line.GetSoundCue().name.IsEmpty());
}

TEST_F(LineCueTableTest, ThreadsInterningTheSameCuesAgreeOnTheirSlots) {
  constexpr int kThreads = 6, kCues = 40;
  std::vector<std::vector<int>> slots(kThreads, std::vector<int>(kCues));
  // The rows of slots are sized beforehand and each thread writes only its own, so only the cue
  // table is shared between writers.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kCues; ++k) {
        // 7 and 40 have no common factor, so each thread visits all 40 cues once, in a shifted
        // order: thread 1 starts 11, 18, 25, 32, 39, 6.
        const int i = (k * 7 + t * 11) % kCues;
        slots[t][i] = LineCueTable::Intern(NamedCue("Shared" + std::to_string(i)));
      }
    });
  for (std::thread& th : threads) th.join();
  // Which slot a cue gets depends on timing, so the threads are compared with each other and not
  // with fixed numbers.
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(slots[t], slots[0]);
  for (int i = 0; i < kCues; ++i)
    EXPECT_EQ(LineCueTable::Get(slots[0][i]).name.CStr(),
              std::string("Shared") + std::to_string(i));
}

}  // namespace
