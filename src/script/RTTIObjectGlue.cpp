#include "script/RTTIObjectGlue.h"

#include <lua.hpp>

#include "core/AddressHash.h"
#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Log.h"
#include "core/Name.h"
#include "reflect/RTTIType.h"
#include "script/LuaHostServices.h"
#include "script/LuaLoadResourceChunk.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/SimulationManager.h"
#include "script/LuaErrorText.h"
#include "script/LuaScriptLimits.h"

namespace {

// No registry reference: what RTTIObject::m_scriptRef holds while there is no table.
constexpr int32_t kNoScriptRef = -2;

lua_State* g_state = nullptr;
// The glue state's registry, shared by the coroutines of that state.
const void* g_registry = nullptr;
int g_glueRef = LUA_NOREF;

// What the live set records of an object, learnt once when its table is made.
constexpr uint32_t kLive_Object = 1;
constexpr uint32_t kLive_Entity = 2;

const RTTIType* EntityType() {
  return Entity::CachedType ? Entity::CachedType : Entity::StaticType();
}
const RTTIType* ComponentType() {
  return Component::CachedType ? Component::CachedType : Component::StaticType();
}

// The objects that hold a table of the glue state: the only addresses a script
// value may name, since scripts can make any light userdata. Each records whether
// it is an entity, so entity arguments are told apart without touching memory not
// yet known to be one. An object's own table (made for it and kept by its
// reference, so no other table can take its address while the object lives) is
// known by that address: resolving it reads neither the table nor the object. An
// entity's entry also holds its transform, which the entity reports on every
// change, so a position read never touches the entity either.
class LiveObjects {
 public:
  // Bit 0 of an own table's entry: the object is an entity. Objects are word aligned.
  static constexpr uintptr_t kEntityBit = 1;

  struct Owner {
    uintptr_t object = 0;  // with kEntityBit
    Component* transform = nullptr;
  };

  void Add(RTTIObject* object) {
    if (m_objects.Find(object)) return;
    const RTTIType* type = object->GetType();
    const bool entity = type && type->IsA(EntityType());
    m_objects.Insert(object, Known{nullptr, entity ? kLive_Object | kLive_Entity : kLive_Object});
  }
  void Remove(const void* object) {
    const auto* known = m_objects.Find(object);
    if (!known) return;
    ForgetTable(object, known->value.table);
    m_objects.Remove(object);
  }
  void Clear() {
    m_objects.Clear();
    m_tables.Clear();
  }
  // Records `table` as the live object's own.
  void NoteTable(RTTIObject* object, const void* table) {
    auto* known = m_objects.Find(object);
    if (!known) return;
    ForgetTable(object, known->value.table);
    known->value.table = table;
    Owner owner{reinterpret_cast<uintptr_t>(object), nullptr};
    if (known->value.flags & kLive_Entity) {
      owner.object |= kEntityBit;
      owner.transform = static_cast<Entity*>(object)->GetKnownComponent(kKC_Transform);
    }
    m_tables.Insert(table, owner);
  }
  // The entity's transform changed: its own table's entry follows.
  void NoteTransform(Entity* entity, Component* transform) {
    const auto* known = m_objects.Find(entity);
    if (!known || !known->value.table) return;
    auto* owner = m_tables.Find(known->value.table);
    if (owner && owner->value.object == (reinterpret_cast<uintptr_t>(entity) | kEntityBit))
      owner->value.transform = transform;
  }
  // Flags of a live object, 0 for any other address.
  uint32_t Flags(const void* object) const {
    const auto* known = m_objects.Find(object);
    return known ? known->value.flags : 0;
  }
  // The live object whose own table is `table`, with kEntityBit; 0 for any other.
  uintptr_t OwnerOf(const void* table) const {
    const auto* owner = m_tables.Find(table);
    return owner ? owner->value.object : 0;
  }
  // The entry of the live object whose own table is `table`; null for any other.
  const Owner* Find(const void* table) const {
    const auto* owner = m_tables.Find(table);
    return owner ? &owner->value : nullptr;
  }
  Entity* EntityOwning(const void* table) const { return EntityOf(OwnerOf(table)); }
  static RTTIObject* ObjectOf(uintptr_t owner) {
    return reinterpret_cast<RTTIObject*>(owner & ~kEntityBit);
  }
  static Entity* EntityOf(uintptr_t owner) {
    return (owner & kEntityBit) ? static_cast<Entity*>(ObjectOf(owner)) : nullptr;
  }

