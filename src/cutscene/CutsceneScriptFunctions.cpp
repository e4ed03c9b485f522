// The "game" library's cutscene functions. A wrong argument count or an entity
// that does not resolve does nothing; nothing is ever raised.
#include "cutscene/CutsceneScriptFunctions.h"

#include <lua.hpp>

#include "cutscene/CoCutsceneTrigger.h"
#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptCatalogue.h"
#include "world/Entity.h"

namespace {

Entity* CutsceneEntityArg(lua_State* L, int index) {
  return static_cast<Entity*>(LuaGetRTTIObject(L, index, Entity::StaticType()));
}

// BindEntityToCutsceneTrigger(triggerEntity, entity, alias).
int BindEntityToCutsceneTrigger(lua_State* L) {
  if (lua_gettop(L) != 3) return 0;
  Entity* triggerEntity = CutsceneEntityArg(L, 1);
  Entity* entity = CutsceneEntityArg(L, 2);
  if (!triggerEntity || !entity) return 0;
  const Name alias(LuaGetString(L, 3));
  if (auto* trigger = triggerEntity->GetComponent<CoCutsceneTrigger>())
    trigger->BindEntity(entity, alias);
  return 0;
}

}  // namespace

void BindCutsceneScriptFunctions() {
  static const ScriptBinding kBindings[] = {
      {"game", "BindEntityToCutsceneTrigger", &BindEntityToCutsceneTrigger},
  };
  BindScriptFunctions("cutscenes", kBindings);
}
