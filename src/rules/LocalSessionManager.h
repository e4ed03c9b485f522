#pragma once
// The session manager of a game played on this machine alone: one session, one
// player, the lockstep gateway recording or replaying the game's input as the
// configuration says. Registered as "LocalSessionManager" (game type "Local").
// Main thread only.
#include <cstdint>

#include "world/GameSession.h"

class DeterministicGateway;
class GameRules;
class SetupData;

class LocalSessionManager : public SessionManager {
 public:
  static constexpr const char* kClassName = "LocalSessionManager";
  // Record modes of the configuration.
  enum RecordMode : int32_t { kRecordOff = 0, kRecord = 1, kPlayback = 2 };

  // Registers the class; harmless when it already is.
  static void Register();
  // The rules every local game makes (null: the demo rules).
  static void SetRulesFactory(GameSession::RulesFactory factory);

  ~LocalSessionManager() override;

  // Installs the rules' world-0 tick (start-up time).
  void Init(const SessionSetupParams& params, SessionManagerCallbacks* callbacks) override;
  // kHT_None and kHT_LAN: a local session with a one-player setup (a running
  // game ends first). 2 (logged) for any other host type.
  int HostGame(HostType type, int value) override;
  // World 0's rules hook is (re)installed; the gateway takes the setup
  // (recording or replaying), the session's rules are made and begin the level.
  bool StartGame(GameSession* session) override;
  // The rules end the level and go, then the gateway and the session.
  void EndGame() override;
  // The gateway's frame tick; then its pause as the application sees it
  // (OnGamePaused and OnGameResumed on each change, logged with world 0's
  // tick); once the gateway has ended the game, the application hears
  // OnGameEnded (without one, the game ends here).
  void Tick(float seconds) override;

  GameSession* GetSession() const { return m_session; }
  SetupData* GetSetup() const { return m_setup; }

 private:
  void DeleteSession();

  GameSession* m_session = nullptr;
  SetupData* m_setup = nullptr;
  DeterministicGateway* m_gateway = nullptr;
  bool m_paused = false;
};
