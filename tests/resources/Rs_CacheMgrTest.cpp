// The hard-disk asset cache: its files byte for byte, the edge cases of writing,
// loading and eviction, refusals of damaged files, and reads through the IO threads
// that come back from the cache on the hard-disk thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/Thread.h"
#include "platform/File.h"
#include "platform/Time.h"
#include "resources/Md5Context.h"
#include "resources/MemFile.h"
#include "resources/File.h"
#include "resources/RsIndieFile.h"
#include "resources/RsPackFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/demo/RsDemoTypes.h"
#include "support/TempDir.h"
#include "resources/demo/RsFakeContainer.h"
#include "RsPackImage.h"

namespace {

// A file that is missing or cannot be opened gives an empty string, the same as an empty file, so
// a test that must tell them apart also asks `exists`.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Replaces any earlier content and makes the folders on the way. The stream is a temporary that
// closes at the end of its statement, so the bytes are in the file before a cache opens it.
void WriteWhole(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}
// The four bytes of a word, lowest first, whatever the machine's byte order: 0xF0000001 becomes 01
// 00 00 F0. Expected files are built from these.
std::string Le(uint32_t v) {
  return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
// Bytes that depend on `n` and `seed` alone, so a failure repeats exactly. The top byte of the
// state is taken because the low bits of such a generator repeat after a short period.
std::string NoiseBytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    s[i] = char(seed >> 24);
  }
  return s;
}
// The sealed index of `entries` (40 bytes each).
std::string SealedIndex(const std::string& entries) {
  Md5Context md5;
  md5.Init();
  // The length 10 takes in the string's terminating zero, which is part of the digest. With the 16
  // digest bytes and the closing word, the seal adds 20 bytes to the entries.
  md5.Update("TalvekHDC", 10);
  md5.Update(entries.data(), entries.size());
  uint8_t digest[16];
  md5.Final(digest);
  return entries + std::string(reinterpret_cast<char*>(digest), 16) + Le(0xE504201C);
}

// Entries from earlier runs are taken as they are, unless a test says otherwise.
bool AcceptAll(const Rs_CacheIndexEntry&) { return true; }

// Drives a cache directly, with no IO threads. `Open` stands for a new run of the program over the
// same folder, `Put` writes an entry and `ReadEntry` reads one back; the container supplies 64
// registered instances to write for.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t = &RegisterRsDemoTypes();
    m = new Rs_InstanceMgr;
    // With munging on, `RunInit` returns -1 and the cache never becomes ready, so this has to come
    // before any `Open`.
    m->SetMungingEnabled(false);
    pack = std::make_unique<RsFakeContainer>("pack", Items(64));
    ASSERT_TRUE(pack->EnsureRegistered());
  }
  // The cache and the container are released while the manager they were used with still exists;
  // the manager goes last.
  void TearDown() override {
    cache.reset();
    pack.reset();
    delete m;
  }
  std::vector<RsFakeContainer::Item> Items(int n) {
    std::vector<RsFakeContainer::Item> items;
    for (int i = 0; i < n; ++i) items.push_back({"e" + std::to_string(i), t->anim});
    return items;
  }
  // The cache keeps its files in a subfolder `t` of the folder given to `Enable`, not in that
  // folder itself.
  std::string Dir() const { return dir / "t"; }
  // A fresh, ready cache over the folder as it is on disk.
  Rs_CacheMgr& Open(Rs_CacheMgr::EntryCheckFn check = &AcceptAll) {
    // Assigning here destroys the previous cache, so nothing held in memory carries over and what
    // the new one knows comes from disk.
    cache = std::make_unique<Rs_CacheMgr>();
    // The check has to be in place before `RunInit`, which loads the entries of earlier runs and
    // asks it about them.
    cache->SetEntryCheck(check);
    EXPECT_TRUE(cache->Enable(dir.Path().c_str()));
    // Fixes the sector size, so the offsets the tests expect do not depend on the disk: an entry
    // after 1000 bytes starts at 1024.
    cache->SetAlignment(512);
    EXPECT_EQ(cache->RunInit(), 0);
    EXPECT_TRUE(cache->IsReady());
    return *cache;
  }
  // Writes one entry of `bytes` for the instance; the status of BeginWrite.
  int32_t Put(uint32_t index, const std::string& bytes, bool success = true) {
    RsEntryInfo info;
    info.compression = 1;
    info.mainSize = info.storedSize = uint32_t(bytes.size());
    // Marks the entry with its own instance index. `ReadEntry` looks for the mark, so an entry
    // returned for the wrong instance is noticed even if the bytes agree.
    info.readInfo[2] = index;
    int32_t status = -1;
    Rs_CacheMgr::CacheWriteCtx* ctx =
        cache->BeginWrite(pack.get(), t->anim, index, &info, uint32_t(bytes.size()), &status);
    // A refused write has no context, hence nothing to end; the status says why. Once a context
    // exists it must go through `EndWrite`, whether or not the write succeeded.
    if (!ctx) return status;
    // Chunks that are not whole sectors still land back to back.
    for (size_t at = 0; at < bytes.size(); at += 700)
      EXPECT_GE(ctx->Write(bytes.data() + at, uint32_t(std::min<size_t>(700, bytes.size() - at))),
                0);
    // With `success` false the write is ended as failed and `EndWrite` must answer false, yet
    // `Put` still returns the started status. Callers look at the cache itself to see what became
    // of the entry.
    EXPECT_EQ(cache->EndWrite(ctx, index, success), success);
    return status;
  }
  std::string ReadEntry(uint32_t index) {
    RsEntryInfo info;
    File* file = cache->OpenEntry(t->anim, index, &info);
    if (!file) return "<none>";
    std::string bytes(info.storedSize, '\0');
    int32_t n = file->Read(bytes.data(), info.storedSize);
    // A result of 0 means the read is still under way. It has to be waited for before the file is
    // deleted and `bytes` is returned, as the read fills that buffer.
    if (n == 0) n = file->WaitForRead();
    delete file;
    EXPECT_EQ(n, int32_t(info.storedSize));
    EXPECT_EQ(info.readInfo[2], index);
    return bytes;
  }

  // Declared first and so destroyed last: the folder outlives the members that use it.
  TempDir dir;
  const RsDemoTypes* t = nullptr;
  Rs_InstanceMgr* m = nullptr;
  std::unique_ptr<RsFakeContainer> pack;
  std::unique_ptr<Rs_CacheMgr> cache;
};

