#include "world/sync/DeterministicGateway.h"

#include "core/Log.h"
#include "net/NetSession.h"
#include "net/SyncTrace.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/sync/SyncMessages.h"

namespace {
DeterministicGateway::TickHooks g_tickHooks;
}  // namespace

void DeterministicGateway::SetTickHooks(const TickHooks& hooks) { g_tickHooks = hooks; }

DeterministicGateway::TickHooks DeterministicGateway::GetTickHooks() { return g_tickHooks; }

DeterministicGateway::DeterministicGateway(GameSession& session, const SyncEnvironment& environment,
                                           int players)
    : m_session(session),
      m_world(environment.world),
      m_players(players < 1 ? 1 : (players > kMaxPlayers ? kMaxPlayers : players)),
      m_sync(*this, environment) {
  m_session.SetGateway(this);
}

DeterministicGateway::~DeterministicGateway() {
  if (g_tickHooks.gone) g_tickHooks.gone(*this);
  if (m_session.GetGateway() == this) m_session.SetGateway(nullptr);
}

void DeterministicGateway::StartGame() {
  m_sync.UpdateTraceState();
  m_sync.SendWorldChecksum();
}

void DeterministicGateway::ReleasePause(bool all) {
  if (all || m_pauseCount <= 0) m_pauseCount = 0;
  else --m_pauseCount;
}

bool DeterministicGateway::Advance() {
  if (m_stopped || IsPaused() || !m_world) return false;
  if (m_sync.IsWorldChecksumDue()) m_sync.SendWorldChecksum();
  if (!m_sync.IsInSync()) return false;
  const uint32_t tick = m_world->GetTotalTicks();
  if (tick >= kChecksumInterval && tick % kChecksumInterval == 0) {
    NetMsgInput input;
    input.m_sessionId = m_session.GetNetworkId();
    input.m_peer = m_session.GetEndpoint() ? m_session.GetEndpoint()->GetIndex() : 0;
    input.m_type = kInput_Checksum;
    input.m_tick = tick;
    input.m_value = m_sync.ComputeTickChecksum();
    m_sent.Add(TickChecksum{tick, input.m_value});
    m_session.Broadcast(input);
  }
  // The hash taken at a checked tick covers the entry of the tick before.
  m_sync.GetTrace().BeginTick(tick);
  if (g_tickHooks.beforeStep) g_tickHooks.beforeStep(*this, tick);
  m_world->Step();
  m_sync.SendWorldChecksum();
  m_sync.UpdateTraceState();
  return true;
}

void DeterministicGateway::ReceiveTickChecksum(int player, uint32_t tick, uint32_t value) {
  if (player < 0 || player >= m_players) {
    LOG_WARN(kLogCh_Net, "dropped a tick checksum of player %d in a game of %d", player, m_players);
    return;
  }
  if (tick < kChecksumInterval || tick % kChecksumInterval != 0) {
    LOG_WARN(kLogCh_Net, "dropped a checksum for tick %u, which is never checked", tick);
    return;
  }
  if (tick + kKeptTicks < m_newestTick) return;
  if (tick > m_newestTick) {
    m_newestTick = tick;
    for (uint32_t i = m_received.Count(); i-- > 0;)
      if (m_received[i].tick + kKeptTicks < m_newestTick) m_received.RemoveAt(i);
  }
  TickValues* row = nullptr;
  for (TickValues& candidate : m_received)
    if (candidate.tick == tick) row = &candidate;
  if (!row) {
    row = m_received.AddDefault();
    row->tick = tick;
  }
  row->values[player] = value;
  if (m_sync.IsDesyncReported() || value == 0) return;
  for (int other = 0; other < m_players; ++other)
    if (row->values[other] != 0 && row->values[other] != value) {
      m_sync.OnDesync();
      return;
    }
}
