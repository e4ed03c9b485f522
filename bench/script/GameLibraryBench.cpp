// game.GetAbsPosition over 10,000 distinct entities a frame, called from a script
// loop, against the same loop calling a hand-written function that reads a plain
// struct through a light userdata, and a SWIG-generated wrapper of a plain getter.
// Ours resolves each entity's script table, finds its transform and checks the
// argument count; the peers know what they hold.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstring>
#include <vector>

#include "MinimalGlue.h"
#include "PlainPosition.h"
#include "core/MemoryManager.h"
#include "script/EntityGlue.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptState.h"
#include "script/RTTIObjectGlue.h"
#include "script/RttiLibrary.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

extern "C" int luaopen_plainpos(lua_State* L);

namespace {

constexpr int kEntities = 10000;

std::vector<PlainEntity>& PlainEntities() {
  static std::vector<PlainEntity> entities(kEntities);
  return entities;
}

}  // namespace

void PlainGetPosition(const PlainEntity* entity, float* x, float* y, float* z) {
  *x = entity->x;
  *y = entity->y;
  *z = entity->z;
}

PlainEntity* PlainEntityAt(int index) {
  return index >= 0 && index < kEntities ? &PlainEntities()[size_t(index)] : nullptr;
}

namespace {

// The hand-written peer: a light userdata to a plain struct, three numbers back.
int HandGetPosition(lua_State* L) {
  auto* entity = static_cast<const PlainEntity*>(lua_touserdata(L, 1));
  if (!entity) return 0;
  lua_pushnumber(L, entity->x);
  lua_pushnumber(L, entity->y);
  lua_pushnumber(L, entity->z);
  return 3;
}

// One frame: the getter called on every entity of the table, in a script loop.
constexpr char kFrame[] = R"(
  local entities, get = ...
  return function()
    local sx = 0
    for i = 1, #entities do
      local x, y, z = get(entities[i])
      sx = sx + x
    end
    return sx
  end
)";

struct Fixture {
  lua_State* L = nullptr;
  int frameRef = LUA_NOREF;
  std::vector<Entity*> entities;

  Fixture() {
    L = OpenBenchScriptState();
    luaopen_plainpos(L);
    lua_settop(L, 0);
    for (int i = 0; i < kEntities; ++i) PlainEntities()[size_t(i)] = {float(i), 1.f, 2.f};
  }
  ~Fixture() {
    if (frameRef != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, frameRef);
    lua_settop(L, 0);
    for (Entity* e : entities) e->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
    EntityGlue::StaticShutdown();
    DeleteUnclaimedScriptObjects();
    RTTIObjectGlue::Shutdown();
    lua_close(L);
    SetScriptResourceReader(nullptr);
    SimulationManager::Instance().Shutdown();
  }
  // The frame function over the getter on top of the stack and the entity table below it.
  void MakeFrame() {
    luaL_loadstring(L, kFrame);
    lua_insert(L, -3);
    lua_call(L, 2, 1);
    frameRef = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  void Frame() {
    lua_rawgeti(L, LUA_REGISTRYINDEX, frameRef);
    lua_call(L, 0, 1);
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_settop(L, 0);
  }
};

void GetAbsPosition10k_Ours(benchmark::State& state) {
  Fixture f;
  lua_createtable(f.L, kEntities, 0);
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  for (int i = 0; i < kEntities; ++i) {
    Entity* e = Entity::Create(Name("Bench"), world);
    auto* transform = new (kMem_Entity) CoTransform();
    e->AddComponent(transform);
    transform->SetWorldPosition(vec3{float(i), 1.f, 2.f});
    f.entities.push_back(e);
    RTTIObjectGlue::PushToScript(e, f.L);
    lua_rawseti(f.L, -2, i + 1);
  }
  lua_getglobal(f.L, "game");
  lua_getfield(f.L, -1, "GetAbsPosition");
  lua_remove(f.L, -2);
  f.MakeFrame();
  for (auto _ : state) f.Frame();
  state.SetItemsProcessed(state.iterations() * kEntities);
}

void GetAbsPosition10k_Peer(benchmark::State& state) {
  Fixture f;
  lua_createtable(f.L, kEntities, 0);
  for (int i = 0; i < kEntities; ++i) {
    lua_pushlightuserdata(f.L, PlainEntityAt(i));
    lua_rawseti(f.L, -2, i + 1);
  }
  lua_pushcfunction(f.L, &HandGetPosition);
  f.MakeFrame();
  for (auto _ : state) f.Frame();
  state.SetItemsProcessed(state.iterations() * kEntities);
}

void GetAbsPosition10k_PeerSwig(benchmark::State& state) {
  Fixture f;
  luaL_dostring(f.L,
                "local t = {} for i = 0, 9999 do t[i + 1] = plainpos.PlainEntityAt(i) end "
                "return t, plainpos.PlainGetPosition");
  f.MakeFrame();
  for (auto _ : state) f.Frame();
  state.SetItemsProcessed(state.iterations() * kEntities);
}

}  // namespace

BENCHMARK(GetAbsPosition10k_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetAbsPosition10k_Peer)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetAbsPosition10k_PeerSwig)->Unit(benchmark::kMicrosecond);
