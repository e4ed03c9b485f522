#include "platform/Thread.h"

#include <errno.h>
#include <fcntl.h>
#include <immintrin.h>
#include <pthread.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

namespace platform::thread {

static_assert(sizeof(pthread_mutex_t) <= 48, "Mutex storage too small");
static_assert(sizeof(pthread_cond_t) <= 48, "Event storage too small");

namespace {

timespec DeadlineAfter(clockid_t clock, uint32_t timeoutMs) {
  timespec ts;
  clock_gettime(clock, &ts);
  ts.tv_sec += timeoutMs / 1000;
  ts.tv_nsec += long(timeoutMs % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

void InitMonotonicCond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
}

// Waits on cond until pred() holds or the time is up; the mutex is held.
template <class Pred>
bool TimedCondWait(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t timeoutMs, Pred pred) {
  if (timeoutMs == kInfinite) {
    while (!pred()) pthread_cond_wait(cond, mutex);
    return true;
  }
  const timespec deadline = DeadlineAfter(CLOCK_MONOTONIC, timeoutMs);
  while (!pred()) {
    if (pthread_cond_timedwait(cond, mutex, &deadline) == ETIMEDOUT) return pred();
  }
  return true;
}

// Nice values for the engine's priority scale: time critical asks for the top
// of the normal range, idle for the bottom.
int NiceOf(int priority) {
  if (priority <= kPriorityIdle) return 19;
  if (priority >= kPriorityTimeCritical) return -20;
  const int nice = -5 * priority;
  return nice < -19 ? -19 : nice > 19 ? 19 : nice;
}

int PriorityOfNice(int nice) {
  if (nice >= 19) return kPriorityIdle;
  if (nice <= -20) return kPriorityTimeCritical;
  return -nice / 5;
}

thread_local char t_name[64] = "";

}  // namespace

enum class RunState { kSuspended, kRunning, kCancelled, kFinished };

struct QueuedCall {
  QueuedFn fn;
  void* arg;
  QueuedCall* next;
};

struct OsThread {
  ThreadFn fn;
  void* arg;
  int refs = 2;  // the owner's handle and the thread itself; under mutex
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  RunState state = RunState::kSuspended;
  bool idKnown = false;
  ThreadId id = 0;
  int exitCode = 0;
  int requestedPriority = 0;
  QueuedCall* callsHead = nullptr;  // under mutex
  QueuedCall* callsTail = nullptr;
};

namespace {

thread_local OsThread* t_self = nullptr;

// Detaches the queued calls; the mutex is held.
QueuedCall* TakeCalls(OsThread* t) {
  QueuedCall* calls = t->callsHead;
  t->callsHead = t->callsTail = nullptr;
  return calls;
}

void DropCalls(QueuedCall* calls) {
  while (calls) {
    QueuedCall* next = calls->next;
    delete calls;
    calls = next;
  }
}

void Destroy(OsThread* t) {
  pthread_cond_destroy(&t->cond);
  pthread_mutex_destroy(&t->mutex);
  delete t;
}

// Both sides let go under the mutex, so the last one knows the other is done
// with the mutex and condition before it destroys them.
void Unref(OsThread* t) {
  pthread_mutex_lock(&t->mutex);
  const bool last = --t->refs == 0;
  pthread_mutex_unlock(&t->mutex);
  if (last) Destroy(t);
}

void* Entry(void* p) {
  OsThread* t = static_cast<OsThread*>(p);
  pthread_mutex_lock(&t->mutex);
  t->id = ThreadId(gettid());
  t->idKnown = true;
  pthread_cond_broadcast(&t->cond);
  while (t->state == RunState::kSuspended) pthread_cond_wait(&t->cond, &t->mutex);
  const bool run = t->state == RunState::kRunning;
  pthread_mutex_unlock(&t->mutex);

  t_self = t;
  const int code = run ? t->fn(t->arg) : 0;
  t_self = nullptr;

  pthread_mutex_lock(&t->mutex);
  t->exitCode = code;
  t->state = RunState::kFinished;
  DropCalls(TakeCalls(t));
  // The thread lets go of the record before anyone can see it finished, so the
  // owner's close after a join frees it: nothing of the thread outlives the join.
  const bool last = --t->refs == 0;
  pthread_cond_broadcast(&t->cond);
  pthread_mutex_unlock(&t->mutex);
  if (last) Destroy(t);
  return nullptr;
}

}  // namespace

OsThread* CreateSuspended(ThreadFn fn, void* arg, size_t stackSize) {
  OsThread* t = new OsThread;
  t->fn = fn;
  t->arg = arg;
  pthread_mutex_init(&t->mutex, nullptr);
  InitMonotonicCond(&t->cond);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t size = (stackSize + page - 1) & ~(page - 1);
    if (size < size_t(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attr, size);
  }
  pthread_t handle;
  const int rc = pthread_create(&handle, &attr, &Entry, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    t->refs = 1;
    Unref(t);
    return nullptr;
  }
  // The id must be known before the owner sets a priority on the suspended thread.
  pthread_mutex_lock(&t->mutex);
  while (!t->idKnown) pthread_cond_wait(&t->cond, &t->mutex);
  pthread_mutex_unlock(&t->mutex);
  return t;
}

void Resume(OsThread* t) {
  pthread_mutex_lock(&t->mutex);
  if (t->state == RunState::kSuspended) {
    t->state = RunState::kRunning;
    pthread_cond_broadcast(&t->cond);
  }
  pthread_mutex_unlock(&t->mutex);
}

ThreadId IdOf(const OsThread* t) { return t->id; }

bool IsFinished(const OsThread* t) {
  OsThread* m = const_cast<OsThread*>(t);
  pthread_mutex_lock(&m->mutex);
  const bool finished = m->state == RunState::kFinished;
  pthread_mutex_unlock(&m->mutex);
  return finished;
}

int ExitCodeOf(const OsThread* t) {
  OsThread* m = const_cast<OsThread*>(t);
  pthread_mutex_lock(&m->mutex);
  const int code = m->exitCode;
  pthread_mutex_unlock(&m->mutex);
  return code;
}

bool WaitFor(OsThread* t, uint32_t timeoutMs) {
  pthread_mutex_lock(&t->mutex);
  const bool done = TimedCondWait(&t->cond, &t->mutex, timeoutMs,
                                  [t] { return t->state == RunState::kFinished; });
  pthread_mutex_unlock(&t->mutex);
  return done;
}

void Close(OsThread* t) {
  if (!t) return;
  pthread_mutex_lock(&t->mutex);
  if (t->state == RunState::kSuspended) {
    t->state = RunState::kCancelled;
    pthread_cond_broadcast(&t->cond);
  }
  pthread_mutex_unlock(&t->mutex);
  Unref(t);
}

bool SetPriority(OsThread* t, int priority) {
  pthread_mutex_lock(&t->mutex);
  t->requestedPriority = priority;
  bool granted = false;
  if (t->state != RunState::kFinished)
    granted = setpriority(PRIO_PROCESS, id_t(t->id), NiceOf(priority)) == 0;
  pthread_mutex_unlock(&t->mutex);
  return granted;
}

int RequestedPriority(const OsThread* t) {
  OsThread* m = const_cast<OsThread*>(t);
  pthread_mutex_lock(&m->mutex);
  const int p = m->requestedPriority;
  pthread_mutex_unlock(&m->mutex);
  return p;
}

int EffectivePriority(const OsThread* t) {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, id_t(t->id));
  return errno ? 0 : PriorityOfNice(nice);
}

bool QueueCall(OsThread* t, QueuedFn fn, void* arg) {
  QueuedCall* call = new QueuedCall{fn, arg, nullptr};
  pthread_mutex_lock(&t->mutex);
  const bool open = t->state != RunState::kFinished && t->state != RunState::kCancelled;
  if (open) {
    (t->callsTail ? t->callsTail->next : t->callsHead) = call;
    t->callsTail = call;
    pthread_cond_broadcast(&t->cond);
  }
  pthread_mutex_unlock(&t->mutex);
  if (!open) delete call;
  return open;
}

bool SleepAlertable(uint32_t timeoutMs) {
  OsThread* t = t_self;
  if (!t) {
    if (timeoutMs == kInfinite) timeoutMs = 0x7FFFFFFF;
    timespec ts{time_t(timeoutMs / 1000), long(timeoutMs % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return false;
  }
  pthread_mutex_lock(&t->mutex);
  TimedCondWait(&t->cond, &t->mutex, timeoutMs, [t] { return t->callsHead != nullptr; });
  QueuedCall* calls = TakeCalls(t);
  pthread_mutex_unlock(&t->mutex);
  const bool ran = calls != nullptr;
  while (calls) {
    QueuedCall* next = calls->next;
    calls->fn(calls->arg);
    delete calls;
    calls = next;
  }
  return ran;
}

ThreadId CurrentId() { return ThreadId(gettid()); }

void SetCurrentName(const char* name) {
  if (!name) name = "";
  strncpy(t_name, name, sizeof(t_name) - 1);
  t_name[sizeof(t_name) - 1] = 0;
  char kernel[kKernelNameLength + 1];
  strncpy(kernel, name, kKernelNameLength);
  kernel[kKernelNameLength] = 0;
  pthread_setname_np(pthread_self(), kernel);
}

bool SetKernelName(ThreadId id, const char* name) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/task/%llu/comm", static_cast<unsigned long long>(id));
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const size_t length = strnlen(name ? name : "", kKernelNameLength);
  const bool ok = write(fd, name ? name : "", length) == ssize_t(length);
  close(fd);
  return ok;
}

const char* CurrentName() { return t_name; }

// Mutex

namespace {
pthread_mutex_t* AsMutex(unsigned char* storage) {
  return reinterpret_cast<pthread_mutex_t*>(storage);
}
pthread_cond_t* AsCond(unsigned char* storage) {
  return reinterpret_cast<pthread_cond_t*>(storage);
}
}  // namespace

Mutex::Mutex(bool recursive) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(AsMutex(m_storage), &attr);
  pthread_mutexattr_destroy(&attr);
}
Mutex::~Mutex() { pthread_mutex_destroy(AsMutex(m_storage)); }
void Mutex::Lock() { pthread_mutex_lock(AsMutex(m_storage)); }
bool Mutex::TryLock() { return pthread_mutex_trylock(AsMutex(m_storage)) == 0; }
void Mutex::Unlock() { pthread_mutex_unlock(AsMutex(m_storage)); }

void SpinLock::LockSlow() {
  for (int spin = 0;; ++spin) {
    // Wait on a plain load so the line stays shared until the holder lets go.
    while (m_locked.load(std::memory_order_relaxed)) {
      if (++spin < 128) CpuRelax();
      else sched_yield();  // the holder may have been preempted
    }
    if (!m_locked.exchange(true, std::memory_order_acquire)) return;
  }
}

// Address waits

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word must be plain");

void WaitOnAddress(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeoutMs) {
  timespec rel;
  timespec* timeout = nullptr;
  if (timeoutMs != kInfinite) {
    rel.tv_sec = timeoutMs / 1000;
    rel.tv_nsec = long(timeoutMs % 1000) * 1000000L;
    timeout = &rel;
  }
  // The kernel compares the word with expected under its own lock, so a wake that
  // comes after the caller's last look is never lost.
  syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
          timeout, nullptr, 0);
}

