#include "world/EntityHandleTable.h"

#include <atomic>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "world/Component.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityOrder.h"
#include "world/PlacementGeneration.h"
#include "world/SimulationManager.h"

// Constant-initialised: handles work before and after every dynamic initialiser.
constinit EntityHandleTable EntityHandleTable::s_instance;

namespace {
// One per thread; its address tells the threads apart without a call.
constinit thread_local char t_threadMarker = 0;
}  // namespace

bool EntityHandleTable::OnOwnerThread() const {
  return m_owner.load(std::memory_order_relaxed) == &t_threadMarker;
}

void EntityHandleTable::Init() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_capacity.load(std::memory_order_relaxed) == 0) GrowLocked();
  // Until Release, whatever thread calls Init after this.
  if (!m_owner.load(std::memory_order_relaxed))
    m_owner.store(&t_threadMarker, std::memory_order_relaxed);
}

Entity* EntityHandleTable::ResolveBeyondFirst(int32_t index) const {
  return SlotAt(index) ? EntityAt(index).load(std::memory_order_acquire) : nullptr;
}

void EntityHandleTable::GrowLocked() {
  const uint32_t capacity = m_capacity.load(std::memory_order_relaxed);
  if (m_chunkCount == kMaxChunks) FatalError("entity handle table full at %u slots", capacity);
  const uint32_t added = capacity ? capacity : kInitialCapacity;
  void* block =
      AllocOrDie(sizeof(Slot) * added, alignof(Slot) > 16 ? alignof(Slot) : 16, kMem_Entity);
  Slot* slots = static_cast<Slot*>(block);
  for (uint32_t i = 0; i < added; ++i) {
    ::new (slots + i) Slot;
    slots[i].nextFree = i + 1 < added ? int32_t(capacity + i + 1) : m_freeHead;
  }
  m_freeHead = int32_t(capacity);
  if (m_chunkCount > 0) {
    auto* entities = static_cast<std::atomic<Entity*>*>(
        AllocOrDie(sizeof(std::atomic<Entity*>) * added, 16, kMem_Entity));
    for (uint32_t i = 0; i < added; ++i) ::new (entities + i) std::atomic<Entity*>(nullptr);
    m_entityChunks[m_chunkCount].store(entities, std::memory_order_release);
  }
  m_chunks[m_chunkCount++].store(slots, std::memory_order_release);
  m_capacity.store(capacity + added, std::memory_order_release);
}

void EntityHandleTable::RefillOwnLocked() {
  if (m_freeHead < 0) GrowLocked();
  m_ownFreeHead = m_freeHead;
  m_freeHead = -1;
}

inline void EntityHandleTable::KeepNewName(Slot* slot, const Entity* entity) {
  // A free slot holds the empty name (see DropRef and OnEntityDestroyed), and a
  // new entity has none yet.
  if (entity->IsNameUnspelled() || !entity->GetName().IsEmpty()) [[unlikely]]
    KeepName(slot, entity);
}

