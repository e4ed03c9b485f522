// Gib data and dismemberment: reading and refusing the data, which parts a cut
// or a death takes, the gib and its kick, what gore changes (only what is
// drawn), hanging damaged parts and the damage states.
#include "combat/GibData.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>

#include "WeaponWorld.h"
#include "combat/CoProjectile.h"
#include "anim/CoSkeleton.h"
#include "anim/RigBuilder.h"
#include "anim/Skeleton.h"
#include "combat/FadeOut.h"
#include "physics/PhysicalSurfaceMap.h"
#include "scene/CoRenderMesh.h"
#include "script/LuaScriptState.h"
#include "support/LogCapture.h"
#include "world/EffectServices.h"
#include <lua.hpp>

namespace {

using combat_test::WeaponWorldTest;

// The grunt's parts in brief: every part cut at death, the arm first left
// hanging by a hit; and its two damage states, the second cutting the arm.
#define GRUNT_PARTS                                                                            \
  "DismembermentParts=["                                                                       \
  "DismembermentInfo{Joint=Head;Probability=1;RigidBody=@\"GibBox\";MeshSet=@\"GibMesh\";"     \
  "Lifetime=<1,3>;},"                                                                          \
  "DismembermentInfo{Joint=LArm;Probability=1;RigidBody=@\"GibBox\";MeshSet=@\"GibMesh\";"     \
  "DamagedMeshSet=@\"DamagedMesh\";StumpCapMeshSet=@\"CapMesh\";},"                            \
  "DismembermentInfo{Joint=LThigh;Probability=1;RigidBody=@\"GibBox\";MeshSet=@\"GibMesh\";}," \
  "DismembermentInfo{Joint=LShin;Probability=1;RigidBody=@\"GibBox\";MeshSet=@\"GibMesh\";}];"
// The order of the parts matters to the tests: they are picked by index (0 Head, 1 LArm, 2 LThigh,
// 3 LShin), and a death takes them in this order. Probability=1 leaves nothing to chance.
const char kGruntParts[] = "GibData{" GRUNT_PARTS "}";
// The adjacent literals join into one text. The thresholds are fractions of the health, so 50 of
// 100 reaches only the first state and 20 reaches the second, which cuts the arm.
const char kGruntGibs[] = "GibData{" GRUNT_PARTS
                          "DamageStates=[DamageState{Threshold=0.6;},"
                          "DamageState{Threshold=0.3;JointsToDismember=[LArm];}];}";

class GibDataTest : public WeaponWorldTest {
 public:
  // The names used by the gib texts are registered before any text is read, so that references
  // such as @"GibBox" resolve. The two rigid bodies also get real records, because a thrown gib
  // needs a shape and a mass.
  void SetUp() override {
    WeaponWorldTest::SetUp();
    // The manager's shutdown closes it.
    auto* names =
        new RsFakeContainer("gibs", {{"GibBox", physics::RigidBodyDescriptor()},
                                     {GibData::kUnitSphere, physics::RigidBodyDescriptor()},
                                     {"GibMesh", MeshSetDescriptor()},
                                     {"DamagedMesh", MeshSetDescriptor()},
                                     {"CapMesh", MeshSetDescriptor()},
                                     {"GibRig", RegisterRigResourceType()}});
    ASSERT_TRUE(names->EnsureRegistered());
    Rs_RegisterFileNames(0, names);
    // The records are the manager's, held while the test runs.
    for (const char* name : {"GibBox", GibData::kUnitSphere}) {
      RsHandle h = kRsNullHandle;
      rs_ref::FromName(&h, name, physics::RigidBodyDescriptor());
      ASSERT_TRUE(RsHandleIsValid(h)) << name;
      auto* record = new PhysicsRigidBody;
      // Bullet takes half extents, so this is a cube of side 0.2. At mass 1 its inertia is (0.04 +
      // 0.04) / 12, about 0.0067 on each axis, which is the tensor set below.
      record->m_pBtShape = new btBoxShape(btVector3(0.1f, 0.1f, 0.1f));
      record->m_params.fMass = 1.f;
      record->m_params.fFriction = 0.5f;
      record->m_params.vInertiaTensor = vec3{0.0067f, 0.0067f, 0.0067f};
      // Keeps one reference to the record for the length of the test; TearDown drops it.
      bodies.push_back(std::make_unique<RsRef<PhysicsRigidBody>>(h));
      rs_ref::SetObject(&h, physics::RigidBodyDescriptor(), record);
    }
    RigBuilder b;
    const struct {
      const char* name;
      // An index into this same table, or -1 for the root. Head and LArm both hang from Spine, and
      // LHand and LShin lie under LArm and LThigh, which gives the tests siblings, ancestors and
      // descendants.
      int parent;
    } joints[] = {{"Root", -1}, {"Spine", 0},  {"Head", 1}, {"LArm", 1},
                  {"LHand", 3}, {"LThigh", 0}, {"LShin", 5}};
    for (const auto& j : joints) {
      RigBuilder::Joint joint;
      joint.name.Assign(j.name);
      joint.parent = int16_t(j.parent);
      joint.bind = JointTransform::kIdentity;
      // Each joint sits 0.5 above its parent, so Head ends up 1.0 above Root.
      if (j.parent >= 0) joint.bind.translation = {0, 0.5f, 0, 0};
      b.joints.Add(joint);
    }
    b.levels[b.levelCount++] = 7;
    bodyRig.reset(b.Build("gib test"));
    // The gore option is static and some tests turn it off, so it is put back on both before and
    // after each test.
    CoDamageable::SetGoreEnabled(true);
  }
  void TearDown() override {
    CoDamageable::SetGoreEnabled(true);
    // The references are released while the base fixture still stands, before its own TearDown
    // runs.
    bodies.clear();
    WeaponWorldTest::TearDown();
  }
  // The caller owns the result, which is null when the data is refused. "test.Gibs" is the name
  // that the log lines give as the source.
  static GibData* Read(const char* text) {
    return ReadGibData(text, uint32_t(strlen(text)), "test.Gibs");
  }
  // A body of that mass (a rigid body, flesh or not) with the rig, a mesh and a
  // damageable cutting by `gibs` (taken).
  CoDamageable* Body(GibData* gibs, float mass = 50.f, bool flesh = true) {
    // Puts together what a cut works on: a rigid body for the mass and the material, a skeleton to
    // hide joints in, a mesh to draw, and last the damageable with its death table.
    Entity* e = Entity::Create(Name("Body"), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    CoPhysicsRigidBody* body = test_bodies::Box({0.4f, 1.f, 0.4f}, mass, {0, 1, 0});
    body->m_physicalMaterial = flesh ? kPMT_Flesh : kPMT_Dirt;
    e->AddComponent(body);
    auto* s = new (kMem_Entity) CoSkeleton;
    // The skeleton gets the rig as a plain pointer, so the fixture's rig has to outlive it.
    s->Init(bodyRig.get());
    e->AddComponent(s);
    e->AddComponent(new (kMem_Entity) CoRenderMesh);
    auto* d = new (kMem_Entity) CoDamageable;
    d->DeathResponses() = RsRef<DamageResponseTable>();
    d->DeathResponses().SetObject(Table(kDeathIdleTable));
    // The data must be in place before the damageable is attached, since attaching it is what
    // takes hold of the gibs' mesh sets.
    if (gibs) d->m_gibData.SetObject(gibs);
    e->AddComponent(d);
    return d;
  }
  // Finds the joint's index in the rig and reads the mark at that index in the master pose. The
  // index is not checked, so the name must be one of the rig's joints.
  static bool Hidden(CoDamageable* d, const char* joint) {
    auto* s = static_cast<CoSkeleton*>(d->GetOwner()->GetKnownComponent(kKC_Skeleton));
    const uint8_t j = s->GetRig()->FindJoint(Name(joint));
    return s->GetMasterSkeleton()->Pose().HiddenMarks()[j] != 0;
  }
  // Joins the recorded joints in the order they were cut, so comparing the string checks the order
  // and any repeats as well as the names.
  static std::string Cut(CoDamageable* d) {
    std::string out;
    for (const Name& n : d->m_dismemberedJoints)
      out += std::string(out.empty() ? "" : " ") + n.CStr();
    return out;
  }
  // Gives a reference into the body's own gib data. Tests that want a changed part take a copy of
  // it first.
  static const DismembermentInfo& Part(CoDamageable* d, uint32_t i) {
    return d->ResolveGibData()->m_dismembermentParts[i];
  }
  std::vector<std::unique_ptr<RsRef<PhysicsRigidBody>>> bodies;
  // Freed only with the fixture itself, after TearDown has run, because the bodies' skeletons
  // point at it.
  std::unique_ptr<Rig> bodyRig;
};

TEST_F(GibDataTest, DataReadsWithItsDefaultsAndPreparesGhostPartsOnce) {
  LogCapture log;
  std::unique_ptr<GibData> d(Read(kGruntGibs));
  // Good data must be read without a single line logged.
  EXPECT_TRUE(log.Lines().empty());
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->m_dismembermentParts.Count(), 4u);
  ASSERT_EQ(d->m_damageStates.Count(), 2u);
  const DismembermentInfo& head = d->m_dismembermentParts[0];
  EXPECT_EQ(head.m_collisionLayer, kLAYER_FastDebris);
  EXPECT_EQ(head.m_damageImpulseFraction, 0.5f);
  EXPECT_EQ(head.m_lifetime.min, 1.f);
  // The thigh gives no Lifetime, so 5 is the default maximum, while the head's own <1,3> is kept.
  EXPECT_EQ(d->m_dismembermentParts[2].m_lifetime.max, 5.f);
  EXPECT_EQ(head.m_dismembermentDirection.y, 1.f);
  // The text does not mention Cached; reading it prepared the parts and set the mark.
  EXPECT_TRUE(d->m_cached);
  EXPECT_STREQ(d->m_damageStates[1].m_jointsToDismember[0].CStr(), "LArm");

