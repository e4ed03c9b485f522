// Trigger volume shapes, their attributes and the listener notification.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TriggerFixture.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextOutputDataStream.h"

// A trigger volume that keeps the base's attach (the default cube) and counts
// the hooks.
class TestTriggerVolume : public CoTriggerVolume {
  RTTI_DECLARE_CLASS(TestTriggerVolume)

 public:
  bool HasOccupants() const override { return !occupants.IsEmpty(); }
  const Array<TriggerOccupant>& GetOccupants() const override { return occupants; }
  void OnShapeChanged() override { ++shapeChanges; }
  void OnActiveChanged() override { ++activeChanges; }
  // Writes the base's shape fields directly, because a box given through the AABB attribute ends
  // up as an oriented box. ShapeFieldsChanged must come last, once both fields hold their new
  // values.
  void SetBoxKind(const Box3& box) {
    m_aabb = box;
    m_shapeKind = kShape_Box;
    ShapeFieldsChanged();
  }
  Array<TriggerOccupant> occupants{kMem_Entity};
  int shapeChanges = 0;
  int activeChanges = 0;
};
RTTI_DEFINE_CLASS(TestTriggerVolume, CoTriggerVolume, kMem_Entity)
RTTI_NO_ATTRIBUTES(TestTriggerVolume)

