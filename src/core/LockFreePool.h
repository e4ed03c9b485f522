#pragma once
// Fixed-size blocks for many threads without locks: a preallocated area whose free
// blocks sit on a lock-free stack, and optional heap "overflow" blocks once the
// area is used up, which are freed on release or recycled on a second stack until
// ReleaseOverflow. Alloc and Free may run on any number of threads at once; Init,
// ReleaseOverflow and Reset must not overlap them. The pool never writes into a
// block handed out or returned: its links live beside the blocks.
//
// A pool that may overflow keeps a small cache per thread in front of its stacks,
// moving blocks to and from them in chains of several at one compare-and-swap; a
// cached take or give-back is a few plain instructions, with no atomic operation. A
// block idle in one thread's cache is not seen by another, which then takes an
// overflow block instead; ReleaseOverflow, Reset and a thread's exit bring every
// cached block back. Pools without overflow keep the exact count: no cache.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/MemoryManager.h"

class LockFreePool {
 public:
  LockFreePool() = default;
  ~LockFreePool() { Reset(); }
  LockFreePool(const LockFreePool&) = delete;
  LockFreePool& operator=(const LockFreePool&) = delete;

  // Alignment is at least 16 (a power of two up to MemoryManager::kMaxAlignment);
  // blocks are blockSize rounded up to it. blockCount blocks are allocated at once.
  // A pool already set up is reset first.
  void Init(size_t alignment, size_t blockSize, int blockCount, bool allowOverflow,
            bool recycleOverflow, MemoryCategory category);
  // A block, or null when the area is used up and overflow is not allowed.
  void* Alloc();
  // Null is ignored.
  void Free(void* block);
  // Frees every recycled overflow block.
  void ReleaseOverflow();
  // Frees everything and returns to the empty state (category Unknown).
  void Reset();

  // Blocks the pool owns: the area's plus live and recycled overflow blocks.
  int BlockCount() const { return m_blockCount.load(std::memory_order_relaxed); }
  size_t BlockSize() const { return m_blockSize; }
  size_t Alignment() const { return m_alignment; }
  MemoryCategory Category() const { return m_category; }
  bool InArea(const void* block) const {
    return reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(m_area) < m_areaSize;
  }

  // A tagged stack head; the tag changes on every update so a head that was
  // popped and pushed back never compares equal (no ABA).
  struct alignas(16) Head {
    void* top;
    uint64_t tag;
  };

  // Internal: one thread's cached blocks of one pool.
  struct CacheSlot;
  // Internal: a thread's cache hands blocks back through these.
  Head* StackOf(void* block) { return InArea(block) ? &m_free : &m_overflow; }
  void Push(Head* head, void* block);
  // Pushes n blocks (all of one stack) with one exchange.
  void PushChain(Head* head, void* const* blocks, int n);
  // Pops up to n blocks with one exchange; how many.
  int PopChain(Head* head, void** out, int n);

 private:
  std::atomic<void*>* LinkOf(void* block) const;
  void* Pop(Head* head);
  void DrainCaches();
  CacheSlot* AcquireSlot();
  void* AllocSlow(CacheSlot* slot);
  void* AllocShared();

  Head m_free{nullptr, 0};
  Head m_overflow{nullptr, 0};
  std::atomic<int> m_blockCount{0};
  uint8_t* m_area = nullptr;
  size_t m_areaSize = 0;
  std::atomic<void*>* m_links = nullptr;  // one link per area block
  size_t m_blockSize = 0;
  int m_blockShift = -1;  // log2 of the block size when it is a power of two
  size_t m_alignment = 0;
  bool m_allowOverflow = false;
  bool m_recycleOverflow = false;
  std::atomic<bool> m_cached{false};  // some thread's cache has held blocks of this pool
  MemoryCategory m_category = kMem_Unknown;
};
