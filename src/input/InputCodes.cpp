/*
 * Maps input codes to names and back, and carries them between C++ and Lua. Two naming schemes sit
 * side by side: the constant names in kCodeNames, used for scripts and FindInputCode, and the
 * shorter key names, held in an array indexed by code. That array is filled on first use from
 * kKeyNames and, for the gamepad, from the constant names without their prefix. KeyEventToChar
 * relies on it too, treating a key whose name is one character as a key that types it. Codes go
 * out to Lua as light userdata, and LuaGetInputCode turns them back into integers.
 */
#include "input/InputCodes.h"

#include <lua.hpp>

#include <cmath>
#include <cstring>

#include "input/InputEvent.h"
#include "input/PadState.h"
#include "reflect/EnumRegistry.h"

namespace {

// The codes have gaps, for example between 83 and 86, so a row's position is not its code and
// lookups have to scan. Each name must start with kINPUT_, because other code skips that many
// characters without checking.
constexpr InputCodeName kCodeNames[] = {
    {"kINPUT_None", 0},
    {"kINPUT_KeyEscape", 1},
    {"kINPUT_Key1", 2},
    {"kINPUT_Key2", 3},
    {"kINPUT_Key3", 4},
    {"kINPUT_Key4", 5},
    {"kINPUT_Key5", 6},
    {"kINPUT_Key6", 7},
    {"kINPUT_Key7", 8},
    {"kINPUT_Key8", 9},
    {"kINPUT_Key9", 10},
    {"kINPUT_Key0", 11},
    {"kINPUT_KeyMinus", 12},
    {"kINPUT_KeyEquals", 13},
    {"kINPUT_KeyBack", 14},
    {"kINPUT_KeyTab", 15},
    {"kINPUT_KeyQ", 16},
    {"kINPUT_KeyW", 17},
    {"kINPUT_KeyE", 18},
    {"kINPUT_KeyR", 19},
    {"kINPUT_KeyT", 20},
    {"kINPUT_KeyY", 21},
    {"kINPUT_KeyU", 22},
    {"kINPUT_KeyI", 23},
    {"kINPUT_KeyO", 24},
    {"kINPUT_KeyP", 25},
    {"kINPUT_KeyLBracket", 26},
    {"kINPUT_KeyRBracket", 27},
    {"kINPUT_KeyReturn", 28},
    {"kINPUT_KeyLControl", 29},
    {"kINPUT_KeyA", 30},
    {"kINPUT_KeyS", 31},
    {"kINPUT_KeyD", 32},
    {"kINPUT_KeyF", 33},
    {"kINPUT_KeyG", 34},
    {"kINPUT_KeyH", 35},
    {"kINPUT_KeyJ", 36},
    {"kINPUT_KeyK", 37},
    {"kINPUT_KeyL", 38},
    {"kINPUT_KeySemicolon", 39},
    {"kINPUT_KeyApostrophe", 40},
    {"kINPUT_KeyGrave", 41},
    {"kINPUT_KeyLShift", 42},
    {"kINPUT_KeyBackslash", 43},
    {"kINPUT_KeyZ", 44},
    {"kINPUT_KeyX", 45},
    {"kINPUT_KeyC", 46},
    {"kINPUT_KeyV", 47},
    {"kINPUT_KeyB", 48},
    {"kINPUT_KeyN", 49},
    {"kINPUT_KeyM", 50},
    {"kINPUT_KeyComma", 51},
    {"kINPUT_KeyPeriod", 52},
    {"kINPUT_KeySlash", 53},
    {"kINPUT_KeyRShift", 54},
    {"kINPUT_KeyMultiply", 55},
    {"kINPUT_KeyLMenu", 56},
    {"kINPUT_KeySpace", 57},
    {"kINPUT_KeyCapital", 58},
    {"kINPUT_KeyF1", 59},
    {"kINPUT_KeyF2", 60},
    {"kINPUT_KeyF3", 61},
    {"kINPUT_KeyF4", 62},
    {"kINPUT_KeyF5", 63},
    {"kINPUT_KeyF6", 64},
    {"kINPUT_KeyF7", 65},
    {"kINPUT_KeyF8", 66},
    {"kINPUT_KeyF9", 67},
    {"kINPUT_KeyF10", 68},
    {"kINPUT_KeyNumLock", 69},
    {"kINPUT_KeyScroll", 70},
    {"kINPUT_KeyNumpad7", 71},
    {"kINPUT_KeyNumpad8", 72},
    {"kINPUT_KeyNumpad9", 73},
    {"kINPUT_KeySubtract", 74},
    {"kINPUT_KeyNumpad4", 75},
    {"kINPUT_KeyNumpad5", 76},
    {"kINPUT_KeyNumpad6", 77},
    {"kINPUT_KeyAdd", 78},
    {"kINPUT_KeyNumpad1", 79},
    {"kINPUT_KeyNumpad2", 80},
    {"kINPUT_KeyNumpad3", 81},
    {"kINPUT_KeyNumpad0", 82},
    {"kINPUT_KeyDecimal", 83},
    {"kINPUT_KeyOEM_102", 86},
    {"kINPUT_KeyF11", 87},
    {"kINPUT_KeyF12", 88},
    {"kINPUT_KeyF13", 100},
    {"kINPUT_KeyF14", 101},
    {"kINPUT_KeyF15", 102},
    {"kINPUT_KeyKana", 112},
    {"kINPUT_KeyABNT_C1", 115},
    {"kINPUT_KeyConvert", 121},
    {"kINPUT_KeyNoConvert", 123},
    {"kINPUT_KeyYen", 125},
    {"kINPUT_KeyABNT_C2", 126},
    {"kINPUT_KeyNumpadEquals", 141},
    {"kINPUT_KeyPrevTrack", 144},
    {"kINPUT_KeyAt", 145},
    {"kINPUT_KeyColon", 146},
    {"kINPUT_KeyUnderline", 147},
    {"kINPUT_KeyKanji", 148},
    {"kINPUT_KeyStop", 149},
    {"kINPUT_KeyAx", 150},
    {"kINPUT_KeyUnlabeled", 151},
    {"kINPUT_KeyNextTrack", 153},
    {"kINPUT_KeyNumpadEnter", 156},
    {"kINPUT_KeyRControl", 157},
    {"kINPUT_KeyMute", 160},
    {"kINPUT_KeyCalculator", 161},
    {"kINPUT_KeyPlayPause", 162},
    {"kINPUT_KeyMediaStop", 164},
    {"kINPUT_KeyVolumeDown", 174},
    {"kINPUT_KeyVolumeUp", 176},
    {"kINPUT_KeyWebHome", 178},
    {"kINPUT_KeyNumpadComma", 179},
    {"kINPUT_KeyDivide", 181},
    {"kINPUT_KeySysRQ", 183},
    {"kINPUT_KeyRMenu", 184},
    {"kINPUT_KeyPause", 197},
    {"kINPUT_KeyHome", 199},
    {"kINPUT_KeyUp", 200},
    {"kINPUT_KeyPrior", 201},
    {"kINPUT_KeyLeft", 203},
    {"kINPUT_KeyRight", 205},
    {"kINPUT_KeyEnd", 207},
    {"kINPUT_KeyDown", 208},
    {"kINPUT_KeyNext", 209},
    {"kINPUT_KeyInsert", 210},
    {"kINPUT_KeyDelete", 211},
    {"kINPUT_KeyLWin", 219},
    {"kINPUT_KeyRWin", 220},
    {"kINPUT_KeyApps", 221},
    {"kINPUT_KeyPower", 222},
    {"kINPUT_KeySleep", 223},
    {"kINPUT_KeyWake", 227},
    {"kINPUT_KeyWebsearch", 229},
    {"kINPUT_KeyWebFavorites", 230},
    {"kINPUT_KeyWebRefresh", 231},
    {"kINPUT_KeyWebStop", 232},
    {"kINPUT_KeyWebForward", 233},
    {"kINPUT_KeyWebBack", 234},
    {"kINPUT_KeyMyComputer", 235},
    {"kINPUT_KeyMail", 236},
    {"kINPUT_KeyMediaSelect", 237},
    {"kINPUT_MouseMove", 238},
    {"kINPUT_MouseHoriz", 239},
    {"kINPUT_MouseVert", 240},
    {"kINPUT_MouseButton0", 241},
    {"kINPUT_MouseButton1", 242},
    {"kINPUT_MouseButton2", 243},
    {"kINPUT_MouseButton3", 244},
    {"kINPUT_MouseButton4", 245},
    {"kINPUT_MouseWheelUp", 246},
    {"kINPUT_MouseWheelDown", 247},
    {"kINPUT_GamepadLeftStick", 248},
    {"kINPUT_GamepadRightStick", 249},
    {"kINPUT_GamepadSlider", 250},
    {"kINPUT_GamepadLeftStickX", 251},
    {"kINPUT_GamepadLeftStickY", 252},
    {"kINPUT_GamepadLeftStickZ", 253},
    {"kINPUT_GamepadRightStickX", 254},
    {"kINPUT_GamepadRightStickY", 255},
    {"kINPUT_GamepadRightStickZ", 256},
    {"kINPUT_GamepadSlider0", 257},
    {"kINPUT_GamepadSlider1", 258},
    {"kINPUT_GamepadButton1", 259},
    {"kINPUT_GamepadButton2", 260},
    {"kINPUT_GamepadButton3", 261},
    {"kINPUT_GamepadButton4", 262},
    {"kINPUT_GamepadButton5", 263},
    {"kINPUT_GamepadButton6", 264},
    {"kINPUT_GamepadButton7", 265},
    {"kINPUT_GamepadButton8", 266},
    {"kINPUT_GamepadButton9", 267},
    {"kINPUT_GamepadButton10", 268},
    {"kINPUT_GamepadButton11", 269},
    {"kINPUT_GamepadButton12", 270},
    {"kINPUT_GamepadButton13", 271},
    {"kINPUT_GamepadButton14", 272},
    {"kINPUT_GamepadButton15", 273},
    {"kINPUT_GamepadButton16", 274},
    {"kINPUT_GamepadButton17", 275},
    {"kINPUT_GamepadButton18", 276},
    {"kINPUT_GamepadButton19", 277},
    {"kINPUT_GamepadButton20", 278},
    {"kINPUT_GamepadButton21", 279},
    {"kINPUT_GamepadButton22", 280},
    {"kINPUT_GamepadButton23", 281},
    {"kINPUT_GamepadButton24", 282},
    {"kINPUT_GamepadButton25", 283},
    {"kINPUT_GamepadButton26", 284},
    {"kINPUT_GamepadButton27", 285},
    {"kINPUT_GamepadButton28", 286},
    {"kINPUT_GamepadButton29", 287},
    {"kINPUT_GamepadButton30", 288},
    {"kINPUT_GamepadButton31", 289},
    {"kINPUT_GamepadButton32", 290},
    {"kINPUT_DPadUp", 291},
    {"kINPUT_DPadUpRight", 292},
    {"kINPUT_DPadRight", 293},
    {"kINPUT_DPadDownRight", 294},
    {"kINPUT_DPadDown", 295},
    {"kINPUT_DPadDownLeft", 296},
    {"kINPUT_DPadLeft", 297},
    {"kINPUT_DPadUpLeft", 298},
};

// Indexed by ButtonID value, so the order here decides which number a script gets for each name.
constexpr const char* kButtonNames[BUTTON_Count] = {
    "BUTTON_StickLeft",
    "BUTTON_StickRight",
    "BUTTON_A",
    "BUTTON_B",
    "BUTTON_X",
    "BUTTON_Y",
    "BUTTON_ShoulderLeft",
    "BUTTON_ShoulderRight",
    "BUTTON_Start",
    "BUTTON_Back",
    "BUTTON_TriggerLeft",
    "BUTTON_TriggerRight",
    "BUTTON_DPadUp",
    "BUTTON_DPadRight",
    "BUTTON_DPadDown",
    "BUTTON_DPadLeft",
};

// A code and its name, used both for the key names and for the stick constants given to Lua.
struct FixedName {
  int32_t code;
  const char* name;
};
// Keys named apart from their constants.
constexpr FixedName kKeyNames[] = {
    {1, "Escape"},
    {2, "1"},
    {3, "2"},
    {4, "3"},
    {5, "4"},
    {6, "5"},
    {7, "6"},
    {8, "7"},
    {9, "8"},
    {10, "9"},
    {11, "0"},
    {12, "-"},
    {13, "="},
    {14, "Backspace"},
    {15, "Tab"},
    {16, "Q"},
    {17, "W"},
    {18, "E"},
    {19, "R"},
    {20, "T"},
    {21, "Y"},
    {22, "U"},
    {23, "I"},
    {24, "O"},
    {25, "P"},
    {26, "LBracket"},
    {27, "RBracket"},
    {28, "Enter"},
    {29, "LCtrl"},
    {30, "A"},
    {31, "S"},
    {32, "D"},
    {33, "F"},
    {34, "G"},
    {35, "H"},
    {36, "J"},
    {37, "K"},
    {38, "L"},
    {39, ";"},
    {40, "'"},
    {41, "`"},
    {42, "LShift"},
    {43, "\\"},
    {44, "Z"},
    {45, "X"},
    {46, "C"},
    {47, "V"},
    {48, "B"},
    {49, "N"},
    {50, "M"},
    {51, ","},
    {52, "."},
    {53, "/"},
    {54, "RShift"},
    {55, "Numpad*"},
    {56, "LAlt"},
    {57, "Spacebar"},
    {59, "F1"},
    {60, "F2"},
    {61, "F3"},
    {62, "F4"},
    {63, "F5"},
    {64, "F6"},
    {65, "F7"},
    {66, "F8"},
    {67, "F9"},
    {68, "F10"},
    {71, "Numpad7"},
    {72, "Numpad8"},
    {73, "Numpad9"},
    {74, "Numpad-"},
    {75, "Numpad4"},
    {76, "Numpad5"},
    {77, "Numpad6"},
    {78, "Numpad+"},
    {79, "Numpad1"},
    {80, "Numpad2"},
    {81, "Numpad3"},
    {82, "Numpad0"},
    {83, "Numpad."},
    {87, "F11"},
    {141, "Numpad="},
    {146, ":"},
    {147, "_"},
    {156, "NumpadEnter"},
    {157, "RCtrl"},
    {181, "NumpadDiv"},
    {184, "RAlt"},
    {197, "Pause"},
    {199, "Home"},
    {200, "Up"},
    {201, "PgUp"},
    {203, "Left"},
    {205, "Right"},
    {207, "End"},
    {208, "Down"},
    {209, "PgDn"},
    {210, "Ins"},
    {211, "Del"},
    {238, "Mouse"},
    {239, "MouseHoriz"},
    {240, "MouseVert"},
    {241, "LeftMouse"},
    {242, "RightMouse"},
    {243, "MiddleMouse"},
    {244, "MouseButton3"},
    {245, "MouseButton4"},
    {246, "MouseWheelUp"},
    {247, "MouseWheelDown"},
};

// Starts out all null, and an entry stays null when no table names its code. Code 58, for
// instance, has the constant kINPUT_KeyCapital but no key name. The entries point at string
// literals and own nothing.
const char* g_keyNames[kInputCode_Count];
bool g_keyNamesBuilt = false;

// Adding this to a name in kCodeNames gives the bare name: "kINPUT_KeyQ" becomes "KeyQ".
constexpr size_t kPrefix = 7;  // "kINPUT_"

}  // namespace

