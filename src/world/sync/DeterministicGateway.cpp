/*
 * Orders the peers' input into rows and hands out one heartbeat row per tick. Send and Route bring
 * messages into two queues, m_players for the game's columns and m_extra for further peers;
 * ProduceTick pops rows and passes engine messages to ApplyMessage. Tick starts a pending game,
 * then follows pauses and the ending, while IsReady gates each step. OnStep sends checksums
 * through the same rows, and RecordChecksum compares them on arrival. When a peer leaves, sync
 * responses fill m_syncTable until the remaining peers have answered, and RemovePlayer then closes
 * the column.
 */
#include "world/sync/DeterministicGateway.h"

#include "audio/SoundManager.h"
#include "core/InputHook.h"
#include "core/Log.h"
#include "net/NetSession.h"
#include "net/SyncTrace.h"
#include "resources/File.h"
#include "world/SessionRules.h"
#include "world/GameSession.h"
#include "world/InputMessage.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/sync/SetupData.h"
#include "world/sync/SyncMessages.h"

namespace {
// The runner and the hooks are shared by all gateways of the process. With no runner set, an
// applied debug command has no effect.
DeterministicGateway::CommandRunner g_commandRunner = nullptr;
GatewayRulesHooks g_rulesHooks;
// OnStep drops the oldest value once this many are held, so the store stays bounded over a long
// game.
constexpr uint32_t kKeptStepValues = 64;
}  // namespace

void GatewayRulesHooks::Set(const GatewayRulesHooks& hooks) { g_rulesHooks = hooks; }

const GatewayRulesHooks& GatewayRulesHooks::Get() { return g_rulesHooks; }

void DeterministicGateway::SetCommandRunner(CommandRunner runner) { g_commandRunner = runner; }

DeterministicGateway* ActiveGateway() {
  GameSession* session = SessionManager::Instance().GetActiveSession();
  return session ? session->GetGateway() : nullptr;
}

DeterministicGateway::DeterministicGateway(GameSession& session, const SyncEnvironment& environment,
                                           DeterministicGatewayCallbacks* owner)
    : m_session(session), m_world(environment.world), m_owner(owner), m_sync(*this, environment) {
  m_session.SetGateway(this);
}

// Goes straight to StartGame without waiting for Tick, so no start countdown is set. The player
// count is clamped to 1 to 8: 0 gives one player, 12 gives eight.
DeterministicGateway::DeterministicGateway(GameSession& session, const SyncEnvironment& environment,
                                           int players)
    : DeterministicGateway(session, environment,
                           static_cast<DeterministicGatewayCallbacks*>(nullptr)) {
  if (players < 1) players = 1;
  if (players > kMaxPlayers) players = kMaxPlayers;
  SetupData setup;
  setup.playerSlots = players;
  setup.teamSlots = 1;
  // The slot counts must be set before this call, and the records must exist before GetPlayer is
  // used on them below.
  setup.EnsureRecords();
  for (int i = 0; i < players; ++i) setup.GetPlayer(i)->state = PlayerSetupData::kInGame;
  SetGameSetup(setup, 0, false);
  StartGame();
}

DeterministicGateway::~DeterministicGateway() {
  delete m_playback;
  CloseRecording();
  delete m_players;
  delete m_extra;
  delete m_lobby;
  for (ChecksumReport* report : m_reports) delete report;
  // Early messages that never reached a queue are still owned here. Entries that hold just an
  // input delay have a null message, which delete accepts.
  for (Early& early : m_early) delete early.message;
  // The session may have been given another gateway since; that registration must survive this
  // destructor.
  if (m_session.GetGateway() == this) m_session.SetGateway(nullptr);
}

SetupData* DeterministicGateway::GetSetup() const { return m_lobby ? m_lobby->setup : nullptr; }

// Gives 0 while there is no setup, which is how IsRunning, IsReady and Tick recognise that there
// is no game yet.
int DeterministicGateway::GetNumPlayers() const {
  return GetSetup() ? GetSetup()->GetNumPlayers() : 0;
}

bool DeterministicGateway::IsNetworkGame() const { return m_session.IsNetworkGame(); }

int DeterministicGateway::HostPeer() const {
  const NetEndpoint* endpoint = m_session.GetEndpoint();
  return endpoint ? endpoint->GetSession().GetHost() : 0;
}

