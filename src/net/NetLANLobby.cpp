/*
 * Advertises and finds sessions on the local network over one non-blocking UDP socket. A searcher
 * broadcasts a 16-byte query to each port of the lobby range; an advertiser answers with its
 * description behind a 24-byte header that repeats the searcher's id. Update drives the work: it
 * runs the search timer, takes in the waiting datagrams and logs the dropped ones. The state
 * decides which kind of datagram is acted on, and the first port and the broadcast list are shared
 * by all LAN lobbies of the process.
 */
#include "net/NetLANLobby.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/math/Random.h"
#include "net/NetMessage.h"
#include "platform/Time.h"

namespace {

constexpr uint32_t kKindQuery = 1;
constexpr uint32_t kKindReply = 2;
constexpr uint32_t kMaxBroadcasts = 16;

uint16_t g_lanFirstPort = kLanLobbyFirstPort;
// Network order; count 0 with `g_lanUseInterfaces`: the default list.
uint32_t g_lanBroadcasts[kMaxBroadcasts];
uint32_t g_lanBroadcastCount = 0;
bool g_lanUseInterfaces = true;

uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t LoadU64(const uint8_t* p) { return LoadU32(p) | uint64_t(LoadU32(p + 4)) << 32; }

void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void StoreU64(uint8_t* p, uint64_t v) {
  StoreU32(p, uint32_t(v));
  StoreU32(p + 4, uint32_t(v >> 32));
}

// The addresses a broadcast goes to now, network order.
uint32_t CollectBroadcasts(uint32_t* out) {
  if (!g_lanUseInterfaces) {
    memcpy(out, g_lanBroadcasts, g_lanBroadcastCount * sizeof *out);
    return g_lanBroadcastCount;
  }
  uint32_t count = 0;
  // The limited broadcast address always comes first, so there is a target even when getifaddrs
  // fails.
  out[count++] = htonl(INADDR_BROADCAST);
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i && count < kMaxBroadcasts; i = i->ifa_next) {
      if (!(i->ifa_flags & IFF_BROADCAST) || !i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
        continue;
      uint32_t address =
          i->ifa_broadaddr ? reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr
                           : 0;
      // An address given without its broadcast one reports none or itself: the
      // subnet's last address is the broadcast then.
      const uint32_t own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
      if ((address == 0 || address == own) && i->ifa_netmask)
        address = own | ~reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
      bool known = false;
      for (uint32_t k = 0; k < count; ++k) known |= out[k] == address;
      if (!known && address) out[count++] = address;
    }
    freeifaddrs(list);
  }
  return count;
}

const char* AddressText(uint32_t networkOrder, char* out, size_t room) {
  in_addr a;
  a.s_addr = networkOrder;
  if (!inet_ntop(AF_INET, &a, out, socklen_t(room))) snprintf(out, room, "?");
  return out;
}

}  // namespace

bool NetLANLobby::SetBroadcastSetting(const char* setting) {
  if (!setting || !*setting) {
    g_lanUseInterfaces = true;
    g_lanBroadcastCount = 0;
    return true;
  }
  uint32_t parsed[kMaxBroadcasts];
  uint32_t count = 0;
  const char* p = setting;
  while (*p) {
    const char* comma = strchr(p, ',');
    const size_t length = comma ? size_t(comma - p) : strlen(p);
    char word[32];
    // An empty word fails, so "a,,b" is refused whatever its words are, yet one comma after the
    // last address passes because the loop stops there.
    if (length == 0 || length >= sizeof word || count == kMaxBroadcasts) return false;
    memcpy(word, p, length);
    word[length] = 0;
    in_addr a;
    if (inet_pton(AF_INET, word, &a) != 1) return false;
    parsed[count++] = a.s_addr;
    p += length;
    if (*p == ',') ++p;
  }
  // Stored only once the whole setting is parsed: a bad word leaves the previous list in use.
  memcpy(g_lanBroadcasts, parsed, sizeof parsed);
  g_lanBroadcastCount = count;
  g_lanUseInterfaces = false;
  return true;
}

void NetLANLobby::SetFirstPort(uint16_t port) { g_lanFirstPort = port; }

NetLANLobby::NetLANLobby(uint32_t hostType, NetLobbyCallbacks* callbacks)
    : NetLobby(hostType, callbacks) {
  m_receive.Resize(kLanLobbyReceiveRoom);
  Random random(uint32_t(platform::time::ReadTsc()));
  // Drawn in a statement of its own: within one expression the order of the two calls would be
  // unspecified.
  const uint64_t high = random.NextUInt32();
  m_lobbyId = high << 32 | random.NextUInt32();
}

NetLANLobby::~NetLANLobby() {
  CloseSocket();
  FlushDrops(true);
}

