// Readers and writers of binary values, against bytes written out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/Array.h"
#include "core/MemoryManager.h"
#include "resources/BinaryStreamReader.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/MemFile.h"
#include "support/LogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the whole file from its first byte, wherever the position stands, so a test can look at
// the bytes before seeking back.
Bytes Contents(MemFile& file) { return Bytes(file.Data(), file.Data() + file.GetSize()); }

TEST(BinaryStreamTest, EveryValueKindInBothOrders) {
  // The three leading values differ in sign and exponent, so a swapped or misplaced float shows up
  // in the golden bytes. 1e-45f rounds to the denormal whose bit pattern is 1.
  const float twelve[12] = {1.0f, -2.0f, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 1e-45f};
  struct Case {
    ByteOrder order;
    // Holds the first 40 bytes only: 28 for everything up to the second integer, then three of the
    // twelve floats. The last float is checked apart from it.
    Bytes golden;
  } cases[] = {
      {ByteOrder::kLittleEndian,
       {0x44, 0x33, 0x22, 0x11,                 // 0x11223344
        0x00, 0x00, 0x80, 0x3F,                 // 1.0f
        0x03, 0x00, 0x00, 0x00, 'h',  'i',  0,  // "hi"
        0x01, 0x00, 0x00, 0x00, 0,              // ""
        0x00, 0x00, 0x00, 0x00,                 // null
        0,    0,    0,    0,                    // 0, after padding that added nothing
        0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F}},
      {ByteOrder::kBigEndian,
       {0x11, 0x22, 0x33, 0x44, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 'h', 'i',
        0,    0x00, 0x00, 0x00, 0x01, 0,    0x00, 0x00, 0x00, 0x00, 0,    0,    0,   0,
        0x3F, 0x80, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order == ByteOrder::kBigEndian ? "big-endian" : "little-endian");
    std::unique_ptr<MemFile> file(MemFile::Create("values"));
    BinaryStreamWriter writer(file.get(), c.order);
    EXPECT_TRUE(writer.WriteU32(0x11223344));
    EXPECT_EQ(writer.WriteFloat(1.0f), 1);
    // The result counts the bytes after the length field, terminator included: 3 for "hi", 1 for
    // "" and 0 for null. The same number is stored as the length, which keeps null and "" apart in
    // the file.
    EXPECT_EQ(writer.WriteString("hi"), 3);
    EXPECT_EQ(writer.WriteString(""), 1);
    EXPECT_EQ(writer.WriteString(nullptr), 0);
    // The position is 4 + 4 + 7 + 5 + 4 = 24, a multiple of both 4 and 8, so neither call may
    // write anything.
    EXPECT_EQ(writer.PadTo(4), 0);  // 24 is aligned already
    EXPECT_EQ(writer.PadTo(8), 0);
    EXPECT_TRUE(writer.WriteU32(0));  // position 28
    EXPECT_EQ(writer.WriteFloats12(twelve), 48);
    Bytes bytes = Contents(*file);
    // 28 bytes and 48 bytes of floats. This has to be an ASSERT, because the iterator ranges below
    // would run outside a shorter vector.
    ASSERT_EQ(bytes.size(), 76u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 40), c.golden);
    // The smallest denormal, kept bit for bit.
    const Bytes last(bytes.end() - 4, bytes.end());
    const Bytes tiny = c.order == ByteOrder::kLittleEndian ? Bytes{1, 0, 0, 0} : Bytes{0, 0, 0, 1};
    EXPECT_EQ(last, tiny);

    // Writer and reader share the file's one position, which stands at the end after the writing.
    file->Seek(0, File::kSeek_Start);
    BinaryStreamReader reader(file.get(), c.order);
    uint32_t u = 0;
    float f = 0;
    char text[16];
    EXPECT_EQ(reader.ReadU32(&u), 1);
    EXPECT_EQ(u, 0x11223344u);
    EXPECT_EQ(reader.ReadFloat(&f), 1);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(reader.ReadString(sizeof text, text), 3);
    EXPECT_STREQ(text, "hi");
    EXPECT_EQ(reader.ReadString(sizeof text, text), 1);
    EXPECT_STREQ(text, "");
    // A null string reads back as empty text, so only the result, 0 against 1, tells it from the
    // "" before it.
    EXPECT_EQ(reader.ReadString(sizeof text, text), 0);
    EXPECT_STREQ(text, "");
    // Consumes the four zero bytes at position 24. Without this step the float loop would start
    // four bytes early.
    EXPECT_EQ(reader.ExpectU32(0), 1);
    for (float expected : twelve) {
      EXPECT_EQ(reader.ReadFloat(&f), 1);
      // Compares bits, since == would accept -0.0 for 0.0.
      EXPECT_EQ(memcmp(&f, &expected, 4), 0);
    }
    EXPECT_EQ(reader.ReadU32(&u), 0);  // the end
  }
}

