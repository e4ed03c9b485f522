#pragma once
// The sound system as the world sees it: the audio kit started from the
// configuration, event projects with their programmer reports, sound groups kept
// loaded by count and unloaded after a grace period, cues by name with their
// properties, and the playing records behind handles with their re-checks.
// Started without a configuration it runs with no kit: whatever would reach one
// (loading a group, starting, moving, muting, stopping a sound, setting a
// parameter) goes to a call record that tests read. Main thread only.
#include <cstdint>

#include "audio/AudioBankData.h"
#include "audio/SoundCategory.h"
#include "audio/SoundCue.h"
#include "audio/SoundKitStartup.h"
#include "core/Array.h"
#include "core/HashTable.h"
#include "core/SlotArray.h"
#include "core/math/Random.h"
#include "core/Name.h"
#include "core/String.h"
#include "core/math/Vec.h"

class SoundInstance;

// What the game applies once the projects have loaded: the "Master" volume, the
// configured category volumes (linear, 0..1) and the distance-filter settings.
struct SoundMixSettings {
  float masterVolume = 1.f;
  Array<Name> categories{kMem_Sound};
  Array<float> volumes{kMem_Sound};  // at the same positions
  float distantLowpassStart = 1.f, distantLowpassEnd = 1.f, distantLowpassMaxOcclusion = 1.f;
  float near2DBlendStart = 1.f, near2DBlendEnd = 1.f, near2DBlendLevel = 1.f;
};

// A playing sound: valid while its table slot still carries the serial.
struct SoundHandle {
  void* table = nullptr;
  int32_t index = -1;
  int32_t serial = -1;

  bool IsValid() const { return table != nullptr && index >= 0; }
  // The instance while the slot still holds it, else null.
  SoundInstance* Resolve() const;
  // Stops the sound (at once or letting it end) and empties the handle.
  void Stop(bool immediate);
  // Moves a positioned sound.
  void SetPosition(float x, float y, float z) const;
};

// One playing or waiting sound. Made by the sound manager, owned by its playing
// list (or, from PlayCueWithRange, by the caller, whose delete stops it).
class SoundInstance {
 public:
  enum : uint16_t {
    kFlag_Channel = 1u << 0,  // the kit sound is a channel rather than an event
    kFlag_Positioned = 1u << 1,
    kFlag_RetriggerLimit = 1u << 2,
    kFlag_CutoffLimit = 1u << 3,
    kFlag_UnloadOnSilence = 1u << 4,
    kFlag_DataNotHeld = 1u << 5,
    kFlag_Keep = 1u << 6,  // kept alive without a kit sound (out of range)
    kFlag_BleepMuted = 1u << 7,
    kFlag_HeadRelative = 1u << 8,
    kFlag_Stopping = 1u << 9,  // asked to stop; the kit sound may still fade
    kFlag_Delayed = 1u << 10,
    kFlag_InBleepSpan = 1u << 11,
    kFlag_VoiceLine = 1u << 12,
  };

  SoundInstance() = default;
  // A kit sound still held is stopped at once and its callback removed.
  virtual ~SoundInstance();
  SoundInstance(const SoundInstance&) = delete;
  SoundInstance& operator=(const SoundInstance&) = delete;

  // A positioned sound stores the position and passes it on.
  void SetPosition(vec3 position);
  // Clears keep and delay, gives the duck back and stops the kit sound (a
  // channel always at once). The record goes at the first step after its kit
  // sound has ended.
  void Stop(bool immediate);
  // The caller's mute, passed on when it changes (a bleep mutes as well).
  void SetMuted(bool mute);
  void SetVolume(float volume);
  // The kit event's parameter of that index; nothing for -1 or without an event.
  void SetParameterValue(int32_t index, float value);
  // Milliseconds played; 0 without a kit sound.
  uint32_t GetPositionMs() const;
  // The first sound of the event's channels that has sync points gives their
  // times in seconds; without a kit sound the list is left as it is.
  void GetSyncPointTimes(Array<float>& times) const;
  // Seconds; end -1 loops to the sound's end.
  void SetLoopPoints(float start, float end);
  // A channel's sound still opening (loading, connecting, buffering, seeking).
  bool IsLoading() const;

  // Playing, or waiting to play (out of range or delayed), and not stopped.
  bool IsPlaying() const {
    return !(flags & kFlag_Stopping) && (sound != 0 || (flags & (kFlag_Keep | kFlag_Delayed)));
  }

