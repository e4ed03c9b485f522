#pragma once
// DeterministicGateway: the lockstep hub of one game session. Every player's input
// message passes through it; it orders them into rows (InputQueue), one heartbeat
// row a tick of world 0, so every peer applies the same input on the same tick
// whatever order messages arrive in. It decides when world 0 may step, adapts the
// input delay, applies the engine's message types, puts a checksum into its own
// input every 30 ticks and compares the players' values, repairs the rows when a
// peer leaves, records input and plays recordings back, and ends the game.
// World 0 steps through a GatewayInputStream holding this gateway. Owns the
// session's SyncManager. Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"
#include "world/sync/DeterministicGatewayCallbacks.h"
#include "world/sync/InputQueue.h"
#include "world/sync/SyncManager.h"

class File;
class SessionRules;
class GameSession;
class InputMessage;
class SetupData;
class SimWorld;
struct LobbyGameSetup;

class DeterministicGateway {
 public:
  static constexpr uint32_t kChecksumInterval = 30;
  // Ticks a checksum report is kept beyond its own.
  static constexpr uint32_t kKeptTicks = 10;
  static constexpr int kMaxPlayers = 8;
  static constexpr int kMaxDelay = 10;
  static constexpr int kNetworkDelay = 2;
  static constexpr int kDelayPeriod = 15;
  static constexpr int kTooHighPeriods = 4;
  // Console lines longer than this are refused when sent and when read.
  static constexpr uint32_t kMaxCommandLength = 4095;
  // Messages kept from peers before the game's queues exist; a peer is at most
  // its start and a few ticks ahead.
  static constexpr uint32_t kMaxEarly = 4096;
  enum EndState : int32_t { kPlaying = 0, kEnding = 1, kEnded = 2 };

  struct ChecksumReport {
    uint32_t tick = 0;
    Array<uint32_t> values{kMem_Network};
  };

  // Registers itself as the session's gateway. `owner` hears the game's events
  // (null: nobody).
  DeterministicGateway(GameSession& session, const SyncEnvironment& environment,
                       DeterministicGatewayCallbacks* owner = nullptr);
  // A started game of `players` players of one session (tools and tests that do
  // not go through a lobby): SetGameSetup with a setup of that many, then StartGame.
  DeterministicGateway(GameSession& session, const SyncEnvironment& environment, int players);
  // Deletes what it holds; leaves the session without a gateway.
  ~DeterministicGateway();
  DeterministicGateway(const DeterministicGateway&) = delete;
  DeterministicGateway& operator=(const DeterministicGateway&) = delete;

  // Once, with a setup: a copy becomes the game's; start pending; the delay (10
  // when above 9 or negative) and the synced-delay flag.
  bool SetGameSetup(const SetupData& setup, int delay, bool synced);
  // Once a frame: starts a pending game, follows the pause state and ends the game.
  void Tick();
  void StartGame();
  // Not pending and at least one player in the game.
  bool IsRunning() const;
  bool IsStartPending() const { return m_startPending; }
  // Whether world 0 may take its next tick.
  bool IsReady();
  // Takes the message: deleted during playback; to every peer in a network game;
  // else into the local column.
  void Send(InputMessage* message);
  // Takes a message that arrived from the peer of `column`.
  void Route(int column, InputMessage* message);
  // The next heartbeat row into `out` (not owned), applying the rows before it.
  void ProduceTick(Array<InputMessage*>& out);
  // The start countdown and the input delay control, after each tick's production.
  void ControlStep();
  // World 0 calls it before each tick with its total tick count.
  void OnStep(uint32_t tick);
  void PushPause();
  void ReleasePause(bool all);
  void EndGame(bool save);
  void CyclePlayer();
  // A peer announced its delay: its column starts with that many empty heartbeats.
  void StartPlayer(int column, int rows);
  void ApplyInputDelay(int value);

