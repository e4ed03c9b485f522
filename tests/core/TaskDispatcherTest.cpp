/*
 * Drives a task dispatcher over small dependency graphs and checks order, run counts, batching,
 * finish callbacks and stalls. Graph pairs each node with a task, and the run function computes a
 * node's value from its prerequisites, so the tests can judge ordering by the numbers left in the
 * nodes. The graph tests attach the root tasks, add them, then wait; dependents are pulled in
 * through their prerequisites and are not added by hand. The batching tests add plain task arrays
 * without attaching first. The same task objects are reused over many frames, so each wait has to
 * leave them ready to run again.
 */
#include "core/TaskDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/Thread.h"
#include "support/LogCapture.h"

namespace {

// A graph node: its value is one more than the sum of its prerequisites' values,
// so a node that ran early or saw stale results gets a wrong value.
struct GraphNode {
  std::vector<GraphNode*> prerequisites;
  long value = 0;
  // Counts runs over the node's whole life and is not reset between frames, so tests compare it
  // with frame + 1 or the total.
  std::atomic<int> runs{0};
  std::atomic<int>* sequence = nullptr;
  int ranAt = -1;
  int finishedAt = -1;
  std::thread::id finishThread;
};

using NodeTask = TaskInstance<GraphNode>;

// Reads the prerequisites' values without a lock, so it depends on the dispatcher having finished
// them first. In a chain of three the values come out as 1, 2 and 3.
void RunNode(GraphNode* n, NodeTask*) {
  long sum = 1;
  for (GraphNode* p : n->prerequisites) sum += p->value;
  n->value = sum;
  n->runs.fetch_add(1, std::memory_order_relaxed);
  if (n->sequence) n->ranAt = n->sequence->fetch_add(1);
}

// Shared by every test in this file and not reset by Graph, so a test that checks exact finish
// positions must zero it first.
std::atomic<int> g_finishOrder{0};
void FinishNode(GraphNode* n, TaskDispatcher*, NodeTask*) {
  n->finishedAt = g_finishOrder.fetch_add(1);
  n->finishThread = std::this_thread::get_id();
}

// Node i and task i belong together. Both are held by pointer because tasks and edges keep raw
// addresses, which must stay valid while the vectors grow.
struct Graph {
  std::vector<std::unique_ptr<GraphNode>> nodes;
  std::vector<std::unique_ptr<NodeTask>> tasks;
  std::atomic<int> sequence{0};
  explicit Graph(int n) {
    for (int i = 0; i < n; ++i) {
      nodes.push_back(std::make_unique<GraphNode>());
      nodes.back()->sequence = &sequence;
      tasks.push_back(std::make_unique<NodeTask>(nodes.back().get(), &RunNode, &FinishNode));
    }
  }
  // Records the edge twice: in the task for the dispatcher, and in the node for RunNode and
  // Expected. Both must agree, or the expected values no longer describe the graph that runs.
  void Edge(int from, int to) {
    tasks[from]->AddDependent(tasks[to].get());
    nodes[to]->prerequisites.push_back(nodes[from].get());
  }
  // Works from the edges alone and never reads a node's value, so it can be called before anything
  // has run. The recursion ends only if the graph has no cycle.
  long Expected(int i) const {
    long sum = 1;
    for (GraphNode* p : nodes[i]->prerequisites) {
      for (size_t j = 0; j < nodes.size(); ++j)
        if (nodes[j].get() == p) sum += Expected(int(j));
    }
    return sum;
  }
};

TEST(TaskDispatcherTest, ChainRunsInOrderAndRearmsEveryFrame) {
  ThreadPool pool(2, Thread::kDefaultPriority, "Graph");
  TaskDispatcher dispatcher(&pool, 0, 0, 0);
  Graph g(3);
  g.Edge(0, 1);  // A -> B -> C
  g.Edge(1, 2);
  for (int frame = 0; frame < 200; ++frame) {
    // Restarting at 0 lets each frame check exact positions; nothing is running here, as the
    // previous Wait has returned.
    g.sequence = 0;
    g.tasks[0]->Attach(&dispatcher);
    EXPECT_EQ(dispatcher.TaskCount(), 2);  // B and C came in through A's dependents
    dispatcher.Add(g.tasks[0].get());
    ASSERT_TRUE(dispatcher.Wait(true));
    EXPECT_EQ(g.nodes[0]->ranAt, 0);
    EXPECT_EQ(g.nodes[1]->ranAt, 1);
    EXPECT_EQ(g.nodes[2]->ranAt, 2);
    EXPECT_EQ(g.nodes[2]->value, 3);
    for (auto& t : g.tasks) {
      // Rearming means each count of unmet prerequisites is back at its full value, ready for the
      // next frame.
      EXPECT_EQ(t->UnmetCount(), t->PrerequisiteCount());
      EXPECT_EQ(t->Owner(), nullptr);
    }
    EXPECT_EQ(dispatcher.TaskCount(), 0);
  }
  for (auto& n : g.nodes) EXPECT_EQ(n->runs, 200);
}

TEST(TaskDispatcherTest, TwoPrerequisitesStartTaskOnceAfterBoth) {
  ThreadPool pool(3, Thread::kDefaultPriority, "Graph");
  TaskDispatcher dispatcher(&pool, 1, 0, 4);
  Graph g(3);
  g.Edge(0, 2);
  g.Edge(1, 2);
  for (int frame = 0; frame < 300; ++frame) {
    g.tasks[0]->Attach(&dispatcher);
    g.tasks[1]->Attach(&dispatcher);
    dispatcher.Add(g.tasks[0].get());
    dispatcher.Add(g.tasks[1].get());
    ASSERT_TRUE(dispatcher.Wait(true));
    // The sequence is not reset here, so only relative order counts. Roots have the value 1 in
    // every frame, so after the first frame a stale read would still give 3, and these order
    // checks are what would notice it.
    EXPECT_GT(g.nodes[2]->ranAt, g.nodes[0]->ranAt);
    EXPECT_GT(g.nodes[2]->ranAt, g.nodes[1]->ranAt);
    EXPECT_EQ(g.nodes[2]->runs, frame + 1);
    EXPECT_EQ(g.nodes[2]->value, 3);
  }
}

TEST(TaskDispatcherTest, BatchThresholds) {
  struct Case {
    // Reaching the threshold submits the whole batch, not just that many tasks: with 6 and adds of
    // 2, 3 and 2, the batch holds 2, then 5, then all 7 go out.
    int threshold;
    std::vector<int> adds;  // tasks per Add call, all ready
    int batched;            // left in the batch afterwards
    int submitted;          // handed to the pool
  } cases[] = {
      {4, {1, 1, 1}, 3, 0},     // nothing queued until Wait
      {4, {1, 1, 1, 1}, 0, 4},  // the fourth submits all four
      {0, {1}, 0, 1},           // one by one
      {0, {3}, 0, 3},           // several at once go as one batch
      {6, {2, 3}, 5, 0},       {6, {2, 3, 2}, 0, 7},
  };
  for (const Case& c : cases) {
    ThreadPool pool(2, Thread::kDefaultPriority, "Batch");
    TaskDispatcher dispatcher(&pool, 0, 0, c.threshold);
    int total = 0;
    for (int n : c.adds) total += n;
    // Built at full size because a node holds an atomic and cannot be moved.
    std::vector<GraphNode> nodes(static_cast<size_t>(total));
    std::unique_ptr<NodeTask[]> tasks(new NodeTask[size_t(total)]);
    for (int i = 0; i < total; ++i) tasks[i].Set(&nodes[size_t(i)], &RunNode);
    int next = 0;
    for (int n : c.adds) {
      dispatcher.Add(n, &tasks[next], sizeof(NodeTask));
      next += n;
    }
    EXPECT_EQ(dispatcher.BatchedCount(), c.batched) << c.threshold;
    // Workers may have run some of these already, so the check relies on finished jobs still
    // counting as pending until the wait.
    EXPECT_EQ(pool.PendingCount(0), c.submitted) << c.threshold;
    // Also has to flush tasks still below the threshold, such as the 3 left in the first case.
    ASSERT_TRUE(dispatcher.Wait(true));
    for (GraphNode& n : nodes) EXPECT_EQ(n.runs, 1);
  }
}

TEST(TaskDispatcherTest, StridedAddQueuesReadyTasksAsOneBatch) {
  ThreadPool pool(2, Thread::kDefaultPriority, "Stride");
  TaskDispatcher dispatcher(&pool, 0, 0, 0);
  GraphNode nodes[5];
  NodeTask tasks[5];
  for (int i = 0; i < 5; ++i) tasks[i].Set(&nodes[i], &RunNode);
  tasks[0].AddDependent(&tasks[4]);  // the last one waits for the first
  nodes[4].prerequisites.push_back(&nodes[0]);
  EXPECT_EQ(dispatcher.Add(4, &tasks[0], sizeof(NodeTask)), 1);  // tasks[4] came in first
  EXPECT_EQ(dispatcher.TaskCount(), 5);
  EXPECT_EQ(dispatcher.BatchedCount(), 0);
  EXPECT_GE(pool.PendingCount(0), 4);  // 5 once the first has run and released the last
  ASSERT_TRUE(dispatcher.Wait(true));
  for (GraphNode& n : nodes) EXPECT_EQ(n.runs, 1);
  EXPECT_EQ(nodes[4].value, 2);
}

TEST(TaskDispatcherTest, WaitWithoutFinishKeepsListAndFinishesLaterInOrder) {
  ThreadPool pool(2, Thread::kDefaultPriority, "Finish");
  TaskDispatcher dispatcher(&pool, 0, 0, 0);
  Graph g(4);
  g.Edge(0, 1);
  g.Edge(0, 2);
  g.Edge(2, 3);
  g.tasks[0]->Attach(&dispatcher);
  dispatcher.Add(g.tasks[0].get());
  ASSERT_TRUE(dispatcher.Wait(false));
  EXPECT_EQ(dispatcher.TaskCount(), 4);
  for (auto& n : g.nodes) {
    EXPECT_EQ(n->runs, 1);
    EXPECT_EQ(n->finishedAt, -1);
  }
  g_finishOrder = 0;
  ASSERT_TRUE(dispatcher.Wait(true));
  EXPECT_EQ(dispatcher.TaskCount(), 0);
  // Finish ran here, in list order: B, then D (pulled in by C), C, and the root A last.
  const int expectedOrder[4] = {3, 0, 2, 1};
  // Indexed by node, not by position: A finished fourth, so its entry is 3.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g.nodes[size_t(i)]->finishedAt, expectedOrder[i]) << i;
    EXPECT_EQ(g.nodes[size_t(i)]->finishThread, std::this_thread::get_id());
  }
}