TEST_F(CacheTest, GoldenFilesOfAnEmptyCache) {
  Rs_CacheMgr& c = Open();
  // With no finished data file the master list is its 4-byte magic alone.
  ASSERT_TRUE(c.WriteIndex());
  EXPECT_EQ(ReadWhole(Dir() + "/Cache.mi"), Le(0xF0000001));
  // A data file finished with no entries: the digest of the seed and its zero alone.
  ASSERT_EQ(Put(pack->Index(0), "x"), Rs_CacheMgr::kWrite_Started);
  c.FinishWriting();
  const std::string empty =
      "\xe7\x35\x07\x10\xa1\x3d\x62\xd0\xc2\x7e\x14\x55\x3f\xfe\x0e\xd8" + Le(0xE504201C);
  // Ties the helper to a literal digest. Without this, the other tests would compare the cache
  // with a helper that nothing had checked.
  EXPECT_EQ(SealedIndex(""), empty);
  // Number 0 belongs to the file just finished for "x", so the hand-made empty file is number 1.
  WriteWhole(Dir() + "/Cache_00001.ti", empty);
  WriteWhole(Dir() + "/Cache_00001.td", "");
  EXPECT_TRUE(c.LoadDataFile(1, 7)) << "an index of exactly 20 bytes is an empty data file";
}

TEST_F(CacheTest, EntriesComeBackAfterARestartAndTheFileFormatIsAsListed) {
  Open();
  // Sizes just off the 512-byte sector: 1000 bytes end inside the second sector, so the next entry
  // starts at 1024, and 513 bytes pass one sector by a single byte.
  const std::string a = NoiseBytes(1000, 1), b = NoiseBytes(513, 2);
  ASSERT_EQ(Put(pack->Index(3), a), Rs_CacheMgr::kWrite_Started);
  EXPECT_EQ(cache->Lookup(pack->Index(3)), Rs_CacheMgr::kCachedWriting);
  EXPECT_EQ(ReadEntry(pack->Index(3)), "<none>") << "the file being written is not read";
  ASSERT_EQ(Put(pack->Index(5), b), Rs_CacheMgr::kWrite_Started);
  // Finishing turns the entries from `kCachedWriting` into `kCached`; from here on they can be
  // read.
  cache->FinishWriting();
  EXPECT_EQ(cache->Lookup(pack->Index(3)), Rs_CacheMgr::kCached);
  EXPECT_EQ(ReadEntry(pack->Index(5)), b);

  const std::string index = ReadWhole(Dir() + "/Cache_00000.ti");
  // Two entries of 40 bytes and the 20-byte seal, 100 in all. The last 8 bytes of an entry are its
  // offset and its instance index, at 32 for the first entry and at 72 for the second.
  ASSERT_EQ(index.size(), 2u * 40 + 20);
  EXPECT_EQ(index.substr(32, 8), Le(0) + Le(pack->Index(3)));
  EXPECT_EQ(index.substr(72, 8), Le(1024) + Le(pack->Index(5))) << "offsets on sectors";
  EXPECT_EQ(SealedIndex(index.substr(0, 80)), index);
  EXPECT_EQ(ReadWhole(Dir() + "/Cache_00000.td").substr(1024, 513), b);
  // After the magic the list holds a pair of words for each data file, its number and its last
  // use; here both are 0.
  EXPECT_EQ(ReadWhole(Dir() + "/Cache.mi"), Le(0xF0000001) + Le(0) + Le(0));

  // The second run has just the files to go by, so these reads show that the index on disk is
  // enough to find both entries.
  Open();
  EXPECT_EQ(cache->GetDataFileCount(), 1u);
  EXPECT_EQ(ReadEntry(pack->Index(3)), a);
  EXPECT_EQ(ReadEntry(pack->Index(5)), b);
  EXPECT_EQ(cache->Lookup(pack->Index(4)), Rs_CacheMgr::kNotCached);
}

