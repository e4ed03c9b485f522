// 64-byte System packets from one socket service to another over ENet on
// loopback in one process (each with its "Socket Service" thread moving packets
// and the caller ticking both), beside two raw ENet hosts, one sending them
// reliable on channel 2 and both serviced by the caller. One round is 2,000
// packets sent and every one received.
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "net/NetSocket.h"
#include "platform/Time.h"
#include "platform/online/OnlineTransport.h"

namespace {

constexpr int kPackets = 2000;
// Both channels, the connect call, the sends and the GUID that the owner writes all use this one
// value.
constexpr uint64_t kKey = 0x7EA7;

// Turns the callbacks into state the benchmark loops can wait on: a connect request sets the flag,
// and each 64-byte packet adds one to the count while other sizes add zero.
struct CountingOwner : NetChannelCallbacks {
  void OnConnectRequest(int, const uint8_t*, uint32_t) override { attached = true; }
  void OnReceive(int, const uint8_t*, uint32_t size) override { received += size == 64; }
  void WriteLocalGUID(NetWriter& writer) override { writer.WriteU64(kKey); }
  bool attached = false;
  int received = 0;
};

void BM_SocketThroughput_Ours(benchmark::State& state) {
  std::unique_ptr<OnlineTransport> ta(CreateEnetTransport(0, OnlineImpairment()));
  std::unique_ptr<OnlineTransport> tb(CreateEnetTransport(0, OnlineImpairment()));
  if (!ta || !tb) {
    state.SkipWithError("no ENet host");
    return;
  }
  // The owners are declared outside the inner block and the sockets inside it, so the sockets are
  // destroyed first, while the owners and transports they point to still exist.
  CountingOwner oa, ob;
  {
    NetSocket sa(ta.get()), sb(tb.get());
    sa.OpenChannel(kKey, &oa);
    sb.OpenChannel(kKey, &ob);
    NetAddress to;
    to.SetGUID(tb->GetLocalId());
    sa.Connect(kKey, &to, 0);
    // The caller drives both ends, so both are ticked until the request has arrived; the short
    // sleep gives the service threads time to run.
    while (!ob.attached) {
      sa.Tick(0.001f);
      sb.Tick(0.001f);
      platform::time::SleepUs(100);
    }
    uint8_t packet[64] = {};
    for (auto _ : state) {
      // Reset before sending, so that the wait below counts this round's packets alone.
      ob.received = 0;
      for (int i = 0; i < kPackets; ++i) {
        packet[0] = uint8_t(i);
        sa.Send(packet, 64, 0, kKey, NetDelivery::System);
      }
      while (ob.received < kPackets) {
        sa.Tick(0.0001f);
        sb.Tick(0.0001f);
      }
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPackets);
}

void BM_SocketThroughput_PeerEnet(benchmark::State& state) {
  enet_initialize();
  ENetAddress any;
  any.host = ENET_HOST_ANY;
  // Port 0 lets the system pick a free port, which is read back from b's socket below.
  any.port = 0;
  // Room for 4 peers with 12 channels each; zero for both bandwidths means no limit.
  ENetHost* a = enet_host_create(&any, 4, 12, 0, 0);
  ENetHost* b = enet_host_create(&any, 4, 12, 0, 0);
  ENetAddress bAddress;
  enet_socket_get_address(b->socket, &bAddress);
  // The host was bound to any address, which is no destination, so loopback is filled in and the
  // port is kept.
  bAddress.host = 0x0100007F;  // 127.0.0.1, network order
  ENetPeer* peer = enet_host_connect(a, &bAddress, 12, 0);
  ENetEvent event;
  bool up = false, upB = false;
  // The handshake needs both hosts serviced in turn, and each reports its own connect event.
  while (!up || !upB) {
    if (enet_host_service(a, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) up = true;
    if (enet_host_service(b, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) upB = true;
  }
  uint8_t packet[64] = {};
  for (auto _ : state) {
    int received = 0;
    for (int i = 0; i < kPackets; ++i) {
      packet[0] = uint8_t(i);
      // ENet copies the 64 bytes when it creates the packet, so the buffer can be rewritten for
      // the next one at once.
      enet_peer_send(peer, 2, enet_packet_create(packet, 64, ENET_PACKET_FLAG_RELIABLE));
    }
    while (received < kPackets) {
      // Servicing the sender flushes its queue and takes in acknowledgements; its events need no
      // handling.
      while (enet_host_service(a, &event, 0) > 0) {
      }
      while (enet_host_service(b, &event, 0) > 0)
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
          received += event.packet->dataLength == 64;
          // A received packet belongs to the receiver and must be destroyed here.
          enet_packet_destroy(event.packet);
        }
    }
  }
  enet_peer_disconnect_now(peer, 0);
  enet_host_destroy(a);
  enet_host_destroy(b);
  enet_deinitialize();
  state.SetItemsProcessed(int64_t(state.iterations()) * kPackets);
}

}  // namespace

// Wall time is used because part of the work runs on the service threads, which the calling
// thread's CPU time would not include.
BENCHMARK(BM_SocketThroughput_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SocketThroughput_PeerEnet)->Unit(benchmark::kMillisecond)->UseRealTime();
