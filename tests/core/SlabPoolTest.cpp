/*
 * Exercises a pool that cuts fixed-size blocks from one reserve and may fall back to the heap.
 * Alloc prefers blocks given back earlier to fresh ones, and Free accepts reserve and heap blocks
 * alike. Blocks a thread frees may stay in that thread's cache, yet they count as free in
 * LiveBlocks. The heap share is measured through the MemoryManager count of kMem_RsrcSystem, so
 * the tests compare it with a value taken beforehand.
 */
#include "core/SlabPool.h"

#include <gtest/gtest.h>

#include "BlockPoolStress.h"

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SlabPoolTest, BlocksFollowEachOtherAndFreedOnesComeBackFirst) {
  SlabPool pool(40, false, 100, "RsAssetFile pool");
  EXPECT_EQ(pool.BlockSize(), 40u);
  uint8_t* base = static_cast<uint8_t*>(pool.Alloc(40));
  EXPECT_EQ(base, pool.Base());
  // A request of 12 bytes still takes a whole block of 40, which is why the third one starts at
  // base + 80.
  uint8_t* second = static_cast<uint8_t*>(pool.Alloc(12));
  EXPECT_EQ(second, base + 40);
  uint8_t* third = static_cast<uint8_t*>(pool.Alloc(40));
  EXPECT_EQ(third, base + 80);
  pool.Free(base);
  pool.Free(third);
  EXPECT_EQ(pool.LiveBlocks(), 1);
  EXPECT_EQ(pool.Alloc(40), third);  // last freed first
  EXPECT_EQ(pool.Alloc(40), base);
  EXPECT_EQ(pool.Alloc(40), base + 120);  // then fresh ones again
  // UsedBlocks counts blocks ever cut from the reserve: offsets 0, 40, 80 and 120. The two reused
  // blocks do not add to it.
  EXPECT_EQ(pool.UsedBlocks(), 4);
  EXPECT_EQ(pool.LiveBlocks(), 4);
}

TEST(SlabPoolTest, FullReserveAndOversizeRequests) {
  struct Case {
    const char* what;
    size_t blockSize;
    int maxBlocks;
    bool fallback;
    size_t request;
    int allocs;
    int fromReserve;
    int nullCount;
  } cases[] = {
      {"read buffers: four 16 KB blocks, then the heap", 16384, 4, true, 16384, 6, 4, 0},
      {"no fallback: null once full", 16384, 4, false, 100, 6, 4, 2},
      {"oversize always heap", 40, 10, false, 41, 3, 0, 0},
      {"empty reserve with fallback", 64, 0, true, 64, 2, 0, 0},
      {"empty reserve without fallback", 64, 0, false, 64, 2, 0, 2},
  };
  for (const Case& c : cases) {
    // Read before the pool exists, so the check below also shows that building the pool adds
    // nothing to this count.
    const int64_t heapBefore = MemoryManager::Instance().Stats(kMem_RsrcSystem).count;
    SlabPool pool(c.blockSize, c.fallback, c.maxBlocks, "Asset Construction");
    std::vector<void*> blocks;
    int fromReserve = 0, nulls = 0;
    for (int i = 0; i < c.allocs; ++i) {
      void* b = pool.Alloc(c.request);
      if (!b) {
        ++nulls;
        continue;
      }
      // Writes the full request, so a block smaller than asked for would damage its neighbour.
      memset(b, 0x5A, c.request);
      fromReserve += pool.Owns(b);
      blocks.push_back(b);
    }
    EXPECT_EQ(fromReserve, c.fromReserve) << c.what;
    EXPECT_EQ(nulls, c.nullCount) << c.what;
    // Only blocks from outside the reserve may add to the heap count: in the first case 6
    // allocations less 4 from the reserve leave 2.
    EXPECT_EQ(MemoryManager::Instance().Stats(kMem_RsrcSystem).count,
              heapBefore + int64_t(blocks.size()) - fromReserve)
        << c.what;
    for (void* b : blocks) pool.Free(b);
    EXPECT_EQ(MemoryManager::Instance().Stats(kMem_RsrcSystem).count, heapBefore) << c.what;
    EXPECT_EQ(pool.LiveBlocks(), 0) << c.what;
  }
}

TEST(SlabPoolTest, NamesAndBlockSizes) {
  const std::string longName(300, 'n');
  SlabPool named(40, false, 1, longName.c_str());
  // Names are cut to 255 characters.
  EXPECT_EQ(std::string(named.Name()), longName.substr(0, 255));
  struct Case {
    size_t requested, actual;
  } cases[] = {{1, 8}, {8, 8}, {13, 16}, {40, 40}, {16384, 16384}};
  // Sizes round up to a multiple of 8, so 13 becomes 16.
  for (const Case& c : cases) EXPECT_EQ(SlabPool(c.requested, false, 1, "s").BlockSize(), c.actual);
}

