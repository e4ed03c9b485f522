#pragma once
// Loading script chunks that live among the game's resources. Any thread that
// owns the script state.
#include <cstddef>

struct lua_State;

// Loads source text: luaL_loadbuffer, except that a precompiled chunk (first byte
// 0x1B) is refused with a syntax error naming `chunkName` (the script library does
// not check bytecode, so a crafted one can read and write anywhere). Every script
// the engine loads goes through here.
int LuaLoadText(lua_State* L, const char* bytes, size_t length, const char* chunkName);

// Loads a chunk from memory, named "@" + `name`; a UTF-8 byte-order mark is
// skipped. Pushes the function (0) or the message (the load status).
int LuaLoadBuffer(const char* name, lua_State* L, const char* bytes, size_t length);

// Finds the script named `path` and loads it as LuaLoadBuffer does. An empty or
// unknown name pushes "cannot load <path>: cannot bind" and answers LUA_ERRFILE.
int LuaLoadResourceChunk(const char* path, lua_State* L);

// The script loader of "loadfile": like LuaLoadResourceChunk, but no byte-order
// mark is skipped, and a null, absolute or climbing ("..") name cannot bind either.
int LuaLoadScriptByName(const char* path, lua_State* L);

// True for a relative name without ".." parts, the only names scripts may load.
bool IsLoadableScriptName(const char* path);

// How script resources are found: fills `bytes` (MemoryManager memory the caller
// frees) and answers true, or answers false for an unknown name. This is the one
// place that knows where scripts come from: by default a loose file under the read
// root; the resource system installs its own.
using ScriptResourceReader = bool (*)(const char* path, char** bytes, size_t* size);
// Null puts the loose-file reader back.
void SetScriptResourceReader(ScriptResourceReader reader);

// The game's reader once the resource system runs: scripts are "Blob" resources.
// The name is looked up under the registry lock, the blob taken (loaded at once
// when nobody holds it yet) for the copy and then let go, so a script the
// preload clump holds is read from memory and any other is unloaded again. A
// name no file holds cannot bind; a blob that does not load is logged on the
// Lua channel. Main thread, with the resource threads running.
bool ReadScriptBlob(const char* path, char** bytes, size_t* size);
