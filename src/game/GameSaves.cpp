/*
 * Gives scripts their functions for missions, respawning and save states, and owns the game
 * profile that the saves pass through. InstallGameSaves creates the profile and hooks the rules up
 * to the fade and mission lookup here; RemoveGameSaves undoes both. A saved state travels as text:
 * RecordCheckpoint fills the rules' auto-save text, the write functions queue that text, and the
 * load functions read text back for RestoreSaveState. Each use of the save queue by a script
 * function happens under the profile's lock. Script functions check their argument count first and
 * return nothing when it is wrong.
 */
#include "game/GameSaves.h"

#include <lua.hpp>

#include <cmath>
#include <mutex>

#include "core/Log.h"
#include "game/GameLevelList.h"
#include "reflect/RTTIPrototype.h"
#include "scene/RenderTargetSet.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "cutscene/CutsceneManager.h"
#include "world/Entity.h"
#include "rules/GameProfile.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "rules/Mission.h"
#include "rules/SaveFile.h"
#include "rules/SaveGameData.h"
#include "world/sync/SetupData.h"

namespace {

// Owned here, from InstallGameSaves to RemoveGameSaves. While it is null, the script functions
// that write or load files do nothing.
GameProfile* g_profile = nullptr;
// Borrowed from the caller of InstallGameSaves and never deleted here, so it has to outlive the
// fade hook.
RenderTargetSet* g_targets = nullptr;

// The fade of a reload on death: dark when the countdown ends.
void StartReloadFade(float holdSeconds, float ratePerSecond) {
  // Logged ahead of the null test, so the fade leaves a trace even with no targets to darken.
  Log::Get().Printf(kLogCh_All, kLogLevel_Info, "reload fade: dark after %g s, at %g a second",
                    double(holdSeconds), double(ratePerSecond));
  if (!g_targets) return;
  g_targets->fadeToBlack = true;
  // Keeps the longer hold: asked for 1.5 seconds with 2 already set, it stays at 2.
  if (g_targets->holdTime < holdSeconds) g_targets->holdTime = holdSeconds;
  g_targets->fadeRate = ratePerSecond;
}

// The level list's mission script of the setup's level, else its mission entry's.
bool LevelMissionName(const SetupData& setup, String& out) {
  // Writes out only when it returns true. No list, no game setup, an unknown level and an empty
  // script all give false.
  const GameLevelList* list = GameLevelList::Get();
  if (!list || !setup.game) return false;
  if (const LevelInfo* level = list->FindLevel(uint32_t(setup.game->levelId)))
    if (level->luaScript.Length() > 0) {
      out = level->luaScript;
      return true;
    }
  return false;
}

GameRules* Rules() { return GameRules::Active(); }

// -1 stands for no team, whether the entity is null or has no CoTeam.
int TeamOf(const Entity* entity) {
  const CoTeam* team = entity ? entity->GetComponent<CoTeam>() : nullptr;
  return team ? int(team->GetTeam()) : -1;
}

// The entity's place among the rules' players, or -1.
int PlayerIndexOf(GameRules& rules, const Entity* entity) {
  // Stays -1 unless FindPlayerIndex writes a place.
  int index = -1;
  rules.FindPlayerIndex(&index, entity);
  return index;
}

// A mission that could not be started reaches the script as nil, whereas wrong arguments return no
// value at all.
void PushMission(lua_State* L, Mission* mission) {
  if (mission) RTTIObjectGlue::PushToScript(mission, L);
  else lua_pushnil(L);
}

// ---- Missions ----

int StartMainMission(lua_State* L) {
  // Takes a name, a number and an optional text. Lua counts numbers as strings in lua_isstring, so
  // a numeric name passes as well.
  const int n = lua_gettop(L);
  if (n < 2 || n > 3 || !lua_isstring(L, 1) || !lua_isnumber(L, 2)) return 0;
  GameRules* rules = Rules();
  Mission* root = rules ? rules->GetRootMission() : nullptr;
  if (!root) return 0;
  const char* name = lua_tostring(L, 1);
  // A main mission whose code is already in the tree is not started a second time.
  if (root->FindByCode(Name(name))) return 0;
  // The script sits in a folder of its own name: "harbour" becomes "harbour/harbour".
  const String path = String::Formatted("%s/%s", name, name);
  // A third argument that is no string is treated as if it had been left out.
  const char* argument = n == 3 && lua_isstring(L, 3) ? lua_tostring(L, 3) : nullptr;
  PushMission(L, root->StartChild(path.CStr(), int32_t(lua_tonumber(L, 2)), argument));
  return 1;
}

// Unlike StartMainMission, uses the name unchanged as the path, passes 0 and no argument text, and
// can start the mission under a given parent.
int StartMission(lua_State* L) {
  const int n = lua_gettop(L);
  if (n < 1 || n > 2 || !lua_isstring(L, 1)) return 0;
  GameRules* rules = Rules();
  Mission* root = rules ? rules->GetRootMission() : nullptr;
  if (!root) return 0;
  const Name name(lua_tostring(L, 1));
  if (root->FindByName(name)) return 0;
  Mission* parent = root;
  // A missing or nil parent means the root. Anything else must be a Mission, or the call is
  // reported as misuse and starts nothing.
  if (n == 2 && !lua_isnil(L, 2)) {
    parent = static_cast<Mission*>(LuaGetRTTIObject(L, 2, Mission::StaticType()));
    if (!parent) return ReportScriptMisuse("game.StartMission", "the parent is no mission");
  }
  PushMission(L, parent->StartChild(name.CStr(), 0, nullptr));
  return 1;
}

int EndAllMissions(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  GameRules* rules = Rules();
  // Ends the missions below the root; the root itself is not ended here.
  if (rules && rules->GetRootMission()) rules->GetRootMission()->EndAllChildren();
  return 0;
}

int AbortableMission(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  GameRules* rules = Rules();
  // Gives false, not nothing, when no rules are active, so a script can test the result directly.
  lua_pushboolean(L, rules && rules->CanAbortCurrentMission() &&
                         !CutsceneManager::Instance().IsCutscenePlaying());
  return 1;
}

int AbortCurrentMission(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  GameRules* rules = Rules();
  Mission* leaf =
      rules && rules->GetRootMission() ? rules->GetRootMission()->FindRunningLeaf() : nullptr;
  // The leaf needs a parent and a grandparent. In root > main > step the step can be cancelled,
  // but a main mission directly under the root cannot. There must also be a checkpoint text.
  if (leaf && leaf->GetParent() && leaf->GetParent()->GetParent() &&
      rules->GetCheckpointText().Length() > 0)
    leaf->Cancel();
  return 0;
}

int IsMissionComplete(lua_State* L) {
  if (lua_gettop(L) != 1 || !lua_isstring(L, 1)) return 0;
  GameRules* rules = Rules();
  lua_pushboolean(L, rules && rules->IsMissionComplete(Name(lua_tostring(L, 1))));
  return 1;
}

int IsMainMissionRunning(lua_State* L) {
  if (lua_gettop(L) != 1 || !lua_isstring(L, 1)) return 0;
  GameRules* rules = Rules();
  Mission* root = rules ? rules->GetRootMission() : nullptr;
  lua_pushboolean(L, root && root->FindByCode(Name(lua_tostring(L, 1))));
  return 1;
}

// Leaving out the second argument counts as false.
int SetMissionComplete(lua_State* L) {
  const int n = lua_gettop(L);
  if (n < 1 || n > 2 || !lua_isstring(L, 1)) return 0;
  if (GameRules* rules = Rules())
    rules->SetMissionCompleted(Name(lua_tostring(L, 1)), n == 2 && lua_toboolean(L, 2));
  return 0;
}

int ClearCompletedMissions(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  if (GameRules* rules = Rules()) rules->ClearCompletedMissions();
  return 0;
}

int PrintMissionTree(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  GameRules* rules = Rules();
  String text;
  if (rules && rules->GetRootMission()) rules->GetRootMission()->Print(text);
  LOG_INFO(kLogCh_Game, "missions:\n%s", text.CStr());
  return 0;
}

int DumpMissionsCompleted(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  GameRules* rules = Rules();
  if (!rules) return 0;
  // A scratch copy of both lists, let go at once: nothing is printed.
  Array<Name> scratch{kMem_Temp1};
  for (const Name& name : rules->GetCompletedPrimaryMissions()) scratch.Add(name);
  for (const Name& name : rules->GetCompletedSecondaryMissions()) scratch.Add(name);
  return 0;
}

// ---- Respawn ----

int RemoveAllRespawners(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  if (GameRules* rules = Rules()) rules->RemoveAllRespawners();
  return 0;
}

// Expects the entity, a delay and then x, y and z.
int RegisterEntityForRespawn(lua_State* L) {
  if (lua_gettop(L) != 5) return 0;
  ScriptArgs a(L, "game.RegisterEntityForRespawn");
  GameRules* rules = Rules();
  Entity* entity = a.EntityAt(1);
  float delay = 0.f;
  vec3 at;
  // Every argument is read before anything is registered, so one bad value cannot leave an entity
  // registered without its respawn point.
  if (!rules || !entity || !a.FloatAt(2, &delay) || !a.FloatAt(3, &at.x) || !a.FloatAt(4, &at.y) ||
      !a.FloatAt(5, &at.z))
    return 0;
  // The same index goes to both calls below, tying the point to the registration. It is -1 for an
  // entity that is no player.
  const int player = PlayerIndexOf(*rules, entity);
  rules->RegisterForRespawn(entity, player, delay, false);
  // The point takes the entity's type name and team, but not its facing: the rotation is always
  // identity.
  rules->SetRespawnPoint(at, quat::kIdentity, entity->GetType()->GetName(), TeamOf(entity), player);
  return 0;
}

int DeRegisterEntityForRespawn(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  ScriptArgs a(L, "game.DeRegisterEntityForRespawn");
  GameRules* rules = Rules();
  if (Entity* entity = rules ? a.EntityAt(1) : nullptr) rules->DeregisterForRespawn(entity);
  return 0;
}

int DeRegisterPrototypeForRespawn(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  GameRules* rules = Rules();
  if (!rules) return 0;
  Name name;
  // Tests the exact type, because lua_isstring would also let a number through as a name.
  if (lua_type(L, 1) == LUA_TSTRING) name = Name(lua_tostring(L, 1));
  else if (auto* prototype = static_cast<RTTIPrototype*>(LuaGetRTTIObject(L, 1, nullptr)))
    name = prototype->GetClassName();
  // The name stays empty when the argument gave neither a string nor a prototype, and then nothing
  // is deregistered.
  if (!name.IsEmpty()) rules->DeregisterPrototypeForRespawn(name);
  return 0;
}

int SetRespawnPointPosition(lua_State* L) {
  if (lua_gettop(L) != 4) return 0;
  ScriptArgs a(L, "game.SetRespawnPointPosition");
  GameRules* rules = Rules();
  Entity* player = rules ? a.EntityAt(1) : nullptr;
  vec3 at;
  // A coordinate that cannot be read leaves the old respawn position untouched.
  if (!player || !a.FloatAt(2, &at.x) || !a.FloatAt(3, &at.y) || !a.FloatAt(4, &at.z)) return 0;
  rules->SetPlayerRespawnPosition(PlayerIndexOf(*rules, player), at);
  return 0;
}

int SetRespawnPointEntity(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  ScriptArgs a(L, "game.SetRespawnPointEntity");
  GameRules* rules = Rules();
  Entity* player = rules ? a.EntityAt(1) : nullptr;
  Entity* place = player ? a.EntityAt(2) : nullptr;
  // place is non-null only if rules and player are too, so this one test covers all three.
  if (place) rules->SetPlayerRespawnPositionAtEntity(place, PlayerIndexOf(*rules, player));
  return 0;
}

int SetRespawnPointAtCurrentPosition(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  ScriptArgs a(L, "game.SetRespawnPointAtCurrentPosition");
  GameRules* rules = Rules();
  // The entity serves as both the player and the place. Its position is taken by this call, so
  // later movement needs another one.
  if (Entity* player = rules ? a.EntityAt(1) : nullptr)
    rules->SetPlayerRespawnPositionAtEntity(player, PlayerIndexOf(*rules, player));
  return 0;
}

int SetAllPlayerLoadCheckPointOnDeath(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  GameRules* rules = Rules();
  if (!rules) return 0;
  // Lua truth: only nil and false turn reloading off, so a script passing 0 turns it on.
  const bool reload = lua_toboolean(L, 1);
  // Passes over player slots that have no entity at the moment.
  for (uint32_t i = 0; i < rules->GetPlayers().Count(); ++i)
    if (Entity* player = rules->GetPlayerEntity(int(i)))
      rules->SetLoadCheckpointOnDeath(player, int(i), reload);
  return 0;
}

int SetLoadCheckpointOnDeath(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  ScriptArgs a(L, "game.SetLoadCheckpointOnDeath");
  GameRules* rules = Rules();
  if (Entity* entity = rules ? a.EntityAt(1) : nullptr)
    rules->SetLoadCheckpointOnDeath(entity, PlayerIndexOf(*rules, entity), lua_toboolean(L, 2));
  return 0;
}

int IsPositionWithinActiveVolume(lua_State* L) {
  if (lua_gettop(L) != 3) return 0;
  ScriptArgs a(L, "game.IsPositionWithinActiveVolume");
  vec3 at;
  if (!a.FloatAt(1, &at.x) || !a.FloatAt(2, &at.y) || !a.FloatAt(3, &at.z)) return 0;
  GameRules* rules = Rules();
  // With no rules there is no volume to leave, so every position counts as inside.
  lua_pushboolean(L, !rules || rules->IsPositionWithinActiveVolume(at));
  return 1;
}

// ---- Save states ----

int RecordCheckpoint(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  GameRules* rules = Rules();
  if (!rules) return 0;
  // The state is gathered in a local and kept as the rules' auto-save text. Nothing is queued for
  // writing until WriteAutoSave or WriteSaveGame.
  SaveGameData data;
  rules->FillSaveGameData(data, true);
  rules->StoreSaveText(rules->GetAutoSaveText(), data);
  return 0;
}

int WriteAutoSave(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  GameRules* rules = Rules();
  if (!rules || !g_profile) return 0;
  std::lock_guard<std::mutex> hold(g_profile->Lock());
  // Stops an empty state from being queued in place of a real save.
  if (rules->GetAutoSaveText().Length() == 0) {
    LOG_WARN(kLogCh_Game, "game.WriteAutoSave: no save state recorded yet");
    return 0;
  }
  // Runs with the lock still held, as hold lasts until the function returns.
  QueueAutoSave(rules->GetAutoSaveText(), g_profile->GetSaveQueue());
  return 0;
}

int LoadAutoSave(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  GameRules* rules = Rules();
  if (!rules || !g_profile) return 0;
  bool read;
  {
    // The inner block ends the lock before RestoreSaveState, so the restore does not run while
    // holding the profile.
    std::lock_guard<std::mutex> hold(g_profile->Lock());
    read = ReadAutoSave(g_profile->GetSaveQueue(), rules->GetAutoSaveText());
  }
  // Passes a copy, so the text being restored stays whole even if the restore rewrites the rules'
  // own text. A failed read restores nothing.
  if (read) rules->RestoreSaveState(String(rules->GetAutoSaveText()));
  return 0;
}

int WriteSaveGame(lua_State* L) {
  if (lua_gettop(L) != 1 || !lua_isstring(L, 1)) return 0;
  GameRules* rules = Rules();
  if (!rules || !g_profile) return 0;
  std::lock_guard<std::mutex> hold(g_profile->Lock());
  // Saves the rules' auto-save text, not the present moment; a script that wants the present state
  // calls RecordCheckpoint first.
  QueueNamedSave(lua_tostring(L, 1), g_profile->GetSaveQueue(), rules->GetAutoSaveText());
  return 0;
}

int LoadSaveGame(lua_State* L) {
  if (lua_gettop(L) != 1 || !lua_isstring(L, 1)) return 0;
  GameRules* rules = Rules();
  if (!rules || !g_profile) return 0;
  String text;
  bool read;
  {
    std::lock_guard<std::mutex> hold(g_profile->Lock());
    // Reads into a local, so loading a named save does not itself overwrite the rules' auto-save
    // text as LoadAutoSave does.
    read = ReadNamedSave(text, g_profile->GetSaveQueue(), lua_tostring(L, 1));
  }
  if (read) rules->RestoreSaveState(text);
  return 0;
}

int RestoreLastCheckpoint(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  // Works from the text in memory, so it needs no profile and reads no save.
  if (GameRules* rules = Rules()) rules->RestoreSaveState(String(rules->GetAutoSaveText()));
  return 0;
}

int RequestCheckpointLoad(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  if (GameRules* rules = Rules()) rules->RequestRestore(false, true);
  return 0;
}

// Needs neither rules nor a profile, unlike the other save functions.
int ClearSaveGames(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  DeleteAllSaves();
  return 0;
}

// Scripts reach only the functions listed here, each under its library and name; a new one needs
// its row as well as its definition.
constexpr ScriptBinding kBindings[] = {
    {"game", "StartMainMission", &StartMainMission},
    {"game", "StartMission", &StartMission},
    {"game", "EndAllMissions", &EndAllMissions},
    {"game", "AbortableMission", &AbortableMission},
    {"game", "AbortCurrentMission", &AbortCurrentMission},
    {"game", "IsMissionComplete", &IsMissionComplete},
    {"game", "IsMainMissionRunning", &IsMainMissionRunning},
    {"game", "SetMissionComplete", &SetMissionComplete},
    {"game", "ClearCompletedMissions", &ClearCompletedMissions},
    {"game", "PrintMissionTree", &PrintMissionTree},
    {"game", "RemoveAllRespawners", &RemoveAllRespawners},
    {"game", "RegisterEntityForRespawn", &RegisterEntityForRespawn},
    {"game", "DeRegisterEntityForRespawn", &DeRegisterEntityForRespawn},
    {"game", "DeRegisterPrototypeForRespawn", &DeRegisterPrototypeForRespawn},
    {"game", "SetRespawnPointPosition", &SetRespawnPointPosition},
    {"game", "SetRespawnPointEntity", &SetRespawnPointEntity},
    {"game", "SetRespawnPointAtCurrentPosition", &SetRespawnPointAtCurrentPosition},
    {"game", "SetAllPlayerLoadCheckPointOnDeath", &SetAllPlayerLoadCheckPointOnDeath},
    {"game", "SetLoadCheckpointOnDeath", &SetLoadCheckpointOnDeath},
    {"game", "IsPositionWithinActiveVolume", &IsPositionWithinActiveVolume},
    {"game", "RecordCheckpoint", &RecordCheckpoint},
    {"game", "WriteAutoSave", &WriteAutoSave},
    {"game", "LoadAutoSave", &LoadAutoSave},
    {"game", "WriteSaveGame", &WriteSaveGame},
    {"game", "LoadSaveGame", &LoadSaveGame},
    {"game", "RestoreLastCheckpoint", &RestoreLastCheckpoint},
    {"game", "RequestCheckpointLoad", &RequestCheckpointLoad},
    {"game", "ClearSaveGames", &ClearSaveGames},
    {"debug", "DumpMissionsCompleted", &DumpMissionsCompleted},
};

}  // namespace

