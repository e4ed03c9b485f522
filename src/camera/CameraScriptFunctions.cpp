// The "game" library's camera functions (the players' cameras, hints on their
// chase cameras, visibility, shakes and the controllers' sensitivities) and the
// "debug" library's depth-of-field pair. Arguments are checked as ScriptArgs.h
// says; an entity without a camera controller does nothing too. Main thread.
#include "camera/CameraScriptFunctions.h"

#include <lua.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "camera/CameraManager.h"
#include "camera/CameraShakeData.h"
#include "camera/CoCamera.h"
#include "camera/CoCameraController.h"
#include "core/Log.h"
#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"
#include "world/Entity.h"
#include "world/SessionRules.h"
#include "world/GameSession.h"

// The players' cameras, hints, visibility and the depth-of-field pair.
void BindCameraPlayerFunctions();
// The test library's stick direction (InputDirectionScriptFunction.cpp).
void BindInputDirectionScriptFunction();

namespace {

// DoGlobalCameraShake(strength, duration [, fade-in, fade-out, frequency,
// rumble duration, rumble low, rumble high]): from the origin, unattenuated.
int DoGlobalCameraShake(lua_State* L) {
  // A refused argument makes the function return 0 results, which the script sees as no value; the
  // reason is reported through this object under the name given here.
  ScriptArgs a(L, "game.DoGlobalCameraShake");
  if (!a.CountIn(2, 8)) return 0;
  CameraShakeData data;
  RumbleData& rumble = data.m_controllerRumble;
  // A number that is not finite would carry into every camera's placement.
  if (!a.FloatAt(1, &data.m_strength) || !a.FloatAt(2, &data.m_duration) ||
      !a.FloatOr(3, 0.0f, &data.m_fadeInTime) || !a.FloatOr(4, 1.0f, &data.m_fadeOutTime) ||
      !a.FloatOr(5, 15.0f, &data.m_frequency) || !a.FloatOr(6, 0.0f, &rumble.m_duration) ||
      !a.FloatOr(7, 0.0f, &rumble.m_lowFrequencyStrength) ||
      !a.FloatOr(8, 0.0f, &rumble.m_highFrequencyStrength))
    return 0;
  data.m_innerOuterRange = {0.0f, 0.0f};
  rumble.m_priority = 0.5f;
  // Reached only once every argument has been read, so a call with one bad number shakes no camera
  // at all rather than shaking with a half-filled record.
  CameraManager::Instance().ShakeCamerasAt({0.0f, 0.0f, 0.0f}, data);
  return 0;
}

// One body for both sensitivities. The member pointer is a template argument, so each instance
// still has the plain signature Lua calls, and comparing the pointer picks the name used in
// reports.
template <float CoCameraController::*field>
int SetSensitivity(lua_State* L) {
  ScriptArgs a(L, field == &CoCameraController::m_rotationSensitivity
                      ? "game.SetCamRotationSensitivity"
                      : "game.SetCamMoveSensitivity");
  float value = 0.0f;
  if (!a.CountIn(2, 2)) return 0;
  Entity* entity = a.EntityAt(1);
  if (!entity || !a.FloatAt(2, &value)) return 0;
  CoCameraController* controller = CameraManager::FindController(entity);
  // The comma drops the result of Fail and returns 0, the number of Lua results.
  if (!controller) return a.Fail("the entity has no camera controller"), 0;
  controller->*field = value;
  return 0;
}

}  // namespace

// Binds its own table, then the player functions and the stick direction, so this one call covers
// all three sets.
void BindCameraScriptFunctions() {
  static const ScriptBinding kBindings[] = {
      {"game", "DoGlobalCameraShake", &DoGlobalCameraShake},
      {"game", "SetCamRotationSensitivity",
       &SetSensitivity<&CoCameraController::m_rotationSensitivity>},
      {"game", "SetCamMoveSensitivity",
       &SetSensitivity<&CoCameraController::m_movementSensitivity>},
  };
  BindScriptFunctions("camera", kBindings);
  BindCameraPlayerFunctions();
  BindInputDirectionScriptFunction();
}

