/*
 * Stores resource entries on disk in numbered data files, each with its own sealed index, and a
 * master list that names the finished ones. RunInit fills m_files and m_entries from these lists
 * and then raises m_ready; lookups, reads and writes are turned away while IsReady is false.
 * BeginWrite, the context's Write calls and EndWrite append entries to the one write target, which
 * FinishDataFile seals, reopens for reading and moves to m_files. OpenEntry serves finished files
 * only. After set-up m_lock guards this state, and removal spans two calls: PickEviction,
 * ForgetAll or FindDataFileOf takes the lock, and RemoveDataFile or AbandonDataFile releases it.
 */
#include "resources/Rs_CacheMgr.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/Thread.h"
#include "platform/File.h"
#include "platform/Thread.h"
#include "resources/File.h"
#include "resources/PosixFile.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/SequentialWriteFile.h"

namespace {

// Stores the low byte first whatever the host's byte order, so 0x12345678 becomes 78 56 34 12. The
// digest is taken over these bytes, so the order is part of the file format.
void PutLE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
uint32_t GetLE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// FinishDataFile and WriteIndex cast the file opened with these flags to SequentialWriteFile, so a
// change here must still make File::Open return that type.
constexpr uint32_t kIndexFlags = File::kOpen_CreateAlways | File::kOpen_Write |
                                 File::kOpen_SequentialWrite | File::kOpen_Replace;

// NewDataFile and LoadDataFile both start their digest here. A different seed makes each index
// already on disk fail its check.
void SeedDigest(Md5Context* md5) {
  md5->Init();
  md5->Update(Rs_CacheMgr::kDigestSeed, sizeof Rs_CacheMgr::kDigestSeed);
}

}  // namespace

// --- files of the data files ---

struct Rs_CacheReadHandle {
  // Takes over the open handle, which the last Drop closes. The path is copied because OpenEntry
  // builds it in a stack buffer, while this object may outlive that call.
  Rs_CacheReadHandle(platform::file::Handle h, const char* p)
      : handle(h), size(platform::file::Size(h)) {
    const size_t n = strlen(p) + 1;
    path = static_cast<char*>(AllocOrDie(n, 1, kMem_RsrcSystem));
    memcpy(path, p, n);
  }
  // Relaxed order is enough: the caller already reaches the object through a counted holder, so
  // the count cannot be zero here.
  void Hold() { holders.fetch_add(1, std::memory_order_relaxed); }
  // The last holder closes the handle and frees the object. Acquire-release order makes the other
  // holders' use of it happen before that. The record may let go first, in which case a read still
  // in progress keeps the handle open.
  void Drop() {
    if (holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    platform::file::Close(handle);
    MemoryManager::Instance().Free(path);
    delete this;
  }

  platform::file::Handle handle;
  // A finished data file never changes, so its size is asked once; one cut short
  // behind the cache's back still fails the read that runs past its end.
  int64_t size;
  char* path;
  std::atomic<int32_t> holders{1};  // the record's, and one a read's file
};

namespace {

// Holds the shared handle for a read's file. A base ahead of the file's own, so it
// lets go only after the file has waited for its transfer.
struct ReadHandleHold {
  explicit ReadHandleHold(Rs_CacheReadHandle* h) : held(h) { h->Hold(); }
  ~ReadHandleHold() { held->Drop(); }
  ReadHandleHold(const ReadHandleHold&) = delete;
  ReadHandleHold& operator=(const ReadHandleHold&) = delete;
  Rs_CacheReadHandle* held;
};

// One read of one entry: a position of its own over the data file's shared handle.
class CacheEntryFile final : private ReadHandleHold, public PosixAsyncFile {
 public:
  explicit CacheEntryFile(Rs_CacheReadHandle* h)
      : ReadHandleHold(h), PosixAsyncFile(h->handle, h->path) {
    // The handle is shared by the reads of this data file and is closed by the last Drop, so one
    // finished read must not close it for the others.
    m_ownsHandle = false;
  }
  // A negative stored size means the size was not obtained when the handle was opened; the file is
  // then asked itself.
  int64_t GetSize() override { return held->size >= 0 ? held->size : PosixAsyncFile::GetSize(); }
};

// The data file being written. Its bytes collect in blocks that go out whole at
// block offsets of the file: pages written in few large pieces stay large pieces
// in the page cache, and reads copy them out about twice as fast as the pieces
// entry-sized writes leave. Nothing reads the file before it is finished.
class StagedDataFile final : public File {
 public:
  static constexpr uint32_t kBlock = 1u << 20;

  // Takes ownership of `inner`, which the destructor deletes.
  explicit StagedDataFile(File* inner)
      : File(inner->GetName()),
        m_inner(inner),
        m_stage(static_cast<uint8_t*>(AllocOrDie(kBlock, 16, kMem_RsrcSystem))) {}
  // What is still staged goes with the file: only Commit makes it whole.
  ~StagedDataFile() override {
    MemoryManager::Instance().Free(m_stage);
    delete m_inner;
  }

