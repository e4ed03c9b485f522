#pragma once
// The hard-disk asset cache: copies of resources read from the disc queue, kept in
// up to 32 numbered data files of up to 8 MB under one folder, each with an index
// sealed by an MD5 digest, and a master list of the finished files with their last
// use. A later read of a cached instance comes from the hard-disk queue. Whole data
// files are evicted, least recently used first.
//
// It does nothing until Enable gives it a base folder and its init thread has
// loaded the master list; the game never enables it. The cache lock is taken after
// any device lock, never before one; it is recursive so an eviction can hold it
// from its choice of file across the scheduler's re-routing to the removal.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "platform/File.h"
#include "platform/Thread.h"
#include "resources/Md5Context.h"
#include "resources/RsFile.h"

class File;
class RsFile;
class Rs_Descriptor;
class Thread;

// One index entry as stored (little-endian, 40 bytes).
struct Rs_CacheIndexEntry {
  static constexpr uint32_t kSize = 40;
  RsEntryInfo info;
  uint32_t offset = 0;
  uint32_t index = 0;

  void Serialize(uint8_t (&bytes)[kSize]) const;
  static Rs_CacheIndexEntry Parse(const uint8_t* bytes);
};

struct Rs_CacheReadHandle;

// One data file and its entries in write order.
struct Rs_DataFileRecord {
  uint32_t lastUse = 0;
  uint32_t number = 0;
  File* dataFile = nullptr;
  // Opened by the first read and shared by the files of every later one; the last
  // of them closes it, so a removal never pulls it from under a read.
  Rs_CacheReadHandle* reads = nullptr;
  uint32_t complete = 0;
  Array<Rs_CacheIndexEntry> entries{kMem_RsrcSystem};
};

class Rs_CacheMgr {
 public:
  enum LookupResult : int32_t { kNotCached = 0, kCachedWriting = 1, kCached = 2 };
  enum WriteStatus : int32_t {
    kWrite_Started = 0,
    kWrite_NotCacheable = 1,
    kWrite_Full = 2,
    kWrite_CannotCreate = 3,
  };
  static constexpr uint32_t kMaxDataFiles = 32;
  static constexpr uint32_t kDataFileLimit = 0x800000;
  static constexpr uint32_t kMasterMagic = 0xF0000001u;
  static constexpr uint32_t kIndexMagic = 0xE504201Cu;
  static constexpr uint32_t kIndexTrailer = 20;
  // Fed ahead of every index digest, with its terminating zero.
  static constexpr char kDigestSeed[] = "TalvekHDC";
  static_assert(sizeof kDigestSeed == 10, "nine characters and the zero");
  enum : int32_t { kRemoveNothing = -1, kRemoveAll = -2 };

  // The context of one entry being written.
  class CacheWriteCtx {
   public:
    virtual int32_t Write(const void* data, uint32_t size) = 0;
    virtual int32_t Finish() = 0;
    virtual void Done() = 0;
    virtual ~CacheWriteCtx() = default;
  };

  // Whether an entry kept from an earlier run still describes the same resource:
  // instance indices of files opened on demand change between runs.
  using EntryCheckFn = bool (*)(const Rs_CacheIndexEntry& entry);

  Rs_CacheMgr();
  virtual ~Rs_CacheMgr();
  Rs_CacheMgr(const Rs_CacheMgr&) = delete;
  Rs_CacheMgr& operator=(const Rs_CacheMgr&) = delete;

  // Enables the cache under `baseDir` (its files go to baseDir/t), aligned to the
  // platform's sector size; false when the folder name does not fit a path.
  bool Enable(const char* baseDir);
  void Disable() { m_enabled = false; }
  bool IsEnabled() const { return m_enabled; }
  bool IsReady() const { return m_ready.load(std::memory_order_acquire) != 0; }
  // Starts "Init Asset Cache" when enabled.
  void StartInit();
  // Waits for the init thread; true when the cache is ready.
  bool WaitReady(uint32_t timeoutMs);
  // The init thread's work, callable directly: -1 when it cannot run.
  int RunInit();