  // The direction is kept normalised; the old rig name reads and is never written.
  std::unique_ptr<GibData> e(
      Read("GibData{DismembermentParts=[DismembermentInfo{Joint=A;DismembermentDirection=<0,2,0>;"
           "CollisionLayer=kLAYER_Ghost;Bindpose=@\"GibRig\";}];}"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_dismembermentParts[0].m_dismembermentDirection.y, 1.f);
  // The ghost part names no rigid body, and the preparation fills in the one registered under
  // kUnitSphere.
  EXPECT_FALSE(e->m_dismembermentParts[0].m_rigidBody.IsNull());  // the unit sphere
  String text;
  WriteGibData(*e, text);
  EXPECT_EQ(std::string(text.CStr()).find("Bindpose"), std::string::npos);
  // Data that says it is prepared is left as it stands.
  std::unique_ptr<GibData> cached(Read(
      "GibData{Cached=1;DismembermentParts=[DismembermentInfo{CollisionLayer=kLAYER_Ghost;}];}"));
  ASSERT_NE(cached, nullptr);
  EXPECT_TRUE(cached->m_dismembermentParts[0].m_rigidBody.IsNull());
}

TEST_F(GibDataTest, BrokenDataIsRefusedNamingThePartAndTheValue) {
  struct Row {
    const char* text;
    const char* logged;
  };
  // Each row holds one fault, and the second string is what the log must contain to point at it.
  // Parts and states count from 0, so the unknown layer in the second entry is reported as "part
  // 1". A lifetime of <5,4> is finite but has its minimum above its maximum.
  const Row rows[] = {
      {"GibData{DismembermentParts=[DismembermentInfo{Joint=A;Mass=nan;}];}", "Mass"},
      {"GibData{DismembermentParts=[DismembermentInfo{Joint=A;Probability=inf;}];}", "Probability"},
      {"GibData{DismembermentParts=[DismembermentInfo{Joint=A;PosOffset=<0,nan,0>;}];}",
       "PosOffset"},
      {"GibData{DismembermentParts=[DismembermentInfo{Joint=A;Lifetime=<5,inf>;}];}", "Lifetime"},
      {"GibData{DismembermentParts=[DismembermentInfo{Joint=A;Lifetime=<5,4>;}];}",
       "Lifetime minimum"},
      {"GibData{DismembermentParts=[DismembermentInfo{Joint=A;},"
       "DismembermentInfo{CollisionLayer=kLAYER_Nowhere;}];}",
       "part 1"},
      {"GibData{DamageStates=[DamageState{Threshold=nan;}];}", "damage state 0"},
      {"Grunt{}", "not GibData"},
  };
  for (const Row& r : rows) {
    LogCapture log;
    GibData* d = Read(r.text);
    EXPECT_EQ(d, nullptr) << r.text;
    // Does nothing for the expected null; it frees the data should a row be accepted after all.
    delete d;
    EXPECT_GE(log.Count(r.logged), 1) << r.text;
    EXPECT_GE(log.Count("test.Gibs"), 1) << r.text;
  }
}

TEST_F(GibDataTest, ACutHidesAndRecordsTheJointAndThrowsAFadingGib) {
  CoDamageable* d = Body(Read(kGruntParts));
  // The death itself cuts nothing here, as the death table's state takes no parts unless a test
  // raises its count. The body only has to be dead for the unforced cut that follows.
  d->Kill(kDAMAGE_Normal, nullptr);
  // The zero vector is the hit's impulse, and the last argument says whether the cut is forced.
  Entity* gib = d->Dismember(Part(d, 0), {0, 0, 0}, false);
  ASSERT_NE(gib, nullptr);
  EXPECT_EQ(gib->GetBaseName(), Name("DismemberedPart"));
  EXPECT_TRUE(Hidden(d, "Head"));
  EXPECT_FALSE(Hidden(d, "LArm"));
  // The joint is recorded on the body, which is how later cuts know to refuse it.
  EXPECT_EQ(Cut(d), "Head");
  EXPECT_FALSE(gib->IsPersistent());
  auto* body = gib->GetComponent<CoPhysicsRigidBody>();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->GetCollisionLayer(), uint32_t(kLAYER_FastDebris));
  EXPECT_EQ(gib->GetComponent<CoProjectile>(), nullptr) << "no ramming damage: a plain body";
  auto* derez = gib->GetComponent<CoDerez>();
  ASSERT_NE(derez, nullptr);
  // The head's Lifetime is <1,3>: its minimum gives the least lifetime and, being under 2, the
  // fade's length too, while its maximum gives the start of the fade.
  EXPECT_EQ(derez->m_fadeDuration, 1.f);  // min(Lifetime.min, 2)
  EXPECT_EQ(derez->m_minLifetime, 1.f);
  EXPECT_EQ(derez->m_fadeStart, 3.f);
  EXPECT_TRUE(gib->GetComponent<CoRenderMesh>()->GetActive());
}

TEST_F(GibDataTest, ARammingGibFliesAsAProjectileOfTheBodysTeam) {
  const char gibs[] =
      "GibData{DismembermentParts=[DismembermentInfo{Joint=Head;Probability=1;"
      "RigidBody=@\"GibBox\";MeshSet=@\"GibMesh\";CharacterRammingDamage=30;}];}";
  CoDamageable* d = Body(Read(gibs));
  // The team has to be on the body before the cut, since the gib is given its team when it is
  // made.
  d->GetOwner()->AddComponent(new (kMem_Entity) CoTeam(TeamType(2)));
  d->Kill(kDAMAGE_Normal, nullptr);
  Entity* gib = d->Dismember(Part(d, 0), {0, 0, 0}, false);
  ASSERT_NE(gib, nullptr);
  auto* projectile = gib->GetComponent<CoProjectile>();
  // A CharacterRammingDamage above zero is what makes the gib a projectile instead of a plain
  // body.
  ASSERT_NE(projectile, nullptr);
  EXPECT_EQ(projectile->m_characterRammingDamage, 30.f);
  // Neither contact setting may be on: the piece has to go on tumbling after a hit instead of
  // vanishing or sticking.
  EXPECT_FALSE(projectile->m_destroyOnContact);
  EXPECT_FALSE(projectile->m_stickOnImpact);
  EXPECT_TRUE(projectile->m_ignoreAllies);
  // The dead body counts as the shooter, and together with ignoring allies this spares its own
  // team.
  EXPECT_EQ(projectile->GetShooter(), d->GetOwner());
  ASSERT_NE(gib->GetComponent<CoTeam>(), nullptr);
  EXPECT_EQ(gib->GetComponent<CoTeam>()->GetTeam(), TeamType(2));
}

TEST_F(GibDataTest, OnlyTheDeadOrALiveCutOrAForcedCutTakesAPart) {
  CoDamageable* d = Body(Read(kGruntParts));
  // The body is still alive and the cut is neither live nor forced, so it gives null and records
  // nothing.
  EXPECT_EQ(d->Dismember(Part(d, 0), {0, 0, 0}, false), nullptr);
  EXPECT_EQ(Cut(d), "");
  // The true forces the cut, which works on the living. An unknown joint gives null even so.
  EXPECT_NE(d->DismemberJoint(Name("Head"), true), nullptr);
  EXPECT_EQ(d->DismemberJoint(Name("Nowhere"), true), nullptr);
  DismembermentInfo live = Part(d, 2);
  // Set on a copy, so the body's data keeps its own part unchanged. With this flag a living body
  // loses the part without force.
  live.m_liveDismemberment = true;
  EXPECT_NE(d->Dismember(live, {0, 0, 0}, false), nullptr);
  // A part with a rig of its own is never cut.
  DismembermentInfo rigged = Part(d, 0);
  rigged.m_joint = Name("LArm");
  rigged.m_rig.SetName("GibRig");
  ASSERT_FALSE(rigged.m_rig.IsNull());
  // Force does not help here: a part that names a rig is refused before that matters, and LArm
  // stays out of the recorded joints.
  EXPECT_EQ(d->Dismember(rigged, {0, 0, 0}, true), nullptr);
  EXPECT_EQ(Cut(d), "Head LThigh");
}

TEST_F(GibDataTest, ACutJointItsAncestorsAndItsDescendantsRefuseAgain) {
  GibData* gibs = Read(kGruntParts);
  // Copied out before Body takes the data over.
  DismembermentInfo hand = gibs->m_dismembermentParts[1];
  hand.m_joint = Name("LHand");
  DismembermentInfo spine = hand;
  spine.m_joint = Name("Spine");
  CoDamageable* d = Body(gibs);
  d->Kill(kDAMAGE_Normal, nullptr);
  DismembermentInfo arm = Part(d, 1);
  // Without a damaged mesh set the arm comes off in one cut, with no hanging stage between.
  arm.m_damagedMeshSet = RsRef<MeshSet>();
  EXPECT_NE(d->Dismember(arm, {0, 0, 0}, false), nullptr);
  // The cut arm blocks its whole line: the hand below it has gone with it, and the spine above
  // would carry it off a second time. The arm itself is refused as already cut.
  EXPECT_EQ(d->Dismember(hand, {0, 0, 0}, false), nullptr);
  EXPECT_EQ(d->Dismember(spine, {0, 0, 0}, false), nullptr);
  EXPECT_EQ(d->Dismember(arm, {0, 0, 0}, false), nullptr);
  // Head shares only the parent Spine with the arm and is neither above nor below it, so it can
  // still go.
  EXPECT_NE(d->Dismember(Part(d, 0), {0, 0, 0}, false), nullptr);  // another line
  EXPECT_EQ(Cut(d), "LArm Head");
}

TEST_F(GibDataTest, TheGibIsKickedByTheHitOverTheBodysMass) {
  struct Row {
    float mass;
    float vz;
  };
  // Half of the impulse of 100, by the default fraction of 0.5, gives 50. The expected speeds are
  // 50 divided by 50, by 100 and by 1: a mass of 50 is used as it is, a nearly zero one counts as
  // 100 and one of 0.5 counts as 1.
  for (const Row& r : {Row{50.f, 1.f}, Row{0.0005f, 0.5f}, Row{0.5f, 50.f}}) {
    CoDamageable* d = Body(Read(kGruntParts), r.mass);
    d->Kill(kDAMAGE_Normal, nullptr);
    Entity* gib = d->Dismember(Part(d, 0), {0, 0, 100}, false);
    ASSERT_NE(gib, nullptr);
    // Read before the world steps, so gravity has not yet changed the speed and y is still 0.
    const vec3 v = gib->GetComponent<CoPhysicsRigidBody>()->GetVelocity();
    EXPECT_NEAR(v.x, 0.f, 1e-4f) << r.mass;
    EXPECT_NEAR(v.y, 0.f, 1e-4f) << r.mass;
    EXPECT_NEAR(v.z, r.vz, 1e-3f) << r.mass;
  }
}

TEST_F(GibDataTest, EveryGibMeshSetIsHeldWhileTheDamageableIsAttached) {
  CoDamageable* d = Body(Read(kGruntParts));
  // Head, the arm's three sets, the thigh and the shin, in the data's order; none
  // is loaded, so each holds its first level.
  std::string sets;
  // There is one entry per use and not per distinct set, so GibMesh, which all four parts name,
  // appears four times.
  for (const CoDamageable::GibMeshUse& use : d->m_gibMeshUses) {
    sets += std::string(sets.empty() ? "" : " ") + rs_ref::GetShortName(use.meshSet);
    EXPECT_EQ(use.lod, 0);
  }
  EXPECT_EQ(sets, "GibMesh GibMesh DamagedMesh CapMesh GibMesh GibMesh");
  // Removing the component must let go of all six uses at once.
  d->GetOwner()->DestroyComponent(d);
  EXPECT_TRUE(d->m_gibMeshUses.IsEmpty());
}

TEST_F(GibDataTest, ADeathTakesItsCountOfPartsAndGoreChangesOnlyWhatIsDrawn) {
  struct Row {
    int32_t joints;
    DamageTypes type;
    bool gore;
    const char* cut;
  };
  // A count of -1 sets no limit, 2 stops after the first two parts in the data's order, and 0
  // takes none. Deaths by falling or drowning take none whatever the count. The rows with gore on
  // and off expect the same cuts.
  const Row rows[] = {
      {-1, kDAMAGE_Normal, true, "Head LArm LThigh"},  // LShin lies under the thigh
      {-1, kDAMAGE_Normal, false, "Head LArm LThigh"},
      {2, kDAMAGE_Normal, true, "Head LArm"},
      {0, kDAMAGE_Normal, true, ""},
      {-1, kDAMAGE_Fall, true, ""},
      {-1, kDAMAGE_Drown, true, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.joints) + " " + std::to_string(int(r.type)) + " " +
                 std::to_string(r.gore));
    CoDamageable::SetGoreEnabled(r.gore);
    CoDamageable* d = Body(Read(kGruntParts));
    // The count is changed in the body's own death table before the kill, as the death reads it
    // from there. The cast relies on the first pair's response being a BaseState.
    auto* death = static_cast<DamageResponseTable*>(d->DeathResponses().Get());
    static_cast<CoDamageable::BaseState*>(death->m_damagePairs[0].m_response)
        ->m_maxJointsToDismember = r.joints;
    d->Kill(r.type, nullptr);
    EXPECT_EQ(Cut(d), r.cut);
    // The joint is hidden only when gore is on and something was cut; with gore off the record
    // still says "Head" but the body goes on showing it.
    EXPECT_EQ(Hidden(d, "Head"), r.gore && r.cut[0] != 0);
    // Every peer makes the same pieces: the caps exist with gore off, not drawn.
    EXPECT_EQ(d->m_spawnedEntities.Count(),
              std::string(r.cut).find("LArm") != std::string::npos ? 1u : 0u);
    for (EntityRef& cap : d->m_spawnedEntities)
      EXPECT_EQ(cap.Get()->GetComponent<CoRenderMesh>()->GetActive(), r.gore);
    World()->Step();
  }
}

