#pragma once
// The audio kit: an event system (projects of events in groups, categories,
// reverb presets) over a low-level mixer (sounds, channels, channel groups with
// DSP chains). Every call answers kOk or an error code; callers test for kOk,
// and only start-up looks at kErr_OutputBuffer.
//
// Mixing: 48 kHz stereo float; linear resampling; inverse-distance roll-off
// (min / distance, clamped to [min, max]); constant-power pan along the
// listener's right axis (forward × up, so -x for the default listener); Doppler;
// direct and reverb occlusion; a 3D pan level blending to the 2D mix. Every
// channel group, and so every category, is a bus with a DSP chain.
//
// Backends: Sdl (SDL's default, "disk" or "dummy" driver; a mixer thread fills a
// ring that SDL's callback drains), Offline (no device; RenderOffline advances a
// virtual clock) and Recording (Offline plus a line of text a call, for tests).
//
// Threading: every call may come from any one thread (the caller's), guarded by
// one lock shared with the mixer thread. Callbacks and finished states reach
// the caller only inside Update, on the caller's thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace paudio {

using Result = int32_t;
enum : Result {
  kOk = 0,
  kErr_OutputBuffer = 58,  // the output could not create its buffer
  kErr_Failed = 66,        // bad handle, argument, file or state
};

// Handles: 0 is none. A handle of a released object answers kErr_Failed.
using ProjectId = uint32_t;
using GroupId = uint32_t;
using EventId = uint32_t;
using CategoryId = uint32_t;
using ChannelId = uint32_t;
using BusId = uint32_t;
using DspId = uint32_t;
using SoundId = uint32_t;
using ReverbId = uint32_t;

enum class Backend { Sdl, Offline, Recording };

struct KitOptions {
  Backend backend = Backend::Offline;
  // Sdl: "" for SDL's choice, "disk" (writes diskFile) or "dummy".
  std::string sdlDriver;
  std::string diskFile;
  // Offline and Recording: the output driver they pretend to have.
  int driverCount = 1;
  std::string driverName = "Offline output";
  uint32_t driverCaps = 0;
  int driverSpeakerMode = 2;
  // Init answers kErr_OutputBuffer this many times first (tests).
  int failInitWithBufferError = 0;
  // The AddSyncPoint call of this number (from 0) is refused (tests); -1: none.
  int refuseSyncPointCall = -1;
};

struct vec3k {
  float x = 0.f, y = 0.f, z = 0.f;
};

constexpr uint32_t kCaps_Emulated = 2;
constexpr uint32_t kInit_RightHanded = 2;
constexpr uint32_t kInit_Occlusion = 8;
constexpr uint32_t kMode_NonBlocking = 1;
constexpr uint32_t kMode_InfoOnly = 4;
constexpr uint32_t kChannelMode_3D = 0x10;
constexpr uint32_t kChannelMode_HeadRelative = 0x40000;
constexpr uint32_t kSoundMode_OpenUser = 0x100;
constexpr uint32_t kSoundMode_Loop = 0x2;
constexpr int kFreeChannel = -2;
constexpr uint32_t kMaxInfoInstances = 100;

enum : int {
  kCallback_SyncPoint = 0,
  kCallback_Stolen = 3,
  kCallback_Finished = 4,
  kCallback_SoundDefCreate = 6,
  kCallback_SoundDefRelease = 7,
};
enum : int {
  kDsp_Lowpass = 3,
  kDsp_Highpass = 5,
  kDsp_Normalize = 9,
  kDsp_PitchShift = 11,
  kDsp_Compressor = 17,
};
enum : uint32_t {
  kOpen_Ready = 0,
  kOpen_Loading = 1,
  kOpen_Connecting = 3,
  kOpen_Buffering = 4,
  kOpen_Seeking = 5,
};
constexpr uint32_t kGroupState_Loading = 2;

// kind 6 writes the sound to hand over into *sound; the others pass 0.
using EventCallback = Result (*)(EventId event, int kind, SoundId* sound, void* user);

struct AdvancedSettings {
  uint32_t size = 80;
  int mpegCodecs = 0;
  int adpcmCodecs = 0;
  int xmaCodecs = 0;
};
struct SoftwareFormat {
  int rate = 48000;
  int sampleFormat = 5;  // 5: 32-bit float
  int outputChannels = 0;
  int maxInputChannels = 6;
  int resampler = 1;  // 1: linear
};
struct ProjectLoadInfo {
  uint32_t size = 24;
  const char* key = nullptr;  // kProjectKeyLength characters
};
struct ProjectInfo {
  int32_t index = -1;
  std::string name;
  int32_t numEvents = 0;
  int32_t numGroups = 0;
};
struct EventInfo {
  uint32_t positionMs = 0;
  int32_t activeInstances = 0;
  int32_t systemId = -1;
  // In: room in `instances` (at most kMaxInfoInstances). Out: instances written.
  int32_t instanceCount = 0;
  EventId* instances = nullptr;
  float lengthMs = 0.f;
};
struct ReverbProperties {
  int32_t preset = 0;
  float room = -10000.f;
  float decayTime = 1.f;
  float wetLevel = 0.f;
};
// The published reverb-off preset: no room, no wet signal.
inline constexpr ReverbProperties kReverbOff{-1, -10000.f, 1.f, 0.f};

