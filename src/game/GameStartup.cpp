// The application's start-up and take-down, step by step, each step on the log.
#include <lua.hpp>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "anim/AnimEventList.h"
#include "camera/CameraManager.h"
#include "camera/CoCameraController.h"
#include "effects/EffectManager.h"
#include "core/DebugCpuRecord.h"
#include "core/FailedAllocation.h"
#include "core/Log.h"
#include "net/NetLANLobby.h"
#include "core/MessageBox.h"
#include "core/MemoryManager.h"
#include "core/Thread.h"
#include "game/GameApp.h"

#include "audio/SoundManager.h"
#include "core/LineCode.h"
#include "game/FrontEnd.h"
#include "game/GameSaves.h"
#include "game/GameEnumerations.h"
#include "game/GameCommandLine.h"
#include "game/GameLevelList.h"
#include "game/GameScene.h"
#include "game/ResourceBuildStamp.h"
#include "gfx/FontManager.h"
#include "gfx/GraphicsManager.h"
#include "gfx/ResourceServices.h"
#include "input/InputDeviceManager.h"
#include "input/InputManager.h"
#include "input/PadState.h"
#include "platform/Crash.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "resources/Blob.h"
#include "resources/RsRef.h"
#include "resources/Rs_Clump.h"
#include "resources/Rs_HdInstall.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/Rs_Mount.h"
#include "resources/Rs_System.h"
#include "scene/AutoSwap.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGraph.h"
#include "ui/FlashManager.h"
#include "script/Console.h"
#include "script/EntityGlue.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptCatalogue.h"
#include "rules/GameRules.h"
#include "script/LuaScriptLimits.h"
#include "world/GameSession.h"
#include "rules/StatTable.h"
#include "world/PrototypeRsMgr.h"
#include "world/InputStreams.h"
#include "world/SimulationManager.h"
#include "particles/ParticleManager.h"
#include "rules/stubs/DemoRules.h"
#include "world/sync/SetupData.h"
#include "world/sync/GatewayInputStream.h"
#include "net/NetSocket.h"
#include "world/stubs/StubLog.h"
#include "world/stubs/VideoManager.h"
#include "rules/SaveFile.h"

void BindGameAppScriptFunctions();

namespace {

constexpr const char* kGameApp = "GameApp";
constexpr const char* kTrelApp = "TrelApp";
constexpr const char* kLogoMovie = "Data/Videos/Logos.bik";
constexpr uint32_t kNetworkVersion = 0x04201985;

// Set by NoteFatalGraphics while the device is being created and copied to m_fatalExitCode by
// Init. Zero after a failed creation means no message box was shown, and Init then logs the
// failure itself.
int g_fatalExitCode = 0;

// A device below what the game needs ends start-up, not the process: the
// threads already running are taken down in order first.
void NoteFatalGraphics(const char* text, const char* caption, int exitCode) {
  ShowMessageBox(text, caption, kReport_Ok);
  g_fatalExitCode = exitCode;
}

void TakeDownStep(int step, const char* what) {
  Log::Get().Printf(kLogCh_All, kLogLevel_Info, "take-down GameApp %d: %s", step, what);
}

// "Video Playback": presents the screen while the logo plays. No video manager
// exists yet, so the movie is missing and the playback ends at once.
int PlayLogo(Thread*, void*) {
  AutoSwap presenter;
  Log::Get().Printf(kLogCh_Render, kLogLevel_Info,
                    "Video Playback: \"%s\" not played (no video manager yet)", kLogoMovie);
  presenter.Stop();
  return 0;
}

}  // namespace

namespace {
// The rules' level list lookup: the published level of the id.
bool ConfiguredLevelPath(int32_t levelId, String& out) {
  // The list exists only between CreateLevelList and DestroyLevelList, so a lookup outside that
  // time finds nothing. The output is left untouched on failure. A negative id turns into a large
  // unsigned one: -1 asks for 4294967295.
  const GameLevelList* list = GameLevelList::Get();
  const LevelInfo* level = list ? list->FindLevel(uint32_t(levelId)) : nullptr;
  if (!level) return false;
  out = level->resourcePath;
  return true;
}
// The rules' level name lookup: the published level's name line code.
bool ConfiguredLevelName(int32_t levelId, int32_t* lineCode) {
  // Works as the path lookup does, with the same rule that a failed call writes nothing.
  // TrelApp::Init hands both functions to the rules, and Shutdown takes them back before the list
  // is destroyed.
  const GameLevelList* list = GameLevelList::Get();
  const LevelInfo* level = list ? list->FindLevel(uint32_t(levelId)) : nullptr;
  if (!level) return false;
  *lineCode = level->name.code;
  return true;
}
}  // namespace

void LogStartupStep(const char* who, int step, const char* what, ...) {
  // A longer message is cut to 255 characters. The finished text then goes to the log as an
  // argument of "%s", so a percent sign in a level name or path is not read as a format.
  char text[256];
  va_list args;
  va_start(args, what);
  vsnprintf(text, sizeof text, what, args);
  va_end(args);
  Log::Get().Printf(kLogCh_All, kLogLevel_Info, "start-up %s %d: %s", who, step, text);
}

// Does not return: abort ends the process without the take-down and without the functions
// registered with atexit. The flush comes first because abort need not write out what a stream
// still holds.
void GameOutOfMemory() {
  const FailedAllocation failed = LastFailedAllocation();
  fprintf(stderr, "Out of memory: %zu bytes in category \"%s\"\n", failed.size,
          MemoryManager::CategoryName(failed.category));
  fflush(stderr);
  abort();
}

