// Placed objects becoming entities: list order, names that objects use to find
// one another while they are made (on demand, mutually, across a nested spawn),
// objects without prototype or with broken placements, and occluder entities.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../WorldTestClasses.h"
#include "reflect/ReflectRegistration.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/EntityRefText.h"
#include "world/Prototype.h"
#include "world/PrototypeCompiler.h"
#include "world/PrototypeRsMgr.h"
#include "world/components/CoOccluder.h"
#include "world/level/Level.h"

namespace {

// A component holding a handle read from its prototype's body, by name.
class LevelTestCoLink : public Component {
  RTTI_DECLARE_CLASS(LevelTestCoLink)

 public:
  // The prototype text gives a name, which is resolved while the component is being made. During a
  // spawn that lookup can reach an object of the list that has no entity yet, and the tests here
  // build on that.
  EntityRef m_target;
};
RTTI_DEFINE_CLASS(LevelTestCoLink, Component, kMem_Entity)
void LevelTestCoLink::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, LevelTestCoLink, m_target, "Target");
}

// Spawns the list the test set when it joins an entity: a spawn inside a spawn.
const Array<PlacedObject*>* g_nestedList = nullptr;
class LevelTestCoNest : public Component {
  RTTI_DECLARE_CLASS(LevelTestCoNest)

 public:
  void OnAttach() override {
    // Runs while the outer SpawnObjects is still going through its list. The nested list must not
    // contain an object with this component, or the spawns would never end.
    if (g_nestedList) Level::SpawnObjects(*g_nestedList, {0, 0, 0}, nullptr, nullptr);
  }
};
RTTI_DEFINE_CLASS(LevelTestCoNest, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(LevelTestCoNest)

class SpawnCountingRules : public GameRules {
 public:
  // Counts finished spawn calls and not objects, so a nested spawn adds one of its own and an
  // empty list still adds one.
  void OnLevelObjectsSpawned() override { ++m_spawns; }
  int m_spawns = 0;
};

// Keeps the placed objects in memory and passes them straight to Level, so no level file is
// needed. The session carries the counting rules to the spawn code.
class LevelSpawnTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    RegisterLevelTypes();
    static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(LevelTestCoLink),
                                              RTTI_CLASS_ENTRY(LevelTestCoNest)};
    // Static, so the two classes are registered once per process although SetUp runs for each
    // test; later tests only check the stored result.
    static const bool registered = RegisterClasses("level spawn tests", kClasses);
    ASSERT_TRUE(registered);
    Prototype::RegisterBaseEntity();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    m_oldDir = cwd;
    // The prototype file is loaded by a relative path, so the temporary directory becomes the
    // working directory until TearDown changes back.
    ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    m_dir.Write(
        "Data/Level.proto",
        "Prototype Plain : BaseEntity { Add CoTransform; }\n"
        "Prototype ToB : BaseEntity { Add CoTransform; Add LevelTestCoLink { Target = B; } }\n"
        "Prototype ToA : BaseEntity { Add CoTransform; Add LevelTestCoLink { Target = A; } }\n"
        "Prototype ToDup : BaseEntity { Add LevelTestCoLink { Target = Dup; } }\n"
        "Prototype ToGate : BaseEntity { Add LevelTestCoLink { Target = NAV_Gate; } }\n"
        "Prototype ToOld : BaseEntity { Add LevelTestCoLink { Target = Old; } }\n"
        "Prototype ToNobody : BaseEntity { Add LevelTestCoLink { Target = Nobody; } }\n"
        "Prototype Nester : BaseEntity { Add LevelTestCoNest; }\n");
    ASSERT_TRUE(PrototypeRsMgr::LoadFile("Data/Level.proto"));
    ASSERT_NE(RTTIPrototype::Find("Plain"), nullptr);
    SessionManager::Instance().AddSession(&m_session);
  }
  void TearDown() override {
    // The pointer refers to an array local to a test, which is gone by now. The list is then freed
    // before the objects it points to, and the prototypes are unloaded last, after the entities
    // and objects that use them.
    g_nestedList = nullptr;
    m_list.Free();
    m_objects.clear();
    SimulationManager::Instance().FlushDeletedEntities();
    Domain::ShutdownDomains();
    WorldTest::TearDown();
    SessionManager::Instance().RemoveSession(&m_session);
    PrototypeRsMgr::UnloadAll();
    EXPECT_EQ(chdir(m_oldDir.c_str()), 0);
  }

  // A placed object appended to `list` (the fixture's own by default).
  PlacedObject* Place(const char* name, const char* prototype, vec3 position = {0, 0, 0},
                      Array<PlacedObject*>* list = nullptr) {
    // The objects are owned through unique_ptr, so their addresses stay the same when the vector
    // grows, and the lists and the caller can hold plain pointers.
    m_objects.push_back(std::make_unique<PlacedObject>());
    PlacedObject* o = m_objects.back().get();
    o->name = Name(name);
    o->position = position;
    if (prototype) {
      o->prototype = RTTIPrototype::Find(prototype);
      EXPECT_NE(o->prototype, nullptr) << prototype;
      if (o->prototype) o->prototype->AddRef();
    }
    (list ? list : &m_list)->Add(o);
    return o;
  }
  // Null means that there is no entity, no link component or no resolved target. A test that
  // expects null should also know that the entity exists.
  static Entity* Target(Entity* e) {
    auto* link = e ? e->GetComponent<LevelTestCoLink>() : nullptr;
    return link ? link->m_target.Get() : nullptr;
  }
  static Entity* Named(const char* name) {
    return SimulationManager::Instance().FindEntityByName(Name(name));
  }

  TempDir m_dir;
  std::string m_oldDir;
  std::vector<std::unique_ptr<PlacedObject>> m_objects;
  // Only pointers; m_objects owns what they point to, so clearing this list deletes nothing.
  Array<PlacedObject*> m_list{kMem_Level};
  SpawnCountingRules m_rules;
  GameSession m_session{&m_rules};
};

