#include "resources/PosixFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

int g_errorReports = 0;
int CountingReport(void*, const char* text, const char*, unsigned) {
  EXPECT_STREQ(text, "Disk cannot be read.");
  ++g_errorReports;
  return kReport_Ok;
}

std::unique_ptr<File> OpenAt(const std::string& path, uint32_t flags) {
  return std::unique_ptr<File>(PosixOpenFile(path.c_str(), flags));
}

TEST(PosixFileTest, SynchronousReadWriteSeekSize) {
  TempDir dir;
  auto f = OpenAt(dir / "s.bin", File::kOpen_CreateAlways | File::kOpen_Read | File::kOpen_Write);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Write("0123456789", 10), 10);
  EXPECT_EQ(f->Tell(), 10);
  EXPECT_EQ(f->GetSize(), 10);
  const struct {
    int64_t offset;
    int32_t origin;
    int64_t position;
  } seeks[] = {{3, File::kSeek_Start, 3}, {2, File::kSeek_Current, 5}, {-4, File::kSeek_End, 6},
               {2, File::kSeek_End, 12},  {-1, File::kSeek_Start, -1}, {4, 9, 4}};
  for (const auto& s : seeks) EXPECT_EQ(f->Seek(s.offset, s.origin), s.position) << s.offset;
  char c[4] = {};
  EXPECT_EQ(f->Read(c, 3), 3);
  EXPECT_STREQ(c, "456");
  f->SetSize(5);
  EXPECT_EQ(f->GetSize(), 5);
  EXPECT_EQ(f->Tell(), 5);  // the position moves to the new end
  EXPECT_EQ(f->Read(c, 3), 0);
  EXPECT_GT(f->GetModifiedTime(), 132223104000000000LL);
  EXPECT_EQ(f->WaitForRead(), 0);
  EXPECT_TRUE(f->IsReady());
  EXPECT_EQ(f->GetSortId(), -1);
}

TEST(PosixFileTest, AsynchronousReadsCompleteInWaitForRead) {
  TempDir dir;
  std::string data(100000, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 31 + 7);
  dir.Write("a.bin", data);
  auto f = OpenAt(dir / "a.bin", File::kOpen_Read | File::kOpen_Async);
  ASSERT_NE(f, nullptr);
  std::string back(data.size() + 10, 0);
  size_t at = 0;
  // The bytes of one read are what Read and WaitForRead return together.
  for (uint32_t chunk : {1u, 4095u, 4096u, 50000u, 60000u}) {
    const int32_t started = f->Read(&back[at], chunk);
    const int32_t finished = f->WaitForRead();
    EXPECT_GE(started, 0);
    EXPECT_TRUE(f->IsReady());
    at += size_t(started + finished);
    EXPECT_EQ(f->Tell(), int64_t(at));
  }
  EXPECT_EQ(at, data.size());
  EXPECT_EQ(back.substr(0, at), data);
  EXPECT_EQ(f->WaitForRead(), 0);  // nothing pending
  EXPECT_EQ(f->Seek(-10, File::kSeek_End), int64_t(data.size()) - 10);
  EXPECT_EQ(f->Seek(-10, File::kSeek_Start), 0);  // clamped
  // Deleting with a read in flight waits for it.
  f->Read(&back[0], 70000);
  f.reset();
}

