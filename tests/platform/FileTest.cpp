/*
 * Exercises the file layer on real files in temporary folders: path lookup, listing, times,
 * asynchronous transfers, error results and folder handling. Synchronous calls return a byte count
 * or an engine error directly, while a transfer goes through Submit and then Wait on the same
 * AsyncIo, whose buffer and handle must stay valid until Wait returns. Two switches, HoldTransfers
 * and InjectReadFailure, change the layer's behaviour for the tests, so a test that holds
 * transfers has to let them go again.
 */
#include "platform/File.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/TempDir.h"

namespace {

// Collects what ListDirectory reports, in the order it reports it, so callers can compare order as
// well as content. A failed listing is recorded as a test failure but still returns the names
// gathered so far.
std::vector<std::pair<std::string, bool>> List(const std::string& folder, const char* pattern,
                                               bool withFolders) {
  std::vector<std::pair<std::string, bool>> names;
  EXPECT_TRUE(platform::file::ListDirectory(
      folder.c_str(), pattern, withFolders,
      [](void* user, const char* name, bool isFolder) {
        // The callback has no captures, so the vector comes back through the untyped user pointer
        // and must be cast to exactly the type passed in.
        static_cast<std::vector<std::pair<std::string, bool>>*>(user)->emplace_back(name, isFolder);
      },
      &names));
  return names;
}

TEST(PlatformFileTest, FindsDataPathsWithoutRegardToCaseOrSeparator) {
  TempDir dir;
  dir.Write("Data/Script/Utils.lua", "x");
  struct Case {
    std::string path;
    bool found;
  } cases[] = {
      {dir / "Data/Script/Utils.lua", true},    {dir / "data/SCRIPT/utils.LUA", true},
      {dir / "DATA\\script\\Utils.lua", true},  {dir / "data/script/missing.lua", false},
      {dir / "nodata/script/utils.lua", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::file::Exists(c.path.c_str()), c.found) << c.path;
    platform::file::Handle h = platform::file::Open(c.path.c_str(), platform::file::kOpenExisting,
                                                    platform::file::kAccessRead);
    EXPECT_EQ(h != platform::file::kInvalidHandle, c.found) << c.path;
    // Runs for the missing paths too, so Close has to accept kInvalidHandle.
    platform::file::Close(h);
  }
  // Creating through a differently cased folder lands in the existing folder.
  const std::string created = dir / "DATA/script/New.txt";
  platform::file::Handle h = platform::file::Open(created.c_str(), platform::file::kCreateAlways,
                                                  platform::file::kAccessWrite);
  ASSERT_NE(h, platform::file::kInvalidHandle);
  platform::file::Close(h);
  EXPECT_EQ(TempDir::ReadAll(dir / "Data/Script/New.txt"), "");
}

TEST(PlatformFileTest, ListsInNameOrderSkippingHiddenEntries) {
  TempDir dir;
  dir.Write("b.txt", "1");
  dir.Write("A.pak", "1");
  dir.Write("c.PAK", "1");
  dir.Write(".hidden", "1");
  dir.Write("sub/x", "1");
  using Names = std::vector<std::pair<std::string, bool>>;
  // A null pattern and "*" both match every visible name. The folder "sub" appears only when
  // folders are asked for.
  EXPECT_EQ(List(dir.Path(), nullptr, false),
            (Names{{"A.pak", false}, {"b.txt", false}, {"c.PAK", false}}));
  EXPECT_EQ(List(dir.Path(), "*", true),
            (Names{{"A.pak", false}, {"b.txt", false}, {"c.PAK", false}, {"sub", true}}));
  // The pattern ignores case as well: "*.pak" also finds c.PAK.
  EXPECT_EQ(List(dir.Path(), "*.pak", false), (Names{{"A.pak", false}, {"c.PAK", false}}));
  EXPECT_FALSE(platform::file::ListDirectory((dir / "none").c_str(), nullptr, false,
                                             [](void*, const char*, bool) {}, nullptr));
}

TEST(PlatformFileTest, TimesAreWindowsFileTimes) {
  TempDir dir;
  dir.Write("t", "1");
  const std::string path = dir / "t";
  struct timespec times[2] = {{0, 0}, {1000000000, 123456700}};  // 2001-09-09 01:46:40.1234567
  // utimensat takes the access time first and the modification time second, so only times[1]
  // matters here.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  int64_t t = 0;
  ASSERT_TRUE(platform::file::PathModifiedTime(path.c_str(), &t));
  // Windows file times count 100 ns ticks from 1601, which is 11644473600 seconds before the Unix
  // epoch. The 123456700 ns become 1234567 ticks, giving 126444736001234567 in total. A conversion
  // that dropped the fraction would fail here.
  EXPECT_EQ(t, (1000000000LL + 11644473600LL) * 10000000LL + 1234567);
  platform::file::Handle h = platform::file::Open(path.c_str(), platform::file::kOpenExisting,
                                                  platform::file::kAccessRead);
  EXPECT_EQ(platform::file::ModifiedTime(h), t);
  platform::file::Close(h);
}

TEST(PlatformFileTest, AsyncTransfersCompleteOnTheIoThreads) {
  TempDir dir;
  const std::string path = dir / "async.bin";
  platform::file::Handle h =
      platform::file::Open(path.c_str(), platform::file::kCreateAlways,
                           platform::file::kAccessRead | platform::file::kAccessWrite);
  ASSERT_NE(h, platform::file::kInvalidHandle);
  // Many small transfers back to back, each waited for, shake out hand-over races.
  std::vector<uint8_t> out(64), in(64);
  for (int round = 0; round < 500; ++round) {
    // Each byte differs by one from the previous round, so a read that completes without filling
    // the buffer leaves old bytes in it and fails the comparison.
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(round + i);
    // The AsyncIo lives on the stack of this round, so the round must not end before Wait has
    // returned.
    platform::file::AsyncIo write;
    write.handle = h;
    write.buffer = out.data();
    write.count = out.size();
    write.offset = round * 64;
    write.write = true;
    platform::file::Submit(&write);
    ASSERT_EQ(platform::file::Wait(&write), 64);
    platform::file::AsyncIo read;
    read.handle = h;
    read.buffer = in.data();
    read.count = in.size();
    read.offset = round * 64;
    platform::file::Submit(&read);
    ASSERT_EQ(platform::file::Wait(&read), 64);
    ASSERT_EQ(in, out);
    // A finished transfer still reports done after it has been waited for.
    EXPECT_TRUE(platform::file::IsDone(&read));
  }
  // The last round writes 64 bytes at 499 * 64 = 31936, so the file ends at 32000.
  EXPECT_EQ(platform::file::Size(h), 500 * 64);
  platform::file::Close(h);
}

// A waiter never depends on an IO thread that has not started its transfer: with
// the threads held, a waited-for read still completes, and one left alone does not.
TEST(PlatformFileTest, WaitDoesATransferNoIoThreadHasStarted) {
  TempDir dir;
  dir.Write("f", std::string(4096, 'w'));
  platform::file::Handle h = platform::file::Open(
      (dir / "f").c_str(), platform::file::kOpenExisting, platform::file::kAccessRead);
  ASSERT_NE(h, platform::file::kInvalidHandle);
  std::vector<uint8_t> waited(4096), left(4096);
  platform::file::AsyncIo reads[2];
  for (int i = 0; i < 2; ++i) {
    reads[i].handle = h;
    reads[i].buffer = i == 0 ? waited.data() : left.data();
    reads[i].count = 4096;
  }
  // The hold comes before both Submit calls. Otherwise an IO thread could finish reads[1] early
  // and the IsDone check below would fail.
  platform::file::HoldTransfers(true);
  // The read nobody waits for is submitted first, so the wait for reads[0] must succeed with an
  // older transfer still pending.
  platform::file::Submit(&reads[1]);
  platform::file::Submit(&reads[0]);
  std::promise<int64_t> result;
  std::future<int64_t> done = result.get_future();
  // Wait runs on its own thread so that this one can give up after a time limit.
  std::thread waiter([&] { result.set_value(platform::file::Wait(&reads[0])); });
  // Only a safety net against a hang: the wait needs no IO thread at all.
  const bool finished = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // An ASSERT would return here with the waiter still joinable, and destroying a joinable
  // std::thread ends the process.
  EXPECT_TRUE(finished);
  EXPECT_FALSE(platform::file::IsDone(&reads[1]));
  // Lifted before the join, so that a waiter that did depend on an IO thread can finish and the
  // test reports a failure instead of hanging.
  platform::file::HoldTransfers(false);
  waiter.join();
  EXPECT_EQ(done.get(), 4096);
  EXPECT_EQ(waited, std::vector<uint8_t>(4096, 'w'));
  EXPECT_EQ(platform::file::Wait(&reads[1]), 4096);
  EXPECT_EQ(left, std::vector<uint8_t>(4096, 'w'));
  platform::file::Close(h);
}

TEST(PlatformFileTest, SystemErrorsMapToEngineResults) {
  TempDir dir;
  dir.Write("f", "abcd");
  platform::file::Handle h = platform::file::Open(
      (dir / "f").c_str(), platform::file::kOpenExisting, platform::file::kAccessRead);
  char buffer[4];
  struct Case {
    int error;
    int64_t result;
  } cases[] = {{EIO, platform::file::kErrFailed},
               {EUCLEAN, platform::file::kErrDiskCorrupt},
               {EBADMSG, platform::file::kErrFileCorrupt},
               {0, 0}};
  for (const Case& c : cases) {
    // An injected failure applies to one read. Error 0 stands for a read that yields no bytes
    // without an error, so it gives 0 and not 4, and the read after the loop sees the file's four
    // bytes again.
    platform::file::InjectReadFailure(c.error);
    EXPECT_EQ(platform::file::ReadAt(h, buffer, 4, 0), c.result) << c.error;
  }
  EXPECT_EQ(platform::file::ReadAt(h, buffer, 4, 0), 4);
  platform::file::Close(h);
  // Writing to a file opened for reading is refused by the system.
  h = platform::file::Open((dir / "f").c_str(), platform::file::kOpenExisting,
                           platform::file::kAccessRead);
  EXPECT_EQ(platform::file::WriteAt(h, buffer, 4, 0), platform::file::kErrFailed);
  platform::file::Close(h);
  // Ten characters over the limit. The refusal arrives as an engine result through the optional
  // last argument, not as an errno value.
  std::string longPath(size_t(platform::file::MaxPath()) + 10, 'a');
  int64_t error = 0;
  EXPECT_EQ(platform::file::Open(longPath.c_str(), platform::file::kOpenExisting,
                                 platform::file::kAccessRead, &error),
            platform::file::kInvalidHandle);
  EXPECT_EQ(error, platform::file::kErrFailed);
}

TEST(PlatformFileTest, FoldersAreMadeAndRemoved) {
  TempDir dir;
  const std::string sub = dir / "one";
  EXPECT_TRUE(platform::file::MakeDirectory(sub.c_str()));
  EXPECT_TRUE(platform::file::MakeDirectory(sub.c_str()));  // existing is fine
  // Folder checks and removal use the same lookup without regard to case as opening does: "ONE"
  // finds "one", and "FILE" below removes "file".
  EXPECT_TRUE(platform::file::IsDirectory((dir / "ONE").c_str()));
  dir.Write("file", "");
  // An existing folder counts as success, but an existing file of that name does not.
  EXPECT_FALSE(platform::file::MakeDirectory((dir / "file").c_str()));
  EXPECT_TRUE(platform::file::RemoveFile((dir / "FILE").c_str()));
  EXPECT_TRUE(platform::file::RemoveDirectory(sub.c_str()));
  EXPECT_FALSE(platform::file::Exists(sub.c_str()));
}

}  // namespace
