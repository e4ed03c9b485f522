#include "script/LuaScriptState.h"

#include <cmath>

#include <lua.hpp>

#include <cstdio>

#include "core/Array.h"
#include "core/Log.h"
#include "input/InputCodes.h"
#include "core/MemoryManager.h"
#include "reflect/EnumRegistry.h"
#include "script/LuaHostServices.h"
#include "script/LuaScriptLimits.h"
#include "script/RttiLibrary.h"
#include "script/ScriptCatalogue.h"
#include "world/SimWorld.h"

namespace {

struct NamedValue {
  const char* name;
  int value;
};

constexpr NamedValue kTraceLevels[] = {
    {"TL_Error", 0}, {"TL_Warning", 1},   {"TL_Info", 2},
    {"TL_Spam", 3},  {"TL_ToolsSpam", 4}, {"TL_Default", 2},
};

constexpr NamedValue kTraceChannels[] = {
    {"TT_Default", 2},    {"TT_Gameplay", 3},   {"TT_SAI", 4},       {"TT_AIAvatar", 5},
    {"TT_Camera", 6},     {"TT_Physics", 7},    {"TT_Anim", 8},      {"TT_Net", 9},
    {"TT_Voice", 10},     {"TT_Render", 11},    {"TT_Sound", 12},    {"TT_VoiceEvent", 13},
    {"TT_Lua", 14},       {"TT_DebugEvent", 0}, {"TT_Sim", 15},      {"TT_Resource", 16},
    {"TT_Streaming", 17}, {"TT_Messaging", 18}, {"TT_Particle", 19}, {"TT_Collada", 20},
    {"TT_Verlet", 21},    {"TT_Gui", 22},       {"TT_Munge", 23},    {"TT_Input", 24},
    {"TT_SPU", 25},       {"TT_Tile", 26},      {"TT_Edit", 27},     {"TT_All", 29},
};

constexpr NamedValue kRenderGroups[] = {
    {"RG_None", 0},
    {"RG_Misc", 1},
    {"RG_Collision", 2},
    {"RG_CollisionAABB", 3},
    {"RG_CollisionBVHQuery", 4},
    {"RG_CollisionNormals", 5},
    {"RG_TerrainCollision", 6},
    {"RG_DynamicCollision", 7},
    {"RG_NonEntityCollision", 8},
    {"RG_CollisionQuery", 9},
    {"RG_Locator", 10},
    {"RG_TriggerVolume", 11},
    {"RG_Gameplay", 12},
    {"RG_Melee", 13},
    {"RG_Navigation", 14},
    {"RG_ObstacleAvoidance", 15},
    {"RG_Vehicle", 16},
    {"RG_ContinuousWorld", 17},
    {"RG_Squads", 18},
    {"RG_TargetRating", 19},
    {"RG_Camera", 20},
    {"RG_NavigationSystem", 21},
    {"RG_Annotations", 22},
    {"RG_SoundEnvironment", 23},
    {"RG_SoundEmitter", 24},
    {"RG_SoundInstance", 25},
    {"RG_SoundVoice", 26},
    {"RG_Effects", 27},
    {"RG_PointLights", 28},
    {"RG_ProjectedLights", 29},
};

constexpr NamedValue kEntityGroups[] = {
    {"EG_LocalPlayerOnly", 0}, {"EG_Players", 1}, {"EG_Characters", 2}, {"EG_Vehicles", 3},
    {"EG_Squads", 4},          {"EG_Units", 5},   {"EG_Misc", 6},       {"EG_Fixed", 7},
    {"EG_TransformOnly", 8},
};

constexpr NamedValue kInputStreams[] = {
    {"INPUTSTREAM_Realtime", 0},
    {"INPUTSTREAM_Deterministic", 1},
    {"INPUTSTREAM_Lua", 2},
    {"INPUTSTREAM_LuaAll", 3},
};

// Opened in this order into every main state; "debug" joins the standard debug table.
constexpr const char* kEngineLibraries[] = {
    "app",         "test",    "input",   "game",      "dialog", "rs",    "debug",
    "anim",        "sound",   "music",   "domain",    "hud",    "setup", "profile",
    "leaderboard", "session", "history", "cutscenes", "sg",
};

template <size_t N>
void SetEnums(lua_State* L, const NamedValue (&values)[N]) {
  for (const NamedValue& v : values) LuaSetGlobalEnum(v.name, L, v.value);
}

// Every registered enumeration value as a global, in registration order, so a
// name used by two enumerations ends the same on every machine.
void ExportEnumerations(lua_State* L) {
  Array<const char*> names(kMem_Lua);
  Array<int> values(kMem_Lua);
  EnumRegistry::GetAll(names, values);
  for (uint32_t i = 0; i < names.Count(); ++i) LuaSetGlobalEnum(names[i], L, values[i]);
}

const char* PanicText(lua_State* L) {
  if (lua_gettop(L) > 0 && lua_isstring(L, -1)) return lua_tostring(L, -1);
  return "(Unknown lua panic)";
}

}  // namespace

