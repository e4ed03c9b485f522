/*
 * Moves values between C++ and a Lua state. The readers turn stack slots into C++ values with
 * fixed fallbacks, LuaTableRef reads the fields of a table it holds by registry reference,
 * LuaCallFunction runs a script function described by a signature string, and the last part
 * supplies print, loadfile and dofile. Field reads of held tables share ReadKeyProtected, which
 * enters a protected call only when a metatable could run script code. LuaTableRef needs Init
 * before its reads find a table, and Release to give the reference back.
 */
#include "script/LuaHostServices.h"

#include <lua.hpp>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "core/Log.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/RTTIObjectGlue.h"
#include "world/Entity.h"
#include "script/LuaErrorText.h"
#include "script/LuaScriptLimits.h"

namespace {

// A double as an integer truncated toward zero; 0 where the conversion would be
// undefined (NaN, out of range).
template <class T>
T Truncate(double value) {
  // Written as a negated range test because NaN fails both comparisons and so lands here. The
  // bounds lie just inside the 64-bit range, which keeps the cast below defined.
  if (!(value > -9.2e18 && value < 9.2e18)) return 0;
  const long long whole = static_cast<long long>(value);
  // Second check, against the target type: as int, -2.7 gives -2, while 3e9 passes the first test
  // but exceeds 2147483647 and gives 0.
  if (whole < static_cast<long long>(std::numeric_limits<T>::min()) ||
      whole > static_cast<long long>(std::numeric_limits<T>::max()))
    return 0;
  return static_cast<T>(whole);
}

// Number or convertible string, else 0 (also for nil).
double NumberAt(lua_State* L, int index) { return double(lua_tonumber(L, index)); }

}  // namespace

const char* LuaGetString(lua_State* L, int index) {
  // Tests the exact type, because lua_tostring would turn a number into a string in the caller's
  // own stack slot.
  if (lua_type(L, index) != LUA_TSTRING) return "";
  return lua_tostring(L, index);
}

int LuaGetFloatInto(int index, lua_State* L, float* out) {
  *out = LuaGetFloat(L, index);
  return 1;
}

bool LuaGetBool(int index, lua_State* L) { return lua_toboolean(L, index) != 0; }

int LuaGetBoolInto(int index, lua_State* L, bool* out) {
  *out = LuaGetBool(index, L);
  return 1;
}

intptr_t LuaTruncateToPointer(lua_Number value) { return Truncate<intptr_t>(value); }

void* LuaGetUserdata(int index, lua_State* L) {
  const int type = lua_type(L, index);
  return type == LUA_TLIGHTUSERDATA || type == LUA_TUSERDATA ? lua_touserdata(L, index) : nullptr;
}

int LuaGetNameInto(lua_State* L, int index, Name* out) {
  const int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) {
    *out = Name();
    return 1;
  }
  // A number is converted on a copy, so the argument keeps its type.
  lua_pushvalue(L, index);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  *out = Name(text, length);
  // Popped only after the Name is built: for a number, the copy is what holds the converted text.
  lua_pop(L, 1);
  return 1;
}

int LuaGetVec2Into(int index, lua_State* L, float out[2]) {
  // Counts upward from index, so index 3 reads slots 3 and 4; a missing argument reads as 0.
  for (int i = 0; i < 2; ++i) out[i] = LuaGetFloat(L, index + i);
  return 2;
}

int LuaGetVec4Into(int index, lua_State* L, float out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = LuaGetFloat(L, index + i);
  return 4;
}

void LuaPushEnum(lua_State* L, intptr_t value) {
  lua_pushlightuserdata(L, reinterpret_cast<void*>(value));
}

// --- Held tables ---

