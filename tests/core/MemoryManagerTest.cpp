#include "core/MemoryManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "core/HeapResize.h"

#if defined(__SANITIZE_ADDRESS__)
#define TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_UNDER_ASAN 1
#endif
#endif
#if defined(TEST_UNDER_ASAN)
#include <sanitizer/asan_interface.h>
#endif

// From the test's plain operator new library.
extern "C" void* PlainNewLibraryAlloc(size_t size);
extern "C" void PlainNewLibraryFree(void* block);

namespace {

struct Snapshot {
  int64_t count, bytes, overhead;
  explicit Snapshot(MemoryCategory c) {
    MemoryCategoryStats s = MemoryManager::Instance().Stats(c);
    count = s.count;
    bytes = s.bytes;
    overhead = s.overhead;
  }
  bool operator==(const Snapshot& o) const {
    return count == o.count && bytes == o.bytes && overhead == o.overhead;
  }
};

TEST(MemoryManagerTest, CategoryNamesInIdOrder) {
  struct Case {
    MemoryCategory id;
    const char* name;
  } cases[] = {{kMem_Misc, "Misc"},
               {kMem_TitleMisc, "Title Misc"},
               {kMem_TerrainVB, "Terrain VB"},
               {kMem_RsrcSystem, "Rsrc System"},
               {kMem_String, "String"},
               {kMem_Container, "Container"},
               {kMem_Unknown, "Unknown"}};
  for (const Case& c : cases) EXPECT_STREQ(MemoryManager::CategoryName(c.id), c.name);
  EXPECT_EQ(int(kMem_RsrcSystem), 34);
  EXPECT_EQ(int(kMem_Thread), 43);
  EXPECT_EQ(int(kMem_Unknown), 63);
}

TEST(MemoryManagerTest, AlignmentAndHeader) {
  MemoryManager& mm = MemoryManager::Instance();
  struct Case {
    size_t request, expected;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {16, 16}, {64, 64}, {128, 128}};
  for (const Case& c : cases) {
    for (size_t size : {size_t(0), size_t(1), size_t(100), size_t(4097)}) {
      void* p = mm.Alloc(size, c.request, kMem_Debug);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.expected, 0u);
      EXPECT_EQ(MemoryManager::BlockAlignment(p), c.expected);
      EXPECT_EQ(MemoryManager::BlockSize(p), size);
      EXPECT_EQ(MemoryManager::BlockCategory(p), kMem_Debug);
      memset(p, 0xAB, size);
      mm.Free(p);
    }
  }
}

// A freed small block may be handed out again for another request of its size
// class: the new request's facts must be what the header and the counters say.
TEST(MemoryManagerTest, ReusedBlocksCarryTheirNewFacts) {
  MemoryManager& mm = MemoryManager::Instance();
  struct Case {
    size_t firstSize, firstAlignment;
    MemoryCategory firstCategory;
    size_t size, alignment;
    MemoryCategory category;
  } cases[] = {
      {20, 16, kMem_Debug, 30, 4, kMem_Level},      {512, 16, kMem_Level, 497, 16, kMem_Debug},
      {1, 1, kMem_Debug, 16, 8, kMem_Level},        {100, 64, kMem_Debug, 100, 16, kMem_Level},
      {100, 16, kMem_Debug, 100, 128, kMem_Level},  {513, 16, kMem_Debug, 512, 16, kMem_Level},
      {1024, 16, kMem_Level, 1009, 16, kMem_Debug}, {1025, 16, kMem_Debug, 1024, 16, kMem_Level},
  };
  for (const Case& c : cases) {
    Snapshot debugBefore(kMem_Debug), levelBefore(kMem_Level);
    mm.Free(mm.Alloc(c.firstSize, c.firstAlignment, c.firstCategory));
    void* p = mm.Alloc(c.size, c.alignment, c.category);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemoryManager::BlockSize(p), c.size);
    EXPECT_EQ(MemoryManager::BlockAlignment(p), c.alignment);
    EXPECT_EQ(MemoryManager::BlockCategory(p), c.category);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
    memset(p, 0x5A, c.size);
    EXPECT_EQ(Snapshot(c.category).count,
              (c.category == kMem_Debug ? debugBefore : levelBefore).count + 1);
    mm.Free(p);
    EXPECT_TRUE(Snapshot(kMem_Debug) == debugBefore) << c.firstSize << " then " << c.size;
    EXPECT_TRUE(Snapshot(kMem_Level) == levelBefore) << c.firstSize << " then " << c.size;
  }
}

// Blocks from the large-page size up get pages of their own: at the edge and past
// it they must behave as heap blocks do, through Realloc both ways.
TEST(MemoryManagerTest, LargeBlocksBehaveAsHeapBlocks) {
  MemoryManager& mm = MemoryManager::Instance();
  const size_t kLarge = 2u << 20;
  for (size_t size : {kLarge - 1, kLarge, kLarge + 1, 5 * kLarge + 3}) {
    for (size_t alignment : {size_t(1), size_t(16), size_t(128)}) {
      SCOPED_TRACE(testing::Message() << size << " aligned " << alignment);
      Snapshot before(kMem_Level);
      auto* p = static_cast<uint8_t*>(mm.Alloc(size, alignment, kMem_Level));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
      EXPECT_EQ(MemoryManager::BlockSize(p), size);
      EXPECT_EQ(MemoryManager::BlockAlignment(p), alignment);
      EXPECT_EQ(MemoryManager::BlockCategory(p), kMem_Level);
      Snapshot during(kMem_Level);
      EXPECT_EQ(during.count, before.count + 1);
      EXPECT_EQ(during.bytes, before.bytes + int64_t(size));
      memset(p, 0x3C, size);
      p[size - 1] = 0x7E;
      auto* small = static_cast<uint8_t*>(mm.Realloc(100, p));
      ASSERT_NE(small, nullptr);
      EXPECT_EQ(small[99], 0x3C);
      auto* big = static_cast<uint8_t*>(mm.Realloc(size + 4096, small));
      ASSERT_NE(big, nullptr);
      EXPECT_EQ(big[0], 0x3C);
      memset(big, 1, size + 4096);
      mm.Free(big);
      EXPECT_TRUE(Snapshot(kMem_Level) == before);
    }
  }
}

