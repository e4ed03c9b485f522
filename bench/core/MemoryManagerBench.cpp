// Engine Alloc/Free against glibc malloc/free, 16 to 256 bytes, 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/MemoryManager.h"

namespace {

constexpr int kBatch = 64;

void MemAlloc_Ours(benchmark::State& state) {
  MemoryManager& mm = MemoryManager::Instance();
  void* blocks[kBatch];
  size_t size = 16;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      blocks[i] = mm.Alloc(size, 16, kMem_Misc);
      size = size >= 256 ? 16 : size + 16;
    }
    benchmark::DoNotOptimize(blocks);
    for (int i = 0; i < kBatch; ++i) mm.Free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void MemAlloc_Peer(benchmark::State& state) {
  void* blocks[kBatch];
  size_t size = 16;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      blocks[i] = malloc(size);
      size = size >= 256 ? 16 : size + 16;
    }
    benchmark::DoNotOptimize(blocks);
    for (int i = 0; i < kBatch; ++i) free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

BENCHMARK(MemAlloc_Ours)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(MemAlloc_Peer)->Threads(1)->Threads(8)->UseRealTime();
