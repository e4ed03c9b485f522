#pragma once
// Operating-system threads and the synchronisation objects the engine builds on.
// Threads start suspended so their owner can set the priority first; a thread's
// kernel name holds 15 characters, its full name stays in the engine's records.
// Every function is thread-safe unless its comment says otherwise.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform::thread {

using ThreadId = uint64_t;  // the kernel's thread id
using ThreadFn = int (*)(void* arg);

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// Longest name the kernel keeps, without the terminator.
constexpr size_t kKernelNameLength = 15;
// Thread priorities in the engine's scale: -15 idle, -2 .. 2 around normal (0), 15 time critical.
constexpr int kPriorityIdle = -15;
constexpr int kPriorityTimeCritical = 15;

struct OsThread;  // opaque handle

// A thread that runs fn(arg) once Resume is called; null when the system refuses.
// stackSize 0 takes the system default.
OsThread* CreateSuspended(ThreadFn fn, void* arg, size_t stackSize);
// Lets a suspended thread run; later calls do nothing.
void Resume(OsThread* thread);
ThreadId IdOf(const OsThread* thread);
bool IsFinished(const OsThread* thread);
// The value fn returned; only meaningful once IsFinished.
int ExitCodeOf(const OsThread* thread);
// True once the thread has finished, false when timeoutMs passed first.
bool WaitFor(OsThread* thread, uint32_t timeoutMs);
// Gives up the handle. A thread still running carries on and cleans up after
// itself; one never resumed ends without calling its function.
void Close(OsThread* thread);
// Asks for a priority (engine scale); false when the system refuses (raising a
// priority needs privileges a game does not have), the thread then keeps its own.
bool SetPriority(OsThread* thread, int priority);
// The last priority asked for, whether or not it was granted.
int RequestedPriority(const OsThread* thread);
// The priority the thread really runs at, in the engine's scale.
int EffectivePriority(const OsThread* thread);

// Queues fn(arg) to run on the thread the next time it waits alertably (calls run
// in the order queued); false when the thread has finished. Calls still queued
// when the thread ends are dropped.
using QueuedFn = void (*)(void* arg);
bool QueueCall(OsThread* thread, QueuedFn fn, void* arg);
// Sleeps up to timeoutMs, or until calls are queued to the calling thread, and runs
// them; true when calls ran. On threads not made here it is a plain sleep.
bool SleepAlertable(uint32_t timeoutMs);

ThreadId CurrentId();
// A pause inside a spin loop: lets the sibling hyperthread run and saves power.
inline void CpuRelax() { __builtin_ia32_pause(); }
// Starts fetching the line at `at` to be written: the core asks for it
// exclusively, where a read prefetch leaves a line another core holds shared
// and the store then waits for the other copies to go. The compiler's prefetch
// says so only for targets it knows to have the instruction (prefetchw, a hint
// that older cores pass over); the address is never read.
inline void PrefetchForWrite(const void* at) {
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(at)));
}
// Asks for the whole 64-byte lines inside [begin, end), for memory the caller
// then writes whole before reading it, with one store a line: their bytes are
// unspecified afterwards. A line another core has read since this one wrote
// it takes a round trip before a store to it lands, and the stores wait in
// order: one a line lets every line's trip run at once, where the caller's
// own stores would wait for a few at a time (a prefetch does not ask for a
// line this core still holds). Lines the range only partly covers are left.
inline void ClaimLines(void* begin, void* end) {
  uintptr_t at = (reinterpret_cast<uintptr_t>(begin) + 63) & ~uintptr_t(63);
  const uintptr_t last = reinterpret_cast<uintptr_t>(end) & ~uintptr_t(63);
  for (; at < last; at += 64) {
    const uint64_t zero = 0;
    std::memcpy(reinterpret_cast<void*>(at), &zero, sizeof(zero));
  }
  // Kept, though the caller's stores overwrite them.
  asm volatile("" ::: "memory");
}
// Names the calling thread: the kernel gets the first 15 characters, CurrentName all.
void SetCurrentName(const char* name);
// Sets another thread's kernel name (first 15 characters); false when it is gone.
bool SetKernelName(ThreadId id, const char* name);
// The calling thread's full name, "" when never named.
const char* CurrentName();

