#include "core/Name.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

void PurgeWholeTable() {
  for (uint32_t i = 0; i < NameTable::kSlotCount / NameTable::kPurgeStride; ++i)
    NameTable::Instance().Purge();
}

TEST(NameTest, HashMatchesStringHashBelow0x80) {
  struct Case {
    const char* text;
    uint32_t hash;
  } cases[] = {{"abc", 0x02062503u}, {"\xE9", 0xF0A9D8ECu}};
  for (const Case& c : cases) EXPECT_EQ(Name(c.text).Hash(), c.hash) << c.text;
  EXPECT_EQ(Name().Hash(), 0x5902879Eu);
  EXPECT_STREQ(Name().CStr(), "");
  EXPECT_TRUE(Name("").IsEmpty());
  EXPECT_TRUE(Name(nullptr).IsEmpty());
  EXPECT_TRUE(Name("abc", 0).IsEmpty());
}

TEST(NameTest, InterningCountsReferences) {
  NameEntry* a = Name::Intern("name.test.twice", 15, kName_Copy);
  NameEntry* b = Name::Intern("name.test.twice", 15, kName_Copy);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Name::CountOf(a), 2);
  NameEntry* c = Name::Intern("name.test.twice", 15, kName_Find);
  EXPECT_EQ(c, a);
  EXPECT_EQ(Name::CountOf(a), 3);
  // Only the first length bytes count.
  EXPECT_EQ(Name::Intern("name.test.twice.longer", 15, kName_Find), a);
  Name::Adopt(a), Name::Adopt(b), Name::Adopt(c), Name::Adopt(a);
  EXPECT_EQ(Name::CountOf(a), 0);
  EXPECT_EQ(Name::Intern("name.test.unknown", 17, kName_Find), Name::EmptyEntry());
  EXPECT_EQ(Name::CountOf(Name::EmptyEntry()), 0);
}

TEST(NameTest, CopiesMovesAndStaticText) {
  static const char kText[] = "name.test.static";
  Name s = Name::Static(kText);
  EXPECT_EQ(s.CStr(), kText);  // no copy
  EXPECT_EQ(s.RefCount(), 2);  // never drops to 0 while the constant holds it
  Name copy(s);
  EXPECT_EQ(s.RefCount(), 3);
  Name moved(std::move(copy));
  EXPECT_EQ(s.RefCount(), 3);
  EXPECT_TRUE(copy.IsEmpty());
  copy = moved;
  moved = Name();
  EXPECT_EQ(s.RefCount(), 3);
  Name& same = copy;
  copy = same;  // self-assignment
  EXPECT_EQ(s.RefCount(), 3);
  EXPECT_EQ(copy, s);
  char buffer[] = "name.test.copied";
  Name copied(buffer);
  buffer[0] = 'X';  // the table keeps its own copy
  EXPECT_STREQ(copied.CStr(), "name.test.copied");
}

TEST(NameTest, TheSharedEmptyNameAndAssignmentThatDropsTheLastReference) {
  const Name& empty = Name::Empty();
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(&Name::Empty(), &empty);  // one for the process
  EXPECT_EQ(empty, Name());
  // The assigned-over entry reaches 0 references but stays until the purge.
  Name held("name.test.assigned.over");
  NameEntry* entry = held.Entry();
  EXPECT_EQ(held.RefCount(), 1);
  held = empty;
  EXPECT_TRUE(held.IsEmpty());
  EXPECT_EQ(Name::Find("name.test.assigned.over").Entry(), entry);
}

TEST(NameTest, RevivedBeforePurgeSurvivesIt) {
  NameEntry* entry;
  {
    Name n("name.test.revive");
    entry = n.Entry();
  }
  EXPECT_EQ(Name::CountOf(entry), 0);
  Name revived = Name::Find("name.test.revive");
  EXPECT_EQ(revived.Entry(), entry);
  EXPECT_EQ(revived.RefCount(), 1);
  PurgeWholeTable();
  EXPECT_STREQ(revived.CStr(), "name.test.revive");
  EXPECT_EQ(Name::Find("name.test.revive"), revived);
  { Name gone("name.test.gone"); }
  PurgeWholeTable();
  EXPECT_TRUE(Name::Find("name.test.gone").IsEmpty());
}