bool DeterministicGateway::IsLocalHost() const {
  // The session names a new host when its host leaves: it removes the players who
  // leave after that.
  const NetEndpoint* endpoint = m_session.GetEndpoint();
  return !endpoint || endpoint->GetIndex() == HostPeer();
}

int DeterministicGateway::PeerCount() const {
  const NetEndpoint* endpoint = m_session.GetEndpoint();
  return endpoint ? endpoint->GetPeerCount() : 1;
}

// Peers beyond the player count get columns in m_extra. Four peers with three players give 1;
// fewer peers than players give 0, not a negative size.
int DeterministicGateway::ExtraPeers() const {
  if (!IsNetworkGame()) return 0;
  const int extra = PeerCount() - GetNumPlayers();
  return extra > 0 ? extra : 0;
}

bool DeterministicGateway::SetGameSetup(const SetupData& setup, int delay, bool synced) {
  // The setup is taken once; a second call changes nothing and returns false.
  if (m_lobby) return false;
  m_lobby = new (kMem_Network) LobbyGameSetup;
  m_lobby->setup = new (kMem_Network) SetupData;
  // The slot counts are copied before CopyFrom fills the rest of the new record.
  m_lobby->setup->playerSlots = setup.playerSlots;
  m_lobby->setup->teamSlots = setup.teamSlots;
  m_lobby->setup->CopyFrom(setup);
  const NetEndpoint* endpoint = m_session.GetEndpoint();
  m_lobby->localPlayer = uint8_t(endpoint ? endpoint->GetIndex() : 0);
  m_startPending = true;
  // The cast turns a negative delay into a huge number, so one test catches both ends: 9 stays 9,
  // while 12 and -1 both become 10.
  m_inputDelay = uint32_t(delay) > 9 ? kMaxDelay : delay;
  m_syncedDelay = synced;
  return true;
}

bool DeterministicGateway::IsRunning() const { return !m_startPending && GetNumPlayers() > 0; }

bool DeterministicGateway::IsPaused() const {
  return IsRunning() && m_players && m_players->IsPaused();
}

// Marks the game as ending but does not finish it: IsReady refuses further ticks from here on, and
// Tick tells the owner and closes the recording once no pause is held.
void DeterministicGateway::Stop() {
  if (IsRunning() || m_startPending) {
    m_endState = kEnding;
    SoundManager::Instance().StopAllSounds();
    if (void (*stopRumble)() = GetInputHook().stopAllRumble) stopRumble();
  }
}

void DeterministicGateway::Tick() {
  if (m_startPending) {
    if (IsPlayback()) {
      // StartGame takes the local player from the lobby record, so the present value is kept
      // across the read and written into the record that the recording supplied.
      const int local = m_localPlayer;
      if (ReadSetupFromPlayback()) m_lobby->localPlayer = uint8_t(local);
      m_playbackProgress = 0.f;
    }
    StartGame();
    // Set after StartGame and counted down by ControlStep, which fires on passing below zero: 10
    // makes OnPlayStarted come on the 11th call, 1 on the second.
    m_startCountdown = IsNetworkGame() ? 10 : 1;
    return;
  }
  if (GetNumPlayers() <= 0) return;
  UpdatePausedState();
  // The end waits until each pushed pause is released. The move to kEnded makes the owner hear
  // OnGameEnded once for this ending.
  if (m_endState == kEnding && m_pauseCount == 0) {
    // An owner that was told of a pause hears its end before the game's end, even if the queue
    // still counts as paused.
    if (m_players && m_players->IsPaused() && m_owner) m_owner->OnUnpaused();
    if (m_owner) m_owner->OnGameEnded();
    CloseRecording();
    m_endState = kEnded;
  }
}

// Reports changes only: the last state seen is kept, so a pause lasting many frames gives one
// OnPaused and one OnUnpaused. The state is stored even without an owner.
void DeterministicGateway::UpdatePausedState() {
  const bool paused = IsPaused();
  if (paused == m_lastPaused) return;
  m_lastPaused = paused;
  if (!m_owner) return;
  if (paused) m_owner->OnPaused();
  else m_owner->OnUnpaused();
}

void DeterministicGateway::SendInputDelay(int delay) {
  NetMsgInputDelay message;
  message.m_delay = delay;
  m_session.Broadcast(message);
}

