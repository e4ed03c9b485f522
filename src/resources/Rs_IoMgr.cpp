/*
 * Routes read requests through up to three waiting places and hands them out per device. Submit
 * tries a bucket first, then the owner list, then a device tree; FlushBucket and
 * ReissueOwnerRequests send parked requests through Submit again with the steps already passed
 * switched off. Cancel and Reprioritize search the same places and find a request in a tree by
 * rebuilding its key from the instance index. External reads and pauses go straight into a tree
 * under an id from the device's bitmap. Queuing adds one semaphore count, which Cancel does not
 * take back, so TakeNext may be called on an empty tree.
 */
#include "resources/Rs_IoMgr.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/BitSet.h"
#include "core/Log.h"
#include "core/SlabPool.h"
#include "resources/File.h"
#include "resources/RsFile.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"

// Shared by both devices, whose updates happen under different locks, hence atomic.
std::atomic<int32_t> Rs_IoMgr::s_queuedExternalReads{0};

namespace {

// Turns snprintf's result, the length the full text would need, into the length stored. With size
// 16, a text of 20 characters gives 15, and so does one of exactly 16, because the terminator
// takes the last byte. An error leaves an empty string; a size of 0 or less leaves the buffer
// untouched.
int32_t Finish(char* buffer, int32_t size, int written) {
  if (size <= 0) return 0;
  if (written < 0) {
    buffer[0] = 0;
    return 0;
  }
  return written < size ? written : size - 1;
}

bool IsOwnerListType(const Rs_Descriptor* d) {
  return d && d->HasFlags(kRsFlag_OwnerThread | kRsFlag_ManagerBuffers);
}

// Ids run from the top bit of each byte down: id 10 is byte 1, mask 0x20. The order must agree
// with BitSetFindFirstClear, whose result is used as the id. Call with the device lock held.
void SetId(uint8_t* ids, int32_t id, bool used) {
  const uint8_t bit = uint8_t(0x80u >> (id % 8));
  if (used) ids[id / 8] |= bit;
  else ids[id / 8] &= uint8_t(~bit);
}

}  // namespace

int32_t IOR_Base::Describe(char* buffer, int32_t size) const {
  return Finish(
      buffer, size,
      snprintf(buffer, size_t(size > 0 ? size : 0), "IOR_%d p%d", m_kind, int32_t(m_priority)));
}

int32_t IOR_Asset::Describe(char* buffer, int32_t size) const {
  const char* name =
      m_file ? m_file->GetResourceName(int32_t(m_index - m_file->GetBaseIndex())) : nullptr;
  return Finish(buffer, size,
                snprintf(buffer, size_t(size > 0 ? size : 0), "IOR_Ass p%d %s", int32_t(m_priority),
                         name ? name : ""));
}

int32_t IOR_External::Describe(char* buffer, int32_t size) const {
  const char* path = m_file && m_file->GetName() ? m_file->GetName() : "";
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return Finish(
      buffer, size,
      snprintf(buffer, size_t(size > 0 ? size : 0), "IOR_Ext p%d %s", int32_t(m_priority), name));
}

Rs_IoMgr::Rs_IoMgr(Rs_InstanceMgr* instances, Rs_CacheMgr* cache)
    : m_instances(instances), m_cache(cache) {
  // The reclaim request is a member with a fixed key, so at most one can be queued and it is never
  // deleted through the tree. The highest 32-bit priority puts it ahead of the reads on device 1.
  m_reclaim.m_key = ior_key::kReclaim;
  m_reclaim.m_device = 1;
  m_reclaim.m_priority = 0xFFFFFFFFu;
  m_slab = new (kMem_RsrcSystem) SlabPool(kSlabBlockSize, true, 4, "Asset Construction");
}

Rs_IoMgr::~Rs_IoMgr() {
  // Asset reads still waiting are the scheduler's; external reads and pauses are
  // their callers'.
  for (Device& dev : m_devices) {
    while (!dev.tree.IsEmpty()) {
      auto* request = static_cast<IOR_Base*>(dev.tree.Root());
      dev.tree.Remove(dev.tree.LinkOf(request));
      if (request->m_kind == kIOR_Asset) DestroyCancelled(static_cast<IOR_Asset*>(request));
    }
  }
  for (Array<BucketEntry>* bucket : m_buckets) {
    for (BucketEntry& e : *bucket) DestroyCancelled(e.request);
    delete bucket;
  }
  for (IOR_Asset* request : m_ownerList) DestroyCancelled(request);
  // Last, because DestroyCancelled above returns buffers and headers to this slab.
  delete m_slab;
}

