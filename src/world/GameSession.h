#pragma once
// Game sessions as far as the world layer needs them: the running sessions,
// newest last, and the rules of the active one. Networking grows this later.
// Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"
#include "net/NetHostType.h"
#include "world/sync/DeterministicGatewayCallbacks.h"

class DeterministicGateway;
class SessionProfile;
class SessionRules;
class NetEndpoint;
class NetMessage;
class SessionSetupParams;
class SetupData;

class GameSession;

// What the session manager tells the application.
class SessionManagerCallbacks {
 public:
  virtual ~SessionManagerCallbacks() = default;
  virtual void OnGameStarted(GameSession* session) { (void)session; }
  virtual void OnDeactivateRequest() {}
  virtual void OnGameEnded() {}
  virtual void OnGamePaused() {}
  virtual void OnGameResumed() {}
};

// Hears its gateway's game events (nothing more yet) and keeps the pause
// requests its players made.
class GameSession : public DeterministicGatewayCallbacks {
 public:
  // The rules and the endpoint are the caller's; the session only points at them.
  // With an endpoint (this peer's side of a network session) it is a network game.
  explicit GameSession(SessionRules* rules, bool networkGame = false)
      : m_rules(rules), m_endpoint(nullptr), m_networkGame(networkGame) {}
  GameSession(SessionRules* rules, NetEndpoint* endpoint)
      : m_rules(rules), m_endpoint(endpoint), m_networkGame(endpoint != nullptr) {}
  SessionRules* GetRules() const { return m_rules; }
  // The rules of a running game (the session's owner deletes them).
  void SetRules(SessionRules* rules) { m_rules = rules; }
  // Makes the game's rules; the game's session class chooses them.
  using RulesFactory = SessionRules* (*)();
  void SetRulesFactory(RulesFactory factory) { m_rulesFactory = factory; }
  // The factory's rules, or null without a factory.
  SessionRules* CreateRules() const { return m_rulesFactory ? m_rulesFactory() : nullptr; }
  // The game's setup (the session's owner keeps it), or null.
  SetupData* GetSetupData() const { return m_setup; }
  void SetSetupData(SetupData* setup) { m_setup = setup; }
  bool IsNetworkGame() const { return m_networkGame; }
  // 0, 1 or 2 (easy, normal, hard) from the setup's game record; -1 without one.
  int32_t GetDifficulty() const;
  NetEndpoint* GetEndpoint() const { return m_endpoint; }
  // The session id of the network session, 0 without one.
  uint32_t GetNetworkId() const;
  // The lockstep gateway, or null; the caller's.
  DeterministicGateway* GetGateway() const { return m_gateway; }
  void SetGateway(DeterministicGateway* gateway) { m_gateway = gateway; }
  // The session's own record of the background check, kept without a gateway too.
  bool GetBackgroundCheck() const { return m_backgroundCheck; }
  void SetBackgroundCheck(bool on) { m_backgroundCheck = on; }
  // To every peer of the network session, this one included; nothing without one.
  void Broadcast(const NetMessage& message) const;
  // Drops the messages received and not yet applied (those of a pump under way
  // too); nothing without an endpoint.
  void ClearQueued();
  // A pause request (seconds, -1 until released) raises the gateway's pause count.
  void PushPause(float duration);
  // One request, or all, goes, and as many of the gateway's pauses.
  void PopPause(bool all);
  uint32_t GetPauseRequestCount() const { return m_pauses.Count(); }
  // This peer's index in the network session, 0 in a local game.
  int GetLocalPeerIndex() const;
  // Whether this peer is the session's host (always in a local game).
  bool IsLocalHost() const { return GetLocalPeerIndex() == 0; }

 private:
  SessionRules* m_rules;
  RulesFactory m_rulesFactory = nullptr;
  SetupData* m_setup = nullptr;
  NetEndpoint* m_endpoint;
  bool m_networkGame;
  DeterministicGateway* m_gateway = nullptr;
  bool m_backgroundCheck = false;
  Array<float> m_pauses{kMem_Gameplay};
};

