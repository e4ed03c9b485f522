#include "core/HashTable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Home slot = key & (buckets - 1): lets a test place chains where it wants them.
struct IdentityHash {
  static uint32_t Get(uint32_t key) { return key; }
};
// Few distinct homes: long chains and many displacements.
struct CrowdedHash {
  static uint32_t Get(uint32_t key) { return (key % 5) * 0x9E3779B9u; }
};
using IdTable = HashTable<uint32_t, int, IdentityHash>;

// Every occupied entry is found through its own chain, and counts agree.
template <class Table>
void ExpectAllReachable(Table& t) {
  uint32_t seen = 0;
  for (int32_t i = t.NextIndex(-1); i >= 0; i = t.NextIndex(i)) {
    ++seen;
    ASSERT_EQ(t.Find(t.EntryAt(uint32_t(i)).key), &t.EntryAt(uint32_t(i))) << "entry " << i;
  }
  EXPECT_EQ(seen, t.Count());
}

TEST(HashTableTest, MixingOfIntegerAndPointerKeys) {
  struct Case {
    uint32_t key, hash;
  } cases[] = {{0, 0x5BD1E995u}, {1, 0x0000005Bu}, {2, 0xEC723A08u}};
  for (const Case& c : cases) {
    EXPECT_EQ(Hash<uint32_t>::Get(c.key), c.hash) << c.key;
    EXPECT_EQ(Hash<int*>::Get(reinterpret_cast<int*>(uintptr_t(c.key) * 4)), c.hash) << c.key;
  }
  EXPECT_EQ(Hash<const char*>::Get("abc"), 0x02062503u);
}

TEST(HashTableTest, OneBucketTableRehashesToEightOnSecondKey) {
  IdTable t(kMem_Container, 1);
  EXPECT_TRUE(t.Insert(5, 50));
  EXPECT_EQ(t.EntryAt(0).key, 5u);
  EXPECT_EQ(t.EntryAt(0).link, 0xC0000000u);
  EXPECT_TRUE(t.Insert(6, 60));
  EXPECT_EQ(t.BucketCount(), 8u);
  EXPECT_EQ(t.Find(5)->value, 50);
  EXPECT_EQ(t.Find(6)->value, 60);
}

TEST(HashTableTest, DisplacingInsertMovesForeignOccupant) {
  IdTable t(kMem_Container, 8);
  t.Insert(1, 10);
  t.Insert(9, 90);  // home 1 is taken: chained into the next free slot, 2
  EXPECT_EQ(t.Find(9), &t.EntryAt(2));
  t.Insert(17, 170);  // chained too, into 3
  EXPECT_EQ(t.Find(17), &t.EntryAt(3));
  t.Insert(2, 20);  // home 2 holds 9 of chain 1: 9 moves out
  EXPECT_EQ(t.Find(2), &t.EntryAt(2));
  EXPECT_EQ(t.EntryAt(2).link, 0xC0000000u);
  for (uint32_t k : {1u, 9u, 17u, 2u}) ASSERT_NE(t.Find(k), nullptr) << k;
  EXPECT_EQ(t.Find(9)->value, 90);
  EXPECT_EQ(t.Count(), 4u);
  ExpectAllReachable(t);
}

// Overflow entries sit a few slots after their home, not wherever the downward
// free search happens to be, so a lookup stays within a cache line or two.
TEST(HashTableTest, ChainedEntriesStayNearTheirHome) {
  IdTable t(kMem_Container, 1024);
  for (uint32_t k = 0; k < 350; ++k) {  // homes 3 apart, two keys each
    t.Insert(k * 3 + 1024 * (k % 2), int(k));
    t.Insert(k * 3 + 1024 * (1 - k % 2), int(k));
  }
  int far = 0;
  for (int32_t i = t.NextIndex(-1); i >= 0; i = t.NextIndex(i)) {
    const uint32_t home = t.EntryAt(uint32_t(i)).key & 1023;
    if (((uint32_t(i) - home) & 1023) >= 16) ++far;
  }
  EXPECT_LE(far, 7);  // 1% of the entries; the free-slot cursor alone puts ~40% far
  ExpectAllReachable(t);
}