  uint16_t flags = 0;
  // Milliseconds to the next re-check or to a delayed start. 32 bits: a delay
  // past 32.767 s does not wrap.
  int32_t timer = 0;
  uint32_t sound = 0;  // the kit event (or channel); 0 while nothing plays
  SoundCue cue;
  SoundHandle handle;
  uint32_t voiceSound = 0;
  vec3 position{0.f, 0.f, 0.f};
  int32_t duckId = -1;
  bool muted = false;     // the caller's mute
  bool kitMuted = false;  // what the kit sound was last told
  bool owned = false;     // the caller's, not the playing list's
  float minDistance = 0.f;
  float maxDistance = 0.f;
};

class SoundManager {
 public:
  static SoundManager& Instance();

  struct Parameter {
    Name name;
    int32_t index = -1;
  };
  // One row of the cue table.
  struct CueInfo {
    Name name;
    Array<Parameter> parameters{kMem_Sound};
    float range = 0.f;       // listener distance within which a kit object is made
    bool keepSilent = true;  // out of range: a silent instance rather than none
    bool simple = false;     // a plain channel sound rather than an event
    // From a project's programmer report: its properties and the project's index.
    SoundProperties properties;
    int32_t project = -1;
  };
  struct SoundGroup {
    Name name;
    int32_t refCount = 0;
    bool loaded = false;
    int32_t project = -1;            // -1: not from a loaded project
    Array<int32_t> ids{kMem_Sound};  // index path in the project's group tree
  };
  struct PendingUnload {
    SoundGroup group;  // a copy: its name identifies it
    float delay = 0.f;
  };

  // Running means initialised and enabled; nothing is loaded or started while it
  // is not. Init without a configuration runs with no kit: what would reach one
  // goes to the call record only.
  void Init();
  // Starts the audio kit from the configuration; false (and not running) when the
  // kit does not start.
  bool Init(const SoundConfig& config, const paudio::KitOptions& options);
  void Shutdown();
  paudio::EventSystem* Kit() const { return m_kit.kit; }
  const SoundKit& KitState() const { return m_kit; }

  // Event projects. LoadProject loads "NAME/NAME.fev" under the media path with the
  // configured key and registers its programmer report ("Audio/Soundbanks/NAME/
  // NAME_Win"); false when the kit refuses or is not running.
  bool LoadProject(const char* project);
  // After the game's data: every project of the list, then (when given) the mix
  // settings, the highpass filters of "FX", "Voice" and "music" and a filter
  // reset, then the bleep cue started silently. Only while running.
  void LoadProjects(const Array<String>& projects, const SoundMixSettings* mix = nullptr);
  void ApplyMixSettings(const SoundMixSettings& mix);
  // The report's cues, groups and reverbs enter the tables under the project's
  // index, replacing rows of the same names.
  void RegisterProgrammerReport(const AudioProgrammerReport& report, int32_t project);
  // The report's resource name for a project; empty for an empty name.
  static String ProgrammerReportName(const char* project);
  // Reverb name -> the kit's preset index; -1 when unknown.
  int32_t FindReverb(const Name& name) const;
  // Sleeps 1 ms between asks while the kit reports the group loading, at most 500 times.
  void WaitForGroup(const Name& name);
  bool IsRunning() const { return m_running; }
  void SetEnabled(bool enabled) { m_running = enabled; }

