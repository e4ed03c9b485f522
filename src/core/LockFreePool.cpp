#include "core/LockFreePool.h"

#include <new>

#include "core/Log.h"

// Overflow blocks carry their link in a header of one alignment in front of them.
// The 16-byte compare-and-swap needs cmpxchg16b (this file is built with -mcx16).

namespace {

using U128 = unsigned __int128;

U128 Pack(const LockFreePool::Head& h) {
  return U128(reinterpret_cast<uintptr_t>(h.top)) | (U128(h.tag) << 64);
}

LockFreePool::Head Unpack(U128 v) {
  return {reinterpret_cast<void*>(uintptr_t(uint64_t(v))), uint64_t(v >> 64)};
}

LockFreePool::Head LoadHead(LockFreePool::Head* head) {
  // Two halves may come from different moments; the compare-and-swap catches that.
  LockFreePool::Head h;
  h.tag = __atomic_load_n(&head->tag, __ATOMIC_ACQUIRE);
  h.top = __atomic_load_n(&head->top, __ATOMIC_ACQUIRE);
  return h;
}

bool CompareExchange(LockFreePool::Head* head, LockFreePool::Head& expected,
                     LockFreePool::Head desired) {
  const U128 want = Pack(expected);
  const U128 seen = __sync_val_compare_and_swap(reinterpret_cast<U128*>(head), want, Pack(desired));
  if (seen == want) return true;
  expected = Unpack(seen);
  return false;
}

}  // namespace

std::atomic<void*>* LockFreePool::LinkOf(void* block) const {
  if (InArea(block)) {
    const size_t offset = size_t(static_cast<uint8_t*>(block) - m_area);
    return &m_links[m_blockShift >= 0 ? offset >> m_blockShift : offset / m_blockSize];
  }
  return reinterpret_cast<std::atomic<void*>*>(static_cast<uint8_t*>(block) - m_alignment);
}

void LockFreePool::Push(Head* head, void* block) {
  std::atomic<void*>* link = LinkOf(block);
  Head h = LoadHead(head);
  do {
    link->store(h.top, std::memory_order_relaxed);
  } while (!CompareExchange(head, h, Head{block, h.tag + 1}));
}

void* LockFreePool::Pop(Head* head) {
  Head h = LoadHead(head);
  while (h.top) {
    // The link may be stale when another thread took the block meanwhile; the tag
    // then differs and the exchange fails.
    void* next = LinkOf(h.top)->load(std::memory_order_acquire);
    if (CompareExchange(head, h, Head{next, h.tag + 1})) return h.top;
  }
  return nullptr;
}

void LockFreePool::Init(size_t alignment, size_t blockSize, int blockCount, bool allowOverflow,
                        bool recycleOverflow, MemoryCategory category) {
  if (m_area || m_blockSize) Reset();
  if (alignment < 16) alignment = 16;
  if ((alignment & (alignment - 1)) || alignment > MemoryManager::kMaxAlignment) {
    LOG_ERROR(kLogCh_Default, "LockFreePool: alignment %zu refused, 16 used", alignment);
    alignment = 16;
  }
  if (blockSize < alignment) blockSize = alignment;
  // Whole multiples of the alignment, so every block of the area is aligned like it.
  blockSize = (blockSize + alignment - 1) & ~(alignment - 1);
  m_alignment = alignment;
  m_blockSize = blockSize;
  m_blockShift = (blockSize & (blockSize - 1)) ? -1 : __builtin_ctzll(blockSize);
  m_category = category;
  m_allowOverflow = allowOverflow;
  m_recycleOverflow = allowOverflow && recycleOverflow;
  m_free = Head{nullptr, 0};
  m_overflow = Head{nullptr, 0};
  if (blockCount > 0) {
    m_areaSize = size_t(blockCount) * blockSize;
    m_area = static_cast<uint8_t*>(AllocOrDie(m_areaSize, alignment, category));
    m_links = static_cast<std::atomic<void*>*>(
        AllocOrDie(sizeof(std::atomic<void*>) * size_t(blockCount), 16, category));
    for (int i = 0; i < blockCount; ++i) new (&m_links[i]) std::atomic<void*>(nullptr);
    for (int i = 0; i < blockCount; ++i) Push(&m_free, m_area + size_t(i) * blockSize);
  }
  m_blockCount.store(blockCount > 0 ? blockCount : 0, std::memory_order_relaxed);
}

void* LockFreePool::Alloc() {
  if (void* block = Pop(&m_free)) return block;
  if (m_recycleOverflow) {
    if (void* block = Pop(&m_overflow)) return block;
  }
  if (!m_allowOverflow) return nullptr;
  uint8_t* raw = static_cast<uint8_t*>(AllocOrDie(m_alignment + m_blockSize, m_alignment, m_category));
  new (raw) std::atomic<void*>(nullptr);
  m_blockCount.fetch_add(1, std::memory_order_relaxed);
  return raw + m_alignment;
}

void LockFreePool::Free(void* block) {
  if (!block) return;
  if (InArea(block)) {
    Push(&m_free, block);
  } else if (m_recycleOverflow) {
    Push(&m_overflow, block);
  } else {
    MemoryManager::Instance().Free(static_cast<uint8_t*>(block) - m_alignment);
    m_blockCount.fetch_sub(1, std::memory_order_relaxed);
  }
}

void LockFreePool::ReleaseOverflow() {
  while (void* block = Pop(&m_overflow)) {
    MemoryManager::Instance().Free(static_cast<uint8_t*>(block) - m_alignment);
    m_blockCount.fetch_sub(1, std::memory_order_relaxed);
  }
}

void LockFreePool::Reset() {
  ReleaseOverflow();
  m_free = Head{nullptr, 0};
  m_overflow = Head{nullptr, 0};
  m_blockCount.store(0, std::memory_order_relaxed);
  m_blockSize = 0;
  m_blockShift = -1;
  m_alignment = 0;
  MemoryManager::Instance().Free(m_area);
  MemoryManager::Instance().Free(m_links);
  m_area = nullptr;
  m_areaSize = 0;
  m_links = nullptr;
  m_allowOverflow = false;
  m_recycleOverflow = false;
  m_category = kMem_Unknown;
}
