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
#include "support/LogCapture.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/components/CoDebugRender.h"
#include "world/components/DebugShapeEntities.h"
#include "world/stubs/StubLog.h"

namespace {

class ShakingController : public CoCameraController {
 public:
  bool AcceptsShakes() const override { return true; }
};

class CameraScriptFunctionsTest : public ScriptObjectTest {
 protected:
  void SetUp() override {
    ScriptObjectTest::SetUp();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    ASSERT_TRUE(EntityGlue::StaticInit(L));
    StubLog::Clear();
    camera = Entity::Create(Name("Cam"), SimulationManager::Instance().GetWorld(2));
    camera->SetName(Name("Cam"));
    camera->AddComponent(new (kMem_Entity) CoCamera());
    controller = new (kMem_Entity) ShakingController();
    camera->AddComponent(controller);
    Expose("cam", camera);
  }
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
  Entity* camera = nullptr;
  CoCameraController* controller = nullptr;
};

TEST_F(CameraScriptFunctionsTest, GlobalShakeReachesActiveCamerasWithItsDefaults) {
  Run("game.DoGlobalCameraShake(2, 1)");  // no active camera yet
  EXPECT_EQ(controller->GetShakeCount(), 0u);
  CameraManager::Instance().SetActiveCamera(0, camera);
  Run("game.DoGlobalCameraShake(2)");                          // too few arguments
  Run("game.DoGlobalCameraShake(1, 2, 3, 4, 5, 6, 7, 8, 9)");  // too many
  EXPECT_EQ(controller->GetShakeCount(), 0u);

  Run("game.DoGlobalCameraShake(2, 1.5, nil, 0.5)");
  ASSERT_EQ(controller->GetShakeCount(), 1u);
  const CameraShakeData& data = controller->GetShake(0)->data;
  EXPECT_FLOAT_EQ(data.m_strength, 2.0f);
  EXPECT_FLOAT_EQ(data.m_duration, 1.5f);
  EXPECT_FLOAT_EQ(data.m_fadeInTime, 0.0f);
  EXPECT_FLOAT_EQ(data.m_fadeOutTime, 0.5f);
  EXPECT_FLOAT_EQ(data.m_frequency, 15.0f);
  EXPECT_EQ(StubLog::Lines().Count(), 0u);  // no rumble duration

  Run("game.DoGlobalCameraShake(1, 1, 0, 1, 20, 0.5, 0.75, 0.25)");
  ASSERT_EQ(controller->GetShakeCount(), 2u);
  EXPECT_FLOAT_EQ(controller->GetShake(1)->data.m_frequency, 20.0f);
  ASSERT_EQ(StubLog::Lines().Count(), 1u);
  EXPECT_STREQ(StubLog::Lines()[0].CStr(),
               "PlayerGamepads::RumblePlayer 0 low 0.75 high 0.25 for 0.5 s at 0.5");
}

TEST_F(CameraScriptFunctionsTest, SensitivitiesGoToTheCameraController) {
  Run("game.SetCamRotationSensitivity(cam, 0.5) game.SetCamMoveSensitivity('Cam', 3)");
  EXPECT_FLOAT_EQ(controller->m_rotationSensitivity, 0.5f);
  EXPECT_FLOAT_EQ(controller->m_movementSensitivity, 3.0f);
  // Wrong counts and entities that are none change nothing.
  Run("game.SetCamRotationSensitivity(cam) game.SetCamMoveSensitivity('Nobody', 9)"
      " game.SetCamMoveSensitivity(cam, 9, 9) game.SetCamRotationSensitivity(nil, 9)");
  EXPECT_FLOAT_EQ(controller->m_rotationSensitivity, 0.5f);
  EXPECT_FLOAT_EQ(controller->m_movementSensitivity, 3.0f);
}

TEST_F(CameraScriptFunctionsTest, DebugShapesAreMadeAndCleared) {
  ASSERT_EQ(Results("return debug.CreateDebugLine(0, 1, 2, 3, 5, 2)"), 1);
  ASSERT_EQ(Results("return debug.CreateDebugSphere(1, 2, 3, 4, 0, 1, 0, 0.5)"), 1);
  Run("local s = debug.CreateDebugSphere(0, 0, 0) assert(s ~= nil)");
  EXPECT_EQ(DebugShapeEntities::Count(), 3u);
  // Out-of-range counts, and non-finite placements, make nothing.
  LogCapture log;
  EXPECT_EQ(Results("return debug.CreateDebugLine(0, 1, 2, 3, 5)"), 0);
  EXPECT_EQ(Results("return debug.CreateDebugSphere(1, 2)"), 0);
  EXPECT_EQ(Results("return debug.CreateDebugSphere(0/0, 0, 0)"), 0);
  EXPECT_EQ(Results("return debug.CreateDebugLine(0, 0, 0, 1/0, 0, 0)"), 0);
  EXPECT_EQ(log.Count(), 2u);
  EXPECT_EQ(DebugShapeEntities::Count(), 3u);

  Run("debug.ClearDebugEntities()");
  EXPECT_EQ(DebugShapeEntities::Count(), 0u);
  SimWorld* debugWorld = SimulationManager::Instance().GetWorld(2);
  EXPECT_EQ(debugWorld->GetDeletionQueueCount(), 3u);
}

TEST_F(CameraScriptFunctionsTest, ALineEntityCarriesItsShape) {
  Run("line = debug.CreateDebugLine(0, 1, 2, 3, 5, 2, 1, 0, 0)");
  lua_getglobal(L, "line");
  auto* entity = static_cast<Entity*>(LuaGetRTTIObject(L, -1, Entity::StaticType()));
  lua_pop(L, 1);
  ASSERT_NE(entity, nullptr);
  auto* shape = entity->GetComponent<CoDebugRender>();
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->GetRenderType(), RT_Line);
  EXPECT_FLOAT_EQ(shape->m_lineEnd.x, 3.0f);
  EXPECT_FLOAT_EQ(shape->m_lineEnd.y, 4.0f);
  EXPECT_FLOAT_EQ(shape->GetColor().y, 0.0f);
}

}  // namespace
