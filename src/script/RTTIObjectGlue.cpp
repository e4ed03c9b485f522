#include "script/RTTIObjectGlue.h"

#include <lua.hpp>

#include "core/Array.h"
#include "core/HashTable.h"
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

// What the live set records of an object, learnt once when its table is made.
constexpr uint32_t kLive_Object = 1;
constexpr uint32_t kLive_Entity = 2;
// Element of an object's table where the engine notes the object's live slot: a
// hint only, checked against the slot, so a script that overwrites or forges it
// costs a hash probe and nothing else.
constexpr int kTableSlotHint = 3;

const RTTIType* EntityType() {
  return Entity::CachedType ? Entity::CachedType : Entity::StaticType();
}
const RTTIType* ComponentType() {
  return Component::CachedType ? Component::CachedType : Component::StaticType();
}

// The objects that hold a table of the glue state: the only addresses a script
// value may name, since scripts can make any light userdata. Each has a slot in a
// dense array, found by address through the index or, from its table, through the
// hint beside the object; the slot also says whether the object is an entity, so
// entity arguments are told apart without touching memory not yet known to be one.
class LiveObjects {
 public:
  struct Slot {
    const void* object;
    uint32_t flags;  // 0 for a free slot
  };

  // The object's slot, made when it has none.
  uint32_t Add(RTTIObject* object) {
    if (const auto* known = m_index.Find(object)) return known->value;
    const RTTIType* type = object->GetType();
    const Slot slot{object,
                    type && type->IsA(EntityType()) ? kLive_Object | kLive_Entity : kLive_Object};
    uint32_t index;
    if (m_free.Count() > 0) {
      index = m_free.Last();
      m_free.Resize(m_free.Count() - 1);
      m_slots[index] = slot;
    } else {
      index = m_slots.Count();
      m_slots.Add(slot);
    }
    m_index.Insert(object, index);
    return index;
  }
  void Remove(const void* object) {
    const auto* known = m_index.Find(object);
    if (!known) return;
    const uint32_t index = known->value;
    m_index.Remove(object);
    m_slots[index] = Slot{nullptr, 0};
    m_free.Add(index);
  }
  void Clear() {
    m_index.Clear();
    m_slots.Clear();
    m_free.Clear();
  }
  // Flags of a live object, 0 for any other address.
  uint32_t Flags(const void* object) const {
    const auto* known = m_index.Find(object);
    return known ? m_slots[known->value].flags : 0;
  }
  // As Flags, trying the slot a table's hint names first.
  uint32_t Flags(const void* object, uint32_t hint) const {
    if (hint < m_slots.Count()) {
      const Slot& slot = m_slots[hint];
      if (slot.object == object) return slot.flags;
    }
    return Flags(object);
  }

 private:
  HashTable<const void*, uint32_t> m_index{kMem_Lua};
  Array<Slot> m_slots{kMem_Lua};
  Array<uint32_t> m_free{kMem_Lua};
};

LiveObjects& Live() {
  static LiveObjects live;
  return live;
}

// The live-set flags of the address; 0 for anything that is no live object of `L`.
inline uint32_t LiveFlags(lua_State* L, const void* pointer) {
  return L == g_state && g_state && pointer ? Live().Flags(pointer) : 0;
}

bool IsLive(lua_State* L, void* pointer) { return LiveFlags(L, pointer) != 0; }

// Notes the object's slot in its table on top of the stack, unless the glue keeps
// something of its own there.
void SetTableHint(lua_State* L, RTTIObject* object) {
  lua_rawgeti(L, -1, kTableSlotHint);
  const bool free = lua_isnil(L, -1);
  lua_pop(L, 1);
  if (!free) return;
  lua_pushnumber(L, lua_Number(Live().Add(object)));
  lua_rawseti(L, -2, kTableSlotHint);
}

void SetLive(RTTIObject* object, bool live) {
  if (live) Live().Add(object);
  else Live().Remove(object);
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
RTTIObject* TableObject(lua_State* L, int index, uint32_t* flags = nullptr) {
  lua_rawgeti(L, index, 2);
  lua_rawgeti(L, index, kTableSlotHint);
  void* pointer = lua_type(L, -2) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -2) : nullptr;
  // Anything but a number reads slot 0; the slot must hold the object either way.
  const uint32_t hint = uint32_t(lua_tointeger(L, -1));
  lua_pop(L, 2);
  const uint32_t live = pointer && L == g_state ? Live().Flags(pointer, hint) : 0;
  if (flags) *flags = live;
  return live ? static_cast<RTTIObject*>(pointer) : nullptr;
}

