// Any bytes as bodies of the lockstep messages 128 to 132 (and the input delay)
// applied to a running game of three in-process peers: each packet is an id
// selector byte, a sender byte (signed, so indices outside the session occur), a
// 16-bit length and that many body bytes, delivered to every peer. The peers then
// step a few rounds. Must stay inside its buffers, never allocate for a count the
// bytes cannot hold, never end the program and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/Log.h"
#include "core/Name.h"
#include "net/NetMessage.h"
#include "net/NetSession.h"
#include "world/GameSession.h"
#include "world/PlayerGamepads.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"
#include "world/sync/LocalPeer.h"

namespace {

constexpr int kPeers = 3;
const uint8_t kIds[] = {kNetMsg_Checksum,    kNetMsg_Desync,       kNetMsg_Input,
                        kNetMsg_SyncRequest, kNetMsg_SyncResponse, kNetMsg_InputDelay};

bool Setup() {
  InitWorldGlobals();
  SimulationManager::Instance().Init();
  atexit([] { SimulationManager::Instance().Shutdown(); });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  NetSessionSetup setup;
  setup.sessionId = 0x5EED;
  setup.peerCount = kPeers;
  for (int i = 0; i < kPeers; ++i) setup.development[i] = true;
  std::unique_ptr<NetSession> net(NetSession::Create(setup));
  std::unique_ptr<LocalPeer> peers[kPeers];
  for (int i = 0; i < kPeers; ++i) {
    peers[i] = std::make_unique<LocalPeer>();
    peers[i]->Join(*net, i, kPeers);
  }
  for (int round = 0; round < 4; ++round) {
    for (auto& p : peers) p->Advance();
    net->PumpAll();
  }
  size_t at = 0;
  Array<uint8_t> bytes(kMem_Network);
  while (at + 4 <= size) {
    const uint8_t id = kIds[data[at] % (sizeof kIds)];
    const int8_t sender = int8_t(data[at + 1]);
    const size_t length = size_t(data[at + 2]) | size_t(data[at + 3]) << 8;
    at += 4;
    const size_t take = length < size - at ? length : size - at;
    bytes.Clear();
    bytes.Add(id);
    bytes.Add(kNetNoRelay);
    bytes.Append(data + at, uint32_t(take));
    for (int to = 0; to < kPeers; ++to)
      net->GetEndpoint(to).Deliver(sender, bytes.Data(), bytes.Count());
    at += take;
  }
  for (int round = 0; round < 6; ++round) {
    for (auto& p : peers) p->Advance();
    net->PumpAll();
  }
  for (auto& p : peers) p.reset();
  net.reset();
  SessionManager::Instance().SetDesync(false);
  // World 0's pad slots are the process's; the peers' steps filled them.
  PlayerGamepads::ReleaseWorld(0);
  NameTable::Instance().Purge();
  return 0;
}