TEST_F(LevelSpawnTest, ObjectsBecomeEntitiesAndFindEachOtherByName) {
  Entity* old = MakeEntity("Old");
  old->SetName(Name("Old"));
  PlacedObject* box = Place("Box", "Plain", {1, 2, 3});
  box->objectId = 7;
  // The value decides persistence for the single object, even though the domain below holds
  // persistent entities. "Seeker" keeps the default value and is persistent.
  box->value = 0;  // not persistent
  Place("Dup", "Plain");
  Place("ToDupEarly", "ToDup");  // the table holds the later "Dup" already
  Place("Dup", "Plain", {5, 0, 0});
  Place("Seeker", "ToGate");
  Place("NAV_Gate", "Plain");
  Place("NAV_Unused", "Plain");
  Place("Bare", nullptr);
  Place("FindsOld", "ToOld");
  Place("FindsNobody", "ToNobody");
  Domain* domain = new (kMem_Entity) Domain(Name("Spawned"));
  domain->SetContainsPersistentEntities(true);
  Array<EntityRef> out(kMem_Entity);
  // The origin is added to each position: "Box" goes from (1, 2, 3) to (11, 2, 3), and the later
  // "Dup" from x 5 to x 15.
  Level::SpawnObjects(m_list, {10, 0, 0}, domain, &out);

  Entity* made = Named("Box");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetLevelObjectId(), 7);
  EXPECT_FALSE(made->IsPersistent());
  EXPECT_EQ(made->GetDomain(), domain);
  EXPECT_EQ(made->GetWorld(), World(0));
  const vec3 p = made->GetComponent<CoTransform>()->GetWorldPosition();
  EXPECT_EQ(p.x, 11.0f);
  EXPECT_EQ(p.y, 2.0f);
  EXPECT_EQ(p.z, 3.0f);
  EXPECT_TRUE(Named("Seeker")->IsPersistent());

  // The later of two objects of one name answers lookups of that name.
  Entity* laterDup = Named("Dup");
  ASSERT_NE(laterDup, nullptr);
  EXPECT_EQ(laterDup->GetComponent<CoTransform>()->GetWorldPosition().x, 15.0f);
  EXPECT_EQ(Target(Named("ToDupEarly")), laterDup);
  // "NAV_" objects are made only on demand.
  ASSERT_NE(Named("NAV_Gate"), nullptr);
  EXPECT_EQ(Target(Named("Seeker")), Named("NAV_Gate"));
  EXPECT_EQ(Named("NAV_Unused"), nullptr);
  // Names outside the list come from the worlds.
  EXPECT_EQ(Target(Named("FindsOld")), old);
  EXPECT_EQ(Target(Named("FindsNobody")), nullptr);
  EXPECT_EQ(Named("Bare"), nullptr);

  // Both "Dup" objects, in list order; NAV_Gate made on demand, in its place.
  std::vector<std::string> names;
  // The order is that of the list, not of creation: "ToDupEarly" needs the later "Dup" before its
  // turn comes, yet that "Dup" is still fourth.
  for (EntityRef& ref : out) names.push_back(ref.Get()->GetName().CStr());
  EXPECT_EQ(names, (std::vector<std::string>{"Box", "Dup", "ToDupEarly", "Dup", "Seeker",
                                             "NAV_Gate", "FindsOld", "FindsNobody"}));
  EXPECT_EQ(m_rules.m_spawns, 1);

  // The lookups end with the spawn.
  for (const char* name : {"Box", "Old", "Nobody", ""}) {
    Entity* found = nullptr;
    // Refused even for "Box", which was in the list, and "Old", which is still alive: the table
    // answers only during a spawn.
    EXPECT_FALSE(Level::FindObjectEntity(Name(name), &found)) << name;
  }
  // The handles are dropped before the domain is deleted. The test made the domain and passed it
  // in, so it also has to delete it.
  out.Free();
  delete domain;
}

