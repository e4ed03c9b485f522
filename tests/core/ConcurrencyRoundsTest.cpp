// The block pools and the job system, many short rounds in a row: every round
// starts fresh threads (so thread caches are made and handed back each time),
// passes blocks between threads and runs jobs and a task graph. Races that need a
// rare interleaving show up over the rounds, most of all under ThreadSanitizer,
// which runs the full thousand.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/LockFreePool.h"
#include "core/SlabPool.h"
#include "core/TaskDispatcher.h"
#include "core/ThreadPool.h"

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int kRounds = 1000;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kRounds = 1000;
#else
constexpr int kRounds = 100;
#endif
#else
constexpr int kRounds = 100;
#endif

constexpr int kThreads = 4;
constexpr int kHeld = 24;
constexpr size_t kBlock = 48;

// Each thread fills blocks from both pools with its own byte, then checks and
// gives back its neighbour's: a block handed out twice or written by a pool while
// out breaks a pattern. Returns the broken blocks.
int PassBlocksAround(LockFreePool& lockFree, SlabPool& slab) {
  void* blocks[kThreads][kHeld];
  std::atomic<int> broken{0};
  std::barrier<> filled(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kHeld; ++i) {
        blocks[t][i] = (i & 1) ? slab.Alloc(kBlock) : lockFree.Alloc();
        memset(blocks[t][i], 0x40 + t, kBlock);
      }
      filled.arrive_and_wait();
      const int from = (t + 1) % kThreads;
      for (int i = 0; i < kHeld; ++i) {
        const uint8_t* p = static_cast<uint8_t*>(blocks[from][i]);
        for (size_t k = 0; k < kBlock; ++k) {
          if (p[k] != uint8_t(0x40 + from)) {
            broken++;
            break;
          }
        }
        if (i & 1) slab.Free(blocks[from][i]);
        else lockFree.Free(blocks[from][i]);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  return broken.load();
}

TEST(ConcurrencyRoundsTest, BlockPoolsKeepEveryBlockApartAndCountExactly) {
  // Areas smaller than what the threads hold at once, so overflow and heap
  // fallback take part too.
  LockFreePool lockFree;
  lockFree.Init(16, kBlock, 32, true, true, kMem_Particle);
  SlabPool slab(kBlock, true, 2048, "Rounds");
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(PassBlocksAround(lockFree, slab), 0) << "round " << round;
    // The threads have ended, so nothing is cached or out any more.
    ASSERT_EQ(slab.LiveBlocks(), 0) << "round " << round;
    lockFree.ReleaseOverflow();
    ASSERT_EQ(lockFree.BlockCount(), 32) << "round " << round;
  }
}

struct Tick : ThreadPool::Runnable {
  std::atomic<int>* counter = nullptr;
  void Run(ThreadPool*) override { counter->fetch_add(1, std::memory_order_relaxed); }
};

// A node of a binary tree of tasks: its value is its parent's plus one, so a task
// run before its parent finished gets a wrong value.
struct TreeNode {
  TreeNode* parent = nullptr;
  int value = 0;
};

void RunTreeNode(TreeNode* n, TaskInstance<TreeNode>*) {
  n->value = n->parent ? n->parent->value + 1 : 1;
}

int Depth(int i) {
  int d = 1;
  while (i > 0) {
    i = (i - 1) / 2;
    ++d;
  }
  return d;
}

TEST(ConcurrencyRoundsTest, JobsAndTaskGraphsRunExactlyOnceEveryRound) {
  constexpr int kJobs = 32;
  constexpr int kNodes = 31;
  ThreadPool pool(kThreads, nullptr, nullptr, nullptr, "Rounds");
  TaskDispatcher dispatcher(&pool, 1, ThreadPool::kPriorityNormal, 4);
  std::vector<TreeNode> nodes(kNodes);
  std::unique_ptr<TaskInstance<TreeNode>[]> tasks(new TaskInstance<TreeNode>[kNodes]);
  for (int i = 0; i < kNodes; ++i) {
    if (i > 0) nodes[size_t(i)].parent = &nodes[size_t((i - 1) / 2)];
    tasks[i].Set(&nodes[size_t(i)], &RunTreeNode);
    if (i > 0) tasks[(i - 1) / 2].AddDependent(&tasks[i]);
  }
  std::atomic<int> counter{0};
  std::vector<Tick> batch(kJobs), single(2 * kJobs);
  std::vector<ThreadPool::Runnable*> batchPtrs;
  for (Tick& j : batch) {
    j.counter = &counter;
    batchPtrs.push_back(&j);
  }
  for (Tick& j : single) j.counter = &counter;

  for (int round = 0; round < kRounds; ++round) {
    counter.store(0);
    for (TreeNode& n : nodes) n.value = 0;
    // Two outside threads submit one by one while this one submits a batch and the
    // graph, then waits for both groups.
    std::vector<std::thread> submitters;
    for (int s = 0; s < 2; ++s) {
      submitters.emplace_back([&, s] {
        for (int i = 0; i < kJobs; ++i) pool.Submit(&single[size_t(s * kJobs + i)]);
      });
    }
    pool.SubmitBatch(kJobs, batchPtrs.data());
    tasks[0].Attach(&dispatcher);
    dispatcher.Add(&tasks[0]);
    ASSERT_TRUE(dispatcher.Wait(true)) << "round " << round;
    for (std::thread& th : submitters) th.join();
    pool.WaitGroup(0);
    ASSERT_EQ(counter.load(), 3 * kJobs) << "round " << round;
    for (int i = 0; i < kNodes; ++i)
      ASSERT_EQ(nodes[size_t(i)].value, Depth(i)) << "round " << round << " node " << i;
  }
}

}  // namespace
