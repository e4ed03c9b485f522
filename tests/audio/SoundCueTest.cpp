/*
 * Plays cues through the sound manager and the offline kit and checks how a playing record lives:
 * when it starts, waits, is cut off, is muted and ends. The fixture reads the programmer report
 * from disk but leaves the manager stopped, so a test can edit the report first or never start at
 * all. After Start, time passes only in the frames a test asks for, and Run pairs each manager
 * update with a mix of the same length. A cue is followed through its handle, which stops
 * resolving once the record is gone. The manager is a singleton shared by the tests, so TearDown
 * shuts it down.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/SoundManager.h"
#include "core/math/Random.h"
#include "reflect/TextInputDataStream.h"
#include "resources/FileSystem.h"
#include "resources/Rs_Descriptor.h"

namespace {

// The manager over the offline kit with the demo's project and report.
class SoundCueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldRoot = FileSystem::ReadRoot();
    FileSystem::SetReadRoot(DEMO_AUDIO_ROOT);
    RegisterAudioBankDataTypes();
    std::ifstream in(DEMO_AUDIO_REPORT);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TextInputDataStream stream(text.c_str(), uint32_t(text.size()));
    void* slot = nullptr;
    // Read through the registered function into an untyped slot. The fixture owns the resulting
    // report and deletes it in TearDown, after the manager has been shut down.
    AudioProgrammerReportDescriptor()->GetReadFn()(&slot, stream);
    report = static_cast<AudioProgrammerReport*>(slot);
    ASSERT_NE(report, nullptr);
    config.memoryMB = 4;
    config.bleepCue.name = Name("Demo/GUI/Bleep");
    options.backend = paudio::Backend::Offline;
  }
  void TearDown() override {
    sound.Shutdown();
    delete report;
    FileSystem::SetReadRoot(oldRoot.c_str());
  }
  // The order counts: the manager has to be running before a project can be loaded, and the report
  // is registered last. A failed assertion here leaves only this helper, not the test that called
  // it.
  void Start() {
    ASSERT_TRUE(sound.Init(config, options));
    ASSERT_TRUE(sound.LoadProject("Demo"));
    sound.RegisterProgrammerReport(*report, 0);
  }
  // Frames of 0.05 s, the mix rendered as it goes.
  void Run(int frames) {
    std::vector<float> block;
    for (int i = 0; i < frames; ++i) {
      sound.Update(0.05f);
      // 2400 samples are 0.05 s at 48000 a second, the same span as the update above, so the
      // manager's timers and the sound stay in step.
      ASSERT_EQ(sound.Kit()->RenderOffline(2400, &block), paudio::kOk);
    }
  }
  // Points into the fixture's own report. After a change the report has to be registered, either
  // by a later Start or by registering it again. Null when no event has that name.
  SoundProperties* Properties(const char* cue) {
    for (SoundProperties& p : report->events)
      if (p.name == Name(cue)) return &p;
    return nullptr;
  }

  std::string oldRoot;
  AudioProgrammerReport* report = nullptr;
  SoundConfig config;
  paudio::KitOptions options;
  SoundManager& sound = SoundManager::Instance();
};

TEST_F(SoundCueTest, TheKitsFinishedCallbackEndsTheRecordAtTheNextStep) {
  Start();
  SoundCue beep{Name("Demo/Tones/Beep2D")};
  const SoundHandle h = sound.PlayCue(beep, true);
  ASSERT_NE(h.Resolve(), nullptr);
  EXPECT_NE(h.Resolve()->sound, 0u);
  Run(18);  // 0.9 s of a 1 s tone
  ASSERT_NE(h.Resolve(), nullptr);
  // A kept one-shot that played out is over; it does not start again.
  Run(6);
  EXPECT_EQ(h.Resolve(), nullptr);
  EXPECT_EQ(sound.LiveInstanceCount(), 0u);

  // Stopped: gone at the first step after the kit says so.
  SoundCue hum{Name("Demo/World/Hum3D")};
  const SoundHandle a = sound.PlayCueAt(hum, vec3{0.f, 0.f, 5.f}, false);
  const SoundHandle b = sound.PlayCue(beep, false);
  ASSERT_NE(a.Resolve(), nullptr);
  ASSERT_NE(b.Resolve(), nullptr);
  sound.StopAllSounds();
  // The record counts as not playing as soon as it is stopped, but its handle still resolves until
  // a later step removes it.
  EXPECT_FALSE(a.Resolve()->IsPlaying());
  // The mix ends them, the kit's update reports it, the step after removes them.
  Run(2);
  EXPECT_NE(a.Resolve(), nullptr);
  Run(1);
  EXPECT_EQ(a.Resolve(), nullptr);
  EXPECT_EQ(b.Resolve(), nullptr);
}

TEST_F(SoundCueTest, ALoopCutOffByTheReCheckStartsAgainOnceBackInRange) {
  Start();
  // right is forward cross up: (0, 0, 1) x (0, 1, 0) = (-1, 0, 0).
  const vec3 up{0.f, 1.f, 0.f}, forward{0.f, 0.f, 1.f}, right{-1.f, 0.f, 0.f};
  SoundCue hum{Name("Demo/World/Hum3D")};
  const SoundHandle h = sound.PlayCueAt(hum, vec3{0.f, 0.f, 10.f}, false);
  SoundInstance* r = h.Resolve();
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->sound, 0u);
  EXPECT_TRUE(r->flags & SoundInstance::kFlag_Keep);  // a loop keeps itself
  // The hum stands at z = 10, so the listener is now 35 away and beyond its cut-off. The loop is
  // not judged again until its next re-check, hence the long run below.
  sound.SetListener(up, forward, vec3{0.f, 0.f, -25.f}, vec3{}, right);
  Run(26);  // past the longest re-check, 1.151 s
  // The same record must still be there: the loop loses its kit sound but keeps its place, and r
  // stays usable for the checks that follow.
  ASSERT_EQ(h.Resolve(), r);
  EXPECT_EQ(r->sound, 0u);
  EXPECT_TRUE(r->IsPlaying());
  sound.SetListener(up, forward, vec3{}, vec3{}, right);
  Run(26);
  EXPECT_NE(r->sound, 0u);
  // A head-relative position is measured from the listener, wherever it is.
  SoundProperties* beep = Properties("Demo/Tones/Beep2D");
  beep->is3D = beep->headRelative = true;
  beep->cutoffRadius = 5.f;
  sound.RegisterProgrammerReport(*report, 0);
  sound.SetListener(up, forward, vec3{100.f, 0.f, 0.f}, vec3{}, right);
  SoundCue near{Name("Demo/Tones/Beep2D")};
  // Read as a world position this would be 99 from the listener, far past the cut-off of 5.
  // Measured from the head it is 1, so it plays.
  EXPECT_NE(sound.PlayCueAt(near, vec3{1.f, 0.f, 0.f}, false).Resolve(), nullptr);
  // 6 is beyond the cut-off of 5. A one-shot out of range is refused outright, whereas a loop is
  // given a record that waits.
  EXPECT_EQ(sound.PlayCueAt(near, vec3{0.f, 0.f, 6.f}, false).Resolve(), nullptr);
}

TEST_F(SoundCueTest, ADelayPastThirtyTwoSecondsDoesNotWrap) {
  Properties("Demo/Tones/Delayed")->soundDelayTime = 40.f;
  Start();
  SoundCue delayed{Name("Demo/Tones/Delayed")};
  const SoundHandle h = sound.PlayCue(delayed, false);
  SoundInstance* r = h.Resolve();
  ASSERT_NE(r, nullptr);
  // The timer counts milliseconds. 40000 is more than a signed 16-bit value can hold (32767);
  // wrapped, it would be -25536 and the delay would be lost.
  EXPECT_EQ(r->timer, 40000);
  EXPECT_EQ(r->sound, 0u);
  // 790 steps of 0.05 s are 39.5 s, just short of the delay; the 20 steps after them reach 40.5 s.
  // No mix is rendered, since only the timer matters here.
  for (int i = 0; i < 790; ++i) sound.Update(0.05f);
  EXPECT_EQ(r->sound, 0u);
  for (int i = 0; i < 20; ++i) sound.Update(0.05f);
  EXPECT_NE(r->sound, 0u);
}

TEST_F(SoundCueTest, ReChecksDrawFromTheManagersOwnGenerator) {
  Start();
  // Peeked, not drawn, so the test itself does not move the global generator. The same value at
  // the end shows that the manager did not draw from it either.
  const uint32_t global = Random::Global(0).PeekUInt32();
  std::vector<int32_t> timers;
  for (int run = 0; run < 2; ++run) {
    if (run) {
      // A full restart between the runs. Equal timers then mean that the manager's generator
      // begins from the same state at each start.
      sound.Shutdown();
      Start();
    }
    SoundCue hum{Name("Demo/World/Hum3D")};
    const SoundHandle h = sound.PlayCueAt(hum, vec3{0.f, 0.f, 35.f}, false);
    ASSERT_NE(h.Resolve(), nullptr);
    EXPECT_EQ(h.Resolve()->sound, 0u);  // a loop beyond its cut-off waits
    timers.push_back(h.Resolve()->timer);
  }
  EXPECT_EQ(timers[0], timers[1]);
  // The timer is in milliseconds, and the bounds leave 256 possible values, 896 to 1151.
  EXPECT_GE(timers[0], 896);
  EXPECT_LE(timers[0], 1151);
  EXPECT_EQ(Random::Global(0).PeekUInt32(), global);
}

TEST_F(SoundCueTest, WithoutStartUpNothingPlaysAndNothingReachesAKit) {
  // The report is registered although the manager was never started: cue lengths can be answered
  // from it, while playing gives an invalid handle.
  sound.RegisterProgrammerReport(*report, 0);
  SoundCue beep{Name("Demo/Tones/Beep2D")};
  EXPECT_FALSE(sound.PlayCue(beep, true).IsValid());
  EXPECT_FALSE(sound.PlayCueAt(beep, vec3{}, true).IsValid());
  EXPECT_FALSE(beep.Resolve());
  EXPECT_EQ(beep.GetLength(), 1.f);  // the table answers all the same
  EXPECT_TRUE(sound.KitCalls().IsEmpty());
  EXPECT_EQ(sound.Kit(), nullptr);
}

TEST_F(SoundCueTest, ABleepSpanMutesTheLineAndPlaysTheBleepCue) {
  Start();
  SoundCue beep{Name("Demo/Tones/Beep2D")};
  const SoundHandle h = sound.PlayCue(beep, false);
  SoundInstance* line = h.Resolve();
  ASSERT_NE(line, nullptr);
  // The voice streams are not built: the record stands for a line's.
  line->flags |= SoundInstance::kFlag_VoiceLine;
  // Counts the records of the configured bleep cue that still play. One that is stopped but not
  // yet removed does not count.
  auto bleeps = [&] {
    int n = 0;
    for (const SoundInstance* r : sound.PlayingList())
      n += r->cue.name == Name("Demo/GUI/Bleep") && r->IsPlaying() ? 1 : 0;
    return n;
  };
  // Off: the span is entered and left, nothing is muted.
  SoundManager::EventCallback(line->sound, paudio::kCallback_SyncPoint, nullptr, line);
  EXPECT_EQ(sound.BleepCount(), 1);
  EXPECT_FALSE(line->flags & SoundInstance::kFlag_BleepMuted);
  SoundManager::EventCallback(line->sound, paudio::kCallback_SyncPoint, nullptr, line);
  sound.EnableBleeping(true);
  SoundManager::EventCallback(line->sound, paudio::kCallback_SyncPoint, nullptr, line);
  EXPECT_TRUE(line->flags & SoundInstance::kFlag_BleepMuted);
  EXPECT_TRUE(line->kitMuted);
  // The line is muted inside the callback itself; the bleep cue is looked for only after an
  // update, and the same goes for its end below.
  sound.Update(0.05f);
  EXPECT_EQ(bleeps(), 1);
  SoundManager::EventCallback(line->sound, paudio::kCallback_SyncPoint, nullptr, line);
  EXPECT_EQ(sound.BleepCount(), 0);
  EXPECT_FALSE(line->kitMuted);
  sound.Update(0.05f);
  EXPECT_EQ(bleeps(), 0);
  // A line that ends inside a span leaves it.
  SoundManager::EventCallback(line->sound, paudio::kCallback_SyncPoint, nullptr, line);
  // Finishing has to do the work of the missing second sync point. Otherwise the count would stay
  // at 1 with no line left to bring it down.
  SoundManager::EventCallback(line->sound, paudio::kCallback_Finished, nullptr, line);
  EXPECT_EQ(sound.BleepCount(), 0);
  EXPECT_EQ(line->sound, 0u);
}

TEST_F(SoundCueTest, AssignmentSharesTheNameAndCopiesIndexAndFlag) {
  SoundCue from;
  from.name = Name("cue.test.from");
  from.eventIndex = 7;
  from.flag = 2;
  SoundCue to;
  to.name = Name("cue.test.to");
  // This copy holds a reference of its own, so the old name stays alive and its count can still be
  // read after the assignment.
  const Name old = to.name;
  // Both counts are taken after the copy and compared as differences, so other holders of the
  // names do not matter: one reference is given up, one is added.
  const int32_t oldRefs = old.RefCount();
  const int32_t fromRefs = from.name.RefCount();
  to = from;
  EXPECT_EQ(to.name, from.name);
  EXPECT_EQ(from.name.RefCount(), fromRefs + 1);
  EXPECT_EQ(old.RefCount(), oldRefs - 1);
  EXPECT_EQ(to.eventIndex, 7);
  EXPECT_EQ(to.flag, 2);
}

}  // namespace
