// The application's passes: tick, frame gate, frame submission and input events.
#include <lua.hpp>

#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "camera/CoDebugCameraController.h"
#include "core/Log.h"
#include "game/GameApp.h"
#include "game/FrontEnd.h"
#include "game/GameSaves.h"
#include "gfx/GraphicsManager.h"
#include "input/InputCodes.h"
#include "input/InputDeviceManager.h"
#include "input/InputEvent.h"
#include "input/InputManager.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "scene/SceneFrame.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneCommands.h"
#include "scene/SceneGraph.h"
#include "script/Console.h"
#include "script/ScriptCatalogue.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "ui/FlashManager.h"
#include "ui/FlashRenderSnapshot.h"
#include "platform/Window.h"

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

// The game's application, or null (a tool's script state has none).
TrelApp* Trel() { return dynamic_cast<TrelApp*>(GameApp::Get()); }

int ScriptDoQuitToMenu(lua_State* L) {
  if (lua_gettop(L) == 0) TrelApp::QuitToMenu(true);
  return 0;
}

int ScriptDoTogglePause(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  if (TrelApp* app = Trel()) app->DoTogglePause();
  return 0;
}

int ScriptDoQuit(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  if (GameApp* app = GameApp::Get()) app->AskToQuit();
  return 0;
}

int ScriptConfirmQuitToMenu(lua_State* L) {
  if (lua_gettop(L) == 0) TrelApp::ConfirmQuitToMenu();
  return 0;
}

int ScriptDoStepSimulation(lua_State* L) {
  if (lua_gettop(L) == 0) SessionManager::Instance().StepSimulation();
  return 0;
}

// World 0 steps at most once a frame while locked; nothing without a running world.
void LockWorldZero(bool locked) {
  SimulationManager& sim = SimulationManager::Instance();
  SimWorld* world = sim.IsRunning() ? sim.GetWorld(0) : nullptr;
  if (world) world->SetLockedToFrameRate(locked);
}

int ScriptLockSimToFramerate(lua_State* L) {
  if (lua_gettop(L) == 0) LockWorldZero(true);
  return 0;
}

int ScriptUnlockSimFromFramerate(lua_State* L) {
  if (lua_gettop(L) == 0) LockWorldZero(false);
  return 0;
}

int ScriptShowLoadingScreen(lua_State* L) {
  const int count = lua_gettop(L);
  if (count > 1) return 0;
  const bool show = count == 0 || lua_isnil(L, 1) || lua_toboolean(L, 1) != 0;
  if (GameApp* app = GameApp::Get()) app->ShowLoadingScreen(show);
  return 0;
}

int ScriptShowPauseUI(lua_State*) {
  if (TrelApp* app = Trel()) app->ShowPauseUI();
  return 0;
}

int ScriptSetLoadingTexture(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  TrelApp* app = Trel();
  if (app) app->SetLoadingTexture(lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : "");
  return 0;
}

int ScriptInNorthAmerica(lua_State* L) {
  lua_pushboolean(L, 1);
  return 1;
}

// Whether the window holds the focus (false without an application).
int ScriptHasFocus(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  GameApp* app = GameApp::Get();
  lua_pushboolean(L, app && app->IsActive());
  return 1;
}

int ScriptPrerendersEnabled(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  TrelApp* app = Trel();
  lua_pushboolean(L, app && app->Settings().enablePrerenders);
  return 1;
}

int ScriptEnablePrerenders(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  if (TrelApp* app = Trel()) app->EnablePrerenders(lua_toboolean(L, 1) != 0);
  return 0;
}

// Games are never local by default; shared with the other names of its row.
int ScriptFalseWithoutArgs(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  lua_pushboolean(L, 0);
  return 1;
}

int ScriptInDemoMode(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  TrelApp* app = Trel();
  lua_pushboolean(L, app && app->Settings().demoMode);
  return 1;
}

}  // namespace

