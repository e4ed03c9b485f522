/*
 * Builds clump files in memory and checks what Rs_ClumpFile::Parse makes of them. A file holds
 * types, names, records and clumps in that order, and later tables point into earlier ones by
 * index: a record at a name and a type, a clump at a name and at runs of records. The sample file
 * also serves the failure checks, where it fills the tables that a refused parse must clear and is
 * cut short at every length.
 */
#include "resources/Rs_ClumpFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "resources/Rs_Descriptor.h"
#include "resources/demo/RsDemoTypes.h"
#include "support/LogCapture.h"

namespace {

// Writes clump files field by field, big-endian.
struct ClumpBytes {
  std::vector<uint8_t> b;
  // Keeps the low byte of v. Like the other writers it returns *this, so a table can be written as
  // one chain in file order.
  ClumpBytes& U8(uint32_t v) {
    b.push_back(uint8_t(v));
    return *this;
  }
  // Shifts by 24, 16, 8 and 0, so 0x201 is written as 00 00 02 01.
  ClumpBytes& U32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
    return *this;
  }
  ClumpBytes& Str(const char* s) {
    for (; *s; ++s) b.push_back(uint8_t(*s));
    b.push_back(0);
    return *this;
  }
  ClumpBytes& Raw(std::initializer_list<uint8_t> bytes) {
    b.insert(b.end(), bytes);
    return *this;
  }
};

// The start takes the upper 24 bits and the length the low 8, so RunWord(2, 1) is 0x201. A length
// above 255 would spill into the start.
constexpr uint32_t RunWord(uint32_t start, uint32_t length) { return start << 8 | length; }

// Two types, four names, three records and two clumps:
//   "level1" = records 0-1 (one run), "shared.DRec" = record 2 and an empty run.
ClumpBytes SampleClumpFile(bool prefix = true) {
  ClumpBytes f;
  if (prefix) f.Raw({0x00, '~', 'k', 0x07});
  f.U8(2).Str("DemoAnim").Str("DemoRecord");
  f.U32(5).Str("chars/hero").Str("chars/foe").Str("level1").Str("shared.DRec").Str("list");
  // The record count, then five bytes per record: name index and type index. The third record uses
  // name 4, so a mix-up of name index and record position would show.
  f.U32(3).U32(0).U8(0).U32(1).U8(0).U32(4).U8(1);
  f.U32(2);
  f.U32(2).U32(1).U32(RunWord(0, 2));
  // Name 3 with two runs. The empty one starts far past the three records, which is allowed
  // because it covers none of them.
  f.U32(3).U32(2).U32(RunWord(2, 1)).U32(RunWord(0x123456, 0));
  return f;
}

class RsClumpFile : public ::testing::Test {
 protected:
  // Registration comes before any parse, since type names in the file are matched against the
  // registry.
  void SetUp() override { types = &RegisterRsDemoTypes(); }
  // Tests parse into the same `file` repeatedly, so a parse has to replace the old tables, not add
  // to them.
  bool Parse(const ClumpBytes& f) {
    return file.Parse(f.b.data(), f.b.size(), Rs_DescriptorRegistry::Instance(),
                      "Data/Main.Clumps");
  }
  const RsDemoTypes* types = nullptr;
  Rs_ClumpFile file;
};

TEST_F(RsClumpFile, ReadsEveryTable) {
  for (bool prefix : {true, false}) {
    LogCapture log;
    ASSERT_TRUE(Parse(SampleClumpFile(prefix))) << prefix;
    EXPECT_EQ(log.Count(), 0u);
    ASSERT_EQ(file.NameCount(), 5u);
    EXPECT_STREQ(file.GetName(0), "chars/hero");
    EXPECT_STREQ(file.GetName(4), "list");
    ASSERT_EQ(file.Records().Count(), 3u);
    EXPECT_EQ(file.Records()[1].nameIndex, 1u);
    EXPECT_EQ(file.Records()[1].descriptor, types->anim);
    EXPECT_EQ(file.Records()[2].nameIndex, 4u);
    EXPECT_EQ(file.Records()[2].descriptor, types->record);
    ASSERT_EQ(file.Clumps().Count(), 2u);
    const Rs_ClumpEntry& level = file.Clumps()[0];
    EXPECT_STREQ(file.GetName(level.nameIndex), "level1");
    EXPECT_EQ(level.memberCount, 2u);
    ASSERT_EQ(level.runCount, 1u);
    EXPECT_EQ(Rs_ClumpFile::RunStart(file.Runs()[level.firstRun]), 0u);
    const Rs_ClumpEntry& shared = file.Clumps()[1];
    // The runs of all clumps share one array: level1 takes run 0, so this clump owns runs 1 and 2.
    EXPECT_EQ(shared.firstRun, 1u);
    EXPECT_EQ(shared.runCount, 2u);
    EXPECT_EQ(shared.memberCount, 1u);  // the empty run adds nothing, its start is not checked
    EXPECT_EQ(file.Runs()[2], RunWord(0x123456, 0));
    EXPECT_EQ(file.PlaceholderCount(), 0u);
  }
}

