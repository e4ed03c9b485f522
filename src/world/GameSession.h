#pragma once
// Game sessions as far as the world layer needs them: the running sessions,
// newest last, and the rules of the active one. Networking grows this later.
// Main thread only.
#include <cstdint>

#include "core/Array.h"

class GameLeaderboard;
class GameRules;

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

class GameSession {
 public:
  // The rules are the caller's; the session only points at them.
  explicit GameSession(GameRules* rules) : m_rules(rules) {}
  GameRules* GetRules() const { return m_rules; }
  bool IsNetworkGame() const { return false; }

 private:
  GameRules* m_rules;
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
  SaveQueue& GetSaveQueue() { return m_saveQueue; }

 private:
  SaveQueue m_saveQueue;
  Array<GameSession*> m_sessions{kMem_Gameplay};
};
