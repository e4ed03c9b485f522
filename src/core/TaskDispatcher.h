#pragma once
// Task graphs: each task runs one function of one object, may wait for other
// tasks, and submits its dependents when it finishes. A TaskDispatcher collects
// one frame's tasks for one pool group, submits the ready ones (in batches), and
// lets its owner help until all have run; finish operations then run on the
// owner's thread. Counters reset as they fire, so a graph runs again next frame
// as it is. The dispatcher, its task list and the graph's wiring belong to the
// owner's thread; Run happens on workers and on the waiting thread.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/ThreadPool.h"

class TaskDispatcher {
 public:
  class ThreadTask : public ThreadPool::Runnable {
   public:
    ThreadTask() = default;
    ThreadTask(const ThreadTask&) = delete;
    ThreadTask& operator=(const ThreadTask&) = delete;

    // Finish runs on the dispatcher's owner thread after the task ran.
    virtual void Finish(TaskDispatcher* dispatcher) = 0;

    // Makes dependent wait for this task (owner thread, while the graph is idle).
    void AddDependent(ThreadTask* dependent);
    // Joins the dispatcher, pulling in every dependent not yet attached.
    void Attach(TaskDispatcher* dispatcher);

    bool IsFinished() const { return m_finished.load(std::memory_order_acquire); }
    TaskDispatcher* Owner() const { return m_owner; }
    int PrerequisiteCount() const { return m_prerequisites; }
    int UnmetCount() const { return m_unmet.load(std::memory_order_acquire); }
    int DependentCount() const { return int(m_dependents.Count()); }

   protected:
    // Submits the dependents whose last prerequisite this was; then marks this
    // task finished. Call as the last act of Run.
    void Complete(ThreadPool* pool);
    // Leaves the dispatcher; Finish implementations call it first.
    void Detach() { m_owner = nullptr; }

   private:
    friend class TaskDispatcher;
    std::atomic<bool> m_finished{false};
    TaskDispatcher* m_owner = nullptr;
    int m_prerequisites = 0;
    std::atomic<int> m_unmet{0};
    Array<ThreadTask*> m_dependents{kMem_Thread};  // the tasks waiting for this one
  };

  // batchThreshold 0 submits ready tasks one by one; priority is both the queue
  // of the tasks and the lowest queue the owner helps with while waiting.
  TaskDispatcher(ThreadPool* pool, int group, int priority, int batchThreshold,
                 void* context = nullptr);
  TaskDispatcher(const TaskDispatcher&) = delete;
  TaskDispatcher& operator=(const TaskDispatcher&) = delete;

  // Appends count tasks (first, then every strideBytes) and queues the ready ones;
  // returns the list index of the first.
  int Add(int count, ThreadTask* first, size_t strideBytes);
  int Add(ThreadTask* task) { return Add(1, task, 0); }
  // Helps until every listed task has run. With finish set, each task's Finish runs
  // here in list order and the list is emptied. A task that can never run (its
  // prerequisite was never added) is reported on the log and Wait returns false,
  // with the graph's counters put back so it can be mended and run again.
  bool Wait(bool finish);
  // Hands the tasks batched so far to the pool without waiting for them.
  void SubmitBatch() { FlushBatch(); }

  ThreadPool* Pool() const { return m_pool; }
  int Group() const { return m_group; }
  int Priority() const { return m_priority; }
  void* Context() const { return m_context; }
  int TaskCount() const { return int(m_tasks.Count()); }
  ThreadTask* TaskAt(int index) const { return m_tasks[uint32_t(index)]; }
  int BatchedCount() const { return int(m_batch.Count()); }

 private:
  friend class ThreadTask;
  void CollectDependents(ThreadTask* task);
  void Batch(ThreadTask* task);
  void FlushBatch();
  void AbandonStalled(int from, bool finish);

  uint8_t m_group;
  int m_priority;
  ThreadPool* m_pool;
  void* m_context;
  int m_batchThreshold;
  InlineArray<ThreadPool::Runnable*, 8> m_batch{kMem_Thread};
  Array<ThreadTask*> m_tasks{kMem_Thread};
};

// A task that calls run(object, task) on a worker and finish(object, dispatcher, task)
// on the owner's thread afterwards (finish may be null).
template <class T>
class TaskInstance : public TaskDispatcher::ThreadTask {
 public:
  using RunFn = void (*)(T* object, TaskInstance* task);
  using FinishFn = void (*)(T* object, TaskDispatcher* dispatcher, TaskInstance* task);

  TaskInstance() = default;
  TaskInstance(T* object, RunFn run, FinishFn finish = nullptr)
      : m_object(object), m_run(run), m_finishFn(finish) {}
  void Set(T* object, RunFn run, FinishFn finish = nullptr) {
    m_object = object;
    m_run = run;
    m_finishFn = finish;
  }

  void Run(ThreadPool* pool) override {
    m_run(m_object, this);
    Complete(pool);
  }
  void Finish(TaskDispatcher* dispatcher) override {
    Detach();
    if (m_finishFn) m_finishFn(m_object, dispatcher, this);
  }
  T* Object() const { return m_object; }

 private:
  T* m_object = nullptr;
  RunFn m_run = nullptr;
  FinishFn m_finishFn = nullptr;
};
