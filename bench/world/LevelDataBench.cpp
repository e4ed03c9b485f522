// LevelData::FindTile beside a peer holding the same tile copies in
// std::unordered_map keyed by std::pair<int, int>: 10,000 base tiles and one game
// state overriding every tenth of them; both look the state's table up first,
// then the coordinate, and fall back to the base table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "world/WorldRegistration.h"
#include "world/level/LevelData.h"

namespace {

constexpr int kSide = 100;  // 100 x 100 tiles
constexpr int kLookups = 4096;

struct PairHash {
  size_t operator()(const std::pair<int, int>& p) const {
    return std::hash<uint64_t>()(uint64_t(uint32_t(p.first)) << 32 | uint32_t(p.second));
  }
};
using PeerTable = std::unordered_map<std::pair<int, int>, TileData, PairHash>;

struct PeerLevel {
  PeerTable base;
  std::unordered_map<const char*, PeerTable> overrides;  // by the state's interned text
  const TileData* FindTile(const Name& state, int x, int z) const {
    const std::pair<int, int> key(x, z);
    auto s = overrides.find(state.CStr());
    if (s != overrides.end()) {
      auto t = s->second.find(key);
      if (t != s->second.end()) return &t->second;
    }
    auto t = base.find(key);
    return t == base.end() ? nullptr : &t->second;
  }
};

struct Setup {
  LevelData level;
  PeerLevel peer;
  Name state{"Night"};
  std::vector<std::pair<int, int>> keys;

  Setup() {
    InitWorldGlobals();
    TileTable night(kMem_Level);
    PeerTable peerNight;
    for (int x = -kSide / 2; x < kSide / 2; ++x) {
      for (int z = -kSide / 2; z < kSide / 2; ++z) {
        TileData tile;
        tile.m_center = {float(x), 0.0f, float(z)};
        level.m_aggregateTiles.Insert({x, z}, tile);
        peer.base.emplace(std::make_pair(x, z), tile);
        if ((x + z) % 10 == 0) {
          tile.m_center.y = 1.0f;
          night.Insert({x, z}, tile);
          peerNight.emplace(std::make_pair(x, z), tile);
        }
      }
    }
    level.m_aggregateOverrideTiles.Insert(state, night);
    peer.overrides.emplace(state.CStr(), std::move(peerNight));
    // A fixed scatter over the grid and a little beyond it (misses).
    uint32_t seed = 12345;
    for (int i = 0; i < kLookups; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const int x = int(seed >> 16) % (kSide + 8) - kSide / 2 - 4;
      seed = seed * 1664525u + 1013904223u;
      const int z = int(seed >> 16) % (kSide + 8) - kSide / 2 - 4;
      keys.emplace_back(x, z);
    }
  }
};

Setup& Get() {
  static Setup* setup = new Setup;
  return *setup;
}

void LevelFindTile_Ours(benchmark::State& state) {
  Setup& s = Get();
  for (auto _ : state) {
    float sum = 0;
    for (const auto& k : s.keys)
      if (const TileData* t = s.level.FindTile(s.state, k.first, k.second)) sum += t->m_center.y;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}
BENCHMARK(LevelFindTile_Ours);

void LevelFindTile_Peer(benchmark::State& state) {
  Setup& s = Get();
  for (auto _ : state) {
    float sum = 0;
    for (const auto& k : s.keys)
      if (const TileData* t = s.peer.FindTile(s.state, k.first, k.second)) sum += t->m_center.y;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}
BENCHMARK(LevelFindTile_Peer);

}  // namespace