struct SoundExInfo {
  uint32_t size = 124;
  int numSubSounds = 0;  // 1 with includedSubSound: open only that one
  int includedSubSound = -1;
  const char* key = nullptr;
  int type = 0;  // 8: a bank of ours
  // A user sound (kSoundMode_OpenUser): length in bytes, channels, rate, 16-bit.
  uint32_t length = 0;
  int channels = 0;
  int rate = 0;
};

class EventSystem {
 public:
  // A new kit; the caller owns it until Release.
  static Result Create(const KitOptions& options, EventSystem** out);

  // Start-up, in the order a caller makes them.
  virtual Result PoolMemory(void* block, size_t size) = 0;
  virtual Result SetAdvancedSettings(const AdvancedSettings& settings) = 0;
  virtual Result SetNoSoundOutput() = 0;
  virtual Result GetDriverCount(int* count) = 0;
  virtual Result GetDriverCaps(int driver, uint32_t* caps, int* speakerMode) = 0;
  virtual Result GetDriverName(int driver, char* name, int size) = 0;
  virtual Result SetSpeakerMode(int mode) = 0;
  virtual Result SetDspBuffer(int length, int count) = 0;
  virtual Result GetSoftwareFormat(SoftwareFormat* format) = 0;
  virtual Result SetSoftwareFormat(const SoftwareFormat& format) = 0;
  virtual Result Init(int channels, uint32_t initFlags, uint32_t eventFlags) = 0;
  virtual Result SetMediaPath(const char* path) = 0;
  virtual Result Set3DSettings(float dopplerScale, float distanceFactor, float rolloffScale) = 0;
  virtual Result Set3DSpeakerPosition(int speaker, float x, float y, bool active) = 0;
  virtual Result SetStreamBuffer(uint32_t size, uint32_t unit) = 0;
  // Delivers queued callbacks on this thread; call once a step.
  virtual Result Update() = 0;
  // Stops the mixer, frees every object and the kit itself.
  virtual Result Release() = 0;

  // Projects and groups.
  virtual Result LoadProject(const char* path, const ProjectLoadInfo& info, ProjectId* out) = 0;
  virtual Result GetProjectInfo(ProjectId project, ProjectInfo* info) = 0;
  virtual Result GetProjectByIndex(int index, ProjectId* out) = 0;
  // parent: a project or a group; cacheEvents loads the events' data under it.
  virtual Result GetGroupByIndex(uint32_t parent, bool isProject, int index, bool cacheEvents,
                                 GroupId* out) = 0;
  virtual Result GetGroupState(GroupId group, uint32_t* state) = 0;
  // event 0: every event of the group; else that event's data when none plays.
  virtual Result FreeGroupEventData(GroupId group, EventId event, bool wait) = 0;
  virtual Result SetListener(int listener, vec3k position, vec3k velocity, vec3k forward,
                             vec3k up) = 0;

  // Events. kMode_InfoOnly answers the event's template (no instance).
  virtual Result GetEventBySystemId(int32_t systemId, uint32_t mode, EventId* out) = 0;
  virtual Result GetProjectEvent(ProjectId project, int32_t id, uint32_t mode, EventId* out) = 0;
  virtual Result GetEventInfo(EventId event, EventInfo* info) = 0;
  virtual Result EventStart(EventId event) = 0;
  virtual Result EventStop(EventId event, bool immediate) = 0;
  virtual Result EventSetCallback(EventId event, EventCallback callback, void* user) = 0;
  virtual Result EventGetParameterByIndex(EventId event, int index, float* value) = 0;
  virtual Result EventSetParameterValue(EventId event, int index, float value) = 0;
  virtual Result EventSetVolume(EventId event, float volume) = 0;
  virtual Result EventSetMute(EventId event, bool mute) = 0;
  virtual Result EventSet3DAttributes(EventId event, const vec3k* position,
                                      const vec3k* velocity) = 0;
  virtual Result EventGet3DAttributes(EventId event, vec3k* position) = 0;
  virtual Result EventGetChannelGroup(EventId event, BusId* out) = 0;
  virtual Result EventGetParentGroup(EventId event, GroupId* out) = 0;

  // Categories.
  virtual Result GetCategory(const char* name, CategoryId* out) = 0;
  virtual Result CategoryGetVolume(CategoryId category, float* volume) = 0;
  virtual Result CategorySetVolume(CategoryId category, float volume) = 0;
  virtual Result CategorySetPaused(CategoryId category, bool paused) = 0;
  virtual Result CategorySetPitch(CategoryId category, float pitch) = 0;  // unit 1: a ratio
  virtual Result CategoryGetChannelGroup(CategoryId category, BusId* out) = 0;