// Replaces both queues and resets the departure records, then hands over what arrived before the
// queues existed. Expects the setup, m_localPlayer and the input delay to be settled, as the
// columns are laid out from them.
void DeterministicGateway::CreateQueues(int delay) {
  const int players = GetNumPlayers();
  const bool network = IsNetworkGame();
  int excludedPlayer = -1, excludedExtra = -1;
  if (!network) {
    // Without a network the local index falls into just one of the queues. With 2 players, local
    // index 1 is player column 1, while local index 2 is extra column 0.
    if (m_localPlayer < players) excludedPlayer = m_localPlayer;
    else excludedExtra = m_localPlayer - players;
  }
  delete m_players;
  delete m_extra;
  m_players = new (kMem_Network) InputQueue(players, excludedPlayer);
  m_extra = new (kMem_Network) InputQueue(ExtraPeers(), excludedExtra);
  // Every peer, this one too, starts this peer's column with the delay's rows.
  if (network && !IsPlayback()) SendInputDelay(delay);
  // One row per player with one cell per peer. The value -1 means that the peer's sync response
  // has not come, which keeps it apart from a real row 0.
  m_syncTable.Clear();
  for (int p = 0; p < players; ++p) {
    Array<int64_t>* row = m_syncTable.AddDefault();
    for (int j = 0; j < PeerCount(); ++j) row->Add(-1);
  }
  m_departed.Clear();
  m_removed.Clear();
  Array<Early> early(kMem_Network);
  // The list is emptied before the replay. As m_players now exists, Route and StartPlayer place
  // these entries in the queues instead of storing them again, and arrival order is kept.
  early = std::move(m_early);
  m_early.Clear();
  for (const Early& e : early) {
    if (e.message) Route(e.column, e.message);
    else StartPlayer(e.column, e.rows);
  }
}

// Settles the delay and the local player, tells the owner, then builds the queues. A network game
// with a delay of 0 gets 2; a game without a network has its delay forced to 0, since it has no
// peers to wait for.
void DeterministicGateway::StartGame() {
  const bool network = IsNetworkGame();
  if (network) {
    if (m_inputDelay == 0) m_inputDelay = kNetworkDelay;
  } else {
    m_inputDelay = 0;
  }
  m_localPlayer = m_lobby ? m_lobby->localPlayer : 0;
  m_sync.UpdateTraceState();
  if (m_owner && GetSetup()) m_owner->OnGameStarting(*GetSetup());
  m_startPending = false;
  m_delayPeriod = kDelayPeriod;
  m_tooHighPeriods = 0;
  // Sends the words for the starting state. OnStep skips tick 0 for this reason and sends from
  // tick 1 on.
  m_sync.SendWorldChecksum();
  SimulationManager::Instance().SetRunning(true);
  if (!IsPlayback()) {
    CreateQueues(m_inputDelay);
    // No delay message is sent without a network, so the local column is started here directly,
    // with no empty rows.
    if (!network && m_localPlayer < GetNumPlayers()) m_players->StartPlayer(m_localPlayer, 0);
    return;
  }
  // In playback the delay's rows come from the recording, so the queues start with 0 and that many
  // reads follow. Without a network the delay is 0 and nothing is read ahead.
  CreateQueues(0);
  for (int i = 0; i < m_inputDelay; ++i) PlaybackRead(false);
}

bool DeterministicGateway::IsReady() {
  // An ending game takes no further tick: the step that ended it was the last.
  if (m_endState != kPlaying) return false;
  if (m_startPending || GetNumPlayers() <= 0 || !m_players) return false;
  if (IsNetworkGame()) {
    if (m_sync.IsWorldChecksumDue()) m_sync.SendWorldChecksum();
    // The extra peers' columns must be ready as well, although ProduceTick takes its rows from
    // m_players alone.
    if (!m_sync.IsInSync() || !m_extra->IsReady()) return false;
  }
  // A recording's rows are read as they are needed; readiness needs the next one
  // (and the pauses read before it).
  if (m_playback && !IsNetworkGame() && !m_players->HasHeartbeatRow()) PlaybackRead(true);
  // Tested after the read above, because that read can bring in a pause which must hold back this
  // very tick.
  if (IsRunning() && m_players->IsPaused()) return false;
  return m_players->IsReady();
}