  // Cue table. A repeated name replaces the row; parameters keep their order.
  // A thin form over the properties: a 3D cue cut off beyond `range` (0 or less:
  // never), whose out-of-range plays keep a silent record only if keepSilent.
  void AddCue(const Name& name, float range, const Name* parameters, int count, bool simple = false,
              bool keepSilent = true);
  const CueInfo* FindCueInfo(const SoundCue& cue) const;
  int32_t FindCueIndex(const Name& name) const;
  // The cue's event as the running kit knows it: its system id, -1 when it
  // cannot be had. Without a kit (the recording mode) the cue table's row.
  int32_t ResolveCueIndex(const SoundCue& cue);
  // Group table, in the order groups were added.
  SoundGroup* AddSoundGroup(const Name& name);
  SoundGroup* FindSoundGroup(const Name& name);
  Array<SoundGroup>& SoundGroupTable() { return m_groups; }
  bool LoadSoundGroup(SoundGroup& group);
  bool UnloadSoundGroup(SoundGroup& group);
  Array<PendingUnload>& PendingGroupUnloads() { return m_pendingUnloads; }
  // Counts every pending delay down; a run-out group is unloaded (or simply
  // dropped while the system is not running); a failed unload waits a frame.
  void UpdatePendingGroupUnloads(float frameTime);
  // A holder of the named group: one waiting to unload is taken off the list
  // (still loaded); the first holder loads it while running. False for the empty
  // name or a group not in the table.
  bool LoadGroup(const Name& name);
  // A holder less; the last one queues the unload, kUnloadDelay seconds away.
  void UnloadGroup(const Name& name);
  // Every pending unload now; `wait` asks the kit to finish freeing first.
  void UnloadPendingGroups(bool wait);
  static constexpr float kUnloadDelay = 5.0f;
  // Whether the configuration allows script to open the microphone.
  bool RecordingAllowed() const { return m_config.recording; }
  // The microphone loop: a five-second user sound recorded into and played
  // round. False while not running, not allowed or without a record driver.
  bool StartRecording();
  void StopRecording();
  // A streaming voice bank of the current language ("PROJECT_LANGUAGE"): its
  // metadata fills the voice stream table; false, with a "Sound" line, when the
  // name has no "_" or its metadata is missing or refused (the other banks'
  // entries stay). Only while running.
  bool LoadVoiceBank(const char* bank);
  // The voice cache, the voice stream table, markers and file list emptied.
  void UnloadVoiceBanks();
  // The two metadata resource names and the file of a bank; false for a name
  // without "_".
  bool VoiceBankNames(const char* bank, String* dataName, String* markerName,
                      String* fileName) const;
  const char* ProjectKey() const { return m_config.ProjectKey(); }
  int32_t VoiceStreamCount() const { return m_voiceStreams; }
  // Bytes the kit holds; 0 without one.
  uint32_t KitMemory() const;

  // Plays without position; the empty handle when the cue does not resolve or
  // nothing starts. A voice line (not -1) plays its wave of the current audio
  // language through the cue's programmer sound.
  SoundHandle PlayCue(SoundCue& cue, bool keep, int32_t line = -1);
  // Plays at the position, then stores it on the new sound. keep asks for a
  // record that survives being out of range (looping cues get it anyway);
  // parameters, when given, hold one value per cue parameter in index order.
  SoundHandle PlayCueAt(SoundCue& cue, vec3 position, bool keep, const float* parameters = nullptr);
  // An owned sound at the position with the two roll-off distances, or null;
  // the caller deletes it, which stops it.
  SoundInstance* PlayCueWithRange(SoundCue& cue, vec3 position, float minDistance,
                                  float maxDistance);
  // The start of every play: the retrigger time, the start delay, the cut-off
  // and the nearby limit, then the kit event. With an existing record (a
  // re-check or a delayed start) that record is filled; null when nothing is
  // to be kept.
  SoundInstance* StartSound(SoundCue& cue, bool keep, const vec3* position, SoundInstance* existing,
                            int32_t line = -1);
  // False when more than MaxRetriggerInstances other instances of the cue play
  // within RetriggerRadius of the position.
  bool AllowRetrigger(vec3 position, const SoundProperties& properties, SoundInstance* own);
  SoundInstance* ResolveHandle(const SoundHandle& handle) const;
  void StopAllSounds();

  // Categories. A record is made on first use when the kit knows the name (every
  // name while running without a kit); null otherwise.
  SoundCategory* FindCategory(const Name& name);
  void SetCategoryVolume(const Name& name, float volume);
  void SetCategoryPaused(const Name& name, bool paused);
  void SetCategoryMuted(const Name& name, bool muted);
  // False for a category without a record.
  bool IsCategoryMuted(const Name& name) const;
  // Gives the kit the record's volume (while running).
  void ApplyCategoryVolume(SoundCategory& category);
  // A duck of the categories at the volumes (by position) for `seconds` (-1:
  // until removed); id is the new duck's.
  void DuckCategories(const Array<Name>& categories, int32_t& id, const Array<float>& volumes,
                      float seconds);
  // Removes the duck of that id if it is still listed; the id becomes -1.
  void UnduckCategories(int32_t& id);
  // The per-step fade of every category toward its lowest active duck.
  void UpdateDucking(float step);
  static constexpr float kDuckRate = 2.5f;  // per second
  const Array<CategoryDuck>& Ducks() const { return m_ducks; }

