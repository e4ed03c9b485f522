#pragma once
// A few worker threads running small jobs from two priority queues. Each job
// belongs to a task group whose pending and finished counts let a caller wait
// for exactly the jobs it submitted, or help run queued jobs while it waits.
// Submit, RunOne and the group waits may be called from any thread, workers
// included, and any number of threads may wait on one group.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "platform/Thread.h"

class Thread;
class ThreadPool;

class ThreadPool {
 public:
  enum : uint8_t { kPriorityNormal = 0, kPriorityHigh = 1, kPriorityCount = 2 };

  // A job. The pool never touches a job after its Run returned, so Run may hand
  // the job back to its owner (or free it) as its last act.
  class Runnable {
   public:
    virtual ~Runnable() = default;
    virtual void Run(ThreadPool* pool) = 0;
    uint8_t m_group = 0;
    uint8_t m_priority = kPriorityNormal;
  };

  using Hook = void (*)(ThreadPool* pool, void* context);

  // A pool of 2 workers at the given thread priority index with groupCount groups
  // (0 means 1). The name is kept, not copied.
  ThreadPool(int groupCount, int priorityIndex, const char* name);
  // workerCount workers at normal priority and 2 groups; the start hook runs on each
  // worker before the constructor returns, the exit hook as each worker ends.
  // 0 workers: every job runs on the submitting thread.
  ThreadPool(int workerCount, Hook startHook, Hook exitHook, void* hookContext, const char* name);
  // Waits for every group, then ends the workers.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void Submit(Runnable* job);
  // count jobs with one lock and one wake-up; all take the group and priority of jobs[0].
  void SubmitBatch(int count, Runnable* const* jobs);
  // Runs one queued job of at least lowestPriority on the calling thread; true when one ran.
  bool RunOne(int lowestPriority);
  // Returns once every job submitted to the group so far has finished. On one of this
  // pool's workers it runs queued jobs meanwhile, so a job may wait for other jobs.
  void WaitGroup(int group);
  // Blocks until some job of the group finishes (not at all when the group is complete
  // already); true when the group is then complete.
  bool TryCompleteGroup(int group);
  // Runs queued jobs on this thread until the group is complete.
  void HelpUntilGroupDone(int group, int lowestPriority);

  int GroupCount() const { return m_groupCount; }
  int WorkerCount() const { return int(m_workers.Count()); }
  const char* Name() const { return m_name; }
  // Submitted but not yet accounted for by a wait (tests and statistics).
  int PendingCount(int group) const;
  int FinishedCount(int group) const;
  // Workers not waiting for work.
  int ActiveWorkers() const { return m_activeWorkers.load(std::memory_order_relaxed); }

  // Ring of jobs under one lock; grows by doubling, never shrinks. Internal.
  struct JobQueue {
    platform::thread::Mutex lock{false};
    uint32_t write = 0;
    uint32_t read = 0;
    uint32_t capacity = 0;
    Runnable** ring = nullptr;

    ~JobQueue();
    void PushLocked(Runnable* job);
    // False when empty; otherwise the entry at the read end, which may be null or kSkip.
    bool PopLocked(Runnable*& job);
  };
  // Queue entries: null stops the worker that takes it; kSkip is passed over.
  static Runnable* const kSkip;

  struct Group;

 private:
  void Init(int groupCount);
  void StartWorkers(int workerCount, int priorityIndex);
  int WorkerMain();
  void WorkerLoop();
  void RunJob(Runnable* job);
  bool IsOwnWorker() const;
  // Under the group's lock: true when nothing of the group is in flight, then settles
  // the counters.
  bool CheckComplete(int group);
  // Sleeps until the group is complete, or (untilComplete false) until a job of it
  // finishes; true when it is complete.
  bool BlockOnGroup(int group, bool untilComplete);

  struct StartUp;
  StartUp* m_startUp = nullptr;
  int m_groupCount = 1;
  Group* m_groups = nullptr;
  InlineArray<Thread*, 6> m_workers{kMem_Container};
  std::atomic<int> m_activeWorkers{0};
  JobQueue* m_queues[kPriorityCount] = {};
  platform::thread::Semaphore m_work{0, 0x7FFFFFFF};
  Hook m_startHook = nullptr;
  Hook m_exitHook = nullptr;
  void* m_hookContext = nullptr;
  const char* m_name;
};
