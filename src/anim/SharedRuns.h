#pragma once
// A list of like items worked on by a dispatcher's workers and the calling
// thread together. Each thread has a range of the list of its own (the caller
// the first, a worker the one it had last time where it is free), works on it
// from the front a few items at a time, then helps the others by taking from
// the back of whichever range has most left. A list worked on every step thus
// finds most items' state in the cache of the core that had them last step,
// while a worker that starts late, or is preempted, holds back only the few
// items it took: the rest of its range goes to the others from the back, its
// front left to it. Given a Split, the ranges follow what each thread got done
// in the runs before, so that they rarely need help. Each item is worked on by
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

  // How a list worked on run after run is split among the threads: each
  // range's part of the list in 1/kWhole, folded from what each thread got done
  // (its own items and those it helped with). The caller keeps one a list, on
  // the caller's thread; it shapes only who works on what, never the results.
  struct Split {
    static constexpr uint32_t kWhole = 1u << 16;
    uint32_t takers = 0;  // 0: nothing learned yet
    uint32_t part[kMaxTasks + 1] = {};
  };

  SharedRuns() = default;
  SharedRuns(const SharedRuns&) = delete;
  SharedRuns& operator=(const SharedRuns&) = delete;

  // Hands count items to the dispatcher's workers, `take` items at a time (at
  // least 1; fewer near a range's end), then works on them on this thread until
  // none are left. The caller waits for the dispatcher before reading what the
  // workers wrote, and keeps this object until then. Without a pool everything
  // runs here. Ranges follow split where given (see Learn).
  void Run(TaskDispatcher* dispatcher, uint32_t count, uint32_t take, WorkFn work, void* context,
           Split* split = nullptr) {
    Start(dispatcher, count, take, work, context, split);
    Close(count);
  }
  // Run in two halves, for a list still being made: Start wakes the workers,
  // which wait (spinning, yielding now and then) until Close gives the count
  // and works on the list with them. Nothing else may wait for the dispatcher
  // in between. `expected` bounds how many workers are asked.
  void Start(TaskDispatcher* dispatcher, uint32_t expected, uint32_t take, WorkFn work,
             void* context, Split* split = nullptr);
  void Close(uint32_t count);
  // After the dispatcher's wait: folds what each thread got done into the
  // split given to Start (if any), for the next run's ranges.
  void Learn();

  // How many items a take holds for count items of about itemNs nanoseconds
  // each among threads: several takes a thread, no take much above 50 us.
  static uint32_t TakeSize(uint32_t count, uint32_t threads, uint32_t itemNs);
  // The take that starts with `left` items left among `takers` threads.
  static uint32_t TakeAt(uint32_t left, uint32_t takers, uint32_t take);

 private:
  struct Share : TaskInstance<SharedRuns> {};
  static void Work(SharedRuns* runs, TaskInstance<SharedRuns>* task);
  // Works on the home range, then helps with the others; how many items of
  // the home range it did.
  uint32_t WorkHere(uint32_t home);
  // Takes up to `most` items from the front of range r (its owner) or from its
  // back (a helper); false when it is empty.
  bool TakeFrom(uint32_t r, bool front, uint32_t most, uint32_t& first, uint32_t& end);

  WorkFn m_work = nullptr;
  void* m_context = nullptr;
  Split* m_split = nullptr;
  uint32_t m_take = 1;
  uint32_t m_takers = 1;  // the workers asked and this thread
  uint32_t m_count = 0;   // written before m_closed is set
  Share m_shares[kMaxTasks];
  // A range's front (low half) and back, and what its thread got done; a line
  // each, apart from the fields every thread only reads.
  struct alignas(64) Range {
    std::atomic<uint64_t> span{0};
    std::atomic<uint32_t> done{0};
  };
  Range m_ranges[kMaxTasks + 1];
  alignas(64) std::atomic<bool> m_closed{false};
  std::atomic<uint32_t> m_claimed{0};  // the workers' ranges taken, bit r
};

inline bool SharedRuns::TakeFrom(uint32_t r, bool front, uint32_t most, uint32_t& first,
                                 uint32_t& end) {
  std::atomic<uint64_t>& span = m_ranges[r].span;
  uint64_t seen = span.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t lo = uint32_t(seen), hi = uint32_t(seen >> 32);
    if (lo >= hi) return false;
    const uint32_t n = TakeAt(hi - lo, 1, most);
    first = front ? lo : hi - n;
    end = first + n;
    const uint64_t next =
        front ? (seen & ~uint64_t(0xffffffffu)) | end : (uint64_t(first) << 32) | lo;
    if (span.compare_exchange_weak(seen, next, std::memory_order_relaxed)) return true;
  }
}