namespace {

int GetTableFieldRaising(lua_State* L) {
  // Replaces the key in slot 2 by the value, running __index if the table has one; an error raised
  // there ends in the caller's protected call.
  lua_gettable(L, 1);
  return 1;
}

// Replaces the key on top of the stack by table[key] for the table at `index`
// (absolute), as LuaPushFieldProtected reads it.
void ReadKeyProtected(lua_State* L, int index, const char* what) {
  // Without a metatable no script code can run, so a raw read is enough. lua_getmetatable pushes
  // nothing in that case and the key is still on top.
  if (!lua_getmetatable(L, index)) {
    lua_rawget(L, index);
    return;
  }
  lua_pop(L, 1);
  // Builds the call around the key already on the stack: key, then function key, then function key
  // table, then function table key.
  lua_pushcfunction(L, &GetTableFieldRaising);
  lua_insert(L, -2);
  lua_pushvalue(L, index);
  lua_insert(L, -2);
  if (LuaLimitedCall(L, 2, 1, what) != 0) {
    const char* text = lua_tostring(L, -1);
    LOG_ERROR(kLogCh_Lua, "%s: a field read failed: %s", what,
              text ? text : "(error without a message)");
    lua_pop(L, 1);
    // Nil takes the place of the error value, so exactly one value stands where the key was, as
    // after a successful read.
    lua_pushnil(L);
  }
}

}  // namespace

// On true the caller owns one extra stack slot, the table, and must pop or remove it.
bool LuaPushHeldTable(lua_State* L, int ref, const char* what) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  if (lua_istable(L, -1)) return true;
  LOG_ERROR(kLogCh_Lua, "%s: the script table it holds was replaced by a %s", what,
            luaL_typename(L, -1));
  lua_pop(L, 1);
  return false;
}

void LuaPushFieldProtected(lua_State* L, int index, const char* name, const char* what) {
  // Fixed before the name is pushed, which would shift a relative index: with five slots in use,
  // -1 becomes 5. LUA_REGISTRYINDEX and the pseudo-indices below it stay as they are.
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  lua_pushstring(L, name);
  ReadKeyProtected(L, index, what);
}

// --- LuaTableRef ---

void LuaTableRef::Init() {
  if (!lua_istable(m_state, -1)) {
    m_ref = kNoTable;
    return;
  }
  // luaL_ref pops what it stores, so it gets a copy and the caller's value stays on top.
  lua_pushvalue(m_state, -1);
  m_ref = luaL_ref(m_state, LUA_REGISTRYINDEX);
}

// The class declares no destructor, so the registry entry lasts until this is called. Resetting
// m_ref makes a second call do nothing.
void LuaTableRef::Release() {
  if (m_ref == kNoTable) return;
  luaL_unref(m_state, LUA_REGISTRYINDEX, m_ref);
  m_ref = kNoTable;
}

// On true the field's value is the only slot added; the getters read it and then pop it or hand it
// to luaL_ref.
bool LuaTableRef::Push(const char* name) const {
  if (m_ref == kNoTable) return false;
  lua_State* L = m_state;
  if (!LuaPushHeldTable(L, m_ref, "a held script table")) return false;
  LuaPushFieldProtected(L, -1, name, "a held script table");
  if (m_consume) {
    lua_pushstring(L, name);
    lua_pushnil(L);
    // The stack is table, value, name, nil here, which puts the table at -4. The raw write
    // bypasses __newindex, so consuming a field runs no script code.
    lua_rawset(L, -4);
  }
  lua_remove(L, -2);
  return true;
}

bool LuaTableRef::PushAt(int index) const {
  if (m_ref == kNoTable) return false;
  lua_State* L = m_state;
  if (!LuaPushHeldTable(L, m_ref, "a held script table")) return false;
  lua_pushinteger(L, index);
  // The key is on top, so the table is the slot just below it.
  ReadKeyProtected(L, lua_gettop(L) - 1, "a held script table");
  if (m_consume) {
    lua_pushnil(L);
    // Only nil was pushed on top of table and value, hence -3 and not the -4 of Push.
    lua_rawseti(L, -3, index);
  }
  lua_remove(L, -2);
  return true;
}

bool LuaTableRef::GetBool(const char* name, bool fallback) const {
  if (!Push(name)) return fallback;
  // Only nil selects the fallback: a field set to false answers false even when the fallback is
  // true.
  const bool value = lua_isnil(m_state, -1) ? fallback : lua_toboolean(m_state, -1) != 0;
  lua_pop(m_state, 1);
  return value;
}

bool LuaTableRef::GetBoolAt(int index) const {
  if (!PushAt(index)) return false;
  const bool value = lua_toboolean(m_state, -1) != 0;
  lua_pop(m_state, 1);
  return value;
}

