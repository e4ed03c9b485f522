// The game's application in play: its states as games start and end, the pause
// and quit keys, the pause toggles and the "app" and "debug" functions acting on
// the application and the active game.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "camera/CameraRegistration.h"
#include "game/GameApp.h"
#include "input/InputCodes.h"
#include "input/InputEvent.h"
#include "script/ScriptCatalogue.h"
#include "support/LogCapture.h"
#include "ui/SystemDialogQueue.h"
#include "cutscene/CutsceneManager.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/sync/DeterministicGateway.h"

namespace {

// Sets the active flag directly, so the focus test needs no window.
class PlayApp : public TrelApp {
 public:
  void SetActive(bool active) { m_active = active ? 1 : 0; }
};

// An active local game of one player: rules, a session and a started gateway.
class GamePlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCameraGlobals();
    // The functions are bound before the "app" and "debug" libraries are opened in the new Lua
    // state, so that the script lines given to Run can call them.
    BindGameAppScriptFunctions();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    L = luaL_newstate();
    OpenScriptLibrary(L, "app");
    OpenScriptLibrary(L, "debug");
    // The dialog queue is shared by the whole process, so it is emptied here and again in TearDown
    // to keep one test's dialogs out of the next.
    SystemDialogQueue::Instance().Clear();
  }
  void TearDown() override {
    // The game goes first, while the session manager and the simulation it belongs to are still
    // up. A test that never started one passes through here as well.
    EndGame();
    lua_close(L);
    SystemDialogQueue::Instance().Clear();
    CutsceneManager::Instance().Reset();
    SimulationManager::Instance().Shutdown();
  }
  // Not part of SetUp, because several tests first check what happens without a game. The fixture
  // owns both objects, and the rules outlive them as a member.
  void StartGame() {
    m_session = new GameSession(&m_rules);
    m_gateway = new DeterministicGateway(*m_session, SyncEnvironment::Process(), 1);
    SessionManager::Instance().AddSession(m_session);
  }
  void EndGame() {
    if (!m_session) return;
    // The session leaves the manager before it is deleted, so the manager is not left with a dead
    // pointer. The gateway was built on the session and therefore goes before it.
    SessionManager::Instance().RemoveSession(m_session);
    delete m_gateway;
    delete m_session;
    m_gateway = nullptr;
    m_session = nullptr;
  }
  // Runs a line of script; its first result as text ("none" without one).
  std::string Run(const char* code) {
    // The stack height is noted so that the first result can be found at top + 1 and whatever the
    // line left behind can be dropped afterwards.
    const int top = lua_gettop(L);
    EXPECT_EQ(luaL_dostring(L, code), 0) << lua_tostring(L, -1);
    std::string result = "none";
    // A boolean is spelled out and anything else, nil included, reads "value". A line that fails
    // leaves its error message on the stack, so it also gives "value" after the failure is
    // recorded.
    if (lua_gettop(L) > top)
      result = lua_isboolean(L, top + 1) ? (lua_toboolean(L, top + 1) ? "true" : "false") : "value";
    lua_settop(L, top);
    return result;
  }
  static InputEvent Press(InputDeviceKind kind, int32_t code, int device = 0) {
    // Zeroed first; the device index defaults to 0, the local player's device in these tests.
    InputEvent event{};
    event.deviceKind = kind;
    event.deviceIndex = device;
    event.type = kInputEvent_Button;
    event.code = code;
    event.transition = kTransition_Pressed;
    return event;
  }

  PlayApp m_app;
  GameRules m_rules;
  GameSession* m_session = nullptr;
  DeterministicGateway* m_gateway = nullptr;
  lua_State* L = nullptr;
};

