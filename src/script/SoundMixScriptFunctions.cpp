// The "sound" library's mute, duck and distant-occlusion functions and the
// "music" library. Each checks its own argument count and does nothing on a
// mismatch; none raises a script error. Questions about the local sound device
// asked from inside a lockstep world's tick answer as with the sound off: every
// peer must get the same answer.
#include <cmath>

#include <lua.hpp>

#include "audio/MusicPlayer.h"
#include "audio/SoundManager.h"
#include "core/Log.h"
#include "script/AttributeBridge.h"
#include "script/LuaHostServices.h"
#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"
#include "world/SimWorld.h"

namespace {

// Made at each call: a name kept to the exit would count as memory left behind.
Name MasterCategory() { return Name::Static("Master"); }
// Both music.Mute and music.IsMuted go through this name, so they act on the same category.
Name MusicCategory() { return Name::Static("music"); }

// True inside a world's tick, where a device's answer would split the peers.
bool AsksInLockstep(const char* function) {
  if (!SimWorld::GetTickingWorld()) return false;
  // One flag serves all callers: only the first function that asks inside a tick is named in the
  // log, and later ones get their answer without a warning.
  static bool told = false;
  if (!told) {
    told = true;
    LOG_WARN(kLogCh_Sound, "%s inside a world's tick answers as with the sound off", function);
  }
  return true;
}

int SoundIsMuted(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  // The lockstep test stands first so that && skips the sound manager inside a tick; the script
  // then gets false on every peer.
  const bool muted = !AsksInLockstep("sound.IsMuted") &&
                     SoundManager::Instance().IsCategoryMuted(MasterCategory());
  lua_pushboolean(L, muted);
  return 1;
}

int SoundMute(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  // Lua's truth rules apply: nil and false unmute, while anything else mutes, the number 0
  // included.
  SoundManager::Instance().SetCategoryMuted(MasterCategory(), lua_toboolean(L, 1) != 0);
  return 0;
}

int IsCategoryMuted(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  Name category;
  LuaGetNameInto(L, 1, &category);
  lua_pushboolean(L, SoundManager::Instance().IsCategoryMuted(category));
  return 1;
}

int MuteCategory(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  Name category;
  LuaGetNameInto(L, 1, &category);
  SoundManager::Instance().SetCategoryMuted(category, lua_toboolean(L, 2) != 0);
  return 0;
}

// (volume, seconds, name, ...) -> the duck's id + 1 as a light userdata: id 0
// would otherwise be a null pointer.
int DuckCategories(lua_State* L) {
  const int count = lua_gettop(L);
  // Volume, seconds and at least one category name are required.
  if (count < 3) return 0;
  const float volume = LuaGetFloat(L, 1), seconds = LuaGetFloat(L, 2);
  // Stops NaN and infinities before they reach the sound manager; the script gets no id back.
  if (!std::isfinite(volume) || !std::isfinite(seconds)) {
    LOG_WARN(kLogCh_Sound, "DuckCategories: volume %g, seconds %g: ignored", double(volume),
             double(seconds));
    return 0;
  }
  // Parallel arrays: volumes[i] belongs to categories[i]. A call with 0.5, 2, "a", "b" gives two
  // names and the volumes 0.5 and 0.5.
  Array<Name> categories(kMem_Temp1);
  Array<float> volumes(kMem_Temp1);
  for (int i = 3; i <= count; ++i) {
    Name name;
    // The type test keeps numbers from being taken as names. An argument that is no string still
    // adds an entry, with a default Name.
    if (lua_type(L, i) == LUA_TSTRING) LuaGetNameInto(L, i, &name);
    categories.Add(name);
    volumes.Add(volume);
  }
  // If the manager leaves the id at -1, the result is -1 + 1 = 0, a null pointer, which
  // UnDuckCategories ignores.
  int32_t id = -1;
  SoundManager::Instance().DuckCategories(categories, id, volumes, seconds);
  // Widened before the addition, so with 64-bit pointers the largest 32-bit id cannot overflow.
  lua_pushlightuserdata(L, reinterpret_cast<void*>(intptr_t(id) + 1));
  return 1;
}

int UnDuckCategories(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  intptr_t word = 0;
  if (lua_type(L, 1) == LUA_TLIGHTUSERDATA || lua_type(L, 1) == LUA_TUSERDATA)
    word = reinterpret_cast<intptr_t>(lua_touserdata(L, 1));
  else return 0;
  // Ids came out one up; anything else names no duck.
  if (word <= 0 || word > intptr_t(INT32_MAX)) return 0;
  // Reverses the shift made by DuckCategories: word 1 is id 0, word 8 is id 7.
  int32_t id = int32_t(word - 1);
  SoundManager::Instance().UnduckCategories(id);
  return 0;
}

int SetDistantOcclussion(lua_State* L) {
  if (lua_gettop(L) != 3) return 0;
  // lua_isnumber also accepts strings that convert, such as "10". Other values end the call
  // without a log line, unlike the non-finite numbers below.
  for (int i = 1; i <= 3; ++i)
    if (!lua_isnumber(L, i)) return 0;
  const float start = LuaGetFloat(L, 1), end = LuaGetFloat(L, 2), maximum = LuaGetFloat(L, 3);
  if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(maximum)) {
    LOG_WARN(kLogCh_Sound, "SetDistantOcclussion %g %g %g: ignored", double(start), double(end),
             double(maximum));
    return 0;
  }
  SoundManager::Instance().SetDistantOcclusion(start, end, maximum);
  return 0;
}

