/*
 * Carries one local game from hosting to its end. HostGame builds the setup and the session,
 * StartGame adds the gateway and the rules, Tick drives the gateway and reports pause and end to
 * the callbacks, and EndGame takes it all down. The manager itself deletes the session, setup,
 * gateway and rules. A session serves one game: once EndGame has ended it, HostGame must run again
 * before StartGame is accepted.
 */
#include "rules/LocalSessionManager.h"

#include "rules/GameProfile.h"

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "rules/GameRules.h"
#include "world/SimServices.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "rules/stubs/DemoRules.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/SetupData.h"
#include "world/sync/SyncManager.h"

namespace {

GameSession::RulesFactory g_rulesFactory = nullptr;

SessionManager* MakeLocal() { return new (kMem_Gameplay) LocalSessionManager; }

// World 0 ticks the active rules; a stand-in table installed later must not
// keep a game from ticking, so each start installs it again (outside a step).
void InstallRulesTick() {
  // The whole table is read, changed in one entry and set again, which keeps the other services as
  // they were.
  SimServices services = SimServices::Get();
  services.rulesTick = &GameRules::WorldTick;
  SimServices::Set(services);
}

uint32_t WorldZeroTick() {
  SimWorld* world = SimulationManager::Instance().GetWorld(WORLD_Game);
  return world ? world->GetTotalTicks() : 0;
}

}  // namespace

void LocalSessionManager::Register() {
  static bool registered = false;
  // The flag stays false when RegisterClass fails, so a later call tries again.
  if (!registered) registered = RegisterClass(kClassName, &MakeLocal);
}

void LocalSessionManager::SetRulesFactory(GameSession::RulesFactory factory) {
  // HostGame reads this, so a change reaches the next hosted session, not one already hosted.
  g_rulesFactory = factory;
}

LocalSessionManager::~LocalSessionManager() {
  // EndGame does nothing for a session that was hosted but not started; DeleteSession removes that
  // one.
  EndGame();
  DeleteSession();
}

void LocalSessionManager::Init(const SessionSetupParams& params,
                               SessionManagerCallbacks* callbacks) {
  SessionManager::Init(params, callbacks);
  InstallRulesTick();
}

int LocalSessionManager::HostGame(HostType type, int) {
  // A game on this network hosts the same way until networking exists.
  if (type != kHT_None && type != kHT_LAN) {
    LOG_ERROR(kLogCh_Game, "a local session manager hosts only local games (host type %d)",
              int(type));
    m_lastError = 2;
    return m_lastError;
  }
  // Comes after the host type test, so a refused call leaves a running game alone.
  EndGame();
  DeleteSession();
  m_setup = CreateSetupData();
  m_setup->playerSlots = 1;
  m_setup->teamSlots = 1;
  m_setup->EnsureRecords();
  PlayerSetupData* player = m_setup->GetPlayer(0);
  player->state = PlayerSetupData::kInGame;
  player->team = 0;
  player->requestedTeam = 0;
  m_setup->SetPlayerName(WString(), 0);
  m_session = new (kMem_Gameplay) GameSession(nullptr);
  m_session->SetSetupData(m_setup);
  m_session->SetRulesFactory(g_rulesFactory ? g_rulesFactory : &DemoRules::Create);
  AddSession(m_session);
  m_lastError = 0;
  return 0;
}

bool LocalSessionManager::StartGame(GameSession* session) {
  // The session has rules while its game runs, so a second start of it is refused.
  if (!session || session != m_session || session->GetRules() || !m_setup) {
    LOG_ERROR(kLogCh_Game, "no hosted local session to start");
    return false;
  }
  InstallRulesTick();
  SimulationManager::Instance().CreateWorlds();
  m_gateway =
      new (kMem_Network) DeterministicGateway(*m_session, SyncEnvironment::Process(), m_session);
  m_gateway->SetGameSetup(*m_setup, 0, false);
  // A recording or replay that cannot be opened is only logged; the game still starts.
  if (m_recordMode == kRecord) {
    if (!m_gateway->StartRecording(m_recordDirectory.CStr()))
      LOG_ERROR(kLogCh_Game, "the game is not recorded: \"%s\" cannot be written",
                m_recordDirectory.CStr());
  } else if (m_recordMode == kPlayback) {
    if (!m_gateway->StartPlayback(m_recordDirectory.CStr(), m_playbackFile.CStr()))
      LOG_ERROR(kLogCh_Game, "no recording to replay in \"%s\": the game runs live",
                m_recordDirectory.CStr());
  }
  // The factories make the game's rules.
  auto* rules = static_cast<GameRules*>(m_session->CreateRules());
  if (!rules) {
    LOG_ERROR(kLogCh_Game, "the session made no rules: the game does not start");
    // Only the gateway is undone. Session and setup stay, so StartGame can be tried again with the
    // same session.
    delete m_gateway;
    m_gateway = nullptr;
    return false;
  }
  m_session->SetRules(rules);
  rules->BeginLevel(*m_setup);
  m_paused = false;
  return true;
}

void LocalSessionManager::EndGame() {
  if (!m_session || !m_session->GetRules()) return;
  // What waits in the profile's queue is written before the level goes.
  if (GameProfile* profile = GameProfile::Active()) profile->FlushSaveQueue();
  GameRules* rules = GameRules::Of(m_session);
  rules->EndLevel();
  // Cleared before the delete, so the session does not keep a pointer to rules that are gone.
  m_session->SetRules(nullptr);
  delete rules;
  if (m_gateway) m_gateway->CloseRecording();
  delete m_gateway;
  m_gateway = nullptr;
  SimulationManager::Instance().SetRunning(false);
  // Comes last because the gateway was built on a reference to the session.
  DeleteSession();
}

void LocalSessionManager::Tick(float) {
  if (!m_gateway) return;
  m_gateway->Tick();
  if (m_gateway->GetEndState() == DeterministicGateway::kEnded) {
    // The callback may call EndGame itself; the call below then finds no session and returns.
    if (m_callbacks) m_callbacks->OnGameEnded();
    // An application that did not end it leaves no ended game behind.
    EndGame();
    return;
  }
  const bool paused = IsGamePaused();
  if (paused == m_paused) return;
  // Stored before the callbacks, so a change is told once: three paused ticks in a row give one
  // OnGamePaused.
  m_paused = paused;
  Log::Get().Printf(kLogCh_All, kLogLevel_Info, "game %s at tick %u", paused ? "paused" : "resumed",
                    WorldZeroTick());
  if (!m_callbacks) return;
  if (paused) m_callbacks->OnGamePaused();
  else m_callbacks->OnGameResumed();
}

void LocalSessionManager::DeleteSession() {
  if (m_session) {
    RemoveSession(m_session);
    delete m_session;
    m_session = nullptr;
  }
  delete m_setup;
  m_setup = nullptr;
}
