// The "game" camera functions and the "debug" shape functions, through a script
// state with the entity glue.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "ScriptTestObjects.h"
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
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/components/CoDebugRender.h"
#include "world/components/DebugShapeEntities.h"
#include "world/stubs/StubLog.h"

namespace {

// A controller that agrees to take shakes, so that the global shake has a receiver whose stored
// shakes can be counted.
class ShakingController : public CoCameraController {
 public:
  bool AcceptsShakes() const override { return true; }
};

class CameraScriptFunctionsTest : public ScriptObjectTest {
 protected:
  // The order matters: the worlds have to exist before the camera entity is created in one of
  // them, and the entity glue has to be running before the camera is exposed to scripts.
  void SetUp() override {
    ScriptObjectTest::SetUp();
    // Misuse is reported once per function, so reports made by earlier tests would otherwise
    // swallow the log lines counted here.
    ResetScriptMisuseReports();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    ASSERT_TRUE(EntityGlue::StaticInit(L));
    StubLog::Clear();
    camera = Entity::Create(Name("Cam"), SimulationManager::Instance().GetWorld(2));
    // Scripts refer to this entity both by the string 'Cam' and by the global cam exposed below.
    camera->SetName(Name("Cam"));
    camera->AddComponent(new (kMem_Entity) CoCamera());
    controller = new (kMem_Entity) ShakingController();
    camera->AddComponent(controller);
    Expose("cam", camera);
  }
  // Shapes and active cameras are dropped while the worlds still exist, the glue stops before the
  // simulation does, and queued components are deleted after the shutdown. The base, which
  // provides the script state, comes last.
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
  // Plain pointers for the tests to look through; the fixture doesn't delete them itself.
  Entity* camera = nullptr;
  CoCameraController* controller = nullptr;
};

TEST_F(CameraScriptFunctionsTest, GlobalShakeReachesActiveCamerasWithItsDefaults) {
  RecordingGamepad* pad = RecordingGamepad::Add();
  PlayerGamepads::SetStream(0, new (kMem_Input) RealtimeInputStream());
  Run("game.DoGlobalCameraShake(2, 1)");  // no active camera yet
  EXPECT_EQ(controller->GetShakeCount(), 0u);
  // From here on a zero count is due to the arguments and no longer to the lack of a camera.
  CameraManager::Instance().SetActiveCamera(0, camera);
  Run("game.DoGlobalCameraShake(2)");                          // too few arguments
  Run("game.DoGlobalCameraShake(1, 2, 3, 4, 5, 6, 7, 8, 9)");  // too many
  EXPECT_EQ(controller->GetShakeCount(), 0u);

  // Covers both ways to leave an argument out: nil in the middle gives a fade-in of 0, and the
  // frequency missing at the end gives 15.
  Run("game.DoGlobalCameraShake(2, 1.5, nil, 0.5)");
  ASSERT_EQ(controller->GetShakeCount(), 1u);
  // A reference into the stored shake, read only before the next call adds another one.
  const CameraShakeData& data = controller->GetShake(0)->data;
  EXPECT_FLOAT_EQ(data.m_strength, 2.0f);
  EXPECT_FLOAT_EQ(data.m_duration, 1.5f);
  EXPECT_FLOAT_EQ(data.m_fadeInTime, 0.0f);
  EXPECT_FLOAT_EQ(data.m_fadeOutTime, 0.5f);
  EXPECT_FLOAT_EQ(data.m_frequency, 15.0f);
  EXPECT_EQ(pad->applied, 0);  // no rumble duration

  // All eight arguments: strength, duration, fade-in, fade-out, frequency, then rumble duration,
  // low motor and high motor.
  Run("game.DoGlobalCameraShake(1, 1, 0, 1, 20, 0.5, 0.75, 0.25)");
  ASSERT_EQ(controller->GetShakeCount(), 2u);
  EXPECT_FLOAT_EQ(controller->GetShake(1)->data.m_frequency, 20.0f);
  ASSERT_EQ(pad->applied, 1);
  // Motor strengths from 0 to 1 are scaled to 16 bits and cut: 0.75 * 65535 = 49151.25 gives
  // 49151.
  EXPECT_EQ(pad->low, uint16_t(0.75f * 65535.f));
  EXPECT_EQ(pad->high, uint16_t(0.25f * 65535.f));
  EXPECT_FLOAT_EQ(pad->Effect().duration, 0.5f);
  // Stream and devices are global state, so they are put back for the tests that follow.
  PlayerGamepads::SetStream(0, nullptr);
  InputDeviceManager::Instance().Shutdown();
}

TEST_F(CameraScriptFunctionsTest, SensitivitiesGoToTheCameraController) {
  // One call names the camera by object and the other by string, so both forms are covered.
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
  CameraManager::Instance().SetActiveCamera(0, camera);
  // A real entity without a camera controller, as opposed to 'Nobody', which names no entity.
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
    EXPECT_EQ(Results(std::string("return ") + call), 0);
    // Drops whatever the call left, so each call starts from an empty stack.
    lua_settop(L, 0);
  }
  EXPECT_EQ(controller->GetShakeCount(), 0u);
  EXPECT_EQ(StubLog::Lines().Count(), 0u) << "no rumble either";
  // These are the values a new controller starts with, so no refused call got through.
  EXPECT_FLOAT_EQ(controller->m_rotationSensitivity, 1.0f);
  EXPECT_FLOAT_EQ(controller->m_movementSensitivity, 2.0f);
  // One line each, on the script channel.
  ASSERT_EQ(log.Count(), 3u);
  // Eight calls leave three lines, one per function, however often it was misused.
  for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.channel, kLogCh_Lua);
  for (const char* name :
       {"game.DoGlobalCameraShake", "game.SetCamRotationSensitivity", "game.SetCamMoveSensitivity"})
    EXPECT_TRUE(log.Contains(name)) << name;
}

