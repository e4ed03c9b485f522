// Building a sorted pair array from 10,000 unsorted pairs with repeated keys,
// against a copy, std::stable_sort and std::unique (the same first-of-each-key
// result).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/SortedPairArray.h"

namespace {

// Times building a sorted array with one pair per key, both sides starting from the same pairs
// thanks to a fixed seed. Keys come from at most 8000 values, so at least 2000 of the 10,000 pairs
// repeat one, and each value records the pair's input position.
std::vector<SortedPair> MakePairs() {
  std::mt19937 rng(13);
  std::vector<SortedPair> pairs(10000);
  for (uint32_t i = 0; i < pairs.size(); ++i) pairs[i] = {uint32_t(rng() % 8000 * 2654435761u), i};
  return pairs;
}

void SortedPairBuild_Ours(benchmark::State& state) {
  const std::vector<SortedPair> pairs = MakePairs();
  Array<SortedPair> out;
  for (auto _ : state) {
    SortedArray::Build(uint32_t(pairs.size()), out, pairs.data());
    benchmark::DoNotOptimize(out.Data());
  }
}

void SortedPairBuild_Peer(benchmark::State& state) {
  const std::vector<SortedPair> pairs = MakePairs();
  for (auto _ : state) {
    // Sorting works in place, so each iteration needs a fresh unsorted copy.
    std::vector<SortedPair> out(pairs);
    // Stability keeps equal keys in input order, and unique keeps the first of each run: (5,0),
    // (3,1), (5,2) becomes (3,1), (5,0).
    std::stable_sort(out.begin(), out.end(),
                     [](SortedPair a, SortedPair b) { return a.key < b.key; });
    out.erase(std::unique(out.begin(), out.end(),
                          [](SortedPair a, SortedPair b) { return a.key == b.key; }),
              out.end());
    out.shrink_to_fit();
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(SortedPairBuild_Ours);
BENCHMARK(SortedPairBuild_Peer);

}  // namespace
