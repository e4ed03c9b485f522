#include "script/ConsolePeerCommands.h"

#include "core/Array.h"
#include "core/Log.h"
#include "net/NetSession.h"
#include "script/Console.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/sync/DeterministicGateway.h"

namespace {

struct PendingCommand {
  DeterministicGateway* gateway = nullptr;
  uint32_t tick = 0;
  int32_t sender = -1;
  uint32_t arrival = 0;
  ConsoleCommand command;
};

// Main thread only, like the gateways.
Array<PendingCommand*>& Pending() {
  static Array<PendingCommand*> pending{kMem_Network};
  return pending;
}
uint32_t g_arrivals = 0;

// Peers receive in different orders; the order a tick runs its commands in must
// not depend on that: by sender, then as each sender sent them.
bool RunsBefore(const PendingCommand& a, const PendingCommand& b) {
  if (a.sender != b.sender) return a.sender < b.sender;
  return a.arrival < b.arrival;
}

void BeforeStep(DeterministicGateway& gateway, uint32_t tick) {
  Array<PendingCommand*>& pending = Pending();
  for (;;) {
    // One at a time: a command may queue another, which changes the list.
    int next = -1;
    for (uint32_t i = 0; i < pending.Count(); ++i) {
      const PendingCommand* p = pending[i];
      if (p->gateway != &gateway || p->tick != tick) continue;
      if (next < 0 || RunsBefore(*p, *pending[uint32_t(next)])) next = int(i);
    }
    if (next < 0) return;
    PendingCommand* due = pending[uint32_t(next)];
    pending.RemoveAt(uint32_t(next));
    Console::Instance().Execute(due->command.line.CStr(), due->command.player);
    delete due;
  }
}

void GatewayGone(DeterministicGateway& gateway) {
  Array<PendingCommand*>& pending = Pending();
  for (uint32_t i = pending.Count(); i-- > 0;)
    if (pending[i]->gateway == &gateway) {
      delete pending[i];
      pending.RemoveAt(i);
    }
}

bool SendToPeers(const ConsoleCommand& command, void*) {
  GameSession* session = SessionManager::Instance().GetActiveSession();
  DeterministicGateway* gateway = session ? session->GetGateway() : nullptr;
  NetEndpoint* endpoint = session ? session->GetEndpoint() : nullptr;
  if (!gateway || !endpoint || !gateway->GetWorld()) {
    LOG_WARN(kLogCh_Net, "console command not sent: the session has no lockstep to carry it");
    return false;
  }
  if (uint32_t(command.line.Length()) > kMaxConsoleCommandLength) {
    LOG_WARN(kLogCh_Net, "console command of more than %u characters not sent",
             kMaxConsoleCommandLength);
    return false;
  }
  NetMsgConsoleCommand message;
  message.m_sessionId = session->GetNetworkId();
  message.m_peer = endpoint->GetIndex();
  message.m_tick = gateway->GetWorld()->GetTotalTicks() + kConsoleCommandLead;
  message.m_player = command.player;
  message.m_line = command.line;
  session->Broadcast(message);
  return true;
}

NetMessage* MakeConsoleCommand() { return new (kMem_Network) NetMsgConsoleCommand; }

}  // namespace

void NetMsgConsoleCommand::WriteBody(NetWriter& writer) const {
  writer.WriteU32(m_sessionId);
  writer.WriteI32(m_peer);
  writer.WriteU32(m_tick);
  writer.WriteI32(m_player);
  const uint32_t length = uint32_t(m_line.Length());
  writer.WriteU32(length);
  for (uint32_t i = 0; i < length; ++i) writer.WriteU8(uint8_t(m_line.CStr()[i]));
}

bool NetMsgConsoleCommand::ReadBody(NetReader& reader) {
  uint32_t length = 0;
  if (!reader.ReadU32(m_sessionId) || !reader.ReadI32(m_peer) || !reader.ReadU32(m_tick) ||
      !reader.ReadI32(m_player) || !reader.ReadU32(length))
    return false;
  if (length > kMaxConsoleCommandLength || length > reader.Remaining()) return false;
  Array<char> text{kMem_Network};
  text.Resize(length);
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t byte = 0;
    if (!reader.ReadU8(byte)) return false;
    // A zero would cut the line short where the sender did not.
    if (byte == 0) return false;
    text[i] = char(byte);
  }
  m_line.Assign(text.Data(), int(length));
  return true;
}

void NetMsgConsoleCommand::Apply(const NetDelivery& delivery) {
  NetEndpoint* receiver = delivery.receiver;
  GameSession* session = SessionManager::Instance().FindSession(receiver);
  DeterministicGateway* gateway = session ? session->GetGateway() : nullptr;
  if (!gateway || !gateway->GetWorld()) {
    LOG_WARN(kLogCh_Net, "dropped a console command: peer %d has no lockstep gateway",
             receiver->GetIndex());
    return;
  }
  if (m_sessionId != session->GetNetworkId() || m_peer != delivery.sender || m_peer < 0 ||
      m_peer >= receiver->GetPeerCount()) {
    LOG_WARN(kLogCh_Net, "dropped a console command naming session %u, peer %d, on peer %d",
             m_sessionId, m_peer, receiver->GetIndex());
    return;
  }
  if (!receiver->GetSession().DevelopmentAgreed()) {
    LOG_WARN(kLogCh_Net,
             "dropped the console command of peer %d: development commands were not agreed "
             "at session set-up",
             m_peer);
    return;
  }
  if (m_tick < gateway->GetWorld()->GetTotalTicks()) {
    LOG_WARN(kLogCh_Net, "dropped the console command of peer %d: tick %u has passed", m_peer,
             m_tick);
    return;
  }
  if (m_tick - gateway->GetWorld()->GetTotalTicks() > kMaxConsoleCommandAhead ||
      Pending().Count() >= kMaxPendingConsoleCommands) {
    LOG_WARN(kLogCh_Net, "dropped the console command of peer %d: tick %u is too far ahead", m_peer,
             m_tick);
    return;
  }
  auto* pending = new (kMem_Network) PendingCommand;
  pending->gateway = gateway;
  pending->tick = m_tick;
  pending->sender = m_peer;
  pending->arrival = g_arrivals++;
  pending->command.player = m_player;
  pending->command.line = m_line;
  Pending().Add(pending);
}

void InstallConsolePeerCommands() {
  NetMessageRegistry::Register(kNetMsg_ConsoleCommand, &MakeConsoleCommand);
  Console::Instance().SetPeerSender(&SendToPeers, nullptr);
  DeterministicGateway::TickHooks hooks;
  hooks.beforeStep = &BeforeStep;
  hooks.gone = &GatewayGone;
  DeterministicGateway::SetTickHooks(hooks);
}

uint32_t PendingConsolePeerCommands() { return Pending().Count(); }
