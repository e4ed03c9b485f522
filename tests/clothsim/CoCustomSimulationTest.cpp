/*
 * Builds cloth and hair simulations from set-ups and checks the stages from resource text to
 * running chains. The fixture gives the tests a world, a resource manager and one figure rig;
 * ReadData and WriteData turn text into data and back, Install hands data to the resource manager,
 * and Attach puts a component on a new figure, which builds one chain for each set-up it accepts.
 * SimAt then reaches a chain's particles and constraints. Data switches are requested first and
 * carried out later by ApplyPendingSwitch or a tick, and the holder counts of the resource entries
 * show which data the component keeps.
 */
#include "clothsim/CoCustomSimulation.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/AnimStartup.h"
#include "anim/CoSkeleton.h"
#include "anim/Rig.h"
#include "anim/RigBuilder.h"
#include "anim/Skeleton.h"
#include "clothsim/SimulationData.h"
#include "clothsim/Verlet.h"
#include "core/Thread.h"
#include "reflect/CompiledAttributes.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "script/LuaScriptState.h"
#include "script/RTTIObjectGlue.h"
#include "support/LogCapture.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

using SimSetup = CoCustomSimulation::Setup;

struct FigureJoint {
  std::string name, parent;
  vec3 at;
};

// A figure with every kind of set-up's joints: a tail, a belt, a ring, three
// hair strands, a skirt of strands 5, 4 and 5, and a hook.
std::vector<FigureJoint> FigureJoints() {
  std::vector<FigureJoint> j = {{"Root", "", {0, 0, 0}},
                                {"Pelvis", "Root", {0, 1, 0}},
                                {"Spine1", "Pelvis", {0, 0.3f, 0}},
                                {"Head", "Spine1", {0, 0.4f, 0}},
                                {"HairRoot", "Head", {0, 0.1f, 0}},
                                {"Hook", "Root", {0, 0.5f, 1}}};
  auto strand = [&](const std::string& base, const std::string& root, int from, int to, vec3 first,
                    vec3 step) {
    // Joint numbers run from `from` to `to`; the first hangs on `root` at `first`, the others lie
    // one `step` from the joint before. Tail 1 to 10 gives Tail1 under Pelvis, then Tail2 under
    // Tail1.
    for (int i = from; i <= to; ++i)
      j.push_back({base + std::to_string(i), i == from ? root : base + std::to_string(i - 1),
                   i == from ? first : step});
  };
  strand("Tail", "Pelvis", 1, 10, {0, 0, -0.1f}, {0, -0.02f, -0.1f});
  strand("Belt", "Pelvis", 1, 6, {0.17f, 0, 0.1f}, {-0.06f, -0.05f, 0.02f});
  strand("Ring", "Spine1", 0, 4, {0, 0.1f, 0.14f}, {0.06f, 0.02f, 0});
  strand("HairA", "HairRoot", 1, 3, {0, 0, -0.08f}, {0, -0.07f, 0});
  strand("HairB", "HairRoot", 1, 3, {0.07f, 0, 0}, {0, -0.07f, 0});
  strand("HairC", "HairRoot", 1, 3, {-0.07f, 0, 0}, {0, -0.07f, 0});
  strand("SkirtA", "Pelvis", 1, 5, {0, 0, 0.15f}, {0, -0.1f, 0.02f});
  strand("SkirtB", "Pelvis", 1, 4, {0.15f, 0, 0}, {0.02f, -0.1f, 0});
  strand("SkirtC", "Pelvis", 1, 5, {-0.15f, 0, 0}, {-0.02f, -0.1f, 0});
  return j;
}

std::unique_ptr<Rig> MakeFigureRig(const std::vector<FigureJoint>& joints) {
  RigBuilder b;
  for (const FigureJoint& s : joints) {
    RigBuilder::Joint j;
    j.name.Assign(s.name.c_str());
    j.parent = -1;
    // Only joints already added are searched, so a parent has to stand earlier in the list; a name
    // not found leaves the joint a root with parent -1.
    for (uint32_t k = 0; k < b.joints.Count(); ++k)
      if (s.parent == b.joints[k].name.CStr()) j.parent = int16_t(k);
    j.bind = JointTransform::kIdentity;
    j.bind.translation = {s.at.x, s.at.y, s.at.z, 0};
    b.joints.Add(j);
  }
  b.levelCount = 1;
  b.levels[0] = uint8_t(b.joints.Count());
  return std::unique_ptr<Rig>(b.Build("figure"));
}

// The text read as a SimulationData; null when it does not read.
std::unique_ptr<SimulationData> ReadData(const std::string& text) {
  return std::unique_ptr<SimulationData>(static_cast<SimulationData*>(
      Rs_LoadTextResource(text.c_str(), uint32_t(text.size()), SimulationDataDescriptor())));
}

std::string WriteData(const SimulationData& data) {
  TextOutputDataStream out;
  SimulationData::WriteText(&data, out);
  return out.GetText().CStr();
}

