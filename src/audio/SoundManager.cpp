/*
 * Plays cues by name and keeps a record for each sound until it is over. PlayCue and PlayCueAt
 * resolve the cue, let StartSound and KitStart make the record and start the event, and then put
 * the record in m_playing under a handle; PlayCueWithRange hands its record to the caller instead.
 * The kit reports ends and sync points through EventCallback, and OnSoundEnded only empties the
 * record, which UpdateSounds later restarts or deletes. Update must run each frame, as it drives
 * the timers, the bleep, the pending group unloads and the kit itself. With no kit, the same paths
 * run on invented sound ids and recorded calls.
 */
#include "audio/SoundManager.h"

#include "audio/MusicPlayer.h"
#include "audio/VoiceCache.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/LineCode.h"
#include "core/Log.h"
#include "platform/Time.h"
#include "resources/RsRef.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

paudio::vec3k K(vec3 v) { return paudio::vec3k{v.x, v.y, v.z}; }

// Guards positions at the public entry points: a single NaN would make the distance comparisons
// false and so spoil the cutoff tests.
bool Finite(vec3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The channels of a record's kit sound: the channel itself, or those of the
// event's channel group and its sub-groups, depth first.
void KitChannels(paudio::EventSystem& kit, const SoundInstance& record,
                 Array<paudio::ChannelId>& out) {
  if (record.flags & SoundInstance::kFlag_Channel) {
    out.Add(record.sound);
    return;
  }
  paudio::BusId bus = 0;
  if (kit.EventGetChannelGroup(record.sound, &bus) != paudio::kOk) return;
  Array<paudio::BusId> stack(kMem_Temp1);
  stack.Add(bus);
  while (!stack.IsEmpty()) {
    // Taking from the end of the stack makes the walk depth first: for a group with sub-groups B
    // and C, C is pushed and then B, so B and everything under it come out before C.
    const paudio::BusId at = stack[stack.Count() - 1];
    stack.RemoveAt(stack.Count() - 1);
    int channels = 0, groups = 0;
    if (kit.BusGetNumChannels(at, &channels) == paudio::kOk)
      for (int i = 0; i < channels; ++i) {
        paudio::ChannelId channel = 0;
        if (kit.BusGetChannel(at, i, &channel) == paudio::kOk) out.Add(channel);
      }
    // Sub-groups in their order: pushed last to first.
    if (kit.BusGetNumGroups(at, &groups) == paudio::kOk)
      for (int i = groups - 1; i >= 0; --i) {
        paudio::BusId sub = 0;
        if (kit.BusGetGroup(at, i, &sub) == paudio::kOk) stack.Add(sub);
      }
  }
}

}  // namespace

// For an ordinary cue, -1 means not looked up yet. A found index stays in the cue, so later calls
// skip the lookup, while a failed one is tried again on the next call.
bool SoundCue::Resolve() {
  // A programmer-sound cue carries its kit sound in the index.
  if (flag != 0) return eventIndex != 0;
  if (eventIndex == -1 && !name.IsEmpty())
    eventIndex = SoundManager::Instance().ResolveCueIndex(*this);
  return eventIndex != -1;
}

// Answers the index to pass to SetParameterValue, or -1 for an unresolved cue, a programmer-sound
// cue, a simple cue or an unknown name.
int32_t SoundCue::FindParameter(const Name& parameter) {
  if (!Resolve() || flag != 0) return -1;
  const SoundManager::CueInfo* info = SoundManager::Instance().FindCueInfo(*this);
  if (!info || info->simple) return -1;
  for (const SoundManager::Parameter& p : info->parameters)
    if (p.name == parameter) return p.index;
  return -1;
}

// Length in seconds. A voice line that has a wave wins over the cue; then a programmer-sound cue
// asks the kit, where 1500 ms gives 1.5; any other cue takes the duration in its table row.
// Unknown sounds give 0.
float SoundCue::GetLength(int32_t line) {
  if (line != -1)
    if (const VoiceStreamEntry* entry = VoiceStreams::Instance().Find(line))
      if (entry->HasWave()) return VoiceStreams::Instance().Duration(line);
  SoundManager& manager = SoundManager::Instance();
  if (flag != 0) {
    uint32_t ms = 0;
    paudio::EventSystem* kit = manager.Kit();
    // Index -1 is refused as well as 0, because the cast to a sound id would turn it into a large
    // number that looks like a real id.
    if (!kit || eventIndex == 0 || eventIndex == -1 ||
        kit->GetLengthMs(paudio::SoundId(eventIndex), &ms) != paudio::kOk)
      return 0.f;
    return float(ms) * 0.001f;
  }
  const SoundManager::CueInfo* info = manager.FindCueInfo(*this);
  return info ? info->properties.duration : 0.f;
}

SoundInstance* SoundHandle::Resolve() const {
  return SoundManager::Instance().ResolveHandle(*this);
}

// The handle is cleared even when the sound only fades, so the caller cannot reach the sound again
// through it while it dies away.
void SoundHandle::Stop(bool immediate) {
  if (SoundInstance* instance = Resolve()) instance->Stop(immediate);
  *this = SoundHandle{};
}

void SoundHandle::SetPosition(float x, float y, float z) const {
  if (SoundInstance* instance = Resolve()) instance->SetPosition(vec3{x, y, z});
}

// Deleting a record ends its sound at once, unless a stop was already asked for, in which case the
// fade may run on without the record.
SoundInstance::~SoundInstance() {
  SoundManager& manager = SoundManager::Instance();
  if (owned)
    for (uint32_t i = 0; i < manager.m_owned.Count(); ++i)
      if (manager.m_owned[i] == this) {
        // An owned record takes itself out of m_owned, so Shutdown does not write to a record its
        // caller has deleted.
        manager.m_owned.RemoveAt(i);
        break;
      }
  if (!sound) return;
  // The callback holds a raw pointer to this record, so it is taken off before the stop, which
  // could otherwise report back into an object being destroyed.
  if (paudio::EventSystem* kit = manager.Kit())
    if (!(flags & kFlag_Channel)) kit->EventSetCallback(sound, nullptr, nullptr);
  if (!(flags & kFlag_Stopping)) manager.KitStop(*this, true);
  sound = 0;
}

// Moves the record and, when it has one, its kit sound. Records without the positioned flag ignore
// the call.
void SoundInstance::SetPosition(vec3 p) {
  if (!(flags & kFlag_Positioned)) return;
  if (!Finite(p)) {
    LOG_WARN(kLogCh_Sound, "sound '%s': position is not finite, kept", cue.name.CStr());
    return;
  }
  // Stored before the test for a kit sound: a silent kept record is started later by UpdateSounds
  // at the position held here.
  position = p;
  if (!sound) return;
  SoundManager& manager = SoundManager::Instance();
  if (manager.m_recordCalls)
    manager.RecordKitCall("position %u %g %g %g", sound, double(p.x), double(p.y), double(p.z));
  if (paudio::EventSystem* kit = manager.Kit()) {
    const paudio::vec3k at = K(p);
    if (flags & kFlag_Channel) kit->ChannelSet3DAttributes(sound, &at, nullptr);
    else kit->EventSet3DAttributes(sound, &at, nullptr);
  }
}

void SoundInstance::Stop(bool immediate) {
  const bool again = (flags & kFlag_Stopping) != 0;
  // Without Keep and Delayed, UpdateSounds will not start the record again and can delete it once
  // its sound is gone.
  flags = uint16_t((flags & ~(kFlag_Keep | kFlag_Delayed)) | kFlag_Stopping);
  // Ducked categories come back when the stop is asked for, not when the fade ends. Setting duckId
  // to -1 keeps OnSoundEnded from releasing the same duck a second time.
  SoundManager::Instance().UnduckCategories(duckId);
  duckId = -1;
  // A fade already asked for runs on unless now is asked.
  if (sound && (!again || immediate)) SoundManager::Instance().KitStop(*this, immediate);
}

// Holds only the caller's own wish; SetMuteState joins it with the bleep's mute, so unmuting here
// does not lift a bleep.
void SoundInstance::SetMuted(bool mute) {
  muted = mute;
  SoundManager::Instance().SetMuteState(*this);
}