TEST_F(GibDataTest, NotFleshShowsItsPartsWhateverTheGoreOption) {
  CoDamageable::SetGoreEnabled(false);
  // The last argument makes the body dirt instead of flesh, and the gore option applies to flesh
  // alone. With gore off, the gib is still drawn and the joint still hidden.
  CoDamageable* d = Body(Read(kGruntParts), 50.f, false);
  d->Kill(kDAMAGE_Normal, nullptr);
  Entity* gib = d->Dismember(Part(d, 0), {0, 0, 0}, false);
  ASSERT_NE(gib, nullptr);
  EXPECT_TRUE(gib->GetComponent<CoRenderMesh>()->GetActive());
  EXPECT_TRUE(Hidden(d, "Head"));
}

TEST_F(GibDataTest, AHitFirstLeavesADamagedPartHangingAndTheNextThrowsIt) {
  CoDamageable* d = Body(Read(kGruntParts));
  d->Kill(kDAMAGE_Normal, nullptr);
  // The arm has a damaged mesh set, so the first hit swaps it for a hanging piece and keeps that
  // in the list of dismembered parts.
  Entity* hanging = d->DismemberOnHit(Part(d, 1), {0, 0, 0});
  ASSERT_NE(hanging, nullptr);
  ASSERT_EQ(d->m_dismemberedParts.Count(), 1u);
  EXPECT_EQ(d->m_dismemberedParts[0].entity.Get(), hanging);
  // While it hangs, the piece has no body of its own to fall with and no fader to remove it.
  EXPECT_EQ(hanging->GetComponent<CoPhysicsRigidBody>(), nullptr);
  EXPECT_EQ(hanging->GetComponent<CoDerez>(), nullptr);
  EXPECT_NE(hanging->GetKnownComponent(kKC_Transform), nullptr);
  EXPECT_EQ(d->m_spawnedEntities.Count(), 1u);  // the stump cap
  World()->Step();
  Entity* flying = d->DismemberOnHit(Part(d, 1), {0, 0, 50});
  // The second hit makes no new entity. It takes the hanging one off the list and gives it a rigid
  // body and a fader.
  EXPECT_EQ(flying, hanging);
  EXPECT_EQ(d->m_dismemberedParts.Count(), 0u);
  EXPECT_NE(flying->GetComponent<CoPhysicsRigidBody>(), nullptr);
  EXPECT_NE(flying->GetComponent<CoDerez>(), nullptr);
  // Both hits together record the joint once.
  EXPECT_EQ(Cut(d), "LArm");
}

