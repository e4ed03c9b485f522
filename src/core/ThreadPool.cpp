#include "core/ThreadPool.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/Thread.h"

ThreadPool::Runnable* const ThreadPool::kSkip =
    reinterpret_cast<ThreadPool::Runnable*>(~uintptr_t(0));

// One group's counters, a cache line pair of its own so groups never share one.
// Workers touch the finished count on every job, submitters the pending count:
// each side gets a cache line of its own.
// Waiters sleep on a condition rather than taking one wake-up a job: a waiter that
// took the others' wake-ups left them asleep on a group it had just completed.
// Counters are settled only under the lock, so no waiter sees them half reset.
// A job wakes waiters for completion only when it finishes the group, and waiters
// for any finish after every job; a waiter that settles the group wakes the rest.
struct alignas(128) ThreadPool::Group {
  std::atomic<int> finished{0};
  std::atomic<int> waiters{0};     // waiting for completion
  std::atomic<int> anyWaiters{0};  // waiting for any finish
  alignas(64) std::atomic<int> pending{0};
  std::mutex lock;
  std::condition_variable changed;
  uint32_t finishes = 0;  // under the lock: bumped by every job that finds a waiter
};

struct ThreadPool::StartUp {
  platform::thread::Semaphore started{0, 0x7FFFFFFF};
};

namespace {
constexpr uint32_t kWorkerStackSize = 0x20000;
// How long a group waiter watches the counts before it sleeps (a few tens of microseconds).
constexpr int kWaitSpin = 4000;
// Pauses between two looks at the counts at most, once the first looks failed.
constexpr int kWaitStepMax = 32;
thread_local ThreadPool* t_workerOf = nullptr;
}  // namespace

// Queues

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

void ThreadPool::Init(int groupCount) {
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

  for (int i = 0; i < workerCount; ++i) {
    auto* closure =
        new (kMem_Thread) Thread::BoundStartClosureImpl<ThreadPool>(this, &ThreadPool::WorkerMain);
    Thread* worker = new (kMem_TitleMisc) Thread(closure, nullptr, kWorkerStackSize);
    if (!worker->IsCreated()) {
      delete worker;
      break;
    }
    m_workers.Add(worker);
    worker->SetPriority(priorityIndex);
    worker->Resume();
  }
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
    }
    m_work.Release(WorkerCount());
    for (Thread* worker : m_workers) {
      worker->Wait(platform::thread::kInfinite);
      delete worker;
    }
  }
  for (int g = 0; g < m_groupCount; ++g) m_groups[g].~Group();
  MemoryManager::Instance().Free(m_groups);
  delete m_startUp;
  for (JobQueue* q : m_queues) delete q;
}

// Workers

int ThreadPool::WorkerMain() {
  t_workerOf = this;
  if (m_startHook) m_startHook(this, m_hookContext);
  m_startUp->started.Release();
  WorkerLoop();
  if (m_exitHook) m_exitHook(this, m_hookContext);
  t_workerOf = nullptr;
  return 0;
}

void ThreadPool::WorkerLoop() {
  m_activeWorkers.fetch_add(1);
  for (;;) {
    Runnable* job = kSkip;
    for (int q = kPriorityCount - 1; q >= 0 && job == kSkip; --q) {
      platform::thread::LockGuard lock(m_queues[q]->lock);
      Runnable* entry;
      while (m_queues[q]->PopLocked(entry)) {
        if (entry != kSkip) {
          job = entry;
          break;
        }
      }
    }
    if (job == kSkip) {
      // The work signal may run ahead of the queues; an empty look just waits again.
      m_activeWorkers.fetch_sub(1);
      m_work.Wait();
      m_activeWorkers.fetch_add(1);
      continue;
    }
    if (!job) break;
    // Take this job's wake-up too when it is there, so idle workers do not spin
    // through signals of jobs that already ran.
    m_work.TryWait();
    RunJob(job);
  }
  m_activeWorkers.fetch_sub(1);
}

void ThreadPool::RunJob(Runnable* job) {
  // Read before Run: the job may be handed back or freed by the time Run returns.
  Group& g = m_groups[job->m_group];
  job->Run(this);
  // Pairs with the waiter's count-then-check: one of the two sees the other.
  const int finished = g.finished.fetch_add(1, std::memory_order_seq_cst) + 1;
  if (g.anyWaiters.load(std::memory_order_seq_cst) > 0 ||
      (g.waiters.load(std::memory_order_seq_cst) > 0 &&
       finished == g.pending.load(std::memory_order_seq_cst))) {
    {
      std::lock_guard<std::mutex> lock(g.lock);
      ++g.finishes;
    }
    g.changed.notify_all();
  }
}

bool ThreadPool::IsOwnWorker() const { return t_workerOf == this; }