// The "app" functions this layer serves; bound once, before any script state.
void BindGameAppScriptFunctions() {
  BindScriptFunction("app", "KillCurrentFrame", &ScriptKillCurrentFrame);
  BindScriptFunction("app", "EnableMusicFade", &ScriptEnableMusicFade);
  BindScriptFunction("app", "DoQuitToMenu", &ScriptDoQuitToMenu);
  BindScriptFunction("app", "QuitToMenu", &ScriptDoQuitToMenu);
  BindScriptFunction("app", "DoTogglePause", &ScriptDoTogglePause);
  BindScriptFunction("app", "DoQuit", &ScriptDoQuit);
  BindScriptFunction("app", "ConfirmQuitToMenu", &ScriptConfirmQuitToMenu);
  BindScriptFunction("app", "DoStepSimulation", &ScriptDoStepSimulation);
  BindScriptFunction("app", "LockSimToFramerate", &ScriptLockSimToFramerate);
  BindScriptFunction("app", "UnlockSimFromFramerate", &ScriptUnlockSimFromFramerate);
  BindScriptFunction("app", "ShowLoadingScreen", &ScriptShowLoadingScreen);
  BindScriptFunction("app", "InNorthAmerica", &ScriptInNorthAmerica);
  BindScriptFunction("app", "ShowPauseUI", &ScriptShowPauseUI);
  BindScriptFunction("app", "SetLoadingTexture", &ScriptSetLoadingTexture);
  BindScriptFunction("app", "HasFocus", &ScriptHasFocus);
  BindScriptFunction("debug", "PrerendersEnabled", &ScriptPrerendersEnabled);
  BindScriptFunction("debug", "EnablePrerenders", &ScriptEnablePrerenders);
  BindScriptFunction("debug", "InDemoMode", &ScriptInDemoMode);
  BindScriptFunction("debug", "DefaultToLocal", &ScriptFalseWithoutArgs);
}

float GameApp::ScreenFadeValue() const {
  const SceneGraph* scene = m_graphics.scene;
  return scene && scene->TargetSet() ? scene->TargetSet()->GetScreenFade(0.0f) : 0.0f;
}

void GameApp::MuteRumbleWhileFaded(float fade) {
  if (fade > 0.00001f) InputDeviceManager::Instance().SetRumbleMute(true);
}

void TrelApp::Tick(float dt) {
  // No front end yet: the configuration may start the game the front end would.
  if (m_appState == kAppFrontEnd && m_settings.autoStartGame && !m_autoStartTried) {
    m_autoStartTried = true;
    if (!StartLocalGame()) LOG_ERROR(kLogCh_Game, "autoStartGame: the game did not start");
  }
  SetLoadAllWhileFaded(LoadAllWhileFadedFor(
      m_settings.loadAllOnFadeOut, SessionManager::Instance().GetActiveSession() != nullptr,
      RunningWorldTick()));
  if (SessionManager::Instance().IsGameActive())
    if (GameRules* rules = GameRules::Active()) rules->GetPauseScreen().BringUpToDate();
  UpdateGameSaves();
  GameApp::Tick(dt);
  if (FrontEnd* frontEnd = FrontEnd::Get()) frontEnd->Update();
  MuteRumbleWhileFaded(ScreenFadeValue());
}

void GameApp::AskToQuit() {
  // The loop closes the window at its next pass, as a user's close does.
  if (m_window) platform::window::InjectClose(m_window->window);
}

void GameApp::KillCurrentFrame() { m_frameGate.KillCurrentFrame(RunningWorldTick()); }

