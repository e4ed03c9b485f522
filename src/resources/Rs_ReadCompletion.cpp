// What happens to a read once its device thread is done with it: routing to the
// pump, the resource thread or the type's owner thread, construction, the waits
// for one instance or for everything, the owner threads' service, the resource
// thread and the orderly shutdown.
#include <atomic>

#include "core/Log.h"
#include "core/Thread.h"
#include "platform/Time.h"
#include "resources/IOR_WaitablePause.h"
#include "resources/MemFile.h"
#include "resources/RsFile.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoDeviceThread.h"
#include "resources/Rs_IoMgr.h"

namespace {

constexpr int32_t kAll = 0x7FFFFFFF;
constexpr uint32_t kResourceThreadStopMs = 10000;
constexpr uint32_t kPendingPollMs = 5;
constexpr uint32_t kBlockSliceMs = 20;

std::atomic_ref<Thread*> ResourceThread(Rs_InstanceMgr* m) {
  return std::atomic_ref<Thread*>(m->m_resourceThread);
}

void NoHook() {}

int ResourceThreadMain(Thread*, void* user) {
  auto* m = static_cast<Rs_InstanceMgr*>(user);
  if (m->m_resourceStartHook) m->m_resourceStartHook();
  int handled = 0;
  Rs_InstanceMgr::RequestRing& ring = m->m_resourceQueue;
  for (;;) {
    ring.semaphore.Wait();
    IOR_Asset* request;
    {
      platform::thread::LockGuard lock(ring.lock);
      if (ring.read >= ring.items.Count()) continue;
      request = ring.items[ring.read++];
      if (ring.read == ring.items.Count()) {
        ring.items.Clear();
        ring.read = 0;
      }
    }
    if (!request) break;
    m->FinishRead(request, false);
    ++handled;
  }
  if (m->m_resourceEndHook) m->m_resourceEndHook();
  return handled;
}

bool IsQueued(Rs_InstanceMgr* m, int32_t index) {
  return index >= 0 && m->GetEntry(uint32_t(index))->Has(Rs_InstanceEntry::kQueued);
}

uint32_t WaiterCount(Rs_InstanceMgr* m) {
  platform::thread::LockGuard lock(m->m_waiterLock);
  return m->m_waiters.Count();
}

bool IsWaiter(Rs_InstanceMgr* m, uint64_t thread) {
  platform::thread::LockGuard lock(m->m_waiterLock);
  for (uint64_t w : m->m_waiters)
    if (w == thread) return true;
  return false;
}

uint32_t LocalIndex(const IOR_Asset* request) {
  return request->m_index - request->m_file->GetBaseIndex();
}

// A load that ends without an object: the instance is no longer queued, so a
// waiter returns and a later load reads again.
void EndWithoutObject(Rs_InstanceMgr* m, uint32_t index) {
  platform::thread::LockGuard lock(m->TableLock());
  Rs_InstanceEntry* entry = m->GetEntry(index);
  if (entry->Has(Rs_InstanceEntry::kQueued | Rs_InstanceEntry::kBackground))
    m->ClearQueuedLocked(*entry);
}

}  // namespace

// --- handing finished reads on ---

namespace {

// Most finished reads counted without a wake before the pump is woken for them.
constexpr int32_t kMaxUnsignalledCompletions = 16;

void AppendCompleted(Rs_InstanceMgr* m, IOR_Asset* request, bool moreComing) {
  const uint32_t waiters = WaiterCount(m);
  platform::thread::LockGuard lock(m->m_completedLock);
  m->m_completed.Add(request);
  int32_t tokens = waiters > 1 ? int32_t(waiters) : 1;
  if (moreComing && waiters == 0 && request->m_requestedPriority < int32_t(kRsPriority_Sync)) {
    const int32_t held = m->m_unsignalledCompletions.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (held < kMaxUnsignalledCompletions) return;
    tokens = 0;
  }
  tokens += m->m_unsignalledCompletions.exchange(0, std::memory_order_acq_rel);
  m->m_completionSemaphore.Release(tokens);
}

}  // namespace

