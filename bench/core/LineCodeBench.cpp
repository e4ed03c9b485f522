// Making 36,500 new line codes from their names, then finding all of them again,
// against absl's flat hash map of strings under a mutex, which upper-cases the
// names the same way and hands out codes in the order first met.
#include <benchmark/benchmark.h>

#include <absl/container/flat_hash_map.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/LineCode.h"

namespace {

// Times turning line names into integer codes, for names met first and for names already known,
// through LineCode and through a hash map under a mutex. The four benchmarks walk one shared list
// of names, built before the timed loop starts. LineCode is reached through static calls, so its
// benchmarks release and reserve the names around their work, while the peer's table belongs to a
// single run.
const std::vector<std::string>& BenchLineNames(int count) {
  static std::vector<std::string> names;
  if (int(names.size()) != count) {
    names.clear();
    char buf[64];
    // Mixed case, with the prefixes data shares, in no sorted order.
    for (int i = 0; i < count; ++i) {
      // The product wraps at 32 bits, which scatters the order. With a count of 36500, i = 0 gives
      // k = 0 and HUD_Mission00_line_00000; i = 1 gives k = 9761 and Vo_Mission01_line_09761.
      const int k = int((uint32_t(i) * 2654435761u) % uint32_t(count));
      snprintf(buf, sizeof buf, "%s_Mission%02d_line_%05d", k % 3 ? "Vo" : "HUD", k % 40, k);
      names.emplace_back(buf);
    }
  }
  return names;
}

void LineCodeIntern_Ours(benchmark::State& state) {
  const std::vector<std::string>& names = BenchLineNames(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    // Repeated untimed before each pass, because this benchmark is about names met for the first
    // time.
    LineCode::ReleaseNames();
    LineCode::ReserveNames();
    state.ResumeTiming();
    for (const std::string& n : names) {
      int code;
      LineCode::FromText(code, n.c_str());
      benchmark::DoNotOptimize(code);
    }
  }
  LineCode::ReleaseNames();
  state.SetItemsProcessed(state.iterations() * int64_t(names.size()));
}

struct PeerLineTable {
  std::mutex lock;
  absl::flat_hash_map<std::string, int> codes;
  int FromText(const char* name) {
    std::string upper(name);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    std::lock_guard<std::mutex> guard(lock);
    // The size is read before the insertion, so the first name gets 0 and the next new one 1. A
    // name already present, in whatever ASCII case, keeps its old code.
    return codes.try_emplace(std::move(upper), int(codes.size())).first->second;
  }
};

void LineCodeIntern_Peer(benchmark::State& state) {
  const std::vector<std::string>& names = BenchLineNames(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto* table = new PeerLineTable;
    table->codes.reserve(LineCode::kReservedCount);
    state.ResumeTiming();
    for (const std::string& n : names) benchmark::DoNotOptimize(table->FromText(n.c_str()));
    state.PauseTiming();
    // Freeing thousands of strings stays outside the timed part, as does building the table.
    delete table;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(names.size()));
}

void LineCodeLookup_Ours(benchmark::State& state) {
  const std::vector<std::string>& names = BenchLineNames(int(state.range(0)));
  LineCode::ReleaseNames();
  LineCode::ReserveNames();
  // This untimed pass makes the codes, so the timed loop only finds them.
  for (const std::string& n : names) {
    int code;
    LineCode::FromText(code, n.c_str());
  }
  for (auto _ : state) {
    for (const std::string& n : names) {
      int code;
      LineCode::FromText(code, n.c_str());
      benchmark::DoNotOptimize(code);
    }
  }
  LineCode::ReleaseNames();
  state.SetItemsProcessed(state.iterations() * int64_t(names.size()));
}

void LineCodeLookup_Peer(benchmark::State& state) {
  const std::vector<std::string>& names = BenchLineNames(int(state.range(0)));
  PeerLineTable table;
  table.codes.reserve(LineCode::kReservedCount);
  for (const std::string& n : names) table.FromText(n.c_str());
  for (auto _ : state)
    for (const std::string& n : names) benchmark::DoNotOptimize(table.FromText(n.c_str()));
  state.SetItemsProcessed(state.iterations() * int64_t(names.size()));
}

}  // namespace

BENCHMARK(LineCodeIntern_Ours)->Arg(36500)->Unit(benchmark::kMillisecond);
BENCHMARK(LineCodeIntern_Peer)->Arg(36500)->Unit(benchmark::kMillisecond);
BENCHMARK(LineCodeLookup_Ours)->Arg(36500)->Unit(benchmark::kMillisecond);
BENCHMARK(LineCodeLookup_Peer)->Arg(36500)->Unit(benchmark::kMillisecond);
