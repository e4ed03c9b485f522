/*
 * Drives the sound manager through handles, step timing, project loading, sound groups, the
 * listener, recording and programmer sounds. One fixture starts the manager without a
 * configuration, for tests that need no project. The other writes a project and its bank under a
 * temporary read root and leaves Init to each test, so configuration and kit options can be
 * changed first. Tests that play or load from the project call Init, LoadProject and
 * RegisterProgrammerReport in that order, then read the kit's trace. The manager is a single
 * shared instance, so both fixtures shut it down after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "audio/SoundManager.h"
#include "resources/FileSystem.h"
#include "support/AudioTestData.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// The manager started by Init without arguments, with one cue, "Bell", registered by hand. That is
// enough for cues to yield live handles, so slots, serials and step timing can be tested without a
// project on disk.
class SoundManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SoundManager::Instance().Init();
    SoundManager::Instance().AddCue(Name("Bell"), 0.f, nullptr, 0);
  }
  void TearDown() override { SoundManager::Instance().Shutdown(); }
  SoundManager& sound = SoundManager::Instance();
};

TEST_F(SoundManagerTest, ARetiredSlotNeverAnswersAnOldHandle) {
  SoundCue bell{Name("Bell")};
  const SoundHandle first = sound.PlayCueAt(bell, vec3{}, true);
  ASSERT_NE(first.Resolve(), nullptr);
  // Finishing alone does not free the slot here; the Update after it runs the step that retires
  // the record, and from then on the old handle resolves to null.
  sound.FinishSound(first);
  sound.Update(0.05f);
  EXPECT_EQ(first.Resolve(), nullptr);
  // The slot is used again, under a new serial.
  const SoundHandle second = sound.PlayCueAt(bell, vec3{}, true);
  EXPECT_EQ(second.index, first.index);
  EXPECT_EQ(first.Resolve(), nullptr);
  EXPECT_NE(second.Resolve(), nullptr);
  // Handles from nowhere resolve to nothing.
  EXPECT_EQ((SoundHandle{&sound, 99, 1}).Resolve(), nullptr);
  // This handle and the next carry a live serial, so the null manager and the negative index must
  // each be enough to refuse them.
  EXPECT_EQ((SoundHandle{nullptr, 0, second.serial}).Resolve(), nullptr);
  EXPECT_EQ((SoundHandle{&sound, -5, second.serial}).Resolve(), nullptr);
}

TEST_F(SoundManagerTest, StopAllSoundsAndANonFinitePosition) {
  SoundCue bell{Name("Bell")};
  const SoundHandle a = sound.PlayCueAt(bell, vec3{}, true);
  const SoundHandle b = sound.PlayCueAt(bell, vec3{1.f, 0.f, 0.f}, true);
  sound.StopAllSounds();
  // A stopped record still resolves until the next step retires it, which is why it can be
  // dereferenced here but the live count is 0 after Update.
  EXPECT_FALSE(a.Resolve()->IsPlaying());
  EXPECT_FALSE(b.Resolve()->IsPlaying());
  sound.Update(0.05f);
  EXPECT_EQ(sound.LiveInstanceCount(), 0u);
  LogCapture log;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(sound.PlayCueAt(bell, vec3{nan, 0.f, 0.f}, true).IsValid());
  EXPECT_TRUE(log.Contains("not finite"));
}

}  // namespace

namespace {

TEST_F(SoundManagerTest, TheStepRunsAtMostThirtyTimesASecond) {
  struct Case {
    float frame;
    std::vector<int> stepFrames;
    std::vector<float> lengths;
  } cases[] = {
      {0.01f, {0, 4, 8}, {0.04333f, 0.04f, 0.04f}},
      {0.05f, {0, 1, 2, 3}, {0.08333f, 0.05f, 0.05f, 0.05f}},
  };
  // The step interval is 1/30 s, about 0.0333, and a fresh manager starts with one interval
  // already saved up. With 0.01 s frames the first Update therefore steps at once, with 0.0333 +
  // 0.01 = 0.0433. After that three frames give 0.03, too little, and the fourth steps with 0.04.
  // A step takes all the time saved up, so a 0.05 s frame makes one step of 0.05 and leaves no
  // remainder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    // Starts each case with fresh timing; time saved up by the case before would shift its first
    // steps.
    sound.Shutdown();
    sound.Init();
    std::vector<int> frames;
    std::vector<float> lengths;
    // Four frames per expected step are enough for both cases, and the limit ends the loop if
    // steps stop coming.
    for (int f = 0; f < int(c.stepFrames.size()) * 4 && frames.size() < c.stepFrames.size(); ++f) {
      const uint32_t before = sound.StepCount();
      sound.Update(c.frame);
      if (sound.StepCount() != before) {
        frames.push_back(f);
        lengths.push_back(sound.LastStep());
      }
    }
    EXPECT_EQ(frames, c.stepFrames);
    for (size_t i = 0; i < lengths.size() && i < c.lengths.size(); ++i)
      EXPECT_NEAR(lengths[i], c.lengths[i], 1e-4f);
  }
}

// The manager over the recording kit, a project on disk under the read root.
class SoundManagerKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldRoot = FileSystem::ReadRoot();
    FileSystem::SetReadRoot(dir.Path().c_str());
    paudio::Bank bank;
    const paudio::Project project = audiotest::TestProject(&bank);
    dir.Write("Win/Audio/Test/Test.fev",
              audiotest::BytesOf(paudio::WriteProject(project, config.ProjectKey())));
    dir.Write("Win/Audio/Test/Test.fsb", audiotest::BytesOf(paudio::WriteBank(bank)));
    config.memoryMB = 1;
    options.backend = paudio::Backend::Recording;
  }
  void TearDown() override {
    sound.Shutdown();
    FileSystem::SetReadRoot(oldRoot.c_str());
  }
  // Taking the trace also empties it, so a bare call to Trace() drops the calls made so far. It
  // needs a started kit, as Kit() is null otherwise.
  std::vector<std::string> Trace() { return sound.Kit()->TakeTrace(); }
  static bool Has(const std::vector<std::string>& trace, const std::string& line) {
    return std::find(trace.begin(), trace.end(), line) != trace.end();
  }

  TempDir dir;
  std::string oldRoot;
  SoundConfig config;
  paudio::KitOptions options;
  SoundManager& sound = SoundManager::Instance();
};

AudioProgrammerReport TestReport() {
  AudioProgrammerReport report;
  SoundProperties* hum = report.events.AddDefault();
  hum->name = Name("Test/World/Hum3D");
  hum->id = 2;
  hum->is3D = hum->loops = true;
  hum->cutoffRadius = 30.f;
  hum->params.FindOrInsert(Name("speed"), 1);
  hum->params.FindOrInsert(Name("distance"), 0);
  // A group's ids are the indices to follow from the project's root down: "World" is root group 1,
  // "Deep" is group 0 inside it, and "Lost" points at an index 7 that the project does not have.
  ProgrammerReportGroup* world = report.groups.AddDefault();
  world->name = Name("World");
  world->ids.Add(1);
  ProgrammerReportGroup* deep = report.groups.AddDefault();
  deep->name = Name("Deep");
  deep->ids.Add(1);
  deep->ids.Add(0);
  ProgrammerReportGroup* lost = report.groups.AddDefault();
  lost->name = Name("Lost");
  lost->ids.Add(7);
  report.reverbs.Add(SoundReverbEntry{Name("Cave"), 8});
  return report;
}

TEST_F(SoundManagerKitTest, AProjectLoadsAndItsReportFillsTheTables) {
  ASSERT_TRUE(sound.Init(config, options));
  EXPECT_EQ(sound.KitState().mediaPath.CStr(), dir.Path() + "/Win/Audio/");
  LogCapture log;
  ASSERT_TRUE(sound.LoadProject("Test"));
  // The fixture writes no report file. Its absence is logged but does not fail the load, and the
  // test hands the report over itself.
  EXPECT_TRUE(log.Contains("no programmer report 'Audio/Soundbanks/Test/Test_Win'"));
  EXPECT_TRUE(Has(Trace(), "load project Test/Test.fev"));
  sound.RegisterProgrammerReport(TestReport(), 0);
  SoundCue hum{Name("Test/World/Hum3D")};
  const SoundManager::CueInfo* info = sound.FindCueInfo(hum);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->project, 0);
  EXPECT_EQ(info->properties.cutoffRadius, 30.f);
  EXPECT_EQ(info->range, 30.f);
  EXPECT_EQ(hum.FindParameter(Name("speed")), 1);
  EXPECT_EQ(hum.FindParameter(Name("distance")), 0);
  EXPECT_EQ(sound.FindReverb(Name("Cave")), 8);
  EXPECT_EQ(sound.FindReverb(Name("Hall")), -1);
  // A second report naming the cue replaces its row and project.
  AudioProgrammerReport again = TestReport();
  again.events[0].cutoffRadius = 12.f;
  sound.RegisterProgrammerReport(again, 3);
  EXPECT_EQ(sound.FindCueInfo(hum)->project, 3);
  EXPECT_EQ(sound.FindCueInfo(hum)->range, 12.f);
}

TEST_F(SoundManagerKitTest, WithSoundOffTheReportStillAnswersCueQueries) {
  // No kit: gameplay still sees the cue and its length, and nothing plays.
  AudioProgrammerReport report = TestReport();
  report.events[0].duration = 2.5f;
  sound.RegisterProgrammerReport(report, 0);
  SoundCue hum{Name("Test/World/Hum3D")};
  ASSERT_NE(sound.FindCueInfo(hum), nullptr);
  // The length comes from the report row alone, so gameplay timing works the same with sound off.
  // An unknown cue answers 0.
  EXPECT_EQ(hum.GetLength(), 2.5f);
  SoundCue unknown{Name("Test/Nowhere")};
  EXPECT_EQ(unknown.GetLength(), 0.f);
  EXPECT_FALSE(sound.IsRunning());
  EXPECT_FALSE(sound.PlayCueAt(hum, vec3{}, true).IsValid());
  EXPECT_EQ(sound.Kit(), nullptr);
}

TEST_F(SoundManagerKitTest, GroupsLoadAlongTheirIndexPathAndFreeTheirData) {
  ASSERT_TRUE(sound.Init(config, options));
  ASSERT_TRUE(sound.LoadProject("Test"));
  sound.RegisterProgrammerReport(TestReport(), 0);
  Trace();
  SoundManager::SoundGroup* deep = sound.FindSoundGroup(Name("Deep"));
  ASSERT_NE(deep, nullptr);
  ASSERT_TRUE(sound.LoadSoundGroup(*deep));
  std::vector<std::string> trace = Trace();
  EXPECT_TRUE(Has(trace, "project by index 0"));
  // Only the last group of the path caches its data.
  ASSERT_GE(trace.size(), 3u);
  // rfind(prefix, 0) == 0 tests whether the line starts with the prefix. The lines are matched in
  // pieces, not whole. For the path 1, 0 the last two calls are group 1 without its data, then
  // group 0 with it.
  EXPECT_EQ(trace[trace.size() - 2].rfind("group by index", 0), 0u);
  EXPECT_NE(trace[trace.size() - 2].find(" 1 nocache"), std::string::npos);
  EXPECT_NE(trace.back().find(" 0 cache"), std::string::npos);
  ASSERT_TRUE(sound.UnloadSoundGroup(*deep));
  trace = Trace();
  EXPECT_EQ(trace.back().rfind("free group data", 0), 0u);
  EXPECT_NE(trace.back().find("nowait"), std::string::npos);
  // A path the kit does not have refuses the load.
  LogCapture log;
  EXPECT_FALSE(sound.LoadSoundGroup(*sound.FindSoundGroup(Name("Lost"))));
  EXPECT_TRUE(log.Contains("sound group 'Lost' did not load"));
  // The kit's loads are synchronous: one state query, not loading, and done.
  sound.WaitForGroup(Name("World"));
  trace = Trace();
  // Exactly one query shows that the wait ends at the first answer and does not go on polling.
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [](const std::string& l) { return l.rfind("group state", 0) == 0; }),
            1);
}

TEST_F(SoundManagerKitTest, AWrongKeyLoadsNoProjectAndTwoBufferErrorsLeaveTheGameSilent) {
  // SetUp has already written the project with the former key, so the file and the manager now
  // disagree. Init still succeeds, because the key matters only once a project is read; the load
  // then fails its check.
  config.SetProjectKey("OtherKey10");
  ASSERT_TRUE(sound.Init(config, options));
  LogCapture log;
  EXPECT_FALSE(sound.LoadProject("Test"));
  EXPECT_TRUE(log.Contains("event project 'Test' not loaded"));
  EXPECT_TRUE(log.Contains("fails its CRC"));
  sound.Shutdown();
  // Fails both the first kit init and its stereo retry. Calls made after that must return an
  // invalid handle or false without a kit to ask.
  options.failInitWithBufferError = 2;
  EXPECT_FALSE(sound.Init(config, options));
  EXPECT_FALSE(sound.IsRunning());
  EXPECT_EQ(sound.Kit(), nullptr);
  SoundCue cue{Name("Anything")};
  EXPECT_FALSE(sound.PlayCueAt(cue, vec3{}, true).IsValid());
  EXPECT_FALSE(sound.LoadProject("Test"));
}

TEST_F(SoundManagerKitTest, TheListenerReachesTheKitWhileRunning) {
  // The arguments are up, forward and position, with right as the fifth, while the trace prints
  // position first, then forward and up.
  sound.SetListener(vec3{0.f, 1.f, 0.f}, vec3{1.f, 0.f, 0.f}, vec3{3.f, 0.f, 0.f}, vec3{},
                    vec3{0.f, 0.f, 1.f});
  EXPECT_EQ(sound.ListenerRight().z, 1.f);  // stored before start-up too
  ASSERT_TRUE(sound.Init(config, options));
  Trace();
  sound.SetListener(vec3{0.f, 1.f, 0.f}, vec3{0.f, 0.f, 1.f}, vec3{1.f, 2.f, 3.f}, vec3{},
                    vec3{-1.f, 0.f, 0.f});
  EXPECT_TRUE(Has(Trace(), "listener 0 1 2 3 fwd 0 0 1 up 0 1 0"));
  EXPECT_EQ(sound.ListenerPosition().y, 2.f);
}

}  // namespace

namespace {

// Each LoadGroup adds a holder and each UnloadGroup takes one away; the 5 s wait starts when the
// last one goes. The LoadGroup after 4 s cancels that wait, and the next UnloadGroup begins a new
// one from 0. So 4.9 s later the group is still loaded, and another 0.2 s, 5.1 in all, unloads it.
// The kit sees a single load and a single unload for all of this.
TEST_F(SoundManagerKitTest, GroupHoldersLoadOnceAndUnloadFiveSecondsAfterTheLast) {
  ASSERT_TRUE(sound.Init(config, options));
  ASSERT_TRUE(sound.LoadProject("Test"));
  sound.RegisterProgrammerReport(TestReport(), 0);
  sound.ClearKitCalls();
  const Name world("World");
  EXPECT_FALSE(sound.LoadGroup(Name()));
  EXPECT_FALSE(sound.LoadGroup(Name("Nowhere")));
  ASSERT_TRUE(sound.LoadGroup(world));
  ASSERT_TRUE(sound.LoadGroup(world));
  sound.UnloadGroup(world);
  sound.Update(6.f);
  EXPECT_TRUE(sound.FindSoundGroup(world)->loaded);  // one holder left
  sound.UnloadGroup(world);
  sound.Update(4.f);
  EXPECT_TRUE(sound.FindSoundGroup(world)->loaded);  // waiting
  ASSERT_TRUE(sound.LoadGroup(world));               // taken back: no second load
  sound.UnloadGroup(world);
  sound.Update(4.9f);
  EXPECT_TRUE(sound.FindSoundGroup(world)->loaded);
  sound.Update(0.2f);
  EXPECT_FALSE(sound.FindSoundGroup(world)->loaded);
  std::vector<std::string> calls;
  for (const String& line : sound.KitCalls()) calls.emplace_back(line.CStr());
  EXPECT_EQ(calls, (std::vector<std::string>{"load World", "unload World"}));
  // The pending ones go at once on request.
  ASSERT_TRUE(sound.LoadGroup(world));
  sound.UnloadGroup(world);
  sound.UnloadPendingGroups(true);
  EXPECT_TRUE(sound.PendingGroupUnloads().IsEmpty());
  EXPECT_FALSE(sound.FindSoundGroup(world)->loaded);
}

TEST_F(SoundManagerKitTest, TheMicrophoneOpensOnlyWhereTheConfigurationAllowsIt) {
  ASSERT_TRUE(sound.Init(config, options));
  LogCapture log;
  EXPECT_FALSE(sound.StartRecording());
  EXPECT_TRUE(log.Contains("StartRecording refused: \"soundRecording\" is off"));
  sound.Shutdown();
  // With the switch on, the refusal no longer comes from the configuration but from the kit, which
  // has nothing to record with.
  config.recording = true;
  ASSERT_TRUE(sound.Init(config, options));
  Trace();
  // The offline kit has no record driver: nothing starts, nothing is left open.
  EXPECT_FALSE(sound.StartRecording());
  const std::vector<std::string> trace = Trace();
  EXPECT_FALSE(Has(trace, "record start 0 1 loop"));
  sound.StopRecording();
}

}  // namespace

namespace {

TEST_F(SoundManagerKitTest, InstanceOperationsReachTheKitEvent) {
  ASSERT_TRUE(sound.Init(config, options));
  ASSERT_TRUE(sound.LoadProject("Test"));
  sound.RegisterProgrammerReport(TestReport(), 0);
  SoundCue hum{Name("Test/World/Hum3D")};
  const SoundHandle h = sound.PlayCueAt(hum, vec3{0.f, 0.f, 5.f}, false);
  SoundInstance* r = h.Resolve();
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->sound, 0u);
  std::vector<float> mix;
  ASSERT_EQ(sound.Kit()->RenderOffline(24000, &mix), paudio::kOk);
  // 24000 frames at 48000 a second are 500 ms; the margin of 25 leaves room for the kit's block
  // size.
  EXPECT_NEAR(double(r->GetPositionMs()), 500.0, 25.0);
  EXPECT_FALSE(r->IsLoading());
  // An event's bank layer answers its sub-sound's sync points.
  Array<float> times(kMem_Temp1);
  // A marker: a count of exactly 2 afterwards shows that GetSyncPointTimes empties the list before
  // it fills it.
  times.Add(9.f);
  r->GetSyncPointTimes(times);
  ASSERT_EQ(times.Count(), 2u);
  EXPECT_FLOAT_EQ(times[0], 0.1f);
  EXPECT_FLOAT_EQ(times[1], 0.3f);
  times.Clear();
  times.Add(9.f);
  Trace();
  r->SetParameterValue(1, 0.5f);
  // A negative index must be dropped before it reaches the kit, so the count below finds one
  // parameter line, not two.
  r->SetParameterValue(-1, 0.5f);
  const std::string parameter = "parameter " + std::to_string(r->sound) + " 1 0.5";
  std::vector<std::string> trace = Trace();
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [](const std::string& l) { return l.rfind("parameter", 0) == 0; }),
            1);
  EXPECT_TRUE(Has(trace, parameter));
  // Without a kit sound the list is left as it is.
  const SoundHandle far = sound.PlayCueAt(hum, vec3{0.f, 0.f, 80.f}, false);
  ASSERT_NE(far.Resolve(), nullptr);
  // At 80 the cue is beyond its cutoff radius of 30. It gets a record but no kit event, so calls
  // on it must cope with a sound id of 0.
  EXPECT_EQ(far.Resolve()->sound, 0u);
  far.Resolve()->GetSyncPointTimes(times);
  EXPECT_EQ(times.Count(), 1u);
  EXPECT_EQ(far.Resolve()->GetPositionMs(), 0u);
}

TEST_F(SoundManagerKitTest, AnUnloadOnSilenceCueFreesItsEventDataOnceNothingPlays) {
  ASSERT_TRUE(sound.Init(config, options));
  ASSERT_TRUE(sound.LoadProject("Test"));
  AudioProgrammerReport report = TestReport();
  SoundProperties* beep = report.events.AddDefault();
  beep->name = Name("Test/Tones/Beep2D");
  beep->id = 1;
  beep->unloadOnSilence = true;
  sound.RegisterProgrammerReport(report, 0);
  SoundCue cue{Name("Test/Tones/Beep2D")};
  const SoundHandle h = sound.PlayCue(cue, false);
  ASSERT_NE(h.Resolve(), nullptr);
  EXPECT_FALSE(h.Resolve()->flags & SoundInstance::kFlag_DataNotHeld);
  Trace();
  std::vector<float> mix;
  bool freed = false;
  // Each turn moves the manager by 0.05 s and the kit by 2400 frames, also 0.05 s, so their clocks
  // stay together. The loop ends once the record is gone, or after 1.5 s. The trace is read after
  // Update in the same turn, so a free made as the record retires is still seen.
  for (int i = 0; i < 30 && h.Resolve(); ++i) {
    sound.Update(0.05f);
    ASSERT_EQ(sound.Kit()->RenderOffline(2400, &mix), paudio::kOk);
    for (const std::string& line : Trace())
      if (line.rfind("free group data", 0) == 0) {
        EXPECT_NE(line.find("nowait"), std::string::npos);
        freed = true;
      }
  }
  EXPECT_TRUE(freed);
  EXPECT_EQ(h.Resolve(), nullptr);
}

}  // namespace

namespace {

TEST_F(SoundManagerKitTest, AProgrammerSoundCueHandsItsSoundToTheEvent) {
  ASSERT_TRUE(sound.Init(config, options));
  ASSERT_TRUE(sound.LoadProject("Test"));
  AudioProgrammerReport report = TestReport();
  SoundProperties* programmer = report.events.AddDefault();
  programmer->name = Name("Test/Tones/Programmer");
  programmer->id = 5;
  sound.RegisterProgrammerReport(report, 0);
  paudio::EventSystem& kit = *sound.Kit();
  paudio::SoundId bank = 0, tone = 0;
  ASSERT_EQ(kit.CreateSound("Test/Test.fsb", 0, nullptr, &bank), paudio::kOk);
  ASSERT_EQ(kit.GetSubSound(bank, 1, &tone), paudio::kOk);  // the one with sync points
  // The cue itself carries the id of an existing kit sound. The event has none of its own and asks
  // for it while the kit updates, so the sound must exist before the cue plays.
  SoundCue cue{Name("Test/Tones/Programmer"), int32_t(tone), 1};
  const SoundHandle h = sound.PlayCue(cue, true);
  SoundInstance* r = h.Resolve();
  ASSERT_NE(r, nullptr);
  // PlayCue was called with true, yet the flag must stay clear for this kind of cue.
  EXPECT_FALSE(r->flags & SoundInstance::kFlag_Keep);  // never kept
  Trace();
  sound.Update(0.05f);  // the kit asks for the sound in its update
  std::vector<float> mix;
  ASSERT_EQ(kit.RenderOffline(4800, &mix), paudio::kOk);
  double sum = 0.0;
  for (float s : mix) sum += double(s) * double(s);
  // Well above silence: over 4800 stereo frames, 9600 values, a sum of 1 means an RMS of only
  // about 0.01.
  EXPECT_GT(sum, 1.0);
  Array<float> times(kMem_Temp1);
  r->GetSyncPointTimes(times);
  ASSERT_EQ(times.Count(), 2u);
  EXPECT_FLOAT_EQ(times[0], 0.1f);
  EXPECT_FLOAT_EQ(times[1], 0.3f);
  // A programmer cue with no sound does not resolve.
  SoundCue none{Name("Test/Tones/Programmer"), 0, 1};
  // The event name is the one that just played, so the sound id of 0 is what makes the cue
  // invalid.
  EXPECT_FALSE(sound.PlayCue(none, false).IsValid());
}

}  // namespace