// The process's sessions. The game makes its manager by class name at start-up
// (Create); without one, Instance answers an inert manager with no sessions.
class SessionManager {
 public:
  using Factory = SessionManager* (*)();
  static constexpr uint32_t kMaxClasses = 8;

  SessionManager() = default;
  virtual ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // The manager made by Create, else the inert one.
  static SessionManager& Instance();
  // The manager made by Create, or null.
  static SessionManager* Get();
  // Registers a manager class under its name ("LocalSessionManager", kept, not
  // copied); false,
  // logged, for a name already taken or a full table.
  static bool RegisterClass(const char* name, Factory factory);
  // Makes the manager of class "<prefix>SessionManager" (an existing one is
  // destroyed first) and initialises it; null, logged on "Game", for an
  // unknown class.
  static SessionManager* Create(const SessionSetupParams& params,
                                SessionManagerCallbacks* callbacks);
  // Ends its game and deletes it; nothing without one.
  static void Destroy();

  // The copy of the setup parameters and the application's callbacks.
  virtual void Init(const SessionSetupParams& params, SessionManagerCallbacks* callbacks);
  // Hosts a session; 0 on success, else an error code (recorded).
  virtual int HostGame(HostType type, int value);
  // Starts the session's game; false when it cannot. The application calls it
  // from OnGameStarted.
  virtual bool StartGame(GameSession* session);
  // What the front end's start does: the application hears OnGameStarted (and
  // starts the game from there); without an application the game starts at
  // once. True when a game is then active.
  bool LaunchGame(GameSession* session);
  // Ends the active game; nothing without one. The application calls it from
  // OnGameEnded.
  virtual void EndGame() {}
  // Once a frame on the main thread.
  virtual void Tick(float seconds) { (void)seconds; }
  // An empty setup of the game's setup class.
  virtual SetupData* CreateSetupData();
  // An active session with rules.
  bool IsGameActive() const;
  // The active game's gateway runs a game of at least one player and is paused.
  bool IsGamePaused() const;
  // A game is active and its rules have at least one player.
  bool HasPlayers() const;
  int GetLastError() const { return m_lastError; }
  SessionManagerCallbacks* GetCallbacks() const { return m_callbacks; }

  // The newest established session, or null.
  GameSession* GetActiveSession() const;
  // Its rules, or null.
  SessionRules* GetActiveRules() const;
  void AddSession(GameSession* session);
  // Nothing when absent.
  void RemoveSession(GameSession* session);
  // The local player's slot, or -1 without an active session.
  int GetLocalPlayerIndex() const { return GetActiveSession() ? 0 : -1; }
  bool IsNetworkGame() const;
  // The active session's local peer index, or -1 without one.
  int GetLocalPeerIndex() const;
  bool IsLocalHost() const;
  void PushPause(float duration);
  void PopPause();
  // One more heartbeat row may be taken while the game is paused (the extra
  // queue's while the gateway cycles players).
  void StepSimulation();
  // The running game's profile (not owned), or null.
  SessionProfile* GetGameProfile() const { return m_profile; }
  void SetGameProfile(SessionProfile* profile) { m_profile = profile; }
  // The session this endpoint belongs to, or null.
  GameSession* FindSession(const NetEndpoint* endpoint) const;
  // To every peer of the active session; nothing without a network game.
  void SendToActiveSession(const NetMessage& message) const;
  // Set when a desync was found; cleared only by a new game.
  bool HasDesync() const { return m_desync; }
  void SetDesync(bool desync) { m_desync = desync; }
  // Zero: health amounts are never scaled by difficulty. The game's manager sets
  // it; every peer of a session holds the same word.
  uint32_t GetDifficultyLookup() const { return m_difficultyLookup; }
  void SetDifficultyLookup(uint32_t word) { m_difficultyLookup = word; }

 protected:
  SessionManagerCallbacks* m_callbacks = nullptr;
  int m_lastError = 0;
  String m_recordDirectory;
  String m_playbackFile;
  int32_t m_recordMode = 0;

 private:
  SessionProfile* m_profile = nullptr;
  Array<GameSession*> m_sessions{kMem_Gameplay};
  bool m_desync = false;
  uint32_t m_difficultyLookup = 0;
};