  // Checksums and departure.
  void RecordChecksum(int player, uint32_t tick, uint32_t value);
  void OnSyncRequest(int player);
  void SendSyncResponse(InputQueue& queue, int column, int player);
  void OnSyncResponse(int sender, int player, int32_t firstRow,
                      const Array<Array<uint8_t>>& entries);
  void CheckDepartures();
  int64_t LastKnownRow(int player) const;
  void RemovePlayer(int player, int64_t row);

  // Recording and playback.
  // Opens "Auto_<d>.input" in `directory` under the write root (d the oldest or
  // missing of the ten) and writes the header; false (logged) when it cannot.
  bool StartRecording(const char* directory);
  // The file (the newest recording when empty) replaces live input; false (logged)
  // when it cannot be played.
  bool StartPlayback(const char* directory, const char* name);
  static bool FindNewestRecording(String& out, const char* directory);
  // Reads rows until a heartbeat row has been read; false at the end or on a bad row.
  bool PlaybackRead(bool check);
  bool IsPlayback() const { return m_playback != nullptr; }
  bool IsRecording() const { return m_recording != nullptr; }
  // Flushes and closes the recording (the crash filter and the log error hook
  // call it too).
  void CloseRecording();
  bool GetPlaybackMismatch() const { return m_playbackMismatch; }
  uint32_t GetMismatchCount() const { return m_mismatches; }
  // The first tick whose recorded checksum differed, or 0.
  uint32_t GetFirstMismatchTick() const { return m_firstMismatchTick; }
  bool IsPlaybackFailed() const { return m_playbackFailed; }
  float GetPlaybackProgress() const { return m_playbackProgress; }

  // The checksum value of the state a tick starts from: the second generator's
  // next word (with the trace hash) folded with world 0's state hash.
  uint32_t ComputeChecksum();
  // The value OnStep computed last, and its tick; false before the first step.
  bool GetLastStepChecksum(uint32_t* tick, uint32_t* value) const;
  // Flushes every recording being written (the log's error hook, the crash filter).
  static void FlushRecordings();

  // A console line for every peer (a debug command row); false when refused.
  bool SendDebugCommand(const char* line);
  // What runs an applied debug command: the console's Execute. Start-up only.
  using CommandRunner = bool (*)(const char* line, int player);
  static void SetCommandRunner(CommandRunner runner);

  // The pause count's old names.
  void Pause() { PushPause(); }
  bool IsPaused() const;
  void Stop();
  bool IsStopped() const { return m_endState != kPlaying; }
  int GetEndState() const { return m_endState; }
  int GetNumPlayers() const;
  int GetPauseCount() const { return m_pauseCount; }
  int GetInputDelay() const { return m_inputDelay; }
  int GetPendingDelay() const { return m_pendingDelay; }
  void SetPendingDelay(int value) { m_pendingDelay = value; }
  int GetLocalPlayer() const { return m_localPlayer; }
  void SetPlayerCycling(bool on) { m_playerCycling = on; }
  bool IsPlayerCycling() const { return m_playerCycling; }
  bool IsNetworkGame() const;
  bool IsLocalHost() const;
  // The session's host peer: 0 until it leaves, then the peer the session names.
  int HostPeer() const;
  // Before the game starts: the delay it starts with (0 to 10).
  void SetInputDelay(int ticks) {
    m_inputDelay = ticks < 0 ? 0 : ticks > kMaxDelay ? kMaxDelay : ticks;
  }
  // The session's synced and local delays, which the delay control aims at.
  void SetWantedDelay(int ticks) { m_wantedDelay = ticks; }

