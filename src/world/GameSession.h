#pragma once
// Game sessions as far as the world layer needs them: the running sessions,
// newest last, and the rules of the active one. Networking grows this later.
// Main thread only.
#include <cstdint>

#include "core/Array.h"

class GameProfile;
class GameRules;

class GameSession {
 public:
  // The rules are the caller's; the session only points at them.
  explicit GameSession(GameRules* rules, bool networkGame = false)
      : m_rules(rules), m_networkGame(networkGame) {}
  GameRules* GetRules() const { return m_rules; }
  bool IsNetworkGame() const { return m_networkGame; }

 private:
  GameRules* m_rules;
  bool m_networkGame;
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
  // The running game's profile (not owned), or null.
  GameProfile* GetGameProfile() const { return m_profile; }
  void SetGameProfile(GameProfile* profile) { m_profile = profile; }

 private:
  GameProfile* m_profile = nullptr;
  Array<GameSession*> m_sessions{kMem_Gameplay};
};
