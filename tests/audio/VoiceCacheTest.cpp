// Voice banks and the voice cache: the stream table a bank's metadata fills
// (marker words behind earlier banks, refused metadata, two languages), the
// cache's estimates, ceiling and eviction, sync points from markers, and a
// voice line played through a programmer event.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "audio/VoiceCache.h"
#include "support/LogCapture.h"
#include "support/VoiceTestData.h"

namespace {

using voicetest::Code;
using voicetest::Wave;

// The time the cache sees. Tests move it by hand, so the limits on use can be checked to the
// millisecond without waiting.
uint32_t g_nowMs = 0;
uint32_t TestClock() { return g_nowMs; }

class VoiceCacheTest : public voicetest::VoiceFixture {
 protected:
  void SetUp() override {
    VoiceFixture::SetUp();
    g_nowMs = 100000;
    VoiceCache::SetClock(&TestClock);
  }
  VoiceCache& cache = VoiceCache::Instance();
  VoiceStreams& streams = VoiceStreams::Instance();
  // Default properties, passed to Acquire where the test does not care about them.
  SoundProperties flat;
};

TEST_F(VoiceCacheTest, EstimatesAndTheConfiguredBudget) {
  // The estimate is 15,360 bytes for each second: 4 s give 61,440. A zero or negative length
  // counts as nothing and does not wrap to a huge unsigned size.
  EXPECT_EQ(VoiceCache::Estimate(4.0f), 61440u);
  EXPECT_EQ(VoiceCache::Estimate(0.f), 0u);
  EXPECT_EQ(VoiceCache::Estimate(-1.f), 0u);
  // Both arguments are in megabytes, the ceiling and the buffer to keep free below it. The trim
  // target is their difference: 3 - 1 = 2 MB.
  cache.Configure(3, 1);
  EXPECT_EQ(cache.Ceiling(), 3u << 20);
  EXPECT_EQ(cache.TrimTarget(), 2u << 20);
  cache.Configure(1, 5);  // a buffer above the ceiling trims to nothing
  EXPECT_EQ(cache.TrimTarget(), 0u);
  cache.Configure(0, 0);
  EXPECT_EQ(cache.Ceiling(), 0u);
}

TEST_F(VoiceCacheTest, ABankFillsTheTableAndItsMarkersFollowEarlierBanks) {
  const int first = Code("VOICE_FIRST");
  const int greet = Code("VOICE_GREET");
  // Ten markers left in the marker table by the first bank.
  WriteBank("Voice", "enUS", {{"VOICE_FIRST", 1.f, 440.f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}});
  // A wave whose word 0x0034 is first marker 3, four markers.
  AudioWavebankData data;
  AudioWavbankMarkers markers;
  data.wavNames.Add(LineCodeValue{greet});
  data.wavLengths.Add(2.5f);
  // The low four bits hold the marker count and the bits above them the first marker, counted
  // within this bank's own cue points.
  markers.cueIndices.Add(0x0034);
  for (uint16_t m : {0, 0, 0, 100, 200, 300, 500}) markers.cuePoints.Add(m);
  WriteMetadata("Extra_enUS", "enUS", data, markers);
  StartSound();
  // The order of the two loads matters. Voice puts ten markers in the table first, so Extra's
  // first marker moves from 3 to 13 and its word becomes 13 * 16 + 4 = 0x00D4.
  ASSERT_TRUE(sound.LoadVoiceBank("Voice_enUS"));
  ASSERT_TRUE(sound.LoadVoiceBank("Extra_enUS"));
  // The table has one entry for each line code known at load time, with or without a wave.
  EXPECT_EQ(streams.Entries().Count(), LineCode::Count());
  const VoiceStreamEntry* e = streams.Find(greet);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->markerWord, 0x00D4u);
  EXPECT_EQ(e->subsound, 0);
  // The line's fourth marker is at 13 + 3 = 16, the last of Extra's seven points behind the ten of
  // the first bank.
  EXPECT_EQ(streams.Markers()[e->FirstMarker() + 3], 500);
  EXPECT_EQ(streams.Files().Count(), 2u);
  // Compares only the last 29 characters, the length of the expected tail, since the folder in
  // front of it depends on where the test runs.
  EXPECT_STREQ(streams.FileOf(*e) + std::strlen(streams.FileOf(*e)) - 29,
               "Extra_enUS\\enUS_Streaming.fsb");
  EXPECT_FLOAT_EQ(streams.Duration(greet), 2.5f);
  SoundCue cue{Name("Test/Tones/Programmer")};
  EXPECT_FLOAT_EQ(cue.GetLength(greet), 2.5f);
  EXPECT_FLOAT_EQ(streams.Duration(first), 1.f);
  // A line no bank names has an empty entry.
  const int silent = Code("VOICE_SILENT_LINE");
  // The silent line got its code after the table was last sized. Loading a bank again, which is
  // allowed, brings the table up to the new code count.
  ASSERT_TRUE(sound.LoadVoiceBank("Voice_enUS"));
  ASSERT_NE(streams.Find(silent), nullptr);
  EXPECT_FALSE(streams.Find(silent)->HasWave());
  EXPECT_EQ(streams.Find(-1), nullptr);
  sound.UnloadVoiceBanks();
  EXPECT_EQ(streams.Entries().Count(), 0u);
  EXPECT_EQ(streams.Markers().Count(), 0u);
  EXPECT_EQ(streams.Files().Count(), 0u);
}

