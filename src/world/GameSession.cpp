#include "world/GameSession.h"

#include "core/MemoryManager.h"
#include "net/NetSession.h"
#include "world/GameLeaderboard.h"
#include "world/SimulationManager.h"
#include "world/sync/DeterministicGateway.h"

uint32_t GameSession::GetNetworkId() const { return m_endpoint ? m_endpoint->GetSessionId() : 0; }

void GameSession::Broadcast(const NetMessage& message) const {
  if (m_endpoint) m_endpoint->Broadcast(message);
}

void GameSession::ClearQueued() {
  if (m_endpoint) m_endpoint->ClearInbox();
}

void GameSession::PushPause(float duration) {
  m_pauses.Add(duration);
  if (m_gateway) m_gateway->PushPause();
}

void GameSession::PopPause(bool all) {
  if (m_pauses.IsEmpty()) return;
  if (all) m_pauses.Clear();
  else m_pauses.RemoveAt(m_pauses.Count() - 1);
  if (m_gateway) m_gateway->ReleasePause(all);
}

int GameSession::GetLocalPeerIndex() const { return m_endpoint ? m_endpoint->GetIndex() : 0; }

int SessionManager::GetLocalPeerIndex() const {
  GameSession* session = GetActiveSession();
  return session ? session->GetLocalPeerIndex() : -1;
}

bool SessionManager::IsLocalHost() const {
  GameSession* session = GetActiveSession();
  return session && session->IsLocalHost();
}

void SessionManager::PushPause(float duration) {
  if (GameSession* session = GetActiveSession()) session->PushPause(duration);
}

void SessionManager::PopPause() {
  if (GameSession* session = GetActiveSession()) session->PopPause(false);
}

void SessionManager::StepSimulation() {
  GameSession* session = GetActiveSession();
  DeterministicGateway* gateway = session ? session->GetGateway() : nullptr;
  if (!gateway || !SimulationManager::Instance().IsRunning()) return;
  InputQueue* queue =
      gateway->IsPlayerCycling() ? gateway->GetExtraQueue() : gateway->GetPlayerQueue();
  if (queue) queue->AddStepAllowance();
}

SessionManager& SessionManager::Instance() {
  static SessionManager manager;
  return manager;
}

GameSession* SessionManager::GetActiveSession() const {
  return m_sessions.IsEmpty() ? nullptr : m_sessions[m_sessions.Count() - 1];
}

GameRules* SessionManager::GetActiveRules() const {
  GameSession* session = GetActiveSession();
  return session ? session->GetRules() : nullptr;
}

void SessionManager::AddSession(GameSession* session) {
  if (session && m_sessions.Find(session) < 0) m_sessions.Add(session);
}

void SessionManager::RemoveSession(GameSession* session) {
  // In order: the newest stays last.
  const int at = m_sessions.Find(session);
  if (at >= 0) m_sessions.RemoveAt(uint32_t(at));
}

bool SessionManager::IsNetworkGame() const {
  GameSession* session = GetActiveSession();
  return session && session->IsNetworkGame();
}

GameSession* SessionManager::FindSession(const NetEndpoint* endpoint) const {
  if (!endpoint) return nullptr;
  for (GameSession* session : m_sessions)
    if (session->GetEndpoint() == endpoint) return session;
  return nullptr;
}

void SessionManager::SendToActiveSession(const NetMessage& message) const {
  if (GameSession* session = GetActiveSession()) session->Broadcast(message);
}

GameLeaderboard* SaveQueue::GetOrCreateLeaderboard() {
  if (!m_leaderboard) m_leaderboard = new (kMem_Gameplay) GameLeaderboard();
  return m_leaderboard;
}

void SaveQueue::DeleteLeaderboard() {
  delete m_leaderboard;
  m_leaderboard = nullptr;
}
