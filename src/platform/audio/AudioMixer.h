#pragma once
// The kit's mixer: voices playing decoded sounds into a tree of buses, each with
// a DSP chain, down to the stereo master. Not thread-safe: the kit holds its
// lock around every call (the mixer thread's renders included).
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/audio/AudioFormats.h"
#include "platform/audio/AudioKit.h"

namespace paudio {

struct SoundData {
  std::vector<float> pcm;  // interleaved
  uint32_t rate = 48000;
  uint32_t channels = 1;
  uint32_t frames = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  std::vector<uint32_t> syncMs;
};

// Something the caller hears about at its next update: an instance's sync
// point (0), its theft (3) or its end (4).
struct MixerEvent {
  uint32_t instance;
  int kind;
};

class Mixer {
 public:
  static constexpr uint32_t kRate = 48000;
  static constexpr uint32_t kChunk = 256;

  void Reset();
  BusId MasterBus() const { return m_master; }
  BusId CreateBus(BusId parent);
  void SetMaxVoices(uint32_t count) { m_maxVoices = count; }
  void SetDopplerScale(float scale) { m_doppler = scale; }
  void SetListener(vec3k position, vec3k velocity, vec3k forward, vec3k up);
  // The ambient reverb (a wet gain of 0 is off) and the positioned zones, each
  // weighted by the listener's place between its min and max distance.
  struct ReverbSettings {
    float wet = 0.f;        // linear gain of the wet signal
    float decayTime = 1.f;  // seconds to fall 60 dB
  };
  void SetAmbientReverb(const ReverbSettings& settings) { m_ambientReverb = settings; }
  void SetReverbZone(uint32_t id, const ReverbSettings& settings, vec3k position, float minDistance,
                     float maxDistance);
  void RemoveReverbZone(uint32_t id);
  // The reverb the listener is in now (tests).
  ReverbSettings CurrentReverb() const;

  // Event instances, under the ids the kit gives them.
  void CreateInstance(uint32_t id, const ProjectEvent& def, BusId parent);
  void DestroyInstance(uint32_t id);
  void StartInstance(uint32_t id,
                     const std::vector<std::pair<std::shared_ptr<SoundData>, float>>& layers,
                     const ProjectEvent& def, BusId parent,
                     const std::vector<SoundId>& sounds = {});
  // sound: the kit's sound object the layer plays (a programmer sound), 0 for a
  // bank layer.
  void AddInstanceLayer(uint32_t id, std::shared_ptr<SoundData> data, float volume,
                        SoundId sound = 0);
  void StopInstance(uint32_t id, bool immediate);
  bool InstancePlaying(uint32_t id) const;
  bool InstanceStarted(uint32_t id) const;
  uint32_t InstancePositionMs(uint32_t id) const;
  float InstanceParameter(uint32_t id, int index) const;
  void SetInstanceParameter(uint32_t id, int index, float value, const ProjectEvent& def);
  void SetInstanceVolume(uint32_t id, float volume);
  void SetInstanceMute(uint32_t id, bool mute);
  void SetInstance3D(uint32_t id, const vec3k* position, const vec3k* velocity);
  bool GetInstance3D(uint32_t id, vec3k* position) const;
  BusId InstanceBus(uint32_t id) const;

  // Voices (the kit's channels).
  ChannelId PlayVoice(std::shared_ptr<SoundData> data, SoundId sound, bool paused, bool loop,
                      BusId bus);
  ChannelId VoiceByIndex(int index) const;
  bool VoiceSetMode(ChannelId c, uint32_t mode);
  bool VoiceSet3D(ChannelId c, const vec3k* position, const vec3k* velocity);
  bool VoiceGet3D(ChannelId c, vec3k* position) const;
  bool VoiceSetDistances(ChannelId c, float minDistance, float maxDistance);
  bool VoiceSetOcclusion(ChannelId c, float direct, float reverb);
  bool VoiceGetOcclusion(ChannelId c, float* direct, float* reverb) const;
  bool VoiceSetPanLevel(ChannelId c, float level);
  bool VoiceGetPanLevel(ChannelId c, float* level) const;
  bool VoiceGetMode(ChannelId c, uint32_t* mode) const;
  bool VoiceAddDsp(ChannelId c, DspId dsp);
  bool VoiceStop(ChannelId c);
  bool VoiceSetMute(ChannelId c, bool mute);
  bool VoiceSetVolume(ChannelId c, float volume);
  bool VoicePositionMs(ChannelId c, uint32_t* ms) const;
  SoundId VoiceSound(ChannelId c) const;
  bool VoiceSetLoopMs(ChannelId c, uint32_t startMs, uint32_t endMs);
  bool VoicePlaying(ChannelId c) const;
  void StopVoicesOf(const SoundData* data);

  bool BusChannelCount(BusId bus, int* count) const;
  bool BusChannel(BusId bus, int index, ChannelId* out) const;
  bool BusGroupCount(BusId bus, int* count) const;
  bool BusGroup(BusId bus, int index, BusId* out) const;
  bool BusAddDsp(BusId bus, DspId dsp);
  bool SetBusVolume(BusId bus, float volume);
  bool SetBusPaused(BusId bus, bool paused);
  bool SetBusPitch(BusId bus, float pitch);

  DspId CreateDsp(int type);
  bool DspSetParameter(DspId dsp, int index, float value);
  bool DspSetBypass(DspId dsp, bool bypass);
  bool DspRelease(DspId dsp);

