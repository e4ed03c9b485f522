#pragma once
// The game's rules: the level sequence, the players' spawns and respawns, the
// missions, the save states, the gameplay hints, the pause screen and the
// tutorial cards, over what world code asks of them (SessionRules: the players,
// the team records). The rules belong to a game session (GameSession.h).
// Main (simulation) thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Name.h"
#include "core/String.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "world/EntityRef.h"
#include "world/SoundHandle.h"
#include "cutscene/TutorialCardSet.h"
#include "world/SessionRules.h"
#include "world/WorldEnums.h"
#include "rules/PauseScreen.h"

class Entity;
class GameRules;
class GameSession;
class InputDataStream;
class Message;
class Mission;
class RTTIType;
class OutputDataStream;
class RespawnListener;
class SaveGameData;
class NavigationTracker;
class PlayerSetupData;
class SetupData;
class SimWorld;
struct lua_State;

// A short help text that switches itself on while its condition holds. The
// game's rules give the conditions; the base one never holds.
class Hint {
 public:
  Hint(const Name& name, float onInterval, float offInterval);
  virtual ~Hint() = default;
  virtual bool TestCondition() { return false; }
  // Polls the condition when it is active or polling and its timer ran out.
  void Update(float dt);

  Name m_name;
  LineCodeValue m_line;
  float m_onInterval;
  float m_offInterval;
  float m_timer = 0.f;
  double m_lastShown = -1.0;
  bool m_enabled = true;
  bool m_active = false;
  bool m_showOnce = false;
  bool m_polling = false;
};

class HintSystem {
 public:
  static constexpr float kDisplaySeconds = 4.0f;

  HintSystem() = default;
  // Deletes every hint, in list order.
  ~HintSystem();
  HintSystem(const HintSystem&) = delete;
  HintSystem& operator=(const HintSystem&) = delete;

  // Takes ownership; false (the hint deleted, logged) for a name already used.
  bool AddHint(Hint* hint);
  Hint* FindHint(const Name& name) const;
  // Shows at most one hint at a time, for kDisplaySeconds; no new one during a
  // cutscene that takes over the view. `gameTime` stamps the shown hint.
  void Update(float dt, double gameTime);

  void EnableHint(const Name& name);
  // Also drops its show-once request.
  void DisableHint(const Name& name);
  void DisableAllHints();
  // Only an enabled hint takes the request.
  void ActivateHintOnce(const Name& name);

  Hint* GetCurrent() const { return m_current; }
  float GetDisplayTimer() const { return m_displayTimer; }
  bool IsEnabled() const { return m_enabled; }
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  uint32_t GetHintCount() const { return m_hints.Count(); }

 private:
  Array<Hint*> m_hints{kMem_Gameplay};
  HashTable<Name, Hint*> m_byName{kMem_Gameplay};
  Hint* m_current = nullptr;
  float m_displayTimer = 0.f;
  bool m_enabled = true;
};

// Where an entity comes back after death. The empty name matches every
// prototype, "Player" marks a player's point; team and player -1 match all.
struct RespawnPoint {
  int player = -1;
  vec3 position{0.f, 0.f, 0.f};
  quat rotation{0.f, 0.f, 0.f, 1.f};
  Name name;
  int team = -1;
};

// One entity registered to come back after death.
struct Respawner {
  static constexpr float kAlive = 3.4028235e38f;
  Name prototypeName;
  int team = -1;
  int player = -1;
  EntityRef entity;
  Name domainName;
  float delay = 0.f;
  bool reload = false;
  float countdown = kAlive;
  int32_t spare = 0;
  RespawnListener* listener = nullptr;  // owned; on the entity's listeners while alive
};

// The services of the missions and saves that the rules call; a null one logs
// once that it is not built yet and does nothing.
struct RulesSaveHooks {
  // Reads the named save into `text`; false when it cannot.
  bool (*readNamedSave)(const String& name, String& text) = nullptr;
  // Restores the game from a save text.
  void (*restoreSaveState)(GameRules& rules, const String& text) = nullptr;
  void (*startLevelMissions)(GameRules& rules, const SetupData& setup, bool loaded,
                             bool loadFailed) = nullptr;
  // Kind 0 is the auto save.
  void (*saveProgress)(GameRules& rules, int kind) = nullptr;
};

