// String tables as text and compiled data: codes in the order first met, the
// sort-and-merge rule, the written form and the refused records.
#include "audio/StringTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/LineCode.h"
#include "reflect/TextInputDataStream.h"
#include "resources/Rs_Descriptor.h"
#include "support/LogCapture.h"

namespace {

// Line code names and the cue table are shared by the whole process. The fixture releases the
// names before each test, so codes count up from 0 again and the tests can expect exact numbers.
class StringTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterStringTableType();
    LineCode::ReleaseNames();
  }
  void TearDown() override {
    // Cue slots outlive the tables that took them. Without this clear, the 64-cue test would leave
    // no slots for the tests after it.
    LineCueTable::Clear();
    LineCode::ReleaseNames();
  }
  // Wraps the records in the outer text of a table. The caller owns the result, which is null when
  // the read fails; `source` is the name the log messages begin with.
  static std::unique_ptr<StringTable> Read(const std::string& body, const char* source = "T.STbl") {
    const std::string text = "StringTable { LineCodeData = {" + body + "} }";
    return std::unique_ptr<StringTable>(
        ReadStringTableText(text.c_str(), uint32_t(text.size()), source));
  }
  // Asking for a name not met before gives it the next code, so a call here can also fix the code
  // order before a table is read. The result stays -1 if no code is set.
  static int Code(const char* name) {
    int code = -1;
    LineCode::FromText(code, name);
    return code;
  }
  static std::string TextOf(const StringTable& t, const char* name) {
    const LineCodeData* d = t.lines.Find(Code(name));
    return d ? d->GetText().CStr() : "<none>";
  }
};

TEST_F(StringTableTest, TheTypeIsAnAudioTextTypeUnloadedWhenUnreferenced) {
  const Rs_Descriptor* type = StringTableDescriptor();
  ASSERT_NE(type->GetTypeIndex(), Rs_Descriptor::kNoTypeIndex);
  EXPECT_STREQ(type->GetName(), "StringTable");
  EXPECT_STREQ(type->GetExtension(), "STbl");
  EXPECT_STREQ(type->GetDescription(), "The String table that contains linecode data and text");
  EXPECT_EQ(type->GetCategoryMask(), uint32_t(kRsCat_Audio));
  EXPECT_EQ(type->GetFlags(), 0x100u);
}

TEST_F(StringTableTest, CodesFollowTheOrderNamesAreFirstMet) {
  // The first table meets Beta (0) and Alpha (1). The second adds Gamma (2) and Delta (3), while
  // its lower-case alpha finds code 1 again, because case does not count in names.
  auto a = Read("Beta = { Text = \"b\" } Alpha = { Text = \"a\" }");
  auto b = Read("Gamma = { Text = \"g\" } alpha = { Text = \"a2\" } Delta = { }");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Code("BETA"), 0);
  EXPECT_EQ(Code("ALPHA"), 1);
  EXPECT_EQ(Code("GAMMA"), 2);
  EXPECT_EQ(Code("DELTA"), 3);
  ASSERT_EQ(b->lines.Count(), 3u);  // sorted by code: alpha, gamma, delta
  EXPECT_EQ(b->lines[0].code, 1);
  EXPECT_EQ(b->lines[1].code, 2);
  EXPECT_EQ(b->lines[2].code, 3);
  // The two tables share the code but not the record: each keeps its own text for Alpha.
  EXPECT_EQ(TextOf(*b, "Alpha"), "a2");
  EXPECT_EQ(TextOf(*a, "Alpha"), "a");
}

