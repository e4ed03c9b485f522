// The "game" and "debug" functions over the world's services: pushes on physics
// bodies, searches of the physics world, trigger volumes, the level's game state,
// the simulation bubble, rumble and the entity handle table.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <string>

#include "ScriptTestObjects.h"
#include "support/PhysicsBodies.h"
#include "physics/BulletHeaders.h"
#include "physics/PhysicsWorld.h"
#include "resources/RsRef.h"
#include "script/Console.h"
#include "script/EntityGlue.h"
#include "script/GameLibrary.h"
#include "script/ScriptArgs.h"
#include "support/LogCapture.h"
#include "support/RecordingGamepad.h"
#include "world/CoControllerAgent.h"
#include "world/CoInteraction.h"
#include "world/CoPhysics.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/components/CoPlayerTrigger.h"
#include "world/level/Level.h"
#include "world/InputStreams.h"
#include "world/PlayerGamepads.h"
#include "world/stubs/StubLog.h"
#include "support/FlatGroundTiles.h"

namespace {

// Runs short Lua chunks against worlds set up for each test, then checks from C++ what the chunk
// changed, or lets the chunk assert its own answers. Tests name their entities, and the scripts
// find them by that name. Impulses are queued on a body, so they show up in its velocity only
// after the pending changes are pushed, which the velocity helpers do before reading. Worlds,
// sessions, input devices and misuse reports are singletons or global state that outlive a test,
// so the fixture resets them around each one.
class GameLibraryWorldTest : public ScriptObjectTest {
 protected:
  // A script function reports its misuse once, so the reports are reset here; otherwise a line
  // already used up by an earlier test would be missing from a later test's log. The worlds exist
  // before any test body calls Named.
  void SetUp() override {
    ScriptObjectTest::SetUp();
    ResetScriptMisuseReports();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    ASSERT_TRUE(EntityGlue::StaticInit(L));
    SessionManager::Instance().AddSession(&m_session);
    StubLog::Clear();
  }
  // The script glue goes down while the worlds still stand, and queued components are deleted
  // after the worlds have queued theirs. The session has to be taken out here because the manager
  // was given the address of a fixture member that dies right after. Rumble intensity goes back to
  // 1 since the device manager is shared with later tests.
  void TearDown() override {
    EntityGlue::StaticShutdown();
    DeleteUnclaimedScriptObjects();
    SimulationManager::Instance().Shutdown();
    Component::DeleteQueued();
    SessionManager::Instance().RemoveSession(&m_session);
    InputDeviceManager::Instance().Shutdown();
    InputDeviceManager::Instance().SetRumbleIntensity(1.f);
    PlayerGamepads::SetStream(0, nullptr);
    StubLog::Clear();
    ScriptObjectTest::TearDown();
  }
  SimWorld* World0() { return SimulationManager::Instance().GetWorld(0); }
  // The name is what scripts pass as an entity argument, so two entities in one test need
  // different names.
  Entity* Named(const char* name) {
    Entity* e = Entity::Create(Name(name), World0());
    e->SetName(Name(name));
    return e;
  }
  // A dynamic ball of mass 1 and radius 0.5 at `p`, turned by `yaw` degrees.
  CoPhysicsRigidBody* Ball(const char* name, vec3 p, float yaw = 0.f) {
    // The rotation is set before the component joins its entity, so the body starts out turned.
    // The check at the end makes a missing body fail here instead of as a null access in Linear or
    // Angular.
    CoPhysicsRigidBody* body = test_bodies::Sphere(0.5f, 1.f, p);
    quat q;
    quat::FromEuler(Euler{0.f, yaw, 0.f}, q);
    body->SetLocalRotation(q);
    Named(name)->AddComponent(body);
    EXPECT_NE(body->GetBody(), nullptr);
    return body;
  }
  // What the body holds once the queued impulses are pushed.
  static vec3 Linear(CoPhysicsRigidBody* p) {
    // With a mass of 1 the linear velocity equals the sum of the impulses, so tests can compare it
    // directly with the numbers passed in the script.
    p->ApplyPendingChanges();
    const btVector3 v = p->GetRigidBodyObject()->getLinearVelocity();
    return vec3{v.x(), v.y(), v.z()};
  }
  static vec3 Angular(CoPhysicsRigidBody* p) {
    p->ApplyPendingChanges();
    const btVector3 w = p->GetRigidBodyObject()->getAngularVelocity();
    return vec3{w.x(), w.y(), w.z()};
  }

