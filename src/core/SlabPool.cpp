#include "core/SlabPool.h"

#include <cstring>
#include <mutex>
#include <new>

#include "core/ThreadCacheSlots.h"

namespace {

size_t RoundUpToStep(size_t value, size_t step) { return (value + step - 1) / step * step; }

size_t SlabBlockSize(size_t requested) {
  // The free list keeps a block number in each free block's first word.
  return RoundUpToStep(requested < 8 ? 8 : requested, 8);
}

constexpr int kCacheSlots = 4;        // pools a thread caches for at once
constexpr int kMaxCached = 64;        // blocks a slot holds at most
constexpr int kBlocksPerCached = 16;  // a thread caches at most 1/16 of a pool's blocks

// Only the owning thread changes a slot; counts from other threads read its pool
// and count, which are therefore atomic. A slot names its pool by id, so a slot
// left behind by a destroyed pool never matches a new one at the same address.
struct CacheSlot {
  uint64_t pool;  // 0: empty
  int count;
  void* blocks[kMaxCached];
};

// Trivially constructed, so reaching it costs no guard.
using ThreadCache = ThreadCacheSlots<CacheSlot, kCacheSlots>;
thread_local ThreadCache t_cache;

uint64_t LoadRelaxed(const uint64_t& v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }
int LoadRelaxed(const int& v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }
void SetPool(CacheSlot& slot, uint64_t pool) {
  __atomic_store_n(&slot.pool, pool, __ATOMIC_RELAXED);
}
void SetCount(CacheSlot& slot, int count) {
  __atomic_store_n(&slot.count, count, __ATOMIC_RELAXED);
}

std::atomic<uint64_t> g_nextPoolId{1};

void RetireThreadCache();

struct CacheOwner {
  ~CacheOwner() { RetireThreadCache(); }
};
thread_local CacheOwner t_cacheOwner;

}  // namespace

// Every thread cache and every pool that caches, under one lock. Taken when a
// thread first caches, when a slot changes pools, at thread exit, by LiveBlocks and
// by a pool's construction and destruction; never on a cached take or give-back.
// Lock order: this lock, then a pool's.
struct SlabPoolCaches {
  std::mutex lock;
  ThreadCache* firstCache = nullptr;
  SlabPool* firstPool = nullptr;

  // Never destroyed: threads and static pools may still need it during exit.
  static SlabPoolCaches& Get() {
    static SlabPoolCaches* caches = new (kMem_Thread) SlabPoolCaches;
    return *caches;
  }

  // Under the lock: the slot's blocks back to their pool when it still exists.
  void Flush(CacheSlot& slot) {
    if (slot.pool) {
      for (SlabPool* p = firstPool; p; p = p->m_nextCached) {
        if (p->m_id == slot.pool) {
          p->GiveBack(slot.blocks, slot.count);
          break;
        }
      }
    }
    SetCount(slot, 0);
    SetPool(slot, 0);
  }

  // The calling thread's slot for the pool, made when absent (evicting another
  // pool's); null when the thread is exiting.
  static CacheSlot* SlotFor(const SlabPool& pool) {
    ThreadCache& c = t_cache;
    if (c.retired) return nullptr;
    SlabPoolCaches& r = Get();
    std::lock_guard<std::mutex> guard(r.lock);
    c.Register(r.firstCache, &t_cacheOwner);
    CacheSlot* slot = c.FreeOrEvicted([&r](CacheSlot& s) { r.Flush(s); });
    SetPool(*slot, pool.m_id);
    return slot;
  }

  // A block for the slot's pool when the slot is empty.
  __attribute__((noinline)) static void* Refill(SlabPool& pool, CacheSlot* slot) {
    if (!slot && !(slot = SlotFor(pool))) return pool.AllocShared(pool.m_blockSize);
    const int got = pool.TakeFree(slot->blocks, pool.m_cacheLimit / 2);
    if (!got) return pool.AllocShared(pool.m_blockSize);
    SetCount(*slot, got - 1);
    return slot->blocks[got - 1];
  }

  // Keeps the block in a slot that is full or absent.
  __attribute__((noinline)) static void Spill(SlabPool& pool, CacheSlot* slot, void* block) {
    if (!slot && !(slot = SlotFor(pool))) return pool.GiveBack(&block, 1);
    int n = slot->count;
    if (n == pool.m_cacheLimit) {
      // The older half goes back as one chain.
      const int half = n / 2;
      pool.GiveBack(slot->blocks, half);
      memmove(slot->blocks, slot->blocks + half, sizeof(void*) * size_t(n - half));
      n -= half;
    }
    slot->blocks[n] = block;
    SetCount(*slot, n + 1);
  }
};

namespace {

void RetireThreadCache() {
  ThreadCache& c = t_cache;
  if (!c.registered || c.retired) return;
  SlabPoolCaches& r = SlabPoolCaches::Get();
  std::lock_guard<std::mutex> guard(r.lock);
  for (CacheSlot& slot : c.slots) r.Flush(slot);
  ThreadCache** link = &r.firstCache;
  while (*link != &c) link = &(*link)->next;
  *link = c.next;
  c.retired = true;
}

}  // namespace

