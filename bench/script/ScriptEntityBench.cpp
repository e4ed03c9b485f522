// Entity and component access from scripts against hand-written script functions
// that know what they read, and a script action's tick against a direct protected
// call of the same handler: the price of resolving tables by tag and slot, classes
// and attributes by name, and the action's result mapping.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdint>
#include <cstring>

#include "MinimalGlue.h"
#include "core/MemoryManager.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "script/EntityGlue.h"
#include "script/LuaAction.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptState.h"
#include "script/RTTIObjectGlue.h"
#include "script/RttiLibrary.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

class BenchMover : public Component {
  RTTI_DECLARE_CLASS(BenchMover)

 public:
  vec3 m_offset{1.f, 2.f, 3.f};
};

}  // namespace

RTTI_DEFINE_CLASS(BenchMover, Component, kMem_Entity)
void BenchMover::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, BenchMover, m_offset, "Offset");
}

namespace {

const RTTIType* MoverType() {
  // Takes the cached type pointer when it is set and calls StaticType() otherwise.
  return BenchMover::CachedType ? BenchMover::CachedType : BenchMover::StaticType();
}

// Reads the entity pointer from slot 2 of the table at index and leaves the stack as it found it.
// The index must hold a table, which is why callers check lua_istable first. A slot that holds no
// userdata gives null.
Entity* EntityInSlot2(lua_State* L, int index) {
  lua_rawgeti(L, index, 2);
  auto* entity = static_cast<Entity*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return entity;
}

// rtti.GetComponent(entity, "BenchMover") knowing both.
int PeerGetComponent(lua_State* L) {
  // An argument that isn't a table, or has no entity in it, ends up as a null object passed to
  // PushToScript.
  Entity* entity = lua_istable(L, 1) ? EntityInSlot2(L, 1) : nullptr;
  RTTIObjectGlue::PushToScript(entity ? entity->GetComponent(MoverType()) : nullptr, L);
  return 1;
}

// rtti.GetAttribute({component tag, entity, "BenchMover"}, "Offset") knowing both.
int PeerGetOffset(lua_State* L) {
  if (!lua_istable(L, 1)) return 0;
  // Two hops are needed: slot 2 of the reference holds the entity's own table, and slot 2 of that
  // table holds the pointer.
  lua_rawgeti(L, 1, 2);
  // lua_gettop is the absolute index of the table just pushed. It stays on the stack, which does
  // no harm because returning 1 hands back just the top value.
  Entity* entity = lua_istable(L, -1) ? EntityInSlot2(L, lua_gettop(L)) : nullptr;
  auto* mover = entity ? static_cast<BenchMover*>(entity->GetComponent(MoverType())) : nullptr;
  if (!mover) return 0;
  lua_createtable(L, 3, 0);
  for (int i = 0; i < 3; ++i) {
    lua_pushnumber(L, (&mover->m_offset.x)[i]);
    lua_rawseti(L, -2, i + 1);
  }
  return 1;
}

// Owns a script state and one entity carrying a BenchMover. Two registry references serve as call
// arguments: the entity's own table, and a component reference laid out as {tag, entity table,
// class name}.
struct Fixture {
  lua_State* L = nullptr;
  Entity* entity = nullptr;
  int entityRef = LUA_NOREF;
  int referenceRef = LUA_NOREF;
  Fixture() {
    L = OpenBenchScriptState();
    entity = Entity::Create(Name("BenchEntity"), SimulationManager::Instance().GetWorld(0));
    entity->AddComponent(static_cast<Component*>(MoverType()->Create()));
    RTTIObjectGlue::PushToScript(entity, L);
    // luaL_ref pops what it stores, so a copy is referenced and the original stays to be placed in
    // the component reference.
    lua_pushvalue(L, -1);
    entityRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_createtable(L, 3, 0);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(0xdeaf0002u)));
    lua_rawseti(L, -2, 1);
    // The entity table lies just below the new table, hence -2. After this push, -2 in the next
    // line means the new table.
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, 2);
    lua_pushstring(L, "BenchMover");
    lua_rawseti(L, -2, 3);
    referenceRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_settop(L, 0);
  }
  // The entity is destroyed and flushed while the Lua state is still open. Both glues are shut
  // down before lua_close because they were initialised on that state, and the simulation goes
  // last.
  ~Fixture() {
    lua_settop(L, 0);
    entity->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
    EntityGlue::StaticShutdown();
    DeleteUnclaimedScriptObjects();
    RTTIObjectGlue::Shutdown();
    lua_close(L);
    SetScriptResourceReader(nullptr);
    SimulationManager::Instance().Shutdown();
  }
  // Fetches the bare C function behind rtti[name] so that benchmarks can push it directly. The
  // result is null if the field isn't a C function, and upvalues would not be carried over.
  lua_CFunction Rtti(const char* name) {
    lua_getglobal(L, "rtti");
    lua_getfield(L, -1, name);
    lua_CFunction f = lua_tocfunction(L, -1);
    lua_settop(L, 0);
    return f;
  }
  // f(table, name): one result kept alive until the stack is cleared.
  void Call(lua_CFunction f, int tableRef, const char* name) {
    lua_pushcfunction(L, f);
    lua_rawgeti(L, LUA_REGISTRYINDEX, tableRef);
    lua_pushstring(L, name);
    lua_call(L, 2, 1);
    benchmark::DoNotOptimize(lua_type(L, -1));
    lua_settop(L, 0);
  }
};

