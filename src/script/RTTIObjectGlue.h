#pragma once
// Script tables of reflected objects. A data script ("Data/Script/Utils/RTTIObjectGlue.lua")
// returns the glue table; its "new" makes each object's table, which holds the kind tag
// at element 1 and the object as a light userdata at element 2. The native side keeps
// one registry reference per object (RTTIObject::m_scriptRef) and detaches the table
// when the object dies. Everything here runs on the thread that owns the glue state.
#include <cstdint>

class Component;
class Entity;
class RTTIObject;
class RTTIType;
struct lua_State;

// Kind tags at element 1 of script tables, also given to the glues' "static_init":
// an entity's table, a component reference (element 2 the entity's table, element
// 3 the component's class name) and any other reflected object.
inline constexpr uintptr_t kScriptTag_Entity = 0xDEAF0001u;
inline constexpr uintptr_t kScriptTag_ComponentRef = 0xDEAF0002u;
inline constexpr uintptr_t kScriptTag_RTTIObject = 0xDEAF0004u;

class RTTIObjectGlue {
 public:
  static constexpr const char* kScriptPath = "Data/Script/Utils/RTTIObjectGlue.lua";

  // Keeps `L` as the glue state, runs the glue script and calls its "static_init",
  // and installs the object hooks. Failures are logged on the Lua channel and leave
  // objects without tables; answers whether the glue table is usable.
  static bool Init(lua_State* L);
  // Drops the glue (before its state closes). Objects that still hold tables of it
  // forget them without touching the state.
  static void Shutdown();
  static lua_State* State();
  static bool IsReady();
  // Another state (the console's) whose scripts receive objects: it runs its own
  // glue and keeps its own references, so pushing an object there gives a table of
  // that state, and its values resolve as the glue state's do. Objects get such a
  // table only while they hold one of the glue state. False (logged) when the glue
  // does not run there. RemoveState before the state closes.
  static bool AddState(lua_State* L);
  static void RemoveState(lua_State* L);

  // The default RTTIObject::CreateScriptObject: asks the glue's "new" for the table.
  static void CreateScriptObject(RTTIObject* object, const char* text);
  // Clears element 2 of the object's table and drops its reference; nothing when it
  // has none.
  static void ReleaseScriptObject(RTTIObject* object);
  // Pushes the object's table, making it first when needed; nil for a null object
  // or when no table could be made. Always pushes one value.
  static void PushToScript(RTTIObject* object, lua_State* L);
  // Adds the object to (or removes it from) the set of objects whose address a
  // script value may name. Glues mark an object before their "new" runs, so the
  // object resolves inside it.
  static void MarkLive(RTTIObject* object, bool live);
  // Records the new table on top of the glue state's stack as the live object's
  // own, so resolving it needs no look into the table.
  static void NoteTable(RTTIObject* object);
};

// The object a script value stands for: a light userdata; an entity's name (only
// when `required` is null or an entity class); a table tagged as an entity or a
// plain object whose element 2 holds one; or a component reference, resolved to
// the entity's component of the named class. A table the glue made for a live
// object stands for that object while it lives, known by its address, whatever a
// script writes into it. Null for anything else, for a detached table, for an
// address that is no object holding a table of the glue state `L` or its
// coroutines (scripts can make any light userdata), and for an object that is not
// a `required` (when given).
RTTIObject* LuaGetRTTIObject(lua_State* L, int index, const RTTIType* required);

// LuaGetRTTIObject with the class Entity, quicker for an entity's own table: the
// resolver of every entity argument.
Entity* LuaGetEntity(lua_State* L, int index);

// The known transform of the entity the argument stands for, null when it has
// none; `resolved` tells whether the argument names an entity at all. An entity's
// own table answers without a read of the table or the entity.
Component* LuaGetEntityTransform(lua_State* L, int index, bool* resolved);

// rtti.RegisterLuaMethods(class name, table): registers the class's own native
// methods into the table; true when it had any. No results unless given two arguments.
int RegisterLuaMethods(lua_State* L);
