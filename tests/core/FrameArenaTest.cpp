// The frame arena: 16-aligned blocks, nothing past the reservation, and a reset
// that forgets everything in one step but keeps the pages recent frames used.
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

TEST(FrameArenaTest, ResetForgetsEveryBlockButKeepsThePagesInUse) {
  FrameArena arena(1 << 20, kMem_SceneGraph);
  auto* first = static_cast<uint8_t*>(arena.Allocate(100000));
  ASSERT_NE(first, nullptr);
  first[99999] = 7;  // committed, writable
  const size_t committed = arena.CommittedSize();
  arena.Reset();
  EXPECT_EQ(arena.UsedSize(), 0u);
  EXPECT_EQ(arena.Allocate(16), first);
  // The same frame again commits nothing: its pages stayed.
  arena.Reset();
  EXPECT_EQ(arena.CommittedSize(), committed);
  auto* again = static_cast<uint8_t*>(arena.Allocate(100000));
  ASSERT_EQ(again, first);
  again[99999] = 8;
  EXPECT_EQ(arena.CommittedSize(), committed);
}

TEST(FrameArenaTest, APeakThatDoesNotReturnGivesItsPagesBack) {
  FrameArena arena(size_t(8) << 20, kMem_SceneGraph);
  ASSERT_NE(arena.Allocate(size_t(4) << 20), nullptr);  // one big frame
  arena.Reset();
  const size_t peak = arena.CommittedSize();
  EXPECT_GE(peak, size_t(4) << 20);
  // Small frames for two whole windows: the big frame's pages go back.
  for (int i = 0; i < 2 * FrameArena::kPeakWindow; ++i) {
    ASSERT_NE(arena.Allocate(1000), nullptr);
    arena.Reset();
    if (i < FrameArena::kPeakWindow - 2) {
      ASSERT_EQ(arena.CommittedSize(), peak) << i;
    }
  }
  EXPECT_LE(arena.CommittedSize(), FrameArena::kCommitStep);
  EXPECT_NE(arena.Allocate(size_t(4) << 20), nullptr);  // and come back on demand
}

TEST(FrameArenaTest, NoMoreThanTheBoundStaysAcrossAReset) {
  const size_t big = FrameArena::kMaxKeptBytes + (size_t(1) << 20);
  FrameArena arena(big, kMem_SceneGraph);
  ASSERT_NE(arena.Allocate(big), nullptr);
  arena.Reset();
  EXPECT_LE(arena.CommittedSize(), FrameArena::kMaxKeptBytes);
  EXPECT_NE(arena.Allocate(big), nullptr);
}