// Large reads, synchronous or not, go out in pieces served side by side; what comes
// back must be the one read's bytes and count, whether the file ends before, inside
// or after a piece.
TEST(PosixFileTest, LargeReadsJoinTheirPieces) {
  TempDir dir;
  const uint32_t kRead = 600000;   // two pieces
  const uint32_t kMany = 4500000;  // eight pieces of 561152 bytes, the last longer
  const uint32_t kPiece = 561152;
  struct Case {
    uint32_t read;
    size_t fileSize;
    int64_t start;
    int32_t expected;
  } cases[] = {
      {kRead, kRead * 2, 12345, int32_t(kRead)},    // whole
      {kRead, kRead, 0, int32_t(kRead)},            // ends exactly at the read's end
      {kRead, 400000, 0, 400000},                   // ends inside the second piece
      {kRead, 200000, 0, 200000},                   // ends inside the first piece
      {kRead, 300000, 299999, 1},                   // one byte left
      {kRead, 300000, 300000, 0},                   // at the end
      {kMany, kMany + 7, 7, int32_t(kMany)},        // whole
      {kMany, kPiece * 3, 0, int32_t(kPiece * 3)},  // ends where the fourth piece starts
      {kMany, kPiece * 5 + 100, 0, int32_t(kPiece * 5 + 100)},  // inside the sixth
      {kMany, kPiece * 7 + 100, 0, int32_t(kPiece * 7 + 100)},  // inside the longer last
  };
  for (const Case& c : cases) {
    std::string data(c.fileSize, 0);
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 131 + i / 4096);
    dir.Write("big.bin", data);
    for (uint32_t flags :
         {uint32_t(File::kOpen_Read), uint32_t(File::kOpen_Read | File::kOpen_Async)}) {
      SCOPED_TRACE(testing::Message() << "flags " << flags);
      auto f = OpenAt(dir / "big.bin", flags);
      ASSERT_NE(f, nullptr);
      f->Seek(c.start, File::kSeek_Start);
      std::string back(c.read, 0);
      const int32_t started = f->Read(&back[0], c.read);
      const int32_t got = started + f->WaitForRead();
      EXPECT_EQ(got, c.expected) << c.fileSize << " from " << c.start;
      EXPECT_EQ(f->Tell(), c.start + got);
      EXPECT_EQ(back.substr(0, size_t(got)), data.substr(size_t(c.start), size_t(got)));
    }
  }
}

TEST(PosixFileTest, ReadErrorsMapReportAndLogOnce) {
  TempDir dir;
  dir.Write("e.bin", std::string(64, 'e'));
  ReportHandlerFn previous = Log::Get().GetReportHandler();
  Log::Get().SetReportHandler(&CountingReport);
  const struct {
    int error;
    int32_t result;
  } errors[] = {
      {EIO, File::kError}, {EUCLEAN, File::kErrorDiskCorrupt}, {EBADMSG, File::kErrorFileCorrupt}};
  for (uint32_t flags :
       {uint32_t(File::kOpen_Read), uint32_t(File::kOpen_Read | File::kOpen_Async)}) {
    for (bool quiet : {false, true}) {
      for (const auto& e : errors) {
        SCOPED_TRACE(testing::Message()
                     << "flags " << flags << " quiet " << quiet << " errno " << e.error);
        auto f = OpenAt(dir / "e.bin", flags);
        f->SetQuiet(quiet);
        g_errorReports = 0;
        LogCapture log;
        char buffer[64];
        platform::file::InjectReadFailure(e.error);
        const int32_t r = f->Read(buffer, 64);
        const int32_t w = f->WaitForRead();
        EXPECT_EQ(r + w, e.result);
        EXPECT_EQ(g_errorReports, quiet ? 0 : 1);
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.Lines()[0].channel, kLogCh_Rsrc);
        EXPECT_EQ(f->Tell(), 0);
        // The file goes on working after the error.
        EXPECT_EQ(f->Read(buffer, 64) + f->WaitForRead(), 64);
      }
    }
  }
  Log::Get().SetReportHandler(previous);

  // A real refusal from the system: reading a file opened for writing only.
  auto w = OpenAt(dir / "e.bin", File::kOpen_Write);
  LogCapture log;
  char buffer[4];
  EXPECT_EQ(w->Read(buffer, 4), File::kError);
  EXPECT_EQ(log.Count(), 1u);
}

TEST(PosixFileTest, WriteErrorsAreNotShownToTheUser) {
  ReportHandlerFn previous = Log::Get().GetReportHandler();
  Log::Get().SetReportHandler(&CountingReport);
  g_errorReports = 0;
  for (uint32_t kind : {0u, uint32_t(File::kOpen_Async)}) {
    auto f = OpenAt("/dev/full", File::kOpen_Write | kind);
    ASSERT_NE(f, nullptr);
    LogCapture log;
    EXPECT_EQ(f->Write("x", 1) + f->WaitForRead(), File::kError);
    EXPECT_EQ(log.Count(), 1u);
  }
  EXPECT_EQ(g_errorReports, 0);
  Log::Get().SetReportHandler(previous);
}

}  // namespace
