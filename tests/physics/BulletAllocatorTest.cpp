/*
 * Checks that memory taken by Bullet is counted under kMem_Bullet and comes back in full. The
 * tests compare the memory manager's figures around the life of a PhysicsWorld, and ask single
 * blocks for their alignment and category.
 */
#include <gtest/gtest.h>

#include "core/MemoryManager.h"
#include "physics/BulletAllocator.h"
#include "physics/BulletHeaders.h"
#include "physics/PhysicsWorld.h"

namespace {

MemoryCategoryStats BulletStats() { return MemoryManager::Instance().Stats(kMem_Bullet); }

TEST(BulletAllocatorTest, IsInBeforeTheTestsRun) {
  // The start-up list installed it: a test binary makes no call of its own.
  EXPECT_TRUE(physics::IsBulletAllocatorInstalled());
  // A second install changes nothing (and must not: blocks live on).
  physics::InstallBulletAllocator();
  EXPECT_TRUE(physics::IsBulletAllocatorInstalled());
}

TEST(BulletAllocatorTest, AWorldAndItsBodiesAreCountedUnderBulletAndGiveItAllBack) {
  const MemoryCategoryStats before = BulletStats();
  {
    physics::PhysicsWorld world;
    // A world without bodies already holds Bullet memory, so this second reading separates the
    // world's own share from what the body and the step add.
    const MemoryCategoryStats empty = BulletStats();
    EXPECT_GT(empty.count, before.count);
    EXPECT_GT(empty.bytes, before.bytes);
    physics::PhysicsBody* body = world.CreateBody(new btBoxShape(btVector3(1, 1, 1)), 1.0f,
                                                  Transform{{0, 5, 0}, {0, 0, 0, 1}}, 1, 7);
    ASSERT_NE(body, nullptr);
    world.Step(1.0f / 30.0f);
    EXPECT_GT(BulletStats().count, empty.count);
    world.DestroyBody(body);
  }
  // Read after the inner scope has closed, because the world's destructor must run before the
  // figures can match.
  EXPECT_EQ(BulletStats().count, before.count);
  EXPECT_EQ(BulletStats().bytes, before.bytes);
}

TEST(BulletAllocatorTest, BlocksKeepTheAlignmentBulletAsks) {
  for (int alignment : {1, 4, 16, 64, 128}) {
    void* block = btAlignedAlloc(40, alignment);
    ASSERT_NE(block, nullptr) << alignment;
    // Small requests are still held to 16: alignment 4 is checked against 16, while 64 is checked
    // against 64.
    const size_t at_least = alignment < 16 ? 16 : size_t(alignment);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % at_least, 0u) << alignment;
    EXPECT_EQ(MemoryManager::BlockCategory(block), kMem_Bullet);
    btAlignedFree(block);
  }
}

}  // namespace