TEST_F(RsClumpFile, EmptyTablesAreAFile) {
  ClumpBytes f;
  // Thirteen zero bytes. The prefix starts with a zero too, so that byte alone must not be taken
  // for a prefix.
  f.U8(0).U32(0).U32(0).U32(0);
  EXPECT_TRUE(Parse(f));
  EXPECT_EQ(file.NameCount(), 0u);
  EXPECT_EQ(file.Clumps().Count(), 0u);
}

// An unknown type must not shift the records after it: it stays as a placeholder,
// and one warning names it however many records use it.
TEST_F(RsClumpFile, UnknownTypeKeepsItsPlace) {
  ClumpBytes f;
  f.U8(3).Str("NoSuchType").Str("DemoAnim").Str("AlsoMissing");
  f.U32(3).Str("a").Str("b").Str("c");
  // The records use types 0, 2, 1 and 0. Types 0 and 2 are unknown, so records 0, 1 and 3 become
  // placeholders.
  f.U32(4).U32(0).U8(0).U32(1).U8(2).U32(2).U8(1).U32(0).U8(0);
  f.U32(1).U32(0).U32(1).U32(RunWord(0, 4));
  LogCapture log;
  ASSERT_TRUE(Parse(f));
  ASSERT_EQ(file.Records().Count(), 4u);
  EXPECT_EQ(file.Records()[0].descriptor, nullptr);
  EXPECT_EQ(file.Records()[1].descriptor, nullptr);
  EXPECT_EQ(file.Records()[2].descriptor, types->anim);
  EXPECT_EQ(file.Records()[2].nameIndex, 2u);
  EXPECT_EQ(file.PlaceholderCount(), 3u);
  EXPECT_EQ(file.Clumps()[0].memberCount, 4u);
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.Lines()[0].channel, kLogCh_Rsrc);
  EXPECT_EQ(log.Lines()[0].level, kLogLevel_Warn);
  EXPECT_TRUE(log.Contains("NoSuchType"));
  EXPECT_TRUE(log.Contains("Data/Main.Clumps"));
}

