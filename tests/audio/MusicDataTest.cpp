// Music sets and music-name tables as text resources: defaults, the rule
// names, the written order, the cut keys and the refused states.
#include "audio/MusicData.h"

#include <gtest/gtest.h>

#include <string>

#include "core/LineCode.h"
#include "reflect/EnumRegistry.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"
#include "support/LogCapture.h"

namespace {

// Writes through the descriptor's own write function, so the tests exercise what registration
// installed. The result is copied into a std::string before the stream that holds the text is
// destroyed.
std::string WriteMusicText(const Rs_Descriptor* type, const void* object) {
  TextOutputDataStream out;
  type->GetWriteFn()(object, out);
  return out.GetText().CStr();
}

// The reader fills an untyped slot, and nothing checks the cast: T has to be the type that the
// descriptor describes. The slot starts null, so a reader that stores nothing gives the caller
// null. The tests delete the object they get back.
template <class T>
T* ReadMusicText(const Rs_Descriptor* type, const std::string& text) {
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  void* slot = nullptr;
  type->GetReadFn()(&slot, in);
  return static_cast<T*>(slot);
}

class MusicDataTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so the registration is repeated within one process and
  // has to tolerate that.
  void SetUp() override { RegisterMusicDataTypes(); }
};

TEST_F(MusicDataTest, TheTwoTypesAreAudioTextTypes) {
  const struct {
    const Rs_Descriptor* type;
    const char* name;
    const char* extension;
    const char* display;
    uint32_t size;
  } cases[] = {
      {MusicSetDescriptor(), "MusicSet", "Music", "Describes a set of musical pieces.",
       uint32_t(sizeof(MusicSet))},
      {MusicNameTableDescriptor(), "MusicNameTable", "MName",
       "Music wav names -> display linecodes", uint32_t(sizeof(MusicNameTable))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An assertion, not an expectation: it leaves the test at once, so the fields below are
    // compared only for a type that has an index.
    ASSERT_NE(c.type->GetTypeIndex(), Rs_Descriptor::kNoTypeIndex);
    EXPECT_STREQ(c.type->GetExtension(), c.extension);
    EXPECT_STREQ(c.type->GetDescription(), c.display);
    EXPECT_EQ(c.type->GetCategoryMask(), 16u);
    EXPECT_EQ(c.type->GetFlags(), 0u);
    EXPECT_EQ(c.type->GetVersion(), 0u);
    // Compared with sizeof, so the size in the descriptor has to follow when a field is added to
    // the struct.
    EXPECT_EQ(c.type->GetObjectSize(), c.size);
  }
  // Starts at -1 so that a lookup which fails without writing cannot pass for the expected 1.
  int value = -1;
  EXPECT_TRUE(
      EnumRegistry::TryValueOf(EnumRegistry::KeyOf<MusicTransitionRules>(), "kMTR_OnBeat", &value));
  EXPECT_EQ(value, 1);
}

TEST_F(MusicDataTest, AStateNamingOnlyItsCueTakesTheDefaults) {
  // The text gives one state and only its cue. The other values checked below, such as 30 s
  // between states or a tempo of 0, must therefore come from the defaults.
  MusicSet* set =
      ReadMusicText<MusicSet>(MusicSetDescriptor(),
                              "MusicSet { MusicStates = { Normal = MusicState { MusicCue = "
                              "\"Music/Normal\"; }; }; }");
  ASSERT_NE(set, nullptr);
  EXPECT_FLOAT_EQ(set->minTimeBetweenStates, 30.f);
  EXPECT_FALSE(set->sequenceMusicStates);
  ASSERT_EQ(set->musicStates.Count(), 1u);
  const MusicState& s = set->musicStates.Find(Name("Normal"))->value;
  EXPECT_STREQ(s.musicCue.name.CStr(), "Music/Normal");
  EXPECT_TRUE(s.loops);
  EXPECT_EQ(s.transitionRule, kMTR_OnMeasure);
  EXPECT_EQ(s.tempo, 0u);
  EXPECT_FLOAT_EQ(s.chantDuckAmount, 1.f);
  EXPECT_FALSE(s.isMultiChannel);
  delete set;
}

TEST_F(MusicDataTest, ASetWritesItsStatesInNameOrderAndReadsBackTheSame) {
  MusicSet set;
  set.minTimeBetweenStates = 3.f;
  set.sequenceMusicStates = true;
  // Inserted out of order on purpose, with one lower-case name. The expected order is ambush,
  // Battle, Calm, Normal, which ignores case: by character code 'a' (97) would come after 'N'
  // (78).
  for (const char* name : {"Calm", "Battle", "Normal", "ambush"}) {
    MusicState state;
    state.musicCue.name = Name((std::string("Music/") + name).c_str());
    state.tempo = 120;
    state.leadInTime = 1.f;
    // Only Calm gets a rule other than the default kMTR_OnMeasure, so finding kMTR_OnBeat in the
    // text and in the state read back shows that the rule itself was carried over.
    state.transitionRule = std::string(name) == "Calm" ? kMTR_OnBeat : kMTR_OnMeasure;
    state.loopPoints = {5.f, 12.f};
    set.musicStates.Insert(Name(name), state);
  }
  const std::string text = WriteMusicText(MusicSetDescriptor(), &set);
  const size_t ambush = text.find("ambush"), battle = text.find("Battle"), calm = text.find("Calm"),
               normal = text.find("Normal");
  // One check against npos covers all four names. It is the largest size_t, so a missing ambush,
  // Battle or Calm would fail one of the less-than checks that follow.
  ASSERT_NE(normal, std::string::npos);
  EXPECT_LT(ambush, battle);
  EXPECT_LT(battle, calm);
  EXPECT_LT(calm, normal);
  EXPECT_NE(text.find("kMTR_OnBeat"), std::string::npos);
  MusicSet* back = ReadMusicText<MusicSet>(MusicSetDescriptor(), text);
  ASSERT_NE(back, nullptr);
  EXPECT_FLOAT_EQ(back->minTimeBetweenStates, 3.f);
  EXPECT_TRUE(back->sequenceMusicStates);
  ASSERT_EQ(back->musicStates.Count(), 4u);
  const MusicState& calmState = back->musicStates.Find(Name("Calm"))->value;
  EXPECT_EQ(calmState.transitionRule, kMTR_OnBeat);
  EXPECT_EQ(calmState.tempo, 120u);
  EXPECT_FLOAT_EQ(calmState.loopPoints.max, 12.f);
  // Writing the copy again and comparing whole texts covers the written fields that the checks
  // above do not name.
  EXPECT_EQ(WriteMusicText(MusicSetDescriptor(), back), text);
  delete back;
}

TEST_F(MusicDataTest, AStateWithAnUnknownRuleOrANonFiniteTimeIsRefused) {
  // Each row pairs a faulty state with the field that the log must name. 1e39 is above the largest
  // float, about 3.4e38, so it counts as non-finite just as nan does.
  const struct {
    const char* state;
    const char* logged;
  } cases[] = {
      {"Bad = MusicState { TransitionRule = kMTR_Sometimes; };", "TransitionRule"},
      {"Bad = MusicState { LeadInTime = nan; };", "LeadInTime"},
      {"Bad = MusicState { LoopPoints = < 0, 1e39 >; };", "LoopPoints"},
      {"Bad = MusicState { LoopInterval = < -1e39, 1 >; };", "LoopInterval"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    LogCapture log;
    const std::string text =
        std::string("MusicSet { MusicStates = { Good = MusicState { }; ") + c.state + " }; }";
    // This reader also takes a resource name, which the log has to contain. A faulty state costs
    // only itself: the set is still returned and Good stays in it.
    MusicSet* set = ReadMusicSetText(text.c_str(), uint32_t(text.size()), "Audio/Music/Test");
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->musicStates.Contains(Name("Good")));
    EXPECT_FALSE(set->musicStates.Contains(Name("Bad")));
    EXPECT_TRUE(log.Contains("Audio/Music/Test"));
    EXPECT_TRUE(log.Contains("'Bad'"));
    EXPECT_TRUE(log.Contains(c.logged));
    delete set;
  }
  // A reversed range is a valid one: it only sets no loop points.
  const std::string reversed =
      "MusicSet { MinTimeBetweenStates = 1e39; MusicStates = { R = MusicState { LoopPoints = < 12, "
      "5 >; }; }; }";
  LogCapture log;
  MusicSet* set = ReadMusicSetText(reversed.c_str(), uint32_t(reversed.size()), "Audio/Music/R");
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(set->musicStates.Contains(Name("R")));
  // A bad value in the set's own field is treated more mildly than one in a state: the field goes
  // back to its default of 30 s, its name is logged, and the set keeps its states.
  EXPECT_FLOAT_EQ(set->minTimeBetweenStates, 30.f);
  EXPECT_TRUE(log.Contains("MinTimeBetweenStates"));
  delete set;
}

TEST_F(MusicDataTest, NameTableKeysAreCutToThirtyCharactersAndOverwrite) {
  const std::string forty(40, 'k');
  // 34 characters whose first 30 equal those of the other key. Cut to 30, both keys become the
  // same name, so the second entry lands on the first.
  const std::string other = std::string(30, 'k') + "zzzz";
  const std::string text = "MusicNameTable { MusicNameData = { \"" + forty +
                           "\" = MusicNameData { SongLineCode = \"SONG_A\"; ArtistLineCode = "
                           "\"ARTIST_A\"; }; \"" +
                           other + "\" = MusicNameData { SongLineCode = \"SONG_B\"; }; }; }";
  MusicNameTable* table = ReadMusicText<MusicNameTable>(MusicNameTableDescriptor(), text);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->entries.Count(), 1u);
  const auto* entry = table->entries.Find(Name(std::string(30, 'k').c_str()));
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(LineCode::GetName(entry->value.songLineCode.code), "SONG_B");
  // The second entry names no artist. Finding -1 here, not ARTIST_A, shows that the later entry
  // replaces the earlier one whole and is not merged into it.
  EXPECT_EQ(entry->value.artistLineCode.code, -1);
  // Written and read back, the same.
  MusicNameTable* back = ReadMusicText<MusicNameTable>(
      MusicNameTableDescriptor(), WriteMusicText(MusicNameTableDescriptor(), table));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->entries.Count(), 1u);
  delete back;
  delete table;
}

}  // namespace
