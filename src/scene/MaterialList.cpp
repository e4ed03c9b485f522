/*
 * Interns lists of material handles in one global hash table, so that equal lists share a record
 * and can be compared by pointer. Acquire finds or creates a record under the table's lock, while
 * references are dropped without it. Records at zero are freed later, by a purge that runs on
 * request or once enough records have been created. Init must come before any other use of the
 * table, and Shutdown after the last holder has let go.
 */
#include "scene/MaterialList.h"

#include <new>

#include "core/HashTable.h"
#include "core/MemoryManager.h"
#include "platform/Thread.h"

namespace {

// The table's key: the record's own handles, or the caller's while looking up.
struct ListKey {
  // Not owned. A key stored in the table points at the handles inside its own record and is valid
  // as long as that record.
  const RsHandle* handles = nullptr;
  uint32_t count = 0;
};

struct ListKeyHash {
  static uint32_t Get(const ListKey& key) {
    uint32_t h = 0x811c9dc5u;
    // Drops the same four flag bits as ListKeyEqual, otherwise equal lists could land under
    // different hashes. The order of the handles counts.
    for (uint32_t i = 0; i < key.count; ++i) h = h * 16777619u + (key.handles[i] >> 4);
    return h;
  }
};

struct ListKeyEqual {
  static bool Eq(const ListKey& a, const ListKey& b) {
    if (a.count != b.count) return false;
    for (uint32_t i = 0; i < a.count; ++i)
      if ((a.handles[i] >> 4) != (b.handles[i] >> 4)) return false;
    return true;
  }
};

using ListTable = HashTable<ListKey, MaterialList*, ListKeyHash, ListKeyEqual>;

// Last pair whose source index is not above the handle's; the handle itself when
// that pair names another material.
RsHandle Remapped(RsHandle handle, const MaterialRemap* remaps, uint32_t count) {
  // With source indices 3, 7 and 9 and a handle of index 7 the search ends at lo = 2, so pair 1 is
  // the one tested. The result carries the flag bits of `to`, not those of the handle.
  const uint32_t index = handle >> 4;
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if ((remaps[mid].from >> 4) <= index) lo = mid + 1;
    else hi = mid;
  }
  if (lo > 0 && (remaps[lo - 1].from >> 4) == index) return remaps[lo - 1].to;
  return handle;
}

}  // namespace

struct MaterialListTable {
  platform::thread::Mutex lock{false};
  ListTable table{kMem_SceneGraph};
  uint32_t created = 0;
  MaterialList* empty = nullptr;

  // Under the lock.
  void PurgeLocked() {
    // Collected first and removed afterwards, so that the table does not change while its buckets
    // are walked.
    Array<MaterialList*> dead(kMem_SceneGraph);
    for (uint32_t i = 0; i < table.BucketCount(); ++i) {
      const auto& e = table.EntryAt(i);
      // Acquire raises counts under this same lock, so it cannot revive a record between this test
      // and its release.
      if ((e.link & ListTable::kOccupied) && e.value->RefCount() <= 0) dead.Add(e.value);
    }
    for (MaterialList* list : dead) {
      // Removal must come before Destroy: the stored key points into the record's memory.
      table.Remove(ListKey{list->Handles().Data(), list->Count()});
      MaterialList::Destroy(list);
    }
    created = 0;
  }
};

namespace {
// Built by Init, never destroyed by a static destructor: Shutdown takes it down in
// the program's own exit order.
MaterialListTable* g_table = nullptr;
}  // namespace

MaterialList::MaterialList(uint32_t count) : m_list(Tail(), count, kMem_SceneGraph, count) {
  if (count == 0) m_appliedDetail[0] = m_appliedDetail[1] = 0;
}

MaterialList* MaterialList::Create(const RsHandle* handles, uint32_t count) {
  // Record and handles share one block, with the handles directly behind the record where Tail
  // finds them.
  void* block = AllocOrDie(sizeof(MaterialList) + sizeof(RsHandle) * count, 16, kMem_SceneGraph);
  auto* list = new (block) MaterialList(count);
  for (uint32_t i = 0; i < count; ++i) list->Tail()[i] = handles[i];
  return list;
}

void MaterialList::Destroy(MaterialList* list) {
  list->~MaterialList();
  MemoryManager::Instance().Free(list);
}

MaterialList* MaterialList::Acquire(const RsHandle* handles, uint32_t count) {
  MaterialListTable& t = *g_table;
  platform::thread::LockGuard guard(t.lock);
  const ListKey key{handles, count};
  if (auto* e = t.table.Find(key)) {
    e->value->AddRef();
    return e->value;
  }
  // The 51st creation raises the count to 51 and purges first. The purge resets the count after
  // the increment, so that creation itself is not counted.
  if (++t.created > kPurgeAfter) t.PurgeLocked();
  MaterialList* list = Create(handles, count);
  // Keyed by the record's own copy, since the caller's array may be gone after the call.
  t.table.Insert(ListKey{list->m_list.Data(), count}, list);
  return list;
}

void MaterialList::AcquireRemapped(MaterialList*& slot, const RsHandle* handles, uint32_t count,
                                   const MaterialRemap* remaps, uint32_t remapCount) {
  RsHandle inlineSlots[16] = {};
  Array<RsHandle> temp(inlineSlots, 16, kMem_Container);
  for (uint32_t i = 0; i < count; ++i) temp.Add(Remapped(handles[i], remaps, remapCount));
  MaterialList* next = Acquire(temp);
  // Acquire has already taken the reference that the slot keeps. The old record is released last,
  // so an unchanged list never falls to zero.
  MaterialList* old = slot;
  slot = next;
  if (old) old->Release();
}

void MaterialList::Assign(MaterialList*& slot, MaterialList* next) {
  // The reference is taken before the drop, so assigning a slot its own record never passes
  // through zero.
  if (next) next->AddRef();
  if (slot) slot->Release();
  slot = next;
}

void MaterialList::Purge() {
  MaterialListTable& t = *g_table;
  platform::thread::LockGuard guard(t.lock);
  t.PurgeLocked();
}

void MaterialList::Init() {
  if (g_table) return;
  g_table = new (kMem_SceneGraph) MaterialListTable;
  // Acquire reads g_table, so the table is published first. The reference taken here is kept,
  // which saves the empty list from purges.
  g_table->empty = Acquire(nullptr, 0);
}

void MaterialList::Shutdown() {
  MaterialListTable* t = g_table;
  if (!t) return;
  t->lock.Lock();
  t->empty->m_refs.store(0);
  // Frees the records whatever their count, so a slot that still holds one would dangle.
  for (uint32_t i = 0; i < t->table.BucketCount(); ++i) {
    auto& e = t->table.EntryAt(i);
    if (e.link & ListTable::kOccupied) Destroy(e.value);
  }
  t->table.Clear();
  t->lock.Unlock();
  g_table = nullptr;
  t->~MaterialListTable();
  MemoryManager::Instance().Free(t);
}

bool MaterialList::IsInitialised() { return g_table != nullptr; }

MaterialList* MaterialList::Empty() { return g_table->empty; }

uint32_t MaterialList::InternedCount() {
  platform::thread::LockGuard guard(g_table->lock);
  return g_table->table.Count();
}

uint32_t MaterialList::CreationsSincePurge() {
  platform::thread::LockGuard guard(g_table->lock);
  return g_table->created;
}