// A chain at the array's end continues at slot 0 (its links run backwards across
// the end): removing any one key and inserting it again keeps every key findable
// with its value, a removed key is not found through the rest of its chain, and
// the entries stay in slots 63 and 0-4.
TEST(HashTableTest, RemoveAndReinsertAcrossTheArrayEnd) {
  const uint32_t keys[] = {63, 127, 191, 255, 319, 383};  // all homed at 63
  for (uint32_t removed : keys) {
    IdTable t(kMem_Container, 64);
    for (uint32_t k : keys) t.Insert(k, int(k));
    ASSERT_TRUE(t.Remove(removed));
    EXPECT_EQ(t.Find(removed), nullptr);
    EXPECT_EQ(t.Count(), 5u);
    ExpectAllReachable(t);
    EXPECT_TRUE(t.Insert(removed, int(removed) + 1));
    for (uint32_t k : keys) EXPECT_EQ(t.FindValue(k), int(k) + (k == removed)) << removed;
    for (int32_t i = t.NextIndex(-1); i >= 0; i = t.NextIndex(i))
      EXPECT_TRUE(i == 63 || i <= 4) << "removed " << removed << ": entry in slot " << i;
    EXPECT_EQ(t.EntryAt(63).link & 0xC0000000u, 0xC0000000u);
    ExpectAllReachable(t);
  }
}

// Removed entries are free at once, so steady churn reuses them: the table keeps
// its size and every live key stays reachable.
TEST(HashTableTest, ChurnReusesFreedEntriesWithoutGrowing) {
  HashTable<uint32_t, int> t;
  for (uint32_t k = 0; k < 600; ++k) t.Insert(k, int(k));
  const uint32_t buckets = t.BucketCount();
  for (uint32_t next = 600; next < 20000; ++next) {  // a window of 600 live keys slides on
    ASSERT_TRUE(t.Remove(next - 600));
    ASSERT_TRUE(t.Insert(next, int(next)));
  }
  EXPECT_EQ(t.Count(), 600u);
  EXPECT_EQ(t.BucketCount(), buckets);
  EXPECT_EQ(t.FindValue(19399), -1);
  for (uint32_t k = 19400; k < 20000; ++k) ASSERT_EQ(t.FindValue(k), int(k));
  ExpectAllReachable(t);
}

// Lookups find a key at every depth of its chain, in a table that fits a cache
// and in a bigger one, and miss a key whose home is free, holds another chain's
// entry, or heads a chain that lacks it.
TEST(HashTableTest, FindsAtEveryChainDepthInSmallAndLargeTables) {
  for (uint32_t buckets : {64u, 8192u}) {
    SCOPED_TRACE(buckets);
    IdTable t(kMem_Container, buckets);
    const struct { uint32_t home, length; } chains[] = {{5, 1}, {9, 2}, {20, 3}, {40, 5}};
    for (const auto& c : chains)
      for (uint32_t i = 0; i < c.length; ++i) t.Insert(c.home + i * buckets, int(c.home + i));
    for (const auto& c : chains)
      for (uint32_t i = 0; i < c.length; ++i)
        EXPECT_EQ(t.FindValue(c.home + i * buckets), int(c.home + i)) << c.home << " #" << i;
    const uint32_t absent[] = {
        7, 41, 5 + buckets, 9 + 2 * buckets, 20 + 3 * buckets, 40 + 5 * buckets, 40 + 9 * buckets};
    EXPECT_EQ(t.EntryAt(41).link & 0xC0000000u, 0x80000000u);  // chain 40 runs through 41
    for (uint32_t k : absent) EXPECT_EQ(t.Find(k), nullptr) << k;
    ExpectAllReachable(t);
  }
}