int MusicSetCurrent(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  char name[kResourceNameSize];
  LuaGetResourceName(1, L, name);
  // Starts as the null handle, so a name that yields no set fails the validity test below and the
  // current music stays as it is.
  RsHandle handle = kRsNullHandle;
  RsRef<MusicSet>::FromName(&handle, name, MusicSetDescriptor());
  if (!RsHandleIsValid(handle)) return 0;
  MusicPlayer::Instance().SetCurrent(RsRef<MusicSet>(handle), false);
  return 0;
}

int MusicIsAmbient(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  lua_pushboolean(L, !AsksInLockstep("music.IsAmbient") && MusicPlayer::Instance().IsAmbient());
  return 1;
}

int MusicIsPlaying(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  lua_pushboolean(L, !AsksInLockstep("music.IsPlaying") && MusicPlayer::Instance().IsPlaying());
  return 1;
}

int MusicGetTime(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  // The time is reported as 0 inside a tick, the number that goes with IsPlaying answering false
  // there.
  lua_pushnumber(L, AsksInLockstep("music.GetTime") ? 0.0 : MusicPlayer::Instance().GetTime());
  return 1;
}

int MusicGotoState(lua_State* L) {
  const int count = lua_gettop(L);
  if (count < 1 || count > 2) return 0;
  Name state;
  LuaGetNameInto(L, 1, &state);
  // The second argument is optional and counts as false when left out.
  MusicPlayer::Instance().GotoState(state, count == 2 && lua_toboolean(L, 2) != 0);
  return 0;
}

int MusicSetLoopPoints(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  MusicPlayer::Instance().SetLoopPoints(LuaGetFloat(L, 1), LuaGetFloat(L, 2));
  return 0;
}

int MusicMute(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  // Mutes through the sound manager's category and leaves the player alone, so the current set and
  // state are not changed by it.
  SoundManager::Instance().SetCategoryMuted(MusicCategory(), lua_toboolean(L, 1) != 0);
  return 0;
}

int MusicIsMuted(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  lua_pushboolean(L, SoundManager::Instance().IsCategoryMuted(MusicCategory()));
  return 1;
}

int MusicStop(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  // An empty reference stands for no set. It goes through the same call as music.SetCurrent, which
  // itself never passes an empty one because it returns early on an invalid handle.
  MusicPlayer::Instance().SetCurrent(RsRef<MusicSet>(), false);
  return 0;
}

int MusicSetParameter(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  Name parameter;
  LuaGetNameInto(L, 1, &parameter);
  MusicPlayer::Instance().SetParameter(parameter, LuaGetFloat(L, 2));
  return 0;
}

}  // namespace

// Gives other sound bindings the same test, and with it the same single warning: if one of them
// asks first, the functions here stay quiet.
bool SoundScriptAsksInLockstep(const char* function) { return AsksInLockstep(function); }

void BindSoundMixScriptFunctions() {
  static const ScriptBinding kBindings[] = {
      {"sound", "IsMuted", &SoundIsMuted},
      {"sound", "Mute", &SoundMute},
      {"sound", "IsCategoryMuted", &IsCategoryMuted},
      {"sound", "MuteCategory", &MuteCategory},
      {"sound", "DuckCategories", &DuckCategories},
      {"sound", "UnDuckCategories", &UnDuckCategories},
      {"sound", "SetDistantOcclussion", &SetDistantOcclussion},
      {"music", "SetCurrent", &MusicSetCurrent},
      {"music", "IsAmbient", &MusicIsAmbient},
      {"music", "IsPlaying", &MusicIsPlaying},
      {"music", "GetTime", &MusicGetTime},
      {"music", "GotoState", &MusicGotoState},
      {"music", "SetLoopPoints", &MusicSetLoopPoints},
      {"music", "Mute", &MusicMute},
      {"music", "IsMuted", &MusicIsMuted},
      {"music", "Stop", &MusicStop},
      {"music", "SetParameter", &MusicSetParameter},
  };
  // The array's length is deduced by the template overload, so a new row needs no count. This only
  // stores function pointers; the sound manager and the music player are first asked for when a
  // script calls a function.
  BindScriptFunctions("sound mix", kBindings);
}
