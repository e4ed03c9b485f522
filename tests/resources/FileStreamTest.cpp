/*
 * Sends values through FileWriter and FileReader over a memory file, using the same Serialize
 * calls in both directions, and checks when the error flag is set.
 */
#include "resources/FileStream.h"

#include <gtest/gtest.h>

#include "core/String.h"
#include "resources/MemFile.h"

namespace {

TEST(FileStream, WritesAndReadsThroughAFile) {
  MemFile* file = MemFile::Create("save.bin");
  {
    // The writer does not own the file, which is still used after this scope ends.
    FileWriter writer(file);
    String text("abc");
    SerializeString(text, writer);
    int32_t number = 7;
    SerializeValue(number, writer);
    EXPECT_FALSE(writer.HasError());
    EXPECT_STREQ(writer.GetName(), "save.bin");
    EXPECT_TRUE(writer.IsWriting());
  }
  EXPECT_EQ(file->GetSize(), 12);
  file->Seek(0, File::kSeek_Start);
  FileReader reader(file, true);  // deletes the file
  String back;
  SerializeString(back, reader);
  EXPECT_TRUE(back == "abc");
  int32_t number = 0;
  SerializeValue(number, reader);
  EXPECT_EQ(number, 7);
  EXPECT_FALSE(reader.HasError());
  // Past the end: a short read sets the flag.
  EXPECT_EQ(reader.Transfer(&number, 4), 0u);
  EXPECT_TRUE(reader.HasError());
}

TEST(FileStream, ReaderSkipMovesWithoutReading) {
  const char data[] = "0123456789";
  MemFile file("view", data, 10, true);
  // Without the second argument the file stays with its owner, here the stack.
  FileReader reader(&file);
  // A null buffer means skip: the position moves and nothing is copied.
  EXPECT_EQ(reader.Transfer(nullptr, 4), 4u);
  EXPECT_EQ(file.Tell(), 4);
  char c = 0;
  reader.Transfer(&c, 1);
  EXPECT_EQ(c, '4');
  EXPECT_FALSE(reader.HasError());
  EXPECT_EQ(reader.Transfer(nullptr, 100), 0u);  // a read-only view cannot seek past its end
  EXPECT_TRUE(reader.HasError());
}

}  // namespace