TEST(SlabPoolTest, GrowsStepByStepUntilTheReserveIsFull) {
  // 5000 blocks of 40 bytes reserve 262,144 bytes (whole 64 KB steps): 6553 blocks.
  SlabPool pool(40, false, 5000, "Many");
  std::vector<void*> blocks;
  // There is no fallback, so null marks the full reserve; the limit of 7000 stops the loop should
  // null never come.
  while (void* b = pool.Alloc(40)) {
    ASSERT_TRUE(pool.Owns(b));
    memset(b, int(blocks.size() & 0xFF), 40);
    blocks.push_back(b);
    ASSERT_LE(blocks.size(), 7000u);
  }
  // 200,000 bytes round up to four steps of 65,536. 6553 blocks use 262,120 of them, and the last
  // 24 bytes are too few for another block.
  EXPECT_EQ(blocks.size(), 262144u / 40);
  // The last byte still holds its block's own number, so no later block overlapped it.
  for (size_t i = 0; i < blocks.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t*>(blocks[i])[39], uint8_t(i & 0xFF));
  for (void* b : blocks) pool.Free(b);
  EXPECT_EQ(pool.LiveBlocks(), 0);
}

TEST(SlabPoolTest, ThreadsNeverShareABlock) {
  for (int round = 0; round < 4; ++round) {
    SlabPool pool(48, true, 64, "Shared");
    EXPECT_EQ(HammerBlockPool(
                  48, 200, [&] { return pool.Alloc(48); }, [&](void* b) { pool.Free(b); }),
              0);
    EXPECT_EQ(pool.LiveBlocks(), 0);
  }
}

TEST(SlabPoolTest, BlocksIdleInAThreadCountAsFreeAndComeBackWhenItEnds) {
  SlabPool pool(64, true, 4096, "Cached");
  std::vector<void*> held;
  std::thread worker([&] {
    // Taken here and partly given back here: the given-back ones stay with this thread.
    std::vector<void*> mine;
    for (int i = 0; i < 40; ++i) mine.push_back(pool.Alloc(64));
    for (int i = 0; i < 30; ++i) pool.Free(mine[size_t(i)]);
    // 40 taken less 30 given back; the 30 idle in this thread's cache do not count as live.
    EXPECT_EQ(pool.LiveBlocks(), 10);
    held.assign(mine.begin() + 30, mine.end());
  });
  // held is filled without a lock, so it may be read only after the join.
  worker.join();
  EXPECT_EQ(pool.LiveBlocks(), 10);
  const int used = pool.UsedBlocks();
  // The exited thread's blocks are on the free list again: no fresh block is needed.
  std::vector<void*> again;
  for (int i = 0; i < 30; ++i) {
    again.push_back(pool.Alloc(64));
    ASSERT_TRUE(pool.Owns(again.back()));
  }
  // Unchanged, so the 30 allocations reused the worker's returned blocks.
  EXPECT_EQ(pool.UsedBlocks(), used);
  // The 10 blocks still held plus the 30 taken again.
  EXPECT_EQ(pool.LiveBlocks(), 40);
  // Blocks given back by another thread than the one that took them.
  std::thread other([&] {
    for (void* b : held) pool.Free(b);
  });
  other.join();
  for (void* b : again) pool.Free(b);
  EXPECT_EQ(pool.LiveBlocks(), 0);
}

TEST(SlabPoolTest, ACacheNeverHandsOutBlocksOfADestroyedPool) {
  // Pools come and go while this thread's cache still holds their blocks; a new pool,
  // maybe at the same address, hands out only its own blocks, and more pools than
  // the cache has slots evict the dead ones' leftovers without touching them.
  for (int round = 0; round < 12; ++round) {
    auto* pool = new SlabPool(32, true, 2048, "Short-lived");
    void* blocks[8];
    for (void*& b : blocks) {
      b = pool->Alloc(32);
      ASSERT_TRUE(pool->Owns(b)) << round;
      memset(b, 0xC3, 32);
    }
    for (void* b : blocks) pool->Free(b);
    EXPECT_EQ(pool->LiveBlocks(), 0) << round;
    // Deleted while this thread's cache may still list its eight blocks, which the next round's
    // pool must not receive.
    delete pool;
  }
  // Two pools of the same block size live at once, so one thread's cache must keep their blocks
  // apart.
  SlabPool a(32, true, 2048, "A"), b(32, true, 2048, "B");
  void* fromA = a.Alloc(32);
  void* fromB = b.Alloc(32);
  EXPECT_TRUE(a.Owns(fromA));
  EXPECT_TRUE(b.Owns(fromB));
  a.Free(fromA);
  b.Free(fromB);
  EXPECT_EQ(a.LiveBlocks(), 0);
  EXPECT_EQ(b.LiveBlocks(), 0);
}

}  // namespace
