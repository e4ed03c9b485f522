// The console's keys: opening and closing, editing the line, the history browsed by
// prefix, tab completion, paste, running a line, output lines and Unmunged.cfg.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "input/InputEvent.h"
#include "input/InputManager.h"
#include "resources/Blob.h"
#include "resources/Rs_Descriptor.h"
#include "script/Console.h"
#include "support/LogCapture.h"

namespace {

class ConsoleKeysTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Console::Instance().Reset();
    Console::Instance().Shutdown();
  }
  static bool Press(int32_t code, bool shift = false, bool ctrl = false, bool alt = false) {
    InputEvent event{};
    event.type = kInputEvent_Button;
    event.code = code;
    event.transition = kTransition_Pressed;
    event.shift = shift;
    event.ctrl = ctrl;
    event.alt = alt;
    return Console::Instance().HandleKey(event);
  }
  // Types lower-case letters, digits, spaces and a few signs.
  static void Type(const char* text) {
    static const char kRow1[] = "qwertyuiop";
    static const char kRow2[] = "asdfghjkl";
    static const char kRow3[] = "zxcvbnm";
    for (const char* t = text; *t; ++t) {
      int32_t code = 0;
      bool shift = *t >= 'A' && *t <= 'Z';
      const char lower = shift ? char(*t - 'A' + 'a') : *t;
      const char* c = &lower;
      if (*c >= '1' && *c <= '9') code = 2 + (*c - '1');
      else if (*c == '0') code = 11;
      else if (*c == ' ') code = 57;
      else if (*c == '=') code = 13;
      else if (*c == '+') code = 13, shift = true;
      else if (*c == '!') code = 2, shift = true;
      else if (*c == '.') code = 52;
      else if (*c == '_') code = 12, shift = true;
      else if (*c == '(') code = 10, shift = true;
      else if (*c == ')') code = 11, shift = true;
      else if (const char* p = strchr(kRow1, *c)) code = 16 + int32_t(p - kRow1);
      else if (const char* p = strchr(kRow2, *c)) code = 30 + int32_t(p - kRow2);
      else if (const char* p = strchr(kRow3, *c)) code = 44 + int32_t(p - kRow3);
      ASSERT_NE(code, 0) << *c;
      EXPECT_TRUE(Press(code, shift));
    }
  }
  static std::string Line() { return Console::Instance().InputLine().CStr(); }
  static std::string Global(const char* name) {
    lua_State* L = Console::Instance().State();
    lua_getglobal(L, name);
    const char* text = lua_tostring(L, -1);
    std::string out = text ? text : (lua_isboolean(L, -1) ? "bool" : "nil");
    lua_pop(L, 1);
    return out;
  }
  // Opens the console, types the line and presses Enter.
  static void Enter(const char* text) {
    EXPECT_TRUE(Press(41));
    Type(text);
    EXPECT_TRUE(Press(28));
  }
};

TEST_F(ConsoleKeysTest, TheGraveKeyTogglesAndTakesTheKeyboard) {
  Console& console = Console::Instance();
  InputManager& input = InputManager::Instance();
  EXPECT_FALSE(Press(16));  // closed: nothing but the grave key is taken
  EXPECT_TRUE(Press(41));
  EXPECT_TRUE(console.IsOpen());
  EXPECT_EQ(input.KeyboardCapture(), 1);
  InputEvent release{};
  release.code = 16;
  release.transition = kTransition_Released;
  EXPECT_FALSE(console.HandleKey(release));
  EXPECT_FALSE(Press(16, false, true));  // ctrl+Q means nothing here
  EXPECT_FALSE(Press(16, false, false, true));
  EXPECT_FALSE(Press(59));  // F1 types nothing
  Type("ab");
  EXPECT_TRUE(Press(41));
  EXPECT_FALSE(console.IsOpen());
  EXPECT_EQ(input.KeyboardCapture(), 0);
  EXPECT_TRUE(Press(41));
  EXPECT_EQ(Line(), "");   // closing emptied the line
  EXPECT_TRUE(Press(28));  // Enter on an empty line only closes
  EXPECT_FALSE(console.IsOpen());
  EXPECT_TRUE(console.History().IsEmpty());
}

