#pragma once
// Every engine allocation goes through MemoryManager: blocks are aligned, tagged
// with a MemoryCategory, and counted live per category. All operations are
// thread-safe; the counters are kept per thread so allocating threads never
// share a cache line.
#include <cstddef>
#include <cstdint>
#include <new>

#include "core/Atomic.h"

// clang-format off
#define MEMORY_CATEGORY_LIST(X)          \
  X(Misc, "Misc")                        \
  X(Lua, "Lua")                          \
  X(Pool, "Pool")                        \
  X(TitleMisc, "Title Misc")             \
  X(App, "App")                          \
  X(ResourcePool, "ResourcePool")        \
  X(Mesh, "Mesh")                        \
  X(Texture, "Texture")                  \
  X(RenderTarget, "RenderTarget")        \
  X(Blendshapes, "Blendshapes")          \
  X(Graphics, "Graphics")                \
  X(SceneGraph, "SceneGraph")            \
  X(Particle, "Particle")                \
  X(Effect, "Effect")                    \
  X(Terrain, "Terrain")                  \
  X(TerrainVB, "Terrain VB")             \
  X(AmbMesh, "AmbMesh")                  \
  X(Postprocess, "Postprocess")          \
  X(Material, "Material")                \
  X(CommandBuffer, "CommandBuffer")      \
  X(Sound, "Sound")                      \
  X(Voice, "Voice")                      \
  X(AnimRuntime, "Anim Runtime")         \
  X(AnimData, "Anim Data")               \
  X(PhysicsRuntime, "Physics Runtime")   \
  X(PhysicsData, "Physics Data")         \
  X(StaticCollision, "Static Collision") \
  X(Bullet, "Bullet")                    \
  X(VerletSim, "VerletSim")              \
  X(HLG, "HLG")                          \
  X(TerrainGraph, "TerrainGraph")        \
  X(GraphSearch, "GraphSearch")          \
  X(NavMesh, "NavMesh")                  \
  X(Navigation, "Navigation")            \
  X(RsrcSystem, "Rsrc System")           \
  X(RsrcPaths, "Rsrc Paths")             \
  X(RsrcClump, "Rsrc Clump")             \
  X(GameRsrc, "Game Rsrc")               \
  X(Prototype, "Prototype")              \
  X(Entity, "Entity")                    \
  X(Object, "Object")                    \
  X(Level, "Level")                      \
  X(Attribute, "Attribute")              \
  X(Thread, "Thread")                    \
  X(Malloc, "Malloc")                    \
  X(String, "String")                    \
  X(Name, "Name")                        \
  X(Localization, "Localization")        \
  X(Network, "Network")                  \
  X(SyncTrace, "SyncTrace")              \
  X(Input, "Input")                      \
  X(Flash, "Flash")                      \
  X(Video, "Video")                      \
  X(Stats, "Stats")                      \
  X(Gameplay, "Gameplay")                \
  X(AI, "AI")                            \
  X(Cutscene, "Cutscene")                \
  X(DebugUI, "Debug UI")                 \
  X(File, "File")                        \
  X(Debug, "Debug")                      \
  X(Container, "Container")              \
  X(ZLib, "ZLib")                        \
  X(Temp1, "Temp 1")                     \
  X(Unknown, "Unknown")
// clang-format on

enum MemoryCategory : uint8_t {
#define X(id, text) kMem_##id,
  MEMORY_CATEGORY_LIST(X)
#undef X
      kMemoryCategoryCount
};
static_assert(kMemoryCategoryCount == 64, "arrays keep the category in 6 bits");

// Live totals of one category, summed over every thread.
struct MemoryCategoryStats {
  const char* name;
  int64_t count;     // live blocks
  int64_t bytes;     // live requested bytes
  int64_t overhead;  // live alignment and header bytes
};

class MemoryManager {
 public:
  static constexpr size_t kMaxAlignment = 128;
  static constexpr size_t kDefaultAlignment = 16;

  static MemoryManager& Instance() {
    static MemoryManager instance;  // empty: constant-initialised, no guard
    return instance;
  }

