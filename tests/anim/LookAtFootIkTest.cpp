// The look-at leaf (limits, give-up blending, the turn limit) and the foot IK
// leaf (ground targets, leg weights, the two-bone solve, plants).
#include "anim/BlendNode_LookAt.h"
#include "anim/BlendNode_FootIK.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <memory>

#include "SkeletonWorld.h"
#include "anim/RigBuilder.h"
#include "anim/Skeleton.h"
#include "reflect/Attribute.h"
#include "support/LogCapture.h"
#include "support/PhysicsBodies.h"
#include "world/CoPhysicsCharacter.h"

namespace {

constexpr float kDegrees = 57.29578f;

std::unique_ptr<Rig> MakeHeadRig() {
  RigBuilder b;
  RigBuilder::Joint root, head;
  root.name.Assign("Root");
  root.parent = -1;
  root.bind = JointTransform::kIdentity;
  head.name.Assign("Head");
  head.parent = 0;
  head.bind = JointTransform::kIdentity;
  head.bind.translation = {0, 1.6f, 0, 0};
  b.joints.Add(root);
  b.joints.Add(head);
  b.levels[b.levelCount++] = 2;
  return std::unique_ptr<Rig>(b.Build("look test"));
}

// Unit direction with +z as forward and +y as up: zero pitch and yaw give (0, 0, 1), positive
// pitch looks up and yaw 90 gives (1, 0, 0).
vec3 Direction(float pitchDegrees, float yawDegrees) {
  const float p = pitchDegrees / kDegrees, y = yawDegrees / kDegrees;
  return {std::cos(p) * std::sin(y), std::sin(p), std::cos(p) * std::cos(y)};
}

float AngleBetween(vec3 a, vec3 b) { return vec3::AngleBetween(a, b); }

// Holds a two-joint skeleton with a look-at leaf bound to its Head, which is joint 1. headRig has
// to be declared before skeleton: members are constructed in that order and skeleton takes its
// pointer.
struct LookAtFootIkTest : skeleton_test::SkeletonWorldTest {
  std::unique_ptr<Rig> headRig = MakeHeadRig();
  Skeleton skeleton{headRig.get()};
  BlendNode_LookAt look{Name("Head"), {0, 0, 1}, {0, 1, 0}};