TEST_F(ConsoleKeysTest, EditingKeysMoveTheCursorAndCutTheLine) {
  Console& console = Console::Instance();
  Press(41);
  Type("abcd");
  struct Step {
    int32_t code;
    bool ctrl;
    const char* line;
    int cursor;
  } steps[] = {
      {203, false, "abcd", 3},  // left
      {14, false, "abd", 2},    // backspace
      {211, false, "ab", 2},    // delete
      {211, false, "ab", 2},    // delete at the end
      {199, false, "ab", 0},    // home
      {14, false, "ab", 0},     // backspace at the start
      {203, false, "ab", 0},    // left at the start
      {207, false, "ab", 2},    // end
      {205, false, "ab", 2},    // right at the end
      {30, true, "ab", 0},      // ctrl+A
      {33, true, "ab", 1},      // ctrl+F
      {18, true, "ab", 2},      // ctrl+E
      {48, true, "ab", 1},      // ctrl+B
      {37, true, "a", 1},       // ctrl+K
  };
  for (const Step& s : steps) {
    EXPECT_TRUE(Press(s.code, false, s.ctrl)) << s.code;
    EXPECT_EQ(Line(), s.line) << s.code;
    EXPECT_EQ(console.Cursor(), s.cursor) << s.code;
  }
  Press(199);
  Type("x");
  EXPECT_EQ(Line(), "xa");
  // A paste with no clipboard changes nothing.
  EXPECT_TRUE(Press(47, false, true));
  EXPECT_EQ(Line(), "xa");
  EXPECT_EQ(console.Cursor(), 1);
}

TEST_F(ConsoleKeysTest, LinesRunAsExpressionsOrAsTyped) {
  LogCapture log;
  Enter("x = 5");
  EXPECT_EQ(Global("x"), "5");
  Enter("1+1");
  EXPECT_TRUE(log.Contains("> 2"));
  EXPECT_EQ(Console::Instance().LastCommand(), "1+1");
  // The player is -1 while a local command runs and false afterwards.
  Enter("here = __currentPlayer");
  EXPECT_EQ(Global("here"), "-1");
  EXPECT_EQ(Global("__currentPlayer"), "bool");
  // Without a lockstep game the user interface's script names nobody.
  Console::Instance().SetScriptPlayer(true);
  EXPECT_EQ(Global("__currentPlayer"), "bool");
  // "!" runs here only, without the mark.
  Enter("!y = 7");
  EXPECT_EQ(Global("y"), "7");
  EXPECT_EQ(Console::Instance().History()[0], "!y = 7");
  // A command that fails leaves the console working.
  Enter("error(1)");
  Enter("z = 1");
  EXPECT_EQ(Global("z"), "1");
}

TEST_F(ConsoleKeysTest, HistoryIsBrowsedByWhatWasTyped) {
  Console& console = Console::Instance();
  Enter("ab1 = 1");
  Enter("xy = 2");
  Enter("ab2 = 3");
  Press(41);
  Type("ab");
  Press(200);
  EXPECT_EQ(Line(), "ab2 = 3");
  Press(200);
  EXPECT_EQ(Line(), "ab1 = 1");
  EXPECT_EQ(console.Cursor(), 7);
  Press(200);  // nothing older begins with "ab"
  EXPECT_EQ(Line(), "ab1 = 1");
  Press(208);
  EXPECT_EQ(Line(), "ab2 = 3");
  Press(208);
  EXPECT_EQ(Line(), "ab");
  Press(208);  // below the typed line nothing happens
  EXPECT_EQ(Line(), "ab");
  Press(25, false, true);  // ctrl+P
  EXPECT_EQ(Line(), "ab2 = 3");
  Press(49, false, true);  // ctrl+N
  EXPECT_EQ(Line(), "ab");
  Press(41);

  // A repeated command keeps its one entry where it was.
  Enter("xy = 2");
  ASSERT_EQ(console.History().Count(), 3u);
  EXPECT_EQ(console.History()[0], "ab2 = 3");
  EXPECT_EQ(console.History()[1], "xy = 2");
  // The 21st distinct command pushes the oldest out.
  for (int i = 0; i < 17; ++i) Enter(("c" + std::to_string(i) + " = 0").c_str());
  EXPECT_EQ(console.History().Count(), 20u);  // not 21
  EXPECT_EQ(console.History()[19], "ab1 = 1");
  Enter("last = 0");
  EXPECT_EQ(console.History().Count(), 20u);
  EXPECT_EQ(console.History()[0], "last = 0");
  EXPECT_EQ(console.History()[19], "xy = 2");
}