struct CustomSimFixture : ::testing::Test {
  static void SetUpTestSuite() {
    InitMainThread();
    InitAnimGlobals();
    RegisterSimulationDataType();
  }
  void SetUp() override {
    // An instance manager that is already there is used as it is; otherwise the fixture makes one,
    // which goes with the fixture.
    if (!Rs_InstanceMgr::Get()) resources = std::make_unique<Rs_InstanceMgr>();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    world = SimulationManager::Instance().GetWorld(0);
    rig = MakeFigureRig(FigureJoints());
  }
  void TearDown() override {
    // The worlds go down before the data: components give up their hold as their entities go, and
    // the loop below expects none left.
    SimulationManager::Instance().FlushDeletedEntities();
    Domain::ShutdownDomains();
    SimulationManager::Instance().Shutdown();
    // Anonymous instances stay until unloaded by hand.
    Rs_InstanceMgr* manager = Rs_InstanceMgr::Get();
    for (const RsRef<SimulationData>& ref : installed) {
      const uint32_t index = RsHandleIndex(ref.GetHandle());
      // The references in `installed` do not count as holders, so 0 is reachable while they still
      // exist.
      EXPECT_EQ(manager->GetEntry(index)->Holders(), 0u) << "a holder is left";
      manager->RunUnloadStep(index, SimulationDataDescriptor(), false, false);
    }
    installed.clear();
  }
  Entity* MakeEntity(const char* name, const Rig* withRig) {
    Entity* entity = Entity::Create(Name(name), world);
    Domain::GetKnown(kKD_Debug)->AddEntity(entity);
    entity->AddComponent(new (kMem_Entity) CoTransform);
    auto* skeleton = new (kMem_Entity) CoSkeleton;
    skeleton->Init(withRig);
    entity->AddComponent(skeleton);
    return entity;
  }
  // A component holding `setups` (or the data's), attached to a new figure.
  CoCustomSimulation* Attach(std::vector<SimSetup*> setups,
                             const RsRef<SimulationData>* data = nullptr) {
    Entity* entity = MakeEntity("Figure", rig.get());
    auto* sim = new (kMem_Entity) CoCustomSimulation;
    Array<SimSetup*> list(kMem_Container);
    for (SimSetup* s : setups) list.Add(s);
    sim->SetSetupList(list);
    // The data is set before the component joins the entity, since joining is what applies it and
    // builds the chains.
    if (data) sim->SetSimData(*data);
    entity->AddComponent(sim);
    return sim;
  }
  RsRef<SimulationData> Install(const std::string& text) {
    RsRef<SimulationData> ref;
    auto data = ReadData(text);
    EXPECT_TRUE(data) << text;
    if (data) ref.SetObject(data.release());
    installed.push_back(ref);
    return ref;
  }
  std::vector<RsRef<SimulationData>> installed;
  std::unique_ptr<Rs_InstanceMgr> resources;
  SimWorld* world = nullptr;
  std::unique_ptr<Rig> rig;
};

// Allocated here and not deleted by the tests that pass it to Attach, as the component takes it
// over.
SimSetup* ChainSetup(const char* base, uint32_t first, uint32_t last) {
  auto* s = new (kMem_VerletSim) SimSetup;
  s->m_baseJoint = Name(base);
  s->m_firstJoint = first;
  s->m_lastJoint = last;
  return s;
}

template <class T>
T* StrandSetup(const char* root, std::vector<const char*> strands) {
  auto* s = new (kMem_VerletSim) T;
  s->m_hairRoot = Name(root);
  for (const char* n : strands) s->m_hairStrands.Add(Name(n));
  return s;
}

VerletSim& SimAt(CoCustomSimulation* sim, uint32_t chain) { return *sim->Chains()[chain]->sim; }

// ---- Set-ups and their build ----

using SimulationSetupTest = CustomSimFixture;

TEST_F(SimulationSetupTest, ARingPinsEachParticleAndHoldsItNearTheCentre) {
  auto* ring = new (kMem_VerletSim) CoCustomSimulation::RingSetup;
  ring->m_baseJoint = Name("Ring");
  ring->m_firstJoint = 0;
  ring->m_lastJoint = 4;
  EXPECT_TRUE(ring->m_isRing);
  CoCustomSimulation* sim = Attach({ring});
  ASSERT_EQ(sim->Chains().Count(), 1u);
  VerletSim& v = SimAt(sim, 0);
  ASSERT_EQ(v.ParticleCount(), 5u);
  ASSERT_EQ(v.m_pins.Count(), 5u);  // the root's and four of 0.1
  ASSERT_EQ(v.m_rangeConstraints.Count(), 4u);
  for (uint32_t i = 1; i < 5; ++i) {
    EXPECT_EQ(v.m_pins[i].weight, 0.1f);
    // Range i - 1 belongs to particle i and ties it to the centre, particle 0. For Ring1, at
    // (0.06, 0.02, 0) from Ring0, the distance is 0.0632, so the allowed span is 0.0569 to 0.0696.
    const VerletRange& r = v.m_rangeConstraints[i - 1];
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(r.b, int16_t(i));
    const float d = vec3::Distance(v.RestPositions()[0].xyz(), v.RestPositions()[i].xyz());
    EXPECT_NEAR(r.minLength, 0.9f * d, 1e-5f);
    EXPECT_NEAR(r.maxLength, 1.1f * d, 1e-5f);
    EXPECT_EQ(r.stiffness, 0.5f);
  }
}

TEST_F(SimulationSetupTest, ClothPanelsJoinNeighbouringStrandsOnly) {
  auto* cloth =
      StrandSetup<CoCustomSimulation::ClothSetup>("Pelvis", {"SkirtA", "SkirtB", "SkirtC"});
  cloth->m_panelStiff = 0.5f;
  EXPECT_TRUE(cloth->m_isHair && cloth->m_isCloth);
  CoCustomSimulation* sim = Attach({cloth});
  ASSERT_EQ(sim->Chains().Count(), 1u);
  VerletSim& v = SimAt(sim, 0);
  // Strands 5, 4, 5 start at particles 1, 6 and 10.
  std::vector<std::pair<int, int>> panels;
  for (const VerletStick& s : v.m_stickConstraints)
    if (s.stiffness == 0.5f) panels.push_back({s.a, s.b});
  // Partners have the same place in their strands: 2 in A meets 7 in B. The first row (1, 6, 10)
  // is left unjoined, A's and C's fifth particles find no fifth in B, and C is not joined back to
  // A.
  const std::vector<std::pair<int, int>> expected = {{2, 7},  {3, 8},  {4, 9},
                                                     {7, 11}, {8, 12}, {9, 13}};
  EXPECT_EQ(panels, expected);
}

