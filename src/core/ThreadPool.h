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
  // workerCount workers at the priority index, named after the pool (0: every
  // job runs on the submitting thread).
  ThreadPool(int groupCount, int workerCount, int priorityIndex, const char* name);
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
  // Asks for count workers (at most all) to look for work about to come: the
  // sleepers among them are woken together, not one by one as the work is
  // taken, and join the first work they see without weighing it. A hint only;
  // how many sleepers it is waking.
  int Rouse(int count);
  // The same for work queued already that is worth every worker it asks for: this
  // thread wakes the sleepers together, in one call, rather than the first woken
  // the rest. Where a woken thread reaches an idle processor late (hundreds of
  // microseconds on a busy virtual machine), each link of a chain adds its delay.
  int RouseNow(int count);
  // How long an idle worker looks for work before it sleeps, and how many look
  // at once (the others sleep at once). A pool whose work comes in bursts
  // closer together than a sleeper takes to run again keeps its workers looking
  // through the gaps. Any thread, any time; a worker takes it at its next idle.
  void SetIdleSpin(int64_t us, int spinners);
  // Runs one queued job of at least lowestPriority on the calling thread; true when one ran.
  bool RunOne(int lowestPriority);
  // Returns once every job submitted to the group so far has finished. Jobs of the
  // group still queued where outside threads submit may run on the calling thread;
  // on one of this pool's workers it runs any queued jobs meanwhile, so a job may
  // wait for other jobs.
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
  // Workers asleep or about to be, and those a rouse woke that are not up yet
  // (tests).
  int SleepingWorkers() const { return m_sleepers.load(std::memory_order_relaxed); }
  int RousedToCome() const { return m_roused.load(std::memory_order_relaxed); }
  // Wake-ups a rouse left for a woken or spinning worker to pass on (tests).
  int RousesToPass() const { return m_rousing.load(std::memory_order_relaxed); }

  // Ring of jobs under one lock; grows by doubling, never shrinks. Internal: the
  // queues that threads outside the pool submit to.
  struct JobQueue {
    platform::thread::SpinLock lock;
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
  static constexpr int kAnyGroup = -1;

  // One worker's own jobs. Only the owner pushes; the owner and every other thread
  // take from the front with one compare-exchange, so jobs leave in the order they
  // came and a thief can take several at once. The ring doubles when full; an
  // outgrown ring is kept until the queue dies, as a thief may still read it. Internal.
  // A line of its own, so a look at one priority's queue leaves the other alone.
  struct alignas(64) LocalQueue {
    struct Ring;
    std::atomic<uint64_t> front{0};
    std::atomic<uint64_t> back{0};
    std::atomic<Ring*> ring{nullptr};
    Ring* retired = nullptr;  // owner only

    LocalQueue() = default;
    LocalQueue(const LocalQueue&) = delete;
    LocalQueue& operator=(const LocalQueue&) = delete;
    ~LocalQueue();
    // Owner only.
    void Push(Runnable* const* jobs, int count);
    // Takes up to max jobs from the front into out; how many it took. With a group
    // (not kAnyGroup) it takes only the group's jobs, stopping at the first other.
    int Take(Runnable** out, int max, int group = kAnyGroup);
    bool LooksEmpty() const {
      return front.load(std::memory_order_seq_cst) >= back.load(std::memory_order_seq_cst);
    }
    uint32_t Capacity() const;
  };

  struct Group;
  struct Worker;

 private:
  void Init(int groupCount);
  void StartWorkers(int workerCount, int priorityIndex);
  int WorkerMain();
  void WorkerLoop(Worker& self);
  // A job found for the calling thread (self: its worker record, or null outside the
  // pool) from queues lowestPriority and up; kSkip when there is none, null at a stop
  // entry (which only a worker's loop, mayStop, consumes).
  Runnable* Take(Worker* self, int lowestPriority, bool mayStop);
  int TakeShared(int priority, Runnable** out, int max, bool mayStop, bool* stop);
  int Steal(Worker* self, int priority, Runnable** out, int max, int group = kAnyGroup);
  // Up to max jobs of the group from the front of a shared queue (jobs leave each
  // queue in order, so it stops at the first job of another group).
  int TakeSharedOf(int priority, int group, Runnable** out, int max);
  // A worker record an outside thread borrows while it runs jobs of the group it
  // waits for, so those it has taken but not started can still be stolen; null
  // when all are taken.
  Worker* ClaimSeat();
  void LeaveSeat(Worker* seat);
  // Runs the group's jobs found queued anywhere; how many ran.
  int RunGroupInSeat(Worker& seat, int group);
  void WaitGroupInSeat(Worker& seat, int group);
  bool HasWork(int lowestPriority) const;
  // Jobs queued anywhere (a snapshot), and a count that grows with every take.
  int64_t QueuedJobs() const;
  uint64_t Progress() const;
  // Whether count jobs of the usual cost are worth another thread.
  bool WorthSpreading(int64_t count) const;
  // Whether count jobs of the usual cost are worth waking one more worker to join.
  bool WorthWaking(int64_t count) const;
  // Runs the job, timing it now and then for the estimate of what a job costs.
  void RunTimed(Runnable* job, int& sinceTimed);
  // Whether an idle worker that sees queued jobs should take some: when there are
  // enough, or when nobody has taken any for a while (sharedOnly: only takes from
  // the shared queues count).
  bool ShouldJoin(int64_t queued, bool sharedOnly, uint64_t& progress, uint64_t& since);
  void IdleUntilWork(Worker& self);
  // For a worker woken only to watch queued work, asleep: naps until the work is
  // gone, the word moves (a wake-up or new work: then weighed as any woken worker
  // weighs it; roused: a rouse's) or the takers stall; true on a stall, to join.
  bool WatchForStall(Worker& self, bool& roused);
  // On waking: wakes the sleepers a rouse still asks for; whether this worker
  // was one of those roused.
  bool TakeRouse();
  // Marks the sleepers a rouse of count asks for as coming; how many.
  int MarkRoused(int count);
  // Wakes up to `most` of the sleepers a rouse still asks for, in one call.
  void PassRouse(int most);
  // Wakes up to count sleepers, those asleep on other processors than this
  // thread's first, one a processor.
  void WakeSleepers(int count);
  void Enqueue(int priority, int count, Runnable* const* jobs);
  // After jobs were pushed: makes sure some idle worker will look (watch: a
  // sleeper it wakes only watches them).
  void WakeWorkers(bool watch = false);
  void CountLocal(int priority, int delta);
  // Workers not asleep, at least one.
  int AwakeWorkers() const;
  void RunCounted(Runnable* job);
  void Flush(Worker& self);
  void Publish(int group, int count);
  Worker* OwnWorker() const;
  // True once nothing of the group is in flight; it then settles the counters.
  bool TrySettle(int group);
  // Sleeps until the group is complete, or (untilComplete false) until a job of it
  // finishes or, while it spins, work of helpPriority or higher turns up (none when
  // kPriorityCount); true when it is complete.
  bool BlockOnGroup(int group, bool untilComplete, int helpPriority);

  struct StartUp;
  StartUp* m_startUp = nullptr;
  int m_groupCount = 1;
  Group* m_groups = nullptr;
  InlineArray<Thread*, 6> m_workers{kMem_Container};
  // The workers' records, then the seats for outside threads.
  Worker* m_local = nullptr;
  int m_localCount = 0;
  int m_workerRecords = 0;
  std::atomic<int> m_nextLocal{0};
  std::atomic<int> m_activeWorkers{0};
  JobQueue* m_queues[kPriorityCount] = {};
  // High-priority jobs in the workers' own queues (at least as many as there are).
  std::atomic<int> m_localHigh{0};
  // Entries in each shared queue, so a look needs no lock, and entries taken from
  // them: what idle workers watch while others take. Apart from the fields above,
  // which every take reads.
  [[maybe_unused]] char m_padQueued[64] = {};
  std::atomic<int> m_queued[kPriorityCount] = {};
  std::atomic<uint64_t> m_sharedTaken{0};
  // Workers idle (spinning or asleep), those asleep, and the word they sleep on; a
  // submitter touches the word only when all the idle sleep, so a busy pool makes
  // no system calls. Padded apart from the fields every submit reads.
  [[maybe_unused]] char m_padBefore[64] = {};
  std::atomic<int> m_idle{0};
  std::atomic<int> m_sleepers{0};
  std::atomic<int> m_spinners{0};
  std::atomic<uint32_t> m_wakeSeq{0};
  std::atomic<int> m_waking{0};  // a wake-up is on its way
  // The processor each worker sleeps on (-1: awake, or a waker has claimed
  // it), side by side: a waker reads them all, and the workers' own records
  // are lines they write at every job.
  std::atomic<int>* m_sleepCpus = nullptr;
  // Sleepers a rouse still asks to be woken, and the woken that look for work
  // beyond the spinners' cap.
  std::atomic<int> m_rousing{0};
  std::atomic<int> m_roused{0};
  // The next sleeper woken is to watch, not join (a hint: whoever wakes next
  // takes it), and the workers watching.
  std::atomic<bool> m_watchOnly{false};
  std::atomic<int> m_watchers{0};
  // Time-stamp ticks a job's Run takes, as the takers last measured it (0 until then).
  std::atomic<uint32_t> m_jobTicks{0};
  [[maybe_unused]] char m_padAfter[64] = {};
  std::atomic<int64_t> m_idleSpinUs{0};
  std::atomic<int> m_maxSpinners{0};
  Hook m_startHook = nullptr;
  Hook m_exitHook = nullptr;
  void* m_hookContext = nullptr;
  const char* m_name;
  bool m_namedWorkers = false;
};
