/*
 * Loads event projects and sound banks, then plays events, loose sounds and recordings through one
 * software mixer, handing the caller plain numeric ids. Calls take one lock, look their ids up in
 * maps, check the numbers and pass the work to the mixer. With the SDL backend a mixer thread
 * renders blocks into a ring that the SDL callback drains; otherwise the caller pulls samples with
 * RenderOffline. Mixer events wait until Update, which runs the user callbacks unlocked and then
 * retires finished instances. Create sets up the master category first, Init must succeed before
 * LoadProject, and Release ends the object.
 */
#include "platform/audio/AudioKit.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/File.h"
#include "platform/audio/AudioFormats.h"
#include "platform/audio/AudioMixer.h"

namespace paudio {
namespace {

// Ring length in stereo frames. It holds 16 blocks of kThreadBlock frames (16 × 512 = 8192). A
// longer ring rides out longer stalls of the mixer thread but delays every change in the mix by as
// much.
constexpr uint32_t kRingFrames = 8192;
// Frames rendered in one hold of the lock by the mixer thread. Larger blocks make other callers
// wait longer for the lock.
constexpr uint32_t kThreadBlock = 512;

// Through the platform's file layer: bank paths of the game's data mix both
// separators and were named on a case-blind file system.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
  // Returns true for an empty file, with an empty vector, so the format readers must reject a size
  // of 0 themselves. When the file cannot be opened, the vector keeps its old contents.
  const platform::file::Handle f = platform::file::Open(path.c_str(), platform::file::kOpenExisting,
                                                        platform::file::kAccessRead);
  if (f == platform::file::kInvalidHandle) return false;
  out->clear();
  uint8_t chunk[65536];
  int64_t offset = 0, n;
  // ReadAt may return less than a full chunk, so the offset moves by what was read, not by the
  // chunk size. The loop ends on 0 at the end of the file or on a negative value for a failed
  // read.
  while ((n = platform::file::ReadAt(f, chunk, sizeof chunk, offset)) > 0) {
    out->insert(out->end(), chunk, chunk + n);
    offset += n;
  }
  platform::file::Close(f);
  // Only a clean end counts as success. After a read error the vector holds the part read so far,
  // which callers drop.
  return n == 0;
}

// One loaded project with its decoded bank. It lives on the heap behind a unique_ptr and is not
// erased while the kit lives, because event definitions keep raw pointers into its data.
struct ProjectObj {
  int32_t index = -1;
  Project data;
  std::vector<std::shared_ptr<SoundData>> bank;
  std::vector<GroupId> groupIds;   // by group index
  std::vector<int32_t> eventDefs;  // by event index: index into m_defs
  // The bank's sub-sounds as sound objects: a layer's channel answers its
  // sync points and length through them.
  std::vector<SoundId> bankSounds;
};
// Ties a group id to its place in the group list of one project. The cached flag records a request
// only: samples are decoded in LoadProject whatever it says.
struct GroupObj {
  ProjectId project = 0;
  int32_t index = -1;
  bool cached = false;
};
// An event as the project defines it, plus the ids of its live instances. The template id stands
// for the definition itself and can be asked about but not started; starting needs an instance id
// from EventFor.
struct EventDef {
  ProjectId project = 0;
  int32_t eventIndex = -1;
  int32_t systemId = -1;
  EventId templateId = 0;
  CategoryId category = 0;
  // Borrowed from the events vector inside the ProjectObj. That vector must not be resized or
  // replaced after loading.
  const ProjectEvent* def = nullptr;
  std::vector<EventId> instances;
};
// A mixing category shared by all projects that name it. The volume is the clamped value last set
// through CategorySetVolume and is what CategoryGetVolume answers.
struct CategoryObj {
  std::string name;
  BusId bus = 0;
  float volume = 1.f;
};
// A user callback waiting for Update. Function and user pointer are copied in, so running it needs
// no lookup and no lock.
struct PendingCallback {
  EventId event;
  int kind;
  EventCallback callback;
  void* user;
};

// Public calls take m_lock themselves. Private helpers such as Fail, Trace, NewId, EventFor and
// the lookups expect it to be held already, and since the mutex is not recursive they must not
// call a public method. StartOutput and StopOutput are different: they run without the lock,
// because the threads they start or wait for take it.
class Kit final : public EventSystem {
 public:
  explicit Kit(const KitOptions& options) : m_options(options) {}
  ~Kit() override { StopOutput(); }

  Result PoolMemory(void* block, size_t size) override {
    std::lock_guard lock(m_lock);
    Trace("pool memory %zu", size);
    if (!block || size == 0) return Fail("pool memory: no block");
    m_poolBytes = size;
    return kOk;
  }
  Result SetAdvancedSettings(const AdvancedSettings& s) override {
    std::lock_guard lock(m_lock);
    Trace("advanced settings mpeg %d adpcm %d xma %d", s.mpegCodecs, s.adpcmCodecs, s.xmaCodecs);
    if (s.size != 80) return Fail("advanced settings: record size %u is not 80", s.size);
    m_advanced = s;
    return kOk;
  }
  Result SetNoSoundOutput() override {
    std::lock_guard lock(m_lock);
    Trace("output nosound");
    // Read by Init when it decides whether to open a device, so it has to be set before that.
    m_noSound = true;
    return kOk;
  }
  Result GetDriverCount(int* count) override {
    std::lock_guard lock(m_lock);
    Trace("driver count");
    *count = DriverCount();
    return kOk;
  }
  Result GetDriverCaps(int driver, uint32_t* caps, int* speakerMode) override {
    std::lock_guard lock(m_lock);
    Trace("driver caps %d", driver);
    if (driver < 0 || driver >= DriverCount()) return Fail("driver %d does not exist", driver);
    *caps = m_options.backend == Backend::Sdl ? 0 : m_options.driverCaps;
    *speakerMode = m_options.backend == Backend::Sdl ? 2 : m_options.driverSpeakerMode;
    return kOk;
  }
  Result GetDriverName(int driver, char* name, int size) override {
    std::lock_guard lock(m_lock);
    Trace("driver name %d", driver);
    // The size must be positive because snprintf needs room for the terminator. A longer name is
    // cut to size - 1 characters.
    if (driver < 0 || driver >= DriverCount() || size <= 0)
      return Fail("driver %d does not exist", driver);
    std::string text = m_options.driverName;
    if (m_options.backend == Backend::Sdl) {
      // SDL can answer null for an index DriverCount allows, as that count may be fixed at 1
      // without a device list. The name of the audio driver then stands in, and last the word SDL.
      const char* sdl = SDL_GetAudioDeviceName(driver, 0);
      text = sdl ? sdl : (SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "SDL");
    }
    std::snprintf(name, size_t(size), "%s", text.c_str());
    return kOk;
  }
  Result SetSpeakerMode(int mode) override {
    std::lock_guard lock(m_lock);
    Trace("speaker mode %d", mode);
    if (mode < 0) return Fail("speaker mode %d", mode);
    m_speakerMode = mode;
    return kOk;
  }
  Result SetDspBuffer(int length, int count) override {
    std::lock_guard lock(m_lock);
    Trace("dsp buffer %d %d", length, count);
    if (length <= 0 || count <= 0) return Fail("dsp buffer %d x %d", length, count);
    return kOk;
  }
  Result GetSoftwareFormat(SoftwareFormat* format) override {
    std::lock_guard lock(m_lock);
    Trace("get software format");
    *format = m_format;
    return kOk;
  }
  Result SetSoftwareFormat(const SoftwareFormat& f) override {
    std::lock_guard lock(m_lock);
    Trace("software format %d %d %d %d %d", f.rate, f.sampleFormat, f.outputChannels,
          f.maxInputChannels, f.resampler);
    if (f.rate <= 0 || f.rate > int(kMaxRate)) return Fail("software format rate %d", f.rate);
    m_format = f;
    return kOk;
  }
  Result Init(int channels, uint32_t initFlags, uint32_t eventFlags) override {
    std::unique_lock lock(m_lock);
    Trace("init %d %u %u", channels, initFlags, eventFlags);
    if (m_initialised) return Fail("init: already running");
    if (channels <= 0) return Fail("init: %d channels", channels);
    // Counts down one simulated buffer failure for each otherwise valid call. With a value of 2,
    // the first two calls return kErr_OutputBuffer and the third goes on. The kit stays
    // uninitialised meanwhile, so the caller can call Init again with other settings.
    if (m_options.failInitWithBufferError > 0) {
      --m_options.failInitWithBufferError;
      m_lastError = "init: the output could not create its buffer";
      return kErr_OutputBuffer;
    }
    m_mixer.SetMaxVoices(uint32_t(channels));
    // Without a usable device, as with SDL's dummy driver, Init still succeeds. No mixer thread
    // starts then, and RenderOffline remains the way to get samples.
    if (m_options.backend == Backend::Sdl && !m_noSound && DriverCount() > 0) {
      lock.unlock();
      if (!StartOutput()) {
        m_lastError = "init: the output could not create its buffer";
        return kErr_OutputBuffer;
      }
      lock.lock();
    }
    m_initialised = true;
    return kOk;
  }
  Result SetMediaPath(const char* path) override {
    std::lock_guard lock(m_lock);
    Trace("media path %s", path ? path : "(null)");
    if (!path || !*path) return Fail("media path is empty");
    // Joined to file names as it stands, with no separator added. A media path of data/ and a name
    // of a.fsb give data/a.fsb, so the path must end in its own separator.
    m_mediaPath = path;
    return kOk;
  }
  Result Set3DSettings(float doppler, float distanceFactor, float rolloff) override {
    std::lock_guard lock(m_lock);
    Trace("3d settings %g %g %g", double(doppler), double(distanceFactor), double(rolloff));
    if (!std::isfinite(doppler) || !std::isfinite(distanceFactor) || distanceFactor <= 0.f ||
        !std::isfinite(rolloff))
      return Fail("3d settings not finite");
    m_mixer.SetDopplerScale(doppler);
    return kOk;
  }
  Result Set3DSpeakerPosition(int speaker, float x, float y, bool active) override {
    std::lock_guard lock(m_lock);
    Trace("speaker position %d %g %g %s", speaker, double(x), double(y), active ? "on" : "off");
    if (speaker < 0 || speaker > 7) return Fail("speaker %d", speaker);
    return kOk;
  }
  Result SetStreamBuffer(uint32_t size, uint32_t unit) override {
    std::lock_guard lock(m_lock);
    Trace("stream buffer %u %u", size, unit);
    return size ? kOk : Fail("stream buffer 0");
  }

