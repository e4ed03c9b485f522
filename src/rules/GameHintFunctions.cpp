// The "game" library's hint functions: they reach the hints of the active game
// session's rules. A wrong argument count, an unknown name or no session does
// nothing; nothing is ever raised.
#include "rules/RulesScriptFunctions.h"

#include <lua.hpp>

#include "script/LuaHostServices.h"
#include "script/ScriptCatalogue.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"

namespace {

HintSystem* ActiveHints() {
  GameRules* rules = GameRules::Active();
  return rules ? &rules->GetHints() : nullptr;
}

// Runs `apply` on the active hints with the single argument as the hint name.
template <void (HintSystem::*apply)(const Name&)>
int WithHintName(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  HintSystem* hints = ActiveHints();
  if (!hints) return 0;
  Name name;
  LuaGetNameInto(L, 1, &name);
  if (!name.IsEmpty()) (hints->*apply)(name);
  return 0;
}

int DisableAllHints(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  if (HintSystem* hints = ActiveHints()) hints->DisableAllHints();
  return 0;
}

}  // namespace

void BindGameHintFunctions() {
  static const ScriptBinding kBindings[] = {
      {"game", "EnableHint", &WithHintName<&HintSystem::EnableHint>},
      {"game", "DisableHint", &WithHintName<&HintSystem::DisableHint>},
      {"game", "DisableAllHints", &DisableAllHints},
      {"game", "ActivateHintOnce", &WithHintName<&HintSystem::ActivateHintOnce>},
  };
  BindScriptFunctions("game hints", kBindings);
}
