/*
 * Checks an array that stores pointers in slots and hands out handles made of array, index and
 * generation. Remove frees a slot for reuse, and the next Add there raises the generation, so
 * older handles no longer match.
 */
#include "core/SlotArray.h"

#include <gtest/gtest.h>

namespace {

TEST(SlotArrayTest, ReusedSlotGetsNextGenerationAndOldHandleFails) {
  SlotArray<int> slots;
  int a = 1, b = 2, c = 3;
  SlotHandle<int> ha = slots.Add(&a);
  SlotHandle<int> hb = slots.Add(&b);
  EXPECT_EQ(SlotArray<int>::Get(ha), &a);
  EXPECT_TRUE(slots.Remove(ha));
  EXPECT_FALSE(slots.Remove(ha));  // stale now
  EXPECT_EQ(SlotArray<int>::Get(ha), nullptr);
  SlotHandle<int> hc = slots.Add(&c);
  EXPECT_EQ(hc.index, ha.index);
  EXPECT_EQ(hc.generation, ha.generation + 1);
  EXPECT_EQ(SlotArray<int>::Get(ha), nullptr);
  EXPECT_EQ(SlotArray<int>::Get(hc), &c);
  EXPECT_EQ(SlotArray<int>::Get(hb), &b);
  EXPECT_EQ(slots.LiveCount(), 2u);
}

TEST(SlotArrayTest, NullAndOutOfRangeHandlesResolveToNull) {
  SlotArray<int> slots;
  int a = 0;
  SlotHandle<int> h = slots.Add(&a);
  EXPECT_EQ(SlotArray<int>::Get(SlotHandle<int>{}), nullptr);
  // Index 5 lies beyond the single slot in use, so it must be refused before any slot is read.
  EXPECT_EQ(SlotArray<int>::Get(SlotHandle<int>{&slots, 5, 0}), nullptr);
  SlotArray<int> other;
  EXPECT_FALSE(other.Remove(h));
}

TEST(SlotArrayTest, NextUsedSkipsFreeSlots) {
  SlotArray<int> slots;
  int v[4] = {};
  SlotHandle<int> h[4];
  for (int i = 0; i < 4; ++i) h[i] = slots.Add(&v[i]);
  slots.Remove(h[0]);
  slots.Remove(h[2]);
  uint32_t index = 0;
  // Searches from index onward, the start included, and moves index to the slot found; hence the
  // ++index before the next call.
  EXPECT_EQ(slots.NextUsed(index), 0);
  EXPECT_EQ(index, 1u);
  ++index;
  EXPECT_EQ(slots.NextUsed(index), 0);
  EXPECT_EQ(index, 3u);
  ++index;
  EXPECT_EQ(slots.NextUsed(index), -1);
  // At the end index equals the number of slots.
  EXPECT_EQ(index, 4u);
  // Freed slots come back most recent first.
  EXPECT_EQ(slots.Add(&v[0]).index, 2u);
  EXPECT_EQ(slots.Add(&v[0]).index, 0u);
  // No freed slot is left, so the array grows.
  EXPECT_EQ(slots.Add(&v[0]).index, 4u);
}

}  // namespace
