#pragma once
// The input streams this machine makes without the lockstep gateway: the realtime
// stream reads the local pad straight into its world, the script stream asks a
// script function for every step's pads (automated play). Main thread only.
#include <cstdint>

#include "world/InputStream.h"

struct lua_State;
struct PadState;

// One heartbeat a step carrying the local pad: the primary player's, or player 0's.
class RealtimeInputStream : public InputStream {
 public:
  bool IsReady() override { return true; }
  bool Produce(Array<InputMessage*>& out) override;
  // Slot 0 is played here, by the primary player (0 when there is none).
  bool GetDeviceForPlayer(int* localIndex, int slot) override;
};

// The pad of the local player the streams read: the primary player, or player 0.
int LocalStreamPlayer();
// A heartbeat carrying the pad (owned by the caller).
InputMessage* MakeHeartbeat(const PadState& pad);

// Pads made by a script function (player index) -> {buttons = {...}, joysticks =
// {...}}; keys are counted from 0.
class LuaInputStream : public InputStream {
 public:
  // Takes a reference to the function at `functionIndex` of L's stack.
  LuaInputStream(lua_State* L, int functionIndex, bool allPlayers);
  ~LuaInputStream() override;
  LuaInputStream(const LuaInputStream&) = delete;
  LuaInputStream& operator=(const LuaInputStream&) = delete;

  bool IsReady() override { return true; }
  // One heartbeat from MakeScriptPad(0), or with all players one per player.
  bool Produce(Array<InputMessage*>& out) override;
  bool GetDeviceForPlayer(int*, int) override { return false; }

  // The function's pad for the player; an empty pad when it fails, answers no
  // table or gives a value that is not finite (one "Lua" line).
  void MakeScriptPad(int player, PadState* out);
  bool AllPlayers() const { return m_allPlayers; }

 private:
  lua_State* m_state;
  int m_function;
  bool m_allPlayers;
};

// The lockstep gateway's stream, made by whoever provides it (null until then).
using GatewayStreamFactory = InputStream* (*)();
void SetGatewayStreamFactory(GatewayStreamFactory factory);
GatewayStreamFactory GetGatewayStreamFactory();
