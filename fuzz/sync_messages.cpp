// Any bytes as lockstep traffic for three in-process peers: byte 0 switches the
// full and background checks, then packets follow, each a sender byte (signed,
// so indices outside the session occur), a 16-bit length and that many bytes of
// message (id and body), delivered to the peer the sender byte's high bits pick.
// Console commands are among them. Every peer pumps and asks IsInSync; the
// gateways then advance a few ticks. Must stay inside its buffers, never end the
// program and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/Name.h"
#include "core/math/Random.h"
#include "net/NetSession.h"
#include "script/ConsolePeerCommands.h"
#include "ui/SystemDialogQueue.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"
#include "world/sync/DeterministicGateway.h"

namespace {

constexpr int kPeers = 3;
constexpr uint32_t kSessionId = 0x5EED;

struct Peer {
  std::unique_ptr<SimWorld> world;
  Random second;
  SystemDialogQueue dialogs;
  std::unique_ptr<GameSession> session;
  std::unique_ptr<DeterministicGateway> gateway;
};

bool Setup() {
  InitWorldGlobals();
  // Console commands ride the same traffic; no peer agreed development
  // commands, so every one is read and dropped.
  InstallConsolePeerCommands();
  SimulationManager::Instance().Init();
  atexit([] { SimulationManager::Instance().Shutdown(); });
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
  Peer peers[kPeers];
  for (int i = 0; i < kPeers; ++i) {
    Peer& p = peers[i];
    p.world = std::make_unique<SimWorld>(WORLD_Game);
    p.world->Init();
    Entity* entity = Entity::Create(Name::Static("Unit"), p.world.get());
    entity->AddComponent(static_cast<Component*>(CoController::StaticType()->Create()));
    p.session = std::make_unique<GameSession>(nullptr, &net->GetEndpoint(i));
    SessionManager::Instance().AddSession(p.session.get());
    p.gateway = std::make_unique<DeterministicGateway>(
        *p.session, SyncEnvironment{p.world.get(), &p.second, &p.dialogs}, kPeers);
    p.gateway->GetSyncManager().SetChecksumEnabled(data[0] & 1);
    p.gateway->GetSyncManager().SetBackgroundEnabled(data[0] & 2);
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
  for (Peer& p : peers) p.gateway->GetSyncManager().IsInSync();
  for (int tick = 0; tick < 3; ++tick) {
    for (Peer& p : peers) p.gateway->Advance();
    net->PumpAll();
  }
  for (Peer& p : peers) {
    SessionManager::Instance().RemoveSession(p.session.get());
    p.gateway.reset();
    p.session.reset();
    p.world.reset();
  }
  net.reset();
  SessionManager::Instance().SetDesync(false);
  NameTable::Instance().Purge();
  return 0;
}
