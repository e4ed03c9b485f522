// Stories and the language manager: the story's text forms, the languages a
// base story offers, texts per language with the lines a language lacks,
// stories added and reset, codes met after the last apply, voice banks that
// follow the audio language (or are not loaded), and the simulation's line
// table that no switch touches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "audio/LanguageManager.h"
#include "support/LogCapture.h"
#include "support/VoiceTestData.h"

namespace {

using voicetest::Code;
using voicetest::Wave;

// 99 is a value no test expects from a switch, so reading 0 or 1 later proves that the hook ran.
uint32_t g_videoSoundIndex = 99;
void RecordSoundIndex(uint32_t index) { g_videoSoundIndex = index; }

// The cue is last and has a default, so a table row can be written with two values when the line
// has no sound cue.
struct StoryLine {
  const char* code;
  const char* text;
  const char* cue = "";
};

class LanguageManagerTest : public voicetest::VoiceFixture {
 protected:
  // The manager's hook and voice switch are static and outlive a test, so they are set here
  // afresh, as is the recorded index.
  void SetUp() override {
    VoiceFixture::SetUp();
    RegisterLanguageEnum();
    RegisterStoryType();
    LanguageManager::SetVideoSoundIndexHook(&RecordSoundIndex);
    LanguageManager::SetDisableVoiceLoad(false);
    g_videoSoundIndex = 99;
  }
  // The manager goes first, while the hook and the base fixture's data are still in place; the
  // base fixture is torn down last, the reverse of SetUp. Clearing the static state keeps one
  // test's settings out of the next.
  void TearDown() override {
    LanguageManager::Destroy();
    LanguageManager::SetVideoSoundIndexHook(nullptr);
    LanguageManager::SetDisableVoiceLoad(false);
    SimLineTable::Instance().Clear();
    VoiceFixture::TearDown();
  }

