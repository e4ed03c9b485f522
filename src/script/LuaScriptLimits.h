#pragma once
// The limits every script state runs under: an instruction budget for each call
// the engine makes into it and a cap on its memory. Either ends the call with a
// script error that names the script and the limit; the state and the program go
// on. A termination request (SIGTERM, SIGINT) ends the running call the same way,
// with "terminated". Instructions are counted, never time, so a budget ends a
// lockstep script at the same instruction on every peer. Thread of the state.
#include <cstddef>

struct lua_State;

struct LuaScriptLimits {
  size_t memoryCap;  // bytes the state may hold while a call runs; 0: no cap
  long callBudget;   // instructions a call from the engine may run; 0: no budget
};

// Generous enough that the demo's scripts never meet them.
constexpr LuaScriptLimits kDefaultScriptLimits{size_t(256) << 20, 10000000};

// The limits of engine states made from now on (the game puts its settings here
// before it makes its states).
void LuaSetDefaultScriptLimits(const LuaScriptLimits& limits);
const LuaScriptLimits& LuaDefaultScriptLimits();

// The allocator a limited state's memory comes from; null: LuaAllocator.
using LuaBlockAllocator = void* (*)(void* user, void* block, size_t oldSize, size_t newSize);

// A state held to `limits`, its memory from `allocator`, with the count hook set;
// nothing opened yet. Null when no memory. Closed with lua_close like any other:
// the limits go with the state's last block.
lua_State* LuaNewLimitedState(const LuaScriptLimits& limits, LuaBlockAllocator allocator = nullptr,
                              void* user = nullptr);

// Changes the limits of a state made by LuaNewLimitedState (false for another).
bool LuaSetStateLimits(lua_State* L, const LuaScriptLimits& limits);
// Bytes the state holds (0 for a state without limits).
size_t LuaStateMemory(lua_State* L);

// lua_pcall without a message handler, within the state's limits; `what` names the
// script in the errors. A call made while another runs (a script calling the
// engine calling a script) counts against the outer call's budget. After a call
// that met the cap the collector runs again, whatever the script did to it. A
// state without limits is called as lua_pcall does.
int LuaLimitedCall(lua_State* L, int nargs, int nresults, const char* what);

// lua_resume of `co` (a thread of a limited state) within the limits, as
// LuaLimitedCall: a coroutine the engine resumes is a call of its own.
int LuaLimitedResume(lua_State* co, int nargs, const char* what);
