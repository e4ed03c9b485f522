// Ground heights under 100,000 points of one 512 x 512 terrain tile (a plateau
// with a hill). Ours: TerrainTile::GetGroundHeight over the tile's stitched
// heightfield. The peer: Bullet's rayTest straight down (from above the highest
// sample to below the lowest) onto a stock btHeightfieldTerrainShape of the same
// samples and placement, with its ClosestRayResultCallback, in a collision world
// holding that one object. Both answer the same heights.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "physics/BulletHeaders.h"
#include "terrain/TerrainTile.h"

namespace {

constexpr int kSide = 512;
constexpr float kScale = 200.f;
constexpr int kQueries = 100000;

std::vector<uint16_t> Samples() {
  std::vector<uint16_t> s(size_t(kSide) * kSide);
  for (int j = 0; j < kSide; ++j)
    for (int i = 0; i < kSide; ++i) {
      const double d = std::hypot(i - 256.0, j - 256.0);
      const double rise = d < 320.0 ? 26214.0 * 0.5 * (1.0 + std::cos(M_PI * d / 320.0)) : 0.0;
      s[size_t(j) * kSide + i] = uint16_t(13107.0 + rise + ((i * 7 + j * 13) % 17));
    }
  return s;
}

std::vector<btVector3> Points() {
  std::vector<btVector3> p(kQueries);
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  // The tile spans (−255.5, 256.5) around the reference point 0.
  for (btVector3& v : p)
    v = btVector3(-255.f + float(next() % 51100) / 100.f, 0.f,
                  -255.f + float(next() % 51100) / 100.f);
  return p;
}

void BM_TerrainGroundHeight_Ours(benchmark::State& state) {
  std::vector<uint16_t> samples = Samples();
  Heightfield heightfield;
  heightfield.samples = samples.data();
  heightfield.side = kSide;
  terrain::TerrainTile tile(nullptr, 0, 0, nullptr, vec3{float(kSide), kScale, float(kSide)});
  tile.LoadFrom(&heightfield, "bench", vec3{0.f, 0.f, 0.f});
  const std::vector<btVector3> points = Points();
  for (auto _ : state) {
    float sum = 0.f;
    for (const btVector3& p : points) {
      float h = 0.f;
      tile.GetGroundHeight(vec3{p.x(), 0.f, p.z()}, &h);
      sum += h;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_TerrainGroundHeight_Ours)->Unit(benchmark::kMillisecond);

void BM_TerrainGroundHeight_Peer(benchmark::State& state) {
  const std::vector<uint16_t> raw = Samples();
  // The stock shape reads (W + 1)² points; the last row and column repeat the edge.
  const int w = kSide + 1;
  std::vector<float> heights(size_t(w) * w);
  float lo = 1e9f, hi = -1e9f;
  for (int j = 0; j < w; ++j)
    for (int i = 0; i < w; ++i) {
      const int si = i < kSide ? i : kSide - 1, sj = j < kSide ? j : kSide - 1;
      const float h = float(raw[size_t(sj) * kSide + si]) / 65535.f * kScale;
      heights[size_t(j) * w + i] = h;
      lo = h < lo ? h : lo;
      hi = h > hi ? h : hi;
    }
  btHeightfieldTerrainShape shape(w, w, heights.data(), 1.f, lo, hi, 1, PHY_FLOAT, false);
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher(&configuration);
  btDbvtBroadphase broadphase;
  btCollisionWorld world(&dispatcher, &broadphase, &configuration);
  btCollisionObject object;
  object.setCollisionShape(&shape);
  btTransform at;
  at.setIdentity();
  at.setOrigin(btVector3(0.5f, (lo + hi) * 0.5f, 0.5f));
  object.setWorldTransform(at);
  world.addCollisionObject(&object);
  world.updateAabbs();
  const std::vector<btVector3> points = Points();
  for (auto _ : state) {
    float sum = 0.f;
    for (const btVector3& p : points) {
      const btVector3 from(p.x(), hi + 1.f, p.z()), to(p.x(), lo - 1.f, p.z());
      btCollisionWorld::ClosestRayResultCallback hit(from, to);
      world.rayTest(from, to, hit);
      if (hit.hasHit()) sum += hit.m_hitPointWorld.y();
    }
    benchmark::DoNotOptimize(sum);
  }
  world.removeCollisionObject(&object);
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_TerrainGroundHeight_Peer)->Unit(benchmark::kMillisecond);

}  // namespace
