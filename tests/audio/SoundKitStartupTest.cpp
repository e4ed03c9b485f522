/*
 * Starts the sound kit on a backend that records its calls as text, and checks which calls come in
 * which order. Each test shapes the configuration and the pretend driver, then goes through Run,
 * which starts the kit, copies out what the test needs, stops the kit again and returns the trace.
 * The tests compare that trace as a whole or look for single lines in it. Where start-up is
 * refused there is no trace, and the log has to name the reason.
 */
#include "audio/SoundKitStartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "resources/FileSystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// Start-up against the recording kit, whose pretend driver each case shapes.
class SoundKitStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing any file creates the Win/Audio folder. Without it the media path does not resolve
    // and start-up is refused.
    dir.Write("Win/Audio/keep", "");
    oldRoot = FileSystem::ReadRoot();
    FileSystem::SetReadRoot(dir.Path().c_str());
  }
  void TearDown() override { FileSystem::SetReadRoot(oldRoot.c_str()); }

  std::vector<std::string> Run(const SoundConfig& config, paudio::KitOptions options,
                               bool* started) {
    options.backend = paudio::Backend::Recording;
    SoundKit kit = StartSoundKit(config, options);
    *started = kit.kit != nullptr;
    std::vector<std::string> trace;
    if (kit.kit) {
      // Everything is copied before StopSoundKit, which clears the kit pointer. After a failed
      // start the trace is empty and the members keep their former values.
      trace = kit.kit->TakeTrace();
      media = kit.mediaPath.CStr();
      ceiling = kit.voiceCacheCeiling;
      trim = kit.voiceCacheTrim;
    }
    // Also runs on a kit that did not start; both pointers must be null afterwards either way.
    StopSoundKit(&kit);
    EXPECT_EQ(kit.kit, nullptr);
    EXPECT_EQ(kit.pool, nullptr);
    return trace;
  }
  static bool Has(const std::vector<std::string>& trace, const std::string& line) {
    return std::find(trace.begin(), trace.end(), line) != trace.end();
  }

  TempDir dir;
  std::string oldRoot;
  std::string media;
  uint64_t ceiling = 0, trim = 0;
};

TEST_F(SoundKitStartupTest, TheSequenceRunsInOrderWithTheConfiguredValues) {
  SoundConfig config;
  // 2 MB is 2 * 1048576 = 2097152, the pool size in the first expected line.
  config.memoryMB = 2;
  config.virtualChannels = 100;
  config.adpcmCodecs = 7;
  config.compressedCodecs = 9;
  config.distantLowpass = true;
  config.dopplerScale = 0.5f;
  config.voiceCacheMaxMB = 8;
  config.voiceCacheBufferMB = 2;
  bool started = false;
  const std::vector<std::string> trace = Run(config, {}, &started);
  ASSERT_TRUE(started);
  const std::vector<std::string> expected = {
      "pool memory 2097152", "advanced settings mpeg 9 adpcm 7 xma 0",
      "driver count",        "driver caps 0",
      "speaker mode 2",      "driver name 0",
      "get software format", "software format 48000 5 0 6 1",
      "init 100 10 6",       "media path " + dir.Path() + "/Win/Audio/",
      "3d settings 0.5 1 1", "stream buffer 16384 2",
  };
  // Compares the whole trace, so an extra, missing or swapped call fails, not just a wrong value.
  EXPECT_EQ(trace, expected);
  EXPECT_EQ(media, dir.Path() + "/Win/Audio/");
  EXPECT_EQ(ceiling, 8u << 20);
  // The trim level is the ceiling less the buffer: 8 MB - 2 MB = 6 MB.
  EXPECT_EQ(trim, 6u << 20);
}

TEST_F(SoundKitStartupTest, DriversAndFallBacksShapeTheSequence) {
  struct Case {
    const char* what;
    int driverCount;
    const char* driverName;
    uint32_t caps;
    int speakerMode;
    // How many kit inits fail in a row. With 1, a driver in mode 5 still ends up with a "speaker
    // mode 2" line, which can only come from the stereo retry. With 2 the retry fails as well and
    // start-up gives up.
    int bufferErrors;
    bool noOutput;
    bool started;
    // Lines looked for anywhere in the trace; their order is not checked here. A case that does
    // not start has no trace, so both lists stay empty.
    std::vector<std::string> present, absent;
  } cases[] = {
      {"a SigmaTel driver gets 48 kHz float output",
       1,
       "SigmaTel Audio",
       0,
       2,
       0,
       false,
       true,
       {"software format 48000 5 0 6 1"},
       {"get software format"}},
      {"an emulated driver gets the large DSP buffer",
       1,
       "Card",
       paudio::kCaps_Emulated,
       2,
       0,
       false,
       true,
       {"dsp buffer 1024 10"},
       {}},
      {"surround places the centre speaker out of 3D panning",
       1,
       "Card",
       0,
       5,
       0,
       false,
       true,
       {"speaker mode 5", "speaker position 2 0 1 off"},
       {}},
      {"one buffer error: one stereo retry",
       1,
       "Card",
       0,
       5,
       1,
       false,
       true,
       {"init 256 2 6", "speaker mode 2"},
       {}},
      {"two buffer errors: no sound at all", 1, "Card", 0, 5, 2, false, false, {}, {}},
      {"no driver: the null output, and the event system still starts",
       0,
       "",
       0,
       2,
       0,
       false,
       true,
       {"output nosound", "init 256 2 6"},
       {"driver caps 0", "speaker position 2 0 1 off"}},
      {"the no-output flag selects the null output first",
       1,
       "Card",
       0,
       2,
       0,
       true,
       true,
       {"output nosound", "driver caps 0"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoundConfig config;
    config.memoryMB = 1;
    // This flag picks the null output while a driver is present, so the driver is still queried;
    // with a driver count of 0 the "driver caps 0" line must be missing.
    config.frameFlag6 = c.noOutput;
    paudio::KitOptions options;
    options.driverCount = c.driverCount;
    options.driverName = c.driverName;
    options.driverCaps = c.caps;
    options.driverSpeakerMode = c.speakerMode;
    options.failInitWithBufferError = c.bufferErrors;
    LogCapture log;
    bool started = false;
    const std::vector<std::string> trace = Run(config, options, &started);
    EXPECT_EQ(started, c.started);
    for (const std::string& line : c.present) EXPECT_TRUE(Has(trace, line)) << line;
    for (const std::string& line : c.absent) EXPECT_FALSE(Has(trace, line)) << line;
    if (!c.started) {
      EXPECT_TRUE(log.Contains("sound not started: the event system failed"));
    }
  }
}

TEST_F(SoundKitStartupTest, AMissingAudioFolderOrBadSizesStartNothing) {
  LogCapture log;
  // Starts as true, so the false checked below has to come from Run.
  bool started = true;
  SoundConfig config;
  config.memoryMB = 0;
  Run(config, {}, &started);
  EXPECT_FALSE(started);
  EXPECT_TRUE(log.Contains("sound not started: 0 MB of memory"));
  FileSystem::SetReadRoot((dir.Path() + "/nowhere").c_str());
  // Memory is valid again, so the missing folder is the one reason left to refuse.
  config.memoryMB = 1;
  Run(config, {}, &started);
  EXPECT_FALSE(started);
  EXPECT_TRUE(log.Contains("the media path 'Win/Audio/' does not resolve"));
}

}  // namespace
