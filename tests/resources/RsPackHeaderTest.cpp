/*
 * Feeds RsPackHeader::Parse with header files assembled byte by byte, first a correct one and then
 * copies with one thing broken in each. Numbers are written big-endian and the entry fields are
 * packed into two 64-bit words, so the helpers here restate the layout independently of the
 * parser. A correct image has to fill the tables, and a broken one has to leave them empty and log
 * one line that names the pack and the problem.
 */
#include "resources/RsPackHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "resources/Rs_Descriptor.h"
#include "resources/demo/RsDemoTypes.h"
#include "support/LogCapture.h"

namespace {

// Writes the low `bytes` bytes of v big-endian, filling from the last byte backwards, and grows
// the buffer with zeros if it is too short. Put(b, 28, 0xFC00000B, 4) stores FC 00 00 0B.
void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
  if (b.size() < at + size_t(bytes)) b.resize(at + size_t(bytes));
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) b[at + size_t(i)] = uint8_t(v);
}

// Bit 0 stays clear, the header stream size takes bits 1-18, the name offset bits 19-39 and the
// main size bits 40-63. Nothing is masked, so too large a value would spill into the next field.
// WordA(0, 5, 0xFFFFFF) is 0xFFFFFF0000280000.
uint64_t WordA(uint32_t headerStream, uint32_t nameOffset, uint32_t mainSize) {
  return uint64_t(headerStream) << 1 | uint64_t(nameOffset) << 19 | uint64_t(mainSize) << 40;
}
// Compression takes bits 2-4, the type number bits 5-11, the stored size bits 12-34 and the offset
// bits 35-63. Seven bits of type number can tell 128 types apart, and 29 bits of offset reach up
// to 512 MB.
uint64_t WordB(uint32_t compression, uint32_t type, uint32_t stored, uint64_t offset) {
  return uint64_t(compression) << 2 | uint64_t(type) << 5 | uint64_t(stored) << 12 | offset << 35;
}

// A header file laid out by hand: two types (the second's name field is 70
// bytes long), names "ui/a" and "ui/bb", two entries sharing one info record.
struct PackImage {
  std::vector<uint8_t> b;
  // The fixed part of the header is 88 bytes and the type table follows it. The two 16-byte
  // entries fill 216-247, the two 16-bit info indices 248-251, and the one 16-byte info record
  // 256-271, which ends the 272-byte image.
  static constexpr size_t kTypes = 88, kNames = 200, kEntries = 216, kIndex = 248, kInfos = 256;

  PackImage() {
    b.assign(272, 0);
    b[0] = 'k', b[1] = 'q', b[2] = 'p', b[3] = 'f', b[4] = 5, b[5] = 1;
    Put(b, 8, kTypes, 8);
    Put(b, 16, kNames, 8);
    Put(b, 24, 2, 4);
    Put(b, 28, 0xFC000000u | 11, 4);  // only the low 26 bits count
    Put(b, 32, 2, 4);
    Put(b, 40, 0x1122334455667788ull, 8);
    Put(b, 56, kEntries, 8);
    Put(b, 64, kIndex, 8);
    Put(b, 72, kInfos, 8);
    Put(b, 80, 1, 4);
    size_t at = kTypes;
    // The length counts the terminating zero. This record takes 4 + 5 + 12 = 21 bytes, so the next
    // one starts at 109, with no alignment. That one takes 4 + 71 + 12 = 87 and ends at 196, just
    // before the names at 200.
    at = Type(at, "Blob", 5);
    // Only the first 63 bytes are looked up; the reader goes on after all 70.
    std::string longName("DemoRecord");
    longName.resize(70, '\0');
    at = Type(at, longName, 71);
    EXPECT_LE(at, kNames);
    // sizeof counts both terminators: 5 bytes for "ui/a" and 6 for "ui/bb", the 11 given as the
    // blob size. The second name therefore starts at offset 5.
    const char names[] = "ui/a\0ui/bb";
    for (size_t i = 0; i < sizeof names; ++i) b[kNames + i] = uint8_t(names[i]);
    Put(b, kEntries, WordA(3, 0, 100), 8);
    Put(b, kEntries + 8, WordB(1, 0, 100, 4096), 8);
    Put(b, kEntries + 16, WordA(0, 5, 0xFFFFFF), 8);
    Put(b, kEntries + 24, WordB(4, 1, 0x7FFFFF, (1ull << 29) - 1), 8);
    Put(b, kIndex, 0, 2);
    Put(b, kIndex + 2, 0, 2);
    for (uint32_t w = 0; w < 4; ++w) Put(b, kInfos + w * 4, 0xA0 + w, 4);
  }
  size_t Type(size_t at, const std::string& name, uint32_t length) {
    Put(b, at, length, 4);
    for (size_t i = 0; i < name.size(); ++i) b[at + 4 + i] = uint8_t(name[i]);
    at += 4 + length;
    for (uint32_t v = 0; v < 3; ++v) Put(b, at + v * 4, 7 + v, 4);
    return at + 12;
  }
};

class RsPackHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override { types = &RegisterRsDemoTypes(); }
  bool Parse(const std::vector<uint8_t>& b) {
    return pack.Parse(b.data(), b.size(), Rs_DescriptorRegistry::Instance(), "Win/Packs/Ui.~p");
  }
  const RsDemoTypes* types = nullptr;
  RsPackHeader pack;
};