// Goes straight to the kit and is not kept in the record, so it needs a sound that has started,
// and a sound restarted by a re-check does not get it back.
void SoundInstance::SetVolume(float volume) {
  if (!sound || !std::isfinite(volume)) return;
  SoundManager& manager = SoundManager::Instance();
  if (manager.m_recordCalls) manager.RecordKitCall("volume %u %g", sound, double(volume));
  if (paudio::EventSystem* kit = manager.Kit()) {
    if (flags & kFlag_Channel) kit->ChannelSetVolume(sound, volume);
    else kit->EventSetVolume(sound, volume);
  }
}

// Only events take parameters. A negative index is ignored, so the -1 of a failed FindParameter
// can be passed on.
void SoundInstance::SetParameterValue(int32_t index, float value) {
  if (!sound || (flags & kFlag_Channel) || index < 0) return;
  SoundManager& manager = SoundManager::Instance();
  if (manager.m_recordCalls)
    manager.RecordKitCall("parameter %u %d %g", sound, index, double(value));
  if (paudio::EventSystem* kit = manager.Kit()) kit->EventSetParameterValue(sound, index, value);
}

// A channel answers for itself. An event answers with the first channel of its own group, and only
// when it has none there does the position in the event's info serve.
uint32_t SoundInstance::GetPositionMs() const {
  paudio::EventSystem* kit = SoundManager::Instance().Kit();
  if (!sound || !kit) return 0;
  uint32_t ms = 0;
  if (flags & kFlag_Channel) return kit->ChannelGetPosition(sound, &ms) == paudio::kOk ? ms : 0;
  paudio::BusId bus = 0;
  int channels = 0;
  paudio::ChannelId first = 0;
  if (kit->EventGetChannelGroup(sound, &bus) == paudio::kOk &&
      kit->BusGetNumChannels(bus, &channels) == paudio::kOk && channels > 0 &&
      kit->BusGetChannel(bus, 0, &first) == paudio::kOk)
    return kit->ChannelGetPosition(first, &ms) == paudio::kOk ? ms : 0;
  paudio::EventInfo info;
  return kit->GetEventInfo(sound, &info) == paudio::kOk ? info.positionMs : 0;
}

// Fills the list with sync point times in seconds. With no sound or no kit the list is left as it
// was; otherwise it is cleared first, so it ends empty when no channel has points.
void SoundInstance::GetSyncPointTimes(Array<float>& times) const {
  paudio::EventSystem* kit = SoundManager::Instance().Kit();
  if (!sound || !kit) return;
  times.Clear();
  Array<paudio::ChannelId> channels(kMem_Temp1);
  KitChannels(*kit, *this, channels);
  for (paudio::ChannelId channel : channels) {
    paudio::SoundId played = 0;
    int count = 0;
    if (kit->ChannelGetCurrentSound(channel, &played) != paudio::kOk ||
        kit->GetNumSyncPoints(played, &count) != paudio::kOk || count <= 0)
      continue;
    for (int i = 0; i < count; ++i) {
      uint32_t ms = 0;
      if (kit->GetSyncPointMs(played, i, &ms) != paudio::kOk) continue;
      const float t = float(ms) * 0.001f;
      // Points within 10 ms of the last one kept are merged: 1000, 1005 and 1200 ms give 1.0 and
      // 1.2.
      if (times.IsEmpty() || std::fabs(t - times[times.Count() - 1]) > 0.01f) times.Add(t);
    }
    // The first channel that has sync points settles the list; later channels are not mixed in, as
    // their times would come out of order.
    return;
  }
}

// Takes seconds and sets the loop on each channel the sound has now. An end of -1 stands for the
// last millisecond of the sound: start 1.5 and end -1 on a sound of 4000 ms give 1500 and 3999.
void SoundInstance::SetLoopPoints(float start, float end) {
  paudio::EventSystem* kit = SoundManager::Instance().Kit();
  if (!sound || !kit || !std::isfinite(start) || !std::isfinite(end) || start < 0.f) return;
  Array<paudio::ChannelId> channels(kMem_Temp1);
  KitChannels(*kit, *this, channels);
  for (paudio::ChannelId channel : channels) {
    // Converting a negative float to an unsigned integer is undefined, so negative ends become 0
    // before the cast.
    uint32_t endMs = end < 0.f ? 0u : uint32_t(end * 1000.f);
    if (end == -1.f) {
      paudio::SoundId played = 0;
      uint32_t length = 0;
      if (kit->ChannelGetCurrentSound(channel, &played) != paudio::kOk ||
          kit->GetLengthMs(played, &length) != paudio::kOk || length == 0)
        continue;
      endMs = length - 1;
    }
    kit->ChannelSetLoopPoints(channel, uint32_t(start * 1000.f), endMs);
  }
}

// True as soon as one channel's sound is still opening or seeking. Channels the kit cannot
// describe do not count as loading.
bool SoundInstance::IsLoading() const {
  paudio::EventSystem* kit = SoundManager::Instance().Kit();
  if (!sound || !kit) return false;
  Array<paudio::ChannelId> channels(kMem_Temp1);
  KitChannels(*kit, *this, channels);
  for (paudio::ChannelId channel : channels) {
    paudio::SoundId played = 0;
    uint32_t state = 0;
    if (kit->ChannelGetCurrentSound(channel, &played) != paudio::kOk ||
        kit->GetOpenState(played, &state) != paudio::kOk)
      continue;
    if (state == paudio::kOpen_Loading || state == paudio::kOpen_Connecting ||
        state == paudio::kOpen_Buffering || state == paudio::kOpen_Seeking)
      return true;
  }
  return false;
}

SoundManager& SoundManager::Instance() {
  static SoundManager manager;
  return manager;
}

// Starts the manager without a kit: cues resolve to table rows, KitStart hands out ids of its own
// and the calls are written to m_kitCalls.
void SoundManager::Init() {
  m_running = true;
  m_recordCalls = true;
  VoiceCache::Instance().Configure(m_config.voiceCacheMaxMB, m_config.voiceCacheBufferMB);
}

// When the kit does not start, the manager stays not running, and the play calls then answer empty
// handles or null.
bool SoundManager::Init(const SoundConfig& config, const paudio::KitOptions& options) {
  m_config = config;
  m_kit = StartSoundKit(config, options);
  m_running = m_kit.kit != nullptr;
  VoiceCache::Instance().Configure(config.voiceCacheMaxMB, config.voiceCacheBufferMB);
  // A game's kit keeps no call record: it would only grow.
  m_recordCalls = options.backend == paudio::Backend::Recording;
  return m_running;
}

void SoundManager::Shutdown() {
  // The reports and voice bank data nothing holds go; requested ones stay.
  if (Rs_InstanceMgr* instances = Rs_InstanceMgr::Get())
    instances->UnloadTypes(kRsCat_Audio, false, true);
  // The recording and the voice cache hold kit sounds, so they are dropped while the kit still
  // exists.
  StopRecording();
  MusicPlayer::Instance().Reset();
  VoiceCache::Instance().Clear();
  VoiceCache::Instance().Configure(0, 0);
  VoiceStreams::Instance().Clear();
  // The kit goes first: no callback reaches a record from here on.
  StopSoundKit(&m_kit);
  FreeCategories();
  m_highpass.Free();
  m_lowpass.Free();
  m_pitchList.Free();
  m_emphasisList.Free();
  for (FilterEnvelope& e : m_envelopes) e = FilterEnvelope{};
  m_distance = DistanceFilters{};
  m_ambientReverb = Name();
  // These records belong to their callers and live on. A zero sound id makes their destructors
  // return before any kit call.
  for (SoundInstance* record : m_owned) record->sound = 0;
  m_owned.Free();
  for (SoundInstance* record : m_playing) {
    // The kit is already gone, so the id is cleared before the delete to keep the destructor from
    // stopping the sound.
    record->sound = 0;
    // The slot is freed before the record, so the table does not keep a pointer to deleted memory.
    m_handles.Remove(SlotHandle<SoundInstance>{&m_handles, uint32_t(record->handle.index),
                                               uint32_t(record->handle.serial)});
    delete record;
  }
  m_playing.Free();
  m_handles = SlotArray<SoundInstance>(kMem_Sound);
  m_recentCues = HashTable<Name, float>(kMem_Sound);
  m_cueRows = HashTable<Name, int32_t>(kMem_Sound);
  m_reverbs.Free();
  m_stepTimer = m_lastStep = 0.f;
  m_stepCount = 0;
  m_bleeping = false;
  m_bleepCount = 0;
  m_voiceStreams = 0;
  m_bleepHandle = SoundHandle{};
  m_random.Seed(0x50554e44u);
  m_listenerUp = vec3{0.f, 1.f, 0.f};
  m_listenerForward = vec3{0.f, 0.f, 1.f};
  m_listenerRight = vec3{-1.f, 0.f, 0.f};
  m_cues.Free();
  m_groups.Free();
  m_pendingUnloads.Free();
  m_kitCalls.Free();
  m_config = SoundConfig{};
  m_running = false;
  m_recordCalls = true;
  m_kitFailing = false;
  // Ids begin at 1 because a record with sound 0 counts as having none.
  m_nextKitId = 1;
  m_listener = vec3{0.f, 0.f, 0.f};
}

