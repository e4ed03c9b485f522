/*
 * Builds audio test input in memory, writes it out with the kit's own writers and measures sound
 * that was played. Tone makes the samples, TestProject arranges them into events, and RmsOf gives
 * a level per channel to hold against the known amplitude. Events name sub-sounds, groups and
 * categories by index, so reordering one of those lists changes what the events refer to.
 */
#pragma once
// A small project and bank on disk for the audio kit's tests: tones at amplitude
// 0.5 in a layout the kit's media path finds ("Test/Test.fev" beside "Test.fsb").
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/AudioFormats.h"
#include "platform/audio/AudioKit.h"
#include "support/TempDir.h"

namespace audiotest {

// Goes into the project file alone; the bank is written without a key.
constexpr char kKey[] = "TestKey123";

// One second at the default rate gives 48000 frames, and the loop end is set to the full length. A
// fraction of a frame is cut off. All channels carry the same samples.
inline paudio::SubSound Tone(float hz, float seconds, uint32_t channels = 1,
                             paudio::SampleFormat format = paudio::SampleFormat::Pcm16,
                             uint32_t rate = 48000) {
  paudio::SubSound s;
  s.format = format;
  s.rate = rate;
  s.channels = channels;
  s.frames = uint32_t(seconds * float(rate));
  s.loopEnd = s.frames;
  std::vector<int16_t> pcm(size_t(s.frames) * channels);
  for (uint32_t i = 0; i < s.frames; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      pcm[size_t(i) * channels + c] =
          int16_t(std::lround(0.5 * 32767.0 * std::sin(2.0 * M_PI * hz * i / rate)));
  // The peak is 0.5 * 32767, rounded to 16384, which fits 16 bits.
  if (format == paudio::SampleFormat::ImaAdpcm) {
    s.data = paudio::EncodeImaAdpcm(pcm.data(), s.frames, channels);
  } else {
    s.data.resize(pcm.size() * 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
      // Low byte first whatever the host's order: 0x1234 is stored as 34 12. The cast to unsigned
      // keeps the bits of negative samples, so -2 becomes FE FF.
      s.data[2 * i] = uint8_t(uint16_t(pcm[i]) & 0xFF);
      s.data[2 * i + 1] = uint8_t(uint16_t(pcm[i]) >> 8);
    }
  }
  return s;
}

inline paudio::ProjectEvent Event(int32_t id, const std::string& path, int32_t group,
                                  uint32_t subSound) {
  paudio::ProjectEvent e;
  e.id = id;
  e.path = path;
  e.group = group;
  // Index 1 is "FX" in TestProject's category list.
  e.category = 1;
  e.layers.push_back({subSound, 1.f});
  return e;
}

// Sub-sounds: 0 a 1 s 440 Hz tone, 1 a 2 s 220 Hz tone with sync points at
// 100 and 300 ms. Events: 1 Beep2D (0), 2 Hum3D (1, looping, min 1 max 40),
// 3 HeadRel (0, 3D head-relative), 4 Short3D (0, one-shot 3D), 5 Programmer.
inline paudio::Project TestProject(paudio::Bank* bank) {
  // Replaces whatever sounds the bank held, so the indexes below start from 0.
  bank->sounds = {Tone(440.f, 1.f), Tone(220.f, 2.f)};
  bank->sounds[1].syncMs = {100, 300};
  paudio::Project p;
  p.name = "Test";
  p.bank = "Test";
  p.categories = {{"master", -1}, {"FX", 0}, {"music", 0}};
  // The number is the parent's index, -1 for none: "Deep" sits under "World", as the path of
  // Short3D shows.
  p.groups = {{"Tones", -1}, {"World", -1}, {"Deep", 1}};
  p.events.push_back(Event(1, "Test/Tones/Beep2D", 0, 0));
  paudio::ProjectEvent hum = Event(2, "Test/World/Hum3D", 1, 1);
  hum.is3D = hum.loops = true;
  hum.minDistance = 1.f;
  hum.maxDistance = 40.f;
  p.events.push_back(hum);
  paudio::ProjectEvent head = Event(3, "Test/World/HeadRel", 1, 0);
  head.is3D = head.headRelative = true;
  p.events.push_back(head);
  paudio::ProjectEvent shortOne = Event(4, "Test/World/Deep/Short3D", 2, 0);
  shortOne.is3D = true;
  shortOne.params.push_back({"fade", {{0.f, 1.f}, {1.f, 0.f}}});
  p.events.push_back(shortOne);
  paudio::ProjectEvent programmer = Event(5, "Test/Tones/Programmer", 0, 0);
  // Event adds a layer to whatever it makes; a programmer event here has no sub-sound of its own.
  programmer.layers.clear();
  programmer.programmer = true;
  p.events.push_back(programmer);
  p.reverbs.push_back({"Cave", 8, -1000.f, 2.9f, 0.5f});
  return p;
}

inline std::string BytesOf(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

// Writes the project and bank under dir/Test/ and answers the media path.
inline std::string WriteTestData(const TempDir& dir) {
  paudio::Bank bank;
  // Fills the bank as well, so it has to run before WriteBank.
  const paudio::Project project = TestProject(&bank);
  dir.Write("Test/Test.fev", BytesOf(paudio::WriteProject(project, kKey)));
  dir.Write("Test/Test.fsb", BytesOf(paudio::WriteBank(bank)));
  return dir.Path() + "/";
}

struct Rms {
  double left = 0.0, right = 0.0;
};
// Takes interleaved left and right samples; fromFrame counts pairs, so 100 starts at sample 200.
// The samples 1, 0, 1, 0 give left 1 and right 0. An unpaired last sample is ignored, and a start
// past the end gives zeros. A tone from Tone, at full volume over whole periods, measures about
// 0.354.
inline Rms RmsOf(const std::vector<float>& stereo, size_t fromFrame = 0) {
  Rms r;
  size_t n = 0;
  for (size_t i = fromFrame; 2 * i + 1 < stereo.size(); ++i, ++n) {
    r.left += double(stereo[2 * i]) * stereo[2 * i];
    r.right += double(stereo[2 * i + 1]) * stereo[2 * i + 1];
  }
  if (n) {
    r.left = std::sqrt(r.left / double(n));
    r.right = std::sqrt(r.right / double(n));
  }
  return r;
}

}  // namespace audiotest
