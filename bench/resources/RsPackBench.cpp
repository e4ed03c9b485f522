// Every entry of a ~200 MB pack requested by name and waited for, through the
// IO threads: a pack of stored entries against `cat` of its data file to
// /dev/null, and a mixed pack (stored, zlib, lzf; 1 KB to 4 MB) against the same
// entries expanded on one thread from memory (libdeflate's zlib decompressor,
// lzf_decompress, memcpy), with the elevator off and on. The page cache holds
// the files (the set-up reads each pack once), except in the cold rows, which drop
// the stored pack's data file from it before every round of either side.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <lzf.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CatPeer.h"
#include "core/Thread.h"
#include "resources/Blob.h"
#include "resources/File.h"
#include "resources/RsIndieFile.h"
#include "resources/RsPackFile.h"
#include "resources/RsPackWriter.h"
#include "resources/RsRef.h"
#include "resources/Rs_Elevator.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/Rs_Mount.h"

extern char** environ;

namespace {

constexpr const char* kRoot = "/tmp/talvek_bench_packs";
constexpr uint64_t kTarget = 200ull << 20;

// One entry as stored and as it expands.
struct Item {
  std::string name;
  uint32_t compression;
  std::vector<uint8_t> stored;
  uint32_t mainSize;
};

struct PackSet {
  std::string relative;  // under kRoot
  std::vector<Item> items;
};

// Sizes from 1 KB to 4 MB, most of them small, as resource files are.
uint32_t SizeOf(uint32_t i) {
  uint32_t x = i * 2654435761u;
  const uint32_t band = (x >> 28) % 4;
  const uint32_t limits[4] = {16u << 10, 256u << 10, 1u << 20, 4u << 20};
  return 1024 + (x >> 4) % (limits[band] - 1024);
}

void Fill(std::vector<uint8_t>& plain, uint32_t seed) {
  // Text-like bytes with repeats, roughly what resources compress like.
  uint32_t x = seed * 7 + 1;
  for (size_t i = 0; i < plain.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    plain[i] = (x >> 27) < 20 && i > 64 ? plain[i - 1 - (x >> 20) % 64] : uint8_t(' ' + (x >> 25));
  }
}

// Builds (or finds in place) the pack and keeps its entries in memory for the peers.
const PackSet& Pack(bool mixed) {
  static PackSet sets[2];
  PackSet& set = sets[mixed ? 1 : 0];
  File::SetReadRoot(kRoot);
  if (!set.items.empty()) return set;
  set.relative = mixed ? "Win/Packs/Mixed.~p" : "Win/Packs/Stored.~p";
  if (!IsMainThread()) InitMainThread();
  RegisterBlobType();
  uint64_t total = 0;
  for (uint32_t i = 0; total < kTarget; ++i) {
    Item item;
    item.name = "bench/" + std::to_string(i) + ".bin";
    std::vector<uint8_t> plain(SizeOf(i));
    Fill(plain, i);
    item.mainSize = uint32_t(plain.size());
    item.compression = mixed ? (i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 4) : 1;
    if (item.compression == 2) {
      uLongf n = compressBound(uLong(plain.size()));
      item.stored.resize(n);
      compress2(item.stored.data(), &n, plain.data(), uLong(plain.size()), 6);
      item.stored.resize(n);
    } else if (item.compression == 4) {
      item.stored.resize(plain.size() + plain.size() / 16 + 64);
      item.stored.resize(lzf_compress(plain.data(), unsigned(plain.size()), item.stored.data(),
                                      unsigned(item.stored.size())));
    } else {
      item.stored = std::move(plain);
    }
    total += item.mainSize;
    set.items.push_back(std::move(item));
  }
  const std::string data = std::string(kRoot) + "/" + set.relative;
  std::string header = data;
  header.back() = 'h';
  RsPackWriter writer(false);
  for (const Item& item : set.items) {
    RsPackWriter::Entry e;
    e.name = item.name.c_str();
    e.type = BlobDescriptor();
    e.compression = item.compression;
    e.stored = item.stored.data();
    e.storedSize = uint32_t(item.stored.size());
    e.mainSize = item.mainSize;
    if (!writer.Add(e)) abort();
  }
  Array<uint8_t> headerBytes;
  writer.BuildHeader(&headerBytes, data.c_str());
  struct stat st;
  if (stat(data.c_str(), &st) != 0 || uint64_t(st.st_size) != writer.DataSize()) {
    mkdir(kRoot, 0755);
    mkdir((std::string(kRoot) + "/Win").c_str(), 0755);
    mkdir((std::string(kRoot) + "/Win/Packs").c_str(), 0755);
    std::ofstream out(data, std::ios::binary);
    for (uint32_t i = 0; i < writer.DataChunkCount(); ++i) {
      uint32_t size;
      const uint8_t* chunk = writer.DataChunk(i, &size);
      out.write(reinterpret_cast<const char*>(chunk), size);
    }
    out.close();
    std::ofstream(header, std::ios::binary)
        .write(reinterpret_cast<const char*>(headerBytes.Data()), headerBytes.Count());
  }
  // A pack left by an earlier run may have left the page cache: read it once here,
  // so the first timed round of neither side reads from the disk.
  for (const std::string& path : {data, header}) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) continue;
    std::vector<uint8_t> chunk(1u << 20);
    while (read(fd, chunk.data(), chunk.size()) > 0) {
    }
    close(fd);
  }
  return set;
}

