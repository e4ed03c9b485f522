/*
 * Checks the framework configuration from a single line of text to the finished roots: key
 * matching, path helpers, the climb through parent folders for a KQCONFIG file, reading that file
 * and resolving the folders it names. The line and path helper tests start their outputs as "junk"
 * so that a result left unwritten shows. The fixture tests create real folders and files in a
 * temporary tree, and the reading tests open a log capture first because the messages are part of
 * the expected result.
 */
#include "core/FrameworkConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/LogCapture.h"
#include "support/TempTree.h"

namespace {

TEST(FrameworkConfig, ReadConfigValueMatchesWholeKeysOnly) {
  const std::string longValue(300, 'x');
  const std::string limitValue(259, 'y');
  struct Case {
    std::string line;
    // Value means the first word after the blanks, so " \t  ../data  trailing words" gives
    // "../data"; Empty means the key matched but just blanks or a carriage return follow it.
    ConfigValue result;
    std::string value;
  } cases[] = {
      {"read_path_pc data", ConfigValue::Value, "data"},
      {"read_path_pc \t  ../data  trailing words", ConfigValue::Value, "../data"},
      {"read_path_pc data\r", ConfigValue::Value, "data"},  // CRLF files
      {"read_path_pc\t/abs/data", ConfigValue::Value, "/abs/data"},
      {"read_path_pc = data", ConfigValue::Value, "="},
      {"read_path_pc", ConfigValue::Empty, ""},
      {"read_path_pc   \r", ConfigValue::Empty, ""},
      {"read_path_pc_old /other", ConfigValue::NoMatch, ""},
      {"read_path_pcdata", ConfigValue::NoMatch, ""},
      {" read_path_pc data", ConfigValue::NoMatch, ""},
      {"READ_PATH_PC data", ConfigValue::NoMatch, ""},
      {"read_path", ConfigValue::NoMatch, ""},
      {"", ConfigValue::NoMatch, ""},
      {"read_path_pc " + limitValue, ConfigValue::Value, limitValue},
      {"read_path_pc " + longValue, ConfigValue::TooLong, ""},
  };
  for (const Case& c : cases) {
    FrameworkPath value = "junk";
    EXPECT_EQ(ReadConfigValue("read_path_pc", c.line, value), c.result) << c.line;
    EXPECT_EQ(std::string(value), c.value) << c.line;
  }
}

// Names from data, scripts and command lines stay under the root they join.
TEST(FrameworkConfig, NamesUnderARootAreRelativeWithoutClimbing) {
  // A ".." counts as a whole path part, split at either slash: "a..b/c" passes, while "a\..\x" is
  // refused even though it would end up back inside the root. Absolute names and drive letters are
  // refused too, with or without a slash after the colon.
  const struct {
    const char* name;
    bool under;
  } cases[] = {
      {"Data/Config/boot.lua", true},
      {"a..b/c", true},
      {"..a/b", true},
      {"./x", true},
      {"", true},
      {"../outside.bin", false},
      {"a/../../x", false},
      {"a\\..\\x", false},
      {"..", false},
      {"/etc/passwd", false},
      {"\\share\\x", false},
      {"C:/x", false},
      {"c:x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNameUnderRoot(c.name), c.under) << c.name;
  EXPECT_FALSE(IsNameUnderRoot(nullptr));
}

TEST(FrameworkConfig, PathHelpers) {
  // The mixed row shows that a forward slash is preferred as the cut: "a\b/c\d" gives "a\b". A
  // backslash serves where the path has no forward slash, and a file directly under "/" gives an
  // empty folder, the same as a bare name.
  struct Dir {
    const char* path;
    const char* folder;
  } dirs[] = {
      {"/a/b/KQCONFIG", "/a/b"}, {"C:\\tree\\KQCONFIG", "C:\\tree"},
      {"a\\b/c\\d", "a\\b"},     {"KQCONFIG", ""},
      {"/KQCONFIG", ""},
  };
  for (const Dir& d : dirs) {
    FrameworkPath folder = "junk";
    PathDirectory(folder, d.path);
    EXPECT_STREQ(folder, d.folder) << d.path;
  }

  struct Abs {
    const char* path;
    bool absolute;
  } abs[] = {
      {"/data", true}, {"//server/data", true}, {"C:\\data", true}, {"\"C:\\data\"", true},
      {"data", false}, {"../data", false},      {"", false},        {"\"data\"", false},
  };
  for (const Abs& a : abs) EXPECT_EQ(IsAbsoluteConfigPath(a.path), a.absolute) << a.path;

  // Both kinds of slash become "/", runs of them shrink to one and a trailing one goes, except in
  // "/" itself; ".." is kept, not resolved. One slash plus 258 letters makes 259 characters and
  // fits; one letter more fails and empties the output.
  struct Norm {
    std::string in;
    bool ok;
    std::string out;
  } norms[] = {
      {"/a//b\\\\c\\", true, "/a/b/c"},
      {"/", true, "/"},
      {"C:\\x\\..\\out", true, "C:/x/../out"},
      {"/" + std::string(258, 'n'), true, "/" + std::string(258, 'n')},
      {"/" + std::string(259, 'n'), false, ""},
  };
  for (const Norm& n : norms) {
    FrameworkPath out = "junk";
    EXPECT_EQ(NormalizeFrameworkPath(out, n.in.c_str()), n.ok) << n.in;
    EXPECT_EQ(std::string(out), n.out) << n.in;
  }
}

class FrameworkSearchTest : public ::testing::Test {
 protected:
  TempTree m_tree{"kqsearch"};
};

TEST_F(FrameworkSearchTest, ClimbsFromWorkingDirectoryThenExecutable) {
  m_tree.Write("data/KQCONFIG", "read_path_pc .\n");
  m_tree.Write("tools/KQCONFIG", "read_path_pc .\n");
  const std::string nested = m_tree.Folder("data/levels/a/b");
  // Just tools/KQCONFIG is written, so bin/x86/game need not exist: the climb goes by the path's
  // text.
  const std::string exe = m_tree.Root() + "/tools/bin/x86/game";
  const std::string elsewhere = m_tree.Folder("empty/deep");

  FrameworkPath found;
  // The fields are working directory, executable and project folder. Both files are within reach
  // here, data/KQCONFIG three folders up and tools/KQCONFIG two above the executable's own folder,
  // and the working directory wins.
  EXPECT_TRUE(FindFrameworkConfig({nested.c_str(), exe.c_str(), nullptr}, found));
  EXPECT_EQ(std::string(found), m_tree.Root() + "/data/KQCONFIG");

  EXPECT_TRUE(FindFrameworkConfig({elsewhere.c_str(), exe.c_str(), nullptr}, found));
  EXPECT_EQ(std::string(found), m_tree.Root() + "/tools/KQCONFIG");

  // Nothing anywhere: the working directory's name, which cannot be opened.
  EXPECT_FALSE(FindFrameworkConfig({elsewhere.c_str(), nullptr, nullptr}, found));
  EXPECT_EQ(std::string(found), elsewhere + "/KQCONFIG");
}

TEST_F(FrameworkSearchTest, SharedCommonTreeLooksInTheEngineTree) {
  m_tree.Write("Caldra/KQCONFIG", "\n");
  m_tree.Write("project/KQCONFIG", "\n");
  // Neither Common nor the tree's root holds a KQCONFIG, so a plain climb from here would find
  // nothing; the hit must come from the Caldra folder beside Common.
  const std::string exe = m_tree.Root() + "/Common/bin/game";
  const std::string project = m_tree.Folder("project/sub");
  const std::string elsewhere = m_tree.Folder("empty");
  FrameworkPath found;

  EXPECT_TRUE(FindFrameworkConfig({elsewhere.c_str(), exe.c_str(), nullptr}, found));
  EXPECT_EQ(std::string(found), m_tree.Root() + "/Caldra/KQCONFIG");

  // The project folder now wins over Caldra, and its file is found one level above the folder
  // given.
  EXPECT_TRUE(FindFrameworkConfig({elsewhere.c_str(), exe.c_str(), project.c_str()}, found));
  EXPECT_EQ(std::string(found), m_tree.Root() + "/project/KQCONFIG");

  // Outside a Common tree the variable changes nothing.
  const std::string plainExe = m_tree.Root() + "/empty/bin/game";
  EXPECT_FALSE(FindFrameworkConfig({elsewhere.c_str(), plainExe.c_str(), project.c_str()}, found));
}

// The program's own start-up path: run from a nested folder of a data tree, with
// KQP_PROJECT unset, the search finds the tree's file and sets all three roots.
TEST_F(FrameworkSearchTest, InitFrameworkRootsFromNestedWorkingDirectory) {
  m_tree.Write("game/KQCONFIG", "read_path_pc Data\r\nwrite_path_pc ..\\Saves\r\n");
  const std::string nested = m_tree.Folder("game/Data/Script/Utils");
  unsetenv("KQP_PROJECT");
  ScopedWorkingDirectory cwd(nested);
  InitFrameworkRoots();
  const FrameworkRoots& roots = GetFrameworkRoots();
  printf("read root %s\nwrite root %s\nuser root %s\n", roots.read, roots.write, roots.user);
  EXPECT_EQ(std::string(roots.read), m_tree.Root() + "/game/Data");
  EXPECT_EQ(std::string(roots.write), m_tree.Root() + "/game/../Saves");
  EXPECT_STREQ(roots.user, roots.write);
}

TEST_F(FrameworkSearchTest, FileContentsAndBadInput) {
  const std::string folder = m_tree.Root() + "/cfg";
  const std::string tooLong(300, 'L');
  const std::string nearLimit(250, 'N');  // fits alone, not under the folder
  struct Case {
    const char* name;
    std::string text;  // empty name: no file at all
    bool exists;
    std::string read, write;  // relative to the folder unless absolute
    const char* logged;       // fragment expected in the log, or null for a quiet read
    bool readable = true;     // the file is read as a configuration
    bool namesLine = true;    // the message names the file and line 1
  } cases[] = {
      {"both keys", "read_path_pc data\nwrite_path_pc /abs/out\n", true, "cfg/data", "/abs/out",
       nullptr},
      {"relative write only", "write_path_pc ..\\out", true, "cfg", "cfg/../out", nullptr},
      {"crlf", "read_path_pc in\r\nwrite_path_pc out\r\n", true, "cfg/in", "cfg/out", nullptr},
      {"later line wins", "read_path_pc one\nread_path_pc two\n", true, "cfg/two", "cfg", nullptr},
      {"key with nothing", "read_path_pc\nwrite_path_pc   \n", true, "cfg", "cfg", "has no value"},
      {"longer key is another key", "read_path_pc_old /old\n", true, "cfg", "cfg",
       "line not understood"},
      {"value too long", "read_path_pc " + tooLong + "\n", true, "cfg", "cfg",
       "longer than 259 characters; ignored"},
      {"root too long", "write_path_pc " + nearLimit + "\n", true, "cfg", "cfg",
       "root is longer than 259", true, false},
      {"equals sign", "read_path_pc = /x\n", true, "cfg/=", "cfg", "without '='"},
      {"not text", std::string("read_path_pc a\0b\n", 17), true, "cfg", "cfg", "not a text file",
       false, false},
      {"missing", "", false, "cfg", "cfg", "no framework configuration", false, false},
  };
  for (const Case& c : cases) {
    // A file left by the row before would make the "missing" row find one, so the folder starts
    // empty each time.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/KQCONFIG";
    if (c.exists) m_tree.Write("cfg/KQCONFIG", c.text);
    LogCapture capture;
    FrameworkConfig config;
    // When this returns false, for "not text" and "missing", the configuration still resolves to
    // the file's folder, as the expected "cfg" roots show.
    EXPECT_EQ(ReadFrameworkConfigFile(file.c_str(), config), c.readable) << c.name;
    FrameworkRoots roots;
    // Resolving can log as well: 250 characters pass as a value, but with the folder in front the
    // root exceeds 259, so that row does not look for a file and line in the message.
    ResolveFrameworkRoots(config, roots);
    auto expected = [&](const std::string& p) { return p[0] == '/' ? p : m_tree.Root() + "/" + p; };
    EXPECT_EQ(std::string(roots.read), expected(c.read)) << c.name;
    EXPECT_EQ(std::string(roots.write), expected(c.write)) << c.name;
    EXPECT_STREQ(roots.user, roots.write) << c.name;
    if (c.logged) {
      EXPECT_TRUE(capture.Contains(c.logged)) << c.name;
      if (c.namesLine) {
        EXPECT_TRUE(capture.Contains(file + ":1:")) << c.name;
      }
    } else {
      // The streamed text is evaluated when the check fails, so Lines()[0] is not touched while
      // the count is 0.
      EXPECT_EQ(capture.Count(), 0u) << c.name << ": " << capture.Lines()[0].text;
    }
  }
}

TEST_F(FrameworkSearchTest, ConfigurationThatIsNoRegularFileIsRefusedWithoutBlocking) {
  struct Case {
    const char* name;
    bool (*make)(const std::string& path);
  } cases[] = {
      {"fifo without a writer", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }},
      {"device", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
  };
  const std::string folder = m_tree.Root() + "/odd";
  for (const Case& c : cases) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/KQCONFIG";
    ASSERT_TRUE(c.make(file)) << c.name;
    LogCapture capture;
    FrameworkConfig config;
    alarm(30);  // a blocking open ends the test here instead of hanging it
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, so both
    // must be refused without waiting for data or an end of file.
    EXPECT_FALSE(ReadFrameworkConfigFile(file.c_str(), config)) << c.name;
    // Cancels the pending alarm, whose signal would otherwise end the program during a later test.
    alarm(0);
    EXPECT_TRUE(capture.Contains("cannot be read")) << c.name;
  }
}

}  // namespace
