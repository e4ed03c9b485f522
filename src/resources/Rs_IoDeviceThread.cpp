#include "resources/Rs_IoDeviceThread.h"

#include <atomic>

#include "core/CpuClock.h"
#include "core/Log.h"
#include "core/SlabPool.h"
#include "core/Thread.h"
#include "platform/Time.h"
#include "resources/File.h"
#include "resources/RsFile.h"
#include "resources/RsManager.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"

namespace {

const char* const kThreadNames[Rs_IoMgr::kDeviceCount] = {"IO (DVD)", "IO (HD)"};

void NoHook(int32_t) {}

// The thread owns its body, so a thread that will not stop keeps what it uses.
class DeviceClosure : public Thread::StartClosure {
 public:
  DeviceClosure(Rs_IoMgr* io, int32_t device) : m_body(io, device) {}
  int Run(Thread*) override { return m_body.Run(); }

 private:
  Rs_IoDeviceThread m_body;
};

// After an external read the device waits this long for the reader's next one,
// so that a streaming reader is not cut off by every asset read in between. The
// wait ends the moment the next read is queued: polling in sleeps cost a streaming
// reader a timer tick on every read.
constexpr int64_t kExternalFollowUpMs = 10;
// The first part of that wait looks without sleeping.
constexpr int64_t kExternalPollUs = 100;

// After a disc read the device lets more urgent work arrive before it sweeps on.
constexpr int kDiscSettleTries = 3;

bool ShuttingDown(Rs_IoMgr* io) {
  Rs_InstanceMgr* instances = io->GetInstanceMgr();
  return instances && instances->IsShuttingDown();
}

}  // namespace

Rs_IoDeviceThread::Rs_IoDeviceThread(Rs_IoMgr* io, int32_t device) : m_io(io), m_device(device) {
  EnsureCpuClock();
  m_elevator.deadline = platform::time::ReadTsc();
  m_elevator.windowTicks = uint64_t(CpuTicksPerSecond > 0 ? CpuTicksPerSecond : 0) * 40 / 1000;
  m_context.SetCache(io->GetCacheMgr());
  m_context.SetReadAhead(&ReadAheadThunk, this);
}

Rs_IoDeviceThread::~Rs_IoDeviceThread() {
  if (m_aheadStream) {
    m_aheadStream->WaitForRead();
    m_aheadRequest->m_file->CloseFile(m_aheadStream, m_device);
  }
}

int Rs_IoDeviceThread::Run() {
  if (m_io->m_startHook) m_io->m_startHook(m_device);
  Rs_IoMgr::Device& device = m_io->GetDevice(m_device);
  for (;;) {
    IOR_Base* request = m_next;
    m_next = nullptr;
    if (!request) {
      // Reads finished without a wake are handed over before the thread may sleep.
      if (Rs_InstanceMgr* instances = m_io->GetInstanceMgr()) instances->SignalCompletions();
      device.semaphore.Wait();
    }
    if (ShuttingDown(m_io)) {
      if (request) Refile(request, request->m_device);
      break;
    }
    if (!request) request = PickNext();
    if (!request) continue;  // a token whose request someone else took
    Perform(request);
    m_elevator.AfterRequest(platform::time::ReadTsc());
  }
  if (m_aheadStream) {
    m_aheadStream->WaitForRead();
    m_aheadRequest->m_file->CloseFile(m_aheadStream, m_device);
    m_aheadStream = nullptr;
  }
  if (m_io->m_exitHook) m_io->m_exitHook(m_device);
  return 0;
}

IOR_Base* Rs_IoDeviceThread::PickNext() {
  Rs_IoMgr::Device& device = m_io->GetDevice(m_device);
  platform::thread::LockGuard lock(device.lock);
  auto* node =
      m_elevator.Take(device.tree, m_device, Rs_UseElevatorIo(), platform::time::ReadTsc());
  auto* request = static_cast<IOR_Base*>(node);
  if (request && request->m_kind == kIOR_External) {
    auto* external = static_cast<IOR_External*>(request);
    m_io->ReleaseId(m_device, external->m_id);
    external->m_id = -1;
  }
  return request;
}

void Rs_IoDeviceThread::Refile(IOR_Base* request, int32_t device) {
  Rs_IoMgr::Device& d = m_io->GetDevice(device);
  {
    platform::thread::LockGuard lock(d.lock);
    request->m_device = device;
    d.tree.Insert(request);
  }
  d.semaphore.Release();
}