void SoundManager::RecordKitCall(const char* format, ...) {
  va_list args;
  va_start(args, format);
  String line;
  line.FormatV(format, args);
  va_end(args);
  m_kitCalls.Add(std::move(line));
}

// Adds a row or refills the existing one in place. The row's index must not change, because
// without a kit ResolveCueIndex hands it out as the cue's event index.
void SoundManager::AddCue(const Name& name, float range, const Name* parameters, int count,
                          bool simple, bool keepSilent) {
  const int32_t existing = FindCueIndex(name);
  CueInfo* info = existing >= 0 ? &m_cues[uint32_t(existing)] : m_cues.AddDefault();
  if (existing < 0) {
    if (m_cueRows.Count() == 0) m_cueRows = HashTable<Name, int32_t>(kMem_Sound, 2048);
    m_cueRows.Insert(name, int32_t(m_cues.Count() - 1));
  }
  info->name = name;
  info->range = range;
  info->simple = simple;
  info->keepSilent = keepSilent;
  info->parameters.Clear();
  for (int i = 0; i < count; ++i) info->parameters.Add(Parameter{parameters[i], i});
  SoundProperties& p = info->properties;
  p = SoundProperties{};
  p.name = name;
  p.is3D = true;
  // A range of 0 or less is stored as -1, which StartSound takes as no cutoff at all.
  p.cutoffRadius = range > 0.f ? range : -1.f;
  for (int i = 0; i < count; ++i) p.params.FindOrInsert(parameters[i], i);
}

int32_t SoundManager::FindCueIndex(const Name& name) const {
  const auto* entry = name.IsEmpty() ? nullptr : m_cueRows.Find(name);
  return entry ? entry->value : -1;
}

// The pointer leads into m_cues, so it must not be held across an AddCue, which may move the rows.
const SoundManager::CueInfo* SoundManager::FindCueInfo(const SoundCue& cue) const {
  const int32_t i = FindCueIndex(cue.name);
  return i >= 0 ? &m_cues[uint32_t(i)] : nullptr;
}

// Finds the cue's event in info-only mode, for questions about it rather than for playing. Answers
// 0 without a kit, or when the project or event is not found.
paudio::EventId SoundManager::KitTemplate(const SoundCue& cue, const SoundProperties& p) {
  (void)cue;
  paudio::ProjectId project = 0;
  paudio::EventId event = 0;
  if (!m_kit.kit || m_kit.kit->GetProjectByIndex(p.project, &project) != paudio::kOk ||
      m_kit.kit->GetProjectEvent(project, p.id, paudio::kMode_InfoOnly, &event) != paudio::kOk)
    return 0;
  return event;
}

// The answer depends on the mode: without a kit it is the row in m_cues, with one it is the system
// id that KitStart later passes to GetEventBySystemId. An index from one mode means nothing in the
// other.
int32_t SoundManager::ResolveCueIndex(const SoundCue& cue) {
  const CueInfo* info = FindCueInfo(cue);
  if (!m_running || !info) return -1;
  if (!m_kit.kit) return FindCueIndex(cue.name);
  const paudio::EventId event = KitTemplate(cue, info->properties);
  paudio::EventInfo about;
  if (!event || m_kit.kit->GetEventInfo(event, &about) != paudio::kOk) return -1;
  return about.systemId;
}
// A name already in the table gives its existing row, so registering a group twice makes no
// duplicate.
SoundManager::SoundGroup* SoundManager::AddSoundGroup(const Name& name) {
  if (SoundGroup* group = FindSoundGroup(name)) return group;
  SoundGroup& group = *m_groups.AddDefault();
  group.name = name;
  return &group;
}

SoundManager::SoundGroup* SoundManager::FindSoundGroup(const Name& name) {
  for (SoundGroup& group : m_groups)
    if (group.name == name) return &group;
  return nullptr;
}

// Does not touch refCount; LoadGroup keeps that. A group with a negative project has nothing in
// the kit and is only marked as loaded.
bool SoundManager::LoadSoundGroup(SoundGroup& group) {
  RecordKitCall("load %s", group.name.CStr());
  if (m_kitFailing || (m_kit.kit && group.project >= 0 && !KitGroup(group, true))) {
    LOG_WARN(kLogCh_Sound, "sound group '%s' did not load", group.name.CStr());
    return false;
  }
  group.loaded = true;
  return true;
}

// False means the kit refused, and the callers then leave the group in the pending list to be
// tried again.
bool SoundManager::UnloadSoundGroup(SoundGroup& group) {
  RecordKitCall("unload %s", group.name.CStr());
  if (m_kitFailing) return false;
  // A group the kit cannot find any more counts as unloaded; a refused free waits.
  if (m_kit.kit && group.project >= 0)
    if (const paudio::GroupId id = KitGroup(group, false))
      if (m_kit.kit->FreeGroupEventData(id, 0, false) != paudio::kOk) return false;
  // The pending record is a copy: the table's row is the one that is loaded.
  if (SoundGroup* row = FindSoundGroup(group.name)) row->loaded = false;
  group.loaded = false;
  return true;
}

// Counts one user of the group and loads it for the first. If the last user left a moment ago and
// a new one arrives within the delay, the count goes from 0 to 1 with no kit call.
bool SoundManager::LoadGroup(const Name& name) {
  SoundGroup* group = name.IsEmpty() ? nullptr : FindSoundGroup(name);
  if (!group) return false;
  // Still loaded while it waits: taking it off the list is all it needs.
  for (uint32_t i = 0; i < m_pendingUnloads.Count(); ++i)
    if (m_pendingUnloads[i].group.name == name) {
      m_pendingUnloads.RemoveAt(i);
      ++group->refCount;
      return true;
    }
  // The count rises even when the load fails, so each LoadGroup still pairs with one UnloadGroup.
  if (group->refCount == 0 && m_running) LoadSoundGroup(*group);
  ++group->refCount;
  return true;
}

// The last user only queues the unload; the data stays for kUnloadDelay. A call without a matching
// load is ignored, so the count does not go below 0.
void SoundManager::UnloadGroup(const Name& name) {
  SoundGroup* group = name.IsEmpty() ? nullptr : FindSoundGroup(name);
  if (!group || group->refCount <= 0) return;
  if (--group->refCount == 0) m_pendingUnloads.Add(PendingUnload{*group, kUnloadDelay});
}

// Flushes the queue without waiting for the delays. A group that could not be freed stays with a
// delay of 0, so the next UpdatePendingGroupUnloads tries it again.
void SoundManager::UnloadPendingGroups(bool wait) {
  for (uint32_t i = 0; i < m_pendingUnloads.Count();) {
    SoundGroup& group = m_pendingUnloads[i].group;
    m_pendingUnloads[i].delay = 0.f;
    bool done = !m_running || UnloadSoundGroup(group);
    if (done && wait && m_kit.kit && group.project >= 0)
      if (const paudio::GroupId id = KitGroup(group, false))
        m_kit.kit->FreeGroupEventData(id, 0, true);
    if (done) {
      // The index stays put after a removal, because the next entry has moved into this place.
      m_pendingUnloads.RemoveAt(i);
      continue;
    }
    ++i;
  }
}