TEST_F(SimulationSetupTest, LoopEndsAndTheSingleValuedSwitches) {
  auto* taut = ChainSetup("Belt", 1, 6);
  taut->m_isLoop = true;
  taut->m_tautConstraint = 0.5f;
  // Runs over the same joints as the taut loop, but with no taut constraint and IsFixedEnd off it
  // gets a second pin, on its last particle.
  auto* posed = ChainSetup("Belt", 1, 6);
  posed->m_isLoop = true;
  posed->m_isFixedEnd = false;
  auto* calm = StrandSetup<CoCustomSimulation::HairSetup>("HairRoot", {"HairA", "HairB", "HairC"});
  calm->m_windSpeedMult = 0.0f;
  calm->m_hairPoseWeight = 0.0f;
  auto* windy = StrandSetup<CoCustomSimulation::HairSetup>("HairRoot", {"HairA", "HairB", "HairC"});
  auto* damped = ChainSetup("Tail", 1, 10);
  damped->m_rootDamping = {0.2f, 0.2f, 0.2f};
  CoCustomSimulation* sim = Attach({taut, posed, calm, windy, damped});
  ASSERT_EQ(sim->Chains().Count(), 5u);
  EXPECT_EQ(SimAt(sim, 0).m_pins.Count(), 1u) << "a taut loop gets no end pin";
  const VerletSim& p = SimAt(sim, 1);
  ASSERT_EQ(p.m_pins.Count(), 2u);
  EXPECT_EQ(p.m_pins[1].particle, 5);
  ASSERT_GE(p.m_pins[1].frame, 1);
  // A pin's frame is one more than the index into JointList, hence the - 1. Belt1 to Belt6 are
  // particles 0 to 5, so the end pin on 5 follows Belt6.
  EXPECT_STREQ(rig->JointName(sim->JointList()[uint32_t(p.m_pins[1].frame) - 1]), "Belt6");
  const vec4 off = SimAt(sim, 2).m_swayVector, on = SimAt(sim, 3).m_swayVector;
  // A wind multiplier of 0 removes the sway that `windy`, left at its defaults, shows in x.
  EXPECT_EQ(off.x, 0.0f);
  EXPECT_EQ(off.y, 0.0f);
  EXPECT_NE(on.x, 0.0f);
  EXPECT_EQ(sim->Chains()[2]->weight, 0.0f);
  EXPECT_EQ(sim->Chains()[3]->weight, 1.0f);
  const VerletSim& d = SimAt(sim, 4);
  for (vec3 v : {d.m_rootDamping, d.m_rootRotationDamping}) {
    EXPECT_EQ(v.x, 0.2f);
    EXPECT_EQ(v.y, 0.2f);
    EXPECT_EQ(v.z, 0.2f);
  }
}

TEST_F(SimulationSetupTest, CollidersTakeTheirJointsFrameOrAreDropped) {
  auto* s = ChainSetup("Tail", 1, 10);
  // An empty joint name is valid and gives frame -1, while a name the rig lacks drops the
  // collider. That leaves two of the three spheres, with Head's moved up to index 1.
  s->m_sphereColliders.Add({{{0, 0, 0}, 0.1f}, Name()});
  s->m_sphereColliders.Add({{{0, 0, 0}, 0.1f}, Name("NoSuchJoint")});
  s->m_sphereColliders.Add({{{0, 0.1f, 0}, 0.2f}, Name("Head")});
  // The normal of length 2 arrives scaled to 1, while the distance of 3 stays as given and is not
  // halved.
  s->m_planeColliders.Add({{{0, 2, 0}, 3}, Name()});
  CoCustomSimulation* sim = Attach({s});
  const VerletSim& v = SimAt(sim, 0);
  ASSERT_EQ(v.m_sphereColliders.Count(), 2u);
  EXPECT_EQ(v.m_sphereColliders[0].frame, -1);
  ASSERT_GE(v.m_sphereColliders[1].frame, 1);
  EXPECT_STREQ(rig->JointName(sim->JointList()[uint32_t(v.m_sphereColliders[1].frame) - 1]),
               "Head");
  ASSERT_EQ(v.m_planeColliders.Count(), 1u);
  EXPECT_EQ(v.m_planeColliders[0].normal.y, 1.0f);
  EXPECT_EQ(v.m_planeColliders[0].offset, 3.0f);
}