TEST_F(VoiceCacheTest, BadMetadataRefusesItsBankByNameAndKeepsTheOthers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each row breaks one rule. The three counts size the arrays of the metadata, and `said` is a
  // part of the message expected. In the Past row, 0x0012 asks for two markers from marker 1 on,
  // but only markers 0 and 1 exist.
  struct Case {
    const char* bank;
    uint32_t names, lengths, indices;
    float length;
    uint16_t word;
    const char* said;
  } cases[] = {
      {"Short_enUS", 2, 1, 2, 1.f, 0x0002, "WavNames has 2 waves, WavLengths 1"},
      {"Indices_enUS", 1, 1, 2, 1.f, 0x0002, "CueIndices 2"},
      {"Past_enUS", 1, 1, 1, 1.f, 0x0012, "past the 2 CuePoints"},
      {"Negative_enUS", 1, 1, 1, -0.5f, 0x0002, "length -0.5"},
      {"Long_enUS", 1, 1, 1, 90.5f, 0x0002, "length 90.5"},
  };
  WriteBank("Voice", "enUS", {{"VOICE_KEPT", 1.f}});
  for (const Case& c : cases) {
    AudioWavebankData data;
    AudioWavbankMarkers markers;
    for (uint32_t i = 0; i < c.names; ++i) data.wavNames.Add(LineCodeValue{Code("VOICE_BAD")});
    for (uint32_t i = 0; i < c.lengths; ++i) data.wavLengths.Add(c.length);
    for (uint32_t i = 0; i < c.indices; ++i) markers.cueIndices.Add(c.word);
    // Two cue points in every bank make the word 0x0002 valid, so the other rows can fail only for
    // the reason they name.
    markers.cuePoints.Add(10);
    markers.cuePoints.Add(20);
    WriteMetadata(c.bank, "enUS", data, markers);
  }
  StartSound();
  ASSERT_TRUE(sound.LoadVoiceBank("Voice_enUS"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bank);
    LogCapture log;
    EXPECT_FALSE(sound.LoadVoiceBank(c.bank));
    EXPECT_TRUE(log.Contains(c.bank));
    EXPECT_TRUE(log.Contains(c.said));
    // The entry exists because the line got its code while the metadata was written, before the
    // first bank sized the table. The refused bank must leave it without a wave.
    EXPECT_FALSE(streams.Find(Code("VOICE_BAD"))->HasWave());
    EXPECT_TRUE(streams.Find(Code("VOICE_KEPT"))->HasWave());
  }
  // A length text cannot carry.
  AudioWavebankData waves;
  AudioWavbankMarkers none;
  waves.wavNames.Add(LineCodeValue{Code("VOICE_BAD")});
  waves.wavLengths.Add(nan);
  // Index 0 asks for no markers, so having no cue points is fine and the length is the only fault.
  // NaN compares false with everything, so a check for too small or too large alone would let it
  // pass.
  none.cueIndices.Add(0);
  EXPECT_NE(std::strstr(VoiceStreams::Check(waves, none).CStr(), "nan"), nullptr);
  // Names without "_", and banks with no metadata.
  for (const char* bank : {"Voice", "_enUS", "Voice_", "Missing_enUS"}) {
    // In turn: no separator, nothing before it, nothing after it, and a well-formed name that has
    // no metadata.
    SCOPED_TRACE(bank);
    LogCapture log;
    EXPECT_FALSE(sound.LoadVoiceBank(bank));
    EXPECT_TRUE(log.Contains(bank));
  }
  EXPECT_TRUE(streams.Find(Code("VOICE_KEPT"))->HasWave());
}

