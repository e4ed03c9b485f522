// MD5 of 1 MB against libmd's.
#include <benchmark/benchmark.h>
#include <md5.h>

#include <vector>

#include "resources/Md5Context.h"

namespace {

constexpr size_t kSize = 1 << 20;

std::vector<uint8_t> Message() {
  std::vector<uint8_t> m(kSize);
  // The low byte of i * 131 repeats every 256 bytes; adding i >> 9 shifts the pattern by one every
  // 512, so m[0] is 0 but m[512] is 1.
  for (size_t i = 0; i < kSize; ++i) m[i] = uint8_t(i * 131 + (i >> 9));
  return m;
}

void Md5_Ours(benchmark::State& state) {
  const std::vector<uint8_t> m = Message();
  uint8_t digest[16];
  for (auto _ : state) {
    // A fresh context each round, since Final closes the digest; set-up and finish are timed along
    // with the megabyte, as in the peer.
    Md5Context c;
    c.Init();
    c.Update(m.data(), m.size());
    c.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kSize));
}

void Md5_Peer(benchmark::State& state) {
  const std::vector<uint8_t> m = Message();
  uint8_t digest[16];
  for (auto _ : state) {
    MD5_CTX c;
    MD5Init(&c);
    MD5Update(&c, m.data(), m.size());
    MD5Final(digest, &c);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kSize));
}

}  // namespace

BENCHMARK(Md5_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(Md5_Peer)->Unit(benchmark::kMicrosecond);