TEST(NameTest, SharedBucketKeepsOtherEntryReachable) {
  // Find two texts whose hashes share the low 16 bits.
  std::vector<uint32_t> seen(65536, 0);
  char a[32] = {}, b[32] = {};
  for (uint32_t i = 1;; ++i) {
    char text[32];
    snprintf(text, sizeof text, "name.bucket.%u", i);
    const uint32_t bucket = NameHash(text, strlen(text)) & 0xFFFF;
    if (seen[bucket]) {
      snprintf(a, sizeof a, "name.bucket.%u", seen[bucket]);
      snprintf(b, sizeof b, "%s", text);
      break;
    }
    seen[bucket] = i;
  }
  for (int removeFirst = 0; removeFirst < 2; ++removeFirst) {
    Name keep(removeFirst ? b : a);
    { Name drop(removeFirst ? a : b); }
    EXPECT_EQ(Name::Find(removeFirst ? a : b).RefCount(), 1);  // found, and revived for a moment
    PurgeWholeTable();
    EXPECT_TRUE(Name::Find(removeFirst ? a : b).IsEmpty());
    EXPECT_EQ(Name::Find(removeFirst ? b : a), keep);
    EXPECT_STREQ(keep.CStr(), removeFirst ? b : a);
  }
}

TEST(NameTest, HashTableWithNameKeysHoldsReferences) {
  HashTable<Name, int> table;
  Name key("name.test.key");
  table.Insert(key, 1);
  EXPECT_EQ(key.RefCount(), 2);
  EXPECT_EQ(table.FindValue(Name("name.test.key")), 1);
  EXPECT_EQ(table.FindValue(Name("name.test.other")), -1);
  table.Remove(key);
  EXPECT_EQ(key.RefCount(), 1);
  table.Insert(key, 2);
  table.Clear();
  EXPECT_EQ(key.RefCount(), 1);
}

TEST(NameTest, InternReleaseAndPurgeFromEightThreads) {
  constexpr int kThreads = 8, kNames = 300, kSteps = 15000;
  char texts[kNames][24];
  for (int i = 0; i < kNames; ++i) snprintf(texts[i], sizeof texts[i], "name.mt.%d", i);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Name held[8];
      uint32_t r = 12345u + uint32_t(t);
      for (int step = 0; step < kSteps; ++step) {
        r = r * 1664525u + 1013904223u;
        const int i = int(r >> 8) % kNames;
        switch ((r >> 4) % 4) {
          case 0:
          case 1: {  // hold a new name, releasing an old one
            Name& slot = held[(r >> 20) % 8];
            slot = Name(texts[i]);
            if (strcmp(slot.CStr(), texts[i]) != 0) ++failures;
            break;
          }
          case 2: {
            Name found = Name::Find(texts[i]);
            if (!found.IsEmpty() && strcmp(found.CStr(), texts[i]) != 0) ++failures;
            break;
          }
          default:
            NameTable::Instance().Purge();
        }
        for (const Name& h : held)  // held names survive every purge
          if (!h.IsEmpty() && h.RefCount() < 1) ++failures;
      }
      for (const Name& h : held)
        if (!h.IsEmpty() && Name::Find(h.CStr()) != h) ++failures;
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const uint32_t before = NameTable::Instance().Count();
  PurgeWholeTable();
  for (int i = 0; i < kNames; ++i) EXPECT_TRUE(Name::Find(texts[i]).IsEmpty()) << texts[i];
  EXPECT_LE(NameTable::Instance().Count(), before);
}

