#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "WorldTestClasses.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/CoDamageable.h"
#include "world/CoInteraction.h"
#include "world/CoTeam.h"
#include "world/components/CoDebugRender.h"
#include "world/components/CoDummyPhysics.h"
#include "world/components/CoIncluder.h"
#include "world/components/CoTriggerVolume.h"
#include "world/components/CoOccluder.h"
#include "world/components/CoPlayerStart.h"
#include "world/components/CoSpline.h"
#include "world/components/CoSoundData.h"
#include "world/components/CoTriggerVolume.h"
#include "world/DeletionHold.h"
#include "world/EntityHandleTable.h"

namespace {

using SimWorldTest = WorldTest;

Component* Make(const RTTIType* type, const char* tag) {
  Component* c = static_cast<Component*>(type->Create());
  if (auto* bar = dynamic_cast<TestCoBar*>(c)) bar->m_tag = tag;
  if (auto* ctl = dynamic_cast<TestController*>(c)) ctl->m_tag = tag;
  return c;
}

TEST_F(SimWorldTest, GroupsFollowTheFixedOrderForTheClassesThatExist) {
  // Of the grouped classes only these exist here, the small components levels
  // place, the path obstruction, the navigation and its markers, the locomotion base, and the
  // cameras (the camera library these tests link brings them).
  const RTTIType* expected[] = {CoPhysicsFixedRigidBody::StaticType(),
                                RTTITypeRegistry::FindByName("CoLocator"),
                                RTTITypeRegistry::FindByName("CoSkeleton"),
                                CoPhysicsRigidBody::StaticType(),
                                CoPhysics::StaticType(),
                                CoTriggerVolume::StaticType(),
                                CoController::StaticType(),
                                CoInteraction::StaticType(),
                                RTTITypeRegistry::FindByName("CoNavigation"),
                                RTTITypeRegistry::FindByName("CoLocomotion"),
                                RTTITypeRegistry::FindByName("CoObstacleAvoidance"),
                                RTTITypeRegistry::FindByName("CoCamera"),
                                RTTITypeRegistry::FindByName("CoCameraController"),
                                CoDamageableBase::StaticType(),
                                CoDebugRender::StaticType(),
                                CoTeam::StaticType(),
                                CoTransform::StaticType(),
                                CoSoundData::StaticType(),
                                RTTITypeRegistry::FindByName("CoObstacle"),
                                CoOccluder::StaticType(),
                                CoIncluder::StaticType(),
                                CoSpline::StaticType(),
                                RTTITypeRegistry::FindByName("CoNavWaypoint"),
                                CoPlayerStart::StaticType(),
                                RTTITypeRegistry::FindByName("CoPathObstruction"),
                                CoDummyPhysics::StaticType()};
  ASSERT_EQ(World()->GetGroupCount(), std::size(expected));
  for (uint32_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(World()->GetGroupClass(i), expected[i]) << i;
  struct Case {
    const RTTIType* type;
    int group;
  };
  const Case cases[] = {
      {TestController::StaticType(), 6},
      {TestPhysics::StaticType(), 4},  // the first group that takes it
      {TestTransform::StaticType(), 16},
      {TestCoBar::StaticType(), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(World()->FindComponentGroup(c.type), c.group);
}

TEST_F(SimWorldTest, AStepTicksGroupsInPassOrderAndLeavesUntickedGroupsAlone) {
  Entity* e = MakeEntity("Thing");
  e->AddComponent(Make(TestCoBar::StaticType(), "bar"));
  e->AddComponent(Make(TestController::StaticType(), "ctl"));
  Entity* f = MakeEntity("Body");
  f->AddComponent(static_cast<Component*>(TestTransform::StaticType()->Create()));
  Entity* g = MakeEntity("Body");
  g->AddComponent(static_cast<Component*>(TestPhysics::StaticType()->Create()));
  Trace().clear();
  World()->Step();
  // Physics first, then controllers, then the ungrouped; transforms get no tick.
  EXPECT_EQ(TraceText(), "tick:physics tick:ctl tick:bar");
}

TEST_F(SimWorldTest, AStepTicksControllersBeforeUngroupedComponentsThenTheirMachines) {
  Entity* e = MakeEntity("Thing");
  e->AddComponent(Make(TestCoBar::StaticType(), "bar"));
  auto* ctl = static_cast<TestController*>(Make(TestController::StaticType(), "ctl"));
  e->AddComponent(ctl);
  e->AddComponent(Make(TestCoFoo::StaticType(), "foo"));
  ctl->AddState<TestState>();
  ctl->GotoState(Name("TestState"));
  Trace().clear();
  World()->Step();
  EXPECT_EQ(TraceText(), "tick:ctl update:A idle:A tick:bar tick:foo");
  EXPECT_EQ(World()->GetTotalTicks(), 1u);
  EXPECT_DOUBLE_EQ(World()->GetSimulationTime(), double(SimWorld::kStepLength));
}

TEST_F(SimWorldTest, ComponentsAddedOrRemovedDuringAPassDoNotDisturbIt) {
  Entity* e = MakeEntity("Thing");
  TestCoBar* a = static_cast<TestCoBar*>(Make(TestCoBar::StaticType(), "a"));
  TestCoBar* b = static_cast<TestCoBar*>(Make(TestCoBar::StaticType(), "b"));
  e->AddComponent(a);
  e->AddComponent(b);
  // A detached component is skipped: its owner is gone.
  e->DetachComponent(b);
  World()->AddComponent(b);
  Trace().clear();
  World()->Step();
  EXPECT_EQ(TraceText(), "tick:a");
  World()->RemoveComponent(b);
  World()->RemoveComponent(b);  // absent: nothing
  delete b;
}

// Components leaving the world during a pass without leaving their entities
// (their entities move to another world) still tick in that pass, as the list
// stood when it began, however many leave (the list is closed up meanwhile); the
// next step ticks only those left.
TEST_F(SimWorldTest, ComponentsLeavingTheWorldDuringAPassStillTickInIt) {
  SimWorld* other = SimulationManager::Instance().GetWorld(1);
  ASSERT_NE(other, nullptr);
  struct Case {
    const char* name;
    int fillers;  // leave with c; enough of them close the list up mid-pass
  };
  const Case cases[] = {{"one leaves", 0}, {"the list is closed up", 150}};
  for (const Case& c : cases) {
    const char* tags[] = {"a", "b", "c", "d"};
    TestCoBar* bars[4];
    for (int i = 0; i < 4; ++i) {
      bars[i] = static_cast<TestCoBar*>(Make(TestCoBar::StaticType(), tags[i]));
      MakeEntity("Thing")->AddComponent(bars[i]);
    }
    std::vector<Entity*> leaving{bars[2]->GetOwner()};
    for (int i = 0; i < c.fillers; ++i) {
      leaving.push_back(MakeEntity("Filler"));
      leaving.back()->AddComponent(Make(TestCoBar::StaticType(), "f"));
    }
    bars[0]->m_onTick = [&] {
      for (Entity* e : leaving) e->SetWorld(other);
    };
    std::string all = "tick:a tick:b tick:c tick:d";
    for (int i = 0; i < c.fillers; ++i) all += " tick:f";
    Trace().clear();
    World()->Step();
    EXPECT_EQ(TraceText(), all) << c.name;
    bars[0]->m_onTick = nullptr;
    Trace().clear();
    World()->Step();
    EXPECT_EQ(TraceText(), "tick:a tick:b tick:d") << c.name;
    for (Entity* e : leaving) e->SetWorld(World());
    World()->DestroyAllEntities();
    World()->FlushDeletedEntities();
  }
}

// A component removed on one peer only (a local sound, a view) must leave the
// others ticking in the order every peer has them, whether its place is the
// newest (it goes at once, with the empty places before it) or not (it stays
// empty until the list is closed up); one added afterwards ticks last.
TEST_F(SimWorldTest, RemovingAComponentKeepsTheOthersInTheirTickOrder) {
  struct Case {
    const char* removed;  // tags, in the order removed
    const char* expected;
  };
  const Case cases[] = {
      {"a", "b c d e"}, {"b", "a c d e"}, {"c", "a b d e"}, {"d", "a b c e"},
      {"cd", "a b e"},  {"bd", "a c e"},  {"bdc", "a e"},   {"dcb", "a e"},
      {"abcd", "e"},    {"dcba", "e"},    {"bc", "a d e"},
  };
  for (const Case& c : cases) {
    TestCoBar* bars[4];
    for (int i = 0; i < 4; ++i) {
      const char tag[2] = {char('a' + i), 0};
      bars[i] = static_cast<TestCoBar*>(Make(TestCoBar::StaticType(), tag));
      MakeEntity("Thing")->AddComponent(bars[i]);
    }
    for (const char* r = c.removed; *r; ++r)
      bars[*r - 'a']->GetOwner()->DestroyComponent(bars[*r - 'a']);
    World()->FlushDeletedEntities();
    MakeEntity("Late")->AddComponent(Make(TestCoBar::StaticType(), "e"));
    Trace().clear();
    World()->Step();
    std::string expected;
    for (const char* t = c.expected; *t; ++t)
      if (*t != ' ') expected += std::string(expected.empty() ? "" : " ") + "tick:" + *t;
    EXPECT_EQ(TraceText(), expected) << "removed " << c.removed;
    World()->DestroyAllEntities();
    World()->FlushDeletedEntities();
  }
}

// The parts of a deleted entity whose class is quiet (no hooks, no notices, no
// well-known kind) leave the lists in one pass over them, from its last part:
// the others must still tick in the order every peer has them, whether each
// part was the newest of its list, sat behind another entity's newer part, or
// had empty places before it; one added afterwards ticks last.
TEST_F(SimWorldTest, AQuietDeletedEntityKeepsTheOthersInTheirTickOrder) {
  struct Case {
    const char* attached;  // the entity each part joins, in the order attached
    const char* deleted;   // entities destroyed, a flush after each '|'
    const char* expected;  // tags in tick order; Z1 is attached last
  };
  const Case cases[] = {
      {"XXYY", "Y", "X1 X2 Z1"}, {"XXYY", "X", "Y1 Y2 Z1"}, {"XYXY", "X", "Y1 Y2 Z1"},
      {"XYXY", "Y", "X1 X2 Z1"}, {"XYYX", "XY", "Z1"},      {"XYW", "Y|W", "X1 Z1"},
      {"XYWW", "Y|W", "X1 Z1"},  {"XYXWY", "Y|X", "W1 Z1"}, {"XYW", "W|Y", "X1 Z1"},
  };
  for (const Case& c : cases) {
    std::unordered_map<const Component*, std::string> tags;
    std::unordered_map<char, Entity*> entities;
    auto attach = [&](char name) {
      Entity*& e = entities[name];
      if (!e) e = MakeEntity("Quiet");
      Component* part = Make(TestCoOther::StaticType(), "");
      tags[part] = name + std::to_string(e->GetComponentCount() + 1);
      e->AddComponent(part);
    };
    for (const char* a = c.attached; *a; ++a) attach(*a);
    for (const char* d = c.deleted; *d; ++d) {
      if (*d == '|') World()->FlushDeletedEntities();
      else entities[*d]->Destroy();
    }
    World()->FlushDeletedEntities();
    attach('Z');
    auto spell = [&](const auto& parts) {
      std::string text;
      for (const Component* part : parts) text += (text.empty() ? "" : " ") + tags.at(part);
      return text;
    };
    EXPECT_EQ(spell(World()->GetUngrouped()), c.expected)
        << c.attached << " deleting " << c.deleted;
    std::vector<const Component*> visits;
    World()->SetTraceHook(
        [](void* user, const Component* part) {
          static_cast<std::vector<const Component*>*>(user)->push_back(part);
        },
        &visits);
    World()->Step();
    World()->SetTraceHook(nullptr, nullptr);
    EXPECT_EQ(spell(visits), c.expected) << c.attached << " deleting " << c.deleted;
    World()->DestroyAllEntities();
    World()->FlushDeletedEntities();
    Trace().clear();
  }
}

// The same for parts in two lists (the ungrouped one and a group): each part
// leaves its own list, whether the part before it in its entity is in the
// other list, its list's newest is another entity's part, or empty places sit
// before it; parts attached afterwards come last in each.
TEST_F(SimWorldTest, AQuietDeletedEntityLeavesEachOfItsListsInTickOrder) {
  struct Case {
    const char* attached;  // entity and list of each part in the order attached: u
                           // ungrouped, g the group
    const char* deleted;   // entities destroyed, a flush after each '|'
    const char* expected;  // ungrouped tags, then the group's; Z's parts come last
  };
  const Case cases[] = {
      {"XuXgXuXg", "X", "Z1 | Z2"},         {"XuXuXgXu", "X", "Z1 | Z2"},
      {"XuYuXgXu", "X", "Y1 Z1 | Z2"},      {"XuXuYgXu", "X", "Z1 | Y1 Z2"},
      {"XuYuXgYgXu", "X", "Y1 Z1 | Y2 Z2"}, {"YuXuXu", "Y|X", "Z1 | Z2"},
      {"YgYuXgXuXg", "Y|X", "Z1 | Z2"},     {"XuYuXuYgXg", "Y|X", "Z1 | Z2"},
  };
  const uint32_t group = uint32_t(World()->FindComponentGroup(CoDebugRender::StaticType()));
  for (const Case& c : cases) {
    std::unordered_map<const Component*, std::string> tags;
    std::unordered_map<char, Entity*> entities;
    auto attach = [&](char name, char list) {
      Entity*& e = entities[name];
      if (!e) e = MakeEntity("Quiet");
      const RTTIType* type = list == 'g' ? CoDebugRender::StaticType() : TestCoOther::StaticType();
      Component* part = Make(type, "");
      tags[part] = name + std::to_string(e->GetComponentCount() + 1);
      e->AddComponent(part);
    };
    for (const char* a = c.attached; a[0] && a[1]; a += 2) attach(a[0], a[1]);
    for (const char* d = c.deleted; *d; ++d) {
      if (*d == '|') World()->FlushDeletedEntities();
      else entities[*d]->Destroy();
    }
    World()->FlushDeletedEntities();
    attach('Z', 'u');
    attach('Z', 'g');
    auto spell = [&](const Array<Component*>& parts) {
      std::string text;
      for (const Component* part : parts) text += (text.empty() ? "" : " ") + tags.at(part);
      return text;
    };
    EXPECT_EQ(spell(World()->GetUngrouped()) + " | " + spell(World()->GetGroup(group)), c.expected)
        << c.attached << " deleting " << c.deleted;
    World()->DestroyAllEntities();
    World()->FlushDeletedEntities();
    Trace().clear();
  }
}

TEST_F(SimWorldTest, CollectComponentsFindsDerivedClassesInGroupsAndTheUngroupedList) {
  Entity* e = MakeEntity("Thing");
  Component* ctl = Make(TestController::StaticType(), "ctl");
  Component* foo = Make(TestCoFoo::StaticType(), "foo");
  Component* bar = Make(TestCoBar::StaticType(), "bar");
  e->AddComponent(ctl);
  e->AddComponent(foo);
  e->AddComponent(bar);
  struct Case {
    const RTTIType* type;
    std::vector<Component*> found;
  };
  const Case cases[] = {
      {CoController::StaticType(), {ctl}},
      {TestController::StaticType(), {ctl}},  // filtered out of its ancestor's group
      {TestCoBar::StaticType(), {foo, bar}},
      {TestCoFoo::StaticType(), {foo}},
      {TestCoOther::StaticType(), {}},
  };
  for (const Case& c : cases) {
    Array<Component*> out;
    SimWorld::CollectComponents(out, *World(), c.type);
    EXPECT_EQ(std::vector<Component*>(out.begin(), out.end()), c.found) << c.type->GetName().CStr();
  }
}

// Makes a new entity in its world (carrying another spawner) when deleted.
bool g_spawn = true;
int g_spawned = 0;
class Spawner : public TestCoBar {
 public:
  explicit Spawner(SimWorld* world) : m_world(world) {}
  ~Spawner() override {
    if (!g_spawn) return;
    ++g_spawned;
    Entity::Create(Name("Spawned"), m_world)->AddComponent(new (kMem_Entity) Spawner(m_world));
  }
  SimWorld* m_world;
};

TEST_F(SimWorldTest, ClearStopsAfterFiveRoundsOfEntitiesMakingEntities) {
  g_spawn = true;
  g_spawned = 0;
  MakeEntity("First")->AddComponent(new (kMem_Entity) Spawner(World()));
  World()->Clear();
  EXPECT_EQ(g_spawned, 5);
  EXPECT_EQ(World()->GetNamedCount(), 1u);
  g_spawn = false;
  World()->Clear();
  EXPECT_EQ(World()->GetNamedCount(), 0u);
}

TEST_F(SimWorldTest, DestroyAllEntitiesThenFlushEmptiesTheWorld) {
  for (int i = 0; i < 5; ++i) MakeEntity("Crowd")->AddComponent(Make(TestCoBar::StaticType(), "c"));
  World()->DestroyAllEntities();
  World()->FlushDeletedEntities();
  EXPECT_EQ(World()->GetNamedCount(), 0u);
  EXPECT_EQ(World()->GetUngrouped().Count(), 0u);
  EXPECT_EQ(Component::QueuedCount(), 0u);
}

TEST_F(SimWorldTest, UnloadingDeletesUnnamedEntitiesAndEntitiesSharingAName) {
  Entity* unnamed = static_cast<Entity*>(Entity::StaticType()->Create());
  unnamed->SetAutomaticName(false);
  unnamed->SetWorld(World());
  EXPECT_TRUE(unnamed->GetName().IsEmpty());
  EXPECT_EQ(World()->GetNamedCount(), 0u);
  const int32_t live = EntityHandleTable::Instance().LiveCount();
  World()->Clear();  // nothing named: still one round
  EXPECT_EQ(EntityHandleTable::Instance().LiveCount(), live - 1);
  for (int i = 0; i < 3; ++i) MakeEntity("Twin")->SetName(Name("Twin"));
  EXPECT_EQ(World()->GetNamedCount(), 1u);
  SimulationManager::Instance().UnloadWorlds();
  EXPECT_EQ(EntityHandleTable::Instance().LiveCount(), live - 1);
  SimulationManager::Instance().CreateWorlds();
}

TEST_F(SimWorldTest, FindEntityByNameSearchesTheWorldsInOrder) {
  Entity* inFx = MakeEntity("X", 1);
  inFx->SetName(Name("Shared"));
  Entity* inDebug = MakeEntity("X", 2);
  inDebug->SetName(Name("Shared"));
  EXPECT_EQ(SimulationManager::Instance().FindEntityByName(Name("Shared")), inFx);
  inFx->Destroy();
  World(1)->FlushDeletedEntities();
  EXPECT_EQ(SimulationManager::Instance().FindEntityByName(Name("Shared")), inDebug);
  EXPECT_EQ(SimulationManager::Instance().FindEntityByName(Name("Nobody")), nullptr);
}

}  // namespace

namespace {

int64_t LiveEntityBlocks() { return MemoryManager::Instance().Stats(kMem_Entity).count; }

}  // namespace

TEST_F(SimWorldTest, APassNestedInAComponentsTickLeavesTheOuterPassItsOwnCopy) {
  // The world's passes are stepped again from inside a tick, six levels deep, and
  // the ungrouped list changes: every pass ticks the list as it was when that
  // pass began, whatever the passes inside it did.
  constexpr int kLevels = 6;
  struct Case {
    const char* name;
    // Each level adds a component before stepping again; else only the deepest
    // adds one, while every level still reads the one list in place.
    bool eachLevelAdds;
  };
  const Case cases[] = {{"each level adds", true}, {"the deepest adds", false}};
  for (const Case& c : cases) {
    Entity* e = MakeEntity("Thing");
    TestCoBar* a = static_cast<TestCoBar*>(Make(TestCoBar::StaticType(), "a"));
    e->AddComponent(a);
    e->AddComponent(Make(TestCoBar::StaticType(), "b"));
    int depth = 0;
    a->m_onTick = [&] {
      if (depth == kLevels) {
        if (!c.eachLevelAdds) e->AddComponent(Make(TestCoBar::StaticType(), "x"));
        return;
      }
      if (c.eachLevelAdds)
        e->AddComponent(Make(TestCoBar::StaticType(), ("x" + std::to_string(depth)).c_str()));
      ++depth;
      World()->Tick(SimWorld::kStepLength);
    };
    Trace().clear();
    World()->Step();
    std::string ticks;
    for (const std::string& entry : Trace())
      if (entry.rfind("tick:", 0) == 0) ticks += (ticks.empty() ? "" : " ") + entry.substr(5);
    // Level k's list is a, b, x0 .. x(k-1) (or a, b); a re-enters first at every
    // level but the last.
    std::string expected;
    for (int level = 0; level <= kLevels; ++level) expected += level ? " a" : "a";
    for (int level = kLevels; level >= 0; --level) {
      expected += " b";
      for (int x = 0; c.eachLevelAdds && x < level; ++x) expected += " x" + std::to_string(x);
    }
    EXPECT_EQ(ticks, expected) << c.name;
    // The next step sees what was added.
    a->m_onTick = nullptr;
    Trace().clear();
    World()->Step();
    EXPECT_EQ(TraceText(), c.eachLevelAdds ? "tick:a tick:b tick:x0 tick:x1 tick:x2 tick:x3 "
                                             "tick:x4 tick:x5"
                                           : "tick:a tick:b tick:x")
        << c.name;
    World()->DestroyAllEntities();
    World()->FlushDeletedEntities();
  }
}

TEST_F(SimWorldTest, AStepOfAGroupLargerThanAnyInlineBufferAllocatesNothingOnceWarm) {
  // 700 ungrouped components, the probe last: while it ticks, the pass's copy of
  // the list is alive, so a copy made for the step would show as a live block.
  Entity* e = MakeEntity("Crowd");
  for (int i = 0; i < 700; ++i) e->AddComponent(Make(TestCoBar::StaticType(), "c"));
  TestCoBar* probe = static_cast<TestCoBar*>(Make(TestCoBar::StaticType(), "probe"));
  int64_t during = -1;
  probe->m_onTick = [&] { during = LiveEntityBlocks(); };
  e->AddComponent(probe);
  World()->Step();  // the copy buffers grow once
  for (int step = 0; step < 3; ++step) {
    Trace().clear();
    const int64_t before = LiveEntityBlocks();
    World()->Step();
    EXPECT_EQ(during, before) << "step " << step;
    EXPECT_EQ(LiveEntityBlocks(), before) << "step " << step;
  }
}

TEST_F(SimWorldTest, AWorldSteppedFromInsideAnotherWorldsTickLeavesTheOuterTickRunning) {
  // World 0's component steps world 1 from its tick: once world 1's step ends,
  // world 0's passes are still running, so deleting at once must still wait.
  Entity* e = MakeEntity("Stepper");
  TestCoBar* stepper = static_cast<TestCoBar*>(Make(TestCoBar::StaticType(), "s"));
  e->AddComponent(stepper);
  Entity* doomed = MakeEntity("Doomed", 1);
  bool afterInner = true;
  bool flushedAtOnce = true;
  bool doomedAliveAfterInner = false;
  EntityRef doomedRef(doomed);
  stepper->m_onTick = [&] {
    World(1)->Step();
    afterInner = SimulationManager::IsOutsideWorldTick();
    doomed->Destroy();
    flushedAtOnce = FlushDeletedEntitiesWhenSafe(false);
    doomedAliveAfterInner = doomedRef.Get() != nullptr;
  };
  EXPECT_TRUE(SimulationManager::IsOutsideWorldTick());
  World()->Step();
  EXPECT_FALSE(afterInner);
  EXPECT_FALSE(flushedAtOnce);
  EXPECT_TRUE(doomedAliveAfterInner);
  // The outer step's end runs the waiting flush and sets the flag back.
  EXPECT_TRUE(SimulationManager::IsOutsideWorldTick());
  EXPECT_EQ(doomedRef.Get(), nullptr);
}

namespace {

// A world that closes each list up at every removal and checks it against lists
// kept the plain way (taken out at once, the rest shifted down): the order to
// compare with.
class ClosingAtOnceWorld : public SimWorld {
 public:
  using SimWorld::SimWorld;
  void AddComponent(Component* component) override {
    SimWorld::AddComponent(component);
    Plain(component).push_back(component);
  }
  void RemoveComponent(Component* component) override {
    SimWorld::RemoveComponent(component);
    std::vector<Component*>& plain = Plain(component);
    auto at = std::find(plain.begin(), plain.end(), component);
    if (at != plain.end()) plain.erase(at);
    for (uint32_t g = 0; g < GetGroupCount(); ++g) Expect(GetGroup(g), m_plain[g]);
    Expect(GetUngrouped(), m_plain[GetGroupCount()]);
  }
  // The tick first orders the physics group by parent; the plain list too.
  void Tick(float h) override {
    m_plain.resize(GetGroupCount() + 1);
    std::vector<Component*>& plain = m_plain[uint32_t(FindComponentGroup(CoPhysics::StaticType()))];
    Array<Component*> ordered(kMem_Temp1);
    ordered.Append(plain.data(), uint32_t(plain.size()));
    OrderPhysicsByParent(ordered);
    plain.assign(ordered.begin(), ordered.end());
    SimWorld::Tick(h);
  }
  bool m_matched = true;

 private:
  std::vector<Component*>& Plain(Component* component) {
    m_plain.resize(GetGroupCount() + 1);
    const int g = FindComponentGroup(component->GetType());
    return m_plain[g >= 0 ? uint32_t(g) : GetGroupCount()];
  }
  void Expect(const Array<Component*>& list, const std::vector<Component*>& plain) {
    m_matched = m_matched && std::equal(list.begin(), list.end(), plain.begin(), plain.end());
  }
  std::vector<std::vector<Component*>> m_plain;
};

// One world driven through a churn of additions, removals and re-additions, from
// outside its steps and from inside its passes, each choice drawn from its own
// seeded generator; it records the order its passes visit components in.
class ChurnedWorld {
 public:
  ChurnedWorld(SimWorld& world, uint32_t seed) : m_world(world), m_random(seed) {
    m_world.Init();
    m_world.SetTraceHook(
        [](void* user, const Component* c) {
          auto* self = static_cast<ChurnedWorld*>(user);
          self->m_visits.push_back(self->m_ids.at(c));
        },
        this);
  }
  ~ChurnedWorld() {
    m_world.SetTraceHook(nullptr, nullptr);
    m_world.DestroyAllEntities();
    m_world.FlushDeletedEntities();
  }

  uint32_t Draw(uint32_t below) { return m_random() % below; }

  void Spawn() {
    static const RTTIType* const kTypes[] = {
        TestCoBar::StaticType(), TestCoFoo::StaticType(), TestController::StaticType(),
        TestTransform::StaticType(), TestPhysics::StaticType()};
    Entity* e = Entity::Create(Name::Static("Churned"), &m_world);
    m_entities.emplace_back(e);
    const uint32_t parts = 1 + Draw(3);
    for (uint32_t i = 0; i < parts; ++i) {
      const RTTIType* type = kTypes[Draw(std::size(kTypes))];
      if (!e->CanAddComponent(type)) continue;
      Component* c = static_cast<Component*>(type->Create());
      m_ids[c] = m_nextId++;
      if (auto* bar = dynamic_cast<TestCoBar*>(c)) {
        // Some change the lists from inside the ungrouped pass.
        if (Draw(4) == 0) bar->m_onTick = [this] { Mutate(2); };
      }
      e->AddComponent(c);
      // Physics components under an earlier one, so the physics group reorders.
      if (auto* physics = dynamic_cast<TestPhysics*>(c)) {
        if (m_lastPhysics.Get() && Draw(2) == 0) {
          auto* parent = static_cast<CoTransform*>(
              m_lastPhysics.Get()->GetComponent(TestPhysics::StaticType()));
          if (parent && parent != physics) physics->SetParent(parent, nullptr);
        }
        m_lastPhysics.Set(e);
      }
    }
  }

  Entity* Pick() {
    if (m_entities.empty()) return nullptr;
    Entity* e = m_entities[Draw(uint32_t(m_entities.size()))].Get();
    return e && !e->IsPendingDestruction() ? e : nullptr;
  }

  // Destroys entities and components, moves entities out of the world and back
  // (their components join the lists' ends again) and spawns.
  void Mutate(int actions) {
    for (int i = 0; i < actions; ++i) {
      Entity* e = Pick();
      switch (Draw(5)) {
        case 0:
          if (e) e->Destroy();
          break;
        case 1:
          if (e && e->GetComponentCount() > 0)
            e->DestroyComponent(e->GetComponentAt(Draw(e->GetComponentCount())));
          break;
        case 2:
          if (e) {
            e->SetWorld(nullptr);
            e->SetWorld(&m_world);
          }
          break;
        default:
          Spawn();
          break;
      }
    }
  }

  std::vector<uint32_t> Lists() {
    std::vector<uint32_t> out;
    auto add = [&](const Array<Component*>& list) {
      for (Component* c : list) out.push_back(m_ids.at(c));
      out.push_back(~0u);
    };
    for (uint32_t g = 0; g < m_world.GetGroupCount(); ++g) add(m_world.GetGroup(g));
    add(m_world.GetUngrouped());
    return out;
  }

  SimWorld& m_world;
  std::mt19937 m_random;
  std::vector<EntityRef> m_entities;
  EntityRef m_lastPhysics;
  std::unordered_map<const Component*, uint32_t> m_ids;
  uint32_t m_nextId = 0;
  std::vector<uint32_t> m_visits;
};

}  // namespace

// Leaving a list empties a place that is closed up later: the lists, the order
// the passes visit components in and the world's hash must stay those of closing
// each list up at once, through removals before and during the passes, whole
// entities deleted by the flush and components joining again.
TEST_F(SimWorldTest, ClosingListsUpLaterKeepsTheOrderOfClosingThemAtOnce) {
  SimWorld later(WorldType(2));
  ClosingAtOnceWorld atOnce(WorldType(2));
  ChurnedWorld a(later, 7), b(atOnce, 7);
  for (int i = 0; i < 300; ++i) {
    a.Spawn();
    b.Spawn();
  }
  for (int step = 0; step < 40; ++step) {
    // Many removals at once now and then, as a level unloading part of itself.
    const int actions = step % 10 == 9 ? 400 : 30;
    a.Mutate(actions);
    b.Mutate(actions);
    a.m_visits.clear();
    b.m_visits.clear();
    later.Step();
    atOnce.Step();
    ASSERT_EQ(a.m_visits, b.m_visits) << "step " << step;
    ASSERT_FALSE(a.m_visits.empty());
    ASSERT_EQ(later.ComputeStateHash(), atOnce.ComputeStateHash()) << "step " << step;
    ASSERT_EQ(a.Lists(), b.Lists()) << "step " << step;
    ASSERT_TRUE(atOnce.m_matched) << "step " << step;
  }
  Trace().clear();
}

// A component's place belongs to the list it is in: asking another world to
// remove it must not take out whatever sits at that place there.
TEST_F(SimWorldTest, RemovingAComponentFromAWorldItIsNotInRemovesNothing) {
  Entity* here = MakeEntity("Here", 0);
  Entity* there = MakeEntity("There", 1);
  Component* mine = Make(TestCoBar::StaticType(), "mine");
  Component* theirs = Make(TestCoBar::StaticType(), "theirs");
  here->AddComponent(mine);
  there->AddComponent(theirs);
  World(1)->RemoveComponent(mine);
  World(0)->RemoveComponent(theirs);
  ASSERT_EQ(World(0)->GetUngrouped().Count(), 1u);
  EXPECT_EQ(World(0)->GetUngrouped()[0], mine);
  ASSERT_EQ(World(1)->GetUngrouped().Count(), 1u);
  EXPECT_EQ(World(1)->GetUngrouped()[0], theirs);
}
