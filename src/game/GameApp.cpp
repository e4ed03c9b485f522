#include "game/GameApp.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "game/GameCommandLine.h"
#include "platform/File.h"
#include "gfx/ResourceServices.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/Rs_HdInstall.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/Rs_Mount.h"
#include "resources/Rs_System.h"
#include "script/ConfigScript.h"
#include "script/Console.h"
#include "script/DebugLibrary.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptLimits.h"
#include "script/LuaScriptState.h"
#include "script/EntityGlue.h"
#include "script/RTTIObjectGlue.h"
#include "script/RttiLibrary.h"
#include "script/ScriptCatalogue.h"
#include "world/PrototypeCompiler.h"
#include "world/PrototypeRsMgr.h"

namespace {

constexpr const char* kDebugTextNames[] = {
    "kDEBUGTEXT_None",
    "kDEBUGTEXT_Graphics",
    "kDEBUGTEXT_Sound",
    "kDEBUGTEXT_Memory",
    "kDEBUGTEXT_Profiler",
    "kDEBUGTEXT_Tile",
    "kDEBUGTEXT_PlayerPosition",
    "kDEBUGTEXT_Camera",
    "kDEBUGTEXT_Climate",
    "kDEBUGTEXT_AudioEnv",
    "kDEBUGTEXT_MiniMap",
    "kDEBUGTEXT_Clump",
    "kDEBUGTEXT_Cutscenes",
    "kDEBUGTEXT_Flash",
    "kDEBUGTEXT_Encounter",
    "kDEBUGTEXT_Io",
    "kDEBUGTEXT_SAI",
    "kDEBUGTEXT_Net",
    "kDEBUGTEXT_RsrcPoolMem",
    "kDEBUGTEXT_RsrcPoolFragmentation",
};

constexpr const char* kConfigFiles[] = {"Data/Config/Default.cfg", "User.cfg"};

bool LookupSwitch(const char* key, bool current, void* config) {
  return static_cast<const ConfigScript*>(config)->GetBool(key, current);
}

const char* ErrorText(lua_State* L) {
  const char* text = lua_isstring(L, -1) ? lua_tostring(L, -1) : nullptr;
  return text ? text : "(error without a message)";
}

}  // namespace

namespace {
GameApp* g_gameApp = nullptr;
}  // namespace

GameApp::GameApp() { g_gameApp = this; }

GameApp* GameApp::Get() { return g_gameApp; }

GameApp::~GameApp() {
  if (g_gameApp == this) g_gameApp = nullptr;
  ShutdownScripts();
  // Entities carry their prototypes' class records: the prototypes go after them.
  if (m_loadedPrototypes) PrototypeRsMgr::UnloadAll();
}

void GameApp::InitLua() {
  lua_State* L = LuaNewEngineState();
  if (!L) return;
  m_luaState = L;
  RegisterLuaBindings();
  if (LuaLoadResourceChunk(kBootScript, L) != 0) {
    LOG_ERROR(kLogCh_Lua, "boot script not loaded: %s", ErrorText(L));
  } else if (LuaLimitedCall(L, 0, 0, "boot script") != 0) {
    LOG_ERROR(kLogCh_Lua, "boot script failed: %s", ErrorText(L));
  }
  lua_settop(L, 0);
  RunStartupScript();
}

void GameApp::ParseCommandLine() {
  KQApp::ParseCommandLine();
  Array<String> tokens;
  SplitCommandLine(KQApp::CommandLine(), &tokens);
  for (uint32_t i = 0; i < tokens.Count(); ++i) {
    if (strcasecmp(tokens[i].CStr(), "-script") != 0) continue;
    if (i + 1 < tokens.Count()) SetStartupScript(tokens[++i].CStr());
    else LOG_WARN(kLogCh_Lua, "Ignoring \"-script\" without a file name");
  }
}

void GameApp::RunStartupScript() {
  lua_State* L = m_luaState;
  if (!L || !m_startupScript.Length()) return;
  const char* path = m_startupScript.CStr();
  // The script is the run's own file, not a game resource: it is read as named.
  constexpr int64_t kLargest = 16 << 20;
  platform::file::Handle file =
      platform::file::IsRegularFile(path)
          ? platform::file::Open(path, platform::file::kOpenExisting, platform::file::kAccessRead)
          : platform::file::kInvalidHandle;
  const int64_t size = file == platform::file::kInvalidHandle ? -1 : platform::file::Size(file);
  Array<char> text(kMem_Lua);
  bool read = false;
  if (size >= 0 && size <= kLargest) {
    text.Resize(uint32_t(size));
    read = platform::file::ReadAt(file, text.Data(), uint64_t(size), 0) == size;
  }
  if (file != platform::file::kInvalidHandle) platform::file::Close(file);
  if (!read) {
    LOG_ERROR(kLogCh_Lua, "-script %s: not a readable script file", path);
    return;
  }
  if (LuaLoadBuffer(path, L, text.Data(), text.Count()) != 0)
    LOG_ERROR(kLogCh_Lua, "-script not loaded: %s", ErrorText(L));
  else if (LuaLimitedCall(L, 0, 0, "-script") != 0)
    LOG_ERROR(kLogCh_Lua, "-script failed: %s", ErrorText(L));
  lua_settop(L, 0);
}

void GameApp::CallScriptOnFrame(uint32_t frame) {
  lua_State* L = m_luaState;
  if (!L || !m_startupScript.Length() || m_scriptOnFrameFailed) return;
  // Raw: a metatable the script put on its globals is never run outside a call.
  lua_pushliteral(L, "OnFrame");
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  lua_pushnumber(L, lua_Number(frame));
  if (LuaLimitedCall(L, 1, 0, "OnFrame") != 0) {
    LOG_ERROR(kLogCh_Lua, "-script OnFrame(%u) failed, not called again: %s", frame, ErrorText(L));
    lua_pop(L, 1);
    m_scriptOnFrameFailed = true;
  }
}

