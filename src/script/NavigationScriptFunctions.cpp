// The "game" library's navigation goal: SetNavigationGoal and ClearNavigationGoal
// act on the active game's rules' navigation tracker and do nothing without one,
// or with a wrong argument count. A goal that is not three finite numbers is
// refused with a "Lua" line. SetDynamicPathObstructionActive turns a path
// obstruction on or off; with any other argument count it does nothing.
#include <lua.hpp>

#include "script/RTTIObjectGlue.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"
#include "world/SessionRules.h"
#include "world/GameSession.h"
#include "world/NavigationTracker.h"
#include "world/nav/CoPathObstruction.h"

namespace {

NavigationTracker* ActiveTracker() {
  SessionRules* rules = SessionManager::Instance().GetActiveRules();
  return rules ? rules->GetNavigationTracker() : nullptr;
}

int SetNavigationGoal(lua_State* L) {
  ScriptArgs args(L, "game.SetNavigationGoal");
  if (!args.CountIn(3, 3)) return 0;
  for (int i = 1; i <= 3; ++i)
    if (lua_type(L, i) != LUA_TNUMBER) return (void)args.Fail("the goal is not three numbers"), 0;
  vec3 goal;
  if (!args.Vec3At(1, &goal)) return 0;
  if (NavigationTracker* tracker = ActiveTracker()) tracker->SetGoal(goal);
  return 0;
}

int ClearNavigationGoal(lua_State* L) {
  ScriptArgs args(L, "game.ClearNavigationGoal");
  if (!args.CountIn(0, 0)) return 0;
  if (NavigationTracker* tracker = ActiveTracker()) tracker->ClearGoal();
  return 0;
}

int SetDynamicPathObstructionActive(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  RTTIObject* object = LuaGetRTTIObject(L, 1, CoPathObstruction::StaticType());
  if (!object) return 0;
  static_cast<CoPathObstruction*>(object)->SetActive(lua_toboolean(L, 2) != 0);
  return 0;
}

}  // namespace

void BindNavigationScriptFunctions() {
  static const ScriptBinding kBindings[] = {
      {"game", "SetNavigationGoal", &SetNavigationGoal},
      {"game", "ClearNavigationGoal", &ClearNavigationGoal},
      {"game", "SetDynamicPathObstructionActive", &SetDynamicPathObstructionActive},
  };
  BindScriptFunctions("game", kBindings);
}
