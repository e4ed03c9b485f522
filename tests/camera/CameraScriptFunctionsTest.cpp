// The "game" camera functions and the "debug" shape functions, through a script
// state with the entity glue.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "script/ScriptTestObjects.h"
#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "camera/CoCameraController.h"
#include "script/EntityGlue.h"
#include "script/RTTIObjectGlue.h"
#include "script/RttiLibrary.h"
#include "script/ScriptArgs.h"
#include "support/LogCapture.h"
#include "support/RecordingGamepad.h"
#include "world/InputStreams.h"
#include "world/PlayerGamepads.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/components/CoDebugRender.h"
#include "world/components/DebugShapeEntities.h"
#include "world/stubs/StubLog.h"

namespace {

// Takes shakes and records the hints it is given.
class ShakingController : public CoCameraController {
 public:
  // Lets shake scripts be counted through the base class's own shake list; this double overrides
  // only the hint calls below.
  bool AllowsShake() const override { return true; }
  void StartHint(Entity* target, vec3 lookAt, vec3 from, bool framesHint, bool fromPosition,
                 float fieldOfView, bool breakable) override {
    // The text is compared literally by the hint test. %g drops trailing zeros, so 1.0f prints as
    // 1, and the two bools print as 0 or 1 because they are promoted to int. snprintf cuts
    // anything beyond the buffer.
    char text[256];
    snprintf(text, sizeof text, "hint %s look %g %g %g from %g %g %g frames %d from %d fov %g %s",
             target ? target->GetName().CStr() : "none", double(lookAt.x), double(lookAt.y),
             double(lookAt.z), double(from.x), double(from.y), double(from.z), framesHint,
             fromPosition, double(fieldOfView), breakable ? "breakable" : "fixed");
    calls.push_back(text);
  }
  // Unlike StartHint, this needs a non-null source, since the name is read unchecked.
  // std::to_string writes six decimals, so a blend of 1 appears as 1.000000 where %g would give 1.
  void StartHintFromCamera(Entity* source, bool breakable, float blend) override {
    calls.push_back(std::string("from camera ") + source->GetName().CStr() +
                    (breakable ? " breakable " : " fixed ") + std::to_string(blend));
  }
  void ClearHint() override { calls.push_back("clear"); }
  void SnapToIdeal() override { calls.push_back("snap"); }
  // Calls in arrival order. The hint test compares the whole vector, so a call that is extra,
  // missing or out of order fails it.
  std::vector<std::string> calls;
};

// Gives each test fresh worlds, the entity glue and one camera entity with a ShakingController,
// reachable from scripts as the global cam or by the name 'Cam'. That camera belongs to no player
// until MakeCameraOfPlayer is called, which several tests use to check that nothing reaches it
// before then.
class CameraScriptFunctionsTest : public ScriptObjectTest {
 protected:
  void SetUp() override {
    // The base fixture runs first because the glue setup below needs L.
    ScriptObjectTest::SetUp();
    // Misuse is reported once per function, so the record of what was already reported is reset.
    // Without this, a test that counts log lines would depend on which tests ran before it.
    ResetScriptMisuseReports();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    // A fatal failure here leaves SetUp early: gtest skips the test body but still runs TearDown,
    // with camera and controller still null.
    ASSERT_TRUE(EntityGlue::StaticInit(L));
    StubLog::Clear();
    camera = Entity::Create(Name("Cam"), SimulationManager::Instance().GetWorld(2));
    camera->SetName(Name("Cam"));
    camera->AddComponent(new (kMem_Entity) CoCamera());
    // Kept as a base pointer for reading shakes and sensitivities; the fixture never deletes it
    // directly.
    controller = new (kMem_Entity) ShakingController();
    camera->AddComponent(controller);
    Expose("cam", camera);
  }
  // Debug shapes and camera sets are dropped while the worlds still exist, then the worlds go,
  // then the components queued for deletion. The base fixture, set up first, is torn down last.
  void TearDown() override {
    DebugShapeEntities::Clear();
    CameraManager::Instance().Clear();
    EntityGlue::StaticShutdown();
    DeleteUnclaimedScriptObjects();
    SimulationManager::Instance().Shutdown();
    Component::DeleteQueued();
    StubLog::Clear();
    ScriptObjectTest::TearDown();
  }
  // `camera` becomes the chase camera of `player`, in a set of its own.
  PlayerCameraSet* MakeCameraOfPlayer() {
    // The name matters as well as the global: scripts in these tests pass either hero or the
    // string 'Hero'.
    player = Entity::Create(Name("Hero"), SimulationManager::Instance().GetWorld(0));
    player->SetName(Name("Hero"));
    Expose("hero", player);
    // The set is returned so that a test can add further cameras to it, as
    // PlayersCamerasByKindAndIndex does with a scripted one.
    PlayerCameraSet* set = CameraManager::Instance().AppendSet(player);
    set->SetCamera(kCAMERA_Chase, camera);
    // Setting and enabling are separate steps. The scripted camera of the later test is set but
    // not enabled, and game.GetCamera() still answers the chase camera there.
    set->SetEnabled(kCAMERA_Chase, true);
    return set;
  }
  Entity* camera = nullptr;
  // Null until MakeCameraOfPlayer runs.
  Entity* player = nullptr;
  CoCameraController* controller = nullptr;
};

TEST_F(CameraScriptFunctionsTest, GlobalShakeReachesActiveCamerasWithItsDefaults) {
  RecordingGamepad* pad = RecordingGamepad::Add();
  // Player slot 0 gets an input stream here and its entity further down, so that a shake with
  // rumble can end up at the recording pad.
  PlayerGamepads::SetStream(0, new (kMem_Input) RealtimeInputStream());
  Run("game.DoGlobalCameraShake(2, 1)");  // no active camera yet
  EXPECT_EQ(controller->GetShakeCount(), 0u);
  MakeCameraOfPlayer();
  PlayerGamepads::SetEntity(0, player);
  Run("game.DoGlobalCameraShake(2)");                          // too few arguments
  Run("game.DoGlobalCameraShake(1, 2, 3, 4, 5, 6, 7, 8, 9)");  // too many
  EXPECT_EQ(controller->GetShakeCount(), 0u);

  // Two arguments are the minimum. The nil stands for an omitted fade-in and becomes 0, while 0.5
  // still lands in the fade-out and the missing frequency becomes 15.
  Run("game.DoGlobalCameraShake(2, 1.5, nil, 0.5)");
  ASSERT_EQ(controller->GetShakeCount(), 1u);
  // This reference is read only before the next shake is added, so it doesn't rely on the list
  // keeping its elements in place.
  const CameraShakeData& data = controller->GetShake(0)->data;
  EXPECT_FLOAT_EQ(data.m_strength, 2.0f);
  EXPECT_FLOAT_EQ(data.m_duration, 1.5f);
  EXPECT_FLOAT_EQ(data.m_fadeInTime, 0.0f);
  EXPECT_FLOAT_EQ(data.m_fadeOutTime, 0.5f);
  EXPECT_FLOAT_EQ(data.m_frequency, 15.0f);
  EXPECT_EQ(pad->applied, 0);  // no rumble duration

  // All eight arguments: strength, duration, fade in, fade out, frequency, then rumble duration,
  // low motor and high motor.
  Run("game.DoGlobalCameraShake(1, 1, 0, 1, 20, 0.5, 0.75, 0.25)");
  ASSERT_EQ(controller->GetShakeCount(), 2u);
  EXPECT_FLOAT_EQ(controller->GetShake(1)->data.m_frequency, 20.0f);
  ASSERT_EQ(pad->applied, 1);
  // Motor levels from 0 to 1 are scaled to 16 bits and truncated: 0.75 gives 49151 and 0.25 gives
  // 16383.
  EXPECT_EQ(pad->low, uint16_t(0.75f * 65535.f));
  EXPECT_EQ(pad->high, uint16_t(0.25f * 65535.f));
  EXPECT_FLOAT_EQ(pad->Effect().duration, 0.5f);
  // The stream slot and the device manager are not covered by TearDown, so they are cleared here
  // to keep them out of later tests.
  PlayerGamepads::SetStream(0, nullptr);
  InputDeviceManager::Instance().Shutdown();
}

TEST_F(CameraScriptFunctionsTest, SensitivitiesGoToTheCameraController) {
  // One call passes the entity object and the other its name; both forms must find the same
  // controller.
  Run("game.SetCamRotationSensitivity(cam, 0.5) game.SetCamMoveSensitivity('Cam', 3)");
  EXPECT_FLOAT_EQ(controller->m_rotationSensitivity, 0.5f);
  EXPECT_FLOAT_EQ(controller->m_movementSensitivity, 3.0f);
  // Wrong counts and entities that are none change nothing.
  Run("game.SetCamRotationSensitivity(cam) game.SetCamMoveSensitivity('Nobody', 9)"
      " game.SetCamMoveSensitivity(cam, 9, 9) game.SetCamRotationSensitivity(nil, 9)");
  EXPECT_FLOAT_EQ(controller->m_rotationSensitivity, 0.5f);
  EXPECT_FLOAT_EQ(controller->m_movementSensitivity, 3.0f);
}

TEST_F(CameraScriptFunctionsTest, NumbersThatAreNotFiniteReachNoCamera) {
  MakeCameraOfPlayer();
  // An entity with no camera controller, for the call below that names a real entity but has
  // nothing to set.
  Entity* plain = Entity::Create(Name("Plain"), SimulationManager::Instance().GetWorld(2));
  plain->SetName(Name("Plain"));
  LogCapture log;
  const char* const calls[] = {
      "game.DoGlobalCameraShake(0/0, 1)",
      "game.DoGlobalCameraShake(1, 1/0)",
      "game.DoGlobalCameraShake(1, 1, -1/0)",
      "game.DoGlobalCameraShake(1, 1, 0, 1, 15, 0.5, 0/0, 0)",
      "game.SetCamRotationSensitivity(cam, 0/0)",
      "game.SetCamRotationSensitivity('Plain', 4)",
      "game.SetCamMoveSensitivity(cam, -1/0)",
      "game.SetCamMoveSensitivity('Nobody', 4)",
  };
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    // Prefixing return makes a call that yields no values count as 0 results, which differs from
    // yielding one nil.
    EXPECT_EQ(Results(std::string("return ") + call), 0);
    lua_settop(L, 0);
  }
  EXPECT_EQ(controller->GetShakeCount(), 0u);
  EXPECT_EQ(StubLog::Lines().Count(), 0u) << "no rumble either";
  // 1 and 2 are the values the controller starts with, since no call above was accepted.
  EXPECT_FLOAT_EQ(controller->m_rotationSensitivity, 1.0f);
  EXPECT_FLOAT_EQ(controller->m_movementSensitivity, 2.0f);
  // One line each, on the script channel.
  ASSERT_EQ(log.Count(), 3u);
  for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.channel, kLogCh_Lua);
  for (const char* name :
       {"game.DoGlobalCameraShake", "game.SetCamRotationSensitivity", "game.SetCamMoveSensitivity"})
    EXPECT_TRUE(log.Contains(name)) << name;
}