// The order mirrors itself. Switching on sets the pad reader before the factory, so a stream the
// factory makes already has its reader; switching off removes the factory before the reader goes.
void InstallGatewayInputStreams(bool on) {
  if (!on) {
    SetGatewayStreamFactory(nullptr);
    GatewayInputStream::SetLocalPadReader(nullptr, nullptr);
    return;
  }
  GatewayInputStream::SetLocalPadReader(
      [](void*, PadState& out) {
        InputManager::Instance().ReadPlayerPad(LocalStreamPlayer(), &out);
      },
      nullptr);
  SetGatewayStreamFactory([]() -> InputStream* { return new (kMem_Input) GatewayInputStream(); });
}

// One processor is left for the main thread's share and the rest is held between 2 and 5: 1
// processor gives 2 workers, 4 give 3, and 8 give 5 instead of 7.
int SimWorkerCountFor(int processors) {
  const int workers = processors - 1;
  return workers < 2 ? 2 : workers > 5 ? 5 : workers;
}

// Scales a height of 18 at 720 lines and drops the fraction: 1080 lines give 27, and 768 give 19
// from 19.2.
int DebugFontHeightFor(int backBufferHeight) {
  return int(double(backBufferHeight) * 18.0 / 720.0);
}

// Finds quoted script paths by plain text search, without parsing Lua, so a path inside a comment
// counts too. Matching runs on a folded copy in which case, slash direction and quote style no
// longer differ. Each replacement is one character for one, so an offset in the copy is valid in
// the source, from which the name is taken as written. A path that appears twice is added twice.
void ScanBootScriptNames(const char* source, Array<String>* out) {
  const size_t length = strlen(source);
  String folded(source);
  char* f = length ? folded.Data() : nullptr;
  for (size_t i = 0; i < length; ++i) {
    if (f[i] == '\\') f[i] = '/';
    else if (f[i] == '\'') f[i] = '"';
    else if (f[i] >= 'A' && f[i] <= 'Z') f[i] = char(f[i] - 'A' + 'a');
  }
  // Six characters are the opening quote and "data/", so the comparison stays inside the text. An
  // empty source never enters the loop, which is why its null pointer is harmless.
  for (size_t i = 0; i + 6 <= length; ++i) {
    if (f[i] != '"' || strncmp(f + i + 1, "data/", 5) != 0) continue;
    const char* close = static_cast<const char*>(memchr(f + i + 1, '"', length - i - 1));
    // Without another quote ahead no later string can be closed either, so the search ends.
    if (!close) break;
    const size_t end = size_t(close - f);
    // In "Data/a.lua" with its quotes at 0 and 11, end is 11 and the name is the 10 characters
    // from offset 1. The length test keeps the comparison of the last four from reaching back
    // before the name.
    if (end - (i + 1) < 4 || strncmp(f + end - 4, ".lua", 4) != 0) continue;
    out->Add(String(source + i + 1, int(end - (i + 1))));
    // Together with the loop's own step this moves past the quote and "data/". The closing quote
    // is tested later as an opening one, and passes only if another "data/" follows it directly.
    i += 5;
  }
}

// Gathers the boot script, the bindings script and the scripts the boot text names into one clump,
// so they can be loaded together before the script state runs. Gives null without an instance
// manager; Init checks for that. The caller owns the clump and frees it through
// ReleaseScriptClump.
Rs_ClumpRef* CreateScriptPreloadClump(const char* bootScript, const char* inputScript) {
  if (!Rs_InstanceMgr::Get()) return nullptr;
  RsHandle boot = kRsNullHandle, input = kRsNullHandle;
  rs_ref::FromName(&boot, bootScript, BlobDescriptor());
  rs_ref::FromName(&input, inputScript, BlobDescriptor());
  auto* clump = new (kMem_RsrcClump) Rs_ClumpRef;
  clump->Init("LuaScripts");
  clump->AddRef(1);
  clump->AddResource(boot);
  clump->AddResource(input);
  if (RsHandleIsValid(boot)) {
    // The clump holds the boot script from here on; its text is read once now.
    if (const Blob* blob = RsRef<Blob>::Get(boot)) {
      // The blob is bytes with a size; the copy gives the scan the terminated string its strlen
      // needs.
      const String text(reinterpret_cast<const char*>(blob->data), int(blob->size));
      Array<String> names(kMem_RsrcClump);
      ScanBootScriptNames(text.CStr(), &names);
      for (const String& name : names) {
        // The name as the script reads it: a doubled backslash in its source is
        // one, and the doubled spelling would hold a second copy nobody asks for.
        String unescaped;
        for (const char* c = name.CStr(); *c; ++c) {
          // Skipping the first of two backslashes leaves the second to be appended:
          // Data\\Scripts\\a.lua becomes Data\Scripts\a.lua, while a single backslash or a forward
          // slash passes unchanged.
          if (c[0] == '\\' && c[1] == '\\') ++c;
          unescaped.Append(c, 1);
        }
        RsHandle script = kRsNullHandle;
        rs_ref::FromName(&script, unescaped.CStr(), BlobDescriptor());
        clump->AddResource(script);
      }
    }
  }
  // Asked for only once the members are all in; Init waits for them afterwards with LoadNow.
  clump->Preload(3);
  return clump;
}

// --- GameApp ---

