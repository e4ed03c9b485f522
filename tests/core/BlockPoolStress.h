#pragma once
// Eight threads take and give back batches of blocks from one pool, each filling
// its blocks with its own pattern; a block handed to two threads at once, or
// written by the pool while out, breaks a pattern. Returns the broken bytes.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

template <class AllocFn, class FreeFn>
int HammerBlockPool(size_t blockSize, int iterations, AllocFn alloc, FreeFn release) {
  constexpr int kThreads = 8;
  constexpr int kMaxHeld = 16;
  std::atomic<int> corrupt{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      void* held[kMaxHeld];
      for (int iter = 0; iter < iterations; ++iter) {
        const int n = 1 + (iter * 7 + t) % kMaxHeld;
        for (int i = 0; i < n; ++i) {
          held[i] = alloc();
          memset(held[i], t * 16 + i, blockSize);
        }
        for (int i = 0; i < n; ++i) {
          const uint8_t* p = static_cast<uint8_t*>(held[i]);
          for (size_t k = 0; k < blockSize; ++k)
            if (p[k] != uint8_t(t * 16 + i)) corrupt++;
          release(held[i]);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  return corrupt.load();
}