TEST_F(GibDataTest, TheJointEffectSitsAtTheCutJointInTheSecondWorld) {
  CoDamageable* d =
      Body(Read("GibData{DismembermentParts=[DismembermentInfo{Joint=Head;Probability=1;"
                "RigidBody=@\"GibBox\";MeshSet=@\"GibMesh\";JointEffect=@\"DirtFX\";"
                "JointEffectPosition=<0,0.25,0>;}];}"));
  d->Kill(kDAMAGE_Normal, nullptr);
  ASSERT_NE(d->Dismember(Part(d, 0), {0, 0, 0}, false), nullptr);
  SimWorld* second = SimulationManager::Instance().GetWorld(1);
  ASSERT_NE(second, nullptr);
  // The cut made one entity in the second world, with an automatic name.
  auto named = [](SimWorld* w) {
    Array<EntityRef> all(kMem_Temp1);
    w->CollectNamedEntities(all);
    Entity* found = nullptr;
    for (EntityRef& r : all)
      if (Entity* e = r.Get())
        if (strncmp(e->GetName().CStr(), "DismembermentEffect", 19) == 0) found = e;
    return found;
  };
  Entity* effect = named(second);
  ASSERT_NE(effect, nullptr);
  // The effect must not be in the body's own world as well.
  EXPECT_EQ(named(World()), nullptr);
  auto* t = static_cast<CoTransform*>(effect->GetKnownComponent(kKC_Transform));
  ASSERT_NE(t, nullptr);
  // The world position is worked out on request, so it is brought up to date before it is read.
  t->UpdateWorldTransform();
  // The body stands at (0, 1, 0), the head two joints of 0.5 above its root.
  const vec3 at = t->GetWorldPosition();
  EXPECT_NEAR(at.x, 0.f, 1e-4f);
  // The height adds up from the body at 1, the two joints of 0.5 and the effect's own offset of
  // 0.25: 1 + 1 + 0.25 = 2.25.
  EXPECT_NEAR(at.y, 2.25f, 1e-4f);
  EXPECT_NEAR(at.z, 0.f, 1e-4f);
}