// Picks the device, then inserts under that device's lock. The cache lookup comes before the lock,
// since its answer decides which lock to take. If the cached copy is gone once device 1 is locked,
// the lock is dropped and the loop runs again with the new source, which may lead to the file's
// own device.
void Rs_IoMgr::FileOnDevice(IOR_Asset* request) {
  int32_t source = m_cache ? m_cache->Lookup(request->m_index) : 0;
  int32_t device;
  for (;;) {
    device = source == IOR_Asset::kSource_AssetCache ? 1 : request->m_file->GetDevice();
    if (device < 0 || device >= kDeviceCount) device = 0;
    m_devices[device].lock.Lock();
    // Only a cached source can go stale here; any other leaves the loop at once. Both ways out
    // keep the lock held for the insertion below.
    if (source != IOR_Asset::kSource_AssetCache) break;
    // The entry may have been evicted while we waited for the lock.
    const int32_t again = m_cache->Lookup(request->m_index);
    if (again == IOR_Asset::kSource_AssetCache) break;
    m_devices[device].lock.Unlock();
    source = again;
  }
  request->m_source = source;
  request->m_device = device;
  m_devices[device].tree.Insert(request);
  m_devices[device].semaphore.Release();
  m_devices[device].lock.Unlock();
}

void Rs_IoMgr::Submit(IOR_Asset* request, bool skipBuckets, bool skipOwnerList) {
  const Rs_Descriptor* d = request->m_descriptor;
  const RsHandle handle = RsHandleOf(request->m_index);
  if (!skipBuckets && d && (d->GetFlags() & kRsFlag_Buckets) && d->GetManager()) {
    const uint8_t bucket =
        d->GetManager()->ChooseBucket(&handle, d, request->m_objectSize, request->m_readInfo);
    // No bucket means the request carries on to the next steps. An index out of range is logged
    // and then treated the same way, so the request is not lost.
    if (bucket != RsManager::kNoBucket) {
      platform::thread::LockGuard lock(m_bucketLock);
      if (bucket < m_buckets.Count()) {
        m_buckets[bucket]->Add(BucketEntry{request->m_index, request});
        return;
      }
      Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error, "%s chose bucket %u, which does not exist",
                        d->GetName(), bucket);
    }
  }
  if (!skipOwnerList && IsOwnerListType(d)) {
    {
      platform::thread::LockGuard lock(m_ownerLock);
      m_ownerList.Add(request);
    }
    m_instances->m_ownerWorkSemaphore.Release();
    m_instances->WakeTypeOwner(d);
    return;
  }
  RsFile* file = request->m_file;
  // The key is built only now, so requests parked in a bucket or the owner list have none and are
  // found by index instead. Local index 5 with sort id 2 gives the asset tag, 5 shifted left by
  // 24, and 3 in the low bits; sort id -1 gives 0 there.
  request->m_key = ior_key::Asset(request->m_index - file->GetBaseIndex(), file->GetSortId());
  request->m_priority = uint32_t(request->m_requestedPriority);
  FileOnDevice(request);
}

// Buckets are not removed before the destructor, so a returned index stays valid. The limit of 255
// keeps the highest index at 254, which fits the return type.
uint8_t Rs_IoMgr::AddBucket() {
  platform::thread::LockGuard lock(m_bucketLock);
  if (m_buckets.Count() >= kMaxBuckets) {
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error, "request bucket refused: %u exist",
                      kMaxBuckets);
    return RsManager::kNoBucket;
  }
  auto* bucket = new (kMem_RsrcSystem) Array<BucketEntry>(kMem_RsrcSystem);
  bucket->Reserve(kBucketReserve);
  m_buckets.Add(bucket);
  return uint8_t(m_buckets.Count() - 1);
}

void Rs_IoMgr::FlushBucket(uint8_t bucket) {
  // The entries are copied out and submitted after the bucket lock is released, because Submit
  // goes on to take owner or device locks.
  Array<BucketEntry> taken(kMem_RsrcSystem);
  {
    platform::thread::LockGuard lock(m_bucketLock);
    if (bucket >= m_buckets.Count()) return;
    Array<BucketEntry>& entries = *m_buckets[bucket];
    taken.Append(entries.Data(), entries.Count());
    entries.Clear();
  }
  // Skipping the bucket step keeps the request from landing in a bucket again; the owner list step
  // still applies.
  for (const BucketEntry& e : taken) Submit(e.request, true, false);
}