// Takes ownership on each path: the message is deleted when refused or after the broadcast, or
// handed to the local column. Callers must not touch it afterwards.
void DeterministicGateway::Send(InputMessage* message) {
  if (!message) return;
  // Recorded input replaces live input, so nothing sent during playback may enter the rows.
  if (IsPlayback() || !m_players) {
    delete message;
    return;
  }
  if (message->GetType() == kInputMessage_DebugCommand &&
      static_cast<InputMessage_DebugCommand*>(message)->m_command.Length() > kMaxCommandLength) {
    LOG_WARN(kLogCh_Net, "a console line of %u characters is refused (at most %u)",
             static_cast<InputMessage_DebugCommand*>(message)->m_command.Length(),
             kMaxCommandLength);
    delete message;
    return;
  }
  if (IsNetworkGame()) {
    // A network game does not insert the message here, not even for the local player. The
    // broadcast carries it and the message itself is then no longer needed.
    NetMsgInput wrapped(message);
    m_session.Broadcast(wrapped);
    delete message;
    return;
  }
  m_players->Insert(m_localPlayer, message);
}

bool DeterministicGateway::SendDebugCommand(const char* line) {
  if (!line || !m_players) return false;
  auto* message = new (kMem_Network) InputMessage_DebugCommand;
  message->m_command.Assign(line);
  // Send makes the same length test but returns nothing; testing here lets the caller learn of the
  // refusal. A line of 4095 characters passes, one of 4096 does not.
  if (message->m_command.Length() > kMaxCommandLength) {
    LOG_WARN(kLogCh_Net, "a console line of %u characters is refused (at most %u)",
             message->m_command.Length(), kMaxCommandLength);
    delete message;
    return false;
  }
  Send(message);
  return true;
}

// Maps a peer index to a queue and a column in it. With 4 players, index 2 is column 2 of
// m_players and index 5 is column 1 of m_extra. Gives null for a negative index or one past the
// extra columns.
InputQueue* DeterministicGateway::QueueOf(int player, int* column) const {
  const int players = GetNumPlayers();
  if (player < 0) return nullptr;
  if (player < players) {
    *column = player;
    return m_players;
  }
  *column = player - players;
  return *column < (m_extra ? m_extra->GetColumns() : 0) ? m_extra : nullptr;
}

void DeterministicGateway::Route(int column, InputMessage* message) {
  // Before the queues exist, messages from valid peer columns are stored up to kMaxEarly. Beyond
  // that, or for a column outside the session, the message falls through, finds no queue and is
  // deleted.
  if (!m_players && column >= 0 && column < PeerCount() && m_early.Count() < kMaxEarly) {
    m_early.Add(Early{column, 0, message});
    return;
  }
  int at = 0;
  InputQueue* queue = m_players ? QueueOf(column, &at) : nullptr;
  if (!queue) {
    LOG_WARN(kLogCh_Net, "dropped an input message of column %d outside the game", column);
    delete message;
    return;
  }
  queue->Insert(at, message);
}

// Follows the same path as Route. The null message in the stored entry tells CreateQueues to start
// the column with these rows.
void DeterministicGateway::StartPlayer(int column, int rows) {
  if (!m_players && column >= 0 && column < PeerCount() && m_early.Count() < kMaxEarly) {
    m_early.Add(Early{column, rows, nullptr});
    return;
  }
  int at = 0;
  InputQueue* queue = m_players ? QueueOf(column, &at) : nullptr;
  if (!queue) {
    LOG_WARN(kLogCh_Net, "dropped the input delay of column %d outside the game", column);
    return;
  }
  queue->StartPlayer(at, rows);
}

// Pops rows until one is a heartbeat row. The rows before it carry engine messages and are applied
// first, in order, so their effects are in place when the tick runs. A row can have null entries
// for columns that sent nothing.
void DeterministicGateway::ProduceTick(Array<InputMessage*>& out) {
  out.Clear();
  if (!m_players) return;
  // Without a network, IsReady may already have read the next heartbeat row; reading again would
  // run ahead of the tick. With a network, one read is made per tick.
  if (m_playback && (IsNetworkGame() || !m_players->HasHeartbeatRow())) PlaybackRead(true);
  InputRow& row = m_produced;
  while (m_players->PopRow(row)) {
    // Written before it is applied, so the recording holds engine messages as well as heartbeats,
    // in the order of play.
    if (m_recording) WriteRow(row);
    if (InputQueue::IsHeartbeatRow(row)) {
      out.Append(row.Data(), row.Count());
      return;
    }
    for (uint32_t c = 0; c < row.Count(); ++c)
      if (row[c]) ApplyMessage(int(c), row[c]);
  }
  // No heartbeat row while every missing column is excluded: every pad is empty.
  for (int c = 0; c < m_players->GetColumns(); ++c) out.Add(nullptr);
}

