// The "input" library, the console's "app" switches and what the input manager's own script state
// needs of the script host.
#include <lua.hpp>

#include "core/Log.h"
#include "input/InputCodes.h"
#include "input/InputDeviceManager.h"
#include "input/InputManager.h"
#include "script/AttributeBridge.h"
#include "script/Console.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptLimits.h"
#include "script/LuaScriptState.h"
#include "script/ScriptArgs.h"
#include "script/ScriptLibraries.h"
#include "world/CoControllerAgent.h"
#include "world/GameSession.h"
#include "world/InputStreams.h"
#include "world/LocalPads.h"
#include "world/PlayerGamepads.h"

namespace {

void OpenBindingsLibraries(lua_State* L) {
  LuaOpenStandardLibraries(L);
  lua_pushcfunction(L, &LuaOpenHostGlobals);
  lua_pushstring(L, "");
  lua_call(L, 1, 0);
}

// input.SetEntityForVG(player, entity): the entity plays that virtual pad slot.
int SetEntityForVG(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  ScriptArgs a(L, "input.SetEntityForVG");
  int player = 0;
  if (!a.IntAt(1, &player)) return 0;
  Entity* entity = lua_isnil(L, 2) ? nullptr : a.EntityAt(2);
  if (!lua_isnil(L, 2) && !entity) return 0;
  PlayerGamepads::SetEntity(player, entity);
  return 0;
}

// test.SetInputStreamType([number,] type [, function]): world 0's stream becomes
// realtime (0), the gateway's (1) or a script's for the local player (2) or for
// all (3). A number in the second place marks the form with a leading number,
// which is read and not used. Refused in a network game: a stream swapped on
// one peer alone would part it from the others.
int SetInputStreamType(lua_State* L) {
  const int n = lua_gettop(L);
  if (n < 1 || n > 3 || lua_type(L, 1) != LUA_TNUMBER) return 0;
  const bool leadingNumber = n >= 2 && lua_type(L, 2) == LUA_TNUMBER;
  if (!leadingNumber && n > 2) return 0;
  if (leadingNumber && n < 2) return 0;
  const int typeAt = leadingNumber ? 2 : 1;
  const int functionAt = typeAt + 1;
  if (SessionManager::Instance().IsNetworkGame()) {
    LOG_WARN(kLogCh_Lua, "test.SetInputStreamType: refused in a network game");
    return 0;
  }
  const double type = lua_tonumber(L, typeAt);
  InputStream* stream = nullptr;
  if (type == 0) {
    stream = new (kMem_Input) RealtimeInputStream();
  } else if (type == 1) {
    GatewayStreamFactory factory = GetGatewayStreamFactory();
    if (!factory) {
      LOG_WARN(kLogCh_Lua, "test.SetInputStreamType: no gateway stream in this program");
      return 0;
    }
    stream = factory();
  } else if (type == 2 || type == 3) {
    if (n != functionAt || !lua_isfunction(L, functionAt)) {
      LOG_WARN(kLogCh_Lua, "test.SetInputStreamType: a script stream needs its function");
      return 0;
    }
    stream = new (kMem_Input) LuaInputStream(L, functionAt, type == 3);
  } else {
    LOG_WARN(kLogCh_Lua, "test.SetInputStreamType: no stream type %g", type);
    return 0;
  }
  PlayerGamepads::SetStream(0, stream);
  return 0;
}

// Whether the automated test player runs; scripts ask before they wait for input.
bool g_zelwinRunning = false;

// test.SetZelwinRunning(flag)
int SetZelwinRunning(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  g_zelwinRunning = lua_toboolean(L, 1) != 0;
  return 0;
}

// test.IsZelwinRunning()
int IsZelwinRunning(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  lua_pushboolean(L, g_zelwinRunning);
  return 1;
}

// game.GetInteractor(entity): the entity the player interacts with, or nil;
// nothing for an entity without a player controller.
int GetInteractor(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  ScriptArgs a(L, "game.GetInteractor");
  Entity* entity = a.EntityAt(1);
  CoControllerPlayer* controller = GetControllerPlayer(entity);
  if (!controller) return 0;
  EntityRef interactor;
  interactor.Set(controller->GetInteractor());
  return LuaPushEntityRef(interactor, L);
}

// app.ToggleConsoleSpam(): verbose console output on or off.
int ToggleConsoleSpam(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  Console::Instance().ToggleSpam();
  return 0;
}

int IsConsoleSpamEnabled(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  lua_pushboolean(L, Console::Instance().OutputLevel() == 3);
  return 1;
}

constexpr ScriptBinding kInputBindings[] = {
    {"app", "ToggleConsoleSpam", &ToggleConsoleSpam},
    {"app", "IsConsoleSpamEnabled", &IsConsoleSpamEnabled},
    {"test", "SetZelwinRunning", &SetZelwinRunning},
    {"test", "IsZelwinRunning", &IsZelwinRunning},
    {"test", "SetInputStreamType", &SetInputStreamType},
    {"game", "GetInteractor", &GetInteractor},
    {"input", "BindButton", &LuaInputBindButton},
    {"input", "BindAxis", &LuaInputBindAxis},
    {"input", "SetDeadzone", &LuaInputSetDeadzone},
    {"input", "ClearAnyAssignedVG", &LuaInputClearAnyAssignedVG},
    {"input", "SetEntityForVG", &SetEntityForVG},
};

}  // namespace

void BindInputScriptFunctions() {
  BindScriptFunctions("input", kInputBindings);
  RegisterButtonIDs();
  BuildKeyNameTable();
  InputManager::SetScriptHost(InputScriptHost{&LuaNewEngineState, &OpenBindingsLibraries,
                                              &LuaLoadResourceChunk, &LuaLimitedCall});
}

void InstallLocalPads() {
  LocalPads pads;
  pads.primaryPlayer = [] { return InputManager::Instance().PrimaryPlayer(); };
  pads.playerCount = [] { return InputManager::Instance().PlayerCount(); };
  pads.readPad = [](int player, PadState* out) {
    InputManager::Instance().ReadPlayerPad(player, out);
  };
  // A player reads the gamepad of its own number unless bound otherwise.
  pads.gamepadOf = [](int player) {
    const PlayerInput* input = InputManager::Instance().Player(player);
    return input ? input->gamepad : player;
  };
  pads.setRumble = [](int gamepad, float low, float high, float duration, float priority) {
    return InputDeviceManager::Instance().SetRumble(gamepad, low, high, duration, priority);
  };
  pads.suspendRumble = [](int gamepad, bool suspended) {
    return InputDeviceManager::Instance().SetRumbleSuspended(gamepad, suspended);
  };
  LocalPads::Install(pads);
}
