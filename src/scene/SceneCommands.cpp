/*
 * Turns requested changes to scene objects into queued commands, which ProcessCommands later
 * applies to the object table, the shared caches and the terrain patches. The Queue methods
 * allocate what a command carries first, then append it under the queue lock. Objects and caches
 * travel inside the command, which owns them until a pass stores or releases them. Building a
 * cache can take several passes, so unfinished commands go back to the front of the queue.
 * AddSceneObjectSnapshots hands the stored caches to a frame. CreateSceneObjects has to run before
 * the first post, because the queue lives in the table it makes.
 */
#include "scene/SceneCommands.h"

#include <atomic>
#include <new>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "resources/Rs_Clump.h"
#include "scene/SceneFrame.h"
#include "scene/SceneObjectCache.h"

namespace {

void* DefaultAllocate(size_t bytes) {
  return MemoryManager::Instance().Alloc(bytes, 16, kMem_SceneGraph);
}

scene_commands::Allocator g_allocate = &DefaultAllocate;

// A posting that cannot allocate gives the hook its chance once, then gives up.
void* Allocate(size_t bytes) {
  if (void* p = g_allocate(bytes)) return p;
  if (OutOfMemoryHandler) OutOfMemoryHandler();
  return g_allocate(bytes);
}

bool SameKey(const int32_t a[2], const int32_t b[2]) { return a[0] == b[0] && a[1] == b[1]; }

void DropCache(SceneGraph::ObjectCache*& cache) {
  if (cache) cache->Release();
  cache = nullptr;
}

}  // namespace

// Null restores the default. Objects made from these blocks are later given to MemoryManager's
// Free, so a replacement must return blocks which that manager can free.
void scene_commands::SetAllocator(Allocator allocator) {
  g_allocate = allocator ? allocator : &DefaultAllocate;
}

SceneObject::~SceneObject() { DropCache(cache); }

SceneObject* SceneObjectTable::Find(const int32_t key[2], int32_t subKey) const {
  for (SceneObject* o : objects)
    if (SameKey(o->key, key) && o->subKey == subKey) return o;
  return nullptr;
}

void TerrainPatchTable::Add(const SceneObject& object) {
  static std::atomic<bool> announced{false};
  if (!announced.exchange(true))
    LOG_WARN(kLogCh_Render,
             "The terrain patch table is a stand-in: its changes are recorded until the terrain "
             "renderer");
  // Removing first keeps one entry per key. Adding a key that is already present therefore records
  // two changes, a removal and then an addition.
  Remove(object.key);
  Entry e;
  e.key[0] = object.key[0];
  e.key[1] = object.key[1];
  for (int i = 0; i < 3; ++i) e.words[i] = object.words[i];
  e.placement = object.placement;
  m_entries.Add(e);
  m_changes.Add({true, {object.key[0], object.key[1]}});
}

// Stops at the first match, which is enough because Add keeps keys unique. A change is recorded
// only if an entry was there.
bool TerrainPatchTable::Remove(const int32_t key[2]) {
  for (uint32_t i = 0; i < m_entries.Count(); ++i)
    if (SameKey(m_entries[i].key, key)) {
      m_entries.RemoveAt(i);
      m_changes.Add({false, {key[0], key[1]}});
      return true;
    }
  return false;
}

void SceneGraph::CreateSceneObjects() { m_sceneObjects = new (kMem_SceneGraph) SceneObjectTable; }

// Commands never processed still own their payloads and caches, so the queue is emptied before the
// table goes. No lock is taken here: posting and processing must have ended.
void SceneGraph::DestroySceneObjects() {
  SceneObjectTable* t = m_sceneObjects;
  if (!t) return;
  for (SceneCommand& c : t->commands) {
    if (c.payload) {
      // Payloads were built by placement new in a raw block, so the destructor is called by hand
      // and the block freed separately.
      c.payload->~SceneObject();
      MemoryManager::Instance().Free(c.payload);
    }
    DropCache(c.cache);
  }
  for (SceneObject* o : t->objects) {
    o->~SceneObject();
    MemoryManager::Instance().Free(o);
  }
  for (ObjectCache*& c : t->sharedCaches) DropCache(c);
  delete t;
  m_sceneObjects = nullptr;
}