TEST(TaskDispatcherTest, MissingPrerequisiteIsReportedNotSpun) {
  // With no workers the pool runs jobs on the submitting thread, so the stall must be detected
  // both there and with real workers.
  for (int workers : {0, 2}) {
    ThreadPool pool(workers, nullptr, nullptr, nullptr, "Stall");
    TaskDispatcher dispatcher(&pool, 0, 0, 0);
    Graph g(4);
    g.Edge(0, 2);  // C waits for A (added) and X (never added)
    g.Edge(3, 2);
    g.Edge(0, 1);
    LogCapture log;
    g.tasks[0]->Attach(&dispatcher);
    dispatcher.Add(g.tasks[0].get());
    EXPECT_FALSE(dispatcher.Wait(true));
    EXPECT_TRUE(log.Contains("can never run")) << workers;
    EXPECT_EQ(g.nodes[2]->runs, 0);
    EXPECT_EQ(g.nodes[1]->runs, 1);
    // A has already run and met one of C's two prerequisites. If that carried over, C could start
    // after a single prerequisite in the next run.
    EXPECT_EQ(g.tasks[2]->UnmetCount(), 2);  // back to idle
    EXPECT_EQ(dispatcher.TaskCount(), 0);

    // Mended: X added as a root too, the graph runs whole.
    g.tasks[0]->Attach(&dispatcher);
    g.tasks[3]->Attach(&dispatcher);
    dispatcher.Add(g.tasks[0].get());
    dispatcher.Add(g.tasks[3].get());
    EXPECT_TRUE(dispatcher.Wait(true));
    EXPECT_EQ(g.nodes[2]->runs, 1);
    EXPECT_EQ(g.nodes[2]->value, 3);
  }
}