  // Runs in three steps: collect under the lock, call back without it, then clean up under it
  // again. Finished instances are released last, so an event id is still valid while its finished
  // callback runs. The kit is used again after the callbacks, so a callback must not call Release.
  Result Update() override {
    std::vector<PendingCallback> callbacks;
    std::vector<MixerEvent> events;
    {
      std::lock_guard lock(m_lock);
      Trace("update");
      // Mixer events are queued before the swap, so they go out in this same pass, behind
      // callbacks queued earlier by EventStart. Whatever a callback queues lands in the emptied
      // m_callbacks and waits for the next Update.
      m_mixer.TakeEvents(&events);
      for (const MixerEvent& e : events) QueueMixerEvent(e);
      callbacks.swap(m_callbacks);
    }
    // Callbacks run unlocked: they call back into the kit.
    for (const PendingCallback& c : callbacks) {
      // Reset for each callback. The value is read back only for kCallback_SoundDefCreate, where
      // the user stores the sound to play. Left at 0 it names no sound, since ids start at 1, and
      // StartProgrammerSound stops the event.
      SoundId sound = 0;
      c.callback(c.event, c.kind, &sound, c.user);
      if (c.kind == kCallback_SoundDefCreate) {
        std::lock_guard lock(m_lock);
        StartProgrammerSound(c.event, sound);
      }
    }
    std::lock_guard lock(m_lock);
    for (EventId id : m_finished) ReleaseInstance(id);
    m_finished.clear();
    return kOk;
  }

  // Deletes the object, so the pointer is dead afterwards. The destructor calls StopOutput a
  // second time, which finds its flags cleared and does nothing.
  Result Release() override {
    StopOutput();
    delete this;
    return kOk;
  }