// Removing a chain's head moves its successor into the home slot, and removing a
// later key re-links its predecessor: afterwards every key left is found at its
// new depth, the removed one is not, and keys added later reach depth six.
TEST(HashTableTest, FindsAtEveryDepthAfterRemovesThatMoveEntries) {
  for (uint32_t buckets : {64u, 8192u}) {
    for (uint32_t removed = 0; removed < 5; ++removed) {
      SCOPED_TRACE(testing::Message() << buckets << " buckets, removed #" << removed);
      IdTable t(kMem_Container, buckets);
      const uint32_t home = 40;
      for (uint32_t i = 0; i < 5; ++i) t.Insert(home + i * buckets, int(i));
      ASSERT_TRUE(t.Remove(home + removed * buckets));
      EXPECT_EQ(t.Find(home + removed * buckets), nullptr);
      EXPECT_EQ(t.EntryAt(home).link & 0xC0000000u, 0xC0000000u);
      for (uint32_t i = 5; i < 7; ++i) t.Insert(home + i * buckets, int(i));
      for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(t.FindValue(home + i * buckets), i == removed ? -1 : int(i)) << "#" << i;
      EXPECT_EQ(t.Find(home + 7 * buckets), nullptr);
      ExpectAllReachable(t);
    }
  }
}

// Chains are walked by byte offsets scaled from the link word, so every entry
// size must land on whole entries: 12-, 16- and 24-byte entries in small and
// large tables, with their natural hashes.
template <class K, class V>
void ExpectFindsMatchModel(uint32_t n, K (*make)(uint32_t)) {
  HashTable<K, V> t;
  for (uint32_t i = 0; i < n; ++i) t.Insert(make(i * 2), V(i));
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_NE(t.Find(make(i * 2)), nullptr) << i;
    ASSERT_EQ(t.Find(make(i * 2))->value, V(i)) << i;
    ASSERT_EQ(t.Find(make(i * 2 + 1)), nullptr) << i;
  }
}

TEST(HashTableTest, FindsWithEveryEntrySize) {
  static int objects[2 * 6000];
  for (uint32_t n : {100u, 6000u}) {
    SCOPED_TRACE(n);
    ExpectFindsMatchModel<uint32_t, uint32_t>(n, [](uint32_t i) { return i * 7919u; });
    ExpectFindsMatchModel<int*, uint32_t>(n, [](uint32_t i) { return objects + i; });
    ExpectFindsMatchModel<uint64_t, uint64_t>(
        n, [](uint32_t i) { return uint64_t(uint64_t(i) * 0x9E3779B97F4A7C15ull); });
  }
}

TEST(HashTableTest, RemovingAChainHeadKeepsTheRestReachable) {
  for (uint32_t removed : {1u, 9u, 17u}) {
    IdTable t(kMem_Container, 8);
    for (uint32_t k : {1u, 9u, 17u}) t.Insert(k, int(k));
    EXPECT_TRUE(t.Remove(removed));
    EXPECT_FALSE(t.Remove(removed));
    EXPECT_EQ(t.Find(removed), nullptr);
    for (uint32_t k : {1u, 9u, 17u})
      if (k != removed) {
        EXPECT_EQ(t.Find(k)->value, int(k)) << "removed " << removed;
      }
    EXPECT_EQ(t.EntryAt(1).link & 0xC0000000u, 0xC0000000u);  // someone is home again
    EXPECT_EQ(t.Count(), 2u);
    ExpectAllReachable(t);
  }
}

// Lookups reach entries by 32-bit byte offsets: an array past 4 GB is refused by
// name before anything is allocated.
TEST(HashTableDeathTest, ArraysPastFourGigabytesAreRefused) {
  EXPECT_EXIT(hash_detail::AllocEntries(1u << 29, 12, kMem_Container), ::testing::ExitedWithCode(1),
              "larger than 4 GB");
}

TEST(HashTableTest, InsertOverwritesAndFindOrInsertKeeps) {
  HashTable<uint32_t, int> t;
  EXPECT_TRUE(t.Insert(3, 1));
  EXPECT_FALSE(t.Insert(3, 2));
  EXPECT_EQ(t.Count(), 1u);
  EXPECT_EQ(t.FindValue(3), 2);
  EXPECT_EQ(t.FindValue(4), -1);
  EXPECT_EQ(*t.FindOrInsert(3, 7), 2);
  EXPECT_EQ(*t.FindOrInsert(4, 7), 7);
  EXPECT_TRUE(t.Contains(4));
}