TEST_F(GamePlayTest, TheStateFollowsTheGameAndEachChangeIsLogged) {
  LogCapture log;
  EXPECT_EQ(m_app.GetAppState(), TrelApp::kAppFrontEnd);
  StartGame();
  m_app.OnGameStarted(m_session);
  EXPECT_EQ(m_app.GetAppState(), TrelApp::kAppGameStarting);
  EXPECT_TRUE(log.Contains("app state 1 -> 2"));
  // The game ends below without being resumed first, so OnGameEnded has to take the overlay down
  // itself.
  m_app.OnGamePaused();
  EXPECT_TRUE(m_app.IsPauseOverlayShown());
  m_app.OnGameEnded();
  EXPECT_EQ(m_app.GetAppState(), TrelApp::kAppFrontEnd);
  EXPECT_FALSE(m_app.IsPauseOverlayShown());
  EXPECT_TRUE(log.Contains("app state 2 -> 1"));
}

TEST_F(GamePlayTest, PauseAndQuitKeys) {
  // Without a game the pause key is still the application's, and does nothing.
  EXPECT_TRUE(m_app.HandleInputEvent(Press(kInputDevice_Keyboard, kINPUT_KeyEscape)));
  StartGame();
  struct Case {
    const char* what;
    InputEvent event;
    bool taken;
    uint32_t requests;
  };
  const Case cases[] = {
      {"Escape", Press(kInputDevice_Keyboard, kINPUT_KeyEscape), true, 1},
      {"Escape on another keyboard", Press(kInputDevice_Keyboard, kINPUT_KeyEscape, 1), false, 0},
      {"Start on the local pad", Press(kInputDevice_Gamepad, kINPUT_GamepadButton8), true, 1},
      {"Start on another pad", Press(kInputDevice_Gamepad, kINPUT_GamepadButton8, 1), false, 0},
      {"Q without the overlay", Press(kInputDevice_Keyboard, kINPUT_KeyQ), false, 0},
  };
  // Two answers are checked for each event: whether the application took it, and whether it asked
  // for a pause. Events from device 1 are left untaken, since the local player uses device 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(m_app.HandleInputEvent(c.event), c.taken);
    EXPECT_EQ(m_session->GetPauseRequestCount(), c.requests);
    // Popped whether or not the case made a request. Popping at 0 has to leave 0: the count is
    // unsigned, and the pad's case expects exactly 1 right after a case that requested nothing.
    m_session->PopPause(true);
  }
  // A cutscene keeps the pause key from pausing.
  CutsceneManager::Instance().SetCutscenePlaying(true);
  // The key is still taken during a cutscene, so it goes no further, but it leaves no pause
  // request behind.
  EXPECT_TRUE(m_app.HandleInputEvent(Press(kInputDevice_Keyboard, kINPUT_KeyEscape)));
  EXPECT_EQ(m_session->GetPauseRequestCount(), 0u);
  CutsceneManager::Instance().SetCutscenePlaying(false);
  // Q under the overlay quits to the menu: every pause goes and the game ends.
  m_app.OnGamePaused();
  // An outstanding pause, so that the quit has something to release in both the session and the
  // gateway.
  m_session->PushPause(-1.f);
  EXPECT_TRUE(m_app.HandleInputEvent(Press(kInputDevice_Keyboard, kINPUT_KeyQ)));
  EXPECT_EQ(m_session->GetPauseRequestCount(), 0u);
  EXPECT_EQ(m_gateway->GetPauseCount(), 0);
  EXPECT_EQ(m_gateway->GetEndState(), DeterministicGateway::kEnding);
}

