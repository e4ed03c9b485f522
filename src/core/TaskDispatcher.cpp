#include "core/TaskDispatcher.h"

#include <atomic>
#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "platform/Thread.h"

namespace {
constexpr uint32_t kInitialTaskCapacity = 1024;
// Pauses spent watching an unfinished task before sleeping (a few hundred
// microseconds), and how often the queues are looked at meanwhile.
constexpr int kWatchSpins = 20000;
constexpr int kSpinsPerQueueLook = 32;
}  // namespace

// Tasks

void TaskDispatcher::ThreadTask::AddDependent(ThreadTask* dependent) {
  m_dependents.Add(dependent);
  dependent->m_prerequisites++;
  dependent->m_unmet.fetch_add(1, std::memory_order_relaxed);
}

void TaskDispatcher::ThreadTask::Attach(TaskDispatcher* dispatcher) {
  m_owner = dispatcher;
  m_finished.store(false, std::memory_order_relaxed);
  m_group = dispatcher->m_group;
  m_priority = uint8_t(dispatcher->m_priority);
  if (!m_dependents.IsEmpty()) dispatcher->CollectDependents(this);
}

void TaskDispatcher::ThreadTask::Complete(ThreadPool* pool) {
  // The acq_rel decrement below publishes this task's results to the dependent it
  // starts (a separate fence is no better and ThreadSanitizer cannot see it).
  // Ready dependents go to the pool in batches (one queue lock and one wake-up a
  // batch); a batch holds tasks of one group and priority, as SubmitBatch wants.
  constexpr int kMaxBatch = 16;
  ThreadPool::Runnable* ready[kMaxBatch];
  int count = 0;
  for (ThreadTask* dep : m_dependents) {
    if (dep->m_unmet.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // The last prerequisite arms the counter for the next frame, then starts the task.
      dep->m_unmet.store(dep->m_prerequisites, std::memory_order_relaxed);
      if (count && (count == kMaxBatch || ready[0]->m_group != dep->m_group ||
                    ready[0]->m_priority != dep->m_priority)) {
        pool->SubmitBatch(count, ready);
        count = 0;
      }
      ready[count++] = dep;
    }
  }
  if (count) pool->SubmitBatch(count, ready);
  m_finished.store(true, std::memory_order_release);
}

// Dispatcher

TaskDispatcher::TaskDispatcher(ThreadPool* pool, int group, int priority, int batchThreshold,
                               void* context)
    : m_group(uint8_t(group)),
      m_priority(priority < 0                             ? 0
                 : priority >= ThreadPool::kPriorityCount ? 1
                                                          : priority),
      m_pool(pool),
      m_context(context),
      m_batchThreshold(batchThreshold < 0 ? 0 : batchThreshold) {
  m_tasks.SetCapacityExact(kInitialTaskCapacity);
}

void TaskDispatcher::CollectDependents(ThreadTask* task) {
  for (ThreadTask* dep : task->m_dependents) {
    if (dep->m_owner) continue;
    dep->Attach(this);
    m_tasks.Add(dep);
  }
}

void TaskDispatcher::Batch(ThreadTask* task) { m_batch.Add(task); }

void TaskDispatcher::FlushBatch() {
  if (m_batch.IsEmpty()) return;
  m_pool->SubmitBatch(int(m_batch.Count()), m_batch.Data());
  m_batch.Clear();
}

int TaskDispatcher::Add(int count, ThreadTask* first, size_t strideBytes) {
  auto taskAt = [&](int i) {
    return reinterpret_cast<ThreadTask*>(reinterpret_cast<uint8_t*>(first) +
                                         strideBytes * size_t(i));
  };
  // Tasks the owner did not attach join now, their dependents ahead of them.
  for (int i = 0; i < count; ++i)
    if (taskAt(i)->m_owner != this) taskAt(i)->Attach(this);
  const int index = TaskCount();
  for (int i = 0; i < count; ++i) {
    ThreadTask* task = taskAt(i);
    m_tasks.Add(task);
    if (task->m_prerequisites != 0) continue;
    if (count == 1 && m_batchThreshold == 0) m_pool->Submit(task);
    else Batch(task);
  }
  if (!m_batch.IsEmpty() && int(m_batch.Count()) >= m_batchThreshold) FlushBatch();
  return index;
}

void TaskDispatcher::AbandonStalled(int from, bool finish) {
  ThreadTask* stuck = m_tasks[from];
  LOG_ERROR(kLogCh_Default,
            "TaskDispatcher: task %p can never run: %d of its %d prerequisites never ran "
            "(a prerequisite was not added); %d task(s) abandoned",
            static_cast<void*>(stuck), stuck->UnmetCount(), stuck->m_prerequisites,
            TaskCount() - from);
  // Put the graph back to idle so the owner can mend it and run it again.
  for (int i = 0; i < TaskCount(); ++i) {
    ThreadTask* t = TaskAt(i);
    if (i >= from && t->IsFinished() && finish) {
      t->Finish(this);
      continue;
    }
    if (!t->IsFinished()) t->m_unmet.store(t->m_prerequisites, std::memory_order_relaxed);
    t->m_owner = nullptr;
  }
}

bool TaskDispatcher::Wait(bool finish) {
  if (m_tasks.IsEmpty()) return true;
  FlushBatch();
  bool ok = true;
  int i = 0;
  while (i < TaskCount()) {
    ThreadTask* task = TaskAt(i);
    if (task->IsFinished()) {
      if (finish) task->Finish(this);
      ++i;
      continue;
    }
    FlushBatch();
    if (m_pool->RunOne(m_priority)) continue;
    // The task is usually a few microseconds from done on a worker: watch it (and the
    // queues) a while before sleeping on the group.
    bool moved = false;
    for (int spin = 0; spin < kWatchSpins && !moved; ++spin) {
      platform::thread::CpuRelax();
      moved = task->IsFinished() || (spin % kSpinsPerQueueLook == 0 && m_pool->RunOne(m_priority));
    }
    if (moved) continue;
    // Finished before pending: equal counts then mean nothing of the group is in flight.
    const int finished = m_pool->FinishedCount(m_group);
    const int pending = m_pool->PendingCount(m_group);
    if (pending != finished) {
      m_pool->TryCompleteGroup(m_group);
      continue;
    }
    if (task->IsFinished()) continue;
    AbandonStalled(i, finish);
    ok = false;
    break;
  }
  m_pool->WaitGroup(m_group);
  if (finish || !ok) m_tasks.Clear();
  return ok;
}
