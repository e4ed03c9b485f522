#include <lua.hpp>

#include "core/FrameworkConfig.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "game/GameApp.h"
#include "platform/File.h"
#include "script/ConfigScript.h"

namespace {

// The configuration state's memory: the engine allocator, capped like every
// configuration reader's so a runaway script fails its own run instead of the
// process. The state lives for one read: a memory space of its own would cost
// more than the whole read.
struct CappedMemory {
  size_t used = 0;
};

void* ConfigAlloc(void* user, void* block, size_t oldSize, size_t newSize) {
  auto* capped = static_cast<CappedMemory*>(user);
  MemoryManager& memory = MemoryManager::Instance();
  const size_t held = block ? oldSize : 0;
  if (newSize == 0) {
    if (block) memory.Free(block);
    capped->used -= held;
    return nullptr;
  }
  const size_t room =
      capped->used < ConfigScript::kMemoryCap ? ConfigScript::kMemoryCap - capped->used : 0;
  if (newSize > held && newSize - held > room) return nullptr;
  void* result = block ? memory.Realloc(newSize, block) : memory.Alloc(newSize, 16, kMem_Lua);
  if (result) capped->used = capped->used - held + newSize;
  return result;
}

int ConfigPanic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  FatalError("unprotected script error: %s", message ? message : "(no message)");
}

lua_State* NewConfigState(CappedMemory* memory) {
  lua_State* L = lua_newstate(&ConfigAlloc, memory);
  if (!L) {
    LOG_ERROR(kLogCh_Lua, "No memory for the configuration state");
    return nullptr;
  }
  lua_atpanic(L, &ConfigPanic);
  SetScriptPlatformGlobals(L);
  PrepareConfigState(L);
  return L;
}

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
  CappedMemory memory;
  lua_State* L = NewConfigState(&memory);
  if (!L) return false;
  RunScriptFile(L, defaults.CStr(), true);
  RunScriptFile(L, ConfigPath(root, kUserConfig).CStr(), false);
  for (const String& statement : statements) RunScriptString(statement.CStr(), L);
  ReadConfigGlobals(L, settings);
  lua_close(L);
  return true;
}

bool TrelApp::ReadConfigText(const char* text, AppSettings* settings) {
  CappedMemory memory;
  lua_State* L = NewConfigState(&memory);
  if (!L) return false;
  RunScriptString(text, L);
  ReadConfigGlobals(L, settings);
  lua_close(L);
  return true;
}

void TrelApp::ReadConfigGlobals(lua_State* L, AppSettings* settings) {
  ReadConfigGlobalsInto(L, settings);
}