  // Reads project and bank, checks them against each other and decodes every sub-sound before any
  // id is made. A failure at any of these points therefore leaves no project, group, event or
  // sound behind in the maps. The work is synchronous and holds the lock, so the mixer thread
  // cannot render meanwhile.
  Result LoadProject(const char* path, const ProjectLoadInfo& info, ProjectId* out) override {
    std::lock_guard lock(m_lock);
    Trace("load project %s", path ? path : "(null)");
    if (!m_initialised) return Fail("load project: kit not running");
    // ReadProject takes the key as a bare pointer and needs kProjectKeyLength characters, so a
    // shorter one is refused here. Characters past the tenth do not fail the check.
    if (!path || info.size != 24 || !info.key || std::strlen(info.key) < kProjectKeyLength)
      return Fail("load project: bad load record");
    const std::string file = m_mediaPath + path;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, &bytes)) return Fail("%s: cannot be read", file.c_str());
    auto project = std::make_unique<ProjectObj>();
    std::string error;
    if (!ReadProject(bytes.data(), bytes.size(), info.key, &project->data, &error))
      return Fail("%s: %s", file.c_str(), error.c_str());
    // The bank sits beside the project.
    std::string bankFile = file.substr(0, file.find_last_of('/') + 1) + project->data.bank + ".fsb";
    // The folder comes from the project's own path: data/snd/game.fev with a bank named fx gives
    // data/snd/fx.fsb. With no slash find_last_of returns npos, npos + 1 wraps to 0, and the
    // folder part is empty.
    Bank bank;
    if (!ReadWholeFile(bankFile, &bytes)) return Fail("%s: cannot be read", bankFile.c_str());
    // The cross-check lets later code index the project's bank by a layer's sub-sound without
    // testing the range again.
    if (!ReadBank(bytes.data(), bytes.size(), &bank, &error) ||
        !CheckProjectAgainstBank(project->data, bank, &error))
      return Fail("%s: %s", bankFile.c_str(), error.c_str());
    for (const SubSound& s : bank.sounds) {
      auto data = std::make_shared<SoundData>();
      if (!DecodeSubSound(s, &data->pcm, &error))
        return Fail("%s: %s", bankFile.c_str(), error.c_str());
      data->rate = s.rate;
      data->channels = s.channels;
      data->frames = s.frames;
      data->loopStart = s.loopStart;
      data->loopEnd = s.loopEnd;
      data->syncMs = s.syncMs;
      // Counts decoded float samples, not file bytes: one second of stereo at 48000 Hz is 96000
      // floats, or 384000 bytes.
      m_memory += uint32_t(data->pcm.size() * sizeof(float));
      project->bank.push_back(std::move(data));
    }
    // Projects are told apart by the name stored inside the file, not by the path they were loaded
    // from.
    for (const auto& [id, p] : m_projects)
      if (p->data.name == project->data.name) return Fail("project %s is loaded already", path);
    // Projects are never removed, so the map's size is the next free index: 0 for the first, 1 for
    // the second.
    project->index = int32_t(m_projects.size());
    // These sound objects share the samples the project's bank holds, so NewSound adds nothing to
    // the memory count. They let a playing layer report a sound id that the sound calls
    // understand.
    for (const auto& data : project->bank) {
      SoundId sid = 0;
      NewSound(data, 0, &sid);
      project->bankSounds.push_back(sid);
    }
    // Groups and definitions carry this id before m_projects has an entry for it. The lock is held
    // until the entry is made, so no other call can see the gap.
    const ProjectId pid = NewId();
    for (size_t g = 0; g < project->data.groups.size(); ++g) {
      const GroupId gid = NewId();
      m_groups[gid] = GroupObj{pid, int32_t(g), false};
      project->groupIds.push_back(gid);
    }
    // Every category the project names is there, whether or not an event uses it.
    for (size_t c = 0; c < project->data.categories.size(); ++c)
      CategoryFor(project->data, int32_t(c));
    for (size_t e = 0; e < project->data.events.size(); ++e) {
      const ProjectEvent& def = project->data.events[e];
      EventDef d;
      d.project = pid;
      d.eventIndex = int32_t(e);
      // System ids run on across projects. If the first project has 10 events they are 0 to 9, and
      // the second project's events start at 10. The id doubles as the index into m_defs, so
      // entries must not be removed or reordered.
      d.systemId = int32_t(m_defs.size());
      d.templateId = NewId();
      // Still valid after the project is moved into the map below, because moving the unique_ptr
      // does not move the ProjectObj it owns.
      d.def = &def;
      d.category = CategoryFor(project->data, def.category);
      m_templates[d.templateId] = int32_t(m_defs.size());
      project->eventDefs.push_back(int32_t(m_defs.size()));
      m_defs.push_back(d);
    }
    m_projects[pid] = std::move(project);
    *out = pid;
    return kOk;
  }
  Result GetProjectInfo(ProjectId project, ProjectInfo* info) override {
    std::lock_guard lock(m_lock);
    Trace("project info %u", project);
    auto it = m_projects.find(project);
    if (it == m_projects.end()) return Fail("project info: no project %u", project);
    info->index = it->second->index;
    info->name = it->second->data.name;
    info->numEvents = int32_t(it->second->data.events.size());
    info->numGroups = int32_t(it->second->data.groups.size());
    return kOk;
  }
  Result GetProjectByIndex(int index, ProjectId* out) override {
    std::lock_guard lock(m_lock);
    Trace("project by index %d", index);
    for (const auto& [id, p] : m_projects)
      if (p->index == index) {
        *out = id;
        return kOk;
      }
    return Fail("no project of index %d", index);
  }
  // The parent is a project id when isProject is set and a group id otherwise. For a group, the
  // project is found through it, and only its direct children are counted.
  Result GetGroupByIndex(uint32_t parent, bool isProject, int index, bool cacheEvents,
                         GroupId* out) override {
    std::lock_guard lock(m_lock);
    Trace("group by index %u %d %s", parent, index, cacheEvents ? "cache" : "nocache");
    ProjectId pid = parent;
    int32_t parentGroup = -1;
    if (!isProject) {
      auto g = m_groups.find(parent);
      if (g == m_groups.end()) return Fail("group by index: no group %u", parent);
      pid = g->second.project;
      parentGroup = g->second.index;
    }
    auto p = m_projects.find(pid);
    if (p == m_projects.end()) return Fail("group by index: no project %u", pid);
    int n = 0;
    // Children are numbered in file order, and the count rises only on a matching parent because
    // && tests that first. With groups A (parent -1), B (parent 0) and C (parent -1), index 1
    // under the project is C. A negative index matches nothing and fails.
    for (size_t g = 0; g < p->second->data.groups.size(); ++g)
      if (p->second->data.groups[g].parent == parentGroup && n++ == index) {
        const GroupId gid = p->second->groupIds[g];
        if (cacheEvents) m_groups[gid].cached = true;
        *out = gid;
        return kOk;
      }
    return Fail("group by index: %d is past the children", index);
  }
  Result GetGroupState(GroupId group, uint32_t* state) override {
    std::lock_guard lock(m_lock);
    Trace("group state %u", group);
    if (!m_groups.count(group)) return Fail("group state: no group %u", group);
    *state = 0;  // loads are synchronous: never kGroupState_Loading
    return kOk;
  }
  // With an event id this only answers whether that event is idle, failing while any instance
  // plays. With event 0 it clears the group's cached mark. Neither path frees samples, which
  // belong to the project.
  Result FreeGroupEventData(GroupId group, EventId event, bool wait) override {
    std::lock_guard lock(m_lock);
    Trace("free group data %u %u %s", group, event, wait ? "wait" : "nowait");
    auto g = m_groups.find(group);
    if (g == m_groups.end()) return Fail("free group data: no group %u", group);
    if (event) {
      // The event's template or one of its instances.
      const int32_t t = TemplateIndex(event);
      const EventDef* d = t >= 0 ? &m_defs[size_t(t)] : DefOf(event);
      if (!d) return Fail("free group data: no event %u", event);
      for (EventId i : d->instances)
        if (m_mixer.InstancePlaying(i)) return Fail("free group data: event %u plays", event);
      return kOk;
    }
    g->second.cached = false;
    return kOk;
  }
  Result SetListener(int listener, vec3k p, vec3k v, vec3k f, vec3k u) override {
    std::lock_guard lock(m_lock);
    Trace("listener %d %g %g %g fwd %g %g %g up %g %g %g", listener, double(p.x), double(p.y),
          double(p.z), double(f.x), double(f.y), double(f.z), double(u.x), double(u.y),
          double(u.z));
    if (listener != 0) return Fail("listener %d", listener);
    if (!Finite(p) || !Finite(v) || !Finite(f) || !Finite(u)) return Fail("listener not finite");
    m_mixer.SetListener(p, v, f, u);
    return kOk;
  }

  Result GetEventBySystemId(int32_t systemId, uint32_t mode, EventId* out) override {
    std::lock_guard lock(m_lock);
    Trace("event by system id %d mode %u", systemId, mode);
    if (systemId < 0 || size_t(systemId) >= m_defs.size())
      return Fail("no event of system id %d", systemId);
    return EventFor(systemId, mode, out);
  }
  Result GetProjectEvent(ProjectId project, int32_t id, uint32_t mode, EventId* out) override {
    std::lock_guard lock(m_lock);
    Trace("project event %u %d mode %u", project, id, mode);
    auto p = m_projects.find(project);
    if (p == m_projects.end()) return Fail("project event: no project %u", project);
    // The id here is the one stored in the project file, unlike the system id, so it has to be
    // searched for. The first match wins, and eventDefs turns its position into an index into
    // m_defs.
    for (size_t e = 0; e < p->second->data.events.size(); ++e)
      if (p->second->data.events[e].id == id) return EventFor(p->second->eventDefs[e], mode, out);
    return Fail("project %s has no event %d", p->second->data.name.c_str(), id);
  }
  // Accepts a template id or an instance id. On entry instanceCount is the room in the caller's
  // array and on return the number of ids written, so it must be set before each call.
  Result GetEventInfo(EventId event, EventInfo* info) override {
    std::lock_guard lock(m_lock);
    Trace("event info %u", event);
    const int32_t t = TemplateIndex(event);
    const EventDef* d = t >= 0 ? &m_defs[size_t(t)] : DefOf(event);
    if (!d) return Fail("event info: no event %u", event);
    info->systemId = d->systemId;
    info->activeInstances = 0;
    // Taken before instanceCount is overwritten below. With five instances playing and room for
    // three, activeInstances becomes 5 and instanceCount 3. Negative room or a null array writes
    // no ids.
    int32_t room = std::min<int32_t>(info->instanceCount, int32_t(kMaxInfoInstances));
    int32_t written = 0;
    for (EventId i : d->instances)
      if (m_mixer.InstancePlaying(i)) {
        ++info->activeInstances;
        if (info->instances && written < room) info->instances[written++] = i;
      }
    info->instanceCount = written;
    // A template does not play, so its position is 0.
    info->positionMs = t >= 0 ? 0 : m_mixer.InstancePositionMs(event);
    float length = 0.f;
    const ProjectObj& p = *m_projects.at(d->project);
    // The event is as long as its longest layer: layers of 48000 and 96000 frames at 48000 Hz give
    // 2000 ms. An event without layers reports 0.
    for (const WaveLayer& l : d->def->layers) {
      const SoundData& s = *p.bank[l.subSound];
      length = std::max(length, 1000.f * float(s.frames) / float(s.rate));
    }
    info->lengthMs = length;
    return kOk;
  }
  // Needs an instance id; a template id fails. Starting an instance that already plays succeeds
  // and changes nothing, so it does not restart.
  Result EventStart(EventId event) override {
    std::lock_guard lock(m_lock);
    Trace("event start %u", event);
    EventDef* d = DefOf(event);
    if (!d) return Fail("event start: no instance %u", event);
    if (m_mixer.InstancePlaying(event)) return kOk;
    const ProjectObj& p = *m_projects.at(d->project);
    // The sound of such an event comes from the user. The instance starts with no layers, and the
    // next Update asks for the sound through the callback and adds it. Without a callback nobody
    // could supply one, so the start is refused.
    if (d->def->programmer) {
      auto cb = m_eventCallbacks.find(event);
      if (cb == m_eventCallbacks.end())
        return Fail("event start: programmer event without callback");
      m_mixer.StartInstance(event, {}, *d->def, CategoryBus(d->category));
      m_callbacks.push_back({event, kCallback_SoundDefCreate, cb->second.first, cb->second.second});
      return kOk;
    }
    // Sounds and layers are built side by side: entry i of one belongs to entry i of the other.
    std::vector<std::pair<std::shared_ptr<SoundData>, float>> layers;
    std::vector<SoundId> sounds;
    for (const WaveLayer& l : d->def->layers) {
      layers.emplace_back(p.bank[l.subSound], l.volume);
      sounds.push_back(p.bankSounds[l.subSound]);
    }
    m_mixer.StartInstance(event, layers, *d->def, CategoryBus(d->category), sounds);
    return kOk;
  }
  Result EventStop(EventId event, bool immediate) override {
    std::lock_guard lock(m_lock);
    Trace("event stop %u %s", event, immediate ? "immediate" : "fade");
    if (!DefOf(event)) return Fail("event stop: no instance %u", event);
    m_mixer.StopInstance(event, immediate);
    return kOk;
  }
  // One callback is kept per instance and a second call replaces it. Callbacks already queued keep
  // the function and user pointer they were queued with.
  Result EventSetCallback(EventId event, EventCallback callback, void* user) override {
    std::lock_guard lock(m_lock);
    Trace("event callback %u %s", event, callback ? "set" : "clear");
    if (!DefOf(event)) return Fail("event callback: no instance %u", event);
    if (callback) {
      m_eventCallbacks[event] = {callback, user};
    } else {
      // The owner may free its record next: nothing queued may reach it later.
      m_eventCallbacks.erase(event);
      m_callbacks.erase(
          std::remove_if(m_callbacks.begin(), m_callbacks.end(),
                         [event](const PendingCallback& c) { return c.event == event; }),
          m_callbacks.end());
    }
    return kOk;
  }
  Result EventGetParameterByIndex(EventId event, int index, float* value) override {
    std::lock_guard lock(m_lock);
    const EventDef* d = DefOf(event);
    // The bound comes from the event's definition, so the mixer is only asked for parameters the
    // project declares. An event with two parameters accepts 0 and 1.
    if (!d || index < 0 || size_t(index) >= d->def->params.size())
      return Fail("event %u has no parameter %d", event, index);
    *value = m_mixer.InstanceParameter(event, index);
    return kOk;
  }
  Result EventSetParameterValue(EventId event, int index, float value) override {
    std::lock_guard lock(m_lock);
    Trace("parameter %u %d %g", event, index, double(value));
    const EventDef* d = DefOf(event);
    if (!d || index < 0 || size_t(index) >= d->def->params.size() || !std::isfinite(value))
      return Fail("event %u has no parameter %d", event, index);
    m_mixer.SetInstanceParameter(event, index, value, *d->def);
    return kOk;
  }
  Result EventSetVolume(EventId event, float volume) override {
    std::lock_guard lock(m_lock);
    Trace("event volume %u %g", event, double(volume));
    if (!DefOf(event) || !std::isfinite(volume)) return Fail("event volume: %u", event);
    // Negative volumes become 0, but there is no upper limit here, unlike for categories.
    m_mixer.SetInstanceVolume(event, std::max(0.f, volume));
    return kOk;
  }
  Result EventSetMute(EventId event, bool mute) override {
    std::lock_guard lock(m_lock);
    Trace("mute %u event %s", event, mute ? "on" : "off");
    if (!DefOf(event)) return Fail("event mute: %u", event);
    m_mixer.SetInstanceMute(event, mute);
    return kOk;
  }
  Result EventSet3DAttributes(EventId event, const vec3k* position,
                              const vec3k* velocity) override {
    std::lock_guard lock(m_lock);
    if (position)
      Trace("position %u %g %g %g", event, double(position->x), double(position->y),
            double(position->z));
    if (!DefOf(event)) return Fail("event 3d: no instance %u", event);
    // Either pointer may be null, and only the vectors given are tested. Infinite or NaN positions
    // are kept out because they would spread through the distance and panning sums into the mix.
    if ((position && !Finite(*position)) || (velocity && !Finite(*velocity)))
      return Fail("event 3d: not finite");
    m_mixer.SetInstance3D(event, position, velocity);
    return kOk;
  }
  Result EventGet3DAttributes(EventId event, vec3k* position) override {
    std::lock_guard lock(m_lock);
    if (!DefOf(event) || !m_mixer.GetInstance3D(event, position))
      return Fail("event 3d: %u", event);
    return kOk;
  }
  Result EventGetChannelGroup(EventId event, BusId* out) override {
    std::lock_guard lock(m_lock);
    if (!DefOf(event)) return Fail("event channel group: %u", event);
    *out = m_mixer.InstanceBus(event);
    return *out ? kOk : Fail("event %u has no channel group", event);
  }
  Result EventGetParentGroup(EventId event, GroupId* out) override {
    std::lock_guard lock(m_lock);
    const int32_t t = TemplateIndex(event);
    const EventDef* d = t >= 0 ? &m_defs[size_t(t)] : DefOf(event);
    // An event placed directly under the project has group -1 and so no parent group to answer.
    if (!d || d->def->group < 0) return Fail("event parent group: %u", event);
    *out = m_projects.at(d->project)->groupIds[size_t(d->def->group)];
    return kOk;
  }

  Result GetCategory(const char* name, CategoryId* out) override {
    std::lock_guard lock(m_lock);
    Trace("category %s", name ? name : "(null)");
    if (!name) return Fail("category: no name");
    // "master" or "Master" both name the root.
    std::string n = name;
    if (n == "Master") n = "master";
    for (const auto& [id, c] : m_categories)
      if (c.name == n) {
        *out = id;
        return kOk;
      }
    return Fail("no category '%s'", name);
  }
  Result CategoryGetVolume(CategoryId category, float* volume) override {
    std::lock_guard lock(m_lock);
    auto c = m_categories.find(category);
    if (c == m_categories.end()) return Fail("category %u", category);
    *volume = c->second.volume;
    return kOk;
  }
  Result CategorySetVolume(CategoryId category, float volume) override {
    std::lock_guard lock(m_lock);
    Trace("category volume %u %g", category, double(volume));
    auto c = m_categories.find(category);
    if (c == m_categories.end() || !std::isfinite(volume))
      return Fail("category volume %u", category);
    // Clamped before it is stored, so the getter and the bus agree: 1.5 is kept and applied as 1,
    // and -0.2 as 0.
    c->second.volume = std::clamp(volume, 0.f, 1.f);
    m_mixer.SetBusVolume(c->second.bus, c->second.volume);
    return kOk;
  }
  Result CategorySetPaused(CategoryId category, bool paused) override {
    std::lock_guard lock(m_lock);
    Trace("category paused %u %s", category, paused ? "on" : "off");
    auto c = m_categories.find(category);
    if (c == m_categories.end()) return Fail("category %u", category);
    m_mixer.SetBusPaused(c->second.bus, paused);
    return kOk;
  }
  Result CategorySetPitch(CategoryId category, float pitch) override {
    std::lock_guard lock(m_lock);
    Trace("category pitch %u %g", category, double(pitch));
    auto c = m_categories.find(category);
    // Zero and negative pitches are refused rather than clamped, as is NaN.
    if (c == m_categories.end() || !std::isfinite(pitch) || pitch <= 0.f)
      return Fail("category pitch %u", category);
    m_mixer.SetBusPitch(c->second.bus, pitch);
    return kOk;
  }
  Result CategoryGetChannelGroup(CategoryId category, BusId* out) override {
    std::lock_guard lock(m_lock);
    auto c = m_categories.find(category);
    if (c == m_categories.end()) return Fail("category %u", category);
    *out = c->second.bus;
    return kOk;
  }

  Result GetReverbPreset(int index, ReverbProperties* out) override {
    std::lock_guard lock(m_lock);
    // The map is ordered by id and ids rise with each load, so when two projects define the same
    // preset number the one loaded first wins.
    for (const auto& [id, p] : m_projects)
      for (const ReverbPreset& r : p->data.reverbs)
        if (r.preset == index) {
          *out = ReverbProperties{r.preset, r.room, r.decayTime, r.wetLevel};
          return kOk;
        }
    return Fail("no reverb preset %d", index);
  }
  Result SetReverbAmbientProperties(const ReverbProperties& properties) override {
    std::lock_guard lock(m_lock);
    Trace("reverb ambient %d", properties.preset);
    if (!std::isfinite(properties.room) || !std::isfinite(properties.decayTime) ||
        !std::isfinite(properties.wetLevel))
      return Fail("reverb ambient: not finite");
    m_mixer.SetAmbientReverb(SettingsOf(properties));
    return kOk;
  }
  // Makes only a record in the kit. The mixer gets no zone until Reverb3DSetAttributes gives it a
  // place.
  Result CreateReverb3D(ReverbId* out) override {
    std::lock_guard lock(m_lock);
    *out = NewId();
    m_reverbs[*out] = {};
    return kOk;
  }
  Result Reverb3DSetProperties(ReverbId reverb, const ReverbProperties& properties) override {
    std::lock_guard lock(m_lock);
    if (!m_reverbs.count(reverb) || !std::isfinite(properties.room) ||
        !std::isfinite(properties.decayTime) || !std::isfinite(properties.wetLevel))
      return Fail("reverb %u", reverb);
    // Stored here only. The mixer receives the properties with the next Reverb3DSetAttributes, so
    // set them before the position.
    m_reverbs[reverb] = properties;
    return kOk;
  }
  Result Reverb3DSetAttributes(ReverbId reverb, vec3k position, float minDistance,
                               float maxDistance) override {
    std::lock_guard lock(m_lock);
    // Equal distances are allowed. The range is tested as a negated <= so that an unordered
    // comparison would fail too.
    if (!m_reverbs.count(reverb) || !Finite(position) || !std::isfinite(minDistance) ||
        !std::isfinite(maxDistance) || !(minDistance <= maxDistance))
      return Fail("reverb %u attributes", reverb);
    m_mixer.SetReverbZone(reverb, SettingsOf(m_reverbs[reverb]), position, minDistance,
                          maxDistance);
    return kOk;
  }
  Result Reverb3DRelease(ReverbId reverb) override {
    std::lock_guard lock(m_lock);
    if (!m_reverbs.erase(reverb)) return Fail("reverb %u", reverb);
    m_mixer.RemoveReverbZone(reverb);
    return kOk;
  }

  Result GetChannel(int index, ChannelId* out) override {
    std::lock_guard lock(m_lock);
    *out = m_mixer.VoiceByIndex(index);
    return *out ? kOk : Fail("no channel %d", index);
  }
  // The channel calls keep no state in the kit. They check that numbers are finite and in range,
  // and leave it to the mixer to say whether the channel id is known, which becomes the Fail
  // result.
  Result ChannelSetMode(ChannelId c, uint32_t mode) override {
    std::lock_guard lock(m_lock);
    return m_mixer.VoiceSetMode(c, mode) ? kOk : Fail("channel %u", c);
  }
  Result ChannelAddDsp(ChannelId c, DspId dsp) override {
    std::lock_guard lock(m_lock);
    return m_mixer.VoiceAddDsp(c, dsp) ? kOk : Fail("channel %u dsp %u", c, dsp);
  }
  Result ChannelGetMode(ChannelId c, uint32_t* mode) override {
    std::lock_guard lock(m_lock);
    return m_mixer.VoiceGetMode(c, mode) ? kOk : Fail("channel %u", c);
  }
  Result ChannelGetOcclusion(ChannelId c, float* direct, float* reverb) override {
    std::lock_guard lock(m_lock);
    return m_mixer.VoiceGetOcclusion(c, direct, reverb) ? kOk : Fail("channel %u", c);
  }
  Result ChannelGetPanLevel(ChannelId c, float* level) override {
    std::lock_guard lock(m_lock);
    return m_mixer.VoiceGetPanLevel(c, level) ? kOk : Fail("channel %u", c);
  }
  Result ChannelSet3DAttributes(ChannelId c, const vec3k* p, const vec3k* v) override {
    std::lock_guard lock(m_lock);
    if ((p && !Finite(*p)) || (v && !Finite(*v))) return Fail("channel 3d: not finite");
    return m_mixer.VoiceSet3D(c, p, v) ? kOk : Fail("channel %u", c);
  }
  Result ChannelGet3DAttributes(ChannelId c, vec3k* p) override {
    std::lock_guard lock(m_lock);
    return m_mixer.VoiceGet3D(c, p) ? kOk : Fail("channel %u", c);
  }
  Result ChannelSet3DMinMaxDistance(ChannelId c, float minD, float maxD) override {
    std::lock_guard lock(m_lock);
    if (!std::isfinite(minD) || !std::isfinite(maxD) || minD < 0.f || minD > maxD)
      return Fail("channel distances %g %g", double(minD), double(maxD));
    return m_mixer.VoiceSetDistances(c, minD, maxD) ? kOk : Fail("channel %u", c);
  }
  Result ChannelSetOcclusion(ChannelId c, float direct, float reverb) override {
    std::lock_guard lock(m_lock);
    if (!std::isfinite(direct) || !std::isfinite(reverb)) return Fail("channel occlusion");
    // Both factors are brought into 0 to 1, so 1.2 becomes 1. NaN is turned away first because
    // clamp would let it through.
    return m_mixer.VoiceSetOcclusion(c, std::clamp(direct, 0.f, 1.f), std::clamp(reverb, 0.f, 1.f))
               ? kOk
               : Fail("channel %u", c);
  }
  Result ChannelSetPanLevel(ChannelId c, float level) override {
    std::lock_guard lock(m_lock);
    if (!std::isfinite(level)) return Fail("channel pan level");
    return m_mixer.VoiceSetPanLevel(c, std::clamp(level, 0.f, 1.f)) ? kOk : Fail("channel %u", c);
  }
  Result ChannelStop(ChannelId c) override {
    std::lock_guard lock(m_lock);
    Trace("stop channel %u", c);
    return m_mixer.VoiceStop(c) ? kOk : Fail("channel %u", c);
  }
  Result ChannelSetMute(ChannelId c, bool mute) override {
    std::lock_guard lock(m_lock);
    Trace("mute %u channel %s", c, mute ? "on" : "off");
    return m_mixer.VoiceSetMute(c, mute) ? kOk : Fail("channel %u", c);
  }
  Result ChannelSetVolume(ChannelId c, float volume) override {
    std::lock_guard lock(m_lock);
    if (!std::isfinite(volume)) return Fail("channel volume not finite");
    return m_mixer.VoiceSetVolume(c, std::max(0.f, volume)) ? kOk : Fail("channel %u", c);
  }
  Result ChannelGetPosition(ChannelId c, uint32_t* ms) override {
    std::lock_guard lock(m_lock);
    return m_mixer.VoicePositionMs(c, ms) ? kOk : Fail("channel %u", c);
  }
  Result ChannelGetCurrentSound(ChannelId c, SoundId* out) override {
    std::lock_guard lock(m_lock);
    *out = m_mixer.VoiceSound(c);
    return *out ? kOk : Fail("channel %u has no sound", c);
  }
  Result ChannelSetLoopPoints(ChannelId c, uint32_t startMs, uint32_t endMs) override {
    std::lock_guard lock(m_lock);
    Trace("loop points %u %u %u", c, startMs, endMs);
    return m_mixer.VoiceSetLoopMs(c, startMs, endMs)
               ? kOk
               : Fail("channel %u loop %u..%u", c, startMs, endMs);
  }
  // Always returns kOk; the answer lies in the flag alone, so a caller cannot tell from the result
  // that an id is unknown.
  Result ChannelIsPlaying(ChannelId c, bool* playing) override {
    std::lock_guard lock(m_lock);
    *playing = m_mixer.VoicePlaying(c);
    return kOk;
  }
  Result BusGetNumChannels(BusId bus, int* count) override {
    std::lock_guard lock(m_lock);
    return m_mixer.BusChannelCount(bus, count) ? kOk : Fail("channel group %u", bus);
  }
  Result BusGetChannel(BusId bus, int index, ChannelId* out) override {
    std::lock_guard lock(m_lock);
    return m_mixer.BusChannel(bus, index, out) ? kOk
                                               : Fail("channel group %u channel %d", bus, index);
  }
  Result BusGetNumGroups(BusId bus, int* count) override {
    std::lock_guard lock(m_lock);
    return m_mixer.BusGroupCount(bus, count) ? kOk : Fail("channel group %u", bus);
  }
  Result BusGetGroup(BusId bus, int index, BusId* out) override {
    std::lock_guard lock(m_lock);
    return m_mixer.BusGroup(bus, index, out) ? kOk : Fail("channel group %u group %d", bus, index);
  }
  Result BusAddDsp(BusId bus, DspId dsp) override {
    std::lock_guard lock(m_lock);
    Trace("add dsp %u %u", bus, dsp);
    return m_mixer.BusAddDsp(bus, dsp) ? kOk : Fail("channel group %u dsp %u", bus, dsp);
  }
  Result BusSetVolume(BusId bus, float volume) override {
    std::lock_guard lock(m_lock);
    // The finite test comes first and && stops there, so NaN never reaches the mixer. That matters
    // because max(0, NaN) gives 0 and would silence the group without an error.
    return std::isfinite(volume) && m_mixer.SetBusVolume(bus, std::max(0.f, volume))
               ? kOk
               : Fail("channel group %u", bus);
  }

  Result CreateDsp(int type, DspId* out) override {
    std::lock_guard lock(m_lock);
    Trace("create dsp %d", type);
    *out = m_mixer.CreateDsp(type);
    return *out ? kOk : Fail("dsp type %d is not known", type);
  }
  Result DspSetParameter(DspId dsp, int index, float value) override {
    std::lock_guard lock(m_lock);
    Trace("dsp parameter %u %d %g", dsp, index, double(value));
    return std::isfinite(value) && m_mixer.DspSetParameter(dsp, index, value)
               ? kOk
               : Fail("dsp %u parameter %d", dsp, index);
  }
  Result DspSetBypass(DspId dsp, bool bypass) override {
    std::lock_guard lock(m_lock);
    return m_mixer.DspSetBypass(dsp, bypass) ? kOk : Fail("dsp %u", dsp);
  }
  Result DspRelease(DspId dsp) override {
    std::lock_guard lock(m_lock);
    Trace("release dsp %u", dsp);
    return m_mixer.DspRelease(dsp) ? kOk : Fail("dsp %u", dsp);
  }

  // Makes either an empty user buffer or a parent sound with the decoded sub-sounds of a bank
  // under it. The parent holds no samples, so PlaySound and the length and sync point calls need a
  // sub-sound. File sounds are decoded completely before the call returns.
  Result CreateSound(const char* path, uint32_t mode, const SoundExInfo* info,
                     SoundId* out) override {
    std::lock_guard lock(m_lock);
    Trace("create sound %s %u", path ? path : "(user)", mode);
    if (mode & kSoundMode_OpenUser) {
      // User sounds are mono with a length in bytes of 16-bit samples, at most 64 MiB. The rate
      // must be positive because GetLengthMs divides by it.
      if (!info || info->channels != 1 || info->rate <= 0 || info->length == 0 ||
          info->length > 64u << 20)
        return Fail("user sound: bad size or format");
      auto data = std::make_shared<SoundData>();
      data->rate = uint32_t(info->rate);
      data->channels = 1;
      // Two bytes make one frame: a length of 96000 gives 48000 frames. They are stored as floats,
      // so the memory count rises by 192000 bytes. The buffer starts silent and is filled by
      // recording.
      data->frames = info->length / 2;
      data->loopEnd = data->frames;
      data->pcm.assign(data->frames, 0.f);
      m_memory += uint32_t(data->pcm.size() * sizeof(float));
      return NewSound(std::move(data), mode, out);
    }
    if (!path) return Fail("create sound: no file");
    // A path starting with a slash is used as given; any other is put behind the media path.
    const std::string file = (path[0] == '/' ? std::string() : m_mediaPath) + path;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, &bytes)) return Fail("%s: cannot be read", file.c_str());
    Bank bank;
    std::string error;
    if (!ReadBank(bytes.data(), bytes.size(), &bank, &error))
      return Fail("%s: %s", file.c_str(), error.c_str());
    std::vector<std::shared_ptr<SoundData>> subs(bank.sounds.size());
    for (size_t i = 0; i < bank.sounds.size(); ++i) {
      // Left-out sub-sounds are not decoded and stay null in the list, which saves their time and
      // memory.
      if (info && info->numSubSounds == 1 && info->includedSubSound != int(i)) continue;
      const SubSound& s = bank.sounds[i];
      auto data = std::make_shared<SoundData>();
      if (!DecodeSubSound(s, &data->pcm, &error))
        return Fail("%s: %s", file.c_str(), error.c_str());
      data->rate = s.rate;
      data->channels = s.channels;
      data->frames = s.frames;
      data->loopStart = s.loopStart;
      data->loopEnd = s.loopEnd;
      data->syncMs = s.syncMs;
      m_memory += uint32_t(data->pcm.size() * sizeof(float));
      subs[i] = std::move(data);
    }
    // With an index outside the bank the loop above skipped every entry, so nothing was decoded or
    // counted. Testing here, before the parent is made, leaves no half-built sound behind.
    if (info && info->numSubSounds == 1 &&
        (info->includedSubSound < 0 || size_t(info->includedSubSound) >= subs.size()))
      return Fail("%s: no sub-sound %d", file.c_str(), info->includedSubSound);
    SoundId parent;
    NewSound(nullptr, mode, &parent);
    // An opened inclusion list is the sound's only sub-sounds, from index 0.
    const bool included = info && info->numSubSounds == 1;
    for (auto& s : subs) {
      SoundId sub = 0;
      if (s) NewSound(std::move(s), mode, &sub);
      // Opening only sub-sound 3 of a five-sound bank gives a list with one entry, found at index
      // 0. Without an inclusion list all five are there under their bank indices.
      if (sub || !included) m_sounds[parent].subs.push_back(sub);
    }
    *out = parent;
    return kOk;
  }
  Result GetSubSound(SoundId sound, int index, SoundId* out) override {
    std::lock_guard lock(m_lock);
    auto s = m_sounds.find(sound);
    if (s == m_sounds.end() || index < 0 || size_t(index) >= s->second.subs.size() ||
        !s->second.subs[size_t(index)])
      return Fail("sound %u has no sub-sound %d", sound, index);
    *out = s->second.subs[size_t(index)];
    return kOk;
  }
  Result GetOpenState(SoundId sound, uint32_t* state) override {
    std::lock_guard lock(m_lock);
    if (!m_sounds.count(sound)) return Fail("sound %u", sound);
    *state = kOpen_Ready;
    return kOk;
  }
  Result GetNumSyncPoints(SoundId sound, int* count) override {
    std::lock_guard lock(m_lock);
    SoundData* d = DataOf(sound);
    if (!d) return Fail("sound %u", sound);
    *count = int(d->syncMs.size());
    return kOk;
  }
  Result GetSyncPointMs(SoundId sound, int index, uint32_t* ms) override {
    std::lock_guard lock(m_lock);
    SoundData* d = DataOf(sound);
    if (!d || index < 0 || size_t(index) >= d->syncMs.size())
      return Fail("sound %u sync point %d", sound, index);
    *ms = d->syncMs[size_t(index)];
    return kOk;
  }
  Result AddSyncPoint(SoundId sound, uint32_t ms) override {
    std::lock_guard lock(m_lock);
    SoundData* d = DataOf(sound);
    if (!d) return Fail("sound %u", sound);
    // The option is a call number counted from 0: a value of 2 refuses the third call made on a
    // sound with samples. Calls that fail the test above are not counted.
    if (m_syncPointCalls++ == m_options.refuseSyncPointCall)
      return Fail("sound %u: sync point refused", sound);
    // Keeps the list ascending, as the bank format has it: 200 added to 100 and 300 goes between
    // them. An equal time goes after the one already there. The samples object is shared, so every
    // holder of this sound sees the new point.
    d->syncMs.insert(std::upper_bound(d->syncMs.begin(), d->syncMs.end(), ms), ms);
    return kOk;
  }
  Result GetLengthMs(SoundId sound, uint32_t* ms) override {
    std::lock_guard lock(m_lock);
    // A bank's parent has no samples, so DataOf gives null and the call fails. The sum below is
    // done in 64 bits: 5000000 frames × 1000 would overflow 32 bits, and at 48000 Hz gives 104166
    // ms, rounded down.
    SoundData* d = DataOf(sound);
    if (!d) return Fail("sound %u", sound);
    *ms = uint32_t(uint64_t(d->frames) * 1000u / d->rate);
    return kOk;
  }
  Result SoundRelease(SoundId sound) override {
    std::lock_guard lock(m_lock);
    Trace("release sound %u", sound);
    auto s = m_sounds.find(sound);
    if (s == m_sounds.end()) return Fail("sound %u", sound);
    // Sub-sounds go first, while the parent still holds their ids. Erasing other map entries
    // leaves this iterator valid. A sub-sound released earlier on its own is not found again and
    // is skipped.
    for (SoundId sub : s->second.subs) ReleaseSoundLocked(sub);
    ReleaseSoundLocked(sound);
    return kOk;
  }
  Result GetRecordDriverCount(int* count) override {
    std::lock_guard lock(m_lock);
    *count = 0;
    // SDL answers a negative number when it cannot list the devices, which counts as none here.
    if (m_options.backend == Backend::Sdl) *count = std::max(0, SDL_GetNumAudioDevices(1));
    return kOk;
  }
  Result GetRecordDriverName(int driver, char* name, int size) override {
    std::lock_guard lock(m_lock);
    const char* n = m_options.backend == Backend::Sdl ? SDL_GetAudioDeviceName(driver, 1) : nullptr;
    if (!n || size <= 0) return Fail("no record driver %d", driver);
    std::snprintf(name, size_t(size), "%s", n);
    return kOk;
  }
  Result RecordStart(int driver, SoundId sound, bool loop) override;
  Result RecordStop(int driver) override;
  Result PlaySound(int channelIndex, SoundId sound, bool paused, ChannelId* out) override {
    std::lock_guard lock(m_lock);
    Trace("play sound %d %u %s", channelIndex, sound, paused ? "paused" : "playing");
    auto s = m_sounds.find(sound);
    // Only kFreeChannel is accepted, so the caller cannot pick a voice. Looping comes from the
    // mode the sound was created with, and the voice plays on the master bus.
    if (channelIndex != kFreeChannel || s == m_sounds.end() || !s->second.data)
      return Fail("play sound %u on channel %d", sound, channelIndex);
    *out = m_mixer.PlayVoice(s->second.data, sound, paused, (s->second.mode & kSoundMode_Loop) != 0,
                             m_mixer.MasterBus());
    return *out ? kOk : Fail("no free channel");
  }
  Result GetMemoryUsed(uint32_t* bytes) override {
    std::lock_guard lock(m_lock);
    *bytes = m_memory;
    return kOk;
  }

  // Writes interleaved stereo, so 512 frames give 1024 floats. It advances the mixer, and is
  // refused while the output thread runs because the two would each take part of the sound.
  Result RenderOffline(uint32_t frames, std::vector<float>* out) override {
    std::lock_guard lock(m_lock);
    if (m_outputRunning) return Fail("render offline: the output device mixes");
    out->resize(size_t(frames) * 2);
    m_mixer.Render(out->data(), frames);
    return kOk;
  }
  // Hands over the log and leaves an empty one, so each line is seen once.
  std::vector<std::string> TakeTrace() override {
    std::lock_guard lock(m_lock);
    std::vector<std::string> t;
    t.swap(m_trace);
    return t;
  }
  std::string LastError() override {
    std::lock_guard lock(m_lock);
    return m_lastError;
  }

  // Starts SDL and the master category before anything else is made.
  bool Setup() {
    // The reset comes before MasterBus is asked for. The master category made next takes id 1 and
    // must exist before any project is loaded, because CategoryFor ends its walk up the parents
    // there.
    m_mixer.Reset();
    CategoryObj master{"master", m_mixer.MasterBus(), 1.f};
    m_categories[NewId()] = master;
    if (m_options.backend != Backend::Sdl) return true;
    // SDL reads the driver name from the environment when its audio part starts, so this has to
    // come before SDL_InitSubSystem. The last argument replaces a value set outside the program.
    if (!m_options.sdlDriver.empty()) setenv("SDL_AUDIODRIVER", m_options.sdlDriver.c_str(), 1);
    if (!m_options.diskFile.empty()) setenv("SDL_DISKAUDIOFILE", m_options.diskFile.c_str(), 1);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      m_lastError = std::string("SDL audio: ") + SDL_GetError();
      return false;
    }
    // Set only after SDL has started, so StopOutput gives back the subsystem exactly when this kit
    // took it.
    m_sdlAudio = true;
    return true;
  }

 private:
  struct SoundObj {
    std::shared_ptr<SoundData> data;  // null for a bank's parent sound
    std::vector<SoundId> subs;
    uint32_t mode = 0;
  };

  // Logs calls for the Recording backend and costs only a test elsewhere. Lines are cut at 319
  // characters. The format attribute counts the hidden this pointer as argument 1, hence 2 and 3.
  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (m_options.backend != Backend::Recording) return;
    char line[320];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    m_trace.emplace_back(line);
  }
  // Stores the text for LastError and returns kErr_Failed, so callers can write it as one return
  // statement. Text past 511 characters is cut. A later success does not clear the stored text.
  Result Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    m_lastError = line;
    return kErr_Failed;
  }
  static bool Finite(vec3k v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
  }
  // Hundredths of a decibel to a linear factor: 0 gives 1, -2000 gives 0.1 and -1000 about 0.316.
  static float DbToGain(float millibels) { return std::pow(10.f, millibels / 2000.f); }
  static Mixer::ReverbSettings SettingsOf(const ReverbProperties& p) {
    // The room level and the wet level are folded into one gain. A room of -1000 and a wet level
    // of 0.5 give about 0.158.
    return Mixer::ReverbSettings{DbToGain(p.room) * p.wetLevel, p.decayTime};
  }
  // Projects, groups, events, categories, sounds and reverbs draw from this one counter, so an id
  // never names two of them. It starts at 1, which leaves 0 free to mean none.
  uint32_t NewId() { return m_nextId++; }

  // The dummy driver counts as no device, so Init opens nothing for it. The disk driver counts as
  // one. A negative answer from SDL means the devices cannot be listed, though the default one may
  // still open, so it counts as one too.
  int DriverCount() const {
    if (m_options.backend != Backend::Sdl) return std::max(0, m_options.driverCount);
    const char* driver = SDL_GetCurrentAudioDriver();
    if (!driver || std::strcmp(driver, "dummy") == 0) return 0;
    if (std::strcmp(driver, "disk") == 0) return 1;
    const int n = SDL_GetNumAudioDevices(0);
    return n < 0 ? 1 : n;
  }

  int32_t TemplateIndex(EventId id) const {
    auto t = m_templates.find(id);
    return t == m_templates.end() ? -1 : t->second;
  }
  // Finds instances only; a template id gives null. The pointer is good only while the lock is
  // held, since loading another project can move the entries of m_defs.
  EventDef* DefOf(EventId instance) {
    auto i = m_instances.find(instance);
    return i == m_instances.end() ? nullptr : &m_defs[size_t(i->second)];
  }
  SoundData* DataOf(SoundId sound) {
    auto s = m_sounds.find(sound);
    return s == m_sounds.end() ? nullptr : s->second.data.get();
  }
  Result NewSound(std::shared_ptr<SoundData> data, uint32_t mode, SoundId* out) {
    *out = NewId();
    m_sounds[*out] = SoundObj{std::move(data), {}, mode};
    return kOk;
  }
  // Stops the voices playing these samples before the entry goes. The samples themselves live on
  // while a project or a running recording shares them. An unknown id, 0 included, is ignored.
  void ReleaseSoundLocked(SoundId sound) {
    auto s = m_sounds.find(sound);
    if (s == m_sounds.end()) return;
    if (s->second.data) {
      m_mixer.StopVoicesOf(s->second.data.get());
      // Never takes off more than the count holds, so the unsigned total cannot wrap below 0.
      m_memory -=
          std::min<uint32_t>(m_memory, uint32_t(s->second.data->pcm.size() * sizeof(float)));
    }
    m_sounds.erase(s);
  }

  CategoryId CategoryFor(const Project& project, int32_t index) {
    // A category is known by its name across projects; its parent is made first.
    const ProjectCategory& c = project.categories[size_t(index)];
    // A category without a parent is the root and is called master whatever the file names it.
    // Setup made that one, so the lookup below finds it and the recursion ends. For a chain
    // master, sfx, steps, asking for steps first makes sfx and its bus, then steps beneath it.
    std::string name = c.parent < 0 ? std::string("master") : c.name;
    for (const auto& [id, cat] : m_categories)
      if (cat.name == name) return id;
    const CategoryId parent = CategoryFor(project, c.parent);
    const CategoryId id = NewId();
    m_categories[id] = CategoryObj{name, m_mixer.CreateBus(m_categories[parent].bus), 1.f};
    return id;
  }
  BusId CategoryBus(CategoryId category) {
    auto c = m_categories.find(category);
    return c == m_categories.end() ? m_mixer.MasterBus() : c->second.bus;
  }

  // Gives the template id for information only, otherwise an instance. Two fetches without a start
  // between them return the same instance, so callers that only look do not pile up instances.
  Result EventFor(int32_t defIndex, uint32_t mode, EventId* out) {
    EventDef& d = m_defs[size_t(defIndex)];
    if (mode & kMode_InfoOnly) {
      *out = d.templateId;
      return kOk;
    }
    // An instance fetched and never started is handed out again.
    for (EventId i : d.instances)
      if (!m_mixer.InstanceStarted(i)) {
        *out = i;
        return kOk;
      }
    const EventId id = NewId();
    m_instances[id] = defIndex;
    d.instances.push_back(id);
    m_mixer.CreateInstance(id, *d.def, CategoryBus(d.category));
    *out = id;
    return kOk;
  }

  void StartProgrammerSound(EventId event, SoundId sound) {
    auto s = m_sounds.find(sound);
    // The callback ran unlocked, so both the event and the sound are looked up afresh. If the user
    // gave no playable sound the instance is stopped at once, as it would otherwise stay started
    // with nothing to play.
    if (!DefOf(event) || s == m_sounds.end() || !s->second.data) {
      m_mixer.StopInstance(event, true);
      return;
    }
    // Its channel answers the sound it plays: its sync points and open state.
    m_mixer.AddInstanceLayer(event, s->second.data, 1.f, sound);
  }

  // Turns a mixer event into pending user callbacks. An end, whether finished or stolen, also
  // marks the instance for release, even if no callback is set. Other kinds are dropped when
  // nobody listens.
  void QueueMixerEvent(const MixerEvent& e) {
    auto cb = m_eventCallbacks.find(e.instance);
    if (e.kind == kCallback_Finished || e.kind == kCallback_Stolen) {
      const EventDef* d = DefOf(e.instance);
      if (cb != m_eventCallbacks.end()) {
        m_callbacks.push_back({e.instance, e.kind, cb->second.first, cb->second.second});
        // The release notice goes in after the end notice, and callbacks run in queue order, so
        // the user hears of the end before being told to let go of the sound.
        if (d && d->def->programmer)
          m_callbacks.push_back(
              {e.instance, kCallback_SoundDefRelease, cb->second.first, cb->second.second});
      }
      m_finished.push_back(e.instance);
      return;
    }
    if (cb != m_eventCallbacks.end())
      m_callbacks.push_back({e.instance, e.kind, cb->second.first, cb->second.second});
  }

  void ReleaseInstance(EventId id) {
    auto i = m_instances.find(id);
    // A callback may have started the instance again after it ended; it then stays alive. An id
    // listed twice is gone by the second time and is skipped.
    if (i == m_instances.end() || m_mixer.InstancePlaying(id)) return;
    // The definition's list must lose the id too, or EventFor could hand out an instance the mixer
    // no longer has. The map entry is erased last because its index is needed here.
    std::vector<EventId>& list = m_defs[size_t(i->second)].instances;
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
    m_mixer.DestroyInstance(id);
    m_eventCallbacks.erase(id);
    m_instances.erase(i);
  }

  bool StartOutput();
  void StopOutput();
  void MixerThread();
  static void SdlCallback(void* user, Uint8* stream, int length);

  KitOptions m_options;
  int m_syncPointCalls = 0;
  // Guards the mixer and the maps against the mixer thread and the capture callback. The playback
  // callback does not take it, so a long call cannot block the device, only let the ring run low.
  std::mutex m_lock;
  Mixer m_mixer;
  uint32_t m_nextId = 1;
  bool m_initialised = false;
  bool m_noSound = false;
  int m_speakerMode = 2;
  size_t m_poolBytes = 0;
  uint32_t m_memory = 0;
  AdvancedSettings m_advanced;
  SoftwareFormat m_format;
  std::string m_mediaPath;
  std::string m_lastError;
  std::vector<std::string> m_trace;
  std::map<ProjectId, std::unique_ptr<ProjectObj>> m_projects;
  std::map<GroupId, GroupObj> m_groups;
  // Indexed by system id. It only grows, in LoadProject.
  std::vector<EventDef> m_defs;
  // Template ids and instance ids are kept in separate maps, both leading to an index into m_defs.
  // Which map holds an id decides what may be done with it.
  std::map<EventId, int32_t> m_templates;
  std::map<EventId, int32_t> m_instances;
  std::map<EventId, std::pair<EventCallback, void*>> m_eventCallbacks;
  std::map<CategoryId, CategoryObj> m_categories;
  std::map<SoundId, SoundObj> m_sounds;
  std::map<ReverbId, ReverbProperties> m_reverbs;
  std::vector<PendingCallback> m_callbacks;
  std::vector<EventId> m_finished;

  // Output: the mixer thread renders into a ring the SDL callback drains.
  bool m_sdlAudio = false;
  bool m_outputRunning = false;
  SDL_AudioDeviceID m_device = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  // Interleaved stereo samples. Sized before the device opens and never resized while output runs,
  // because thread and callback read and write it without the lock.
  std::vector<float> m_ring;
  // Read and write positions count frames since the start and do not wrap at the ring's end. Their
  // difference is the number of frames waiting, and equal values mean empty. Only the callback
  // moves the first and only the mixer thread the second.
  std::atomic<uint64_t> m_ringRead{0};
  std::atomic<uint64_t> m_ringWrite{0};
  // Recording from a capture device into a user sound.
  SDL_AudioDeviceID m_capture = 0;
  // Shares ownership of the buffer being filled, so releasing the sound during a recording does
  // not free the memory under the callback.
  std::shared_ptr<SoundData> m_captureData;
  size_t m_captureAt = 0;
  bool m_captureLoop = false;
  static void CaptureCallback(void* user, Uint8* stream, int length);
};

