/*
 * Writes files through the sequential writer and reads them back to check that the contents are
 * exact, whether the writes succeed, come from several threads or run out of disk space. Failures
 * are provoked with /dev/full or with a limit on the bytes the disk takes, and must show in the
 * results of Write or Close and as one logged failure. With the replace flag the data goes to a
 * file beside the target, and Close swaps it in only when it is complete.
 */
#include "resources/SequentialWriteFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "resources/PosixFile.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

std::unique_ptr<File> OpenWriter(const std::string& path) {
  return std::unique_ptr<File>(PosixOpenFile(
      path.c_str(), File::kOpen_CreateAlways | File::kOpen_Write | File::kOpen_SequentialWrite));
}

// Reads the whole file back through the asynchronous reader, in chunks.
std::string ReadAsync(const std::string& path) {
  std::unique_ptr<File> f(PosixOpenFile(path.c_str(), File::kOpen_Read | File::kOpen_Async));
  EXPECT_NE(f, nullptr);
  if (!f) return "";
  std::string out(size_t(f->GetSize()), 0);
  size_t at = 0;
  while (at < out.size()) {
    // 77777 is odd, so the second read of a long file starts at an offset that is not on a sector
    // boundary.
    const uint32_t chunk = uint32_t(std::min<size_t>(77777, out.size() - at));
    const int32_t n = f->Read(&out[at], chunk) + f->WaitForRead();
    EXPECT_GT(n, 0);
    // EXPECT_GT does not stop the function, and without progress the loop would never end.
    if (n <= 0) break;
    at += size_t(n);
  }
  return out;
}

TEST(SequentialWriteFileTest, WrittenBytesReadBackIdentically) {
  TempDir dir;
  const int sector = platform::file::SectorSize();
  // Sizes around whole sectors and the growth step, and a mid-way flush.
  for (size_t total : {size_t(0), size_t(10), size_t(sector), size_t(5 * sector + 3),
                       size_t(65536 + 1), size_t(1 << 20) + 123}) {
    SCOPED_TRACE(total);
    const std::string path = dir / ("w" + std::to_string(total));
    std::string data(total, 0);
    // The pattern repeats only after 2097152 bytes, more than the largest total, so a block
    // written to the wrong place cannot match by chance.
    for (size_t i = 0; i < total; ++i) data[i] = char((i * 2654435761u) >> 13);
    {
      auto w = OpenWriter(path);
      ASSERT_NE(w, nullptr);
      size_t at = 0;
      // Piece sizes run 1, 4, 13, 40, 121 and so on and stay within 1 to 9001, so writes start and
      // end at many places inside a sector.
      for (uint32_t step = 1; at < total; step = step * 3 % 9001 + 1) {
        const uint32_t n = uint32_t(std::min<size_t>(step, total - at));
        ASSERT_EQ(w->Write(&data[at], n), int32_t(n));
        at += n;
        // Holds for the one write that crosses the middle: with total 10 the writes end at 1, 5
        // and 10, and only the last, from 5 to 10, flushes.
        if (at > total / 2 && at - n <= total / 2) w->Flush();  // later writes rewrite the tail
        EXPECT_EQ(w->Tell(), int64_t(at));
      }
      // The writer gives no size, and a seek returns 0 instead of the new position, however much
      // has been written.
      EXPECT_EQ(w->GetSize(), 0);
      EXPECT_EQ(w->Seek(5, File::kSeek_Start), 0);
    }
    // The writer was destroyed at the end of the block above, so the file is closed before it is
    // read.
    EXPECT_EQ(ReadAsync(path), data);
  }
}

