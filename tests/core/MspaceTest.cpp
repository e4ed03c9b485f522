/*
 * Exercises the Mspace heap through its sizes, its system ranges and the contents of its blocks.
 * Tests write a seeded byte pattern into blocks and read it back after a resize or before a free,
 * so an overlap or a bad copy shows up as a mismatch. The heap's own figures (in use, committed,
 * top, segments) are compared with the MemoryManager counters for one category. The fixture
 * snapshots those counters before each of its tests and compares them afterwards, so a test has to
 * give back its space before its body ends.
 */
#include "core/Mspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// Each test uses its own category so counters from other tests never mix in.
class MspaceTest : public ::testing::Test {
 protected:
  static constexpr MemoryCategory kCat = kMem_Temp1;
  void SetUp() override { m_before = MemoryManager::Instance().Stats(kCat); }
  void TearDown() override {
    const MemoryCategoryStats after = MemoryManager::Instance().Stats(kCat);
    EXPECT_EQ(after.count, m_before.count) << "system blocks left counted";
    EXPECT_EQ(after.bytes, m_before.bytes) << "system bytes left counted";
  }
  MemoryCategoryStats m_before{};
};

// Bytes step by 7 modulo 256, so seed 42 gives 42, 49, 56 and so on. Because 7 is odd the pattern
// repeats only after 256 bytes: data copied from 16 bytes too far would start with 154 instead of
// 42.
void Fill(void* block, size_t size, uint8_t seed) {
  auto* p = static_cast<uint8_t*>(block);
  for (size_t i = 0; i < size; ++i) p[i] = uint8_t(seed + i * 7);
}

// Size 0 holds trivially, which the realloc tests rely on when there is no earlier content to
// compare.
bool Holds(const void* block, size_t size, uint8_t seed) {
  auto* p = static_cast<const uint8_t*>(block);
  for (size_t i = 0; i < size; ++i)
    if (p[i] != uint8_t(seed + i * 7)) return false;
  return true;
}

TEST_F(MspaceTest, RequestSizesAndLimits) {
  Mspace* space = Mspace::Create(kCat);
  ASSERT_NE(space, nullptr);
  // Usable sizes follow from adding the 8-byte head word and rounding up to 16, with a minimum
  // chunk of 32. A request of 25 needs 33, takes a 48-byte chunk and leaves 40 usable; 232 needs
  // exactly 240, while 233 moves on to 256 and leaves 248.
  struct Case {
    size_t request;
    bool succeeds;
    size_t minUsable;
    size_t maxUsable;
  } cases[] = {
      {0, true, 24, 24},  // the smallest chunk: 32 bytes less its head word
      {1, true, 24, 24},
      {24, true, 24, 24},
      {25, true, 40, 40},
      {232, true, 232, 232},  // largest small-bin request
      {233, true, 248, 248},
      {4000, true, 4000, 4015},
      {Mspace::kBigBlockSize - 1, true, Mspace::kBigBlockSize - 1, Mspace::kBigBlockSize + 15},
      {Mspace::kBigBlockSize, true, Mspace::kBigBlockSize, Mspace::kBigBlockSize + 8192},
      {Mspace::kMaxRequest - 1, false, 0, 0},  // the system refuses that much
      {Mspace::kMaxRequest, false, 0, 0},
      {SIZE_MAX, false, 0, 0},
  };
  for (const Case& c : cases) {
    void* p = Mspace::Malloc(c.request, space);
    if (!c.succeeds) {
      EXPECT_EQ(p, nullptr) << c.request;
      continue;
    }
    ASSERT_NE(p, nullptr) << c.request;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % Mspace::kAlignment, 0u) << c.request;
    const size_t usable = Mspace::UsableSize(p);
    EXPECT_GE(usable, c.minUsable) << c.request;
    EXPECT_LE(usable, c.maxUsable) << c.request;
    Fill(p, usable, 3);  // the whole usable size is writable without harm
    Mspace::Free(p, space);
  }
  EXPECT_EQ(space->InUseBytes(), 0u);
  Mspace::Destroy(space);
}