void Rs_InstanceMgr::SignalCompletions() {
  const int32_t held = m_unsignalledCompletions.exchange(0, std::memory_order_acq_rel);
  if (held > 0) m_completionSemaphore.Release(held);
}

void Rs_InstanceMgr::OnReadComplete(IOR_Asset* request, bool moreComing) {
  const Rs_Descriptor* descriptor = request->m_descriptor;
  const uint32_t flags = descriptor ? descriptor->GetFlags() : 0;
  if (flags & kRsFlag_OwnerThread) {
    {
      platform::thread::LockGuard lock(m_ownerLock);
      m_ownerConstruction.Add(request);
    }
    m_ownerWorkSemaphore.Release();
    WakeTypeOwner(descriptor);
    return;
  }
  if ((flags & kRsFlag_ResourceThread) && ResourceThread(this).load(std::memory_order_acquire) &&
      request->m_requestedPriority < int32_t(kRsPriority_Sync) && request->m_buffers.count > 0) {
    {
      platform::thread::LockGuard lock(m_resourceQueue.lock);
      m_resourceQueue.items.Add(request);
    }
    m_resourceQueue.semaphore.Release();
    return;
  }
  AppendCompleted(this, request, moreComing);
}

int32_t Rs_InstanceMgr::ProcessCompleted(bool block, int32_t maxCount, int32_t index) {
  const uint64_t self = platform::thread::CurrentId();
  const bool onPump = MainThreadId() != 0 && self == MainThreadId();
  bool added = false;
  if (index >= 0) {
    platform::thread::LockGuard lock(m_waiterLock);
    bool present = false;
    for (uint64_t w : m_waiters) present |= w == self;
    if (!present) {
      m_waiters.Add(self);
      added = true;
    }
  }
  int32_t count = 0;
  while (count < maxCount) {
    if (index >= 0 && !IsQueued(this, index)) break;
    // A blocked wait looks at its instance again now and then, so that a wake-up
    // lost to another thread's take can never strand it.
    const bool signalled = m_completionSemaphore.Wait(block ? kBlockSliceMs : 0);
    if (!signalled && block) continue;
    if (signalled && index >= 0) {
      if (!IsQueued(this, index)) {
        m_completionSemaphore.Release();
        break;
      }
      Rs_Descriptor* descriptor = nullptr;
      {
        platform::thread::LockGuard lock(m_tableLock);
        descriptor = const_cast<Rs_Descriptor*>(GetDescriptorOf(uint32_t(index)));
      }
      if (descriptor && (descriptor->GetFlags() & kRsFlag_OwnerThread) &&
          descriptor->GetOwnerThread() == self) {
        if (const int32_t built = ServiceOwnerThread(descriptor, 1, 1, false, -1)) {
          count += built;
          m_completionSemaphore.Release();
          continue;
        }
      }
    }
    IOR_Asset* request = nullptr;
    {
      platform::thread::LockGuard lock(m_completedLock);
      int32_t pick = -1;
      int32_t best = -1;
      for (uint32_t i = 0; index >= 0 && i < m_completed.Count(); ++i) {
        if (m_completed[i]->m_index == uint32_t(index)) {
          pick = int32_t(i);
          break;
        }
      }
      // Otherwise the most urgent request this thread may finish; one without
      // data may run a rebuild or ask the user, which only the pump does, and one
      // already built waits only for the pump to free it (another thread would
      // hand it back and take it again for ever).
      for (uint32_t i = 0; pick < 0 && i < m_completed.Count(); ++i) {
        const IOR_Asset* r = m_completed[i];
        if (!(onPump || (!r->m_processed && r->m_buffers.count > 0))) continue;
        if (best < 0 || r->m_requestedPriority > m_completed[uint32_t(best)]->m_requestedPriority)
          best = int32_t(i);
      }
      if (pick < 0) pick = best;
      if (pick >= 0) {
        request = m_completed[uint32_t(pick)];
        m_completed.RemoveAt(uint32_t(pick));
      } else if (!m_completed.IsEmpty() && signalled) {
        m_completionSemaphore.Release();
      }
    }
    if (request) {
      count += FinishRead(request, onPump);
      // Every other waiter looks again at its own instance.
      uint32_t others;
      {
        platform::thread::LockGuard lock(m_waiterLock);
        others = 0;
        for (uint64_t w : m_waiters) others += w != self;
      }
      if (others) m_completionSemaphore.Release(int(others));
      continue;
    }
    if (!block) break;
    if (onPump) continue;
    if (IsMungingEnabled()) platform::time::SleepMs(1);
    else platform::time::YieldThread();
  }
  if (added) {
    platform::thread::LockGuard lock(m_waiterLock);
    for (uint32_t i = 0; i < m_waiters.Count(); ++i) {
      if (m_waiters[i] == self) {
        m_waiters.RemoveAt(i);
        break;
      }
    }
  }
  return count;
}

