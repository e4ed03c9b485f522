#pragma once
// Every local player's virtual gamepad. The input script ("Data/Config/input.lua",
// in a script state of its own) binds keys, mouse controls and gamepad controls to
// each player's sixteen buttons and two sticks; once a frame the manager builds
// every player's pad from the devices, merges them into one combined pad and
// derives each player's InputState. The input streams read a player's pad through
// ReadPlayerPad. Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "input/PadState.h"

struct lua_State;

struct ButtonBinding {
  int32_t code;
  int32_t button;
};
struct AxisBinding {
  int32_t code;
  int32_t stick;
  int32_t axis;
  uint8_t invert;
};

struct PlayerInput {
  Array<ButtonBinding> keyButtons{kMem_Input};
  Array<AxisBinding> keyAxes{kMem_Input};
  Array<ButtonBinding> mouseButtons{kMem_Input};
  Array<AxisBinding> mouseAxes{kMem_Input};
  Array<ButtonBinding> padButtons{kMem_Input};
  Array<AxisBinding> padAxes{kMem_Input};
  InputState state;
  int32_t gamepad = -1;  // the n-th gamepad this player reads
  int32_t blocks = 0;    // while above 0 the streams read an empty pad
};

// What the input script's state needs of the script host; the script layer
// installs it at start-up.
struct InputScriptHost {
  lua_State* (*newState)();
  // The standard libraries and the engine's print, loadfile and dofile.
  void (*openLibraries)(lua_State* L);
  // 0 with the chunk on the stack, else an error message on the stack.
  int (*loadChunk)(const char* path, lua_State* L);
  // lua_pcall within the state's limits, `what` naming the script; null: lua_pcall.
  int (*call)(lua_State* L, int nargs, int nresults, const char* what) = nullptr;
};

class InputManager {
 public:
  static constexpr const char* kBindingsScript = "Data/Config/input.lua";
  static InputManager& Instance();
  ~InputManager();

  static void SetScriptHost(const InputScriptHost& host);

  // Makes the input script's state (standard libraries, the engine's print and
  // loadfile, the input constants, BindButton and BindAxis) and runs the script.
  // A script that is missing, does not compile or raises is logged on the Lua
  // channel with its file and line; the state stays. Then the neutral state is
  // reset and updated once. False only when no state could be made; a second call
  // keeps the state it has.
  bool LoadBindings();
  lua_State* BindingsState() const { return m_bindingsState; }

  // Adds players up to the gamepad count (one for a keyboard alone), builds every
  // player's pad and the combined pad, and updates their states.
  void Update(float frameTime);
  // A new player reading the gamepad of its own number; the script's Bind_Gamepad
  // binds it. Answers the player number.
  int AddPlayer();
  // `out` built fresh from the devices for the player (keyboards skipped when asked).
  void BuildPadState(PadState* out, int player, bool skipKeyboards) const;
  // The player's pad for the input streams: empty for a missing or blocked player.
  void ReadPlayerPad(int player, PadState* out) const;
  // Merges a player's pad into the combined one.
  static void MergePad(PadState* combined, const PadState& player);

  int PlayerCount() const { return int(m_players.Count()); }
  PlayerInput* Player(int player) const;
  // Refused (an "Input" line) for a player that does not exist (other than -1).
  bool SetPrimaryPlayer(int player);
  void ClearPrimaryPlayer();
  int PrimaryPlayer() const { return m_primary; }
  // Raises or lowers a player's block count (cutscenes hold player 0's).
  bool AddBlock(int player, int delta);
  // The state the user interface reads.
  const InputState& GetUIState() const;
  const InputState& CombinedState() const { return m_combined; }

  // While above 0 no keyboard reaches any player (the console holds it open).
  void RaiseKeyboardCapture() { ++m_keyboardCapture; }
  void LowerKeyboardCapture() {
    if (m_keyboardCapture > 0) --m_keyboardCapture;
  }
  int KeyboardCapture() const { return m_keyboardCapture; }

  // Frees the players and closes the script's state.
  void Shutdown();

  // Binding entry points shared by the script functions; each refuses (one "Lua"
  // line naming `function`) what it cannot take and writes nothing then.
  bool BindButton(const char* function, int32_t code, double button, double player);
  bool BindAxis(const char* function, int32_t code, double stick, double axis, bool invert,
                double player);

 private:
  void CallBindGamepad(int player);

  Array<PlayerInput*> m_players{kMem_Input};
  InputState m_combined;
  InputState m_neutral;
  lua_State* m_bindingsState = nullptr;
  int m_keyboardCapture = 0;
  int m_primary = -1;
};

// The script functions ("input" library and the input script's globals). Each
// checks its argument count exactly and does nothing otherwise.
int LuaInputBindButton(lua_State* L);
int LuaInputBindAxis(lua_State* L);
int LuaInputSetDeadzone(lua_State* L);
int LuaInputClearAnyAssignedVG(lua_State* L);