TEST_F(LevelSpawnTest, ObjectsNamingEachOtherGetTheUnfinishedEntity) {
  Place("A", "ToB");
  Place("B", "ToA");
  // Making A asks for B, which is made at once and asks for A in turn. The lookup has to return
  // the A under construction; making another would repeat without end.
  Level::SpawnObjects(m_list, {0, 0, 0}, nullptr, nullptr);
  Entity* a = Named("A");
  Entity* b = Named("B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Target(a), b);
  EXPECT_EQ(Target(b), a);  // taken while A was still being built
}

TEST_F(LevelSpawnTest, ANestedSpawnHandsTheLookupsBack) {
  Array<PlacedObject*> nested(kMem_Level);
  Place("Inner", "Plain", {0, 0, 0}, &nested);
  g_nestedList = &nested;
  // The order matters: "Nester" runs the inner spawn first, and only then does "Seeker" look up
  // its gate, so the lookup fails if the inner spawn cleared the outer table.
  Place("Nester", "Nester");
  Place("Seeker", "ToGate");
  Place("NAV_Gate", "Plain");
  Level::SpawnObjects(m_list, {0, 0, 0}, nullptr, nullptr);
  ASSERT_NE(Named("Inner"), nullptr);
  // After the inner spawn the outer one still finds its "NAV_" object.
  ASSERT_NE(Named("NAV_Gate"), nullptr);
  EXPECT_EQ(Target(Named("Seeker")), Named("NAV_Gate"));
  EXPECT_EQ(m_rules.m_spawns, 2);
  Entity* found = nullptr;
  EXPECT_FALSE(Level::FindObjectEntity(Name("Seeker"), &found));
}

TEST_F(LevelSpawnTest, ObjectsWithBrokenPlacementsAreSkippedByName) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each of the three has one broken field, a NaN or an infinity, so position, rotation and scale
  // are checked separately.
  Place("BadPosition", "Plain", {nan, 0, 0});
  Place("BadRotation", "Plain")->rotation = {0, inf, 0, 1};
  Place("BadScale", "Plain")->scale = nan;
  Place("Good", "Plain");
  LogCapture log;
  Array<EntityRef> out(kMem_Entity);
  Level::SpawnObjects(m_list, {0, 0, 0}, nullptr, &out);
  for (const char* name : {"BadPosition", "BadRotation", "BadScale"}) {
    EXPECT_EQ(Named(name), nullptr) << name;
    EXPECT_TRUE(log.Contains(std::string("'") + name + "' skipped")) << name;
  }
  ASSERT_EQ(out.Count(), 1u);
  EXPECT_EQ(out[0].Get(), Named("Good"));
  // An origin that is not finite breaks every placement.
  m_list.Clear();
  Place("Far", "Plain");
  Level::SpawnObjects(m_list, {inf, 0, 0}, nullptr, nullptr);
  EXPECT_EQ(Named("Far"), nullptr);
  out.Free();
}