void WakeByAddress(std::atomic<uint32_t>& word, int count) {
  if (count <= 0) return;
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
          nullptr, 0);
}

void WaitOnAddressMasked(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t mask,
                         uint32_t timeoutMs) {
  // The masked wait takes a deadline on the monotonic clock, not a span.
  timespec at;
  timespec* deadline = nullptr;
  if (timeoutMs != kInfinite) {
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += timeoutMs / 1000;
    at.tv_nsec += long(timeoutMs % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
      at.tv_nsec -= 1000000000L;
      ++at.tv_sec;
    }
    deadline = &at;
  }
  syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, expected,
          deadline, nullptr, mask ? mask : FUTEX_BITSET_MATCH_ANY);
}

int WakeByAddressMasked(std::atomic<uint32_t>& word, int count, uint32_t mask) {
  if (count <= 0 || !mask) return 0;
  const long woken = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word),
                             FUTEX_WAKE_BITSET_PRIVATE, count, nullptr, nullptr, mask);
  return woken > 0 ? int(woken) : 0;
}

int CurrentProcessor() { return sched_getcpu(); }

// Semaphore

namespace {
// A waiter that just missed a release usually sees the next one within a few
// microseconds: spinning that long is cheaper than sleeping and being woken.
constexpr int kSpinCount = 256;

static_assert(sizeof(std::atomic<int>) == sizeof(uint32_t) && std::atomic<int>::is_always_lock_free,
              "the semaphore's count is its sleepers' futex word");
std::atomic<uint32_t>& CountWord(std::atomic<int>& count) {
  return *reinterpret_cast<std::atomic<uint32_t>*>(&count);
}

int64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
}  // namespace