TEST_F(GamePlayTest, TogglingThePauseTwiceRestoresTheCountAndTheMusic) {
  StartGame();
  // The gateway's own count is the baseline, so the test does not depend on how many pauses a
  // fresh gateway starts with.
  const int gatewayPauses = m_gateway->GetPauseCount();
  Run("app.DoTogglePause()");
  EXPECT_TRUE(m_app.IsPauseOverlayShown());
  EXPECT_EQ(m_session->GetPauseRequestCount(), 1u);
  EXPECT_TRUE(m_app.IsAudioCategoryPaused(0));  // music
  Run("app.DoTogglePause()");
  EXPECT_FALSE(m_app.IsPauseOverlayShown());
  EXPECT_EQ(m_session->GetPauseRequestCount(), 0u);
  EXPECT_EQ(m_gateway->GetPauseCount(), gatewayPauses);
  EXPECT_FALSE(m_app.IsAudioCategoryPaused(0));
  // The game's own pause leaves the music playing.
  m_app.OnGamePaused();
  EXPECT_FALSE(m_app.IsAudioCategoryPaused(0));
  // Starts at 1 because category 0 is the music, which was checked just above.
  for (int category = 1; category < TrelApp::kAudioCategoryCount; ++category)
    EXPECT_TRUE(m_app.IsAudioCategoryPaused(category)) << TrelApp::kAudioCategories[category];
  m_app.OnGameResumed();
  for (int category = 0; category < TrelApp::kAudioCategoryCount; ++category)
    EXPECT_FALSE(m_app.IsAudioCategoryPaused(category)) << TrelApp::kAudioCategories[category];
}

TEST_F(GamePlayTest, AppAndDebugFunctionsCheckTheirArguments) {
  struct Case {
    const char* code;
    const char* result;
    bool loadingScreen;  // what the hook was asked last
  };
  // The rows run in order on one application, so each builds on those before it. Only a single
  // false hides the loading screen: no argument, nil, or a second argument all ask for it.
  // Prerenders go off only with exactly one argument, so "(false, 1)" leaves them on and the next
  // row still reads true.
  const Case cases[] = {
      {"app.ShowLoadingScreen(false)", "none", false},
      {"app.ShowLoadingScreen()", "none", true},
      {"app.ShowLoadingScreen(false)", "none", false},
      {"app.ShowLoadingScreen(nil)", "none", true},
      {"app.ShowLoadingScreen(false, 1)", "none", true},
      {"return app.InNorthAmerica()", "true", true},
      {"return debug.DefaultToLocal()", "false", true},
      {"return debug.PrerendersEnabled()", "true", true},
      {"debug.EnablePrerenders(false, 1)", "none", true},
      {"return debug.PrerendersEnabled()", "true", true},
      {"debug.EnablePrerenders(false)", "none", true},
      {"return debug.PrerendersEnabled()", "false", true},
      {"return debug.InDemoMode()", "false", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Run(c.code), c.result);
    // Checked after every row, so the rows that do not touch the loading screen also show that
    // they leave the last request alone.
    EXPECT_EQ(m_app.LoadingScreenAsked(), c.loadingScreen);
  }
  // Music follows the fade until told otherwise; a wrong count changes nothing.
  EXPECT_TRUE(m_app.Fade().musicFollowsFade);
  // Neither no argument nor two arguments is the right count, so the flag has to survive both
  // calls.
  Run("app.EnableMusicFade()");
  Run("app.EnableMusicFade(false, false)");
  EXPECT_TRUE(m_app.Fade().musicFollowsFade);
  Run("app.EnableMusicFade(false)");
  EXPECT_FALSE(m_app.Fade().musicFollowsFade);
}

TEST_F(GamePlayTest, HasFocusAnswersWhetherTheWindowIsActive) {
  m_app.SetActive(true);
  EXPECT_EQ(Run("return app.HasFocus()"), "true");
  m_app.SetActive(false);
  EXPECT_EQ(Run("return app.HasFocus()"), "false");
}

TEST_F(GamePlayTest, ConfirmingTheQuitEndsTheGameWithoutSaving) {
  // With no game running there is nothing to quit, so no dialog is queued.
  Run("app.ConfirmQuitToMenu()");
  EXPECT_EQ(SystemDialogQueue::Instance().Count(), 0u);
  StartGame();
  // A pause is held while the question is open, so the test can see that a yes releases it.
  m_session->PushPause(-1.f);
  Run("app.ConfirmQuitToMenu()");
  ASSERT_EQ(SystemDialogQueue::Instance().Count(), 1u);
  const SystemDialogQueue::Dialog& dialog = SystemDialogQueue::Instance().At(0);
  EXPECT_EQ(dialog.value, 3);
  // No line-code table: both texts say so.
  EXPECT_STREQ(dialog.message.CStr(), "<missing system linecode>");
  // Any answer but yes leaves the game alone.
  dialog.callback(dialog.user, 0);
  // Calling the callback by hand stands for the player's answer: 0 leaves the gateway playing, and
  // 1 is yes.
  EXPECT_EQ(m_gateway->GetEndState(), DeterministicGateway::kPlaying);
  dialog.callback(dialog.user, 1);
  EXPECT_EQ(m_session->GetPauseRequestCount(), 0u);
  EXPECT_EQ(m_gateway->GetEndState(), DeterministicGateway::kEnding);
}

