/*
 * Checks how a command line turns into configuration statements and a lobby id, how an argument
 * vector survives being joined into one line and split again, and which arguments ask for the
 * usage text. The parsing tests go through Parse, which splits a line into tokens, hands them to
 * ParseGameOptions and copies the result into standard strings that gtest can compare and print.
 * The joined line lives in KQApp, outside the tests, so the test that sets it also empties it.
 */
#include "game/GameCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/KQApp.h"
#include "support/LogCapture.h"

namespace {

struct Parsed {
  std::vector<std::string> statements;
  // Starts at 99, which no case expects, so an expected 0 shows that ParseGameOptions wrote the
  // lobby itself.
  uint64_t lobby = 99;
};

Parsed Parse(const char* line) {
  Array<String> tokens, statements;
  SplitCommandLine(line, &tokens);
  Parsed out;
  ParseGameOptions(tokens, &statements, &out.lobby);
  for (const String& s : statements) out.statements.push_back(s.CStr());
  return out;
}

TEST(GameCommandLine, OptionsReadAsTheGameExpects) {
  struct Case {
    const char* line;
    std::vector<std::string> statements;
    uint64_t lobby;
  };
  // Option names are matched by exact case, so "-CFG" gives nothing. A "-cfg" at the end of the
  // line has no value and is dropped. The last lobby wins, its number ends at the first non-digit
  // ("42abc" gives 42), and an unclosed quote runs to the end of the line.
  const Case cases[] = {
      {"talvek", {}, 0},
      {"talvek -cfg a=1 -cfg a=2", {"a=1", "a=2"}, 0},
      {"talvek -cfg a=1 -cfg", {"a=1"}, 0},
      {"talvek -CFG a=1", {}, 0},
      {"talvek +connect_lobby 123 x", {}, 123},
      {"talvek +connect_lobby 5 +connect_lobby 7", {}, 7},
      {"talvek +connect_lobby 42abc", {}, 42},
      {"talvek +connect_lobby 18446744073709551615", {}, 18446744073709551615ull},
      {"talvek -cfg \"levelOverride = 'Trelen'\" -width 3", {"levelOverride = 'Trelen'"}, 0},
      {"talvek -cfg \"unterminated = 1", {"unterminated = 1"}, 0},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.line);
    EXPECT_EQ(p.statements, c.statements) << c.line;
    EXPECT_EQ(p.lobby, c.lobby) << c.line;
  }
}

TEST(GameCommandLine, ALobbyWithoutDigitsIsNoneAndWarned) {
  LogCapture log;
  EXPECT_EQ(Parse("talvek +connect_lobby x").lobby, 0u);
  EXPECT_TRUE(log.Contains("+connect_lobby x"));
}

TEST(GameCommandLine, AnArgumentStaysOneTokenWithItsQuotesThroughTheJoinedLine) {
  const char* argv[] = {"/usr/bin/talvek",
                        "-cfg",
                        "a = 1",
                        "-cfg",
                        "b=2",
                        "-cfg",
                        "levelOverride = \"Trelen\"",
                        "-cfg",
                        "\"x\"",
                        "-cfg",
                        "path = \"C:\\\\dir\\\\\" .. '\\\"'"};
  // The count has to match the array: the program name and five "-cfg" pairs make 1 + 5 * 2 = 11.
  KQApp::SetCommandLine(11, argv);
  const Parsed p = Parse(KQApp::CommandLine());
  EXPECT_EQ(p.statements,
            (std::vector<std::string>{"a = 1", "b=2", "levelOverride = \"Trelen\"", "\"x\"",
                                      "path = \"C:\\\\dir\\\\\" .. '\\\"'"}));
  KQApp::SetCommandLineText("");
}

}  // namespace

namespace {

TEST(GameCommandLine, OnlyAHelpArgumentAsksForTheOptions) {
  struct Case {
    std::vector<const char*> args;
    bool wants;
  };
  const Case cases[] = {
      {{"talvek"}, false},
      {{"talvek", "--help"}, true},
      {{"talvek", "-width", "800", "-HELP"}, true},
      {{"talvek", "-h"}, true},
      {{"talvek", "-?"}, true},
      // A value that happens to read "help" is no request, nor is a longer word.
      {{"talvek", "-cfg", "help"}, false},
      {{"talvek", "--helpme"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WantsUsage(int(c.args.size()), c.args.data()), c.wants) << c.args.back();
  }
}

}  // namespace