TEST_F(VoiceCacheTest, ASecondLanguageWithoutUnloadingKeepsTheLinesItLacks) {
  WriteBank("Voice", "enUS", {{"VOICE_BOTH", 1.f}, {"VOICE_ONLY_EN", 2.f}});
  WriteBank("Voice", "frFR", {{"VOICE_BOTH", 3.f}});
  StartSound();
  ASSERT_TRUE(sound.LoadVoiceBank("Voice_enUS"));
  ASSERT_TRUE(sound.LoadVoiceBank("Voice_frFR"));
  // A later bank replaces the entries of the lines it names, here 1 s by 3 s, and leaves the
  // others as they were.
  EXPECT_FLOAT_EQ(streams.Duration(Code("VOICE_BOTH")), 3.f);
  EXPECT_FLOAT_EQ(streams.Duration(Code("VOICE_ONLY_EN")), 2.f);
}

TEST_F(VoiceCacheTest, TheCacheRefusesPastItsCeilingAndEvictsOnlyWavesOutOfUse) {
  // Each wave 40 s: 614,400 bytes estimated.
  WriteBank("Voice", "enUS",
            {{"VOICE_A", 40.f}, {"VOICE_B", 40.f}, {"VOICE_C", 40.f}, {"VOICE_D", 1.5f}});
  StartSound();
  ASSERT_TRUE(sound.LoadVoiceBank("Voice_enUS"));
  // The ceiling is 1,048,576 bytes. One wave of 614,400 fits; two would need 1,228,800.
  cache.Configure(1, 0);  // room for one 40 s wave
  const paudio::SoundId a = cache.Acquire(Code("VOICE_A"), g_nowMs, flat);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(cache.Used(), 614400u);
  // Asked again: the same sound, its use renewed.
  g_nowMs += 10;
  EXPECT_EQ(cache.Acquire(Code("VOICE_A"), g_nowMs, flat), a);
  EXPECT_EQ(cache.Find(Code("VOICE_A"))->lastUse, g_nowMs);
  // A is in use for 41 s after its last use: B finds no room.
  g_nowMs += 41000;
  // A wave counts as in use for its length plus one second, the last millisecond included. At
  // exactly 41,000 ms A still holds its room; one millisecond later Acquire evicts it by itself to
  // make room for B.
  EXPECT_EQ(cache.Acquire(Code("VOICE_B"), g_nowMs, flat), 0u);
  g_nowMs += 1;
  const paudio::SoundId b = cache.Acquire(Code("VOICE_B"), g_nowMs, flat);
  EXPECT_NE(b, 0u);
  EXPECT_EQ(cache.Find(Code("VOICE_A")), nullptr);
  EXPECT_EQ(cache.Used(), 614400u);
  // No wave, no line, or outside the table: refused without a kit call.
  EXPECT_EQ(cache.Acquire(Code("VOICE_NO_WAVE"), g_nowMs, flat), 0u);
  EXPECT_EQ(cache.Acquire(-1, g_nowMs, flat), 0u);
  EXPECT_EQ(cache.Acquire(1 << 30, g_nowMs, flat), 0u);

  // A 1.5 s wave used 2 s ago is still in use (2000 <= 2500); at 2.6 s it goes.
  cache.Clear();
  cache.Configure(2, 0);
  ASSERT_NE(cache.Acquire(Code("VOICE_D"), g_nowMs, flat), 0u);
  g_nowMs += 2000;
  EXPECT_FALSE(cache.EvictOne(0, g_nowMs));
  EXPECT_NE(cache.Find(Code("VOICE_D")), nullptr);
  g_nowMs += 600;
  EXPECT_TRUE(cache.EvictOne(0, g_nowMs));
  EXPECT_EQ(cache.Find(Code("VOICE_D")), nullptr);
  EXPECT_EQ(cache.Used(), 0u);

  // The frame's trim takes the least recently used first, one a frame.
  cache.Configure(3, 2);
  // Together the waves take 1,843,200 bytes, below the 3 MB ceiling but above the trim target of 1
  // MB. They are acquired as B, A, C, so the order of eviction can come only from the time of last
  // use, not from the line codes.
  ASSERT_NE(cache.Acquire(Code("VOICE_B"), g_nowMs, flat), 0u);
  ASSERT_NE(cache.Acquire(Code("VOICE_A"), g_nowMs + 5, flat), 0u);
  ASSERT_NE(cache.Acquire(Code("VOICE_C"), g_nowMs + 10, flat), 0u);
  // 60 s is past the 41 s for which each wave is in use, so only the trim target decides what
  // goes. The first update leaves 1,228,800 bytes, still too many; the second leaves 614,400, and
  // the third has nothing to do.
  g_nowMs += 60000;
  cache.Update(g_nowMs);
  EXPECT_EQ(cache.Find(Code("VOICE_B")), nullptr);
  EXPECT_NE(cache.Find(Code("VOICE_A")), nullptr);
  cache.Update(g_nowMs);
  EXPECT_EQ(cache.Find(Code("VOICE_A")), nullptr);
  EXPECT_NE(cache.Find(Code("VOICE_C")), nullptr);  // within the trim target now
  cache.Update(g_nowMs);
  EXPECT_NE(cache.Find(Code("VOICE_C")), nullptr);
}

