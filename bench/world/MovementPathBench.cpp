// MovementPathPoint: 100,000 points at distances spread over a 200-node
// movement path (a measured, complete zigzag), asked of the path from its first
// node. The peer keeps the same nodes and tangents in plain arrays, finds the
// segment by binary search over the chord distances and evaluates glm's Hermite
// curve with the same correction along the chord (two evaluations a point).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtx/spline.hpp>

#include "world/nav/MovementPath.h"

namespace {

// Each benchmark builds its own BenchPath and samples it at the same list of distances, so both do
// the same lookups. The peer first copies the finished nodes into arrays, outside the timed loop,
// and therefore relies on the tangents, directions and lengths the path itself worked out. Both
// add up x and z of every point, which keeps the compiler from dropping the evaluations.
constexpr int kNodes = 200;
constexpr int kPoints = 100000;

// Fills the inherited state by hand in place of a path search. All nodes are appended before the
// segments are computed, and the path is marked measured, resolved and complete only after that.
// Neighbouring nodes lie 3 apart in x and 2 in z, a chord of about 3.61.
class BenchPath : public MovementPath {
 public:
  BenchPath() : MovementPath(nullptr) {
    for (int i = 0; i < kNodes; ++i)
      AppendNode(vec3{float(i) * 3.f, 0.f, (i % 2) ? 2.f : 0.f}, 0, 0);
    ComputeSegments(m_first, nullptr);
    SetLastNodeFields();
    for (PathNode* n = m_first; n; n = n->next) n->measured = true;
    m_resolved = m_last;
    m_complete = m_referenceBuilt = true;
    m_current = m_first;
  }
  void OnSegmentPath(int32_t, NavGraphPath* path) override { (void)path; }
};

// Parallel arrays: index i describes node i in all five. distance must ascend, as the peer
// searches it by halves.
struct PlainPath {
  std::vector<glm::vec3> position, tangent, direction;
  std::vector<float> distance, inverse;
};

PlainPath Copy(const MovementPath& path) {
  PlainPath p;
  for (const PathNode* n = path.GetFirstNode(); n; n = n->next) {
    p.position.push_back({n->position.x, n->position.y, n->position.z});
    p.tangent.push_back({n->tangent.x, n->tangent.y, n->tangent.z});
    p.direction.push_back({n->segmentDirection.x, n->segmentDirection.y, n->segmentDirection.z});
    p.distance.push_back(n->distance);
    p.inverse.push_back(n->inverseLength);
  }
  return p;
}

std::vector<float> Distances(float total) {
  std::vector<float> d(kPoints);
  uint32_t x = 12345u;
  for (float& v : d) {
    x = x * 1664525u + 1013904223u;
    // The top 24 bits scaled by 2 to the power -24 give a fraction from 0 up to but not including
    // 1, which a float holds exactly. The fixed seed repeats the same list on every call.
    v = float(x >> 8) * (1.f / 16777216.f) * total;
  }
  return d;
}

void MovementPathPoint_Ours(benchmark::State& state) {
  BenchPath path;
  const std::vector<float> d = Distances(path.GetLastNode()->distance);
  for (auto _ : state) {
    float sum = 0.f;
    for (float v : d) {
      vec3 p{0.f, 0.f, 0.f};
      path.GetPointAtDistance(v, &p);
      sum += p.x + p.z;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(MovementPathPoint_Ours)->Unit(benchmark::kMicrosecond);

void MovementPathPoint_Peer(benchmark::State& state) {
  BenchPath path;
  const PlainPath p = Copy(path);
  const std::vector<float> d = Distances(path.GetLastNode()->distance);
  const int last = int(p.distance.size()) - 1;
  for (auto _ : state) {
    float sum = 0.f;
    for (float v : d) {
      int i =
          int(std::upper_bound(p.distance.begin(), p.distance.end(), v) - p.distance.begin()) - 1;
      // upper_bound finds the first node beyond v, so one less is the segment's start: with nodes
      // at 0, 3.61 and 7.21, a v of 5 gives 2 - 1 = 1. The clamp keeps node i + 1 in range when v
      // reaches the end.
      i = std::clamp(i, 0, last - 1);
      const float offset = v - p.distance[size_t(i)];
      const float t = offset * p.inverse[size_t(i)];
      const glm::vec3 q = glm::hermite(p.position[size_t(i)], p.tangent[size_t(i)],
                                       p.position[size_t(i) + 1], p.tangent[size_t(i) + 1], t);
      // e is how far along the chord the first point really lies. With a chord of 3.6, an offset
      // of 1.8 and an e of 1.7, the second evaluation moves t from 0.5 to about 0.528.
      const float e = glm::dot(q - p.position[size_t(i)], p.direction[size_t(i)]);
      const glm::vec3 r =
          glm::hermite(p.position[size_t(i)], p.tangent[size_t(i)], p.position[size_t(i) + 1],
                       p.tangent[size_t(i) + 1], (offset - e) * p.inverse[size_t(i)] + t);
      sum += r.x + r.z;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(MovementPathPoint_Peer)->Unit(benchmark::kMicrosecond);

}  // namespace