// The array returned is the static table itself, so it stays valid and must not be freed. The
// count must not be null.
const InputCodeName* InputCodeNames(int* count) {
  *count = int(sizeof kCodeNames / sizeof kCodeNames[0]);
  return kCodeNames;
}

// Expects constant names, not key names: "kINPUT_KeyQ" and "KeyQ" both give 16, but "Q" is found
// only by FindKeyByName. Case matters, and the output is left untouched when nothing matches.
bool FindInputCode(const char* name, int32_t* code) {
  if (!name) return false;
  // Decided once for the whole scan: a prefixed name is compared with full names, any other with
  // the part after the prefix.
  const bool prefixed = strncmp(name, "kINPUT_", kPrefix) == 0;
  for (const InputCodeName& entry : kCodeNames)
    if (strcmp(prefixed ? entry.name : entry.name + kPrefix, name) == 0) {
      *code = entry.code;
      return true;
    }
  return false;
}

void BuildKeyNameTable() {
  if (g_keyNamesBuilt) return;
  // The codes are used as indices unchecked, so a new row needs a code below kInputCode_Count.
  for (const FixedName& entry : kKeyNames) g_keyNames[entry.code] = entry.name;
  // kKeyNames stops at the mouse codes; from 248 up the key name is the constant's name less its
  // prefix, so 298 becomes "DPadUpLeft".
  for (const InputCodeName& entry : kCodeNames)
    if (entry.code >= kInputCode_FirstGamepad) g_keyNames[entry.code] = entry.name + kPrefix;
  g_keyNamesBuilt = true;
}

