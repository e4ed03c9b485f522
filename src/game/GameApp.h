#pragma once
// The game application's script side: the main script state, its libraries and
// constants, the boot script and the object glue. Main thread.
#include "audio/LanguageManager.h"
#include "core/Array.h"
#include "core/KQApp.h"
#include "core/String.h"
#include "game/AppSettings.h"
#include "game/FrameGate.h"
#include "game/GameGraphics.h"
#include "game/GameLevel.h"
#include "resources/TextureType.h"
#include "world/EntityRef.h"
#include "world/GameSession.h"

class CoCamera;
class ConfigScript;
class DebugCpuRecord;
struct InputEvent;
class Rs_ClumpRef;
class SceneGraph;
class Thread;
struct lua_State;

// One start-up step on the log: "start-up WHO N: what".
void LogStartupStep(const char* who, int step, const char* what, ...)
    __attribute__((format(printf, 3, 4)));
// The game's out-of-memory hook: writes the failed request's size and category
// to standard error and aborts (a null the caller cannot use would only crash
// later, further from the cause).
[[noreturn]] void GameOutOfMemory();
// World 0 of a game steps through the lockstep gateway fed this machine's pad
// (the input player the streams read): installs, or with false removes, the
// gateway stream factory and the gateway's local pad reader.
void InstallGatewayInputStreams(bool on);
// The Sim worker count for multi-threaded physics: processors less one, 2 to 5.
int SimWorkerCountFor(int processors);
// The debug font's height for a back buffer height: height * 18 / 720, truncated.
int DebugFontHeightFor(int backBufferHeight);
// Binds the "app" and "debug" functions the application serves; once, before
// any script state (later calls change nothing).
void BindGameAppScriptFunctions();
// Every "data/....lua" script a boot script names, as it spells it: quotes of
// either kind, backslashes or slashes, any case.
void ScanBootScriptNames(const char* source, Array<String>* out);
// The script preload clump "LuaScripts", counted once: `bootScript`, `inputScript`
// and every script the boot script's text names, each looked up as a "Blob" (a
// name no file holds adds nothing), then preloaded at level 3 so the scripts are
// in memory before the boot script asks for them. Null without a resource system.
Rs_ClumpRef* CreateScriptPreloadClump(const char* bootScript, const char* inputScript);

// A modal popup shown over the game: while shown it takes every input event; a
// press of gamepad button 1 or 2 arms it and their release closes it.
class ModalPopup {
 public:
  virtual ~ModalPopup() = default;
  // Once a frame while shown.
  virtual void Update() {}
  bool m_armed = false;
};

class GameApp : public KQApp {
 public:
  static constexpr const char* kBootScript = "Data/Config/boot.lua";
  // The simulation's step, the frame gate's measure.
  static constexpr double kStepSeconds = 1.0 / 30.0;

  GameApp();
  // The one application object the script functions reach; null when none.
  static GameApp* Get();

  // Shuts the scripts down, then drops the prototypes StartScripts loaded.
  ~GameApp() override;

  // Creates the main script state (engine allocator, panic handler, collector
  // pause 0 and step multiplier 180), keeps it, runs RegisterLuaBindings, then the
  // boot script. A boot script that is missing, does not compile or raises is
  // logged on the Lua channel with its file and line; start-up goes on with an
  // empty stack.
  void InitLua();
  // Runs the "-script" file in the main state (after the boot script); failures
  // are logged on the Lua channel with file and line and start-up goes on.
  void RunStartupScript();
  // Calls the "-script" file's global OnFrame(frame) once, after the pass's
  // simulation tick; a failing call is logged and OnFrame is not called again.
  void CallScriptOnFrame(uint32_t frame);
  // "-script FILE" (an automatic run's script); empty for none.
  void SetStartupScript(const char* path) { m_startupScript = path ? path : ""; }
  const String& StartupScript() const { return m_startupScript; }
  // "-script FILE"; the game's options follow in TrelApp.
  void ParseCommandLine() override;

