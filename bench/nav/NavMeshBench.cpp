// The nav mesh's point location and straight walk beside Detour's on the same
// 10,000 triangles (NavBenchMesh.h). FindNode against
// findNearestPoly (half extents 0.5, 4, 0.5) over 100,000 seeded points;
// WalkStraight against raycast over 10,000 seeded segments of 2 to 40 units,
// Detour given each start polygon outside the timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "NavBenchMesh.h"

namespace {

using namespace navbench;

constexpr int kPoints = 100000, kSegments = 10000;

struct Bench {
  Mesh* mesh;
  std::vector<vec3> points;
  // A walk to time; start is Detour's polygon under from, found in advance because raycast needs
  // it.
  struct Segment {
    vec3 from, to;
    dtPolyRef start;
  };
  std::vector<Segment> segments;
};

// Fixed seed and fixed order of draws: each run gets the same points and segments. Braced
// initialisers evaluate left to right, which keeps the x, y, z order of the Uniform calls defined.
Bench* Make() {
  auto* b = new Bench();
  b->mesh = &SharedMesh();
  uint32_t seed = 2024u;
  const float width = kColumns * kSquare, depth = kRows * kSquare;
  // Heights run from -2 to 2 around the flat floor, and some points fall in holes, so a lookup can
  // also fail.
  for (int i = 0; i < kPoints; ++i)
    b->points.push_back(
        vec3{Uniform(seed) * width, Uniform(seed) * 4.f - 2.f, Uniform(seed) * depth});
  // Retries until enough starts are accepted, as a start in a hole is dropped. The end is not
  // checked: it may lie in a hole or beyond the floor, so some walks get blocked.
  while (int(b->segments.size()) < kSegments) {
    const vec3 from{Uniform(seed) * width, 0.f, Uniform(seed) * depth};
    // Any direction, and a length from 2 up to 40: a draw of 0.5 gives 21.
    const float angle = Uniform(seed) * 6.2831853f, length = 2.f + Uniform(seed) * 38.f;
    const vec3 to{from.x + std::cos(angle) * length, 0.f, from.z + std::sin(angle) * length};
    uint32_t node;
    // Both libraries must find the start, so neither is timed on a segment the other could not
    // begin.
    if (!b->mesh->graph.FindNode(from, &node)) continue;
    const dtPolyRef start = DetourPoly(*b->mesh, from);
    if (!start) continue;
    b->segments.push_back({from, to, start});
  }
  return b;
}

Bench& Shared() {
  static Bench* bench = Make();
  return *bench;
}

void NavMeshFindNode_Ours(benchmark::State& state) {
  Bench& b = Shared();
  uint32_t found = 0;
  for (auto _ : state)
    for (const vec3& p : b.points) {
      uint32_t node;
      // Adds 1 for each hit. The sum keeps the calls from being optimised away and becomes the
      // found counter.
      found += b.mesh->graph.FindNode(p, &node);
    }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * kPoints);
  // Hits per pass over the points. Compare it with the peer's counter to see how far the two
  // lookups agree.
  state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(NavMeshFindNode_Ours)->Unit(benchmark::kMillisecond);

void NavMeshFindNode_PeerDetour(benchmark::State& state) {
  Bench& b = Shared();
  const float extents[3] = {0.5f, 4.f, 0.5f};
  uint32_t found = 0;
  for (auto _ : state)
    for (const vec3& p : b.points) {
      dtPolyRef ref = 0;
      float nearest[3];
      b.mesh->query->findNearestPoly(&p.x, extents, &b.mesh->filter, &ref, nearest);
      // A zero reference means that no polygon lies within the extents.
      found += ref != 0;
    }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * kPoints);
  state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(NavMeshFindNode_PeerDetour)->Unit(benchmark::kMillisecond);

void NavMeshWalkStraight_Ours(benchmark::State& state) {
  Bench& b = Shared();
  uint32_t clear = 0;
  for (auto _ : state)
    for (const Bench::Segment& s : b.segments) {
      int32_t cost = 0;
      vec3 stop;
      // Counts the walks reported as clear; cost and stop are required outputs whose values are
      // not used.
      clear += b.mesh->graph.WalkStraight(s.from, s.to, nullptr, &cost, &stop);
    }
  benchmark::DoNotOptimize(clear);
  state.SetItemsProcessed(state.iterations() * kSegments);
  state.counters["clear"] = double(clear) / double(state.iterations());
}
BENCHMARK(NavMeshWalkStraight_Ours)->Unit(benchmark::kMillisecond);

void NavMeshWalkStraight_PeerDetour(benchmark::State& state) {
  Bench& b = Shared();
  uint32_t clear = 0;
  // Room for the polygons a ray crosses, reused by each segment; the 256 passed to raycast must
  // match its size.
  dtPolyRef path[256];
  for (auto _ : state)
    for (const Bench::Segment& s : b.segments) {
      float t = 0.f, normal[3];
      int count = 0;
      b.mesh->query->raycast(s.start, &s.from.x, &s.to.x, &b.mesh->filter, &t, normal, path, &count,
                             256);
      // Detour sets t to a huge value when the ray reaches its end, otherwise to the fraction at
      // which it hit a wall. A hit halfway gives 0.5 and does not count as clear.
      clear += t > 1.f;
    }
  benchmark::DoNotOptimize(clear);
  state.SetItemsProcessed(state.iterations() * kSegments);
  state.counters["clear"] = double(clear) / double(state.iterations());
}
BENCHMARK(NavMeshWalkStraight_PeerDetour)->Unit(benchmark::kMillisecond);

}  // namespace
