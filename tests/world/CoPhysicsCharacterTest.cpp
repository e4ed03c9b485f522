/*
 * Tests the physics character: its capsule, the states that decide how it moves, and the extra
 * capsule phantoms that follow its joints. Some tests step a real world with floors, ramps and
 * crates. Others set velocity, ground contact or time in state by hand and call the current state
 * directly, so that a single decision can be checked. The phantom tests attach a small skeleton
 * and then follow the phantoms through creation, parking, ray casts and a level start.
 */
#include "world/CoPhysicsCharacter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "WorldTestClasses.h"
#include "anim/CoSkeleton.h"
#include "anim/RigBuilder.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsHit.h"
#include "physics/PhysicsWorld.h"
#include "support/LogCapture.h"
#include "support/PhysicsBodies.h"
#include "world/EntityMessages.h"
#include "world/SimulationManager.h"
#include "world/level/Level.h"
#include "support/FlatGroundTiles.h"

namespace character_test {

using C = CoPhysicsCharacter;

class CoPhysicsCharacterTest : public WorldTest {
 protected:
  // Box takes half extents, so the slab is one unit thick and its centre sits half a unit below
  // the wanted top. Mass 0 keeps it still.
  void Floor(float top = 0.f) {
    CoPhysicsRigidBody* floor =
        test_bodies::Box(vec3{50.f, 0.5f, 50.f}, 0.f, vec3{0.f, top - 0.5f, 0.f});
    floor->SetCollisionLayer(kLAYER_Fixed);
    MakeEntity("Floor")->AddComponent(floor);
  }
  // The initial state is set before the component joins its entity, since it is on joining that
  // the character picks its first state. A null name leaves the attribute as it was constructed.
  C* Walker(const char* name, vec3 at, const char* initial = "CoPhysicsCharacter::PhysOnGround") {
    auto* c = new (kMem_Entity) C();
    c->SetLocalPosition(at);
    if (initial) c->m_initialState = Name(initial);
    MakeEntity(name)->AddComponent(c);
    return c;
  }
  std::string StateOf(const C* c) {
    const KQ::State* s = c->GetCurrentState();
    return s ? s->GetType()->GetName().CStr() : "none";
  }
  void Steps(int n) {
    for (int i = 0; i < n; ++i) World()->Step();
  }
  // A rig of two joints; capsule records as given (joint, a, b, radius).
  struct Record {
    uint32_t joint;
    vec3 a, b;
    float radius;
  };
  CoSkeleton* Skeleton(std::initializer_list<Record> records) {
    RigBuilder b;
    int16_t parent = -1;
    for (const char* name : {"Arm", "Leg"}) {
      RigBuilder::Joint j;
      j.name.Assign(name);
      // "Arm" becomes the root with parent -1. After the first pass parent is 0, so "Leg" hangs
      // from "Arm".
      j.parent = parent;
      j.bind = JointTransform::kIdentity;
      b.joints.Add(j);
      parent = 0;
    }
    b.levelCount = 1;
    b.levels[0] = 2;
    b.hasExtension = true;
    for (const Record& r : records) {
      const float f[7] = {r.a.x, r.a.y, r.a.z, r.b.x, r.b.y, r.b.z, r.radius};
      // A record takes eight words: the joint index, then the two end points and the radius.
      b.extensionWords.Add(r.joint);
      for (float v : f) {
        uint32_t w;
        // Copies the float's bits into the word; an assignment would convert the value to an
        // integer.
        std::memcpy(&w, &v, sizeof(w));
        b.extensionWords.Add(w);
      }
    }
    // The skeleton receives a raw pointer, so the fixture owns the rig. m_rigs is destroyed with
    // the fixture, after TearDown has run.
    m_rigs.emplace_back(b.Build("limbs"));
    auto* skeleton = new (kMem_Entity) CoSkeleton();
    skeleton->Init(m_rigs.back().get());
    return skeleton;
  }
  // Counts entries by address: 0 means the object has left the world, and 2 would mean it was
  // added twice. The pointer is compared and not dereferenced.
  int ObjectsInWorld(const btCollisionObject* object) {
    const auto& objects = World()->GetPhysicsWorld()->GetDynamicsWorld()->getCollisionObjectArray();
    int n = 0;
    for (int i = 0; i < objects.size(); ++i) n += objects[i] == object;
    return n;
  }
  std::vector<std::unique_ptr<Rig>> m_rigs;
};

TEST_F(CoPhysicsCharacterTest, AttributesClampAndTheShapeFollowsTheSizes) {
  // The half height of the straight part is height / 2 - radius: 1.5 / 2 - 0.35 = 0.4. At 0.7
  // nothing is left between the two caps, and at 0.5 the value would be negative, so both give a
  // sphere.
  struct Case {
    float height, radius;
    int shapeType;
  } cases[] = {{1.5f, 0.35f, CAPSULE_SHAPE_PROXYTYPE},
               {0.7f, 0.35f, SPHERE_SHAPE_PROXYTYPE},
               {0.5f, 0.35f, SPHERE_SHAPE_PROXYTYPE}};
  for (const Case& k : cases) {
    auto* c = new (kMem_Entity) C();
    c->SetCapsuleHeight(k.height);
    c->SetCapsuleRadius(k.radius);
    MakeEntity("Sized")->AddComponent(c);
    const btCollisionShape* shape = c->GetCharacterBody()->GetGhost()->getCollisionShape();
    EXPECT_EQ(shape->getShapeType(), k.shapeType) << k.height;
    if (k.shapeType == CAPSULE_SHAPE_PROXYTYPE) {
      EXPECT_FLOAT_EQ(float(static_cast<const btCapsuleShape*>(shape)->getHalfHeight()), 0.4f);
    }
  }
  C c;
  c.SetMass(0.2f);
  // Mass has a lower limit of 0.5, so 0.2 is raised to it.
  EXPECT_FLOAT_EQ(c.GetMass(), 0.5f);
  c.SetStrength(-3.f);
  EXPECT_FLOAT_EQ(c.GetStrength(), 0.f);
  c.SetStrength(40.f);
  c.SetResistStrength(-3.f);
  EXPECT_FLOAT_EQ(c.GetResistStrength(), 40.f) << "stored -1, read as Strength";
  c.SetResistStrength(7.f);
  EXPECT_FLOAT_EQ(c.GetResistStrength(), 7.f);

  auto* heavy = new (kMem_Entity) C();
  // Writes the field directly, so the limit in SetMass does not apply. An immovable character that
  // joins with mass 0 reports 10.
  heavy->m_mass = 0.f;
  heavy->m_immovable = true;
  MakeEntity("Anchor")->AddComponent(heavy);
  EXPECT_FLOAT_EQ(heavy->GetMass(), 10.f);
}

TEST_F(CoPhysicsCharacterTest, BadSizesAndMotionAreRefusedWithALine) {
  auto* c = new (kMem_Entity) C();
  MakeEntity("Odd")->AddComponent(c);
  LogCapture log;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float r : {0.f, -1.f, nan, std::numeric_limits<float>::infinity()}) c->SetCapsuleRadius(r);
  c->SetCapsuleHeight(nan);
  EXPECT_FLOAT_EQ(c->GetCapsuleRadius(), 0.35f);
  EXPECT_FLOAT_EQ(c->GetCapsuleHeight(), 1.5f);
  // Four radii and one height, each logged with the entity's name. The old sizes stay.
  EXPECT_EQ(log.Count("Odd"), 5);
  c->SetVelocity(vec3{nan, 0.f, 0.f});
  c->ApplyRootMotion(vec3{0.f, nan, 0.f}, quat::kIdentity, kRootMotion_Move);
  c->AddImpulse(vec3{nan, 0.f, 0.f});
  // The same capture is still running, so this counts the five sizes above plus the three motions.
  EXPECT_EQ(log.Count("refused"), 8);
  ExpectVec3Eq(c->GetRequestedVelocity(), vec3{0.f, 0.f, 0.f});
  ExpectVec3Eq(c->GetRootMotionVelocity(), vec3{0.f, 0.f, 0.f});
}