uintptr_t TableTag(lua_State* L, int index) {
  lua_rawgeti(L, index, 1);
  const uintptr_t tag = lua_type(L, -1) == LUA_TLIGHTUSERDATA
                            ? reinterpret_cast<uintptr_t>(lua_touserdata(L, -1))
                            : 0;
  lua_pop(L, 1);
  return tag;
}

// The entity of an entity-tagged table. The class is checked even where callers
// ask for no more than an entity: a forged tag must not pass another object off
// as one.
Entity* TableEntity(lua_State* L, int index) {
  if (TableTag(L, index) != kScriptTag_Entity) return nullptr;
  uint32_t flags = 0;
  RTTIObject* object = TableObject(L, index, &flags);
  return (flags & kLive_Entity) ? static_cast<Entity*>(object) : nullptr;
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
  Live().Clear();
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
  Live().Clear();
}

lua_State* RTTIObjectGlue::State() { return g_state; }

void RTTIObjectGlue::MarkLive(RTTIObject* object, bool live) {
  if (g_state) SetLive(object, live);
}

void RTTIObjectGlue::NoteTable(RTTIObject* object) {
  if (g_state) SetTableHint(g_state, object);
}
bool RTTIObjectGlue::IsReady() { return g_state && g_glueRef != LUA_NOREF; }

void RTTIObjectGlue::CreateScriptObject(RTTIObject* object, const char* text) {
  lua_State* L = g_state;
  if (!PushGlueField("new")) return;
  lua_pushlightuserdata(L, object);
  if (text) lua_pushstring(L, text);
  else lua_pushnil(L);
  // "new" may hand the object to engine functions before its table exists.
  SetLive(object, true);
  if (lua_pcall(L, 2, 1, 0) != 0) {
    LOG_ERROR(kLogCh_Lua, "object glue new failed: %s", ErrorText(L));
    lua_pop(L, 1);
    if (object->m_scriptRef == kNoScriptRef) SetLive(object, false);
    return;
  }
  // Release indexes the table; keep only tables.
  if (!lua_istable(L, -1)) {
    LOG_ERROR(kLogCh_Lua, "object glue new returned a %s, not a table", luaL_typename(L, -1));
    lua_pop(L, 1);
    if (object->m_scriptRef == kNoScriptRef) SetLive(object, false);
    return;
  }
  if (object->m_scriptRef != kNoScriptRef) {
    // "new" made a table for this object re-entrantly (by pushing it); keep that one.
    lua_pop(L, 1);
    return;
  }
  SetTableHint(L, object);
  object->m_scriptRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

void RTTIObjectGlue::ReleaseScriptObject(RTTIObject* object) {
  if (object->m_scriptRef == kNoScriptRef) return;
  const int ref = object->m_scriptRef;
  object->m_scriptRef = kNoScriptRef;
  lua_State* L = g_state;
  if (!L) return;  // the glue is gone, and its references with it
  SetLive(object, false);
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

Entity* LuaGetEntity(lua_State* L, int index) {
  const int top = lua_gettop(L);
  Entity* entity = LuaGetEntityLeavingScratch(L, index);
  lua_settop(L, top);
  return entity;
}

Entity* LuaGetEntityLeavingScratch(lua_State* L, int index) {
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  if (lua_type(L, index) != LUA_TTABLE)
    return static_cast<Entity*>(LuaGetRTTIObject(L, index, EntityType()));
  // An entity's own table is what scripts pass almost always: its tag, object and
  // slot hint in one trip to the stack, anything else through the general resolver.
  lua_rawgeti(L, index, 1);
  lua_rawgeti(L, index, 2);
  lua_rawgeti(L, index, kTableSlotHint);
  // No type tests: a full userdata's block is never at the tag's odd address nor at
  // a live object's, and the hint is only a hint (anything but a number reads 0).
  if (reinterpret_cast<uintptr_t>(lua_touserdata(L, -3)) != kScriptTag_Entity)
    return static_cast<Entity*>(LuaGetRTTIObject(L, index, EntityType()));
  void* pointer = lua_touserdata(L, -2);
  if (__builtin_expect(!pointer || L != g_state, 0)) return nullptr;
  const uint32_t flags = Live().Flags(pointer, uint32_t(lua_tointeger(L, -1)));
  return (flags & kLive_Entity) ? static_cast<Entity*>(pointer) : nullptr;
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
