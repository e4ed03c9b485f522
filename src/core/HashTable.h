#pragma once
// HashTable<K,V>: every entry lives in one power-of-two array; an entry that
// cannot sit in its home slot is chained to it by a relative link stored in the
// array, so the table needs no nodes and can be moved as one block. Iteration
// follows array order, which depends on the hashes: never let it feed the
// simulation unsorted. Not synchronised: one owner.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "core/MemoryManager.h"
#include "core/StringHash.h"

namespace hash_detail {
constexpr uint32_t kMix = 0x5BD1E995u;
// Integer mixing: the low bits of the result depend on every bit of the key.
constexpr uint32_t MixInt(uint32_t k) {
  const uint32_t a = k * kMix;
  return a ^ (a >> 24) ^ kMix;
}
void* AllocEntries(uint32_t n, size_t entrySize, MemoryCategory category);
void FreeEntries(void* entries);

// `first ? a : b` as a conditional move. A plain ?: whose result feeds a later
// compare becomes a jump (the compiler threads the compare into it), and that
// jump mispredicts whenever the choice is a coin toss.
template <class T>
inline T* Pick(bool first, T* a, T* b) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  asm("test %2, %2\n\tcmovz %1, %0" : "+r"(a) : "r"(b), "r"(first) : "cc");
  return a;
#else
  return first ? a : b;
#endif
}
// link: occupied (bit 31), home (bit 30), signed offset to the chain's next entry.
template <class K, class V, bool ValueFirst>
struct Entry {
  uint32_t link;
  K key;
  V value;
};
template <class K, class V>
struct Entry<K, V, true> {
  uint32_t link;
  V value;
  K key;
};
}  // namespace hash_detail

// Hash<K>::Get(key): the 32-bit value whose low bits pick the home slot.
template <class K, class Enable = void>
struct Hash;
template <class K>
struct Hash<K, std::enable_if_t<std::is_integral_v<K> || std::is_enum_v<K>>> {
  static uint32_t Get(K key) { return hash_detail::MixInt(uint32_t(key)); }
};
template <class T>
struct Hash<T*> {
  // Pointers are at least 4-aligned: the low two bits carry nothing.
  static uint32_t Get(T* key) { return hash_detail::MixInt(uint32_t(uintptr_t(key) >> 2)); }
};
// Zero-terminated texts; the table keeps the pointer, the owner keeps the text alive.
template <>
struct Hash<const char*> {
  static uint32_t Get(const char* key) { return StringHash(kFnvOffsetBasis, key); }
};

template <class K>
struct IsEqual {
  static bool Eq(const K& a, const K& b) { return a == b; }
};
template <>
struct IsEqual<const char*> {
  static bool Eq(const char* a, const char* b) { return strcmp(a, b) == 0; }
};

template <class K, class V, class H = Hash<K>, class E = IsEqual<K>>
class HashTable {
 public:
  static constexpr uint32_t kOccupied = 0x80000000u;
  static constexpr uint32_t kHome = 0x40000000u;
  static constexpr uint32_t kOffsetMask = 0x3FFFFFFFu;
  // Keys compared by value in a few instructions, cheap enough to compare twice.
  static constexpr bool kCheapEqual = std::is_same_v<E, IsEqual<K>> && sizeof(K) <= 8 &&
                                      !std::is_same_v<std::remove_cv_t<K>, const char*>;
  // Keys a single compare instruction can test.
  static constexpr bool kScalarKey =
      kCheapEqual && (std::is_integral_v<K> || std::is_enum_v<K> || std::is_pointer_v<K>);

  // Free entries hold a default key and value, so keys that hold references
  // (names) release them when their entry is freed. A small value goes beside the
  // link word so that 8-byte keys do not pad the entry to 24 bytes.
  using Entry = hash_detail::Entry<K, V, (alignof(K) > 4 && alignof(V) <= 4 && sizeof(V) <= 4)>;

