// HashTable against std::unordered_map: finds of present keys and an insert/erase
// churn, with int, pointer and Name keys. The peer hashes names by their stored hash.
// absl::flat_hash_map (with its own hash) is a further peer for int and pointer finds.
#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <unordered_map>
#include <vector>

#include "core/HashTable.h"
#include "core/Name.h"

namespace {

// Keys builds a repeatable key set for each key type, and Probes gives the same keys in another
// order. The find rows fill a table outside the timing and then look up all probes, so each lookup
// is a hit. The churn rows ask for twice as many keys as the table holds and move a window of live
// keys around them. Each table type runs the same steps, so a pair differs only in the container
// and its hash.
template <class K>
std::vector<K> Keys(size_t n);
template <>
std::vector<uint32_t> Keys<uint32_t>(size_t n) {
  // The seed is fixed, so all rows get the same keys. The draws are not made distinct, so a key
  // can occur twice.
  std::mt19937 rng(1);
  std::vector<uint32_t> keys(n);
  for (auto& k : keys) k = rng();
  return keys;
}
template <>
std::vector<void*> Keys<void*>(size_t n) {
  // Pointers spaced like heap objects of 48 bytes.
  std::vector<void*> keys(n);
  // The addresses are made up and must never be dereferenced; only their values are hashed and
  // compared. Key 2 is 0x10000060 before the shuffle, which keeps insertion from following address
  // order.
  for (size_t i = 0; i < n; ++i) keys[i] = reinterpret_cast<void*>(0x10000000 + i * 48);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(2));
  return keys;
}

template <>
std::vector<Name> Keys<Name>(size_t n) {
  std::vector<Name> keys;
  keys.reserve(n);
  char text[48];
  for (size_t i = 0; i < n; ++i) {
    // The prefix takes 10 characters and a 64-bit index at most 20 digits, so the text fits in 48
    // with its terminator.
    snprintf(text, sizeof text, "Bench/Key_%zu", i);
    keys.emplace_back(text);
  }
  return keys;
}

// Key types with a standard hash inherit it. Name needs the specialisation below, which supplies
// its own.
template <class K>
struct PeerHash : std::hash<K> {};
template <>
struct PeerHash<Name> {
  size_t operator()(const Name& n) const { return n.Hash(); }
};

// Lookup order differs from insertion order so the walk is not sequential.
template <class K>
std::vector<K> Probes(const std::vector<K>& keys) {
  std::vector<K> probes = keys;
  std::shuffle(probes.begin(), probes.end(), std::mt19937(3));
  return probes;
}

template <class K>
void HashFind_Ours(benchmark::State& state) {
  const std::vector<K> keys = Keys<K>(size_t(state.range(0)));
  const std::vector<K> probes = Probes(keys);
  HashTable<K, uint32_t> t;
  for (size_t i = 0; i < keys.size(); ++i) t.Insert(keys[i], uint32_t(i));
  for (auto _ : state) {
    uint32_t sum = 0;
    // The result is used without a test for a miss, which holds because each probe was inserted
    // above. Adding up the values makes the loop read the entry and not just locate it.
    for (const K& k : probes) sum += t.Find(k)->value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class K>
void HashFind_Peer(benchmark::State& state) {
  const std::vector<K> keys = Keys<K>(size_t(state.range(0)));
  const std::vector<K> probes = Probes(keys);
  std::unordered_map<K, uint32_t, PeerHash<K>> m;
  for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], uint32_t(i));
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const K& k : probes) sum += m.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// There is no hasher argument, so this suits only key types that absl can hash by itself; it is
// registered for integers and pointers.
template <class K>
void HashFind_PeerAbsl(benchmark::State& state) {
  const std::vector<K> keys = Keys<K>(size_t(state.range(0)));
  const std::vector<K> probes = Probes(keys);
  absl::flat_hash_map<K, uint32_t> m;
  for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], uint32_t(i));
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const K& k : probes) sum += m.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Steady churn: a table of n keys where each step erases one key and inserts another.
template <class K>
void HashInsertErase_Ours(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  // The first n keys start in the table and the other n wait outside it.
  const std::vector<K> keys = Keys<K>(n * 2);
  HashTable<K, uint32_t> t;
  for (size_t i = 0; i < n; ++i) t.Insert(keys[i], uint32_t(i));
  // Both indexes go round the 2n keys, n apart. With n = 1000, step 0 removes key 0 and inserts
  // key 1000; at step 1000 key 1000 leaves and key 0, long gone from the table, comes back.
  size_t out = 0, in = n;
  for (auto _ : state) {
    // Removing first keeps the table at n - 1 or n entries, so the churn never pushes it past its
    // starting size.
    t.Remove(keys[out]);
    t.Insert(keys[in], uint32_t(in));
    out = out + 1 == keys.size() ? 0 : out + 1;
    in = in + 1 == keys.size() ? 0 : in + 1;
  }
  // One item is a whole step, an erase and an insert together.
  state.SetItemsProcessed(state.iterations());
}

template <class K>
void HashInsertErase_Peer(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const std::vector<K> keys = Keys<K>(n * 2);
  std::unordered_map<K, uint32_t, PeerHash<K>> m;
  for (size_t i = 0; i < n; ++i) m.emplace(keys[i], uint32_t(i));
  // Same window as in HashInsertErase_Ours, so both tables see the same sequence of keys.
  size_t out = 0, in = n;
  for (auto _ : state) {
    m.erase(keys[out]);
    m.emplace(keys[in], uint32_t(in));
    out = out + 1 == keys.size() ? 0 : out + 1;
    in = in + 1 == keys.size() ? 0 : in + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_TEMPLATE(HashFind_Ours, uint32_t)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(HashFind_Peer, uint32_t)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(HashFind_Ours, void*)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(HashFind_Peer, void*)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(HashFind_PeerAbsl, uint32_t)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(HashFind_PeerAbsl, void*)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(HashFind_Ours, Name)->Arg(1000)->Arg(20000);
BENCHMARK_TEMPLATE(HashFind_Peer, Name)->Arg(1000)->Arg(20000);
BENCHMARK_TEMPLATE(HashInsertErase_Ours, uint32_t)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(HashInsertErase_Peer, uint32_t)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(HashInsertErase_Ours, void*)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(HashInsertErase_Peer, void*)->Arg(1000)->Arg(100000);
// The churn doubles its argument, so the larger row creates 40,000 names.
BENCHMARK_TEMPLATE(HashInsertErase_Ours, Name)->Arg(1000)->Arg(20000);
BENCHMARK_TEMPLATE(HashInsertErase_Peer, Name)->Arg(1000)->Arg(20000);
