// A Lua state on a script memory space against the same state on glibc malloc,
// running one allocation-heavy script: many short-lived tables and strings, and
// growing arrays that cross into big blocks.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdlib>

#include "core/Mspace.h"

namespace {

const char kScript[] = R"(
  local keep = {}
  for round = 1, 20 do
    local t = {}
    for i = 1, 1000 do
      t[i] = { name = "item" .. i .. "-" .. round, value = i * round, list = { i, i + 1 } }
    end
    keep[round % 4] = t
    local parts = {}
    for i = 1, 300 do parts[#parts + 1] = string.rep("x", i % 40) end
    keep.text = table.concat(parts)
  end
  local big = {}
  for i = 1, 50000 do big[i] = i end
  return #big
)";

void* GlibcAlloc(void*, void* block, size_t, size_t newSize) {
  if (newSize == 0) {
    free(block);
    return nullptr;
  }
  return realloc(block, newSize);
}

void RunScript(benchmark::State& state, lua_State* L) {
  luaL_openlibs(L);
  if (luaL_loadstring(L, kScript) != 0) {
    state.SkipWithError("script does not load");
    return;
  }
  for (auto _ : state) {
    lua_pushvalue(L, -1);
    if (lua_pcall(L, 0, 1, 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      return;
    }
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_pop(L, 1);
    lua_gc(L, LUA_GCCOLLECT, 0);
  }
}

void LuaScriptHeap_Ours(benchmark::State& state) {
  LockedMspace space(kMem_Lua, false);
  lua_State* L = lua_newstate(&LockedMspace::ScriptAlloc, &space);
  RunScript(state, L);
  lua_close(L);
}

void LuaScriptHeap_Peer(benchmark::State& state) {
  lua_State* L = lua_newstate(&GlibcAlloc, nullptr);
  RunScript(state, L);
  lua_close(L);
}

}  // namespace

BENCHMARK(LuaScriptHeap_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(LuaScriptHeap_Peer)->Unit(benchmark::kMillisecond);