// Records driver 0 into a looping user sound and plays that sound at the same time. False when
// recording is off, no record driver exists or the kit refuses a step.
bool SoundManager::StartRecording() {
  if (!m_running || !m_kit.kit) return false;
  if (!m_config.recording) {
    LOG_WARN(kLogCh_Sound, "StartRecording refused: \"soundRecording\" is off");
    return false;
  }
  StopRecording();
  paudio::EventSystem& kit = *m_kit.kit;
  int drivers = 0;
  if (kit.GetRecordDriverCount(&drivers) != paudio::kOk || drivers <= 0) return false;
  kit.RecordStop(0);
  paudio::SoundExInfo user;
  user.length = 480000;
  user.channels = 1;
  user.rate = 48000;
  if (kit.CreateSound(nullptr, paudio::kSoundMode_OpenUser | paudio::kSoundMode_Loop, &user,
                      &m_recordSound) != paudio::kOk ||
      kit.RecordStart(0, m_recordSound, true) != paudio::kOk ||
      kit.PlaySound(paudio::kFreeChannel, m_recordSound, false, &m_recordChannel) != paudio::kOk) {
    LOG_WARN(kLogCh_Sound, "recording not started: %s", kit.LastError().c_str());
    // Any of the three calls may have failed, and StopRecording releases just the parts that were
    // made.
    StopRecording();
    return false;
  }
  return true;
}

// Also cleans up a half-started recording: the channel and the sound are tested separately, and
// the ids are zeroed so that a second call does nothing.
void SoundManager::StopRecording() {
  if (!m_kit.kit) return;
  if (m_recordChannel) m_kit.kit->ChannelStop(m_recordChannel);
  if (m_recordSound) {
    // Recording is stopped before the sound is released, as the driver is still writing into it.
    m_kit.kit->RecordStop(0);
    m_kit.kit->SoundRelease(m_recordSound);
  }
  m_recordSound = 0;
  m_recordChannel = 0;
}

uint32_t SoundManager::KitMemory() const {
  uint32_t bytes = 0;
  if (m_kit.kit) m_kit.kit->GetMemoryUsed(&bytes);
  return bytes;
}

// Counts the delays down by frame time. A refused unload stays below zero and is tried again on
// each following call.
void SoundManager::UpdatePendingGroupUnloads(float frameTime) {
  for (uint32_t i = 0; i < m_pendingUnloads.Count();) {
    PendingUnload& pending = m_pendingUnloads[i];
    pending.delay -= frameTime;
    if (pending.delay <= 0.f && (!m_running || UnloadSoundGroup(pending.group))) {
      m_pendingUnloads.RemoveAt(i);
      continue;
    }
    ++i;
  }
}

// A project "Combat" gives "Audio/Soundbanks/Combat/Combat_Win"; a null or empty project gives an
// empty name.
String SoundManager::ProgrammerReportName(const char* project) {
  String name;
  if (project && *project) name.Format("Audio/Soundbanks/%s/%s_%s", project, project, "Win");
  return name;
}

// Loads the event project and enters its report in the tables. A missing report is only logged and
// the answer is still true, though the project's cues are then not registered.
bool SoundManager::LoadProject(const char* project) {
  if (!m_running || !m_kit.kit || !project || !*project) return false;
  char path[260];
  std::snprintf(path, sizeof path, "%s/%s.fev", project, project);
  paudio::ProjectLoadInfo info;
  info.key = m_config.ProjectKey();
  paudio::ProjectId id = 0;
  // The key's length is tested first, so a key of the wrong length does not reach the kit.
  if (std::strlen(m_config.ProjectKey()) != paudio::kProjectKeyLength ||
      m_kit.kit->LoadProject(path, info, &id) != paudio::kOk) {
    LOG_ERROR(kLogCh_Sound, "event project '%s' not loaded: %s", project,
              m_kit.kit->LastError().c_str());
    return false;
  }
  // Rows store the project's index rather than its id, as KitTemplate and KitGroup look it up with
  // GetProjectByIndex.
  paudio::ProjectInfo about;
  if (m_kit.kit->GetProjectInfo(id, &about) != paudio::kOk) return false;
  RsRef<AudioProgrammerReport> report;
  const String name = ProgrammerReportName(project);
  report.SetName(name.CStr());
  if (const AudioProgrammerReport* loaded = report.IsNull() ? nullptr : report.Get())
    RegisterProgrammerReport(*loaded, about.index);
  else
    LOG_WARN(kLogCh_Sound, "event project '%s': no programmer report '%s'", project, name.CStr());
  return true;
}

// The order matters: a cue resolves only once it is in the cue table, which the project reports
// fill, so the bleep cue is started last.
void SoundManager::LoadProjects(const Array<String>& projects, const SoundMixSettings* mix) {
  if (!m_running) return;
  for (const String& project : projects) LoadProject(project.CStr());
  if (mix) ApplyMixSettings(*mix);
  StartBleepCue();
}

void SoundManager::ApplyMixSettings(const SoundMixSettings& mix) {
  SetCategoryVolume(Name::Static("Master"), mix.masterVolume);
  // Names and volumes are paired by position; entries left over in the longer list are ignored.
  for (uint32_t i = 0; i < mix.categories.Count() && i < mix.volumes.Count(); ++i)
    SetCategoryVolume(mix.categories[i], mix.volumes[i]);
  for (const char* category : {"FX", "Voice", "music"}) AddCategoryHighpass(category);
  // Comes after the new highpass filters were added, so that they too start at a cutoff of 0 and
  // bypassed.
  ResetFilters();
  m_distance.lowpassStart = mix.distantLowpassStart;
  m_distance.lowpassEnd = mix.distantLowpassEnd;
  m_distance.maxOcclusion = mix.distantLowpassMaxOcclusion;
  m_distance.nearStart = mix.near2DBlendStart;
  m_distance.nearEnd = mix.near2DBlendEnd;
  m_distance.nearLevel = mix.near2DBlendLevel;
}

// Merges a report into the cue, group and reverb tables. Names already known are updated, so a
// later report replaces an earlier one's values.
void SoundManager::RegisterProgrammerReport(const AudioProgrammerReport& report, int32_t project) {
  for (const SoundProperties& p : report.events) {
    // Parameters in the order of their indices, as the table keeps them.
    Array<Name> names(kMem_Temp1);
    for (int32_t slot = p.params.NextIndex(-1); slot >= 0; slot = p.params.NextIndex(slot)) {
      const auto& entry = p.params.EntryAt(uint32_t(slot));
      // The list below grows up to the index, so this bound caps it at 256 names and keeps a
      // negative index from being cast to a huge one.
      if (entry.value < 0 || entry.value > 255) continue;
      while (names.Count() <= uint32_t(entry.value)) names.Add(Name());
      // Gaps are filled with empty names: parameters A at 0 and C at 2 give A, empty, C, so each
      // list position equals the parameter's index.
      names[uint32_t(entry.value)] = entry.key;
    }
    AddCue(p.name, p.cutoffRadius > 0.f ? p.cutoffRadius : 0.f, names.Data(), int(names.Count()),
           false, true);
    // AddCue left default properties in the row. The full record from the report replaces them,
    // and the project index must be set after that copy or it would be overwritten.
    CueInfo& row = m_cues[uint32_t(FindCueIndex(p.name))];
    row.properties = p;
    row.properties.project = project;
    row.project = project;
  }
  for (const ProgrammerReportGroup& g : report.groups) {
    SoundGroup& row = *AddSoundGroup(g.name);
    row.refCount = 0;
    row.project = project;
    row.ids = g.ids;
  }
  for (const SoundReverbEntry& r : report.reverbs) {
    bool found = false;
    for (SoundReverbEntry& known : m_reverbs)
      if (known.name == r.name) known.preset = r.preset, found = true;
    if (!found) m_reverbs.Add(r);
  }
}

int32_t SoundManager::FindReverb(const Name& name) const {
  for (const SoundReverbEntry& r : m_reverbs)
    if (r.name == name) return r.preset;
  return -1;
}