  // Staged bytes go out first, so a read also sees what was just written. m_inner's own position
  // is set anew because WriteOut moves it.
  int32_t Read(void* buffer, uint32_t count) override {
    if (!WriteOut() || m_inner->Seek(m_position, kSeek_Start) != m_position) return kError;
    const int32_t n = m_inner->Read(buffer, count);
    if (n > 0) m_position += n;
    return n;
  }
  // Takes the whole count or returns kError. Counts above INT32_MAX are refused because the result
  // is a signed 32-bit number.
  int32_t Write(const void* buffer, uint32_t count) override {
    if (m_failed || count > uint32_t(INT32_MAX)) return kError;
    // The stage holds one unbroken run of bytes. A write that starts anywhere but at its end,
    // after a Seek or a Read, first sends the old run out.
    if (m_staged > 0 && m_stageStart + m_staged != m_position && !WriteOut()) return kError;
    if (m_staged == 0) m_stageStart = m_position;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (uint32_t left = count; left > 0;) {
      // The stage ends at the next block boundary of the file, not after kBlock bytes. With
      // m_stageStart at 1000000 the boundary is 1048576 and the room 48576; a write of 100000
      // bytes fills that, goes out, and leaves 51424 bytes staged from 1048576 on.
      const int64_t blockEnd = (m_stageStart / kBlock + 1) * kBlock;
      const uint32_t room = uint32_t(blockEnd - m_stageStart) - m_staged;
      const uint32_t n = left < room ? left : room;
      memcpy(m_stage + m_staged, bytes, n);
      m_staged += n;
      m_position += n;
      bytes += n;
      left -= n;
      // A full block leaves at once, so the next round has room again and the copy cannot run past
      // the kBlock bytes of m_stage.
      if (m_stageStart + m_staged == blockEnd && !WriteOut()) return kError;
    }
    return int32_t(count);
  }
  // Moves only the logical position; m_inner is not touched until bytes are read or written out. A
  // target before the start of the file gives -1 and leaves the position as it was.
  int64_t Seek(int64_t offset, int32_t origin) override {
    const int64_t base = origin == kSeek_Current ? m_position : origin == kSeek_End ? GetSize() : 0;
    if (base < 0 || base + offset < 0) return -1;
    m_position = base + offset;
    return m_position;
  }
  int64_t Tell() override { return m_position; }
  // The staged run may reach past what m_inner has received, so the larger of the two ends is the
  // size.
  int64_t GetSize() override {
    const int64_t size = m_inner->GetSize();
    return size > m_stageStart + m_staged ? size : m_stageStart + m_staged;
  }
  void SetSize(int64_t) override {}
  void Flush() override {
    if (WriteOut()) m_inner->Flush();
  }
  // Writes out and flushes what is staged; false when any write of the file failed.
  bool Commit() {
    Flush();
    return !m_failed;
  }

 private:
  // Sends the staged run to its place in the file and leaves the stage empty, starting where the
  // run ended. A short write counts as a failure.
  bool WriteOut() {
    if (m_failed) return false;
    if (m_staged == 0) return true;
    if (m_inner->Seek(m_stageStart, kSeek_Start) != m_stageStart ||
        m_inner->Write(m_stage, m_staged) != int32_t(m_staged)) {
      m_failed = true;
      return false;
    }
    m_stageStart += m_staged;
    m_staged = 0;
    return true;
  }

  File* m_inner;
  uint8_t* m_stage;
  int64_t m_stageStart = 0;  // file offset of the first staged byte
  uint32_t m_staged = 0;
  // The position callers see. Bytes still staged put it ahead of m_inner's.
  int64_t m_position = 0;
  // Stays set once a write-out fails. Read, Write and Commit then fail too, so a data file with a
  // hole in it is not sealed.
  bool m_failed = false;
};

}  // namespace

// --- index entries ---

void Rs_CacheIndexEntry::Serialize(uint8_t (&b)[kSize]) const {
  // The layout is ten little-endian words, 40 bytes: compression, three sizes, four readInfo words
  // from byte 16, the offset at 32 and the index at 36. Parse reads the same places, so the two
  // must change together.
  PutLE(b, info.compression);
  PutLE(b + 4, info.mainSize);
  PutLE(b + 8, info.storedSize);
  PutLE(b + 12, info.headerSize);
  for (int i = 0; i < 4; ++i) PutLE(b + 16 + 4 * i, info.readInfo[i]);
  PutLE(b + 32, offset);
  PutLE(b + 36, index);
}

Rs_CacheIndexEntry Rs_CacheIndexEntry::Parse(const uint8_t* b) {
  Rs_CacheIndexEntry e;
  const uint32_t compression = GetLE(b);
  // Kinds that do not fit a byte are no kind at all: the read refuses kind 0.
  e.info.compression = compression <= 0xFF ? uint8_t(compression) : 0;
  e.info.mainSize = GetLE(b + 4);
  e.info.storedSize = GetLE(b + 8);
  e.info.headerSize = GetLE(b + 12);
  for (int i = 0; i < 4; ++i) e.info.readInfo[i] = GetLE(b + 16 + 4 * i);
  e.offset = GetLE(b + 32);
  e.index = GetLE(b + 36);
  return e;
}

// --- the write context ---

class Rs_CacheMgr::WriteCtx : public Rs_CacheMgr::CacheWriteCtx {
 public:
  // Borrows the record and its data file; neither is freed with the context.
  WriteCtx(const Rs_CacheIndexEntry& entry, Rs_DataFileRecord* record)
      : m_entry(entry), m_record(record), m_file(record->dataFile) {}

