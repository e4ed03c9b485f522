// Arbitrary text as terrain cells: refused with an error, or a patch whose
// walks, wall vectors and clearance answer for every cell without crashing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "NavSource.h"
#include "nav/TerrainGraph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  uint8_t cells[1024];
  std::string error;
  if (!ParseTerrainCells("fuzz.cells", text, cells, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  TerrainGraph graph(cells, 0, 0, vec3{0.f, 0.f, 0.f});
  graph.Place(0, 0, vec2{0.f, 0.f});
  NavAgentParams agent;
  agent.movementWidth = float(size % 5);
  for (uint32_t cell = 0; cell < 1024; ++cell) {
    int32_t distance = 0;
    vec2 v;
    graph.GetWallVector(vec3::kZero, cell, &distance, &v);
    graph.IsClearAt(vec3::kZero, float(cell % 7), cell);
    const uint32_t other = (cell * 37u + uint32_t(size)) % 1024u;
    int32_t cost = 0;
    vec3 stop;
    graph.WalkStraight(graph.GetNodePosition(cell), graph.GetNodePosition(other),
                       cell & 1 ? &agent : nullptr, &cost, &stop);
    // A walk stops at its start or at a cell of the patch.
    uint32_t at = 0;
    if (!graph.GetNodeAt2D(stop.x, stop.z, &at)) __builtin_trap();
  }
  return 0;
}
