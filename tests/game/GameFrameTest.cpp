// The application's debug camera as the pass sees it: its viewport follows the
// window, raw keys reach its controller only while frames are drawn through it
// and nothing holds its input, and taking it down marks the entity.
#include <gtest/gtest.h>

#include "camera/CameraManager.h"
#include "camera/CameraRegistration.h"
#include "camera/CoCamera.h"
#include "camera/CoDebugCameraController.h"
#include "game/GameApp.h"
#include "input/InputEvent.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

constexpr int32_t kKeyW = 17;  // the W key's code

// Derives from TrelApp to set its inherited members directly, which lets the tests choose a window
// size or an input hold without a window.
class CameraApp : public TrelApp {
 public:
  void SetDebugCamera(Entity* camera) { m_debugCamera.Set(camera); }
  void SetSuppression(int value) { m_inputSuppression = value; }
  void SetInputHeld(bool held) { m_debugCameraInputHeld = held; }
  void SetClientSize(int width, int height) {
    m_clientWidth = width;
    m_clientHeight = height;
  }
};

// Each test gets one entity in world 2 that carries both a camera and a first-person controller,
// and the application uses it as its debug camera.
class GameFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCameraGlobals();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    // The entity needs a world to live in, so this comes after CreateWorlds.
    m_entity = Entity::Create(Name("FPCamera"), SimulationManager::Instance().GetWorld(2));
    m_camera = new (kMem_Entity) CoCamera();
    m_controller = new (kMem_Entity) CoFirstPersonController();
    m_entity->AddComponent(m_camera);
    m_entity->AddComponent(m_controller);
    m_app.SetDebugCamera(m_entity);
  }
  void TearDown() override {
    // The camera is taken down while the simulation that holds its entity still exists. One test
    // has already done so by now, so the call has to accept having no camera.
    m_app.DestroyDebugCamera();
    SimulationManager::Instance().Shutdown();
  }
  static InputEvent Key(int32_t code, int32_t transition) {
    // Zeroed first, so the fields not set below, such as the device index, are 0.
    InputEvent event{};
    event.deviceKind = kInputDevice_Keyboard;
    event.type = kInputEvent_Button;
    event.code = code;
    event.transition = transition;
    return event;
  }

  CameraApp m_app;
  Entity* m_entity = nullptr;
  CoCamera* m_camera = nullptr;
  CoFirstPersonController* m_controller = nullptr;
};

TEST_F(GameFrameTest, TheDebugCameraTakesTheClientSizeButNeverAZeroSide) {
  m_app.SetClientSize(1024, 768);
  EXPECT_EQ(m_app.UpdateCameraViewports(), m_camera);
  EXPECT_EQ(m_camera->GetViewportWidth(), 1024u);
  EXPECT_EQ(m_camera->GetViewportHeight(), 768u);
  // A zero on one side rejects the whole size: the height stays 768 rather than becoming 720, and
  // the camera is still returned for drawing.
  m_app.SetClientSize(0, 720);
  EXPECT_EQ(m_app.UpdateCameraViewports(), m_camera);
  EXPECT_EQ(m_camera->GetViewportWidth(), 1024u);
  EXPECT_EQ(m_camera->GetViewportHeight(), 768u);
}

TEST_F(GameFrameTest, RawKeysReachTheDebugControllerOnlyWhileNothingHoldsThem) {
  struct Case {
    const char* what;
    int suppression;
    bool held;
    bool taken;
  } cases[] = {
      {"free", 0, false, true},
      {"suppressed", 1, false, false},
      {"held", 0, true, false},
  };
  const int forward = CoDebugCameraController::kKeyForward;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_app.SetSuppression(c.suppression);
    m_app.SetInputHeld(c.held);
    EXPECT_EQ(m_app.HandleInputEvent(Key(kKeyW, kTransition_Pressed)), c.taken);
    // Bit 0: the key is held down.
    EXPECT_EQ((m_controller->GetKeyState(forward) & 1) != 0, c.taken);
    // Both holds are lifted before the release is sent, so the controller hears it and the next
    // case starts with the key up.
    m_app.SetSuppression(0);
    m_app.SetInputHeld(false);
    m_app.HandleInputEvent(Key(kKeyW, kTransition_Released));
    EXPECT_EQ(m_controller->GetKeyState(forward) & 1, 0);
  }
  // Drawing through the camera is what lets keys reach it.
  EXPECT_TRUE(m_app.UsesDebugCamera());
  EXPECT_EQ(m_app.ViewCamera(), m_camera);
}

TEST_F(GameFrameTest, TakingTheDebugCameraDownMarksItsEntityOnce) {
  EXPECT_EQ(m_app.DebugCamera(), m_entity);
  m_app.DestroyDebugCamera();
  EXPECT_EQ(m_app.DebugCamera(), nullptr);
  // The entity is marked rather than freed at once, which is why it can still be asked here.
  EXPECT_TRUE(m_entity->IsPendingDestruction());
  EXPECT_FALSE(m_app.UsesDebugCamera());
  // The same key press that the controller took in the test above is now left untaken, since no
  // debug camera is there to receive it.
  EXPECT_FALSE(m_app.HandleInputEvent(Key(kKeyW, kTransition_Pressed)));
  m_app.DestroyDebugCamera();  // nothing left to take down
}

}  // namespace
