// Applying a text language: the records of two string tables, 36,500 in all,
// copied into the text table (each text a new copy, the old one freed),
// against copying as many std::strings (the same texts) into a new
// std::vector.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audio/LanguageManager.h"
#include "core/LineCode.h"
#include "core/Thread.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

struct TextBench {
  Rs_InstanceMgr* resources = nullptr;
  RsRef<Story> story;
  std::vector<std::string> texts;

  explicit TextBench(int count) {
    InitMainThread();
    RegisterLanguageEnum();
    RegisterStoryType();
    resources = new Rs_InstanceMgr;
    LineCode::ReserveNames();
    LanguageManager::Create();
    auto* s = new (kMem_Object) Story();
    char name[64], text[96];
    for (int t = 0; t < 2; ++t) {
      auto* table = new (kMem_Object) StringTable();
      for (int i = t; i < count; i += 2) {
        std::snprintf(name, sizeof name, "VO_Mission%02d_line_%05d", i % 40, i);
        std::snprintf(text, sizeof text, "Line %d of mission %d, as the player reads it.", i,
                      i % 40);
        int code = -1;
        LineCode::FromText(code, name);
        LineCodeData data;
        data.SetText(String(text));
        table->lines.Raw().Add(StringTableEntry{code, data});
        texts.emplace_back(text);
      }
      table->lines.SortAndMerge();
      RsRef<StringTable> ref;
      ref.SetObject(table);
      s->languages[kLANG_enUS].stringTables.Add(ref);
    }
    story.SetObject(s);
  }
  ~TextBench() {
    LanguageManager::Destroy();
    story = RsRef<Story>();
    resources->Shutdown();
    delete resources;
    LineCode::ReleaseNames();
  }
};

void ApplyTextLanguage_Ours(benchmark::State& state) {
  TextBench bench(int(state.range(0)));
  LanguageManager& manager = *LanguageManager::Get();
  for (auto _ : state) {
    manager.ApplyTextLanguage(bench.story, kLANG_enUS);
    benchmark::DoNotOptimize(manager.GetText(0));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ApplyTextLanguage_Peer(benchmark::State& state) {
  TextBench bench(int(state.range(0)));
  for (auto _ : state) {
    // New copies each time, the old ones freed, as the text table's are.
    std::vector<std::string> table;
    table.reserve(bench.texts.size());
    for (const std::string& text : bench.texts) table.push_back(text);
    benchmark::DoNotOptimize(table.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(ApplyTextLanguage_Ours)->Arg(36500)->Unit(benchmark::kMillisecond);
BENCHMARK(ApplyTextLanguage_Peer)->Arg(36500)->Unit(benchmark::kMillisecond);
