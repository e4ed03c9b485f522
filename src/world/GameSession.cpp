#include "world/GameSession.h"

#include "core/MemoryManager.h"
#include "net/NetSession.h"
#include "world/GameLeaderboard.h"

uint32_t GameSession::GetNetworkId() const { return m_endpoint ? m_endpoint->GetSessionId() : 0; }

void GameSession::Broadcast(const NetMessage& message) const {
  if (m_endpoint) m_endpoint->Broadcast(message);
}

void GameSession::ClearQueued() {
  if (m_endpoint) m_endpoint->ClearInbox();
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
