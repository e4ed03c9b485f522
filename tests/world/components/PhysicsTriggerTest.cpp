/*
 * Steps a physics world and checks which bodies a CoPhysicsTrigger reports as entered or left. The
 * fixture builds triggers and bodies, and one Recorder turns each notification into a line of text
 * that Step hands back, so a test reads as a list of expected lines per step. Moving a body or
 * changing the trigger's filter shows up in the lines of the next step. Other tests look at the
 * region behind the trigger and at the Bullet shape made for it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../WorldTestClasses.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "support/LogCapture.h"
#include "support/PhysicsBodies.h"
#include "world/components/CoPhysicsTrigger.h"

namespace {

// Records each notification as "+A +B -C".
class Recorder : public ITriggerVolumeListener {
 public:
  // Every name is added with a leading space and the first space is cut off at the end. That needs
  // at least one occupant in the two lists: substr(1) throws on an empty string.
  void OnTriggerVolumeChanged(CoTriggerVolume*, const Array<TriggerOccupant>& entered,
                              const Array<TriggerOccupant>& left) override {
    std::string line;
    for (const TriggerOccupant& o : entered) line += " +" + Name(o);
    for (const TriggerOccupant& o : left) line += " -" + Name(o);
    m_lines.push_back(line.substr(1));
  }
  // Hands over the lines recorded since the last call and starts again from an empty list.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(m_lines);
    return out;
  }

 private:
  // A handle whose entity is gone resolves to null and is written as "?".
  static std::string Name(const TriggerOccupant& o) {
    EntityRef ref = o.entity;
    Entity* e = ref.Get();
    return e ? e->GetBaseName().CStr() : "?";
  }
  std::vector<std::string> m_lines;
};

class PhysicsTriggerTest : public WorldTest {
 protected:
  // The order matters. The box is set before attaching, since a trigger without a shape would get
  // the default cube. The listener is added last, because changing the shape of an attached
  // trigger drops its listeners.
  CoPhysicsTrigger* MakeTrigger(vec3 at, int world = 0) {
    Entity* e = MakeEntity("Trigger", world);
    CoPhysicsTrigger* trigger = new (kMem_Entity) CoPhysicsTrigger();
    trigger->SetLocalPosition(at);
    trigger->SetBox(Box3{{-1.f, -1.f, -1.f}, {1.f, 1.f, 1.f}});
    e->AddComponent(trigger);
    trigger->AddListener(&m_recorder);
    return trigger;
  }
  CoPhysics* MakeBody(const char* name, vec3 at, uint32_t layer = 1) {
    Entity* e = MakeEntity(name);
    CoPhysicsRigidBody* body = test_bodies::Box(vec3{0.25f, 0.25f, 0.25f}, 0.f, at);
    body->SetCollisionLayer(layer);
    e->AddComponent(body);
    return body;
  }
  // An empty result means that no notification came at all during the step.
  std::vector<std::string> Step() {
    World()->Step();
    return m_recorder.Take();
  }
  using Lines = std::vector<std::string>;
  // Shared by all triggers a test makes, so their lines arrive in one list. As a member of the
  // fixture it still exists while TearDown runs.
  Recorder m_recorder;
};

TEST_F(PhysicsTriggerTest, AnOccupantIsReportedOnEntryAndOnLeavingOnly) {
  MakeTrigger(vec3{0.f, 0.f, 0.f});
  CoPhysics* body = MakeBody("Walker", vec3{5.f, 0.f, 0.f});
  EXPECT_EQ(Step(), Lines{});
  body->SetWorldPosition(vec3{0.5f, 0.f, 0.f});
  EXPECT_EQ(Step(), Lines{"+Walker"});
  // Staying inside is no event, so the following steps must be silent.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Step(), Lines{});
  body->SetWorldPosition(vec3{5.f, 0.f, 0.f});
  EXPECT_EQ(Step(), Lines{"-Walker"});
  EXPECT_EQ(Step(), Lines{});
}

TEST_F(PhysicsTriggerTest, AnInactiveTriggerReportsAllLeftOnceAndEntersAgainWhenActive) {
  CoPhysicsTrigger* trigger = MakeTrigger(vec3{0.f, 0.f, 0.f});
  MakeBody("Abe", vec3{0.2f, 0.f, 0.f});
  MakeBody("Bea", vec3{-0.2f, 0.f, 0.f});
  EXPECT_EQ(Step(), Lines{"+Abe +Bea"});
  EXPECT_TRUE(trigger->HasOccupants());
  trigger->SetActive(false);
  // The region leaves the world at once, but the occupants are reported as left only by the next
  // step.
  EXPECT_FALSE(trigger->GetRegion()->IsActive());
  EXPECT_FALSE(trigger->GetRegion()->IsInWorld());
  const Lines left = Step();
  ASSERT_EQ(left.size(), 1u);
  // The two names may come in either order here; that they share one notification is what counts.
  EXPECT_TRUE(left[0] == "-Abe -Bea" || left[0] == "-Bea -Abe") << left[0];
  EXPECT_EQ(Step(), Lines{});
  EXPECT_FALSE(trigger->HasOccupants());
  trigger->SetActive(true);
  Step();  // the ghost's pairs come back with the next broadphase pass
  EXPECT_TRUE(trigger->HasOccupants());
}

TEST_F(PhysicsTriggerTest, OccupantsComeInNameOrderWhateverTheCreationOrder) {
  CoPhysicsTrigger* trigger = MakeTrigger(vec3{0.f, 0.f, 0.f});
  MakeBody("Zed", vec3{0.3f, 0.f, 0.f});
  MakeBody("Mia", vec3{-0.3f, 0.f, 0.f});
  MakeBody("Abe", vec3{0.f, 0.3f, 0.f});
  EXPECT_EQ(Step(), Lines{"+Abe +Mia +Zed"});
  std::vector<std::string> names;
  for (const TriggerOccupant& o : trigger->GetOccupants()) {
    EntityRef ref = o.entity;
    names.push_back(ref.Get()->GetBaseName().CStr());
  }
  EXPECT_EQ(names, (Lines{"Abe", "Mia", "Zed"}));
  EntityRef first = trigger->GetOccupants()[0].entity;
  // The trigger's own entity is not among its occupants.
  EXPECT_TRUE(trigger->ContainsEntity(first.Get()));
  EXPECT_FALSE(trigger->ContainsEntity(trigger->GetOwner()));
}

// Each occupant still inside takes the last record of the previous list into its
// place, so the left list is in that order, not the previous one's.
TEST_F(PhysicsTriggerTest, TheLeftListTakesTheLastRecordIntoEachStayersPlace) {
  struct Case {
    std::vector<const char*> stay;
    const char* left;
  };
  // The previous list is Abe, Bea, Cid, Dan. If Bea stays, Dan moves into her place: Abe, Dan,
  // Cid. If Abe and Cid stay, Abe's place takes Dan, giving Dan, Bea, Cid; Cid is then last and
  // simply drops off, leaving Dan, Bea.
  const Case cases[] = {
      {{"Abe"}, "-Dan -Bea -Cid"}, {{"Bea"}, "-Abe -Dan -Cid"}, {{"Abe", "Cid"}, "-Dan -Bea"},
      {{"Dan"}, "-Abe -Bea -Cid"}, {{}, "-Abe -Bea -Cid -Dan"},
  };
  float x = 0.f;
  for (const Case& c : cases) {
    x += 40.f;  // each case's trigger and bodies apart, inside the world box
    MakeTrigger(vec3{x, 0.f, 0.f});
    // Created out of name order, so the sorted list expected below cannot come from the order of
    // creation.
    const char* names[] = {"Cid", "Abe", "Dan", "Bea"};
    const vec3 at[] = {{0.5f, 0.f, 0.f}, {-0.5f, 0.f, 0.f}, {0.f, 0.5f, 0.f}, {0.f, -0.5f, 0.f}};
    CoPhysics* bodies[4];
    for (int i = 0; i < 4; ++i) bodies[i] = MakeBody(names[i], vec3{x + at[i].x, at[i].y, at[i].z});
    ASSERT_EQ(Step(), Lines{"+Abe +Bea +Cid +Dan"}) << c.left;
    for (int i = 0; i < 4; ++i) {
      bool stays = false;
      // Compares the text, since equal string literals need not share an address.
      for (const char* s : c.stay) stays = stays || strcmp(s, names[i]) == 0;
      // All leavers are moved before the single step, so they end up in one notification.
      if (!stays) bodies[i]->SetWorldPosition(vec3{x, 50.f, 0.f});
    }
    EXPECT_EQ(Step(), Lines{c.left});
  }
}

TEST_F(PhysicsTriggerTest, TheQueryLayerAndTeamDecideWhoCounts) {
  CoPhysicsTrigger* trigger = MakeTrigger(vec3{0.f, 0.f, 0.f});
  MakeBody("Rock", vec3{0.f, 0.f, 0.f}, /*kLAYER_Fixed*/ 9);
  EXPECT_EQ(Step(), Lines{});
  const uint32_t before = trigger->GetRegion()->GetFilter();
  // The rock does not move in this test. Changing the filter alone must be enough for the next
  // step to count it, and the team setting below to drop it again.
  trigger->SetQueryLayer(kQUERY_All);
  EXPECT_NE(trigger->GetRegion()->GetFilter(), before);
  EXPECT_EQ(Step(), Lines{"+Rock"});
  // Only the same team counts now; the rock has team 0, the trigger team 1.
  trigger->SetTeamMode(kTCM_TeamOnly);
  trigger->SetTeam(kTEAM_Player0);
  EXPECT_EQ(Step(), Lines{"-Rock"});
}

