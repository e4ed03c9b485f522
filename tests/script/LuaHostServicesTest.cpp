/*
 * Runs small Lua chunks against the engine's script services: argument readers, table references,
 * print, loadfile, dofile and calls from C++ into Lua. The fixture gives each test a new state and
 * answers script loads from an in-memory map, so results come back over the Lua stack and are
 * compared there. A derived fixture leaves a recording function on the stack; it writes the
 * arguments it receives to a Lua global, which the tests read back. The script map and the
 * installed reader are shared by the whole process, so set-up fills them before any load and
 * tear-down uninstalls the reader.
 */
#include "script/LuaHostServices.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "core/MemoryManager.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptState.h"
#include "support/LogCapture.h"

namespace {

// Scripts the loader finds, by name.
std::map<std::string, std::string> g_scripts;

// Follows the reader contract: true hands over a newly allocated buffer that is not freed here,
// false leaves both outputs untouched. The size excludes the terminator that is stored after the
// text.
bool ServeScript(const char* path, char** bytes, size_t* size) {
  auto it = g_scripts.find(path);
  if (it == g_scripts.end()) return false;
  *bytes = static_cast<char*>(MemoryManager::Instance().Alloc(it->second.size() + 1, 16, kMem_Lua));
  // The extra byte copies the terminating zero that c_str() guarantees.
  memcpy(*bytes, it->second.c_str(), it->second.size() + 1);
  *size = it->second.size();
  return true;
}

class HostServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // The readers and print under test need the engine's own libraries, which also supply globals
    // such as TL_Spam and TL_Info.
    L = LuaNewEngineState();
    ASSERT_NE(L, nullptr);
    LuaOpenMainStateLibraries(L);
    g_scripts = {
        {"Data/Script/ok.lua", "return 40 + 2"},
        {"Data/Script/raise.lua", "error('raised here')"},
        {"Data/Script/bom.lua", "\xEF\xBB\xBFreturn 7"},
        {"Data/Script/broken.lua", "return +"},
    };
    SetScriptResourceReader(&ServeScript);
  }
  void TearDown() override {
    // The reader is not tied to a state, so leaving it installed would let later tests in this
    // process load from g_scripts.
    SetScriptResourceReader(nullptr);
    lua_close(L);
  }
  // Runs a chunk that leaves values on the stack; fails the test on an error.
  void Push(const char* code) {
    // A failed ASSERT leaves only this helper, not the calling test, so the lines after a failed
    // Push still run with the error message on top of the stack.
    ASSERT_EQ(luaL_loadstring(L, code), 0) << code;
    ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), 0) << lua_tostring(L, -1);
  }

  lua_State* L = nullptr;
};