// Submitting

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
  m_groups[job->m_group].pending.fetch_add(1, std::memory_order_acq_rel);
  {
    platform::thread::LockGuard lock(m_queues[priority]->lock);
    m_queues[priority]->PushLocked(job);
  }
  m_work.Release();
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
  m_groups[group].pending.fetch_add(count, std::memory_order_acq_rel);
  {
    platform::thread::LockGuard lock(m_queues[priority]->lock);
    for (int i = 0; i < count; ++i) m_queues[priority]->PushLocked(jobs[i]);
  }
  m_work.Release(count);
}

bool ThreadPool::RunOne(int lowestPriority) {
  if (lowestPriority < 0) lowestPriority = 0;
  for (int q = kPriorityCount - 1; q >= lowestPriority; --q) {
    JobQueue* queue = m_queues[q];
    Runnable* job = kSkip;
    {
      platform::thread::LockGuard lock(queue->lock);
      Runnable* entry;
      while (queue->PopLocked(entry)) {
        if (entry != kSkip) {
          job = entry;
          break;
        }
      }
      // A stop entry belongs to a worker: leave it for one.
      if (!job) {
        queue->PushLocked(nullptr);
        return false;
      }
    }
    if (job != kSkip) {
      RunJob(job);
      return true;
    }
  }
  return false;
}

// Waiting

bool ThreadPool::CheckComplete(int group) {
  Group& g = m_groups[group];
  // Called under the group's lock; submitters may still add to pending meanwhile.
  int p = g.pending.load(std::memory_order_seq_cst);
  if (p == 0) return true;
  int expected = p;
  if (!g.finished.compare_exchange_strong(expected, 0, std::memory_order_seq_cst)) return false;
  g.pending.fetch_sub(p, std::memory_order_acq_rel);
  // The last job may have looked at pending after this settled it and so woken
  // nobody: the other waiters hear it from here.
  ++g.finishes;
  g.changed.notify_all();
  return true;
}

bool ThreadPool::BlockOnGroup(int group, bool untilComplete) {
  Group& g = m_groups[group];
  std::atomic<int>& waiters = untilComplete ? g.waiters : g.anyWaiters;
  waiters.fetch_add(1, std::memory_order_seq_cst);
  bool complete;
  {
    std::unique_lock<std::mutex> lock(g.lock);
    // Incomplete under the lock means a job is still to finish, and it will wake us.
    while (!(complete = CheckComplete(group))) {
      const uint32_t seen = g.finishes;
      g.changed.wait(lock, [&] { return g.finishes != seen; });
      if (!untilComplete) {
        complete = CheckComplete(group);
        break;
      }
    }
  }
  waiters.fetch_sub(1, std::memory_order_seq_cst);
  return complete;
}

void ThreadPool::WaitGroup(int group) {
  if (m_workers.IsEmpty() || group < 0 || group >= m_groupCount) return;
  if (IsOwnWorker()) {
    // Blocking here could leave the very jobs we wait for queued with no worker free.
    HelpUntilGroupDone(group, kPriorityNormal);
    return;
  }
  Group& g = m_groups[group];
  if (g.pending.load(std::memory_order_acquire) == 0) return;
  // Watch the counts first without writing: taking the lock as jobs finish would
  // fight the workers for the group's cache line. Even a look takes the line from
  // the worker that writes it next, so the looks grow sparser.
  for (int spin = 0, step = 1; spin < kWaitSpin; spin += step) {
    if (g.finished.load(std::memory_order_relaxed) == g.pending.load(std::memory_order_relaxed))
      break;
    for (int i = 0; i < step; ++i) platform::thread::CpuRelax();
    if (step < kWaitStepMax) step *= 2;
  }
  BlockOnGroup(group, true);
}

bool ThreadPool::TryCompleteGroup(int group) {
  if (m_workers.IsEmpty() || group < 0 || group >= m_groupCount) return true;
  return BlockOnGroup(group, false);
}

void ThreadPool::HelpUntilGroupDone(int group, int lowestPriority) {
  if (m_workers.IsEmpty() || group < 0 || group >= m_groupCount) return;
  // Run what we can before blocking: the jobs of the group may be queued behind us.
  Group& g = m_groups[group];
  for (;;) {
    const int pending = g.pending.load(std::memory_order_acquire);
    if (pending == 0 || g.finished.load(std::memory_order_acquire) == pending) {
      std::lock_guard<std::mutex> lock(g.lock);
      if (CheckComplete(group)) return;
    }
    if (RunOne(lowestPriority)) continue;
    if (TryCompleteGroup(group)) return;
  }
}

int ThreadPool::PendingCount(int group) const {
  return m_groups[group].pending.load(std::memory_order_acquire);
}

int ThreadPool::FinishedCount(int group) const {
  return m_groups[group].finished.load(std::memory_order_acquire);
}
