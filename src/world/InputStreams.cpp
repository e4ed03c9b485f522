/*
 * Turns the local pad or a Lua function's answers into heartbeat messages. Both Produce methods
 * fill a PadState, pack it through MakeHeartbeat and return true, so the caller deletes what they
 * append. The script path runs MakeScriptPad for each player, calling a function held in the Lua
 * registry. A file-local pointer also keeps the factory for the gateway's stream.
 */
#include "world/InputStreams.h"

#include <lua.hpp>

#include <cmath>

#include "core/Log.h"
#include "input/PadState.h"
#include "world/GameSession.h"
#include "world/InputMessage.h"
#include "world/LocalPads.h"
#include "world/ScriptCall.h"
#include "world/sync/DeterministicGateway.h"

int LocalStreamPlayer() {
  const int primary = LocalPads::PrimaryPlayer();
  return primary < 0 ? 0 : primary;
}

InputMessage* MakeHeartbeat(const PadState& pad) {
  auto* message = new (kMem_Network) InputMessage_Heartbeat();
  PackPadState(message->m_pad, pad);
  return message;
}

bool RealtimeInputStream::Produce(Array<InputMessage*>& out) {
  PadState pad;
  LocalPads::ReadPad(LocalStreamPlayer(), &pad);
  out.Add(MakeHeartbeat(pad));
  return true;
}

bool RealtimeInputStream::GetDeviceForPlayer(int* localIndex, int slot) {
  if (slot != 0) return false;
  *localIndex = LocalStreamPlayer();
  return true;
}

LuaInputStream::LuaInputStream(lua_State* L, int functionIndex, bool allPlayers)
    : m_state(L), m_function(LUA_NOREF), m_allPlayers(allPlayers) {
  // Without a state or a function the reference stays LUA_NOREF, and MakeScriptPad then answers
  // empty pads.
  if (!L || !lua_isfunction(L, functionIndex)) return;
  // luaL_ref pops the copy pushed here, so the caller's stack is left as it was, and the registry
  // entry keeps the function from being collected.
  lua_pushvalue(L, functionIndex);
  m_function = luaL_ref(L, LUA_REGISTRYINDEX);
}

LuaInputStream::~LuaInputStream() {
  // The Lua state must still be open here, so it has to outlive the stream.
  if (m_state && m_function != LUA_NOREF) luaL_unref(m_state, LUA_REGISTRYINDEX, m_function);
}

namespace {

// Players of the game: the gateway's count, else the local players (at least one).
int GamePlayers() {
  if (GameSession* session = SessionManager::Instance().GetActiveSession())
    if (DeterministicGateway* gateway = session->GetGateway()) return gateway->GetNumPlayers();
  const int local = LocalPads::PlayerCount();
  return local > 0 ? local : 1;
}

// A stick value: a number or numeric string, else 0; false when it is not finite.
bool StickValue(lua_State* L, int table, int key, int8_t* out) {
  lua_rawgeti(L, table, key);
  double v = lua_isnumber(L, -1) ? double(lua_tonumber(L, -1)) : 0.0;
  lua_pop(L, 1);
  if (!std::isfinite(v)) return false;
  // Floor rounds towards minus infinity: 0.5 gives 63.5 and so 63, while -0.5 gives -64. The clamp
  // then keeps -127 to 127, so -128 never appears.
  v = std::floor(v * 127.0);
  *out = int8_t(v < -127.0 ? -127 : (v > 127.0 ? 127 : int(v)));
  return true;
}

}  // namespace

void LuaInputStream::MakeScriptPad(int player, PadState* out) {
  *out = PadState::Empty();
  lua_State* L = m_state;
  if (!L || m_function == LUA_NOREF) return;
  // Each way out after this restores this height, whatever the call or the table reads left on the
  // stack.
  const int top = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, m_function);
  lua_pushnumber(L, player);
  if (CallScriptFunction(L, 1, 1, "script pad") != 0) {
    const char* text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(error without a message)";
    LOG_WARN(kLogCh_Lua, "script pad of player %d failed: %s", player, text);
    lua_settop(L, top);
    return;
  }
  // The answer is built in a local pad and copied out only at the end, so a refused one leaves no
  // half-filled pad in *out.
  PadState pad = PadState::Empty();
  bool good = true;
  if (lua_istable(L, -1)) {
    // An absolute index, since the pushes below would shift a relative one. The raw reads run no
    // metamethods, so no script code runs outside CallScriptFunction.
    const int result = lua_gettop(L);
    lua_pushliteral(L, "buttons");
    lua_rawget(L, result);
    if (lua_istable(L, -1))
      for (int i = 0; i < BUTTON_Count; ++i) {
        lua_rawgeti(L, -1, i);
        // Lua truth decides: only nil and false are released, so even the number 0 counts as
        // pressed.
        pad.buttons[i] = lua_toboolean(L, -1) ? 255 : 0;
        lua_pop(L, 1);
      }
    lua_pop(L, 1);
    lua_pushliteral(L, "joysticks");
    lua_rawget(L, result);
    if (lua_istable(L, -1))
      for (int stick = 0; stick < kPadStickCount && good; ++stick) {
        lua_rawgeti(L, -1, stick);
        if (lua_istable(L, -1)) {
          const int entry = lua_gettop(L);
          good = StickValue(L, entry, 0, &pad.axes[stick * 2]) &&
                 StickValue(L, entry, 1, &pad.axes[stick * 2 + 1]);
        }
        lua_pop(L, 1);
      }
    lua_pop(L, 1);
  }
  lua_settop(L, top);
  if (!good) {
    LOG_WARN(kLogCh_Lua, "script pad of player %d refused: a stick value that is not finite",
             player);
    return;
  }
  *out = pad;
}

bool LuaInputStream::Produce(Array<InputMessage*>& out) {
  const int players = m_allPlayers ? GamePlayers() : 1;
  for (int player = 0; player < players; ++player) {
    PadState pad;
    MakeScriptPad(player, &pad);
    out.Add(MakeHeartbeat(pad));
  }
  return true;
}

namespace {
GatewayStreamFactory g_gatewayFactory = nullptr;
}  // namespace

void SetGatewayStreamFactory(GatewayStreamFactory factory) { g_gatewayFactory = factory; }
GatewayStreamFactory GetGatewayStreamFactory() { return g_gatewayFactory; }