// Opens the default device in the mixer's own rate and layout. The last argument of
// SDL_OpenAudioDevice allows no changes, so SDL converts if the hardware differs and the callback
// can count on stereo floats.
bool Kit::StartOutput() {
  SDL_AudioSpec want{}, have{};
  want.freq = int(Mixer::kRate);
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &Kit::SdlCallback;
  want.userdata = this;
  m_ring.assign(size_t(kRingFrames) * 2, 0.f);
  m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!m_device) return false;
  m_stop.store(false);
  m_outputRunning = true;
  m_thread = std::thread([this] { MixerThread(); });
  // SDL opens devices paused. The thread is started first so that blocks can already be on their
  // way when the callback begins; until they arrive it plays silence.
  SDL_PauseAudioDevice(m_device, 0);
  return true;
}

// Must be called without m_lock: closing the capture device and joining the mixer thread both wait
// for code that takes it. Each part clears its own mark, so a second call does nothing.
void Kit::StopOutput() {
  if (m_capture) {
    SDL_CloseAudioDevice(m_capture);
    m_capture = 0;
  }
  if (m_outputRunning) {
    m_stop.store(true);
    // The thread ends before the device closes. In between the callback just drains the ring and
    // then plays silence.
    if (m_thread.joinable()) m_thread.join();
    SDL_CloseAudioDevice(m_device);
    m_device = 0;
    m_outputRunning = false;
  }
  if (m_sdlAudio) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m_sdlAudio = false;
  }
}

