/*
 * Checks how a ghost object builds capsules from named skeleton joints and then follows them. The
 * fixture supplies two halves: a rig-backed skeleton with known capsules, and a ghost already
 * holding its joint names. A test attaches both to one entity, or reaches the skeleton through a
 * parent, and reads the resulting compound, parts and filter. Joint names go in before the ghost
 * is attached, because the shapes are built as soon as a skeleton becomes available. Placement is
 * checked only after a world step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "WorldTestClasses.h"
#include "anim/CoSkeleton.h"
#include "anim/RigBuilder.h"
#include "physics/BulletHeaders.h"
#include "support/LogCapture.h"
#include "support/PhysicsBodies.h"
#include "world/CoPhysicsKinematic.h"
#include "world/EntityMessages.h"
#include "support/FlatGroundTiles.h"

namespace kinematic_test {

class CoPhysicsKinematicTest : public WorldTest {
 protected:
  // A rig of three joints; the arm's capsule runs 1 along x, the head's has no
  // length, the leg has none. The arm (joint 0) rests at `armAt`.
  CoSkeleton* Skeleton(vec3 armAt = vec3{0.f, 0.f, 0.f}) {
    RigBuilder b;
    int16_t parent = -1;
    for (const char* name : {"Arm", "Head", "Leg"}) {
      RigBuilder::Joint j;
      j.name.Assign(name);
      j.parent = parent;
      j.bind = JointTransform::kIdentity;
      // Only the root joint takes the offset. The other two are its children with identity binds,
      // so they move along with it.
      if (parent < 0) j.bind.translation = vec4{armAt.x, armAt.y, armAt.z, 0.f};
      b.joints.Add(j);
      parent = 0;
    }
    b.levelCount = 1;
    b.levels[0] = 3;
    b.hasExtension = true;
    // Each capsule becomes eight words: the joint index, then two end points and a radius as raw
    // float bits. The bits are copied with memcpy because a numeric conversion to uint32_t would
    // turn a radius of 0.1 into 0.
    auto capsule = [&](uint32_t joint, vec3 a, vec3 c, float radius) {
      const float f[7] = {a.x, a.y, a.z, c.x, c.y, c.z, radius};
      b.extensionWords.Add(joint);
      for (float v : f) {
        uint32_t w;
        std::memcpy(&w, &v, sizeof(w));
        b.extensionWords.Add(w);
      }
    };
    capsule(0, vec3{0.f, 0.f, 0.f}, vec3{1.f, 0.f, 0.f}, 0.1f);
    capsule(1, vec3{0.f, 2.f, 0.f}, vec3{0.f, 2.f, 0.f}, 0.2f);
    m_rigs.emplace_back(b.Build("limbs"));
    auto* skeleton = new (kMem_Entity) CoSkeleton();
    skeleton->Init(m_rigs.back().get());
    return skeleton;
  }
  // Owns the rigs for the length of the test, since the skeletons are handed only a raw pointer.
  // The unique_ptr keeps each rig's address stable when the vector grows.
  std::vector<std::unique_ptr<Rig>> m_rigs;
  // Names are added as given, duplicates and unknown ones included, so that the component has to
  // sort them out itself.
  CoPhysicsKinematic* Ghost(std::initializer_list<const char*> joints) {
    auto* ghost = new (kMem_Entity) CoPhysicsKinematic();
    for (const char* j : joints) ghost->m_ragdollImportJoints.Add(Name(j));
    return ghost;
  }
};

TEST_F(CoPhysicsKinematicTest, EachListedJointGivesACapsuleAndBadOnesAreSkipped) {
  Entity* e = MakeEntity("Walker");
  CoPhysicsKinematic* ghost = Ghost({"Arm", "Nobody", "Arm", "Head", "Leg"});
  e->AddComponent(ghost);
  EXPECT_FALSE(ghost->IsGhostInWorld()) << "no shape before the skeleton";
  // Opened after the ghost is attached, so it counts only the lines written while the skeleton
  // arrives and the shapes are built.
  LogCapture log;
  e->AddComponent(Skeleton());
  // The arm twice; the unknown name and the joint without a capsule quietly;
  // the head's zero-length capsule with a line naming it.
  ASSERT_EQ(ghost->GetRagdollParts().Count(), 2u);
  EXPECT_EQ(ghost->GetCompound()->getNumChildShapes(), 2);
  EXPECT_EQ(log.Count("skipped"), 1u);
  EXPECT_TRUE(log.Contains("'Head'"));
  EXPECT_TRUE(ghost->IsGhostInWorld());
  const auto* capsule = static_cast<const btCapsuleShape*>(ghost->GetCompound()->getChildShape(0));
  // Bullet's half height leaves out the round caps: a segment of length 1 gives 0.5, whatever the
  // radius.
  EXPECT_FLOAT_EQ(float(capsule->getHalfHeight()), 0.5f);
  EXPECT_FLOAT_EQ(float(capsule->getRadius()), 0.1f);
  // +y turned onto +x, centred half way.
  const CoPhysicsKinematic::RagdollPart& part = ghost->GetRagdollParts()[0];
  ExpectVec3Eq(part.position, vec3{0.5f, 0.f, 0.f});
  vec3 axis;
  // Bullet's plain capsule runs along y, so the part's rotation must carry y onto the limb's
  // direction.
  quat::Rotate(axis, vec3{0.f, 1.f, 0.f}, part.rotation);
  EXPECT_NEAR(axis.x, 1.f, 1e-5f);
  // The bounds are the unit box whatever the capsules.
  EXPECT_FLOAT_EQ(ghost->GetHorizontalRadius(), 0.70710677f);
  EXPECT_FLOAT_EQ(ghost->GetBoundingRadius(), 0.8660254f);
}

TEST_F(CoPhysicsKinematicTest, CapsulesFollowTheJointsAndTheGhostTheTransform) {
  Entity* e = MakeEntity("Walker");
  CoPhysicsKinematic* ghost = Ghost({"Arm"});
  ghost->SetLocalPosition(vec3{10.f, 0.f, 0.f});
  e->AddComponent(ghost);
  e->AddComponent(Skeleton(vec3{0.f, 1.f, 0.f}));
  World()->Step();
  const btVector3 origin = ghost->GetGhost()->getWorldTransform().getOrigin();
  EXPECT_FLOAT_EQ(float(origin.x()), 10.f);
  // The child transform is relative to the ghost: x is the middle of the limb, y the joint's
  // height. The ghost's own 10 along x must not appear here.
  const btVector3 child = ghost->GetCompound()->getChildTransform(0).getOrigin();
  EXPECT_FLOAT_EQ(float(child.x()), 0.5f);
  EXPECT_FLOAT_EQ(float(child.y()), 1.f);
  // Rays see the limb where the joint puts it.
  physics::PhysicsHit hit;
  // The limb's middle lies at 10 + 0.5 = 10.5 along x and 1 up. A ray straight down there meets
  // the top at 1 + 0.1 = 1.1.
  EXPECT_TRUE(ghost->RayTest(vec3{10.5f, 5.f, 0.f}, vec3{10.5f, -5.f, 0.f}, &hit));
  EXPECT_NEAR(hit.point.y, 1.1f, 0.05f);
  // Impulses and velocities are dropped.
  ghost->AddImpulse(vec3{5.f, 0.f, 0.f});
  World()->Step();
  ExpectVec3Eq(ghost->GetVelocity(), vec3{0.f, 0.f, 0.f});
}

TEST_F(CoPhysicsKinematicTest, TeammatesShareTheirTeamsGroupAndOffClearsEveryPairing) {
  Entity* e = MakeEntity("Soldier");
  CoPhysicsKinematic* ghost = Ghost({"Arm"});
  e->AddComponent(ghost);
  const uint32_t before = ghost->GetCollisionFilter().word;
  ghost->SetTeammateCollisionDisabled(true);
  // The request made while on team 0 is still remembered: it takes effect below, once the team is
  // 2 and the change has been announced, without a second call.
  EXPECT_EQ(ghost->GetCollisionFilter().word, before) << "team 0 changes nothing";
  ghost->SetTeam(2);
  auto* message = new (kMem_Entity) TeamChangedMessage();
  Message* sent = message;
  Message::Deliver(sent, *e);
  const CollisionFilter& f = ghost->GetCollisionFilter();
  EXPECT_EQ(f.Group(), 2u);
  EXPECT_EQ(f.ObjectId(), 1u);
  EXPECT_EQ(f.IgnoredId(), 1u);
  EXPECT_EQ(f.Team(), 2u);
  // Off also clears what an ignore pair set.
  CoPhysicsRigidBody* other = test_bodies::Box(vec3{0.5f, 0.5f, 0.5f}, 1.f, vec3{5.f, 0.f, 0.f});
  MakeEntity("Other")->AddComponent(other);
  ghost->SetIgnorePartner(other);
  ghost->SetTeammateCollisionDisabled(false);
  // Masking out the bits that pairing keeps leaves the group and ids, which must be zero. The team
  // is among the kept bits and is checked next.
  EXPECT_EQ(ghost->GetCollisionFilter().word & ~CollisionFilter::kKeptByPairing, 0u);
  EXPECT_EQ(ghost->GetCollisionFilter().Team(), 2u);
}

TEST_F(CoPhysicsKinematicTest, ABuildFromTheParentReplacesTheCompoundOnce) {
  Entity* body = MakeEntity("Body");
  body->AddComponent(Skeleton());
  auto* root = new (kMem_Entity) CoTransform();
  body->AddComponent(root);
  Entity* limbs = MakeEntity("Limbs");
  CoPhysicsKinematic* ghost = Ghost({"Arm"});
  // Set before the ghost is attached. Its own entity has no skeleton, so the shapes can come only
  // from the parent's entity.
  ghost->m_attachToParent = true;
  limbs->AddComponent(ghost);
  ghost->SetParent(root, nullptr);
  ghost->SetParent(nullptr, nullptr);
  // Parenting a second time triggers another build. Adding to the old compound would give two
  // children, and registering again would list the ghost twice.
  ghost->SetParent(root, nullptr);
  EXPECT_EQ(ghost->GetCompound()->getNumChildShapes(), 1);
  const auto& objects = World()->GetPhysicsWorld()->GetDynamicsWorld()->getCollisionObjectArray();
  int times = 0;
  for (int i = 0; i < objects.size(); ++i) times += objects[i] == ghost->GetGhost();
  EXPECT_EQ(times, 1);
}

TEST_F(CoPhysicsKinematicTest, TheGhostIsPlacedInPhysicsCoordinates) {
  auto* tiles = new (kMem_Level) FlatGroundTiles();
  World()->SetTileManager(tiles);
  // The offset is in force before the ghost is placed, so world x 103 becomes physics x 103 - 100
  // = 3.
  tiles->SetWorldOffset(vec3{100.f, 0.f, 0.f});
  CoPhysicsKinematic* ghost = Ghost({"Arm"});
  ghost->SetLocalPosition(vec3{103.f, 0.f, 0.f});
  MakeEntity("Walker")->AddComponent(ghost);
  World()->Step();
  EXPECT_FLOAT_EQ(float(ghost->GetGhost()->getWorldTransform().getOrigin().x()), 3.f);
  World()->SetTileManager(nullptr);
}

}  // namespace kinematic_test
