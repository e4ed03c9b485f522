/*
 * Runs a session between peers that share one process: each peer is an endpoint with an inbox of
 * encoded frames, owned by the session. Sending encodes a message once and copies its bytes into
 * the receivers' inboxes; nothing is applied until an endpoint is pumped, which decodes each
 * packet, stamps the sender and session on it and applies it. Disconnecting an endpoint empties
 * its inbox and may hand the host role to another peer.
 */
#include "net/NetSession.h"

#include <utility>

#include "core/Log.h"
#include "net/NetMessage.h"

NetSession* NetSession::Create(const NetSessionSetup& setup) {
  if (setup.peerCount < NetSessionSetup::kMinPeers ||
      setup.peerCount > NetSessionSetup::kMaxPeers) {
    LOG_ERROR(kLogCh_Net, "a session needs 2 to 8 peers, not %d", setup.peerCount);
    return nullptr;
  }
  return new (kMem_Network) NetSession(setup);
}

NetSession::NetSession(const NetSessionSetup& setup) : m_setup(setup) {
  for (int i = 0; i < setup.peerCount; ++i)
    m_endpoints.Add(new (kMem_Network) NetEndpoint(*this, i));
}

NetSession::~NetSession() {
  for (NetEndpoint* endpoint : m_endpoints) delete endpoint;
}

bool NetSession::DevelopmentAgreed() const {
  for (int i = 0; i < m_setup.peerCount; ++i)
    if (!m_setup.development[i]) return false;
  return true;
}

void NetSession::PumpAll(int rounds) {
  for (int round = 0; round < rounds; ++round) {
    // A round in which no endpoint took a packet ends the loop early; `rounds` bounds it when
    // messages keep answering each other.
    uint32_t taken = 0;
    for (NetEndpoint* endpoint : m_endpoints) taken += endpoint->Pump();
    if (taken == 0) return;
  }
}

NetEndpoint::~NetEndpoint() { ClearInbox(); }

void NetSession::OnDisconnected(int peer) {
  // Only the host's departure moves the role. It goes to the lowest connected index: if host 0
  // leaves while 1 is already gone, 2 takes over. With nobody connected it stays -1.
  if (peer != m_host) return;
  m_host = -1;
  for (int i = 0; i < GetPeerCount() && m_host < 0; ++i)
    if (m_endpoints[uint32_t(i)]->IsConnected()) m_host = i;
}

void NetEndpoint::SetConnected(bool connected) {
  // Set before the session is told, so that its search for a new host passes over this endpoint.
  m_connected = connected;
  if (connected) return;
  ClearInbox();
  m_session.OnDisconnected(m_index);
}

void NetEndpoint::Broadcast(const NetMessage& message) {
  if (!m_connected) return;
  // Encode appends, so the previous frame must be cleared out of the shared buffer first.
  m_scratch.Clear();
  NetMessage::Encode(message, m_scratch);
  for (int peer = 0; peer < GetPeerCount(); ++peer)
    m_session.GetEndpoint(peer).Deliver(m_index, m_scratch.Data(), m_scratch.Count());
  // Counts a copy for every peer, the sender and disconnected ones included: a 10-byte frame in a
  // session of 4 adds 40.
  m_bytesSent += uint64_t(m_scratch.Count()) * uint64_t(GetPeerCount());
}

void NetEndpoint::SendTo(int peer, const NetMessage& message) {
  if (peer < 0 || peer >= GetPeerCount()) {
    LOG_WARN(kLogCh_Net, "no peer %d in a session of %d", peer, GetPeerCount());
    return;
  }
  m_scratch.Clear();
  NetMessage::Encode(message, m_scratch);
  m_session.GetEndpoint(peer).Deliver(m_index, m_scratch.Data(), m_scratch.Count());
  m_bytesSent += m_scratch.Count();
}

void NetEndpoint::Deliver(int sender, const uint8_t* bytes, size_t size) {
  Deliver(sender, bytes, size, GetSessionId());
}

void NetEndpoint::Deliver(int sender, const uint8_t* bytes, size_t size, uint32_t sessionId) {
  // A disconnected endpoint takes nothing in, so its inbox stays empty after SetConnected(false).
  if (!m_connected) return;
  Packet* packet = new (kMem_Network) Packet;
  packet->sender = sender;
  packet->sessionId = sessionId;
  // The packet keeps its own copy, because the sender reuses its scratch buffer for the next
  // message.
  packet->bytes.Append(bytes, uint32_t(size));
  m_inbox.Add(packet);
}

uint32_t NetEndpoint::Pump() {
  // Applying may send, and a broadcast lands here too: take the queue out first.
  Array<Packet*> batch(kMem_Network);
  batch = std::move(m_inbox);
  m_inbox.Clear();
  // ClearInbox raises this counter, which is how the loop notices that an applied message cleared
  // the inbox; the batch is no longer in m_inbox, so clearing can't reach it.
  const uint32_t clears = m_clears;
  for (Packet* packet : batch) {
    if (m_clears != clears) {
      // A message applied before it cleared the inbox: the rest go unread.
      delete packet;
      continue;
    }
    const uint8_t* bytes = packet->bytes.Data();
    const size_t size = packet->bytes.Count();
    NetDecodeError error;
    NetMessage* message = NetMessage::Decode(bytes, size, packet->sender, this, &error);
    if (error == NetDecodeError::Malformed) {
      // Decode has already deleted the broken message, so a fresh one is made just to get the
      // class name for the log.
      const NetMessage* named = NetMessageRegistry::Create(bytes[0]);
      LOG_WARN(kLogCh_Net, "peer %d dropped a malformed %s from peer %d", m_index,
               named ? named->GetName() : "message", packet->sender);
      delete named;
    } else if (!message) {
      LOG_WARN(kLogCh_Net, "peer %d dropped a message with unknown id %d from peer %d", m_index,
               size > 0 ? int(bytes[0]) : -1, packet->sender);
    } else {
      // The in-process frame names the sender and its session.
      message->m_senderIndex = packet->sender;
      message->m_sessionId = packet->sessionId;
      message->Apply();
      delete message;
    }
    delete packet;
  }
  // Dropped and unread packets count as well; messages that arrived during the loop wait for the
  // next call.
  return batch.Count();
}

// Reorders the waiting packets across senders but keeps each sender's own order, since the
// earliest packet of the chosen sender is always taken. With A1 A2 B1 waiting and `next` giving 1,
// 0, 0, the inbox becomes B1 A1 A2.
void NetEndpoint::InterleaveInbox(uint32_t (*next)(void* user), void* user) {
  Array<Packet*> rest(kMem_Network);
  rest = std::move(m_inbox);
  m_inbox.Clear();
  while (!rest.IsEmpty()) {
    // The senders that still wait, each once, in first-waiting order.
    int senders[NetSessionSetup::kMaxPeers + 1];
    uint32_t count = 0;
    for (Packet* packet : rest) {
      bool seen = false;
      for (uint32_t i = 0; i < count; ++i) seen = seen || senders[i] == packet->sender;
      if (!seen && count < NetSessionSetup::kMaxPeers + 1) senders[count++] = packet->sender;
    }
    // The count is at least 1 here because `rest` is not empty, so the remainder is defined.
    const int pick = senders[next(user) % count];
    for (uint32_t i = 0; i < rest.Count(); ++i)
      if (rest[i]->sender == pick) {
        m_inbox.Add(rest[i]);
        rest.RemoveAt(i);
        break;
      }
  }
}

void NetEndpoint::ClearInbox() {
  for (Packet* packet : m_inbox) delete packet;
  m_inbox.Clear();
  ++m_clears;
}