namespace {

// "argument N: why", on the Lua channel once per function.
bool FailAt(const ScriptArgs& a, int index, const char* why) {
  // A longer reason is cut to fit, and snprintf still ends the text with a zero.
  char text[128];
  snprintf(text, sizeof text, "argument %d: %s", index, why);
  return a.Fail(text);
}

// A number argument that must be finite, named by its place when it is not.
bool NumberAt(const ScriptArgs& a, int index, float* out) {
  // Tests the type itself because lua_isnumber would also accept a string such as "12". On failure
  // the caller's variable is left unwritten.
  if (lua_type(a.L, index) != LUA_TNUMBER) return FailAt(a, index, "not a number");
  // The narrowing comes before the finite test on purpose: 1e39 is finite as a Lua number but
  // becomes infinity as a float, and is then refused.
  const float value = float(lua_tonumber(a.L, index));
  if (!std::isfinite(value)) return FailAt(a, index, "not a finite number");
  *out = value;
  return true;
}

// The fallback replaces only an argument that was not given; one that is present but wrong still
// fails the call.
bool NumberOr(const ScriptArgs& a, int index, float fallback, float* out) {
  if (!a.Given(index)) {
    *out = fallback;
    return true;
  }
  return NumberAt(a, index, out);
}

// An entity (an object or an entity name), named by its place when it is not.
Entity* EntityArg(const ScriptArgs& a, int index) {
  Entity* entity = LuaGetEntity(a.L, index);
  if (!entity) FailAt(a, index, "not an entity");
  return entity;
}

// Cannot fail, as any Lua value has a truth value. The number 0 and the empty string count as true
// in Lua, so passing 0 does not switch an option off.
bool BoolOr(const ScriptArgs& a, int index, bool fallback) {
  return a.Given(index) ? lua_toboolean(a.L, index) != 0 : fallback;
}

// Null when no session rules are active or the index is negative, so callers have to expect no
// player.
Entity* PlayerOfIndex(int index) {
  SessionRules* rules = SessionManager::Instance().GetActiveRules();
  return rules && index >= 0 ? rules->GetPlayerEntity(index) : nullptr;
}

// The player the script speaks for: the index "__currentPlayer" holds, else the
// local player's.
Entity* DefaultPlayer(lua_State* L) {
  // Pushes one value, which the pop below removes again; the argument indices the callers go on
  // using depend on the stack being level.
  lua_getglobal(L, "__currentPlayer");
  int index = -1;
  if (lua_type(L, -1) == LUA_TNUMBER) {
    const lua_Number n = lua_tonumber(L, -1);
    // Converting a double outside the int range is undefined, so the bounds come first; a NaN
    // fails both comparisons. A value of 1.9 becomes 1, while -3 leaves the index at -1 and so
    // selects the local player.
    if (n >= 0.0 && n < 2147483647.0) index = int(n);
  }
  lua_pop(L, 1);
  if (index < 0) index = SessionManager::Instance().GetLocalPlayerIndex();
  return PlayerOfIndex(index);
}

// An optional player index: absent, nil or negative is the default player; an
// index outside the list is no player. False (reported) for a bad argument.
bool OptionalPlayer(const ScriptArgs& a, int index, Entity** out) {
  *out = nullptr;
  // The result of this function tells whether the argument was usable, not whether a player was
  // found: it can be true with a null player.
  if (!a.Given(index)) {
    *out = DefaultPlayer(a.L);
    return true;
  }
  int value = 0;
  if (!a.IntAt(index, &value)) return false;
  *out = value < 0 ? DefaultPlayer(a.L) : PlayerOfIndex(value);
  return true;
}

// Reports one result even for a null entity, unlike PushEntityOrNothing, which then reports none.
// Scripts that count results can tell the two apart.
int PushEntity(lua_State* L, Entity* entity) {
  RTTIObjectGlue::PushToScript(entity, L);
  return 1;
}

// A camera or nothing at all.
int PushEntityOrNothing(lua_State* L, Entity* entity) { return entity ? PushEntity(L, entity) : 0; }

int GetCamera(lua_State* L) {
  ScriptArgs a(L, "game.GetCamera");
  Entity* player = nullptr;
  if (!a.CountIn(0, 1) || !OptionalPlayer(a, 1, &player)) return 0;
  // The player may still be null at this point, for example for an index outside the list; the
  // manager is asked all the same and one result is returned.
  return PushEntity(L, CameraManager::Instance().GetActiveCamera(player));
}

int GetDebugCamera(lua_State* L) {
  ScriptArgs a(L, "game.GetDebugCamera");
  if (!a.CountIn(0, 0)) return 0;
  return PushEntityOrNothing(L, CameraManager::Instance().GetDebugCamera());
}

int GetCameraOfType(lua_State* L) {
  ScriptArgs a(L, "game.GetCameraOfType");
  int index = 0, kind = 0;
  if (!a.CountIn(2, 2) || !a.IntAt(1, &index) || !a.IntAt(2, &kind)) return 0;
  // Not optional here: a negative index is outside the list like any other.
  Entity* player = PlayerOfIndex(index);
  if (!player) return 0;
  return PushEntity(L, CameraManager::Instance().GetPlayerCamera(player, kind));
}

// The kind is fixed at compile time. Any kind but the chase camera reports under the script
// camera's name, so a third instance would need its own name here.
template <int kind>
int GetCameraKind(lua_State* L) {
  ScriptArgs a(L, kind == kCAMERA_Chase ? "game.GetChaseCamera" : "game.GetScriptCamera");
  Entity* player = nullptr;
  if (!a.CountIn(0, 1) || !OptionalPlayer(a, 1, &player)) return 0;
  return PushEntityOrNothing(L, CameraManager::Instance().GetPlayerCamera(player, kind));
}

// The controller of the player's live chase camera, or null.
CoCameraController* ChaseController(Entity* player) {
  return CameraManager::FindController(
      CameraManager::Instance().GetPlayerCamera(player, kCAMERA_Chase));
}

// Reads the trailing [breakable [, field of view]] from `first` on.
bool HintOptions(const ScriptArgs& a, int first, bool* breakable, float* fieldOfView) {
  *breakable = BoolOr(a, first, false);
  // The truth value cannot fail, so only the field of view decides the result. With first = 5 the
  // options are arguments 5 and 6, and a missing field of view is passed on as 0.
  return NumberOr(a, first + 1, 0.0f, fieldOfView);
}

int CameraHintToPosition(lua_State* L) {
  ScriptArgs a(L, "game.CameraHintToPosition");
  vec3 at;
  bool breakable;
  float fov;
  // The checks stop at the first failure, so the uninitialised locals are used only after each has
  // been filled.
  if (!a.CountIn(4, 6) || !NumberAt(a, 1, &at.x) || !NumberAt(a, 2, &at.y) ||
      !NumberAt(a, 3, &at.z))
    return 0;
  Entity* player = EntityArg(a, 4);
  if (!player || !HintOptions(a, 5, &breakable, &fov)) return 0;
  // Without a chase camera controller the hint is dropped without a report, since the arguments
  // themselves were fine. This holds for the other hints as well.
  if (CoCameraController* c = ChaseController(player))
    c->StartHint(nullptr, at, vec3::kZero, false, false, fov, breakable);
  return 0;
}

int CameraHintFromPosition(lua_State* L) {
  ScriptArgs a(L, "game.CameraHintFromPosition");
  vec3 from;
  bool breakable;
  float fov;
  if (!a.CountIn(4, 6) || !NumberAt(a, 1, &from.x) || !NumberAt(a, 2, &from.y) ||
      !NumberAt(a, 3, &from.z))
    return 0;
  Entity* player = EntityArg(a, 4);
  if (!player || !HintOptions(a, 5, &breakable, &fov)) return 0;
  // The player's own entity is the target here and the zero vector only fills the unused target
  // position. The fifth argument is true in just the two hints that pass a source position.
  if (CoCameraController* c = ChaseController(player))
    c->StartHint(player, vec3::kZero, from, false, true, fov, breakable);
  return 0;
}

int CameraHintFromPositionToPosition(lua_State* L) {
  ScriptArgs a(L, "game.CameraHintFromPositionToPosition");
  vec3 from, to;
  bool breakable;
  float fov;
  if (!a.CountIn(7, 9)) return 0;
  // Lets one loop fill both points in argument order: argument 4 is i = 3 and lands in to.x.
  float* values[] = {&from.x, &from.y, &from.z, &to.x, &to.y, &to.z};
  for (int i = 0; i < 6; ++i)
    if (!NumberAt(a, i + 1, values[i])) return 0;
  Entity* player = EntityArg(a, 7);
  if (!player || !HintOptions(a, 8, &breakable, &fov)) return 0;
  if (CoCameraController* c = ChaseController(player))
    c->StartHint(nullptr, to, from, true, true, fov, breakable);
  return 0;
}

int CameraHintFromSourceCamera(lua_State* L) {
  ScriptArgs a(L, "game.CameraHintFromSourceCamera");
  if (!a.CountIn(2, 4)) return 0;
  Entity* source = EntityArg(a, 1);
  // The player is looked at only when the source was good, so a call with two bad entities reports
  // the first one only.
  Entity* player = source ? EntityArg(a, 2) : nullptr;
  float blend = 1.0f;
  if (!player || !NumberOr(a, 4, 1.0f, &blend)) return 0;
  if (CoCameraController* c = ChaseController(player))
    c->StartHintFromCamera(source, BoolOr(a, 3, false), blend);
  return 0;
}

int CameraHintSecondary(lua_State* L) {
  ScriptArgs a(L, "game.CameraHintSecondary");
  if (!a.CountIn(2, 3)) return 0;
  Entity* target = EntityArg(a, 1);
  Entity* player = target ? EntityArg(a, 2) : nullptr;
  if (!player) return 0;
  if (CoCameraController* c = ChaseController(player))
    c->StartHint(target, vec3::kZero, vec3::kZero, false, false, 0.0f, BoolOr(a, 3, false));
  return 0;
}

// Shared by the two calls that take a player and nothing else; the member function to run is the
// template argument, and it also picks the name for reports.
template <void (CoCameraController::*apply)()>
int OnChaseController(lua_State* L) {
  ScriptArgs a(L, apply == &CoCameraController::ClearHint ? "game.CameraHintClear"
                                                          : "game.CameraSnapToIdeal");
  if (!a.CountIn(1, 1)) return 0;
  Entity* player = EntityArg(a, 1);
  if (!player) return 0;
  if (CoCameraController* c = ChaseController(player)) (c->*apply)();
  return 0;
}

int IsEntityVisible(lua_State* L) {
  ScriptArgs a(L, "game.IsEntityVisible");
  if (!a.CountIn(2, 3)) return 0;
  Entity* entity = EntityArg(a, 1);
  Entity* player = entity ? EntityArg(a, 2) : nullptr;
  if (!player) return 0;
  // This machine's camera differs from every other peer's: in a network game
  // an answer from it would split the simulation.
  if (SessionManager::Instance().IsNetworkGame()) {
    // The exchange returns the old value, so exactly one caller sees false and logs, even with
    // several threads; a script asking every frame does not flood the log.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
      LOG_WARN(kLogCh_Lua,
               "game.IsEntityVisible: answers false in a network game (cameras differ per peer)");
    lua_pushboolean(L, 0);
    return 1;
  }
  // Stays false when the player has no active camera or the entity yields no sphere, so valid
  // arguments always give a boolean.
  bool visible = false;
  Sphere sphere;
  CoCamera* camera = CameraManager::Instance().GetActiveCameraComponent(player);
  if (camera && CameraManager::GetEntitySphere(entity, &sphere)) {
    CameraView view;
    camera->GetView(view);
    // A true third argument selects the plain view test; left out or false, the unobstructed test
    // is used.
    visible = BoolOr(a, 3, false) ? CameraView::IsSphereVisible(sphere, view)
                                  : CameraView::IsSphereVisibleUnobstructed(sphere, view);
  }
  lua_pushboolean(L, visible);
  return 1;
}

CoCamera* DebugCameraComponent() {
  return CameraManager::FindCamera(CameraManager::Instance().GetDebugCamera());
}

int SetCameraDOFParams(lua_State* L) {
  ScriptArgs a(L, "debug.SetCameraDOFParams");
  float v[5];
  if (!a.CountIn(5, 5)) return 0;
  // All five numbers are read before the first setter runs, so a bad fifth argument leaves the
  // camera wholly unchanged.
  for (int i = 0; i < 5; ++i)
    if (!NumberAt(a, i + 1, &v[i])) return 0;
  CoCamera* camera = DebugCameraComponent();
  if (!camera) return 0;
  // Each value only when above 0: 0 keeps the camera's own.
  if (v[0] > 0.0f) camera->SetDOFNearPlane(v[0]);
  if (v[1] > 0.0f) camera->SetDOFFarPlane(v[1]);
  if (v[2] > 0.0f) camera->SetDOFFocusPlane(v[2]);
  if (v[3] > 0.0f) camera->SetDOFFocusedRange(v[3]);
  if (v[4] > 0.0f) camera->SetDOFBlurScale(v[4]);
  return 0;
}

int GetCameraDOFParams(lua_State* L) {
  ScriptArgs a(L, "debug.GetCameraDOFParams");
  if (!a.CountIn(0, 0)) return 0;
  CoCamera* camera = DebugCameraComponent();
  if (!camera) return 0;
  // Room for the worst case: the largest float printed with %f takes 46 characters, 47 with a
  // sign, so five of them with four commas and the ending zero need 240.
  char text[256];
  // One string in the argument order of SetCameraDOFParams; a script has to split it at the commas
  // before passing the values back.
  snprintf(text, sizeof text, "%f,%f,%f,%f,%f", double(camera->GetDOFNearPlane()),
           double(camera->GetDOFFarPlane()), double(camera->GetDOFFocusPlane()),
           double(camera->GetDOFFocusedRange()), double(camera->GetDOFBlurScale()));
  lua_pushstring(L, text);
  return 1;
}

}  // namespace

