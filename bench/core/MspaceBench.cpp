// A Lua state on a script memory space against the same state on glibc malloc,
// running one allocation-heavy script: many short-lived tables and strings, and
// growing arrays that cross into big blocks. Ours runs as the engine's states do,
// under their limits: the memory cap and the instruction budget's count hook.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdlib>

#include "core/Mspace.h"
#include "script/LuaScriptLimits.h"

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

// fullCollect: every run ends with a full collection, so the heap falls to
// nearly nothing and grows again each time (a level unloaded and reloaded);
// otherwise the incremental collector keeps the heap near its steady size
// (a script running every frame).
void RunScript(benchmark::State& state, lua_State* L, bool fullCollect) {
  luaL_openlibs(L);
  if (luaL_loadstring(L, kScript) != 0) {
    state.SkipWithError("script does not load");
    return;
  }
  for (auto _ : state) {
    lua_pushvalue(L, -1);
    if (LuaLimitedCall(L, 0, 1, "bench") != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      return;
    }
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_pop(L, 1);
    if (fullCollect) lua_gc(L, LUA_GCCOLLECT, 0);
  }
}

void RunOnSpace(benchmark::State& state, bool fullCollect) {
  LockedMspace space(kMem_Lua, false);
  lua_State* L = LuaNewLimitedState(kDefaultScriptLimits, &LockedMspace::ScriptAlloc, &space);
  RunScript(state, L, fullCollect);
  lua_close(L);
}

void RunOnGlibc(benchmark::State& state, bool fullCollect) {
  lua_State* L = lua_newstate(&GlibcAlloc, nullptr);
  RunScript(state, L, fullCollect);
  lua_close(L);
}

void LuaScriptHeap_Ours(benchmark::State& state) { RunOnSpace(state, true); }
void LuaScriptHeap_Peer(benchmark::State& state) { RunOnGlibc(state, true); }
void LuaScriptSteady_Ours(benchmark::State& state) { RunOnSpace(state, false); }
void LuaScriptSteady_Peer(benchmark::State& state) { RunOnGlibc(state, false); }

}  // namespace

BENCHMARK(LuaScriptHeap_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(LuaScriptHeap_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(LuaScriptSteady_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(LuaScriptSteady_Peer)->Unit(benchmark::kMillisecond);