  SyncManager& GetSyncManager() { return m_sync; }
  GameSession& GetSession() const { return m_session; }
  SimWorld* GetWorld() const { return m_world; }
  SetupData* GetSetup() const;
  InputQueue* GetPlayerQueue() const { return m_players; }
  InputQueue* GetExtraQueue() const { return m_extra; }
  const Array<ChecksumReport*>& GetChecksumReports() const { return m_reports; }
  const Array<int32_t>& GetDeparted() const { return m_departed; }
  // The checksums this peer sent, as {tick, value} pairs, oldest first.
  const Array<uint32_t>& GetSentChecksums() const { return m_sent; }
  // A row was applied that removed `player` (the column): for tools.
  using RemovedHook = void (*)(void* user, DeterministicGateway& gateway, int player, int64_t row);
  void SetRemovedHook(RemovedHook hook, void* user) {
    m_removedHook = hook;
    m_removedUser = user;
  }

 private:
  void ApplyMessage(int column, InputMessage* message);
  void UpdatePausedState();
  int PeerCount() const;
  int ExtraPeers() const;
  void CreateQueues(int delay);
  void SendInputDelay(int delay);
  InputQueue* QueueOf(int player, int* column) const;
  void WriteRow(const InputRow& row);
  bool ReadSetupFromPlayback();
  void FailPlayback(uint64_t offset, const char* reason);
  void CheckRecordedChecksum(uint32_t tick, uint32_t value);
  struct TickValue {
    uint32_t tick;
    uint32_t value;
  };

  GameSession& m_session;
  SimWorld* m_world;
  DeterministicGatewayCallbacks* m_owner;
  SyncManager m_sync;
  int m_pauseCount = 0;
  LobbyGameSetup* m_lobby = nullptr;
  int m_localPlayer = 0;
  bool m_playerCycling = false;
  File* m_recording = nullptr;
  bool m_startPending = false;
  int m_endState = kPlaying;
  float m_playbackProgress = 0.f;
  bool m_playbackMismatch = false;
  uint32_t m_firstMismatchTick = 0;
  InputQueue* m_players = nullptr;
  InputQueue* m_extra = nullptr;
  Array<int32_t> m_departed{kMem_Network};
  // Players whose remove-player message was applied, in row order.
  Array<int32_t> m_removed{kMem_Network};
  Array<Array<int64_t>> m_syncTable{kMem_Network};
  Array<ChecksumReport*> m_reports{kMem_Network};
  int m_inputDelay = 0;
  bool m_syncedDelay = false;
  int m_pendingDelay = 0;
  int m_startCountdown = -1;
  int m_delayPeriod = 0;
  int m_tooHighPeriods = 0;
  int m_wantedDelay = kNetworkDelay;
  String m_recordDirectory;
  // The recording being played, read whole; null when live.
  Array<uint8_t>* m_playback = nullptr;
  uint32_t m_playbackAt = 0;
  bool m_playbackFailed = false;
  uint32_t m_mismatches = 0;
  Array<TickValue> m_stepValues{kMem_Network};
  Array<TickValue> m_pendingChecks{kMem_Network};
  String m_playbackName;
  bool m_lastPaused = false;
  Array<uint32_t> m_sent{kMem_Network};
  RemovedHook m_removedHook = nullptr;
  void* m_removedUser = nullptr;
  InputRow m_produced{kMem_Network};
  // What peers sent before this gateway made its queues (a peer a little ahead):
  // placed, in arrival order, once they exist.
  struct Early {
    int column;
    int rows;               // an input delay when message is null
    InputMessage* message;  // owned
  };
  Array<Early> m_early{kMem_Network};
};

// What the game rules do when the gateway applies a player's departure, a
// surrender or the end of a game with its save. Installed by the rules'
// library; each may be null.
struct GatewayRulesHooks {
  void (*playerLeft)(SessionRules* rules, int player) = nullptr;
  void (*teamSurrendered)(SessionRules* rules, int team) = nullptr;
  void (*saveOnEnd)(SessionRules* rules) = nullptr;
  static void Set(const GatewayRulesHooks& hooks);
  static const GatewayRulesHooks& Get();
};

// The active session's gateway, or null.
DeterministicGateway* ActiveGateway();