  // Reverb.
  virtual Result GetReverbPreset(int index, ReverbProperties* out) = 0;
  virtual Result SetReverbAmbientProperties(const ReverbProperties& properties) = 0;
  virtual Result CreateReverb3D(ReverbId* out) = 0;
  virtual Result Reverb3DSetProperties(ReverbId reverb, const ReverbProperties& properties) = 0;
  virtual Result Reverb3DSetAttributes(ReverbId reverb, vec3k position, float minDistance,
                                       float maxDistance) = 0;
  virtual Result Reverb3DRelease(ReverbId reverb) = 0;

  // Channels and channel groups.
  virtual Result GetChannel(int index, ChannelId* out) = 0;
  virtual Result ChannelSetMode(ChannelId channel, uint32_t mode) = 0;
  virtual Result ChannelGetMode(ChannelId channel, uint32_t* mode) = 0;
  virtual Result ChannelSet3DAttributes(ChannelId channel, const vec3k* position,
                                        const vec3k* velocity) = 0;
  virtual Result ChannelGet3DAttributes(ChannelId channel, vec3k* position) = 0;
  virtual Result ChannelSet3DMinMaxDistance(ChannelId channel, float minDistance,
                                            float maxDistance) = 0;
  virtual Result ChannelSetOcclusion(ChannelId channel, float direct, float reverb) = 0;
  virtual Result ChannelGetOcclusion(ChannelId channel, float* direct, float* reverb) = 0;
  virtual Result ChannelSetPanLevel(ChannelId channel, float level) = 0;
  virtual Result ChannelGetPanLevel(ChannelId channel, float* level) = 0;
  virtual Result ChannelStop(ChannelId channel) = 0;
  virtual Result ChannelSetMute(ChannelId channel, bool mute) = 0;
  virtual Result ChannelSetVolume(ChannelId channel, float volume) = 0;
  virtual Result ChannelGetPosition(ChannelId channel, uint32_t* ms) = 0;
  virtual Result ChannelGetCurrentSound(ChannelId channel, SoundId* out) = 0;
  virtual Result ChannelSetLoopPoints(ChannelId channel, uint32_t startMs, uint32_t endMs) = 0;
  virtual Result ChannelIsPlaying(ChannelId channel, bool* playing) = 0;
  // The DSP runs on the channel's own signal, before its bus.
  virtual Result ChannelAddDsp(ChannelId channel, DspId dsp) = 0;
  virtual Result BusGetNumChannels(BusId bus, int* count) = 0;
  virtual Result BusGetChannel(BusId bus, int index, ChannelId* out) = 0;
  virtual Result BusGetNumGroups(BusId bus, int* count) = 0;
  virtual Result BusGetGroup(BusId bus, int index, BusId* out) = 0;
  virtual Result BusAddDsp(BusId bus, DspId dsp) = 0;
  virtual Result BusSetVolume(BusId bus, float volume) = 0;

  // DSP units.
  virtual Result CreateDsp(int type, DspId* out) = 0;
  virtual Result DspSetParameter(DspId dsp, int index, float value) = 0;
  virtual Result DspSetBypass(DspId dsp, bool bypass) = 0;
  virtual Result DspRelease(DspId dsp) = 0;

  // Sounds.
  virtual Result CreateSound(const char* path, uint32_t mode, const SoundExInfo* info,
                             SoundId* out) = 0;
  virtual Result GetSubSound(SoundId sound, int index, SoundId* out) = 0;
  virtual Result GetOpenState(SoundId sound, uint32_t* state) = 0;
  virtual Result GetNumSyncPoints(SoundId sound, int* count) = 0;
  virtual Result GetSyncPointMs(SoundId sound, int index, uint32_t* ms) = 0;
  virtual Result AddSyncPoint(SoundId sound, uint32_t ms) = 0;
  virtual Result GetLengthMs(SoundId sound, uint32_t* ms) = 0;
  virtual Result SoundRelease(SoundId sound) = 0;
  virtual Result GetRecordDriverCount(int* count) = 0;
  virtual Result GetRecordDriverName(int driver, char* name, int size) = 0;
  virtual Result RecordStart(int driver, SoundId sound, bool loop) = 0;
  virtual Result RecordStop(int driver) = 0;
  virtual Result PlaySound(int channelIndex, SoundId sound, bool paused, ChannelId* out) = 0;
  virtual Result GetMemoryUsed(uint32_t* bytes) = 0;

  // Tests and tools. Renders frames of interleaved stereo (Offline, Recording,
  // or an Sdl kit on the no-sound output), advancing the virtual clock.
  virtual Result RenderOffline(uint32_t frames, std::vector<float>* out) = 0;
  // Recording: one line a call, oldest first; taken (emptied) by the read.
  virtual std::vector<std::string> TakeTrace() = 0;
  // The text of the last failure (file and value), empty after a success.
  virtual std::string LastError() = 0;

 protected:
  virtual ~EventSystem() = default;
};

}  // namespace paudio
