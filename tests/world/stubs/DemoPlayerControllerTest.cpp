// The demo player's controller: it walks by the left stick and hands its chase
// camera the exploration settings and the pad through the camera link.
#include "world/stubs/DemoPlayerController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/PlayerCameraLink.h"
#include "world/SimulationManager.h"

namespace {

// The factory lambda below captures nothing, so what a link records goes through this file-level
// list; SetUp empties it before each test.
std::vector<std::string> g_calls;
Entity* g_camera = nullptr;
Entity* g_player = nullptr;

// Turns pointers into fixed names, so the expected strings hold no addresses. Any entity other
// than the two of the current test reads "?" and fails the comparison.
const char* Who(const Entity* e) {
  return e == g_camera ? "camera" : e == g_player ? "player" : "?";
}

// Says what the controller asked of its camera.
class RecordingLink : public PlayerCameraLink {
 public:
  void OnCameraAdded(Entity* camera, Entity* player, const char* settings) override {
    g_calls.push_back(std::string("added ") + Who(camera) + " for " + Who(player) + " with " +
                      settings);
  }
  void OnCameraRemoved(Entity* camera) override {
    g_calls.push_back(std::string("removed ") + Who(camera));
  }
  // Only axes 2 and 3 are written down. A pad with axes 0, 2 and 3 at 127, 64 and -32 reads "tick
  // right 64 -32", so the left stick must be checked through the player's position instead.
  void Tick(const PadState& pad) override {
    g_calls.push_back("tick right " + std::to_string(pad.axes[2]) + " " +
                      std::to_string(pad.axes[3]));
  }
  void ResetView() override { g_calls.push_back("reset"); }
};

class DemoPlayerControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    // The camera library's own link is set aside: these tests see the calls.
    m_saved = PlayerCameraLink::GetFactory();
    // With no factory the controller gets no link when a camera is added. A test that wants one
    // sets its own factory after this, before its first OnCameraAdded.
    PlayerCameraLink::SetFactory(nullptr);
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    SimWorld* world = SimulationManager::Instance().GetWorld(0);
    m_player = Entity::Create(Name("Player"), world);
    m_player->AddComponent(static_cast<CoTransform*>(CoTransform::StaticType()->Create()));
    m_controller = static_cast<DemoPlayerController*>(DemoPlayerController::StaticType()->Create());
    m_player->AddComponent(m_controller);
    m_camera = Entity::Create(Name("GameCamera"), world);
    g_camera = m_camera;
    g_player = m_player;
  }
  void TearDown() override {
    // The worlds go down while the test's factory is still set; the saved one comes back last, so
    // later tests find the process as it was. g_camera and g_player keep stale addresses until the
    // next SetUp and are only ever compared, not followed.
    SimulationManager::Instance().Shutdown();
    PlayerCameraLink::SetFactory(m_saved);
  }

  PlayerCameraLink::Factory m_saved = nullptr;
  Entity* m_player = nullptr;
  Entity* m_camera = nullptr;
  DemoPlayerController* m_controller = nullptr;
};

TEST_F(DemoPlayerControllerTest, WithoutACameraLibraryTheCameraCallsDoNothing) {
  m_controller->OnCameraAdded(m_camera, 0);
  EXPECT_EQ(m_controller->GetCameraLink(), nullptr);
  m_controller->ResetView();
  m_controller->Tick(1.f / 30.f);
  m_controller->OnCameraRemoved(m_camera, 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(DemoPlayerControllerTest, TheChaseCameraTakesTheSettingsThePadAndTheReset) {
  PlayerCameraLink::SetFactory([]() -> PlayerCameraLink* { return new RecordingLink; });
  EXPECT_STREQ(m_controller->m_explorationCamera.CStr(), "Camera/Explore.CamSt");
  // Kill-shot and scripted cameras are not this controller's.
  m_controller->OnCameraAdded(m_camera, 1);
  m_controller->OnCameraAdded(m_camera, 2);
  EXPECT_EQ(m_controller->GetCameraLink(), nullptr);
  m_controller->OnCameraAdded(m_camera, 0);
  ASSERT_NE(m_controller->GetCameraLink(), nullptr);
  InputState state;
  state.pad.axes[0] = 127;
  state.pad.axes[2] = 64;
  state.pad.axes[3] = -32;
  // The pad has to arrive before Tick, since Tick takes no pad itself and the link is expected to
  // see these values during it.
  m_controller->OnPadInput(state);
  m_controller->Tick(1.f / 30.f);
  m_controller->ResetView();
  // Removal follows the same rule as adding: index 2 must leave the link alone. Only the call with
  // 0 may record, so the expected list holds "removed camera" once, after the reset.
  m_controller->OnCameraRemoved(m_camera, 2);
  m_controller->OnCameraRemoved(m_camera, 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"added camera for player with Camera/Explore.CamSt",
                                               "tick right 64 -32", "reset", "removed camera"}));
  // The left stick still walks the player along +x.
  EXPECT_GT(m_player->GetComponent<CoTransform>()->GetWorldPosition().x, 0.f);
}

}  // namespace
