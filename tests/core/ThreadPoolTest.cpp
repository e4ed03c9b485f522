#include "core/ThreadPool.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Thread.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace {

// Counts its runs and remembers the order jobs ran in.
struct Recorder {
  std::mutex lock;
  std::vector<int> order;
  void Add(int id) {
    std::lock_guard<std::mutex> g(lock);
    order.push_back(id);
  }
};

struct CountJob : ThreadPool::Runnable {
  std::atomic<int>* counter = nullptr;
  Recorder* recorder = nullptr;
  int id = 0;
  std::thread::id ranOn;
  void Run(ThreadPool*) override {
    ranOn = std::this_thread::get_id();
    if (counter) counter->fetch_add(1);
    if (recorder) recorder->Add(id);
  }
};

// Holds a worker until released.
struct GateJob : ThreadPool::Runnable {
  platform::thread::Event entered{true};
  platform::thread::Event release{true};
  void Run(ThreadPool*) override {
    entered.Set();
    release.Wait();
  }
};

TEST(ThreadPoolTest, WithoutWorkersJobsRunOnSubmitter) {
  ThreadPool pool(0, nullptr, nullptr, nullptr, "Inline");
  EXPECT_EQ(pool.WorkerCount(), 0);
  std::atomic<int> counter{0};
  CountJob one;
  one.counter = &counter;
  pool.Submit(&one);
  EXPECT_EQ(counter, 1);  // before Submit returned
  EXPECT_EQ(one.ranOn, std::this_thread::get_id());
  CountJob batch[3];
  ThreadPool::Runnable* jobs[3];
  for (int i = 0; i < 3; ++i) {
    batch[i].counter = &counter;
    jobs[i] = &batch[i];
  }
  pool.SubmitBatch(3, jobs);
  EXPECT_EQ(counter, 4);
  pool.WaitGroup(0);  // at once
  EXPECT_FALSE(pool.RunOne(0));
  EXPECT_EQ(pool.PendingCount(0), 0);
}

TEST(ThreadPoolTest, QueueGrowsByDoublingKeepingOrder) {
  struct Case {
    int popsFirst;  // pops after the first 4 pushes, so the ring has wrapped when it grows
    int pushes;
    uint32_t capacity;
  } cases[] = {{0, 7, 8}, {0, 8, 16}, {0, 15, 16}, {0, 16, 32}, {3, 10, 8}, {3, 11, 16}};
  for (const Case& c : cases) {
    ThreadPool::JobQueue q;
    std::vector<uintptr_t> expected;
    uintptr_t next = 1;
    for (int i = 0; i < 4 && i < c.pushes; ++i) {
      q.PushLocked(reinterpret_cast<ThreadPool::Runnable*>(next * 16));
      expected.push_back(next++ * 16);
    }
    ThreadPool::Runnable* job;
    for (int i = 0; i < c.popsFirst; ++i) {
      ASSERT_TRUE(q.PopLocked(job));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(job), expected.front());
      expected.erase(expected.begin());
    }
    for (int i = 4; i < c.pushes; ++i) {
      q.PushLocked(reinterpret_cast<ThreadPool::Runnable*>(next * 16));
      expected.push_back(next++ * 16);
    }
    EXPECT_EQ(q.capacity, c.capacity) << c.pushes << " pushes, " << c.popsFirst << " pops";
    for (uintptr_t e : expected) {
      ASSERT_TRUE(q.PopLocked(job));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(job), e);
    }
    EXPECT_FALSE(q.PopLocked(job));
  }
}

// Jobs that only stand for themselves in queue tests; index i is job i.
CountJob* StandIns(size_t count) {
  static std::vector<CountJob> jobs(20001);
  EXPECT_LE(count, jobs.size());
  return jobs.data();
}

TEST(ThreadPoolTest, WorkerQueueKeepsOrderAcrossTakesAndGrowth) {
  struct Case {
    const char* what;
    std::vector<int> steps;  // > 0: push that many; < 0: take up to that many
    uint32_t capacity;       // afterwards
  } cases[] = {
      {"fills its first ring", {64, -64}, 64},
      {"grows by doubling when full", {64, 1, -65}, 128},
      {"wrapped ring grows in order", {40, -30, 50, -60}, 64},
      {"wrapped ring past full", {40, -30, 60, -70}, 128},
      {"one push larger than the ring", {200, -10, -190}, 256},
  };
  CountJob* standIns = StandIns(512);
  for (const Case& c : cases) {
    ThreadPool::LocalQueue q;
    std::vector<uintptr_t> expected;
    uintptr_t next = 1;
    for (int step : c.steps) {
      if (step > 0) {
        std::vector<ThreadPool::Runnable*> jobs;
        for (int i = 0; i < step; ++i) {
          jobs.push_back(&standIns[next]);
          expected.push_back(reinterpret_cast<uintptr_t>(&standIns[next++]));
        }
        q.Push(jobs.data(), step);
      } else {
        std::vector<ThreadPool::Runnable*> out(size_t(-step));
        const int n = q.Take(out.data(), -step);
        ASSERT_EQ(n, std::min(-step, int(expected.size()))) << c.what;
        for (int i = 0; i < n; ++i) {
          EXPECT_EQ(reinterpret_cast<uintptr_t>(out[size_t(i)]), expected.front()) << c.what;
          expected.erase(expected.begin());
        }
      }
    }
    EXPECT_EQ(q.Capacity(), c.capacity) << c.what;
    EXPECT_EQ(q.LooksEmpty(), expected.empty()) << c.what;
  }
}