TEST_F(RsPackHeaderTest, ReadsEveryTable) {
  LogCapture log;
  // The image is a temporary that is gone after this statement, so the checks below also depend on
  // the parser having copied what it keeps.
  ASSERT_TRUE(Parse(PackImage().b));
  EXPECT_EQ(log.Count(), 0u);
  EXPECT_EQ(pack.Header().flags, 1);
  EXPECT_EQ(pack.Header().nameBlobSize, 11u);
  EXPECT_EQ(pack.Header().reservedA, 0x1122334455667788ull);
  ASSERT_EQ(pack.Descriptors().Count(), 2u);
  EXPECT_EQ(pack.Descriptors()[0], types->blob);
  EXPECT_EQ(pack.Descriptors()[1], types->record);
  EXPECT_EQ(pack.TypeRecords()[1].values[2], 9u);
  ASSERT_EQ(pack.Entries().Count(), 2u);
  EXPECT_STREQ(pack.GetName(0), "ui/a");
  EXPECT_STREQ(pack.GetName(1), "ui/bb");
  const RsPackEntry& first = pack.Entries()[0];
  EXPECT_EQ(first.HeaderStreamSize(), 3u);
  EXPECT_EQ(first.MainSize(), 100u);
  EXPECT_EQ(first.Compression(), 1u);
  EXPECT_EQ(first.StoredSize(), 100u);
  EXPECT_EQ(first.StoredOffset(), 4096u);
  // Every field at its widest, so no field bleeds into its neighbour.
  const RsPackEntry& second = pack.Entries()[1];
  EXPECT_EQ(second.MainSize(), 0xFFFFFFu);
  EXPECT_EQ(second.TypeNumber(), 1u);
  EXPECT_EQ(second.Compression(), 4u);
  EXPECT_EQ(second.StoredSize(), 0x7FFFFFu);
  EXPECT_EQ(second.StoredOffset(), (1ull << 29) - 1);
  ASSERT_EQ(pack.InfoRecords().Count(), 1u);
  EXPECT_EQ(pack.InfoRecords()[0].words[3], 0xA3u);
}

TEST_F(RsPackHeaderTest, BadInputIsRefusedNamingPackAndEntry) {
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  const size_t e1 = PackImage::kEntries + 16;
  // Several edits sit right at a limit: 87 bytes is one short of the fixed header, type number 2
  // is one past a table of two, and name offset 11 equals the blob size. Others would slip through
  // 32-bit arithmetic: 0x10000000 records of 16 bytes come to 2^32, which wraps to 0.
  struct Case {
    const char* what;
    Edit edit;
    const char* message;
  } cases[] = {
      {"short header", [](auto& b) { b.resize(87); }, "is short"},
      {"wrong magic", [](auto& b) { b[3] = 'x'; }, "not a pack header"},
      {"wrong version", [](auto& b) { b[4] = 4; }, "not a pack header"},
      {"byte 6 set", [](auto& b) { b[6] = 1; }, "not a pack header"},
      {"byte 7 set", [](auto& b) { b[7] = 0x80; }, "not a pack header"},
      {"129 types", [](auto& b) { Put(b, 24, 129, 4); }, "129 types"},
      {"entry count past the file", [](auto& b) { Put(b, 32, 0xFFFFFFFF, 4); }, "entry table"},
      {"info records past the file", [](auto& b) { Put(b, 80, 0x10000000, 4); },
       "info-record table"},
      {"name blob past the file", [](auto& b) { Put(b, 28, 0x3FFFFFF, 4); }, "name blob"},
      {"table offset past the file", [](auto& b) { Put(b, 64, ~0ull, 8); }, "info-index table"},
      {"short entry table", [](auto& b) { b.resize(PackImage::kEntries + 20); }, "runs past"},
      {"type name past the file", [](auto& b) { Put(b, PackImage::kTypes, 0x7FFFFFFF, 4); },
       "type 0: name of"},
      {"unknown type", [](auto& b) { b[PackImage::kTypes + 4] = 'Q'; }, "unknown type 'Qlob'"},
      {"unterminated name blob", [](auto& b) { b[PackImage::kNames + 10] = 'x'; }, "unterminated"},
      {"type number past table", [=](auto& b) { Put(b, e1 + 8, WordB(1, 2, 1, 0), 8); },
       "entry 1: type number"},
      {"name offset past blob", [=](auto& b) { Put(b, e1, WordA(0, 11, 1), 8); },
       "entry 1: name offset"},
      {"info index past records", [](auto& b) { Put(b, PackImage::kIndex + 2, 1, 2); },
       "entry 1: info index"},
  };
  for (const Case& c : cases) {
    // The same object first parses a good image, so its tables are full. The zero counts below
    // then show that a failed Parse clears earlier results.
    ASSERT_TRUE(Parse(PackImage().b));
    std::vector<uint8_t> b = PackImage().b;
    c.edit(b);
    LogCapture log;
    EXPECT_FALSE(Parse(b)) << c.what;
    EXPECT_EQ(pack.Entries().Count(), 0u) << c.what;
    EXPECT_EQ(pack.Descriptors().Count(), 0u) << c.what;
    EXPECT_EQ(pack.InfoRecords().Count(), 0u) << c.what;
    ASSERT_EQ(log.Count(), 1u) << c.what;
    EXPECT_EQ(log.Lines()[0].channel, kLogCh_Rsrc) << c.what;
    EXPECT_TRUE(log.Contains(c.message)) << c.what << ": " << log.Lines()[0].text;
    EXPECT_TRUE(log.Contains("Win/Packs/Ui.~p")) << c.what;
  }
}

}  // namespace
