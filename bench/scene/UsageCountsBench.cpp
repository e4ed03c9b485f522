// Use counts from four threads at once: random adds and releases among 4,096
// resident textures through the usage tracker's striped locks, against the same
// counts kept under one std::mutex. Every count starts at one, so no release
// reaches zero while timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/Texture.h"
#include "resources/RsManager.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/demo/RsFakeContainer.h"
#include "scene/RsUsageTracker.h"

namespace {

// Must stay a power of two, because Picker cuts its numbers down with a mask of kTextures - 1.
constexpr int kTextures = 4096;
constexpr int kOpsPerIteration = 1024;

// Makes small textures directly, with no file data behind them; DeleteObject casts back to the
// same type that CreateObject returned.
class BenchTextureManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor*) override {
    return new Texture(0, 4, 4, kTEXFMT_8888, 1, kTEXTYPE_Bitmap, false);
  }
  void DeleteObject(const Rs_Descriptor*, void* object) override {
    delete static_cast<Texture*>(object);
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void*, uint32_t*,
                  File*, File*) override {}
};

BenchTextureManager g_manager;
Rs_Descriptor g_type("UsageBenchTexture", "UsageBenchTexture", "Usage bench texture", 16,
                     kRsCat_World, 0, 0, 1, &g_manager);

struct World {
  std::unique_ptr<Rs_InstanceMgr> instances;
  std::unique_ptr<RsFakeContainer> file;
  std::unique_ptr<RsUsageTracker> tracker;
  std::vector<RsHandle> handles;
};

// Made once and kept for the run: resident, requested, each counted once.
World& TheWorld() {
  // The language runs a static local's initialiser once while other callers wait, so the four
  // threads can all ask for the world at the start. It is never deleted.
  static World* world = [] {
    auto* w = new World;
    Rs_Descriptor::Register(&g_type, nullptr, nullptr, nullptr);
    w->instances = std::make_unique<Rs_InstanceMgr>();
    std::vector<RsFakeContainer::Item> items;
    for (int i = 0; i < kTextures; ++i) items.push_back({"bench/t" + std::to_string(i), &g_type});
    w->file = std::make_unique<RsFakeContainer>("bench", items);
    w->file->EnsureRegistered();
    w->tracker = std::make_unique<RsUsageTracker>();
    w->tracker->SetCountedType(&g_type);
    for (int i = 0; i < kTextures; ++i) {
      const uint32_t index = w->file->Index(i);
      w->instances->Load(index, &g_type, 1000, false, false, false);
      w->instances->SetObject(index, g_manager.CreateObject(&g_type));
      w->handles.push_back(w->file->Handle(i));
    }
    // Loading may leave read requests queued, and the objects were set by hand above, so the
    // queues of devices 0 and 1 are emptied and their requests deleted.
    for (int device = 0; device < 2; ++device)
      while (IOR_Base* r = w->instances->GetIoMgr()->TakeNext(device)) delete r;
    // One use for each handle up front: a timed pair then goes from 1 to 2 and back, and with four
    // threads on one texture the count stays between 1 and 5.
    w->tracker->AddUses(int32_t(w->handles.size()), w->handles.data());
    return w;
  }();
  return *world;
}

// The same stream of handles for both sides: a small generator per thread.
struct Picker {
  // The generator would stay at zero for ever if it started there; thread + 1 gives each thread
  // its own nonzero seed.
  explicit Picker(int thread) : state(0x9E3779B9u * uint32_t(thread + 1)) {}
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Keeps the low twelve bits, a valid index from 0 to 4095; 5000 becomes 904.
    return state & (kTextures - 1);
  }
  uint32_t state;
};

void UsageCounts_Ours(benchmark::State& state) {
  World& world = TheWorld();
  RsUsageTracker& tracker = *world.tracker;
  Picker picker(state.thread_index());
  for (auto _ : state) {
    for (int i = 0; i < kOpsPerIteration; ++i) {
      const RsHandle h = world.handles[picker.Next()];
      tracker.AddUses(1, &h);
      tracker.ReleaseUses(&h, 1);
    }
  }
  // Each step is one add and one release, so an iteration counts 2,048 items.
  state.SetItemsProcessed(state.iterations() * kOpsPerIteration * 2);
}

struct PeerCounts {
  std::mutex lock;
  std::vector<int32_t> counts = std::vector<int32_t>(kTextures, 1);
};

void UsageCounts_Peer(benchmark::State& state) {
  // Shared by all four threads, which is what makes them contend for the one lock.
  static PeerCounts peer;
  Picker picker(state.thread_index());
  for (auto _ : state) {
    for (int i = 0; i < kOpsPerIteration; ++i) {
      const uint32_t k = picker.Next();
      {
        // The inner scope drops the lock between the add and the release, matching the two
        // separate tracker calls of the other side.
        std::lock_guard<std::mutex> guard(peer.lock);
        ++peer.counts[k];
      }
      std::lock_guard<std::mutex> guard(peer.lock);
      --peer.counts[k];
    }
  }
  state.SetItemsProcessed(state.iterations() * kOpsPerIteration * 2);
}

}  // namespace

// Wall time is used because a thread blocked on a lock burns no CPU time, and the waiting is part
// of the cost.
BENCHMARK(UsageCounts_Ours)->Threads(4)->UseRealTime();
BENCHMARK(UsageCounts_Peer)->Threads(4)->UseRealTime();