TEST_F(CacheTest, WritesThatAreRefusedAsNotCacheable) {
  Open();
  RsEntryInfo info;
  int32_t status = -1;
  const struct {
    const char* what;
    RsFile* file;
    const Rs_Descriptor* type;
  } cases[] = {
      {"a type that stays loaded", pack.get(), t->record},
      {"a type with the no-cache flag", pack.get(), t->loose},
      {"a type that is never munged", pack.get(), t->blob},
      {"no cacheable container", nullptr, t->anim},
  };
  // Index and size are the same for each case, so the refusal comes from the container or the
  // type. The status is set back to -1 to show that each call writes it.
  for (const auto& c : cases) {
    status = -1;
    EXPECT_EQ(cache->BeginWrite(c.file, c.type, 1, &info, 4, &status), nullptr) << c.what;
    EXPECT_EQ(status, Rs_CacheMgr::kWrite_NotCacheable) << c.what;
  }
  // Not ready: nothing at all.
  Rs_CacheMgr idle;
  EXPECT_EQ(idle.BeginWrite(pack.get(), t->anim, 1, &info, 4, &status), nullptr);
  EXPECT_EQ(status, Rs_CacheMgr::kWrite_NotCacheable);
  EXPECT_EQ(idle.Lookup(1), Rs_CacheMgr::kNotCached);
}

TEST_F(CacheTest, ANewDataFileTakesTheSmallestFreeNumber) {
  for (uint32_t n : {0u, 1u, 3u}) {
    WriteWhole(Dir() + "/Cache_0000" + std::to_string(n) + ".ti", SealedIndex(""));
    WriteWhole(Dir() + "/Cache_0000" + std::to_string(n) + ".td", "");
  }
  // Pairs of number and last use: file 0 last used at 5, file 1 at 0, file 3 at 9. The gap at 2 is
  // the number the new file must take.
  WriteWhole(Dir() + "/Cache.mi", Le(0xF0000001) + Le(0) + Le(5) + Le(1) + Le(0) + Le(3) + Le(9));
  Open();
  EXPECT_EQ(cache->GetDataFileCount(), 3u);
  EXPECT_EQ(cache->GetUseCounter(), 9u) << "the largest last use";
  ASSERT_EQ(Put(pack->Index(0), "abc"), Rs_CacheMgr::kWrite_Started);
  cache->FinishWriting();
  EXPECT_TRUE(std::filesystem::exists(Dir() + "/Cache_00002.td"));
  // Last uses are stored relative to the smallest: 5, 0, 9 and the new file's 9.
  EXPECT_EQ(ReadWhole(Dir() + "/Cache.mi"),
            Le(0xF0000001) + Le(0) + Le(5) + Le(1) + Le(0) + Le(3) + Le(9) + Le(2) + Le(9));
}

TEST_F(CacheTest, AFullCacheRefusesAndEvictsTheLeastRecentlyUsedEarliestFirst) {
  std::string list = Le(0xF0000001);
  // 32 data files are the most the cache holds. Last uses run from 10 to 41, except for files 4
  // and 9 with 1, so the choice between those two rests on their order.
  for (uint32_t n = 0; n < 32; ++n) {
    char name[32];
    snprintf(name, sizeof name, "/Cache_%05u", n);
    WriteWhole(Dir() + name + ".ti", SealedIndex(""));
    WriteWhole(Dir() + name + ".td", "");
    // Files 4 and 9 share the smallest last use.
    list += Le(n) + Le(n == 4 || n == 9 ? 1 : 10 + n);
  }
  WriteWhole(Dir() + "/Cache.mi", list);
  Open();
  ASSERT_EQ(cache->GetDataFileCount(), 32u);
  // A full cache refuses instead of evicting by itself. The caller picks a victim, removes it and
  // tries again, as the next lines do.
  EXPECT_EQ(Put(pack->Index(0), "abc"), Rs_CacheMgr::kWrite_Full);
  EXPECT_FALSE(cache->HasWriteTarget()) << "nothing written";
  const int32_t chosen = cache->PickEviction();
  EXPECT_EQ(chosen, 4);
  cache->RemoveDataFile(chosen);
  EXPECT_EQ(cache->GetDataFileCount(), 31u);
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/Cache_00004.td"));
  EXPECT_TRUE(std::filesystem::exists(Dir() + "/Cache_00009.td"));
  EXPECT_EQ(cache->PickEviction(), Rs_CacheMgr::kRemoveNothing) << "fewer than 32";
  // `kRemoveNothing` is an accepted argument, so the answer of `PickEviction` can be passed on
  // without a test; the write that follows still succeeds.
  cache->RemoveDataFile(Rs_CacheMgr::kRemoveNothing);
  EXPECT_EQ(Put(pack->Index(0), "abc"), Rs_CacheMgr::kWrite_Started);
  cache->FinishWriting();
  EXPECT_TRUE(std::filesystem::exists(Dir() + "/Cache_00004.td")) << "the freed number again";
  // Forgetting everything empties the folder and leaves an empty master list.
  cache->RemoveDataFile(cache->ForgetAll());
  EXPECT_EQ(cache->GetDataFileCount(), 0u);
  EXPECT_EQ(cache->Lookup(pack->Index(0)), Rs_CacheMgr::kNotCached);
  EXPECT_EQ(ReadWhole(Dir() + "/Cache.mi"), Le(0xF0000001));
}

