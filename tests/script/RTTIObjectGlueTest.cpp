/*
 * Checks the binding that gives a reflected object one Lua table, with a tag at index 1 and the
 * object's address at index 2. The first push has the glue script make the table, and the object
 * keeps a registry reference to it in m_scriptRef; later pushes find the same table through that
 * reference. LuaGetRTTIObject goes the other way, from a script value back to the object.
 * Destroying an object detaches its table and frees the registry slot. The last group of tests
 * replaces the glue script with failing or unusual ones, which needs a shutdown before each new
 * start.
 */
#include "script/RTTIObjectGlue.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include "ScriptTestObjects.h"
#include "support/LogCapture.h"

namespace {

using RTTIObjectGlueTest = ScriptObjectTest;

TEST_F(RTTIObjectGlueTest, NullPushesNilAndMakesNothing) {
  RTTIObjectGlue::PushToScript(nullptr, L);
  // Null still pushes exactly one value, so a caller can count on one result whatever the object.
  ASSERT_EQ(lua_gettop(L), 1);
  EXPECT_TRUE(lua_isnil(L, -1));
}

TEST_F(RTTIObjectGlueTest, AnObjectGetsOneTableHoldingTagAndObject) {
  ScriptedThing thing;
  RTTIObjectGlue::PushToScript(&thing, L);
  const int ref = thing.m_scriptRef;
  // Minus two is Lua's LUA_NOREF, the value m_scriptRef holds while an object has no table.
  EXPECT_NE(ref, -2);
  RTTIObjectGlue::PushToScript(&thing, L);
  EXPECT_EQ(thing.m_scriptRef, ref);
  ASSERT_EQ(lua_gettop(L), 2);
  ASSERT_TRUE(lua_istable(L, 1));
  EXPECT_TRUE(lua_rawequal(L, 1, 2));
  // Raw access skips metamethods, so this sees what is really stored in the table.
  lua_rawgeti(L, 1, 1);
  EXPECT_EQ(lua_touserdata(L, -1), reinterpret_cast<void*>(kScriptTag_RTTIObject));
  lua_rawgeti(L, 1, 2);
  // The stored address is that of the RTTIObject base, which need not equal the address of the
  // whole object, hence the cast to the base before the one to void*.
  EXPECT_EQ(lua_touserdata(L, -1), static_cast<void*>(static_cast<RTTIObject*>(&thing)));
  EXPECT_EQ(LuaGetRTTIObject(L, 1, nullptr), &thing);
}

TEST_F(RTTIObjectGlueTest, DestroyedObjectLeavesItsTableDetached) {
  auto* thing = new ScriptedThing;
  thing->m_count = 4;
  Expose("kept", thing);
  Run("assert(kept.Count == 4)");
  // Saved now, because the number is gone with the object, and the freed slot is checked below.
  const int ref = thing->m_scriptRef;
  delete thing;
  // The address turns to false while the tag stays, so a script holding the table can still use
  // it: attributes read as nil and the table resolves to no object.
  Run("assert(kept[2] == false and kept[1] ~= nil)");
  Run("assert(kept.Count == nil and rtti.GetAttribute(kept, 'Count') == nil)");
  lua_getglobal(L, "kept");
  EXPECT_EQ(LuaGetRTTIObject(L, -1, nullptr), nullptr);
  // The registry slot went back to Lua.
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  // A released slot may hold Lua's own bookkeeping, so the test asks only that the table is gone,
  // not that the slot is nil.
  EXPECT_FALSE(lua_istable(L, -1));
}

TEST_F(RTTIObjectGlueTest, CopiesDoNotShareTheOriginalsTable) {
  ScriptedThing original;
  Expose("original", &original);
  ScriptedThing copy(original);
  // If a copy took over the reference, two objects would claim one table, and destroying either
  // would detach the other's.
  EXPECT_EQ(copy.m_scriptRef, -2);
  ScriptedThing assigned;
  assigned = original;
  EXPECT_EQ(assigned.m_scriptRef, -2);
  Expose("copy", &copy);
  Run("assert(original ~= copy and original[2] ~= copy[2])");
}

TEST_F(RTTIObjectGlueTest, RegisterLuaMethodsAddsOnlyAClasssOwnMethods) {
  struct Case {
    const char* call;
    const char* check;  // run after the call, with `t` the table and `r` the results
  } cases[] = {
      {"t = {}; r = {rtti.RegisterLuaMethods('ScriptedSpeaker', t)}",
       "return r[1] == true and type(t.Speak) == 'function' and type(t.Hush) == 'function'"},
      {"t = {keep = 1}; r = {rtti.RegisterLuaMethods('ScriptedThing', t)}",
       "return r[1] == false and t.keep == 1 and next(t, 'keep') == nil and next(t) == 'keep'"},
      {"t = {}; r = {rtti.RegisterLuaMethods('NeverRegisteredClassName', t)}",
       "return r[1] == false and next(t) == nil"},
      {"t = 5; r = {rtti.RegisterLuaMethods('ScriptedSpeaker', t)}", "return r[1] == false"},
      {"t = nil; r = {n = select('#', rtti.RegisterLuaMethods('ScriptedSpeaker'))}",
       "return r.n == 0"},
      {"t = nil; r = {n = select('#', rtti.RegisterLuaMethods('ScriptedSpeaker', {}, 1))}",
       "return r.n == 0"},
  };
  // A wrong argument count returns nothing at all, which select('#') shows as 0, while an unknown
  // class or a value that is not a table returns false. In the case with `keep`, the two next
  // calls prove that it is still the only key.
  for (const Case& c : cases) {
    Run(c.call);
    ASSERT_EQ(Results(c.check), 1) << c.call;
    EXPECT_TRUE(lua_toboolean(L, -1)) << c.call;
  }
}

TEST_F(RTTIObjectGlueTest, ObjectTablesOfferTheirClassMethods) {
  ScriptedSpeaker speaker;
  ScriptedThing thing;
  Expose("speaker", &speaker);
  Expose("thing", &thing);
  Run("assert(speaker:Speak() == 1 and speaker:Speak() == 2)");
  EXPECT_EQ(speaker.m_spoken, 2);
  Run("assert(speaker.Spoken == 2); speaker:Hush(); assert(speaker.Spoken == 0)");
  // A class without methods of its own gains none from ScriptedSpeaker, yet still answers
  // GetClassName.
  Run("assert(thing.Speak == nil and thing:GetClassName() == 'ScriptedThing')");
  // Scripts may keep their own data beside the attributes.
  Run("thing.note = 'x'; assert(thing.note == 'x')");
}

TEST_F(RTTIObjectGlueTest, ResolvesOnlyLiveObjectsOfTheRequiredClass) {
  ScriptedThing thing;
  ScriptedSpeaker speaker;
  Expose("thing", &thing);
  // Requiring the speaker class refuses a plain thing, while a speaker passes below where a thing
  // is required: a derived class is accepted, a base class is not.
  const RTTIType* speakerType = ScriptedSpeaker::StaticType();
  struct Case {
    const char* push;  // a chunk returning the value to resolve
    const RTTIType* required;
    RTTIObject* expected;
  } cases[] = {
      {"return thing", nullptr, &thing},
      {"return thing", ScriptedThing::StaticType(), &thing},
      {"return thing", speakerType, nullptr},
      {"return thing[2]", nullptr, &thing},
      {"return {thing[1]}", nullptr, nullptr},
      {"return {'other', thing[2]}", nullptr, nullptr},
      {"return 'ScriptedThing'", nullptr, nullptr},
      {"return 12", nullptr, nullptr},
      {"return nil", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Results(c.push), 1) << c.push;
    EXPECT_EQ(LuaGetRTTIObject(L, -1, c.required), c.expected) << c.push;
    // The chunk's single result sits at both -1 and 1, so this covers absolute as well as relative
    // indices.
    EXPECT_EQ(LuaGetRTTIObject(L, 1, c.required), c.expected) << c.push;
  }
  RTTIObjectGlue::PushToScript(&speaker, L);
  // The nil on top moves the speaker to -2, so a lookup that read only the top value would fail.
  lua_pushnil(L);
  EXPECT_EQ(LuaGetRTTIObject(L, -2, ScriptedThing::StaticType()), &speaker);
  // Enumeration values and other small numbers arrive as light userdata too.
  lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(3)));
  EXPECT_EQ(LuaGetRTTIObject(L, -1, nullptr), nullptr);
  // Scripts can forge any address: only objects holding a table resolve, and
  // nothing else is read through the pointer.
  alignas(64) static char notAnObject[256];
  // A real object, but never pushed, so it holds no table; being a genuine object is not enough to
  // resolve.
  ScriptedThing withoutTable;
  Expose("forged", nullptr);
  for (void* address : {static_cast<void*>(notAnObject),
                        static_cast<void*>(static_cast<RTTIObject*>(&withoutTable))}) {
    lua_pushlightuserdata(L, address);
    EXPECT_EQ(LuaGetRTTIObject(L, -1, nullptr), nullptr);
    lua_setglobal(L, "address");
    // Puts the genuine tag beside the forged address: a correct tag does not make the address
    // acceptable.
    ASSERT_EQ(Results("return { thing[1], address }"), 1);
    EXPECT_EQ(LuaGetRTTIObject(L, -1, nullptr), nullptr);
    Run("assert(rtti.GetClassName(address) == nil and rtti.GetAttribute(address, 'Count') == nil)");
  }
}