void Rs_IoDeviceThread::Perform(IOR_Base* request) {
  switch (request->m_kind) {
    case kIOR_Asset:
      PerformAsset(static_cast<IOR_Asset*>(request));
      break;
    case kIOR_External:
      PerformExternal(static_cast<IOR_External*>(request));
      break;
    case kIOR_ReclaimCache:
      PerformReclaim();
      break;
    case kIOR_ExternalPause:
      PerformPause(static_cast<IOR_ExternalPause*>(request));
      break;
    default:  // installs are never queued here
      LOG_ERROR(kLogCh_Rsrc, "IO request of kind %d dropped", request->m_kind);
      break;
  }
}

// --- asset reads ---

namespace {

// Read buffers of one request: the manager's for types that supply their own,
// otherwise one block of the construction slab.
class RequestBuffers : public Rs_ReadBufferSource {
 public:
  RequestBuffers(Rs_IoMgr* io, IOR_Asset* request) : m_io(io), m_request(request) {}

  uint32_t AllocReadBuffers(Rs_EntryRead* read, const RsEntryInfo& info) override {
    const Rs_Descriptor* descriptor = m_request->m_descriptor;
    if (descriptor && (descriptor->GetFlags() & kRsFlag_ManagerBuffers)) {
      if (m_request->m_buffers.count == 0) {
        const RsHandle handle = RsHandleOf(m_request->m_index);
        RsReadBuffers out;
        descriptor->GetManager()->AllocReadBuffers(&handle, info.readInfo, int32_t(info.mainSize),
                                                   &out);
        m_request->m_buffers = out;
      }
      uint64_t sum = 0;
      read->buffers.count = 0;
      for (int32_t i = 0; i < m_request->m_buffers.count && i < RsReadBuffers::kMax; ++i) {
        read->buffers.data[i] = static_cast<uint8_t*>(m_request->m_buffers.buffers[i].data);
        read->buffers.size[i] = m_request->m_buffers.buffers[i].size;
        read->buffers.count = i + 1;
        sum += m_request->m_buffers.buffers[i].size;
      }
      return uint32_t(sum < info.mainSize ? sum : info.mainSize);
    }
    auto* block = static_cast<uint8_t*>(m_io->GetSlab()->Alloc((info.mainSize + 16) & ~15u));
    if (!block) {
      LOG_ERROR(kLogCh_Rsrc, "No memory for a read of %u bytes", info.mainSize);
      return 0;
    }
    read->buffers.data[0] = block;
    read->buffers.size[0] = info.mainSize;
    read->buffers.count = 1;
    m_request->m_buffers.count = 1;
    m_request->m_buffers.buffers[0] = {block, info.mainSize};
    return info.mainSize;
  }

  void ReleaseReadBuffers(Rs_EntryRead* read, bool afterUse) override {
    Rs_IoDeviceThread::ReleaseReadBuffers(m_io, m_request, afterUse);
    read->buffers.count = 0;
  }

 private:
  Rs_IoMgr* m_io;
  IOR_Asset* m_request;
};

}  // namespace

void Rs_IoDeviceThread::ReleaseReadBuffers(Rs_IoMgr* io, IOR_Asset* request, bool afterUse) {
  const Rs_Descriptor* descriptor = request->m_descriptor;
  if (request->m_buffers.count > 0) {
    if (descriptor && (descriptor->GetFlags() & kRsFlag_ManagerBuffers)) {
      if (afterUse) descriptor->GetManager()->ReleaseReadData(&request->m_buffers);
      else descriptor->GetManager()->FreeReadBuffers(&request->m_buffers);
    } else {
      for (int32_t i = 0; i < request->m_buffers.count && i < RsReadBuffers::kMax; ++i)
        io->GetSlab()->Free(request->m_buffers.buffers[i].data);
    }
  }
  request->m_buffers = RsReadBuffers();
  MemoryManager::Instance().Free(request->m_header);
  request->m_header = nullptr;
  request->m_headerBufferSize = 0;
}

namespace {

// The copy of one entry in the asset cache, read in place of the entry's own
// container: the cache's data file positioned at the copy, and its stored
// description. Names and types stay the container's.
class CachedEntryFile : public RsFile {
 public:
  CachedEntryFile(RsFile* own, File* data, const RsEntryInfo& info)
      : RsFile(nullptr, own->GetFlags() & ~kFlag_Cacheable),
        m_own(own),
        m_data(data),
        m_info(info) {}
  ~CachedEntryFile() override { delete m_data; }