// The key alone decides the match. The link stays usable only while the device lock is held and
// the tree is unchanged.
bool Rs_IoMgr::FindOnDevice(uint32_t index, IOR_Key key, int32_t* device, Rs_IoQueue::Link* link) {
  (void)index;
  // Called with the device lock held.
  Rs_IoQueue::Link l = m_devices[*device].tree.FindLink(key, 0);
  if (!l || (*l)->m_key != key) return false;
  *link = l;
  return true;
}

// Looks in the buckets, the owner list and then the trees. A parked request takes the new priority
// whether higher or lower, while one in a tree can only be raised. Returns false when nothing is
// found or the tree request already has that priority or more.
bool Rs_IoMgr::Reprioritize(uint32_t index, RsPriority priority) {
  RsFile* file = m_instances->GetFile(index);
  if (!file) return false;
  const Rs_Descriptor* d = m_instances->GetDescriptorOf(index);
  if (d && (d->GetFlags() & kRsFlag_Buckets)) {
    platform::thread::LockGuard lock(m_bucketLock);
    for (Array<BucketEntry>* bucket : m_buckets) {
      for (BucketEntry& e : *bucket) {
        if (e.index != index) continue;
        e.request->m_requestedPriority = int32_t(priority);
        e.request->m_priority = priority;
        return true;
      }
    }
  }
  if (IsOwnerListType(d)) {
    platform::thread::LockGuard lock(m_ownerLock);
    for (IOR_Asset* r : m_ownerList) {
      if (r->m_index != index) continue;
      r->m_requestedPriority = int32_t(priority);
      r->m_priority = priority;
      return true;
    }
  }
  // Rebuilt from the file's base index and sort id, so both must still be what they were when the
  // request was filed.
  const IOR_Key key = ior_key::Asset(index - file->GetBaseIndex(), file->GetSortId());
  for (int32_t device = kDeviceCount - 1; device >= 0; --device) {
    platform::thread::LockGuard lock(m_devices[device].lock);
    Rs_IoQueue::Link link;
    if (!FindOnDevice(index, key, &device, &link)) continue;
    auto* request = static_cast<IOR_Asset*>(static_cast<IOR_Base*>(*link));
    // A read queued at 20 is left alone when asked for 20 or 10, and moves when asked for 30.
    if (uint32_t(request->m_requestedPriority) >= priority) return false;
    request->m_requestedPriority = int32_t(priority);
    Rs_IoQueue& tree = m_devices[device].tree;
    // The priority fixes the node's place in the treap, so it may change only while the node is
    // out. No semaphore count is added, since the one from the first insertion still stands for
    // this request.
    tree.Remove(link);
    request->m_priority = priority;
    tree.Insert(request);
    return true;
  }
  return false;
}

void Rs_IoMgr::ReleaseReadBuffers(IOR_Asset* request) {
  const Rs_Descriptor* d = request->m_descriptor;
  if (d && (d->GetFlags() & kRsFlag_ManagerBuffers) && d->GetManager()) {
    if (request->m_buffers.count) d->GetManager()->ReleaseReadData(&request->m_buffers);
  } else {
    for (int32_t i = 0; i < request->m_buffers.count; ++i)
      m_slab->Free(request->m_buffers.buffers[i].data);
  }
  // Cleared so that a second call, or a later DestroyCancelled, frees nothing twice.
  request->m_buffers = RsReadBuffers{};
  if (request->m_header) m_slab->Free(request->m_header);
  request->m_header = nullptr;
  request->m_headerBufferSize = 0;
}

// The request must already be out of its tree, bucket or list. The manager hears of the
// cancellation first, while the buffers still exist. The header comes from the slab even for types
// whose manager owns the data buffers.
void Rs_IoMgr::DestroyCancelled(IOR_Asset* request) {
  const Rs_Descriptor* d = request->m_descriptor;
  const RsHandle handle = RsHandleOf(request->m_index);
  if (d && (d->GetFlags() & kRsFlag_Buckets) && d->GetManager())
    d->GetManager()->OnRequestCancelled(&handle, d, request->m_objectSize, request->m_readInfo);
  if (d && (d->GetFlags() & kRsFlag_ManagerBuffers) && d->GetManager()) {
    // Dropped unread: the manager frees, it does not release read data.
    if (request->m_buffers.count) d->GetManager()->FreeReadBuffers(&request->m_buffers);
  } else {
    for (int32_t i = 0; i < request->m_buffers.count; ++i)
      m_slab->Free(request->m_buffers.buffers[i].data);
  }
  if (request->m_header) m_slab->Free(request->m_header);
  delete request;
}

