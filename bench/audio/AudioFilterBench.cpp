// The mix with distance occlusion, bus filters and reverb, and the per-step
// distance-filter pass, against OpenAL Soft with its effects extension.
//
// Mix3DOccluded/N: one second at 48 kHz stereo of N looping 3D noise voices at
// seeded positions, each occluded as the distance filters (10 to 50 m, up to
// 0.8) give it, spread over three category buses with a highpass each, and the
// ambient reverb on. The peer renders OpenAL Soft's loopback device with an EFX
// low-pass direct filter a source (gain and high-frequency gain from the same
// occlusion) and every source sent to one reverb slot.
//
// DistanceFilters/N: one step's pass of the sound manager over N playing 3D
// channels (their mode, position, occlusion and pan level); the peer makes N
// alFilterf updates of a low-pass and N alSourcei attachments.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio/SoundManager.h"
#include "platform/audio/AudioFormats.h"
#include "platform/audio/AudioKit.h"
#include "resources/FileSystem.h"

namespace {

constexpr uint32_t kFilterRate = 48000;
constexpr uint32_t kFilterChunk = 480;  // 10 ms

// Pseudo-random noise from a xorshift generator with a fixed start value, so both mixers play the
// same samples. The state must not start at zero, since shifts and XORs would keep it there.
std::vector<int16_t> Noise(uint32_t frames) {
  std::vector<int16_t> pcm(frames);
  uint32_t x = 0x2545f491u;
  for (uint32_t i = 0; i < frames; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // The upper 16 bits are centred on zero and then halved, which leaves values from -16384 to
    // 16383 and so half the range as headroom.
    pcm[i] = int16_t(int32_t(x >> 16) - 32768) / 2;
  }
  return pcm;
}

// Seeded, so voice i stands at the same place for both sides. All lie in the y = 0 plane, at most
// 70 * sqrt(2), about 99, from the origin, and so within the 100 m maximum distance.
std::vector<paudio::vec3k> NoisePositions(int n) {
  std::mt19937 random(4321);
  std::uniform_real_distribution<float> d(-70.f, 70.f);
  std::vector<paudio::vec3k> at;
  for (int i = 0; i < n; ++i) at.push_back({d(random), 0.f, d(random)});
  return at;
}

float DistanceOf(paudio::vec3k p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); }

// Shared by our manager and the peer, so the occlusion of both comes from the same numbers.
SoundManager::DistanceFilters BenchFilters() {
  SoundManager::DistanceFilters f;
  f.lowpassStart = 10.f, f.lowpassEnd = 50.f, f.maxOcclusion = 0.8f;
  f.nearStart = 10.f, f.nearEnd = 2.f, f.nearLevel = 0.2f;
  return f;
}

// Three looping 3D noise events on "FX", "Voice" and "music", under ROOT/Win/Audio/N/.
std::string WriteNoiseData() {
  const std::string root = std::filesystem::temp_directory_path() / "talvek_filter_bench";
  std::filesystem::create_directories(root + "/Win/Audio/N");
  paudio::Bank bank;
  paudio::SubSound s;
  // The loop end equals the length, so the whole second of noise repeats.
  s.frames = s.loopEnd = kFilterRate;
  // Stores each sample low byte first. The cast to unsigned comes before the shift so that
  // negative samples split cleanly: -2 is 0xFFFE and gives FE, then FF.
  for (int16_t v : Noise(kFilterRate))
    s.data.push_back(uint8_t(uint16_t(v) & 0xFF)), s.data.push_back(uint8_t(uint16_t(v) >> 8));
  bank.sounds.push_back(s);
  paudio::Project p;
  // This name must agree with the file names written below and with the LoadProject call.
  p.name = p.bank = "N";
  // The number is the parent's index in this list, -1 for none, so the three buses sit under
  // "master". Events therefore use i + 1 to skip it.
  p.categories = {{"master", -1}, {"FX", 0}, {"Voice", 0}, {"music", 0}};
  for (int i = 0; i < 3; ++i) {
    paudio::ProjectEvent e;
    e.id = i;
    e.path = "N/Loop" + std::to_string(i);
    e.category = i + 1;
    e.is3D = e.loops = true;
    e.minDistance = 1.f;
    e.maxDistance = 100.f;
    // All three events play sound 0, the only one in the bank; they differ in id, path and
    // category.
    e.layers.push_back({0, 1.f});
    p.events.push_back(e);
  }
  // The 5 is the number by which the mix benchmark later asks for this preset.
  p.reverbs.push_back({"Hall", 5, -500.f, 2.5f, 0.8f});
  SoundConfig config;
  const std::vector<uint8_t> fev = paudio::WriteProject(p, config.ProjectKey()),
                             fsb = paudio::WriteBank(bank);
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before anything reads it.
  std::ofstream(root + "/Win/Audio/N/N.fev", std::ios::binary)
      .write(reinterpret_cast<const char*>(fev.data()), std::streamsize(fev.size()));
  std::ofstream(root + "/Win/Audio/N/N.fsb", std::ios::binary)
      .write(reinterpret_cast<const char*>(fsb.data()), std::streamsize(fsb.size()));
  return root;
}