// Builds the table if need be, so it also works before the start-up call. Null means either a code
// out of range or one that has no key name.
const char* KeyName(int32_t code) {
  BuildKeyNameTable();
  return code >= 0 && code < kInputCode_Count ? g_keyNames[code] : nullptr;
}

// Scans upward from 0, so if two codes shared a name the lower would win. The comparison is exact,
// including case, and the output is written only on a match.
bool FindKeyByName(const char* name, int32_t* code) {
  BuildKeyNameTable();
  if (!name) return false;
  // Entries without a name are passed over before the comparison, since strcmp may not be given
  // null.
  for (int32_t c = 0; c < kInputCode_Count; ++c)
    if (g_keyNames[c] && strcmp(g_keyNames[c], name) == 0) {
      *code = c;
      return true;
    }
  return false;
}

// The character comes from the key's name and then from the shift flag, with the symbol pairs of a
// US keyboard. Code 16 is named "Q" and gives 'q', or 'Q' with shift; code 2 is named "1" and
// gives '1' or '!'.
int KeyEventToChar(const InputEvent& event) {
  // Return and space are settled first because their names, "Enter" and "Spacebar", are longer
  // than one character and would be turned away below.
  if (event.code == kINPUT_KeyReturn) return '\n';
  if (event.code == kINPUT_KeySpace) return ' ';
  const char* name = KeyName(event.code);
  // Accepts names of exactly one character. Unnamed codes and names such as "Tab", "F1" or
  // "Numpad7" type nothing. The empty-name test has to come before the second character is read.
  if (!name || name[0] == 0 || name[1] != 0) return -1;
  const char c = name[0];
  // Letters are named in upper case, so without shift they are lowered; other characters pass
  // unchanged.
  if (!event.shift) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  // Ordered by digit from 0, so the digit's value is the index: '7' picks entry 7, which is '&'.
  static constexpr char kShiftedDigits[] = ")!@#$%^&*(";
  if (c >= '0' && c <= '9') return kShiftedDigits[c - '0'];
  switch (c) {
    case '\'':
      return '"';
    case ',':
      return '<';
    case '-':
      return '_';
    case '.':
      return '>';
    case '/':
      return '?';
    case ';':
      return ':';
    case '=':
      return '+';
    case '\\':
      return '|';
    case '`':
      return '~';
    // Shifted letters are already in upper case, and the keys named ":" and "_" give the same
    // character with or without shift.
    default:
      return c;
  }
}