  const char* GetResourceName(int32_t i) override { return m_own->GetResourceName(i); }
  const Rs_Descriptor* GetDescriptor(int32_t i) override { return m_own->GetDescriptor(i); }
  int32_t GetResourceCount() override { return m_own->GetResourceCount(); }
  int32_t GetDevice() override { return kDevice_HardDisk; }
  File* OpenFile(bool, int32_t, String*) override { return m_data; }
  void CloseFile(File*, int32_t) override {}
  void GetReadRange(int32_t, int64_t* offset, int32_t* storedLength, int32_t* headerLength,
                    int32_t* mainSize) override {
    *offset = m_data->Tell();
    *storedLength = int32_t(m_info.storedSize);
    *headerLength = 0;
    *mainSize = int32_t(m_info.mainSize);
  }
  bool GetEntryInfo(const uint8_t*, const Rs_Descriptor*, int32_t, RsEntryInfo* info, int32_t,
                    int32_t, uint32_t, void*) override {
    *info = m_info;
    return true;
  }
  bool Rebuild(int32_t, const Rs_Descriptor*) override { return false; }
  bool Register() override { return false; }

 private:
  RsFile* m_own;
  File* m_data;
  RsEntryInfo m_info;
};

}  // namespace

void Rs_IoDeviceThread::ReadAsset(IOR_Asset* request, RsFile* cached) {
  Rs_EntryRead read;
  read.file = cached ? cached : request->m_file;
  read.descriptor = request->m_descriptor;
  read.localIndex = int32_t(request->m_index - request->m_file->GetBaseIndex());
  read.device = request->m_device;
  read.offset = request->m_offset;
  read.headerSize = request->m_headerSize;
  read.byteCount = request->m_readSize;
  read.generation = cached ? cached->GetDataGeneration() : request->m_generation;
  if (cached) {
    int32_t mainSize;
    cached->GetReadRange(read.localIndex, &read.offset, &read.byteCount, &read.headerSize,
                         &mainSize);
  }
  read.entryFlags =
      (request->m_loadAnyway ? uint32_t(RsFile::kEntry_StaleAccepted) : 0u) |
      (request->m_source == IOR_Asset::kSource_AssetCache ? uint32_t(RsFile::kEntry_FromAssetCache)
                                                          : 0u);
  read.message = &request->m_message;
  read.index = request->m_index;
  read.source = request->m_source;
  RequestBuffers buffers(m_io, request);
  m_current = request;
  m_context.ReadEntry(&read, &buffers);
  m_current = nullptr;
  // The request keeps what the builder needs; the header buffer passes to it.
  request->m_objectSize = int32_t(read.objectSize);
  if (!cached) {
    request->m_readSize = read.byteCount;
    request->m_offset = read.offset;
    request->m_headerSize = read.headerSize;
    request->m_generation = read.generation;
  }
  for (int i = 0; i < 4; ++i) request->m_readInfo[i] = read.readInfo[i];
  request->m_header = read.buffers.header;
  request->m_headerBufferSize = read.buffers.headerSize;
  request->m_cacheComplete = m_context.cacheComplete ? 1 : 0;
}

