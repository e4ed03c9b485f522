// One terrain chunk's vertices from a 512-sample tile at details 0 and 3. Ours:
// QuadChunkBuilder::Build (rows of samples filled once and reused, one form per
// set of sides crossed). The peer: a plain loop over the vertices looking each of
// the nine samples up through the side tests, the same sums, glm::normalize. The
// chunk sits at the tile's far corner, so both read the strips.
// FastNormalize: a million terrain-like normals, ours against glm::normalize.
#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <random>
#include <vector>

#include "core/math/Vec.h"
#include "scene/QuadChunkBuilder.h"
#include "support/QuadChunkReference.h"

namespace {

constexpr uint32_t kWidth = 512;

struct BenchTile {
  std::vector<uint16_t> samples, edges;
  const uint16_t* strips[kStripCount];
  BenchTile() : samples(size_t(kWidth) * kWidth), edges(6 * kWidth + 9) {
    std::mt19937 random(11);
    uint32_t h = 30000;
    for (uint16_t& s : samples) s = uint16_t(h += (random() % 65) - 32);
    for (uint16_t& s : edges) s = uint16_t(h += (random() % 65) - 32);
    for (int i = 0; i < kStripCount; ++i) strips[i] = edges.data() + QuadEdgeStripOffset(i, kWidth);
  }
};

void BM_TerrainChunkBuild_Ours(benchmark::State& state) {
  const BenchTile tile;
  const uint32_t detail = uint32_t(state.range(0)), n = QuadChunkBuilder::QuadsAt(detail);
  std::vector<QuadTerrainVertex> out((n + 1) * (n + 1));
  for (auto _ : state) {
    uint16_t lo = 65535, hi = 0;
    QuadChunkBuilder::Build(kWidth, detail, kWidth - 64, kWidth - 64, tile.samples.data(),
                            tile.strips, 400.0f, n, out.data(), lo, hi);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(lo + hi);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(out.size()));
}
BENCHMARK(BM_TerrainChunkBuild_Ours)->Arg(0)->Arg(3);

void BM_TerrainChunkBuild_Peer(benchmark::State& state) {
  const BenchTile tile;
  const uint32_t detail = uint32_t(state.range(0)), n = QuadChunkBuilder::QuadsAt(detail);
  std::vector<QuadTerrainVertex> out((n + 1) * (n + 1));
  auto normalize = [](vec3& v) {
    const glm::vec3 g = glm::normalize(glm::vec3(v.x, v.y, v.z));
    v = {g.x, g.y, g.z};
  };
  for (auto _ : state) {
    uint16_t lo = 65535, hi = 0;
    BuildQuadChunkPlainly(kWidth, detail, kWidth - 64, kWidth - 64, tile.samples.data(),
                          tile.strips, 400.0f, out.data(), lo, hi, normalize);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(lo + hi);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(out.size()));
}
BENCHMARK(BM_TerrainChunkBuild_Peer)->Arg(0)->Arg(3);

constexpr size_t kNormals = 1000000;

std::vector<vec3> Slopes() {
  std::vector<vec3> v(kNormals);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> slope(-2.0f, 2.0f);
  for (vec3& n : v) n = {slope(random), 1.0f, slope(random)};
  return v;
}

void BM_FastNormalize_Ours(benchmark::State& state) {
  const std::vector<vec3> in = Slopes();
  std::vector<vec3> out(in.size());
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); ++i) {
      vec3 v = in[i];
      vec3::FastNormalize(v);
      out[i] = v;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kNormals));
}
BENCHMARK(BM_FastNormalize_Ours)->Unit(benchmark::kMillisecond);

void BM_FastNormalize_Peer(benchmark::State& state) {
  const std::vector<vec3> in = Slopes();
  std::vector<vec3> out(in.size());
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); ++i) {
      const glm::vec3 g = glm::normalize(glm::vec3(in[i].x, in[i].y, in[i].z));
      out[i] = {g.x, g.y, g.z};
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kNormals));
}
BENCHMARK(BM_FastNormalize_Peer)->Unit(benchmark::kMillisecond);

}  // namespace
