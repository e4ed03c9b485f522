// Entities, components and actions as scripts see them: resolving script values,
// the "rtti" entity functions, script actions and the entity glue.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "ScriptTestObjects.h"
#include "reflect/Message.h"
#include "reflect/ReflectRegistration.h"
#include "script/AttributeBridge.h"
#include "script/Console.h"
#include "script/EntityGlue.h"
#include "script/LuaAction.h"
#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "script/RttiLibrary.h"
#include "script/ScriptArgs.h"
#include "support/LogCapture.h"
#include "world/Component.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityRefText.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/StateMachine.h"

// A component with a state machine in its one state, and an entity handle.
class MachineComponent : public Component {
  RTTI_DECLARE_CLASS(MachineComponent)

 public:
  MachineComponent() {
    // The state has to be added before it can be entered by name. Having it gives the component
    // the state machine that rtti.AddAction needs; without one the action is refused.
    AddState(new (kMem_Entity) KQ::State);
    GotoState(Name("State"));
  }
  // A handle, not ownership: the component neither keeps the entity alive nor deletes it, and Get
  // reads null once the entity is gone.
  EntityRef m_friend;
};

RTTI_DEFINE_CLASS(MachineComponent, Component, kMem_Entity)
void MachineComponent::DeclareAttributes(AttributeList& list) {
  // Scripts reach the handle as 'Friend' through rtti.GetAttribute and rtti.SetAttribute; the
  // member's own name means nothing to them.
  REFLECT_MEMBER(list, MachineComponent, m_friend, "Friend");
}

// A message scripts can make.
class TestPing : public Message {
  RTTI_DECLARE_CLASS(TestPing)
};
// The class name given here is what scripts pass to rtti.CreateMessage, and it is also the third
// argument an action's OnMessageReceived gets.
RTTI_DEFINE_CLASS(TestPing, Message, kMem_Object)
RTTI_NO_ATTRIBUTES(TestPing)

namespace {

// Scripts create both classes by name, so they have to be in this table and registered before the
// first chunk that mentions them.
const RTTIClassEntry kBridgeTestClasses[] = {RTTI_CLASS_ENTRY(MachineComponent),
                                             RTTI_CLASS_ENTRY(TestPing)};

class EntityBridgeTest : public ScriptObjectTest {
 protected:
  void SetUp() override {
    ScriptObjectTest::SetUp();
    // SetUp runs for each test but the class registry outlives them. The function-local static
    // registers the table once per process and keeps the answer for the later tests to assert on.
    static const bool registered = RegisterClasses("bridge tests", kBridgeTestClasses);
    ASSERT_TRUE(registered);
    SimulationManager::Instance().Init();
    // The order matters from here on: the worlds must exist before an entity is created in world
    // 0, and the entity glue must be loaded before hero is exposed, because the glue builds the
    // table a script sees. Without it an entity is pushed as nil.
    SimulationManager::Instance().CreateWorlds();
    ASSERT_TRUE(EntityGlue::StaticInit(L));
    hero = Entity::Create(Name("Hero"), SimulationManager::Instance().GetWorld(0));
    // Many cases look the entity up as 'Hero', so the name is set outright rather than left to
    // what Create makes of its argument.
    hero->SetName(Name("Hero"));
    machine = new (kMem_Entity) MachineComponent;
    // From here the entity owns the component, which is why no test deletes machine itself.
    hero->AddComponent(machine);
    Expose("hero", hero);
    Expose("thing", &thing);
    // Fetched through hero's own table, so the global is a component reference as scripts get it:
    // a tag at [1], the entity's table at [2] and the class name at [3].
    Run("machine = hero:Component('MachineComponent')");
  }
  void TearDown() override {
    // The glue goes first, then the objects scripts made and never handed over, then the worlds.
    // Queued components are deleted after the worlds are shut down, so those queued up to that
    // point are freed before the base fixture is torn down.
    EntityGlue::StaticShutdown();
    DeleteUnclaimedScriptObjects();
    SimulationManager::Instance().Shutdown();
    Component::DeleteQueued();
    ScriptObjectTest::TearDown();
  }
  // Runs a chunk of asserts.
  void Check(const std::string& code) { Run(code); }
  // The transform road reads the argument at 1 as the entity `want`, or as nothing.
  void ExpectTransformRoad(const RTTIObject* want, const std::string& label = "") {
    // The flag and the returned transform answer different questions. An entity may resolve and
    // still have no transform, so a null result alone does not tell a failed lookup from a missing
    // component.
    bool resolved = false;
    const Component* transform = LuaGetEntityTransform(L, 1, &resolved);
    EXPECT_EQ(resolved, want != nullptr) << label;
    // The cast is unchecked: callers pass an entity or null, never some other object.
    const Entity* entity = static_cast<const Entity*>(want);
    EXPECT_EQ(transform, entity ? entity->GetKnownComponent(kKC_Transform) : nullptr) << label;
  }

