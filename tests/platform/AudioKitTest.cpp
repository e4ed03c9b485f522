#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/audio/AudioKit.h"
#include "support/AudioTestData.h"

namespace paudio {
namespace {
using audiotest::RmsOf;

struct KitDeleter {
  void operator()(EventSystem* kit) const { kit->Release(); }
};
using KitPtr = std::unique_ptr<EventSystem, KitDeleter>;

class AudioKitTest : public ::testing::Test {
 protected:
  KitPtr Start(KitOptions options = {}, int channels = 64) {
    EventSystem* raw = nullptr;
    EXPECT_EQ(EventSystem::Create(options, &raw), kOk);
    KitPtr kit(raw);
    EXPECT_EQ(kit->Init(channels, kInit_RightHanded, 6), kOk);
    EXPECT_EQ(kit->SetMediaPath(media.c_str()), kOk);
    return kit;
  }
  ProjectId Load(EventSystem& kit, const char* key = audiotest::kKey) {
    ProjectLoadInfo info;
    info.key = key;
    ProjectId project = 0;
    EXPECT_EQ(kit.LoadProject("Test/Test.fev", info, &project), kOk) << kit.LastError();
    return project;
  }
  EventId Play(EventSystem& kit, ProjectId project, int32_t id, const vec3k* position = nullptr) {
    EventId e = 0;
    EXPECT_EQ(kit.GetProjectEvent(project, id, kMode_NonBlocking, &e), kOk);
    if (position) {
      EXPECT_EQ(kit.EventSet3DAttributes(e, position, nullptr), kOk);
    }
    EXPECT_EQ(kit.EventStart(e), kOk);
    return e;
  }
  std::vector<float> Render(EventSystem& kit, float seconds) {
    std::vector<float> out;
    EXPECT_EQ(kit.RenderOffline(uint32_t(seconds * 48000.f), &out), kOk);
    return out;
  }

