#pragma once
// The IO request scheduler: one queue per storage device (0 the optical disc,
// 1 the hard disk), each a treap ordered by a 64-bit key of what is read and
// where, and by priority, so the root is the most urgent request. Besides the
// device queues: per-type request buckets (types that batch their reads) and the
// list of requests waiting for their type's owner thread to supply buffers.
// Each device tree and its id bitmap are guarded by the device lock, buckets by
// the bucket lock, the owner list by the owner lock. Lock order: device 1 before
// device 0, a device lock before the asset cache's; the instance table lock is
// never taken while a device lock is held.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"
#include "core/Treap.h"
#include "platform/Thread.h"
#include "resources/Rs_IoQueue.h"
#include "resources/RsHandle.h"
#include "resources/RsManager.h"

class File;
class RsFile;
class Rs_CacheMgr;
class Rs_Descriptor;
class Rs_InstanceMgr;
class SlabPool;
class Thread;

enum IOR_Kind : int32_t {
  kIOR_HdInstall = 0,
  kIOR_Asset = 1,
  kIOR_External = 2,
  kIOR_ReclaimCache = 3,
  kIOR_ExternalPause = 4,
};

using IOR_Key = uint64_t;

class IOR_Base : public Rs_IoQueueNode {
 public:
  static constexpr int32_t kNoDevice = 2;

  explicit IOR_Base(int32_t kind) : m_kind(kind) {}
  virtual ~IOR_Base() = default;
  IOR_Base(const IOR_Base&) = delete;
  IOR_Base& operator=(const IOR_Base&) = delete;
  // One line, always terminated inside the buffer; returns its length.
  virtual int32_t Describe(char* buffer, int32_t size) const;

  int32_t m_kind;
  int32_t m_device = kNoDevice;
};

class Rs_HdInstall;
// One planned copy of a listed file to the hard disk. This build plans copies but
// never queues them (see Rs_HdInstall).
class IOR_HdInstall : public IOR_Base {
 public:
  IOR_HdInstall() : IOR_Base(kIOR_HdInstall) {}

  Rs_HdInstall* m_context = nullptr;
  String m_source{kMem_RsrcPaths};
  String m_destination{kMem_RsrcPaths};
  int32_t m_sortId = -1;
  uint32_t m_size = 0;
  uint32_t m_priority = 20;
  uint8_t m_state = 0;
  uint8_t m_success = 0;
};

// The read of one resource instance.
class IOR_Asset : public IOR_Base {
 public:
  enum : int32_t { kSource_Unknown = -1, kSource_AssetCache = 2 };

  IOR_Asset() : IOR_Base(kIOR_Asset) {}
  ~IOR_Asset() override = default;
  // "IOR_Ass p%d %s": priority and the instance's name.
  int32_t Describe(char* buffer, int32_t size) const override;

  uint32_t m_index = 0;
  int32_t m_requestedPriority = 0;
  int32_t m_source = kSource_Unknown;
  uint64_t m_frame = 0;  // the instance manager's frame counter at creation
  const Rs_Descriptor* m_descriptor = nullptr;
  RsFile* m_file = nullptr;
  int64_t m_offset = 0;
  int32_t m_storedSize = -1;
  int32_t m_headerSize = 0;
  int32_t m_readSize = -1;  // stored size minus header size, or -1
  int32_t m_objectSize = 0;
  RsReadBuffers m_buffers;
  void* m_header = nullptr;
  uint32_t m_headerBufferSize = 0;
  uint8_t m_done = 0;
  uint8_t m_processed = 0;
  uint8_t m_cacheComplete = 0;
  uint8_t m_loadAnyway = 0;  // the user chose to load stale data
  uint32_t m_readInfo[4] = {};
  uint32_t m_generation = 0;  // the file's data generation the range was taken under
  String m_message;
};

// A read on behalf of a plain file.
class IOR_External : public IOR_Base {
 public:
  IOR_External() : IOR_Base(kIOR_External) {}
  // "IOR_Ext p%d %s": priority and the file name after the last backslash.
  int32_t Describe(char* buffer, int32_t size) const override;

  File* m_file = nullptr;
  int32_t m_waitForCompletion = 0;
  int32_t m_sortId = -1;
  uint64_t m_offset = 0;  // whole: files pass 4 GB; the key keeps 30 bits of it
  uint32_t m_size = 0;
  void* m_buffer = nullptr;
  uint64_t m_requester = 0;  // thread id
  int32_t m_id = -1;         // request id in the device bitmap while queued
  uint8_t m_done = 0;
  uint8_t m_failed = 0;
  int32_t m_bytesRead = 0;
};

// Holds a device while outside code runs.
class IOR_ExternalPause : public IOR_Base {
 public:
  IOR_ExternalPause() : IOR_Base(kIOR_ExternalPause) {}
  // 0 when finished, else the priority at which it keeps the device.
  virtual uint32_t Poll() = 0;
  // Once, when the device thread takes it.
  virtual void OnReached() {}
  // When it finishes or yields.
  virtual void OnLeave() {}

  int32_t m_sleepMs = 0;  // between polls; 0 yields instead
  int32_t m_id = -1;
};

class IOR_ReclaimCache : public IOR_Base {
 public:
  IOR_ReclaimCache() : IOR_Base(kIOR_ReclaimCache) {}
  int32_t m_mode = 0;  // 0 evict the least recently used data file, else forget all
};

