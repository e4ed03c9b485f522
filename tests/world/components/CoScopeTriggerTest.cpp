// Scope triggers: resources requested on entry, the scope's entities made at
// full depth and taken away on leaving, switches and game-state reloads.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <unistd.h>

#include "TriggerFixture.h"
#include "reflect/RTTIPrototype.h"
#include "core/Thread.h"
#include "resources/File.h"
#include "resources/IOR_WaitablePause.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_Clump.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "script/LuaScriptState.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "terrain/TileManager.h"
#include "world/Domain.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "world/components/CoEnvironmentTrigger.h"
#include "world/components/CoScopeTrigger.h"
#include "world/level/LevelData.h"
#include "world/level/ObjectScope.h"

namespace {

// The data behind the scope name "Cave". Tests assign a new value to act out a change of game
// state. It is a global because the resolver is a plain function and has no fixture to reach into.
RsRef<ObjectData> g_stateData;

void ResolveForTest(RsRef<ObjectData>& out, const Name& scope) {
  // For other names the reference is left as it came in.
  if (scope == Name("Cave")) out = g_stateData;
}

// Fixture for scope triggers. A test makes object data in memory, hands it to a trigger directly
// or through the resolver, and moves player 0 to a chosen depth. The results are read from the
// trigger's loaded scope, the reference count of its resource set and the number of entities left
// in the world.
class CoScopeTriggerTest : public TriggerTest {
 protected:
  void SetUp() override {
    TriggerTest::SetUp();
    // Comes before the prototypes are loaded, because both of them derive from BaseEntity.
    Prototype::RegisterBaseEntity();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    m_oldDir = cwd;
    ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    // Read through the resource system, from its folder.
    m_resourceDir.Write("Data/All.proto",
                        "Prototype Rock : BaseEntity { Add CoTransform; }\n"
                        "Prototype InnerScope : BaseEntity { Add CoTransform; Add CoScopeTrigger; "
                        "}\n");
    PrototypeRsMgr::LoadAllPrototypes();
    SetPodScopeResolver(&ResolveForTest);
  }
  void TearDown() override {
    // The resolver goes first, so nothing can ask for the data while it is being released.
    SetPodScopeResolver(nullptr);
    // A global outlives the test, so its reference has to be dropped by hand. It goes before the
    // prototypes are unloaded, as each placed object refers to one.
    g_stateData = RsRef<ObjectData>();
    SimulationManager::Instance().FlushDeletedEntities();
    TriggerTest::TearDown();
    Domain::CleanupDeletedDomains();
    PrototypeRsMgr::UnloadAll();
    EXPECT_EQ(chdir(m_oldDir.c_str()), 0);
  }
  // Object data with `rocks` placed objects of the prototype, as an anonymous resource.
  RsRef<ObjectData> Data(int rocks, const char* prototype = "Rock") {
    auto* data = new (kMem_Level) ObjectData;
    for (int i = 0; i < rocks; ++i) {
      auto* placed = new (kMem_Level) PlacedObject;
      placed->position = {float(i), 0, 0};
      placed->objectId = 100 + i;
      placed->prototype = RTTIPrototype::Find(prototype);
      // The placed object keeps this pointer, so it takes a reference of its own.
      placed->prototype->AddRef();
      data->m_placedObjects.Add(placed);
    }
    RsRef<ObjectData> ref;
    ref.SetObject(data);
    return ref;
  }
  // A box of half extent 20 at the origin, edge width 10, holding `data`.
  CoScopeTrigger* Scope(const RsRef<ObjectData>& data) {
    Entity* e = MakeEntity("Scope");
    auto* trigger = static_cast<CoScopeTrigger*>(CoScopeTrigger::StaticType()->Create());
    // The data and the shape are set before the component joins its entity. The resource set is
    // expected as soon as this function returns, without a step, so data given later would come
    // too late for it.
    trigger->m_debugObjectDataToLoad = data;
    Cube(trigger, {20, 20, 20});
    e->AddComponent(trigger);
    return trigger;
  }
  static uint32_t ScopeEntities(CoScopeTrigger* trigger) {
    ObjectScope* scope = trigger->GetLoadedScope();
    // A trigger with no scope or no domain counts as 0, so callers need no check of their own.
    return scope && scope->GetDomain() ? scope->GetDomain()->GetEntityCount() : 0;
  }
  TempDir m_dir;
  std::string m_oldDir;
};

TEST_F(CoScopeTriggerTest, EdgeWidthDefaultsToTenAndNeverGoesBelowTheSmallest) {
  auto* trigger = MakeTrigger<CoScopeTrigger>();
  EXPECT_FLOAT_EQ(trigger->GetEdgeWidth(), 10.0f);
  trigger->SetEdgeWidth(0);
  EXPECT_FLOAT_EQ(trigger->GetEdgeWidth(), kMinEdgeWidth);
  trigger->SetEdgeWidth(-1);
  EXPECT_FLOAT_EQ(trigger->GetEdgeWidth(), kMinEdgeWidth);
}

TEST_F(CoScopeTriggerTest, AShallowEntryRequestsAndFullDepthLoadsUntilLeaving) {
  // The depth is the distance from the box's face at x = -20, measured against an edge width of
  // 10. At -20 the depth is 0, which already counts as inside; at -15 it is 5, half way; at -10 it
  // is 10, full depth, and the scope loads.
  Entity* player = AddPlayer("P0", {-20, 0, 0});
  CoScopeTrigger* trigger = Scope(Data(2));
  ASSERT_NE(trigger->GetResourceSet(), nullptr);
  Step();
  // Entering takes the reference, although nothing is loaded yet.
  EXPECT_EQ(trigger->GetResourceSet()->GetRefCount(), 1);
  EXPECT_EQ(trigger->GetLoadedScope(), nullptr);
  Move(player, {-15, 0, 0});
  Step();
  EXPECT_EQ(trigger->GetLoadedScope(), nullptr);
  Move(player, {-10, 0, 0});
  Step();
  ASSERT_NE(trigger->GetLoadedScope(), nullptr);
  EXPECT_EQ(ScopeEntities(trigger), 2u);
  // Copied, because the scope it comes from is gone by the time the name is looked up again.
  const Name domainName = trigger->GetLoadedScope()->GetName();
  EXPECT_NE(Domain::Find(domainName), nullptr);
  Move(player, {-40, 0, 0});
  Step(2);
  EXPECT_EQ(trigger->GetLoadedScope(), nullptr);
  EXPECT_EQ(trigger->GetResourceSet()->GetRefCount(), 0);
  EXPECT_EQ(Domain::Find(domainName), nullptr);
  // The rocks are gone: only the player and the trigger's entities remain.
  EXPECT_EQ(World(0)->GetNamedCount(), 2u);
}

// A shallow entry asks for the scope's resources at level 1 (priority 100), full
// depth again at level 2 (500); the disc is held so the read stays queued.
TEST_F(CoScopeTriggerTest, EntryAndFullDepthRequestAtTheirLevels) {
  // An empty file is enough: the test looks at the queued read, not at what it brings in.
  m_resourceDir.Write("scope/extra.ObjDt", "");
  RsHandle extra = kRsNullHandle;
  rs_ref::FromName(&extra, "scope/extra.ObjDt", RsRef<ObjectData>::Descriptor());
  ASSERT_TRUE(RsHandleIsValid(extra));
  Entity* player = AddPlayer("P0", {-20, 0, 0});
  CoScopeTrigger* trigger = Scope(Data(1));
  ASSERT_NE(trigger->GetResourceSet(), nullptr);
  // The object data was made in memory and has no file, so this resource gives the set something
  // to read from disc.
  trigger->GetResourceSet()->AddResource(extra);
  auto* pause = new IOR_WaitablePause;
  ASSERT_EQ(m_resources->GetIoMgr()->QueuePause(pause), 0);
  // Once the pause has been reached the disc is held, and every later request has to stay in the
  // queue where it can be seen.
  ASSERT_TRUE(pause->WaitReached(10000));
  auto queued = [&] {
    Rs_IoMgr::Device& disc = m_resources->GetIoMgr()->GetDevice(0);
    // The queue is shared with the thread that serves the disc, so it is read under the device's
    // lock.
    platform::thread::LockGuard lock(disc.lock);
    // The extra file is the only request, so the root of the tree is that request. An empty queue
    // gives 0.
    return disc.tree.IsEmpty() ? 0u : disc.tree.Root()->m_priority;
  };
  // Adding a resource to the set asks for nothing; the request comes with the entry.
  EXPECT_EQ(queued(), 0u);
  Step();
  EXPECT_EQ(trigger->GetLoadedScope(), nullptr);
  EXPECT_EQ(queued(), 100u);
  Move(player, {-10, 0, 0});
  Step();
  // The scope loads even though the extra file is still waiting in the queue.
  ASSERT_NE(trigger->GetLoadedScope(), nullptr);
  EXPECT_EQ(queued(), 500u);
  // The pause must be released before the wait, which could not end while the disc is held.
  pause->Release();
  m_resources->WaitForAllPending(true);
}

TEST_F(CoScopeTriggerTest, LeavingBeforeFullDepthOnlyGivesTheReferenceBack) {
  // Depth 2 of 10: enough to take the reference, too little to load.
  Entity* player = AddPlayer("P0", {-18, 0, 0});
  CoScopeTrigger* trigger = Scope(Data(1));
  Step();
  Move(player, {-30, 0, 0});
  Step();
  EXPECT_EQ(trigger->GetResourceSet()->GetRefCount(), 0);
  EXPECT_EQ(trigger->GetLoadedScope(), nullptr);
  EXPECT_EQ(World(0)->GetNamedCount(), 2u);
}

TEST_F(CoScopeTriggerTest, SwitchingOffUnloadsAtOnceAndOnEntersAgain) {
  AddPlayer("P0", {0, 0, 0});
  CoScopeTrigger* trigger = Scope(Data(1));
  Step();
  ASSERT_NE(trigger->GetLoadedScope(), nullptr);
  // Unloading happens inside this call; no step follows before the checks.
  trigger->SetActive(false);
  EXPECT_EQ(trigger->GetLoadedScope(), nullptr);
  EXPECT_FALSE(trigger->HasOccupants());
  // Outside a world step the rock is deleted at once.
  EXPECT_EQ(World(0)->GetNamedCount(), 2u);
  trigger->SetActive(true);
  Step();
  EXPECT_NE(trigger->GetLoadedScope(), nullptr);
}

// The trigger gets its data by scope name here, through the resolver. A refresh compares what the
// resolver gives now with what is loaded, and reloads only when the two differ.
TEST_F(CoScopeTriggerTest, AGameStateChangeReloadsTheScopeWithItsNewData) {
  AddPlayer("P0", {0, 0, 0});
  g_stateData = Data(1);
  Entity* e = MakeEntity("Scope");
  auto* trigger = static_cast<CoScopeTrigger*>(CoScopeTrigger::StaticType()->Create());
  trigger->m_scopeToLoad = Name("Cave");
  Cube(trigger, {20, 20, 20});
  e->AddComponent(trigger);
  Step();
  ASSERT_NE(trigger->GetLoadedScope(), nullptr);
  EXPECT_EQ(ScopeEntities(trigger), 1u);
  // Same data: nothing happens.
  ObjectScope* before = trigger->GetLoadedScope();
  trigger->RefreshScope();
  EXPECT_EQ(trigger->GetLoadedScope(), before);
  // A new resource, not a change to the old one.
  g_stateData = Data(3);
  trigger->RefreshScope();
  ASSERT_NE(trigger->GetLoadedScope(), nullptr);
  EXPECT_EQ(ScopeEntities(trigger), 3u);
  // The reference on the old set has been exchanged for one on the new set. A count of 0 would
  // mean that nothing holds the reloaded resources.
  EXPECT_EQ(trigger->GetResourceSet()->GetRefCount(), 1);
  // Reloaded scopes track nobody until player 0 enters again.
  EXPECT_EQ(trigger->GetTrackedPlayer().Index(), -1);
}

// The tile manager's switch of world state refreshes every scope trigger, even
// with no tiles to switch; the same state twice refreshes nothing.
TEST_F(CoScopeTriggerTest, ASwitchOfTheTilesWorldStateRefreshesTheTriggers) {
  AddPlayer("P0", {0, 0, 0});
  g_stateData = Data(1);
  Entity* e = MakeEntity("Scope");
  auto* trigger = static_cast<CoScopeTrigger*>(CoScopeTrigger::StaticType()->Create());
  trigger->m_scopeToLoad = Name("Cave");
  Cube(trigger, {20, 20, 20});
  e->AddComponent(trigger);
  Step();
  ASSERT_EQ(ScopeEntities(trigger), 1u);
  // Made without tiles, so a refresh cannot come from a tile being switched.
  terrain::TileManager tiles(nullptr, {16.f, 16.f, 16.f}, 0, 0, 0);
  g_stateData = Data(3);
  tiles.SetVariant(Name("Night"));
  ASSERT_NE(trigger->GetLoadedScope(), nullptr);
  EXPECT_EQ(ScopeEntities(trigger), 3u);
  ObjectScope* night = trigger->GetLoadedScope();
  // The data changes again but the state's name does not. A refresh would pick up the new data and
  // replace the scope, so the unchanged pointer shows that none took place.
  g_stateData = Data(1);
  tiles.SetVariant(Name("Night"));
  EXPECT_EQ(trigger->GetLoadedScope(), night);
}

// A reload of the tiles (a restored save) makes every scope trigger's objects
// again, flagged tiles or not.
TEST_F(CoScopeTriggerTest, ReloadingTheTilesSpawnsTheTriggersObjectsAgain) {
  AddPlayer("P0", {0, 0, 0});
  CoScopeTrigger* trigger = Scope(Data(2));
  Step();
  ObjectScope* scope = trigger->GetLoadedScope();
  ASSERT_NE(scope, nullptr);
  ASSERT_EQ(ScopeEntities(trigger), 2u);
  // A reference to one of the old rocks. The count is 2 before and after the reload, so it alone
  // could not show that the objects were made again.
  EntityRef first(const_cast<EntityRef&>(scope->GetDomain()->GetEntityRef(0)).Get());
  terrain::TileManager tiles(nullptr, {16.f, 16.f, 16.f}, 0, 0, 0);
  tiles.ReloadFlaggedTiles();
  EXPECT_EQ(trigger->GetLoadedScope(), scope);
  EXPECT_EQ(ScopeEntities(trigger), 2u);
  EXPECT_FALSE(first.IsValid()) << "the old objects are destroyed";
}

TEST_F(CoScopeTriggerTest, ForcedEntryAndLeaveTellTheListenersAndTheScope) {
  Entity* player = AddPlayer("P0", {0, 0, 0});
  CoScopeTrigger* trigger = Scope(Data(1));
  // Forced entry works on a trigger that is switched off, and no step is run, so the scope and the
  // listener react within the calls themselves.
  trigger->SetActive(false);
  RecordingListener heard;
  trigger->AddListener(&heard);
  const TriggerOccupant record{EntityRef(player)};
  trigger->ForceEnter(record);
  // The same occupant a second time: it is already inside, so the listener hears of one entry
  // only.
  trigger->ForceEnter(record);
  EXPECT_NE(trigger->GetLoadedScope(), nullptr);
  trigger->ForceLeave(record);
  EXPECT_EQ(trigger->GetLoadedScope(), nullptr);
  const std::vector<std::string> expected = {"+P0 -", "+ -P0"};
  EXPECT_EQ(heard.heard, expected);
}

// Switching scopes from script walks the triggers it collected; one switched off
// deletes the triggers its scope holds, which must not be reached afterwards.
TEST_F(CoScopeTriggerTest, ScriptSwitchesSurviveTriggersInsideTheScopesTheyUnload) {
  const char* switches[] = {"game.SetScopesEnabled(false)", "game.SetScopeEnabled('Cave', false)"};
  for (const char* code : switches) {
    AddPlayer("P0", {0, 0, 0});
    // The objects inside the scope are scope triggers themselves. Unloading the outer scope
    // deletes two of the triggers that the script function has collected to walk through.
    g_stateData = Data(2, "InnerScope");
    Entity* e = MakeEntity("Scope");
    auto* outer = static_cast<CoScopeTrigger*>(CoScopeTrigger::StaticType()->Create());
    outer->m_scopeToLoad = Name("Cave");
    Cube(outer, {20, 20, 20});
    e->AddComponent(outer);
    Step();
    ASSERT_NE(outer->GetLoadedScope(), nullptr) << code;
    ASSERT_EQ(ScopeEntities(outer), 2u) << code;
    // The inner triggers share the outer one's scope name, so both switches reach them.
    Array<Component*> triggers(kMem_Container);
    SimWorld::CollectComponents(triggers, *World(0), CoScopeTrigger::StaticType());
    // The outer trigger and the two it loaded. Without them in the list the test would not reach
    // the case it is about.
    ASSERT_EQ(triggers.Count(), 3u) << code;
    for (Component* c : triggers) static_cast<CoScopeTrigger*>(c)->m_scopeToLoad = Name("Cave");

    lua_State* L = LuaNewEngineState();
    LuaOpenMainStateLibraries(L);
    EXPECT_EQ(luaL_dostring(L, code), 0) << lua_tostring(L, -1);
    lua_close(L);
    EXPECT_EQ(outer->GetLoadedScope(), nullptr) << code;
    EXPECT_FALSE(outer->IsActive()) << code;
    // Deleted once the loop was done: the player and the outer trigger remain.
    triggers.Clear();
    SimWorld::CollectComponents(triggers, *World(0), CoScopeTrigger::StaticType());
    EXPECT_EQ(triggers.Count(), 1u) << code;
    // The deletions were carried out, not merely queued.
    EXPECT_EQ(World(0)->GetDeletionQueueCount(), 0u) << code;
    // Each switch starts from an empty world and an empty player list, so the counts of 3 and 1
    // hold for the second round too.
    World(0)->DestroyAllEntities();
    SimulationManager::Instance().FlushDeletedEntities();
    m_rules.GetPlayers().Clear();
  }
}

TEST_F(CoScopeTriggerTest, WithNothingToLoadTheTriggerNeverLoads) {
  AddPlayer("P0", {0, 0, 0});
  // An empty reference as data: no resource set is made, and even a player at full depth loads
  // nothing.
  CoScopeTrigger* trigger = Scope(RsRef<ObjectData>());
  Step(2);
  EXPECT_EQ(trigger->GetResourceSet(), nullptr);
  EXPECT_EQ(trigger->GetLoadedScope(), nullptr);
}

}  // namespace
