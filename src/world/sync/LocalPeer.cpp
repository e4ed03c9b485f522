#include "world/sync/LocalPeer.h"

#include "net/NetSession.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/sync/DeterministicGateway.h"

LocalPeer::LocalPeer() : m_world(std::make_unique<SimWorld>(WORLD_Game)) { m_world->Init(); }

LocalPeer::~LocalPeer() {
  if (m_session) SessionManager::Instance().RemoveSession(m_session.get());
  m_gateway.reset();
  m_session.reset();
  m_world.reset();
}

void LocalPeer::Join(NetSession& net, int index, int players) {
  m_session = std::make_unique<GameSession>(nullptr, &net.GetEndpoint(index));
  SessionManager::Instance().AddSession(m_session.get());
  m_gateway = std::make_unique<DeterministicGateway>(
      *m_session, SyncEnvironment{m_world.get(), &m_second, &m_dialogs}, players);
}

SyncManager& LocalPeer::Sync() { return m_gateway->GetSyncManager(); }