// Called by BindCameraScriptFunctions. The templated entries name their camera kind or controller
// method here, which is what tells the instances apart.
void BindCameraPlayerFunctions() {
  static const ScriptBinding kBindings[] = {
      {"game", "GetCamera", &GetCamera},
      {"game", "GetDebugCamera", &GetDebugCamera},
      {"game", "GetCameraOfType", &GetCameraOfType},
      {"game", "GetChaseCamera", &GetCameraKind<kCAMERA_Chase>},
      {"game", "GetScriptCamera", &GetCameraKind<kCAMERA_Scripted>},
      {"game", "CameraHintToPosition", &CameraHintToPosition},
      {"game", "CameraHintFromPosition", &CameraHintFromPosition},
      {"game", "CameraHintFromPositionToPosition", &CameraHintFromPositionToPosition},
      {"game", "CameraHintFromSourceCamera", &CameraHintFromSourceCamera},
      {"game", "CameraHintSecondary", &CameraHintSecondary},
      {"game", "CameraHintClear", &OnChaseController<&CoCameraController::ClearHint>},
      {"game", "CameraSnapToIdeal", &OnChaseController<&CoCameraController::SnapToIdeal>},
      {"game", "IsEntityVisible", &IsEntityVisible},
      {"debug", "SetCameraDOFParams", &SetCameraDOFParams},
      {"debug", "GetCameraDOFParams", &GetCameraDOFParams},
  };
  BindScriptFunctions("camera players", kBindings);
}
