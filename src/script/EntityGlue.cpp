/*
 * Runs the glue script and uses the table it returns to make the script tables of entities. The
 * Lua state and a registry reference to that table are the shared state. StaticInit fills both and
 * installs the maker through which Entity reaches CreateScriptObject, which calls the glue's "new"
 * and stores the result's reference in the entity. StaticShutdown takes this apart again.
 */
#include "script/EntityGlue.h"

#include <lua.hpp>

#include "core/Log.h"
#include "script/LuaHostServices.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/RTTIObjectGlue.h"
#include "world/Entity.h"
#include "script/LuaErrorText.h"
#include "script/LuaScriptLimits.h"

namespace {

// Equal to Lua's LUA_NOREF; luaL_ref does not hand out this value, so it cannot be mistaken for a
// held table.
constexpr int kNoRef = -2;

lua_State* g_state = nullptr;
int g_glueRef = kNoRef;

// Pushes the glue table's field; false (nothing pushed) without a glue.
bool PushGlueField(const char* field) {
  if (!g_state || g_glueRef == kNoRef) return false;
  // A script can reach the registry: the glue may be anything by now.
  if (!LuaPushHeldTable(g_state, g_glueRef, "entity glue")) return false;
  LuaPushFieldProtected(g_state, -1, field, "entity glue");
  // The field lies above the glue table; removing the table leaves the caller a single value to
  // pop.
  lua_remove(g_state, -2);
  return true;
}

void MakeEntityTable(Entity* entity) { EntityGlue::CreateScriptObject(entity); }

}  // namespace

bool EntityGlue::StaticInit(lua_State* L) {
  g_state = L;
  // Cleared before loading, so after any early return below PushGlueField answers false.
  g_glueRef = kNoRef;
  if (LuaLoadResourceChunk(kScriptPath, L) != 0) {
    LOG_ERROR(kLogCh_Lua, "entity glue not loaded, entities get no script tables: %s",
              LuaErrorText(L));
    lua_pop(L, 1);
    return false;
  }
  if (LuaLimitedCall(L, 0, 1, "entity glue") != 0) {
    LOG_ERROR(kLogCh_Lua, "entity glue failed to run: %s", LuaErrorText(L));
    lua_pop(L, 1);
    return false;
  }
  if (!lua_istable(L, -1)) {
    LOG_ERROR(kLogCh_Lua, "entity glue returned a %s, not a table", luaL_typename(L, -1));
    lua_pop(L, 1);
    return false;
  }
  g_glueRef = luaL_ref(L, LUA_REGISTRYINDEX);
  // Installed once a table is held; a failing "static_init" below is logged but leaves the maker
  // in place.
  Entity::SetScriptObjectMaker(&MakeEntityTable);
  // The start-up and shutdown calls are optional; a glue without them is whole.
  if (!PushGlueField("static_init")) return true;
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    return true;
  }
  lua_pushlightuserdata(L, reinterpret_cast<void*>(kScriptTag_Entity));
  lua_pushlightuserdata(L, reinterpret_cast<void*>(kScriptTag_ComponentRef));
  if (LuaLimitedCall(L, 2, 0, "entity glue") != 0) {
    LOG_ERROR(kLogCh_Lua, "entity glue static_init failed: %s", LuaErrorText(L));
    lua_pop(L, 1);
  }
  return true;
}

void EntityGlue::StaticShutdown() {
  // The maker goes first, so "static_shutdown" runs with none installed.
  Entity::SetScriptObjectMaker(nullptr);
  if (PushGlueField("static_shutdown")) {
    if (!lua_isfunction(g_state, -1)) {
      lua_pop(g_state, 1);
    } else if (LuaLimitedCall(g_state, 0, 0, "entity glue") != 0) {
      LOG_ERROR(kLogCh_Lua, "entity glue static_shutdown failed: %s", LuaErrorText(g_state));
      lua_pop(g_state, 1);
    }
  }
  // Only after the shutdown call, which still needs the reference to find the glue table.
  if (g_state && g_glueRef != kNoRef) luaL_unref(g_state, LUA_REGISTRYINDEX, g_glueRef);
  g_glueRef = kNoRef;
  g_state = nullptr;
}

int EntityGlue::TableRef() { return g_glueRef; }

void EntityGlue::CreateScriptObject(Entity* entity) {
  lua_State* L = g_state;
  // Tables live in the object glue's state; another state could not release them.
  if (!L || L != RTTIObjectGlue::State() || !PushGlueField("new")) return;
  lua_pushlightuserdata(L, static_cast<RTTIObject*>(entity));
  // Marked before the call, so the entity is already in the live set while "new" works with its
  // pointer.
  RTTIObjectGlue::MarkLive(entity, true);
  const bool ran = LuaLimitedCall(L, 1, 1, "entity glue") == 0;
  if (!ran) {
    LOG_ERROR(kLogCh_Lua, "entity glue new failed: %s", LuaErrorText(L));
  } else if (!lua_istable(L, -1)) {
    LOG_ERROR(kLogCh_Lua, "entity glue new returned a %s, not a table", luaL_typename(L, -1));
  } else if (entity->m_scriptRef == kNoRef) {
    RTTIObjectGlue::NoteTable(entity);
    // luaL_ref pops the table, so this path returns without the pop below.
    entity->m_scriptRef = luaL_ref(L, LUA_REGISTRYINDEX);
    return;
  }
  // One value is left in each remaining case: the error text, a wrong result, or a table for an
  // entity that already has one. The live mark is taken back only if the entity holds no table.
  lua_pop(L, 1);
  if (entity->m_scriptRef == kNoRef) RTTIObjectGlue::MarkLive(entity, false);
}