TEST(BinaryStreamTest, PadToAddsZerosUpToTheAlignment) {
  std::unique_ptr<MemFile> file(MemFile::Create("pad"));
  BinaryStreamWriter writer(file.get(), ByteOrder::kBigEndian);
  // Written through the file, past the writer, so the padding has to follow from the file's
  // position: 3 bytes are there and 13 more reach 16.
  file->Write("abc", 3);
  EXPECT_EQ(writer.PadTo(16), 13);
  EXPECT_EQ(file->Tell(), 16);
  EXPECT_EQ(writer.PadTo(16), 0);
  EXPECT_EQ(Contents(*file), (Bytes{'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BinaryStreamTest, LongStringIsCutAndSkipped) {
  // The length 11 counts ten letters and the terminator. The four bytes behind them show where the
  // next read begins.
  const uint8_t bytes[] = {0,   0,   0,   11,  'a', 'b',  'c',  'd',  'e', 'f',
                           'g', 'h', 'i', 'j', 0,   0xCA, 0xFE, 0xBA, 0xBE};
  MemFile file("s", bytes, sizeof bytes, true);
  BinaryStreamReader reader(&file, ByteOrder::kBigEndian);
  char text[8];
  // The result is the stored length and not the number of characters copied, so a caller can see
  // the cut by comparing it with the buffer size. Seven letters and a terminator fill the 8 bytes.
  EXPECT_EQ(reader.ReadString(sizeof text, text), 11);
  EXPECT_STREQ(text, "abcdefg");
  // Matches only if the uncopied bytes, "hij" and the terminator, were skipped as well, which puts
  // the position at 4 + 11 = 15.
  EXPECT_EQ(reader.ExpectU32(0xCAFEBABE), 1);
}

TEST(BinaryStreamTest, BadStringsAndBlocksFailCleanly) {
  // Each file starts with a big-endian length. Failures leave an empty text and one log line. A
  // missing terminator is no failure: the reader adds its own, and if the text fills the buffer
  // the last character gives way, so "abcd" in 4 bytes becomes "abc" while the result stays 4.
  struct Case {
    const char* name;
    Bytes bytes;
    int32_t result;
    const char* text;  // what the buffer holds after
    const char* message;
  } cases[] = {
      {"no length", {0, 0}, -1, "", "length missing"},
      {"cut short", {0, 0, 0, 9, 'a', 'b'}, -1, "", "cut short"},
      {"no terminator", {0, 0, 0, 3, 'a', 'b', 'c'}, 3, "abc", nullptr},
      {"no terminator, full buffer", {0, 0, 0, 4, 'a', 'b', 'c', 'd'}, 4, "abc", nullptr},
      // Lengths that as a result would read as an error code or a negative count.
      {"length 2^31", {0x80, 0, 0, 0, 'a', 'b', 'c', 'd'}, File::kErrorFileCorrupt, "", "corrupt"},
      {"length -1",
       {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 'd'},
       File::kErrorFileCorrupt,
       "",
       "corrupt"},
      {"length -2",
       {0xFF, 0xFF, 0xFF, 0xFE, 'a', 'b', 'c', 'd'},
       File::kErrorFileCorrupt,
       "",
       "corrupt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    MemFile file("s", c.bytes.data(), uint32_t(c.bytes.size()), true);
    BinaryStreamReader reader(&file, ByteOrder::kBigEndian);
    char text[4];
    // Leaves no zero byte in the buffer, so the terminator that the text check relies on has to
    // come from ReadString.
    memset(text, 'X', sizeof text);
    EXPECT_EQ(reader.ReadString(sizeof text, text), c.result);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(log.Count(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_TRUE(log.Contains(c.message));
    }
  }

  // Three blocks, each with a little-endian length in front: 5 with its five bytes, 0 with none,
  // and 0x7FFFFFFF with a single byte behind it.
  const uint8_t block[] = {5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1};
  MemFile file("b", block, sizeof block, true);
  BinaryStreamReader reader(&file, ByteOrder::kLittleEndian);
  uint8_t* data = nullptr;
  EXPECT_EQ(reader.ReadBlock(&data), 5);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Bytes(data, data + 5), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(MemoryManager::BlockCategory(data), kMem_String);
  // ReadBlock allocates the memory and the caller owns it, so it goes back to the same manager.
  MemoryManager::Instance().Free(data);
  // The pointer still holds the freed address here. An empty block must set it to null, or the
  // caller might free it twice.
  EXPECT_EQ(reader.ReadBlock(&data), 0);
  EXPECT_EQ(data, nullptr);
  LogCapture log;
  EXPECT_EQ(reader.ReadBlock(&data), File::kError);  // 2 GB claimed, 1 byte there
  EXPECT_EQ(data, nullptr);
  EXPECT_TRUE(log.Contains("runs past the end"));
}

TEST(BinaryStreamTest, ByteArrays) {
  // Big-endian lengths again: 3 with its bytes, 0, then 9 with one byte left.
  const uint8_t bytes[] = {0, 0, 0, 3, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 9, 1};
  MemFile file("a", bytes, sizeof bytes, true);
  BinaryStreamReader reader(&file, ByteOrder::kBigEndian);
  Array<uint8_t> array;
  EXPECT_EQ(reader.ReadByteArray(&array), 3);
  EXPECT_EQ(Bytes(array.begin(), array.end()), (Bytes{7, 8, 9}));
  // The same array is passed each time. Its old contents are replaced, not added to, so an empty
  // record leaves it empty.
  EXPECT_EQ(reader.ReadByteArray(&array), 0);
  EXPECT_EQ(array.Count(), 0u);
  LogCapture log;
  EXPECT_EQ(reader.ReadByteArray(&array), File::kError);  // 9 claimed, 1 there
  // The one byte that was there is not handed over either.
  EXPECT_EQ(array.Count(), 0u);
  EXPECT_EQ(log.Count(), 1u);
}

TEST(BinaryStreamTest, VarUIntEncodings) {
  // The highest set bit of the first byte gives the length: 0x80 for one byte, 0x40 for two, down
  // to 0x08 for five. The value follows, high bits first: 128 is 0x40 0x80, where the marker
  // leaves 0 above 0x80. The rows take the smallest and largest value of each length, where an
  // encoder would go wrong first.
  const struct {
    uint32_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x80}},
      {127, {0xff}},
      {128, {0x40, 0x80}},
      {0x3fff, {0x7f, 0xff}},
      {0x4000, {0x20, 0x40, 0x00}},
      {0x1fffff, {0x3f, 0xff, 0xff}},
      {0x200000, {0x10, 0x20, 0x00, 0x00}},
      {0x0fffffff, {0x1f, 0xff, 0xff, 0xff}},
      {0x10000000, {0x08, 0x10, 0x00, 0x00, 0x00}},
      {0xffffffff, {0x08, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto& c : cases) {
    uint8_t out[kMaxVarUIntBytes];
    const int n = WriteVarUInt(out, c.value);
    EXPECT_EQ(Bytes(out, out + n), c.bytes) << std::hex << c.value;
    const uint8_t* p = c.bytes.data();
    uint32_t value = 0;
    ASSERT_TRUE(ReadVarUInt(p, c.bytes.data() + c.bytes.size(), &value));
    EXPECT_EQ(value, c.value);
    // The pointer is passed by reference and moves past exactly the bytes that were used.
    EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
    // Cut one byte short: nothing is read and the pointer stays.
    p = c.bytes.data();
    // For the one-byte values this leaves an empty range, so even the first byte may be read only
    // after a check against the end.
    EXPECT_FALSE(ReadVarUInt(p, c.bytes.data() + c.bytes.size() - 1, &value));
    EXPECT_EQ(p, c.bytes.data());
  }
  // Appended to a byte array one after another.
  Array<uint8_t> stream;
  // This overload appends to the array. No separators are needed, as each first byte tells where
  // the next value starts.
  for (const auto& c : cases) WriteVarUInt(&stream, c.value);
  const uint8_t* at = stream.Data();
  for (const auto& c : cases) {
    uint32_t value = 0;
    ASSERT_TRUE(ReadVarUInt(at, stream.Data() + stream.Count(), &value));
    EXPECT_EQ(value, c.value);
  }
  EXPECT_EQ(at, stream.Data() + stream.Count());

  // A first byte below 0x08 reads as the five-byte form.
  const Bytes odd = {0x03, 0x12, 0x34, 0x56, 0x78};
  const uint8_t* p = odd.data();
  uint32_t value;
  // The end is worked out before the call moves p.
  ASSERT_TRUE(ReadVarUInt(p, p + odd.size(), &value));
  // The bits of 0x03 are dropped and the next four bytes alone make up the value.
  EXPECT_EQ(value, 0x12345678u);
}

}  // namespace
