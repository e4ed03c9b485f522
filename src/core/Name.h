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

// One slot of the name table.
struct NameEntry {
  core::Atomic<const char*> text{nullptr};  // null in a free slot
  core::Atomic<uint32_t> hash{0};
  // 0x80000000 (negative): free or being reclaimed; 0: unreferenced, still findable.
  core::Atomic<int32_t> refCount{int32_t(0x80000000u)};
  core::Atomic<uint16_t> bucketHead{0};  // first entry of the bucket numbered like this slot
  // Next entry of the same bucket (the bucket number ends the chain); in a free
  // slot, the next free slot.
  core::Atomic<uint16_t> chainLink{0};
  uint16_t prevFree = 0;  // previous free slot, in a free slot
  bool ownsText = false;  // the text is the table's copy
  // Published with the text; names of one hash but different lengths are told
  // apart before any byte is compared.
  core::Atomic<uint32_t> length{0};
};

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

  const char* CStr() const { return m_entry->text.load(core::MemoryOrder::kRelaxed); }
  uint32_t Hash() const { return m_entry->hash.load(core::MemoryOrder::kRelaxed); }
  bool IsEmpty() const { return m_entry == EmptyEntry(); }
  NameEntry* Entry() const { return m_entry; }
  int32_t RefCount() const { return m_entry->refCount.load(core::MemoryOrder::kRelaxed); }

  bool operator==(const Name& other) const { return m_entry == other.m_entry; }
  bool operator!=(const Name& other) const { return m_entry != other.m_entry; }

 private:
  static void AddRef(NameEntry* e) {
    if (e != EmptyEntry()) e->refCount.fetch_add(1, core::MemoryOrder::kRelaxed);
  }
  // Reaching 0 frees nothing: the purge reclaims the slot later.
  static void Release(NameEntry* e) {
    if (e != EmptyEntry()) e->refCount.fetch_sub(1, core::MemoryOrder::kRelease);
  }

  NameEntry* m_entry;
};

// The global table behind Name. Created on first use.
class NameTable {
 public:
  static constexpr uint32_t kSlotCount = 65536;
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
