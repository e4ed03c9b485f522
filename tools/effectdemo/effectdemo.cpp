// effectdemo: plays one effect of the data through the effect manager, tick by
// tick, and prints what its timeline does: the event instances it starts, the
// shakes it hands the cameras, the sounds that would reach the audio kit and the
// child effects it makes; or sorts a timeline of start times.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "WorldSession.h"
#include "audio/AudioBankData.h"
#include "audio/SoundManager.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "effects/Effect.h"
#include "effects/EffectEvents.h"
#include "effects/EffectManager.h"
#include "effects/EffectsStartup.h"
#include "effects/ParticleEvent.h"
#include "particles/ParticleManager.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/CoTransform.h"

namespace {

// The output formats quoted here are written by hand in the printf calls below, and the defaults
// are those of PlayOptions, so a change to either has to be made in this text too.
const char kUsage[] =
    "Usage: effectdemo play NAME [--data DIR] [--ticks N] [--dt S] [--mask M] [--factor F]\n"
    "                  [--start-off] [--pause T] [--resume T] [--stop T] [--release T]\n"
    "                  [--destroy T] [--sound-length S] [--noise N] [--gore on|off] [--trace]\n"
    "       effectdemo sort T...\n"
    "play: creates the effect NAME (a path under the data folder without its extension)\n"
    "at the origin of world 0 and ticks the effect manager N times (default 30) by S\n"
    "seconds (default 1/30). It prints 'create NAME instances I of E duration scale D',\n"
    "the children made ('child I NAME duration scale D'), 'tick T start I CLASS' as event\n"
    "instances start, the shakes ('shake at X Y Z strength S duration D rumble R') and\n"
    "sounds ('sound play CUE at X Y Z'), the particle systems chained for sorting\n"
    "('chain I -> J') and, as each system goes, 'particle NAME emitted N' (its most\n"
    "particles at once) and 'system released'; last 'finished tick T' or 'live at end state S'.\n"
    "  --mask M          the event-kind mask (default all; 0x400: sounds only)\n"
    "  --factor F        the duration factor (default 1)\n"
    "  --start-off       created not started\n"
    "  --pause T, --resume T, --stop T\n"
    "                    pause, start or stop the effect at T seconds\n"
    "  --release T       release the handle at T seconds, letting the effect finish\n"
    "  --destroy T       end the effect at once at T seconds\n"
    "  --sound-length S  each sound ends S seconds after it starts (default: never)\n"
    "  --noise N         make and free N blocks and entities first (the output is the same)\n"
    "  --gore on|off     the profile's Gore option (default: no profile, nothing filtered)\n"
    "  --trace           each tick's event instance states\n"
    "sort: assigns a timeline of events starting at the times given and prints 'order'\n"
    "with the given indices in timeline order.\n"
    "Example: effectdemo play Effects/Test/Timeline --dt 0.25 --ticks 8\n";

// Standard output carries the results alone, so log text goes to standard error. Levels below
// warning are dropped unless EFFECTDEMO_LOG is set in the environment; its value is not looked at.
void ToStderr(void*, int, int level, const char* text) {
  if (level >= kLogLevel_Warn || getenv("EFFECTDEMO_LOG")) fprintf(stderr, "%s\n", text);
}

// A zero shown as 0, never -0.
double Shown(float v) { return v == 0.f ? 0.0 : double(v); }

// Shakes start inside the manager's calls: their lines follow the tick's start lines.
std::vector<std::string> g_shakes;

// Stores the line instead of printing it, because the call arrives while the manager is still
// creating or ticking. RunPlay prints its own create or start lines first and then calls
// FlushShakes.
void OnShake(vec3 at, const CameraShakeData& shake) {
  char line[192];
  snprintf(line, sizeof line, "shake at %g %g %g strength %g duration %g rumble %g", Shown(at.x),
           Shown(at.y), Shown(at.z), Shown(shake.m_strength), Shown(shake.m_duration),
           Shown(shake.m_controllerRumble.m_duration));
  g_shakes.push_back(line);
}

void FlushShakes() {
  for (const std::string& line : g_shakes) printf("%s\n", line.c_str());
  g_shakes.clear();
}

// The whole text must be one finite number: empty text, trailing characters, "inf" and "nan" are
// refused. On failure the target keeps its old value.
bool ParseFloat(const char* text, float* out) {
  char* end = nullptr;
  const double v = strtod(text, &end);
  if (!*text || *end || !std::isfinite(v)) return false;
  *out = float(v);
  return true;
}

// Takes decimal digits only, so "12x" and "0x10" fail on the leftover character. A value too large
// for long is clamped by strtol to the largest long, which the range test then refuses for the
// limits used in main.
bool ParseCount(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  if (!*text || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

int RunSort(const std::vector<float>& times) {
  RegisterEffectTypes();
  Effect effect;
  Array<Event*> events(kMem_Effect);
  for (float t : times) {
    auto* event = new (kMem_Effect) CameraShakeEvent;
    event->m_startTime = t;
    events.Add(event);
  }
  // A copy taken before the timeline is set. It keeps the order of the command line, so the
  // position of an event pointer in it is the index of the time the user gave.
  const Array<Event*> given = events;
  effect.SetTimeline(events);
  printf("order");
  // Walks the timeline and looks each pointer up in the copy. For the times 2 1, a timeline in
  // ascending order prints "order 1 0". Events with equal times stay distinguishable, since
  // pointers are compared and not times.
  for (const Event* event : effect.Events()) printf(" %d", given.Find(const_cast<Event*>(event)));
  printf("\n");
  return 0;
}

// The command line of play after parsing. Times use -1 for "not given", which works because the
// parser refuses negative values; Due and ReportSounds test for it.
struct PlayOptions {
  std::string name;
  long ticks = 30;
  float dt = 1.f / 30.f;
  uint32_t mask = kEK_All;
  float factor = 1.f;
  bool start = true;
  float pause = -1.f, resume = -1.f, stop = -1.f, release = -1.f, destroy = -1.f;
  float soundLength = -1.f;
  long noise = 0;
  int gore = -1;  // -1: no profile
  bool trace = false;
};

// A sound to be ended by the demo, with the time in seconds since the start of play at which to
// end it.
struct PlayingSound {
  SoundHandle handle;
  float endsAt;
};

const char* ClassOf(const EventInstance* instance) {
  const Event* event = instance ? instance->GetEvent() : nullptr;
  return event ? event->GetType()->GetName().CStr() : "none";
}

// The sounds the kit was asked to start since the last look, and their handles.
void ReportSounds(float now, float length, std::vector<PlayingSound>& playing) {
  SoundManager& sound = SoundManager::Instance();
  for (const String& call : sound.KitCalls()) {
    unsigned id = 0;
    char cue[128] = {0};
    double x = 0, y = 0, z = 0;
    // Kit calls are text, and a line counts only when all five fields after "play" are read, which
    // skips calls of other kinds. The width 127 leaves room for the terminator in the 128-byte
    // buffer, so the two numbers must change together.
    if (sscanf(call.CStr(), "play %u %127s %lf %lf %lf", &id, cue, &x, &y, &z) == 5)
      printf("sound play %s at %g %g %g\n", cue, x == 0 ? 0.0 : x, y == 0 ? 0.0 : y,
             z == 0 ? 0.0 : z);
  }
  // Without the clear, the next look would print the same calls again.
  sound.ClearKitCalls();
  // With no length given, the list of playing sounds stays empty and RunPlay ends none of them.
  if (length < 0.f) return;
  // Goes through the live effects, not just the root, so sounds started by child effects get an
  // end time as well.
  for (const EffectInstance* instance : EffectManager::Instance().Live())
    for (const EventInstance* event : instance->GetEvents()) {
      const auto* s = event && event->GetType()->IsA(SoundEventInstance::StaticType())
                          ? static_cast<const SoundEventInstance*>(event)
                          : nullptr;
      if (!s || !s->Sound()) continue;
      // This function runs after every tick while a sound may last many. Without the check, a
      // sound would be added again with a later end each time. Index and serial are both compared,
      // so a reused index with a new serial counts as a new sound.
      bool known = false;
      for (const PlayingSound& p : playing)
        known |= p.handle.index == s->GetSoundHandle().index &&
                 p.handle.serial == s->GetSoundHandle().serial;
      if (!known) playing.push_back({s->GetSoundHandle(), now + length});
    }
}

// Depth first: a child's line comes before those of its own children. The number printed is the
// position within one event's list, so it starts again at 0 for each event and skips children
// whose handle no longer resolves.
void PrintChildren(const EffectInstance& instance) {
  for (const EventInstance* event : instance.GetEvents()) {
    if (!event || !event->GetType()->IsA(EffectEventInstance::StaticType())) continue;
    const auto& children = static_cast<const EffectEventInstance*>(event)->Children();
    for (uint32_t i = 0; i < children.Count(); ++i) {
      const EffectInstance* child = children[i].Resolve();
      if (!child) continue;
      const RsHandle effect = child->GetEffectRef().GetHandle();
      Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
      const char* name = mgr ? mgr->GetInstanceName(RsHandleIndex(effect)) : nullptr;
      printf("child %u %s duration scale %g\n", i, name ? name : "?",
             double(child->GetDurationScale()));
      PrintChildren(*child);
    }
  }
}

// The option source is a plain function without a context argument, so the choice of the command
// line reaches it through this variable. RunPlay sets it before the effect is created.
int g_gore = -1;
// Returning false means there is no profile to ask, and goreOn is then left untouched. Otherwise 1
// gives on and 0 gives off.
bool GoreOption(bool* goreOn) {
  if (g_gore < 0) return false;
  *goreOn = g_gore == 1;
  return true;
}

const ParticleEventInstance* ParticleEventOf(const EventInstance* event) {
  return event && event->GetType()->IsA(ParticleEventInstance::StaticType())
             ? static_cast<const ParticleEventInstance*>(event)
             : nullptr;
}

// A system links to the next one by pointer, while the output needs event indices, so the inner
// loop searches for the event that plays that pointer. If event 0's system links to the system of
// event 2, the line is "chain 0 -> 2". A link to a system that none of this effect's events plays
// prints nothing.
void PrintChains(const EffectInstance& instance) {
  const Array<EventInstance*>& events = instance.GetEvents();
  for (uint32_t i = 0; i < events.Count(); ++i) {
    const ParticleEventInstance* p = ParticleEventOf(events[i]);
    const ParticleSystemInstance* s = p ? p->System() : nullptr;
    if (!s || !s->nextInChain) continue;
    for (uint32_t j = 0; j < events.Count(); ++j) {
      const ParticleEventInstance* q = ParticleEventOf(events[j]);
      if (q && q->System() == s->nextInChain) printf("chain %u -> %u\n", i, j);
    }
  }
}

// The systems the root's particle events play, watched until each goes.
struct WatchedSystem {
  // A handle and not a pointer, because the system is expected to go while it is being watched; a
  // handle that fails to resolve is the sign that it went.
  ParticleSystemHandle handle;
  std::string name;
  // The highest count read so far, kept here because the system cannot be asked any more once it
  // has gone.
  uint16_t peak = 0;
  bool gone = false;
};

// RunPlay calls this once, right after creation, so the list holds the systems that exist at that
// moment.
void WatchSystems(const EffectInstance& instance, std::vector<WatchedSystem>& out) {
  for (const EventInstance* event : instance.GetEvents()) {
    const ParticleEventInstance* p = ParticleEventOf(event);
    const ParticleSystemInstance* s = p ? p->System() : nullptr;
    if (!s) continue;
    Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
    const char* name = mgr ? mgr->GetInstanceName(RsHandleIndex(s->dataRef.GetHandle())) : nullptr;
    std::string shown = name ? name : "?";
    // Names as the demo gives them: without the extension.
    if (const size_t dot = shown.rfind('.'); dot != std::string::npos) shown.resize(dot);
    out.push_back({p->Playback().Handle(), shown, 0, false});
  }
}

// Has to run after each particle tick to pick up the newest peak. When a handle stops resolving,
// the last peak read is printed and the entry is marked, so each system is reported once.
void ReportSystems(std::vector<WatchedSystem>& watched) {
  ParticleManager* manager = ParticleManager::Get();
  for (WatchedSystem& w : watched) {
    if (w.gone) continue;
    if (const ParticleSystemInstance* s = manager ? manager->Resolve(w.handle) : nullptr) {
      if (s->peakCount > w.peak) w.peak = s->peakCount;
      continue;
    }
    w.gone = true;
    printf("particle %s emitted %u\nsystem released\n", w.name.c_str(), unsigned(w.peak));
  }
}

// The particle manager's part of a world step: the full tick, then the systems
// it left for the step.
void TickParticles(float dt) {
  ParticleManager* manager = ParticleManager::Get();
  if (!manager) return;
  TickParticleSystems(manager->LiveSystems(), dt, false, true);
  manager->SetLastTimeStep(dt);
  manager->PostUpdate();
  TickParticleSystems(manager->DeferredSystems(), dt, false, true);
  manager->DeferredSystems().Clear();
}

// The window leaves out its start and includes its end, so a time on a tick boundary fires once.
// With steps of 0.25, a time of 0.5 is due in the tick from 0.25 to 0.5 and not in the one from
// 0.5 to 0.75. The first test rules out the -1 of an option not given.
bool Due(float at, float before, float now) { return at >= 0.f && at > before && at <= now; }

int RunPlay(const PlayOptions& o) {
  std::vector<std::unique_ptr<char[]>> blocks;
  tool::MakeNoise<CoTransform>(int(o.noise), blocks);
  SoundManager& sound = SoundManager::Instance();
  sound.Init();
  // The demo project's cues, as the game registers them, without the kit.
  RegisterAudioBankDataTypes();
  RsRef<AudioProgrammerReport> demoReport;
  demoReport.SetName(SoundManager::ProgrammerReportName("Demo").CStr());
  const AudioProgrammerReport* cues = demoReport.IsNull() ? nullptr : demoReport.Get();
  if (!cues) return tool::Fail("no programmer report for the Demo project under the data folder");
  sound.RegisterProgrammerReport(*cues, 0);
  // Drops whatever setting up recorded, so that the first ReportSounds sees just the calls made
  // from the effect's creation on.
  sound.ClearKitCalls();
  // The observer and the gore source are in place before CreateEffect, since events may start
  // during creation itself; those are the ones reported as tick 0.
  CameraShakeEvent::SetObserver(&OnShake);
  g_gore = o.gore;
  SetGoreOptionSource(&GoreOption);

  // Effect names keep their extension; the demo's may leave it off.
  std::string file = o.name;
  // Any dot in the name, even one in a folder name, counts as an extension being present.
  if (file.find('.') == std::string::npos) file += ".Effect";
  RsRef<Effect> ref;
  ref.SetName(file.c_str());
  const Effect* effect = GetEffect(ref);
  if (!effect) return tool::Fail("no effect '%s' under the data folder", o.name.c_str());
  EffectManager& manager = EffectManager::Instance();
  const EffectHandle handle = manager.CreateEffect(ref, {0.f, 0.f, 0.f}, 1.f, quat::kIdentity, 0,
                                                   nullptr, o.mask, o.factor, o.start);
  EffectInstance* root = handle.Resolve();
  if (!root) return tool::Fail("'%s' plays nothing (an empty timeline)", o.name.c_str());
  uint32_t made = 0;
  // Slots may be null where an event has no instance. They are not counted as made but stay in the
  // total, and every later loop over the events must skip them.
  for (const EventInstance* event : root->GetEvents()) made += event != nullptr;
  printf("create %s instances %u of %u duration scale %g\n", o.name.c_str(), made,
         root->GetEvents().Count(), double(root->GetDurationScale()));
  PrintChildren(*root);
  PrintChains(*root);
  std::vector<WatchedSystem> systems;
  WatchSystems(*root, systems);

  // Starting from "not started" for all slots lets the first report show the events that creation
  // already started.
  std::vector<int32_t> seen(root->GetEvents().Count(), kES_NotStarted);
  std::vector<PlayingSound> playing;
  auto report = [&](long tick) {
    // The root is held as a raw pointer, so its address is looked up in the live list before
    // anything is read through it.
    if (manager.Live().Find(root) < 0) return;
    const Array<EventInstance*>& events = root->GetEvents();
    for (uint32_t i = 0; i < events.Count(); ++i) {
      if (!events[i]) continue;
      const int32_t state = events[i]->m_state;
      // Tests for leaving the not-started state, not for reaching a running one, so an event that
      // starts and ends within a single tick still gets its line.
      if (seen[i] == kES_NotStarted && state != kES_NotStarted)
        printf("tick %ld start %u %s\n", tick, i, ClassOf(events[i]));
      seen[i] = state;
    }
    if (o.trace) {
      printf("tick %ld state %d events", tick, int(root->GetState()));
      // An empty slot shows as -1, which keeps the columns lined up with the event indices.
      for (const EventInstance* event : events) printf(" %d", event ? int(event->m_state) : -1);
      printf("\n");
    }
  };
  report(0);
  FlushShakes();
  ReportSounds(0.f, o.soundLength, playing);

  float now = 0.f;
  bool released = false;
  // Tick 0 is the creation, reported above, so the loop starts at 1.
  for (long tick = 1; tick <= o.ticks; ++tick) {
    const float before = now;
    // Multiplied afresh each time instead of summed, so rounding errors do not pile up over many
    // ticks.
    now = float(tick) * o.dt;
    const bool live = manager.Live().Find(root) >= 0;
    // The steps due in one tick run in this fixed order, whatever the order on the command line:
    // with --pause 1 --resume 1 the effect is paused and then started. Each goes through the
    // handle, so once that is stale the step does nothing.
    if (live && Due(o.pause, before, now)) {
      if (EffectInstance* instance = handle.Resolve()) instance->Pause();
    }
    if (live && Due(o.resume, before, now)) {
      if (EffectInstance* instance = handle.Resolve()) instance->Start();
    }
    if (live && Due(o.stop, before, now)) {
      if (EffectInstance* instance = handle.Resolve()) instance->Stop();
    }
    if (live && Due(o.release, before, now)) {
      manager.ReleaseEffect(handle, true);
      manager.ReleaseEffect(handle, true);  // a second release changes nothing
      printf("tick %ld release: handle %s\n", tick, handle.Resolve() ? "live" : "stale");
      released = true;
    }
    if (live && Due(o.destroy, before, now)) {
      if (root->GetState() != kES_Finished) manager.DestroyInstance(*root);
      manager.ReleaseEffect(handle, false);  // stale already: nothing
      // The state is read through root after DestroyInstance, so this line depends on the instance
      // staying in memory until the manager's tick.
      printf("tick %ld destroy: state %d handle %s\n", tick, int(root->GetState()),
             handle.Resolve() ? "live" : "stale");
    }
    // Sounds are ended before the manager ticks, so the effect can notice it in the same tick.
    // With a length of 0.5 and steps of 0.25, a sound started at tick 0 ends at tick 2. The small
    // tolerance absorbs rounding in the two times, and erase already returns the next entry, hence
    // no increment there.
    for (auto p = playing.begin(); p != playing.end();) {
      if (p->endsAt <= now + 1e-6f) {
        sound.FinishSound(p->handle);
        p = playing.erase(p);
      } else {
        ++p;
      }
    }
    TickParticles(o.dt);
    ReportSystems(systems);
    manager.Tick(o.dt);
    // From here root may point to freed memory. Only its address is compared, and report is not
    // called on this path.
    if (manager.Live().Find(root) < 0) {
      // One more particle tick, so that systems the effect let go of in its last tick can be
      // released and reported before the run ends.
      TickParticles(o.dt);
      ReportSystems(systems);
      FlushShakes();
      ReportSounds(now, o.soundLength, playing);
      printf("finished tick %ld\n", tick);
      return 0;
    }
    // Start lines first, then shakes, then sounds: the order of lines within a tick is part of the
    // output.
    report(tick);
    FlushShakes();
    ReportSounds(now, o.soundLength, playing);
  }
  (void)released;
  // Reading root is valid here because the loop returns as soon as it leaves the live list.
  printf("live at end state %d\n", int(root->GetState()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("effectdemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  if (argc < 2) return tool::BadUsage("a verb is needed");
  const std::string verb = argv[1];
  if (verb == "sort") {
    std::vector<float> times;
    for (int i = 2; i < argc; ++i) {
      float t = 0.f;
      if (!ParseFloat(argv[i], &t)) return tool::BadUsage("sort takes start times");
      times.push_back(t);
    }
    if (times.empty()) return tool::BadUsage("sort takes start times");
    // Sorting needs no data folder, world or particle manager, so just the thread, log and effect
    // globals are set up.
    InitMainThread();
    Log::Init();
    InitEffectsGlobals();
    return RunSort(times);
  }
  if (verb != "play") return tool::BadUsage("unknown verb");
  PlayOptions o;
  const char* dataDir = ENGINE_DATA_DIR;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    // Reads the value after the option and moves the shared index i past it. With no value left,
    // the index stays put and the result is false. Negative numbers are refused, which reserves -1
    // for "not given".
    auto time = [&](float* out) { return hasValue && ParseFloat(argv[++i], out) && *out >= 0.f; };
    // A --data at the very end has no value, fails this test and falls through to the last
    // branches, where the leading dash makes it an unknown option.
    if (a == "--data" && hasValue) {
      dataDir = argv[++i];
    } else if (a == "--ticks") {
      if (!hasValue || !ParseCount(argv[++i], 0, 1000000, &o.ticks))
        return tool::BadUsage("--ticks takes a count");
    } else if (a == "--dt") {
      // Zero passes the helper but not this test: time would stand still and no scheduled step
      // would come due.
      if (!time(&o.dt) || o.dt <= 0.f) return tool::BadUsage("--dt takes seconds above 0");
    } else if (a == "--mask") {
      char* end = nullptr;
      if (!hasValue) return tool::BadUsage("--mask takes a number");
      // Base 0 accepts hexadecimal as well as decimal, so 0x400 and 1024 are the same mask. The
      // limit matters where unsigned long has 64 bits, as the cast below would silently cut off
      // the upper ones.
      const unsigned long m = strtoul(argv[++i], &end, 0);
      if (*end || m > 0xFFFFFFFFul) return tool::BadUsage("--mask takes a number");
      o.mask = uint32_t(m);
    } else if (a == "--factor") {
      if (!time(&o.factor)) return tool::BadUsage("--factor takes a number of at least 0");
    } else if (a == "--start-off") {
      o.start = false;
    } else if (a == "--pause") {
      if (!time(&o.pause)) return tool::BadUsage("--pause takes seconds");
    } else if (a == "--resume") {
      if (!time(&o.resume)) return tool::BadUsage("--resume takes seconds");
    } else if (a == "--stop") {
      if (!time(&o.stop)) return tool::BadUsage("--stop takes seconds");
    } else if (a == "--release") {
      if (!time(&o.release)) return tool::BadUsage("--release takes seconds");
    } else if (a == "--destroy") {
      if (!time(&o.destroy)) return tool::BadUsage("--destroy takes seconds");
    } else if (a == "--sound-length") {
      if (!time(&o.soundLength)) return tool::BadUsage("--sound-length takes seconds");
    } else if (a == "--noise") {
      if (!hasValue || !ParseCount(argv[++i], 0, 100000, &o.noise))
        return tool::BadUsage("--noise takes a count");
    } else if (a == "--gore") {
      if (!hasValue) return tool::BadUsage("--gore takes on or off");
      const std::string v = argv[++i];
      if (v != "on" && v != "off") return tool::BadUsage("--gore takes on or off");
      o.gore = v == "on";
    } else if (a == "--trace") {
      o.trace = true;
    } else if (a[0] == '-' || !o.name.empty()) {
      return tool::BadUsage("unknown option or a second name");
    } else {
      o.name = a;
    }
  }
  if (o.name.empty()) return tool::BadUsage("play takes an effect name");
  InitMainThread();
  Log& log = Log::Init();
  // Attached before the remaining setup, so that warnings from it reach standard error.
  log.AddListener(&ToStderr, nullptr);
  InitEffectsGlobals();
  if (!tool::CheckFolder(dataDir)) return 1;
  tool::WorldSession session;
  if (!session.Open(dataDir)) return 1;
  // The seed is a constant, so it does not vary from one run to the next.
  if (!ParticleManager::Init(nullptr, ParticleSeeds(1))) return tool::Fail("no particle manager");
  const int status = RunPlay(o);
  // Pushes the results out before teardown, which may still write log lines to standard error.
  fflush(stdout);
  // Effects go first, because their event instances refer to particle systems and sounds; the
  // managers of those follow, and the world session closes after them.
  EffectManager::Shutdown();
  ParticleManager::Shutdown();
  SoundManager& sound = SoundManager::Instance();
  sound.StopAllSounds();
  sound.Update(0.f);
  sound.Shutdown();
  session.Close();
  // Removed last, so that warnings logged during the teardown are still shown.
  log.RemoveListener(nullptr, &ToStderr);
  return status;
}