// Freed large blocks keep their pages for the next block of their size, within a
// bound; the sanitizer build keeps none (it must see every block).
TEST(MemoryManagerTest, FreedLargeBlocksAreReusedWithinABound) {
  MemoryManager& mm = MemoryManager::Instance();
  mm.ReleaseIdleSpans();
  const size_t kSize = 3u << 20;
  auto* first = static_cast<uint8_t*>(mm.Alloc(kSize, 16, kMem_Level));
  ASSERT_NE(first, nullptr);
  memset(first, 0x5A, kSize);
  mm.Free(first);
  const bool keeps = mm.IdleSpanBytes() > 0;
  if (keeps) {
    EXPECT_GE(mm.IdleSpanBytes(), kSize);
  }
  // Another size does not take it; the same size does, with its own facts.
  auto* other = static_cast<uint8_t*>(mm.Alloc(kSize / 2, 64, kMem_Texture));
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);
  auto* again = static_cast<uint8_t*>(mm.Alloc(kSize, 128, kMem_Mesh));
  ASSERT_NE(again, nullptr);
  if (keeps) {
    EXPECT_EQ(again, first);
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(again) % 128, 0u);
  EXPECT_EQ(MemoryManager::BlockSize(again), kSize);
  EXPECT_EQ(MemoryManager::BlockCategory(again), kMem_Mesh);
  memset(again, 1, kSize);
  mm.Free(again);
  mm.Free(other);

  // A block too big to keep goes straight back; the rest can all be handed back.
  const size_t idle = mm.IdleSpanBytes();
  auto* huge = static_cast<uint8_t*>(mm.Alloc(size_t(300) << 20, 16, kMem_Level));
  ASSERT_NE(huge, nullptr);
  huge[0] = huge[(size_t(300) << 20) - 1] = 1;
  mm.Free(huge);
  EXPECT_EQ(mm.IdleSpanBytes(), idle);
  std::vector<void*> blocks;
  for (int i = 0; i < 16; ++i)
    blocks.push_back(mm.Alloc((64u << 10) * uint32_t(i + 1), 16, kMem_Level));
  for (void* b : blocks) {
    ASSERT_NE(b, nullptr);
    static_cast<uint8_t*>(b)[0] = 1;
  }
  for (void* b : blocks) mm.Free(b);
  mm.ReleaseIdleSpans();
  EXPECT_EQ(mm.IdleSpanBytes(), 0u);
}

