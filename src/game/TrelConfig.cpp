#include <lua.hpp>

#include "core/FrameworkConfig.h"
#include "core/Log.h"
#include "game/GameApp.h"
#include "platform/File.h"
#include "script/ConfigScript.h"

namespace {

String ConfigPath(const char* root, const char* path) {
  return root && *root ? String::Formatted("%s/%s", root, path) : String(path);
}

}  // namespace

bool TrelApp::LoadConfig(const Array<String>& statements, AppSettings* settings, const char* root) {
  const String defaults = ConfigPath(root, kDefaultConfig);
  FrameworkPath full;
  if (!ResolveUnderReadRoot(full, defaults.CStr()) || !platform::file::IsRegularFile(full)) {
    LOG_ERROR(kLogCh_Default, "The configuration file \"%s\" is missing: the game cannot start",
              defaults.CStr());
    return false;
  }
  ConfigScript config;
  lua_State* L = config.State();
  PrepareConfigState(L);
  config.RunFile(defaults.CStr(), true);
  config.RunFile(ConfigPath(root, kUserConfig).CStr(), false);
  for (const String& statement : statements) config.RunString(statement.CStr());
  ReadConfigGlobals(L, settings);
  return true;
}

void TrelApp::ReadConfigGlobals(lua_State* L, AppSettings* settings) {
  ReadConfigGlobalsInto(L, settings);
}
