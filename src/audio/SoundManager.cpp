#include "audio/SoundManager.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "platform/Time.h"
#include "resources/RsRef.h"

bool SoundCue::Resolve() {
  if (eventIndex >= 0) return true;
  if (name.IsEmpty()) return false;
  eventIndex = SoundManager::Instance().FindCueIndex(name);
  return eventIndex >= 0;
}

int32_t SoundCue::FindParameter(const Name& parameter) {
  if (!Resolve() || flag != 0) return -1;
  const SoundManager::CueInfo* info = SoundManager::Instance().FindCueInfo(*this);
  if (!info || info->simple) return -1;
  for (const SoundManager::Parameter& p : info->parameters)
    if (p.name == parameter) return p.index;
  return -1;
}

float SoundCue::GetLength() {
  const SoundManager::CueInfo* info = SoundManager::Instance().FindCueInfo(*this);
  return info ? info->properties.duration : 0.f;
}

SoundInstance* SoundHandle::Resolve() const {
  return SoundManager::Instance().ResolveHandle(*this);
}

void SoundHandle::Stop(bool immediate) {
  if (SoundInstance* instance = Resolve()) instance->Stop(immediate);
  *this = SoundHandle{};
}

void SoundHandle::SetPosition(float x, float y, float z) const {
  if (SoundInstance* instance = Resolve()) instance->SetPosition(vec3{x, y, z});
}

SoundInstance::~SoundInstance() {
  if (IsPlaying()) Stop(true);
  delete kit;
}

void SoundInstance::SetPosition(vec3 p) {
  if (!(flags & kFlag_Positioned)) return;
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
    LOG_WARN(kLogCh_Sound, "sound '%s': position is not finite, kept", cue.CStr());
    return;
  }
  position = p;
  if (kit)
    SoundManager::Instance().RecordKitCall("position %u %g %g %g", kit->id, double(p.x),
                                           double(p.y), double(p.z));
}

void SoundInstance::Stop(bool immediate) {
  flags &= ~(kFlag_Playing | kFlag_Started);
  SoundManager::Instance().UnduckCategories(duckingId);
  duckingId = -1;
  if (!kit || kit->stopped) return;
  // A channel has no fade: it always stops at once.
  const bool now = immediate || (flags & kFlag_Simple);
  if (now) kit->stopped = true;
  SoundManager::Instance().RecordKitCall("stop %u %s", kit->id, now ? "immediate" : "fade");
}

void SoundInstance::SetMute(bool mute) {
  if (bool(flags & kFlag_Muted) == mute) return;
  flags = mute ? (flags | kFlag_Muted) : (flags & ~kFlag_Muted);
  if (!kit) return;
  kit->muted = mute;
  SoundManager::Instance().RecordKitCall(
      "mute %u %s %s", kit->id, (flags & kFlag_Simple) ? "channel" : "event", mute ? "on" : "off");
}

bool SoundInstance::SetParameter(int32_t index, float value) {
  if (!kit || (flags & kFlag_Simple) || index < 0) return false;
  SoundManager::Instance().RecordKitCall("parameter %u %d %g", kit->id, index, double(value));
  return true;
}

SoundManager& SoundManager::Instance() {
  static SoundManager manager;
  return manager;
}

void SoundManager::Init() { m_running = true; }

bool SoundManager::Init(const SoundConfig& config, const paudio::KitOptions& options) {
  m_config = config;
  m_kit = StartSoundKit(config, options);
  m_running = m_kit.kit != nullptr;
  return m_running;
}