// Runs on popped rows, so changes to the game made here fall at the same place in the row order on
// each peer. A message that fails its test is logged and dropped without ending the game.
void DeterministicGateway::ApplyMessage(int column, InputMessage* message) {
  switch (message->GetType()) {
    case kInputMessage_DebugCommand: {
      const auto* command = static_cast<const InputMessage_DebugCommand*>(message);
      const NetEndpoint* endpoint = m_session.GetEndpoint();
      // Without an endpoint there is no one to agree with, and the command runs. In a network game
      // it needs the agreement made at set-up.
      if (endpoint && !endpoint->GetSession().DevelopmentAgreed()) {
        LOG_WARN(kLogCh_Net,
                 "dropped the console command of player %d: development commands were not "
                 "agreed at session set-up",
                 column);
        break;
      }
      if (g_commandRunner) g_commandRunner(command->m_command.CStr(), column);
      break;
    }
    case kInputMessage_Checksum: {
      const auto* checksum = static_cast<const InputMessage_Checksum*>(message);
      RecordChecksum(column, checksum->m_tick, checksum->m_checksum);
      break;
    }
    case kInputMessage_Options: {
      const auto* options = static_cast<const InputMessage_Options*>(message);
      PlayerSetupData* player = GetSetup() ? GetSetup()->GetPlayer(column) : nullptr;
      // The text is read into a local value first, so a failed read cannot leave the player with
      // half of the sender's options.
      PlayerOptions read;
      if (!read.ReadText(options->m_options.CStr(), options->m_options.Length())) {
        LOG_WARN(kLogCh_Net, "the options of player %d do not read; the defaults stand", column);
        read.Reset();
      }
      // Cameras are this machine's: they take the options when they ask the setup.
      if (player) {
        if (!player->options) player->options = new (kMem_Network) PlayerOptions;
        *player->options = read;
      }
      break;
    }
    case kInputMessage_RemovePlayer: {
      const auto* remove = static_cast<const InputMessage_RemovePlayer*>(message);
      // The host sends it, and a host that leaves hands over to the next peer: any
      // player still in the game may, and each player leaves once. Both tests read
      // only the rows applied before, so every peer decides alike.
      if (m_removed.Find(column) >= 0) {
        LOG_WARN(kLogCh_Net, "dropped a remove-player message from column %d, whose player left",
                 column);
        break;
      }
      if (remove->m_player >= uint32_t(GetNumPlayers())) {
        LOG_WARN(kLogCh_Net, "dropped a remove-player message for player %u outside the game",
                 remove->m_player);
        break;
      }
      if (m_removed.Find(int32_t(remove->m_player)) >= 0) {
        LOG_WARN(kLogCh_Net, "dropped a remove-player message for player %u, who left already",
                 remove->m_player);
        break;
      }
      // From here on, messages from this column that remove a player, and further ones that name
      // it, are dropped by the tests above.
      m_removed.Add(int32_t(remove->m_player));
      if (g_rulesHooks.playerLeft)
        g_rulesHooks.playerLeft(m_session.GetRules(), int(remove->m_player));
      if (m_removedHook) m_removedHook(m_removedUser, *this, int(remove->m_player), remove->m_tick);
      break;
    }
    case kInputMessage_Surrender: {
      const auto* surrender = static_cast<const InputMessage_Surrender*>(message);
      // Accepts -1 to 12 and passes the team on one higher: -1 reaches the rules as 0, and 12 as
      // 13.
      if (surrender->m_team < -1 || surrender->m_team > 12) {
        LOG_WARN(kLogCh_Net, "dropped a surrender of team %d from column %d", surrender->m_team,
                 column);
        break;
      }
      if (g_rulesHooks.teamSurrendered)
        g_rulesHooks.teamSurrendered(m_session.GetRules(), surrender->m_team + 1);
      break;
    }
    case kInputMessage_InputDelay:
      ApplyInputDelay(static_cast<const InputMessage_InputDelay*>(message)->m_change);
      break;
    default:
      // Heartbeats are the stream's; pauses never enter rows.
      break;
  }
}

