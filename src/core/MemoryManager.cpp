#include "core/MemoryManager.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <new>

#include "core/FailedAllocation.h"
#include "core/HeapResize.h"
#include "core/Log.h"
#include "platform/VirtualMemory.h"

#if defined(__SANITIZE_ADDRESS__)
#define MEMORY_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMORY_POOL_POISON 1
#endif
#endif
#if defined(MEMORY_POOL_POISON)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace memory_detail {
constinit thread_local ThreadState t_state{};
constinit core::Atomic<uintptr_t> g_poolBase{~uintptr_t(0) - kPoolRange};
}  // namespace memory_detail

namespace {

using namespace memory_detail;

static_assert(offsetof(Header, category) + 1 == kHeaderSize, "the header is packed");
static_assert(offsetof(Header, alignment) == 8, "the size leads the header");

constexpr bool SlotIndicesExact() {
  for (size_t c = 1; c < kClassCount; ++c)
    for (uint64_t k = 0; k < kRunLayout.slotCount[c]; ++k) {
      const uint64_t offset = kRunLayout.slotStart[c] + k * c * 16;
      const int64_t word =
          kRunLayout.wordBias[c] + 2 * int64_t((offset * kRunLayout.reciprocal[c]) >> 32);
      if (word != int64_t(kRunMetaOffset + 2 * k)) return false;
    }
  return true;
}
static_assert(SlotIndicesExact(), "every slot of every class finds its own word");

const char* const kCategoryNames[kMemoryCategoryCount] = {
#define X(id, text) text,
    MEMORY_CATEGORY_LIST(X)
#undef X
};

std::atomic<CounterBlock*> g_allBlocks{nullptr};
CounterBlock* g_freeBlocks = nullptr;
std::atomic_flag g_blockLock = ATOMIC_FLAG_INIT;
// Counts of threads whose own block has already been handed back (thread exit).
CounterBlock g_sharedBlock{};
// Live blocks of code outside the program, from the plain operator new.
std::atomic<int64_t> g_libraryBlocks{0};

// The program's own code: from its ELF header to the end of its text. Both
// symbols come from the linker.
extern "C" const char __ehdr_start[] __attribute__((visibility("hidden")));
extern "C" const char etext[];

bool IsProgramCode(const void* address) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  return a >= reinterpret_cast<uintptr_t>(__ehdr_start) && a < reinterpret_cast<uintptr_t>(etext);
}