TEST_F(CacheTest, AWritePastTheLimitFinishesTheDataFileFirst) {
  Open();
  // A data file holds 0x800000 bytes, 8 MiB. One entry of 5 MiB fits, a second would reach 10 MiB
  // and has to go to a new file.
  const std::string big(0x500000, 'a');
  ASSERT_EQ(Put(pack->Index(0), big), Rs_CacheMgr::kWrite_Started);
  // The count covers finished files; the one being written is not in it.
  EXPECT_EQ(cache->GetDataFileCount(), 0u);
  ASSERT_EQ(Put(pack->Index(1), big), Rs_CacheMgr::kWrite_Started);
  EXPECT_EQ(cache->GetDataFileCount(), 1u) << "the first file was finished";
  EXPECT_EQ(cache->Lookup(pack->Index(0)), Rs_CacheMgr::kCached);
  EXPECT_EQ(cache->Lookup(pack->Index(1)), Rs_CacheMgr::kCachedWriting);
  // A file filled to its last sector is finished at once.
  ASSERT_EQ(Put(pack->Index(2), std::string(0x800000 - 0x500000, 'b')),
            Rs_CacheMgr::kWrite_Started);
  // 5 MiB and 3 MiB fill the second file exactly to 8 MiB. It is finished without a call to
  // `FinishWriting` and no write target remains.
  EXPECT_EQ(cache->GetDataFileCount(), 2u);
  EXPECT_FALSE(cache->HasWriteTarget());
}

TEST_F(CacheTest, AFailedWriteAbandonsTheWholeDataFile) {
  Open();
  ASSERT_EQ(Put(pack->Index(0), "first"), Rs_CacheMgr::kWrite_Started);
  ASSERT_EQ(Put(pack->Index(1), "second", false), Rs_CacheMgr::kWrite_Started);
  EXPECT_FALSE(cache->HasWriteTarget());
  // The first entry had been written successfully but shares the data file with the failed one, so
  // it is lost as well. Entries survive or vanish by whole files.
  EXPECT_EQ(cache->Lookup(pack->Index(0)), Rs_CacheMgr::kNotCached);
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/Cache_00000.td"));
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/Cache_00000.ti"));
  // A write that stops short of what the entry stores is no entry either.
  RsEntryInfo info;
  info.compression = 1;
  info.storedSize = info.mainSize = 10;
  int32_t status;
  Rs_CacheMgr::CacheWriteCtx* ctx = cache->BeginWrite(pack.get(), t->anim, 7, &info, 10, &status);
  ASSERT_NE(ctx, nullptr);
  ctx->Write("12345", 5);
  // Ten bytes were announced and five written. The count decides over the caller's `true`, so
  // `EndWrite` refuses the entry and the file is abandoned.
  EXPECT_FALSE(cache->EndWrite(ctx, 7, true));
  EXPECT_FALSE(cache->HasWriteTarget());
}

// Whether the disk fills while a block of the data file goes out or only when the
// file is finished, the whole data file goes: no entry, no file, no listing.
TEST_F(CacheTest, ADiskThatFillsDropsTheDataFileBeingWritten) {
  // The destructor lifts the injected limit even when a failed `ASSERT` leaves the test early;
  // otherwise the full disk would reach the tests that run later.
  struct DiskFull {
    explicit DiskFull(int64_t room) { platform::file::InjectDiskFull(room); }
    ~DiskFull() { platform::file::InjectDiskFull(-1); }
  };
  for (const bool atFinish : {false, true}) {
    SCOPED_TRACE(atFinish ? "full when finished" : "full at a block");
    // Each pass starts without files, or the second would find data file 0 that the first one left
    // behind and its writes would take another number.
    std::filesystem::remove_all(Dir());
    Open();
    ASSERT_EQ(Put(pack->Index(0), NoiseBytes(1000, 5)), Rs_CacheMgr::kWrite_Started);
    {
      DiskFull full(0);
      if (atFinish) {
        // The write is still accepted on a full disk, because so few bytes are held back until a
        // block is full. The failure shows up in `FinishWriting`.
        ASSERT_EQ(Put(pack->Index(1), NoiseBytes(2000, 6)), Rs_CacheMgr::kWrite_Started);
        cache->FinishWriting();
      } else {
        // Large enough to fill a block while writing. In steps of 65536 that makes 23 calls, the
        // last with 58208 bytes.
        const std::string big = NoiseBytes(1500000, 7);
        RsEntryInfo info;
        info.compression = 1;
        info.mainSize = info.storedSize = uint32_t(big.size());
        int32_t status;
        Rs_CacheMgr::CacheWriteCtx* ctx =
            cache->BeginWrite(pack.get(), t->anim, pack->Index(1), &info, info.storedSize, &status);
        ASSERT_NE(ctx, nullptr);
        // Counts the failed writes instead of expecting a certain one, so the test does not depend
        // on the block size.
        int32_t failed = 0;
        for (size_t at = 0; at < big.size(); at += 65536)
          failed +=
              ctx->Write(big.data() + at, uint32_t(std::min<size_t>(65536, big.size() - at))) < 0;
        EXPECT_GT(failed, 0) << "the first full block cannot go out";
        // The caller reports success, but a failed write is remembered by the context and the
        // entry is refused.
        EXPECT_FALSE(cache->EndWrite(ctx, pack->Index(1), true));
      }
    }
    // Both ways of failing must end in the same state, including the entry that was written while
    // there was still room.
    EXPECT_FALSE(cache->HasWriteTarget());
    EXPECT_EQ(cache->GetDataFileCount(), 0u);
    EXPECT_EQ(cache->Lookup(pack->Index(0)), Rs_CacheMgr::kNotCached);
    EXPECT_EQ(cache->Lookup(pack->Index(1)), Rs_CacheMgr::kNotCached);
    EXPECT_FALSE(std::filesystem::exists(Dir() + "/Cache_00000.td"));
    EXPECT_FALSE(std::filesystem::exists(Dir() + "/Cache_00000.ti"));
    // With room again the next file takes the number.
    ASSERT_EQ(Put(pack->Index(2), "again"), Rs_CacheMgr::kWrite_Started);
    cache->FinishWriting();
    EXPECT_EQ(ReadEntry(pack->Index(2)), "again");
  }
}

