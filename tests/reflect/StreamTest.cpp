/*
 * Checks the binary streams byte for byte. An ArrayWriter and a MemReader go through the same
 * Serialize functions, so a value written by a call is read back by the same call, in the same
 * order. The tests pin the layout (little-endian, counts before contents) and what remains after
 * input that ends too early.
 */
#include "reflect/Stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/String.h"

namespace {

std::vector<uint8_t> Bytes(const Array<uint8_t>& a) {
  return std::vector<uint8_t>(a.begin(), a.end());
}

TEST(Stream, StringBytesAndBack) {
  struct Case {
    const char* text;
    std::vector<uint8_t> bytes;
  };
  // The count includes the terminator, so "abc" gives 4 and four bytes; the empty string is a bare
  // zero count with no terminator.
  const Case cases[] = {
      {"", {0, 0, 0, 0}},
      {"abc", {4, 0, 0, 0, 0x61, 0x62, 0x63, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Array<uint8_t> out;
    ArrayWriter writer(&out);
    String s(c.text);
    SerializeString(s, writer);
    EXPECT_EQ(Bytes(out), c.bytes);
    EXPECT_FALSE(writer.HasError());

    MemReader reader(out.Data(), out.Count());
    // Starts non-empty, so reading a zero count must clear the old text.
    String back("stale");
    SerializeString(back, reader);
    EXPECT_TRUE(back == c.text);
    EXPECT_FALSE(reader.HasError());
    EXPECT_EQ(reader.Position(), out.Count());
  }
}

TEST(Stream, WideStringsAndByteArrays) {
  Array<uint8_t> out;
  ArrayWriter writer(&out);
  WString wide;
  wide.FromUtf8("\xE2\x82\xAC!");
  SerializeWString(wide, writer);
  Array<uint8_t> blob;
  for (uint8_t b : {9, 8, 7}) blob.Add(b);
  SerializeByteArray(blob, writer);
  int32_t number = -2;
  float f = 1.5f;
  SerializeValue(number, writer);
  SerializeValue(f, writer);
  // The wide count 3 is the euro sign, '!' and the terminator, two bytes each: U+20AC gives AC 20.
  // Then come the blob's count and bytes, -2 as FE FF FF FF and 1.5f (0x3FC00000) as 00 00 C0 3F.
  EXPECT_EQ(Bytes(out),
            (std::vector<uint8_t>{3, 0, 0, 0, 0xAC, 0x20, '!',  0,    0, 0, 3,    0,   0,
                                  0, 9, 8, 7, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0xC0, 0x3F}));

  MemReader reader(out.Data(), out.Count());
  WString wideBack;
  Array<uint8_t> blobBack;
  int32_t numberBack = 0;
  float fBack = 0;
  SerializeWString(wideBack, reader);
  SerializeByteArray(blobBack, reader);
  SerializeValue(numberBack, reader);
  SerializeValue(fBack, reader);
  EXPECT_TRUE(wideBack == wide.CStr());
  EXPECT_EQ(Bytes(blobBack), Bytes(blob));
  EXPECT_EQ(blobBack.Capacity(), 3u);
  EXPECT_EQ(numberBack, -2);
  EXPECT_EQ(fBack, 1.5f);
  EXPECT_FALSE(reader.HasError());
}

TEST(Stream, MemReaderStopsAtItsSize) {
  uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  MemReader reader(data, 10);
  EXPECT_EQ(reader.Transfer(nullptr, 8), 8u);  // a skip
  uint8_t buffer[16] = {};
  // After the skip 2 of 10 bytes remain, so a request for 16 returns 2 and sets the error.
  EXPECT_EQ(reader.Transfer(buffer, 16), 2u);
  EXPECT_EQ(buffer[0], 8);
  EXPECT_EQ(buffer[1], 9);
  EXPECT_EQ(reader.Position(), 10u);
  EXPECT_TRUE(reader.HasError());
  EXPECT_FALSE(reader.IsWriting());
  EXPECT_EQ(reader.GetName(), nullptr);
}

TEST(Stream, ArrayWriterCutsTheArrayAfterItsBytes) {
  Array<uint8_t> target;
  target.Resize(100);
  ArrayWriter writer(&target);
  uint32_t word = 0x04030201;
  writer.Transfer(&word, 4);
  EXPECT_EQ(Bytes(target), (std::vector<uint8_t>{1, 2, 3, 4}));
  // Starts at offset 2: bytes 1 and 2 stay, 9 replaces 3, and the old 4 is cut off.
  ArrayWriter from(&target, 2);
  uint8_t b = 9;
  from.Transfer(&b, 1);
  EXPECT_EQ(Bytes(target), (std::vector<uint8_t>{1, 2, 9}));
  EXPECT_TRUE(writer.IsWriting());
}

// Truncated or hostile input: counts larger than the data, cut terminators.
TEST(Stream, ShortInputKeepsWhatArrived) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* text;
  };
  const Case cases[] = {
      {"count only", {4, 0, 0, 0}, ""},
      {"cut before the terminator", {4, 0, 0, 0, 'a', 'b', 'c'}, "abc"},
      {"huge count", {0xFF, 0xFF, 0xFF, 0xFF, 'h', 'i'}, "hi"},
      {"cut count", {4, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemReader reader(c.bytes.data(), uint32_t(c.bytes.size()));
    String s("stale");
    SerializeString(s, reader);
    EXPECT_TRUE(s == c.text);
    EXPECT_TRUE(reader.HasError());
  }
  // The count claims 0x7FFFFFFF bytes but two follow. Unlike the strings above, which keep the
  // part that arrived, the byte array ends up empty.
  const std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2};
  MemReader reader(huge.data(), uint32_t(huge.size()));
  Array<uint8_t> bytes;
  SerializeByteArray(bytes, reader);
  EXPECT_TRUE(reader.HasError());
  EXPECT_EQ(bytes.Count(), 0u);
}

}  // namespace
