// The effect manager beside plain loops over flat records.
// EffectTick: 10,000 running instances of an effect of four timer events (a kind
// of this file: each starts at its time and counts a second down), one Tick. The
// peer walks flat records doing the same start checks, countdowns and state
// updates, without virtual calls.
// EffectCreateRelease: 1,000 instances of that effect created, released at once
// and deleted by a tick, beside new and delete of the same records.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/Thread.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "effects/EffectsStartup.h"
#include "reflect/ReflectRegistration.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsFakeContainer.h"
#include "world/SimulationManager.h"

// Times the effect manager on one shared effect, and the same bookkeeping on plain records. The
// event class is the shared description; its CreateInstance makes the BenchTimerInstance that
// holds the running state and counts down in Update. Scene builds the effect once, and both
// manager benchmarks play it through the one EffectManager, so each empties the manager before it
// starts. UpdatePlain mirrors the start checks and countdown, so a change to the timer's states
// has to be made there as well.
class BenchTimerEvent : public Event {
  RTTI_DECLARE_CLASS(BenchTimerEvent)

 public:
  EventInstance* CreateInstance(EffectInstance& owner, int32_t eventIndex, uint32_t,
                                const Transform& transform, float, int32_t worldIndex,
                                Entity* parent) override;
  // Seconds the event runs once started. CreateInstance copies it into the instance, so a later
  // change does not reach instances already made.
  float m_duration = 1.f;
};

namespace {

constexpr float kDt = 1.f / 30.f;

class BenchTimerInstance : public EventInstance {
 public:
  BenchTimerInstance(float duration, const Transform& t, Entity* parent, EffectInstance& owner,
                     int32_t index, int32_t world)
      : EventInstance(t, parent, owner, index, world), m_left(duration) {}
  // The class declares no RTTI of its own and reports its base's type.
  const RTTIType* GetType() const override { return EventInstance::StaticType(); }
  // Only the state changes here, so a start after a pause goes on with the time that was left.
  void Start() override { m_state = kES_Running; }
  void Pause() override { m_state = kES_Paused; }
  void Stop() override { m_state = kES_Finished; }
  void ReleaseResources() override {}
  void SetTransform(const Transform& t) override { m_transform = t; }
  bool IsActive() override { return m_state == kES_Running; }
  int32_t Update(float dt) override {
    // The state is tested first, so dt comes off only while running. With a duration of 1 s and dt
    // of 0.25 the fourth update finishes the event.
    if (m_state == kES_Running && (m_left -= dt) <= 0.f) m_state = kES_Finished;
    return m_state;
  }
  float m_left;
};

}  // namespace

RTTI_DEFINE_CLASS(BenchTimerEvent, Event, kMem_Effect)
RTTI_NO_ATTRIBUTES(BenchTimerEvent)

EventInstance* BenchTimerEvent::CreateInstance(EffectInstance& owner, int32_t eventIndex, uint32_t,
                                               const Transform& transform, float,
                                               int32_t worldIndex, Entity* parent) {
  return new (PooledIn{kMem_Effect})
      BenchTimerInstance(m_duration, transform, parent, owner, eventIndex, worldIndex);
}

namespace {

// The resource manager with one effect "Timers", made once for the process.
struct Scene {
  Rs_InstanceMgr* instances = nullptr;
  std::unique_ptr<RsFakeContainer> files;
  // Held through a pointer because it is made from a handle that exists only partway through the
  // constructor.
  std::unique_ptr<RsRef<Effect>> held;
  RsRef<Effect> timers;

  // The order matters: the globals, classes and worlds come first, then the resource manager, and
  // the container's names are registered before FromName asks for "Timers". The effect is put
  // together in memory and attached to that handle.
  Scene() {
    InitMainThread();
    InitEffectsGlobals();
    // Static, so the table stays valid after the constructor returns.
    static const RTTIClassEntry kBench[] = {RTTI_CLASS_ENTRY(BenchTimerEvent)};
    RegisterClasses("effect bench", kBench);
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    instances = new Rs_InstanceMgr;
    files = std::make_unique<RsFakeContainer>(
        "bench", std::vector<RsFakeContainer::Item>{{"Timers", EffectDescriptor()}});
    files->EnsureRegistered();
    Rs_RegisterFileNames(0, files.get());
    auto* effect = new (kMem_Effect) Effect;
    Array<Event*> events(kMem_Effect);
    for (int i = 0; i < 4; ++i) {
      auto* e = new (kMem_Effect) BenchTimerEvent;
      e->m_startTime = 0.1f * float(i);
      // Floats of this size are 64 apart, so taking off 1/30 leaves the value unchanged and the
      // countdown cannot run out.
      e->m_duration = 1e9f;  // running for the whole benchmark
      events.Add(e);
    }
    effect->SetTimeline(events);
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, "Timers", EffectDescriptor());
    // The reference is taken before SetObject attaches the effect, so the handle is already held
    // when the object arrives.
    held = std::make_unique<RsRef<Effect>>(h);
    rs_ref::SetObject(&h, EffectDescriptor(), effect);
    timers = *held;
  }
  EffectHandle Play(bool start) const {
    return EffectManager::Instance().CreateEffect(timers, {0, 0, 0}, 1.f, quat::kIdentity, 0,
                                                  nullptr, kEK_All, 1.f, start);
  }
};

