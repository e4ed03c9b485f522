// netdemo frame ID|hello|ping [--key K] [--multiplex] [--guid G] [--seq S]
// netdemo socket --port P [--connect ADDR:PORT] [--send N] [--seconds S]
//                [--goodbye R] [--impair loss=P,delay=MS,jitter=MS]
// frame: the packet the socket service sends for a message id (its default
// body), a hello carrying the 8-byte id G, or a ping of sequence S, on channel
// key K (slot 0, or with its key in front when multiplexed), as "channel C: HEX".
// The packet is captured from a real socket talking to an in-memory peer.
// socket: one copy of the game on UDP port P. With --connect it attaches to the
// copy at ADDR:PORT and sends N numbered System packets and N Unreliable ones over
// half of the time left once a ping came back (or a second after attaching), then leaves (with a
// goodbye of reason R, 1 to 255, else the channel's close reason 23); a peer reported with reason 0
// was lost. Without it, it waits for peers and ends once the last one has gone. Each second: "link
// index I latency L jitter J loss X" for each attached peer; when one goes: "received index I
// system N in order, unreliable U of N", then "lost index I" or "detached index I reason R".
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LobbyDemo.h"
#include "ToolCli.h"
#include "core/Log.h"
#include "net/NetMessage.h"
#include "net/NetSocket.h"
#include "platform/Time.h"
#include "platform/online/InProcessTransport.h"
#include "platform/online/OnlineTransport.h"

namespace {

const char kUsage[] =
    "Usage: netdemo frame ID|hello|ping [--key K] [--multiplex] [--guid G] [--seq S]\n"
    "       netdemo socket --port P [--connect ADDR:PORT] [--send N] [--seconds S]\n"
    "                      [--goodbye R] [--impair loss=P,delay=MS,jitter=MS]\n"
    "       netdemo info|params [--name N] [--players P] [--teams T] [--type H] [--lobby L]\n"
    "                      [--host G] [--join J] [--hostnat C] [--enum K=V]...\n"
    "                      [--typed K=TYPE:VALUE[:OP]]...\n"
    "       netdemo lan advertise|find [--name N] [--players P] [--teams T] [--seconds S]\n"
    "                      [--broadcast all|ADDR,...]\n"
    "       netdemo online advertise|find --lobbyd ADDR:PORT [--type public|friends|private]\n"
    "                      [--name N] [--players P] [--enum K=V]... [--seconds S]\n"
    "Prints the bytes the socket service sends for a message, hello or ping, or runs\n"
    "one copy of the game on a UDP port, attached to another with --connect; prints\n"
    "a session description or its parameters in both forms; advertises or finds a\n"
    "game on the LAN (loopback unless --broadcast all) or through the lobby service.\n"
    "Example: netdemo frame 19 --multiplex --key 0x1122334455667788\n";

// The channel key both copies of the socket demo open.
constexpr uint64_t kDemoKey = 0x4E657444656D6F31ull;

bool ParseU64(const char* text, uint64_t* out) {
  if (!text || !*text || *text == '-') return false;
  char* end = nullptr;
  const unsigned long long value = strtoull(text, &end, 0);
  if (*end) return false;
  *out = value;
  return true;
}

// Writes down whatever a channel is told; the capture side needs nothing more.
struct DemoOwner : NetChannelCallbacks {
  void WriteLocalGUID(NetWriter& writer) override { writer.WriteU64(guid); }
  uint64_t guid = 0;
};

int Frame(int argc, char** argv) {
  if (argc < 3) return tool::BadUsage("frame needs ID, hello or ping");
  const std::string what = argv[2];
  uint64_t key = 1, guid = 0, seq = 0;
  bool multiplex = false;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--multiplex") {
      multiplex = true;
    } else if (arg == "--key" && ParseU64(value, &key) && key != 0) {
      ++i;
    } else if (arg == "--guid" && ParseU64(value, &guid)) {
      ++i;
    } else if (arg == "--seq" && ParseU64(value, &seq) && seq <= 255) {
      ++i;
    } else {
      return tool::BadUsage(("bad option " + arg).c_str());
    }
  }
  NetMessage* message = nullptr;
  if (what != "hello" && what != "ping") {
    uint64_t id = 0;
    if (!ParseU64(what.c_str(), &id) || id > 255) return tool::BadUsage("ID is 0 to 255");
    RegisterPumpMessages();
    message = NetMessageRegistry::Create(uint8_t(id));
    if (!message) return tool::Fail("no message class has id %d", int(id));
  }
  std::unique_ptr<NetMessage> owned(message);
  InProcessSwitch net;
  InProcessTransport* ours = net.Add(1);
  InProcessTransport* theirs = net.Add(2);
  DemoOwner owner;
  owner.guid = guid;
  NetSocket socket(ours);
  socket.OpenChannel(key, &owner);
  socket.SetChannelRoute(key, multiplex);
  NetAddress peer;
  peer.SetGUID(theirs->GetLocalId());
  socket.Connect(key, &peer, 0);  // the hello goes out here
  if (what != "hello") {
    // Take the hello off the wire; the packet asked for comes next.
    net.Advance(0.001f);
    theirs->AcceptP2PSessionWithUser(ours->GetLocalId());
    for (int c = 0; c < kOnlineChannels; ++c)
      while (theirs->ReadP2PPacket(nullptr, 0, nullptr, nullptr, c)) {
      }
    if (message) {
      Array<uint8_t> bytes(kMem_Temp1);
      NetMessage::Encode(*message, bytes);
      socket.Send(bytes.Data(), bytes.Count(), 0, key, message->GetDelivery());
    } else {
      socket.GetConnection(0)->ping.nextSequence = uint8_t(seq);
      socket.Tick(NetSocket::kKeepAlivePeriod * 2);  // the keep-alive ping
    }
  }
  net.Advance(0.001f);
  theirs->AcceptP2PSessionWithUser(ours->GetLocalId());
  for (int c = 0; c < kOnlineChannels; ++c) {
    uint32_t size = 0;
    if (!theirs->IsP2PPacketAvailable(&size, c)) continue;
    std::vector<uint8_t> bytes(size);
    theirs->ReadP2PPacket(bytes.data(), size, &size, nullptr, c);
    printf("channel %d:", c);
    for (uint8_t b : bytes) printf(" %02x", b);
    printf("\n");
    return 0;
  }
  return tool::Fail("nothing was sent");
}

