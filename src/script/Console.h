#pragma once
// The debug console's script side: a script state of its own in which command
// lines run, and the queue that decides where a command runs. In a networked
// lockstep game a command goes to every peer and runs on each on the same tick:
// ConsolePeerCommands.h installs the sender and runs what the peers receive.
// Without a network game a command runs at once. The global "__currentPlayer" of
// the console's state names the player a command runs for.
// Main (simulation) thread only.
#include <cstdint>

#include "core/String.h"

struct lua_State;

// What a peer message carries: the commanding player and the line.
struct ConsoleCommand {
  int32_t player = -1;
  String line;
};

class Console {
 public:
  static Console& Instance();

  // The console's state, made (with the engine's libraries) on first use; null
  // when it cannot be made.
  lua_State* State();
  // The state when it exists, else null; never makes one.
  lua_State* ExistingState() const { return m_state; }
  // Closes the state (before the engine allocator's accounting ends).
  void Shutdown();

  // Runs the line on every peer on one tick in a networked game unless
  // `localOnly`, otherwise at once. False when the line did not run or go out.
  bool QueueCommand(const char* line, bool localOnly);
  // Runs the line now with "__currentPlayer" set to `player` (-1: none) while it
  // runs. Errors are logged on the Lua channel; false for them.
  bool Execute(const char* line, int player);

  // Sends a command to every peer, the sender included; false when it could not.
  using PeerSender = bool (*)(const ConsoleCommand& command, void* user);
  void SetPeerSender(PeerSender sender, void* user);
  // Set at session set-up when both sides agreed development commands; off by default.
  void SetPeerCommandsAgreed(bool agreed) { m_peerCommandsAgreed = agreed; }
  bool ArePeerCommandsAgreed() const { return m_peerCommandsAgreed; }
  // A command a peer sent, on the tick the lockstep delivers it: runs only when
  // development commands were agreed, else it is dropped with a line on the Net
  // channel.
  bool RunPeerCommand(const ConsoleCommand& command);

  // This machine's own development switch (commands that would harm the local
  // process only, such as a provoked crash); off by default.
  void SetLocalDevelopmentFlag(bool on) { m_localDevelopment = on; }
  bool LocalDevelopmentFlag() const { return m_localDevelopment; }

  // The player "__currentPlayer" names when it holds a number or numeric string
  // (truncated); false for anything else or without a state.
  bool CurrentPlayer(int* out) const;

 private:
  Console() = default;
  lua_State* m_state = nullptr;
  PeerSender m_sender = nullptr;
  void* m_senderUser = nullptr;
  bool m_peerCommandsAgreed = false;
  bool m_localDevelopment = false;
};
