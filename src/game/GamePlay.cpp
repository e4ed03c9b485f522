// The game's application in play: its states, the automatic game start, pausing
// and quitting, and what it does as the session manager reports a game's start,
// end and pauses. Main thread.
#include <lua.hpp>

#include "camera/CameraManager.h"
#include "core/Log.h"
#include "core/math/Random.h"
#include "game/FrontEnd.h"
#include "game/GameApp.h"
#include "game/GameLevelList.h"
#include "input/InputCodes.h"
#include "input/InputDeviceManager.h"
#include "input/InputEvent.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneGraph.h"
#include "script/Console.h"
#include "ui/SystemDialogQueue.h"
#include "cutscene/CutsceneManager.h"
#include "rules/GameRules.h"
#include "rules/HUD.h"
#include "world/InputStreams.h"
#include "world/PlayerGamepads.h"
#include "world/SimulationManager.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/SetupData.h"

namespace {

// A game's start shows the scene from under a covering fade.
constexpr float kStartFadeHoldSeconds = 0.66f;
constexpr float kStartFadeRate = -0.8f;
// A yes/no system dialog.
constexpr int kConfirmDialogKind = 3;

// Matches the press alone, so the release of the same button gives false.
bool IsPress(const InputEvent& event, InputDeviceKind kind, int32_t code) {
  return event.deviceKind == kind && event.type == kInputEvent_Button &&
         event.transition == kTransition_Pressed && event.code == code;
}

// The local player's pad: the input device index the local player reads, -1 as 0.
bool FromLocalPad(const InputEvent& event) {
  int local = LocalStreamPlayer();
  if (local < 0) local = 0;
  return event.deviceKind == kInputDevice_Gamepad && event.deviceIndex == local;
}

// Null when no rules are active; callers test for it before using the player.
Entity* LocalPlayerEntity() {
  GameRules* rules = GameRules::Active();
  return rules ? rules->GetLocalPlayerEntity() : nullptr;
}

}  // namespace

// The early return keeps the log to real changes of state.
void TrelApp::SetAppState(int state) {
  if (state == m_appState) return;
  Log::Get().Printf(kLogCh_All, kLogLevel_Info, "app state %d -> %d", m_appState, state);
  m_appState = state;
}

// The order matters: hosting creates the session whose setup is filled in here, and the level id
// has to be in that setup before LaunchGame runs.
bool TrelApp::StartLocalGame() {
  SessionManager* sessions = SessionManager::Get();
  if (!sessions) {
    LOG_ERROR(kLogCh_Game, "no session manager: no game starts");
    return false;
  }
  // HostGame answers 0 for success, unlike the bool that LaunchGame returns.
  if (sessions->HostGame(kHT_None, 0) != 0) return false;
  GameSession* session = sessions->GetActiveSession();
  SetupData* setup = session ? session->GetSetupData() : nullptr;
  if (!setup || !setup->game) {
    LOG_ERROR(kLogCh_Game, "the hosted session has no game setup: no game starts");
    return false;
  }
  setup->game->levelId = m_settings.defaultLevel;
  const GameLevelList* list = GameLevelList::Get();
  // An unknown level only earns a warning; the launch still goes ahead with that id.
  if (!list || !list->FindLevel(uint32_t(m_settings.defaultLevel)))
    LOG_WARN(kLogCh_Game, "DefaultLevel %d names no entry of levelList", m_settings.defaultLevel);
  return sessions->LaunchGame(session);
}

