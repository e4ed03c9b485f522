/*
 * Exercises the in-memory file: growth of a writable file, the rules for seeking, and a read-only
 * file made over existing bytes. Write, Seek and Read work on one position, so the order of the
 * calls within a test matters.
 */
#include "resources/MemFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/MemoryManager.h"

namespace {

TEST(MemFileTest, GrowsByDoublingAndReadsBack) {
  std::unique_ptr<MemFile> file(MemFile::Create("grow"));
  EXPECT_EQ(file->Capacity(), 32768u);
  std::string data(40000, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  // 40000 bytes do not fit in 32768, and one doubling to 65536 is enough.
  EXPECT_EQ(file->Write(data.data(), uint32_t(data.size())), 40000);
  EXPECT_EQ(file->Capacity(), 65536u);
  EXPECT_EQ(file->GetSize(), 40000);
  EXPECT_EQ(file->Seek(0, File::kSeek_Start), 0);
  std::string back(50000, 0);
  EXPECT_EQ(file->Read(back.data(), 50000), 40000);  // only what is there
  EXPECT_EQ(back.substr(0, 40000), data);
  EXPECT_EQ(file->Read(back.data(), 10), 0);  // at the end
}

TEST(MemFileTest, SeekRules) {
  std::unique_ptr<MemFile> file(MemFile::Create("seek"));
  file->Write("0123456789", 10);
  struct Case {
    int64_t offset;
    int32_t origin;
    int64_t position;
  } cases[] = {
      {4, File::kSeek_Start, 4},   {2, File::kSeek_Current, 6}, {-3, File::kSeek_End, 7},
      {-20, File::kSeek_Start, 0}, {0, File::kSeek_End, 10},    {1, 7, -1},
  };
  // The cases run in order on one file: the second adds 2 to the 4 left by the first. A seek to
  // -20 stops at 0, while the unknown origin 7 gives -1.
  for (const Case& c : cases)
    EXPECT_EQ(file->Seek(c.offset, c.origin), c.position) << c.offset << " from " << c.origin;

  // Past the end: a writable file grows with zeros.
  EXPECT_EQ(file->Seek(20, File::kSeek_Start), 20);
  EXPECT_EQ(file->GetSize(), 20);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(file->Data()[i], 0) << i;

  const char bytes[10] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  MemFile view("view", bytes, 10, true);
  EXPECT_EQ(view.Seek(-3, File::kSeek_End), 7);
  // A read-only file cannot grow, so this seek fails and leaves the position at 7.
  EXPECT_EQ(view.Seek(11, File::kSeek_Start), -1);
  EXPECT_EQ(view.Tell(), 7);
  EXPECT_EQ(view.Write("zz", 2), 0);  // read-only: nothing changes
  EXPECT_EQ(view.GetSize(), 10);
  char c;
  EXPECT_EQ(view.Read(&c, 1), 1);
  EXPECT_EQ(c, 'h');
}

TEST(MemFileTest, SetSizeOnlyReserves) {
  std::unique_ptr<MemFile> file(MemFile::Create("reserve"));
  file->SetSize(100000);
  // Doubling goes from 32768 through 65536 to 131072, the first capacity that holds 100000.
  EXPECT_EQ(file->Capacity(), 131072u);
  EXPECT_EQ(file->GetSize(), 0);
  MemFile empty("empty", nullptr, 0);
  EXPECT_EQ(empty.Write("abc", 3), 3);
  EXPECT_EQ(empty.Capacity(), 4u);
}

}  // namespace