  // The standard libraries, the host's globals and the engine libraries, then the
  // kDEBUGTEXT_ constants. Applications add their own libraries after it.
  virtual void RegisterLuaBindings();
  // Loads every prototype file on the "Prototype Init" thread while the main thread
  // reads the configuration, waits for it, then InitLua, the object glue in the
  // main state and the "frontend" library: the application's script start-up.
  // False when no state could be made.
  bool StartScripts();
  // Drops the glue and closes the main state; nothing when there is none.
  void ShutdownScripts();
  // Take-down's two halves of it: the console and the entity and object glue
  // (step 2), then the state itself (step 10).
  void ReleaseScriptGlue();
  void CloseScriptState();
  // "enableCompiledPrototypes" from "Data/Config/Default.cfg" and "User.cfg"
  // (false when neither sets it).
  static bool ReadCompiledPrototypesSetting();
  // Runs "Data/Config/Default.cfg", then "User.cfg", in the reader.
  static void RunConfigFiles(ConfigScript* config);

  // The resource system's start-up: the switches from the configuration files
  // ("UsePackfiles", "UseHdCache", "UseElevatorIo" and the rest, unset ones at their
  // defaults), then Rs_InitResourceSystem (mounting the packs), the IO device
  // threads and the resource thread; with "enableResourceLog", the resource log at
  // "resourceLogFile". Before the scripts and the level. Nothing when it has run.
  void StartResources();
  // The resource system's per-frame service, first thing in a frame: completed
  // reads are constructed and handed out, then owner-thread work runs; with
  // `finishAll` every pending load is finished now instead.
  void ServeResources(bool finishAll = false);
  // Whether a pass finishes every pending load: the screen fully covered (fade
  // exactly 1) while loads may all finish under the fade.
  static bool FinishesAllLoads(float fade, bool loadAllWhileFaded) {
    return fade == 1.0f && loadAllWhileFaded;
  }
  // The process-wide switch the game sets each pass: loads may all finish under
  // a covering fade.
  static void SetLoadAllWhileFaded(bool on);
  static bool LoadAllWhileFaded();
  // Stops the resource log, the threads and the resource system; after the level
  // and the scripts are gone.
  void ShutdownResources();

  lua_State* LuaState() const { return m_luaState; }

  // Start-up in its fixed order, each step logged; true when the main loop shall
  // run. A step that cannot go on takes down what did start before answering.
  bool Init() override;
  // Take-down in its fixed order, each step logged; anything that never started
  // is skipped.
  void Shutdown() override;

  virtual void InitPlatformHooks();
  // The configuration first (in the game), then the resource system.
  virtual bool RegisterSubsystems();
  virtual void ApplyDisplayMode() {}
  virtual SoundSettings GetSoundSettings() const;
  // "net.personaName"; null or empty: the login name.
  virtual const char* GetPersonaNameSetting() const { return nullptr; }
  // "net.lanBroadcast"; null or empty: the broadcast addresses of the machine.
  virtual const char* GetLanBroadcastSetting() const { return nullptr; }
  // The configured particle seed; 0 leaves the streams to the time-stamp counter.
  virtual uint32_t GetParticleSeed() const { return 0; }
  // False when the configuration switches the user interface's updates off.
  virtual bool UiUpdates() const { return true; }
  virtual void CreateLevelList();
  virtual void DestroyLevelList();
  // Spawns the free-flying "FPCamera" (world 2, local only) looking from
  // (0, 10, 40) at (0, 10, 0) as the debug camera, then UpdateCameraViewports.
  // A missing prototype is logged on the Camera channel; there is then none.
  virtual void CreateDebugCamera();
  // Marks the debug camera for destruction and forgets it; nothing without one.
  virtual void DestroyDebugCamera();
  // The client size to the player cameras while a game with players runs, and to
  // the debug camera; answers the debug camera's lens, or null.
  virtual CoCamera* UpdateCameraViewports();
  Entity* DebugCamera() { return m_debugCamera.Get(); }
  // Whether frames are drawn through the debug camera.
  bool UsesDebugCamera();
  // One line for each shared object cache (the level's global objects) built since
  // the last frame: meshes, foliage, chunks, slices.
  void LogBuiltSharedCaches(SceneGraph* scene);
  // "-camtrace": one "camera frame ..." line a pass.
  void SetCameraTrace(bool on) { m_cameraTrace = on; }

