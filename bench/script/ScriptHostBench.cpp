// The host services against the plain C API doing the same work: argument readers
// against hand-written conversions, LuaCallFunction against hand-written pushes and
// a protected call, and a table-heavy script under the engine's allocator against
// the script library's own.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdlib>

#include "script/LuaHostServices.h"
#include "script/LuaScriptState.h"

namespace {

float g_sink;

// Three numbers and an enumeration value through the readers.
int ReadersOurs(lua_State* L) {
  vec3 v;
  LuaGetVec3Into(1, L, &v);
  const intptr_t e = LuaGetPointer(4, L);
  g_sink = v.x + v.y + v.z + float(e);
  return 0;
}

// The same on the raw C API.
int ReadersPeer(lua_State* L) {
  const float x = float(lua_tonumber(L, 1));
  const float y = float(lua_tonumber(L, 2));
  const float z = float(lua_tonumber(L, 3));
  const intptr_t e = reinterpret_cast<intptr_t>(lua_touserdata(L, 4));
  g_sink = x + y + z + float(e);
  return 0;
}

constexpr int kCallsPerRun = 1000;

lua_State* MainState() {
  lua_State* L = LuaNewEngineState();
  LuaOpenMainStateLibraries(L);
  return L;
}

void RunCalls(benchmark::State& state, lua_CFunction f) {
  lua_State* L = MainState();
  lua_pushcfunction(L, f);
  lua_setglobal(L, "f");
  luaL_loadstring(L, "local f, e = f, TL_Spam for i = 1, 1000 do f(1.5, 2.5, 3.5, e) end");
  const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
    lua_call(L, 0, 0);
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerRun);
  // Time a call, to set beside the ~57 ns published for a plain C API call.
  state.counters["ns_per_call"] =
      benchmark::Counter(double(state.iterations()) * kCallsPerRun,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  lua_close(L);
}

void BM_ScriptReaders_Ours(benchmark::State& state) { RunCalls(state, &ReadersOurs); }
void BM_ScriptReaders_Peer(benchmark::State& state) { RunCalls(state, &ReadersPeer); }
BENCHMARK(BM_ScriptReaders_Ours);
BENCHMARK(BM_ScriptReaders_Peer);

constexpr char kCallee[] = "function callee(i, f, s) return i > 2 and #s > f end";

void BM_ScriptCall_Ours(benchmark::State& state) {
  lua_State* L = MainState();
  luaL_dostring(L, kCallee);
  lua_getglobal(L, "callee");
  bool result = false;
  for (auto _ : state) {
    LuaCallFunction(L, kLuaNoSelf, "ifs/b", 3, 1.5, "text", &result);
    benchmark::DoNotOptimize(result);
  }
  lua_close(L);
}

void BM_ScriptCall_Peer(benchmark::State& state) {
  lua_State* L = MainState();
  luaL_dostring(L, kCallee);
  lua_getglobal(L, "callee");
  bool result = false;
  for (auto _ : state) {
    const int top = lua_gettop(L);
    lua_pushvalue(L, -1);
    lua_pushnumber(L, 3);
    lua_pushnumber(L, 1.5);
    lua_pushstring(L, "text");
    if (lua_pcall(L, 3, 1, 0) == 0) result = lua_toboolean(L, -1) != 0;
    lua_settop(L, top);
    benchmark::DoNotOptimize(result);
  }
  lua_close(L);
}
BENCHMARK(BM_ScriptCall_Ours);
BENCHMARK(BM_ScriptCall_Peer);

constexpr char kTableHeavy[] = R"(
  local rows = {}
  for i = 1, 2000 do
    rows[i] = { id = i, name = "row" .. i, tags = { i, i * 2, i * 3 } }
  end
  local sum = 0
  for _, row in ipairs(rows) do sum = sum + row.tags[2] + #row.name end
  return sum
)";

void RunTables(benchmark::State& state, lua_State* L) {
  luaL_loadstring(L, kTableHeavy);
  const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
    lua_call(L, 0, 1);
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
}

// Same collector settings on both sides, so only the allocator differs.
void BM_ScriptTableAllocator_Ours(benchmark::State& state) { RunTables(state, MainState()); }
void BM_ScriptTableAllocator_Peer(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  lua_gc(L, LUA_GCSETPAUSE, 0);
  lua_gc(L, LUA_GCSETSTEPMUL, 180);
  LuaOpenMainStateLibraries(L);
  RunTables(state, L);
}
BENCHMARK(BM_ScriptTableAllocator_Ours);
BENCHMARK(BM_ScriptTableAllocator_Peer);

}  // namespace
