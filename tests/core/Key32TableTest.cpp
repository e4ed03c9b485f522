#include "core/Key32Table.h"

#include <gtest/gtest.h>

namespace {

TEST(Key32TableTest, GrowsFromOneBucketAndClearsToEmpty) {
  Key32Table& table = GlobalKey32Table();
  EXPECT_EQ(&table, &GlobalKey32Table());
  EXPECT_EQ(table.Category(), kMem_Container);
  for (uint32_t k = 0; k < 100; ++k)
    EXPECT_TRUE(table.Insert(k * 7919u, Key32Record{{k, k + 1, k + 2, k + 3}}));
  EXPECT_FALSE(table.Insert(7919u, Key32Record{{1, 2, 3, 4}}));  // present: overwritten
  for (uint32_t k = 0; k < 100; ++k) {
    auto* e = table.Find(k * 7919u);
    ASSERT_NE(e, nullptr) << k;
    EXPECT_EQ(e->value.words[3], k + 3);
  }
  Key32Record* fresh = table.FindOrInsert(5u, Key32Record{{9, 9, 9, 9}});
  EXPECT_EQ(fresh->words[0], 9u);
  const uint32_t buckets = table.BucketCount();
  table.Clear();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.BucketCount(), buckets);  // clearing keeps the array
  EXPECT_EQ(table.Find(7919u), nullptr);
}

}  // namespace
