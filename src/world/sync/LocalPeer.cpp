/*
 * Builds one in-process lockstep peer and drives it: Create wires session, gateway and input
 * stream onto the world, then each Advance ticks the gateway and may step the world. Join or
 * JoinLocal must come before Advance, Sync or SetPadReader, which use what Create made.
 */
#include "world/sync/LocalPeer.h"

#include "net/NetSession.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/SetupData.h"

// m_ownWorld is declared before m_world, so it is already built when m_world takes its address.
LocalPeer::LocalPeer()
    : m_ownWorld(std::make_unique<SimWorld>(WORLD_Game)), m_world(m_ownWorld.get()) {
  m_world->Init();
}

LocalPeer::LocalPeer(SimWorld& world) : m_world(&world) {}

LocalPeer::~LocalPeer() {
  // A peer that never joined has no session to remove.
  if (m_session) SessionManager::Instance().RemoveSession(m_session.get());
  m_world->SetInputStream(nullptr);
  m_gateway.reset();
  m_stream.reset();
  m_session.reset();
  m_ownWorld.reset();
}

void LocalPeer::MakeSetup(SetupData& out, int players) {
  out.playerSlots = players;
  out.teamSlots = 1;
  out.EnsureRecords();
  for (int i = 0; i < players; ++i) out.GetPlayer(i)->state = PlayerSetupData::kInGame;
}

void LocalPeer::Create(GameSession* session, int players) {
  m_session.reset(session);
  SessionManager::Instance().AddSession(m_session.get());
  m_gateway = std::make_unique<DeterministicGateway>(
      *m_session, SyncEnvironment{m_world, &m_second, &m_dialogs}, m_session.get());
  SetupData setup;
  MakeSetup(setup, players);
  m_gateway->SetGameSetup(setup, 0, false);
  m_stream = std::make_unique<GatewayInputStream>(m_session.get());
  m_world->SetInputStream(m_stream.get());
}

void LocalPeer::Join(NetSession& net, int index, int players) {
  Create(new GameSession(nullptr, &net.GetEndpoint(index)), players);
}

void LocalPeer::JoinLocal(int players) { Create(new GameSession(nullptr), players); }

// Comes after joining: Create installs its own stream without a reader and would replace this one.
void LocalPeer::SetPadReader(GatewayInputStream::PadReader reader, void* user) {
  m_stream = std::make_unique<GatewayInputStream>(m_session.get(), reader, user);
  m_world->SetInputStream(m_stream.get());
}

bool LocalPeer::Advance() {
  m_gateway->Tick();
  if (m_gateway->IsStopped() || !m_world->IsReady()) return false;
  m_world->Step();
  return true;
}

SyncManager& LocalPeer::Sync() { return m_gateway->GetSyncManager(); }
