#include "core/AddressHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

const void* At(uintptr_t address) { return reinterpret_cast<const void*>(address); }

// Blocks of the heap a table keyed by their addresses may meet: how many and how
// far apart. Evenly spaced blocks are where a hash of the address alone collapses
// into a few long chains (every block a page or a region apart in one bucket); here
// no home bucket may hold more than a random hash would put in it.
TEST(AddressHashTest, EvenlySpacedBlocksSpreadOverTheBuckets) {
  constexpr uint32_t kMostPerHome = 8;
  struct Case {
    uint32_t count;
    uintptr_t spacing;
  } cases[] = {
      {10000, 64},       {10000, 96},         {10000, 1184},   {10000, 4096},
      {10000, 16384},    {10000, 16384 + 64}, {10000, 65536},  {10000, 1u << 20},
      {4000, 64 * 8192}, {40, 64 * 64},       {200, 64 * 256},
  };
  for (const Case& c : cases) {
    HashTable<const void*, int, BlockAddressHash> table;
    const uintptr_t base = 0x7F3A12340000u + 0x470u;
    for (uint32_t i = 0; i < c.count; ++i) table.Insert(At(base + i * c.spacing), int(i));
    std::vector<uint32_t> perHome(table.BucketCount(), 0);
    for (uint32_t i = 0; i < c.count; ++i)
      ++perHome[BlockAddressHash::Get(At(base + i * c.spacing)) & (table.BucketCount() - 1)];
    const uint32_t most = *std::max_element(perHome.begin(), perHome.end());
    EXPECT_LE(most, kMostPerHome) << c.count << " blocks " << c.spacing << " bytes apart";
    for (uint32_t i = 0; i < c.count; i += 7) {
      const auto* e = table.Find(At(base + i * c.spacing));
      ASSERT_NE(e, nullptr) << c.spacing << " block " << i;
      EXPECT_EQ(e->value, int(i));
    }
  }
}

// What the hash is for: blocks made one after another sit in neighbouring
// buckets, so walking them in that order walks the table's array in order.
TEST(AddressHashTest, NeighbouringBlocksTakeNeighbouringBuckets) {
  const uintptr_t region = 0x7F3A12340000u;
  for (uintptr_t spacing : {64u, 96u, 160u}) {
    uint32_t previous = BlockAddressHash::Get(At(region));
    for (uintptr_t offset = spacing; offset + spacing <= (1u << 14); offset += spacing) {
      const uint32_t home = BlockAddressHash::Get(At(region + offset));
      EXPECT_GE(home - previous, 1u) << spacing << " at " << offset;
      EXPECT_LE(home - previous, 3u) << spacing << " at " << offset;
      previous = home;
    }
  }
}

}  // namespace