TEST_F(StringTableTest, ALineNamedTwiceKeepsTheLaterRecordSortedOrNot) {
  // Fixes A=0, B=1, C=2 before any table is read. The first case's data is then already in code
  // order, while the second arrives as 2, 0, 1, 0 and has to be sorted without losing which A came
  // later.
  Code("A");
  Code("B");
  Code("C");
  const struct {
    const char* body;
    const char* a;
    const char* c;
  } cases[] = {
      {"A = { Text = \"1\" } A = { Text = \"2\" } C = { Text = \"c\" }", "2", "c"},
      {"C = { Text = \"c\" } A = { Text = \"1\" } B = { } A = { Text = \"2\" }", "2", "c"},
      {"C = { Text = \"c1\" } A = { Text = \"1\" } C = { Text = \"c2\" }", "1", "c2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto t = Read(c.body);
    ASSERT_TRUE(t);
    // Strictly rising codes prove two things at once: the table is sorted, and no code is left in
    // it twice.
    for (uint32_t i = 1; i < t->lines.Count(); ++i)
      EXPECT_LT(uint32_t(t->lines[i - 1].code), uint32_t(t->lines[i].code));
    EXPECT_EQ(TextOf(*t, "A"), c.a);
    EXPECT_EQ(TextOf(*t, "C"), c.c);
  }
}

TEST_F(StringTableTest, Lines64CuesShareSlotsAndThe64thGetsNone) {
  std::string body;
  // Cue1 to Cue63 take slots 1 to 63 in the order met. Slot 0 means no cue, so Cue64 ends up
  // looking like a line that named none.
  for (int i = 1; i <= 64; ++i)
    body += "L" + std::to_string(i) + " = { SoundCue = Cue" + std::to_string(i) + " } ";
  // SAME comes after the slots have run out but names a cue that already has one, so it still gets
  // 5.
  body += "SAME = { SoundCue = Cue5 } NOCUE = { Text = \"x\" }";
  auto t = Read(body);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->lines.Find(Code("L1"))->GetSoundCueIndex(), 1);
  EXPECT_EQ(t->lines.Find(Code("L63"))->GetSoundCueIndex(), 63);
  EXPECT_EQ(t->lines.Find(Code("L64"))->GetSoundCueIndex(), 0);
  EXPECT_EQ(t->lines.Find(Code("SAME"))->GetSoundCueIndex(), 5);
  EXPECT_EQ(t->lines.Find(Code("NOCUE"))->GetSoundCueIndex(), 0);
  EXPECT_STREQ(t->lines.Find(Code("SAME"))->GetSoundCue().name.CStr(), "Cue5");
}

TEST_F(StringTableTest, WritingLeavesOutEmptyTextsAndTheDroppedFields) {
  auto t = Read(
      "Full = { Text = \"Hello there\" LoadIntoMemory = true SoundCue = Vo VolumeDB = -6 "
      "Character = Bob Emotion = Angry WaveFile = \"bob.wav\" } "
      "Bare = { VolumeDB = 6 }");
  ASSERT_TRUE(t);
  const std::string text = WriteStringTableText(*t).CStr();
  EXPECT_EQ(text.find("Character"), std::string::npos) << text;
  EXPECT_EQ(text.find("Emotion"), std::string::npos) << text;
  EXPECT_EQ(text.find("WaveFile"), std::string::npos) << text;
  // The first and last match are also equal when the word is missing altogether; reading the text
  // back below shows that Full's fields were really written.
  EXPECT_EQ(text.find("Text"), text.rfind("Text")) << text;  // only Full's
  EXPECT_EQ(text.find("LoadIntoMemory"), text.rfind("LoadIntoMemory")) << text;
  auto back = std::unique_ptr<StringTable>(
      ReadStringTableText(text.c_str(), uint32_t(text.size()), "back"));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->lines.Count(), 2u);
  const LineCodeData* full = back->lines.Find(Code("FULL"));
  ASSERT_TRUE(full);
  EXPECT_STREQ(full->GetText().CStr(), "Hello there");
  EXPECT_TRUE(full->GetLoadIntoMemory());
  EXPECT_STREQ(full->GetSoundCue().name.CStr(), "Vo");
  EXPECT_NEAR(full->GetVolumeDB(), -6.f, 0.01f);
  const LineCodeData* bare = back->lines.Find(Code("BARE"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->TextOrNull(), nullptr);
  // Bare's volume of +6 dB does not survive as a boost: it reads back as exactly 0 dB.
  EXPECT_EQ(bare->GetVolumeDB(), 0.f);
}