TEST_F(CoPhysicsCharacterTest, TheInitialStateNamesAPhysicsStateOrTheCharacterStartsInTheAir) {
  // A null initial state falls back to PhysInAir silently. An unknown name and the name of a class
  // that is not a physics state fall back too, but with a log line.
  struct Case {
    const char* initial;
    const char* state;
    bool line;
  } cases[] = {{nullptr, "CoPhysicsCharacter::PhysInAir", false},
               {"CoPhysicsCharacter::PhysStatic", "CoPhysicsCharacter::PhysStatic", false},
               {"CoPhysicsCharacter::Nonsense", "CoPhysicsCharacter::PhysInAir", true},
               {"CoTransform", "CoPhysicsCharacter::PhysInAir", true}};
  for (const Case& k : cases) {
    LogCapture log;
    C* c = Walker("Starter", vec3{0.f, 5.f, 0.f}, k.initial);
    EXPECT_EQ(StateOf(c), k.state);
    // The state machine holds the same seven states whichever one it starts in, including after a
    // bad name.
    EXPECT_EQ(c->GetStateMachine()->GetStates().Count(), 7u);
    EXPECT_EQ(log.Contains("InitialState"), k.line) << (k.initial ? k.initial : "empty");
  }
}

TEST_F(CoPhysicsCharacterTest, StandingVelocityDecaysAFifthAStepAndSnapsToZero) {
  Floor();
  C* c = Walker("Stander", vec3{0.f, 0.f, 0.f});
  Steps(3);
  ASSERT_TRUE(c->IsOnGround());
  c->SetCharacterVelocity(vec3{0.5f, 0.f, 0.f});
  float last = 0.5f;
  int steps = 0;
  // The speed runs 0.5, 0.4, 0.32 and so on. Scaling alone would still leave about 1e-10 after 100
  // steps, so ending earlier shows that the velocity is snapped to zero.
  while (c->GetCharacterVelocity().x != 0.f && steps < 100) {
    World()->Step();
    ++steps;
    const float now = c->GetCharacterVelocity().x;
    // Down to a fifth each step until the move is too short to make at all.
    if (now != 0.f) {
      EXPECT_NEAR(now / last, 0.8f, 0.01f);
    }
    last = now;
  }
  EXPECT_LT(steps, 100);
}

