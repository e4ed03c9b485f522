#pragma once
// Blocks of one size from a single reserved address range, committed in 64 KB
// steps as the pool fills; freed blocks go on a free list threaded through them.
// Larger requests, and requests once the reserve is used up (when heap fallback
// is on), are ordinary heap blocks. Every operation is thread-safe.
//
// A pool of many blocks with heap fallback keeps a small cache per thread in front
// of its free list, filled from and handed back to it in chains under one lock, so
// threads that take and give back blocks rarely meet and never lock on the way.
// Cached blocks are not live: LiveBlocks counts only blocks handed out. A block idle
// in one thread's cache is not seen by another, which may then fall back to the
// heap; a thread's exit brings its cached blocks back. Pools without fallback keep
// no cache, so they refuse only when every block is out.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/MemoryManager.h"
#include "platform/Thread.h"

class SlabPool {
 public:
  static constexpr size_t kCommitStep = 65536;
  static constexpr size_t kMaxNameLength = 255;

  // Reserves room for maxBlocks blocks of blockSize bytes (rounded up to a multiple
  // of 8, so blocks keep pointer alignment). The name keeps its first 255 characters.
  SlabPool(size_t blockSize, bool heapFallback, int maxBlocks, const char* name);
  // Releases the range; blocks still out become invalid.
  ~SlabPool();
  SlabPool(const SlabPool&) = delete;
  SlabPool& operator=(const SlabPool&) = delete;

  // A block of at least size bytes, or null when the reserve is used up without fallback.
  void* Alloc(size_t size);
  // Null is ignored; heap blocks are recognised and freed as such.
  void Free(void* block);

  size_t BlockSize() const { return m_blockSize; }
  int LiveBlocks() const;
  int UsedBlocks() const;
  const char* Name() const { return m_name; }
  // True for blocks from the reserve.
  bool Owns(const void* block) const;
  const void* Base() const { return m_reserve.Base(); }

 private:
  friend struct SlabPoolCaches;
  void* HeapAlloc(size_t size);
  void* AllocShared(size_t size);
  // Up to n blocks of the free list, the last freed at the end; how many.
  int TakeFree(void** out, int n);
  // Puts n blocks on the free list.
  void GiveBack(void* const* blocks, int n);
  bool InReserve(const void* block) const {
    return reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(m_reserve.Base()) <
           m_limit.load(std::memory_order_acquire);
  }

  size_t m_blockSize;
  int m_live = 0;  // out of the free list: handed out or in a thread's cache
  int32_t m_freeHead = -1;
  int m_used = 0;
  int m_capacity = 0;
  bool m_heapFallback;
  mutable platform::thread::Mutex m_lock{false};
  PageReserve m_reserve;
  // Bytes of the reserve made available so far; grows only, read without the lock.
  std::atomic<size_t> m_limit{0};
  int m_cacheLimit = 0;              // blocks a thread may keep; 0: no cache
  uint64_t m_id = 0;                 // names the pool in thread caches; never reused
  SlabPool* m_nextCached = nullptr;  // pools with a cache, under the cache registry's lock
  char m_name[kMaxNameLength + 1];
};
