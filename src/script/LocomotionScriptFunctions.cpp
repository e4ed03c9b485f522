// The "game" library's locomotion and simple-action functions: the focus slots
// (SetFocus, ReleaseFocus, LookAt), the speed scaler and the makers of attach and
// turn actions. A wrong argument count, an entity that does not resolve or a
// number that is missing or not finite does nothing and leaves one "Lua" line.
#include <lua.hpp>

#include "script/RTTIObjectGlue.h"
#include "script/RttiLibrary.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"
#include "world/AttachAction.h"
#include "world/CoControllerAgent.h"
#include "world/CoLocomotion.h"
#include "world/Entity.h"
#include "world/TurnToAction.h"

namespace {

// A finite number at index; a string or any other type is refused.
bool NumberArg(const ScriptArgs& a, int index, float* out) {
  if (lua_type(a.L, index) != LUA_TNUMBER) return a.Fail("a number argument is not a number");
  return a.FloatAt(index, out);
}

// The entity at index, or null for nil; false when a given one does not resolve.
bool OptionalEntityArg(const ScriptArgs& a, int index, Entity** out) {
  *out = nullptr;
  if (!a.Given(index)) return true;
  *out = a.EntityAt(index);
  return *out != nullptr;
}

// A fresh action handed to the script: unclaimed until "AddAction" queues it.
int PushAction(lua_State* L, Action* action) {
  if (!action) {
    lua_pushnil(L);
    return 1;
  }
  AddUnclaimedScriptObject(action);
  RTTIObjectGlue::PushToScript(action, L);
  return 1;
}

int SetFocus(lua_State* L) {
  ScriptArgs a(L, "game.SetFocus");
  if (!a.CountIn(2, 5)) return 0;
  Entity* entity = a.EntityAt(1);
  Entity* target = nullptr;
  if (!entity || !OptionalEntityArg(a, 2, &target)) return 0;
  vec3 offset{0.f, 0.f, 0.f};
  for (int i = 3; i <= a.Count(); ++i)
    if (!NumberArg(a, i, &offset[i - 3])) return 0;
  CoLocomotion* locomotion = GetLocomotion(entity);
  if (!locomotion) return 0;
  int32_t slot = -1;
  locomotion->FocusOnEntity(slot, target, kFocusChannel_Body, 9, offset);
  if (slot < 0) return (void)a.Fail("the entity's focus slots are all taken"), 0;
  lua_pushnumber(L, lua_Number(slot));
  return 1;
}

int ReleaseFocus(lua_State* L) {
  ScriptArgs a(L, "game.ReleaseFocus");
  if (!a.CountIn(2, 2)) return 0;
  Entity* entity = a.EntityAt(1);
  float index = 0.f;
  if (!entity || !NumberArg(a, 2, &index)) return 0;
  CoLocomotion* locomotion = GetLocomotion(entity);
  // Out of range (and -1, the index of no slot) leaves every slot alone.
  if (locomotion && index >= 0.f && index < float(locomotion->GetFocusSlotCount()))
    locomotion->ReleaseFocus(int32_t(index));
  return 0;
}

int GetLocomotionSpeedScaler(lua_State* L) {
  ScriptArgs a(L, "game.GetLocomotionSpeedScaler");
  if (!a.CountIn(1, 1)) return 0;
  Entity* entity = a.EntityAt(1);
  if (!entity) return 0;
  CoLocomotion* locomotion = GetLocomotion(entity);
  lua_pushnumber(L, locomotion ? lua_Number(locomotion->GetSpeedScale()) : 0);
  return 1;
}

int AdjustLocomotionSpeedScaler(lua_State* L) {
  ScriptArgs a(L, "game.AdjustLocomotionSpeedScaler");
  if (!a.CountIn(2, 2)) return 0;
  Entity* entity = a.EntityAt(1);
  float delta = 0.f;
  // A NaN would stay in the sum for ever.
  if (!entity || !NumberArg(a, 2, &delta)) return 0;
  if (CoLocomotion* locomotion = GetLocomotion(entity)) locomotion->GetSpeedScaler().Add(delta);
  return 0;
}

int LookAt(lua_State* L) {
  ScriptArgs a(L, "game.LookAt");
  if (!a.CountIn(2, 3)) return 0;
  Entity* entity = a.EntityAt(1);
  Entity* target = nullptr;
  if (!entity || !OptionalEntityArg(a, 2, &target)) return 0;
  const bool urgent = a.Count() >= 3 && lua_toboolean(L, 3) != 0;
  CoControllerAgent* agent = GetControllerAgent(entity);
  CoLocomotion* locomotion = GetLocomotion(entity);
  if (!agent || !locomotion) return 0;
  locomotion->FocusOnEntity(agent->LookAtSlot(), target, kFocusChannel_Body, urgent ? 8 : 3,
                            vec3{0.f, 0.f, 0.f});
  return 0;
}

int CreateAttachAction(lua_State* L) {
  ScriptArgs a(L, "game.CreateAttachAction");
  if (!a.CountIn(2, 2)) return 0;
  Entity* target = a.EntityAt(1);
  if (!target) return 0;
  if (lua_type(L, 2) != LUA_TSTRING) return (void)a.Fail("the joint name is not a string"), 0;
  return PushAction(L, new (kMem_Entity) AttachAction(target, Name(lua_tostring(L, 2)),
                                                      vec3{0.f, 0.f, 0.f}, Euler{0.f, 0.f, 0.f}));
}

int CreateTurnToAction(lua_State* L) {
  ScriptArgs a(L, "game.CreateTurnToAction");
  if (!a.CountIn(1, 1)) return 0;
  Entity* target = a.EntityAt(1);
  if (!target) return 0;
  return PushAction(L, new (kMem_Entity) TurnToAction(target));
}

int CreateTurnToActionDirection(lua_State* L) {
  ScriptArgs a(L, "game.CreateTurnToActionDirection");
  if (!a.CountIn(3, 3)) return 0;
  vec3 direction;
  for (int i = 1; i <= 3; ++i)
    if (!NumberArg(a, i, &direction[i - 1])) return 0;
  auto* action = new (kMem_Entity) TurnToAction();
  action->m_isDirection = true;
  action->m_vector = direction;
  return PushAction(L, action);
}

}  // namespace

void BindLocomotionScriptFunctions() {
  static const ScriptBinding kBindings[] = {
      {"game", "SetFocus", &SetFocus},
      {"game", "ReleaseFocus", &ReleaseFocus},
      {"game", "GetLocomotionSpeedScaler", &GetLocomotionSpeedScaler},
      {"game", "AdjustLocomotionSpeedScaler", &AdjustLocomotionSpeedScaler},
      {"game", "LookAt", &LookAt},
      {"game", "CreateAttachAction", &CreateAttachAction},
      {"game", "CreateTurnToAction", &CreateTurnToAction},
      {"game", "CreateTurnToActionDirection", &CreateTurnToActionDirection},
  };
  BindScriptFunctions("game", kBindings);
}