TEST_F(CoPhysicsCharacterTest, RootMotionMovesAndTurnsOnlyBeyondTheTolerance) {
  Floor();
  C* c = Walker("Turner", vec3{0.f, 0.f, 0.f});
  Steps(2);
  const float a = 0.0004f;  // a quaternion 0.0004 from the identity
  // w is computed from a so that the quaternion has unit length. The rotation must remain exactly
  // the identity, not just close to it.
  c->ApplyRootMotion(vec3{0.f, 0.f, 0.f}, quat{0.f, a, 0.f, std::sqrt(1.f - a * a)},
                     kRootMotion_Turn);
  World()->Step();
  EXPECT_EQ(c->GetLocalRotation(), quat::kIdentity);
  c->ApplyRootMotion(vec3{0.1f, 0.f, 0.f}, quat{0.f, 0.1f, 0.f, std::sqrt(0.99f)},
                     kRootMotion_Turn);
  World()->Step();
  EXPECT_NE(c->GetLocalRotation(), quat::kIdentity);
  EXPECT_GT(c->GetLocalPosition().x, 0.05f);
  // The velocity kept is what the animation did not drive.
  EXPECT_LT(vec3::Length(c->GetCharacterVelocity()), 0.3f);
}

TEST_F(CoPhysicsCharacterTest, ABodyMovingUnderfootDoesNotCarryTheCharacter) {
  Floor(-1.f);
  // The raft reaches from y = -1 to y = 0, so it rests on the lowered floor and its top is where
  // the rider stands.
  CoPhysicsRigidBody* raft = test_bodies::Box(vec3{3.f, 0.5f, 3.f}, 50.f, vec3{0.f, -0.5f, 0.f});
  MakeEntity("Raft")->AddComponent(raft);
  C* c = Walker("Rider", vec3{0.f, 0.05f, 0.f});
  Steps(5);
  for (int i = 0; i < 20; ++i) {
    // Set again before each step, because contact with the floor and the rider may slow the raft.
    raft->SetVelocity(vec3{2.f, 0.f, 0.f});
    World()->Step();
  }
  // Makes sure the raft really moved; otherwise the check that the rider stayed put would prove
  // nothing.
  EXPECT_GT(raft->GetLocalPosition().x, 0.5f);
  EXPECT_NEAR(c->GetLocalPosition().x, 0.f, 0.05f);
}

// The states' own decisions, on a character whose moves the test sets.
TEST_F(CoPhysicsCharacterTest, FallingLandsOnTheThirdContactStepOrWhenAlmostStopped) {
  // Three contact steps in a row are needed, so "ccc" lands at index 2, while the free step in
  // "ccfcc" starts the count again and leaves two. Below a squared speed of 0.01 a single contact
  // is enough: 0.0099 lands at once, and 0.0101 does not land in two steps.
  struct Case {
    const char* contacts;  // per step: c contact, f free
    float speed2;
    int landedAt;  // the step that left PhysFalling, -1 none
  } cases[] = {{"ccfcc", 1.f, -1}, {"ccc", 1.f, 2}, {"c", 0.0099f, 0}, {"cc", 0.0101f, -1}};
  for (const Case& k : cases) {
    C* c = Walker("Faller", vec3{0.f, 50.f, 0.f}, "CoPhysicsCharacter::PhysFalling");
    int landed = -1;
    for (int i = 0; k.contacts[i]; ++i) {
      // The world is not stepped here, so the velocity and ground state set by hand are what
      // Update sees.
      c->SetCharacterVelocity(vec3{0.f, -std::sqrt(k.speed2), 0.f});
      c->SetGroundState(k.contacts[i] == 'c' ? C::kGround_Walkable : C::kGround_None);
      c->GetCurrentState()->Update(1.f / 30.f);
      // Keeps the first landing; later passes update whatever state the character went to.
      if (landed < 0 && !c->IsFalling()) landed = i;
    }
    EXPECT_EQ(landed, k.landedAt) << k.contacts << " " << k.speed2;
  }
}