  // Distance filters: each step, every 3D channel that is not head-relative
  // gets a direct occlusion growing from the lowpass start to its end (up to
  // the maximum) and a 3D pan level blending toward 2D inside the near range.
  struct DistanceFilters {
    float lowpassStart = 1.f, lowpassEnd = 1.f, maxOcclusion = 1.f;
    float nearStart = 1.f, nearEnd = 1.f, nearLevel = 1.f;
  };
  DistanceFilters& Distance() { return m_distance; }
  void SetDistantOcclusion(float start, float end, float maximum);
  void UpdateDistanceFilters();
  // The two values a channel at distance d gets.
  static float OcclusionAt(const DistanceFilters& f, float d);
  static float PanLevelAt(const DistanceFilters& f, float d);
  bool DistantLowpass() const { return m_config.distantLowpass; }
  bool Near2DBlend() const { return m_config.near2DBlend; }
  bool EnvironmentalReverb() const { return m_config.environmentalReverb; }

  // Reverb presets by name (the programmer reports' table). 0, or
  // kReverbUnknown for a name the table lacks (or another code the kit gives).
  static constexpr int32_t kReverbUnknown = 66;
  int32_t GetReverbPreset(const Name& name, paudio::ReverbProperties* out);
  void SetAmbientReverb(const Name& name);
  void ClearAmbientReverb();
  // A positioned reverb zone the caller owns (and releases through the kit);
  // 0 for an empty or unknown name, reverb off or the manager not running.
  paudio::ReverbId CreateReverb(const Name& name, paudio::ReverbId* out, vec3 position,
                                float minDistance, float maxDistance);
  const Name& AmbientReverb() const { return m_ambientReverb; }

  // Filters on categories. The highpass list holds one kit DSP per category
  // given one; -1 when the category has no bus or the kit refuses.
  int32_t AddCategoryHighpass(const char* category);
  void ResetFilters();
  const Array<paudio::DspId>& HighpassList() const { return m_highpass; }
  // The four envelopes (highpass, lowpass, pitch, emphasis): attack toward a
  // target, hold, release back to rest; applied to their filter lists.
  struct FilterEnvelope {
    int32_t state = 0;  // 0 idle, 1 attack, 2 hold, 3 release
    float attackRate = 0.f, holdTime = 0.f, releaseRate = 0.f;
    float holdLeft = 0.f;
    float value = 0.f, target = 0.f;
  };
  enum { kEnv_Highpass, kEnv_Lowpass, kEnv_Pitch, kEnv_Emphasis, kEnvCount };
  static constexpr float kEnvelopeRest[kEnvCount] = {0.f, 22000.f, 0.f, 1.f};
  FilterEnvelope& Envelope(int which) { return m_envelopes[which]; }
  // Starts an envelope's attack from its current value.
  void StartEnvelope(int which, float target, float attackRate, float holdTime, float releaseRate);
  void UpdateFilterEnvelopes(float step);
  Array<paudio::DspId>& LowpassList() { return m_lowpass; }
  Array<Name>& PitchList() { return m_pitchList; }
  Array<Name>& EmphasisList() { return m_emphasisList; }
  // What the kit's callback does for a record (kinds 0, 3, 4, 6, 7).
  static paudio::Result EventCallback(paudio::EventId event, int kind, paudio::SoundId* sound,
                                      void* record);
  // Bleeping: voice lines muted between pairs of sync points, the bleep cue
  // heard meanwhile. Off at start.
  void EnableBleeping(bool on) { m_bleeping = on; }
  bool IsBleepingEnabled() const { return m_bleeping; }
  int32_t BleepCount() const { return m_bleepCount; }
  // Enters or leaves the record's bleep span and mutes it to match.
  void ToggleBleep(SoundInstance& record);
  // Plays the bleep cue once, silently, so its data is ready; the next step
  // stops it.
  void StartBleepCue();
  // The cue names still inside their MinRetriggerTime.
  bool IsRecentCue(const Name& name) const { return m_recentCues.Contains(name); }
  const Array<SoundInstance*>& PlayingList() const { return m_playing; }

  vec3 ListenerPosition() const { return m_listener; }
  void SetListenerPosition(vec3 position) { m_listener = position; }
  // Stores the listener's axes and position; a running kit gets it as listener 0.
  void SetListener(vec3 up, vec3 forward, vec3 position, vec3 velocity, vec3 right);
  vec3 ListenerRight() const { return m_listenerRight; }