// A freed large block's span shows its size in the idle bytes: spans step by an
// eighth of their power of two, or take whole 2 MB pages where that adds at most
// half the block; those start on a 2 MB boundary. Spans under 2 MB share 2 MB
// regions, where blocks of one size made in a row lie a span apart. The sanitizer
// build keeps no spans.
TEST(MemoryManagerTest, LargeBlocksTakeWholeLargePagesWhenTheWasteIsSmall) {
  MemoryManager& mm = MemoryManager::Instance();
  constexpr size_t kLead = MemoryManager::kMaxAlignment;
  constexpr size_t kKB = 1024, kMB = 1024 * 1024;
  struct Case {
    size_t size, span;
  } cases[] = {
      {64 * kKB, 72 * kKB},                      // small: an eighth of 64 KB per step
      {kMB, kMB + 128 * kKB},                    // 2 MB would nearly double it
      {1536 * kMB / 1024, 2 * kMB},              // a third added: one large page
      {2 * kMB - kLead, 2 * kMB},                // exactly one large page
      {2 * kMB + 4 * kKB, 2 * kMB + 256 * kKB},  // 4 MB would nearly double it
      {3 * kMB, 4 * kMB},
      {9 * kMB, 10 * kMB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    mm.ReleaseIdleSpans();
    Snapshot before(kMem_Level);
    auto* p = static_cast<uint8_t*>(mm.Alloc(c.size, 16, kMem_Level));
    ASSERT_NE(p, nullptr);
    p[0] = p[c.size - 1] = 1;
    const Snapshot during(kMem_Level);
    EXPECT_EQ(during.bytes, before.bytes + int64_t(c.size));
    const bool largePages = c.span % (2 * kMB) == 0;
    mm.Free(p);
    EXPECT_TRUE(Snapshot(kMem_Level) == before);
#if defined(TEST_UNDER_ASAN)
    continue;
#endif
    if (c.span < 2 * kMB) {
      std::vector<uintptr_t> at;
      for (size_t i = 0; i < 2 * (2 * kMB / c.span) + 2; ++i) {
        void* b = mm.Alloc(c.size, 16, kMem_Level);
        ASSERT_NE(b, nullptr);
        at.push_back(reinterpret_cast<uintptr_t>(b));
      }
      std::sort(at.begin(), at.end());
      size_t gap = SIZE_MAX;
      for (size_t i = 1; i < at.size(); ++i)
        if (at[i] / (2 * kMB) == at[i - 1] / (2 * kMB)) gap = std::min(gap, at[i] - at[i - 1]);
      // A region's first small page is its own; a span too big for two per region
      // has one to itself.
      if (2 * c.span <= 2 * kMB - 4 * kKB) EXPECT_EQ(gap, c.span);
      else EXPECT_EQ(gap, SIZE_MAX);
      for (uintptr_t b : at) mm.Free(reinterpret_cast<void*>(b));
      continue;
    }
    EXPECT_EQ(mm.IdleSpanBytes(), c.span);
    if (largePages) {
      EXPECT_EQ((reinterpret_cast<uintptr_t>(p) - kLead) % (2 * kMB), 0u);
    }
  }
  mm.ReleaseIdleSpans();
}

// Past 32 MB a span class holds spans of two sizes (a multiple of the large page
// between two eighths of the power of two): a freed 32 MB span must not serve a
// block that needs 34 MB.
TEST(MemoryManagerTest, AnIdleSpanServesOnlyItsOwnSize) {
  MemoryManager& mm = MemoryManager::Instance();
  constexpr size_t kMB = 1024 * 1024;
  mm.ReleaseIdleSpans();
  auto* first = static_cast<uint8_t*>(mm.Alloc(31 * kMB, 16, kMem_Level));  // a 32 MB span
  ASSERT_NE(first, nullptr);
  first[0] = 1;
  mm.Free(first);
  const size_t idle = mm.IdleSpanBytes();
  auto* bigger = static_cast<uint8_t*>(mm.Alloc(33 * kMB, 16, kMem_Level));  // a 34 MB span
  ASSERT_NE(bigger, nullptr);
  memset(bigger, 0x5A, 33 * kMB);
  EXPECT_EQ(mm.IdleSpanBytes(), idle);  // the 32 MB span is still idle
  mm.Free(bigger);
  mm.ReleaseIdleSpans();
}

// Blocks at each edge of the span paths (the heap below 32 KB, spans cut from 2 MB
// regions, spans of whole large pages), at every alignment, made on one thread
// and freed on another: each is aligned, holds all its bytes apart from the
// others, and the tally counts its size and a fixed overhead.
TEST(MemoryManagerTest, BlocksAtTheSpanEdgesAreWholeAndFreeFromAnyThread) {
  MemoryManager& mm = MemoryManager::Instance();
  constexpr size_t kKB = 1024, kMB = 1024 * kKB, kLead = MemoryManager::kMaxAlignment;
  const size_t sizes[] = {
      32 * kKB - 1,
      32 * kKB,
      32 * kKB + 1,
      36 * kKB - kLead,
      36 * kKB - kLead + 1,
      288 * kKB,
      kMB,
      4 * kMB / 3 - kLead - 1,
      4 * kMB / 3 - kLead,
      2 * kMB - kLead - 1,
      2 * kMB - kLead,
      2 * kMB - kLead + 1,
      2 * kMB + 1,
  };
  for (size_t alignment = 1; alignment <= kLead; alignment *= 2) {
    SCOPED_TRACE(alignment);
    const Snapshot before(kMem_Level);
    std::vector<uint8_t*> blocks;
    int64_t bytes = 0;
    for (size_t size : sizes) {
      auto* p = static_cast<uint8_t*>(mm.Alloc(size, alignment, kMem_Level));
      ASSERT_NE(p, nullptr) << size;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << size;
      EXPECT_EQ(MemoryManager::BlockSize(p), size);
      memset(p, int(blocks.size() + 1), size);
      blocks.push_back(p);
      bytes += int64_t(size);
    }
    const Snapshot during(kMem_Level);
    EXPECT_EQ(during.count, before.count + int64_t(blocks.size()));
    EXPECT_EQ(during.bytes, before.bytes + bytes);
    for (size_t i = 0; i < blocks.size(); ++i) {
      size_t wrong = 0;
      for (size_t k = 0; k < sizes[i]; ++k) wrong += blocks[i][k] != uint8_t(i + 1);
      EXPECT_EQ(wrong, 0u) << sizes[i];
    }
    std::thread([&] {
      for (size_t i = 0; i < blocks.size(); i += 2) mm.Free(blocks[i]);
    }).join();
    for (size_t i = 1; i < blocks.size(); i += 2) mm.Free(blocks[i]);
    EXPECT_TRUE(Snapshot(kMem_Level) == before);
  }
}

// Threads making and freeing region spans at once, each freeing the others'
// blocks, half of them grown into their spans from heap sizes (over the pages after
// a span where they are free): no span is handed out twice or grows over another
// (each keeps its fill) and the tally ends where it started.
TEST(MemoryManagerTest, RegionSpansSurviveThreadsFreeingEachOthersBlocks) {
  MemoryManager& mm = MemoryManager::Instance();
  constexpr int kThreads = 4, kRounds = 40, kPerRound = 6;
  const Snapshot before(kMem_Level);
  std::vector<std::atomic<uint8_t*>> handoff(kThreads * kPerRound);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        for (int k = 0; k < kPerRound; ++k) {
          // Sizes that fill their spans to the last byte, where a span one page
          // short would overlap the next.
          const size_t step = size_t((t * 7 + r * 5 + k * 3) % 16);
          const size_t span =
              step < 8 ? (36u << 10) + step * 4096 : (72u << 10) + (step - 8) * 8192;
          const size_t size = span - MemoryManager::kMaxAlignment;
          const bool grown = k % 2 == 1;
          auto* p = static_cast<uint8_t*>(mm.Alloc(grown ? size / 4 : size, 64, kMem_Level));
          if (p && grown) {  // past the room the move to a span gave
            memset(p, t * kPerRound + k + 1, size / 4);
            p = static_cast<uint8_t*>(GrowBlock(size / 3, p));
            if (p) p = static_cast<uint8_t*>(GrowBlock(size, p));
          }
          if (!p) {
            ++bad;
            continue;
          }
          memset(p, t * kPerRound + k + 1, size);
          uint8_t* old = handoff[size_t((t + r) % kThreads * kPerRound + k)].exchange(p);
          if (!old) continue;
          const size_t oldSize = MemoryManager::BlockSize(old);
          bad += memcmp(old, old + 1, oldSize - 1) != 0;  // every byte as its first
          mm.Free(old);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (auto& slot : handoff)
    if (uint8_t* p = slot.exchange(nullptr)) mm.Free(p);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(Snapshot(kMem_Level) == before);
}

// A region whose spans are all freed goes back to the idle spans as one large
// page, and the next blocks take it up again instead of fresh pages.
TEST(MemoryManagerTest, AnEmptiedRegionIsKeptIdleThenReused) {
#if defined(TEST_UNDER_ASAN)
  GTEST_SKIP() << "the sanitizer build keeps no spans";
#endif
  MemoryManager& mm = MemoryManager::Instance();
  constexpr size_t kMB = 1024 * 1024, kSize = 256 * 1024;  // seven spans to a region
  mm.ReleaseIdleSpans();
  std::vector<void*> blocks;
  for (int i = 0; i < 28; ++i) {
    blocks.push_back(mm.Alloc(kSize, 16, kMem_Level));
    ASSERT_NE(blocks.back(), nullptr);
    memset(blocks.back(), 1, kSize);
  }
  EXPECT_EQ(mm.IdleSpanBytes(), 0u);
  for (void* b : blocks) mm.Free(b);
  const size_t idle = mm.IdleSpanBytes();
  EXPECT_EQ(idle % (2 * kMB), 0u);
  EXPECT_GE(idle, 3 * 2 * kMB);  // at most one region was shared with older blocks
  for (void*& b : blocks) {
    b = mm.Alloc(kSize, 16, kMem_Level);
    ASSERT_NE(b, nullptr);
  }
  EXPECT_EQ(mm.IdleSpanBytes(), 0u);
  for (void* b : blocks) mm.Free(b);
  mm.ReleaseIdleSpans();
  EXPECT_EQ(mm.IdleSpanBytes(), 0u);
}

// GrowBlock: a block with pages of its own grows inside its span while the span
// has room, else moves once to a span with room for more; heap sizes go as
// ResizeHeapBlock. Contents, alignment, category and the tally come out as a fresh
// block and a copy would leave them, and a grown block's span goes back whole.
TEST(MemoryManagerTest, GrowBlockKeepsContentsAlignmentAndTally) {
  MemoryManager& mm = MemoryManager::Instance();
  struct Case {
    size_t alignment;
    std::vector<size_t> sizes;  // the block's size, then each growth
  } cases[] = {
      {16, {2000, 9000, 20000}},                            // heap sizes
      {16, {1500, 1800, 2600, 3500, 30000, 32000, 50000}},  // inside a heap block's room
      {64, {2000, 2100, 3999, 4100}},                       // the room keeps the alignment
      {8, {600, 1100, 2000, 2300}},                         // a small block into the heap
      {16, {20000, 40000, 41000, 90000, 200000}},           // into pages of their own
      {128, {40000, 40960, 300000, 3u << 20, 9u << 20}},    // across large-page spans
      {1, {100, 70000}},                                    // a small block straight to a span
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sizes.front() << " at " << c.alignment);
#if defined(TEST_UNDER_ASAN)
    if (c.sizes[0] <= 1024) continue;  // no per-thread caches: small blocks stay refused
#endif
    mm.ReleaseIdleSpans();
    const Snapshot before(kMem_Level);
    auto* p = static_cast<uint8_t*>(mm.Alloc(c.sizes[0], c.alignment, kMem_Level));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < c.sizes[0]; ++i) p[i] = uint8_t(i * 7);
    size_t size = c.sizes[0];
    for (size_t k = 1; k < c.sizes.size(); ++k) {
      const size_t to = c.sizes[k];
      auto* q = static_cast<uint8_t*>(GrowBlock(to, p));
      ASSERT_NE(q, nullptr) << "to " << to;
      EXPECT_EQ(MemoryManager::BlockSize(q), to);
      EXPECT_EQ(MemoryManager::BlockAlignment(q), c.alignment);
      EXPECT_EQ(MemoryManager::BlockCategory(q), kMem_Level);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % c.alignment, 0u);
      const Snapshot during(kMem_Level);
      EXPECT_EQ(during.count, before.count + 1);
      EXPECT_EQ(during.bytes, before.bytes + int64_t(to));
      size_t wrong = 0;
      for (size_t i = 0; i < size; ++i) wrong += q[i] != uint8_t(i * 7);
      EXPECT_EQ(wrong, 0u) << "to " << to;
      for (size_t i = size; i < to; ++i) q[i] = uint8_t(i * 7);  // all of it is usable
      p = q;
      size = to;
    }
    EXPECT_EQ(GrowBlock(size, p), nullptr);  // not a growth: untouched
    EXPECT_EQ(GrowBlock(size - 1, p), nullptr);
    mm.Free(p);
    EXPECT_TRUE(Snapshot(kMem_Level) == before);
  }
  // Spans grown into come back whole: the idle bytes are whole spans, all released.
  mm.ReleaseIdleSpans();
  EXPECT_EQ(mm.IdleSpanBytes(), 0u);
}

