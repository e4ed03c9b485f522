// luahost [--run FILE] [--steps N] [--placeholders] DATADIR: sets up the game's main script state
// on a data folder as the program does (libraries, boot script, object glue, front end) plus the
// "flash" library, prints what scripts can reach, then runs FILE (a file of the host, not a
// resource) with its print lines on standard output. Diagnostics go to standard error. With
// --steps, the simulation worlds exist while FILE runs and world 0 then steps N times, each step
// followed by the script's global "AfterStep" when it has one; a game session with its rules is
// active and the resource system reads loose files and munged assets of DATADIR. Exit status 1 when
// the set-up or FILE failed. With --placeholders, every name still served by a placeholder is
// listed after the figures, one "library.name" a line. With --players N (which
// implies the worlds), the data folder's prototypes are loaded, the level's script
// camera is spawned and N players join with their camera sets before FILE runs;
// after it the level ends (every camera goes) and the script's global
// "AfterLevelEnd" runs when it has one. World 0's steps advance the effects, and
// FILE has the "fxprobe" table (EffectProbe.h).
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "EffectProbe.h"
#include "ToolCli.h"
#include "core/FrameworkConfig.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "game/GameApp.h"
#include "reflect/Language.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "camera/CameraManager.h"
#include "script/Console.h"
#include "script/LuaHostServices.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptLimits.h"
#include "script/LuaScriptState.h"
#include "script/ScriptCatalogue.h"
#include "world/Entity.h"
#include "rules/GameLeaderboard.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

// Errors logged on any channel: a run that logged one did not do its work.
std::atomic<int> g_errors{0};

void ToStderr(void*, int channel, int level, const char* text) {
  if (level == kLogLevel_Error) g_errors.fetch_add(1);
  if (channel == kLogCh_Lua && level == kLogLevel_ScriptSpam) {
    // Script output: the text without the channel's prefix.
    const char* name = Log::Get().ChannelName(channel);
    const size_t length = name ? strlen(name) : 0;
    if (name && strncmp(text, name, length) == 0 && strncmp(text + length, ": ", 2) == 0)
      text += length + 2;
    printf("%s\n", text);
    fflush(stdout);
    return;
  }
  fprintf(stderr, "%s\n", text);
}

class HostApp : public TrelApp {
 public:
  bool Init() override { return true; }
  void Shutdown() override {}
  void Tick(float) override {}
};

// What scripts reach: functions of the catalogue found under their names in the
// tables they open into, and the libraries that give at least one.
void CountReachable(lua_State* L, int* functions, int* nonEmpty) {
  *functions = 0;
  *nonEmpty = 0;
  for (int i = 0; i < ScriptLibraryCount(); ++i) {
    const LuaMethodTable& table = ScriptLibraryAt(i);
    const bool globals = strcmp(table.Library(), "global_debug") == 0;
    if (globals) lua_pushvalue(L, LUA_GLOBALSINDEX);
    else lua_getglobal(L, table.Library());
    int seen = 0;
    if (lua_istable(L, -1)) {
      for (int e = 0; e < table.Stored(); ++e) {
        lua_getfield(L, -1, table.Entry(e).name);
        seen += lua_tocfunction(L, -1) == table.Entry(e).func;
        lua_pop(L, 1);
      }
    }
    lua_pop(L, 1);
    *functions += seen;
    *nonEmpty += seen > 0;
  }
}

void PrintPlaceholders() {
  for (int i = 0; i < ScriptLibraryCount(); ++i) {
    const LuaMethodTable& table = ScriptLibraryAt(i);
    for (int e = 0; e < table.Stored(); ++e)
      if (IsScriptPlaceholder(table.Library(), table.Entry(e).name))
        printf("%s.%s\n", table.Library(), table.Entry(e).name);
  }
}

const char kUsage[] =
    "Usage: luahost [--run FILE] [--steps N] [--players N] [--placeholders] DATADIR\n"
    "Sets up the game's main script state on DATADIR as the program does, prints how\n"
    "many script functions are reachable, then runs FILE with its print lines on\n"
    "standard output.\n"
    "  --run FILE       a script of the host (not a resource) to run\n"
    "  --steps N        with the worlds, a game session and loose-file resources; step N times\n"
    "  --players N      with the worlds, N players with their camera sets; the level ends after "
    "FILE\n"
    "  --placeholders   list the functions still waiting for their module\n"
    "Example: luahost --run data/Demo/game_library.lua --steps 0 data\n";

int Usage() { return tool::BadUsage(); }

// Instructions a run file or one AfterStep call may take: a script that loops
// forever fails instead of stalling the host.
constexpr long kScriptBudget = 2000000000;