// The first call builds the scene, during a benchmark's setup and outside its timed loop.
Scene& TheScene() {
  static Scene* scene = new Scene;  // kept for the process
  return *scene;
}

void EffectTick_Ours(benchmark::State& state) {
  Scene& scene = TheScene();
  EffectManager& manager = EffectManager::Instance();
  // Instances left by an earlier run would be ticked and counted too.
  manager.ClearAll();
  for (int64_t i = 0; i < state.range(0); ++i) scene.Play(true);
  // Twelve ticks of 1/30 s make about 0.4 s, past the last start time of 0.3 s.
  for (int i = 0; i < 12; ++i) manager.Tick(kDt);  // every event started
  for (auto _ : state) {
    manager.Tick(kDt);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(manager.LiveCount());
  manager.ClearAll();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EffectTick_Ours)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same work on flat records: per instance its elapsed time, state and finished
// prefix; per event its start time, time left and state.
struct PlainEvent {
  float start;
  float left;
  int32_t state;
};
struct PlainInstance {
  float elapsed = 0.f;
  int32_t state = kES_Running;
  // Index of the last event in the unbroken run of finished ones from the front, or -1 if event 0
  // has not finished. UpdatePlain begins its walk just after it.
  int32_t finishedPrefix = -1;
  PlainEvent events[4];
};

// Returns true once all four events are finished, which makes the caller drop the instance. If
// events 0 and 2 are finished and 1 still runs, the prefix stays at 0 and event 2 is looked at
// again next time.
bool UpdatePlain(PlainInstance& p, float dt) {
  p.elapsed += dt;
  bool allFinished = true, mayStart = true;
  int32_t lastFinished = p.finishedPrefix;
  for (int32_t i = p.finishedPrefix + 1; i < 4; ++i) {
    PlainEvent& e = p.events[i];
    // The countdown comes before the start check, so an event started in this call loses no time
    // until the next one.
    if (e.state == kES_Running && (e.left -= dt) <= 0.f) e.state = kES_Finished;
    allFinished = allFinished && e.state == kES_Finished;
    if (allFinished) lastFinished = i;
    // Start times must rise with the index, because the first event that is not yet due holds back
    // all later ones. At 0.15 s elapsed, events 0 and 1 may run, event 2 (0.2 s) clears mayStart
    // and event 3 is not compared.
    if (mayStart && e.state == kES_NotStarted) {
      if (p.elapsed >= e.start) e.state = kES_Running;
      else mayStart = false;
      allFinished = false;
    }
  }
  p.finishedPrefix = lastFinished;
  return allFinished;
}

void EffectTick_PeerFlatRecords(benchmark::State& state) {
  std::vector<PlainInstance> live(size_t(state.range(0)));
  for (PlainInstance& p : live)
    for (int i = 0; i < 4; ++i) p.events[i] = {0.1f * float(i), 1e9f, kES_NotStarted};
  std::vector<PlainInstance> next;
  next.reserve(live.size());
  // Survivors are copied to next and the vectors swapped. Both have room for the full count, so no
  // tick allocates.
  auto tick = [&] {
    next.clear();
    for (PlainInstance& p : live)
      if (!UpdatePlain(p, kDt)) next.push_back(p);
    live.swap(next);
  };
  for (int i = 0; i < 12; ++i) tick();
  for (auto _ : state) {
    tick();
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(live.size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EffectTick_PeerFlatRecords)->Arg(10000)->Unit(benchmark::kMicrosecond);

void EffectCreateRelease_Ours(benchmark::State& state) {
  Scene& scene = TheScene();
  EffectManager& manager = EffectManager::Instance();
  manager.ClearAll();
  std::vector<EffectHandle> handles(size_t(state.range(0)));
  for (auto _ : state) {
    for (EffectHandle& h : handles) h = scene.Play(true);
    for (const EffectHandle& h : handles) manager.ReleaseEffect(h, false);
    // Without a tick in each iteration the released instances would pile up over the run.
    manager.Tick(kDt);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EffectCreateRelease_Ours)->Arg(1000)->Unit(benchmark::kMicrosecond);

// An instance record and its four event records made and freed one by one.
struct PlainEventRecord {
  // Virtual, so that each record carries a vtable pointer and is deleted through it.
  virtual ~PlainEventRecord() = default;
  float start = 0.f, left = 1.f;
  int32_t state = kES_NotStarted;
};
struct PlainInstanceRecord {
  // The record owns its events. The array starts as nulls, and deleting a null does nothing, so a
  // partly filled record can be destroyed too.
  ~PlainInstanceRecord() {
    for (PlainEventRecord* e : events) delete e;
  }
  float elapsed = 0.f;
  int32_t state = kES_NotStarted;
  PlainEventRecord* events[4] = {};
};

void EffectCreateRelease_PeerNewDelete(benchmark::State& state) {
  std::vector<PlainInstanceRecord*> made(size_t(state.range(0)));
  for (auto _ : state) {
    // By reference, so the new pointers are stored in the vector for the delete loop below.
    for (PlainInstanceRecord*& r : made) {
      r = new PlainInstanceRecord;
      for (int i = 0; i < 4; ++i) {
        r->events[i] = new PlainEventRecord;
        r->events[i]->start = 0.1f * float(i);
      }
      r->state = kES_Running;
    }
    benchmark::ClobberMemory();
    for (PlainInstanceRecord* r : made) delete r;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EffectCreateRelease_PeerNewDelete)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
