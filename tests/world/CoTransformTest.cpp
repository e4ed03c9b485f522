/*
 * Checks a transform hierarchy in which a node stores its local placement and works out its world
 * placement when asked, keeping the result until a dirty flag says it is stale. Changes raise a
 * counter, mark clean descendants dirty and, in most cases tested here, notify the node. Recorder
 * captures those notifications as short strings, so the tests can compare value, counter, dirty
 * state and notes together. World setters and SetParent convert through the parent, so most
 * placement checks use a small tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "WorldTestClasses.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "support/LogCapture.h"
#include "world/CoTransform.h"

namespace {

using CoTransformTest = WorldTest;

// Records the notifications it receives.
class Recorder : public CoTransform {
 public:
  // Encodes the two flags as two characters: "pr" for both, "p-" for position alone and "-r" for
  // rotation alone.
  void OnTransformChanged(bool position, bool rotation) override {
    notes.push_back(std::string(position ? "p" : "-") + (rotation ? "r" : "-"));
  }
  void OnParentChanged(CoTransform* parent, const Transform* local) override {
    notes.push_back(std::string("parent:") + (local ? "local" : "kept"));
    // The note is written before the base class runs, so anything the base call triggers is listed
    // after it.
    CoTransform::OnParentChanged(parent, local);
  }
  std::vector<std::string> notes;
};

quat AxisAngle(vec3 axis, float degrees) {
  // The axis is passed by value, so normalising it leaves the caller's vector alone.
  vec3::Normalize(axis);
  quat q;
  quat::FromAxisAngle(q, {axis.x, axis.y, axis.z, degrees});
  return q;
}

void ExpectNear(vec3 a, vec3 b, float tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}
// q and -q are the same rotation.
void ExpectSameRotation(const quat& a, const quat& b, float tolerance) {
  // For unit quaternions the dot product is the cosine of half the angle between them, so a
  // tolerance of 1e-5 accepts a difference of about half a degree.
  EXPECT_NEAR(std::fabs(quat::Dot(a, b)), 1.0f, tolerance);
}

TEST_F(CoTransformTest, AnEqualRotationChangesNothing) {
  Recorder t;
  // A new transform already has the identity rotation, so this call has to return before it
  // counts, marks or notifies.
  t.SetLocalRotation({0.0f, 0.0f, 0.0f, 1.0f});
  EXPECT_EQ(t.GetChangeCounter(), 0u);
  EXPECT_FALSE(t.IsDirty());
  EXPECT_TRUE(t.notes.empty());

  // A different but unnormalised rotation is stored normalised and counted.
  t.SetLocalRotation({0.0f, 0.0f, 0.0f, 2.0f});
  // The comparison uses the raw input: (0, 0, 0, 2) differs from the identity and counts as a
  // change, although it normalises to the very value that was stored.
  EXPECT_EQ(t.GetChangeCounter(), 1u);
  EXPECT_EQ(t.GetLocalRotation(), quat::kIdentity);
  EXPECT_EQ(t.notes, std::vector<std::string>{"-r"});
}

TEST_F(CoTransformTest, AParentChangeMarksACleanChildOnceThenCountsOnlyOnTheParent) {
  CoTransform parent, child;
  const Transform local{{1.0f, 0.0f, 0.0f}, quat::kIdentity};
  child.SetParent(&parent, &local);
  child.GetWorldPosition();  // cleans both
  ASSERT_FALSE(child.IsDirty());
  const uint64_t parentBefore = parent.GetChangeCounter();
  const uint64_t childBefore = child.GetChangeCounter();

  parent.SetLocalPosition({0.0f, 2.0f, 0.0f});
  // The dirty flag also ends the spread of changes. The first move finds a clean child, marks it
  // and raises its counter; the second finds it dirty and leaves it alone.
  EXPECT_TRUE(child.IsDirty());
  EXPECT_EQ(parent.GetChangeCounter(), parentBefore + 1);
  EXPECT_EQ(child.GetChangeCounter(), childBefore + 1);

  parent.SetLocalPosition({0.0f, 3.0f, 0.0f});
  EXPECT_EQ(parent.GetChangeCounter(), parentBefore + 2);
  // The child's counter therefore does not match its parent's moves one for one. Its world
  // placement has to be read, which cleans it, before another parent move can raise it.
  EXPECT_EQ(child.GetChangeCounter(), childBefore + 1);
  ExpectNear(child.GetWorldPosition(), {1.0f, 3.0f, 0.0f}, 1e-6f);
  EXPECT_FALSE(child.IsDirty());
}

TEST_F(CoTransformTest, WorldPlacementComposesParentThenLocal) {
  CoTransform parent, child;
  parent.SetLocalTransform(AxisAngle(vec3::kAxisY, 90.0f), {10.0f, 0.0f, 0.0f});
  const Transform local{{0.0f, 0.0f, -1.0f}, AxisAngle(vec3::kAxisY, 90.0f)};
  child.SetParent(&parent, &local);
  // A quarter turn about +y takes -z to -x.
  ExpectNear(child.GetWorldPosition(), {9.0f, 0.0f, 0.0f}, 1e-5f);
  // The two quarter turns add up to 180 degrees, which turns the forward direction from -z to +z.
  ExpectSameRotation(child.GetWorldRotation(), AxisAngle(vec3::kAxisY, 180.0f), 1e-5f);
  ExpectNear(child.GetWorldForward(), {0.0f, 0.0f, 1.0f}, 1e-5f);

  // World setters store what gives the asked placement back.
  child.SetWorldPosition({3.0f, 4.0f, 5.0f});
  // The stored local position has to undo the parent: (3, 4, 5) minus (10, 0, 0) is (-7, 4, 5),
  // and turning that back by 90 degrees about y gives (-5, 4, -7).
  ExpectNear(child.GetWorldPosition(), {3.0f, 4.0f, 5.0f}, 1e-5f);
  child.SetWorldRotation(AxisAngle(vec3::kAxisX, 30.0f));
  ExpectSameRotation(child.GetWorldRotation(), AxisAngle(vec3::kAxisX, 30.0f), 1e-5f);
  mat4 m = mat4::kIdentity;
  // Row 3 of the matrix holds the translation; the rest stays identity, so the child's earlier
  // rotation must be replaced as well.
  m.m[3][0] = -2.0f;
  m.m[3][1] = 7.0f;
  child.SetWorldMatrix(m);
  ExpectNear(child.GetWorldPosition(), {-2.0f, 7.0f, 0.0f}, 1e-5f);
  ExpectSameRotation(child.GetWorldRotation(), quat::kIdentity, 1e-5f);
}

TEST_F(CoTransformTest, ReparentingWithoutALocalTransformKeepsTheSubtreeInPlace) {
  // A small tree of turned and moved nodes: 0 <- 1 <- 2, 1 <- 3, and 4 <- 5.
  CoTransform nodes[6];
  // Each entry is the index of the parent, with -1 for a root. Parents come before their children,
  // so the loop links to nodes that are already placed.
  const int parents[6] = {-1, 0, 1, 1, -1, 4};
  for (int i = 0; i < 6; ++i) {
    const Transform local{{float(i), 1.0f - i, 0.5f * i},
                          AxisAngle(vec3{0.3f, 1.0f, -0.2f * i}, 17.0f * (i + 1))};
    if (parents[i] < 0) {
      nodes[i].SetLocalTransform(local.rotation, local.position);
    } else {
      nodes[i].SetParent(&nodes[parents[i]], &local);
    }
  }
  Transform before[6];
  for (int i = 0; i < 6; ++i) before[i] = nodes[i].GetWorldTransform();

  // Moves node 1 into the other tree together with its children 2 and 3. A null local transform
  // asks for the world placement to be kept, so node 1 needs a new local one that makes up for the
  // turn and offset of nodes 4 and 5.
  nodes[1].SetParent(&nodes[5], nullptr);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ExpectNear(nodes[i].GetWorldPosition(), before[i].position, 1e-5f);
    ExpectSameRotation(nodes[i].GetWorldRotation(), before[i].rotation, 1e-5f);
  }
  // And back to a root.
  nodes[1].SetParent(nullptr, nullptr);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ExpectNear(nodes[i].GetWorldPosition(), before[i].position, 1e-5f);
  }
  EXPECT_EQ(nodes[1].GetParent(), nullptr);
  EXPECT_EQ(nodes[5].GetFirstChild(), nullptr);
}

TEST_F(CoTransformTest, ParentChangesNotifyAndTheSameParentWithALocalTransformDoesNot) {
  CoTransform a, b;
  Recorder child;
  child.SetParent(&a, nullptr);
  // Keeping the world placement yields one more note, ahead of the parent note, than passing a
  // local transform does below.
  EXPECT_EQ(child.notes, (std::vector<std::string>{"pr", "parent:kept", "pr"}));
  child.notes.clear();

  const Transform local{{1.0f, 2.0f, 3.0f}, AxisAngle(vec3::kAxisZ, 45.0f)};
  child.SetParent(&b, &local);
  EXPECT_EQ(child.notes, (std::vector<std::string>{"parent:local", "pr"}));
  child.notes.clear();

  const uint64_t counter = child.GetChangeCounter();
  const Transform other{{4.0f, 5.0f, 6.0f}, quat::kIdentity};
  child.SetParent(&b, &other);
  // With an unchanged parent the new local placement is stored and counted but sends no
  // notification, so code that has to see this change must watch the counter.
  EXPECT_TRUE(child.notes.empty());
  EXPECT_EQ(child.GetLocalPosition(), (vec3{4.0f, 5.0f, 6.0f}));
  EXPECT_EQ(child.GetChangeCounter(), counter + 1);

  child.SetParent(&b, nullptr);
  EXPECT_TRUE(child.notes.empty());
  // The same parent with no local transform asks for nothing new, so even the counter stays where
  // it was.
  EXPECT_EQ(child.GetChangeCounter(), counter + 1);
  EXPECT_EQ(a.GetFirstChild(), nullptr);
  EXPECT_EQ(b.GetFirstChild(), &child);
}

TEST_F(CoTransformTest, ChildrenArePushedAtTheFrontAndListedDepthFirst) {
  CoTransform root, a, b, a1, a2;
  a.SetParent(&root, nullptr);
  b.SetParent(&root, nullptr);
  a1.SetParent(&a, nullptr);
  a2.SetParent(&a, nullptr);
  Array<CoTransform*> out(kMem_Container);
  root.GetDescendants(out);
  // The child linked last comes first, so b precedes a and a2 precedes a1. A node is listed before
  // its own children, and the root itself is left out.
  const std::vector<CoTransform*> expected = {&b, &a, &a2, &a1};
  EXPECT_EQ(std::vector<CoTransform*>(out.begin(), out.end()), expected);

  // Unlinking from the middle of a list keeps the rest.
  a2.SetParent(nullptr, nullptr);
  out.Clear();
  a.GetDescendants(out);
  EXPECT_EQ(std::vector<CoTransform*>(out.begin(), out.end()), std::vector<CoTransform*>{&a1});
}

TEST_F(CoTransformTest, DestroyingAParentLeavesItsChildrenAsRootsInPlace) {
  // Declared outside the inner block so that both children outlive their parent, whose destructor
  // runs at the closing brace.
  CoTransform child1, child2;
  Transform placed1, placed2;
  {
    CoTransform parent;
    parent.SetLocalTransform(AxisAngle(vec3::kAxisX, 60.0f), {5.0f, 6.0f, 7.0f});
    const Transform l1{{1.0f, 0.0f, 0.0f}, quat::kIdentity};
    const Transform l2{{0.0f, 2.0f, 0.0f}, AxisAngle(vec3::kAxisY, 10.0f)};
    child1.SetParent(&parent, &l1);
    child2.SetParent(&parent, &l2);
    // Taken while the parent is alive. For child1 this is (6, 6, 7), since a turn about x leaves
    // its offset (1, 0, 0) as it is; once it is a root, its local position has to be that value.
    placed1 = child1.GetWorldTransform();
    placed2 = child2.GetWorldTransform();
  }
  EXPECT_EQ(child1.GetParent(), nullptr);
  EXPECT_EQ(child2.GetParent(), nullptr);
  ExpectNear(child1.GetWorldPosition(), placed1.position, 1e-5f);
  ExpectNear(child2.GetWorldPosition(), placed2.position, 1e-5f);
  ExpectSameRotation(child2.GetWorldRotation(), placed2.rotation, 1e-5f);
}

TEST_F(CoTransformTest, AnUnturnedRootLooksDownMinusZ) {
  CoTransform root;
  EXPECT_EQ(root.GetWorldForward(), (vec3{0.0f, 0.0f, -1.0f}));
  // The z axis points backwards: it is the opposite of the forward direction.
  EXPECT_EQ(root.GetWorldZAxis(), (vec3{0.0f, 0.0f, 1.0f}));
}

TEST_F(CoTransformTest, RootMotionFollowsItsFlags) {
  struct Case {
    uint32_t flags;
    vec3 position;
    float yawDegrees;
    // Null means that nothing may happen: no notification and no rise of the counter.
    const char* note;
  };
  // Starting turned a quarter about +y, one unit of -z motion goes along -x.
  const Case cases[] = {
      {0, {0.0f, 0.0f, 0.0f}, 90.0f, nullptr},
      {kRootMotion_Turn, {-1.0f, 0.0f, 0.0f}, 120.0f, "pr"},
      {kRootMotion_Move, {-1.0f, 0.0f, 0.0f}, 90.0f, "p-"},
      {kRootMotion_Turn | kRootMotion_Move, {-1.0f, 0.0f, 0.0f}, 120.0f, "pr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Recorder t;
    t.SetLocalRotation(AxisAngle(vec3::kAxisY, 90.0f));
    // Drops the note left by the setup rotation, so only root motion is recorded.
    t.notes.clear();
    const uint64_t counter = t.GetChangeCounter();
    t.ApplyRootMotion({0.0f, 0.0f, -1.0f}, AxisAngle(vec3::kAxisY, 30.0f), c.flags);
    // The motion is turned by the rotation held before the call. Using the new 120 degrees would
    // give about (-0.87, 0, 0.5) in place of (-1, 0, 0).
    ExpectNear(t.GetLocalPosition(), c.position, 1e-5f);
    ExpectSameRotation(t.GetLocalRotation(), AxisAngle(vec3::kAxisY, c.yawDegrees), 1e-5f);
    EXPECT_EQ(t.GetChangeCounter(), counter + (c.note ? 1 : 0));
    EXPECT_EQ(t.notes, c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{});
  }
}

TEST_F(CoTransformTest, ParentingToItselfOrADescendantIsRefused) {
  CoTransform root, mid, leaf;
  mid.SetParent(&root, nullptr);
  leaf.SetParent(&mid, nullptr);
  // The node itself, its child and its grandchild: the last is caught only by a check that follows
  // the whole chain of ancestors.
  CoTransform* const targets[] = {&root, &mid, &leaf};
  for (CoTransform* target : targets) {
    // A new capture for each target, so the count of one below belongs to a single refusal.
    LogCapture log;
    const uint64_t counter = root.GetChangeCounter();
    root.SetParent(target, nullptr);
    EXPECT_EQ(root.GetParent(), nullptr);
    EXPECT_EQ(root.GetChangeCounter(), counter);
    // An ASSERT, because the next line reads the first log entry and must not run without one.
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Lines()[0].channel, kLogCh_Game);
  }
  EXPECT_EQ(mid.GetParent(), &root);
  EXPECT_EQ(leaf.GetParent(), &mid);
  EXPECT_EQ(root.GetFirstChild(), &mid);
}

TEST_F(CoTransformTest, NonFinitePlacementsAreRefusedAndLogged) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const vec3 badPosition{1.0f, nan, 0.0f};
  const quat badRotation{0.0f, inf, 0.0f, 1.0f};
  CoTransform parent;
  struct Case {
    const char* name;
    // A plain function pointer: the lambdas capture nothing and get the bad values as arguments,
    // each using those its setter takes.
    void (*apply)(CoTransform&, vec3, quat, CoTransform*);
  };
  const Case cases[] = {
      {"SetLocalPosition",
       [](CoTransform& t, vec3 p, quat, CoTransform*) { t.SetLocalPosition(p); }},
      {"SetLocalRotation",
       [](CoTransform& t, vec3, quat q, CoTransform*) { t.SetLocalRotation(q); }},
      {"SetLocalTransform",
       [](CoTransform& t, vec3 p, quat, CoTransform*) { t.SetLocalTransform(quat::kIdentity, p); }},
      {"SetWorldPosition",
       [](CoTransform& t, vec3 p, quat, CoTransform*) { t.SetWorldPosition(p); }},
      {"SetWorldRotation",
       [](CoTransform& t, vec3, quat q, CoTransform*) { t.SetWorldRotation(q); }},
      {"SetWorldTransform",
       [](CoTransform& t, vec3, quat q, CoTransform*) {
         // Pairs a good position with a bad rotation. One bad part has to refuse the whole call,
         // so the zero position must not be stored either.
         t.SetWorldTransform({vec3::kZero, q});
       }},
      {"SetWorldTransformQuiet",
       [](CoTransform& t, vec3 p, quat, CoTransform*) {
         t.SetWorldTransformQuiet(quat::kIdentity, p);
       }},
      {"SetWorldMatrix",
       [](CoTransform& t, vec3 p, quat, CoTransform*) {
         mat4 m = mat4::kIdentity;
         m.m[3][1] = p.y;
         t.SetWorldMatrix(m);
       }},
      {"SetParent",
       [](CoTransform& t, vec3 p, quat, CoTransform* other) {
         // A bad local transform has to refuse the link as well, which the null parent check below
         // confirms.
         const Transform local{p, quat::kIdentity};
         t.SetParent(other, &local);
       }},
      {"ApplyRootMotion", [](CoTransform& t, vec3 p, quat,
                             CoTransform*) { t.ApplyRootMotion(p, quat::kIdentity, 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder t;
    // Starts from a placement other than the default, so a refusal that reset the transform would
    // show up as well.
    t.SetLocalTransform(AxisAngle(vec3::kAxisZ, 20.0f), {1.0f, 2.0f, 3.0f});
    t.notes.clear();
    const uint64_t counter = t.GetChangeCounter();
    LogCapture log;
    c.apply(t, badPosition, badRotation, &parent);
    EXPECT_EQ(t.GetLocalPosition(), (vec3{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(t.GetLocalRotation(), AxisAngle(vec3::kAxisZ, 20.0f));
    EXPECT_EQ(t.GetParent(), nullptr);
    EXPECT_EQ(t.GetChangeCounter(), counter);
    EXPECT_TRUE(t.notes.empty());
    EXPECT_TRUE(log.Contains("non-finite"));
  }
}

TEST_F(CoTransformTest, AReaderOffTheSimulationThreadComputesWithoutStoring) {
  // The later checks need this thread to count as the simulation thread, the one allowed to store
  // results; the reader below is a different one.
  InitMainThread();
  CoTransform parent, child;
  const Transform local{{0.0f, 1.0f, 0.0f}, quat::kIdentity};
  child.SetParent(&parent, &local);
  parent.SetLocalPosition({2.0f, 0.0f, 0.0f});
  // Without a stale child the reader could simply return the stored value, and the test would
  // prove nothing.
  ASSERT_TRUE(child.IsDirty());
  vec3 seen{};
  std::thread reader([&] { seen = child.GetWorldPosition(); });
  // Joining before the result is read means that the two threads never touch it at the same time.
  reader.join();
  EXPECT_EQ(seen, (vec3{2.0f, 1.0f, 0.0f}));
  // The reader got the right answer, but both nodes are still dirty, so it wrote nothing that the
  // simulation thread might be using.
  EXPECT_TRUE(child.IsDirty());
  EXPECT_TRUE(parent.IsDirty());
  EXPECT_EQ(child.GetWorldPosition(), (vec3{2.0f, 1.0f, 0.0f}));
  // The same read on this thread gives the same value, but this time stores it and clears the
  // flag.
  EXPECT_FALSE(child.IsDirty());
}

TEST_F(CoTransformTest, AnEntityCachesItsTransform) {
  Entity* entity = MakeEntity("Placed", -1);
  auto* t = static_cast<CoTransform*>(CoTransform::StaticType()->Create());
  entity->AddComponent(t);
  EXPECT_EQ(entity->GetKnownComponent(kKC_Transform), t);
  // Only the entity is deleted here, since the transform was handed over to it by AddComponent.
  delete entity;
}

}  // namespace