struct BlockLock {
  BlockLock() {
    while (g_blockLock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~BlockLock() { g_blockLock.clear(std::memory_order_release); }
};

void ReleaseThreadState();
void ReleaseThreadPools(ThreadState& ts);

struct ThreadOwner {
  ~ThreadOwner() { ReleaseThreadState(); }
};
thread_local ThreadOwner t_owner;

void ReleaseThreadState() {
  ThreadState& ts = t_state;
  ts.retired = true;
  for (size_t c = 0; c < kClassCount; ++c) {
    while (void* heap = ts.lists[c]) {
      memcpy(&ts.lists[c], heap, sizeof(void*));
      free(heap);
    }
    ts.listCounts[c] = 0;
  }
  ReleaseThreadPools(ts);
  CounterBlock* block = ts.counters;
  if (!block) return;
  ts.counters = nullptr;
  BlockLock lock;
  block->inUse = false;
  block->nextFree = g_freeBlocks;
  g_freeBlocks = block;
}

// The slow part of the first allocation of a thread: a counter block and the
// exit hook. Null when the thread is exiting or calloc fails.
__attribute__((noinline)) CounterBlock* AcquireThreadBlock(ThreadState& ts) {
  if (ts.retired) return nullptr;
  if (!ts.ownerRegistered) {
    ts.ownerRegistered = true;
    (void)&t_owner;  // touching the owner registers its exit hook
  }
  CounterBlock* block = nullptr;
  {
    BlockLock lock;
    if (g_freeBlocks) {
      block = g_freeBlocks;
      g_freeBlocks = block->nextFree;
    }
  }
  if (!block) {
    // calloc: the counter blocks must not be counted by themselves.
    block = static_cast<CounterBlock*>(calloc(1, sizeof(CounterBlock)));
    if (!block) return nullptr;
    BlockLock lock;
    block->next = g_allBlocks.load(std::memory_order_relaxed);
    g_allBlocks.store(block, std::memory_order_release);
  }
  block->inUse = true;
  ts.counters = block;
  // The exit hook is in place: the thread may keep freed slots from now on.
  for (size_t c = 0; c < kClassCount; ++c) ts.pools[c].room = kPoolLimits.blocks[c];
  return block;
}

__attribute__((noinline)) void AddSharedCounts(uint8_t category, int64_t count, int64_t bytes,
                                               int64_t overhead) {
  auto& v = g_sharedBlock.values[category];
  v[kCount].fetch_add(count, std::memory_order_relaxed);
  v[kBytes].fetch_add(bytes, std::memory_order_relaxed);
  v[kOverhead].fetch_add(overhead, std::memory_order_relaxed);
}

inline void AddCounts(ThreadState& ts, uint8_t category, int64_t count, int64_t bytes,
                      int64_t overhead) {
  CounterBlock* block = ts.counters;
  if (__builtin_expect(!block, 0)) {
    block = AcquireThreadBlock(ts);
    if (!block) {
      AddSharedCounts(category, count, bytes, overhead);
      return;
    }
  }
  AddOwnCounts(block, category, count, bytes, overhead);
}

inline bool IsValidAlignment(size_t alignment) {
  return alignment <= MemoryManager::kMaxAlignment && (alignment & (alignment - 1)) == 0;
}

// ---- pools of reflected objects ----
//
// Runs are taken in order from the pool range, committed an arena at a time (its
// pages become resident only as slots are used), and each serves one class for
// one thread. A slot is never given back to the system: freed, it waits on the
// freeing thread's list, and beyond that list's budget the whole list goes to the
// class's depot as one batch, linked through its first slot's second word. A free
// slot's second word otherwise points at the slot's word in its run, so taking the
// slot needs no search for it (a batch's first slot gets it back when the batch is
// taken). A thread whose list and run are empty takes a batch before it carves a
// new run.
// Under AddressSanitizer free slots are poisoned whole; the links are reached
// through LinkOf/SetLink, which open them for the moment.
constexpr size_t kArenaBytes = 1024 * 1024;

struct SpinLock {
  explicit SpinLock(std::atomic_flag& flag) : m_flag(flag) {
    while (m_flag.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~SpinLock() { m_flag.clear(std::memory_order_release); }
  std::atomic_flag& m_flag;
};

struct PoolDepot {
  std::atomic_flag lock = ATOMIC_FLAG_INIT;
  void* batches = nullptr;
};
PoolDepot g_depots[kClassCount];

std::atomic_flag g_arenaLock = ATOMIC_FLAG_INIT;
uint8_t* g_arenaNext = nullptr;  // the next run, within the committed part
uint8_t* g_arenaEnd = nullptr;
uint8_t* g_rangeEnd = nullptr;
bool g_rangeFailed = false;

// Under AddressSanitizer, only while a test asks.
std::atomic<bool> g_poolsUnderAsan{false};

// Link k of a free slot: 0 the next slot of its list, 1 the next batch (or the
// slot's word).
inline void* LinkOf(void* slot, int k) {
  void** link = static_cast<void**>(slot) + k;
  POOL_UNPOISON(link, sizeof(void*));
  void* next;
  memcpy(&next, link, sizeof next);
  POOL_POISON(link, sizeof(void*));
  return next;
}
inline void SetLink(void* slot, int k, void* next) {
  void** link = static_cast<void**>(slot) + k;
  POOL_UNPOISON(link, sizeof(void*));
  memcpy(link, &next, sizeof next);
  POOL_POISON(link, sizeof(void*));
}

void PushBatch(size_t cls, void* list) {
  if (!list) return;
  PoolDepot& d = g_depots[cls];
  SpinLock lock(d.lock);
  SetLink(list, 1, d.batches);
  d.batches = list;
}

void* PopBatch(size_t cls) {
  PoolDepot& d = g_depots[cls];
  SpinLock lock(d.lock);
  void* batch = d.batches;
  if (batch) d.batches = LinkOf(batch, 1);
  return batch;
}

// A fresh run of the class, its slots poisoned; null when the system has no room.
uint8_t* TakeRun(size_t cls) {
  uint8_t* run;
  {
    SpinLock lock(g_arenaLock);
    if (g_arenaNext == g_arenaEnd) {
      if (!g_rangeEnd) {
        if (g_rangeFailed) return nullptr;
        auto* base = static_cast<uint8_t*>(platform::vm::Reserve(kPoolRange + kRunBytes));
        if (!base) {
          g_rangeFailed = true;
          return nullptr;
        }
        // Runs are found from a slot by rounding down: the range starts on a run.
        base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + kRunBytes - 1) &
                                          ~uintptr_t(kRunBytes - 1));
        g_arenaNext = g_arenaEnd = base;
        g_rangeEnd = base + kPoolRange;
        g_poolBase.store(reinterpret_cast<uintptr_t>(base), core::MemoryOrder::kRelease);
#if defined(MEMORY_POOL_POISON)
        // The leak checker scans what the objects in the range point to.
        __lsan_register_root_region(base, kPoolRange);
#endif
      }
      if (g_arenaEnd == g_rangeEnd || !platform::vm::Commit(g_arenaEnd, kArenaBytes))
        return nullptr;
      g_arenaEnd += kArenaBytes;
    }
    run = g_arenaNext;
    g_arenaNext += kRunBytes;
  }
  // Atomic: the figures may be read while a run is set up.
  __atomic_store_n(reinterpret_cast<uint64_t*>(run), RunMeta(cls), __ATOMIC_RELAXED);
  POOL_POISON(run + kRunLayout.slotStart[cls], kRunLayout.slotCount[cls] * cls * 16);
  return run;
}

// The slots left in the thread's runs, and its lists, go to the depots; no batch
// holds more than a list may, so a thread taking one has room for all of it.
void ReleaseThreadPools(ThreadState& ts) {
  for (size_t c = 1; c < kClassCount; ++c) {
    const size_t slotBytes = c * 16;
    void* list = ts.pools[c].head;
    size_t count = size_t(kPoolLimits.blocks[c] - ts.pools[c].room);
    for (uint8_t* slot = ts.runNext[c]; slot && slot + slotBytes <= ts.runEnd[c];
         slot += slotBytes) {
      if (count == kPoolLimits.blocks[c]) {
        PushBatch(c, list);
        list = nullptr;
        count = 0;
      }
      SetLink(slot, 0, list);
      SetLink(slot, 1, PooledFactsOf(slot).word);
      list = slot;
      ++count;
    }
    PushBatch(c, list);
    ts.pools[c].head = nullptr;
    ts.pools[c].room = 0;
    ts.runNext[c] = ts.runEnd[c] = nullptr;
  }
}

// Adds the live pooled slots of the category: every run taken so far, word by word.
void AddPooledStats(MemoryCategory category, MemoryCategoryStats& s) {
  uint8_t* run;
  uint8_t* end;
  {
    SpinLock lock(g_arenaLock);
    if (!g_rangeEnd) return;
    run = reinterpret_cast<uint8_t*>(g_poolBase.load(core::MemoryOrder::kRelaxed));
    end = g_arenaNext;
  }
  const uint16_t wanted = uint16_t(kSlotLive | category);
  for (; run < end; run += kRunBytes) {
    // 0 until the run's owner has set it up; its words are all 0 then.
    const size_t cls = __atomic_load_n(reinterpret_cast<uint64_t*>(run), __ATOMIC_RELAXED) & 0xFF;
    if (cls == 0) continue;
    const uint16_t* words = reinterpret_cast<const uint16_t*>(run + kRunMetaOffset);
    for (size_t i = 0, n = kRunLayout.slotCount[cls]; i < n; ++i) {
      const uint16_t word = LoadSlotWord(words + i);
      if ((word & (kSlotLive | kCategoryMask)) != wanted) continue;
      const size_t spare = SlotSpare(word);
      s.count += 1;
      s.bytes += int64_t(cls * 16 - spare);
      s.overhead += int64_t(spare);
    }
  }
}

// A slot of the class for this thread: its list, else a batch, else its run,
// else a new run. Null when the system has no room.
uint8_t* TakeSlot(ThreadState& ts, size_t cls) {
  const size_t slotBytes = cls * 16;
  if (!ts.pools[cls].head) {
    if (void* batch = PopBatch(cls)) {
      SetLink(batch, 1, PooledFactsOf(batch).word);
      size_t n = 0;
      for (void* s = batch; s; s = LinkOf(s, 0)) ++n;
      ts.pools[cls].head = batch;
      ts.pools[cls].room = uint16_t(n < kPoolLimits.blocks[cls] ? kPoolLimits.blocks[cls] - n : 0);
    }
  }
  if (void* slot = ts.pools[cls].head) {
    ts.pools[cls].head = LinkOf(slot, 0);
    ++ts.pools[cls].room;
    return static_cast<uint8_t*>(slot);
  }
  if (!ts.runNext[cls] || ts.runNext[cls] + slotBytes > ts.runEnd[cls]) {
    uint8_t* run = TakeRun(cls);
    if (!run) return nullptr;
    ts.runNext[cls] = run + kRunLayout.slotStart[cls];
    ts.runEnd[cls] = ts.runNext[cls] + kRunLayout.slotCount[cls] * slotBytes;
  }
  uint8_t* slot = ts.runNext[cls];
  ts.runNext[cls] += slotBytes;
  return slot;
}

// Blocks this big get pages of their own: the heap hands them out in small pages,
// whose first touches cost more than filling them (loaded resources are the
// common case). The block sits kMappedLead bytes into its span; an offset of 0,
// which no heap block has, marks it. Off under AddressSanitizer, which must see
// every block.
constexpr size_t kMappedMinSize = 32 * 1024;
constexpr size_t kMappedLead = MemoryManager::kMaxAlignment;
// A growing block moves to room (a span or a heap block) for this many times its request.
constexpr size_t kGrowthRoom = 2;
// A growing block of large pages takes more: its room costs only address space
// (or idle pages already in place), while each move copies megabytes. An array
// growing by three eighths to a million ints copied 5.1 MB a round with twice its
// room (more than a doubling vector's 4.2 MB) and with four times it copies 2 MB.
// Spans cut from regions keep twice: their room is pages another block could use.
constexpr size_t kLargeGrowthRoom = 4;
// A growing heap block that has to move at this size or more moves to a span in a
// region instead, and that span takes in the free pages after it as it grows: the
// heap moved such a block (a copy) whenever another block lay after its room, as
// one mostly does once the heap's free space is broken up. A 10,000-int array
// copied 27 KB a round in a fresh heap and 50 KB in a used one; now 11 KB in both.
constexpr size_t kSpanGrowthMinSize = 4096;

// Span sizes step by an eighth of their power of two, so a block of the same size
// (a resource loaded again) finds the span an earlier one left, at most 1/8 waste.
// Spans of a large page and more are mapped on large pages, which the system
// grants only whole. One large page translates what 512 small ones do, and
// address translation is what randomly read blocks (big hash tables, grids)
// wait for, so a span is rounded up to whole large pages where that adds no more
// than half the block.
constexpr size_t SpanBytes(size_t size) {
  const size_t n = kMappedLead + size;
  constexpr size_t kLarge = platform::vm::kLargePageSize;
  const size_t large = (n + kLarge - 1) & ~(kLarge - 1);
  if (large - n <= n / 2) return large;
  const size_t top = size_t(1) << (63 - __builtin_clzll(n));
  size_t step = top / 8;
  if (step < platform::vm::kPageSize) step = platform::vm::kPageSize;
  return (n + step - 1) & ~(step - 1);
}

// The size class of a span: eight a power of two.
constexpr size_t SpanClass(size_t bytes) {
  const int log = 63 - __builtin_clzll(bytes);
  return size_t(log) * 8 + ((bytes >> (log - 3)) & 7);
}

// Spans under a large page are carved from large-page regions (below), so their
// first touch costs no fault per small page.
void* TakeRegionSpan(size_t bytes);
void GiveRegionSpan(void* base, size_t bytes);
bool ExtendRegionSpan(void* base, size_t bytes, size_t newBytes);

// The span cache's and the regions' lock: held for a few list operations, never
// across a system call.
struct SpinGuard {
  explicit SpinGuard(std::atomic_flag& flag) : m_flag(flag) {
    while (m_flag.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~SpinGuard() { m_flag.clear(std::memory_order_release); }
  std::atomic_flag& m_flag;
};

// Recently freed spans, kept with their pages in place: a load/unload loop then
// touches memory that is already there instead of faulting fresh zero pages in.
// Bounded in bytes, the longest idle released first, and nothing is kept idle
// for more than a few seconds. An idle span holds its own links in its first bytes.
class SpanCache {
 public:
  static constexpr size_t kBudget = size_t(1) << 30;
  static constexpr int64_t kMaxIdleNs = 10'000'000'000;

  // A cached span of exactly `bytes`, the most recently freed one; null if none.
  // A class can hold two sizes (past 32 MB whole large pages fall between its
  // eighths), so the size is checked.
  void* Take(size_t bytes) {
    SpinGuard lock(m_lock);
    for (Node* n = m_classes[SpanClass(bytes)]; n; n = n->classNext) {
      if (n->bytes != bytes) continue;
      Unlink(n);
      return n;
    }
    return nullptr;
  }

  // The largest cached span of minBytes to maxBytes, its size in *bytes; null if none.
  void* TakeWithin(size_t minBytes, size_t maxBytes, size_t* bytes) {
    SpinGuard lock(m_lock);
    for (size_t c = SpanClass(maxBytes) + 1; c-- > SpanClass(minBytes);) {
      Node* best = nullptr;
      for (Node* n = m_classes[c]; n; n = n->classNext)
        if (n->bytes >= minBytes && n->bytes <= maxBytes && (!best || n->bytes > best->bytes))
          best = n;
      if (!best) continue;
      Unlink(best);
      *bytes = best->bytes;
      return best;
    }
    return nullptr;
  }

  // Keeps the span; releases whatever no longer fits the budget.
  void Put(void* base, size_t bytes) {
    if (bytes < platform::vm::kLargePageSize) {
      GiveRegionSpan(base, bytes);
      return;
    }
    if (bytes > kBudget / 4) {
      Unmap(base, bytes);
      return;
    }
    Node* evicted = nullptr;
    const int64_t now = NowNs();
    {
      SpinGuard lock(m_lock);
      while (m_oldest && (m_total + bytes > kBudget || now - m_oldest->freedAt > kMaxIdleNs)) {
        Node* old = m_oldest;
        Unlink(old);
        old->classNext = evicted;
        evicted = old;
      }
      Node* n = static_cast<Node*>(base);
      n->bytes = bytes;
      n->freedAt = now;
      n->newer = nullptr;
      n->older = m_newest;
      if (m_newest) m_newest->newer = n;
      else m_oldest = n;
      m_newest = n;
      Node*& head = m_classes[SpanClass(bytes)];
      n->classPrev = nullptr;
      n->classNext = head;
      if (head) head->classPrev = n;
      head = n;
      m_total += bytes;
    }
    while (evicted) {
      Node* next = evicted->classNext;
      Unmap(evicted, evicted->bytes);
      evicted = next;
    }
  }

  // Gives every cached span back to the system.
  void Clear() {
    for (;;) {
      Node* n;
      {
        SpinGuard lock(m_lock);
        n = m_oldest;
        if (!n) return;
        Unlink(n);
      }
      Unmap(n, n->bytes);
    }
  }

  size_t Total() {
    SpinGuard lock(m_lock);
    return m_total;
  }

  static void* Map(size_t bytes) {
    if (bytes >= platform::vm::kLargePageSize) return platform::vm::MapLarge(bytes);
    return TakeRegionSpan(bytes);
  }
  static void Unmap(void* base, size_t bytes) { platform::vm::Release(base, bytes); }

 private:
  static int64_t NowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
  }

  struct Node {
    size_t bytes;
    int64_t freedAt;
    Node* newer;
    Node* older;
    Node* classPrev;
    Node* classNext;
  };
  static_assert(sizeof(Node) <= kMappedLead, "the links fit before a block's header");

  void Unlink(Node* n) {
    if (n->newer) n->newer->older = n->older;
    else m_newest = n->older;
    if (n->older) n->older->newer = n->newer;
    else m_oldest = n->newer;
    if (n->classPrev) n->classPrev->classNext = n->classNext;
    else m_classes[SpanClass(n->bytes)] = n->classNext;
    if (n->classNext) n->classNext->classPrev = n->classPrev;
    m_total -= n->bytes;
  }

  std::atomic_flag m_lock = ATOMIC_FLAG_INIT;
  size_t m_total = 0;
  Node* m_newest = nullptr;
  Node* m_oldest = nullptr;
  Node* m_classes[64 * 8] = {};
};

// Never destroyed: blocks may be freed by static destructors after main.
SpanCache& Spans() {
  static SpanCache* cache = new (malloc(sizeof(SpanCache))) SpanCache;
  return *cache;
}

// Regions of one large page, each cut into spans of whole small pages, first fit.
// The region's first small page holds its map. Regions with room are listed; an
// emptied one goes to the span cache as a large-page span, under its budget and
// idle rule. The free pages of a region in use stay in place (giving them back
// would split its large page): for blocks loaded together they are few, as later
// spans fill the gaps of earlier ones.
class SpanRegions {
 public:
  static constexpr size_t kBytes = platform::vm::kLargePageSize;
  static constexpr size_t kPages = kBytes / platform::vm::kPageSize;
  // A region with fewer free pages than the smallest span is left off the list.
  static constexpr size_t kMinSpanPages = SpanBytes(kSpanGrowthMinSize) / platform::vm::kPageSize;

  void* Take(size_t bytes) {
    const size_t pages = bytes / platform::vm::kPageSize;
    // Span sizes under a large page stop well short of this; a region could not
    // hold more beside its map.
    if (pages == 0 || pages > kPages - 1) return nullptr;
    {
      SpinGuard lock(m_lock);
      for (Region* r = m_listed; r; r = r->next) {
        if (r->longestHint < pages) continue;
        size_t longest = 0;
        const size_t first = FindRun(r->used, pages, &longest);
        if (first == kPages) {
          r->longestHint = uint32_t(longest);
          continue;
        }
        return Use(r, first, pages);
      }
    }
    auto* r = static_cast<Region*>(Spans().Take(kBytes));
    if (!r) r = static_cast<Region*>(platform::vm::MapLarge(kBytes));
    if (!r) return nullptr;
    memset(r->used, 0, sizeof r->used);
    r->used[0] = 1;  // the map's own page
    r->freePages = uint32_t(kPages - 1);
    r->longestHint = r->freePages;
    r->listed = false;
    SpinGuard lock(m_lock);
    return Use(r, 1, pages);
  }

  // The span at base, of `bytes`, takes in the pages after it up to newBytes when
  // they are free; false, the span untouched, otherwise.
  bool Extend(void* base, size_t bytes, size_t newBytes) {
    const size_t pages = bytes / platform::vm::kPageSize;
    const size_t newPages = newBytes / platform::vm::kPageSize;
    const uintptr_t addr = reinterpret_cast<uintptr_t>(base);
    auto* r = reinterpret_cast<Region*>(addr & ~uintptr_t(kBytes - 1));
    const size_t first = (addr - reinterpret_cast<uintptr_t>(r)) / platform::vm::kPageSize;
    if (newPages <= pages || first + newPages > kPages) return false;
    SpinGuard lock(m_lock);
    for (size_t i = first + pages; i < first + newPages; ++i)
      if ((r->used[i >> 6] >> (i & 63)) & 1) return false;
    Mark(r->used, first + pages, newPages - pages, true);
    r->freePages -= uint32_t(newPages - pages);
    if (r->freePages < kMinSpanPages && r->listed) Unlink(r);
    return true;
  }

  void Give(void* base, size_t bytes) {
    const size_t pages = bytes / platform::vm::kPageSize;
    const uintptr_t addr = reinterpret_cast<uintptr_t>(base);
    auto* r = reinterpret_cast<Region*>(addr & ~uintptr_t(kBytes - 1));
    const size_t first = (addr - reinterpret_cast<uintptr_t>(r)) / platform::vm::kPageSize;
    {
      SpinGuard lock(m_lock);
      Mark(r->used, first, pages, false);
      r->freePages += uint32_t(pages);
      r->longestHint = r->freePages;
      if (r->freePages < kPages - 1) {
        if (!r->listed && r->freePages >= kMinSpanPages) Link(r);
        return;
      }
      if (r->listed) Unlink(r);
    }
    Spans().Put(r, kBytes);
  }

 private:
  struct Region {
    uint64_t used[kPages / 64];
    uint32_t freePages;
    uint32_t longestHint;  // no free run is longer
    bool listed;
    Region* prev;
    Region* next;
  };

  void* Use(Region* r, size_t first, size_t pages) {
    Mark(r->used, first, pages, true);
    r->freePages -= uint32_t(pages);
    if (r->freePages < kMinSpanPages) {
      if (r->listed) Unlink(r);
    } else if (!r->listed) {
      Link(r);
    }
    return reinterpret_cast<uint8_t*>(r) + first * platform::vm::kPageSize;
  }

  static void Mark(uint64_t* used, size_t first, size_t count, bool on) {
    for (size_t i = first; i < first + count; ++i) {
      const uint64_t bit = uint64_t(1) << (i & 63);
      if (on) used[i >> 6] |= bit;
      else used[i >> 6] &= ~bit;
    }
  }

  // The first run of `pages` free pages, kPages if none; *longest is then the
  // longest run there is.
  static size_t FindRun(const uint64_t* used, size_t pages, size_t* longest) {
    size_t run = 0;
    for (size_t i = 0; i < kPages; ++i) {
      const uint64_t word = used[i >> 6];
      if ((i & 63) == 0 && word == ~uint64_t(0)) {
        i += 63;
        run = 0;
        continue;
      }
      if ((word >> (i & 63)) & 1) {
        run = 0;
        continue;
      }
      if (++run > *longest) *longest = run;
      if (run == pages) return i + 1 - pages;
    }
    return kPages;
  }

  void Link(Region* r) {
    r->prev = nullptr;
    r->next = m_listed;
    if (m_listed) m_listed->prev = r;
    m_listed = r;
    r->listed = true;
  }
  void Unlink(Region* r) {
    if (r->prev) r->prev->next = r->next;
    else m_listed = r->next;
    if (r->next) r->next->prev = r->prev;
    r->listed = false;
  }

  std::atomic_flag m_lock = ATOMIC_FLAG_INIT;
  Region* m_listed = nullptr;
};

SpanRegions& Regions() {
  static SpanRegions* regions = new (malloc(sizeof(SpanRegions))) SpanRegions;
  return *regions;
}

void* TakeRegionSpan(size_t bytes) { return Regions().Take(bytes); }
bool ExtendRegionSpan(void* base, size_t bytes, size_t newBytes) {
  return Regions().Extend(base, bytes, newBytes);
}
void GiveRegionSpan(void* base, size_t bytes) { Regions().Give(base, bytes); }

// A live span keeps its size in its first word, where its links go once it is
// idle: a block that grew inside its span no longer tells the span's size.
inline void SetLiveSpanBytes(uint8_t* base, size_t bytes) { memcpy(base, &bytes, sizeof bytes); }
inline size_t LiveSpanBytes(const void* block) {
  size_t bytes;
  memcpy(&bytes, static_cast<const uint8_t*>(block) - kMappedLead, sizeof bytes);
  return bytes;
}

// A span of `bytes`: a cached one, else fresh pages. Null when the system has none.
uint8_t* TakeOrMapSpan(size_t bytes) {
  SpanCache& spans = Spans();
  // Spans under a large page are never cached whole: their regions keep them.
  auto* base =
      bytes < platform::vm::kLargePageSize ? nullptr : static_cast<uint8_t*>(spans.Take(bytes));
  if (!base) base = static_cast<uint8_t*>(SpanCache::Map(bytes));
  if (!base) {
    // Idle spans may be what the system is short of.
    spans.Clear();
    base = static_cast<uint8_t*>(SpanCache::Map(bytes));
  }
  return base;
}

// Any alignment and size: the block is placed inside a heap block big enough to
// align it and hold the header.
__attribute__((noinline)) void* AllocGeneral(ThreadState& ts, size_t size, size_t alignment,
                                             MemoryCategory category) {
  if (kUseCache && size >= kMappedMinSize && size <= SIZE_MAX / 4) {
    const size_t bytes = SpanBytes(size);
    uint8_t* base = TakeOrMapSpan(bytes);
    if (!base) return nullptr;
    SetLiveSpanBytes(base, bytes);
    uint8_t* block = base + kMappedLead;
    WriteHeader(block, size, alignment, 0, kMappedLead, category);
    AddCounts(ts, category, 1, int64_t(size), int64_t(kMappedLead));
    return block;
  }
  const size_t overhead = alignment + kHeaderSize;
  if (size > SIZE_MAX - overhead) return nullptr;
  uint8_t* heap = static_cast<uint8_t*>(malloc(size + overhead));
  if (!heap) return nullptr;
  uintptr_t addr = (reinterpret_cast<uintptr_t>(heap) + kHeaderSize + alignment - 1) &
                   ~(uintptr_t(alignment) - 1);
  uint8_t* block = reinterpret_cast<uint8_t*>(addr);
  WriteHeader(block, size, alignment, size_t(block - heap), overhead, category);
  AddCounts(ts, category, 1, int64_t(size), int64_t(overhead));
  return block;
}

}  // namespace

void (*OutOfMemoryHandler)() = nullptr;

namespace {
thread_local FailedAllocation t_lastFailure{0, MemoryCategory(0)};
}  // namespace

FailedAllocation LastFailedAllocation() { return t_lastFailure; }

namespace memory_detail {

// Everything Alloc does; the inline part serves only the common case.
void* AllocSlow(size_t size, size_t alignment, MemoryCategory category) {
  if (alignment < 2) alignment = 1;
  if (__builtin_expect(!IsValidAlignment(alignment) || category >= kMemoryCategoryCount, 0)) {
    LOG_ERROR(kLogCh_Default, "MemoryManager: refused alignment %zu / category %u", alignment,
              unsigned(category));
    return nullptr;
  }
  ThreadState& ts = t_state;
  if (!kUseCache || alignment > kCachedOffset || size > kCachedMaxSize || ts.retired) {
    void* block = AllocGeneral(ts, size, alignment, category);
    if (!block) t_lastFailure = FailedAllocation{size, category};
    return block;
  }
  const size_t cls = ClassOf(size);
  uint8_t* heap = static_cast<uint8_t*>(ts.lists[cls]);
  if (heap) {
    memcpy(&ts.lists[cls], heap, sizeof(void*));
    --ts.listCounts[cls];
  } else {
    heap = static_cast<uint8_t*>(malloc(kCachedOffset + cls * 16));
    if (!heap) {
      t_lastFailure = FailedAllocation{size, category};
      return nullptr;
    }
  }
  uint8_t* block = heap + kCachedOffset;
  const size_t overhead = kCachedOffset + cls * 16 - size;
  WriteHeader(block, size, alignment, kCachedOffset, overhead, category);
  AddCounts(ts, category, 1, int64_t(size), int64_t(overhead));
  return block;
}

void FreeSlow(void* block) {
  const Header h = ReadHeader(block);
  ThreadState& ts = t_state;
  if (h.category & kLibraryBlock) g_libraryBlocks.fetch_sub(1, std::memory_order_relaxed);
  AddCounts(ts, h.category & kCategoryMask, -1, -int64_t(h.size), -int64_t(h.overhead));
  if (h.offset == 0) {
    Spans().Put(static_cast<uint8_t*>(block) - kMappedLead, LiveSpanBytes(block));
    return;
  }
  uint8_t* heap = static_cast<uint8_t*>(block) - h.offset;
  // Every block with this offset and a small size sits in a heap block of at
  // least offset + its class's bytes, whichever path made it.
  if (kUseCache && h.offset == kCachedOffset && h.size <= kCachedMaxSize && !ts.retired) {
    const size_t cls = ClassOf(h.size);
    if (ts.listCounts[cls] < kClassLimits.blocks[cls]) {
      memcpy(heap, &ts.lists[cls], sizeof(void*));
      ts.lists[cls] = heap;
      ++ts.listCounts[cls];
      return;
    }
  }
  free(heap);
}

void* AllocPooledSlow(size_t size, MemoryCategory category) {
  ThreadState& ts = t_state;
  const bool pools = kUseCache || g_poolsUnderAsan.load(std::memory_order_relaxed);
  // A thread keeps slots only once its exit hook will hand them back.
  if (!pools || size - 1 >= kCachedMaxSize || category >= kMemoryCategoryCount ||
      (!ts.counters && !AcquireThreadBlock(ts)))
    return AllocSlow(size, kCachedOffset, category);
  const size_t cls = ClassOf(size);
  uint8_t* slot = TakeSlot(ts, cls);
  // No range, or no room in it: the heap serves.
  if (!slot) return AllocSlow(size, kCachedOffset, category);
  POOL_UNPOISON(slot, size);
  StoreSlotWord(PooledFactsOf(slot).word, SlotWord(size, cls, category));
  return slot;
}

void FreeOutOfLine(void* block) { MemoryManager::Instance().Free(block); }

void FreePooledSlow(void* block) {
  ThreadState& ts = t_state;
  const PooledFacts f = PooledFactsOf(block);
  StoreSlotWord(f.word, 0);
  POOL_POISON(block, f.cls * 16);
  // A thread without its exit hook (or exiting) keeps no slot.
  if (!ts.counters && !AcquireThreadBlock(ts)) {
    SetLink(block, 0, nullptr);
    PushBatch(f.cls, block);
    return;
  }
  if (ts.pools[f.cls].room == 0) {
    PushBatch(f.cls, ts.pools[f.cls].head);
    ts.pools[f.cls].head = nullptr;
    ts.pools[f.cls].room = kPoolLimits.blocks[f.cls];
  }
  // As in the inline free: two plain stores for the allocation to read back.
  void* next = ts.pools[f.cls].head;
  __asm__("" : "+r"(next));
  SetLink(block, 0, next);
  SetLink(block, 1, f.word);
  ts.pools[f.cls].head = block;
  --ts.pools[f.cls].room;
}

void* AllocRetry(size_t size, size_t alignment, MemoryCategory category) {
  MemoryManager& mm = MemoryManager::Instance();
  if (OutOfMemoryHandler) OutOfMemoryHandler();
  if (void* p = mm.Alloc(size, alignment, category)) return p;
  FatalError("Out of memory: %zu bytes (alignment %zu) in category \"%s\"", size, alignment,
             MemoryManager::CategoryName(category));
}

void* AllocPlainNew(size_t size, size_t alignment, const void* caller, bool mayFail) {
  MemoryManager& mm = MemoryManager::Instance();
  void* block = mm.Alloc(size, alignment, kMem_TitleMisc);
  if (!block && mayFail) {
    if (OutOfMemoryHandler) OutOfMemoryHandler();
    return nullptr;
  }
  if (!block) block = AllocRetry(size, alignment, kMem_TitleMisc);
  if (!IsProgramCode(caller)) {
    static_cast<uint8_t*>(block)[-1] |= kLibraryBlock;
    g_libraryBlocks.fetch_add(1, std::memory_order_relaxed);
  }
  return block;
}

}  // namespace memory_detail

namespace {

// *applies tells a refusal from a heap out of room. The heap is asked for `room`
// bytes (at least newSize) so that growth can leave room for more.
void* ResizeOwnHeapBlock(void* block, size_t newSize, size_t room, bool* applies) {
  using namespace memory_detail;
  *applies = false;
  if (MemoryManager::IsPooledBlock(block)) return nullptr;
  const Header h = ReadHeader(block);
  const size_t overhead = size_t(h.alignment) + kHeaderSize;
  const bool heapBlock = h.offset != 0 && h.size > kCachedMaxSize && h.overhead == overhead;
  const bool heapSize = newSize > kCachedMaxSize && (!kUseCache || newSize < kMappedMinSize) &&
                        room <= SIZE_MAX - overhead;
  if (!heapBlock || !heapSize) return nullptr;
  *applies = true;
  uint8_t* heap =
      static_cast<uint8_t*>(realloc(static_cast<uint8_t*>(block) - h.offset, room + overhead));
  if (!heap) return nullptr;
  const uintptr_t addr = (reinterpret_cast<uintptr_t>(heap) + kHeaderSize + h.alignment - 1) &
                         ~(uintptr_t(h.alignment) - 1);
  uint8_t* fresh = reinterpret_cast<uint8_t*>(addr);
  const size_t offset = size_t(fresh - heap);
  // The heap keeps its own alignment, so the block seldom shifts.
  if (offset != h.offset) memmove(fresh, heap + h.offset, h.size < newSize ? h.size : newSize);
  WriteHeader(fresh, newSize, h.alignment, offset, overhead, h.category);
  AddCounts(t_state, h.category & kCategoryMask, 0, int64_t(newSize) - int64_t(h.size), 0);
  return fresh;
}

// A heap block laid out as GrowHeapBlock and AllocGeneral make them.
inline bool IsGrownHeapBlock(const memory_detail::Header& h) {
  using namespace memory_detail;
  return h.offset != 0 && h.size > kCachedMaxSize && h.overhead == h.alignment + kHeaderSize;
}

// The block at newSize when its heap block has the room; null otherwise.
void* GrowInHeapRoom(const memory_detail::Header& h, size_t newSize, void* block) {
  using namespace memory_detail;
  if (!IsGrownHeapBlock(h) ||
      malloc_usable_size(static_cast<uint8_t*>(block) - h.offset) < h.offset + newSize)
    return nullptr;
  WriteHeader(block, newSize, h.alignment, h.offset, h.overhead, h.category);
  AddCounts(t_state, h.category, 0, int64_t(newSize - h.size), 0);
  return block;
}

// A growing block of the heap's sizes under kSpanGrowthMinSize, as GrowBlock takes
// it: a block that grew once tends to grow again (a full array), so it gets room
// for more, as a growing span does, and grows inside that room without asking the
// heap. An array's growth by three eighths then calls the heap every third growth,
// not every one. The room is not counted: the tally keeps the requested bytes, as
// for a span.
void* GrowHeapBlock(const Header& h, size_t newSize, void* block) {
  using namespace memory_detail;
  if (newSize <= kCachedMaxSize) return nullptr;  // a small block keeps its class
  const size_t overhead = size_t(h.alignment) + kHeaderSize;
  const size_t room =
      kGrowthRoom * newSize < kMappedMinSize ? kGrowthRoom * newSize : kMappedMinSize - 1;
  if (IsGrownHeapBlock(h)) {
    if (void* grown = GrowInHeapRoom(h, newSize, block)) return grown;
    bool applies;
    return ResizeOwnHeapBlock(block, newSize, room, &applies);
  }
  // Any other block (one of the per-thread caches' small ones, most often) moves
  // to a heap block with room; a span (offset 0) is never one of the heap's sizes.
  if (h.offset == 0) return nullptr;
  auto* heap = static_cast<uint8_t*>(malloc(room + overhead));
  if (!heap) return nullptr;
  const uintptr_t addr = (reinterpret_cast<uintptr_t>(heap) + kHeaderSize + h.alignment - 1) &
                         ~(uintptr_t(h.alignment) - 1);
  uint8_t* fresh = reinterpret_cast<uint8_t*>(addr);
  WriteHeader(fresh, newSize, h.alignment, size_t(fresh - heap), overhead, h.category);
  AddCounts(t_state, h.category, 1, int64_t(newSize), int64_t(overhead));
  memcpy(fresh, block, h.size);
  MemoryManager::Instance().Free(block);
  return fresh;
}

}  // namespace

void* ResizeHeapBlock(size_t newSize, void* block) {
  bool applies;
  return block && newSize ? ResizeOwnHeapBlock(block, newSize, newSize, &applies) : nullptr;
}

void* GrowBlock(size_t newSize, void* block) {
  using namespace memory_detail;
  if (!block || MemoryManager::IsPooledBlock(block)) return nullptr;
  const Header h = ReadHeader(block);
  // A library's block keeps its own tally: the plain path.
  if (newSize <= h.size || (h.category & kLibraryBlock)) return nullptr;
  // The checker sees each block at exactly its size: no room there.
  if (!kUseCache) return ResizeHeapBlock(newSize, block);
  if (h.offset != 0 && newSize < kMappedMinSize) {
    if (newSize < kSpanGrowthMinSize) return GrowHeapBlock(h, newSize, block);
    if (void* grown = GrowInHeapRoom(h, newSize, block)) return grown;
  }
  if (newSize > SIZE_MAX / 8) return nullptr;
  ThreadState& ts = t_state;
  if (h.offset == 0) {
    const size_t have = LiveSpanBytes(block);
    bool grown = kMappedLead + newSize <= have;
    // A region's span takes in the free pages after it, room to spare first.
    if (!grown && have < platform::vm::kLargePageSize) {
      uint8_t* base = static_cast<uint8_t*>(block) - kMappedLead;
      for (const size_t want : {SpanBytes(kGrowthRoom * newSize), SpanBytes(newSize)}) {
        if (want >= platform::vm::kLargePageSize || !ExtendRegionSpan(base, have, want)) continue;
        SetLiveSpanBytes(base, want);
        grown = true;
        break;
      }
    }
    if (grown) {
      WriteHeader(block, newSize, h.alignment, 0, kMappedLead, h.category);
      AddCounts(ts, h.category, 0, int64_t(newSize - h.size), 0);
      return block;
    }
  }
  // A block that grew once tends to grow again: it takes a span with room to spare,
  // an idle one whose pages are in place, else fresh address space (whose pages
  // cost nothing until touched), so the next growths stay where they are. Idle
  // spans are all of a large page or more.
  const size_t least = SpanBytes(newSize);
  const size_t room = least >= platform::vm::kLargePageSize ? kLargeGrowthRoom : kGrowthRoom;
  size_t bytes = 0;
  uint8_t* base = nullptr;
  if (room * least >= platform::vm::kLargePageSize)
    base = static_cast<uint8_t*>(Spans().TakeWithin(least, room * least, &bytes));
  if (!base) {
    bytes = SpanBytes(room * newSize);
    base = static_cast<uint8_t*>(SpanCache::Map(bytes));
  }
  if (!base) {
    bytes = least;
    base = TakeOrMapSpan(bytes);
  }
  if (!base) return nullptr;
  SetLiveSpanBytes(base, bytes);
  uint8_t* fresh = base + kMappedLead;  // aligned to every alignment a block may ask
  WriteHeader(fresh, newSize, h.alignment, 0, kMappedLead, h.category);
  AddCounts(ts, h.category, 1, int64_t(newSize), int64_t(kMappedLead));
  memcpy(fresh, block, h.size);
  MemoryManager::Instance().Free(block);
  return fresh;
}

void* MemoryManager::Realloc(size_t newSize, void* block) {
  if (newSize == 0) {
    Free(block);
    return nullptr;
  }
  if (!block) return Alloc(newSize, kDefaultAlignment, kMem_Misc);
  bool applies;
  if (void* resized = ResizeOwnHeapBlock(block, newSize, newSize, &applies)) return resized;
  if (applies) return nullptr;  // the heap has no room: neither would a fresh block
  const size_t size = BlockSize(block);
  void* fresh = Alloc(newSize, BlockAlignment(block), BlockCategory(block));
  if (!fresh) return nullptr;
  memcpy(fresh, block, size < newSize ? size : newSize);
  Free(block);
  return fresh;
}

void MemoryManager::SetPoolsUnderAddressSanitizer(bool on) {
  g_poolsUnderAsan.store(on, std::memory_order_relaxed);
}

bool MemoryManager::IsPooledBlock(const void* block) { return PoolOffset(block) < kPoolRange; }

size_t MemoryManager::BlockSize(const void* block) {
  if (IsPooledBlock(block)) {
    const PooledFacts f = PooledFactsOf(block);
    return f.cls * 16 - SlotSpare(LoadSlotWord(f.word));
  }
  return ReadHeader(block).size;
}
size_t MemoryManager::BlockAlignment(const void* block) {
  if (IsPooledBlock(block)) return kCachedOffset;
  return ReadHeader(block).alignment;
}
MemoryCategory MemoryManager::BlockCategory(const void* block) {
  if (IsPooledBlock(block)) return MemoryCategory(LoadSlotWord(PooledFactsOf(block).word) & 0x3F);
  return MemoryCategory(ReadHeader(block).category & kCategoryMask);
}

const char* MemoryManager::CategoryName(MemoryCategory category) {
  return category < kMemoryCategoryCount ? kCategoryNames[category] : "?";
}

MemoryCategoryStats MemoryManager::Stats(MemoryCategory category) const {
  MemoryCategoryStats s{CategoryName(category), 0, 0, 0};
  if (category >= kMemoryCategoryCount) return s;
  auto add = [&](const CounterBlock& b) {
    s.count += b.values[category][kCount].load(std::memory_order_relaxed);
    s.bytes += b.values[category][kBytes].load(std::memory_order_relaxed);
    s.overhead += b.values[category][kOverhead].load(std::memory_order_relaxed);
  };
  add(g_sharedBlock);
  for (CounterBlock* b = g_allBlocks.load(std::memory_order_acquire); b; b = b->next) add(*b);
  AddPooledStats(category, s);
  return s;
}

int64_t MemoryManager::LibraryBlocks() const {
  return g_libraryBlocks.load(std::memory_order_relaxed);
}

void MemoryManager::CountExternal(MemoryCategory category, int64_t count, int64_t bytes) {
  if (category < kMemoryCategoryCount) AddCounts(t_state, category, count, bytes, 0);
}

size_t MemoryManager::IdleSpanBytes() const { return Spans().Total(); }

void MemoryManager::ReleaseIdleSpans() { Spans().Clear(); }

char* StrDup(const char* text, MemoryCategory category) {
  if (!text) return nullptr;
  const size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(AllocOrDie(n, 16, category));
  memcpy(copy, text, n);
  return copy;
}

// Plain new-expressions land in "Title Misc"; engine code passes its own category.
void* operator new(size_t size) {
  return AllocPlainNew(size, 16, __builtin_return_address(0), false);
}
void* operator new[](size_t size) {
  return AllocPlainNew(size, 16, __builtin_return_address(0), false);
}
static size_t SupportedAlignment(std::align_val_t al) {
  if (size_t(al) > MemoryManager::kMaxAlignment)
    FatalError("operator new: alignment %zu is above the supported %zu", size_t(al),
               MemoryManager::kMaxAlignment);
  return size_t(al);
}
void* operator new(size_t size, std::align_val_t al) {
  return AllocPlainNew(size, SupportedAlignment(al), __builtin_return_address(0), false);
}
void* operator new[](size_t size, std::align_val_t al) {
  return AllocPlainNew(size, SupportedAlignment(al), __builtin_return_address(0), false);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return AllocPlainNew(size, 16, __builtin_return_address(0), true);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return AllocPlainNew(size, 16, __builtin_return_address(0), true);
}
void operator delete(void* p) noexcept { MemoryManager::Instance().Free(p); }
void operator delete[](void* p) noexcept { MemoryManager::Instance().Free(p); }
void operator delete(void* p, size_t) noexcept { MemoryManager::Instance().Free(p); }
void operator delete[](void* p, size_t) noexcept { MemoryManager::Instance().Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { MemoryManager::Instance().Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { MemoryManager::Instance().Free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  MemoryManager::Instance().Free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  MemoryManager::Instance().Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryManager::Instance().Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  MemoryManager::Instance().Free(p);
}
void operator delete(void* p, MemoryCategory) noexcept { MemoryManager::Instance().Free(p); }
void operator delete[](void* p, MemoryCategory) noexcept { MemoryManager::Instance().Free(p); }
void operator delete(void* p, PooledIn) noexcept { MemoryManager::Instance().Free(p); }

PageReserve::PageReserve(size_t size, MemoryCategory category)
    : m_reserved((size + kPageSize - 1) & ~(kPageSize - 1)), m_category(category) {
  m_base = m_reserved ? platform::vm::Reserve(m_reserved) : nullptr;
  if (!m_base) m_reserved = 0;
}

PageReserve::~PageReserve() { platform::vm::Release(m_base, m_reserved); }

bool PageReserve::Commit(size_t size) {
  if (size > SIZE_MAX - kPageSize) return false;
  const size_t rounded = (size + kPageSize - 1) & ~(kPageSize - 1);
  uint8_t* base = static_cast<uint8_t*>(m_base);
  if (rounded > m_committed) {
    if (rounded > m_reserved) return false;
    if (!platform::vm::Commit(base + m_committed, rounded - m_committed)) return false;
    m_committed = rounded;
  } else if (rounded + kShrinkSlack < m_committed) {
    if (!platform::vm::Decommit(base + rounded, m_committed - rounded)) return false;
    m_committed = rounded;
  }
  return true;
}