// A waiter takes only its own group's jobs, and only from the front, so jobs still
// leave in order.
TEST(ThreadPoolTest, WorkerQueueTakesAGroupFromTheFrontOnly) {
  struct Case {
    const char* what;
    std::vector<int> groups;  // of the queued jobs, front first
    int group;                // asked for
    int max;
    int taken;
  } cases[] = {
      {"a run of the group", {2, 2, 2, 1, 2}, 2, 8, 3},
      {"another group in front", {1, 2, 2}, 2, 8, 0},
      {"max caps the run", {0, 0, 0, 0}, 0, 3, 3},
      {"any group", {0, 1, 2}, ThreadPool::kAnyGroup, 8, 3},
      {"empty", {}, 0, 8, 0},
  };
  CountJob* standIns = StandIns(8);
  for (const Case& c : cases) {
    ThreadPool::LocalQueue q;
    std::vector<ThreadPool::Runnable*> jobs;
    for (size_t i = 0; i < c.groups.size(); ++i) {
      standIns[i].m_group = uint8_t(c.groups[i]);
      jobs.push_back(&standIns[i]);
    }
    q.Push(jobs.data(), int(jobs.size()));
    ThreadPool::Runnable* out[8];
    ASSERT_EQ(q.Take(out, c.max, c.group), c.taken) << c.what;
    for (int i = 0; i < c.taken; ++i) EXPECT_EQ(out[i], jobs[size_t(i)]) << c.what;
    // The rest is still there, in order.
    const int rest = q.Take(out, 8);
    ASSERT_EQ(rest, int(jobs.size()) - c.taken) << c.what;
    for (int i = 0; i < rest; ++i) EXPECT_EQ(out[i], jobs[size_t(c.taken + i)]) << c.what;
  }
  for (int i = 0; i < 8; ++i) standIns[i].m_group = 0;
}

// The owner pushes and takes while thieves take batches: every job comes out once.
TEST(ThreadPoolTest, WorkerQueueHandsEachJobToOneTaker) {
  constexpr int kJobs = 20000;
  constexpr int kThieves = 3;
  ThreadPool::LocalQueue q;
  std::vector<std::atomic<int>> taken(kJobs);
  CountJob* standIns = StandIns(kJobs);
  auto tag = [&](int i) -> ThreadPool::Runnable* { return &standIns[i]; };
  auto note = [&](ThreadPool::Runnable* const* out, int n) {
    for (int i = 0; i < n; ++i) taken[size_t(static_cast<CountJob*>(out[i]) - standIns)]++;
  };
  std::atomic<bool> done{false};
  std::vector<std::thread> thieves;
  for (int t = 0; t < kThieves; ++t) {
    thieves.emplace_back([&, t] {
      ThreadPool::Runnable* out[8];
      while (!done.load()) note(out, q.Take(out, 1 + t * 3));
      note(out, q.Take(out, 8));
    });
  }
  ThreadPool::Runnable* out[1];
  for (int i = 0; i < kJobs;) {
    // Bursts of different sizes so the ring grows while thieves read it.
    const int burst = std::min(1 + i % 97, kJobs - i);
    std::vector<ThreadPool::Runnable*> jobs;
    for (int k = 0; k < burst; ++k) jobs.push_back(tag(i + k));
    q.Push(jobs.data(), burst);
    i += burst;
    if (i % 3 == 0) note(out, q.Take(out, 1));
  }
  while (!q.LooksEmpty()) note(out, q.Take(out, 1));
  done.store(true);
  for (std::thread& t : thieves) t.join();
  int wrong = 0;
  for (int i = 0; i < kJobs; ++i) wrong += taken[size_t(i)].load() != 1;
  EXPECT_EQ(wrong, 0);
}

TEST(ThreadPoolTest, WaitGroupReturnsAfterEveryJobAndClearsCounters) {
  ThreadPool pool(3, Thread::kDefaultPriority, "Groups");
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> counter{0};
    CountJob jobs[3];
    for (CountJob& j : jobs) {
      j.counter = &counter;
      j.m_group = uint8_t(round % 3);
      pool.Submit(&j);
    }
    pool.WaitGroup(round % 3);
    ASSERT_EQ(counter, 3);
    EXPECT_EQ(pool.PendingCount(round % 3), 0);
    EXPECT_EQ(pool.FinishedCount(round % 3), 0);
  }
}

TEST(ThreadPoolTest, PriorityOrderOnOneWorker) {
  struct Case {
    const char* what;
    std::vector<uint8_t> priorities;  // submitted in this order while the worker is held
    std::vector<int> expected;        // run order by index
  } cases[] = {
      {"high jumps the normal ones", {0, 0, 1}, {2, 0, 1}},
      {"fifo within a priority", {1, 1, 0, 0}, {0, 1, 2, 3}},
      {"mixed", {0, 1, 0, 1}, {1, 3, 0, 2}},
  };
  ThreadPool pool(1, nullptr, nullptr, nullptr, "One");
  for (const Case& c : cases) {
    GateJob gate;
    pool.Submit(&gate);
    gate.entered.Wait();
    Recorder rec;
    std::atomic<int> ran{0};
    std::vector<CountJob> jobs(c.priorities.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
      jobs[i].recorder = &rec;
      jobs[i].counter = &ran;
      jobs[i].id = int(i);
      jobs[i].m_priority = c.priorities[i];
      pool.Submit(&jobs[i]);
    }
    gate.release.Set();
    // WaitGroup would help run the jobs and so race the worker for the order.
    while (ran.load() < int(jobs.size())) std::this_thread::yield();
    pool.WaitGroup(0);
    EXPECT_EQ(rec.order, c.expected) << c.what;
  }
}

