// The script side of sound emitters: the four methods of emitter objects and the
// "sound" library's MuteEmitter. Each checks its own arguments and does nothing
// on a mismatch; none raises a script error or returns a result.
#include <iterator>

#include <lua.hpp>

#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"
#include "world/Entity.h"
#include "world/components/CoSoundEmitter.h"

namespace {

// Too many arguments is as wrong as too few.
constexpr int kMaxArguments = 100;

CoSoundEmitter* EmitterArgument(lua_State* L, int needed) {
  const int count = lua_gettop(L);
  if (count < needed || count >= kMaxArguments) return nullptr;
  RTTIObject* object = LuaGetRTTIObject(L, 1, CoSoundEmitter::StaticType());
  return static_cast<CoSoundEmitter*>(object);
}

int EmitterEnable(lua_State* L) {
  CoSoundEmitter* emitter = EmitterArgument(L, 3);
  if (!emitter) return 0;
  const bool enabled = lua_toboolean(L, 2) != 0;
  emitter->SetEnabled(enabled);
  if (!enabled) emitter->StopSound(lua_toboolean(L, 3) != 0);
  return 0;
}

int EmitterSetParameter(lua_State* L) {
  CoSoundEmitter* emitter = EmitterArgument(L, 3);
  if (!emitter) return 0;
  Name parameter;
  LuaGetNameInto(L, 2, &parameter);
  emitter->SetParameter(parameter, LuaGetFloat(L, 3));
  return 0;
}

int EmitterSetSoundCue(lua_State* L) {
  CoSoundEmitter* emitter = EmitterArgument(L, 2);
  if (!emitter) return 0;
  Name cue;
  LuaGetNameInto(L, 2, &cue);
  emitter->SetSoundCue(cue);
  return 0;
}

int EmitterSetMute(lua_State* L) {
  CoSoundEmitter* emitter = EmitterArgument(L, 2);
  if (!emitter) return 0;
  emitter->SetMute(lua_toboolean(L, 2) != 0);
  return 0;
}

int MuteEmitter(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  RTTIObject* object = LuaGetRTTIObject(L, 1, Entity::StaticType());
  if (!object) return 0;
  CoSoundEmitter* emitter = static_cast<Entity*>(object)->GetComponent<CoSoundEmitter>();
  if (emitter) emitter->SetMute(lua_toboolean(L, 2) != 0);
  return 0;
}

}  // namespace

void BindSoundScriptFunctions() {
  static const ScriptMethod kMethods[] = {
      {"Enable", &EmitterEnable},
      {"SetParameter", &EmitterSetParameter},
      {"SetSoundCue", &EmitterSetSoundCue},
      {"SetMute", &EmitterSetMute},
  };
  CoSoundEmitter::BindScriptMethods(kMethods, int(std::size(kMethods)));
  static const ScriptBinding kBindings[] = {
      {"sound", "MuteEmitter", &MuteEmitter},
  };
  BindScriptFunctions("sound", kBindings);
}
