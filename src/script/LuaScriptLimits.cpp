#include "script/LuaScriptLimits.h"

#include <lua.hpp>

#include <cstdio>
#include <new>

#include "core/MemoryManager.h"
#include "platform/Window.h"
#include "script/LuaScriptState.h"

namespace {

// Instructions between two looks at the budget: the hook costs nothing a script
// could measure, and a call shorter than this never meets it.
constexpr int kHookInterval = 1000;

LuaScriptLimits g_defaults = kDefaultScriptLimits;

struct StateLimits {
  LuaScriptLimits settings;
  LuaBlockAllocator allocator;
  void* user;
  size_t used;
  int depth;     // engine calls running
  int uncapped;  // the engine's own allocations while a call runs
  long left;     // of the outermost call's budget
  const char* what;
  bool capMet;
};

void* LimitedAlloc(void* user, void* block, size_t oldSize, size_t newSize);

StateLimits* Find(lua_State* L) {
  void* user = nullptr;
  return lua_getallocf(L, &user) == &LimitedAlloc ? static_cast<StateLimits*>(user) : nullptr;
}

void* LimitedAlloc(void* user, void* block, size_t oldSize, size_t newSize) {
  auto* limits = static_cast<StateLimits*>(user);
  const size_t held = block ? oldSize : 0;
  const size_t cap = limits->settings.memoryCap;
  // Shrinking always succeeds (the script library relies on it); growing stops at
  // the cap only while a script runs, so the engine's own pushes never fail.
  if (newSize > held && cap && limits->depth > 0 && !limits->uncapped &&
      newSize - held > (limits->used < cap ? cap - limits->used : 0)) {
    limits->capMet = true;
    return nullptr;
  }
  void* result = limits->allocator ? limits->allocator(limits->user, block, oldSize, newSize)
                                   : LuaAllocator(nullptr, block, oldSize, newSize);
  if (newSize == 0 || result) limits->used = limits->used - held + newSize;
  // The state's own record is its last block: lua_close has finished with it.
  if (newSize == 0 && held && limits->used == 0) {
    limits->~StateLimits();
    MemoryManager::Instance().Free(limits);
  }
  return result;
}

void CountHook(lua_State* L, lua_Debug*) {
  StateLimits* limits = Find(L);
  if (!limits || limits->depth == 0) return;
  const int counted = lua_gethookcount(L);
  const char* reason = nullptr;
  if (platform::window::TerminationRequested()) {
    reason = "terminated";
  } else if (limits->settings.callBudget > 0) {
    limits->left -= counted;
    if (limits->left <= 0) reason = "budget";
  }
  if (!reason) {
    if (counted != kHookInterval) lua_sethook(L, &CountHook, LUA_MASKCOUNT, kHookInterval);
    return;
  }
  // From now on every instruction of this call fails, wherever a script catches
  // the error.
  if (counted != 1) lua_sethook(L, &CountHook, LUA_MASKCOUNT, 1);
  char text[200];
  if (reason[0] == 't') snprintf(text, sizeof text, "%s: terminated", limits->what);
  else
    snprintf(text, sizeof text, "%s: instruction budget of %ld exceeded", limits->what,
             limits->settings.callBudget);
  // Where the running function stands, as luaL_error would name its caller's.
  luaL_where(L, 0);
  lua_pushstring(L, text);
  lua_concat(L, 2);
  lua_error(L);
}

}  // namespace

void LuaSetDefaultScriptLimits(const LuaScriptLimits& limits) { g_defaults = limits; }

const LuaScriptLimits& LuaDefaultScriptLimits() { return g_defaults; }

lua_State* LuaNewLimitedState(const LuaScriptLimits& limits, LuaBlockAllocator allocator,
                              void* user) {
  void* memory = MemoryManager::Instance().Alloc(sizeof(StateLimits), 16, kMem_Lua);
  if (!memory) return nullptr;
  auto* record = new (memory) StateLimits{limits, allocator, user, 0, 0, 0, 0, "script", false};
  lua_State* L = lua_newstate(&LimitedAlloc, record);
  if (!L) {
    record->~StateLimits();
    MemoryManager::Instance().Free(record);
    return nullptr;
  }
  lua_sethook(L, &CountHook, LUA_MASKCOUNT, kHookInterval);
  return L;
}

bool LuaSetStateLimits(lua_State* L, const LuaScriptLimits& limits) {
  StateLimits* record = Find(L);
  if (!record) return false;
  record->settings = limits;
  return true;
}

size_t LuaStateMemory(lua_State* L) {
  const StateLimits* record = Find(L);
  return record ? record->used : 0;
}

namespace {

// Runs `run` (a protected call or a resume on L) as one engine call into the state.
template <class Run>
int RunLimited(lua_State* L, const char* what, Run run) {
  StateLimits* limits = Find(L);
  if (!limits) return run();
  const char* name = what && *what ? what : "script";
  const char* outer = limits->what;
  if (limits->depth++ == 0) {
    limits->left = limits->settings.callBudget;
    limits->capMet = false;
    // A fresh count: the budget runs out at the same instruction on every peer.
    lua_sethook(L, &CountHook, LUA_MASKCOUNT, kHookInterval);
  }
  limits->what = name;
  const int status = run();
  limits->what = outer;
  if (status == LUA_ERRMEM && limits->capMet) {
    ++limits->uncapped;
    // A script may have stopped the collector: the memory it let go comes back.
    lua_gc(L, LUA_GCRESTART, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_pop(L, 1);
    lua_pushfstring(L, "%s: memory cap of %d MB reached", name,
                    int(limits->settings.memoryCap >> 20));
    --limits->uncapped;
  }
  --limits->depth;
  return status;
}

}  // namespace

int LuaLimitedCall(lua_State* L, int nargs, int nresults, const char* what) {
  return RunLimited(L, what, [&] { return lua_pcall(L, nargs, nresults, 0); });
}

int LuaLimitedResume(lua_State* co, int nargs, const char* what) {
  return RunLimited(co, what, [&] { return lua_resume(co, nargs); });
}