TEST_F(SimulationSetupTest, ConstraintsReachTheChainAndBadEntriesAreDroppedWithALine) {
  auto* s = ChainSetup("Tail", 1, 10);
  // Tail1 to Tail10 are particles 0 to 9. Where entries come in pairs below, the one with an index
  // outside that range or with an unknown joint is dropped alone, and its neighbour stays.
  s->m_stickConstraints.Add({1, 2, 0.5f, 1.0f});
  s->m_stickConstraints.Add({1, 10, 0.5f, 1.0f});  // past the last particle (9)
  s->m_restPosConstraints.Add({9, 0.3f, {0, 0, 0}});
  s->m_restPosConstraints.Add({-1, 0.3f, {0, 0, 0}});
  s->m_fixedConstraints.Add({4, {0, 0, 0}, 0.5f, Name("Pelvis")});
  s->m_fixedConstraints.Add({4, {0, 0, 0}, 0.5f, Name("NoSuchJoint")});
  s->m_planeConstraints.Add({3, {0, 1, 0, 0}, 0.5f, Name()});
  s->m_distanceConstraints.Add({5, {0, 0, 0}, 0.2f, 7.0f});
  s->m_worldConstraints.Add(9);
  s->m_worldConstraints.Add(12);
  // Here the whole set-up is refused rather than one entry: its joints run backwards, and the next
  // one carries a damping of NaN.
  auto* backwards = ChainSetup("Tail", 6, 2);
  auto* strange = ChainSetup("Tail", 1, 10);
  strange->m_damping = NAN;
  auto* hair = StrandSetup<CoCustomSimulation::HairSetup>("HairRoot", {"HairA", "HairB", "HairC"});
  Array<float> longList(kMem_Container), pin(kMem_Container);
  for (float w : {0.5f, 0.5f, 0.5f}) longList.Add(w);  // a strand of 3 takes 2
  pin.Add(0.0f);
  pin.Add(0.25f);
  hair->m_hairRestConstraints.Add(longList);
  hair->m_hairRestConstraints.Add(pin);
  hair->m_hairRestConstraints.Add(pin);
  // The capture has to stand before Attach, which is when the set-ups are built and the lines
  // written.
  LogCapture log;
  CoCustomSimulation* sim = Attach({s, backwards, strange, hair});
  ASSERT_EQ(sim->Chains().Count(), 2u) << "the backward and the non-finite set-ups are refused";
  const VerletSim& v = SimAt(sim, 0);
  ASSERT_EQ(v.m_stickConstraints.Count(), 1u);
  EXPECT_EQ(v.m_stickConstraints[0].b, 2);
  EXPECT_EQ(v.m_pins.Count(), 3u);  // the root's, the rest pin and the fixed one on Pelvis
  EXPECT_EQ(v.m_planeConstraints.Count(), 1u);
  EXPECT_EQ(v.m_anchorConstraints.Count(), 1u);
  ASSERT_EQ(v.m_worldPins.Count(), 1u);
  // A world pin starts without effect, at weight 0, until an external constraint uses it.
  EXPECT_EQ(v.m_worldPins[0].weight, 0.0f);
  EXPECT_EQ(v.m_worldPins[0].invWeight, 1.0f);
  // Strand A: particles 2 and 3 pinned, the third weight dropped; B and C:
  // their second particle only (weight 0 adds nothing).
  std::vector<int> pinned;
  // The strands start at particles 1, 4 and 7, and a list's first weight goes to the strand's
  // second particle. So 0.5 and 0.5 land on 2 and 3, and the 0.25 in second place lands on 6 and
  // 9.
  for (const VerletPin& p : SimAt(sim, 1).m_pins)
    if (p.weight == 0.5f || p.weight == 0.25f) pinned.push_back(p.particle);
  ASSERT_GE(pinned.size(), 4u);
  EXPECT_EQ(std::vector<int>(pinned.begin(), pinned.begin() + 4), (std::vector<int>{2, 3, 6, 9}));
  for (const char* line :
       {"StickConstraints: particle outside the chain: 10",
        "RestPosConstraints: particle outside the chain: -1",
        "WorldConstraints: particle outside the chain: 12", "refused, LastJoint below FirstJoint",
        "refused, a value is not finite", "longer than the strand less one: 3"})
    EXPECT_TRUE(log.Contains(line)) << line;
  for (const auto& l : log.Lines())
    if (l.text.find("simulation data") != std::string::npos) {
      EXPECT_EQ(l.channel, kLogCh_Sim);
    }
}

TEST_F(SimulationSetupTest, ACloneCopiesEveryFieldAndItsKind) {
  auto* hair = StrandSetup<CoCustomSimulation::HairSetup>("HairRoot", {"HairA", "HairB"});
  hair->m_hairStiff = 0.3f;
  hair->m_sphereColliders.Add({{{1, 2, 3}, 0.5f}, Name("Head")});
  hair->m_ragdollExcluded.Add(Name("Spine1"));
  // The clone and the original are both freed here, one by the unique_ptr and one by delete, so
  // they must not share storage.
  std::unique_ptr<SimSetup> copy(hair->Clone());
  EXPECT_EQ(copy->GetType(), hair->GetType());
  EXPECT_TRUE(copy->m_isHair);
  EXPECT_FALSE(copy->m_isCloth);
  EXPECT_EQ(copy->m_hairStiff, 0.3f);
  ASSERT_EQ(copy->m_hairStrands.Count(), 2u);
  EXPECT_EQ(copy->m_hairStrands[1], Name("HairB"));
  ASSERT_EQ(copy->m_sphereColliders.Count(), 1u);
  EXPECT_EQ(copy->m_sphereColliders[0].joint, Name("Head"));
  ASSERT_EQ(copy->m_ragdollExcluded.Count(), 1u);
  delete hair;
}

// ---- The resource and its text ----

using SimulationDataTest = CustomSimFixture;

TEST_F(SimulationDataTest, EmptyTextsGiveTheDefaults) {
  for (const char* text : {"SimulationData{}", "{Setups=[];}"}) {
    auto data = ReadData(text);
    ASSERT_TRUE(data) << text;
    EXPECT_EQ(data->setups.Count(), 0u) << text;
    EXPECT_TRUE(data->ragdollCollision) << text;
    EXPECT_TRUE(data->ragdollExcluded.IsEmpty()) << text;
    EXPECT_EQ(data->animPriority, kAP_Simulation) << text;
  }
  EXPECT_STREQ(SimulationDataDescriptor()->GetExtension(), "SimDt");
}

TEST_F(SimulationDataTest, ASetUpListKeepsEachSetUpOnceAndFreesOnlyTheDropped) {
  // Under ASan a set-up freed while kept, or dropped and not freed, fails here.
  SimulationData data;
  auto* a = new (kMem_VerletSim) CoCustomSimulation::RingSetup;
  auto* b = new (kMem_VerletSim) CoCustomSimulation::HairSetup;
  auto* c = new (kMem_VerletSim) CoCustomSimulation::ClothSetup;
  Array<SimSetup*> list(kMem_Container);
  // Nulls are skipped and a repeat counts once, at its first place: b, null, a, b, c, a becomes b,
  // a, c.
  for (SimSetup* s : std::initializer_list<SimSetup*>{b, nullptr, a, b, c, a}) list.Add(s);
  data.SetSetupList(list);
  ASSERT_EQ(data.setups.Count(), 3u);
  EXPECT_EQ(data.setups[0], b);
  EXPECT_EQ(data.setups[1], a);
  EXPECT_EQ(data.setups[2], c);
  auto* d = new (kMem_VerletSim) CoCustomSimulation::RingSetup;
  list.Clear();
  // c is in the old list and the new one, so it has to survive the exchange at the same address,
  // while d is taken over and the repeated c is ignored.
  list.Add(c);
  list.Add(d);
  list.Add(c);
  data.SetSetupList(list);  // a and b go
  ASSERT_EQ(data.setups.Count(), 2u);
  EXPECT_EQ(data.setups[0], c);
  EXPECT_EQ(data.setups[1], d);
}