 private:
  struct Known {
    const void* table;  // the object's own table, null until noted
    uint32_t flags;
  };
  void ForgetTable(const void* object, const void* table) {
    // A glue that handed one table to two objects leaves it to the later one.
    if (table && (OwnerOf(table) & ~kEntityBit) == reinterpret_cast<uintptr_t>(object))
      m_tables.Remove(table);
  }

  HashTable<const void*, Known> m_objects{kMem_Lua};
  // Keyed so that tables made one after another (a level's entities) sit side by
  // side: scripts walk their entities in that order.
  HashTable<const void*, Owner, BlockAddressHash> m_tables{kMem_Lua};
};

// Made with the first live object and freed whole at shutdown: its tables'
// storage must not outlive the glue state (the program counts blocks at exit).
LiveObjects* g_live = nullptr;

LiveObjects& Live() {
  if (!g_live) g_live = new (kMem_Lua) LiveObjects;
  return *g_live;
}

// A state other than the glue state (the console's) with its own glue table and
// its own registry references to the tables it made for objects.
struct OtherState {
  lua_State* state = nullptr;
  const void* registry = nullptr;
  int glueRef = LUA_NOREF;
  HashTable<const void*, int> refs{kMem_Lua};
};

Array<OtherState*>& Others() {
  static Array<OtherState*> others{kMem_Lua};
  return others;
}

// The other state `L` (or a coroutine of it) belongs to, or null.
OtherState* FindOther(lua_State* L) {
  Array<OtherState*>& others = Others();
  if (others.IsEmpty()) return nullptr;
  const void* registry = lua_topointer(L, LUA_REGISTRYINDEX);
  for (OtherState* other : others)
    if (other->registry == registry) return other;
  return nullptr;
}

// The glue state, one of its coroutines or an added state: whose values may name
// live objects.
inline bool InGlueState(lua_State* L) {
  if (g_state && (L == g_state || lua_topointer(L, LUA_REGISTRYINDEX) == g_registry)) return true;
  return FindOther(L) != nullptr;
}

// The live-set flags of the address; 0 for anything that is no live object of `L`.
inline uint32_t LiveFlags(lua_State* L, const void* pointer) {
  return pointer && InGlueState(L) ? Live().Flags(pointer) : 0;
}

bool IsLive(lua_State* L, void* pointer) { return LiveFlags(L, pointer) != 0; }

// Notes the new table on top of the stack as the object's own, when it reads as
// the object's now: the tag of an entity or of any object at element 1, the
// object at element 2.
void NoteOwnTable(lua_State* L, RTTIObject* object) {
  Live().Add(object);
  lua_rawgeti(L, -1, 1);
  lua_rawgeti(L, -2, 2);
  const uintptr_t tag = lua_type(L, -2) == LUA_TLIGHTUSERDATA
                            ? reinterpret_cast<uintptr_t>(lua_touserdata(L, -2))
                            : 0;
  const bool holdsObject = lua_type(L, -1) == LUA_TLIGHTUSERDATA && lua_touserdata(L, -1) == object;
  lua_pop(L, 2);
  const uint32_t flags = Live().Flags(object);
  if (holdsObject &&
      (tag == kScriptTag_RTTIObject || (tag == kScriptTag_Entity && (flags & kLive_Entity))))
    Live().NoteTable(object, lua_topointer(L, -1));
}

void SetLive(RTTIObject* object, bool live) {
  if (live) Live().Add(object);
  else Live().Remove(object);
}

// Pushes the glue table's field; false (nothing pushed) without a usable glue.
bool PushGlueField(const char* field) {
  if (!g_state || g_glueRef == LUA_NOREF) return false;
  // A script can reach the registry: the glue may be anything by now.
  if (!LuaPushHeldTable(g_state, g_glueRef, "object glue")) return false;
  LuaPushFieldProtected(g_state, -1, field, "object glue");
  lua_remove(g_state, -2);
  return true;
}

// Runs the glue script in `L` and calls its "static_init"; the glue table's
// registry reference in `L`, or LUA_NOREF (logged) when there is no usable glue.
int LoadGlue(lua_State* L) {
  if (LuaLoadResourceChunk(RTTIObjectGlue::kScriptPath, L) != 0) {
    LOG_ERROR(kLogCh_Lua, "object glue not loaded, objects get no script tables: %s",
              LuaErrorText(L));
    lua_pop(L, 1);
    return LUA_NOREF;
  }
  if (LuaLimitedCall(L, 0, 1, "object glue") != 0) {
    LOG_ERROR(kLogCh_Lua, "object glue failed to run: %s", LuaErrorText(L));
    lua_pop(L, 1);
    return LUA_NOREF;
  }
  // Every later step indexes the result; anything but a table would raise outside a
  // protected call.
  if (!lua_istable(L, -1)) {
    LOG_ERROR(kLogCh_Lua, "object glue returned a %s, not a table", luaL_typename(L, -1));
    lua_pop(L, 1);
    return LUA_NOREF;
  }
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  if (!LuaPushHeldTable(L, ref, "object glue")) return ref;
  LuaPushFieldProtected(L, -1, "static_init", "object glue");
  lua_remove(L, -2);
  lua_pushlightuserdata(L, reinterpret_cast<void*>(kScriptTag_RTTIObject));
  if (LuaLimitedCall(L, 1, 0, "object glue") != 0) {
    LOG_ERROR(kLogCh_Lua, "object glue static_init failed: %s", LuaErrorText(L));
    lua_pop(L, 1);
  }
  return ref;
}

// Pushes the object's table in the other state, made by that state's glue on
// first use; nil when none could be made.
void PushToOther(OtherState* other, RTTIObject* object, lua_State* L) {
  if (const auto* entry = other->refs.Find(object)) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, entry->value);
    return;
  }
  // `L` is the state or one of its coroutines: they share the registry.
  if (other->glueRef == LUA_NOREF || !LuaPushHeldTable(L, other->glueRef, "object glue")) {
    lua_pushnil(L);
    return;
  }
  LuaPushFieldProtected(L, -1, "new", "object glue");
  lua_remove(L, -2);
  lua_pushlightuserdata(L, object);
  lua_pushnil(L);
  if (LuaLimitedCall(L, 2, 1, "object glue") != 0 || !lua_istable(L, -1)) {
    LOG_ERROR(kLogCh_Lua, "object glue new failed in another state: %s",
              lua_isstring(L, -1) ? lua_tostring(L, -1) : luaL_typename(L, -1));
    lua_pop(L, 1);
    lua_pushnil(L);
    return;
  }
  // "new" may have made one re-entrantly (by pushing the object); keep that one.
  if (const auto* entry = other->refs.Find(object)) {
    lua_pop(L, 1);
    lua_rawgeti(L, LUA_REGISTRYINDEX, entry->value);
    return;
  }
  lua_pushvalue(L, -1);
  other->refs.Insert(object, luaL_ref(L, LUA_REGISTRYINDEX));
}