// Names taken on one thread and released on another leave each thread's share
// of a count out of balance; a purge must still never reclaim a held name.
TEST(NameTest, NamesHandedBetweenThreadsSurvivePurges) {
  constexpr int kThreads = 6, kNames = 64, kShelves = 16, kSteps = 20000;
  char texts[kNames][32];
  for (int i = 0; i < kNames; ++i) snprintf(texts[i], sizeof texts[i], "name.handoff.%d", i);
  struct Shelf {
    std::mutex lock;
    Name name;
  } shelves[kShelves];
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint32_t r = 777u + uint32_t(t);
      for (int step = 0; step < kSteps; ++step) {
        r = r * 1664525u + 1013904223u;
        Shelf& shelf = shelves[(r >> 8) % kShelves];
        switch ((r >> 4) % 4) {
          case 0: {  // put a fresh name on the shelf; the old one is released here
            Name fresh(texts[(r >> 16) % kNames]);
            std::lock_guard<std::mutex> guard(shelf.lock);
            shelf.name = fresh;
            break;
          }
          case 1: {  // take the shelf's name away and drop it on this thread
            Name taken;
            {
              std::lock_guard<std::mutex> guard(shelf.lock);
              taken = std::move(shelf.name);
            }
            if (!taken.IsEmpty() && Name::Find(taken.CStr()) != taken) ++failures;
            break;
          }
          case 2: {  // a copy made here, of a name another thread took
            std::lock_guard<std::mutex> guard(shelf.lock);
            const Name copy = shelf.name;
            if (!copy.IsEmpty() && copy.RefCount() < 2) ++failures;
            break;
          }
          default:
            NameTable::Instance().Purge();
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (Shelf& shelf : shelves) {
    if (shelf.name.IsEmpty()) continue;
    PurgeWholeTable();
    // Two shelves may hold the same name.
    int holders = 0;
    for (const Shelf& other : shelves) holders += other.name == shelf.name;
    EXPECT_EQ(shelf.name.RefCount(), holders) << shelf.name.CStr();
    EXPECT_EQ(Name::Find(shelf.name.CStr()), shelf.name);
  }
}

TEST(NameTest, SameHashDifferentLengthsStayApart) {
  // Pairs whose 32-bit hashes collide; the shorter must never be read past its end.
  struct Case {
    const char* first;  // interned first
    const char* second;
  } cases[] = {
      {"k187863", "a_much_longer_name_1739240"},
      {"a_much_longer_name_1739241", "k187862"},
  };
  static_assert(NameHash("k187863", 7) == NameHash("a_much_longer_name_1739240", 26));
  static_assert(NameHash("k187862", 7) == NameHash("a_much_longer_name_1739241", 26));
  for (const Case& c : cases) {
    const Name first(c.first);
    EXPECT_TRUE(Name::Find(c.second).IsEmpty()) << c.second;
    const Name second(c.second);
    EXPECT_NE(first, second) << c.first;
    EXPECT_STREQ(first.CStr(), c.first);
    EXPECT_STREQ(second.CStr(), c.second);
    EXPECT_EQ(Name(c.first), first);
    EXPECT_EQ(Name(c.second), second);
  }
}

TEST(NameTest, ReleasedNamesMakeRoomWithoutAPurge) {
  // Nobody purges here: a table full of dropped names must take them back
  // instead of ending the program, in both modes.
  char text[32];
  for (NameMode mode : {kName_Copy, kName_CopyInput}) {
    for (uint32_t i = 0; i < NameTable::kSlotCount + 100; ++i) {
      snprintf(text, sizeof text, "name.dropped.%d.%u", int(mode), i);
      const Name name = Name::Adopt(Name::Intern(text, strlen(text), mode));
      ASSERT_STREQ(name.CStr(), text);
    }
  }
  const Name kept("name.dropped.kept");
  PurgeWholeTable();
  EXPECT_EQ(Name::Find("name.dropped.kept"), kept);
}

TEST(NameDeathTest, FullTableIsFatal) {
  EXPECT_EXIT(
      {
        char text[32];
        for (uint32_t i = 0; i <= NameTable::kSlotCount; ++i) {
          snprintf(text, sizeof text, "name.full.%u", i);
          Name::Intern(text, strlen(text), kName_Copy);
        }
      },
      ::testing::ExitedWithCode(1), "FATAL: Name table is full \\(65536 names\\)");
}

}  // namespace

namespace {

// Two texts of different lengths with the same 32-bit name hash (found by search):
// looking up the longer one must compare the stored shorter text only up to its end.
TEST(NameTest, CollidingHashOfAShorterNameIsNotReadPastItsEnd) {
  ASSERT_EQ(NameHash("k237d9", 6), NameHash("longer_name_3433a", 17));
  std::string shortText = "k237d9";  // a heap copy of exactly its length
  Name stored(shortText.c_str());
  EXPECT_TRUE(Name::Find("longer_name_3433a").IsEmpty());
  Name other("longer_name_3433a");
  EXPECT_STREQ(other.CStr(), "longer_name_3433a");
  EXPECT_STREQ(stored.CStr(), "k237d9");
}

}  // namespace