  // Once a frame: pending unloads; then, at most every 1/30 s, the step (with
  // the time since the last one, at least 1/30 s): the bleep, the playing
  // sounds, the recent cues and the kit's own update.
  void Update(float frameTime);
  static constexpr float kStepTime = 1.f / 30.f;
  // Steps run so far and the length of the last (tests).
  uint32_t StepCount() const { return m_stepCount; }
  float LastStep() const { return m_lastStep; }
  // The kit's finished report for the record behind the handle (what the
  // recording mode, which has no kit, is told by its tests).
  void FinishSound(const SoundHandle& handle);
  // The re-check and delay pass of one step.
  void UpdateSounds(float step);
  // The generator of the re-check times: the manager's own, never the world's.
  Random& RecheckRandom() { return m_random; }

  // What the kit was asked to do, one line a call, oldest first.
  const Array<String>& KitCalls() const { return m_kitCalls; }
  void ClearKitCalls() { m_kitCalls.Clear(); }
  void RecordKitCall(const char* format, ...) KQ_PRINTF(2, 3);
  bool RecordsKitCalls() const { return m_recordCalls; }
  // When set, LoadSoundGroup and UnloadSoundGroup report failure (tests).
  void SetKitFailing(bool failing) { m_kitFailing = failing; }
  uint32_t LiveInstanceCount() const;

 private:
  friend class SoundInstance;
  SoundManager() = default;
  // Every category record goes (shutdown).
  void FreeCategories();
  void ApplyEnvelope(int which, float value);
  void RestEnvelope(int which);
  // The kit side of a record; each call line is recorded as well.
  bool KitStart(SoundInstance& record, const SoundProperties& properties, const vec3* position);
  void KitStop(SoundInstance& record, bool immediate);
  void KitMute(SoundInstance& record, bool mute);
  // The event template of the cue (information only); 0 when it cannot be had.
  paudio::EventId KitTemplate(const SoundCue& cue, const SoundProperties& properties);
  // A kit sound ended (finished or stolen): the record keeps no kit sound.
  void OnSoundEnded(SoundInstance& record, int kind);
  SoundInstance* NewRecord(const SoundCue& cue);
  void DeleteRecord(SoundInstance* record);
  vec3 ToWorld(vec3 local) const;
  int32_t NextRecheckTime() { return 896 + int32_t(m_random.NextUInt32() & 0xffu); }
  void UpdateBleep();
  void UpdateRecentCues(float step);
  void SetMuteState(SoundInstance& record);
  // The kit's group at the entry's index path; 0 when it cannot be found.
  paudio::GroupId KitGroup(const SoundGroup& group, bool cache);

  bool m_running = false;
  bool m_kitFailing = false;
  bool m_recordCalls = true;
  bool m_bleeping = false;
  int32_t m_bleepCount = 0;
  int32_t m_voiceStreams = 0;
  SoundHandle m_bleepHandle;
  uint32_t m_nextKitId = 1;
  vec3 m_listener{0.f, 0.f, 0.f};
  Array<CueInfo> m_cues{kMem_Sound};
  HashTable<Name, int32_t> m_cueRows{kMem_Sound};
  Array<SoundGroup> m_groups{kMem_Sound};
  Array<PendingUnload> m_pendingUnloads{kMem_Sound};
  SlotArray<SoundInstance> m_handles{kMem_Sound};
  Array<SoundInstance*> m_playing{kMem_Sound};
  Array<SoundInstance*> m_owned{kMem_Sound};
  HashTable<Name, float> m_recentCues{kMem_Sound};
  Random m_random{0x50554e44u};
  Array<String> m_kitCalls{kMem_Sound};
  SoundConfig m_config;
  SoundKit m_kit;
  Array<SoundReverbEntry> m_reverbs{kMem_Sound};
  HashTable<Name, SoundCategory*> m_categories{kMem_Sound};
  Array<CategoryDuck> m_ducks{kMem_Sound};
  int32_t m_nextDuckId = 0;
  DistanceFilters m_distance;
  Name m_ambientReverb;
  Array<paudio::DspId> m_highpass{kMem_Sound};
  Array<paudio::DspId> m_lowpass{kMem_Sound};
  Array<Name> m_pitchList{kMem_Sound};
  Array<Name> m_emphasisList{kMem_Sound};
  FilterEnvelope m_envelopes[kEnvCount];
  vec3 m_listenerUp{0.f, 1.f, 0.f}, m_listenerForward{0.f, 0.f, 1.f},
      m_listenerRight{-1.f, 0.f, 0.f};
  paudio::SoundId m_recordSound = 0;
  paudio::ChannelId m_recordChannel = 0;
  float m_stepTimer = 0.f;
  float m_lastStep = 0.f;
  uint32_t m_stepCount = 0;
};