// Every malformed file is refused whole: the tables a good parse left are cleared.
TEST_F(RsClumpFile, BadInputIsRefusedWhole) {
  const size_t whole = SampleClumpFile().b.size();
  // `message` is a part of the expected error text. Counts may be huge: 0x40000000 records of five
  // bytes need more bytes than 32 bits can express, and must still be refused as truncated.
  struct Case {
    const char* what;
    ClumpBytes bytes;
    const char* message;
  } cases[] = {
      {"empty", ClumpBytes{}, "truncated type table"},
      {"prefix only", ClumpBytes().Raw({0x00, '~', 'k'}), "truncated prefix"},
      {"type name unterminated", ClumpBytes().U8(1).Raw({'B', 'l'}), "truncated type table"},
      {"name count above the bytes", ClumpBytes().U8(0).U32(0xFFFFFFFF), "truncated name table"},
      {"name unterminated", ClumpBytes().U8(0).U32(1).Raw({'x'}), "truncated name table"},
      {"record count above the bytes", ClumpBytes().U8(0).U32(0).U32(0x40000000).U32(0),
       "truncated resource records"},
      {"record name past table",
       ClumpBytes().U8(1).Str("Blob").U32(1).Str("a").U32(1).U32(1).U8(0).U32(0),
       "names past the name table"},
      {"record type past table",
       ClumpBytes().U8(1).Str("Blob").U32(1).Str("a").U32(1).U32(0).U8(1).U32(0),
       "past the type table"},
      {"clump count above the bytes", ClumpBytes().U8(0).U32(0).U32(0).U32(2).U32(0).U32(0),
       "truncated clump table"},
      {"run count above the bytes",
       ClumpBytes().U8(0).U32(1).Str("c").U32(0).U32(1).U32(0).U32(0x10000000),
       "truncated clump table"},
      {"clump name past table", ClumpBytes().U8(0).U32(1).Str("c").U32(0).U32(1).U32(1).U32(0),
       "clump names past the name table"},
      {"run past records",
       ClumpBytes()
           .U8(1)
           .Str("Blob")
           .U32(2)
           .Str("a")
           .Str("c")
           .U32(1)
           .U32(0)
           .U8(0)
           .U32(1)
           .U32(1)
           .U32(1)
           .U32(RunWord(0, 2)),
       "run past the resource records"},
      {"run start past records",
       ClumpBytes()
           .U8(1)
           .Str("Blob")
           .U32(2)
           .Str("a")
           .Str("c")
           .U32(1)
           .U32(0)
           .U8(0)
           .U32(1)
           .U32(1)
           .U32(1)
           .U32(RunWord(0xFFFFFF, 255)),
       "run past the resource records"},
  };
  for (Case& c : cases) {
    // Fills the tables first, as zero counts after a refusal would prove nothing on an empty
    // `file`. The capture starts afterwards, so its one line comes from the bad parse.
    ASSERT_TRUE(Parse(SampleClumpFile()));
    LogCapture log;
    EXPECT_FALSE(Parse(c.bytes)) << c.what;
    EXPECT_EQ(file.NameCount(), 0u) << c.what;
    EXPECT_EQ(file.Records().Count(), 0u) << c.what;
    EXPECT_EQ(file.Clumps().Count(), 0u) << c.what;
    EXPECT_EQ(file.Runs().Count(), 0u) << c.what;
    ASSERT_EQ(log.Count(), 1u) << c.what;
    EXPECT_EQ(log.Lines()[0].level, kLogLevel_Error) << c.what;
    EXPECT_TRUE(log.Contains(c.message)) << c.what << ": " << log.Lines()[0].text;
    EXPECT_TRUE(log.Contains("Data/Main.Clumps")) << c.what;
  }
  // Every cut of a good file is refused.
  const ClumpBytes full = SampleClumpFile();
  // Stops before the full 125 bytes, which would parse. Losing just the last byte already breaks
  // the final run word.
  for (size_t n = 0; n < whole; ++n) {
    ClumpBytes cut;
    cut.b.assign(full.b.begin(), full.b.begin() + long(n));
    EXPECT_FALSE(Parse(cut)) << n;
    EXPECT_EQ(file.Clumps().Count(), 0u) << n;
  }
}

TEST_F(RsClumpFile, TooManyMembersInOneClump) {
  // 65794 full runs over 255 records pass 2^24 - 1 members.
  ClumpBytes f;
  f.U8(1).Str("Blob").U32(1).Str("a").U32(255);
  for (int i = 0; i < 255; ++i) f.U32(0).U8(0);
  // 16777215 / 255 is exactly 65793, so one more run gives 65794 * 255 = 16777470 members, 255 too
  // many.
  const uint32_t runs = (Rs_ClumpFile::kMaxMembers / 255) + 1;
  f.U32(1).U32(0).U32(runs);
  // Every run covers the same 255 records and ends exactly at the last one. The range check
  // therefore passes, and repeated records count again towards the limit.
  for (uint32_t i = 0; i < runs; ++i) f.U32(RunWord(0, 255));
  LogCapture log;
  EXPECT_FALSE(Parse(f));
  EXPECT_TRUE(log.Contains("too many members"));
}

TEST_F(RsClumpFile, TrailingBytesAreWarnedAbout) {
  ClumpBytes f = SampleClumpFile();
  f.Raw({1, 2, 3});
  LogCapture log;
  EXPECT_TRUE(Parse(f));
  EXPECT_EQ(file.Clumps().Count(), 2u);
  EXPECT_TRUE(log.Contains("3 bytes after the clump table"));
}

}  // namespace