// Drops the file's pages from the page cache, so the next read comes from the disk.
void Evict(const std::string& path) {
  sync();
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

std::string DataPath(const PackSet& set) { return std::string(kRoot) + "/" + set.relative; }

// Mounts the pack into a fresh resource system, requests every entry and waits.
// A failure is reported once and ends the run, with the resource system gone: the
// timer is never touched again after it.
void LoadAll(benchmark::State& state, const PackSet& set, bool elevator, bool cold = false) {
  for (auto _ : state) {
    state.PauseTiming();
    if (cold) Evict(DataPath(set));
    Rs_SetElevatorIo(elevator);
    auto instances = std::make_unique<Rs_InstanceMgr>();
    const char* failure = nullptr;
    RsPackFile* pack = nullptr;
    // A table another benchmark left behind would take the pack instead.
    if (Rs_InstanceMgr::Get() != instances.get()) failure = "another instance table is in use";
    if (!failure) {
      instances->SetDiscardAssetNames(false);
      instances->GetIoMgr()->Start();
      instances->StartResourceThread();
      pack = Rs_MountPack(set.relative.c_str(), false, 0);
      if (!pack) failure = "pack not mounted";
      else if (uint32_t(pack->GetResourceCount()) != set.items.size())
        failure = "the pack does not hold every entry";
    }
    if (failure) {
      instances->Shutdown();
      state.SkipWithError(failure);
      break;
    }
    const uint32_t base = pack->GetBaseIndex();
    const uint32_t count = uint32_t(pack->GetResourceCount());
    state.ResumeTiming();
    for (uint32_t i = 0; i < count; ++i)
      instances->Load(base + i, BlobDescriptor(), 500, false, false, false);
    instances->WaitForAllPending(true);
    state.PauseTiming();
    bool loaded = true;
    for (uint32_t i = 0; i < count; ++i)
      loaded = loaded && instances->GetEntry(base + i)->Loaded() != nullptr;
    instances->Shutdown();
    instances.reset();
    if (!loaded) {
      state.SkipWithError("not every entry loaded");
      break;
    }
    state.ResumeTiming();
  }
  uint64_t bytes = 0;
  for (const Item& item : set.items) bytes += item.mainSize;
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void PackStored200MB_Ours(benchmark::State& state) { LoadAll(state, Pack(false), false); }

void PackStored200MB_Peer(benchmark::State& state) {
  const PackSet& set = Pack(false);
  const std::vector<std::string> paths{std::string(kRoot) + "/" + set.relative};
  for (auto _ : state) CatToNull(state, paths);
}

void PackStoredCold200MB_Ours(benchmark::State& state) { LoadAll(state, Pack(false), false, true); }

void PackStoredCold200MB_Peer(benchmark::State& state) {
  const PackSet& set = Pack(false);
  const std::vector<std::string> paths{DataPath(set)};
  for (auto _ : state) {
    state.PauseTiming();
    Evict(paths[0]);
    state.ResumeTiming();
    CatToNull(state, paths);
  }
}

void PackMixed200MB_Ours(benchmark::State& state) {
  LoadAll(state, Pack(true), state.range(0) != 0);
}

void PackMixed200MB_Peer(benchmark::State& state) {
  const PackSet& set = Pack(true);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::vector<uint8_t> out(4u << 20);
  for (auto _ : state) {
    for (const Item& item : set.items) {
      bool ok = true;
      if (item.compression == 2) {
        ok = libdeflate_zlib_decompress(inflater, item.stored.data(), item.stored.size(),
                                        out.data(), item.mainSize, nullptr) == LIBDEFLATE_SUCCESS;
      } else if (item.compression == 4) {
        ok = lzf_decompress(item.stored.data(), unsigned(item.stored.size()), out.data(),
                            item.mainSize) == item.mainSize;
      } else {
        memcpy(out.data(), item.stored.data(), item.mainSize);
      }
      if (!ok) state.SkipWithError("expansion failed");
      benchmark::DoNotOptimize(out.data());
    }
  }
  libdeflate_free_decompressor(inflater);
}

}  // namespace

BENCHMARK(PackStored200MB_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PackStored200MB_Peer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PackStoredCold200MB_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PackStoredCold200MB_Peer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PackMixed200MB_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PackMixed200MB_Peer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