// Accepted calls come first, so the count of 3 can show afterwards that the refused ones added
// nothing. A line needs at least its six coordinates and a sphere its three.
TEST_F(CameraScriptFunctionsTest, DebugShapesAreMadeAndCleared) {
  ASSERT_EQ(Results("return debug.CreateDebugLine(0, 1, 2, 3, 5, 2)"), 1);
  ASSERT_EQ(Results("return debug.CreateDebugSphere(1, 2, 3, 4, 0, 1, 0, 0.5)"), 1);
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
  // Seven refusals but two functions, hence two lines.
  EXPECT_EQ(log.Count(), 2u);
  for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.channel, kLogCh_Lua);
  EXPECT_EQ(DebugShapeEntities::Count(), 3u);

  Run("debug.ClearDebugEntities()");
  EXPECT_EQ(DebugShapeEntities::Count(), 0u);
  SimWorld* debugWorld = SimulationManager::Instance().GetWorld(2);
  // Clearing empties the list of shapes at once, but the entities themselves wait in the deletion
  // queue of the world they were made in.
  EXPECT_EQ(debugWorld->GetDeletionQueueCount(), 3u);
}

TEST_F(CameraScriptFunctionsTest, ALineEntityCarriesItsShape) {
  Run("line = debug.CreateDebugLine(0, 1, 2, 3, 5, 2, 1, 0, 0)");
  lua_getglobal(L, "line");
  // Asks for the object as an Entity; the global line still refers to it after the stack slot is
  // popped.
  auto* entity = static_cast<Entity*>(LuaGetRTTIObject(L, -1, Entity::StaticType()));
  lua_pop(L, 1);
  ASSERT_NE(entity, nullptr);
  auto* shape = entity->GetComponent<CoDebugRender>();
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->GetRenderType(), RT_Line);
  EXPECT_FLOAT_EQ(shape->m_lineEnd.x, 3.0f);
  // The end is kept relative to the start: the line runs from y = 1 to y = 5, so 5 - 1 = 4 is
  // stored.
  EXPECT_FLOAT_EQ(shape->m_lineEnd.y, 4.0f);
  EXPECT_FLOAT_EQ(shape->GetColor().y, 0.0f);
}

}  // namespace