int32_t Rs_InstanceMgr::FinishRead(IOR_Asset* request, bool onPump) {
  int32_t constructed = 0;
  if (!request->m_processed) {
    if (request->m_buffers.count > 0) {
      constructed = ConstructFromRead(request) ? 1 : 0;
      if (!constructed) EndWithoutObject(this, request->m_index);
    } else if (request->m_file &&
               request->m_file->Rebuild(int32_t(LocalIndex(request)), request->m_descriptor)) {
      constructed = 1;
    } else {
      Log& log = Log::Get();
      if (!request->m_message.IsEmpty() && log.GetReportHandler() &&
          log.Report("Load it anyway? (Continue: yes, Abort: no)", "Second chance", 17, nullptr) ==
              1) {
        request->m_done = 0;
        request->m_loadAnyway = 1;
        m_io->Submit(request, false, false);
        return 0;
      }
      EndWithoutObject(this, request->m_index);
    }
    request->m_processed = 1;
  }
  if (onPump) {
    Rs_IoDeviceThread::ReleaseReadBuffers(m_io, request, true);
    delete request;
    return constructed;
  }
  AppendCompleted(this, request, false);
  return constructed;
}

int32_t Rs_InstanceMgr::ConstructFromRead(IOR_Asset* request) {
  // Views over the read buffers; the data stays the buffers' (a manager may take
  // a buffer over, as the blob manager does, by clearing its pointer).
  InlineArray<MemFile*, RsReadBuffers::kMax> views{kMem_RsrcSystem};
  uint32_t left = uint32_t(request->m_objectSize);
  for (int32_t i = 0; i < request->m_buffers.count && i < RsReadBuffers::kMax; ++i) {
    RsReadBuffers::Buffer& b = request->m_buffers.buffers[i];
    const uint32_t n = b.size < left ? b.size : left;
    views.Add(new (kMem_RsrcSystem) MemFile("read buffer", b.data, n, true));
    left -= n;
  }
  MemFile* header = request->m_header && request->m_headerBufferSize
                        ? new (kMem_RsrcSystem) MemFile("header part", request->m_header,
                                                        request->m_headerBufferSize, true)
                        : nullptr;
  uint32_t value = 0;
  const bool built = request->m_file->Construct(int32_t(LocalIndex(request)), request->m_descriptor,
                                                request->m_readInfo, &value, views, header);
  for (MemFile* view : views) delete view;
  delete header;
  Rs_IoDeviceThread::ReleaseReadBuffers(m_io, request, true);
  return built ? 1 : 0;
}

// --- owner threads ---