  // alignment below 2 means byte alignment; anything else must be a power of two
  // up to kMaxAlignment. Null when the heap has no room or the request is refused.
  inline void* Alloc(size_t size, size_t alignment, MemoryCategory category);
  // Reflected objects (entities, components, states): alignment 16, and blocks up
  // to the small-block limit come from pools by size class, carved in runs per
  // thread, so objects made one after another lie together and a pass over them
  // walks dense memory. Freed through Free, on any thread; counted as Alloc's.
  inline void* AllocPooled(size_t size, MemoryCategory category);
  // Null is accepted and ignored.
  inline void Free(void* block);
  // Free for blocks that are mostly pooled (reflected objects) of a size known
  // where it is called (a delete's): only the pooled common case is inline, the
  // rest is a call. A block made with another size is freed all the same, by the
  // call. Null is accepted and ignored.
  static inline void FreeObject(void* block, size_t size);
  // Size 0 frees and returns null. On failure returns null and leaves the old
  // block untouched. A null block allocates (alignment 16, category Misc).
  void* Realloc(size_t newSize, void* block);

  // Under AddressSanitizer pools are off (each object is a heap block the checker
  // watches) unless a test turns them on; their free slots are then poisoned, so a
  // use after free is still caught. Other builds always pool; this does nothing there.
  static void SetPoolsUnderAddressSanitizer(bool on);
  // Whether a live block came from a pool.
  static bool IsPooledBlock(const void* block);

  // Facts of a live block from its header.
  static size_t BlockSize(const void* block);
  static size_t BlockAlignment(const void* block);
  static MemoryCategory BlockCategory(const void* block);

  static const char* CategoryName(MemoryCategory category);
  // Walks every pooled run's slot words besides summing the threads' counters:
  // meant for reports and checks, not for every frame.
  MemoryCategoryStats Stats(MemoryCategory category) const;

  // Counts memory a subsystem takes from the system itself (memory spaces), so
  // category totals stay whole: count blocks and bytes are added (negative to
  // take away), with no overhead. Thread-safe.
  void CountExternal(MemoryCategory category, int64_t count, int64_t bytes);

  // Live blocks that code outside the program (a graphics driver's compiler, the
  // C++ runtime) took through the plain operator new. They count in "Title Misc"
  // too, and a library may keep them for the life of the process.
  int64_t LibraryBlocks() const;

  // Blocks of 32 KB and more have pages of their own; freed ones are kept for
  // reuse up to a bound (1 GB, none idle longer than 10 s). These answer the bytes kept idle and
  // give them all back to the system. Thread-safe.
  size_t IdleSpanBytes() const;
  void ReleaseIdleSpans();
};

// Called when an allocation that must not fail returned null; null at start.
extern void (*OutOfMemoryHandler)();