void TrelApp::OnGameStarted(GameSession* session) {
  SetAudioPaused(false);
  // Only a game that starts from the front end enters this state. PrepareFrame moves it on to
  // kAppGameRunning once there is a camera to view through.
  if (m_appState == kAppFrontEnd) SetAppState(kAppGameStarting);
  if (FrontEnd* frontEnd = FrontEnd::Get()) frontEnd->Close();
  // The setup carries no seed of its own yet: every game starts from seed 0.
  Random::Global(0).Seed(0);
  // Comes after the seeding above, so that what the start draws from that generator repeats from
  // game to game.
  SessionManager::Instance().StartGame(session);
  CreateDebugCamera();
  if (RenderTargetSet* targets = m_graphics.scene ? m_graphics.scene->TargetSet() : nullptr) {
    // Starts fully covered. At 0.8 a second, a level of 1.0 takes 1.25 seconds to reach 0.
    targets->fadeLevel = 1.0f;
    targets->fadeToBlack = false;
    targets->fadeRate = kStartFadeRate;
    // Raises the hold but never shortens it: 0.3 becomes 0.66, while 2.0 stays.
    if (targets->holdTime < kStartFadeHoldSeconds) targets->holdTime = kStartFadeHoldSeconds;
  }
}

// Undoes what a game left behind: debug camera, popup, overlay and audio pauses.
void TrelApp::OnGameEnded() {
  Console::Instance().ClearOutput();
  DestroyDebugCamera();
  SessionManager::Instance().EndGame();
  ShowPopup(nullptr);
  SetOverlay(false);
  for (bool& paused : m_audioPaused) paused = false;
  // A full collection, run after EndGame so that script objects the ended game no longer refers to
  // can go now.
  if (m_luaState) lua_gc(m_luaState, LUA_GCCOLLECT, 0);
  SetAppState(kAppFrontEnd);
}

// OnGameResumed reverses each of these steps; a step added to one belongs in the other as well.
void TrelApp::OnGamePaused() {
  SetAudioPaused(true);
  if (Entity* player = LocalPlayerEntity()) PlayerGamepads::SuspendRumble(player, true);
  if (HUD* hud = GetLocalPlayerHUD()) hud->SetPaused(true);
  SetOverlay(true);
}

void TrelApp::OnGameResumed() {
  SetAudioPaused(false);
  if (Entity* player = LocalPlayerEntity()) PlayerGamepads::SuspendRumble(player, false);
  if (HUD* hud = GetLocalPlayerHUD()) hud->SetPaused(false);
  SetOverlay(false);
}

void TrelApp::SetOverlay(bool shown) { m_pauseOverlay = shown; }

void TrelApp::SetAudioPaused(bool paused) {
  // No audio system yet: the categories' states are kept for when one comes.
  for (int i = 0; i < kAudioCategoryCount; ++i) {
    // Music plays on under the pause; it resumes if something else paused it.
    if (i == 0 && paused) continue;
    // Pausing sets entries 1 and up and leaves entry 0 as it was; resuming clears them all.
    m_audioPaused[i] = paused;
  }
}

// A network game is never paused through the session here: the overlay flag alone tells which way
// to switch, and the handlers are called directly. Any other game pushes or pops a session pause
// instead.
void TrelApp::TogglePause() {
  SessionManager& sessions = SessionManager::Instance();
  if (!sessions.IsGameActive() || CutsceneManager::Instance().IsCutscenePlaying()) return;
  if (sessions.IsNetworkGame()) {
    if (m_pauseOverlay) OnGameResumed();
    else OnGamePaused();
    return;
  }
  if (sessions.IsGamePaused()) sessions.PopPause();
  else sessions.PushPause(-1.0f);
}

// The overlay flips first and everything after follows its new value. Unlike SetAudioPaused, this
// sets entry 0 along with the others.
void TrelApp::DoTogglePause() {
  SetOverlay(!m_pauseOverlay);
  GameSession* session = SessionManager::Instance().GetActiveSession();
  if (m_pauseOverlay) {
    if (session) session->PushPause(-1.0f);
  } else if (session) {
    // The request and its gateway pause go together.
    session->PopPause(false);
  }
  for (int i = 0; i < 3; ++i) m_audioPaused[i] = m_pauseOverlay;
}

// Does nothing without a session and its gateway. Both kinds of pause are let go before EndGame,
// so the game is not asked to end while still held.
void TrelApp::QuitToMenu(bool save) {
  GameSession* session = SessionManager::Instance().GetActiveSession();
  DeterministicGateway* gateway = session ? session->GetGateway() : nullptr;
  if (!gateway) return;
  session->PopPause(true);
  gateway->ReleasePause(true);
  gateway->EndGame(save);
}