void ScriptGetComponent_Ours(benchmark::State& state) {
  Fixture f;
  // Resolved before the loop, so looking up the function itself is not timed.
  lua_CFunction getComponent = f.Rtti("GetComponent");
  for (auto _ : state) f.Call(getComponent, f.entityRef, "BenchMover");
}
void ScriptGetComponent_Peer(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) f.Call(&PeerGetComponent, f.entityRef, "BenchMover");
}
void ScriptComponentVec3_Ours(benchmark::State& state) {
  Fixture f;
  lua_CFunction getAttribute = f.Rtti("GetAttribute");
  for (auto _ : state) f.Call(getAttribute, f.referenceRef, "Offset");
}
void ScriptComponentVec3_Peer(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) f.Call(&PeerGetOffset, f.referenceRef, "Offset");
}

// An action whose "OnTick" is a function that keeps it running.
struct ActionFixture : Fixture {
  LuaAction* action = nullptr;
  ActionFixture() {
    // Defined before the action is activated, so the global exists when OnActivated runs.
    luaL_dostring(L,
                  "function CreateAction(name, entity, action)"
                  " return { OnTick = function(self, seconds) return nil end } end");
    lua_settop(L, 0);
    action = static_cast<LuaAction*>(LuaAction::StaticType()->Create());
    action->OnActivated();
  }
  // A derived destructor runs before its base's, so the action is deactivated and deleted while
  // the Lua state and the simulation are still up.
  ~ActionFixture() {
    action->OnDeactivated();
    delete action;
  }
};

void ScriptActionTick_Ours(benchmark::State& state) {
  ActionFixture f;
  // Without a script table there is no handler to time, so the run is reported as an error instead
  // of giving a meaningless figure.
  if (f.action->ScriptTable() == LuaAction::kNoTable) {
    state.SkipWithError("no script table");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(f.action->OnTick(1.f / 30.f));
}
void ScriptActionTick_Peer(benchmark::State& state) {
  ActionFixture f;
  lua_State* L = f.L;
  const int table = f.action->ScriptTable();
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, table);
    lua_getfield(L, -1, "OnTick");
    // The stack is now table, function, table: the copy becomes the handler's self argument and
    // the seconds follow it, which makes the two arguments of the protected call.
    lua_pushvalue(L, -2);
    lua_pushnumber(L, 1.0 / 30.0);
    int status = 3;
    if (lua_pcall(L, 2, 1, 0) == 0) {
      // Nil maps to 1, true to 2 and anything else, false included, to 3. A failed call keeps the
      // initial 3. The handler here returns nil, so the status is 1.
      status = lua_isnil(L, -1)                                          ? 1
               : lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1) ? 2
                                                                         : 3;
    }
    benchmark::DoNotOptimize(status);
    // Clears the action table together with the result or error message, so the stack doesn't grow
    // from one iteration to the next.
    lua_settop(L, 0);
  }
}

}  // namespace

BENCHMARK(ScriptGetComponent_Ours);
BENCHMARK(ScriptGetComponent_Peer);
BENCHMARK(ScriptComponentVec3_Ours);
BENCHMARK(ScriptComponentVec3_Peer);
BENCHMARK(ScriptActionTick_Ours);
BENCHMARK(ScriptActionTick_Peer);
