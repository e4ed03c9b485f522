/*
 * Checks that the request queue serves the highest priority first and equal priorities in order of
 * insertion, with the keys having no say. The tests own the nodes and the queue links them in
 * place, so a node must neither move nor die while it is queued. Removal goes through the link
 * that points at a node, found with LinkOf, or through an iterator's RemoveCurrent.
 */
#include "resources/Rs_IoQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace {

using Node = Rs_IoQueueNode;

struct Arrival {
  uint64_t key;
  uint32_t priority;
};

// Takes the most urgent request until the queue is empty; the keys in order.
std::vector<uint64_t> ServeEveryRequest(Rs_IoQueue& queue) {
  std::vector<uint64_t> keys;
  while (Node* first = queue.Earliest()) {
    // The root must share the top priority, but it is not required to be the earliest request
    // itself.
    EXPECT_EQ(first->m_priority, queue.Root()->m_priority);
    keys.push_back(first->m_key);
    queue.Remove(queue.LinkOf(first));
  }
  EXPECT_TRUE(queue.IsEmpty());
  return keys;
}

TEST(Rs_IoQueueTest, ServesTheTopPriorityInArrivalOrder) {
  struct Case {
    const char* what;
    std::vector<Arrival> queued;
    std::vector<uint64_t> served;
  };
  // In the last case keys 1 and 3 share priority 3, key 4 has 2, and keys 2 and 5 have 1, hence 1,
  // 3, 4, 2, 5.
  const Case cases[] = {
      {"rising keys", {{10, 5}, {20, 5}, {30, 5}}, {10, 20, 30}},
      {"falling keys", {{30, 5}, {20, 5}, {10, 5}}, {30, 20, 10}},
      {"first key in the middle", {{20, 5}, {10, 5}, {30, 5}}, {20, 10, 30}},
      {"a higher priority comes first, the rest as they came",
       {{10, 5}, {20, 5}, {30, 5}, {25, 9}},
       {25, 10, 20, 30}},
      {"equal keys", {{7, 5}, {7, 5}, {8, 5}, {7, 5}}, {7, 7, 8, 7}},
      {"levels come and go", {{1, 3}, {2, 1}, {3, 3}, {4, 2}, {5, 1}}, {1, 3, 4, 2, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A deque keeps its elements in place on emplace_back; a growing vector would move nodes the
    // queue already links.
    std::deque<Node> nodes;
    Rs_IoQueue queue;
    for (const Arrival& q : c.queued) {
      nodes.emplace_back();
      nodes.back().m_key = q.key;
      nodes.back().m_priority = q.priority;
      queue.Insert(&nodes.back());
    }
    EXPECT_EQ(queue.Count(), int32_t(c.queued.size()));
    EXPECT_EQ(ServeEveryRequest(queue), c.served);
  }
}

// Random inserts, removals of any request (a cancel, a lower bound's pick) and
// removals through the iterator, against a list kept in arrival order.
TEST(Rs_IoQueueTest, RandomOperationsServeAsTheArrivalList) {
  std::mt19937 rng(3);
  std::vector<Node> pool(400);
  std::vector<Node*> spare;
  for (Node& n : pool) spare.push_back(&n);
  std::vector<Node*> arrived;  // the model: live requests, oldest first
  Rs_IoQueue queue;
  auto forget = [&](Node* n) {
    arrived.erase(std::find(arrived.begin(), arrived.end(), n));
    spare.push_back(n);
  };
  for (int step = 0; step < 5000; ++step) {
    const uint32_t op = rng() % 10;
    // Half the draws insert. An empty model forces an insert, so front() and the modulo by size()
    // below have something to work on; with the pool used up, an insert draw falls through to
    // serving the most urgent.
    if ((op < 5 || arrived.empty()) && !spare.empty()) {
      Node* n = spare.back();
      spare.pop_back();
      n->m_key = rng() % 100;
      n->m_priority = rng() % 6;
      queue.Insert(n);
      arrived.push_back(n);
    } else if (op < 7) {
      // The most urgent: the oldest of the highest priority.
      Node* expect = arrived.front();
      // The strict comparison keeps the oldest among equals.
      for (Node* n : arrived)
        if (n->m_priority > expect->m_priority) expect = n;
      ASSERT_EQ(queue.Earliest(), expect) << "step " << step;
      queue.Remove(queue.LinkOf(expect));
      forget(expect);
    } else if (op < 9) {
      Node* n = arrived[rng() % arrived.size()];
      Rs_IoQueue::Link link = queue.LinkOf(n);
      ASSERT_NE(link, nullptr) << "step " << step;
      ASSERT_EQ(*link, n);
      queue.Remove(link);
      forget(n);
    } else {
      const uint64_t div = 2 + rng() % 9;
      // Removes the keys divisible by div, for div 5 the keys 0, 5, 10 and so on. RemoveCurrent
      // already moves the iterator on, so calling Next as well would skip a node.
      for (Rs_IoQueue::Iterator it(queue, 0); !it.IsDone();) {
        Node* n = it.Current();
        if (n->m_key % div) {
          it.Next();
          continue;
        }
        it.RemoveCurrent();
        forget(n);
      }
    }
    ASSERT_EQ(queue.Count(), int32_t(arrived.size()));
  }
  // What is left comes out by priority, then as it came.
  std::stable_sort(arrived.begin(), arrived.end(),
                   [](const Node* a, const Node* b) { return a->m_priority > b->m_priority; });
  std::vector<uint64_t> expect;
  for (const Node* n : arrived) expect.push_back(n->m_key);
  EXPECT_EQ(ServeEveryRequest(queue), expect);
}

TEST(Rs_IoQueueTest, ALevelAtOnePriorityServesInArrivalOrder) {
  constexpr uint32_t kRequests = 20000;
  std::vector<Node> nodes(kRequests);
  Rs_IoQueue queue;
  // A level's requests in pack order, with a second pass over half of them.
  for (uint32_t i = 0; i < kRequests; ++i) {
    // The modulus is 10001: keys rise for i up to 10000, then restart at 0 for i = 10001. Repeated
    // keys are why the loop below compares node addresses.
    nodes[i].m_key = uint64_t(i % (kRequests / 2 + 1)) << 24;
    nodes[i].m_priority = 1000;
    queue.Insert(&nodes[i]);
  }
  for (uint32_t i = 0; i < kRequests; ++i) {
    ASSERT_EQ(queue.Earliest(), &nodes[i]);
    queue.Remove(queue.LinkOf(&nodes[i]));
  }
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_EQ(queue.Earliest(), nullptr);
}

}  // namespace
