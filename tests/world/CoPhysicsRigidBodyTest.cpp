/*
 * Checks how a rigid body component turns a shared resource record into a Bullet body and keeps
 * the two in step. Records are built from small shapes, and Place attaches a component using one,
 * with record and position set first so that the body is created from them. Setters called
 * afterwards act on a live body. Tests then read the Bullet object directly and compare it with
 * the component, stepping the world where simulation or deferred changes matter. Log captures
 * count the lines that refused or missing data must produce.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "WorldTestClasses.h"
#include "nav/PathingRayHitCollector.h"
#include "physics/PhysicsWorld.h"
#include "physics/BulletHeaders.h"
#include "physics/ShapeCopy.h"
#include "support/LogCapture.h"
#include "support/PhysicsBodies.h"

namespace rigid_body_test {

using CoPhysicsRigidBodyTest = WorldTest;

// A mesh of two triangles; the record owns it through the mesh shape's release.
btCollisionShape* TwoTriangles() {
  // Static because Bullet's vertex array keeps pointers to this data and copies nothing. The two
  // triangles form a flat 2 by 2 square at y = 0.
  static const float vertices[] = {-1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1};
  static const int indices[] = {0, 1, 2, 0, 2, 3};
  auto* mesh = new btTriangleIndexVertexArray(2, const_cast<int*>(indices), 3 * sizeof(int), 4,
                                              const_cast<float*>(vertices), 3 * sizeof(float));
  // Bullet's mesh shape does not delete its mesh interface, so this subclass does it when the
  // shape is released.
  struct OwningMesh : btBvhTriangleMeshShape {
    OwningMesh(btStridingMeshInterface* m) : btBvhTriangleMeshShape(m, true), owned(m) {}
    ~OwningMesh() override { delete owned; }
    btStridingMeshInterface* owned;
  };
  return new OwningMesh(mesh);
}

btCollisionShape* CompoundOfABox() {
  // Bullet's compound does not own its children. The box is deleted in the derived destructor,
  // while the child list still exists; exactly one child is expected.
  struct OwningCompound : btCompoundShape {
    ~OwningCompound() override { delete getChildShape(0); }
  };
  auto* compound = new OwningCompound();
  compound->addChildShape(btTransform::getIdentity(), new btBoxShape(btVector3(1, 1, 1)));
  return compound;
}

// The record is passed by pointer and may serve several bodies, so it must outlive them. The
// component's position is its own and does not alter the record.
CoPhysicsRigidBody* Place(Entity* e, const PhysicsRigidBody* record, vec3 at = {0.f, 0.f, 0.f}) {
  auto* body = new (kMem_Entity) CoPhysicsRigidBody();
  body->UseRecord(record);
  body->SetLocalPosition(at);
  e->AddComponent(body);
  return body;
}

// The records share a mass of 5, so a static result comes from the shape or the layer and not from
// a missing mass. The mesh and compound are static to Bullet and yet do not report themselves as
// fixed; only the building layer sets that flag too.
TEST_F(CoPhysicsRigidBodyTest, ConcaveShapesAndFixedLayersNeverMove) {
  struct Case {
    const char* what;
    const PhysicsRigidBody* record;
    uint32_t layer;
    bool fixed;
  };
  const Case cases[] = {
      {"mesh", test_bodies::Record(TwoTriangles(), 5.f), kLAYER_Dressing, false},
      {"compound", test_bodies::Record(CompoundOfABox(), 5.f), kLAYER_Dressing, false},
      {"building", test_bodies::Record(new btBoxShape(btVector3(1, 1, 1)), 5.f), kLAYER_Building,
       true},
      {"box", test_bodies::Record(new btBoxShape(btVector3(1, 1, 1)), 5.f), kLAYER_Dressing, false},
  };
  const bool expectStatic[] = {true, true, true, false};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* body = new (kMem_Entity) CoPhysicsRigidBody();
    body->UseRecord(c.record);
    body->SetCollisionLayer(c.layer);
    // Bodies stand 10 apart with half extents of 1, so they cannot touch. At height 20 the one
    // movable box is free to fall.
    body->SetLocalPosition(vec3{float(i) * 10.f, 20.f, 0.f});
    MakeEntity(c.what)->AddComponent(body);
    EXPECT_EQ(body->GetRigidBodyObject()->isStaticObject(), expectStatic[i]);
    EXPECT_EQ(body->IsFixed(), c.fixed);
    EXPECT_EQ(body->IsOnGround(), c.fixed);
    const uint64_t changes = body->GetChangeCounter();
    for (int step = 0; step < 3; ++step) World()->Step();
    // Compares two truths: the counter must move for the falling box and must stay still for the
    // static ones, whose placement is not read back.
    EXPECT_EQ(body->GetChangeCounter() != changes, !expectStatic[i]) << "read back";
    ++i;
  }
}

// A scale 0.005 away from one still uses the record's shape, while 0.02 away already needs a copy.
// The record's shape must not be scaled itself, as later cases use it again.
TEST_F(CoPhysicsRigidBodyTest, ScaledInstancesShareTheShapeOnlyNearOne) {
  const PhysicsRigidBody* record = test_bodies::Record(new btBoxShape(btVector3(1, 1, 1)), 2.f);
  struct Case {
    float scale;
    bool copied;
  };
  const Case cases[] = {{1.005f, false}, {1.02f, true}, {0.5f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    auto* body = new (kMem_Entity) CoPhysicsRigidBody();
    body->UseRecord(record);
    body->SetUniformScale(c.scale);
    Entity* e = MakeEntity("Scaled");
    e->AddComponent(body);
    // Comparing pointers tells sharing from copying: the same address means the record's own shape
    // is in use.
    EXPECT_EQ(body->GetShape() != record->m_pBtShape, c.copied);
    EXPECT_EQ(body->OwnsScaledShape(), c.copied);
    if (c.copied) {
      EXPECT_TRUE(body->GetShape()->getUserIndex() & int(physics::kShape_RunTime));
      const Box3 bounds = body->GetLocalBounds();
      // The box has half extents of 1, so the bounds should reach about the scale itself, for
      // example 0.5 at scale 0.5. The tolerance leaves room for the collision margin.
      EXPECT_NEAR(bounds.max.x, c.scale, 0.05f);
    }
    // Rescaled while attached: rebuilt in place, still in the world.
    body->SetUniformScale(2.f);
    EXPECT_TRUE(body->OwnsScaledShape());
    // Bullet gives an object a broadphase handle when it is added to a world and clears it on
    // removal, so a non-null handle shows the body went back in after the rebuild.
    EXPECT_NE(body->GetRigidBodyObject()->getBroadphaseHandle(), nullptr);
    // The copy goes with the component (the leak check sees it otherwise).
    e->DestroyComponent(body);
  }
}

TEST_F(CoPhysicsRigidBodyTest, MassOverridesRescaleTheInertiaAndSkipFixedBodies) {
  const PhysicsRigidBody* record = test_bodies::Record(new btBoxShape(btVector3(1, 1, 1)), 4.f);
  CoPhysicsRigidBody* body = Place(MakeEntity("Heavy"), record, vec3{0.f, 50.f, 0.f});
  // Copied by value. Bullet returns a reference to the live vector, which would change along with
  // the mass and make the later comparisons meaningless.
  const btVector3 inertia4 = body->GetRigidBodyObject()->getInvInertiaDiagLocal();
  EXPECT_FLOAT_EQ(body->GetMass(), 4.f);
  // Floats near 4 are about 4.8e-7 apart, so this sum really differs from 4 and the tolerance is
  // what rejects it.
  body->SetMass(4.f + 5e-6f);
  EXPECT_EQ(body->GetMassOverride(), 0.f) << "within 0.00001: nothing";
  body->SetMass(8.f);
  EXPECT_FLOAT_EQ(body->GetMass(), 8.f);
  // Inverse inertia varies as one over the mass, so going from 4 to 8 halves it.
  EXPECT_NEAR(body->GetRigidBodyObject()->getInvInertiaDiagLocal().x(), inertia4.x() / 2.f, 1e-5f);
  // 0: back to the resource's mass, inertia with it.
  body->SetMass(0.f);
  EXPECT_FLOAT_EQ(body->GetMass(), 4.f);
  EXPECT_NEAR(body->GetRigidBodyObject()->getInvInertiaDiagLocal().x(), inertia4.x(), 1e-5f);
  // A fixed body keeps no mass: it stays static, the override stored.
  CoPhysicsRigidBody* fixed = Place(MakeEntity("Anvil"), record, vec3{10.f, 0.f, 0.f});
  fixed->SetFixed(true);
  fixed->SetMass(9.f);
  EXPECT_TRUE(fixed->GetRigidBodyObject()->isStaticObject());
  EXPECT_EQ(fixed->GetMassOverride(), 9.f);
  const auto& moving = World()->GetPhysicsWorld()->GetDynamicsWorld()->MovingBodies();
  // Bullet's findLinearSearch returns the array's size when nothing matches, so equality means the
  // body is absent from the moving list.
  EXPECT_EQ(moving.findLinearSearch(fixed->GetRigidBodyObject()), moving.size());
}

// The offset is the resource's centre of mass negated. It stays zero when the resource has no
// mass, even though a centre is given, and when the flag puts the centre at the origin.
TEST_F(CoPhysicsRigidBodyTest, TheCentreOfMassOffsetFollowsTheResourceAndTheOriginFlag) {
  const vec3 com{0.f, 0.5f, 0.f};
  const PhysicsRigidBody* massless =
      test_bodies::Record(new btBoxShape(btVector3(1, 1, 1)), 0.f, com);
  const PhysicsRigidBody* massive =
      test_bodies::Record(new btBoxShape(btVector3(1, 1, 1)), 3.f, com);
  auto offsetY = [](CoPhysicsRigidBody* b) {
    return float(b->GetMotionState()->m_centerOfMassOffset.getOrigin().y());
  };
  CoPhysicsRigidBody* none = Place(MakeEntity("Massless"), massless);
  EXPECT_EQ(offsetY(none), 0.f);
  CoPhysicsRigidBody* body = Place(MakeEntity("Massive"), massive, vec3{0.f, 20.f, 0.f});
  EXPECT_EQ(offsetY(body), -0.5f);
  // The body's centre of mass lies where the resource puts it.
  EXPECT_NEAR(float(body->GetRigidBodyObject()->getWorldTransform().getOrigin().y()), 20.5f, 1e-5f);
  // Toggled on the live body in both directions: the offset must be recomputed each time, and the
  // resource's value must come back once the flag is cleared.
  body->SetCenterOfMassAtOrigin(true);
  EXPECT_EQ(offsetY(body), 0.f);
  body->SetCenterOfMassAtOrigin(false);
  EXPECT_EQ(offsetY(body), -0.5f);
}

TEST_F(CoPhysicsRigidBodyTest, ContinuousCollisionComesFromTheSmallestExtent) {
  const PhysicsRigidBody* record =
      test_bodies::Record(new btBoxShape(btVector3(1.f, 0.25f, 2.f)), 1.f);
  CoPhysicsRigidBody* body = Place(MakeEntity("Plank"), record);
  // Extents (2, 0.5, 4), margins aside.
  EXPECT_NEAR(body->GetRigidBodyObject()->getCcdSweptSphereRadius(), 0.0625f, 0.02f);
  EXPECT_NEAR(body->GetRigidBodyObject()->getCcdMotionThreshold(), 0.25f, 0.06f);
  const Box3 bounds = body->GetLocalBounds();
  // Repeats the check against the bounds the component reports, margins included, so the two
  // ratios can be compared closely.
  const float m = std::min(bounds.max.x - bounds.min.x,
                           std::min(bounds.max.y - bounds.min.y, bounds.max.z - bounds.min.z));
  EXPECT_FLOAT_EQ(body->GetRigidBodyObject()->getCcdSweptSphereRadius(), m * 0.125f);
  EXPECT_FLOAT_EQ(body->GetRigidBodyObject()->getCcdMotionThreshold(), m * 0.5f);
}

// Position is compared after every step and not just at the end. A read-back taken before the
// simulation would trail a falling body by one step and fail here.
TEST_F(CoPhysicsRigidBodyTest, TheReadBackIsThisStepsPlacement) {
  CoPhysicsRigidBody* body = Place(
      MakeEntity("Falling"), test_bodies::Record(new btBoxShape(btVector3(0.5f, 0.5f, 0.5f)), 1.f),
      vec3{0.f, 40.f, 0.f});
  for (int step = 0; step < 5; ++step) {
    World()->Step();
    const btVector3 p = body->GetRigidBodyObject()->getWorldTransform().getOrigin();
    EXPECT_FLOAT_EQ(body->GetWorldPosition().y, float(p.y())) << step;
  }
  // Makes sure the body really fell; one that never moved would pass the loop above.
  EXPECT_LT(body->GetWorldPosition().y, 40.f);
  EXPECT_LT(body->GetVelocity().y, 0.f);
}

TEST_F(CoPhysicsRigidBodyTest, AMissingShapeGivesTheDefaultBoxWithALine) {
  // Static storage keeps the empty record valid for as long as the body may refer to it.
  static PhysicsRigidBody empty;
  LogCapture log;
  CoPhysicsRigidBody* body = Place(MakeEntity("Shapeless"), &empty);
  // An assertion that stops the test, because the next lines index the first captured line.
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.Lines()[0].channel, kLogCh_Phys);
  EXPECT_NE(log.Lines()[0].text.find("Shapeless"), std::string::npos);
  EXPECT_FLOAT_EQ(body->GetMass(), 100.f);
  EXPECT_EQ(body->GetShape()->getShapeType(), BOX_SHAPE_PROXYTYPE);
  // Without any resource: the same box, quietly.
  LogCapture quiet;
  auto* plain = new (kMem_Entity) CoPhysicsRigidBody();
  MakeEntity("Plain")->AddComponent(plain);
  EXPECT_EQ(quiet.Count(), 0u);
  EXPECT_FLOAT_EQ(plain->GetMass(), 100.f);
}

// Each refused setter must log exactly one line naming both the entity and the attribute, and
// leave the state untouched.
TEST_F(CoPhysicsRigidBodyTest, BadValuesAreRefusedByNameAndTheOldOnesKept) {
  CoPhysicsRigidBody* body =
      Place(MakeEntity("Victim"), test_bodies::Record(new btBoxShape(btVector3(1, 1, 1)), 2.f));
  // Flushes what attaching left pending, so that the zero at the end shows the refused calls
  // queued nothing.
  body->ApplyPendingChanges();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The setter is wrapped in a function so that it runs inside the loop, after that case's log
  // capture has been opened.
  struct Case {
    const char* attribute;
    std::function<void()> set;
  };
  const Case cases[] = {
      {"_UniformScale", [&] { body->SetUniformScale(0.f); }},
      {"_UniformScale", [&] { body->SetUniformScale(-1.f); }},
      {"_UniformScale", [&] { body->SetUniformScale(nan); }},
      {"Mass", [&] { body->SetMass(nan); }},
      {"Friction", [&] { body->SetFriction(inf); }},
      {"Restitution", [&] { body->SetRestitution(nan); }},
      {"Velocity",
       [&] {
         body->SetVelocity(vec3{nan, 0.f, 0.f});
       }},
      {"AngularVelocity",
       [&] {
         body->SetAngularVelocity(vec3{0.f, inf, 0.f});
       }},
      {"impulse",
       [&] {
         body->AddImpulse(vec3{0.f, 0.f, nan});
       }},
      {"impulse",
       [&] {
         body->AddAngularImpulse(vec3{nan, 0.f, 0.f});
       }},
      {"impulse",
       [&] {
         // Here the impulse itself is finite and only the point is bad, so the point has to be
         // checked as well.
         body->AddImpulseAtPoint(vec3{1.f, 0.f, 0.f}, vec3{inf, 0.f, 0.f});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    LogCapture log;
    c.set();
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_NE(log.Lines()[0].text.find("Victim"), std::string::npos);
    EXPECT_NE(log.Lines()[0].text.find(c.attribute), std::string::npos);
  }
  EXPECT_EQ(body->GetUniformScale(), 1.f);
  EXPECT_FLOAT_EQ(body->GetMass(), 2.f);
  // Scale and mass could look right while a change was still queued for the next step; this rules
  // that out.
  EXPECT_EQ(body->GetPendingChanges(), 0u);
}

// The body has mass 0 and a zero local position, so its world position is the parent's. Moving
// only the parent by 3 must bring the Bullet body to x = 3 at the next step; writing the old
// physics placement back would hold it at 0.
TEST_F(CoPhysicsRigidBodyTest, AFixedBodyFollowsItsParentWithoutReadBack) {
  Entity* carrier = MakeEntity("Carrier");
  auto* root = new (kMem_Entity) CoTransform();
  carrier->AddComponent(root);
  CoPhysicsRigidBody* body = test_bodies::Box(vec3{0.5f, 0.5f, 0.5f}, 0.f, vec3{0.f, 0.f, 0.f});
  MakeEntity("Platform")->AddComponent(body);
  body->SetParent(root, nullptr);
  root->SetWorldPosition(vec3{3.f, 0.f, 0.f});
  World()->Step();
  const btVector3 p = body->GetRigidBodyObject()->getWorldTransform().getOrigin();
  EXPECT_FLOAT_EQ(float(p.x()), 3.f);
}

TEST_F(CoPhysicsRigidBodyTest, AFixedBodyMovedAfterPlacingIsMovedAtTheNextStep) {
  // Created through the type object, as a component known only by its type would be. It is fixed
  // from the start, with no call to SetFixed.
  auto* floor = static_cast<CoPhysicsRigidBody*>(CoPhysicsFixedRigidBody::StaticType()->Create());
  MakeEntity("Floor")->AddComponent(floor);
  EXPECT_TRUE(floor->IsFixed());
  floor->SetWorldPosition(vec3{0.f, -4.f, 0.f});
  World()->Step();
  EXPECT_FLOAT_EQ(float(floor->GetRigidBodyObject()->getWorldTransform().getOrigin().y()), -4.f);
  // The step must also clear the pending mark, or the same move would be applied again on later
  // steps.
  EXPECT_EQ(floor->GetPendingChanges(), 0u);
}

// The pathing rays of a terrain rebuild see fixed bodies that proscribe path
// nodes; a moving body, or a fixed one that allows path nodes, is passed by.
TEST_F(CoPhysicsRigidBodyTest, PathingRaysSeeOnlyFixedBodiesThatProscribePathNodes) {
  const PhysicsRigidBody* record = test_bodies::Record(new btBoxShape(btVector3(1, 1, 1)), 5.f);
  // The crate differs from each of the other two in one flag, so a wrong result shows which
  // condition was ignored.
  struct Case {
    const char* name;
    bool fixed, proscribe, seen;
  } cases[] = {
      {"Crate", true, true, true}, {"Barrel", false, true, false}, {"Rug", true, false, false}};
  float x = 0.f;
  for (const Case& c : cases) {
    CoPhysicsRigidBody* body = Place(MakeEntity(c.name), record, vec3{x, 0.f, 0.f});
    // Both flags are set after the body is in the world, so the rays must respect the current
    // state and not the one at creation.
    body->SetFixed(c.fixed);
    body->m_proscribePathNodes = c.proscribe;
    x += 10.f;
  }
  // Starts again at the first body so that ray and body positions match. The world is not stepped
  // in between, so the moving barrel is still where it was placed.
  x = 0.f;
  for (const Case& c : cases) {
    physics::PhysicsWorld* world = World()->GetPhysicsWorld();
    // Bullet works in physics coordinates, so the ray's ends are converted first. With boxes 10
    // apart and 1 in half extent, each vertical ray can meet only its own body.
    const vec3 from = world->WorldToPhysics(vec3{x, 20.f, 0.f});
    const vec3 to = world->WorldToPhysics(vec3{x, -20.f, 0.f});
    // A fresh collector for each ray, so hits on the crate are not carried over to the next two.
    KQAllPathingRayHitCollector collector;
    world->GetDynamicsWorld()->rayTest(btVector3(from.x, from.y, from.z),
                                       btVector3(to.x, to.y, to.z), collector);
    EXPECT_EQ(collector.m_hits.Count() > 0, c.seen) << c.name;
    x += 10.f;
  }
}

}  // namespace rigid_body_test
