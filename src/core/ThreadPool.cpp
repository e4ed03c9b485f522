#include "core/ThreadPool.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <new>

#include "core/CpuClock.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/Thread.h"
#include "platform/Time.h"

ThreadPool::Runnable* const ThreadPool::kSkip =
    reinterpret_cast<ThreadPool::Runnable*>(~uintptr_t(0));

// One group's counters, a cache line pair of its own so groups never share one.
// Finishes are added in bunches (a worker counts its own and adds them when it
// turns to another group, runs dry or has counted a few dozen), so workers seldom
// write the line the waiters watch; submitters write the pending count on the
// other line. Waiters sleep on the sequence word: an addition bumps it when it
// completes the group and someone waits for that, or whenever someone waits for
// any finish; a waiter that settles the group bumps it for the others.
struct alignas(128) ThreadPool::Group {
  std::atomic<int> finished{0};
  std::atomic<int> waiters{0};     // waiting for completion
  std::atomic<int> anyWaiters{0};  // waiting for any finish
  std::atomic<uint32_t> seq{0};
  alignas(64) std::atomic<int> pending{0};
};

// A worker's own queues and the finishes it has not added to its group yet. A
// seat is the same record lent to an outside thread while it waits.
struct alignas(128) ThreadPool::Worker {
  LocalQueue queues[kPriorityCount];
  int index = 0;
  int tallyGroup = 0;
  int tallyCount = 0;
  uint32_t victim = 0;  // where the next steal starts looking
  // Most jobs the next take from another queue may bring: one after a sleep, as a
  // worker woken late would otherwise hold jobs the others are about to finish.
  int takeLimit = 1;
  // Back from a sleep since it last ran out of work.
  bool woken = false;
  std::atomic<int> seated{0};
};

struct ThreadPool::StartUp {
  platform::thread::Semaphore started{0, 0x7FFFFFFF};
};

// Beside each slot, the group of its job, so a thief can choose without touching a
// job that another thread may have run and freed meanwhile.
struct ThreadPool::LocalQueue::Ring {
  uint64_t mask;
  Ring* older;
  std::atomic<uint8_t>* groups;
  std::atomic<Runnable*> slots[1];
};

namespace {
constexpr uint32_t kWorkerStackSize = 0x20000;
constexpr uint32_t kLocalRingSize = 64;
// Most jobs a worker takes from a shared queue, or steals, at once; the rest wait in
// its own queue where others can steal them in turn.
constexpr int kMaxTake = 32;
// Outside threads that can run their group's jobs at once while they wait; more
// waiters than this take one job at a time.
constexpr int kSeats = 4;
// Finishes a worker counts before it adds them, so a steady stream of one group's
// jobs cannot keep a waiter from seeing the group complete.
constexpr int kTallyLimit = 64;
// How long an idle worker looks for work, and a waiter at the counts, before it
// sleeps: a sleep and a wake-up cost several microseconds of system calls and
// often much more before the sleeper runs again.
constexpr int64_t kIdleSpinUs = 50;
constexpr int kMaxSpinners = 2;
constexpr int64_t kWaitSpinUs = 50;
constexpr uint32_t kHelperNapMs = 1;
// An idle worker joins work others are on only when its jobs are long and there is
// enough of it. Each thread more adds cache-line trips to every job (tens of
// nanoseconds once two threads take from one queue), so shorter jobs run faster
// where they are; and a join costs some microseconds before it pays. Work nobody
// has taken for a while is joined regardless, as its taker may be blocked.
constexpr int64_t kSpreadJobNs = 100;
constexpr int64_t kSpreadUs = 8;
constexpr int64_t kStallUs = 4;
constexpr int64_t kLookUs = 2;
// What queued jobs must hold, for each thread awake on them, before one more is
// woken to join them: the woken comes tens of microseconds later on a busy
// virtual machine, and takes a processor from the threads running them.
constexpr int64_t kWakeWorthUs = 100;
// A worker woken only to watch looks at the takers' progress so often, asleep in
// between: a stall is rare, and a spin would take a processor from the takers.
constexpr uint32_t kWatchNapMs = 1;
// One job in so many is timed: a clock read costs more than a tiny job.
constexpr int kTimeEvery = 8;
// Clock reads are spaced out in spins, as they cost more than a look.
constexpr int kSpinsPerClockRead = 16;
// A waiter looks for its group's jobs every so many spins: a look reads lines the
// workers write.
constexpr int kSpinsPerLook = 16;
// A worker's bit in the masks its sleeps answer to; workers 32 apart share one.
uint32_t SleeperBit(int index) { return uint32_t(1) << (index & 31); }
thread_local ThreadPool* t_workerOf = nullptr;
thread_local ThreadPool::Worker* t_worker = nullptr;

int64_t TicksPerUs() {
  EnsureCpuClock();
  return (CpuTicksPerSecond > 0 ? CpuTicksPerSecond : 2000000000) / 1000000;
}

// Ends a spin of some microseconds.
class SpinBudget {
 public:
  explicit SpinBudget(int64_t us) {
    m_end = platform::time::ReadTsc() + uint64_t(TicksPerUs() * us);
  }
  // Pauses once; false when the time is up.
  bool Relax() {
    platform::thread::CpuRelax();
    return ++m_spins % kSpinsPerClockRead != 0 || platform::time::ReadTsc() < m_end;
  }

 private:
  uint64_t m_end;
  int m_spins = 0;
};
}  // namespace

// Shared queues

ThreadPool::JobQueue::~JobQueue() { MemoryManager::Instance().Free(ring); }

void ThreadPool::JobQueue::PushLocked(Runnable* job) {
  uint32_t next = write + 1 >= capacity ? 0 : write + 1;
  if (capacity == 0 || next == read) {
    // Full (or no storage yet): double, unwrapping the queued jobs to the front.
    const uint32_t grown = capacity ? capacity * 2 : 8;
    auto* fresh = static_cast<Runnable**>(AllocOrDie(grown * sizeof(Runnable*), 16, kMem_Thread));
    uint32_t count = 0;
    for (uint32_t i = read; i != write; i = i + 1 >= capacity ? 0 : i + 1) fresh[count++] = ring[i];
    MemoryManager::Instance().Free(ring);
    ring = fresh;
    capacity = grown;
    read = 0;
    write = count;
    next = write + 1;
  }
  ring[write] = job;
  write = next;
}

