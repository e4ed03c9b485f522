#pragma once
// Every script library of the program and every name in it, fixed at build time
// (ScriptCatalogue.inc). Each name starts out served by a placeholder that logs
// "not built yet: <library>.<name>" the first time it is called and returns
// nothing; modules replace placeholders by binding their handlers by (library,
// name) from their start-up lists, before any script state exists. Names listed as
// one shared function stay one function: binding any of them binds them all.
//
//   constexpr ScriptBinding kMyBindings[] = {
//       {"game", "GetHealth", &GetHealth},
//       {"debug", "Sleep", &DebugSleep},
//   };
//   ... in the module's start-up list: BindScriptFunctions("world", kMyBindings);
//
// Binding runs on the start-up thread only; afterwards the tables are only read.
#include <cstddef>

#include "script/LuaMethodTable.h"

struct ScriptBinding {
  const char* library;
  const char* name;
  LuaCFunction function;
};

enum class BindResult {
  kBound,
  kUnknownName,   // no such library, or no such name in it
  kAlreadyBound,  // the name, or another name of its shared function, is bound
  kNoFunction,    // a null function
};

// Binds one name; on anything but kBound nothing changes.
BindResult BindScriptFunction(const char* library, const char* name, LuaCFunction function);

// Binds a module's list. An unknown or twice-bound name is a start-up error: it
// ends the program with a message naming the module and the name.
void BindScriptFunctions(const char* module, const ScriptBinding* bindings, size_t count);
template <size_t N>
void BindScriptFunctions(const char* module, const ScriptBinding (&bindings)[N]) {
  BindScriptFunctions(module, bindings, N);
}

// The catalogue's libraries in table order ("app" first, "video" last).
int ScriptLibraryCount();
const LuaMethodTable& ScriptLibraryAt(int index);
// Null for a name that is no library of the catalogue.
const LuaMethodTable* FindScriptLibrary(const char* library);
// Opens the named library with its table (LuaMethodTable::Open); false, with
// nothing opened, for an unknown name.
bool OpenScriptLibrary(lua_State* L, const char* library, const char* into = nullptr);

// True while the name is served by its placeholder; false for a bound or unknown one.
bool IsScriptPlaceholder(const char* library, const char* name);
// Names (not functions) still served by placeholders, over every library.
int ScriptPlaceholderCount();
// Names over every library.
int ScriptFunctionCount();

// The shared functions this layer serves itself: the no-effect rows and the one
// that reads its single argument as a text and drops it. Run once, from the
// script layer's start-up list.
void BindCatalogueOwnFunctions();
