/*
 * Tracks the running sessions and the single manager that lists them. Create picks a registered
 * manager class by name, publishes the new object in g_manager and initialises it; Destroy ends
 * its game first and then deletes it. Most manager calls ask GetActiveSession for the newest
 * listed session and pass the work on, or answer a neutral value when the list is empty. Sessions,
 * endpoints and gateways are only pointed at here, so their owners must remove or reset them
 * before deleting them.
 */
#include "world/GameSession.h"

#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "world/SessionRules.h"
#include "world/sync/SetupData.h"
#include "net/NetSession.h"
#include "world/SimulationManager.h"
#include "world/sync/DeterministicGateway.h"

int32_t GameSession::GetDifficulty() const {
  return m_setup && m_setup->game ? m_setup->game->GetDifficulty() : -1;
}

uint32_t GameSession::GetNetworkId() const { return m_endpoint ? m_endpoint->GetSessionId() : 0; }

void GameSession::Broadcast(const NetMessage& message) const {
  if (m_endpoint) m_endpoint->Broadcast(message);
}

void GameSession::ClearQueued() {
  if (m_endpoint) m_endpoint->ClearInbox();
}

// The list bounds the releases: PopPause returns early once it is empty, so a surplus release
// never reaches the gateway.
void GameSession::PushPause(float duration) {
  m_pauses.Add(duration);
  if (m_gateway) m_gateway->PushPause();
}

void GameSession::PopPause(bool all) {
  if (m_pauses.IsEmpty()) return;
  // The newest request goes, whatever its duration: after pushes of 5, -1 and 2, one single pop
  // drops the 2 and leaves two.
  if (all) m_pauses.Clear();
  else m_pauses.RemoveAt(m_pauses.Count() - 1);
  if (m_gateway) m_gateway->ReleasePause(all);
}

int GameSession::GetLocalPeerIndex() const { return m_endpoint ? m_endpoint->GetIndex() : 0; }

// -1 rather than 0, because index 0 means the host.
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

// While players are cycled the allowance goes to the extra queue, since that is the one chosen for
// rows then; otherwise the player queue gets it.
void SessionManager::StepSimulation() {
  GameSession* session = GetActiveSession();
  DeterministicGateway* gateway = session ? session->GetGateway() : nullptr;
  if (!gateway || !SimulationManager::Instance().IsRunning()) return;
  InputQueue* queue =
      gateway->IsPlayerCycling() ? gateway->GetExtraQueue() : gateway->GetPlayerQueue();
  if (queue) queue->AddStepAllowance();
}

namespace {

// Names are the classes' own constants: they live as long as the process.
struct ManagerClass {
  const char* name = nullptr;
  SessionManager::Factory factory = nullptr;
};

// Only the first g_classCount entries are filled. The scans stop there, so strcmp never meets a
// null name.
ManagerClass g_classes[SessionManager::kMaxClasses];
uint32_t g_classCount = 0;
SessionManager* g_manager = nullptr;

}  // namespace

// Covers a manager deleted without Destroy. The inert manager never equals g_manager, so its
// destruction at exit changes nothing.
SessionManager::~SessionManager() {
  if (g_manager == this) g_manager = nullptr;
}

SessionManager& SessionManager::Instance() {
  if (g_manager) return *g_manager;
  // Built on the first call made without a manager. A reference kept from that time still names
  // the inert object after Create.
  static SessionManager inert;
  return inert;
}

SessionManager* SessionManager::Get() { return g_manager; }

bool SessionManager::RegisterClass(const char* name, Factory factory) {
  if (!name || !factory) return false;
  for (uint32_t i = 0; i < g_classCount; ++i)
    if (strcmp(g_classes[i].name, name) == 0) {
      LOG_ERROR(kLogCh_Game, "session manager class \"%s\" registered twice", name);
      return false;
    }
  if (g_classCount == kMaxClasses) {
    LOG_ERROR(kLogCh_Game, "no room for session manager class \"%s\"", name);
    return false;
  }
  g_classes[g_classCount].name = name;
  g_classes[g_classCount].factory = factory;
  ++g_classCount;
  return true;
}