void* LuaAllocator(void*, void* block, size_t, size_t newSize) {
  MemoryManager& memory = MemoryManager::Instance();
  if (newSize == 0) {
    memory.Free(block);
    return nullptr;
  }
  void* result = block ? memory.Realloc(newSize, block)
                       : memory.Alloc(newSize, MemoryManager::kDefaultAlignment, kMem_Lua);
  // No out-of-memory handler: the script library raises its memory error and
  // the state stays usable.
  return result;
}

int LuaPanicHandler(lua_State* L) {
  const char* text = PanicText(L);
  // The script library ends the process right after: standard error is the one
  // place sure to keep the reason, whatever listens to the log.
  fprintf(stderr, "Unhandled error inside lua: %s\n", text);
  fflush(stderr);
  DebugPrintf("Unhandled error inside lua: %s", text);
  LOG_ERROR(kLogCh_Lua, "Unhandled error inside lua: %s", text);
  return 0;
}

lua_State* LuaNewEngineState() {
  lua_State* L = LuaNewLimitedState(LuaDefaultScriptLimits());
  if (!L) {
    LOG_ERROR(kLogCh_Lua, "no memory for a script state");
    return nullptr;
  }
  lua_atpanic(L, &LuaPanicHandler);
  lua_gc(L, LUA_GCSETPAUSE, 0);
  lua_gc(L, LUA_GCSETSTEPMUL, 180);
  return L;
}

void LuaSetGlobalEnum(const char* name, lua_State* L, intptr_t value) {
  LuaPushEnum(L, value);
  lua_setglobal(L, name);
}

void LuaSetGlobalNumber(const char* name, lua_State* L, double value) {
  lua_pushnumber(L, lua_Number(value));
  lua_setglobal(L, name);
}

int LuaOpenHostGlobals(lua_State* L) {
  lua_register(L, "print", &LuaHostPrint);
  lua_register(L, "loadfile", &LuaHostLoadFile);
  lua_register(L, "dofile", &LuaHostDoFile);
  return 0;
}

int LuaOpenEngineLibraries(lua_State* L) {
  for (const char* library : kEngineLibraries) OpenScriptLibrary(L, library);
  ExportEnumerations(L);
  SetEnums(L, kTraceLevels);
  SetEnums(L, kTraceChannels);
  SetEnums(L, kRenderGroups);
  SetEnums(L, kEntityGroups);
  OpenScriptLibrary(L, "rtti");
  BindEntityIterator(L);
  OpenScriptLibrary(L, "global_debug", "_G");
  SetEnums(L, kInputStreams);
  // After the enumerations: the pad's buttons are numbers here, the codes light
  // userdata.
  RegisterInputConstants(L);
  return 0;
}

namespace {

constexpr luaL_Reg kStandardLibraries[] = {
    {"", &luaopen_base},
    {LUA_TABLIBNAME, &luaopen_table},
    {LUA_STRLIBNAME, &luaopen_string},
    {LUA_MATHLIBNAME, &luaopen_math},
    {LUA_DBLIBNAME, &luaopen_debug},
};

constexpr luaL_Reg kHostOpeners[] = {
    {"", &LuaOpenHostGlobals},
    {"", &LuaOpenEngineLibraries},
};

template <size_t N>
void CallOpeners(lua_State* L, const luaL_Reg (&openers)[N]) {
  for (const luaL_Reg& opener : openers) {
    lua_pushcfunction(L, opener.func);
    lua_pushstring(L, opener.name);
    lua_call(L, 1, 0);
  }
}

}  // namespace

