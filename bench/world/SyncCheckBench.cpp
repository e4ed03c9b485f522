// The full world check of one step (every checked component's sync text gathered
// list by list and hashed, as a peer's words after each step) beside the same
// gathering hashed with zlib's crc32 and with XXH3. 10,000 components of 50
// classes: controllers (half in a state with a running action), transforms and
// loose components, one entity each. A second pair hashes the gathered text alone,
// all lists in one buffer.
#include <benchmark/benchmark.h>
#include <zlib.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstdint>
#include <cstdio>

#include "core/math/Random.h"
#include "net/SyncTrace.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "ui/SystemDialogQueue.h"
#include "world/Action.h"
#include "world/Component.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/StateMachine.h"
#include "world/WorldRegistration.h"
#include "world/sync/DeterministicGateway.h"

namespace {

class SyncBenchController : public CoController {
  RTTI_DECLARE_CLASS(SyncBenchController)
};
class SyncBenchTransform : public CoTransform {
  RTTI_DECLARE_CLASS(SyncBenchTransform)
};
class SyncBenchLoose : public Component {
  RTTI_DECLARE_CLASS(SyncBenchLoose)
};
class SyncBenchGuarding : public CoController::BaseState {
  RTTI_DECLARE_CLASS(SyncBenchGuarding)
};
// Reports InProgress on every tick and so never finishes by itself, which keeps a running action
// in the controllers that Setup gives one.
class SyncBenchMarch : public Action {
  RTTI_DECLARE_CLASS(SyncBenchMarch)

 public:
  ActionStatus OnTick(float) override { return ActionStatus::InProgress; }
};

}  // namespace