TEST_F(MspaceTest, BigBlockIsItsOwnSystemRangeAndGoesBackAtOnce) {
  Mspace* space = Mspace::Create(kCat);
  void* small = Mspace::Malloc(100, space);  // the first segment exists
  const size_t committed = space->CommittedBytes();
  // Both baselines are read after the small block has brought in the first segment, so the extra
  // system block counted below belongs to the big one alone.
  const int64_t countBefore = MemoryManager::Instance().Stats(kCat).count;
  void* big = Mspace::Malloc(300 * 1024, space);
  ASSERT_NE(big, nullptr);
  EXPECT_GE(space->CommittedBytes(), committed + 300 * 1024);
  EXPECT_EQ(MemoryManager::Instance().Stats(kCat).count, countBefore + 1);
  Fill(big, 300 * 1024, 9);
  Mspace::Free(big, space);
  EXPECT_EQ(space->CommittedBytes(), committed);
  EXPECT_EQ(MemoryManager::Instance().Stats(kCat).count, countBefore);
  Mspace::Free(small, space);
  Mspace::Destroy(space);
}

TEST_F(MspaceTest, ReallocKeepsContentsOnEveryPath) {
  struct Case {
    const char* path;
    size_t from, to;
    bool blockAfter;  // an in-use block right behind, so growing must move
  } cases[] = {
      {"shrink in place", 1000, 100, true},
      {"shrink by less than a chunk", 100, 90, true},
      {"grow into the top", 100, 5000, false},
      {"grow by moving", 100, 5000, true},
      {"small to big", 1000, 400 * 1024, true},
      {"big to small", 400 * 1024, 1000, true},
      {"big stays when close", 400 * 1024, 400 * 1024 - 100, true},
      {"big grows by moving", 300 * 1024, 700 * 1024, true},
      {"big grows past its room", 300 * 1024, 3 * 1024 * 1024, true},
      {"big shrinks and stays big", 700 * 1024, 300 * 1024, true},
  };
  for (const Case& c : cases) {
    Mspace* space = Mspace::Create(kCat);
    void* p = Mspace::Malloc(c.from, space);
    // Allocated straight after p so that it occupies the space p would grow into. Without it p
    // borders the top and can be extended where it is.
    void* behind = c.blockAfter ? Mspace::Malloc(64, space) : nullptr;
    Fill(p, c.from, 42);
    void* q = Mspace::Realloc(space, p, c.to);
    ASSERT_NE(q, nullptr) << c.path;
    EXPECT_TRUE(Holds(q, c.from < c.to ? c.from : c.to, 42)) << c.path;
    EXPECT_GE(Mspace::UsableSize(q), c.to) << c.path;
    Fill(q, c.to, 1);
    // behind is null for the "grow into the top" case, so Free has to accept a null block.
    Mspace::Free(behind, space);
    Mspace::Free(q, space);
    EXPECT_EQ(space->InUseBytes(), 0u) << c.path;
    Mspace::Destroy(space);
  }
}

// A big block doubling as a script array does grows in place within its large
// pages and moves only past them; shrinking stays in place and gives whole large
// pages back. Contents are kept and the counts follow the system range.
TEST_F(MspaceTest, BigBlockGrowsInPlaceWithinItsLargePages) {
  constexpr size_t kLarge = size_t(2) << 20;
  Mspace* space = Mspace::Create(kCat);
  void* small = Mspace::Malloc(100, space);
  const size_t committed = space->CommittedBytes();
  const size_t inUse = space->InUseBytes();
  const int64_t bytesBefore = MemoryManager::Instance().Stats(kCat).bytes;
  // Ranges are whole 2 MiB pages that must also hold the block's record. 3 * kLarge is exactly 6
  // MiB, so the record pushes it to four pages; shrinking to kLarge + 1 still needs two, and
  // kBigBlockSize falls back to one.
  struct Step {
    size_t size;
    bool stays;
    size_t range;  // bytes the block's system range holds afterwards
  } steps[] = {
      {Mspace::kBigBlockSize, false, kLarge},
      {2 * Mspace::kBigBlockSize, true, kLarge},
      {4 * Mspace::kBigBlockSize, true, kLarge},
      {kLarge - 4096, true, kLarge},  // the block and its record just fill the range
      {3 * kLarge, false, 4 * kLarge},
      {kLarge + 1, true, 2 * kLarge},
      {Mspace::kBigBlockSize, true, kLarge},
  };
  void* p = nullptr;
  size_t size = 0;
  for (const Step& step : steps) {
    // The first step passes a null p, so Realloc has to act as a plain allocation; that is why its
    // stays flag is false.
    void* q = Mspace::Realloc(space, p, step.size);
    ASSERT_NE(q, nullptr) << step.size;
    EXPECT_TRUE(Holds(q, size < step.size ? size : step.size, 11)) << step.size;
    // Checked in one direction only: a step marked as moving may return any address.
    if (step.stays) {
      EXPECT_EQ(q, p) << step.size;
    }
    EXPECT_GE(Mspace::UsableSize(q), step.size) << step.size;
    EXPECT_LE(Mspace::UsableSize(q), step.size + 8192) << step.size;
    EXPECT_EQ(space->CommittedBytes(), committed + step.range) << step.size;
    EXPECT_EQ(MemoryManager::Instance().Stats(kCat).bytes - bytesBefore, int64_t(step.range))
        << step.size;
    EXPECT_GE(space->InUseBytes() - inUse, step.size) << step.size;
    EXPECT_LE(space->InUseBytes() - inUse, step.size + 8192) << step.size;
    p = q;
    size = step.size;
    // Refilled over the full new size with the same seed, so the next step can check everything
    // that must survive its resize.
    Fill(p, size, 11);
  }
  Mspace::Free(p, space);
  EXPECT_EQ(space->CommittedBytes(), committed);
  EXPECT_EQ(space->InUseBytes(), inUse);
  EXPECT_EQ(MemoryManager::Instance().Stats(kCat).bytes, bytesBefore);
  Mspace::Free(small, space);
  Mspace::Destroy(space);
}