TEST_F(StringTableTest, UnknownKeysAreNamedAndNonFiniteVolumesRefuseTheRecord) {
  LogCapture log;
  // 1e999 is beyond the range of a double and reads as infinity. An unknown key costs only that
  // key, a non-finite volume costs its whole record, and reading goes on with the next line either
  // way.
  auto t = Read(
      "Good = { Text = \"ok\" Mood = 3 } "
      "Loud = { Text = \"no\" VolumeDB = 1e999 } "
      "Quiet = { Text = \"no\" VolumeDB = -1e999 } "
      "After = { Text = \"still\" }",
      "Seed/enUS.STbl");
  ASSERT_TRUE(t);
  EXPECT_TRUE(log.Contains("Seed/enUS.STbl: line 'Good': unknown key 'Mood' skipped"));
  EXPECT_TRUE(log.Contains("Seed/enUS.STbl: line 'Loud' refused"));
  EXPECT_TRUE(log.Contains("Seed/enUS.STbl: line 'Quiet' refused"));
  EXPECT_EQ(TextOf(*t, "Quiet"), "<none>");
  EXPECT_EQ(TextOf(*t, "Good"), "ok");
  EXPECT_EQ(TextOf(*t, "Loud"), "<none>");
  EXPECT_EQ(TextOf(*t, "After"), "still");
}

TEST_F(StringTableTest, TheCompiledFormGivesTheSameSortedTable) {
  Code("Z");  // Z before Y in code order, against the data's order
  const std::string text =
      "{ Y = LineCodeData { Text = \"y\"; }; Z = LineCodeData { Text = \"z1\"; VolumeDB = -12; }; "
      "Z = LineCodeData { Text = \"z2\"; }; }";
  CompiledWords words;
  Array<uint8_t> bytes(kMem_Temp1);
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  ASSERT_TRUE(ValueCodec<StringTableLines>::Compile(words, bytes, in));
  StringTableLines lines;
  // A record already in the table must be gone after Apply, which replaces the contents and does
  // not add to them; the count of 2 below shows it.
  lines.Insert(Code("OLD"), LineCodeData());
  const CompiledUse use = ValueCodec<StringTableLines>::Apply(lines, words.Data(), bytes.Data());
  // Apply has to report exactly what Compile wrote, or a reader stepping over this value would
  // start the next one at the wrong place.
  EXPECT_EQ(use.bytes, bytes.Count());
  EXPECT_EQ(use.words, words.Count());
  ASSERT_EQ(lines.Count(), 2u);
  EXPECT_EQ(lines[0].code, Code("Z"));
  EXPECT_STREQ(lines[0].data.GetText().CStr(), "z2");
  EXPECT_EQ(lines[1].code, Code("Y"));
  EXPECT_STREQ(lines[1].data.GetText().CStr(), "y");
}

// Loader threads read tables while other code makes line codes and cues.
TEST_F(StringTableTest, TablesReadOnManyThreadsAgreeOnCodesAndCues) {
  constexpr int kThreads = 4, kLines = 60;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // moves under them.
  std::vector<std::unique_ptr<StringTable>> tables(kThreads);
  std::vector<std::thread> threads;
  // The loop changes t, so each thread takes its own copy. The other captures are references,
  // which hold because the threads are joined before those locals end.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::string body;
      for (int k = 0; k < kLines; ++k) {
        // 7 and 60 have no common factor, so each thread visits all 60 lines once, starting at 0,
        // 13, 26 or 39. The threads therefore meet the same names in different orders.
        const int i = (k * 7 + t * 13) % kLines;
        body += "Line" + std::to_string(i) + " = { Text = \"t" + std::to_string(i) +
                "\" SoundCue = Vo" + std::to_string(i % 20) + " } ";
      }
      tables[t] = Read(body);
    });
  // Makes codes on this thread at the same time. Which name gets which number now depends on
  // timing, so the checks below go by name.
  for (int k = 0; k < kLines; ++k) Code(("other" + std::to_string(k)).c_str());
  // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
  // that is still joinable ends the program.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(tables[t]);
    ASSERT_EQ(tables[t]->lines.Count(), uint32_t(kLines));
    for (int i = 0; i < kLines; ++i) {
      const std::string name = "Line" + std::to_string(i);
      const LineCodeData* d = tables[t]->lines.Find(Code(name.c_str()));
      ASSERT_TRUE(d) << name;
      EXPECT_EQ(std::string(d->GetSoundCue().name.CStr()), "Vo" + std::to_string(i % 20));
      EXPECT_EQ(d->GetSoundCueIndex(),
                tables[0]->lines.Find(Code(name.c_str()))->GetSoundCueIndex());
    }
  }
}

}  // namespace