// A velocity asked just before the fall starts throws the body; one the last
// move already took does not.
TEST_F(CoPhysicsCharacterTest, AFallStartedRightAfterSetVelocityFliesWithIt) {
  struct Case {
    const char* name;
    bool moveBetween;  // a step between the request and the fall
    float minX, maxX;
  } cases[] = {{"Thrown", false, 0.5f, 1.5f}, {"Dropped", true, -0.01f, 0.01f}};
  // Moves each character 10 units away from the one before, so they cannot touch.
  float x = 0.f;
  for (const Case& k : cases) {
    C* c = Walker(k.name, vec3{x, 40.f, 0.f}, "CoPhysicsCharacter::PhysInAir");
    Steps(1);
    // The character's own velocity is cleared, so any sideways travel in the fall must come from
    // the request on the next line.
    c->SetCharacterVelocity(vec3{0.f, 0.f, 0.f});
    c->SetVelocity(vec3{3.f, 0.f, 0.f});
    // This step uses up the request, so the body that then starts to fall should drop straight
    // down.
    if (k.moveBetween) Steps(1);
    c->GetStateMachine()->GotoState<C::PhysFalling>();
    const float before = c->GetLocalPosition().x;
    // 10 steps of 1/30 s at 3 units per second carry the body about 1 unit, the middle of the
    // range for "Thrown".
    Steps(10);
    const float moved = c->GetLocalPosition().x - before;
    EXPECT_GT(moved, k.minX) << k.name;
    EXPECT_LT(moved, k.maxX) << k.name;
    x += 10.f;
  }
}

// Pushing into the foot of a steep ramp or a step too high to climb lifts the
// feet onto the face for a few steps at a time: the character stays on the
// ground. A steep slope it stands on without pushing, and an edge it walks
// over, leave the ground at once.
TEST_F(CoPhysicsCharacterTest, PushingIntoASteepFootKeepsTheCharacterOnTheGround) {
  auto fixedBox = [&](vec3 at, vec3 half, float degrees) {
    CoPhysicsRigidBody* b = test_bodies::Box(half, 0.f, at);
    b->SetCollisionLayer(kLAYER_Fixed);
    // A rotation quaternion is built from half the angle, here about the z axis, so a positive
    // angle makes the box rise along +x.
    const float a = 0.5f * degrees * kDegToRad;
    b->SetLocalTransform(quat{0.f, 0.f, std::sin(a), std::cos(a)}, at);
    MakeEntity("Course")->AddComponent(b);
  };
  struct Case {
    float degrees;  // a ramp rising along +x from x = 0 (0: a step)
    float step;     // the step's height
  };
  const Case courses[] = {{41.f, 0.f}, {45.f, 0.f},  {50.f, 0.f},  {55.f, 0.f},
                          {60.f, 0.f}, {0.f, 0.15f}, {0.f, 0.17f}, {0.f, 0.2f}};
  float z = 0.f;
  for (const Case& k : courses) {
    for (float speed : {1.5f, 3.f, 6.f}) {
      SCOPED_TRACE(testing::Message()
                   << k.degrees << " degrees, step " << k.step << ", " << speed << " m/s");
      // Each run gets a lane of its own: the boxes are 4 deep in z and the lanes are 10 apart.
      z += 10.f;
      fixedBox({-5.f, -0.5f, z}, {5.f, 0.5f, 2.f}, 0.f);
      if (k.degrees > 0.f) {
        const float t = k.degrees * kDegToRad, length = 6.f;
        // Places the centre so that the lower end of the top face is at the origin of the lane:
        // half the length along the slope, then half the thickness down at right angles to it. The
        // ramp then starts exactly where the flat floor ends.
        fixedBox({0.5f * length * std::cos(t) + 0.5f * std::sin(t),
                  0.5f * length * std::sin(t) - 0.5f * std::cos(t), z},
                 {0.5f * length, 0.5f, 2.f}, k.degrees);
      } else {
        // The top is at the step's height and the front face stands at x = 0.
        fixedBox({5.f, k.step - 0.5f, z}, {5.f, 0.5f, 2.f}, 0.f);
      }
      C* c = Walker("Pusher", vec3{-1.f, 0.f, z});
      int left = 0, landed = 0;
      const KQ::State* last = c->GetCurrentState();
      for (int tick = 0; tick < 90; ++tick) {
        // Root motion is a distance per step, so the speed is divided by the 30 steps in a second.
        c->ApplyRootMotion(vec3{speed / 30.f, 0.f, 0.f}, quat::kIdentity, kRootMotion_Move);
        World()->Step();
        // Counts changes of state, not steps spent in one. Flickering between ground and air at
        // the foot would push both counts past the limit of one.
        if (c->GetCurrentState() == last) continue;
        last = c->GetCurrentState();
        (StateOf(c) == "CoPhysicsCharacter::PhysOnGround" ? landed : left) += 1;
      }
      EXPECT_LE(left, 1);
      EXPECT_LE(landed, 1);
      // The slowest run asks for 4.5 units from x = -1, so every run reaches the face at x = 0 and
      // has to be held there.
      EXPECT_LT(c->GetLocalPosition().x, 0.5f);  // it never climbed the face
    }
  }
  // Standing on a 50 degree slope without pushing: off the ground at the first step.
  fixedBox({0.f, -0.5f, -20.f}, {5.f, 0.5f, 2.f}, 50.f);
  C* still = Walker("Still", vec3{0.f, 0.15f, -20.f});
  World()->Step();
  World()->Step();
  EXPECT_NE(StateOf(still), "CoPhysicsCharacter::PhysOnGround");
}

