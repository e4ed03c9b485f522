/*
 * Runs one game from the start of a level to its unloading and steps it in between. BeginLevel
 * reads a named save if one is given, loads the level, spawns the players, notes their respawn
 * points and starts the missions; EndLevel takes the level down again. In play, WorldTick passes
 * world 0's step to Tick, which runs the script tick, waiting restores, the navigation tracker,
 * hints and effects, the respawners and the auto save in that order. The save hooks, level lookups
 * and script state are process-wide, so every rules object sees the same ones.
 */
#include "rules/GameRules.h"

#include <lua.hpp>

#include <cstring>

#include "core/Log.h"
#include "physics/PhysicsWorld.h"
#include "resources/File.h"
#include "resources/RsRef.h"
#include "world/EffectServices.h"
#include "world/CoControllerAgent.h"
#include "world/CoTransform.h"
#include "cutscene/CutsceneManager.h"
#include "world/Entity.h"
#include "world/GameSession.h"
#include "rules/GameProfile.h"
#include "rules/HUD.h"
#include "rules/Mission.h"
#include "rules/SaveGameData.h"
#include "world/ScriptCall.h"
#include "world/CoTeam.h"
#include "world/InputStreams.h"
#include "world/NavigationTracker.h"
#include "world/PlayerGamepads.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "rules/StatTable.h"
#include "world/components/CoPlayerStart.h"
#include "world/level/LevelData.h"
#include "world/TerrainServices.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/GatewayInputStream.h"
#include "world/sync/SetupData.h"

// ---- Hints ----

Hint::Hint(const Name& name, float onInterval, float offInterval)
    : m_name(name), m_onInterval(onInterval), m_offInterval(offInterval) {}

// The timer starts at 0, so a polling hint is tested on its first update. After a test it is set
// afresh, to the on interval when the condition held and to the off interval when not; time
// overshot is not carried over. A hint neither active nor polling does not even count down.
void Hint::Update(float dt) {
  if (!m_active && !m_polling) return;
  m_timer -= dt;
  if (m_timer > 0.f) return;
  m_active = TestCondition();
  m_timer = m_active ? m_onInterval : m_offInterval;
}

// The list owns the hints; the name table and m_current only point at them.
HintSystem::~HintSystem() {
  for (Hint* hint : m_hints) delete hint;
}

// After a false return for a used name the caller's pointer is dead, so it must not be touched
// again. The list and the name table must gain their entries together: the list drives the
// updates, the table the lookups by name.
bool HintSystem::AddHint(Hint* hint) {
  if (!hint) return false;
  if (m_byName.Contains(hint->m_name)) {
    LOG_ERROR(kLogCh_Game, "hint '%s' added twice; the second is dropped", hint->m_name.CStr());
    delete hint;
    return false;
  }
  m_hints.Add(hint);
  m_byName.Insert(hint->m_name, hint);
  return true;
}

Hint* HintSystem::FindHint(const Name& name) const {
  const auto* entry = m_byName.Find(name);
  return entry ? entry->value : nullptr;
}

void HintSystem::Update(float dt, double gameTime) {
  if (!m_enabled) return;
  if (m_current) {
    m_displayTimer -= dt;
    if (m_displayTimer < 0.f) m_current = nullptr;
  }
  // During a cutscene no hint is polled and no hint timer runs, so show-once requests wait until
  // it ends. The display timer above has already been counted down, so a hint on display still
  // goes away on time.
  if (CutsceneManager::Instance().IsCutscenePlaying()) return;
  Hint* candidate = nullptr;
  for (Hint* hint : m_hints) {
    if (!hint->m_enabled) continue;
    hint->Update(dt);
    // While a hint is on display the others go on polling their conditions, but none is chosen and
    // their show-once requests are kept.
    if (m_current) continue;
    if (!candidate && (hint->m_active || hint->m_showOnce)) candidate = hint;
    // A request lasts for one choice. With A and B both requested and A earlier in the list, A is
    // shown and B's request is dropped; B must be asked for again.
    hint->m_showOnce = false;
  }
  if (!candidate) return;
  // No player profile or HUD exists yet: every chosen hint is shown.
  m_current = candidate;
  m_displayTimer = kDisplaySeconds;
  // Being shown uses up the active state. With m_polling set, the condition is tested again once
  // the off interval has run; without it the hint stays quiet until it is made active or requested
  // anew.
  candidate->m_active = false;
  candidate->m_showOnce = false;
  candidate->m_timer = candidate->m_offInterval;
  candidate->m_lastShown = gameTime;
}

