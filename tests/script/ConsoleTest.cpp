// The console's script side: commands run in its own state for a named player,
// and peers' commands only under the development flag both sides agreed.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "script/Console.h"
#include "support/LogCapture.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Console::Instance().SetPeerCommandsAgreed(false);
    Console::Instance().SetPeerSender(nullptr, nullptr);
    Console::Instance().Shutdown();
  }
  std::string Global(const char* name) {
    lua_State* L = Console::Instance().ExistingState();
    if (!L) return "(no state)";
    lua_getglobal(L, name);
    const char* text = lua_tostring(L, -1);
    std::string out = text ? text : "nil";
    lua_pop(L, 1);
    return out;
  }
  ConsoleCommand Command(int player, const char* line) {
    ConsoleCommand command;
    command.player = player;
    command.line.Assign(line);
    return command;
  }
};

TEST_F(ConsoleTest, ALocalCommandRunsAtOnceWithoutAGame) {
  Console& console = Console::Instance();
  EXPECT_TRUE(console.QueueCommand("who = game.GetCommandPlayerIndex()", false));
  EXPECT_EQ(Global("who"), "-1");
  EXPECT_TRUE(console.Execute("who = game.GetCommandPlayerIndex()", 3));
  EXPECT_EQ(Global("who"), "3");
  // The player is named only while the command runs, and a command queued from a
  // command does not clear it.
  EXPECT_EQ(Global("__currentPlayer"), "nil");
  EXPECT_TRUE(console.Execute("game.QueueCommand('x = 1', true) after = __currentPlayer", 2));
  EXPECT_EQ(Global("after"), "2");
  LogCapture log;
  EXPECT_FALSE(console.Execute("error('broken')", 1));
  EXPECT_FALSE(console.Execute(std::string(5000, ' ').c_str(), 1));
  EXPECT_TRUE(log.Contains("broken"));
  // A command that never stops fails on its budget; the console goes on.
  EXPECT_FALSE(console.Execute("while true do end", 1));
  EXPECT_EQ(log.Count("console command: instruction budget"), 1);
  EXPECT_TRUE(console.Execute("after = 7", 1));
  EXPECT_EQ(Global("after"), "7");
}

TEST_F(ConsoleTest, CurrentPlayerTakesNumbersAndNumericTextOnly) {
  Console& console = Console::Instance();
  const struct {
    const char* value;
    bool found;
    int player;
  } cases[] = {
      {"4", true, 4},   {"'5'", true, 5},  {"2.9", true, 2},    {"'x'", false, 0},
      {"{}", false, 0}, {"nil", false, 0}, {"1e300", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    lua_State* L = console.State();
    ASSERT_EQ(luaL_dostring(L, (std::string("__currentPlayer = ") + c.value).c_str()), 0);
    int player = 0;
    EXPECT_EQ(console.CurrentPlayer(&player), c.found);
    if (c.found) {
      EXPECT_EQ(player, c.player);
    }
  }
}

TEST_F(ConsoleTest, PeerCommandsRunOnlyUnderTheAgreedFlag) {
  Console& console = Console::Instance();
  LogCapture log;
  EXPECT_FALSE(console.RunPeerCommand(Command(1, "peer = __currentPlayer")));
  EXPECT_EQ(Global("peer"), "(no state)");
  bool dropped = false;
  for (const LogCapture::Line& line : log.Lines())
    dropped |= line.channel == kLogCh_Net && line.text.find("dropped") != std::string::npos;
  EXPECT_TRUE(dropped);
  console.SetPeerCommandsAgreed(true);
  EXPECT_TRUE(console.RunPeerCommand(Command(1, "peer = __currentPlayer")));
  EXPECT_EQ(Global("peer"), "1");
}

}  // namespace