inline uint32_t SharedRuns::WorkHere(uint32_t home) {
  constexpr uint32_t kSpinsPerYield = 64;
  for (uint32_t spins = 1; !m_closed.load(std::memory_order_acquire); ++spins) {
    platform::thread::CpuRelax();
    // The list's maker may be waiting for this core.
    if (spins % kSpinsPerYield == 0) platform::time::YieldThread();
  }
  uint32_t done = 0, first, end;
  while (TakeFrom(home, true, m_take, first, end)) {
    m_work(m_context, first, end);
    done += end - first;
  }
  const uint32_t own = done;
  for (;;) {
    // The range with most left; its owner is furthest behind.
    uint32_t most = 0, victim = 0;
    for (uint32_t r = 0; r < m_takers; ++r) {
      const uint64_t seen = m_ranges[r].span.load(std::memory_order_relaxed);
      const uint32_t lo = uint32_t(seen), hi = uint32_t(seen >> 32);
      if (hi > lo && hi - lo > most) {
        most = hi - lo;
        victim = r;
      }
    }
    if (most == 0) break;
    if (!TakeFrom(victim, false, m_take, first, end)) continue;
    m_work(m_context, first, end);
    done += end - first;
  }
  m_ranges[home].done.fetch_add(done, std::memory_order_relaxed);
  return own;
}

inline void SharedRuns::Work(SharedRuns* runs, TaskInstance<SharedRuns>*) {
  // The range this thread had last time, if still free; else the next free one
  // (one is, as there are as many worker ranges as tasks).
  static thread_local uint32_t t_lastHome = 0;
  const uint32_t others = runs->m_takers - 1;
  uint32_t home = 1 + t_lastHome % others;
  for (uint32_t k = 0; k < others; ++k) {
    const uint32_t r = 1 + (t_lastHome + k) % others;
    if ((runs->m_claimed.fetch_or(1u << r, std::memory_order_relaxed) & (1u << r)) == 0) {
      home = r;
      break;
    }
  }
  // A range found empty (a second task on this thread, or a late start) says
  // nothing of where this thread's items are.
  if (runs->WorkHere(home) != 0) t_lastHome = home - 1;
}

inline void SharedRuns::Start(TaskDispatcher* dispatcher, uint32_t expected, uint32_t take,
                              WorkFn work, void* context, Split* split) {
  m_work = work;
  m_context = context;
  m_split = split;
  m_take = take ? take : 1;
  m_count = 0;
  m_closed.store(false, std::memory_order_relaxed);
  m_claimed.store(0, std::memory_order_relaxed);
  ThreadPool* pool = dispatcher ? dispatcher->Pool() : nullptr;
  uint32_t tasks = pool ? uint32_t(pool->WorkerCount()) : 0;
  // No more helpers than takes beyond this thread's first.
  const uint32_t takes = (expected + m_take - 1) / m_take;
  if (tasks + 1 > takes) tasks = takes ? takes - 1 : 0;
  if (tasks > kMaxTasks) tasks = kMaxTasks;
  m_takers = tasks + 1;
  for (uint32_t r = 0; r < m_takers; ++r) m_ranges[r].done.store(0, std::memory_order_relaxed);
  for (uint32_t i = 0; i < tasks; ++i) m_shares[i].Set(this, &Work);
  if (tasks != 0 && dispatcher && pool) {
    // All at once: woken as each share is taken, the last would start tens of
    // microseconds after the first.
    pool->Rouse(int(tasks));
    dispatcher->Add(int(tasks), &m_shares[0], sizeof(Share));
    dispatcher->SubmitBatch();
  }
}

inline void SharedRuns::Close(uint32_t count) {
  m_count = count;
  // Even ranges until the split has learned this many threads.
  const bool learned = m_split && m_split->takers == m_takers;
  uint64_t whole = 0;
  for (uint32_t r = 0; r < m_takers; ++r) whole += learned ? m_split->part[r] : 1;
  if (whole == 0) whole = 1;
  uint64_t below = 0;
  uint32_t lo = 0;
  for (uint32_t r = 0; r < m_takers; ++r) {
    below += learned ? m_split->part[r] : 1;
    const uint32_t hi = r + 1 == m_takers ? count : uint32_t(uint64_t(count) * below / whole);
    m_ranges[r].span.store((uint64_t(hi) << 32) | lo, std::memory_order_relaxed);
    lo = hi;
  }
  m_closed.store(true, std::memory_order_release);
  WorkHere(0);
}

inline void SharedRuns::Learn() {
  if (!m_split || m_count == 0) return;
  Split& split = *m_split;
  const bool learned = split.takers == m_takers;
  for (uint32_t r = 0; r < m_takers; ++r) {
    const uint32_t did = uint32_t(uint64_t(m_ranges[r].done.load(std::memory_order_relaxed)) *
                                  Split::kWhole / m_count);
    // A quarter of the way a run: one slow run moves the ranges little.
    split.part[r] = learned ? (3 * split.part[r] + did + 2) / 4 : did;
  }
  split.takers = m_takers;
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