// Inline so that the common case costs no call: most blocks are small and short-lived.
namespace memory_detail {

// Block layout: [heap padding][size: 8][alignment][offset][overhead][category][block...]
// The category byte's top bit marks a block a library took (see LibraryBlocks).
// The header sits just before the block, so Free needs no lookup. The size is kept
// so that Free subtracts exactly what Alloc added.
//
// Small blocks (up to kCachedMaxSize, alignment up to 16) come from a per-thread
// cache of heap blocks sorted by size class; each such heap block starts 16 bytes
// before the block it serves, so any block with offset 16 and a small size can go
// back on the freeing thread's list and serve a later request of its class. The
// cache is off under AddressSanitizer, which must see every block come and go.
constexpr size_t kHeaderSize = 12;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUseCache = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUseCache = false;
#else
constexpr bool kUseCache = true;
#endif
#else
constexpr bool kUseCache = true;
#endif
constexpr uint8_t kLibraryBlock = 0x80;
constexpr uint8_t kCategoryMask = 0x3F;
constexpr size_t kCachedOffset = 16;
// Entities (about 800 bytes) are made and freed by the thousand while a level
// spawns: their class is cached too.
constexpr size_t kCachedMaxSize = 1024;
constexpr size_t kClassCount = kCachedMaxSize / 16 + 1;  // class c holds 16 * c bytes
constexpr size_t kClassBudget = 8192;                    // bytes a thread keeps idle in one class

// Pooled blocks carry no header: they lie in one reserved address range, cut into
// runs of kRunBytes, each of one size class. A run starts with one 8-byte word (its
// class, and the reciprocal and bias that take a slot's offset in the run straight
// to its word) and one 16-bit word a slot, then its slots from a cache-line
// boundary, so a block of 64 bytes takes one line. A live slot's word holds the
// category, the slot's bytes beyond the size and a live mark; a free slot's is 0.
// Pooled blocks are not counted as they come and go: the category figures walk the
// runs' words when read, which reports do seldom, while objects are made by the
// thousand. A thread keeps up to kPoolBudget bytes of freed slots a class, then
// hands the lot to a shared depot; a thread counts the room left on its list, which
// stays 0 until the thread can hand its slots back at exit, so one test tells a
// free it may keep the slot.
constexpr size_t kRunBytes = 16 * 1024;
constexpr uintptr_t kPoolRange = uintptr_t(1) << 34;
constexpr size_t kPoolBudget = 65536;
constexpr size_t kRunMetaOffset = 8;
constexpr uint16_t kSlotLive = 0x8000;
constexpr unsigned kSlotSpareShift = 6;  // the slot's bytes beyond the size, 0-15

// Words are written by the thread using the slot and read by whichever thread
// sums the figures: relaxed atomics, plain moves on this machine.
inline uint16_t SlotWord(size_t size, size_t cls, unsigned category) {
  return uint16_t(kSlotLive | (cls * 16 - size) << kSlotSpareShift | category);
}
inline void StoreSlotWord(uint16_t* word, uint16_t value) {
  __atomic_store_n(word, value, __ATOMIC_RELAXED);
}
inline uint16_t LoadSlotWord(const uint16_t* word) {
  return __atomic_load_n(word, __ATOMIC_RELAXED);
}
inline size_t SlotSpare(uint16_t word) { return (word >> kSlotSpareShift) & 0xF; }

struct RunLayout {
  uint16_t slotStart[kClassCount] = {};
  uint16_t slotCount[kClassCount] = {};
  // word = run + wordBias + 2 * ((offset in run * reciprocal) >> 32), exactly for a
  // slot's start: the slots before the first one count in the bias.
  uint32_t reciprocal[kClassCount] = {};
  int16_t wordBias[kClassCount] = {};
  constexpr RunLayout() {
    for (size_t c = 1; c < kClassCount; ++c) {
      size_t n = kRunBytes / (c * 16);
      while (n && (((kRunMetaOffset + 2 * n + 63) & ~size_t(63)) + n * c * 16 > kRunBytes)) --n;
      slotCount[c] = uint16_t(n);
      slotStart[c] = uint16_t((kRunMetaOffset + 2 * n + 63) & ~size_t(63));
      reciprocal[c] = uint32_t(((uint64_t(1) << 32) + c * 16 - 1) / (c * 16));
      wordBias[c] = int16_t(int(kRunMetaOffset) - 2 * int(slotStart[c] / (c * 16)));
    }
  }
};
inline constexpr RunLayout kRunLayout;

// The base of the pool range; until it is reserved, a value no block's address
// lies just above.
extern core::Atomic<uintptr_t> g_poolBase;

// Blocks a thread keeps idle in each class: a table, as a division per free costs
// more than the rest of the free.
struct ClassLimits {
  uint16_t blocks[kClassCount] = {};
  constexpr explicit ClassLimits(size_t budget) {
    for (size_t c = 0; c < kClassCount; ++c)
      blocks[c] = uint16_t(budget / (kCachedOffset + c * 16));
  }
};
inline constexpr ClassLimits kClassLimits(kClassBudget);
inline constexpr ClassLimits kPoolLimits(kPoolBudget);

inline size_t ClassOf(size_t size) { return (size + 15) >> 4; }

// Per-thread counter blocks. Only the owning thread writes a block (plain load and
// store, no locked instruction); readers sum every block with relaxed loads. A
// thread's block goes back to the free list when it exits and keeps its values,
// so the sums stay right when another thread takes it over.
enum { kCount, kBytes, kOverhead, kFieldCount };
struct CounterBlock {
  core::Atomic<int64_t> values[kMemoryCategoryCount][kFieldCount];
  CounterBlock* next;  // every block ever made
  CounterBlock* nextFree;
  bool inUse;
};

// A thread's free pooled slots of one class, linked through their first word, and
// how many more the list may take; side by side, as a free touches both.
struct PoolList {
  void* head;
  uint16_t room;
};

// Everything a thread keeps for itself. Trivially constructed and destroyed, so
// reaching it costs no guard; an owner object hands it back at thread exit.
struct ThreadState {
  CounterBlock* counters;  // null until first use
  bool retired;            // the thread is exiting: no cache, shared counters
  bool ownerRegistered;
  void* lists[kClassCount];  // free heap blocks, linked through their first word
  uint16_t listCounts[kClassCount];
  PoolList pools[kClassCount];
  uint8_t* runNext[kClassCount];  // the rest of this thread's current run of slots
  uint8_t* runEnd[kClassCount];
};
// Every program links the engine in statically: the state sits at a fixed offset
// from the thread pointer, reached in one instruction from any file.
extern constinit thread_local ThreadState t_state __attribute__((tls_model("local-exec")));

// Everything else Alloc and Free do.
void* AllocSlow(size_t size, size_t alignment, MemoryCategory category);
void FreeSlow(void* block);
void* AllocPooledSlow(size_t size, MemoryCategory category);
void FreePooledSlow(void* block);
void FreeOutOfLine(void* block);

inline uintptr_t PoolOffset(const void* block) {
  return reinterpret_cast<uintptr_t>(block) - g_poolBase.load(core::MemoryOrder::kRelaxed);
}

// The run's first word: its class in byte 0, the word bias in bytes 2-3 and the
// reciprocal in bytes 4-7, each read on its own.
inline uint64_t RunMeta(size_t cls) {
  return uint64_t(cls) | uint64_t(uint16_t(kRunLayout.wordBias[cls])) << 16 |
         uint64_t(kRunLayout.reciprocal[cls]) << 32;
}
inline uint8_t* RunOf(const void* block) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t(kRunBytes - 1));
}
inline size_t RunClass(const uint8_t* run) { return *run; }
inline uint16_t* SlotWordOf(uint8_t* run, const void* block) {
  uint32_t reciprocal;
  int16_t bias;
  __builtin_memcpy(&reciprocal, run + 4, sizeof reciprocal);
  __builtin_memcpy(&bias, run + 2, sizeof bias);
  const uint64_t offset = reinterpret_cast<uintptr_t>(block) & (kRunBytes - 1);
  return reinterpret_cast<uint16_t*>(run + bias + 2 * ((offset * reciprocal) >> 32));
}

