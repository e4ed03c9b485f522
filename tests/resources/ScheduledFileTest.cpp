/*
 * Reads a small patterned file through File::Open with the scheduled flag and checks the returned
 * counts, the bytes and the position after each call. Each test runs twice, once with the
 * manager's I/O thread started and once with no manager, and both must behave the same. The
 * position belongs to the scheduled file and advances by the requested size, even when a read is
 * short or fails.
 */
#include "resources/ScheduledFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "core/Thread.h"
#include "platform/File.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// The pattern repeats every 23 bytes, so blocks of 100 differ: the second starts at 100 % 23 = 8,
// with 'i', and a read from the wrong place shows.
std::string LetterBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 23);
  return s;
}

// Every case runs with the hard-disk thread doing the reads and without it (the
// caller reads).
class ScheduledFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    m_dir.Write("f", LetterBytes(1000));
    if (GetParam()) {
      m_instances = std::make_unique<Rs_InstanceMgr>();
      m_instances->GetIoMgr()->Start();
    }
  }
  // The files opened by the tests are locals of the test bodies, so they are closed before the
  // manager shuts down.
  void TearDown() override {
    if (m_instances) m_instances->Shutdown();
  }
  File* Open(uint32_t extra = 0) {
    return File::Open((m_dir / "f").c_str(), File::kRoot_Absolute,
                      File::kOpen_Read | File::kOpen_Scheduled | extra);
  }

  // Declared before m_instances and so destroyed after it: the folder outlives the manager.
  TempDir m_dir;
  std::unique_ptr<Rs_InstanceMgr> m_instances;
};

TEST_P(ScheduledFileTest, ReadsFollowThePosition) {
  std::unique_ptr<File> f(Open());
  ASSERT_NE(f, nullptr);
  ASSERT_NE(dynamic_cast<ScheduledFile*>(f.get()), nullptr);
  char buffer[100];
  EXPECT_EQ(f->Read(buffer, 0), 0);  // still a round trip
  const std::string all = LetterBytes(1000);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(f->Read(buffer, 100), 100);
    EXPECT_EQ(std::string(buffer, 100), all.substr(size_t(i) * 100, 100));
  }
  EXPECT_EQ(f->Tell(), 200);
  EXPECT_EQ(f->Seek(-50, File::kSeek_End), 950);
  // Only 50 bytes remain after 950, so the count is short.
  EXPECT_EQ(f->Read(buffer, 100), 50);
  EXPECT_EQ(f->Tell(), 1050);  // the position moves by what was asked
  EXPECT_EQ(f->GetSize(), 1000);
}

TEST_P(ScheduledFileTest, SeekOrigins) {
  std::unique_ptr<File> f(Open());
  struct Case {
    int64_t offset;
    int32_t origin;
    int64_t result;
    int64_t position;
  };
  // The cases run in order on one file, each starting where the last ended: 10, then 15, then 12,
  // then 1000 - 10 = 990. The unknown origin 7 returns 0 and leaves 990 in place.
  const Case cases[] = {{10, 0, 10, 10},    {5, 1, 15, 15}, {-3, 1, 12, 12},
                        {-10, 2, 990, 990}, {4, 7, 0, 990}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(f->Seek(c.offset, c.origin), c.result) << c.offset << " " << c.origin;
    EXPECT_EQ(f->Tell(), c.position);
  }
}

TEST_P(ScheduledFileTest, AsynchronousReadsCompleteInWaitForRead) {
  std::unique_ptr<File> f(Open(File::kOpen_Async));
  char buffer[300];
  // An asynchronous read returns 0 at once; the count comes from WaitForRead, and the buffer has
  // to stay alive until then.
  EXPECT_EQ(f->Read(buffer, 300), 0);
  EXPECT_EQ(f->WaitForRead(), 300);
  EXPECT_EQ(f->WaitForRead(), 0);  // nothing in flight
  EXPECT_EQ(std::string(buffer, 300), LetterBytes(300));
}

TEST_P(ScheduledFileTest, AFailedReadReturnsMinusOneAndStillMoves) {
  std::unique_ptr<File> f(Open());
  static_cast<ScheduledFile*>(f.get())->Inner()->SetQuiet(true);
  char buffer[64];
  LogCapture log;
  // The injected error hits one read only, which lets the second read below succeed from position
  // 64.
  platform::file::InjectReadFailure(EIO);
  EXPECT_EQ(f->Read(buffer, 64), -1);
  EXPECT_EQ(f->Tell(), 64);
  EXPECT_EQ(f->Read(buffer, 64), 64);  // the next read is fine
}

TEST_P(ScheduledFileTest, OffsetsPastFourGigabytes) {
  // This is 5368709127. Cut to 32 bits it would be 1073741831, which lies in the hole and reads as
  // zeros, so a narrowed offset fails the comparison.
  const int64_t far = (int64_t(5) << 30) + 7;
  FILE* raw = fopen((m_dir / "f").c_str(), "r+b");
  ASSERT_NE(raw, nullptr);
  ASSERT_EQ(fseeko(raw, far, SEEK_SET), 0);  // sparse: nothing between is written
  fputs("far away", raw);
  // Closing flushes the eight bytes, which must be on disk before the file is opened again.
  fclose(raw);
  std::unique_ptr<File> f(Open());
  EXPECT_EQ(f->Seek(far, File::kSeek_Start), far);
  char buffer[8];
  ASSERT_EQ(f->Read(buffer, 8), 8);
  EXPECT_EQ(std::string(buffer, 8), "far away");
}

INSTANTIATE_TEST_SUITE_P(Threads, ScheduledFileTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "OnTheDiskThread" : "OnTheCaller";
                         });

}  // namespace
