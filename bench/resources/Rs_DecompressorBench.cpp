// The decompressor against the libraries it calls, over 64 KB chunks: a 4 MB zlib
// entry fed in 64 KB pieces, and 64 KB lzf entries each fed whole. libdeflate
// inflating the whole zlib entry in one call is shown beside them for reference:
// it needs the entire input at once, which streamed reads do not have.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <lzf.h>
#include <zlib.h>

#include <vector>

#include "resources/Rs_Decompressor.h"

namespace {

// Expands one generated 4 MB corpus again and again, as a single zlib entry and as separate lzf
// blocks, and reports the rate in expanded bytes. The benchmarks share the read-only corpus, which
// is fetched before the timed loop, so building it is never measured. Each writes into a buffer
// allocated up front and turns a failed expansion into a benchmark error. An iteration yields 4 MB
// for either format, which keeps the rates comparable.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kTotal = 4 * 1024 * 1024;

struct Corpus {
  std::vector<uint8_t> plain;
  std::vector<uint8_t> zlib;
  std::vector<std::vector<uint8_t>> lzfBlocks;

  Corpus() : plain(kTotal) {
    // Text-like data with repeats, roughly what resource files compress like.
    uint32_t x = 7;
    for (size_t i = 0; i < kTotal; ++i) {
      x = x * 1664525u + 1013904223u;
      // The top five bits pick the case: 20 of 32 values copy a byte from 1 to 64 places back. The
      // i > 64 test keeps that in range: at i = 65 the farthest source is index 1.
      plain[i] =
          (x >> 27) < 20 && i > 64 ? plain[i - 1 - (x >> 20) % 64] : uint8_t(' ' + (x >> 25));
    }
    uLongf size = compressBound(kTotal);
    zlib.resize(size);
    // size goes in as the capacity and comes back as the length written, so the second resize
    // trims the worst-case bound.
    compress2(zlib.data(), &size, plain.data(), kTotal, 6);
    zlib.resize(size);
    for (size_t at = 0; at < kTotal; at += kChunk) {
      // The slack leaves room for a chunk that grows when compressed: 65536 + 4096 + 64 = 69696
      // bytes.
      std::vector<uint8_t> block(kChunk + kChunk / 16 + 64);
      block.resize(lzf_compress(plain.data() + at, kChunk, block.data(), unsigned(block.size())));
      lzfBlocks.push_back(std::move(block));
    }
  }
  static const Corpus& Get() {
    static Corpus corpus;
    return corpus;
  }
};

void DecompressZlib_Ours(benchmark::State& state) {
  const Corpus& c = Corpus::Get();
  std::vector<uint8_t> out(kTotal);
  Rs_Decompressor d;
  for (auto _ : state) {
    d.Begin(uint32_t(c.zlib.size()), Rs_Decompressor::kZlib, kTotal);
    d.AddOutput(out.data(), kTotal);
    // The last piece is cut to what remains: a 150,000-byte entry would go in as 65536, 65536 and
    // 18928.
    for (size_t at = 0; at < c.zlib.size(); at += kChunk)
      d.Feed(c.zlib.data() + at, uint32_t(std::min(kChunk, c.zlib.size() - at)));
    if (d.Finish() != 0) state.SkipWithError("expansion failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

void DecompressZlib_Peer(benchmark::State& state) {
  const Corpus& c = Corpus::Get();
  std::vector<uint8_t> out(kTotal);
  z_stream z = {};
  inflateInit(&z);
  for (auto _ : state) {
    // Resetting keeps the state inflateInit allocated, so its setup stays out of the time.
    inflateReset(&z);
    z.next_out = out.data();
    z.avail_out = kTotal;
    int r = Z_OK;
    // Output space is set once and zlib advances through it across pieces. Z_OK means more input
    // is wanted; the final piece must end on Z_STREAM_END.
    for (size_t at = 0; at < c.zlib.size() && r == Z_OK; at += kChunk) {
      z.next_in = const_cast<Bytef*>(c.zlib.data() + at);
      z.avail_in = uInt(std::min(kChunk, c.zlib.size() - at));
      r = inflate(&z, Z_NO_FLUSH);
    }
    if (r != Z_STREAM_END) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&z);
  state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

void DecompressLzf_Ours(benchmark::State& state) {
  const Corpus& c = Corpus::Get();
  std::vector<uint8_t> out(kChunk);
  Rs_Decompressor d;
  for (auto _ : state) {
    for (const auto& block : c.lzfBlocks) {
      d.Begin(uint32_t(block.size()), Rs_Decompressor::kLzf, kChunk);
      d.AddOutput(out.data(), kChunk);
      d.Feed(block.data(), uint32_t(block.size()));
      if (d.Finish() != 0) state.SkipWithError("expansion failed");
      benchmark::DoNotOptimize(out.data());
    }
  }
  // 64 blocks of 64 KB make up kTotal.
  state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

void DecompressLzf_Peer(benchmark::State& state) {
  const Corpus& c = Corpus::Get();
  std::vector<uint8_t> out(kChunk);
  for (auto _ : state) {
    for (const auto& block : c.lzfBlocks) {
      // lzf_decompress returns the length written, or 0 on error, so one comparison catches both
      // failure and short output.
      if (lzf_decompress(block.data(), unsigned(block.size()), out.data(), kChunk) != kChunk)
        state.SkipWithError("lzf failed");
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

}  // namespace

void DecompressZlib_PeerLibdeflate(benchmark::State& state) {
  const Corpus& c = Corpus::Get();
  std::vector<uint8_t> out(kTotal);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    size_t got = 0;
    // With a pointer for the actual length, libdeflate reports success even on short output, hence
    // the separate check of got.
    if (libdeflate_zlib_decompress(d, c.zlib.data(), c.zlib.size(), out.data(), kTotal, &got) !=
            LIBDEFLATE_SUCCESS ||
        got != kTotal)
      state.SkipWithError("libdeflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

BENCHMARK(DecompressZlib_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(DecompressZlib_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(DecompressZlib_PeerLibdeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(DecompressLzf_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(DecompressLzf_Peer)->Unit(benchmark::kMillisecond);