// The run file as source text (a precompiled chunk is refused).
int LoadRunFile(lua_State* L, const char* path) {
  FILE* file = fopen(path, "rb");
  if (!file) {
    lua_pushfstring(L, "cannot open %s", path);
    return LUA_ERRFILE;
  }
  std::string text;
  char block[4096];
  for (size_t n; (n = fread(block, 1, sizeof block, file)) > 0;) text.append(block, n);
  fclose(file);
  std::string chunkName = std::string("@") + path;
  return LuaLoadText(L, text.data(), text.size(), chunkName.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("luahost", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  const char* run = nullptr;
  const char* dataDir = nullptr;
  int steps = -1;
  bool placeholders = false;
  int players = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--run") == 0 && i + 1 < argc) run = argv[++i];
    else if (strcmp(argv[i], "--steps") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long n = strtol(argv[++i], &end, 10);
      if (*end || end == argv[i] || n < 0 || n > 1000000)
        return tool::BadUsage("--steps takes a count");
      steps = int(n);
    } else if (strcmp(argv[i], "--players") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long n = strtol(argv[++i], &end, 10);
      if (*end || end == argv[i] || n < 1 || n > 8)
        return tool::BadUsage("--players takes a count from 1 to 8");
      players = int(n);
      if (steps < 0) steps = 0;
    } else if (strcmp(argv[i], "--placeholders") == 0) placeholders = true;
    else if (argv[i][0] == '-' || dataDir) return Usage();
    else dataDir = argv[i];
  }
  if (!dataDir) return Usage();
  // A FIFO or a folder would block or fail inside the script loader.
  if ((run && !tool::CheckInputFile(run)) || !tool::CheckFolder(dataDir)) return 1;

  InitMainThread();
  Log& log = Log::Init();
  log.AddListener(&ToStderr, nullptr);
  // FILE is taken from where luahost was started; the data folder becomes the
  // working folder, as for the program.
  char runPath[4096] = {};
  if (run) {
    if (run[0] == '/') {
      snprintf(runPath, sizeof runPath, "%s", run);
    } else {
      char cwd[2048];
      if (!getcwd(cwd, sizeof cwd)) return 1;
      snprintf(runPath, sizeof runPath, "%s/%s", cwd, run);
    }
  }
  if (!tool::EnterDataFolder(dataDir)) return 1;
  RegisterLanguageEnum();

  int status = 0;
  {
    HostApp app;
    LuaSetDefaultScriptLimits({kDefaultScriptLimits.memoryCap, kScriptBudget});
    if (!app.StartScripts()) return 1;
    lua_State* L = app.LuaState();
    OpenScriptLibrary(L, "flash");
    int functions = 0;
    int nonEmpty = 0;
    CountReachable(L, &functions, &nonEmpty);
    printf("%d libraries, %d functions, %d non-empty, %d placeholders\n", ScriptLibraryCount(),
           functions, nonEmpty, ScriptPlaceholderCount());
    if (placeholders) PrintPlaceholders();
    fflush(stdout);
    SimulationManager& sim = SimulationManager::Instance();
    GameRules rules;
    GameSession session(&rules);
    Rs_InstanceMgr* instances = nullptr;
    if (steps >= 0) {
      sim.Init();
      sim.CreateWorlds();
      InstallEffectTick();
      SessionManager::Instance().AddSession(&session);
      // Loose files first, then munged assets (rigid bodies and other bundles
      // exist only munged), as the program opens names.
      Rs_CreateAssetFilePool(true);
      instances = new Rs_InstanceMgr;
      instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
      instances->SetMungingEnabled(true);
      instances->GetIoMgr()->Start();
      instances->StartResourceThread();
    }
    if (players > 0) {
      // As a level begins: the prototypes, the shared script camera, then each
      // player with the camera options a setup without any gives.
      PrototypeRsMgr::LoadAllPrototypes();
      CameraManager::Instance().CreateScriptCamera();
      for (int p = 0; p < players; ++p) {
        Entity* player = Entity::Create(Name("Player"), sim.GetWorld(0));
        rules.GetPlayers().Add(EntityRef(player));
        CameraManager::Instance().AddPlayer(player, false, false, 1.0f, 1.0f);
      }
    }
    if (run) {
      log.SetThreshold(kLogCh_Lua, kLogLevel_ScriptSpam);
      OpenEffectProbe(L);
      if (LoadRunFile(L, runPath) != 0 || LuaLimitedCall(L, 0, 0, "luahost --run") != 0) {
        fprintf(stderr, "luahost: %s\n", lua_isstring(L, -1) ? lua_tostring(L, -1) : "error");
        status = 1;
      }
      lua_settop(L, 0);
    }
    if (players > 0) {
      CameraManager::Instance().ClearPlayerCameras();
      lua_getglobal(L, "AfterLevelEnd");
      if (lua_isfunction(L, -1) && status == 0) {
        if (LuaLimitedCall(L, 0, 0, "AfterLevelEnd") != 0) {
          fprintf(stderr, "luahost: %s\n", lua_isstring(L, -1) ? lua_tostring(L, -1) : "error");
          status = 1;
        }
      }
      lua_settop(L, 0);
    }
    for (int step = 0; step < steps && status == 0; ++step) {
      sim.GetWorld(0)->Step();
      lua_getglobal(L, "AfterStep");
      if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        continue;
      }
      lua_pushnumber(L, step + 1);
      if (LuaLimitedCall(L, 1, 0, "AfterStep") != 0) {
        fprintf(stderr, "luahost: %s\n", lua_isstring(L, -1) ? lua_tostring(L, -1) : "error");
        status = 1;
      }
      lua_settop(L, 0);
    }
    Console::Instance().Shutdown();
    app.ShutdownScripts();
    if (steps >= 0) {
      sim.Shutdown();
      SessionManager::Instance().RemoveSession(&session);
      SaveQueue::Get().DeleteLeaderboard();
      instances->UnloadTypes(kRsCat_All, false);
      instances->Shutdown();
      delete instances;
      Rs_FreeAssetFilePool();
    }
  }
  log.RemoveListener(nullptr, &ToStderr);
  if (status == 0 && g_errors.load() > 0)
    return tool::Fail("%s: %d error%s logged (see above)", dataDir, g_errors.load(),
                      g_errors.load() == 1 ? "" : "s");
  return status;
}