TEST_F(SimulationDataTest, TuplesReadWithOrWithoutTheirOuterAngles) {
  // A tuple's outer angle brackets may be missing: [1,2,0.5,1] is one stick of four values. Inner
  // ones stay, so 4,0.25,<0,0,1> is a full entry after a bracketed one. A last comma with nothing
  // behind it stands for an empty joint name, as in the plane constraint.
  auto data = ReadData(
      "SimulationData{Setups=[CoCustomSimulation::Setup{BaseJoint=Tail;"
      "StickConstraints=[1,2,0.5,1];"
      "RestPosConstraints=[<3,0.5,<1,2,3>>,4,0.25,<0,0,1>];"
      "FixedConstraints=[<2,<0,1,0>,0.5,Pelvis>];"
      "PlaneConstraints=[3,<0,1,0,0.5>,0.75,];"
      "DistanceConstraints=[<5,<0,0,0>,0.2,7>];"
      "SphereColliders=[<<<0,0,0>,0.1>,>,<<1,1,1>,0.2>,Head];"
      "CapsuleColliders=[<<<0,0,0>,<0,1,0>,0.1>,Spine1>];"
      "PlaneColliders=[<<0,2,0>,3>,];WorldConstraints=[5];RagdollExcluded=[Spine1,Head];}];}");
  ASSERT_TRUE(data);
  ASSERT_EQ(data->setups.Count(), 1u);
  const SimSetup& s = *data->setups[0];
  ASSERT_EQ(s.m_stickConstraints.Count(), 1u);
  EXPECT_EQ(s.m_stickConstraints[0].a, 1);
  EXPECT_EQ(s.m_stickConstraints[0].b, 2);
  EXPECT_EQ(s.m_stickConstraints[0].rest, 0.5f);
  EXPECT_EQ(s.m_stickConstraints[0].stiffness, 1.0f);
  ASSERT_EQ(s.m_restPosConstraints.Count(), 2u);
  EXPECT_EQ(s.m_restPosConstraints[0].offset.z, 3.0f);
  EXPECT_EQ(s.m_restPosConstraints[1].particle, 4);
  ASSERT_EQ(s.m_fixedConstraints.Count(), 1u);
  EXPECT_EQ(s.m_fixedConstraints[0].joint, Name("Pelvis"));
  ASSERT_EQ(s.m_planeConstraints.Count(), 1u);
  EXPECT_EQ(s.m_planeConstraints[0].plane.w, 0.5f);
  EXPECT_TRUE(s.m_planeConstraints[0].joint.IsEmpty());
  ASSERT_EQ(s.m_distanceConstraints.Count(), 1u);
  EXPECT_EQ(s.m_distanceConstraints[0].parameter, 7.0f);
  ASSERT_EQ(s.m_sphereColliders.Count(), 2u);
  // The first sphere ends in a bare comma, so its joint is empty, and the unbracketed second one
  // starts right after it.
  EXPECT_TRUE(s.m_sphereColliders[0].joint.IsEmpty());
  EXPECT_EQ(s.m_sphereColliders[0].sphere.radius, 0.1f);
  EXPECT_EQ(s.m_sphereColliders[1].joint, Name("Head"));
  ASSERT_EQ(s.m_capsuleColliders.Count(), 1u);
  EXPECT_EQ(s.m_capsuleColliders[0].capsule.b.y, 1.0f);
  ASSERT_EQ(s.m_planeColliders.Count(), 1u);
  EXPECT_EQ(s.m_planeColliders[0].plane.d, 3.0f);
  EXPECT_EQ(s.m_ragdollExcluded.Count(), 2u);
  // Written back in full form, the text reads to the same text.
  const std::string text = WriteData(*data);
  EXPECT_NE(text.find("StickConstraints=[<1,2,0.5,1>]"), std::string::npos) << text;
  // The empty joint keeps its comma, as the stream keeps a trailing null.
  EXPECT_NE(text.find("SphereColliders=[<<<0,0,0>,0.1>,,>,<<<1,1,1>,0.2>,Head>]"),
            std::string::npos)
      << text;
  auto again = ReadData(text);
  ASSERT_TRUE(again);
  // The second text must match the first, so nothing written is lost or altered when it is read
  // back.
  EXPECT_EQ(WriteData(*again), text);
}

TEST_F(SimulationDataTest, EveryClassKeepsItsKeysAndKind) {
  // The last set-up carries HairPoseWeight although its class does not take that key; reading goes
  // on and the field keeps its -1.
  auto data = ReadData(
      "SimulationData{AnimPriority=kAP_Simulation;Debug=1;RagdollCollision=0;"
      "RagdollExcluded=[Spine1];Setups=["
      "CoCustomSimulation::RingSetup{BaseJoint=Ring;LastJoint=4;CenterToRingMaxLen=1.3;},"
      "CoCustomSimulation::HairSetup{HairRoot=HairRoot;HairStrands=[HairA];"
      "HairRestConstraints=[[0.5,0.25]];ScaleChainLengths=1;},"
      "CoCustomSimulation::ClothSetup{ClothRoot=Pelvis;ClothStrands=[SkirtA,SkirtB];"
      "PanelStiff=0.5;HairPoseWeight=0.3;}];}");
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->debug);
  EXPECT_FALSE(data->ragdollCollision);
  ASSERT_EQ(data->setups.Count(), 3u);
  const SimSetup &ring = *data->setups[0], &hair = *data->setups[1], &cloth = *data->setups[2];
  EXPECT_TRUE(ring.m_isRing);
  EXPECT_EQ(ring.m_centerToRingMaxLen, 1.3f);
  EXPECT_TRUE(hair.m_isHair);
  ASSERT_EQ(hair.m_hairRestConstraints.Count(), 1u);
  EXPECT_EQ(hair.m_hairRestConstraints[0].Count(), 2u);
  EXPECT_TRUE(hair.m_scaleChainLengths);
  EXPECT_TRUE(cloth.m_isCloth);
  // ClothRoot and ClothStrands are the text's names for the fields that a hair set-up fills from
  // HairRoot and HairStrands.
  EXPECT_EQ(cloth.m_hairRoot, Name("Pelvis"));
  EXPECT_EQ(cloth.m_hairStrands.Count(), 2u);
  EXPECT_EQ(cloth.m_hairPoseWeight, -1.0f) << "a cloth set-up has no HairPoseWeight key";
  const std::string text = WriteData(*data);
  // The search starts at ClothSetup, the last set-up written, because the hair set-up before it
  // rightly writes HairRoot.
  EXPECT_EQ(text.find("HairRoot", text.find("ClothSetup")), std::string::npos) << text;
  auto again = ReadData(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(WriteData(*again), text);
}

