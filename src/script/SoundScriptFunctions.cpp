// The script side of sound emitters (the four methods of emitter objects and the
// "sound" library's MuteEmitter) and the "sound" library's play, bleeping,
// group, memory and microphone functions. Each checks its own argument count and does nothing on a
// mismatch; none raises a script error.
#include <iterator>

#include <lua.hpp>

#include "audio/SoundManager.h"
#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/components/CoSoundEmitter.h"

namespace {

// Too many arguments is as wrong as too few.
constexpr int kMaxArguments = 100;

// Gives the emitter a method was called on, or null when the call is to be ignored. Surplus
// arguments are tolerated: with needed at 3, counts from 3 to 99 pass and the rest are never read.
// The cast relies on the lookup having been asked for the emitter type, and callers must test for
// null before they use the result.
CoSoundEmitter* EmitterArgument(lua_State* L, int needed) {
  const int count = lua_gettop(L);
  if (count < needed || count >= kMaxArguments) return nullptr;
  RTTIObject* object = LuaGetRTTIObject(L, 1, CoSoundEmitter::StaticType());
  return static_cast<CoSoundEmitter*>(object);
}

// All three arguments are needed even to switch on, though the third, handed to StopSound, is read
// only when switching off.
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

// Takes the entity rather than the emitter and finds the component itself. The count must be
// exactly two here, unlike in the emitter methods, which let extra arguments through. An entity
// without an emitter is left alone.
int MuteEmitter(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  RTTIObject* object = LuaGetRTTIObject(L, 1, Entity::StaticType());
  if (!object) return 0;
  CoSoundEmitter* emitter = static_cast<Entity*>(object)->GetComponent<CoSoundEmitter>();
  if (emitter) emitter->SetMute(lua_toboolean(L, 2) != 0);
  return 0;
}

int LoadGroup(lua_State* L) {
  // The second argument (once "load now") is read and has no meaning here.
  const int count = lua_gettop(L);
  // One or two arguments pass, but only the first reaches the manager, so a call with a group and
  // true does the same as one with the group alone.
  if (count < 1 || count > 2) return 0;
  Name group;
  LuaGetNameInto(L, 1, &group);
  SoundManager::Instance().LoadGroup(group);
  return 0;
}

int UnloadGroup(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  Name group;
  LuaGetNameInto(L, 1, &group);
  SoundManager::Instance().UnloadGroup(group);
  return 0;
}

// Arguments are neither counted nor read, so a call with any number of them goes through.
int UnloadPendingUnloads(lua_State*) {
  SoundManager::Instance().UnloadPendingGroups(false);
  return 0;
}

int StopAllSounds(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  SoundManager::Instance().StopAllSounds();
  return 0;
}

// Starts the cue first and adjusts the volume afterwards through the handle, since PlayCue is
// given none. If the handle resolves to no sound, the volume is dropped.
int PlaySound(lua_State* L) {
  const int count = lua_gettop(L);
  if (count < 1 || count > 2) return 0;
  SoundCue cue;
  LuaGetNameInto(L, 1, &cue.name);
  const SoundHandle handle = SoundManager::Instance().PlayCue(cue, false);
  // -1 stands for no volume given and leaves the level as PlayCue set it. A negative number from
  // the script is treated the same way, while 0 is a real volume and is applied.
  const float volume = count == 2 ? LuaGetFloat(L, 2) : -1.f;
  if (volume >= 0.f)
    if (SoundInstance* sound = handle.Resolve()) sound->SetVolume(volume);
  return 0;
}

// The cue name comes first and the entity second. The position is read once, at the call, and
// handed over as a plain vector, so the sound does not follow an entity that moves later. Without
// a transform nothing starts.
int PlaySound3D(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  RTTIObject* object = LuaGetRTTIObject(L, 2, Entity::StaticType());
  if (!object) return 0;
  auto* transform =
      static_cast<CoTransform*>(static_cast<Entity*>(object)->GetKnownComponent(kKC_Transform));
  if (!transform) return 0;
  SoundCue cue;
  LuaGetNameInto(L, 1, &cue.name);
  SoundManager::Instance().PlayCueAt(cue, transform->GetWorldPosition(), false);
  return 0;
}

int EnableBleeping(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  SoundManager::Instance().EnableBleeping(lua_toboolean(L, 1) != 0);
  return 0;
}

// With a wrong argument count no value is returned, which a script assigning the result sees as
// nil rather than false.
int IsBleepingEnabled(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  lua_pushboolean(L, SoundManager::Instance().IsBleepingEnabled());
  return 1;
}

int GetNumStreams(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  // A constant, but still pushed as a number so that scripts can compare or print it.
  lua_pushnumber(L, 0);
  return 1;
}

int GetTotalMemory(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  // When the lockstep check answers yes, the script gets 0 instead of the manager's figure, so its
  // logic cannot branch on a number that may differ between peers.
  lua_pushnumber(L, SoundScriptAsksInLockstep("sound.GetTotalMemory")
                        ? 0.0
                        : lua_Number(SoundManager::Instance().KitMemory()));
  return 1;
}

// The microphone opens only where the configuration's "soundRecording" allows it.
int StartRecording(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  SoundManager::Instance().StartRecording();
  return 0;
}

int StopRecording(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  SoundManager::Instance().StopRecording();
  return 0;
}

}  // namespace

// Emitter methods are bound to the component type, the other functions to the library by name.
// Both tables are static, so pointers to them stay valid after this returns. A new function needs
// a row here before scripts can reach it.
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
      {"sound", "LoadGroup", &LoadGroup},
      {"sound", "UnloadGroup", &UnloadGroup},
      {"sound", "UnloadPendingUnloads", &UnloadPendingUnloads},
      {"sound", "StopAllSounds", &StopAllSounds},
      {"sound", "PlaySound", &PlaySound},
      {"sound", "PlaySound3D", &PlaySound3D},
      {"sound", "EnableBleeping", &EnableBleeping},
      {"sound", "IsBleepingEnabled", &IsBleepingEnabled},
      {"sound", "GetNumStreams", &GetNumStreams},
      {"sound", "GetTotalMemory", &GetTotalMemory},
      {"sound", "StartRecording", &StartRecording},
      {"sound", "StopRecording", &StopRecording},
  };
  BindScriptFunctions("sound", kBindings);
  BindSoundMixScriptFunctions();
}