bool Rs_IoMgr::Cancel(uint32_t index, int32_t* priority) {
  RsFile* file = m_instances->GetFile(index);
  if (!file) return false;
  const IOR_Key key = ior_key::Asset(index - file->GetBaseIndex(), file->GetSortId());
  for (int32_t device = kDeviceCount - 1; device >= 0; --device) {
    IOR_Asset* request = nullptr;
    {
      platform::thread::LockGuard lock(m_devices[device].lock);
      Rs_IoQueue::Link link;
      if (!FindOnDevice(index, key, &device, &link)) continue;
      request = static_cast<IOR_Asset*>(static_cast<IOR_Base*>(*link));
      // Requests at sync priority or above stay queued, and `priority` is left unwritten. The same
      // test guards the buckets and the owner list below.
      if (request->m_requestedPriority >= int32_t(kRsPriority_Sync)) return false;
      m_devices[device].tree.Remove(link);
    }
    if (priority) *priority = request->m_requestedPriority;
    // Runs after the device lock is released, since it calls into the type's manager.
    DestroyCancelled(request);
    return true;
  }
  IOR_Asset* request = nullptr;
  {
    platform::thread::LockGuard lock(m_bucketLock);
    for (Array<BucketEntry>* bucket : m_buckets) {
      for (uint32_t i = 0; i < bucket->Count(); ++i) {
        if ((*bucket)[i].index != index) continue;
        request = (*bucket)[i].request;
        if (request->m_requestedPriority >= int32_t(kRsPriority_Sync)) return false;
        bucket->RemoveAtSwap(i);
        break;
      }
      if (request) break;
    }
  }
  if (!request) {
    platform::thread::LockGuard lock(m_ownerLock);
    for (uint32_t i = 0; i < m_ownerList.Count(); ++i) {
      if (m_ownerList[i]->m_index != index) continue;
      request = m_ownerList[i];
      if (request->m_requestedPriority >= int32_t(kRsPriority_Sync)) return false;
      m_ownerList.RemoveAtSwap(i);
      break;
    }
  }
  if (!request) return false;
  if (priority) *priority = request->m_requestedPriority;
  DestroyCancelled(request);
  return true;
}

// With a descriptor, requests are chosen by type and `ownerThread` is ignored; with null, by the
// thread that owns their type.
void Rs_IoMgr::ReissueOwnerRequests(const Rs_Descriptor* descriptor, uint64_t ownerThread) {
  Array<IOR_Asset*> taken(kMem_RsrcSystem);
  {
    platform::thread::LockGuard lock(m_ownerLock);
    // Walking backwards lets RemoveAt shift only entries already checked. If A, B and C all match,
    // they are filed as C, B, A.
    for (uint32_t i = m_ownerList.Count(); i-- > 0;) {
      IOR_Asset* r = m_ownerList[i];
      const bool mine = descriptor ? r->m_descriptor == descriptor
                                   : r->m_descriptor->GetOwnerThread() == ownerThread;
      if (!mine) continue;
      taken.Add(r);
      m_ownerList.RemoveAt(i);
    }
  }
  for (IOR_Asset* r : taken) {
    const RsHandle handle = RsHandleOf(r->m_index);
    if (RsManager* manager = r->m_descriptor->GetManager())
      manager->AllocReadBuffers(&handle, r->m_readInfo, r->m_objectSize, &r->m_buffers);
    // Buffers must be in place before this call, because a device thread may take the request as
    // soon as it is filed. Both steps are skipped; otherwise it would go straight back to the
    // owner list.
    Submit(r, true, true);
  }
}

// The caller sets device, priority, offset and sort id beforehand; a request left at kNoDevice is
// refused. It also keeps ownership, and the request must stay alive while queued.
bool Rs_IoMgr::QueueExternalRead(IOR_External* request) {
  const int32_t device = request->m_device;
  if (device < 0 || device >= kDeviceCount) {
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error, "external read names device %d", device);
    return false;
  }
  Device& dev = m_devices[device];
  platform::thread::LockGuard lock(dev.lock);
  const int32_t id = BitSetFindFirstClear(dev.ids, int32_t(sizeof dev.ids));
  if (id < 0) {
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error,
                      "external read refused: %d requests are queued on device %d", kRequestIds,
                      device);
    return false;
  }
  SetId(dev.ids, id, true);
  request->m_id = id;
  // The id keeps keys distinct when two queued reads share offset and sort id. Only the low 30
  // bits of the offset enter the key; the request keeps the whole value.
  request->m_key = ior_key::External(uint32_t(id), request->m_offset, request->m_sortId);
  dev.tree.Insert(request);
  // Counted before the lock is released, so TakeNext cannot subtract this read first.
  s_queuedExternalReads.fetch_add(1);
  dev.semaphore.Release();
  dev.externalQueued.Set();
  return true;
}