int32_t EntityHandleTable::AllocSlot(Entity* entity) {
  // The common case, with no call on its way: the owner's thread with a slot on
  // its own list, no leak check due and a new entity with no name to keep.
  if (OnOwnerThread() && m_ownFreeHead >= 0 &&
      m_allocations + 1 - m_allocationsAtCheck <= kLeakCheckInterval &&
      !entity->IsNameUnspelled() && entity->GetName().IsEmpty()) [[likely]] {
    const int32_t index = m_ownFreeHead;
    // A slot on a free list is one the table has: no bounds to test.
    const int chunk = ChunkOf(uint32_t(index));
    Slot* slot =
        m_chunks[chunk].load(std::memory_order_acquire) + (uint32_t(index) - ChunkStart(chunk));
    m_ownFreeHead = slot->nextFree;
    slot->nextFree = -1;
    slot->refs.store(1, std::memory_order_relaxed);
    RaiseHighWater(index);
    EntityAt(index).store(entity, std::memory_order_release);
    m_live.store(m_live.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    ++m_allocations;
    return index;
  }
  return AllocSlotInFull(entity);
}

int32_t EntityHandleTable::AllocSlotInFull(Entity* entity) {
  int32_t index;
  Slot* slot;
  if (OnOwnerThread()) {
    if (__builtin_expect(m_ownFreeHead < 0, 0)) {
      std::lock_guard<std::mutex> lock(m_lock);
      RefillOwnLocked();
    }
    index = m_ownFreeHead;
    slot = SlotAt(index);
    m_ownFreeHead = slot->nextFree;
    slot->nextFree = -1;
    slot->refs.store(1, std::memory_order_relaxed);
    RaiseHighWater(index);
    KeepNewName(slot, entity);
    EntityAt(index).store(entity, std::memory_order_release);
    m_live.store(m_live.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (__builtin_expect(++m_allocations - m_allocationsAtCheck > kLeakCheckInterval, 0)) {
      m_allocationsAtCheck = m_allocations;
      LeakCheck();
    }
    return index;
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_freeHead < 0) GrowLocked();
    index = m_freeHead;
    slot = SlotAt(index);
    m_freeHead = slot->nextFree;
    slot->nextFree = -1;
    // Counted before the lock is let go, so the owner lowering the high-water
    // mark never passes a slot that is being handed out.
    slot->refs.store(1, std::memory_order_relaxed);
    RaiseHighWater(index);
  }
  KeepNewName(slot, entity);
  EntityAt(index).store(entity, std::memory_order_release);
  m_liveElsewhere.fetch_add(1, std::memory_order_relaxed);
  return index;
}

void EntityHandleTable::OnEntityDestroyed(int32_t index, Entity* entity) {
  Slot* slot = SlotAt(index);
  if (!slot || EntityAt(index).load(std::memory_order_relaxed) != entity) return;
  // The common case, with no call on its way: on the owner's thread, with only
  // the entity's own reference and no name kept (see below).
  if (OnOwnerThread() && slot->refs.load(std::memory_order_acquire) == 1 && slot->name.IsEmpty() &&
      !slot->automatic) [[likely]] {
    PlacementGeneration::Bump();
    m_live.store(m_live.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    EntityAt(index).store(nullptr, std::memory_order_release);
    slot->refs.store(0, std::memory_order_relaxed);
    slot->nextFree = m_ownFreeHead;
    m_ownFreeHead = index;
    return;
  }
  DestroyedInFull(index, slot, entity);
}

void EntityHandleTable::DestroyedInFull(int32_t index, Slot* slot, Entity* entity) {
  const bool owner = OnOwnerThread();
  // Its handles resolve to none from here on: whatever was kept of it is stale.
  if (owner) {
    PlacementGeneration::Bump();
    m_live.store(m_live.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  } else {
    PlacementGeneration::BumpShared();
    m_liveElsewhere.fetch_sub(1, std::memory_order_relaxed);
  }
  // With only the entity's own reference left, nobody can take another (handles
  // come from the entity, on this thread, or from other handles): the slot goes
  // back at once, with the empty name a free slot holds.
  if (slot->refs.load(std::memory_order_acquire) == 1) {
    EntityAt(index).store(nullptr, std::memory_order_release);
    slot->refs.store(0, std::memory_order_relaxed);
    if (!slot->name.IsEmpty() || slot->automatic) [[unlikely]] {
      slot->name = Name();
      slot->automatic = false;
    }
    if (owner) {
      slot->nextFree = m_ownFreeHead;
      m_ownFreeHead = index;
      return;
    }
    FreeSlot(index);
    return;
  }
  m_stale.fetch_add(1, std::memory_order_relaxed);
  KeepName(slot, entity);
  EntityAt(index).store(nullptr, std::memory_order_release);
  DropRef(index);
}

void EntityHandleTable::ExchangeRef(int32_t newIndex, int32_t oldIndex) {
  if (newIndex != -1) {
    if (Slot* slot = SlotAt(newIndex)) slot->refs.fetch_add(1, std::memory_order_relaxed);
  }
  if (oldIndex != -1) DropRef(oldIndex);
}

void EntityHandleTable::DropRef(int32_t index) {
  Slot* slot = SlotAt(index);
  if (!slot) return;
  if (slot->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  m_stale.fetch_sub(1, std::memory_order_relaxed);
  slot->name = Name();
  slot->automatic = false;
  FreeSlot(index);
}

void EntityHandleTable::FreeSlot(int32_t index) {
  // The mark comes down when read: lowering it here would walk every free slot
  // below the top one each time the newest entity goes, and the free list hands
  // that slot straight out again.
  Slot* slot = SlotAt(index);
  if (OnOwnerThread()) {
    slot->nextFree = m_ownFreeHead;
    m_ownFreeHead = index;
    return;
  }
  std::lock_guard<std::mutex> lock(m_lock);
  slot->nextFree = m_freeHead;
  m_freeHead = index;
}

void EntityHandleTable::LowerHighWaterLocked() const {
  int32_t mark = m_highWater.load(std::memory_order_relaxed);
  while (mark > 0 && SlotAt(mark)->refs.load(std::memory_order_relaxed) == 0) --mark;
  m_highWater.store(mark, std::memory_order_relaxed);
}

int32_t EntityHandleTable::FreeCount() const {
  return int32_t(Capacity()) - LiveCount() - StaleCount();
}

int32_t EntityHandleTable::CountFreeList() const {
  int32_t count = 0;
  if (OnOwnerThread())
    for (int32_t i = m_ownFreeHead; i >= 0; i = SlotAt(i)->nextFree) ++count;
  std::lock_guard<std::mutex> lock(m_lock);
  for (int32_t i = m_freeHead; i >= 0; i = SlotAt(i)->nextFree) ++count;
  return count;
}

int32_t EntityHandleTable::HighWaterMark() const {
  if (!OnOwnerThread()) return m_highWater.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(m_lock);
  LowerHighWaterLocked();
  return m_highWater.load(std::memory_order_relaxed);
}

int32_t EntityHandleTable::RefCount(int32_t index) const {
  const Slot* slot = SlotAt(index);
  return slot ? slot->refs.load(std::memory_order_relaxed) : 0;
}

void EntityHandleTable::KeepName(Slot* slot, const Entity* entity) {
  // Destroying an entity must not make the text of a name nobody asked for.
  if (entity->IsNameUnspelled()) {
    slot->automatic = entity->GetAutomaticNameParts(&slot->name, &slot->automaticNumber);
    return;
  }
  slot->name = entity->GetName();
  slot->automatic = false;
}

Name EntityHandleTable::SlotName(int32_t index) const {
  const Slot* slot = SlotAt(index);
  if (!slot) return Name();
  return slot->automatic ? SpellAutomaticEntityName(slot->name, slot->automaticNumber) : slot->name;
}

void EntityHandleTable::LeakCheck() {
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_leakChecks;
  // Stale slots are counted as they come and go: the check reads the count
  // rather than walking the free list, whose length is the table's history.
  const int32_t stale = m_stale.load(std::memory_order_relaxed);
  if (stale > m_largestStale) m_largestStale = stale;
  if (!m_reportStopped && stale > m_threshold) {
    LOG_WARN(kLogCh_Sim,
             "entity handles: %d destroyed entities are still held by handles (over %d); "
             "something keeps EntityRefs it never releases",
             stale, m_threshold);
    m_threshold += kLeakThresholdStep;
    if (m_threshold >= kLeakThresholdStop) m_reportStopped = true;
  }
  if (m_largestStale > kLeakThresholdStop && !m_dumped) {
    m_dumped = true;
    if (OnOwnerThread()) LowerHighWaterLocked();
    LOG_WARN(kLogCh_Sim,
             "entity handles: high-water mark %d, %d live, %d stale, %d free slots, capacity %u",
             m_highWater.load(std::memory_order_relaxed), LiveCount(), stale, FreeCount(),
             m_capacity.load(std::memory_order_relaxed));
  }
}

void EntityHandleTable::DestroyAllEntities() {
  const int32_t mark = HighWaterMark();
  for (int32_t i = 0; i <= mark; ++i) {
    Slot* slot = SlotAt(i);
    if (!slot || slot->refs.load(std::memory_order_relaxed) == 0) continue;
    if (Entity* entity = EntityAt(i).load(std::memory_order_relaxed)) entity->Destroy();
  }
}

void EntityHandleTable::Shutdown() {
  Domain::ShutdownDomains();
  if (Capacity() == 0) return;
  DestroyAllEntities();
  SimulationManager::Instance().FlushDeletedEntities();
  // Entities destroyed outside any world were marked but queued nowhere: nobody
  // else will delete them now.
  const int32_t mark = HighWaterMark();
  for (int32_t i = 0; i <= mark; ++i) {
    Slot* slot = SlotAt(i);
    Entity* entity = slot ? EntityAt(i).load(std::memory_order_relaxed) : nullptr;
    if (entity && entity->IsPendingDestruction() && !entity->GetWorld()) delete entity;
  }
  Component::DeleteQueued();
  ReleaseScriptOrderStorage();
  Release();
}

void EntityHandleTable::Release() {
  std::lock_guard<std::mutex> lock(m_lock);
  const uint32_t capacity = m_capacity.load(std::memory_order_relaxed);
  m_capacity.store(0, std::memory_order_release);
  PlacementGeneration::BumpShared();
  for (int c = 0; c < m_chunkCount; ++c) {
    Slot* slots = m_chunks[c].exchange(nullptr, std::memory_order_acq_rel);
    const uint32_t n = (c ? ChunkStart(c + 1) : kInitialCapacity) - ChunkStart(c);
    for (uint32_t i = 0; i < n && ChunkStart(c) + i < capacity; ++i) slots[i].~Slot();
    MemoryManager::Instance().Free(slots);
    if (std::atomic<Entity*>* entities =
            m_entityChunks[c].exchange(nullptr, std::memory_order_acq_rel))
      MemoryManager::Instance().Free(entities);
  }
  m_chunkCount = 0;
  // Handles kept past the release resolve to none.
  for (std::atomic<Entity*>& e : m_firstEntities) e.store(nullptr, std::memory_order_relaxed);
  m_live.store(0, std::memory_order_relaxed);
  m_liveElsewhere.store(0, std::memory_order_relaxed);
  m_stale.store(0, std::memory_order_relaxed);
  m_freeHead = m_ownFreeHead = -1;
  m_highWater.store(-1, std::memory_order_relaxed);
  m_owner.store(nullptr, std::memory_order_relaxed);
  m_allocations = m_allocationsAtCheck = 0;
  m_largestStale = 0;
  m_threshold = kLeakThreshold;
  m_reportStopped = m_dumped = false;
}
