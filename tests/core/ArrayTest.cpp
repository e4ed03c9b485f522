#include "core/Array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

TEST(ArrayTest, GrowthRuleWhenAddingOneAtATime) {
  struct Case {
    uint32_t element;  // 1-based
    uint32_t capacity;
  } cases[] = {{1, 4},   {4, 4},   {5, 8},    {9, 16},   {17, 32},
               {32, 32}, {33, 61}, {62, 101}, {102, 156}};
  Array<int> a;
  EXPECT_EQ(a.Capacity(), 0u);
  uint32_t added = 0;
  for (const Case& c : cases) {
    while (added < c.element) a.Add(int(added++));
    EXPECT_EQ(a.Capacity(), c.capacity) << "after element " << c.element;
  }
  for (uint32_t i = 0; i < added; ++i) ASSERT_EQ(a[i], int(i));
}

// Past the small blocks a full array grows by resizing its block, which the heap
// may do in place: the growth rule, the contents and the category's tally must
// come out as a fresh copy would leave them, with another block allocated beside it.
TEST(ArrayTest, GrowingThroughTheHeapKeepsRuleContentsAndTally) {
  const MemoryCategoryStats before = MemoryManager::Instance().Stats(kMem_Level);
  {
    Array<uint32_t> a(kMem_Level);
    Array<uint32_t> beside(kMem_Level);
    uint32_t capacity = 0;
    for (uint32_t i = 0; i < 20000; ++i) {
      const uint32_t want = a.Count() + 1;
      a.Add(i * 2654435761u);
      if (want > capacity) {
        capacity = array_detail::GrowCapacity(want);
        ASSERT_EQ(a.Capacity(), capacity) << "at " << i;
        EXPECT_EQ(MemoryManager::BlockSize(a.Data()), size_t(capacity) * sizeof(uint32_t));
        EXPECT_EQ(MemoryManager::BlockCategory(a.Data()), kMem_Level);
        beside.Add(i);  // a neighbour now and then, so not every growth is in place
      }
    }
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < a.Count(); ++i) wrong += a[i] != i * 2654435761u;
    EXPECT_EQ(wrong, 0u);
    const MemoryCategoryStats during = MemoryManager::Instance().Stats(kMem_Level);
    EXPECT_EQ(during.count, before.count + 2);
    EXPECT_EQ(during.bytes, before.bytes + int64_t(a.Capacity() + beside.Capacity()) * 4);
  }
  const MemoryCategoryStats after = MemoryManager::Instance().Stats(kMem_Level);
  EXPECT_EQ(after.count, before.count);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.overhead, before.overhead);
}

TEST(ArrayTest, GrowCapacityRule) {
  struct Case {
    uint32_t n, grown;
  } cases[] = {{0, 4}, {3, 4}, {4, 8}, {7, 8}, {8, 16}, {31, 32}, {32, 60}, {100, 153}};
  for (const Case& c : cases) EXPECT_EQ(array_detail::GrowCapacity(c.n), c.grown) << c.n;
}

TEST(ArrayTest, CompactShrinksOnlyPastTwiceTheGrowthStep) {
  struct Case {
    uint32_t count, capacity;
    bool keepFlag;
    uint32_t after;
  } cases[] = {{10, 42, false, 42}, {10, 43, false, 10}, {10, 43, true, 43},
               {0, 43, false, 0},   {0, 43, true, 43},   {40, 200, false, 40}};
  for (const Case& c : cases) {
    Array<int> a;
    a.SetCapacityExact(c.capacity);
    a.SetKeepCapacity(c.keepFlag);
    a.Resize(c.count);
    a.Compact();
    EXPECT_EQ(a.Capacity(), c.after) << c.count << "/" << c.capacity;
    EXPECT_EQ(a.Count(), c.count);
    EXPECT_EQ(a.KeepsCapacity(), c.keepFlag);
  }
}

TEST(ArrayTest, HeaderWordsPackCountCategoryAndFlags) {
  Array<int> a(kMem_Level);
  for (int i = 0; i < 5; ++i) a.Add(i);
  EXPECT_EQ(a.CountWord(), 5u << 6 | kMem_Level);
  EXPECT_EQ(a.CapacityWord(), 8u);
  EXPECT_EQ(MemoryManager::BlockCategory(a.Data()), kMem_Level);
  a.SetKeepCapacity(true);
  a.SetCapacity(100, true);  // the flag survives reallocation
  EXPECT_EQ(a.CapacityWord(), 0x40000000u | 100);
  a.Free();  // and release
  EXPECT_EQ(a.CapacityWord(), 0x40000000u);
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(a.Category(), kMem_Level);
}