void HintSystem::EnableHint(const Name& name) {
  if (Hint* hint = FindHint(name)) hint->m_enabled = true;
}

// A hint already on display keeps its remaining time; disabling only leaves it out of the polling
// and of later choices.
void HintSystem::DisableHint(const Name& name) {
  if (Hint* hint = FindHint(name)) {
    hint->m_enabled = false;
    hint->m_showOnce = false;
  }
}

void HintSystem::DisableAllHints() {
  for (Hint* hint : m_hints) {
    hint->m_enabled = false;
    hint->m_showOnce = false;
  }
}

void HintSystem::ActivateHintOnce(const Name& name) {
  Hint* hint = FindHint(name);
  if (hint && hint->m_enabled) hint->m_showOnce = true;
}

// ---- GameRules ----

GameRules::GameRules() : m_lastSave(new (kMem_Gameplay) SaveGameData) {}

// The cast is unchecked: a session given rules of another class would break every caller.
GameRules* GameRules::Active() {
  return static_cast<GameRules*>(SessionManager::Instance().GetActiveRules());
}

GameRules* GameRules::Of(GameSession* session) {
  return session ? static_cast<GameRules*>(session->GetRules()) : nullptr;
}

// Find answers with an index, so a hit at the front is 0 and only a negative answer is a miss.
bool GameRules::IsMissionComplete(const Name& mission) const {
  return m_completedPrimary.Find(mission) >= 0 || m_completedSecondary.Find(mission) >= 0;
}

GameRules::~GameRules() {
  // The game is torn down: no effect of it plays on.
  EffectServices::ClearAll();
  // Passing null deletes the tracker held, and SetRootMission(nullptr) below does the same for the
  // root mission. Both run in the body, while the members they may use still exist.
  SetNavigationTracker(nullptr);
  EndTeams();
  RemoveAllRespawners();
  SetRootMission(nullptr);
  delete m_lastSave;
  m_respawnPoints.Clear();
  m_players.Clear();
}

// The warning for missing rules data and the errors for a failed load or lookup are kept apart, so
// the log tells which step failed. Callers must be ready for null.
const TutorialCard* GameRules::FindTutorialCard(const Name& name) {
  const char* card = name.IsEmpty() ? "" : name.CStr();
  if (m_tutorialCardSet.IsNull()) {
    LOG_WARN(kLogCh_Game, "tutorial card \"%s\" not found: the rules hold no tutorial-card set",
             card);
    return nullptr;
  }
  // The name is taken from the handle before Get, so that a set which fails to load can still be
  // named in the log. It is made non-null because %s must not be given a null pointer.
  const char* setName = RsRef<TutorialCardSet>::GetShortName(m_tutorialCardSet.GetHandle());
  if (!setName) setName = "";
  const TutorialCardSet* set = m_tutorialCardSet.Get();
  if (!set) {
    LOG_ERROR(kLogCh_Game, "tutorial card \"%s\" not found: the set \"%s\" did not load", card,
              setName);
    return nullptr;
  }
  const TutorialCard* found = set->FindCard(name);
  if (!found)
    LOG_ERROR(kLogCh_Game, "tutorial card \"%s\" is not in the set \"%s\"", card, setName);
  return found;
}

void GameRules::SetNavigationTracker(NavigationTracker* tracker) {
  // Setting the tracker already held must do nothing: the delete below would otherwise leave the
  // member pointing at freed memory.
  if (tracker == m_navigationTracker) return;
  delete m_navigationTracker;
  m_navigationTracker = tracker;
}

void GameRules::Update(float dt) {
  const SimWorld* world = SimulationManager::Instance().GetWorld(WORLD_Game);
  m_hints.Update(dt, world ? world->GetSimulationTime() : 0.0);
  // The effects of every world advance with world 0's step.
  EffectServices::Tick(dt);
}

// ---- Services of other issues ----

