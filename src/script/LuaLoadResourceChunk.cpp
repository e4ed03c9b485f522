#include "script/LuaLoadResourceChunk.h"

#include <lua.hpp>

#include <atomic>
#include <cstring>

#include "core/FrameworkConfig.h"
#include "core/Log.h"
#include "core/LooseFile.h"
#include "resources/Blob.h"
#include "resources/RsRef.h"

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

int CannotBind(const char* path, lua_State* L) {
  lua_pushfstring(L, "cannot load %s: cannot bind", path);
  return LUA_ERRFILE;
}

int Load(const char* path, lua_State* L, bool skipByteOrderMark) {
  char* bytes = nullptr;
  size_t size = 0;
  if (!path || !*path || !g_reader.load()(path, &bytes, &size)) return CannotBind(path, L);
  int status;
  if (skipByteOrderMark) {
    status = LuaLoadBuffer(path, L, bytes, size);
  } else {
    lua_pushfstring(L, "@%s", path);
    status = LuaLoadText(L, bytes, size, lua_tostring(L, -1));
    lua_remove(L, -2);
  }
  MemoryManager::Instance().Free(bytes);
  return status;
}

}  // namespace

void SetScriptResourceReader(ScriptResourceReader reader) {
  g_reader.store(reader ? reader : &ReadLooseScript);
}

bool ReadScriptBlob(const char* path, char** bytes, size_t* size) {
  RsHandle handle = kRsNullHandle;
  rs_ref::FromName(&handle, path, BlobDescriptor());
  if (!RsHandleIsValid(handle)) return false;
  // Counted while the bytes are copied; the last count going unloads the blob.
  RsRef<Blob> held(handle);
  const Blob* blob = held.Get();
  if (!blob) {
    LOG_WARN(kLogCh_Lua, "Script \"%s\" did not load", path);
    return false;
  }
  char* copy =
      static_cast<char*>(MemoryManager::Instance().Alloc(blob->size ? blob->size : 1, 1, kMem_Lua));
  if (!copy) return false;
  if (blob->size) memcpy(copy, blob->data, blob->size);
  *bytes = copy;
  *size = blob->size;
  return true;
}

int LuaLoadText(lua_State* L, const char* bytes, size_t length, const char* chunkName) {
  if (length > 0 && bytes[0] == LUA_SIGNATURE[0]) {
    lua_pushfstring(L, "%s: precompiled chunks are refused", chunkName ? chunkName : "?");
    return LUA_ERRSYNTAX;
  }
  return luaL_loadbuffer(L, bytes, length, chunkName);
}

int LuaLoadBuffer(const char* name, lua_State* L, const char* bytes, size_t length) {
  if (length > 2 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) {
    bytes += 3;
    length -= 3;
  }
  lua_pushfstring(L, "@%s", name ? name : "");
  const int status = LuaLoadText(L, bytes, length, lua_tostring(L, -1));
  lua_remove(L, -2);
  return status;
}

int LuaLoadResourceChunk(const char* path, lua_State* L) { return Load(path, L, true); }

bool IsLoadableScriptName(const char* path) { return IsNameUnderRoot(path); }

int LuaLoadScriptByName(const char* path, lua_State* L) {
  if (path && *path && !IsLoadableScriptName(path)) {
    LOG_WARN(kLogCh_Lua, "loadfile refuses \"%s\": scripts load by relative name only", path);
    return CannotBind(path, L);
  }
  return Load(path, L, false);
}
