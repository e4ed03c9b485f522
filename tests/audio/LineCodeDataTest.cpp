#include <gtest/gtest.h>

#include <string>

#include "audio/LineCodeData.h"

namespace {

class LineCodeDataTest : public ::testing::Test {
 protected:
  void TearDown() override { LineCodeData::ClearCueTable(); }
};

TEST_F(LineCodeDataTest, TextAndVolumeReadBackAsStored) {
  LineCodeData line;
  EXPECT_STREQ(line.GetText().CStr(), "");
  line.SetText(String("Hold the gate"));
  EXPECT_STREQ(line.GetText().CStr(), "Hold the gate");
  line.SetText(String(""));
  EXPECT_STREQ(line.GetText().CStr(), "");
  EXPECT_EQ(line.GetVolumeDB(), 0.f);
  line.SetVolumeDB(-6.f);
  EXPECT_NEAR(line.GetVolumeDB(), -6.f, 0.01f);  // through the half-float store
  line.SetVolumeDB(4.f);
  EXPECT_EQ(line.GetVolumeDB(), 0.f);
  line.SetVolumeDB(-200.f);
  EXPECT_EQ(line.GetVolumeDB(), -60.f);
}

TEST_F(LineCodeDataTest, CuesShareTableEntriesAndAFullTableGivesEntryZero) {
  LineCodeData lines[3];
  SoundCue wind;
  wind.name = Name("Wind");
  lines[0].SetSoundCue(wind);
  lines[1].SetSoundCue(wind);
  EXPECT_EQ(lines[0].GetSoundCueIndex(), 1);
  EXPECT_EQ(lines[1].GetSoundCueIndex(), 1);
  EXPECT_STREQ(lines[1].GetSoundCue().name.CStr(), "Wind");
  lines[2].SetSoundCue(SoundCue());
  EXPECT_EQ(lines[2].GetSoundCueIndex(), 0);
  // 62 more distinct cues fill entries 2 to 63; the 64th finds no room.
  LineCodeData other;
  for (int i = 2; i < LineCodeData::kCueTableSize; ++i) {
    SoundCue cue;
    cue.name = Name(("Cue" + std::to_string(i)).c_str());
    other.SetSoundCue(cue);
    EXPECT_EQ(other.GetSoundCueIndex(), i);
  }
  SoundCue late;
  late.name = Name("Late");
  other.SetSoundCue(late);
  EXPECT_EQ(other.GetSoundCueIndex(), 0);
  EXPECT_TRUE(other.GetSoundCue().name.IsEmpty());
  EXPECT_TRUE(LineCodeData::CueAt(0).name.IsEmpty());
}

}  // namespace
