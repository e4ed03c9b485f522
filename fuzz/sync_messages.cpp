// Any bytes as lockstep traffic for three in-process peers: byte 0 switches the
// full and background checks, then packets follow, each a sender byte (signed,
// so indices outside the session occur), a 16-bit length and that many bytes of
// message (id and body), delivered to the peer the sender byte's high bits pick.
// Input messages and sync repairs are among them. Every peer pumps and asks IsInSync; the
// gateways then advance a few ticks. Must stay inside its buffers, never end the
// program and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/Name.h"
#include "net/NetSession.h"
#include "script/ConsolePeerCommands.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/GameSession.h"
#include "world/PlayerGamepads.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"
#include "world/sync/LocalPeer.h"
#include "world/sync/SyncManager.h"

namespace {

constexpr int kPeers = 3;
constexpr uint32_t kSessionId = 0x5EED;

// The peers' worlds live as long as the process: a world is costly to make (its
// physics world's pools) and cheap to reset, and a reset one runs as a new one,
// so every input starts from the same state. Session, gateway, second generator
// and dialog queue are made for each input, as a peer joining a game makes them.
SimWorld* g_worlds[kPeers];

bool Setup() {
  InitWorldGlobals();
  // Console lines ride the same traffic as input rows; no peer agreed development
  // commands, so every one is read and dropped.
  InstallConsolePeerCommands();
  SimulationManager::Instance().Init();
  for (SimWorld*& world : g_worlds) {
    world = new SimWorld(WORLD_Game);
    world->Init();
  }
  atexit([] {
    for (SimWorld*& world : g_worlds) {
      delete world;
      world = nullptr;
    }
    SimulationManager::Instance().Shutdown();
  });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  if (size < 1) return 0;
  NetSessionSetup setup;
  setup.sessionId = kSessionId;
  setup.peerCount = kPeers;
  std::unique_ptr<NetSession> net(NetSession::Create(setup));
  std::unique_ptr<LocalPeer> peers[kPeers];
  for (int i = 0; i < kPeers; ++i) {
    peers[i] = std::make_unique<LocalPeer>(*g_worlds[i]);
    LocalPeer& p = *peers[i];
    Entity* entity = Entity::Create(Name::Static("Unit"), &p.World());
    entity->AddComponent(static_cast<Component*>(CoController::StaticType()->Create()));
    p.Join(*net, i, kPeers);
    p.Sync().SetChecksumEnabled(data[0] & 1);
    p.Sync().SetBackgroundEnabled(data[0] & 2);
  }
  size_t at = 1;
  while (at + 3 <= size) {
    const int8_t sender = int8_t(data[at]);
    const size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
    at += 3;
    const size_t take = length < size - at ? length : size - at;
    const int receiver = (uint8_t(sender) >> 4) % kPeers;
    net->GetEndpoint(receiver).Deliver(sender, data + at, take);
    at += take;
  }
  net->PumpAll();
  for (auto& p : peers) p->Sync().IsInSync();
  for (int tick = 0; tick < 3; ++tick) {
    for (auto& p : peers) p->Advance();
    net->PumpAll();
  }
  for (auto& p : peers) p.reset();
  net.reset();
  for (SimWorld* world : g_worlds) world->Reset();
  SessionManager::Instance().SetDesync(false);
  // World 0's pad slots are the process's; the peers' steps filled them.
  PlayerGamepads::ReleaseWorld(0);
  NameTable::Instance().Purge();
  return 0;
}