TEST_F(LevelSpawnTest, AnEmptyListSpawnsNothingButTellsTheRules) {
  Array<EntityRef> out(kMem_Entity);
  // The entry already in the array must survive, because a spawn appends to `out` and does not
  // clear it.
  out.Add(EntityRef(MakeEntity("Kept")));
  Level::SpawnObjects(m_list, {0, 0, 0}, nullptr, &out);
  EXPECT_EQ(out.Count(), 1u);
  EXPECT_EQ(m_rules.m_spawns, 1);
  out.Free();
}

TEST_F(LevelSpawnTest, OccludersTakeTheirFlagsBoxAndPlace) {
  struct Case {
    uint32_t flags;
    bool object, shadow;
  };
  // Bit 8 makes an object occluder and bit 16 a shadow occluder, so 24 is both. With 0 the entity
  // is still made, with both flags off.
  const Case cases[] = {{8, true, false}, {16, false, true}, {24, true, true}, {0, false, false}};
  Array<OccluderRecord> records(kMem_Level);
  for (const Case& c : cases) {
    OccluderRecord* r = records.AddDefault();
    r->value = c.flags;
    r->position = {1, 2, 3};
    // Gives the records the ids 9, 17, 25 and 1, so an entity built from the wrong record would
    // show.
    r->objectId = int32_t(c.flags) + 1;
    r->box.halfExtents = {4, 5, 6};
  }
  Domain* domain = new (kMem_Entity) Domain(Name("Occluders"));
  domain->SetContainsPersistentEntities(false);
  Array<EntityRef> out(kMem_Entity);
  Level::SpawnOccluders(records, {100, 0, 0}, domain, &out);
  ASSERT_EQ(out.Count(), 4u);
  for (uint32_t i = 0; i < out.Count(); ++i) {
    SCOPED_TRACE(cases[i].flags);
    Entity* e = out[i].Get();
    ASSERT_NE(e, nullptr);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // and leaves the rest of the name open.
    EXPECT_EQ(std::string(e->GetName().CStr()).rfind("Occluder_", 0), 0u) << e->GetName().CStr();
    EXPECT_EQ(e->GetWorld(), World(0));
    EXPECT_EQ(e->GetDomain(), domain);
    EXPECT_FALSE(e->IsPersistent());
    EXPECT_EQ(e->GetLevelObjectId(), int32_t(cases[i].flags) + 1);
    EXPECT_EQ(e->GetComponent<CoTransform>()->GetWorldPosition().x, 101.0f);
    auto* occluder = e->GetComponent<CoOccluder>();
    ASSERT_NE(occluder, nullptr);
    EXPECT_EQ(occluder->m_objectOccluder, cases[i].object);
    EXPECT_EQ(occluder->m_shadowOccluder, cases[i].shadow);
    EXPECT_EQ(occluder->m_obb.halfExtents.y, 5.0f);
  }
  out.Free();
  delete domain;
}

}  // namespace