// The number column fixes the corner cases. A pointer read cuts toward zero (-3.7 gives -3) and
// yields 0 for the string '12', although the float reader turns that string into 12. TL_Spam is a
// userdata carrying the integer 3, so it reads as a pointer but not as a float. 1e300 does not fit
// a float and becomes infinity.
TEST_F(HostServices, ReadersConvertByFixedRules) {
  struct Case {
    const char* value;  // a chunk returning the argument
    const char* text;   // LuaGetString
    float number;       // LuaGetFloat
    bool flag;          // LuaGetBool
    intptr_t pointer;   // LuaGetPointer
    bool userdata;      // LuaGetUserdata is not null
    const char* name;   // LuaGetNameInto
  } cases[] = {
      {"return 5", "", 5.f, true, 5, false, "5"},
      {"return 3.7", "", 3.7f, true, 3, false, "3.7"},
      {"return -3.7", "", -3.7f, true, -3, false, "-3.7"},
      {"return '12'", "12", 12.f, true, 0, false, "12"},
      {"return 'x'", "x", 0.f, true, 0, false, "x"},
      {"return TL_Spam", "", 0.f, true, 3, true, ""},
      {"return nil", "", 0.f, false, 0, false, ""},
      {"return false", "", 0.f, false, 0, false, ""},
      {"return true", "", 0.f, true, 0, false, ""},
      {"return {}", "", 0.f, true, 0, false, ""},
      {"return 0/0", "", NAN, true, 0, false, nullptr},
      {"return 1e300", "", INFINITY, true, 0, false, nullptr},
      {"return -1e300", "", -INFINITY, true, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Clears the previous case so that the new value lands at index 1, where the readers look.
    lua_settop(L, 0);
    Push(c.value);
    EXPECT_STREQ(LuaGetString(L, 1), c.text);
    // NaN is unequal to itself, so EXPECT_EQ could not confirm it.
    if (std::isnan(c.number)) EXPECT_TRUE(std::isnan(LuaGetFloat(L, 1)));
    else EXPECT_EQ(LuaGetFloat(L, 1), c.number);
    EXPECT_EQ(LuaGetBool(1, L), c.flag);
    EXPECT_EQ(LuaGetPointer(1, L), c.pointer);
    EXPECT_EQ(LuaGetUserdata(1, L) != nullptr, c.userdata);
    // A non-empty start value shows that the reader overwrites the name even for nil, where the
    // expected text is empty.
    Name name(Name::Static("before"));
    EXPECT_EQ(LuaGetNameInto(L, 1, &name), 1);
    // A null expectation marks the rows for NaN and the infinities, whose text is not checked.
    if (c.name) {
      EXPECT_STREQ(name.CStr(), c.name);
    }
    // Reading leaves the argument as it was.
    EXPECT_EQ(lua_gettop(L), 1);
    // lua_tolstring turns a number into a string in place. Reading 5 as empty text again, after
    // the name reader produced "5", shows that the stack slot still holds a number.
    EXPECT_STREQ(LuaGetString(L, 1), c.text);
  }
  // Past the last argument everything reads as nil.
  EXPECT_STREQ(LuaGetString(L, 9), "");
  EXPECT_EQ(LuaGetPointer(9, L), 0);
}

// Each reader returns how many arguments it used, and the sum is the next index: two floats reach
// 3, the bool 4, the vec3 7, the vec2 9 and the vec4 13.
TEST_F(HostServices, IntoReadersChainByWhatTheyConsumed) {
  Push("return 1, '2', true, 4, 5, 6, 7, 8, 9, nil");
  int index = 1;
  float f = -1;
  bool b = false;
  vec3 v;
  float four[4];
  float two[2];
  index += LuaGetFloatInto(index, L, &f);
  index += LuaGetFloatInto(index, L, &f);
  EXPECT_EQ(f, 2.f);
  index += LuaGetBoolInto(index, L, &b);
  EXPECT_TRUE(b);
  index += LuaGetVec3Into(index, L, &v);
  EXPECT_EQ(v.x, 4.f);
  EXPECT_EQ(v.z, 6.f);
  index += LuaGetVec2Into(index, L, two);
  EXPECT_EQ(two[1], 8.f);
  EXPECT_EQ(index, 9);
  // Only index 9 holds a number; 10 is nil, and 11 and 12 lie past the end. The reader still
  // reports four consumed, so a caller's later indices do not shift when arguments are left out.
  index += LuaGetVec4Into(index, L, four);
  EXPECT_EQ(index, 13);
  EXPECT_EQ(four[0], 9.f);
  EXPECT_EQ(four[1], 0.f);  // nil, then missing arguments
  EXPECT_EQ(four[3], 0.f);
}

// Pushes each value as an enumeration and reads it back through the pointer reader. The extremes
// of the 32-bit range would expose a lost sign or a narrower store.
TEST_F(HostServices, EnumerationValuesKeepTheirSign) {
  for (intptr_t value :
       {intptr_t(0), intptr_t(-1), intptr_t(-123456), intptr_t(INT32_MIN), intptr_t(INT32_MAX)}) {
    LuaPushEnum(L, value);
    EXPECT_EQ(LuaGetPointer(-1, L), value);
    lua_pop(L, 1);
  }
}

// A default covers a missing field, but a field of the wrong type is treated per reader: 'abc' as
// a float gives 0 and not 9, true as an int gives 0 and not 7, while true as an enum does give the
// default 5.
TEST_F(HostServices, TableRefReadsFieldsWithDefaults) {
  Push(R"(return { yes = true, no = false, num = 2.5, text = '7.9', word = 'abc',
                   enum = TL_Info, sub = {1}, [1] = 'one', [2] = 3, [3] = true })");
  LuaTableRef ref(L);
  ref.Init();
  // Emptying the stack shows that the reference keeps the table reachable by itself after Init.
  lua_settop(L, 0);
  ASSERT_TRUE(ref.HasTable());
  EXPECT_TRUE(ref.GetBool("yes", false));
  EXPECT_FALSE(ref.GetBool("no", true));
  EXPECT_TRUE(ref.GetBool("missing", true));
  EXPECT_TRUE(ref.GetBool("num", false));
  EXPECT_EQ(ref.GetFloat("num", 9.f), 2.5f);
  EXPECT_EQ(ref.GetFloat("text", 9.f), 7.9f);
  EXPECT_EQ(ref.GetFloat("word", 9.f), 0.f);
  EXPECT_EQ(ref.GetFloat("missing", 9.f), 9.f);
  EXPECT_EQ(ref.GetInt("num", 7), 2);
  EXPECT_EQ(ref.GetInt("text", 7), 7);
  EXPECT_EQ(ref.GetInt("missing", 7), 7);
  EXPECT_EQ(ref.GetInt("yes", 7), 0);
  // TL_Info carries 2; the plain number 2.5 in the next check is cut to the same value.
  EXPECT_EQ(ref.GetEnum("enum", 5), 2);
  EXPECT_EQ(ref.GetEnum("num", 5), 2);
  EXPECT_EQ(ref.GetEnum("missing", 5), 5);
  EXPECT_EQ(ref.GetEnum("yes", 5), 5);
  EXPECT_STREQ(ref.GetString("word"), "abc");
  EXPECT_STREQ(ref.GetString("num"), "2.5");
  EXPECT_EQ(ref.GetString("yes"), nullptr);
  EXPECT_EQ(ref.GetString("missing"), nullptr);
  EXPECT_STREQ(ref.GetStringAt(1), "one");
  EXPECT_EQ(ref.GetIntAt(2), 3);
  EXPECT_EQ(ref.GetFloatAt(2), 3.f);
  EXPECT_TRUE(ref.GetBoolAt(3));
  EXPECT_FALSE(ref.GetBoolAt(4));
  EXPECT_EQ(ref.GetIntAt(4), 0);
  EXPECT_EQ(ref.GetTableRef("word"), LuaTableRef::kNoTable);
  // The result is a registry reference that the caller owns: it is fetched with lua_rawgeti and
  // must be given back with luaL_unref, or the subtable stays alive as long as the state.
  const int sub = ref.GetTableRef("sub");
  ASSERT_NE(sub, LuaTableRef::kNoTable);
  lua_rawgeti(L, LUA_REGISTRYINDEX, sub);
  EXPECT_TRUE(lua_istable(L, -1));
  lua_pop(L, 1);
  luaL_unref(L, LUA_REGISTRYINDEX, sub);
  EXPECT_EQ(lua_gettop(L), 0);
  ref.Release();
  EXPECT_FALSE(ref.HasTable());
}

