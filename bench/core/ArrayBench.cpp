// Array against std::vector: appending ints one at a time to a fresh array, and
// the stable sort against std::stable_sort on shuffled keyed records.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/Array.h"
#include "core/Sort.h"

namespace {

// glibc moves its mmap threshold up to the largest mapped block freed so far, so
// whether a 4 MB array came from fresh pages (a fault per page, every round) or
// from reused heap depended on the rows run before it: the 1M row swung 1x to 58x.
// Fixed thresholds give every row of this binary, ours and peer alike, the same
// heap policy from the start: large blocks are served and kept by the heap.
[[maybe_unused]] const bool kFixedHeapPolicy = [] {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  return true;
}();

// Each side's round is a function of its own, aligned alike: with the loops
// inlined into the benchmark bodies, where the linker put them moved the peer's
// own /10000 time between 4.7 and 11.7 us from one binary to the next.
#define ROUND_FUNCTION __attribute__((noinline, aligned(64)))

ROUND_FUNCTION void FillArray(int n) {
  Array<int> a;
  for (int i = 0; i < n; ++i) a.Add(i);
  benchmark::DoNotOptimize(a.Data());
}

ROUND_FUNCTION void FillVector(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  benchmark::DoNotOptimize(v.data());
}

void ArrayPushBack_Ours(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) FillArray(n);
  state.SetItemsProcessed(state.iterations() * n);
}

void ArrayPushBack_Peer(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) FillVector(n);
  state.SetItemsProcessed(state.iterations() * n);
}

struct Record {
  uint32_t key;
  uint32_t value;
};

std::vector<Record> ShuffledRecords(size_t n) {
  std::mt19937 rng(11);
  std::vector<Record> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = {uint32_t(rng() % (n / 4 + 1)), uint32_t(i)};
  return v;
}

bool ByKey(const Record& a, const Record& b) { return a.key < b.key; }

void StableSort_Ours(benchmark::State& state) {
  const std::vector<Record> source = ShuffledRecords(size_t(state.range(0)));
  std::vector<Record> v;
  for (auto _ : state) {
    v = source;
    StableSort(v.data(), uint32_t(v.size()), ByKey);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StableSort_Peer(benchmark::State& state) {
  const std::vector<Record> source = ShuffledRecords(size_t(state.range(0)));
  std::vector<Record> v;
  for (auto _ : state) {
    v = source;
    std::stable_sort(v.begin(), v.end(), ByKey);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(ArrayPushBack_Ours)->Arg(100)->Arg(10000)->Arg(1000000);
BENCHMARK(ArrayPushBack_Peer)->Arg(100)->Arg(10000)->Arg(1000000);
BENCHMARK(StableSort_Ours)->Arg(100)->Arg(10000)->Arg(1000000);
BENCHMARK(StableSort_Peer)->Arg(100)->Arg(10000)->Arg(1000000);