// Reads of a data file share one handle; a removal while they are open leaves them
// readable and the last of them closes it.
TEST_F(CacheTest, OpenReadsOutliveTheRemovalOfTheirDataFile) {
  // Counts this process's open descriptors through Linux's `/proc`. The listing opens one itself,
  // but does so each time, so differences between two counts are right.
  auto openFiles = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  Open();
  const std::string a = NoiseBytes(3000, 11), b = NoiseBytes(700, 12);
  ASSERT_EQ(Put(pack->Index(3), a), Rs_CacheMgr::kWrite_Started);
  ASSERT_EQ(Put(pack->Index(4), b), Rs_CacheMgr::kWrite_Started);
  cache->FinishWriting();
  // Taken after finishing, so the count includes the handle the cache itself keeps on the data
  // file. That is why the last check expects one less than this.
  const auto before = openFiles();
  RsEntryInfo infoA, infoB;
  std::unique_ptr<File> fa(cache->OpenEntry(t->anim, pack->Index(3), &infoA));
  std::unique_ptr<File> fb(cache->OpenEntry(t->anim, pack->Index(4), &infoB));
  ASSERT_TRUE(fa && fb);
  EXPECT_EQ(openFiles(), before + 1) << "one handle for both reads";
  cache->RemoveDataFile(cache->FindDataFileOf(pack->Index(3)));
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/Cache_00000.td"));
  EXPECT_EQ(cache->Lookup(pack->Index(4)), Rs_CacheMgr::kNotCached);
  // The entry's name is gone from disk by now, but both files must still deliver their full
  // content through the shared handle.
  for (auto [file, info, bytes] :
       {std::tuple{fa.get(), infoA, a}, std::tuple{fb.get(), infoB, b}}) {
    std::string got(info.storedSize, '\0');
    int32_t n = file->Read(got.data(), info.storedSize);
    if (n == 0) n = file->WaitForRead();
    EXPECT_EQ(n, int32_t(bytes.size()));
    EXPECT_EQ(got, bytes);
  }
  fa.reset();
  // One handle has gone, the cache's own, and the shared one opened after `before` is still there
  // for `fb`: minus one and plus one give `before` again.
  EXPECT_EQ(openFiles(), before) << "the data file's own handle went with it";
  fb.reset();
  EXPECT_EQ(openFiles(), before - 1) << "the last read closed the shared handle";
}

// Damaged files: a bad master list removes the tree; a bad index drops its file.
TEST_F(CacheTest, DamagedFilesAreDropped) {
  Open();
  ASSERT_EQ(Put(pack->Index(0), NoiseBytes(3000, 3)), Rs_CacheMgr::kWrite_Started);
  ASSERT_EQ(Put(pack->Index(1), NoiseBytes(100, 4)), Rs_CacheMgr::kWrite_Started);
  cache->FinishWriting();
  // The cache is closed before its files are copied, so the copies are the finished state that
  // each case below starts from.
  cache.reset();
  const std::string index = ReadWhole(Dir() + "/Cache_00000.ti");
  const std::string data = ReadWhole(Dir() + "/Cache_00000.td");
  const std::string list = ReadWhole(Dir() + "/Cache.mi");
  std::string tampered = index;
  // A changed bit in the first entry keeps the length valid, so the digest has to catch it.
  tampered[5] ^= 1;
  std::string badMagic = index;
  // The last byte belongs to the closing word, which the digest does not cover; the word needs a
  // check of its own.
  badMagic[index.size() - 1] ^= 1;
  // The intact index has 100 bytes. Cut to 19 it cannot hold a seal, and 41 entry bytes are no
  // multiple of 40. In the last case the first entry ends at 3000 and the second runs from 3072 to
  // 3172, so a data file of 3100 bytes keeps the first and loses the second.
  const struct {
    const char* what;
    std::string index;
    std::string data;
    bool listed;
    bool first;
    bool second;
  } cases[] = {
      {"intact", index, data, true, true, true},
      {"short", index.substr(0, 19), data, false, false, false},
      {"misaligned", index.substr(0, 41) + index.substr(80), data, false, false, false},
      {"tampered", tampered, data, false, false, false},
      {"unsealed", index.substr(0, 80), data, false, false, false},
      {"wrong magic", badMagic, data, false, false, false},
      {"data file shorter than its entries", index, data.substr(0, 3100), true, true, false},
  };
  // All three files are written anew for each case, so no case sees what the one before it left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWhole(Dir() + "/Cache.mi", list);
    WriteWhole(Dir() + "/Cache_00000.ti", c.index);
    WriteWhole(Dir() + "/Cache_00000.td", c.data);
    Open();
    EXPECT_EQ(cache->GetDataFileCount(), c.listed ? 1u : 0u);
    EXPECT_EQ(cache->Lookup(pack->Index(0)),
              c.first ? Rs_CacheMgr::kCached : Rs_CacheMgr::kNotCached);
    EXPECT_EQ(cache->Lookup(pack->Index(1)),
              c.second ? Rs_CacheMgr::kCached : Rs_CacheMgr::kNotCached);
    EXPECT_TRUE(std::filesystem::exists(Dir() + "/Cache_00000.ti")) << "left on disk";
  }
  // A bad index costs its own data file, whereas a bad master list costs everything, even though
  // the index and data written beside it here are intact. In the second case the length is 4 + 4 +
  // 3 = 11.
  const struct {
    const char* what;
    std::string list;
  } lists[] = {
      {"wrong magic", Le(0xF0000002)},
      {"length not a multiple of 8", Le(0xF0000001) + Le(0) + "abc"},
      {"shorter than the magic", "ab"},
  };
  for (const auto& c : lists) {
    SCOPED_TRACE(c.what);
    WriteWhole(Dir() + "/Cache.mi", c.list);
    WriteWhole(Dir() + "/Cache_00000.ti", index);
    WriteWhole(Dir() + "/Cache_00000.td", data);
    Open();
    EXPECT_EQ(cache->GetDataFileCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(Dir() + "/Cache.mi")) << "the whole tree is deleted";
    EXPECT_FALSE(std::filesystem::exists(Dir() + "/Cache_00000.td"));
  }
  // No master list at all is an empty cache.
  Open();
  // The last case deleted the tree, so this run starts with no list at all.
  EXPECT_EQ(cache->GetDataFileCount(), 0u);
}

