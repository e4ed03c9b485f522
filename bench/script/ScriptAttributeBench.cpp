// Attribute access from scripts by name against hand-written script functions
// that know the field: the price of looking the attribute up and converting by type.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstring>

#include "core/MemoryManager.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "script/AttributeBridge.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/RTTIObjectGlue.h"

namespace {

class BenchScripted : public RTTIObject {
  RTTI_DECLARE_CLASS(BenchScripted)

 public:
  float m_health = 100.f;
  vec3 m_position{1.f, 2.f, 3.f};
};

}  // namespace

RTTI_DEFINE_CLASS(BenchScripted, RTTIObject, kMem_Object)
void BenchScripted::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, BenchScripted, m_health, "Health");
  REFLECT_MEMBER(list, BenchScripted, m_position, "Position");
}

namespace {

// The path is ignored, so whichever script is asked for gets this same text.
bool ServeGlue(const char*, char** bytes, size_t* size) {
  static const char kGlue[] =
      "local tag; return {static_init = function(t) tag = t end,"
      " new = function(o) return {tag, o} end}";
  *bytes = static_cast<char*>(MemoryManager::Instance().Alloc(sizeof kGlue, 16, kMem_Lua));
  // sizeof counts the terminating zero, so the buffer ends in one, while the size handed back is
  // one less.
  memcpy(*bytes, kGlue, sizeof kGlue);
  *size = sizeof kGlue - 1;
  return true;
}

// Argument 1 is looked up against the BenchScripted type. The peers test the result for null
// before they use it.
BenchScripted* Self(lua_State* L) {
  return static_cast<BenchScripted*>(LuaGetRTTIObject(L, 1, BenchScripted::StaticType()));
}

int PeerGetHealth(lua_State* L) {
  BenchScripted* o = Self(L);
  if (!o) return 0;
  lua_pushnumber(L, o->m_health);
  return 1;
}

int PeerSetHealth(lua_State* L) {
  BenchScripted* o = Self(L);
  // A value that isn't a number leaves the health as it was, yet the result below is still true,
  // because it reports just whether the object was found.
  if (o && lua_type(L, 2) == LUA_TNUMBER) o->m_health = float(lua_tonumber(L, 2));
  lua_pushboolean(L, o != nullptr);
  return 1;
}

int PeerGetPosition(lua_State* L) {
  BenchScripted* o = Self(L);
  if (!o) return 0;
  lua_createtable(L, 3, 0);
  for (int i = 0; i < 3; ++i) {
    // Reads the vector as three consecutive floats starting at x. Lua arrays start at 1, so i = 0
    // stores x in slot 1 and the result is {1, 2, 3}.
    lua_pushnumber(L, (&o->m_position.x)[i]);
    lua_rawseti(L, -2, i + 1);
  }
  return 1;
}

// A script state with the glue, the object's table in the registry and one call
// shape for both sides: f(object table, "Name"[, value]).
struct Fixture {
  lua_State* L = luaL_newstate();
  // Held by value, so it is still alive while the destructor body releases its script table and
  // closes the state.
  BenchScripted object;
  int tableRef = LUA_NOREF;
  Fixture() {
    SetScriptResourceReader(&ServeGlue);
    RTTIObjectGlue::Init(L);
    RTTIObjectGlue::PushToScript(&object, L);
    // luaL_ref pops the table, and the registry entry keeps it from being collected between calls.
    tableRef = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  ~Fixture() {
    RTTIObjectGlue::ReleaseScriptObject(&object);
    RTTIObjectGlue::Shutdown();
    lua_close(L);
    SetScriptResourceReader(nullptr);
  }
  void Call(lua_CFunction f, const char* name, bool withValue) {
    lua_pushcfunction(L, f);
    lua_rawgeti(L, LUA_REGISTRYINDEX, tableRef);
    lua_pushstring(L, name);
    if (withValue) lua_pushnumber(L, 42.0);
    // One result is requested, so a function that returns nothing yields nil here.
    lua_call(L, withValue ? 3 : 2, 1);
    // For a table or boolean result lua_tonumber gives 0; the work being timed has already
    // happened in the call.
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_settop(L, 0);
  }
};

// The peers take the name argument too and ignore it, so both sides pay the same call.
int PeerSetHealthNamed(lua_State* L) {
  // Dropping the name shifts the value from index 3 to index 2, where PeerSetHealth reads it.
  lua_remove(L, 2);
  return PeerSetHealth(L);
}

void ScriptGetFloat_Ours(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) f.Call(&GetAttribute, "Health", false);
}
void ScriptGetFloat_Peer(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) f.Call(&PeerGetHealth, "Health", false);
}
void ScriptSetFloat_Ours(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) f.Call(&SetAttribute, "Health", true);
}
void ScriptSetFloat_Peer(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) f.Call(&PeerSetHealthNamed, "Health", true);
}
void ScriptGetVec3_Ours(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) f.Call(&GetAttribute, "Position", false);
}
void ScriptGetVec3_Peer(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) f.Call(&PeerGetPosition, "Position", false);
}

BENCHMARK(ScriptGetFloat_Ours);
BENCHMARK(ScriptGetFloat_Peer);
BENCHMARK(ScriptSetFloat_Ours);
BENCHMARK(ScriptSetFloat_Peer);
BENCHMARK(ScriptGetVec3_Ours);
BENCHMARK(ScriptGetVec3_Peer);

}  // namespace