  // Interleaved stereo, frames of it.
  void Render(float* out, uint32_t frames);
  void TakeEvents(std::vector<MixerEvent>* out);

 private:
  struct Bus;
  struct Instance;
  struct Route {
    BusId target = 0;  // the bus whose buffer takes the samples
    float gain = 1.f;  // volumes of the buses passed on the way
    float send = 1.f;  // the reverb send's share over `gain`: the volumes past the target
    float pitch = 1.f;
    bool paused = false;
  };
  struct Voice {
    std::shared_ptr<SoundData> data;
    SoundId sound = 0;
    uint32_t instance = 0;
    BusId bus = 0;
    double position = 0.0;  // source frames
    uint32_t loopStart = 0, loopEnd = 0;
    bool loop = false, paused = false, mute = false, ended = false;
    uint32_t mode = 0;
    vec3k pos, vel;
    float minDistance = 1.f, maxDistance = 10000.f;
    float occlusionDirect = 0.f, occlusionReverb = 0.f;
    float panLevel = 1.f;
    float volume = 1.f;
    float gainL = 0.f, gainR = 0.f;
    bool gainsSet = false;
    size_t nextSync = 0;
    // The occlusion lowpass: its coefficients for `filterFor`, and its state.
    float filterFor = -1.f;
    float fb0 = 1.f, fb1 = 0.f, fb2 = 0.f, fa1 = 0.f, fa2 = 0.f;
    float fx1[2] = {}, fx2[2] = {}, fy1[2] = {}, fy2[2] = {};
    std::vector<DspId> dsps;
    uint64_t order = 0;
    // Cached while the bus tree is unchanged (m_generation).
    Route route;
    Bus* routeBus = nullptr;
    uint64_t routeGeneration = 0;
    Instance* owner = nullptr;
  };
  struct Instance {
    bool started = false, playing = false, awaitingSound = false;
    bool is3D = false, headRelative = false, loops = false;
    float minDistance = 1.f, maxDistance = 10000.f;
    float volume = 1.f, defVolume = 1.f, curveGain = 1.f;
    bool mute = false;
    float fade = 1.f, fadeStep = 0.f;
    vec3k pos, vel;
    std::vector<float> params;
    BusId bus = 0;
    std::vector<ChannelId> voices;
    uint64_t order = 0;
  };
  struct Dsp {
    int type = 0;
    float params[6] = {};
    bool bypass = false;
    BusId owner = 0;
    ChannelId voice = 0;
    // Filter and follower state, per side.
    float x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
    float envelope = 0.f;
    std::vector<float> delay;
    size_t writeAt = 0;
    float phase = 0.f;
  };
  struct Bus {
    BusId parent = 0;
    float volume = 1.f, pitch = 1.f;
    bool paused = false;
    bool active = false;  // holds a buffer this chunk: the master, or a bus with DSPs
    std::vector<BusId> children;
    std::vector<ChannelId> channels;
    std::vector<DspId> dsps;
    std::vector<float> buffer;
  };

  Voice* FindVoice(ChannelId c);
  const Voice* FindVoice(ChannelId c) const;
  void RemoveVoice(ChannelId c);
  void StealFor(uint32_t needed);
  Route RouteOf(BusId bus) const;
  int DepthOf(BusId bus) const;
  void MixVoice(Voice& v, uint32_t frames);
  void RunDsp(Dsp& d, float* buffer, uint32_t frames);
  void FinishInstances();
  // The occluded voice's scratch mix: lowpass and gain, into the bus.
  void FilterOcclusion(Voice& v, const float* scratch, float* out, uint32_t frames);
  void RunReverb(const ReverbSettings& reverb, float* master, uint32_t frames);
  struct ReverbZone {
    ReverbSettings settings;
    vec3k position;
    float minDistance = 0.f, maxDistance = 0.f;
  };
  // A feedback-delay network of four lines under a Hadamard matrix, damped by
  // a one-pole lowpass in each line.
  struct ReverbNetwork {
    std::vector<float> lines[4];
    size_t at[4] = {};
    float damp[4] = {};
    float decayFor = -1.f;
    float gains[4] = {};
  };
  BusId m_master = 0;
  uint32_t m_nextId = 1;
  uint64_t m_order = 0;
  uint32_t m_maxVoices = 256;
  float m_doppler = 0.f;
  ReverbSettings m_ambientReverb;
  std::map<uint32_t, ReverbZone> m_zones;
  ReverbNetwork m_network;
  std::vector<float> m_scratch;
  std::vector<float> m_send;
  bool m_sendActive = false;  // this chunk feeds the reverb
  vec3k m_listenerPos, m_listenerVel;
  vec3k m_forward{0.f, 0.f, 1.f}, m_up{0.f, 1.f, 0.f}, m_right{-1.f, 0.f, 0.f};
  std::map<ChannelId, Voice> m_voices;
  // The voices' ids in index order, rebuilt after a voice comes or goes.
  mutable std::vector<ChannelId> m_voiceOrder;
  mutable bool m_voiceOrderStale = true;
  std::map<uint32_t, Instance> m_instances;
  std::map<BusId, Bus> m_buses;
  std::map<DspId, Dsp> m_dsps;
  std::vector<MixerEvent> m_events;
  std::vector<std::pair<int, BusId>> m_active;  // depth, bus
  uint64_t m_generation = 1;  // bumped by every change of the bus tree or its settings
  uint64_t m_activeGeneration = 0;
};

}  // namespace paudio
