#include "script/LuaLoadResourceChunk.h"

#include <lua.hpp>

#include <atomic>
#include <cstdio>

#include "core/FrameworkConfig.h"
#include "core/LooseFile.h"

namespace {

bool ReadLooseScript(const char* path, char** bytes, size_t* size) {
  FrameworkPath full;
  LooseFileBytes file;
  if (!ResolveUnderReadRoot(full, path) ||
      file.Read(full, size_t(64) << 20, kMem_Lua) != LooseFileBytes::kOk)
    return false;
  *size = file.Size();
  *bytes = file.Take();
  return true;
}

std::atomic<ScriptResourceReader> g_reader{&ReadLooseScript};

}  // namespace

void SetScriptResourceReader(ScriptResourceReader reader) {
  g_reader.store(reader ? reader : &ReadLooseScript);
}

int LuaLoadResourceChunk(const char* path, lua_State* L) {
  char* bytes = nullptr;
  size_t size = 0;
  if (!g_reader.load()(path, &bytes, &size)) {
    lua_pushfstring(L, "cannot load %s: cannot bind", path);
    return LUA_ERRFILE;
  }
  char chunkName[261];
  snprintf(chunkName, sizeof chunkName, "@%s", path);
  const int status = luaL_loadbuffer(L, bytes, size, chunkName);
  MemoryManager::Instance().Free(bytes);
  return status;
}
