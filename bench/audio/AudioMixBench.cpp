// The audio kit's mixer and its ADPCM decoder against standard peers.
//
// Mix3D/N: one second at 48 kHz stereo of N looping 3D voices (a 48 kHz mono
// tone) at seeded positions, the listener moving every 10 ms. Ours renders the
// kit offline; the peer is OpenAL Soft's loopback device (alcRenderSamplesSOFT),
// inverse distance clamped, HRTF off, Doppler off on both sides.
//
// AdpcmDecode: 60 s of mono IMA-ADPCM into floats. Ours decodes the bank's
// sub-sound; the peer is libsndfile reading an IMA-ADPCM WAV of the same signal
// from memory.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/AudioFormats.h"
#include "platform/audio/AudioKit.h"

namespace {

constexpr uint32_t kRate = 48000;
// One second splits into kRate / kChunk = 48000 / 480 = 100 chunks, with no remainder, so a
// benchmark iteration renders exactly one second.
constexpr uint32_t kChunk = 480;  // 10 ms
// The project is written with this key, and LoadProject gets the same one through info.key; the
// two must stay equal.
constexpr char kKey[] = "BenchKey10";

// Both frequencies complete whole cycles in a second (220 and 3100), so a one-second buffer loops
// without a click. The two amplitudes add up to at most 20000, inside the int16_t range.
std::vector<int16_t> Tone(uint32_t frames) {
  std::vector<int16_t> pcm(frames);
  for (uint32_t i = 0; i < frames; ++i)
    pcm[i] = int16_t(std::lround(16000.0 * std::sin(2.0 * M_PI * 220.0 * i / kRate) +
                                 4000.0 * std::sin(2.0 * M_PI * 3100.0 * i / kRate)));
  return pcm;
}

// The fixed seed gives both mixers the same layout, and the 64-voice layout is the start of the
// 256-voice one. The braces make the draws run in x, y, z order; y is scaled down to about ±3
// while x and z span ±30.
struct Positions {
  std::vector<paudio::vec3k> at;
  explicit Positions(int n) {
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> d(-30.f, 30.f);
    for (int i = 0; i < n; ++i) at.push_back({d(random), d(random) * 0.1f, d(random)});
  }
};

// The listener moves on a circle of radius 5 in the xz plane, 0.01 radians a chunk. Chunk 0 is at
// (0, 0, 5) and chunk 99 at 0.99 radians; the next iteration starts again from chunk 0.
paudio::vec3k ListenerAt(uint32_t chunk) {
  const float t = float(chunk) * 0.01f;
  return {5.f * std::sin(t), 0.f, 5.f * std::cos(t)};
}

// A one-event project and its one-second bank, on disk for the kit to load.
std::string WriteMixData() {
  // The trailing slash matters: the file names below, and the returned media path, are built by
  // plain concatenation.
  const std::string dir = std::filesystem::temp_directory_path() / "talvek_audio_bench/";
  std::filesystem::create_directories(dir + "B");
  paudio::Bank bank;
  paudio::SubSound s;
  // The loop ends at the last frame, so the whole second repeats.
  s.frames = s.loopEnd = kRate;
  const std::vector<int16_t> pcm = Tone(kRate);
  // Samples go in as 16-bit little-endian, low byte first: -2 is 0xFFFE and becomes FE, FF. The
  // 48000 samples make 96000 bytes.
  for (int16_t v : pcm)
    s.data.push_back(uint8_t(uint16_t(v) & 0xFF)), s.data.push_back(uint8_t(uint16_t(v) >> 8));
  bank.sounds.push_back(s);
  paudio::Project p;
  p.name = p.bank = "B";
  p.categories = {{"master", -1}};
  p.groups = {{"G", -1}};
  paudio::ProjectEvent e;
  e.path = "B/G/Loop";
  e.group = 0;
  e.is3D = e.loops = true;
  // These distances must match AL_REFERENCE_DISTANCE and AL_MAX_DISTANCE in the peer, or the two
  // sides attenuate differently.
  e.minDistance = 1.f;
  e.maxDistance = 40.f;
  e.layers.push_back({0, 1.f});
  p.events.push_back(e);
  const std::vector<uint8_t> fev = paudio::WriteProject(p, kKey), fsb = paudio::WriteBank(bank);
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before the kit opens it.
  std::ofstream(dir + "B/B.fev", std::ios::binary)
      .write(reinterpret_cast<const char*>(fev.data()), std::streamsize(fev.size()));
  std::ofstream(dir + "B/B.fsb", std::ios::binary)
      .write(reinterpret_cast<const char*>(fsb.data()), std::streamsize(fsb.size()));
  return dir;
}

void BM_Mix3D_Ours(benchmark::State& state) {
  const int voices = int(state.range(0));
  const std::string media = WriteMixData();
  paudio::EventSystem* kit = nullptr;
  paudio::EventSystem::Create(paudio::KitOptions{}, &kit);
  kit->Init(1024, paudio::kInit_RightHanded, 6);
  kit->SetMediaPath(media.c_str());
  paudio::ProjectLoadInfo info;
  info.key = kKey;
  paudio::ProjectId project = 0;
  if (kit->LoadProject("B/B.fev", info, &project) != paudio::kOk) {
    // The message belongs to the kit, so it is handed over before Release.
    state.SkipWithError(kit->LastError().c_str());
    kit->Release();
    return;
  }
  const Positions positions(voices);
  for (int i = 0; i < voices; ++i) {
    paudio::EventId e = 0;
    // The project holds a single event, index 0, so each voice asks for that one and is given its
    // position before it starts.
    kit->GetProjectEvent(project, 0, paudio::kMode_NonBlocking, &e);
    kit->EventSet3DAttributes(e, &positions.at[size_t(i)], nullptr);
    kit->EventStart(e);
  }
  std::vector<float> out;
  double sum = 0.0;
  for (auto _ : state) {
    for (uint32_t c = 0; c < kRate / kChunk; ++c) {
      kit->SetListener(0, ListenerAt(c), {}, {0.f, 0.f, 1.f}, {0.f, 1.f, 0.f});
      kit->RenderOffline(kChunk, &out);
      // Adding one sample per chunk to a sum that DoNotOptimize later consumes keeps the rendered
      // output in use.
      sum += double(out[0]);
    }
  }
  benchmark::DoNotOptimize(sum);
  kit->Release();
}
BENCHMARK(BM_Mix3D_Ours)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_Mix3D_Peer(benchmark::State& state) {
  const int voices = int(state.range(0));
  ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
  if (!device) {
    state.SkipWithError("no OpenAL loopback device");
    return;
  }
  // Key and value pairs, ended by a zero. Stereo float output here fixes the layout of the render
  // buffer below: two floats per frame.
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                               ALC_STEREO_SOFT,
                               ALC_FORMAT_TYPE_SOFT,
                               ALC_FLOAT_SOFT,
                               ALC_FREQUENCY,
                               ALCint(kRate),
                               ALC_HRTF_SOFT,
                               ALC_FALSE,
                               ALC_MONO_SOURCES,
                               voices,
                               ALC_STEREO_SOURCES,
                               0,
                               0};
  ALCcontext* context = alcCreateContext(device, attributes);
  // The al* calls below act on the current context, so this has to come before them.
  alcMakeContextCurrent(context);
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  alDopplerFactor(0.f);
  const std::vector<int16_t> pcm = Tone(kRate);
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  // The size is in bytes, two per sample. The sources share this one buffer.
  alBufferData(buffer, AL_FORMAT_MONO16, pcm.data(), ALsizei(pcm.size() * 2), ALsizei(kRate));
  const Positions positions(voices);
  std::vector<ALuint> sources(static_cast<size_t>(voices));
  alGenSources(voices, sources.data());
  for (int i = 0; i < voices; ++i) {
    const ALuint s = sources[size_t(i)];
    alSourcei(s, AL_BUFFER, ALint(buffer));
    alSourcei(s, AL_LOOPING, AL_TRUE);
    alSourcef(s, AL_REFERENCE_DISTANCE, 1.f);
    // Beyond 40 the clamped model stops attenuating: the gain stays at 1 / (1 + (40 - 1)) = 0.025.
    // A voice near a corner of the layout can be about 47 from the listener, so the clamp does
    // come into play.
    alSourcef(s, AL_MAX_DISTANCE, 40.f);
    alSource3f(s, AL_POSITION, positions.at[size_t(i)].x, positions.at[size_t(i)].y,
               positions.at[size_t(i)].z);
    alSourcePlay(s);
  }
  // OpenAL keeps the first error until it is read, so one check covers the al* calls above. After
  // SkipWithError the timed loop does not run, but the clean-up below still does.
  if (alGetError() != AL_NO_ERROR) state.SkipWithError("OpenAL refused the set-up");
  std::vector<float> out(size_t(kChunk) * 2);
  double sum = 0.0;
  for (auto _ : state) {
    for (uint32_t c = 0; c < kRate / kChunk; ++c) {
      const paudio::vec3k at = ListenerAt(c);
      // OpenAL's listener looks down -z by default; face +z with up +y as ours does.
      const ALfloat orientation[] = {0.f, 0.f, 1.f, 0.f, 1.f, 0.f};
      alListener3f(AL_POSITION, at.x, at.y, at.z);
      alListenerfv(AL_ORIENTATION, orientation);
      // A loopback device mixes only when asked, so this call does the chunk's work on the calling
      // thread, after the listener has moved.
      alcRenderSamplesSOFT(device, out.data(), ALCsizei(kChunk));
      sum += double(out[0]);
    }
  }
  benchmark::DoNotOptimize(sum);
  // Sources go first because a buffer still attached to a source cannot be deleted; likewise the
  // context is released before it is destroyed, and the device is closed last.
  alDeleteSources(voices, sources.data());
  alDeleteBuffers(1, &buffer);
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
}
BENCHMARK(BM_Mix3D_Peer)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