// Init on a number leaves the reference empty. Numeric reads then give 0 even though a default of
// 4 is passed, and strings come back as "" where a missing field in a real table gives null.
TEST_F(HostServices, TableRefWithoutATableGivesNeutralValues) {
  lua_pushnumber(L, 3);
  LuaTableRef ref(L);
  ref.Init();
  EXPECT_FALSE(ref.HasTable());
  lua_settop(L, 0);
  EXPECT_EQ(ref.GetBool("a", true), true);
  EXPECT_EQ(ref.GetBoolAt(1), false);
  EXPECT_EQ(ref.GetFloat("a", 4.f), 0.f);
  EXPECT_EQ(ref.GetInt("a", 4), 0);
  EXPECT_EQ(ref.GetEnum("a", 4), 0);
  EXPECT_STREQ(ref.GetString("a"), "");
  EXPECT_STREQ(ref.GetStringAt(1), "");
  EXPECT_EQ(ref.GetTableRef("a"), LuaTableRef::kNoTable);
  EXPECT_EQ(lua_gettop(L), 0);
}

// The second constructor argument turns on consuming reads: the first read of a gives 1 and clears
// it, so the second falls back to 9. The global held keeps the same table visible to the script
// that checks it afterwards.
TEST_F(HostServices, ConsumingReadsRemoveTheField) {
  Push("held = setmetatable({ a = 1, [1] = 'x' }, { __index = { inherited = 5 } }) return held");
  LuaTableRef ref(L, true);
  ref.Init();
  lua_settop(L, 0);
  EXPECT_EQ(ref.GetInt("a", 0), 1);
  EXPECT_EQ(ref.GetInt("a", 9), 9);
  EXPECT_STREQ(ref.GetStringAt(1), "x");
  EXPECT_EQ(ref.GetStringAt(1), nullptr);
  // The value lives in the __index table and not in held itself, so consuming it leaves it
  // readable, as the script below confirms.
  EXPECT_EQ(ref.GetInt("inherited", 0), 5);  // reads see the metatable
  Push("return held.a == nil and held[1] == nil and held.inherited == 5");
  EXPECT_TRUE(lua_toboolean(L, -1));
  ref.Release();
}