namespace {

// A null save hook makes the rules run their own method instead, such as RestoreSaveState or
// SaveProgress.
RulesSaveHooks g_saveHooks;
// Borrowed, not owned: whoever closes the Lua state must first set this to null, since each step
// calls into it.
lua_State* g_scriptState = nullptr;
GameRules::LevelPathLookup g_levelLookup = nullptr;
GameRules::LevelNameLookup g_levelNameLookup = nullptr;

GameSession* ActiveSession() { return SessionManager::Instance().GetActiveSession(); }

// Resolving gives an empty string for a path that leads nowhere, which is the test used here.
bool FileResolves(const char* path) {
  String resolved;
  File::ResolveToString(String(path), &resolved);
  return resolved.Length() > 0;
}

// Every occurrence of `pattern` replaced, scanning on after each replacement.
String ReplaceAll(const String& text, const char* pattern, const char* replacement) {
  // The pattern must not be empty: strstr would then match at the same spot forever. Replaced text
  // is not scanned again, so a replacement that contains the pattern cannot loop.
  const size_t patternLength = strlen(pattern);
  String out;
  const char* at = text.CStr();
  while (const char* hit = strstr(at, pattern)) {
    out.Append(at, int(hit - at));
    out.Append(replacement);
    at = hit + patternLength;
  }
  out.Append(at);
  return out;
}

}  // namespace

// The ground under the point in world 0, when there is ground.
bool GameRules::GroundHeightAt(vec3 point, float* height) {
  // Physics is asked first and the terrain only when physics finds no ground or world 0 has none.
  // Use `height` only after a true return.
  SimWorld* world = SimulationManager::Instance().GetWorld(WORLD_Game);
  if (world && world->GetPhysicsWorld()) {
    vec3 normal{0.f, 1.f, 0.f};
    if (world->GetPhysicsWorld()->GetGroundHeightAndNormal(point, &normal, height)) return true;
  }
  return GetTerrainGroundHeight(point, height);
}

void GameRules::SetSaveHooks(const RulesSaveHooks& hooks) { g_saveHooks = hooks; }
void GameRules::SetScriptState(lua_State* L) { g_scriptState = L; }
void GameRules::SetLevelPathLookup(LevelPathLookup lookup) { g_levelLookup = lookup; }
void GameRules::SetLevelNameLookup(LevelNameLookup lookup) { g_levelNameLookup = lookup; }

// ---- Pausing ----

void GameRules::Pause() {
  // Each Pause pushes one pause, so it needs its own Unpause to release it.
  GameSession* session = ActiveSession();
  if (!session || session->IsNetworkGame()) return;
  session->PushPause(-1.f);
}

void GameRules::Unpause() {
  GameSession* session = ActiveSession();
  if (!session || session->IsNetworkGame() || !session->GetGateway()) return;
  session->PopPause(false);
}

void GameRules::OnEntityRespawned(Entity* oldEntity, Entity* newEntity, int team, bool flag) {
  (void)team;
  (void)flag;
  // The controllers have no respawn reaction yet; the player's input slot and
  // player handle follow the entity.
  if (!oldEntity || !newEntity) return;
  // The old entity is the key for both steps: its gamepad slot passes to the new one, then its
  // entry in m_players is found and overwritten. A pair with either one null changes nothing.
  PlayerGamepads::ReplaceEntity(oldEntity, newEntity);
  int player = -1;
  if (FindPlayerIndex(&player, oldEntity)) m_players[uint32_t(player)].Set(newEntity);
}

// ---- Notices ----

namespace {

// The display name of the player slot in the active game's setup; empty when none.
WString PlayerName(int player) {
  GameSession* session = ActiveSession();
  const SetupData* setup = session ? session->GetSetupData() : nullptr;
  const PlayerSetupData* entry = setup && player >= 0 ? setup->GetPlayer(player) : nullptr;
  return entry ? entry->name : WString();
}

// The system line codes are not loaded yet: their notices carry no line text.
constexpr int kNoSystemLineCode = -1;

}  // namespace

void GameRules::OnPlayerLeft(Entity* entity) {
  // Only an entity with a player controller gives a notice. If its index is not found, player
  // stays -1 and PlayerName gives an empty name, so the notice is still posted.
  if (!GetControllerPlayer(entity)) return;
  HUD* hud = GetLocalPlayerHUD();
  if (!hud) return;
  int player = -1;
  FindPlayerIndex(&player, entity);
  hud->PostNotice(kNoSystemLineCode, PlayerName(player), false);
}