// The effect calls a damage state makes, recorded: each effect a slot.
struct StateEffects {
  // The state is static because the service functions below capture nothing. Install resets the
  // counters, so each test starts from zero.
  static inline int created = 0, moves = 0;
  static inline vec3 at{0.f, 0.f, 0.f};
  static inline SlotArray<EffectInstance> slots{kMem_Container};
  static void Install() {
    created = moves = 0;
    EffectServices s;
    s.create = [](const RsRef<Effect>&, vec3 position, float, const quat&, int32_t, Entity*,
                  uint32_t, float, bool) {
      // Counted first, so that the made-up pointer below starts at 1 and is never null. It only
      // fills a slot and is never followed here.
      ++created;
      at = position;
      const SlotHandle<EffectInstance> slot =
          slots.Add(reinterpret_cast<EffectInstance*>(uintptr_t(created)));
      return EffectHandle{slot.array, int32_t(slot.index), int32_t(slot.generation)};
    };
    // Removing the slot makes the handles to it stop resolving, which is how later moves of a
    // finished effect go uncounted.
    s.release = [](const EffectHandle& h, bool) { slots.Remove(h.Slot()); };
    s.setTransform = [](const EffectHandle& h, const quat&, vec3 position) {
      // Only a handle that still resolves counts as a move, so the counter stands still once the
      // effect is let go.
      if (h.Resolve()) ++moves, at = position;
    };
    EffectServices::Install(s);
  }
  static void Uninstall() {
    // Destroyed and built again in place to empty the slots. The rebuild is needed because the
    // static array is destroyed once more when the program ends.
    slots.~SlotArray();
    new (&slots) SlotArray<EffectInstance>(kMem_Container);
    EffectServices::Install(EffectServices{});
  }
};

