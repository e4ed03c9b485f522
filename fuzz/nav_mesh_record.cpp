// Arbitrary bytes as a stored nav mesh: the first byte picks the byte order, the
// rest is the record. A record that reads must answer 1,000 point, walk and wall
// queries at points from the bytes and at NaN and huge values without crashing;
// a refused one leaves the graph empty.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/Log.h"
#include "nav/NavMeshGraph.h"
#include "resources/BinaryStreamReader.h"
#include "resources/MemFile.h"

namespace {

const float kOdd[] = {NAN, 1e30f, -1e30f, INFINITY, -INFINITY, 0.f, -0.f, 1e-30f};

// Cycles through the input for coordinates, now and then an odd value instead.
struct Source {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  float Next(float spread) {
    if (size == 0) return 0.f;
    const uint8_t b = data[at++ % size];
    if (b >= 0xF8) return kOdd[b & 7];
    return (float(b) / 247.f - 0.5f) * spread;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (Log::Get().SetThreshold(kLogCh_Rsrc, -1), true);
  (void)quiet;
  if (size < 1) return 0;
  const ByteOrder order = data[0] & 1 ? ByteOrder::kBigEndian : ByteOrder::kLittleEndian;
  MemFile file("fuzz.nvm", data + 1, uint32_t(size - 1), true);
  BinaryStreamReader reader(&file, order);
  NavMeshGraph graph;
  if (!graph.Read(reader, "fuzz.nvm")) {
    if (graph.GetNodeCount() || graph.BlockSize()) __builtin_trap();
    return 0;
  }
  const Box3 b = graph.Bounds();
  const vec3 centre = (b.min + b.max) * 0.5f;
  const vec3 extent = b.max - b.min;
  const float spread = std::isfinite(extent.x + extent.z) ? extent.x + extent.z + 2.f : 10.f;
  Source in{data, size};
  NavAgentParams agent;
  for (int i = 0; i < 1000; ++i) {
    const vec3 p{centre.x + in.Next(spread), centre.y + in.Next(8.f), centre.z + in.Next(spread)};
    const vec3 q{centre.x + in.Next(spread), centre.y, centre.z + in.Next(spread)};
    uint32_t node = NavigationGraph::kNoNode;
    if (graph.FindNode(p, &node) && node >= graph.GetNodeCount()) __builtin_trap();
    if (node == NavigationGraph::kNoNode && graph.GetNodeCount())
      node = uint32_t(i) % graph.GetNodeCount();
    agent.movementWidth = in.Next(4.f);
    int32_t cost = 0;
    vec3 stop;
    graph.WalkStraight(p, q, i & 1 ? &agent : nullptr, &cost, &stop);
    if (node != NavigationGraph::kNoNode) {
      int32_t distance = 0;
      vec2 v;
      graph.GetWallVector(p, node, &distance, &v);
      graph.IsClearAt(p, agent.movementWidth, node);
      (void)graph.GetHeight(node, p);
    }
  }
  return 0;
}