constexpr uint32_t kAdpcmFrames = kRate * 60;

// Encoding and the trip through WriteBank and ReadBank happen before the loop, so only
// DecodeSubSound is timed, on data as the bank reader delivers it.
void BM_AdpcmDecode_Ours(benchmark::State& state) {
  const std::vector<int16_t> pcm = Tone(kAdpcmFrames);
  paudio::Bank bank;
  paudio::SubSound s;
  s.format = paudio::SampleFormat::ImaAdpcm;
  s.frames = s.loopEnd = kAdpcmFrames;
  s.data = paudio::EncodeImaAdpcm(pcm.data(), kAdpcmFrames, 1);
  bank.sounds.push_back(s);
  const std::vector<uint8_t> bytes = paudio::WriteBank(bank);
  paudio::Bank read;
  std::string error;
  paudio::ReadBank(bytes.data(), bytes.size(), &read, &error);
  std::vector<float> out;
  for (auto _ : state) {
    paudio::DecodeSubSound(read.sounds[0], &out, &error);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AdpcmDecode_Ours)->Unit(benchmark::kMillisecond);

// A growable in-memory file for libsndfile's callbacks. The cursor stays between 0 and the size:
// Seek clamps it, Read stops at the end and Write grows the bytes first.
struct MemoryWav {
  std::vector<uint8_t> bytes;
  sf_count_t at = 0;
};
sf_count_t Length(void* user) { return sf_count_t(static_cast<MemoryWav*>(user)->bytes.size()); }
sf_count_t Seek(sf_count_t offset, int whence, void* user) {
  MemoryWav* m = static_cast<MemoryWav*>(user);
  const sf_count_t base = whence == SEEK_SET   ? 0
                          : whence == SEEK_CUR ? m->at
                                               : sf_count_t(m->bytes.size());
  // With 100 bytes and the cursor at 40, moving by -60 from SEEK_CUR gives -20, which becomes 0.
  // Read relies on this for a remaining count that is never negative.
  m->at = std::clamp<sf_count_t>(base + offset, 0, sf_count_t(m->bytes.size()));
  return m->at;
}
sf_count_t Read(void* ptr, sf_count_t count, void* user) {
  MemoryWav* m = static_cast<MemoryWav*>(user);
  // A short count marks the end: at 90 of 100 bytes, a request for 20 returns 10, and the next
  // returns 0.
  const sf_count_t n = std::min<sf_count_t>(count, sf_count_t(m->bytes.size()) - m->at);
  std::memcpy(ptr, m->bytes.data() + m->at, size_t(n));
  m->at += n;
  return n;
}
sf_count_t Write(const void* ptr, sf_count_t count, void* user) {
  MemoryWav* m = static_cast<MemoryWav*>(user);
  // Grow only when the write passes the end. Writes after a seek back, such as the header update
  // on closing, overwrite in place and keep what follows.
  if (size_t(m->at + count) > m->bytes.size()) m->bytes.resize(size_t(m->at + count));
  std::memcpy(m->bytes.data() + m->at, ptr, size_t(count));
  m->at += count;
  return count;
}
sf_count_t Tell(void* user) { return static_cast<MemoryWav*>(user)->at; }

void BM_AdpcmDecode_Peer(benchmark::State& state) {
  const std::vector<int16_t> pcm = Tone(kAdpcmFrames);
  // The initialisers are positional, so their order must follow the struct: length, seek, read,
  // write, tell.
  SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
  MemoryWav wav;
  SF_INFO info{};
  info.samplerate = int(kRate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM;
  SNDFILE* writer = sf_open_virtual(&io, SFM_WRITE, &info, &wav);
  if (!writer) {
    // There is no handle after a failed open, so the error is asked for with null.
    state.SkipWithError(sf_strerror(nullptr));
    return;
  }
  sf_writef_short(writer, pcm.data(), kAdpcmFrames);
  // Closing writes out the last ADPCM block and completes the header; the bytes are a finished WAV
  // only after this.
  sf_close(writer);
  std::vector<float> out(kAdpcmFrames);
  for (auto _ : state) {
    // The writer, and then each pass, leaves the cursor away from the start. Opening and parsing
    // the header are part of the timed work here.
    wav.at = 0;
    SF_INFO readInfo{};
    SNDFILE* reader = sf_open_virtual(&io, SFM_READ, &readInfo, &wav);
    const sf_count_t n = sf_readf_float(reader, out.data(), kAdpcmFrames);
    sf_close(reader);
    if (n != sf_count_t(kAdpcmFrames)) state.SkipWithError("libsndfile read short");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AdpcmDecode_Peer)->Unit(benchmark::kMillisecond);

}  // namespace
