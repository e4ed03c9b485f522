// The global event list asked for one animation's events in 1/30 s windows,
// walking each of 1,000 two-second clips with 20 events each: our sorted list with
// its table to each animation's first entry, against absl's B-tree multimap keyed
// by (handle, time) with lower_bound and a scan.
#include <absl/container/btree_map.h>
#include <benchmark/benchmark.h>

#include <random>
#include <utility>
#include <vector>

#include "anim/AnimEventList.h"
#include "anim/AnimStartup.h"
#include "core/Thread.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsFakeContainer.h"

namespace {

// 60 windows of 1/30 s cover the 2 s in which the event times are drawn.
constexpr uint32_t kAnims = 1000, kEventsPerAnim = 20, kWindows = 60;
constexpr float kStep = 1.0f / 30.0f;

// Gives each index its own nonzero handle with the lowest bit set: 0 becomes 0x11 and 1 becomes
// 0x21.
RsHandle AnimHandle(uint32_t i) { return RsHandle((i + 1) << 4 | 1); }

// Makes the keys and owns the events. The seed is fixed, so the instance in Ours and the one in
// Peer hold equal keys in the same order.
struct Source {
  std::vector<std::pair<RsHandle, float>> keys;
  std::vector<AnimEvent*> events;
  Source() {
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> time(0.0f, 2.0f);
    // Shuffled over animations, as lists merged from many files would be.
    for (uint32_t e = 0; e < kEventsPerAnim; ++e)
      for (uint32_t a = 0; a < kAnims; ++a) {
        // 7919 and 1,000 have no common factor, so each round visits every animation once, in
        // jumbled order: 0, 919, 838 and so on. After 20 rounds each has exactly 20 events.
        keys.push_back({AnimHandle((a * 7919u) % kAnims), time(rng)});
        events.push_back(new AnimEvent_LoopWindow);
      }
  }
  ~Source() {
    for (AnimEvent* e : events) delete e;
  }
};

void Ours(benchmark::State& state) {
  InitMainThread();
  InitAnimGlobals();
  Source source;
  Rs_InstanceMgr mgr;
  RsFakeContainer file("lists", {{"Bench", AnimEventListDescriptor()}});
  file.EnsureRegistered();
  auto* list = new (kMem_GameRsrc) AnimEventList;
  list->SetOwnsEvents(false);  // the source keeps them
  Array<AnimEventList::EventData> entries;
  for (size_t i = 0; i < source.keys.size(); ++i) {
    AnimEventList::EventData d;
    d.m_anim.SetHandle(source.keys[i].first);
    d.m_time = source.keys[i].second;
    d.m_event = source.events[i];
    entries.Add(d);
  }
  list->SetEvents(entries);
  mgr.SetObject(file.Index(0), list);
  // The global list outlives a call, and the library may call this function several times while it
  // settles the iteration count, so each call starts from an empty one.
  AnimEventList::ResetGlobal();
  if (!AnimEventList::MergeIntoGlobal(file.Handle(0))) {
    state.SkipWithError("the list did not merge");
    return;
  }
  Array<AnimEvent*> out(kMem_Temp1);
  // An animation has only 20 events, so 64 places mean that no query has to grow the array inside
  // the timed loop.
  out.SetCapacityExact(64);
  size_t found = 0;
  for (auto _ : state) {
    for (uint32_t a = 0; a < kAnims; ++a)
      for (uint32_t w = 0; w < kWindows; ++w) {
        out.Clear();
        // One window's end is computed just like the next one's start, so neighbouring windows
        // meet without a gap.
        AnimEventList::CollectGlobalEvents(AnimHandle(a), float(w) * kStep, float(w + 1) * kStep,
                                           out);
        found += out.Count();
      }
    benchmark::DoNotOptimize(found);
  }
  // An item is one window query: 1,000 * 60 = 60,000 an iteration.
  state.SetItemsProcessed(int64_t(state.iterations()) * kAnims * kWindows);
  // The global list and the manager let go of the list before it is deleted; the events go last,
  // with source.
  AnimEventList::ResetGlobal();
  mgr.SetObject(file.Index(0), nullptr);
  delete list;
}

void Peer(benchmark::State& state) {
  Source source;
  absl::btree_multimap<std::pair<RsHandle, float>, AnimEvent*> map;
  for (size_t i = 0; i < source.keys.size(); ++i) map.insert({source.keys[i], source.events[i]});
  std::vector<AnimEvent*> out;
  out.reserve(64);
  size_t found = 0;
  for (auto _ : state) {
    for (uint32_t a = 0; a < kAnims; ++a)
      for (uint32_t w = 0; w < kWindows; ++w) {
        out.clear();
        const RsHandle h = AnimHandle(a);
        const float t0 = float(w) * kStep, t1 = float(w + 1) * kStep;
        // lower_bound includes an event at t0, and the break excludes one at t1, so an event on a
        // border is counted once. A different handle means that this animation's entries are over.
        for (auto it = map.lower_bound({h, t0}); it != map.end(); ++it) {
          if (it->first.first != h || t1 <= it->first.second) break;
          out.push_back(it->second);
        }
        found += out.size();
      }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kAnims * kWindows);
}

void CollectGlobalEvents_Ours(benchmark::State& state) { Ours(state); }
void CollectGlobalEvents_Peer(benchmark::State& state) { Peer(state); }

}  // namespace

BENCHMARK(CollectGlobalEvents_Ours);
BENCHMARK(CollectGlobalEvents_Peer);
