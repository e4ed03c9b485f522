#include "core/LockFreePool.h"

#include <atomic>
#include <mutex>
#include <new>

#include "core/Log.h"
#include "core/ThreadCacheSlots.h"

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

// Per-thread caches. Only the owning thread touches a cache on the way in and out;
// a slot changes pools only under the registry lock, which drains (another
// thread's ReleaseOverflow or Reset) and thread exits hold too. A drain may empty
// another thread's slot without more ado, because ReleaseOverflow and Reset never
// overlap Alloc or Free of their pool.
constexpr int kCacheSlots = 4;    // pools a thread caches for at once
constexpr int kCacheBlocks = 64;  // blocks a slot holds
constexpr int kTransfer = 32;     // blocks moved to or from the stacks at once

}  // namespace

struct LockFreePool::CacheSlot {
  LockFreePool* pool;
  int count;
  void* blocks[kCacheBlocks];
};

namespace {

using CacheSlot = LockFreePool::CacheSlot;

// Trivially constructed, so reaching it costs no guard.
using ThreadCache = ThreadCacheSlots<CacheSlot, kCacheSlots>;
thread_local ThreadCache t_cache;

struct Registry {
  std::mutex lock;
  ThreadCache* first = nullptr;
};
// Never destroyed: threads and static pools may still need it during exit. In
// static storage, so the program's count of live blocks at exit does not see it.
Registry& Caches() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* registry = new (storage) Registry;
  return *registry;
}

// Under the registry lock: every block back on its pool's stacks.
void FlushSlot(CacheSlot& slot) {
  LockFreePool* pool = slot.pool;
  if (pool) {
    for (int i = 0; i < slot.count; ++i) pool->Push(pool->StackOf(slot.blocks[i]), slot.blocks[i]);
  }
  slot.count = 0;
  slot.pool = nullptr;
}

void RetireThreadCache() {
  ThreadCache& c = t_cache;
  if (!c.registered || c.retired) return;
  Registry& r = Caches();
  std::lock_guard<std::mutex> guard(r.lock);
  for (CacheSlot& slot : c.slots) FlushSlot(slot);
  ThreadCache** link = &r.first;
  while (*link != &c) link = &(*link)->next;
  *link = c.next;
  c.retired = true;
}

struct CacheOwner {
  ~CacheOwner() { RetireThreadCache(); }
};
thread_local CacheOwner t_cacheOwner;

// The calling thread's slot of the pool, or null when it has none yet.
inline CacheSlot* FindSlot(const LockFreePool* pool) {
  for (CacheSlot& slot : t_cache.slots)
    if (slot.pool == pool) return &slot;
  return nullptr;
}

}  // namespace

// The calling thread's slot for the pool, made (evicting another pool's) when
// absent; null when the thread is exiting.
LockFreePool::CacheSlot* LockFreePool::AcquireSlot() {
  ThreadCache& c = t_cache;
  if (c.retired) return nullptr;
  Registry& r = Caches();
  std::lock_guard<std::mutex> guard(r.lock);
  c.Register(r.first, &t_cacheOwner);
  CacheSlot* slot = c.FreeOrEvicted([](CacheSlot& s) { FlushSlot(s); });
  slot->pool = this;
  slot->count = 0;
  m_cached.store(true, std::memory_order_relaxed);
  return slot;
}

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

void LockFreePool::PushChain(Head* head, void* const* blocks, int n) {
  if (n <= 0) return;
  for (int i = 0; i + 1 < n; ++i)
    LinkOf(blocks[i])->store(blocks[i + 1], std::memory_order_relaxed);
  std::atomic<void*>* last = LinkOf(blocks[n - 1]);
  Head h = LoadHead(head);
  do {
    last->store(h.top, std::memory_order_relaxed);
  } while (!CompareExchange(head, h, Head{blocks[0], h.tag + 1}));
}

int LockFreePool::PopChain(Head* head, void** out, int n) {
  Head h = LoadHead(head);
  for (;;) {
    // Every link holds null or a block of this pool, so a walk over links gone
    // stale stays inside the pool; the tag tells whether they were current.
    int got = 0;
    void* p = h.top;
    while (p && got < n) {
      out[got++] = p;
      p = LinkOf(p)->load(std::memory_order_acquire);
    }
    if (!got) return 0;
    if (CompareExchange(head, h, Head{p, h.tag + 1})) return got;
  }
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
  if (m_allowOverflow) {
    CacheSlot* slot = FindSlot(this);
    if (slot && slot->count) return slot->blocks[--slot->count];
    return AllocSlow(slot);
  }
  return AllocShared();
}

void* LockFreePool::AllocSlow(CacheSlot* slot) {
  if (slot || (slot = AcquireSlot())) {
    slot->count = PopChain(&m_free, slot->blocks, kTransfer);
    if (!slot->count && m_recycleOverflow)
      slot->count = PopChain(&m_overflow, slot->blocks, kTransfer);
    if (slot->count) return slot->blocks[--slot->count];
  }
  return AllocShared();
}

void* LockFreePool::AllocShared() {
  if (void* block = Pop(&m_free)) return block;
  if (m_recycleOverflow) {
    if (void* block = Pop(&m_overflow)) return block;
  }
  if (!m_allowOverflow) return nullptr;
  uint8_t* raw =
      static_cast<uint8_t*>(AllocOrDie(m_alignment + m_blockSize, m_alignment, m_category));
  new (raw) std::atomic<void*>(nullptr);
  m_blockCount.fetch_add(1, std::memory_order_relaxed);
  return raw + m_alignment;
}

void LockFreePool::Free(void* block) {
  if (!block) return;
  const bool inArea = InArea(block);
  if (m_allowOverflow && (inArea || m_recycleOverflow)) {
    CacheSlot* slot = FindSlot(this);
    if (slot && slot->count < kCacheBlocks) {
      slot->blocks[slot->count++] = block;
      return;
    }
    if (slot || (slot = AcquireSlot())) {
      // Full: hand the older half back, area and overflow blocks each as one chain.
      if (slot->count == kCacheBlocks) {
        void* area[kTransfer];
        void* over[kTransfer];
        int areaCount = 0, overCount = 0;
        for (int i = 0; i < kTransfer; ++i) {
          void* b = slot->blocks[i];
          if (InArea(b)) area[areaCount++] = b;
          else over[overCount++] = b;
        }
        PushChain(&m_free, area, areaCount);
        PushChain(&m_overflow, over, overCount);
        for (int i = kTransfer; i < kCacheBlocks; ++i)
          slot->blocks[i - kTransfer] = slot->blocks[i];
        slot->count -= kTransfer;
      }
      slot->blocks[slot->count++] = block;
      return;
    }
  }
  if (inArea) {
    Push(&m_free, block);
  } else if (m_recycleOverflow) {
    Push(&m_overflow, block);
  } else {
    MemoryManager::Instance().Free(static_cast<uint8_t*>(block) - m_alignment);
    m_blockCount.fetch_sub(1, std::memory_order_relaxed);
  }
}

void LockFreePool::DrainCaches() {
  if (!m_cached.load(std::memory_order_relaxed)) return;
  Registry& r = Caches();
  std::lock_guard<std::mutex> guard(r.lock);
  for (ThreadCache* c = r.first; c; c = c->next)
    for (CacheSlot& slot : c->slots)
      if (slot.pool == this) FlushSlot(slot);
  m_cached.store(false, std::memory_order_relaxed);
}

void LockFreePool::ReleaseOverflow() {
  DrainCaches();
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