// Follows the group's path of child indices down from its project and answers the last group, or 0
// when a step fails. With ids 2 and 0 it takes the project's group 2, then that group's child 0;
// with cache set, only the second call loads data.
paudio::GroupId SoundManager::KitGroup(const SoundGroup& group, bool cache) {
  if (!m_kit.kit || group.project < 0 || group.ids.IsEmpty()) return 0;
  paudio::ProjectId project = 0;
  if (m_kit.kit->GetProjectByIndex(group.project, &project) != paudio::kOk) return 0;
  uint32_t parent = project;
  bool isProject = true;
  for (uint32_t i = 0; i < group.ids.Count(); ++i) {
    // Only the last group of the path caches its events' data; a group right
    // under its project is the last of its own path, so it loads too.
    const bool last = i + 1 == group.ids.Count();
    paudio::GroupId next = 0;
    if (m_kit.kit->GetGroupByIndex(parent, isProject, group.ids[i], cache && last, &next) !=
        paudio::kOk)
      return 0;
    parent = next;
    isProject = false;
  }
  return parent;
}

// Polls up to 500 times with a sleep of 1 ms, blocking the caller for about half a second or
// longer. It returns without a verdict, whether the group loaded, failed or is still loading.
void SoundManager::WaitForGroup(const Name& name) {
  SoundGroup* group = name.IsEmpty() || !m_running ? nullptr : FindSoundGroup(name);
  const paudio::GroupId id = group ? KitGroup(*group, false) : 0;
  if (!id) return;
  for (int i = 0; i < 500; ++i) {
    uint32_t state = 0;
    if (m_kit.kit->GetGroupState(id, &state) != paudio::kOk || state != paudio::kGroupState_Loading)
      return;
    platform::time::SleepMs(1);
  }
}

// The vectors are stored even without a kit, because the cutoff tests and ToWorld read them.
// Velocity is only passed on.
void SoundManager::SetListener(vec3 up, vec3 forward, vec3 position, vec3 velocity, vec3 right) {
  m_listenerUp = up;
  m_listenerForward = forward;
  m_listener = position;
  m_listenerRight = right;
  if (!m_running || !m_kit.kit) return;
  auto k = [](vec3 v) { return paudio::vec3k{v.x, v.y, v.z}; };
  if (m_kit.kit->SetListener(0, k(position), k(velocity), k(forward), k(up)) != paudio::kOk)
    LOG_WARN(kLogCh_Sound, "listener not set: %s", m_kit.kit->LastError().c_str());
}

// Local x runs along right, y along up and z along forward. With the listener at (10, 0, 0) and
// the axes Shutdown sets, (0, 0, 2) becomes (10, 0, 2) and (1, 0, 0) becomes (9, 0, 0).
vec3 SoundManager::ToWorld(vec3 local) const {
  return m_listener + m_listenerRight * local.x + m_listenerUp * local.y +
         m_listenerForward * local.z;
}

// The record starts as not holding event data; StartSound clears that flag when a kit sound
// begins. It has no handle until the caller adds it to m_handles.
SoundInstance* SoundManager::NewRecord(const SoundCue& cue) {
  SoundInstance* record = new (kMem_Sound) SoundInstance;
  record->cue = cue;
  record->flags = SoundInstance::kFlag_DataNotHeld;
  return record;
}

// The slot is emptied first, so handles still held elsewhere resolve to null instead of to freed
// memory.
void SoundManager::DeleteRecord(SoundInstance* record) {
  m_handles.Remove(SlotHandle<SoundInstance>{&m_handles, uint32_t(record->handle.index),
                                             uint32_t(record->handle.serial)});
  delete record;
}

// Starts the record's event and stores its id. On false the record has no sound and the kit no
// longer points at it, so the caller may delete it.
bool SoundManager::KitStart(SoundInstance& record, const SoundProperties& p, const vec3* position) {
  if (!m_kit.kit) {
    record.sound = m_nextKitId++;
    if (m_recordCalls) {
      if (position)
        RecordKitCall("play %u %s %g %g %g", record.sound, record.cue.name.CStr(),
                      double(position->x), double(position->y), double(position->z));
      else RecordKitCall("play %u %s", record.sound, record.cue.name.CStr());
    }
    return true;
  }
  paudio::EventSystem& kit = *m_kit.kit;
  paudio::EventId event = 0;
  // For a programmer-sound cue eventIndex holds the sound to play, not an event, so its event is
  // found by project and id.
  if (record.cue.flag) {
    paudio::ProjectId project = 0;
    if (kit.GetProjectByIndex(p.project, &project) != paudio::kOk ||
        kit.GetProjectEvent(project, p.id, paudio::kMode_NonBlocking, &event) != paudio::kOk)
      return false;
  } else if (kit.GetEventBySystemId(record.cue.eventIndex, paudio::kMode_NonBlocking, &event) !=
             paudio::kOk) {
    return false;
  }
  // Placed before it starts, so its first samples are heard where it is.
  if (position && p.is3D) {
    const paudio::vec3k at = K(*position);
    kit.EventSet3DAttributes(event, &at, nullptr);
  }
  // Set first: a programmer event asks for its sound as it starts.
  if (kit.EventSetCallback(event, &SoundManager::EventCallback, &record) != paudio::kOk)
    return false;
  if (kit.EventStart(event) != paudio::kOk) {
    kit.EventSetCallback(event, nullptr, nullptr);
    return false;
  }
  // Set only after the start succeeded. EventCallback compares this id, so an end reported from
  // inside EventStart does not match and is ignored.
  record.sound = event;
  return true;
}

// Asks for the stop and leaves the rest to the kit: a fading event keeps its id until the callback
// reports its end.
void SoundManager::KitStop(SoundInstance& record, bool immediate) {
  if (!record.sound) return;
  // A channel has no fade: it always stops at once.
  const bool now = immediate || (record.flags & SoundInstance::kFlag_Channel);
  if (m_recordCalls) RecordKitCall("stop %u %s", record.sound, now ? "immediate" : "fade");
  if (!m_kit.kit) {
    // No kit to report the end later: it ends now.
    OnSoundEnded(record, paudio::kCallback_Finished);
    return;
  }
  if (record.flags & SoundInstance::kFlag_Channel) m_kit.kit->ChannelStop(record.sound);
  else m_kit.kit->EventStop(record.sound, now);
}

void SoundManager::KitMute(SoundInstance& record, bool mute) {
  const bool channel = (record.flags & SoundInstance::kFlag_Channel) != 0;
  if (m_recordCalls)
    RecordKitCall("mute %u %s %s", record.sound, channel ? "channel" : "event",
                  mute ? "on" : "off");
  if (!m_kit.kit) return;
  if (channel) m_kit.kit->ChannelSetMute(record.sound, mute);
  else m_kit.kit->EventSetMute(record.sound, mute);
}

// Two reasons to mute, the caller's and the bleep's, meet here. kitMuted remembers what the kit
// was last told, so only a change makes a call.
void SoundManager::SetMuteState(SoundInstance& record) {
  const bool want = record.muted || (record.flags & SoundInstance::kFlag_BleepMuted);
  if (!record.sound || want == record.kitMuted) return;
  KitMute(record, want);
  record.kitMuted = want;
}

// Empties the record of its sound but does not delete it; UpdateSounds does that, so iterators and
// handles stay good during a callback.
void SoundManager::OnSoundEnded(SoundInstance& record, int kind) {
  // A second report for the same sound finds 0 and stops here, so the counters below are lowered
  // once.
  if (!record.sound) return;
  if (m_kit.kit && !(record.flags & SoundInstance::kFlag_Channel))
    m_kit.kit->EventSetCallback(record.sound, nullptr, nullptr);
  record.sound = 0;
  record.kitMuted = false;
  UnduckCategories(record.duckId);
  record.duckId = -1;
  // A sound that ends inside a bleep span will send no closing sync point, so its share of the
  // bleep count is given back here.
  if (record.flags & SoundInstance::kFlag_InBleepSpan) {
    record.flags &= uint16_t(~SoundInstance::kFlag_InBleepSpan);
    m_bleepCount = m_bleepCount > 0 ? m_bleepCount - 1 : 0;
  }
  if (record.flags & SoundInstance::kFlag_VoiceLine) {
    // Clearing the flag with the count keeps a later SoundDefRelease from giving the same voice
    // slot back twice.
    record.flags &= uint16_t(~SoundInstance::kFlag_VoiceLine);
    record.voiceSound = 0;
    m_voiceStreams = m_voiceStreams > 0 ? m_voiceStreams - 1 : 0;
  }
  // A one-shot that played to its end is over, kept or not: otherwise a kept
  // one would start again at every re-check. A stolen or cut-off loop returns.
  const CueInfo* info = FindCueInfo(record.cue);
  if (kind == paudio::kCallback_Finished && (!info || !info->properties.loops))
    record.flags &= uint16_t(~SoundInstance::kFlag_Keep);
}

