// Deferred frees and the frame end of the resource heap.
#include "gfx/ResourceHeap.h"

#include <gtest/gtest.h>

#include <vector>

#include "gfx/ResourceServices.h"

namespace {

// The flush service is a plain function pointer, so its recorder cannot capture a test's locals
// and writes to this file-level list instead. The list outlives a test, so whoever reads it clears
// it first.
std::vector<uint8_t> g_flushedBuckets;
void RecordFlush(uint8_t bucket) { g_flushedBuckets.push_back(bucket); }

TEST(ResourceHeapTest, ReleasedBlockIsFreedByTheSecondFlush) {
  MemoryManager& memory = MemoryManager::Instance();
  const int64_t before = memory.Stats(kMem_Mesh).count;
  ResourceHeap heap;
  // The allocation raises the mesh count to before + 1. The first flush only ages the block, and
  // the second frees it.
  heap.Free(memory.Alloc(64, 16, kMem_Mesh));
  heap.Flush();
  EXPECT_EQ(memory.Stats(kMem_Mesh).count, before + 1);
  heap.Flush();
  EXPECT_EQ(memory.Stats(kMem_Mesh).count, before);
  heap.Free(nullptr);
  EXPECT_EQ(heap.PendingCount(), 0u);
}

TEST(ResourceHeapTest, DestroyingFreesBothGenerations) {
  MemoryManager& memory = MemoryManager::Instance();
  const int64_t before = memory.Stats(kMem_Mesh).count;
  {
    ResourceHeap heap;
    heap.Free(memory.Alloc(16, 16, kMem_Mesh));
    // This flush moves the first block to the older generation, so the destructor meets one block
    // in each.
    heap.Flush();
    heap.Free(memory.Alloc(16, 16, kMem_Mesh));
    EXPECT_EQ(heap.PendingCount(), 2u);
  }
  EXPECT_EQ(memory.Stats(kMem_Mesh).count, before);
}

TEST(ResourceHeapTest, FrameEndFlushesTheFramesBucketsInOrder) {
  g_flushedBuckets.clear();
  SetGfxResourceServices({nullptr, nullptr, &RecordFlush});
  // With nothing freed into it, a new heap reports zero from all three calls.
  ResourceHeap heap;
  EXPECT_EQ(heap.LargestFreeBlock(), 0u);
  EXPECT_EQ(heap.Compact(true), 0u);
  EXPECT_EQ(heap.Maintain(), 0u);
  heap.Requests().Insert(7, ResourceHeap::Request{3, {}, {1, 2}});
  heap.AddCounters(5, 6);
  heap.EndFrame();  // nothing requested: no flush, no frame counted
  EXPECT_TRUE(g_flushedBuckets.empty());
  EXPECT_EQ(heap.FrameCount(), 0u);
  // Counters reach the totals even when the frame itself is not counted: 5 here, then 5 + 1 = 6
  // below, and 6 + 1 = 7 for the second.
  EXPECT_EQ(heap.Total(0), 5);
  heap.AddFrameRequest({4, {}, {}});
  heap.AddFrameRequest({2, {}, {}});
  heap.AddCounters(1, 1);
  heap.EndFrame();
  // Bucket 4 comes before 2 because flushing follows the order of the requests, not the bucket
  // numbers.
  EXPECT_EQ(g_flushedBuckets, (std::vector<uint8_t>{4, 2}));
  EXPECT_EQ(heap.FrameCount(), 1u);
  EXPECT_EQ(heap.Total(0), 6);
  EXPECT_EQ(heap.Total(1), 7);
  EXPECT_EQ(heap.Requests().Find(7)->value.bucket, ResourceHeap::kNoBucket);
  ASSERT_EQ(heap.FlushedBuckets().Count(), 2u);
  heap.EndFrame();  // the frame list was emptied
  EXPECT_EQ(g_flushedBuckets.size(), 2u);
  // The services are global, so the recorder is taken out before another test runs.
  SetGfxResourceServices({nullptr, nullptr, nullptr});
}

}  // namespace