  // Must stay declared before m_session, which takes its address on construction; members are
  // built in this order and destroyed in reverse.
  GameRules m_rules;
  GameSession m_session{&m_rules};
};

// The tolerance absorbs float rounding, such as the tiny remainders a quarter turn leaves in
// components that should be 0. A NaN fails the comparison, so it cannot pass as "near zero".
void ExpectNear(vec3 got, vec3 want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

TEST_F(GameLibraryWorldTest, TheConsolesPlayerEntityComesFromTheRulesList) {
  Entity* first = Named("First");
  Entity* second = Named("Second");
  m_rules.GetPlayers().Add(EntityRef(first));
  m_rules.GetPlayers().Add(EntityRef(second));
  Console& console = Console::Instance();
  // A numeric string counts as its number, and a string that is no number answers like nil. Index
  // 2 is one past the two players and -2 is no slot, so both give null instead of falling back to
  // the first player.
  const struct {
    const char* value;
    Entity* entity;
  } cases[] = {
      {"nil", first},  // -1: the local player, slot 0 in a local game
      {"1", second},  {"'0'", first}, {"2", nullptr}, {"-2", nullptr}, {"'x'", first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The variable is set in the console's own Lua state, not in the fixture's L.
    ASSERT_EQ(luaL_dostring(console.State(), (std::string("__currentPlayer = ") + c.value).c_str()),
              0);
    EXPECT_EQ(console.GetCurrentPlayerEntity(), c.entity);
  }
  // The player list is still filled at this point; without a session there is no way to reach it,
  // so the answer is null. The session is then added back because TearDown removes it.
  SessionManager::Instance().RemoveSession(&m_session);
  EXPECT_EQ(console.GetCurrentPlayerEntity(), nullptr);
  SessionManager::Instance().AddSession(&m_session);
  // The references are dropped while the entities still exist; m_rules itself lives on until after
  // TearDown has shut the worlds down.
  m_rules.GetPlayers().Free();
  console.Shutdown();
}

TEST_F(GameLibraryWorldTest, RadialImpulsePushesUpAndAwayButNeverTheCentreOrABodyOnIt) {
  CoPhysicsRigidBody* centre = Ball("Centre", {0, 0, 0});
  // Shares the centre's exact position, so there is no direction to push it in. It must stay at
  // rest, not pick up a NaN from normalising a zero vector.
  CoPhysicsRigidBody* twin = Ball("Twin", {0, 0, 0});
  CoPhysicsRigidBody* near = Ball("Near", {2, 0, 0});
  CoPhysicsRigidBody* far = Ball("Far", {20, 0, 0});
  Named("Plain")->AddComponent(new (kMem_Entity) CoTransform());
  Run("assert(game.ApplyRadialImpulse('Centre', 4, 10) == true)");
  ExpectNear(Linear(centre), {0, 0, 0}, "centre");
  ExpectNear(Linear(twin), {0, 0, 0}, "body at the centre");
  ExpectNear(Linear(far), {0, 0, 0}, "body beyond the radius");
  // Away along x, lifted by half a unit, at strength 10 x (1 - 2/4).
  const float n = std::sqrt(1.25f);
  // The direction (1, 0.5, 0) has length sqrt(1.25), about 1.118. Scaled to strength 5, that gives
  // a velocity of about (4.47, 2.24, 0) for mass 1.
  ExpectNear(Linear(near), {5.f / n, 2.5f / n, 0.f}, "body within the radius");
  // A radius of 0 would divide by zero; nothing moves, nothing is answered.
  Run("assert(select('#', game.ApplyRadialImpulse('Centre', 0, 10)) == 0)");
  // The centre needs a position but no body: an entity with only a transform still gets one
  // result, unlike the zero radius above.
  Run("assert(select('#', game.ApplyRadialImpulse('Plain', 4, 10)) == 1)");
  ExpectNear(Linear(twin), {0, 0, 0}, "body at a plain centre");
}

TEST_F(GameLibraryWorldTest, ImpulsesAndSpinFollowTheLocalFlag) {
  // Turned a quarter about y: its local x is the world's -z.
  struct Case {
    const char* call;
    vec3 linear;
    vec3 angular;  // NAN x: only "not zero" is checked
  };
  // Leaving the flag out means local: an impulse along x comes out along -z, and with false it
  // stays on x. The impulse and the spin along y read the same in both frames, because the balls
  // are turned about that axis.
  const Case cases[] = {
      {"game.ApplyLinearImpulse(E, 1, 0, 0)", {0, 0, -1}, {0, 0, 0}},
      {"game.ApplyLinearImpulse(E, 1, 0, 0, false)", {1, 0, 0}, {0, 0, 0}},
      {"game.ApplyLinearImpulse(E, 0, 2, 0, nil)", {0, 2, 0}, {0, 0, 0}},
      {"game.ApplyPointImpulse(E, 0, 0, 0, 1, 0, 0, false)", {1, 0, 0}, {NAN, 0, 0}},
      {"game.ApplyPointImpulse(E, 0, 1, 0, 1, 0, 0)", {0, 0, -1}, {NAN, 0, 0}},
      {"game.SetAngularVelocity(E, 0, 3, 0)", {0, 0, 0}, {0, 3, 0}},
      {"game.ApplyAngularImpulse(E, 0, 0, 1)", {0, 0, 0}, {NAN, 0, 0}},
      {"game.ApplyAngularImpulse(E, 0, 0, 90, true)", {0, 0, 0}, {NAN, 0, 0}},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string name = "E" + std::to_string(i++);
    // i has already been advanced, so the balls stand at z = 10, 20, 30 and so on, and none is at
    // the origin. The fourth one, at z = 40, is pushed at world point (0, 0, 0), which is 40 units
    // off its centre and therefore also spins it.
    Ball(name.c_str(), {0, 0, float(i) * 10.f}, 90.f);
    Run("E = '" + name + "' assert(select('#', " + c.call + ") == 0)");
    // The cast relies on Ball having attached a CoPhysicsRigidBody as the entity's physics
    // component.
    auto* body = static_cast<CoPhysicsRigidBody*>(SimulationManager::Instance()
                                                      .FindEntityByName(Name(name.c_str()))
                                                      ->GetKnownComponent(kKC_Physics));
    ExpectNear(Linear(body), c.linear, "linear");
    const vec3 w = Angular(body);
    // NaN is unequal to everything, itself included, so the marker has to be tested with isnan.
    // The bound on the squared length means a spin of more than 0.001.
    if (std::isnan(c.angular.x)) EXPECT_GT(vec3::LengthSq(w), 1e-6f);
    else ExpectNear(w, c.angular, "angular");
  }
}

TEST_F(GameLibraryWorldTest, PhysicsFunctionsRefuseBadArgumentsBeforeTheBody) {
  CoPhysicsRigidBody* body = Ball("Body", {0, 0, 0});
  Named("Plain")->AddComponent(new (kMem_Entity) CoTransform());
  LogCapture log;
  // In Lua 0/0 is NaN and 1/0 is infinity. Each function gets at least one non-finite number, and
  // the rest are short calls, unknown names and an entity without a body.
  const std::string calls[] = {
      "game.ApplyLinearImpulse('Body', 0/0, 0, 0)",
      "game.ApplyLinearImpulse('Body', 1, 1/0, 0, false)",
      "game.ApplyLinearImpulse('Body', 1, 0)",
      "game.ApplyLinearImpulse('Nobody', 1, 0, 0)",
      "game.ApplyLinearImpulse('Plain', 1, 0, 0)",
      "game.ApplyPointImpulse('Body', 0, 0, 0, 0/0, 0, 0)",
      "game.ApplyPointImpulse('Body', -1/0, 0, 0, 1, 0, 0)",
      "game.ApplyAngularImpulse('Body', 0, 0/0, 0, true)",
      "game.SetAngularVelocity('Body', 0, 0, 0/0)",
      "game.SetAngularVelocity('Body', 0, 0)",
      "game.ApplyRadialImpulse('Body', 0/0, 1)",
      "game.ApplyRadialImpulse('Body', 4, 1/0)",
      "game.ApplyRadialImpulse('Nobody', 4, 1)",
  };
  for (const std::string& call : calls) {
    SCOPED_TRACE(call);
    Run("assert(select('#', " + call + ") == 0)");
  }
  // Checked once after all the calls: a single NaN or stray impulse that got through to the body
  // would still show in these sums.
  ExpectNear(Linear(body), {0, 0, 0}, "linear");
  ExpectNear(Angular(body), {0, 0, 0}, "angular");
  ExpectNear(body->GetWorldPosition(), {0, 0, 0}, "position");
  for (const char* function :
       {"game.ApplyLinearImpulse", "game.ApplyPointImpulse", "game.ApplyAngularImpulse",
        "game.SetAngularVelocity", "game.ApplyRadialImpulse"}) {
    // One line per function, however many calls were refused and for whatever reason:
    // ApplyLinearImpulse has five bad calls above and still logs once.
    int lines = 0;
    for (const LogCapture::Line& line : log.Lines())
      if (line.text.find(function) != std::string::npos) {
        EXPECT_EQ(line.channel, kLogCh_Lua) << line.text;
        ++lines;
      }
    EXPECT_EQ(lines, 1) << function;
  }
}

// A rigid-body resource named by a script that resolves to nothing (no such
// resource, or none the resource system can open) is refused with one line
// naming attribute and text, never stored as an empty reference.
TEST_F(GameLibraryWorldTest, ARigidBodyNameThatResolvesToNothingIsRefusedWithALine) {
  LogCapture log;
  // The text ';' stands for an empty reference and is accepted, so a script can clear the
  // attribute on purpose. Only a name that fails to resolve is an error.
  Run(R"(
    local body = rtti.CreateComponent("CoPhysicsRigidBody")
    assert(rtti.SetAttribute(body, "RigidBody", '@"Physics/Nothing"') == false)
    assert(rtti.SetAttribute(body, "RigidBody", ';') == true)
  )");
  // Exactly one line, so clearing the reference logged nothing. The count is asserted because the
  // checks below index the first line.
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.Lines()[0].channel, kLogCh_Lua);
  EXPECT_NE(log.Lines()[0].text.find("RigidBody"), std::string::npos) << log.Lines()[0].text;
  EXPECT_NE(log.Lines()[0].text.find("Physics/Nothing"), std::string::npos) << log.Lines()[0].text;
}

TEST_F(GameLibraryWorldTest, RegionSearchesAskThePhysicsWorld) {
  Ball("Near", {1, 0, 0});
  Ball("Far", {30, 0, 0});
  // A transform without a body is nothing the physics world knows.
  Named("Plain")->AddComponent(new (kMem_Entity) CoTransform());
  // With no region query installed, the search goes to the physics world, which is the path under
  // test.
  SetEntityRegionQuery(nullptr);
  // Near sits at x = 1, inside radius 3, and Far at x = 30 is reached only by radius 100. Plain
  // stands within both searches and is still not counted. The last search covers x from 9 to 11,
  // where there is no ball.
  Run(R"(
    local found = game.GetEntitiesInRadius(0, 0, 0, 3)
    assert(#found == 1, #found)
    assert(rtti.GetName(found[1]) == 'Near')
    assert(#game.GetEntitiesInRadius(0, 0, 0, 100) == 2)
    assert(#game.GetEntitiesInRadius(10, 0, 0, 1) == 0)
  )");
}

TEST_F(GameLibraryWorldTest, InsideATriggerVolumeIsAskedOfItsShape) {
  Entity* trigger = Named("Gate");
  auto* volume = new (kMem_Entity) CoPlayerTrigger();
  // The box reaches 1 unit from the gate in each direction, so In at the origin is inside and Out,
  // moved to x = 5, is outside.
  volume->SetBox(Box3{{-1, -1, -1}, {1, 1, 1}});
  trigger->AddComponent(volume);
  Named("In")->AddComponent(new (kMem_Entity) CoTransform());
  Named("Out")->AddComponent(new (kMem_Entity) CoTransform());
  Run("game.SetAbsPosition('Out', 5, 0, 0)");
  // The order is entity first, volume second. Swapping them asks In for a trigger volume it does
  // not have, which gives no result at all, as opposed to false for an entity that is merely
  // outside.
  Run(R"(
    assert(game.IsEntityInsideTV('In', 'Gate') == true)
    assert(game.IsEntityInsideTV('Out', 'Gate') == false)
    -- No trigger volume, an unknown entity, a wrong count: nothing.
    assert(select('#', game.IsEntityInsideTV('Gate', 'In')) == 0)
    assert(select('#', game.IsEntityInsideTV('Nobody', 'Gate')) == 0)
    assert(select('#', game.IsEntityInsideTV('In')) == 0)
  )");
}

TEST_F(GameLibraryWorldTest, GameStateLivesOnTheLevelAndReachesTheTiles) {
  LogCapture log;
  // Without a level there is nowhere to keep the state: the getter returns no value, and the
  // 'Night' set here is lost, as the empty state read further down shows.
  Run(R"(
    assert(select('#', game.GetGameState()) == 0)
    game.SetGameState('Night')
    assert(select('#', debug.GetLevelName()) == 0)
  )");
  EXPECT_TRUE(log.Contains("game.GetGameState"));
  // A level that did not load stays the current one, without a name.
  SimulationManager& sim = SimulationManager::Instance();
  // Loading from an empty reference fails, yet a level object is current afterwards, and that
  // object is enough to hold a game state.
  EXPECT_FALSE(sim.LoadLevel(RsRef<LevelData>(), nullptr));
  ASSERT_NE(sim.GetLevel(), nullptr);
  sim.CreateWorlds();
  auto* tiles = new (kMem_Level) FlatGroundTiles({64, 64, 64});
  World0()->SetTileManager(tiles);
  Run(R"(
    assert(game.GetGameState() == '')
    game.SetGameState('Night')
    assert(game.GetGameState() == 'Night')
    game.SetGameState('Night')
    assert(select('#', debug.GetLevelName()) == 0)
  )");
  // Setting the state passes its name on to the world's tile manager as the variant, and setting
  // the same state twice leaves it in place.
  EXPECT_EQ(tiles->Variant(), Name("Night"));
}

TEST_F(GameLibraryWorldTest, GroundQueriesStandOnStaticObjectsUnlessTerrainOnly) {
  auto* tiles = new (kMem_Level) FlatGroundTiles();
  tiles->SetFlatGround(0.f);
  World0()->SetTileManager(tiles);
  // A static slab whose top lies at 2, on layer 9 (fixed objects).
  physics::PhysicsWorld* physicsWorld = World0()->GetPhysicsWorld();
  ASSERT_NE(physicsWorld, nullptr);
  // Half extents of 1 around a centre at y = 1 make the slab span y from 0 to 2 and x from -1 to
  // 1. A mass of 0 makes the body static in Bullet.
  ASSERT_NE(physicsWorld->CreateBody(new btBoxShape(btVector3(1.f, 1.f, 1.f)), 0.f,
                                     Transform{vec3{0.f, 1.f, 0.f}, quat::kIdentity}, 9, 0),
            nullptr);
  physicsWorld->Step(1.f / 30.f);
  auto* transform = new (kMem_Entity) CoTransform();
  Named("E")->AddComponent(transform);
  struct Case {
    const char* chunk;
    float height;
  };
  // From y = 5 over the slab the answer is its top at 2, while x = 5 lies beside it and meets the
  // flat ground at 0. A fourth argument of true makes GetGroundPos look at terrain only and pass
  // through the slab; nil acts as if it were left out. SetAbsPosition with true drops the entity
  // to the ground plus 0.05, hence 2.05.
  const Case cases[] = {
      {"return debug.GetHeightAt(0, 5, 0)", 2.f},
      {"return debug.GetHeightAt(5, 5, 0)", 0.f},  // beside the slab
      {"return (select(2, debug.GetGroundPos(0, 5, 0)))", 2.f},
      {"return (select(2, debug.GetGroundPos(0, 5, 0, nil)))", 2.f},
      {"return (select(2, debug.GetGroundPos(0, 5, 0, true)))", 0.f},
      {"game.SetAbsPosition('E', 0, 5, 0, true) return (select(2, game.GetAbsPosition('E')))",
       2.05f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    // The extra parentheses around select in the chunks cut its results down to one, which this
    // count depends on.
    ASSERT_EQ(Results(c.chunk), 1);
    EXPECT_NEAR(lua_tonumber(L, -1), c.height, 1e-4f);
    lua_settop(L, 0);
  }
  // Without ground the ray still looks down to height 0: the slab is found,
  // open space beside it has no answer.
  World0()->SetTileManager(nullptr);
  // The two functions report missing ground differently: GetHeightAt answers nil, while
  // GetGroundPos hands back the point it was given. SetAbsPosition then keeps the requested height
  // of 7, without the 0.05 offset.
  Run(R"(
    assert(math.abs(debug.GetHeightAt(0, 5, 0) - 2) < 1e-4)
    assert(debug.GetHeightAt(5, 5, 0) == nil)
    local x, y, z = debug.GetGroundPos(5, 5, 0)
    assert(x == 5 and y == 5 and z == 0)
    game.SetAbsPosition('E', 5, 7, 0, true)
    assert(select(2, game.GetAbsPosition('E')) == 7)
  )");
}

TEST_F(GameLibraryWorldTest, TheBubbleLocksWhereTheViewerIsAndFollowsAgain) {
  // With no tile manager there is nothing to lock, so the call is harmless and the centre reads as
  // the origin.
  Run(R"(
    game.LockSimBubble(true)
    local x, y, z = game.GetMissionCenter()
    assert(x == 0 and y == 0 and z == 0)
  )");
  // Counts the requests for the tiles' resources.
  struct CountingTiles : FlatGroundTiles {
    CountingTiles() : FlatGroundTiles({64, 64, 64}) {}
    void RequestGridResources() override {
      ++requests;
      FlatGroundTiles::RequestGridResources();
    }
    int requests = 0;
  };
  auto* tiles = new (kMem_Level) CountingTiles();
  World0()->SetTileManager(tiles);
  tiles->Start(vec3{5, 1, 7});
  // While the bubble follows the viewer the centre reads as zeros, even though the viewer is at
  // (5, 1, 7). The lock takes the number 1 as true.
  Run(R"(
    local x, y, z = game.GetMissionCenter()
    assert(x == 0 and y == 0 and z == 0, 'following: no centre')
    game.LockSimBubble(1)
  )");
  // The viewer moves after the lock, so a centre still at (5, 1, 7) shows that the position was
  // kept from the moment of locking.
  tiles->Update(vec3{50, 0, 70}, false);
  Run(R"(
    local x, y, z = game.GetMissionCenter()
    assert(x == 5 and y == 1 and z == 7, 'locked where the viewer was')
    game.LockSimBubble(true)
    game.LockSimBubble(false)
    game.LockSimBubble(nil)
    x, y, z = game.GetMissionCenter()
    assert(x == 0 and y == 0 and z == 0)
  )");
  EXPECT_TRUE(tiles->IsFollowingViewer());
  // Two locks and two unlocks reached these tiles and together made a single request, so repeating
  // a state that already holds does not ask for the resources again.
  EXPECT_EQ(tiles->requests, 1);
}

TEST_F(GameLibraryWorldTest, VibrationLevelScalesRumbleAndRefusesNonsense) {
  Run("game.SetVibrationLevel(0.5)");
  // Refused, not clamped: clamping would have left 1 after the 2 and 0 after the -1, but the level
  // stays at 0.5.
  Run("game.SetVibrationLevel(0/0) game.SetVibrationLevel(2) game.SetVibrationLevel(-1)");
  EXPECT_EQ(InputDeviceManager::Instance().RumbleIntensity(), 0.5f);
  RecordingGamepad* pad = RecordingGamepad::Add();
  PlayerGamepads::SetStream(0, new (kMem_Input) RealtimeInputStream());
  EXPECT_TRUE(PlayerGamepads::RumblePlayer(0, 1.f, 0.5f, 1.f, 0.5f));
  // Full strength at level 0.5 is 0.5 x 65535 = 32767.5, cut to 32767. Half strength gives 0.25 x
  // 65535 = 16383.75, cut to 16383.
  EXPECT_EQ(pad->low, 32767);
  EXPECT_EQ(pad->high, 16383);
}

TEST_F(GameLibraryWorldTest, EntityHandleChecksRunOnDemand) {
  // The table is shared by the whole program and may already have counted checks, so only the
  // difference matters. Of the two calls, one adds a check; dumping the handles does not count as
  // one.
  const uint32_t checks = EntityHandleTable::Instance().LeakChecksRun();
  Run("debug.TestEntityHandles() debug.DumpEntityHandles()");
  EXPECT_EQ(EntityHandleTable::Instance().LeakChecksRun(), checks + 1);
}

TEST_F(GameLibraryWorldTest, TeamsWithoutARecordAreRefused) {
  auto* team = new (kMem_Entity) CoTeam(kTEAM_Player1);
  Named("T")->AddComponent(team);
  LogCapture log;
  // nil is tried outside the loop because ipairs stops at the first nil in its list. The others
  // cover numbers outside the known teams, one too large for a 32-bit integer, NaN and values that
  // are not numbers.
  Run(R"(
    for _, bad in ipairs({ -1, 13, 99, 1e10, 0/0, 'x', {}, true }) do
      assert(select('#', game.SetTeam('T', bad)) == 0)
      assert(select('#', game.GetEntitiesOnTeamOfType('Entity', bad, false)) == 0)
    end
    assert(select('#', game.SetTeam('T', nil)) == 0)
  )");
  EXPECT_EQ(team->GetTeam(), kTEAM_Player1);
  EXPECT_TRUE(log.Contains("game.SetTeam"));
}

}  // namespace

namespace {

// Three outcomes are kept apart: no result when the call is wrong or the entity has no player
// controller, one nil when a controller has no interactor, and one value when it has.
TEST_F(GameLibraryWorldTest, GetInteractorAnswersNothingNilOrTheEntity) {
  Entity* player = Named("Hero");
  auto* controller = new (kMem_Entity) CoControllerPlayer();
  player->AddComponent(controller);
  Named("Rock");
  Entity* lever = Named("Lever");
  lever->AddComponent(new (kMem_Entity) CoInteraction());
  EXPECT_EQ(Results("return game.GetInteractor('Rock')"), 0);  // no player controller
  EXPECT_EQ(Results("return game.GetInteractor('Hero', 1)"), 0);
  Run("assert(game.GetInteractor('Hero') == nil)");
  // The comparison with nil above would also hold for a call that returns nothing, since Lua fills
  // the gap with nil. Only the result count proves that a nil was really returned.
  EXPECT_EQ(Results("return game.GetInteractor('Hero')"), 1);
  controller->SetInteractor(lever);
  Run("assert(game.GetInteractor('Hero') ~= nil)");
  EXPECT_EQ(Results("return game.GetInteractor('Hero')"), 1);
}

TEST_F(GameLibraryWorldTest, SetInputStreamTypeReplacesWorldZerosStream) {
  LogCapture log;
  Run("test.SetInputStreamType(0)");
  EXPECT_NE(dynamic_cast<RealtimeInputStream*>(PlayerGamepads::GetStream(0)), nullptr);
  // Type 3 builds the Lua stream in the form that serves all players, and needs the function as
  // its second argument.
  Run("test.SetInputStreamType(3, function(p) return {buttons = {[2] = true}} end)");
  auto* script = dynamic_cast<LuaInputStream*>(PlayerGamepads::GetStream(0));
  ASSERT_NE(script, nullptr);
  EXPECT_TRUE(script->AllPlayers());
  // Refused, the stream kept: a script stream without its function, an unknown
  // type, and the gateway's stream where this program has none.
  Run("test.SetInputStreamType(2) test.SetInputStreamType(7) test.SetInputStreamType(1)");
  EXPECT_EQ(PlayerGamepads::GetStream(0), script);
  int lines = 0;
  for (const LogCapture::Line& line : log.Lines()) lines += line.channel == kLogCh_Lua;
  // Each refusal has its own reason and logs its own line, although all three come from the same
  // function.
  EXPECT_EQ(lines, 3);
  PlayerGamepads::SetStream(0, nullptr);
}

TEST_F(GameLibraryWorldTest, PhysicsIgnorePairsTwoBodiesAndNilEndsThePair) {
  CoPhysicsRigidBody* a = Ball("A", {0, 0, 0});
  CoPhysicsRigidBody* b = Ball("B", {3, 0, 0});
  Named("Plain")->AddComponent(new (kMem_Entity) CoTransform());
  a->SetTeam(kTEAM_Player1);
  // Team and mode are set before the filter words are saved, so ending the pair has to give A back
  // a filter that includes these settings.
  a->SetTeamCollisionMode(2);
  const uint32_t aWord = a->GetCollisionFilter().word;
  const uint32_t bWord = b->GetCollisionFilter().word;
  // Wrong counts, a first argument that is no entity or has no body: nothing.
  for (const char* call : {"game.PhysicsIgnore('A')", "game.PhysicsIgnore('A', 'B', 'A')",
                           "game.PhysicsIgnore(7, 'B')", "game.PhysicsIgnore('Plain', 'B')"}) {
    SCOPED_TRACE(call);
    Run(std::string("assert(select('#', ") + call + ") == 0)");
    EXPECT_EQ(a->GetIgnorePartner(), nullptr);
    EXPECT_EQ(b->GetIgnorePartner(), nullptr);
  }
  // One call pairs both sides: each body names the other as its partner and both move to collision
  // group 13.
  Run("game.PhysicsIgnore('A', 'B')");
  EXPECT_EQ(a->GetIgnorePartner(), b);
  EXPECT_EQ(b->GetIgnorePartner(), a);
  EXPECT_EQ(a->GetCollisionFilter().Group(), 13u);
  EXPECT_EQ(b->GetCollisionFilter().Group(), 13u);
  // Naming only A is enough to end the pair for B too. The whole filter words are compared, so a
  // leftover change in any bit would fail, not just one in the group.
  Run("game.PhysicsIgnore('A', nil)");
  EXPECT_EQ(a->GetCollisionFilter().word, aWord);
  EXPECT_EQ(b->GetCollisionFilter().word, bWord);
  EXPECT_EQ(a->GetIgnorePartner(), nullptr);
  EXPECT_EQ(b->GetIgnorePartner(), nullptr);
}

}  // namespace
