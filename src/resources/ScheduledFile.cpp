#include "resources/ScheduledFile.h"

#include <atomic>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/String.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "resources/Rs_HdInstall.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoDeviceThread.h"

namespace {

// The scheduler whose hard-disk thread runs, or null (then the caller reads itself).
Rs_IoMgr* RunningScheduler() {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!instances || instances->IsShuttingDown()) return nullptr;
  Rs_IoMgr* io = instances->GetIoMgr();
  return Rs_IoDeviceThread::IsRunning(io) ? io : nullptr;
}

// How long a reader looks for its read's completion before it sleeps.
constexpr int64_t kPollUs = 200;

}  // namespace

ScheduledFile::ScheduledFile(File* inner, bool asynchronous)
    : File(inner->GetName(), inner->GetKind()), m_inner(inner), m_async(asynchronous) {
  m_request.m_priority = kRsPriority_Sync;
  m_request.m_device = RsFile::kDevice_HardDisk;
  m_request.m_file = inner;
  m_request.m_waitForCompletion = asynchronous ? 1 : 0;
  m_request.m_sortId = inner->GetSortId();
  m_request.m_bytesRead = -1;
}

ScheduledFile::~ScheduledFile() {
  if (m_inFlight.load(std::memory_order_acquire)) WaitForRead();
  delete m_inner;
}

int32_t ScheduledFile::Read(void* buffer, uint32_t count) {
  if (m_inFlight.exchange(true, std::memory_order_acq_rel)) {
    LOG_ERROR(kLogCh_Rsrc, "\"%s\": a scheduled read is already in flight", m_name ? m_name : "");
    return kError;
  }
  if (m_inner->GetKind() == kKind_HdInstalled) {
    auto* wrapper = static_cast<HdInstalledFile*>(m_inner);
    if (wrapper->CheckInstalled()) {
      // The answer is in: read the kept (or installed) file directly from now on.
      File* file = wrapper->TakeWrapped();
      delete wrapper;
      m_inner = file;
      m_request.m_file = file;
      m_request.m_sortId = file->GetSortId();
      m_kind = file->GetKind();
      MemoryManager::Instance().Free(m_name);
      m_name = StrDup(file->GetName(), kMem_File);
    }
  }
  const int64_t offset = m_position.fetch_add(count, std::memory_order_acq_rel);
  m_request.m_offset = uint64_t(offset);
  m_request.m_size = count;
  m_request.m_buffer = buffer;
  m_request.m_requester = platform::thread::CurrentId();
  m_request.m_done = 0;
  m_request.m_failed = 0;
  m_request.m_bytesRead = -1;
  Rs_IoMgr* io = RunningScheduler();
  if (!io || !io->QueueExternalRead(&m_request)) {
    // No device thread to do it (or no id left on the device): read here.
    int32_t bytes = -1;
    bool failed = m_inner->Seek(offset, kSeek_Start) == -1;
    if (!failed) {
      bytes = m_inner->Read(buffer, count);
      failed = bytes < 0;
    }
    if (!failed) {
      const int32_t rest = m_inner->WaitForRead();
      failed = rest < 0;
      bytes = failed ? rest : bytes + rest;
    }
    Rs_IoDeviceThread::CompleteExternal(&m_request, bytes, failed);
  }
  return m_async ? 0 : WaitForRead();
}

int32_t ScheduledFile::WaitForRead() {
  if (!m_inFlight.load(std::memory_order_acquire)) return 0;
  m_waiters.fetch_add(1, std::memory_order_acq_rel);
  std::atomic_ref<uint8_t> done(m_request.m_done);
  // A read the page cache serves is done in tens of microseconds, less than a
  // sleeping thread takes to be woken: look (yielding, in case the device thread
  // shares this processor) for a while before sleeping.
  const int64_t frequency = platform::time::PerfFrequency();
  const int64_t until = platform::time::PerfCounter() + frequency * kPollUs / 1000000;
  while (done.load(std::memory_order_acquire) == 0 && platform::time::PerfCounter() < until)
    platform::time::YieldThread();
  while (done.load(std::memory_order_acquire) == 0) done.wait(0, std::memory_order_acquire);
  const int32_t result = m_request.m_failed ? kError : m_request.m_bytesRead;
  // Every thread waiting on this read sees it before the request is reset.
  m_waiters.fetch_sub(1, std::memory_order_acq_rel);
  while (m_waiters.load(std::memory_order_acquire) > 0) platform::time::SleepMs(1);
  m_request.m_offset = ~uint64_t(0);
  m_request.m_size = ~0u;
  m_request.m_bytesRead = -1;
  m_request.m_buffer = nullptr;
  m_request.m_failed = 0;
  done.store(0, std::memory_order_release);
  m_inFlight.store(false, std::memory_order_release);
  return result;
}

int64_t ScheduledFile::Seek(int64_t offset, int32_t origin) {
  switch (origin) {
    case kSeek_Start:
      m_position.exchange(offset, std::memory_order_acq_rel);
      return offset;
    case kSeek_Current:
      return m_position.fetch_add(offset, std::memory_order_acq_rel) + offset;
    case kSeek_End: {
      const int64_t target = GetSize() + offset;
      m_position.exchange(target, std::memory_order_acq_rel);
      return target;
    }
    default:
      return 0;
  }
}