// A heap that grows well past its first segment page and is freed whole, in a
// shuffled order, keeps no more than the threshold; it then grows again to the
// same size.
TEST_F(MspaceTest, FallingHeapTrimsToTheThresholdAndGrowsAgain) {
  Mspace* space = Mspace::Create(kCat);
  std::mt19937 rng(3);
  // All rounds share one space, so the second and third grow a heap that has already been trimmed.
  // Round 1 mixes in larger blocks, 16 to 4015 bytes against 16 to 255 in the others.
  for (int round = 0; round < 3; ++round) {
    std::vector<void*> blocks;
    size_t asked = 0;
    while (asked < (size_t(9) << 20)) {
      const size_t size = 16 + rng() % (round == 1 ? 4000 : 240);
      void* p = Mspace::Malloc(size, space);
      ASSERT_NE(p, nullptr);
      Fill(p, size < 64 ? size : 64, uint8_t(size));
      blocks.push_back(p);
      asked += size;
    }
    // asked sums the requests without any chunk overhead, so the committed bytes cannot be below
    // it while every block is live.
    EXPECT_GE(space->CommittedBytes(), size_t(9) << 20);
    std::shuffle(blocks.begin(), blocks.end(), rng);
    for (void* p : blocks) Mspace::Free(p, space);
    EXPECT_EQ(space->InUseBytes(), 0u) << round;
    EXPECT_LE(space->TopBytes(), Mspace::kTrimThreshold) << round;
    EXPECT_LE(space->CommittedBytes(), Mspace::kTrimThreshold + 4096) << round;
    EXPECT_EQ(space->SegmentCount(), 1) << round;
  }
  Mspace::Destroy(space);
}

TEST_F(MspaceTest, ReallocGrowsIntoAFreedNeighbour) {
  Mspace* space = Mspace::Create(kCat);
  void* a = Mspace::Malloc(100, space);
  void* b = Mspace::Malloc(400, space);
  // Keeps b away from the top, so once b is freed the growth of a has to come from that free
  // neighbour. a and b together asked for 500 bytes, enough for the 300 wanted.
  void* guard = Mspace::Malloc(16, space);
  Fill(a, 100, 5);
  Mspace::Free(b, space);
  void* grown = Mspace::Realloc(space, a, 300);
  EXPECT_EQ(grown, a);
  EXPECT_TRUE(Holds(grown, 100, 5));
  Mspace::Free(grown, space);
  Mspace::Free(guard, space);
  Mspace::Destroy(space);
}

