/*
 * Expands one list of libraries and names several times into enums, tables and entry arrays, so
 * they all agree in content and order. Each name maps to a slot, and a slot stands for one
 * function, so names on a shared row carry the same slot. The tables start as constant data full
 * of placeholders. Binding finds a name's slot, records the handler in g_bound and writes it to
 * every table position whose name has that slot. Nothing here locks the tables, so binding has to
 * be over before other threads read them.
 */
#include "script/ScriptCatalogue.h"

#include <lua.hpp>

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#include "core/Log.h"
#include "script/LuaHostServices.h"

// Each inclusion of the list picks one of its four kinds of line.
#define SCRIPT_CATALOGUE_NONE(...)

namespace {

// The value is the rank of the library's line in the list, which makes it the index into
// kLibraries and g_tables as well.
enum LibraryId : int {
#define SCRIPT_ROW SCRIPT_CATALOGUE_NONE
#define SCRIPT_LIBRARY(lib, capacity) kLib_##lib,
#define SCRIPT_OWN SCRIPT_CATALOGUE_NONE
#define SCRIPT_SHARED SCRIPT_CATALOGUE_NONE
#include "script/ScriptCatalogue.inc"
#undef SCRIPT_ROW
#undef SCRIPT_LIBRARY
#undef SCRIPT_OWN
#undef SCRIPT_SHARED
  kLibraryCount
};

// One function each: a row of shared names, or a name of its own.
enum Slot : int {
#define SCRIPT_ROW(row) kRow_##row,
#define SCRIPT_LIBRARY SCRIPT_CATALOGUE_NONE
#define SCRIPT_OWN(lib, name) kOwn_##lib##_##name,
// Shared names add no slot of their own: three names on one row use the single slot that the row's
// line made.
#define SCRIPT_SHARED SCRIPT_CATALOGUE_NONE
#include "script/ScriptCatalogue.inc"
#undef SCRIPT_ROW
#undef SCRIPT_LIBRARY
#undef SCRIPT_OWN
#undef SCRIPT_SHARED
  kSlotCount
};

struct LibraryInfo {
  const char* name;
  int capacity;
};

constexpr LibraryInfo kLibraries[] = {
#define SCRIPT_ROW SCRIPT_CATALOGUE_NONE
#define SCRIPT_LIBRARY(lib, capacity) {#lib, capacity},
#define SCRIPT_OWN SCRIPT_CATALOGUE_NONE
#define SCRIPT_SHARED SCRIPT_CATALOGUE_NONE
#include "script/ScriptCatalogue.inc"
#undef SCRIPT_ROW
#undef SCRIPT_LIBRARY
#undef SCRIPT_OWN
#undef SCRIPT_SHARED
};

struct CatalogueName {
  LibraryId library;
  const char* name;
  Slot slot;
};

// Every name, libraries in table order and names in their library's order.
constexpr CatalogueName kNames[] = {
#define SCRIPT_ROW SCRIPT_CATALOGUE_NONE
#define SCRIPT_LIBRARY SCRIPT_CATALOGUE_NONE
#define SCRIPT_OWN(lib, name) {kLib_##lib, #name, kOwn_##lib##_##name},
#define SCRIPT_SHARED(lib, name, row) {kLib_##lib, #name, kRow_##row},
#include "script/ScriptCatalogue.inc"
#undef SCRIPT_ROW
#undef SCRIPT_LIBRARY
#undef SCRIPT_OWN
#undef SCRIPT_SHARED
};
constexpr int kNameCount = int(sizeof kNames / sizeof kNames[0]);

// Runs at compile time, both for the capacity check below and for the used count each table starts
// with.
constexpr int CountIn(LibraryId library) {
  int n = 0;
  for (const CatalogueName& c : kNames) n += c.library == library;
  return n;
}

#define SCRIPT_ROW SCRIPT_CATALOGUE_NONE
// A library may be exactly full: with capacity 4 and 4 names the array has 5 entries, the last one
// being the terminator.
#define SCRIPT_LIBRARY(lib, capacity)            \
  static_assert(CountIn(kLib_##lib) <= capacity, \
                "script library \"" #lib "\" lists more names than it has slots");
#define SCRIPT_OWN SCRIPT_CATALOGUE_NONE
#define SCRIPT_SHARED SCRIPT_CATALOGUE_NONE
#include "script/ScriptCatalogue.inc"
#undef SCRIPT_ROW
#undef SCRIPT_LIBRARY
#undef SCRIPT_OWN
#undef SCRIPT_SHARED

// --- Placeholders: one function a slot, so a shared row stays one function ---

std::atomic<bool> g_reported[kSlotCount];

// Names the slot by its first entry in kNames, so a call through another name of a shared row is
// logged under the row's first name.
void ReportPlaceholder(int slot) {
  // The exchange lets exactly one caller see false, even when several arrive together. Relaxed
  // order is enough because the flag guards no other data.
  if (g_reported[slot].exchange(true, std::memory_order_relaxed)) return;
  for (const CatalogueName& c : kNames) {
    if (c.slot != slot) continue;
    LOG_WARN(kLogCh_Lua, "not built yet: %s.%s", kLibraries[c.library].name, c.name);
    return;
  }
}

// Lua passes a C function nothing that tells which name was called, so the slot is built into the
// function as its template argument.
template <int S>
int Placeholder(lua_State*) {
  ReportPlaceholder(S);
  return 0;
}

template <size_t... I>
constexpr std::array<LuaCFunction, sizeof...(I)> MakePlaceholders(std::index_sequence<I...>) {
  return {{&Placeholder<int(I)>...}};
}
// Indexed by slot, so two names of a shared row get the same function pointer.
constexpr auto kPlaceholders = MakePlaceholders(std::make_index_sequence<kSlotCount>());

// A library's entries as the list gives them, all placeholders, then the terminator
// and the free slots, zeroed.
template <LibraryId L>
constexpr auto BuildEntries() {
  std::array<LuaMethodEntry, size_t(kLibraries[L].capacity) + 1> out{};
  size_t n = 0;
  for (const CatalogueName& c : kNames)
    if (c.library == L) out[n++] = LuaMethodEntry{c.name, kPlaceholders[c.slot]};
  return out;
}

#define SCRIPT_ROW SCRIPT_CATALOGUE_NONE
// constinit makes the compiler refuse anything but constant initialisation. The entries are
// therefore complete before any static initialiser runs, including the one that starts the
// binding.
#define SCRIPT_LIBRARY(lib, capacity) constinit auto g_entries_##lib = BuildEntries<kLib_##lib>();
#define SCRIPT_OWN SCRIPT_CATALOGUE_NONE
#define SCRIPT_SHARED SCRIPT_CATALOGUE_NONE
#include "script/ScriptCatalogue.inc"
#undef SCRIPT_ROW
#undef SCRIPT_LIBRARY
#undef SCRIPT_OWN
#undef SCRIPT_SHARED

constinit LuaMethodTable g_tables[kLibraryCount] = {
#define SCRIPT_ROW SCRIPT_CATALOGUE_NONE
#define SCRIPT_LIBRARY(lib, capacity) \
  LuaMethodTable(#lib, g_entries_##lib.data(), capacity, CountIn(kLib_##lib)),
#define SCRIPT_OWN SCRIPT_CATALOGUE_NONE
#define SCRIPT_SHARED SCRIPT_CATALOGUE_NONE
#include "script/ScriptCatalogue.inc"
#undef SCRIPT_ROW
#undef SCRIPT_LIBRARY
#undef SCRIPT_OWN
#undef SCRIPT_SHARED
};

// The handler of each slot once bound; null while its placeholder serves it.
LuaCFunction g_bound[kSlotCount];

int FindLibrary(const char* library) {
  if (!library) return -1;
  for (int i = 0; i < kLibraryCount; ++i)
    if (strcmp(kLibraries[i].name, library) == 0) return i;
  return -1;
}

// Returns an index into kNames, not a position within the library's table; BindScriptFunction
// works that out separately.
int FindName(const char* library, const char* name) {
  const int lib = FindLibrary(library);
  if (lib < 0 || !name) return -1;
  for (int i = 0; i < kNameCount; ++i)
    if (kNames[i].library == lib && strcmp(kNames[i].name, name) == 0) return i;
  return -1;
}

const char* BindResultText(BindResult result) {
  switch (result) {
    case BindResult::kBound:
      return "bound";
    case BindResult::kUnknownName:
      return "is no name of the catalogue";
    case BindResult::kAlreadyBound:
      return "is bound twice";
    case BindResult::kNoFunction:
      return "is bound to no function";
  }
  return "?";
}

// The shared rows this layer serves.
int NoEffect(lua_State*) { return 0; }
int NoEffectToo(lua_State*) { return 0; }
int DiscardText(lua_State* L) {
  if (lua_gettop(L) == 1) (void)LuaGetString(L, 1);
  return 0;
}

}  // namespace

// All refusals come before the first write, so a failed bind leaves g_bound and the tables as they
// were.
BindResult BindScriptFunction(const char* library, const char* name, LuaCFunction function) {
  if (!function) return BindResult::kNoFunction;
  const int found = FindName(library, name);
  if (found < 0) return BindResult::kUnknownName;
  const Slot slot = kNames[found].slot;
  if (g_bound[slot]) return BindResult::kAlreadyBound;
  g_bound[slot] = function;
  // Counts the names seen so far in each library, which gives the position BuildEntries used.
  // Names of libraries A, A, B get positions 0, 1 and 0.
  int position[kLibraryCount] = {};
  for (const CatalogueName& c : kNames) {
    const int index = position[c.library]++;
    // The loop goes on after a match, because a shared row may have further names in this library
    // or in others.
    if (c.slot == slot) g_tables[c.library].SetFunction(index, function);
  }
  return BindResult::kBound;
}

void BindScriptFunctions(const char* module, const ScriptBinding* bindings, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const ScriptBinding& b = bindings[i];
    const BindResult result = BindScriptFunction(b.library, b.name, b.function);
    if (result != BindResult::kBound)
      FatalError("script bindings of %s: %s.%s %s", module ? module : "(unnamed)",
                 b.library ? b.library : "(null)", b.name ? b.name : "(null)",
                 BindResultText(result));
  }
}

int ScriptLibraryCount() { return kLibraryCount; }

// The index is not checked; it must lie in 0 to ScriptLibraryCount() - 1.
const LuaMethodTable& ScriptLibraryAt(int index) { return g_tables[index]; }

const LuaMethodTable* FindScriptLibrary(const char* library) {
  const int lib = FindLibrary(library);
  return lib < 0 ? nullptr : &g_tables[lib];
}

namespace {

struct OpenRequest {
  const LuaMethodTable* table;
  const char* into;
};

// lua_cpcall hands over the request as the only stack value. It is popped so that Open starts on
// an empty stack.
int OpenProtected(lua_State* L) {
  const auto* request = static_cast<const OpenRequest*>(lua_touserdata(L, 1));
  lua_pop(L, 1);
  request->table->Open(L, request->into);
  return 0;
}

}  // namespace

bool OpenScriptLibrary(lua_State* L, const char* library, const char* into) {
  const LuaMethodTable* table = FindScriptLibrary(library);
  if (!table) {
    LOG_ERROR(kLogCh_Lua, "no script library \"%s\" to open", library ? library : "(null)");
    return false;
  }
  // Protected: a script that already ran may have put a metatable on the globals
  // or a value of another kind under the library's name.
  OpenRequest request{table, into};
  // The request may live on this stack frame because the call finishes before the function
  // returns. On an error Lua leaves one message on the stack, which the pop below removes to keep
  // the caller's stack level.
  if (lua_cpcall(L, &OpenProtected, &request) != 0) {
    LOG_ERROR(kLogCh_Lua, "script library \"%s\" not opened: %s", library,
              lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no message)");
    lua_pop(L, 1);
    return false;
  }
  return true;
}

bool IsScriptPlaceholder(const char* library, const char* name) {
  const int found = FindName(library, name);
  return found >= 0 && !g_bound[kNames[found].slot];
}

int ScriptPlaceholderCount() {
  int n = 0;
  // Counts by name, so an unbound row with three names adds 3.
  for (const CatalogueName& c : kNames) n += !g_bound[c.slot];
  return n;
}

int ScriptFunctionCount() { return kNameCount; }

// One name per function is enough, since the rest of a shared row follows. Listing a second name
// of the same row would end the program as bound twice.
void BindCatalogueOwnFunctions() {
  static constexpr ScriptBinding kOwn[] = {
      {"app", "ShowAchievements", &NoEffect},
      {"flash", "videoEnableLoadBalancedIO", &NoEffectToo},
      {"debug", "RsLogLabel", &DiscardText},
  };
  BindScriptFunctions("script catalogue", kOwn);
}
