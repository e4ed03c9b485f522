#pragma once
// Console commands in a lockstep game. A queued command becomes a debug-command
// input message of the local player, sent through the active session's gateway;
// every peer's gateway places it between the same two heartbeats of that player
// and runs it there, on the same tick everywhere, with the console's Execute for
// that player. A peer whose session did not agree development commands at set-up
// (every side's development flag) drops it with a line on the Net channel. Main
// (simulation) thread only.

// Installs the console's peer sender and the gateways' command runner. Script
// layer start-up.
void InstallConsolePeerCommands();