float LuaTableRef::GetFloat(const char* name, float fallback) const {
  // Without a table the answer is 0 and not the fallback, which stands in for a nil field alone;
  // GetInt and GetEnum do the same, while GetBool answers its fallback in both cases.
  if (!Push(name)) return 0.f;
  // A field that is present but not numeric, such as "abc", reads as 0 and does not take the
  // fallback.
  const float value = lua_isnil(m_state, -1) ? fallback : float(NumberAt(m_state, -1));
  lua_pop(m_state, 1);
  return value;
}

float LuaTableRef::GetFloatAt(int index) const {
  if (!PushAt(index)) return 0.f;
  const float value = float(NumberAt(m_state, -1));
  lua_pop(m_state, 1);
  return value;
}

int LuaTableRef::GetInt(const char* name, int fallback) const {
  if (!Push(name)) return 0;
  const int value = lua_isnil(m_state, -1) ? fallback : Truncate<int>(NumberAt(m_state, -1));
  lua_pop(m_state, 1);
  return value;
}

int LuaTableRef::GetIntAt(int index) const {
  if (!PushAt(index)) return 0;
  const int value = Truncate<int>(NumberAt(m_state, -1));
  lua_pop(m_state, 1);
  return value;
}

intptr_t LuaTableRef::GetEnum(const char* name, intptr_t fallback) const {
  if (!Push(name)) return 0;
  // Stays in force for nil and also for a field of an unsuitable type, such as a boolean, unlike
  // in GetInt.
  intptr_t value = fallback;
  if (lua_type(m_state, -1) == LUA_TLIGHTUSERDATA)
    value = reinterpret_cast<intptr_t>(lua_touserdata(m_state, -1));
  else if (lua_isnumber(m_state, -1)) value = Truncate<intptr_t>(lua_tonumber(m_state, -1));
  lua_pop(m_state, 1);
  return value;
}

const char* LuaTableRef::GetString(const char* name) const {
  if (!Push(name)) return "";
  // The copy on the stack is what converts a number; the table keeps its value.
  const char* text = lua_isstring(m_state, -1) ? lua_tostring(m_state, -1) : nullptr;
  lua_pop(m_state, 1);
  return text;
}

const char* LuaTableRef::GetStringAt(int index) const {
  if (!PushAt(index)) return "";
  const char* text = lua_isstring(m_state, -1) ? lua_tostring(m_state, -1) : nullptr;
  lua_pop(m_state, 1);
  return text;
}

int LuaTableRef::GetTableRef(const char* name) const {
  if (!Push(name)) return kNoTable;
  if (!lua_istable(m_state, -1)) {
    lua_pop(m_state, 1);
    return kNoTable;
  }
  // luaL_ref pops the table, so no lua_pop follows. The new reference keeps the table alive even
  // when consuming has just removed the field.
  return luaL_ref(m_state, LUA_REGISTRYINDEX);
}

int LuaTableRef::GetTableRefAt(int index) const {
  if (!PushAt(index)) return kNoTable;
  if (!lua_istable(m_state, -1)) {
    lua_pop(m_state, 1);
    return kNoTable;
  }
  return luaL_ref(m_state, LUA_REGISTRYINDEX);
}

// --- LuaCallFunction ---