SlabPool::SlabPool(size_t blockSize, bool heapFallback, int maxBlocks, const char* name)
    : m_blockSize(SlabBlockSize(blockSize)),
      m_heapFallback(heapFallback),
      m_reserve(RoundUpToStep(m_blockSize * size_t(maxBlocks > 0 ? maxBlocks : 0), kCommitStep),
                kMem_RsrcSystem) {
  strncpy(m_name, name ? name : "", kMaxNameLength);
  m_name[kMaxNameLength] = 0;
  // Small pools would lose too many of their blocks to idle caches.
  const size_t perThread = m_reserve.ReservedSize() / m_blockSize / kBlocksPerCached;
  if (heapFallback && perThread >= 4) {
    m_cacheLimit = perThread > kMaxCached ? kMaxCached : int(perThread & ~size_t(1));
    m_id = g_nextPoolId.fetch_add(1, std::memory_order_relaxed);
    SlabPoolCaches& r = SlabPoolCaches::Get();
    std::lock_guard<std::mutex> guard(r.lock);
    m_nextCached = r.firstPool;
    r.firstPool = this;
  }
}

SlabPool::~SlabPool() {
  if (!m_cacheLimit) return;
  // Slots still naming this pool drop their blocks when they are next reused.
  SlabPoolCaches& r = SlabPoolCaches::Get();
  std::lock_guard<std::mutex> guard(r.lock);
  SlabPool** link = &r.firstPool;
  while (*link != this) link = &(*link)->m_nextCached;
  *link = m_nextCached;
}

void* SlabPool::HeapAlloc(size_t size) {
  return MemoryManager::Instance().Alloc(size, 16, m_reserve.Category());
}

int SlabPool::TakeFree(void** out, int n) {
  uint8_t* base = static_cast<uint8_t*>(m_reserve.Base());
  int got = 0;
  {
    platform::thread::LockGuard lock(m_lock);
    while (got < n && m_freeHead >= 0) {
      uint8_t* block = base + size_t(m_freeHead) * m_blockSize;
      memcpy(&m_freeHead, block, sizeof(m_freeHead));
      out[got++] = block;
    }
    m_live += got;
  }
  for (int i = 0, j = got - 1; i < j; ++i, --j) {
    void* t = out[i];
    out[i] = out[j];
    out[j] = t;
  }
  return got;
}

void SlabPool::GiveBack(void* const* blocks, int n) {
  if (n <= 0) return;
  const uint8_t* base = static_cast<const uint8_t*>(m_reserve.Base());
  platform::thread::LockGuard lock(m_lock);
  for (int i = 0; i < n; ++i) {
    const int32_t number = int32_t(size_t(static_cast<uint8_t*>(blocks[i]) - base) / m_blockSize);
    memcpy(blocks[i], &m_freeHead, sizeof(m_freeHead));
    m_freeHead = number;
  }
  m_live -= n;
}

void* SlabPool::Alloc(size_t size) {
  if (size > m_blockSize) return HeapAlloc(size);
  if (m_cacheLimit) {
    CacheSlot* slot = nullptr;
    for (CacheSlot& s : t_cache.slots) {
      if (s.pool == m_id) {
        slot = &s;
        const int n = s.count;
        if (n) {
          SetCount(s, n - 1);
          return s.blocks[n - 1];
        }
        break;
      }
    }
    return SlabPoolCaches::Refill(*this, slot);
  }
  return AllocShared(size);
}

void* SlabPool::AllocShared(size_t size) {
  uint8_t* base = static_cast<uint8_t*>(m_reserve.Base());
  m_lock.Lock();
  if (m_freeHead >= 0) {
    uint8_t* block = base + size_t(m_freeHead) * m_blockSize;
    memcpy(&m_freeHead, block, sizeof(m_freeHead));
    ++m_live;
    m_lock.Unlock();
    return block;
  }
  while (m_used >= m_capacity) {
    const size_t limit = RoundUpToStep(m_limit.load(std::memory_order_relaxed), 16) + kCommitStep;
    if (m_reserve.CommittedSize() < limit && !m_reserve.Commit(limit)) {
      m_lock.Unlock();
      return m_heapFallback ? HeapAlloc(size) : nullptr;
    }
    m_limit.store(limit, std::memory_order_release);
    m_capacity = int(m_reserve.CommittedSize() / m_blockSize);
    // A block larger than the step takes another turn.
  }
  uint8_t* block = base + size_t(m_used) * m_blockSize;
  ++m_used;
  ++m_live;
  m_lock.Unlock();
  return block;
}

bool SlabPool::Owns(const void* block) const { return block && InReserve(block); }

void SlabPool::Free(void* block) {
  if (!block) return;
  // A block from the heap fallback is rare: a call keeps the cache path tight.
  if (!InReserve(block)) {
    memory_detail::FreeOutOfLine(block);
    return;
  }
  if (m_cacheLimit) {
    CacheSlot* slot = nullptr;
    for (CacheSlot& s : t_cache.slots) {
      if (s.pool == m_id) {
        slot = &s;
        const int n = s.count;
        if (n < m_cacheLimit) {
          s.blocks[n] = block;
          SetCount(s, n + 1);
          return;
        }
        break;
      }
    }
    return SlabPoolCaches::Spill(*this, slot, block);
  }
  GiveBack(&block, 1);
}

int SlabPool::LiveBlocks() const {
  if (!m_cacheLimit) {
    platform::thread::LockGuard lock(m_lock);
    return m_live;
  }
  // Exact whenever no thread takes or gives back blocks meanwhile.
  SlabPoolCaches& r = SlabPoolCaches::Get();
  std::lock_guard<std::mutex> guard(r.lock);
  int cached = 0;
  for (const ThreadCache* c = r.firstCache; c; c = c->next)
    for (const CacheSlot& slot : c->slots)
      if (LoadRelaxed(slot.pool) == m_id) cached += LoadRelaxed(slot.count);
  platform::thread::LockGuard lock(m_lock);
  return m_live - cached;
}

int SlabPool::UsedBlocks() const {
  platform::thread::LockGuard lock(m_lock);
  return m_used;
}