bool GameApp::TerminationDuringStartup(const char* who, int step) {
  // The step given is the one that will not run. Callers return true from Init on this, not false,
  // and do not call Shutdown: an early end by request is not a failed start-up.
  if (!platform::window::TerminationRequested()) return false;
  Log::Get().Printf(kLogCh_All, kLogLevel_Info, "start-up ends: termination requested before %s %d",
                    who, step);
  return true;
}

void GameApp::InitPlatformHooks() {}

// Clearing the pointer lets this run twice. Init releases the clump at step 16, and Shutdown calls
// again for a start-up that ended before that.
void GameApp::ReleaseScriptClump() {
  delete m_scriptClump;
  m_scriptClump = nullptr;
}

bool GameApp::RegisterSubsystems() {
  // A second call changes nothing once the resource system is up. This base version has no failing
  // path; the false that Init handles comes from the configuration read in TrelApp's version.
  if (Rs_IsResourceSystemInitialized()) return true;
  // A failed start-up is logged; the game then plays locally.
  NetworkStartup(0, nullptr, GetPersonaNameSetting());
  if (!NetLANLobby::SetBroadcastSetting(GetLanBroadcastSetting()))
    LOG_ERROR(kLogCh_Net,
              "net.lanBroadcast \"%s\" is not a list of IPv4 addresses: kept the default",
              GetLanBroadcastSetting());
  // The allocator gives its idle pages back itself before it fails; the game has
  // nothing more to give, and says what it was asked for.
  if (!OutOfMemoryHandler) OutOfMemoryHandler = &GameOutOfMemory;
  Rs_InitResourceSystem();
  // The graphics code reaches the resource system through this seam from here on.
  SetGfxResourceServices(ResourceSystemGfxServices());
  // Before any data is read: the names data files and scripts use.
  RegisterGameEnumerations();
  // Set only by the call that really initialised the resource system, and cleared again after
  // ShutdownResources.
  m_resourcesStarted = true;
  return true;
}

SoundSettings GameApp::GetSoundSettings() const {
  SoundSettings settings;
  settings.frameFlag6 = (AppFlags() & (1u << 6)) != 0;
  return settings;
}

void GameApp::CreateLevelList() { GameLevelList::Create()->ClearPublished(); }

void GameApp::DestroyLevelList() { GameLevelList::Destroy(); }