// Each push is followed by lua_setglobal, which pops the value, so the stack ends at the height it
// had.
void RegisterInputConstants(lua_State* L) {
  for (const InputCodeName& entry : kCodeNames) {
    // The code itself is stored as the pointer value and is never dereferenced. In Lua such a
    // value equals another of the same code but not the plain number, so kINPUT_KeyQ == 16 is
    // false. kINPUT_None is a null pointer, yet still counts as true in a condition.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(intptr_t(entry.code)));
    lua_setglobal(L, entry.name);
  }
  // Buttons are ordinary numbers from 0, unlike the codes above. BUTTON_Invalid is not given to
  // Lua here, though RegisterButtonIDs does register it.
  for (int b = 0; b < BUTTON_Count; ++b) {
    lua_pushnumber(L, b);
    lua_setglobal(L, kButtonNames[b]);
  }
  // Sticks and axes are two separate numberings in one table, which is why 0 and 1 each appear
  // twice.
  constexpr FixedName kSticks[] = {
      {0, "STICK_Left"}, {1, "STICK_Right"}, {0, "STICKAXIS_X"}, {1, "STICKAXIS_Y"}};
  for (const FixedName& entry : kSticks) {
    lua_pushnumber(L, entry.code);
    lua_setglobal(L, entry.name);
  }
}