class GameRules : public SessionRules {
 public:
  static constexpr float kAutoSaveSeconds = 300.f;
  static constexpr const char* kTestSystemTick = "TestSystem_Tick";
  // World 0's state hash is logged every this many ticks of a game.
  static constexpr uint32_t kHashLogTicks = 30;
  // The level of the "Game" line a loaded level writes.
  static constexpr int kLevelLoadedLevel = 3;

  GameRules();
  virtual ~GameRules();
  GameRules(const GameRules&) = delete;
  GameRules& operator=(const GameRules&) = delete;

  // The rules of the active session, or null. Every session's rules are the game's.
  static GameRules* Active();
  // The rules of a session, or null.
  static GameRules* Of(GameSession* session);

  HintSystem& GetHints() { return m_hints; }
  // True when the mission is in the completed primary or secondary list.
  bool IsMissionComplete(const Name& mission) const override;
  // Nothing when already in either list; else the statistic takes the list's
  // count and the name is appended.
  void SetMissionCompleted(const Name& mission, bool secondary);
  void ClearCompletedMissions();
  Array<Name>& GetCompletedPrimaryMissions() { return m_completedPrimary; }
  Array<Name>& GetCompletedSecondaryMissions() { return m_completedSecondary; }

  // ---- The game's operations ----
  virtual bool AutoSaveEnabled() { return true; }
  // A pause without time limit on the active session; nothing in a network game.
  virtual void Pause();
  // Releases one pause of the active session's gateway; nothing in a network game.
  virtual void Unpause();
  // The gateway removed the player of this entity: the local display queues a
  // notice with the leaving player's name.
  virtual void OnPlayerLeft(Entity* entity);
  // The local display shows at once that the game waits for this player.
  void ShowWaitNotice(int player);
  virtual void OnTeamSurrendered(int team) { (void)team; }
  // Every step: the hints.
  virtual void Update(float dt);
  // The old entity's controller hears the respawn, else the new one's.
  virtual void OnEntityRespawned(Entity* oldEntity, Entity* newEntity, int team, bool flag);
  virtual void OnLevelLoaded() {}
  virtual void OnLevelUnloading() {}
  virtual void OnLevelStarted() {}
  virtual void OnLevelEnding() {}
  // The level list entry's path of the setup's level id; empty when none.
  virtual void GetDefaultLevel(String& out, const SetupData& setup);
  virtual void OnBeginLevel(const SetupData& setup) { (void)setup; }
  virtual void CreateCutsceneManager();
  virtual void DestroyCutsceneManager();
  // Loads the level of the setup, spawns the players and starts the level.
  virtual void BeginLevel(const SetupData& setup);
  // Ends the level and unloads it.
  virtual void EndLevel();
  // Makes the entity of one player (the game's rules do); null here.
  virtual Entity* SpawnPlayer(int teamKey, vec3 position, quat rotation,
                              const PlayerSetupData* player, int indexInTeam, int32_t value,
                              int playerIndex, int32_t flags);

  // The statistics of the players in the game (name, team, identity) and the
  // level's name line code ("MapName", when the level list has the setup's
  // level) into the statistics tables.
  void RecordPlayerStats(const SetupData& setup);

  // ---- The level sequence ----
  // True when the level data resolved and the simulation took the level. Paths
  // ending ".dae" become their ".LevelData" file.
  bool LoadLevel(bool continueSave, const String& path);
  void SpawnPlayers(const SetupData& setup);
  // The k-th start of the team key in world 0's order, else (0, ground + 2, 0)
  // facing along the identity.
  void FindPlayerStart(quat* rotation, vec3* position, int teamKey, int k);
  void SetRespawnPointsAtPlayers();
  void SetPlayerRespawnPoint(int player, vec3 position, quat rotation);
  void UnloadLevel();
  const Array<RespawnPoint>& GetRespawnPoints() const { return m_respawnPoints; }
  void ClearRespawnPoints() { m_respawnPoints.Clear(); }

