#include "core/LockFreePool.h"

#include <gtest/gtest.h>

#include "BlockPoolStress.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(LockFreePoolTest, BlockSizesRoundUpToAlignment) {
  struct Case {
    size_t alignment, size;
    size_t expectAlignment, expectSize;
  } cases[] = {
      {16, 8, 16, 16},   // below the alignment
      {8, 16, 16, 16},   // alignment at least 16
      {16, 24, 16, 32},  // rounded up so every block stays aligned
      {32, 40, 32, 64}, {64, 100, 64, 128}, {16, 48, 16, 48},
  };
  for (const Case& c : cases) {
    LockFreePool pool;
    pool.Init(c.alignment, c.size, 5, true, false, kMem_Particle);
    EXPECT_EQ(pool.Alignment(), c.expectAlignment);
    EXPECT_EQ(pool.BlockSize(), c.expectSize);
    std::vector<void*> blocks;
    for (int i = 0; i < 7; ++i) {  // five from the area, two overflow
      void* b = pool.Alloc();
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % c.expectAlignment, 0u) << c.size << " #" << i;
      memset(b, 0xAB, c.size);  // the whole block is the caller's
      blocks.push_back(b);
    }
    EXPECT_EQ(pool.BlockCount(), 7);
    for (void* b : blocks) pool.Free(b);
    EXPECT_EQ(pool.BlockCount(), 5);
  }
}

TEST(LockFreePoolTest, AreaAndOverflowRules) {
  struct Case {
    int count;
    bool overflow, recycle;
    int allocs;
    int nonNull;
    int countAfterAllocs;
  } cases[] = {
      {0, true, false, 3, 3, 3},   // every request from the heap
      {0, false, false, 3, 0, 0},  // nothing to give
      {4, false, false, 6, 4, 4},  // exactly n, then null
      {4, true, true, 6, 6, 6},
  };
  for (const Case& c : cases) {
    LockFreePool pool;
    pool.Init(16, 32, c.count, c.overflow, c.recycle, kMem_Level);
    std::set<void*> got;
    for (int i = 0; i < c.allocs; ++i)
      if (void* b = pool.Alloc()) got.insert(b);
    EXPECT_EQ(int(got.size()), c.nonNull);
    EXPECT_EQ(pool.BlockCount(), c.countAfterAllocs);
    if (!got.empty()) {
      void* one = *got.begin();
      pool.Free(one);
      got.erase(one);
      void* again = pool.Alloc();  // freeing one makes one available again
      EXPECT_NE(again, nullptr);
      if (c.count > 0 || c.recycle) {
        EXPECT_EQ(again, one);
      }
      got.insert(again);
    }
    for (void* b : got) pool.Free(b);
  }
}

TEST(LockFreePoolTest, RecycledOverflowComesBackFirstAndReleasesInBulk) {
  const int64_t before = MemoryManager::Instance().Stats(kMem_Particle).count;
  LockFreePool pool;
  pool.Init(16, 64, 2, true, true, kMem_Particle);
  void* area[2] = {pool.Alloc(), pool.Alloc()};
  void* over1 = pool.Alloc();
  void* over2 = pool.Alloc();
  EXPECT_FALSE(pool.InArea(over1));
  EXPECT_EQ(pool.BlockCount(), 4);
  pool.Free(over1);
  EXPECT_EQ(pool.BlockCount(), 4);  // recycled, still the pool's
  EXPECT_EQ(pool.Alloc(), over1);   // before any new heap block
  pool.Free(over1);
  pool.Free(over2);
  pool.ReleaseOverflow();
  EXPECT_EQ(pool.BlockCount(), 2);
  pool.Free(area[0]);
  pool.Free(area[1]);
  pool.Reset();
  EXPECT_EQ(pool.BlockCount(), 0);
  EXPECT_EQ(pool.Category(), kMem_Unknown);
  EXPECT_EQ(MemoryManager::Instance().Stats(kMem_Particle).count, before);
}

// Blocks a thread gave back may sit in that thread's cache: they must come back
// to the pool when the thread ends, and when the owner releases overflow or resets
// while the thread still lives.
TEST(LockFreePoolTest, BlocksCachedByAnotherThreadComeBack) {
  for (bool threadStaysAlive : {false, true}) {
    LockFreePool pool;
    pool.Init(16, 32, 4, true, true, kMem_Particle);
    std::mutex lock;
    std::condition_variable changed;
    int stage = 0;
    std::thread other([&] {
      std::vector<void*> blocks;
      for (int i = 0; i < 10; ++i) blocks.push_back(pool.Alloc());  // 4 area, 6 overflow
      for (void* b : blocks) pool.Free(b);
      std::unique_lock<std::mutex> hold(lock);
      stage = 1;
      changed.notify_all();
      if (threadStaysAlive) changed.wait(hold, [&] { return stage == 2; });
    });
    if (!threadStaysAlive) other.join();
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return stage >= 1; });
    }
    EXPECT_EQ(pool.BlockCount(), 10);
    pool.ReleaseOverflow();
    EXPECT_EQ(pool.BlockCount(), 4) << threadStaysAlive;
    std::set<void*> area;
    for (int i = 0; i < 4; ++i) area.insert(pool.Alloc());
    for (void* b : area) EXPECT_TRUE(pool.InArea(b)) << threadStaysAlive;
    EXPECT_EQ(area.size(), 4u);
    EXPECT_EQ(pool.BlockCount(), 4);
    for (void* b : area) pool.Free(b);
    if (threadStaysAlive) {
      {
        std::lock_guard<std::mutex> hold(lock);
        stage = 2;
      }
      changed.notify_all();
      other.join();
    }
    pool.Reset();
    EXPECT_EQ(pool.BlockCount(), 0);
  }
}

TEST(LockFreePoolTest, ManyThreadsNeverShareABlock) {
  for (int round = 0; round < 6; ++round) {
    LockFreePool pool;
    const bool recycle = round % 2;
    pool.Init(16, 48, 64, true, recycle, kMem_Particle);
    EXPECT_EQ(HammerBlockPool(
                  48, 300, [&] { return pool.Alloc(); }, [&](void* b) { pool.Free(b); }),
              0);
    // All back: the area's blocks are free again and exactly 64 come out.
    pool.ReleaseOverflow();
    EXPECT_EQ(pool.BlockCount(), 64);
    std::set<void*> distinct;
    for (int i = 0; i < 64; ++i) distinct.insert(pool.Alloc());
    EXPECT_EQ(distinct.size(), 64u);
    EXPECT_EQ(distinct.count(nullptr), 0u);
    for (void* b : distinct) pool.Free(b);
  }
}

}  // namespace