  // One pass: resources, input while active, the volumes under the fade, the
  // console, the simulation, then the averaged tick time.
  void Tick(float dt) override;
  // Builds a frame when the frame gate lets it and the render thread takes the
  // previous one within the wait budget.
  bool PrepareFrame(float dt) override;
  // The render targets and the cameras follow the window's size.
  void OnResize() override;
  // Hands the built frame, with the interface's snapshot, to the render thread.
  void Render() override;
  // Alt+Enter switches between full screen and window; otherwise the console
  // sees the event, then the debug camera's controller while frames are drawn
  // through it. True when taken.
  virtual bool HandleInputEvent(const InputEvent& event);
  // The camera a frame is built from: the camera manager's view camera while it
  // has one and the debug camera is not forced, else the debug camera (the
  // graphics' own fixed lens before there is one).
  CoCamera* ViewCamera();
  // The screen fade's level now: 0 shows the scene, 1 covers it; 0 without a
  // scene graph.
  float ScreenFadeValue() const;
  // Sets the input devices' rumble mute while the fade is above 0.00001 (the
  // next poll clears it): no pad shakes under a covered screen.
  static void MuteRumbleWhileFaded(float fade);
  // "app" KillCurrentFrame: skips the next frame, and every frame while the
  // running world stays at its current tick.
  void KillCurrentFrame();
  // "app" DoQuit: the window closes at the next pass and the program ends.
  void AskToQuit();
  // The loading screen hook scripts call; no loading screen exists yet, so it
  // only keeps what it was asked.
  virtual void ShowLoadingScreen(bool show) { m_loadingScreenAsked = show; }
  bool LoadingScreenAsked() const { return m_loadingScreenAsked; }
  FrameGate& Gate() { return m_frameGate; }
  VolumeFade& Fade() { return m_volumeFade; }
  void SetDebugCameraForced(bool forced) { m_debugCameraForced = forced; }
  // Non-zero keeps the debug camera's input and the heads-up display's draw off.
  int InputSuppression() const { return m_inputSuppression; }
  void SetInputSuppression(int value) { m_inputSuppression = value; }

  // Display flags for the graphics device.
  uint32_t DisplayFlags() const { return m_displayFlags; }
  bool UsesMultiThreadedPhysics() const { return m_mtPhysics; }
  GameGraphics& Graphics() { return m_graphics; }
  // The exit code a fatal start-up failure asks for (a graphics device below
  // what the game needs); 0 for none.
  int FatalExitCode() const { return m_fatalExitCode; }

 protected:
  // Called in step 15 just before the input devices are found.
  virtual void BeforeInputDevices() {}
  // Lets the preload clump's scripts go; nothing when there is none.
  void ReleaseScriptClump();
  // "Data/Scene.proto", after the data folder's prototypes.
  static constexpr const char* kScenePrototypes = "Data/Scene.proto";
  void LoadScenePrototypes();
  // Ends the game session (take-down step 1's work); its level's worlds go with the
  // simulation at step 2. The window's close does both before the device goes, so
  // nothing the level placed outlives the scene graph or the device; true when
  // there was a session.
  virtual bool EndGameSession();
  // Take-down step 2's simulation manager shutdown; the game's stops its level
  // with it. The window's close runs it before the device goes.
  virtual void StopSimulation();
  // The remaining start-up steps stop here when the process was asked to end.
  bool TerminationDuringStartup(const char* who, int step);