// Entry point for the kit's reports; user is the record given to EventSetCallback, which must stay
// alive until the callback is taken off.
paudio::Result SoundManager::EventCallback(paudio::EventId event, int kind, paudio::SoundId* sound,
                                           void* user) {
  SoundInstance* record = static_cast<SoundInstance*>(user);
  if (!record) return paudio::kOk;
  SoundManager& manager = Instance();
  switch (kind) {
    case paudio::kCallback_SyncPoint:
      if (record->flags & SoundInstance::kFlag_VoiceLine) manager.ToggleBleep(*record);
      break;
    case paudio::kCallback_Stolen:
    case paudio::kCallback_Finished:
      // The ids are compared so that a late report about another event does not end the sound the
      // record holds now.
      if (record->sound == event) manager.OnSoundEnded(*record, kind);
      break;
    case paudio::kCallback_SoundDefCreate:
      if (!sound) break;
      // A programmer-sound cue supplies its own sound; a voice line supplies the first sub-sound
      // of the stream acquired in StartSound.
      if (record->cue.flag) *sound = paudio::SoundId(record->cue.eventIndex);
      else if ((record->flags & SoundInstance::kFlag_VoiceLine) && manager.m_kit.kit)
        manager.m_kit.kit->GetSubSound(record->voiceSound, 0, sound);
      break;
    case paudio::kCallback_SoundDefRelease:
      if (record->flags & SoundInstance::kFlag_VoiceLine) {
        record->flags &= uint16_t(~SoundInstance::kFlag_VoiceLine);
        record->voiceSound = 0;
        // Closes a span left open when the voice goes away, which also lifts the mute the span may
        // have put on the record.
        if (record->flags & SoundInstance::kFlag_InBleepSpan) manager.ToggleBleep(*record);
        manager.m_voiceStreams = manager.m_voiceStreams > 0 ? manager.m_voiceStreams - 1 : 0;
      }
      break;
    default:
      break;
  }
  return paudio::kOk;
}

// Starts a cue on a new record, or again on an existing one. It answers null when the cue is
// unknown or the kit or voice cache refuses, and the existing record, possibly still silent, when
// a rule holds the play back. A new record may also come back silent, if it is delayed or kept out
// of range. The caller registers new records.
SoundInstance* SoundManager::StartSound(SoundCue& cue, bool keep, const vec3* position,
                                        SoundInstance* existing, int32_t line) {
  if (!m_running) return nullptr;
  const bool voice = line != -1;
  // At most three voice lines run together; a fourth is refused, not queued.
  if (voice && m_voiceStreams >= 3) return nullptr;
  const CueInfo* info = FindCueInfo(cue);
  if (!info) return nullptr;
  const SoundProperties& p = info->properties;
  // Later rules win: voice lines and programmer sounds are not kept, loops are kept even unasked,
  // and a cue without keepSilent overrides both.
  if (voice || cue.flag) keep = false;
  else if (p.loops) keep = true;
  if (!info->keepSilent) keep = false;

  if (p.minRetriggerTime > 0.f) {
    // A play refused here still counts: the cue stays recent from its first play.
    if (m_recentCues.Contains(cue.name)) return existing;
    m_recentCues.Insert(cue.name, p.minRetriggerTime);
  }
  SoundInstance* record = existing;
  bool withSound = false;
  // A delayed cue gets a silent record only. When its timer runs out, UpdateSounds calls again
  // with that record as existing, which skips this branch and starts the sound.
  if (p.soundDelayTime > 0.f && !existing) {
    record = NewRecord(cue);
    record->flags |= SoundInstance::kFlag_Delayed;
  } else {
    bool start = true;
    if (p.is3D && position) {
      const vec3 world = p.headRelative ? ToWorld(*position) : *position;
      // Without a cutoff the radius is the largest float; its square overflows to infinity, so any
      // finite distance passes the test below.
      const float radius = p.cutoffRadius - 0.00001f >= 0.f ? p.cutoffRadius : 3.4028235e38f;
      const vec3 d = world - m_listener;
      const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
      start = d2 <= radius * radius && AllowRetrigger(world, p, nullptr);
      if (!start) {
        // Out of range, a fresh play that is not kept ends here with null. A kept one gets a
        // silent record instead, which the re-checks start once the listener is near enough.
        if (!keep || existing) return existing;
        record = NewRecord(cue);
      }
    }
    if (start) {
      paudio::SoundId voiceSound = 0;
      if (voice) {
        VoiceCache& cache = VoiceCache::Instance();
        // A line missing from the voice tables, or a voice cache with a ceiling of 0, refuses the
        // play before a record is made.
        if (!VoiceStreams::Instance().Find(line) || cache.Ceiling() == 0) return nullptr;
        voiceSound = cache.Acquire(line, VoiceCache::NowMs(), p);
        if (!voiceSound) return nullptr;
      }
      SoundInstance* target = record ? record : NewRecord(cue);
      if (voice) {
        // Set before the event starts: the kit asks for the sound in its update.
        target->voiceSound = voiceSound;
        target->flags |= SoundInstance::kFlag_VoiceLine;
      }
      if (info->simple) target->flags |= SoundInstance::kFlag_Channel;
      // On a refusal the voice marks are undone, so an existing record is left as it was; only a
      // record made in this call is deleted.
      if (!KitStart(*target, p, position)) {
        if (voice) {
          target->voiceSound = 0;
          target->flags &= uint16_t(~SoundInstance::kFlag_VoiceLine);
        }
        if (!record) delete target;
        return nullptr;
      }
      // Counted only after the start succeeded, so a refused line takes none of the three places.
      if (voice) ++m_voiceStreams;
      record = target;
      withSound = true;
    }
  }
  uint16_t flags = record->flags;
  if (p.is3D) flags |= SoundInstance::kFlag_Positioned;
  if (p.headRelative) flags |= SoundInstance::kFlag_HeadRelative;
  if (keep) flags |= SoundInstance::kFlag_Keep;
  if (p.unloadOnSilence) flags |= SoundInstance::kFlag_UnloadOnSilence;
  if (p.retriggerRadius > 0.f) flags |= SoundInstance::kFlag_RetriggerLimit;
  if (p.cutoffRadius > 0.f) flags |= SoundInstance::kFlag_CutoffLimit;
  if (withSound) flags &= uint16_t(~SoundInstance::kFlag_DataNotHeld);
  record->flags = flags;
  // A delay of 1.5 s is stored as 1500; other records wait for their next re-check instead.
  record->timer = (flags & SoundInstance::kFlag_Delayed) ? int32_t(p.soundDelayTime * 1000.f)
                                                         : NextRecheckTime();
  if (withSound) {
    // OnSoundEnded cleared kitMuted, so a restarted sound gets its mute again here.
    SetMuteState(*record);
    // Held for as long as the record holds its kit sound.
    if (!p.categoriesToDuck.IsEmpty() && record->duckId == -1)
      DuckCategories(p.categoriesToDuck, record->duckId, p.duckingVolumes, -1.f);
  }
  return record;
}

