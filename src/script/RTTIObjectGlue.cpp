#include "script/RTTIObjectGlue.h"

#include <lua.hpp>

#include "core/Array.h"
#include "core/Log.h"
#include "core/Name.h"
#include "reflect/RTTIType.h"
#include "script/LuaLoadResourceChunk.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/SimulationManager.h"

namespace {

// No registry reference: what RTTIObject::m_scriptRef holds while there is no table.
constexpr int32_t kNoScriptRef = -2;

lua_State* g_state = nullptr;
int g_glueRef = LUA_NOREF;
// Registry key of the glue state's set of objects that hold a table: the only
// addresses a script value may name, since scripts can make any light userdata.
const char g_liveObjectsKey = 0;

void PushLiveObjects(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&g_liveObjectsKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
}

void SetLive(lua_State* L, RTTIObject* object, bool live) {
  PushLiveObjects(L);
  if (lua_istable(L, -1)) {
    lua_pushlightuserdata(L, object);
    if (live) lua_pushboolean(L, 1);
    else lua_pushnil(L);
    lua_rawset(L, -3);
  }
  lua_pop(L, 1);
}

bool IsLive(lua_State* L, void* pointer) {
  if (!g_state || L != g_state) return false;
  PushLiveObjects(L);
  bool live = false;
  if (lua_istable(L, -1)) {
    lua_pushlightuserdata(L, pointer);
    lua_rawget(L, -2);
    live = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return live;
}

const char* ErrorText(lua_State* L) {
  const char* text = lua_tostring(L, -1);
  return text ? text : "(error without a message)";
}

// Pushes the glue table's field; false (nothing pushed) without a usable glue.
bool PushGlueField(const char* field) {
  if (!g_state || g_glueRef == LUA_NOREF) return false;
  lua_rawgeti(g_state, LUA_REGISTRYINDEX, g_glueRef);
  lua_getfield(g_state, -1, field);
  lua_remove(g_state, -2);
  return true;
}

void CreateHook(RTTIObject* object, const char* text) {
  RTTIObjectGlue::CreateScriptObject(object, text);
}

void ReleaseHook(RTTIObject* object) { RTTIObjectGlue::ReleaseScriptObject(object); }

// The live object held at element 2 of the table at `index` (absolute), or null.
RTTIObject* TableObject(lua_State* L, int index) {
  lua_rawgeti(L, index, 2);
  void* pointer = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
  lua_pop(L, 1);
  return pointer && IsLive(L, pointer) ? static_cast<RTTIObject*>(pointer) : nullptr;
}

uintptr_t TableTag(lua_State* L, int index) {
  lua_rawgeti(L, index, 1);
  const uintptr_t tag = lua_type(L, -1) == LUA_TLIGHTUSERDATA
                            ? reinterpret_cast<uintptr_t>(lua_touserdata(L, -1))
                            : 0;
  lua_pop(L, 1);
  return tag;
}

const RTTIType* EntityType() {
  return Entity::CachedType ? Entity::CachedType : Entity::StaticType();
}
const RTTIType* ComponentType() {
  return Component::CachedType ? Component::CachedType : Component::StaticType();
}

// The entity of an entity-tagged table. The class is checked even where callers
// ask for no more than an entity: a forged tag must not pass another object off
// as one.
Entity* TableEntity(lua_State* L, int index) {
  if (TableTag(L, index) != kScriptTag_Entity) return nullptr;
  RTTIObject* object = TableObject(L, index);
  return object && object->GetType()->IsA(EntityType()) ? static_cast<Entity*>(object) : nullptr;
}

// A component reference: the entity of the table at element 2, then its component
// of the class named at element 3 (only names already known can name a class).
Component* ReferencedComponent(lua_State* L, int index) {
  lua_rawgeti(L, index, 2);
  Entity* entity = lua_istable(L, -1) ? TableEntity(L, lua_gettop(L)) : nullptr;
  lua_pop(L, 1);
  if (!entity) return nullptr;
  lua_rawgeti(L, index, 3);
  const int type = lua_type(L, -1);
  const char* className =
      type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, -1) : nullptr;
  const Name name = className ? Name::Find(className) : Name();
  lua_pop(L, 1);
  if (name.IsEmpty()) return nullptr;
  const RTTIType* componentType = RTTITypeRegistry::FindByName(name);
  return componentType ? entity->GetComponent(componentType) : nullptr;
}

}  // namespace

