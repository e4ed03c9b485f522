/*
 * Checks the order in which Rs_Elevator takes queued requests from a tree, given the last key and
 * priority served, the device and the state of the disc's time window. The table test sets that
 * state directly and drains the tree, while the second test follows the window through Take and
 * AfterRequest. Take updates the shared state, so each choice depends on the one before it.
 */
#include "resources/Rs_Elevator.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

using Node = Rs_Elevator::Node;

// The kind sits in the bits from 61 up and the position below, so asset keys sort before external
// ones whatever their position.
constexpr uint64_t kAsset = uint64_t(1) << 61;
constexpr uint64_t kExternal = uint64_t(2) << 61;

struct Queued {
  uint64_t key;
  uint32_t priority;
};

// In the cases device 0 is the disc and 1 the hard disk.
struct SweepCase {
  const char* name;
  int32_t device;
  bool elevator;
  uint64_t lastKey;
  uint32_t lastPriority;
  bool inWindow;  // the disc's window of nearby asset reads is open
  std::vector<Queued> queue;
  std::vector<uint64_t> order;  // keys in the order taken
};

TEST(Rs_ElevatorTest, TakesRequestsInSweepOrder) {
  const SweepCase cases[] = {
      {"without elevator the most urgent first, equals in arrival order",
       1,
       false,
       0,
       0,
       false,
       {{kAsset | 9, 100}, {kAsset | 5, 100}, {kAsset | 7, 500}},
       {kAsset | 7, kAsset | 9, kAsset | 5}},
      {"hard disk sweeps on from the last key and wraps",
       1,
       true,
       kAsset | 7,
       0,
       false,
       {{kAsset | 5, 100}, {kAsset | 9, 100}},
       {kAsset | 9, kAsset | 5}},
      {"the sweep stays within the top priority",
       1,
       true,
       kAsset | 1,
       0,
       false,
       {{kAsset | 2, 10}, {kAsset | 8, 100}, {kAsset | 4, 100}, {kAsset | 3, 10}},
       {kAsset | 4, kAsset | 8, kAsset | 2, kAsset | 3}},
      {"disc outside its window sweeps like the hard disk",
       0,
       true,
       kAsset | 6,
       500,
       false,
       {{kAsset | 5, 100}, {kAsset | 9, 100}},
       {kAsset | 9, kAsset | 5}},
      {"disc inside its window finishes nearby asset reads of any priority",
       0,
       true,
       kAsset | 4,
       500,
       true,
       {{kAsset | 2, 500}, {kAsset | 5, 10}, {kAsset | 6, 10}},
       {kAsset | 5, kAsset | 6, kAsset | 2}},
      {"disc inside its window leaves other kinds to priority",
       0,
       true,
       kAsset | 4,
       500,
       true,
       {{kAsset | 2, 500}, {kExternal | 5, 10}},
       {kAsset | 2, kExternal | 5}},
  };
  // Traced for the top-priority case: from key 1 the sweep takes 4 and 8 at priority 100, passing
  // over 2 and 3. Only then does priority 10 get its turn, and the sweep wraps from 8 back to 2
  // and 3.
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree is given node addresses, and a deque keeps its elements in place as it grows at the
    // end. A vector could move them and leave the tree with dangling pointers.
    std::deque<Node> nodes;
    Rs_Elevator::Tree tree;
    for (const Queued& q : c.queue) {
      nodes.emplace_back();
      nodes.back().m_key = q.key;
      nodes.back().m_priority = q.priority;
      tree.Insert(&nodes.back());
    }
    Rs_Elevator elevator;
    elevator.lastKey = c.lastKey;
    elevator.lastPriority = c.lastPriority;
    elevator.windowTicks = 1000;
    const uint64_t now = 5000;
    // The largest value lies beyond `now`, which holds the window open for the whole drain; 0 has
    // already passed.
    elevator.deadline = c.inWindow ? ~uint64_t(0) : 0;
    std::vector<uint64_t> taken;
    while (Node* n = elevator.Take(tree, c.device, c.elevator, now)) taken.push_back(n->m_key);
    EXPECT_EQ(taken, c.order);
    EXPECT_TRUE(tree.IsEmpty());
  }
}

TEST(Rs_ElevatorTest, DiscWindowReopensWhenThePriorityDrops) {
  std::deque<Node> nodes(2);
  Rs_Elevator::Tree tree;
  nodes[0].m_key = kAsset | 3, nodes[0].m_priority = 10;
  nodes[1].m_key = kAsset | 8, nodes[1].m_priority = 10;
  tree.Insert(&nodes[0]);
  tree.Insert(&nodes[1]);
  Rs_Elevator elevator;
  elevator.windowTicks = 400;
  elevator.lastKey = kAsset | 1;
  elevator.lastPriority = 1000;  // the last request was more urgent than what is left
  ASSERT_EQ(elevator.Take(tree, 0, true, 100)->m_key, kAsset | 3);
  EXPECT_TRUE(elevator.reopenWindow);
  // The window counts from the end of the request, not from when it was taken: 150 + 400 = 550.
  // The call also clears the flag, so one drop in priority opens one window.
  elevator.AfterRequest(150);
  EXPECT_EQ(elevator.deadline, 550u);
  EXPECT_FALSE(elevator.reopenWindow);
  // Inside the window, same priority: no new window after the next one.
  ASSERT_EQ(elevator.Take(tree, 0, true, 200)->m_key, kAsset | 8);
  EXPECT_FALSE(elevator.reopenWindow);
  // The first Take lowered lastPriority from 1000 to 10, so the second request at 10 was no drop.
  EXPECT_EQ(elevator.lastPriority, 10u);
}

}  // namespace
