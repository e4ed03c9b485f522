// Distance occlusion and the near blend on the kit's channels, the occlusion
// lowpass in the mix, reverb presets and the category highpass filters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/SoundDSP.h"
#include "audio/SoundManager.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "resources/FileSystem.h"
#include "support/AudioTestData.h"
#include "support/TempDir.h"

namespace {

// OcclusionAt climbs from 0 at lowpassStart to maxOcclusion at lowpassEnd and stays there: at 30
// it is (30 - 10) / 40 * 0.8 = 0.4. PanLevelAt runs inwards, from 1 at nearStart down to nearLevel
// at nearEnd: at 5 it is 0.2 + 0.8 * (5 - 2) / 8 = 0.5.
TEST(SoundFilterMathTest, OcclusionAndPanLevelFollowTheirRanges) {
  SoundManager::DistanceFilters f;
  f.lowpassStart = 10.f, f.lowpassEnd = 50.f, f.maxOcclusion = 0.8f;
  f.nearStart = 10.f, f.nearEnd = 2.f, f.nearLevel = 0.2f;
  const struct {
    float d, occlusion, pan;
  } cases[] = {{5.f, 0.f, 0.5f}, {30.f, 0.4f, 1.f}, {80.f, 0.8f, 1.f},
               {1.f, 0.f, 0.2f}, {6.f, 0.f, 0.6f},  {12.f, 0.04f, 1.f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_NEAR(SoundManager::OcclusionAt(f, c.d), c.occlusion, 1e-5f);
    EXPECT_NEAR(SoundManager::PanLevelAt(f, c.d), c.pan, 1e-5f);
  }
  // A blend whose start is not above its end, and equal lowpass ends: the
  // level everywhere, no occlusion anywhere.
  f.nearStart = 2.f, f.nearEnd = 10.f;
  // maxOcclusion is still 0.8, so the 0 expected at 100, beyond both ends, shows that a ramp of no
  // width turns occlusion off instead of jumping to its maximum.
  f.lowpassStart = f.lowpassEnd = 20.f;
  for (float d : {0.f, 6.f, 100.f}) {
    EXPECT_FLOAT_EQ(SoundManager::PanLevelAt(f, d), 0.2f);
    EXPECT_FLOAT_EQ(SoundManager::OcclusionAt(f, d), 0.f);
  }
}

// A project of a two-tone sound (200 Hz and 6 kHz) on FX, 3D and not, plus a
// short click, and the reverb presets "Hall" and "Cave".
class SoundFilterTest : public ::testing::Test {
 protected:
  // The project is written with the key of the same config that Start passes to Init. Changing the
  // key between the two would leave a file the manager cannot load.
  void SetUp() override {
    oldRoot = FileSystem::ReadRoot();
    FileSystem::SetReadRoot(dir.Path().c_str());
    paudio::Bank bank;
    paudio::SubSound two = audiotest::Tone(200.f, 2.f);
    const paudio::SubSound high = audiotest::Tone(6000.f, 2.f);
    // Averages the two tones into one sound. A sample is two bytes, low byte first: 0x34 0xFF
    // reads as 0xFF34, which the int16_t cast turns into -204. Halving the sum keeps it within 16
    // bits, as 32767 + 32767 gives 32767 again.
    for (size_t i = 0; i + 1 < two.data.size(); i += 2) {
      const int a = int16_t(two.data[i] | two.data[i + 1] << 8);
      const int b = int16_t(high.data[i] | high.data[i + 1] << 8);
      const uint16_t v = uint16_t(int16_t((a + b) / 2));
      two.data[i] = uint8_t(v), two.data[i + 1] = uint8_t(v >> 8);
    }
    paudio::SubSound click = audiotest::Tone(1000.f, 0.01f);
    bank.sounds = {two, click};
    paudio::Project p;
    p.name = p.bank = "Filt";
    p.categories = {{"master", -1}, {"FX", 0}, {"Voice", 0}, {"music", 0}};
    paudio::ProjectEvent far = audiotest::Event(1, "Filt/Two3D", -1, 0);
    far.is3D = true;
    far.minDistance = 1.f;
    far.maxDistance = 1000.f;
    p.events.push_back(far);
    paudio::ProjectEvent head = far;
    // A copy of the 3D event that differs in id, path and headRelative alone, so any difference in
    // how the filters treat it comes from that flag.
    head.id = 2, head.path = "Filt/TwoHead", head.headRelative = true;
    p.events.push_back(head);
    p.events.push_back(audiotest::Event(3, "Filt/Two2D", -1, 0));
    p.events.push_back(audiotest::Event(4, "Filt/Click", -1, 1));
    p.reverbs = {{"Hall", 5, -500.f, 2.5f, 0.8f}, {"Cave", 8, -1000.f, 2.9f, 0.5f}};
    dir.Write("Win/Audio/Filt/Filt.fev",
              audiotest::BytesOf(paudio::WriteProject(p, config.ProjectKey())));
    dir.Write("Win/Audio/Filt/Filt.fsb", audiotest::BytesOf(paudio::WriteBank(bank)));
    config.memoryMB = 4;
    config.distantLowpass = config.near2DBlend = config.environmentalReverb = true;
    options.backend = paudio::Backend::Offline;
  }
  // Separate from SetUp, so a test can still change config before Init reads it.
  void Start() {
    ASSERT_TRUE(sound.Init(config, options));
    ASSERT_TRUE(sound.LoadProject("Filt"));
    AudioProgrammerReport report;
    const char* names[] = {"Filt/Two3D", "Filt/TwoHead", "Filt/Two2D", "Filt/Click"};
    for (int i = 0; i < 4; ++i) {
      // The rows repeat the project's events by position: ids run from 1, the first two are 3D,
      // the second is head-relative and the last is the click. A change to the events in SetUp
      // needs the same change here.
      SoundProperties* e = report.events.AddDefault();
      e->name = Name(names[i]);
      e->id = i + 1;
      e->is3D = i < 2;
      e->headRelative = i == 1;
      e->duration = i == 3 ? 0.01f : 2.f;
    }
    report.reverbs.Add(SoundReverbEntry{Name("Hall"), 5});
    report.reverbs.Add(SoundReverbEntry{Name("Cave"), 8});
    sound.RegisterProgrammerReport(report, 0);
    // The listener sits at the origin facing +z, so a sound at (0, 0, d) is exactly d away.
    sound.SetListener(vec3{0.f, 1.f, 0.f}, vec3{0.f, 0.f, 1.f}, vec3{}, vec3{},
                      vec3{-1.f, 0.f, 0.f});
  }
  void TearDown() override {
    sound.Shutdown();
    FileSystem::SetReadRoot(oldRoot.c_str());
  }
  // The first channel of the record's event.
  paudio::ChannelId ChannelOf(const SoundHandle& h) {
    // Goes from the handle's record to its kit event, then to that event's bus and the bus's
    // channel 0. The handle must still resolve, since the record is read unchecked.
    paudio::BusId bus = 0;
    paudio::ChannelId c = 0;
    sound.Kit()->EventGetChannelGroup(h.Resolve()->sound, &bus);
    sound.Kit()->BusGetChannel(bus, 0, &c);
    return c;
  }
  // The kit runs at 48000 frames a second, so 0.1 gives 4800 frames. Its time moves on with these
  // calls, so tests also use them just to let time pass and drop the result.
  std::vector<float> Render(float seconds) {
    std::vector<float> out;
    sound.Kit()->RenderOffline(uint32_t(seconds * 48000.f), &out);
    return out;
  }
  // The amplitude of one frequency in the left channel (Goertzel).
  static double Level(const std::vector<float>& stereo, double hz) {
    const size_t n = stereo.size() / 2;
    const double w = 2.0 * M_PI * hz / 48000.0, k = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
      const double s = stereo[2 * i] + k * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    // Dividing by n leaves half the amplitude of a steady sine: one of 0.2 reads as about 0.1.
    // Thresholds on absolute levels must allow for this scale.
    return std::sqrt(s1 * s1 + s2 * s2 - k * s1 * s2) / double(n);
  }

  TempDir dir;
  std::string oldRoot;
  SoundConfig config;
  paudio::KitOptions options;
  SoundManager& sound = SoundManager::Instance();
};

TEST_F(SoundFilterTest, TheStepSetsOcclusionAndPanLevelOnPositionedChannelsOnly) {
  Start();
  SoundManager::DistanceFilters& f = sound.Distance();
  f.lowpassStart = 10.f, f.lowpassEnd = 50.f, f.maxOcclusion = 0.8f;
  // The start is not above the end here, so the pan level is 0.2 at all three distances.
  f.nearStart = 2.f, f.nearEnd = 10.f, f.nearLevel = 0.2f;
  SoundCue two{Name("Filt/Two3D")}, head{Name("Filt/TwoHead")}, flat{Name("Filt/Two2D")};
  const struct { float d, occlusion; } cases[] = {{5.f, 0.f}, {30.f, 0.4f}, {80.f, 0.8f}};
  std::vector<SoundHandle> handles;
  for (const auto& c : cases) handles.push_back(sound.PlayCueAt(two, vec3{0.f, 0.f, c.d}, false));
  const SoundHandle h = sound.PlayCueAt(head, vec3{0.f, 0.f, 80.f}, false);
  const SoundHandle p = sound.PlayCue(flat, false);
  sound.Update(SoundManager::kStepTime);
  for (size_t i = 0; i < handles.size(); ++i) {
    SCOPED_TRACE(cases[i].d);
    // No check expects -1, so a getter that writes nothing cannot pass for a 0.
    float direct = -1.f, reverb = -1.f, pan = -1.f;
    ASSERT_EQ(sound.Kit()->ChannelGetOcclusion(ChannelOf(handles[i]), &direct, &reverb),
              paudio::kOk);
    sound.Kit()->ChannelGetPanLevel(ChannelOf(handles[i]), &pan);
    EXPECT_NEAR(direct, cases[i].occlusion, 1e-5f);
    EXPECT_EQ(reverb, 0.f);
    EXPECT_FLOAT_EQ(pan, 0.2f);
  }
  // The head-relative sound is also 80 out, where a positioned one gets 0.8. Its 0 therefore comes
  // from the flag and not from the distance.
  for (const SoundHandle* untouched : {&h, &p}) {
    float direct = -1.f, reverb = -1.f, pan = -1.f;
    sound.Kit()->ChannelGetOcclusion(ChannelOf(*untouched), &direct, &reverb);
    sound.Kit()->ChannelGetPanLevel(ChannelOf(*untouched), &pan);
    EXPECT_EQ(direct, 0.f);
    EXPECT_EQ(pan, 1.f);
  }
}

TEST_F(SoundFilterTest, OcclusionMufflesTheHighsOfADistantSound) {
  Start();
  SoundManager::DistanceFilters& f = sound.Distance();
  f.lowpassStart = 10.f, f.lowpassEnd = 50.f, f.maxOcclusion = 0.8f;
  config.near2DBlend = false;
  SoundCue two{Name("Filt/Two3D")};
  double ratio[2];
  int k = 0;
  for (float d : {5.f, 80.f}) {
    SoundHandle h = sound.PlayCueAt(two, vec3{0.f, 0.f, d}, false);
    sound.Update(SoundManager::kStepTime);
    Render(0.1f);  // the filter settles
    // 24000 samples hold 100 whole periods of 200 Hz and 3000 of 6 kHz, so neither tone leaks into
    // the other's level.
    const std::vector<float> mix = Render(0.5f);
    // The ratio cancels the loss of volume over distance, which lowers both tones alike, and
    // leaves the effect of the lowpass.
    ratio[k++] = Level(mix, 6000.0) / Level(mix, 200.0);
    // The near sound must be gone from the output before the far one is measured.
    h.Stop(true);
    sound.Update(SoundManager::kStepTime);
    Render(0.1f);
  }
  EXPECT_LT(20.0 * std::log10(ratio[1] / ratio[0]), -20.0);
}

TEST_F(SoundFilterTest, TheAmbientReverbRingsOnAfterAClickAndStopsWhenCleared) {
  Start();
  paudio::ReverbProperties properties;
  EXPECT_EQ(sound.GetReverbPreset(Name("Nowhere"), &properties), SoundManager::kReverbUnknown);
  EXPECT_EQ(sound.GetReverbPreset(Name("Hall"), &properties), 0);
  EXPECT_EQ(properties.preset, 5);
  // The 7 is a marker: a refused CreateReverb must overwrite it with 0, so the caller keeps no
  // stale id.
  paudio::ReverbId zone = 7;
  EXPECT_EQ(sound.CreateReverb(Name("Nowhere"), &zone, vec3{}, 1.f, 10.f), 0u);
  EXPECT_EQ(zone, 0u);
  EXPECT_EQ(sound.CreateReverb(Name(), &zone, vec3{}, 1.f, 10.f), 0u);
  SoundCue click{Name("Filt/Click")};
  double tail[2];
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0) sound.SetAmbientReverb(Name("Hall"));
    else sound.ClearAmbientReverb();
    sound.PlayCue(click, false);
    sound.Update(SoundManager::kStepTime);
    // The click lasts 0.01 s, so after 0.45 s its dry sound is over and the next 0.1 s holds
    // reverb alone. The 1.5 s that follow let the first tail fade before the second pass expects
    // silence.
    Render(0.45f);
    tail[pass] = audiotest::RmsOf(Render(0.1f)).left;
    Render(1.5f);
  }
  EXPECT_GT(tail[0], 0.01);
  EXPECT_LT(tail[1], 0.0005);
  // A zone around the listener brings its reverb back.
  ASSERT_NE(sound.CreateReverb(Name("Cave"), &zone, vec3{0.f, 0.f, 2.f}, 5.f, 20.f), 0u);
  // The listener is 2 from the zone's centre, inside both its distances. The last pass cleared the
  // ambient reverb, so this tail comes from the zone.
  sound.PlayCue(click, false);
  sound.Update(SoundManager::kStepTime);
  Render(0.45f);
  EXPECT_GT(audiotest::RmsOf(Render(0.1f)).left, 0.005);
  EXPECT_EQ(sound.Kit()->Reverb3DRelease(zone), paudio::kOk);
}

