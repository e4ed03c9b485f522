/*
 * Writes a vec3 to a memory file and reads it back in both byte orders, then reads from a file
 * that is too short.
 */
#include "resources/BinaryVec3.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "resources/File.h"
#include "resources/MemFile.h"

namespace {

TEST(BinaryVec3Test, RoundTripsInBothOrdersWithTheRightBytes) {
  struct Case {
    ByteOrder order;
    std::vector<uint8_t> firstWord;  // 1.0f
  };
  const Case cases[] = {
      {ByteOrder::kLittleEndian, {0x00, 0x00, 0x80, 0x3F}},
      {ByteOrder::kBigEndian, {0x3F, 0x80, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<MemFile> file(MemFile::Create("vec3"));
    BinaryStreamWriter writer(file.get(), c.order);
    ASSERT_TRUE(WriteVec3(writer, {1.0f, -2.5f, 1e-40f}));
    ASSERT_EQ(file->GetSize(), 12u);
    // The round trip alone would also pass if writer and reader shared the same wrong order, so
    // the stored bytes are checked too.
    EXPECT_EQ(std::vector<uint8_t>(file->Data(), file->Data() + 4), c.firstWord);
    file->Seek(0, File::kSeek_Start);
    BinaryStreamReader reader(file.get(), c.order);
    vec3 back{};
    ASSERT_TRUE(ReadVec3(reader, back));
    EXPECT_EQ(back, (vec3{1.0f, -2.5f, 1e-40f}));
  }
}

TEST(BinaryVec3Test, ShortFileReadsFalseWithZeros) {
  // Holds 1.0f and 2.0f, with nothing left for the third component.
  const uint8_t bytes[8] = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40};
  std::unique_ptr<MemFile> file(new MemFile("short", bytes, sizeof bytes, true));
  BinaryStreamReader reader(file.get(), ByteOrder::kLittleEndian);
  // Starts at 9 so that the zero in the last component must come from ReadVec3.
  vec3 v{9, 9, 9};
  EXPECT_FALSE(ReadVec3(reader, v));
  EXPECT_EQ(v, (vec3{1, 2, 0}));
}

}  // namespace