// Runs the numbered steps in an order later ones depend on. False means start-up failed and
// Shutdown has already run, so the caller must not use what the steps made. True means either that
// all steps ran or that termination was requested in between; the render thread, started last,
// tells the two apart.
bool GameApp::Init() {
  LogStartupStep(kGameApp, 1, "frame timing and the input receiver");
  // The thirtieth root of 0.1, about 0.926: multiplied in thirty times, it leaves a tenth of the
  // starting value.
  m_smoothing = float(std::pow(0.1, 1.0 / 30.0));
  m_prepareTime = m_submitTime = m_tickTime = 0.0;

  LogStartupStep(kGameApp, 2, "platform hooks");
  InitPlatformHooks();

  LogStartupStep(kGameApp, 3, "configuration and subsystem registration");
  // The function tables are filled before InitLua makes the game's script state at step 14, so
  // that state can receive them.
  BindGameAppScriptFunctions();
  BindGameSaveScriptFunctions();
  BindFrontEndScriptFunctions();
  if (!RegisterSubsystems()) {
    Shutdown();
    return false;
  }
  if (TerminationDuringStartup(kGameApp, 4)) return true;

  LogStartupStep(kGameApp, 4, "resource threads \"IO\" and \"Resource Thread\"");
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (instances) {
    instances->GetIoMgr()->Start();
    instances->StartResourceThread();
    // From here on every script the game loads is a resource.
    SetScriptResourceReader(&ReadScriptBlob);
  }

  if (Rs_GetSwitches().useIntermediateData) {
    LogStartupStep(kGameApp, 5, "build stamp skipped: intermediate data");
  } else {
    LogStartupStep(kGameApp, 5, "build stamp \"Stamp\"");
    // Without one the stamp stays at zero.
    LoadBuildStamp();
  }

  LogStartupStep(kGameApp, 6, "thread \"Prototype Init\"");
  // This thread works alongside steps 7 to 12 and is joined at 13, so nothing between may rely on
  // the prototypes. A pointer that is not null tells Shutdown that the join is still owed.
  m_prototypeThread = PrototypeRsMgr::StartLoadThread();

  LogStartupStep(kGameApp, 7, "display mode");
  // Must precede the device: it settles the flags that CreateGraphicsDevice is given and the
  // requested size.
  ApplyDisplayMode();

  LogStartupStep(kGameApp, 8, "graphics device");
  platform::window::ShowWindow(m_window->window);
  UpdateClientSize();
  // Installed before the device is created, because the creation is what reports a device below
  // the game's needs.
  GraphicsManager::SetFatalHandler(&NoteFatalGraphics);
  if (!CreateGraphicsDevice(this, m_displayFlags, &m_graphics)) {
    // With an exit code set the player has already seen the reason in a message box. The code is
    // copied to the member before Shutdown, and stays 0 for a failure without a box.
    if (!g_fatalExitCode) LOG_ERROR(kLogCh_Render, "No graphics device: the game cannot start");
    m_fatalExitCode = g_fatalExitCode;
    Shutdown();
    return false;
  }

  // Uses the client height that UpdateClientSize refreshed in step 8, so the font fits the window
  // as it was really opened.
  const int debugFontHeight = DebugFontHeightFor(ClientHeight());
  LogStartupStep(kGameApp, 9, "fonts \"DebugFont\" %d high and \"MonoFont\" 12 high",
                 debugFontHeight);
  if (FontManager* fonts = m_graphics.manager ? m_graphics.manager->GetFontManager() : nullptr) {
    fonts->CreateFont(kFontStyle_Sans, "DebugFont", debugFontHeight);
    fonts->CreateFont(kFontStyle_Mono, "MonoFont", 12);
  }
  SoundSettings sound = GetSoundSettings();
  sound.windowRecord = m_window;
  LogStartupStep(kGameApp, 10, "sound manager (sound %s)", sound.enabled ? "enabled" : "disabled");
  // Sound needs both the setting and application flag bit 1. A failed Init is only logged, and
  // start-up goes on.
  if (sound.enabled && (AppFlags() & (1u << 1))) {
    // SDL picks the output; without a device the mix runs on the no-sound output.
    paudio::KitOptions options;
    options.backend = paudio::Backend::Sdl;
    if (!SoundManager::Instance().Init(sound, options))
      Log::Get().Printf(kLogCh_Sound, kLogLevel_Info, "the game runs without sound");
  }
  LogStartupStep(kGameApp, 11, "video manager");
  // The videos' own sound output is not built.
  VideoManager::Create(false);
  m_scriptClump = CreateScriptPreloadClump(kBootScript, InputManager::kBindingsScript);
  LogStartupStep(kGameApp, 12, "script preload clump \"LuaScripts\" of %u scripts",
                 m_scriptClump ? m_scriptClump->GetMemberCount() : 0u);
  // The log line above reads only the member count; the loading is finished here, before InitLua
  // at step 14.
  if (m_scriptClump) m_scriptClump->LoadNow();

  LogStartupStep(kGameApp, 13, "\"Prototype Init\" joined");
  // Joined before LoadScenePrototypes, so the two loads do not overlap. Clearing the pointer keeps
  // Shutdown from joining the same thread again.
  PrototypeRsMgr::JoinLoadThread(m_prototypeThread);
  m_prototypeThread = nullptr;
  LoadScenePrototypes();
  m_loadedPrototypes = true;
  // A fatal exit (a graphics device below what the game needs) skips the
  // application's destructor: the prototypes still go before the leak check.
  static const bool unloadAtExit = (atexit([] { PrototypeRsMgr::UnloadAll(); }), true);
  (void)unloadAtExit;
  if (TerminationDuringStartup(kGameApp, 14)) return true;

  LogStartupStep(kGameApp, 14, "level list and the game script state");
  CreateLevelList();
  // Runs while the preload clump still holds the scripts. The clump is dropped at step 16, after
  // the bindings, whose script is its other fixed member, have been loaded too.
  InitLua();
  if (!m_luaState) {
    LOG_ERROR(kLogCh_Lua, "No game script state: the game cannot start");
    Shutdown();
    return false;
  }

  LogStartupStep(kGameApp, 15, "input devices and bindings");
  BeforeInputDevices();
  // The console sees every device event before anything else does.
  InputDeviceManager::Instance().SetEventCallback(
      [](const InputEvent& event, void* app) {
        static_cast<GameApp*>(app)->HandleInputEvent(event);
      },
      this);
  InputDeviceManager::Instance().Init();
  InputManager::Instance().LoadBindings();
  // Shutdown takes the devices, the bindings and the gateway streams down only when this is set,
  // so a start-up that failed before step 15 skips them.
  m_inputStarted = true;
  InstallGatewayInputStreams(true);

  LogStartupStep(kGameApp, 16, "script preload clump released");
  ReleaseScriptClump();

  LogStartupStep(kGameApp, 17,
                 "scene graph, particle and effect systems, Flash manager (climate not built)");
  if (!CreateSceneGraph(&m_graphics)) {
    LOG_ERROR(kLogCh_Render, "No scene graph: the game cannot start");
    Shutdown();
    return false;
  }
  // A configured seed of 0 selects the default ParticleSeeds; another value is passed on as the
  // seed. The manager takes its dispatcher from the scene, so the scene graph has to exist first.
  const uint32_t particleSeed = GetParticleSeed();
  ParticleManager::Init(m_graphics.scene->ParticleDispatcher(),
                        particleSeed ? ParticleSeeds(particleSeed) : ParticleSeeds(),
                        m_graphics.manager);
  (void)EffectManager::Instance();
  FlashManager::Startup(m_luaState);
  // Placed between the creation of the scene, which owns the switches, and step 24, so they are
  // set before the render thread starts.
  ApplyFeatureOptions(KQApp::CommandLine(), &m_graphics.scene->Features());

  LogStartupStep(kGameApp, 18, "worker records \"cpu0\" and \"cpu1-3\"");
  m_workerRecords[0] = new (kMem_Debug) DebugCpuRecord(nullptr, "cpu0");
  m_workerRecords[1] = new (kMem_Debug) DebugCpuRecord(nullptr, "cpu1-3");

  if (m_mtPhysics) {
    const int workers = SimWorkerCountFor(platform::time::ProcessorCount());
    LogStartupStep(kGameApp, 19, "Sim workers: processors less one, 2 to 5");
    // The count is given before SimulationManager::Init in step 22. On a machine with 6 processors
    // it is 5.
    SimulationManager::Instance().SetWorkerCount(workers);
    Log::Get().Printf(kLogCh_Sim, kLogLevel_Info, "Sim workers: %d", workers);
  } else {
    LogStartupStep(kGameApp, 19, "Sim workers skipped: no multi-threaded physics");
  }

  LogStartupStep(kGameApp, 20, "debug console and the object and entity glue");
  // Entity tables share the object glue's live-object set: the object glue first.
  RTTIObjectGlue::Init(m_luaState);
  EntityGlue::StaticInit(m_luaState);
  OpenScriptLibrary(m_luaState, "frontend");
  Console::Instance().AttachState(m_luaState);
  m_consoleStarted = true;

  LogStartupStep(kGameApp, 21, "heightfield buffer pool: each level load sets it up");
  LogStartupStep(kGameApp, 22, "simulation manager, world bounds -256 to 256");
  SimulationManager& sim = SimulationManager::Instance();
  // The bounds are set before Init, as is the worker count, so the manager starts with both known.
  sim.SetWorldExtents(Box3{{-256.0f, -256.0f, -256.0f}, {256.0f, 256.0f, 256.0f}});
  sim.Init();
  m_simulationStarted = true;
  LogStartupStep(kGameApp, 23, "network version record");
  // Stays 0 until TrelApp::Init has made the session manager and stores the real number.
  m_networkVersion = 0;
  if (TerminationDuringStartup(kGameApp, 24)) return true;

  LogStartupStep(kGameApp, 24, "render thread");
  // Last on purpose: TrelApp::Init takes a running render thread as the sign that no step was
  // skipped.
  m_graphics.scene->StartRenderThread();
  return true;
}