// A failing __tostring must not raise out of print: its error becomes part of the line, and later
// arguments are still printed. In the last row 70000000 bytes go in and 69999552 are reported as
// cut, so 448 are kept.
TEST_F(HostServices, PrintFormatsLikeTostringAndLogsAtSpamLevel) {
  Log::Get().SetThreshold(kLogCh_Lua, kLogLevel_ScriptSpam);
  struct Case {
    const char* code;
    const char* line;
  } cases[] = {
      {"print(1, nil, 'x')", "1, nil, x"},
      {"print()", ""},
      {"print(setmetatable({}, { __tostring = function() error('no text') end }))",
       "[error running tostring: "},
      {"print(setmetatable({}, { __tostring = function() return {} end }), 2)",
       "[bad result from tostring], 2"},
      {"print(setmetatable({}, { __tostring = function() error({}) end }))",
       "[error running tostring: (a table value)]"},
      // A line longer than the limit is cut, saying how much went.
      {"print(string.rep('x', 70e6))", "x [print cut: 69999552 more bytes]"},
  };
  for (const Case& c : cases) {
    // A capture per case makes the count of one line apply to this print alone.
    LogCapture capture;
    ASSERT_EQ(luaL_dostring(L, c.code), 0) << lua_tostring(L, -1);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u) << c.code;
    EXPECT_EQ(lines[0].level, kLogLevel_ScriptSpam);
    EXPECT_NE(lines[0].text.find(c.line), std::string::npos) << lines[0].text;
    EXPECT_EQ(lua_gettop(L), 0);
  }
  // At the Info threshold the spam-level line is filtered out, so the capture below stays empty.
  Log::Get().SetThreshold(kLogCh_Lua, kLogLevel_Info);
  LogCapture quiet;
  ASSERT_EQ(luaL_dostring(L, "print('hidden')"), 0);
  EXPECT_EQ(quiet.Count(), 0u);
}

// Failures come back as nil plus a message and do not raise, so Push succeeds for every row and
// the stack height tells the outcomes apart: one value for a function, two for a failure.
TEST_F(HostServices, LoadfileAnswersAFunctionOrNilAndAMessage) {
  struct Case {
    const char* call;
    const char* result;  // what the chunk returns: "function" or the message
  } cases[] = {
      {"return loadfile('Data/Script/ok.lua')", "function"},
      {"return loadfile()", "cannot load (null): cannot bind"},
      {"return loadfile(nil)", "cannot load (null): cannot bind"},
      {"return loadfile('')", "cannot load : cannot bind"},
      {"return loadfile('Data/Script/none.lua')", "cannot load Data/Script/none.lua: cannot bind"},
      {"return loadfile('/etc/passwd')", "cannot load /etc/passwd: cannot bind"},
      {"return loadfile('Data/../../x.lua')", "cannot load Data/../../x.lua: cannot bind"},
      {"return loadfile('..\\\\x.lua')", "cannot load ..\\x.lua: cannot bind"},
      {"return loadfile('C:/x.lua')", "cannot load C:/x.lua: cannot bind"},
      {"return loadfile('Data/Script/broken.lua')", "Data/Script/broken.lua:1:"},
      // The byte-order mark is not skipped here.
      {"return loadfile('Data/Script/bom.lua')", "Data/Script/bom.lua:1:"},
  };
  // The backslash row is unescaped twice, by C++ and then by Lua, so loadfile receives a single
  // backslash.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    lua_settop(L, 0);
    Push(c.call);
    if (std::string(c.result) == "function") {
      ASSERT_EQ(lua_gettop(L), 1);
      EXPECT_TRUE(lua_isfunction(L, 1));
      continue;
    }
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_TRUE(lua_isnil(L, 1));
    ASSERT_TRUE(lua_isstring(L, 2));
    EXPECT_NE(std::string(lua_tostring(L, 2)).find(c.result), std::string::npos)
        << lua_tostring(L, 2);
  }
  // A path of the wrong type is the one script error.
  lua_settop(L, 0);
  EXPECT_NE(luaL_dostring(L, "return loadfile({})"), 0);
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("string expected"), std::string::npos);
}