// The manager on the offline kit, the voices playing; false when it does not start.
bool StartNoiseVoices(int voices, std::vector<paudio::EventId>* events) {
  // The data must be written and the read root set before LoadProject looks for the files.
  FileSystem::SetReadRoot(WriteNoiseData().c_str());
  SoundConfig config;
  config.memoryMB = 4;
  config.virtualChannels = voices;
  config.distantLowpass = config.near2DBlend = config.environmentalReverb = true;
  paudio::KitOptions options;
  options.backend = paudio::Backend::Offline;
  SoundManager& sound = SoundManager::Instance();
  // LoadProject runs only if Init succeeded. Either may be the one that failed, so callers call
  // Shutdown after a false result too.
  if (!sound.Init(config, options) || !sound.LoadProject("N")) return false;
  paudio::EventSystem* kit = sound.Kit();
  paudio::ProjectId project = 0;
  kit->GetProjectByIndex(0, &project);
  const std::vector<paudio::vec3k> at = NoisePositions(voices);
  for (int i = 0; i < voices; ++i) {
    paudio::EventId e = 0;
    // Voices take the three events in turn and so spread over the buses; 64 voices split into 22,
    // 21 and 21.
    kit->GetProjectEvent(project, i % 3, paudio::kMode_NonBlocking, &e);
    // The position is set before the start, so no voice begins at a default place.
    kit->EventSet3DAttributes(e, &at[size_t(i)], nullptr);
    kit->EventStart(e);
    events->push_back(e);
  }
  // Only stores the settings; callers run UpdateDistanceFilters themselves, once before the mix or
  // as the timed work.
  sound.Distance() = BenchFilters();
  return true;
}

void BM_Mix3DOccluded_Ours(benchmark::State& state) {
  const int voices = int(state.range(0));
  std::vector<paudio::EventId> events;
  SoundManager& sound = SoundManager::Instance();
  if (!StartNoiseVoices(voices, &events)) {
    state.SkipWithError("the kit did not start");
    sound.Shutdown();
    return;
  }
  paudio::EventSystem* kit = sound.Kit();
  for (const char* category : {"FX", "Voice", "music"}) {
    paudio::CategoryId id = 0;
    paudio::BusId bus = 0;
    paudio::DspId dsp = 0;
    kit->GetCategory(category, &id);
    kit->CategoryGetChannelGroup(id, &bus);
    // Made inside the loop, so each bus gets a highpass of its own and three of them run in the
    // mix.
    kit->CreateDsp(paudio::kDsp_Highpass, &dsp);
    kit->DspSetParameter(dsp, 0, 80.f);
    kit->BusAddDsp(bus, dsp);
  }
  paudio::ReverbProperties hall;
  kit->GetReverbPreset(5, &hall);
  kit->SetReverbAmbientProperties(hall);
  // Once is enough, because the voices do not move; the timed loop is then left with nothing but
  // mixing.
  sound.UpdateDistanceFilters();
  std::vector<float> out;
  double sum = 0.0;
  for (auto _ : state) {
    // 48000 / 480 = 100 chunks, so an iteration renders one second of sound and its time in
    // milliseconds is the cost of that second.
    for (uint32_t c = 0; c < kFilterRate / kFilterChunk; ++c) {
      kit->RenderOffline(kFilterChunk, &out);
      // Using one sample of each chunk gives the output a reader, which keeps the work from being
      // dropped.
      sum += double(out[0]);
    }
  }
  benchmark::DoNotOptimize(sum);
  sound.Shutdown();
}
BENCHMARK(BM_Mix3DOccluded_Ours)->Arg(64)->Unit(benchmark::kMillisecond);

