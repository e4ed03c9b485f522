// The application's passes: tick, frame gate, frame submission and input events.
#include <lua.hpp>

#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "game/GameApp.h"
#include "gfx/GraphicsManager.h"
#include "input/InputCodes.h"
#include "input/InputDeviceManager.h"
#include "input/InputEvent.h"
#include "input/InputManager.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "scene/SceneFrame.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneGraph.h"
#include "script/Console.h"
#include "script/ScriptCatalogue.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/stubs/FlashManager.h"

namespace {

// The first world's tick while the simulation runs; -1 otherwise.
int64_t RunningWorldTick() {
  SimulationManager& sim = SimulationManager::Instance();
  if (!sim.IsRunning()) return -1;
  SimWorld* world = sim.GetWorld(0);
  return world ? int64_t(world->GetTotalTicks()) : -1;
}

int ScriptKillCurrentFrame(lua_State*) {
  if (GameApp* app = GameApp::Get()) app->KillCurrentFrame();
  return 0;
}

int ScriptEnableMusicFade(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  if (GameApp* app = GameApp::Get()) app->Fade().EnableMusicFade(lua_toboolean(L, 1) != 0);
  return 0;
}

}  // namespace

// The "app" functions this layer serves; bound once, before any script state.
void BindGameAppScriptFunctions() {
  BindScriptFunction("app", "KillCurrentFrame", &ScriptKillCurrentFrame);
  BindScriptFunction("app", "EnableMusicFade", &ScriptEnableMusicFade);
}

void GameApp::KillCurrentFrame() { m_frameGate.KillCurrentFrame(RunningWorldTick()); }

void GameApp::Tick(float dt) {
  const double start = platform::time::Seconds();
  ServeResources();
  // The devices are read only while the window is active.
  if (IsActive()) {
    InputDeviceManager::Instance().Poll(dt, true);
    InputManager::Instance().Update(dt);
  }
  // No session and no screen fade yet: the volumes stay at full.
  (void)m_volumeFade.Apply(0.0f, false, VolumeFade::Volumes{1.0f, 1.0f, 1.0f});
  Console::Instance().Update(dt);
  if (m_graphics.scene) {
    m_graphics.scene->UpdateClimateStandIn();
    m_graphics.scene->UpdateFocus(ViewCamera());
  }
  m_tickTime = SmoothTime(m_smoothing, m_tickTime, platform::time::Seconds() - start);
}

void GameApp::OnResize() {
  if (m_graphics.scene && m_graphics.scene->TargetSet())
    m_graphics.scene->TargetSet()->Resize(uint32_t(m_clientWidth), uint32_t(m_clientHeight));
}

bool GameApp::PrepareFrame(float) {
  SceneGraph* scene = m_graphics.scene;
  if (!scene) return false;
  const double start = platform::time::Seconds();
  SimulationManager& sim = SimulationManager::Instance();
  SimWorld* first = sim.IsRunning() ? sim.GetWorld(0) : nullptr;
  const uint64_t stamp0 = sim.GetTickCount();
  const uint64_t stamp1 = first ? first->GetTotalTicks() : 0;
  if (!m_frameGate.Decide(sim.IsRunning(), false, RunningWorldTick(), stamp0, stamp1)) return false;
  const uint32_t budget = FrameWaitBudgetMs(kStepSeconds, m_submitTime, m_prepareTime, m_tickTime);
  if (!scene->WaitForPendingFrame(budget)) return false;
  scene->BuildFrame(scene->BeginFrame(), ViewCamera());
  m_prepareTime = SmoothTime(m_smoothing, m_prepareTime, platform::time::Seconds() - start);
  return true;
}

void GameApp::Render() {
  SceneGraph* scene = m_graphics.scene;
  if (!scene) return;
  const double start = platform::time::Seconds();
  {
    platform::thread::LockGuard guard(scene->BuiltFrameLock());
    if (SceneFrame* frame = scene->BuiltFrame())
      frame->SetOverlay(FlashManager::Get().CaptureRenderSnapshot());
  }
  scene->SubmitFrame();
  m_submitTime = SmoothTime(m_smoothing, m_submitTime, platform::time::Seconds() - start);
}

CoCamera* GameApp::ViewCamera() {
  if (!m_debugCameraForced)
    if (Entity* entity = CameraManager::Instance().GetViewCamera())
      if (CoCamera* camera = CameraManager::FindCamera(entity)) return camera;
  return m_graphics.defaultCamera;
}

bool GameApp::HandleInputEvent(const InputEvent& event) {
  if (event.deviceKind == kInputDevice_Keyboard && event.type == kInputEvent_Button &&
      event.transition == kTransition_Pressed && event.code == kINPUT_KeyReturn && event.alt) {
    if (m_graphics.manager && m_graphics.scene) {
      // The render thread owns the device: it is borrowed for the switch.
      m_graphics.scene->LockDevice();
      m_graphics.manager->ToggleFullscreen();
      m_graphics.scene->UnlockDevice();
      UpdateClientSize();
      OnResize();
    }
    return true;
  }
  return Console::Instance().HandleKey(event);
}