void SoundManager::Shutdown() {
  StopAllSounds();
  StopRecording();
  StopSoundKit(&m_kit);
  m_reverbs.Free();
  m_stepTimer = m_lastStep = 0.f;
  m_stepCount = 0;
  m_listenerUp = vec3{0.f, 1.f, 0.f};
  m_listenerForward = vec3{0.f, 0.f, 1.f};
  m_listenerRight = vec3{-1.f, 0.f, 0.f};
  for (Slot& slot : m_slots) {
    delete slot.instance;
    slot.instance = nullptr;
  }
  m_slots.Free();
  m_cues.Free();
  m_groups.Free();
  m_pendingUnloads.Free();
  m_kitCalls.Free();
  m_running = false;
  m_kitFailing = false;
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

void SoundManager::AddCue(const Name& name, float range, const Name* parameters, int count,
                          bool simple, bool keepSilent) {
  const int32_t existing = FindCueIndex(name);
  CueInfo* info = existing >= 0 ? &m_cues[uint32_t(existing)] : m_cues.AddDefault();
  info->name = name;
  info->range = range;
  info->simple = simple;
  info->keepSilent = keepSilent;
  info->parameters.Clear();
  for (int i = 0; i < count; ++i) info->parameters.Add(Parameter{parameters[i], i});
}

int32_t SoundManager::FindCueIndex(const Name& name) const {
  for (uint32_t i = 0; i < m_cues.Count(); ++i)
    if (m_cues[i].name == name) return int32_t(i);
  return -1;
}

const SoundManager::CueInfo* SoundManager::FindCueInfo(const SoundCue& cue) const {
  const int32_t i = FindCueIndex(cue.name);
  return i >= 0 ? &m_cues[uint32_t(i)] : nullptr;
}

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

bool SoundManager::LoadSoundGroup(SoundGroup& group) {
  RecordKitCall("load %s", group.name.CStr());
  if (m_kitFailing || (m_kit.kit && group.project >= 0 && !KitGroup(group, true))) {
    LOG_WARN(kLogCh_Sound, "sound group '%s' did not load", group.name.CStr());
    return false;
  }
  group.loaded = true;
  return true;
}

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
  if (group->refCount == 0 && m_running) LoadSoundGroup(*group);
  ++group->refCount;
  return true;
}

void SoundManager::UnloadGroup(const Name& name) {
  SoundGroup* group = name.IsEmpty() ? nullptr : FindSoundGroup(name);
  if (!group || group->refCount <= 0) return;
  if (--group->refCount == 0) m_pendingUnloads.Add(PendingUnload{*group, kUnloadDelay});
}

void SoundManager::UnloadPendingGroups(bool wait) {
  for (uint32_t i = 0; i < m_pendingUnloads.Count();) {
    SoundGroup& group = m_pendingUnloads[i].group;
    m_pendingUnloads[i].delay = 0.f;
    bool done = !m_running || UnloadSoundGroup(group);
    if (done && wait && m_kit.kit && group.project >= 0)
      if (const paudio::GroupId id = KitGroup(group, false))
        m_kit.kit->FreeGroupEventData(id, 0, true);
    if (done) {
      m_pendingUnloads.RemoveAt(i);
      continue;
    }
    ++i;
  }
}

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
    StopRecording();
    return false;
  }
  return true;
}