// Holds a loopback device and its context. Open may stop halfway; the destructor tests each
// handle, so callers can simply return after a false result.
struct OpenAlEfx {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  bool Open(int sources) {
    // A loopback device plays nothing by itself: it mixes only when asked for samples, and so as
    // fast as the processor allows.
    device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!device || !alcIsExtensionPresent(device, "ALC_EXT_EFX")) return false;
    // Pairs of attribute and value, closed by a 0. They ask for stereo floats, which the render
    // buffer must match, one mono source a voice and a single auxiliary send for the reverb; HRTF
    // is off so that it adds no cost.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                 ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY,
                                 ALCint(kFilterRate),
                                 ALC_HRTF_SOFT,
                                 ALC_FALSE,
                                 ALC_MONO_SOURCES,
                                 sources,
                                 ALC_STEREO_SOURCES,
                                 0,
                                 ALC_MAX_AUXILIARY_SENDS,
                                 1,
                                 0};
    context = alcCreateContext(device, attributes);
    alcMakeContextCurrent(context);
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    alDopplerFactor(0.f);
    return true;
  }
  ~OpenAlEfx() {
    // A context must not be current when it is destroyed, and it has to go before its device.
    alcMakeContextCurrent(nullptr);
    if (context) alcDestroyContext(context);
    if (device) alcCloseDevice(device);
  }
};