bool ThreadPool::JobQueue::PopLocked(Runnable*& job) {
  if (read == write) return false;
  job = ring[read];
  read = read + 1 >= capacity ? 0 : read + 1;
  return true;
}

// Workers' own queues

namespace {
ThreadPool::LocalQueue::Ring* NewRing(uint64_t size) {
  using Ring = ThreadPool::LocalQueue::Ring;
  const size_t slotBytes = offsetof(Ring, slots) + sizeof(Ring::slots[0]) * size_t(size);
  const size_t bytes = slotBytes + sizeof(std::atomic<uint8_t>) * size_t(size);
  auto* ring = static_cast<Ring*>(AllocOrDie(bytes, alignof(Ring), kMem_Thread));
  ring->mask = size - 1;
  ring->older = nullptr;
  ring->groups = reinterpret_cast<std::atomic<uint8_t>*>(reinterpret_cast<char*>(ring) + slotBytes);
  for (uint64_t i = 0; i < size; ++i) {
    new (&ring->slots[i]) std::atomic<ThreadPool::Runnable*>();
    new (&ring->groups[i]) std::atomic<uint8_t>(uint8_t(0));
  }
  return ring;
}
}  // namespace

ThreadPool::LocalQueue::~LocalQueue() {
  Ring* r = ring.load(std::memory_order_relaxed);
  if (r) r->older = retired;
  else r = retired;
  while (r) {
    Ring* older = r->older;
    MemoryManager::Instance().Free(r);
    r = older;
  }
}

uint32_t ThreadPool::LocalQueue::Capacity() const {
  const Ring* r = ring.load(std::memory_order_acquire);
  return r ? uint32_t(r->mask + 1) : 0;
}

void ThreadPool::LocalQueue::Push(Runnable* const* jobs, int count) {
  if (count <= 0) return;
  const uint64_t b = back.load(std::memory_order_relaxed);
  const uint64_t f = front.load(std::memory_order_acquire);
  Ring* r = ring.load(std::memory_order_relaxed);
  uint64_t size = r ? r->mask + 1 : 0;
  if (b - f + uint64_t(count) > size) {
    // Too small: a ring twice (or more) the size takes the queued jobs at the same
    // positions. Jobs a thief takes meanwhile are copied too, harmlessly: their
    // positions are behind the front by then.
    uint64_t grown = size ? size * 2 : kLocalRingSize;
    while (b - f + uint64_t(count) > grown) grown *= 2;
    Ring* fresh = NewRing(grown);
    for (uint64_t i = f; i != b; ++i) {
      fresh->slots[i & fresh->mask].store(r->slots[i & r->mask].load(std::memory_order_relaxed),
                                          std::memory_order_relaxed);
      fresh->groups[i & fresh->mask].store(r->groups[i & r->mask].load(std::memory_order_relaxed),
                                           std::memory_order_relaxed);
    }
    if (r) {
      r->older = retired;
      retired = r;
    }
    ring.store(fresh, std::memory_order_release);
    r = fresh;
  }
  for (int i = 0; i < count; ++i) {
    const uint64_t at = (b + uint64_t(i)) & r->mask;
    r->slots[at].store(jobs[i], std::memory_order_relaxed);
    r->groups[at].store(jobs[i]->m_group, std::memory_order_relaxed);
  }
  // Sequentially consistent, as the pool's look at its idle workers next relies on.
  back.store(b + uint64_t(count), std::memory_order_seq_cst);
}

int ThreadPool::LocalQueue::Take(Runnable** out, int max, int group) {
  for (;;) {
    uint64_t f = front.load(std::memory_order_acquire);
    const uint64_t b = back.load(std::memory_order_acquire);
    if (f >= b || max <= 0) return 0;
    int n = b - f < uint64_t(max) ? int(b - f) : max;
    // A ring read after back holds every position up to back; a slot the owner has
    // reused since means the front moved on, and the exchange below fails.
    const Ring* r = ring.load(std::memory_order_acquire);
    if (group != kAnyGroup) {
      int mine = 0;
      while (mine < n &&
             r->groups[(f + uint64_t(mine)) & r->mask].load(std::memory_order_relaxed) == group)
        ++mine;
      if (!mine) return 0;
      n = mine;
    }
    for (int i = 0; i < n; ++i)
      out[i] = r->slots[(f + uint64_t(i)) & r->mask].load(std::memory_order_relaxed);
    if (front.compare_exchange_weak(f, f + uint64_t(n), std::memory_order_seq_cst,
                                    std::memory_order_relaxed))
      return n;
  }
}

// Construction

ThreadPool::ThreadPool(int groupCount, int priorityIndex, const char* name) : m_name(name) {
  Init(groupCount);
  StartWorkers(2, priorityIndex);
}

ThreadPool::ThreadPool(int workerCount, Hook startHook, Hook exitHook, void* hookContext,
                       const char* name)
    : m_startHook(startHook), m_exitHook(exitHook), m_hookContext(hookContext), m_name(name) {
  Init(2);
  StartWorkers(workerCount, Thread::kDefaultPriority);
}

ThreadPool::ThreadPool(int groupCount, int workerCount, int priorityIndex, const char* name)
    : m_name(name), m_namedWorkers(true) {
  Init(groupCount);
  StartWorkers(workerCount, priorityIndex);
}

void ThreadPool::Init(int groupCount) {
  m_idleSpinUs.store(kIdleSpinUs, std::memory_order_relaxed);
  m_maxSpinners.store(kMaxSpinners, std::memory_order_relaxed);
  m_groupCount = groupCount > 0 ? groupCount : 1;
  for (JobQueue*& q : m_queues) q = new (kMem_Thread) JobQueue;
}