TEST_F(GamePlayTest, TheSimulationLocksToTheFrameRateOnlyWhileAWorldRuns) {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  ASSERT_NE(world, nullptr);
  SimulationManager::Instance().SetRunning(false);
  Run("app.LockSimToFramerate()");
  EXPECT_FALSE(world->IsLockedToFrameRate());
  SimulationManager::Instance().SetRunning(true);
  // The simulation runs now, but the extra argument makes the count wrong, so the call is ignored.
  Run("app.LockSimToFramerate(1)");
  EXPECT_FALSE(world->IsLockedToFrameRate());
  Run("app.LockSimToFramerate()");
  EXPECT_TRUE(world->IsLockedToFrameRate());
  Run("app.UnlockSimFromFramerate()");
  EXPECT_FALSE(world->IsLockedToFrameRate());
  // The running flag belongs to the shared simulation manager, so it is put back before the
  // fixture shuts down.
  SimulationManager::Instance().SetRunning(false);
}

// A popup that counts its frames and says when it goes.
class CountingPopup : public ModalPopup {
 public:
  // The counters belong to the test and have to outlive the popup, because the destructor still
  // writes to one of them.
  CountingPopup(int* updates, int* deleted) : m_updates(updates), m_deleted(deleted) {}
  ~CountingPopup() override { ++*m_deleted; }
  void Update() override { ++*m_updates; }

 private:
  int* m_updates;
  int* m_deleted;
};

