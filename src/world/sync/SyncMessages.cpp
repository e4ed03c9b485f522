/*
 * Carries lockstep traffic between peers: each message writes its fields, reads them back in the
 * same order, and on Apply hands them to the receiving session's gateway or that gateway's sync
 * manager. Every Apply first goes through CheckSender, which finds the gateway or has the message
 * dropped. Encoded sizes are limited while reading, whereas values such as a delay or a host-only
 * request are judged in Apply. RegisterSyncMessages ties each message number to a factory.
 */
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
DeterministicGateway* CheckSender(const NetMessage& message) {
  const NetEndpoint* receiver = message.m_session;
  if (!receiver) return nullptr;
  GameSession* session = SessionManager::Instance().FindSession(receiver);
  if (!session) {
    LOG_WARN(kLogCh_Net, "dropped %s: peer %d has no game session", message.GetName(),
             receiver->GetIndex());
    return nullptr;
  }
  // Keeps a message sent for another session away from this one's gateway.
  if (message.m_sessionId != session->GetNetworkId()) {
    LOG_WARN(kLogCh_Net, "dropped %s of session %u on peer %d of session %u", message.GetName(),
             message.m_sessionId, receiver->GetIndex(), session->GetNetworkId());
    return nullptr;
  }
  // Handlers use the sender index as a peer number, so it must lie between 0 and the count less
  // one; with two peers, index 2 is already dropped.
  if (message.m_senderIndex < 0 || message.m_senderIndex >= receiver->GetPeerCount()) {
    LOG_WARN(kLogCh_Net, "dropped %s: peer index %d outside 0 to %d", message.GetName(),
             message.m_senderIndex, receiver->GetPeerCount() - 1);
    return nullptr;
  }
  if (!session->GetGateway()) {
    LOG_WARN(kLogCh_Net, "dropped %s: peer %d has no lockstep gateway", message.GetName(),
             receiver->GetIndex());
    return nullptr;
  }
  return session->GetGateway();
}

// A null message becomes zero bytes, which lets it keep its place in a list of entries.
void EncodeInput(Array<uint8_t>& out, InputMessage* message) {
  out.Clear();
  if (message) message->Write(out);
}

// Needs a default constructor on T; returning the base pointer gives all factories one signature.
template <class T>
NetMessage* Make() {
  return new (kMem_Network) T;
}

}  // namespace

void NetMsgWords::WriteBody(NetWriter& writer) const {
  writer.WriteWords(m_words.Data(), m_words.Count());
}

bool NetMsgWords::ReadBody(NetReader& reader) { return reader.ReadWords(m_words); }

void NetMsgChecksum::Apply() {
  if (DeterministicGateway* gateway = CheckSender(*this))
    gateway->GetSyncManager().StoreChecksum(m_senderIndex, m_words.Data(), m_words.Count());
}

void NetMsgDesync::Apply() {
  if (DeterministicGateway* gateway = CheckSender(*this))
    gateway->GetSyncManager().StoreDesyncReport(m_senderIndex, m_words.Data(), m_words.Count());
}

NetMsgInput::NetMsgInput(InputMessage* message)
    : NetMessage(kNetMsg_Input, NetDelivery::Synchronized) {
  EncodeInput(m_bytes, message);
}

void NetMsgInput::WriteBody(NetWriter& writer) const {
  writer.WriteBytes(m_bytes.Data(), m_bytes.Count());
}

bool NetMsgInput::ReadBody(NetReader& reader) {
  return reader.ReadBytes(m_bytes, kMaxEncodedInput);
}

void NetMsgInput::Apply() {
  DeterministicGateway* gateway = CheckSender(*this);
  if (!gateway) return;
  InputTransfer stream(m_bytes.Data(), m_bytes.Count());
  InputMessage* message = InputMessage::Read(stream);
  // Left-over bytes count as unreadable too, so a message with a valid start and extra data is
  // dropped, and the decoded object is deleted here.
  if (!message || stream.Remaining() != 0) {
    LOG_WARN(kLogCh_Net, "dropped an unreadable input message of peer %d", m_senderIndex);
    delete message;
    return;
  }
  // Not deleted after this call: the gateway has the message from here on.
  gateway->Route(m_senderIndex, message);
}

void NetMsgSyncRequest::WriteBody(NetWriter& writer) const { writer.WriteI32(m_player); }

bool NetMsgSyncRequest::ReadBody(NetReader& reader) { return reader.ReadI32(m_player); }

void NetMsgSyncRequest::Apply() {
  DeterministicGateway* gateway = CheckSender(*this);
  if (!gateway) return;
  // Only the host speaks for the session about who left.
  if (m_senderIndex != gateway->HostPeer()) {
    LOG_WARN(kLogCh_Net, "dropped a sync request for player %d from peer %d, not the host",
             m_player, m_senderIndex);
    return;
  }
  gateway->OnSyncRequest(m_player);
}

NetMsgSyncResponse::NetMsgSyncResponse(int32_t player, int32_t firstRow,
                                       const Array<InputMessage*>& messages)
    : NetMessage(kNetMsg_SyncResponse, NetDelivery::Immediate),
      m_player(player),
      m_firstRow(firstRow) {
  // Encodes at construction, one entry per message in order and nulls included, so positions stay
  // aligned with m_firstRow.
  for (InputMessage* message : messages) EncodeInput(*m_entries.AddDefault(), message);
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

void NetMsgSyncResponse::Apply() {
  // Entries go on still encoded; unlike in NetMsgInput, nothing is decoded here.
  if (DeterministicGateway* gateway = CheckSender(*this))
    gateway->OnSyncResponse(m_senderIndex, m_player, m_firstRow, m_entries);
}

void NetMsgInputDelay::WriteBody(NetWriter& writer) const { writer.WriteI32(m_delay); }

bool NetMsgInputDelay::ReadBody(NetReader& reader) { return reader.ReadI32(m_delay); }

void NetMsgInputDelay::Apply() {
  DeterministicGateway* gateway = CheckSender(*this);
  if (!gateway) return;
  // Both ends are allowed: 0 and kMaxDelay pass.
  if (m_delay < 0 || m_delay > DeterministicGateway::kMaxDelay) {
    LOG_WARN(kLogCh_Net, "dropped an input delay of %d ticks from peer %d", m_delay, m_senderIndex);
    return;
  }
  // The message has no player field, so it sets the delay only for its sender's own index.
  gateway->StartPlayer(m_senderIndex, m_delay);
}

// Each factory makes an empty message for ReadBody to fill; a new message class here needs its own
// line.
void RegisterSyncMessages() {
  RegisterPumpMessages();
  NetMessageRegistry::Register(kNetMsg_Checksum, &Make<NetMsgChecksum>);
  NetMessageRegistry::Register(kNetMsg_Desync, &Make<NetMsgDesync>);
  NetMessageRegistry::Register(kNetMsg_Input, &Make<NetMsgInput>);
  NetMessageRegistry::Register(kNetMsg_SyncRequest, &Make<NetMsgSyncRequest>);
  NetMessageRegistry::Register(kNetMsg_SyncResponse, &Make<NetMsgSyncResponse>);
  NetMessageRegistry::Register(kNetMsg_InputDelay, &Make<NetMsgInputDelay>);
}