  void SetUp() override {
    SkeletonWorldTest::SetUp();
    skeleton.Pose().SetToBindPose();
    look.Bind(&skeleton);
  }
  void TearDown() override {
    look.Unbind();
    // The ground query is global, so a test that installed FloorQuery must not leave it to the
    // next one.
    SetCharacterGroundQuery(nullptr);
    SkeletonWorldTest::TearDown();
  }
  // One evaluation at full weight on a freshly sampled (bind) pose.
  void Evaluate() { Evaluate(look); }
  // Resets the pose so that an earlier turn doesn't add to the new one, then takes the leaf
  // through advance, claim and apply. ClaimWeights gets totals at zero and Apply is handed the
  // same array afterwards, so their order matters. A failed ASSERT returns only from this helper;
  // the calling test runs on.
  void Evaluate(BlendNode_LookAt& node) {
    skeleton.Pose().SetToBindPose();
    node.Advance(1.0f, 1.0f / 30.0f);
    skeleton.ClearStep();
    skeleton.Leaves().Clear();
    float totals[4] = {};
    const float remaining[5] = {1, 1, 1, 1, 1};
    ASSERT_TRUE(BlendNode_Procedural::ClaimWeights(&node, totals, 1.0f, 2, remaining));
    node.Apply(totals, skeleton);
  }
  vec3 HeadForward() {
    vec3 f;
    quat::Rotate(f, vec3{0, 0, 1}, skeleton.Pose().GetModelTransform(1).rotation);
    return f;
  }
};

TEST_F(LookAtFootIkTest, ATargetStraightAheadChangesNothing) {
  // The target acts as a direction, not a point: Head sits 1.6 up, yet (0, 0, 1) is straight
  // ahead.
  look.m_target = {0, 0, 1};
  Evaluate();
  const quat r = skeleton.Pose().GetModelTransform(1).rotation;
  EXPECT_NEAR(std::fabs(r.w), 1.0f, 1e-5f);
  EXPECT_NEAR(AngleBetween(HeadForward(), {0, 0, 1}), 0.0f, 0.01f);
  EXPECT_FLOAT_EQ(look.m_lookBlend, 1.0f);
}

TEST_F(LookAtFootIkTest, TargetsPastTheGiveUpAngleBlendOutAndThoseWithinAreKept) {
  struct Case {
    const char* what;
    float pitch, yaw;
    bool kept;
  };
  const Case cases[] = {
      {"70 degrees up: past the pitch give-up", 70.0f, 0.0f, false},
      {"yaw 80: within the limit", 0.0f, 80.0f, true},
      {"yaw -45, pitch -30", -30.0f, -45.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlendNode_LookAt node{Name("Head"), {0, 0, 1}, {0, 1, 0}};
    skeleton.Pose().SetToBindPose();  // the rest direction is taken from the pose at binding
    node.Bind(&skeleton);
    node.m_target = Direction(c.pitch, c.yaw);
    if (c.kept) {
      // One evaluation turns the full 80 degrees, since the turn limit needs a previous direction
      // and a new node has none.
      Evaluate(node);
      EXPECT_FLOAT_EQ(node.m_lookBlend, 1.0f);
      EXPECT_NEAR(AngleBetween(HeadForward(), node.m_target), 0.0f, 0.05f);
      node.Unbind();
      continue;
    }
    // 1/9 less each evaluation, down to 0 and no further.
    for (int k = 1; k <= 10; ++k) {
      Evaluate(node);
      // k = 1 gives 0.889 and k = 9 gives 0; the tenth pass shows that the blend stays there and
      // doesn't go negative.
      EXPECT_NEAR(node.m_lookBlend, std::max(0.0f, 1.0f - float(k) / 9.0f), 1e-5f) << k;
    }
    EXPECT_NEAR(AngleBetween(HeadForward(), {0, 0, 1}), 0.0f, 0.05f);
    node.Unbind();
  }
}

TEST_F(LookAtFootIkTest, AJumpOfNinetyDegreesTurnsFourAndAHalfAnEvaluation) {
  look.m_target = Direction(0, -45);
  // The first look has no previous direction to limit it, so it lands on yaw -45 at once. The jump
  // to 45 is limited: the five evaluations below cover 22.5 of the 90 degrees.
  Evaluate();
  const vec3 first = look.PreviousDirection();
  look.m_target = Direction(0, 45);
  vec3 before = first;
  for (int k = 1; k <= 5; ++k) {
    Evaluate();
    const vec3 now = look.PreviousDirection();
    EXPECT_NEAR(AngleBetween(before, now), 4.5f, 0.02f) << k;
    EXPECT_NEAR(AngleBetween(first, now), 4.5f * float(k), 0.05f) << k;
    EXPECT_NEAR(AngleBetween(HeadForward(), now), 0.0f, 0.05f) << k;
    before = now;
  }
}

TEST_F(LookAtFootIkTest, RotateTowardsHandlesOppositeDirectionsAndNearOnes) {
  // Within the limit: unchanged.
  vec3 d = Direction(0, 3);
  BlendNode_LookAt::RotateTowards({0, 0, 1}, d, 4.5f / kDegrees, {0, 1, 0});
  EXPECT_NEAR(AngleBetween(d, Direction(0, 3)), 0.0f, 1e-4f);
  // Opposite: turned about the up direction, exactly the limit away.
  d = {0, 0, -1};
  // Opposite directions have a zero cross product and so no turning axis; the last argument
  // supplies one, which keeps the result level. d holds the wanted direction on entry and the
  // limited one on return.
  BlendNode_LookAt::RotateTowards({0, 0, 1}, d, 4.5f / kDegrees, {0, 1, 0});
  EXPECT_NEAR(AngleBetween(d, {0, 0, 1}), 4.5f, 0.05f);
  EXPECT_NEAR(d.y, 0.0f, 1e-5f);
}

TEST_F(LookAtFootIkTest, AMissingJointOrAZeroTargetChangesNothing) {
  BlendNode_LookAt missing{Name("Neck"), {0, 0, 1}, {0, 1, 0}};
  missing.Bind(&skeleton);
  EXPECT_EQ(missing.JointAt(0), kNoJoint);
  float totals[4] = {};
  const float remaining[5] = {1, 1, 1, 1, 1};
  EXPECT_FALSE(BlendNode_Procedural::ClaimWeights(&missing, totals, 1.0f, 2, remaining));
  missing.Apply(totals, skeleton);
  missing.Unbind();
  look.m_target = {0, 0, 0};
  Evaluate();
  // A zero vector has no direction, so none is remembered, and the next real target is not held to
  // the turn limit.
  EXPECT_FALSE(look.HasPreviousDirection());
  EXPECT_NEAR(std::fabs(skeleton.Pose().GetModelTransform(1).rotation.w), 1.0f, 1e-6f);
}

// ---- Foot IK ----

// Root, Hip at 1 m, Knee and Ankle 0.5 m below each other: the ankle's bind
// height is 0, so with a planted scale of 0 the planted height is 0 too.
std::unique_ptr<Rig> MakeLegRig() {
  RigBuilder b;
  const char* names[] = {"Root", "Hip", "Knee", "Ankle"};
  const float drops[] = {0.0f, 1.0f, -0.5f, -0.5f};
  for (int i = 0; i < 4; ++i) {
    RigBuilder::Joint j;
    j.name.Assign(names[i]);
    // Each joint hangs from the one before, with -1 for Root. The offsets add up to model heights
    // of 1, 0.5 and 0 for Hip, Knee and Ankle.
    j.parent = int16_t(i - 1);
    j.bind = JointTransform::kIdentity;
    j.bind.translation = {0, drops[i], 0, 0};
    b.joints.Add(j);
  }
  b.levels[b.levelCount++] = 4;
  return std::unique_ptr<Rig>(b.Build("leg test"));
}

LegSetup MakeLeg() {
  LegSetup leg;
  leg.m_hipJoint = Name("Hip");
  leg.m_kneeJoint = Name("Knee");
  leg.m_ankleJoint = Name("Ankle");
  leg.m_footPlantedScale = 0.0f;
  return leg;
}

// The character body's ground: a horizontal plane at this height.
float g_floor = 0.0f;
// Reports a hit whichever entity asks. The query is a plain function pointer and carries no state
// of its own, so the tests move the floor through g_floor.
bool FloorQuery(Entity*, CharacterGround& out) {
  out.pinned = false;
  out.onGround = true;
  out.point = {0, g_floor, 0};
  out.normal = {0, 1, 0};
  return true;
}

// Keeps a one-leg node bound to the component's skeleton for the object's lifetime. As a local of
// the test body it unbinds before TearDown runs.
struct Legs {
  CoSkeleton* component;
  Skeleton* skeleton;
  BlendNode_FootIK node;
  Legs(CoSkeleton* c, const LegSetup& leg)
      : component(c), skeleton(c->GetSkeleton()), node(&leg, 1, false, true) {
    node.Bind(skeleton);
  }
  ~Legs() { node.Unbind(); }
  // One evaluation at full weight on a freshly sampled pose (bind, the root
  // raised by `lift`).
  void Evaluate(float lift = 0.0f) {
    SkeletonPose& pose = skeleton->Pose();
    pose.SetToBindPose();
    // Has to follow SetToBindPose, which would overwrite it. The chain hangs from the root, so the
    // ankle, at 0 in the bind pose, ends up at the lift itself.
    pose.Locals()[0].translation.y = lift;
    node.Advance(1.0f, 1.0f / 30.0f);
    skeleton->Leaves().Clear();
    float totals[4] = {};
    const float remaining[5] = {1, 1, 1, 1, 1};
    ASSERT_TRUE(BlendNode_Procedural::ClaimWeights(&node, totals, 1.0f, 4, remaining));
    node.Apply(totals, *skeleton);
  }
  float Weight() const { return node.State(0).solver->legWeight; }
};

TEST_F(LookAtFootIkTest, TheAnkleTargetKeepsTheAnimatedHeightAboveTheContact) {
  std::unique_ptr<Rig> legRig = MakeLegRig();
  Legs legs(Make("Legs", legRig.get()), MakeLeg());
  SetCharacterGroundQuery(&FloorQuery);
  // The ankle hangs 0.2 above its planted height; the floor is 0.1 below it.
  g_floor = 0.1f;
  legs.Evaluate(0.2f);
  const vec3 target = legs.node.LastTarget(0);
  // Floor height plus the animated height above the planted one: 0.1 + 0.2 = 0.3. Aiming at the
  // contact itself would flatten the step.
  EXPECT_NEAR(target.y, 0.3f, 1e-5f);
  EXPECT_NEAR(target.x, 0.0f, 1e-5f);
  EXPECT_NEAR(target.z, 0.0f, 1e-5f);
  EXPECT_FALSE(legs.node.State(0).planted);
}

TEST_F(LookAtFootIkTest, StandingOnAFlatFloorTheLegWeightRisesAndPlants) {
  std::unique_ptr<Rig> legRig = MakeLegRig();
  Legs legs(Make("Legs", legRig.get()), MakeLeg());
  SetCharacterGroundQuery(&FloorQuery);
  g_floor = 0.0f;
  // Each evaluation closes 0.4 of the gap to 1: 0.4, then 0.4 + 0.4 * 0.6 = 0.64, then 0.64 + 0.4
  // * 0.36 = 0.784.
  const float expected[] = {0.4f, 0.64f, 0.784f, 0.8704f};
  for (int k = 0; k < 4; ++k) {
    legs.Evaluate();
    EXPECT_NEAR(legs.Weight(), expected[k], 1e-5f) << k;
    // Planted from the first evaluation; the trigger fires once.
    EXPECT_TRUE(legs.node.State(0).planted);
    EXPECT_EQ(legs.node.State(0).plantTrigger, k == 0) << k;
  }
  // A new context forgets the plant and keeps the next one quiet.
  legs.node.SetContextKey(3);
  EXPECT_FALSE(legs.node.State(0).planted);
  legs.Evaluate();
  EXPECT_TRUE(legs.node.State(0).planted);
  EXPECT_FALSE(legs.node.State(0).plantTrigger);
  // Without a hit the weight decays by 0.6 and the foot is not planted.
  SetCharacterGroundQuery(nullptr);
  const float held = legs.Weight();
  legs.Evaluate();
  EXPECT_NEAR(legs.Weight(), 0.6f * held, 1e-5f);
  EXPECT_FALSE(legs.node.State(0).planted);
}

TEST_F(LookAtFootIkTest, StartingOrStoppingTheWalkLetsGoOfPlantedFeetOnce) {
  std::unique_ptr<Rig> legRig = MakeLegRig();
  Legs legs(Make("Legs", legRig.get()), MakeLeg());
  SetCharacterGroundQuery(&FloorQuery);
  g_floor = 0.0f;
  legs.Evaluate();
  ASSERT_TRUE(legs.node.State(0).planted);
  struct Case {
    bool locomoting;
    bool plantedAfter;
  };
  // Only a change lets go; telling it the same again keeps the plant.
  const Case cases[] = {{false, true}, {true, false}, {true, true}, {false, false}};
  // The cases run in order on one node, which starts out not locomoting, so the first is no change
  // while the second and fourth are. The Evaluate at the end plants the foot again, giving the
  // next case a plant to lose.
  for (const Case& c : cases) {
    legs.node.SetLocomoting(c.locomoting);
    EXPECT_EQ(legs.node.IsLocomoting(), c.locomoting);
    EXPECT_EQ(legs.node.State(0).planted, c.plantedAfter) << c.locomoting;
    legs.Evaluate();
    ASSERT_TRUE(legs.node.State(0).planted);
  }
}

TEST_F(LookAtFootIkTest, ATargetOutOfTheKneeBoundsLeavesAResidualAndTheWeightDecays) {
  std::unique_ptr<Rig> legRig = MakeLegRig();
  LegSetup setup = MakeLeg();
  // Cosines fall as the angle grows, so the smallest knee angle has the larger cosine. With bones
  // of 0.5 the hip-to-ankle distance is sqrt(0.5 * (1 - cos)), which these bounds hold between
  // about 0.22 and 0.97.
  setup.m_kneeMinCosAngle = 0.9f;
  setup.m_kneeMaxCosAngle = -0.9f;
  Legs legs(Make("Legs", legRig.get()), setup);
  SetCharacterGroundQuery(&FloorQuery);
  // A floor a little above the ankle bends the knee within its bounds.
  g_floor = 0.05f;
  // The hip is at 1, so the target is 0.95 away and within that range; the weight rises as on a
  // flat floor.
  for (int k = 0; k < 3; ++k) legs.Evaluate();
  EXPECT_NEAR(legs.Weight(), 0.784f, 1e-5f);
  // A floor 0.4 lower is out of reach.
  g_floor = -0.4f;
  // The target is 1.4 from the hip, beyond even a straight leg of 1.0. Calling the solver directly
  // works on the shared pose, which the next Evaluate resets.
  const float residual = BlendNode_FootIK::SolveTwoBone({0, -0.4f, 0}, *legs.node.State(0).solver,
                                                        legs.skeleton->Pose(), 1.0f);
  EXPECT_GT(residual, 0.1f);
  float weight = legs.Weight();
  for (int k = 0; k < 3; ++k) {
    legs.Evaluate();
    // FloorQuery still reports a hit, so it is the residual that makes the weight fall.
    EXPECT_NEAR(legs.Weight(), 0.6f * weight, 1e-5f) << k;
    weight = legs.Weight();
  }
}

TEST_F(LookAtFootIkTest, TheTwoBoneSolveReachesATargetWithinReach) {
  std::unique_ptr<Rig> legRig = MakeLegRig();
  Legs legs(Make("Legs", legRig.get()), MakeLeg());
  SkeletonPose& pose = legs.skeleton->Pose();
  pose.SetToBindPose();
  // The hip is at height 1, so the distance is sqrt(0.09 + 0.64) = 0.854, less than the 1.0 of
  // both bones, and the knee has to bend.
  const vec3 target = {0.3f, 0.2f, 0.0f};
  const float residual =
      BlendNode_FootIK::SolveTwoBone(target, *legs.node.State(0).solver, pose, 1.0f);
  EXPECT_NEAR(residual, 0.0f, 1e-6f);
  const JointTransform& ankle = pose.GetModelTransform(3);
  EXPECT_NEAR(ankle.translation.x, target.x, 1e-4f);
  EXPECT_NEAR(ankle.translation.y, target.y, 1e-4f);
  EXPECT_NEAR(ankle.translation.z, target.z, 1e-4f);
  // The bones keep their lengths.
  const JointTransform& knee = pose.GetModelTransform(2);
  EXPECT_NEAR(vec3::Distance({knee.translation.x, knee.translation.y, knee.translation.z},
                             {ankle.translation.x, ankle.translation.y, ankle.translation.z}),
              0.5f, 1e-4f);
}

TEST_F(LookAtFootIkTest, EqualPlantedAndRaisedHeightsDecideByHeightWithoutDividingByZero) {
  std::unique_ptr<Rig> legRig = MakeLegRig();
  LegSetup setup = MakeLeg();
  // Equal scales leave no range between planted and raised to divide by, so the ankle's height is
  // compared with the shared one instead.
  setup.m_footPlantedScale = setup.m_footRaisedScale = 0.3f;
  Legs legs(Make("Legs", legRig.get()), setup);
  legs.node.m_groundDetection = false;
  legs.Evaluate(0.0f);  // the ankle below the shared height: planted
  EXPECT_TRUE(legs.node.State(0).planted);
  legs.Evaluate(0.5f);  // above it: raised
  EXPECT_FALSE(legs.node.State(0).planted);
}

TEST_F(LookAtFootIkTest, LegsWithMissingJointsAreSkippedAndBadSetupsRefusedByName) {
  std::unique_ptr<Rig> legRig = MakeLegRig();
  LegSetup legs[10];
  for (LegSetup& l : legs) l = MakeLeg();
  legs[1].m_kneeJoint = Name("Shin");
  LogCapture log;
  legs[2].m_footRaisedScale = std::numeric_limits<float>::infinity();
  BlendNode_FootIK node(legs, 10, false, true);
  EXPECT_EQ(node.LegCount(), 8u);
  EXPECT_EQ(log.Count("10 legs given, the first 8 kept"), 1);
  EXPECT_EQ(log.Count("FootRaisedScale"), 1);
  EXPECT_EQ(node.Leg(2).m_footRaisedScale, 0.3f);
  CoSkeleton* c = Make("Legs", legRig.get());
  node.Bind(c->GetSkeleton());
  // A leg with a joint that isn't found keeps its slot but gets no solver, so check the pointer
  // before using it.
  EXPECT_EQ(node.State(1).solver, nullptr);
  EXPECT_NE(node.State(0).solver, nullptr);
  EXPECT_EQ(node.JointCount(), 7u * 3u);
  // Listed joints are packed: leg 0 takes entries 0 to 2 and leg 1 none, so leg 2 begins at 3.
  EXPECT_EQ(node.State(2).solver->firstListed, 3u);
  node.Unbind();
  // Through the attributes, as data set them.
  LegSetup setup;
  const AttributeList& list = LegSetup::GetAttributes();
  const char* names[] = {"KneeMinCosAngle", "KneeMaxCosAngle", "FootPlantedScale",
                         "FootRaisedScale", "MaxExtensionScale"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Attribute* a = FindAttribute(name, list);
    ASSERT_NE(a, nullptr);
    static_cast<TypedAttribute<float>*>(a)->Set(reinterpret_cast<Object*>(&setup),
                                                std::numeric_limits<float>::quiet_NaN());
    // The log also covers the node built above, whose infinite FootRaisedScale was counted once
    // already, so that name reaches 2.
    EXPECT_EQ(log.Count(name), name == std::string("FootRaisedScale") ? 2 : 1);
  }
  EXPECT_EQ(setup.m_kneeMinCosAngle, 0.95f);
  EXPECT_EQ(setup.m_kneeMaxCosAngle, -0.99f);
  EXPECT_EQ(setup.m_maxExtensionScale, 1.3f);
  for (const char* name :
       {"HipJoint", "KneeJoint", "AnkleJoint", "ToeJoint", "KneeFwd", "TriggerFX", "TriggerSound"})
    EXPECT_NE(FindAttribute(name, list), nullptr) << name;
}

// The ground the foot IK reads comes from the entity's character component.
TEST_F(LookAtFootIkTest, TheCharacterGroundComesFromTheCharacterComponent) {
  // The box reaches 0.5 either way from a centre at -0.5, so its top lies at 0, the height the
  // ground points are checked against.
  CoPhysicsRigidBody* floor = test_bodies::Box(vec3{20.f, 0.5f, 20.f}, 0.f, vec3{0.f, -0.5f, 0.f});
  floor->SetCollisionLayer(kLAYER_Fixed);
  Entity::Create(Name("Floor"), World())->AddComponent(floor);
  struct Case {
    const char* state;
    float height;
    bool pinned, onGround;
  };
  const Case cases[] = {
      {"CoPhysicsCharacter::PhysOnGround", 0.f, false, true},
      {"CoPhysicsCharacter::PhysStatic", 0.f, true, false},
      {"CoPhysicsCharacter::PhysRootOnly", 0.f, true, true},
      {"CoPhysicsCharacter::PhysInAir", 5.f, false, false},
  };
  std::vector<CoPhysicsCharacter*> characters;
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto* c = new (kMem_Entity) CoPhysicsCharacter();
    // x runs -5, -2, 1, 4: over the floor and 3 apart, so that no walker stands on another. The
    // airborne one starts 5 up and must still be off the ground after three steps.
    c->SetLocalPosition(vec3{float(i) * 3.f - 5.f, cases[i].height, 0.f});
    c->m_initialState = Name(cases[i].state);
    Entity::Create(Name("Walker"), World())->AddComponent(c);
    characters.push_back(c);
  }
  for (int i = 0; i < 3; ++i) World()->Step();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].state);
    CharacterGround ground;
    // A true result says that the entity has a character, not that it touches ground: the airborne
    // one answers too. pinned and onGround are independent, and PhysRootOnly sets both.
    ASSERT_TRUE(CharacterGroundOf(characters[i]->GetOwner(), ground));
    EXPECT_EQ(ground.pinned, cases[i].pinned);
    EXPECT_EQ(ground.onGround, cases[i].onGround);
    if (ground.onGround) {
      EXPECT_NEAR(ground.point.y, 0.f, 0.01f);
      EXPECT_NEAR(ground.normal.y, 1.f, 0.001f);
    }
  }
  CharacterGround ground;
  EXPECT_FALSE(CharacterGroundOf(floor->GetOwner(), ground)) << "no character, no answer";
  EXPECT_FALSE(CharacterGroundOf(nullptr, ground));
}

}  // namespace
