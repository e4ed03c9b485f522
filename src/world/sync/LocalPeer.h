#pragma once
// One peer of a lockstep game played inside this process (tools, tests, fuzzing):
// its own world 0, second generator, dialog queue, session, gateway and the
// gateway input stream its world steps through.
#include <memory>

#include "core/math/Random.h"
#include "ui/SystemDialogQueue.h"
#include "world/sync/GatewayInputStream.h"

class DeterministicGateway;
class GameSession;
class NetSession;
class SetupData;
class SimWorld;
class SyncManager;

class LocalPeer {
 public:
  // The world is made and started here so the caller can fill it before Join.
  LocalPeer();
  // A peer on a world the caller keeps (fuzzing reuses worlds: making one is
  // costly); the world outlives the peer and is left without an input stream.
  explicit LocalPeer(SimWorld& world);
  // Leaves the session manager before the gateway, session and world go.
  ~LocalPeer();
  LocalPeer(const LocalPeer&) = delete;
  LocalPeer& operator=(const LocalPeer&) = delete;

  // Joins as peer `index` of `net`, whose game has `players` players (one a
  // peer, in peer order); the game starts at the first Advance.
  void Join(NetSession& net, int index, int players);
  // A game of this process alone with `players` players, this peer playing 0.
  void JoinLocal(int players);
  // The pad this peer's player sends each step (default: the empty pad).
  void SetPadReader(GatewayInputStream::PadReader reader, void* user);
  // The gateway's frame tick, then one world step when the world is ready; true
  // when it stepped.
  bool Advance();

  SimWorld& World() { return *m_world; }
  GameSession& Session() { return *m_session; }
  DeterministicGateway& Gateway() { return *m_gateway; }
  SyncManager& Sync();
  Random& Second() { return m_second; }
  SystemDialogQueue& Dialogs() { return m_dialogs; }

  // A setup of `players` players, all in the game.
  static void MakeSetup(SetupData& out, int players);

 private:
  void Create(GameSession* session, int players);
  std::unique_ptr<SimWorld> m_ownWorld;
  SimWorld* m_world;
  Random m_second;
  SystemDialogQueue m_dialogs;
  std::unique_ptr<GameSession> m_session;
  std::unique_ptr<DeterministicGateway> m_gateway;
  std::unique_ptr<GatewayInputStream> m_stream;
};