void ThreadPool::StartWorkers(int workerCount, int priorityIndex) {
  m_activeWorkers.store(0);
  m_startUp = new (kMem_Thread) StartUp;
  void* groups = AllocOrDie(sizeof(Group) * size_t(m_groupCount), alignof(Group), kMem_Thread);
  m_groups = static_cast<Group*>(groups);
  for (int g = 0; g < m_groupCount; ++g) new (&m_groups[g]) Group;
  if (workerCount <= 0) return;

  // Every record exists before any worker runs: workers steal from each other.
  const int records = workerCount + kSeats;
  void* local = AllocOrDie(sizeof(Worker) * size_t(records), alignof(Worker), kMem_Thread);
  m_local = static_cast<Worker*>(local);
  for (int i = 0; i < records; ++i) {
    new (&m_local[i]) Worker;
    m_local[i].index = i;
    m_local[i].victim = uint32_t(i + 1);
  }
  m_localCount = records;
  m_workerRecords = workerCount;
  void* cpus = AllocOrDie(sizeof(std::atomic<int>) * size_t(workerCount), 64, kMem_Thread);
  m_sleepCpus = static_cast<std::atomic<int>*>(cpus);
  for (int i = 0; i < workerCount; ++i) new (&m_sleepCpus[i]) std::atomic<int>(-1);
  for (int i = 0; i < workerCount; ++i) {
    auto* closure =
        new (kMem_Thread) Thread::BoundStartClosureImpl<ThreadPool>(this, &ThreadPool::WorkerMain);
    Thread* worker =
        new (kMem_TitleMisc) Thread(closure, m_namedWorkers ? m_name : nullptr, kWorkerStackSize);
    if (!worker->IsCreated()) {
      delete worker;
      break;
    }
    m_workers.Add(worker);
    worker->SetPriority(priorityIndex);
  }
  for (Thread* worker : m_workers) worker->Resume();
  if (WorkerCount() < workerCount)
    LOG_ERROR(kLogCh_Default, "ThreadPool \"%s\": only %d of %d workers started",
              m_name ? m_name : "", WorkerCount(), workerCount);
  // Every start hook has run before the pool is handed out.
  for (int i = 0; i < WorkerCount(); ++i) m_startUp->started.Wait();
}

ThreadPool::~ThreadPool() {
  if (!m_workers.IsEmpty()) {
    for (int g = 0; g < m_groupCount; ++g) WaitGroup(g);
    {
      platform::thread::LockGuard lock(m_queues[kPriorityNormal]->lock);
      for (uint32_t i = 0; i < m_workers.Count(); ++i)
        m_queues[kPriorityNormal]->PushLocked(nullptr);
      m_queued[kPriorityNormal].fetch_add(WorkerCount(), std::memory_order_seq_cst);
    }
    m_wakeSeq.fetch_add(1, std::memory_order_seq_cst);
    platform::thread::WakeByAddress(m_wakeSeq, INT_MAX);
    for (Thread* worker : m_workers) {
      worker->Wait(platform::thread::kInfinite);
      delete worker;
    }
  }
  for (int i = 0; i < m_localCount; ++i) m_local[i].~Worker();
  MemoryManager::Instance().Free(m_local);
  MemoryManager::Instance().Free(m_sleepCpus);
  for (int g = 0; g < m_groupCount; ++g) m_groups[g].~Group();
  MemoryManager::Instance().Free(m_groups);
  delete m_startUp;
  for (JobQueue* q : m_queues) delete q;
}

// Workers

ThreadPool::Worker* ThreadPool::OwnWorker() const {
  return t_workerOf == this ? t_worker : nullptr;
}

int ThreadPool::WorkerMain() {
  // Records go to workers in the order they first run; any order will do.
  Worker* self = &m_local[m_nextLocal.fetch_add(1, std::memory_order_relaxed)];
  t_workerOf = this;
  t_worker = self;
  if (m_startHook) m_startHook(this, m_hookContext);
  m_startUp->started.Release();
  WorkerLoop(*self);
  if (m_exitHook) m_exitHook(this, m_hookContext);
  t_workerOf = nullptr;
  t_worker = nullptr;
  return 0;
}

void ThreadPool::WorkerLoop(Worker& self) {
  m_activeWorkers.fetch_add(1);
  int sinceTimed = kTimeEvery;
  for (;;) {
    Runnable* job = Take(&self, kPriorityNormal, true);
    if (job == kSkip) {
      // The first job after a pause is timed, so a few long ones are soon known.
      sinceTimed = kTimeEvery;
      // Whoever waits on our groups hears of our finishes before we look away.
      Flush(self);
      IdleUntilWork(self);
      continue;
    }
    if (!job) break;
    // Read before Run: the job may be handed back or freed by the time Run returns.
    const int group = job->m_group;
    if (self.tallyCount && self.tallyGroup != group) Flush(self);
    RunTimed(job, sinceTimed);
    self.tallyGroup = group;
    if (++self.tallyCount >= kTallyLimit) Flush(self);
  }
  Flush(self);
  m_activeWorkers.fetch_sub(1);
}

ThreadPool::Runnable* ThreadPool::Take(Worker* self, int lowestPriority, bool mayStop) {
  Runnable* found[kMaxTake];
  for (int q = kPriorityCount - 1; q >= lowestPriority; --q) {
    if (self && self->queues[q].Take(found, 1)) {
      CountLocal(q, -1);
      return found[0];
    }
    // The search may take a lock or be preempted: waiters hear of our finishes first.
    if (self && self->tallyCount) Flush(*self);
    const int most = self ? self->takeLimit : 1;
    int n = 0;
    if (m_queued[q].load(std::memory_order_relaxed) > 0) {
      bool stop = false;
      n = TakeShared(q, found, most, mayStop, &stop);
      if (stop) return nullptr;
    }
    // Most takes find no high-priority job anywhere: the count spares them a look at
    // every other queue, whose lines their owners are busy writing.
    if (!n && (q == kPriorityNormal || m_localHigh.load(std::memory_order_seq_cst) > 0))
      n = Steal(self, q, found, most);
    if (!n) continue;
    if (self && self->takeLimit < kMaxTake) self->takeLimit *= 2;
    // Woken workers wake more only while they find more than they take. What is
    // left too little to pay for one more thread wakes one only to watch, unless
    // one does: it would come to find the jobs gone, but a taker may block on one.
    const int64_t left = int64_t(n - 1) + m_queued[q].load(std::memory_order_relaxed);
    if (n > 1) {
      // Kept where other threads can still steal them: a job of ours may wait for one.
      CountLocal(q, n - 1);
      self->queues[q].Push(found + 1, n - 1);
    }
    if (left > 0) {
      if (WorthWaking(left)) WakeWorkers();
      else if (m_watchers.load(std::memory_order_seq_cst) == 0) WakeWorkers(true);
    }
    return found[0];
  }
  return kSkip;
}