TEST_F(PhysicsTriggerTest, TeamDefaultIsStoredAsFourteenAndTheRegionGetsMaskedWords) {
  CoPhysicsTrigger* trigger = MakeTrigger(vec3{0.f, 0.f, 0.f});
  trigger->SetTeam(kTEAM_Default);
  EXPECT_EQ(physics::FilterTeam(trigger->GetFilter()), 14u);
  // The region holds the trigger's filter word cut down by the mask, so comparing the two words
  // directly could fail on bits outside it.
  EXPECT_EQ(trigger->GetRegion()->GetFilter(), trigger->GetFilter() & physics::kRegionFilterMask);
  const Attribute* team = CoPhysicsTrigger::StaticType()->FindAttributeByName(Name("Team"));
  ASSERT_NE(team, nullptr);
  // Setting the team through the attribute must end in the same value that GetTeam returns.
  ASSERT_TRUE(team->SetValue(trigger, Any(kTEAM_Hostile)));
  EXPECT_EQ(trigger->GetTeam(), kTEAM_Hostile);
  const CoPhysicsTrigger fresh;
  EXPECT_EQ(fresh.GetFilter(), 23u);
}

TEST_F(PhysicsTriggerTest, ShapesBecomePlainShapesOrSingleChildCompounds) {
  struct Case {
    const char* what;
    int kind;  // 2 sphere, 6 oriented box
    vec3 offset;
    bool turned;
    int bulletType;
  };
  // Bullet centres its spheres and boxes on their own origin, so a shape that is moved or turned
  // needs a compound whose child carries the transform. An offset of 1e-5 per axis still counts as
  // centred for a sphere, while a box already gets its compound at 1e-6.
  const Case cases[] = {
      {"centred sphere", 2, {0.f, 0.f, 0.f}, false, SPHERE_SHAPE_PROXYTYPE},
      {"sphere off by 1e-5", 2, {1e-5f, 0.f, -1e-5f}, false, SPHERE_SHAPE_PROXYTYPE},
      {"sphere off by 2e-5", 2, {0.f, 2e-5f, 0.f}, false, COMPOUND_SHAPE_PROXYTYPE},
      {"plain box", 6, {0.f, 0.f, 0.f}, false, BOX_SHAPE_PROXYTYPE},
      {"moved box", 6, {0.f, 0.f, 1e-6f}, false, COMPOUND_SHAPE_PROXYTYPE},
      {"turned box", 6, {0.f, 0.f, 0.f}, true, COMPOUND_SHAPE_PROXYTYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Never attached to an entity: MakeShape needs just the shape fields.
    CoPhysicsTrigger probe;
    if (c.kind == 2) {
      // The radius is negative on purpose. The plain sphere must come out with radius 2.
      probe.SetSphere(Sphere{c.offset, -2.f});
    } else {
      OrientedBox3 box{mat4::kIdentity, {1.f, 2.f, 3.f}};
      box.frame.SetRow3(3, c.offset);
      if (c.turned) {
        box.frame.SetRow3(0, vec3{0.f, 0.f, -1.f});
        box.frame.SetRow3(2, vec3{1.f, 0.f, 0.f});
      }
      probe.SetOBB(box);
    }
    btCollisionShape* shape = CoPhysicsTrigger::MakeShape(probe);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->getShapeType(), c.bulletType);
    if (shape->isCompound()) {
      auto* compound = static_cast<btCompoundShape*>(shape);
      ASSERT_EQ(compound->getNumChildShapes(), 1);
      const btVector3 at = compound->getChildTransform(0).getOrigin();
      EXPECT_EQ(at.x(), c.offset.x);
      EXPECT_EQ(at.y(), c.offset.y);
      EXPECT_EQ(at.z(), c.offset.z);
      // A btCompoundShape does not own its children, so the child is deleted separately, and
      // first, while the compound can still be asked for it.
      delete compound->getChildShape(0);
    } else if (c.kind == 2) {
      EXPECT_EQ(static_cast<btSphereShape*>(shape)->getRadius(), 2.f);
    }
    delete shape;
  }
}