Semaphore::Semaphore(int initial, int maximum)
    : m_count(initial < 0 ? 0 : initial), m_maximum(maximum) {
  // The lock and condition blocks are no longer used: sleepers wait on the count.
  memset(m_mutex, 0, sizeof m_mutex);
  memset(m_cond, 0, sizeof m_cond);
}
Semaphore::~Semaphore() = default;

// The count changes by compare-and-swap only. A sleeper announces itself before its
// last look at the count, and a releaser looks for sleepers after raising it; both
// sequentially consistent, so either the sleeper sees the new count or the releaser
// sees the sleeper and wakes it. The kernel compares the word again before putting
// a sleeper to sleep, and a wake that reaches a semaphore already destroyed touches
// none of its memory, so the releaser needs no lock, and the woken none either.
bool Semaphore::Release(int count) {
  if (count <= 0) return false;
  int old = m_count.load(std::memory_order_relaxed);
  do {
    if (old > m_maximum - count) return false;
  } while (!m_count.compare_exchange_weak(old, old + count, std::memory_order_seq_cst,
                                          std::memory_order_relaxed));
  if (m_sleepers.load(std::memory_order_seq_cst) > 0) WakeByAddress(CountWord(m_count), count);
  return true;
}

bool Semaphore::TryTake() {
  int c = m_count.load(std::memory_order_seq_cst);
  while (c > 0)
    if (m_count.compare_exchange_weak(c, c - 1, std::memory_order_acquire,
                                      std::memory_order_relaxed))
      return true;
  return false;
}