namespace {

// Appends the command under the queue lock.
// A command naming an object by its two-word key.
SceneCommand Keyed(int32_t type, const int32_t key[2]) {
  SceneCommand c;
  c.type = type;
  c.key[0] = key[0];
  c.key[1] = key[1];
  return c;
}

void PostCommand(SceneObjectTable& t, const SceneCommand& command) {
  platform::thread::LockGuard guard(t.queueLock);
  t.commands.Add(command);
}

// Counts the failure under the lock and logs after releasing it, so posting threads don't wait on
// the log. The constant false lets callers return the result directly.
bool Refuse(SceneObjectTable& t, const char* what) {
  {
    platform::thread::LockGuard guard(t.queueLock);
    ++t.failedPosts;
  }
  LOG_ERROR(kLogCh_Render, "Scene command %s not posted: out of memory", what);
  return false;
}

void DeleteObject(SceneObject* o) {
  if (!o) return;
  o->~SceneObject();
  MemoryManager::Instance().Free(o);
}

// Returns null only when the block can't be allocated; a handle that yields no clump still gives a
// cache. The caller receives the first reference and passes it on in a command.
SceneGraph::ObjectCache* NewCache(uint32_t dataHandle, const int32_t key[2], vec3 position,
                                  int32_t layer) {
  void* block = Allocate(sizeof(SceneGraph::ObjectCache));
  if (!block) return nullptr;
  RsRef<ObjectData> data;
  data.SetHandle(dataHandle);
  auto* cache = new (block) SceneGraph::ObjectCache(key[0], layer, position, data);
  if (Rs_ClumpRef* clump = Rs_ClumpRef::CreateForResource(dataHandle)) cache->SetClump(clump);
  return cache;
}

}  // namespace

bool SceneGraph::QueueAddObject(const uint32_t words[3], const int32_t key[2],
                                const mat4& placement) {
  // Allocated outside the lock.
  void* block = Allocate(sizeof(SceneObject));
  if (!block) return Refuse(*m_sceneObjects, "add-object");
  auto* object = new (block) SceneObject;
  object->key[0] = key[0];
  object->key[1] = key[1];
  for (int i = 0; i < 3; ++i) object->words[i] = words[i];
  object->placement = placement;
  SceneCommand c = Keyed(kSC_AddObject, key);
  c.payload = object;
  PostCommand(*m_sceneObjects, c);
  return true;
}

bool SceneGraph::QueueAttachCache(uint32_t dataHandle, const int32_t key[2], vec3 position,
                                  int32_t layer) {
  // A null handle is turned down without counting as a failed post.
  if (dataHandle == kRsNullHandle) return false;
  ObjectCache* cache = NewCache(dataHandle, key, position, layer);
  if (!cache) return Refuse(*m_sceneObjects, "attach-cache");
  SceneCommand c = Keyed(kSC_AttachCache, key);
  c.subKey = layer;
  c.cache = cache;
  PostCommand(*m_sceneObjects, c);
  return true;
}

bool SceneGraph::QueueDetachCache(const int32_t key[2]) {
  PostCommand(*m_sceneObjects, Keyed(kSC_DetachCache, key));
  return true;
}

// A null handle posts a command with no cache, which removes the shared caches of the command's
// layer and puts nothing in their place.
bool SceneGraph::QueueSharedCache(uint32_t dataHandle) {
  SceneCommand c;
  c.type = kSC_SharedCache;
  if (dataHandle != kRsNullHandle) {
    const int32_t none[2] = {0, 0};
    c.cache = NewCache(dataHandle, none, {0.0f, 0.0f, 0.0f}, 0);
    if (!c.cache) return Refuse(*m_sceneObjects, "shared-cache");
  }
  PostCommand(*m_sceneObjects, c);
  return true;
}

bool SceneGraph::QueueClearObjects() {
  SceneCommand c;
  c.type = kSC_ClearObjects;
  PostCommand(*m_sceneObjects, c);
  return true;
}