// The same bom.lua that loadfile rejects loads here and returns 7, because this path drops the
// three mark bytes before compiling.
TEST_F(HostServices, ChunksFromResourcesSkipAByteOrderMark) {
  ASSERT_EQ(LuaLoadResourceChunk("Data/Script/bom.lua", L), 0);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  EXPECT_EQ(lua_tonumber(L, -1), 7);
  lua_settop(L, 0);
  EXPECT_EQ(LuaLoadResourceChunk("", L), LUA_ERRFILE);
  EXPECT_STREQ(lua_tostring(L, -1), "cannot load : cannot bind");
  lua_settop(L, 0);
  // Two bytes cannot hold a mark; they are loaded as they are.
  EXPECT_NE(LuaLoadBuffer("short", L, "\xEF\xBB", 2), 0);
  lua_settop(L, 0);
  // Dropping the mark leaves nothing, and an empty chunk is valid Lua.
  ASSERT_EQ(LuaLoadBuffer("mark", L, "\xEF\xBB\xBF", 3), 0);
  lua_settop(L, 0);
}

TEST_F(HostServices, DofileGoesThroughLoadfile) {
  Push("return dofile('Data/Script/ok.lua')");
  EXPECT_EQ(lua_tonumber(L, -1), 42);
  lua_settop(L, 0);
  // dofile turns loadfile's nil and message into a raised error. The last call differs: raise.lua
  // loads, and the error comes from running it.
  for (const char* call : {"dofile('/etc/passwd')", "dofile('../x.lua')", "dofile()",
                           "dofile('Data/Script/raise.lua')"}) {
    EXPECT_NE(luaL_dostring(L, call), 0) << call;
    lua_settop(L, 0);
  }
}

// --- LuaCallFunction ---