SessionManager* SessionManager::Create(const SessionSetupParams& params,
                                       SessionManagerCallbacks* callbacks) {
  // Runs before the lookup, so an unknown class leaves no manager at all. params must not live
  // inside the old manager, as it is read afterwards.
  Destroy();
  String name = params.classPrefix;
  name += "SessionManager";
  for (uint32_t i = 0; i < g_classCount; ++i) {
    if (strcmp(g_classes[i].name, name.CStr()) != 0) continue;
    SessionManager* manager = g_classes[i].factory();
    if (!manager) return nullptr;
    // Published before Init, so an override of Init can already reach this object through
    // Instance.
    g_manager = manager;
    manager->Init(params, callbacks);
    return manager;
  }
  LOG_ERROR(kLogCh_Game, "no session manager class \"%s\"", name.CStr());
  return nullptr;
}

void SessionManager::Destroy() {
  SessionManager* manager = g_manager;
  if (!manager) return;
  // Must precede the delete: a virtual call from the base destructor would no longer reach the
  // derived EndGame. g_manager is still set meanwhile.
  manager->EndGame();
  g_manager = nullptr;
  delete manager;
}

void SessionManager::Init(const SessionSetupParams& params, SessionManagerCallbacks* callbacks) {
  m_callbacks = callbacks;
  m_recordMode = params.recordMode;
  m_recordDirectory = params.recordDirectory;
  m_playbackFile = params.playbackFile;
}

int SessionManager::HostGame(HostType type, int) {
  // Only the game's own managers host anything.
  LOG_ERROR(kLogCh_Game, "this session manager hosts no games (host type %d)", int(type));
  m_lastError = 1;
  return m_lastError;
}

bool SessionManager::StartGame(GameSession*) { return false; }

// The result is the state of the newest listed session, not StartGame's answer, so the session
// must be listed and have rules by then.
bool SessionManager::LaunchGame(GameSession* session) {
  if (!session) return false;
  if (m_callbacks) m_callbacks->OnGameStarted(session);
  else StartGame(session);
  return IsGameActive();
}

SetupData* SessionManager::CreateSetupData() { return new (kMem_Network) SetupData; }

bool SessionManager::IsGameActive() const {
  GameSession* session = GetActiveSession();
  return session && session->GetRules();
}

bool SessionManager::IsGamePaused() const {
  GameSession* session = GetActiveSession();
  DeterministicGateway* gateway = session ? session->GetGateway() : nullptr;
  return gateway && gateway->IsRunning() && gateway->GetNumPlayers() > 0 && gateway->IsPaused();
}

bool SessionManager::HasPlayers() const {
  SessionRules* rules = IsGameActive() ? GetActiveRules() : nullptr;
  return rules && !rules->GetPlayers().IsEmpty();
}

GameSession* SessionManager::GetActiveSession() const {
  return m_sessions.IsEmpty() ? nullptr : m_sessions[m_sessions.Count() - 1];
}

SessionRules* SessionManager::GetActiveRules() const {
  GameSession* session = GetActiveSession();
  return session ? session->GetRules() : nullptr;
}

// Adding a listed session again does not move it to the end, so it does not become active that
// way.
void SessionManager::AddSession(GameSession* session) {
  if (session && m_sessions.Find(session) < 0) m_sessions.Add(session);
}

void SessionManager::RemoveSession(GameSession* session) {
  // In order: the newest stays last.
  const int at = m_sessions.Find(session);
  // Tested while signed: -1 cast to uint32_t would be index 4294967295.
  if (at >= 0) m_sessions.RemoveAt(uint32_t(at));
}

bool SessionManager::IsNetworkGame() const {
  GameSession* session = GetActiveSession();
  return session && session->IsNetworkGame();
}

GameSession* SessionManager::FindSession(const NetEndpoint* endpoint) const {
  // Local sessions hold a null endpoint, so a null search would otherwise match one of them.
  if (!endpoint) return nullptr;
  for (GameSession* session : m_sessions)
    if (session->GetEndpoint() == endpoint) return session;
  return nullptr;
}

void SessionManager::SendToActiveSession(const NetMessage& message) const {
  if (GameSession* session = GetActiveSession()) session->Broadcast(message);
}