int ThreadPool::TakeShared(int priority, Runnable** out, int max, bool mayStop, bool* stop) {
  JobQueue* queue = m_queues[priority];
  int n = 0;
  platform::thread::LockGuard lock(queue->lock);
  const int queued = m_queued[priority].load(std::memory_order_relaxed);
  // A share of what is queued, so the first worker awake does not take it all;
  // the most when the jobs are too short for the others to join.
  int want = WorthSpreading(queued) ? queued / (2 * (AwakeWorkers() + 1)) : max;
  if (want < 1) want = 1;
  if (want > max) want = max;
  int popped = 0;
  Runnable* entry;
  while (n < want && queue->PopLocked(entry)) {
    ++popped;
    if (entry == kSkip) continue;
    if (!entry) {
      // A stop entry ends a worker's loop when it is all it found; otherwise it
      // stays for one, and a helper that found nothing else gives up.
      if (n == 0) *stop = true;
      if (n != 0 || !mayStop) {
        queue->PushLocked(nullptr);
        --popped;
      }
      break;
    }
    out[n++] = entry;
  }
  m_queued[priority].fetch_sub(popped, std::memory_order_seq_cst);
  m_sharedTaken.fetch_add(uint64_t(popped), std::memory_order_relaxed);
  return n;
}

int ThreadPool::Steal(Worker* self, int priority, Runnable** out, int max, int group) {
  if (m_localCount <= 0) return 0;
  // Outside threads start where their last look ended, so they do not all pick on one.
  static thread_local uint32_t t_nextVictim = 0;
  const uint32_t start = self ? self->victim : t_nextVictim++;
  for (int i = 0; i < m_localCount; ++i) {
    Worker& victim = m_local[(start + uint32_t(i)) % uint32_t(m_localCount)];
    if (&victim == self) continue;
    LocalQueue& q = victim.queues[priority];
    const uint64_t f = q.front.load(std::memory_order_relaxed);
    const uint64_t b = q.back.load(std::memory_order_relaxed);
    if (f >= b) continue;
    // Half of what it holds, so the work spreads in a few steals.
    int want = int((b - f + 1) / 2);
    if (want > max) want = max;
    const int n = q.Take(out, want, group);
    if (n) {
      CountLocal(priority, -n);
      if (self) self->victim = uint32_t(victim.index);
      return n;
    }
  }
  return 0;
}

bool ThreadPool::HasWork(int lowestPriority) const {
  for (int q = kPriorityCount - 1; q >= lowestPriority; --q) {
    if (m_queued[q].load(std::memory_order_seq_cst) > 0) return true;
    for (int i = 0; i < m_localCount; ++i)
      if (!m_local[i].queues[q].LooksEmpty()) return true;
  }
  return false;
}

int64_t ThreadPool::QueuedJobs() const {
  int64_t queued = 0;
  for (int q = 0; q < kPriorityCount; ++q) {
    queued += m_queued[q].load(std::memory_order_seq_cst);
    for (int i = 0; i < m_localCount; ++i) {
      const LocalQueue& local = m_local[i].queues[q];
      const uint64_t f = local.front.load(std::memory_order_seq_cst);
      const uint64_t b = local.back.load(std::memory_order_seq_cst);
      if (b > f) queued += int64_t(b - f);
    }
  }
  return queued;
}

uint64_t ThreadPool::Progress() const {
  uint64_t taken = m_sharedTaken.load(std::memory_order_relaxed);
  for (int i = 0; i < m_localCount; ++i)
    for (const LocalQueue& local : m_local[i].queues)
      taken += local.front.load(std::memory_order_relaxed);
  return taken;
}

bool ThreadPool::WorthSpreading(int64_t count) const {
  const int64_t each = m_jobTicks.load(std::memory_order_relaxed);
  return each * 1000 >= kSpreadJobNs * TicksPerUs() && count * each >= kSpreadUs * TicksPerUs();
}

bool ThreadPool::WorthWaking(int64_t count) const {
  const int64_t each = m_jobTicks.load(std::memory_order_relaxed);
  // Jobs of unknown cost may need every worker at once.
  if (each == 0) return true;
  return count * each >= kWakeWorthUs * TicksPerUs() * (AwakeWorkers() + 1);
}

void ThreadPool::RunTimed(Runnable* job, int& sinceTimed) {
  if (++sinceTimed < kTimeEvery) {
    job->Run(this);
    return;
  }
  sinceTimed = 0;
  // Only the job itself is timed: what a take costs depends on how many take, and
  // counting it would make tiny jobs look worth spreading once they were spread.
  const uint64_t start = platform::time::ReadTsc();
  job->Run(this);
  uint64_t each = platform::time::ReadTsc() - start;
  if (each > UINT32_MAX) each = UINT32_MAX;
  // Quick to fall, slow to rise: a job that was preempted says little about the rest.
  const uint32_t old = m_jobTicks.load(std::memory_order_relaxed);
  const uint32_t blend = each < old ? uint32_t((uint64_t(old) + each) / 2)
                                    : uint32_t((uint64_t(old) * 7 + each + 7) / 8);
  // Written only on a real change: every idle worker reads the line.
  const uint32_t diff = blend > old ? blend - old : old - blend;
  if (diff > old / 8) m_jobTicks.store(blend, std::memory_order_relaxed);
}

