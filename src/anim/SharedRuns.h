#pragma once
// A list of like items worked on by a dispatcher's workers and the calling
// thread together: each thread takes the next few items until none are left.
// A worker that starts late, or is preempted on a machine with more threads
// than cores, then holds back only the few items it took, where fixed shares
// would leave the others waiting for its whole share. Each item is worked on by
// exactly one thread, so results never depend on which thread or in what order.
#include <atomic>
#include <cstdint>

#include "core/TaskDispatcher.h"

class SharedRuns {
 public:
  // Works on items [first, end) of the list.
  using WorkFn = void (*)(void* context, uint32_t first, uint32_t end);
  static constexpr uint32_t kMaxTasks = 16;

  SharedRuns() = default;
  SharedRuns(const SharedRuns&) = delete;
  SharedRuns& operator=(const SharedRuns&) = delete;

  // Hands count items to the dispatcher's workers, `take` items at a time (at
  // least 1), then works on them on this thread until none are left. The
  // caller waits for the dispatcher before reading what the workers wrote, and
  // keeps this object until then. Without a pool everything runs here.
  void Run(TaskDispatcher* dispatcher, uint32_t count, uint32_t take, WorkFn work, void* context);

  // How many items a take holds for count items of about itemNs nanoseconds
  // each among threads: several takes a thread, no take much above 50 us.
  static uint32_t TakeSize(uint32_t count, uint32_t threads, uint32_t itemNs);

 private:
  struct Share : TaskInstance<SharedRuns> {};
  static void Work(SharedRuns* runs, TaskInstance<SharedRuns>* task);
  void WorkHere();

  WorkFn m_work = nullptr;
  void* m_context = nullptr;
  uint32_t m_count = 0;
  uint32_t m_take = 1;
  Share m_shares[kMaxTasks];
  // Apart from the fields every thread only reads.
  alignas(64) std::atomic<uint32_t> m_next{0};
};

inline void SharedRuns::WorkHere() {
  for (;;) {
    const uint32_t first = m_next.fetch_add(m_take, std::memory_order_relaxed);
    if (first >= m_count) return;
    const uint32_t end = m_count - first < m_take ? m_count : first + m_take;
    m_work(m_context, first, end);
  }
}

inline void SharedRuns::Work(SharedRuns* runs, TaskInstance<SharedRuns>*) { runs->WorkHere(); }

inline void SharedRuns::Run(TaskDispatcher* dispatcher, uint32_t count, uint32_t take, WorkFn work,
                            void* context) {
  m_work = work;
  m_context = context;
  m_count = count;
  m_take = take ? take : 1;
  m_next.store(0, std::memory_order_relaxed);
  if (count == 0) return;
  ThreadPool* pool = dispatcher ? dispatcher->Pool() : nullptr;
  uint32_t tasks = pool ? uint32_t(pool->WorkerCount()) : 0;
  // No more helpers than takes beyond this thread's first.
  const uint32_t takes = (count + m_take - 1) / m_take;
  if (tasks > takes - 1) tasks = takes - 1;
  if (tasks > kMaxTasks) tasks = kMaxTasks;
  for (uint32_t i = 0; i < tasks; ++i) m_shares[i].Set(this, &Work);
  if (tasks != 0) {
    dispatcher->Add(int(tasks), &m_shares[0], sizeof(Share));
    dispatcher->SubmitBatch();
  }
  WorkHere();
}

inline uint32_t SharedRuns::TakeSize(uint32_t count, uint32_t threads, uint32_t itemNs) {
  constexpr uint32_t kTakesPerThread = 8;
  constexpr uint32_t kLongestTakeNs = 50000;
  if (threads == 0) threads = 1;
  uint32_t take = count / (threads * kTakesPerThread);
  const uint32_t longest = itemNs ? kLongestTakeNs / itemNs : take;
  if (take > longest) take = longest;
  return take ? take : 1;
}
