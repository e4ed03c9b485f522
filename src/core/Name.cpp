#include "core/Name.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/Log.h"
#include "core/NameRelease.h"
#include "core/StringHash.h"
#include "platform/VirtualMemory.h"

constinit NameEntry g_emptyNameEntry{{""}, {0x5902879Eu}, {0}, {kNameLive}, 0, false};
constinit name_detail::CountArea name_detail::g_countArea;
constinit thread_local uint32_t name_detail::t_countRow = 0;

namespace {

using name_detail::kCountDown;
using name_detail::kCountUp;
using name_detail::kStripes;
constexpr int32_t kFree = int32_t(0x80000000u);
constexpr int32_t kReclaiming = int32_t(0x80000001u);
constexpr uint32_t kSlotCount = NameTable::kSlotCount;
// The lookup index: open addressing, at most half full. A cell holds a 16-bit tag
// of the index hash above the entry's slot number; 0 is an empty cell.
constexpr uint32_t kIndexSize = 2 * kSlotCount;
constexpr uint32_t kIndexMask = kIndexSize - 1;
// Cells the lock-free path looks at before it lets the lock decide.
constexpr int kLockFreeProbes = 32;

struct TableData {
  std::mutex lock;  // every change of the structure: insert, remove, purge
  NameEntry* slots = nullptr;
  core::Atomic<uint32_t>* index = nullptr;  // kIndexSize cells
  uint16_t* freeSlots = nullptr;            // a stack of the free slots
  uint32_t freeCount = 0;
  uint32_t count = 0;
  uint16_t cursor = 0;  // purge position, wraps
  // Calls at the input limit to let pass before sweeping again after a sweep that
  // freed little: hostile text at the limit must not sweep the table a name.
  uint32_t sweepBackoff = 0;
};

void FreeUnreferencedAtExit();

// Index cells and count words hold no pointers. They live on zero pages of their
// own, touched only where names are: a process that interns a few hundred names
// faults a few pages of them instead of 4.5 MB, and a leak check scans none.
template <class T>
T* ZeroPages(size_t count) {
  const size_t bytes = sizeof(T) * count;
  void* pages = platform::vm::Reserve(bytes);
  if (!pages || !platform::vm::Commit(pages, bytes))
    FatalError("Name table: out of memory (%zu bytes)", bytes);
  MemoryManager::Instance().CountExternal(kMem_Name, 1, int64_t(bytes));
  // All-zero bytes are a cell's and a word's starting value.
  return std::launder(static_cast<T*>(pages));
}

TableData& Table() {
  static TableData* table = [] {
    auto* t = new (kMem_Name) TableData;
    t->slots = static_cast<NameEntry*>(AllocOrDie(sizeof(NameEntry) * kSlotCount, 64, kMem_Name));
    for (uint32_t i = 0; i < kSlotCount; ++i) ::new (t->slots + i) NameEntry;
    t->index = ZeroPages<core::Atomic<uint32_t>>(kIndexSize);
    t->freeSlots = static_cast<uint16_t*>(AllocOrDie(sizeof(uint16_t) * kSlotCount, 16, kMem_Name));
    for (uint32_t i = 0; i < kSlotCount; ++i) t->freeSlots[i] = uint16_t(kSlotCount - 1 - i);
    t->freeCount = kSlotCount;
    const size_t words = size_t(kStripes) * kSlotCount;
    auto* w = ZeroPages<core::Atomic<uint64_t>>(words);
    name_detail::g_countArea.slots = t->slots;
    name_detail::g_countArea.words = w;
    atexit(FreeUnreferencedAtExit);
    return t;
  }();
  return *table;
}

// Row 0 is shared by threads that found none free; a row goes back when its
// thread ends (its counts stay: they are shares of live totals).
std::atomic<uint32_t> g_freeRows{((1u << kStripes) - 1) & ~1u};
constinit thread_local bool t_rowClaimed = false;

struct RowOwner {
  uint32_t row = 0;
  ~RowOwner() {
    name_detail::t_countRow = 0;
    // Release and the claim's acquire: the next owner's plain adds start from
    // this thread's last counts.
    if (row) g_freeRows.fetch_or(1u << row, std::memory_order_release);
  }
};

void ClaimRow() {
  t_rowClaimed = true;
  uint32_t free = g_freeRows.load(std::memory_order_relaxed);
  while (free) {
    const uint32_t row = uint32_t(__builtin_ctz(free));
    if (g_freeRows.compare_exchange_weak(free, free & ~(1u << row), std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
      static thread_local RowOwner owner;
      owner.row = row;
      name_detail::t_countRow = row * kSlotCount;
      return;
    }
  }
}

// Sum of the stripes' shares; not one moment's value while counts change.
int32_t SumOnce(uint32_t slot, uint64_t* words) {
  uint32_t sum = 0;
  for (uint32_t k = 0; k < kStripes; ++k) {
    words[k] = name_detail::g_countArea.words[k * kSlotCount + slot].load();
    sum += uint32_t(words[k]);
  }
  return int32_t(sum);
}

// Two looks that saw no stripe change: the sum held at one moment between them.
bool SumAtOneMoment(uint32_t slot, int32_t& sum) {
  uint64_t first[kStripes], second[kStripes];
  sum = SumOnce(slot, first);
  SumOnce(slot, second);
  return memcmp(first, second, sizeof first) == 0;
}

// The index hash: eight bytes a step. It only files entries in the index; the
// name's own hash is computed once, when the entry is made.
inline uint64_t Fold(uint64_t a, uint64_t b) {
  const unsigned __int128 r = (unsigned __int128)a * b;
  return uint64_t(r) ^ uint64_t(r >> 64);
}
inline uint64_t Load64(const char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
inline uint32_t Load32(const char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint64_t IndexHash(const char* p, size_t n) {
  constexpr uint64_t kA = 0x9E3779B97F4A7C15ull, kB = 0xD6E8FEB86659FD93ull;
  uint64_t h = kA ^ (uint64_t(n) * kB);
  uint64_t last;
  if (n >= 8) {
    const char* end = p + n;
    for (; end - p > 8; p += 8) h = Fold(h ^ Load64(p), kB);
    last = Load64(end - 8);  // overlaps the previous word when n is not a multiple of 8
  } else if (n >= 4) {
    last = Load32(p) | uint64_t(Load32(p + n - 4)) << 32;
  } else {
    last = uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 |
           uint64_t(uint8_t(p[n - 1])) << 16;
  }
  return Fold(h ^ last, kA);
}
inline uint32_t Tag(uint64_t indexHash) {
  const uint32_t tag = uint32_t(indexHash >> 48);
  return tag ? tag : 1;
}

bool TextMatches(const NameEntry& e, const char* text, size_t length) {
  return e.length.load(std::memory_order_relaxed) == length &&
         memcmp(e.text.load(std::memory_order_relaxed), text, length) == 0;
}

// Under the lock: the entry of the text, or null.
NameEntry* Lookup(TableData& t, uint64_t ih, const char* text, size_t length) {
  const uint32_t tag = Tag(ih);
  for (uint32_t pos = uint32_t(ih) & kIndexMask;; pos = (pos + 1) & kIndexMask) {
    const uint32_t cell = t.index[pos].load(std::memory_order_relaxed);
    if (!cell) return nullptr;
    if ((cell >> 16) != tag) continue;
    NameEntry* e = t.slots + (cell & 0xFFFF);
    if (TextMatches(*e, text, length)) return e;
  }
}

// Under the lock: closes the gap at pos by moving later cells of the run back,
// so that no probe stops early. Lock-free readers may miss a cell while it
// moves; they then ask under the lock.
void IndexErase(TableData& t, uint32_t pos) {
  uint32_t next = pos;
  for (;;) {
    next = (next + 1) & kIndexMask;
    const uint32_t cell = t.index[next].load(std::memory_order_relaxed);
    if (!cell) break;
    const uint32_t home = t.slots[cell & 0xFFFF].indexHash & kIndexMask;
    // The cell may fill the gap unless its home lies after the gap in the run.
    if (((next - home) & kIndexMask) >= ((next - pos) & kIndexMask)) {
      t.index[pos].store(cell, std::memory_order_release);
      pos = next;
    }
  }
  t.index[pos].store(0, std::memory_order_release);
}

// Under the lock; the text is absent.
NameEntry* Insert(TableData& t, uint64_t ih, const char* text, size_t length, bool copy) {
  if (t.count == kSlotCount)
    FatalError("Name table is full (%u names): cannot add \"%.*s\"", kSlotCount,
               int(length > 64 ? 64 : length), text);
  ++t.count;
  const uint32_t s = t.freeSlots[--t.freeCount];
  NameEntry& e = t.slots[s];
  const char* stored = text;
  if (copy) {
    char* c = static_cast<char*>(AllocOrDie(length + 1, 16, kMem_Name));
    memcpy(c, text, length);
    c[length] = '\0';
    stored = c;
  }
  e.ownsText = copy;
  e.indexHash = uint32_t(ih);
  e.text.store(stored, std::memory_order_relaxed);
  e.hash.store(NameHash(text, length), std::memory_order_relaxed);
  e.length.store(uint32_t(length), std::memory_order_relaxed);
  // Static text holds one reference more, so it never drops to 0.
  name_detail::CountWord(&e).fetch_add(copy ? kCountUp : 2 * kCountUp);
  // Publishes text, hash and length to lock-free readers, which check the state
  // after pinning the entry.
  e.state.store(kNameLive);
  uint32_t pos = uint32_t(ih) & kIndexMask;
  while (t.index[pos].load(std::memory_order_relaxed)) pos = (pos + 1) & kIndexMask;
  t.index[pos].store(Tag(ih) << 16 | s, std::memory_order_release);
  return &e;
}

// Under the lock; the entry's state was set to reclaiming by the caller.
void Remove(TableData& t, uint32_t s) {
  NameEntry& e = t.slots[s];
  uint32_t pos = e.indexHash & kIndexMask;
  for (;; pos = (pos + 1) & kIndexMask) {
    const uint32_t cell = t.index[pos].load(std::memory_order_relaxed);
    if (cell && (cell & 0xFFFF) == s) break;
  }
  IndexErase(t, pos);
  --t.count;
  const char* text = e.text.load(std::memory_order_relaxed);
  e.text.store(nullptr, std::memory_order_relaxed);
  e.hash.store(0, std::memory_order_relaxed);
  e.length.store(0, std::memory_order_relaxed);
  e.state.store(kFree);
  t.freeSlots[t.freeCount++] = uint16_t(s);
  if (e.ownsText) MemoryManager::Instance().Free(const_cast<char*>(text));
  e.ownsText = false;
}

// Under the lock. A lock-free reader pins an entry by counting itself in, then
// checks the state: either it sees the reclaiming state and backs off, or both of
// the purge's looks see it counted.
bool TryReclaim(TableData& t, uint32_t s) {
  NameEntry& e = t.slots[s];
  if (e.state.load(std::memory_order_relaxed) != kNameLive) return false;
  uint64_t words[kStripes];
  if (SumOnce(s, words) != 0) return false;  // the common case writes nothing
  e.state.store(kReclaiming);
  int32_t sum;
  if (!SumAtOneMoment(s, sum) || sum != 0) {
    e.state.store(kNameLive);
    return false;
  }
  Remove(t, s);
  return true;
}

// Under the lock: reclaims every unreferenced entry in [first, first + count).
void ReclaimUnreferenced(TableData& t, uint32_t first, uint32_t count) {
  for (uint32_t n = 0; n < count; ++n) TryReclaim(t, (first + n) % kSlotCount);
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
  TableData& t = Table();
  if (!t_rowClaimed) ClaimRow();
  const uint64_t ih = IndexHash(text, length);

  // Without the lock: a cell with our tag names a candidate, which is pinned by
  // counting ourselves in and only then checked, because a purge may be
  // reclaiming it and its slot may hold another name by now. Nothing shared is
  // written on a hit. A miss here may be a race with a change: the lock decides.
  const uint32_t tag = Tag(ih);
  uint32_t pos = uint32_t(ih) & kIndexMask;
  for (int probe = 0; probe < kLockFreeProbes; ++probe, pos = (pos + 1) & kIndexMask) {
    const uint32_t cell = t.index[pos].load(std::memory_order_acquire);
    if (!cell) break;
    if ((cell >> 16) != tag) continue;
    NameEntry* e = t.slots + (cell & 0xFFFF);
    core::Atomic<uint64_t>& word = name_detail::CountWord(e);
    word.fetch_add(kCountUp);
    if (e->state.load() == kNameLive && TextMatches(*e, text, length)) return e;
    word.fetch_add(kCountDown);
  }

  std::lock_guard<std::mutex> guard(t.lock);
  if (NameEntry* found = Lookup(t, ih, text, length)) {
    name_detail::CountWord(found).fetch_add(kCountUp);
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
  return Insert(t, ih, text, length, mode != kName_Static);
}

int32_t Name::CountOf(const NameEntry* entry) {
  if (entry == EmptyEntry()) return 0;
  const uint32_t slot = uint32_t(entry - name_detail::g_countArea.slots);
  int32_t sum = 0;
  while (!SumAtOneMoment(slot, sum)) {
  }
  return sum;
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

void ReleaseNameNow(Name* name) {
  NameEntry* e = name->Detach();
  if (e == Name::EmptyEntry()) return;
  Name::ReleaseRefs(e, 1);
  TableData& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  TryReclaim(t, uint32_t(e - t.slots));
}

uint32_t NameTable::Count() const {
  TableData& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.count;
}

const Name& Name::Empty() {
  static const Name empty;
  return empty;
}