bool ThreadPool::ShouldJoin(int64_t queued, bool sharedOnly, uint64_t& progress, uint64_t& since) {
  if (WorthSpreading(queued)) return true;
  const uint64_t now = platform::time::ReadTsc();
  const uint64_t taken = sharedOnly ? m_sharedTaken.load(std::memory_order_relaxed) : Progress();
  if (!since || taken != progress) {
    progress = taken;
    since = now;
    return false;
  }
  return int64_t(now - since) >= kStallUs * TicksPerUs();
}

void ThreadPool::IdleUntilWork(Worker& self) {
  // A worker woken from a sleep often took the processor of the thread that woke
  // it, which then waits for it to give the processor back: it goes first.
  if (self.woken) {
    self.woken = false;
    platform::time::YieldThread();
  }
  // Counted as idle before the look: a submitter that pushes after the look sees
  // the count and bumps the word we watch, one that pushed before it is seen by
  // the look.
  m_idle.fetch_add(1, std::memory_order_seq_cst);
  uint32_t seen = m_wakeSeq.load(std::memory_order_seq_cst);
  // A worker woken from a sleep first weighs the work like a spinner: it was woken
  // so that someone would, not because the work needs one more thread.
  bool roused = false;
  for (bool slept = false; slept || !HasWork(kPriorityNormal);) {
    bool join = false;
    // A few spin, the rest sleep at once: on a busy machine every spinner takes
    // time from a thread with work, and the spinners pass on what they cannot run.
    // A roused worker spins past the cap: work is on its way to it.
    const int64_t spinUs = m_idleSpinUs.load(std::memory_order_relaxed);
    const int maxSpinners = m_maxSpinners.load(std::memory_order_relaxed);
    if (m_spinners.fetch_add(1, std::memory_order_relaxed) < maxSpinners || roused) {
      SpinBudget spin(spinUs);
      uint64_t progress = 0;
      uint64_t since = 0;
      uint64_t nextLook = 0;
      const uint64_t lookTicks = uint64_t(kLookUs * TicksPerUs());
      // The spin ends after so long without work in sight. Work that others are
      // taking is watched on, and joined as soon as they stop, since a taker may
      // block on a job queued behind it.
      while (!join && spin.Relax()) {
        // A look reads lines the busy threads write, costing each of them a miss:
        // not more often than every few microseconds, and the spinners together
        // as often as one would.
        const uint64_t tick = platform::time::ReadTsc();
        if (tick < nextLook && !roused) continue;
        int spinners = m_spinners.load(std::memory_order_relaxed);
        spinners = spinners < 1 ? 1 : spinners > maxSpinners ? maxSpinners : spinners;
        nextLook = tick + lookTicks * uint64_t(spinners);
        slept = false;
        if (m_rousing.load(std::memory_order_relaxed) > 0) PassRouse(INT_MAX);
        const uint32_t now = m_wakeSeq.load(std::memory_order_seq_cst);
        // While the shared queues hold jobs, their counts tell enough: the lines
        // of the takers' own queues are left alone.
        int64_t queued = m_queued[kPriorityHigh].load(std::memory_order_seq_cst) +
                         m_queued[kPriorityNormal].load(std::memory_order_seq_cst);
        const bool sharedOnly = queued > 0;
        if (!sharedOnly) queued = QueuedJobs();
        if (queued <= 0) {
          // Taken already; the same handshake as above for what comes next.
          seen = now;
          since = 0;
          continue;
        }
        join = roused || ShouldJoin(queued, sharedOnly, progress, since);
        spin = SpinBudget(spinUs);
      }
    } else if (slept) {
      join = true;
    }
    m_spinners.fetch_sub(1, std::memory_order_seq_cst);
    if (join) break;
    // The same handshake again for the sleep: bumped after we counted ourselves
    // asleep, the word no longer holds seen and the wait returns at once.
    // A new sleeper reopens the wake-up gate, so a submit after its look wakes it.
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    m_waking.store(0, std::memory_order_seq_cst);
    if (m_rousing.load(std::memory_order_seq_cst) > 0) PassRouse(INT_MAX);
    if (m_wakeSeq.load(std::memory_order_seq_cst) == seen && !HasWork(kPriorityNormal)) {
      m_activeWorkers.fetch_sub(1);
      std::atomic<int>& sleepCpu = m_sleepCpus[self.index];
      sleepCpu.store(platform::thread::CurrentProcessor(), std::memory_order_relaxed);
      platform::thread::WaitOnAddressMasked(m_wakeSeq, seen, SleeperBit(self.index));
      sleepCpu.store(-1, std::memory_order_relaxed);
      // Counted before the gate reopens, so the takes meanwhile wake no more.
      const bool watch = m_watchOnly.load(std::memory_order_relaxed) &&
                         m_watchOnly.exchange(false, std::memory_order_relaxed);
      if (watch) m_watchers.fetch_add(1, std::memory_order_seq_cst);
      m_waking.store(0, std::memory_order_seq_cst);
      roused = TakeRouse();
      // Still counted asleep while it watches, so a submit meanwhile wakes a
      // worker to join its work.
      if (watch) {
        join = !roused && WatchForStall(self, roused);
        m_watchers.fetch_sub(1, std::memory_order_seq_cst);
      }
      self.takeLimit = 1;
      self.woken = true;
      m_activeWorkers.fetch_add(1);
      slept = true;
      seen = m_wakeSeq.load(std::memory_order_seq_cst);
    }
    m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
    // Work seen instead of a sleep is joined: the spin weighed it long enough.
    if (join || !slept) break;
  }
  m_idle.fetch_sub(1, std::memory_order_seq_cst);
}