TEST_F(PhysicsTriggerTest, ATurnedBoxRegionTurnsWithItsShape) {
  Entity* e = MakeEntity("Turned");
  CoPhysicsTrigger* trigger = new (kMem_Entity) CoPhysicsTrigger();
  // A long thin box along z, turned a quarter about y: it lies along x.
  OrientedBox3 box{mat4::kIdentity, {0.1f, 0.1f, 3.f}};
  // Row 2, the direction of the long half extent of 3, now points along x. The body at x = 2.5 is
  // therefore inside, while the one at z = 2.5 is far beyond the thin side of 0.1.
  box.frame.SetRow3(0, vec3{0.f, 0.f, -1.f});
  box.frame.SetRow3(2, vec3{1.f, 0.f, 0.f});
  trigger->SetOBB(box);
  e->AddComponent(trigger);
  trigger->AddListener(&m_recorder);
  MakeBody("OnX", vec3{2.5f, 0.f, 0.f});
  MakeBody("OnZ", vec3{0.f, 0.f, 2.5f});
  EXPECT_EQ(Step(), Lines{"+OnX"});
}

TEST_F(PhysicsTriggerTest, ChangingTheShapeRebuildsTheRegionAndDropsListeners) {
  CoPhysicsTrigger* trigger = MakeTrigger(vec3{0.f, 0.f, 0.f});
  const physics::TriggerRegion* first = trigger->GetRegion();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(trigger->GetListeners().Count(), 1u);
  // The new shape needs a new region, and the listener list is emptied along the way. Code that
  // changes the shape has to register its listeners again.
  trigger->SetSphere(Sphere{{0.f, 0.f, 0.f}, 3.f});
  EXPECT_EQ(trigger->GetListeners().Count(), 0u);
  ASSERT_NE(trigger->GetRegion(), nullptr);
  EXPECT_EQ(trigger->GetRegion()->GetShape()->getShapeType(), SPHERE_SHAPE_PROXYTYPE);
}