// Moves the pending count by one in either direction and ignores other values. Without a network
// the delay stays fixed and the request has no effect.
void DeterministicGateway::ApplyInputDelay(int value) {
  if (!IsNetworkGame()) return;
  if (value == InputMessage_InputDelay::kMore) ++m_pendingDelay;
  else if (value == InputMessage_InputDelay::kLess) --m_pendingDelay;
}

void DeterministicGateway::ControlStep() {
  if (m_startCountdown >= 0 && --m_startCountdown < 0) {
    m_startCountdown = -1;
    if (m_owner) m_owner->OnPlayStarted();
  }
  // The delay is looked at once in 15 calls, which gives an earlier correction time to show in the
  // queue.
  if (--m_delayPeriod > 0) return;
  m_delayPeriod = kDelayPeriod;
  // With a synced delay just the host decides; if each peer asked, one shortage would be corrected
  // several times.
  if (!m_players || (m_syncedDelay && !IsLocalHost())) return;
  int wanted = m_wantedDelay;
  if (wanted < 1) wanted = 1;
  if (wanted > kMaxDelay) wanted = kMaxDelay;
  m_inputDelay = wanted;
  const int queued = m_players->CountHeartbeats(m_localPlayer);
  int ask = 0;
  // Too few queued heartbeats are corrected at once, as they stall the game. Too many must last:
  // with 3 wanted and 5 queued, the first four checks in a row only count and the fifth asks for
  // less. A check that finds enough or too few starts the count again.
  if (queued == wanted) {
    m_tooHighPeriods = 0;
  } else if (queued < wanted) {
    m_tooHighPeriods = 0;
    ask = InputMessage_InputDelay::kMore;
  } else if (++m_tooHighPeriods > kTooHighPeriods) {
    m_tooHighPeriods = 0;
    ask = InputMessage_InputDelay::kLess;
  }
  if (!ask) return;
  // A synced change travels as a message, so it takes effect for all peers at the same row. A
  // local one is applied here at once.
  if (m_syncedDelay) {
    auto* message = new (kMem_Network) InputMessage_InputDelay;
    message->m_change = uint8_t(ask);
    Send(message);
  } else {
    ApplyInputDelay(ask);
  }
}

// Folds the tick checksum with the world's state hash by exclusive or; a null world adds 0 and
// leaves the tick checksum unchanged.
uint32_t DeterministicGateway::ComputeChecksum() {
  const uint32_t state = m_world ? m_world->ComputeStateHash() : 0;
  return m_sync.ComputeTickChecksum() ^ state;
}

bool DeterministicGateway::GetLastStepChecksum(uint32_t* tick, uint32_t* value) const {
  // Before the first step the outputs are left untouched, so callers must check the result.
  if (m_stepValues.IsEmpty()) return false;
  *tick = m_stepValues[m_stepValues.Count() - 1].tick;
  *value = m_stepValues[m_stepValues.Count() - 1].value;
  return true;
}

void DeterministicGateway::OnStep(uint32_t tick) {
  const uint32_t value = ComputeChecksum();
  if (m_stepValues.Count() >= kKeptStepValues) m_stepValues.RemoveAt(0);
  m_stepValues.Add(TickValue{tick, value});
  // Recorded checksums read before their tick came.
  for (uint32_t i = m_pendingChecks.Count(); i-- > 0;) {
    const TickValue pending = m_pendingChecks[i];
    if (pending.tick > tick) continue;
    m_pendingChecks.RemoveAt(i);
    if (pending.tick == tick) CheckRecordedChecksum(pending.tick, pending.value);
  }
  // Playback compares against recorded values and adds no input of its own.
  if (m_playback) return;
  // Tick 0 is left out, so the first value goes out at tick 30, then 60, 90 and so on.
  if (tick >= kChecksumInterval && tick % kChecksumInterval == 0) {
    auto* message = new (kMem_Network) InputMessage_Checksum;
    message->m_tick = tick;
    message->m_checksum = value;
    m_sent.Add(tick);
    m_sent.Add(value);
    Send(message);
  }
  // The full check's words of the state this tick starts from.
  if (tick > 0 && IsNetworkGame()) m_sync.SendWorldChecksum();
  m_sync.GetTrace().BeginTick(tick);
  m_sync.UpdateTraceState();
}

