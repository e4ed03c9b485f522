#include "core/Log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "support/LogCapture.h"

namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { Log::Init(); }
  void TearDown() override { Log::Init(); }
};

TEST_F(LogTest, LinePrefixes) {
  struct Case {
    int channel, level;
    const char* message;
    const char* expected;  // null: dropped
  } cases[] = {
      {3, kLogLevel_Warn, "low ammo", "WARN Game: low ammo"},
      {0, kLogLevel_Error, "boom", "ERROR: boom"},
      {16, kLogLevel_Error, "bad pack", "ERROR Rsrc: bad pack"},
      {0, kLogLevel_Info, "quiet", nullptr},
      {1, kLogLevel_Info, "everything", "everything"},
      {28, 7, "console", "console"},
      {2, kLogLevel_Info, "debug channel passes level 2", "debug channel passes level 2"},
      {2, 3, "but not 3", nullptr},
      {14, kLogLevel_Info, "info on named channel", nullptr},
      {0, kLogLevel_Warn, "unnamed warning", "WARN: unnamed warning"},
      {3, kLogLevel_Error, "crlf\r\n\r\n", "ERROR Game: crlf"},
      {-1, kLogLevel_Error, "bad channel", nullptr},
      {29, kLogLevel_Error, "bad channel", nullptr},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    Log::Get().Printf(c.channel, c.level, "%s", c.message);
    auto lines = capture.Lines();
    if (!c.expected) {
      EXPECT_TRUE(lines.empty()) << c.message;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.message;
    EXPECT_EQ(lines[0].text, c.expected);
    EXPECT_EQ(lines[0].channel, c.channel);
    EXPECT_EQ(lines[0].level, c.level);
  }
}

TEST_F(LogTest, InfoOnNamedChannelWithPrefixOnceThresholdRaised) {
  LogCapture capture;
  Log::Get().SetThreshold(kLogCh_Lua, 2);
  LOG_INFO(kLogCh_Lua, "loaded %d", 3);
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_EQ(capture.Lines()[0].text, "Lua: loaded 3");
}

TEST_F(LogTest, ThresholdIndex29SetsChannels2To28) {
  Log& log = Log::Get();
  log.SetThreshold(kLogCh_AllSettable, 5);
  EXPECT_EQ(log.Threshold(0), 1);
  for (int ch = 2; ch < kLogChannelCount; ++ch) EXPECT_EQ(log.Threshold(ch), 5) << ch;
}

TEST_F(LogTest, ChannelNamesAfterInit) {
  Log& log = Log::Get();
  EXPECT_EQ(log.ChannelName(0), nullptr);
  EXPECT_STREQ(log.ChannelName(3), "Game");
  EXPECT_STREQ(log.ChannelName(16), "Rsrc");
  EXPECT_STREQ(log.ChannelName(27), "Edit");
  EXPECT_EQ(log.ChannelName(28), nullptr);
}

TEST_F(LogTest, LongMessageIsCutNotOverrun) {
  LogCapture capture;
  std::string big(4000, 'x');
  LOG_ERROR(kLogCh_VoiceEvent, "%s", big.c_str());
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_EQ(capture.Lines()[0].text.size(), Log::kLineSize - 1);
}

struct Counter {
  int calls = 0;
  static void Fn(void* user, int, int, const char*) { ++static_cast<Counter*>(user)->calls; }
};

TEST_F(LogTest, ListenersAreLimitedToFourAndRemovedByBothKeys) {
  Log& log = Log::Get();
  Counter c[5];
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(log.AddListener(&Counter::Fn, &c[i]));
  EXPECT_FALSE(log.AddListener(&Counter::Fn, &c[4]));
  EXPECT_EQ(log.ListenerCount(), 4);
  LOG_ERROR(0, "x");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i].calls, 1);
  EXPECT_EQ(c[4].calls, 0);

  EXPECT_FALSE(log.RemoveListener(&c[4], &Counter::Fn));
  EXPECT_TRUE(log.RemoveListener(&c[1], &Counter::Fn));
  EXPECT_EQ(log.ListenerCount(), 3);
  LOG_ERROR(0, "y");
  EXPECT_EQ(c[0].calls, 2);
  EXPECT_EQ(c[1].calls, 1);
  EXPECT_EQ(c[2].calls, 2);
  EXPECT_EQ(c[3].calls, 2);
}

TEST_F(LogTest, ReportHandlerFlagAndSilentDefault) {
  Log& log = Log::Get();
  EXPECT_EQ(log.Report("t", "c", kReport_Ok), 0);
  static bool sawFlag;
  sawFlag = false;
  log.SetReportHandler([](void*, const char* text, const char* caption, unsigned buttons) {
    sawFlag = Log::Get().ReportInProgress();
    return (std::strcmp(text, "t") == 0 && std::strcmp(caption, "c") == 0 && buttons == 3)
               ? int(kReport_Cancel)
               : 0;
  });
  EXPECT_EQ(log.Report("t", "c", 3), int(kReport_Cancel));
  EXPECT_TRUE(sawFlag);
  EXPECT_FALSE(log.ReportInProgress());
}

TEST_F(LogTest, FormatTempPushesUpToFourAndIsPerThread) {
  char b[6][128];
  for (int i = 0; i < 4; ++i) FormatTemp(b[i], "ctx %d", i);
  EXPECT_EQ(CrashContextStack::Depth(), 4);
  char* fifth = FormatTemp(b[4], "ctx %d", 4);
  EXPECT_STREQ(fifth, "ctx 4");  // formatted, not pushed
  EXPECT_EQ(CrashContextStack::Depth(), 4);
  EXPECT_STREQ(CrashContextStack::Entry(3), "ctx 3");

  int otherDepth = -1;
  std::thread([&] { otherDepth = CrashContextStack::Depth(); }).join();
  EXPECT_EQ(otherDepth, 0);

  std::string longText(300, 'y');
  for (int i = 0; i < 6; ++i) CrashContextStack::Pop();
  EXPECT_EQ(CrashContextStack::Depth(), 0);
  FormatTemp(b[5], "%s", longText.c_str());
  EXPECT_EQ(std::strlen(b[5]), 127u);
  CrashContextStack::Pop();
}

TEST_F(LogTest, ManyThreadsLogWhileListening) {
  LogCapture capture;
  std::thread threads[8];
  for (int t = 0; t < 8; ++t)
    threads[t] = std::thread([t] {
      for (int i = 0; i < 200; ++i) LOG_WARN(kLogCh_Net, "thread %d line %d", t, i);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(capture.Count(), 1600u);
}

TEST(FatalErrorDeathTest, PrintsAndExits) {
  EXPECT_EXIT(FatalError("table full: %d", 7), ::testing::ExitedWithCode(1),
              "FATAL: table full: 7");
}

}  // namespace