TEST_F(PhysicsTriggerTest, NoShapeGetsTheDefaultCubeAndNoPhysicsWorldNoRegion) {
  Entity* e = MakeEntity("Bare");
  CoPhysicsTrigger* bare = new (kMem_Entity) CoPhysicsTrigger();
  e->AddComponent(bare);
  EXPECT_EQ(bare->GetShapeKind(), CoTriggerVolume::kShape_OrientedBox);
  ASSERT_NE(bare->GetRegion(), nullptr);
  EXPECT_EQ(bare->GetRegion()->GetShape()->getShapeType(), BOX_SHAPE_PROXYTYPE);

  // In world 1 the trigger gets no region, and the occupant queries must answer with false and an
  // empty list instead of relying on one.
  CoPhysicsTrigger* elsewhere = MakeTrigger(vec3{0.f, 0.f, 0.f}, 1);
  EXPECT_EQ(elsewhere->GetRegion(), nullptr);
  EXPECT_FALSE(elsewhere->HasOccupants());
  EXPECT_TRUE(elsewhere->GetOccupants().IsEmpty());
}

TEST_F(PhysicsTriggerTest, NonFiniteShapesMakeNoRegionAndSayWhy) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Entity* e = MakeEntity("Broken");
  CoPhysicsTrigger* trigger = new (kMem_Entity) CoPhysicsTrigger();
  trigger->SetSphere(Sphere{{0.f, nan, 0.f}, 1.f});
  // Opened just before attaching, because the message is expected from building the region and not
  // from setting the shape.
  LogCapture log;
  e->AddComponent(trigger);
  EXPECT_EQ(trigger->GetRegion(), nullptr);
  EXPECT_TRUE(log.Contains("not finite"));
  for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.channel, kLogCh_Phys);
  // The recorder is not registered here; the step has to get through a trigger that has no region.
  EXPECT_EQ(Step(), Lines{});
}

TEST_F(PhysicsTriggerTest, ADestroyedOccupantLeavesAndTheRegionFollowsItsEntity) {
  CoPhysicsTrigger* trigger = MakeTrigger(vec3{0.f, 0.f, 0.f});
  CoPhysics* body = MakeBody("Gone", vec3{0.f, 0.f, 0.f});
  MakeBody("Far", vec3{10.f, 0.f, 0.f});
  EXPECT_EQ(Step(), Lines{"+Gone"});
  body->GetOwner()->Destroy();
  const Lines left = Step();
  ASSERT_EQ(left.size(), 1u);
  // The occupant is reported as left although its entity is gone, so listeners must expect a
  // handle that resolves to null.
  EXPECT_EQ(left[0], "-?");
  trigger->SetWorldPosition(vec3{10.f, 0.f, 0.f});
  // The trigger now stands around the second body, which enters in this step; its line is thrown
  // away. The next step must be silent because the body is already inside.
  Step();
  EXPECT_EQ(Step(), Lines{});
  EXPECT_TRUE(trigger->HasOccupants());
}

}  // namespace