void BM_Mix3DOccluded_Peer(benchmark::State& state) {
  const int voices = int(state.range(0));
  OpenAlEfx al;
  if (!al.Open(voices)) {
    state.SkipWithError("no OpenAL loopback device with EFX");
    return;
  }
  const std::vector<int16_t> pcm = Noise(kFilterRate);
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_MONO16, pcm.data(), ALsizei(pcm.size() * 2), ALsizei(kFilterRate));
  ALuint effect = 0, slot = 0;
  alGenEffects(1, &effect);
  alEffecti(effect, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
  alEffectf(effect, AL_REVERB_DECAY_TIME, 2.5f);
  alGenAuxiliaryEffectSlots(1, &slot);
  // The slot copies the effect's parameters at this call, so the type and decay time have to be
  // set first.
  alAuxiliaryEffectSloti(slot, AL_EFFECTSLOT_EFFECT, ALint(effect));
  const std::vector<paudio::vec3k> at = NoisePositions(voices);
  const SoundManager::DistanceFilters f = BenchFilters();
  std::vector<ALuint> sources(static_cast<size_t>(voices)), filters(static_cast<size_t>(voices));
  alGenSources(voices, sources.data());
  alGenFilters(voices, filters.data());
  for (int i = 0; i < voices; ++i) {
    const ALuint s = sources[size_t(i)], filter = filters[size_t(i)];
    const float o = SoundManager::OcclusionAt(f, DistanceOf(at[size_t(i)]));
    alFilteri(filter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
    // The gains fall with the occlusion: 0 leaves both at 1, while 0.8 gives a gain of 0.6 and a
    // high-frequency gain of 10^-1.6, about 0.025.
    alFilterf(filter, AL_LOWPASS_GAIN, 1.f - o * 0.5f);
    alFilterf(filter, AL_LOWPASS_GAINHF, std::pow(10.f, -2.f * o));
    alSourcei(s, AL_BUFFER, ALint(buffer));
    alSourcei(s, AL_LOOPING, AL_TRUE);
    // The same 1 and 100 m as the minimum and maximum distance of our events.
    alSourcef(s, AL_REFERENCE_DISTANCE, 1.f);
    alSourcef(s, AL_MAX_DISTANCE, 100.f);
    alSource3f(s, AL_POSITION, at[size_t(i)].x, at[size_t(i)].y, at[size_t(i)].z);
    // Attaching copies the filter's present values into the source, so it has to follow the
    // alFilterf calls.
    alSourcei(s, AL_DIRECT_FILTER, ALint(filter));
    // The send has no filter of its own, so the reverb gets the sound without this low-pass.
    alSource3i(s, AL_AUXILIARY_SEND_FILTER, ALint(slot), 0, AL_FILTER_NULL);
    alSourcePlay(s);
  }
  // There is no return here: after SkipWithError the timed loop does not run, and control falls
  // through to the deletions at the end.
  if (alGetError() != AL_NO_ERROR) state.SkipWithError("OpenAL refused the set-up");
  const ALfloat orientation[] = {0.f, 0.f, 1.f, 0.f, 1.f, 0.f};
  alListenerfv(AL_ORIENTATION, orientation);
  // Two floats a frame for interleaved stereo, 960 in all, as the format attributes demand.
  std::vector<float> out(size_t(kFilterChunk) * 2);
  double sum = 0.0;
  for (auto _ : state) {
    for (uint32_t c = 0; c < kFilterRate / kFilterChunk; ++c) {
      alcRenderSamplesSOFT(al.device, out.data(), ALCsizei(kFilterChunk));
      sum += double(out[0]);
    }
  }
  benchmark::DoNotOptimize(sum);
  // Sources go first because they still use the buffer, filters and slot, and OpenAL refuses to
  // delete a buffer in use; likewise the slot goes before its effect. All this needs the context,
  // which al closes only on leaving the function.
  alDeleteSources(voices, sources.data());
  alDeleteFilters(voices, filters.data());
  alDeleteAuxiliaryEffectSlots(1, &slot);
  alDeleteEffects(1, &effect);
  alDeleteBuffers(1, &buffer);
}
BENCHMARK(BM_Mix3DOccluded_Peer)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_DistanceFilters_Ours(benchmark::State& state) {
  const int voices = int(state.range(0));
  std::vector<paudio::EventId> events;
  SoundManager& sound = SoundManager::Instance();
  if (!StartNoiseVoices(voices, &events)) {
    state.SkipWithError("the kit did not start");
    sound.Shutdown();
    return;
  }
  // Nothing is rendered between passes and no voice moves, so each iteration repeats the same pass
  // over the same channels.
  for (auto _ : state) sound.UpdateDistanceFilters();
  sound.Shutdown();
}
BENCHMARK(BM_DistanceFilters_Ours)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_DistanceFilters_Peer(benchmark::State& state) {
  const int voices = int(state.range(0));
  OpenAlEfx al;
  if (!al.Open(voices)) {
    state.SkipWithError("no OpenAL loopback device with EFX");
    return;
  }
  const std::vector<paudio::vec3k> at = NoisePositions(voices);
  const SoundManager::DistanceFilters f = BenchFilters();
  std::vector<ALuint> sources(static_cast<size_t>(voices)), filters(static_cast<size_t>(voices));
  alGenSources(voices, sources.data());
  alGenFilters(voices, filters.data());
  // The type is set once up front, so the timed loop pays only for the changing value and the
  // attachment.
  for (ALuint filter : filters) alFilteri(filter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
  for (int i = 0; i < voices; ++i)
    alSource3f(sources[size_t(i)], AL_POSITION, at[size_t(i)].x, at[size_t(i)].y, at[size_t(i)].z);
  for (auto _ : state) {
    // The same reads and sums as ours: each source's position, its distance,
    // then the filter's value and its attachment.
    for (int i = 0; i < voices; ++i) {
      ALfloat x, y, z;
      alGetSource3f(sources[size_t(i)], AL_POSITION, &x, &y, &z);
      const float o = SoundManager::OcclusionAt(f, std::sqrt(x * x + y * y + z * z));
      alFilterf(filters[size_t(i)], AL_LOWPASS_GAINHF, std::pow(10.f, -2.f * o));
      // Needed on every pass, since a source keeps its own copy of the filter's values and would
      // not notice the alFilterf above.
      alSourcei(sources[size_t(i)], AL_DIRECT_FILTER, ALint(filters[size_t(i)]));
    }
  }
  alDeleteSources(voices, sources.data());
  alDeleteFilters(voices, filters.data());
}
// 256 sources, the same count as our side, timed in microseconds a pass.
BENCHMARK(BM_DistanceFilters_Peer)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
