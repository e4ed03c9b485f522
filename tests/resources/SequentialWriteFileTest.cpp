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
  return std::unique_ptr<File>(
      PosixOpenFile(path.c_str(), File::kOpen_CreateAlways | File::kOpen_Write | File::kOpen_SequentialWrite));
}

// Reads the whole file back through the asynchronous reader, in chunks.
std::string ReadAsync(const std::string& path) {
  std::unique_ptr<File> f(PosixOpenFile(path.c_str(), File::kOpen_Read | File::kOpen_Async));
  EXPECT_NE(f, nullptr);
  if (!f) return "";
  std::string out(size_t(f->GetSize()), 0);
  size_t at = 0;
  while (at < out.size()) {
    const uint32_t chunk = uint32_t(std::min<size_t>(77777, out.size() - at));
    const int32_t n = f->Read(&out[at], chunk) + f->WaitForRead();
    EXPECT_GT(n, 0);
    if (n <= 0) break;
    at += size_t(n);
  }
  return out;
}

TEST(SequentialWriteFileTest, WrittenBytesReadBackIdentically) {
  TempDir dir;
  const int sector = pfile::SectorSize();
  // Sizes around whole sectors and the growth step, and a mid-way flush.
  for (size_t total : {size_t(0), size_t(10), size_t(sector), size_t(5 * sector + 3), size_t(65536 + 1),
                       size_t(1 << 20) + 123}) {
    SCOPED_TRACE(total);
    const std::string path = dir / ("w" + std::to_string(total));
    std::string data(total, 0);
    for (size_t i = 0; i < total; ++i) data[i] = char((i * 2654435761u) >> 13);
    {
      auto w = OpenWriter(path);
      ASSERT_NE(w, nullptr);
      size_t at = 0;
      for (uint32_t step = 1; at < total; step = step * 3 % 9001 + 1) {
        const uint32_t n = uint32_t(std::min<size_t>(step, total - at));
        ASSERT_EQ(w->Write(&data[at], n), int32_t(n));
        at += n;
        if (at > total / 2 && at - n <= total / 2) w->Flush();  // later writes rewrite the tail
        EXPECT_EQ(w->Tell(), int64_t(at));
      }
      EXPECT_EQ(w->GetSize(), 0);
      EXPECT_EQ(w->Seek(5, File::kSeek_Start), 0);
    }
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
      threads.emplace_back([&w, t] {
        for (int i = 0; i < kRecords; ++i) {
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
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(back[at + 7], '\n');
  }
}

TEST(SequentialWriteFileTest, FailedWritesAreNotReportedAsWritten) {
  LogCapture log;
  auto w = OpenWriter("/dev/full");
  ASSERT_NE(w, nullptr);
  const std::string block(size_t(pfile::SectorSize()) * 2, 'z');
  int32_t last = 0;
  for (int i = 0; i < 20 && last >= 0; ++i) {
    last = w->Write(block.data(), uint32_t(block.size()));
    w->Flush();
  }
  EXPECT_EQ(last, File::kError);
  w.reset();
  EXPECT_EQ(log.Count(), 1u);
}

}  // namespace
