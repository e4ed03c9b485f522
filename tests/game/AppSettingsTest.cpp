/*
 * Feeds Lua configuration text to TrelApp::LoadConfig and checks the outcome as printed lines. The
 * fixture writes a small Default.cfg into a temporary folder; Dump loads it together with a test's
 * statements, applies the resource switches and returns the printed lines, in which Has looks for
 * an exact match. Tests of failing sources also read the captured log. Since the switches are
 * process-wide, the fixture resets or restores them around each test.
 */
#include "game/AppSettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "game/GameApp.h"
#include "resources/Rs_Mount.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

class AppSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConfigSwitches();
    // Dump changes the process-wide resource switches, so TearDown puts this copy back.
    m_switches = Rs_GetSwitches();
    // LoadConfig fails without this file, so each test starts with a valid one and overwrites it
    // when it needs other content.
    m_dir.Write("Data/Config/Default.cfg", "bDisplayStartupDialog = true\n");
  }
  void TearDown() override {
    ResetConfigSwitches();
    Rs_SetSwitches(m_switches);
  }

  // The configuration with the statements, as cfgdump prints it.
  std::vector<std::string> Dump(const std::vector<std::string>& statements) {
    Array<String> extra;
    // Each statement stays a source of its own, so one that fails to compile does not take the
    // others with it.
    for (const std::string& s : statements) extra.Add(String(s.c_str()));
    AppSettings settings;
    EXPECT_TRUE(TrelApp::LoadConfig(extra, &settings, m_dir.Path().c_str()));
    ApplyResourceSwitches(settings);
    std::vector<std::string> lines;
    // The printer takes a plain function pointer, so the lambda captures nothing and gets the
    // vector through the user pointer.
    FormatSettings(
        settings,
        [](void* user, const char* text) {
          static_cast<std::vector<std::string>*>(user)->push_back(text);
        },
        &lines);
    return lines;
  }
  // Compares whole lines: a printed "DebugText = 30" would not pass for "DebugText = 3".
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }

  TempDir m_dir;
  Rs_Switches m_switches;
};

TEST_F(AppSettingsTest, SpecialKeysAndClampsComeOutAsTheGameUsesThem) {
  struct Case {
    const char* statement;
    const char* line;
  };
  // Memory sizes are given in megabytes: 2.5 * 1048576 = 2621440. Fractions are cut, so 3.9 gives
  // 3, and 1e300 stops at the largest 32-bit integer. Switches follow Lua's truth rule, where 0 is
  // true. A choice out of range gets a fixed value and not the nearest bound: netPlayerCount gives
  // 2 for both 0 and 9. Volumes are decibels turned into gain, 10^(-6/20) = 0.501187, with
  // anything above 0 dB held at 1.
  const Case cases[] = {
      {"", "switch.resource.useMungedData = true"},
      {"UseIntermediateData = false UseMungedData = false", "switch.resource.useMungedData = true"},
      {"levelOverride = 'Trelen'", "levelOverride = \"Worlds/Trelen/Trelen.LevelData\""},
      {"levelOverride = 'a/B.LevelData'", "levelOverride = \"a/B.LevelData\""},
      {"levelOverride = ''", "levelOverride = \"\""},
      {"requiredResourceMem = 0", "switch.resource.requiredMemBytes = 0"},
      {"requiredResourceMem = -1", "switch.resource.requiredMemBytes = 4194304"},
      {"managedResourceMem = 2.5", "switch.resource.managedMemBytes = 2621440"},
      {"DebugText = kDEBUGTEXT_Graphics", "DebugText = 0"},
      {"DebugText = 3.9", "DebugText = 3"},
      {"Difficulty = kHDS_Hard", "Difficulty = 2"},
      {"Difficulty = 'hard'", "Difficulty = 1"},
      {"PlayerOneClass = kHC_None", "PlayerOneClass = -1"},
      {"maxRagdolls = '12'", "maxRagdolls = 12"},
      {"maxRagdolls = {}", "maxRagdolls = 0"},
      {"maxRagdolls = 1e300", "maxRagdolls = 2147483647"},
      {"hotkeysFile = 7", "hotkeysFile = \"7\""},
      {"hotkeysFile = true", "hotkeysFile = \"\""},
      {"fullscreen = 0", "fullscreen = true"},
      {"fullscreenWidth = 1919.9", "fullscreenWidth = 1919"},
      {"disableSoundSystem = false", "disableSoundSystem = false"},
      {"disableSoundSystem = 1", "disableSoundSystem = true"},
      {"demoMode = true", "primeClumps = true"},
      {"test = { netMode = 7 }", "test.netMode = 0"},
      {"test = { netMode = TNM_Server }", "bDisplayStartupDialog = false"},
      {"test = { netPlayerCount = 9 }", "test.netPlayerCount = 2"},
      {"test = { netPlayerCount = 0 }", "test.netPlayerCount = 2"},
      {"test = { faction = 6, enemyFaction = -1 }", "test.enemyFaction = 4"},
      {"test = { faction = 6 }", "test.faction = 1"},
      {"test = { extraAIAvatarsPerTeam = 3 }", "test.extraAIAvatarsPerTeam = 2"},
      {"test = { enablePopups = false }", "switch.game.popupsEnabled = false"},
      {"record = { mode = RM_Playback, directory = 'rec' }", "record.directory = \"rec/\""},
      {"record = { mode = 3 }", "record.mode = 0"},
      {"record = { directory = 'rec\\\\' }", "record.directory = \"rec\\\""},
      {"net = { MaxPing = 250, MaxNetworkStrikes = 4.7 }", "net.MaxNetworkStrikes = 4"},
      {"net = 5", "net.loadTimeout = 30"},
      {"net = { personaName = 'Tove' }", "net.personaName = \"Tove\""},
      {"net = { lanBroadcast = '10.0.0.255' }", "net.lanBroadcast = \"10.0.0.255\""},
      {"soundCategoryVolumes = { { 'FX', -6 } }", "soundCategoryVolumes[1] = \"FX\" 0.501187"},
      {"soundCategoryVolumes = { { 'FX', 3 } }", "soundCategoryVolumes[1] = \"FX\" 1"},
      {"resourceCategories = { { 'Chars', 2, { 'Data\\\\Chars', '*', 'a/B*' } } }",
       "resourceCategories[1] = \"Chars\" 2097152 bytes \"data/chars/*\" \"\" \"a/b*\""},
      {"gpuBudgets = { { 'Tex', 64 }, { 'Zero', 0 } }", "switch.gpuBudget.Tex = 64"},
      {"missionList = { { 'M1', 'Missions/M1' } }", "missionList.path[1] = \"Missions/M1\""},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = Dump({c.statement});
    EXPECT_TRUE(Has(lines, c.line)) << c.statement << " -> " << c.line;
    // Keeps a switch set by one case, such as popupsEnabled, out of the next.
    ResetConfigSwitches();
  }
}

