#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/audio/AudioFormats.h"
#include "support/AudioTestData.h"

namespace paudio {
namespace {

void PutU32At(std::vector<uint8_t>* bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST(AudioFormatsTest, BanksRoundTripEveryFormat) {
  Bank bank;
  bank.sounds = {audiotest::Tone(440.f, 0.1f),
                 audiotest::Tone(220.f, 0.1f, 2, SampleFormat::ImaAdpcm),
                 audiotest::Tone(1000.f, 0.1f, 1, SampleFormat::Pcm16, 22050)};
  bank.sounds[0].syncMs = {10, 20, 20};
  bank.sounds[1].loopStart = 100;
  // A Vorbis sub-sound of the same tone.
  std::vector<float> tone(4800);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * std::sin(2.f * float(M_PI) * 440.f * float(i) / 48000.f);
  SubSound vorbis;
  vorbis.format = SampleFormat::Vorbis;
  vorbis.frames = vorbis.loopEnd = 4800;
  ASSERT_TRUE(EncodeVorbis(tone.data(), 4800, 1, 48000, 0.5f, &vorbis.data));
  bank.sounds.push_back(vorbis);

  const std::vector<uint8_t> bytes = WriteBank(bank);
  EXPECT_EQ(std::memcmp(bytes.data(), "KQSN", 4), 0);
  EXPECT_EQ(bytes[8], 4);  // count at byte 8
  Bank back;
  std::string error;
  ASSERT_TRUE(ReadBank(bytes.data(), bytes.size(), &back, &error)) << error;
  ASSERT_EQ(back.sounds.size(), 4u);
  EXPECT_EQ(back.sounds[0].syncMs, (std::vector<uint32_t>{10, 20, 20}));
  EXPECT_EQ(back.sounds[1].loopStart, 100u);
  EXPECT_EQ(back.sounds[2].rate, 22050u);
  // Each decodes near the tone it was made from.
  for (size_t s = 0; s < back.sounds.size(); ++s) {
    SCOPED_TRACE(s);
    std::vector<float> pcm;
    ASSERT_TRUE(DecodeSubSound(back.sounds[s], &pcm, &error)) << error;
    ASSERT_EQ(pcm.size(), size_t(back.sounds[s].frames) * back.sounds[s].channels);
    double sum = 0.0;
    for (float v : pcm) sum += double(v) * v;
    EXPECT_NEAR(std::sqrt(sum / double(pcm.size())), 0.3536, 0.01);
  }
}

TEST(AudioFormatsTest, AdpcmFollowsTheSignalAcrossBlocks) {
  const uint32_t frames = kAdpcmBlockFrames * 3 + 17;
  std::vector<int16_t> pcm(frames);
  for (uint32_t i = 0; i < frames; ++i)
    pcm[i] = int16_t(12000.0 * std::sin(i * 0.05) + 3000.0 * std::sin(i * 0.71));
  const std::vector<uint8_t> coded = EncodeImaAdpcm(pcm.data(), frames, 1);
  EXPECT_EQ(coded.size(), ImaAdpcmSize(frames, 1));
  std::vector<float> out(frames);
  ASSERT_TRUE(DecodeImaAdpcm(coded.data(), coded.size(), frames, 1, out.data()));
  // IMA's step adapts within a few samples; the error stays a few percent of the signal.
  double error = 0.0;
  for (uint32_t i = 0; i < frames; ++i) error += std::pow(out[i] * 32768.0 - pcm[i], 2.0);
  EXPECT_LT(std::sqrt(error / frames), 400.0);
  // Every block starts exact: its head holds the first sample.
  for (uint32_t b = 0; b < 4; ++b)
    EXPECT_EQ(out[b * kAdpcmBlockFrames] * 32768.f, float(pcm[b * kAdpcmBlockFrames]));
  EXPECT_FALSE(DecodeImaAdpcm(coded.data(), coded.size() - 1, frames, 1, out.data()));
  std::vector<uint8_t> bad = coded;
  bad[2] = 89;  // step index past the table
  EXPECT_FALSE(DecodeImaAdpcm(bad.data(), bad.size(), frames, 1, out.data()));
}

TEST(AudioFormatsTest, BadBanksAreRefusedWithTheirFault) {
  Bank bank;
  bank.sounds = {audiotest::Tone(440.f, 0.01f)};
  bank.sounds[0].syncMs = {1, 2};
  const std::vector<uint8_t> good = WriteBank(bank);
  // Header offsets of sub-sound 0: format 12, rate 16, channels 20, frames 24,
  // loop 28/32, sync count 36, syncs 40/44, data offset 48, size 52.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> damage;
    const char* error;
  } cases[] = {
      {"short header", [](auto* b) { b->resize(10); }, "bank header is short"},
      {"bad magic", [](auto* b) { (*b)[0] = 'X'; }, "bad magic"},
      {"bad version", [](auto* b) { PutU32At(b, 4, 9); }, "bank version 9"},
      {"count past the file", [](auto* b) { PutU32At(b, 8, 0x10000000); }, "count runs past"},
      {"rate 0", [](auto* b) { PutU32At(b, 16, 0); }, "has rate 0"},
      {"rate over 192 kHz", [](auto* b) { PutU32At(b, 16, 192001); }, "has rate 192001"},
      {"channels 0", [](auto* b) { PutU32At(b, 20, 0); }, "has 0 channels"},
      {"channels 9", [](auto* b) { PutU32At(b, 20, 9); }, "has 9 channels"},
      {"loop end at start", [](auto* b) { PutU32At(b, 32, 0); }, "loop 0..0"},
      {"unsorted sync points", [](auto* b) { PutU32At(b, 40, 5); }, "sync points unsorted"},
      {"unknown format", [](auto* b) { PutU32At(b, 12, 7); }, "unknown format 7"},
      {"data past the end", [](auto* b) { PutU32At(b, 52, 0x7FFFFFFF); }, "data runs past the end"},
      {"data short of its frames",
       [](auto* b) {
         PutU32At(b, 24, 100000);
         PutU32At(b, 32, 100000);
       },
       "data bytes"},
      {"sync count past the file", [](auto* b) { PutU32At(b, 36, 0x40000000); },
       "runs past the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.damage(&bytes);
    Bank out;
    std::string error;
    EXPECT_FALSE(ReadBank(bytes.data(), bytes.size(), &out, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_TRUE(out.sounds.empty());
  }
}

TEST(AudioFormatsTest, AFailingVorbisPacketIsAnError) {
  std::vector<float> tone(48000, 0.f);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.4f * std::sin(float(i) * 0.05f);
  SubSound s;
  s.format = SampleFormat::Vorbis;
  s.frames = s.loopEnd = 48000;
  ASSERT_TRUE(EncodeVorbis(tone.data(), 48000, 1, 48000, 0.3f, &s.data));
  std::string error;
  std::vector<float> pcm;
  SubSound cut = s;
  cut.data.resize(cut.data.size() / 2);
  EXPECT_FALSE(DecodeSubSound(cut, &pcm, &error));
  EXPECT_NE(error.find("Vorbis"), std::string::npos) << error;
  SubSound stereo = s;
  stereo.channels = 2;
  EXPECT_FALSE(DecodeSubSound(stereo, &pcm, &error));
  EXPECT_NE(error.find("differs from its header"), std::string::npos) << error;
  SubSound garbage = s;
  for (size_t i = 0; i < garbage.data.size(); ++i) garbage.data[i] = uint8_t(i * 7);
  EXPECT_FALSE(DecodeSubSound(garbage, &pcm, &error));
}

TEST(AudioFormatsTest, ProjectsRoundTripAndNeedTheirKey) {
  Bank bank;
  const Project project = audiotest::TestProject(&bank);
  const std::vector<uint8_t> bytes = WriteProject(project, audiotest::kKey);
  EXPECT_EQ(std::memcmp(bytes.data(), "KQEV", 4), 0);
  Project back;
  std::string error;
  ASSERT_TRUE(ReadProject(bytes.data(), bytes.size(), audiotest::kKey, &back, &error)) << error;
  EXPECT_EQ(back.name, "Test");
  ASSERT_EQ(back.events.size(), project.events.size());
  EXPECT_EQ(back.events[1].path, "Test/World/Hum3D");
  EXPECT_TRUE(back.events[1].loops && back.events[1].is3D);
  EXPECT_EQ(back.events[1].maxDistance, 40.f);
  EXPECT_EQ(back.events[3].params[0].curve.size(), 2u);
  EXPECT_EQ(back.reverbs[0].name, "Cave");
  EXPECT_EQ(GroupPath(back, 2), "Test/World/Deep");
  EXPECT_TRUE(CheckProjectAgainstBank(back, bank, &error));
  // The plain body never shows in the file.
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.find("Hum3D"), std::string::npos);
  EXPECT_FALSE(ReadProject(bytes.data(), bytes.size(), "TestKey124", &back, &error));
  EXPECT_NE(error.find("CRC"), std::string::npos);
}

TEST(AudioFormatsTest, BadProjectsAreRefusedWithTheirFault) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::function<void(Project*, Bank*)> change;
    const char* error;
  } cases[] = {
      {"cyclic group path", [](Project* p, Bank*) { p->groups[1].parent = 2; }, "cyclic path"},
      {"dangling group parent", [](Project* p, Bank*) { p->groups[1].parent = 7; },
       "missing parent 7"},
      {"event path outside its group",
       [](Project* p, Bank*) { p->events[0].path = "Test/World/Beep2D"; }, "dangling group path"},
      {"event in no group", [](Project* p, Bank*) { p->events[0].group = 9; },
       "dangling group path"},
      {"duplicate ids", [](Project* p, Bank*) { p->events[1].id = 1; }, "event id 1 is used twice"},
      {"non-finite distance", [inf](Project* p, Bank*) { p->events[1].maxDistance = inf; },
       "non-finite"},
      {"min above max", [](Project* p, Bank*) { p->events[1].minDistance = 50.f; },
       "min distance 50 above max 40"},
      {"non-finite curve point",
       [](Project* p, Bank*) { p->events[3].params[0].curve[1].y = std::nanf(""); },
       "non-finite or unsorted curve point"},
      {"missing category", [](Project* p, Bank*) { p->events[0].category = 5; },
       "missing category 5"},
      {"bank named with a path", [](Project* p, Bank*) { p->bank = "../../etc/x"; },
       "not a plain name"},
      {"layer naming a missing sub-sound",
       [](Project* p, Bank*) { p->events[0].layers[0].subSound = 2; }, "missing sub-sound 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bank bank;
    Project project = audiotest::TestProject(&bank);
    c.change(&project, &bank);
    const std::vector<uint8_t> bytes = WriteProject(project, audiotest::kKey);
    Project back;
    std::string error;
    const bool read = ReadProject(bytes.data(), bytes.size(), audiotest::kKey, &back, &error);
    EXPECT_FALSE(read && CheckProjectAgainstBank(back, bank, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // Truncation anywhere is refused, never read past.
  Bank bank;
  const std::vector<uint8_t> bytes = WriteProject(audiotest::TestProject(&bank), audiotest::kKey);
  for (size_t cut = 0; cut < bytes.size(); cut += 7) {
    Project back;
    std::string error;
    EXPECT_FALSE(ReadProject(bytes.data(), cut, audiotest::kKey, &back, &error)) << cut;
  }
}

}  // namespace
}  // namespace paudio