// A heap block that grew keeps room for more: growth to half again stays where
// it is even with another block right after it, where the heap alone would move
// it (a copy every growth of a full array when the heap's free space is broken up).
TEST(MemoryManagerTest, GrownHeapBlockGrowsInItsRoom) {
#if defined(TEST_UNDER_ASAN)
  GTEST_SKIP() << "the checker sees each block at exactly its size";
#endif
  MemoryManager& mm = MemoryManager::Instance();
  const Snapshot before(kMem_Level);
  auto* p = static_cast<uint8_t*>(mm.Alloc(2000, 16, kMem_Level));
  ASSERT_NE(p, nullptr);
  auto* q = static_cast<uint8_t*>(GrowBlock(3000, p));
  ASSERT_NE(q, nullptr);
  for (size_t i = 0; i < 3000; ++i) q[i] = uint8_t(i * 7);
  void* after = mm.Alloc(3000, 16, kMem_Level);  // takes the heap's room after q
  for (size_t to : {4000, 4500}) {
    auto* r = static_cast<uint8_t*>(GrowBlock(to, q));
    EXPECT_EQ(r, q) << "to " << to;
    if (!r) break;
    EXPECT_EQ(MemoryManager::BlockSize(r), to);
    EXPECT_EQ(Snapshot(kMem_Level).bytes, before.bytes + int64_t(to + 3000));
    q = r;
  }
  size_t wrong = 0;
  for (size_t i = 0; i < 3000; ++i) wrong += q[i] != uint8_t(i * 7);
  EXPECT_EQ(wrong, 0u);
  mm.Free(after);
  mm.Free(q);
  EXPECT_TRUE(Snapshot(kMem_Level) == before);
}

