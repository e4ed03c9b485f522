#pragma once
// One peer of a lockstep game played inside this process (tools, tests, fuzzing):
// its own world 0, second generator, dialog queue, session and gateway.
#include <memory>

#include "core/math/Random.h"
#include "ui/SystemDialogQueue.h"

class DeterministicGateway;
class GameSession;
class NetSession;
class SimWorld;
class SyncManager;

class LocalPeer {
 public:
  // The world is made and started here so the caller can fill it before Join.
  LocalPeer();
  // Leaves the session manager before the gateway, session and world go.
  ~LocalPeer();
  LocalPeer(const LocalPeer&) = delete;
  LocalPeer& operator=(const LocalPeer&) = delete;

  // Joins as peer `index` of `net`, whose game has `players` players.
  void Join(NetSession& net, int index, int players);

  SimWorld& World() { return *m_world; }
  GameSession& Session() { return *m_session; }
  DeterministicGateway& Gateway() { return *m_gateway; }
  SyncManager& Sync();
  Random& Second() { return m_second; }
  SystemDialogQueue& Dialogs() { return m_dialogs; }

 private:
  std::unique_ptr<SimWorld> m_world;
  Random m_second;
  SystemDialogQueue m_dialogs;
  std::unique_ptr<GameSession> m_session;
  std::unique_ptr<DeterministicGateway> m_gateway;
};
