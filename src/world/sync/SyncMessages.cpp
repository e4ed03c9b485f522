#include "world/sync/SyncMessages.h"

#include "core/Log.h"
#include "net/NetSession.h"
#include "world/GameSession.h"
#include "world/InputMessage.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/SyncManager.h"

namespace {

// The gateway of the receiving session when the frame passes the checks, else
// null (logged).
DeterministicGateway* CheckSender(const NetMessage& message, const NetDelivery& delivery) {
  const NetEndpoint* receiver = delivery.receiver;
  GameSession* session = SessionManager::Instance().FindSession(receiver);
  if (!session) {
    LOG_WARN(kLogCh_Net, "dropped %s: peer %d has no game session", message.GetName(),
             receiver->GetIndex());
    return nullptr;
  }
  if (delivery.sessionId != session->GetNetworkId()) {
    LOG_WARN(kLogCh_Net, "dropped %s of session %u on peer %d of session %u", message.GetName(),
             delivery.sessionId, receiver->GetIndex(), session->GetNetworkId());
    return nullptr;
  }
  if (delivery.sender < 0 || delivery.sender >= receiver->GetPeerCount()) {
    LOG_WARN(kLogCh_Net, "dropped %s: peer index %d outside 0 to %d", message.GetName(),
             delivery.sender, receiver->GetPeerCount() - 1);
    return nullptr;
  }
  if (!session->GetGateway()) {
    LOG_WARN(kLogCh_Net, "dropped %s: peer %d has no lockstep gateway", message.GetName(),
             receiver->GetIndex());
    return nullptr;
  }
  return session->GetGateway();
}

void Encode(Array<uint8_t>& out, InputMessage* message) {
  out.Clear();
  if (message) message->Write(out);
}

template <class T>
NetMessage* Make() {
  return new (kMem_Network) T;
}

}  // namespace

void NetMsgWords::WriteBody(NetWriter& writer) const {
  writer.WriteWords(m_words.Data(), m_words.Count());
}

bool NetMsgWords::ReadBody(NetReader& reader) { return reader.ReadWords(m_words); }

void NetMsgChecksum::Apply(const NetDelivery& delivery) {
  if (DeterministicGateway* gateway = CheckSender(*this, delivery))
    gateway->GetSyncManager().StoreChecksum(delivery.sender, m_words.Data(), m_words.Count());
}

void NetMsgDesync::Apply(const NetDelivery& delivery) {
  if (DeterministicGateway* gateway = CheckSender(*this, delivery))
    gateway->GetSyncManager().StoreDesyncReport(delivery.sender, m_words.Data(), m_words.Count());
}

NetMsgInput::NetMsgInput(InputMessage* message) : NetMessage(kNetMsg_Input) {
  Encode(m_bytes, message);
}

void NetMsgInput::WriteBody(NetWriter& writer) const {
  writer.WriteBytes(m_bytes.Data(), m_bytes.Count());
}

bool NetMsgInput::ReadBody(NetReader& reader) {
  return reader.ReadBytes(m_bytes, kMaxEncodedInput);
}

void NetMsgInput::Apply(const NetDelivery& delivery) {
  DeterministicGateway* gateway = CheckSender(*this, delivery);
  if (!gateway) return;
  InputTransfer stream(m_bytes.Data(), m_bytes.Count());
  InputMessage* message = InputMessage::Read(stream);
  if (!message || stream.Remaining() != 0) {
    LOG_WARN(kLogCh_Net, "dropped an unreadable input message of peer %d", delivery.sender);
    delete message;
    return;
  }
  gateway->Route(delivery.sender, message);
}

void NetMsgSyncRequest::WriteBody(NetWriter& writer) const { writer.WriteI32(m_player); }

bool NetMsgSyncRequest::ReadBody(NetReader& reader) { return reader.ReadI32(m_player); }

void NetMsgSyncRequest::Apply(const NetDelivery& delivery) {
  DeterministicGateway* gateway = CheckSender(*this, delivery);
  if (!gateway) return;
  // Only the host speaks for the session about who left.
  if (delivery.sender != gateway->HostPeer()) {
    LOG_WARN(kLogCh_Net, "dropped a sync request for player %d from peer %d, not the host",
             m_player, delivery.sender);
    return;
  }
  gateway->OnSyncRequest(m_player);
}

NetMsgSyncResponse::NetMsgSyncResponse(int32_t player, int32_t firstRow,
                                       const Array<InputMessage*>& messages)
    : NetMessage(kNetMsg_SyncResponse), m_player(player), m_firstRow(firstRow) {
  for (InputMessage* message : messages) Encode(*m_entries.AddDefault(), message);
}

void NetMsgSyncResponse::WriteBody(NetWriter& writer) const {
  writer.WriteI32(m_player);
  writer.WriteI32(m_firstRow);
  writer.WriteU32(m_entries.Count());
  for (const Array<uint8_t>& entry : m_entries) writer.WriteBytes(entry.Data(), entry.Count());
}

bool NetMsgSyncResponse::ReadBody(NetReader& reader) {
  uint32_t count = 0;
  if (!reader.ReadI32(m_player) || !reader.ReadI32(m_firstRow) || !reader.ReadU32(count))
    return false;
  // Each entry holds at least its count.
  if (count > kMaxSyncEntries || count > reader.Remaining() / 4) return false;
  m_entries.Clear();
  for (uint32_t i = 0; i < count; ++i) {
    Array<uint8_t> entry(kMem_Network);
    if (!reader.ReadBytes(entry, kMaxEncodedInput)) return false;
    m_entries.Add(std::move(entry));
  }
  return true;
}

void NetMsgSyncResponse::Apply(const NetDelivery& delivery) {
  if (DeterministicGateway* gateway = CheckSender(*this, delivery))
    gateway->OnSyncResponse(delivery.sender, m_player, m_firstRow, m_entries);
}

void NetMsgInputDelay::WriteBody(NetWriter& writer) const { writer.WriteI32(m_delay); }

bool NetMsgInputDelay::ReadBody(NetReader& reader) { return reader.ReadI32(m_delay); }

void NetMsgInputDelay::Apply(const NetDelivery& delivery) {
  DeterministicGateway* gateway = CheckSender(*this, delivery);
  if (!gateway) return;
  if (m_delay < 0 || m_delay > DeterministicGateway::kMaxDelay) {
    LOG_WARN(kLogCh_Net, "dropped an input delay of %d ticks from peer %d", m_delay,
             delivery.sender);
    return;
  }
  gateway->StartPlayer(delivery.sender, m_delay);
}

void RegisterSyncMessages() {
  NetMessageRegistry::Register(kNetMsg_Checksum, &Make<NetMsgChecksum>);
  NetMessageRegistry::Register(kNetMsg_Desync, &Make<NetMsgDesync>);
  NetMessageRegistry::Register(kNetMsg_Input, &Make<NetMsgInput>);
  NetMessageRegistry::Register(kNetMsg_SyncRequest, &Make<NetMsgSyncRequest>);
  NetMessageRegistry::Register(kNetMsg_SyncResponse, &Make<NetMsgSyncResponse>);
  NetMessageRegistry::Register(kNetMsg_InputDelay, &Make<NetMsgInputDelay>);
}