namespace {

constexpr const char kArgumentCodes[] = "bdfieusnkv";
// Entities cannot be read back yet, so "e" is no result code.
constexpr const char kResultCodes[] = "bdfiue";

// Counts the codes on both sides of the slash: "sf/b" gives 2 arguments and 1 result, "sf" gives 2
// and 0. A second slash is refused, being no result code.
bool ValidSignature(const char* signature, int* arguments, int* results) {
  const char* slash = strchr(signature, '/');
  const size_t argumentLength = slash ? size_t(slash - signature) : strlen(signature);
  for (size_t i = 0; i < argumentLength; ++i)
    if (!strchr(kArgumentCodes, signature[i])) return false;
  *arguments = int(argumentLength);
  *results = 0;
  if (!slash) return true;
  for (const char* c = slash + 1; *c; ++c)
    if (!strchr(kResultCodes, *c)) return false;
  *results = int(strlen(slash + 1));
  return true;
}

// Takes the va_list by reference, so that successive calls, and ReadResult after them, continue in
// the same list. The types read are the promoted ones: int for a flag, double for a float.
bool PushArgument(lua_State* L, char code, int base, int height, va_list& args) {
  switch (code) {
    case 'b':
      // Only the low byte decides, so 256 counts as false.
      lua_pushboolean(L, (va_arg(args, int) & 0xFF) != 0);
      return true;
    case 'd':
    case 'f':
      lua_pushnumber(L, lua_Number(va_arg(args, double)));
      return true;
    case 'i':
      lua_pushnumber(L, lua_Number(va_arg(args, int)));
      return true;
    case 'e':
      RTTIObjectGlue::PushToScript(va_arg(args, RTTIObject*), L);
      return true;
    case 'u':
      lua_pushlightuserdata(L, va_arg(args, void*));
      return true;
    case 's':
      lua_pushstring(L, va_arg(args, const char*));
      return true;
    case 'n':
      (void)va_arg(args, void*);
      // The unused word was taken from the list first; otherwise the arguments after it would be
      // read from the wrong place.
      lua_pushnil(L);
      return true;
    case 'k': {
      const int index = va_arg(args, int);
      // With base 3, -1 gives slot 3 and -3 gives slot 1, while -4 gives 0 and is refused. The
      // upper limit is the height at entry, so values pushed for this call cannot be named.
      const int position = index < 0 ? index + base + 1 : index;
      if (position < 1 || position > height) return false;
      lua_pushvalue(L, position);
      return true;
    }
    case 'v': {
      const char* name = va_arg(args, const char*);
      if (name) LuaRawGetGlobal(L, name);
      else lua_pushnil(L);
      return true;
    }
  }
  return false;
}

void ReadResult(lua_State* L, char code, int index, va_list& args) {
  switch (code) {
    case 'b':
      *va_arg(args, bool*) = lua_toboolean(L, index) != 0;
      break;
    case 'd':
      *va_arg(args, double*) = NumberAt(L, index);
      break;
    case 'f':
      *va_arg(args, float*) = float(NumberAt(L, index));
      break;
    case 'i':
      *va_arg(args, int*) = Truncate<int>(NumberAt(L, index));
      break;
    case 'u':
      *va_arg(args, void**) = LuaGetUserdata(index, L);
      break;
    case 'e': {
      const RTTIType* entityType = Entity::CachedType ? Entity::CachedType : Entity::StaticType();
      *va_arg(args, Entity**) = static_cast<Entity*>(LuaGetRTTIObject(L, index, entityType));
      break;
    }
  }
}

}  // namespace

bool LuaCallFunction(lua_State* L, int self, const char* signature, ...) {
  const int height = lua_gettop(L);
  if (!lua_isfunction(L, -1)) {
    LOG_ERROR(kLogCh_Lua, "script call \"%s\": a %s is no function", signature ? signature : "",
              luaL_typename(L, -1));
    return false;
  }
  int arguments = 0;
  int results = 0;
  if (!signature || !ValidSignature(signature, &arguments, &results)) {
    LOG_ERROR(kLogCh_Lua, "script call: bad signature \"%s\"", signature ? signature : "(null)");
    return false;
  }
  // Reserved up front, because pushes through the C API do not grow the stack themselves.
  if (!lua_checkstack(L, arguments + results + 3)) {
    LOG_ERROR(kLogCh_Lua, "script call \"%s\": no stack space", signature);
    return false;
  }
  const int base = self != kLuaNoSelf ? height - 2 : height;
  va_list args;
  va_start(args, signature);
  // The function stays where the caller left it; the call takes a copy.
  lua_pushvalue(L, -1);
  int pushed = 0;
  if (self != kLuaNoSelf) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, self);
    ++pushed;
  }
  for (int i = 0; i < arguments; ++i, ++pushed) {
    if (!PushArgument(L, signature[i], base, height, args)) {
      va_end(args);
      // Drops the function copy, self and the arguments pushed so far, leaving the caller's
      // function on top again.
      lua_settop(L, height);
      LOG_ERROR(kLogCh_Lua, "script call \"%s\": argument %d names no stack value", signature,
                i + 1);
      return false;
    }
  }
  if (LuaLimitedCall(L, pushed, results, "script function") != 0) {
    // Logged before the stack is cut back, since the message is still on it. The output pointers
    // have not been written at this point.
    LOG_ERROR(kLogCh_Lua, "script call \"%s\" failed: %s", signature, LuaErrorText(L, -1));
    va_end(args);
    lua_settop(L, height);
    return false;
  }
  // Skips the arguments and the slash. Without a slash results is 0, so codes is never read.
  const char* codes = signature + arguments + 1;
  // Results lie in order at the top: with two of them, the indices are -2 and -1.
  for (int i = 0; i < results; ++i) ReadResult(L, codes[i], i - results, args);
  va_end(args);
  lua_settop(L, height);
  return true;
}