bool ThreadPool::WatchForStall(Worker& self, bool& roused) {
  uint64_t progress = Progress();
  for (;;) {
    const uint32_t word = m_wakeSeq.load(std::memory_order_seq_cst);
    if (QueuedJobs() <= 0) return false;
    std::atomic<int>& sleepCpu = m_sleepCpus[self.index];
    sleepCpu.store(platform::thread::CurrentProcessor(), std::memory_order_relaxed);
    platform::thread::WaitOnAddressMasked(m_wakeSeq, word, SleeperBit(self.index), kWatchNapMs);
    sleepCpu.store(-1, std::memory_order_relaxed);
    // A wake-up meant for a sleeper may have come here: the gate reopens.
    m_waking.store(0, std::memory_order_seq_cst);
    if (m_wakeSeq.load(std::memory_order_seq_cst) != word) {
      roused = TakeRouse();
      return false;
    }
    const uint64_t now = Progress();
    if (now == progress) return QueuedJobs() > 0;
    progress = now;
  }
}

void ThreadPool::WakeWorkers(bool watch) {
  // The push before was sequentially consistent: with the idle worker's
  // count-then-look (see IdleUntilWork), one of the two sees the other.
  const int idle = m_idle.load(std::memory_order_seq_cst);
  if (idle <= 0) return;
  // A spinner looks at the queues every few microseconds and weighs what it finds; a
  // word bumped for it would only pull its line from the busy threads at each push.
  if (idle > m_sleepers.load(std::memory_order_seq_cst)) return;
  m_wakeSeq.fetch_add(1, std::memory_order_seq_cst);
  // Read after the bump: a worker counted asleep after this read sees the new word.
  if (m_sleepers.load(std::memory_order_seq_cst) <= 0) return;
  // One sleeper at a time: until it runs, more calls would only wake the same
  // sleepers; once it runs it weighs the work like a spinner, joining it or
  // passing it on. Every wake-up is a system call the submitter pays.
  if (m_waking.exchange(1, std::memory_order_seq_cst) != 0) return;
  if (watch != m_watchOnly.load(std::memory_order_relaxed))
    m_watchOnly.store(watch, std::memory_order_relaxed);
  WakeSleepers(1);
}

void ThreadPool::WakeSleepers(int count) {
  // The kernel wakes a sleeper on its last processor when that one is idle,
  // and otherwise often on the waker's: there it takes the processor from the
  // waker, which waits for it to give way, and its last processor is then the
  // waker's again. Sleepers elsewhere are asked first.
  const int here = platform::thread::CurrentProcessor();
  uint32_t mask = 0;
  uint64_t taken = 0;
  for (int i = 0, picked = 0; i < m_workerRecords && picked < count; ++i) {
    int cpu = m_sleepCpus[i].load(std::memory_order_relaxed);
    if (cpu < 0 || cpu == here) continue;
    // One a processor: two woken on one would take turns.
    if (cpu < 64 && (taken & (uint64_t(1) << cpu))) continue;
    // Claimed, so the next waker does not ask for it again before it runs.
    if (!m_sleepCpus[i].compare_exchange_strong(cpu, -1, std::memory_order_relaxed)) continue;
    if (cpu < 64) taken |= uint64_t(1) << cpu;
    mask |= SleeperBit(i);
    ++picked;
  }
  const int woken = mask ? platform::thread::WakeByAddressMasked(m_wakeSeq, count, mask) : 0;
  if (woken < count) platform::thread::WakeByAddress(m_wakeSeq, count - woken);
}

int ThreadPool::MarkRoused(int count) {
  if (m_workers.IsEmpty() || count <= 0) return 0;
  if (count > WorkerCount()) count = WorkerCount();
  const int sleepers = m_sleepers.load(std::memory_order_seq_cst);
  // Those not asleep look anyway, and so will those a rouse is waking.
  int coming = m_roused.load(std::memory_order_relaxed);
  if (coming > sleepers) coming = sleepers;
  const int want = count - (WorkerCount() - sleepers) - coming;
  if (want <= 0) return 0;
  m_roused.fetch_add(want, std::memory_order_relaxed);
  return want;
}

int ThreadPool::RouseNow(int count) {
  const int want = MarkRoused(count);
  if (want <= 0) return 0;
  m_rousing.fetch_add(want, std::memory_order_seq_cst);
  PassRouse(want);
  return want;
}

int ThreadPool::Rouse(int count) {
  const int want = MarkRoused(count);
  if (want <= 0) return 0;
  m_rousing.fetch_add(want, std::memory_order_seq_cst);
  // A spinner wakes them at its next look, or before it sleeps (it stops
  // counting itself a spinner, then looks): a wake-up costs the submitter
  // several microseconds. Without one, the first woken from here wakes the
  // rest; none from here while a wake-up is on its way already.
  if (m_spinners.load(std::memory_order_seq_cst) > 0) return want;
  if (m_waking.exchange(1, std::memory_order_seq_cst) == 0) PassRouse(1);
  return want;
}

void ThreadPool::PassRouse(int most) {
  int left = m_rousing.load(std::memory_order_seq_cst);
  int n = 0;
  do {
    if (left <= 0) return;
    n = left < most ? left : most;
  } while (!m_rousing.compare_exchange_weak(left, left - n, std::memory_order_seq_cst));
  m_wakeSeq.fetch_add(1, std::memory_order_seq_cst);
  WakeSleepers(n);
}

bool ThreadPool::TakeRouse() {
  if (m_rousing.load(std::memory_order_seq_cst) > 0) PassRouse(INT_MAX);
  // Whoever wakes takes a mark, so none outlives the wake-ups it stood for.
  int marks = m_roused.load(std::memory_order_relaxed);
  while (marks > 0)
    if (m_roused.compare_exchange_weak(marks, marks - 1, std::memory_order_relaxed)) return true;
  return false;
}

void ThreadPool::Enqueue(int priority, int count, Runnable* const* jobs) {
  if (Worker* self = OwnWorker()) {
    CountLocal(priority, count);
    self->queues[priority].Push(jobs, count);
    WakeWorkers();
    return;
  }
  {
    JobQueue* queue = m_queues[priority];
    platform::thread::LockGuard lock(queue->lock);
    for (int i = 0; i < count; ++i) queue->PushLocked(jobs[i]);
    m_queued[priority].fetch_add(count, std::memory_order_seq_cst);
  }
  WakeWorkers();
}