void SoundManager::StopRecording() {
  if (!m_kit.kit) return;
  if (m_recordChannel) m_kit.kit->ChannelStop(m_recordChannel);
  if (m_recordSound) {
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

String SoundManager::ProgrammerReportName(const char* project) {
  String name;
  if (project && *project) name.Format("Audio/Soundbanks/%s/%s_%s", project, project, "Win");
  return name;
}

bool SoundManager::LoadProject(const char* project) {
  if (!m_running || !m_kit.kit || !project || !*project) return false;
  char path[260];
  std::snprintf(path, sizeof path, "%s/%s.fev", project, project);
  paudio::ProjectLoadInfo info;
  info.key = m_config.ProjectKey();
  paudio::ProjectId id = 0;
  if (std::strlen(m_config.ProjectKey()) != paudio::kProjectKeyLength ||
      m_kit.kit->LoadProject(path, info, &id) != paudio::kOk) {
    LOG_ERROR(kLogCh_Sound, "event project '%s' not loaded: %s", project,
              m_kit.kit->LastError().c_str());
    return false;
  }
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

void SoundManager::RegisterProgrammerReport(const AudioProgrammerReport& report, int32_t project) {
  for (const SoundProperties& p : report.events) {
    // Parameters in the order of their indices, as the table keeps them.
    Array<Name> names(kMem_Temp1);
    for (int32_t slot = p.params.NextIndex(-1); slot >= 0; slot = p.params.NextIndex(slot)) {
      const auto& entry = p.params.EntryAt(uint32_t(slot));
      if (entry.value < 0 || entry.value > 255) continue;
      while (names.Count() <= uint32_t(entry.value)) names.Add(Name());
      names[uint32_t(entry.value)] = entry.key;
    }
    AddCue(p.name, p.cutoffRadius > 0.f ? p.cutoffRadius : 0.f, names.Data(), int(names.Count()),
           false, true);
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

SoundKitObject* SoundManager::NewKitObject() {
  SoundKitObject* kit = new (kMem_Sound) SoundKitObject;
  kit->id = m_nextKitId++;
  return kit;
}

SoundHandle SoundManager::PlayCueAt(SoundCue& cue, vec3 position, bool keepSilent,
                                    const float* parameters) {
  if (!m_running || !cue.Resolve()) return SoundHandle{};
  const CueInfo* info = FindCueInfo(cue);
  if (!info) return SoundHandle{};
  if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) {
    LOG_WARN(kLogCh_Sound, "cue '%s' not started: position is not finite", cue.name.CStr());
    return SoundHandle{};
  }
  const float distance = vec3::Distance(position, m_listener);
  const bool inRange = info->range <= 0.f || distance <= info->range;
  // The cue's own setting has the last word on silent instances.
  if (!inRange && !(keepSilent && info->keepSilent)) return SoundHandle{};

  SoundInstance* instance = new (kMem_Sound) SoundInstance;
  instance->flags =
      SoundInstance::kFlag_Playing | SoundInstance::kFlag_Started | SoundInstance::kFlag_Positioned;
  if (info->simple) instance->flags |= SoundInstance::kFlag_Simple;
  instance->cue = cue.name;
  instance->position = position;
  if (inRange) {
    instance->kit = NewKitObject();
    RecordKitCall("play %u %s %g %g %g", instance->kit->id, cue.name.CStr(), double(position.x),
                  double(position.y), double(position.z));
    if (parameters)
      for (uint32_t p = 0; p < info->parameters.Count(); ++p)
        instance->SetParameter(info->parameters[p].index, parameters[p]);
  }

  // The first free slot, so handles stay small; its serial tells old handles apart.
  uint32_t index = 0;
  while (index < m_slots.Count() && m_slots[index].instance) ++index;
  if (index == m_slots.Count()) m_slots.AddDefault();
  Slot& slot = m_slots[index];
  slot.instance = instance;
  slot.serial = (slot.serial + 1) & 0x7fffffff;
  return SoundHandle{this, int32_t(index), slot.serial};
}

SoundInstance* SoundManager::PlayCueWithRange(SoundCue& cue, vec3 position, float minDistance,
                                              float maxDistance) {
  if (!m_running || cue.name.IsEmpty() || !cue.Resolve()) return nullptr;
  const CueInfo* info = FindCueInfo(cue);
  if (!info) return nullptr;
  SoundInstance* instance = new (kMem_Sound) SoundInstance;
  instance->flags =
      SoundInstance::kFlag_Playing | SoundInstance::kFlag_Started | SoundInstance::kFlag_Positioned;
  if (info->simple) instance->flags |= SoundInstance::kFlag_Simple;
  instance->cue = cue.name;
  instance->position = position;
  instance->minDistance = minDistance;
  instance->maxDistance = maxDistance;
  instance->kit = NewKitObject();
  RecordKitCall("play %u %s %g %g %g range %g %g", instance->kit->id, cue.name.CStr(),
                double(position.x), double(position.y), double(position.z), double(minDistance),
                double(maxDistance));
  return instance;
}

SoundInstance* SoundManager::ResolveHandle(const SoundHandle& handle) const {
  if (handle.table != this || handle.index < 0 || uint32_t(handle.index) >= m_slots.Count())
    return nullptr;
  const Slot& slot = m_slots[uint32_t(handle.index)];
  return slot.serial == (handle.serial & 0x7fffffff) ? slot.instance : nullptr;
}

void SoundManager::StopAllSounds() {
  for (Slot& slot : m_slots)
    if (slot.instance && slot.instance->IsPlaying()) slot.instance->Stop(true);
}

void SoundManager::UnduckCategories(int32_t duckingId) {
  if (duckingId >= 0) RecordKitCall("unduck %d", duckingId);
}

void SoundManager::FinishSound(const SoundHandle& handle) {
  if (SoundInstance* instance = ResolveHandle(handle)) {
    instance->flags &= ~(SoundInstance::kFlag_Playing | SoundInstance::kFlag_Started);
    if (instance->kit) instance->kit->stopped = true;
  }
}

void SoundManager::Update(float frameTime) {
  UpdatePendingGroupUnloads(frameTime);
  m_stepTimer -= frameTime;
  if (m_stepTimer < 0.f) {
    // The time since the last step: at least one step's length.
    m_lastStep = kStepTime - m_stepTimer;
    m_stepTimer = kStepTime;
    ++m_stepCount;
    if (m_running && m_kit.kit) m_kit.kit->Update();
  }
  // Ended sounds leave the table; their handles stop resolving.
  for (Slot& slot : m_slots)
    if (slot.instance && !slot.instance->IsPlaying()) {
      delete slot.instance;
      slot.instance = nullptr;
    }
}

uint32_t SoundManager::LiveInstanceCount() const {
  uint32_t n = 0;
  for (const Slot& slot : m_slots) n += slot.instance ? 1u : 0u;
  return n;
}