// The append that finds the array full: the words after it for each kind of
// storage and flag, the borrowed buffer left as it was.
TEST(ArrayTest, AGrowingAppendKeepsTheCategoryAndOnlyTheKeepFlag) {
  struct Case {
    bool borrowed;
    bool keep;
    uint32_t full;  // elements before the growing append
    uint32_t capacityWord;
  } cases[] = {
      {false, false, 4, 8},   {false, true, 4, 0x40000000u | 8},
      {false, false, 32, 61}, {false, true, 61, 0x40000000u | 101},
      {true, false, 3, 8},    {true, true, 3, 0x40000000u | 8},
      {true, false, 32, 61},  {true, true, 1, 0x40000000u | 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.borrowed << c.keep << " " << c.full);
    uint32_t buffer[64];
    for (uint32_t i = 0; i < 64; ++i) buffer[i] = 1000 + i;
    Array<uint32_t> a =
        c.borrowed ? Array<uint32_t>(buffer, c.full, kMem_Level, 0) : Array<uint32_t>(kMem_Level);
    a.SetKeepCapacity(c.keep);
    for (uint32_t i = 0; i < c.full; ++i) a.Add(i);
    ASSERT_EQ(a.Count(), a.Capacity());
    a.Add(c.full);
    EXPECT_EQ(a.CountWord(), (c.full + 1) << 6 | kMem_Level);
    EXPECT_EQ(a.CapacityWord(), c.capacityWord);
    EXPECT_EQ(MemoryManager::BlockCategory(a.Data()), kMem_Level);
    for (uint32_t i = 0; i <= c.full; ++i) ASSERT_EQ(a[i], i);
    if (c.borrowed) {
      for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(buffer[i], i < c.full ? i : 1000 + i);
    }
  }
}

TEST(ArrayTest, SetCapacityZeroFreesOwnedAndEmptiesNotOwned) {
  const int64_t before = MemoryManager::Instance().Stats(kMem_Temp1).count;
  Array<int> owned(kMem_Temp1);
  owned.Add(1);
  EXPECT_EQ(MemoryManager::Instance().Stats(kMem_Temp1).count, before + 1);
  owned.SetCapacity(0, true);
  EXPECT_EQ(owned.Data(), nullptr);
  EXPECT_EQ(MemoryManager::Instance().Stats(kMem_Temp1).count, before);

  int buffer[4] = {7, 8, 9, 10};
  Array<int> borrowed(buffer, 4, kMem_Temp1, 3);
  borrowed.SetCapacity(0, true);
  EXPECT_EQ(borrowed.Count(), 0u);
  EXPECT_EQ(borrowed.Data(), buffer);
  EXPECT_FALSE(borrowed.IsOwned());
}

TEST(ArrayTest, InlineBufferUsedUntilTooSmallAndNeverFreed) {
  InlineArray<int, 6> a(kMem_Temp1);
  const int* inlineData = a.Data();
  for (int i = 0; i < 6; ++i) a.Add(i);
  EXPECT_EQ(a.Data(), inlineData);
  EXPECT_FALSE(a.IsOwned());
  a.Add(6);
  EXPECT_NE(a.Data(), inlineData);
  EXPECT_TRUE(a.IsOwned());
  EXPECT_EQ(a.Capacity(), 8u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(a[i], i);
  // Copies of inline arrays run on their own buffer.
  InlineArray<int, 6> small;
  small.Add(1);
  InlineArray<int, 6> copy(small);
  EXPECT_FALSE(copy.IsOwned());
  EXPECT_EQ(copy[0], 1);
}

TEST(ArrayTest, CopyTakesCountExactlyAndAssignmentKeepsTargetCategory) {
  Array<int> src(kMem_Level);
  for (int i = 0; i < 5; ++i) src.Add(i);
  Array<int> copy(src);
  EXPECT_EQ(copy.Category(), kMem_Level);
  EXPECT_EQ(copy.Capacity(), 5u);
  Array<int> target(kMem_AI);
  target = src;
  EXPECT_EQ(target.Category(), kMem_AI);
  EXPECT_EQ(target.Count(), 5u);
  EXPECT_EQ(MemoryManager::BlockCategory(target.Data()), kMem_AI);
  Array<int>& same = target;
  target = same;  // self-assignment
  EXPECT_EQ(target[4], 4);
  Array<int> moved(std::move(target));
  EXPECT_EQ(moved.Count(), 5u);
  EXPECT_EQ(target.Count(), 0u);
}

TEST(ArrayTest, SwapExchangesOwnedStorageOnly) {
  Array<int> a(kMem_Level), b(kMem_AI);
  a.Add(1);
  b.Add(2);
  b.Add(3);
  EXPECT_TRUE(Array<int>::Swap(a, b));
  EXPECT_EQ(a.Count(), 2u);
  EXPECT_EQ(a.Category(), kMem_Level);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b.Category(), kMem_AI);
  InlineArray<int, 4> c;
  c.Add(9);
  EXPECT_FALSE(Array<int>::Swap(a, c));
  EXPECT_EQ(c[0], 9);
  EXPECT_EQ(a.Count(), 2u);
}