  // ---- Missions ----
  Mission* GetRootMission() const { return m_rootMission; }
  // The root becomes a new mission of that name (the old one deleted).
  void CreateRootMissionNamed(const char* name);
  // Adopts the mission (null: none) after deleting the old root.
  void SetRootMission(Mission* mission);
  // The root's scripts start (the mission tree's own start).
  virtual void StartMissions();
  virtual void OnRootMissionCreated(Mission* root, const SetupData& setup) {
    (void)root;
    (void)setup;
  }
  // Restores the save when one was loaded, else names and creates the root.
  void StartLevelMissions(const SetupData& setup, bool loaded, bool loadFailed);
  bool IsSkirmishMissionActive();
  bool CanAbortCurrentMission();

  // ---- Respawn ----
  void RegisterForRespawn(Entity* entity, int player, float delay, bool reload);
  void DeregisterForRespawn(Entity* entity);
  void DeregisterPrototypeForRespawn(const Name& prototype);
  void RemoveAllRespawners();
  void ReplaceRespawnEntity(Entity* oldEntity, Entity* newEntity);
  bool IsRegisteredForRespawn(const Entity* entity);
  bool IsAwaitingRespawn(const Entity* entity);
  Entity* RespawnNow(Entity* entity);
  void SetLoadCheckpointOnDeath(Entity* entity, int player, bool reload);
  void SetRespawnPoint(vec3 position, quat rotation, const Name& name, int team, int player);
  void SetPlayerRespawnPosition(int player, vec3 position);
  void SetPlayerRespawnPositionAtEntity(Entity* entity, int player);
  bool FindRespawnPoint(RespawnPoint* out, int team, const RTTIType* prototype, int player);
  // Last to first, so a removal never skips one.
  void UpdateRespawners(float dt);
  virtual void UpdateRespawn(uint32_t index, float dt);
  // A death of a registered entity starts its countdown.
  void OnRespawnerMessage(Respawner& respawner, Message* message);
  uint32_t GetRespawnerCount() const { return m_respawners.Count(); }
  const Respawner& GetRespawner(uint32_t index) const { return m_respawners[index]; }
  // The trigger volume the game is held in (none: everywhere is inside).
  void SetActiveVolume(Entity* volume) { m_activeVolume.Set(volume); }
  bool IsPositionWithinActiveVolume(vec3 position);
  // The screen fade a reload on death starts; the graphics install it.
  using FadeHook = void (*)(float holdSeconds, float ratePerSecond);
  static void SetFadeHook(FadeHook hook);

  // ---- Save states ----
  // Kinds: 0 periodic (the last save's place), 1 abort checkpoint, 2 mission
  // start, 3 mission complete (the player's place).
  void SaveProgress(int kind, bool toCheckpoint, const vec3* position, const quat* orientation);
  void FillSaveGameData(SaveGameData& data, bool fromPlayer);
  void StoreSaveText(String& target, const SaveGameData& data);
  // The save text of `data` (the text StoreSaveText stores).
  void BuildSaveText(String& out, const SaveGameData& data);
  bool SerializeSave(const SaveGameData& data, const char* fileName);
  bool WriteNamedSave(const vec3* position, int slot, const char* fileName, const char* description,
                      const quat* orientation);
  virtual float GetNamedSaveValue() { return 0.f; }
  void RestoreSaveState(const String& text);
  virtual void WriteSaveState(OutputDataStream& stream);
  virtual void ReadSaveState(InputDataStream& stream);
  virtual void WriteExtraSaveState(OutputDataStream& stream) { (void)stream; }
  virtual void ReadExtraSaveState(InputDataStream& stream) { (void)stream; }
  virtual void OnRestoreBegin() {}
  bool IsRestoring() const { return m_restoring || m_restoreAutoSave || m_restoreCheckpoint; }
  bool IsRestoreAutoSaveRequested() const { return m_restoreAutoSave; }
  const SaveGameData& GetLastSaveState() const { return *m_lastSave; }

