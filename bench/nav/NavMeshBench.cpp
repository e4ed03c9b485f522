// The nav mesh's point location and straight walk beside Detour's on the same
// 10,000 triangles (one Detour tile, polygons of 3): a floor of 4-unit squares
// with 20 rectangular holes, built by the nav mesh builder. FindNode against
// findNearestPoly (half extents 0.5, 4, 0.5) over 100,000 seeded points;
// WalkStraight against raycast over 10,000 seeded segments of 2 to 40 units,
// Detour given each start polygon outside the timing.
#include <benchmark/benchmark.h>
#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshBuilder.h>
#include <recastnavigation/DetourNavMeshQuery.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "NavSource.h"
#include "nav/NavMeshGraph.h"

namespace {

constexpr int kColumns = 52, kRows = 100;
constexpr float kSquare = 4.f;
constexpr int kPoints = 100000, kSegments = 10000;

// Squares removed for holes: 20 blocks of 2 x 5.
bool IsHole(int column, int row) {
  for (int hx = 0; hx < 4; ++hx)
    for (int hz = 0; hz < 5; ++hz) {
      const int x0 = 6 + hx * 12, z0 = 8 + hz * 20;
      if (column >= x0 && column < x0 + 2 && row >= z0 && row < z0 + 5) return true;
    }
  return false;
}

struct Bench {
  NavMeshGraph graph;
  dtNavMesh* detour = nullptr;
  dtNavMeshQuery* query = nullptr;
  dtQueryFilter filter;
  std::vector<vec3> points;
  struct Segment {
    vec3 from, to;
    dtPolyRef start;
  };
  std::vector<Segment> segments;
};

uint32_t Next(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}
float Uniform(uint32_t& seed) { return float(Next(seed)) / float(1u << 24); }

Bench* Make() {
  auto* b = new Bench();
  NavMeshSource source;
  for (int row = 0; row <= kRows; ++row)
    for (int column = 0; column <= kColumns; ++column)
      source.positions.push_back(vec3{column * kSquare, 0.f, row * kSquare});
  const auto at = [](int column, int row) { return uint32_t(row * (kColumns + 1) + column); };
  for (int row = 0; row < kRows; ++row)
    for (int column = 0; column < kColumns; ++column) {
      if (IsHole(column, row)) continue;
      const uint32_t a = at(column, row), c = at(column + 1, row + 1);
      for (uint32_t i : {a, c, at(column + 1, row), a, at(column, row + 1), c})
        source.indices.push_back(i);
    }
  std::string error;
  if (!BuildNavMesh(source, NavMeshBuildOptions{"Bench"}, &b->graph, &error)) {
    fprintf(stderr, "nav bench mesh: %s\n", error.c_str());
    abort();
  }

  // The same vertices and triangles as one Detour tile.
  const NavMeshGraph& g = b->graph;
  const float cs = 0.25f, ch = 0.25f;
  std::vector<unsigned short> verts, polys, flags(g.Triangles().Count(), 1);
  std::vector<unsigned char> areas(g.Triangles().Count(), 0);
  for (const vec3& v : g.Vertices()) {
    verts.push_back((unsigned short)std::lround(v.x / cs));
    verts.push_back((unsigned short)std::lround(v.y / ch));
    verts.push_back((unsigned short)std::lround(v.z / cs));
  }
  for (const NavMeshTriangle& t : g.Triangles()) {
    for (uint16_t v : t.vertices) polys.push_back(v);
    for (const NavMeshSide& s : t.sides) polys.push_back(s.neighbour);
  }
  dtNavMeshCreateParams params{};
  params.verts = verts.data();
  params.vertCount = int(g.Vertices().Count());
  params.polys = polys.data();
  params.polyFlags = flags.data();
  params.polyAreas = areas.data();
  params.polyCount = int(g.Triangles().Count());
  params.nvp = 3;
  params.walkableHeight = 2.f;
  params.walkableRadius = 0.f;
  params.walkableClimb = 0.5f;
  params.bmin[0] = params.bmin[1] = params.bmin[2] = 0.f;
  params.bmax[0] = kColumns * kSquare;
  params.bmax[1] = 1.f;
  params.bmax[2] = kRows * kSquare;
  params.cs = cs;
  params.ch = ch;
  params.buildBvTree = true;
  unsigned char* data = nullptr;
  int size = 0;
  b->detour = dtAllocNavMesh();
  b->query = dtAllocNavMeshQuery();
  if (!dtCreateNavMeshData(&params, &data, &size) ||
      dtStatusFailed(b->detour->init(data, size, DT_TILE_FREE_DATA)) ||
      dtStatusFailed(b->query->init(b->detour, 2048))) {
    fprintf(stderr, "nav bench: Detour refused the tile\n");
    abort();
  }

  uint32_t seed = 2024u;
  const float width = kColumns * kSquare, depth = kRows * kSquare;
  for (int i = 0; i < kPoints; ++i)
    b->points.push_back(
        vec3{Uniform(seed) * width, Uniform(seed) * 4.f - 2.f, Uniform(seed) * depth});
  while (int(b->segments.size()) < kSegments) {
    const vec3 from{Uniform(seed) * width, 0.f, Uniform(seed) * depth};
    const float angle = Uniform(seed) * 6.2831853f, length = 2.f + Uniform(seed) * 38.f;
    const vec3 to{from.x + std::cos(angle) * length, 0.f, from.z + std::sin(angle) * length};
    uint32_t node;
    if (!b->graph.FindNode(from, &node)) continue;
    const float extents[3] = {0.5f, 4.f, 0.5f};
    dtPolyRef start = 0;
    float nearest[3];
    b->query->findNearestPoly(&from.x, extents, &b->filter, &start, nearest);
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
      found += b.graph.FindNode(p, &node);
    }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * kPoints);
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
      b.query->findNearestPoly(&p.x, extents, &b.filter, &ref, nearest);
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
      clear += b.graph.WalkStraight(s.from, s.to, nullptr, &cost, &stop);
    }
  benchmark::DoNotOptimize(clear);
  state.SetItemsProcessed(state.iterations() * kSegments);
  state.counters["clear"] = double(clear) / double(state.iterations());
}
BENCHMARK(NavMeshWalkStraight_Ours)->Unit(benchmark::kMillisecond);

void NavMeshWalkStraight_PeerDetour(benchmark::State& state) {
  Bench& b = Shared();
  uint32_t clear = 0;
  dtPolyRef path[256];
  for (auto _ : state)
    for (const Bench::Segment& s : b.segments) {
      float t = 0.f, normal[3];
      int count = 0;
      b.query->raycast(s.start, &s.from.x, &s.to.x, &b.filter, &t, normal, path, &count, 256);
      clear += t > 1.f;
    }
  benchmark::DoNotOptimize(clear);
  state.SetItemsProcessed(state.iterations() * kSegments);
  state.counters["clear"] = double(clear) / double(state.iterations());
}
BENCHMARK(NavMeshWalkStraight_PeerDetour)->Unit(benchmark::kMillisecond);

}  // namespace