// The explicit template argument files the names under the ButtonID type. The invalid value lies
// outside the loop's range and so has its own call.
void RegisterButtonIDs() {
  EnumRegistry::Register<ButtonID>("BUTTON_Invalid", BUTTON_Invalid);
  for (int b = 0; b < BUTTON_Count; ++b)
    EnumRegistry::Register<ButtonID>(kButtonNames[b], ButtonID(b));
}

// Checks only that the value fits in 32 bits, not that it is a known code: 500 is accepted, and
// KeyName then returns null for it. On failure the output is left as it was.
bool LuaGetInputCode(lua_State* L, int index, int32_t* code) {
  if (lua_islightuserdata(L, index)) {
    const intptr_t value = reinterpret_cast<intptr_t>(lua_touserdata(L, index));
    // A pointer can be wider than 32 bits, so the range is tested before narrowing; otherwise an
    // unrelated light userdata could be cut down to something that looks like a code.
    if (value < INT32_MIN || value > INT32_MAX) return false;
    *code = int32_t(value);
    return true;
  }
  // The exact type is tested because lua_isnumber would also accept a string such as "16".
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  // Rounds toward zero, so 16.9 becomes 16 and -0.5 becomes 0.
  const double value = std::trunc(double(lua_tonumber(L, index)));
  // Written as a negated range so that NaN, for which both comparisons are false, is rejected too.
  // Converting an out-of-range double to an integer is undefined, so this must come before the
  // cast.
  if (!(value >= -2147483648.0 && value <= 2147483647.0)) return false;
  *code = int32_t(value);
  return true;
}
