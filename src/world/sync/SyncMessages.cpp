#include "world/sync/SyncMessages.h"

#include "core/Log.h"
#include "net/NetSession.h"
#include "world/GameSession.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/SyncManager.h"

namespace {

// The checks every lockstep message passes; null (logged) when one fails.
GameSession* CheckSender(const NetMessage& message, const NetDelivery& delivery, uint32_t sessionId,
                         int32_t peer) {
  const NetEndpoint* receiver = delivery.receiver;
  GameSession* session = SessionManager::Instance().FindSession(receiver);
  if (!session) {
    LOG_WARN(kLogCh_Net, "dropped %s: peer %d has no game session", message.GetName(),
             receiver->GetIndex());
    return nullptr;
  }
  if (sessionId != session->GetNetworkId()) {
    LOG_WARN(kLogCh_Net, "dropped %s of session %u on peer %d of session %u", message.GetName(),
             sessionId, receiver->GetIndex(), session->GetNetworkId());
    return nullptr;
  }
  if (peer < 0 || peer >= receiver->GetPeerCount()) {
    LOG_WARN(kLogCh_Net, "dropped %s: peer index %d outside 0 to %d", message.GetName(), peer,
             receiver->GetPeerCount() - 1);
    return nullptr;
  }
  if (peer != delivery.sender) {
    LOG_WARN(kLogCh_Net, "dropped %s: it names peer %d but came from peer %d", message.GetName(),
             peer, delivery.sender);
    return nullptr;
  }
  if (!session->GetGateway()) {
    LOG_WARN(kLogCh_Net, "dropped %s: peer %d has no lockstep gateway", message.GetName(),
             receiver->GetIndex());
    return nullptr;
  }
  return session;
}

template <class T>
NetMessage* Make() {
  return new (kMem_Network) T;
}

}  // namespace

void NetMsgWords::WriteBody(NetWriter& writer) const {
  writer.WriteU32(m_sessionId);
  writer.WriteI32(m_peer);
  writer.WriteWords(m_words.Data(), m_words.Count());
}

bool NetMsgWords::ReadBody(NetReader& reader) {
  return reader.ReadU32(m_sessionId) && reader.ReadI32(m_peer) && reader.ReadWords(m_words);
}

GameSession* NetMsgWords::CheckedSession(const NetDelivery& delivery) const {
  return CheckSender(*this, delivery, m_sessionId, m_peer);
}

void NetMsgChecksum::Apply(const NetDelivery& delivery) {
  if (GameSession* session = CheckedSession(delivery))
    session->GetGateway()->GetSyncManager().StoreChecksum(m_peer, m_words.Data(), m_words.Count());
}

void NetMsgDesync::Apply(const NetDelivery& delivery) {
  if (GameSession* session = CheckedSession(delivery))
    session->GetGateway()->GetSyncManager().StoreDesyncReport(m_peer, m_words.Data(),
                                                              m_words.Count());
}

void NetMsgInput::WriteBody(NetWriter& writer) const {
  writer.WriteU32(m_sessionId);
  writer.WriteI32(m_peer);
  writer.WriteU8(m_type);
  writer.WriteU32(m_tick);
  writer.WriteU32(m_value);
}

bool NetMsgInput::ReadBody(NetReader& reader) {
  return reader.ReadU32(m_sessionId) && reader.ReadI32(m_peer) && reader.ReadU8(m_type) &&
         reader.ReadU32(m_tick) && reader.ReadU32(m_value);
}

void NetMsgInput::Apply(const NetDelivery& delivery) {
  GameSession* session = CheckSender(*this, delivery, m_sessionId, m_peer);
  if (!session) return;
  if (m_type != kInput_Checksum) {
    LOG_WARN(kLogCh_Net, "dropped an input of unknown type %d from peer %d", int(m_type), m_peer);
    return;
  }
  session->GetGateway()->ReceiveTickChecksum(m_peer, m_tick, m_value);
}

void RegisterSyncMessages() {
  NetMessageRegistry::Register(kNetMsg_Checksum, &Make<NetMsgChecksum>);
  NetMessageRegistry::Register(kNetMsg_Desync, &Make<NetMsgDesync>);
  NetMessageRegistry::Register(kNetMsg_Input, &Make<NetMsgInput>);
}