namespace {

bool IsBinary(const char* bytes, size_t length) {
  return length > 0 && bytes[0] == LUA_SIGNATURE[0];
}

int RefuseBinary(lua_State* L) {
  lua_pushnil(L);
  lua_pushliteral(L, "binary chunks are refused: scripts load from source text only");
  return 2;
}

int LoadResult(lua_State* L, int status) {
  if (status == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

// The library's own loaders take bytecode, which the script library never checks:
// a crafted chunk reads and writes anywhere. These take text only.
int TextLoadString(lua_State* L) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  const char* name = luaL_optstring(L, 2, text);
  if (IsBinary(text, length)) return RefuseBinary(L);
  return LoadResult(L, luaL_loadbuffer(L, text, length, name));
}

int TextLoad(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  const char* name = luaL_optstring(L, 2, "=(load)");
  lua_settop(L, 2);
  luaL_Buffer pieces;
  luaL_buffinit(L, &pieces);
  for (;;) {
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    if (!lua_isstring(L, -1)) {
      lua_pushnil(L);
      lua_pushliteral(L, "reader function must return a string");
      return 2;
    }
    if (lua_objlen(L, -1) == 0) {
      lua_pop(L, 1);
      break;
    }
    luaL_addvalue(&pieces);
  }
  luaL_pushresult(&pieces);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  if (IsBinary(text, length)) return RefuseBinary(L);
  return LoadResult(L, luaL_loadbuffer(L, text, length, name));
}

int RefuseHooks(lua_State* L) {
  return luaL_error(L, "debug.sethook: the engine keeps the hook of its script states");
}

// What every state the engine opens gets in place of the library's own: loaders
// of text only; no debug.debug, which reads standard input and blocks the thread
// beyond any budget; no debug.sethook, which would take the budget's count hook;
// no newproxy, whose finalisers run whenever the collector does, inside no call
// and under no budget.
void ReplaceUnsafeFunctions(lua_State* L) {
  lua_pushnil(L);
  lua_setfield(L, LUA_GLOBALSINDEX, "newproxy");
  lua_pushcfunction(L, &TextLoadString);
  lua_setfield(L, LUA_GLOBALSINDEX, "loadstring");
  lua_pushcfunction(L, &TextLoad);
  lua_setfield(L, LUA_GLOBALSINDEX, "load");
  lua_getfield(L, LUA_GLOBALSINDEX, LUA_DBLIBNAME);
  if (lua_istable(L, -1)) {
    lua_pushnil(L);
    lua_setfield(L, -2, "debug");
    lua_pushcfunction(L, &RefuseHooks);
    lua_setfield(L, -2, "sethook");
  }
  lua_pop(L, 1);
}

}  // namespace

void LuaOpenStandardLibraries(lua_State* L) {
  CallOpeners(L, kStandardLibraries);
  ReplaceUnsafeFunctions(L);
}

namespace {

// The C library's generator is shared by the whole process and differs between
// machines: a script's draws come from world 0's generator while world 0 ticks
// (so lockstep peers and replays agree), else from the presentation generator.
Random& ScriptGenerator() {
  SimWorld* world = SimWorld::GetTickingWorld();
  return world && world->GetNumber() == WorldType(0) ? world->GetRandom() : Random::Presentation();
}

int ScriptRandom(lua_State* L) {
  // 24 bits: exact in any float, in [0, 1).
  const lua_Number r = lua_Number(ScriptGenerator().NextUInt32() >> 8) / 16777216.0;
  switch (lua_gettop(L)) {
    case 0:
      lua_pushnumber(L, r);
      return 1;
    case 1: {
      const int upper = luaL_checkint(L, 1);
      luaL_argcheck(L, 1 <= upper, 1, "interval is empty");
      lua_pushnumber(L, std::floor(r * upper) + 1);
      return 1;
    }
    case 2: {
      const int lower = luaL_checkint(L, 1);
      const int upper = luaL_checkint(L, 2);
      luaL_argcheck(L, lower <= upper, 2, "interval is empty");
      lua_pushnumber(L, std::floor(r * (double(upper) - lower + 1)) + lower);
      return 1;
    }
    default:
      return luaL_error(L, "wrong number of arguments");
  }
}

int ScriptRandomSeed(lua_State* L) {
  ScriptGenerator().Seed(uint32_t(int64_t(luaL_checknumber(L, 1))));
  return 0;
}

void ReplaceMathRandom(lua_State* L) {
  lua_getglobal(L, LUA_MATHLIBNAME);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  lua_pushcfunction(L, &ScriptRandom);
  lua_setfield(L, -2, "random");
  lua_pushcfunction(L, &ScriptRandomSeed);
  lua_setfield(L, -2, "randomseed");
  lua_pop(L, 1);
}

}  // namespace

void LuaOpenMainStateLibraries(lua_State* L) {
  LuaOpenStandardLibraries(L);
  ReplaceMathRandom(L);
  CallOpeners(L, kHostOpeners);
}
