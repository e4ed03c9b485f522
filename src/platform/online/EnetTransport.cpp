// The ENet backend. ENet is not thread-safe: every ENet call here runs under the
// transport's lock, which the service thread takes every millisecond.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Log.h"
#include "platform/Time.h"
#include "platform/online/OnlineTransport.h"

using platform::thread::LockGuard;
using platform::thread::Mutex;

namespace {

// Peers the host can hold at once: the sixteen connections, requests under way
// and each side's second link when two copies connect at the same moment.
constexpr size_t kEnetPeers = 64;
// Peer time-outs: the transport raises connect-fail 3 to 5 s into a silence.
constexpr uint32_t kTimeoutMinMs = 3000;
constexpr uint32_t kTimeoutMaxMs = 5000;
// Packets waiting for a peer that is still connecting.
constexpr uint32_t kMaxOutgoingWaiting = 1024;

struct EnetHeld {
  uint64_t sender;
  int channel;
  double release;  // seconds (platform clock) before which it stays queued
  ENetPacket* packet;
};

struct EnetPeerRecord {
  uint64_t id = 0;
  ENetPeer* out = nullptr;                // the link we opened
  ENetPeer* in = nullptr;                 // the link it opened
  bool connected = false;                 // some link is up
  bool accepted = false;                  // its packets reach the channel queues
  double requestTime = 0;                 // when an unaccepted peer first knocked
  Array<EnetHeld> held{kMem_Network};     // packets of an unaccepted peer
  Array<EnetHeld> waiting{kMem_Network};  // sends before a link is up (packet + channel)
};

class EnetTransport;
// The hosts of this process, for the intercept hook, which gets only the host.
// The game makes one; tests and benchmarks make a few.
constexpr int kMaxHosts = 8;
struct EnetHostEntry {
  ENetHost* host;
  EnetTransport* transport;
};
EnetHostEntry g_hosts[kMaxHosts];
int g_hostCount = 0;  // ENet is started while it is above 0
Mutex g_hostsLock{false};

class EnetTransport : public OnlineTransport {
 public:
  EnetTransport(ENetHost* host, uint64_t id, const OnlineImpairment& impairment)
      : m_host(host), m_id(id), m_impair(impairment), m_random(impairment.seed | 1) {}
  ~EnetTransport() override;

  uint64_t GetLocalId() const override { return m_id; }
  bool SendP2PPacket(uint64_t peer, const void* data, uint32_t size, OnlineSendType type,
                     int channel) override;
  bool IsP2PPacketAvailable(uint32_t* size, int channel) override;
  bool ReadP2PPacket(void* buffer, uint32_t room, uint32_t* size, uint64_t* sender,
                     int channel) override;
  bool AcceptP2PSessionWithUser(uint64_t peer) override;
  bool CloseP2PSessionWithUser(uint64_t peer) override;
  bool PollSessionEvent(OnlineSessionEvent* out) override;
  void Service() override;
  void Flush() override {
    LockGuard<Mutex> guard(m_lock);
    enet_host_flush(m_host);
  }
  bool NeedsService() const override { return true; }
  void WaitForTraffic(uint32_t ms) override {
    // The socket is only waited on here, never changed, so no lock is needed.
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
    enet_socket_wait(m_host->socket, &condition, ms);
  }

  bool Intercept() { return m_impair.loss > 0 && NextUnit() < m_impair.loss; }

 private:
  float NextUnit() {
    // xorshift32: the impairment's own sequence, repeatable from its seed.
    m_random ^= m_random << 13;
    m_random ^= m_random >> 17;
    m_random ^= m_random << 5;
    return float(m_random >> 8) / float(1u << 24);
  }
  EnetPeerRecord* Find(uint64_t id);
  EnetPeerRecord* Add(uint64_t id);
  void Remove(EnetPeerRecord* record);
  bool Connect(EnetPeerRecord* record);
  void OnEvent(const ENetEvent& event);
  void Queue(EnetPeerRecord* record, int channel, ENetPacket* packet);
  bool HasQueued(uint64_t peer) const;

