#include "core/Name.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/Log.h"
#include "core/StringHash.h"

constinit NameEntry g_emptyNameEntry{{""}, {0x5902879Eu}, {0}, {0}, {0}, 0, false, {0}};

namespace {

constexpr int32_t kReclaimed = int32_t(0x80000000u);
constexpr uint32_t kSlotCount = NameTable::kSlotCount;
// Chain entries the lock-free path looks at before it takes the lock.
constexpr int kLockFreeSteps = 8;

struct TableData {
  std::mutex lock;  // every change of the structure: insert, remove, purge
  NameEntry* slots = nullptr;
  uint32_t count = 0;
  uint32_t freeHead = 0;
  uint16_t cursor = 0;  // purge position, wraps
  // Calls at the input limit to let pass before sweeping again after a sweep that
  // freed little: hostile text at the limit must not sweep the table a name.
  uint32_t sweepBackoff = 0;
};

void FreeUnreferencedAtExit();

// Links are written under the lock and read by the lock-free walk too.
uint32_t Link(const NameEntry& e) { return e.chainLink.load(std::memory_order_relaxed); }
void SetLink(NameEntry& e, uint32_t next) {
  e.chainLink.store(uint16_t(next), std::memory_order_relaxed);
}

TableData& Table() {
  static TableData* table = [] {
    auto* t = new (kMem_Name) TableData;
    t->slots = static_cast<NameEntry*>(AllocOrDie(sizeof(NameEntry) * kSlotCount, 16, kMem_Name));
    // Every slot free, each bucket empty (its head is its own index), the free
    // list circular through every slot.
    for (uint32_t i = 0; i < kSlotCount; ++i) {
      NameEntry* e = ::new (t->slots + i) NameEntry;
      e->bucketHead.store(uint16_t(i), std::memory_order_relaxed);
      SetLink(*e, i + 1);
      e->prevFree = uint16_t(i - 1);
    }
    atexit(FreeUnreferencedAtExit);
    return t;
  }();
  return *table;
}

bool TextMatches(const NameEntry& e, const char* stored, const char* text, size_t length) {
  return e.length.load(std::memory_order_relaxed) == length && memcmp(stored, text, length) == 0;
}

// Under the lock.
NameEntry* Lookup(TableData& t, uint32_t bucket, const char* text, size_t length, uint32_t hash) {
  uint32_t i = t.slots[bucket].bucketHead.load(std::memory_order_relaxed);
  const NameEntry* head = t.slots + i;
  const char* headText = head->text.load(std::memory_order_relaxed);
  if (!headText || (head->hash.load(std::memory_order_relaxed) & 0xFFFF) != bucket) return nullptr;
  do {
    NameEntry* e = t.slots + i;
    if (e->hash.load(std::memory_order_relaxed) == hash &&
        TextMatches(*e, e->text.load(std::memory_order_relaxed), text, length))
      return e;
    i = Link(*e);
  } while (i != bucket);
  return nullptr;
}

void UnlinkFree(TableData& t, uint32_t s) {
  NameEntry& e = t.slots[s];
  SetLink(t.slots[e.prevFree], Link(e));
  t.slots[Link(e)].prevFree = e.prevFree;
  if (t.freeHead == s) t.freeHead = Link(e);
}

// Under the lock; the text is absent.
NameEntry* Insert(TableData& t, uint32_t bucket, const char* text, size_t length, uint32_t hash,
                  bool copy) {
  if (t.count == kSlotCount)
    FatalError("Name table is full (%u names): cannot add \"%.*s\"", kSlotCount,
               int(length > 64 ? 64 : length), text);
  ++t.count;
  NameEntry& home = t.slots[bucket];
  const uint32_t oldHead = home.bucketHead.load(std::memory_order_relaxed);
  uint32_t s;
  bool newHead = true;
  if (!home.text.load(std::memory_order_relaxed)) {
    // The bucket's own slot is free: it becomes the head.
    s = bucket;
    UnlinkFree(t, s);
    SetLink(home, oldHead);
  } else {
    s = t.freeHead;
    UnlinkFree(t, s);
    if (oldHead == bucket && (home.hash.load(std::memory_order_relaxed) & 0xFFFF) == bucket) {
      // The own slot heads the bucket and stays the head.
      SetLink(t.slots[s], Link(home));
      SetLink(home, s);
      newHead = false;
    } else {
      SetLink(t.slots[s], oldHead);
    }
  }
  NameEntry& e = t.slots[s];
  const char* stored = text;
  if (copy) {
    char* c = static_cast<char*>(AllocOrDie(length + 1, 16, kMem_Name));
    memcpy(c, text, length);
    c[length] = '\0';
    stored = c;
  }
  e.ownsText = copy;
  e.text.store(stored, std::memory_order_relaxed);
  e.hash.store(hash, std::memory_order_relaxed);
  e.length.store(uint32_t(length), std::memory_order_relaxed);
  // Publishes text and hash to lock-free readers, which pin through the count.
  e.refCount.store(copy ? 1 : 2, std::memory_order_release);
  if (newHead) home.bucketHead.store(uint16_t(s), std::memory_order_release);
  return &e;
}

// Under the lock; the entry's count was claimed (set negative) by the caller.
void Remove(TableData& t, uint32_t s) {
  NameEntry& e = t.slots[s];
  const uint32_t bucket = e.hash.load(std::memory_order_relaxed) & 0xFFFF;
  NameEntry& home = t.slots[bucket];
  uint32_t i = home.bucketHead.load(std::memory_order_relaxed);
  if (i == s) {
    home.bucketHead.store(Link(e), std::memory_order_release);
  } else {
    while (Link(t.slots[i]) != s) i = Link(t.slots[i]);
    SetLink(t.slots[i], Link(e));
  }
  --t.count;
  const char* text = e.text.load(std::memory_order_relaxed);
  e.text.store(nullptr, std::memory_order_relaxed);
  e.hash.store(0, std::memory_order_relaxed);
  e.length.store(0, std::memory_order_relaxed);
  e.refCount.store(kReclaimed, std::memory_order_relaxed);
  // Back on the free list, at its tail.
  if (t.count + 1 == kSlotCount) {
    t.freeHead = s;
    SetLink(e, s);
    e.prevFree = uint16_t(s);
  } else {
    NameEntry& head = t.slots[t.freeHead];
    SetLink(e, t.freeHead);
    e.prevFree = head.prevFree;
    SetLink(t.slots[head.prevFree], s);
    head.prevFree = uint16_t(s);
  }
  if (e.ownsText) MemoryManager::Instance().Free(const_cast<char*>(text));
  e.ownsText = false;
}

// Under the lock: reclaims every unreferenced entry in [first, first + count).
void ReclaimUnreferenced(TableData& t, uint32_t first, uint32_t count) {
  for (uint32_t n = 0; n < count; ++n) {
    const uint32_t s = (first + n) % kSlotCount;
    NameEntry& e = t.slots[s];
    int32_t expected = 0;
    if (e.text.load(std::memory_order_relaxed) &&
        e.refCount.compare_exchange_strong(expected, kReclaimed, std::memory_order_acquire))
      Remove(t, s);
  }
}

// Texts of unreferenced names go back at exit; the slots stay, because names held
// by other static objects are released after this runs.
void FreeUnreferencedAtExit() {
  TableData& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  ReclaimUnreferenced(t, 0, kSlotCount);
}

}  // namespace