void GameRules::ShowWaitNotice(int player) {
  Entity* entity = GetPlayerEntity(player);
  if (!GetControllerPlayer(entity)) return;
  if (HUD* hud = GetLocalPlayerHUD()) hud->PostNotice(kNoSystemLineCode, PlayerName(player), true);
}

// ---- The step ----

void GameRules::RunTestSystemTick(float dt) {
  lua_State* L = g_scriptState;
  if (!L) return;
  // The stack height is noted here and put back on each way out, so that running every step never
  // lets the Lua stack grow, whether the global is no function, the call fails or it succeeds.
  const int top = lua_gettop(L);
  // Raw: a metatable the script put on its globals is never run outside a call.
  lua_pushstring(L, kTestSystemTick);
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (lua_type(L, -1) != LUA_TFUNCTION) {
    lua_settop(L, top);
    return;
  }
  lua_pushnumber(L, lua_Number(dt));
  if (CallScriptFunction(L, 1, 0, kTestSystemTick) != 0) {
    const char* message = lua_tostring(L, -1);
    LOG_ERROR(kLogCh_Lua, "%s: %s", kTestSystemTick, message ? message : "(no message)");
  }
  lua_settop(L, top);
}

void GameRules::Tick(float dt) {
  RunTestSystemTick(dt);
  // Interactions, climate and particles have no rules-side state yet;
  // the world steps their components itself.
  if (m_restoreCheckpoint) {
    // The request is cleared before the restore runs, so one made during the restore survives for
    // the next step.
    m_restoreCheckpoint = false;
    // The rules' own restore gets a copy of the text, which stays whole even if the member is
    // overwritten while it is being read.
    if (g_saveHooks.restoreSaveState) g_saveHooks.restoreSaveState(*this, m_checkpointText);
    else RestoreSaveState(String(m_checkpointText));
  }
  // With both requests set, the checkpoint is restored first and the auto save after it, so the
  // auto save has the last word.
  if (m_restoreAutoSave) {
    m_restoreAutoSave = false;
    if (g_saveHooks.restoreSaveState) g_saveHooks.restoreSaveState(*this, m_autoSaveText);
    else RestoreSaveState(String(m_autoSaveText));
  }
  if (m_navigationTracker) m_navigationTracker->UpdateFromRules(*this);
  Update(dt);
  UpdateRespawners(dt);
  if (AutoSaveEnabled()) {
    // The countdown is reset to the full 300 seconds before saving, whatever the save's outcome,
    // so a failed save is tried again only a full interval later.
    m_autoSaveCountdown -= dt;
    if (m_autoSaveCountdown <= 0.f) {
      m_autoSaveCountdown = kAutoSaveSeconds;
      if (g_saveHooks.saveProgress) g_saveHooks.saveProgress(*this, 0);
      else SaveProgress(0, false, nullptr, nullptr);
    }
  }
}

void GameRules::WorldTick(SimWorld& world, float h) {
  if (world.GetNumber() != WORLD_Game) return;
  SessionManager& sessions = SessionManager::Instance();
  if (!sessions.IsGameActive()) return;
  if (GameRules* rules = GameRules::Active()) rules->Tick(h);
  // A replay shows it follows the recorded game line by line.
  const uint32_t tick = world.GetTotalTicks();
  // Ticks 0, 30, 60 and so on write a line, even when the active game has no rules. The hash is
  // worked out only on those ticks.
  if (tick % kHashLogTicks == 0)
    Log::Get().Printf(kLogCh_All, kLogLevel_Info, "world 0 tick %u hash %08x", tick,
                      world.ComputeStateHash());
}

// ---- The level sequence ----

void GameRules::GetDefaultLevel(String& out, const SetupData& setup) {
  out.Assign("");
  const int32_t id = setup.game ? setup.game->levelId : 0;
  // A lookup that fails may have written part of a path, so the result is emptied again.
  if (g_levelLookup && !g_levelLookup(id, out)) out.Assign("");
}

void GameRules::CreateCutsceneManager() { CutsceneManager::Instance().Reset(); }

void GameRules::DestroyCutsceneManager() { CutsceneManager::Instance().Reset(); }