void Rs_IoDeviceThread::PerformAsset(IOR_Asset* request) {
  if (m_aheadRequest == request) {
    const int32_t rest = m_aheadStream->WaitForRead();
    const int32_t bytes = rest < 0 || m_aheadStarted < 0 ? -1 : m_aheadStarted + rest;
    request->m_file->CloseFile(m_aheadStream, m_device);
    m_context.SetFirstChunk(m_aheadBuffer, bytes);
    m_aheadRequest = nullptr;
    m_aheadStream = nullptr;
    m_aheadBuffer = nullptr;
  } else {
    m_context.SetFirstChunk(nullptr, -1);
  }
  bool refile = false;
  if (request->m_source == IOR_Asset::kSource_AssetCache) {
    refile = !ReadCachedAsset(request);
  } else {
    ReadAsset(request, nullptr);
    if (!m_context.ok) {
      ReleaseReadBuffers(m_io, request, true);
      // The file layer only logs a failed read of these streams (see OpenFile of
      // the loose and pack files): the user is told here, once.
      if (m_context.error != 0) ReportDiskError();
    }
    if (m_context.cacheFull) m_io->QueueCacheReclaim();
  }
  const uint32_t priority = request->m_priority;
  if (refile) {
    // Read again from the resource's own file.
    request->m_source = 0;
    int32_t device = request->m_file->GetDevice();
    if (device < 0 || device >= Rs_IoMgr::kDeviceCount) device = 0;
    Refile(request, device);
  } else {
    request->m_done = 1;
    const Rs_Descriptor* descriptor = request->m_descriptor;
    if (descriptor && (descriptor->GetFlags() & kRsFlag_Buckets)) {
      const RsHandle handle = RsHandleOf(request->m_index);
      descriptor->GetManager()->OnRequestRead(&handle, descriptor, request->m_objectSize,
                                              request->m_readInfo);
    }
    // The request belongs to the completion side from here on. Another asset read
    // in hand follows at once, so the pump need not be woken for this one alone.
    const bool moreComing = m_next && m_next->m_kind == kIOR_Asset;
    m_io->GetInstanceMgr()->OnReadComplete(request, moreComing);
  }
  if (m_device == 0) {
    Rs_IoMgr::Device& disc = m_io->GetDevice(0);
    for (int i = 0; i < kDiscSettleTries; ++i) {
      bool settled;
      {
        platform::thread::LockGuard lock(disc.lock);
        settled = disc.tree.IsEmpty() || disc.tree.Root()->m_priority >= priority;
      }
      if (settled) break;
      platform::time::SleepMs(1);  // never under the device lock
    }
  }
}

bool Rs_IoDeviceThread::ReadCachedAsset(IOR_Asset* request) {
  Rs_CacheMgr* cache = m_io->GetCacheMgr();
  RsEntryInfo info;
  File* data = cache ? cache->OpenEntry(request->m_descriptor, request->m_index, &info) : nullptr;
  if (data) {
    CachedEntryFile copy(request->m_file, data, info);
    ReadAsset(request, &copy);
    if (m_context.ok) return true;
    ReleaseReadBuffers(m_io, request, true);
  }
  if (!cache) return false;
  // The copy is unusable: its data file goes, queued reads of its other entries go
  // back to their own files, and this one is read again from its own. Device 1's
  // lock before device 0's, both before the cache's.
  LOG_WARN(kLogCh_Rsrc, "Asset cache copy of instance %u cannot be read; read from its file",
           request->m_index);
  platform::thread::LockGuard hd(m_io->GetDevice(1).lock);
  platform::thread::LockGuard disc(m_io->GetDevice(0).lock);
  const int32_t position = cache->FindDataFileOf(request->m_index);
  m_io->RequeueCachedRequests();
  cache->RemoveDataFile(position);
  return false;
}

void Rs_IoDeviceThread::ReadAheadThunk(void* user, uint8_t* freeBuffer) {
  static_cast<Rs_IoDeviceThread*>(user)->ReadAhead(freeBuffer);
}

void Rs_IoDeviceThread::ReadAhead(uint8_t* freeBuffer) {
  if (m_next || !m_current) return;
  Rs_IoMgr::Device& device = m_io->GetDevice(m_device);
  if (!device.semaphore.TryWait()) return;
  bool take;
  {
    platform::thread::LockGuard lock(device.lock);
    take = !ShuttingDown(m_io) && !device.tree.IsEmpty() &&
           device.tree.Root()->m_priority >= m_current->m_priority;
  }
  if (!take) {
    device.semaphore.Release();
    return;
  }
  IOR_Base* next = PickNext();
  if (!next) {
    device.semaphore.Release();
    return;
  }
  m_next = next;
  if (next->m_kind != kIOR_Asset) return;
  auto* asset = static_cast<IOR_Asset*>(next);
  if (asset->m_source == IOR_Asset::kSource_AssetCache || asset->m_readSize < 0 ||
      asset->m_file->GetResourceCount() < 2)
    return;
  // A headerless entry of a buffer or more may be stored, and is then read straight
  // into its object: a chunk read ahead would only be copied there once more.
  if (asset->m_headerSize == 0 && asset->m_readSize >= int32_t(Rs_ReadContext::kBufferSize)) return;
  String error;
  File* stream = asset->m_file->OpenFile(true, m_device, &error);
  if (!stream) return;  // read normally, which reports
  if (const uint32_t now = asset->m_file->GetDataGeneration(); now != asset->m_generation) {
    Rs_RefreshReadRange(asset->m_file, int32_t(asset->m_index - asset->m_file->GetBaseIndex()),
                        &asset->m_offset, &asset->m_headerSize, &asset->m_readSize);
    asset->m_generation = now;
  }
  const int64_t total = int64_t(asset->m_headerSize) + asset->m_readSize;
  const uint32_t alignment = Rs_ReadContext::AlignmentFor(m_device, asset->m_offset);
  int32_t started = -1;
  if (stream->Seek(asset->m_offset, File::kSeek_Start) == asset->m_offset)
    started = stream->Read(freeBuffer, Rs_ReadContext::ChunkSize(total, alignment));
  if (started < 0) {
    asset->m_file->CloseFile(stream, m_device);
    return;
  }
  m_aheadRequest = asset;
  m_aheadStream = stream;
  m_aheadBuffer = freeBuffer;
  m_aheadStarted = started;
}

