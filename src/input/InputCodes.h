#pragma once
// Input codes: one integer for every key, mouse control and gamepad control. Keys
// keep the classic keyboard scan-code numbering (1 to 237), then the mouse (238 to
// 247) and the gamepad (248 to 298). Scripts see every code as a kINPUT_ constant,
// the virtual pad's buttons as BUTTON_ numbers. Tables are constant; main thread.
#include <cstdint>

struct lua_State;
struct InputEvent;

enum InputCode : int32_t {
  kINPUT_None = 0,
  kINPUT_KeyEscape = 1,
  kINPUT_KeyQ = 16,
  kINPUT_KeyReturn = 28,
  kINPUT_KeyLControl = 29,
  kINPUT_KeyGrave = 41,
  kINPUT_KeyLShift = 42,
  kINPUT_KeyRShift = 54,
  kINPUT_KeyLMenu = 56,
  kINPUT_KeySpace = 57,
  kINPUT_KeyRControl = 157,
  kINPUT_KeyRMenu = 184,
  kINPUT_KeyMediaSelect = 237,
  kINPUT_MouseMove = 238,
  kINPUT_MouseHoriz = 239,
  kINPUT_MouseVert = 240,
  kINPUT_MouseButton0 = 241,
  kINPUT_MouseButton4 = 245,
  kINPUT_MouseWheelUp = 246,
  kINPUT_MouseWheelDown = 247,
  kINPUT_GamepadLeftStick = 248,
  kINPUT_GamepadRightStick = 249,
  kINPUT_GamepadSlider = 250,
  kINPUT_GamepadLeftStickX = 251,
  kINPUT_GamepadSlider1 = 258,
  kINPUT_GamepadButton1 = 259,
  kINPUT_GamepadButton2 = 260,
  kINPUT_GamepadButton7 = 265,
  kINPUT_GamepadButton8 = 266,
  kINPUT_GamepadButton32 = 290,
  kINPUT_DPadUp = 291,
  kINPUT_DPadUpRight = 292,
  kINPUT_DPadRight = 293,
  kINPUT_DPadDownRight = 294,
  kINPUT_DPadDown = 295,
  kINPUT_DPadDownLeft = 296,
  kINPUT_DPadLeft = 297,
  kINPUT_DPadUpLeft = 298,
};

enum : int32_t {
  kInputCode_FirstKey = 1,
  kInputCode_LastKey = 237,
  kInputCode_FirstMouse = 238,
  kInputCode_LastMouse = 247,
  kInputCode_FirstGamepad = 248,
  kInputCode_LastGamepad = 298,
  kInputCode_Count = 299,
};

// One kINPUT_ constant.
struct InputCodeName {
  const char* name;
  int32_t code;
};
// Every kINPUT_ constant, kINPUT_None first, then by value.
const InputCodeName* InputCodeNames(int* count);
// The code of a kINPUT_ name (with or without the prefix); false when none.
bool FindInputCode(const char* name, int32_t* code);

// Fills the key-name table; idempotent. Called once at start-up.
void BuildKeyNameTable();
// The key name of a code ("Escape", "Q", "LeftMouse", "DPadUpLeft"), or null.
const char* KeyName(int32_t code);
// The code whose key name this is; false when none.
bool FindKeyByName(const char* name, int32_t* code);

// The character a key event types, or -1.
int KeyEventToChar(const InputEvent& event);

// The kINPUT_ codes as light userdata, the BUTTON_, STICK_ and STICKAXIS_ names as
// numbers, all as globals of L.
void RegisterInputConstants(lua_State* L);
// The ButtonID names (BUTTON_Invalid included) into the enumeration names.
void RegisterButtonIDs();
// A code given by a script: light userdata (its pointer value) or a number
// (truncated); false for anything else.
bool LuaGetInputCode(lua_State* L, int index, int32_t* code);