// Counts the event's other playing instances near the position. A question the kit cannot answer
// counts as allowed, so a failure does not silence the cue.
bool SoundManager::AllowRetrigger(vec3 position, const SoundProperties& p, SoundInstance* own) {
  if (p.headRelative || p.retriggerRadius <= 0.f || !m_kit.kit) return true;
  SoundCue cue{p.name};
  const paudio::EventId event = KitTemplate(cue, p);
  if (!event) return true;
  paudio::EventId instances[paudio::kMaxInfoInstances];
  paudio::EventInfo info;
  // Carries the array's size into the call; the loop below then reads it as the number of
  // instances.
  info.instanceCount = int32_t(paudio::kMaxInfoInstances);
  info.instances = instances;
  if (m_kit.kit->GetEventInfo(event, &info) != paudio::kOk) return true;
  const float r2 = p.retriggerRadius * p.retriggerRadius;
  int32_t near = 0;
  for (int32_t i = 0; i < info.instanceCount; ++i) {
    // A playing sound being re-checked must not count itself as a neighbour.
    if (own && instances[i] == own->sound) continue;
    paudio::vec3k at;
    if (m_kit.kit->EventGet3DAttributes(instances[i], &at) != paudio::kOk) continue;
    const float dx = at.x - position.x, dy = at.y - position.y, dz = at.z - position.z;
    if (dx * dx + dy * dy + dz * dz <= r2) ++near;
  }
  // With a maximum of 2, a play passes while up to two others are within the radius; a third
  // neighbour blocks it.
  return near <= p.maxRetriggerInstances;
}

// Plays without a position, so the cutoff and retrigger tests do not apply. The handle is made
// only after StartSound gave a record; an empty handle means nothing plays.
SoundHandle SoundManager::PlayCue(SoundCue& cue, bool keep, int32_t line) {
  if (!m_running || !cue.Resolve()) return SoundHandle{};
  SoundInstance* record = StartSound(cue, keep, nullptr, nullptr, line);
  if (!record) return SoundHandle{};
  const SlotHandle<SoundInstance> slot = m_handles.Add(record);
  record->handle = SoundHandle{&m_handles, int32_t(slot.index), int32_t(slot.generation)};
  m_playing.Add(record);
  return record->handle;
}

// Parameters, when given, must hold one value for each parameter in the cue's row, in row order,
// as the loop reads that many.
SoundHandle SoundManager::PlayCueAt(SoundCue& cue, vec3 position, bool keep,
                                    const float* parameters) {
  if (!m_running || !cue.Resolve()) return SoundHandle{};
  if (!Finite(position)) {
    LOG_WARN(kLogCh_Sound, "cue '%s' not started: position is not finite", cue.name.CStr());
    return SoundHandle{};
  }
  SoundInstance* record = StartSound(cue, keep, &position, nullptr);
  if (!record) return SoundHandle{};
  // The kit has the position from the start.
  if (record->flags & SoundInstance::kFlag_Positioned) record->position = position;
  // Set after the start, because SetParameterValue needs a kit sound; for a record that is still
  // silent the values have no effect.
  if (parameters)
    if (const CueInfo* info = FindCueInfo(cue))
      for (uint32_t i = 0; i < info->parameters.Count(); ++i)
        record->SetParameterValue(info->parameters[i].index, parameters[i]);
  const SlotHandle<SoundInstance> slot = m_handles.Add(record);
  record->handle = SoundHandle{&m_handles, int32_t(slot.index), int32_t(slot.generation)};
  m_playing.Add(record);
  return record->handle;
}

// The record belongs to the caller, who deletes it to end the sound. It has no handle and is not
// in m_playing, so UpdateSounds neither re-checks, restarts nor deletes it.
SoundInstance* SoundManager::PlayCueWithRange(SoundCue& cue, vec3 position, float minDistance,
                                              float maxDistance) {
  if (!m_running || cue.name.IsEmpty() || !cue.Resolve() || !Finite(position)) return nullptr;
  SoundInstance* record = StartSound(cue, false, &position, nullptr);
  if (!record) return nullptr;
  record->owned = true;
  m_owned.Add(record);
  if (record->flags & SoundInstance::kFlag_Positioned) record->position = position;
  record->minDistance = minDistance;
  record->maxDistance = maxDistance;
  if (!record->sound) return record;
  if (m_recordCalls)
    RecordKitCall("range %u %g %g", record->sound, double(minDistance), double(maxDistance));
  // Reaches only the channels the event has at this moment; channels it opens later do not get
  // these distances.
  if (m_kit.kit) {
    Array<paudio::ChannelId> channels(kMem_Temp1);
    KitChannels(*m_kit.kit, *record, channels);
    for (paudio::ChannelId channel : channels)
      m_kit.kit->ChannelSet3DMinMaxDistance(channel, minDistance, maxDistance);
  }
  return record;
}

// Null for an empty handle, one from another table, or one whose slot has since been given up.
SoundInstance* SoundManager::ResolveHandle(const SoundHandle& handle) const {
  if (handle.table != &m_handles || handle.index < 0) return nullptr;
  return SlotArray<SoundInstance>::Get(
      SlotHandle<SoundInstance>{const_cast<SlotArray<SoundInstance>*>(&m_handles),
                                uint32_t(handle.index), uint32_t(handle.serial)});
}

// Stops the records in m_playing at once; those from PlayCueWithRange are left to their owners.
// Stop does not remove records, so the loop's index stays good until UpdateSounds clears them out.
void SoundManager::StopAllSounds() {
  for (uint32_t i = 0; i < m_playing.Count(); ++i) m_playing[i]->Stop(true);
  // Comes after the stops, so the cached voices are dropped once no listed sound should be using
  // them.
  VoiceCache::Instance().Clear();
  m_voiceStreams = 0;
}

bool SoundManager::VoiceBankNames(const char* bank, String* dataName, String* markerName,
                                  String* fileName) const {
  const char* cut = bank ? std::strchr(bank, '_') : nullptr;
  // The split is at the first '_', and both sides must have text: "Game_English" gives "Game" and
  // "English", and "A_B_C" gives "A" and "B_C".
  if (!cut || cut == bank || !cut[1]) return false;
  const String project(bank, int32_t(cut - bank));
  const char* language = cut + 1;
  // The metadata sits under "Audio/", the platform's audio folder without its
  // first element.
  dataName->Format("Audio/SoundBanks/%s_%s/%s_Streaming_%s", project.CStr(), language, language,
                   "Win");
  markerName->Format("Audio/SoundBanks/%s/%s_Streaming_%s", bank, language, "Win");
  fileName->Format("%s%s\\%s_Streaming.fsb", m_kit.mediaPath.CStr(), bank, language);
  return true;
}

// Answers true only when the bank's lines were added. When either metadata part is missing, an
// empty bank is still entered and the answer is false.
bool SoundManager::LoadVoiceBank(const char* bank) {
  if (!m_running || !bank || !*bank) return false;
  String dataName, markerName, fileName;
  if (!VoiceBankNames(bank, &dataName, &markerName, &fileName)) {
    LOG_WARN(kLogCh_Sound,
             "voice bank '%s' not loaded: the name has no '_' between project and "
             "language",
             bank);
    return false;
  }
  VoiceStreams& streams = VoiceStreams::Instance();
  RsRef<AudioWavebankData> data;
  RsRef<AudioWavbankMarkers> markers;
  data.SetName(dataName.CStr());
  markers.SetName(markerName.CStr());
  const AudioWavebankData* waves = data.IsNull() ? nullptr : data.Get();
  const AudioWavbankMarkers* cues = markers.IsNull() ? nullptr : markers.Get();
  bool added = false;
  if (!waves || !cues) {
    // Its lines have no voice; the table still covers every line.
    streams.AddBank(AudioWavebankData(), AudioWavbankMarkers(), fileName.CStr(), LineCode::Count(),
                    nullptr);
    LOG_WARN(kLogCh_Sound, "voice bank '%s': no %s '%s'", bank, waves ? "marker list" : "wave data",
             waves ? markerName.CStr() : dataName.CStr());
  } else {
    String why;
    added = streams.AddBank(*waves, *cues, fileName.CStr(), LineCode::Count(), &why);
    if (!added) LOG_ERROR(kLogCh_Sound, "voice bank '%s' refused: %s", bank, why.CStr());
  }
  // Held only while copied: unloaded once nothing else holds them.
  data = RsRef<AudioWavebankData>();
  markers = RsRef<AudioWavbankMarkers>();
  return added;
}

void SoundManager::UnloadVoiceBanks() {
  if (!m_running) return;
  VoiceCache::Instance().Clear();
  m_voiceStreams = 0;
  VoiceStreams::Instance().Clear();
}

