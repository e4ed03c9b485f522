#pragma once
// A device's queue of requests: a treap by key and priority, so the most urgent
// priority and the lower bounds of a sweep are a walk away, and beside it the
// requests of each priority in the order they came. The most urgent request is
// the first that came of the top priority. Ties rank by a hash of the key inside
// the tree: a level queues thousands of requests at one priority in key order,
// which the plain tie rule (a newcomer below every equal) hangs as one chain
// that each insert walks. Not synchronised: the device lock guards it.
#include <cstdint>

#include "core/Array.h"
#include "core/Treap.h"

struct Rs_IoQueueNode : TreapNodeOf<uint64_t> {
  Rs_IoQueueNode* m_earlier = nullptr;  // of the same priority
  Rs_IoQueueNode* m_later = nullptr;
};

class Rs_IoQueue {
 public:
  using Tree = Treap<uint64_t, TreapTies::kKeyHash>;
  using Node = Rs_IoQueueNode;
  using Link = Tree::TreapNode**;

  Rs_IoQueue() = default;
  Rs_IoQueue(const Rs_IoQueue&) = delete;
  Rs_IoQueue& operator=(const Rs_IoQueue&) = delete;

  bool IsEmpty() const { return m_tree.IsEmpty(); }
  int32_t Count() const { return m_tree.Count(); }
  // A request of the top priority (the tree's root), or null.
  Node* Root() const { return static_cast<Node*>(m_tree.Root()); }

  void Insert(Node* node);
  // Unlinks the node a link holds.
  void Remove(Link link);
  // The first that came of the top priority, or null.
  Node* Earliest() const {
    return m_levels.IsEmpty() ? nullptr : m_levels[m_levels.Count() - 1].first;
  }
  // The link that holds a queued node, or null.
  Link LinkOf(const Node* node) { return m_tree.LinkOf(node); }

  Node* Find(uint64_t key) const { return static_cast<Node*>(m_tree.Find(key)); }
  Link FindLink(uint64_t key, uint32_t minPriority) { return m_tree.FindLink(key, minPriority); }

  // In key order over the requests of at least a priority.
  class Iterator {
   public:
    Iterator(Rs_IoQueue& queue, uint32_t minPriority)
        : m_queue(queue), m_it(queue.m_tree, minPriority) {}
    bool IsDone() const { return m_it.IsDone(); }
    Node* Current() const { return static_cast<Node*>(m_it.Current()); }
    void Next() { m_it.Next(); }
    // Unlinks the current request and moves to the next one.
    void RemoveCurrent() {
      m_queue.Unqueue(Current());
      m_it.RemoveCurrent();
    }

   private:
    Rs_IoQueue& m_queue;
    Tree::Iterator m_it;
  };

 private:
  struct Level {
    uint32_t priority;
    Node* first;
    Node* last;
  };
  // The level of a priority, made when missing (levels stay sorted by priority).
  Level& LevelOf(uint32_t priority);
  // Takes the node out of its level's order.
  void Unqueue(Node* node);

  Tree m_tree;
  InlineArray<Level, 8> m_levels{kMem_RsrcSystem};
  uint32_t m_lastLevel = 0;  // index of the level last looked up
};
