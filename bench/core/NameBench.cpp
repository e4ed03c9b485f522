// Interning names that already exist, against an unordered_set of strings under a
// shared mutex (the usual way to share an intern table).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/Name.h"

namespace {

// Times looking up 1024 names that are already interned, from one, two and eight threads at once.
// Thread 0 interns all texts before its timed loop, and the library holds the threads at the start
// of that loop until all have arrived, so the others find the tables filled. Each thread then
// walks the shared texts in its own shuffled order.
constexpr int kNameCount = 1024;

const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> v;
    char buf[64];
    for (int i = 0; i < kNameCount; ++i) {
      snprintf(buf, sizeof buf, "Attributes/Unit/Weapon_%d.damage", i);
      v.emplace_back(buf);
    }
    return v;
  }();
  return texts;
}

// Each thread walks the names in its own order.
std::vector<int> Order(int thread) {
  std::vector<int> order(kNameCount);
  for (int i = 0; i < kNameCount; ++i) order[i] = i;
  // Seeding with the thread index gives threads different orders, yet the same ones on each run.
  std::shuffle(order.begin(), order.end(), std::mt19937(unsigned(thread)));
  return order;
}

void NameIntern_Ours(benchmark::State& state) {
  // Static, so the names stay held across repeated runs and the timed loop meets existing entries.
  static std::vector<Name> keepAlive;
  if (state.thread_index() == 0 && keepAlive.empty())
    for (const std::string& t : Texts()) keepAlive.emplace_back(t.c_str());
  const std::vector<std::string>& texts = Texts();
  const std::vector<int> order = Order(state.thread_index());
  for (auto _ : state) {
    for (int i : order) {
      const std::string& t = texts[size_t(i)];
      // The Name ends with each step, so its destruction is timed as well.
      Name n = Name::Adopt(Name::Intern(t.data(), t.size(), kName_Copy));
      benchmark::DoNotOptimize(n.Entry());
    }
  }
  state.SetItemsProcessed(state.iterations() * kNameCount);
}

struct PeerInternTable {
  std::shared_mutex mutex;
  std::unordered_set<std::string> names;
  const std::string* Intern(const std::string& text) {
    {
      // The shared lock must end with this block: a shared_mutex cannot be upgraded, and asking
      // for the exclusive lock while holding it could deadlock.
      std::shared_lock<std::shared_mutex> lock(mutex);
      auto it = names.find(text);
      if (it != names.end()) return &*it;
    }
    std::unique_lock<std::shared_mutex> lock(mutex);
    // Another thread may have added the text between the two locks; insert then returns the
    // existing element. Set elements do not move on a rehash and none are erased, so the pointer
    // lasts as long as the table.
    return &*names.insert(text).first;
  }
};

void NameIntern_Peer(benchmark::State& state) {
  static PeerInternTable table;
  if (state.thread_index() == 0)
    for (const std::string& t : Texts()) table.Intern(t);
  const std::vector<std::string>& texts = Texts();
  const std::vector<int> order = Order(state.thread_index());
  for (auto _ : state) {
    for (int i : order) benchmark::DoNotOptimize(table.Intern(texts[size_t(i)]));
  }
  state.SetItemsProcessed(state.iterations() * kNameCount);
}

}  // namespace

BENCHMARK(NameIntern_Ours)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();
BENCHMARK(NameIntern_Peer)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();