TEST_F(SimulationDataTest, BadTextIsReportedAndLeavesNoObject) {
  // `line` is a piece of the expected log text; when it is empty, a logged line of whatever
  // wording is enough.
  struct Case {
    std::string text, line;
  };
  // An unknown class, a list without its bracket, a text cut off, a list left open, and two texts
  // nested 10000 deep, which must end in a report rather than exhaust the stack.
  const Case cases[] = {
      {"SimulationData{Setups=[CoCustomSimulation::Nothing{}];}", "CoCustomSimulation::Nothing"},
      {"SimulationData{RagdollExcluded=Spine1;}", "Expected token '[', got 'S'"},
      {"SimulationData{Setups=[CoCustomSimulation::Setup{BaseJoint=Tail;", ""},
      {"SimulationData{RagdollExcluded=[Spine1;}", ""},
      {"SimulationData{Setups=[" + std::string(10000, '[') + "];}", ""},
      {"SimulationData{Setups=[" +
           [] {
             std::string deep;
             for (int i = 0; i < 10000; ++i) deep += "CoCustomSimulation::Setup{StickConstraints=[";
             return deep;
           }() +
           "];}",
       ""},
  };
  for (const Case& c : cases) {
    LogCapture log;
    auto data = ReadData(c.text);
    EXPECT_FALSE(data) << c.text.substr(0, 80);
    EXPECT_GT(log.Count(), 0u) << c.text.substr(0, 80);
    if (!c.line.empty()) {
      EXPECT_TRUE(log.Contains(c.line)) << c.line;
    }
  }
  // Compiled, a list without its bracket fails with the compiler's words.
  LogCapture log;
  TextInputDataStream in("RagdollExcluded=Spine1;", 0);
  const Attribute* attribute = FindAttribute("RagdollExcluded", SimulationData::GetAttributes());
  ASSERT_NE(attribute, nullptr);
  String key;
  // Reading the key moves the stream past it, so that Compile starts at the value, where it wants
  // a '[' and meets Spine1.
  in.ReadKeyString(key);
  CompiledWords words;
  Array<uint8_t> bytes(kMem_Container);
  EXPECT_FALSE(attribute->Compile(words, bytes, in));
  EXPECT_TRUE(log.Contains("expected token '[', got something else"));
}

// ---- The component ----

using CoCustomSimulationTest = CustomSimFixture;

// The belt's six joints make particles 0 to 5, so its WorldConstraints entry of 5 is the last one.
// The priority and the excluded joint differ from the defaults of empty data, so finding them on
// the component shows that they came from here.
const char kTwoChains[] =
    "SimulationData{Setups=[CoCustomSimulation::Setup{BaseJoint=Tail;FirstJoint=1;LastJoint=10;},"
    "CoCustomSimulation::Setup{BaseJoint=Belt;FirstJoint=1;LastJoint=6;IsLoop=1;IsFixedEnd=0;"
    "WorldConstraints=[5];}];RagdollExcluded=[Head];AnimPriority=kAP_Gesture;}";
// Shares the tail joints with kTwoChains, has no belt and adds a hair strand: one chain to carry
// over, one to drop and one to start afresh.
const char kTailOnly[] =
    "SimulationData{Setups=[CoCustomSimulation::Setup{BaseJoint=Tail;FirstJoint=1;LastJoint=10;"
    "Damping=0.9;},CoCustomSimulation::HairSetup{HairRoot=HairRoot;HairStrands=[HairA];}];}";

TEST_F(CoCustomSimulationTest, AttachingAppliesItsDataAndBuildsIt) {
  const RsRef<SimulationData> data = Install(kTwoChains);
  auto* own = ChainSetup("Ring", 0, 4);  // replaced by the data's
  CoCustomSimulation* sim = Attach({own}, &data);
  ASSERT_EQ(sim->Setups().Count(), 2u);
  EXPECT_EQ(sim->Chains().Count(), 2u);
  EXPECT_EQ(sim->m_animPriority, int32_t(kAP_Gesture));
  ASSERT_EQ(sim->m_ragdollExcludedNames.Count(), 1u);
  EXPECT_FALSE(sim->IsInactive());
  EXPECT_NE(sim->Setups()[0], data.Get()->setups[0]) << "the component holds clones";
  Rs_InstanceEntry* entry = Rs_InstanceMgr::Get()->GetEntry(RsHandleIndex(data.GetHandle()));
  // The count is taken while the component is attached; destroying its owner has to lower it by
  // exactly one.
  const uint32_t holders = entry->Holders();
  sim->GetOwner()->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  EXPECT_EQ(entry->Holders(), holders - 1);
}

