#pragma once
// Loading a script chunk that lives among the game's resources. Any thread that
// owns the script state.
#include <cstddef>

struct lua_State;

// Finds the script named `path`, loads its chunk (named "@path") and pushes it:
// 0. Otherwise pushes an error message ("cannot load <path>: cannot bind" for an
// unknown name, the load error for a broken chunk) and answers non-zero.
int LuaLoadResourceChunk(const char* path, lua_State* L);

// How script resources are found: fills `bytes` (MemoryManager memory the caller
// frees) and answers true, or answers false for an unknown name. By default the
// name is a loose file under the read root; the resource system installs its own.
using ScriptResourceReader = bool (*)(const char* path, char** bytes, size_t* size);
void SetScriptResourceReader(ScriptResourceReader reader);
