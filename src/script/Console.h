#pragma once
// The debug console: the grave-accent key opens it and takes the keyboard; typed
// keys edit one input line (readline-style keys, a history browsed by prefix,
// script-driven tab completion, paste); Enter runs the line in the game's main
// script state. The queue decides where a command runs: in a networked lockstep
// game a command goes to every peer and runs on each on the same tick
// (ConsolePeerCommands.h installs the sender and runs what the peers receive);
// otherwise it runs at once. The global "__currentPlayer" names the player a
// command runs for (-1 for this machine) and is false after it. Main
// (simulation) thread, except the output lines, which are guarded by a lock.
#include <cstdint>
#include <mutex>

#include "core/Array.h"
#include "core/String.h"

struct lua_State;
struct InputEvent;
class Entity;

// What a peer message carries: the commanding player and the line.
struct ConsoleCommand {
  int32_t player = -1;
  String line;
};

class Console {
 public:
  static Console& Instance();

  // Commands run in this state (the game's main state) from here on; null lets go
  // of it.
  void AttachState(lua_State* L);
  // The attached state; without one (tools and tests that start no game) a state
  // of its own, made with the engine's libraries on first use. Null when it
  // cannot be made.
  lua_State* State();
  // The state when it exists, else null; never makes one.
  lua_State* ExistingState() const { return m_state; }
  // Closes the state (before the engine allocator's accounting ends).
  void Shutdown();

  // Runs the line on every peer on one tick in a networked game unless
  // `localOnly`, otherwise at once. False when the line did not run or go out.
  bool QueueCommand(const char* line, bool localOnly);
  // Runs the line now with "__currentPlayer" set to `player` (-1: this machine):
  // first as "return " and the line, then, when that does not compile, as typed.
  // Errors are logged on the Lua channel; false for them. A command run from a
  // command leaves the outer command's player in place.
  bool ExecuteCommand(const char* line, int player);
  bool Execute(const char* line, int player) { return ExecuteCommand(line, player); }

  // A key event from the application; true when the console took it.
  bool HandleKey(const InputEvent& event);
  bool IsOpen() const { return m_open; }
  // Opens or closes (closing empties the line and ends history browsing).
  void Toggle();
  const String& InputLine() const { return m_input; }
  int Cursor() const { return m_cursor; }
  const Array<String>& History() const { return m_history; }
  const String& LastCommand() const { return m_lastCommand; }

  // Once a frame: the clock grows by at most 1/30 s, lines age and expire.
  void Update(float dt);
  // An output line shown for `seconds` (kept past that with `keep`).
  void AddOutput(const char* text, float seconds, bool keep);
  void ClearOutput();
  int OutputCount();
  float Clock() const { return m_clock; }

  // 1 normally, 3 while verbose output is on.
  int OutputLevel() const { return m_outputLevel; }
  void SetOutputLevel(int level) { m_outputLevel = level; }
  void ToggleSpam() { m_outputLevel = m_outputLevel == 3 ? 1 : 3; }

  // Around script the user interface runs: in a lockstep game names this machine
  // (-1) as the player while `local`, else clears the name (false).
  void SetScriptPlayer(bool local);

  // Told of every command as it starts to run (tools that trace the console).
  using CommandObserver = void (*)(const char* line, int player, void* user);
  void SetCommandObserver(CommandObserver observer, void* user) {
    m_observer = observer;
    m_observerUser = user;
  }

  // Back to a closed console with no history, no output and level 1 (tests).
  void Reset();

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
  // The same as a number, -1 for anything else.
  int GetCurrentPlayerIndex() const {
    int player = -1;
    return CurrentPlayer(&player) ? player : -1;
  }

  // The entity of the player the running command is for: for -1 the running
  // game's local player, otherwise that slot of the rules' player list; null
  // outside the list or without a game.
  Entity* GetCurrentPlayerEntity() const;

  static constexpr int kHistoryCapacity = 20;

 private:
  Console() = default;
  struct OutputLine {
    String text;
    float seconds;
    bool keep;
  };
  void Close();
  void RunLine();
  void Browse(int direction);
  void TabComplete();
  void Paste();
  void Insert(const char* text, int length);

  lua_State* m_state = nullptr;
  lua_State* m_attached = nullptr;
  CommandObserver m_observer = nullptr;
  void* m_observerUser = nullptr;
  bool m_open = false;
  int m_outputLevel = 1;
  int m_cursor = 0;
  int m_historyPosition = -1;
  int m_commandDepth = 0;
  float m_clock = 0.f;
  std::mutex m_outputLock;
  Array<OutputLine> m_output{kMem_TitleMisc};
  String m_input;
  String m_saved;
  Array<String> m_history{kMem_TitleMisc};
  String m_lastCommand;
  PeerSender m_sender = nullptr;
  void* m_senderUser = nullptr;
  bool m_peerCommandsAgreed = false;
  bool m_localDevelopment = false;
};

// The resource and type pairs "Data/Config/Unmunged.cfg" names, one "name type"
// pair a line ("#" starts a comment), for types the resource registry knows. A
// missing file is no error. Read once when the game's scripts start.
struct UnmungedEntry {
  String name;
  String type;
};
void ReadUnmungedConfig(Array<UnmungedEntry>* out);
// The same over text (fuzzing and tests).
void ParseUnmungedConfig(const char* text, size_t length, Array<UnmungedEntry>* out);