namespace {

class CoTriggerVolumeTest : public TriggerTest {};

// The trigger stands at x = 10, so the local box from 0 to 4 spans 10 to 14 in the world, the
// sphere of radius 3 ends at y = 3 and the cube at z = -2. Points exactly on a surface count as
// inside, and a NaN coordinate must come out as outside.
TEST_F(CoTriggerVolumeTest, ShapesHoldTheirSurfaceAndNothingJustBeyond) {
  struct Case {
    const char* name;
    int shape;  // 1 box kind, 2 sphere, 6 oriented box
    vec3 point;
    bool inside;
  };
  // Near 14 neighbouring floats lie about 0.000001 apart, so this step survives being added to the
  // coordinates.
  const float out = 0.0001f;
  const Case cases[] = {
      {"box face", 1, {14, 0, 0}, true},         {"box beyond face", 1, {14 + out, 0, 0}, false},
      {"box corner", 1, {14, 2, 2}, true},       {"box low face", 1, {10, 0, 0}, true},
      {"box below", 1, {10 - out, 0, 0}, false}, {"box inside", 1, {11, -1, 1}, true},
      {"sphere surface", 2, {10, 3, 0}, true},   {"sphere beyond", 2, {10, 3 + out, 0}, false},
      {"obb face", 6, {10, 0, -2}, true},        {"obb beyond", 6, {10, 0, -2 - out}, false},
      {"obb centre", 6, {10, 0, 0}, true},       {"NaN", 6, {NAN, 0, 0}, false},
  };
  // One trigger serves all rows; each row sets its shape again before the query, so no row depends
  // on the one before.
  auto* trigger = MakeTrigger<TestTriggerVolume>({10, 0, 0});
  for (const Case& c : cases) {
    if (c.shape == 1) trigger->SetBoxKind({{0, -2, -2}, {4, 2, 2}});
    if (c.shape == 2) trigger->SetSphere({{0, 0, 0}, 3});
    if (c.shape == 6) Cube(trigger, {2, 2, 2});
    EXPECT_EQ(trigger->ContainsPoint(c.point), c.inside) << c.name;
  }
}

// Points tested against a frame taken once are first checked against a sphere
// around the shape; that sphere must never turn away a point the exact test
// keeps, whatever the shape's axes, its distance from the origin or the rotation.
TEST_F(CoTriggerVolumeTest, AFrameTakenOnceAgreesWithTheExactTestEverywhere) {
  struct Case {
    const char* name;
    vec3 position;
    quat rotation;
    int shape;       // 1 box kind, 2 sphere, 6 oriented box
    vec3 axisScale;  // oriented box: rows 0 to 2 scaled by these (1 = unit axes)
    float skew;      // oriented box: row 1 leans towards row 0
  };
  const quat turned = YawQuat(37.0f);
  // The length is sqrt(0.09 + 1.21), about 1.14, so a sphere sized for a pure rotation need not
  // fit here.
  const quat notUnit{0.0f, 0.3f, 0.0f, 1.1f};
  // The rows go after what could make the enclosing sphere too small or misplaced: a centre away
  // from the origin, axes longer or shorter than 1, axes that are not perpendicular, and coarse
  // coordinates. At 90000 neighbouring floats are about 0.008 apart.
  const Case cases[] = {
      {"box", {3, 1, -2}, quat::kIdentity, 1, {1, 1, 1}, 0.0f},
      {"sphere off centre, turned", {-4, 0, 7}, turned, 2, {1, 1, 1}, 0.0f},
      {"turned oriented box", {5, 0, 5}, turned, 6, {1, 1, 1}, 0.0f},
      {"short axes", {0, 0, 0}, turned, 6, {0.25f, 1, 0.5f}, 0.0f},
      {"long axes", {0, 0, 0}, quat::kIdentity, 6, {3, 1, 2}, 0.0f},
      {"skewed axes", {1, 2, 3}, turned, 6, {1, 1, 1}, 0.9f},
      {"far from the origin", {90000, 0, -70000}, turned, 6, {1, 1, 1}, 0.0f},
      {"rotation not unit", {2, 0, 0}, notUnit, 6, {1, 1, 1}, 0.0f},
  };
  // A fixed seed gives the same points on every run, so a reported point number can be looked up
  // again. The sequence runs on from case to case.
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^24 gives 0 up to but
    // not including 1, and the last step stretches that to -1 up to but not including 1.
    return float(seed >> 8) / float(1u << 24) * 2.0f - 1.0f;
  };
  for (const Case& c : cases) {
    auto* trigger = MakeTrigger<TestTriggerVolume>(c.position);
    trigger->SetLocalTransform(c.rotation, c.position);
    if (c.shape == 1) trigger->SetBoxKind({{-1, -2, 0}, {3, 2, 1}});
    if (c.shape == 2) trigger->SetSphere({{2, 1, 0}, 2.5f});
    if (c.shape == 6) {
      OrientedBox3 box;
      box.frame = mat4::kIdentity;
      box.frame.SetRow3(0, {c.axisScale.x, 0, 0});
      // With a skew of 0.9 the row is (0.9, 1, 0): about 1.35 long and no longer perpendicular to
      // row 0.
      box.frame.SetRow3(1, vec3{c.skew, 1, 0} * c.axisScale.y);
      box.frame.SetRow3(2, {0, 0, c.axisScale.z});
      // Row 3 moves the box centre off the trigger's origin, so a sphere placed around the origin
      // instead of the box would show up.
      box.frame.SetRow3(3, {1, 0.5f, -1});
      box.halfExtents = {2, 1.5f, 3};
      trigger->SetOBB(box);
    }
    // Taken after the shape and transform are set, then reused for all 4000 points of the case.
    const CoTriggerVolume::LocalFrame frame = trigger->GetLocalFrame(false);
    int inside = 0;
    for (int i = 0; i < 4000; ++i) {
      // Around the shape, many near its surface.
      const float spread = i % 2 ? 12.0f : 6.0f;
      // Braced initialisers are evaluated left to right, so x, y and z draw from the sequence in a
      // fixed order.
      const vec3 p = c.position + vec3{next(), next(), next()} * spread;
      const bool exact = trigger->SignedDistance(trigger->ToLocal(p, false)) <= 0.0f;
      inside += exact;
      // An assertion stops at the first mismatch instead of reporting thousands of points.
      ASSERT_EQ(trigger->ContainsPoint(frame, p), exact) << c.name << " point " << i;
    }
    // If no point fell inside, a quick check that turned everything away would agree as well.
    EXPECT_GT(inside, 0) << c.name;
  }
}

TEST_F(CoTriggerVolumeTest, TurningTurnsTheOrientedBoxButNotAnOffsetSphere) {
  // Axes turned 45 degrees: the corner direction reaches sqrt(2) along x.
  auto* turnedAxes = MakeTrigger<TestTriggerVolume>();
  OrientedBox3 box{};
  box.frame = mat4::kIdentity;
  const float c = std::sqrt(0.5f);
  box.frame.SetRow3(0, {c, 0, -c});
  box.frame.SetRow3(2, {c, 0, c});
  box.halfExtents = {1, 1, 1};
  turnedAxes->SetOBB(box);
  // An unturned cube would end at x = 1. Turned, its corner reaches 0.707 + 0.707 = 1.414, so 1.2
  // is inside and 1.5 is not.
  EXPECT_TRUE(turnedAxes->ContainsPoint({1.2f, 0, 0}));
  EXPECT_FALSE(turnedAxes->ContainsPoint({1.5f, 0, 0}));

  // The same through the transform: the box turns, the sphere stays where it is.
  auto* turnedBox = MakeTrigger<TestTriggerVolume>({0, 0, 0}, 45);
  Cube(turnedBox, {1, 1, 1});
  EXPECT_TRUE(turnedBox->ContainsPoint({1.2f, 0, 0}));
  EXPECT_FALSE(turnedBox->ContainsPoint({1.5f, 0, 0}));
  // Were the sphere's centre turned by 90 degrees like the box, it would land at (0, 0, -5), the
  // point that must be outside.
  auto* sphere = MakeTrigger<TestTriggerVolume>({0, 0, 0}, 90);
  sphere->SetSphere({{5, 0, 0}, 1});
  EXPECT_TRUE(sphere->ContainsPoint({5, 0, 0}));
  EXPECT_FALSE(sphere->ContainsPoint({0, 0, -5}));
}

