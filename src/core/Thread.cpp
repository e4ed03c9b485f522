/*
 * Starts operating-system threads suspended, runs their closures, and keeps per-thread state: the
 * current Thread, a counter pointer and a scratch block. The constructor hands a ThreadImpl to the
 * system thread; after Resume, Entry finds the Thread through its owner field, calls Run between
 * setup and teardown, and returns the code that Wait reads. InitMainThread prepares the main
 * thread, which has no Thread object. Scratch memory is a bump area found through a thread-local
 * slot, with the heap as fallback.
 */
#include "core/Thread.h"

#include <atomic>

#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "platform/Crash.h"
#include "platform/Fpu.h"
#include "platform/Thread.h"

namespace {

// Engine-scale system priorities of the seven indices.
constexpr int kOsPriorities[Thread::kPriorityCount] = {
    platform::thread::kPriorityIdle, -2, -1, 0, 1, 2, platform::thread::kPriorityTimeCritical};

thread_local Thread* t_currentThread = nullptr;
uint64_t g_mainThreadId = 0;

// The two per-thread slots, made together on first use from any thread.
struct LocalSlots {
  int counter;
  int scratch;
  LocalSlots() : counter(platform::thread::TlsAlloc()), scratch(platform::thread::TlsAlloc()) {
    if (counter < 0 || scratch < 0) FatalError("Thread: no thread-local slot left");
  }
};

// C++ initialises a function-local static once even when threads arrive together, so all of them
// share the same two indices.
const LocalSlots& Slots() {
  static LocalSlots slots;
  return slots;
}

}  // namespace

ThreadImpl::~ThreadImpl() { platform::thread::Close(handle); }

Thread::Thread(FreeFn fn, void* user, const char* name, uint32_t stackSize)
    : Thread(new (kMem_Thread) FreeStartClosureImpl(fn, user), name, stackSize) {}

Thread::Thread(StartClosure* closure, const char* name, uint32_t stackSize)
    : m_closure(closure), m_stackSize(stackSize) {
  m_name[0] = 0;
  Create(name);
}

Thread::~Thread() {
  // The thread runs this object's closure: it must be over before either goes.
  if (m_impl && m_resumed && t_currentThread != this)
    platform::thread::WaitFor(m_impl->handle, platform::thread::kInfinite);
  delete m_closure;
  delete m_impl;
}

bool Thread::Create(const char* name) {
  if (name) {
    strncpy(m_name, name, kMaxNameLength);
    // strncpy adds no terminator when the name has 63 characters or more; index 63 is the array's
    // last byte.
    m_name[kMaxNameLength] = 0;
  } else {
    snprintf(m_name, sizeof(m_name), "Thread %p", static_cast<void*>(this));
  }
  ThreadImpl* impl = new (kMem_Thread) ThreadImpl;
  impl->owner = this;
  // Entry reads owner, so it is set before this. Starting suspended also keeps Run from being
  // called while a subclass is still under construction.
  impl->handle = platform::thread::CreateSuspended(&Thread::Entry, impl, m_stackSize);
  if (!impl->handle) {
    LOG_ERROR(kLogCh_Default, "Thread: the system refused to create \"%s\"", m_name);
    delete impl;
    return false;
  }
  impl->id = platform::thread::IdOf(impl->handle);
  m_impl = impl;
  return true;
}

void Thread::Resume() {
  if (!m_impl) return;
  // The destructor waits only for a thread marked here, as one still suspended has no end to wait
  // for.
  m_resumed = true;
  platform::thread::Resume(m_impl->handle);
}

void Thread::SetPriority(int index) {
  index = index < 0 ? 0 : index >= kPriorityCount ? kPriorityCount - 1 : index;
  // Recorded even without a system thread, so PriorityIndex gives the clamped request (9 becomes
  // 6), not what the system granted.
  m_priority = index;
  // Refusal is expected for raised priorities without privileges: carry on as is.
  if (m_impl) (void)platform::thread::SetPriority(m_impl->handle, kOsPriorities[index]);
}

int Thread::Wait(uint32_t timeoutMs) {
  if (!m_impl) return -1;
  if (!platform::thread::WaitFor(m_impl->handle, timeoutMs)) return -1;
  return platform::thread::ExitCodeOf(m_impl->handle);
}

int Thread::Run() { return m_closure ? m_closure->Run(this) : 0; }

int Thread::OsPriorityOf(int index) {
  index = index < 0 ? 0 : index >= kPriorityCount ? kPriorityCount - 1 : index;
  return kOsPriorities[index];
}

Thread* Thread::Current() { return t_currentThread; }

namespace {
std::atomic<int> g_runningThreads{0};
}  // namespace

int Thread::RunningCount() { return g_runningThreads.load(); }