// A pooled slot's run, class and word.
struct PooledFacts {
  uint8_t* run;
  size_t cls;
  uint16_t* word;
};
inline PooledFacts PooledFactsOf(const void* block) {
  uint8_t* run = RunOf(block);
  return {run, RunClass(run), SlotWordOf(run, block)};
}
// After a failed Alloc: the out-of-memory hook, one more try, else a fatal error.
void* AllocRetry(size_t size, size_t alignment, MemoryCategory category);
// The plain operator new: "Title Misc", marked as a library's when the caller's
// code lies outside the program. Null only when `mayFail`.
void* AllocPlainNew(size_t size, size_t alignment, const void* caller, bool mayFail);

inline void AddOwnCounts(CounterBlock* block, unsigned category, int64_t count, int64_t bytes,
                         int64_t overhead) {
  auto& v = block->values[category];
  v[kCount].store(v[kCount].load(core::MemoryOrder::kRelaxed) + count, core::MemoryOrder::kRelaxed);
  v[kBytes].store(v[kBytes].load(core::MemoryOrder::kRelaxed) + bytes, core::MemoryOrder::kRelaxed);
  v[kOverhead].store(v[kOverhead].load(core::MemoryOrder::kRelaxed) + overhead,
                     core::MemoryOrder::kRelaxed);
}

struct Header {
  uint64_t size;
  uint8_t alignment;
  uint8_t offset;  // from the heap block's start to the block
  uint8_t overhead;
  uint8_t category;
};