// Key fields.
namespace ior_key {
constexpr IOR_Key kAsset = IOR_Key(1) << 61;
constexpr IOR_Key kExternal = IOR_Key(2) << 61;
constexpr IOR_Key kReclaim = IOR_Key(3) << 61;
constexpr IOR_Key kPause = IOR_Key(4) << 61;
constexpr IOR_Key Asset(uint32_t localIndex, int32_t sortId) {
  return kAsset | (IOR_Key(localIndex & 0x3FFFFFFFu) << 24) |
         IOR_Key(uint32_t(sortId + 1) & 0xFFFFFFu);
}
constexpr IOR_Key External(uint32_t id, uint32_t offset, int32_t sortId) {
  return kExternal | (IOR_Key(id & 0x7Fu) << 54) | (IOR_Key(offset & 0x3FFFFFFFu) << 24) |
         IOR_Key(uint32_t(sortId + 1) & 0xFFFFFFu);
}
constexpr IOR_Key Pause(uint32_t id) { return kPause | (IOR_Key(id & 0x7Fu) << 54); }
}  // namespace ior_key

class Rs_IoMgr {
 public:
  static constexpr int32_t kDeviceCount = 2;
  static constexpr int32_t kRequestIds = 128;
  static constexpr uint32_t kBucketReserve = 100;
  static constexpr uint32_t kMaxBuckets = 255;
  static constexpr size_t kSlabBlockSize = 16384;

  struct Device {
    Thread* thread = nullptr;
    platform::thread::Semaphore semaphore{0, 0x7FFFFFFF};  // one count per queued request
    // Set with every external read queued: wakes a device waiting for a streaming
    // reader's next read as soon as it comes.
    platform::thread::Event externalQueued{false};
    platform::thread::Mutex lock{true};
    Rs_IoQueue tree;
    uint8_t ids[kRequestIds / 8] = {};
  };
  struct BucketEntry {
    uint32_t index;
    IOR_Asset* request;
  };

  Rs_IoMgr(Rs_InstanceMgr* instances, Rs_CacheMgr* cache);
  ~Rs_IoMgr();
  Rs_IoMgr(const Rs_IoMgr&) = delete;
  Rs_IoMgr& operator=(const Rs_IoMgr&) = delete;

  // The device threads (their bodies are the IO threads').
  void Start();
  void Stop();

  // Files a new or returned asset request: a bucket, the owner list or a device tree.
  void Submit(IOR_Asset* request, bool skipBuckets, bool skipOwnerList);
  // A new empty bucket's index, or RsManager::kNoBucket (logged) when 255 exist.
  uint8_t AddBucket();
  // Issues every request of the bucket as Submit would after the bucket step.
  void FlushBucket(uint8_t bucket);
  // Moves a queued read of the instance to a new priority; see the source.
  bool Reprioritize(uint32_t index, RsPriority priority);
  // Removes and destroys the queued read of the instance unless it is at 1000 or
  // above; `priority`, when given, receives the priority it was asked at.
  bool Cancel(uint32_t index, int32_t* priority = nullptr);
  // Gives the owner thread's waiting requests their buffers and files them.
  void ReissueOwnerRequests(const Rs_Descriptor* descriptor, uint64_t ownerThread);
  // False (logged, nothing queued) when all 128 ids of the device are in use.
  bool QueueExternalRead(IOR_External* request);
  // 0, or -1 (logged, nothing queued) when all 128 ids of the device are in use.
  int32_t QueuePause(IOR_ExternalPause* pause);
  void QueueCacheReclaim();
  // With both device locks held: re-routes asset reads whose cached copy vanished.
  void RequeueCachedRequests();

  // For the device threads: the most urgent request of the device (of those, the
  // first that came), removed from its queue, or null; takes the device lock. An
  // external read's id goes back to the bitmap here; a pause keeps its id until it
  // finishes (ReleaseId).
  IOR_Base* TakeNext(int32_t device);
  void ReleaseId(int32_t device, int32_t id);
  // Frees a request's read buffers: through the manager for manager-buffer types,
  // else back to the construction slab.
  void ReleaseReadBuffers(IOR_Asset* request);

  Device& GetDevice(int32_t device) { return m_devices[device]; }
  SlabPool* GetSlab() const { return m_slab; }
  Rs_CacheMgr* GetCacheMgr() const { return m_cache; }
  void SetCacheMgr(Rs_CacheMgr* cache) { m_cache = cache; }
  Rs_InstanceMgr* GetInstanceMgr() const { return m_instances; }
  IOR_ReclaimCache* GetReclaimRequest() { return &m_reclaim; }
  // Counts of what waits in buckets and in the owner list.
  uint32_t BucketedCount();
  uint32_t OwnerListCount();
  static int32_t QueuedExternalReads() { return s_queuedExternalReads.load(); }

  using ThreadHook = void (*)(int32_t device);
  ThreadHook m_startHook = nullptr;
  ThreadHook m_exitHook = nullptr;

 private:
  friend class Rs_IoDeviceThread;  // the device threads work on the queues directly
  void FileOnDevice(IOR_Asset* request);
  bool FindOnDevice(uint32_t index, IOR_Key key, int32_t* device, Rs_IoQueue::Link* link);
  void DestroyCancelled(IOR_Asset* request);

  Rs_InstanceMgr* m_instances;
  Rs_CacheMgr* m_cache;
  IOR_ReclaimCache m_reclaim;
  Device m_devices[kDeviceCount];
  SlabPool* m_slab = nullptr;
  platform::thread::Mutex m_bucketLock{true};
  Array<Array<BucketEntry>*> m_buckets{kMem_RsrcSystem};
  platform::thread::Mutex m_ownerLock{true};
  Array<IOR_Asset*> m_ownerList{kMem_RsrcSystem};
  static std::atomic<int32_t> s_queuedExternalReads;
};