TEST(TaskDispatcherTest, RandomGraphsRunEachTaskOnceAfterItsPrerequisites) {
  ThreadPool pool(4, Thread::kDefaultPriority, "Random");
  // The fixed seed gives the same graphs on every run, so a failing shape can be reproduced.
  std::mt19937 rng(1234);
  for (int shape = 0; shape < 6; ++shape) {
    const int n = 60;
    Graph g(n);
    for (int to = 1; to < n; ++to) {
      const int edges = int(rng() % 3);
      for (int e = 0; e < edges; ++e) {
        // Edges only lead from a lower index to a higher one, which keeps the graph free of
        // cycles.
        const int from = int(rng() % unsigned(to));
        bool dup = false;
        for (GraphNode* p : g.nodes[to]->prerequisites) dup |= p == g.nodes[from].get();
        if (!dup) g.Edge(from, to);
      }
    }
    std::vector<long> expected;
    for (int i = 0; i < n; ++i) expected.push_back(g.Expected(i));
    // The six shapes cover each pairing of 0 or 1 with a batch threshold of 0, 3 or 6.
    TaskDispatcher dispatcher(&pool, 1, shape % 2, shape % 3 * 3);
    for (int frame = 0; frame < 20; ++frame) {
      for (int i = 0; i < n; ++i) {
        if (g.tasks[i]->PrerequisiteCount() != 0) continue;
        // Each root is added right after it is attached, so earlier roots may already be running
        // while later ones are still coming in.
        g.tasks[i]->Attach(&dispatcher);
        dispatcher.Add(g.tasks[i].get());
      }
      ASSERT_TRUE(dispatcher.Wait(true));
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(g.nodes[i]->value, expected[i]) << "shape " << shape << " task " << i;
        ASSERT_EQ(g.nodes[i]->runs, frame + 1);
      }
    }
  }
}

}  // namespace
