#pragma once
// Script tables of entities. A data script ("Data/Script/Utils/EntityGlue.lua")
// returns the glue table; "static_init" receives the entity and component-reference
// kind tags, "new" makes an entity's table (tag at element 1, the entity as a light
// userdata at element 2). It shares the object glue's state and live-object set, so
// an entity's table is detached like any object's when the entity dies. Thread of
// the main script state.
struct lua_State;
class Entity;

class EntityGlue {
 public:
  static constexpr const char* kScriptPath = "Data/Script/Utils/EntityGlue.lua";

  // Loads and runs the glue in `L` (the object glue's state) and calls its
  // "static_init"; installs the entity maker. Failures are logged on the Lua
  // channel and leave entities without tables; answers whether the glue is usable.
  static bool StaticInit(lua_State* L);
  // Calls "static_shutdown", drops the glue table and the maker.
  static void StaticShutdown();
  // The registry reference of the glue table; -2 without one.
  static int TableRef();
  // Entity::CreateScriptObject's work: the glue's "new" for the entity.
  static void CreateScriptObject(Entity* entity);
};