void GameRules::RecordPlayerStats(const SetupData& setup) {
  const int local = SessionManager::Instance().GetLocalPlayerIndex();
  for (uint32_t i = 0; i < setup.players.Count(); ++i) {
    const PlayerSetupData* player = setup.players[i];
    if (!player || player->state != PlayerSetupData::kInGame) continue;
    // Team indices 0 and 1 are kTEAM_Player0 and kTEAM_Player1.
    const int64_t team = int64_t(player->team) + 1;
    StatTable::AppendPlayerValue(int(i), Name("PlayerName"), StatValue::Text(player->name));
    StatTable::AppendPlayerValue(int(i), Name("PlayerTeam"), StatValue::Int(team));
    // No network sessions yet: no peer identities to record.
    if (int(i) == local) StatTable::Global().Append(Name("MyTeam"), StatValue::Int(team));
  }
  int32_t lineCode = -1;
  const int32_t id = setup.game ? setup.game->levelId : 0;
  if (g_levelNameLookup && g_levelNameLookup(id, &lineCode))
    StatTable::Global().Append(Name("MapName"), StatValue::Int(lineCode));
}

// The order matters: the save text must be in m_autoSaveText before the missions start, the level
// must be in place before players look for their starts, and the respawn points are read from the
// spawned players.
void GameRules::BeginLevel(const SetupData& setup) {
  // A new setup starts with no effect of the last one.
  EffectServices::ClearAll();
  RecordPlayerStats(setup);
  OnBeginLevel(setup);
  m_respawnPoints.Clear();
  CreateCutsceneManager();
  bool loaded = false, loadFailed = false;
  const String& saveName = setup.game ? setup.game->saveName : setup.text;
  // Without a save name both flags stay false, a fresh start. With one, exactly one of them
  // becomes true, so StartLevelMissions can tell a failed read from no save at all.
  if (saveName.Length() > 0) {
    if (g_saveHooks.readNamedSave) {
      loaded = g_saveHooks.readNamedSave(saveName, m_autoSaveText);
    } else if (GameProfile* profile = GameProfile::Active()) {
      // The queue is shared with the profile's update, so the read holds the profile's lock. It is
      // a plain std::mutex: nothing called while it is held may lock it again. It is released at
      // the end of this branch, before the level loads.
      std::lock_guard<std::mutex> hold(profile->Lock());
      loaded = ReadNamedSave(m_autoSaveText, profile->GetSaveQueue(), saveName.CStr());
    } else {
      SaveWriteQueue queue;
      loaded = ReadNamedSave(m_autoSaveText, queue, saveName.CStr());
    }
    loadFailed = !loaded;
  }
  String path;
  GetDefaultLevel(path, setup);
  LoadLevel(loaded, path);
  SpawnPlayers(setup);
  SetRespawnPointsAtPlayers();
  if (g_saveHooks.startLevelMissions)
    g_saveHooks.startLevelMissions(*this, setup, loaded, loadFailed);
  else StartLevelMissions(setup, loaded, loadFailed);
  if (SimWorld* world = SimulationManager::Instance().GetWorld(WORLD_Game))
    world->FlushDeletedEntities();
  m_autoSaveCountdown = kAutoSaveSeconds;
  OnLevelStarted();
}

// Example: "Data\Scenes\a.dae" becomes "Data/Scenes/a.LevelData". If `exists` is null or says no,
// "Scenes/" is cut out and "Data/a.LevelData" is returned without a further check. A path that
// does not end in ".dae", in lower case, comes back untouched, backslashes included.
String GameRules::RewriteLevelPath(const String& path, bool (*exists)(const char* path)) {
  const uint32_t length = path.Length();
  // The length test must come first: the length is unsigned, so taking 4 from a shorter one would
  // wrap round and point far outside the text.
  if (length < 4 || strcmp(path.CStr() + length - 4, ".dae") != 0) return path;
  String slashed = path;
  for (uint32_t i = 0; i < length; ++i)
    if (slashed.CStr()[i] == '\\') slashed.Data()[i] = '/';
  String out = ReplaceAll(slashed, ".dae", ".LevelData");
  if (!exists || !exists(out.CStr())) out = ReplaceAll(out, "Scenes/", "");
  return out;
}

namespace {
// The active session's gateway carries a loading mark while the level loads, the
// players spawn and the level unloads.
void MarkGatewayLoading(bool on) {
  GameSession* session = ActiveSession();
  if (DeterministicGateway* gateway = session ? session->GetGateway() : nullptr)
    gateway->GetSyncManager().SetTickInProgress(on);
}

// Clears the mark on every road out of a load: a failed load leaves no gateway
// marked as loading for good.
struct GatewayLoadingMark {
  GatewayLoadingMark() { MarkGatewayLoading(true); }
  ~GatewayLoadingMark() { MarkGatewayLoading(false); }
};
}  // namespace

