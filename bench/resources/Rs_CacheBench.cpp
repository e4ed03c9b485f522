// The hard-disk asset cache and munged files, each against its peer:
// - 2,000 resources (100 MB) read back from the cache's data files against the same
//   entries read from a mounted pack (both on the hard-disk thread);
// - 2,000 munged files loaded by name against `cat` of them to /dev/null.
// The page cache holds every file on both sides.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CatPeer.h"
#include "core/Thread.h"
#include "resources/Blob.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/RsPackFile.h"
#include "resources/RsPackWriter.h"
#include "resources/RsRef.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/Rs_Mount.h"

extern char** environ;

namespace {

// 2000 entries of 50 * 1024 bytes make 102,400,000 bytes, the 100 MB of the cache rows; the munged
// files carry 16 KB each, 32,768,000 bytes in all.
constexpr int kCount = 2000;
constexpr uint32_t kEntrySize = 50 * 1024;
constexpr uint32_t kMungedSize = 16 * 1024;
// These strings are built at start-up in the order written, so kFolder must stay above the paths
// made from it.
const std::string kFolder = "/tmp/talvek_bench_cache";
const std::string kPackPath = kFolder + "/pack.bin";
// The real pack holding the same entries, under the read root kFolder.
const char* const kRealPack = "Win/Packs/Cached.~p";
const std::string kCacheBase = kFolder + "/c";
const std::string kMungedRoot = "/tmp/talvek_bench_munged";

BlobRsManager g_blobs;
Rs_Descriptor g_cachedType("BenchCached", "BChd", "", 8, kRsCat_Game,
                           kRsFlag_ManagerBuffers | kRsFlag_UnloadUnreferenced, 0, 1, &g_blobs);
// A separate type for the munged files; its "BMng" is also the extension in the file names that
// EnsureFiles writes and MungedFiles2k_Peer reads.
Rs_Descriptor g_mungedType("BenchMunged", "BMng", "", 8, kRsCat_Game,
                           kRsFlag_ManagerBuffers | kRsFlag_UnloadUnreferenced, 0, 1, &g_blobs);

// The cache copies only what is read from the disc, so it is filled through a
// container of the same entries on that device: one file of equal entries at
// offsets, described from its table.
class BenchPack : public RsFile {
 public:
  BenchPack() : RsFile(kPackPath.c_str(), kInitialFlags_Cacheable) {}
  const char* GetResourceName(int32_t i) override {
    // Built on the first call and not changed after, so the returned pointers stay valid. An index
    // outside 0 to 1999 gives null.
    static const std::vector<std::string> names = [] {
      std::vector<std::string> v;
      for (int n = 0; n < kCount; ++n) v.push_back("fill/" + std::to_string(n));
      return v;
    }();
    return i >= 0 && i < kCount ? names[size_t(i)].c_str() : nullptr;
  }
  const Rs_Descriptor* GetDescriptor(int32_t) override { return &g_cachedType; }
  int32_t GetResourceCount() override { return kCount; }
  int32_t GetDevice() override { return kDevice_OpticalDisc; }
  // Opens the container anew for each call; the index is ignored because the entries share one
  // file. The result stays open until it is handed to CloseFile, which deletes it.
  File* OpenFile(bool asynchronous, int32_t, String*) override {
    File* f = File::Open(m_path, File::kRoot_Absolute,
                         File::kOpen_ShareRead | (asynchronous ? File::kOpen_Async : 0u));
    if (f) f->SetQuiet(true);
    return f;
  }
  void CloseFile(File* file, int32_t) override { delete file; }
  void GetReadRange(int32_t i, int64_t* offset, int32_t* stored, int32_t* header,
                    int32_t* main) override {
    *offset = int64_t(i) * kEntrySize;
    *stored = int32_t(kEntrySize);
    *header = 0;
    *main = int32_t(kEntrySize);
  }
  bool GetEntryInfo(const uint8_t*, const Rs_Descriptor*, int32_t, RsEntryInfo* info, int32_t,
                    int32_t, uint32_t, void*) override {
    // Stored and main sizes are equal: the bytes lie in the file just as they are loaded. These
    // numbers must agree with GetReadRange.
    info->compression = 1;
    info->mainSize = info->storedSize = kEntrySize;
    info->headerSize = 0;
    return true;
  }
  bool Rebuild(int32_t, const Rs_Descriptor*) override { return false; }
  bool Register() override {
    Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
    // Reserves kCount consecutive indices, so entry i of the container is instance base + i, which
    // LoadAll and UnloadAll count on. If no range is given, Register fails before a type or the
    // base is set.
    const uint32_t base = mgr->RegisterFile(kCount, this);
    if (base == Rs_InstanceMgr::kInvalidIndex) return false;
    for (int i = 0; i < kCount; ++i) mgr->SetInstanceType(base + uint32_t(i), &g_cachedType);
    SetBaseIndex(base);
    return true;
  }
};

// A resource system with its threads, the pack mounted; with `cache`, the asset
// cache ready over kCacheBase.
struct System {
  std::unique_ptr<Rs_InstanceMgr> instances = std::make_unique<Rs_InstanceMgr>();
  BenchPack* pack = nullptr;  // once registered, the instance table's