TEST(ThreadPoolTest, RunOneHonoursLowestPriority) {
  ThreadPool pool(1, nullptr, nullptr, nullptr, "One");
  GateJob gate;
  pool.Submit(&gate);
  gate.entered.Wait();
  std::atomic<int> counter{0};
  CountJob normal, high;
  normal.counter = high.counter = &counter;
  high.m_priority = ThreadPool::kPriorityHigh;
  pool.Submit(&normal);
  struct Step {
    int lowest;
    bool ran;
    int count;
  } steps[] = {{1, false, 0}, {0, true, 1}, {0, false, 1}};
  for (const Step& s : steps) {
    EXPECT_EQ(pool.RunOne(s.lowest), s.ran) << s.lowest;
    EXPECT_EQ(counter, s.count);
  }
  pool.Submit(&high);
  EXPECT_TRUE(pool.RunOne(1));
  EXPECT_EQ(high.ranOn, std::this_thread::get_id());
  gate.release.Set();
  pool.WaitGroup(0);
}

// A job on the lone worker queues a high-priority job (into the worker's own queue)
// and blocks: another thread must still find it, ahead of normal jobs anywhere.
TEST(ThreadPoolTest, HighPriorityJobInAWorkersQueueIsTakenFirstByOthers) {
  struct SubmitThenHold : GateJob {
    ThreadPool::Runnable* child = nullptr;
    void Run(ThreadPool* pool) override {
      pool->Submit(child);
      GateJob::Run(pool);
    }
  };
  struct Case {
    const char* what;
    int lowest;         // for RunOne
    bool normalQueued;  // a normal job also waits in the shared queue
  } cases[] = {
      {"only high ones asked for", ThreadPool::kPriorityHigh, false},
      {"before a normal job queued earlier", ThreadPool::kPriorityNormal, true},
  };
  ThreadPool pool(1, nullptr, nullptr, nullptr, "One");
  for (const Case& c : cases) {
    std::atomic<int> counter{0};
    CountJob high, normal;
    high.counter = normal.counter = &counter;
    high.m_priority = ThreadPool::kPriorityHigh;
    high.m_group = 1;
    SubmitThenHold holder;
    holder.child = &high;
    if (c.normalQueued) {
      // Queued behind the holder, so the worker is busy before it could take it.
      GateJob first;
      pool.Submit(&first);
      first.entered.Wait();
      pool.Submit(&holder);
      pool.Submit(&normal);
      first.release.Set();
      holder.entered.Wait();
    } else {
      pool.Submit(&holder);
      holder.entered.Wait();
    }
    EXPECT_TRUE(pool.RunOne(c.lowest)) << c.what;
    EXPECT_EQ(high.ranOn, std::this_thread::get_id()) << c.what;
    EXPECT_EQ(counter, 1) << c.what;
    holder.release.Set();
    pool.WaitGroup(0);
    pool.WaitGroup(1);
    EXPECT_EQ(counter, c.normalQueued ? 2 : 1) << c.what;
  }
}

TEST(ThreadPoolTest, GroupCompletesWhileItsWorkerRunsAnotherGroup) {
  // One worker runs a group-0 job and then, from the same take, a group-1 job that
  // blocks: the first group's finish must be counted before the second job starts.
  ThreadPool pool(1, nullptr, nullptr, nullptr, "Mixed");
  for (int round = 0; round < 20; ++round) {
    GateJob hold;
    pool.Submit(&hold);
    hold.entered.Wait();
    std::atomic<int> counter{0};
    CountJob quick[3];
    GateJob blocker;
    blocker.m_group = 1;
    ThreadPool::Runnable* jobs[4] = {&quick[0], &quick[1], &quick[2], &blocker};
    for (CountJob& j : quick) j.counter = &counter;
    pool.SubmitBatch(3, jobs);
    pool.Submit(&blocker);
    hold.release.Set();
    blocker.entered.Wait();
    pool.WaitGroup(0);  // returns although the worker is busy with group 1
    EXPECT_EQ(counter, 3);
    blocker.release.Set();
    pool.WaitGroup(1);
  }
}

struct HookCounts {
  std::atomic<int> started{0}, exited{0};
};
void OnStart(ThreadPool*, void* c) { static_cast<HookCounts*>(c)->started++; }
void OnExit(ThreadPool*, void* c) { static_cast<HookCounts*>(c)->exited++; }