TEST(HashTableTest, DoublesOnlyWhenSevenEighthsAreUsed) {
  // Chain 0 fills slots 0 to 6 and the free search is run down to the bottom, so
  // at 7 of 8 the next chained insert must call Grow, which doubles; below that
  // a free slot near home is taken and the table keeps its size.
  struct Case {
    int removals;
    uint32_t buckets;
  } cases[] = {{1, 16}, {2, 8}};  // 7 of 8 used: doubles; 6 of 8: only restarts the search
  for (const Case& c : cases) {
    IdTable t(kMem_Container, 8);
    for (uint32_t k = 0; k < 7; ++k) t.Insert(k * 8, int(k));
    t.Insert(1, 1);
    t.Remove(48);
    if (c.removals > 1) t.Remove(40);
    while (t.FindFreeSlot() >= 0) {
    }
    t.Insert(56, 7);
    EXPECT_EQ(t.BucketCount(), c.buckets) << c.removals;
    EXPECT_EQ(t.FindValue(56), 7);
    ExpectAllReachable(t);
  }
}

TEST(HashTableTest, RandomOperationsMatchAReferenceMap) {
  std::mt19937 rng(5);
  HashTable<uint32_t, int, CrowdedHash> crowded;
  HashTable<uint32_t, int> mixed;
  HashTable<const int*, int> byPointer;  // 16-byte entries, value before key
  static const int objects[600] = {};
  std::unordered_map<uint32_t, int> model;
  for (int step = 0; step < 20000; ++step) {
    const uint32_t key = rng() % 600;
    if (rng() % 3 == 0) {
      const bool had = model.erase(key) > 0;
      ASSERT_EQ(crowded.Remove(key), had);
      ASSERT_EQ(mixed.Remove(key), had);
      ASSERT_EQ(byPointer.Remove(objects + key), had);
    } else {
      const bool isNew = model.insert_or_assign(key, step).second;
      ASSERT_EQ(crowded.Insert(key, step), isNew);
      ASSERT_EQ(mixed.Insert(key, step), isNew);
      ASSERT_EQ(byPointer.Insert(objects + key, step), isNew);
    }
    if (step % 1000 == 0) {
      ExpectAllReachable(crowded);
      ExpectAllReachable(mixed);
      ExpectAllReachable(byPointer);
    }
  }
  ASSERT_EQ(crowded.Count(), model.size());
  for (const auto& [k, v] : model) {
    ASSERT_EQ(crowded.FindValue(k), v);
    ASSERT_EQ(mixed.FindValue(k), v);
    ASSERT_EQ(byPointer.FindValue(objects + k), v);
  }
}

TEST(HashTableTest, TextPointerAndOwningValues) {
  HashTable<const char*, std::string> byText;
  char key[] = "door";
  byText.Insert("door", std::string(50, 'd'));
  EXPECT_NE(byText.Find(key), nullptr);  // compared by text, not pointer
  HashTable<int*, int> byPointer;
  int a = 0, b = 0;
  byPointer.Insert(&a, 1);
  byPointer.Insert(&b, 2);
  EXPECT_EQ(byPointer.FindValue(&b), 2);
  EXPECT_EQ(byPointer.FindValue(nullptr), -1);
}

TEST(HashTableTest, CopyClearAndExternalStorage) {
  alignas(16) unsigned char storage[sizeof(HashTable<uint32_t, int>::Entry) * 4];
  HashTable<uint32_t, int> t(storage, 4, kMem_Level);
  for (uint32_t k = 0; k < 3; ++k) t.Insert(k, int(k) + 1);
  EXPECT_EQ(t.BucketCount(), 4u);
  for (uint32_t k = 3; k < 20; ++k) t.Insert(k, int(k) + 1);  // leaves the owner's storage
  EXPECT_EQ(t.BucketCount(), 32u);
  HashTable<uint32_t, int> copy(t);
  EXPECT_EQ(copy.Count(), 20u);
  EXPECT_EQ(copy.BucketCount(), 32u);
  t.Clear();
  EXPECT_EQ(t.Count(), 0u);
  EXPECT_EQ(t.BucketCount(), 32u);
  EXPECT_EQ(t.NextIndex(-1), -1);
  for (uint32_t k = 0; k < 20; ++k) EXPECT_EQ(copy.FindValue(k), int(k) + 1);
  HashTable<uint32_t, int> moved(std::move(copy));
  EXPECT_EQ(moved.Count(), 20u);
  EXPECT_EQ(copy.Count(), 0u);
  EXPECT_EQ(copy.Find(3), nullptr);
}

}  // namespace