TEST(SequentialWriteFileTest, SeveralThreadsAppendWholeRecords) {
  TempDir dir;
  const std::string path = dir / "threads.bin";
  constexpr int kThreads = 4, kRecords = 2000;
  {
    auto w = OpenWriter(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop changes t while the threads run;
      // the writer is shared by reference and outlives them through the join below.
      threads.emplace_back([&w, t] {
        for (int i = 0; i < kRecords; ++i) {
          // A record is the thread's letter, its counter in bytes 1 to 4, two zero bytes and a
          // newline: eight bytes passed in one Write, so that no other thread's bytes may fall
          // inside.
          char record[8] = {char('A' + t), 0, 0, 0, 0, 0, 0, '\n'};
          memcpy(record + 1, &i, 4);
          w->Write(record, 8);
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(w->Tell(), kThreads * kRecords * 8);
  }
  const std::string back = ReadAsync(path);
  ASSERT_EQ(back.size(), size_t(kThreads * kRecords * 8));
  // Each thread's records arrive whole and in its own order.
  int next[kThreads] = {};
  for (size_t at = 0; at < back.size(); at += 8) {
    const int t = back[at] - 'A';
    ASSERT_TRUE(t >= 0 && t < kThreads);
    int i;
    memcpy(&i, &back[at + 1], 4);
    // Counts separately for each thread, since the order between threads is left open.
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(back[at + 7], '\n');
  }
}

TEST(SequentialWriteFileTest, FailedWritesAreNotReportedAsWritten) {
  LogCapture log;
  // On Linux this device opens normally, but writing to it fails as if the disk were full.
  auto w = OpenWriter("/dev/full");
  ASSERT_NE(w, nullptr);
  const std::string block(size_t(platform::file::SectorSize()) * 2, 'z');
  int32_t last = 0;
  // An early Write may still report success, so the loop goes on until one returns an error, for
  // at most 20 rounds.
  for (int i = 0; i < 20 && last >= 0; ++i) {
    last = w->Write(block.data(), uint32_t(block.size()));
    w->Flush();
  }
  EXPECT_EQ(last, File::kError);
  // Closing must not log the failure a second time.
  w.reset();
  EXPECT_EQ(log.Count(), 1u);
}

// A disk with room for `room` more bytes while it lives.
struct DiskFull {
  explicit DiskFull(int64_t room) { platform::file::InjectDiskFull(room); }
  // A negative room lifts the limit, so it ends with the scope even when an assertion leaves the
  // test early.
  ~DiskFull() { platform::file::InjectDiskFull(-1); }
};

// The bytes run from 'a' to 'w' and are never zero, so padding left in a file stands out.
std::string Pattern(size_t size) {
  std::string data(size, 0);
  for (size_t i = 0; i < size; ++i) data[i] = char('a' + i % 23);
  return data;
}

// Writes `data` in uneven pieces with a flush midway; the result of Close.
bool WriteAll(File& f, const std::string& data) {
  // The file must be a SequentialWriteFile because of the cast at the end. A failed Write only
  // ends the loop; Close is still called and its result is what tells the caller.
  size_t at = 0;
  // Piece sizes run 1, 8, 57, 400, 2801, 4599 and never exceed 5003.
  for (uint32_t step = 1; at < data.size(); step = step * 7 % 5003 + 1) {
    const uint32_t n = uint32_t(std::min<size_t>(step, data.size() - at));
    if (f.Write(&data[at], n) < 0) break;
    at += n;
    if (at > data.size() / 2 && at - n <= data.size() / 2) f.Flush();
  }
  return static_cast<SequentialWriteFile&>(f).Close();
}

TEST(SequentialWriteFileTest, FullDiskLeavesOnlyTheBytesItTookNeverPadding) {
  const int64_t sector = platform::file::SectorSize();
  struct Case {
    int64_t room;  // bytes the disk takes
    int64_t total;
  } cases[] = {
      {0, 3 * sector + 17},
      {sector / 2, 3 * sector + 17},
      {2 * sector + 5, 6 * sector + 1},
      {200000, 300000},  // past a growth step
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    TempDir dir;
    const std::string path = dir / "full.bin";
    const std::string data = Pattern(size_t(c.total));
    LogCapture log;
    {
      auto w = OpenWriter(path);
      ASSERT_NE(w, nullptr);
      // Declared after the writer, so the limit is lifted before the writer is destroyed. WriteAll
      // has closed the file by then, and the destructor must not add the rest.
      DiskFull full(c.room);
      EXPECT_FALSE(WriteAll(*w, data));
      EXPECT_TRUE(static_cast<SequentialWriteFile&>(*w).HasFailed());
    }
    EXPECT_EQ(log.Count(), 1u);  // the first failed write, once
    EXPECT_TRUE(log.Contains("failed"));
    const std::string back = TempDir::ReadAll(path);
    // The file may hold less than the disk had room for, but not more.
    EXPECT_LE(int64_t(back.size()), c.room);
    EXPECT_EQ(back, data.substr(0, back.size()));  // a prefix of what was written, no zeros
  }
}

TEST(SequentialWriteFileTest, ReplacingWriterSwapsInOnlyACompleteFile) {
  struct Case {
    const char* what;
    int64_t room;  // negative: room enough
    bool replaced;
  } cases[] = {
      {"room enough", -1, true}, {"disk full midway", 5000, false}, {"disk full", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "save.dat";
    const std::string beside = path + kReplacementSuffix;
    dir.Write("save.dat", "previous save");
    const std::string data = Pattern(20000);
    LogCapture log;
    std::unique_ptr<File> w(
        PosixOpenFile(path.c_str(), File::kOpen_CreateAlways | File::kOpen_Write |
                                        File::kOpen_SequentialWrite | File::kOpen_Replace));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(TempDir::ReadAll(path), "previous save");  // not truncated by the open
    DiskFull full(c.room);
    // Twenty writes of 999 reach 19980 and another would pass 20000, so with room enough the new
    // file holds 19980 bytes. After a failed write, at stays at the last accepted one.
    size_t at = 0;
    while (at + 999 <= data.size() && w->Write(&data[at], 999) > 0) at += 999;
    w->Flush();
    EXPECT_EQ(TempDir::ReadAll(path), "previous save");  // untouched until complete
    EXPECT_EQ(static_cast<SequentialWriteFile&>(*w).Close(), c.replaced);
    EXPECT_EQ(TempDir::ReadAll(path), c.replaced ? data.substr(0, at) : "previous save");
    // The file beside the target is gone either way, whether moved into place or removed.
    EXPECT_FALSE(std::filesystem::exists(beside));
    EXPECT_EQ(log.Contains("not replaced"), !c.replaced);
  }
}

TEST(SequentialWriteFileTest, ReplacingNeedsASequentialWriter) {
  TempDir dir;
  const std::string path = dir / "x";
  // The first set of flags lacks the sequential writer; the second names it but opens for reading.
  for (uint32_t flags : {File::kOpen_Write | File::kOpen_Replace,
                         File::kOpen_Read | File::kOpen_SequentialWrite | File::kOpen_Replace}) {
    // The unique_ptr frees the file should an open succeed against expectation.
    EXPECT_EQ(std::unique_ptr<File>(PosixOpenFile(path.c_str(), flags)), nullptr) << flags;
  }
}

}  // namespace