TEST(ArrayTest, EditingOperations) {
  Array<int> a;
  const int values[] = {1, 2, 3, 4};
  EXPECT_EQ(a.Append(values, 4), 0u);
  a.InsertAt(0, 0);
  a.InsertAt(5, 5);
  a.InsertAt(2, 9);
  const int expect1[] = {0, 1, 9, 2, 3, 4, 5};
  ASSERT_EQ(a.Count(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(a[i], expect1[i]);
  EXPECT_TRUE(a.Remove(9));
  EXPECT_FALSE(a.Remove(42));
  a.RemoveAtSwap(1);  // 5 moves into the gap
  a.RemoveAtSwap(a.Count() - 1);
  const int expect2[] = {0, 5, 2, 3};
  ASSERT_EQ(a.Count(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], expect2[i]);
  EXPECT_EQ(a.Find(3), 3);
  EXPECT_EQ(a.Find(1), -1);
  a.Resize(6);
  EXPECT_EQ(a[5], 0);
  a.Resize(1);
  EXPECT_EQ(a.Count(), 1u);
}

TEST(ArrayTest, AddingAnElementOfItselfWhileGrowing) {
  Array<std::string> a;
  a.Add(std::string(40, 'x'));
  for (int i = 0; i < 40; ++i) a.Add(a[0]);  // reallocates under the reference
  for (const std::string& s : a) EXPECT_EQ(s, std::string(40, 'x'));
  a.InsertAt(1, a[0]);
  EXPECT_EQ(a[1], a[0]);
  Array<int> b;
  for (int i = 0; i < 4; ++i) b.Add(i);
  b.Append(b.Data(), 4);  // appends from its own storage while growing
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[i], i % 4);
}

// Appending one at a time must leave the same elements and capacities whatever
// the element type and whichever way the storage grew (a fresh block and a copy or
// move, in place on the heap, in place in a span, a move to a roomier span), and
// the storage aligned for the element.
struct alignas(64) Wide {
  uint32_t value;
  uint8_t pad[60];
};
template <class T>
void AppendAndCheck(uint32_t n, T (*make)(uint32_t), uint32_t (*read)(const T&)) {
  Array<T> a(kMem_Level);
  uint32_t capacity = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t want = a.Count() + 1;
    a.Add(make(i));
    if (want > capacity) {
      capacity = array_detail::GrowCapacity(want);
      ASSERT_EQ(a.Capacity(), capacity) << "at " << i;
      ASSERT_EQ(a.Count(), want) << "at " << i;
      ASSERT_EQ(a.Category(), kMem_Level) << "at " << i;
      ASSERT_EQ(reinterpret_cast<uintptr_t>(a.Data()) % alignof(T), 0u) << "at " << i;
      ASSERT_EQ(reinterpret_cast<uintptr_t>(a.Data()) % 16, 0u) << "at " << i;
    }
  }
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < n; ++i) wrong += read(a[i]) != i * 2654435761u;
  EXPECT_EQ(wrong, 0u);
}

TEST(ArrayTest, GrowingGivesTheSameElementsForEveryElementType) {
  const MemoryCategoryStats before = MemoryManager::Instance().Stats(kMem_Level);
  for (uint32_t n : {100u, 10000u, 300000u}) {
    SCOPED_TRACE(n);
    AppendAndCheck<uint32_t>(
        n, [](uint32_t i) { return i * 2654435761u; }, [](const uint32_t& v) { return v; });
    AppendAndCheck<Wide>(
        n,
        [](uint32_t i) {
          return Wide{i * 2654435761u, {}};
        },
        [](const Wide& v) { return v.value; });
    AppendAndCheck<std::string>(
        n / 10 + 1,
        [](uint32_t i) { return std::to_string(i * 2654435761u) + std::string(20, 'x'); },
        [](const std::string& v) { return uint32_t(std::stoul(v.substr(0, v.size() - 20))); });
    AppendAndCheck<Array<uint32_t>>(
        n / 10 + 1,
        [](uint32_t i) {
          Array<uint32_t> inner(kMem_Level);
          inner.Add(i * 2654435761u);
          return inner;
        },
        [](const Array<uint32_t>& v) { return v[0]; });
  }
  const MemoryCategoryStats after = MemoryManager::Instance().Stats(kMem_Level);
  EXPECT_EQ(after.count, before.count);
  EXPECT_EQ(after.bytes, before.bytes);
}

