// The "game" library's includer switch.
#include <lua.hpp>

#include "script/RTTIObjectGlue.h"
#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"
#include "world/Entity.h"
#include "world/components/CoIncluder.h"

namespace {

// EnableIncluder(entity, enabled): only nil and false disable.
int EnableIncluder(lua_State* L) {
  // The exact count matters: with the flag left out, lua_toboolean would read the absent slot as
  // false and switch the includer off.
  if (lua_gettop(L) != 2) return 0;
  auto* entity = static_cast<Entity*>(LuaGetRTTIObject(L, 1, Entity::StaticType()));
  if (!entity) return 0;
  // By Lua's truth rule a flag of 0 enables. An entity without the component is passed over
  // silently.
  if (auto* includer = entity->GetComponent<CoIncluder>()) includer->m_active = lua_toboolean(L, 2);
  return 0;
}

}  // namespace

void BindLevelScriptFunctions() {
  // Static storage, so the rows outlive this call.
  static const ScriptBinding kBindings[] = {
      {"game", "EnableIncluder", &EnableIncluder},
  };
  BindScriptFunctions("level", kBindings);
}