// A container that describes entries from its table, as packs do.
class TablePack : public RsFakeContainer {
 public:
  using RsFakeContainer::RsFakeContainer;
  // The base fills in the range first; the header size is then set to 0 so that the entry is main
  // data alone.
  void GetReadRange(int32_t i, int64_t* offset, int32_t* stored, int32_t* header,
                    int32_t* unpacked) override {
    RsFakeContainer::GetReadRange(i, offset, stored, header, unpacked);
    *header = 0;
  }
  bool GetEntryInfo(const uint8_t* b, const Rs_Descriptor* d, int32_t i, RsEntryInfo* info,
                    int32_t n, int32_t h, uint32_t f, void* s) override {
    RsFakeContainer::GetEntryInfo(b, d, i, info, n, h, f, s);
    // The same compression and sizes as the entries written in the test below. What still tells
    // them apart is the read information, which the base has filled in.
    info->compression = 1;
    info->mainSize = info->storedSize = 200;
    return true;
  }
};

TEST_F(CacheTest, EarlierRunsEntriesNeedAMountedContainerThatAgrees) {
  TablePack mounted("mounted", Items(4));
  ASSERT_TRUE(mounted.EnsureRegistered());
  // Makes the container one the manager can find by instance index, which the entry check relies
  // on. The fixture's `pack` gets no such call and stays unmounted.
  Rs_RegisterFileNames(0, &mounted);
  ASSERT_GE(m->GetMountedFileCount(), 1u);
  Open();
  // Writes an entry whose first word of read information the test chooses, so it can agree or
  // disagree with what the container answers.
  auto put = [&](uint32_t index, uint32_t readInfo0) {
    RsEntryInfo info;
    info.compression = 1;
    info.mainSize = info.storedSize = 200;
    info.readInfo[0] = readInfo0;
    info.readInfo[3] = 0xABCD;
    int32_t status;
    Rs_CacheMgr::CacheWriteCtx* ctx =
        cache->BeginWrite(&mounted, t->anim, index, &info, 200, &status);
    ASSERT_NE(ctx, nullptr);
    ctx->Write(std::string(200, 'z').data(), 200);
    ASSERT_TRUE(cache->EndWrite(ctx, index, true));
  };
  put(mounted.Index(0), 1);  // what the pack answers for entry 0
  put(mounted.Index(1), 9);  // another resource had this index in that run
  // Instance 2 of the unmounted container: files opened on demand renumber.
  RsEntryInfo info;
  info.compression = 1;
  info.mainSize = info.storedSize = 200;
  int32_t status;
  Rs_CacheMgr::CacheWriteCtx* ctx =
      cache->BeginWrite(pack.get(), t->anim, pack->Index(2), &info, 200, &status);
  ASSERT_NE(ctx, nullptr);
  ctx->Write(std::string(200, 'y').data(), 200);
  ASSERT_TRUE(cache->EndWrite(ctx, pack->Index(2), true));
  cache->FinishWriting();
  EXPECT_EQ(cache->Lookup(mounted.Index(1)), Rs_CacheMgr::kCached) << "this run's entries stay";

  // Same files, now with the check against mounted containers. Entry 0 agrees and stays; entry 1
  // differs in its read information, and the last belongs to a container that is not mounted.
  Open(&Rs_CacheEntryMatchesMountedFile);
  EXPECT_EQ(cache->Lookup(mounted.Index(0)), Rs_CacheMgr::kCached);
  EXPECT_EQ(cache->Lookup(mounted.Index(1)), Rs_CacheMgr::kNotCached);
  EXPECT_EQ(cache->Lookup(pack->Index(2)), Rs_CacheMgr::kNotCached);
  // Done while `mounted` is still alive: it is a local of this test, whereas the manager lives on
  // until `TearDown`.
  m->ClearRegistry();
}

