#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WorldTestClasses.h"
#include "core/Name.h"
#include "reflect/Message.h"
#include "support/LogCapture.h"
#include "world/EntityHandleTable.h"

// Classes that handle one sibling notification each; the rest are Component's.
class TestHearsAdded : public Component {
  RTTI_DECLARE_CLASS(TestHearsAdded)

 public:
  void OnComponentAdded(Component* other) override {
    auto* bar = dynamic_cast<TestCoBar*>(other);
    Trace().push_back("heard:h<" + (bar ? bar->m_tag : std::string("?")));
  }
};
class TestHearsRemoved : public Component {
  RTTI_DECLARE_CLASS(TestHearsRemoved)

 public:
  void OnComponentRemoved(Component* other) override {
    auto* bar = dynamic_cast<TestCoBar*>(other);
    Trace().push_back("lost:r<" + (bar ? bar->m_tag : std::string("?")));
  }
};
RTTI_DEFINE_CLASS(TestHearsAdded, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(TestHearsAdded)
RTTI_DEFINE_CLASS(TestHearsRemoved, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(TestHearsRemoved)
// A class that registers its components itself is asked for every one it
// attaches and detaches.
class TestSelfRegistering : public Entity {
  RTTI_DECLARE_CLASS(TestSelfRegistering)

 public:
  void RegisterComponent(Component* component) override {
    ++m_registered;
    Entity::RegisterComponent(component);
  }
  void UnregisterComponent(Component* component) override {
    ++*m_unregistered;
    Entity::UnregisterComponent(component);
  }
  int m_registered = 0;
  int* m_unregistered = nullptr;
};
RTTI_DEFINE_CLASS(TestSelfRegistering, Entity, kMem_Entity)
RTTI_NO_ATTRIBUTES(TestSelfRegistering)
// A part with no hooks and no sibling handlers (an entity's teardown of those
// takes its shortest way) that writes its deletion down.
class TestQuietPart : public Component {
  RTTI_DECLARE_CLASS(TestQuietPart)

 public:
  ~TestQuietPart() override {
    Trace().push_back("delete:" + m_tag);
    if (m_queueOnDelete) m_queueOnDelete->QueueDestroy();
  }
  std::string m_tag;
  Component* m_queueOnDelete = nullptr;
};
RTTI_DEFINE_CLASS(TestQuietPart, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(TestQuietPart)

namespace {

template <class T>
T* Make(const char* tag) {
  T* c = static_cast<T*>(T::StaticType()->Create());
  if constexpr (std::is_base_of_v<TestCoBar, T>) c->m_tag = tag;
  return c;
}

using EntityTestF = WorldTest;

TestQuietPart* Quiet(const char* tag) {
  auto* c = static_cast<TestQuietPart*>(TestQuietPart::StaticType()->Create());
  c->m_tag = tag;
  return c;
}

// However a flush deletes its entities, their parts go in the order the
// deletion queue has them: what was queued before first, then each entity's
// from its last, then what their deletions queued.
TEST_F(EntityTestF, DestroyedEntitiesPartsAreDeletedInQueueOrder) {
  struct Case {
    const char* name;
    bool looseFirst;      // a loose part queued before the entities
    bool secondEntity;    // two entities in one flush
    bool partQueuesMore;  // the middle part's deletion queues another
    bool transform;       // a well-known part between the first two
    bool listener;        // a transform listener writes down what it is told
    const char* deleted;
  };
  const Case cases[] = {
      {"alone", false, false, false, false, false, "delete:c delete:b delete:a"},
      {"after a queued part", true, false, false, false, false,
       "delete:x delete:c delete:b delete:a"},
      {"two in one flush", false, true, false, false, false,
       "delete:c delete:b delete:a delete:f delete:e delete:d"},
      {"a part queues another", false, false, true, false, false,
       "delete:c delete:b delete:a delete:y"},
      {"a well-known part among them", false, false, false, true, false,
       "delete:c delete:b delete:a"},
      {"a well-known part, listened to", false, false, false, true, true,
       "told:none delete:c delete:b delete:a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWorld* world = World(0);
    Entity* e = MakeEntity("Parts", 0);
    TestQuietPart* parts[] = {Quiet("a"), Quiet("b"), Quiet("c")};
    if (c.listener) {
      Entity::SetTransformListener([](Entity*, Component* transform) {
        Trace().push_back(transform ? "told:transform" : "told:none");
      });
    }
    for (TestQuietPart* part : parts) {
      e->AddComponent(part);
      if (c.transform && part == parts[0])
        e->AddComponent(static_cast<Component*>(TestTransform::StaticType()->Create()));
    }
    if (c.partQueuesMore) parts[1]->m_queueOnDelete = Quiet("y");
    if (c.looseFirst) Quiet("x")->QueueDestroy();
    e->Destroy();
    if (c.secondEntity) {
      Entity* other = MakeEntity("More", 0);
      for (const char* tag : {"d", "e", "f"}) other->AddComponent(Quiet(tag));
      other->Destroy();
    }
    Trace().clear();
    world->FlushDeletedEntities();
    Entity::SetTransformListener(nullptr);
    std::string deleted;
    for (const std::string& line : Trace()) deleted += (deleted.empty() ? "" : " ") + line;
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_EQ(Component::QueuedCount(), 0u);
    EXPECT_EQ(world->GetUngrouped().Count(), 0u);
  }
}

TEST_F(EntityTestF, ComponentsAreFoundByEveryClassOnTheirChainNewestFirst) {
  Entity* e = MakeEntity("Thing");
  TestCoFoo* foo = Make<TestCoFoo>("foo");
  TestCoBar* bar = Make<TestCoBar>("bar");
  TestCoOther* other = Make<TestCoOther>("other");
  e->AddComponent(foo);
  e->AddComponent(other);

  struct Case {
    const RTTIType* key;
    Component* before;  // with foo and other
    Component* after;   // once bar joined too
  };
  const Case cases[] = {
      {TestCoFoo::StaticType(), foo, foo},
      {TestCoBar::StaticType(), foo, bar},  // two under one key: the newest answers
      {TestCoOther::StaticType(), other, other},
      {Component::StaticType(), nullptr, nullptr},  // the base is never indexed
      {TestController::StaticType(), nullptr, nullptr},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(e->GetComponent(c.key), c.before);
  e->AddComponent(bar);
  for (const Case& c : cases) EXPECT_EQ(e->GetComponent(c.key), c.after);

  // Detaching one of two under one key leaves the other findable.
  e->DetachComponent(bar);
  EXPECT_EQ(e->GetComponent(TestCoBar::StaticType()), foo);
  EXPECT_EQ(bar->GetOwner(), nullptr);
  delete bar;
}

// A small entity's index is kept in the order components came and a big one's
// sorted by class: growing past the limit and shrinking back below it, with
// several components under one class and chains two deep, every class still
// answers the newest component on its chain.
TEST_F(EntityTestF, ClassIndexAnswersTheNewestWhileGrowingAndShrinking) {
  struct Held {
    Component* component;
    std::vector<const RTTIType*> chain;
  };
  const RTTIType* const keys[] = {TestCoBar::StaticType(), TestCoFoo::StaticType(),
                                  TestCoOther::StaticType(), CoController::StaticType(),
                                  TestController::StaticType()};
  auto make = [](int kind) -> Held {
    switch (kind) {
      case 0:
        return {Make<TestCoBar>("b"), {TestCoBar::StaticType()}};
      case 1:
        return {Make<TestCoFoo>("f"), {TestCoFoo::StaticType(), TestCoBar::StaticType()}};
      case 2:
        return {Make<TestCoOther>(""), {TestCoOther::StaticType()}};
      default:
        return {Make<TestController>(""),
                {TestController::StaticType(), CoController::StaticType()}};
    }
  };
  Entity* e = MakeEntity("Indexed");
  std::vector<Held> held;  // in the order they came
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int step = 0; step < 400; ++step) {
    // Grows by about twenty-five components, then shrinks back, four times.
    const bool growing = (step / 50) % 2 == 0;
    if (held.empty() || (growing ? next(4) != 0 : next(4) == 0)) {
      held.push_back(make(int(next(4))));
      e->AddComponent(held.back().component);
    } else {
      const size_t at = next(uint32_t(held.size()));
      Component* gone = held[at].component;
      held.erase(held.begin() + long(at));
      e->DetachComponent(gone);
      delete gone;
    }
    for (const RTTIType* key : keys) {
      Component* expected = nullptr;
      for (const Held& h : held)
        for (const RTTIType* type : h.chain)
          if (type == key) expected = h.component;
      ASSERT_EQ(e->GetComponent(key), expected)
          << "step " << step << ", " << held.size() << " held, " << key->GetName().CStr();
    }
  }
  TraceText();
}

TEST_F(EntityTestF, AssemblyAnnouncesInOrderAndSuspensionHoldsReadyBack) {
  Entity* e = MakeEntity("Thing");
  TestCoBar* a = Make<TestCoBar>("a");
  TestCoBar* b = Make<TestCoBar>("b");
  TestCoBar* c = Make<TestCoBar>("c");
  e->AddComponent(a);
  EXPECT_EQ(TraceText(), "attach:a ready:a");
  e->AddComponent(b);
  EXPECT_EQ(TraceText(), "attach:b added:a<b added:b<a ready:a ready:b");
  e->AddComponent(c);  // the third announces ready again on all three
  EXPECT_EQ(TraceText(),
            "attach:c added:a<c added:c<a added:b<c added:c<b ready:a ready:b ready:c");

  Entity* s = MakeEntity("Suspended");
  s->SetAssemblySuspended(true);
  TestCoBar* parts[3] = {Make<TestCoBar>("x"), Make<TestCoBar>("y"), Make<TestCoBar>("z")};
  for (TestCoBar* p : parts) s->AddComponent(p);
  for (TestCoBar* p : parts) EXPECT_EQ(p->m_readyCount, 0);
  s->SetAssemblySuspended(false);
  for (TestCoBar* p : parts) EXPECT_EQ(p->m_readyCount, 1);
  s->SetAssemblySuspended(false);  // not suspended: nothing more
  for (TestCoBar* p : parts) EXPECT_EQ(p->m_readyCount, 1);
}

// Only the classes that handle a notification are given it, in the order the
// pairs have; a handler inherited counts, and a component its factory did not
// make is told everything.
TEST_F(EntityTestF, NotificationsGoOnlyToTheClassesThatHandleThem) {
  struct Handled {
    const RTTIType* type;
    uint8_t handled;
  };
  const Handled table[] = {
      {TestCoOther::StaticType(), 0},
      {TestCoBar::StaticType(), Component::kHandlesAll},
      {TestCoFoo::StaticType(), Component::kHandlesAll},  // inherited
      {TestHearsAdded::StaticType(), Component::kHandlesAdded},
      {TestHearsRemoved::StaticType(), Component::kHandlesRemoved},
  };
  for (const Handled& h : table) {
    Component* made = static_cast<Component*>(h.type->Create());
    EXPECT_EQ(made->HandledNotifications(), h.handled) << h.type->GetName().CStr();
    // The attach and detach hooks: TestCoBar and its child have both.
    const bool hooked = h.handled == Component::kHandlesAll;
    EXPECT_EQ(made->HandledCalls(), hooked ? uint8_t(Component::kHooksAll) : h.handled)
        << h.type->GetName().CStr();
    delete made;
  }
  TestCoOther unmade;
  EXPECT_EQ(unmade.HandledNotifications(), Component::kHandlesAll);
  EXPECT_EQ(unmade.HandledCalls(), Component::kHooksAll);
  Trace().clear();

  Entity* e = MakeEntity("Mixed");
  TestCoBar* a = Make<TestCoBar>("a");
  auto* h = static_cast<Component*>(TestHearsAdded::StaticType()->Create());
  auto* o = static_cast<Component*>(TestCoOther::StaticType()->Create());
  auto* r = static_cast<Component*>(TestHearsRemoved::StaticType()->Create());
  TestCoBar* b = Make<TestCoBar>("b");
  e->AddComponent(a);
  EXPECT_EQ(TraceText(), "attach:a ready:a");
  e->AddComponent(h);
  EXPECT_EQ(TraceText(), "added:a<? heard:h<a ready:a");
  e->AddComponent(o);
  EXPECT_EQ(TraceText(), "added:a<? heard:h<? ready:a");
  e->AddComponent(r);
  EXPECT_EQ(TraceText(), "added:a<? heard:h<? ready:a");
  e->AddComponent(b);
  EXPECT_EQ(TraceText(),
            "attach:b added:a<b added:b<a heard:h<b added:b<? added:b<? added:b<? ready:a ready:b");
  // Detached in turn: every pair the full sequence has, less the calls to
  // classes that do not handle them.
  e->DestroyComponent(o);
  EXPECT_EQ(TraceText(), "removed:a<? lost:r<? removed:b<?");
  e->DestroyComponent(a);
  EXPECT_EQ(TraceText(), "removed:a<? removed:b<a removed:a<b lost:r<a removed:a<? detach:a");
  e->DestroyComponent(r);
  EXPECT_EQ(TraceText(), "lost:r<? removed:b<? lost:r<b");
}

// Components that handle nothing are passed over, but one that arrives later and
// listens still hears every sibling before it, and its siblings' departures.
TEST_F(EntityTestF, ALateListenerHearsTheQuietSiblingsBeforeIt) {
  auto make = [](const RTTIType* type) { return static_cast<Component*>(type->Create()); };
  Entity* e = MakeEntity("Quiet");
  Component* quiet[2] = {make(TestCoOther::StaticType()), make(TestCoOther::StaticType())};
  for (Component* q : quiet) e->AddComponent(q);
  EXPECT_EQ(TraceText(), "");
  e->AddComponent(make(TestHearsAdded::StaticType()));
  EXPECT_EQ(TraceText(), "heard:h<? heard:h<?");
  Component* lost = make(TestHearsRemoved::StaticType());
  e->AddComponent(lost);
  EXPECT_EQ(TraceText(), "heard:h<?");
  e->DestroyComponent(quiet[0]);
  EXPECT_EQ(TraceText(), "lost:r<?");
  TestCoBar* a = Make<TestCoBar>("a");
  e->AddComponent(a);
  // In list order: the first place went to the last, the newcomer joins the end.
  EXPECT_EQ(TraceText(), "attach:a added:a<? added:a<? heard:h<a added:a<? ready:a");
  e->DestroyComponent(a);
  EXPECT_EQ(TraceText(), "lost:r<a removed:a<? removed:a<? removed:a<? detach:a");
}

// A world that writes down what its entities' components do to its lists.
class WatchedWorld : public SimWorld {
 public:
  using SimWorld::SimWorld;
  void AddComponent(Component* component) override {
    Note("add", component);
    SimWorld::AddComponent(component);
  }
  void RemoveComponent(Component* component) override {
    Note("remove", component);
    SimWorld::RemoveComponent(component);
  }
  void Note(const char* what, Component* component) {
    Entity* owner = component->GetOwner();
    const Component* transform = owner ? owner->GetKnownComponent(kKC_Transform) : nullptr;
    m_events.push_back(std::string(what) + ":" + Tag(component) +
                       " owned:" + std::to_string(owner != nullptr) +
                       " count:" + std::to_string(owner ? owner->GetComponentCount() : 0) +
                       " transform:" + Tag(transform) +
                       " queued:" + std::to_string(component->IsPendingDeletion()));
  }
  std::string Tag(const Component* component) const {
    for (size_t i = 0; i < m_parts.size(); ++i)
      if (m_parts[i] == component) return std::to_string(i);
    return "-";
  }
  std::vector<const Component*> m_parts;
  std::vector<std::string> m_events;
};

std::vector<std::string>* g_transformsTold = nullptr;

// An entity whose class keeps the world registration the base class does, and
// one that asks for every registration itself (made without the class factory,
// as a class overriding the registration is) leave their world alike: from the
// last component, each off the entity's list, its cache cleared (the transform's
// listener told), then off the world's list, then unowned and queued.
TEST_F(EntityTestF, AnEntityLeavesItsWorldAsItsComponentsDetachOneByOne) {
  std::vector<std::string> runs[2];
  for (int made = 0; made < 2; ++made) {
    WatchedWorld world(WorldType(2));
    world.Init();
    std::vector<std::string> told;
    g_transformsTold = &told;
    Entity::SetTransformListener([](Entity*, Component* transform) {
      g_transformsTold->push_back(transform ? "transform" : "none");
    });
    Entity* e = made == 0 ? static_cast<Entity*>(Entity::StaticType()->Create()) : new Entity;
    e->SetWorld(&world);
    const RTTIType* types[] = {TestTransform::StaticType(), TestCoOther::StaticType(),
                               TestController::StaticType(), TestTransform::StaticType(),
                               TestCoOther::StaticType()};
    for (const RTTIType* type : types) {
      auto* part = static_cast<Component*>(type->Create());
      world.m_parts.push_back(part);
      e->AddComponent(part);
    }
    e->Destroy();
    world.FlushDeletedEntities();
    Entity::SetTransformListener(nullptr);
    g_transformsTold = nullptr;
    runs[made] = world.m_events;
    for (const std::string& t : told) runs[made].push_back("told:" + t);
  }
  EXPECT_EQ(runs[0], runs[1]);
  // Five additions, five removals, and the transform told four times.
  ASSERT_EQ(runs[0].size(), 14u);
  EXPECT_EQ(runs[0][5], "remove:4 owned:1 count:4 transform:3 queued:0");
  EXPECT_EQ(runs[0][6], "remove:3 owned:1 count:3 transform:0 queued:0");
  EXPECT_EQ(runs[0][9], "remove:0 owned:1 count:0 transform:- queued:0");
}

TEST_F(EntityTestF, AClassThatRegistersItselfIsAskedForEveryComponent) {
  auto* e = static_cast<TestSelfRegistering*>(TestSelfRegistering::StaticType()->Create());
  int unregistered = 0;
  e->m_unregistered = &unregistered;
  e->SetWorld(World());
  Component* parts[3];
  for (Component*& part : parts) {
    part = static_cast<Component*>(TestCoOther::StaticType()->Create());
    e->AddComponent(part);
  }
  EXPECT_EQ(e->m_registered, 3);
  EXPECT_EQ(World()->GetUngrouped().Count(), 3u);
  e->DestroyComponent(parts[1]);
  EXPECT_EQ(unregistered, 1);
  // Deleting runs in the base class's destructor, where the base's own
  // unregistration is the one there is; the world lets the rest go all the same.
  e->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  EXPECT_EQ(unregistered, 1);
  EXPECT_EQ(World()->GetUngrouped().Count(), 0u);
}

TEST_F(EntityTestF, DetachingLetsTheLastTakeThePlaceAndAnnouncesBothWays) {
  Entity* e = MakeEntity("Thing");
  TestCoBar* a = Make<TestCoBar>("a");
  TestCoBar* b = Make<TestCoBar>("b");
  TestCoBar* c = Make<TestCoBar>("c");
  for (TestCoBar* p : {a, b, c}) e->AddComponent(p);
  Trace().clear();
  e->DestroyComponent(a);
  EXPECT_EQ(TraceText(), "removed:b<a removed:a<b removed:c<a removed:a<c detach:a");
  ASSERT_EQ(e->GetComponentCount(), 2u);
  EXPECT_EQ(e->GetComponentAt(0), c);
  EXPECT_EQ(e->GetComponentAt(1), b);
  EXPECT_TRUE(a->IsPendingDeletion());
  SimulationManager::Instance().FlushDeletedEntities();
  EXPECT_EQ(TraceText(), "delete:a");
}

TEST_F(EntityTestF, ControllerCacheFollowsAddAndDetach) {
  Entity* e = MakeEntity("Agent");
  EXPECT_EQ(e->GetController(), nullptr);
  TestController* first = Make<TestController>("c1");
  TestController* second = Make<TestController>("c2");
  e->AddComponent(first);
  EXPECT_EQ(e->GetController(), first);
  EXPECT_EQ(e->GetKnownComponent(kKC_Controller), first);
  e->AddComponent(second);
  EXPECT_EQ(e->GetController(), second);
  // The older one leaving does not forget the newer one.
  e->DetachComponent(first);
  EXPECT_EQ(e->GetController(), second);
  e->DetachComponent(second);
  EXPECT_EQ(e->GetController(), nullptr);
  for (int k = 0; k < kKnownComponentCount; ++k)
    EXPECT_EQ(e->GetKnownComponent(KnownComponent(k)), nullptr);
  delete first;
  delete second;
}

TEST_F(EntityTestF, APhysicsComponentIsCachedAsTheTransformToo) {
  Entity* e = MakeEntity("Body");
  auto* physics = static_cast<Component*>(TestPhysics::StaticType()->Create());
  e->AddComponent(physics);
  EXPECT_EQ(e->GetKnownComponent(kKC_Physics), physics);
  EXPECT_EQ(e->GetKnownComponent(kKC_Transform), physics);
  e->DetachComponent(physics);
  EXPECT_EQ(e->GetKnownComponent(kKC_Physics), nullptr);
  EXPECT_EQ(e->GetKnownComponent(kKC_Transform), nullptr);
  auto* transform = static_cast<Component*>(TestTransform::StaticType()->Create());
  e->AddComponent(transform);
  EXPECT_EQ(e->GetKnownComponent(kKC_Physics), nullptr);
  EXPECT_EQ(e->GetKnownComponent(kKC_Transform), transform);
  delete physics;
}

TEST_F(EntityTestF, AComponentAlreadyAttachedIsRefused) {
  Entity* a = MakeEntity("A");
  Entity* b = MakeEntity("B");
  TestCoBar* bar = Make<TestCoBar>("bar");
  a->AddComponent(bar);
  LogCapture log;
  a->AddComponent(bar);
  b->AddComponent(bar);
  EXPECT_EQ(a->GetComponentCount(), 1u);
  EXPECT_EQ(b->GetComponentCount(), 0u);
  EXPECT_EQ(bar->GetOwner(), a);
  ASSERT_EQ(log.Count(), 2u);
  EXPECT_EQ(log.Lines()[0].channel, kLogCh_Sim);
}

TEST_F(EntityTestF, OneComponentPerFamily) {
  Entity* e = MakeEntity("Thing");
  EXPECT_TRUE(e->CanAddComponent(TestCoFoo::StaticType()));
  e->AddComponent(Make<TestCoFoo>("foo"));
  struct Case {
    const RTTIType* type;
    bool allowed;
  };
  const Case cases[] = {
      {TestCoFoo::StaticType(), false},
      {TestCoBar::StaticType(), false},  // same family: TestCoBar
      {TestCoOther::StaticType(), true},
      {TestController::StaticType(), true},
      {Entity::StaticType(), true},  // no family at all
  };
  for (const Case& c : cases)
    EXPECT_EQ(e->CanAddComponent(c.type), c.allowed) << c.type->GetName().CStr();
}

TEST_F(EntityTestF, DestroyByClassAndByName) {
  Entity* e = MakeEntity("Thing");
  e->AddComponent(Make<TestCoFoo>("foo"));
  e->AddComponent(Make<TestCoOther>("other"));
  EXPECT_FALSE(e->DestroyComponentByName(Name("NoSuchClass")));
  EXPECT_FALSE(e->DestroyComponentOfClass(TestController::StaticType()));
  EXPECT_TRUE(e->DestroyComponentByName(Name("TestCoBar")));
  EXPECT_EQ(e->GetComponent<TestCoFoo>(), nullptr);
  EXPECT_TRUE(e->DestroyComponentOfClass(TestCoOther::StaticType()));
  EXPECT_EQ(e->GetComponentCount(), 0u);
}

TEST_F(EntityTestF, NamesAreGeneratedPerWorldAndExplicitNamesReplaceThem) {
  Entity* a = MakeEntity("Crate");
  Entity* b = MakeEntity("Crate");
  Entity* c = MakeEntity("Crate", 1);
  EXPECT_STREQ(a->GetName().CStr(), "Crate_0000");
  EXPECT_STREQ(b->GetName().CStr(), "Crate_0001");
  EXPECT_STREQ(c->GetName().CStr(), "Crate_0000");  // another world counts on its own
  EXPECT_EQ(SimulationManager::Instance().FindEntityByName(Name("Crate_0001")), b);

  a->SetName(Name("Hero"));
  EXPECT_FALSE(a->HasAutomaticName());
  EXPECT_EQ(SimulationManager::Instance().FindEntityByName(Name("Hero")), a);
  EXPECT_EQ(World()->FindEntityByName(Name("Crate_0000")), nullptr);

  // An automatic name taken explicitly elsewhere is skipped.
  Entity* d = MakeEntity("Crate");
  d->SetName(Name("Crate_0003"));
  Entity* e = MakeEntity("Crate");
  EXPECT_STREQ(e->GetName().CStr(), "Crate_0004");

  // Back to automatic; an empty name on an automatic entity does nothing.
  a->SetName(Name());
  EXPECT_TRUE(a->HasAutomaticName());
  const Name now = a->GetName();
  a->SetName(Name());
  EXPECT_EQ(a->GetName(), now);

  // Without a world nothing changes.
  Entity* loose = MakeEntity("Loose", -1);
  loose->SetName(Name("Named"));
  EXPECT_TRUE(loose->GetName().IsEmpty());
  delete loose;
}

TEST_F(EntityTestF, AutomaticNamesAreFoundByTextBeforeAnybodyAskedForThem) {
  Entity* a = MakeEntity("Crate");
  Entity* b = MakeEntity("Crate");
  for (int i = 0; i < 14; ++i) MakeEntity("Crate");
  Entity* p = MakeEntity("Crate");
  // Neither entity has been asked for its name yet.
  EXPECT_TRUE(a->IsNameUnspelled());
  EXPECT_EQ(World()->GetNamedCount(), 17u);

  struct Case {
    const char* text;
    Entity* found;
  };
  const Case cases[] = {
      {"Crate_0001", b},        {"Crate_0010", p},        // upper-case hex, as "%04X" writes it
      {"Crate_0000", a},        {"Crate_000a", nullptr},  // lower case is another name
      {"Crate_001", nullptr},                             // fewer than four digits
      {"Crate_00001", nullptr},  // more than four only without a leading zero
      {"Crat_0001", nullptr},   {"Crates_0001", nullptr}, {"_0001", nullptr},
      {"Crate0001", nullptr},   {"Crate_0011", nullptr},  // past the last number handed out
  };
  for (const Case& c : cases)
    EXPECT_EQ(SimulationManager::Instance().FindEntityByName(Name(c.text)), c.found) << c.text;
  EXPECT_TRUE(a->IsNameUnspelled());
  EXPECT_STREQ(b->GetName().CStr(), "Crate_0001");
  EXPECT_FALSE(b->IsNameUnspelled());
  EXPECT_EQ(World()->FindEntityByName(b->GetName()), b);

  // The base an entity was numbered with names it, whatever its base is now.
  a->SetBaseName(Name("Barrel"));
  EXPECT_EQ(World()->FindEntityByName(Name("Crate_0000")), a);
  EXPECT_STREQ(a->GetName().CStr(), "Crate_0000");
}

TEST_F(EntityTestF, AnExplicitNameTakesTheMappingOfTheSameAutomaticName) {
  Entity* a = MakeEntity("Door");  // Door_0000, never asked for
  Entity* b = MakeEntity("Other");
  b->SetName(Name("Door_0000"));
  EXPECT_EQ(World()->FindEntityByName(Name("Door_0000")), b);
  // Once b lets the name go, nobody is found by it: a's mapping went to b.
  b->SetName(Name("Elsewhere"));
  EXPECT_EQ(World()->FindEntityByName(Name("Door_0000")), nullptr);
  EXPECT_STREQ(a->GetName().CStr(), "Door_0000");
  // A later automatic name skips the text that an explicit name holds.
  Entity* c = MakeEntity("Other");  // number 2
  c->SetName(Name("Door_0003"));
  Entity* d = MakeEntity("Door");
  EXPECT_STREQ(d->GetName().CStr(), "Door_0004");
  EXPECT_EQ(World()->FindEntityByName(Name("Door_0004")), d);
  EXPECT_EQ(World()->FindEntityByName(Name("Door_0003")), c);
  c->SetName(Name("Gone"));
  EXPECT_EQ(World()->FindEntityByName(Name("Door_0003")), nullptr);
  // a lost its mapping to b: renaming it unmaps nothing of anybody else.
  a->SetName(Name("Free"));
  EXPECT_EQ(World()->FindEntityByName(Name("Door_0004")), d);
  EXPECT_EQ(World()->FindEntityByName(Name("Free")), a);
}

TEST_F(EntityTestF, AnAutomaticNameKeptInAnotherWorldIsMappedAndUnmappedThere) {
  const uint32_t named = World(1)->GetNamedCount();
  Entity* e = MakeEntity("Wanderer");  // Wanderer_0000, never asked for
  e->SetWorld(nullptr);
  e->SetAutomaticName(false);
  e->SetWorld(World(1));
  EXPECT_EQ(World(1)->FindEntityByName(Name("Wanderer_0000")), e);
  EXPECT_EQ(World(1)->GetNamedCount(), named + 1);
  e->Destroy();
  World(1)->FlushDeletedEntities();
  EXPECT_EQ(World(1)->GetNamedCount(), named);
  EXPECT_EQ(World(1)->FindEntityByName(Name("Wanderer_0000")), nullptr);
}

TEST_F(EntityTestF, LongBaseNamesKeepTheirNumberAndStayUnique) {
  const std::string base(300, 'L');
  Entity* a = MakeEntity(base.c_str());
  Entity* b = MakeEntity(base.c_str());
  EXPECT_EQ(std::string(a->GetName().CStr()), base + "_0000");
  EXPECT_EQ(std::string(b->GetName().CStr()), base + "_0001");
  EXPECT_EQ(World()->FindEntityByName(Name((base + "_0001").c_str())), b);
}

TEST_F(EntityTestF, ADestroyedEntityKeepsItsAutomaticNameInItsSlot) {
  Entity* e = MakeEntity("Ghost");
  const int32_t slot = e->GetHandleIndex();
  EntityRef ref(e);
  e->Destroy();
  World()->FlushDeletedEntities();
  EXPECT_STREQ(EntityHandleTable::Instance().SlotName(slot).CStr(), "Ghost_0000");
  ref.Release();
  EXPECT_TRUE(EntityHandleTable::Instance().SlotName(slot).IsEmpty());
}

TEST_F(EntityTestF, TwoEntitiesOfOneNameLeavingDoNotUnmapEachOther) {
  Entity* a = MakeEntity("A");
  Entity* b = MakeEntity("B");
  a->SetName(Name("Twin"));
  b->SetName(Name("Twin"));  // the newer mapping wins
  EXPECT_EQ(World()->FindEntityByName(Name("Twin")), b);
  a->Destroy();
  World()->Step();
  EXPECT_EQ(World()->FindEntityByName(Name("Twin")), b);
}

TEST_F(EntityTestF, DestroyQueuesOnceAndTheWorldDeletesBetweenSteps) {
  Entity* e = MakeEntity("Thing");
  e->AddComponent(Make<TestCoBar>("a"));
  EntityRef ref(e);
  e->Destroy();
  e->Destroy();
  EXPECT_EQ(World()->GetDeletionQueueCount(), 1u);
  EXPECT_EQ(ref.Get(), e);  // still there until the flush
  Trace().clear();
  World()->Step();
  EXPECT_EQ(TraceText(), "detach:a delete:a");
  EXPECT_EQ(ref.Get(), nullptr);
}

TEST_F(EntityTestF, WorldMembershipMovesComponentsAndName) {
  Entity* e = MakeEntity("Mover");
  TestCoBar* bar = Make<TestCoBar>("bar");
  e->AddComponent(bar);
  EXPECT_EQ(World(0)->GetUngrouped().Find(bar), 0);
  World(1)->Step();
  e->SetWorld(World(1));
  EXPECT_EQ(World(0)->GetUngrouped().Count(), 0u);
  EXPECT_EQ(World(1)->GetUngrouped().Find(bar), 0);
  EXPECT_EQ(e->GetJoinTick(), 1u);
  EXPECT_EQ(World(0)->FindEntityByName(e->GetName()), nullptr);
  EXPECT_EQ(World(1)->FindEntityByName(e->GetName()), e);
  e->SetWorld(nullptr);
  EXPECT_EQ(e->GetJoinTick(), 0u);
  EXPECT_EQ(World(1)->GetUngrouped().Count(), 0u);
  delete e;
}

TEST_F(EntityTestF, SuspendedFromSimulationRegistersNothing) {
  Entity* e = MakeEntity("Thing");
  e->SetSuspendedFromSimulation(true);
  TestCoBar* bar = Make<TestCoBar>("bar");
  e->AddComponent(bar);
  EXPECT_EQ(World()->GetUngrouped().Count(), 0u);
  e->DetachComponent(bar);  // unregistering an absent one is harmless
  delete bar;
}

TEST_F(EntityTestF, MessagesReachListenersComponentsStatesAndTheRunningChain) {
  Entity* e = MakeEntity("Thing");
  TestCoBar* listener = Make<TestCoBar>("listener");
  e->AddMessageListener(listener);
  e->AddMessageListener(listener);  // once only
  TestController* ctl = Make<TestController>("ctl");
  e->AddComponent(ctl);
  e->AddComponent(Make<TestCoBar>("bar"));
  ctl->AddState<TestState>();
  ctl->GotoState(Name("TestState"));
  auto* running = new TestAction("run");
  auto* inner = new TestAction("inner");
  running->m_thinkAnswer = inner->m_thinkAnswer = ActionStatus::InProgress;
  auto* waiting = new TestAction("wait");
  running->AddChild(inner);
  static_cast<ComponentState*>(ctl->GetCurrentState())->AddAction(running);
  static_cast<ComponentState*>(ctl->GetCurrentState())->AddAction(waiting);
  ctl->GetStateMachine()->Update(SimWorld::kStepLength);  // run and inner start
  Trace().clear();
  struct Ping : Message {};
  Ping ping;
  Message* message = &ping;
  e->OnMessage(message);
  EXPECT_EQ(TraceText(), "msg:listener msg:stateA msg:run msg:inner msg:bar");
  e->RemoveMessageListener(listener);
  e->OnMessage(message);
  EXPECT_EQ(TraceText(), "msg:stateA msg:run msg:inner msg:bar");
  delete listener;
}

TEST_F(EntityTestF, DeletingAnEntityExitsCurrentStatesFirst) {
  Entity* e = MakeEntity("Thing");
  TestController* ctl = Make<TestController>("ctl");
  e->AddComponent(ctl);
  ctl->AddState<TestState>();
  ctl->GotoState(Name("TestState"));
  auto* action = new TestAction("act");
  action->m_thinkAnswer = ActionStatus::InProgress;
  static_cast<ComponentState*>(ctl->GetCurrentState())->AddAction(action);
  ctl->GetStateMachine()->Update(SimWorld::kStepLength);
  Trace().clear();
  e->Destroy();
  World()->FlushDeletedEntities();
  EXPECT_EQ(TraceText(), "exit:A off:act delete:act");
}

TEST_F(EntityTestF, AnEntityMadeBeforeTheTableIsSizedGrowsItFirst) {
  SimulationManager::Instance().Shutdown();
  ASSERT_EQ(EntityHandleTable::Instance().Capacity(), 0u);
  Entity* e = MakeEntity("Early", -1);
  EXPECT_EQ(EntityHandleTable::Instance().Capacity(), EntityHandleTable::kInitialCapacity);
  EXPECT_EQ(e->GetHandleIndex(), 0);
  delete e;
  SimulationManager::Instance().Init();
  EXPECT_EQ(EntityHandleTable::Instance().Capacity(), EntityHandleTable::kInitialCapacity);
  SimulationManager::Instance().CreateWorlds();
}

// An automatic name's text leaves the name table with its entity, without waiting
// for a purge: runs that make and destroy many entities between steps leave the
// table as they found it.
TEST_F(EntityTestF, AutomaticNamesOfDestroyedEntitiesLeaveTheNameTable) {
  NameTable& names = NameTable::Instance();
  const uint32_t before = names.Count();
  for (int round = 0; round < 2; ++round) {
    for (int batch = 0; batch < 100; ++batch) {
      std::vector<Entity*> made;
      for (int i = 0; i < 1000; ++i) made.push_back(MakeEntity("Spawned"));
      // Half of them had their text asked for, as a script or a lookup would.
      for (size_t i = 0; i < made.size(); i += 2) ASSERT_FALSE(made[i]->GetName().IsEmpty());
      for (Entity* e : made) e->Destroy();
      World()->FlushDeletedEntities();
    }
    EXPECT_LE(names.Count(), before + 1) << "round " << round;
  }
}

}  // namespace

namespace {

// The entities of the world in script order.
std::vector<Entity*> ScriptOrderOf(SimWorld* world) {
  std::vector<Entity*> out;
  for (Entity* e = Entity::NextInScriptOrder(Entity::kBeforeFirstKey); e;
       e = Entity::NextInScriptOrder(e->GetScriptOrderKey()))
    if (e->GetWorld() == world) out.push_back(e);
  return out;
}

}  // namespace

// Entities in no world come last, in the order they joined none (made there or
// sent there), whether the newest one made leaves again at once or stays.
TEST_F(EntityTestF, EntitiesInNoWorldKeepTheOrderTheyJoinedNone) {
  Entity* placed = MakeEntity("Placed");
  Entity* a = MakeEntity("A", -1);
  Entity* b = MakeEntity("B", -1);
  placed->SetWorld(nullptr);
  Entity* c = MakeEntity("C", -1);
  EXPECT_EQ(ScriptOrderOf(nullptr), (std::vector<Entity*>{a, b, placed, c}));
  Entity* gone = MakeEntity("Gone", -1);
  delete gone;
  Entity* moved = MakeEntity("Moved", -1);
  moved->SetWorld(World());
  Entity* d = MakeEntity("D", -1);
  Entity* sent = MakeEntity("Sent");
  sent->SetWorld(nullptr);
  EXPECT_EQ(ScriptOrderOf(nullptr), (std::vector<Entity*>{a, b, placed, c, d, sent}));
  EXPECT_EQ(ScriptOrderOf(World()), std::vector<Entity*>{moved});
}

// Entities leave the script order as whole runs are deleted; the rest keep their
// joining order and an entity joining again comes last, however many places are
// waiting to be closed up, and a walk started before a deletion goes on from its key.
TEST_F(EntityTestF, ScriptOrderKeepsJoiningOrderThroughMassDeletions) {
  struct Case {
    const char* name;
    int count;
    bool (*destroyed)(int i);
  };
  const Case cases[] = {
      {"every other", 300, [](int i) { return i % 2 == 0; }},
      {"the front half", 300, [](int i) { return i < 150; }},
      {"all but the last", 300, [](int i) { return i < 299; }},
      {"a few", 300, [](int i) { return i % 97 == 5; }},
      {"all", 200, [](int) { return true; }},
  };
  for (const Case& c : cases) {
    std::vector<Entity*> made, expected;
    for (int i = 0; i < c.count; ++i) made.push_back(MakeEntity("Ordered"));
    Entity* walker = made[size_t(c.count / 3)];
    const uint64_t walkerKey = walker->GetScriptOrderKey();
    for (int i = 0; i < c.count; ++i) {
      if (c.destroyed(i)) made[size_t(i)]->Destroy();
      else expected.push_back(made[size_t(i)]);
    }
    World()->FlushDeletedEntities();
    EXPECT_EQ(ScriptOrderOf(World()), expected) << c.name;
    // The walk resumes after the key even when that entity is gone.
    Entity* next = Entity::NextInScriptOrder(walkerKey);
    Entity* expectedNext = nullptr;
    for (Entity* e : expected)
      if (e->GetScriptOrderKey() > walkerKey) {
        expectedNext = e;
        break;
      }
    EXPECT_EQ(next, expectedNext) << c.name;
    if (!expected.empty()) {
      // Out of the world and back: last.
      Entity* again = expected.front();
      again->SetWorld(World(1));
      again->SetWorld(World());
      expected.erase(expected.begin());
      expected.push_back(again);
      EXPECT_EQ(ScriptOrderOf(World()), expected) << c.name;
    }
    World()->DestroyAllEntities();
    World()->FlushDeletedEntities();
    EXPECT_TRUE(ScriptOrderOf(World()).empty()) << c.name;
  }
}

// Whatever way a component joins (the quick attach of a plain part, the full
// one of a known kind) or leaves, the epoch moves on; a new entity never starts
// at a value another has had, even where a deleted one lay.
TEST_F(EntityTestF, TheComponentEpochMovesOnEveryChangeAndIsNeverShared) {
  Entity* e = MakeEntity("Thing");
  std::vector<uint64_t> seen{e->GetComponentEpoch()};
  TestQuietPart* quiet = Quiet("q");
  TestController* known = Make<TestController>("c");
  TestCoBar* bar = Make<TestCoBar>("b");
  for (Component* c : {static_cast<Component*>(quiet), static_cast<Component*>(known),
                       static_cast<Component*>(bar)}) {
    e->AddComponent(c);
    seen.push_back(e->GetComponentEpoch());
  }
  e->DetachComponent(known);
  seen.push_back(e->GetComponentEpoch());
  e->DestroyComponent(bar);
  seen.push_back(e->GetComponentEpoch());
  const uint64_t before = e->GetComponentEpoch();
  e->SetName(Name("Renamed"));
  EXPECT_EQ(e->GetComponentEpoch(), before) << "only the parts count";
  Entity* other = MakeEntity("Other");
  seen.push_back(other->GetComponentEpoch());
  e->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  Entity* again = MakeEntity("Again");
  seen.push_back(again->GetComponentEpoch());
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << i;
  delete known;
}
