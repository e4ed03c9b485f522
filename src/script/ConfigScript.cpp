/*
 * Compiles Lua text from a file or a string, runs it within the state's limits and reads the
 * globals it left as C++ values. The free functions work on a state the caller passes;
 * ConfigScript owns a state and forwards to them. Loading and running share one error path,
 * RunLoaded, which logs a single message and clears the stack. The getters are meant for after the
 * scripts have run, and they leave the stack as they found it.
 */
#include "script/ConfigScript.h"

#include <lua.hpp>

#include <cstdio>
#include <cstring>

#include "core/FrameworkConfig.h"
#include "core/Log.h"
#include "core/LooseFile.h"
#include "platform/File.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptLimits.h"
#include "script/LuaScriptState.h"

namespace {

// Configuration scripts are small; a bigger file is a mistake.
constexpr size_t kMaxScriptSize = 16 << 20;

// Runs the chunk on top of the stack within the state's limits; logs and empties
// the stack on error.
bool RunLoaded(lua_State* L, int loadStatus, const char* name) {
  // A compile failure skips the call, so the message on top is then the loader's own.
  if (loadStatus == 0) loadStatus = LuaLimitedCall(L, 0, 0, name);
  if (loadStatus == 0) return true;
  const char* message = lua_tostring(L, -1);
  // lua_tostring gives null for an error value that is neither string nor number, as after
  // error({}).
  LOG_ERROR(kLogCh_Lua, "%s", message ? message : "script error without a message");
  lua_settop(L, 0);
  return false;
}

// Lua calls this for an error raised outside a protected call, with the message on top of the
// stack.
int Panic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  FatalError("unprotected script error: %s", message ? message : "(no message)");
}

}  // namespace

void SetScriptPlatformGlobals(lua_State* L) {
  LuaOpenStandardLibraries(L);
  lua_settop(L, 0);
  lua_pushstring(L, "Win");
  lua_setglobal(L, "PLATFORM");
  lua_pushboolean(L, 0);
  lua_setglobal(L, "DEBUG");
}

bool RunScriptFile(lua_State* L, const char* path, bool required) {
  FrameworkPath full;
  if (!ResolveUnderReadRoot(full, path)) return false;
  // A folder, a pipe or a device under the name: opening a pipe would wait for
  // a writer that never comes.
  if (platform::file::Exists(full) && !platform::file::IsRegularFile(full)) {
    LOG_WARN(kLogCh_Lua, "script %s is not a file (%s): ignored", path, full);
    return false;
  }
  LooseFileBytes bytes;
  switch (bytes.Read(full, kMaxScriptSize, kMem_Lua)) {
    case LooseFileBytes::kOk:
      break;
    case LooseFileBytes::kMissing:
      if (required) LOG_ERROR(kLogCh_Lua, "required script %s not found (%s)", path, full);
      return false;
    case LooseFileBytes::kTooBig:
      LOG_ERROR(kLogCh_Lua, "script %s is too big to be a configuration", path);
      return false;
    case LooseFileBytes::kReadFailed:
      LOG_ERROR(kLogCh_Lua, "script %s cannot be read", path);
      return false;
  }
  char chunkName[261];
  // The leading "@" marks the chunk name as a file name, so Lua's messages begin "path:line:". A
  // path over 259 characters is cut here, in messages only; the file was already read through the
  // full path.
  snprintf(chunkName, sizeof chunkName, "@%s", path);
  return RunLoaded(L, LuaLoadText(L, bytes.Data(), bytes.Size(), chunkName), path);
}

bool RunScriptString(const char* text, lua_State* L) {
  return RunLoaded(L, LuaLoadText(L, text, strlen(text), "command line"), "command line");
}

ConfigScript::ConfigScript() : m_memory(kMem_Lua, false) {
  m_state =
      LuaNewLimitedState({kMemoryCap, kInstructionBudget}, &LockedMspace::ScriptAlloc, &m_memory);
  if (!m_state) FatalError("no memory for the configuration script state");
  lua_atpanic(m_state, &Panic);
  SetScriptPlatformGlobals(m_state);
}

// The members are destroyed after this body, so what lua_close frees still goes back to a live
// m_memory.
ConfigScript::~ConfigScript() { lua_close(m_state); }

bool ConfigScript::RunFile(const char* path, bool required) {
  return RunScriptFile(m_state, path, required);
}

bool ConfigScript::RunString(const char* text) { return RunScriptString(text, m_state); }

// Leaves exactly one value on the stack, nil for an unset global; the caller pops it.
void ConfigScript::PushGlobal(const char* name) const {
  lua_pushstring(m_state, name);
  lua_rawget(m_state, LUA_GLOBALSINDEX);
}

bool ConfigScript::GetBool(const char* name, bool fallback) const {
  PushGlobal(name);
  const bool value = lua_isboolean(m_state, -1) ? lua_toboolean(m_state, -1) != 0 : fallback;
  lua_pop(m_state, 1);
  return value;
}

double ConfigScript::GetNumber(const char* name, double fallback) const {
  PushGlobal(name);
  // The exact type is tested because lua_isnumber would also accept a string such as "5"; that
  // gives the fallback here.
  const double value = lua_type(m_state, -1) == LUA_TNUMBER ? lua_tonumber(m_state, -1) : fallback;
  lua_pop(m_state, 1);
  return value;
}

bool ConfigScript::GetString(const char* name, char* out, size_t size) const {
  PushGlobal(name);
  bool found = false;
  if (lua_type(m_state, -1) == LUA_TSTRING && size > 0) {
    size_t length = 0;
    const char* text = lua_tolstring(m_state, -1, &length);
    // With size 8, "fullscreen" (10 characters) is stored as "fullscr" plus the terminator, and
    // the answer is still true.
    if (length >= size) {
      LOG_WARN(kLogCh_Lua, "configuration string %s is %zu characters; only %zu kept", name, length,
               size - 1);
      length = size - 1;
    }
    memcpy(out, text, length);
    out[length] = '\0';
    found = true;
  }
  // Popped only after the copy: the text pointer belongs to the Lua string on the stack.
  lua_pop(m_state, 1);
  return found;
}