int Thread::Entry(void* implPtr) {
  Thread* thread = static_cast<ThreadImpl*>(implPtr)->owner;
  platform::fpu::SetGameMode();
  // Its own signal stack, so a stack overflow here still reaches the crash filter.
  platform::crash::PrepareThread();
  SetDebuggerThreadName(uint64_t(-1), thread->m_name);
  t_currentThread = thread;
  g_runningThreads.fetch_add(1);
  const int code = thread->Run();
  t_currentThread = nullptr;
  // The slot holds a plain pointer, so the block is freed here, after Run can no longer use it.
  ThreadScratch::Destroy();
  g_runningThreads.fetch_sub(1);
  return code;
}

void SetDebuggerThreadName(uint64_t threadId, const char* name) {
  if (threadId == uint64_t(-1) || threadId == platform::thread::CurrentId())
    platform::thread::SetCurrentName(name);
  else
    (void)platform::thread::SetKernelName(threadId, name);  // a thread that is gone needs no name
}

void InitMainThread() {
  (void)Slots();
  platform::fpu::SetGameMode();
  // Must precede ThreadScratch::Create, which asks IsMainThread for the block size.
  g_mainThreadId = platform::thread::CurrentId();
  SetDebuggerThreadName(uint64_t(-1), "Main");
  ThreadScratch::Create();
}

bool IsMainThread() {
  return g_mainThreadId != 0 && platform::thread::CurrentId() == g_mainThreadId;
}
uint64_t MainThreadId() { return g_mainThreadId; }

void SetThreadCounter(void* counter) { platform::thread::TlsSet(Slots().counter, counter); }
void* ThreadCounter() { return platform::thread::TlsGet(Slots().counter); }

// Scratch blocks

ThreadScratch* ThreadScratch::Create() {
  if (ThreadScratch* existing = Current()) return existing;
  const size_t size = IsMainThread() ? kMainSize : kOtherSize;
  uint8_t* block = static_cast<uint8_t*>(AllocOrDie(size, 16, kMem_App));
  ThreadScratch* scratch = reinterpret_cast<ThreadScratch*>(block);
  // The header sits at the front of its own block: with 8-byte pointers it takes 32 of the 131072
  // bytes, leaving 131040.
  scratch->start = block + sizeof(ThreadScratch);
  scratch->top = scratch->start;
  scratch->end = block + size;
  scratch->limit = block + size;
  platform::thread::TlsSet(Slots().scratch, scratch);
  return scratch;
}

void ThreadScratch::Destroy() {
  ThreadScratch* scratch = Current();
  if (!scratch) return;
  // Cleared first, so Current never returns a freed block and a later Create makes a new one.
  platform::thread::TlsSet(Slots().scratch, nullptr);
  MemoryManager::Instance().Free(scratch);
}

ThreadScratch* ThreadScratch::Current() {
  return static_cast<ThreadScratch*>(platform::thread::TlsGet(Slots().scratch));
}

void* Rs_ArenaAlloc(size_t alignment, size_t size, ThreadScratch* scratch) {
  if (alignment < 4) alignment = 4;
  // Even a zero size takes 4 bytes, so a scratch block starts below end, where Rs_ArenaFree can
  // recognise it.
  if (size < alignment) size = alignment;
  if (scratch) {
    const uintptr_t top = reinterpret_cast<uintptr_t>(scratch->top);
    // Rounds up, for a power-of-two alignment: top 0x1004 with alignment 16 gives 0x1010.
    const uintptr_t block = (top + alignment - 1) & ~(uintptr_t(alignment) - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(scratch->end);
    // The first test catches a wrapped address, the second keeps end - block from going below
    // zero. Comparing size with the room left avoids an overflowing block + size.
    if (block >= top && block <= end && size <= end - block) {
      scratch->top = reinterpret_cast<uint8_t*>(block + size);
      return reinterpret_cast<void*>(block);
    }
  }
  if (alignment < 16) alignment = 16;
  FAIL_IF_V(alignment > MemoryManager::kMaxAlignment, nullptr, kLogCh_Default,
            "Rs_ArenaAlloc: alignment %zu is above the heap's %zu", alignment,
            MemoryManager::kMaxAlignment);
  return AllocOrDie(size, alignment, kMem_TitleMisc);
}

void Rs_ArenaFree(void* block, ThreadScratch* scratch) {
  uint8_t* p = static_cast<uint8_t*>(block);
  // Ownership is told by address alone, so the caller passes the same scratch as when allocating.
  if (scratch && p >= scratch->start && p < scratch->limit) {
    // Alignment padding stays used: a block at 0x1010 taken from top 0x1004 leaves top at 0x1010.
    // Freeing an older block before a newer one would move top up again.
    scratch->top = p;
    return;
  }
  MemoryManager::Instance().Free(block);
}