TEST_F(CoPhysicsCharacterTest, SlidingIgnoresBreaksUpToAQuarterSecond) {
  C* c = Walker("Slider", vec3{0.f, 50.f, 0.f}, "CoPhysicsCharacter::PhysSliding");
  c->SetGroundState(C::kGround_Walkable);
  // Exactly 0.25 still counts as a break in the slide. Update compares the time as it was set;
  // were the step of 1/30 s added first, this call would already leave PhysSliding.
  c->SetTimeInState(0.25f);
  c->GetCurrentState()->Update(1.f / 30.f);
  EXPECT_EQ(StateOf(c), "CoPhysicsCharacter::PhysSliding");
  c->SetTimeInState(0.2501f);
  c->GetCurrentState()->Update(1.f / 30.f);
  EXPECT_EQ(StateOf(c), "CoPhysicsCharacter::PhysOnGround");
}

TEST_F(CoPhysicsCharacterTest, MoveVelocitiesLimitSidewaysSpeedOnly) {
  // There is no floor and the world is not stepped, so the character remains in its initial
  // PhysOnGround while the state is asked directly.
  C* c = Walker("Mover", vec3{0.f, 50.f, 0.f});
  auto* state = static_cast<C::BaseState*>(c->GetCurrentState());
  const float max = c->GetMaxGroundSpeed();
  vec3 out;
  c->SetCharacterVelocity(vec3{1.2f * max, 0.f, 0.f});
  state->GetMoveVelocity(out, 1.f / 30.f);
  ExpectVec3Eq(out, vec3{1.5f * max, 0.f, 0.f});
  // Below the maximum, the sideways velocity comes back unchanged.
  c->SetCharacterVelocity(vec3{0.f, 0.f, 0.9f * max});
  state->GetMoveVelocity(out, 1.f / 30.f);
  ExpectVec3Eq(out, vec3{0.f, 0.f, 0.9f * max});
  // The request is clamped in place, its height left alone.
  c->SetVelocity(vec3{2.f * max, 3.f, 0.f});
  state->GetMoveVelocity(out, 1.f / 30.f);
  const vec3 r = c->GetRequestedVelocity();
  EXPECT_NEAR(r.y, 3.f, 1e-6f);
  // The sideways part is scaled by max over the length of the whole request, height included. If
  // max were 4, the request (8, 3, 0) has length 8.544 and x becomes 8 · 4 / 8.544 = 3.745, while
  // y remains 3.
  EXPECT_NEAR(vec3::Length(vec3{2.f * max, 3.f, 0.f}) * r.x, 2.f * max * max, 1e-3f);

  C* flier = Walker("Flier", vec3{10.f, 50.f, 0.f}, "CoPhysicsCharacter::PhysInAir");
  auto* air = static_cast<C::BaseState*>(flier->GetCurrentState());
  flier->SetCharacterVelocity(vec3{300.f, -5000.f, 0.f});
  air->GetMoveVelocity(out, 1.f / 30.f);
  // In the air the fall speed passes through whole, and the sideways speed is limited to 150.
  EXPECT_FLOAT_EQ(out.y, -5000.f);
  EXPECT_FLOAT_EQ(out.x, 150.f);
}

TEST_F(CoPhysicsCharacterTest, EveryEntryTellsTheEntityOnceAndARepeatTellsNothing) {
  C* c = Walker("Teller", vec3{0.f, 50.f, 0.f});
  Entity* e = c->GetOwner();
  struct Counter : TestCoBar {
    int changes = 0;
    // IsMessage yields true or false, which adds 1 for a state change and 0 for other messages.
    void OnMessage(Message* m) override { changes += IsMessage<PhysicsStateChanged>(m); }
  };
  // Added after the walker has entered its first state, so that entry is not part of the count.
  auto* counter = new (kMem_Entity) Counter();
  e->AddComponent(counter);
  c->GetStateMachine()->GotoState<C::PhysStatic>();
  // Already in PhysStatic, so this call sends nothing; the three calls give two messages.
  c->GetStateMachine()->GotoState<C::PhysStatic>();
  c->GetStateMachine()->GotoState<C::PhysRootOnly>();
  EXPECT_EQ(counter->changes, 2);
}

TEST_F(CoPhysicsCharacterTest, RootMotionPushesCratesAndRequestedVelocityDoesNot) {
  for (bool root : {true, false}) {
    Floor();
    C* c = Walker("Pusher", vec3{0.f, 0.f, 0.f});
    CoPhysicsRigidBody* crate =
        test_bodies::Box(vec3{0.4f, 0.4f, 0.4f}, 20.f, vec3{1.2f, 0.4f, 0.f});
    crate->SetCollisionLayer(kLAYER_Dressing);
    MakeEntity("Crate")->AddComponent(crate);
    // Lets the character and the crate settle, so that the position taken next is one at rest.
    Steps(10);
    const float before = crate->GetLocalPosition().x;
    for (int i = 0; i < 30; ++i) {
      // Both ways ask for the same speed, 0.1 per step or 3 per second, so the outcome depends on
      // which kind of motion it is.
      if (root) c->ApplyRootMotion(vec3{0.1f, 0.f, 0.f}, quat::kIdentity, kRootMotion_Move);
      else c->SetVelocity(vec3{3.f, 0.f, 0.f});
      World()->Step();
    }
    if (root) EXPECT_GT(crate->GetLocalPosition().x, before + 0.1f);
    else EXPECT_NEAR(crate->GetLocalPosition().x, before, 0.001f);
    // Empties the world so that the second pass does not run among the first pass's floor and
    // crate.
    World()->Reset();
  }
}