TEST_F(AppSettingsTest, SourcesRunInOrderAndLaterAssignmentsWin) {
  m_dir.Write("Data/Config/User.cfg", "maxRagdolls = 2 hotkeysFile = 'user'\n");
  // The sources share one Lua state, so a statement can read what an earlier one set: User.cfg
  // gives 2, the first statement 3, the second 3 + 1 = 4.
  const std::vector<std::string> lines = Dump({"maxRagdolls = 3", "maxRagdolls = maxRagdolls + 1"});
  EXPECT_TRUE(Has(lines, "maxRagdolls = 4"));
  EXPECT_TRUE(Has(lines, "hotkeysFile = \"user\""));
  EXPECT_TRUE(Has(lines, "bDisplayStartupDialog = true"));
}

TEST_F(AppSettingsTest, AFailingSourceIsLoggedWithItsPlaceAndTheLaterOnesStillRun) {
  // The second line is a syntax error, so the chunk never runs and its first line assigns nothing
  // either.
  m_dir.Write("Data/Config/Default.cfg", "maxRagdolls = 1\nthis is not lua\n");
  // This one compiles and fails while running, so the assignment before the error stands.
  m_dir.Write("Data/Config/User.cfg", "hotkeysFile = 'u'\nerror('boom')\n");
  LogCapture log;
  // The first statement does not compile. The last two index a nil global and raise an error, and
  // the good one between them must still take effect.
  const std::vector<std::string> lines =
      Dump({"DebugText = (", "showAnnotations = true", "io.write('x')", "os.exit(3)"});
  EXPECT_TRUE(log.Contains("Data/Config/Default.cfg:2:"));
  EXPECT_TRUE(log.Contains("Data/Config/User.cfg:2: boom"));
  EXPECT_TRUE(log.Contains("command line"));
  EXPECT_TRUE(Has(lines, "hotkeysFile = \"u\""));
  EXPECT_TRUE(Has(lines, "showAnnotations = true"));
  // No io or os: both statements fail instead of writing or exiting.
  EXPECT_GE(log.Count("command line"), 3);
}

// A User.cfg that hoards memory with the collector stopped fails alone: what it
// set before stands and the reads afterwards see the full state.
TEST_F(AppSettingsTest, AHoardingUserConfigurationFailsAloneOnTheCap) {
  // With the collector stopped nothing is given back, so the loop runs into the cap long before
  // its 1e8 rounds are done. The assignment on the first line has been made by then.
  m_dir.Write(
      "Data/Config/User.cfg",
      "maxRagdolls = 2\ncollectgarbage('stop')\nlocal t = {} for i = 1, 1e8 do t[i] = {i} end\n");
  LogCapture log;
  const std::vector<std::string> lines = Dump({"hotkeysFile = 'after'"});
  EXPECT_EQ(log.Count("User.cfg: memory cap of 64 MB reached"), 1);
  EXPECT_TRUE(Has(lines, "maxRagdolls = 2"));
  // Comes from a statement that runs after the capped file, which shows that the state still
  // works.
  EXPECT_TRUE(Has(lines, "hotkeysFile = \"after\""));
}

