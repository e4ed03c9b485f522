/*
 * Ties the console to the lockstep session in both directions: a queued command leaves through the
 * active gateway's SendDebugCommand, and the runner handed to the gateways leads back into
 * Console::Execute. The gateway is looked up on each send, so none is held between sessions.
 */
#include "script/ConsolePeerCommands.h"

#include "core/Log.h"
#include "script/Console.h"
#include "world/sync/DeterministicGateway.h"

namespace {

bool SendToPeers(const ConsoleCommand& command, void*) {
  DeterministicGateway* gateway = ActiveGateway();
  if (!gateway || !gateway->GetPlayerQueue()) {
    LOG_WARN(kLogCh_Net, "console command not sent: the session has no lockstep to carry it");
    return false;
  }
  return gateway->SendDebugCommand(command.line.CStr());
}

bool RunCommand(const char* line, int player) { return Console::Instance().Execute(line, player); }

}  // namespace

void InstallConsolePeerCommands() {
  Console::Instance().SetPeerSender(&SendToPeers, nullptr);
  DeterministicGateway::SetCommandRunner(&RunCommand);
}