// An element of the array appended while the array is full: the growth moves the
// storage under the reference, on every path growth takes.
TEST(ArrayTest, AddingItsOwnElementWhenFullOnEveryGrowthPath) {
  for (uint32_t fill : {4u, 61u, 2526u, 9146u, 12593u, 85360u}) {  // each a capacity
    SCOPED_TRACE(fill);
    Array<uint32_t> a;
    for (uint32_t i = 0; i < fill; ++i) a.Add(i + 7);
    ASSERT_EQ(a.Capacity(), a.Count());
    a.Add(a[0]);
    a.Add(a[fill - 1]);
    EXPECT_EQ(a[fill], 7u);
    EXPECT_EQ(a[fill + 1], fill + 6);
    Array<std::string> s;
    for (uint32_t i = 0; i < fill; ++i) s.Add(std::string(24, char('a' + i % 26)));
    ASSERT_EQ(s.Capacity(), s.Count());
    s.Add(s[fill - 1]);
    EXPECT_EQ(s[fill], s[fill - 1]);
    EXPECT_EQ(s[fill].size(), 24u);
  }
}

// The growing append that fills the count field to its top: every count bit set,
// the category and the keep flag still beside it.
TEST(ArrayTest, AGrowingAppendUpToTheLastCountKeepsTheWords) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    Array<char> a(kMem_Level);
    a.SetKeepCapacity(keep);
    a.SetCapacityExact(Array<char>::kMaxCount - 1);
    a.Resize(Array<char>::kMaxCount - 1);
    a[0] = 'a';
    a.Add('z');
    EXPECT_EQ(a.CountWord(), Array<char>::kMaxCount << 6 | kMem_Level);
    EXPECT_EQ(a.CapacityWord(), (keep ? Array<char>::kKeepCapacity : 0) | Array<char>::kMaxCount);
    EXPECT_EQ(a[0], 'a');
    EXPECT_EQ(a.Last(), 'z');
  }
}

// Elements that can only move, appended through every growth of a fresh array and
// of a borrowed buffer: each lands once, none is lost or leaked.
TEST(ArrayTest, MoveOnlyElementsSurviveGrowingAppends) {
  for (uint32_t borrowed : {0u, 3u}) {
    SCOPED_TRACE(borrowed);
    alignas(std::unique_ptr<uint32_t>) unsigned char buffer[3 * sizeof(std::unique_ptr<uint32_t>)];
    Array<std::unique_ptr<uint32_t>> a =
        borrowed ? Array<std::unique_ptr<uint32_t>>(
                       reinterpret_cast<std::unique_ptr<uint32_t>*>(buffer), borrowed, kMem_Level)
                 : Array<std::unique_ptr<uint32_t>>(kMem_Level);
    for (uint32_t i = 0; i < 200; ++i) a.Add(std::make_unique<uint32_t>(i));
    ASSERT_EQ(a.Count(), 200u);
    EXPECT_EQ(a.Category(), kMem_Level);
    for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(*a[i], i);
  }
}

TEST(ArrayTest, ElementsWithResourcesAreReleased) {
  Array<Array<std::string>> nested;
  nested.Resize(3);
  nested[1].Add("a long enough text to live on the heap");
  Array<Array<std::string>> copy(nested);
  nested.RemoveAtSwap(0);
  ASSERT_EQ(nested.Count(), 2u);
  EXPECT_EQ(nested[0].Count(), 0u);
  EXPECT_EQ(nested[1][0], copy[1][0]);
  nested.Free();  // ASan reports a leak if nested elements were not destroyed
}

TEST(ArrayDeathTest, CountPastTheFieldWidthIsFatal) {
  EXPECT_EXIT(
      {
        Array<char> a;
        a.SetCapacity(Array<char>::kMaxCount + 1, true);
      },
      ::testing::ExitedWithCode(1), "FATAL: Array count 67108864 exceeds the limit");
  EXPECT_EXIT(
      {
        Array<char> a;
        a.Resize(Array<char>::kMaxCount);  // fits
        a.Add('x');
      },
      ::testing::ExitedWithCode(1), "FATAL: Array count 67108864 exceeds");
}

}  // namespace