TEST_F(GibDataTest, TheDamageStateEffectFollowsItsJointEveryTickUntilTheDeathLetsItGo) {
  StateEffects::Install();
  CoDamageable* d =
      Body(Read("GibData{DamageStates=[DamageState{Threshold=0.6;Effect=@\"DirtFX\";"
                "EffectJoint=Head;}];}"));
  // 50 of 100 is 0.5, under the threshold of 0.6, so the state is entered and its effect created.
  d->SetCurrentHealth(50.f);
  d->UpdateDamageState();
  ASSERT_EQ(StateEffects::created, 1);
  auto* body = d->GetOwner()->GetComponent<CoPhysicsRigidBody>();
  // Moving the body by 3 along x shows that the effect's place is worked out again each tick and
  // not kept from its creation.
  body->SetWorldPosition({3.f, 1.f, 0.f});
  World()->Step();
  EXPECT_GE(StateEffects::moves, 1);
  EXPECT_NEAR(StateEffects::at.x, 3.f, 1e-3f);  // the head rides with the body
  // The count up to the death is kept, so that a single further move would show as a difference.
  const int moves = StateEffects::moves;
  d->Kill(kDAMAGE_Normal, nullptr);  // the death lets the effect finish
  World()->Step();
  EXPECT_EQ(StateEffects::moves, moves);
  StateEffects::Uninstall();
}