bool NetLANLobby::OpenSocket() {
  if (m_socket >= 0) return true;
  m_noFreePort = false;
  // Each lobby takes the first port it can bind, so several on one machine can run side by side.
  // That is why a query goes to the whole range.
  for (uint32_t i = 0; i < kLanLobbyPorts; ++i) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      LOG_ERROR(kLogCh_Net, "LAN lobby: no socket: %s", strerror(errno));
      return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(uint16_t(g_lanFirstPort + i));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      continue;
    }
    // Without SO_BROADCAST, sendto to a broadcast address is refused.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    m_socket = fd;
    m_port = uint16_t(g_lanFirstPort + i);
    return true;
  }
  m_noFreePort = true;
  LOG_ERROR(kLogCh_Net, "LAN lobby: no free port %u-%u", unsigned(g_lanFirstPort),
            unsigned(g_lanFirstPort + kLanLobbyPorts - 1));
  return false;
}

void NetLANLobby::CloseSocket() {
  if (m_socket >= 0) close(m_socket);
  m_socket = -1;
  m_port = 0;
}

bool NetLANLobby::SendBroadcast(const uint8_t* bytes, uint32_t size, uint16_t port) {
  if (m_socket < 0) return false;
  uint32_t targets[kMaxBroadcasts];
  const uint32_t count = CollectBroadcasts(targets);
  bool sent = false;
  for (uint32_t i = 0; i < count; ++i) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = targets[i];
    to.sin_port = htons(port);
    if (sendto(m_socket, bytes, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
        ssize_t(size))
      sent = true;
  }
  return sent;
}

bool NetLANLobby::Advertise(const NetSessionInfo& info) {
  Array<uint8_t> bytes(kMem_Network);
  NetWriter writer(bytes);
  info.WriteBinary(writer);
  // Checked before any state changes: a description that is too large leaves the previous
  // advertisement in place.
  if (bytes.Count() > kLanLobbyMaxAdvertisement) {
    LOG_ERROR(kLogCh_Net, "LAN lobby: a description of %u bytes is over the %u a reply carries",
              bytes.Count(), kLanLobbyMaxAdvertisement);
    return false;
  }
  if (m_state != kAdvertising) {
    if (!OpenSocket()) return false;
    m_state = kAdvertising;
  }
  m_advertisement = static_cast<Array<uint8_t>&&>(bytes);
  return true;
}

void NetLANLobby::StopAdvertising() {
  if (m_state != kAdvertising) return;
  CloseSocket();
  m_state = kIdle;
}

// The query's parameters play no part: LAN sessions are listed as they answer, and the caller has
// to choose among them.
bool NetLANLobby::FindSessions(const NetSessionInfo&, int32_t) {
  if (m_state == kFinding) return true;
  if (!OpenSocket()) return false;
  m_sessions->Clear();
  m_hostIds.Clear();
  uint8_t query[kLanLobbyQuerySize];
  StoreU32(query, GetNetMagic());
  StoreU32(query + 4, kKindQuery);
  StoreU64(query + 8, m_lobbyId);
  bool sent = false;
  for (uint32_t i = 0; i < kLanLobbyPorts; ++i)
    sent |= SendBroadcast(query, sizeof query, uint16_t(g_lanFirstPort + i));
  if (!sent) {
    LOG_ERROR(kLogCh_Net, "LAN lobby: the query reached no broadcast address: %s", strerror(errno));
    if (m_state != kAdvertising) CloseSocket();
    return false;
  }
  m_timer = kLanLobbySearchSeconds;
  m_state = kFinding;
  return true;
}

void NetLANLobby::StopFinding() {
  if (!IsFinding()) return;
  CloseSocket();
  m_state = kIdle;
}

void NetLANLobby::Shutdown() {
  CloseSocket();
  m_state = kIdle;
  m_timer = 0.0f;
}

void NetLANLobby::Update(float seconds) {
  if (m_state == kFinding) {
    m_timer -= seconds;
    if (m_timer < 0.0f) {
      CloseSocket();
      m_state = kIdle;
      // The socket is closed and the state idle before the report, so a callback may call
      // FindSessions and start anew at once.
      Report(kLE_SearchDone, 0);
      FlushDrops(false);
      return;
    }
  }
  if (m_state != kIdle) Receive();
  FlushDrops(false);
}

