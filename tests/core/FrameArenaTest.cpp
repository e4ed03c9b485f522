// The frame arena: 16-aligned blocks, nothing past the reservation, and a reset
// that forgets everything in one step.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/FrameArena.h"

TEST(FrameArenaTest, BlocksAreAlignedAndEndAtTheReservation) {
  FrameArena arena(8192, kMem_SceneGraph);
  void* a = arena.Allocate(3);
  void* b = arena.Allocate(5);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 16);
  EXPECT_EQ(arena.UsedSize(), 21u);
  // The rest of the reservation, then not a byte more.
  EXPECT_NE(arena.Allocate(8192 - 32), nullptr);
  EXPECT_EQ(arena.Allocate(1), nullptr);
  EXPECT_EQ(arena.Allocate(SIZE_MAX), nullptr);
  EXPECT_EQ(arena.UsedSize(), 8192u);
}

TEST(FrameArenaTest, ResetForgetsEveryBlock) {
  FrameArena arena(1 << 20, kMem_SceneGraph);
  auto* first = static_cast<uint8_t*>(arena.Allocate(100000));
  ASSERT_NE(first, nullptr);
  first[99999] = 7;  // committed, writable
  arena.Reset();
  EXPECT_EQ(arena.UsedSize(), 0u);
  EXPECT_LE(arena.CommittedSize(), 8192u);
  EXPECT_EQ(arena.Allocate(16), first);
}