  Entity* hero = nullptr;
  MachineComponent* machine = nullptr;
  ScriptedThing thing;
};

// Cases hold the address of these functions instead of a type. A null entry can then mean that no
// class is required, and the loop can recognise the entity cases by comparing addresses.
const RTTIType* EntityClass() { return Entity::StaticType(); }
const RTTIType* ComponentClass() { return Component::StaticType(); }

TEST_F(EntityBridgeTest, ScriptValuesResolveOnlyToLiveObjectsOfTheRightKind) {
  enum Want { kNull, kHero, kMachine, kThing };
  struct Case {
    const char* value;
    const RTTIType* (*required)();
    Want want;
  };
  // An object's table holds a tag at [1] and its address at [2]; a component reference holds the
  // entity's table at [2] and a class name at [3]. The tag of an ordinary object is accepted over
  // an entity, so {thing[1], hero[2]} gives hero. The entity tag over something else is not, so
  // {hero[1], thing[2]} gives nothing. A bare string is tried as an entity's name, even when no
  // class is required.
  const Case cases[] = {
      {"hero", &EntityClass, kHero},
      {"hero", nullptr, kHero},
      {"hero[2]", &EntityClass, kHero},
      {"'Hero'", &EntityClass, kHero},
      {"'Hero'", nullptr, kHero},
      {"'Hero'", &ComponentClass, kNull},
      {"'Nobody'", &EntityClass, kNull},
      {"machine", &ComponentClass, kMachine},
      {"machine", nullptr, kMachine},
      {"machine", &EntityClass, kNull},
      {"{machine[1], hero, 'NoSuchClass'}", &ComponentClass, kNull},
      {"{machine[1], hero, 'ScriptedThing'}", &ComponentClass, kNull},
      {"{machine[1], hero, {}}", &ComponentClass, kNull},
      // Forged tables: a live object under the wrong tag, an address in the
      // entity-table slot, bare or missing slots.
      {"{hero[1], thing[2]}", &EntityClass, kNull},
      {"{hero[1], thing[2]}", nullptr, kNull},
      {"{machine[1], hero[2], 'MachineComponent'}", &ComponentClass, kNull},
      {"{machine[1], {hero[1], thing[2]}, 'MachineComponent'}", &ComponentClass, kNull},
      {"{hero[1]}", &EntityClass, kNull},
      {"{hero[1], false}", &EntityClass, kNull},
      {"{thing[1], 42}", nullptr, kNull},
      {"{thing[1], rtti.GetNumberAsEnum(65536)}", nullptr, kNull},
      {"rtti.GetNumberAsEnum(65536)", nullptr, kNull},
      {"rtti.GetNumberAsEnum(0)", nullptr, kNull},
      {"thing", nullptr, kThing},
      {"thing", &EntityClass, kNull},
      {"{thing[1], hero[2]}", &EntityClass, kHero},
      {"{'Proto', 'Hero'}", nullptr, kNull},
      {"42", nullptr, kNull},
      // Whatever a copy holds at [3] (another object's [3], a number out of any
      // range, not a number, nothing) never changes what [2] resolves to.
      {"{hero[1], hero[2], thing[3]}", &EntityClass, kHero},
      {"{hero[1], hero[2], -1}", &EntityClass, kHero},
      {"{hero[1], hero[2], 1e300}", &EntityClass, kHero},
      {"{hero[1], hero[2], 0/0}", &EntityClass, kHero},
      {"{hero[1], hero[2], 'x'}", &EntityClass, kHero},
      {"{hero[1], hero[2], 2^32}", &EntityClass, kHero},
      {"{hero[1], thing[2], 2^32}", &EntityClass, kNull},
      {"{hero[1], hero[2], -0.5}", &EntityClass, kHero},
      {"{hero[1], hero[2]}", &EntityClass, kHero},
      {"{thing[1], thing[2], hero[3]}", nullptr, kThing},
      {"{hero[1], thing[2], thing[3]}", &EntityClass, kNull},
      {"{hero[1], thing[2], hero[3]}", &EntityClass, kNull},
      {"{hero[1], rtti.GetNumberAsEnum(65536), hero[3]}", &EntityClass, kNull},
      {"{hero[1], rtti.GetNumberAsEnum(65536), hero[3]}", nullptr, kNull},
      {"{thing[1], rtti.GetNumberAsEnum(65536), thing[3]}", nullptr, kNull},
  };
  for (const Case& c : cases) {
    // Results leaves what the chunk returned on the stack from index 1. The calls below read that
    // index, so exactly one value has to be there.
    ASSERT_EQ(Results(std::string("return ") + c.value), 1) << c.value;
    // Each branch is cast to the common base, since the conditional needs one type and the
    // resolver answers with a base pointer.
    const RTTIObject* want = c.want == kHero      ? static_cast<RTTIObject*>(hero)
                             : c.want == kMachine ? static_cast<RTTIObject*>(machine)
                             : c.want == kThing   ? static_cast<RTTIObject*>(&thing)
                                                  : nullptr;
    EXPECT_EQ(LuaGetRTTIObject(L, 1, c.required ? c.required() : nullptr), want) << c.value;
    // Entity arguments take quicker roads that must answer the same.
    if (c.required == &EntityClass) {
      EXPECT_EQ(LuaGetEntity(L, -1), want) << c.value;
      // The quick road must leave the stack as it found it; a leftover value would shift what
      // index -1 means to the next reader.
      EXPECT_EQ(lua_gettop(L), 1) << c.value;
      ExpectTransformRoad(want, c.value);
    }
    // A coroutine of the state (an action's tick handler) sees what the state sees;
    // another state sees no object at all.
    lua_settop(L, 1);
    // The new thread sits at index 2 of the main stack, which keeps it from being collected while
    // it is used. The value is copied and the copy moved, so the original stays at index 1.
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    EXPECT_EQ(LuaGetRTTIObject(co, 1, c.required ? c.required() : nullptr), want) << c.value;
    if (c.required == &EntityClass) {
      EXPECT_EQ(LuaGetEntity(co, 1), want) << c.value;
    }
    // A wholly separate state, so the value itself cannot be moved there and just its address is
    // carried over. For a table lua_touserdata gives null, so the light userdata is then a null
    // one; that must resolve to nothing as well.
    lua_State* other = luaL_newstate();
    lua_pushlightuserdata(other, lua_touserdata(L, 1));
    EXPECT_EQ(LuaGetRTTIObject(other, 1, nullptr), nullptr) << c.value;
    lua_close(other);
    lua_settop(L, 0);
  }
}

TEST_F(EntityBridgeTest, AnObjectsOwnTableStandsForItWhateverAScriptWritesIntoIt) {
  // What a script writes into the table the glue made for a live object: the table
  // still stands for that object, on every road, and a component reference through
  // it still reaches the component.
  const char* writes[] = {
      "t[1] = 'x'",      "t[1] = machine[1]", "t[2] = false", "t[2] = nil", "t[2] = other[2]",
      "t[3] = other[3]", "t[3] = 'x'",        "t[3] = -1",    "t[3] = 0/0", "t[3] = nil",
  };
  // A second live entity supplies the foreign [2] and [3] that some of the writes put into the
  // table under test.
  Check("other = rtti.CreateEntity(0, 'Other')");
  for (const char* write : writes) {
    for (const bool entity : {true, false}) {
      // The three slots go into a global because the restoring chunk further down is a separate
      // one, and the local t is gone by then.
      Check(std::string("local t = ") + (entity ? "hero" : "thing") +
            "; saved = {t[1], t[2], t[3]}; " + write);
      ASSERT_EQ(Results(entity ? "return hero" : "return thing"), 1);
      if (entity) {
        EXPECT_EQ(LuaGetRTTIObject(L, 1, EntityClass()), hero) << write;
        EXPECT_EQ(LuaGetEntity(L, 1), hero) << write;
        ExpectTransformRoad(hero, write);
        lua_settop(L, 0);
        // A component reference whose [2] is the table just written into. The component is found
        // through the entity, so it must come out even when hero[2] is false, nil or another
        // entity's address.
        ASSERT_EQ(Results("return {machine[1], hero, 'MachineComponent'}"), 1);
        EXPECT_EQ(LuaGetRTTIObject(L, 1, ComponentClass()), machine) << write;
      } else {
        EXPECT_EQ(LuaGetRTTIObject(L, 1, nullptr), &thing) << write;
        // Even with another object's address or [3] written into it, the table of a plain object
        // must not pass for an entity.
        EXPECT_EQ(LuaGetRTTIObject(L, 1, EntityClass()), nullptr) << write;
      }
      lua_settop(L, 0);
      // Undoes the write, so each one is tried against an intact table and not on top of the one
      // before.
      Check(std::string("local t = ") + (entity ? "hero" : "thing") +
            "; t[1], t[2], t[3] = saved[1], saved[2], saved[3]");
    }
  }
}

TEST_F(EntityBridgeTest, TablesOfDeletedObjectsResolveToNothing) {
  // villain is a global so that the table outlives the entity and can be tried again in later
  // chunks.
  Check("villain = rtti.CreateEntity(0, 'Villain'); assert(rtti.GetName(villain))");
  Check("rtti.DestroyEntity(villain)");
  // DestroyEntity marks the entity; the flush deletes it. The checks on the dead table are
  // meaningful from this point.
  SimulationManager::Instance().FlushDeletedEntities();
  // Deletion writes false into [2] of the table that scripts still hold. Functions given that
  // table answer with no results, and reading an unknown field gives nil instead of raising.
  Check("assert(villain[2] == false and select('#', rtti.GetName(villain)) == 0)");
  Check("assert(villain.Anything == nil)");
  Check("assert(rtti.GetEntity(villain) == nil)");
  ASSERT_EQ(Results("return villain"), 1);
  EXPECT_EQ(LuaGetEntity(L, 1), nullptr);
  ExpectTransformRoad(nullptr);
  lua_settop(L, 0);
  Check("local kept = machine; rtti.RemoveComponent(hero, 'MachineComponent')");
  // RemoveComponent leaves the component on a queue. Emptying it here makes sure the reference in
  // machine is tried against a component that no longer exists, while hero, through which it is
  // looked up, is still alive.
  Component::DeleteQueued();
  Check("assert(rtti.GetComponent(hero, 'MachineComponent') == nil)");
  Check("assert(select('#', rtti.GetAttribute(machine, 'Friend')) == 0)");
  // A live object that gave up its table: the old table stands for nothing, the
  // new one for the object.
  Check("old = hero");
  // Cuts the tie between entity and table without deleting the entity. The next push then has to
  // build a new table, and the old one must not come back to life with it.
  RTTIObjectGlue::ReleaseScriptObject(hero);
  Expose("hero", hero);
  Check("assert(old ~= hero and old[2] == false and select('#', rtti.GetName(old)) == 0)");
  Check("assert(rtti.GetName(hero) == 'Hero')");
  ASSERT_EQ(Results("return old"), 1);
  EXPECT_EQ(LuaGetEntity(L, 1), nullptr);
  lua_settop(L, 0);
}

TEST_F(EntityBridgeTest, RttiFunctionsAnswerAsScriptsExpect) {
  // Each string runs as its own chunk. Where select('#', ...) is compared with 0, the function
  // must return nothing at all; comparing with nil would also accept one nil result. Names that
  // match no class answer false or nothing and do not raise, as the misspelt 'MachineComponnet'
  // shows. A fraction is cut when an enum is read as a number: 3.9 gives 3.
  const char* checks[] = {
      "assert(rtti.IsSubclassOf('MachineComponent', 'Component') == true)",
      "assert(rtti.IsSubclassOf('Component', 'MachineComponent') == false)",
      "assert(rtti.IsSubclassOf('MachineComponnet', 'Component') == false)",
      "assert(rtti.IsA(machine, 'Component') and not rtti.IsA(machine, 'Entity'))",
      "assert(type(rtti.GetEnumAsNumber(TL_Warning)) == 'number')",
      "assert(rtti.GetEnumAsNumber(TL_Warning) == 1 and rtti.GetNumberAsEnum(1) == TL_Warning)",
      "assert(rtti.GetEnumAsNumber(3.9) == 3)",
      "assert(rtti.GetName(hero) == 'Hero' and rtti.GetName('Hero') == 'Hero')",
      "assert(rtti.GetEntityNamed('Hero') == hero and rtti.GetEntityNamed('Nobody') == nil)",
      "assert(rtti.GetEntity(hero[2]) == hero and rtti.GetEntityPointer('Hero') == hero)",
      "assert(rtti.GetComponentOwner(machine) == hero)",
      "assert(rtti.HasComponent(hero, 'MachineComponent') and not rtti.HasComponent(hero, 'X'))",
      "assert(rtti.GetClassName(rtti.GetComponent(hero, 'MachineComponent')) == "
      "'MachineComponent')",
      "assert(rtti.GetCurrentState(machine) == 'State')",
      "assert(next(rtti.GetActions(machine)) == nil)",
      "assert(rtti.GetAttributeNames(machine).Friend ~= nil)",
      // Wrong counts and unresolved arguments give no results.
      "assert(select('#', rtti.GetName()) == 0 and select('#', rtti.GetName(hero, 1)) == 0)",
      "assert(select('#', rtti.GetName(thing)) == 0)",
      "assert(select('#', rtti.CreateEntity(4)) == 0 and select('#', rtti.CreateEntity(-1)) == 0)",
      "assert(select('#', rtti.CreateEntity(1e9)) == 0 and select('#', rtti.CreateEntity()) == 0)",
      "assert(select('#', rtti.CreateComponent('ScriptedThing')) == 0)",
      "assert(select('#', rtti.CreateComponent('NoSuchClass')) == 0)",
      "assert(select('#', rtti.CreateAction('Component')) == 0)",
      "assert(select('#', rtti.GetCurrentAction(machine)) == 0)",
      "assert(select('#', rtti.IterEntities(1, 2)) == 0)",
  };
  for (const char* code : checks) Check(code);
}

TEST_F(EntityBridgeTest, IterEntitiesWalksLiveEntitiesOfAClassInWorldOrder) {
  Check("a = rtti.CreateEntity(0, 'A'); b = rtti.CreateEntity(WORLD_Game or 1, 'B')");
  // Leaves three live entities: hero and A in world 0, and C in world 2. The walk must step over
  // the place b held.
  Check("c = rtti.CreateEntity(2, 'C'); rtti.DestroyEntity(b)");
  SimulationManager::Instance().FlushDeletedEntities();
  // IterEntities gives the generic for its three values: a function, a nil state and the start
  // value -1. Slots rise strictly but need not be consecutive. A class name that is not known does
  // not filter, so all 3 entities come out, whereas a known component class matches none.
  Check(R"(
    local f, s, start = rtti.IterEntities()
    assert(type(f) == 'function' and s == nil and start == -1)
    local seen, last = {}, -1
    for slot, e in rtti.IterEntities() do
      assert(slot > last); last = slot
      seen[#seen + 1] = rtti.GetName(e)
    end
    assert(#seen == 3 and seen[1] == 'Hero' and seen[3] == rtti.GetName(c))
    local n = 0
    for _, e in rtti.IterEntities('Entity') do n = n + 1 end
    assert(n == 3)
    for _ in rtti.IterEntities('MachineComponent') do error('a component class matches no entity') end
    n = 0
    for _ in rtti.IterEntities('NoSuchClassAtAll') do n = n + 1 end
    assert(n == 3)
  )");
}

// Other worlds' deletions hand their handle slots back in any order: world 0's
// entities are still walked in the order they joined it.
TEST_F(EntityBridgeTest, IterEntitiesKeepsEachWorldsOwnOrder) {
  // Both orders are needed. X and Y may take over the slots of F1 and F2, and a walk by slot could
  // look right for one order of deletion and wrong for the other.
  const char* const deletions[] = {"rtti.DestroyEntity(f1); rtti.DestroyEntity(f2)",
                                   "rtti.DestroyEntity(f2); rtti.DestroyEntity(f1)"};
  for (const char* deletion : deletions) {
    // Adds the deletion order to a failure message, since both passes run the same chunks.
    SCOPED_TRACE(deletion);
    Check("f1 = rtti.CreateEntity(1, 'F1'); f2 = rtti.CreateEntity(1, 'F2')");
    Check(deletion);
    SimulationManager::Instance().FlushDeletedEntities();
    Check("x = rtti.CreateEntity(0, 'X'); y = rtti.CreateEntity(0, 'Y')");
    Check(R"(
      local seen = {}
      for _, e in rtti.IterEntities() do seen[#seen + 1] = e end
      assert(#seen == 3 and seen[1] == hero and seen[2] == x and seen[3] == y)
      rtti.DestroyEntity(x); rtti.DestroyEntity(y)
    )");
    // Really deletes X and Y, so the second pass starts with hero alone in world 0 and the
    // expected count of 3 holds again.
    SimulationManager::Instance().FlushDeletedEntities();
  }
}

TEST_F(EntityBridgeTest, ComponentsAreCreatedAddedAndListed) {
  // Two components of the same class are added to e, first and then loose, and the walk still
  // finds one. The entity therefore holds one entry for the class name, and nothing should go on
  // using first after the second call.
  Check(R"(
    local e = rtti.CreateEntity(0, 'Box')
    local first = rtti.AddComponent(e, 'MachineComponent')
    assert(rtti.GetClassName(first) == 'MachineComponent')
    local loose = rtti.CreateComponent('MachineComponent')
    assert(rtti.GetComponentOwner(loose) == nil)
    assert(rtti.AddExistingComponent(e, loose) == loose)
    local n = 0
    for name, c in rtti.IterComponents(e) do n = n + 1; assert(name == 'MachineComponent') end
    assert(n == 1)
    -- An owned component is not handed to a second entity.
    local other = rtti.CreateEntity(0, 'Other')
    rtti.AddExistingComponent(other, machine)
    assert(rtti.GetComponentOwner(machine) == hero)
    -- Made and never handed over: freed when the state's objects are dropped.
    rtti.CreateComponent('MachineComponent')
    rtti.CreateMessage('TestPing')
  )");
}

TEST_F(EntityBridgeTest, ActionsAreQueuedOnceAndNeverInACycle) {
  // The accepted calls build the chain a, b, c. Adding a under c would close a loop, and c already
  // has a place under b. Once a is queued on the machine, b counts as queued through it. Hero is
  // refused for being an entity rather than a component. The last part runs only if a plain
  // Component could be added.
  Check(R"(
    local a = rtti.CreateAction('LuaAction')
    local b = rtti.CreateAction('LuaAction')
    local c = rtti.CreateAction('LuaAction')
    assert(rtti.AddSubActionToAction(a, a) == false)
    assert(rtti.AddSubActionToAction(a, b) == true)
    assert(rtti.AddSubActionToAction(b, c) == true)
    assert(rtti.AddSubActionToAction(c, a) == false, 'an ancestor')
    assert(rtti.AddSubActionToAction(a, c) == false, 'already queued')
    assert(rtti.AddAction(machine, a) == true)
    assert(rtti.AddAction(machine, a) == false)
    assert(rtti.AddAction(machine, b) == false)
    assert(rtti.AddAction(hero, rtti.CreateAction('LuaAction')) == false)
    assert(rtti.AddAction(machine, thing) == false)
    -- Without a state machine the action is refused and deleted.
    local bare = rtti.AddComponent(rtti.CreateEntity(0, 'Bare'), 'Component')
    local d = rtti.CreateAction('LuaAction')
    if bare ~= nil then
      assert(rtti.AddAction(bare, d) == false)
      assert(d[2] == nil)
    end
  )");
  // Clearing removes the queued root action a, and the sub-actions hanging under it leave the
  // listing too, so the table comes back empty.
  Check(R"(
    rtti.ClearActions(machine)
    assert(next(rtti.GetActions(machine)) == nil)
  )");
}

// One LuaAction ticked by hand against a handler table.
struct HandlerCase {
  const char* name;
  const char* factory;  // defines CreateAction
  const char* tick;     // "OnTick" or "OnThink"
  // One expected status for each tick, in order. The length also decides how often the action is
  // ticked, so {run, ok} means two ticks.
  std::vector<ActionStatus> statuses;
  const char* after;  // asserted after the ticks, with `t` the handler table
};

TEST_F(EntityBridgeTest, ScriptActionHandlersDecideTheStatus) {
  using S = ActionStatus;
  const S run = S::InProgress, ok = S::Succeeded, fail = S::Failed;
  // No value means in progress, true means success, false or 1 means failure, and a raised error
  // is a failure. A handler that is neither function nor coroutine counts as absent. A coroutine's
  // yields are judged the same way, and once it ends or raises its slot is set to nil. If that
  // write raises too, the dead coroutine stays: the tick on which it ended still runs, and the
  // next one fails.
  const HandlerCase cases[] = {
      {"nothing keeps running",
       "function CreateAction() t = {OnTick = function() end} return t end",
       "OnTick",
       {run, run},
       ""},
      {"false fails",
       "function CreateAction() t = {OnTick = function() return false end} return t end",
       "OnTick",
       {fail},
       ""},
      {"1 fails",
       "function CreateAction() t = {OnTick = function() return 1 end} return t end",
       "OnTick",
       {fail},
       ""},
      {"true succeeds",
       "function CreateAction() t = {OnThink = function() return true end} return t end",
       "OnThink",
       {ok},
       ""},
      {"raising fails",
       "function CreateAction() t = {OnTick = function() error('boom') end} return t end",
       "OnTick",
       {fail},
       ""},
      {"no handler runs",
       "function CreateAction() t = {OnTick = 3} return t end",
       "OnTick",
       {run, run},
       ""},
      {"coroutine yields nil then true",
       "function CreateAction() t = {OnTick = coroutine.create(function() coroutine.yield(nil) "
       "coroutine.yield(true) end)} return t end",
       "OnTick",
       {run, ok},
       "assert(type(t.OnTick) == 'thread')"},
      {"finished coroutine is cleared",
       "function CreateAction() t = {OnTick = coroutine.create(function() end)} return t end",
       "OnTick",
       {run, run},
       "assert(t.OnTick == nil)"},
      {"raising coroutine is cleared",
       "function CreateAction() t = {OnTick = coroutine.create(function() error('x') end)} return "
       "t end",
       "OnTick",
       {fail},
       "assert(t.OnTick == nil)"},
      // A handler that never stops fails its tick on its budget; the next tick runs.
      {"looping handler fails its tick",
       "function CreateAction() t = {OnTick = function() if not looped then looped = true "
       "while true do end end end} return t end",
       "OnTick",
       {fail, run},
       ""},
      {"looping coroutine fails and is cleared",
       "function CreateAction() t = {OnTick = coroutine.create(function() while true do end "
       "end)} return t end",
       "OnTick",
       {fail},
       "assert(t.OnTick == nil)"},
      {"factory missing", "CreateAction = nil", "OnTick", {fail, fail}, ""},
      {"factory answers a number", "function CreateAction() return 5 end", "OnTick", {fail}, ""},
      {"factory raises", "function CreateAction() error('no') end", "OnTick", {fail}, ""},
      // Hostile tables: raising metamethods stay inside protected calls.
      {"handler lookup raises",
       "function CreateAction() t = setmetatable({}, {__index = function() error('i') end}) "
       "return t end",
       "OnTick",
       {run},
       ""},
      {"used-up coroutine cannot be cleared",
       "function CreateAction() t = setmetatable({}, {__index = {OnTick = coroutine.create("
       "function() end)}, __newindex = function() error('n') end}) return t end",
       "OnTick",
       {run, fail},
       ""},
      {"globals raise on a missing factory",
       "CreateAction = nil; setmetatable(_G, {__index = function() error('g') end})",
       "OnTick",
       {fail},
       "setmetatable(_G, nil)"},
      {"factory sees name, entity and action",
       "function CreateAction(n, e, a) assert(n == 'Walk' and e == hero and rtti.GetClassName(a) "
       "== 'LuaAction') t = {} return t end",
       "OnTick",
       {run},
       ""},
  };
  for (const HandlerCase& c : cases) {
    // Clears t before the factory is defined, so a case whose factory fails cannot be judged by
    // the table of the case before it.
    Check(std::string("t = nil; ") + c.factory);
    auto* action = static_cast<LuaAction*>(LuaAction::StaticType()->Create());
    ASSERT_NE(action, nullptr);
    // Set before the action is started, because the factory gets the name as its first argument;
    // the last case asserts on 'Walk'.
    action->m_name = "Walk";
    // Hands the action to the root action, which ClearChildren empties after the case. It also
    // ties the action to hero, the entity the factory gets as its second argument.
    machine->GetStateMachine()->GetRootAction().AddChild(action);
    action->OnActivated();
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      // The handler is called directly and not through the root action's Update, so each entry in
      // statuses stands for exactly one call of one handler.
      const ActionStatus status =
          std::string(c.tick) == "OnTick" ? action->OnTick(0.1f) : action->OnThink(0.1f);
      EXPECT_EQ(int(status), int(c.statuses[i])) << c.name << ", tick " << i;
    }
    // Has to run before the clean-up chunk at the end of the loop. The case that puts a raising
    // metatable on _G takes it off here; left on, it would make each later read of a missing
    // global raise.
    if (*c.after) Check(c.after);
    // Whatever went wrong in the script, failed calls included, must leave nothing on the stack.
    EXPECT_EQ(lua_gettop(L), 0) << c.name;
    machine->GetStateMachine()->GetRootAction().ClearChildren();
    Check("t = nil");
  }
}

TEST_F(EntityBridgeTest, ScriptActionNotificationsReachTheirHandlers) {
  // The handlers append to the global list calls, so one comparison at the end proves both that
  // each was reached and in what order.
  Check(R"(
    calls = {}
    function CreateAction()
      return {
        OnActivated = function(self) calls[#calls + 1] = 'on' end,
        OnDeactivated = function(self) calls[#calls + 1] = 'off' end,
        OnMessageReceived = function(self, m, name) calls[#calls + 1] = name end,
        OnTick = function() end,
      }
    end
    a = rtti.CreateAction('LuaAction')
    assert(rtti.AddAction(machine, a))
  )");
  // Adding the action did not start it. This update activates it and gives it its first tick;
  // OnTick returns nothing, so it stays in progress and shows up as the current action.
  machine->GetStateMachine()->GetRootAction().Update(0.1f);
  Check("assert(rtti.GetActions(machine).LuaAction == 'InProgress')");
  Check("assert(rtti.GetCurrentAction(machine) == 'LuaAction')");
  // The base message class cannot be made by scripts, yet the answer is one nil and not an empty
  // result, unlike the refusals of rtti.CreateAction and rtti.CreateComponent.
  Check(
      "assert(select('#', rtti.CreateMessage('Message')) == 1 and rtti.CreateMessage('Message') == "
      "nil)");
  // The handler is given the class name as its third argument and records it, so the list gains
  // 'TestPing' between 'on' and 'off'.
  Check("rtti.SendMessage(rtti.CreateMessage('TestPing'), a)");
  Check("rtti.ClearActions(machine)");
  Check(
      "assert(calls[1] == 'on' and calls[2] == 'TestPing' and calls[3] == 'off', "
      "table.concat(calls, ','))");
  // Stopping an action whose factory failed calls nothing.
  LogCapture log;
  Check(
      "calls = {}; CreateAction = nil; b = rtti.CreateAction('LuaAction'); rtti.AddAction(machine, "
      "b)");
  // The factory is missing, so this update fails to get a handler table. Clearing the action
  // afterwards finds no table to call OnDeactivated on and must leave calls empty.
  machine->GetStateMachine()->GetRootAction().Update(0.1f);
  machine->GetStateMachine()->GetRootAction().ClearChildren();
  Check("assert(#calls == 0)");
  EXPECT_TRUE(log.Contains("CreateAction"));
}

TEST_F(EntityBridgeTest, EntityHandleAttributesTakeOnlyEntities) {
  struct Case {
    const char* value;
    bool set;
  };
  // Stricter than entity arguments elsewhere: a name or a bare address, which rtti functions
  // accept for hero, does not set the handle.
  const Case cases[] = {
      {"hero", true}, {"nil", false}, {"thing", false}, {"'Hero'", false}, {"hero[2]", false},
  };
  for (const Case& c : cases) {
    // Starts each case from a filled handle, so a null afterwards proves the value cleared it.
    // SetAttribute answers true even then, so its result cannot be used to tell whether an entity
    // was stored.
    machine->m_friend.Set(hero);
    Check(std::string("assert(rtti.SetAttribute(machine, 'Friend', ") + c.value + ") == true)");
    EXPECT_EQ(machine->m_friend.Get(), c.set ? hero : nullptr) << c.value;
  }
  machine->m_friend.Set(hero);
  Check("assert(rtti.GetAttribute(machine, 'Friend') == hero)");
  machine->m_friend.Set(nullptr);
  Check("assert(rtti.GetAttribute(machine, 'Friend') == nil)");
}

TEST_F(EntityBridgeTest, EntityGlueCallsAndTags) {
  // SetUp has already loaded the usual glue. It has to be dropped before another text can take its
  // place, and -2 is Lua's LUA_NOREF, meaning no table is held.
  EntityGlue::StaticShutdown();
  EXPECT_EQ(EntityGlue::TableRef(), -2);
  // A minimal glue: static_init gets the two tags once at load, and new gets an entity's address
  // and builds its table. Counting the calls to new shows how often a table is made.
  ServeEntityGlueText(R"(
    local G = {}
    function G.static_init(a, b) seenTags = {a, b} end
    function G.new(e) newCalls = (newCalls or 0) + 1 return {seenTags[1], e} end
    return G)");
  ASSERT_TRUE(EntityGlue::StaticInit(L));
  Check("assert(select('#', unpack(seenTags)) == 2)");
  lua_getglobal(L, "seenTags");
  // Pushing the first tag moves the table one place down, hence -1 here and -2 on the next line.
  // The entity tag then lies at -2 and the component reference tag at -1.
  lua_rawgeti(L, -1, 1);
  lua_rawgeti(L, -2, 2);
  EXPECT_EQ(lua_touserdata(L, -2), reinterpret_cast<void*>(kScriptTag_Entity));
  EXPECT_EQ(lua_touserdata(L, -1), reinterpret_cast<void*>(kScriptTag_ComponentRef));
  lua_settop(L, 0);
  // A new entity is used because hero got its table from the earlier glue. Exposing it twice must
  // call new once and hand out the same table both times.
  Entity* other = Entity::Create(Name("Other"), SimulationManager::Instance().GetWorld(1));
  Expose("o1", other);
  Expose("o2", other);
  Check("assert(o1 == o2 and newCalls == 1)");
}

TEST_F(EntityBridgeTest, BrokenEntityGlueLeavesEntitiesNil) {
  struct Case {
    const char* text;
    bool loads;
  };
  // Loading fails if the text does not compile, raises while running or returns something other
  // than a table. An error in static_init or new does not fail the load; it shows later, when an
  // entity is pushed and comes out as nil.
  const Case cases[] = {
      {"this is not lua", false},
      {"error('fails while running')", false},
      {"return 7", false},
      {"return {new = function() error('no') end}", true},
      {"return {new = function() return 3 end, static_init = function() error('x') end}", true},
  };
  for (const Case& c : cases) {
    // Each pass has to drop the glue of the pass before, including the two that loaded, or
    // StaticInit would not start from the new text.
    EntityGlue::StaticShutdown();
    ServeEntityGlueText(c.text);
    LogCapture log;
    EXPECT_EQ(EntityGlue::StaticInit(L), c.loads) << c.text;
    Entity* e = Entity::Create(Name("Plain"), SimulationManager::Instance().GetWorld(0));
    // A push always has to leave one value, here nil, so that callers can count on the stack. The
    // entity's reference stays at LUA_NOREF, which lets a later push try again.
    RTTIObjectGlue::PushToScript(e, L);
    EXPECT_TRUE(lua_isnil(L, -1)) << c.text;
    EXPECT_EQ(e->m_scriptRef, -2) << c.text;
    EXPECT_GE(log.Count(), 1u) << c.text;
    lua_settop(L, 0);
    // The address was never handed out for good: it does not resolve.
    lua_pushlightuserdata(L, static_cast<RTTIObject*>(e));
    EXPECT_EQ(LuaGetRTTIObject(L, -1, nullptr), nullptr) << c.text;
    lua_settop(L, 0);
  }
}

TEST_F(EntityBridgeTest, CallResultsReadEntities) {
  struct Case {
    const char* function;
    bool hero;
  };
  const Case cases[] = {
      {"return function() return hero end", true},
      {"return function() return 'Hero' end", true},
      {"return function() return thing end", false},
      {"return function() return machine end", false},
      {"return function() end", false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Results(c.function), 1);
    // A deliberately wrong non-null pointer: when the result is not an entity, the call must
    // overwrite it with null, and a null start value could not show that.
    Entity* got = reinterpret_cast<Entity*>(1);
    // The call counts as a success even when the function returns nothing or the wrong kind of
    // object. A caller must therefore test the pointer and not just the returned bool.
    EXPECT_TRUE(LuaCallFunction(L, kLuaNoSelf, "/e", &got)) << c.function;
    EXPECT_EQ(got, c.hero ? hero : nullptr) << c.function;
    lua_settop(L, 0);
  }
}

TEST_F(EntityBridgeTest, ResourceAndPrototypeArguments) {
  struct Case {
    const char* value;
    const char* text;  // LuaGetResourceText; null for none
    const char* name;  // LuaGetResourceName
  };
  // A leading '@' is dropped from a plain string but kept inside a resource table. Quotes stay in
  // the text and are stripped from the name. A number works as a resource table's second entry,
  // where 12 gives "12", but not on its own. An empty expected text marks the overlong case, which
  // is judged by length alone.
  const Case cases[] = {
      {"'@Models/Tree'", "Models/Tree", "Models/Tree"},
      {"'Models/Tree'", "Models/Tree", "Models/Tree"},
      {"{'Resource', '@Kept'}", "@Kept", "@Kept"},
      {"{'Resource', 12}", "12", "12"},
      {"{'Resource', '\"quoted name\"'}", "\"quoted name\"", "quoted name"},
      {"{'Resource'}", nullptr, nullptr},
      {"{'Proto', 'x'}", nullptr, nullptr},
      {"12", nullptr, nullptr},
      {"{'Resource', string.rep('a', 300)}", "", ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Results(std::string("return ") + c.value), 1);
    const char* text = LuaGetResourceText(L, 1);
    // The name may be written into this buffer, so it is compared before the pass ends.
    char buffer[kResourceNameSize];
    const char* name = LuaGetResourceName(1, L, buffer);
    if (!c.text) {
      EXPECT_EQ(text, nullptr) << c.value;
      EXPECT_EQ(name, nullptr) << c.value;
    } else if (*c.text) {
      EXPECT_STREQ(text, c.text) << c.value;
      EXPECT_STREQ(name, c.name) << c.value;
    } else {
      // The 300 letters do not fit: the name is cut to the buffer's size less one, which leaves
      // room for the terminating zero.
      EXPECT_EQ(strlen(name), size_t(kResourceNameSize - 1)) << c.value;
    }
    lua_settop(L, 0);
  }
  // The first two are well-formed but name no prototype, the third lacks a name, the fourth has
  // the wrong kind, and a number is not accepted. All must give null.
  const char* prototypes[] = {"'NoSuchProto'", "{'Proto', 'NoSuchProto'}", "{'Proto'}",
                              "{'Resource', 'x'}", "3"};
  for (const char* value : prototypes) {
    ASSERT_EQ(Results(std::string("return ") + value), 1);
    EXPECT_EQ(LuaGetPrototype(L, 1), nullptr) << value;
    lua_settop(L, 0);
  }
}

TEST_F(EntityBridgeTest, BoxPushersSpreadTheirNumbers) {
  const Box3 box{{1.f, 2.f, 3.f}, {4.f, 5.f, 6.f}};
  // The return value is the number of values pushed, which a Lua C function can return as it is.
  // The corner {1, 2, 3} comes before {4, 5, 6}, so each stack index equals its value.
  EXPECT_EQ(LuaPushBox3(L, box), 6);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(lua_tonumber(L, i), i);
  lua_settop(L, 0);
  OrientedBox3 oriented{mat4::kIdentity, {1.f, 2.f, 3.f}};
  EXPECT_EQ(LuaPushOrientedBox3(oriented, L), 9);
  // The middle one of the three sizes arrives as the fifth number, and with an identity matrix the
  // ninth is 0.
  EXPECT_EQ(lua_tonumber(L, 5), 2);
  EXPECT_EQ(lua_tonumber(L, 9), 0);
  lua_settop(L, 0);
  // An empty handle still pushes one value, nil, so the count is 1 in both cases.
  EXPECT_EQ(LuaPushEntityRef(EntityRef(), L), 1);
  EXPECT_TRUE(lua_isnil(L, -1));
  EXPECT_EQ(LuaPushEntityRef(EntityRef(hero), L), 1);
  lua_getglobal(L, "hero");
  // Raw equality ignores metamethods, so this proves the handle pushed hero's one table and not a
  // look-alike.
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);
}

// Script handlers that reach back into deletion while the engine is inside the
// very objects they run for.
TEST_F(EntityBridgeTest, GarbageCollectFromAnActionOfADestroyedEntityWaitsForTheStepsEnd) {
  struct Case {
    const char* name;
    bool inStep;
  };
  const Case cases[] = {{"from the action's tick", true}, {"outside any step", false}};
  for (const Case& c : cases) {
    // The pass before destroyed the entity and its component, so both are made again and the
    // script globals, which still hold dead tables, are replaced.
    if (!hero) {
      hero = Entity::Create(Name("Hero"), SimulationManager::Instance().GetWorld(0));
      machine = new (kMem_Entity) MachineComponent;
      hero->AddComponent(machine);
      Expose("hero", hero);
      Expose("machine", machine);
    }
    // The warning is given once per function name; without the reset, one given earlier would keep
    // this pass from seeing it.
    ResetScriptMisuseReports();
    LogCapture log;
    // The raw pointers dangle after the deletion, so the handle is what tells whether the entity
    // is gone.
    EntityRef ref(hero);
    if (c.inStep) {
      // The handler destroys the entity whose action is running and asks for collection in the
      // same tick. Deleting on the spot would free the action under its own call, so the request
      // has to wait and is logged.
      Check(R"(
        function CreateAction(name, entity)
          return {OnTick = function()
            rtti.DestroyEntity(entity)
            debug.GarbageCollect()
          end}
        end
        assert(rtti.AddAction(machine, rtti.CreateAction('LuaAction')))
      )");
      // When Step returns, the postponed deletion has been done as well: the handle is already
      // null without a flush from the test.
      SimulationManager::Instance().GetWorld(0)->Step();
    } else {
      Check("rtti.DestroyEntity(hero); debug.GarbageCollect()");
    }
    EXPECT_EQ(ref.Get(), nullptr) << c.name;
    EXPECT_EQ(log.Contains("debug.GarbageCollect: inside a world step"), c.inStep) << c.name;
    // TearDown and the next pass must not touch the deleted objects; a null hero is also the sign
    // to build a new one.
    hero = nullptr;
    machine = nullptr;
  }
}

TEST_F(EntityBridgeTest, HandlersOfADyingEntityCannotAddComponentsOrEnterStates) {
  Check(R"(
    function CreateAction(name, entity, action)
      return {
        OnTick = function() end,
        OnDeactivated = function()
          -- Enough to move the component list out of its first storage.
          for i = 1, 40 do rtti.AddComponent(entity, 'MachineComponent') end
          local loose = rtti.CreateComponent('MachineComponent')
          rtti.AddExistingComponent(entity, loose)
          rtti.GotoState(rtti.GetComponent(entity, 'MachineComponent'), 'State')
          reached = true
        end,
      }
    end
    assert(rtti.AddAction(machine, rtti.CreateAction('LuaAction')))
  )");
  // Starts the action. The handler under test is OnDeactivated, and it runs only for an action
  // that was activated.
  machine->GetStateMachine()->GetRootAction().Update(0.1f);
  LogCapture log;
  EntityRef ref(hero);
  // Destroy followed by the flush deletes the entity and stops its action on the way, so
  // OnDeactivated runs while the component list is being taken apart.
  hero->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  hero = nullptr;
  machine = nullptr;
  EXPECT_EQ(ref.Get(), nullptr);
  // Set on the handler's last line, so it proves that the refusals did not raise and cut the
  // handler short.
  Check("assert(reached)");
  int refusals = 0;
  // These refusals are logged each time, unlike misuse reports, so all forty attempts from the
  // loop can be counted.
  for (const LogCapture::Line& line : log.Lines())
    if (line.channel == kLogCh_Game && line.text.find("is being deleted") != std::string::npos)
      ++refusals;
  // Forty additions, the loose component and the state change.
  EXPECT_EQ(refusals, 42);
  EXPECT_TRUE(log.Contains("rtti.AddExistingComponent refused"));
  EXPECT_TRUE(log.Contains("a state change refused"));
}

// Scripts reach the registry: every table the engine holds by reference may be
// anything by the time the engine reads it. Each read is a "Lua" error, never a
// panic that ends the process.
TEST_F(EntityBridgeTest, HeldTablesReplacedThroughTheRegistryAreScriptErrors) {
  struct Case {
    const char* name;
    const char* smash;  // runs with `r` the registry
  };
  // The first way swaps each held value for a number, so indexing it fails outright. The second
  // keeps the tables but makes the lookup of a missing field raise, which also catches reads that
  // just check the type first.
  const Case cases[] = {
      {"numbers", "for k in pairs(held) do r[k] = 42 end"},
      {"raising metatables",
       "for k, v in pairs(held) do if type(v) == 'table' then "
       "setmetatable(v, {__index = function() error('no') end}) end end"},
  };
  for (const Case& c : cases) {
    if (!hero) {
      hero = Entity::Create(Name("Hero"), SimulationManager::Instance().GetWorld(0));
      machine = new (kMem_Entity) MachineComponent;
      hero->AddComponent(machine);
      Expose("hero", hero);
      Expose("machine", machine);
    }
    // All three handlers are defined so that the tick, the message and the stop below each have a
    // reason to read the held table.
    Check(R"(
      function CreateAction()
        return {OnTick = function() end, OnDeactivated = function() end,
                OnMessageReceived = function() end}
      end
      a = rtti.CreateAction('LuaAction')
      assert(rtti.AddAction(machine, a))
    )");
    // Activates the action before the registry is disturbed, so the engine already holds a
    // reference to its handler table.
    machine->GetStateMachine()->GetRootAction().Update(0.1f);
    LogCapture log;
    // Only references the engine made (the free list at 0 stays).
    Check(std::string("r = debug.getregistry(); held = {}; "
                      "for k, v in pairs(r) do if type(k) == 'number' and k > 0 then "
                      "held[k] = v end end; ") +
          c.smash);
    // This and the calls that follow go through held references by different ways: a tick, a
    // message, a stop, the building of a new entity's table and the release of tables on deletion.
    machine->GetStateMachine()->GetRootAction().Update(0.1f);
    Check("rtti.SendMessage(rtti.CreateMessage('TestPing'), a)");
    Check("rtti.ClearActions(machine)");
    Entity* late = Entity::Create(Name("Late"), SimulationManager::Instance().GetWorld(0));
    Expose("late", late);
    late->Destroy();
    hero->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
    hero = nullptr;
    machine = nullptr;
    // One line on the Lua channel is enough. Which of the steps reports first is left open, and
    // reaching this point at all shows that no read ended the process.
    bool lua = false;
    for (const LogCapture::Line& line : log.Lines()) lua = lua || line.channel == kLogCh_Lua;
    EXPECT_TRUE(lua) << c.name;
    // Puts back the values the first case overwrote with 42; the next pass and TearDown go on
    // using the same registry slots.
    Check("for k, v in pairs(held) do r[k] = v end");
  }
}

// Entities scripts make are debugging aids and live in the Debug domain.
TEST_F(EntityBridgeTest, ScriptMadeEntitiesJoinTheDebugDomain) {
  Domain::CreateStandardDomains();
  Domain* debug = Domain::GetKnown(kKD_Debug);
  ASSERT_NE(debug, nullptr);
  // The name is set explicitly after creation, because the entity is looked up by exactly 'Made'
  // on the engine's side.
  Run("made = rtti.CreateEntity(0, 'Made'); rtti.SetName(made, 'Made')");
  Entity* made = SimulationManager::Instance().FindEntityByName(Name("Made"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetDomain(), debug);
  // The entity belongs to the Debug domain, so it is destroyed and flushed before the domains are
  // shut down.
  made->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  Domain::ShutdownDomains();
}

// The console runs its commands in a state of its own: the objects they receive
// are tables of that state, which resolve there like the main state's.
TEST_F(EntityBridgeTest, ConsoleCommandsReceiveObjectsAsTablesOfTheirOwnState) {
  Domain::CreateStandardDomains();
  LogCapture log;
  // The commands run in order and share globals: e and m from the first two are used by later
  // ones, so the console has to keep one state between commands.
  const char* const commands[] = {
      "e = rtti.GetEntityNamed('Hero'); assert(type(e) == 'table' and rtti.GetName(e) == 'Hero')",
      "m = rtti.CreateEntity(0, 'Made'); assert(type(m) == 'table'); rtti.SetName(m, 'Made')",
      "d = game.GetDomain(m); assert(type(d) == 'table')",
      "assert(rtti.GetEntityNamed('Hero') == e, 'one table an object in each state')",
      "assert(rtti.GetComponentOwner(rtti.GetComponent(e, 'MachineComponent')) == e)",
  };
  // A failing command answers false, since an assert that raises counts as failure. The command
  // and the first captured log line are added to the message to show the cause.
  for (const char* command : commands)
    EXPECT_TRUE(Console::Instance().Execute(command, -1))
        << command << "\n"
        << (log.Count() ? log.Lines()[0].text : "");
  Entity* made = SimulationManager::Instance().FindEntityByName(Name("Made"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetDomain(), Domain::GetKnown(kKD_Debug));
  // A deleted object's table in the console state stands for nothing any more.
  made->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  // m is a global of the console's state, set by an earlier command. The deletion has to reach
  // that state's table too and not just the main state's.
  EXPECT_TRUE(Console::Instance().Execute("assert(rtti.GetName(m) == nil)", -1));
  // The console's state still holds a table for hero, so the console is shut down here, before
  // TearDown destroys the entity.
  Console::Instance().Shutdown();
  Domain::ShutdownDomains();
}

}  // namespace