NameEntry* Name::Intern(const char* text, size_t length, NameMode mode) {
  if (length == 0 || !text) return EmptyEntry();
  const uint32_t hash = NameHash(text, length);
  const uint32_t bucket = hash & 0xFFFF;
  TableData& t = Table();

  // Without the lock: walk a few entries of the bucket; an entry with our hash is
  // pinned by its count and only then checked, because a purge may be reclaiming it.
  // The walk may race with changes and stray; a pinned, matching entry is still
  // the one entry of this text, and anything else falls back to the lock.
  uint32_t i = t.slots[bucket].bucketHead.load(std::memory_order_acquire);
  for (int step = 0; step < kLockFreeSteps; ++step) {
    NameEntry* e = t.slots + i;
    if (e->hash.load(std::memory_order_relaxed) == hash &&
        e->text.load(std::memory_order_relaxed)) {
      const int32_t before = e->refCount.fetch_add(1, std::memory_order_acq_rel);
      if (before >= 0) {
        const char* stored = e->text.load(std::memory_order_acquire);
        if (stored && e->hash.load(std::memory_order_relaxed) == hash &&
            TextMatches(*e, stored, text, length))
          return e;
        e->refCount.fetch_sub(1, std::memory_order_release);
      }
      // A negative count: the slot is being reclaimed, which overwrites the count.
      break;
    }
    i = Link(*e);
    if (i == bucket) break;
  }

  std::lock_guard<std::mutex> guard(t.lock);
  if (NameEntry* found = Lookup(t, bucket, text, length, hash)) {
    found->refCount.fetch_add(1, std::memory_order_relaxed);
    return found;
  }
  if (mode == kName_Find) return EmptyEntry();
  const uint32_t limit =
      mode == kName_CopyInput ? kSlotCount - NameTable::kInputReserve : kSlotCount;
  // Released names wait for the incremental purge; a full table takes them all
  // back before it gives up.
  if (t.count >= limit) {
    if (t.sweepBackoff == 0 || mode != kName_CopyInput) {
      const uint32_t before = t.count;
      ReclaimUnreferenced(t, 0, kSlotCount);
      if (before - t.count < NameTable::kPurgeStride) t.sweepBackoff = NameTable::kPurgeStride;
    } else {
      --t.sweepBackoff;
    }
  }
  if (mode == kName_CopyInput && t.count >= limit) return EmptyEntry();
  return Insert(t, bucket, text, length, hash, mode != kName_Static);
}

Name::Name(const char* text) : m_entry(Intern(text, text ? strlen(text) : 0, kName_Copy)) {}
Name::Name(const char* text, size_t length) : m_entry(Intern(text, length, kName_Copy)) {}

Name Name::Find(const char* text) {
  return Adopt(Intern(text, text ? strlen(text) : 0, kName_Find));
}
Name Name::Static(const char* text) {
  return Adopt(Intern(text, text ? strlen(text) : 0, kName_Static));
}

NameTable& NameTable::Instance() {
  static NameTable instance;
  Table();
  return instance;
}

void NameTable::Purge() {
  TableData& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  ReclaimUnreferenced(t, t.cursor, kPurgeStride);
  t.cursor = uint16_t(t.cursor + kPurgeStride);
}

uint32_t NameTable::Count() const {
  TableData& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.count;
}
