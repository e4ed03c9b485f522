/*
 * Prepares a Lua state for benchmarks that works without script files on disk. The simulation
 * worlds come up first, then the engine state with its libraries. The reader that serves the two
 * embedded scripts is installed before the object and entity glue are initialised, so it is
 * already in place for both.
 */
#include "MinimalGlue.h"

#include <cstring>

#include "core/MemoryManager.h"
#include "script/EntityGlue.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptState.h"
#include "script/RTTIObjectGlue.h"
#include "world/SimulationManager.h"

bool ServeMinimalGlue(const char* path, char** bytes, size_t* size) {
  static const char kObjectGlue[] =
      "local tag; return {static_init = function(t) tag = t end,"
      " new = function(o) return {tag, o} end}";
  static const char kEntityGlue[] =
      "local tag; return {static_init = function(e, c) tag = e end,"
      " static_shutdown = function() end, new = function(o) return {tag, o} end}";
  const bool entity = strcmp(path, EntityGlue::kScriptPath) == 0;
  // A path other than the two glue scripts is refused before bytes or size is written.
  if (!entity && strcmp(path, RTTIObjectGlue::kScriptPath) != 0) return false;
  const char* text = entity ? kEntityGlue : kObjectGlue;
  const size_t length = strlen(text);
  *bytes = static_cast<char*>(MemoryManager::Instance().Alloc(length + 1, 16, kMem_Lua));
  // The copy includes the terminating zero, while the reported size leaves it out.
  memcpy(*bytes, text, length + 1);
  *size = length;
  return true;
}

lua_State* OpenBenchScriptState() {
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  lua_State* L = LuaNewEngineState();
  LuaOpenMainStateLibraries(L);
  SetScriptResourceReader(&ServeMinimalGlue);
  RTTIObjectGlue::Init(L);
  EntityGlue::StaticInit(L);
  return L;
}