TEST(ThreadPoolTest, DestroyingWithQueuedWorkRunsItAndEndsWorkers) {
  for (int round = 0; round < 30; ++round) {
    HookCounts hooks;
    std::atomic<int> counter{0};
    std::vector<CountJob> jobs(64);
    {
      ThreadPool pool(2, &OnStart, &OnExit, &hooks, "Doomed");
      EXPECT_EQ(hooks.started, 2);  // before the constructor returned
      for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].counter = &counter;
        jobs[i].m_group = uint8_t(i % 2);
        pool.Submit(&jobs[i]);
      }
    }
    EXPECT_EQ(counter, 64);
    EXPECT_EQ(hooks.exited, 2);
  }
}

// A job that fans out into its own group and waits for it from the worker.
struct FanOutJob : ThreadPool::Runnable {
  std::atomic<int>* counter;
  CountJob children[4];
  void Run(ThreadPool* pool) override {
    for (CountJob& c : children) {
      c.counter = counter;
      c.m_group = 1;
      pool->Submit(&c);
    }
    pool->WaitGroup(1);  // a lone worker must run them itself
    counter->fetch_add(100);
  }
};

TEST(ThreadPoolTest, WaitInsideWorkerHelpsInsteadOfDeadlocking) {
  ThreadPool pool(1, nullptr, nullptr, nullptr, "Lone");
  for (int round = 0; round < 100; ++round) {
    std::atomic<int> counter{0};
    FanOutJob job;
    job.counter = &counter;
    pool.Submit(&job);
    pool.WaitGroup(0);
    EXPECT_EQ(counter, 104);
  }
}

TEST(ThreadPoolTest, ConcurrentSubmittersEachWaitOnTheirGroup) {
  ThreadPool pool(4, Thread::kDefaultPriority, "Busy");
  constexpr int kJobs = 300;
  std::vector<std::thread> submitters;
  std::atomic<int> failures{0};
  for (int g = 0; g < 4; ++g) {
    submitters.emplace_back([&, g] {
      std::vector<CountJob> jobs(kJobs);
      for (int round = 0; round < 5; ++round) {
        std::atomic<int> counter{0};
        std::vector<ThreadPool::Runnable*> batch;
        for (int i = 0; i < kJobs; ++i) {
          jobs[i].counter = &counter;
          jobs[i].m_group = uint8_t(g);
          jobs[i].m_priority = uint8_t(i % 2);
          if (i % 3 == 0) pool.Submit(&jobs[i]);
          else batch.push_back(&jobs[i]);
        }
        pool.SubmitBatch(int(batch.size()), batch.data());
        if (g % 2) pool.WaitGroup(g);
        else pool.HelpUntilGroupDone(g, 0);
        if (counter != kJobs) failures++;
      }
    });
  }
  for (auto& t : submitters) t.join();
  EXPECT_EQ(failures, 0);
  for (int g = 0; g < 4; ++g) EXPECT_EQ(pool.PendingCount(g), 0);
}

// Busy long enough for the waiters to fall asleep on its group.
struct SlowJob : ThreadPool::Runnable {
  void Run(ThreadPool*) override {
    for (int i = 0; i < 30000; ++i) platform::thread::CpuRelax();
  }
};

// A job that waits for another group from its worker.
struct WaitGroupZeroJob : ThreadPool::Runnable {
  void Run(ThreadPool* pool) override { pool->WaitGroup(0); }
};

// Destroyed while one of its jobs waits on another group: the destructor's own wait
// on that group must leave the job a way to wake.
void DestroyWhileJobWaits() {
  WaitGroupZeroJob waiter;
  waiter.m_group = 1;
  SlowJob slow[4];
  ThreadPool pool(2, nullptr, nullptr, nullptr, "Teardown");
  pool.Submit(&waiter);
  for (SlowJob& j : slow) pool.Submit(&j);
}

// Two outside threads wait on one group: each must return once it completes.
void TwoThreadsWaitOnOneGroup() {
  ThreadPool pool(2, nullptr, nullptr, nullptr, "TwoWaiters");
  SlowJob jobs[4];
  for (SlowJob& j : jobs) pool.Submit(&j);
  std::thread other([&] { pool.WaitGroup(0); });
  pool.WaitGroup(0);
  other.join();
}

// A batch large enough that a worker takes several jobs at once: the first waits
// for the last of them, which another worker must steal.
void JobWaitsForJobQueuedBehindIt() {
  struct SetJob : ThreadPool::Runnable {
    platform::thread::Event* done = nullptr;
    void Run(ThreadPool*) override { done->Set(); }
  };
  struct AwaitJob : ThreadPool::Runnable {
    platform::thread::Event* done = nullptr;
    void Run(ThreadPool*) override { done->Wait(); }
  };
  ThreadPool pool(2, nullptr, nullptr, nullptr, "Held");
  platform::thread::Event done{true};
  AwaitJob await;
  SetJob set;
  await.done = set.done = &done;
  CountJob filler[30];
  std::vector<ThreadPool::Runnable*> jobs{&await};
  for (CountJob& j : filler) jobs.push_back(&j);
  jobs.push_back(&set);
  pool.SubmitBatch(int(jobs.size()), jobs.data());
  pool.WaitGroup(0);
}

// Jobs submitted at moments that race the workers' falling asleep: a lost wake-up
// leaves the job queued and the wait never returns.
void SubmitsRaceWorkersFallingAsleep() {
  ThreadPool pool(2, nullptr, nullptr, nullptr, "Sleepy");
  uint32_t seed = 12345;
  for (int i = 0; i < 60; ++i) {
    seed = seed * 1103515245u + 12345u;
    CountJob job;
    pool.Submit(&job);
    pool.WaitGroup(0);
    // From at once to well past the workers' spin, so every phase of going to
    // sleep meets a submit now and then.
    const uint32_t pause = (seed >> 16) % 200;
    if (pause > 20) usleep(pause);
  }
}