TEST_F(CoPhysicsCharacterTest, CharactersPushOnlyWithStrengthAndNeverTheImmovableOrLarge) {
  struct Case {
    float pushStrength;
    bool immovable;
    uint32_t layer;
    bool pushed;
  } cases[] = {{1.f, false, kLAYER_Character, true},
               {0.f, false, kLAYER_Character, false},
               {1.f, true, kLAYER_Character, false},
               {1.f, false, kLAYER_LargeCharacter, false}};
  for (const Case& k : cases) {
    Floor();
    C* a = Walker("A", vec3{0.f, 0.f, 0.f});
    // With radii of 0.35 the gap between the two is 0.2, which A closes within a few steps of 0.1.
    C* b = Walker("B", vec3{0.9f, 0.f, 0.f});
    a->m_pushStrength = k.pushStrength;
    b->m_immovable = k.immovable;
    b->SetCollisionLayer(k.layer);
    Steps(3);
    bool pushed = false;
    int contacts = 0;
    for (int i = 0; i < 20 && !pushed; ++i) {
      a->ApplyRootMotion(vec3{0.1f, 0.f, 0.f}, quat::kIdentity, kRootMotion_Move);
      World()->Step();
      // A push may still be waiting as an impulse or may already have become push velocity when
      // the step returns, so either one counts.
      pushed = (b->GetPendingChanges() & kPending_Impulse) != 0 ||
               vec3::LengthSq(b->GetPushVelocity()) > 0.f;
      contacts = std::max(contacts,
                          int(a->GetCharacterBody()->GetController()->m_collectedContacts.size()));
    }
    EXPECT_EQ(pushed, k.pushed) << k.pushStrength << " " << k.immovable << " " << k.layer;
    if (k.layer == kLAYER_Character) {
      // Every contact collected in the last move must be accounted for by PushContacts, including
      // those that may not be pushed.
      EXPECT_EQ(a->GetCharacterBody()->PushContacts(btVector3(0, -16, 0), 1.f / 30.f),
                a->GetCharacterBody()->GetController()->m_collectedContacts.size());
    }
    // For ordinary characters this demands at least one contact, so a "not pushed" result cannot
    // come from two bodies that never met. For the large layer the added 1 makes the check pass
    // without one.
    EXPECT_GT(contacts + (k.layer == kLAYER_Character ? 0 : 1), 0);
    World()->Reset();
  }
}

TEST_F(CoPhysicsCharacterTest, TeammatesWithTheFlagPassAndTeamZeroIsBlocked) {
  // Both characters have the flag in both passes, so only the team differs: sharing team 0 does
  // not make them teammates.
  for (int team : {2, 0}) {
    Floor();
    C* a = Walker("A", vec3{0.f, 0.f, 0.f});
    C* b = Walker("B", vec3{3.f, 0.f, 0.f});
    for (C* c : {a, b}) {
      c->SetTeam(team);
      c->SetTeammateCollisionDisabled(true);
    }
    for (int i = 0; i < 60; ++i) {
      a->ApplyRootMotion(vec3{0.1f, 0.f, 0.f}, quat::kIdentity, kRootMotion_Move);
      World()->Step();
    }
    // 60 steps of 0.1 ask for 6 units. Passing through B at x = 3 takes A beyond 4, while a
    // blocked A stays short of 3.
    if (team == 2) EXPECT_GT(a->GetLocalPosition().x, 4.f);
    else EXPECT_LT(a->GetLocalPosition().x, 3.f);
    World()->Reset();
  }
}