void LuaRawGetGlobal(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_rawget(L, LUA_GLOBALSINDEX);
}

void LuaRawSetGlobal(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  // lua_rawset expects the key below the value, so the name goes under the value the caller
  // pushed.
  lua_insert(L, -2);
  lua_rawset(L, LUA_GLOBALSINDEX);
}

// --- print, loadfile, dofile ---

namespace {

// Appends at most `room` bytes of `text` and counts the rest as dropped.
void AppendWithin(String* out, const char* text, size_t length, size_t limit, size_t* dropped) {
  // With a limit of 10 and 8 bytes present, a text of 5 adds 2 bytes and raises dropped by 3.
  const size_t have = size_t(out->Length());
  const size_t room = have < limit ? limit - have : 0;
  const size_t kept = length < room ? length : room;
  if (kept) out->Append(text, int(kept));
  *dropped += length - kept;
}

// LuaFormatValues with the text held to `limit` bytes; answers the bytes left out.
size_t FormatValues(String* out, lua_State* L, size_t limit) {
  size_t dropped = 0;
  auto append = [&](const char* text) { AppendWithin(out, text, strlen(text), limit, &dropped); };
  // Taken before tostring is pushed, so the loop covers the caller's values alone and tostring
  // sits at count + 1.
  const int count = lua_gettop(L);
  lua_checkstack(L, 4);
  LuaRawGetGlobal(L, "tostring");
  for (int i = 1; i <= count; ++i) {
    if (i > 1) append(", ");
    lua_pushvalue(L, count + 1);
    lua_pushvalue(L, i);
    // An error for one value becomes part of the text, and the loop goes on with the next.
    if (LuaLimitedCall(L, 1, 1, "tostring") != 0) {
      append("[error running tostring: ");
      if (lua_isstring(L, -1)) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        AppendWithin(out, text, length, limit, &dropped);
      } else {
        append("(a ");
        append(luaL_typename(L, -1));
        append(" value)");
      }
      append("]");
    } else if (lua_isstring(L, -1)) {
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      AppendWithin(out, text, length, limit, &dropped);
    } else {
      append("[bad result from tostring]");
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return dropped;
}

// Below what a String can hold, whatever a script passes.
constexpr size_t kLargestFormat = size_t(32) << 20;

}  // namespace

bool LuaFormatValues(String* out, lua_State* L) {
  FormatValues(out, L, kLargestFormat);
  return true;
}

int LuaHostPrint(lua_State* L) {
  String text;
  const size_t dropped = FormatValues(&text, L, kLuaPrintLineLimit);
  // The note goes on after the cut, in the room kLuaPrintLineLimit leaves free.
  if (dropped) text.Append(String::Formatted(" [print cut: %zu more bytes]", dropped).CStr());
  // The text is passed as an argument to "%s", so percent signs printed by a script are not taken
  // as format codes.
  Log::Get().Printf(kLogCh_Lua, kLogLevel_ScriptSpam, "%s", text.Length() ? text.CStr() : "");
  return 0;
}

int LuaHostLoadFile(lua_State* L) {
  const char* path = nullptr;
  if (!lua_isnoneornil(L, 1)) {
    if (!lua_isstring(L, 1)) return luaL_typerror(L, 1, "string");
    path = lua_tostring(L, 1);
  }
  if (LuaLoadScriptByName(path, L) == 0) return 1;
  // The failed load left its message on top; nil is slid under it to return nil, message.
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

int LuaHostDoFile(lua_State* L) {
  const char* path = luaL_optstring(L, 1, nullptr);
  const int height = lua_gettop(L);
  // Raises the loader's message as a script error, where loadfile would return it.
  if (LuaLoadScriptByName(path, L) != 0) return lua_error(L);
  lua_call(L, 0, LUA_MULTRET);
  // The call replaced the chunk by its results, so what lies above height is theirs: with one
  // argument and three results, 4 - 1 = 3.
  return lua_gettop(L) - height;
}
