#pragma once
// The lockstep gateway as far as the sync checks need it: it advances world 0 one
// fixed step at a time while the sync checks allow, puts a tick checksum into the
// input stream every 30 ticks from tick 30, compares the checksums the players send
// for each tick (kept for the 10 newest ticks) and reports the first difference as
// a desync. Owns the session's SyncManager. Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "world/sync/SyncManager.h"

class GameSession;
class SimWorld;

class DeterministicGateway {
 public:
  static constexpr uint32_t kChecksumInterval = 30;
  // Ticks whose checksums are kept, counted back from the newest.
  static constexpr uint32_t kKeptTicks = 10;
  static constexpr int kMaxPlayers = 8;

  struct TickChecksum {
    uint32_t tick;
    uint32_t value;
  };

  // Registers itself as the session's gateway; `players` is the number of players
  // in the game (1 to 8).
  DeterministicGateway(GameSession& session, const SyncEnvironment& environment, int players);
  // Leaves the session without a gateway.
  ~DeterministicGateway();
  DeterministicGateway(const DeterministicGateway&) = delete;
  DeterministicGateway& operator=(const DeterministicGateway&) = delete;

  // The sync checks' start: the trace state and the first full-check words.
  void StartGame();
  // One tick of world 0 unless stopped, paused or held by the sync checks; true
  // when the world stepped.
  bool Advance();
  // A player's checksum for a tick (a value of 0 is no value). Ticks more than 10
  // behind the newest are dropped; two different values of one tick are a desync.
  void ReceiveTickChecksum(int player, uint32_t tick, uint32_t value);

  void Pause() { ++m_pauseCount; }
  // One level, or every level with `all`.
  void ReleasePause(bool all);
  bool IsPaused() const { return m_pauseCount > 0; }
  void Stop() { m_stopped = true; }
  bool IsStopped() const { return m_stopped; }
  int GetNumPlayers() const { return m_players; }

  // Inputs that ride the lockstep above this library (console commands) run
  // through these: `beforeStep` at every tick just before the world steps, `gone`
  // when a gateway ends so nothing keeps it. Start-up only; null removes them.
  struct TickHooks {
    void (*beforeStep)(DeterministicGateway& gateway, uint32_t tick) = nullptr;
    void (*gone)(DeterministicGateway& gateway) = nullptr;
  };
  static void SetTickHooks(const TickHooks& hooks);
  static TickHooks GetTickHooks();

  SyncManager& GetSyncManager() { return m_sync; }
  GameSession& GetSession() const { return m_session; }
  SimWorld* GetWorld() const { return m_world; }
  // The tick checksums this peer sent, oldest first.
  const Array<TickChecksum>& GetSentChecksums() const { return m_sent; }

 private:
  struct TickValues {
    uint32_t tick = 0;
    uint32_t values[kMaxPlayers] = {};
  };

  GameSession& m_session;
  SimWorld* m_world;
  int m_players;
  SyncManager m_sync;
  Array<TickValues> m_received{kMem_Network};
  Array<TickChecksum> m_sent{kMem_Network};
  uint32_t m_newestTick = 0;
  int m_pauseCount = 0;
  bool m_stopped = false;
};