// The flag is cleared before the call, so a second stop does nothing and a start-up that never
// reached step 22 is left alone.
void GameApp::StopSimulation() {
  if (!m_simulationStarted) return;
  m_simulationStarted = false;
  SimulationManager::Instance().Shutdown();
}

// Returns false when there is no session manager. The flag remembers an ended session, so that a
// later Shutdown still logs it as ended and not as one that never existed.
bool GameApp::EndGameSession() {
  if (!SessionManager::Get()) return false;
  SessionManager::Destroy();
  m_sessionEnded = true;
  return true;
}

// Has to cope with a start-up that stopped at almost any step, so pieces that may not exist are
// guarded by a flag or a null check. Users go before what they use: session and rules first, then
// simulation and glue, Flash, sound and input, then the device, the script state, the resource
// system and networking.
void GameApp::Shutdown() {
  if (m_sessionEnded || SessionManager::Get()) {
    TakeDownStep(1, "session manager and its game");
    EndGameSession();
  } else {
    TakeDownStep(1, "no game session to end");
  }
  // Comes after the session's end, since ending the game may still leave records waiting to be
  // written.
  RemoveGameSaves();
  FrontEnd::Destroy();
  // The rules let go of the script state and both lookups here, well before the state is closed
  // and the level list destroyed.
  GameRules::SetScriptState(nullptr);
  GameRules::SetLevelPathLookup(nullptr);
  GameRules::SetLevelNameLookup(nullptr);
  StatTable::ClearAll();
  TakeDownStep(2, m_graphics.scene && m_graphics.scene->HasRenderThread()
                      ? "render thread stopped"
                      : "render thread: not running");
  // The particle systems go while the render workers they update on and the
  // entities they follow still exist, but after the render thread's last frame:
  // its snapshots draw into the manager's vertex rings.
  StopRendering(&m_graphics);
  ParticleManager::Shutdown();
  m_networkVersion = 0;
  TakeDownStep(
      2, m_simulationStarted ? "simulation manager shut down" : "simulation manager: not running");
  StopSimulation();
  TakeDownStep(2,
               "heightfield buffer pool (each level unload resets it), entity glue, object glue "
               "and debug console");
  // The glue and the console are attached to the script state, so they are released while it is
  // still open.
  ReleaseScriptGlue();
  TakeDownStep(3, "Flash manager, fonts and video manager");
  FlashManager::Shutdown();
  // The font manager is reached through the graphics manager, which DestroyGraphics takes away at
  // step 8.
  if (FontManager* fonts = m_graphics.manager ? m_graphics.manager->GetFontManager() : nullptr)
    fonts->DestroyFonts();
  VideoManager::Destroy();
  TakeDownStep(4, "sound manager");
  SoundManager::Instance().Shutdown();
  TakeDownStep(5, "input devices and bindings");
  if (m_inputStarted) {
    InputManager::Instance().Shutdown();
    InputDeviceManager::Instance().Shutdown();
    m_inputStarted = false;
    InstallGatewayInputStreams(false);
  }
  TakeDownStep(6, "level list");
  DestroyLevelList();
  TakeDownStep(7, "effect and particle systems, scene graph, render thread and camera manager");
  EffectManager::Shutdown();
  DestroyDebugCamera();
  CameraManager::Instance().Destroy();
  TakeDownStep(8, "graphics device");
  // By now the fonts, Flash, effects, particles and cameras are gone, so none of them outlives the
  // device.
  DestroyGraphics(&m_graphics);
  TakeDownStep(9, "worker records");
  for (DebugCpuRecord*& record : m_workerRecords) {
    delete record;
    record = nullptr;
  }
  TakeDownStep(10, m_luaState ? "game script state closed" : "game script state: none");
  // Closed only after the rules, the glue and Flash have given it up, and before the resource
  // system that supplies its scripts.
  CloseScriptState();
  TakeDownStep(10, "animation events of the merged lists");
  // The merged lists' events go with their resources.
  AnimEventList::ResetGlobal();
  TakeDownStep(11, "no log stream");
  TakeDownStep(12, "resource system");
  ReleaseScriptClump();
  SetScriptResourceReader(nullptr);
  ResetBuildStamp();
  // Only a start-up that failed before step 13, such as one without a graphics device, gets here
  // with the thread unjoined. It must end before the resources it loads from are shut down.
  if (m_prototypeThread) {
    PrototypeRsMgr::JoinLoadThread(m_prototypeThread);
    m_prototypeThread = nullptr;
  }
  ShutdownResources();
  m_resourcesStarted = false;
  TakeDownStep(13, "networking");
  NetworkShutdown();
  TakeDownStep(14, "main thread scratch: released at exit");
  // The stand-ins keep what they were told until the program is done with them.
  StubLog::Shutdown();
}