// Jobs of one batch that can only finish together, submitted while the workers
// sleep: each worker woken must wake the next while work is left, or the batch
// never completes. The waiter takes no part, so it needs every worker.
void BatchThatNeedsEveryWorker() {
  constexpr int kWorkers = 4;
  struct Meet : ThreadPool::Runnable {
    std::atomic<int>* arrived = nullptr;
    void Run(ThreadPool*) override {
      arrived->fetch_add(1);
      while (arrived->load() < kWorkers) std::this_thread::yield();
    }
  };
  ThreadPool pool(kWorkers, nullptr, nullptr, nullptr, "Meet");
  usleep(2000);  // past the workers' spin
  std::atomic<int> arrived{0};
  Meet jobs[kWorkers];
  ThreadPool::Runnable* batch[kWorkers];
  for (int i = 0; i < kWorkers; ++i) {
    jobs[i].arrived = &arrived;
    batch[i] = &jobs[i];
  }
  pool.SubmitBatch(kWorkers, batch);
  while (arrived.load() < kWorkers) std::this_thread::yield();
  pool.WaitGroup(0);
}

// More outside threads than the pool lends seats to wait at once, each on its own
// group, whose jobs fan out into a second group and wait for it where they run:
// every job runs exactly once and no wait is left hanging.
void OutsideWaitersWithNestedWaits() {
  constexpr int kWaiters = 6;
  constexpr int kJobs = 24;
  struct Leaf : ThreadPool::Runnable {
    std::atomic<int> runs{0};
    void Run(ThreadPool*) override { runs.fetch_add(1); }
  };
  struct Fan : ThreadPool::Runnable {
    std::atomic<int> runs{0};
    Leaf leaves[3];
    uint8_t inner = 0;
    void Run(ThreadPool* pool) override {
      runs.fetch_add(1);
      for (Leaf& l : leaves) {
        l.m_group = inner;
        pool->Submit(&l);
      }
      pool->WaitGroup(inner);
    }
  };
  ThreadPool pool(2 * kWaiters, Thread::kDefaultPriority, "Seats");
  std::vector<std::thread> waiters;
  std::atomic<int> wrong{0};
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&, w] {
      std::vector<Fan> fans(kJobs);
      std::vector<ThreadPool::Runnable*> batch;
      for (Fan& f : fans) {
        f.m_group = uint8_t(2 * w);
        f.inner = uint8_t(2 * w + 1);
        batch.push_back(&f);
      }
      pool.SubmitBatch(kJobs, batch.data());
      pool.WaitGroup(2 * w);
      for (Fan& f : fans) {
        wrong += f.runs != 1;
        for (Leaf& l : f.leaves) wrong += l.runs != 1;
      }
    });
  }
  for (std::thread& t : waiters) t.join();
  if (wrong) abort();
}

// A busy job of some tens of microseconds: long enough to be worth spreading.
struct BusyJob : ThreadPool::Runnable {
  std::atomic<int>* arrived = nullptr;  // set: meets one other job before it ends
  uint64_t value = 1;
  void Run(ThreadPool*) override {
    for (int i = 0; i < 20000; ++i) value = value * 6364136223846793005ull + 1;
    if (!arrived) return;
    arrived->fetch_add(1);
    while (arrived->load() < 2) std::this_thread::yield();
  }
};

// Runs a group of tiny jobs, then one of busy jobs when asked, and waits for each,
// so the pool has measured what its jobs cost.
void Measure(ThreadPool& pool, bool busy) {
  CountJob tiny[256];
  BusyJob long_[16];
  std::vector<ThreadPool::Runnable*> jobs;
  if (busy) {
    for (BusyJob& j : long_) jobs.push_back(&j);
  } else {
    for (CountJob& j : tiny) jobs.push_back(&j);
  }
  pool.SubmitBatch(int(jobs.size()), jobs.data());
  pool.WaitGroup(0);
}

// Appends the jobs to a batch, each counting its run in `ran`.
template <size_t N>
void AddCounted(CountJob (&jobs)[N], std::atomic<int>* ran,
                std::vector<ThreadPool::Runnable*>& batch) {
  for (CountJob& j : jobs) {
    j.counter = ran;
    batch.push_back(&j);
  }
}

// Tiny jobs are not worth an idle worker's joining while someone takes them; with
// nobody waiting or helping, they must still all run.
template <int kWorkers>
void TinyBatchWithNobodyWaiting() {
  ThreadPool pool(kWorkers, nullptr, nullptr, nullptr, "Tiny");
  Measure(pool, false);
  std::atomic<int> ran{0};
  CountJob jobs[200];
  std::vector<ThreadPool::Runnable*> batch;
  AddCounted(jobs, &ran, batch);
  pool.SubmitBatch(int(batch.size()), batch.data());
  while (ran.load() < int(batch.size())) std::this_thread::yield();
  pool.WaitGroup(0);
}

