#pragma once
// The process-wide table behind EntityRef. Slots live in chunks that never move
// (chunk 0 holds the first 16384 slots, every later chunk doubles the capacity),
// so a handle can be resolved and counted on any thread while the main thread
// grows the table. The thread that set the table up (the simulation thread) keeps
// a free list of its own and hands out and takes back slots without the lock;
// other threads take the lock and a shared list, which the owner takes over
// whole when its own runs dry. The lock also guards growth and the lowering of
// the high-water mark. Reference counts and the live and stale counts are atomics.
// Allocation, destruction and shutdown run on the main thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "core/Name.h"

class Entity;

class EntityHandleTable {
 public:
  static constexpr uint32_t kInitialCapacity = 16384;
  static constexpr int kMaxChunks = 18;  // 16384 << 17 slots: the whole int32 range
  // Stale slots above this many are reported, the threshold rising by a step
  // each time, until it reaches the stop value.
  static constexpr int32_t kLeakThreshold = 2000;
  static constexpr int32_t kLeakThresholdStep = 500;
  static constexpr int32_t kLeakThresholdStop = 5000;
  static constexpr uint32_t kLeakCheckInterval = 1000;

  static EntityHandleTable& Instance() { return s_instance; }

  // Grows an empty table to kInitialCapacity. The first caller since the table
  // was made or released becomes the thread that allocates without the lock.
  void Init();
  // Destroys every entity, lets the worlds delete them and the queued components,
  // deletes entities destroyed outside any world, then releases the slots. Later
  // releases and deletions of entities touch nothing.
  void Shutdown();
  // Entity::Destroy on every entity that still has a slot.
  void DestroyAllEntities();

  // A slot for a new entity, holding the entity's own reference. Main thread.
  int32_t AllocSlot(Entity* entity);
  // The entity is gone: its handles resolve to none; its name stays readable
  // until the last handle is released.
  void OnEntityDestroyed(int32_t index, Entity* entity);
  // +1 on newIndex unless -1, then -1 on oldIndex unless -1 (freeing at zero).
  void ExchangeRef(int32_t newIndex, int32_t oldIndex);
  // The entity in the slot, or null; any thread.
  Entity* Resolve(int32_t index) const {
    // Nearly every handle lies in the first chunk, whose entities live in the
    // table itself (null before Init and after Release): one unsigned test, which
    // -1 fails too, and one load from a dense array.
    if (uint32_t(index) < kInitialCapacity) [[likely]]
      return m_firstEntities[index].load(std::memory_order_acquire);
    return ResolveBeyondFirst(index);
  }

  uint32_t Capacity() const { return m_capacity.load(std::memory_order_acquire); }
  int32_t LiveCount() const {
    return m_live.load(std::memory_order_relaxed) + m_liveElsewhere.load(std::memory_order_relaxed);
  }
  int32_t StaleCount() const { return m_stale.load(std::memory_order_relaxed); }
  int32_t FreeCount() const;
  // The slots on the free lists, counted along them; the owner's list is counted
  // on the owner's thread only.
  int32_t CountFreeList() const;
  // The highest slot still referenced. Exact on the owner's thread; elsewhere it
  // may lie above that (never below), as only the owner lowers it.
  int32_t HighWaterMark() const;
  // References held on the slot (the live entity's own included).
  int32_t RefCount(int32_t index) const;
  // The name kept in the slot (the entity's at allocation or at destruction).
  Name SlotName(int32_t index) const;
  // The leak check the allocations run every kLeakCheckInterval, on demand.
  void CheckLeaks() { LeakCheck(); }
  // Leak checks run so far; for tests.
  uint32_t LeakChecksRun() const { return m_leakChecks; }