  // Where the instance's data is: kNotCached, kCachedWriting or kCached.
  int32_t Lookup(uint32_t index);
  // A file positioned at the entry (the caller deletes it), or null; the entry's
  // stored description goes to `info`. No system call once the data file has been
  // read from: the file reads through the handle its data file's reads share.
  File* OpenEntry(const Rs_Descriptor* descriptor, uint32_t index, RsEntryInfo* info);
  CacheWriteCtx* BeginWrite(RsFile* file, const Rs_Descriptor* descriptor, uint32_t index,
                            const RsEntryInfo* info, uint32_t size, int32_t* status);
  // Records the entry when everything was written; destroys the context. A failed
  // write abandons the whole data file being written.
  bool EndWrite(CacheWriteCtx* context, uint32_t index, bool success);

  // Eviction steps: each takes the cache lock, forgets the chosen file's entries
  // and keeps the lock until RemoveDataFile.
  int32_t PickEviction();
  int32_t ForgetAll();
  int32_t FindDataFileOf(uint32_t index);
  void RemoveDataFile(int32_t position);
  // Deletes the data file being written; releases the cache lock the caller took.
  void AbandonDataFile();
  // Finishes the data file being written when it holds anything (tools, shutdown).
  void FinishWriting();

  void AddUse() { m_useCounter.fetch_add(1, std::memory_order_relaxed); }
  uint32_t GetUseCounter() const { return m_useCounter.load(std::memory_order_relaxed); }
  uint32_t GetAlignment() const { return m_alignment; }
  void SetAlignment(uint32_t alignment);
  const char* GetCacheDir() const { return m_cacheDir; }
  uint32_t GetDataFileCount() const { return m_files.Count(); }
  const Rs_DataFileRecord* GetDataFile(uint32_t position) const {
    return position < m_files.Count() ? m_files[position] : nullptr;
  }
  bool HasWriteTarget() const { return m_target != nullptr; }
  void SetEntryCheck(EntryCheckFn check) { m_check = check; }
  platform::thread::Mutex& Lock() { return m_lock; }

  // Reading the files (also the fuzz targets' way in). LoadIndex answers false
  // for a bad master list; LoadDataFile false when the data file is dropped.
  bool LoadIndex();
  bool LoadDataFile(uint32_t number, uint32_t lastUse);
  bool WriteIndex();

 private:
  struct Target {
    uint32_t writeOffset = 0;
    uint32_t limit = kDataFileLimit;
    File* indexFile = nullptr;
    Md5Context md5;
    Rs_DataFileRecord* record = nullptr;
  };
  struct EntryRef {
    Rs_DataFileRecord* record;
    uint32_t position;
  };
  class WriteCtx;

  uint32_t RoundUp(uint32_t n) const { return (n + m_alignment - 1) & ~(m_alignment - 1); }
  void PathOf(char (&out)[4096], const char* format, uint32_t number) const;
  bool NewDataFile();
  void FinishDataFile();
  void ForgetEntries(Rs_DataFileRecord* record);
  void CloseRecord(Rs_DataFileRecord* record, bool deleteFiles);

  bool m_enabled = false;
  std::atomic<uint32_t> m_ready{0};
  char m_baseDir[4032] = {};
  char m_cacheDir[4040] = {};
  uint32_t m_alignment = 512;
  std::atomic<uint32_t> m_useCounter{0};
  Thread* m_initThread = nullptr;
  platform::thread::Mutex m_lock{true};
  HashTable<uint32_t, EntryRef> m_entries{kMem_RsrcSystem};
  Array<Rs_DataFileRecord*> m_files{kMem_RsrcSystem};
  Target* m_target = nullptr;
  EntryCheckFn m_check = nullptr;
};

// The default check of entries from an earlier run: the instance lies in a mounted
// container whose own description of it, asked without reading, equals the entry's.
bool Rs_CacheEntryMatchesMountedFile(const Rs_CacheIndexEntry& entry);