TEST_F(GamePlayTest, APopupTakesEveryEventAndItsButtonsCloseItAndReleaseAPause) {
  StartGame();
  m_session->PushPause(-1.f);
  // Read after the push, so it includes that pause; closing the popup should bring it down by
  // exactly one.
  const int gatewayPauses = m_gateway->GetPauseCount();
  int updates = 0, deleted = 0;
  // The application takes over the popup and deletes it when it closes or the game ends, so the
  // test never deletes one itself.
  m_app.ShowPopup(new CountingPopup(&updates, &deleted));
  auto release = [](InputEvent event) {
    event.transition = kTransition_Released;
    return event;
  };
  struct Case {
    const char* what;
    InputEvent event;
    bool armed, shown;
  };
  // One popup lives through all the rows, so their order matters. A press of button 2 arms it and
  // the release then closes it. A release with no press before it does nothing, so a button
  // already held when the popup appears cannot close it.
  const Case cases[] = {
      {"Escape is the popup's", Press(kInputDevice_Keyboard, kINPUT_KeyEscape), false, true},
      {"Start is the popup's", Press(kInputDevice_Gamepad, kINPUT_GamepadButton8), false, true},
      {"a release before any press", release(Press(kInputDevice_Gamepad, kINPUT_GamepadButton2)),
       false, true},
      {"button 3 does nothing", Press(kInputDevice_Gamepad, kINPUT_GamepadButton1 + 2), false,
       true},
      {"button 2 arms", Press(kInputDevice_Gamepad, kINPUT_GamepadButton2), true, true},
      {"its release closes", release(Press(kInputDevice_Gamepad, kINPUT_GamepadButton2)), false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(m_app.HandleInputEvent(c.event));
    EXPECT_EQ(m_app.GetPopup() != nullptr, c.shown);
    // The last row closes the popup, and then there is no armed flag left to read.
    if (m_app.GetPopup()) {
      EXPECT_EQ(m_app.GetPopup()->m_armed, c.armed);
    }
    // Nothing reached the pause key while the popup was up.
    if (c.shown) {
      // The count stays at the one pause pushed before the popup was shown.
      EXPECT_EQ(m_session->GetPauseRequestCount(), 1u);
    }
  }
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(m_session->GetPauseRequestCount(), 0u);
  // Closing the popup released one pause in the session and the matching one in the gateway.
  EXPECT_EQ(m_gateway->GetPauseCount(), gatewayPauses - 1);
  // The game hears its keys again; a game's end deletes a popup still shown.
  EXPECT_TRUE(m_app.HandleInputEvent(Press(kInputDevice_Keyboard, kINPUT_KeyEscape)));
  EXPECT_EQ(m_session->GetPauseRequestCount(), 1u);
  m_app.ShowPopup(new CountingPopup(&updates, &deleted));
  // The popup is still open here, so the end of the game has to delete it, which brings the count
  // of deletions to 2.
  m_app.OnGameEnded();
  EXPECT_EQ(m_app.GetPopup(), nullptr);
  EXPECT_EQ(deleted, 2);
}

TEST_F(GamePlayTest, ThePauseScreenIsAskedForOnlyWhileTheGameRunsAndFollowsEachPass) {
  // The screen belongs to the rules, a member of the fixture, so this reference stays good for the
  // whole test.
  PauseScreen& screen = m_rules.GetPauseScreen();
  StartGame();
  SimulationManager::Instance().SetRunning(false);
  Run("app.ShowPauseUI()");
  EXPECT_EQ(screen.GetRequested(), 0);
  SimulationManager::Instance().SetRunning(true);
  // The simulation runs now, but suppressed input alone is enough to refuse the request.
  m_app.SetInputSuppression(1);
  Run("app.ShowPauseUI()");
  EXPECT_EQ(screen.GetRequested(), 0);
  m_app.SetInputSuppression(0);
  Run("app.ShowPauseUI()");
  EXPECT_EQ(screen.GetRequested(), 1);
  // A request only records the wanted screen. What is shown changes in BringUpToDate, so it is
  // still 0 here.
  EXPECT_EQ(screen.GetShown(), 0);
  // The pass brings it level once; a second pass changes nothing.
  screen.SetSoundHeld(true);
  EXPECT_TRUE(screen.BringUpToDate());
  EXPECT_EQ(screen.GetShown(), 1);
  EXPECT_EQ(screen.GetPrevious(), 0);
  EXPECT_TRUE(screen.HasChanged());
  EXPECT_TRUE(screen.IsSoundApplied());
  // The changed flag stays set until it is cleared here, which lets the next pass show that it
  // does not set it again.
  screen.ClearChanged();
  EXPECT_FALSE(screen.BringUpToDate());
  EXPECT_FALSE(screen.HasChanged());
  // A request already made stays.
  screen.Request(2, Name());
  Run("app.ShowPauseUI()");
  EXPECT_EQ(screen.GetRequested(), 2);
  screen.Request(0, Name());
  EXPECT_TRUE(screen.BringUpToDate());
  EXPECT_EQ(screen.GetShown(), 0);
  // The previous screen is 1, not 2: screen 2 was requested but replaced by 0 before a pass could
  // show it.
  EXPECT_EQ(screen.GetPrevious(), 1);
  SimulationManager::Instance().SetRunning(false);
}

TEST_F(GamePlayTest, TheLoadingTextureTakesExactlyOneName) {
  // Without the resource system no name finds a texture; the wrong counts and
  // kinds are not even looked up.
  for (const char* code :
       {"app.SetLoadingTexture()", "app.SetLoadingTexture('a', 'b')", "app.SetLoadingTexture(5)",
        "app.SetLoadingTexture('')", "app.SetLoadingTexture('UI/Loading')"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Run(code), "none");
    // The handle has to stay null after each call, and none of the calls returns a value to the
    // script.
    EXPECT_EQ(m_app.GetLoadingTexture(), kRsNullHandle);
  }
}

}  // namespace