  // Turns the rows into a StringTable keyed by line code and munges it under the given name, the
  // same name a story made by MakeStory uses to refer to it.
  void Table(const char* name, const std::vector<StoryLine>& lines) {
    StringTable table;
    for (const StoryLine& l : lines) {
      LineCodeData data;
      data.SetText(String(l.text));
      data.SetSoundCue(SoundCue{Name(l.cue)});
      table.lines.Insert(Code(l.code), data);
    }
    Munge(name, table);
  }
  // A story of the tables and voice banks per language (video track = the
  // language's value); answers a reference to it.
  RsRef<Story> MakeStory(const char* name,
                         const std::vector<std::pair<Language, std::vector<const char*>>>& tables,
                         const std::vector<std::pair<Language, const char*>>& banks = {}) {
    Story story;
    story.storyName = Name(name);
    for (const auto& [language, names] : tables)
      for (const char* table : names) {
        // The reference carries just the table's name, so the name here has to match the one
        // passed to Table.
        RsRef<StringTable> ref;
        ref.SetName(table);
        story.languages[language].stringTables.Add(ref);
      }
    for (const auto& [language, bank] : banks) {
      story.languages[language].audioProjects.Add(String(bank));
      // Only languages listed in banks get a track of their own. With enUS as 0 and frFR as 1, the
      // recorded index tells which language was applied.
      story.languages[language].videoSoundIndex = uint32_t(language);
    }
    Munge(name, story);
    RsRef<Story> ref;
    ref.SetName(name);
    return ref;
  }
  // The demo's shape: enUS and frFR tables, frFR lacking ONLY_EN, with banks.
  RsRef<Story> BaseStory() {
    // LM_ONLY_EN is missing from the French table below so that the tests can see what a language
    // switch does with a line it has no text for.
    Table("StringTable/enUS", {{"LM_GREET", "Hello", "Test/Tones/Programmer"},
                               {"LM_ONLY_EN", "English only"},
                               {"LM_BYE", "Goodbye"}});
    Table("StringTable/frFR",
          {{"LM_GREET", "Bonjour", "Test/Tones/Programmer"}, {"LM_BYE", "Au revoir"}});
    return MakeStory("StringTable/Seed",
                     {{kLANG_enUS, {"StringTable/enUS"}}, {kLANG_frFR, {"StringTable/frFR"}}},
                     {{kLANG_enUS, "Voice_enUS"}, {kLANG_frFR, "Voice_frFR"}});
  }
  // Brings the manager up with a base story but chooses no language, so texts stay unknown until a
  // test sets one. The reference is good until TearDown destroys the manager.
  LanguageManager& Start(const RsRef<Story>& base) {
    LineCode::ReserveNames();
    LanguageManager::Create();
    LanguageManager& manager = *LanguageManager::Get();
    manager.SetBaseStory(base);
    return manager;
  }
  // The first number is the length in seconds. LM_GREET differs between the languages, 1 against
  // 1.5, so a length shows which bank is loaded; LM_BYE is recorded in English alone.
  void WriteVoices() {
    WriteBank("Voice", "enUS", {{"LM_GREET", 1.f, 440.f}, {"LM_BYE", 2.f}});
    WriteBank("Voice", "frFR", {{"LM_GREET", 1.5f, 660.f}});
  }
};

// In the list form the position picks the language, in the keyed form the name or number does.
// There are six languages, so a seventh list entry and the key 6 are both out of range and must be
// logged, yet a story still comes back.
TEST_F(LanguageManagerTest, StoryTextAsAListOrKeyedByLanguage) {
  struct Case {
    const char* text;
    int filled;  // the language given a voice bank
    const char* said;
  } cases[] = {
      {"Story { StoryName = Seed; Languages = [ {AudioProjects = [\"A_enUS\"];}, {}, {}, {}, {}, "
       "{} ]; }",
       kLANG_enUS, nullptr},
      {"Story { Languages = { kLANG_deDE = { AudioProjects = [\"A_deDE\"]; VideoSoundIndex = 3; "
       "}; }; }",
       kLANG_deDE, nullptr},
      {"Story { Languages = [ {}, {}, {}, {}, {}, {}, {AudioProjects = [\"A_jaJP\"];} ]; }",
       kLANG_jaJP, "past the sixth"},
      {"Story { Languages = { kLANG_xxXX = { AudioProjects = [\"A\"]; }; }; }", -1,
       "invalid enum value (kLANG_xxXX = -1, limit 6)"},
      {"Story { Languages = { 6 = { AudioProjects = [\"A\"]; }; }; }", -1, "invalid enum value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    Story* story = ReadStoryText(c.text, uint32_t(std::strlen(c.text)));
    ASSERT_NE(story, nullptr);
    // A filled value of -1 matches no index, so for a bad key this demands that every language
    // stays empty instead of the bank landing in some other slot.
    for (int i = 0; i < kLanguageCount; ++i)
      EXPECT_EQ(story->languages[i].audioProjects.Count(), i == c.filled ? 1u : 0u) << i;
    if (c.said) {
      EXPECT_TRUE(log.Contains(c.said));
    }
    if (c.filled == kLANG_deDE) {
      EXPECT_EQ(story->languages[kLANG_deDE].videoSoundIndex, 3u);
    }
    // Written as the list of six, which reads back the same.
    const String text = WriteStoryText(*story);
    // The stories are compared through their text, so both reading and writing have to agree on
    // each field that is written.
    Story* again = ReadStoryText(text.CStr(), text.Length());
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(WriteStoryText(*again).CStr(), text.CStr());
    delete again;
    delete story;
  }
}

TEST_F(LanguageManagerTest, TextsFollowTheTextLanguageAndKeepLinesALanguageLacks) {
  LanguageManager& m = Start(BaseStory());
  // Setting the base story offers languages without choosing one, which is why the greeting is
  // still unknown on the next line.
  EXPECT_EQ(m.TextLanguage(), LanguageManager::kNoLanguage);
  EXPECT_STREQ(LineCode::GetText(Code("LM_GREET")), "<unknown linecode>");
  ASSERT_EQ(m.AvailableLanguages().Count(), 2u);
  EXPECT_EQ(m.AvailableLanguages()[0], kLANG_enUS);
  EXPECT_EQ(m.AvailableLanguages()[1], kLANG_frFR);
  ASSERT_TRUE(m.SetLanguage(kLANG_enUS));
  EXPECT_STREQ(LineCode::GetText(Code("LM_GREET")), "Hello");
  EXPECT_STREQ(m.GetLineData(Code("LM_GREET"))->GetSoundCue().name.CStr(), "Test/Tones/Programmer");
  // Only the text changes here. LM_GREET is in both tables and turns French, LM_ONLY_EN is in the
  // English one alone and keeps its English text, and the audio language stays as SetLanguage left
  // it.
  EXPECT_TRUE(m.SetTextLanguage(kLANG_frFR));
  EXPECT_STREQ(LineCode::GetText(Code("LM_GREET")), "Bonjour");
  EXPECT_STREQ(LineCode::GetText(Code("LM_ONLY_EN")), "English only");
  EXPECT_EQ(m.AudioLanguage(), kLANG_enUS);  // set apart
  // Not offered: false, nothing changes.
  EXPECT_FALSE(m.SetTextLanguage(kLANG_deDE));
  EXPECT_FALSE(m.SetLanguage(kLANG_deDE));
  // kNoLanguage is the state before the first choice, not something that can be switched back to.
  EXPECT_FALSE(m.SetAudioLanguage(LanguageManager::kNoLanguage));
  EXPECT_EQ(m.TextLanguage(), kLANG_frFR);
  EXPECT_STREQ(LineCode::GetText(Code("LM_GREET")), "Bonjour");
  EXPECT_TRUE(m.SetTextLanguage(kLANG_frFR));  // current already
  EXPECT_EQ(m.GetLineData(-1), nullptr);
  // The table size is the first index past the end, so together with -1 this tests both edges of
  // the valid range.
  EXPECT_EQ(m.GetLineData(int(m.TextTableSize())), nullptr);
  ASSERT_NE(m.GetLineData(Code("LM_BYE")), nullptr);
  EXPECT_STREQ(m.GetLineData(Code("LM_BYE"))->GetText().CStr(), "Au revoir");
}

TEST_F(LanguageManagerTest, AStoryAddedWinsUntilTheResetAndNewCodesReadUnknownTillTheNextApply) {
  const RsRef<Story> base = BaseStory();
  Table("StringTable/Patch_enUS", {{"LM_GREET", "Hi there"}});
  const RsRef<Story> patch =
      MakeStory("StringTable/Patch", {{kLANG_enUS, {"StringTable/Patch_enUS"}}});
  LanguageManager& m = Start(base);
  ASSERT_TRUE(m.SetLanguage(kLANG_enUS));
  // This code is first met after SetLanguage has built the texts, so it lies outside what was
  // applied and reads as unknown. Adding a story applies again and takes it in; as no table has a
  // text for it, it then reads as empty.
  const int late = Code("LM_MET_LATE");
  EXPECT_STREQ(LineCode::GetText(late), "<unknown linecode>");
  m.AddStory(patch);
  EXPECT_STREQ(LineCode::GetText(Code("LM_GREET")), "Hi there");
  EXPECT_STREQ(LineCode::GetText(late), "");
  // The same story is not listed twice: the count stays at 2, the base and the patch.
  m.AddStory(patch);  // listed already
  EXPECT_EQ(m.Stories().Count(), 2u);
  m.ResetToBaseStory();
  EXPECT_EQ(m.Stories().Count(), 1u);
  EXPECT_STREQ(LineCode::GetText(Code("LM_GREET")), "Hello");
  EXPECT_EQ(m.TextLanguage(), kLANG_enUS);
  // An empty entry appended, then reset: the base story is applied again.
  m.SetTextLanguage(kLANG_frFR);
  // An empty reference is still appended and counted, so the reset has something to remove and
  // must apply the base story again.
  m.AddStory(RsRef<Story>());
  EXPECT_EQ(m.Stories().Count(), 2u);
  m.ResetToBaseStory();
  EXPECT_STREQ(LineCode::GetText(Code("LM_GREET")), "Bonjour");
  // SetTextLanguage alone leaves the audio language at enUS, as the test above shows; by the end
  // of the reset it has moved to the text language.
  EXPECT_EQ(m.AudioLanguage(), kLANG_frFR);  // the voices follow the text now
}

TEST_F(LanguageManagerTest, WithoutABaseStoryNothingIsOffered) {
  LanguageManager& m = Start(RsRef<Story>());
  EXPECT_EQ(m.AvailableLanguages().Count(), 0u);
  EXPECT_FALSE(m.SetLanguage(kLANG_enUS));
  EXPECT_STREQ(LineCode::GetText(Code("LM_GREET")), "<unknown linecode>");
}

// The banks have to be written before SetLanguage, which is the call that loads them.
TEST_F(LanguageManagerTest, TheAudioLanguageLoadsItsVoiceBanksAndSetsTheMovieTrack) {
  WriteVoices();
  StartSound();
  LanguageManager& m = Start(BaseStory());
  ASSERT_TRUE(m.SetLanguage(kLANG_enUS));
  EXPECT_EQ(g_videoSoundIndex, 0u);
  VoiceStreams& streams = VoiceStreams::Instance();
  EXPECT_FLOAT_EQ(streams.Duration(Code("LM_GREET")), 1.f);
  EXPECT_FLOAT_EQ(streams.Duration(Code("LM_BYE")), 2.f);
  // A line plays; the switch clears the cache and the next play is French.
  SoundCue cue{Name("Test/Tones/Programmer")};
  ASSERT_TRUE(sound.PlayCue(cue, false, Code("LM_GREET")).IsValid());
  // One entry for the one line played. The count falling to 0 after the switch shows that English
  // sound cannot be replayed from the cache as French.
  EXPECT_EQ(VoiceCache::Instance().Count(), 1u);
  ASSERT_TRUE(m.SetAudioLanguage(kLANG_frFR));
  EXPECT_EQ(VoiceCache::Instance().Count(), 0u);
  EXPECT_EQ(g_videoSoundIndex, 1u);
  // The same cue object now gives 1.5, the French length, so the length is looked up for the line
  // at the time of asking.
  EXPECT_FLOAT_EQ(cue.GetLength(Code("LM_GREET")), 1.5f);
  // The line keeps its entry and only lacks a wave, so Find can be followed here.
  EXPECT_FALSE(streams.Find(Code("LM_BYE"))->HasWave());  // French has no recording of it
  EXPECT_TRUE(sound.PlayCue(cue, false, Code("LM_GREET")).IsValid());
  EXPECT_EQ(m.TextLanguage(), kLANG_enUS);
}

TEST_F(LanguageManagerTest, DisableVoiceLoadSwitchesWithoutLoadingBanks) {
  WriteVoices();
  StartSound();
  LanguageManager& m = Start(BaseStory());
  ASSERT_TRUE(m.SetLanguage(kLANG_enUS));
  ASSERT_TRUE(VoiceStreams::Instance().Find(Code("LM_GREET"))->HasWave());
  // The flag is set while English voices are loaded: it does not unload them itself, but the next
  // switch drops them and loads nothing in their place. The movie track and audio language still
  // change.
  LanguageManager::SetDisableVoiceLoad(true);
  ASSERT_TRUE(m.SetAudioLanguage(kLANG_frFR));
  EXPECT_EQ(VoiceStreams::Instance().Entries().Count(), 0u);  // unloaded, none loaded
  EXPECT_EQ(g_videoSoundIndex, 1u);
  EXPECT_EQ(m.AudioLanguage(), kLANG_frFR);
}

TEST_F(LanguageManagerTest, TheSimulationLineTableIgnoresLanguageAndSound) {
  WriteVoices();
  const RsRef<Story> base = BaseStory();
  SimLineTable& sim = SimLineTable::Instance();
  // The table is filled with no sound system and no language manager running, and its digest is
  // kept as the reference for the two comparisons below.
  sim.Fill(base);  // sound not started
  const uint64_t silent = sim.Digest();
  ASSERT_NE(sim.Find(Code("LM_BYE")), nullptr);
  EXPECT_FLOAT_EQ(sim.Find(Code("LM_BYE"))->seconds, 2.f);
  EXPECT_FLOAT_EQ(sim.Find(Code("LM_GREET"))->seconds, 1.f);
  EXPECT_NE(sim.Find(Code("LM_GREET"))->cue, 0);
  StartSound();
  LanguageManager& m = Start(base);
  // French would give LM_GREET 1.5 seconds and has no LM_BYE, so a table that followed the
  // language would change its digest, either at the switch or at the second Fill.
  ASSERT_TRUE(m.SetLanguage(kLANG_frFR));
  EXPECT_EQ(sim.Digest(), silent);
  sim.Fill(base);
  EXPECT_EQ(sim.Digest(), silent);
  EXPECT_FLOAT_EQ(sim.Find(Code("LM_GREET"))->seconds, 1.f);  // English, not the 1.5 s
}

}  // namespace