TEST_F(CoTriggerVolumeTest, AABBDataBecomesAnOrientedBoxWrittenAsOBB) {
  auto* trigger = MakeTrigger<TestTriggerVolume>();
  // Counting from here keeps the check independent of what attaching did to the counter.
  const int before = trigger->shapeChanges;
  Attribute* aabb = FindAttribute("AABB", trigger->GetType()->Attributes());
  ASSERT_NE(aabb, nullptr);
  ASSERT_TRUE(aabb->SetValue(trigger, Any(Box3{{-2, 0, -2}, {2, 4, 2}})));
  EXPECT_EQ(trigger->GetShapeKind(), CoTriggerVolume::kShape_OrientedBox);
  EXPECT_EQ(trigger->shapeChanges, before + 1);
  const OrientedBox3 obb = trigger->GetOBB();
  // The middle of (-2, 0, -2) and (2, 4, 2) is (0, 2, 0), which becomes the frame's position row,
  // and half the size is 2 on each axis.
  EXPECT_EQ(obb.frame.Row3(3), (vec3{0, 2, 0}));
  EXPECT_EQ(obb.halfExtents, (vec3{2, 2, 2}));
  // The stored box is what reads back: the setter leaves it alone.
  Any read;
  aabb->GetValue(read, trigger);
  EXPECT_EQ(read.GetAs<Box3>().max, (vec3{0, 0, 0}));

  TextOutputDataStream stream;
  WriteObject(stream, trigger);
  // Neither attribute name contains the other, so plain text searches tell the two apart.
  const std::string text = stream.GetText().CStr();
  EXPECT_NE(text.find("OBB"), std::string::npos) << text;
  EXPECT_EQ(text.find("AABB"), std::string::npos) << text;
}

TEST_F(CoTriggerVolumeTest, AttachingWithoutAShapeGivesTheBaseACubeAndPlayerTriggersNothing) {
  auto* cube = MakeTrigger<TestTriggerVolume>({100, 0, 0});
  EXPECT_EQ(cube->GetShapeKind(), CoTriggerVolume::kShape_OrientedBox);
  // The points at 0.9 and 1.1 from the centre bracket the default cube's half size of 1 along x.
  EXPECT_TRUE(cube->ContainsPoint({100.9f, -0.9f, 0.5f}));
  EXPECT_FALSE(cube->ContainsPoint({101.1f, 0, 0}));
  auto* player = MakeTrigger<CoPlayerTrigger>({100, 0, 0});
  EXPECT_EQ(player->GetShapeKind(), CoTriggerVolume::kShape_None);
  EXPECT_FALSE(player->ContainsPoint({100, 0, 0}));
}

TEST_F(CoTriggerVolumeTest, WithoutAShapeQueriesGiveNeutralValues) {
  // CoPlayerTrigger is used because TestTriggerVolume would receive the default cube on attaching
  // and so never be without a shape.
  auto* trigger = MakeTrigger<CoPlayerTrigger>();
  EXPECT_EQ(trigger->SignedDistance({0, 0, 0}), CoTriggerVolume::kNoShapeDistance);
  EXPECT_EQ(trigger->GetBoundingRadius(), 0.0f);
  EXPECT_EQ(trigger->GetInnerRadius(), 0.0f);
  EXPECT_EQ(trigger->GetLocalBounds().max, (vec3{0, 0, 0}));
  EXPECT_EQ(trigger->GetShapePosition(), (vec3{0, 0, 0}));
}

