// The resource handle paths against the plain structures they replace:
// - name lookup of 100,000 mixed-case names against unordered_map::find of the
//   same names already normalised;
// - RsRef<T>::Get of loaded handles against a pointer array read with the same
//   handle words (and, as PeerIndex, with plain indices);
// - 100,000 requests submitted to and taken from a device tree against a
//   std::priority_queue under a mutex, and 20,000 at one priority (a level's).
#include <benchmark/benchmark.h>

#include <bit>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "resources/RsFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/demo/RsDemoTypes.h"
#include "resources/demo/RsFakeContainer.h"

namespace {

constexpr uint32_t kEntries = 50000;
constexpr uint32_t kLookups = 100000;

std::string Normalised(uint32_t i) {
  return "levels/zone" + std::to_string(i % 97) + "/props/item_" + std::to_string(i);
}
// The same name as game data spells it: mixed case, backslashes, an extension.
std::string Spelled(uint32_t i) {
  return "Levels\\Zone" + std::to_string(i % 97) + "\\Props\\Item_" + std::to_string(i) + ".Anim";
}

// One a benchmark run, gone with it: an instance table kept for the process would
// stay the global one and take the packs later benchmarks mount.
struct World {
  World() : types(RegisterRsDemoTypes()) {
    std::vector<RsFakeContainer::Item> items;
    for (uint32_t i = 0; i < kEntries; ++i) items.push_back({Normalised(i), types.anim});
    pack = std::make_unique<RsFakeContainer>("bench", std::move(items));
    pack->EnsureRegistered();
    Rs_RegisterFileNames(0, pack.get());
  }
  ~World() { mgr.UnloadTypes(kRsCat_All, false); }  // what a benchmark loaded
  bool IsGlobal() const { return Rs_InstanceMgr::Get() == &mgr; }
  const RsDemoTypes& types;
  Rs_InstanceMgr mgr;
  std::unique_ptr<RsFakeContainer> pack;
};

void LookupNames_Ours(benchmark::State& state) {
  World w;
  if (!w.IsGlobal()) {
    state.SkipWithError("another instance table is in use");
    return;
  }
  std::vector<std::string> spelled;
  for (uint32_t i = 0; i < kLookups; ++i) spelled.push_back(Spelled(i % kEntries));
  std::vector<RsNameRequest> requests;
  for (const std::string& s : spelled) requests.push_back({s.c_str(), w.types.anim});
  std::vector<RsHandle> out(kLookups);
  for (auto _ : state) {
    w.mgr.LookupNames(requests.data(), out.data(), kLookups);
    benchmark::DoNotOptimize(out.data());
  }
  if (out[kLookups - 1] != w.pack->GetBaseIndex() * 16 + (kLookups - 1) % kEntries * 16 + 1)
    state.SkipWithError("lookup found the wrong instance");
  state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}

void LookupNames_Peer(benchmark::State& state) {
  std::unordered_map<std::string, uint32_t> map;
  for (uint32_t i = 0; i < kEntries; ++i) map.emplace(Normalised(i), i);
  std::vector<std::string> normalised;
  for (uint32_t i = 0; i < kLookups; ++i) normalised.push_back(Normalised(i % kEntries));
  std::vector<uint32_t> out(kLookups);
  for (auto _ : state) {
    for (uint32_t i = 0; i < kLookups; ++i) {
      auto it = map.find(normalised[i]);
      out[i] = it == map.end() ? 0xFFFFFFF0u : it->second * 16 + 1;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}

constexpr uint32_t kGets = 4096;

// What a get must do with a handle word it is given (index * 16 + 1; any other
// word is none): take the index out, refuse a word outside the table, and load
// what is not loaded yet. PeerIndex is the earlier peer, indices it can trust.
[[gnu::noinline, gnu::cold]] RsDemoBinary* PeerLoad(uint32_t) { return nullptr; }
inline RsDemoBinary* PeerGet(const std::vector<RsDemoBinary*>& table, uint32_t word) {
  const uint32_t index = std::rotr(word ^ 1u, 4);
  if (index >= table.size()) [[unlikely]]
    return nullptr;
  if (RsDemoBinary* object = table[index]) [[likely]]
    return object;
  return PeerLoad(index);
}

void RsRefGet_Ours(benchmark::State& state) {
  World w;
  if (!w.IsGlobal()) {
    state.SkipWithError("another instance table is in use");
    return;
  }
  std::vector<RsHandle> handles;
  for (uint32_t i = 0; i < kGets; ++i) {
    const uint32_t index = w.pack->GetBaseIndex() + (i * 7919) % kEntries;
    handles.push_back(RsHandleOf(index));
    if (!w.mgr.GetEntry(index)->Loaded()) {
      w.mgr.Load(index, w.types.anim, 1000, false, false, false);
      while (IOR_Base* r = w.mgr.GetIoMgr()->TakeNext(0)) delete r;
      w.mgr.SetObject(index, new RsDemoBinary);
    }
  }
  for (auto _ : state) {
    uintptr_t sum = 0;
    for (RsHandle h : handles) sum += reinterpret_cast<uintptr_t>(RsRef<RsDemoBinary>::Get(h));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kGets);
}

void RsRefGet_Peer(benchmark::State& state) {
  std::vector<std::unique_ptr<RsDemoBinary>> objects;
  std::vector<RsDemoBinary*> table(kEntries, nullptr);
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < kGets; ++i) {
    const uint32_t index = (i * 7919) % kEntries;
    words.push_back(index * 16 + 1);
    if (!table[index]) {
      objects.push_back(std::make_unique<RsDemoBinary>());
      table[index] = objects.back().get();
    }
  }
  for (auto _ : state) {
    uintptr_t sum = 0;
    for (uint32_t word : words) sum += reinterpret_cast<uintptr_t>(PeerGet(table, word));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kGets);
}

void RsRefGet_PeerIndex(benchmark::State& state) {
  std::vector<std::unique_ptr<RsDemoBinary>> objects;
  std::vector<RsDemoBinary*> table(kEntries, nullptr);
  std::vector<uint32_t> indices;
  for (uint32_t i = 0; i < kGets; ++i) {
    const uint32_t index = (i * 7919) % kEntries;
    indices.push_back(index);
    if (!table[index]) {
      objects.push_back(std::make_unique<RsDemoBinary>());
      table[index] = objects.back().get();
    }
  }
  for (auto _ : state) {
    uintptr_t sum = 0;
    for (uint32_t index : indices) sum += reinterpret_cast<uintptr_t>(table[index]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kGets);
}

constexpr uint32_t kRequests = 100000;

uint32_t PriorityOf(uint32_t i) { return (i * 2654435761u) >> 22; }  // 0..1023, scattered
// A level's load: every request at one priority, in pack order.
uint32_t LevelPriority(uint32_t) { return 1000; }
constexpr uint32_t kLevelRequests = 20000;

void SubmitAndTake(benchmark::State& state, uint32_t count, uint32_t (*priorityOf)(uint32_t)) {
  World w;
  if (!w.IsGlobal()) {
    state.SkipWithError("another instance table is in use");
    return;
  }
  std::vector<IOR_Asset> requests(count);
  for (uint32_t i = 0; i < count; ++i) {
    requests[i].m_index = w.pack->GetBaseIndex() + i % kEntries;
    requests[i].m_file = w.pack.get();
    requests[i].m_descriptor = w.types.anim;
    requests[i].m_requestedPriority = int32_t(priorityOf(i));
  }
  Rs_IoMgr& io = *w.mgr.GetIoMgr();
  for (auto _ : state) {
    for (IOR_Asset& r : requests) io.Submit(&r, true, true);
    uint32_t taken = 0;
    while (io.TakeNext(0)) ++taken;
    while (io.GetDevice(0).semaphore.TryWait()) {
    }
    benchmark::DoNotOptimize(taken);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

void PushAndPop(benchmark::State& state, uint32_t count, uint32_t (*priorityOf)(uint32_t)) {
  struct Item {
    uint32_t priority;
    uint64_t key;
    void* request;
    bool operator<(const Item& o) const { return priority < o.priority; }
  };
  std::vector<int> payload(count);
  std::mutex lock;
  std::priority_queue<Item> queue;
  for (auto _ : state) {
    for (uint32_t i = 0; i < count; ++i) {
      std::lock_guard<std::mutex> g(lock);
      queue.push(Item{priorityOf(i), uint64_t(i % kEntries) << 24, &payload[i]});
    }
    uint32_t taken = 0;
    for (;;) {
      std::lock_guard<std::mutex> g(lock);
      if (queue.empty()) break;
      queue.pop();
      ++taken;
    }
    benchmark::DoNotOptimize(taken);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

void Scheduler_Ours(benchmark::State& state) { SubmitAndTake(state, kRequests, PriorityOf); }
void Scheduler_Peer(benchmark::State& state) { PushAndPop(state, kRequests, PriorityOf); }
void SchedulerOneLevel_Ours(benchmark::State& state) {
  SubmitAndTake(state, kLevelRequests, LevelPriority);
}
void SchedulerOneLevel_Peer(benchmark::State& state) {
  PushAndPop(state, kLevelRequests, LevelPriority);
}

}  // namespace

BENCHMARK(LookupNames_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(LookupNames_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(RsRefGet_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(RsRefGet_Peer)->Unit(benchmark::kMicrosecond);
BENCHMARK(RsRefGet_PeerIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(Scheduler_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Scheduler_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(SchedulerOneLevel_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(SchedulerOneLevel_Peer)->Unit(benchmark::kMillisecond);