inline Header ReadHeader(const void* block) {
  Header h;
  __builtin_memcpy(&h, static_cast<const uint8_t*>(block) - kHeaderSize, kHeaderSize);
  return h;
}

// The header as one 8-byte and one 4-byte store: a header assembled byte by byte in
// memory and then copied stalls the load that reads it back.
inline void WriteHeader(void* block, uint64_t size, size_t alignment, size_t offset,
                        size_t overhead, unsigned category) {
  uint8_t* p = static_cast<uint8_t*>(block) - kHeaderSize;
  const uint32_t tail = uint32_t(alignment & 0xFF) | uint32_t(offset & 0xFF) << 8 |
                        uint32_t(overhead & 0xFF) << 16 | uint32_t(category & 0xFF) << 24;
  __builtin_memcpy(p, &size, sizeof size);
  __builtin_memcpy(p + sizeof size, &tail, sizeof tail);
}

}  // namespace memory_detail

// The common case, kept small enough to need no saved registers: a small block of
// alignment up to 16 from this thread's list, on a thread whose counters exist (so
// it is not exiting either). Anything else takes the slow path.
inline void* MemoryManager::Alloc(size_t size, size_t alignment, MemoryCategory category) {
  using namespace memory_detail;
  ThreadState& ts = t_state;
  CounterBlock* counters = ts.counters;
  if (kUseCache && __builtin_expect(counters != nullptr, 1) && alignment <= kCachedOffset &&
      (alignment & (alignment - 1)) == 0 && size - 1 < kCachedMaxSize &&
      category < kMemoryCategoryCount) {
    const size_t cls = ClassOf(size);
    uint8_t* heap = static_cast<uint8_t*>(ts.lists[cls]);
    if (__builtin_expect(heap != nullptr, 1)) {
      __builtin_memcpy(&ts.lists[cls], heap, sizeof(void*));
      --ts.listCounts[cls];
      uint8_t* block = heap + kCachedOffset;
      const size_t overhead = kCachedOffset + cls * 16 - size;
      WriteHeader(block, size, alignment < 2 ? 1 : alignment, kCachedOffset, overhead, category);
      AddOwnCounts(counters, category, 1, int64_t(size), int64_t(overhead));
      return block;
    }
  }
  return AllocSlow(size, alignment, category);
}

inline void MemoryManager::FreeObject(void* block, size_t size) {
  using namespace memory_detail;
  // Null lies below the range and takes the call.
  if (kUseCache && __builtin_expect(PoolOffset(block) < kPoolRange, 1) &&
      size - 1 < kCachedMaxSize) {
    // With the size a constant, the class and its list are too.
    const size_t cls = ClassOf(size);
    uint8_t* run = RunOf(block);
    ThreadState& ts = t_state;
    if (__builtin_expect(RunClass(run) == cls && ts.pools[cls].room != 0, 1)) {
      const uint64_t offset = reinterpret_cast<uintptr_t>(block) & (kRunBytes - 1);
      uint16_t* word = reinterpret_cast<uint16_t*>(
          run + kRunLayout.wordBias[cls] + 2 * ((offset * kRunLayout.reciprocal[cls]) >> 32));
      StoreSlotWord(word, 0);
      void* next = ts.pools[cls].head;
      // Two plain stores, not one paired vector store: the next allocation reads
      // the words back one at a time, straight from these stores.
      __asm__("" : "+r"(next));
      __builtin_memcpy(block, &next, sizeof(void*));
      __builtin_memcpy(static_cast<uint8_t*>(block) + sizeof(void*), &word, sizeof word);
      ts.pools[cls].head = block;
      --ts.pools[cls].room;
      return;
    }
  }
  FreeOutOfLine(block);
}