// --- TrelApp ---

namespace {

// Only asks for the story and does not wait for it. A name that gives no handle returns false, and
// start-up continues with a null story.
bool RequestBaseStory(RsRef<Story>* story) {
  story->SetName("StringTable/Seed");
  if (story->IsNull()) return false;
  RsRef<Story>::Request(story->GetHandle(), 1000);
  return true;
}

// The base story's languages, English applied; the simulation's line table
// from the same story, whatever sound does.
const char* StartLanguages(const RsRef<Story>& story, bool disableVoiceLoad) {
  // Order matters here: the voice switch is set before the manager is created, and the base story
  // is given before a language is chosen from it. TrelApp::Shutdown undoes this with Destroy,
  // Clear and ReleaseNames.
  LineCode::ReserveNames();
  LanguageManager::SetDisableVoiceLoad(disableVoiceLoad);
  LanguageManager::Create();
  LanguageManager& languages = *LanguageManager::Get();
  languages.SetBaseStory(story);
  const bool english = languages.SetLanguage(kLANG_enUS);
  Rs_LoadLocalizedPack(kLANG_enUS);
  SimLineTable::Instance().Fill(story);
  // The result is only a word for the log; a story that does not offer English does not stop
  // start-up.
  return english ? "kLANG_enUS" : "no language offered";
}

}  // namespace

// Configuration statements are only collected here and run later by RegisterSubsystems. The list
// is cleared first, so parsing again does not repeat them. The lobby goes straight into the
// settings.
void TrelApp::ParseCommandLine() {
  GameApp::ParseCommandLine();
  Array<String> tokens;
  SplitCommandLine(KQApp::CommandLine(), &tokens);
  m_configStatements.Clear();
  ParseGameOptions(tokens, &m_configStatements, &m_settings.lobbyToJoin);
}

bool TrelApp::RegisterSubsystems() {
  // LoadConfig fills the whole settings record, so the lobby from the command line is kept aside
  // and put back afterwards.
  const uint64_t lobby = m_settings.lobbyToJoin;
  if (!LoadConfig(m_configStatements, &m_settings)) return false;
  m_settings.lobbyToJoin = lobby;
  m_allowDebugMenu = m_settings.allowDebugMenu;
  // Before the first script state is made.
  const int32_t megabytes = m_settings.scriptMemoryMB > 0 ? m_settings.scriptMemoryMB : 0;
  const int32_t budget =
      m_settings.scriptInstructionBudget > 0 ? m_settings.scriptInstructionBudget : 0;
  // A negative setting has become 0 above. Megabytes turn into bytes by the shift: 64 gives
  // 67108864.
  LuaSetDefaultScriptLimits({size_t(megabytes) << 20, long(budget)});
  // Widened to 64 bits before the shift, so 4096 MB gives 4294967296 and does not overflow. Zero
  // or less passes 0.
  SaveFile::SetSizeLimit(m_settings.saveSizeLimitMB > 0 ? uint64_t(m_settings.saveSizeLimitMB) << 20
                                                        : 0);
  // The switches go in before the base version, which initialises the resource system. The
  // resource log follows it, because it needs that system running.
  ApplyResourceSwitches(m_settings);
  if (!GameApp::RegisterSubsystems()) return false;
  if (m_settings.enableResourceLog) {
    const char* file =
        m_settings.resourceLogFile.Length() ? m_settings.resourceLogFile.CStr() : "ResourceLog.txt";
    if (!Rs_StartLog(file)) LOG_WARN(kLogCh_Rsrc, "Resource log \"%s\" not started", file);
  }
  // These copies are what GameApp's steps read: m_mtPhysics decides step 19, and the display flags
  // reach the device at step 8.
  m_mtPhysics = m_settings.mtPhysics;
  m_debugText = m_settings.debugText;
  m_spuPhysics = m_settings.spuPhysics;
  if (m_settings.optimizedShaders) m_displayFlags |= kGraphicsOptimizedShaders;
  Array<UnmungedEntry> unmunged(kMem_TitleMisc);
  ReadUnmungedConfig(&unmunged);
  return true;
}

void TrelApp::ApplyDisplayMode() {
  m_displayFlags |= OptionFlags();
  // An attached debugger holds back only the configured full screen; one asked for through the
  // option flags still applies.
  if (m_settings.fullscreen && !platform::crash::DebuggerAttached()) {
    m_displayFlags |= kOption_Fullscreen;
  }
  // Both dimensions must be positive. With 1920 by 0 the size requested earlier stays as it was.
  if ((m_displayFlags & kOption_Fullscreen) && m_settings.fullscreenWidth > 0 &&
      m_settings.fullscreenHeight > 0) {
    m_requestedWidth = m_settings.fullscreenWidth;
    m_requestedHeight = m_settings.fullscreenHeight;
  }
}