TEST_F(CoCustomSimulationTest, ASwitchKeepsPlaceAndVelocityByJointAndHoldsOnlyTheCurrentData) {
  const RsRef<SimulationData> first = Install(kTwoChains), second = Install(kTailOnly);
  CoCustomSimulation* sim = Attach({}, &first);
  for (int i = 0; i < 5; ++i) sim->Tick(1.0f / 30.0f);
  // Marked places and a velocity for the tail's particles.
  for (uint32_t i = 1; i < 10; ++i) {
    // Present and previous positions 0.1 apart in y stand for a velocity, as Verlet integration
    // derives it from the two.
    SimAt(sim, 0).Positions()[i] = {float(i), 2.0f, 3.0f, 0.0f};
    SimAt(sim, 0).PrevPositions()[i] = {float(i), 1.9f, 3.0f, 0.0f};
  }
  // Nothing is to be switched yet: asking for the current data and asking with a null reference
  // both leave things as they are.
  sim->SetSimulationData(first);
  EXPECT_FALSE(sim->ApplyPendingSwitch()) << "the current data is no switch";
  sim->SetSimulationData(RsRef<SimulationData>());
  EXPECT_TRUE(sim->GetPendingData() == first) << "a null reference is ignored";
  sim->SetSimulationData(second);
  // Set to 0 so that the 2 read further down has to come from the switch.
  sim->SetSettleFrames(0);
  Rs_InstanceEntry* a = Rs_InstanceMgr::Get()->GetEntry(RsHandleIndex(first.GetHandle()));
  Rs_InstanceEntry* b = Rs_InstanceMgr::Get()->GetEntry(RsHandleIndex(second.GetHandle()));
  // Counted with the request already made, so the changes by one below belong to the switch alone.
  const uint32_t heldA = a->Holders(), heldB = b->Holders();
  ASSERT_TRUE(sim->ApplyPendingSwitch());
  EXPECT_EQ(a->Holders(), heldA - 1);
  EXPECT_EQ(b->Holders(), heldB + 1);
  EXPECT_TRUE(sim->GetSimData() == second);
  EXPECT_FALSE(sim->ApplyPendingSwitch()) << "one switch a request";
  ASSERT_EQ(sim->Chains().Count(), 2u);
  EXPECT_EQ(sim->GetSettleFrames(), 2);
  EXPECT_FALSE(sim->IsInactive());
  EXPECT_NE(sim->GetBlendNode(), nullptr);
  VerletSim& tail = SimAt(sim, 0);
  // The new set-up's damping sits beside the old motion: the chain follows the new data, and the
  // particles' places are carried over.
  EXPECT_EQ(tail.m_damping, 0.9f);
  for (uint32_t i = 1; i < 10; ++i) {
    EXPECT_EQ(tail.Positions()[i].x, float(i));
    EXPECT_EQ(tail.PrevPositions()[i].y, 1.9f);
    EXPECT_EQ(tail.Positions()[i].w, 0.0f);
  }
  // The hair is new: its particles start at rest.
  const VerletSim& hair = SimAt(sim, 1);
  for (uint32_t i = 0; i < hair.ParticleCount(); ++i)
    EXPECT_EQ(hair.Positions()[i].y, hair.RestPositions()[i].y);
  // Catch-up steps only for a chain with particles new to it: the tail, carried
  // whole, must not run twenty frames' motion in one.
  EXPECT_EQ(tail.m_forcedSteps, 0u);
  EXPECT_EQ(hair.m_forcedSteps, 20u);
  // Two requests before a tick: the last one is the switch.
  sim->SetSimulationData(first);
  sim->SetSimulationData(second);
  // The second data is already current, and being asked for last it cancels the request for the
  // first.
  EXPECT_FALSE(sim->ApplyPendingSwitch());
  sim->SetSimulationData(second);
  sim->SetSimulationData(first);
  sim->Tick(1.0f / 30.0f);
  EXPECT_TRUE(sim->GetSimData() == first);
  EXPECT_EQ(sim->Chains().Count(), 2u);
  EXPECT_EQ(a->Holders(), heldA);
  EXPECT_EQ(b->Holders(), heldB);
  for (int i = 0; i < 30; ++i) sim->Tick(1.0f / 30.0f);
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t i = 0; i < SimAt(sim, c).ParticleCount(); ++i)
      EXPECT_TRUE(std::isfinite(SimAt(sim, c).Positions()[i].x));
}

TEST_F(CoCustomSimulationTest, ABeltEndFollowsAHookUntilItsEntityGoes) {
  const RsRef<SimulationData> data = Install(kTwoChains);
  CoCustomSimulation* sim = Attach({}, &data);
  Entity* anchor = MakeEntity("Anchor", rig.get());
  auto* t = static_cast<CoTransform*>(anchor->GetKnownComponent(kKC_Transform));
  t->SetWorldPosition({1, 0, 0});
  // The second argument picks the chain, 1 being the belt. The tail at 0 has no world pin to use,
  // so the same request is ignored there.
  sim->AddExternalConstraint({0, 0, 0}, 1, anchor, Name("Hook"));
  sim->AddExternalConstraint({0, 0, 0}, 0, anchor, Name("Hook"));         // no world pin
  sim->AddExternalConstraint({0, 0, 0}, 1, anchor, Name("NoSuchJoint"));  // no joint
  sim->AddExternalConstraint({0, 0, 0}, 7, anchor, Name("Hook"));         // no chain
  ASSERT_EQ(sim->ExternalConstraints().Count(), 1u);
  const VerletSim& belt = SimAt(sim, 1);
  ASSERT_EQ(belt.m_worldPins.Count(), 1u);
  EXPECT_EQ(belt.m_worldPins[0].weight, 1.0f);
  // The hook at (0, 0.5, 1) in the anchor's model, the anchor one metre along x.
  EXPECT_NEAR(belt.m_worldPins[0].position.x, 1.0f, 1e-5f);
  EXPECT_NEAR(belt.m_worldPins[0].position.y, 0.5f, 1e-5f);
  EXPECT_NEAR(belt.m_worldPins[0].position.z, 1.0f, 1e-5f);
  // Particle 5 has its own pose pin too, as the belt is a loop without a fixed end. It gives way,
  // 0 against the world pin's 1, or the two would pull the end to different places.
  for (const VerletPin& p : belt.m_pins)
    if (p.particle == 5) {
      EXPECT_EQ(p.weight, 0.0f);
    }
  for (int i = 0; i < 10; ++i) sim->Tick(1.0f / 30.0f);
  anchor->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  // The tick after the flush finds the anchor gone and swaps the weights back, so the belt's end
  // returns to its pose pin.
  sim->Tick(1.0f / 30.0f);
  EXPECT_EQ(belt.m_worldPins[0].weight, 0.0f);
  for (const VerletPin& p : belt.m_pins)
    if (p.particle == 5) {
      EXPECT_EQ(p.weight, 1.0f);
    }
}