// The glue set up from other texts, or from nothing.
class BrokenGlueTest : public ScriptObjectTest {
 protected:
  // Replaces the glue of the fixture; answers what Init answers.
  bool Reinit() {
    // The fixture has already started the glue, so it is shut down before Init loads the
    // replacement text.
    RTTIObjectGlue::Shutdown();
    return RTTIObjectGlue::Init(L);
  }
};

TEST_F(BrokenGlueTest, MissingGlueIsReportedAndObjectsStayWithoutTables) {
  ServeNoGlue();
  LogCapture log;
  EXPECT_FALSE(Reinit());
  EXPECT_EQ(lua_gettop(L), 0);
  bool reported = false;
  // Channel, level and path must all match on the same line; three separate lines with one match
  // each would not count.
  for (const LogCapture::Line& line : log.Lines())
    reported |= line.channel == kLogCh_Lua && line.level == kLogLevel_Error &&
                line.text.find(RTTIObjectGlue::kScriptPath) != std::string::npos;
  EXPECT_TRUE(reported);
  ScriptedThing thing;
  RTTIObjectGlue::PushToScript(&thing, L);
  EXPECT_TRUE(lua_isnil(L, -1));
  EXPECT_EQ(thing.m_scriptRef, -2);
}

TEST_F(BrokenGlueTest, ScriptErrorsInTheGlueLeaveObjectsWithoutTables) {
  struct Case {
    const char* glue;
    bool initOk;
    const char* message;  // fragment of the logged error
  } cases[] = {
      {"return {static_init = function() end, new = function() error('no tables today') end}", true,
       "no tables today"},
      {"return {static_init = function() end, new = function() return 7 end}", true,
       "returned a number"},
      {"return {static_init = function() error('bad start') end, new = function() end}", true,
       "bad start"},
      {"return {new = function() return {} end}", true, "static_init"},
      {"return 42", false, "returned a number"},
      {"error('glue broken')", false, "glue broken"},
      {"return {", false, "RTTIObjectGlue.lua"},
  };
  // Init succeeds as soon as the text returns a table, even if static_init then fails or is
  // absent. It fails when the text returns something else, raises an error or does not compile.
  for (const Case& c : cases) {
    ServeGlueText(c.glue);
    LogCapture log;
    EXPECT_EQ(Reinit(), c.initOk) << c.glue;
    ScriptedThing thing;
    RTTIObjectGlue::PushToScript(&thing, L);
    EXPECT_EQ(lua_gettop(L), 1) << c.glue;
    // Either outcome is allowed, as the glue without static_init still has a `new` that returns a
    // table. When nil comes back, the object must not keep a reference.
    EXPECT_TRUE(lua_isnil(L, -1) || lua_istable(L, -1)) << c.glue;
    if (lua_isnil(L, -1)) {
      EXPECT_EQ(thing.m_scriptRef, -2) << c.glue;
    }
    lua_settop(L, 0);
    // Checked after the push, because the faults inside `new` are logged only once an object asks
    // for its table.
    EXPECT_TRUE(log.Contains(c.message)) << c.glue;
  }
}

TEST_F(BrokenGlueTest, AGluesOwnThirdElementIsKept) {
  // This glue keeps the tag handed to static_init and builds the table itself. The object still
  // resolves, because the tag and the address are in their usual places and the third element is
  // left alone.
  ServeGlueText(
      "local tag; return {static_init = function(t) tag = t end,"
      " new = function(o) return {tag, o, 'mine'} end}");
  ASSERT_TRUE(Reinit());
  ScriptedThing thing;
  Expose("thing", &thing);
  Run("assert(thing[3] == 'mine')");
  ASSERT_EQ(Results("return thing"), 1);
  EXPECT_EQ(LuaGetRTTIObject(L, -1, nullptr), &thing);
}

TEST_F(BrokenGlueTest, ObjectsOutliveTheGlueSafely) {
  auto* thing = new ScriptedThing;
  Expose("kept", thing);
  // The shutdown comes before the delete on purpose: the object still has a reference from the
  // time when the glue was running.
  RTTIObjectGlue::Shutdown();
  delete thing;  // forgets its table without touching the state
  RTTIObjectGlue::PushToScript(nullptr, L);
  EXPECT_TRUE(lua_isnil(L, -1));
}

}  // namespace