bool Semaphore::TryWait() { return TryTake(); }

bool Semaphore::Wait(uint32_t timeoutMs) {
  if (TryWait()) return true;
  if (timeoutMs == 0) return false;
  for (int spin = 0; spin < kSpinCount; ++spin) {
    _mm_pause();
    if (m_count.load(std::memory_order_relaxed) > 0 && TryWait()) return true;
  }
  const int64_t deadline =
      timeoutMs == kInfinite ? 0 : MonotonicNs() + int64_t(timeoutMs) * 1000000;
  m_sleepers.fetch_add(1, std::memory_order_seq_cst);
  // Another thread may take the count between a wake-up and TryTake: then sleep
  // again until the time is up.
  bool taken = false;
  for (;;) {
    taken = TryTake();
    if (taken) break;
    uint32_t sleepMs = kInfinite;
    if (timeoutMs != kInfinite) {
      const int64_t left = deadline - MonotonicNs();
      if (left <= 0) break;
      sleepMs = uint32_t((left + 999999) / 1000000);
    }
    WaitOnAddress(CountWord(m_count), 0, sleepMs);
  }
  m_sleepers.fetch_sub(1, std::memory_order_relaxed);
  return taken;
}

Event::Event(bool manualReset, bool initiallySet) : m_manual(manualReset), m_set(initiallySet) {
  pthread_mutex_init(AsMutex(m_mutex), nullptr);
  InitMonotonicCond(AsCond(m_cond));
}
Event::~Event() {
  pthread_cond_destroy(AsCond(m_cond));
  pthread_mutex_destroy(AsMutex(m_mutex));
}
void Event::Set() {
  pthread_mutex_lock(AsMutex(m_mutex));
  m_set = true;
  if (m_manual) pthread_cond_broadcast(AsCond(m_cond));
  else pthread_cond_signal(AsCond(m_cond));
  pthread_mutex_unlock(AsMutex(m_mutex));
}
void Event::Reset() {
  pthread_mutex_lock(AsMutex(m_mutex));
  m_set = false;
  pthread_mutex_unlock(AsMutex(m_mutex));
}
bool Event::Wait(uint32_t timeoutMs) {
  pthread_mutex_lock(AsMutex(m_mutex));
  const bool set =
      TimedCondWait(AsCond(m_cond), AsMutex(m_mutex), timeoutMs, [this] { return m_set; });
  if (set && !m_manual) m_set = false;
  pthread_mutex_unlock(AsMutex(m_mutex));
  return set;
}

// Thread-local slots

int TlsAlloc() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return -1;
  return key > unsigned(INT_MAX) ? -1 : int(key);
}
void TlsFree(int slot) {
  if (slot >= 0) pthread_key_delete(pthread_key_t(slot));
}
void* TlsGet(int slot) { return slot >= 0 ? pthread_getspecific(pthread_key_t(slot)) : nullptr; }
void TlsSet(int slot, void* value) {
  if (slot >= 0) pthread_setspecific(pthread_key_t(slot), value);
}

}  // namespace platform::thread