  // Chunks go out back to back; only the entry's end is padded (EndWrite), so an
  // entry whose chunks are not whole sectors is still stored contiguously.
  int32_t Write(const void* data, uint32_t size) override {
    // Counted before the write is tried, so a failed or short chunk leaves m_written behind
    // m_requested and EndWrite can tell.
    m_requested += size;
    if (!m_file) return File::kError;
    const int32_t n = m_file->Write(data, size);
    if (n < 0) {
      m_file = nullptr;
      return n;
    }
    m_written += uint32_t(n);
    return n;
  }
  // Waits for the file, adds what the wait reports to m_written and returns the total, or the
  // error. After a failed Write there is no file left to wait for and the result is kError.
  int32_t Finish() override {
    if (!m_file) return File::kError;
    const int32_t n = m_file->WaitForRead();
    if (n < 0) return n;
    m_written += uint32_t(n);
    return int32_t(m_written);
  }
  void Done() override {}

  Rs_CacheIndexEntry m_entry;
  Rs_DataFileRecord* m_record;  // the data file's record; m_file is null after a failed write
  File* m_file;
  uint32_t m_written = 0;
  uint32_t m_requested = 0;
};

// --- set-up ---

Rs_CacheMgr::Rs_CacheMgr() : m_check(&Rs_CacheEntryMatchesMountedFile) {}

Rs_CacheMgr::~Rs_CacheMgr() {
  // The init thread fills m_files and m_entries without m_lock, so it must have ended before they
  // are taken apart.
  if (m_initThread) m_initThread->Wait(platform::thread::kInfinite);
  delete m_initThread;
  platform::thread::LockGuard lock(m_lock);
  // Entries in a data file that is still being written are dropped here with both its files.
  // FinishWriting has to run earlier for them to last into the next run.
  if (m_target) {
    // An unfinished data file is no cache file: its index never gets its seal.
    Rs_DataFileRecord* record = m_target->record;
    delete m_target->indexFile;
    m_target->indexFile = nullptr;
    char path[4096];
    PathOf(path, "%s/Cache_%05u.ti", record->number);
    platform::file::RemoveFile(path);
    CloseRecord(record, true);
    delete m_target;
    m_target = nullptr;
  }
  for (Rs_DataFileRecord* record : m_files) CloseRecord(record, false);
  m_files.Clear();
}

bool Rs_CacheMgr::Enable(const char* baseDir) {
  if (!baseDir || !baseDir[0]) return false;
  // The folder must leave room for "/t/Cache_00000.td" in a path.
  const size_t limit = size_t(platform::file::MaxPath()) - 20;
  // Two limits apply: the platform's longest path, and the m_baseDir buffer, which would otherwise
  // cut the name short in snprintf.
  if (strlen(baseDir) >= limit || strlen(baseDir) >= sizeof m_baseDir - 20) {
    LOG_ERROR(kLogCh_Rsrc, "Asset cache folder too long: %.64s...", baseDir);
    return false;
  }
  snprintf(m_baseDir, sizeof m_baseDir, "%s", baseDir);
  const int sector = platform::file::SectorSize();
  SetAlignment(sector > 0 ? uint32_t(sector) : 512);
  m_enabled = true;
  return true;
}

void Rs_CacheMgr::SetAlignment(uint32_t alignment) {
  // Keeps the alignment a nonzero power of two: 4096 stays, while 0 and 3000 become 512.
  if (alignment == 0 || (alignment & (alignment - 1))) alignment = 512;
  m_alignment = alignment;
}

void Rs_CacheMgr::StartInit() {
  // Does nothing before Enable has succeeded, or on a second call. The thread object is kept until
  // the destructor so that WaitReady can wait on it.
  if (!m_enabled || m_initThread) return;
  m_initThread = new (kMem_Thread) Thread(
      new (kMem_Thread) Thread::BoundStartClosureImpl<Rs_CacheMgr>(this, &Rs_CacheMgr::RunInit),
      "Init Asset Cache");
  // Time-critical is dropped quietly where the system refuses it.
  m_initThread->SetPriority(6);
  m_initThread->Resume();
}

bool Rs_CacheMgr::WaitReady(uint32_t timeoutMs) {
  // The result comes from IsReady and not from the wait, because the thread also ends without
  // making the cache ready when RunInit returns -1.
  if (m_initThread) m_initThread->Wait(timeoutMs);
  return IsReady();
}

int Rs_CacheMgr::RunInit() {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!m_enabled || !m_baseDir[0] || (instances && instances->IsMungingEnabled())) return -1;
  snprintf(m_cacheDir, sizeof m_cacheDir, "%s/t", m_baseDir);
  // LoadIndex fails only before it has loaded its first data file, so the tables are still empty
  // when the folder is deleted, and the cache can go into use at once.
  if (!LoadIndex()) {
    LOG_WARN(kLogCh_Rsrc, "Asset cache master list is bad: the cache starts empty");
    File::DeleteTree(m_cacheDir);
  }
  // Raised last and with release order, so a thread that sees the new value through an acquire
  // load also sees the filled tables.
  m_ready.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

void Rs_CacheMgr::PathOf(char (&out)[4096], const char* format, uint32_t number) const {
  char name[32];
  // Skipping three characters drops the "%s/" and leaves the name alone: "%s/Cache_%05u.td" with 7
  // gives "Cache_00007.td". The folder is put in front afterwards.
  snprintf(name, sizeof name, format + 3, number);  // format is "%s/<name>"
  snprintf(out, sizeof out, "%s/%s", m_cacheDir, name);
}

// --- loading ---

bool Rs_CacheMgr::LoadIndex() {
  // Runs without m_lock, which works because m_ready is not yet raised and other callers stay away
  // from the tables.
  char path[4096];
  snprintf(path, sizeof path, "%s/Cache.mi", m_cacheDir);
  File* file = File::Open(path, File::kRoot_Absolute, File::kOpen_Read);
  // No master list is the normal state of a new cache, not an error.
  if (!file) return true;
  const int64_t size = file->GetSize();
  uint8_t magic[4];
  // The list is a 4-byte magic and 8 bytes for each data file, a number and a last use, so three
  // files make 28 bytes.
  bool ok =
      size >= 4 && (size - 4) % 8 == 0 && file->Read(magic, 4) == 4 && GetLE(magic) == kMasterMagic;
  Array<uint8_t> records(kMem_RsrcSystem);
  if (ok) {
    records.Resize(uint32_t(size - 4));
    ok = records.Count() == 0 ||
         file->Read(records.Data(), records.Count()) == int32_t(records.Count());
  }
  delete file;
  if (!ok) return false;
  uint32_t counter = 0;
  for (uint32_t i = 0; i + 8 <= records.Count(); i += 8) {
    const uint32_t number = GetLE(records.Data() + i);
    const uint32_t lastUse = GetLE(records.Data() + i + 4);
    // A master list never names one file twice nor more than the cache holds.
    bool seen = m_files.Count() >= kMaxDataFiles;
    for (const Rs_DataFileRecord* r : m_files) seen = seen || r->number == number;
    // The result is ignored: a data file that cannot be loaded is left out and the rest still
    // count.
    if (!seen) LoadDataFile(number, lastUse);
    // Takes in the skipped files too, so the use counter restarts no lower than a stamp found in
    // the list.
    counter = std::max(counter, lastUse);
  }
  m_useCounter.store(counter, std::memory_order_relaxed);
  return true;
}

bool Rs_CacheMgr::LoadDataFile(uint32_t number, uint32_t lastUse) {
  // File names carry five digits, so a larger number cannot be one of the cache's.
  if (number > 99999) return false;
  char dataPath[4096], indexPath[4096];
  PathOf(dataPath, "%s/Cache_%05u.td", number);
  PathOf(indexPath, "%s/Cache_%05u.ti", number);
  File* data = File::Open(dataPath, File::kRoot_Absolute, File::kOpen_ShareRead);
  // The data file is opened first, so an index whose data file is gone is passed over.
  File* index = data ? File::Open(indexPath, File::kRoot_Absolute, File::kOpen_Read) : nullptr;
  auto fail = [&] {
    delete index;
    delete data;
    return false;
  };
  if (!index) return fail();
  data->SetQuiet(true);
  const int64_t size = index->GetSize();
  // Checked before the buffer is sized: the file must be whole 40-byte entries plus the trailer,
  // and no longer than a data file may be.
  if (size < kIndexTrailer || (size - kIndexTrailer) % Rs_CacheIndexEntry::kSize != 0 ||
      size > int64_t(kDataFileLimit))
    return fail();
  Array<uint8_t> bytes(kMem_RsrcSystem);
  bytes.Resize(uint32_t(size));
  if (index->Read(bytes.Data(), bytes.Count()) != int32_t(bytes.Count())) return fail();
  const uint32_t n = uint32_t(size - kIndexTrailer) / Rs_CacheIndexEntry::kSize;
  const uint32_t entryBytes = n * Rs_CacheIndexEntry::kSize;
  Md5Context md5;
  SeedDigest(&md5);
  md5.Update(bytes.Data(), entryBytes);
  uint8_t digest[16];
  md5.Final(digest);
  // The trailer is the digest of the entries followed by the magic. It is written only when a data
  // file is finished, so an index left by an interrupted run does not pass.
  if (memcmp(digest, bytes.Data() + entryBytes, 16) != 0 ||
      GetLE(bytes.Data() + entryBytes + 16) != kIndexMagic)
    return fail();
  delete index;
  const int64_t dataSize = data->GetSize();
  auto* record = new (kMem_RsrcSystem) Rs_DataFileRecord;
  record->lastUse = lastUse;
  record->number = number;
  record->dataFile = data;
  record->complete = 1;
  for (uint32_t i = 0; i < n; ++i) {
    const Rs_CacheIndexEntry e = Rs_CacheIndexEntry::Parse(bytes.Data() + i * 40);
    // Added even when the checks below reject it, so positions in `entries` match the order in the
    // index file. Only m_entries decides what can be found.
    const uint32_t position = record->entries.Add(e);
    // An entry its data file cannot hold, or one that names another resource in
    // this run, is never looked up.
    if (int64_t(e.offset) + e.info.storedSize > dataSize || (m_check && !m_check(e))) continue;
    // When an index is listed twice, the listing loaded first stays in force.
    if (m_entries.Find(e.index)) continue;
    m_entries.Insert(e.index, EntryRef{record, position});
  }
  m_files.Add(record);
  return true;
}

// --- lookups and reads ---

int32_t Rs_CacheMgr::Lookup(uint32_t index) {
  // An entry in the current write target gives kCachedWriting: it is recorded, but OpenEntry will
  // not serve it until its data file is finished.
  if (!IsReady()) return kNotCached;
  platform::thread::LockGuard lock(m_lock);
  const auto* e = m_entries.Find(index);
  if (!e) return kNotCached;
  return e->value.record->complete ? kCached : kCachedWriting;
}

File* Rs_CacheMgr::OpenEntry(const Rs_Descriptor* descriptor, uint32_t index, RsEntryInfo* info) {
  if (!IsReady() || !descriptor ||
      (descriptor->GetFlags() & (kRsFlag_NoAssetCache | kRsFlag_NeverMunged)))
    return nullptr;
  // Held to the end because `entry` refers into the record's array, and a removal could free the
  // record.
  platform::thread::LockGuard lock(m_lock);
  const auto* e = m_entries.Find(index);
  if (!e || !e->value.record->complete) return nullptr;
  Rs_DataFileRecord* record = e->value.record;
  const Rs_CacheIndexEntry& entry = record->entries[e->value.position];
  // The shared handle is opened at the first read of this data file and stays with the record, so
  // later reads need no open of their own.
  if (!record->reads) {
    char path[4096];
    PathOf(path, "%s/Cache_%05u.td", record->number);
    const platform::file::Handle h =
        platform::file::Open(path, platform::file::kOpenExisting, platform::file::kAccessRead);
    if (h == platform::file::kInvalidHandle) return nullptr;
    record->reads = new (kMem_RsrcSystem) Rs_CacheReadHandle(h, path);
  }
  File* file = new (kMem_File) CacheEntryFile(record->reads);
  file->SetQuiet(true);
  // Each file has its own position over the shared handle. Deleting it after a failed seek also
  // gives back its hold.
  if (file->Seek(entry.offset, File::kSeek_Start) != int64_t(entry.offset)) {
    delete file;
    return nullptr;
  }
  // Stamps the data file as used, which keeps it from being the next one evicted. The stamp
  // reaches the disk with the next WriteIndex.
  record->lastUse = GetUseCounter();
  *info = entry.info;
  return file;
}

// --- writing ---

Rs_CacheMgr::CacheWriteCtx* Rs_CacheMgr::BeginWrite(RsFile* file, const Rs_Descriptor* descriptor,
                                                    uint32_t index, const RsEntryInfo* info,
                                                    uint32_t size, int32_t* status) {
  *status = kWrite_NotCacheable;
  // Of the flags in the mask, kRsFlag_UnloadUnreferenced must be set and the others clear; other
  // descriptors get kWrite_NotCacheable.
  if (!IsReady() || !file || !file->IsCacheable() || !descriptor || !info ||
      (descriptor->GetFlags() & 0x10A) != kRsFlag_UnloadUnreferenced)
    return nullptr;
  platform::thread::LockGuard lock(m_lock);
  const uint32_t rounded = RoundUp(size);
  // The sum is taken in 64 bits: an offset of 0xFFFFF000 plus 0x2000 would wrap to 0x1000 in 32
  // bits and seem to fit. Finishing clears m_target, so the block below starts a new data file.
  if (m_target && uint64_t(m_target->writeOffset) + rounded > m_target->limit) FinishDataFile();
  if (!m_target) {
    // The limit counts finished files. After kWrite_Full, a file has to be removed before a new
    // one can start, and PickEviction chooses one in just this state.
    if (m_files.Count() >= kMaxDataFiles) {
      *status = kWrite_Full;
      return nullptr;
    }
    if (!NewDataFile()) {
      *status = kWrite_CannotCreate;
      return nullptr;
    }
  }
  Rs_CacheIndexEntry entry;
  entry.info = *info;
  entry.offset = RoundUp(m_target->writeOffset);
  entry.index = index;
  File* data = m_target->record->dataFile;
  if (data->Seek(entry.offset, File::kSeek_Start) != int64_t(entry.offset)) {
    *status = kWrite_CannotCreate;
    return nullptr;
  }
  uint8_t bytes[Rs_CacheIndexEntry::kSize];
  entry.Serialize(bytes);
  // The index entry goes out before its data, so each context returned from here must reach
  // EndWrite, which either records the entry or discards the data file.
  if (m_target->indexFile->Write(bytes, sizeof bytes) != int32_t(sizeof bytes)) {
    *status = kWrite_CannotCreate;
    return nullptr;
  }
  // The running digest takes the same bytes in the same order as the index file, as LoadDataFile
  // computes it over the entries it reads back.
  m_target->md5.Update(bytes, sizeof bytes);
  *status = kWrite_Started;
  // The caller holds the context until EndWrite, which deletes it.
  return new (kMem_RsrcSystem) WriteCtx(entry, m_target->record);
}

bool Rs_CacheMgr::EndWrite(CacheWriteCtx* context, uint32_t index, bool success) {
  if (!context) return false;
  auto* ctx = static_cast<WriteCtx*>(context);
  platform::thread::LockGuard lock(m_lock);
  const int32_t finished = ctx->Finish();
  bool recorded = false;
  const bool ours = m_target && ctx->m_record == m_target->record;
  // An entry counts only when each chunk went out whole and the total equals the stored size
  // already written to the index.
  if (ours && ctx->m_file && success && finished >= 0 && ctx->m_written == ctx->m_requested &&
      ctx->m_written == ctx->m_entry.info.storedSize) {
    // The end is padded so the next entry starts on a sector.
    const uint32_t end = ctx->m_entry.offset + ctx->m_written;
    // With an alignment of 4096, an entry at 8192 with 5000 bytes ends at 13192; 3192 zeros bring
    // the next offset to 16384.
    const uint32_t pad = RoundUp(end) - end;
    static const uint8_t kZeros[4096] = {};
    bool padded = true;
    for (uint32_t left = pad; left > 0 && padded;) {
      const uint32_t n = left < sizeof kZeros ? left : uint32_t(sizeof kZeros);
      padded = ctx->m_file->Write(kZeros, n) == int32_t(n);
      left -= n;
    }
    if (padded) {
      m_target->writeOffset = end + pad;
      const uint32_t position = m_target->record->entries.Add(ctx->m_entry);
      // A newer copy takes over the lookup. The older one stays listed in its own record, and
      // ForgetEntries leaves the new one alone because it compares records.
      if (auto* e = m_entries.Find(index)) e->value = EntryRef{m_target->record, position};
      else m_entries.Insert(index, EntryRef{m_target->record, position});
      recorded = true;
      // Finishes the data file as soon as not even one aligned unit fits below the limit, which
      // also makes its entries readable.
      if (uint64_t(m_target->limit) < uint64_t(m_target->writeOffset) + m_alignment)
        FinishDataFile();
    }
  }
  // The index already lists the entry, so an entry not recorded spoils its file.
  const bool failedWrite = ours && !recorded && m_target;
  delete ctx;
  if (failedWrite) {
    ForgetEntries(m_target->record);
    // The guard above already holds m_lock. AbandonDataFile releases it once itself, so it is
    // taken a second time here; this relies on a lock its owner may take again.
    m_lock.Lock();
    AbandonDataFile();
  }
  return recorded;
}

bool Rs_CacheMgr::NewDataFile() {
  Array<uint32_t> used(kMem_RsrcSystem);
  // Picks the lowest free number: with 0, 1 and 3 in use the result is 2. m_files holds finished
  // files only, so this may run only while there is no write target, or its number would be chosen
  // again.
  for (const Rs_DataFileRecord* r : m_files) used.Add(r->number);
  std::sort(used.begin(), used.end());
  uint32_t number = 0;
  for (uint32_t i = 0; i < used.Count(); ++i) {
    if (used[i] != number) break;
    ++number;
  }
  char dataPath[4096], indexPath[4096];
  PathOf(dataPath, "%s/Cache_%05u.td", number);
  PathOf(indexPath, "%s/Cache_%05u.ti", number);
  File* data = File::Open(dataPath, File::kRoot_Absolute,
                          File::kOpen_CreateAlways | File::kOpen_Read | File::kOpen_Write);
  File* index = data ? File::Open(indexPath, File::kRoot_Absolute, kIndexFlags) : nullptr;
  if (!index) {
    LOG_WARN(kLogCh_Rsrc, "Asset cache file %s cannot be created", dataPath);
    delete data;
    return false;
  }
  data->SetQuiet(true);
  // The wrapper owns the opened file from here on. FinishDataFile casts the record's dataFile to
  // StagedDataFile, so a write target must always hold one.
  data = new (kMem_File) StagedDataFile(data);
  data->SetQuiet(true);
  m_target = new (kMem_RsrcSystem) Target;
  m_target->indexFile = index;
  SeedDigest(&m_target->md5);
  m_target->record = new (kMem_RsrcSystem) Rs_DataFileRecord;
  m_target->record->lastUse = GetUseCounter();
  m_target->record->number = number;
  m_target->record->dataFile = data;
  return true;
}

void Rs_CacheMgr::FinishDataFile() {
  if (!m_target) return;
  // Kept aside because the target is deleted below while the record lives on, either in m_files or
  // until CloseRecord.
  Rs_DataFileRecord* record = m_target->record;
  // The entries reach the disk before the index that lists them is sealed.
  bool ok = static_cast<StagedDataFile*>(record->dataFile)->Commit();
  auto* index = static_cast<SequentialWriteFile*>(m_target->indexFile);
  if (ok) {
    uint8_t trailer[kIndexTrailer];
    uint8_t digest[16];
    m_target->md5.Final(digest);
    memcpy(trailer, digest, 16);
    PutLE(trailer + 16, kIndexMagic);
    ok = index->Write(trailer, sizeof trailer) == int32_t(sizeof trailer);
  }
  // Close stands first so that it runs even after an earlier failure, and its own failure also
  // counts.
  ok = index->Close() && ok;
  delete index;
  delete m_target;
  m_target = nullptr;
  char path[4096];
  PathOf(path, "%s/Cache_%05u.td", record->number);
  // The file used for writing is deleted before the same path is opened again for reading.
  delete record->dataFile;
  record->dataFile = ok ? File::Open(path, File::kRoot_Absolute, File::kOpen_ShareRead) : nullptr;
  if (!record->dataFile) {
    LOG_WARN(kLogCh_Rsrc, "Asset cache file %s could not be finished", path);
    PathOf(path, "%s/Cache_%05u.ti", record->number);
    platform::file::RemoveFile(path);
    // m_entries points at the record, so its entries must be forgotten before CloseRecord frees
    // it.
    ForgetEntries(record);
    CloseRecord(record, true);
    return;
  }
  record->dataFile->SetQuiet(true);
  record->complete = 1;
  // Only now do the entries become readable: OpenEntry asks for `complete`, and m_files lists
  // finished files alone.
  m_files.Add(record);
  WriteIndex();
}

void Rs_CacheMgr::FinishWriting() {
  platform::thread::LockGuard lock(m_lock);
  // A target without recorded entries stays open for later writes, so no empty data file takes up
  // one of the places.
  if (m_target && m_target->record->entries.Count() > 0) FinishDataFile();
}

bool Rs_CacheMgr::WriteIndex() {
  // Stamps are stored relative to the oldest, so they do not grow from run to run: 7, 9 and 12 are
  // written as 0, 2 and 5, and LoadIndex restarts the counter at 5.
  uint32_t least = 0;
  for (uint32_t i = 0; i < m_files.Count(); ++i)
    if (i == 0 || m_files[i]->lastUse < least) least = m_files[i]->lastUse;
  char path[4096];
  snprintf(path, sizeof path, "%s/Cache.mi", m_cacheDir);
  File* file = File::Open(path, File::kRoot_Absolute, kIndexFlags);
  if (!file) return false;
  Array<uint8_t> bytes(kMem_RsrcSystem);
  uint8_t word[4];
  PutLE(word, kMasterMagic);
  bytes.Append(word, 4);
  for (const Rs_DataFileRecord* r : m_files) {
    PutLE(word, r->number);
    bytes.Append(word, 4);
    PutLE(word, r->lastUse - least);
    bytes.Append(word, 4);
  }
  bool ok = file->Write(bytes.Data(), bytes.Count()) == int32_t(bytes.Count());
  ok = static_cast<SequentialWriteFile*>(file)->Close() && ok;
  delete file;
  return ok;
}

// --- eviction ---

void Rs_CacheMgr::ForgetEntries(Rs_DataFileRecord* record) {
  for (uint32_t i = 0; i < record->entries.Count(); ++i) {
    const uint32_t index = record->entries[i].index;
    const auto* e = m_entries.Find(index);
    // An index that was cached again points to another record by now and must stay.
    if (e && e->value.record == record) m_entries.Remove(index);
  }
}

void Rs_CacheMgr::CloseRecord(Rs_DataFileRecord* record, bool deleteFiles) {
  delete record->dataFile;
  record->dataFile = nullptr;
  // Gives up only the record's own hold. Reads still open keep the shared handle until they end.
  if (record->reads) record->reads->Drop();
  record->reads = nullptr;
  if (deleteFiles) {
    char path[4096];
    PathOf(path, "%s/Cache_%05u.td", record->number);
    platform::file::RemoveFile(path);
  }
  delete record;
}

int32_t Rs_CacheMgr::PickEviction() {
  // Returns with m_lock held, also for kRemoveNothing. The result must go to RemoveDataFile, which
  // releases the lock; the position is valid only as long as it is held.
  m_lock.Lock();
  if (m_files.Count() < kMaxDataFiles) return kRemoveNothing;
  // The file with the lowest last use is chosen, and the first in the list among equals.
  uint32_t chosen = 0;
  for (uint32_t i = 1; i < m_files.Count(); ++i)
    if (m_files[i]->lastUse < m_files[chosen]->lastUse) chosen = i;
  ForgetEntries(m_files[chosen]);
  return int32_t(chosen);
}

int32_t Rs_CacheMgr::ForgetAll() {
  // Leaves m_lock held for RemoveDataFile. Entries of the write target are not forgotten here,
  // since it is not in m_files.
  m_lock.Lock();
  for (Rs_DataFileRecord* r : m_files) ForgetEntries(r);
  return kRemoveAll;
}

int32_t Rs_CacheMgr::FindDataFileOf(uint32_t index) {
  // Leaves m_lock held on each return. The entries go from the lookup first, so the data file can
  // then be removed by its position.
  m_lock.Lock();
  const auto* e = m_entries.Find(index);
  if (!e) return kRemoveNothing;
  Rs_DataFileRecord* record = e->value.record;
  for (uint32_t i = 0; i < m_files.Count(); ++i) {
    if (m_files[i] == record) {
      ForgetEntries(record);
      return int32_t(i);
    }
  }
  // The write target: it is abandoned by the caller.
  ForgetEntries(record);
  return kRemoveNothing;
}

void Rs_CacheMgr::RemoveDataFile(int32_t position) {
  // Expects m_lock held by one of the three calls above and releases it at the end. A position
  // that is neither kRemoveAll nor in the list removes nothing.
  if (position == kRemoveAll) {
    for (Rs_DataFileRecord* r : m_files) CloseRecord(r, true);
    m_files.Clear();
    if (m_cacheDir[0]) File::DeleteTree(m_cacheDir);
    // The folder went with the tree, so a master list without records is written again, but only
    // once the cache is ready.
    if (IsReady()) WriteIndex();
  } else if (position >= 0 && uint32_t(position) < m_files.Count()) {
    Rs_DataFileRecord* record = m_files[uint32_t(position)];
    m_files.RemoveAt(uint32_t(position));
    CloseRecord(record, true);
    WriteIndex();
  }
  m_lock.Unlock();
}

void Rs_CacheMgr::AbandonDataFile() {
  // Expects m_lock held and the target's entries forgotten, since the record they point to is
  // freed here. The lock is released even when there is no target.
  if (m_target) {
    Rs_DataFileRecord* record = m_target->record;
    delete m_target->indexFile;
    char path[4096];
    PathOf(path, "%s/Cache_%05u.ti", record->number);
    platform::file::RemoveFile(path);
    CloseRecord(record, true);
    delete m_target;
    m_target = nullptr;
  }
  m_lock.Unlock();
}

// --- the check of earlier runs' entries ---

bool Rs_CacheEntryMatchesMountedFile(const Rs_CacheIndexEntry& entry) {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!instances || !instances->IsValidIndex(entry.index)) return false;
  RsFile* file = instances->GetFile(entry.index);
  const Rs_Descriptor* descriptor = instances->GetDescriptorOf(entry.index);
  if (!file || !descriptor || !file->IsCacheable()) return false;
  bool mounted = false;
  {
    // The list of mounted files is read under the registry lock. An entry whose file is not in it
    // is not accepted.
    platform::thread::LockGuard lock(instances->RegistryLock());
    for (uint32_t i = 0; i < instances->GetMountedFileCount() && !mounted; ++i)
      mounted = instances->GetMountedFile(i) == file;
  }
  if (!mounted) return false;
  // Turns the global index into one within its file: with a base of 300, index 312 is local entry
  // 12.
  const int32_t local = int32_t(entry.index - file->GetBaseIndex());
  int64_t offset;
  int32_t stored, header, main;
  file->GetReadRange(local, &offset, &stored, &header, &main);
  // Only a container that describes an entry from its table can vouch for it.
  if (header != 0 || stored < 0) return false;
  RsEntryInfo info;
  if (!file->GetEntryInfo(nullptr, descriptor, local, &info, stored, 0, 0, nullptr)) return false;
  // The offset is left out because it is a place in the cache's own data file, which the mounted
  // file knows nothing of. A difference in kind, sizes or read info means the cached copy is not
  // of this entry.
  return info.compression == entry.info.compression && info.mainSize == entry.info.mainSize &&
         info.storedSize == entry.info.storedSize && info.headerSize == entry.info.headerSize &&
         memcmp(info.readInfo, entry.info.readInfo, sizeof info.readInfo) == 0;
}