// The first tiny job of a batch spins until the last one has run, so whoever holds
// the first cannot run the rest: another thread must take them, tiny as they are.
// Submitted once every worker sleeps, only the one woken first may be awake: it
// must leave someone watching, though the rest is too little to wake one for.
template <int kWorkers, bool kWaiterHelps, bool kAllAsleep = false>
void JobSpinsUntilTheLastOfItsBatch() {
  struct Spin : ThreadPool::Runnable {
    std::atomic<bool>* released = nullptr;
    void Run(ThreadPool*) override {
      while (!released->load()) std::this_thread::yield();
    }
  };
  struct Release : ThreadPool::Runnable {
    std::atomic<bool>* released = nullptr;
    void Run(ThreadPool*) override { released->store(true); }
  };
  ThreadPool pool(kWorkers, nullptr, nullptr, nullptr, "Spin");
  Measure(pool, false);
  if (kAllAsleep)
    for (int waited = 0; waited < 2000 && pool.SleepingWorkers() != kWorkers; ++waited) usleep(100);
  std::atomic<bool> released{false};
  std::atomic<int> ran{0};
  Spin first;
  Release last;
  first.released = last.released = &released;
  CountJob middle[62];
  std::vector<ThreadPool::Runnable*> batch{&first};
  AddCounted(middle, &ran, batch);
  batch.push_back(&last);
  pool.SubmitBatch(int(batch.size()), batch.data());
  if (!kWaiterHelps)
    while (!released.load() || ran.load() < 62) std::this_thread::yield();
  pool.WaitGroup(0);
}

// Once the pool knows its jobs are long, two of a batch must run at the same time:
// each waits for the other.
template <int kWorkers>
void LongJobsRunSideBySide() {
  ThreadPool pool(kWorkers, nullptr, nullptr, nullptr, "Long");
  Measure(pool, true);
  std::atomic<int> arrived{0};
  BusyJob jobs[16];
  std::vector<ThreadPool::Runnable*> batch;
  for (BusyJob& j : jobs) batch.push_back(&j);
  jobs[0].arrived = jobs[1].arrived = &arrived;
  pool.SubmitBatch(int(batch.size()), batch.data());
  pool.WaitGroup(0);
}

// Submits jobs[0..n) from outside the pool, as one batch or one by one, and
// watches until every job submitted so far ran.
void SubmitAndWatch(ThreadPool& pool, std::atomic<int>& ran, CountJob* jobs, int n, bool batch,
                    int& submitted) {
  std::vector<ThreadPool::Runnable*> list;
  for (int i = 0; i < n; ++i) {
    jobs[i].counter = &ran;
    list.push_back(&jobs[i]);
  }
  if (batch) {
    pool.SubmitBatch(n, list.data());
  } else {
    for (ThreadPool::Runnable* job : list) pool.Submit(job);
  }
  submitted += n;
  while (ran.load() < submitted) std::this_thread::yield();
  pool.WaitGroup(0);
}

// Bursts of jobs from outside the pool, one by one or in a batch, each after a pause
// from none to well past the workers' spin, so most find every worker asleep. The
// submitter only watches until all ran, so a wake-up lost anywhere (the first from
// the submitter, or one a woken worker passes on) leaves jobs queued for good.
template <int kWorkers>
void BurstsWhileWorkersSleep() {
  struct Burst {
    int jobs;
    bool batch;
    int pauseUs;
  } bursts[] = {{1, false, 400}, {3, false, 400}, {8, true, 400}, {40, true, 0},
                {2, true, 100},  {16, false, 0},  {64, true, 400}};
  ThreadPool pool(kWorkers, nullptr, nullptr, nullptr, "Burst");
  std::atomic<int> ran{0};
  CountJob jobs[64];
  int submitted = 0;
  for (const Burst& b : bursts) {
    if (b.pauseUs) usleep(useconds_t(b.pauseUs));
    SubmitAndWatch(pool, ran, jobs, b.jobs, b.batch, submitted);
  }
  // Single jobs at pauses across the end of the spin, so submits meet workers at
  // every step of falling asleep (a wake-up sent to one not yet asleep).
  uint32_t seed = 777;
  for (int i = 0; i < 40; ++i) {
    seed = seed * 1103515245u + 12345u;
    usleep(useconds_t(20 + (seed >> 16) % 120));
    jobs[0].counter = &ran;
    pool.Submit(&jobs[0]);
    ++submitted;
    while (ran.load() < submitted) std::this_thread::yield();
    pool.WaitGroup(0);
  }
}

// The same with the workers roused before some bursts, by a count from none to
// more than there are: a rouse takes the wake-up gate, so a rouse whose wake-up
// goes nowhere, or is not passed on, leaves the burst after it queued for good.
template <int kWorkers>
void BurstsAfterRouses() {
  struct Burst {
    int rouse;
    int jobs;
    bool batch;
    int pauseUs;
  } bursts[] = {{1, 1, false, 400},           {kWorkers, 8, true, 400}, {0, 3, false, 400},
                {kWorkers + 3, 2, true, 100}, {2, 16, false, 0},        {kWorkers, 1, false, 60}};
  ThreadPool pool(kWorkers, nullptr, nullptr, nullptr, "Rouse");
  std::atomic<int> ran{0};
  CountJob jobs[16];
  int submitted = 0;
  for (const Burst& b : bursts) {
    if (b.pauseUs) usleep(useconds_t(b.pauseUs));
    pool.Rouse(b.rouse);
    SubmitAndWatch(pool, ran, jobs, b.jobs, b.batch, submitted);
  }
}