  ENetHost* m_host;
  uint64_t m_id;
  OnlineImpairment m_impair;
  uint32_t m_random;
  Array<EnetPeerRecord*> m_peers{kMem_Network};
  // A channel's queue: packets before `head` are taken; taking one shifts nothing.
  struct ChannelQueue {
    Array<EnetHeld> items{kMem_Network};
    uint32_t head = 0;
    bool IsEmpty() const { return head == items.Count(); }
    EnetHeld& Front() { return items[head]; }
    void PopFront() {
      if (++head == items.Count()) {
        items.Clear();
        head = 0;
      } else if (head >= 1024 && head * 2 >= items.Count()) {
        for (uint32_t i = head; i < items.Count(); ++i) items[i - head] = items[i];
        items.Resize(items.Count() - head);
        head = 0;
      }
    }
  };
  ChannelQueue m_queues[kOnlineChannels];
  double m_lastRelease[kOnlineChannels] = {};
  Array<OnlineSessionEvent> m_events{kMem_Network};
};

// Runs inside enet_host_service, under the transport's lock.
int InterceptHook(ENetHost* host, ENetEvent*) {
  EnetTransport* transport = nullptr;
  {
    LockGuard<Mutex> guard(g_hostsLock);
    for (int i = 0; i < kMaxHosts; ++i)
      if (g_hosts[i].host == host) transport = g_hosts[i].transport;
  }
  return transport && transport->Intercept() ? 1 : 0;
}

EnetTransport::~EnetTransport() {
  LockGuard<Mutex> guard(m_lock);
  for (EnetPeerRecord* record : m_peers) {
    for (EnetHeld& held : record->held) enet_packet_destroy(held.packet);
    for (EnetHeld& waiting : record->waiting) enet_packet_destroy(waiting.packet);
    if (record->out) enet_peer_disconnect_now(record->out, 0);
    if (record->in) enet_peer_disconnect_now(record->in, 0);
    delete record;
  }
  for (ChannelQueue& queue : m_queues)
    for (uint32_t i = queue.head; i < queue.items.Count(); ++i)
      enet_packet_destroy(queue.items[i].packet);
  enet_host_destroy(m_host);
  LockGuard<Mutex> hosts(g_hostsLock);
  for (EnetHostEntry& entry : g_hosts)
    if (entry.transport == this) entry = EnetHostEntry{nullptr, nullptr};
  if (--g_hostCount == 0) enet_deinitialize();
}

EnetPeerRecord* EnetTransport::Find(uint64_t id) {
  for (EnetPeerRecord* record : m_peers)
    if (record->id == id) return record;
  // A run number of 0 names whichever copy answers at that address and port.
  for (EnetPeerRecord* record : m_peers)
    if ((record->id | 0xFFFF) == (id | 0xFFFF) &&
        (OnlinePeerRun(id) == 0 || OnlinePeerRun(record->id) == 0))
      return record;
  return nullptr;
}

EnetPeerRecord* EnetTransport::Add(uint64_t id) {
  EnetPeerRecord* record = new (kMem_Network) EnetPeerRecord;
  record->id = id;
  m_peers.Add(record);
  return record;
}

void EnetTransport::Remove(EnetPeerRecord* record) {
  for (EnetHeld& held : record->held) enet_packet_destroy(held.packet);
  for (EnetHeld& waiting : record->waiting) enet_packet_destroy(waiting.packet);
  if (record->out) record->out->data = nullptr;
  if (record->in) record->in->data = nullptr;
  m_peers.Remove(record);
  delete record;
}

bool EnetTransport::Connect(EnetPeerRecord* record) {
  ENetAddress address;
  address.host = htonl(OnlinePeerAddress(record->id));
  address.port = OnlinePeerPort(record->id);
  // The connect data tells the other side our run and which run we meant.
  const uint32_t data = uint32_t(OnlinePeerRun(m_id)) | uint32_t(OnlinePeerRun(record->id)) << 16;
  record->out = enet_host_connect(m_host, &address, kOnlineChannels, data);
  if (!record->out) return false;
  record->out->data = record;
  enet_peer_timeout(record->out, 0, kTimeoutMinMs, kTimeoutMaxMs);
  return true;
}

bool EnetTransport::SendP2PPacket(uint64_t peer, const void* data, uint32_t size,
                                  OnlineSendType type, int channel) {
  if (channel < 0 || channel >= kOnlineChannels || size > kOnlineMaxPacket || peer == 0)
    return false;
  LockGuard<Mutex> guard(m_lock);
  EnetPeerRecord* record = Find(peer);
  if (!record) {
    record = Add(peer);
    record->accepted = true;  // we asked for this session
    if (!Connect(record)) {
      Remove(record);
      return false;
    }
  }
  ENetPacket* packet = enet_packet_create(
      data, size, type == OnlineSendType::Reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
  if (!packet) return false;
  if (!record->connected) {
    if (record->waiting.Count() >= kMaxOutgoingWaiting) {
      enet_packet_destroy(packet);
      return false;
    }
    record->waiting.Add(EnetHeld{peer, channel, 0, packet});
    return true;
  }
  ENetPeer* link =
      record->out && record->out->state == ENET_PEER_STATE_CONNECTED ? record->out : record->in;
  if (!link || enet_peer_send(link, uint8_t(channel), packet) != 0) {
    enet_packet_destroy(packet);
    return false;
  }
  return true;
}

bool EnetTransport::IsP2PPacketAvailable(uint32_t* size, int channel) {
  if (channel < 0 || channel >= kOnlineChannels) return false;
  LockGuard<Mutex> guard(m_lock);
  ChannelQueue& queue = m_queues[channel];
  if (queue.IsEmpty()) return false;
  // Only a held packet needs the clock.
  if (queue.Front().release > 0 && queue.Front().release > platform::time::Seconds()) return false;
  if (size) *size = uint32_t(queue.Front().packet->dataLength);
  return true;
}

bool EnetTransport::ReadP2PPacket(void* buffer, uint32_t room, uint32_t* size, uint64_t* sender,
                                  int channel) {
  uint32_t length = 0;
  LockGuard<Mutex> guard(m_lock);
  if (!IsP2PPacketAvailable(&length, channel) || (buffer && length > room)) return false;
  EnetHeld held = m_queues[channel].Front();
  m_queues[channel].PopFront();
  if (buffer) memcpy(buffer, held.packet->data, length);
  if (size) *size = length;
  if (sender) *sender = held.sender;
  enet_packet_destroy(held.packet);
  return true;
}

void EnetTransport::Queue(EnetPeerRecord* record, int channel, ENetPacket* packet) {
  double release = 0;
  if (m_impair.delayMs > 0 || m_impair.jitterMs > 0) {
    release =
        platform::time::Seconds() + (m_impair.delayMs + m_impair.jitterMs * NextUnit()) / 1000.0;
    // Held in one queue a channel, so the order stays.
    if (release < m_lastRelease[channel]) release = m_lastRelease[channel];
    m_lastRelease[channel] = release;
  }
  EnetHeld held{record->id, channel, release, packet};
  if (record->accepted) {
    m_queues[channel].items.Add(held);
  } else if (record->held.Count() < kMaxOutgoingWaiting) {
    record->held.Add(held);
  } else {
    enet_packet_destroy(packet);
  }
}

bool EnetTransport::AcceptP2PSessionWithUser(uint64_t peer) {
  LockGuard<Mutex> guard(m_lock);
  EnetPeerRecord* record = Find(peer);
  if (!record) return false;
  if (!record->accepted) {
    record->accepted = true;
    for (EnetHeld& held : record->held) m_queues[held.channel].items.Add(held);
    record->held.Clear();
  }
  return true;
}

bool EnetTransport::CloseP2PSessionWithUser(uint64_t peer) {
  LockGuard<Mutex> guard(m_lock);
  EnetPeerRecord* record = Find(peer);
  if (!record) return false;
  // Later: what was sent last (a goodbye) still leaves first.
  if (record->out) enet_peer_disconnect_later(record->out, 0);
  if (record->in) enet_peer_disconnect_later(record->in, 0);
  Remove(record);
  return true;
}

bool EnetTransport::HasQueued(uint64_t peer) const {
  for (const ChannelQueue& queue : m_queues)
    for (uint32_t i = queue.head; i < queue.items.Count(); ++i)
      if (queue.items[i].sender == peer) return true;
  return false;
}

bool EnetTransport::PollSessionEvent(OnlineSessionEvent* out) {
  LockGuard<Mutex> guard(m_lock);
  for (uint32_t i = 0; i < m_events.Count(); ++i) {
    // A lost peer is reported after its last packets are read, so a goodbye
    // sent just before it went still counts.
    if (m_events[i].kind == OnlineSessionEvent::kConnectFail && HasQueued(m_events[i].peer))
      continue;
    *out = m_events[i];
    m_events.RemoveAt(i);
    return true;
  }
  return false;
}

void EnetTransport::OnEvent(const ENetEvent& event) {
  EnetPeerRecord* record = static_cast<EnetPeerRecord*>(event.peer->data);
  switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT: {
      if (record) {  // our own link came up
        record->connected = true;
        for (EnetHeld& waiting : record->waiting)
          if (enet_peer_send(event.peer, uint8_t(waiting.channel), waiting.packet) != 0)
            enet_packet_destroy(waiting.packet);
        record->waiting.Clear();
        break;
      }
      const uint16_t theirRun = uint16_t(event.data);
      const uint16_t meant = uint16_t(event.data >> 16);
      if (meant != 0 && meant != OnlinePeerRun(m_id)) {
        // It meant an earlier run of this copy.
        enet_peer_disconnect_now(event.peer, 0);
        break;
      }
      const uint64_t id =
          MakeOnlinePeerId(ntohl(event.peer->address.host), event.peer->address.port, theirRun);
      record = Find(id);
      if (!record) {
        record = Add(id);
        record->requestTime = platform::time::Seconds();
        m_events.Add(OnlineSessionEvent{OnlineSessionEvent::kSessionRequest, id, 0});
      } else if (OnlinePeerRun(record->id) == 0) {
        record->id = id;  // now we know which run answered
      }
      if (record->in && record->in != event.peer) enet_peer_disconnect_now(record->in, 0);
      record->in = event.peer;
      record->connected = true;
      event.peer->data = record;
      enet_peer_timeout(event.peer, 0, kTimeoutMinMs, kTimeoutMaxMs);
      for (EnetHeld& waiting : record->waiting)
        if (enet_peer_send(event.peer, uint8_t(waiting.channel), waiting.packet) != 0)
          enet_packet_destroy(waiting.packet);
      record->waiting.Clear();
      break;
    }
    case ENET_EVENT_TYPE_RECEIVE:
      if (!record || event.channelID >= kOnlineChannels) {
        enet_packet_destroy(event.packet);
        break;
      }
      Queue(record, event.channelID, event.packet);
      break;
    case ENET_EVENT_TYPE_DISCONNECT: {
      if (!record) break;
      if (record->out == event.peer) record->out = nullptr;
      if (record->in == event.peer) record->in = nullptr;
      event.peer->data = nullptr;
      if (record->out || record->in) break;  // the other link still stands
      m_events.Add(OnlineSessionEvent{OnlineSessionEvent::kConnectFail, record->id, 1});
      Remove(record);
      break;
    }
    default:
      break;
  }
}

void EnetTransport::Service() {
  LockGuard<Mutex> guard(m_lock);
  ENetEvent event;
  while (enet_host_service(m_host, &event, 0) > 0) OnEvent(event);
  // Requests nobody accepted in time go, with what they sent.
  const double now = platform::time::Seconds();
  for (uint32_t i = 0; i < m_peers.Count();) {
    EnetPeerRecord* record = m_peers[i];
    if (!record->accepted && now - record->requestTime > kOnlineRequestTimeout) {
      if (record->in) enet_peer_disconnect_now(record->in, 0);
      if (record->out) enet_peer_disconnect_now(record->out, 0);
      Remove(record);
      continue;
    }
    ++i;
  }
  enet_host_flush(m_host);
}

}  // namespace