bool RTTIObjectGlue::Init(lua_State* L) {
  // A glue of an earlier state is forgotten, not released: that state may be closed.
  g_glueRef = LUA_NOREF;
  g_state = L;
  lua_pushlightuserdata(L, const_cast<char*>(&g_liveObjectsKey));
  lua_newtable(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
  SetScriptObjectHooks(ScriptObjectHooks{&CreateHook, &ReleaseHook});
  if (LuaLoadResourceChunk(kScriptPath, L) != 0) {
    LOG_ERROR(kLogCh_Lua, "object glue not loaded, objects get no script tables: %s", ErrorText(L));
    lua_pop(L, 1);
    return false;
  }
  if (lua_pcall(L, 0, 1, 0) != 0) {
    LOG_ERROR(kLogCh_Lua, "object glue failed to run: %s", ErrorText(L));
    lua_pop(L, 1);
    return false;
  }
  // Every later step indexes the result; anything but a table would raise outside a
  // protected call.
  if (!lua_istable(L, -1)) {
    LOG_ERROR(kLogCh_Lua, "object glue returned a %s, not a table", luaL_typename(L, -1));
    lua_pop(L, 1);
    return false;
  }
  g_glueRef = luaL_ref(L, LUA_REGISTRYINDEX);
  PushGlueField("static_init");
  lua_pushlightuserdata(L, reinterpret_cast<void*>(kScriptTag_RTTIObject));
  if (lua_pcall(L, 1, 0, 0) != 0) {
    LOG_ERROR(kLogCh_Lua, "object glue static_init failed: %s", ErrorText(L));
    lua_pop(L, 1);
  }
  return true;
}

void RTTIObjectGlue::Shutdown() {
  if (g_state && g_glueRef != LUA_NOREF) luaL_unref(g_state, LUA_REGISTRYINDEX, g_glueRef);
  g_glueRef = LUA_NOREF;
  g_state = nullptr;
}

lua_State* RTTIObjectGlue::State() { return g_state; }

void RTTIObjectGlue::MarkLive(RTTIObject* object, bool live) {
  if (g_state) SetLive(g_state, object, live);
}
bool RTTIObjectGlue::IsReady() { return g_state && g_glueRef != LUA_NOREF; }

void RTTIObjectGlue::CreateScriptObject(RTTIObject* object, const char* text) {
  lua_State* L = g_state;
  if (!PushGlueField("new")) return;
  lua_pushlightuserdata(L, object);
  if (text) lua_pushstring(L, text);
  else lua_pushnil(L);
  // "new" may hand the object to engine functions before its table exists.
  SetLive(L, object, true);
  if (lua_pcall(L, 2, 1, 0) != 0) {
    LOG_ERROR(kLogCh_Lua, "object glue new failed: %s", ErrorText(L));
    lua_pop(L, 1);
    if (object->m_scriptRef == kNoScriptRef) SetLive(L, object, false);
    return;
  }
  // Release indexes the table; keep only tables.
  if (!lua_istable(L, -1)) {
    LOG_ERROR(kLogCh_Lua, "object glue new returned a %s, not a table", luaL_typename(L, -1));
    lua_pop(L, 1);
    if (object->m_scriptRef == kNoScriptRef) SetLive(L, object, false);
    return;
  }
  if (object->m_scriptRef != kNoScriptRef) {
    // "new" made a table for this object re-entrantly (by pushing it); keep that one.
    lua_pop(L, 1);
    return;
  }
  object->m_scriptRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

void RTTIObjectGlue::ReleaseScriptObject(RTTIObject* object) {
  if (object->m_scriptRef == kNoScriptRef) return;
  const int ref = object->m_scriptRef;
  object->m_scriptRef = kNoScriptRef;
  lua_State* L = g_state;
  if (!L) return;  // the glue is gone, and its references with it
  SetLive(L, object, false);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  if (lua_istable(L, -1)) {
    lua_pushnil(L);
    lua_rawseti(L, -2, 2);
  }
  lua_pop(L, 1);
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

void RTTIObjectGlue::PushToScript(RTTIObject* object, lua_State* L) {
  if (!object) {
    lua_pushnil(L);
    return;
  }
  if (object->m_scriptRef == kNoScriptRef) object->CreateScriptObject(nullptr);
  if (object->m_scriptRef == kNoScriptRef || !g_state) {
    lua_pushnil(L);
    return;
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, object->m_scriptRef);
}

RTTIObject* LuaGetRTTIObject(lua_State* L, int index, const RTTIType* required) {
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  RTTIObject* object = nullptr;
  switch (lua_type(L, index)) {
    case LUA_TLIGHTUSERDATA: {
      void* pointer = lua_touserdata(L, index);
      if (pointer && IsLive(L, pointer)) object = static_cast<RTTIObject*>(pointer);
      break;
    }
    case LUA_TSTRING:
      if (required && !required->IsA(EntityType())) return nullptr;
      object = SimulationManager::Instance().FindEntityByName(Name(lua_tostring(L, index)));
      break;
    case LUA_TTABLE:
      switch (TableTag(L, index)) {
        case kScriptTag_Entity:
          object = TableEntity(L, index);
          if (required == EntityType()) return object;
          break;
        case kScriptTag_ComponentRef:
          object = ReferencedComponent(L, index);
          if (required == ComponentType()) return object;
          break;
        case kScriptTag_RTTIObject:
          object = TableObject(L, index);
          break;
        default:
          return nullptr;
      }
      break;
    default:
      return nullptr;
  }
  if (!object) return nullptr;
  if (required) {
    const RTTIType* type = object->GetType();
    if (!type || !type->IsA(required)) return nullptr;
  }
  return object;
}

int RegisterLuaMethods(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  const char* className = lua_tostring(L, 1);
  const RTTIType* type = className ? RTTITypeRegistry::FindByName(className) : nullptr;
  bool registered = false;
  if (type && lua_istable(L, 2) && type->ScriptMethodsAdder()) {
    Array<ScriptMethod> methods(kMem_Container);
    type->ScriptMethodsAdder()(methods);
    if (methods.Count() > 0) {
      Array<luaL_Reg> entries(kMem_Container);
      entries.Reserve(methods.Count() + 1);
      for (const ScriptMethod& m : methods) entries.Add(luaL_Reg{m.name, m.function});
      entries.Add(luaL_Reg{nullptr, nullptr});
      lua_settop(L, 2);
      luaL_register(L, nullptr, entries.Data());
      registered = true;
    }
  }
  lua_pushboolean(L, registered);
  return 1;
}
