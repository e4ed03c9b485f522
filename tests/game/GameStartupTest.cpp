/*
 * Checks start-up decisions, mostly as functions fed rows of inputs and expected results. Two
 * tests change process-wide state instead, the rumble mute and the gateway stream factory, and set
 * it back to off at the end because later tests in the same process share it. The out-of-memory
 * check is a death test, since the code under it ends the process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MemoryManager.h"
#include "game/GameApp.h"
#include "input/InputDeviceManager.h"
#include "world/InputStreams.h"
#include "world/sync/GatewayInputStream.h"
#include "platform/Crash.h"

namespace {

TEST(GameStartup, SizesFromTheMachine) {
  struct Font {
    int backBuffer, height;
  };
  // The height is a fortieth of the back buffer with the fraction dropped: 1050 / 40 is 26.25 and
  // gives 26.
  for (const Font& f : {Font{1080, 27}, Font{720, 18}, Font{1050, 26}, Font{0, 0}})
    EXPECT_EQ(DebugFontHeightFor(f.backBuffer), f.height) << f.backBuffer;
  struct Workers {
    int processors, workers;
  };
  // The rows fit half the processors plus one, held between 2 and 5: 4 gives 3, while 64 would
  // give 33 and stops at 5.
  for (const Workers& w :
       {Workers{1, 2}, Workers{2, 2}, Workers{4, 3}, Workers{8, 5}, Workers{64, 5}, Workers{0, 2}})
    EXPECT_EQ(SimWorkerCountFor(w.processors), w.workers) << w.processors;
}

TEST(GameStartup, TheBootScriptsNamedScriptsAreFoundAsSpelled) {
  Array<String> names;
  // The .png string is passed over, .LUA counts despite its case, and the last name is dropped
  // because its quote is not closed. Doubled backslashes stay doubled, as nothing is unescaped.
  ScanBootScriptNames(
      "dofile('Data\\\\Script\\\\X.lua')\n"
      "require \"data/script/y.lua\"\n"
      "local s = \"data/textures/a.png\"  -- no script\n"
      "print('Data/Config/Z.LUA') local t = \"Data/broken.lua",
      &names);
  std::vector<std::string> got;
  for (const String& n : names) got.push_back(n.CStr());
  EXPECT_EQ(got, (std::vector<std::string>{"Data\\\\Script\\\\X.lua", "data/script/y.lua",
                                           "Data/Config/Z.LUA"}));
}

TEST(GameStartup, RumbleIsMutedOnlyWhileTheFadeCoversAtAll) {
  InputDeviceManager& devices = InputDeviceManager::Instance();
  const struct {
    float fade;
    bool muted;
  } cases[] = {{0.0f, false}, {0.00001f, false}, {0.00002f, true}, {1.0f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fade);
    // Starts each row unmuted, so a mute left by the row before cannot decide this one.
    devices.SetRumbleMute(false);
    GameApp::MuteRumbleWhileFaded(c.fade);
    EXPECT_EQ(devices.RumbleMuted(), c.muted);
  }
  devices.SetRumbleMute(false);
}

TEST(GameStartup, TheGatewayStreamComesFromTheInstalledFactory) {
  InstallGatewayInputStreams(true);
  GatewayStreamFactory factory = GetGatewayStreamFactory();
  ASSERT_NE(factory, nullptr);
  InputStream* stream = factory();
  ASSERT_NE(stream, nullptr);
  EXPECT_NE(dynamic_cast<GatewayInputStream*>(stream), nullptr);
  // Without a session the stream is ready and hands over nothing of its own.
  EXPECT_TRUE(stream->IsReady());
  delete stream;
  InstallGatewayInputStreams(false);
  EXPECT_EQ(GetGatewayStreamFactory(), nullptr);
}

TEST(GameStartup, EveryLoadFinishesOnlyUnderAFullyCoveringFadeWhileAllowed) {
  const struct {
    float fade;
    bool allowed, finishes;
  } fades[] = {
      {1.0f, true, true}, {0.99999f, true, false}, {1.0f, false, false}, {0.0f, true, false}};
  for (const auto& c : fades)
    EXPECT_EQ(GameApp::FinishesAllLoads(c.fade, c.allowed), c.finishes) << c.fade << c.allowed;
  // A fade inside a running game's play is not a loading screen.
  const struct {
    bool configured, gameActive;
    int64_t tick;
    bool allowed;
  } rules[] = {{true, false, 500, true},
               {true, true, 99, true},
               {true, true, 100, false},
               {true, true, -1, true},
               {false, false, 0, false}};
  // With a game active the tick decides: 99 still allows, 100 does not. Without one, tick 500
  // allows.
  for (const auto& c : rules)
    EXPECT_EQ(TrelApp::LoadAllWhileFadedFor(c.configured, c.gameActive, c.tick), c.allowed)
        << c.configured << c.gameActive << c.tick;
}

TEST(GameStartup, ADebuggerIsSeenFromTheTracerLine) {
  EXPECT_EQ(platform::crash::TracerPidFromStatus("Name:\ttalvek\nTracerPid:\t0\n"), 0);
  EXPECT_EQ(platform::crash::TracerPidFromStatus("Name:\ttalvek\nTracerPid:\t4242\nUid: 0"), 4242);
  EXPECT_EQ(platform::crash::TracerPidFromStatus("Name:\ttalvek\n"), 0);
  EXPECT_EQ(platform::crash::TracerPidFromStatus(nullptr), 0);
}

}  // namespace

// A request the allocator cannot meet names itself on standard error before the
// process ends, rather than handing its caller a null.
TEST(GameStartupDeathTest, OutOfMemoryNamesTheRequestAndAborts) {
  // The handler is set inside the statement, which runs in a child process, so this process keeps
  // its own. The size in the message is 1 << 50.
  EXPECT_DEATH(
      {
        OutOfMemoryHandler = &GameOutOfMemory;
        (void)AllocOrDie(size_t(1) << 50, 16, kMem_Lua);
      },
      "Out of memory: 1125899906842624 bytes in category \"Lua\"");
}
