#pragma once
// Creating and filling the engine's script states: the allocator every state
// uses, the panic handler, the constants scripts see, and the openers of the
// host's globals and the engine libraries. Thread of the state.
#include <cstddef>
#include <cstdint>

struct lua_State;

// Every state's allocator: MemoryManager blocks of category "Lua", alignment 16.
// A refused block answers null, which the script library raises as a memory
// error; the state goes on.
void* LuaAllocator(void* user, void* block, size_t oldSize, size_t newSize);

// Logs the error value on the Lua channel ("Unhandled error inside lua: ...") and
// answers 0, after which the script library ends the process.
int LuaPanicHandler(lua_State* L);

// A new state with LuaAllocator under the default limits (LuaScriptLimits.h), the
// panic handler and the collector tuned (pause 0, step multiplier 180); nothing
// opened yet. Null when no memory.
lua_State* LuaNewEngineState();

// Sets the global `name` by an ordinary assignment; the stack is left as found.
void LuaSetGlobalEnum(const char* name, lua_State* L, intptr_t value);  // light userdata
void LuaSetGlobalNumber(const char* name, lua_State* L, double value);

// Openers, called through the state with one argument (their name, unused):
// the host's print, loadfile and dofile into the globals...
int LuaOpenHostGlobals(lua_State* L);
// ...and the engine libraries of every state the engine opens, the registered
// enumerations and the trace, debug-render, debug-entity and input-stream constants.
int LuaOpenEngineLibraries(lua_State* L);

// Base, table, string, math and debug (no io, os or package), each by its opener
// called with its name; the script states need nothing else.
void LuaOpenStandardLibraries(lua_State* L);
// The main state's list: the standard libraries above, then LuaOpenHostGlobals and
// LuaOpenEngineLibraries, each called through the state like the others.
void LuaOpenMainStateLibraries(lua_State* L);