inline void MemoryManager::Free(void* block) {
  using namespace memory_detail;
  if (!block) return;
  ThreadState& ts = t_state;
  // Objects, most pooled blocks, come through FreeObject: a call here keeps the
  // inline heap path small where it is inlined.
  if (PoolOffset(block) < kPoolRange) {
    FreePooledSlow(block);
    return;
  }
  CounterBlock* counters = ts.counters;
  if (kUseCache && __builtin_expect(counters != nullptr, 1)) {
    const Header h = ReadHeader(block);
    // A library's block also leaves the library tally: the slow path.
    if (h.offset == kCachedOffset && h.size - 1 < kCachedMaxSize && h.category < kLibraryBlock) {
      const size_t cls = ClassOf(h.size);
      if (ts.listCounts[cls] < kClassLimits.blocks[cls]) {
        AddOwnCounts(counters, h.category, -1, -int64_t(h.size), -int64_t(h.overhead));
        uint8_t* heap = static_cast<uint8_t*>(block) - kCachedOffset;
        __builtin_memcpy(heap, &ts.lists[cls], sizeof(void*));
        ts.lists[cls] = heap;
        ++ts.listCounts[cls];
        return;
      }
    }
  }
  FreeSlow(block);
}

inline void* MemoryManager::AllocPooled(size_t size, MemoryCategory category) {
  using namespace memory_detail;
  ThreadState& ts = t_state;
  // A thread's lists are empty until its slow path has set it up, and again once
  // it is exiting.
  if (kUseCache && size - 1 < kCachedMaxSize && category < kMemoryCategoryCount) {
    const size_t cls = ClassOf(size);
    void* block = ts.pools[cls].head;
    if (__builtin_expect(block != nullptr, 1)) {
      // A free slot holds its list's next slot and where its word lies.
      uint16_t* word;
      __builtin_memcpy(&ts.pools[cls].head, block, sizeof(void*));
      __builtin_memcpy(&word, static_cast<uint8_t*>(block) + sizeof(void*), sizeof word);
      ++ts.pools[cls].room;
      StoreSlotWord(word, SlotWord(size, cls, category));
      return block;
    }
  }
  return AllocPooledSlow(size, category);
}

// Alloc for callers that cannot go on without the block: calls OutOfMemoryHandler,
// tries once more, then ends the program with a fatal message.
inline void* AllocOrDie(size_t size, size_t alignment, MemoryCategory category) {
  if (void* p = MemoryManager::Instance().Alloc(size, alignment, category)) return p;
  return memory_detail::AllocRetry(size, alignment, category);
}

// Heap copy of a zero-terminated text, terminator included; null for null.
char* StrDup(const char* text, MemoryCategory category);

// new (kMem_Entity) T(...): a new-expression tagged with a category.
inline void* operator new(size_t size, MemoryCategory category) {
  return AllocOrDie(size, 16, category);
}
inline void* operator new[](size_t size, MemoryCategory category) {
  return AllocOrDie(size, 16, category);
}
// Only reached when a constructor throws, which engine code never does.
void operator delete(void* block, MemoryCategory category) noexcept;
void operator delete[](void* block, MemoryCategory category) noexcept;

// new (PooledIn{kMem_Effect}) T(...): a block from the pools, for objects made and
// freed by the thousand, where the heap's idle lists run out and each block would
// go back to the system. Any delete frees it.
struct PooledIn {
  MemoryCategory category;
};
inline void* operator new(size_t size, PooledIn where) {
  if (void* p = MemoryManager::Instance().AllocPooled(size, where.category)) return p;
  return AllocOrDie(size, 16, where.category);
}
void operator delete(void* block, PooledIn where) noexcept;

// A reserved address range whose committed part grows and shrinks on demand.
// Not synchronised: one owner. Not counted in the category statistics.
class PageReserve {
 public:
  static constexpr size_t kPageSize = 4096;
  // Shrinks of this much or less keep their pages, so a size that wobbles
  // does not commit and decommit every frame.
  static constexpr size_t kShrinkSlack = 8192;

  PageReserve(size_t size, MemoryCategory category);
  ~PageReserve();
  PageReserve(const PageReserve&) = delete;
  PageReserve& operator=(const PageReserve&) = delete;

  // Commits or decommits so that at least `size` bytes are usable; false when
  // size exceeds the reservation or the system refuses (nothing changes then).
  bool Commit(size_t size);

  void* Base() const { return m_base; }
  size_t ReservedSize() const { return m_reserved; }
  size_t CommittedSize() const { return m_committed; }
  MemoryCategory Category() const { return m_category; }

 private:
  size_t m_reserved;
  size_t m_committed = 0;
  void* m_base = nullptr;
  MemoryCategory m_category;
};