// Pauses nest, and just the first push acts. Playback without a network pauses the queue locally,
// because Send would discard the message; playback in a network game changes the count alone.
void DeterministicGateway::PushPause() {
  if (m_pauseCount == 0) {
    if (m_playback && !IsNetworkGame()) {
      if (m_players) m_players->SetLocalPause(true);
    } else if (!IsPlayback()) {
      Send(InputMessage::Create(kInputMessage_Pause));
    }
  }
  ++m_pauseCount;
}

// After two pushes, one release leaves the count at 1 and the game paused; the second release, or
// a single one with `all`, lets it go on. A release without a push does nothing.
void DeterministicGateway::ReleasePause(bool all) {
  if (m_pauseCount == 0) return;
  m_pauseCount = all ? 0 : m_pauseCount - 1;
  if (m_pauseCount != 0) return;
  if (m_playback && !IsNetworkGame()) {
    if (m_players) m_players->SetLocalPause(false);
  } else if (!IsPlayback()) {
    Send(InputMessage::Create(kInputMessage_Pause));
  }
}

void DeterministicGateway::EndGame(bool save) {
  if (!IsRunning() && !m_startPending) return;
  // The save hook runs before Stop, while the game has not yet been marked as ending.
  if (save && g_rulesHooks.saveOnEnd) g_rulesHooks.saveOnEnd(m_session.GetRules());
  Stop();
  CloseRecording();
}

// Steps through the players and wraps round: with 3 players, 2 is followed by 0. Needs cycling
// switched on, or a playback.
void DeterministicGateway::CyclePlayer() {
  if (!IsRunning() || (!m_playerCycling && !IsPlayback())) return;
  const int players = GetNumPlayers();
  if (players > 0) m_localPlayer = (m_localPlayer + 1) % players;
}

// Checksums and departure

void DeterministicGateway::RecordChecksum(int player, uint32_t tick, uint32_t value) {
  if (player < 0 || player >= kMaxPlayers) {
    LOG_WARN(kLogCh_Net, "dropped the checksum of player %d outside the game", player);
    return;
  }
  // Reports more than 10 ticks older than the new one are dropped from the front. A value for tick
  // 60 removes the report of tick 30, since 30 is below 50. The signed 64-bit form keeps early
  // ticks from wrapping.
  while (!m_reports.IsEmpty() && int64_t(m_reports[0]->tick) < int64_t(tick) - kKeptTicks) {
    delete m_reports[0];
    m_reports.RemoveAt(0);
  }
  // Searches from the newest report, where a match is most likely, and adds a report for a tick
  // not seen before.
  ChecksumReport* report = nullptr;
  for (uint32_t i = m_reports.Count(); i-- > 0 && !report;)
    if (m_reports[i]->tick == tick) report = m_reports[i];
  if (!report) {
    report = new (kMem_Network) ChecksumReport;
    report->tick = tick;
    m_reports.Add(report);
  }
  while (report->values.Count() < uint32_t(player) + 1) report->values.Add(0);
  report->values[uint32_t(player)] = value;
  // A 0 stands for a player whose value has not come, so it is never compared. With values 0, 7
  // and 7 nothing happens; a 9 beside a 7 is a desync, which is raised once.
  if (value == 0 || m_sync.IsDesyncReported()) return;
  for (uint32_t other : report->values)
    if (other != 0 && other != value) {
      m_sync.OnDesync();
      return;
    }
}

// Handles the first notice that a peer left and shares what this peer holds of its column.
// Repeated notices stop at the m_departed test, so the response goes out once.
void DeterministicGateway::OnSyncRequest(int player) {
  if (player < 0 || player >= PeerCount()) {
    LOG_WARN(kLogCh_Net, "dropped a sync request for player %d outside the session", player);
    return;
  }
  if (m_departed.Find(player) >= 0) return;
  // Marked before the check: the remaining peers no longer wait for this one's answers, which may
  // complete an earlier departure that lacked just those.
  m_departed.Add(player);
  CheckDepartures();
  int column = 0;
  if (InputQueue* queue = QueueOf(player, &column)) SendSyncResponse(*queue, column, player);
}

