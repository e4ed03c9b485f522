// Block pools against malloc/free: batches of 64 blocks of 64 bytes taken and
// given back, on 1 and 8 threads sharing one pool.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/LockFreePool.h"
#include "core/SlabPool.h"

namespace {

// Each round fills a local array with 64 blocks and then returns them all, so a thread holds at
// most one batch. The pools are function statics shared by all threads of a row, and the peer runs
// the same loop on malloc and free.
constexpr int kBatch = 64;
constexpr size_t kBlock = 64;

LockFreePool& SharedLockFree() {
  static LockFreePool* pool = [] {
    auto* p = new LockFreePool;
    // Eight threads with 64 blocks each hold 512 at once; doubling that gives 1024. Initialisation
    // of a function static is thread-safe, so the threads may all arrive here first.
    p->Init(16, kBlock, 8 * kBatch * 2, true, true, kMem_Particle);
    return p;
  }();
  return *pool;
}

SlabPool& SharedSlab() {
  static SlabPool* pool = new SlabPool(kBlock, true, 8 * kBatch * 2, "Bench");
  return *pool;
}

void LockFreePool_Ours(benchmark::State& state) {
  LockFreePool& pool = SharedLockFree();
  void* blocks[kBatch];
  for (auto _ : state) {
    for (void*& b : blocks) b = pool.Alloc();
    // Makes the pointers count as used, so the compiler cannot drop the allocations.
    benchmark::DoNotOptimize(blocks);
    for (void* b : blocks) pool.Free(b);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void LockFreePool_Peer(benchmark::State& state) {
  void* blocks[kBatch];
  for (auto _ : state) {
    for (void*& b : blocks) b = malloc(kBlock);
    benchmark::DoNotOptimize(blocks);
    for (void* b : blocks) free(b);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void SlabPool_Ours(benchmark::State& state) {
  SlabPool& pool = SharedSlab();
  void* blocks[kBatch];
  for (auto _ : state) {
    for (void*& b : blocks) b = pool.Alloc(kBlock);
    benchmark::DoNotOptimize(blocks);
    for (void* b : blocks) pool.Free(b);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void SlabPool_Peer(benchmark::State& state) { LockFreePool_Peer(state); }

}  // namespace

// Rates are taken from wall-clock time, which suits rows whose threads run side by side.
BENCHMARK(LockFreePool_Ours)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(LockFreePool_Peer)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(SlabPool_Ours)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(SlabPool_Peer)->Threads(1)->Threads(8)->UseRealTime();