 private:
  // A slot's entity is kept apart from it (EntityAt), so resolving reads only
  // pointers, eight to a line.
  struct Slot {
    int32_t nextFree = -1;
    std::atomic<int32_t> refs{0};
    // The name, or the base of an automatic name whose text was never made
    // (spelled by SlotName when asked).
    Name name;
    uint32_t automaticNumber = 0;
    bool automatic = false;
  };
  static void KeepName(Slot* slot, const Entity* entity);
  // KeepName for a slot just taken from a free list.
  static void KeepNewName(Slot* slot, const Entity* entity);
  // AllocSlot's every case.
  [[gnu::noinline]] int32_t AllocSlotInFull(Entity* entity);
  // Resolve for the chunks after the first, and for negative indices.
  [[gnu::noinline]] Entity* ResolveBeyondFirst(int32_t index) const;
  // OnEntityDestroyed's every case, for the entity's own slot.
  [[gnu::noinline]] void DestroyedInFull(int32_t index, Slot* slot, Entity* entity);
  constexpr EntityHandleTable() = default;
  static EntityHandleTable s_instance;

  // Chunk 0 holds [0, 16384); chunk c >= 1 holds [16384 << (c - 1), 16384 << c).
  static int ChunkOf(uint32_t index) {
    const uint32_t high = index >> 14;
    return high ? 32 - __builtin_clz(high) : 0;
  }
  static uint32_t ChunkStart(int chunk) { return chunk ? kInitialCapacity << (chunk - 1) : 0; }
  // The entity cell of a slot the table has.
  std::atomic<Entity*>& EntityAt(int32_t index) const {
    if (uint32_t(index) < kInitialCapacity) return m_firstEntities[index];
    const int chunk = ChunkOf(uint32_t(index));
    return m_entityChunks[chunk].load(
        std::memory_order_acquire)[uint32_t(index) - ChunkStart(chunk)];
  }
  Slot* SlotAt(int32_t index) const {
    if (index < 0 || uint32_t(index) >= m_capacity.load(std::memory_order_acquire)) return nullptr;
    const int chunk = ChunkOf(uint32_t(index));
    Slot* base = m_chunks[chunk].load(std::memory_order_acquire);
    return base ? base + (uint32_t(index) - ChunkStart(chunk)) : nullptr;
  }
  // Whether the calling thread allocates without the lock.
  bool OnOwnerThread() const;
  void GrowLocked();
  // Hands the owner the shared list (grown when empty); lock held.
  void RefillOwnLocked();
  void FreeSlot(int32_t index);
  // Raised from both kinds of allocation at once.
  void RaiseHighWater(int32_t index) {
    int32_t mark = m_highWater.load(std::memory_order_relaxed);
    while (mark < index &&
           !m_highWater.compare_exchange_weak(mark, index, std::memory_order_relaxed)) {
    }
  }
  // Down to the highest slot still referenced (0 at least). Owner thread, lock
  // held: allocations elsewhere raise it under the lock, the owner's own come
  // after.
  void LowerHighWaterLocked() const;
  void DropRef(int32_t index);
  void LeakCheck();
  void Release();

  std::atomic<Slot*> m_chunks[kMaxChunks] = {};
  // The entities of chunks 1 on; chunk 0's are m_firstEntities.
  std::atomic<std::atomic<Entity*>*> m_entityChunks[kMaxChunks] = {};
  mutable std::atomic<Entity*> m_firstEntities[kInitialCapacity] = {};
  std::atomic<uint32_t> m_capacity{0};
  // Changed by the owner alone (a load and a store); the few entities made or
  // destroyed on other threads count in m_liveElsewhere.
  std::atomic<int32_t> m_live{0};
  std::atomic<int32_t> m_liveElsewhere{0};
  std::atomic<int32_t> m_stale{0};
  // The owner's free list: its thread alone reads or writes it.
  int32_t m_ownFreeHead = -1;
  // Any thread's, under the lock: slots freed on other threads, and growth.
  int32_t m_freeHead = -1;
  // Lowered lazily, by the owner's readers.
  mutable std::atomic<int32_t> m_highWater{-1};
  int m_chunkCount = 0;
  // The owner's thread marker (see OnOwnerThread); null before Init.
  std::atomic<const void*> m_owner{nullptr};
  mutable std::mutex m_lock;
  // Leak check state: the owner's allocations count and check.
  uint32_t m_allocations = 0;
  uint32_t m_allocationsAtCheck = 0;
  uint32_t m_leakChecks = 0;
  int32_t m_largestStale = 0;
  int32_t m_threshold = kLeakThreshold;
  bool m_reportStopped = false;
  bool m_dumped = false;
};