  // ---- The step ----
  // One step of world 0 while a game is active.
  void Tick(float dt);
  // World 0's rules hook: the active game's rules' Tick, and every kHashLogTicks
  // ticks "world 0 tick T hash H".
  static void WorldTick(SimWorld& world, float h);
  // The game script state whose "TestSystem_Tick" runs each step (null: none).
  static void SetScriptState(lua_State* L);
  static void SetSaveHooks(const RulesSaveHooks& hooks);
  // The level list lookup GetDefaultLevel asks (the game installs it).
  using LevelPathLookup = bool (*)(int32_t levelId, String& out);
  static void SetLevelPathLookup(LevelPathLookup lookup);
  // The level list lookup of a level's name line code (the game installs it).
  using LevelNameLookup = bool (*)(int32_t levelId, int32_t* lineCode);
  static void SetLevelNameLookup(LevelNameLookup lookup);
  // The level list's mission script name of a setup (the game installs it).
  using MissionNameLookup = bool (*)(const SetupData& setup, String& out);
  static void SetMissionNameLookup(MissionNameLookup lookup);
  // The ".dae" rewrite of a level path; `exists` tells whether a file resolves.
  static String RewriteLevelPath(const String& path, bool (*exists)(const char* path));

  float GetAutoSaveCountdown() const { return m_autoSaveCountdown; }
  void SetAutoSaveCountdown(float seconds) { m_autoSaveCountdown = seconds; }
  String& GetAutoSaveText() { return m_autoSaveText; }
  String& GetCheckpointText() { return m_checkpointText; }
  void RequestRestore(bool checkpoint, bool autoSave) {
    m_restoreCheckpoint = checkpoint;
    m_restoreAutoSave = autoSave;
  }
  // The ground height under a point of world 0, when there is ground.
  static bool GroundHeightAt(vec3 point, float* height);

  // The level's navigation tracker (owned); null while the level names no graph.
  NavigationTracker* GetNavigationTracker() const override { return m_navigationTracker; }
  // Deletes the tracker held and keeps this one (null: none).
  void SetNavigationTracker(NavigationTracker* tracker);

  // The pause screen the application brings up to date each pass of a game.
  PauseScreen& GetPauseScreen() { return m_pauseScreen; }

  // The set cards are looked up in; none until the game gives one.
  void SetTutorialCardSet(const RsRef<TutorialCardSet>& set) { m_tutorialCardSet = set; }
  const RsRef<TutorialCardSet>& GetTutorialCardSet() const { return m_tutorialCardSet; }
  // The card of that name in the set (loaded now when it is not yet); null, with
  // a "Game" line, when the rules hold no set, the set does not load or it has no
  // such card.
  const TutorialCard* FindTutorialCard(const Name& name);

 private:
  void RunTestSystemTick(float dt);

  Array<Name> m_completedPrimary{kMem_Gameplay};
  Array<Name> m_completedSecondary{kMem_Gameplay};
  String m_autoSaveText;
  String m_checkpointText;
  float m_autoSaveCountdown = 0.f;
  bool m_restoreAutoSave = false;
  bool m_restoreCheckpoint = false;
  bool m_restoring = false;
  Array<RespawnPoint> m_respawnPoints{kMem_Gameplay};
  Array<Respawner> m_respawners{kMem_Gameplay};
  Mission* m_rootMission = nullptr;
  SaveGameData* m_lastSave;
  EntityRef m_activeVolume;
  void RemoveRespawner(uint32_t index, bool leaveListeners);
  HintSystem m_hints;
  NavigationTracker* m_navigationTracker = nullptr;
  PauseScreen m_pauseScreen;
  RsRef<TutorialCardSet> m_tutorialCardSet;
};