int32_t Rs_InstanceMgr::ServiceOwnerThread(const Rs_Descriptor* descriptor,
                                           int32_t maxConstructions, int32_t maxUnloads, bool wait,
                                           int32_t index) {
  const uint64_t self = platform::thread::CurrentId();
  Rs_DescriptorRegistry& types = Rs_DescriptorRegistry::Instance();
  for (int32_t deleted = 0; deleted < maxUnloads;) {
    uint32_t instance = kInvalidIndex;
    const Rs_Descriptor* type = nullptr;
    {
      platform::thread::LockGuard lock(m_deferredLock);
      for (uint32_t i = 0; i < m_deferredUnloads.Count(); ++i) {
        const Rs_Descriptor* t = types.Get(GetEntry(m_deferredUnloads[i])->TypeIndex());
        if (!t) continue;
        if (descriptor ? t == descriptor : t->GetOwnerThread() == self) {
          instance = m_deferredUnloads[i];
          type = t;
          m_deferredUnloads.RemoveAt(i);
          break;
        }
      }
    }
    if (instance == kInvalidIndex) break;
    if (!(type->GetFlags() & kRsFlag_UnloadUnreferenced)) continue;
    if (type->GetOwnerThread() != self) {
      platform::thread::LockGuard lock(m_deferredLock);
      m_deferredUnloads.Add(instance);
      break;  // its owner changed under us; the new one will find it
    }
    if (RunUnloadStep(instance, type, false, true)) ++deleted;
  }
  if (maxConstructions == 0) return 0;
  int32_t count = 0;
  for (;;) {
    m_io->ReissueOwnerRequests(descriptor, self);
    IOR_Asset* request = nullptr;
    {
      platform::thread::LockGuard lock(m_ownerLock);
      for (uint32_t i = 0; i < m_ownerConstruction.Count(); ++i) {
        IOR_Asset* r = m_ownerConstruction[i];
        const bool mine = descriptor ? r->m_descriptor == descriptor
                                     : r->m_descriptor && r->m_descriptor->GetOwnerThread() == self;
        if (!mine) continue;
        if (r->m_buffers.count > 0 || index == -1 || r->m_index == uint32_t(index)) {
          request = r;
          m_ownerConstruction.RemoveAt(i);
          break;
        }
      }
    }
    if (request) {
      FinishRead(request, false);
      if (++count >= maxConstructions) break;
      continue;
    }
    if (!wait) break;
    if (index >= 0) {
      if (!IsQueued(this, index)) break;
      // An owner that lost its type leaves the wait to whoever owns it now.
      const Rs_Descriptor* type = types.Get(GetEntry(uint32_t(index))->TypeIndex());
      if (!type || type->GetOwnerThread() != self) break;
    }
    m_ownerWorkSemaphore.Wait();
  }
  return count;
}

void Rs_InstanceMgr::WakeTypeOwner(const Rs_Descriptor* descriptor) {
  platform::thread::LockGuard lock(m_ownerLock);
  if (platform::thread::Semaphore* owner = descriptor->GetOwnerSemaphore()) owner->Release();
}

void Rs_Descriptor::SetOwnerThread(Rs_Descriptor* descriptor, uint64_t threadId,
                                   platform::thread::Semaphore* semaphore) {
  const uint64_t previous = descriptor->m_ownerThread.exchange(threadId, std::memory_order_acq_rel);
  Rs_InstanceMgr* m = Rs_InstanceMgr::Get();
  if (!m) {
    descriptor->m_ownerSemaphore.store(semaphore, std::memory_order_release);
    return;
  }
  {
    // The old semaphore may be freed once this returns (its owner is going).
    platform::thread::LockGuard lock(m->m_ownerLock);
    descriptor->m_ownerSemaphore.store(semaphore, std::memory_order_release);
  }
  if (semaphore) {
    int waiting = 0;
    {
      platform::thread::LockGuard lock(m->m_ownerLock);
      for (IOR_Asset* r : m->m_ownerConstruction) waiting += r->m_descriptor == descriptor;
    }
    if (waiting) semaphore->Release(waiting);
  }
  // A previous owner waiting for work it no longer owns must wake up.
  if (previous != kNoOwner && previous != threadId) {
    m->m_ownerWorkSemaphore.Release();
    if (IsWaiter(m, previous)) {
      const uint32_t waiters = WaiterCount(m);
      if (waiters) m->m_completionSemaphore.Release(int(waiters));
    }
  }
}