// Gathers the column's entries from the consumed rows still in history, then from the waiting
// rows. With 40 rows consumed and 10 in history the first entry is row 30, which lets a peer that
// is behind fill its gaps.
void DeterministicGateway::SendSyncResponse(InputQueue& queue, int column, int player) {
  Array<InputMessage*> messages(kMem_Network);
  for (uint32_t i = 0; i < queue.GetHistoryCount(); ++i)
    messages.Add(queue.GetHistoryRow(i)[uint32_t(column)]);
  for (uint32_t i = 0; i < queue.GetRowCount(); ++i)
    messages.Add(queue.GetRow(i)[uint32_t(column)]);
  const int32_t first = int32_t(queue.GetConsumedRows() - queue.GetHistoryCount());
  NetMsgSyncResponse response(player, first, messages);
  m_session.Broadcast(response);
}

void DeterministicGateway::OnSyncResponse(int sender, int player, int32_t firstRow,
                                          const Array<Array<uint8_t>>& entries) {
  if (player < 0 || player >= PeerCount()) {
    LOG_WARN(kLogCh_Net, "dropped a sync response for player %d outside the session", player);
    return;
  }
  // A response also serves as notice of the departure, so this peer marks it and answers even if
  // the request itself has not arrived.
  OnSyncRequest(player);
  int column = 0;
  InputQueue* queue = QueueOf(player, &column);
  // Accepts one response per sender: the cell must still be -1, and the index tests keep the
  // sender and player within the table.
  if (queue && player < int(m_syncTable.Count()) && sender >= 0 &&
      sender < int(m_syncTable[uint32_t(player)].Count()) &&
      m_syncTable[uint32_t(player)][uint32_t(sender)] == -1) {
    int64_t last = -1;
    for (uint32_t k = 0; k < entries.Count(); ++k) {
      const int64_t row = int64_t(firstRow) + k;
      // Rows already consumed cannot be changed any more. With firstRow 30 and 36 rows consumed,
      // entries 0 to 5 are skipped and entry 6 is the first that can be placed.
      if (entries[k].IsEmpty() || row < int64_t(queue->GetConsumedRows())) continue;
      InputTransfer stream(entries[k].Data(), entries[k].Count());
      InputMessage* message = InputMessage::Read(stream);
      if (!message || stream.Remaining() != 0) {
        LOG_WARN(kLogCh_Net, "dropped entry %u of peer %d's sync response: it does not read", k,
                 sender);
        delete message;
        continue;
      }
      queue->PlaceAtRow(column, row, message);
      last = row;
    }
    // A response that placed nothing still counts as an answer and stores the consumed row count;
    // leaving -1 would make the removal wait on.
    m_syncTable[uint32_t(player)][uint32_t(sender)] =
        last >= 0 ? last : int64_t(queue->GetConsumedRows());
  }
  const int64_t known = LastKnownRow(player);
  if (known >= 0) RemovePlayer(player, known);
}

// Looks again at each departed player whose column is still open, since a change in who is
// departed can settle the row of another.
void DeterministicGateway::CheckDepartures() {
  for (int i = 0; i < GetNumPlayers(); ++i) {
    if (m_departed.Find(i) < 0 || !m_players || m_players->IsExcluded(i)) continue;
    const int64_t known = LastKnownRow(i);
    if (known >= 0) RemovePlayer(i, known);
  }
}

// Gives the highest row among the answers of the peers still present, or -1 while one of them has
// not answered. Answers 41 and 44 give 44; answers 41 and -1 give -1. Departed peers are skipped,
// as their answer may never come.
int64_t DeterministicGateway::LastKnownRow(int player) const {
  if (player < 0 || player >= int(m_syncTable.Count())) return -1;
  const Array<int64_t>& row = m_syncTable[uint32_t(player)];
  int64_t largest = 0;
  for (uint32_t j = 0; j < row.Count(); ++j) {
    if (m_departed.Find(int32_t(j)) >= 0) continue;
    if (row[j] == -1) return -1;
    if (row[j] > largest) largest = row[j];
  }
  return largest;
}

// Closes the column on this peer, and on the host also sends the message that removes the player
// for all. The IsExcluded test makes a second call harmless, so the host does not send it twice.
void DeterministicGateway::RemovePlayer(int player, int64_t row) {
  int column = 0;
  InputQueue* queue = QueueOf(player, &column);
  if (!queue || queue->IsExcluded(column)) return;
  if (IsLocalHost()) {
    auto* message = new (kMem_Network) InputMessage_RemovePlayer;
    message->m_player = uint32_t(player);
    message->m_tick = int32_t(row);
    Send(message);
  }
  queue->Exclude(column);
}
