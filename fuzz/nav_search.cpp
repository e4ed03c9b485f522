// Arbitrary bytes as a terrain patch's cells (the first 1,024 bytes) and then
// endpoint pairs with a radius each: every search of every radius 0 to 31 ends,
// a found path runs between its ends through cells the radius may enter, and
// each step of it joins two neighbours.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "nav/NavGraphCostModifier.h"
#include "nav/NavGraphSearch.h"
#include "nav/TerrainGraph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t cells[1024] = {};
  memcpy(cells, data, size < 1024 ? size : 1024);
  TerrainGraph graph(cells, 0, 0, vec3{0.f, 0.f, 0.f});
  graph.Place(0, 0, vec2{0.f, 0.f});
  NavGraphSearch* search = graph.AcquireSearch();
  for (size_t at = 1024; at + 5 <= size; at += 5) {
    // Ends past the patch are refused, never searched.
    const uint32_t a = uint32_t(data[at] | data[at + 1] << 8) % 1100;
    const uint32_t b = uint32_t(data[at + 2] | data[at + 3] << 8) % 1100;
    const float radius = float(data[at + 4] % 32);
    std::unique_ptr<NavGraphCostModifier> m(graph.CreateCostModifier(radius, 8.f));
    std::unique_ptr<NavGraphPath> path(search->FindPathBetweenNodes(a, b, m.get()));
    if (!path) continue;
    const auto& t = *static_cast<const TerrainGraphCostModifier*>(m.get());
    if (a >= 1024 || b >= 1024 || path->points[0].node != a || path->points.Last().node != b)
      __builtin_trap();
    for (uint32_t i = 0; i < path->points.Count(); ++i) {
      int32_t cost = 0;
      if (!t.CellCost(cells[path->points[i].node], &cost)) __builtin_trap();
      if (i == 0) continue;
      const int32_t d = int32_t(path->points[i].node) - int32_t(path->points[i - 1].node);
      if (d != 1 && d != -1 && d != 32 && d != -32) __builtin_trap();
      if (path->points[i].cost <= path->points[i - 1].cost) __builtin_trap();
    }
  }
  graph.ReleaseSearch(search);
  return 0;
}