// --- waits ---

void Rs_InstanceMgr::WaitForLoad(const Rs_Descriptor* descriptor, uint32_t index) {
  if (!IsValidIndex(index)) return;
  const uint32_t flags = descriptor ? descriptor->GetFlags() : 0;
  if (flags & kRsFlag_Buckets) {
    const RsHandle handle = RsHandleOf(index);
    descriptor->GetManager()->OnWaitForLoad(&handle, descriptor);
  }
  // Without device threads nothing would ever finish the read.
  if (!Rs_IoDeviceThread::IsRunning(m_io)) {
    static std::atomic<bool> said{false};
    if (IsQueued(this, int32_t(index)) && !said.exchange(true))
      LOG_WARN(kLogCh_Rsrc, "A load was waited for while the IO threads are not running");
    return;
  }
  // The owner builds the read itself; anyone else waits for it to be built. The
  // choice is made again each round, as the owner may change meanwhile.
  while (IsQueued(this, int32_t(index))) {
    if ((flags & kRsFlag_OwnerThread) &&
        descriptor->GetOwnerThread() == platform::thread::CurrentId())
      ServiceOwnerThread(nullptr, 1, 0, true, int32_t(index));
    else ProcessCompleted(true, kAll, int32_t(index));
  }
}

int32_t Rs_InstanceMgr::WaitForAllPending(bool includeBackground) {
  int32_t total = 0;
  for (;;) {
    total += ProcessCompleted(false, kAll, -1);
    bool done;
    {
      platform::thread::LockGuard lock(m_tableLock);
      done = GetQueuedReadCount() == (includeBackground ? 0 : GetBackgroundReadCount());
    }
    if (done) return total;
    // Wakes with the next completion rather than sleeping through it; the token
    // goes back for the next round to take.
    if (m_completionSemaphore.Wait(kPendingPollMs)) m_completionSemaphore.Release();
  }
}

// --- the resource thread ---

void Rs_InstanceMgr::StartResourceThread() {
  if (ResourceThread(this).load(std::memory_order_acquire)) return;
  m_resourceStartHook = &NoHook;
  m_resourceEndHook = &NoHook;
  auto* thread = new (kMem_Thread) Thread(&ResourceThreadMain, this, "Resource Thread");
  ResourceThread(this).store(thread, std::memory_order_release);
  thread->Resume();
}

void Rs_InstanceMgr::StopResourceThread() {
  Thread* thread = ResourceThread(this).load(std::memory_order_acquire);
  if (!thread) return;
  {
    platform::thread::LockGuard lock(m_resourceQueue.lock);
    m_resourceQueue.items.Add(nullptr);
  }
  m_resourceQueue.semaphore.Release();
  if (thread->Wait(kResourceThreadStopMs) == -1)
    LOG_ERROR(kLogCh_Rsrc, "Resource Thread did not stop within %u ms; left running",
              kResourceThreadStopMs);  // it keeps its thread object for good
  else delete thread;
  ResourceThread(this).store(nullptr, std::memory_order_release);
  // What it did not get to is built by the pump.
  Array<IOR_Asset*> left{kMem_RsrcSystem};
  {
    platform::thread::LockGuard lock(m_resourceQueue.lock);
    for (uint32_t i = m_resourceQueue.read; i < m_resourceQueue.items.Count(); ++i)
      if (m_resourceQueue.items[i]) left.Add(m_resourceQueue.items[i]);
    m_resourceQueue.items.Clear();
    m_resourceQueue.read = 0;
  }
  for (IOR_Asset* request : left) AppendCompleted(this, request, false);
  m_resourceStartHook = nullptr;
  m_resourceEndHook = nullptr;
}

