#pragma once
// How world code calls a script function: through the script host's call, which
// holds it to the state's instruction budget and memory cap, once the host has
// installed it; lua_pcall before. Thread of the state.
struct lua_State;

using ScriptCallFunction = int (*)(lua_State* L, int nargs, int nresults, const char* what);

void SetScriptCallFunction(ScriptCallFunction call);

// lua_pcall without a message handler; `what` names the script in its errors.
int CallScriptFunction(lua_State* L, int nargs, int nresults, const char* what);