// Pair each call with RemoveGameSaves, since the profile pointer is simply set anew here.
void InstallGameSaves(RenderTargetSet* targets) {
  g_targets = targets;
  g_profile = new (kMem_Gameplay) GameProfile;
  RemoveUnfinishedSaves();
  {
    std::lock_guard<std::mutex> hold(g_profile->Lock());
    // A first run has no options file: the defaults stand, quietly.
    if (SaveFile::Exists("prefs.sav"))
      ReadPrefsSave(g_profile->GetOptions(), g_profile->GetSaveQueue());
  }
  // Handed over only after the options are read, so the session manager never gets a profile still
  // waiting for its stored options.
  SessionManager::Instance().SetGameProfile(g_profile);
  GameRules::SetFadeHook(&StartReloadFade);
  GameRules::SetMissionNameLookup(&LevelMissionName);
}

void RemoveGameSaves() {
  // The hooks go first, and even when there is no profile, so the rules cannot call into this code
  // once the rest is gone.
  GameRules::SetFadeHook(nullptr);
  GameRules::SetMissionNameLookup(nullptr);
  if (!g_profile) return;
  // Has to run while the profile still exists, because the save queue belongs to it.
  g_profile->FlushSaveQueue();
  // Drops the session manager's pointer before the delete, which would otherwise leave it
  // dangling.
  SessionManager::Instance().SetGameProfile(nullptr);
  delete g_profile;
  g_profile = nullptr;
  g_targets = nullptr;
}

// May be called at any time; without a profile it does nothing.
void UpdateGameSaves() {
  if (g_profile) g_profile->Update();
}

// Does not depend on InstallGameSaves: the bound functions look for the rules and the profile each
// time they are called.
void BindGameSaveScriptFunctions() {
  // A second start-up in one process finds them bound already.
  for (const ScriptBinding& binding : kBindings)
    BindScriptFunction(binding.library, binding.name, binding.function);
}