// A heap block growing past 4 KB that has to move takes a span of a region, which
// then grows over the free pages after it: a full array growing by three eighths
// from 5 KB to 100 KB moves once (twice if that span sat in a gap), where the heap
// moved it on every growth past its room with another block after it.
TEST(MemoryManagerTest, GrowingBlockGrowsOverTheFreePagesAfterItsSpan) {
#if defined(TEST_UNDER_ASAN)
  GTEST_SKIP() << "the checker sees each block at exactly its size";
#endif
  MemoryManager& mm = MemoryManager::Instance();
  const Snapshot before(kMem_Level);
  size_t size = 5000;
  auto* p = static_cast<uint8_t*>(mm.Alloc(size, 16, kMem_Level));
  ASSERT_NE(p, nullptr);
  for (size_t i = 0; i < size; ++i) p[i] = uint8_t(i * 7);
  std::vector<void*> after;  // heap blocks where the heap would extend p
  int moves = 0;
  while (size < 100000) {
    after.push_back(mm.Alloc(3000, 16, kMem_Level));
    const size_t to = size + size * 3 / 8;
    auto* q = static_cast<uint8_t*>(GrowBlock(to, p));
    ASSERT_NE(q, nullptr) << "to " << to;
    moves += q != p;
    EXPECT_EQ(MemoryManager::BlockSize(q), to);
    EXPECT_EQ(Snapshot(kMem_Level).bytes, before.bytes + int64_t(to + 3000 * after.size()));
    for (size_t i = size; i < to; ++i) q[i] = uint8_t(i * 7);
    p = q;
    size = to;
  }
  EXPECT_LE(moves, 2);
  size_t wrong = 0;
  for (size_t i = 0; i < size; ++i) wrong += p[i] != uint8_t(i * 7);
  EXPECT_EQ(wrong, 0u);
  for (void* b : after) mm.Free(b);
  mm.Free(p);
  EXPECT_TRUE(Snapshot(kMem_Level) == before);
}

// A block of large pages that moves takes room for four times its request, so
// growth by three eighths stays put four times, not twice (each move copies
// megabytes); freed, that span serves the next block growing the same way.
TEST(MemoryManagerTest, GrownLargeSpanGrowsInItsRoom) {
#if defined(TEST_UNDER_ASAN)
  GTEST_SKIP() << "the sanitizer build keeps no spans";
#endif
  MemoryManager& mm = MemoryManager::Instance();
  constexpr size_t kMB = 1024 * 1024;
  mm.ReleaseIdleSpans();
  const Snapshot before(kMem_Level);
  void* grownBefore = nullptr;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    auto* p = static_cast<uint8_t*>(mm.Alloc(3 * kMB, 16, kMem_Level));
    ASSERT_NE(p, nullptr);
    p[0] = 7;
    auto* q = static_cast<uint8_t*>(GrowBlock(4 * kMB, p));  // past its span: moves
    ASSERT_NE(q, nullptr);
    if (round == 1) {
      EXPECT_EQ(q, grownBefore);  // the idle span, pages in place
    }
    grownBefore = q;
    for (size_t to : {11 * kMB / 2, 15 * kMB / 2, 21 * kMB / 2, 29 * kMB / 2}) {
      q[to / 2] = 9;
      auto* r = static_cast<uint8_t*>(GrowBlock(to, q));
      EXPECT_EQ(r, q) << "to " << to;
      if (!r) break;
      EXPECT_EQ(MemoryManager::BlockSize(r), to);
      EXPECT_EQ(Snapshot(kMem_Level).bytes, before.bytes + int64_t(to));
      EXPECT_EQ(r[0], 7);
      EXPECT_EQ(r[to / 2], 9);
      q = r;
    }
    mm.Free(q);
    EXPECT_TRUE(Snapshot(kMem_Level) == before);
  }
  mm.ReleaseIdleSpans();
}

TEST(MemoryManagerTest, GrowBlockRefusesPooledAndLibraryBlocks) {
  MemoryManager& mm = MemoryManager::Instance();
  MemoryManager::SetPoolsUnderAddressSanitizer(true);
  void* pooled = mm.AllocPooled(64, kMem_Entity);
  ASSERT_NE(pooled, nullptr);
  if (MemoryManager::IsPooledBlock(pooled)) {
    EXPECT_EQ(GrowBlock(50000, pooled), nullptr);
  }
  mm.Free(pooled);
  MemoryManager::SetPoolsUnderAddressSanitizer(false);
  const int64_t libraryBefore = mm.LibraryBlocks();
  void* library = PlainNewLibraryAlloc(40000);
  ASSERT_NE(library, nullptr);
  if (mm.LibraryBlocks() == libraryBefore + 1) {  // tallied as a library's
    EXPECT_EQ(GrowBlock(80000, library), nullptr);
  }
  PlainNewLibraryFree(library);
  EXPECT_EQ(GrowBlock(50000, nullptr), nullptr);
}

TEST(MemoryManagerTest, RefusesBadAlignmentAndCategory) {
  MemoryManager& mm = MemoryManager::Instance();
  for (size_t a : {size_t(3), size_t(24), size_t(256), size_t(1000)})
    EXPECT_EQ(mm.Alloc(8, a, kMem_Debug), nullptr) << a;
  EXPECT_EQ(mm.Alloc(8, 16, MemoryCategory(64)), nullptr);
  EXPECT_EQ(mm.Alloc(SIZE_MAX - 8, 16, kMem_Debug), nullptr);
}

TEST(MemoryManagerTest, FreeReturnsCountersExactly) {
  MemoryManager& mm = MemoryManager::Instance();
  Snapshot before(kMem_String);
  void* p = mm.Alloc(100, 16, kMem_String);
  Snapshot during(kMem_String);
  EXPECT_EQ(during.count, before.count + 1);
  EXPECT_EQ(during.bytes, before.bytes + 100);
  EXPECT_GT(during.overhead, before.overhead);
  mm.Free(p);
  EXPECT_TRUE(Snapshot(kMem_String) == before);
}

TEST(MemoryManagerTest, ReallocKeepsContentsAlignmentAndCategory) {
  MemoryManager& mm = MemoryManager::Instance();
  Snapshot before(kMem_Level);
  char* p = static_cast<char*>(mm.Alloc(10, 64, kMem_Level));
  memcpy(p, "0123456789", 10);
  char* q = static_cast<char*>(mm.Realloc(1000, p));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(memcmp(q, "0123456789", 10), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 64, 0u);
  EXPECT_EQ(MemoryManager::BlockCategory(q), kMem_Level);
  q = static_cast<char*>(mm.Realloc(4, q));
  EXPECT_EQ(memcmp(q, "0123", 4), 0);
  EXPECT_EQ(mm.Realloc(0, q), nullptr);
  EXPECT_TRUE(Snapshot(kMem_Level) == before);
}