  // The pack is registered and the cache waited for before the IO and resource threads start. With
  // munged set no pack is made and the pointer stays null, so LoadAll must not be called on such a
  // system.
  explicit System(bool cache, bool munged = false) {
    instances->SetFileOpeners(nullptr, munged ? &Rs_OpenAssetFile : nullptr);
    instances->SetMungingEnabled(munged);
    if (!munged) {
      pack = new BenchPack;
      pack->EnsureRegistered();
      Rs_RegisterFileNames(0, pack);
    }
    if (cache) {
      Rs_CacheMgr* c = instances->GetCacheMgr();
      c->Enable(kCacheBase.c_str());
      c->StartInit();
      c->WaitReady(60000);
    }
    instances->GetIoMgr()->Start();
    instances->StartResourceThread();
  }
  ~System() {
    instances->Shutdown();
    instances.reset();
  }
  // Loads every pack entry in the background and waits; false when any failed.
  bool LoadAll() {
    // Queues the whole batch before waiting once. Loaded() is looked at only after the wait, when
    // a null means a failed load rather than one still under way.
    const uint32_t base = pack->GetBaseIndex();
    for (uint32_t i = 0; i < uint32_t(kCount); ++i)
      instances->Load(base + i, &g_cachedType, kRsPriority_Background, false, false, false);
    instances->WaitForAllPending(true);
    bool ok = true;
    for (uint32_t i = 0; i < uint32_t(kCount); ++i)
      ok = ok && instances->GetEntry(base + i)->Loaded() != nullptr;
    return ok;
  }
  // Called between rounds so that the next LoadAll has to read the entries again instead of
  // finding them in memory.
  void UnloadAll(uint32_t base, const Rs_Descriptor* type) {
    for (uint32_t i = 0; i < uint32_t(kCount); ++i)
      instances->UnloadInstance(base + i, type, false, false, false);
  }
};

std::string MungedName(int i) { return "m/" + std::to_string(i); }

void WriteFile(const std::string& path, const void* data, size_t size) {
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  // A failed open or a partial write ends the process, since timings over truncated files would
  // mean nothing.
  if (fd < 0 || write(fd, data, size) != ssize_t(size)) abort();
  close(fd);
}

// Made once a run: the container, the cache filled from it, the munged files.
void EnsureFiles() {
  // The initialiser of a local static runs on the first call only, so each benchmark can call
  // EnsureFiles ahead of its timed loop and just the first one pays for it.
  static bool done = [] {
    if (!IsMainThread()) InitMainThread();
    RegisterBlobType();
    // Both types have to be registered before the schemas are finalized below, and before a System
    // loads anything of them.
    for (Rs_Descriptor* d : {&g_cachedType, &g_mungedType})
      Rs_Descriptor::Register(d, nullptr, nullptr, nullptr);
    Rs_DescriptorRegistry::Instance().FinalizeSchemas();
    mkdir(kFolder.c_str(), 0755);
    std::vector<uint8_t> bytes(size_t(kEntrySize) * kCount);
    // A fixed seed gives the same bytes every run. The top byte is taken because the low bits of
    // such a generator repeat quickly; the first x is 1015568748, which gives 60.
    uint32_t x = 1;
    for (uint8_t& b : bytes) {
      x = x * 1664525u + 1013904223u;
      b = uint8_t(x >> 24);
    }
    WriteFile(kPackPath, bytes.data(), bytes.size());
    {
      RsPackWriter writer(false);
      // Sized up front so the strings never move: each Entry keeps only a pointer to its name,
      // just as stored points into bytes.
      std::vector<std::string> names(kCount);
      for (int i = 0; i < kCount; ++i) {
        names[size_t(i)] = "cached/" + std::to_string(i);
        RsPackWriter::Entry e;
        e.name = names[size_t(i)].c_str();
        e.type = &g_cachedType;
        e.compression = 1;
        e.stored = bytes.data() + size_t(i) * kEntrySize;
        e.storedSize = kEntrySize;
        e.mainSize = kEntrySize;
        if (!writer.Add(e)) abort();
      }
      const std::string data = kFolder + "/" + kRealPack;
      std::string header = data;
      // The header lies beside the data file under the same name but for the last letter:
      // Cached.~p goes with Cached.~h.
      header.back() = 'h';
      Array<uint8_t> headerBytes;
      if (!writer.BuildHeader(&headerBytes, data.c_str())) abort();
      mkdir((kFolder + "/Win").c_str(), 0755);
      mkdir((kFolder + "/Win/Packs").c_str(), 0755);
      const int fd = open(data.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
      for (uint32_t i = 0; i < writer.DataChunkCount(); ++i) {
        uint32_t size;
        const uint8_t* chunk = writer.DataChunk(i, &size);
        if (fd < 0 || write(fd, chunk, size) != ssize_t(size)) abort();
      }
      close(fd);
      WriteFile(header, headerBytes.Data(), headerBytes.Count());
    }
    // Drops what an earlier run cached, so the fill below starts from nothing and the entries come
    // from the container just written.
    File::DeleteTree(kCacheBase.c_str());
    {
      System fill(true);
      if (!fill.LoadAll()) abort();
      // Loading alone does not mean the copies are on disk; the pending cache writes are finished
      // here, before the entries are unloaded and the system goes away at the end of the block.
      fill.instances->GetCacheMgr()->FinishWriting();
      fill.UnloadAll(fill.pack->GetBaseIndex(), &g_cachedType);
    }
    // Munged files: the header and the stored bytes.
    mkdir(kMungedRoot.c_str(), 0755);
    mkdir((kMungedRoot + "/Win").c_str(), 0755);
    mkdir((kMungedRoot + "/Win/Munged").c_str(), 0755);
    mkdir((kMungedRoot + "/Win/Munged/m").c_str(), 0755);
    // One buffer serves all the munged files: the header is written into it once and only the
    // bytes behind it change from file to file.
    std::vector<uint8_t> munged(RsMungedHeader::kSize + kMungedSize);
    RsMungedHeader h = RsMungedHeader::For(&g_mungedType);
    h.compression = 1;
    h.mainSize = h.storedSize = kMungedSize;
    uint8_t header[RsMungedHeader::kSize];
    h.Serialize(header);
    memcpy(munged.data(), header, sizeof header);
    for (int i = 0; i < kCount; ++i) {
      // Each file starts 97 bytes further into the random bytes, so contents differ. The last one
      // ends at 1999 * 97 + 16384 = 210,287, far inside the buffer.
      memcpy(munged.data() + sizeof header, bytes.data() + size_t(i) * 97, kMungedSize);
      WriteFile(kMungedRoot + "/Win/Munged/" + MungedName(i) + ".BMng~c", munged.data(),
                munged.size());
    }
    return true;
  }();
  (void)done;
}

void CacheRead2k_Ours(benchmark::State& state) {
  EnsureFiles();
  System system(true);
  const uint32_t base = system.pack->GetBaseIndex();
  // Confirms that this new system found the cache filled by EnsureFiles; a missing entry would be
  // read from the container and the row would time the wrong thing. An error set before the loop
  // leaves it with no rounds.
  int cached = 0;
  for (int i = 0; i < kCount; ++i)
    cached += system.instances->GetCacheMgr()->Lookup(base + uint32_t(i)) == Rs_CacheMgr::kCached;
  if (cached != kCount) state.SkipWithError("the cache does not hold every entry");
  for (auto _ : state) {
    if (!system.LoadAll()) {
      state.SkipWithError("not every entry loaded");
      // SkipWithError does not leave a range-for loop by itself, hence the break.
      break;
    }
    state.PauseTiming();
    system.UnloadAll(base, &g_cachedType);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kEntrySize) * kCount);
}

void CacheRead2k_Peer(benchmark::State& state) {
  EnsureFiles();
  // kRealPack is a relative path, so the read root must be set before the mount.
  File::SetReadRoot(kFolder.c_str());
  auto instances = std::make_unique<Rs_InstanceMgr>();
  instances->SetDiscardAssetNames(false);
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  RsPackFile* pack = Rs_MountPack(kRealPack, false, 0);
  // The count is checked because the loop addresses entries as base + i up to kCount; a smaller
  // pack would send it past its own range.
  if (!pack || pack->GetResourceCount() != kCount) {
    state.SkipWithError("pack not mounted");
  } else {
    const uint32_t base = pack->GetBaseIndex();
    for (auto _ : state) {
      for (uint32_t i = 0; i < uint32_t(kCount); ++i)
        instances->Load(base + i, &g_cachedType, kRsPriority_Background, false, false, false);
      instances->WaitForAllPending(true);
      state.PauseTiming();
      bool loaded = true;
      for (uint32_t i = 0; i < uint32_t(kCount); ++i) {
        loaded = loaded && instances->GetEntry(base + i)->Loaded() != nullptr;
        instances->UnloadInstance(base + i, &g_cachedType, false, false, false);
      }
      if (!loaded) {
        state.SkipWithError("not every entry loaded");
        break;
      }
      state.ResumeTiming();
    }
  }
  // Reached after an error as well as after a full run, so the threads are stopped and the table
  // freed before the next benchmark makes its own.
  instances->Shutdown();
  instances.reset();
  File::SetReadRoot("");
  state.SetBytesProcessed(state.iterations() * int64_t(kEntrySize) * kCount);
}

void MungedFiles2k_Ours(benchmark::State& state) {
  EnsureFiles();
  File::SetReadRoot(kMungedRoot.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    // A new system each round, so no file is left loaded from the round before. Building it and
    // the handle array is kept off the clock.
    auto system = std::make_unique<System>(false, true);
    std::vector<RsHandle> handles(kCount);
    state.ResumeTiming();
    for (int i = 0; i < kCount; ++i) {
      // Turning the name into a handle is part of the timed work; the handle's index is then what
      // Load and GetEntry take.
      rs_ref::FromName(&handles[size_t(i)], MungedName(i).c_str(), &g_mungedType);
      system->instances->Load(RsHandleIndex(handles[size_t(i)]), &g_mungedType,
                              kRsPriority_Background, false, false, false);
    }
    system->instances->WaitForAllPending(true);
    state.PauseTiming();
    bool loaded = true;
    for (RsHandle h : handles)
      loaded = loaded && RsHandleIsValid(h) &&
               system->instances->GetEntry(RsHandleIndex(h))->Loaded() != nullptr;
    // The handles index this system's table, so they are unloaded before it is destroyed; the
    // result was already gathered in loaded.
    for (RsHandle h : handles)
      if (RsHandleIsValid(h))
        system->instances->UnloadInstance(RsHandleIndex(h), &g_mungedType, false, false, false);
    system.reset();
    if (!loaded) {
      state.SkipWithError("not every entry loaded");
      break;
    }
    state.ResumeTiming();
  }
  File::SetReadRoot("");
}

void MungedFiles2k_Peer(benchmark::State& state) {
  EnsureFiles();
  std::vector<std::string> paths;
  // One cat gets all 2000 paths as arguments, at most 50 bytes each with the terminator, so under
  // 100 KB; process start-up is paid once a round, not once a file.
  for (int i = 0; i < kCount; ++i)
    paths.push_back(kMungedRoot + "/Win/Munged/" + MungedName(i) + ".BMng~c");
  for (auto _ : state) CatToNull(state, paths);
}

}  // namespace

// Real time is used because the reading happens on other threads or in a child process, which the
// CPU time of the benchmark's own thread would miss.
BENCHMARK(CacheRead2k_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CacheRead2k_Peer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MungedFiles2k_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MungedFiles2k_Peer)->Unit(benchmark::kMillisecond)->UseRealTime();
