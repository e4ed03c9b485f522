/*
 * Checks which rigid bodies CollectObstacleRegions turns into ground boxes. Each case puts a box
 * body on an entity and passes its handle along with one that resolves to nothing, which must be
 * skipped. A region needs both a fitting collision layer and m_proscribePathNodes; missing either
 * gives zero boxes.
 */
#include <gtest/gtest.h>

#include "../WorldTestClasses.h"
#include "physics/BulletHeaders.h"
#include "support/PhysicsBodies.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/nav/NavigationService.h"

namespace obstacle_regions_test {

using ObstacleRegionsTest = WorldTest;

// Only fixed bodies that keep paths off their ground give a region: their
// world box in the horizontal plane.
TEST_F(ObstacleRegionsTest, FixedProscribingBodiesGiveTheirWorldBoxes) {
  struct Case {
    const char* what;
    uint32_t layer;
    bool proscribes;
    uint32_t boxes;
  } cases[] = {
      {"building", kLAYER_Building, true, 1},
      {"building that allows paths", kLAYER_Building, false, 0},
      {"dressing that moves", kLAYER_Dressing, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* body = new (kMem_Entity) CoPhysicsRigidBody();
    body->UseRecord(test_bodies::Record(new btBoxShape(btVector3(1.f, 2.f, 3.f)), 5.f));
    body->SetCollisionLayer(c.layer);
    body->SetLocalPosition({10.f, 0.f, 20.f});
    body->m_proscribePathNodes = c.proscribes;
    Entity* e = MakeEntity(c.what);
    e->AddComponent(body);
    Array<int32_t> handles(kMem_Container);
    handles.Add(e->GetHandleIndex());
    handles.Add(-7);  // resolves to nothing
    Array<physics::Box2> boxes(kMem_Container);
    EXPECT_EQ(CollectObstacleRegions(handles, &boxes), c.boxes);
    ASSERT_EQ(boxes.Count(), c.boxes);
    if (c.boxes) {
      // Half extents of 1 and 3 around (10, 20) give x from 9 to 11 and z from 17 to 23. The
      // height plays no part.
      EXPECT_NEAR(boxes[0].minX, 9.f, 0.1f);
      EXPECT_NEAR(boxes[0].maxX, 11.f, 0.1f);
      EXPECT_NEAR(boxes[0].minZ, 17.f, 0.1f);
      EXPECT_NEAR(boxes[0].maxZ, 23.f, 0.1f);
    }
  }
}

}  // namespace obstacle_regions_test
