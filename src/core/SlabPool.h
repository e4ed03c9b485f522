#pragma once
// Blocks of one size from a single reserved address range, committed in 64 KB
// steps as the pool fills; freed blocks go on a free list threaded through them.
// Larger requests, and requests once the reserve is used up (when heap fallback
// is on), are ordinary heap blocks. Every operation is thread-safe.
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
  void* HeapAlloc(size_t size);

  size_t m_blockSize;
  int m_live = 0;
  int32_t m_freeHead = -1;
  int m_used = 0;
  int m_capacity = 0;
  bool m_heapFallback;
  mutable platform::thread::Mutex m_lock{false};
  PageReserve m_reserve;
  size_t m_limit = 0;  // bytes of the reserve made available so far
  char m_name[kMaxNameLength + 1];
};