void GameApp::Tick(float dt) {
  const double start = platform::time::Seconds();
  ServeResources(FinishesAllLoads(ScreenFadeValue(), LoadAllWhileFaded()));
  // The devices are read only while the window is active.
  if (IsActive()) {
    InputDeviceManager::Instance().Poll(dt, true);
    InputManager::Instance().Update(dt);
  }
  // No session and no screen fade yet: the volumes stay at full.
  // Arrived messages, the gateway's frame and the game's start, end and pauses.
  SessionManager::Instance().Tick(dt);
  {
    // The volume categories follow the options under the fade. No name is kept
    // past the frame: the exit's memory count would see it.
    const VolumeFade::Volumes v =
        m_volumeFade.Apply(0.0f, false, VolumeFade::Volumes{1.0f, 1.0f, 1.0f});
    SoundManager& sound = SoundManager::Instance();
    if (sound.IsRunning()) {
      sound.SetCategoryVolume(::Name::Static("Voice"), v.voice);
      sound.SetCategoryVolume(::Name::Static("FX"), v.effects);
      sound.SetCategoryVolume(::Name::Static("music"), v.music);
    }
  }
  Console::Instance().Update(dt);
  // The simulation steps as many fixed ticks as the pass's time holds.
  const uint64_t ticksBefore = SimulationManager::Instance().GetTickCount();
  SimulationManager::Instance().Tick(dt);
  // The movies only read the world: a step forces both channels, channel 0 once.
  if (FlashManager* flash = FlashManager::Get(); flash && UiUpdates()) {
    if (SimulationManager::Instance().GetTickCount() != ticksBefore) {
      flash->Update(0, FlashManager::kStep, true);
      flash->Update(1, dt, true);
    } else {
      flash->Update(1, dt, false);
    }
  }
  if (m_graphics.scene) {
    m_graphics.scene->UpdateClimateStandIn();
    m_graphics.scene->UpdateFocus(ViewCamera());
  }
  // Sound steps last, after everything that plays or moves a sound this frame.
  if (AppFlags() & (1u << 1)) SoundManager::Instance().Update(dt);
  m_tickTime = SmoothTime(m_smoothing, m_tickTime, platform::time::Seconds() - start);
  // An automatic run's script sees every pass once the worlds are between ticks.
  CallScriptOnFrame(++m_passes);
  if (m_cameraTrace) {
    char line[256];
    Entity* debugCamera = UsesDebugCamera() ? m_debugCamera.Get() : nullptr;
    if (CameraManager::Instance().FormatViewTrace(m_passes, debugCamera, line, sizeof line))
      Log::Get().Printf(kLogCh_All, kLogLevel_Info, "%s", line);
  }
}

void GameApp::CreateDebugCamera() {
  DestroyDebugCamera();
  RTTIPrototype* prototype = CameraManager::FindCameraPrototype("FPCamera");
  if (!prototype) return;
  Entity* entity = Prototype::SpawnEntity(prototype, Domain::GetKnown(kKD_Debug), true, vec3::kZero,
                                          quat::kIdentity, 1.0f);
  if (!entity) {
    LOG_ERROR(kLogCh_Camera, "Camera prototype \"FPCamera\" did not spawn");
    return;
  }
  // This machine's own view: never part of the lockstep checks.
  entity->SetLocalOnly(true);
  if (CoCameraController* controller = CameraManager::FindController(entity))
    controller->LookAt(vec3{0.0f, 10.0f, 40.0f}, vec3{0.0f, 10.0f, 0.0f}, true, vec3::kUp);
  m_debugCamera.Set(entity);
  UpdateCameraViewports();
}

void GameApp::DestroyDebugCamera() {
  if (Entity* entity = m_debugCamera.Get())
    if (!entity->IsPendingDestruction()) entity->Destroy();
  m_debugCamera.Release();
}

CoCamera* GameApp::UpdateCameraViewports() {
  const uint32_t width = uint32_t(m_clientWidth > 0 ? m_clientWidth : 0);
  const uint32_t height = uint32_t(m_clientHeight > 0 ? m_clientHeight : 0);
  CameraManager& cameras = CameraManager::Instance();
  if (cameras.GetSetCount() > 0) cameras.SetViewportSize(width, height);
  CoCamera* camera = CameraManager::FindCamera(m_debugCamera.Get());
  if (camera && width && height) camera->SetViewportSize(width, height);
  return camera;
}

bool GameApp::UsesDebugCamera() {
  if (!m_debugCamera.Get()) return false;
  return m_debugCameraForced || !CameraManager::Instance().GetViewCamera();
}

