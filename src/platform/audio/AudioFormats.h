#pragma once
// The audio kit's two file formats, written by audiotool and read by the kit.
//
// Bank (".fsb"): "KQSN", u32 version, u32 sub-sound count (at byte 8), then one
// header a sub-sound {u32 format, rate, channels, frames, loop start, loop end
// (frames), u32 sync count, that many u32 sync points (ms, ascending), u32 data
// offset, u32 data size}, then the data. All little-endian.
//
// Event project (".fev"): "KQEV", u32 version, u32 header length, a text header
// ("project NAME\nbank NAME\n"), u32 body length, u32 CRC32 of the plain body,
// then the body scrambled with the project key, so a wrong key fails the CRC.
// The body lists categories, the group tree, events and reverb presets.
//
// Readers check every count, offset and value against the bytes they have and
// answer false with one line of text naming what is wrong; they never trust a
// length to allocate. Thread-safe: no shared state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace paudio {

constexpr uint32_t kBankVersion = 1;
constexpr uint32_t kProjectVersion = 1;
constexpr size_t kProjectKeyLength = 10;
// The project key's value when the configuration names none ("soundProjectKey").
constexpr char kDefaultProjectKey[] = "KQSoundKey";
constexpr uint32_t kMaxRate = 192000;
constexpr uint32_t kMaxChannels = 8;

enum class SampleFormat : uint32_t { Pcm16 = 1, ImaAdpcm = 2, Vorbis = 3 };

struct SubSound {
  SampleFormat format = SampleFormat::Pcm16;
  uint32_t rate = 48000;
  uint32_t channels = 1;
  uint32_t frames = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;  // frames; equal to frames when the whole sound loops
  std::vector<uint32_t> syncMs;
  std::vector<uint8_t> data;
};

struct Bank {
  std::vector<SubSound> sounds;
};

bool ReadBank(const uint8_t* bytes, size_t size, Bank* out, std::string* error);
std::vector<uint8_t> WriteBank(const Bank& bank);
// Interleaved float samples of the sub-sound, frames × channels of them.
bool DecodeSubSound(const SubSound& sound, std::vector<float>* out, std::string* error);

// IMA-ADPCM in blocks of kAdpcmBlockFrames frames: per channel a 4-byte head
// (first sample, step index, 0) then that channel's nibbles, low nibble first.
constexpr uint32_t kAdpcmBlockFrames = 2041;
std::vector<uint8_t> EncodeImaAdpcm(const int16_t* interleaved, uint32_t frames, uint32_t channels);
bool DecodeImaAdpcm(const uint8_t* bytes, size_t size, uint32_t frames, uint32_t channels,
                    float* out);
size_t ImaAdpcmSize(uint32_t frames, uint32_t channels);
// An Ogg Vorbis stream of the samples at the given quality (-0.1 .. 1).
bool EncodeVorbis(const float* interleaved, uint32_t frames, uint32_t channels, uint32_t rate,
                  float quality, std::vector<uint8_t>* out);

struct CurvePoint {
  float x = 0.f;
  float y = 1.f;  // volume factor at x
};
struct ProjectParameter {
  std::string name;
  std::vector<CurvePoint> curve;  // ascending x; an empty curve leaves volume alone
};
struct WaveLayer {
  uint32_t subSound = 0;
  float volume = 1.f;
};
struct ProjectEvent {
  int32_t id = 0;
  std::string path;  // "Project/Group/.../Event"
  bool is3D = false;
  bool headRelative = false;
  bool loops = false;
  bool programmer = false;
  float minDistance = 1.f;
  float maxDistance = 10000.f;
  float volume = 1.f;
  int32_t category = 0;
  int32_t group = -1;  // index into the group list
  std::vector<WaveLayer> layers;
  std::vector<ProjectParameter> params;
};
struct ProjectGroup {
  std::string name;
  int32_t parent = -1;  // -1: directly under the project
};
struct ProjectCategory {
  std::string name;
  int32_t parent = -1;  // -1 only for the master category, index 0
};
struct ReverbPreset {
  std::string name;
  int32_t preset = 0;
  float room = -1000.f;  // millibels
  float decayTime = 1.49f;
  float wetLevel = 0.5f;
};
struct Project {
  std::string name;
  std::string bank;
  std::vector<ProjectCategory> categories;
  std::vector<ProjectGroup> groups;
  std::vector<ProjectEvent> events;
  std::vector<ReverbPreset> reverbs;
};

uint32_t Crc32(const uint8_t* bytes, size_t size);
// key must hold kProjectKeyLength characters.
bool ReadProject(const uint8_t* bytes, size_t size, const char* key, Project* out,
                 std::string* error);
std::vector<uint8_t> WriteProject(const Project& project, const char* key);
// "Project/A/B" for a group, following parents; empty for a bad index.
std::string GroupPath(const Project& project, int32_t group);
// Layers naming sub-sounds the bank lacks; the first such is named in the error.
bool CheckProjectAgainstBank(const Project& project, const Bank& bank, std::string* error);

}  // namespace paudio