// ResizeHeapBlock serves only blocks the heap holds on their own, at sizes the heap would
// serve as well; anything else is refused and left as it was.
TEST(MemoryManagerTest, ResizeGrowsAndShrinksHeapBlocksAndRefusesTheRest) {
#if defined(TEST_UNDER_ASAN)
  constexpr bool kBigIsHeap = true;  // no mapped blocks under the checker
#else
  constexpr bool kBigIsHeap = false;
#endif
  struct Case {
    size_t alignment, from, to;
    bool resized;
  } cases[] = {
      {16, 100, 2000, false},  // a small block keeps its class
      {16, 2000, 9000, true},        {64, 2000, 5000, true}, {128, 3000, 20000, true},
      {16, 9000, 2000, true},        {16, 9000, 500, false},  // small again: refused
      {16, 9000, 40000, kBigIsHeap},                          // a mapped size
  };
  MemoryManager& mm = MemoryManager::Instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " at " << c.alignment);
    Snapshot before(kMem_Level);
    auto* p = static_cast<uint8_t*>(mm.Alloc(c.from, c.alignment, kMem_Level));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < c.from; ++i) p[i] = uint8_t(i * 7);
    auto* q = static_cast<uint8_t*>(ResizeHeapBlock(c.to, p));
    EXPECT_EQ(q != nullptr, c.resized);
    if (!q) {
      q = p;  // untouched
      EXPECT_EQ(MemoryManager::BlockSize(q), c.from);
    } else {
      EXPECT_EQ(MemoryManager::BlockSize(q), c.to);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % c.alignment, 0u);
      EXPECT_EQ(MemoryManager::BlockAlignment(q), c.alignment);
      EXPECT_EQ(MemoryManager::BlockCategory(q), kMem_Level);
      Snapshot during(kMem_Level);
      EXPECT_EQ(during.count, before.count + 1);
      EXPECT_EQ(during.bytes, before.bytes + int64_t(c.to));
    }
    const size_t kept = std::min(c.from, MemoryManager::BlockSize(q));
    size_t wrong = 0;
    for (size_t i = 0; i < kept; ++i) wrong += q[i] != uint8_t(i * 7);
    EXPECT_EQ(wrong, 0u);
    mm.Free(q);
    EXPECT_TRUE(Snapshot(kMem_Level) == before);
  }
}

TEST(MemoryManagerTest, FailedReallocKeepsOldBlock) {
  MemoryManager& mm = MemoryManager::Instance();
  char* p = static_cast<char*>(mm.Alloc(8, 16, kMem_Level));
  memcpy(p, "keepme!", 8);
  EXPECT_EQ(mm.Realloc(SIZE_MAX - 4, p), nullptr);
  EXPECT_STREQ(p, "keepme!");
  mm.Free(p);
}

// Keeps the compiler from eliding new/delete pairs.
void* volatile g_sink;

TEST(MemoryManagerTest, NewExpressionsAreCounted) {
  Snapshot before(kMem_TitleMisc);
  int* a = new int[25];
  g_sink = a;
  EXPECT_EQ(Snapshot(kMem_TitleMisc).count, before.count + 1);
  delete[] a;
  Snapshot beforeEntity(kMem_Entity);
  struct Thing {
    double x[3];
  };
  Thing* t = new (kMem_Entity) Thing{};
  g_sink = t;
  EXPECT_EQ(Snapshot(kMem_Entity).bytes, beforeEntity.bytes + int64_t(sizeof(Thing)));
  delete t;
  EXPECT_TRUE(Snapshot(kMem_TitleMisc) == before);
  EXPECT_TRUE(Snapshot(kMem_Entity) == beforeEntity);
}

// A graphics driver's compiler keeps some blocks it took through the plain
// operator new until the process ends; the exit check tells them apart by this
// tally. The program's own new-expressions are not in it.
TEST(MemoryManagerTest, PlainNewFromALibraryIsTalliedApart) {
  MemoryManager& mm = MemoryManager::Instance();
  const int64_t before = mm.LibraryBlocks();
  const Snapshot titleBefore(kMem_TitleMisc);
  int* own = new int(7);
  g_sink = own;
  EXPECT_EQ(mm.LibraryBlocks(), before);

  void* small = PlainNewLibraryAlloc(24);
  void* large = PlainNewLibraryAlloc(100000);
  EXPECT_EQ(mm.LibraryBlocks(), before + 2);
  for (void* block : {own, static_cast<int*>(small), static_cast<int*>(large)})
    EXPECT_EQ(MemoryManager::BlockCategory(block), kMem_TitleMisc);
  EXPECT_EQ(Snapshot(kMem_TitleMisc).count, titleBefore.count + 3);
  // Whoever frees a library's block takes it off the tally.
  delete static_cast<char*>(small);
  PlainNewLibraryFree(large);
  delete own;
  EXPECT_EQ(mm.LibraryBlocks(), before);
  EXPECT_TRUE(Snapshot(kMem_TitleMisc) == titleBefore);
}

TEST(MemoryManagerTest, StrDup) {
  EXPECT_EQ(StrDup(nullptr, kMem_String), nullptr);
  char* s = StrDup("hello", kMem_String);
  EXPECT_STREQ(s, "hello");
  EXPECT_EQ(MemoryManager::BlockSize(s), 6u);
  MemoryManager::Instance().Free(s);
}

TEST(MemoryManagerTest, CountersBalanceAcrossThreadsAndThreadExit) {
  MemoryManager& mm = MemoryManager::Instance();
  Snapshot before(kMem_Temp1);
  std::vector<void*> handoff(8 * 500);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) handoff[t * 500 + i] = mm.Alloc(16 + i % 240, 16, kMem_Temp1);
      // Free half here; the rest are freed by the main thread after these threads end.
      for (int i = 0; i < 250; ++i) {
        mm.Free(handoff[t * 500 + i]);
        handoff[t * 500 + i] = nullptr;
      }
    });
  for (auto& th : threads) th.join();
  Snapshot mid(kMem_Temp1);
  EXPECT_EQ(mid.count, before.count + 8 * 250);
  for (void* p : handoff) mm.Free(p);
  EXPECT_TRUE(Snapshot(kMem_Temp1) == before);
}