TEST_F(GibDataTest, DamageStatesFollowTheHealthAndCutOnlyOnTheWayDown) {
  CoDamageable* d = Body(Read(kGruntGibs));
  EXPECT_EQ(d->m_currentDamageState, -1);
  // Past both thresholds at once: only the second state applies, and cuts its arm.
  d->SetCurrentHealth(20.f);
  d->UpdateDamageState();
  // At 0.2 both thresholds are passed, and the state is the index of the deepest one. The texture
  // state is one higher, which leaves 0 free for no damage.
  EXPECT_EQ(d->m_currentDamageState, 1);
  EXPECT_EQ(d->m_damageTextureState, 2);
  EXPECT_EQ(Cut(d), "LArm");
  d->SetCurrentHealth(50.f);
  d->UpdateDamageState();
  // At 0.5 the health is above 0.3 again but still under 0.6, so the state goes back to the first.
  EXPECT_EQ(d->m_currentDamageState, 0);
  d->SetCurrentHealth(100.f);
  d->UpdateDamageState();
  EXPECT_EQ(d->m_currentDamageState, -1);
  // Setting the state directly would cut its joints again, but LArm is already recorded, so the
  // list still holds it once.
  d->SetDamageState(1);  // asked again; the recorded joint refuses
  EXPECT_EQ(Cut(d), "LArm");
  d->SetDamageState(-1);
  EXPECT_EQ(d->m_currentDamageState, -1);
}