// A real pack answers from its own table: an entry cached with the pack's answer
// comes back, one whose read information differs does not.
TEST_F(CacheTest, EarlierRunsEntriesOfAMountedPackAreCheckedAgainstItsTable) {
  // The pack is opened by a path relative to the read root, which is global and is set back at the
  // end of the test.
  File::SetReadRoot(dir.Path().c_str());
  WriteRsPack(dir, "Win/Packs/A.~p",
              {{"a", t->anim, std::string(200, 'a'), 7}, {"b", t->anim, std::string(200, 'b'), 3}});
  std::unique_ptr<RsPackFile> mounted(RsPackFile::Open("Win/Packs/A.~p"));
  ASSERT_TRUE(mounted->IsValid());
  ASSERT_TRUE(mounted->EnsureRegistered());
  Rs_RegisterFileNames(0, mounted.get());
  Open();
  auto put = [&](int32_t local, uint32_t readInfo0) {
    const uint32_t index = mounted->GetBaseIndex() + uint32_t(local);
    RsEntryInfo info;
    // Starts from the pack's own answer and changes the first word alone, so a refusal can be put
    // down to that word. For local 0 the value 7 changes nothing; for local 1 the table's 3
    // becomes 4.
    ASSERT_TRUE(mounted->GetEntryInfo(nullptr, t->anim, local, &info, 200, 0, 0, nullptr));
    info.readInfo[0] = readInfo0;
    int32_t status;
    Rs_CacheMgr::CacheWriteCtx* ctx =
        cache->BeginWrite(mounted.get(), t->anim, index, &info, 200, &status);
    ASSERT_NE(ctx, nullptr);
    ctx->Write(std::string(200, 'z').data(), 200);
    ASSERT_TRUE(cache->EndWrite(ctx, index, true));
  };
  put(0, 7);  // what the pack's table says
  put(1, 4);  // the table says 3
  cache->FinishWriting();

  Open(&Rs_CacheEntryMatchesMountedFile);
  EXPECT_EQ(cache->Lookup(mounted->GetBaseIndex()), Rs_CacheMgr::kCached);
  EXPECT_EQ(cache->Lookup(mounted->GetBaseIndex() + 1), Rs_CacheMgr::kNotCached);
  m->ClearRegistry();
  File::SetReadRoot("");
}

TEST_F(CacheTest, EnablingNeedsAFolderThatFitsAPath) {
  Rs_CacheMgr c;
  EXPECT_FALSE(c.Enable(""));
  // Longer than any path Linux accepts, so it is refused at once and the cache stays disabled.
  EXPECT_FALSE(c.Enable(std::string(5000, 'a').c_str()));
  EXPECT_FALSE(c.IsEnabled());
  // Longer than the old 43-character field, well inside a path.
  const std::string longer = dir / std::string(60, 'd');
  EXPECT_TRUE(c.Enable(longer.c_str()));
  EXPECT_EQ(c.RunInit(), 0);
  // The reported folder includes the `t` that the cache appends.
  EXPECT_STREQ(c.GetCacheDir(), (longer + "/t").c_str());
  // No alignment was set here, so this is the cache's own. A power of two shares no bit with
  // itself minus one: 4096 & 4095 is 0.
  EXPECT_EQ(c.GetAlignment() & (c.GetAlignment() - 1), 0u);
  // Munging on: the cache never becomes ready.
  Rs_CacheMgr munging;
  ASSERT_TRUE(munging.Enable(dir.Path().c_str()));
  m->SetMungingEnabled(true);
  EXPECT_EQ(munging.RunInit(), -1);
  EXPECT_FALSE(munging.IsReady());
  // The setting belongs to the manager and would keep the caches below from becoming ready.
  m->SetMungingEnabled(false);
  // Disabled: the init thread is never made.
  Rs_CacheMgr off;
  off.StartInit();
  EXPECT_FALSE(off.WaitReady(0));
  // The init thread marks it ready.
  Rs_CacheMgr threaded;
  ASSERT_TRUE(threaded.Enable(dir.Path().c_str()));
  threaded.StartInit();
  // `StartInit` leaves the work to another thread, so readiness has to be waited for, with a limit
  // in case it never comes.
  EXPECT_TRUE(threaded.WaitReady(10000));
}

// --- through the IO threads ---

class CountingBytes : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor*) override { return new std::string; }
  void DeleteObject(const Rs_Descriptor*, void* object) override {
    delete static_cast<std::string*>(object);
  }
  // The bytes are copied into a string of its own, so the object does not depend on the file's
  // buffer. Without data the result is an empty string, not null, which leaves null to mean a load
  // that failed.
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*, MemFile* data,
                   RsFile*) override {
    auto* s = new std::string;
    if (data) s->assign(reinterpret_cast<const char*>(data->Data()), size_t(data->GetSize()));
    return s;
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void*, uint32_t*,
                  File*, File*) override {}
};
CountingBytes g_countingBytes;
// Global because registration keeps to one descriptor for the whole process, while managers come
// and go with each test.
Rs_Descriptor g_cachedType("CacheTestBytes", "", "", 16, kRsCat_Game,
                           kRsFlag_UnloadUnreferenced | kRsFlag_KeepExtension, 0, 0,
                           &g_countingBytes);