  lua_State* m_luaState = nullptr;
  bool m_loadedPrototypes = false;
  bool m_resourcesStarted = false;
  bool m_inputStarted = false;
  bool m_sessionEnded = false;       // ended before take-down (the window closed)
  bool m_simulationStarted = false;  // start-up step 22 to take-down step 2
  bool m_consoleStarted = false;
  bool m_mtPhysics = true;
  bool m_allowDebugMenu = true;
  bool m_spuPhysics = false;
  int32_t m_debugText = 0;
  uint32_t m_displayFlags = 0;
  float m_smoothing = 1.0f;
  double m_prepareTime = 0.0, m_submitTime = 0.0, m_tickTime = 0.0;  // seconds
  Thread* m_prototypeThread = nullptr;
  Rs_ClumpRef* m_scriptClump = nullptr;  // from step 12 to step 16 of start-up
  DebugCpuRecord* m_workerRecords[2] = {nullptr, nullptr};
  GameGraphics m_graphics;
  FrameGate m_frameGate;
  VolumeFade m_volumeFade;
  bool m_debugCameraForced = false;
  bool m_cameraTrace = false;
  // Raw input to the debug camera's controller stops while this is non-zero or
  // the input is held.
  int m_inputSuppression = 0;
  bool m_debugCameraInputHeld = false;
  EntityRef m_debugCamera;
  int m_fatalExitCode = 0;
  String m_startupScript;
  bool m_scriptOnFrameFailed = false;
  uint32_t m_passes = 0;          // ticks run, the "-script" OnFrame's argument
  uint32_t m_networkVersion = 0;  // the sessions' version check
  bool m_loadingScreenAsked = false;
};

// The game's application: its own bindings open "seed" and "video" after GameApp's.
// It hears the session manager (its callbacks) as games start, end and pause.
class TrelApp : public GameApp, public SessionManagerCallbacks {
 public:
  // The application's state: the front end, a game starting, a game shown.
  enum AppState : int { kAppFrontEnd = 1, kAppGameStarting = 2, kAppGameRunning = 3 };
  // The sound categories the pause holds; music is left playing.
  static constexpr const char* kAudioCategories[] = {"music", "FX", "Voice", "GUI/HUD"};
  static constexpr int kAudioCategoryCount = 4;

  static constexpr const char* kDefaultConfig = "Data/Config/Default.cfg";
  static constexpr const char* kUserConfig = "Data/Config/User.cfg";

  void RegisterLuaBindings() override;
  // GameApp's start-up, then the game's own: the glue, the installer, the logo
  // video, the story and animation seed, the scene scales, the level list's
  // levels; answers false, after taking down what started, where the
  // configuration ends start-up (bSkipToLobby, a test network mode, no front end).
  bool Init() override;
  void Shutdown() override;
  // The running game ends and the cameras go while the worlds exist, then the
  // session goes; the worlds stop after the render thread (StopSimulation).
  bool EndGameSession() override;
  // The level's worlds and the resources it started, with the simulation manager.
  void StopSimulation() override;
  // The game's options: "-cfg TEXT" and "+connect_lobby ID".
  void ParseCommandLine() override;
  bool RegisterSubsystems() override;
  void ApplyDisplayMode() override;
  SoundSettings GetSoundSettings() const override;
  const char* GetPersonaNameSetting() const override { return m_settings.netPersonaName.CStr(); }
  const char* GetLanBroadcastSetting() const override { return m_settings.netLanBroadcast.CStr(); }
  // The configured seed; without one, a run on a fixed frame time (a repeatable
  // run: tests, recordings) takes seed 1 so its pictures repeat too.
  uint32_t GetParticleSeed() const override {
    if (m_settings.particleSeed != 0) return uint32_t(m_settings.particleSeed);
    return FixedFrameTime() > 0.f ? 1u : 0u;
  }
  bool UiUpdates() const override { return m_settings.uiUpdates; }
  void CreateLevelList() override;
  // GameApp's, then the configured inverted looks.
  void CreateDebugCamera() override;
  // autoStartGame's game on the first pass in the front end, the switch
  // loads-all-under-the-fade, GameApp's pass, then the rumble muted while the
  // screen fade covers.
  void Tick(float dt) override;
  // GameApp's; a built frame with a view camera shows a starting game (state 3).
  bool PrepareFrame(float dt) override;
  // GameApp's first; then Escape (keyboard 0) or gamepad button 8 (the local
  // player's pad) toggles the pause; under the pause overlay Q or gamepad
  // button 7 quits to the menu. True when taken.
  bool HandleInputEvent(const InputEvent& event) override;
  // The pause key: nothing without an active game or during a cutscene; a
  // network game only shows or hides the overlay; a local game pushes a pause
  // without end, or takes one off while paused.
  void TogglePause();
  // "app" DoTogglePause: flips the overlay, pushing a pause request when it
  // shows and taking one off (with one gateway pause) when it hides; then
  // "Voice", "FX" and "music" follow.
  void DoTogglePause();
  // "app" DoQuitToMenu: the active game's pause requests and gateway pauses
  // all go and the gateway ends the game (saving when `save`); nothing without
  // a gateway.
  static void QuitToMenu(bool save);
  // "app" ConfirmQuitToMenu: with an active game, a confirmation dialog whose
  // yes ends the game without saving.
  static void ConfirmQuitToMenu();
  // "debug" EnablePrerenders.
  void EnablePrerenders(bool on) { m_settings.enablePrerenders = on; }
  // Hosts a local game on the configured DefaultLevel entry and launches it as
  // the front end would; false, logged, when it cannot.
  bool StartLocalGame();
  // Sound categories follow the pause: music plays on when pausing.
  void SetAudioPaused(bool paused);
  bool IsAudioCategoryPaused(int category) const { return m_audioPaused[category]; }
  int GetAppState() const { return m_appState; }
  bool IsPauseOverlayShown() const { return m_pauseOverlay; }
  // "app" ShowPauseUI: while the simulation runs, the active rules' pause screen
  // is asked for the pause menu unless something was asked already or the
  // application's input is suppressed.
  void ShowPauseUI();
  // "app" SetLoadingTexture: the texture of that name, or none for an empty or
  // unknown name.
  void SetLoadingTexture(const char* name) { m_loadingTexture.SetName(name); }
  RsHandle GetLoadingTexture() const { return m_loadingTexture.GetHandle(); }
  // Shows `popup` (owned) over the game, replacing and deleting one shown; null
  // closes the one shown.
  void ShowPopup(ModalPopup* popup);
  ModalPopup* GetPopup() const { return m_popup; }