int ThreadPool::AwakeWorkers() const {
  // Sleepers get their share once they are woken; sharing with them beforehand only
  // makes the shares small and the lock rounds many.
  const int awake = m_activeWorkers.load(std::memory_order_relaxed);
  return awake < 1 ? 1 : awake > m_workerRecords ? m_workerRecords : awake;
}

void ThreadPool::CountLocal(int priority, int delta) {
  // Raised before the jobs show and lowered after they left, so it never says none
  // while one is there.
  if (priority == kPriorityHigh) m_localHigh.fetch_add(delta, std::memory_order_seq_cst);
}

void ThreadPool::Publish(int group, int count) {
  Group& g = m_groups[group];
  // Pairs with the waiter's count-then-look: one of the two sees the other.
  const int finished = g.finished.fetch_add(count, std::memory_order_seq_cst) + count;
  if (g.anyWaiters.load(std::memory_order_seq_cst) > 0 ||
      (g.waiters.load(std::memory_order_seq_cst) > 0 &&
       finished == g.pending.load(std::memory_order_seq_cst))) {
    g.seq.fetch_add(1, std::memory_order_seq_cst);
    platform::thread::WakeByAddress(g.seq, INT_MAX);
  }
}

void ThreadPool::Flush(Worker& self) {
  if (!self.tallyCount) return;
  Publish(self.tallyGroup, self.tallyCount);
  self.tallyCount = 0;
}

void ThreadPool::RunCounted(Runnable* job) {
  const int group = job->m_group;
  job->Run(this);
  Publish(group, 1);
}

// Submitting

void ThreadPool::SetIdleSpin(int64_t us, int spinners) {
  m_idleSpinUs.store(us < 0 ? 0 : us, std::memory_order_relaxed);
  m_maxSpinners.store(spinners < 0 ? 0 : spinners, std::memory_order_relaxed);
}

void ThreadPool::Submit(Runnable* job) {
  if (m_workers.IsEmpty()) {
    job->Run(this);
    return;
  }
  if (job->m_group >= m_groupCount) {
    LOG_ERROR(kLogCh_Default, "ThreadPool \"%s\": job group %d out of %d, run in group 0",
              m_name ? m_name : "", job->m_group, m_groupCount);
    job->m_group = 0;
  }
  const int priority =
      job->m_priority >= kPriorityCount ? int(kPriorityHigh) : int(job->m_priority);
  m_groups[job->m_group].pending.fetch_add(1, std::memory_order_seq_cst);
  Enqueue(priority, 1, &job);
}

void ThreadPool::SubmitBatch(int count, Runnable* const* jobs) {
  if (count <= 0) return;
  if (m_workers.IsEmpty()) {
    for (int i = 0; i < count; ++i) jobs[i]->Run(this);
    return;
  }
  if (count == 1) return Submit(jobs[0]);
  uint8_t group = jobs[0]->m_group;
  if (group >= m_groupCount) {
    LOG_ERROR(kLogCh_Default, "ThreadPool \"%s\": job group %d out of %d, run in group 0",
              m_name ? m_name : "", group, m_groupCount);
    group = 0;
  }
  const uint8_t priority =
      jobs[0]->m_priority >= kPriorityCount ? uint8_t(kPriorityHigh) : jobs[0]->m_priority;
  // Every job is counted in the batch's group, so it must also finish there.
  for (int i = 0; i < count; ++i) {
    jobs[i]->m_group = group;
    jobs[i]->m_priority = priority;
  }
  m_groups[group].pending.fetch_add(count, std::memory_order_seq_cst);
  Enqueue(priority, count, jobs);
}

bool ThreadPool::RunOne(int lowestPriority) {
  if (m_workers.IsEmpty()) return false;
  if (lowestPriority < 0) lowestPriority = 0;
  Worker* self = OwnWorker();
  // A helping worker's counted finishes may be what its caller waits for.
  if (self) Flush(*self);
  Runnable* job = Take(self, lowestPriority, false);
  if (!job || job == kSkip) return false;
  RunCounted(job);
  return true;
}

// Waiting

bool ThreadPool::TrySettle(int group) {
  Group& g = m_groups[group];
  const int p = g.pending.load(std::memory_order_seq_cst);
  if (p == 0) return true;
  // Look before exchanging: a failed exchange still takes the line from the workers.
  if (g.finished.load(std::memory_order_seq_cst) != p) return false;
  int expected = p;
  if (!g.finished.compare_exchange_strong(expected, 0, std::memory_order_seq_cst)) return false;
  g.pending.fetch_sub(p, std::memory_order_seq_cst);
  // Others waiting saw finished reset before pending went down, and sleep: wake them.
  if (g.waiters.load(std::memory_order_seq_cst) > 0 ||
      g.anyWaiters.load(std::memory_order_seq_cst) > 0) {
    g.seq.fetch_add(1, std::memory_order_seq_cst);
    platform::thread::WakeByAddress(g.seq, INT_MAX);
  }
  return true;
}

bool ThreadPool::BlockOnGroup(int group, bool untilComplete, int helpPriority) {
  Group& g = m_groups[group];
  const int seenFinished = g.finished.load(std::memory_order_seq_cst);
  auto progressed = [&] {
    return !untilComplete && g.finished.load(std::memory_order_seq_cst) != seenFinished;
  };
  // Watch the counts first: most groups complete within a few microseconds.
  SpinBudget spin(kWaitSpinUs);
  do {
    if (TrySettle(group)) return true;
    if (progressed()) return TrySettle(group);
    // A helper would rather run queued work than watch.
    if (helpPriority < kPriorityCount && HasWork(helpPriority)) return false;
  } while (spin.Relax());
  std::atomic<int>& waiters = untilComplete ? g.waiters : g.anyWaiters;
  const bool helping = helpPriority < kPriorityCount;
  for (;;) {
    waiters.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t seen = g.seq.load(std::memory_order_seq_cst);
    const bool complete = TrySettle(group);
    // A submit wakes only idle workers, not helpers asleep on a group: a helper
    // naps, so work queued while every worker helps is never left to nobody.
    if (!complete && !progressed() && !(helping && HasWork(helpPriority)))
      platform::thread::WaitOnAddress(g.seq, seen,
                                      helping ? kHelperNapMs : platform::thread::kInfinite);
    waiters.fetch_sub(1, std::memory_order_seq_cst);
    if (complete) return true;
    if (!untilComplete) return TrySettle(group);
  }
}

