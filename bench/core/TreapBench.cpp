// Treap against the standard containers on the IO queue's pattern: inserts by a
// 64-bit key (vs std::multimap), and inserts then pops of the most urgent (vs
// std::priority_queue). 1,000 requests a round.
#include <benchmark/benchmark.h>

#include <map>
#include <queue>
#include <random>
#include <vector>

#include "core/Treap.h"

namespace {

// Each benchmark makes its requests once from the same seed and builds a new container in every
// timed round, so setup and teardown of the container count in the result. The treap links the
// records themselves through their TreapNode base, while the peers store pointers to them.
constexpr int kRequests = 1000;

struct Request : Treap<uint64_t>::TreapNode {};

std::vector<Request> MakeRequests() {
  std::mt19937_64 rng(11);
  std::vector<Request> r(kRequests);
  for (Request& q : r) {
    q.m_key = rng();
    // 1,000 possible values, 0 to 999, for 1,000 requests: ties are to be expected, and their
    // order is left to the container.
    q.m_priority = uint32_t(rng() % 1000);
  }
  return r;
}

void TreapInsert_Ours(benchmark::State& state) {
  std::vector<Request> requests = MakeRequests();
  for (auto _ : state) {
    Treap<uint64_t> tree;
    for (Request& q : requests) tree.Insert(&q);
    benchmark::DoNotOptimize(tree.Root());
  }
}

void TreapInsert_Peer(benchmark::State& state) {
  std::vector<Request> requests = MakeRequests();
  for (auto _ : state) {
    std::multimap<uint64_t, Request*> map;
    for (Request& q : requests) map.emplace(q.m_key, &q);
    benchmark::DoNotOptimize(map.begin());
  }
}

void TreapPop_Ours(benchmark::State& state) {
  std::vector<Request> requests = MakeRequests();
  uint64_t sum = 0;
  for (auto _ : state) {
    Treap<uint64_t> tree;
    for (Request& q : requests) tree.Insert(&q);
    while (!tree.IsEmpty()) {
      // The root is read before Remove, which takes it out of the tree.
      sum += tree.Root()->m_priority;
      tree.Remove(tree.RootLink());
    }
  }
  benchmark::DoNotOptimize(sum);
}

struct ByPriority {
  bool operator()(const Request* a, const Request* b) const {
    // std::priority_queue keeps the greatest element on top, so less-than brings priority 999 out
    // before 0.
    return a->m_priority < b->m_priority;
  }
};

void TreapPop_Peer(benchmark::State& state) {
  std::vector<Request> requests = MakeRequests();
  uint64_t sum = 0;
  for (auto _ : state) {
    std::priority_queue<Request*, std::vector<Request*>, ByPriority> queue;
    for (Request& q : requests) queue.push(&q);
    while (!queue.empty()) {
      sum += queue.top()->m_priority;
      queue.pop();
    }
  }
  benchmark::DoNotOptimize(sum);
}

BENCHMARK(TreapInsert_Ours);
BENCHMARK(TreapInsert_Peer);
BENCHMARK(TreapPop_Ours);
BENCHMARK(TreapPop_Peer);

}  // namespace