  // The session manager's callbacks.
  // The front end closes (state 2), the game starts, the debug camera comes
  // and the screen fades in from covered.
  void OnGameStarted(GameSession* session) override;
  void OnDeactivateRequest() override {}
  // The console's lines go, the debug camera and the game end, the script
  // state collects its garbage; back to the front end (state 1).
  void OnGameEnded() override;
  void OnGamePaused() override;
  void OnGameResumed() override;
  // loadAllOnFadeOut, except once a running game's world is at tick 100 or
  // later (a fade then is part of play, not a loading screen).
  static bool LoadAllWhileFadedFor(bool configured, bool gameActive, int64_t worldTick) {
    return configured && !(gameActive && worldTick >= 100);
  }

  const AppSettings& Settings() const { return m_settings; }
  // Why start-up ended before the loop as configured; null when it did not.
  const char* EndReason() const { return m_endReason; }
  const Array<String>& ConfigStatements() const { return m_configStatements; }

  // Runs Default.cfg, User.cfg when it exists and each statement in order in one
  // configuration state (no io, os, package or debug library; the configuration
  // constants defined), then ReadConfigGlobals. A script that fails is logged with
  // its file (or "command line") and line and the later ones still run. `root`
  // holds the Data folder (null: the read root). False, logged, when Default.cfg
  // is missing: the game has no configuration without it.
  static bool LoadConfig(const Array<String>& statements, AppSettings* settings,
                         const char* root = nullptr);
  // One text run as a "command line" piece in a fresh configuration state, then
  // ReadConfigGlobals (tools, tests).
  static bool ReadConfigText(const char* text, AppSettings* settings);
  // Copies what the configuration scripts set into the settings and the
  // process-wide switches.
  static void ReadConfigGlobals(lua_State* L, AppSettings* settings);

 protected:
  AppSettings m_settings;
  Array<String> m_configStatements;
  GameLevel m_level;
  Thread* m_videoThread = nullptr;
  // Why start-up ended before the loop; null when it goes on.
  const char* m_endReason = nullptr;

 private:
  // Logs "app state A -> B" on a change.
  void SetAppState(int state);
  void SetOverlay(bool shown);

  int m_appState = kAppFrontEnd;
  bool m_pauseOverlay = false;
  ModalPopup* m_popup = nullptr;
  RsRef<Texture> m_loadingTexture;
  // "StringTable/Seed": its load is asked for early and waited for when the
  // language manager starts.
  RsRef<Story> m_baseStory;
  bool m_autoStartTried = false;
  bool m_audioPaused[kAudioCategoryCount] = {};
};
