#pragma once
// What engine script functions and engine modules use to talk to a script state:
// argument readers with fixed conversions, tables held from engine code, calls of
// script functions by a signature string, and the host's own "print", "loadfile"
// and "dofile". None raises a script error unless it says so. Thread of the state.
#include <cstdint>

#include <lua.hpp>

#include "core/Log.h"
#include "core/Name.h"
#include "core/String.h"
#include "core/math/Vec.h"

// Log level of script output ("print"): below info, shown only where the Lua
// channel's threshold is raised to it.
inline constexpr int kLogLevel_ScriptSpam = 3;

// --- Argument readers: index 1 is the first argument; a missing one reads as nil ---

// The text of a string; "" for anything else, numbers included.
const char* LuaGetString(lua_State* L, int index);
// A number, or a string that converts to one; 0 otherwise.
inline float LuaGetFloat(lua_State* L, int index) { return float(lua_tonumber(L, index)); }
int LuaGetFloatInto(int index, lua_State* L, float* out);  // answers 1
// False for nil and false, true for everything else.
bool LuaGetBool(int index, lua_State* L);
int LuaGetBoolInto(int index, lua_State* L, bool* out);  // answers 1
// A light userdata's pointer (an enumeration value's integer), a number truncated
// toward zero (0 when out of range or NaN); 0 for anything else.
intptr_t LuaTruncateToPointer(lua_Number value);
inline intptr_t LuaGetPointer(int index, lua_State* L) {
  const int type = lua_type(L, index);
  if (type == LUA_TLIGHTUSERDATA) return reinterpret_cast<intptr_t>(lua_touserdata(L, index));
  return type == LUA_TNUMBER ? LuaTruncateToPointer(lua_tonumber(L, index)) : 0;
}
// A light userdata's pointer, a full userdata's payload; null otherwise.
void* LuaGetUserdata(int index, lua_State* L);
// The text of a string or number as a Name; the empty Name otherwise. Answers 1.
int LuaGetNameInto(lua_State* L, int index, Name* out);
// Consecutive arguments read as LuaGetFloat; answer how many they took.
int LuaGetVec2Into(int index, lua_State* L, float out[2]);
inline int LuaGetVec3Into(int index, lua_State* L, vec3* out) {
  *out = vec3{LuaGetFloat(L, index), LuaGetFloat(L, index + 1), LuaGetFloat(L, index + 2)};
  return 3;
}
int LuaGetVec4Into(int index, lua_State* L, float out[4]);

// Light userdata holding an integer (enumeration values): sign-extended to the
// pointer's width, so negative values come back whole.
void LuaPushEnum(lua_State* L, intptr_t value);

// --- A script table held from engine code ---

// Pushes the table that the registry reference `ref` holds. A script can reach the
// registry and put anything there: for a non-table this logs `what` on the Lua
// channel once per call, pushes nothing and answers false.
bool LuaPushHeldTable(lua_State* L, int ref, const char* what);
// Pushes table[name] for the table at `index` without ever raising: a table with
// a metatable is read inside a protected call, and a raising metamethod is logged
// (naming `what`) and reads as nil. Never raises.
void LuaPushFieldProtected(lua_State* L, int index, const char* name, const char* what);

// Reads leave the stack as they found it; with `consume`, each read also removes
// the field it read (raw assignment of nil). Without a table (reference -1) reads
// give the neutral values. Strings answered point into the state: copy them at once.
class LuaTableRef {
 public:
  static constexpr int kNoTable = -1;

  explicit LuaTableRef(lua_State* L, bool consume = false) : m_state(L), m_consume(consume) {}

  // Holds the value on top of the stack (left there) when it is a table.
  void Init();
  // Drops the registry reference; reads give neutral values afterwards.
  void Release();
  bool HasTable() const { return m_ref != kNoTable; }
  int Reference() const { return m_ref; }

  bool GetBool(const char* name, bool fallback) const;
  bool GetBoolAt(int index) const;
  float GetFloat(const char* name, float fallback) const;
  float GetFloatAt(int index) const;
  int GetInt(const char* name, int fallback) const;
  int GetIntAt(int index) const;
  intptr_t GetEnum(const char* name, intptr_t fallback) const;
  // "" without a table; null for a field that is no string or number.
  const char* GetString(const char* name) const;
  const char* GetStringAt(int index) const;
  // A new registry reference of a table field (the caller unrefs it); -1 otherwise.
  int GetTableRef(const char* name) const;
  int GetTableRefAt(int index) const;

 private:
  // Pushes the field's value (consumed when asked); false, nothing pushed, without a table.
  bool Push(const char* name) const;
  bool PushAt(int index) const;

  lua_State* m_state;
  int m_ref = kNoTable;
  bool m_consume;
};

// No object reference: LuaCallFunction passes no self argument.
inline constexpr int kLuaNoSelf = -2;

// Calls the function on top of the stack. `signature` holds one code per argument,
// optionally "/" and one code per result; the further arguments give one value per
// argument code, then one output pointer per result code:
//   b flag (int)  -> boolean        b <- bool*
//   d, f double   -> number         d <- double*, f <- float*
//   i int         -> number         i <- int* (truncated toward zero)
//   e RTTIObject* -> its script table  e <- Entity** (an entity, else null)
//   u void*       -> light userdata u <- void** (LuaGetUserdata)
//   s text        -> string (nil for null)
//   n (one word)  -> nil
//   k stack index -> a copy of that value (negative: below the function)
//   v text        -> the global of that name
// `self` other than kLuaNoSelf pushes that registry value as argument 1. False (and
// one line on the Lua channel) for a non-function, a malformed signature or a
// script error; the stack is left as at entry either way.
bool LuaCallFunction(lua_State* L, int self, const char* signature, ...);

// The global `name` pushed, or the value on top stored and popped, without asking
// any metatable the script put on the globals: the engine's own reads and writes
// never run script code outside a call.
void LuaRawGetGlobal(lua_State* L, const char* name);
void LuaRawSetGlobal(lua_State* L, const char* name);

// Appends the text of every value on the stack, through the global "tostring",
// separated by ", ". Answers true.
bool LuaFormatValues(String* out, lua_State* L);

// The longest text print logs: what a log line holds with room for its channel
// and the note saying how much was left out.
constexpr size_t kLuaPrintLineLimit = Log::kLineSize - 64;

// The host's global functions: print (formats like LuaFormatValues and logs the
// line on the Lua channel at kLogLevel_ScriptSpam, cut at kLuaPrintLineLimit), loadfile (a script
// by its resource name; nil and a message when it cannot be had) and dofile (loadfile, then the
// call). Names must be relative, without "..".
int LuaHostPrint(lua_State* L);
int LuaHostLoadFile(lua_State* L);
int LuaHostDoFile(lua_State* L);