// --- external reads, pauses and cache reclaims ---

void Rs_IoDeviceThread::CompleteExternal(IOR_External* request, int32_t bytes, bool failed) {
  request->m_bytesRead = bytes;
  request->m_failed = failed ? 1 : 0;
  std::atomic_ref<uint8_t> done(request->m_done);
  done.store(1, std::memory_order_release);
  done.notify_all();
}

void Rs_IoDeviceThread::PerformExternal(IOR_External* request) {
  Rs_IoMgr::s_queuedExternalReads.fetch_sub(1, std::memory_order_acq_rel);
  File* file = request->m_file;
  int32_t bytes = -1;
  bool failed = file->Seek(request->m_offset, File::kSeek_Start) == -1;
  if (!failed) {
    bytes = file->Read(request->m_buffer, request->m_size);
    failed = bytes < 0;
  }
  if (!failed && request->m_waitForCompletion) {
    const int32_t rest = file->WaitForRead();
    failed = rest < 0;
    bytes = failed ? rest : bytes + rest;
  }
  CompleteExternal(request, bytes, failed);
  Rs_IoMgr::Device& device = m_io->GetDevice(m_device);
  const int64_t frequency = platform::time::PerfFrequency();
  const int64_t start = platform::time::PerfCounter();
  const int64_t end = start + frequency * kExternalFollowUpMs / 1000;
  // A streaming reader asks again within microseconds; being woken for it would
  // take longer: look (yielding) for a while before sleeping on the event.
  const int64_t pollEnd = start + frequency * kExternalPollUs / 1000000;
  while (Rs_IoMgr::QueuedExternalReads() == 0 && platform::time::PerfCounter() < pollEnd)
    platform::time::YieldThread();
  // A set left over from a read already taken only costs one more look.
  while (Rs_IoMgr::QueuedExternalReads() == 0 && !ShuttingDown(m_io)) {
    const int64_t left = end - platform::time::PerfCounter();
    if (left <= 0) break;
    device.externalQueued.Wait(uint32_t(left * 1000 / frequency) + 1);
  }
}

void Rs_IoDeviceThread::PerformPause(IOR_ExternalPause* pause) {
  Rs_IoMgr::Device& device = m_io->GetDevice(m_device);
  pause->OnReached();
  bool yielded = false;
  for (;;) {
    const uint32_t keep = pause->Poll();
    if (keep == 0) break;
    {
      platform::thread::LockGuard lock(device.lock);
      if (!device.tree.IsEmpty() && device.tree.Root()->m_priority > keep) {
        pause->m_priority = keep;
        yielded = true;
      }
    }
    if (yielded || ShuttingDown(m_io)) {
      yielded = true;
      break;
    }
    if (pause->m_sleepMs > 0) platform::time::SleepMs(uint32_t(pause->m_sleepMs));
    else platform::time::YieldThread();
  }
  pause->OnLeave();
  if (yielded) {
    Refile(pause, pause->m_device);
    return;
  }
  m_io->ReleaseId(pause->m_device, pause->m_id);
  pause->m_id = -1;
  delete pause;
}

void Rs_IoDeviceThread::PerformReclaim() {
  Rs_CacheMgr* cache = m_io->GetCacheMgr();
  // Device 1 before device 0, both before the cache lock, which the eviction keeps
  // from its choice across the re-routing to the removal.
  platform::thread::LockGuard hd(m_io->GetDevice(1).lock);
  platform::thread::LockGuard disc(m_io->GetDevice(0).lock);
  const int32_t position = cache ? cache->PickEviction() : Rs_CacheMgr::kRemoveNothing;
  m_io->RequeueCachedRequests();
  if (cache) cache->RemoveDataFile(position);
}