// Threads of this process as the kernel counts them.
int TaskCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Runs rounds of the case in a child process; false when the child has not ended
// within the time limit (it is then killed) or did not exit cleanly.
bool FinishesInTime(void (*round)(), int rounds, int limitMs, std::string* why) {
  // Workers of pools destroyed by earlier tests are detached and may still be
  // running their thread-exit hooks; ThreadSanitizer kills a child forked beside
  // them once it starts threads. Wait for them (its own helper thread may stay).
  for (int waited = 0; waited < 5000 && TaskCount() > 2; ++waited) usleep(1000);
  const pid_t pid = fork();
  if (pid < 0) {
    *why = "fork failed";
    return false;
  }
  if (pid == 0) {
    for (int i = 0; i < rounds; ++i) round();
    _exit(0);
  }
  int status = 0;
  for (int waited = 0; waited < limitMs; waited += 10) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
      *why = "child ended with status " + std::to_string(status);
      return false;
    }
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  *why = "child still running after " + std::to_string(limitMs) + " ms: deadlock";
  return false;
}

TEST(ThreadPoolTest, GroupWaitsNeverDeadlock) {
  struct Case {
    const char* what;
    void (*round)();
    // A burst round sleeps about fifty times: fewer rounds keep it inside the limit
    // on a loaded machine under ThreadSanitizer, and each still crosses every step.
    int rounds = 200;
  } cases[] = {
      {"pool destroyed while a job waits on another group", &DestroyWhileJobWaits},
      {"two threads wait on one group", &TwoThreadsWaitOnOneGroup},
      {"a job waits for one queued behind it", &JobWaitsForJobQueuedBehindIt},
      {"submits race workers falling asleep", &SubmitsRaceWorkersFallingAsleep},
      {"a batch that needs every sleeping worker at once", &BatchThatNeedsEveryWorker},
      {"outside waiters, more than seats, with nested waits", &OutsideWaitersWithNestedWaits},
      {"tiny jobs nobody waits for, 1 worker", &TinyBatchWithNobodyWaiting<1>},
      {"tiny jobs nobody waits for, 8 workers", &TinyBatchWithNobodyWaiting<8>},
      {"a job spins until the last of its batch, 1 worker",
       &JobSpinsUntilTheLastOfItsBatch<1, true>},
      {"a job spins until the last of its batch, 8 workers",
       &JobSpinsUntilTheLastOfItsBatch<8, true>},
      {"the same, nobody waiting, 2 workers", &JobSpinsUntilTheLastOfItsBatch<2, false>},
      {"the same, nobody waiting, 8 workers", &JobSpinsUntilTheLastOfItsBatch<8, false>},
      {"the same, nobody waiting, every worker asleep, 2 workers",
       &JobSpinsUntilTheLastOfItsBatch<2, false, true>, 50},
      {"the same, nobody waiting, every worker asleep, 4 workers",
       &JobSpinsUntilTheLastOfItsBatch<4, false, true>, 50},
      {"two long jobs meet, 1 worker and the waiter", &LongJobsRunSideBySide<1>},
      {"two long jobs meet, 8 workers", &LongJobsRunSideBySide<8>},
      {"bursts while every worker sleeps, 1 worker", &BurstsWhileWorkersSleep<1>, 20},
      {"bursts while every worker sleeps, 2 workers", &BurstsWhileWorkersSleep<2>, 20},
      {"bursts while every worker sleeps, 4 workers", &BurstsWhileWorkersSleep<4>, 20},
      {"bursts after rouses, 1 worker", &BurstsAfterRouses<1>, 40},
      {"bursts after rouses, 4 workers", &BurstsAfterRouses<4>, 40},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_TRUE(FinishesInTime(c.round, c.rounds, 30000, &why)) << c.what << ": " << why;
  }
}

// Every worker is held in a job until all are, then let go at once: as many as
// the pool lets look for work keep looking (the spin outlasts the test), the
// rest sleep at once; without a spin all sleep.
TEST(ThreadPoolTest, IdleWorkersLookAsManyAndAsLongAsThePoolIsTold) {
  constexpr int kWorkers = 4;
  constexpr int64_t kLongUs = 20'000'000;
  struct Case {
    int64_t us;
    int spinners;
    int asleep;  // once the pool is idle
  } cases[] = {{kLongUs, kWorkers, 0}, {kLongUs, 1, kWorkers - 1}, {0, kWorkers, kWorkers}};
  struct Meet : ThreadPool::Runnable {
    std::atomic<int>* in = nullptr;
    void Run(ThreadPool*) override {
      in->fetch_add(1);
      while (in->load() < kWorkers) std::this_thread::yield();
    }
  };
  for (const Case& c : cases) {
    ThreadPool pool(kWorkers, nullptr, nullptr, nullptr, "Idle");
    pool.SetIdleSpin(c.us, c.spinners);
    std::atomic<int> in{0};
    Meet meet[kWorkers];
    std::vector<ThreadPool::Runnable*> batch;
    for (Meet& m : meet) {
      m.in = &in;
      batch.push_back(&m);
    }
    pool.SubmitBatch(kWorkers, batch.data());
    // Not helping: each job must be a worker's.
    while (in.load() < kWorkers) std::this_thread::yield();
    pool.WaitGroup(0);
    for (int waited = 0; waited < 2000 && pool.SleepingWorkers() < c.asleep; ++waited) usleep(1000);
    usleep(20000);
    EXPECT_EQ(pool.SleepingWorkers(), c.asleep) << c.us << " us, " << c.spinners << " spinners";
  }
}