class CallFunction : public HostServices {
 protected:
  // Runs the base set-up first because the script needs L. The function describe joins its
  // arguments into the global last, writing 'ud' for userdata since their tostring text holds an
  // address, and returns four values of mixed type for the result tests.
  void SetUp() override {
    HostServices::SetUp();
    ASSERT_EQ(luaL_dostring(L, R"(
      function describe(...)
        local out = {}
        for i = 1, select('#', ...) do
          local v = select(i, ...)
          out[#out + 1] = type(v) == 'userdata' and 'ud' or tostring(v)
        end
        last = table.concat(out, ' ')
        return true, 2.5, -3.9, 'x'
      end
      function raise() error('inside') end
      Global = 'g'
    )"),
              0);
    // Stays at index 1 as the callee; LuaCallFunction leaves it there, so one push serves several
    // calls.
    lua_getglobal(L, "describe");
  }
  // Reads the record and pops it, keeping the height checks valid. "(none)" means that describe
  // has not run since last was cleared.
  std::string Last() {
    lua_getglobal(L, "last");
    std::string s = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(none)";
    lua_pop(L, 1);
    return s;
  }
};

TEST_F(CallFunction, PassesArgumentsByCode) {
  struct Case {
    const char* signature;
    const char* seen;
  } cases[] = {
      {"", ""},           {"ifs", "4 1.5 text"}, {"bbb", "true false true"},
      {"dn", "0.25 nil"}, {"sv", "nil g"},       {"u", "ud"},
  };
  const int height = lua_gettop(L);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    bool ok = false;
    // Variadic arguments must be spelled out in the source, so each signature needs its own call,
    // picked by its first letter; 0 is the terminator of the empty signature.
    switch (c.signature[0]) {
      case 0:
        ok = LuaCallFunction(L, kLuaNoSelf, c.signature);
        break;
      case 'i':
        ok = LuaCallFunction(L, kLuaNoSelf, c.signature, 4, 1.5, "text");
        break;
      case 'b':
        // Only the low byte decides a bool: 0x100 has a zero low byte and arrives as false, while
        // 2 arrives as true.
        ok = LuaCallFunction(L, kLuaNoSelf, c.signature, 1, 0x100, 2);
        break;
      case 'd':
        ok = LuaCallFunction(L, kLuaNoSelf, c.signature, 0.25, nullptr);
        break;
      case 's':
        // A null string is passed as nil, and v looks up the global with the given name, so
        // "Global" arrives as its value g.
        ok = LuaCallFunction(L, kLuaNoSelf, c.signature, nullptr, "Global");
        break;
      case 'u':
        ok = LuaCallFunction(L, kLuaNoSelf, c.signature, &height);
        break;
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(Last(), c.seen);
    EXPECT_EQ(lua_gettop(L), height);
  }
}

// A global named by the signature is read raw: a raising metatable on the
// globals stays out of the engine's own pushes.
TEST_F(CallFunction, GlobalsForArgumentsAreReadRaw) {
  ASSERT_EQ(luaL_dostring(L, "setmetatable(_G, {__index = function(t, k) error('no ' .. k) end})"),
            0);
  const int height = lua_gettop(L);
  EXPECT_TRUE(LuaCallFunction(L, kLuaNoSelf, "vv", "Global", "Missing"));
  EXPECT_EQ(height, lua_gettop(L));
  // Last() uses lua_getglobal, which honours metatables. If last were unset, the raising __index
  // would fire outside a protected call and end in Lua's panic handler.
  ASSERT_EQ(luaL_dostring(L, "setmetatable(_G, nil)"), 0);
  EXPECT_EQ(Last(), "g nil");
}

TEST_F(CallFunction, ReadsResultsByCode) {
  bool b = false;
  double d = 0;
  int i = 0;
  float f = 0;
  // Starts non-null so that the null check below proves the missing result was written.
  void* u = &b;
  // Codes after the slash describe results, and their output pointers follow the arguments. The
  // function returns true, 2.5, -3.9 and 'x', so the int is cut toward zero to -3.
  ASSERT_TRUE(LuaCallFunction(L, kLuaNoSelf, "i/bdif", 1, &b, &d, &i, &f));
  EXPECT_TRUE(b);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(i, -3);
  EXPECT_EQ(f, 0.f);  // "x" is no number
  bool flags[4] = {};
  ASSERT_TRUE(
      LuaCallFunction(L, kLuaNoSelf, "/bbbbu", &flags[0], &flags[1], &flags[2], &flags[3], &u));
  for (bool flag : flags) EXPECT_TRUE(flag);  // numbers and texts are true
  EXPECT_EQ(u, nullptr);                      // the fifth result is nil
  EXPECT_EQ(lua_gettop(L), 1);
}

TEST_F(CallFunction, SelfAndStackCopies) {
  // An object's method: the object's table below the function, as callers push them.
  lua_settop(L, 0);
  ASSERT_EQ(luaL_dostring(L,
                          "obj = { name = 'me' } function obj.m(self, a, b) last = self.name .. ' "
                          "' .. tostring(a) .. ' ' .. tostring(b) end"),
            0);
  lua_pushstring(L, "below");
  lua_getglobal(L, "obj");
  // luaL_ref pops the table, so the next line pushes it back to sit below the method.
  const int self = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_rawgeti(L, LUA_REGISTRYINDEX, self);
  lua_getfield(L, -1, "m");
  // The stack is "below", obj, m. Index 1 counts from the bottom, while -1 skips the function and
  // its object and names the value beneath them, so both copies are "below". The registry
  // reference supplies self as the first argument.
  ASSERT_TRUE(LuaCallFunction(L, self, "kk", -1, 1));
  EXPECT_EQ(Last(), "me below below");
  EXPECT_EQ(lua_gettop(L), 3);
  luaL_unref(L, LUA_REGISTRYINDEX, self);
}

TEST_F(CallFunction, FailuresAnswerFalseAndLeaveTheStack) {
  struct Case {
    const char* what;
    const char* signature;
    const char* function;  // the global pushed as the callee
    const char* logged;
  } cases[] = {
      {"not a function", "", "Global", "is no function"},
      {"unknown argument code", "x", "describe", "bad signature"},
      {"unknown result code", "i/x", "describe", "bad signature"},
      {"result code of no result", "/s", "describe", "bad signature"},
      {"stack copy out of range", "k", "describe", "names no stack value"},
      {"raising function", "", "raise", "inside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lua_settop(L, 0);
    lua_pushstring(L, "keep");
    lua_getglobal(L, c.function);
    ASSERT_EQ(luaL_dostring(L, "last = nil"), 0);
    LogCapture capture;
    // The same 40 serves every row; for "k" it is a stack index, far beyond the two values
    // present.
    EXPECT_FALSE(LuaCallFunction(L, kLuaNoSelf, c.signature, 40));
    EXPECT_EQ(lua_gettop(L), 2);
    EXPECT_STREQ(lua_tostring(L, 1), "keep");
    EXPECT_EQ(capture.Count(), 1u);
    EXPECT_TRUE(capture.Contains(c.logged));
    EXPECT_EQ(Last(), "(none)");  // a malformed call never runs
  }
}

}  // namespace