// One peer of the socket demo: what it received and whether it is still there.
struct DemoPeer {
  uint32_t system = 0;  // reliable packets received in order
  bool inOrder = true;
  std::vector<bool> unreliable;
  uint32_t unreliableCount = 0;
  bool attached = false;
};

struct SocketDemo : NetChannelCallbacks {
  NetSocket* socket = nullptr;
  DemoPeer peers[NetConnectionTable::kSize];
  bool anyAttached = false;
  bool anyGone = false;

  void OnConnectRequest(int index, const uint8_t*, uint32_t) override {
    if (index < 0 || index >= NetConnectionTable::kSize) return;
    peers[index] = DemoPeer();
    peers[index].attached = true;
    anyAttached = true;
    printf("attached index %d id 0x%016" PRIx64 "\n", index, socket->GetConnection(index)->id);
    fflush(stdout);
  }
  void Report(int index) {
    const DemoPeer& peer = peers[index];
    printf("received index %d system %u %s, unreliable %u of %u\n", index, peer.system,
           peer.inOrder ? "in order" : "out of order", peer.unreliableCount, peer.system);
  }
  void OnDisconnected(int index, int reason, bool local) override {
    if (index < 0 || index >= NetConnectionTable::kSize || !peers[index].attached) return;
    peers[index].attached = false;
    anyGone = true;
    if (local) return;
    Report(index);
    // A lost peer is reported with reason 0, which no goodbye here carries.
    if (reason == 0) printf("lost index %d\n", index);
    else printf("detached index %d reason %d\n", index, reason);
    fflush(stdout);
  }
  void OnReceive(int index, const uint8_t* data, uint32_t size) override {
    if (index < 0 || index >= NetConnectionTable::kSize || size != 5) return;
    DemoPeer& peer = peers[index];
    const uint32_t n = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 |
                       uint32_t(data[4]) << 24;
    if (data[0] == 'S') {
      if (n != peer.system) peer.inOrder = false;
      ++peer.system;
    } else if (data[0] == 'U' && n < 1000000) {
      if (peer.unreliable.size() <= n) peer.unreliable.resize(n + 1);
      if (!peer.unreliable[n]) ++peer.unreliableCount;
      peer.unreliable[n] = true;
    }
  }
  void WriteLocalGUID(NetWriter& writer) override {
    writer.WriteU64(socket->GetLocalAddress().GetGUID());
  }
};

