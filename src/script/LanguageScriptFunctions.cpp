// The languages as script sees them: the "game" library's SetLanguage,
// GetCurrentLanguage and GetLanguages, and the "debug" library's story
// functions and the leet switch that does nothing. Each checks its own
// argument count and does nothing on a mismatch; none raises a script error.
#include <lua.hpp>

#include "audio/LanguageManager.h"
#include "reflect/EnumRegistry.h"
#include "resources/RsRef.h"
#include "script/LuaHostServices.h"
#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"

namespace {

void PushLanguageName(lua_State* L, Languages language) {
  const char* name = EnumRegistry::NameOf(EnumRegistry::KeyOf<Language>(), int(language));
  if (name) lua_pushstring(L, name);
  else lua_pushnil(L);
}

// The audio language, then the text language; an unavailable one is ignored.
int GameSetLanguage(lua_State* L) {
  LanguageManager* languages = LanguageManager::Get();
  if (lua_gettop(L) != 1 || !languages) return 0;
  const Languages language = Languages(LuaGetPointer(1, L));
  languages->SetAudioLanguage(language);
  languages->SetTextLanguage(language);
  return 0;
}

int GameGetCurrentLanguage(lua_State* L) {
  LanguageManager* languages = LanguageManager::Get();
  if (!languages || languages->AudioLanguage() == LanguageManager::kNoLanguage) {
    lua_pushnil(L);
    return 1;
  }
  PushLanguageName(L, languages->AudioLanguage());
  return 1;
}

int GameGetLanguages(lua_State* L) {
  LanguageManager* languages = LanguageManager::Get();
  if (!languages) return 0;
  const Array<Languages>& offered = languages->AvailableLanguages();
  lua_checkstack(L, int(offered.Count()));
  for (Languages language : offered) PushLanguageName(L, language);
  return int(offered.Count());
}

int DebugAddStory(lua_State* L) {
  LanguageManager* languages = LanguageManager::Get();
  if (lua_gettop(L) != 1 || !languages) return 0;
  RsRef<Story> story;
  const char* name = LuaGetString(L, 1);
  if (*name) story.SetName(name);
  languages->AddStory(story);
  return 0;
}

int DebugResetToBaseStory(lua_State*) {
  if (LanguageManager* languages = LanguageManager::Get()) languages->ResetToBaseStory();
  return 0;
}

int DebugIsLeetEnabled(lua_State* L) {
  lua_pushboolean(L, 0);
  return 1;
}

}  // namespace

void BindLanguageScriptFunctions() {
  static const ScriptBinding kGame[] = {
      {"game", "SetLanguage", &GameSetLanguage},
      {"game", "GetCurrentLanguage", &GameGetCurrentLanguage},
      {"game", "GetLanguages", &GameGetLanguages},
  };
  BindScriptFunctions("languages", kGame);
  static const ScriptBinding kDebug[] = {
      {"debug", "AddStory", &DebugAddStory},
      {"debug", "ResetToBaseStory", &DebugResetToBaseStory},
      {"debug", "IsLeetEnabled", &DebugIsLeetEnabled},
  };
  BindScriptFunctions("languages", kDebug);
}
