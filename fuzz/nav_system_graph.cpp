// Arbitrary bytes as a waypoint graph: the first byte picks the text form, the
// stored form in either byte order, or the resource loader's guess between them. A graph that loads
// answers 100 routes between fuzzed identifiers; every route found starts and ends where it was
// asked to and never gets cheaper along the way.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/Log.h"
#include "nav/NavigationSystemGraph.h"
#include "resources/BinaryStreamReader.h"
#include "resources/MemFile.h"
#include "resources/Rs_Descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready =
      (Log::Get().SetThreshold(kLogCh_Rsrc, -1), RegisterNavigationSystemGraphType(), true);
  (void)ready;
  if (size < 1) return 0;
  std::unique_ptr<NavigationSystemGraph> graph;
  if (data[0] % 4 == 3) {
    graph.reset(LoadNavigationSystemGraph(data + 1, uint32_t(size - 1), "fuzz.nvg"));
  } else if (data[0] % 4 == 2) {
    graph.reset(static_cast<NavigationSystemGraph*>(
        Rs_LoadTextResource(reinterpret_cast<const char*>(data + 1), uint32_t(size - 1),
                            NavigationSystemGraphDescriptor())));
  } else {
    MemFile file("fuzz.nvg", data + 1, uint32_t(size - 1), true);
    BinaryStreamReader reader(&file,
                              data[0] % 4 ? ByteOrder::kBigEndian : ByteOrder::kLittleEndian);
    graph.reset(NavigationSystemGraph::Read(reader, "fuzz.nvg"));
  }
  if (!graph) return 0;
  if (!graph->IsPrepared()) __builtin_trap();
  std::unique_ptr<AStarSearch<NavigationSystemGraph>> search(MakeRouteSearch(graph.get()));
  uint32_t seed = uint32_t(size);
  for (int i = 0; i < 100; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t a = (seed >> 8) % 4 << 16 | (seed >> 4) % 5;
    const uint32_t b = (seed >> 12) % 4 << 16 | (seed >> 20) % 5;
    if (!search->Search(a, b, nullptr)) continue;
    const Array<uint32_t>& path = search->GetPath();
    if (path.IsEmpty() || search->Record(path[0]).node != a ||
        search->Record(path[path.Count() - 1]).node != b)
      __builtin_trap();
    for (uint32_t k = 1; k < path.Count(); ++k)
      if (search->Record(path[k]).g < search->Record(path[k - 1]).g) __builtin_trap();
  }
  return 0;
}