void Kit::MixerThread() {
  std::vector<float> block(size_t(kThreadBlock) * 2);
  while (!m_stop.load()) {
    const uint64_t used =
        m_ringWrite.load(std::memory_order_relaxed) - m_ringRead.load(std::memory_order_acquire);
    // Renders only when a whole block fits. With 7680 frames waiting, 7680 + 512 is exactly 8192
    // and the block goes in; with one more the thread sleeps, without the lock, so that unread
    // frames are not overwritten.
    if (used + kThreadBlock > kRingFrames) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    {
      // The lock covers the rendering alone. Copying into the ring needs only the two positions.
      std::lock_guard lock(m_lock);
      m_mixer.Render(block.data(), kThreadBlock);
    }
    uint64_t w = m_ringWrite.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < kThreadBlock; ++i, ++w) {
      // Each frame is wrapped on its own, so a block may run over the end of the ring. Frame 8200
      // goes to slot 8, floats 16 and 17.
      const size_t at = size_t(w % kRingFrames) * 2;
      m_ring[at] = block[2 * i];
      m_ring[at + 1] = block[2 * i + 1];
    }
    // Published only after the samples are written. The release store pairs with the acquire load
    // in SdlCallback, so the callback never sees a position ahead of its samples.
    m_ringWrite.store(w, std::memory_order_release);
  }
}

