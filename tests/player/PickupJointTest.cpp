// A carried weapon rides at the joint its AttachJoint names on the holder's
// skeleton, and at the holder's origin when the skeleton has no such joint.
#include <gtest/gtest.h>

#include "ComboWorld.h"
#include "world/CoTransform.h"

namespace player_test {
namespace {

class PickupJointTest : public ComboWorldTest {};

TEST_F(PickupJointTest, TheWeaponFollowsItsJointOrElseTheHolder) {
  struct Case {
    const char* joint;
    float height;  // the joint's, the rig's joints standing 1 apart
  };
  for (const Case c : {Case{"J2", 2.f}, Case{"Nope", 0.f}, Case{"", 0.f}}) {
    SCOPED_TRACE(c.joint);
    Entity* hero = Fighter("Hero", {3.f, 0.f, 5.f});
    Entity* axe = Prop("Axe2", {0.f, 0.f, 0.f});
    auto* held = new (kMem_Entity) RecordingWeapon();
    held->m_attachJoint = Name(c.joint);
    axe->AddComponent(held);
    GetInventory(hero)->SetSlot(kSLOT_MeleeAlt1, axe);
    const vec3 at = axe->GetComponent<CoTransform>()->GetWorldPosition();
    EXPECT_FLOAT_EQ(at.x, 3.f);
    EXPECT_FLOAT_EQ(at.y, c.height);
    EXPECT_FLOAT_EQ(at.z, 5.f);
  }
}

}  // namespace
}  // namespace player_test
