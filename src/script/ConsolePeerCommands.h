#pragma once
// Console commands in a lockstep game. A queued command goes to every peer of the
// active session, the sender included, marked for a tick a little ahead of the
// sender's; each peer runs it when its gateway reaches that tick, just before the
// world steps, so every peer runs it on the same tick. A peer whose session did not
// agree development commands at set-up (every side's development flag) drops it
// with a line on the Net channel, as it drops a command that arrives too late to
// run on its tick. Main (simulation) thread only.
#include <cstdint>

#include "core/String.h"
#include "net/NetMessage.h"

// Ticks between the sender's current tick and the one the command runs on.
inline constexpr uint32_t kConsoleCommandLead = 2;
// Longer lines are refused on both sides.
inline constexpr uint32_t kMaxConsoleCommandLength = 4096;
// A command for a tick further ahead of the receiver, or past this many waiting,
// is dropped: peers in step are a few ticks apart, and a peer must not be able to
// fill the receiver's memory with commands for ticks that never come.
inline constexpr uint32_t kMaxConsoleCommandAhead = 256;
inline constexpr uint32_t kMaxPendingConsoleCommands = 1024;

class NetMsgConsoleCommand : public NetMessage {
 public:
  NetMsgConsoleCommand() : NetMessage(kNetMsg_ConsoleCommand) {}
  const char* GetName() const override { return "NetMsgConsoleCommand"; }
  void WriteBody(NetWriter& writer) const override;
  bool ReadBody(NetReader& reader) override;
  // Queues the command on the receiving gateway for its tick.
  void Apply(const NetDelivery& delivery) override;

  uint32_t m_sessionId = 0;
  int32_t m_peer = -1;
  uint32_t m_tick = 0;
  int32_t m_player = -1;
  String m_line;
};

// Registers the message, installs the console's peer sender and the gateways'
// tick hooks. Script layer start-up.
void InstallConsolePeerCommands();
// Commands received and not yet run, over every gateway (tests).
uint32_t PendingConsolePeerCommands();