int32_t Rs_IoMgr::QueuePause(IOR_ExternalPause* pause) {
  const int32_t device = pause->m_device;
  if (device < 0 || device >= kDeviceCount) {
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error, "pause names device %d", device);
    return -1;
  }
  Device& dev = m_devices[device];
  platform::thread::LockGuard lock(dev.lock);
  // Pauses draw from the same 128 ids as external reads, so many of one leave fewer for the other.
  const int32_t id = BitSetFindFirstClear(dev.ids, int32_t(sizeof dev.ids));
  if (id < 0) {
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error,
                      "pause refused: %d requests are queued on device %d", kRequestIds, device);
    return -1;
  }
  SetId(dev.ids, id, true);
  pause->m_id = id;
  pause->m_key = ior_key::Pause(uint32_t(id));
  dev.tree.Insert(pause);
  dev.semaphore.Release();
  return 0;
}

void Rs_IoMgr::QueueCacheReclaim() {
  Device& dev = m_devices[m_reclaim.m_device];
  platform::thread::LockGuard lock(dev.lock);
  // The single request node can be in the tree only once; asking again while it waits changes
  // nothing.
  if (dev.tree.Find(m_reclaim.m_key)) return;
  dev.tree.Insert(&m_reclaim);
  dev.semaphore.Release();
}

void Rs_IoMgr::RequeueCachedRequests() {
  Array<IOR_Asset*> moved(kMem_RsrcSystem);
  {
    Rs_IoQueue::Iterator it(m_devices[1].tree, 0);
    while (!it.IsDone()) {
      auto* base = static_cast<IOR_Base*>(it.Current());
      if (base->m_kind == kIOR_Asset) {
        auto* request = static_cast<IOR_Asset*>(base);
        if (request->m_source == IOR_Asset::kSource_AssetCache) {
          const int32_t now = m_cache ? m_cache->Lookup(request->m_index) : 0;
          if (now != IOR_Asset::kSource_AssetCache) {
            // The loop continues without Next after a removal, because the iterator already stands
            // on the following entry.
            it.RemoveCurrent();
            request->m_source = now;
            moved.Add(request);
            continue;
          }
        }
      }
      it.Next();
    }
  }
  // Inserted after the walk, so the walk never meets them again.
  for (IOR_Asset* request : moved) {
    // The file itself may live on device 1, in which case the request returns to the same tree
    // with only its source changed.
    int32_t device = request->m_file->GetDevice();
    if (device < 0 || device >= kDeviceCount) device = 0;
    request->m_device = device;
    m_devices[device].tree.Insert(request);
    m_devices[device].semaphore.Release();
  }
}

IOR_Base* Rs_IoMgr::TakeNext(int32_t device) {
  if (device < 0 || device >= kDeviceCount) return nullptr;
  Device& dev = m_devices[device];
  platform::thread::LockGuard lock(dev.lock);
  // Reached when a semaphore count outlives its request, for example after Cancel, so callers must
  // expect null.
  if (dev.tree.IsEmpty()) return nullptr;
  Rs_IoQueue::Link link = dev.tree.LinkOf(dev.tree.Earliest());
  auto* request = static_cast<IOR_Base*>(*link);
  dev.tree.Remove(link);
  if (request->m_kind == kIOR_External) {
    auto* external = static_cast<IOR_External*>(request);
    // Once out of the tree the key no longer has to be unique, so the id can serve another request
    // at once.
    if (external->m_id >= 0) SetId(dev.ids, external->m_id, false);
    external->m_id = -1;
    s_queuedExternalReads.fetch_sub(1);
  }
  return request;
}

// Out-of-range values, including the -1 of a request without an id, are ignored.
void Rs_IoMgr::ReleaseId(int32_t device, int32_t id) {
  if (device < 0 || device >= kDeviceCount || id < 0 || id >= kRequestIds) return;
  platform::thread::LockGuard lock(m_devices[device].lock);
  SetId(m_devices[device].ids, id, false);
}

uint32_t Rs_IoMgr::BucketedCount() {
  platform::thread::LockGuard lock(m_bucketLock);
  uint32_t n = 0;
  for (Array<BucketEntry>* bucket : m_buckets) n += bucket->Count();
  return n;
}

uint32_t Rs_IoMgr::OwnerListCount() {
  platform::thread::LockGuard lock(m_ownerLock);
  return m_ownerList.Count();
}