void GameApp::OnResize() {
  if (m_clientWidth <= 0 || m_clientHeight <= 0) return;
  if (m_graphics.scene && m_graphics.scene->TargetSet())
    m_graphics.scene->TargetSet()->Resize(uint32_t(m_clientWidth), uint32_t(m_clientHeight));
  if (m_graphics.manager)
    CoCamera::SetBackBufferSize(uint32_t(m_clientWidth), uint32_t(m_clientHeight));
  UpdateCameraViewports();
}

void GameApp::LogBuiltSharedCaches(SceneGraph* scene) {
  Array<ObjectCacheReport> built(kMem_App);
  scene->TakeBuiltSharedCaches(&built);
  for (const ObjectCacheReport& r : built)
    Log::Get().Printf(kLogCh_All, kLogLevel_Info,
                      "global objects cache built: %u meshes, %u foliage in %u chunks, %u slices",
                      r.meshes, r.foliage, r.chunks, r.slices);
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
  // A run on a fixed frame time repeats: each of its frames is drawn, however long
  // the render thread takes (up to a second), so a screenshot shows the same tick.
  bool free = scene->WaitForPendingFrame(budget);
  for (int i = 0; !free && FixedFrameTime() > 0.f && i < 33; ++i)
    free = scene->WaitForPendingFrame(SceneGraph::kMaxWaitMs);
  if (!free) return false;
  SceneFrame* frame = scene->BeginFrame();
  scene->BuildFrame(frame, ViewCamera());
  frame->PrepareSnapshots(nullptr);
  LogBuiltSharedCaches(scene);
  // The window closes once the chosen frame is drawn and saved (or its write failed):
  // closing first would take the level down before the render thread draws it.
  if (m_graphics.screenshotClosing && (m_graphics.screenshotTried.load() ||
                                       ++m_graphics.screenshotClosing > kScreenshotWaitFrames)) {
    m_graphics.screenshotClosing = 0;
    platform::window::InjectClose(GetWindowRecord()->window);
  }
  if (m_graphics.screenshotArmed) {
    m_graphics.screenshotLastFrameAt = platform::time::Seconds();
    FrameSettling settling;
    settling.cachesBuilding = scene->PendingCacheBuilds();
    settling.instancesSettling = frame->settlingInstances.load(std::memory_order_relaxed);
    // Faded in, or held black at the end of a fade out.
    settling.screenFading =
        frame->fadeLevel > 0.0f && !(frame->fadeToBlack && frame->fadeLevel >= 1.0f);
    if (ScreenshotTakesFrame(&m_graphics, settling)) {
      // Written when the render thread takes this frame, not the one it draws now.
      m_graphics.screenshotFrame.store(frame);
      m_graphics.screenshotClosing = 1;
    }
  }
  m_prepareTime = SmoothTime(m_smoothing, m_prepareTime, platform::time::Seconds() - start);
  return true;
}

void GameApp::Render() {
  SceneGraph* scene = m_graphics.scene;
  if (!scene) return;
  const double start = platform::time::Seconds();
  {
    platform::thread::LockGuard guard(scene->BuiltFrameLock());
    SceneFrame* frame = scene->BuiltFrame();
    FlashManager* flash = FlashManager::Get();
    if (frame && flash) frame->SetOverlay(flash->CaptureRenderSnapshot(0, nullptr));
  }
  scene->SubmitFrame();
  m_submitTime = SmoothTime(m_smoothing, m_submitTime, platform::time::Seconds() - start);
}

CoCamera* GameApp::ViewCamera() {
  if (!m_debugCameraForced)
    if (Entity* entity = CameraManager::Instance().GetViewCamera())
      if (CoCamera* camera = CameraManager::FindCamera(entity)) return camera;
  if (CoCamera* camera = CameraManager::FindCamera(m_debugCamera.Get())) return camera;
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
  if (Console::Instance().HandleKey(event)) return true;
  if (m_inputSuppression != 0 || m_debugCameraInputHeld || !UsesDebugCamera()) return false;
  CoCameraController* controller = CameraManager::FindController(m_debugCamera.Get());
  if (!controller || !controller->GetType()->IsA(CoDebugCameraController::StaticType()))
    return false;
  return static_cast<CoDebugCameraController*>(controller)->HandleInput(event);
}
