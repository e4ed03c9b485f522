#pragma once
// The sound system as the world sees it: sound groups kept loaded by count and
// unloaded after a grace period, cues by name with their parameters, and the
// playing instances behind handles. There is no output device: whatever would
// reach the audio kit (loading a group, starting, moving, muting, stopping a
// sound, setting a parameter) is appended to a call record that tests read.
// Main (simulation) thread only.
#include <cstdint>

#include "audio/AudioBankData.h"
#include "audio/SoundCue.h"
#include "audio/SoundKitStartup.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/String.h"
#include "core/math/Vec.h"

class SoundInstance;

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

// What stands for the audio kit's event or channel of one sound.
struct SoundKitObject {
  uint32_t id = 0;
  bool muted = false;
  bool stopped = false;
};

class SoundInstance {
 public:
  enum : uint32_t {
    kFlag_Simple = 1u << 0,  // a plain sound on a channel, not an event
    kFlag_Playing = 1u << 6,
    kFlag_Muted = 1u << 7,
    kFlag_Started = 1u << 10,
    kFlag_Positioned = 1u << 11,
  };

  SoundInstance() = default;
  // Stops a sound still playing at once and releases the kit object.
  virtual ~SoundInstance();
  SoundInstance(const SoundInstance&) = delete;
  SoundInstance& operator=(const SoundInstance&) = delete;

  // A positioned sound stores the position and passes it on.
  void SetPosition(vec3 position);
  // Clears the playing marks and the ducking, then stops the channel at once or
  // the event as asked; without a kit object only the marks change.
  void Stop(bool immediate);
  // Passes a changed mute state on to the kit object.
  void SetMute(bool mute);
  // Sets the kit event's parameter of that index; false without an event.
  bool SetParameter(int32_t index, float value);

  bool IsPlaying() const { return (flags & (kFlag_Playing | kFlag_Started)) != 0; }

  uint32_t flags = 0;
  SoundKitObject* kit = nullptr;  // null for a silent instance
  int32_t duckingId = -1;
  vec3 position{0.f, 0.f, 0.f};
  Name cue;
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
  void AddCue(const Name& name, float range, const Name* parameters, int count, bool simple = false,
              bool keepSilent = true);
  const CueInfo* FindCueInfo(const SoundCue& cue) const;
  int32_t FindCueIndex(const Name& name) const;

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
  // Bytes the kit holds; 0 without one.
  uint32_t KitMemory() const;

  // A new playing instance at the position, or the empty handle when the cue
  // does not resolve or nothing started. Out of the cue's range the instance is
  // silent (no kit object) when keepSilent asks (and the cue allows), else none.
  SoundHandle PlayCueAt(SoundCue& cue, vec3 position, bool keepSilent,
                        const float* parameters = nullptr);
  // An owned playing instance with the two distances, or null when not running
  // or the cue is empty; the caller deletes it, which stops it.
  SoundInstance* PlayCueWithRange(SoundCue& cue, vec3 position, float minDistance,
                                  float maxDistance);
  SoundInstance* ResolveHandle(const SoundHandle& handle) const;
  void StopAllSounds();
  void UnduckCategories(int32_t duckingId);

  vec3 ListenerPosition() const { return m_listener; }
  void SetListenerPosition(vec3 position) { m_listener = position; }
  // Stores the listener's axes and position; a running kit gets it as listener 0.
  void SetListener(vec3 up, vec3 forward, vec3 position, vec3 velocity, vec3 right);
  vec3 ListenerRight() const { return m_listenerRight; }

  // Once a frame: pending unloads, and the finished instances leave the table;
  // then, at most every 1/30 s, the step (with the time since the last one, at
  // least 1/30 s) and the kit's own update.
  void Update(float frameTime);
  static constexpr float kStepTime = 1.f / 30.f;
  // Steps run so far and the length of the last (tests).
  uint32_t StepCount() const { return m_stepCount; }
  float LastStep() const { return m_lastStep; }
  // Marks a playing instance as ended, as the kit reports a finished sound.
  void FinishSound(const SoundHandle& handle);

  // What the kit was asked to do, one line a call, oldest first.
  const Array<String>& KitCalls() const { return m_kitCalls; }
  void ClearKitCalls() { m_kitCalls.Clear(); }
  void RecordKitCall(const char* format, ...) KQ_PRINTF(2, 3);
  // When set, LoadSoundGroup and UnloadSoundGroup report failure (tests).
  void SetKitFailing(bool failing) { m_kitFailing = failing; }
  uint32_t LiveInstanceCount() const;

 private:
  SoundManager() = default;
  struct Slot {
    SoundInstance* instance = nullptr;
    int32_t serial = 0;
  };
  SoundKitObject* NewKitObject();
  // The kit's group at the entry's index path; 0 when it cannot be found.
  paudio::GroupId KitGroup(const SoundGroup& group, bool cache);

  bool m_running = false;
  bool m_kitFailing = false;
  uint32_t m_nextKitId = 1;
  vec3 m_listener{0.f, 0.f, 0.f};
  Array<CueInfo> m_cues{kMem_Sound};
  Array<SoundGroup> m_groups{kMem_Sound};
  Array<PendingUnload> m_pendingUnloads{kMem_Sound};
  Array<Slot> m_slots{kMem_Sound};
  Array<String> m_kitCalls{kMem_Sound};
  SoundConfig m_config;
  SoundKit m_kit;
  Array<SoundReverbEntry> m_reverbs{kMem_Sound};
  vec3 m_listenerUp{0.f, 1.f, 0.f}, m_listenerForward{0.f, 0.f, 1.f},
      m_listenerRight{-1.f, 0.f, 0.f};
  paudio::SoundId m_recordSound = 0;
  paudio::ChannelId m_recordChannel = 0;
  float m_stepTimer = 0.f;
  float m_lastStep = 0.f;
  uint32_t m_stepCount = 0;
};