// What a call answers, as text: "nothing", "nil", a camera's name, or the value.
std::string Answer(CameraScriptFunctionsTest* test, lua_State* L, const std::string& call);

TEST_F(CameraScriptFunctionsTest, PlayersCamerasByKindAndIndex) {
  PlayerCameraSet* set = MakeCameraOfPlayer();
  Entity* scripted = Entity::Create(Name("Scripted"), SimulationManager::Instance().GetWorld(0));
  scripted->SetName(Name("Scripted"));
  set->SetCamera(kCAMERA_Scripted, scripted);
  // Declared before the session, which holds a pointer to it, so it is destroyed after the
  // session.
  GameRules rules;
  GameSession session(&rules);
  rules.GetPlayers().Add(EntityRef(player));
  SessionManager::Instance().AddSession(&session);
  struct Case {
    const char* call;
    const char* answer;
  };
  // The cases run in order and share state: the second DOF read sees what the set call before it
  // left. In that set, the zeros leave 800 and 0.75 alone and the 20 comes back as 8. The last DOF
  // set contains a NaN. Note also that an unknown player gives nil from GetCamera but no result at
  // all from GetCameraOfType.
  const Case cases[] = {
      {"game.GetCamera()", "Cam"},
      {"game.GetCamera(-1)", "Cam"},
      {"game.GetCamera(0)", "Cam"},
      {"game.GetCamera(9)", "nil"},
      {"game.GetCamera(0, 1)", "nothing"},
      {"game.GetCameraOfType(0, 2)", "Scripted"},
      {"game.GetCameraOfType(0, 1)", "nil"},
      {"game.GetCameraOfType(0, 5)", "nil"},
      {"game.GetCameraOfType(9, 0)", "nothing"},
      {"game.GetCameraOfType(-1, 0)", "nothing"},
      {"game.GetCameraOfType(0)", "nothing"},
      {"game.GetChaseCamera()", "Cam"},
      {"game.GetScriptCamera(0)", "Scripted"},
      {"game.GetDebugCamera()", "Cam"},
      {"game.GetDebugCamera(0)", "nothing"},
      {"debug.GetCameraDOFParams()", "2.500000,800.000000,8.500000,0.750000,0.400000"},
      {"debug.SetCameraDOFParams(3, 0, 12, 0, 20)", "nothing"},
      {"debug.GetCameraDOFParams()", "3.000000,800.000000,12.000000,0.750000,8.000000"},
      {"debug.SetCameraDOFParams(3, 0, 0/0, 0, 1)", "nothing"},
      {"debug.GetCameraDOFParams(1)", "nothing"},
      {"game.IsEntityVisible(cam, hero)", "false"},  // no render mesh
      {"game.IsEntityVisible(cam)", "nothing"},
  };
  for (const Case& c : cases) EXPECT_EQ(Answer(this, L, c.call), c.answer) << c.call;
  // The script's own player: "__currentPlayer".
  Run("__currentPlayer = 3");
  // With no index given, the script's global picks the player. Player 3 has no camera set, so the
  // answer is nil and not Cam.
  EXPECT_EQ(Answer(this, L, "game.GetCamera()"), "nil");
  Run("__currentPlayer = nil");
  CameraManager::Instance().SetOverride(true);  // no script camera: none for anyone
  EXPECT_EQ(Answer(this, L, "game.GetCamera()"), "nil");
  // The camera manager is a singleton, so the override must be lifted before the next check.
  CameraManager::Instance().SetOverride(false);
  CameraManager::Instance().ClearPlayerCameras();  // level end
  EXPECT_EQ(Answer(this, L, "game.GetChaseCamera()"), "nothing");
  // The session is a local registered by address, so it has to be taken out before it leaves
  // scope.
  SessionManager::Instance().RemoveSession(&session);
}