// A User.cfg that is a folder or a pipe is passed over with one line naming it.
TEST_F(AppSettingsTest, AUserConfigurationThatIsNoFileIsIgnored) {
  const std::string user = m_dir.Path() + "/Data/Config/User.cfg";
  for (const char* kind : {"folder", "pipe"}) {
    SCOPED_TRACE(kind);
    // Opening a pipe for reading blocks until a writer comes, so a loader that simply opened the
    // path would hang here.
    ASSERT_EQ(kind[0] == 'f' ? mkdir(user.c_str(), 0755) : mkfifo(user.c_str(), 0644), 0);
    LogCapture log;
    const std::vector<std::string> lines = Dump({});
    EXPECT_EQ(log.Count("User.cfg is not a file"), 1);
    EXPECT_TRUE(Has(lines, "bDisplayStartupDialog = true"));
    // Frees the path for the next kind; a folder cannot be removed with unlink.
    if (kind[0] == 'f') rmdir(user.c_str());
    else unlink(user.c_str());
  }
}

TEST_F(AppSettingsTest, TheConfigurationStateHasNoDebugLibrary) {
  LogCapture log;
  // type() of a missing global is the string "nil", so two missing libraries join to "nilnil".
  const std::vector<std::string> lines = Dump({"hotkeysFile = type(debug) .. type(package)"});
  EXPECT_TRUE(Has(lines, "hotkeysFile = \"nilnil\""));
}

TEST_F(AppSettingsTest, MalformedListEntriesAreSkippedByIndex) {
  LogCapture log;
  // The bad entries are a number in place of a table, a size that is no number and a pattern that
  // is a table. The log names entries by their place in the input, counted from 1.
  const std::vector<std::string> lines = Dump(
      {"resourceCategories = { 5, { 'Ok', 1, { 'x' } }, { 'Bad', 'many' }, { 'P', 1, { {} } } }",
       "gpuBudgets = { 'x', { 'G', 2 }, { 1 } }",
       "levelList = { { 'A', 'B' }, { 'L', 'P', 'S' } }"});
  EXPECT_TRUE(log.Contains("resourceCategories[1]"));
  EXPECT_TRUE(log.Contains("resourceCategories[3]"));
  EXPECT_TRUE(log.Contains("resourceCategories[4]"));
  EXPECT_FALSE(log.Contains("resourceCategories[2]"));
  // The output is numbered without gaps: the second input entry is printed as number 1.
  EXPECT_TRUE(Has(lines, "resourceCategories[1] = \"Ok\" 1048576 bytes \"x/*\""));
  EXPECT_TRUE(log.Contains("gpuBudgets[1]"));
  EXPECT_TRUE(log.Contains("gpuBudgets[3]"));
  EXPECT_TRUE(Has(lines, "switch.gpuBudget.G = 2"));
  // Two strings are too few here; the entry with three is kept and its third string is the script.
  EXPECT_TRUE(log.Contains("levelList[1]"));
  EXPECT_TRUE(Has(lines, "levelList.script[1] = \"S\""));
}

TEST_F(AppSettingsTest, AMissingDefaultConfigurationIsAnErrorNamingIt) {
  // The fixture's own folder holds a Default.cfg, so a second, empty one is needed.
  TempDir empty;
  LogCapture log;
  AppSettings settings;
  EXPECT_FALSE(TrelApp::LoadConfig(Array<String>(), &settings, empty.Path().c_str()));
  EXPECT_TRUE(log.Contains("Data/Config/Default.cfg"));
}

// The order is that of the name hashes, not of the alphabet. Five names with "FX" twice leave four
// entries, as setting a known category replaces its volume.
TEST(AppSettingsHelpers, CategoryVolumesStayInNameOrderAndReplace) {
  Array<CategoryVolume> list;
  const char* names[] = {"music", "FX", "Voice", "Master", "FX"};
  for (const char* n : names) SetCategoryVolume(&list, Name(n), 0.5f);
  SetCategoryVolume(&list, Name("FX"), 0.25f);
  ASSERT_EQ(list.Count(), 4u);
  for (uint32_t i = 1; i < list.Count(); ++i)
    EXPECT_LE(list[i - 1].category.Hash(), list[i].category.Hash());
  for (const CategoryVolume& v : list) {
    if (v.category == Name("FX")) {
      EXPECT_EQ(v.volume, 0.25f);
    }
  }
  EXPECT_NEAR(DecibelsToGain(-6.0f), 0.501f, 0.001f);
  EXPECT_EQ(DecibelsToGain(3.0f), 1.0f);
  // 10^(-50) is below the smallest float, so the gain is exactly 0.
  EXPECT_EQ(DecibelsToGain(-1000.0f), 0.0f);
}

}  // namespace
