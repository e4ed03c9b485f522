// A movie's script: its own Lua state with nothing that reaches files, the
// process, the debugger, other chunks or the string metatable. Each call gets an
// instruction budget and the state a memory cap, so a loop or a hoard stops with
// an error instead of the game.
#include <lua.hpp>

#include <cstdlib>
#include <cstring>

#include "platform/flash/FlashKitInternal.h"

namespace flashkit {
namespace {

// Hook adds this count at every firing, so the budget is checked in steps of 1000 instructions,
// not on the exact one that passes it.
constexpr int kHookEvery = 1000;
const char* const kViewKey = "flashkit.view";

// Fetches the MovieScript pointer that Load stores in the registry. The pop restores the stack, so
// argument indexes in the calling function still hold.
MovieScript* ScriptOf(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kViewKey);
  auto* script = static_cast<MovieScript*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return script;
}

// Goes by lua_type, which does not convert: the string "12" stays text and the number 12 stays a
// number. Nil, tables and functions become a default GFxValue.
GFxValue ValueAt(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
      return GFxValue::Bool(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER:
      return GFxValue::Num(lua_tonumber(L, index));
    case LUA_TSTRING: {
      // The explicit length keeps zero bytes inside the Lua string.
      size_t n = 0;
      const char* s = lua_tolstring(L, index, &n);
      return GFxValue::Str(std::string(s, n));
    }
    default:
      return GFxValue();
  }
}

int ScriptGet(lua_State* L) {
  MovieScript* script = ScriptOf(L);
  const char* name = luaL_checkstring(L, 1);
  const GFxValue v = script->View()->GetVariable(name);
  switch (v.type) {
    case GFxValue::Boolean:
      lua_pushboolean(L, v.boolean);
      break;
    case GFxValue::Number:
      lua_pushnumber(L, v.number);
      break;
    case GFxValue::String:
      lua_pushlstring(L, v.text.data(), v.text.size());
      break;
    default:
      lua_pushnil(L);
      break;
  }
  return 1;
}

int ScriptSet(lua_State* L) {
  MovieScript* script = ScriptOf(L);
  const char* name = luaL_checkstring(L, 1);
  script->View()->SetVariable(name, ValueAt(L, 2), GFxMovieView::SV_Normal);
  return 0;
}

int ScriptGotoLabel(lua_State* L) {
  MovieScript* script = ScriptOf(L);
  lua_pushboolean(L, script->View()->GotoLabeledFrame(luaL_checkstring(L, 1), 0));
  return 1;
}

int ScriptFsCommand(lua_State* L) {
  MovieScript* script = ScriptOf(L);
  size_t commandLength = 0, argsLength = 0;
  const char* command = luaL_checklstring(L, 1, &commandLength);
  // A missing or nil second argument becomes empty text, so fscommand("quit") is a valid call.
  const char* args = luaL_optlstring(L, 2, "", &argsLength);
  if (argsLength > MovieScript::kMaxCommandArgs || commandLength > MovieScript::kMaxCommandArgs)
    return luaL_error(L, "fscommand arguments over 64 KiB refused");
  GFxMovieDef* def = script->View()->GetMovieDef();
  // Without a definition or a handler the command is dropped quietly and the script carries on.
  if (GFxFSCommandHandler* handler = def ? def->GetFSCommandHandler() : nullptr)
    handler->Callback(script->View(), command, args);
  return 0;
}

// Load runs this through lua_cpcall, so an allocation refused by the memory cap comes back as a
// status instead of a panic. The removals must follow the library calls, which would put the
// globals back.
int OpenSandbox(lua_State* L) {
  const luaL_Reg libs[] = {{"", luaopen_base},
                           {LUA_TABLIBNAME, luaopen_table},
                           {LUA_STRLIBNAME, luaopen_string},
                           {LUA_MATHLIBNAME, luaopen_math}};
  for (const luaL_Reg& lib : libs) {
    lua_pushcfunction(L, lib.func);
    lua_pushstring(L, lib.name);
    lua_call(L, 1, 0);
  }
  const char* const removed[] = {
      "dofile",  "load",    "loadfile",       "loadstring", "require", "module",
      "getfenv", "setfenv", "collectgarbage", "newproxy",   "gcinfo",  "package",
      "io",      "os",      "debug"};
  for (const char* name : removed) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  lua_getglobal(L, "string");
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  lua_pop(L, 1);
  // Strings lose their metatable: ("x"):rep() and friends reach nothing.
  lua_pushstring(L, "");
  // All strings share one metatable in Lua, so clearing it through one value clears it for the
  // whole type. string.rep(s, 2) still works, s:rep(2) does not.
  lua_pushnil(L);
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
  const luaL_Reg api[] = {{"get", ScriptGet},
                          {"set", ScriptSet},
                          {"gotoLabel", ScriptGotoLabel},
                          {"fscommand", ScriptFsCommand}};
  for (const luaL_Reg& f : api) {
    lua_pushcfunction(L, f.func);
    lua_setglobal(L, f.name);
  }
  return 0;
}

}  // namespace