TEST_F(CameraScriptFunctionsTest, HintsReachThePlayersChaseController) {
  MakeCameraOfPlayer();
  // Valid because SetUp only ever creates a ShakingController.
  auto* hints = static_cast<ShakingController*>(controller);
  const char* const calls[] = {
      "game.CameraHintToPosition(1, 2, 3, hero)",
      "game.CameraHintFromPosition(1, 2, 3, 'Hero', true, 50)",
      "game.CameraHintFromPositionToPosition(1, 2, 3, 4, 5, 6, hero, nil, 30)",
      "game.CameraHintFromSourceCamera(cam, hero, true)",
      "game.CameraHintSecondary(cam, hero, true)", "game.CameraHintClear(hero)",
      "game.CameraSnapToIdeal(hero)",
      // Wrong counts, bad numbers and non-entities do nothing.
      "game.CameraHintClear(hero, 1)", "game.CameraHintToPosition(1, 2, hero)",
      "game.CameraHintFromPosition(1, 0/0, 3, hero)", "game.CameraHintSecondary(cam, 'Nobody')",
      "game.CameraSnapToIdeal(cam)",  // a camera without a set
  };
  LogCapture log;
  for (const char* call : calls) EXPECT_EQ(Answer(this, L, call), "nothing") << call;
  // Twelve calls leave seven entries, as the last five are refused. An omitted or nil breakable
  // flag reads fixed and an omitted field of view reads 0; the call from position to position is
  // the one that sets frames to 1.
  const std::vector<std::string> expected = {
      "hint none look 1 2 3 from 0 0 0 frames 0 from 0 fov 0 fixed",
      "hint Hero look 0 0 0 from 1 2 3 frames 0 from 1 fov 50 breakable",
      "hint none look 4 5 6 from 1 2 3 frames 1 from 1 fov 30 fixed",
      "from camera Cam breakable 1.000000",
      "hint Cam look 0 0 0 from 0 0 0 frames 0 from 0 fov 0 breakable",
      "clear",
      "snap",
  };
  EXPECT_EQ(hints->calls, expected);
  // Once per function, naming the argument.
  EXPECT_TRUE(log.Contains("game.CameraHintToPosition: wrong number"));
  // Arguments are counted from 1: the 0/0 is the second of the call, as is 'Nobody' in the next
  // check.
  EXPECT_TRUE(log.Contains("game.CameraHintFromPosition: argument 2"));
  EXPECT_TRUE(log.Contains("game.CameraHintSecondary: argument 2"));
  for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.channel, kLogCh_Lua) << line.text;
}

