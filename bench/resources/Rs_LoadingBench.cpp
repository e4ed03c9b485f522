// Loading by name through the IO threads against plain reads of the same files
// (the page cache holds them in every case): many small loose blobs against `cat`
// to /dev/null; one big blob read whole against one read of the file into a fresh
// buffer of its size; the same file through a scheduled file in 1 MB reads against
// pread in 1 MB reads. `cat` of the big file stays beside them as a second peer.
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
#include "core/Thread.h"
#include "resources/Blob.h"
#include "resources/File.h"
#include "resources/RsIndieFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"

// Times loading files under /tmp through the resource system and through plain system calls or
// cat. Each benchmark first calls EnsureFiles, which creates the test files, registers the blob
// type and points File at the right root. The engine side then starts a resource system, loads or
// reads through it, and shuts it down before it is destroyed. The peers read the same paths
// directly. Engine runs and direct reads check that everything arrived, so a partial load is
// reported as an error rather than as a fast time.
extern char** environ;

namespace {

constexpr const char* kRoot = "/tmp";
constexpr const char* kSmallFolder = "talvek_bench_blobs";
constexpr int kSmallCount = 10000;
constexpr const char* kBigName = "talvek_bench_256mb.bin";
// A whole number of kChunk pieces, 256 of them, so writing in full blocks ends exactly at this
// size.
constexpr int64_t kBigSize = 256LL << 20;
constexpr uint32_t kChunk = 1 << 20;

std::string SmallName(int i) {
  return std::string(kSmallFolder) + "/" + std::to_string(i) + ".bin";
}

// Made once; later runs find them in place.
void EnsureFiles() {
  // The static's initialiser runs once a process, while the read root below it is set on every
  // call.
  static bool done = [] {
    const std::string folder = std::string(kRoot) + "/" + kSmallFolder;
    mkdir(folder.c_str(), 0755);
    // As long as the largest small file, since each file is written as a prefix of this buffer.
    std::vector<uint8_t> bytes(16384);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131);
    for (int i = 0; i < kSmallCount; ++i) {
      const std::string path = std::string(kRoot) + "/" + SmallName(i);
      // Sizes scatter but repeat from run to run: i = 0 gives 1024, i = 1 gives 8943, and i = 2
      // wraps to 1024 + 477 = 1501.
      const size_t size = 1024 + size_t(i) * 7919 % (16384 - 1024 + 1);  // 1 to 16 KB
      struct stat st;
      // Only the size decides whether a file is kept. One left short by an interrupted run is
      // rewritten, but changed contents of the same length are not noticed.
      if (stat(path.c_str(), &st) == 0 && size_t(st.st_size) == size) continue;
      const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
      // A failed open ends here too, as write on -1 returns -1.
      if (write(fd, bytes.data(), size) != ssize_t(size)) abort();
      close(fd);
    }
    const std::string big = std::string(kRoot) + "/" + kBigName;
    struct stat st;
    if (stat(big.c_str(), &st) != 0 || st.st_size != kBigSize) {
      const int fd = open(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
      std::vector<uint8_t> block(kChunk);
      for (int64_t at = 0; at < kBigSize; at += kChunk) {
        // One byte in 64 is set and the rest stay zero. As at is a multiple of 1 MB, its low byte
        // is 0 and every block comes out the same.
        for (size_t i = 0; i < block.size(); i += 64) block[i] = uint8_t(at + i);
        if (write(fd, block.data(), block.size()) != ssize_t(block.size())) abort();
      }
      close(fd);
    }
    if (!IsMainThread()) InitMainThread();
    RegisterBlobType();
    return true;
  }();
  (void)done;
  // Other benchmarks of the binary read under roots of their own.
  File::SetReadRoot(kRoot);
}

// A fresh resource system with its threads running.
std::unique_ptr<Rs_InstanceMgr> StartResources() {
  // The opener is set before the threads start, so none of them runs without it. The caller owns
  // the result and calls Shutdown before letting it go.
  auto instances = std::make_unique<Rs_InstanceMgr>();
  instances->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  return instances;
}

void LooseBlobs10k_Ours(benchmark::State& state) {
  EnsureFiles();
  for (auto _ : state) {
    state.PauseTiming();
    // A new system for each iteration, started off the clock, so no blob is still loaded from the
    // previous one.
    auto instances = StartResources();
    std::vector<RsHandle> handles(kSmallCount);
    state.ResumeTiming();
    for (int i = 0; i < kSmallCount; ++i) {
      // Naming only yields the handle; Load makes the request. All the requests are issued before
      // the single wait, so the IO threads can work while later names are still being looked up.
      rs_ref::FromName(&handles[size_t(i)], SmallName(i).c_str(), BlobDescriptor());
      instances->Load(RsHandleIndex(handles[size_t(i)]), BlobDescriptor(), kRsPriority_Background,
                      false, false, false);
    }
    instances->WaitForAllPending(true);
    state.PauseTiming();
    bool loaded = true;
    // Checked off the clock, and before Shutdown, while the entries can still be asked.
    for (RsHandle h : handles)
      loaded = loaded && instances->GetEntry(RsHandleIndex(h))->Loaded() != nullptr;
    instances->Shutdown();
    instances.reset();
    if (!loaded) {
      state.SkipWithError("not every entry loaded");
      break;
    }
    state.ResumeTiming();
  }
}

void LooseBlobs10k_Peer(benchmark::State& state) {
  EnsureFiles();
  std::vector<std::string> paths;
  for (int i = 0; i < kSmallCount; ++i) paths.push_back(std::string(kRoot) + "/" + SmallName(i));
  for (auto _ : state) CatToNull(state, paths);
}

void BigBlob256MB_Ours(benchmark::State& state) {
  EnsureFiles();
  for (auto _ : state) {
    state.PauseTiming();
    auto instances = StartResources();
    state.ResumeTiming();
    RsRef<Blob> ref;
    ref.SetName(kBigName);
    // There is no Load or wait here: Get has to come back with the whole blob, and a null or
    // wrongly sized one fails the run.
    const Blob* blob = ref.Get();
    const bool loaded = blob && blob->size == kBigSize;
    benchmark::DoNotOptimize(blob);
    state.PauseTiming();
    // ref outlives instances within the iteration, so its handle is dropped while the system still
    // exists. The result was already copied into loaded, which stays valid afterwards.
    ref.SetHandle(kRsNullHandle);
    instances->Shutdown();
    instances.reset();
    if (!loaded) {
      state.SkipWithError("not loaded");
      break;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kBigSize);
}

void BigScheduledFile256MB_Ours(benchmark::State& state) {
  EnsureFiles();
  // One system serves every iteration, because each pass opens the file anew.
  auto instances = StartResources();
  std::vector<uint8_t> buffer(kChunk);
  const std::string path = std::string(kRoot) + "/" + kBigName;
  for (auto _ : state) {
    std::unique_ptr<File> f(
        File::Open(path.c_str(), File::kRoot_Absolute, File::kOpen_Read | File::kOpen_Scheduled));
    int64_t total = 0;
    for (;;) {
      const int32_t n = f->Read(buffer.data(), kChunk);
      // Both the end of the file and an error stop the loop; the total tells them apart.
      if (n <= 0) break;
      total += n;
    }
    if (total != kBigSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  instances->Shutdown();
  state.SetBytesProcessed(state.iterations() * kBigSize);
}

void CatBig(benchmark::State& state) {
  EnsureFiles();
  const std::vector<std::string> paths = {std::string(kRoot) + "/" + kBigName};
  for (auto _ : state) CatToNull(state, paths);
  state.SetBytesProcessed(state.iterations() * kBigSize);
}

// What a program that wants the file's bytes in memory does without an engine.
void BigBlob256MB_Peer(benchmark::State& state) {
  EnsureFiles();
  const std::string path = std::string(kRoot) + "/" + kBigName;
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      state.SkipWithError("cannot open the big file");
      break;
    }
    // Allocated inside the timed loop and left uninitialised, so the time includes first touching
    // the pages but no separate zero fill.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size_t(st.st_size)]);
    int64_t total = 0;
    while (total < st.st_size) {
      // read may return less than asked, so the loop continues from the bytes already received.
      const ssize_t n = read(fd, bytes.get() + total, size_t(st.st_size - total));
      if (n <= 0) break;
      total += n;
    }
    close(fd);
    if (total != kBigSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(bytes.get());
  }
  state.SetBytesProcessed(state.iterations() * kBigSize);
}

void BigScheduledFile256MB_Peer(benchmark::State& state) {
  EnsureFiles();
  const std::string path = std::string(kRoot) + "/" + kBigName;
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    int64_t total = 0;
    for (;;) {
      // The offset is passed explicitly, so total is both the position and the count. If the open
      // failed, pread returns -1, total stays 0 and the size check reports it.
      const ssize_t n = pread(fd, buffer.data(), kChunk, total);
      if (n <= 0) break;
      total += n;
    }
    close(fd);
    if (total != kBigSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kBigSize);
}

void BigBlob256MB_PeerCat(benchmark::State& state) { CatBig(state); }
void BigScheduledFile256MB_PeerCat(benchmark::State& state) { CatBig(state); }

}  // namespace

// Wall time is used because much of the work happens on IO threads or in a cat process, which the
// main thread's CPU time would miss.
BENCHMARK(LooseBlobs10k_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LooseBlobs10k_Peer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BigBlob256MB_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BigScheduledFile256MB_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BigBlob256MB_Peer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BigScheduledFile256MB_Peer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BigBlob256MB_PeerCat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BigScheduledFile256MB_PeerCat)->Unit(benchmark::kMillisecond)->UseRealTime();