TEST_F(GibDataTest, TheScriptCutsAJointByNameFromTheLiving) {
  CoDamageable* d = Body(Read(kGruntParts));
  // The script finds its target by the entity's name.
  d->GetOwner()->SetName(Name("Victim"));
  lua_State* L = LuaNewEngineState();
  LuaOpenMainStateLibraries(L);
  // Each call is wrong in one way: no joint, a number for the joint, an unknown joint, an unknown
  // entity and one argument too many. None may raise a Lua error, so luaL_dostring still gives 0,
  // and none may cut.
  for (const char* code :
       {"game.DismemberJoint('Victim')", "game.DismemberJoint('Victim', 3)",
        "game.DismemberJoint('Victim', 'Nowhere')", "game.DismemberJoint('Nobody', 'Head')",
        "game.DismemberJoint('Victim', 'Head', 1)"})
    EXPECT_EQ(luaL_dostring(L, code), 0) << code;
  EXPECT_EQ(Cut(d), "");
  EXPECT_EQ(luaL_dostring(L, "game.DismemberJoint('Victim', 'Head')"), 0);
  lua_close(L);
  // The script's cut is forced, so the joint goes while the body lives on.
  EXPECT_FALSE(d->IsDead());
  EXPECT_EQ(Cut(d), "Head");
}

}  // namespace