void NetLANLobby::Receive() {
  for (;;) {
    // Tested on each pass, because the report in HandleReply can lead a callback to StopFinding,
    // which closes the socket.
    if (m_socket < 0) return;
    pollfd p{m_socket, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    // MSG_TRUNC gives the datagram's real size, so a cut one is seen as such.
    const ssize_t got = recvfrom(m_socket, m_receive.Data(), kLanLobbyReceiveRoom, MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (got <= 0) {
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      continue;
    }
    HandleDatagram(m_receive.Data(), uint32_t(got), from.sin_addr.s_addr, ntohs(from.sin_port));
  }
}

void NetLANLobby::HandleDatagram(const uint8_t* bytes, uint32_t size, uint32_t source,
                                 uint16_t sourcePort) {
  // Must come first: for a datagram of 1500 bytes, size is 1500 but the buffer holds just the
  // first 1024.
  if (size > kLanLobbyReceiveRoom) return Drop(source, "over 1024 bytes");
  if (size < 8) return Drop(source, "under 8 bytes");
  if (LoadU32(bytes) != GetNetMagic()) return Drop(source, "another magic");
  const uint32_t kind = LoadU32(bytes + 4);
  if (kind == kKindQuery) {
    if (size < kLanLobbyQuerySize) return Drop(source, "a query under 16 bytes");
    // A well-formed query in another state is ignored without being counted as dropped; replies
    // are treated alike below.
    if (m_state == kAdvertising) HandleQuery(bytes, sourcePort, source);
    return;
  }
  if (kind == kKindReply) {
    if (size < kLanLobbyReplyHeader) return Drop(source, "a reply under 24 bytes");
    if (m_state == kFinding) HandleReply(bytes, size, source);
    return;
  }
  Drop(source, "an unknown kind");
}

void NetLANLobby::HandleQuery(const uint8_t* bytes, uint16_t sourcePort, uint32_t source) {
  const double now = platform::time::Seconds();
  // A window starts with the first query that comes a second or more after the last start. Of 25
  // queries within one window, 20 are answered and 5 dropped.
  if (now - m_replyWindow >= 1.0) {
    m_replyWindow = now;
    m_repliesInWindow = 0;
  }
  if (m_repliesInWindow >= kLanLobbyRepliesPerSecond)
    return Drop(source, "a query past 20 replies a second");
  ++m_repliesInWindow;
  Array<uint8_t> reply(kMem_Temp1);
  uint8_t* header = reply.AddUninitialised(kLanLobbyReplyHeader);
  StoreU32(header, GetNetMagic());
  StoreU32(header + 4, kKindReply);
  memcpy(header + 8, bytes + 8, 8);
  StoreU64(header + 16, m_lobbyId);
  reply.Append(m_advertisement.Data(), m_advertisement.Count());
  // The reply is broadcast to the searcher's port instead of sent to its address, so other
  // searchers may hear it; the id copied to offset 8 lets them pass it over.
  SendBroadcast(reply.Data(), reply.Count(), sourcePort);
}

void NetLANLobby::HandleReply(const uint8_t* bytes, uint32_t size, uint32_t source) {
  if (LoadU64(bytes + 8) != m_lobbyId) return;  // meant for another searcher
  const uint64_t advertiser = LoadU64(bytes + 16);
  // Query and reply can each go to several broadcast addresses, so one advertiser may be heard
  // more than once; the first accepted reply counts.
  if (m_hostIds.Find(advertiser) >= 0) return;
  if (m_hostIds.Count() >= kLanLobbyMaxSessions) return Drop(source, "past 64 sessions a search");
  NetSessionInfo info;
  NetReader reader(bytes + kLanLobbyReplyHeader, size - kLanLobbyReplyHeader);
  if (!info.ReadBinary(reader)) return Drop(source, "a description cut short");
  if (info.m_hostType != kHT_LAN) return;
  info.m_address.SetIPv4(source);
  // Recorded only after the description is read and its host type checked, so a damaged reply
  // takes no place among the 64 and a later good one still counts.
  m_hostIds.Add(advertiser);
  Report(kLE_SessionAdded, m_sessions->Add(info));
}

void NetLANLobby::Drop(uint32_t source, const char* reason) {
  ++m_droppedTotal;
  if (m_drops.Count() == 0) m_dropsSince = platform::time::Seconds();
  for (DropCount& d : m_drops) {
    // Reasons are compared by pointer, so callers have to pass string literals, not text built in
    // a buffer; the pointer is also kept until the flush.
    if (d.source == source && d.reason == reason) {
      ++d.count;
      return;
    }
  }
  // The table stops at 32 pairs of source and reason. Further new pairs are counted on the last
  // entry, whose total may then include other sources.
  if (m_drops.Count() < 32) m_drops.Add(DropCount{source, reason, 1});
  else ++m_drops.Last().count;
}

void NetLANLobby::FlushDrops(bool force) {
  if (m_drops.Count() == 0) return;
  // Fifty equal drops within a second become one line with the count 50.
  if (!force && platform::time::Seconds() - m_dropsSince < 1.0) return;
  for (const DropCount& d : m_drops) {
    char text[INET_ADDRSTRLEN];
    LOG_WARN(kLogCh_Net, "LAN lobby: dropped %u datagram%s from %s: %s", d.count,
             d.count == 1 ? "" : "s", AddressText(d.source, text, sizeof text), d.reason);
  }
  m_drops.Clear();
}