// Sleeps while word still holds expected, until WakeByAddress on the same word or
// timeoutMs passes; it may also return early for no reason, so callers look again.
// Lets a lock-free structure sleep without a lock of its own.
void WaitOnAddress(const std::atomic<uint32_t>& word, uint32_t expected,
                   uint32_t timeoutMs = kInfinite);
// Wakes up to count threads sleeping on word (INT_MAX: all).
void WakeByAddress(std::atomic<uint32_t>& word, int count);
// The same for a sleeper that answers only the masked wakes sharing a bit of its
// mask (any plain wake still reaches it), and the wake of up to count such
// sleepers, plain ones included; how many it woke. mask is not 0.
void WaitOnAddressMasked(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t mask,
                         uint32_t timeoutMs = kInfinite);
int WakeByAddressMasked(std::atomic<uint32_t>& word, int count, uint32_t mask);
// The processor the calling thread runs on, as a hint (it may be moved at once);
// -1 when unknown.
int CurrentProcessor();

// A lock. A recursive one may be taken again by its owner; a plain one spins
// briefly before sleeping, for short sections under contention. Not copyable.
class Mutex {
 public:
  explicit Mutex(bool recursive = true);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock();
  bool TryLock();
  void Unlock();

 private:
  alignas(8) unsigned char m_storage[48];
};

// A lock for sections of a few instructions that several threads take often (job
// queues): it spins, then gives the processor away, and never sleeps in the
// kernel, so neither side pays for a sleep and a wake-up. Not copyable.
class SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;
  void Lock() {
    if (m_locked.exchange(true, std::memory_order_acquire)) LockSlow();
  }
  bool TryLock() {
    return !m_locked.load(std::memory_order_relaxed) &&
           !m_locked.exchange(true, std::memory_order_acquire);
  }
  void Unlock() { m_locked.store(false, std::memory_order_release); }

 private:
  void LockSlow();
  std::atomic<bool> m_locked{false};
};

// Takes a Mutex (or SpinLock) for a scope.
template <class M>
class LockGuard {
 public:
  explicit LockGuard(M& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~LockGuard() { m_mutex.Unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  M& m_mutex;
};

// A counting semaphore with a ceiling. Release, TryWait and a wait that finds the
// count above zero cost one atomic operation; sleepers sleep on the count's word,
// so neither side queues on a lock to sleep or to wake.
class Semaphore {
 public:
  Semaphore(int initial, int maximum);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  // Adds count; false (nothing added) when the ceiling would be passed.
  bool Release(int count = 1);
  // Takes one; false when timeoutMs passed first (0 polls).
  bool Wait(uint32_t timeoutMs = kInfinite);
  bool TryWait();

 private:
  bool TryTake();

  std::atomic<int> m_count;
  int m_maximum;
  std::atomic<int> m_sleepers{0};  // the two blocks below are unused, kept for the layout
  alignas(8) unsigned char m_mutex[48];
  alignas(8) unsigned char m_cond[48];
};

// A signal that stays set until reset (manual) or wakes one waiter and clears (auto).
class Event {
 public:
  explicit Event(bool manualReset, bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  void Set();
  void Reset();
  // False when timeoutMs passed before the event was set.
  bool Wait(uint32_t timeoutMs = kInfinite);

 private:
  alignas(8) unsigned char m_mutex[48];
  alignas(8) unsigned char m_cond[48];
  bool m_manual;
  bool m_set;
};

// Thread-local slots: one value a thread, null until the thread sets it.
// -1 when no slot is left.
int TlsAlloc();
void TlsFree(int slot);
void* TlsGet(int slot);
void TlsSet(int slot, void* value);

}  // namespace platform::thread
