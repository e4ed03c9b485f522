// The marker components: a locator answers as the plain transform it is, and a
// waypoint only joins and leaves its world's list.
#include "world/nav/CoLocator.h"

#include <gtest/gtest.h>

#include "reflect/RTTIType.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/WorldTestClasses.h"

namespace co_locator_test {

class CoLocatorTest : public WorldTest {
 protected:
  // Counts the components of a type that the world lists at this moment. The tests compare this
  // number instead of looking into the list.
  uint32_t Listed(const RTTIType* type) {
    Array<Component*> found(kMem_Container);
    SimWorld::CollectComponents(found, *World(), type);
    return found.Count();
  }
};

TEST_F(CoLocatorTest, BothAreRegisteredUnderTheirNames) {
  const struct {
    const char* name;
    const RTTIType* parent;
  } cases[] = {{"CoLocator", CoTransform::StaticType()},
               {"CoNavWaypoint", Component::StaticType()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RTTIType* type = RTTITypeRegistry::FindByName(Name(c.name));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->Parent(), c.parent);
    // Creating through the type is the way that needs only a name, and the object must then report
    // that same type and not its parent.
    RTTIObject* made = type->Create();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetType(), type);
    delete made;
  }
  // Equal sizes show that the locator adds no data to the transform.
  EXPECT_EQ(sizeof(CoLocator), sizeof(CoTransform));
}

TEST_F(CoLocatorTest, ALocatorAnswersAsAPlainTransformAtTheSamePlace) {
  // The parent is both moved and turned, so a world position that ignored the parent's rotation
  // would come out wrong.
  quat turn;
  quat::FromEuler(Euler{0.f, 30.f, 0.f}, turn);
  Entity* parentEntity = MakeEntity("Base");
  auto* base = new (kMem_Entity) CoTransform;
  base->SetLocalPosition({1.f, 2.f, 3.f});
  base->SetLocalRotation(turn);
  parentEntity->AddComponent(base);

  Entity* a = MakeEntity("Loc");
  auto* locator = static_cast<CoLocator*>(CoLocator::StaticType()->Create());
  a->AddComponent(locator);
  Entity* b = MakeEntity("Plain");
  auto* plain = new (kMem_Entity) CoTransform;
  b->AddComponent(plain);
  // Both components get the same calls in the same order, so the plain transform supplies the
  // expected values and none need to be worked out by hand.
  for (CoTransform* t : {static_cast<CoTransform*>(locator), plain}) {
    t->SetLocalPosition({4.f, 0.f, -2.f});
    t->SetLocalRotation(turn);
    t->SetParent(base, nullptr);
  }
  // The entity must find the locator where it looks for its transform, although the class is a
  // derived one.
  EXPECT_EQ(a->GetKnownComponent(kKC_Transform), locator);
  const Transform l = locator->GetWorldTransform(), p = plain->GetWorldTransform();
  ExpectVec3Eq(l.position, p.position);
  // Both turns have only a y angle, so w and y are the parts of the rotation worth comparing.
  EXPECT_EQ(locator->GetWorldRotation().w, plain->GetWorldRotation().w);
  EXPECT_EQ(locator->GetWorldRotation().y, plain->GetWorldRotation().y);
  ExpectVec3Eq(locator->GetLocalPosition(), plain->GetLocalPosition());
  EXPECT_EQ(locator->GetParent(), plain->GetParent());
  EXPECT_EQ(Listed(CoLocator::StaticType()), 1u);
}

// Counts 0, 1 and 0 again: the waypoint is listed once its entity is in the world, and the step
// after Destroy takes it off.
TEST_F(CoLocatorTest, AWaypointJoinsAndLeavesItsWorldsList) {
  EXPECT_EQ(Listed(CoNavWaypoint::StaticType()), 0u);
  Entity* e = MakeEntity("Way");
  e->AddComponent(static_cast<Component*>(CoNavWaypoint::StaticType()->Create()));
  World()->Step();
  EXPECT_EQ(Listed(CoNavWaypoint::StaticType()), 1u);
  e->Destroy();
  World()->Step();
  EXPECT_EQ(Listed(CoNavWaypoint::StaticType()), 0u);
}

}  // namespace co_locator_test