TEST_F(ConsoleKeysTest, TabCompletionTakesTheScriptsLineAndCursor) {
  Console& console = Console::Instance();
  lua_State* L = console.State();
  struct Case {
    const char* function;
    const char* line;
    int cursor;
  } cases[] = {
      {"function TabCompletion(l, c) return l .. 'cd', 1 end", "abcd", 1},
      {"function TabCompletion(l, c) return 42, '9' end", "42", 2},
      {"function TabCompletion(l, c) return nil, -3 end", "ab", 0},
      {"function TabCompletion(l, c) error('no') end", "ab", 2},
      {"TabCompletion = nil", "ab", 2},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(luaL_dostring(L, c.function), 0);
    Press(41);
    Type("ab");
    EXPECT_TRUE(Press(15));
    EXPECT_EQ(Line(), c.line) << c.function;
    EXPECT_EQ(console.Cursor(), c.cursor) << c.function;
    EXPECT_EQ(lua_gettop(L), 0);
    Press(41);
  }
}

TEST_F(ConsoleKeysTest, OutputLinesAgeAndTheSpamSwitchToggles) {
  Console& console = Console::Instance();
  console.AddOutput("short", 0.05f, false);
  console.AddOutput("kept", 0.05f, true);
  console.AddOutput("long", 1.f, false);
  console.Update(0.1f);
  EXPECT_EQ(console.OutputCount(), 2);
  EXPECT_FLOAT_EQ(console.Clock(), 1.f / 30.f);  // a long frame counts as one step
  console.ClearOutput();
  EXPECT_EQ(console.OutputCount(), 0);
  lua_State* L = console.State();
  ASSERT_EQ(luaL_dostring(L,
                          "a = app.IsConsoleSpamEnabled() app.ToggleConsoleSpam() "
                          "b = app.IsConsoleSpamEnabled() app.ToggleConsoleSpam()"),
            0);
  EXPECT_EQ(Global("a"), "bool");
  EXPECT_EQ(console.OutputLevel(), 1);
  lua_getglobal(L, "b");
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_pop(L, 1);
  console.SetOutputLevel(0);
  console.ToggleSpam();
  EXPECT_EQ(console.OutputLevel(), 3);
}

TEST_F(ConsoleKeysTest, UnmungedConfigCollectsPairsOfKnownTypes) {
  RegisterBlobType();
  ASSERT_NE(Rs_DescriptorRegistry::Instance().FindByName("Blob"), nullptr);
  struct Case {
    const char* text;
    const char* pairs;  // "name:type" joined by spaces
  } cases[] = {
      {"# only a comment\n", ""},
      {"Meshes/Rock Blob\n", "Meshes/Rock:Blob"},
      {"  Rock\tBlob # a note\r\n", "Rock:Blob"},
      {"Rock Blob extra\n", ""},
      {"Rock NoSuchType\n", ""},
      {"Rock\n\nA Blob\nB Blob", "A:Blob B:Blob"},
      {"Rock Bl#ob\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    Array<UnmungedEntry> entries(kMem_TitleMisc);
    ParseUnmungedConfig(c.text, strlen(c.text), &entries);
    std::string pairs;
    for (const UnmungedEntry& e : entries)
      pairs += (pairs.empty() ? "" : " ") + std::string(e.name.CStr()) + ":" + e.type.CStr();
    EXPECT_EQ(pairs, c.pairs) << c.text;
  }
  Array<UnmungedEntry> none(kMem_TitleMisc);
  ReadUnmungedConfig(&none);  // no such file here: no error, nothing collected
  EXPECT_TRUE(none.IsEmpty());
}

}  // namespace
