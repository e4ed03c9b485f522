// The worker pool against a plain mutex-and-condition-variable pool (4 workers
// each): a million tiny jobs submitted one by one, and a group of 1,000 submitted
// together and waited for (with 1, 4 and 8 workers), and a group of 1,000 jobs of about 2 us each
// (8 workers: such jobs must spread over them). Then a 1,000-task graph run once a frame
// against the same 1,000 functions called in a loop (the difference is the graph's overhead).
// Last, a frame's burst after the workers went to sleep, with 1 and 4 workers: what
// the calling thread gains from more of them where each must first be woken.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/TaskDispatcher.h"
#include "core/ThreadPool.h"

namespace {

constexpr int kWorkers = 4;
constexpr int kMillion = 1000000;
constexpr int kGroup = 1000;

// A tiny job: a few arithmetic steps into its own slot.
struct TinyJob : ThreadPool::Runnable {
  uint64_t value = 0;
  void Run(ThreadPool*) override {
    value = value * 6364136223846793005ull + 1442695040888963407ull;
  }
};

// A long job: a dependent chain of multiply-adds, about 2 us.
struct LongJob : ThreadPool::Runnable {
  uint64_t value = 0;
  void Run(ThreadPool*) override {
    uint64_t v = value;
    for (int i = 0; i < 2000; ++i) v = v * 6364136223846793005ull + 1442695040888963407ull;
    value = v;
  }
};

// The peer: one locked queue, one condition variable for work, one for completion.
class PlainPool {
 public:
  using Fn = void (*)(void*);
  explicit PlainPool(int workers) {
    for (int i = 0; i < workers; ++i) m_threads.emplace_back([this] { Loop(); });
  }
  ~PlainPool() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_work.notify_all();
    for (auto& t : m_threads) t.join();
  }
  void Submit(Fn fn, void* arg) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back({fn, arg});
      ++m_pending;
    }
    m_work.notify_one();
  }
  void SubmitMany(Fn fn, void* const* args, int count) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (int i = 0; i < count; ++i) m_queue.push_back({fn, args[i]});
      m_pending += count;
    }
    m_work.notify_all();
  }
  void WaitAll() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_pending == 0; });
  }
  // The calling thread runs queued jobs too, then waits for the rest.
  void HelpAll() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_queue.empty()) RunFront(lock);
    m_done.wait(lock, [this] { return m_pending == 0; });
  }

 private:
  struct Item {
    Fn fn;
    void* arg;
  };
  void Loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_work.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      if (m_queue.empty()) return;
      RunFront(lock);
    }
  }
  void RunFront(std::unique_lock<std::mutex>& lock) {
    Item item = m_queue.front();
    m_queue.pop_front();
    lock.unlock();
    item.fn(item.arg);
    lock.lock();
    if (--m_pending == 0) m_done.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_work, m_done;
  std::deque<Item> m_queue;
  long m_pending = 0;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

void RunTiny(void* arg) { static_cast<TinyJob*>(arg)->Run(nullptr); }

void MillionJobs_Ours(benchmark::State& state) {
  ThreadPool pool(kWorkers, nullptr, nullptr, nullptr, "Bench");
  std::unique_ptr<TinyJob[]> jobs(new TinyJob[kMillion]);
  for (auto _ : state) {
    for (int i = 0; i < kMillion; ++i) pool.Submit(&jobs[i]);
    pool.WaitGroup(0);
  }
  state.SetItemsProcessed(state.iterations() * kMillion);
}

void MillionJobs_Peer(benchmark::State& state) {
  PlainPool pool(kWorkers);
  std::unique_ptr<TinyJob[]> jobs(new TinyJob[kMillion]);
  for (auto _ : state) {
    for (int i = 0; i < kMillion; ++i) pool.Submit(&RunTiny, &jobs[i]);
    pool.WaitAll();
  }
  state.SetItemsProcessed(state.iterations() * kMillion);
}

// A group of 1,000 jobs of one kind submitted together and waited for; the
// argument is the number of workers.
template <class Job>
void GroupOurs(benchmark::State& state) {
  ThreadPool pool(int(state.range(0)), nullptr, nullptr, nullptr, "Bench");
  std::vector<Job> jobs(kGroup);
  std::vector<ThreadPool::Runnable*> ptrs;
  for (Job& j : jobs) ptrs.push_back(&j);
  for (auto _ : state) {
    pool.SubmitBatch(kGroup, ptrs.data());
    pool.WaitGroup(0);
  }
  state.SetItemsProcessed(state.iterations() * kGroup);
}

template <class Job>
void GroupPeer(benchmark::State& state) {
  PlainPool pool(int(state.range(0)));
  std::vector<Job> jobs(kGroup);
  std::vector<void*> ptrs;
  for (Job& j : jobs) ptrs.push_back(&j);
  const PlainPool::Fn run = [](void* job) { static_cast<Job*>(job)->Run(nullptr); };
  for (auto _ : state) {
    pool.SubmitMany(run, ptrs.data(), kGroup);
    pool.WaitAll();
  }
  state.SetItemsProcessed(state.iterations() * kGroup);
}

// A tiny job should cost no more with 8 workers than with 1.
void GroupOf1000_Ours(benchmark::State& state) { GroupOurs<TinyJob>(state); }
void GroupOf1000_Peer(benchmark::State& state) { GroupPeer<TinyJob>(state); }
void GroupOfLongJobs_Ours(benchmark::State& state) { GroupOurs<LongJob>(state); }
void GroupOfLongJobs_Peer(benchmark::State& state) { GroupPeer<LongJob>(state); }

// The graph: a binary tree of 1,000 tasks (task i waits for task (i-1)/2), each
// summing a small block of numbers.
struct Work {
  int values[64];
  long result = 0;
};

void SumWork(Work* w) {
  long sum = 0;
  for (int v : w->values) sum += v * 3 + 1;
  w->result = sum;
}

void RunSum(Work* w, TaskInstance<Work>*) { SumWork(w); }

constexpr int kTasks = 1000;

void TaskGraph1000_Ours(benchmark::State& state) {
  ThreadPool pool(kWorkers, nullptr, nullptr, nullptr, "Graph");
  TaskDispatcher dispatcher(&pool, 0, 0, 4);
  std::vector<Work> work(kTasks);
  for (int i = 0; i < kTasks; ++i)
    for (int k = 0; k < 64; ++k) work[size_t(i)].values[k] = i + k;
  std::unique_ptr<TaskInstance<Work>[]> tasks(new TaskInstance<Work>[kTasks]);
  for (int i = 0; i < kTasks; ++i) tasks[i].Set(&work[size_t(i)], &RunSum);
  for (int i = 1; i < kTasks; ++i) tasks[(i - 1) / 2].AddDependent(&tasks[i]);
  for (auto _ : state) {
    tasks[0].Attach(&dispatcher);
    dispatcher.Add(&tasks[0]);
    dispatcher.Wait(true);
  }
  benchmark::DoNotOptimize(work[kTasks - 1].result);
  state.SetItemsProcessed(state.iterations() * kTasks);
}

void TaskGraph1000_Peer(benchmark::State& state) {
  std::vector<Work> work(kTasks);
  for (int i = 0; i < kTasks; ++i)
    for (int k = 0; k < 64; ++k) work[size_t(i)].values[k] = i + k;
  for (auto _ : state) {
    for (Work& w : work) SumWork(&w);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(work[kTasks - 1].result);
  state.SetItemsProcessed(state.iterations() * kTasks);
}

// A frame's burst: the calling thread works alone a while, then 32 jobs of about
// 6 us run on it and the workers together, then it works alone again; 350 us
// between bursts (untimed, the main thread's wait for the render thread) sends the
// workers to sleep. The argument is the number of workers.
constexpr int kBurstJobs = 32;
constexpr int kBurstJobSteps = 5000;
constexpr int kAloneSteps = 18000;
constexpr std::chrono::microseconds kBurstGap{350};

uint64_t Steps(uint64_t v, int n) {
  for (int i = 0; i < n; ++i) v = v * 6364136223846793005ull + 1442695040888963407ull;
  return v;
}

struct BurstJob {
  uint64_t value = 1;
};

void RunBurstJob(BurstJob* job) { job->value = Steps(job->value, kBurstJobSteps); }

template <class Submit>
void TimeBursts(benchmark::State& state, Submit&& burst) {
  using Clock = std::chrono::steady_clock;
  uint64_t alone = 1;
  for (auto _ : state) {
    std::this_thread::sleep_for(kBurstGap);
    const Clock::time_point begin = Clock::now();
    alone = Steps(alone, kAloneSteps);
    burst();
    alone = Steps(alone, kAloneSteps);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
  }
  benchmark::DoNotOptimize(alone);
}

void BurstAfterIdle_Ours(benchmark::State& state) {
  ThreadPool pool(int(state.range(0)), nullptr, nullptr, nullptr, "Burst");
  TaskDispatcher dispatcher(&pool, 1, ThreadPool::kPriorityNormal, 8);
  std::vector<BurstJob> work(kBurstJobs);
  std::unique_ptr<TaskInstance<BurstJob>[]> tasks(new TaskInstance<BurstJob>[kBurstJobs]);
  for (int i = 0; i < kBurstJobs; ++i)
    tasks[i].Set(&work[size_t(i)],
                 [](BurstJob* job, TaskInstance<BurstJob>*) { RunBurstJob(job); });
  TimeBursts(state, [&] {
    dispatcher.Add(kBurstJobs, &tasks[0], sizeof(tasks[0]));
    dispatcher.SubmitBatch();
    dispatcher.Wait(true);
  });
  benchmark::DoNotOptimize(work[0].value);
}

void BurstAfterIdle_Peer(benchmark::State& state) {
  PlainPool pool(int(state.range(0)));
  std::vector<BurstJob> work(kBurstJobs);
  std::vector<void*> ptrs;
  for (BurstJob& j : work) ptrs.push_back(&j);
  const PlainPool::Fn run = [](void* job) { RunBurstJob(static_cast<BurstJob*>(job)); };
  TimeBursts(state, [&] {
    pool.SubmitMany(run, ptrs.data(), kBurstJobs);
    pool.HelpAll();
  });
  benchmark::DoNotOptimize(work[0].value);
}

}  // namespace

BENCHMARK(MillionJobs_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MillionJobs_Peer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GroupOf1000_Ours)
    ->Arg(1)
    ->Arg(kWorkers)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(GroupOf1000_Peer)
    ->Arg(1)
    ->Arg(kWorkers)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(GroupOfLongJobs_Ours)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(GroupOfLongJobs_Peer)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(TaskGraph1000_Ours)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(TaskGraph1000_Peer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BurstAfterIdle_Ours)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BurstAfterIdle_Peer)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseManualTime();