void GameApp::RegisterLuaBindings() {
  LuaOpenMainStateLibraries(m_luaState);
  int value = 0;
  for (const char* name : kDebugTextNames) LuaSetGlobalEnum(name, m_luaState, value++);
}

void GameApp::RunConfigFiles(ConfigScript* config) {
  for (const char* file : kConfigFiles) config->RunFile(file, false);
}

bool GameApp::ReadCompiledPrototypesSetting() {
  ConfigScript config;
  for (const char* file : kConfigFiles) config.RunFile(file, false);
  return config.GetBool("enableCompiledPrototypes", false);
}

void GameApp::StartResources() {
  if (Rs_IsResourceSystemInitialized()) return;
  // The allocator gives its idle pages back itself before it fails; the game has
  // nothing more to give, and says what it was asked for.
  if (!OutOfMemoryHandler) OutOfMemoryHandler = &GameOutOfMemory;
  char logFile[256] = "";
  bool resourceLog = false;
  {
    ConfigScript config;
    for (const char* file : kConfigFiles) config.RunFile(file, false);
    Rs_CopySwitches(&LookupSwitch, &config);
    resourceLog = config.GetBool("enableResourceLog", false);
    if (resourceLog && !config.GetString("resourceLogFile", logFile, sizeof logFile))
      snprintf(logFile, sizeof logFile, "%s", "ResourceLog.txt");
  }
  Rs_InitResourceSystem();
  // The graphics code reaches the resource system through this seam from here on:
  // its types' building thread, its shutdown unload and its request buckets.
  SetGfxResourceServices(ResourceSystemGfxServices());
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  if (Rs_HdInstall* install = Rs_HdInstall::Get())
    install->RunAtStartup(Rs_GetSwitches().useInstall, Rs_GetSwitches().demoMode,
                          instances->GetIoMgr());
  if (resourceLog && !Rs_StartLog(logFile))
    LOG_WARN(kLogCh_Rsrc, "Resource log \"%s\" not started", logFile);
}

namespace {
bool g_loadAllWhileFaded = false;
}  // namespace

void GameApp::SetLoadAllWhileFaded(bool on) { g_loadAllWhileFaded = on; }

bool GameApp::LoadAllWhileFaded() { return g_loadAllWhileFaded; }

void GameApp::ServeResources(bool finishAll) {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!instances || !Rs_IsResourceSystemInitialized()) return;
  if (Rs_CacheMgr* cache = instances->GetCacheMgr()) cache->AddUse();
  instances->AdvanceFrame();
  instances->ProcessCompleted(false, 1, -1);
  // Under a covering fade nobody sees the pass stall: every load finishes now.
  if (finishAll) instances->WaitForAllPending(false);
  else instances->ServiceOwnerThread(nullptr, 1, 2, false, -1);
}

void GameApp::ShutdownResources() {
  if (!Rs_IsResourceSystemInitialized()) return;
  Rs_StopLog();
  Rs_ShutdownResourceSystem();
}

void GameApp::LoadScenePrototypes() {
  // Prototypes naming the scene's components (the level's drawn props and lights):
  // this program registers them, so they load after the data folder's own.
  PrototypeRsMgr::LoadFile(kScenePrototypes);
}

bool GameApp::StartScripts() {
  Thread* loader = PrototypeRsMgr::StartLoadThread();
  SetCompiledPrototypesEnabled(ReadCompiledPrototypesSetting());
  PrototypeRsMgr::JoinLoadThread(loader);
  LoadScenePrototypes();
  m_loadedPrototypes = true;
  // A fatal exit (a graphics device below what the game needs) skips the
  // application's destructor: the prototypes still go before the leak check.
  static const bool unloadAtExit = (atexit([] { PrototypeRsMgr::UnloadAll(); }), true);
  (void)unloadAtExit;
  InitLua();
  if (!m_luaState) return false;
  RTTIObjectGlue::Init(m_luaState);
  // Entity tables share the object glue's live-object set, so it comes second.
  EntityGlue::StaticInit(m_luaState);
  OpenScriptLibrary(m_luaState, "frontend");
  // The console's commands run in the game's own state.
  Console::Instance().AttachState(m_luaState);
  Array<UnmungedEntry> unmunged(kMem_TitleMisc);
  ReadUnmungedConfig(&unmunged);
  return true;
}

void GameApp::ShutdownScripts() {
  ReleaseScriptGlue();
  CloseScriptState();
}

void GameApp::ReleaseScriptGlue() {
  // The console's state runs the same libraries: it goes before the main one.
  Console::Instance().Shutdown();
  if (!m_luaState || RTTIObjectGlue::State() != m_luaState) return;
  EntityGlue::StaticShutdown();
  // What scripts made and never handed over dies while its tables can still be
  // detached, and while the systems it belongs to (the scene, the worlds) exist.
  DeleteUnclaimedScriptObjects();
  RTTIObjectGlue::Shutdown();
}

void GameApp::CloseScriptState() {
  if (!m_luaState) return;
  lua_close(m_luaState);
  m_luaState = nullptr;
  // Clumps scripts loaded and never deleted hold resources: they go before the
  // resource system does.
  ResetDebugLibraryState();
}

void TrelApp::RegisterLuaBindings() {
  GameApp::RegisterLuaBindings();
  OpenScriptLibrary(m_luaState, "seed");
  OpenScriptLibrary(m_luaState, "video");
}
