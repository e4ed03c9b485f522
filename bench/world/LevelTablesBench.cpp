// A table of 10,000 tiles written as level text and read back, beside a peer that
// writes the same tiles as one JSON object (keys in the same case-blind order,
// each tile's centre an array) with RapidJSON and parses it back into a hash map.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "world/WorldRegistration.h"
#include "world/level/LevelData.h"

namespace {

// Both benchmarks draw on one Setup, built on first use, that holds the same tiles twice: in a
// TileTable for the codec and in a vector for the peer. Each iteration goes the whole way from
// tiles to text to a fresh container, so building and freeing the text and the container count
// towards the time. Neither side changes the Setup, which lets the two share it in either order.
// Both end by comparing entry counts with the source, not tile contents.
constexpr int kSide = 100;  // 100 x 100 tiles

struct Setup {
  TileTable tiles{kMem_Level};
  std::vector<std::pair<std::pair<int, int>, TileData>> peer;

  Setup() {
    InitWorldGlobals();
    // Both axes run from -50 to 49, so about half the keys carry a minus sign. The halving needs
    // an even kSide: 5 would give -2 to 1, 16 tiles where the item counts assume 25.
    for (int x = -kSide / 2; x < kSide / 2; ++x)
      for (int z = -kSide / 2; z < kSide / 2; ++z) {
        TileData tile;
        tile.m_center = {float(x), 0.0f, float(z)};
        tiles.Insert({x, z}, tile);
        peer.emplace_back(std::make_pair(x, z), tile);
      }
  }
};

Setup& Get() {
  // Built once and never deleted, so repeated calls of the benchmarks reuse it and no destructor
  // of the table runs at exit.
  static Setup* setup = new Setup;
  return *setup;
}

void LevelTableRoundTrip_Ours(benchmark::State& state) {
  Setup& s = Get();
  for (auto _ : state) {
    TextOutputDataStream out;
    ValueCodec<TileTable>::Write(out, s.tiles);
    const String& text = out.GetText();
    TextInputDataStream in(text.CStr(), uint32_t(text.Length()));
    TileTable back(kMem_Level);
    ValueCodec<TileTable>::Read(in, back);
    if (back.Count() != s.tiles.Count()) state.SkipWithError("entries lost");
    benchmark::DoNotOptimize(back.Count());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(LevelTableRoundTrip_Ours)->Unit(benchmark::kMillisecond);

struct PairHash {
  size_t operator()(const std::pair<int, int>& p) const {
    // Each half goes through uint32_t first. Without that, a second of -1 would sign-extend and
    // fill the upper 32 bits, wiping out first, and all keys with a negative z would depend on z
    // alone.
    return std::hash<uint64_t>()(uint64_t(uint32_t(p.first)) << 32 | uint32_t(p.second));
  }
};

void LevelTableRoundTrip_Peer(benchmark::State& state) {
  Setup& s = Get();
  for (auto _ : state) {
    std::vector<std::pair<std::string, const TileData*>> keyed;
    keyed.reserve(s.peer.size());
    char key[32];
    for (const auto& entry : s.peer) {
      snprintf(key, sizeof key, "<%d,%d>", entry.first.first, entry.first.second);
      keyed.emplace_back(key, &entry.second);
    }
    // This is text order, not numeric: keys of x 10 come before those of x 2, and a minus sign
    // sorts before any digit.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      return strcasecmp(a.first.c_str(), b.first.c_str()) < 0;
    });
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (const auto& entry : keyed) {
      writer.Key(entry.first.c_str(), rapidjson::SizeType(entry.first.size()));
      writer.StartArray();
      writer.Double(entry.second->m_center.x);
      writer.Double(entry.second->m_center.y);
      writer.Double(entry.second->m_center.z);
      writer.EndArray();
    }
    writer.EndObject();
    rapidjson::Document document;
    document.Parse(buffer.GetString(), buffer.GetSize());
    std::unordered_map<std::pair<int, int>, TileData, PairHash> back;
    for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
      int x = 0, z = 0;
      sscanf(it->name.GetString(), "<%d,%d>", &x, &z);
      TileData tile;
      const auto& centre = it->value.GetArray();
      tile.m_center = {centre[0].GetFloat(), centre[1].GetFloat(), centre[2].GetFloat()};
      // emplace keeps the first entry of a repeated key, so two names that scanned to the same
      // pair would show up as a short count below.
      back.emplace(std::make_pair(x, z), tile);
    }
    if (back.size() != s.peer.size()) state.SkipWithError("entries lost");
    benchmark::DoNotOptimize(back.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(LevelTableRoundTrip_Peer)->Unit(benchmark::kMillisecond);

}  // namespace
