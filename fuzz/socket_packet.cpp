// Any packets into a socket service with two channels over the in-process
// transport, from a peer that attached properly and from strangers: each record
// is a channel byte (0 to 11), a sender byte (0 the attached peer, else one of
// 20 strangers), a 16-bit length and that many bytes. The owners decode what
// they receive as message frames and answer some; the sockets tick between
// records, so hellos, goodbyes, pings, pongs, aliases and hand-shake deadlines
// all run. Must stay inside its buffers, never end the program and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "net/NetMessage.h"
#include "net/NetSocket.h"
#include "platform/online/InProcessTransport.h"

namespace {

constexpr uint64_t kKeys[2] = {0x1111, 0x2222};

struct FuzzOwner : NetChannelCallbacks {
  NetSocket* socket = nullptr;
  uint64_t key = 0;
  void OnReceive(int index, const uint8_t* data, uint32_t size) override {
    NetMessage* message = NetMessage::Decode(data, size, index, nullptr);
    // Answering from inside the pump re-enters the socket.
    if (message && socket) socket->Send(data, size, index, key, message->GetDelivery());
    delete message;
    if (size > 0 && data[0] == 0xEE && socket) socket->RekeyChannel(key, key + 1);
  }
  void OnConnectRequest(int index, const uint8_t*, uint32_t) override {
    if (socket && index == 3) socket->Disconnect(index, key, 5);
  }
  void WriteLocalGUID(NetWriter& writer) override { writer.WriteU64(key); }
};

bool Setup() {
  RegisterPumpMessages();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  InProcessSwitch net;
  InProcessTransport* a = net.Add(1);
  InProcessTransport* b = net.Add(2);
  FuzzOwner ownersA[2], ownersB[2];
  {
    NetSocket sa(a), sb(b);
    for (int i = 0; i < 2; ++i) {
      ownersA[i].key = ownersB[i].key = kKeys[i];
      ownersB[i].socket = &sb;
      sa.OpenChannel(kKeys[i], &ownersA[i]);
      sb.OpenChannel(kKeys[i], &ownersB[i]);
    }
    sb.SetChannelRoute(kKeys[1], true);
    sb.AddAlias(0x3333, kKeys[0]);
    NetAddress to;
    to.SetGUID(b->GetLocalId());
    sa.Connect(kKeys[0], &to, 1);
    for (int step = 0; step < 3; ++step) {
      net.Advance(0.05f);
      sa.Tick(0.05f);
      sb.Tick(0.05f);
    }
    size_t at = 0;
    while (at + 4 <= size) {
      const int channel = data[at] % kOnlineChannels;
      const uint8_t who = data[at + 1] % 21;
      const size_t length = size_t(data[at + 2]) | size_t(data[at + 3]) << 8;
      at += 4;
      const size_t take = length < size - at ? length : size - at;
      const uint64_t sender = who == 0 ? a->GetLocalId() : 0x1000 + who;
      b->Inject(sender, channel, data + at, uint32_t(take));
      at += take;
      net.Advance(0.3f);
      sa.Tick(0.3f);
      sb.Tick(0.3f);
    }
    for (int step = 0; step < 30; ++step) {
      net.Advance(0.25f);
      sa.Tick(0.25f);
      sb.Tick(0.25f);
    }
  }
  return 0;
}