SoundSettings TrelApp::GetSoundSettings() const { return m_settings.sound; }

void TrelApp::CreateLevelList() {
  GameApp::CreateLevelList();
  GameLevelList* list = GameLevelList::Get();
  // The index becomes the level's id. The three arrays are read in parallel by the count of names,
  // so paths and scripts must be at least as long.
  for (uint32_t i = 0; i < m_settings.levelNames.Count(); ++i) {
    list->AddLevel(i, m_settings.levelNames[i].CStr(), m_settings.levelPaths[i].CStr(),
                   m_settings.levelScripts[i].CStr());
    LogStartupStep(kGameApp, 14, "level %u \"%s\" at \"%s\"", i, m_settings.levelNames[i].CStr(),
                   m_settings.levelPaths[i].CStr());
  }
  for (uint32_t i = 0; i < m_settings.missionNames.Count(); ++i)
    list->AddMission(i, m_settings.missionNames[i].CStr(), m_settings.missionPaths[i].CStr());
  // The configured levels are the ones every lookup finds.
  list->Publish();
}

bool TrelApp::Init() {
  // GameApp::Init has already run Shutdown when it returns false, so nothing is cleaned up here.
  if (!GameApp::Init()) return false;
  // Termination during GameApp's steps: the loop closes the window at once.
  if (!m_graphics.scene || !m_graphics.scene->HasRenderThread()) return true;
  LogStartupStep(kTrelApp, 2, "object glue: ran with the entity glue at GameApp 20");
  LogStartupStep(kTrelApp, 3, "console output %s", m_settings.consoleOutput ? "on" : "off");
  if (!m_settings.consoleOutput) Console::Instance().SetOutputLevel(0);

  LogStartupStep(kTrelApp, 4, "presenter \"AutoSwap\"");
  {
    AutoSwap presenter;
    LogStartupStep(kTrelApp, 5, "installer");
    Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
    if (Rs_HdInstall* install = Rs_HdInstall::Get())
      install->RunAtStartup(m_settings.useInstall, m_settings.demoMode, instances->GetIoMgr());
    presenter.Stop();
  }
  LogStartupStep(kTrelApp, 6, "prerendered videos %s", m_settings.enablePrerenders ? "on" : "off");
  // The logo needs both settings. Without the startup dialog, start-up ends at step 22 anyway.
  if (m_settings.playOpeningLogo && m_settings.displayStartupDialog) {
    LogStartupStep(kTrelApp, 7, "thread \"Video Playback\"");
    // From here on each way out of Init has to join and delete this thread: the early end at step
    // 22 does it, and so does step 23.
    m_videoThread = new (kMem_Thread) Thread(&PlayLogo, nullptr, "Video Playback");
    m_videoThread->Resume();
  } else {
    LogStartupStep(kTrelApp, 7, "no logo video");
  }
  // The request is made inside the log call's arguments, so removing the log line would remove the
  // request too.
  LogStartupStep(kTrelApp, 8, "animation event seed, base story \"StringTable/Seed\" %s",
                 RequestBaseStory(&m_baseStory) ? "requested" : "not found");
  // Playback asks the global event list from the first step on.
  MergeStartupEventList("Seed");
  FrontEnd::Create()->Preload();
  LogStartupStep(kTrelApp, 9, "front-end movie preloaded");
  // Here too the work sits in an argument: the languages and the line table are set up by
  // evaluating it.
  LogStartupStep(kTrelApp, 10, "line codes and languages: %s",
                 StartLanguages(m_baseStory, m_settings.disableVoiceLoad));
  LogStartupStep(kTrelApp, 11, "control aliases not built");
  LogStartupStep(kTrelApp, 12, "Flash kit started");
  if (FlashManager* flash = FlashManager::Get()) flash->StartKit();
  LogStartupStep(kTrelApp, 13, "no debug connection");
  LogStartupStep(kTrelApp, 14, "clumps read with the resource system");
  {
    SessionSetupParams params;
    params.classPrefix = m_settings.gameType;
    params.recordMode = m_settings.recordMode;
    params.recordDirectory = m_settings.recordDirectory;
    params.playbackFile = m_settings.recordPlaybackFilename;
    // The session manager may not be made. The rules still get the script state and the lookups
    // then, but the saves are skipped, since their profile is handed to that manager.
    const SessionManager* sessions = SessionManager::Create(params, this);
    DemoRules::SetPlayerPrototype(m_settings.playerOverridePrototype.CStr());
    GameRules::SetScriptState(m_luaState);
    GameRules::SetLevelPathLookup(&ConfiguredLevelPath);
    GameRules::SetLevelNameLookup(&ConfiguredLevelName);
    if (sessions) InstallGameSaves(m_graphics.scene ? m_graphics.scene->TargetSet() : nullptr);
    LogStartupStep(kTrelApp, 15, "session manager \"%sSessionManager\"%s, network version set",
                   m_settings.gameType.CStr(), sessions ? "" : " not made");
  }
  // Replaces the 0 from GameApp's step 23, and Shutdown puts the 0 back.
  m_networkVersion = kNetworkVersion;
  LogStartupStep(kTrelApp, 16, "scene scales");
  ApplySceneScales(m_settings.detailCullingScale, m_settings.shaderLODScale,
                   m_settings.shadowRangeScale, m_settings.ambmeshDensityScale,
                   &m_graphics.scene->Options());
  LogStartupStep(kTrelApp, 17, "error hook: no recording to close");
  LogStartupStep(kTrelApp, 18, "sound projects");
  {
    SoundMixSettings mix;
    mix.masterVolume = m_settings.masterVolume;
    // Two parallel arrays: the volume at an index belongs to the category at the same index, so
    // both must grow together.
    for (const CategoryVolume& c : m_settings.categoryVolumes) {
      mix.categories.Add(c.category);
      mix.volumes.Add(c.volume);
    }
    mix.distantLowpassStart = m_settings.distantLowpassStart;
    mix.distantLowpassEnd = m_settings.distantLowpassEnd;
    mix.distantLowpassMaxOcclusion = m_settings.distantLowpassMaxOcclussion;
    mix.near2DBlendStart = m_settings.near2DBlendStart;
    mix.near2DBlendEnd = m_settings.near2DBlendEnd;
    mix.near2DBlendLevel = m_settings.near2DBlendLevel;
    SoundManager::Instance().LoadProjects(m_settings.soundProjects, &mix);
  }
  LogStartupStep(kTrelApp, 19, "HUD memory switch %s", m_settings.enableHudMemory ? "on" : "off");
  LogStartupStep(kTrelApp, 20, "no debug connection for the network");
  LogStartupStep(kTrelApp, 21, "application state: front end");

  // The first match gives the reason: a test net mode hides bSkipToLobby, which hides the missing
  // dialog. Such a run returns false after a full Shutdown, though nothing failed.
  if (m_settings.testNetMode != TNM_None) m_endReason = "test netMode";
  else if (m_settings.skipToLobby) m_endReason = "bSkipToLobby";
  else if (!m_settings.displayStartupDialog) m_endReason = "no bDisplayStartupDialog";
  if (m_endReason) {
    LogStartupStep(kTrelApp, 22, "start-up ends here");
    Log::Get().Printf(kLogCh_All, kLogLevel_Info, "start-up ends: %s", m_endReason);
    if (m_videoThread) {
      // Waits without serving resources, unlike step 23, and before Shutdown, so the thread's
      // presenter is finished when the graphics go.
      m_videoThread->Wait(~0u);
      delete m_videoThread;
      m_videoThread = nullptr;
    }
    Shutdown();
    return false;
  }
  LogStartupStep(kTrelApp, 22, "front end and main loop follow");

  LogStartupStep(kTrelApp, 23, "\"Video Playback\" joined while serving resources");
  if (m_videoThread) {
    // A result of -1 means the thread is still running. Polling with a zero wait and 5 ms sleeps
    // lets this thread keep serving resources meanwhile, which one long wait would stop.
    while (m_videoThread->Wait(0) == -1) {
      ServeResources();
      platform::time::SleepMs(5);
    }
    delete m_videoThread;
    m_videoThread = nullptr;
  }
  if (TerminationDuringStartup(kTrelApp, 24)) return true;
  LogStartupStep(kTrelApp, 24, "the level's resources, levels load with the games%s",
                 m_settings.autoStartGame ? " (autoStartGame)" : "");
  m_level.Start();
  return true;
}