int Socket(int argc, char** argv) {
  uint64_t port = 0, send = 0, goodbye = 0;
  double seconds = 0;
  bool hasGoodbye = false;
  std::string connect, impairment;
  bool hasPort = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--port" && ParseU64(value, &port) && port <= 65535) {
      hasPort = true;
      ++i;
    } else if (arg == "--connect" && value) {
      connect = value;
      ++i;
    } else if (arg == "--send" && ParseU64(value, &send) && send <= 100000) {
      ++i;
    } else if (arg == "--seconds" && value && atof(value) > 0) {
      seconds = atof(value);
      ++i;
    } else if (arg == "--goodbye" && ParseU64(value, &goodbye) && goodbye >= 1 && goodbye <= 255) {
      hasGoodbye = true;
      ++i;
    } else if (arg == "--impair" && value) {
      impairment = value;
      ++i;
    } else {
      return tool::BadUsage(("bad option " + arg).c_str());
    }
  }
  if (!hasPort && connect.empty()) return tool::BadUsage("socket needs --port or --connect");
  uint32_t address = 0;
  uint64_t targetPort = 0;
  if (!connect.empty()) {
    const size_t colon = connect.rfind(':');
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (colon == std::string::npos ||
        sscanf(connect.substr(0, colon).c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 ||
        a > 255 || b > 255 || c > 255 || d > 255 ||
        !ParseU64(connect.c_str() + colon + 1, &targetPort) || targetPort == 0 ||
        targetPort > 65535)
      return tool::BadUsage("--connect takes ADDR:PORT");
    address = a << 24 | b << 16 | c << 8 | d;
  }
  if (seconds == 0) seconds = connect.empty() ? 60 : 5;
  if (NetworkStartup(uint16_t(port), impairment.c_str()) != 0)
    return tool::Fail("the online layer did not start");
  NetSocket::Create();
  NetSocket* socket = NetSocket::Instance();
  SocketDemo demo;
  demo.socket = socket;
  socket->OpenChannel(kDemoKey, &demo);
  socket->AttachSelf(kDemoKey);  // slot 0 is ours, so peers count from 1
  printf("local id 0x%016" PRIx64 "\n", socket->GetLocalAddress().GetGUID());
  fflush(stdout);
  if (!connect.empty()) {
    NetAddress peer;
    peer.SetGUID(MakeOnlinePeerId(address, uint16_t(targetPort), 0));
    socket->Connect(kDemoKey, &peer, 1);
  }
  const double start = platform::time::Seconds();
  double last = start, nextLink = start + 1;
  uint64_t sent = 0;
  double sendWindow = 0;
  double sendStart = -1;
  for (;;) {
    const double now = platform::time::Seconds();
    if (now - start >= seconds) break;
    socket->Tick(float(now - last));
    last = now;
    // Sending starts once a ping came back (or a second after attaching, on a
    // link that loses pings), so the link is up at both ends; it takes half of
    // the time left, so the last packets land well before the end.
    bool linked = false;
    for (int i = 0; i < NetConnectionTable::kSize; ++i) {
      const NetConnection* c = socket->GetConnection(i);
      linked =
          linked || (demo.peers[i].attached && c && (c->ping.meanLatency > 0 || c->age > 1.0f));
    }
    if (!connect.empty() && send > 0 && linked) {
      if (sendStart < 0) {
        sendStart = now;
        sendWindow = (seconds - (now - start)) * 0.5;
      }
      const double into = now - sendStart;
      const uint64_t due = into >= sendWindow ? send : uint64_t(double(send) * into / sendWindow);
      for (; sent < due; ++sent)
        for (int i = 0; i < NetConnectionTable::kSize; ++i) {
          if (!demo.peers[i].attached) continue;
          uint8_t packet[5] = {'S', uint8_t(sent), uint8_t(sent >> 8), uint8_t(sent >> 16),
                               uint8_t(sent >> 24)};
          socket->Send(packet, 5, i, kDemoKey, NetDelivery::System);
          packet[0] = 'U';
          socket->Send(packet, 5, i, kDemoKey, NetDelivery::Unreliable);
        }
    }
    if (now >= nextLink) {
      nextLink += 1;
      for (int i = 0; i < NetConnectionTable::kSize; ++i) {
        if (!demo.peers[i].attached) continue;
        const NetConnection* c = socket->GetConnection(i);
        printf("link index %d latency %.1f jitter %.1f loss %.3f\n", i, c->ping.meanLatency,
               socket->GetJitter(i), socket->GetPacketLoss(i));
      }
      fflush(stdout);
    }
    bool anyLeft = false;
    for (const DemoPeer& peer : demo.peers) anyLeft = anyLeft || peer.attached;
    if (connect.empty() && demo.anyGone && !anyLeft) break;
    // A frame of a millisecond, so a ping's round trip is not a frame's length.
    platform::time::SleepMs(1);
  }
  for (int i = 0; i < NetConnectionTable::kSize; ++i)
    if (demo.peers[i].attached && hasGoodbye) socket->Disconnect(i, kDemoKey, int(goodbye));
  socket->CloseChannel(kDemoKey);  // reason 23 for whoever is still attached
  // Let the goodbyes leave before the host goes.
  platform::time::SleepMs(200);
  NetworkShutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("netdemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  tool::LogToStderr();
  if (argc < 2) return tool::BadUsage();
  const std::string verb = argv[1];
  if (verb == "frame") return Frame(argc, argv);
  if (verb == "socket") return Socket(argc, argv);
  if (verb == "info") return LobbyDemoInfo(argc, argv);
  if (verb == "params") return LobbyDemoParams(argc, argv);
  if (verb == "lan") return LobbyDemoLan(argc, argv);
  if (verb == "online") return LobbyDemoOnline(argc, argv);
  return tool::BadUsage(("unknown verb " + verb).c_str());
}