// Runs on SDL's audio thread and takes no lock. The length is in bytes: 8192 bytes are 1024 stereo
// frames. The buffer must be filled completely, since SDL plays all of it.
void Kit::SdlCallback(void* user, Uint8* stream, int length) {
  Kit* kit = static_cast<Kit*>(user);
  float* out = reinterpret_cast<float*>(stream);
  const uint64_t frames = uint64_t(length) / (2 * sizeof(float));
  uint64_t r = kit->m_ringRead.load(std::memory_order_relaxed);
  const uint64_t w = kit->m_ringWrite.load(std::memory_order_acquire);
  for (uint64_t i = 0; i < frames; ++i) {
    if (r < w) {
      const size_t at = size_t(r % kRingFrames) * 2;
      out[2 * i] = kit->m_ring[at];
      out[2 * i + 1] = kit->m_ring[at + 1];
      ++r;
    } else {
      out[2 * i] = out[2 * i + 1] = 0.f;  // the mixer fell behind: silence, not old samples
    }
  }
  // Hands the slots back to the mixer thread only after they have been copied out. Silent frames
  // do not move the position, so a shortfall delays the sound and skips none of it.
  kit->m_ringRead.store(r, std::memory_order_release);
}

void Kit::CaptureCallback(void* user, Uint8* stream, int length) {
  Kit* kit = static_cast<Kit*>(user);
  // Taken because the mixer may be playing the same samples; rendering holds this lock too. For
  // the same reason the capture device must be closed without holding it.
  std::lock_guard lock(kit->m_lock);
  if (!kit->m_captureData) return;
  const int16_t* in = reinterpret_cast<const int16_t*>(stream);
  std::vector<float>& pcm = kit->m_captureData->pcm;
  for (int i = 0; i < length / 2; ++i) {
    if (kit->m_captureAt >= pcm.size()) {
      // A single recording drops everything past the end of the buffer, while a looping one starts
      // again at the front and overwrites the oldest samples.
      if (!kit->m_captureLoop) return;
      kit->m_captureAt = 0;
    }
    // Brings 16-bit samples into the range from -1 up to just under 1: 16384 becomes 0.5 and
    // -32768 becomes -1.
    pcm[kit->m_captureAt++] = float(in[i]) / 32768.f;
  }
}

