/*
 * Counts the uses of textures, mesh set levels and material lists, keeps a resource reference
 * while a texture or level is used, and unloads what has been idle. Adding and releasing change
 * atomic use words at once, but a fall to zero only queues an event; ProcessEvents later cancels
 * unfinished loads and returns the reference. Service requests missing meshes and retries material
 * lists, while UnloadUnused and FreeMemory evict by idle frames. Locks nest in the order material
 * lock, stripe lock, event lock. The table of tracked mesh sets is walked without a lock of its
 * own.
 */
#include "scene/RsUsageTracker.h"

#include <atomic>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/MeshSet.h"
#include "gfx/ResourceHeap.h"
#include "gfx/Texture.h"
#include "gfx/TextureRsMgr.h"
#include "resources/RenderResourceTypes.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/TextureType.h"
#include "scene/MaterialList.h"
#include "scene/MeshInstance.h"

std::atomic<RsUsageTracker*> RsUsageTracker::s_instance{nullptr};

namespace {

// Use words are read without the stripe lock by the idle checks, so every access is
// atomic; the lock orders the read-modify-write steps.
uint32_t LoadCount(const TextureUsageRecord& u) {
  // atomic_ref needs a non-const object; the cast is only for the load, which writes nothing.
  return uint32_t(
      std::atomic_ref<int32_t>(const_cast<int32_t&>(u.count)).load(std::memory_order_relaxed));
}
uint32_t LoadStamp(const TextureUsageRecord& u) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(u.stamp)).load(std::memory_order_relaxed);
}
// Moves a count that stays above zero without the stripe lock: only lock holders
// move a count to or from zero (or out of never-counted), so a count seen at two or
// more (one or more when adding) cannot cross zero under the exchange.
bool StepAboveZero(TextureUsageRecord& u, int32_t delta, uint32_t stamp) {
  std::atomic_ref<int32_t> word(u.count);
  int32_t w = word.load(std::memory_order_relaxed);
  // Removing from a count of 1 would reach zero, so it fails here and the caller goes on to
  // StepLocked. A word with its top bit set reads as negative and fails for both directions.
  const int32_t floor = delta > 0 ? 1 : 2;
  while (w >= floor && w < 0x7FFFFFFF) {
    // A failed exchange reloads w, so the loop tests the floor again against the value another
    // thread just wrote.
    if (word.compare_exchange_weak(w, w + delta, std::memory_order_relaxed)) {
      std::atomic_ref<uint32_t>(u.stamp).store(stamp, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}
// Under the stripe lock: the exchange that may cross zero, against the unlocked steps.
uint32_t StepLocked(TextureUsageRecord& u, bool add, uint32_t stamp, bool* refused) {
  std::atomic_ref<int32_t> word(u.count);
  int32_t w = word.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t current = uint32_t(w);
    uint32_t next;
    if (add) {
      // Masking off the top bit makes a never-counted word start at zero: 0x80000000 becomes 1,
      // just as 0 does, and the caller sees a first use.
      next = (current & 0x7FFFFFFFu) + 1;
    } else {
      // Neither zero nor a never-counted word has a use to give back, so the word and its stamp
      // stay as they are.
      if (current == 0 || (current & 0x80000000u)) {
        *refused = true;
        return current;
      }
      next = current - 1;
    }
    if (word.compare_exchange_weak(w, int32_t(next), std::memory_order_relaxed)) {
      std::atomic_ref<uint32_t>(u.stamp).store(stamp, std::memory_order_relaxed);
      return next;
    }
  }
}
// Overwrites without an exchange, so a concurrent step could be lost. The level words can use it
// because AddLODUses and ReleaseLODUses change them only under the stripe lock.
void Store(TextureUsageRecord& u, uint32_t count, uint32_t stamp) {
  std::atomic_ref<int32_t>(u.count).store(int32_t(count), std::memory_order_relaxed);
  std::atomic_ref<uint32_t>(u.stamp).store(stamp, std::memory_order_relaxed);
}
uint32_t Now() { return FrameNumber.load(std::memory_order_relaxed); }
uint32_t Low(uint32_t word) { return word & 0x7FFFFFFFu; }

// The heap the render thread keeps: the resource heap has no region of its own yet,
// so it reports no free bytes and no free block.
class ResourceHeapMeasures : public TextureHeapMeasures {
 public:
  // With nothing reported free, FreeMemory's first loop does not stop early and goes through its
  // whole series of ages.
  uint64_t FreeBytes() override { return 0; }
  uint64_t BytesWaitingToBeFreed() override { return 0; }
  uint64_t LargestFreeBlock() override {
    return g_resourceHeap ? g_resourceHeap->LargestFreeBlock() : 0;
  }
  void FlushDeferred() override {
    if (g_graphicsManager) g_graphicsManager->FlushDeferredReleases();
  }
  void PlacePending() override {
    if (g_resourceHeap) g_resourceHeap->EndFrame();
  }
};
ResourceHeapMeasures g_heapMeasures;

Rs_InstanceMgr* Instances() { return Rs_InstanceMgr::Get(); }

// The instance's entry when the handle is valid and names an instance with a file.
Rs_InstanceEntry* FiledEntry(RsHandle handle) {
  Rs_InstanceMgr* mgr = Instances();
  if (!mgr || !RsHandleIsValid(handle) || !mgr->IsValidIndex(RsHandleIndex(handle))) return nullptr;
  Rs_InstanceEntry* e = mgr->GetEntry(RsHandleIndex(handle));
  // An instance without a file slot is left out of texture counting, on adding and on releasing
  // alike, which keeps the two balanced.
  return e->FileSlot() != 0 ? e : nullptr;
}

// Asks for an instance that is not requested, at the usage priority.
void RequestIfNeeded(RsHandle handle) {
  Rs_InstanceMgr* mgr = Instances();
  if (!mgr || !RsHandleIsValid(handle) || !mgr->IsValidIndex(RsHandleIndex(handle))) return;
  const uint32_t index = RsHandleIndex(handle);
  // Skipping requested instances keeps repeated calls, such as those Service causes on every pass,
  // from submitting the same load again.
  if (mgr->GetEntry(index)->Has(Rs_InstanceEntry::kRequested)) return;
  mgr->Load(index, mgr->GetDescriptorOf(index), RsUsageTracker::kUsePriority, false, false, false);
}

void DropRef(RsHandle handle) {
  if (Rs_InstanceMgr* mgr = Instances(); mgr && RsHandleIsValid(handle))
    mgr->AdjustRefs(&handle, 1, -1);
}
void TakeRef(RsHandle handle) {
  if (Rs_InstanceMgr* mgr = Instances(); mgr && RsHandleIsValid(handle))
    mgr->AdjustRefs(&handle, 1, +1);
}

}  // namespace

RsUsageTracker* RsUsageTracker::Create() {
  // The test and the store are separate steps, so two threads must not make the first call at the
  // same time.
  RsUsageTracker* tracker = Get();
  if (tracker) return tracker;
  tracker = new (kMem_SceneGraph) RsUsageTracker();
  s_instance.store(tracker, std::memory_order_release);
  return tracker;
}

// The shared pointer is already null when the destructor starts running.
void RsUsageTracker::Destroy() { delete s_instance.exchange(nullptr, std::memory_order_acq_rel); }

RsUsageTracker::RsUsageTracker()
    : m_events(kMem_SceneGraph),
      m_lists(kMem_SceneGraph, 1),
      m_tracked(kMem_SceneGraph, 1),
      m_countedType(TextureDescriptor()),
      m_measures(&g_heapMeasures),
      m_ages(kMem_SceneGraph) {}

RsUsageTracker::~RsUsageTracker() {
  // The lists give their texture uses back first, so that UnloadAll's event pass
  // also returns the references those uses held.
  {
    platform::thread::LockGuard lock(m_materialLock);
    for (int32_t i = m_lists.NextIndex(-1); i >= 0; i = m_lists.NextIndex(i)) {
      auto& e = m_lists.EntryAt(uint32_t(i));
      // A list at zero uses gave its texture uses back when its last use was released, so only
      // lists still in use have any to return.
      if (e.value->uses > 0) ForgetList(e.key, *e.value);
      // Returns the reference AddMaterialListUse took when it made the record.
      e.key->Release();
      delete e.value;
    }
    m_lists.Clear();
  }
  UnloadAll();
  m_tracked.Clear();
}

// --- counted resources

TextureUsageRecord* RsUsageTracker::CountedRecord(RsHandle handle, bool makeProxy) {
  Rs_InstanceMgr* mgr = Instances();
  if (!mgr || !RsHandleIsValid(handle) || !mgr->IsValidIndex(RsHandleIndex(handle))) return nullptr;
  const uint32_t index = RsHandleIndex(handle);
  // Only textures carry a use word here; handles of other types give null and the callers skip
  // them.
  if (mgr->GetDescriptorOf(index) != m_countedType) return nullptr;
  void* object = rs_ref::Loaded(handle);
  if (!object) {
    // A type that makes proxies while unloaded counts on the proxy.
    const uint64_t w = mgr->GetEntry(index)->object.load(std::memory_order_acquire);
    // The lowest bit of the object word is not part of the address and is masked off before the
    // cast.
    if (w) object = reinterpret_cast<void*>(w & ~uint64_t(1));
    else if (makeProxy) object = mgr->GetObjectOrProxy(m_countedType, true, index);
  }
  return object ? &static_cast<Texture*>(object)->usage[0] : nullptr;
}

// Counts first and requests second. The use is on record before any load starts, so an older
// unused event handled meanwhile finds a nonzero count and does not cancel the load.
void RsUsageTracker::AddUses(int32_t count, const RsHandle* handles) {
  if (count <= 0 || !handles) return;
  for (int32_t i = 0; i < count; ++i) {
    const RsHandle h = handles[i];
    if (!FiledEntry(h)) continue;
    TextureUsageRecord* usage = CountedRecord(h, true);
    // The common case ends here without a lock; only a first use, or a word that cannot be stepped
    // this way, goes on to the stripe lock.
    if (!usage || StepAboveZero(*usage, +1, Now())) continue;
    platform::thread::LockGuard lock(StripeOf(h));
    bool refused = false;
    // Only the first use holds a reference.
    if (StepLocked(*usage, true, Now(), &refused) == 1) TakeRef(h);
  }
  for (int32_t i = 0; i < count; ++i)
    if (RsHandleIsValid(handles[i])) RequestIfNeeded(handles[i]);
}

// The last release does not drop the resource reference itself. It queues an event that carries
// that duty to ProcessEvents, so the resource stays referenced until then.
void RsUsageTracker::ReleaseUses(const RsHandle* handles, int32_t count) {
  if (count <= 0 || !handles) return;
  for (int32_t i = 0; i < count; ++i) {
    const RsHandle h = handles[i];
    if (!FiledEntry(h)) continue;
    // No proxy is made for a release: a texture without an object has no use word and so no use to
    // return.
    TextureUsageRecord* usage = CountedRecord(h, false);
    if (!usage || StepAboveZero(*usage, -1, Now())) continue;
    platform::thread::LockGuard lock(StripeOf(h));
    bool refused = false;
    const uint32_t next = StepLocked(*usage, false, Now(), &refused);
    // A release without a use would drop a reference never taken and unload a
    // resource still in use.
    if (refused) {
      LOG_ERROR(kLogCh_Render, "RsUsageTracker: release of handle 0x%08x, which has no uses", h);
      continue;
    }
    // Queued with the stripe lock still held, which fixes the order of the stripe lock before the
    // event lock.
    if (next == 0) Queue(Event{RsHandleIndex(h), kEvent_ResourceUnused, 0});
  }
}

// AddUses requests every valid handle it is given, whatever its type, so the filter here keeps
// dependencies that are not textures from being requested.
void RsUsageTracker::AddDependencyUses(const Array<RsHandle>& dependencies) {
  for (RsHandle h : dependencies)
    if (FiledEntry(h) && Instances()->GetDescriptorOf(RsHandleIndex(h)) == m_countedType)
      AddUses(1, &h);
}

void RsUsageTracker::ReleaseDependencyUses(const Array<RsHandle>& dependencies) {
  for (RsHandle h : dependencies)
    if (FiledEntry(h) && Instances()->GetDescriptorOf(RsHandleIndex(h)) == m_countedType)
      ReleaseUses(&h, 1);
}

void RsUsageTracker::Queue(const Event& event) {
  platform::thread::LockGuard lock(m_eventLock);
  m_events.Add(event);
}

// --- mesh set levels

MeshSet* RsUsageTracker::ResolveMeshSet(RsHandle handle) {
  Rs_InstanceMgr* mgr = Instances();
  if (!mgr || !RsHandleIsValid(handle) || !mgr->IsValidIndex(RsHandleIndex(handle))) return nullptr;
  // A loaded set is returned directly; otherwise the result of Load is used, which may be null, so
  // callers test it.
  if (void* object = rs_ref::Loaded(handle)) return static_cast<MeshSet*>(object);
  const uint32_t index = RsHandleIndex(handle);
  return static_cast<MeshSet*>(
      mgr->Load(index, mgr->GetDescriptorOf(index), kMeshSetPriority, false, true, false));
}

// Turns a level argument into an inclusive range. A set with 3 levels gives 0 to 2 for kAllLODs
// and 1 to 1 for level 1; a set with no levels gives 0 to -1, which the callers' loops skip.
bool RsUsageTracker::LODRange(RsHandle handle, const MeshSet* set, int32_t lod, int32_t* first,
                              int32_t* last) {
  const int32_t levels = set->m_levelCount;
  // Tested before the bounds check, which would otherwise treat the special value as a level
  // number.
  if (lod == kAllLODs) {
    *first = 0;
    *last = (levels < int32_t(MeshSet::kMaxLevels) ? levels : int32_t(MeshSet::kMaxLevels)) - 1;
    return true;
  }
  // A level past the set would index past its level records.
  if (lod >= levels || lod >= int32_t(MeshSet::kMaxLevels)) {
    LOG_ERROR(kLogCh_Render, "RsUsageTracker: mesh set 0x%08x has no level %d (it has %d)", handle,
              lod, levels);
    return false;
  }
  *first = *last = lod;
  return true;
}

// Counts the levels and references their meshes but requests none of them; Service does that once
// ProcessEvents has put the set in the tracked table.
void RsUsageTracker::AddLODUses(RsHandle meshSet, int32_t lod) {
  MeshSet* set = ResolveMeshSet(meshSet);
  if (!set || lod < 0) return;
  int32_t first, last;
  if (!LODRange(meshSet, set, lod, &first, &last)) return;
  platform::thread::LockGuard lock(StripeOf(meshSet));
  // Looks at every level, not just the requested ones, to learn whether the set as a whole was
  // unused.
  bool anyBefore = false;
  for (uint32_t n = 0; n < MeshSet::kMaxLevels; ++n) {
    const uint32_t w = LoadCount(set->m_levels[n].usage);
    if (!(w & kNeverCounted) && w != 0) anyBefore = true;
  }
  bool becameUsed = false;
  for (int32_t n = first; n <= last; ++n) {
    LODData& level = set->m_levels[n];
    uint32_t next = Low(LoadCount(level.usage)) + 1;
    if (next > 0x7FFFFFFFu) next = 0;
    Store(level.usage, next, Now());
    if (next == 1) {
      // One reference per level covers all its uses. ProcessEvents drops it when it handles the
      // event for the level's last release.
      TakeRef(level.mesh.GetHandle());
      becameUsed = true;
    }
  }
  // If level 1 is in use and level 2 gains its first use, level 2's mesh is referenced but no
  // event is needed, since the set's earlier first use already queued one.
  if (becameUsed && !anyBefore) Queue(Event{RsHandleIndex(meshSet), kEvent_MeshSetUsed, 0});
}

void RsUsageTracker::ReleaseLODUses(RsHandle meshSet, int32_t lod) {
  MeshSet* set = ResolveMeshSet(meshSet);
  if (!set || lod < 0) return;
  int32_t first, last;
  if (!LODRange(meshSet, set, lod, &first, &last)) return;
  platform::thread::LockGuard lock(StripeOf(meshSet));
  for (int32_t n = first; n <= last; ++n) {
    LODData& level = set->m_levels[n];
    const uint32_t word = LoadCount(level.usage);
    if (word == 0 || (word & kNeverCounted)) {
      LOG_ERROR(kLogCh_Render,
                "RsUsageTracker: release of level %d of mesh set 0x%08x, which has "
                "no uses",
                n, meshSet);
      continue;
    }
    Store(level.usage, word - 1, Now());
    // The mesh keeps its reference for now, and the event names the level so that ProcessEvents
    // can find the mesh again.
    if (word == 1) Queue(Event{RsHandleIndex(meshSet), kEvent_LODUnused, uint8_t(n)});
  }
}

// --- material lists

void RsUsageTracker::PrepareList(MaterialList* list, ListRecord& record) {
  const uint32_t count = list->Count() < 64 ? list->Count() : 64;
  // Three materials give the mask 0b111. A full 64 is handled apart because shifting a 64-bit
  // value by 64 is undefined.
  const uint64_t all = count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
  Array<RsHandle> collected(kMem_SceneGraph);
  for (uint32_t i = 0; i < count && (record.seen != all || record.ready != all); ++i) {
    const uint64_t bit = uint64_t(1) << i;
    const RsHandle h = (*list)[i];
    if (!RsHandleIsValid(h)) {
      // An empty slot counts as finished, or it would keep the list from ever becoming ready.
      record.seen |= bit;
      record.ready |= bit;
      continue;
    }
    if ((record.seen & bit) && (record.ready & bit)) continue;
    const Material* material = static_cast<const Material*>(rs_ref::Loaded(h));
    if (!material) {
      // The bits stay clear, so the next Service pass looks at this material again.
      RequestIfNeeded(h);
      continue;
    }
    Array<RsHandle> textures(kMem_SceneGraph);
    material->GetTextureRefs(&textures);
    // A material waiting only for its first texture comes through here again, and its textures
    // must not be collected twice.
    if (!(record.seen & bit)) {
      for (RsHandle t : textures) collected.Add(t);
      record.seen |= bit;
    }
    if (textures.Count() == 0 || rs_ref::IsLoaded(textures[0])) record.ready |= bit;
  }
  for (RsHandle t : collected) {
    bool held = false;
    // Handles that differ only in their low four bits count as the same texture. Each texture so
    // gets one use per list, however many materials share it, and ForgetList returns exactly one.
    for (RsHandle k : record.textures)
      if ((k >> 4) == (t >> 4)) held = true;
    if (held) continue;
    AddUses(1, &t);
    record.textures.Add(t);
  }
  list->m_texturesReady.store(record.ready == all, std::memory_order_release);
}

void RsUsageTracker::ForgetList(MaterialList* list, ListRecord& record) {
  if (record.textures.Count())
    ReleaseUses(record.textures.Data(), int32_t(record.textures.Count()));
  record.textures.Clear();
  // Clearing both masks makes the next PrepareList collect the textures afresh, matching the
  // emptied texture array.
  record.seen = record.ready = 0;
  list->m_texturesReady.store(false, std::memory_order_release);
}

void RsUsageTracker::AddMaterialListUse(MaterialList* list) {
  if (!list) return;
  platform::thread::LockGuard lock(m_materialLock);
  ListRecord** slot = m_lists.FindOrInsert(list, nullptr);
  if (!*slot) {
    // The table keeps the list alive: a purge must not free a list it names.
    *slot = new (kMem_SceneGraph) ListRecord();
    list->AddRef();
  }
  // Later uses share the texture uses taken by the first; Service carries on with whatever is not
  // loaded yet.
  if (++(*slot)->uses == 1) PrepareList(list, **slot);
}

void RsUsageTracker::ReleaseMaterialListUse(MaterialList* list) {
  if (!list) return;
  platform::thread::LockGuard lock(m_materialLock);
  auto* found = m_lists.Find(list);
  ListRecord* record = found ? found->value : nullptr;
  if (!record || record->uses <= 0) {
    LOG_ERROR(kLogCh_Render,
              "RsUsageTracker: release of a material list of %u materials, which "
              "has no uses",
              list->Count());
    return;
  }
  // UnloadUnused measures the list's idle time from this frame.
  record->releasedAt = Frame();
  // The textures are let go at once, but the record and its reference on the list remain until
  // UnloadUnused finds the list old enough, so a list that returns soon reuses its record.
  if (--record->uses == 0) ForgetList(list, *record);
}

// A pure query: unlike AreTexturesReady it requests nothing and stops at the first material that
// is missing or waits for its first texture.
bool RsUsageTracker::IsMaterialListReady(const MaterialList* list) {
  if (!list) return true;
  for (uint32_t i = 0; i < list->Count(); ++i) {
    const RsHandle h = (*list)[i];
    if (!RsHandleIsValid(h)) continue;
    const Material* material = static_cast<const Material*>(rs_ref::Loaded(h));
    if (!material) return false;
    Array<RsHandle> textures(kMem_SceneGraph);
    material->GetTextureRefs(&textures);
    if (textures.Count() && !rs_ref::IsLoaded(textures[0])) return false;
  }
  return true;
}

bool RsUsageTracker::AreTexturesReady(const Array<RsHandle>& handles) {
  // The loop does not stop at the first miss, so one call requests every material that is not
  // loaded.
  bool ready = true;
  for (RsHandle h : handles) {
    if (!RsHandleIsValid(h)) continue;
    if (const Material* material = static_cast<const Material*>(rs_ref::Loaded(h))) {
      Array<RsHandle> textures(kMem_SceneGraph);
      material->GetTextureRefs(&textures);
      if (textures.Count() && !rs_ref::IsLoaded(textures[0])) ready = false;
    } else {
      RequestIfNeeded(h);
      ready = false;
    }
  }
  return ready;
}

// --- render thread

bool RsUsageTracker::Unload(RsHandle handle) {
  Rs_InstanceMgr* mgr = Instances();
  if (!mgr || !RsHandleIsValid(handle) || !mgr->IsValidIndex(RsHandleIndex(handle))) return false;
  const uint32_t index = RsHandleIndex(handle);
  const Rs_InstanceEntry* e = mgr->GetEntry(index);
  // Read before the unload, which can change both answers. A queued read counts too, since
  // unloading cancels it.
  const bool had = e->Loaded() != nullptr || e->Has(Rs_InstanceEntry::kQueued);
  rs_ref::Unload(handle, mgr->GetDescriptorOf(index));
  if (had) m_unloads.fetch_add(1, std::memory_order_relaxed);
  return had;
}

void RsUsageTracker::ProcessEvents() {
  m_eventPasses.fetch_add(1, std::memory_order_relaxed);
  // A second call while one is running returns at once; its events stay queued for a later pass.
  if (m_processing.exchange(true)) return;
  InlineArray<Event, 64> events{kMem_SceneGraph};
  {
    // The events are copied out so that the event lock is free while they are handled. Handling
    // takes stripe locks, and ReleaseUses takes the event lock while holding one, so keeping it
    // here could deadlock.
    platform::thread::LockGuard lock(m_eventLock);
    for (const Event& e : m_events) events.Add(e);
    m_events.Clear();
  }
  for (const Event& event : events) {
    const RsHandle handle = RsHandleOf(event.index);
    m_eventsProcessed.fetch_add(1, std::memory_order_relaxed);
    switch (event.kind) {
      case kEvent_MeshSetUsed:
        // Insertion happens here and not in AddLODUses, so threads that add uses do not touch the
        // tracked table.
        if (MeshSet* set = ResolveMeshSet(handle)) m_tracked.Insert(handle, set);
        break;
      case kEvent_LODUnused: {
        auto* found = m_tracked.Find(handle);
        MeshSet* set = found ? found->value : nullptr;
        // An earlier event of the same batch may have removed the set from the table, and the
        // level's mesh reference still has to be returned.
        if (!set) set = ResolveMeshSet(handle);
        if (!set) break;
        const RsHandle mesh = set->m_levels[event.lod].mesh.GetHandle();
        {
          platform::thread::LockGuard lock(StripeOf(handle));
          // Not loaded yet: the read is cancelled or the mesh dropped now.
          if (LoadCount(set->m_levels[event.lod].usage) == 0 && !rs_ref::IsLoaded(mesh))
            Unload(mesh);
          bool any = false;
          for (uint32_t n = 0; n < MeshSet::kMaxLevels; ++n) {
            const uint32_t w = LoadCount(set->m_levels[n].usage);
            if (w != 0 && !(w & kNeverCounted)) any = true;
          }
          // The set leaves the table with its last used level; until then Service keeps looking
          // after the others.
          if (!any) m_tracked.Remove(handle);
        }
        // Dropped even when the level has been used again since. That new first use took its own
        // reference, so this one still belongs to the old use.
        DropRef(mesh);
        break;
      }
      case kEvent_ResourceUnused: {
        {
          platform::thread::LockGuard lock(StripeOf(handle));
          TextureUsageRecord* usage = CountedRecord(handle, false);
          // The count is read again under the lock because a use may have arrived after the event
          // was queued. A loaded texture stays in memory here and is left to UnloadUnused.
          if (usage && LoadCount(*usage) == 0 && !rs_ref::IsLoaded(handle)) Unload(handle);
        }
        // Returns the reference taken by the first use that this event ends, whether or not the
        // texture was unloaded.
        DropRef(handle);
        break;
      }
      default:
        break;
    }
  }
  m_processing.store(false);
}

// Brings the tracked sets up to date, then the material lists in use. It retries work that could
// not finish earlier, so loads get under way only if it is called repeatedly.
void RsUsageTracker::Service() {
  m_servicePasses.fetch_add(1, std::memory_order_relaxed);
  Rs_InstanceMgr* mgr = Instances();
  if (mgr) {
    for (int32_t i = m_tracked.NextIndex(-1); i >= 0; i = m_tracked.NextIndex(i)) {
      MeshSet* set = m_tracked.EntryAt(uint32_t(i)).value;
      uint8_t mask = 0;
      for (uint32_t n = 0; n < MeshSet::kMaxLevels && n < set->m_levelCount; ++n) {
        const RsHandle mesh = set->m_levels[n].mesh.GetHandle();
        if (rs_ref::IsLoaded(mesh)) {
          // Levels 0 and 2 loaded give the mask 0b101, which is 5. A loaded level counts even
          // without uses.
          mask |= uint8_t(1u << n);
          continue;
        }
        const uint32_t w = LoadCount(set->m_levels[n].usage);
        if (w == 0 || (w & kNeverCounted) || !RsHandleIsValid(mesh)) continue;
        const uint32_t index = RsHandleIndex(mesh);
        if (!mgr->IsValidIndex(index)) continue;
        const Rs_Descriptor* type = mgr->GetDescriptorOf(index);
        // Until the mesh manager reports ready no level is requested; once it has, the answer is
        // remembered and not asked again.
        if (!m_meshManagerReady) {
          if (!type || !type->GetManager() || !type->GetManager()->IsReady()) continue;
          m_meshManagerReady = true;
        }
        // Marks a present mesh requested again, raises a queued read or submits one.
        if (!mgr->GetEntry(index)->Has(Rs_InstanceEntry::kRequested))
          mgr->Load(index, type, kUsePriority, false, false, false);
      }
      // Set once from a finished local mask, so the set does not pass through partly filled
      // values.
      set->SetResidentMask(mask);
    }
  }
  platform::thread::LockGuard lock(m_materialLock);
  for (int32_t i = m_lists.NextIndex(-1); i >= 0; i = m_lists.NextIndex(i)) {
    auto& e = m_lists.EntryAt(uint32_t(i));
    if (e.value->uses > 0) PrepareList(e.key, *e.value);
  }
}

bool RsUsageTracker::IsIdle(const TextureUsageRecord& usage, uint32_t now, uint32_t age) {
  // A never-counted word is not zero and so is never idle. The unsigned difference survives a wrap
  // of the frame number: a stamp of 0xFFFFFFF0 and a current frame of 0x10 are 32 frames apart.
  return LoadCount(usage) == 0 && now - LoadStamp(usage) > age;
}

void RsUsageTracker::UnloadUnused(uint32_t age) {
  const uint32_t now = Now();
  for (int32_t i = m_tracked.NextIndex(-1); i >= 0; i = m_tracked.NextIndex(i)) {
    const RsHandle handle = m_tracked.EntryAt(uint32_t(i)).key;
    MeshSet* set = m_tracked.EntryAt(uint32_t(i)).value;
    for (uint32_t n = 0; n < MeshSet::kMaxLevels && n < set->m_levelCount; ++n) {
      // The first test needs no lock and passes over most entries cheaply; the second, under the
      // stripe lock, catches a use added in between.
      if (!IsIdle(set->m_levels[n].usage, now, age)) continue;
      platform::thread::LockGuard lock(StripeOf(handle));
      if (IsIdle(set->m_levels[n].usage, now, age)) Unload(set->m_levels[n].mesh.GetHandle());
    }
  }
  // Every instance of the counted type: the textures with a handle.
  if (Rs_InstanceMgr* mgr = Instances()) {
    Array<RsHandle> idle(kMem_SceneGraph);
    // The handles are gathered into an array first, so the unloads below do not disturb the
    // instance manager's own walk.
    mgr->ListHandles(&idle, m_countedType);
    for (RsHandle h : idle) {
      TextureUsageRecord* usage = CountedRecord(h, false);
      if (!usage || !IsIdle(*usage, now, age)) continue;
      platform::thread::LockGuard lock(StripeOf(h));
      if (IsIdle(*usage, now, age)) Unload(h);
    }
  }
  platform::thread::LockGuard lock(m_materialLock);
  // Lists to remove are gathered first, because removing entries during the walk would change the
  // table under its index.
  Array<MaterialList*> dead(kMem_SceneGraph);
  for (int32_t i = m_lists.NextIndex(-1); i >= 0; i = m_lists.NextIndex(i)) {
    auto& e = m_lists.EntryAt(uint32_t(i));
    if (e.value->uses == 0 && Frame() - e.value->releasedAt > age) dead.Add(e.key);
  }
  for (MaterialList* list : dead) {
    ListRecord* record = m_lists.Find(list)->value;
    ForgetList(list, *record);
    m_lists.Remove(list);
    delete record;
    // Comes last, after the table has stopped naming the list, since this may be the list's final
    // reference.
    list->Release();
  }
}

// Evicts the longest-idle resources first, then newer ones, until enough is free. The total can
// suffice while no single block is large enough, so the second half works on the largest block,
// and that alone decides the result.
bool RsUsageTracker::FreeMemory(uint32_t bytes) {
  m_ages.Clear();
  TextureHeapMeasures& heap = *m_measures;
  uint32_t age = 4830;
  // Asks for 1 MiB beyond the request. Bytes already waiting to be freed count as free, which
  // avoids evicting more than needed.
  while (heap.FreeBytes() + heap.BytesWaitingToBeFreed() < uint64_t(bytes) + 0x100000 && age) {
    m_ages.Add(age);
    UnloadUnused(age);
    // The ages run 4830, 4030, 3230, 2430, 1630, 830, 30. The test keeps the unsigned value from
    // wrapping below zero, and reaching 0 ends the loop.
    age = age > 800 ? age - 800 : 0;
  }
  if (heap.LargestFreeBlock() < bytes) {
    heap.FlushDeferred();
    heap.FlushDeferred();
  }
  if (heap.LargestFreeBlock() < bytes) {
    m_ages.Add(0);
    // Age 0 still requires a difference above 0, so resources whose last use ended in this frame
    // survive.
    UnloadUnused(0);
    heap.FlushDeferred();
    if (heap.LargestFreeBlock() < bytes) heap.PlacePending();
  }
  return heap.LargestFreeBlock() >= bytes;
}

void RsUsageTracker::UnloadAll() {
  // Runs before the counts are wiped, so that uses already released return their references in the
  // normal way.
  ProcessEvents();
  const uint32_t now = Now();
  if (TextureList* textures = TextureRsMgr::GetTextureList())
    for (Texture* t : textures->Textures())
      if (t) Store(t->usage[0], kNeverCounted, now - 0x10000000u);
  for (int32_t i = m_tracked.NextIndex(-1); i >= 0; i = m_tracked.NextIndex(i)) {
    MeshSet* set = m_tracked.EntryAt(uint32_t(i)).value;
    // Every level record is reset, but only levels the set really has name a mesh to unload. The
    // set stays in the tracked table.
    for (uint32_t n = 0; n < MeshSet::kMaxLevels; ++n) {
      Store(set->m_levels[n].usage, kNeverCounted, now - 0x10000000u);
      if (n < set->m_levelCount) Unload(set->m_levels[n].mesh.GetHandle());
    }
    set->SetResidentMask(0);
  }
}

// --- inspection

uint32_t RsUsageTracker::UseWord(RsHandle handle) {
  TextureUsageRecord* usage = CountedRecord(handle, false);
  // A texture without an object gives the same answer as one that has never been used.
  return usage ? LoadCount(*usage) : kNeverCounted;
}

uint32_t RsUsageTracker::LODUseWord(RsHandle meshSet, int32_t lod) {
  // Reads only a set that is already loaded; unlike AddLODUses, an inspection must not start a
  // load.
  const MeshSet* set = static_cast<const MeshSet*>(rs_ref::Loaded(meshSet));
  if (!set || lod < 0 || lod >= int32_t(MeshSet::kMaxLevels)) return kNeverCounted;
  return LoadCount(set->m_levels[lod].usage);
}

bool RsUsageTracker::IsTracked(RsHandle meshSet) { return m_tracked.Contains(meshSet); }
uint32_t RsUsageTracker::TrackedCount() { return m_tracked.Count(); }

uint32_t RsUsageTracker::MaterialListCount() {
  platform::thread::LockGuard lock(m_materialLock);
  return m_lists.Count();
}

int32_t RsUsageTracker::MaterialListUses(const MaterialList* list) {
  platform::thread::LockGuard lock(m_materialLock);
  auto* found = m_lists.Find(const_cast<MaterialList*>(list));
  // The -1 tells a list without a record from one that is kept with 0 uses.
  return found ? found->value->uses : -1;
}

Array<RsUsageTracker::Event> RsUsageTracker::PendingEvents() {
  platform::thread::LockGuard lock(m_eventLock);
  // Returns a copy, since the queue may change as soon as the lock is released.
  Array<Event> copy(kMem_SceneGraph);
  for (const Event& e : m_events) copy.Add(e);
  return copy;
}

// --- detail requests

namespace {

// Marks the high mips of the owner's materials. Lower wanted values ask for more than was applied,
// so without the override flag a request that lowers neither value ends here.
void ApplyDetailRequest(DetailRequest& request) {
  DetailRequest* r = &request;
  const bool fullDetail = (r->flags & DetailRequest::kOverride) != 0;
  if (!fullDetail && !(r->wanted[0] < r->applied[0]) && !(r->wanted[1] < r->applied[1])) return;
  const MaterialList* materials = r->owner ? r->owner->requestedMaterials : nullptr;
  if (!materials) return;
  uint32_t changed = 0;
  bool allLoaded = true;
  for (uint32_t i = 0; i < materials->Count(); ++i) {
    const auto* material = static_cast<const Material*>(rs_ref::Loaded((*materials)[i]));
    if (!material) {
      // A missing material does not stop the others from being marked, but it keeps the request
      // from being settled in this call.
      allLoaded = false;
      continue;
    }
    changed += fullDetail ? material->MarkAllTexturesHighMip()
                          : material->MarkHighMipTextures(r->wanted[0], r->wanted[1]);
  }
  // The applied values drop only after a pass that had every material loaded and changed nothing.
  // With wanted 2 and applied 5, a pass that marks three textures leaves 5 in place; a later pass
  // that marks none sets 2, and the same request then returns early.
  if (changed == 0 && allLoaded) {
    for (int k = 0; k < 2; ++k)
      if (r->wanted[k] < r->applied[k]) r->applied[k] = r->wanted[k];
  }
}

}  // namespace

void RsUsageTracker::ApplyDetailRequests(Array<DetailRequest*>& list) {
  // Held throughout: an instance leaving meanwhile waits, then finds itself unlisted.
  platform::thread::LockGuard guard(DetailRequest::ListLock());
  for (DetailRequest* r : list) {
    // Null or elsewhere: its instance left or listed it again on a later frame.
    if (!r || r->list.load(std::memory_order_relaxed) != &list) continue;
    // Runs under the list lock, so the request's owner and its material list are read while a
    // leaving instance has to wait.
    ApplyDetailRequest(*r);
    // Last: an asker that finds the request on no list owns it again.
    r->list.store(nullptr, std::memory_order_release);
  }
  list.Clear();
}