bool SceneGraph::QueueAddToPatches(const int32_t key[2]) {
  PostCommand(*m_sceneObjects, Keyed(kSC_AddToPatches, key));
  return true;
}

bool SceneGraph::QueueRemoveFromPatches(const int32_t key[2]) {
  PostCommand(*m_sceneObjects, Keyed(kSC_RemoveFromPatches, key));
  return true;
}

// Swaps the queue out so that posting can go on while the pass works. With noBudget the time check
// is skipped, but each cache still gets one Build call per pass, so commands may remain queued
// afterwards.
void SceneGraph::ProcessCommands(bool noBudget) {
  SceneObjectTable& t = *m_sceneObjects;
  // Held for the whole pass so that passes never overlap. It is taken before the queue lock, here
  // and in PendingCacheBuilds; keep that order.
  platform::thread::LockGuard processing(m_commandProcessLock);
  Array<SceneCommand> work(kMem_SceneGraph);
  {
    platform::thread::LockGuard guard(t.queueLock);
    Array<SceneCommand>::Swap(work, t.commands);
  }
  if (work.IsEmpty()) return;
  const double start = object_cache::Now();
  Array<SceneCommand> retry(kMem_SceneGraph);
  for (uint32_t i = 0; i < work.Count(); ++i) {
    // The first command always runs: a pass that ran out before it would never end.
    if (!noBudget && i > 0 && object_cache::Now() - start >= object_cache::kSliceSeconds) {
      for (uint32_t j = i; j < work.Count(); ++j) retry.Add(work[j]);
      break;
    }
    SceneCommand& c = work[i];
    switch (c.type) {
      case kSC_AddObject: {
        if (SceneObject* o = t.Find(c.key, 0)) {
          // The existing object is updated in place, which keeps the cache it already has.
          o->placement = c.payload->placement;
          for (int w = 0; w < 3; ++w) o->words[w] = c.payload->words[w];
          DeleteObject(c.payload);
        } else {
          t.objects.Add(c.payload);
        }
        c.payload = nullptr;
        break;
      }
      case kSC_AttachCache: {
        ObjectCache* cache = c.cache;
        SceneObject* o = t.Find(c.key, cache->layer);
        if (!o) {
          // This also ends a build whose object was cleared between passes, since the lookup is
          // repeated each time.
          DropCache(c.cache);  // a key with no object: the cache goes
          break;
        }
        cache->Build();
        // The object's reference is taken when it stores the finished cache, so an
        // object cleared while its cache builds leaves no reference behind.
        if (!cache->building) {
          cache->AddRef();
          DropCache(o->cache);
          o->cache = cache;
        }
        if (cache->building) {
          // The copy keeps the command's cache reference, so the next pass continues the same
          // build.
          retry.Add(c);
        } else {
          DropCache(c.cache);
        }
        break;
      }
      case kSC_DetachCache:
        if (SceneObject* o = t.Find(c.key, 0)) DropCache(o->cache);
        break;
      case kSC_SharedCache: {
        if (c.cache) {
          c.cache->Build();
          // Leaving here keeps the old shared caches in place until the new one has finished.
          if (c.cache->building) {
            retry.Add(c);
            break;
          }
        }
        if (c.cache) {
          ObjectCacheReport report;
          report.meshes = c.cache->MeshCount();
          report.foliage = c.cache->FoliageCount();
          report.chunks = c.cache->meshChunks.Count() + c.cache->foliageChunks.Count();
          report.slices = c.cache->slices;
          // Reports are collected through TakeBuiltSharedCaches under this same lock.
          platform::thread::LockGuard guard(t.queueLock);
          t.builtShared.Add(report);
        }
        // Walks backwards so that a removal doesn't disturb entries still to be visited. An empty
        // array ends the loop at its first test.
        for (uint32_t s = t.sharedCaches.Count(); s-- > 0;)
          if (t.sharedCaches[s]->layer == c.subKey) {
            t.sharedCaches[s]->Release();
            t.sharedCaches.RemoveAt(s);
          }
        // The command's reference moves to the list, hence no AddRef; clearing the pointer marks
        // it as handed over.
        if (c.cache) t.sharedCaches.Add(c.cache);
        c.cache = nullptr;
        break;
      }
      case kSC_ClearObjects:
        for (SceneObject* o : t.objects) {
          // The patch entry goes first because its key is read from the object about to be
          // deleted. Deleting the object also drops its cache.
          t.patches.Remove(o->key);
          DeleteObject(o);
        }
        t.objects.Clear();
        break;
      case kSC_AddToPatches:
        // The patch table copies the object as it is now; a later add-object for the same key
        // doesn't change that copy until the object is added to the patches again.
        if (SceneObject* o = t.Find(c.key, 0)) t.patches.Add(*o);
        break;
      case kSC_RemoveFromPatches:
        t.patches.Remove(c.key);
        break;
      default:
        LOG_WARN(kLogCh_Render, "Scene command of unknown type %d ignored", int(c.type));
        // Whatever the command carries is released here; both helpers accept null.
        DropCache(c.cache);
        DeleteObject(c.payload);
        break;
    }
  }
  if (retry.IsEmpty()) return;
  platform::thread::LockGuard guard(t.queueLock);
  // Older work stays ahead of newer posts. Take A, B, C, D with A still building and the time gone
  // before C: retry holds A, C, D, and an E posted meanwhile makes the queue A, C, D, E.
  for (const SceneCommand& c : t.commands) retry.Add(c);
  Array<SceneCommand>::Swap(t.commands, retry);
}