// A rouse wakes as many sleepers as it asks for, not only the first: each takes
// its mark as it wakes, so none is owed for good. (A woken worker is up for a
// spin only, often on this thread's processor, so watching for it is no test.)
// A count of none, and a pool without workers, wake nobody. A rouse now has
// woken them all by the time it returns: none is left for a worker to pass on.
TEST(ThreadPoolTest, RouseWakesTheSleepersItAsksFor) {
  struct Case {
    int workers;
    int rouse;
    int asked;  // the sleepers counted on
    bool now;
  } cases[] = {{4, 3, 3, false}, {4, 9, 4, false}, {2, 2, 2, false}, {1, 1, 1, false},
               {4, 0, 0, false}, {0, 2, 0, false}, {4, 3, 3, true},  {4, 9, 4, true},
               {2, 2, 2, true},  {4, 0, 0, true},  {0, 2, 0, true}};
  for (const Case& c : cases) {
    ThreadPool pool(c.workers, nullptr, nullptr, nullptr, "Rouse");
    for (int round = 0; round < 3; ++round) {
      for (int waited = 0;
           waited < 2000 && (pool.ActiveWorkers() != 0 || pool.SleepingWorkers() != c.workers);
           ++waited)
        usleep(1000);
      ASSERT_EQ(pool.SleepingWorkers(), c.workers) << c.workers << " workers never all slept";
      EXPECT_EQ(c.now ? pool.RouseNow(c.rouse) : pool.Rouse(c.rouse), c.asked)
          << c.workers << " workers, rouse " << c.rouse << (c.now ? " now" : "");
      if (c.now) {
        EXPECT_EQ(pool.RousesToPass(), 0) << c.workers << " workers, rouse " << c.rouse;
      }
      for (int waited = 0; waited < 4000 && pool.RousedToCome() != 0; ++waited) usleep(1000);
      EXPECT_EQ(pool.RousedToCome(), 0) << c.workers << " workers, rouse " << c.rouse;
      if (!c.asked) {
        usleep(2000);
        EXPECT_EQ(pool.ActiveWorkers(), 0) << c.workers << " workers, rouse " << c.rouse;
      }
    }
    // What comes after still runs.
    std::atomic<int> ran{0};
    CountJob job;
    job.counter = &ran;
    pool.Submit(&job);
    pool.WaitGroup(0);
    EXPECT_EQ(ran.load(), 1);
  }
}

// A submit wakes a worker asleep on another processor before one asleep on the
// submitter's: the kernel wakes a sleeper where it slept when that processor is
// idle, and there it would take the processor from the submitter. Each worker
// sleeps pinned to a processor of its own and the submitter is pinned to the
// first worker's; woken in the order they fell asleep, the two would take turns.
TEST(ThreadPoolTest, SubmitWakesAWorkerAsleepOnAnotherProcessor) {
  struct Affinity {
    cpu_set_t saved;
    bool ok = sched_getaffinity(0, sizeof saved, &saved) == 0;
    ~Affinity() {
      if (ok) sched_setaffinity(0, sizeof saved, &saved);
    }
    static bool Pin(int cpu) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      return sched_setaffinity(0, sizeof one, &one) == 0;
    }
  } affinity;
  ASSERT_TRUE(affinity.ok);
  struct Pins {
    int cpus[2] = {-1, -1};
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
  } pins;
  for (int c = 0, found = 0; c < CPU_SETSIZE && found < 2; ++c)
    if (CPU_ISSET(c, &affinity.saved)) pins.cpus[found++] = c;
  if (pins.cpus[1] < 0) GTEST_SKIP() << "only one processor to run on";
  auto pinWorker = [](ThreadPool*, void* context) {
    auto* p = static_cast<Pins*>(context);
    if (!Affinity::Pin(p->cpus[p->next.fetch_add(1) % 2])) p->failed.fetch_add(1);
  };
  ThreadPool pool(2, pinWorker, nullptr, &pins, "Pinned");
  ASSERT_EQ(pins.failed.load(), 0);
  ASSERT_TRUE(Affinity::Pin(pins.cpus[0]));
  struct WhereJob : ThreadPool::Runnable {
    std::atomic<int> cpu{-1};
    void Run(ThreadPool*) override { cpu.store(sched_getcpu()); }
  };
  for (int round = 0; round < 6; ++round) {
    for (int waited = 0;
         waited < 2000 && (pool.ActiveWorkers() != 0 || pool.SleepingWorkers() != 2); ++waited)
      usleep(1000);
    ASSERT_EQ(pool.SleepingWorkers(), 2) << "the workers never both slept";
    // Counted asleep a moment before the sleep itself.
    usleep(10000);
    WhereJob job;
    pool.Submit(&job);
    // Not helping: the job must be a worker's.
    while (job.cpu.load() < 0) usleep(100);
    EXPECT_EQ(job.cpu.load(), pins.cpus[1]) << "round " << round;
    pool.WaitGroup(0);
  }
}

}  // namespace
