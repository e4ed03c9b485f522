#pragma once
// A list of like items worked on by a dispatcher's workers and the calling
// thread together: each thread takes the next few items until none are left.
// A worker that starts late, or is preempted on a machine with more threads
// than cores, then holds back only the few items it took, where fixed shares
// would leave the others waiting for its whole share; takes shrink towards the
// list's end, so the last ones finish close together. Each item is worked on by
// exactly one thread, so results never depend on which thread or in what order.
#include <atomic>
#include <cstdint>

#include "core/TaskDispatcher.h"
#include "platform/Thread.h"
#include "platform/Time.h"

class SharedRuns {
 public:
  // Works on items [first, end) of the list.
  using WorkFn = void (*)(void* context, uint32_t first, uint32_t end);
  static constexpr uint32_t kMaxTasks = 16;

  SharedRuns() = default;
  SharedRuns(const SharedRuns&) = delete;
  SharedRuns& operator=(const SharedRuns&) = delete;

  // Hands count items to the dispatcher's workers, `take` items at a time (at
  // least 1; fewer near the end), then works on them on this thread until none
  // are left. The caller waits for the dispatcher before reading what the
  // workers wrote, and keeps this object until then. Without a pool everything
  // runs here.
  void Run(TaskDispatcher* dispatcher, uint32_t count, uint32_t take, WorkFn work, void* context) {
    Start(dispatcher, count, take, work, context);
    Close(count);
  }
  // Run in two halves, for a list still being made: Start wakes the workers,
  // which wait (spinning, yielding now and then) until Close gives the count
  // and works on the list with them. Nothing else may wait for the dispatcher
  // in between. `expected` bounds how many workers are asked.
  void Start(TaskDispatcher* dispatcher, uint32_t expected, uint32_t take, WorkFn work,
             void* context);
  void Close(uint32_t count);

  // How many items a take holds for count items of about itemNs nanoseconds
  // each among threads: several takes a thread, no take much above 50 us.
  static uint32_t TakeSize(uint32_t count, uint32_t threads, uint32_t itemNs);
  // The take that starts with `left` items left among `takers` threads.
  static uint32_t TakeAt(uint32_t left, uint32_t takers, uint32_t take);

 private:
  struct Share : TaskInstance<SharedRuns> {};
  static void Work(SharedRuns* runs, TaskInstance<SharedRuns>* task);
  void WorkHere();

  WorkFn m_work = nullptr;
  void* m_context = nullptr;
  uint32_t m_take = 1;
  uint32_t m_takers = 1;  // the workers asked and this thread
  uint32_t m_count = 0;   // written before m_closed is set
  Share m_shares[kMaxTasks];
  // Apart from the fields every thread only reads.
  alignas(64) std::atomic<uint32_t> m_next{0};
  std::atomic<bool> m_closed{false};
};

inline void SharedRuns::WorkHere() {
  constexpr uint32_t kSpinsPerYield = 64;
  for (uint32_t spins = 1; !m_closed.load(std::memory_order_acquire); ++spins) {
    platform::thread::CpuRelax();
    // The list's maker may be waiting for this core.
    if (spins % kSpinsPerYield == 0) platform::time::YieldThread();
  }
  for (;;) {
    uint32_t first = m_next.load(std::memory_order_relaxed);
    uint32_t end;
    do {
      if (first >= m_count) return;
      end = first + TakeAt(m_count - first, m_takers, m_take);
    } while (!m_next.compare_exchange_weak(first, end, std::memory_order_relaxed));
    m_work(m_context, first, end);
  }
}

inline void SharedRuns::Work(SharedRuns* runs, TaskInstance<SharedRuns>*) { runs->WorkHere(); }

inline void SharedRuns::Start(TaskDispatcher* dispatcher, uint32_t expected, uint32_t take,
                              WorkFn work, void* context) {
  m_work = work;
  m_context = context;
  m_take = take ? take : 1;
  m_count = 0;
  m_next.store(0, std::memory_order_relaxed);
  m_closed.store(false, std::memory_order_relaxed);
  ThreadPool* pool = dispatcher ? dispatcher->Pool() : nullptr;
  uint32_t tasks = pool ? uint32_t(pool->WorkerCount()) : 0;
  // No more helpers than takes beyond this thread's first.
  const uint32_t takes = (expected + m_take - 1) / m_take;
  if (tasks + 1 > takes) tasks = takes ? takes - 1 : 0;
  if (tasks > kMaxTasks) tasks = kMaxTasks;
  m_takers = tasks + 1;
  for (uint32_t i = 0; i < tasks; ++i) m_shares[i].Set(this, &Work);
  if (tasks != 0) {
    dispatcher->Add(int(tasks), &m_shares[0], sizeof(Share));
    dispatcher->SubmitBatch();
  }
}

inline void SharedRuns::Close(uint32_t count) {
  m_count = count;
  m_closed.store(true, std::memory_order_release);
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

inline uint32_t SharedRuns::TakeAt(uint32_t left, uint32_t takers, uint32_t take) {
  // A take at most a share of what is left: whoever takes last then holds the
  // others back by a few items, not by a whole take. Left itself may be short.
  const uint32_t share = left / (2 * (takers ? takers : 1));
  if (take > share) take = share;
  if (take == 0) take = 1;
  return take < left ? take : left;
}