TEST_F(VoiceCacheTest, WithNoCeilingEveryVoiceLineIsRefused) {
  // Set before StartSound, so that the sound system starts with this ceiling.
  config.voiceCacheMaxMB = 0;
  WriteBank("Voice", "enUS", {{"VOICE_A", 1.f}});
  StartSound();
  ASSERT_TRUE(sound.LoadVoiceBank("Voice_enUS"));
  EXPECT_EQ(cache.Acquire(Code("VOICE_A"), g_nowMs, flat), 0u);
  SoundCue cue{Name("Test/Tones/Programmer")};
  // The whole cue is refused when its voice line gets no wave; the event does not start without
  // it.
  EXPECT_FALSE(sound.PlayCue(cue, false, Code("VOICE_A")).IsValid());
  cache.Preload(cue, Code("VOICE_A"));
  EXPECT_EQ(cache.Count(), 0u);
}

TEST_F(VoiceCacheTest, PairedMarkersBecomeSyncPointsOnceTheWaveHasOpened) {
  WriteBank("Voice", "enUS",
            {{"VOICE_PAIR", 2.f, 440.f, {200, 500}},
             {"VOICE_ODD", 2.f, 440.f, {100, 200, 300}},
             {"VOICE_NONE", 2.f}});
  StartSound();
  ASSERT_TRUE(sound.LoadVoiceBank("Voice_enUS"));
  paudio::EventSystem& kit = *sound.Kit();
  // Markers are thousandths of the wave's length: in a 2 s wave, 200 becomes 400 ms and 500
  // becomes 1000 ms. Three markers do not form pairs, so that line gets no points at all.
  struct Case {
    const char* line;
    std::vector<uint32_t> points;
  } cases[] = {{"VOICE_PAIR", {400, 1000}}, {"VOICE_ODD", {}}, {"VOICE_NONE", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // This local hides the fixture's `sound` inside the loop, which is why the kit is fetched
    // before it.
    const paudio::SoundId sound = cache.Acquire(Code(c.line), g_nowMs, flat);
    ASSERT_NE(sound, 0u);
    // Acquire queues a job only for a line with paired markers; the points themselves are added by
    // Update.
    EXPECT_EQ(cache.SyncJobs().Count(), c.points.empty() ? 0u : 1u);
    cache.Update(g_nowMs);
    cache.Update(g_nowMs);  // a finished job adds nothing again
    EXPECT_EQ(cache.SyncJobs().Count(), 0u);
    paudio::SoundId sub = 0;
    // The points are put on the wave inside the sound, subsound 0, not on the sound that Acquire
    // returned.
    ASSERT_EQ(kit.GetSubSound(sound, 0, &sub), paudio::kOk);
    int count = -1;
    ASSERT_EQ(kit.GetNumSyncPoints(sub, &count), paudio::kOk);
    std::vector<uint32_t> points;
    for (int i = 0; i < count; ++i) {
      uint32_t ms = 0;
      kit.GetSyncPointMs(sub, i, &ms);
      points.push_back(ms);
    }
    EXPECT_EQ(points, c.points);
  }
  cache.Clear();
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_EQ(cache.Used(), 0u);
}

TEST_F(VoiceCacheTest, ARefusedSyncPointIsRetriedAloneSoThePairsStayWhole) {
  // Calls count from 0, so call 1 is the one for the pair's second marker.
  options.refuseSyncPointCall = 1;  // the second marker, the first time
  WriteBank("Voice", "enUS", {{"VOICE_PAIR", 2.f, 440.f, {100, 300}}});
  StartSound();
  ASSERT_TRUE(sound.LoadVoiceBank("Voice_enUS"));
  const paudio::SoundId wave = cache.Acquire(Code("VOICE_PAIR"), g_nowMs, flat);
  ASSERT_NE(wave, 0u);
  cache.Update(g_nowMs);
  ASSERT_EQ(cache.SyncJobs().Count(), 1u);
  // `done` remembers that the first marker is already set. The next update goes on from there;
  // starting over would add the first marker twice and give three points in place of two.
  EXPECT_EQ(cache.SyncJobs()[0].done, 1u);
  cache.Update(g_nowMs);
  EXPECT_EQ(cache.SyncJobs().Count(), 0u);
  paudio::SoundId sub = 0;
  ASSERT_EQ(sound.Kit()->GetSubSound(wave, 0, &sub), paudio::kOk);
  int count = 0;
  ASSERT_EQ(sound.Kit()->GetNumSyncPoints(sub, &count), paudio::kOk);
  EXPECT_EQ(count, 2);
}

TEST_F(VoiceCacheTest, MarkersPastTheFirst4095OfTheLoadedBanksStayTheirLinesOwn) {
  // A first bank of 5,000 markers: a 12-bit first marker would wrap to 904.
  AudioWavebankData many;
  AudioWavbankMarkers manyMarkers;
  many.wavNames.Add(LineCodeValue{Code("VOICE_MANY")});
  many.wavLengths.Add(1.f);
  // This line has no markers of its own. Its bank only fills the table, so that the next bank
  // starts at 5000.
  manyMarkers.cueIndices.Add(0);
  for (uint32_t i = 0; i < 5000; ++i) manyMarkers.cuePoints.Add(uint16_t(i % 1000));
  WriteMetadata("Many_enUS", "enUS", many, manyMarkers);
  WriteBank("Voice", "enUS", {{"VOICE_LATE", 2.f, 440.f, {250, 750}}});
  StartSound();
  ASSERT_TRUE(sound.LoadVoiceBank("Many_enUS"));
  ASSERT_TRUE(sound.LoadVoiceBank("Voice_enUS"));
  const VoiceStreamEntry* late = streams.Find(Code("VOICE_LATE"));
  ASSERT_NE(late, nullptr);
  // Packed with a count of 2, a first marker of 5000 makes 5000 * 16 + 2 = 80,002, more than 16
  // bits can hold. The entry's word must therefore be wider than the one in the metadata.
  EXPECT_EQ(late->FirstMarker(), 5000u);
  EXPECT_EQ(late->MarkerCount(), 2u);
  EXPECT_EQ(streams.Markers()[late->FirstMarker()], 250);
  EXPECT_EQ(streams.Markers()[late->FirstMarker() + 1], 750);
}

TEST_F(VoiceCacheTest, AVoiceLinePlaysItsWaveThroughTheProgrammerEvent) {
  WriteBank("Voice", "enUS",
            {{"VOICE_A", 1.f, 1000.f}, {"VOICE_B", 1.f}, {"VOICE_C", 1.f}, {"VOICE_D", 1.f}});
  StartSound();
  ASSERT_TRUE(sound.LoadVoiceBank("Voice_enUS"));
  SoundCue cue{Name("Test/Tones/Programmer")};
  const SoundHandle h = sound.PlayCue(cue, true, Code("VOICE_A"));
  SoundInstance* r = h.Resolve();
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->flags & SoundInstance::kFlag_VoiceLine);
  EXPECT_FALSE(r->flags & SoundInstance::kFlag_Keep);
  // The cache has supplied the wave before the event asks for it.
  EXPECT_NE(r->voiceSound, 0u);
  EXPECT_EQ(sound.VoiceStreamCount(), 1);
  // Has to come before the render, as this is where the event gets its wave.
  sound.Update(0.05f);  // the kit asks for the sound (kind 6)
  std::vector<float> mix;
  ASSERT_EQ(sound.Kit()->RenderOffline(4800, &mix), paudio::kOk);
  EXPECT_GT(audiotest::RmsOf(mix).left, 0.05);
  // Three streams at most; a line without a wave is refused too.
  EXPECT_TRUE(sound.PlayCue(cue, false, Code("VOICE_B")).IsValid());
  EXPECT_TRUE(sound.PlayCue(cue, false, Code("VOICE_C")).IsValid());
  // VOICE_D has a wave, so only the limit of three streams can refuse it.
  EXPECT_FALSE(sound.PlayCue(cue, false, Code("VOICE_D")).IsValid());
  EXPECT_EQ(sound.VoiceStreamCount(), 3);
  // Finishing one sound frees a stream. The refusal that follows can then come only from the
  // missing wave, not from the limit.
  sound.FinishSound(h);
  EXPECT_EQ(sound.VoiceStreamCount(), 2);
  EXPECT_FALSE(sound.PlayCue(cue, false, Code("VOICE_NO_WAVE_HERE")).IsValid());
  // Stopping everything empties the cache as well.
  sound.StopAllSounds();
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_EQ(sound.VoiceStreamCount(), 0);
}

}  // namespace
