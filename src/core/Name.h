#pragma once
// Name: an interned, reference-counted text that compares by pointer and carries
// its hash. All names live in one table of 65,536 slots shared by every thread;
// interning a name that exists usually takes no lock. A name nobody references
// stays in the table (and is revived by the next intern) until a purge reaches
// its slot. Every operation here is thread-safe.
#include "core/Atomic.h"
#include <cstddef>
#include <cstdint>

#include "core/HashTable.h"

// One slot of the name table. Slots never move or go away, so a stale pointer to
// one is always safe to read; only the text behind it needs the entry pinned.
struct NameEntry {
  core::Atomic<const char*> text{nullptr};  // null in a free slot
  core::Atomic<uint32_t> hash{0};
  // Published with the text; names of one hash but different lengths are told
  // apart before any byte is compared.
  core::Atomic<uint32_t> length{0};
  // kNameLive, or negative: free or being reclaimed.
  core::Atomic<int32_t> state{int32_t(0x80000000u)};
  uint32_t indexHash = 0;  // where the lookup index files the entry; under the lock
  bool ownsText = false;   // the text is the table's copy
};

constexpr int32_t kNameLive = 0;

namespace name_detail {
constexpr uint32_t kSlotCount = 65536;
// Reference counts are split into per-thread stripes, so that interning and
// releasing a name never writes a cache line another thread is writing. A stripe
// word holds the stripe's share of the count in its low half (it may go negative
// when names are released on another thread than the one that took them) and a
// version in its high half that every change moves on, so that a purge can tell
// whether any stripe changed between two looks.
constexpr uint32_t kStripes = 8;
constexpr uint64_t kCountUp = 0x100000001ull;
constexpr uint64_t kCountDown = 0xFFFFFFFFull;  // -1 low; the carry moves the version
struct CountArea {
  NameEntry* slots = nullptr;
  core::Atomic<uint64_t>* words = nullptr;  // kStripes rows of kSlotCount words
};
// Set once, when the table is made, before any entry is handed out.
extern constinit CountArea g_countArea;
// Offset of this thread's row; 0 (the shared row) until the thread claims one.
extern constinit thread_local uint32_t t_countRow;
inline core::Atomic<uint64_t>& CountWord(const NameEntry* e) {
  return g_countArea.words[t_countRow + uint32_t(e - g_countArea.slots)];
}
// A change made by a holder of a reference: copying or dropping one. A thread's
// own row has no other writer, so a plain add and a release store do; a locked
// add would cost more than the rest of a name copy. The shared row needs the add.
inline void Bump(const NameEntry* e, uint64_t delta) {
  core::Atomic<uint64_t>& w = CountWord(e);
  if (t_countRow) w.store(w.load(core::MemoryOrder::kRelaxed) + delta, core::MemoryOrder::kRelease);
  else w.fetch_add(delta);
}
}  // namespace name_detail

enum NameMode : int {
  kName_Find = 0,    // only find; absent gives the empty name
  kName_Copy = 1,    // add a copy of the text when absent
  kName_Static = 2,  // add the caller's text itself; it must outlive the program
  // Like kName_Copy for names read from outside input: absent and the table within
  // its reserve for the engine gives the empty name, so input can never fill it.
  kName_CopyInput = 3,
};

// The empty name's entry: outside the table, never counted, never freed.
extern NameEntry g_emptyNameEntry;

class Name {
 public:
  Name() : m_entry(EmptyEntry()) {}
  // Interns a copy of the text (null or "" gives the empty name).
  explicit Name(const char* text);
  Name(const char* text, size_t length);
  Name(const Name& other) : m_entry(other.m_entry) { AddRef(m_entry); }
  Name(Name&& other) noexcept : m_entry(other.m_entry) { other.m_entry = EmptyEntry(); }
  ~Name() { Release(m_entry); }
  Name& operator=(const Name& other) {
    AddRef(other.m_entry);
    Release(m_entry);
    m_entry = other.m_entry;
    return *this;
  }
  Name& operator=(Name&& other) noexcept {
    if (this != &other) {
      Release(m_entry);
      m_entry = other.m_entry;
      other.m_entry = EmptyEntry();
    }
    return *this;
  }

  // The existing name of the text, or the empty name.
  static Name Find(const char* text);
  // A name over static text (no copy); for name constants.
  static Name Static(const char* text);
  // The entry of the first `length` bytes with one reference taken (none for the
  // empty entry). Mode kName_Find returns the empty entry when absent.
  static NameEntry* Intern(const char* text, size_t length, NameMode mode);
  // Takes over the reference that Intern returned.
  static Name Adopt(NameEntry* entry) {
    Name n;
    n.m_entry = entry;
    return n;
  }
  static NameEntry* EmptyEntry() { return &g_emptyNameEntry; }
  // The process-wide empty name, made on first use and released at exit.
  static const Name& Empty();
  // Leaves the name empty and hands its reference to the caller, uncounted; the
  // inverse of Adopt.
  NameEntry* Detach() {
    NameEntry* e = m_entry;
    m_entry = EmptyEntry();
    return e;
  }
  // Takes or drops several references in one step, for a holder that hands them
  // out one at a time through Adopt and Detach (nothing for the empty entry).
  static void AddRefs(NameEntry* e, uint32_t count) {
    if (e != EmptyEntry()) name_detail::CountWord(e).fetch_add(name_detail::kCountUp * count);
  }
  static void ReleaseRefs(NameEntry* e, uint32_t count) {
    if (e != EmptyEntry()) name_detail::CountWord(e).fetch_add(name_detail::kCountDown * count);
  }

  const char* CStr() const { return m_entry->text.load(core::MemoryOrder::kRelaxed); }
  uint32_t Hash() const { return m_entry->hash.load(core::MemoryOrder::kRelaxed); }
  bool IsEmpty() const { return m_entry == EmptyEntry(); }
  NameEntry* Entry() const { return m_entry; }
  int32_t RefCount() const { return CountOf(m_entry); }
  // The entry's reference count as it stood at one moment (0 for the empty entry).
  static int32_t CountOf(const NameEntry* entry);

  bool operator==(const Name& other) const { return m_entry == other.m_entry; }
  bool operator!=(const Name& other) const { return m_entry != other.m_entry; }

 private:
  // Copy and release need only release order: whoever copies already holds a
  // reference. The purge reads rows with acquire, so its second look sees every
  // change that came before one its first look saw; two equal looks then count a
  // consistent cut, which holds the intern behind any live reference.
  static void AddRef(NameEntry* e) {
    if (e != EmptyEntry()) name_detail::Bump(e, name_detail::kCountUp);
  }
  // Reaching 0 frees nothing: the purge reclaims the slot later.
  static void Release(NameEntry* e) {
    if (e != EmptyEntry()) name_detail::Bump(e, name_detail::kCountDown);
  }

  NameEntry* m_entry;
};

// The global table behind Name. Created on first use.
class NameTable {
 public:
  static constexpr uint32_t kSlotCount = name_detail::kSlotCount;
  static constexpr uint32_t kPurgeStride = 512;
  // Slots outside input never takes: the engine's own names keep working.
  static constexpr uint32_t kInputReserve = 4096;

  static NameTable& Instance();
  // Reclaims unreferenced entries in the next 512 slots (the whole table every
  // 128 calls); the simulation calls it once a tick. Any thread.
  void Purge();
  // Entries in the table, referenced or not.
  uint32_t Count() const;

 private:
  NameTable() = default;
};

// Name keys use the stored hash without further mixing and compare by entry.
template <>
struct Hash<Name> {
  static uint32_t Get(const Name& key) { return key.Hash(); }
};