void OnlineTransport::WaitForTraffic(uint32_t ms) { platform::time::SleepMs(ms); }

OnlineTransport* CreateEnetTransport(uint16_t port, const OnlineImpairment& impairment) {
  LockGuard<Mutex> hosts(g_hostsLock);
  int free = -1;
  for (int i = 0; i < kMaxHosts && free < 0; ++i)
    if (!g_hosts[i].host) free = i;
  if (free < 0) {
    LOG_ERROR(kLogCh_Net, "too many ENet hosts in one process");
    return nullptr;
  }
  if (g_hostCount == 0 && enet_initialize() != 0) {
    LOG_ERROR(kLogCh_Net, "ENet did not start");
    return nullptr;
  }
  ++g_hostCount;
  ENetAddress address;
  address.host = ENET_HOST_ANY;
  address.port = port;
  ENetHost* host = enet_host_create(&address, kEnetPeers, kOnlineChannels, 0, 0);
  if (!host) {
    LOG_ERROR(kLogCh_Net, "cannot open UDP port %u", unsigned(port));
    if (--g_hostCount == 0) enet_deinitialize();
    return nullptr;
  }
  // ENet's defaults (32 MiB) would let a peer make us hold whatever it declares.
  host->maximumPacketSize = kOnlineMaxPacket;
  host->maximumWaitingData = kOnlineMaxPacket;
  host->intercept = InterceptHook;
  ENetAddress bound;
  if (enet_socket_get_address(host->socket, &bound) == 0) port = bound.port;
  uint32_t ip = GetPrivateIPv4();
  if (ip == 0) ip = 0x7F000001u;
  // The run number tells a restarted copy from the one before it.
  const uint16_t run = uint16_t(
      uint16_t((uint32_t(getpid()) * 2654435761u ^ uint32_t(platform::time::PerfCounter())) >> 16) |
      1);
  EnetTransport* transport =
      new (kMem_Network) EnetTransport(host, MakeOnlinePeerId(ip, port, run), impairment);
  g_hosts[free] = EnetHostEntry{host, transport};
  return transport;
}