TEST_F(CoCustomSimulationTest, TheScriptFunctionTakesFourToSevenArguments) {
  const RsRef<SimulationData> data = Install(kTwoChains);
  CoCustomSimulation* sim = Attach({}, &data);
  Entity* anchor = MakeEntity("Anchor", rig.get());
  lua_State* L = LuaNewEngineState();
  LuaOpenMainStateLibraries(L);
  lua_getglobal(L, "game");
  lua_getfield(L, -1, "AddExternalSimConstraint");
  ASSERT_TRUE(lua_isfunction(L, -1));
  // luaL_ref takes the function off the stack and keeps it from collection; the pop after it
  // removes the `game` table.
  const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pop(L, 1);
  // Each number codes one argument: 0 the figure's name, 1 the anchor's, 2 the joint name, and
  // from 10 up a number less 10, so 11 passes chain 1 and 13 passes 3.
  auto call = [&](std::vector<int> layout) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    const int base = lua_gettop(L);
    for (int kind : layout) {
      if (kind == 0) lua_pushstring(L, sim->GetOwner()->GetName().CStr());
      else if (kind == 1) lua_pushstring(L, anchor->GetName().CStr());
      else if (kind == 2) lua_pushstring(L, "Hook");
      else lua_pushnumber(L, kind - 10);
    }
    lua_call(L, int(layout.size()), LUA_MULTRET);
    // `base` is the function's own slot, and the call replaces function and arguments by its
    // results. With base at 1 and no results the top is 0, giving 0 - 1 + 1 = 0.
    const int results = lua_gettop(L) - base + 1;
    lua_settop(L, base - 1);
    return results;
  };
  // Three arguments are too few and eight too many; both are ignored without raising an error,
  // which lua_call would not catch.
  EXPECT_EQ(call({0, 11, 1}), 0);
  EXPECT_EQ(call({0, 11, 1, 2, 10, 10, 10, 10}), 0);
  EXPECT_EQ(call({11, 11, 1, 2}), 0);  // not an entity first
  EXPECT_TRUE(sim->ExternalConstraints().IsEmpty());
  EXPECT_EQ(call({0, 11, 1, 2}), 0);
  ASSERT_EQ(sim->ExternalConstraints().Count(), 1u);
  const vec3 offset = sim->ExternalConstraints()[0].offset;
  EXPECT_EQ(offset.x, 0.0f);
  EXPECT_EQ(offset.y, 0.0f);
  EXPECT_EQ(offset.z, 0.0f);
  // The offset's parts may be left off from the end: 12 and 13 pass x = 2 and y = 3, and the
  // missing z becomes 0.
  EXPECT_EQ(call({0, 11, 1, 2, 12, 13}), 0);
  ASSERT_EQ(sim->ExternalConstraints().Count(), 2u);
  EXPECT_EQ(sim->ExternalConstraints()[1].offset.y, 3.0f);
  EXPECT_EQ(sim->ExternalConstraints()[1].offset.z, 0.0f);
  luaL_unref(L, LUA_REGISTRYINDEX, fn);
  lua_close(L);
}

TEST_F(CoCustomSimulationTest, AClonePicksTheSetUpsTheOtherRigHas) {
  const RsRef<SimulationData> data = Install(kTwoChains);
  CoCustomSimulation* sim = Attach({}, &data);
  // Has no tail joints, so the tail set-up is left out; two belt joints are enough to keep the
  // belt, though it runs to Belt6.
  auto hook = MakeFigureRig({{"Root", "", {0, 0, 0}},
                             {"Hook", "Root", {0, 1, 0}},
                             {"Belt1", "Root", {0, 1, 0}},
                             {"Belt2", "Belt1", {0, -0.1f, 0}}});
  Entity* other = MakeEntity("Other", hook.get());
  std::unique_ptr<CoCustomSimulation> some(
      sim->CloneForSkeleton(SkeletonComponentOf(other)->GetMasterSkeleton()));
  ASSERT_EQ(some->Setups().Count(), 1u);
  EXPECT_EQ(some->Setups()[0]->m_baseJoint, Name("Belt"));
  // The clone holds a picked list of set-ups, so it carries no reference to the data, which would
  // bring the full list back on attaching.
  EXPECT_TRUE(some->GetSimData().IsNull());
  ASSERT_EQ(some->m_ragdollExcludedNames.Count(), 1u);
  std::unique_ptr<CoCustomSimulation> all(
      sim->CloneForSkeleton(SkeletonComponentOf(sim->GetOwner())->GetMasterSkeleton()));
  EXPECT_EQ(all->Setups().Count(), 2u);
  // A rig with the root alone fits neither set-up, which gives a component without set-ups, not a
  // null.
  auto bare = MakeFigureRig({{"Root", "", {0, 0, 0}}});
  Entity* none = MakeEntity("None", bare.get());
  std::unique_ptr<CoCustomSimulation> empty(
      sim->CloneForSkeleton(SkeletonComponentOf(none)->GetMasterSkeleton()));
  EXPECT_TRUE(empty->Setups().IsEmpty());
}

}  // namespace
