// The "game" library's character physics switches: SetToPhysStatic and
// SetTeammateCollisionDisabled. Both take exactly two arguments, an entity and
// a flag (nil and false are false), and do nothing for another count or an
// entity without character physics.
#include <lua.hpp>

#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"
#include "world/CoPhysicsCharacter.h"
#include "world/Entity.h"

namespace {

CoPhysicsCharacter* CharacterArg(lua_State* L, const char* function) {
  ScriptArgs args(L, function);
  if (!args.CountIn(2, 2) || lua_isnil(L, 1)) return nullptr;
  return GetPhysicsCharacter(args.EntityAt(1));
}

int SetToPhysStatic(lua_State* L) {
  CoPhysicsCharacter* character = CharacterArg(L, "game.SetToPhysStatic");
  if (!character || !character->GetStateMachine()) return 0;
  if (lua_toboolean(L, 2))
    character->GetStateMachine()->GotoState<CoPhysicsCharacter::PhysStatic>();
  else character->GetStateMachine()->GotoState<CoPhysicsCharacter::PhysOnGround>();
  return 0;
}

int SetTeammateCollisionDisabled(lua_State* L) {
  CoPhysicsCharacter* character = CharacterArg(L, "game.SetTeammateCollisionDisabled");
  if (character) character->SetTeammateCollisionDisabled(lua_toboolean(L, 2) != 0);
  return 0;
}

}  // namespace

void BindCharacterScriptFunctions() {
  static const ScriptBinding kBindings[] = {
      {"game", "SetToPhysStatic", &SetToPhysStatic},
      {"game", "SetTeammateCollisionDisabled", &SetTeammateCollisionDisabled},
  };
  BindScriptFunctions("game", kBindings);
}
