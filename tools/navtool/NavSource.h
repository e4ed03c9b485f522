#pragma once
// Navigation sources for the tools: nav meshes built from triangles (a glTF
// file's, or any list), and terrain cells from text. Shared by navtool, the
// benchmarks and the fuzz targets. One thread at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "core/math/Vec.h"

class NavMeshGraph;

struct NavMeshSource {
  std::vector<vec3> positions;
  std::vector<uint32_t> indices;  // three a triangle
};

struct NavMeshBuildOptions {
  std::string name;
  vec3 origin{0.f, 0.f, 0.f};
  // Boundary sides with both ends within 0.5 of this height are open to the terrain.
  bool hasOpenHeight = false;
  float openHeight = 0.f;
};

// The triangles of every mesh primitive of a .gltf or .glb file. False, with an
// error naming the file, for a file that does not read.
bool LoadNavMeshGltf(const char* path, const uint8_t* bytes, size_t size, NavMeshSource* out,
                     std::string* error);

// Welds vertices within 0.001, pairs the sides, makes the boundary sides walls (or
// open), and derives costs, widths, clearances, wall lists within 8 units and the
// 4-unit location grid. False, with an error naming the triangle, for a degenerate
// or vertical triangle, a side shared by three triangles, no triangles, or more
// than the stored form's 16-bit indices can hold; `out` is then untouched.
bool BuildNavMesh(const NavMeshSource& source, const NavMeshBuildOptions& options,
                  NavMeshGraph* out, std::string* error);

// Terrain cells text: 32 lines of 32 characters ('0'-'9' and 'a'-'t' clearance
// classes 0-29, 'x' 30, '#' 31), then "slope ROW COLUMN S" and "protect ROW COLUMN"
// lines. False, with an error naming the line, for anything else.
bool ParseTerrainCells(const char* path, const std::string& text, uint8_t (&cells)[1024],
                       std::string* error);