// Random churn with every block checked: freeing merges neighbours correctly and
// no block overlaps another. Freeing everything leaves at most the trim threshold.
TEST_F(MspaceTest, ChurnKeepsBlocksApartAndFreeingAllTrims) {
  Mspace* space = Mspace::Create(kCat);
  std::mt19937 rng(7);
  struct Live {
    void* p;
    size_t size;
    uint8_t seed;
  };
  std::vector<Live> live;
  for (int step = 0; step < 40000; ++step) {
    const unsigned op = rng() % 10;
    // About half the steps allocate, three in ten free and two in ten resize. An empty list forces
    // an allocation, which also keeps the modulo by live.size() below from dividing by zero.
    if (op < 5 || live.empty()) {
      const unsigned kind = rng() % 100;
      // Four in five requests stay under 240 bytes, 18% go up to 20000 and 2% up to 600000, so
      // small, medium and big blocks live side by side.
      const size_t size = kind < 80 ? rng() % 240 : kind < 98 ? rng() % 20000 : rng() % 600000;
      void* p = Mspace::Malloc(size, space);
      ASSERT_NE(p, nullptr);
      const uint8_t seed = uint8_t(rng());
      Fill(p, size, seed);
      live.push_back({p, size, seed});
    } else if (op < 8) {
      const size_t i = rng() % live.size();
      ASSERT_TRUE(Holds(live[i].p, live[i].size, live[i].seed)) << "step " << step;
      Mspace::Free(live[i].p, space);
      // Order does not matter here, so the last entry fills the gap instead of shifting the rest.
      live[i] = live.back();
      live.pop_back();
    } else {
      Live& l = live[rng() % live.size()];
      // The draw can be 0, and the check below then still expects a block, not a null result.
      const size_t size = rng() % 3000;
      void* q = Mspace::Realloc(space, l.p, size);
      ASSERT_NE(q, nullptr);
      ASSERT_TRUE(Holds(q, l.size < size ? l.size : size, l.seed)) << "step " << step;
      l.p = q;
      l.size = size;
      // Bytes gained by growing have no defined content, so the whole block is rewritten before a
      // later step checks it at its new size.
      Fill(q, size, l.seed);
    }
  }
  for (const Live& l : live) {
    ASSERT_TRUE(Holds(l.p, l.size, l.seed));
    Mspace::Free(l.p, space);
  }
  EXPECT_EQ(space->InUseBytes(), 0u);
  EXPECT_LE(space->TopBytes(), Mspace::kTrimThreshold);
  EXPECT_LE(space->CommittedBytes(), Mspace::kTrimThreshold + 4096);
  Mspace::Destroy(space);
}

// More than one segment's worth: a wholly free older segment goes back.
TEST_F(MspaceTest, SegmentsComeAndGo) {
  Mspace* space = Mspace::Create(kCat);
  std::vector<void*> blocks;
  while (space->SegmentCount() < 2) {
    void* p = Mspace::Malloc(200 * 1024, space);
    ASSERT_NE(p, nullptr);
    blocks.push_back(p);
  }
  // The loop stops at the block that brought in the second segment, so last lives there. Freeing
  // all the others empties the older segment while the newer one is still in use.
  void* last = blocks.back();
  blocks.pop_back();
  for (void* p : blocks) Mspace::Free(p, space);
  EXPECT_EQ(space->SegmentCount(), 1);
  Mspace::Free(last, space);
  EXPECT_LE(space->CommittedBytes(), Mspace::kTrimThreshold + 4096);
  Mspace::Destroy(space);
}

TEST_F(MspaceTest, SharedLockedSpaceServesManyThreads) {
  // Local to the test body, so it is destroyed before TearDown compares the counters.
  LockedMspace shared(kCat, true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared, t] {
      std::vector<void*> mine;
      for (int i = 0; i < 3000; ++i) {
        // ScriptAlloc serves as all three operations: a null block allocates, a block with a new
        // size resizes, and a new size of 0 frees and returns null.
        void* p = LockedMspace::ScriptAlloc(&shared, nullptr, 0, 16 + (i * 13) % 500);
        Fill(p, 16, uint8_t(t));
        mine.push_back(p);
        if (i % 3 == 0) {
          // Picks the middle block, which was usually allocated many steps earlier while other
          // threads were busy in the same space. Each thread's seed is its own index, so a block
          // handed out twice would show foreign bytes.
          void* q = mine[mine.size() / 2];
          ASSERT_TRUE(Holds(q, 16, uint8_t(t)));
          mine[mine.size() / 2] = LockedMspace::ScriptAlloc(&shared, q, 16, 40);
          ASSERT_TRUE(Holds(mine[mine.size() / 2], 16, uint8_t(t)));
        }
      }
      for (void* p : mine) EXPECT_EQ(LockedMspace::ScriptAlloc(&shared, p, 16, 0), nullptr);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(shared.Space()->InUseBytes(), 0u);
}

// Uses no fixture because these calls take no space and count in kMem_Malloc. Other code may hold
// memory in that category, so the test checks a lower bound.
TEST(MspaceGlobal, CountsInMallocCategory) {
  void* p = Mspace::GlobalMalloc(1000);
  ASSERT_NE(p, nullptr);
  EXPECT_GE(MemoryManager::Instance().Stats(kMem_Malloc).bytes, 1000);
  Fill(p, 1000, 2);
  Mspace::GlobalFree(p);
  Mspace::GlobalFree(nullptr);
}

}  // namespace
