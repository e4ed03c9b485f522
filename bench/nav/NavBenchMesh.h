/*
 * Lays out a grid of squares, splits each square outside the holes into two triangles and lets
 * BuildNavMesh make the graph. Detour's tile is then filled from the finished graph, not from the
 * source, so both sides hold the same triangles with the same neighbours. SharedMesh does this on
 * first use and hands the same Mesh to each caller, including its one Detour query object. Next
 * and Uniform supply repeatable random numbers from a seed the caller keeps. A failed build aborts
 * the program, since there would be nothing to compare.
 */
#pragma once
// The benchmarks' nav mesh: a floor of 4-unit squares, 52 x 100, with 20
// rectangular holes of 2 x 5 squares (10,000 triangles), built by the nav mesh
// builder, and the same triangles as one Detour tile (polygons of 3). Made once.
#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshBuilder.h>
#include <recastnavigation/DetourNavMeshQuery.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "NavSource.h"
#include "nav/NavMeshGraph.h"

namespace navbench {

constexpr int kColumns = 52, kRows = 100;
constexpr float kSquare = 4.f;

// Holes start at columns 6, 18, 30, 42 and rows 8, 28, 48, 68, 88. Square (19, 30) lies in the one
// at (18, 28). They remove 200 of the 5,200 squares; the other 5,000 give the 10,000 triangles.
inline bool IsHole(int column, int row) {
  for (int hx = 0; hx < 4; ++hx)
    for (int hz = 0; hz < 5; ++hz) {
      const int x0 = 6 + hx * 12, z0 = 8 + hz * 20;
      if (column >= x0 && column < x0 + 2 && row >= z0 && row < z0 + 5) return true;
    }
  return false;
}

struct Mesh {
  NavMeshGraph graph;
  dtNavMesh* detour = nullptr;
  dtNavMeshQuery* query = nullptr;
  dtQueryFilter filter;
};

// A linear congruential step, wrapping modulo 2^32. The low 8 bits, the least random of such a
// generator, are dropped, leaving 24 bits.
inline uint32_t Next(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}
// At least 0 and always below 1: 24 bits fit a float exactly, so nothing rounds up to 1.
inline float Uniform(uint32_t& seed) { return float(Next(seed)) / float(1u << 24); }

inline Mesh* MakeMesh() {
  auto* b = new Mesh();
  NavMeshSource source;
  for (int row = 0; row <= kRows; ++row)
    for (int column = 0; column <= kColumns; ++column)
      source.positions.push_back(vec3{column * kSquare, 0.f, row * kSquare});
  // A row has one more vertex than squares, 53, so vertex (1, 1) is number 54.
  const auto at = [](int column, int row) { return uint32_t(row * (kColumns + 1) + column); };
  for (int row = 0; row < kRows; ++row)
    for (int column = 0; column < kColumns; ++column) {
      if (IsHole(column, row)) continue;
      const uint32_t a = at(column, row), c = at(column + 1, row + 1);
      // Both triangles share the diagonal a-c and wind the same way. Square (0, 0) gives 0, 54, 1
      // and 0, 53, 54.
      for (uint32_t i : {a, c, at(column + 1, row), a, at(column, row + 1), c})
        source.indices.push_back(i);
    }
  std::string error;
  if (!BuildNavMesh(source, NavMeshBuildOptions{"Bench"}, &b->graph, &error)) {
    fprintf(stderr, "nav bench mesh: %s\n", error.c_str());
    abort();
  }
  const NavMeshGraph& g = b->graph;
  // Detour takes vertices as 16-bit cell counts. At 0.25 a square is 16 cells, so the corners
  // convert exactly, and the far corner (208, 400) becomes 832 and 1600, well within range.
  const float cs = 0.25f, ch = 0.25f;
  // Each polygon needs a non-zero flag, or the default query filter would leave it out.
  std::vector<unsigned short> verts, polys, flags(g.Triangles().Count(), 1);
  std::vector<unsigned char> areas(g.Triangles().Count(), 0);
  for (const vec3& v : g.Vertices()) {
    verts.push_back((unsigned short)std::lround(v.x / cs));
    verts.push_back((unsigned short)std::lround(v.y / ch));
    verts.push_back((unsigned short)std::lround(v.z / cs));
  }
  // Detour's layout per polygon: nvp vertex indices, then nvp neighbours, so six values a triangle
  // with nvp at 3.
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
  // DT_TILE_FREE_DATA passes ownership of data to the nav mesh. The query's 16,384 nodes exceed
  // the 10,000 polygons, so a search does not run out of them.
  if (!dtCreateNavMeshData(&params, &data, &size) ||
      dtStatusFailed(b->detour->init(data, size, DT_TILE_FREE_DATA)) ||
      dtStatusFailed(b->query->init(b->detour, 16384))) {
    fprintf(stderr, "nav bench: Detour refused the tile\n");
    abort();
  }
  return b;
}

// Built by the first caller and never freed, so references to it stay valid until the program
// ends.
inline Mesh& SharedMesh() {
  static Mesh* mesh = MakeMesh();
  return *mesh;
}

// Detour's polygon under a point (half extents 0.5, 4, 0.5); 0 for none.
inline dtPolyRef DetourPoly(const Mesh& m, const vec3& p) {
  const float extents[3] = {0.5f, 4.f, 0.5f};
  dtPolyRef ref = 0;
  float nearest[3];
  m.query->findNearestPoly(&p.x, extents, &m.filter, &ref, nearest);
  return ref;
}

}  // namespace navbench