TEST_F(CameraScriptFunctionsTest, VisibilityIsNeverAnsweredInANetworkGame) {
  MakeCameraOfPlayer();
  GameRules rules;
  // The true flag marks the network game and is what sets this session apart from the one in
  // PlayersCamerasByKindAndIndex.
  GameSession session(&rules, true);
  SessionManager::Instance().AddSession(&session);
  LogCapture log;
  EXPECT_EQ(Answer(this, L, "game.IsEntityVisible(cam, hero, true)"), "false");
  EXPECT_EQ(Answer(this, L, "game.IsEntityVisible(cam, hero)"), "false");
  // Two calls, with three and two arguments, produce one line between them.
  EXPECT_EQ(log.Count(), 1u);
  SessionManager::Instance().RemoveSession(&session);
}

TEST_F(CameraScriptFunctionsTest, DebugShapesAreMadeAndCleared) {
  ASSERT_EQ(Results("return debug.CreateDebugLine(0, 1, 2, 3, 5, 2)"), 1);
  ASSERT_EQ(Results("return debug.CreateDebugSphere(1, 2, 3, 4, 0, 1, 0, 0.5)"), 1);
  // The script keeps no reference to this sphere beyond the chunk, yet it still counts among the
  // three shapes.
  Run("local s = debug.CreateDebugSphere(0, 0, 0) assert(s ~= nil)");
  EXPECT_EQ(DebugShapeEntities::Count(), 3u);
  // Out-of-range counts, and numbers that are not finite, make nothing; each
  // function says so once, on the script channel.
  LogCapture log;
  const char* const refused[] = {
      "return debug.CreateDebugLine(0, 1, 2, 3, 5)",
      "return debug.CreateDebugSphere(1, 2)",
      "return debug.CreateDebugSphere(0/0, 0, 0)",
      "return debug.CreateDebugLine(0, 0, 0, 1/0, 0, 0)",
      "return debug.CreateDebugLine(0, 0, 0, 1, 0, 0, 1, 0/0, 1)",
      "return debug.CreateDebugSphere(0, 0, 0, 1, 1, 1, 1, -1/0)",
      "return debug.CreateDebugSphere(0, 0, 0, 0/0)",
  };
  for (const char* chunk : refused) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Results(chunk), 0);
    lua_settop(L, 0);
  }
  // Seven refusals come from two functions, hence two lines.
  EXPECT_EQ(log.Count(), 2u);
  for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.channel, kLogCh_Lua);
  EXPECT_EQ(DebugShapeEntities::Count(), 3u);

  Run("debug.ClearDebugEntities()");
  EXPECT_EQ(DebugShapeEntities::Count(), 0u);
  SimWorld* debugWorld = SimulationManager::Instance().GetWorld(2);
  // Clearing empties the shape list at once but only queues the three entities for deletion in
  // world 2, where the shapes live.
  EXPECT_EQ(debugWorld->GetDeletionQueueCount(), 3u);
}