// Pools serve reflected objects; under AddressSanitizer only while a test asks, so
// these turn them on for their own span.
class MemoryPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { MemoryManager::SetPoolsUnderAddressSanitizer(true); }
  void TearDown() override { MemoryManager::SetPoolsUnderAddressSanitizer(false); }
};

// Blocks made one after another of one class lie side by side, a 64-byte block on
// its own cache line, and every fact and count is the block's own.
TEST_F(MemoryPoolTest, BlocksOfAClassLieTogetherAndCountExactly) {
  MemoryManager& mm = MemoryManager::Instance();
  struct Case {
    size_t size;
    size_t slot;
    MemoryCategory category;
  } cases[] = {{1, 16, kMem_Temp1},     {16, 16, kMem_Entity},    {17, 32, kMem_Temp1},
               {64, 64, kMem_Entity},   {72, 80, kMem_Object},    {144, 144, kMem_Temp1},
               {800, 800, kMem_Entity}, {1023, 1024, kMem_Level}, {1024, 1024, kMem_Temp1}};
  for (const Case& c : cases) {
    Snapshot before(c.category);
    constexpr int kCount = 300;
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < kCount; ++i)
      blocks.push_back(static_cast<uint8_t*>(mm.AllocPooled(c.size, c.category)));
    int adjacent = 0;
    for (int i = 0; i < kCount; ++i) {
      uint8_t* p = blocks[i];
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(MemoryManager::IsPooledBlock(p)) << c.size;
      EXPECT_EQ(MemoryManager::BlockSize(p), c.size);
      EXPECT_EQ(MemoryManager::BlockCategory(p), c.category);
      EXPECT_EQ(MemoryManager::BlockAlignment(p), 16u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (c.slot % 64 == 0 ? 64 : 16), 0u) << c.size;
      memset(p, 0x5A, c.size);
      if (i > 0 && p == blocks[i - 1] + c.slot) ++adjacent;
    }
    // Only a run's end (or a slot freed earlier) breaks the row.
    EXPECT_GE(adjacent, kCount * 9 / 10) << c.size;
    Snapshot mid(c.category);
    EXPECT_EQ(mid.count, before.count + kCount);
    EXPECT_EQ(mid.bytes, before.bytes + int64_t(kCount * c.size));
    EXPECT_EQ(mid.overhead, before.overhead + int64_t(kCount * (c.slot - c.size)));
    // Freed last to first, the next case of the class takes them in address order.
    for (int i = kCount - 1; i >= 0; --i) mm.Free(blocks[size_t(i)]);
    EXPECT_TRUE(Snapshot(c.category) == before) << c.size;
  }
}

// A freed slot serves the next request of its class whatever its size and
// category; sizes outside the pooled range are ordinary heap blocks.
TEST_F(MemoryPoolTest, FreedSlotsAreReusedAndOtherSizesGoToTheHeap) {
  MemoryManager& mm = MemoryManager::Instance();
  Snapshot entityBefore(kMem_Entity);
  void* a = mm.AllocPooled(70, kMem_Entity);
  EXPECT_EQ(Snapshot(kMem_Entity).count, entityBefore.count + 1);
  mm.Free(a);
  Snapshot levelBefore(kMem_Level);
  void* b = mm.AllocPooled(80, kMem_Level);
  EXPECT_EQ(b, a);
  EXPECT_EQ(MemoryManager::BlockSize(b), 80u);
  EXPECT_EQ(MemoryManager::BlockCategory(b), kMem_Level);
  // The slot's figures moved with it: the entity one is gone.
  EXPECT_EQ(Snapshot(kMem_Level).count, levelBefore.count + 1);
  EXPECT_EQ(Snapshot(kMem_Level).bytes, levelBefore.bytes + 80);
  EXPECT_TRUE(Snapshot(kMem_Entity) == entityBefore);
  // Realloc moves a pooled block to the heap with its contents and category.
  memset(b, 7, 80);
  void* c = mm.Realloc(2000, b);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(MemoryManager::IsPooledBlock(c));
  EXPECT_EQ(MemoryManager::BlockCategory(c), kMem_Level);
  EXPECT_EQ(static_cast<uint8_t*>(c)[79], 7);
  mm.Free(c);
  EXPECT_TRUE(Snapshot(kMem_Level) == levelBefore);
  for (size_t size : {size_t(0), size_t(1025), size_t(5000)}) {
    void* p = mm.AllocPooled(size, kMem_Temp1);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(MemoryManager::IsPooledBlock(p)) << size;
    EXPECT_EQ(MemoryManager::BlockSize(p), size);
    mm.Free(p);
  }
  // Neighbours in a run keep their own facts, in the smallest class too.
  struct Pair {
    size_t first, second;
  } pairs[] = {{16, 8}, {1, 16}, {32, 17}, {100, 97}, {1024, 1009}};
  for (const Pair& c : pairs) {
    void* x = mm.AllocPooled(c.first, kMem_Entity);
    void* y = mm.AllocPooled(c.second, kMem_Level);
    EXPECT_EQ(MemoryManager::BlockSize(x), c.first);
    EXPECT_EQ(MemoryManager::BlockCategory(x), kMem_Entity) << c.first;
    EXPECT_EQ(MemoryManager::BlockSize(y), c.second);
    EXPECT_EQ(MemoryManager::BlockCategory(y), kMem_Level) << c.second;
    mm.Free(x);
    mm.Free(y);
  }
  // A heap block is never taken for a pooled one.
  void* heap = mm.Alloc(64, 16, kMem_Temp1);
  EXPECT_FALSE(MemoryManager::IsPooledBlock(heap));
  mm.Free(heap);
}