  explicit HashTable(MemoryCategory category = kMem_Container, uint32_t buckets = 0)
      : m_category(category) {
    if (buckets) Rehash(buckets);
  }
  // Runs on storage the owner provides (room for `buckets` entries, a power of
  // two); the table moves to its own storage when it grows and never frees it.
  HashTable(void* storage, uint32_t buckets, MemoryCategory category) : m_category(category) {
    Adopt(static_cast<Entry*>(storage), buckets);
    m_external = true;
  }
  HashTable(const HashTable& other) : m_category(other.m_category) { Assign(other); }
  HashTable(HashTable&& other) noexcept : m_category(other.m_category) { Swap(other); }
  ~HashTable() { Release(); }
  HashTable& operator=(const HashTable& other) {
    if (this != &other) Assign(other);
    return *this;
  }
  HashTable& operator=(HashTable&& other) noexcept {
    if (this != &other) Swap(other);
    return *this;
  }

  uint32_t Count() const { return m_count; }
  uint32_t BucketCount() const { return m_bucketCount; }
  MemoryCategory Category() const { return m_category; }

  Entry* Find(const K& key) {
    if (!m_bucketCount) return nullptr;
    if constexpr (kScalarKey) {
      // A lookup that waits on memory is paced by how many instructions it keeps
      // in flight, so this path is counted in instructions: entries are reached by
      // 32-bit byte offsets from the array (no pointer per step, no sign extension:
      // an offset wraps to the right entry), and the home entry and its successor
      // are chosen between by a conditional move, as about a quarter of the keys
      // sit second in their chain and no predictor can tell which.
      char* base = reinterpret_cast<char*>(m_entries);
      const uint64_t at = ByteOffset(H::Get(key) & (m_bucketCount - 1));
      uint32_t link;
      memcpy(&link, base + at, sizeof link);
      // A home slot without the home bit is free or holds another chain's entry.
      if (!(link & kHome)) return nullptr;
      const uint32_t next = uint32_t(at) + (link << 2) * uint32_t(sizeof(Entry) / 4);
      Entry* e = reinterpret_cast<Entry*>(base + PickAt(base, at, next, key));
      if (e->key == key) [[likely]]
        return e;
      return FindAfter(e, key);
    } else {
      Entry* e = m_entries + (H::Get(key) & (m_bucketCount - 1));
      if (!(e->link & kHome)) return nullptr;
      if constexpr (kCheapEqual) {
        e = Step(e, key);
        if (E::Eq(e->key, key)) return e;
        return FindAfter(e, key);
      }
      return FindFrom(e, key);
    }
  }
  const Entry* Find(const K& key) const { return const_cast<HashTable*>(this)->Find(key); }
  bool Contains(const K& key) const { return Find(key) != nullptr; }
  // The value, or -1 when absent (tables of integer values).
  V FindValue(const K& key) const {
    const Entry* e = Find(key);
    return e ? e->value : V(-1);
  }

  // True when added; an existing key has its value overwritten and gives false.
  bool Insert(const K& key, const V& value) {
    bool added;
    Entry* e = Place(key, added);
    e->value = value;
    return added;
  }
  // The key's value, inserting `initial` first when absent.
  V* FindOrInsert(const K& key, const V& initial) {
    bool added;
    Entry* e = Place(key, added);
    if (added) e->value = initial;
    return &e->value;
  }

  bool Remove(const K& key) {
    if (!m_bucketCount) return false;
    const uint32_t home = H::Get(key) & (m_bucketCount - 1);
    Entry* e = m_entries + home;
    if (!(e->link & kHome)) return false;
    Entry* pred = nullptr;
    while (!E::Eq(e->key, key)) {
      const int32_t off = Offset(e->link);
      if (!off) return false;
      pred = e;
      e += off;
    }
    const int32_t off = Offset(e->link);
    if (pred) {
      SetOffset(pred, off ? int32_t((e + off) - pred) : 0);
      FreeEntry(e);
    } else if (off) {
      Entry* next = e + off;
      MoveEntry(next, e);
      e->link |= kHome;
      FreeEntry(next);
    } else {
      FreeEntry(e);
    }
    --m_count;
    return true;
  }