void ThreadPool::WaitGroup(int group) {
  if (m_workers.IsEmpty() || group < 0 || group >= m_groupCount) return;
  if (OwnWorker()) {
    // Blocking here could leave the very jobs we wait for queued with no worker free.
    HelpUntilGroupDone(group, kPriorityNormal);
    return;
  }
  // Run what of the group waits in the shared queues: it is ours to wait for anyway,
  // and this thread is running now, while a worker may first have to be woken.
  if (Worker* seat = ClaimSeat()) {
    WaitGroupInSeat(*seat, group);
    LeaveSeat(seat);
  } else {
    for (int q = kPriorityCount - 1; q >= 0; --q) {
      Runnable* job;
      while (m_queued[q].load(std::memory_order_relaxed) > 0 && TakeSharedOf(q, group, &job, 1))
        RunCounted(job);
    }
  }
  BlockOnGroup(group, true, kPriorityCount);
}

int ThreadPool::TakeSharedOf(int priority, int group, Runnable** out, int max) {
  JobQueue* queue = m_queues[priority];
  platform::thread::LockGuard lock(queue->lock);
  int n = 0;
  while (n < max && queue->read != queue->write) {
    Runnable* job = queue->ring[queue->read];
    if (!job || job == kSkip || job->m_group != group) break;
    queue->PopLocked(job);
    out[n++] = job;
  }
  if (n) {
    m_queued[priority].fetch_sub(n, std::memory_order_seq_cst);
    m_sharedTaken.fetch_add(uint64_t(n), std::memory_order_relaxed);
  }
  return n;
}

ThreadPool::Worker* ThreadPool::ClaimSeat() {
  for (int i = m_workerRecords; i < m_localCount; ++i) {
    std::atomic<int>& seated = m_local[i].seated;
    if (!seated.load(std::memory_order_relaxed) && !seated.exchange(1, std::memory_order_acquire))
      return &m_local[i];
  }
  return nullptr;
}

void ThreadPool::LeaveSeat(Worker* seat) { seat->seated.store(0, std::memory_order_release); }

int ThreadPool::RunGroupInSeat(Worker& seat, int group) {
  Runnable* found[kMaxTake];
  int ran = 0;
  int sinceTimed = kTimeEvery;
  for (;;) {
    // Only our group's jobs enter the seat's queues.
    int n = 0;
    for (int q = kPriorityCount - 1; q >= 0 && !n; --q)
      if ((n = seat.queues[q].Take(found, 1)) != 0) CountLocal(q, -1);
    if (!n) {
      // Between helpings the waiters on the group hear of what we ran.
      Flush(seat);
      for (int q = kPriorityCount - 1; q >= 0 && !n; --q) {
        const int queued = m_queued[q].load(std::memory_order_relaxed);
        if (queued > 0) {
          // A share, so the workers get some while we run ours (all we can hold
          // when the jobs are too short for them to join); the rest stay where
          // workers can steal them, as one of them may wait for another.
          int want = WorthSpreading(queued) ? queued / (2 * (AwakeWorkers() + 1)) : kMaxTake;
          want = want < 1 ? 1 : want > kMaxTake ? kMaxTake : want;
          n = TakeSharedOf(q, group, found, want);
        }
        // A worker that holds our jobs may be busy or descheduled.
        if (!n && (q == kPriorityNormal || m_localHigh.load(std::memory_order_seq_cst) > 0))
          n = Steal(&seat, q, found, kMaxTake, group);
        if (n > 1) {
          CountLocal(q, n - 1);
          seat.queues[q].Push(found + 1, n - 1);
          WakeWorkers();
          n = 1;
        }
      }
      if (!n) break;
    }
    RunTimed(found[0], sinceTimed);
    ++ran;
    seat.tallyGroup = group;
    if (++seat.tallyCount >= kTallyLimit) Flush(seat);
  }
  Flush(seat);
  return ran;
}

void ThreadPool::WaitGroupInSeat(Worker& seat, int group) {
  // Watch the counts, looking for more of the group now and then, until the spin
  // runs out without progress; the seat is then given up for the sleep.
  SpinBudget spin(kWaitSpinUs);
  for (int round = 0;; ++round) {
    if (round % kSpinsPerLook == 0 && RunGroupInSeat(seat, group) > 0)
      spin = SpinBudget(kWaitSpinUs);
    if (TrySettle(group) || !spin.Relax()) return;
  }
}

bool ThreadPool::TryCompleteGroup(int group) {
  if (m_workers.IsEmpty() || group < 0 || group >= m_groupCount) return true;
  if (Worker* self = OwnWorker()) Flush(*self);
  return BlockOnGroup(group, false, kPriorityCount);
}

void ThreadPool::HelpUntilGroupDone(int group, int lowestPriority) {
  if (m_workers.IsEmpty() || group < 0 || group >= m_groupCount) return;
  if (Worker* self = OwnWorker()) Flush(*self);
  for (;;) {
    if (TrySettle(group)) return;
    if (RunOne(lowestPriority)) continue;
    if (BlockOnGroup(group, false, lowestPriority < 0 ? 0 : lowestPriority)) return;
  }
}

int ThreadPool::PendingCount(int group) const {
  return m_groups[group].pending.load(std::memory_order_acquire);
}

int ThreadPool::FinishedCount(int group) const {
  return m_groups[group].finished.load(std::memory_order_acquire);
}
