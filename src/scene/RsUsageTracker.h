#pragma once
// RsUsageTracker: how many render-side users need each texture, each level of each
// mesh set and each material list, apart from ordinary resource references. While
// something needs a resource it is asked for at priority 100; once nothing does, it
// is unloaded at once when it never finished loading, or later, oldest first, when
// memory runs short or it has been idle long enough.
//
// Threads: the add and release calls run on any thread (main, workers, render);
// ProcessEvents, Service, UnloadUnused, FreeMemory and UnloadAll belong to the
// render thread (the device owner). Lock order: a stripe lock may be held while the
// event lock or the instance table's lock is taken, never the reverse; the material
// lock is taken alone or outside stripe locks.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "platform/Thread.h"
#include "resources/RsHandle.h"

struct DetailRequest;
class MaterialList;
class MeshSet;
class Rs_Descriptor;
struct TextureUsageRecord;

// What FreeMemory measures and asks of the texture heap; the default one reads the
// resource heap and the graphics manager. Render thread.
class TextureHeapMeasures {
 public:
  virtual ~TextureHeapMeasures() = default;
  virtual uint64_t FreeBytes() = 0;
  virtual uint64_t BytesWaitingToBeFreed() = 0;
  virtual uint64_t LargestFreeBlock() = 0;
  // The device's deferred releases.
  virtual void FlushDeferred() = 0;
  // Places the heap's pending requests and waits for them.
  virtual void PlacePending() = 0;
};

class RsUsageTracker {
 public:
  static constexpr uint32_t kStripes = 8;
  static constexpr int32_t kAllLODs = 15;
  // A use word with this bit has never been counted; it is never aged out.
  static constexpr uint32_t kNeverCounted = 0x80000000u;
  static constexpr uint32_t kUsePriority = 100;
  static constexpr uint32_t kMeshSetPriority = 1000;

  enum EventKind : uint8_t {
    kEvent_MeshSetUsed = 0,
    kEvent_LODUnused = 1,
    kEvent_ResourceUnused = 2,
  };
  // The instance index and kind kept in their own fields.
  struct Event {
    uint32_t index;
    uint8_t kind;
    uint8_t lod;
  };

  // The program makes the one tracker before the scene graph and destroys it after.
  static RsUsageTracker* Create();
  static void Destroy();
  // Null when the program made none: the render loop then skips its steps.
  static RsUsageTracker* Get() { return s_instance.load(std::memory_order_acquire); }

  RsUsageTracker();
  ~RsUsageTracker();
  RsUsageTracker(const RsUsageTracker&) = delete;
  RsUsageTracker& operator=(const RsUsageTracker&) = delete;

  // The type whose instances carry the counted use word (textures; tests use their own).
  void SetCountedType(const Rs_Descriptor* descriptor) { m_countedType = descriptor; }
  void SetHeapMeasures(TextureHeapMeasures* measures) { m_measures = measures; }

  // One use of each valid counted handle with a file; the first use keeps one
  // reference on the instance. Instances not requested are asked for.
  void AddUses(int32_t count, const RsHandle* handles);
  // One use fewer; reaching zero queues an event. A release of a resource with no
  // uses is refused with an error naming the handle.
  void ReleaseUses(const RsHandle* handles, int32_t count);
  // One use of level `lod` of the set, or of every level with kAllLODs.
  void AddLODUses(RsHandle meshSet, int32_t lod);
  void ReleaseLODUses(RsHandle meshSet, int32_t lod);
  void AddDependencyUses(const Array<RsHandle>& dependencies);
  void ReleaseDependencyUses(const Array<RsHandle>& dependencies);
  // The first use of a list counts its materials' textures; the last forgets them.
  void AddMaterialListUse(MaterialList* list);
  void ReleaseMaterialListUse(MaterialList* list);
  // Every material loaded with its first texture none or loaded.
  bool IsMaterialListReady(const MaterialList* list);
  // Every loaded handle's first texture ready; the others are asked for.
  bool AreTexturesReady(const Array<RsHandle>& handles);