uint32_t GetPrivateIPv4() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  uint32_t found = 0;
  for (ifaddrs* at = list; at && !found; at = at->ifa_next) {
    if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET) continue;
    const uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr);
    if ((ip >> 24) == 10 || (ip >> 16) == 0xC0A8) found = ip;
  }
  freeifaddrs(list);
  return found;
}

void GetPersonaName(const char* setting, char* out, uint32_t room) {
  if (room == 0) return;
  const char* name = setting && setting[0] ? setting : nullptr;
  if (!name) {
    const passwd* user = getpwuid(getuid());
    name = user && user->pw_name && user->pw_name[0] ? user->pw_name : "player";
  }
  snprintf(out, room, "%s", name);
}

bool ParseImpairment(const char* text, OnlineImpairment* out) {
  OnlineImpairment result = *out;
  const char* at = text;
  while (*at) {
    const char* equals = strchr(at, '=');
    if (!equals) return false;
    char* end = nullptr;
    const float value = strtof(equals + 1, &end);
    if (end == equals + 1 || (*end && *end != ',') || value < 0) return false;
    const size_t key = size_t(equals - at);
    if (key == 4 && strncmp(at, "loss", 4) == 0 && value <= 1) result.loss = value;
    else if (key == 5 && strncmp(at, "delay", 5) == 0) result.delayMs = value;
    else if (key == 6 && strncmp(at, "jitter", 6) == 0) result.jitterMs = value;
    else return false;
    at = *end ? end + 1 : end;
  }
  *out = result;
  return true;
}