TEST_F(SoundFilterTest, ReverbNeedsTheSwitchAndHighpassFiltersRestBypassed) {
  // Has to precede Start. "Hall" is a known preset, so the refusals below are due to this switch
  // and not to the name.
  config.environmentalReverb = false;
  Start();
  paudio::ReverbId zone = 0;
  EXPECT_EQ(sound.CreateReverb(Name("Hall"), &zone, vec3{}, 1.f, 10.f), 0u);
  sound.SetAmbientReverb(Name("Hall"));
  EXPECT_TRUE(sound.AmbientReverb().IsEmpty());
  SoundMixSettings mix;
  sound.ApplyMixSettings(mix);
  ASSERT_EQ(sound.HighpassList().Count(), 3u);
  EXPECT_EQ(sound.AddCategoryHighpass("NoSuchCategory"), -1);
  // Bypassed at rest: the 2D sound reaches the output whole.
  SoundCue flat{Name("Filt/Two2D")};
  sound.PlayCue(flat, false);
  sound.Update(SoundManager::kStepTime);
  Render(0.1f);
  EXPECT_GT(Level(Render(0.5f), 200.0), 0.05);
}

}  // namespace

namespace {

TEST(SoundEnvelopeTest, AnEnvelopeAttacksHoldsAndReleasesToRest) {
  SoundManager& sound = SoundManager::Instance();
  sound.Init();
  sound.EmphasisList().Add(Name("music"));
  // Emphasis: from its rest of 1 down to 0.5 at 5 a second, held 0.1 s, back at 5.
  sound.StartEnvelope(SoundManager::kEnv_Emphasis, 0.5f, 5.f, 0.1f, 5.f);
  std::vector<int> states;
  std::vector<float> values;
  for (int i = 0; i < 20; ++i) {
    // At 5 a second, a 0.05 s update moves the value by 0.25: to 0.75, then to 0.5, where the hold
    // begins. The hold of 0.1 s reaches exactly 0 at index 3 and goes negative at index 4, which
    // starts the release. States 1, 2 and 3 are attack, hold and release; 0 is rest.
    sound.UpdateFilterEnvelopes(0.05f);
    states.push_back(sound.Envelope(SoundManager::kEnv_Emphasis).state);
    values.push_back(sound.FindCategory(Name("music"))->emphasis);
  }
  EXPECT_NEAR(values[0], 0.75f, 1e-5f);
  EXPECT_EQ(states[0], 1);
  EXPECT_NEAR(values[1], 0.5f, 1e-5f);
  EXPECT_EQ(states[1], 2);
  // The hold counts down below 0 before the release starts.
  EXPECT_EQ(states[3], 2);
  EXPECT_EQ(states[4], 3);
  EXPECT_EQ(states.back(), 0);
  EXPECT_FLOAT_EQ(values.back(), 1.f);
  // The category's volume went to the kit with each applied value.
  bool halved = false;
  for (const String& line : sound.KitCalls())
    halved = halved || std::string(line.CStr()) == "category volume music 0.5";
  EXPECT_TRUE(halved);
  // The highpass only rises in its attack and falls in its release.
  sound.StartEnvelope(SoundManager::kEnv_Highpass, 400.f, 4000.f, 0.f, 4000.f);
  sound.UpdateFilterEnvelopes(0.05f);
  EXPECT_FLOAT_EQ(sound.Envelope(SoundManager::kEnv_Highpass).value, 200.f);
  // Ten updates leave room to spare: one reaches 400, one ends the zero hold, and two of 200 each
  // lead back to 0.
  for (int i = 0; i < 10; ++i) sound.UpdateFilterEnvelopes(0.05f);
  EXPECT_EQ(sound.Envelope(SoundManager::kEnv_Highpass).state, 0);
  EXPECT_FLOAT_EQ(sound.Envelope(SoundManager::kEnv_Highpass).value, 0.f);
  sound.Shutdown();
}

TEST(SoundFilterDataTest, TheRecordsFieldsLieInOrderAndReadByName) {
  const AttributeList& list = SoundFilterData::GetAttributes();
  EXPECT_NE(FindAttribute("PitchShiftGlobal", list), nullptr);
  EXPECT_NE(FindAttribute("EmphasisRelease", list), nullptr);
  // Four bools, then 24 floats, no gaps.
  EXPECT_EQ(
      offsetof(SoundFilterData, pitchShiftRadius) - offsetof(SoundFilterData, pitchShiftGlobal),
      4u);
  // The last of 24 adjacent floats starts 23 float sizes after the first.
  EXPECT_EQ(
      offsetof(SoundFilterData, emphasisRelease) - offsetof(SoundFilterData, pitchShiftRadius),
      23u * sizeof(float));
  SoundFilterData data;
  const std::string text = "{ LowpassGlobal = true; HighpassTarget = 300; EmphasisSustain = 2; }";
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  ReadAttributes(&data, list, in);
  EXPECT_TRUE(data.lowpassGlobal);
  EXPECT_FALSE(data.pitchShiftGlobal);
  EXPECT_FLOAT_EQ(data.highpassTarget, 300.f);
  EXPECT_FLOAT_EQ(data.emphasisSustain, 2.f);
}

}  // namespace