// Detaches and forgets the object's table in every other state.
void ReleaseInOthers(RTTIObject* object) {
  for (OtherState* other : Others()) {
    const auto* entry = other->refs.Find(object);
    if (!entry) continue;
    const int ref = entry->value;
    other->refs.Remove(object);
    lua_State* S = other->state;
    lua_rawgeti(S, LUA_REGISTRYINDEX, ref);
    if (lua_istable(S, -1)) {
      lua_pushboolean(S, 0);
      lua_rawseti(S, -2, 2);
    }
    lua_pop(S, 1);
    luaL_unref(S, LUA_REGISTRYINDEX, ref);
  }
}

void CreateHook(RTTIObject* object, const char* text) {
  RTTIObjectGlue::CreateScriptObject(object, text);
}

void ReleaseHook(RTTIObject* object) { RTTIObjectGlue::ReleaseScriptObject(object); }

void TransformListener(Entity* entity, Component* transform) {
  if (g_state) Live().NoteTransform(entity, transform);
}

// The live object held at element 2 of the table at `index` (absolute), or null.
RTTIObject* TableObject(lua_State* L, int index, uint32_t* flags = nullptr) {
  lua_rawgeti(L, index, 2);
  void* pointer = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
  lua_pop(L, 1);
  const uint32_t live = LiveFlags(L, pointer);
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

// The entity a table stands for: its own table, or one tagged as an entity's.
Entity* EntityOfTable(lua_State* L, int index) {
  if (const uintptr_t owner = Live().OwnerOf(lua_topointer(L, index)))
    return LiveObjects::EntityOf(owner);
  return TableEntity(L, index);
}

// A component reference: the entity of the table at element 2, then its component
// of the class named at element 3 (only names already known can name a class).
Component* ReferencedComponent(lua_State* L, int index) {
  lua_rawgeti(L, index, 2);
  Entity* entity = lua_istable(L, -1) ? EntityOfTable(L, lua_gettop(L)) : nullptr;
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
  g_registry = lua_topointer(L, LUA_REGISTRYINDEX);
  if (g_live) g_live->Clear();
  SetScriptObjectHooks(ScriptObjectHooks{&CreateHook, &ReleaseHook});
  Entity::SetTransformListener(&TransformListener);
  g_glueRef = LoadGlue(L);
  return g_glueRef != LUA_NOREF;
}

bool RTTIObjectGlue::AddState(lua_State* L) {
  if (!L || L == g_state || FindOther(L)) return false;
  auto* other = new (kMem_Lua) OtherState;
  other->state = L;
  other->registry = lua_topointer(L, LUA_REGISTRYINDEX);
  Others().Add(other);
  other->glueRef = LoadGlue(L);
  return other->glueRef != LUA_NOREF;
}

void RTTIObjectGlue::RemoveState(lua_State* L) {
  Array<OtherState*>& others = Others();
  for (uint32_t i = 0; i < others.Count(); ++i) {
    if (others[i]->state != L) continue;
    // The state is about to close and takes its references with it.
    delete others[i];
    others.RemoveAt(i);
    return;
  }
}

void RTTIObjectGlue::Shutdown() {
  if (g_state && g_glueRef != LUA_NOREF) luaL_unref(g_state, LUA_REGISTRYINDEX, g_glueRef);
  g_glueRef = LUA_NOREF;
  g_state = nullptr;
  g_registry = nullptr;
  Entity::SetTransformListener(nullptr);
  delete g_live;
  g_live = nullptr;
}

lua_State* RTTIObjectGlue::State() { return g_state; }

void RTTIObjectGlue::MarkLive(RTTIObject* object, bool live) {
  if (g_state) SetLive(object, live);
}

void RTTIObjectGlue::NoteTable(RTTIObject* object) {
  if (g_state) NoteOwnTable(g_state, object);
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
  if (LuaLimitedCall(L, 2, 1, "object glue") != 0) {
    LOG_ERROR(kLogCh_Lua, "object glue new failed: %s", LuaErrorText(L));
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
  NoteOwnTable(L, object);
  object->m_scriptRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

void RTTIObjectGlue::ReleaseScriptObject(RTTIObject* object) {
  if (object->m_scriptRef == kNoScriptRef) return;
  const int ref = object->m_scriptRef;
  object->m_scriptRef = kNoScriptRef;
  ReleaseInOthers(object);
  lua_State* L = g_state;
  if (!L) return;  // the glue is gone, and its references with it
  SetLive(object, false);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  if (lua_istable(L, -1)) {
    // False, not nil: the slot stays in the table's array part, and scripts
    // tell a dead object from a table that never held one.
    lua_pushboolean(L, 0);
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
  // A reference is an index into one state's registry: another state has its own.
  if (L == g_state || lua_topointer(L, LUA_REGISTRYINDEX) == g_registry) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, object->m_scriptRef);
    return;
  }
  if (OtherState* other = FindOther(L)) {
    PushToOther(other, object, L);
    return;
  }
  lua_pushnil(L);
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
      // An object's own table stands for it, whatever a script wrote into it since.
      if (const uintptr_t owner = Live().OwnerOf(lua_topointer(L, index))) {
        object = LiveObjects::ObjectOf(owner);
        if (required == EntityType() && (owner & LiveObjects::kEntityBit)) return object;
        break;
      }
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
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  // An entity's own table is what scripts pass almost always: its address names
  // it, without reading the table or the entity.
  if (lua_type(L, index) == LUA_TTABLE)
    if (Entity* entity = Live().EntityOwning(lua_topointer(L, index))) return entity;
  return static_cast<Entity*>(LuaGetRTTIObject(L, index, EntityType()));
}

Component* LuaGetEntityTransform(lua_State* L, int index, bool* resolved) {
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  if (lua_type(L, index) == LUA_TTABLE) {
    const LiveObjects::Owner* owner = Live().Find(lua_topointer(L, index));
    if (owner && (owner->object & LiveObjects::kEntityBit)) {
      *resolved = true;
      return owner->transform;
    }
  }
  Entity* entity = static_cast<Entity*>(LuaGetRTTIObject(L, index, EntityType()));
  *resolved = entity != nullptr;
  return entity ? entity->GetKnownComponent(kKC_Transform) : nullptr;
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