// Returns as soon as the dialog is queued. The session may be gone when the answer comes, which is
// why QuitToMenu looks it up again. Answer 1 quits without saving; other answers change nothing.
void TrelApp::ConfirmQuitToMenu() {
  if (!SessionManager::Instance().GetActiveSession()) return;
  SystemDialogQueue::Instance().Push(SystemLineCodes::GetText(kLC_TitleConfirm),
                                     SystemLineCodes::GetText(kLC_WarningBackToMenuLoseProgress),
                                     kConfirmDialogKind, nullptr, [](void*, int answer) {
                                       if (answer == 1) QuitToMenu(false);
                                     });
}

// Takes ownership of the popup, and null closes the current one. Without the first test, passing
// the popup already shown would delete it and keep a dangling pointer.
void TrelApp::ShowPopup(ModalPopup* popup) {
  if (popup == m_popup) return;
  delete m_popup;
  m_popup = popup;
}

void TrelApp::ShowPauseUI() {
  GameRules* rules = GameRules::Active();
  if (!rules || !SimulationManager::Instance().IsRunning() || m_inputSuppression != 0) return;
  PauseScreen& screen = rules->GetPauseScreen();
  // A request already standing is left alone rather than replaced.
  if (screen.GetRequested() == 0) screen.Request(1, ::Name());
}

// True means the event is used up. The popup comes first, then the base application, then pausing,
// and last the quit keys.
bool TrelApp::HandleInputEvent(const InputEvent& event) {
  if (m_popup) {
    // The popup takes everything; its buttons close it and let the game go on.
    const bool popupButton =
        event.deviceKind == kInputDevice_Gamepad && event.type == kInputEvent_Button &&
        (event.code == kINPUT_GamepadButton1 || event.code == kINPUT_GamepadButton2);
    if (popupButton && event.transition == kTransition_Pressed) {
      // Closing takes a press and then a release, both seen by the popup. A button already held
      // when it opened sends only its release, which closes nothing.
      m_popup->m_armed = true;
    } else if (popupButton && event.transition == kTransition_Released && m_popup->m_armed) {
      // Deletes the popup, so m_popup must not be read after this.
      ShowPopup(nullptr);
      GameSession* session = SessionManager::Instance().GetActiveSession();
      // The request and its gateway pause go together.
      if (session && session->GetGateway()) session->PopPause(false);
    }
    return true;
  }
  if (GameApp::HandleInputEvent(event)) return true;
  if ((IsPress(event, kInputDevice_Gamepad, kINPUT_GamepadButton8) && FromLocalPad(event)) ||
      (IsPress(event, kInputDevice_Keyboard, kINPUT_KeyEscape) && event.deviceIndex == 0)) {
    TogglePause();
    return true;
  }
  // The quit keys work only while the pause overlay is up. They are used up even when no session
  // is left to quit.
  if (m_pauseOverlay &&
      ((IsPress(event, kInputDevice_Gamepad, kINPUT_GamepadButton7) && FromLocalPad(event)) ||
       (IsPress(event, kInputDevice_Keyboard, kINPUT_KeyQ) && event.deviceIndex == 0))) {
    if (SessionManager::Instance().GetActiveSession()) {
      // Lifts the pause and its overlay first, then quits with saving on.
      TogglePause();
      QuitToMenu(true);
    }
    return true;
  }
  return false;
}

bool TrelApp::PrepareFrame(float dt) {
  if (!GameApp::PrepareFrame(dt)) return false;
  // The debug camera counts as well, so a game with no view camera of its own can still reach the
  // running state.
  const bool viewCamera = CameraManager::Instance().GetViewCamera() || DebugCamera();
  if (m_appState == kAppGameStarting && viewCamera) SetAppState(kAppGameRunning);
  if (m_popup) m_popup->Update();
  return true;
}