// Follows the lua_Alloc contract: a new size of zero frees, and null means refusal. The allocator
// is looked up on each call, so it must stay the same while a state is open.
void* MovieScript::Allocate(void* ud, void* ptr, size_t oldSize, size_t newSize) {
  auto* self = static_cast<MovieScript*>(ud);
  GAllocator* allocator = GAllocator::Get();
  if (newSize == 0) {
    if (ptr) {
      self->m_used -= oldSize;
      allocator ? allocator->Free(ptr) : std::free(ptr);
    }
    return nullptr;
  }
  const size_t before = ptr ? oldSize : 0;
  // Counts the total as it would be afterwards: with 1000 bytes used, growing a block from 100 to
  // 300 is tested as 1200. Shrinking passes, because the total was within the cap already.
  if (self->m_used - before + newSize > kMemoryCap) return nullptr;
  void* p = allocator ? allocator->Realloc(ptr, newSize) : std::realloc(ptr, newSize);
  // A failed reallocation leaves the old block alive, so the count stays untouched.
  if (p) self->m_used = self->m_used - before + newSize;
  return p;
}

void MovieScript::Hook(lua_State* L, lua_Debug*) {
  MovieScript* script = ScriptOf(L);
  if (!script) return;
  *script->Spent() += kHookEvery;
  if (*script->Spent() > kInstructionBudget)
    luaL_error(L, "instruction limit of %d reached", kInstructionBudget);
}

MovieScript::MovieScript(GFxMovieView* view) : m_view(view) {}

MovieScript::~MovieScript() {
  // Closing frees blocks through Allocate, which still needs m_used; members outlive the
  // destructor body.
  if (m_state) lua_close(m_state);
}

bool MovieScript::Load(const std::string& chunk, std::string* error) {
  m_state = lua_newstate(&MovieScript::Allocate, this);
  if (!m_state) {
    *error = "the script state cannot be made";
    return false;
  }
  lua_State* L = m_state;
  lua_pushlightuserdata(L, this);
  // Stored before the sandbox and the chunk run, since Hook and the script functions find their
  // object through this key.
  lua_setfield(L, LUA_REGISTRYINDEX, kViewKey);
  if (lua_cpcall(L, OpenSandbox, nullptr) != 0) {
    *error = std::string("the script state cannot be made: ") +
             (lua_tostring(L, -1) ? lua_tostring(L, -1) : "");
    lua_pop(L, 1);
    return false;
  }
  // Set after the libraries are open, so their setup does not count against the budget.
  lua_sethook(L, &MovieScript::Hook, LUA_MASKCOUNT, kHookEvery);
  if (chunk.empty()) return true;
  // Binary chunks are refused: only source text runs.
  if (chunk[0] == '\x1b') {
    *error = "the script is precompiled";
    return false;
  }
  m_spent = 0;
  int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), "=movie");
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  if (status != 0) {
    const char* text = lua_tostring(L, -1);
    *error = std::string("the script fails: ") + (text ? text : "(no message)");
    lua_pop(L, 1);
    return false;
  }
  return true;
}

void MovieScript::Call(const char* callback, const double* args, int count) {
  if (!m_state) return;
  lua_State* L = m_state;
  // Room for the function, its arguments and a spare slot.
  if (!lua_checkstack(L, count + 2)) return;
  lua_getglobal(L, callback);
  // Callbacks are optional: a movie that does not define one is skipped without a report.
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  for (int i = 0; i < count; ++i) lua_pushnumber(L, args[i]);
  m_spent = 0;
  if (lua_pcall(L, count, 0, 0) != 0) {
    const char* text = lua_tostring(L, -1);
    // Reports a failing callback once per name, so an onFrame that fails on each frame does not
    // flood the log. The text belongs to Lua and is copied before the pop.
    if (!m_reported[callback]) {
      m_reported[callback] = true;
      m_view->Report(std::string(callback) + " fails: " + (text ? text : "(no message)"));
    }
    lua_pop(L, 1);
    // Lua 5.1 does not collect when an allocation fails: what a stopped hoard
    // left goes now, so the next callback has its memory back.
    lua_gc(L, LUA_GCCOLLECT, 0);
  }
}

}  // namespace flashkit