// The mark below covers every return of this method.
bool GameRules::LoadLevel(bool continueSave, const String& path) {
  const GatewayLoadingMark loading;
  const String resolved = RewriteLevelPath(path, &FileResolves);
  if (resolved.Length() == 0) {
    LOG_ERROR(kLogCh_Game, "no level to load: the level path is empty");
    return false;
  }
  RsRef<LevelData> reference;
  reference.SetName(resolved.CStr());
  // A path that names no level data, or data that does not load, leaves the
  // running level and its streams as they are.
  if (reference.IsNull() || !reference.Get()) {
    LOG_ERROR(kLogCh_Game, "level \"%s\" did not load", resolved.CStr());
    return false;
  }
  // The streams go before the level: the level's spawning may bind slots.
  // The program installs the gateway stream it reads local pads through.
  const GatewayStreamFactory gateway = GetGatewayStreamFactory();
  // World 0 takes its input through the gateway, the other worlds straight from a realtime stream.
  PlayerGamepads::SetStream(0, gateway ? gateway() : new (kMem_Gameplay) GatewayInputStream());
  for (int world = 1; world < PlayerGamepads::kWorldCount; ++world)
    PlayerGamepads::SetStream(world, new (kMem_Gameplay) RealtimeInputStream());
  // A continued save is put back by the missions' start (its restore places the player).
  (void)continueSave;
  if (!SimulationManager::Instance().LoadLevel(reference, nullptr)) {
    LOG_ERROR(kLogCh_Game, "level \"%s\" did not load", resolved.CStr());
    return false;
  }
  if (const LevelData* level = reference.Get())
    SetNavigationTracker(NavigationTracker::CreateForLevel(*level));
  OnLevelLoaded();
  Log::Get().Printf(kLogCh_Game, kLevelLoadedLevel, "!201 Level loaded.");
  return true;
}

void GameRules::FindPlayerStart(quat* rotation, vec3* position, int teamKey, int k) {
  float ground = 0.f;
  // A failed query may have left anything in `ground`, so it is set back to 0 and the fallback
  // start is then (0, 2, 0).
  if (!GroundHeightAt(vec3{0.f, 0.f, 0.f}, &ground)) ground = 0.f;
  *position = vec3{0.f, ground + 2.0f, 0.f};
  *rotation = quat::kIdentity;
  SimWorld* world = SimulationManager::Instance().GetWorld(WORLD_Game);
  if (!world) return;
  Array<Component*> starts(kMem_Temp1);
  SimWorld::CollectComponents(starts, *world, CoPlayerStart::StaticType());
  int seen = 0;
  for (Component* component : starts) {
    auto* start = static_cast<CoPlayerStart*>(component);
    if (int(start->m_team) != teamKey) continue;
    // Starts of the team are counted from 0: for k = 1 the first match is passed over and the
    // second one taken. A k beyond the last match leaves the fallback written above, as does a
    // start without a transform.
    if (seen++ != k) continue;
    if (auto* transform = start->GetOwner()->GetComponent<CoTransform>()) {
      *position = transform->GetWorldPosition();
      *rotation = transform->GetWorldRotation();
    }
    return;
  }
}

Entity* GameRules::SpawnPlayer(int, vec3, quat, const PlayerSetupData*, int, int32_t, int,
                               int32_t) {
  return nullptr;
}