TEST_F(CoPhysicsCharacterTest, ImportedPhantomsTakeTheirJointsCapsules) {
  C* c = Walker("Walker", vec3{0.f, 0.f, 0.f});
  // "Arm" is listed twice and gives two phantoms. "Nobody" is not a joint of the rig and gives
  // none.
  for (const char* n : {"Arm", "Arm", "Leg", "Nobody"})
    c->m_ragdollJointsToImportAsPhantoms.Add(Name(n));
  C::ExtraPhantom data;
  data.m_attachJoint = Name("Arm");
  data.m_capsule = Capsule{vec3{0.f, 0.f, 0.f}, vec3{0.f, 0.f, 1.f}, 0.2f};
  c->m_extraPhantoms.Add(data);
  // The phantoms are made once the skeleton is attached, so both lists are filled before this
  // line.
  c->GetOwner()->AddComponent(Skeleton({{0, {0.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, 0.1f},
                                        {0, {0.f, 0.f, 0.f}, {5.f, 0.f, 0.f}, 0.3f},
                                        {1, {0.f, 0.f, 0.f}, {0.f, -1.f, 0.f}, 0.1f}}));
  const Array<C::ExtraPhantom>& p = c->GetExtraPhantoms();
  ASSERT_EQ(p.Count(), 4u) << "data first, the arm twice (its first record), the leg";
  EXPECT_EQ(p[0].m_collisionLayer, CollisionLayer(kLAYER_Character));
  for (uint32_t i = 1; i < 3; ++i) {
    // The arm's segment runs up y with length 1, yet the offset lies on the joint's x: half the
    // length along x, whatever the segment's direction. The direction shows in the rotation alone,
    // which is the identity for straight up.
    ExpectVec3Eq(p[i].m_attachOffset, vec3{0.5f, 0.f, 0.f});
    EXPECT_EQ(p[i].m_attachRotation, quat::kIdentity);
    EXPECT_FLOAT_EQ(p[i].m_capsule.radius, 0.1f);
    EXPECT_EQ(p[i].m_collisionLayer, CollisionLayer(kLAYER_ExtraCharacterPhantoms));
    const auto* shape = static_cast<const btCapsuleShape*>(p[i].m_object->getCollisionShape());
    EXPECT_FLOAT_EQ(float(shape->getHalfHeight()), 0.5f);
    EXPECT_FLOAT_EQ(float(shape->getRadius()), 0.1f);
  }
  EXPECT_EQ(p[3].m_attachRotation, (quat{0.f, 0.f, 1.f, 0.f})) << "straight down";
  // The ghost and its own phantoms never meet; the phantoms may.
  const uint32_t own = c->GetCollisionFilter().word;
  const uint32_t limb = physics::RecordOf(p[1].m_object)->filter;
  EXPECT_FALSE(physics::CheckCollisionFilterEitherOrder(own, limb));
  // The filter word carries the group in the bits from 21 upward. Sharing it is what keeps the
  // character and its own limbs apart.
  EXPECT_EQ(own >> 21, c->GetPhantomGroup());
  EXPECT_GE(c->GetPhantomGroup(), 13u);
  // Again: every object in the world belongs to a phantom, the group kept.
  const uint32_t group = c->GetPhantomGroup();
  // Building again must replace the old phantoms. Any left behind would be found by the loop below
  // as an object that no entry holds.
  c->CreatePhantoms();
  EXPECT_EQ(c->GetExtraPhantoms().Count(), 4u);
  EXPECT_EQ(c->GetPhantomGroup(), group);
  const auto& objects = World()->GetPhysicsWorld()->GetDynamicsWorld()->getCollisionObjectArray();
  for (int i = 0; i < objects.size(); ++i) {
    const physics::ObjectRecord* r = physics::RecordOf(objects[i]);
    // The flag marks the phantoms among everything in the world; objects without a record or
    // without the flag are passed over.
    if (!r || !(r->flags & physics::kObject_NoCharacterPush)) continue;
    bool held = false;
    for (const C::ExtraPhantom& q : c->GetExtraPhantoms()) held |= q.m_object == objects[i];
    EXPECT_TRUE(held);
  }
  for (const C::ExtraPhantom& q : c->GetExtraPhantoms()) EXPECT_EQ(ObjectsInWorld(q.m_object), 1);
}

TEST_F(CoPhysicsCharacterTest, ACharacterRayHitsAnArmPhantom) {
  C* c = Walker("Walker", vec3{0.f, 0.f, 0.f}, "CoPhysicsCharacter::PhysStatic");
  c->m_ragdollJointsToImportAsPhantoms.Add(Name("Arm"));
  c->GetOwner()->AddComponent(Skeleton({{0, {0.f, 0.f, 0.f}, {2.f, 0.f, 0.f}, 0.1f}}));
  World()->Step();
  // Turned onto x, its centre half its length along the joint's x.
  physics::PhysicsHit hit;
  // The arm capsule has length 2, so its centre is at x = 1, where this ray crosses it. The
  // character's main capsule has a radius of 0.35 around x = 0 and is out of reach, so the hit
  // must be on the phantom, at its radius of 0.1.
  const int hits = World()->GetPhysicsWorld()->RayCast(kQUERY_Character, vec3{1.f, 0.f, 5.f},
                                                       vec3{1.f, 0.f, -5.f}, &hit, 1);
  ASSERT_EQ(hits, 1);
  EXPECT_EQ(hit.entity, c->GetOwner()->GetHandleIndex());
  EXPECT_NEAR(hit.point.z, 0.1f, 0.05f);
}

TEST_F(CoPhysicsCharacterTest, AParkedCharactersPhantomsLeaveAndComeBackWithItsBody) {
  auto* tiles = new (kMem_Level) FlatGroundTiles();
  World()->SetTileManager(tiles);
  physics::PhysicsWorld* world = World()->GetPhysicsWorld();
  const vec3 outside{0.f, 0.f, 300.f};
  struct Case {
    const char* what;
    bool spawnOutside;  // parked before its phantoms are made
    bool worldGrows;    // back where it was parked: the tile manager's record restores it
  };
  // The order matters: the last case enlarges the world box and nothing here shrinks it again, so
  // a case placed after it would no longer find the outside position outside.
  const Case cases[] = {{"parked after", false, false},
                        {"parked before", true, false},
                        {"restored by the record", false, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto* c = new (kMem_Entity) C();
    c->SetLocalPosition(k.spawnOutside ? outside : vec3{0.f, 0.f, 0.f});
    c->m_initialState = Name("CoPhysicsCharacter::PhysStatic");
    c->m_ragdollJointsToImportAsPhantoms.Add(Name("Arm"));
    Entity* e = MakeEntity("Parked");
    e->SetPersistent(true);
    e->AddComponent(c);
    e->AddComponent(Skeleton({{0, {0.f, 0.f, 0.f}, {2.f, 0.f, 0.f}, 0.1f}}));
    // Kept as a raw pointer through the whole case: parking takes the same object out of the world
    // and later puts it back, so it can be counted by address.
    const btCollisionObject* phantom = c->GetExtraPhantoms()[0].m_object;
    ASSERT_NE(phantom, nullptr);
    const btCollisionObject* ghost = c->GetBody();
    if (!k.spawnOutside) {
      EXPECT_EQ(ObjectsInWorld(phantom), 1);
      c->SetWorldPosition(outside);
      // Carries out the move at once, so the parking can be checked without a step.
      c->ApplyPendingChanges();
    }
    ASSERT_TRUE(tiles->IsParked(ghost));
    EXPECT_EQ(ObjectsInWorld(ghost), 0);
    EXPECT_EQ(ObjectsInWorld(phantom), 0);
    vec3 back{0.f, 0.f, 0.f};
    if (k.worldGrows) {
      ASSERT_TRUE(
          world->SetWorldBox(vec3{-1024.f, -1024.f, -1024.f}, vec3{1024.f, 1024.f, 1024.f}));
      // The place where it was parked is now inside the world. The shift of 0.01 makes the new
      // position differ from the parked one.
      back = outside + vec3{0.01f, 0.f, 0.f};
    }
    c->SetWorldPosition(back);
    c->ApplyPendingChanges();
    EXPECT_FALSE(tiles->IsParked(ghost));
    EXPECT_EQ(ObjectsInWorld(ghost), 1);
    EXPECT_EQ(ObjectsInWorld(phantom), 1);
    // And it is where the arm is: a ray finds the character through it.
    World()->Step();
    physics::PhysicsHit hit;
    ASSERT_EQ(world->RayCast(kQUERY_Character, back + vec3{1.f, 0.f, 5.f},
                             back + vec3{1.f, 0.f, -5.f}, &hit, 1),
              1);
    EXPECT_EQ(hit.entity, e->GetHandleIndex());
    e->Destroy();
    // Completes the removal before the next case spawns its character and checks what is parked.
    SimulationManager::Instance().FlushDeletedEntities();
  }
  World()->SetTileManager(nullptr);
}

TEST_F(CoPhysicsCharacterTest, ABadPhantomIsSkippedWithItsJointNamed) {
  C* c = Walker("Walker", vec3{0.f, 0.f, 0.f});
  C::ExtraPhantom flat;
  flat.m_attachJoint = Name("Arm");
  // Both ends are the same point, so the capsule has no length and no direction to take a rotation
  // from.
  flat.m_capsule = Capsule{vec3{1.f, 1.f, 1.f}, vec3{1.f, 1.f, 1.f}, 0.1f};
  c->m_extraPhantoms.Add(flat);
  LogCapture log;
  c->GetOwner()->AddComponent(Skeleton({}));
  EXPECT_TRUE(log.Contains("joint 'Arm' skipped"));
  // The entry stays in the array without an object, so code that walks the phantoms has to expect
  // a null here.
  EXPECT_EQ(c->GetExtraPhantoms()[0].m_object, nullptr);
}

// A level start frees the pair groups, but not the one live phantoms hold:
// handed out again, another pair would stop meeting the character's limbs.
TEST_F(CoPhysicsCharacterTest, ALevelStartKeepsTheGroupOfLivePhantoms) {
  C* c = Walker("Walker", vec3{0.f, 0.f, 0.f});
  c->m_ragdollJointsToImportAsPhantoms.Add(Name("Arm"));
  c->GetOwner()->AddComponent(Skeleton({{0, {0.f, 0.f, 0.f}, {2.f, 0.f, 0.f}, 0.1f}}));
  const uint32_t group = c->GetPhantomGroup();
  // Confirms that the phantoms hold a group before the level start; without one the comparison at
  // the end would mean nothing.
  ASSERT_GE(group, 13u);
  // The level reference is empty, so the load returns false, and the group must still be held
  // afterwards.
  EXPECT_FALSE(SimulationManager::Instance().LoadLevel(RsRef<LevelData>(), nullptr));
  physics::PhysicsWorld* world = World()->GetPhysicsWorld();
  // Takes several groups in a row, since the held one need not be the first to be handed out.
  for (int i = 0; i < 8; ++i) EXPECT_NE(world->TakePairGroup(), group);
}

}  // namespace character_test