// Counts queued commands that still hold a cache, so a shared-cache command posted only to remove
// is left out.
uint32_t SceneGraph::PendingCacheBuilds() {
  SceneObjectTable& t = *m_sceneObjects;
  // A pass holds its work outside the queue: wait for it to put the rest back.
  platform::thread::LockGuard processing(m_commandProcessLock);
  platform::thread::LockGuard guard(t.queueLock);
  uint32_t pending = 0;
  for (const SceneCommand& c : t.commands)
    if ((c.type == kSC_AttachCache || c.type == kSC_SharedCache) && c.cache) ++pending;
  return pending;
}

// Appends to the caller's array and clears the table's, so a report is handed out once.
void SceneGraph::TakeBuiltSharedCaches(Array<ObjectCacheReport>* out) {
  SceneObjectTable& t = *m_sceneObjects;
  platform::thread::LockGuard guard(t.queueLock);
  for (const ObjectCacheReport& r : t.builtShared) out->Add(r);
  t.builtShared.Clear();
}

void SceneGraph::AddSceneObjectSnapshots(SceneFrame* frame) {
  if (!frame || !frame->features.Get(0)) return;
  SceneObjectTable& t = *m_sceneObjects;
  auto layerOn = [frame](int32_t layer) {
    // The range is tested before the shift, as shifting by a negative or too large count is
    // undefined. Layer 3, for instance, tests mask bit 8.
    return layer >= 0 && layer < kLayerCount && (frame->layerMask & (1u << layer)) != 0;
  };
  for (ObjectCache* c : t.sharedCaches)
    if (layerOn(c->layer)) AddFrameObjectCache(*frame, c);
  for (SceneObject* o : t.objects)
    if (o->cache && layerOn(o->cache->layer)) AddFrameObjectCache(*frame, o->cache);
}

// The object is posted before its cache because an attach that finds no object drops the cache. If
// the first post fails the second is skipped; if only the second fails, the object is still added,
// without a cache.
void SceneGraph::AddSceneObject(const int32_t key[2], uint32_t dataHandle, vec3 origin) {
  const uint32_t words[3] = {0, 0, 0};
  mat4 placement = mat4::kIdentity;
  placement.SetRow3(3, origin);
  if (QueueAddObject(words, key, placement)) QueueAttachCache(dataHandle, key, origin);
}

// Only the cache is detached; the object itself stays in the table until ClearSceneObjects is
// processed.
void SceneGraph::RemoveSceneObject(const int32_t key[2]) { QueueDetachCache(key); }

void SceneGraph::SetSharedSceneObjects(uint32_t dataHandle) { QueueSharedCache(dataHandle); }

void SceneGraph::ClearSceneObjects() { QueueClearObjects(); }
