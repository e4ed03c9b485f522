#include "script/Console.h"

#include <lua.hpp>

#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptState.h"
#include "script/RTTIObjectGlue.h"
#include "world/GameSession.h"

namespace {

constexpr char kCurrentPlayer[] = "__currentPlayer";
// Longer lines are refused rather than cut: a cut command could do something else.
constexpr size_t kMaxLine = 4096;

const char* ErrorText(lua_State* L) {
  const char* text = lua_isstring(L, -1) ? lua_tostring(L, -1) : nullptr;
  return text ? text : "(error without a message)";
}

}  // namespace

Console& Console::Instance() {
  static Console console;
  return console;
}

lua_State* Console::State() {
  if (m_state) return m_state;
  m_state = LuaNewEngineState();
  if (!m_state) {
    LOG_ERROR(kLogCh_Console, "console script state not made");
    return nullptr;
  }
  LuaOpenMainStateLibraries(m_state);
  // Commands receive objects (rtti.GetEntityNamed, CreateEntity, GetDomain): the
  // console's state needs tables of its own for them.
  RTTIObjectGlue::AddState(m_state);
  return m_state;
}

void Console::Shutdown() {
  if (!m_state) return;
  RTTIObjectGlue::RemoveState(m_state);
  lua_close(m_state);
  m_state = nullptr;
}

bool Console::Execute(const char* line, int player) {
  if (!line) return false;
  const size_t length = strnlen(line, kMaxLine + 1);
  if (length > kMaxLine) {
    LOG_WARN(kLogCh_Lua, "console command of more than %zu characters refused", kMaxLine);
    return false;
  }
  lua_State* L = State();
  if (!L) return false;
  const int top = lua_gettop(L);
  // Kept on the stack: a command may queue another, which must not clear ours.
  lua_getglobal(L, kCurrentPlayer);
  if (player >= 0) lua_pushnumber(L, player);
  else lua_pushnil(L);
  lua_setglobal(L, kCurrentPlayer);
  bool ran = LuaLoadText(L, line, length, "=console") == 0 && lua_pcall(L, 0, 0, 0) == 0;
  if (!ran) LOG_WARN(kLogCh_Lua, "console command failed: %s", ErrorText(L));
  lua_settop(L, top + 1);
  lua_setglobal(L, kCurrentPlayer);
  return ran;
}

bool Console::QueueCommand(const char* line, bool localOnly) {
  if (!line) return false;
  if (localOnly || !SessionManager::Instance().IsNetworkGame())
    return Execute(line, SessionManager::Instance().GetLocalPlayerIndex());
  if (!m_sender) {
    LOG_WARN(kLogCh_Net, "console command not sent: no peer connection to carry it");
    return false;
  }
  ConsoleCommand command;
  command.player = SessionManager::Instance().GetLocalPlayerIndex();
  command.line.Assign(line, int(strnlen(line, kMaxLine + 1)));
  return m_sender(command, m_senderUser);
}

void Console::SetPeerSender(PeerSender sender, void* user) {
  m_sender = sender;
  m_senderUser = user;
}

bool Console::RunPeerCommand(const ConsoleCommand& command) {
  if (!m_peerCommandsAgreed) {
    LOG_WARN(kLogCh_Net, "console command of player %d dropped: development commands not agreed",
             int(command.player));
    return false;
  }
  return Execute(command.line.CStr(), command.player);
}

bool Console::CurrentPlayer(int* out) const {
  if (!m_state) return false;
  lua_State* L = m_state;
  lua_getglobal(L, kCurrentPlayer);
  bool found = false;
  // lua_isnumber accepts numeric strings too.
  if (lua_isnumber(L, -1)) {
    const double value = std::trunc(double(lua_tonumber(L, -1)));
    if (value >= -2147483648.0 && value <= 2147483647.0) {
      *out = int(value);
      found = true;
    }
  }
  lua_pop(L, 1);
  return found;
}
