// An asynchronous read of a 256 MB file (in the page cache) against `cat` of the same
// file to /dev/null, started and waited for as a child process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "CatPeer.h"
#include "core/MemoryManager.h"
#include "resources/PosixFile.h"

extern char** environ;

namespace {

constexpr const char* kPath = "/tmp/talvek_bench_256mb.bin";
constexpr int64_t kSize = 256LL << 20;
constexpr uint32_t kChunk = 1 << 20;  // the size of one streaming read

// Made once; later runs find it in place.
void EnsureFile() {
  struct stat st;
  if (stat(kPath, &st) == 0 && st.st_size == kSize) return;
  const int fd = open(kPath, O_CREAT | O_TRUNC | O_WRONLY, 0644);
  std::vector<uint8_t> block(kChunk);
  for (int64_t at = 0; at < kSize; at += kChunk) {
    for (size_t i = 0; i < block.size(); i += 64) block[i] = uint8_t(at + i);
    if (write(fd, block.data(), block.size()) != ssize_t(block.size())) break;
  }
  close(fd);
}

void AsyncRead256MB_Ours(benchmark::State& state) {
  EnsureFile();
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    std::unique_ptr<File> f(PosixOpenFile(kPath, File::kOpen_Read | File::kOpen_Async));
    int64_t total = 0;
    for (;;) {
      const int32_t n = f->Read(buffer.data(), kChunk) + f->WaitForRead();
      if (n <= 0) break;
      total += n;
    }
    if (total != kSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

void AsyncRead256MB_Peer(benchmark::State& state) {
  EnsureFile();
  const std::vector<std::string> paths{"/tmp/talvek_bench_256mb.bin"};
  for (auto _ : state) CatToNull(state, paths);
  state.SetBytesProcessed(state.iterations() * kSize);
}

}  // namespace

BENCHMARK(AsyncRead256MB_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AsyncRead256MB_Peer)->Unit(benchmark::kMillisecond)->UseRealTime();