// Runs whole loads through the IO and resource threads. Loose files and cache files have separate
// folders, so a test can remove or damage one side and see the other serve the read.
class CacheLoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitMainThread();
    // A registered type already has its index, so running the suite again in the same process does
    // not register it twice.
    if (g_cachedType.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
      Rs_Descriptor::Register(&g_cachedType, nullptr, nullptr, nullptr);
  }
  void SetUp() override {
    File::SetReadRoot(files.Path().c_str());
    m = new Rs_InstanceMgr;
    m->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
    Rs_CacheMgr* c = m->GetCacheMgr();
    // The check comes before `StartInit`, and the cache is ready before the IO threads start, so
    // even the first load can be copied into it.
    c->SetEntryCheck(&AcceptAll);
    ASSERT_TRUE(c->Enable(cacheDir.Path().c_str()));
    c->StartInit();
    ASSERT_TRUE(c->WaitReady(10000));
    m->GetIoMgr()->Start();
    m->StartResourceThread();
  }
  void TearDown() override {
    m->UnloadTypes(kRsCat_All, false);
    // Objects the loads left in place go with their instances.
    for (uint32_t i = 0; i < m->GetEntryCount(); ++i) {
      // The exchange takes the object out of the entry, so nothing can delete it a second time.
      // Bit 0 of the word is not part of the address and is masked off: 0x1001 gives the object at
      // 0x1000.
      const uint64_t w = m->GetEntry(i)->object.exchange(0);
      if (w)
        g_cachedType.GetManager()->DeleteObject(&g_cachedType,
                                                reinterpret_cast<void*>(w & ~uint64_t(1)));
    }
    // The threads are stopped before the manager they work for is deleted.
    m->Shutdown();
    delete m;
    File::SetReadRoot("");
  }
  RsHandle Name(const std::string& name) {
    // Starts as the null handle, so a name that could not be resolved is seen by the caller's
    // validity check.
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, name.c_str(), &g_cachedType);
    return h;
  }
  const std::string* Load(RsHandle h) {
    // Returns once the load is over. The string belongs to the instance and must not be used after
    // `Unload`.
    return static_cast<const std::string*>(rs_ref::Load(h, &g_cachedType));
  }
  void Unload(RsHandle h) {
    m->UnloadInstance(RsHandleIndex(h), &g_cachedType, false, false, false);
  }

  TempDir files;
  TempDir cacheDir;
  Rs_InstanceMgr* m = nullptr;
};

TEST_F(CacheLoadTest, ReadsFromTheDiscAreCopiedAndComeBackByteIdentical) {
  std::vector<std::string> contents;
  std::vector<RsHandle> handles;
  // 9 MB: the first data file fills and is finished.
  for (int i = 0; i < 36; ++i) {
    // Each file has its own size and seed, so bytes delivered for the wrong file cannot pass.
    // Together they come to 9004410 bytes, past the 8388608 a data file holds.
    contents.push_back(NoiseBytes(250000 + size_t(i) * 7, uint32_t(i + 1)));
    files.Write("f" + std::to_string(i) + ".bin", contents.back());
    handles.push_back(Name("f" + std::to_string(i) + ".bin"));
    ASSERT_TRUE(RsHandleIsValid(handles.back()));
    const std::string* s = Load(handles.back());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(*s, contents.back());
  }
  Rs_CacheMgr* c = m->GetCacheMgr();
  ASSERT_EQ(c->GetDataFileCount(), 1u);
  // Files are loaded one at a time, so entries lie in load order and the first `cachedCount`
  // handles are the ones in the finished file. The others are in the file still being written,
  // which is not read.
  const uint32_t cachedCount = c->GetDataFile(0)->entries.Count();
  EXPECT_GT(cachedCount, 30u);
  for (size_t i = 0; i < handles.size(); ++i) {
    Unload(handles[i]);
    // The object has to be gone, or the second `Load` could hand back the one in memory without
    // any read.
    ASSERT_EQ(m->GetEntry(RsHandleIndex(handles[i]))->Loaded(), nullptr);
  }
  // The loose files go away: what comes back must come from the cache.
  for (uint32_t i = 0; i < cachedCount; ++i)
    std::filesystem::remove(files / ("f" + std::to_string(i) + ".bin"));
  for (uint32_t i = 0; i < cachedCount; ++i) {
    SCOPED_TRACE(i);
    // Checked before the load, since the loose file is gone and a missing entry would otherwise
    // show up merely as a null object.
    EXPECT_EQ(c->Lookup(RsHandleIndex(handles[i])), Rs_CacheMgr::kCached);
    const std::string* s = Load(handles[i]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(*s, contents[i]);
  }
}

TEST_F(CacheLoadTest, AnUnreadableCopyIsDroppedAndReadFromItsOwnFile) {
  std::vector<RsHandle> handles;
  // 30 copies of 300000 bytes make 9000000, enough to finish one data file. The content is the
  // same for all, so the test need not know how many fit.
  const std::string content = NoiseBytes(300000, 9);
  for (int i = 0; i < 30; ++i) {
    files.Write("g" + std::to_string(i) + ".bin", content);
    handles.push_back(Name("g" + std::to_string(i) + ".bin"));
    ASSERT_NE(Load(handles.back()), nullptr);
  }
  Rs_CacheMgr* c = m->GetCacheMgr();
  ASSERT_EQ(c->GetDataFileCount(), 1u);
  for (RsHandle h : handles) Unload(h);
  // The data file loses its end after it was indexed.
  std::filesystem::resize_file(cacheDir / "t/Cache_00000.td", 1000);
  // The last entry of the data file starts far beyond the 1000 bytes that are left, so its read
  // has to fail.
  const RsHandle last = handles[c->GetDataFile(0)->entries.Count() - 1];
  // The cache still lists the entry, because shortening the file on disk does not touch the table
  // in memory. The damage is met when the load reads it.
  ASSERT_EQ(c->Lookup(RsHandleIndex(last)), Rs_CacheMgr::kCached);
  const std::string* s = Load(last);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(*s, content);
  // One unreadable entry drops the whole data file, so the first handle is no longer cached
  // either, though it was not the one that was read.
  EXPECT_EQ(c->GetDataFileCount(), 0u);
  EXPECT_EQ(c->Lookup(RsHandleIndex(handles[0])), Rs_CacheMgr::kNotCached);
}

}  // namespace
