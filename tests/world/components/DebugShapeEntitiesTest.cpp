/*
 * Creates debug lines and spheres through DebugShapeEntities and checks the entities that come
 * out, their shape components and the list that keeps track of them. Creation puts an entity into
 * the debug world and a handle into the shared list; Clear queues the living ones for destruction
 * and empties the list. Because the list is shared between tests, the fixture clears it after each
 * one.
 */
#include <gtest/gtest.h>

#include <limits>

#include "world/WorldTestClasses.h"
#include "support/LogCapture.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/components/CoDebugRender.h"
#include "world/components/DebugShapeEntities.h"

namespace {

class DebugShapeEntitiesTest : public WorldTest {
 protected:
  void TearDown() override {
    // Comes before the base's teardown, while the listed entities can still be queued for
    // destruction in their world.
    DebugShapeEntities::Clear();
    WorldTest::TearDown();
  }
};

TEST_F(DebugShapeEntitiesTest, LinesAndSpheresAreDebugEntitiesWithTheirShape) {
  Entity* line = DebugShapeEntities::CreateLine({1, 2, 3}, {4, 6, 3}, {1, 0, 0});
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->GetWorld(), World(WORLD_Debug));
  EXPECT_EQ(line->GetDomain(), Domain::GetKnown(kKD_Debug));
  EXPECT_STREQ(line->GetBaseName().CStr(), "DebugRenderEntity");
  auto* lineShape = line->GetComponent<CoDebugRender>();
  ASSERT_NE(lineShape, nullptr);
  EXPECT_EQ(lineShape->GetRenderType(), RT_Line);
  // The entity stands at the line's start and the shape is stored relative to it: (4, 6, 3) - (1,
  // 2, 3) = (3, 4, 0).
  ExpectVec3Eq(lineShape->m_lineStart, {0, 0, 0});
  ExpectVec3Eq(lineShape->m_lineEnd, {3, 4, 0});
  ExpectVec3Eq(lineShape->GetColor(), {1, 0, 0});
  EXPECT_FLOAT_EQ(lineShape->GetAlpha(), 1.0f);
  ExpectVec3Eq(line->GetComponent<CoTransform>()->GetWorldPosition(), {1, 2, 3});

  Entity* sphere = DebugShapeEntities::CreateSphere({0, 5, 0}, 2.5f, {0, 1, 0}, 0.5f);
  ASSERT_NE(sphere, nullptr);
  auto* sphereShape = sphere->GetComponent<CoDebugRender>();
  EXPECT_EQ(sphereShape->GetRenderType(), RT_Sphere);
  EXPECT_FLOAT_EQ(sphereShape->m_sphere.radius, 2.5f);
  // The position is held by the transform alone. A centre or offset repeating it would move the
  // sphere twice.
  ExpectVec3Eq(sphereShape->m_sphere.centre, {0, 0, 0});
  EXPECT_FLOAT_EQ(sphereShape->GetAlpha(), 0.5f);
  ExpectVec3Eq(sphereShape->m_offset, {0, 0, 0});
  ExpectVec3Eq(sphere->GetComponent<CoTransform>()->GetWorldPosition(), {0, 5, 0});
  EXPECT_EQ(DebugShapeEntities::Count(), 2u);
}

TEST_F(DebugShapeEntitiesTest, NonFinitePlacementsAndSizesMakeNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  LogCapture log;
  // Each call has one bad value in a different argument: start, end, centre, radius. Each must
  // return null, leave nothing in the world or the list, and log one line, hence four.
  EXPECT_EQ(DebugShapeEntities::CreateLine({nan, 0, 0}, {1, 1, 1}, {1, 1, 1}), nullptr);
  EXPECT_EQ(DebugShapeEntities::CreateLine({0, 0, 0}, {1, inf, 1}, {1, 1, 1}), nullptr);
  EXPECT_EQ(DebugShapeEntities::CreateSphere({0, 0, -inf}, 1, {1, 1, 1}, 1), nullptr);
  EXPECT_EQ(DebugShapeEntities::CreateSphere({0, 0, 0}, nan, {1, 1, 1}, 1), nullptr);
  EXPECT_EQ(DebugShapeEntities::Count(), 0u);
  EXPECT_EQ(World(WORLD_Debug)->GetNamedCount(), 0u);
  EXPECT_EQ(log.Count(), 4u);
}

TEST_F(DebugShapeEntitiesTest, ClearQueuesTheLiveOnesOnceAndEmptiesTheList) {
  Entity* a = DebugShapeEntities::CreateLine({0, 0, 0}, {1, 0, 0}, {1, 1, 1});
  Entity* b = DebugShapeEntities::CreateSphere({0, 0, 0}, 1, {1, 1, 1}, 1);
  ASSERT_TRUE(a && b);
  // One already destroyed and deleted: its handle is stale by now.
  a->Destroy();
  // The flush really deletes the first entity, so Clear meets a handle that no longer resolves and
  // must pass over it. That is why just one entity is queued afterwards.
  World(WORLD_Debug)->FlushDeletedEntities();
  DebugShapeEntities::Clear();
  EXPECT_EQ(DebugShapeEntities::Count(), 0u);
  // Clear only queues the entity, so the pointer can still be read here, but not after the next
  // flush.
  EXPECT_TRUE(b->IsPendingDestruction());
  EXPECT_EQ(World(WORLD_Debug)->GetDeletionQueueCount(), 1u);
  World(WORLD_Debug)->FlushDeletedEntities();
  EXPECT_EQ(World(WORLD_Debug)->GetNamedCount(), 0u);
}

TEST_F(DebugShapeEntitiesTest, ShuttingTheWorldsDownLetsTheListGo) {
  ASSERT_NE(DebugShapeEntities::CreateLine({0, 0, 0}, {1, 0, 0}, {1, 1, 1}), nullptr);
  // Handles kept past the table's release would drop references in the next one.
  SimulationManager::Instance().Shutdown();
  EXPECT_EQ(DebugShapeEntities::Count(), 0u);
  // The worlds are brought up again so that the fixture's teardown finds them in place.
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
}

}  // namespace
