// Engine Alloc/Free against glibc malloc/free, 16 to 256 bytes, 1 and 8 threads,
// with mimalloc and jemalloc as further peers. Those two are opened privately
// (RTLD_LOCAL) so that they do not replace malloc for the rest of the process.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>

#include "core/MemoryManager.h"

namespace {

// Times batches of small allocations followed by their release, with the same loop for each
// allocator. The engine's manager and malloc are called through lambdas, the two other heaps
// through function pointers looked up at run time. If a library or symbol is missing, its pointers
// stay null and that benchmark reports an error instead of running.
constexpr int kBatch = 64;

struct OtherHeap {
  void* (*alloc)(size_t) = nullptr;
  void (*free)(void*) = nullptr;
};

OtherHeap OpenHeap(const char* library, const char* allocName, const char* freeName) {
  OtherHeap heap;
  // The handle is never closed, so the function pointers stay valid until the process ends.
  if (void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL)) {
    heap.alloc = reinterpret_cast<void* (*)(size_t)>(dlsym(lib, allocName));
    heap.free = reinterpret_cast<void (*)(void*)>(dlsym(lib, freeName));
  }
  return heap;
}

const OtherHeap& Mimalloc() {
  // A static local is initialised once even when eight threads arrive together.
  static const OtherHeap heap = OpenHeap("libmimalloc.so.2", "mi_malloc", "mi_free");
  return heap;
}

const OtherHeap& Jemalloc() {
  static const OtherHeap heap = OpenHeap("libjemalloc.so.2", "malloc", "free");
  return heap;
}

template <class AllocFn, class FreeFn>
void Churn(benchmark::State& state, AllocFn alloc, FreeFn release) {
  void* blocks[kBatch];
  size_t size = 16;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      blocks[i] = alloc(size);
      // Sizes go 16, 32 and so on to 256, then back to 16. That is 16 sizes, so a batch of 64
      // holds four full rounds, 8704 bytes, and the next batch starts at 16 again.
      size = size >= 256 ? 16 : size + 16;
    }
    // Without this the compiler could remove malloc and free pairs whose blocks are never used.
    benchmark::DoNotOptimize(blocks);
    for (int i = 0; i < kBatch; ++i) release(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void MemAlloc_Ours(benchmark::State& state) {
  MemoryManager& mm = MemoryManager::Instance();
  Churn(
      state, [&](size_t n) { return mm.Alloc(n, 16, kMem_Misc); }, [&](void* p) { mm.Free(p); });
}

void MemAlloc_Peer(benchmark::State& state) {
  Churn(
      state, [](size_t n) { return malloc(n); }, [](void* p) { free(p); });
}

void OtherHeapChurn(benchmark::State& state, const OtherHeap& heap) {
  if (!heap.alloc || !heap.free) {
    state.SkipWithError("library not found");
    // After SkipWithError this loop runs no iterations.
    for (auto _ : state) {
    }
    return;
  }
  Churn(state, heap.alloc, heap.free);
}

void MemAlloc_PeerMimalloc(benchmark::State& state) { OtherHeapChurn(state, Mimalloc()); }
void MemAlloc_PeerJemalloc(benchmark::State& state) { OtherHeapChurn(state, Jemalloc()); }

}  // namespace

BENCHMARK(MemAlloc_Ours)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(MemAlloc_Peer)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(MemAlloc_PeerMimalloc)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(MemAlloc_PeerJemalloc)->Threads(1)->Threads(8)->UseRealTime();
