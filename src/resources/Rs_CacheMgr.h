#pragma once
// The hard-disk asset cache. This build keeps it disabled: nothing is cached,
// nothing is opened, and every write is refused as not cacheable. The interface
// is the one the scheduler and the IO threads code against.
#include <cstdint>

class File;
class RsFile;
class Rs_Descriptor;
struct RsEntryInfo;

class Rs_CacheMgr {
 public:
  enum LookupResult : int32_t { kNotCached = 0, kCachedWriting = 1, kCached = 2 };
  enum WriteStatus : int32_t {
    kWrite_Started = 0,
    kWrite_NotCacheable = 1,
    kWrite_Full = 2,
    kWrite_CannotCreate = 3,
  };

  // The context of one entry being written.
  class CacheWriteCtx {
   public:
    virtual int32_t Write(const void* data, uint32_t size) = 0;
    virtual int32_t Finish() = 0;
    virtual void Done() = 0;
    virtual ~CacheWriteCtx() = default;
  };

  Rs_CacheMgr() = default;
  virtual ~Rs_CacheMgr() = default;
  Rs_CacheMgr(const Rs_CacheMgr&) = delete;
  Rs_CacheMgr& operator=(const Rs_CacheMgr&) = delete;

  void StartInit() {}
  bool IsEnabled() const { return false; }
  bool IsReady() const { return false; }
  // Where the instance's data is: kNotCached, kCachedWriting or kCached.
  int32_t Lookup(uint32_t /*index*/) { return kNotCached; }
  // The data file positioned at the entry, or null.
  File* OpenEntry(const Rs_Descriptor* /*descriptor*/, uint32_t /*index*/, RsEntryInfo* /*info*/) {
    return nullptr;
  }
  CacheWriteCtx* BeginWrite(RsFile* /*file*/, const Rs_Descriptor* /*descriptor*/,
                            uint32_t /*index*/, const RsEntryInfo* /*info*/, uint32_t /*size*/,
                            int32_t* status) {
    *status = kWrite_NotCacheable;
    return nullptr;
  }
  bool EndWrite(CacheWriteCtx* context, uint32_t /*index*/, bool /*success*/) {
    delete context;
    return false;
  }
  void AddUse() { ++m_useCounter; }
  uint32_t GetUseCounter() const { return m_useCounter; }

 private:
  uint32_t m_useCounter = 0;
};
