#pragma once
// An in-process network session of 2 to 8 peers: one endpoint a peer, each with
// its own inbox. Sending serialises the message; the bytes are queued on the
// receivers' inboxes (a broadcast includes the sender's own) and read back into
// messages when the receiver pumps its inbox, so every message crosses the same
// byte path a socket would carry. Any message type with a registered factory
// travels; the session knows none of them. The set-up carries each peer's
// development flag, so features only for development builds can require that every
// side agreed. Main thread only.
#include <cstddef>
#include <cstdint>

#include "core/Array.h"

class NetEndpoint;
class NetMessage;

struct NetSessionSetup {
  static constexpr int kMinPeers = 2;
  static constexpr int kMaxPeers = 8;
  uint32_t sessionId = 0;
  int peerCount = 0;
  bool development[kMaxPeers] = {};
};

class NetSession {
 public:
  // Null (logged on "Net") for a peer count outside 2 to 8.
  static NetSession* Create(const NetSessionSetup& setup);
  ~NetSession();
  NetSession(const NetSession&) = delete;
  NetSession& operator=(const NetSession&) = delete;

  uint32_t GetId() const { return m_setup.sessionId; }
  int GetPeerCount() const { return m_setup.peerCount; }
  NetEndpoint& GetEndpoint(int peer) { return *m_endpoints[uint32_t(peer)]; }
  bool IsDevelopmentPeer(int peer) const { return m_setup.development[peer]; }
  // True when every peer said at set-up that it is a development build.
  bool DevelopmentAgreed() const;
  // Pumps every endpoint, in peer order, until no inbox holds anything (at most
  // `rounds` passes, so messages answering messages cannot loop forever).
  void PumpAll(int rounds = 16);
  // The host: peer 0 until it leaves; then the lowest peer still connected, as an
  // election with no link reports picks, or -1 when none is.
  int GetHost() const { return m_host; }

 private:
  friend class NetEndpoint;
  explicit NetSession(const NetSessionSetup& setup);
  void OnDisconnected(int peer);
  NetSessionSetup m_setup;
  int m_host = 0;
  Array<NetEndpoint*> m_endpoints{kMem_Network};
};

class NetEndpoint {
 public:
  NetEndpoint(NetSession& session, int index) : m_session(session), m_index(index) {}
  ~NetEndpoint();
  NetEndpoint(const NetEndpoint&) = delete;
  NetEndpoint& operator=(const NetEndpoint&) = delete;

  NetSession& GetSession() const { return m_session; }
  int GetIndex() const { return m_index; }
  uint32_t GetSessionId() const { return m_session.GetId(); }
  int GetPeerCount() const { return m_session.GetPeerCount(); }

  // To every peer of the session, this one included.
  void Broadcast(const NetMessage& message);
  // To one peer; nothing (logged) for an index outside the session.
  void SendTo(int peer, const NetMessage& message);
  // Queues a received frame (id byte, relay byte, body) from the peer `sender`, framed
  // with the session id (this endpoint's own unless given).
  void Deliver(int sender, const uint8_t* bytes, size_t size);
  void Deliver(int sender, const uint8_t* bytes, size_t size, uint32_t sessionId);
  // Reorders the queued messages by `next` (a generator: any value each call),
  // keeping each sender's own in order, as separate channels interleave.
  void InterleaveInbox(uint32_t (*next)(void* user), void* user);
  // Reads and applies every queued message in arrival order; unknown ids,
  // malformed bodies and trailing bytes are dropped with a "Net" line. Answers
  // how many messages were taken off the inbox.
  uint32_t Pump();
  uint32_t QueuedCount() const { return m_inbox.Count(); }
  // Drops every queued message unread; called while a message is applied, also
  // those the running Pump has taken out and not yet reached.
  void ClearInbox();
  // A disconnected endpoint (its peer left) neither sends nor receives.
  void SetConnected(bool connected);
  bool IsConnected() const { return m_connected; }
  // Bytes this endpoint has sent, for statistics and tests.
  uint64_t GetBytesSent() const { return m_bytesSent; }

 private:
  struct Packet {
    int sender = -1;
    uint32_t sessionId = 0;
    Array<uint8_t> bytes{kMem_Network};
  };
  NetSession& m_session;
  int m_index;
  Array<Packet*> m_inbox{kMem_Network};
  Array<uint8_t> m_scratch{kMem_Network};
  uint64_t m_bytesSent = 0;
  bool m_connected = true;
  uint32_t m_clears = 0;  // ClearInbox calls, so a running Pump sees one
};
