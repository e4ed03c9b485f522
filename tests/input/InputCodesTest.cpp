/*
 * Checks the table of input codes from each side that uses it. A code is turned into the character
 * it types, found by its constant or its key name, and handed to Lua and read back. The button ids
 * are looked up both as Lua numbers and in the enumeration registry.
 */
#include "input/InputCodes.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include "input/InputEvent.h"
#include "input/PadState.h"
#include "reflect/EnumRegistry.h"

namespace {

// The event is zeroed first, so the fields not set here, such as alt, are 0.
InputEvent Key(int32_t code, bool shift) {
  InputEvent event{};
  event.type = kInputEvent_Button;
  event.code = code;
  event.transition = kTransition_Pressed;
  event.shift = shift;
  return event;
}

// A result of -1 means that the key types nothing. Code 3 gives '2', or '@' with shift. Codes
// outside the table, such as -5 and 100000, must give -1 as well.
TEST(InputCodes, KeyEventToCharTypesWhatTheKeyShows) {
  struct Case {
    int32_t code;
    bool shift;
    int typed;
  } cases[] = {
      {3, true, '@'},    {11, true, ')'},     {3, false, '2'},   {16, false, 'q'}, {16, true, 'Q'},
      {28, false, '\n'}, {57, true, ' '},     {40, true, '"'},   {51, true, '<'},  {12, true, '_'},
      {52, true, '>'},   {53, true, '?'},     {39, true, ':'},   {13, true, '+'},  {43, true, '|'},
      {41, true, '~'},   {41, false, '`'},    {43, false, '\\'}, {88, false, -1},  {58, false, -1},
      {26, false, -1},   {27, true, -1},      {71, false, -1},   {83, false, -1},  {156, false, -1},
      {181, false, -1},  {146, false, ':'},   {147, true, '_'},  {0, false, -1},   {298, false, -1},
      {-5, false, -1},   {100000, false, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KeyEventToChar(Key(c.code, c.shift)), c.typed) << c.code << " shift " << c.shift;
}

TEST(InputCodes, CodesAndKeyNames) {
  int32_t code = -1;
  struct Case {
    const char* constant;
    int32_t code;
    const char* keyName;  // null: no name
  } cases[] = {
      {"kINPUT_None", 0, nullptr},
      {"kINPUT_KeyEscape", 1, "Escape"},
      {"kINPUT_KeyReturn", 28, "Enter"},
      {"kINPUT_KeyCapital", 58, nullptr},
      {"kINPUT_KeyF12", 88, nullptr},
      {"kINPUT_KeyColon", 146, ":"},
      {"kINPUT_KeyDivide", 181, "NumpadDiv"},
      {"kINPUT_KeyMediaSelect", 237, nullptr},
      {"kINPUT_MouseButton0", 241, "LeftMouse"},
      {"kINPUT_MouseWheelDown", 247, "MouseWheelDown"},
      {"kINPUT_GamepadLeftStick", 248, "GamepadLeftStick"},
      {"kINPUT_GamepadButton1", 259, "GamepadButton1"},
      {"kINPUT_DPadUpLeft", 298, "DPadUpLeft"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.constant);
    ASSERT_TRUE(FindInputCode(c.constant, &code));
    EXPECT_EQ(code, c.code);
    if (c.keyName) EXPECT_STREQ(KeyName(c.code), c.keyName);
    else EXPECT_EQ(KeyName(c.code), nullptr);
  }
  int count = 0;
  const InputCodeName* names = InputCodeNames(&count);
  // kINPUT_None, the 144 keys, 10 mouse codes and 51 gamepad codes, by value.
  EXPECT_EQ(count, 1 + 144 + 10 + 51);
  // Strictly rising codes mean sorted order and no duplicates in a single check.
  for (int i = 1; i < count; ++i) EXPECT_LT(names[i - 1].code, names[i].code) << names[i].name;
  EXPECT_FALSE(FindInputCode("kINPUT_Nothing", &code));
  // Key names are a second set of names beside the constants, with a lookup of their own.
  ASSERT_TRUE(FindKeyByName("Spacebar", &code));
  EXPECT_EQ(code, 57);
}

// The two kinds of constant differ in Lua type, so a script can tell an input code from a button
// number. BUTTON_Invalid is not given to scripts at all.
TEST(InputCodes, ScriptsSeeCodesAsLightUserdataAndButtonsAsNumbers) {
  lua_State* L = luaL_newstate();
  RegisterInputConstants(L);
  struct Case {
    const char* global;
    int type;
    double number;  // for numbers
  } cases[] = {
      {"kINPUT_GamepadButton1", LUA_TLIGHTUSERDATA, 0},
      {"kINPUT_None", LUA_TLIGHTUSERDATA, 0},
      {"BUTTON_A", LUA_TNUMBER, 2},
      {"BUTTON_DPadLeft", LUA_TNUMBER, 15},
      {"STICK_Right", LUA_TNUMBER, 1},
      {"STICKAXIS_Y", LUA_TNUMBER, 1},
      {"BUTTON_Invalid", LUA_TNIL, 0},
  };
  for (const Case& c : cases) {
    lua_getglobal(L, c.global);
    EXPECT_EQ(lua_type(L, -1), c.type) << c.global;
    if (c.type == LUA_TNUMBER) {
      EXPECT_EQ(lua_tonumber(L, -1), c.number) << c.global;
    }
    lua_pop(L, 1);
  }
  // Values are left on the stack, as index -1 reads the newest one. A code may come as light
  // userdata or as a number, which is cut to an integer: 30.9 gives 30. The string "30" is
  // refused, although Lua itself would convert it.
  lua_getglobal(L, "kINPUT_GamepadButton1");
  int32_t code = 0;
  ASSERT_TRUE(LuaGetInputCode(L, -1, &code));
  EXPECT_EQ(code, 259);
  lua_pushnumber(L, 30.9);
  ASSERT_TRUE(LuaGetInputCode(L, -1, &code));
  EXPECT_EQ(code, 30);
  lua_pushstring(L, "30");
  EXPECT_FALSE(LuaGetInputCode(L, -1, &code));
  lua_close(L);
}

TEST(InputCodes, ButtonIdsHaveEnumerationNames) {
  // The names are in the registry only after this call, so it has to come before the lookups.
  RegisterButtonIDs();
  EXPECT_STREQ(EnumRegistry::NameOf(EnumRegistry::KeyOf<ButtonID>(), 2), "BUTTON_A");
  EXPECT_STREQ(EnumRegistry::NameOf(EnumRegistry::KeyOf<ButtonID>(), -1), "BUTTON_Invalid");
}

}  // namespace