TEST_F(CoTriggerVolumeTest, RadiiBoundsAndPositionFollowTheShape) {
  auto* trigger = MakeTrigger<TestTriggerVolume>();
  trigger->SetBoxKind({{0, 0, 0}, {2, 4, 6}});
  // Half the size is (1, 2, 3): the bounding radius is the distance to a corner, sqrt(14), and the
  // inner radius the smallest half, 1.
  EXPECT_FLOAT_EQ(trigger->GetBoundingRadius(), std::sqrt(1.0f + 4.0f + 9.0f));
  EXPECT_FLOAT_EQ(trigger->GetInnerRadius(), 1.0f);
  // Moves the box's centre and keeps its size, so the low corner becomes 10 - 1, 10 - 2 and 10 -
  // 3.
  trigger->SetShapePosition({10, 10, 10});
  EXPECT_EQ(trigger->GetLocalBounds().min, (vec3{9, 8, 7}));
  trigger->SetSphere({{1, 2, 3}, 2});
  EXPECT_FLOAT_EQ(trigger->GetInnerRadius(), 2.0f);
  EXPECT_EQ(trigger->GetLocalBounds().min, (vec3{-1, 0, 1}));
  Cube(trigger, {1, 2, 3});
  trigger->SetShapePosition({5, 5, 5});
  EXPECT_EQ(trigger->GetShapePosition(), (vec3{5, 5, 5}));
  EXPECT_FLOAT_EQ(trigger->GetInnerRadius(), 1.0f);
}

TEST_F(CoTriggerVolumeTest, SettingActiveToItsValueCallsNothing) {
  auto* trigger = MakeTrigger<TestTriggerVolume>();
  // The trigger starts out active, so this call changes nothing. Of the three calls below, the
  // repeated false is ignored too, which leaves two changes.
  trigger->SetActive(true);
  EXPECT_EQ(trigger->activeChanges, 0);
  trigger->SetActive(false);
  trigger->SetActive(false);
  trigger->SetActive(true);
  EXPECT_EQ(trigger->activeChanges, 2);
}

TEST_F(CoTriggerVolumeTest, ListenersHearInOrderAndMayRemoveOneAnotherMidNotification) {
  auto* trigger = MakeTrigger<TestTriggerVolume>();
  Entity* a = Placed("A", {0, 0, 0});
  Array<TriggerOccupant> entered(kMem_Entity), none(kMem_Entity);
  entered.Add(TriggerOccupant(EntityRef(a)));
  RecordingListener first, second, third;
  trigger->AddListener(&first);
  trigger->AddListener(&second);
  trigger->AddListener(&third);
  // The first listener takes out the second while the notification is under way. The second must
  // then not be called, and the third must not be skipped when the list gets shorter.
  first.removeOnCall = trigger;
  first.toRemove = &second;
  trigger->NotifyListeners(entered, none);
  EXPECT_EQ(first.heard.size(), 1u);
  EXPECT_TRUE(second.heard.empty());
  EXPECT_EQ(third.heard, std::vector<std::string>{"+A -"});
  // Nothing changed: nobody is told.
  trigger->NotifyListeners(none, none);
  EXPECT_EQ(first.heard.size(), 1u);
}

TEST_F(CoTriggerVolumeTest, AListenerDestroyedWhileRegisteredLeavesNothingDangling) {
  auto* trigger = MakeTrigger<TestTriggerVolume>();
  auto* other = MakeTrigger<TestTriggerVolume>();
  Entity* a = Placed("A", {0, 0, 0});
  Array<TriggerOccupant> entered(kMem_Entity), none(kMem_Entity);
  entered.Add(TriggerOccupant(EntityRef(a)));
  RecordingListener kept;
  {
    // Registered twice on one trigger and once on another, so its destructor has to clear both
    // lists and leave no duplicate behind. The listener declared outside this block must stay
    // registered.
    RecordingListener gone;
    trigger->AddListener(&gone);
    trigger->AddListener(&gone);
    trigger->AddListener(&kept);
    other->AddListener(&gone);
  }
  EXPECT_EQ(trigger->GetListeners().Count(), 1u);
  EXPECT_TRUE(other->GetListeners().IsEmpty());
  trigger->NotifyListeners(entered, none);
  EXPECT_EQ(kept.heard.size(), 1u);
  // A detached trigger forgets its listeners; the listener's end then touches nothing.
  auto* listener = new RecordingListener;
  other->AddListener(listener);
  // After detaching, the test owns the component and deletes it itself.
  other->GetOwner()->DetachComponent(other);
  EXPECT_TRUE(other->GetListeners().IsEmpty());
  // The trigger goes first on purpose: a listener that still remembered it would reach into freed
  // memory in its own destructor.
  delete other;
  delete listener;
}

}  // namespace
