// The "hud" library: the local player's heads-up display slots. Each function
// does nothing without a local player display or with a wrong argument count;
// a priority outside the four slots is refused with a "Lua" line.
#include "rules/RulesScriptFunctions.h"

#include <lua.hpp>

#include "core/LineCode.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "rules/HUD.h"

namespace {

// The priority argument (kLCP_Script when absent or nil); false when refused.
bool PriorityAt(const ScriptArgs& args, int index, int* out) {
  if (!args.IntOr(index, kLCP_Script, out)) return false;
  if (*out < 0 || *out >= HUD::kSlotCount) return args.Fail("priority outside 0 to 3");
  return true;
}

int DisplayLineCode(lua_State* L) {
  ScriptArgs args(L, "hud.DisplayLineCode");
  if (!args.CountIn(1, 3)) return 0;
  HUD* hud = GetLocalPlayerHUD();
  if (!hud) return 0;
  const bool voice = args.Given(2) ? lua_toboolean(L, 2) != 0 : true;
  int priority = kLCP_Script;
  if (!PriorityAt(args, 3, &priority)) return 0;
  int code = -1;
  LineCode::FromText(code, lua_tostring(L, 1));
  hud->DisplayLineCode(priority, code, voice);
  return 0;
}

int DisplayLineCodeWithDuration(lua_State* L) {
  ScriptArgs args(L, "hud.DisplayLineCodeWithDuration");
  if (!args.CountIn(2, 3)) return 0;
  HUD* hud = GetLocalPlayerHUD();
  if (!hud) return 0;
  float duration = 0.f;
  int priority = kLCP_Script;
  if (!args.FloatAt(2, &duration) || !PriorityAt(args, 3, &priority)) return 0;
  hud->ClearSlot(priority);
  return 0;
}

int DisplayText(lua_State* L) {
  ScriptArgs args(L, "hud.DisplayText");
  if (!args.CountIn(1, 3)) return 0;
  HUD* hud = GetLocalPlayerHUD();
  if (!hud) return 0;
  int priority = kLCP_Script;
  if (!PriorityAt(args, 3, &priority)) return 0;
  hud->ClearSlot(priority);
  return 0;
}

int ClearLineCodeDisplay(lua_State* L) {
  ScriptArgs args(L, "hud.ClearLineCodeDisplay");
  if (!args.CountIn(0, 1)) return 0;
  HUD* hud = GetLocalPlayerHUD();
  if (!hud) return 0;
  if (!args.Given(1)) {
    hud->ClearAllSlots();
    return 0;
  }
  int slot = 0;
  if (!args.IntAt(1, &slot)) return 0;
  if (slot == HUD::kSlotCount) hud->ClearAllSlots();
  else if (slot < 0 || slot > HUD::kSlotCount) args.Fail("priority outside 0 to 3");
  else hud->ClearSlot(slot);
  return 0;
}

}  // namespace

void BindHudScriptFunctions() {
  static const ScriptBinding kBindings[] = {
      {"hud", "DisplayLineCode", &DisplayLineCode},
      {"hud", "DisplayLineCodeWithDuration", &DisplayLineCodeWithDuration},
      {"hud", "DisplayText", &DisplayText},
      {"hud", "ClearLineCodeDisplay", &ClearLineCodeDisplay},
  };
  BindScriptFunctions("hud", kBindings);
}