Result Kit::RecordStart(int driver, SoundId sound, bool loop) {
  std::unique_lock lock(m_lock);
  Trace("record start %d %u %s", driver, sound, loop ? "loop" : "once");
  auto s = m_sounds.find(sound);
  if (s == m_sounds.end() || !s->second.data) return Fail("record start: sound %u", sound);
  if (m_options.backend != Backend::Sdl) return Fail("record start: no record driver %d", driver);
  const char* name = SDL_GetAudioDeviceName(driver, 1);
  if (!name) return Fail("record start: no record driver %d", driver);
  // One recording at a time, whichever driver it uses.
  if (m_capture) return Fail("record start: driver %d records already", driver);
  m_captureData = s->second.data;
  m_captureAt = 0;
  m_captureLoop = loop;
  SDL_AudioSpec want{}, have{};
  // Asks for the sound's own rate, with no changes allowed at the open call, so SDL resamples and
  // the callback can copy samples one to one.
  want.freq = int(m_captureData->rate);
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 1024;
  want.callback = &Kit::CaptureCallback;
  want.userdata = this;
  lock.unlock();
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(name, 1, &want, &have, 0);
  lock.lock();
  if (!device) {
    m_captureData.reset();
    return Fail("record start: %s", SDL_GetError());
  }
  m_capture = device;
  // The device was opened paused, so no samples arrive before this line, and m_capture is already
  // stored for RecordStop to find.
  SDL_PauseAudioDevice(m_capture, 0);
  return kOk;
}

// Takes the device out under the lock, closes it without the lock and only then drops the buffer,
// so a callback still running keeps valid memory. Calling it with no recording under way succeeds.
Result Kit::RecordStop(int driver) {
  SDL_AudioDeviceID device;
  {
    std::lock_guard lock(m_lock);
    Trace("record stop %d", driver);
    device = m_capture;
    m_capture = 0;
  }
  // Closing waits for the capture callback, which takes the lock.
  if (device) SDL_CloseAudioDevice(device);
  std::lock_guard lock(m_lock);
  m_captureData.reset();
  return kOk;
}

}  // namespace

// The caller owns the result and ends it with Release, not delete. If Setup fails the half-made
// kit is released here, its error text goes with it, and the out pointer stays null.
Result EventSystem::Create(const KitOptions& options, EventSystem** out) {
  *out = nullptr;
  Kit* kit = new Kit(options);
  if (!kit->Setup()) {
    kit->Release();
    return kErr_Failed;
  }
  *out = kit;
  return kOk;
}

}  // namespace paudio
