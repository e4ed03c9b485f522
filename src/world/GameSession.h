#pragma once
// Game sessions as far as the world layer needs them: the running sessions,
// newest last, and the rules of the active one. Networking grows this later.
// Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "world/sync/DeterministicGatewayCallbacks.h"

class GameProfile;
class DeterministicGateway;
class GameLeaderboard;
class GameRules;
class NetEndpoint;
class NetMessage;

// The session manager's save queue, as far as the profile's leaderboard needs it:
// the profile makes the leaderboard on its first board load and keeps it.
class SaveQueue {
 public:
  GameLeaderboard* GetLeaderboard() const { return m_leaderboard; }
  GameLeaderboard* GetOrCreateLeaderboard();
  // Deletes the leaderboard (the profile going away).
  void DeleteLeaderboard();

 private:
  GameLeaderboard* m_leaderboard = nullptr;
};

// Hears its gateway's game events (nothing more yet) and keeps the pause
// requests its players made.
class GameSession : public DeterministicGatewayCallbacks {
 public:
  // The rules and the endpoint are the caller's; the session only points at them.
  // With an endpoint (this peer's side of a network session) it is a network game.
  explicit GameSession(GameRules* rules, bool networkGame = false)
      : m_rules(rules), m_endpoint(nullptr), m_networkGame(networkGame) {}
  GameSession(GameRules* rules, NetEndpoint* endpoint)
      : m_rules(rules), m_endpoint(endpoint), m_networkGame(endpoint != nullptr) {}
  GameRules* GetRules() const { return m_rules; }
  bool IsNetworkGame() const { return m_networkGame; }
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
  GameRules* m_rules;
  NetEndpoint* m_endpoint;
  bool m_networkGame;
  DeterministicGateway* m_gateway = nullptr;
  bool m_backgroundCheck = false;
  Array<float> m_pauses{kMem_Gameplay};
};

class SessionManager {
 public:
  static SessionManager& Instance();

  // The newest established session, or null.
  GameSession* GetActiveSession() const;
  // Its rules, or null.
  GameRules* GetActiveRules() const;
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
  GameProfile* GetGameProfile() const { return m_profile; }
  void SetGameProfile(GameProfile* profile) { m_profile = profile; }
  // The session this endpoint belongs to, or null.
  GameSession* FindSession(const NetEndpoint* endpoint) const;
  // To every peer of the active session; nothing without a network game.
  void SendToActiveSession(const NetMessage& message) const;
  // Set when a desync was found; cleared only by a new game.
  bool HasDesync() const { return m_desync; }
  void SetDesync(bool desync) { m_desync = desync; }

  SaveQueue& GetSaveQueue() { return m_saveQueue; }

 private:
  GameProfile* m_profile = nullptr;
  SaveQueue m_saveQueue;
  Array<GameSession*> m_sessions{kMem_Gameplay};
  bool m_desync = false;
};