  TempDir dir;
  std::string media = audiotest::WriteTestData(dir);
};

// Levels of 0.5-amplitude tones (rms 0.3536) through roll-off and pan.
TEST_F(AudioKitTest, RollOffAndPanGiveTheLevelsOfTheirLaws) {
  struct Case {
    const char* what;
    int32_t event;
    vec3k position;
    double left, right;
  } cases[] = {
      {"3D to the listener's right (-x)", 2, {-10.f, 0.f, 0.f}, 0.0, 0.0354},
      {"3D to the left (+x)", 2, {10.f, 0.f, 0.f}, 0.0354, 0.0},
      {"3D in front", 2, {0.f, 0.f, 10.f}, 0.0250, 0.0250},
      {"3D inside min distance", 2, {0.f, 0.f, 0.5f}, 0.25, 0.25},
      {"3D past max distance clamps at 40", 2, {0.f, 0.f, 80.f}, 0.00625, 0.00625},
      {"head-relative at +x is to the right", 3, {1.f, 0.f, 0.f}, 0.0, 0.3536},
      {"2D", 1, {0.f, 0.f, 0.f}, 0.3536, 0.3536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KitPtr kit = Start();
    const ProjectId project = Load(*kit);
    Play(*kit, project, c.event, &c.position);
    const audiotest::Rms rms = RmsOf(Render(*kit, 1.f));
    EXPECT_NEAR(rms.left, c.left, c.left * 0.01 + 0.001);
    EXPECT_NEAR(rms.right, c.right, c.right * 0.01 + 0.001);
  }
}

TEST_F(AudioKitTest, TheListenerTurnsThePan) {
  KitPtr kit = Start();
  const ProjectId project = Load(*kit);
  const vec3k at{0.f, 0.f, 10.f};
  // Facing +x with up +y: right is forward x up = +z, so the source is on the right.
  ASSERT_EQ(kit->SetListener(0, {}, {}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}), kOk);
  Play(*kit, project, 2, &at);
  const audiotest::Rms rms = RmsOf(Render(*kit, 0.5f));
  EXPECT_LT(rms.left, 0.001);
  EXPECT_NEAR(rms.right, 0.0354, 0.0354 * 0.01);
}

TEST_F(AudioKitTest, InitAnswersTheBufferErrorAsOftenAsTheSwitchAsks) {
  KitOptions options;
  options.failInitWithBufferError = 1;
  EventSystem* raw = nullptr;
  ASSERT_EQ(EventSystem::Create(options, &raw), kOk);
  KitPtr kit(raw);
  EXPECT_EQ(kit->Init(64, kInit_RightHanded, 6), kErr_OutputBuffer);
  EXPECT_EQ(kit->SetSpeakerMode(2), kOk);
  EXPECT_EQ(kit->Init(64, kInit_RightHanded, 6), kOk);
  EXPECT_EQ(kit->Init(64, kInit_RightHanded, 6), kErr_Failed);  // running already
}

TEST_F(AudioKitTest, ProjectLoadFailuresNameFileAndValue) {
  KitPtr kit = Start();
  ProjectLoadInfo info;
  ProjectId project = 0;
  info.key = "WrongKey!!";
  EXPECT_EQ(kit->LoadProject("Test/Test.fev", info, &project), kErr_Failed);
  EXPECT_NE(kit->LastError().find("Test.fev: project body fails its CRC"), std::string::npos)
      << kit->LastError();
  info.key = audiotest::kKey;
  EXPECT_EQ(kit->LoadProject("Test/Missing.fev", info, &project), kErr_Failed);
  EXPECT_NE(kit->LastError().find("Missing.fev: cannot be read"), std::string::npos);
  info.size = 20;
  EXPECT_EQ(kit->LoadProject("Test/Test.fev", info, &project), kErr_Failed);
  info.size = 24;
  ASSERT_EQ(kit->LoadProject("Test/Test.fev", info, &project), kOk);
  EXPECT_EQ(kit->LoadProject("Test/Test.fev", info, &project), kErr_Failed);  // loaded already
  ProjectInfo about;
  ASSERT_EQ(kit->GetProjectInfo(project, &about), kOk);
  EXPECT_EQ(about.index, 0);
  EXPECT_EQ(about.numEvents, 5);
  ProjectId again = 0;
  EXPECT_EQ(kit->GetProjectByIndex(0, &again), kOk);
  EXPECT_EQ(again, project);
  EXPECT_EQ(kit->GetProjectByIndex(1, &again), kErr_Failed);
}

TEST_F(AudioKitTest, CallbacksArriveOnlyInUpdate) {
  KitPtr kit = Start();
  const ProjectId project = Load(*kit);
  struct Seen {
    std::vector<int> kinds;
    SoundId handOver = 0;
  } seen;
  auto callback = [](EventId, int kind, SoundId* sound, void* user) -> Result {
    Seen* s = static_cast<Seen*>(user);
    s->kinds.push_back(kind);
    if (kind == kCallback_SoundDefCreate) *sound = s->handOver;
    return kOk;
  };
  // A looping event with sync points at 100 and 300 ms of its 2 s sound.
  EventId hum = 0;
  ASSERT_EQ(kit->GetProjectEvent(project, 2, kMode_NonBlocking, &hum), kOk);
  ASSERT_EQ(kit->EventSetCallback(hum, callback, &seen), kOk);
  ASSERT_EQ(kit->EventStart(hum), kOk);
  Render(*kit, 0.35f);
  EXPECT_TRUE(seen.kinds.empty());
  kit->Update();
  EXPECT_EQ(seen.kinds, (std::vector<int>{kCallback_SyncPoint, kCallback_SyncPoint}));
  seen.kinds.clear();
  ASSERT_EQ(kit->EventStop(hum, true), kOk);
  Render(*kit, 0.01f);
  kit->Update();
  EXPECT_EQ(seen.kinds, (std::vector<int>{kCallback_Finished}));
  // The finished instance is gone: its handle answers failure.
  EXPECT_EQ(kit->EventStart(hum), kErr_Failed);

  // A programmer event asks for its sound in Update, plays it, then gives it back.
  seen.kinds.clear();
  SoundExInfo ex;
  ex.numSubSounds = 1;
  ex.includedSubSound = 0;
  ex.type = 8;
  SoundId bank = 0;
  ASSERT_EQ(kit->CreateSound("Test/Test.fsb", 0, &ex, &bank), kOk) << kit->LastError();
  ASSERT_EQ(kit->GetSubSound(bank, 0, &seen.handOver), kOk);
  SoundId missing = 0;
  EXPECT_EQ(kit->GetSubSound(bank, 1, &missing), kErr_Failed);  // not included
  EventId programmer = 0;
  ASSERT_EQ(kit->GetProjectEvent(project, 5, kMode_NonBlocking, &programmer), kOk);
  ASSERT_EQ(kit->EventSetCallback(programmer, callback, &seen), kOk);
  ASSERT_EQ(kit->EventStart(programmer), kOk);
  kit->Update();
  EXPECT_EQ(seen.kinds, (std::vector<int>{kCallback_SoundDefCreate}));
  EXPECT_NEAR(RmsOf(Render(*kit, 0.5f)).left, 0.3536, 0.004);
  Render(*kit, 0.6f);
  kit->Update();
  EXPECT_EQ(seen.kinds, (std::vector<int>{kCallback_SoundDefCreate, kCallback_Finished,
                                          kCallback_SoundDefRelease}));
}

TEST_F(AudioKitTest, TheOldestInstanceIsStolenPastTheChannelCount) {
  KitPtr kit = Start({}, 1);
  const ProjectId project = Load(*kit);
  int stolen = 0;
  auto callback = [](EventId, int kind, SoundId*, void* user) -> Result {
    if (kind == kCallback_Stolen) ++*static_cast<int*>(user);
    return kOk;
  };
  EventId first = 0;
  ASSERT_EQ(kit->GetProjectEvent(project, 1, kMode_NonBlocking, &first), kOk);
  kit->EventSetCallback(first, callback, &stolen);
  kit->EventStart(first);
  Play(*kit, project, 3);
  kit->Update();
  EXPECT_EQ(stolen, 1);
}

TEST_F(AudioKitTest, InfoOnlyEventsListTheirPlayingInstances) {
  KitPtr kit = Start();
  const ProjectId project = Load(*kit);
  const vec3k a{1.f, 0.f, 0.f}, b{2.f, 0.f, 0.f};
  const EventId first = Play(*kit, project, 2, &a);
  Play(*kit, project, 2, &b);
  EventId parent = 0;
  ASSERT_EQ(kit->GetEventBySystemId(1, kMode_InfoOnly, &parent), kOk);
  EventId instances[kMaxInfoInstances];
  EventInfo info;
  info.instances = instances;
  info.instanceCount = 1;  // room for one only
  ASSERT_EQ(kit->GetEventInfo(parent, &info), kOk);
  EXPECT_EQ(info.systemId, 1);
  EXPECT_EQ(info.activeInstances, 2);
  ASSERT_EQ(info.instanceCount, 1);
  vec3k where;
  ASSERT_EQ(kit->EventGet3DAttributes(instances[0], &where), kOk);
  EXPECT_EQ(where.x, 1.f);
  EXPECT_EQ(instances[0], first);
  EXPECT_NEAR(info.lengthMs, 2000.f, 1.f);
  EXPECT_EQ(kit->GetEventBySystemId(99, kMode_InfoOnly, &parent), kErr_Failed);
}

TEST_F(AudioKitTest, GroupsAreFoundByIndexPathAndHoldDataWhilePlaying) {
  KitPtr kit = Start();
  const ProjectId project = Load(*kit);
  GroupId world = 0, deep = 0, none = 0;
  ASSERT_EQ(kit->GetGroupByIndex(project, true, 1, false, &world), kOk);
  ASSERT_EQ(kit->GetGroupByIndex(world, false, 0, true, &deep), kOk);
  EXPECT_EQ(kit->GetGroupByIndex(world, false, 1, true, &none), kErr_Failed);
  EXPECT_EQ(kit->GetGroupByIndex(project, true, 2, false, &none), kErr_Failed);
  uint32_t state = 99;
  ASSERT_EQ(kit->GetGroupState(deep, &state), kOk);
  EXPECT_NE(state, kGroupState_Loading);
  const vec3k at{0.f, 0.f, 1.f};
  Play(*kit, project, 4, &at);
  EventId parent = 0;
  ASSERT_EQ(kit->GetEventBySystemId(3, kMode_InfoOnly, &parent), kOk);
  GroupId owner = 0;
  ASSERT_EQ(kit->EventGetParentGroup(parent, &owner), kOk);
  EXPECT_EQ(owner, deep);
  EventId instance = 0;
  EventId list[4];
  EventInfo info;
  info.instances = list;
  info.instanceCount = 4;
  kit->GetEventInfo(parent, &info);
  instance = list[0];
  EXPECT_EQ(kit->FreeGroupEventData(deep, instance, false), kErr_Failed);  // it plays
  Render(*kit, 1.1f);
  kit->Update();
  EXPECT_EQ(kit->FreeGroupEventData(deep, 0, true), kOk);
}

TEST_F(AudioKitTest, VolumesParametersBusesAndDspsShapeTheMix) {
  struct Case {
    const char* what;
    void (*setup)(EventSystem&, EventId);
    double level;  // of 0.3536
  } cases[] = {
      {"category at half",
       [](EventSystem& k, EventId) {
         CategoryId fx;
         k.GetCategory("FX", &fx);
         k.CategorySetVolume(fx, 0.5f);
       },
       0.5},
      {"master category at a quarter",
       [](EventSystem& k, EventId) {
         CategoryId m;
         k.GetCategory("Master", &m);
         k.CategorySetVolume(m, 0.25f);
       },
       0.25},
      {"category paused",
       [](EventSystem& k, EventId) {
         CategoryId fx;
         k.GetCategory("FX", &fx);
         k.CategorySetPaused(fx, true);
       },
       0.0},
      {"event volume", [](EventSystem& k, EventId e) { k.EventSetVolume(e, 0.5f); }, 0.5},
      {"event muted", [](EventSystem& k, EventId e) { k.EventSetMute(e, true); }, 0.0},
      {"parameter half way down its curve",
       [](EventSystem& k, EventId e) { k.EventSetParameterValue(e, 0, 0.5f); }, 0.5},
      {"highpass at 4 kHz on the category",
       [](EventSystem& k, EventId) {
         CategoryId fx;
         BusId bus;
         DspId dsp;
         k.GetCategory("FX", &fx);
         k.CategoryGetChannelGroup(fx, &bus);
         k.CreateDsp(kDsp_Highpass, &dsp);
         k.DspSetParameter(dsp, 0, 4000.f);
         k.BusAddDsp(bus, dsp);
       },
       0.012},
      {"bypassed lowpass",
       [](EventSystem& k, EventId e) {
         BusId bus;
         DspId dsp;
         k.EventGetChannelGroup(e, &bus);
         k.CreateDsp(kDsp_Lowpass, &dsp);
         k.DspSetParameter(dsp, 0, 50.f);
         k.DspSetBypass(dsp, true);
         k.BusAddDsp(bus, dsp);
       },
       1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KitPtr kit = Start();
    const ProjectId project = Load(*kit);
    EventId e = 0;
    const vec3k near{0.f, 0.f, 0.5f};  // inside min distance: the 3D gain is 0.7071 a side
    ASSERT_EQ(kit->GetProjectEvent(project, 4, kMode_NonBlocking, &e), kOk);
    kit->EventSet3DAttributes(e, &near, nullptr);
    c.setup(*kit, e);
    ASSERT_EQ(kit->EventStart(e), kOk);
    const double left = RmsOf(Render(*kit, 0.5f), 4800).left;
    EXPECT_NEAR(left, 0.25 * c.level, 0.25 * 0.03 + 0.001);
  }
}

TEST_F(AudioKitTest, DopplerRaisesAnApproachingSound) {
  KitPtr kit = Start();
  kit->Set3DSettings(1.f, 1.f, 1.f);
  const ProjectId project = Load(*kit);
  const vec3k at{0.f, 0.f, 5.f}, toward{0.f, 0.f, -34.f};
  EventId e = 0;
  ASSERT_EQ(kit->GetProjectEvent(project, 2, kMode_NonBlocking, &e), kOk);
  kit->EventSet3DAttributes(e, &at, &toward);
  kit->EventStart(e);
  const std::vector<float> out = Render(*kit, 1.f);
  int crossings = 0;
  for (size_t i = 1; i < out.size() / 2; ++i)
    crossings += (out[2 * (i - 1)] < 0.f) != (out[2 * i] < 0.f);
  // 220 Hz heard at 220 x 340 / (340 - 34): 244 Hz, two crossings a period.
  EXPECT_NEAR(crossings / 2.0, 244.4, 3.0);
}

TEST_F(AudioKitTest, TheRecordingBackendTracesCallsAndStillMixes) {
  KitOptions options;
  options.backend = Backend::Recording;
  KitPtr kit = Start(options);
  const ProjectId project = Load(*kit);
  const EventId e = Play(*kit, project, 1);
  kit->EventSetMute(e, true);
  kit->EventStop(e, false);
  const std::vector<std::string> trace = kit->TakeTrace();
  auto has = [&](const std::string& line) {
    return std::find(trace.begin(), trace.end(), line) != trace.end();
  };
  EXPECT_TRUE(has("init 64 2 6"));
  EXPECT_TRUE(has("load project Test/Test.fev"));
  EXPECT_TRUE(has("event start " + std::to_string(e)));
  EXPECT_TRUE(has("mute " + std::to_string(e) + " event on"));
  EXPECT_TRUE(has("event stop " + std::to_string(e) + " fade"));
  EXPECT_TRUE(kit->TakeTrace().empty());
}

TEST_F(AudioKitTest, UserSoundsAndChannelsAnswerTheirQueries) {
  KitPtr kit = Start();
  SoundExInfo ex;
  ex.length = 480000;
  ex.channels = 1;
  ex.rate = 48000;
  SoundId user = 0;
  ASSERT_EQ(kit->CreateSound(nullptr, kSoundMode_OpenUser | kSoundMode_Loop, &ex, &user), kOk);
  uint32_t ms = 0;
  ASSERT_EQ(kit->GetLengthMs(user, &ms), kOk);
  EXPECT_EQ(ms, 5000u);
  ASSERT_EQ(kit->AddSyncPoint(user, 300), kOk);
  ASSERT_EQ(kit->AddSyncPoint(user, 100), kOk);
  uint32_t first = 0;
  ASSERT_EQ(kit->GetSyncPointMs(user, 0, &first), kOk);
  EXPECT_EQ(first, 100u);
  ChannelId channel = 0;
  EXPECT_EQ(kit->PlaySound(0, user, false, &channel), kErr_Failed);  // only a free channel
  ASSERT_EQ(kit->PlaySound(kFreeChannel, user, false, &channel), kOk);
  Render(*kit, 0.25f);
  ASSERT_EQ(kit->ChannelGetPosition(channel, &ms), kOk);
  EXPECT_EQ(ms, 250u);
  EXPECT_EQ(kit->ChannelSetLoopPoints(channel, 100, 50), kErr_Failed);
  EXPECT_EQ(kit->ChannelSetLoopPoints(channel, 100, 200), kOk);
  EXPECT_EQ(kit->ChannelSet3DMinMaxDistance(channel, 5.f, 1.f), kErr_Failed);
  int records = -1;
  ASSERT_EQ(kit->GetRecordDriverCount(&records), kOk);
  EXPECT_EQ(records, 0);
  EXPECT_EQ(kit->RecordStart(0, user, true), kErr_Failed);
  ASSERT_EQ(kit->SoundRelease(user), kOk);
  EXPECT_EQ(kit->GetLengthMs(user, &ms), kErr_Failed);
  uint32_t bytes = 1;
  ASSERT_EQ(kit->GetMemoryUsed(&bytes), kOk);
  EXPECT_EQ(bytes, 0u);
}

}  // namespace
}  // namespace paudio
