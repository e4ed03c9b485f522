#pragma once
// The object and entity glue scripts in their smallest form, the table layouts the
// engine reads: a script resource reader for benchmark states.
#include <cstddef>

bool ServeMinimalGlue(const char* path, char** bytes, size_t* size);

struct lua_State;
// Fresh simulation worlds and a main-style script state with both glues served by
// ServeMinimalGlue.
lua_State* OpenBenchScriptState();