  // Index of a free entry below the cursor, or -1 when the table is full or the
  // cursor has reached the bottom.
  int32_t FindFreeSlot() {
    if (m_count == m_bucketCount) return -1;
    while (m_cursor > 0) {
      --m_cursor;
      if (!(m_entries[m_cursor].link & kOccupied)) return int32_t(m_cursor);
    }
    return -1;
  }

  // Restarts the free search from the top, doubling first once 7/8 are in use.
  void Grow() {
    if (uint64_t(m_count) * 8 < uint64_t(m_bucketCount) * 7) m_cursor = m_bucketCount;
    else Rehash(m_bucketCount * 2 > 8 ? m_bucketCount * 2 : 8);
  }

  // Moves every entry into a fresh array of n buckets (rounded up to a power of
  // two that holds the entries).
  void Rehash(uint32_t n) {
    uint32_t buckets = 1;
    while (buckets < n || buckets < m_count) buckets <<= 1;
    if (buckets == m_bucketCount) {
      m_cursor = m_bucketCount;
      return;
    }
    Entry* old = m_entries;
    const uint32_t oldBuckets = m_bucketCount;
    const bool oldExternal = m_external;
    Adopt(static_cast<Entry*>(hash_detail::AllocEntries(buckets, sizeof(Entry), m_category)),
          buckets);
    m_external = false;
    for (uint32_t i = 0; i < oldBuckets; ++i) {
      if (old[i].link & kOccupied) {
        bool added;
        Place(old[i].key, added)->value = std::move(old[i].value);
      }
    }
    Destroy(old, oldBuckets, oldExternal);
  }

  // Frees every entry (releasing keys and values) and keeps the array.
  void Clear() {
    for (uint32_t i = 0; m_count && i < m_bucketCount; ++i) {
      if (m_entries[i].link & kOccupied) {
        FreeEntry(m_entries + i);
        --m_count;
      }
    }
    m_cursor = m_bucketCount;
  }

  // Becomes a copy of other, with its bucket count; keeps its own category.
  void Assign(const HashTable& other) {
    Clear();
    Rehash(other.m_bucketCount);
    for (uint32_t i = 0; i < other.m_bucketCount; ++i)
      if (other.m_entries[i].link & kOccupied)
        Insert(other.m_entries[i].key, other.m_entries[i].value);
  }

  // Next occupied entry after index in array order (start from -1); -1 at the end.
  int32_t NextIndex(int32_t index) const {
    for (uint32_t i = uint32_t(index + 1); i < m_bucketCount; ++i)
      if (m_entries[i].link & kOccupied) return int32_t(i);
    return -1;
  }
  Entry& EntryAt(uint32_t index) { return m_entries[index]; }
  const Entry& EntryAt(uint32_t index) const { return m_entries[index]; }

 private:
  static int32_t Offset(uint32_t link) { return int32_t(link << 2) >> 2; }
  // The chain's next entry, or e itself at the end. The offset field shifted up
  // two bits is the offset times four, and an entry is a whole number of link
  // words, so it scales to bytes without a shift back down.
  static Entry* Next(Entry* e) {
    static_assert(sizeof(Entry) % 4 == 0, "entries are whole link words");
    const intptr_t quarters = int32_t(e->link << 2);
    return reinterpret_cast<Entry*>(reinterpret_cast<char*>(e) +
                                    quarters * intptr_t(sizeof(Entry) / 4));
  }
  // e when it holds key, else its successor (itself at the chain's end).
  static Entry* Step(Entry* e, const K& key) {
    return hash_detail::Pick(E::Eq(e->key, key), e, Next(e));
  }
  static Entry* FindFrom(Entry* e, const K& key) {
    for (;;) {
      if (E::Eq(e->key, key)) return e;
      if (!(e->link & kOffsetMask)) return nullptr;
      e = Next(e);
    }
  }
  // Out of line, so the two-deep lookup keeps its registers and its few bytes.
  [[gnu::noinline]] static Entry* FindAfter(Entry* e, const K& key) {
    if (!(e->link & kOffsetMask)) return nullptr;
    return FindFrom(Next(e), key);
  }