void TrelApp::CreateDebugCamera() {
  GameApp::CreateDebugCamera();
  // The base version makes the camera first. One without a controller keeps its defaults.
  if (CoCameraController* controller = CameraManager::FindController(m_debugCamera.Get())) {
    controller->m_invertX = m_settings.invertCameraHorizontal;
    controller->m_invertY = m_settings.invertCameraVertical;
  }
}

bool TrelApp::EndGameSession() {
  // Take-down's order: the game, the cameras and the level's worlds, then the session.
  if (SessionManager* sessions = SessionManager::Get()) sessions->EndGame();
  DestroyDebugCamera();
  CameraManager::Instance().Destroy();
  ShowPopup(nullptr);
  m_loadingTexture.SetHandle(kRsNullHandle);
  return GameApp::EndGameSession();
}

void TrelApp::StopSimulation() {
  // The level's own stop shuts the simulation manager down with its worlds.
  if (!m_level.IsStarted()) return GameApp::StopSimulation();
  // The flag is cleared by hand because the base version is not called on this path; otherwise a
  // later stop would shut the manager down twice.
  m_level.Stop();
  m_simulationStarted = false;
}

void TrelApp::Shutdown() {
  Log::Get().Printf(kLogCh_All, kLogLevel_Info, "take-down TrelApp");
  // The cameras and entities go while their worlds, prototypes and scripts
  // still exist.
  // A game still running ends while its worlds exist.
  if (SessionManager* sessions = SessionManager::Get()) sessions->EndGame();
  // Done here and not left to the base take-down, whose own camera step comes only after the
  // simulation has stopped.
  DestroyDebugCamera();
  CameraManager::Instance().Destroy();
  ShowPopup(nullptr);
  m_loadingTexture.SetHandle(kRsNullHandle);
  if (m_videoThread) {
    m_videoThread->Wait(~0u);
    delete m_videoThread;
    m_videoThread = nullptr;
  }
  // The texts and the story go while the resource system still runs.
  LanguageManager::Destroy();
  SimLineTable::Instance().Clear();
  // Assigning an empty reference drops the story, after the language manager and the line table
  // that were filled from it. GameApp::Shutdown must stay last, as it ends the resource system.
  m_baseStory = RsRef<Story>();
  LineCode::ReleaseNames();
  GameApp::Shutdown();
}