  // Render thread: unloads what stopped being needed before it finished loading.
  void ProcessEvents();
  // Render thread: marks resident levels and asks for needed ones again; counts
  // textures of materials that loaded since.
  void Service();
  // Unloads resources idle for more than `age` frames (material lists: tracker frames).
  void UnloadUnused(uint32_t age);
  // Frees idle resources, oldest first, until the heap holds `bytes`; whether it does.
  bool FreeMemory(uint32_t bytes);
  // Forgets every count and unloads every level.
  void UnloadAll();
  // Asks each listed instance's loaded materials for the detail it requested (full
  // detail with the override bit) when that is finer than what was applied; with no
  // texture newly asked for and every material loaded, the finer values count as
  // applied. Empties the list. Entries whose instances left were taken out already.
  void ApplyDetailRequests(Array<DetailRequest*>& list);

  // After each frame that drew the world (render thread).
  void AdvanceFrame() { m_frame.fetch_add(1, std::memory_order_relaxed); }
  uint32_t Frame() const { return m_frame.load(std::memory_order_relaxed); }

  // --- inspection (tests, tools)
  // The use word of a counted resource; kNeverCounted for one never counted or absent.
  uint32_t UseWord(RsHandle handle);
  uint32_t LODUseWord(RsHandle meshSet, int32_t lod);
  bool IsTracked(RsHandle meshSet);
  uint32_t TrackedCount();
  uint32_t MaterialListCount();
  int32_t MaterialListUses(const MaterialList* list);
  Array<Event> PendingEvents();
  uint64_t EventsProcessed() const { return m_eventsProcessed.load(std::memory_order_relaxed); }
  uint64_t Unloads() const { return m_unloads.load(std::memory_order_relaxed); }
  uint64_t EventPasses() const { return m_eventPasses.load(std::memory_order_relaxed); }
  uint64_t ServicePasses() const { return m_servicePasses.load(std::memory_order_relaxed); }
  // The ages UnloadUnused was last called with by FreeMemory.
  const Array<uint32_t>& FreeMemoryAges() const { return m_ages; }

 private:
  // Each lock alone in a 128-byte slot, so no two share a cache line whatever the
  // tracker's own alignment.
  struct Stripe {
    platform::thread::Mutex lock{false};
    char pad[128 - sizeof(platform::thread::Mutex)];
  };
  struct ListRecord {
    int32_t uses = 0;
    uint32_t releasedAt = 0;
    Array<RsHandle> textures{kMem_SceneGraph};
    uint64_t seen = 0;
    uint64_t ready = 0;
  };

  platform::thread::Mutex& StripeOf(RsHandle handle) {
    return m_stripes[RsHandleIndex(handle) & (kStripes - 1)].lock;
  }
  TextureUsageRecord* CountedRecord(RsHandle handle, bool makeProxy);
  MeshSet* ResolveMeshSet(RsHandle handle);
  bool LODRange(RsHandle handle, const MeshSet* set, int32_t lod, int32_t* first, int32_t* last);
  void Queue(const Event& event);
  void PrepareList(MaterialList* list, ListRecord& record);
  void ForgetList(MaterialList* list, ListRecord& record);
  bool Unload(RsHandle handle);
  static bool IsIdle(const TextureUsageRecord& usage, uint32_t now, uint32_t age);

  static std::atomic<RsUsageTracker*> s_instance;

  std::atomic<uint32_t> m_frame{1};
  Stripe m_stripes[kStripes];
  platform::thread::Mutex m_eventLock{false};
  Array<Event> m_events;
  platform::thread::Mutex m_materialLock{false};
  HashTable<MaterialList*, ListRecord*> m_lists;
  // Render thread only.
  HashTable<RsHandle, MeshSet*> m_tracked;
  std::atomic<bool> m_processing{false};
  bool m_meshManagerReady = false;
  const Rs_Descriptor* m_countedType = nullptr;
  TextureHeapMeasures* m_measures = nullptr;
  Array<uint32_t> m_ages;
  std::atomic<uint64_t> m_eventsProcessed{0};
  std::atomic<uint64_t> m_unloads{0};
  std::atomic<uint64_t> m_eventPasses{0};
  std::atomic<uint64_t> m_servicePasses{0};
};