  static constexpr size_t RoundUp(size_t n, size_t a) { return (n + a - 1) / a * a; }
  // offsetof(Entry, key), which values that are not standard-layout would forbid.
  static constexpr size_t kKeyOffset = (alignof(K) > 4 && alignof(V) <= 4 && sizeof(V) <= 4)
                                           ? RoundUp(RoundUp(4, alignof(V)) + sizeof(V), alignof(K))
                                           : RoundUp(4, alignof(K));

  // index * sizeof(Entry), zero-extended. A multiply is one instruction where
  // the compiler's shifts and adds for 12 or 24 take two.
  static uint64_t ByteOffset(uint32_t index) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if constexpr ((sizeof(Entry) & (sizeof(Entry) - 1)) != 0) {
      uint64_t at;  // a 32-bit multiply clears the upper half
      asm("imul %2, %k1, %k0" : "=r"(at) : "r"(index), "i"(sizeof(Entry)));
      return at;
    }
#endif
    return uint64_t(index) * sizeof(Entry);
  }

  // `at` when the entry there holds key, else `next` (byte offsets from base).
  static uint64_t PickAt(char* base, uint64_t at, uint32_t next, const K& key) {
    if constexpr (std::is_standard_layout_v<Entry>)
      static_assert(offsetof(Entry, key) == kKeyOffset, "the key's place in an entry");
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // The key is addressed from base and at inside the instruction; the array
    // operand only tells the compiler that the compare reads the table (naming
    // the entry itself would cost an instruction to form its address).
    struct Array {
      char bytes[size_t(1) << 32];
    };
    uint64_t r = next;
    asm("cmp %[key], %c[off](%[base], %[at])\n\tcmove %k[at], %k[r]"
        : [r] "+r"(r)
        : [at] "r"(at), [key] "r"(key), [base] "r"(base), [off] "i"(kKeyOffset),
          "m"(*reinterpret_cast<const Array*>(base))
        : "cc");
    return r;
#else
    return reinterpret_cast<Entry*>(base + at)->key == key ? at : next;
#endif
  }
  static void SetOffset(Entry* e, int32_t off) {
    e->link = (e->link & (kOccupied | kHome)) | (uint32_t(off) & kOffsetMask);
  }

  void Adopt(Entry* entries, uint32_t buckets) {
    m_entries = entries;
    m_bucketCount = buckets;
    m_cursor = buckets;
    m_count = 0;
    for (uint32_t i = 0; i < buckets; ++i) ::new (entries + i) Entry{};
  }

  void Destroy(Entry* entries, uint32_t buckets, bool external) {
    for (uint32_t i = 0; i < buckets; ++i) entries[i].~Entry();
    if (!external) hash_detail::FreeEntries(entries);
  }

  void Release() {
    if (m_entries) Destroy(m_entries, m_bucketCount, m_external);
    m_entries = nullptr;
    m_bucketCount = m_count = m_cursor = 0;
  }

  void Swap(HashTable& other) {
    std::swap(m_count, other.m_count);
    std::swap(m_bucketCount, other.m_bucketCount);
    std::swap(m_cursor, other.m_cursor);
    std::swap(m_entries, other.m_entries);
    std::swap(m_external, other.m_external);
  }

  void FreeEntry(Entry* e) {
    e->link = 0;
    e->key = K();
    e->value = V();
  }

  // Copies from's key and value to `to`, which then reaches from's next entry.
  void MoveEntry(Entry* from, Entry* to) {
    to->key = std::move(from->key);
    to->value = std::move(from->value);
    const int32_t off = Offset(from->link);
    to->link = kOccupied | (off ? (uint32_t((from + off) - to) & kOffsetMask) : 0);
  }

  // Splices a new entry in slot `slot` right after the chain's home entry.
  void InsertChained(uint32_t slot, const K& key, uint32_t home) {
    Entry* h = m_entries + home;
    Entry* e = m_entries + slot;
    const int32_t off = Offset(h->link);
    e->key = key;
    e->link = kOccupied | (off ? (uint32_t((h + off) - e) & kOffsetMask) : 0);
    SetOffset(h, int32_t(slot) - int32_t(home));
  }

  // Moves another chain's entry out of `home` to `slot`, then takes `home`.
  void InsertDisplacing(uint32_t home, const K& key, uint32_t slot) {
    Entry* occupant = m_entries + home;
    Entry* pred = m_entries + (H::Get(occupant->key) & (m_bucketCount - 1));
    while (pred + Offset(pred->link) != occupant) pred += Offset(pred->link);
    MoveEntry(occupant, m_entries + slot);
    SetOffset(pred, int32_t(slot) - int32_t(pred - m_entries));
    occupant->key = key;
    occupant->value = V();
    occupant->link = kOccupied | kHome;
  }

  // A free entry among the few after `home` (wrapping), so a chain's second entry
  // usually shares the home entry's cache line; -1 when there is none or the table
  // is close enough to full that the growth rule must see the cursor search.
  int32_t FindNearbySlot(uint32_t home) const {
    if (uint64_t(m_count) * 8 >= uint64_t(m_bucketCount) * 7) return -1;
    const uint32_t mask = m_bucketCount - 1;
    const uint32_t reach = m_bucketCount < kNearby ? m_bucketCount : kNearby;
    for (uint32_t i = 1; i < reach; ++i) {
      const uint32_t slot = (home + i) & mask;
      if (!(m_entries[slot].link & kOccupied)) return int32_t(slot);
    }
    return -1;
  }
  static constexpr uint32_t kNearby = 16;

  // The key's entry, added (value default) when absent.
  Entry* Place(const K& key, bool& added) {
    for (;;) {
      if (!m_bucketCount) {
        Grow();
        continue;
      }
      const uint32_t home = H::Get(key) & (m_bucketCount - 1);
      Entry* h = m_entries + home;
      if (!(h->link & kOccupied)) {
        h->key = key;
        h->link = kOccupied | kHome;
        ++m_count;
        added = true;
        return h;
      }
      if (h->link & kHome) {
        for (Entry* e = h;;) {
          if (E::Eq(e->key, key)) {
            added = false;
            return e;
          }
          const int32_t off = Offset(e->link);
          if (!off) break;
          e += off;
        }
      }
      // The entry that moves is the new one when the home slot heads its chain,
      // else the foreign occupant: the free slot is sought near that one's home.
      const uint32_t movingHome = (h->link & kHome) ? home : H::Get(h->key) & (m_bucketCount - 1);
      int32_t slot = FindNearbySlot(movingHome);
      if (slot < 0) slot = FindFreeSlot();
      if (slot < 0) {
        Grow();
        continue;
      }
      ++m_count;
      added = true;
      if (h->link & kHome) {
        InsertChained(uint32_t(slot), key, home);
        return m_entries + slot;
      }
      InsertDisplacing(home, key, uint32_t(slot));
      return h;
    }
  }

  uint32_t m_count = 0;
  uint32_t m_bucketCount = 0;
  uint32_t m_cursor = 0;  // the free search runs downward from here
  Entry* m_entries = nullptr;
  MemoryCategory m_category;
  bool m_external = false;  // the array belongs to the owner
};