RTTI_DEFINE_CLASS(SyncBenchController, CoController, kMem_Entity)
RTTI_NO_ATTRIBUTES(SyncBenchController)
RTTI_DEFINE_CLASS(SyncBenchTransform, CoTransform, kMem_Entity)
RTTI_NO_ATTRIBUTES(SyncBenchTransform)
RTTI_DEFINE_CLASS(SyncBenchLoose, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(SyncBenchLoose)
RTTI_DEFINE_CLASS(SyncBenchGuarding, CoController::BaseState, kMem_Entity)
RTTI_NO_ATTRIBUTES(SyncBenchGuarding)
RTTI_DEFINE_CLASS(SyncBenchMarch, Action, kMem_Entity)
RTTI_NO_ATTRIBUTES(SyncBenchMarch)

namespace {

// The 10,000 components are dealt out in turn, 200 to a class. Class k takes base k % 3, so there
// are 17 controller classes, 17 transform classes and 16 loose ones.
constexpr int kClasses = 50;
constexpr int kComponents = 10000;

// The world and everything the gateway is built from, shared by all the benchmarks here. The last
// two fields hold the sync text of all lists end to end and the number of components in it, both
// filled once by Setup.
struct Fixture {
  SimWorld world{WORLD_Game};
  Random second;
  SystemDialogQueue dialogs;
  GameSession session{nullptr};
  DeterministicGateway* gateway = nullptr;
  Array<char> gathered{kMem_Temp1};
  uint32_t gatheredCount = 0;

  // Valid only after Setup has made the gateway, as the pointer is null until then.
  SyncManager& Sync() { return gateway->GetSyncManager(); }
};

Fixture& Setup() {
  // Built on the first call and never deleted. Whichever benchmark runs first pays for it, but
  // before its timed loop begins.
  static Fixture* fixture = [] {
    InitWorldGlobals();
    static const RTTIClassEntry kClassesList[] = {
        RTTI_CLASS_ENTRY(SyncBenchController), RTTI_CLASS_ENTRY(SyncBenchTransform),
        RTTI_CLASS_ENTRY(SyncBenchLoose),      RTTI_CLASS_ENTRY(SyncBenchGuarding),
        RTTI_CLASS_ENTRY(SyncBenchMarch),
    };
    RegisterClasses("sync check bench", kClassesList);
    SimulationManager::Instance().Init();
    // Runtime classes below the three bases, as prototype classes are made.
    const RTTIType* bases[3] = {SyncBenchController::StaticType(), SyncBenchTransform::StaticType(),
                                SyncBenchLoose::StaticType()};
    // Same order as the bases above. Both are indexed by k % 3, so the object a factory constructs
    // matches the base type and the size given to the runtime class.
    const RTTIFactory factories[3] = {&rtti_detail::Construct<SyncBenchController>,
                                      &rtti_detail::Construct<SyncBenchTransform>,
                                      &rtti_detail::Construct<SyncBenchLoose>};
    const RTTIType* types[kClasses];
    for (int k = 0; k < kClasses; ++k) {
      char name[48];
      snprintf(name, sizeof name, "SyncBenchClass%02dOfTheWorld", k);
      const RTTIType* base = bases[k % 3];
      // The array is local, but the types it points to are not freed here, as the components made
      // from them live on in the world.
      types[k] = new RTTIType(kMem_Entity, Name(name), base, NoTypeId(), NoTypeId(),
                              factories[k % 3], nullptr, nullptr, base->Size());
    }
    Fixture* f = new Fixture;
    f->world.Init();
    for (int i = 0; i < kComponents; ++i) {
      Entity* entity = Entity::Create(Name::Static("Unit"), &f->world);
      Component* component = static_cast<Component*>(types[i % kClasses]->Create());
      entity->AddComponent(component);
      // Since 50 is even, i and its class number are odd or even together, so a class gets the
      // state for all its components or for none. The classes 0, 6, 12 up to 48 get it: 9 of the
      // 17 controller classes, or 1,800 of 3,400 components.
      if (i % kClasses % 3 == 0 && i % 2 == 0) {
        component->AddState<SyncBenchGuarding>();
        StateMachine* machine = component->GetStateMachine();
        machine->GotoState<SyncBenchGuarding>();
        machine->GetRootAction().AddChild(new (kMem_Entity) SyncBenchMarch);
        // A step of zero length, made after the state is entered and the action added, updates the
        // machine without any time passing.
        machine->Update(0.f);
      }
    }
    f->gateway = new DeterministicGateway(f->session, {&f->world, &f->second, &f->dialogs}, 1);
    SyncManager& sync = f->Sync();
    // List words count from 1 and run one past the number of groups. The text isn't cleared
    // between calls, so the lists pile up in one buffer while their counts are summed.
    for (uint32_t word = 1; word <= sync.GetGroupCount() + 1; ++word)
      f->gatheredCount += sync.GatherSyncText(word, f->gathered);
    return f;
  }();
  return *fixture;
}

// The same gathering and the trailing words, each list hashed by `hash`.
template <class Hash>
void PeerWorldCheck(benchmark::State& state, Hash hash) {
  Fixture& f = Setup();
  SyncManager& sync = f.Sync();
  Array<char> text(kMem_Temp1);
  text.SetKeepCapacity(true);
  Array<uint32_t> words(kMem_Temp1);
  words.SetKeepCapacity(true);
  for (auto _ : state) {
    words.Clear();
    const uint32_t lists = sync.GetGroupCount() + 1;
    for (uint32_t word = 1; word <= lists; ++word) {
      // Cleared for each list, so that every hash covers one list's text alone.
      text.Clear();
      const uint32_t count = sync.GatherSyncText(word, text);
      words.Add(hash(count, text.Data(), text.Count()));
    }
    // Three more words follow the lists: the time with its fraction dropped, so 12.7 gives 12, and
    // one value from each of the two random generators. With g groups that makes g + 4 words.
    const double time = f.world.GetSimulationTime();
    words.Add(uint32_t(time));
    words.Add(f.world.GetRandom().PeekUInt32());
    words.Add(f.second.PeekUInt32());
    benchmark::DoNotOptimize(words.Data());
  }
  state.counters["components"] = f.gatheredCount;
}

// The component count is the starting value of the CRC, so equal texts with different counts give
// different results.
uint32_t Crc32(uint32_t count, const char* text, size_t length) {
  return uint32_t(crc32(count, reinterpret_cast<const Bytef*>(text), uInt(length)));
}

// The count serves as the seed, and only the low 32 bits of the 64-bit hash are kept, to fit the
// same word array.
uint32_t Xxh3(uint32_t count, const char* text, size_t length) {
  return uint32_t(XXH3_64bits_withSeed(text, length, count));
}

void BM_SyncWorldCheck_Ours(benchmark::State& state) {
  Fixture& f = Setup();
  Array<uint32_t> words(kMem_Temp1);
  words.SetKeepCapacity(true);
  for (auto _ : state) {
    // Emptied on each pass, so the words of one check don't pile up on those of the last.
    words.Clear();
    f.Sync().ComputeWorldChecksums(words);
    benchmark::DoNotOptimize(words.Data());
  }
  state.counters["components"] = f.gatheredCount;
}
void BM_SyncWorldCheck_PeerCrc32(benchmark::State& state) { PeerWorldCheck(state, &Crc32); }
void BM_SyncWorldCheck_PeerXxh3(benchmark::State& state) { PeerWorldCheck(state, &Xxh3); }

// Hashes the text Setup gathered and touches neither the world nor the sync manager in the loop,
// so the result shows the cost of the hash alone. All three hashes take count, text and length in
// that order.
template <class Hash>
void HashGathered(benchmark::State& state, Hash hash) {
  Fixture& f = Setup();
  for (auto _ : state)
    benchmark::DoNotOptimize(hash(f.gatheredCount, f.gathered.Data(), f.gathered.Count()));
  // Bytes per pass are the length of the whole gathered text, which lets the library report
  // throughput.
  state.SetBytesProcessed(int64_t(state.iterations()) * f.gathered.Count());
}
void BM_SyncHashGathered_Ours(benchmark::State& state) {
  HashGathered(state, &SyncTrace::ListChecksum);
}
void BM_SyncHashGathered_PeerCrc32(benchmark::State& state) { HashGathered(state, &Crc32); }
void BM_SyncHashGathered_PeerXxh3(benchmark::State& state) { HashGathered(state, &Xxh3); }

BENCHMARK(BM_SyncWorldCheck_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncWorldCheck_PeerCrc32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncWorldCheck_PeerXxh3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncHashGathered_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncHashGathered_PeerCrc32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncHashGathered_PeerXxh3)->Unit(benchmark::kMicrosecond);

}  // namespace
