// FixedQuadTree against a brute-force scan of the same 10,000 entries: circle
// queries (candidates filtered by the caller's own test, as users do) and small
// moves of one entry.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/math/FixedQuadTree.h"
#include "core/math/Random.h"

namespace {

// World generates the same entries and queries for each row from one fixed seed. The query rows
// apply the same Meets test, to the tree's candidates on one side and to all entries on the other.
// The update rows nudge one entry a step, and only the tree has a structure to keep in line.
constexpr int kEntries = 10000;
// One unit in fixed point, with 14 fraction bits: 0.5 is stored as 8192.
constexpr int32_t kOne = 1 << 14;

struct Entry {
  int32_t x, y, extent;
  uint16_t node;
};

struct Query {
  int32_t x, y, radius;
};

struct World {
  std::vector<Entry> entries;
  std::vector<Query> queries;
  World() {
    Random rng(5);
    entries.resize(kEntries);
    for (Entry& e : entries) {
      e.x = int32_t(rng.NextUInt32() % (1024u * kOne));
      e.y = int32_t(rng.NextUInt32() % (1024u * kOne));
      e.extent = int32_t(rng.NextUInt32() % (2u * kOne));
      // Marks an entry as not yet in a tree. The first UpdateElement call receives this and
      // returns the node to store.
      e.node = FixedQuadTree::kNoNode;
    }
    for (int i = 0; i < 256; ++i)
      queries.push_back({int32_t(rng.NextUInt32() % (1024u * kOne)),
                         int32_t(rng.NextUInt32() % (1024u * kOne)),
                         int32_t(rng.NextUInt32() % (20u * kOne))});
  }
};

bool Meets(const Entry& e, const Query& q) {
  // Differences reach about 2^24, so their squares reach 2^48 and need 64 bits. Comparing squares
  // avoids a root, and circles that just touch count as meeting.
  const int64_t dx = int64_t(e.x) - q.x, dy = int64_t(e.y) - q.y,
                reach = int64_t(q.radius) + e.extent;
  return dx * dx + dy * dy <= reach * reach;
}

void QuadTreeQuery_Ours(benchmark::State& state) {
  World w;
  FixedQuadTree tree({0, 0}, 1024.0f, 7, kMem_Container);
  // The tree is given the entry's address, so the vector must not be resized afterwards. The
  // returned node has to be kept, as the next update passes it back.
  for (Entry& e : w.entries) e.node = tree.UpdateElement(&e, e.x, e.y, e.extent, e.node);
  Array<void*> candidates;
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    // The mask cycles through the 256 queries.
    const Query& q = w.queries[i++ & 255];
    candidates.Clear();
    tree.QueryCircle(q.x, q.y, q.radius, candidates);
    for (void* p : candidates) hits += Meets(*static_cast<Entry*>(p), q);
  }
  benchmark::DoNotOptimize(hits);
}

void QuadTreeQuery_Peer(benchmark::State& state) {
  World w;
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const Query& q = w.queries[i++ & 255];
    for (const Entry& e : w.entries) hits += Meets(e, q);
  }
  benchmark::DoNotOptimize(hits);
}

void QuadTreeUpdate_Ours(benchmark::State& state) {
  World w;
  FixedQuadTree tree({0, 0}, 1024.0f, 7, kMem_Container);
  for (Entry& e : w.entries) e.node = tree.UpdateElement(&e, e.x, e.y, e.extent, e.node);
  size_t i = 0;
  for (auto _ : state) {
    // 7919 shares no factor with 10000, so 10000 steps visit each entry once, in scattered order.
    Entry& e = w.entries[(i * 7919) % kEntries];
    e.x += (i & 2) ? kOne / 2 : -kOne / 2;
    ++i;
    e.node = tree.UpdateElement(&e, e.x, e.y, e.extent, e.node);
  }
  benchmark::DoNotOptimize(w.entries.data());
}

// The scan keeps nothing but the entries, so an update is a store.
void QuadTreeUpdate_Peer(benchmark::State& state) {
  World w;
  size_t i = 0;
  for (auto _ : state) {
    Entry& e = w.entries[(i * 7919) % kEntries];
    e.x += (i & 2) ? kOne / 2 : -kOne / 2;
    ++i;
    benchmark::DoNotOptimize(e);
  }
}

BENCHMARK(QuadTreeQuery_Ours);
BENCHMARK(QuadTreeQuery_Peer);
BENCHMARK(QuadTreeUpdate_Ours);
BENCHMARK(QuadTreeUpdate_Peer);

}  // namespace
