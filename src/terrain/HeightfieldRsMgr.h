#pragma once
// The manager of "Heightfield" resources ("Htfld": side x side little-endian
// unsigned 16-bit samples, nothing else). Reads land in blocks of a pool that a
// level sets up for its tile size; reads that would need more blocks than the
// pool has wait in an IO bucket of their own, let go one at a time as blocks come
// free. A read some thread waits for is never held: it takes a heap block.
// Callbacks run on the resource threads and the main thread; the counts are
// guarded by the manager's lock, the pool is lock-free.
#include <cstdint>

#include "core/HashTable.h"
#include "core/LockFreePool.h"
#include "platform/Thread.h"
#include "resources/RsManager.h"
#include "world/level/Heightfield.h"

class HeightfieldRsMgr : public RsManager {
 public:
  static HeightfieldRsMgr& Get();
  ~HeightfieldRsMgr() override;

  // The side of n samples when they make a square (n = side²), else 0.
  static uint32_t SideOf(uint64_t sampleCount);

  // `count` blocks of side x side x 2 bytes in place of the pool before.
  // Reserves the IO bucket on first use. While blocks of the pool before are
  // out the pool stays as it is (logged); so does ResetPool.
  void InitPool(uint32_t side, uint32_t count);
  void ResetPool();
  uint32_t Capacity() const { return m_capacity; }
  uint32_t BlockBytes() const { return m_blockBytes; }
  // Pool blocks out: with a heightfield, or with a read not yet built.
  int32_t PooledInUse() const;
  int32_t WaitingReads() const;
  uint8_t Bucket() const { return m_bucket; }

  void* CreateObject(const Rs_Descriptor* descriptor) override;
  void DeleteObject(const Rs_Descriptor* descriptor, void* object) override;
  // Null (one "Rsrc" line naming the file and the byte count) for a count that
  // is not 2 x side², an empty or a truncated read.
  void* LoadObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor, const uint32_t* readInfo,
                   uint32_t* outValue, MemFile* data, RsFile* source) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  void AllocReadBuffers(const RsHandle* handle, const uint32_t* readInfo, int32_t objectSize,
                        RsReadBuffers* out) override;
  void ReleaseReadData(RsReadBuffers* buffers) override;
  void FreeReadBuffers(RsReadBuffers* buffers) override;
  uint32_t GetObjectMemory(const Rs_Descriptor* descriptor, const void* object) override;
  uint8_t ChooseBucket(const RsHandle* handle, const Rs_Descriptor* descriptor, int32_t objectSize,
                       const uint32_t* readInfo) override;
  void OnRequestCancelled(const RsHandle* handle, const Rs_Descriptor* descriptor,
                          int32_t objectSize, const uint32_t* readInfo) override;
  void OnRequestRead(const RsHandle* handle, const Rs_Descriptor* descriptor, int32_t objectSize,
                     const uint32_t* readInfo) override;
  void OnWaitForLoad(const RsHandle* handle, const Rs_Descriptor* descriptor) override;

 private:
  HeightfieldRsMgr() = default;
  // With the lock held: whether a block of the pool is with a heightfield or a read.
  bool BlocksOutLocked() const;
  // With the lock held: a read fewer waits; true when the bucket may go.
  bool ReadLeftLocked();
  void FlushIfRoom();
  void GiveBack(void* block);

  mutable platform::thread::Mutex m_lock{false};
  LockFreePool m_pool;
  uint32_t m_capacity = 0;
  uint32_t m_blockBytes = 0;
  int32_t m_inUse = 0;
  int32_t m_waiting = 0;
  uint8_t m_bucket = RsManager::kNoBucket;
  // Read buffers handed out and not yet taken over by a heightfield.
  HashTable<void*, uint8_t> m_outstanding{kMem_Terrain, 64};
};

// Hands the "Heightfield" type over to this manager (once; start-up).
Rs_Descriptor* InstallHeightfieldResourceType();