TEST_F(CameraScriptFunctionsTest, ALineEntityCarriesItsShape) {
  Run("line = debug.CreateDebugLine(0, 1, 2, 3, 5, 2, 1, 0, 0)");
  lua_getglobal(L, "line");
  // The type argument makes the lookup answer for an Entity, which is what the cast relies on; the
  // result is checked for null before use.
  auto* entity = static_cast<Entity*>(LuaGetRTTIObject(L, -1, Entity::StaticType()));
  lua_pop(L, 1);
  ASSERT_NE(entity, nullptr);
  auto* shape = entity->GetComponent<CoDebugRender>();
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->GetRenderType(), RT_Line);
  // The end is stored relative to the start: from (0, 1, 2) to (3, 5, 2) gives x = 3 - 0 = 3 and y
  // = 5 - 1 = 4.
  EXPECT_FLOAT_EQ(shape->m_lineEnd.x, 3.0f);
  EXPECT_FLOAT_EQ(shape->m_lineEnd.y, 4.0f);
  EXPECT_FLOAT_EQ(shape->GetColor().y, 0.0f);
}

// Runs the call as a returned expression and describes its first result only. A script error comes
// back as text beginning with "error: ", so it shows up in the failed comparison.
std::string Answer(CameraScriptFunctionsTest* test, lua_State* L, const std::string& call) {
  (void)test;
  // An empty stack beforehand means index 1 is the first result and a top of 0 means the call
  // returned nothing.
  lua_settop(L, 0);
  const std::string code = "return " + call;
  // LUA_MULTRET keeps the true number of results; asking for one would pad an empty return to nil
  // and merge the two answers. Whether loading or running fails, the message is on top of the
  // stack.
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
    // Copied before the stack is cleared, because Lua owns the characters.
    std::string error = lua_tostring(L, -1);
    lua_settop(L, 0);
    return "error: " + error;
  }
  // Strings are tested with lua_type because lua_isstring also accepts numbers.
  std::string out;
  if (lua_gettop(L) == 0) out = "nothing";
  else if (lua_isnil(L, 1)) out = "nil";
  else if (lua_isboolean(L, 1)) out = lua_toboolean(L, 1) ? "true" : "false";
  else if (lua_type(L, 1) == LUA_TSTRING) out = lua_tostring(L, 1);
  else if (Entity* entity = LuaGetEntity(L, 1)) out = entity->GetName().CStr();
  else out = "value";
  lua_settop(L, 0);
  return out;
}

}  // namespace