// Ends a sound as if the kit had reported it finished; a stale handle does nothing.
void SoundManager::FinishSound(const SoundHandle& handle) {
  if (SoundInstance* record = ResolveHandle(handle))
    OnSoundEnded(*record, paudio::kCallback_Finished);
}

// Sync points carry no direction, so they work in pairs: the first opens a span and the next
// closes it.
void SoundManager::ToggleBleep(SoundInstance& record) {
  if (record.flags & SoundInstance::kFlag_InBleepSpan) {
    record.flags &= uint16_t(~SoundInstance::kFlag_InBleepSpan);
    m_bleepCount = m_bleepCount > 0 ? m_bleepCount - 1 : 0;
  } else {
    record.flags |= SoundInstance::kFlag_InBleepSpan;
    ++m_bleepCount;
  }
  // The span is counted even while bleeping is off, but the voice is muted only when it is on.
  const bool want = (record.flags & SoundInstance::kFlag_InBleepSpan) && m_bleeping;
  if (want == bool(record.flags & SoundInstance::kFlag_BleepMuted)) return;
  if (want) record.flags |= SoundInstance::kFlag_BleepMuted;
  else record.flags &= uint16_t(~SoundInstance::kFlag_BleepMuted);
  SetMuteState(record);
}

// Runs one shared bleep for all voices: it starts when any voice is inside a span and fades out
// when the last span closes or bleeping is turned off.
void SoundManager::UpdateBleep() {
  SoundInstance* live = m_bleepHandle.Resolve();
  if (live && !live->IsPlaying()) live = nullptr;
  if (m_bleepCount > 0 && m_bleeping) {
    if (!live && m_config.bleepCue.Resolve()) m_bleepHandle = PlayCue(m_config.bleepCue, true);
  } else if (live) {
    live->Stop(false);
    m_bleepHandle = SoundHandle{};
  }
}

// Starts the bleep at volume 0. With no span open, the next UpdateBleep finds it live, fades it
// out and clears the handle.
void SoundManager::StartBleepCue() {
  if (!m_running || !m_config.bleepCue.Resolve()) return;
  m_bleepHandle = PlayCue(m_config.bleepCue, true);
  if (SoundInstance* bleep = m_bleepHandle.Resolve()) bleep->SetVolume(0.f);
}

void SoundManager::UpdateRecentCues(float step) {
  // Names are gathered first and removed afterwards, so the table does not change while its slots
  // are being walked.
  Array<Name> gone(kMem_Temp1);
  for (int32_t i = m_recentCues.NextIndex(-1); i >= 0; i = m_recentCues.NextIndex(i)) {
    auto& entry = m_recentCues.EntryAt(uint32_t(i));
    entry.value -= step;
    if (entry.value <= 0.f) gone.Add(entry.key);
  }
  for (const Name& name : gone) m_recentCues.Remove(name);
}

// Gives each listed record its turn: free the event data of a silent one, run its timer, start or
// stop it by distance, and delete it when nothing is left to wait for.
void SoundManager::UpdateSounds(float step) {
  const int32_t ms = int32_t(step * 1000.f);
  for (uint32_t i = 0; i < m_playing.Count();) {
    SoundInstance& r = *m_playing[i];
    const CueInfo* info = FindCueInfo(r.cue);
    if (!r.sound && (r.flags & SoundInstance::kFlag_UnloadOnSilence) &&
        !(r.flags & SoundInstance::kFlag_DataNotHeld)) {
      // With no kit, no table row or no event to ask about, there is no data to free, so the
      // record is marked as done; otherwise it would wait here for ever.
      if (!m_kit.kit || !info || r.cue.flag || !r.cue.Resolve()) {
        r.flags |= SoundInstance::kFlag_DataNotHeld;
      } else if (const paudio::EventId event = KitTemplate(r.cue, info->properties)) {
        paudio::EventInfo about;
        // Other records may be playing the same event, so its data is freed only when no instance
        // is active.
        const int32_t active =
            m_kit.kit->GetEventInfo(event, &about) == paudio::kOk ? about.activeInstances : 0;
        paudio::GroupId group = 0;
        // An event outside any group has no group data to free.
        if (active == 0 && (m_kit.kit->EventGetParentGroup(event, &group) != paudio::kOk ||
                            m_kit.kit->FreeGroupEventData(group, event, false) == paudio::kOk))
          r.flags |= SoundInstance::kFlag_DataNotHeld;
      }
    }
    if (r.sound || (r.flags & (SoundInstance::kFlag_Keep | SoundInstance::kFlag_Delayed))) {
      r.timer -= ms;
      if (r.timer <= 0) {
        // Cleared before the restart. If the start is refused and the record is not kept, the last
        // test below can then delete it.
        r.flags &= uint16_t(~SoundInstance::kFlag_Delayed);
        const bool keep = (r.flags & SoundInstance::kFlag_Keep) != 0;
        if (r.flags & SoundInstance::kFlag_Positioned) {
          if (!r.sound) {
            // Copied out, as StartSound works on this same record while reading the position
            // through the pointer.
            const vec3 at = r.position;
            StartSound(r.cue, keep, &at, &r);
            if (r.sound) r.SetPosition(at);
          } else if (info && (r.flags & (SoundInstance::kFlag_RetriggerLimit |
                                         SoundInstance::kFlag_CutoffLimit))) {
            const SoundProperties& p = info->properties;
            const vec3 world =
                (r.flags & SoundInstance::kFlag_HeadRelative) ? ToWorld(r.position) : r.position;
            const vec3 d = world - m_listener;
            // A loop stopped here does not lose its Keep flag, so it can start again when a later
            // re-check finds it back within range.
            bool stop = (r.flags & SoundInstance::kFlag_CutoffLimit) &&
                        d.x * d.x + d.y * d.y + d.z * d.z > p.cutoffRadius * p.cutoffRadius;
            if (!stop && (r.flags & SoundInstance::kFlag_RetriggerLimit))
              stop = !AllowRetrigger(world, p, &r);
            if (stop) {
              UnduckCategories(r.duckId);
              r.duckId = -1;
              KitStop(r, false);
            }
          }
          // Reset whatever happened, so distance is tested once per re-check interval and not on
          // each step.
          r.timer = NextRecheckTime();
        } else if (!r.sound) {
          StartSound(r.cue, keep, nullptr, &r);
        }
      }
    }
    // Silent, with no wish to return and no event data still to free: only then is the record
    // deleted.
    if (!r.sound && !(r.flags & (SoundInstance::kFlag_Keep | SoundInstance::kFlag_Delayed)) &&
        (!(r.flags & SoundInstance::kFlag_UnloadOnSilence) ||
         (r.flags & SoundInstance::kFlag_DataNotHeld))) {
      DeleteRecord(&r);
      // The last record takes the freed place and the index does not advance, so the moved record
      // still gets its turn in this pass. The order of m_playing is not kept.
      m_playing[i] = m_playing[m_playing.Count() - 1];
      m_playing.RemoveAt(m_playing.Count() - 1);
      continue;
    }
    ++i;
  }
}

// Group unloads and the voice cache run each frame; everything else runs once the step timer has
// fallen below zero.
void SoundManager::Update(float frameTime) {
  UpdatePendingGroupUnloads(frameTime);
  if (m_running) VoiceCache::Instance().Update(VoiceCache::NowMs());
  m_stepTimer -= frameTime;
  if (m_stepTimer >= 0.f) return;
  // The time since the last step: at least one step's length.
  const float step = kStepTime - m_stepTimer;
  m_stepTimer = kStepTime;
  m_lastStep = step;
  ++m_stepCount;
  // The bleep is decided before UpdateSounds, so a bleep that has just been stopped is handled in
  // the same step.
  UpdateDucking(step);
  MusicPlayer::Instance().Update(step);
  UpdateBleep();
  UpdateSounds(step);
  UpdateRecentCues(step);
  UpdateFilterEnvelopes(step);
  if (m_running && m_kit.kit) {
    // Comes after the manager's own changes, so the kit works on this step's starts, stops and
    // values.
    m_kit.kit->Update();
    // Runs last, so it reads the channels as they stand after the kit's update, including those
    // just opened.
    UpdateDistanceFilters();
  }
}

uint32_t SoundManager::LiveInstanceCount() const { return m_handles.LiveCount(); }