// Objects made on one thread and freed on others (more than a thread keeps, so
// whole lists go to the depot), threads that end holding runs and lists, and the
// slots taken up again elsewhere: counts balance and no slot is handed out twice.
// The figures are read all along from a thread of their own.
TEST_F(MemoryPoolTest, FreesFromOtherThreadsAndThreadExitKeepSlotsWhole) {
  MemoryManager& mm = MemoryManager::Instance();
  Snapshot before(kMem_Temp1);
  constexpr int kThreads = 4, kPerThread = 3000;
  std::vector<void*> made(kThreads * kPerThread);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    int64_t most = 0;
    while (!done.load()) most = std::max(most, Snapshot(kMem_Temp1).count);
    EXPECT_LE(most, before.count + kThreads * kPerThread + kThreads * 100);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        void* p = mm.AllocPooled(48 + (i % 3) * 16, kMem_Temp1);
        memset(p, t, 48);
        made[size_t(t * kPerThread + i)] = p;
      }
    });
  for (auto& th : threads) th.join();
  threads.clear();
  EXPECT_EQ(Snapshot(kMem_Temp1).count, before.count + kThreads * kPerThread);
  // Each thread frees another's blocks, then makes and frees some of its own.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const int from = (t + 1) % kThreads;
      for (int i = 0; i < kPerThread; ++i) {
        void*& p = made[size_t(from * kPerThread + i)];
        EXPECT_EQ(static_cast<uint8_t*>(p)[0], from);
        mm.Free(p);
        p = nullptr;
      }
      for (int i = 0; i < 100; ++i) mm.Free(mm.AllocPooled(64, kMem_Temp1));
    });
  for (auto& th : threads) th.join();
  EXPECT_TRUE(Snapshot(kMem_Temp1) == before);
  // The freed slots come back through the depots, each once.
  std::vector<void*> again;
  for (int i = 0; i < kThreads * kPerThread; ++i) again.push_back(mm.AllocPooled(64, kMem_Temp1));
  std::vector<void*> sorted = again;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  for (void* p : again) mm.Free(p);
  done = true;
  reader.join();
  EXPECT_TRUE(Snapshot(kMem_Temp1) == before);
}

// A thread that only frees pooled blocks, never making one, still hands the
// slots back when it ends: they serve the next requests of their class.
TEST_F(MemoryPoolTest, AThreadThatOnlyFreesHandsItsSlotsBack) {
  MemoryManager& mm = MemoryManager::Instance();
  constexpr size_t kSize = 1000;  // a class nothing else here uses
  constexpr int kCount = 40;      // fewer than a thread keeps idle
  std::vector<void*> made;
  for (int i = 0; i < kCount; ++i) made.push_back(mm.AllocPooled(kSize, kMem_Temp1));
  Snapshot mid(kMem_Temp1);
  std::thread([&] {
    for (void* p : made) mm.Free(p);
  }).join();
  EXPECT_EQ(Snapshot(kMem_Temp1).count, mid.count - kCount);
  std::sort(made.begin(), made.end());
  int reused = 0;
  std::vector<void*> again;
  for (int i = 0; i < kCount; ++i) {
    again.push_back(mm.AllocPooled(kSize, kMem_Temp1));
    reused += std::binary_search(made.begin(), made.end(), again.back());
  }
  EXPECT_EQ(reused, kCount);
  for (void* p : again) mm.Free(p);
}

#if defined(TEST_UNDER_ASAN)
// The checker still sees a pooled object die: a freed slot is poisoned whole,
// and a live one past its requested size.
TEST_F(MemoryPoolTest, FreedSlotsArePoisoned) {
  MemoryManager& mm = MemoryManager::Instance();
  auto* p = static_cast<uint8_t*>(mm.AllocPooled(40, kMem_Temp1));
  ASSERT_TRUE(MemoryManager::IsPooledBlock(p));
  EXPECT_FALSE(__asan_address_is_poisoned(p));
  EXPECT_FALSE(__asan_address_is_poisoned(p + 39));
  EXPECT_TRUE(__asan_address_is_poisoned(p + 40));
  mm.Free(p);
  EXPECT_TRUE(__asan_address_is_poisoned(p));
  EXPECT_TRUE(__asan_address_is_poisoned(p + 8));
  EXPECT_TRUE(__asan_address_is_poisoned(p + 47));
  EXPECT_DEATH(
      {
        volatile uint8_t* q = p;
        q[0] = 1;
      },
      "use-after-poison");
}
#endif

TEST(MemoryManagerDeathTest, OutOfMemoryCallsHandlerThenEndsClearly) {
  EXPECT_EXIT(
      {
        OutOfMemoryHandler = [] { fprintf(stderr, "handler ran\n"); };
        AllocOrDie(SIZE_MAX / 2, 16, kMem_Level);
      },
      ::testing::ExitedWithCode(1), "handler ran(.|\n)*FATAL: Out of memory");
}

TEST(PageReserveTest, CommitGrowsAndShrinksWithSlack) {
  PageReserve r(1 << 20, kMem_Debug);
  ASSERT_NE(r.Base(), nullptr);
  EXPECT_EQ(r.ReservedSize(), 1u << 20);
  EXPECT_EQ(r.CommittedSize(), 0u);
  struct Step {
    size_t request;
    bool ok;
    size_t committed;
  } steps[] = {
      {10000, true, 12288},     {8000, true, 12288}, {1, true, 12288},
      {20000, true, 20480},     {1, true, 4096},     {(1 << 20) + 1, false, 4096},
      {1 << 20, true, 1 << 20}, {0, true, 0},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(r.Commit(s.request), s.ok) << s.request;
    EXPECT_EQ(r.CommittedSize(), s.committed) << s.request;
    if (r.CommittedSize()) {
      auto* bytes = static_cast<volatile uint8_t*>(r.Base());
      bytes[r.CommittedSize() - 1] = 1;  // committed pages are writable
    }
  }
}

TEST(PageReserveTest, SizeRoundsUpToPages) {
  PageReserve r(5000, kMem_Debug);
  EXPECT_EQ(r.ReservedSize(), 8192u);
  EXPECT_TRUE(r.Commit(8192));
  EXPECT_FALSE(r.Commit(8193));
}

}  // namespace

// The out-of-memory paths need the sanitizers' allocators to answer null rather than
// abort, whoever runs this binary.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