// --- shutdown ---

void Rs_InstanceMgr::Shutdown() {
  // The threads first: the resource thread may need the table lock to install
  // its last object, so it must end before the lock is taken.
  m_shuttingDown.store(true, std::memory_order_release);
  StopResourceThread();
  m_io->Stop();
  // Registry before table, as everywhere else.
  platform::thread::LockGuard registry(m_registryLock);
  platform::thread::LockGuard table(m_tableLock);
  UnloadTypes(kRsCat_All, false);
  // Owner-thread types were only handed to their owners, which serve no more:
  // what nobody holds goes now.
  Rs_DescriptorRegistry& types = Rs_DescriptorRegistry::Instance();
  for (uint32_t i = 0; i < GetEntryCount(); ++i) {
    Rs_InstanceEntry& e = m_entries[i];
    const Rs_Descriptor* type = types.Get(e.TypeIndex());
    if (!type || !(type->GetFlags() & kRsFlag_OwnerThread) || e.Holders() != 0) continue;
    const uint64_t w = e.object.exchange(0, std::memory_order_acq_rel);
    Publish(e);
    if (w && !(w & 1) && type->GetManager())
      type->GetManager()->DeleteObject(type, reinterpret_cast<void*>(w));
  }
  {
    platform::thread::LockGuard lock(m_deferredLock);
    m_deferredUnloads.Clear();
  }
  ClearRegistry();
  m_mountedCount = 0;
  // A file may sit in several slots; each is destroyed once.
  Array<RsFile*> distinct{kMem_RsrcSystem};
  for (uint32_t i = 1; i < m_files.Count(); ++i) {
    RsFile* file = m_files[i];
    bool seen = !file;
    for (RsFile* d : distinct) seen |= d == file;
    if (!seen) distinct.Add(file);
  }
  m_files.Clear();
  m_files.Add(nullptr);
  for (RsFile* file : distinct) delete file;
  m_shuttingDown.store(false, std::memory_order_release);
  m_entryCount.store(0, std::memory_order_release);
  m_io->SetCacheMgr(nullptr);
  delete m_cache;
  m_cache = nullptr;
}

// --- the waitable pause ---

IOR_WaitablePause::IOR_WaitablePause() {
  m_priority = 0xFFFFFFFFu;
  m_device = 0;
  m_sleepMs = 0;
}

uint32_t IOR_WaitablePause::Poll() {
  if (m_left.load(std::memory_order_acquire)) return 0;
  if (!m_released.Wait(kPollWaitMs)) return 0xFFFFFFFFu;
  while (!m_left.load(std::memory_order_acquire)) platform::time::YieldThread();
  return 0;
}

void IOR_WaitablePause::Release() {
  m_released.Release();
  m_left.store(true, std::memory_order_release);
}

// --- background requests ---

namespace rs_ref {

void Request(RsHandle handle, const Rs_Descriptor* descriptor, int32_t level) {
  static const RsPriority kLevels[4] = {10, 100, 500, kRsPriority_Sync};
  Rs_InstanceMgr* m = Rs_InstanceMgr::Get();
  if (!m || !RsHandleIsValid(handle) || !m->IsValidIndex(RsHandleIndex(handle))) return;
  if (level < 0) level = 0;
  if (level > 3) level = 3;
  const uint32_t index = RsHandleIndex(handle);
  const uint32_t state = m->GetEntry(index)->state.load(std::memory_order_acquire);
  if (state & Rs_InstanceEntry::kRequested) {
    if (level == 0) return;
    if (level == 1 && (state & Rs_InstanceEntry::kQueued) &&
        !(state & Rs_InstanceEntry::kBackground))
      return;
  }
  m->Load(index, descriptor, kLevels[level], false, false, false);
}

}  // namespace rs_ref