// Players are placed in list order, and each is given the start of its team that matches its rank
// there, so two players of one team do not ask for the same start.
void GameRules::SpawnPlayers(const SetupData& setup) {
  const GatewayLoadingMark loading;
  auto takesPart = [](const PlayerSetupData* p) {
    return p && (p->state == PlayerSetupData::kInGame || p->state == 6);
  };
  int n = 0;
  for (const PlayerSetupData* player : setup.players)
    if (takesPart(player)) ++n;
  m_players.Clear();
  m_players.Reserve(uint32_t(n));
  const int local = SessionManager::Instance().GetLocalPlayerIndex();
  for (int i = 0; i < n; ++i) {
    const PlayerSetupData* player = setup.players[uint32_t(i)];
    if (!takesPart(player)) continue;
    // Setup teams 0 and 1 become team keys 1 and 2; a value other than 1 falls to key 1.
    const int teamKey = player->team == 1 ? 2 : 1;
    int indexInTeam = 0;
    // The rank counts all earlier entries of the same team, whether or not they take part. With
    // teams 0, 1, 0 the third player gets key 1 and rank 1, the second start of its team.
    for (int j = 0; j < i; ++j) {
      const PlayerSetupData* earlier = setup.players[uint32_t(j)];
      if ((earlier ? earlier->team : -1) == player->team) ++indexInTeam;
    }
    vec3 position;
    quat rotation;
    FindPlayerStart(&rotation, &position, teamKey, indexInTeam);
    Entity* entity =
        SpawnPlayer(teamKey, position, rotation, player, indexInTeam, 0, int(m_players.Count()), 0);
    if (entity) {
      float ground = 0.f;
      // The height of the start is replaced by that of the ground under it; where no ground is
      // found the start's own height stays.
      if (GroundHeightAt(position, &ground)) position.y = ground;
      if (auto* transform = entity->GetComponent<CoTransform>()) {
        transform->SetWorldPosition(position);
        transform->SetWorldRotation(rotation);
      }
      Log::Get().Printf(kLogCh_All, kLogLevel_Info, "player %d spawned at %g %g %g", i,
                        double(position.x), double(position.y), double(position.z));
    }
    // A null entity is added as well, so that the players after it keep their places in the list.
    m_players.Add(EntityRef(entity));
    PlayerGamepads::SetEntity(i, entity);
    if (i == local)
      if (CoControllerPlayer* controller = GetControllerPlayer(entity)) controller->CreateHUD();
  }
  // Entries past the first N are never visited; one in the game there has no entity.
  for (uint32_t i = uint32_t(n); i < setup.players.Count(); ++i)
    if (takesPart(setup.players[i]))
      LOG_WARN(kLogCh_Game,
               "player entry %u is in the game but lies past the first %d entries: no entity", i,
               n);
}

void GameRules::SetPlayerRespawnPoint(int player, vec3 position, quat rotation) {
  const Name kPlayer("Player");
  Entity* entity = GetPlayerEntity(player);
  const CoTeam* team = entity ? entity->GetComponent<CoTeam>() : nullptr;
  const int teamValue = team ? int(team->GetTeam()) : -1;
  // A point is known by player, name and team together. A match is moved in place, so repeated
  // calls do not grow the list; a player whose team has changed gets a second point and keeps the
  // old one. An entity without a team counts as team -1.
  for (RespawnPoint& point : m_respawnPoints)
    if (point.player == player && point.name == kPlayer && point.team == teamValue) {
      point.position = position;
      point.rotation = rotation;
      return;
    }
  RespawnPoint point;
  point.player = player;
  point.position = position;
  point.rotation = rotation;
  point.name = kPlayer;
  point.team = teamValue;
  m_respawnPoints.Add(point);
}

void GameRules::SetRespawnPointsAtPlayers() {
  for (uint32_t i = 0; i < m_players.Count(); ++i) {
    // Players without an entity or transform get no point of their own here.
    Entity* entity = m_players[i].Get();
    auto* transform = entity ? entity->GetComponent<CoTransform>() : nullptr;
    if (transform)
      SetPlayerRespawnPoint(int(i), transform->GetWorldPosition(), transform->GetWorldRotation());
  }
}

void GameRules::EndLevel() {
  // This hook runs while the level and its entities are still there; the one in UnloadLevel
  // follows, also before anything of the level is removed.
  OnLevelEnding();
  UnloadLevel();
  DestroyCutsceneManager();
}

void GameRules::UnloadLevel() {
  CutsceneManager::Instance().Reset();
  const GatewayLoadingMark loading;
  OnLevelUnloading();
  SetNavigationTracker(nullptr);
  // The gamepad slots let go of the players before the simulation unloads their entities; the
  // streams are dropped only once the level is gone.
  for (int i = 0; i < int(m_players.Count()); ++i) PlayerGamepads::SetEntity(i, nullptr);
  SimulationManager::Instance().UnloadLevel();
  for (int world = 0; world < PlayerGamepads::kWorldCount; ++world)
    PlayerGamepads::SetStream(world, nullptr);
}