// --- the scheduler's side ---

namespace {

std::atomic_ref<Thread*> ThreadSlot(Rs_IoMgr::Device& device) {
  return std::atomic_ref<Thread*>(device.thread);
}

}  // namespace

bool Rs_IoDeviceThread::IsRunning(Rs_IoMgr* io) {
  return io && ThreadSlot(io->GetDevice(0)).load(std::memory_order_acquire) != nullptr;
}

void Rs_IoMgr::Start() {
  if (ThreadSlot(m_devices[0]).load() || ThreadSlot(m_devices[1]).load()) return;
  m_startHook = &NoHook;
  m_exitHook = &NoHook;
  platform::thread::LockGuard hd(m_devices[1].lock);
  platform::thread::LockGuard disc(m_devices[0].lock);
  for (int32_t d = 0; d < kDeviceCount; ++d) {
    auto* thread = new (kMem_Thread) Thread(new (kMem_RsrcSystem) DeviceClosure(this, d),
                                            kThreadNames[d], Rs_IoDeviceThread::kStackSize);
    ThreadSlot(m_devices[d]).store(thread, std::memory_order_release);
    thread->Resume();
  }
}

namespace {

// Takes every node out of a tree: asset reads are freed with their buffers,
// external reads fail so their readers wake, other kinds belong to their creators.
void DrainTree(Rs_IoMgr* io, Rs_IoQueue& tree) {
  while (!tree.IsEmpty()) {
    auto* request = static_cast<IOR_Base*>(tree.Root());
    tree.Remove(tree.LinkOf(request));
    if (request->m_kind == kIOR_Asset) {
      auto* asset = static_cast<IOR_Asset*>(request);
      Rs_IoDeviceThread::ReleaseReadBuffers(io, asset, false);
      delete asset;
    } else if (request->m_kind == kIOR_External) {
      Rs_IoDeviceThread::CompleteExternal(static_cast<IOR_External*>(request), -1, true);
    }
  }
}

}  // namespace

void Rs_IoMgr::Stop() {
  if (!ThreadSlot(m_devices[0]).load() && !ThreadSlot(m_devices[1]).load()) return;
  for (Device& d : m_devices) {
    d.semaphore.Release();
    d.externalQueued.Set();
  }
  bool stuck[kDeviceCount] = {};
  for (int32_t d = 0; d < kDeviceCount; ++d) {
    if (m_devices[d].thread && m_devices[d].thread->Wait(Rs_IoDeviceThread::kStopWaitMs) == -1)
      stuck[d] = true;
  }
  {
    platform::thread::LockGuard lock(m_bucketLock);
    for (Array<BucketEntry>* bucket : m_buckets) {
      for (BucketEntry& e : *bucket) {
        Rs_IoDeviceThread::ReleaseReadBuffers(this, e.request, false);
        delete e.request;
      }
      bucket->Clear();
    }
  }
  {
    platform::thread::LockGuard lock(m_ownerLock);
    for (IOR_Asset* request : m_ownerList) {
      Rs_IoDeviceThread::ReleaseReadBuffers(this, request, false);
      delete request;
    }
    m_ownerList.Clear();
  }
  for (int32_t d = kDeviceCount - 1; d >= 0; --d) {
    platform::thread::LockGuard lock(m_devices[d].lock);
    DrainTree(this, m_devices[d].tree);
  }
  if (m_instances) {
    for (platform::thread::Mutex* lock :
         {&m_instances->m_completedLock, &m_instances->m_ownerLock}) {
      platform::thread::LockGuard guard(*lock);
      Array<IOR_Asset*>& list = lock == &m_instances->m_completedLock
                                    ? m_instances->m_completed
                                    : m_instances->m_ownerConstruction;
      for (IOR_Asset* request : list) {
        Rs_IoDeviceThread::ReleaseReadBuffers(this, request, true);
        delete request;
      }
      list.Clear();
    }
  }
  for (int32_t d = 0; d < kDeviceCount; ++d) {
    if (stuck[d]) {
      // A thread cannot be killed: it keeps its body and thread object for good.
      LOG_ERROR(kLogCh_Rsrc, "%s did not stop within %u ms; left running", kThreadNames[d],
                Rs_IoDeviceThread::kStopWaitMs);
    } else {
      delete m_devices[d].thread;
    }
    ThreadSlot(m_devices[d]).store(nullptr, std::memory_order_release);
  }
}
